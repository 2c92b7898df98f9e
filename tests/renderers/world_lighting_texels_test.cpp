// Lightmap patch numbering and the texels of the worker variant, against a
// double-precision computation of the same rules: a facing light, the fade
// near the reach, the range and reach limits, direction bytes, the
// reductions, slots 3 to 5, underwater bases and the unclamped daylight.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "mesh/lightmap_patches.h"
#include "procgen/vegetation.h"
#include "render/device/render_device.h"
#include "renderers/world_lighting.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene/texture_slots.h"
#include "scene/texture_uploads.h"
#include "world_fixtures.h"

namespace {

// A square floor of side s at height 0 facing up (two triangles).
MeshObject* makeFloor(float s, int kind = 0)
{
    return fixtures::makeObject({{0, 0, 0}, {s, 0, 0}, {0, 0, s}, {s, 0, s}}, {{{0, 1, 2}}, {{1, 3, 2}}}, kind);
}

// n quads of side 1 meeting at the origin: floor, wall x = 0, wall z = 0 (n of them).
MeshObject* makeCorner(int n)
{
    std::vector<Vector3> p = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 0}, {0, 1, 1}, {1, 1, 0}};
    std::vector<std::array<int, 3>> t = {{0, 1, 2}, {1, 3, 2}};
    if (n > 1) t.insert(t.end(), {{0, 2, 4}, {2, 5, 4}});
    if (n > 2) t.insert(t.end(), {{0, 4, 1}, {1, 4, 6}});
    return fixtures::makeObject(p, t);
}

struct Lighting : ::testing::Test {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    SceneContextPtr scene = makeSceneContext();
    void SetUp() override
    {
        scene->device = device.get();
        scene->lightmapPageSize = 16;
        scene->ambientSecond = {0.1f, 0.2f, 0.05f, 1.0f};
        scene->ambient = {0.3f, 0.3f, 0.3f, 1.0f};
    }
    void TearDown() override
    {
        for (int w = 0; w < scene->worldCount; w++) freePendingLightmapTiles(scene.get(), w);
        fixtures::clearWorld(scene.get());
    }
    void light(int L, Vector3 p, float r, float g, float b, float att, float range)
    {
        LightRecord& l = device->lights[L];
        l.position = p;
        l.colour[0] = r, l.colour[1] = g, l.colour[2] = b;
        l.attenuation = att;
        l.range = range;
        if (device->lightCount <= L) device->lightCount = L + 1;
    }
    // The pending images of world object w: per patch combinations 1 to 7, then the direction image.
    std::vector<std::vector<uint8_t>> pending(int w, std::vector<int>* classes = nullptr)
    {
        std::vector<std::vector<uint8_t>> out;
        for (PendingLightmapTile* t = scene->worldPendingTiles[w].head; t; t = t->next) {
            const int side = 16 * t->sizeClass / 4;
            out.emplace_back(t->pixels, t->pixels + size_t(side) * side * 4);
            if (classes) classes->push_back(t->sizeClass);
        }
        return out;
    }
    std::vector<std::vector<uint8_t>> lightObject(MeshObject* o)
    {
        fixtures::setWorld(scene.get(), {o});
        numberLightmapPatches(scene.get(), 0);
        precalcWorldObjectLightingWorker(scene.get(), 0, 0);
        return pending(0);
    }
};

