// Malformed packages: cut at every byte (a sample of the cuts in the
// sanitizer builds), lengths of 2^31 and -1, a link record of 33
// entries, counts beyond the tables, unterminated texts and vertex lists naming
// missing objects. Each loads without a crash or a hang and keeps what the
// scene's tables can hold.
#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "mesh/mesh_object.h"
#include "package_test_support.h"

using namespace packagetest;

namespace {

class PackageMalformedTest : public ::testing::Test {
protected:
    void SetUp() override { resetProcessValues(); }
    void TearDown() override { resetProcessValues(); }
};

// Each fixture cut at every byte, its cuts in kCutParts runs of their own (one
// case each, so that CTest loads them side by side), each into one scene; the
// whole package loaded last into that scene fills it as a fresh one.
constexpr int kCutParts = 6;
class PackageMalformedCuts : public PackageMalformedTest,
                             public ::testing::WithParamInterface<std::tuple<const char*, int>> {};

TEST_P(PackageMalformedCuts, CutAtEveryByte)
{
    const char* kind = std::get<0>(GetParam());
    const int part = std::get<1>(GetParam());
    std::vector<uint8_t> whole = fixture(kind);
    const std::vector<size_t> all = cutLengths(0, whole.size() + 1, 1);
    const size_t from = all.size() * size_t(part) / kCutParts, to = all.size() * size_t(part + 1) / kCutParts;
    ASSERT_LT(from, to);
    SceneContextPtr scene = makeSceneContext();
    for (size_t k = from; k < to; k++) {
        const size_t n = all[k];
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(n));
        // Memory blocks of length 0 read the file instead; test those on disk.
        From source = n == 0 ? From::Disk : (n % 3 == 1 ? From::MemoryPackage : From::Memory);
        ASSERT_EQ(loadBytes(scene.get(), cut, source), 0) << "cut at " << n;
        ASSERT_LE(scene->objectLinkCount, kSceneObjectLinks);
    }
    // Whole again: the scene is filled as from a fresh one.
    ASSERT_EQ(loadBytes(scene.get(), whole, From::Memory), 0);
    SceneContextPtr fresh = makeSceneContext();
    resetProcessValues();
    ASSERT_EQ(loadBytes(fresh.get(), whole, From::Memory), 0);
    EXPECT_EQ(scene->packageFiles.count, fresh->packageFiles.count);
    EXPECT_STREQ(scene->scriptTexts[0], fresh->scriptTexts[0]);
    EXPECT_EQ(dumpOf(scene.get()), dumpOf(fresh.get()));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PackageMalformedCuts,
                         ::testing::Combine(::testing::Values("script_only", "script_only_files1", "older_layouts"),
                                            ::testing::Range(0, kCutParts)),
                         [](const ::testing::TestParamInfo<std::tuple<const char*, int>>& info) {
                             return std::string(std::get<0>(info.param)) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST_F(PackageMalformedTest, CutFilesOnDisk)
{
    std::vector<uint8_t> whole = fixture("script_only");
    SceneContextPtr scene = makeSceneContext();
    for (size_t n = 0; n <= whole.size(); n += 61) {
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(n));
        ASSERT_EQ(loadBytes(scene.get(), cut, From::Disk), 0) << "cut at " << n;
    }
}

TEST_F(PackageMalformedTest, HugeAndNegativeLengths)
{
    struct Case {
        const char* kind;
        void (*check)(SceneContext*);
    };
    const Case cases[] = {
        {"preview_len_big",
         [](SceneContext* s) {
             EXPECT_EQ(s->package.previewLength, 4);  // capped by what the package holds
             EXPECT_EQ(0, std::memcmp(s->package.preview, "\x89PNG", 4));
         }},
        {"preview_len_negative",
         [](SceneContext* s) {
             EXPECT_EQ(s->package.previewLength, 0);
             EXPECT_EQ(s->package.preview, nullptr);
             EXPECT_STREQ(s->scriptTexts[0], "after");  // a length of -1 consumes nothing
         }},
        {"script_len_2g", [](SceneContext* s) { EXPECT_STREQ(s->scriptTexts[0], ""); }},
        {"script_len_big", [](SceneContext* s) { EXPECT_STREQ(s->scriptTexts[0], "short"); }},
        {"file_len_big",
         [](SceneContext* s) {
             ASSERT_EQ(s->packageFiles.count, 1);
             EXPECT_STREQ(s->packageFiles.entries[0].name, "name");
             EXPECT_EQ(s->packageFiles.entries[0].length, 3);
         }},
        {"file_size_big",
         [](SceneContext* s) {
             ASSERT_EQ(s->packageFiles.count, 1);
             EXPECT_EQ(s->packageFiles.entries[0].length, 16);
             EXPECT_EQ(0, std::memcmp(s->packageFiles.entries[0].data, "only these bytes", 16));
         }},
        {"file_name_long",
         [](SceneContext* s) {
             ASSERT_EQ(s->packageFiles.count, 2);
             EXPECT_EQ(std::strlen(s->packageFiles.entries[0].name), 1023u);
             EXPECT_NE(findPackageFile(s, "short.txt"), nullptr);
         }},
        {"link_33",
         [](SceneContext* s) {
             ASSERT_EQ(s->objectLinkCount, 2);
             EXPECT_EQ(s->objectLinks[0].key, 1);
             EXPECT_EQ(s->objectLinks[1].key, 3);  // read after the dropped record's 33 x 16 bytes
             EXPECT_FLOAT_EQ(s->objectLinks[1].positions[1].x, 2.0f);
         }},
        {"link_count_2g",
         [](SceneContext* s) {
             ASSERT_EQ(s->objectLinkCount, 1);
             EXPECT_EQ(s->objectLinks[0].linked[0], 5);
         }},
        {"links_300",
         [](SceneContext* s) {
             ASSERT_EQ(s->objectLinkCount, 256);
             EXPECT_EQ(s->objectLinks[255].key, 255);
         }},
        {"unterminated_text",
         [](SceneContext* s) {
             EXPECT_EQ(std::strlen(s->headerText), 4095u);
             EXPECT_EQ(std::strlen(s->scriptTexts[0]), 8192u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        for (From from : {From::Disk, From::Memory}) {
            resetProcessValues();
            SceneContextPtr scene = makeSceneContext();
            ASSERT_EQ(loadBytes(scene.get(), fixture(c.kind), from, 0, c.kind), 0);
            c.check(scene.get());
        }
    }
}

TEST_F(PackageMalformedTest, VertexListNamingAMissingObjectEndsWithOneLine)
{
    SceneContextPtr scene = makeSceneContext();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(loadFixture(scene.get(), "vertex_list_bad_object"), 0);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("world object 0"), std::string::npos) << log;
    EXPECT_EQ(scene->pointCloudSize, 33);
}

TEST_F(PackageMalformedTest, VertexListWritesAnExistingObject)
{
    // A world object put in the scene by hand (the reader of this package
    // takes no world-object section): the 1994 list writes its normals and
    // colours.
    std::vector<uint8_t> bytes(360, 0);
    auto put = [&bytes](int32_t v) {
        for (int k = 0; k < 4; k++) bytes.push_back(uint8_t(uint32_t(v) >> (8 * k)));
    };
    auto putf = [&put](float f) {
        int32_t v;
        std::memcpy(&v, &f, 4);
        put(v);
    };
    put(0);     // first tag: ignored
    put(1994);  // second tag
    put(0);     // world object 0
    for (int v = 0; v < 2; v++)
        for (float f : {0.0f, 1.0f, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) putf(f + float(v));
    put(-1);

    SceneContextPtr scene = makeSceneContext();
    MeshObject* object = newMeshObject();
    ASSERT_NE(object, nullptr);
    MeshObject_allocate(object, 2, 0);
    scene->worldObjects[0] = object;
    scene->worldCount = 1;
    ASSERT_EQ(loadBytes(scene.get(), bytes, From::Memory, kLoadNoClear), 0);
    EXPECT_FLOAT_EQ(object->vertices[1].normal.y, 2.0f);
    EXPECT_FLOAT_EQ(object->vertices[1].colour[3], 2.0f);
    EXPECT_FLOAT_EQ(object->vertices[0].colour[0], 0.25f);
    scene->worldObjects[0] = nullptr;
    scene->worldCount = 0;
    deleteMeshObject(object);
}

}  // namespace
