// kru-pack in child processes: its packages walked by the independent
// inspector (tools/pkginspect.py) and loaded by kru-pkgdump, repacks that are
// byte-identical, the exit codes of its failures, and the bundled demo
// package that the build writes.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/png_image.h"

namespace {

struct ChildRun {
    int status = -1;
    std::string output;
};

// Runs a shell command line; its exit status and standard output.
ChildRun run(const std::string& command)
{
    ChildRun result;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string shellWord(const std::string& s) { return "'" + s + "'"; }

std::string pack(const std::string& arguments) { return shellWord(KRU_PACK_TOOL) + " " + arguments; }
ChildRun inspect(const std::string& path)
{
    return run(shellWord(KRU_PYTHON) + " " + shellWord(KRU_SOURCE_DIR "/tools/pkginspect.py") + " " + shellWord(path));
}
ChildRun pkgdump(const std::string& path) { return run(shellWord(KRU_PKGDUMP_TOOL) + " " + shellWord(path)); }

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string crcText(const std::string& bytes)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08lx",
                  crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
    return text;
}

bool hasLine(const std::string& output, const std::string& line)
{
    return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
}

// A PNG of w x h pixels of one sample each at `depth` bits (1, 2, 4 or 8),
// colour type `type`, its rows packed from the sample function (MSB first),
// filter None, one IDAT; with a PLTE of the given entries when any. Built here
// with zlib alone.
std::string handMadePng(int w, int h, int depth, int type, int (*sample)(int x, int y),
                        const std::vector<uint8_t>& palette = {})
{
    auto be32 = [](std::string* out, uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out->push_back(char(v >> s));
    };
    auto chunk = [&](std::string* out, const char* type4, const std::string& data) {
        be32(out, uint32_t(data.size()));
        const std::string body = std::string(type4, 4) + data;
        out->append(body);
        be32(out, uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
    };
    std::string raw;
    for (int y = 0; y < h; y++) {
        raw.push_back('\0');
        std::string row(size_t((w * depth + 7) / 8), '\0');
        for (int x = 0; x < w; x++) {
            const int bit = x * depth, v = sample(x, y);
            if (v != 0)  // (a depth that does not divide 8 stores zeros only)
                row[size_t(bit / 8)] = char(uint8_t(row[size_t(bit / 8)]) | (v << (8 - depth - bit % 8)));
        }
        raw += row;
    }
    uLongf zl = compressBound(uLong(raw.size()));
    std::string z(zl, '\0');
    compress2(reinterpret_cast<Bytef*>(&z[0]), &zl, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 9);
    z.resize(zl);
    std::string out("\x89PNG\r\n\x1a\n", 8), ihdr;
    be32(&ihdr, uint32_t(w));
    be32(&ihdr, uint32_t(h));
    ihdr += std::string{char(depth), char(type), 0, 0, 0};
    chunk(&out, "IHDR", ihdr);
    if (!palette.empty()) chunk(&out, "PLTE", std::string(palette.begin(), palette.end()));
    chunk(&out, "IDAT", z);
    chunk(&out, "IEND", "");
    return out;
}

class KruPack : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = ::testing::TempDir() + "kru_pack_" + std::to_string(getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        mkdir(dir.c_str(), 0755);
        writeFile(path("main.kru"), mainScript);
        writeFile(path("further.kru"), furtherScript);
        writeFile(path("sky.png"), image);
        mkdir(path("sub").c_str(), 0755);
        writeFile(path("sub/ping.ogg"), sound);
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }

    std::string dir;
    const std::string mainScript = "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";
    const std::string furtherScript = "// the second further script\r\n";
    const std::string image = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\x07');
    const std::string sound = std::string("OggS\0\0", 6) + std::string(77, 'o');
};

TEST_F(KruPack, PackageWalkedAndLoaded)
{
    std::string out = path("scene.pak");
    ChildRun r = run(pack("-o " + shellWord(out) + " --script " + shellWord(path("main.kru")) + " --script2 " +
                          shellWord(path("further.kru")) + " --file " + shellWord(path("sky.png")) + " --file " +
                          shellWord(path("sub/ping.ogg")) + " --render-mode 2"));
    ASSERT_EQ(r.status, 0);

    ChildRun walk = inspect(out);
    EXPECT_EQ(walk.status, 0) << walk.output;
    EXPECT_TRUE(hasLine(walk.output, "header renderMode 2"));
    EXPECT_TRUE(hasLine(walk.output, "header embeddedFilesFormat 2"));
    EXPECT_TRUE(hasLine(walk.output, "header scriptFormat 5"));
    EXPECT_TRUE(
        hasLine(walk.output, "script 0 length=" + std::to_string(mainScript.size()) + " crc=" + crcText(mainScript)));
    EXPECT_TRUE(hasLine(walk.output, "script settings 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"));
    EXPECT_TRUE(hasLine(walk.output, "script 1 none"));
    EXPECT_TRUE(hasLine(walk.output,
                        "script 2 length=" + std::to_string(furtherScript.size()) + " crc=" + crcText(furtherScript)));
    EXPECT_TRUE(hasLine(walk.output, "script 3 none"));
    EXPECT_NE(walk.output.find("file 'sky.png' offset="), std::string::npos);
    EXPECT_NE(walk.output.find(" size=" + std::to_string(image.size()) + " crc=" + crcText(image)), std::string::npos);
    EXPECT_NE(walk.output.find("file 'ping.ogg' offset="), std::string::npos);
    EXPECT_NE(walk.output.find(" size=" + std::to_string(sound.size()) + " crc=" + crcText(sound)), std::string::npos);
    size_t size = readFile(out).size();
    EXPECT_TRUE(hasLine(walk.output, "end offset=" + std::to_string(size) + " size=" + std::to_string(size)));

    // The reader gives back the source scene: texts, settings, render mode, files.
    ChildRun dump = pkgdump(out);
    ASSERT_EQ(dump.status, 0) << dump.output;
    EXPECT_TRUE(hasLine(dump.output, "result 0"));
    EXPECT_TRUE(
        hasLine(dump.output, "script 0 size=" + std::to_string(mainScript.size()) + " crc=" + crcText(mainScript)));
    EXPECT_TRUE(hasLine(dump.output,
                        "script 2 size=" + std::to_string(furtherScript.size()) + " crc=" + crcText(furtherScript)));
    EXPECT_TRUE(hasLine(dump.output, "script settings 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"));
    EXPECT_NE(dump.output.find("\nsettings renderMode=2 "), std::string::npos);
    EXPECT_TRUE(hasLine(dump.output, "files 2"));
    EXPECT_TRUE(
        hasLine(dump.output, "  file \"sky.png\" size=" + std::to_string(image.size()) + " crc=" + crcText(image)));
    EXPECT_TRUE(
        hasLine(dump.output, "  file \"ping.ogg\" size=" + std::to_string(sound.size()) + " crc=" + crcText(sound)));
}

TEST_F(KruPack, RepackTwiceIsByteIdentical)
{
    ASSERT_EQ(run(pack("-o " + shellWord(path("a.pak")) + " --script " + shellWord(path("main.kru")) + " --script1 " +
                       shellWord(path("further.kru")) + " --file " + shellWord(path("sky.png")) + " --render-mode 3"))
                  .status,
              0);
    ASSERT_EQ(run(pack("--repack " + shellWord(path("a.pak")) + " -o " + shellWord(path("b.pak")))).status, 0);
    ASSERT_EQ(run(pack("--repack " + shellWord(path("b.pak")) + " -o " + shellWord(path("c.pak")))).status, 0);
    std::vector<uint8_t> b = readFile(path("b.pak"));
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b, readFile(path("c.pak")));
    EXPECT_EQ(inspect(path("c.pak")).status, 0);
    // Options that only change header bytes survive a repack.
    ASSERT_EQ(run(pack("--repack " + shellWord(path("b.pak")) + " -o " + shellWord(path("d.pak")) + " --options 1003"))
                  .status,
              0);
    ChildRun walk = inspect(path("d.pak"));
    EXPECT_EQ(walk.status, 0);
    EXPECT_TRUE(hasLine(walk.output, "header rawBlocks 1"));
    EXPECT_TRUE(hasLine(walk.output, "header renderMode 3"));
}

