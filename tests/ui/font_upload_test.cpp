// Font pages on the render device (a GL context under the display wrapper):
// uploads into textureBase + p read back, each page's texture made at its
// first use, the engine fonts at their bases and the stand-in for a missing
// engine text font.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "assets/package_files.h"
#include "assets/png_image.h"
#include "render/device/held_textures.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "tests/render/device/gl_call_log.h"
#include "tests/render/device/gl_context.h"
#include "ui/bitmap_font.h"
#include "ui/engine_fonts.h"

namespace {

std::vector<uint8_t> textureLevel0(uint32_t name, int* side)
{
    GLint w = 0, h = 0;
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    *side = w == h ? w : -1;
    return pixels;
}

struct FontUploadTest : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    RenderDevice* d = device.get();

    void SetUp() override
    {
        GlTest::SetUp();
        d->options[68] = {8192, 1};  // the largest texture side, as the device's initialisation sets it
    }
    uint32_t glNameOf(int n)
    {
        DeviceTexture* t = getTextureSlot(d->sceneManager, n);
        return t ? t->glName : 0;
    }
    void TearDown() override
    {
        freeTextureManager(d->ownSceneManager);
        freeTextureManager(d->ownLightmapManager);
    }
};

// The stand-in for a missing engine text font is said once a process: the
// first of this file's cases to build the font in the program catches the
// saying, a later one must find it said no more.
bool standInSaidInProcess = false;
::testing::AssertionResult standInSaidOnce(const std::string& said)
{
    const char* const line = "\"tahoma.ttf\" not found";
    int count = 0;
    for (size_t at = said.find(line); at != std::string::npos; at = said.find(line, at + 1)) count++;
    const int expected = standInSaidInProcess ? 0 : 1;
    standInSaidInProcess = true;
    if (count == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "said " << count << " times, " << expected << " expected: " << said;
}

// A strip of `count` runs of 3 columns each, pixel colours by run.
uint8_t* strip(int count, int* width, int height)
{
    *width = count * 600;
    uint8_t* p = static_cast<uint8_t*>(std::calloc(size_t(*width) * height, 4));
    for (int k = 0; k < count; k++)
        for (int y = 0; y < height; y++)
            for (int x = 0; x < 3; x++) {
                uint8_t* q = p + (size_t(y) * *width + k * 600 + x) * 4;
                q[0] = uint8_t(10 * k), q[1] = 7, q[2] = uint8_t(y), q[3] = 90;
            }
    return p;
}

}  // namespace

TEST_F(FontUploadTest, PagesGoIntoConsecutiveSlotsAsPacked)
{
    // Four glyphs a line, 600 rows: three lines a page, so two pages.
    BitmapFont font;
    setFontDevice(&font, d);
    int w;
    const int h = 600;
    uint8_t* pixels = strip(20, &w, h);
    FontPages pages;
    prepareFontFromImage(&font, pixels, w, h, "abcdefghijklmnopqrst", 300, &pages);
    ASSERT_EQ(pages.pages.size(), 2u);
    std::vector<std::vector<uint8_t>> packed;
    for (uint8_t* page : pages.pages) packed.emplace_back(page, page + size_t(kFontPageSide) * kFontPageSide * 4);
    uploadFontPages(&font, &pages);
    EXPECT_TRUE(pages.pages.empty());
    EXPECT_EQ(font.lastPage, 1);
    for (int p = 0; p < 2; p++) {
        ASSERT_TRUE(isTextureLoaded(d, 300 + p)) << p;
        int side = 0;
        std::vector<uint8_t> read = textureLevel0(glNameOf(300 + p), &side);
        ASSERT_EQ(side, kFontPageSide);
        EXPECT_TRUE(read == packed[p]) << "page " << p;
    }
    EXPECT_FALSE(isTextureLoaded(d, 302));
    // Glyph 13 sits on the second page.
    EXPECT_EQ(font.glyphs[13].texture, 301);
    // The mipmap option is on again after the build.
    EXPECT_EQ(getDeviceOption(d, 88), 1);
    freeFontTextures(&font);
    EXPECT_FALSE(isTextureLoaded(d, 300));
    EXPECT_FALSE(isTextureLoaded(d, 301));
}

