// The world precalculation and world objects sections in every record form
// and framing, their edge cases, and malformed counts and faces.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "mesh/bone_stream.h"
#include "mesh/mesh_object.h"
#include "package/object_decode.h"
#include "package/package_lightmaps.h"
#include "package_test_support.h"
#include "tests/mesh/bone_fixtures.h"

using namespace packagetest;

namespace {

class PackageObjectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetProcessValues();
        setPackageLoadLog(nullptr);
        scene = makeLoadedScene();
        ASSERT_NE(scene, nullptr);
    }
    void TearDown() override
    {
        setPackageLoadLog(stderr);
        resetProcessValues();
    }
    LoadedScenePtr scene;
};

// What the writer's two-face mesh holds (world object i is shifted by i in x).
void expectWorldObject(const MeshObject* o, int i, const char* name, bool raw)
{
    ASSERT_NE(o, nullptr);
    SCOPED_TRACE(name);
    EXPECT_STREQ(o->name, name);
    ASSERT_EQ(o->vertexCount, 4);
    ASSERT_EQ(o->faceCount, 2);
    EXPECT_EQ(o->kind, 2);
    EXPECT_EQ(o->reflective, 1);
    EXPECT_EQ(o->planeCount, 6);
    EXPECT_FLOAT_EQ(o->planes[5].w, -2.5f);
    EXPECT_FLOAT_EQ(o->position.y, 2.0f);
    EXPECT_FLOAT_EQ(o->rotation.y, 90.0f);
    const float expected[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 2}};
    for (int v = 0; v < 4; v++) {
        EXPECT_FLOAT_EQ(o->vertices[v].pos.x, expected[v][0] + float(i));
        EXPECT_FLOAT_EQ(o->vertices[v].pos.y, expected[v][1]);
        EXPECT_FLOAT_EQ(o->vertices[v].pos.z, expected[v][2]);
    }
    EXPECT_FLOAT_EQ(o->vertices[3].uv.x, 1.0f);
    const MeshFace& f = o->faces[1];
    EXPECT_EQ(f.v[0], 1);
    EXPECT_EQ(f.v[1], 3);
    EXPECT_EQ(f.v[2], 2);
    EXPECT_EQ(f.texture, 447);
    EXPECT_EQ(f.extra, 15);
    EXPECT_EQ(f.ref, raw ? 0 : 3);  // a raw mode above 1 becomes 0
    EXPECT_EQ(f.tag, raw ? 0 : 7);
    EXPECT_EQ(f.select, 0);
    for (int k = 0; k < 3; k++) EXPECT_EQ(f.vp[k], &o->vertices[f.v[k]]);
    if (!raw) {
        EXPECT_EQ(o->stateSwitch, 7);
        EXPECT_EQ(o->planeNb[2], 4);
        EXPECT_FLOAT_EQ(o->planeStep[2], 0.25f);
        EXPECT_FLOAT_EQ(o->radius, std::sqrt(float((1 + i) * (1 + i) + 1 + 4)));
    }
}

