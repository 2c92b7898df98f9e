// Lightmaps through the fixed texture stages: unit 0 modulates LightTex with the vertex colour;
// blending DST_COLOR/SRC_COLOR multiplies the target by twice the lightmap.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0
[DEFINES]
    TEXTURE LightTex;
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
[RENDER_STATE]
    TEXTURE[0] LightTex
    TextureCoordinate[0] TexCoo0
    ColorOp[0] Modulate
    ColorArg1[0] Texture
    ColorArg2[0] Diffuse
    AlphaOp[0] SelectArg1
    AlphaArg1[0] Texture
    ColorOp[1] Disable
    AlphaOp[1] Disable
    Blend True
    SrcBlend DstColor
    DstBlend SrcColor
    ZBufferWrite False
[END]
