// The package writer's block envelope, average colours, quantisation and
// object sections: hand-computed values, blocks read back by the block
// reader, and scenes with world and added objects written under each object
// encoding, loaded by the reader and written again.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/block_stream.h"
#include "mesh/mesh_object.h"
#include "mesh/vertex_normals.h"
#include "package/object_decode.h"
#include "package/package_header.h"
#include "package/package_writer.h"
#include "package/package_writer_parts.h"
#include "package_test_support.h"

namespace {

using packagetest::dumpOf;
using packagetest::inspectStatus;
using packagetest::readFile;

TEST(PackageWriterValues, AverageColour)
{
    const uint8_t one[4] = {10, 20, 30, 40};
    EXPECT_EQ(packageAverageColour(one, 1, 1), 0x281e140au);  // the pixel itself
    // 4 x 4: samples (2,2), (1,2), (3,2), (2,1), (2,3).
    std::vector<uint8_t> px(4 * 4 * 4, 0);
    auto set = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        uint8_t* p = &px[(size_t(y) * 4 + size_t(x)) * 4];
        p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    };
    set(2, 2, 100, 0, 255, 255);
    set(1, 2, 50, 1, 255, 255);
    set(3, 2, 0, 2, 255, 255);
    set(2, 1, 25, 3, 255, 0);
    set(2, 3, 4, 4, 0, 0);
    set(0, 0, 255, 255, 255, 255);  // not a sample
    // r (100 + 50 + 0 + 25 + 4) / 5 = 35; g 10 / 5 = 2; b 1020 / 5 = 204; a 765 / 5 = 153.
    EXPECT_EQ(packageAverageColour(px.data(), 4, 4), uint32_t(35 | 2 << 8 | 204 << 16 | 153u << 24));
    EXPECT_EQ(packageAverageColour(nullptr, 4, 4), 0xff707070u);
    EXPECT_EQ(packageAverageColour(px.data(), 0, 4), 0xff707070u);
}

TEST(PackageWriterValues, Quantise)
{
    EXPECT_EQ(packageQuantise(0.0f, 0.0f, 2.0f), 0);
    EXPECT_EQ(packageQuantise(1.0f, 0.0f, 2.0f), 32767);
    EXPECT_EQ(packageQuantise(2.0f, 0.0f, 2.0f), 65535);
    EXPECT_EQ(packageQuantise(5.0f, 5.0f, 5.0f), 0);  // flat axis
    EXPECT_EQ(packageQuantise(-1.0f, -2.0f, 0.0f), 32767);
    EXPECT_EQ(packageQuantise(NAN, 0.0f, 2.0f), 0);
}

// Blocks under each option: raw blocks carry equal sizes and their content,
// compressed ones inflate (78 DA put back, Adler-32 checked) to the content;
// the block reader reads both back.
TEST(PackageWriterValues, BlockEnvelope)
{
    std::vector<uint8_t> content(10000);
    for (size_t i = 0; i < content.size(); i++) content[i] = uint8_t(i * 7 / 13);
    for (uint32_t options : {0u, kWriteSmaller, kWriteRawBlocks}) {
        SCOPED_TRACE(options);
        PackageBytes out;
        ASSERT_TRUE(writePackageBlock(out, content.data(), content.size(), options));
        const std::vector<uint8_t>& b = out.bytes;
        ASSERT_GE(b.size(), 8u);
        uint32_t stored, raw;
        std::memcpy(&stored, b.data(), 4);
        std::memcpy(&raw, b.data() + 4, 4);
        EXPECT_EQ(raw, content.size());
        ASSERT_EQ(b.size(), 8u + stored);
        if (options & kWriteRawBlocks) {
            EXPECT_EQ(stored, raw);
            EXPECT_EQ(0, std::memcmp(b.data() + 8, content.data(), content.size()));
        } else {
            EXPECT_LT(stored, raw);
            std::vector<uint8_t> z = {0x78, 0xDA};
            z.insert(z.end(), b.begin() + 8, b.end());
            std::vector<uint8_t> back(content.size());
            uLongf n = back.size();
            ASSERT_EQ(uncompress(back.data(), &n, z.data(), uLong(z.size())), Z_OK);  // checks the Adler-32
            EXPECT_EQ(back, content);
        }
        BlockReader reader;
        blockReaderInit(&reader);
        if (options & kWriteRawBlocks) blockReaderSetUncompressed(&reader);
        EXPECT_EQ(blockReaderLoadFromMemory(&reader, b.data(), b.size()), b.size());
        ASSERT_EQ(blockReaderGetSize(&reader), int32_t(content.size()));
        EXPECT_EQ(0, std::memcmp(reader.data, content.data(), content.size()));
        freeDataBlock(&reader);
    }
    // The default level is smaller than level 1 on this content, or equal.
    PackageBytes fast, small;
    writePackageBlock(fast, content.data(), content.size(), 0);
    writePackageBlock(small, content.data(), content.size(), kWriteSmaller);
    EXPECT_LE(small.bytes.size(), fast.bytes.size());
    // An empty block.
    PackageBytes empty;
    ASSERT_TRUE(writePackageBlock(empty, nullptr, 0, 0));
    EXPECT_EQ(empty.bytes, std::vector<uint8_t>(8, 0));
}

