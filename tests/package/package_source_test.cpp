// The package header and the package sources: field-by-field reading and
// writing, memory blocks, files, the memory package, and the stored-file lookup.
#include <cstring>

#include <gtest/gtest.h>

#include "assets/block_stream.h"
#include "package/package_header.h"
#include "package_test_support.h"

using namespace packagetest;

namespace {

// Checks how the package header and the byte sources beneath it behave when read, written, cut
// short or used up. A source is a caller's memory block, an opened file or the process-wide memory
// package, which is addressed by a null source pointer. All three go through packageSourceRead,
// but its result differs: memory reads give a byte count, or 1975 once nothing is left, while file
// reads give whole items. The last test loads a complete package and looks up files stored in it.
class PackageSourceTest : public ::testing::Test {
protected:
    // The memory package outlives a test, and while one is set packageSourceOpen returns null
    // instead of opening the path, so it is cleared both before and after each test.
    void SetUp() override { resetProcessValues(); }
    void TearDown() override { resetProcessValues(); }
};

TEST_F(PackageSourceTest, HeaderFromMemoryEndsAt360AndMatchesTheFileBytes)
{
    std::vector<uint8_t> bytes = fixture("script_only");
    PackageSource source = packageSourceFromMemory(bytes.data(), uint32_t(bytes.size()));
    PackageHeader header{};
    readPackageHeader(nullptr, &header, &source);
    EXPECT_EQ(source.position - source.base, 360);
    EXPECT_EQ(header.magic, 0x0055524Bu);  // "KRU" and a NUL
    EXPECT_EQ(header.cameraBlockVersion, 3);
    EXPECT_EQ(header.scriptFormat, 5);
    EXPECT_EQ(header.linksVersion, 2);
    EXPECT_EQ(header.renderMode, 1);
    EXPECT_EQ(header.embeddedFilesFormat, 2);
    EXPECT_EQ(header.deferredTextures, 0x21);
    EXPECT_EQ(header.storageGeneration, 2);
    EXPECT_STREQ(header.headerText, "KRU scene package\r\nversion 6.2\r\n");

    // The record's bytes are the file's bytes, and writing gives them back.
    uint8_t again[360];
    packageHeaderToBytes(header, again);
    EXPECT_EQ(0, std::memcmp(again, bytes.data(), 360));
    FILE* file = std::tmpfile();
    ASSERT_TRUE(writePackageHeader(nullptr, &header, file));
    EXPECT_EQ(std::ftell(file), 360);
    // Going back to the start also provides the repositioning that C requires between writing and
    // reading on one stream.
    std::rewind(file);
    uint8_t written[360];
    ASSERT_EQ(std::fread(written, 1, 360, file), 360u);
    std::fclose(file);
    EXPECT_EQ(0, std::memcmp(written, bytes.data(), 360));
}

TEST_F(PackageSourceTest, FieldTableCoversEveryByteOnce)
{
    // Counts how many table fields claim each header byte: 0 would reveal a gap between fields, 2
    // an overlap.
    int covered[360] = {};
    for (int i = 0; i < kPackageHeaderFieldCount; i++)
        for (int b = 0; b < kPackageHeaderFields[i].width; b++) covered[kPackageHeaderFields[i].offset + b]++;
    for (int b = 0; b < 360; b++) EXPECT_EQ(covered[b], 1) << "byte " << b;
}

TEST_F(PackageSourceTest, FieldValuesAreLittleEndianAndSigned)
{
    uint8_t bytes[360] = {};
    // Low byte first, FE FF is 0xFFFE, which is -2 as a signed 16-bit value; read high byte first
    // it would be -257.
    bytes[292] = 0xFE;
    bytes[293] = 0xFF;  // cameraBlockVersion -2
    // The four bytes 01 00 00 80 form 0x80000001, so both the byte order and the sign bit in the
    // last byte matter.
    bytes[260] = 0x01;
    bytes[263] = 0x80;  // worldObjectsVersion INT32_MIN + 1
    PackageHeader header{};
    packageHeaderFromBytes(&header, bytes);
    EXPECT_EQ(header.cameraBlockVersion, -2);
    EXPECT_EQ(header.worldObjectsVersion, INT32_MIN + 1);
    // Fields are picked by name, so the check does not depend on the table's order.
    for (int i = 0; i < kPackageHeaderFieldCount; i++) {
        const PackageHeaderField& f = kPackageHeaderFields[i];
        if (std::strcmp(f.name, "cameraBlockVersion") == 0) {
            EXPECT_EQ(packageHeaderFieldValue(bytes, f), -2);
        }
        if (std::strcmp(f.name, "worldObjectsVersion") == 0) {
            // The comparison is made in 64 bits, where a value widened without its sign would show
            // as 2147483649.
            EXPECT_EQ(packageHeaderFieldValue(bytes, f), int64_t(INT32_MIN) + 1);
        }
    }
}

TEST_F(PackageSourceTest, ShortHeaderLeavesMissingFieldsZero)
{
    std::vector<uint8_t> bytes = fixture("script_only");
    // The cut keeps cameraBlockVersion, whose bytes start at 292, but loses the later fields
    // checked below.
    bytes.resize(300);
    PackageSource source = packageSourceFromMemory(bytes.data(), uint32_t(bytes.size()));
    PackageHeader header{};
    // The preset 9 shows that the reader clears the field: the whole fixture holds 5, so 0 can be
    // neither the old value nor the stored one.
    header.scriptFormat = 9;
    readPackageHeader(nullptr, &header, &source);
    EXPECT_EQ(header.cameraBlockVersion, 3);
    EXPECT_EQ(header.scriptFormat, 0);
    EXPECT_EQ(header.renderMode, 0);
}

TEST_F(PackageSourceTest, MemoryBlockReadsCopyAtMostWhatRemains)
{
    const uint8_t block[6] = {1, 2, 3, 4, 5, 6};
    PackageSource source = packageSourceFromMemory(block, sizeof block);
    uint8_t dst[8];
    std::memset(dst, 0xAA, sizeof dst);
    // One item of 4 bytes returns 4, so a memory source counts bytes, not items.
    EXPECT_EQ(packageSourceRead(dst, 4, 1, &source), 4u);
    EXPECT_EQ(dst[3], 4);
    // Starts inside, runs past the end: the two bytes left, not 1975.
    std::memset(dst, 0xAA, sizeof dst);
    EXPECT_EQ(packageSourceRead(dst, 4, 1, &source), 2u);
    EXPECT_EQ(dst[0], 5);
    EXPECT_EQ(dst[1], 6);
    EXPECT_EQ(dst[2], 0xAA);
    // Used up: 1975 and the destination unchanged.
    std::memset(dst, 0xAA, sizeof dst);
    EXPECT_EQ(packageSourceRead(dst, 4, 1, &source), 1975u);
    EXPECT_EQ(dst[0], 0xAA);
    EXPECT_EQ(packageSourceRemaining(&source), 0u);
    packageSourceClose(&source);  // a memory block source is not freed
}

TEST_F(PackageSourceTest, FileSourceReadsItemsAndAFailedOpenReadsNothing)
{
    std::string path = fixturePath("zero_header");
    PackageSource* source = packageSourceOpen(path.c_str(), "rb");
    ASSERT_NE(source, nullptr);
    ASSERT_NE(source->file, nullptr);
    EXPECT_EQ(packageSourceRemaining(source), 360u);
    uint8_t dst[400];
    // A file source counts items as fread does: 10 items of 4 bytes take 40 of the 360 bytes and
    // leave 320.
    EXPECT_EQ(packageSourceRead(dst, 4, 10, source), 10u);
    EXPECT_EQ(packageSourceRemaining(source), 320u);
    // Only 320 bytes remain for the 400 requested, giving 80 whole items.
    EXPECT_EQ(packageSourceRead(dst, 4, 100, source), 80u);
    packageSourceClose(source);

    PackageSource* missing = packageSourceOpen((fixtureDir() + "/no-such.pak").c_str(), "rb");
    // A failed open still returns a source; the failure shows only in its null file, and that
    // source must be closed too.
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->file, nullptr);
    std::memset(dst, 0x55, sizeof dst);
    EXPECT_EQ(packageSourceRead(dst, 4, 1, missing), 0u);
    EXPECT_EQ(dst[0], 0x55);
    EXPECT_EQ(packageSourceRemaining(missing), 0u);
    packageSourceClose(missing);  // closes no file