// A repack keeps the keyframes, morph keys, second meshes, skin data and
// node graphs of another writer's packages; a repack of the repack is
// byte-identical.
TEST_F(KruPack, RepackKeepsAnimationAndMeshSections)
{
    for (const char* kind : {"keyframes_8", "skeletons_blocks", "node_graphs"}) {
        SCOPED_TRACE(kind);
        std::string source = path(std::string(kind) + ".pak");
        ASSERT_EQ(run(shellWord(KRU_PYTHON) + " " + shellWord(KRU_SOURCE_DIR "/tests/assets/package_writer.py") + " " +
                      kind + " " + shellWord(source))
                      .status,
                  0);
        ASSERT_EQ(run(pack("--repack " + shellWord(source) + " -o " + shellWord(path("b.pak")))).status, 0);
        ASSERT_EQ(run(pack("--repack " + shellWord(path("b.pak")) + " -o " + shellWord(path("c.pak")))).status, 0);
        std::vector<uint8_t> b = readFile(path("b.pak"));
        ASSERT_FALSE(b.empty());
        EXPECT_EQ(b, readFile(path("c.pak")));
        ChildRun walk = inspect(path("c.pak"));
        EXPECT_EQ(walk.status, 0) << walk.output;
        if (std::string(kind) == "keyframes_8") {
            EXPECT_TRUE(hasLine(walk.output, "header keyframesVersion 8"));
            EXPECT_NE(walk.output.find("keyframes enabled=1 key=2 lastKey=2 speed=15"), std::string::npos)
                << walk.output;
        } else if (std::string(kind) == "skeletons_blocks") {
            EXPECT_TRUE(hasLine(walk.output, "morph keys 1 keys=2"));
            EXPECT_TRUE(hasLine(walk.output, "second meshes 2"));
        } else {
            EXPECT_TRUE(hasLine(walk.output, "node graph 1 nodes=3 children=3")) << walk.output;
        }
    }
}