TEST(LightmapPatches, FlatConnectedFacesAndTheirRectangles)
{
    // A box: six sides of two triangles, labelled in the order of their lowest face.
    MeshObject* box = fixtures::makeBox({0, 0, 0}, {2, 1, 3});
    int count = 0;
    LightmapPatch* patches = buildLightmapPatches(box, &count);
    ASSERT_NE(patches, nullptr);
    EXPECT_EQ(count, 6);
    for (int f = 0; f < 12; f++) EXPECT_EQ(box->faces[f].tag, f / 2 + 1) << f;
    delete[] patches;
    deleteMeshObject(box);

    // The floor of side 8: framed by vec3Base of (0, 1, 0), its rectangle is
    // the floor itself and the texture coordinates (x, z) change by 8 along each side.
    MeshObject* floor = makeFloor(8);
    patches = buildLightmapPatches(floor, &count);
    ASSERT_EQ(count, 1);
    const LightmapPatch& p = patches[1];
    EXPECT_NEAR(p.normal.y, 1.0f, 1e-6f);
    EXPECT_NEAR(p.origin.x, 8.0f, 1e-5f);
    EXPECT_NEAR(p.cornerA.x, 0.0f, 1e-5f);
    EXPECT_NEAR(p.cornerB.z, 8.0f, 1e-5f);
    EXPECT_NEAR(p.uvDeltaA.x, -8.0f, 1e-4f);
    EXPECT_NEAR(p.uvDeltaB.y, 8.0f, 1e-4f);
    for (int v = 0; v < 4; v++) {
        const Vector3 q = floor->vertices[v].pos;
        EXPECT_NEAR(floor->vertices[v].uv2.x, (8.0f - q.x) / 8.0f, 1e-6f);
        EXPECT_NEAR(floor->vertices[v].uv2.y, q.z / 8.0f, 1e-6f);
    }
    delete[] patches;

    // A face naming a vertex outside the mesh: nothing is labelled.
    floor->faces[0].tag = 0;
    floor->faces[1].v[2] = 4;
    EXPECT_EQ(buildLightmapPatches(floor, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(floor->faces[0].tag, 0);
    floor->faces[1].v[2] = 2;
    deleteMeshObject(floor);
}

TEST_F(Lighting, NumberingTakesEightEntriesPerPatch)
{
    fixtures::setWorld(scene.get(), {makeCorner(3), makeCorner(2), makeCorner(1), fixtures::makeObject({}, {})});
    scene->lightmapPageCount = 40;
    numberLightmapPatches(scene.get(), 0);
    EXPECT_EQ(scene->worldObjects[0]->lightmapBase, 40);
    EXPECT_EQ(scene->worldObjects[0]->lightmapPatchCount, 3);
    EXPECT_EQ(scene->lightmapPageCount, 64);

    scene->device = nullptr;
    resetLightmapPages(scene.get());  // the counter after the eight default entries
    EXPECT_EQ(scene->lightmapPageCount, 8);
    numberLightmapPatches(scene.get(), 0);
    numberLightmapPatches(scene.get(), 1);
    EXPECT_EQ(scene->worldObjects[0]->lightmapBase, 8);   // entries 8 to 31
    EXPECT_EQ(scene->worldObjects[1]->lightmapBase, 32);  // entries 32 to 47
    EXPECT_EQ(scene->lightmapPageCount, 48);

    // A smooth object keeps its fields and takes nothing, but its marks are cleared.
    MeshObject* smooth = scene->worldObjects[2];
    scene->package.smoothing[2] = 1;
    smooth->lightmapBase = 77, smooth->lightmapPatchCount = 5;
    smooth->slotLitMarks[0] = smooth->slotLitMarks[2] = 1;
    numberLightmapPatches(scene.get(), 2);
    EXPECT_EQ(smooth->lightmapBase, 77);
    EXPECT_EQ(smooth->lightmapPatchCount, 5);
    EXPECT_EQ(smooth->lightmapPatches, nullptr);
    EXPECT_EQ(smooth->slotLitMarks[0] + smooth->slotLitMarks[2], 0);
    EXPECT_EQ(scene->lightmapPageCount, 48);
    // An object without faces is left untouched.
    MeshObject* empty = scene->worldObjects[3];
    empty->slotLitMarks[1] = 1;
    numberLightmapPatches(scene.get(), 3);
    EXPECT_EQ(empty->slotLitMarks[1], 1);
    EXPECT_EQ(scene->lightmapPageCount, 48);
    scene->package.smoothing[2] = 0;
}

// The floor of side 8 at the origin: O = (8, 0, 0), E1 = (-8, 0, 0), E2 = (0, 0, 8), N = (0, 1, 0).
struct Texel {
    double x, y, z;
};
Texel floorTexel(int r, int c, double side = 8.0) { return {side - side * c / 15.0, 0.0, side * r / 15.0}; }

double lightTerm(Texel w, Vector3 light, double att, double range, double reach)
{
    const double dx = light.x - w.x, dy = light.y - w.y, dz = light.z - w.z;
    const double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    const double cosL = dy / dist;
    if (dist > range || cosL <= 0) return 0.0;
    double k = 1.0 / (att * dist);
    if (dist > 0.7 * reach) k = dist < reach ? k * (1.0 - std::sqrt((dist - 0.7 * reach) / (0.3 * reach))) : 0.0;
    return k * cosL;
}

int byteOf(double v) { return v <= 0 ? 0 : v >= 1 ? 255 : int(v * 255.0); }

TEST_F(Lighting, TexelsOfAFacingLightMatchADoublePrecisionComputation)
{
    const Vector3 at{6.4f, 2, 8.0f / 3.0f};  // distance 2 above texel (row 5, column 3)
    light(0, at, 0.5f, 0.25f, 1.0f, 0.5f, 100.0f);
    MeshObject* floor = makeFloor(8);
    floor->lightLinks[0] = 0;
    const auto images = lightObject(floor);
    ASSERT_EQ(images.size(), 8u);
    const double ambient[3] = {0.1, 0.2, 0.05}, colour[3] = {0.5, 0.25, 1.0};
    int checked = 0;
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 16; c++) {
            const double k = lightTerm(floorTexel(r, c), at, 0.5, 100.0, 12.0);
            for (int ch = 0; ch < 3; ch++) {
                const size_t i = (size_t(r) * 16 + size_t(c)) * 4 + size_t(ch);
                EXPECT_NEAR(images[0][i], byteOf(ambient[ch] + k * colour[ch]), 1) << r << " " << c;  // slot 0 on
                EXPECT_EQ(images[1][i], byteOf(ambient[ch])) << r << " " << c;  // slot 1 only: none
                checked++;
            }
            EXPECT_EQ(images[0][(size_t(r) * 16 + size_t(c)) * 4 + 3], 255);
        }
    EXPECT_EQ(checked, 768);
    // The faces point at their patch's first entry and its direction image.
    EXPECT_EQ(floor->faces[0].group, floor->faces[1].group);
    EXPECT_EQ(floor->faces[0].aux, floor->faces[0].group + 1);
}

TEST_F(Lighting, FadeRangeReachAndDirectionBytes)
{
    scene->ambientSecond = {0, 0, 0, 1};
    struct Case {
        const char* name;
        float height, range;
        double want;  // the red channel of the texel under the light (colour 1, attenuation 1)
    } cases[] = {
        {"fade at 0.85 x reach", 0.85f * 12.0f, 100.0f, 1.0 / (0.85 * 12.0) * (1.0 - std::sqrt(0.5))},
        {"nothing at the reach", 12.0f, 100.0f, 0.0},
        {"a light exactly at its range still lights", 5.0f, 5.0f, 1.0 / 5.0},
        {"nothing past its range", 5.0f, 4.99f, 0.0},
    };
    for (const Case& k : cases) {
        const Vector3 at{8, k.height, 0};  // above texel (0, 0), the patch origin
        light(0, at, 1, 1, 1, 1.0f, k.range);
        MeshObject* floor = makeFloor(8);
        floor->lightLinks[0] = 0;
        const auto images = lightObject(floor);
        ASSERT_EQ(images.size(), 8u) << k.name;
        EXPECT_NEAR(images[0][0], byteOf(k.want), 1) << k.name;
        // The light overhead: the tangent term (0, 0, 1) joins the start (0, 0, 1).
        EXPECT_EQ(images[7][0], 128) << k.name;
        EXPECT_EQ(images[7][1], 128) << k.name;
        EXPECT_EQ(images[7][2], 255) << k.name;
        EXPECT_EQ(images[7][3], 128) << k.name;
        freePendingLightmapTiles(scene.get(), 0);
        fixtures::clearWorld(scene.get());
    }
}

TEST_F(Lighting, ReductionsSwitchAtExactly625And36)
{
    struct Case {
        float side;
        int sizeClass;
    } cases[] = {{2.4f, 1}, {2.5f, 2}, {5.9f, 2}, {6.0f, 4}};
    for (const Case& k : cases) {
        fixtures::setWorld(scene.get(), {makeFloor(k.side)});
        numberLightmapPatches(scene.get(), 0);
        precalcWorldObjectLightingWorker(scene.get(), 0, 0);
        std::vector<int> classes;
        pending(0, &classes);
        EXPECT_EQ(classes, std::vector<int>(8, k.sizeClass)) << k.side;
        // The second texture coordinates land on the tile's texel centres.
        const int st = k.sizeClass * 16 / 4;
        float lo = 1, hi = 0;
        for (int v = 0; v < 4; v++)
            lo = std::fmin(lo, scene->worldObjects[0]->vertices[v].uv2.x),
            hi = std::fmax(hi, scene->worldObjects[0]->vertices[v].uv2.x);
        EXPECT_FLOAT_EQ(lo, 0.5f / float(st)) << k.side;
        EXPECT_FLOAT_EQ(hi, 1.0f - 0.5f / float(st)) << k.side;
        EXPECT_EQ(scene->worldObjects[0]->lightmapPatches, nullptr);
        freePendingLightmapTiles(scene.get(), 0);
        fixtures::clearWorld(scene.get());
    }
}

TEST_F(Lighting, SlotsThreeToFiveAreInEveryCombination)
{
    light(0, {2, 3, 2}, 1, 0, 0, 1, 50);
    light(1, {6, 2, 6}, 0, 1, 0, 1, 50);
    light(2, {4, 4, 1}, 0, 0, 1, 1, 50);
    MeshObject* floor = makeFloor(8);
    const int links[6] = {-1, -2, -3, 0, 1, 2};
    std::memcpy(floor->lightLinks, links, sizeof links);
    const auto images = lightObject(floor);
    ASSERT_EQ(images.size(), 8u);
    for (int m = 1; m < 7; m++) EXPECT_EQ(images[size_t(m)], images[0]) << m;
    EXPECT_NE(images[0][0], byteOf(0.1));  // the lights reach the patch
    // Light numbers outside the device table count as no light.
    freePendingLightmapTiles(scene.get(), 0);
    fixtures::clearWorld(scene.get());
    MeshObject* bad = makeFloor(8);
    bad->lightLinks[0] = 1024, bad->lightLinks[1] = 99999;
    const auto plain = lightObject(bad);
    ASSERT_EQ(plain.size(), 8u);
    for (int m = 0; m < 7; m++) EXPECT_EQ(plain[size_t(m)][0], byteOf(0.1)) << m;
}

TEST_F(Lighting, BasesByKindAndTheUnclampedDaylight)
{
    struct Case {
        const char* name;
        int kind;
        double base[3];
    } cases[] = {
        {"X_UNDERWATER", 2, {0, 0, 0}},
        {"X_UNDERWATER", 0, {0.1, 0.2, 0.05}},
        {"ROOM", 2, {0.3, 0.3, 0.3}},
    };
    for (const Case& k : cases) {
        MeshObject* floor = makeFloor(8, k.kind);
        std::strcpy(floor->name, k.name);
        const auto images = lightObject(floor);
        ASSERT_EQ(images.size(), 8u);
        for (int m = 0; m < 7; m++)
            for (int ch = 0; ch < 3; ch++)
                EXPECT_EQ(images[size_t(m)][size_t(ch)], byteOf(k.base[ch])) << k.name << k.kind;
        freePendingLightmapTiles(scene.get(), 0);
        fixtures::clearWorld(scene.get());
    }
    // The daylight travelling up meets a floor facing up: G = -1 darkens the
    // combinations with slot 0 to 0, never to a wrapped bright byte.
    scene->dayLightVector = {0, 1, 0};
    scene->ambientSecond = {0.05f, 0.05f, 0.05f, 1};
    MeshObject* floor = makeFloor(8);
    floor->lightLinks[0] = -666;
    const auto images = lightObject(floor);
    ASSERT_EQ(images.size(), 8u);
    for (size_t i = 0; i < images[0].size(); i += 4) {
        EXPECT_EQ(images[0][i], 0);
        EXPECT_EQ(images[1][i], byteOf(0.05));  // combination 2 leaves slot 0 out
    }
}

}  // namespace

