// Two textures with the vertex colour: stage 0 adds, stage 1 modulates.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0 TEX1
[DEFINES]
    TEXTURE Tex1;
    TEXTURE Tex2;
    MATRIX MODEL;
[TECHNIQUE]
[PASS0]
    [POSITION]
        oPos = iPos *4 MODEL;
    [DIFFUSE]
        oDiffuse = iDiffuse;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [MAPPING1]
        oTexture1.xy = iTexture1.xy;
    [SHADER]
        t0 = sample(0,Tex0.xy);
        t1 = sample(1,Tex1.xy);
        o = (t0 + Diffuse) * t1;
        Out = o;
[RENDER_STATE]
    TEXTURE[0] Tex1
    TEXTURE[1] Tex2
    TextureCoordinate[0] TexCoo0
    TextureCoordinate[1] TexCoo1
[END]