// --texture stores the PNG's bytes unchanged as slot N's file and its
// average colour in the trailer; --demo-geometry gives a floor and a cube of
// 12 faces each (kind 2, smoothing 1) in the raw-block encoding; a repack of
// that keeps every section, and a repack of the repack is byte-identical.
TEST_F(KruPack, TexturesAndDemoGeometry)
{
    std::vector<uint8_t> rgba(4 * 4 * 4);
    for (size_t i = 0; i < rgba.size(); i++) rgba[i] = uint8_t(i % 4 == 3 ? 255 : i * 11);
    ImageBuffer image;
    image.pixels = rgba.data();
    image.width = 4;
    image.height = 4;
    std::vector<uint8_t> png(pngEncodedBound(4, 4, 4));
    size_t n = 0;
    ASSERT_EQ(encodePNGMemoryRgba(&image, 0, png.data(), png.size(), &n), 0);
    png.resize(n);
    writeFile(path("wall.png"), std::string(png.begin(), png.end()));
    std::string out = path("demo.pak");
    ASSERT_EQ(run(pack("-o " + shellWord(out) + " --script " + shellWord(path("main.kru")) + " --texture " +
                       shellWord("12=" + path("wall.png")) + " --demo-geometry"))
                  .status,
              0);
    std::vector<uint8_t> bytes = readFile(out);
    ASSERT_GT(bytes.size(), 360u);
    EXPECT_EQ(bytes[332], 0);  // raw-block encoding
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), png.begin(), png.end()), bytes.end());
    // kru-pkgdump releases what it loaded: under the sanitizers the leak
    // check runs for it too.
    ChildRun dump = pkgdump(out);
    ASSERT_EQ(dump.status, 0);
    EXPECT_NE(dump.output.find("  texturesFormat 2\n"), std::string::npos);
    EXPECT_NE(dump.output.find("world objects 2\n"), std::string::npos);
    EXPECT_NE(dump.output.find("\"FLOOR\" vertices=8 faces=12 kind=2"), std::string::npos);
    EXPECT_NE(dump.output.find("\"CUBE\" vertices=8 faces=12 kind=2"), std::string::npos);
    // The average colour of the five samples of the 4 x 4 pattern.
    uint32_t sum[4] = {};
    const int samples[5][2] = {{2, 2}, {1, 2}, {3, 2}, {2, 1}, {2, 3}};
    for (const auto& p : samples)
        for (int c = 0; c < 4; c++) sum[c] += rgba[(size_t(p[1]) * 4 + size_t(p[0])) * 4 + size_t(c)];
    char colour[32];
    std::snprintf(colour, sizeof colour, "  12-12 %08x\n",
                  sum[0] / 5 | (sum[1] / 5) << 8 | (sum[2] / 5) << 16 | (sum[3] / 5) << 24);
    EXPECT_NE(dump.output.find(colour), std::string::npos) << colour;

    ASSERT_EQ(run(pack("--repack " + shellWord(out) + " -o " + shellWord(path("e.pak")))).status, 0);
    ASSERT_EQ(run(pack("--repack " + shellWord(path("e.pak")) + " -o " + shellWord(path("f.pak")))).status, 0);
    EXPECT_EQ(readFile(path("e.pak")), readFile(path("f.pak")));
    ChildRun again = pkgdump(path("f.pak"));
    EXPECT_NE(again.output.find("\"CUBE\" vertices=8 faces=12 kind=2"), std::string::npos);
    // Bad texture arguments.
    EXPECT_EQ(run(pack("-o " + shellWord(path("x.pak")) + " --script " + shellWord(path("main.kru")) +
                       " --texture 448=" + shellWord(path("wall.png"))))
                  .status,
              2);
    EXPECT_EQ(run(pack("-o " + shellWord(path("x.pak")) + " --script " + shellWord(path("main.kru")) +
                       " --texture 3=" + shellWord(path("main.kru"))))
                  .status,
              1);
    EXPECT_FALSE(exists(path("x.pak")));
}

