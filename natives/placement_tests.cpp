// Natives that place things and test the world: shuffled grid positions for
// scattering, the world object containing a point, a height map of the
// scene drawn from above, a shuffle of the noise texture, and two settings
// the physics natives read when they build bodies and environments.
// (heightWorlds, the ground under a point, is a collision probe: see
// natives/collisions.cpp.)
#include "natives/placement_tests.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/math3d.h"
#include "base/matrix4.h"
#include "base/random_table.h"
#include "mesh/mesh_object.h"
#include "mesh/prop_body.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "physics/physics_settings.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "scene/builtin_textures.h"
#include "scene/scene_context.h"

const char* const kHeightmapEffectText =
    "[VERTEXFORMAT]\n"
    "\tXYZ NORMAL TEX0\n"
    "[DEFINES]\n"
    "\tMATRIX WORLD;\n"
    "\tMATRIX VIEWPROJ;\n"
    "\tPSVECTOR H;\n"
    "[TECHNIQUE]\tModel3\n"
    "[PASS0]\n"
    "\t[POSITION]\n"
    "\t\tpos = iPos *4 WORLD;\n"
    "\t\toPos = pos *4 VIEWPROJ;\n"
    "\t[MAPPING0]\n"
    "\t\toTexture0.xy = iTexture0.xy;\n"
    "\t\toTexture0.z = pos.y;\n"
    "\t[SHADER]\n"
    "\t\ttmp = coord(Tex0);\n"
    "\t\ttmp.x = (tmp.z-H.x)/H.y;\n"
    "\t\tOut = halfValue16ToRGB(-1.0,tmp.x);\n"
    "\t[RENDER_STATE]\n"
    "\t\tBlend\t\t\t\t\tFalse\n"
    "\t\tMip[0]\t\t\t\t\tLinear\n"
    "\t\tMag[0]\t\t\t\t\tLinear\n"
    "\t\tMin[0]\t\t\t\t\tLinear\n"
    "\t\tTextureCoordinate[0]\tTexCoo0\n"
    "\t\tZBuffer\t\t\t\t\tTrue\n"
    "\t\tZBufferWrite\t\t\tTrue\n"
    "[END]\n";

// Ken Perlin's reference permutation of Improved Noise.
const uint8_t kPerlinPermutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

