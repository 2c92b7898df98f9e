// The object record and the swap: golden bytes, key names, the 16-bit tags,
// rejected records, file and memory round trips, the private swap folder,
// failures that keep the object, and files that outlive a scene restart.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "assets/block_stream.h"
#include "base/marker_values.h"
#include "base/memory_stream.h"
#include "mesh/mesh_object.h"
#include "mesh/object_store.h"
#include "mesh/sphere_primitives.h"
#include "mesh/vertex_normals.h"
#include "mesh_fixtures.h"

using meshtest::makeObject;
using meshtest::ObjectPtr;

namespace {

// Serialises o through a MemoryStream and returns the record as a plain vector. The tests compare
// two such vectors to ask whether an object came back unchanged. That comparison does not cover
// lod, childA and childB, nor the upper half of a face tag, which is stored in 16 bits.
std::vector<uint8_t> recordOf(const MeshObject* o)
{
    MemoryStream stream;
    MemoryStream_construct(&stream);
    writeObjectStoreRecord(o, &stream);
    const uint8_t* flat = memoryStreamFlatten(&stream);
    std::vector<uint8_t> bytes(flat, flat + memoryStreamGetLength(&stream));
    MemoryStream_destruct(&stream);
    return bytes;
}

// Little-endian packer for the expected bytes.
struct Bytes {
    std::vector<uint8_t> b;
    void i32(int32_t v) { raw(&v, 4); }
    void f32(float v) { raw(&v, 4); }
    void u16(uint16_t v) { raw(&v, 2); }
    void raw(const void* p, size_t n)
    {
        const auto* c = static_cast<const uint8_t*>(p);
        b.insert(b.end(), c, c + n);
    }
};

// A sphere with every stored field given a telling value, normals current.
ObjectPtr richObject()
{
    ObjectPtr o(newMeshObject());
    buildSphereMesh(o.get(), 1.5f, 4);
    std::strcpy(o->name, "ROCK");
    o->position = {1, 2, 3};
    o->rotation = {10, 20, 30};
    o->bump = 1;
    o->planeCount = 2;
    o->planes[1] = {0.5f, 0.25f, 0.125f, 7};
    o->lightLinks[3] = 12;
    o->lightLinks2[15] = kNotSet;
    o->radius = 1.5f;
    o->kind = 2;
    o->drawFlags = 10;
    o->reflective = 1;
    o->stateSwitch = 4;
    o->packageExtra = 9;
    for (int i = 0; i < o->vertexCount; i++) {
        o->vertices[i].mark = i;
        o->vertices[i].flag = 1;
        // Negative values show whether the 16-bit field keeps its sign: vertex 3 stores -3 and has
        // to read back as -3.
        o->vertices[i].boneIndices[2] = int16_t(-i);
    }
    for (int f = 0; f < o->faceCount; f++) {
        MeshFace& face = o->faces[f];
        // Face 0 carries -1 and the others their index, so the 16-bit storage shows up in one
        // place: face 0 reads back as 65535 and face 5 as 5.
        face.tag = f == 0 ? -1 : f;
        face.select = int16_t(f % 3);
        face.texture = int16_t(100 + f);
        face.texture2 = -1;
        face.group = f * 7;
        face.aux = -f;
        face.ref = 2;
        face.extra = 5;
        face.size = 0.25f * float(f);
        face.cornerUV[1] = {0.5f, float(f)};
        face.cornerUV[2] = {1, -1};
    }
    MeshObject_allocateKeys(o.get(), 2);
    for (int k = 0; k < 2; k++)
        for (int i = 0; i < o->vertexCount; i++)
            o->keys[k][i].pos = {o->vertices[i].pos.x * (1 + k), o->vertices[i].pos.y, o->vertices[i].pos.z};
    const char names[] = "open\0shut";
    // sizeof names is 10 for the two four-letter names, the zero between them and the literal's
    // own terminator. Passing 9 leaves that last zero out, yet the text is expected to have it
    // again after a wake, where 10 bytes are compared.
    MeshObject_setText(o.get(), names, int(sizeof names - 1));
    // childB stays null while lod and childA are filled, so the swap container has both present
    // and absent children to record.
    o->lod = newMeshObject();
    buildSphereMesh(o->lod, 1.5f, 2);
    o->childA = newMeshObject();
    buildPlainSphereMesh(o->childA, 0.5f, 3);
    // Has to run once the geometry is final. The reader can compute normals afresh, as the kind 0
    // case further down shows, so stale normals here would make the record after a round trip
    // differ from the one before it.
    computeVertexNormals(o.get(), -1);
    return o;
}

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string pathOf(int number)
{
    char path[4096];
    return swapFilePath(number, path, sizeof path) ? std::string(path) : std::string();
}

// Fixture for the swap tests. The folder and the mode belong to the store, not to an object, so
// SetUp puts both in place and TearDown undoes them. Tests that need memory mode call
// disableSwapFiles themselves.
struct SwapStore : ::testing::Test {
    std::string folder = ::testing::TempDir() + "kru_swap_test/";
    void SetUp() override
    {
        // The result is not looked at: after the first test the folder already exists and mkdir
        // fails with EEXIST, which is fine here.
        mkdir(folder.c_str(), 0755);
        setSwapFolder(folder.c_str());
        resetSwapFileCounter();  // a running scene: file mode
    }
    void TearDown() override
    {
        disableSwapFiles();
        setSwapFolder("");
    }
};

}  // namespace

