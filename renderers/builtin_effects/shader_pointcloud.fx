// Point cloud: each vertex is a corner of a screen-aligned square (TEX0 the corner in 0..1),
// PSIZE.xy wide at unit view depth; colour = vertex colour x Color. Pixels outside the square's
// texture coordinates or where Tex alpha is below 0.5 are dropped.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0
[DEFINES]
    TEXTURE Tex;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    MATRIX WORLDVIEW;
    MATRIX REFLEC;
    VECTOR PSIZE;
    VECTOR Color;
    CONST med=0.5,0.5,0.5,0.0;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        q = p *4 REFLEC;
        c = q *4 VIEWPROJ;
        v = iPos *4 WORLDVIEW;
        c.xyz = c.xyz / c.w;
        o.xy = iTexture0.xy - med.xy;
        o.xy = o.xy * PSIZE.xy;
        o.xy = o.xy / v.z;
        c.xy = c.xy + o.xy;
        c.w = 1.0;
        oPos = c;
    [DIFFUSE]
        c = iDiffuse * Color;
        c.w = 1.0;
        oDiffuse = c;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        if (Tex0.x < 0.0) { discard; }
        if (Tex0.x > 1.0) { discard; }
        if (Tex0.y < 0.0) { discard; }
        if (Tex0.y > 1.0) { discard; }
        t = sample(0,Tex0.xy);
        if (t.w < 0.5) { discard; }
        Out = Diffuse;
[RENDER_STATE]
    TEXTURE[0] Tex
    TextureCoordinate[0] TexCoo0
    Blend False
    ZBuffer True
    ZBufferWrite True
[END]