TEST_F(FontUploadTest, EngineFontsAtTheirBasesWithTheStandInSaidOnce)
{
    buildBuiltinFonts(d);
    EXPECT_TRUE(isTextureLoaded(d, kBuiltinFontBase));
    EXPECT_TRUE(isTextureLoaded(d, kBuiltinFontInvertedBase));
    EXPECT_EQ(builtinFont.lastPage, 0);
    EXPECT_EQ(builtinFont.spaceWidth, 2.0f);
    EXPECT_EQ(builtinFontInverted.letterSpacing, 0.0f);
    EXPECT_EQ(engineTextFont.device, d);
    // The inverted font's pixels are the inversion of the plain font's.
    int side = 0;
    std::vector<uint8_t> plain = textureLevel0(glNameOf(kBuiltinFontBase), &side);
    std::vector<uint8_t> inverted = textureLevel0(glNameOf(kBuiltinFontInvertedBase), &side);
    ASSERT_EQ(plain.size(), inverted.size());
    size_t inked = 0;
    for (size_t i = 0; i < plain.size(); i += 4) {
        if (!plain[i + 3]) continue;
        inked++;
        for (int k = 0; k < 3; k++) ASSERT_EQ(inverted[i + k], invertGlyphStripChannel(plain[i + k]));
        ASSERT_EQ(inverted[i + 3], plain[i + 3]);
    }
    EXPECT_GT(inked, 1000u);

    setenv("KRU_FONT_DIR", "/nonexistent", 1);
    testing::internal::CaptureStdout();
    buildEngineTextFont(d);
    buildEngineTextFont(d);  // rasterizes again: the stand-in is not said again
    std::string said = testing::internal::GetCapturedStdout();
    const bool sayingDue = !standInSaidInProcess;
    EXPECT_TRUE(standInSaidOnce(said));
    if (sayingDue) {
        EXPECT_NE(said.find("DejaVuSans.ttf"), std::string::npos);
    }
    EXPECT_TRUE(isTextureLoaded(d, kEngineTextFontBase));
    EXPECT_EQ(engineTextFont.spaceWidth, 12.0f);
    EXPECT_EQ(engineTextFont.letterSpacing, 5.0f);
    EXPECT_GT(engineTextFont.glyphHeight, 48);
    EXPECT_GT(measureFontString(&engineTextFont, "FPS: 60"), 0.0f);
    // The atlas belongs to the group "RFONTS"; the device's group is put back.
    DeviceTexture* t = getTextureSlot(d->sceneManager, kEngineTextFontBase);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->groupName, "RFONTS");
    freeFontTextures(&builtinFont);
    freeFontTextures(&builtinFontInverted);
    freeFontTextures(&engineTextFont);
}

// What a build makes of each engine font: its glyphs and its first page.
struct BuiltFont {
    BitmapFont font;
    std::vector<uint8_t> page;
};