TEST(ObjectRecord, GoldenBytesOfOneTriangle)
{
    ObjectPtr o = makeObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    // The record holds all 128 bytes of the name, and strcpy writes just the four of "TRI" with
    // its zero. Clearing first pins the other 124, which would otherwise depend on what the object
    // held.
    std::memset(o->name, 0, sizeof o->name);
    std::strcpy(o->name, "TRI");
    o->position = {1, 2, 3};
    o->rotation = {0, 90, 0};
    o->radius = 1;
    o->kind = 1;
    o->drawFlags = 2;
    for (int i = 0; i < 3; i++) {
        o->vertices[i].uv = {float(i), 0.5f};
        o->vertices[i].normal = {0, 0, 1};
        o->vertices[i].colour[0] = o->vertices[i].colour[3] = 1;
        o->vertices[i].mark = -1;
    }
    MeshFace& face = o->faces[0];
    face.normal = {0, 0, -1};
    face.cornerUV[0] = {0, 0};
    face.cornerUV[1] = {1, 0};
    face.cornerUV[2] = {1, 1};
    face.tag = -1;
    face.texture = 3;
    face.texture2 = -1;
    face.group = 7;
    face.ref = 1;
    MeshObject_allocateKeys(o.get(), 1);
    o->keys[0][1].pos = {2, 0, 0};
    MeshObject_setText(o.get(), "k", 1);

    Bytes e;
    // Six header words: the record tag 1001, then three vertices, one face and one key, then two
    // zeros. The rejection test patches the counts at offsets 4, 8 and 12.
    for (int32_t v : {1001, 3, 1, 1, 0, 0}) e.i32(v);
    for (float v : {1.0f, 2.0f, 3.0f, 0.0f, 90.0f, 0.0f}) e.f32(v);
    e.i32(0);
    char name[128] = "TRI";
    e.raw(name, 128);
    e.i32(0);
    for (int i = 0; i < 24; i++) e.f32(0);
    for (int i = 0; i < 32; i++) e.i32(-1);
    e.f32(1);
    for (int32_t v : {1, 2, 0, 0, 0}) e.i32(v);
    e.i32(1);
    e.raw("k", 1);
    // Checks the expected table before the real record is compared. The fixed part is 436 bytes,
    // with the text length as its last word at offset 432, and the single byte "k" makes 437.
    ASSERT_EQ(e.b.size(), 437u);
    // One vertex takes 64 bytes: eight floats, the position key, four 16-bit bone indices, four
    // colour floats and two 16-bit words, or 32 + 4 + 8 + 16 + 4.
    for (int i = 0; i < 3; i++) {
        const Vector3 p = o->vertices[i].pos;
        for (float v : {p.x, p.y, p.z, float(i), 0.5f, 0.0f, 0.0f, 1.0f}) e.f32(v);
        e.i32(0);                              // position key
        for (int k = 0; k < 4; k++) e.u16(0);  // bone indices
        for (float v : {1.0f, 0.0f, 0.0f, 1.0f}) e.f32(v);
        e.u16(0xFFFF);  // mark -1 in 16 bits
        e.u16(0);
    }
    // One face takes 84 bytes: three corner indices (12), thirteen floats (52), four 16-bit words
    // (8), two full words (8) and two more 16-bit words (4).
    for (int32_t v : {0, 1, 2}) e.i32(v);
    for (float v : {0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f}) e.f32(v);
    e.u16(0xFFFF);  // tag -1
    e.u16(0);
    e.u16(3);
    e.u16(0xFFFF);
    e.i32(7);
    e.i32(0);
    e.u16(1);
    e.u16(0);
    // Each key entry is six floats, 24 bytes. Only entry 1 was given a position; the other entries
    // are expected as zeros although vertex 2 sits at y = 1, so newly allocated keys do not copy
    // the base mesh.
    for (int i = 0; i < 3; i++)
        for (float v : {i == 1 ? 2.0f : 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}) e.f32(v);
    EXPECT_EQ(e.b.size(), size_t(436 + 1 + 3 * 64 + 84 + 24 * 3));
    EXPECT_EQ(recordOf(o.get()), e.b);
}