// Textures of low bit depths keep their pixels: a 1-bit palette image and a
// 4-bit grey one are decoded whole (their size and the average colour of
// their five samples, computed here from the palette and the grey levels,
// not the white 8 x 8 stand-in); a PNG of a form PNG does not define (RGB at
// 3 bits) or one cut inside its data does not decode: exit 1, nothing written.
TEST_F(KruPack, LowBitDepthTexturesKeepTheirPixels)
{
    // 16 x 8, index (x / 4) % 2: the samples (8, 4), (4, 4), (12, 4), (8, 2),
    // (8, 6) take entries 0, 1, 1, 0, 0.
    const std::vector<uint8_t> palette = {200, 30, 40, 20, 180, 90};
    writeFile(path("mono.png"), handMadePng(
                                    16, 8, 1, 3, [](int x, int) { return (x / 4) % 2; }, palette));
    // 8 x 8, level x + y of 15: the samples' levels 8, 6, 10, 6, 10, times 17.
    writeFile(path("grey.png"), handMadePng(8, 8, 4, 0, [](int x, int y) { return x + y; }));
    const std::string out = path("low.pak");
    ASSERT_EQ(run(pack("-o " + shellWord(out) + " --script " + shellWord(path("main.kru")) + " --texture " +
                       shellWord("5=" + path("mono.png")) + " --texture " + shellWord("6=" + path("grey.png"))))
                  .status,
              0);
    ChildRun dump = pkgdump(out);
    ASSERT_EQ(dump.status, 0);
    EXPECT_NE(dump.output.find("  texture 5 16x8 "), std::string::npos) << dump.output;
    EXPECT_NE(dump.output.find("  texture 6 8x8 "), std::string::npos) << dump.output;
    uint32_t mono = 0xff000000u;
    for (int c = 0; c < 3; c++) mono |= uint32_t((3 * palette[size_t(c)] + 2 * palette[size_t(3 + c)]) / 5) << (8 * c);
    const uint32_t grey = (8 + 6 + 10 + 6 + 10) * 17 / 5;
    char line[64];
    std::snprintf(line, sizeof line, "  5-5 %08x\n  6-6 %08x\n", mono, 0xff000000u | grey << 16 | grey << 8 | grey);
    EXPECT_NE(dump.output.find(line), std::string::npos) << line << dump.output;

    writeFile(path("rgb3.png"), handMadePng(4, 4, 3, 2, [](int, int) { return 0; }));
    const std::string whole = handMadePng(32, 32, 2, 0, [](int x, int y) { return (x ^ y) & 3; });
    writeFile(path("cut.png"), whole.substr(0, whole.size() / 2));
    for (const char* name : {"rgb3.png", "cut.png"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run(pack("-o " + shellWord(path("bad.pak")) + " --script " + shellWord(path("main.kru")) +
                           " --texture " + shellWord(std::string("1=") + path(name))))
                      .status,
                  1);
        EXPECT_FALSE(exists(path("bad.pak")));
    }
}