MeshObject* makeObject(const char* name, int vertices, int faces, int kind, float scale)
{
    MeshObject* o = newMeshObject();
    std::snprintf(o->name, sizeof o->name, "%s", name);
    MeshObject_allocate(o, vertices, faces);
    o->kind = kind;
    for (int i = 0; i < vertices; i++) {
        MeshVertex& v = o->vertices[i];
        // Multiples of 1/4 inside bounds 0 to scale: every encoding stores them exactly
        // except the quantised one.
        v.pos = {float(i % 4) * 0.25f * scale, float((i / 4) % 4) * 0.25f * scale, float(i % 3) * 0.5f};
        v.uv = {float(i % 5) * 0.25f, float(i % 2)};
    }
    for (int f = 0; f < faces; f++) {
        MeshFace& face = o->faces[f];
        face.v[0] = f % vertices;
        face.v[1] = (f + 1) % vertices;
        face.v[2] = (f + 2) % vertices;
        face.texture = int16_t(f % 7);
        face.ref = uint8_t(f % 2);
        face.extra = uint8_t(f % 3);
        face.tag = f % 5;
    }
    o->position = {1.5f, -2.0f, 3.25f};
    o->rotation = {0.0f, 90.0f, 45.0f};
    return o;
}

class PackageObjects : public ::testing::Test {
protected:
    void SetUp() override
    {
        packagetest::resetProcessValues();
        dir = packagetest::makeTestFolder("kru_writer_objects_");
        scene = packagetest::makeLoadedScene();
        setObjectDecodeWorkers(2);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }

    void fillScene()
    {
        SceneContext* s = scene.get();
        MeshObject* room = makeObject("ROOM", 12, 10, kMeshKindEmpty, 4.0f);
        room->reflective = 3;
        room->planes[0] = {0.0f, 1.0f, 0.0f, -2.0f};
        room->planeNb[0] = 7;
        room->planeStep[0] = 0.5f;
        room->planeCount = 1;
        room->packageExtra = 0;  // the closing passes clear it (the drawn flag)
        room->blendMode = 2;
        room->stateSwitch = 4;
        s->worldObjects[0] = room;
        s->worldObjects[1] = makeObject("PILLAR", 8, 6, kMeshKindExterior, 2.0f);
        // A point object: vertices without faces, normals and colours from the trailer.
        MeshObject* points = makeObject("POINTS", 4, 0, kMeshKindPoints, 1.0f);
        for (int i = 0; i < 4; i++) {
            points->vertices[i].normal = {0.0f, 1.0f, float(i)};
            for (int c = 0; c < 4; c++) points->vertices[i].colour[c] = float(c + i) * 0.125f;
        }
        s->worldObjects[2] = points;
        s->worldCount = 3;
        MeshObject* chair = makeObject("CHAIR", 6, 4, kMeshKindPlain, 1.0f);
        chair->drawFlags = 2;
        chair->bump = 1;
        for (int f = 0; f < 4; f++) chair->faces[f].texture2 = int16_t(f + 1);
        MeshObject_setText(chair, "LIGHT 1", 7);
        s->addedObjects[0] = chair;
        MeshObject* flag = makeObject("FLAG", 4, 2, kMeshKindPlain, 1.0f);
        flag->keys = new KeyVertex*[2];
        flag->keyCapacity = 2;
        flag->keyCount = 2;
        for (int k = 0; k < 2; k++) {
            flag->keys[k] = new KeyVertex[4]();
            for (int i = 0; i < 4; i++) flag->keys[k][i].pos = {float(i) * 0.5f, float(k), 0.25f * float(i % 2)};
        }
        s->addedObjects[1] = flag;
        s->addedCount = 2;
        auto* part = static_cast<AddedPartRecord*>(std::malloc(sizeof(AddedPartRecord)));
        *part = {{1, 2, 3}, {0, 45, 0}, {1, 1, 1}};
        s->addedPartKeys[0][2] = part;
    }

    bool write(SceneContext* s, const std::string& name, uint32_t options)
    {
        return writeScenePackage(s, path(name).c_str(), 0, 0, 0, options);
    }

    std::string dir;
    packagetest::LoadedScenePtr scene;
};

struct ObjectCase {
    uint32_t options;
    int encoding;  // byte 332 expected
    bool exact;    // positions come back exactly
};