TEST_F(PackageObjectsTest, EveryFormAndFramingLoadsTheSameObjects)
{
    struct Case {
        const char* kind;
        bool raw;
        int encoding;
    };
    const Case cases[] = {
        {"objects", false, 4},           {"world_full_blocks", false, 0}, {"world_full_one_block", false, 0},
        {"world_raw", true, 0},          {"world_quantised_1", false, 1}, {"world_quantised_2", false, 2},
        {"world_quantised_3", false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        LoadedScenePtr s = makeLoadedScene();
        EXPECT_EQ(loadFixture(s.get(), c.kind, kKeepLoadData), 1);  // precalculation data present
        ASSERT_EQ(s->worldCount, 2);
        expectWorldObject(s->worldObjects[0], 0, "ROOM", c.raw);
        expectWorldObject(s->worldObjects[1], 1, "HALL UNDERWATER", c.raw);
        // Raw precalculation meshes are read and discarded.
        if (c.raw) {
            EXPECT_EQ(s->worldWorkMeshes[0], nullptr);
            continue;
        }
        const MeshObject* mesh = s->worldWorkMeshes[1];
        ASSERT_NE(mesh, nullptr);
        ASSERT_EQ(mesh->faceCount, 2);
        EXPECT_EQ(mesh->faces[0].aux, 3);
        EXPECT_EQ(mesh->faces[1].group, 4);
        EXPECT_EQ(mesh->faces[1].tag, 7);
        EXPECT_EQ(mesh->faces[1].ref, 3);
        // "UNDERWATER" in a quantised object lifts its mesh's zero first references to 1.
        EXPECT_EQ(mesh->faces[0].group, c.encoding != 0 ? 1 : 0);
        EXPECT_EQ(s->worldWorkMeshes[0]->faces[0].group, 0);
        float uv2 = c.encoding == 1 ? float(32768) / 65535.0f : 0.5f;  // encoding 1 stores q / 65535
        EXPECT_FLOAT_EQ(mesh->vertices[3].uv2.x, uv2);
        EXPECT_FLOAT_EQ(mesh->vertices[3].pos.x, 2.0f);
        EXPECT_NE(mesh->vertices[0].normal.z, 0.0f);  // normals were computed
        EXPECT_EQ(s->precalcCopies[1] != nullptr, std::string(c.kind) == "objects");
    }
}

TEST_F(PackageObjectsTest, CopiesKeepTheMeshAsReadWithWhiteColours)
{
    ASSERT_EQ(loadFixture(scene.get(), "objects"), 1);
    const MeshObject* copy = scene->precalcCopies[0];
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, scene->worldWorkMeshes[0]);
    EXPECT_EQ(copy->faceCount, 2);
    for (int v = 0; v < copy->vertexCount; v++)
        for (float c : copy->vertices[v].colour) EXPECT_FLOAT_EQ(c, 1.0f);
}

TEST_F(PackageObjectsTest, EdgeCases)
{
    // Precalculation version 1: nonzero stored references are 5 lower.
    ASSERT_EQ(loadFixture(scene.get(), "world_precalc_v1", kKeepLoadData), 1);
    const MeshObject* mesh = scene->worldWorkMeshes[0];
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->faces[0].group, 0);
    EXPECT_EQ(mesh->faces[0].aux, 8);
    EXPECT_EQ(mesh->faces[1].group, 9);

    // A world blend value of 1025 skins the object with blend mode 1.
    LoadedScenePtr s = makeLoadedScene();
    EXPECT_EQ(loadFixture(s.get(), "world_blend"), 0);
    ASSERT_EQ(s->worldCount, 1);
    EXPECT_EQ(s->worldObjects[0]->skinned, 1);
    EXPECT_EQ(s->worldObjects[0]->blendMode, 1);

    // A face naming vertex 9 of four is consumed and dropped.
    s = makeLoadedScene();
    EXPECT_EQ(loadFixture(s.get(), "world_bad_face", kKeepLoadData), 1);
    for (int n = 0; n < 2; n++) {
        for (const MeshObject* o : {s->worldObjects[n], s->worldWorkMeshes[n]}) {
            ASSERT_NE(o, nullptr);
            ASSERT_EQ(o->faceCount, 2);
            EXPECT_EQ(o->faces[1].v[1], 3);
            EXPECT_EQ(o->faces[1].texture, 447);
        }
    }
}

TEST_F(PackageObjectsTest, HugeCountsAllocateNothingAndEndTheSection)
{
    EXPECT_EQ(loadFixture(scene.get(), "world_count_2g"), 0);
    EXPECT_EQ(scene->worldCount, 0);
    // A record claiming 2^31 - 1 vertices is emptied; the next block still loads.
    LoadedScenePtr s = makeLoadedScene();
    EXPECT_EQ(loadFixture(s.get(), "world_vertex_count_2g"), 0);
    ASSERT_EQ(s->worldCount, 2);
    EXPECT_EQ(s->worldObjects[0]->vertexCount, 0);
    EXPECT_EQ(s->worldObjects[0]->vertices, nullptr);
    EXPECT_EQ(s->worldObjects[1]->vertexCount, 4);
}

