// As diffuse.fx, texels of alpha below 0.0625 discarded before the colour is applied.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0
[DEFINES]
    TEXTURE Tex;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
[TECHNIQUE]
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        oPos = p *4 VIEWPROJ;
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
