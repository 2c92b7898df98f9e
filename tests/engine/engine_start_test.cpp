// The engine road's rules that need no device: the package folder, the
// secondary surface table, the processed environment values, the wrapped
// script, the single-eye scan, object names, the F10 smoothing, the effect
// time, the header and preview read ahead of the reader, and the natives'
// request word.
#include <gtest/gtest.h>

#include <vector>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "assets/jpeg2000_image.h"
#include "engine/builtin_resources.h"
#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "engine/engine_start.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/shaderscript/shader_compiler.h"
#include "render/shaderscript/shader_translation_ahead.h"
#include "renderers/builtin_effects.h"
#include "renderers/changed_object_refresh.h"
#include "renderers/fourty_atlas_meshes.h"
#include "renderers/petals.h"
#include "renderers/quickballs.h"
#include "scene/builtin_effect_slots.h"
#include "tests/render/device/gl_context.h"

namespace {

TEST(EngineStart, PackageFolderIsThePathUpToItsLastSlash)
{
    // A forward slash is the one separator here: "scenes\\demo.pak" counts as a bare name and
    // gives ".". An empty part before the slash, as in "/demo.pak", also gives "." and not the
    // root. "ab/" shows that nothing needs to follow the slash.
    const struct {
        const char* path;
        const char* folder;
    } cases[] = {
        {"scenes/demo.pak", "scenes"}, {"demo.pak", "."}, {"/demo.pak", "."}, {"a/b/c.pak", "a/b"},
        {"scenes\\demo.pak", "."},     {"", "."},         {"x", "."},         {"ab/", "ab"},
    };
    for (const auto& c : cases) {
        char out[kEnginePathSize];
        makePackageFolder(c.path, out, sizeof out);
        EXPECT_STREQ(out, c.folder) << c.path;
    }
    // A folder that does not fit the output is refused, never cut.
    char small[4];
    // "abcdef" needs seven bytes with its NUL and the output has four, so the answer falls back to
    // "." instead of "abc", which would name a different folder.
    makePackageFolder("abcdef/x.pak", small, sizeof small);
    EXPECT_STREQ(small, ".");
}

TEST(EngineStart, SecondarySurfaceTableFollowsTheRequestedSize)
{
    int w[kEngineSecondarySurfaces], h[kEngineSecondarySurfaces];
    // The width is padded before the lookup: 1832 + 1832 / 4.5 is about 2239, which lands on 2560.
    // The height is taken as it is: 1920 lands on 2048, which a padded 2346 would have passed.
    secondarySurfaceSizes(1832, 1920, w, h);
    for (int i = 3; i <= 6; ++i) {
        EXPECT_EQ(w[i], 2560) << i;
        EXPECT_EQ(h[i], 2048) << i;
    }
    EXPECT_EQ(w[7], 512);
    // The surfaces sampled here are square, so one expected number serves for both width and
    // height.
    const int expected[][2] = {{0, 128},   {1, 256},  {2, 128},  {8, 2048}, {9, 1024},
                               {12, 1024}, {13, 512}, {16, 512}, {17, 128}, {20, 128}};
    for (const auto& e : expected) {
        EXPECT_EQ(w[e[0]], e[1]) << e[0];
        EXPECT_EQ(h[e[0]], e[1]) << e[0];
    }
    // 2049 is one past 2048, and surface 7 is now 1024 where the width of 1832 gave 512. Height
    // 1080 lands on 1536 for surface 3.
    secondarySurfaceSizes(2049, 1080, w, h);
    EXPECT_EQ(w[7], 1024);
    EXPECT_EQ(h[7], 1024);
    EXPECT_EQ(h[3], 1536);
    secondarySurfaceSizes(5200, 1080, w, h);
    EXPECT_EQ(w[3], 1024);  // 5200 + 5200 / 4.5 is above every size
    EXPECT_EQ(w[6], 1024);
    // When no size in the table is large enough, the result is 1024 and not the largest size, so
    // an oversized request ends up with small surfaces.
    secondarySurfaceSizes(1000, 7000, w, h);
    EXPECT_EQ(h[4], 1024);  // no size above 7000
}

TEST(EngineStart, ProcessedEnvironmentValuesAreCubedAndShifted)
{
    // Each colour byte x becomes x * x * x >> 16, in place: 64 gives 262144 >> 16 = 4, 128 gives
    // 32, and 255 gives 253, not 255. The fourth byte of each pixel becomes 255 whatever it held.
    uint8_t px[16] = {0, 64, 128, 7, 255, 0, 64, 0, 128, 255, 0, 99, 1, 2, 3, 4};
    processEnviroPixels(px, 4);
    const uint8_t want[16] = {0, 4, 32, 255, 253, 0, 4, 255, 32, 253, 0, 255, 0, 0, 0, 255};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(px[i], want[i]) << i;
    // Every byte value of every colour channel against the rule.
    std::vector<uint8_t> all(256 * 4);
    // The channels are offset by 85 from one another, so a mix-up between them shows: pixel 10
    // holds 10, 95, 180 and alpha 245. Adding an offset modulo 256 still takes each colour channel
    // through all 256 values.
    for (int v = 0; v < 256; ++v)
        for (int c = 0; c < 4; ++c) all[size_t(v) * 4 + c] = uint8_t(c == 3 ? 255 - v : (v + 85 * c) & 255);
    processEnviroPixels(all.data(), 256);
    for (int v = 0; v < 256; ++v)
        for (int c = 0; c < 3; ++c) {
            // The input is worked out again because the call overwrote it. The largest cube, 255 *
            // 255 * 255 = 16581375, fits 32 bits, and shifted down it fits a byte.
            const uint32_t x = uint32_t((v + 85 * c) & 255);
            ASSERT_EQ(all[size_t(v) * 4 + c], uint8_t(x * x * x >> 16)) << v << " " << c;
        }
    for (int v = 0; v < 256; ++v) ASSERT_EQ(all[size_t(v) * 4 + 3], 255) << v;
}

// The start decodes the built-in environment image on the library's workers:
// its pixels are those of a decode on one thread, and so are those of every
// other worker count.
TEST(EngineStart, BuiltinEnvironmentImageDecodesToTheSameBytesOnWorkers)
{
    int32_t length = 0;
    const uint8_t* bytes = builtinEnviroImageBytes(&length);
    ASSERT_NE(bytes, nullptr);
    ASSERT_GT(length, 0);
    ImageBuffer one;
    decodeJpeg2000(bytes, (size_t)length, &one, 0);
    ASSERT_NE(one.pixels, nullptr);
    ASSERT_EQ(one.width, 2048);
    ASSERT_EQ(one.height, 2048);
    // Four bytes a pixel, 16777216 in all. The comparisons below read this many bytes, so the
    // asserts on the width and height have to come first.
    const size_t size = size_t(2048) * 2048 * 4;

    uint8_t* pixels = nullptr;
    uint8_t* processed = nullptr;
    int32_t width = 0, height = 0;
    decodeBuiltinEnviroImage(&pixels, &processed, &width, &height);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(width, 2048);
    EXPECT_EQ(height, 2048);
    EXPECT_EQ(std::memcmp(pixels, one.pixels, size), 0);
    // Both buffers belong to the caller and are released with free, the processed one too,
    // although its content is not compared here.
    std::free(pixels);
    std::free(processed);

    // The way rows or blocks are shared out must not show in the pixels; 5 does not divide 2048
    // evenly.
    for (int threads : {2, 5}) {
        SCOPED_TRACE(threads);
        ImageBuffer many;
        decodeJpeg2000OnThreads(bytes, (size_t)length, &many, 0, threads);
        ASSERT_NE(many.pixels, nullptr);
        EXPECT_EQ(std::memcmp(many.pixels, one.pixels, size), 0);
        std::free(many.pixels);
    }
    std::free(one.pixels);
}

TEST(EngineStart, WrappedScriptIsOneBraceBlock)
{
    int32_t length = 0;
    char* w = buildWrappedScript("void OPEN() {}", 14, &length);
    ASSERT_NE(w, nullptr);
    // Two characters before the script and three after it: 2 + 14 + 3 = 19. The reported length
    // leaves out the closing NUL.
    EXPECT_EQ(length, 19);
    // One byte more than the length is compared, so the NUL is checked as well. The explicit count
    // of 20 keeps that NUL in the expected string.
    EXPECT_EQ(std::string(w, (size_t)length + 1), std::string("{\nvoid OPEN() {}\n}\n", 20));
    std::free(w);
    // An empty script still gives a complete block of five characters, not a null pointer.
    w = buildWrappedScript("", 0, &length);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w, "{\n\n}\n");
    std::free(w);
}