// One case per fixture, cut at every seventh byte past the header (a sample of
// the cuts in the sanitizer builds).
class PackageObjectCuts : public PackageObjectsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(PackageObjectCuts, LoadWithoutCrash)
{
    const char* kind = GetParam();
    std::vector<uint8_t> whole = fixture(kind);
    std::string full;
    {
        LoadedScenePtr s = makeLoadedScene();
        loadBytes(s.get(), whole, From::Memory);
        full = dumpOf(s.get());
    }
    for (size_t n : cutLengths(360, whole.size(), 7)) {
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(n));
        LoadedScenePtr s = makeLoadedScene();
        loadBytes(s.get(), cut, From::Memory);
        // A cut block leaves the following bytes misread: any count up to the table's.
        ASSERT_LE(s->worldCount, 8192) << kind << " cut at " << n;
        for (int i = 0; i < s->worldCount; i++)
            if (const MeshObject* o = s->worldObjects[i]) {
                for (int f = 0; f < o->faceCount; f++)
                    for (int32_t v : o->faces[f].v) ASSERT_TRUE(v >= 0 && v < o->vertexCount);
            }
    }
    LoadedScenePtr s = makeLoadedScene();
    loadBytes(s.get(), whole, From::Disk);
    EXPECT_EQ(dumpOf(s.get()), full) << kind;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PackageObjectCuts,
                         ::testing::Values("objects", "world_raw", "world_quantised_1", "world_full_one_block"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The writer's six added objects (tests/assets/package_writer.py _added_objs).
void expectAddedObjects(const SceneContext* s, const std::string& kind)
{
    SCOPED_TRACE(kind);
    const bool raw = kind == "added_raw";
    const bool threaded = kind == "objects" || kind.find("threaded") != std::string::npos;
    ASSERT_EQ(s->addedCount, 6);
    for (int i = 0; i < 6; i++) {
        const MeshObject* o = s->addedObjects[i];
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->name, "ADDED " + std::to_string(i));
        ASSERT_EQ(o->vertexCount, 4);
        ASSERT_EQ(o->faceCount, 2);  // object 4's face naming vertex 40000 is dropped
        EXPECT_FLOAT_EQ(o->position.x, float(i));
        EXPECT_FLOAT_EQ(o->rotation.z, 45.0f);
        EXPECT_FLOAT_EQ(o->vertices[3].pos.x, float(i) + 1.0f);
        EXPECT_FLOAT_EQ(o->vertices[3].pos.z, 2.0f);
        EXPECT_FLOAT_EQ(o->vertices[2].uv.y, 1.0f);
        EXPECT_EQ(o->faces[0].texture, 5 + i);
        EXPECT_EQ(o->faces[1].texture, 447);
        EXPECT_EQ(o->faces[1].ref, raw ? 0 : 1);
        EXPECT_EQ(o->packageExtra, 0);
        EXPECT_FLOAT_EQ(o->lights[0].state, -1.0f);
        for (int f = 0; f < 2; f++)
            for (int k = 0; k < 3; k++) EXPECT_EQ(o->faces[f].vp[k], &o->vertices[o->faces[f].v[k]]);
    }
    EXPECT_STREQ(s->addedObjects[0]->text, "DETAIL\r\nNO PEEK");
    // Part slot 1 is kept, slot 7 of four consumed and dropped.
    const auto* part = static_cast<const AddedPartRecord*>(s->addedPartKeys[0][1]);
    ASSERT_NE(part, nullptr);
    EXPECT_FLOAT_EQ(part->rotation.y, 90.0f);
    EXPECT_FLOAT_EQ(part->scaling.z, 2.0f);
    for (int slot : {0, 2, 3}) EXPECT_EQ(s->addedPartKeys[0][slot], nullptr);
    // Three keys: the vertices take key 0; key 2 lies 20 higher.
    const MeshObject* keyed = s->addedObjects[1];
    ASSERT_EQ(keyed->keyCount, 3);
    EXPECT_FLOAT_EQ(keyed->vertices[2].pos.y, 1.0f);
    EXPECT_FLOAT_EQ(keyed->keys[2][2].pos.y, 21.0f);
    EXPECT_FLOAT_EQ(keyed->keys[1][3].pos.x, 2.0f);
    // Kind 88 and 99 extras are stored in record blocks and raw records only.
    const MeshObject* points = s->addedObjects[2];
    EXPECT_EQ(points->kind, 88);
    EXPECT_FLOAT_EQ(points->vertices[0].colour[1], (threaded || raw) ? 128.0f / 255.0f : 0.0f);
    EXPECT_FLOAT_EQ(s->addedObjects[3]->vertices[2].colour[3], (threaded || raw) ? 128.0f / 255.0f : 0.0f);
    // The bump object carries second textures (not in raw records).
    EXPECT_EQ(s->addedObjects[4]->bump, raw ? 0 : 1);
    EXPECT_EQ(s->addedObjects[4]->faces[1].texture2, raw ? 0 : 446);
    EXPECT_EQ(s->addedObjects[0]->faces[1].texture2, 0);
    EXPECT_EQ(s->addedObjects[5]->drawFlags, 0x12);
    EXPECT_EQ(s->addedObjects[0]->drawFlags, 2);
}

