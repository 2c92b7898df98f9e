// The shader-script texts of the two petals card effects.
#include "renderers/petals.h"

// Holds two effect scripts that expand a card on the GPU. The four vertices of a card share one
// position; TEX0 carries the corner signs and TEX1 the half-sizes, and their product is spread
// along tangent and binormal. With scale 0.625, a corner (-1, 1) with half-sizes (2, 4) moves
// -1.25 along the tangent and 2.5 along the binormal. The same signs give the texture coordinate,
// 0.5 + 0.48 x sign, so it runs from 0.02 to 0.98 and stays off the texture's border.
const char* const cardEffectText1 =
    R"FX(// Petals cards: each card a unit quad whose corner (TEX0 x TEX1) is spread along the
// tangent and binormal by scale around the card's world position; texture times colour.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0 TEX1
[DEFINES]
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    VECTOR tangent;
    VECTOR binormal;
    VECTOR scale;
    TEXTURE tex;
    CONST med=0.5,0.5,0.0,0.0;
    CONST med2=0.48,0.48,0.0,0.0;
[TECHNIQUE] All cards
[PASS0]
    [POSITION]
        t = iPos *4 WORLD;
        cc.xy = iTexture0.xy * iTexture1.xy;
        dx = tangent * cc.xxxx;
        dy = binormal * cc.yyyy;
        dd = dx + dy;
        dd = dd * scale;
        t.xyz = t.xyz + dd.xyz;
        oPos = t *4 VIEWPROJ;
    [DIFFUSE]
        oDiffuse = iDiffuse;
    [MAPPING0]
        uv.xy = iTexture0.xy * med2.xy;
        oTexture0.xy = med.xy + uv.xy;
    [SHADER]
        c = sample(0,Tex0.xy);
        Out = c * Diffuse;
[RENDER_STATE]
    TEXTURE[0] tex
    TextureCoordinate[0] TexCoo0
    TextureCoordinate[1] TexCoo1
    ShadeMode Smooth
    ColorOp[0] Modulate
    ColorArg1[0] Texture
    ColorArg2[0] Diffuse
    AlphaOp[0] Modulate
    AlphaArg1[0] Texture
    AlphaArg2[0] Diffuse
    ColorOp[1] Disable
    AlphaOp[1] Disable
    ColorOp[2] Disable
    AlphaOp[2] Disable
    ColorOp[3] Disable
    AlphaOp[3] Disable
    Cull CCW
[END]
)FX";

// Differs from the first text in one statement: the vertex colour is multiplied by med.xxxx, which
// is 0.5 in all four components, so alpha is halved along with red, green and blue. A change to
// the vertex format, the constants or the corner arithmetic has to be made in both texts.
const char* const cardEffectText2 =
    R"FX(// Petals cards: each card a unit quad whose corner (TEX0 x TEX1) is spread along the
// tangent and binormal by scale around the card's world position; texture times half the colour.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0 TEX1
[DEFINES]
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    VECTOR tangent;
    VECTOR binormal;
    VECTOR scale;
    TEXTURE tex;
    CONST med=0.5,0.5,0.0,0.0;
    CONST med2=0.48,0.48,0.0,0.0;
[TECHNIQUE] All cards
[PASS0]
    [POSITION]
        t = iPos *4 WORLD;
        cc.xy = iTexture0.xy * iTexture1.xy;
        dx = tangent * cc.xxxx;
        dy = binormal * cc.yyyy;
        dd = dx + dy;
        dd = dd * scale;
        t.xyz = t.xyz + dd.xyz;
        oPos = t *4 VIEWPROJ;
    [DIFFUSE]
        oDiffuse = iDiffuse * med.xxxx;
    [MAPPING0]
        uv.xy = iTexture0.xy * med2.xy;
        oTexture0.xy = med.xy + uv.xy;
    [SHADER]
        c = sample(0,Tex0.xy);
        Out = c * Diffuse;
[RENDER_STATE]
    TEXTURE[0] tex
    TextureCoordinate[0] TexCoo0
    TextureCoordinate[1] TexCoo1
    ShadeMode Smooth
    ColorOp[0] Modulate
    ColorArg1[0] Texture
    ColorArg2[0] Diffuse
    AlphaOp[0] Modulate
    AlphaArg1[0] Texture
    AlphaArg2[0] Diffuse
    ColorOp[1] Disable
    AlphaOp[1] Disable
    ColorOp[2] Disable
    AlphaOp[2] Disable
    ColorOp[3] Disable
    AlphaOp[3] Disable
    Cull CCW
[END]
)FX";