TEST(EngineStart, SingleEyeMentionIsFoundOnTheRawText)
{
    // The scan is a plain search for the whole name setVRSingleEyeDraw. It does not parse the
    // script, so a mention in a comment counts, while a shorter name such as setVRSingleEye does
    // not.
    const struct {
        const char* text;
        bool flag;
    } cases[] = {
        {"setVR", false},  // five characters
        {"setVRSingleEyeDraw(\"f\");", true},
        {"// setVRSingleEyeDraw only in a comment\n", true},
        {"int x; setVRSingleEyeDra", false},  // cut at the text's end
        {"void LOOP() { setVRSingleEye(); }", false},
    };
    for (const auto& c : cases) {
        std::snprintf(scriptSource, kScriptSourceSize, "%s", c.text);
        // The length passed is zero, yet the flag is still set: the scan goes by the text in
        // scriptSource, not by this argument.
        loadSceneScript(0);
        EXPECT_EQ(vrSingleEyeFlag, c.flag) << c.text;
    }
    // scriptSource is shared by the whole program, so it is emptied to keep the last case out of
    // later tests.
    scriptSource[0] = '\0';
}

TEST(EngineStart, DeleteFreesTheObjectTextsWhateverTheTextLength)
{
    scriptSource[0] = '\0';
    // The texts come from malloc because loadSceneScript takes them over, frees them and clears
    // the slots. A pointer to static storage here would break that free.
    worldObjectTexts[3] = (char*)std::malloc(8);
    addedObjectTexts[8191] = (char*)std::malloc(8);
    loadSceneScript(0);
    EXPECT_EQ(worldObjectTexts[3], nullptr);
    EXPECT_EQ(addedObjectTexts[8191], nullptr);
    EXPECT_EQ(mainScriptMachine, nullptr);
    EXPECT_EQ(mainScriptReady, 0);
    // The cleared slots are what keep this call from freeing the same texts twice.
    loadSceneScript(0);  // a second delete finds nothing
    EXPECT_EQ(mainScriptMachine, nullptr);
}

