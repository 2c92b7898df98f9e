// The package writer for scenes without objects and textures: headers under
// every option bit and the file walked by the independent inspector
// (tools/pkginspect.py over tests/assets/package_layout.py), round trips
// through the reader, the sections the Python writer writes byte for byte,
// the refusals and the failed writes that leave nothing behind.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/package_files.h"
#include "package/package_header.h"
#include "package/package_writer.h"
#include "package_test_support.h"
#include "scene/scene_context.h"

namespace {

using packagetest::dumpOf;
using packagetest::readFile;

// What pkginspect.py printed for a package, and its exit status.
struct Inspection {
    // Stays -1 when the shell could not be started or the inspector ended without a normal exit,
    // so a test that expects 0 fails in those cases too.
    int status = -1;
    std::map<std::string, std::string> header;              // field name -> value as printed
    std::map<std::string, std::pair<long, long>> sections;  // name -> offset, size
    // Every output line without its newline, error output included, because the command sends
    // stderr into the same pipe.
    std::vector<std::string> lines;

    // Matches only at the start of a line. Callers close the prefix with a quote and a space, as
    // in "file 'tex.png' ", so that a longer name cannot match by accident. A line shorter than
    // the prefix compares unequal.
    bool has(const std::string& prefix) const
    {
        for (const std::string& line : lines)
            if (line.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    }
    // An absent field gives -999999, which none of the expected values use, so it fails the
    // comparison instead of passing as 0. The text is read as decimal, and a value that does not
    // start with a number makes std::stol throw.
    long field(const std::string& name) const
    {
        auto it = header.find(name);
        return it == header.end() ? -999999 : std::stol(it->second);
    }
};

// Runs the inspector as a child process and sorts its output by line prefix: "header " lines fill
// the field map, "section " lines the offset and size map. Each line is also kept whole for has(),
// whatever its prefix.
Inspection inspect(const std::string& path)
{
    Inspection result;
    // The macros are string literals joined at compile time. The escaped quotes keep paths with
    // spaces as one shell argument.
    std::string command = "\"" KRU_PYTHON "\" \"" KRU_SOURCE_DIR "/tools/pkginspect.py\" \"" + path + "\" 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char line[8192];
    // Output is read in pieces of at most 8191 characters, so a longer line would arrive as
    // several entries in lines.
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        result.lines.push_back(text);
        if (text.compare(0, 7, "header ") == 0) {
            // The name starts behind the 7 characters of "header ". In "header rawBlocks 1" the
            // next space is at 16, so the name is the 9 characters from 7 and the value is "1".
            size_t space = text.find(' ', 7);
            result.header[text.substr(7, space - 7)] = text.substr(space + 1);
        } else if (text.compare(0, 8, "section ") == 0) {
            char name[64];
            long offset, size;
            // The width 63 leaves room for the NUL in name. A line enters the map only if name,
            // offset and size were all read.
            if (std::sscanf(text.c_str(), "section %63s offset=%ld size=%ld", name, &offset, &size) == 3)
                result.sections[name] = {offset, size};
        }
    }
    // pclose waits for the child and returns a wait status, not the exit code, so the code has to
    // be taken out with the macros below.
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Allocated with malloc because setScript releases the slots with free. The size includes the NUL.
char* copyText(const std::string& text)
{
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// The old text is freed first, so a slot can be set repeatedly. A null text leaves the slot
// absent, which is a different state from an empty string.
void setScript(SceneContext* scene, int n, const char* text)
{
    std::free(scene->scriptTexts[n]);
    scene->scriptTexts[n] = text ? copyText(text) : nullptr;
}

int32_t i32At(const std::vector<uint8_t>& bytes, size_t at)
{
    // A read past the end gives -999999 rather than touching memory outside the vector, so a
    // truncated file shows up as a failed comparison.
    if (at + 4 > bytes.size()) return -999999;
    // Assembled as little-endian from unsigned bytes, independent of the host's byte order and
    // without shifting into a sign bit.
    return int32_t(uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                   uint32_t(bytes[at + 3]) << 24);
}

// Every file name in a folder.
std::vector<std::string> filesIn(const std::string& dir)
{
    // A folder that cannot be opened gives an empty list. Subfolders are listed like files, and
    // readdir promises no order, so the tests compare at most one name or only the count.
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Gives each test an empty folder and a fresh scene. The tests change the scene, write it through
// write(), and then look at the bytes, at the inspector's report or at a scene loaded back.
class PackageWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        packagetest::resetProcessValues();
        // Process id and test name together keep test processes that run at the same time out of
        // each other's folders.
        dir = ::testing::TempDir() + "kru_writer_" + std::to_string(getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        mkdir(dir.c_str(), 0755);
        // The folder may exist from an earlier run with the same process id. Tests that list its
        // contents need it empty.
        for (const std::string& name : filesIn(dir)) std::remove((dir + "/" + name).c_str());
        scene = makeSceneContext();
        ASSERT_TRUE(scene);
    }
    void TearDown() override
    {
        // Some tests switch the logs off. They are process-wide settings, so they are put back for
        // the tests that follow.
        setPackageWriteLog(stderr);
        setPackageLoadLog(stderr);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    // Without an option word the write is script-only. Callers that pass options themselves must
    // include kWriteScriptOnly if they want that.
    bool write(const std::string& name, uint32_t options = kWriteScriptOnly)
    {
        return writeScenePackage(scene.get(), path(name).c_str(), 0, 0, 0, options);
    }

    // A scene with something in every section this writer stores.
    void fillScene()
    {
        SceneContext* s = scene.get();
        std::snprintf(s->headerText, sizeof s->headerText, "%s", "The scene's text.");
        std::memcpy(s->headerText + 40, "left over", 9);  // behind the NUL: stored as zeros
        // The PNG signature followed by three arbitrary bytes, 11 in all. It is not a complete
        // picture, so the tests that use it rely on the bytes being carried through, not decoded.
        static const uint8_t png[] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 1, 2, 3};
        s->package.preview = static_cast<uint8_t*>(std::malloc(sizeof png));
        std::memcpy(s->package.preview, png, sizeof png);
        s->package.previewLength = int32_t(sizeof png);
        setScript(s, 0, "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
        setScript(s, 1, "// further one\n");
        // Leaves a gap between two further scripts, so the numbering of the later one has to
        // survive an absent neighbour.
        setScript(s, 2, nullptr);
        setScript(s, 3, "// further three\n");
        // The values depend on the index, so a shifted or truncated table would not compare equal.
        // The two byte tables below repeat with different periods, 11 and 13, so swapping them
        // would show as well.
        for (int i = 0; i < kSceneScriptSettings; i++) s->package.scriptSettings[i] = 1000 - i * 7;
        for (int i = 0; i < kSceneSmoothingEntries; i++) s->package.smoothing[i] = uint8_t(i % 11);
        for (int i = 0; i < kSceneAddedTagEntries; i++) s->package.addedTags[i] = uint8_t(i % 13);
        s->objectLinkCount = 2;
        s->objectLinks[0].key = 12;
        s->objectLinks[0].kind = 1;
        s->objectLinks[0].linkCount = 2;
        s->objectLinks[0].linked[0] = 3;
        s->objectLinks[0].linked[1] = -4;
        s->objectLinks[0].positions[0] = {1, 2, 3};
        s->objectLinks[0].positions[1] = {-1, 0.5f, 9};
        s->objectLinks[1].key = 99;
        s->objectLinks[1].linkCount = 1;
        s->objectLinks[1].linked[0] = 7;
        s->objectLinks[1].positions[0] = {4, 4, 4};
        s->focusObject = 5;
        for (int i = 0; i < 4; i++) s->package.cameraValues[i] = 20 + i;
        s->xdep = 300;
        s->ydep = -200;
        s->zoom = 1234.5f;
        // This value and the shadow settings below are globals, not members of the scene. They
        // outlive it, which is why SetUp resets the process values first.
        mainScene.glowValue = 17;
        s->package.cameraMode = 2;
        for (int i = 0; i < kSceneViewCount; i++) {
            s->package.viewFocus[i] = 40 + i;
            s->package.viewCameraModes[i] = uint8_t(i + 1);
            s->visibilityLimits[i] = 8 + i;
        }
        s->sceneId = 4242;
        s->package.cameraExtra[0] = -3;
        s->package.cameraExtra[1] = 33;
        s->ambient = {0.25f, 0.5f, 0.75f, 1};
        s->ambientSecond = {0.1f, 0.2f, 0.3f, 0.4f};
        s->dayLightColor = {0.9f, 0.8f, 0.7f, 0.6f};
        for (int i = 0; i < 4; i++) s->package.colourExtra[i] = float(i) * 1.5f;
        s->dayLightVector = {0, -1, 0.5f};
        shadowDepthMulti.y = 7.25f;
        shadowMapScaleSetting = 12;
        shadowMapIntegerSetting = 3;
        s->package.daylightShadowMode = 1;
        s->package.sceneOption = 9;
        s->package.reliefMapsEnabled = 1;
        s->toneCurveCopies = 1;
        s->renderMode = 3;
        s->package.effectDeferral = 2;
        s->package.uploadDeferral = 1;
        // Two long runs of one colour, then a different value for each entry from 440 on. The
        // multiplication is unsigned, so passing 32 bits wraps in a defined way.
        for (int i = 0; i < kSceneTextureCount; i++)
            s->textureTables.textures[i].averageColor = i < 100   ? 0xff707070u
                                                        : i < 440 ? 0x80102030u
                                                                  : 0x01020304u * uint32_t(i);
        s->pointCloudSize = 250;
        // The three entries cover a name with a forward slash, one with a backslash, and a file
        // with no bytes and a null data pointer.
        ASSERT_TRUE(packageFilesAdd(&s->packageFiles, "images/sky.png", "PNGDATA", 7));
        ASSERT_TRUE(packageFilesAdd(&s->packageFiles, "sounds\\ping.ogg", "OggS....", 8));
        ASSERT_TRUE(packageFilesAdd(&s->packageFiles, "empty.bin", nullptr, 0));
    }

    std::string dir;
    SceneContextPtr scene;
};

TEST_F(PackageWriter, HeadersUnderEveryOptionBit)
{
    setScript(scene.get(), 0, "void OPEN()\n{\n}\n");
    struct Case {
        // The row for 0 is the base, and 0x4, 0x8 and 0x100 change none of these fields. 0x20
        // turns the storage generation from 2 to 0, 0x40 and 0x80 select encodings 3 and 4 with an
        // extra banner line, 0x200 clears the smoothing format, 0x800 sets raw pixels and 0x1000
        // raw blocks.
        uint32_t option;
        const char* bannerEnd;  // the last banner line
        int encoding, smoothing, rawBlocks, storage, rawPixels;
    } cases[] = {
        {0, "version 6.2\r\n", 0, 2, 0, 2, 0},     {0x4, "version 6.2\r\n", 0, 2, 0, 2, 0},
        {0x8, "version 6.2\r\n", 0, 2, 0, 2, 0},   {0x20, "version 6.2\r\n", 0, 2, 0, 0, 0},
        {0x40, "PACK!\r\n", 3, 2, 0, 2, 0},        {0x80, "PACK32!\r\n", 4, 2, 0, 2, 0},
        {0x100, "version 6.2\r\n", 0, 2, 0, 2, 0}, {0x200, "version 6.2\r\n", 0, 0, 0, 2, 0},
        {0x800, "version 6.2\r\n", 0, 2, 0, 2, 1}, {0x1000, "version 6.2\r\n", 0, 2, 1, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "option 0x" << std::hex << c.option);
        // The number in the name is decimal: option 0x40 writes h64.pak.
        std::string name = "h" + std::to_string(c.option) + ".pak";
        ASSERT_TRUE(write(name, kWriteScriptOnly | c.option));
        Inspection in = inspect(path(name));
        EXPECT_EQ(in.status, 0) << in.lines.back();
        // Versions and formats of object, light and texture data. They stay 0 under every option
        // here because each write is script-only.
        for (const char* zero : {"worldObjectsVersion", "addedObjectsVersion", "lightsFormat", "reserved272",
                                 "boneTreesFormat", "precalcVersion", "lightmapsFormat", "nodeGraphsPresent",
                                 "boneWeightsFormat", "texturesFormat", "bumpMapsFormat", "keyframesVersion"})
            EXPECT_EQ(in.field(zero), 0) << zero;
        // The bytes 'K', 'R', 'U', NUL read as a little-endian integer: 0x4b, 0x52, 0x55, 0x00.
        // The same four bytes are compared directly below.
        EXPECT_EQ(in.field("magic"), 0x0055524bL);
        EXPECT_EQ(in.field("objectEncoding"), c.encoding);
        EXPECT_EQ(in.field("smoothingFormat"), c.smoothing);
        EXPECT_EQ(in.field("rawBlocks"), c.rawBlocks);
        EXPECT_EQ(in.field("storageGeneration"), c.storage);
        EXPECT_EQ(in.field("rawPixels"), c.rawPixels);
        // The section exists exactly when the smoothing format is not 0, so a reader must check
        // the field before it expects those bytes.
        EXPECT_EQ(in.sections.count("render-bytes"), c.smoothing ? 1u : 0u);
        // Fields that no option in the table changes. The script format is 5 because a main script
        // is set, and the embedded files format is 0 because the scene has no files.
        for (auto [field, value] : std::initializer_list<std::pair<const char*, long>>{{"cameraBlockVersion", 3},
                                                                                       {"planeParamsPresent", 1},
                                                                                       {"lightmapsRgb", 1},
                                                                                       {"addedTagsFormat", 3},
                                                                                       {"colourBlockVersion", 3},
                                                                                       {"scriptFormat", 5},
                                                                                       {"addedBumpFormat", 2},
                                                                                       {"addedDrawFlagsPresent", 1},
                                                                                       {"linksVersion", 2},
                                                                                       {"embeddedFilesFormat", 0}})
            EXPECT_EQ(in.field(field), value) << field;

        // The banner in the file: CR LF lines, NUL bytes up to offset 260.
        std::vector<uint8_t> bytes = readFile(path(name));
        ASSERT_GE(bytes.size(), 360u);
        std::string banner = std::string(kPackageBannerFirstLine) + "\r\nversion 6.2\r\n";
        // Encodings 3 and 4 add a third line behind the version line. For the other rows bannerEnd
        // is the version line itself and nothing is added.
        if (std::strcmp(c.bannerEnd, "version 6.2\r\n")) banner += c.bannerEnd;
        // Building the string from a pointer stops at the first NUL, so this also proves that the
        // banner ends right after its last line.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 4), banner);
        for (size_t at = 4 + banner.size(); at < 260; at++) ASSERT_EQ(bytes[at], 0) << at;
        EXPECT_EQ(std::memcmp(bytes.data(), "KRU", 4), 0);
        // The header copy holds what was written.
        EXPECT_EQ(std::memcmp(scene->header, bytes.data(), 360), 0);
    }
}

TEST_F(PackageWriter, SceneValuesInTheHeader)
{
    fillScene();
    scene->package.vegetationSwitch = 1;
    ASSERT_TRUE(write("v.pak"));
    Inspection in = inspect(path("v.pak"));
    EXPECT_EQ(in.status, 0);
    // The scene with only a script gets 3 here, so the version follows the scene's content and not
    // the options alone.
    EXPECT_EQ(in.field("cameraBlockVersion"), 4);
    EXPECT_EQ(in.field("keepPrecalcCopies"), 1);
    EXPECT_EQ(in.field("daylightShadowMode"), 1);
    EXPECT_EQ(in.field("textBlockPresent"), 1);
    EXPECT_EQ(in.field("previewPresent"), 1);
    EXPECT_EQ(in.field("sceneOption"), 9);
    EXPECT_EQ(in.field("toneCurveCopies"), 1);
    EXPECT_EQ(in.field("renderMode"), 3);
    EXPECT_EQ(in.field("embeddedFilesFormat"), 2);
    // Two nibbles in one field: the effect deferral 2 is the high one and the upload deferral 1
    // the low one, giving 0x21.
    EXPECT_EQ(in.field("deferredTextures"), 0x21);

    scene->renderMode = 7;  // not a render mode: stored as 0
    ASSERT_TRUE(write("m.pak"));
    EXPECT_EQ(inspect(path("m.pak")).field("renderMode"), 0);
}

TEST_F(PackageWriter, SceneWithoutScriptOrFiles)
{
    // Slot 0 holds the main script and is empty here. Without it the writer stores no script
    // section, and this further text is dropped with it.
    setScript(scene.get(), 1, "// a further script without a main script\n");
    ASSERT_TRUE(write("empty.pak"));
    Inspection in = inspect(path("empty.pak"));
    EXPECT_EQ(in.status, 0);
    EXPECT_EQ(in.field("scriptFormat"), 0);
    EXPECT_EQ(in.field("embeddedFilesFormat"), 0);
    EXPECT_EQ(in.field("textBlockPresent"), 0);
    EXPECT_EQ(in.field("previewPresent"), 0);
    EXPECT_EQ(in.sections.count("script"), 0u);
    EXPECT_FALSE(in.has("script "));  // nor the further texts
    EXPECT_EQ(in.sections.count("files"), 0u);
    // Header, render bytes, empty links, object settings, lighting, tags, trailer.
    std::vector<uint8_t> bytes = readFile(path("empty.pak"));
    // The sum is 18740 bytes. The trailer's share is 8 + 448 * 4 + 12 = 1812, one four-byte colour
    // for each of 448 textures between its fixed parts.
    EXPECT_EQ(bytes.size(), size_t(360 + 8192 + 4 + 92 + 88 + 8192 + (8 + 448 * 4 + 12)));
    // The tags take 8192 bytes and the trailer must begin right behind them, with no gap.
    EXPECT_EQ(in.sections["added-tags"].first + 8192, in.sections["trailer"].first);
}

TEST_F(PackageWriter, StoredFilesByBareName)
{
    // The folder part is removed before the limit applies, so 1023 of the 1500 letters remain, as
    // checked below.
    std::string longName = "deep/" + std::string(1500, 'n');
    ASSERT_TRUE(packageFilesAdd(&scene->packageFiles, "a/b\\c/tex.png", "12345", 5));
    ASSERT_TRUE(packageFilesAdd(&scene->packageFiles, longName.c_str(), "x", 1));
    ASSERT_TRUE(packageFilesAdd(&scene->packageFiles, "/rooted", "yz", 2));
    ASSERT_TRUE(write("files.pak"));
    Inspection in = inspect(path("files.pak"));
    EXPECT_EQ(in.status, 0);
    ASSERT_EQ(in.sections.count("files"), 1u);
    EXPECT_TRUE(in.has("file 'tex.png' "));
    EXPECT_TRUE(in.has("file '" + std::string(1023, 'n') + "' "));
    EXPECT_TRUE(in.has("file '/rooted' "));  // a separator only in front is kept
    EXPECT_TRUE(in.has("files 3"));

    std::vector<uint8_t> bytes = readFile(path("files.pak"));
    auto [start, size] = in.sections["files"];
    // The section opens with the marker 666 and closes with -1 where the next record size would
    // stand.
    EXPECT_EQ(i32At(bytes, size_t(start)), 666);
    // A record's size does not count its own four bytes: 7 for the name, 1 for its NUL, a
    // four-byte field and 5 bytes of data make 17.
    EXPECT_EQ(i32At(bytes, size_t(start + 4)), int32_t(std::strlen("tex.png") + 1 + 4 + 5));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + start + 8), "tex.png");
    EXPECT_EQ(i32At(bytes, size_t(start + size - 4)), -1);

    SceneContextPtr loaded = makeSceneContext();
    // Any result other than a failed load is accepted here, as only the stored files matter to
    // this test.
    ASSERT_NE(loadScenePackage(loaded.get(), path("files.pak").c_str(), 0), kPackageLoadFailed);
    const PackageFileEntry* entry = findPackageFile(loaded.get(), "tex.png");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry->data), size_t(entry->length)), "12345");
}