// Printed and named by the option word alone (never by the record's
// bytes, which include padding).
void PrintTo(const ObjectCase& c, std::ostream* os)
{
    *os << "options 0x" << std::hex << c.options << std::dec << ", encoding " << c.encoding
        << (c.exact ? ", exact" : ", quantised");
}

std::string optionsName(const ::testing::TestParamInfo<ObjectCase>& info)
{
    char name[32];
    std::snprintf(name, sizeof name, "options_0x%x", unsigned(info.param.options));
    return name;
}

class PackageObjectForms : public PackageObjects, public ::testing::WithParamInterface<ObjectCase> {};

// Written, loaded, written again: the second and third files are identical
// and the two loads dump the same scene; objects, faces, the point object,
// the property text and parts and the morph keys come back.
TEST_P(PackageObjectForms, RoundTrip)
{
    const ObjectCase c = GetParam();
    fillScene();
    ASSERT_TRUE(write(scene.get(), "a.pak", c.options));
    EXPECT_EQ(scene->header[332], c.encoding);
    EXPECT_EQ(inspectStatus(path("a.pak")), 0);
    // A save leaves the live scene alone: face tags (the direct form stores
    // them and the reader drops them) and placements.
    EXPECT_EQ(scene->worldObjects[0]->faces[4].tag, 4);
    EXPECT_EQ(scene->worldObjects[0]->position.x, 1.5f);
    EXPECT_EQ(scene->worldObjects[0]->rotation.y, 90.0f);
    packagetest::LoadedScenePtr first = packagetest::makeLoadedScene();
    ASSERT_EQ(loadScenePackage(first.get(), path("a.pak").c_str(), 0), 0);
    ASSERT_EQ(first->worldCount, 3);
    ASSERT_EQ(first->addedCount, 2);
    const char* names[] = {"ROOM", "PILLAR", "POINTS"};
    for (int n = 0; n < 3; n++) {
        const MeshObject* src = scene->worldObjects[n];
        const MeshObject* got = first->worldObjects[n];
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got->name, names[n]);
        ASSERT_EQ(got->vertexCount, src->vertexCount);
        ASSERT_EQ(got->faceCount, src->faceCount);
        EXPECT_EQ(got->kind, src->kind);
        EXPECT_EQ(got->position.z, src->position.z);
        for (int i = 0; i < src->vertexCount; i++) {
            if (c.exact) {
                EXPECT_EQ(got->vertices[i].pos.x, src->vertices[i].pos.x);
            } else EXPECT_NEAR(got->vertices[i].pos.x, src->vertices[i].pos.x, 1e-3);
            EXPECT_EQ(got->vertices[i].uv.x, src->vertices[i].uv.x);
        }
        for (int f = 0; f < src->faceCount; f++) {
            EXPECT_EQ(got->faces[f].v[2], src->faces[f].v[2]);
            EXPECT_EQ(got->faces[f].texture, src->faces[f].texture);
            EXPECT_EQ(got->faces[f].extra, src->faces[f].extra);
        }
    }
    if (!(c.options & kWriteDirectObjects)) {
        EXPECT_EQ(first->worldObjects[0]->planeNb[0], 7);  // not stored there
    }
    EXPECT_EQ(first->worldObjects[0]->reflective, 3);
    // The point object's normals and colours come from the trailer.
    EXPECT_EQ(first->worldObjects[2]->vertices[3].normal.z, 3.0f);
    EXPECT_EQ(first->worldObjects[2]->vertices[3].colour[2], 0.625f);
    const MeshObject* chair = first->addedObjects[0];
    EXPECT_STREQ(chair->name, "CHAIR");
    ASSERT_EQ(chair->faceCount, 4);
    EXPECT_STREQ(chair->text, "LIGHT 1");
    auto* part = static_cast<const AddedPartRecord*>(first->addedPartKeys[0][2]);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->position.z, 3.0f);
    const MeshObject* flag = first->addedObjects[1];
    ASSERT_EQ(flag->keyCount, 2);
    if (c.exact) {
        EXPECT_EQ(flag->keys[1][3].pos.z, 0.25f);
    } else EXPECT_NEAR(flag->keys[1][3].pos.z, 0.25f, 1e-4);
    if (!(c.options & kWriteDirectObjects)) {
        EXPECT_EQ(chair->faces[3].texture2, 4);
    }

    ASSERT_TRUE(write(first.get(), "b.pak", c.options));
    packagetest::LoadedScenePtr second = packagetest::makeLoadedScene();
    ASSERT_EQ(loadScenePackage(second.get(), path("b.pak").c_str(), 0), 0);
    ASSERT_TRUE(write(second.get(), "c.pak", c.options));
    EXPECT_EQ(readFile(path("b.pak")), readFile(path("c.pak")));
    // The direct form's face tags load as 0; the other exact forms give the
    // source's file back.
    if (c.exact && !(c.options & kWriteDirectObjects)) {
        EXPECT_EQ(readFile(path("a.pak")), readFile(path("b.pak")));
    }
    EXPECT_EQ(dumpOf(first.get()), dumpOf(second.get()));
}