TEST_F(PackageObjectsTest, AddedObjectsInEveryForm)
{
    for (const char* kind : {"objects", "added_full_threaded", "added_quantised_2_threaded", "added_quantised_block",
                             "added_full_block", "added_raw"}) {
        LoadedScenePtr s = makeLoadedScene();
        loadFixture(s.get(), kind);
        expectAddedObjects(s.get(), kind);
        EXPECT_FALSE(sceneHasMarks(s.get()));
        EXPECT_EQ(s->workCounter.load(), 0);
    }
}

TEST_F(PackageObjectsTest, MalformedAddedRecords)
{
    // 2^31 - 1 threaded records and one short block: one object, no hang.
    EXPECT_EQ(loadFixture(scene.get(), "added_count_2g"), 0);
    EXPECT_EQ(scene->addedCount, 1);
    EXPECT_EQ(scene->addedObjects[0]->vertexCount, 0);
    // 65,535 keys cannot fit: that object is empty, the next one loads.
    LoadedScenePtr s = makeLoadedScene();
    loadFixture(s.get(), "added_keys_2g");
    ASSERT_EQ(s->addedCount, 2);
    EXPECT_EQ(s->addedObjects[0]->vertexCount, 0);
    EXPECT_EQ(s->addedObjects[0]->keyCount, 0);
    EXPECT_EQ(s->addedObjects[1]->vertexCount, 4);
}

// One case per fixture, cut at every fifth byte past the header (in the
// sanitizer builds a sample: every cut in the first and last 24 steps and
// about 48 between).
class AddedObjectCuts : public PackageObjectsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(AddedObjectCuts, LoadWithinTheTablesAndLeaveNoMarks)
{
    const char* kind = GetParam();
    std::vector<uint8_t> whole = fixture(kind);
    for (size_t n : cutLengths(360, whole.size(), 5, 48, 24)) {
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(n));
        LoadedScenePtr s = makeLoadedScene();
        loadBytes(s.get(), cut, From::Memory);
        ASSERT_LE(s->addedCount, 8192) << kind << " cut at " << n;
        ASSERT_FALSE(sceneHasMarks(s.get()));
        for (int i = 0; i < s->addedCount; i++)
            if (const MeshObject* o = s->addedObjects[i]) {
                for (int f = 0; f < o->faceCount; f++)
                    for (int32_t v : o->faces[f].v) ASSERT_TRUE(v >= 0 && v < o->vertexCount);
            }
    }
}