TEST(ObjectRecord, KeyNamesTakeTheirBytesAndComeBackTerminated)
{
    ObjectPtr o = makeObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    MeshObject_allocateKeys(o.get(), 3);
    const char names[] = "a\0bc\0d";
    // The six bytes are 'a', zero, 'b', 'c', zero, 'd': the zeros between names count, the one
    // after the last name does not. Reading back adds that one, hence textSize 7.
    MeshObject_setText(o.get(), names, 6);
    const std::vector<uint8_t> bytes = recordOf(o.get());
    int32_t L;
    std::memcpy(&L, bytes.data() + 432, 4);
    EXPECT_EQ(L, 6);
    EXPECT_EQ(std::memcmp(bytes.data() + 436, names, 6), 0);
    ObjectPtr back(newMeshObject());
    ASSERT_TRUE(readObjectRecord(back.get(), bytes.data(), bytes.size(), nullptr));
    ASSERT_NE(back->text, nullptr);
    EXPECT_EQ(back->textSize, 7);
    EXPECT_EQ(std::memcmp(back->text, "a\0bc\0d\0", 7), 0);
    EXPECT_EQ(back->keyCount, 3);
    // No text is stored as -1 and reads back as none.
    ObjectPtr bare = makeObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    const std::vector<uint8_t> plain = recordOf(bare.get());
    std::memcpy(&L, plain.data() + 432, 4);
    EXPECT_EQ(L, -1);
    ASSERT_TRUE(readObjectRecord(back.get(), plain.data(), plain.size(), nullptr));
    EXPECT_EQ(back->text, nullptr);
}

TEST(ObjectRecord, RoundTripThroughTheBlockReader)
{
    ObjectPtr o = richObject();
    std::vector<uint8_t> two = recordOf(o.get());
    const size_t one = two.size();
    two.insert(two.end(), two.begin(), two.end());
    BlockReader reader;
    blockReaderInit(&reader);
    reader.data = static_cast<uint8_t*>(std::malloc(two.size()));
    std::memcpy(reader.data, two.data(), two.size());
    reader.size = int32_t(two.size());
    ObjectPtr a(newMeshObject()), b(newMeshObject());
    ASSERT_TRUE(readObjectFromBuffer(a.get(), &reader));
    EXPECT_EQ(reader.cursor, one);
    ASSERT_TRUE(readObjectFromBuffer(b.get(), &reader));
    EXPECT_EQ(reader.cursor, two.size());
    EXPECT_FALSE(readObjectFromBuffer(b.get(), &reader));  // nothing left
    freeDataBlock(&reader);
    // Equal records do not mean equal fields: the tag of face 0 is -1 in o and 65535 in a, and
    // both are written as 0xFFFF.
    EXPECT_EQ(recordOf(a.get()), recordOf(o.get()));
    EXPECT_EQ(a->faces[0].tag, 65535);  // -1 in 16 bits
    EXPECT_EQ(a->faces[5].tag, 5);
    EXPECT_STREQ(a->name, "ROCK");
    EXPECT_EQ(a->keyCount, 2);
    EXPECT_EQ(a->vertices[3].boneIndices[2], -3);
    EXPECT_EQ(a->faces[4].vp[1], &a->vertices[a->faces[4].v[1]]);
    EXPECT_EQ(a->lod, nullptr);  // children travel in the swap container only
}