INSTANTIATE_TEST_SUITE_P(Encodings, PackageObjectForms,
                         ::testing::Values(ObjectCase{0x2, 0, true}, ObjectCase{0x22, 0, true},
                                           ObjectCase{0x42, 3, false}, ObjectCase{0x82, 4, false},
                                           ObjectCase{0x142, 3, false}, ObjectCase{0x102, 0, true},
                                           ObjectCase{0x1102, 0, true}, ObjectCase{0x1142, 3, false},
                                           // Raw blocks with added objects one block each: the
                                           // decode jobs read the records as stored.
                                           ObjectCase{0x1002, 0, true}, ObjectCase{0x1042, 3, false},
                                           ObjectCase{0x6, 0, true}),
                         optionsName);

// More than 65,535 vertices under encoding 3: the header switches to
// encoding 4 and the object comes back whole.
TEST_F(PackageObjects, WideObjectSwitchesToEncoding4)
{
    const int n = 70000;
    MeshObject* big = makeObject("BIG", n, 3, kMeshKindPlain, 8.0f);
    big->faces[2].v[0] = n - 1;
    scene->worldObjects[0] = big;
    scene->worldCount = 1;
    ASSERT_TRUE(write(scene.get(), "big.pak", 0x42));
    EXPECT_EQ(scene->header[332], 4);
    EXPECT_EQ(inspectStatus(path("big.pak")), 0);
    packagetest::LoadedScenePtr back = packagetest::makeLoadedScene();
    ASSERT_EQ(loadScenePackage(back.get(), path("big.pak").c_str(), 0), 0);
    ASSERT_EQ(back->worldCount, 1);
    ASSERT_EQ(back->worldObjects[0]->vertexCount, n);
    ASSERT_EQ(back->worldObjects[0]->faceCount, 3);
    EXPECT_EQ(back->worldObjects[0]->faces[2].v[0], n - 1);
    // A small scene keeps encoding 3.
    big->vertexCount = 100;
    big->faces[2].v[0] = 99;
    ASSERT_TRUE(write(scene.get(), "small.pak", 0x42));
    EXPECT_EQ(scene->header[332], 3);
    big->vertexCount = n;
}

// The drawn flag is stored with each world object, and the closing passes
// clear it on every loaded world object: a renderer uses it as a per-frame mark.
TEST_F(PackageObjects, DrawnFlagIsClearedOnLoad)
{
    fillScene();
    scene->worldObjects[0]->packageExtra = 9;
    scene->worldObjects[1]->packageExtra = 1;
    ASSERT_TRUE(write(scene.get(), "drawn.pak", 0x2));
    EXPECT_GT(scene->header[260], 1);  // the world objects carry the flag
    packagetest::LoadedScenePtr back = packagetest::makeLoadedScene();
    ASSERT_EQ(loadScenePackage(back.get(), path("drawn.pak").c_str(), 0), 0);
    ASSERT_EQ(back->worldCount, 3);
    for (int n = 0; n < 3; n++) EXPECT_EQ(back->worldObjects[n]->packageExtra, 0) << n;
    EXPECT_EQ(scene->worldObjects[0]->packageExtra, 9);  // the save left the live scene alone
}

// A world object's morph keys are stored with the objects (and not
// without them).
TEST_F(PackageObjects, WorldMorphKeysAreStoredWithTheObjects)
{
    fillScene();
    MeshObject* pillar = scene->worldObjects[1];
    pillar->keys = new KeyVertex*[1];
    pillar->keys[0] = new KeyVertex[8]();
    for (int i = 0; i < 8; i++) pillar->keys[0][i].pos = pillar->vertices[i].pos;
    pillar->keys[0][5].pos.y = 7.5f;
    pillar->keyCapacity = 1;
    pillar->keyCount = 1;
    ASSERT_TRUE(write(scene.get(), "keys.pak", 0x2));
    EXPECT_EQ(scene->header[344], 1);
    EXPECT_EQ(inspectStatus(path("keys.pak")), 0);
    packagetest::LoadedScenePtr back = packagetest::makeLoadedScene();
    ASSERT_EQ(loadScenePackage(back.get(), path("keys.pak").c_str(), 0), 0);
    ASSERT_EQ(back->worldObjects[1]->keyCount, 1);
    EXPECT_EQ(back->worldObjects[1]->keys[0][5].pos.y, 7.5f);
    ASSERT_TRUE(write(scene.get(), "script.pak", 0x3));
    EXPECT_EQ(scene->header[344], 0);  // without objects they are not stored
}

}  // namespace
