// Point cloud into a shadow map: the square around each point in the light's space (MODEL),
// PSIZE.xy wide; writes the packed distance to the light x MULTI.x.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0
[DEFINES]
    TEXTURE Tex;
    MATRIX WORLD;
    MATRIX MODEL;
    VECTOR LIGHTPOS;
    VECTOR MULTI;
    VECTOR PSIZE;
    CONST med=0.5,0.5,0.5,0.0;
    VECTOR VSParams;
    PSVECTOR PSParams;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        c = iPos *4 MODEL;
        o.xy = iTexture0.xy - med.xy;
        o.xy = o.xy * PSIZE.xy;
        c.xy = c.xy + o.xy;
        oPos = c;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [MAPPING1]
        p = iPos *4 WORLD;
        dl = LIGHTPOS - p;
        dl.w = 0.0;
        dd.x = norm(dl.xyz);
        dd.x = dd.x * MULTI.x;
        oTexture1 = dd.x;
    [SHADER]
        if (Tex0.x < 0.0) { discard; }
        if (Tex0.x > 1.0) { discard; }
        if (Tex0.y < 0.0) { discard; }
        if (Tex0.y > 1.0) { discard; }
        t = sample(0,Tex0.xy);
        if (t.w < 0.5) { discard; }
        o = ValueToRGB(Tex1.x);
        Out = o;
[RENDER_STATE]
    TEXTURE[0] Tex
    Mip[0] Linear
    Mag[0] Linear
    Min[0] Linear
    TextureCoordinate[0] TexCoo0
    Blend False
    ZBuffer True
    ZBufferWrite True
[END]