// The fonts prepared ahead on their own thread touch no device and are the
// fonts builds on the main thread make, pages and glyphs alike; the builds
// use them up, and the stand-in is said on the main thread, once.
TEST_F(FontUploadTest, TheEngineFontsPreparedAheadAreTheFontsBuildsMake)
{
    BitmapFont* const fonts[3] = {&engineTextFont, &builtinFont, &builtinFontInverted};
    const int bases[3] = {kEngineTextFontBase, kBuiltinFontBase, kBuiltinFontInvertedBase};
    auto buildAll = [&] {
        buildEngineTextFont(d);
        buildBuiltinFonts(d);
        std::vector<BuiltFont> built;
        for (int k = 0; k < 3; k++) {
            int side = 0;
            built.push_back({*fonts[k], textureLevel0(glNameOf(bases[k]), &side)});
            freeFontTextures(fonts[k]);
        }
        return built;
    };
    setenv("KRU_FONT_DIR", "/nonexistent", 1);
    testing::internal::CaptureStdout();
    const std::vector<BuiltFont> direct = buildAll();
    ASSERT_FALSE(engineFontsPreparedAhead());

    startEngineFontPreparation();
    startEngineFontPreparation();  // one is under way: nothing more
    EXPECT_TRUE(engineFontsPreparedAhead());
    for (int base : bases) EXPECT_FALSE(isTextureLoaded(d, base));
    startEngineFontPreparation();  // they wait for their builds: nothing
    for (BitmapFont* f : fonts) {
        *f = BitmapFont{};
        f->alpha = 0.5f;
    }
    const std::vector<BuiltFont> taken = buildAll();
    EXPECT_FALSE(engineFontsPreparedAhead());
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(standInSaidOnce(said));

    for (int k = 0; k < 3; k++) {
        const BitmapFont& a = taken[size_t(k)].font;
        const BitmapFont& b = direct[size_t(k)].font;
        EXPECT_EQ(a.device, d) << k;
        EXPECT_EQ(a.alpha, 0.5f) << k;
        EXPECT_EQ(a.spaceWidth, b.spaceWidth) << k;
        EXPECT_EQ(a.letterSpacing, b.letterSpacing) << k;
        EXPECT_EQ(a.sourcePixels, nullptr) << k;
        EXPECT_EQ(a.textureBase, bases[k]) << k;
        EXPECT_EQ(a.glyphHeight, b.glyphHeight) << k;
        EXPECT_EQ(a.imageWidth, b.imageWidth) << k;
        EXPECT_EQ(a.lastPage, b.lastPage) << k;
        EXPECT_STREQ(a.characterList, b.characterList) << k;
        EXPECT_EQ(std::memcmp(a.glyphs, b.glyphs, sizeof b.glyphs), 0) << k;
        EXPECT_EQ(std::memcmp(a.charToGlyph, b.charToGlyph, sizeof b.charToGlyph), 0) << k;
        EXPECT_EQ(std::memcmp(a.pageHeight, b.pageHeight, sizeof b.pageHeight), 0) << k;
        EXPECT_GT(direct[size_t(k)].page.size(), 0u) << k;
        EXPECT_TRUE(taken[size_t(k)].page == direct[size_t(k)].page) << k;
    }

    // A preparation released before any build leaves nothing behind.
    startEngineFontPreparation();
    releaseEngineFontPreparation();
    EXPECT_FALSE(engineFontsPreparedAhead());
}

TEST_F(FontUploadTest, ScriptFontFromAPackagedImage)
{
    // A two-glyph strip stored in the package as a PNG.
    ImageBuffer image;
    image.width = 12;
    image.height = 4;
    image.hasAlpha = 1;
    std::vector<uint8_t> px(size_t(12) * 4 * 4, 0);
    for (int y = 0; y < 4; y++)
        for (int x : {1, 2, 7, 8, 9}) px[(size_t(y) * 12 + x) * 4 + 3] = 255;
    image.pixels = px.data();
    std::vector<uint8_t> png(pngEncodedBound(12, 4, 4));
    size_t size = 0;
    ASSERT_EQ(encodePNGMemoryRgba(&image, 0, png.data(), png.size(), &size), 0);
    PackageFileSet files;
    packageFilesInit(&files);
    ASSERT_TRUE(packageFilesAdd(&files, "fonts/two.png", png.data(), int32_t(size)));

    ASSERT_TRUE(createScriptFontFromImage(d, 4, "two.png", "xy", &files, "/nowhere/"));
    BitmapFont& f = scriptFonts[4];
    EXPECT_EQ(f.glyphs[0].width, 2);
    EXPECT_EQ(f.glyphs[1].width, 3);
    EXPECT_FLOAT_EQ(f.spaceWidth, 12 * 0.4f / 2);
    EXPECT_FLOAT_EQ(f.letterSpacing, 12 * 0.08f / 2);
    EXPECT_TRUE(isTextureLoaded(d, scriptFontTextureBase(4)));
    freeFontTextures(&f);
    packageFilesClear(&files);
}