TEST(ObjectRecord, NormalsRecomputedExceptForPoints)
{
    for (int kind : {0, 88}) {
        ObjectPtr o = makeObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
        o->kind = kind;
        // The triangle lies in the plane z = 0, so a stored normal along x cannot be its own. Kind
        // 0 must replace it with one along z, while kind 88 must keep it; the sign along z is left
        // open by fabs.
        for (int i = 0; i < 3; i++) o->vertices[i].normal = {1, 0, 0};
        const std::vector<uint8_t> bytes = recordOf(o.get());
        ObjectPtr back(newMeshObject());
        ASSERT_TRUE(readObjectRecord(back.get(), bytes.data(), bytes.size(), nullptr));
        EXPECT_FLOAT_EQ(back->vertices[0].normal.x, kind == 88 ? 1.0f : 0.0f);
        EXPECT_FLOAT_EQ(std::fabs(back->vertices[0].normal.z), kind == 88 ? 0.0f : 1.0f);
    }
}

TEST(ObjectRecord, BadRecordsLeaveTheObject)
{
    ObjectPtr source = makeObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    MeshObject_allocateKeys(source.get(), 1);
    const std::vector<uint8_t> good = recordOf(source.get());
    // With no key names the variable part starts right at 436, and three 64-byte vertices put the
    // first face at 628.
    const size_t faceAt = 436 + 3 * 64;
    auto withInt = [&](size_t offset, int32_t value) {
        std::vector<uint8_t> b = good;
        std::memcpy(b.data() + offset, &value, 4);
        return b;
    };
    // Counts and lengths sit just past a limit or are large enough to overflow. The good record
    // has 784 bytes, and a second face would need 84 more. 436 + 0x7FFFFFF0 no longer fits a
    // signed 32-bit integer, so a size sum done in 32 bits would go wrong. Corner 3 is the first
    // index beyond the three vertices.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"tag", withInt(0, 1002)},
        {"negative vertex count", withInt(4, -3)},
        {"vertex count past the end", withInt(4, 0x7FFFFFFF)},
        {"face count past the end", withInt(8, 2)},
        {"negative face count", withInt(8, -1)},
        {"too many keys", withInt(12, 1025)},
        {"negative keys", withInt(12, -1)},
        {"key-name length below -1", withInt(432, -2)},
        {"key names past the end", withInt(432, 0x7FFFFFF0)},
        {"face corner at V", withInt(faceAt + 4, 3)},
        {"negative face corner", withInt(faceAt + 8, -1)},
        {"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"fixed part cut", std::vector<uint8_t>(good.begin(), good.begin() + 435)},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectPtr target(newMeshObject());
        buildSphereMesh(target.get(), 1, 3);
        const std::vector<uint8_t> before = recordOf(target.get());
        const MeshVertex* vertices = target->vertices;
        EXPECT_EQ(checkObjectRecord(c.bytes.data(), c.bytes.size()), -1);
        EXPECT_FALSE(readObjectRecord(target.get(), c.bytes.data(), c.bytes.size(), nullptr));
        BlockReader reader;
        blockReaderInit(&reader);
        // The extra byte keeps the size above zero for the empty record, where malloc(0) may
        // return null.
        reader.data = static_cast<uint8_t*>(std::malloc(c.bytes.size() + 1));
        if (!c.bytes.empty()) std::memcpy(reader.data, c.bytes.data(), c.bytes.size());
        reader.size = int32_t(c.bytes.size());
        EXPECT_FALSE(readObjectFromBuffer(target.get(), &reader));
        EXPECT_EQ(reader.cursor, 0u);
        freeDataBlock(&reader);
        EXPECT_EQ(target->vertices, vertices);
        EXPECT_EQ(recordOf(target.get()), before);
    }
    EXPECT_EQ(checkObjectRecord(good.data(), good.size()), int64_t(good.size()));
}

