// The vegetation generator: growing, sharing, drawing and freeing plants.
#include "procgen/vegetation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/matrix4.h"
#include "base/random_table.h"
#include "mesh/face_extraction.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "mesh/texture_mapping.h"
#include "mesh/vertex_normals.h"
#include "procgen/metaballs.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"

// The table used when the parameters name none. vegetalGenerate fills in its values and count;
// until then plantRandomDraw returns 0 from it. Its index is shared by all plants grown from it
// and is set anew at the start of each growth.
PlantRandomTable plantRandomTable = {nullptr, 0, 0};

namespace {

constexpr int kBuilderCapacity = 50000;
constexpr uint32_t kPlantFormat = 141;         // "XYZ NORMAL TEX0"
constexpr uint32_t kPlantBlendFormat = 32909;  // "XYZ NORMAL BLEND TEX0"
constexpr float kWoodIso = 3.8f;
constexpr float kNearCell = 0.23f;
constexpr float kFarCell = 0.45f;
// Up is -y, so a vertex counts as above the ground when its y is below this value.
constexpr float kGroundPlane = -0.001f;
// Degrees around the trunk for the roots that metaballNode adds, picked by a draw.
constexpr int kRootAngles[10] = {0, 67, 125, 245, 133, 14, 177, 329, 276, 89};

Vector3 operator+(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 operator*(Vector3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }

// A vector without length comes back as zero instead of being divided by zero; unitDraw relies on
// this when the spread is 0.
Vector3 unit(Vector3 v)
{
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return l > 0.0f ? v * (1.0f / l) : Vector3{0, 0, 0};
}

// Applies the matrix's rotation part to a row vector. The translation is left out, since the
// callers turn directions and not points.
Vector3 rowTimes(Vector3 v, const Matrix4& m)
{
    return {v.x * m[0] + v.y * m[4] + v.z * m[8], v.x * m[1] + v.y * m[5] + v.z * m[9],
            v.x * m[2] + v.y * m[6] + v.z * m[10]};
}

// ---- The four effects ----

const char* const kEffectNames[4] = {"_gen_vegetal_effect_tronc", "_gen_vegetal_effect_feuilles",
                                     "_gen_vegetal_effect_tronc_blend", "_gen_vegetal_effect_feuilles_blend"};

// The argument is pasted between the declarations as further text, so the blend effects can
// declare DISTORT while the plain ones pass an empty string.
#define PLANT_DEFINES(DISTORT)         \
    "[DEFINES]\n"                      \
    "    CONST zero;\n"                \
    "    CONST one=1.0,1.0,1.0,1.0;\n" \
    "    TEXTURE Tex;\n"               \
    "    MATRIX WORLD;\n"              \
    "    MATRIX VIEWPROJ;\n" DISTORT   \
    "    VECTOR Light;\n"              \
    "    VECTOR Camera;\n"             \
    "    VECTOR Ambient;\n"            \
    "    VECTOR Color;\n"

// Continues a [DIFFUSE] block in which N has already been written, which both pass macros do as
// their last step. The direct light is clamped at zero before the ambient is added, so faces
// turned away still get the ambient, and the sum is capped at one.
#define PLANT_LIGHTING                     \
    "        N=normalize(N);\n"            \
    "        L=normalize(Light);\n"        \
    "        d.x=dot(L.xyz,N.xyz);\n"      \
    "        c=d.xxxx*Color;\n"            \
    "        c=max(c,zero);\n"             \
    "        c=c+Ambient;\n"               \
    "        c=min(c,one);\n"              \
    "        oDiffuse=c;\n"                \
    "    [MAPPING0]\n"                     \
    "        oTexture0.xy=iTexture0.xy;\n" \
    "    [SHADER]\n"                       \
    "        Out = sample(0,Tex0);\n"      \
    "        Out.rgb = Out.rgb * Diffuse.rgb;\n"

#define PLANT_PLAIN_PASS             \
    "[TECHNIQUE]\n"                  \
    "    Model3\n"                   \
    "[PASS0]\n"                      \
    "    [POSITION]\n"               \
    "        tPos=iPos*4WORLD;\n"    \
    "        oPos=tPos*4VIEWPROJ;\n" \
    "    [DIFFUSE]\n"                \
    "        N=iNorm*3WORLD;\n" PLANT_LIGHTING

// Position and normal are mixed with the same two weights. vegetalGenerate prepares them as w and
// 1 - w in the first two colour channels; as they add up to one, a vertex stays between its WORLD
// and its DISTORT place.
#define PLANT_BLEND_PASS                                                          \
    "[TECHNIQUE]\n"                                                               \
    "    Model3\n"                                                                \
    "[PASS0]\n"                                                                   \
    "    [POSITION]\n"                                                            \
    "        tPos=iWeights.xxxx*(iPos*4WORLD) + iWeights.yyyy*(iPos*4DISTORT);\n" \
    "        oPos=tPos*4VIEWPROJ;\n"                                              \
    "    [DIFFUSE]\n"                                                             \
    "        N=iWeights.xxxx*(iNorm*3WORLD) + iWeights.yyyy*(iNorm*3DISTORT);\n" PLANT_LIGHTING

#define PLANT_TRUNK_STATES    \
    "    Blend False\n"       \
    "    ZBuffer True\n"      \
    "    ZBufferWrite True\n" \
    "    TEXTURE[0] Tex\n"    \
    "    Mip[0] Linear\n"     \
    "    Mag[0] Linear\n"     \
    "    Min[0] Linear\n"

// Added after the trunk states, which turn blending off: a texel is either drawn or dropped at the
// alpha limit, so the leaves need no sorting by depth.
#define PLANT_LEAF_STATES    \
    "    ShadeMode Smooth\n" \
    "    AlphaTest True\n"   \
    "    AlphaRef 0x80\n"    \
    "    AlphaFunc Greater\n"

// The order must match kEffectNames and the indices in vegetalDraw: the odd entries are for
// leaves, and the last two are for swaying plants.
const char* const kEffectTexts[4] = {
    // The trunk.
    "[VERTEXFORMAT]\n    XYZ NORMAL TEX0\n" PLANT_DEFINES("") PLANT_PLAIN_PASS "[RENDER_STATE]\n" PLANT_TRUNK_STATES
                                                                               "[END]\n",
    // The leaves: as the trunk, alpha-tested.
    "[VERTEXFORMAT]\n    XYZ NORMAL TEX0\n" PLANT_DEFINES("") PLANT_PLAIN_PASS
    "[RENDER_STATE]\n" PLANT_TRUNK_STATES PLANT_LEAF_STATES "[END]\n",
    // The swaying trunk: the top follows DISTORT, the foot WORLD.
    "[VERTEXFORMAT]\n    XYZ NORMAL BLEND TEX0\n" PLANT_DEFINES("    MATRIX DISTORT;\n    CONST med=0.5,0.5,0.5,0.5;\n")
        PLANT_BLEND_PASS "[RENDER_STATE]\n" PLANT_TRUNK_STATES
                         "    Mip[1] Linear\n    Mag[1] Linear\n    Min[1] Linear\n"
                         "[END]\n",
    // The swaying leaves.
    "[VERTEXFORMAT]\n    XYZ NORMAL BLEND TEX0\n" PLANT_DEFINES("    MATRIX DISTORT;\n") PLANT_BLEND_PASS
    "[RENDER_STATE]\n" PLANT_TRUNK_STATES PLANT_LEAF_STATES "    AlphaArg2[0] Texture\n[END]\n",
};

VertexBuffer* effects[4] = {};
// Set at the first attempt, whether or not the compiling succeeds, so that a faulty effect is not
// compiled again at every draw. releasePlantEffects clears it.
bool effectsTried = false;

void createEffects()
{
    if (effectsTried) return;
    effectsTried = true;
    for (int i = 0; i < 4; i++) {
        auto* buffer = new VertexBuffer;
        VertexBuffer_construct(buffer);
        fillVertexBufferUnitCube(buffer);
        // A result that is not null is an error message owned by this function. The buffer is then
        // deleted and the entry stays null, and vegetalDraw skips the slots that would need it.
        char* error = compileEffect(buffer, kEffectTexts[i]);
        if (error) {
            std::fprintf(stderr, "Plant effect %s: %s\n", kEffectNames[i], error);
            std::free(error);
            deleteVertexBuffer(buffer);
            buffer = nullptr;
        } else {
            storeEffectName(buffer, kEffectNames[i]);
        }
        effects[i] = buffer;
    }
}

// ---- Growing ----

struct Grower {
    // The slot builders and the metaball set are reached through the generator, so they must exist
    // before grow is called.
    VegetationGenerator* g;
    const PlantParams& p;
    PlantRandomTable* random;
    bool far;
    bool metaballWood;

    int32_t draw(int step) { return plantRandomDraw(random, step); }

    // A spread draw in [-j, j); 0 when j is 0 (a spread below 5 for the
    // fifth-spread draws), where the modulo would be undefined.
    float spreadDraw(int32_t j)
    {
        // Drawn before the test for zero, so that a spread of 0 uses up as many values as any
        // other.
        const int32_t v = draw(10);
        if (j == 0) return 0.0f;
        // Doubled in 64 bits, since a large spread would overflow an int. With j = 30 a value of
        // 100 gives 100 % 60 - 30 = 10.
        const int64_t m = 2 * int64_t(j);
        return float(int64_t(v) % m - j);
    }

    // The three angles are drawn in separate statements because C++ leaves the evaluation order of
    // call arguments open, and the order of the draws has to be fixed.
    Matrix4 rotation(int32_t j)
    {
        Matrix4 m;
        Matrix4_construct(&m);
        const float x = spreadDraw(j);
        const float y = spreadDraw(j);
        const float z = spreadDraw(j);
        mat4MulEulersDegrees(&m, x, y, z);
        return m;
    }

    Vector3 unitDraw(int32_t j)
    {
        const float x = spreadDraw(j);
        const float y = spreadDraw(j);
        const float z = spreadDraw(j);
        return unit({x, y, z});
    }

    // Depths past the last slot share its builder. The entry may be null, which append tests.
    MeshBuilder* builder(int d) { return g->slotBuilder[std::clamp(d, 0, kPlantSlots - 1)]; }

    void append(int d, MeshObject* mesh, const Matrix4& m)
    {
        if (MeshBuilder* b = builder(d)) MeshBuilder_appendTransformed(b, mesh, &m);
    }

    // Builds a square of side twice leafSize in the local xz plane, facing +y, and turns that axis
    // to the direction at the given point. The quad is a temporary that can be released at once,
    // as the builder takes over its transformed copy.
    void leafQuad(int d, Vector3 at, Vector3 direction)
    {
        MeshObject quad;
        MeshObject_construct(&quad);
        MeshObject_allocate(&quad, 4, 2);
        const float s = p.leafSize;
        const Vector3 corners[4] = {{-s, 0, -s}, {s, 0, -s}, {s, 0, s}, {-s, 0, s}};
        for (int i = 0; i < 4; i++) {
            quad.vertices[i].pos = corners[i];
            quad.vertices[i].normal = {0, 1, 0};
        }
        setQuadFacesMapped(&quad, 0, 0, 1, 2, 3);
        refreshFaceVertexPointers(&quad);
        scaleTexCoords(&quad, 0.1f, 0.1f);
        Matrix4 m;
        Matrix4_construct(&m);
        mat4MulOrientY(&m, &at, &direction);
        append(d, &quad, m);
        MeshObject_release(&quad);
        MeshObject_destruct(&quad);
    }

    // Two quads back to back, facing opposite ways, because vegetalDraw sets a cull state and a
    // single quad would vanish from one side.
    void leaf(int d, Vector3 middle, Vector3 direction)
    {
        leafQuad(d, middle, direction);
        leafQuad(d, middle, direction * -1.0f);
    }

    // Three leaves around one point, each direction made from the one before by moving the
    // components round. From (0, -1, 0) the next are (-1, 0, 0) and (0, 0, -1), so the leaves
    // cross at right angles.
    void leafCluster(int d, Vector3 middle, Vector3 direction)
    {
        Vector3 dir = direction;
        for (int k = 0; k < 3; k++) {
            leaf(d, middle, dir);
            dir = {dir.y, dir.z, dir.x};
        }
    }

    // With 4 levels and 2 tube levels, depths 0 and 1 give tubes, depth 2 a leaf cluster and depth
    // 3 nothing; the leaves of depth 4 come from grow itself. No random value is drawn here.
    void tubeNode(int d, Vector3 direction, float length, float e, float f, Vector3 middle)
    {
        if (d >= p.levels - 1) return;
        if (d >= p.tubeLevels) {
            leafCluster(d, middle, direction);
            return;
        }
        // Deeper branches get fewer sides, but not below the 3 a closed tube needs: 12 sides give
        // 6 at depth 0 and 5 at depth 2.
        const int sides = far ? 3 : std::max(3, (p.sides - d) / 2);
        MeshObject tube;
        MeshObject_construct(&tube);
        if (d == 0) buildTrunkSegmentMesh(&tube, length, f, (far ? 2.4f : 2.0f) * e, sides);
        else buildFrustumTubeMesh(&tube, length, f, e, sides);
        refreshFaceVertexPointers(&tube);
        Matrix4 m;
        Matrix4_construct(&m);
        mat4MulOrientZ(&m, &middle, &direction);
        append(d, &tube, m);
        MeshObject_release(&tube);
        MeshObject_destruct(&tube);
    }

    // Adds the wood of one branch to the metaball set as a bundle of scattered tubes, plus spheres
    // and roots for the trunk. countPlantWoodRecords repeats the loop counts used here, so a
    // change to one has to be made in both.
    void metaballNode(int d, Vector3 P, Vector3 D, float L, float e, float f, Vector3 middle)
    {
        if (d >= p.levels) return;
        if (d >= p.tubeLevels) {
            leafCluster(d, middle, D);
            return;
        }
        MetaballSet* set = g->metaballs;
        // The index is put back at the end, so the many draws for the wood's detail do not move
        // the branching. A plant grown from tubes with the same seed branches in the same way.
        const int32_t saved = random->index;
        const int32_t fifth = p.spread / 5;
        const float levels = float(p.levels);
        float C = d == 0 ? 0.5f : 0.7f;
        // The number of tubes laid side by side in each branch: 4 levels give 9.
        const int B = 2 * p.levels + 1;
        if (p.gnarl > 0.0f && d > 0) {
            // The bent branch is split along its length into this many pieces, rounded up. A gnarl
            // of 0.25 gives 3.5 and so 4 pieces, the last of which runs past the nominal end. The
            // spread and radius factor shrinks as the pieces grow in number.
            const float n = p.gnarl * 10.0f + 1.0f;
            C = C / (n * 0.35f);
            // The wood of a side branch runs 1.5 times the length that grow uses for placing its
            // children; the straight form below does the same.
            const Vector3 S = D * (1.5f * L);
            Vector3 w;
            const Vector3 axis = unit(S);
            vec3Base(&w, &axis, 0);
            for (int k = 0; float(k) < n; k++) {
                const float g0 = float(k) / n, g1 = float(k + 1) / n;
                for (int b = 0; b < B; b++) {
                    const Vector3 o1 = unitDraw(fifth) * ((levels - float(d)) * 0.5f * e);
                    const Vector3 o2 = unitDraw(fifth) * ((levels - float(d)) * 0.35f * f);
                    const float bend = (float(d) + 2.5f) * 2.0f * e;
                    // The sine is 0 at the foot, so the branch still starts at its parent, and
                    // largest halfway. At depth 1 with e = 0.1 the middle is pushed aside by 3.5 x
                    // 2 x 0.1 = 0.7.
                    const Vector3 a = P + S * g0 + w * (std::sin(g0 * mathPi) * bend) + o1 * C;
                    const Vector3 z = P + S * g1 + w * (std::sin(g1 * mathPi) * bend) + o2 * C;
                    metaballAppendTube(set, a, z, 0.13f * e * C, 0.13f * f * C);
                }
            }
        } else {
            if (d == 0) {
                // Spheres that roughen the trunk: with 4 levels and a length ratio of 0.5, the
                // limit is 9 x 0.5 x 2 + 2 = 11.
                for (int i = 0; float(i) < float(B) * p.lengthRatio * 2.0f + 2.0f; i++) {
                    const Vector3 u = unitDraw(fifth);
                    // The clamp keeps the spheres off the lowest fifth of the trunk.
                    const float K = L * std::clamp(float(draw(1) % 100) / 100.0f, 0.2f, 1.0f);
                    metaballAddSphere(set, P + D * K + u * (1.5f * e), 0.6f * e * C);
                }
                for (int r = 0; r < 4 * p.levels; r++) {
                    const float angle = float(kRootAngles[(draw(1) % 20) % 10]) * mathPi / 180.0f;
                    // Kept in a variable so that this draw surely follows the one for the angle.
                    const int32_t h = draw(1);
                    const Vector3 dir{std::cos(angle), float(h % 200 + 20) / 50.0f * f, std::sin(angle)};
                    // With up as -y, the roots leave the trunk 2f above its foot and slope down
                    // through the ground. vegetalGenerate later drops the faces that lie wholly
                    // below.
                    const Vector3 a = P + Vector3{0, -2.0f * f, 0};
                    const Vector3 z = a + dir * (12.0f * f * C);
                    metaballAppendTube(set, a, z, 12.0f * f * 0.13f * C, 8.0f * f * 0.13f * C);
                }
            }
            for (int b = 0; b < B; b++) {
                const Vector3 u1 = unitDraw(fifth);
                const Vector3 a1 = (d == 0 ? u1 * (levels * 0.35f) : u1 * ((levels - float(d)) * 0.5f)) * e;
                const Vector3 u2 = unitDraw(fifth);
                const Vector3 a2 = u2 * ((levels - float(d)) * 0.35f * f * C);
                const Vector3 a = P + a1 * C;
                if (d == 0) metaballAppendTube(set, a, P + a2 + D * L, 0.416f * e * C, 0.13f * f * C);
                else metaballAppendTube(set, a, P + a2 + D * (1.5f * L), 0.13f * e * C, 0.13f * f * C);
            }
        }
        random->index = saved;
    }

    // Places the branch's own geometry, then its children, then the leaf at its tip. The depth
    // grows by one per call and ends at the leaf depth, which plantParamsValid limits to 9. The
    // direction is normalised on entry, because the lengths below are multiples of it.
    void grow(int d, Vector3 P, Vector3 D, float L)
    {
        D = unit(D);
        const float e = L * p.radiusRatio;
        // The end radius is the start radius of a child, whose length is L x lengthRatio: with L =
        // 10 and both ratios 0.5, e is 5 and f is 2.5, and the child starts with 5 x 0.5 = 2.5.
        const float f = L * p.lengthRatio * p.radiusRatio;
        const Vector3 M = P + D * (L / 2.0f);
        // A leaf makes no draws, so leaving one out does not disturb the rest of the plant.
        if (d >= p.levels) {
            leaf(d, M, D);
            return;
        }
        if (metaballWood) metaballNode(d, P, D, L, e, f, M);
        else tubeNode(d, D, L, e, f, M);
        const bool belowLeaves = d + 1 == p.levels;
        // The loop below runs to n inclusive. A density of 1.5 gives 7 and thus 8 children, or 3
        // and thus 4 candidates for leaves on the last branches.
        const int n = int(p.density * (belowLeaves ? 2.0f : 5.0f));
        // One leaf candidate in this many is left out, starting with the first. Of 4 candidates
        // with a skip of 4, three become leaves.
        const int skip = (far && !metaballWood) ? 6 : 4;
        for (int i = 0; i <= n; i++) {
            const float G = float(draw(1) % 100) / 100.0f;
            // G is spread over the part of the branch from branchStart to the end: a branchStart
            // of 0.4 with G = 0.5 places the child at 0.5 x 0.4 + 0.5 = 0.7 of the length.
            const Vector3 start = P + D * (((1.0f - G) * p.branchStart + G) * L);
            // Drawn for the left-out candidates as well, so the skip and the leaf size do not
            // change the sequence.
            const Matrix4 R = rotation(p.spread);
            const Vector3 dir = rowTimes(D, R);
            if (d < p.levels - 1) grow(d + 1, start, dir, L * p.lengthRatio);
            else if (belowLeaves && p.leafSize > 0.0f && i % skip != 0) grow(d + 1, start, dir, L * p.lengthRatio);
        }
        const Vector3 end = P + D * L;
        // The tip's rotation is drawn at every branch, though it is used just below the leaves;
        // moving it into the condition would shift the draws of the branches that follow.
        const Matrix4 R = rotation(p.spread / 5);
        const Vector3 dir = rowTimes(D, R);
        if (belowLeaves && p.leafSize > 0.0f) grow(d + 1, end, dir, L * p.lengthRatio);
    }
};

// The most vertices and faces depth d of the plant can append, at most the
// builders' 50,000: its branches (children of every branch above, and the
// tips at the leaf depth) times the most one node appends (a leaf: two
// quads; a leaf cluster: six; a tube or trunk piece of its sides).
void depthCapacity(const PlantParams& p, int d, int* vertices, int* faces)
{
    int64_t nodes = 1;
    // Stopping at the capacity keeps the product small; the result is cut to that capacity anyway.
    for (int k = 0; k < d && nodes < kBuilderCapacity; k++) {
        const bool leaves = k + 1 == p.levels;
        // The first 1 is for the loop in grow that includes its upper end, the second for the leaf
        // at the tip. With 2 levels and density 1, depth 2 holds 6 x 4 = 24 leaves and so 192
        // vertices.
        nodes *= int64_t(p.density * (leaves ? 2.0f : 5.0f)) + 1 + (leaves ? 1 : 0);
    }
    const int64_t sides = std::max<int64_t>(3, p.sides);
    // The floor of 24 vertices, like that of 12 faces below, is the six quads of a leaf cluster,
    // which may need more room than a tube with few sides.
    const int64_t perVertices = d >= p.levels ? 8 : std::max<int64_t>(24, 4 * sides + 4);
    const int64_t perFaces = d >= p.levels ? 4 : std::max<int64_t>(12, 6 * sides);
    *vertices = int(std::min<int64_t>(kBuilderCapacity, nodes * perVertices));
    *faces = int(std::min<int64_t>(kBuilderCapacity, nodes * perFaces));
}

void widen(Vector3* lo, Vector3* hi, Vector3 v)
{
    lo->x = std::min(lo->x, v.x), lo->y = std::min(lo->y, v.y), lo->z = std::min(lo->z, v.z);
    hi->x = std::max(hi->x, v.x), hi->y = std::max(hi->y, v.y), hi->z = std::max(hi->z, v.z);
}

// The highest slot in use, for loops that include it. Without parameters it is the highest depth a
// plant may have.
int slotLimit(const VegetationGenerator* g)
{
    const int levels = g->params ? g->params->levels : kPlantMaxLevels;
    return std::clamp(levels, 0, kPlantMaxLevels);
}

}  // namespace

// Returns the value at the index and then moves the index on by the step, wrapping round. With 100
// values, index 95 and step 10, it returns entry 95 and leaves the index at 5. A missing or empty
// table gives 0.
int32_t plantRandomDraw(PlantRandomTable* table, int step)
{
    if (!table || !table->values || table->count <= 0) return 0;
    const int32_t n = table->count;
    // The index can have been set outside the table from elsewhere, and the remainder of a
    // negative number is negative, so it is brought into range before the read.
    int32_t i = table->index % n;
    if (i < 0) i += n;
    const int32_t v = table->values[i];
    table->index = int32_t((int64_t(i) + step) % n);
    if (table->index < 0) table->index += n;
    return v;
}

// Works out how many spheres and tubes metaballNode would add, without growing anything, so
// plantParamsValid can refuse a plant before memory is spent on it.
void countPlantWoodRecords(const PlantParams& p, int64_t* spheres, int64_t* tubes)
{
    int64_t s = 0, t = 0;
    const int64_t B = 2 * int64_t(p.levels) + 1;
    // Branches from the tube depth on become leaf clusters and add no wood.
    const int wood = std::min(p.levels, p.tubeLevels);
    int64_t nodes = 1;  // branches at depth d
    for (int d = 0; d < p.levels && nodes > 0; d++) {
        if (d < wood) {
            // The trunk takes the straight form even when a gnarl is set, as in metaballNode.
            if (p.gnarl > 0.0f && d > 0) {
                // The ceiling matches the loop there: n = 3.5 runs for k = 0 to 3, so each branch
                // of a plant with 3 levels adds 7 x 4 = 28 tubes.
                const float n = p.gnarl * 10.0f + 1.0f;
                t += nodes * B * int64_t(std::ceil(double(n)));
            } else {
                if (d == 0) {
                    s += int64_t(std::ceil(double(float(B) * p.lengthRatio * 2.0f + 2.0f)));
                    t += 4 * int64_t(p.levels);
                }
                t += nodes * B;
            }
        }
        if (d + 1 >= p.levels) break;
        const int64_t children = int64_t(p.density * 5.0f) + 1;
        // The cap keeps the next product within 64 bits for the densities that plantParamsValid
        // lets through.
        nodes = std::min<int64_t>(nodes * children, int64_t(1) << 40);
    }
    *spheres = s;
    *tubes = t;
}

bool plantParamsValid(const PlantParams& p, float trunkLength, const char** reason)
{
    const char* why = nullptr;
    const float floats[] = {p.compared, p.lengthRatio, p.radiusRatio, p.density,
                            p.leafSize, p.branchStart, p.gnarl,       trunkLength};
    bool finiteValues = true;
    for (float f : floats) finiteValues = finiteValues && std::isfinite(f);
    // The ranges are tested first, because the node counts further down convert products of the
    // density to integers, which is undefined for NaN or values out of range.
    if (p.levels < 0 || p.levels > kPlantMaxLevels) {
        why = "levels outside 0 to 9";
    } else if (!finiteValues || p.density < 0.0f || p.density > 1.0e6f || p.gnarl > 1.0e6f) {
        why = "a parameter that is not a finite number in range";
    } else {
        int64_t nodes = 1, total = 1;
        // Leaves the loop as soon as the limit is passed, before the product can grow out of
        // range.
        for (int d = 0; d + 1 < p.levels && total <= kPlantMaxNodes; d++) {
            nodes *= int64_t(p.density * (d + 2 == p.levels ? 2.0f : 5.0f)) + 1;
            total += nodes;
        }
        int64_t spheres = 0, tubes = 0;
        if (total > kPlantMaxNodes) {
            why = "a branching of more than a million nodes";
        } else {
            countPlantWoodRecords(p, &spheres, &tubes);
            // Applied to tube plants too, as this function is not told which kind of wood will be
            // made.
            if (spheres > kMetaballRecords || tubes > kMetaballRecords) why = "more than 4,096 wood records";
        }
    }
    // Written on success too, as null, so the caller need not clear it beforehand.
    if (reason) *reason = why;
    return why == nullptr;
}

// Sets every field without freeing anything, so calling it on a generator that still owns meshes
// or buffers would lose them. The device starts as null and has to be set before vegetalGenerate
// if vertex buffers are wanted.
VegetationGenerator* vegetalInit(VegetationGenerator* g)
{
    if (!g) return g;
    g->sharedCopy = 0;
    g->device = nullptr;
    for (int s = 0; s < kPlantSlots; s++) {
        g->slotMesh[s] = nullptr;
        g->slotBuffer[s] = nullptr;
        g->slotBuilder[s] = nullptr;
        g->slotTexture[s] = 0;
        g->slotValueB[s] = 0;
    }
    g->params = nullptr;
    g->vertexTotal = g->faceTotal = 0;
    g->position = {0, 0, 0};
    g->blendMode = 0;
    g->swayAngles = {0, 0, 0};
    g->extraMesh = nullptr;
    // Each minimum starts above its maximum, so that the first vertex passed to widen sets both.
    g->leafMin = {100000, 100000, 100000};
    g->leafMax = {-100000, -100000, -100000};
    g->plantMin = {10000, 10000, 10000};
    g->plantMax = {-10000, -10000, -10000};
    g->leafOnly = 0;
    g->metaballs = nullptr;
    g->useMetaballs = 1;
    g->boundsMin = g->boundsMax = g->boundsCentre = {0, 0, 0};
    g->boundsReady = 0;
    std::memset(&g->ownParams, 0, sizeof(g->ownParams));
    return g;
}

// Slots 5 to 9 (plants of more than 4 levels) take the values of slot 4.
void vegetalSetParamsA(VegetationGenerator* g, const int32_t values[5])
{
    if (!g || !values) return;
    // Exactly five values are read, whatever the number of levels. vegetalDraw compares these
    // textures with the last level's to tell leaves from wood.
    std::copy(values, values + 5, g->slotTexture);
    std::fill(g->slotTexture + 5, g->slotTexture + kPlantSlots, values[4]);
}

void vegetalSetParamsB(VegetationGenerator* g, const int32_t values[5])
{
    if (!g || !values) return;
    std::copy(values, values + 5, g->slotValueB);
    std::fill(g->slotValueB + 5, g->slotValueB + kPlantSlots, values[4]);
}

// Has to be set before vegetalGenerate, which chooses the vertex format and writes the sway
// weights by it. vegetalDraw picks the effect by the same field, so a later change would pair the
// buffers with the wrong effect.
void vegetalSetMode(VegetationGenerator* g, int mode)
{
    if (g) g->blendMode = mode;
}

// The floats are compared exactly, so values that differ by rounding count as different, and a NaN
// makes even a plant compared with itself different.
bool vegetalSameParams(const PlantParams* a, const PlantParams* b, float lengthA, float lengthB)
{
    if (!a || !b) return false;
    return a->levels == b->levels && a->spread == b->spread && a->compared == b->compared && a->density == b->density &&
           a->sides == b->sides && a->branchStart == b->branchStart && a->lengthRatio == b->lengthRatio &&
           a->leafSize == b->leafSize && a->radiusRatio == b->radiusRatio && lengthA == lengthB &&
           a->tubeLevels == b->tubeLevels;
}

// Lends the source's meshes and buffers to g; the source must live as long as the copy draws. The
// slots g held before are overwritten and not freed, so g should have none of its own.
void vegetalShareFrom(VegetationGenerator* g, PlantParams* params, const VegetationGenerator* source)
{
    if (!g || !source) return;
    g->params = params;
    // Makes vegetalRelease and vegetalFree drop the slot pointers without deleting what they point
    // to.
    g->sharedCopy = 1;
    for (int s = 0; s < kPlantSlots; s++) {
        g->slotMesh[s] = source->slotMesh[s];
        g->slotBuffer[s] = source->slotBuffer[s];
        g->slotTexture[s] = source->slotTexture[s];
        g->slotValueB[s] = source->slotValueB[s];
    }
    g->leafMin = source->leafMin;
    g->leafMax = source->leafMax;
    g->plantMin = source->plantMin;
    g->plantMax = source->plantMax;
}

// Grows the plant into metaballs or builders, turns these into one mesh per depth, and adds
// normals, buffers and bounds. Refused parameters return before anything changes. Old slot meshes
// are overwritten and not freed, so release them first. The parameters are kept by pointer and
// read again by slotLimit, so they must outlive the generator's use.
void vegetalGenerate(VegetationGenerator* g, PlantParams* params, float trunkLength, int seedOffset, int far)
{
    if (!g || !params || !plantParamsValid(*params, trunkLength, nullptr)) return;
    g->boundsReady = 0;
    PlantRandomTable* random = params->random ? params->random : &plantRandomTable;
    if (random == &plantRandomTable) {
        // The static set-up's fixed table (a program without the set-up fills it).
        if (!fixedRandomTable) fillFixedRandomTable();
        plantRandomTable.values = fixedRandomTable;
        plantRandomTable.count = fixedRandomTableCount;
    }
    // The random table starts at the seed offset; the totals and parameters are set.
    if (random->count > 0) random->index = ((seedOffset % random->count) + random->count) % random->count;
    g->vertexTotal = g->faceTotal = 0;
    g->params = params;
    const int levels = params->levels;
    // Builders for the slots a plant of these levels uses, each of the
    // 50,000 vertices and faces or of what its depth can hold when that is
    // less (clearing a full one costs 11 MB).
    for (int s = 0; s < kPlantSlots; s++) {
        g->slotMesh[s] = nullptr;
        g->slotBuilder[s] = nullptr;
        // A plant of n levels uses n + 1 slots, since the leaves are one depth below the last
        // branches.
        if (s > levels) continue;
        int vertices = 0, faces = 0;
        depthCapacity(*params, s, &vertices, &faces);
        auto* b = new MeshBuilder;
        MeshBuilder_init(b, vertices, faces);
        g->slotBuilder[s] = b;
    }
    // The growth from the trunk's foot (up is -y): as metaballs polygonised
    // into the wood, of which the faces with a corner above the ground plane
    // are kept, or straight into the builders.
    Grower grower{g, *params, random, far != 0, g->useMetaballs != 0};
    const Vector3 up = unit({0.00001f, -1.0f, 0.0f});
    if (g->useMetaballs) {
        g->metaballs = newMetaballSet();
        MetaballSet* set = g->metaballs;
        if (set) {
            set->bufferFlag = 0;
            set->centreFlag = 0;
            set->envmapFlag = 0;
            // The wood goes into the set while the leaves go straight into their builders, so this
            // one call fills both.
            grower.grow(0, {0, 0, 0}, up, trunkLength);
            metaballSetPotential(set, kWoodIso, 0.0001f);
            // A far plant uses cells about twice as wide, which means some 7.5 times fewer cells
            // in the same volume.
            set->cellSize = far ? kFarCell : kNearCell;
            polygonizeMetaballs(set);
            MeshObject* wood = &set->mesh;
            if (wood->faceCount > 0) {
                for (int f = 0; f < wood->faceCount; f++) {
                    bool above = false;
                    for (int c = 0; c < 3; c++)
                        above = above || wood->vertices[wood->faces[f].v[c]].pos.y < kGroundPlane;
                    // One corner above is enough, so faces crossing the ground plane stay whole
                    // and the trunk shows no gap at its foot.
                    wood->faces[f].tag = above ? 1 : 0;
                }
                // The kept faces become a mesh of their own that belongs to the slot, so the set's
                // mesh can be freed just below.
                g->slotMesh[0] = extractTaggedFaces(wood, 1);
            }
            metaballFreeMesh(set);
        }
    } else {
        grower.grow(0, {0, 0, 0}, up, trunkLength);
    }
    if (g->device) createEffects();
    // Each slot's mesh (from its builder when the metaballs made none), white, counted.
    for (int s = 0; s <= levels; s++) {
        // A slot already filled with metaball wood is kept; its builder is not emitted.
        if (!g->slotMesh[s] && g->slotBuilder[s]) g->slotMesh[s] = MeshBuilder_emit(g->slotBuilder[s]);
        MeshObject* mesh = g->slotMesh[s];
        if (!mesh) continue;
        for (int v = 0; v < mesh->vertexCount; v++) {
            mesh->vertices[v].colour[0] = mesh->vertices[v].colour[1] = mesh->vertices[v].colour[2] = 1.0f;
        }
        g->vertexTotal += mesh->vertexCount;
        g->faceTotal += mesh->faceCount;
    }
    // The sway weights by height: the top follows DISTORT, the foot WORLD.
    if (g->blendMode == 1) {
        // As up is -y, lo ends at the top of the plant and hi at its foot. The range spans all
        // slots, so wood and leaves at one height get the same weight and sway together.
        float lo = 100000.0f, hi = -100000.0f;
        for (int s = 0; s <= levels; s++)
            if (MeshObject* mesh = g->slotMesh[s])
                for (int v = 0; v < mesh->vertexCount; v++) {
                    lo = std::min(lo, mesh->vertices[v].pos.y);
                    hi = std::max(hi, mesh->vertices[v].pos.y);
                }
        for (int s = 0; s <= levels; s++)
            if (MeshObject* mesh = g->slotMesh[s])
                for (int v = 0; v < mesh->vertexCount; v++) {
                    // A plant without height would divide by zero, so it gets 0.
                    float d = hi > lo ? (mesh->vertices[v].pos.y - lo) / (hi - lo) : 0.0f;
                    d = std::clamp(d, 0.00001f, 0.99999f);
                    // The WORLD weight rises from the top to the foot. Halfway down, 0.5 to the
                    // power 0.333 is about 0.79, which gives w of about 0.69 and leaves 0.31 for
                    // DISTORT. The top 4 percent or so clamp to the lowest weight and follow
                    // DISTORT almost entirely.
                    const float w = std::clamp(1.5f * std::pow(d, 0.333f) - 0.5f, 0.00001f, 0.99999f);
                    // These replace the white set above in the first two channels, so the weights
                    // have to be written after it and before the buffers are filled.
                    mesh->vertices[v].colour[0] = w;
                    mesh->vertices[v].colour[1] = 1.0f - w;
                }
    }
    // Normals, and with a device each slot's vertex buffer.
    for (int s = 0; s <= levels; s++) {
        MeshObject* mesh = g->slotMesh[s];
        if (!mesh || mesh->faceCount <= 0) continue;
        // Must come before the buffer is filled, because the vertex format includes the normal.
        computeVertexNormals(mesh, -1);
        // Without a device the plant exists as meshes alone, and vegetalDraw does nothing with it.
        if (!g->device) continue;
        auto* buffer = new VertexBuffer;
        VertexBuffer_construct(buffer);
        buffer->device = g->device;
        fillVertexBufferFromMesh(buffer, mesh, g->blendMode == 1 ? kPlantBlendFormat : kPlantFormat);
        g->slotBuffer[s] = buffer;
    }
    // The builders and the metaballs go.
    for (MeshBuilder*& b : g->slotBuilder) {
        if (!b) continue;
        MeshBuilder_destroy(b);
        delete b;
        b = nullptr;
    }
    deleteMetaballSet(g->metaballs);
    g->metaballs = nullptr;
    // The bounds of the plant and of its leaves (the last level).
    g->plantMin = g->leafMin = {10000, 10000, 10000};
    g->plantMax = g->leafMax = {-10000, -10000, -10000};
    for (int s = 0; s <= levels; s++)
        if (const MeshObject* mesh = g->slotMesh[s])
            for (int v = 0; v < mesh->vertexCount; v++) {
                widen(&g->plantMin, &g->plantMax, mesh->vertices[v].pos);
                // The leaf bounds stay inverted when the last slot has no vertices, as with a leaf
                // size of 0.
                if (s == levels) widen(&g->leafMin, &g->leafMax, mesh->vertices[v].pos);
            }
}

// Draws one buffer per depth with the trunk or the leaf effect. The world and reflection matrices
// must already be set on the device, as the sway matrix is built from them.
void vegetalDraw(VegetationGenerator* g, Vector3 camera, Vector3 light, Vector3 ambient, Vector3 colour)
{
    if (!g || !g->device) return;
    RenderDevice* device = g->device;
    createEffects();
    const bool blend = g->blendMode == 1;
    VertexBuffer* trunk = effects[blend ? 2 : 0];
    VertexBuffer* leaves = effects[blend ? 3 : 1];
    setRenderState(device, kCullState, kFrontClockwise);
    setRenderState(device, kBlendState, kBlendOff);
    Matrix4 distort;
    if (blend) {
        Matrix4 sway;
        Matrix4_construct(&sway);
        mat4MulEulersDegreesVec(&sway, &g->swayAngles);
        Matrix4 turned;
        // The product of sway, world and reflection takes the place of WORLD for the swaying share
        // of each vertex.
        mat4Multiply(&turned, &sway, &device->matrices[kWorldMatrix]);
        mat4Multiply(&distort, &turned, &device->matrices[kReflectionMatrix]);
    }
    const int levels = slotLimit(g);
    const int last = levels;
    // The lighting takes the dot product of this vector with the normal, so it has to point to the
    // light, while the caller passes the direction the light travels.
    const Vector3 towardsLight = light * -1.0f;
    for (int s = g->leafOnly ? levels : 0; s <= levels; s++) {
        VertexBuffer* buffer = g->slotBuffer[s];
        if (!buffer) continue;
        // A slot with the same texture as the last level counts as foliage and is alpha-tested.
        // With 4 levels and textures 7, 7, 9, 9, 9, slots 0 and 1 use the trunk effect and slots 2
        // to 4 the leaf effect.
        VertexBuffer* effect = g->slotTexture[std::min(s, kPlantSlots - 1)] == g->slotTexture[last] ? leaves : trunk;
        if (!effect) continue;
        setEffectTexture(effect, "Tex", g->slotTexture[s]);
        setEffectVector(effect, "Camera", &camera);
        setEffectVector(effect, "Light", &towardsLight);
        setEffectVector(effect, "Color", &colour);
        setEffectVector(effect, "Ambient", &ambient);
        setEffectViewProj(effect, "VIEWPROJ");
        setEffectWorld(effect, "WORLD");
        if (blend) setEffectMatrix(effect, "DISTORT", &distort);
        setDrawEffect(device, effect);
        setCurrentVertexBuffer(device, buffer);
        drawCurrentVertexBuffer(device);
        // Cleared after each slot, so that no later draw on the device runs with a plant effect.
        setDrawEffect(device, nullptr);
    }
    // The leaf effects switch the alpha test on; left on, it would cut holes into whatever is
    // drawn next.
    setRenderState(device, kAlphaTestState, kSwitchDisable);
}

void vegetalDrawLit(VegetationGenerator* g, Vector3 camera, Vector3 light)
{
    vegetalDraw(g, camera, light, {0.2f, 0.2f, 0.2f}, {1, 1, 1});
}

// Goes through all slots and not just those of the current level count, so it does not read the
// parameters, which may be gone by now. The pointers are nulled either way, and with the flag
// cleared the generator can own a new plant.
void vegetalRelease(VegetationGenerator* g)
{
    if (!g) return;
    for (int s = 0; s < kPlantSlots; s++) {
        if (!g->sharedCopy) {
            deleteVertexBuffer(g->slotBuffer[s]);
            deleteMeshObject(g->slotMesh[s]);
        }
        g->slotBuffer[s] = nullptr;
        g->slotMesh[s] = nullptr;
    }
    g->sharedCopy = 0;
}

// Frees the meshes but leaves the vertex buffers, so a plant with buffers can still be drawn;
// vegetalRelease deletes those.
void vegetalFree(VegetationGenerator* g)
{
    if (!g) return;
    // The limit is read through the parameters, so these must still exist, unlike in
    // vegetalRelease.
    for (int s = 0; s <= slotLimit(g); s++) {
        if (!g->sharedCopy) deleteMeshObject(g->slotMesh[s]);
        g->slotMesh[s] = nullptr;
    }
    // Deleted for a shared copy too, since vegetalShareFrom does not take this mesh from its
    // source.
    deleteMeshObject(g->extraMesh);
    g->extraMesh = nullptr;
}

// The effect stays owned here and must not be deleted by the caller. The result is also null when
// that effect failed to compile.
VertexBuffer* plantEffect(int which)
{
    if (which < 0 || which >= 4) return nullptr;
    createEffects();
    return effects[which];
}

const char* plantEffectText(int which) { return which >= 0 && which < 4 ? kEffectTexts[which] : nullptr; }
const char* plantEffectName(int which) { return which >= 0 && which < 4 ? kEffectNames[which] : nullptr; }

// Pointers obtained from plantEffect are invalid after this. The next draw or request compiles all
// four again.
void releasePlantEffects()
{
    for (VertexBuffer*& e : effects) {
        deleteVertexBuffer(e);
        e = nullptr;
    }
    effectsTried = false;
}