// --demo-figure adds a skinned figure after the demo floor and cube: a box
// of 8 corners and 12 faces, skinned, with its two-bone tree and its skin;
// alone it is world object 0, and a repack keeps it.
TEST_F(KruPack, DemoFigureIsASkinnedObjectWithItsTree)
{
    struct Case {
        const char* arguments;
        const char* worlds;
        const char* figure;
    } cases[] = {
        {" --demo-geometry --demo-figure", "world objects 3\n", "world 2 \"FIGURE\" vertices=8 faces=12 kind=2"},
        {" --demo-figure", "world objects 1\n", "world 0 \"FIGURE\" vertices=8 faces=12 kind=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const std::string out = path("figure.pak"), again = path("figure2.pak");
        ASSERT_EQ(run(pack("-o " + shellWord(out) + " --script " + shellWord(path("main.kru")) + c.arguments)).status,
                  0);
        ASSERT_EQ(run(pack("--repack " + shellWord(out) + " -o " + shellWord(again))).status, 0);
        for (const std::string& file : {out, again}) {
            ChildRun dump = pkgdump(file);
            ASSERT_EQ(dump.status, 0);
            EXPECT_NE(dump.output.find(c.worlds), std::string::npos) << dump.output;
            const size_t at = dump.output.find(c.figure);
            ASSERT_NE(at, std::string::npos) << dump.output;
            EXPECT_EQ(dump.output.compare(dump.output.find("skinned=", at), 9, "skinned=1"), 0);
            EXPECT_NE(dump.output.find("    bone tree nodes=2 ", at), std::string::npos);
            EXPECT_NE(dump.output.find("    skin crc=", at), std::string::npos);
        }
    }
}

// --demo-mirror adds MIRROR after the other demo objects: an EMPTY world
// object of 4 corners and 2 faces at the cube's foot (y 2), one reflection
// plane facing up (0, -1, 0, 2), its faces in the additive layer (ref 2) on
// texture 0; the demo cube becomes PLAIN and the floor stays EXTERIOR. The
// package's dump shows it, and a repack keeps it.
TEST_F(KruPack, DemoMirrorIsAnEmptyObjectWithItsPlane)
{
    struct Case {
        const char* arguments;
        int mirror;             // its world object index
        bool cube;              // the demo floor and cube are there
        const char* smoothing;  // every demo object is smooth
    } cases[] = {
        {" --demo-geometry --demo-mirror", 2, true, "smoothing nonzero=3 "},
        {" --demo-mirror", 0, false, "smoothing nonzero=1 "},
        {" --demo-geometry --demo-figure --demo-mirror", 3, true, "smoothing nonzero=4 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const std::string out = path("mirror.pak"), again = path("mirror2.pak");
        ASSERT_EQ(run(pack("-o " + shellWord(out) + " --script " + shellWord(path("main.kru")) + c.arguments)).status,
                  0);
        ASSERT_EQ(run(pack("--repack " + shellWord(out) + " -o " + shellWord(again))).status, 0);
        for (const std::string& file : {out, again}) {
            ChildRun walk = inspect(file);
            EXPECT_EQ(walk.status, 0) << walk.output;
            ChildRun dump = pkgdump(file);
            ASSERT_EQ(dump.status, 0);
            EXPECT_NE(dump.output.find("world objects " + std::to_string(c.mirror + 1) + "\n"), std::string::npos);
            const std::string head = "world " + std::to_string(c.mirror) +
                                     " \"MIRROR\" vertices=4 faces=2 kind=0 blend=0 skinned=0 state=0 reflective=0 "
                                     "planes=1 ";
            const size_t at = dump.output.find(head);
            ASSERT_NE(at, std::string::npos) << dump.output;
            EXPECT_NE(dump.output.find(c.smoothing), std::string::npos);
            EXPECT_EQ(dump.output.find(" plane0 0 -1 0 2 planeNb0=0 ", at), dump.output.find(" plane0", at));
            for (const char* corner : {"    v -10 2 -10 ", "    v -10 2 10 ", "    v 10 2 10 ", "    v 10 2 -10 "})
                EXPECT_NE(dump.output.find(corner, at), std::string::npos) << corner;
            for (const char* face : {"    f 0 1 2 tex=0 tex2=0 tag=0 ref=2 ", "    f 0 2 3 tex=0 tex2=0 tag=0 ref=2 "})
                EXPECT_NE(dump.output.find(face, at), std::string::npos) << face;
            if (c.cube) {
                EXPECT_NE(dump.output.find("world 0 \"FLOOR\" vertices=8 faces=12 kind=2 "), std::string::npos);
                EXPECT_NE(dump.output.find("world 1 \"CUBE\" vertices=8 faces=12 kind=1 "), std::string::npos);
            }
        }
    }
    // Not in a repack.
    EXPECT_EQ(
        run(pack("--repack " + shellWord(path("mirror.pak")) + " -o " + shellWord(path("m3.pak")) + " --demo-mirror"))
            .status,
        2);
    EXPECT_FALSE(exists(path("m3.pak")));
}

// The vertex and face lines of one world object in a package's dump.
struct DumpedObject {
    std::vector<std::string> vertices, faces;
    std::string head;  // its placement line (position, rotation, first plane)
};

DumpedObject dumpedObject(const std::string& dump, const std::string& name)
{
    DumpedObject object;
    size_t at = dump.find(" \"" + name + "\" ");
    if (at == std::string::npos) return object;
    at = dump.find('\n', at) + 1;
    while (at < dump.size() && dump.compare(at, 4, "    ") == 0) {
        const size_t end = dump.find('\n', at);
        const std::string line = dump.substr(at + 4, end - at - 4);
        if (line.rfind("v ", 0) == 0) object.vertices.push_back(line);
        else if (line.rfind("f ", 0) == 0) object.faces.push_back(line);
        else if (line.rfind("at ", 0) == 0) object.head = line;
        at = end + 1;
    }
    return object;
}

// --demo-upright turns every demo object over, the figure and the mirror as
// well as the floor and the cube: each face's winding reversed, and all but
// the floor lifted by 2.5 (the engine's y points down), so that the cube, the
// figure beside it and the mirror at its foot stand on the floor's upper face
// (y -0.5): the cube and the figure from y -2.5 to -0.5, the mirror at -0.5
// with its plane (0, -1, 0, -0.5).
TEST_F(KruPack, DemoUprightTurnsEveryDemoObjectOver)
{
    const std::string script = " --script " + shellWord(path("main.kru"));
    const std::string objects = " --demo-geometry --demo-figure --demo-mirror";
    ASSERT_EQ(run(pack("-o " + shellWord(path("plain.pak")) + script + objects)).status, 0);
    ASSERT_EQ(run(pack("-o " + shellWord(path("upright.pak")) + script + objects + " --demo-upright")).status, 0);
    const ChildRun plain = pkgdump(path("plain.pak")), upright = pkgdump(path("upright.pak"));
    ASSERT_EQ(plain.status, 0);
    ASSERT_EQ(upright.status, 0);
    struct Case {
        const char* name;
        float lift;       // added to every y
        float low, high;  // the y range of the turned object
    } cases[] = {
        {"FLOOR", 0.0f, -0.5f, 0.0f},
        {"CUBE", -2.5f, -2.5f, -0.5f},
        {"FIGURE", -2.5f, -2.5f, -0.5f},
        {"MIRROR", -2.5f, -0.5f, -0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DumpedObject before = dumpedObject(plain.output, c.name), after = dumpedObject(upright.output, c.name);
        ASSERT_FALSE(before.vertices.empty());
        ASSERT_EQ(after.vertices.size(), before.vertices.size());
        ASSERT_EQ(after.faces.size(), before.faces.size());
        for (size_t i = 0; i < before.vertices.size(); i++) {
            float x0, y0, z0, x1, y1, z1;
            ASSERT_EQ(std::sscanf(before.vertices[i].c_str(), "v %f %f %f", &x0, &y0, &z0), 3);
            ASSERT_EQ(std::sscanf(after.vertices[i].c_str(), "v %f %f %f", &x1, &y1, &z1), 3);
            EXPECT_EQ(x1, x0);
            EXPECT_FLOAT_EQ(y1, y0 + c.lift) << i;
            EXPECT_EQ(z1, z0);
            EXPECT_GE(y1, c.low);
            EXPECT_LE(y1, c.high);
        }
        for (size_t f = 0; f < before.faces.size(); f++) {
            int a0, b0, c0, a1, b1, c1;
            ASSERT_EQ(std::sscanf(before.faces[f].c_str(), "f %d %d %d", &a0, &b0, &c0), 3);
            ASSERT_EQ(std::sscanf(after.faces[f].c_str(), "f %d %d %d", &a1, &b1, &c1), 3);
            EXPECT_EQ(a1, a0);
            EXPECT_EQ(b1, c0) << f;
            EXPECT_EQ(c1, b0) << f;
        }
    }
    EXPECT_NE(dumpedObject(upright.output, "MIRROR").head.find(" plane0 0 -1 0 -0.5 "), std::string::npos);
}

// --light stores scene lights in the order given, after the demo
// geometry's one: position, range 12 (the light reach), colour and
// attenuation, enabled and switched on. A package of lights alone keeps its
// object sections (option 0x1 cleared), and a repack keeps the lights.
TEST_F(KruPack, LightsAreStoredInTheirOrder)
{
    struct Case {
        const char* arguments;
        std::vector<std::string> lights;  // the dump's lines, in order
    } cases[] = {
        {" --light -2.5,-4,-1,1,0.5,0.25,2 --light 3,-2,0.5,0,0,1,0.5",
         {"  light 0 at -2.5 -4 -1 range 12 colour 1 0.5 0.25 attenuation 2 enabled=1 switch=1 ",
          "  light 1 at 3 -2 0.5 range 12 colour 0 0 1 attenuation 0.5 enabled=1 switch=1 "}},
        {" --demo-geometry --light 1,2,3,0,1,0,4",
         {"  light 0 at 0 6 0 range 30 colour 1 1 1 attenuation 1 enabled=1 switch=1 ",
          "  light 1 at 1 2 3 range 12 colour 0 1 0 attenuation 4 enabled=1 switch=1 "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const std::string out = path("lights.pak"), again = path("lights2.pak");
        ASSERT_EQ(run(pack("-o " + shellWord(out) + " --script " + shellWord(path("main.kru")) + c.arguments)).status,
                  0);
        ASSERT_EQ(run(pack("--repack " + shellWord(out) + " -o " + shellWord(again))).status, 0);
        for (const std::string& file : {out, again}) {
            ChildRun walk = inspect(file);
            EXPECT_EQ(walk.status, 0) << walk.output;
            ChildRun dump = pkgdump(file);
            ASSERT_EQ(dump.status, 0);
            const size_t at = dump.output.find("\nlights " + std::to_string(c.lights.size()) + " ");
            ASSERT_NE(at, std::string::npos) << dump.output;
            size_t from = at;
            for (const std::string& line : c.lights) {
                const size_t found = dump.output.find("\n" + line, from);
                EXPECT_NE(found, std::string::npos) << line << "\n" << dump.output;
                from = found == std::string::npos ? from : found + 1;
            }
        }
    }
}

TEST_F(KruPack, Failures)
{
    writeFile(path("nul.kru"), std::string("void OPEN()\0{\n}\n", 16));
    writeFile(path("garbage.pak"), std::string(400, '\xff'));
    const std::string script = " --script " + shellWord(path("main.kru"));
    struct Case {
        const char* what;
        std::string arguments;
        int status;
        const char* output;  // the file that must not exist afterwards
    } cases[] = {
        {"missing script", "-o " + shellWord(path("o1.pak")) + " --script " + shellWord(path("none.kru")), 2, "o1.pak"},
        {"missing stored file", "-o " + shellWord(path("o2.pak")) + script + " --file " + shellWord(path("none.png")),
         2, "o2.pak"},
        {"missing repack input", "--repack " + shellWord(path("none.pak")) + " -o " + shellWord(path("o3.pak")), 2,
         "o3.pak"},
        {"output folder missing", "-o " + shellWord(path("nofolder/o4.pak")) + script, 1, "nofolder/o4.pak"},
        {"options not hexadecimal", "-o " + shellWord(path("o7.pak")) + script + " --options zz", 2, "o7.pak"},
        {"no output", script, 2, "o8.pak"},
        {"no script", "-o " + shellWord(path("o9.pak")), 2, "o9.pak"},
        {"render mode 4", "-o " + shellWord(path("o10.pak")) + script + " --render-mode 4", 2, "o10.pak"},
        {"unknown argument", "-o " + shellWord(path("o11.pak")) + script + " --texture 1=a.png", 2, "o11.pak"},
        {"script given twice", "-o " + shellWord(path("o12.pak")) + script + script, 2, "o12.pak"},
        {"two files of one name",
         "-o " + shellWord(path("o13.pak")) + script + " --file " + shellWord(path("sky.png")) + " --file " +
             shellWord(path("./sky.png")),
         2, "o13.pak"},
        {"script holding a NUL", "-o " + shellWord(path("o14.pak")) + " --script " + shellWord(path("nul.kru")), 1,
         "o14.pak"},
        {"repack of a file that is no package",
         "--repack " + shellWord(path("garbage.pak")) + " -o " + shellWord(path("o15.pak")), 1, "o15.pak"},
        {"repack with a script",
         "--repack " + shellWord(path("garbage.pak")) + " -o " + shellWord(path("o16.pak")) + script, 2, "o16.pak"},
        {"a light of six numbers", "-o " + shellWord(path("o18.pak")) + script + " --light 1,2,3,1,1,1", 2, "o18.pak"},
        {"a light colour above 1", "-o " + shellWord(path("o19.pak")) + script + " --light 1,2,3,1,2,1,1", 2,
         "o19.pak"},
        {"a light without attenuation", "-o " + shellWord(path("o20.pak")) + script + " --light 1,2,3,1,1,1,0", 2,
         "o20.pak"},
        {"a light with a trailing word", "-o " + shellWord(path("o21.pak")) + script + " --light 1,2,3,1,1,1,1x", 2,
         "o21.pak"},
        {"lights in a repack",
         "--repack " + shellWord(path("garbage.pak")) + " -o " + shellWord(path("o22.pak")) + " --light 1,2,3,1,1,1,1",
         2, "o22.pak"},
        {"turning the demo upright without it", "-o " + shellWord(path("o17.pak")) + script + " --demo-upright", 2,
         "o17.pak"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(pack(c.arguments)).status, c.status);
        EXPECT_FALSE(exists(path(c.output)));
    }
    EXPECT_FALSE(exists(path("nofolder")));
}

TEST(DemoPackage, BuiltLoadedAndCompiled)
{
    const std::string demo = KRU_DEMO_PACKAGE;
    ASSERT_TRUE(exists(demo)) << demo;
    ChildRun walk = inspect(demo);
    EXPECT_EQ(walk.status, 0) << walk.output;
    ChildRun dump = pkgdump(demo);
    EXPECT_EQ(dump.status, 0);
    EXPECT_TRUE(hasLine(dump.output, "result 0"));

    // The gallery's showcase as its pack line asks: the upright demo floor and
    // cube (the cube standing on the floor's upper face, y -2.5 to -0.5) and
    // textures 0 (64 x 64 tiles), 1 (8 x 8 orange) and 2 (64 x 64 moss).
    EXPECT_NE(dump.output.find("world objects 2\n"), std::string::npos);
    const DumpedObject cube = dumpedObject(dump.output, "CUBE");
    ASSERT_EQ(cube.vertices.size(), 8u);
    EXPECT_EQ(cube.vertices[0].rfind("v -1 -2.5 -1 ", 0), 0u) << cube.vertices[0];
    EXPECT_EQ(cube.vertices[7].rfind("v 1 -0.5 1 ", 0), 0u) << cube.vertices[7];
    for (const char* texture : {"  texture 0 64x64 ", "  texture 1 8x8 ", "  texture 2 64x64 "})
        EXPECT_NE(dump.output.find(texture), std::string::npos) << texture;

    // The stored main script is app/demo/gallery/showcase.kru, and kru-script compiles and runs it.
    std::vector<uint8_t> bytes = readFile(demo);
    ASSERT_GE(bytes.size(), 364u);
    ASSERT_EQ(bytes[338], 5);
    size_t at = 360;  // no text block and no preview: the script block follows the header
    ASSERT_EQ(bytes[336], 0);
    ASSERT_EQ(bytes[339], 0);
    uint32_t length = uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                      uint32_t(bytes[at + 3]) << 24;
    ASSERT_GT(length, 1u);
    ASSERT_LE(at + 4 + length, bytes.size());
    std::string script(reinterpret_cast<const char*>(bytes.data()) + at + 4, length - 1);
    EXPECT_EQ(bytes[at + 4 + length - 1], 0);
    std::vector<uint8_t> source = readFile(KRU_SOURCE_DIR "/app/demo/gallery/showcase.kru");
    EXPECT_EQ(script, std::string(source.begin(), source.end()));
    std::string extracted = ::testing::TempDir() + "kru_demo_main_" + std::to_string(getpid()) + ".kru";
    writeFile(extracted, script);
    EXPECT_EQ(run(shellWord(KRU_SCRIPT_TOOL) + " --frames 2 " + shellWord(extracted)).status, 0);
    std::remove(extracted.c_str());
}

}  // namespace