TEST_F(SwapStore, SleepToFileAndWake)
{
    ObjectPtr o = richObject();
    const std::vector<uint8_t> before = recordOf(o.get()), lodBefore = recordOf(o->lod),
                               childBefore = recordOf(o->childA);
    const int size = sleepObjectToFile(o.get());
    ASSERT_GT(size, 0);
    EXPECT_EQ(o->asleep, 1);
    EXPECT_EQ(o->vertexCount, 0);
    EXPECT_EQ(o->vertices, nullptr);
    EXPECT_EQ(o->lod, nullptr);
    ASSERT_GE(o->swapFileNumber, 0);
    // Worked out now because waking sets swapFileNumber to -1 and the path could then not be found
    // again.
    const std::string path = pathOf(o->swapFileNumber);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, size);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The file sits in a private folder of mode 0700 inside the swap folder.
    const std::string dir = path.substr(0, path.rfind('/'));
    EXPECT_EQ(dir.compare(0, folder.size(), folder), 0);
    ASSERT_EQ(stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Sleeping again does nothing.
    EXPECT_EQ(sleepObjectToMemory(o.get()), -1);
    EXPECT_EQ(o->asleep, 1);
    EXPECT_EQ(o->swapCopy, nullptr);

    EXPECT_TRUE(awakeObject(o.get()));
    EXPECT_EQ(o->asleep, 0);
    EXPECT_EQ(o->swapFileNumber, -1);
    EXPECT_FALSE(fileExists(path));  // deleted on wake
    EXPECT_EQ(recordOf(o.get()), before);
    ASSERT_NE(o->lod, nullptr);
    ASSERT_NE(o->childA, nullptr);
    EXPECT_EQ(o->childB, nullptr);
    EXPECT_EQ(recordOf(o->lod), lodBefore);
    EXPECT_EQ(recordOf(o->childA), childBefore);
    EXPECT_EQ(o->faces[0].tag, 65535);
    EXPECT_EQ(std::memcmp(o->text, "open\0shut\0", 10), 0);
    EXPECT_TRUE(awakeObject(o.get()));  // awake already: nothing
}

TEST_F(SwapStore, PackInFileModeAlsoWritesAFile)
{
    ObjectPtr o = richObject();
    const std::vector<uint8_t> before = recordOf(o.get());
    // sleepObjectToMemory follows the mode, not its name: while swap files are on, the contents go
    // to a file and swapCopy stays null.
    EXPECT_GT(sleepObjectToMemory(o.get()), 0);
    EXPECT_GE(o->swapFileNumber, 0);
    EXPECT_EQ(o->swapCopy, nullptr);
    EXPECT_TRUE(awakeObject(o.get()));
    EXPECT_EQ(recordOf(o.get()), before);
}

TEST_F(SwapStore, MemoryModeOutsideARunningScene)
{
    disableSwapFiles();
    for (int type : {1, 2}) {
        SCOPED_TRACE(type);
        ObjectPtr o = richObject();
        const std::vector<uint8_t> before = recordOf(o.get());
        // Outside file mode both calls keep the contents in swapCopy; they differ in form,
        // compressed for sleepObjectToFile and raw for sleepObjectToMemory.
        const int size = type == 1 ? sleepObjectToFile(o.get()) : sleepObjectToMemory(o.get());
        ASSERT_GT(size, 8);
        EXPECT_EQ(o->asleep, 1);
        EXPECT_EQ(o->swapFileNumber, -1);
        ASSERT_NE(o->swapCopy, nullptr);
        int32_t words[2];
        // The block opens with two 32-bit words: the stored size, or -1 for a raw block, then the
        // raw size. The returned size counts these 8 bytes as well.
        std::memcpy(words, o->swapCopy, 8);
        if (type == 1) {
            EXPECT_EQ(words[0] + 8, size);  // compressed: stored size, raw size
            EXPECT_LT(words[0], words[1]);
        } else {
            EXPECT_EQ(words[0], -1);  // raw
            EXPECT_EQ(words[1] + 8, size);
        }
        EXPECT_TRUE(awakeObject(o.get()));
        EXPECT_EQ(o->swapCopy, nullptr);
        EXPECT_EQ(recordOf(o.get()), before);
        ASSERT_NE(o->lod, nullptr);
    }
}