TEST_F(PackageWriter, RoundTripGivesTheSourceDump)
{
    fillScene();
    std::vector<float> seen;
    // The progress callback is a lambda without captures, so it reaches the local vector through
    // this static pointer.
    static std::vector<float>* sink;
    sink = &seen;
    scene->package.writeProgress = [](float f) { sink->push_back(f); };
    ASSERT_TRUE(write("round.pak"));
    // Compares order and count as well as values: each step must be reported once, in the order of
    // the table.
    EXPECT_EQ(seen, std::vector<float>(kPackageWriteProgress, kPackageWriteProgress + kPackageWriteProgressSteps));
    EXPECT_EQ(inspect(path("round.pak")).status, 0);

    SceneContextPtr loaded = makeSceneContext();
    ASSERT_EQ(loadScenePackage(loaded.get(), path("round.pak").c_str(), 0), 0);
    // The settings a load derives from the header itself; an absent further
    // script loads as an empty one, and files are stored by bare name.
    scene->package.textureNameSwitch = 1;
    setScript(scene.get(), 2, "");
    // The source's names are shortened to what the file stores. A bare name is never longer than
    // the full one, so it fits in the same allocation, and memmove takes the NUL along.
    for (int i = 0; i < scene->packageFiles.count; i++) {
        char* name = scene->packageFiles.entries[i].name;
        char bare[1024];
        packageBareFileName(name, bare, 1023);
        std::memmove(name, bare, std::strlen(bare) + 1);
    }
    // The file holds one render mode, and the load sets the interior and dynamic modes from it.
    // The source gets the same values so that the dumps can match.
    scene->renderModeInterior = scene->renderModeDynamic = scene->renderMode;
    EXPECT_EQ(dumpOf(loaded.get()), dumpOf(scene.get()));
    EXPECT_STREQ(loaded->headerText, "The scene's text.");
    EXPECT_EQ(loaded->headerText[40], 0);
    EXPECT_EQ(loaded->scriptTexts[2] ? std::strlen(loaded->scriptTexts[2]) : 0u, 0u);

    // Written again from the loaded scene: the same file.
    SceneContext* first = scene.release();
    // The source scene is destroyed before the second write, so that file can only come from the
    // loaded scene and the process globals.
    deleteSceneContext(first);
    scene = std::move(loaded);
    ASSERT_TRUE(write("again.pak"));
    EXPECT_EQ(readFile(path("again.pak")), readFile(path("round.pak")));
}