// The sampled cuts: every cut of the first and last edge steps, fewer between,
// all inside [first, end); without the sample every step from first.
TEST(CutLengths, ASampleKeepsTheEdgesAndTheFullLoopKeepsEveryCut)
{
    const std::vector<size_t> sample = cutLengths(360, 2449, 5, 48, 24, true);
    const std::vector<size_t> wide = cutLengths(360, 2449, 5, 240, 96, true);
    const std::vector<size_t> every = cutLengths(360, 2449, 5, 48, 24, false);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_EQ(cutLengths(360, 2449, 5, 48, 24), every);  // the suite's loops take every cut
#endif

    ASSERT_EQ(every.size(), (2449 - 360 + 4) / 5);
    for (size_t i = 0; i < every.size(); i++) EXPECT_EQ(every[i], 360 + 5 * i);
    EXPECT_EQ(wide, every);  // 96-step edges cover this fixture size whole
    ASSERT_LT(sample.size(), every.size() / 2);
    ASSERT_GT(sample.size(), 2u * 24);
    for (size_t i = 0; i < 24; i++) EXPECT_EQ(sample[i], every[i]);
    for (size_t i = 1; i < sample.size(); i++) EXPECT_LT(sample[i - 1], sample[i]);
    EXPECT_LT(sample.back(), 2449u);
    EXPECT_GE(sample.back() + 5, 2449u);
    // The tail: every fifth byte from the first cut within the last 24 steps,
    // which the middle's stride reaches less than one stride late.
    const size_t tailStart = 2449 - 24 * 5;
    size_t first = 0;
    while (first < sample.size() && sample[first] < tailStart) first++;
    ASSERT_LT(first, sample.size());
    ASSERT_GT(first, 24u);
    const size_t stride = sample[first] - sample[first - 1];
    EXPECT_GT(stride, 5u);
    EXPECT_LT(sample[first], tailStart + stride);
    EXPECT_GE(sample.size() - first, 24u - stride / 5);
    for (size_t i = first + 1; i < sample.size(); i++) EXPECT_EQ(sample[i] - sample[i - 1], 5u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AddedObjectCuts,
                         ::testing::Values("added_full_threaded", "added_raw", "added_quantised_block",
                                           "skeletons_blocks", "skeletons_one_block", "lights_5", "lightmaps_3_rgb",
                                           "lightmaps_5_marks"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_F(PackageObjectsTest, LightmapFormatsConsumeExactlyTheirBytes)
{
    struct Case {
        const char* kind;
        int format, entries, marked;
        uint8_t result;
    };
    const Case cases[] = {
        {"lightmaps_1", 1, 3, 0, 1},         {"lightmaps_2", 2, 3, 0, 1},       {"lightmaps_3_rgb", 3, 4, 0, 1},
        {"lightmaps_3_rgba", 3, 4, 0, 1},    {"lightmaps_5_few", 5, 8, 0, 1},   {"lightmaps_5_v1", 5, 4, 0, 1},
        {"lightmaps_5_marks", 5, 20, 15, 1}, {"lightmaps_count_0", 2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        LoadedScenePtr s = makeLoadedScene();
        EXPECT_EQ(loadFixture(s.get(), c.kind), c.result);
        const LightmapLoadReport& report = lastLightmapLoadReport();
        EXPECT_EQ(report.format, c.format);
        EXPECT_EQ(report.cellSide, 8);
        EXPECT_EQ(report.entries, c.entries);
        EXPECT_EQ(report.marked, c.marked);
        EXPECT_FALSE(report.device);  // GL-free: nothing uploaded
        EXPECT_EQ(report.uploaded, 0);
        // The world object after the section is read whole.
        ASSERT_EQ(s->worldCount, 1);
        EXPECT_EQ(s->worldObjects[0]->vertexCount, 4);
        EXPECT_STREQ(s->worldObjects[0]->name, "ROOM");
        if (c.format != 1 && c.entries) {
            EXPECT_EQ(s->lightmapPageSize, 8);
        }
    }
    // A count of 0 clears lightmapsFormat and precalcVersion in the header copy.
    LoadedScenePtr s = makeLoadedScene();
    EXPECT_EQ(loadFixture(s.get(), "lightmaps_count_0"), 0);
    for (int at = 300; at < 308; at++) EXPECT_EQ(s->header[at], 0);
    // Format 5 marks: after a face's marks its negative references become 0.
    s = makeLoadedScene();
    loadFixture(s.get(), "lightmaps_5_marks", kKeepLoadData);
    ASSERT_NE(s->worldWorkMeshes[0], nullptr);
    EXPECT_EQ(s->worldWorkMeshes[0]->faces[2].group, 0);
    EXPECT_EQ(s->worldWorkMeshes[0]->faces[2].aux, 19);
    // A side of 2^31 - 1 consumes the rest; nothing is allocated.
    s = makeLoadedScene();
    EXPECT_EQ(loadFixture(s.get(), "lightmaps_side_huge"), 0);
    EXPECT_EQ(lastLightmapLoadReport().entries, 3);
}

TEST_F(PackageObjectsTest, LightFormats)
{
    struct Case {
        const char* kind;
        float attenuation1;  // the first record's fourth parameter (stored 3.0)
        int enabled1;
        float penumbra1;
        int switch1;
    };
    const Case cases[] = {
        {"lights_1", 12.0f, 1, 0.042f, 1}, {"lights_2", 3.0f, 1, 0.042f, 1}, {"lights_3", 3.0f, 0, 0.042f, 1},
        {"lights_4", 3.0f, 0, 0.5f, 1},    {"lights_5", 3.0f, 0, 0.5f, 0},   {"lights_9", 3.0f, 0, 0.042f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        LoadedScenePtr s = makeLoadedScene();
        EXPECT_EQ(loadFixture(s.get(), c.kind), 0);
        ASSERT_EQ(s->lightCount, 2);
        const LightRecord& a = s->lights[0];
        EXPECT_FLOAT_EQ(a.position.z, 3.0f);
        EXPECT_FLOAT_EQ(a.range, 40.0f);
        EXPECT_FLOAT_EQ(a.colour[1], 0.5f);
        EXPECT_FLOAT_EQ(a.attenuation, c.attenuation1);
        EXPECT_EQ(a.enabled, c.enabled1);
        EXPECT_EQ(a.on, c.switch1);
        EXPECT_FLOAT_EQ(s->interiorPenumbra[0], c.penumbra1);
        EXPECT_EQ(s->lightMapSets[0], c.switch1) << "the stored per-light int chooses the light's map set";
        EXPECT_EQ(s->lightMapSets[1], 1);
        EXPECT_FLOAT_EQ(s->lights[1].range, 12.5f);
        EXPECT_EQ(s->lights[1].enabled, 1);
        EXPECT_EQ(s->package.addedTags[5], 7);
    }
    // Flag 0x20000 passes the records over; flag 0x2000 keeps the scene's copies.
    LoadedScenePtr s = makeLoadedScene();
    loadFixture(s.get(), "lights_5", kLoadSkipLights);
    EXPECT_EQ(s->lightCount, 0);
    s = makeLoadedScene();
    loadFixture(s.get(), "lights_5", kLoadSecondaryScene);
    EXPECT_EQ(s->lightCount, 2);
    // 1,100 lights: 1,024 kept, the rest consumed; the trailer after them reads.
    s = makeLoadedScene();
    loadFixture(s.get(), "lights_1100");
    EXPECT_EQ(s->lightCount, 1024);
    EXPECT_FLOAT_EQ(s->lights[1023].position.x, 1023.0f);
    EXPECT_EQ(s->pointCloudSize, 321);
    // A count of 2^31 - 1 with one record: one light, no hang.
    s = makeLoadedScene();
    loadFixture(s.get(), "lights_count_2g");
    EXPECT_EQ(s->lightCount, 1);
}

TEST_F(PackageObjectsTest, MorphKeysLodMeshesAndBoneWeights)
{
    struct Case {
        const char* kind;
        int index;  // the stored bone index 300 as read
    };
    for (const Case& c :
         {Case{"skeletons_blocks", 300}, Case{"skeletons_one_block", 44}, Case{"skeletons_weights_1", 75}}) {
        SCOPED_TRACE(c.kind);
        LoadedScenePtr s = makeLoadedScene();
        loadFixture(s.get(), c.kind);
        ASSERT_EQ(s->worldCount, 2);
        // Morph keys: two keys; the vertices end at key 0, key normals computed.
        const MeshObject* door = s->worldObjects[1];
        ASSERT_EQ(door->keyCount, 2);
        EXPECT_FLOAT_EQ(door->keys[1][3].pos.z, 7.0f);
        EXPECT_FLOAT_EQ(door->vertices[3].pos.z, 2.0f);
        EXPECT_FLOAT_EQ(door->vertices[1].pos.x, 2.0f);
        EXPECT_NE(door->keys[1][0].normal.z, 0.0f);
        // Bone weights of world object 0.
        const MeshVertex& v = s->worldObjects[0]->vertices[2];
        EXPECT_EQ(v.boneIndices[0], c.index);
        EXPECT_EQ(v.boneIndices[1], c.index == 75 ? 2 : 8);
        EXPECT_FLOAT_EQ(v.colour[0], 0.5f);
        EXPECT_FLOAT_EQ(v.colour[3], 0.125f);
        // LOD meshes: added 0 and 2; the entry for added object 9 is dropped.
        ASSERT_EQ(s->addedCount, 3);
        const MeshObject* lod = s->addedObjects[0]->lod;
        ASSERT_NE(lod, nullptr);
        ASSERT_EQ(lod->faceCount, 1);
        EXPECT_EQ(lod->faces[0].texture, 6);
        EXPECT_EQ(lod->faces[0].texture2, 7);
        EXPECT_EQ(lod->faces[0].ref, 1);
        EXPECT_EQ(lod->drawFlags, s->addedObjects[0]->drawFlags);
        EXPECT_EQ(s->addedObjects[1]->lod, nullptr);
        ASSERT_NE(s->addedObjects[2]->lod, nullptr);
        EXPECT_EQ(s->addedObjects[2]->lod->faces[0].texture2, 0);
        EXPECT_FALSE(sceneHasMarks(s.get()));
    }
}

TEST_F(PackageObjectsTest, BoneTreesFormatTen)
{
    bonetest::TreePtr tree = bonetest::buildTree({-1, 0, 0, 1});
    std::vector<uint8_t> record(size_t(boneRecordSize(kBoneStreamVersion, 4)));
    ASSERT_EQ(storeBoneTree(tree.get(), record.data(), record.size()), int(record.size()));
    auto i32 = [](std::vector<uint8_t>& out, int32_t v) {
        for (int i = 0; i < 4; i++) out.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    };
    std::vector<uint8_t> bytes = fixture("bones_world");
    // World object 1, then object 5 (none: consumed and dropped), then the end.
    for (int object : {1, 5}) {
        i32(bytes, object);
        i32(bytes, 3);  // the two drawing values
        i32(bytes, 4);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    i32(bytes, -1);
    // The trailer after the section: the first tag ignored, 1997 with a size.
    i32(bytes, 7);
    i32(bytes, 1997);
    i32(bytes, 4321);
    i32(bytes, -1);
    loadBytes(scene.get(), bytes, From::Memory);
    EXPECT_EQ(scene->pointCloudSize, 4321);
    ASSERT_NE(scene->worldBoneTrees[1], nullptr);
    EXPECT_EQ(scene->worldObjects[1]->boneTree, scene->worldBoneTrees[1]);
    EXPECT_EQ(scene->worldBoneTrees[0], nullptr);
    ASSERT_NE(scene->worldBoneTrees[1]->root, nullptr);
    bonetest::expectSameTree(tree.get(), scene->worldBoneTrees[1]);
}

TEST_F(PackageObjectsTest, ExtraDataBlock)
{
    loadFixture(scene.get(), "extra_block");
    ASSERT_EQ(scene->package.extraDataSize, 3000);
    ASSERT_NE(scene->package.extraData, nullptr);
    for (int k = 0; k < 3000; k++) ASSERT_EQ(scene->package.extraData[k], uint8_t(k * k)) << k;
    EXPECT_EQ(scene->pointCloudSize, 77);
    // Flag 0x10000 passes it over; the trailer still reads.
    LoadedScenePtr s = makeLoadedScene();
    loadFixture(s.get(), "extra_block", kLoadSkipTextures);
    EXPECT_EQ(s->package.extraData, nullptr);
    EXPECT_EQ(s->pointCloudSize, 77);
    // A raw size the stored bytes cannot inflate to is not allocated.
    s = makeLoadedScene();
    loadFixture(s.get(), "extra_block_ratio");
    EXPECT_EQ(s->package.extraData, nullptr);
    EXPECT_EQ(s->pointCloudSize, 78);
}

}  // namespace