TEST_F(SwapStore, CompressedBlockInflatesWithPythonZlib)
{
    disableSwapFiles();
    ObjectPtr o = richObject();
    // The container: presence words for childA, childB, lod, then the records.
    Bytes container;
    for (int32_t v : {1, 0, 1}) container.i32(v);
    for (const MeshObject* r : {static_cast<const MeshObject*>(o.get()), static_cast<const MeshObject*>(o->childA),
                                static_cast<const MeshObject*>(o->lod)}) {
        const std::vector<uint8_t> bytes = recordOf(r);
        container.raw(bytes.data(), bytes.size());
    }
    ASSERT_GT(sleepObjectToFile(o.get()), 0);
    int32_t words[2];
    std::memcpy(words, o->swapCopy, 8);
    ASSERT_EQ(size_t(words[1]), container.b.size());
    // Files of this process's own (mkstemp): two suites running at once never share them.
    auto ownFile = [](const char* stem) {
        std::string name = ::testing::TempDir() + stem + "XXXXXX";
        const int fd = mkstemp(name.data());
        EXPECT_GE(fd, 0) << name;
        if (fd >= 0) close(fd);
        return name;
    };
    const std::string stored = ownFile("kru_swap_block_"), raw = ownFile("kru_swap_raw_");
    FILE* f = std::fopen(stored.c_str(), "wb");
    std::fwrite(static_cast<uint8_t*>(o->swapCopy) + 8, 1, size_t(words[0]), f);
    std::fclose(f);
    f = std::fopen(raw.c_str(), "wb");
    std::fwrite(container.b.data(), 1, container.b.size(), f);
    std::fclose(f);
    // The stored bytes lack the two-byte zlib header, so the script puts 78 DA in front before
    // inflating them with Python's zlib. Then it compares the result with the container built by
    // hand.
    const std::string command =
        KRU_PYTHON
        " -c \"import zlib,sys; d=open(sys.argv[1],'rb').read(); r=open(sys.argv[2],'rb').read(); "
        "print('same' if zlib.decompress(b'\\x78\\xda'+d)==r else 'differ')\" '" +
        stored + "' '" + raw + "'";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
    pclose(p);
    EXPECT_STREQ(line, "same\n");
    std::remove(stored.c_str());
    std::remove(raw.c_str());
    EXPECT_TRUE(awakeObject(o.get()));
}

TEST_F(SwapStore, FacelessObjectIsNotSlept)
{
    ObjectPtr o(newMeshObject());
    // The results are told apart by value: above zero is a size, 0 means there were no faces to
    // put away, and -1 means the object was already asleep or could not be written.
    EXPECT_EQ(sleepObjectToFile(o.get()), 0);
    EXPECT_EQ(o->asleep, 0);
    EXPECT_EQ(o->swapFileNumber, -1);
    o->asleep = 1;  // whatever mark it had stays
    EXPECT_EQ(sleepObjectToFile(o.get()), 0);
    EXPECT_EQ(o->asleep, 1);
    EXPECT_TRUE(awakeObject(o.get()));  // nothing held out: the mark just goes
    EXPECT_EQ(o->asleep, 0);
}

TEST_F(SwapStore, FailingSwapFolderKeepsTheObject)
{
    setSwapFolder("/nonexistent-kru-swap/deeper/");
    ObjectPtr o = richObject();
    const std::vector<uint8_t> before = recordOf(o.get());
    // The write has to succeed before the object is emptied; otherwise a missing folder would cost
    // the caller the mesh.
    EXPECT_EQ(sleepObjectToFile(o.get()), -1);
    EXPECT_EQ(o->asleep, 0);
    EXPECT_EQ(o->swapFileNumber, -1);
    EXPECT_EQ(recordOf(o.get()), before);
    ASSERT_NE(o->lod, nullptr);
    EXPECT_EQ(sleepObjectToMemory(o.get()), -1);
    EXPECT_EQ(o->asleep, 0);
    EXPECT_EQ(recordOf(o.get()), before);
}

