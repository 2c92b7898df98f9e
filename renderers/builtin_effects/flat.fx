// Unlit: Tex at the fractional part of the texture coordinates.
[VERTEXFORMAT]
    XYZ NORMAL TEX0
[DEFINES]
    TEXTURE Tex;
    TEXTURE Bump;
    MATRIX VIEWPROJ;
    MATRIX WORLD;
    VECTOR VSParams;
    PSVECTOR PSParams;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        oPos = p *4 VIEWPROJ;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        t = sample(0,frac(Tex0.xy));
        Out = t;
[RENDER_STATE]
    TEXTURE[0] Tex
    TEXTURE[1] Bump
    Mip[0] Linear
    Mag[0] Linear
    Min[0] Linear
    Mip[1] Linear
    Mag[1] Linear
    Min[1] Linear
    TextureCoordinate[0] TexCoo0
    AlphaTest True
    AlphaRef 0x0F
    AlphaFunc Greater
[END]