TEST(EngineStart, ObjectNameRule)
{
    // Letters, digits, underscore, space and hyphen pass; a dot, a tab and a byte above 127 do
    // not. The name and its NUL must fit 48 bytes, so 47 characters are accepted and 48 are
    // refused. An empty name is valid.
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"Box_1 top-left", true},
        {"", true},
        {"a.b", false},
        {"caf\xe9", false},
        {std::string(47, 'x'), true},
        {std::string(48, 'x'), false},
        {"tab\there", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isValidObjectName(c.name.c_str()), c.valid) << c.name;
    // No NUL anywhere in the 64 bytes: the check has to give up by its own limit and not by
    // finding the end.
    char unterminated[64];
    std::memset(unterminated, 'A', sizeof unterminated);
    EXPECT_FALSE(isValidObjectName(unterminated));  // never read past 48 bytes
}

TEST(EngineStart, FramesPerSecondSmoothingSkipsUnusableFrameTimes)
{
    // The momentary rate is 60 / frame time, and it enters with weight 0.4 against 0.6 for the
    // previous value. A frame time of 2 gives 30, which leaves 30 unchanged; a frame time of 1
    // gives 60, so 24 + 18 = 42.
    EXPECT_FLOAT_EQ(smoothFramesPerSecond(30.0f, 2.0f), 30.0f);
    EXPECT_FLOAT_EQ(smoothFramesPerSecond(30.0f, 1.0f), 60.0f * 0.4f + 30.0f * 0.6f);
    // 60 / 1e-30 is still a finite float, so testing the result for infinity would not be enough
    // to catch the last entry. A NaN let in once would stay, since each new value carries part of
    // the old one.
    const float bad[] = {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                         1e-30f};
    for (float dt : bad) EXPECT_FLOAT_EQ(smoothFramesPerSecond(42.0f, dt), 42.0f) << dt;
}

TEST(EngineStart, EffectTimeWrapsAtNinetySixPi)
{
    const float wrap = 96.0f * 3.14159265358979f;
    // The time advances by a tenth of the step: 1 + 2 * 0.1 = 1.2.
    EXPECT_FLOAT_EQ(advanceEffectTime(1.0f, 2.0f), 1.2f);
    // The sum is 0.05 past the wrap, and that remainder is kept instead of restarting at zero. The
    // tolerance covers the rounding of floats near 301.6.
    float t = advanceEffectTime(wrap - 0.05f, 1.0f);
    EXPECT_NEAR(t, 0.05f, 1e-3);
    // This step adds 500, more than a whole wrap; taking the wrap off once would leave 500, still
    // above the limit of about 301.6.
    EXPECT_LE(advanceEffectTime(wrap, 5000.0f), wrap);
    // A NaN step leaves the time as it was, because a NaN stored here would spoil each later sum.
    EXPECT_FLOAT_EQ(advanceEffectTime(3.0f, std::numeric_limits<float>::quiet_NaN()), 3.0f);
}