TEST_F(SwapStore, MissingOrTruncatedFileKeepsTheObjectAsleep)
{
    for (bool truncate : {false, true}) {
        SCOPED_TRACE(truncate);
        ObjectPtr o = richObject();
        const std::vector<uint8_t> before = recordOf(o.get());
        const int size = sleepObjectToFile(o.get());
        ASSERT_GT(size, 0);
        const int number = o->swapFileNumber;
        const std::string path = pathOf(number), saved = path + ".saved";
        ASSERT_EQ(std::rename(path.c_str(), saved.c_str()), 0);
        if (truncate) {
            // Five bytes short, so the file opens and starts properly but its end is missing.
            ASSERT_EQ(::truncate(saved.c_str(), size - 5), 0);
            ASSERT_EQ(std::rename(saved.c_str(), path.c_str()), 0);
        }
        EXPECT_FALSE(awakeObject(o.get()));
        EXPECT_EQ(o->asleep, 1);
        // The number must survive the failed wake: it is what links the object to its file, and
        // the retry below relies on it.
        EXPECT_EQ(o->swapFileNumber, number);
        EXPECT_EQ(o->vertexCount, 0);
        EXPECT_FALSE(awakeObject(o.get()));  // still asleep, reported once
        if (!truncate) {
            // The file back in place: the object wakes intact.
            ASSERT_EQ(std::rename(saved.c_str(), path.c_str()), 0);
            EXPECT_TRUE(awakeObject(o.get()));
            EXPECT_EQ(recordOf(o.get()), before);
            EXPECT_FALSE(fileExists(path));
        } else {
            // The wake did not succeed in this pass, so the file is removed by hand; a successful
            // wake deletes it itself.
            std::remove(path.c_str());
        }
    }
}

TEST_F(SwapStore, FileOutlivesARestartOfTheMainScene)
{
    // An object of a secondary scene sleeps on disk while the main scene
    // closes and starts again; a main-scene object then sleeps too.
    ObjectPtr secondary = richObject();
    const std::vector<uint8_t> before = recordOf(secondary.get());
    ASSERT_GT(sleepObjectToFile(secondary.get()), 0);
    const int number = secondary->swapFileNumber;
    const std::string path = pathOf(number);
    disableSwapFiles();      // scene close
    resetSwapFileCounter();  // scene start
    ObjectPtr main(newMeshObject());
    buildSphereMesh(main.get(), 2, 5);
    ASSERT_GT(sleepObjectToFile(main.get()), 0);
    // If the restarted counter handed out the old number again, main would overwrite the file in
    // which secondary still sleeps.
    EXPECT_NE(main->swapFileNumber, number);
    EXPECT_TRUE(fileExists(path));
    EXPECT_TRUE(awakeObject(secondary.get()));
    EXPECT_EQ(recordOf(secondary.get()), before);
    EXPECT_TRUE(awakeObject(main.get()));
    EXPECT_EQ(main->vertexCount, 26);
}

TEST_F(SwapStore, WakeReadsTheFileEvenAfterTheSceneClosed)
{
    ObjectPtr o = richObject();
    const std::vector<uint8_t> before = recordOf(o.get());
    ASSERT_GT(sleepObjectToFile(o.get()), 0);
    disableSwapFiles();  // memory mode now, but the contents are in the file
    // Waking must go by where this object's contents are. Going by the mode would mean looking for
    // a swapCopy that was not made.
    EXPECT_TRUE(awakeObject(o.get()));
    EXPECT_EQ(recordOf(o.get()), before);
}

TEST_F(SwapStore, ReleasingAnObjectAsleepInMemoryFreesTheBlock)
{
    disableSwapFiles();
    // Taken out of the smart pointer so that deletion is an explicit step while the object is
    // asleep. No expectation follows it: the result shows up in a leak checker alone.
    MeshObject* o = richObject().release();
    ASSERT_GT(sleepObjectToMemory(o), 0);
    deleteMeshObject(o);  // the leak checker sees the block go
}