namespace {

using namespace objectnatives;

// Grids above this many points are refused (-1, nothing written): the
// shuffle draws the square of the count, 268 million draws at this limit.
constexpr int64_t kMaxShuffledPoints = 1 << 14;

// "int hasardPositions(char *tab,int nb,int dimx,int dimy,int dimz)": the
// grid points (i, j, k), 0 <= i <= dimx ..., shuffled with the stored random
// table (every pair of positions swapped when the draw mod 100 exceeds 50),
// the first nb written centred as float triples into the array named tab.
// -1 when no float array has that name, when the grid has more than 16,384
// points, or when nb asks for more points than the grid has or the array
// holds (what fits is written).
int32_t hasardPositions(ScriptVariable* p)
{
    ScriptFunction* f = nativeRunningFunction();
    const char* name = p[0].text;
    ScriptVariable* tab = name ? nativeFindVariable(f, name) : nullptr;
    if (tab == nullptr || tab->type != kVarFloatArray) return -1;
    const int dimx = p[2].intValue, dimy = p[3].intValue, dimz = p[4].intValue;
    const int nb = p[1].intValue;
    if (dimx < 0 || dimy < 0 || dimz < 0) return nb > 0 ? -1 : 0;
    const int64_t count = (int64_t(dimx) + 1) * (int64_t(dimy) + 1) * (int64_t(dimz) + 1);
    if (count > kMaxShuffledPoints) return -1;
    std::vector<float> points(static_cast<size_t>(count) * 3);
    size_t w = 0;
    for (int i = 0; i <= dimx; i++)
        for (int j = 0; j <= dimy; j++)
            for (int k = 0; k <= dimz; k++) {
                points[w++] = static_cast<float>(i) - static_cast<float>(dimx) / 2.0f;
                points[w++] = static_cast<float>(j) - static_cast<float>(dimy) / 2.0f;
                points[w++] = static_cast<float>(k) - static_cast<float>(dimz) / 2.0f;
            }
    for (int64_t a = 0; a < count; a++)
        for (int64_t b = 0; b < count; b++) {
            if (nextTableRandom() % 100 > 50)
                for (int c = 0; c < 3; c++) std::swap(points[size_t(a) * 3 + c], points[size_t(b) * 3 + c]);
        }
    if (nb <= 0) return 0;
    const int64_t wanted = int64_t(nb) * 3;
    const int64_t available = count * 3 < wanted ? count * 3 : wanted;
    const int64_t written = nativeWriteFloats(tab, 0, points.data(), available);
    return written == wanted ? 0 : -1;
}

// "int insideOf(float x,float y,float z)": the last world object (not of
// kind 2) whose world box holds the point strictly; else the last of kind
// 2 (a vertical column) that holds it in x and z; else -1.
int32_t insideOf(ScriptVariable* p)
{
    const float x = p[0].floatValue, y = p[1].floatValue, z = p[2].floatValue;
    int inside = -1, column = -1;
    for (int i = 0; i < worldCountOf(); i++) {
        const MeshObject* o = worldObjectAt(i);
        if (o == nullptr) continue;
        const float* b = o->worldBox;
        const bool inXZ = b[0] < x && x < b[1] && b[4] < z && z < b[5];
        if (!inXZ) continue;
        if (o->kind == 2) column = i;
        else if (b[2] < y && y < b[3]) inside = i;
    }
    return inside >= 0 ? inside : column;
}

// perm applied n times (n of 0 or less: not at all) to every byte value.
// Each value runs round its cycle of the permutation, so n passes are
// n mod the cycle's length steps: a script's n costs at most 256 steps a
// value, not n passes over the texture.
std::array<uint8_t, 256> permutationPower(int32_t n)
{
    std::array<uint8_t, 256> power{};
    for (int v = 0; v < 256; v++) {
        int length = 1;
        for (int w = kPerlinPermutation[v]; w != v; w = kPerlinPermutation[w]) length++;
        int w = v;
        for (int step = 0; step < (n > 0 ? n % length : 0); step++) w = kPerlinPermutation[w];
        power[size_t(v)] = uint8_t(w);
    }
    return power;
}

// "int randomShake(int N)": N passes of red := perm[red] over the noise
// texels, then the green bytes rebuilt from the red ones with the channel
// offsets. The device texture is refreshed by randomTextureUpdate.
int32_t randomShake(ScriptVariable* p)
{
    const std::array<uint8_t, 256> power = permutationPower(p[0].intValue);
    for (int i = 0; i < kNoiseByteCount; i++) noiseTexels[size_t(i) * 4] = power[noiseTexels[size_t(i) * 4]];
    for (int r = 0; r < kNoiseSide; r++)
        for (int c = 0; c < kNoiseSide; c++) {
            const int r2 = ((r + noiseOffsetRow) % kNoiseSide + kNoiseSide) % kNoiseSide;
            const int c2 = ((c + noiseOffsetColumn) % kNoiseSide + kNoiseSide) % kNoiseSide;
            noiseTexels[(size_t(r2) * kNoiseSide + c2) * 4 + 1] = noiseTexels[(size_t(r) * kNoiseSide + c) * 4];
        }
    return 0;
}

// "int setSpherePartitionDegree(int level)": the sphere grid of bodies made
// from now on (-1 automatic, 0 none, else the cells per axis).
int32_t setSpherePartitionDegree(ScriptVariable* p)
{
    spherePartitionDegree = p[0].intValue;
    return 0;
}
// "int setApproximation(int approx)": the approximation switch later
// environments copy.
int32_t setApproximation(ScriptVariable* p)
{
    environmentApproximation = p[0].intValue != 0 ? 1 : 0;
    return 0;
}

// ---- height map ----

VertexBuffer* heightmapEffect = nullptr;

VertexBuffer* heightmapEffectBuffer()
{
    if (heightmapEffect) return heightmapEffect;
    auto* vb = new VertexBuffer;
    VertexBuffer_construct(vb);
    fillVertexBufferUnitCube(vb);
    char* message = compileEffect(vb, kHeightmapEffectText);
    if (message) std::fprintf(stderr, "heightmap effect: %s\n", message);
    std::free(message);
    heightmapEffect = vb;
    return vb;
}

void drawWith(RenderDevice* d, VertexBuffer* effect, const Matrix4& world, VertexBuffer* mesh)
{
    if (mesh == nullptr) return;
    setDeviceWorldMatrix(d, &world);
    setEffectWorld(effect, "WORLD");
    setCurrentVertexBuffer(d, mesh);
    drawCurrentVertexBuffer(d);
}

// "int heightmapSceneDraw(float sx,float sz,vector center,float hx,float hy,int drawclones)":
// the visible added objects (and the clones of added objects) seen from
// 1,000 above center through an orthographic sx x sz view, each pixel the
// surface's world y mapped by (y - hx) / hy into a 16-bit colour.
int32_t heightmapSceneDraw(ScriptVariable* p)
{
    SceneContext* s = currentScene;
    if (s == nullptr) return 0;
    RenderDevice* d = &renderDevice;
    VertexBuffer* effect = heightmapEffectBuffer();
    Vector3 centre = {0.0f, 0.0f, 0.0f};
    readVector(p, 2, &centre);
    const Vector3 eye = {centre.x, centre.y - 1000.0f, centre.z};
    const Vector3 along = {0.0f, 1.0f, 0.0f};
    Matrix4 view;
    mat4ViewFromDirection(&view, &eye, &along, 0.0f);
    setViewMatrix(d, &view);
    buildOrthoProjection(d, p[0].floatValue, p[1].floatValue);
    setEffectVectorXYZ(effect, "H", p[3].floatValue, p[4].floatValue, 0.0f);
    setEffectViewProj(effect, "VIEWPROJ");
    setDrawEffect(d, effect);
    setRenderState(d, kDepthState, kDepthOn);
    for (int i = 0; i < addedCountOf(); i++) {
        const MeshObject* o = addedObjectAt(i);
        if (o && s->addedVisible[i]) drawWith(d, effect, o->worldMatrix, o->drawVertexBuffer);
    }
    if (p[5].intValue != 0) {
        const int clones = s->NBClones < kSceneClones ? s->NBClones : kSceneClones;
        for (int n = 0; n < clones; n++) {
            const CloneSlot& c = s->clones[n];
            if (c.sourceKind != 2) continue;
            const MeshObject* o = addedObjectAt(c.object);
            if (o) drawWith(d, effect, c.worldMatrix, o->drawVertexBuffer);
        }
    }
    setDrawEffect(d, nullptr);
    return 0;
}

const NativeBody kPlacementTestBodies[] = {
    {"int hasardPositions(char *tab,int nb,int dimx,int dimy,int dimz)", hasardPositions, nullptr, nullptr},
    {"int insideOf(float x,float y,float z)", insideOf, nullptr, nullptr},
    {"int heightmapSceneDraw(float sx,float sz,vector center,float hx,float hy,int drawclones)", heightmapSceneDraw,
     nullptr, nullptr},
    {"int randomShake(int N)", randomShake, nullptr, nullptr},
    {"int setSpherePartitionDegree(int level)", setSpherePartitionDegree, nullptr, nullptr},
    {"int setApproximation(int approx)", setApproximation, nullptr, nullptr},
};

}  // namespace

const NativeFamily placementTestsNativeFamily = {
    "natives/placement_tests.cpp", kPlacementTestBodies,
    static_cast<int>(sizeof(kPlacementTestBodies) / sizeof(kPlacementTestBodies[0]))};