    // A folder opens as a file would but holds no package.
    PackageSource* folder = packageSourceOpen(fixtureDir().c_str(), "rb");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->file, nullptr);
    packageSourceClose(folder);
}

TEST_F(PackageSourceTest, MemoryPackageIsReadOnceThenFilesAgain)
{
    const uint8_t bytes[8] = {1, 0, 0, 0, 2, 0, 0, 0};
    setMemoryPackage(bytes, sizeof bytes);
    // Null here is not a failure: it is the handle that the following reads and the close pass on
    // to reach the memory package.
    EXPECT_EQ(packageSourceOpen(fixturePath("zero_header").c_str(), "rb"), nullptr);
    int32_t value = 0;
    EXPECT_EQ(packageSourceRead(&value, 4, 1, nullptr), 4u);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(packageSourceRead(&value, 4, 1, nullptr), 4u);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(packageSourceRead(&value, 4, 1, nullptr), 1975u);
    EXPECT_EQ(value, 2);
    // Closing the null source drops the memory package, which lets the next open reach the disk
    // again.
    packageSourceClose(nullptr);
    EXPECT_EQ(memoryPackage.bytes, nullptr);
    PackageSource* file = packageSourceOpen(fixturePath("zero_header").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_NE(file->file, nullptr);
    packageSourceClose(file);
}

TEST_F(PackageSourceTest, MemoryPackageFeedsTheBlockReader)
{
    // A framed raw block read through the block reader's file path comes
    // from the memory package once the source layer installed its reader.
    const uint8_t framed[] = {3, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'};
    // The block reader is given a null file below, so the memory package's reader has to be
    // installed before the load.
    installMemoryPackageRead();
    setMemoryPackage(framed, sizeof framed);
    BlockReader reader;
    blockReaderInit(&reader);
    blockReaderSetUncompressed(&reader);
    // The result counts the whole frame, 4 + 4 + 3 = 11 bytes, whereas the block's own size is
    // just the 3 bytes of content.
    EXPECT_EQ(blockReaderLoadFromFile(&reader, nullptr), sizeof framed);
    EXPECT_EQ(blockReaderGetSize(&reader), 3);
    EXPECT_EQ(blockReaderGetByte(&reader), 'a');
    freeDataBlock(&reader);
}

TEST_F(PackageSourceTest, StoredFilesAreFoundByTheirBareName)
{
    SceneContextPtr scene = makeSceneContext();
    EXPECT_EQ(findPackageFile(scene.get(), "cube.obj"), nullptr);  // empty list
    ASSERT_EQ(loadFixture(scene.get(), "script_only"), 0);
    const PackageFileEntry* cube = findPackageFile(scene.get(), "cube.obj");
    ASSERT_NE(cube, nullptr);
    EXPECT_STREQ(cube->name, "models/cube.obj");
    EXPECT_EQ(cube->length, 32);
    EXPECT_EQ(0, std::memcmp(cube->data, "v 0 0 0\n", 8));
    const PackageFileEntry* ping = findPackageFile(scene.get(), "ping.wav");
    ASSERT_NE(ping, nullptr);
    EXPECT_EQ(ping->length, 200);
    // Index 199 is the last of the 200 bytes, so this shows the content was kept through to its
    // end.
    EXPECT_EQ(ping->data[199], 199);
    EXPECT_NE(findPackageFile(scene.get(), "readme.txt"), nullptr);
    EXPECT_EQ(findPackageFile(scene.get(), "models/cube.obj"), nullptr);  // not by a partial path
    EXPECT_EQ(findPackageFile(scene.get(), "CUBE.OBJ"), nullptr);         // case-sensitive
    EXPECT_EQ(findPackageFile(scene.get(), "cube"), nullptr);
}

}  // namespace