TEST_F(PackageWriter, TextBlockIsBounded)
{
    // With no NUL to stop at, the writer has to cut the text itself. The block starts behind the
    // 360-byte header and is 4096 bytes long: 4095 letters, then a NUL.
    std::memset(scene->headerText, 'T', sizeof scene->headerText);  // no NUL in the area
    ASSERT_TRUE(write("text.pak"));
    std::vector<uint8_t> bytes = readFile(path("text.pak"));
    ASSERT_GE(bytes.size(), 360u + 4096u);
    EXPECT_EQ(bytes[360 + 4094], 'T');
    EXPECT_EQ(bytes[360 + 4095], 0);
    EXPECT_EQ(inspect(path("text.pak")).status, 0);
    SceneContextPtr loaded = makeSceneContext();
    ASSERT_EQ(loadScenePackage(loaded.get(), path("text.pak").c_str(), 0), 0);
    EXPECT_EQ(strnlen(loaded->headerText, sizeof loaded->headerText), 4095u);
}

// The Python writer's script-only fixture, loaded and written again: the
// header and the sections whose layout both writers share come out byte for
// byte.
TEST_F(PackageWriter, MatchesThePythonWriter)
{
    std::string fixture = packagetest::fixturePath("script_only");
    ASSERT_EQ(loadScenePackage(scene.get(), fixture.c_str(), 0), 0);
    ASSERT_TRUE(write("py.pak"));
    std::vector<uint8_t> ours = readFile(path("py.pak"));
    std::vector<uint8_t> theirs = readFile(fixture);
    ASSERT_GE(ours.size(), 360u);
    ASSERT_GE(theirs.size(), 360u);
    EXPECT_EQ(std::vector<uint8_t>(ours.begin(), ours.begin() + 360),
              std::vector<uint8_t>(theirs.begin(), theirs.begin() + 360));
    Inspection a = inspect(path("py.pak"));
    Inspection b = inspect(fixture);
    EXPECT_EQ(a.status, 0);
    // Each section is found at its own offset in each file, so the two files may place it
    // differently. The sizes must agree before the bytes are compared, or the comparison could run
    // past the shorter one.
    for (const char* name : {"text", "preview", "render-bytes", "object-settings", "lighting", "added-tags"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(a.sections.count(name), 1u);
        ASSERT_EQ(b.sections.count(name), 1u);
        auto [ao, as] = a.sections[name];
        auto [bo, bs] = b.sections[name];
        ASSERT_EQ(as, bs);
        EXPECT_EQ(std::memcmp(ours.data() + ao, theirs.data() + bo, size_t(as)), 0);
    }
    // The texts and files by content (the Python writer stores names with
    // their folders and script lengths without the NUL).
    for (const std::string& line : b.lines)
        if (line.compare(0, 7, "script ") == 0) {
            EXPECT_TRUE(a.has(line)) << line;
        }
    // The prefix ends before the offset's number, which may differ between the two writers. The
    // name is the bare one, without its folder.
    EXPECT_TRUE(a.has("file 'cube.obj' offset="));
    EXPECT_TRUE(a.has("trailer colours count=448 0-9:ff707070 10-19:ff102030 20-446:ff707070 447-447:80ffffff"));
    EXPECT_TRUE(a.has("trailer point cloud size 250"));
}

// The reader's save request: the loaded scene is written at the end of the
// load, and a refused save leaves the load as it is.
TEST_F(PackageWriter, SaveRequestOfTheReader)
{
    std::string fixture = packagetest::fixturePath("script_only");
    std::string saved = path("saved.pak");
    // The request holds a bare pointer into saved, so that string has to stay alive and unchanged
    // until the load has finished.
    scene->package.saveRequest.path = saved.c_str();
    scene->package.saveRequest.options = int32_t(kWriteScriptOnly);
    ASSERT_EQ(loadScenePackage(scene.get(), fixture.c_str(), 0), 0);
    EXPECT_EQ(inspect(saved).status, 0);
    std::vector<uint8_t> savedBytes = readFile(saved), fixtureBytes = readFile(fixture);
    ASSERT_GE(savedBytes.size(), 360u);
    ASSERT_GE(fixtureBytes.size(), 360u);
    EXPECT_EQ(std::memcmp(savedBytes.data(), fixtureBytes.data(), 360), 0);  // the deferral nibbles too
    scene->package.saveRequest.path = nullptr;
    // The save made during the load and a direct write of the loaded scene must give the same
    // file, so the request may not run before the scene is complete.
    ASSERT_TRUE(write("direct.pak"));
    EXPECT_EQ(readFile(saved), readFile(path("direct.pak")));

    setPackageWriteLog(nullptr);
    // A save that fails (its folder does not exist) leaves the load as it was.
    std::string refused = path("missing/refused.pak");
    SceneContextPtr other = makeSceneContext();
    other->package.saveRequest.path = refused.c_str();
    other->package.saveRequest.options = int32_t(kWriteNoObjects);
    // The load still returns 0: a failed save is not reported through the load's result.
    EXPECT_EQ(loadScenePackage(other.get(), fixture.c_str(), 0), 0);
    EXPECT_EQ(dumpOf(other.get()), dumpOf(scene.get()));
    // Only saved.pak and direct.pak: the refused save left no partial or temporary file.
    EXPECT_EQ(filesIn(dir).size(), 2u);
}

TEST_F(PackageWriter, RefusalsWriteNothing)
{
    setScript(scene.get(), 0, "void OPEN()\n{\n}\n");
    setPackageWriteLog(nullptr);
    // The length promises 16 bytes while the preview pointer is still null, so the writer must
    // refuse instead of reading from it.
    scene->package.previewLength = 16;  // a preview size without its bytes
    EXPECT_FALSE(write("refused.pak"));
    scene->package.previewLength = 0;
    EXPECT_FALSE(writeScenePackage(scene.get(), nullptr, 0, 0, 0, kWriteScriptOnly));
    EXPECT_FALSE(writeScenePackage(nullptr, path("refused.pak").c_str(), 0, 0, 0, kWriteScriptOnly));
    EXPECT_TRUE(filesIn(dir).empty());
    // The header copy is left as it was.
    for (uint8_t byte : scene->header) ASSERT_EQ(byte, 0);
}

TEST_F(PackageWriter, FailedWritesLeaveNoFile)
{
    setScript(scene.get(), 0, "void OPEN()\n{\n}\n");
    setPackageWriteLog(nullptr);
    // A folder that does not exist.
    EXPECT_FALSE(write("missing/out.pak"));
    // A target that is a folder: the rename fails and the temporary file goes.
    mkdir(path("taken").c_str(), 0755);
    EXPECT_FALSE(write("taken"));
    // The listing contains the folder itself and nothing else, so the temporary file is gone.
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"taken"});
    EXPECT_TRUE(filesIn(path("taken")).empty());
    rmdir(path("taken").c_str());
    // A package written over an older file replaces it whole.
    FILE* old = std::fopen(path("old.pak").c_str(), "wb");
    ASSERT_NE(old, nullptr);
    // 100000 bytes is far longer than the new package, which is the bare scene's 18740 bytes plus
    // a short script. Writing in place without truncating would leave a tail of old bytes.
    std::fputs(std::string(100000, 'x').c_str(), old);
    std::fclose(old);
    ASSERT_TRUE(write("old.pak"));
    EXPECT_EQ(inspect(path("old.pak")).status, 0);
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"old.pak"});
}

// The last separator of either kind ends the folder part, but one at the very front does not
// count, so "/tex.png" stays whole. "dir/" leaves an empty name. The length limit applies to what
// remains: "x/abcdef" with 4 gives "abcd".
TEST(PackageBareFileName, Table)
{
    struct Case {
        const char* name;
        // Counts characters without the NUL, so the output buffer needs one byte more: 1024 for a
        // limit of 1023.
        size_t max;
        const char* bare;
    } cases[] = {
        {"tex.png", 1023, "tex.png"},
        {"a/b/tex.png", 1023, "tex.png"},
        {"a\\b\\tex.png", 1023, "tex.png"},
        {"a/b\\tex.png", 1023, "tex.png"},
        {"/tex.png", 1023, "/tex.png"},
        {"dir/", 1023, ""},
        {"", 1023, ""},
        {"abcdef", 3, "abc"},
        {"x/abcdef", 4, "abcd"},
    };
    for (const Case& c : cases) {
        char out[1024];
        packageBareFileName(c.name, out, c.max);
        EXPECT_STREQ(out, c.bare) << c.name;
    }
}

}  // namespace
