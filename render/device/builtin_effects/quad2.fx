// Two textures multiplied with the vertex colour.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0 TEX1
[DEFINES]
    TEXTURE Tex;
    TEXTURE Tex2;
    MATRIX PROJ;
[TECHNIQUE]
[PASS0]
    [POSITION]
        oPos = iPos *4 PROJ;
    [DIFFUSE]
        oDiffuse = iDiffuse;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [MAPPING1]
        oTexture1.xy = iTexture1.xy;
    [SHADER]
        a = sample(0,Tex0.xy);
        b = sample(1,Tex1.xy);
        Out = a * b * Diffuse;
[RENDER_STATE]
    TEXTURE[0] Tex
    TEXTURE[1] Tex2
    TextureCoordinate[0] TexCoo0
    TextureCoordinate[1] TexCoo1
[END]