// The process id keeps test programs running side by side apart. Within one process the same name
// gives the same path, so the callers remove the file after use. An empty TMPDIR counts as unset.
std::string tempFile(const char* name)
{
    const char* t = std::getenv("TMPDIR");
    std::string path = std::string(t && *t ? t : "/tmp") + "/kru-engine-start-" + std::to_string(getpid()) + "-" + name;
    return path;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    // A failed assert returns from this helper alone, which is why it returns void; the calling
    // test goes on.
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

TEST(EngineStart, PreviewLengthIsUsedOnlyWhenItFitsTheFile)
{
    std::string header(360, '\0');
    header.replace(0, 3, "KRU");
    header[336] = 0;
    header[339] = 1;
    const struct {
        int32_t length;
        size_t extra;
    } cases[] = {{0, 16}, {-5, 16}, {1000000, 16}, {64, 10}};
    // The file is the 360-byte header, a four-byte length in the machine's byte order, then the
    // payload. Zero, a negative length, 1000000 with 16 bytes present and 64 with 10 present all
    // lead to the same fallback: 16 by 16 pixels of zero bytes.
    for (const auto& c : cases) {
        std::string bytes = header;
        bytes.append((const char*)&c.length, 4);
        bytes.append(c.extra, 'x');
        std::string path = tempFile("preview.pak");
        writeFile(path, bytes);
        readPackageHeaderAndPreview(path.c_str());
        EXPECT_EQ(packagePreview.width, 16) << c.length;
        EXPECT_EQ(packagePreview.height, 16) << c.length;
        ASSERT_NE(packagePreview.pixels, nullptr);
        for (int i = 0; i < 16 * 16 * 4; ++i) ASSERT_EQ(packagePreview.pixels[i], 0);
        std::remove(path.c_str());
    }
    // A short header and a missing file: the zero preview, and the read reported failed.
    std::string path = tempFile("short.pak");
    // 100 bytes is less than the 360 of a header. The preview must be usable even when the read
    // fails, so its size is checked after both failures.
    writeFile(path, std::string(100, '\1'));
    EXPECT_FALSE(readPackageHeaderAndPreview(path.c_str()));
    EXPECT_EQ(packagePreview.width, 16);
    std::remove(path.c_str());
    EXPECT_FALSE(readPackageHeaderAndPreview("/nonexistent/kru/none.pak"));
    EXPECT_EQ(packagePreview.width, 16);
}

TEST(EngineStart, HeaderWithoutThePackageMagicIsRefused)
{
    std::string package(360, '\0');
    package.replace(0, 3, "KRU");
    // The magic is four bytes, "KRU" and its NUL. The altered headers keep the length of 360, so
    // the magic alone decides. The first case ends right after the header, which shows that a
    // missing preview does not make a package unreadable.
    const struct {
        const char* what;
        std::string bytes;
        bool readable;
    } cases[] = {
        {"the magic and a zero header", package, true},
        {"an all-zero header", std::string(360, '\0'), false},
        {"garbage magic", "\xde\xad\xbe\xef" + package.substr(4), false},
        {"the letters without their NUL", "KRUX" + package.substr(4), false},
        {"an empty file", std::string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = tempFile("magic.pak");
        writeFile(path, c.bytes);
        EXPECT_EQ(readPackageHeaderAndPreview(path.c_str()), c.readable);
        std::remove(path.c_str());
    }
}

TEST(EngineStart, ExecuteRequestJoinsThePackageFolderAndIsBounded)
{
    std::snprintf(packageFolder, sizeof packageFolder, "scenes");
    // The request word and the path are globals, so the word is cleared before each step to show
    // what that step alone wrote.
    engineRequest.store(0);
    isBasePackage = 1;
    // The name is joined to packageFolder, and 0 is the result when the request was made. The same
    // call clears isBasePackage.
    EXPECT_EQ(executeKRU("next.pak"), 0);
    EXPECT_EQ(engineRequest.load(), kRequestPackage);
    EXPECT_STREQ(nextPackagePath, "scenes/next.pak");
    EXPECT_EQ(isBasePackage, 0);
    // An over-long name makes no request and leaves the path as it was.
    engineRequest.store(0);
    // The name alone fills the path buffer and leaves no room for the NUL, let alone the folder.
    // The length has to be checked before anything is written, or the earlier path would be lost.
    std::string longName(kEnginePathSize, 'n');
    EXPECT_FALSE(requestPackageSwitch(longName.c_str()));
    EXPECT_EQ(engineRequest.load(), 0);
    EXPECT_STREQ(nextPackagePath, "scenes/next.pak");
    requestEngineStop();
    EXPECT_EQ(engineRequest.load(), kRequestStop);
    engineRequest.store(0);
}

TEST(EngineStart, OverLongPackagePathFailsTheLoadWithALogLine)
{
    std::snprintf(currentPackageName, sizeof currentPackageName, "kept.pak");
    // Longer than any path buffer of kEnginePathSize, so the load must refuse it before touching
    // the current name.
    std::string path(kEnginePathSize + 10, 'p');
    testing::internal::CaptureStderr();
    EXPECT_FALSE(loadPackage(path.c_str(), 1));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("too long"), std::string::npos) << err;
    EXPECT_STREQ(currentPackageName, "kept.pak");  // nothing cut, nothing changed
}

TEST(EngineStart, CmpExecuteComparesWithTheLoadedName)
{
    std::snprintf(executeKRUName, sizeof executeKRUName, "demo.pak");
    // The comparison is exact, including upper and lower case, and a null name counts as different
    // instead of being read.
    EXPECT_EQ(cmpExecuteKRU("demo.pak"), 1);
    EXPECT_EQ(cmpExecuteKRU("Demo.pak"), 0);
    EXPECT_EQ(cmpExecuteKRU(nullptr), 0);
}

std::atomic<int> pollsLeft{0};
// fetch_sub returns the value from before the subtraction. Starting at 40, forty calls return
// false, the next one sees 0 and returns true, and the counter is left at -1.
bool doneAfterPolls() { return pollsLeft.fetch_sub(1) <= 0; }

TEST(EngineStart, CloseWaitsWarnRepeatedlyAndGoOnWaiting)
{
    // About 40 polls of 2 ms with a warning every 20 ms: at least one
    // warning, and the wait only ends when the work is done.
    pollsLeft = 40;
    testing::internal::CaptureStderr();
    waitWithWarningsEvery("the test work", doneAfterPolls, 2, 20);
    std::string err = testing::internal::GetCapturedStderr();
    // Below zero means that the poll which reported the work done was reached, so the wait did not
    // give up after a warning.
    EXPECT_LT(pollsLeft.load(), 0);
    EXPECT_NE(err.find("Still waiting for the test work after "), std::string::npos) << err;
    // Work already done: no wait and no warning.
    pollsLeft = 0;
    testing::internal::CaptureStderr();
    waitWithWarningsEvery("nothing", doneAfterPolls, 2, 20);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace

namespace {

// Runs the effect makes without a shared device, so a make can get its translation from the
// threads or do it itself, and puts the device back afterwards.
struct EngineEffectsAhead : GlTest {
    // Saved when the fixture is constructed, which is before SetUp clears processDevice.
    RenderDevice* kept = processDevice;
    void SetUp() override
    {
        GlTest::SetUp();
        processDevice = nullptr;  // no shared texts: each make compiles its own
    }
    void TearDown() override
    {
        // Also reached when an assert ended the test early with translations still started. They
        // are finished before the device is put back.
        finishShaderTranslationsAhead();
        processDevice = kept;
    }
};

// What a made effect holds: its passes and their program texts.
std::string describeEffect(const VertexBuffer* e)
{
    // A fixed text instead of a crash. The test rejects it by name, as two failed makes would
    // otherwise compare as equal.
    if (!e || !e->compiler) return "no compiler";
    std::string d = "passes " + std::to_string(e->compiler->passCount) + "\n";
    // Bounded by the array size as well as by the pass count, so a larger count cannot read past
    // passProgramTexts. A missing text is written as "-" to keep the lines in step.
    for (int p = 0; p < kVertexBufferPasses && p < e->compiler->passCount; ++p)
        for (int k = 0; k < 2; ++k)
            d += std::string(e->passProgramTexts[p][k] ? e->passProgramTexts[p][k] : "-") + "\n";
    return d;
}

// The caller owns the result and gives it back with deleteVertexBuffer. What compileEffect returns
// is an allocation of its own and is freed here unread.
VertexBuffer* makeSkyDomeEffect()
{
    VertexBuffer* dome = new VertexBuffer;
    VertexBuffer_construct(dome);
    std::free(compileEffect(dome, skyEffectText));
    return dome;
}

}  // namespace

// The effects the set-up and the scene's start compile from the engine's own
// texts beside the device's table and the scene's set (the sky dome, the
// panorama, the petals' cards, the quickballs) are asked ahead in the order
// they are compiled, each as its make asks for it: every make takes its
// translation, and the effect is the one a make without the threads gives.
TEST_F(EngineEffectsAhead, TheDomePanoramaCardAndQuickballEffectsAreTakenFromTheThreads)
{
    ShaderTranslationRequest requests[kEngineEffectTranslationRequests];
    const int count = engineEffectTranslationRequests(requests);
    ASSERT_GT(count, 0);
    ASSERT_LE(count, kEngineEffectTranslationRequests);
    // Compares pointers, not characters: a request must hold the very text its make will pass. An
    // absent text gives -1.
    auto position = [&](const char* text) {
        for (int i = 0; i < count; ++i)
            if (requests[i].text == text) return i;
        return -1;
    };
    ShaderTranslationRequest sceneSet[kBuiltInEffectSlotCount];
    ASSERT_GT(builtInEffectTranslationRequests(kSetUpRenderMode, sceneSet), 0);
    const char* const unitCube[] = {cardEffectText1,    cardEffectText2,    quickballBallText,      quickballSmokeText,
                                    quickballCloudText, quickballBlackText, quickballBlackMorphText};
    // The dome, then the panorama, then the scene's set, then the cards and
    // the quickballs in their makes' order.
    const int dome = position(skyEffectText), panorama = position(fourtyAtlasEffectText);
    const int set = position(sceneSet[0].text);
    ASSERT_GE(dome, 0);
    // Starting from a dome position of at least 0, each "greater than" also proves that the text
    // is present, since -1 would fail it.
    EXPECT_GT(panorama, dome);
    EXPECT_GT(set, panorama);
    int previous = set;
    for (const char* text : unitCube) {
        const int at = position(text);
        EXPECT_GT(at, previous);
        previous = at;
    }

    // The plain makes first, then the same makes with the threads' records.
    std::vector<std::string> plain;
    {
        VertexBuffer* e = makeSkyDomeEffect();
        plain.push_back(describeEffect(e));
        deleteVertexBuffer(e);
    }
    // The same order as the requests, with the scene's set left out.
    std::vector<const char*> cubes = {fourtyAtlasEffectText};
    cubes.insert(cubes.end(), std::begin(unitCube), std::end(unitCube));
    for (const char* text : cubes) {
        VertexBuffer* e = makeUnitCubeEffect(text, "plain");
        plain.push_back(describeEffect(e));
        deleteVertexBuffer(e);
    }
    // Started only after the plain makes, which would otherwise have taken the threads' records.
    // The wait that follows lets every request finish, so no make below can come too early for its
    // translation.
    ASSERT_TRUE(startShaderTranslationsAhead(requests, count, 2));
    while (shaderTranslationAheadCounts().translated < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<std::string> ahead;
    // The counter is compared with its value at this point, so it need not start at zero. Each
    // make must raise it by exactly one.
    int taken = shaderTranslationAheadCounts().taken;
    {
        VertexBuffer* e = makeSkyDomeEffect();
        EXPECT_EQ(shaderTranslationAheadCounts().taken, ++taken) << "sky dome";
        ahead.push_back(describeEffect(e));
        deleteVertexBuffer(e);
    }
    // The scene's set was requested between the panorama and the cards but is not made here, so
    // the cards must still find their records past the unused ones.
    for (const char* text : cubes) {
        VertexBuffer* e = makeUnitCubeEffect(text, "ahead");
        EXPECT_EQ(shaderTranslationAheadCounts().taken, ++taken) << "effect " << ahead.size();
        ahead.push_back(describeEffect(e));
        deleteVertexBuffer(e);
    }
    ASSERT_EQ(ahead.size(), plain.size());
    for (size_t i = 0; i < ahead.size(); ++i) {
        // Equality alone would also hold if both makes had failed.
        EXPECT_NE(plain[i], "no compiler") << "effect " << i;
        EXPECT_EQ(ahead[i], plain[i]) << "effect " << i;
    }
}
