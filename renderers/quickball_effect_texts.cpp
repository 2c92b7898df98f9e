// The shader-script texts of the five quickball effects: the three shading
// effects read the density image (stage 1, "Snd") around each pixel, take a
// normal from its gradient, look a colour up in "Tex" and light it; the two
// black effects draw occluders into the density image.
#include "renderers/quickballs.h"

// Joins string literals at compile time into five effect scripts, which initQuickballEffects hands
// to the effect compiler. Three of them share the macros for declarations, vertex stage, density
// shading and render states, and differ in how they finish colour and alpha and in whether they
// blend. The two black scripts stand on their own and write a constant colour. The declared names
// are a contract with the drawing code, which sets PROJ, CST, PARAM, Tex, Snd, WORLD, VIEWPROJ and
// Interpolant by string, so a rename has to be made on both sides.
#define QUICKBALL_DEFINES    \
    "[VERTEXFORMAT]\n"       \
    "    XYZ DIFFUSE TEX0\n" \
    "[DEFINES]\n"            \
    "    TEXTURE Tex;\n"     \
    "    TEXTURE Snd;\n"     \
    "    MATRIX PROJ;\n"     \
    "    PSVECTOR PARAM;\n"  \
    "    PSVECTOR CST;\n"    \
    "    PSCONST mid=0.5,0.5,0.5,0.0;\n"

// The position goes through PROJ alone, with no world or view step, because addQuickballQuad
// already writes screen-relative corners.
#define QUICKBALL_VERTEX             \
    "[PASS0]\n"                      \
    "    [POSITION]\n"               \
    "        oPos = iPos *4 PROJ;\n" \
    "    [DIFFUSE]\n"                \
    "        oDiffuse = iDiffuse;\n" \
    "    [MAPPING0]\n"               \
    "        oTexture0.xy = iTexture0.xy;\n"

// Density rule: discard where the density is below 0.1; the gradient from
// four samples CST.x away; the colour looked up at fract(0.5 + CST.y x g).
#define QUICKBALL_DENSITY                   \
    "    [SHADER]\n"                        \
    "        s = sample(1,Tex0.xy);\n"      \
    "        if (s.x < 0.1) { discard; }\n" \
    "        a.xy = Tex0.xy;\n"             \
    "        a.x = a.x + CST.x;\n"          \
    "        i0 = sample(1,a.xy);\n"        \
    "        a.x = a.x - CST.x;\n"          \
    "        a.x = a.x - CST.x;\n"          \
    "        i1 = sample(1,a.xy);\n"        \
    "        a.xy = Tex0.xy;\n"             \
    "        a.y = a.y + CST.x;\n"          \
    "        i2 = sample(1,a.xy);\n"        \
    "        a.y = a.y - CST.x;\n"          \
    "        a.y = a.y - CST.x;\n"          \
    "        i3 = sample(1,a.xy);\n"        \
    "        g.x = i0.x - i1.x;\n"          \
    "        g.y = i2.x - i3.x;\n"          \
    "        g.z = 0.5;\n"                  \
    "        g.w = 0.0;\n"                  \
    "        d.xy = g.xy * CST.yy;\n"       \
    "        d.xy = d.xy + mid.xy;\n"       \
    "        d.xy = frac(d.xy);\n"          \
    "        c = sample(0,d.xy);\n"         \
    "        n = normalize(g);\n"           \
    "        l.x = dot(n.xyz,PARAM.xyz);\n" \
    "        l.x = clamp(l.x,0.1,1.0);\n"   \
    "        o = c * l.xxxx;\n"             \
    "        o = o * 2.0;\n"                \
    "        o = o * Diffuse;\n"

// Both stages use coordinate set 0. The macro ends inside [RENDER_STATE], which lets smoke and
// cloud append their blend lines directly after it.
#define QUICKBALL_STATES                 \
    "[RENDER_STATE]\n"                   \
    "    TEXTURE[0] Tex\n"               \
    "    TEXTURE[1] Snd\n"               \
    "    TextureCoordinate[0] TexCoo0\n" \
    "    TextureCoordinate[1] TexCoo0\n"

// Alpha is assigned last because the shared block has also doubled and tinted o.w. The light
// factor is clamped to 0.1 and then doubled, so with a white vertex colour the unlit side keeps
// 0.2 of the looked-up colour.
const char* const quickballBallText =
    "// Quickball ball: the density surface lit, alpha from the vertex colour.\n" QUICKBALL_DEFINES
    "[TECHNIQUE] Ball\n" QUICKBALL_VERTEX QUICKBALL_DENSITY
    "        o.w = Diffuse.w;\n"
    "        Out = o;\n" QUICKBALL_STATES "[END]\n";

