// The two screen-quad effect texts: one head and one tail, each effect's own
// pixel program between them.
#include "renderers/screen_quad_effect_texts.h"

#include "renderers/fourty_atlas_meshes.h"

// Builds two effect scripts at compile time by joining adjacent string literals. The shared head
// places and projects the quad and derives its texture coordinates, each constant adds its own
// pixel program, and the shared tail sets the render state and closes the script, so a change to
// either macro reaches both effects.
#define SCREEN_QUAD_HEAD                       \
    "[VERTEXFORMAT]\n"                         \
    "    XYZ DIFFUSE TEX0\n"                   \
    "[DEFINES]\n"                              \
    "    TEXTURE Tex;\n"                       \
    "    MATRIX PROJ;\n"                       \
    "    VECTOR SCALE;\n"                      \
    "    VECTOR MAP;\n"                        \
    "    VECTOR MAPBASE;\n"                    \
    "    VECTOR DECAL;\n"                      \
    "[TECHNIQUE]\n"                            \
    "    Model3\n"                             \
    "[PASS0]\n"                                \
    "    [POSITION]\n"                         \
    "        tPos = (iPos * SCALE) + DECAL;\n" \
    "        tPos.w = 1.0;\n"                  \
    "        oPos = tPos *4 PROJ;\n"           \
    "    [MAPPING0]\n"                         \
    "        oTexture0.xy = MAPBASE.xy + iTexture0.xy * MAP.xy;\n"

#define SCREEN_QUAD_TAIL                 \
    "[RENDER_STATE]\n"                   \
    "    Blend False\n"                  \
    "    TEXTURE[0] Tex\n"               \
    "    TextureCoordinate[0] TexCoo0\n" \
    "[END]\n"

// frac keeps the fractional part before sampling, so a coordinate of 1.25 reads at 0.25.
const char* const fourtyAtlasEffectText = SCREEN_QUAD_HEAD
    "    [SHADER]\n"
    "        map=coord(Tex0);\n"
    "        map.xy=frac(map.xy);\n"
    "        Out = sample(0,map.xy);\n" SCREEN_QUAD_TAIL;

// Alpha is overwritten with 1 whatever the picture holds, and the coordinates reach the sampler
// without frac.
const char* const probeFaceBlitEffectText = SCREEN_QUAD_HEAD
    "    [SHADER]\n"
    "        c = sample(0,Tex0.xy);\n"
    "        c.w = 1.0;\n"
    "        Out = c;\n" SCREEN_QUAD_TAIL;