// A page's texture keeps the full width and the rows its lines use, rounded up
// to a power of two with an empty row below them; its glyphs' texture
// coordinates name the same texels as on a full page, and a page left without
// glyphs is not uploaded.
TEST_F(FontUploadTest, PagesKeepOnlyTheRowsTheirGlyphsUse)
{
    struct Case {
        int glyphs, height;
        std::vector<int> pageRows;  // 0: not uploaded
    } cases[] = {
        {3, 20, {32}},  // one line of 20 rows and the empty row below it
        {2, 31, {32}},  // 31 + 1 fits 32 exactly
        {1, 32, {64}},
        {12, 600, {2048, 0}},     // three full lines, then a page the packing opened but never used
        {20, 600, {2048, 2048}},  // five lines over two pages
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.glyphs << " glyphs of " << c.height << " rows");
        BitmapFont font;
        setFontDevice(&font, d);
        int w;
        uint8_t* pixels = strip(c.glyphs, &w, c.height);
        const std::string list = std::string("abcdefghijklmnopqrst").substr(0, size_t(c.glyphs));
        FontPages pages;
        prepareFontFromImage(&font, pixels, w, c.height, list.c_str(), 300, &pages);
        ASSERT_EQ(pages.pages.size(), c.pageRows.size());
        std::vector<std::vector<uint8_t>> packed;
        for (uint8_t* page : pages.pages) packed.emplace_back(page, page + size_t(kFontPageSide) * kFontPageSide * 4);
        uploadFontPages(&font, &pages);
        for (size_t p = 0; p < c.pageRows.size(); p++) {
            EXPECT_EQ(font.pageHeight[p], c.pageRows[p]) << p;
            if (c.pageRows[p] == 0) {
                EXPECT_FALSE(isTextureLoaded(d, 300 + int(p))) << p;
                continue;
            }
            ASSERT_TRUE(isTextureLoaded(d, 300 + int(p))) << p;
            GLint tw = 0, th = 0;
            glBindTexture(GL_TEXTURE_2D, glNameOf(300 + int(p)));
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
            EXPECT_EQ(tw, kFontPageSide) << p;
            EXPECT_EQ(th, c.pageRows[p]) << p;
            // The texture is the page's top rows, and the page holds nothing below them.
            std::vector<uint8_t> read(size_t(tw) * size_t(th) * 4);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
            EXPECT_TRUE(std::equal(read.begin(), read.end(), packed[p].begin())) << p;
            EXPECT_TRUE(std::all_of(packed[p].begin() + long(read.size()), packed[p].end(), [](uint8_t v) {
                return v == 0;
            })) << p;
        }
        // The quads' texture rows are the glyph's rows in its page.
        for (int g = 0; g < c.glyphs; g++) {
            FontQuad q;
            ASSERT_TRUE(fontCharQuad(&font, 0, 0, uint8_t(list[size_t(g)]), 1.0f, 1, 1, 1, &q));
            const int rows = font.pageHeight[font.glyphs[g].texture - 300];
            EXPECT_EQ(q.v1 * float(rows), float(font.glyphs[g].atlasY)) << g;
            EXPECT_EQ(q.v2 * float(rows), float(font.glyphs[g].atlasY + c.height)) << g;
            EXPECT_EQ(q.u2 * float(kFontPageSide), float(font.glyphs[g].atlasX + font.glyphs[g].width)) << g;
        }
        freeFontTextures(&font);
    }
}

