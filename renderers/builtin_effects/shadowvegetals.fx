// Plant shadows through the fixed texture stages: unit 0 modulates Tex with the vertex colour,
// unit 1 modulates that colour with Shadow (at TEX1 + Decal.xy) and takes Shadow's alpha.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0 TEX1
[DEFINES]
    TEXTURE Tex;
    TEXTURE Shadow;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    VECTOR Decal;
    VECTOR VSParams;
    PSVECTOR PSParams;
[TECHNIQUE]
    All Cards
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        oPos = p *4 VIEWPROJ;
    [DIFFUSE]
        oDiffuse = iDiffuse;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [MAPPING1]
        u.xy = iTexture1.xy + Decal.xy;
        oTexture1.xy = u.xy;
[RENDER_STATE]
    TEXTURE[0] Tex
    TEXTURE[1] Shadow
    TextureCoordinate[0] TexCoo0
    TextureCoordinate[1] TexCoo1
    ColorOp[0] Modulate
    ColorArg1[0] Texture
    ColorArg2[0] Diffuse
    AlphaOp[0] Modulate
    AlphaArg1[0] Texture
    AlphaArg2[0] Diffuse
    ColorOp[1] Modulate
    ColorArg1[1] Texture
    ColorArg2[1] Current
    AlphaOp[1] SelectArg1
    AlphaArg1[1] Texture
    ZBufferWrite False
    AlphaTest True
    AlphaRef 0x96
    AlphaFunc Greater
[END]
