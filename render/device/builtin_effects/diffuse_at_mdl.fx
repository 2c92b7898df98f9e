// As diffuse_mdl.fx, texels of alpha below 0.0625 discarded.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0
[DEFINES]
    TEXTURE Tex;
    MATRIX MODEL;
[TECHNIQUE]
[PASS0]
    [POSITION]
        oPos = iPos *4 MODEL;
    [DIFFUSE]
        oDiffuse = iDiffuse;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        t = sample(0,Tex0.xy);
        if (t.w < 0.0625) discard;
        Out = t * Diffuse;
[RENDER_STATE]
    TEXTURE[0] Tex
    TextureCoordinate[0] TexCoo0
    Mip[0] Linear
[END]