// A page's texture is made at its first bind, draw or read and not at the
// build: the build records it with the sizes, flags and group a plain upload
// of the same page gives, reading the font or the record makes nothing, and
// the texture made is that upload's (size, format, pixels). A page dropped
// before its first use never reaches GL.
TEST_F(FontUploadTest, APageIsMadeAtItsFirstUseAsItsUploadWouldHaveBeen)
{
    BitmapFont font;
    setFontDevice(&font, d);
    int w;
    uint8_t* pixels = strip(20, &w, 600);
    FontPages pages;
    prepareFontFromImage(&font, pixels, w, 600, "abcdefghijklmnopqrst", 300, &pages);
    ASSERT_EQ(pages.pages.size(), 2u);
    const int rows = font.pageHeight[0];
    ASSERT_GT(rows, 0);
    // The reference: the first page uploaded as it is, into slot 310.
    std::vector<uint8_t> page0(pages.pages[0], pages.pages[0] + size_t(kFontPageSide) * kFontPageSide * 4);
    setRenderState(d, 7, 16);
    setTextureGroupName(d, "RFONTS");
    setTextureImage(d, 310, kFontPageSide, rows, page0.data(), kFontPageSide, rows, kTextureAlpha);
    setRenderState(d, 7, 15);
    const DeviceTexture reference = *getTextureSlot(d->sceneManager, 310);
    GLint referenceFormat = 0, rw = 0, rh = 0;
    glBindTexture(GL_TEXTURE_2D, reference.glName);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &referenceFormat);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &rw);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &rh);
    std::vector<uint8_t> referencePixels(size_t(rw) * size_t(rh) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, referencePixels.data());

    glcalls::reset();
    uploadFontPages(&font, &pages);
    EXPECT_TRUE(pages.pages.empty());
    for (int p = 0; p < 2; p++) {
        const DeviceTexture* held = peekTextureSlot(d->sceneManager, 300 + p);
        ASSERT_NE(held, nullptr) << p;
        EXPECT_TRUE(textureUploadHeld(held)) << p;
        EXPECT_EQ(held->glName, 0u) << p;
        EXPECT_TRUE(isTextureLoaded(d, 300 + p)) << p;
    }
    const DeviceTexture* held = peekTextureSlot(d->sceneManager, 300);
    EXPECT_EQ(held->width, reference.width);
    EXPECT_EQ(held->height, reference.height);
    EXPECT_EQ(held->largestSide, reference.largestSide);
    EXPECT_EQ(held->mipmapped, reference.mipmapped);
    EXPECT_EQ(held->clamp, reference.clamp);
    EXPECT_STREQ(held->groupName, reference.groupName);
    FontQuad quad;
    EXPECT_TRUE(fontCharQuad(&font, 0, 0, 'a', 1.0f, 1, 1, 1, &quad));
    EXPECT_GT(measureFontString(&font, "abc"), 0.0f);
    EXPECT_EQ(glcalls::count("glGenTextures"), 0) << glcalls::log();
    EXPECT_EQ(glcalls::count("glTexImage2D"), 0) << glcalls::log();

    // The first look-up for a bind makes page 0 alone.
    glcalls::reset();
    DeviceTexture* made = getTextureSlot(d->sceneManager, 300);
    ASSERT_NE(made, nullptr);
    EXPECT_FALSE(textureUploadHeld(made));
    EXPECT_EQ(glcalls::count("glGenTextures"), 1) << glcalls::log();
    EXPECT_GE(glcalls::count("glTexImage2D"), 1) << glcalls::log();
    EXPECT_NE(made->glName, 0u);
    EXPECT_TRUE(textureUploadHeld(peekTextureSlot(d->sceneManager, 301)));
    GLint format = 0, mw = 0, mh = 0;
    glBindTexture(GL_TEXTURE_2D, made->glName);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &mw);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &mh);
    EXPECT_EQ(format, referenceFormat);
    EXPECT_EQ(mw, rw);
    EXPECT_EQ(mh, rh);
    std::vector<uint8_t> madePixels(size_t(mw) * size_t(mh) * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, madePixels.data());
    EXPECT_TRUE(madePixels == referencePixels);
    glcalls::reset();
    EXPECT_EQ(getTextureSlot(d->sceneManager, 300), made);
    EXPECT_EQ(glcalls::total(), 0) << glcalls::log();

    // Page 1, never used, is dropped without a GL call.
    glcalls::reset();
    freeFontTextures(&font);
    EXPECT_FALSE(isTextureLoaded(d, 300));
    EXPECT_FALSE(isTextureLoaded(d, 301));
    EXPECT_EQ(glcalls::count("glGenTextures"), 0) << glcalls::log();
    EXPECT_EQ(glcalls::count("glTexImage2D"), 0) << glcalls::log();
    EXPECT_EQ(glcalls::count("glDeleteTextures"), 1) << glcalls::log();
    freeDeviceTexture(d, 310);
    setTextureGroupName(d, nullptr);
}

// The preparation may start before the host enters its data folder unless
// the font search reads the current folder: a relative KRU_FONT_DIR.
TEST(EngineFontSearch, ReadsTheCurrentFolderOnlyThroughARelativeFontFolder)
{
    const char* before = std::getenv("KRU_FONT_DIR");
    const std::string kept = before ? before : "";
    struct Case {
        const char* dir;  // null: unset
        bool readsCurrentFolder;
    } cases[] = {{nullptr, false}, {"", false},       {"/usr/share/fonts", false},
                 {"fonts", true},  {"./fonts", true}, {"../fonts", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir ? c.dir : "(unset)");
        if (c.dir) setenv("KRU_FONT_DIR", c.dir, 1);
        else unsetenv("KRU_FONT_DIR");
        EXPECT_EQ(engineFontSearchReadsCurrentFolder(), c.readsCurrentFolder);
    }
    if (before) setenv("KRU_FONT_DIR", kept.c_str(), 1);
    else unsetenv("KRU_FONT_DIR");
}