namespace {

// A plant's box is its position plus 1.5 times every vertex of its slot
// meshes; it is made once and kept until the plant grows again.
TEST(VegetationBounds, BoxOfTheSlotMeshesScaledAroundThePlant)
{
    SceneContextPtr scene = makeSceneContext();
    VegetationGenerator g;
    vegetalInit(&g);
    g.position = {10, 0, -4};
    MeshObject* trunk = fixtures::makeObject({{0, 0, 0}, {1, 4, 0}, {-2, 2, 1}}, {{{0, 1, 2}}});
    MeshObject* leaves = fixtures::makeObject({{0, 6, -3}, {1, 5, 0}, {0, 5, 2}}, {{{0, 1, 2}}});
    g.slotMesh[0] = trunk;
    g.slotMesh[3] = leaves;
    scene->plants[0][0] = &g;
    scene->plantCount = 1;

    refreshVegetationBounds(scene.get());
    ASSERT_EQ(g.boundsReady, 1);
    EXPECT_FLOAT_EQ(g.boundsMin.x, 10 - 3.0f);
    EXPECT_FLOAT_EQ(g.boundsMax.x, 10 + 1.5f);
    EXPECT_FLOAT_EQ(g.boundsMin.y, 0);
    EXPECT_FLOAT_EQ(g.boundsMax.y, 9);
    EXPECT_FLOAT_EQ(g.boundsMin.z, -4 - 4.5f);
    EXPECT_FLOAT_EQ(g.boundsMax.z, -4 + 3.0f);
    EXPECT_FLOAT_EQ(g.boundsCentre.y, 4.5f);

    // A ready box is not made again; a new growth clears the mark.
    g.position = {0, 0, 0};
    refreshVegetationBounds(scene.get());
    EXPECT_FLOAT_EQ(g.boundsMax.y, 9);
    g.boundsReady = 0;
    refreshVegetationBounds(scene.get());
    EXPECT_FLOAT_EQ(g.boundsMax.y, 9);
    EXPECT_FLOAT_EQ(g.boundsMin.x, -3.0f);

    scene->plants[0][0] = nullptr;
    scene->plantCount = 0;
    deleteMeshObject(trunk);
    deleteMeshObject(leaves);
}

}  // namespace
