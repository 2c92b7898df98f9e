// Point clouds: each point a quad whose corners (uv0 0 to 1) are offset on screen by PSIZE.xy,
// smaller with distance; fragments outside 0 to 1 or of texture alpha below 0.5 are discarded.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0
[DEFINES]
    MATRIX MODEL;
    MATRIX WORLDVIEW;
    VECTOR PSIZE;
    TEXTURE Tex;
    CONST halfc=0.5,0.5,0.5,0.5;
[TECHNIQUE]
[PASS0]
    [POSITION]
        p = iPos *4 MODEL;
        p = p / p.w;
        v = iPos *4 WORLDVIEW;
        o.xy = iTexture0.xy - halfc.xy;
        o.xy = o.xy * PSIZE.xy;
        o.xy = o.xy / v.z;
        p.xy = p.xy + o.xy;
        p.w = 1.0;
        oPos = p;
    [DIFFUSE]
        oDiffuse = iDiffuse;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        if (Tex0.x < 0.0) discard;
        if (Tex0.x > 1.0) discard;
        if (Tex0.y < 0.0) discard;
        if (Tex0.y > 1.0) discard;
        t = sample(0,Tex0.xy);
        if (t.w < 0.5) discard;
        Out = Diffuse;
[RENDER_STATE]
    TEXTURE[0] Tex
    TextureCoordinate[0] TexCoo0
    Blend False
[END]
