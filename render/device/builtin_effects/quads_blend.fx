// As quads.fx, opaque: texture rgb times colour rgb, alpha 1.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0
[DEFINES]
    TEXTURE Tex;
    MATRIX PROJ;
[TECHNIQUE]
[PASS0]
    [POSITION]
        oPos = iPos *4 PROJ;
    [DIFFUSE]
        oDiffuse = iDiffuse;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        t = sample(0,Tex0.xy);
        c.xyz = t.xyz * Diffuse.xyz;
        c.w = 1.0;
        Out = c;
[RENDER_STATE]
    TEXTURE[0] Tex
    TextureCoordinate[0] TexCoo0
    Mip[0] Linear
[END]