// With texture alpha 0.5 and vertex alpha 0.8 the result is 0.4, so the pixel becomes 0.4 of the
// smoke colour plus 0.6 of what was there.
const char* const quickballSmokeText =
    "// Quickball smoke: as the ball, alpha = colour texture alpha x vertex alpha, blended.\n" QUICKBALL_DEFINES
    "[TECHNIQUE] Smoke\n" QUICKBALL_VERTEX QUICKBALL_DENSITY
    "        o.w = c.w * Diffuse.w;\n"
    "        Out = o;\n" QUICKBALL_STATES
    "    Blend True\n"
    "    SrcBlend SrcAlpha\n"
    "    DstBlend InvSrcAlpha\n"
    "[END]\n";

// The density multiplies after o.w is set, so it scales alpha too. At density 0.5 and a prior
// alpha of 1, the colour is halved and then blended at 0.5, adding a quarter of it.
const char* const quickballCloudText =
    "// Quickball cloud: as the smoke, colour and alpha also times the density.\n" QUICKBALL_DEFINES
    "[TECHNIQUE] Cloud\n" QUICKBALL_VERTEX QUICKBALL_DENSITY
    "        o.w = c.w * Diffuse.w;\n"
    "        o = o * s.xxxx;\n"
    "        Out = o;\n" QUICKBALL_STATES
    "    Blend True\n"
    "    SrcBlend SrcAlpha\n"
    "    DstBlend InvSrcAlpha\n"
    "[END]\n";

// A discarded pixel writes no depth either, so blobs show through the cut-out parts of a texture.
// WORLD is separate from VIEWPROJ because drawOccluders sets the latter once and the former per
// object.
const char* const quickballBlackText =
    "// Quickball occluder: opaque black where the texture's alpha reaches 0.1.\n"
    "[VERTEXFORMAT]\n"
    "    XYZ NORMAL TEX0\n"
    "[DEFINES]\n"
    "    TEXTURE Tex;\n"
    "    MATRIX WORLD;\n"
    "    MATRIX VIEWPROJ;\n"
    "    PSCONST black=0.0,0.0,0.0,1.0;\n"
    "[TECHNIQUE] Black\n"
    "[PASS0]\n"
    "    [POSITION]\n"
    "        p = iPos *4 WORLD;\n"
    "        oPos = p *4 VIEWPROJ;\n"
    "    [MAPPING0]\n"
    "        oTexture0.xy = iTexture0.xy;\n"
    "    [SHADER]\n"
    "        t = sample(0,Tex0.xy);\n"
    "        if (t.w < 0.1) { discard; }\n"
    "        Out = black;\n"
    "[RENDER_STATE]\n"
    "    TEXTURE[0] Tex\n"
    "    TextureCoordinate[0] TexCoo0\n"
    "[END]\n";

// The interpolation takes WORLD itself, so p is already in world space and needs just VIEWPROJ
// afterwards.
const char* const quickballBlackMorphText =
    "// Quickball morph occluder: the position between the two keys by Interpolant, then as the black one.\n"
    "[VERTEXFORMAT]\n"
    "    MORPH\n"
    "[DEFINES]\n"
    "    TEXTURE Tex;\n"
    "    MATRIX WORLD;\n"
    "    MATRIX VIEWPROJ;\n"
    "    VECTOR Interpolant;\n"
    "    PSCONST black=0.0,0.0,0.0,1.0;\n"
    "[TECHNIQUE] BlackMorph\n"
    "[PASS0]\n"
    "    [POSITION]\n"
    "        p = interpolate(iPos,iPos2,Interpolant,WORLD);\n"
    "        oPos = p *4 VIEWPROJ;\n"
    "    [MAPPING0]\n"
    "        oTexture0.xy = iTexture0.xy;\n"
    "    [SHADER]\n"
    "        t = sample(0,Tex0.xy);\n"
    "        if (t.w < 0.1) { discard; }\n"
    "        Out = black;\n"
    "[RENDER_STATE]\n"
    "    TEXTURE[0] Tex\n"
    "    TextureCoordinate[0] TexCoo0\n"
    "[END]\n";
