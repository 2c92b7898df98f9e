// The lightmap atlas on a real GL context: the two reset layouts, first-fit
// placement on top-left units, lanes, page growth, tile sizes, uploads read
// back from the page textures, tile copies, the cached lookup and the frees.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "render/device/held_textures.h"
#include "render/device/render_device.h"
#include "tests/render/device/gl_call_log.h"
#include "tests/render/device/gl_context.h"

namespace {

struct AtlasTest : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    RenderDevice* d = device.get();

    void SetUp() override
    {
        GlTest::SetUp();
        setLightmapCellSize(16);
    }
    void TearDown() override
    {
        freeLightmapAtlas(d);
        setLightmapCellSize(16);
    }
    const LightmapTile* tile(int index) { return getLightmapTile(d->lightmapAtlas.tiles, index); }
    // Unit position of a tile: cell x 4 + offset.
    std::pair<int, int> unit(int index)
    {
        const LightmapTile* t = tile(index);
        return {t->cellX * 4 + t->subX, t->cellY * 4 + t->subY};
    }
    // Page texture of a lightmap slot read back as RGB.
    std::vector<uint8_t> pagePixels(int slot, int* w = nullptr)
    {
        DeviceTexture* t = getTextureSlot(d->lightmapManager, slot);
        EXPECT_NE(t, nullptr);
        if (!t) return {};
        GLint tw = 0, th = 0;
        glBindTexture(GL_TEXTURE_2D, t->glName);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
        std::vector<uint8_t> pixels(size_t(tw) * th * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        if (w) *w = tw;
        return pixels;
    }
};

TEST_F(AtlasTest, OnePageResetAndFirstFitOnTopLeftUnits)
{
    setRenderState(d, 35, 1);
    resetLightmapAtlasOnePage(d, 1.0f, 0.5f, 0.0f);
    ASSERT_EQ(d->lightmapAtlas.tiles->count, 1);
    EXPECT_EQ(tile(0)->page, 1);
    EXPECT_EQ(tile(0)->width, 4);
    EXPECT_EQ(lightmapGridSide(), 32);
    // Slot 0 is the solid 16 x 16 page; slot 1 a 128 x 128 page.
    int w = 0;
    std::vector<uint8_t> solid = pagePixels(0, &w);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(solid[0], 255);
    EXPECT_EQ(solid[1], 127);
    EXPECT_EQ(solid[2], 0);
    pagePixels(1, &w);
    EXPECT_EQ(w, 128);

    EXPECT_EQ(allocateLightmapTile(d, 1), 1);
    EXPECT_EQ(tile(1)->cellX, 1);
    EXPECT_EQ(tile(1)->cellY, 0);
    EXPECT_EQ(tile(1)->subX, 0);
    EXPECT_EQ(tile(1)->subY, 0);
    EXPECT_EQ(tile(1)->page, 1);
    freeLightmapAtlas(d);

    resetLightmapAtlasOnePage(d, 0, 0, 0);
    const int expected[] = {4, 6, 8, 10};
    for (int k = 0; k < 4; k++) {
        int index = allocateLightmapTile(d, 2);
        EXPECT_EQ(index, k + 1);
        EXPECT_EQ(unit(index), std::make_pair(expected[k], 0)) << k;
        EXPECT_EQ(tile(index)->width, 2);
    }
}

TEST_F(AtlasTest, EightPageLanesAndPageGrowth)
{
    setRenderState(d, 35, 8);
    const float a[3] = {1, 0, 0}, b[3] = {0, 1, 0}, c[3] = {0, 0, 1};
    resetLightmapAtlasEightPages(d, a, b, c);
    EXPECT_EQ(tile(0)->page, 8);
    for (int s = 0; s < 8; s++) EXPECT_NE(getTextureSlot(d->lightmapManager, s), nullptr) << s;
    EXPECT_EQ(pagePixels(3)[2], 255);  // C is blue
    EXPECT_EQ(pagePixels(5)[1], 255);  // white
    for (int k = 1; k <= 7; k++) {
        int index = allocateLightmapTile4(d);
        EXPECT_EQ(tile(index)->page, 8 + k);
        EXPECT_EQ(unit(index), std::make_pair(0, 0));
    }
    // Lane 0 holds page 8 with tile 0; 63 more 4 x 4 tiles of that lane fill
    // its 32 x 32 grid, the next opens page 8 + 0 + 8 = 16.
    int lastOnPage8 = -1;
    for (int round = 0; round < 63; round++)
        for (int lane = 0; lane < 8; lane++) {
            int index = allocateLightmapTile4(d);
            if (lane == 0) lastOnPage8 = index;
        }
    EXPECT_EQ(tile(lastOnPage8)->page, 8);
    EXPECT_EQ(unit(lastOnPage8), std::make_pair(28, 28));
    int next = allocateLightmapTile4(d);
    EXPECT_EQ(tile(next)->page, 16);
    EXPECT_EQ(unit(next), std::make_pair(0, 0));
    EXPECT_NE(getTextureSlot(d->lightmapManager, 16), nullptr);
    EXPECT_EQ(d->lightmapAtlas.lanePages[0], 16);
    EXPECT_EQ(d->lightmapAtlas.lanePages[1], 9);
}

TEST_F(AtlasTest, GrowingModeOpensTheNextSlot)
{
    setRenderState(d, 35, 1);
    resetLightmapAtlasOnePage(d, 0, 0, 0);
    for (int k = 0; k < 63; k++) EXPECT_EQ(tile(allocateLightmapTile4(d))->page, 1);
    int index = allocateLightmapTile4(d);
    EXPECT_EQ(tile(index)->page, 2);
    EXPECT_EQ(d->lightmapAtlas.laneIndex, 0);
    EXPECT_EQ(tile(allocateLightmapTile(d, 1))->page, 2);
}

TEST_F(AtlasTest, TilePixelSizesFollowTheCellSize)
{
    struct Case {
        int cell, size, pixels, gridSide;
    };
    const Case cases[] = {{16, 4, 16, 32}, {16, 2, 8, 32}, {16, 1, 4, 32}, {32, 4, 32, 16}, {32, 1, 8, 16}};
    for (const Case& c : cases) {
        freeLightmapAtlas(d);
        setLightmapCellSize(c.cell);
        setRenderState(d, 35, 1);
        resetLightmapAtlasOnePage(d, 0, 0, 0);
        int index = allocateLightmapTile(d, c.size);
        EXPECT_EQ(lightmapTilePixelWidth(tile(index)), c.pixels) << c.cell << " " << c.size;
        EXPECT_EQ(lightmapTilePixelHeight(tile(index)), c.pixels);
        EXPECT_EQ(lightmapGridSide(), c.gridSide);
    }
}

TEST_F(AtlasTest, CellSizesOutsideTheRangeFallBackToSixteen)
{
    for (int bad : {0, -4, 3, 129, 4096}) {
        EXPECT_EQ(setLightmapCellSize(bad), 16) << bad;
        EXPECT_EQ(lightmapCellSize, 16);
    }
    EXPECT_EQ(setLightmapCellSize(4), 4);
    EXPECT_EQ(lightmapGridSide(), 128);
    EXPECT_EQ(setLightmapCellSize(128), 128);
    EXPECT_EQ(lightmapGridSide(), 4);
    // A grid side that 4 does not divide never lets a tile run past its grid.
    setLightmapCellSize(48);  // G = 10
    setRenderState(d, 35, 1);
    resetLightmapAtlasOnePage(d, 0, 0, 0);
    for (int k = 0; k < 3; k++) {
        int index = allocateLightmapTile4(d);
        std::pair<int, int> u = unit(index);
        EXPECT_LE(u.first + 4, 10);
        EXPECT_LE(u.second + 4, 10);
    }
}

TEST_F(AtlasTest, UpdatesUploadAndKeepCopiesByOption86)
{
    setRenderState(d, 35, 1);
    resetLightmapAtlasOnePage(d, 0, 0, 0);
    int index = allocateLightmapTile(d, 2);  // unit (4, 0): pixels 16 to 23 of rows 0 to 7
    std::vector<uint8_t> rgba(8 * 8 * 4);
    for (size_t k = 0; k < 64; k++) {
        rgba[k * 4] = uint8_t(k);
        rgba[k * 4 + 1] = 200;
        rgba[k * 4 + 2] = 7;
        rgba[k * 4 + 3] = 9;
    }
    updateLightmapTile(d, index, rgba.data());
    ASSERT_NE(tile(index)->copy, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(tile(index)->copy, tile(index)->copy + rgba.size()), rgba);
    std::vector<uint8_t> page = pagePixels(1);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            const uint8_t* p = &page[(size_t(y) * 128 + 16 + x) * 3];
            EXPECT_EQ(p[0], y * 8 + x);
            EXPECT_EQ(p[1], 200);
            EXPECT_EQ(p[2], 7);
        }
    EXPECT_EQ(page[(0 * 128 + 15) * 3 + 1], 0);  // the pixel before the tile stays black

    // RGB source: the copy gets R, G, B in the first three bytes of each pixel.
    int second = allocateLightmapTile(d, 1);
    std::vector<uint8_t> rgb(4 * 4 * 3, 50);
    updateLightmapTileRgb(d, second, rgb.data());
    ASSERT_NE(tile(second)->copy, nullptr);
    EXPECT_EQ(tile(second)->copy[0], 50);
    EXPECT_EQ(tile(second)->copy[6], 50);
    EXPECT_EQ(pagePixels(1)[(0 * 128 + 24) * 3], 50);

    freeLightmapTileCopies(d);
    EXPECT_EQ(tile(index)->copy, nullptr);
    EXPECT_EQ(d->lightmapAtlas.tiles->count, 3);

    setRenderState(d, 29, 87);  // option 86 := 0
    int third = allocateLightmapTile(d, 2);
    updateLightmapTile(d, third, rgba.data());
    EXPECT_EQ(tile(third)->copy, nullptr);
    EXPECT_EQ(unit(third), std::make_pair(8, 0));
    EXPECT_EQ(pagePixels(1)[(0 * 128 + 32) * 3 + 1], 200);  // uploaded all the same
    // An index that no allocation returned does nothing.
    updateLightmapTile(d, 99, rgba.data());
    updateLightmapTile(d, -1, rgba.data());
}

TEST_F(AtlasTest, CachedLookupStepsFromTheLastTile)
{
    setRenderState(d, 35, 1);
    resetLightmapAtlasOnePage(d, 0, 0, 0);
    for (int k = 0; k < 9; k++) allocateLightmapTile(d, 1);
    LightmapTileList* list = d->lightmapAtlas.tiles;
    EXPECT_EQ(getLightmapTile(list, 0), list->head);
    LightmapTile* five = getLightmapTile(list, 5);
    EXPECT_EQ(list->cachedIndex, 5);
    EXPECT_EQ(list->cachedTile, five);
    // Cut the list after the head: a walk from the head could no longer reach
    // tile 6, a step from the cached tile still does.
    LightmapTile* second = list->head->next;
    list->head->next = nullptr;
    EXPECT_EQ(getLightmapTile(list, 6), five->next);
    EXPECT_EQ(getLightmapTile(list, 4), five->previous);
    list->head->next = second;
    // Past the end the walk stays on the last tile.
    EXPECT_EQ(getLightmapTile(list, 500), list->tail);
    EXPECT_EQ(getLightmapTile(list, -3), list->head);
    freeLightmapAtlas(d);
    EXPECT_EQ(getLightmapTile(list, 0), nullptr);
    EXPECT_EQ(list->cachedIndex, -1);
}

TEST_F(AtlasTest, FreeEmptiesTilesPagesAndGrids)
{
    setRenderState(d, 35, 2);
    resetLightmapAtlasOnePage(d, 0, 0, 0);
    EXPECT_NE(d->lightmapAtlas.grids[2], nullptr);
    allocateLightmapTile(d, 4);
    freeLightmapAtlas(d);
    EXPECT_EQ(d->lightmapAtlas.tiles->count, 0);
    EXPECT_EQ(d->lightmapAtlas.tiles->head, nullptr);
    EXPECT_EQ(getTextureSlot(d->lightmapManager, 1), nullptr);
    for (int s = 0; s < kLightmapGridSlots; s++) ASSERT_EQ(d->lightmapAtlas.grids[s], nullptr) << s;
    // Before a reset nothing can be placed.
    EXPECT_EQ(allocateLightmapTile(d, 3), -1);
}

// A page's texture is made at its first use (a lookup for a bind, a draw or
// a read), as a black 128 x 128 RGB texture with the tiles uploaded into it
// since; before that its record answers for its size and flags, tile
// uploads write into the page's image, and a page released unused or a bad
// page number never reaches GL.
TEST_F(AtlasTest, PagesAreMadeAtTheirFirstUseAndNotBefore)
{
    setRenderState(d, 35, 3);
    const float a[3] = {1, 0, 0}, b[3] = {0, 1, 0}, c[3] = {0, 0, 1};
    glcalls::reset();
    resetLightmapAtlasEightPages(d, a, b, c);
    // The eight solid pages only; pages 8 to 10 are records.
    EXPECT_EQ(glcalls::count("glTexImage2D"), 8) << glcalls::log();
    EXPECT_EQ(glcalls::lastArguments("glTexImage2D"), (std::vector<double>{0, GL_RGB, 16, 16}));
    glcalls::reset();
    for (int page = 8; page <= 10; page++) {
        const DeviceTexture* t = peekTextureSlot(d->lightmapManager, page);
        ASSERT_NE(t, nullptr) << page;
        EXPECT_TRUE(textureUploadHeld(t)) << page;
        EXPECT_EQ(t->glName, 0u) << page;
        EXPECT_EQ(t->width, 128) << page;
        EXPECT_EQ(t->height, 128) << page;
        EXPECT_EQ(t->largestSide, 128) << page;
        EXPECT_EQ(t->mipmapped, 0) << page;
        EXPECT_EQ(t->clamp, 0) << page;
    }
    // Placing tiles and uploading their pixels make nothing.
    const int onPage9 = allocateLightmapTile4(d), onPage10 = allocateLightmapTile4(d);
    ASSERT_EQ(tile(onPage9)->page, 9);
    ASSERT_EQ(tile(onPage10)->page, 10);
    const int tw = lightmapTilePixelWidth(tile(onPage9));
    std::vector<uint8_t> rgba(size_t(tw) * tw * 4, 200), rgb(size_t(tw) * tw * 3, 90);
    updateLightmapTile(d, onPage9, rgba.data());
    updateLightmapTileRgb(d, onPage10, rgb.data());
    // A tile that the cell size moved out of the page writes nothing, as the
    // texture update refuses it.
    const int outside = allocateLightmapTile4(d);  // page 8, units (4, 0)
    ASSERT_EQ(tile(outside)->page, 8);
    setLightmapCellSize(128);
    std::vector<uint8_t> large(128 * 128 * 4, 77);
    updateLightmapTile(d, outside, large.data());
    setLightmapCellSize(16);
    EXPECT_EQ(glcalls::count("glGenTextures") + glcalls::count("glTexImage2D") + glcalls::count("glTexSubImage2D"), 0)
        << glcalls::log();
    for (int page = 8; page <= 10; page++) EXPECT_TRUE(textureUploadHeld(peekTextureSlot(d->lightmapManager, page)));

    // Each first lookup makes its page: black but for the tile written at
    // its top left (tile 0 of page 8 was never written).
    const struct {
        int page;
        uint8_t tileByte;
    } pages[] = {{8, 0}, {9, 200}, {10, 90}};
    for (const auto& p : pages) {
        glcalls::reset();
        ASSERT_NE(getTextureSlot(d->lightmapManager, p.page), nullptr);
        EXPECT_EQ(glcalls::count("glGenTextures"), 1) << p.page << glcalls::log();
        EXPECT_EQ(glcalls::count("glTexImage2D"), 1) << p.page;
        EXPECT_EQ(glcalls::lastArguments("glTexImage2D"), (std::vector<double>{0, GL_RGB, 128, 128})) << p.page;
        const DeviceTexture* t = peekTextureSlot(d->lightmapManager, p.page);
        EXPECT_FALSE(textureUploadHeld(t)) << p.page;
        EXPECT_NE(t->glName, 0u) << p.page;
        int w = 0;
        std::vector<uint8_t> pixels = pagePixels(p.page, &w);
        ASSERT_EQ(w, 128) << p.page;
        const int side = p.tileByte ? tw : 0;
        size_t wrong = 0;
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 128; x++)
                for (int k = 0; k < 3; k++)
                    wrong += pixels[(size_t(y) * 128 + x) * 3 + k] != ((x < side && y < side) ? p.tileByte : 0);
        EXPECT_EQ(wrong, 0u) << p.page;
    }
    // A made page takes tile uploads into its texture, and a second lookup
    // makes nothing more.
    glcalls::reset();
    std::vector<uint8_t> other(rgba.size(), 33);
    updateLightmapTile(d, onPage9, other.data());
    getTextureSlot(d->lightmapManager, 10);
    EXPECT_EQ(glcalls::count("glGenTextures") + glcalls::count("glTexImage2D"), 0) << glcalls::log();
    EXPECT_EQ(glcalls::count("glTexSubImage2D"), 1);
    EXPECT_EQ(pagePixels(9)[0], 33);

    // Bad page numbers create nothing, neither a record nor a grid.
    glcalls::reset();
    for (int bad : {-1, kLightmapGridSlots, 1 << 30}) {
        EXPECT_FALSE(createLightmapPage(d, bad)) << bad;
        EXPECT_EQ(peekTextureSlot(d->lightmapManager, bad), nullptr) << bad;
    }
    EXPECT_EQ(glcalls::total(), 0) << glcalls::log();

    // A page released before its first use never reaches GL, nor does a page
    // made again in its slot take the first one's tiles.
    glcalls::reset();
    ASSERT_TRUE(createLightmapPage(d, 40));
    freeLightmapAtlas(d);
    EXPECT_EQ(glcalls::count("glGenTextures") + glcalls::count("glTexImage2D"), 0) << glcalls::log();
    EXPECT_EQ(peekTextureSlot(d->lightmapManager, 40), nullptr);
    // The eight solid pages and the three made ones went back.
    EXPECT_EQ(glcalls::count("glDeleteTextures"), 11);
    resetLightmapAtlasEightPages(d, a, b, c);
    EXPECT_EQ(pagePixels(9)[0], 0);
}

TEST(AtlasGrid, FindAndMark)
{
    setLightmapCellSize(16);
    std::vector<uint8_t> grid(kLightmapGridStride * kLightmapGridStride, 0);
    EXPECT_EQ(findFreeLightmapCell(grid.data(), 2), 0);
    markLightmapCells(grid.data(), 0, 0, 2);
    EXPECT_EQ(findFreeLightmapCell(grid.data(), 2), 2);
    EXPECT_EQ(findFreeLightmapCell(grid.data(), 1), 2);
    markLightmapCells(grid.data(), 2, 0, 3);  // size 3 marks nothing
    EXPECT_EQ(findFreeLightmapCell(grid.data(), 1), 2);
    for (int y = 0; y < 32; y += 4)
        for (int x = 0; x < 32; x += 4) markLightmapCells(grid.data(), x, y, 4);
    EXPECT_EQ(findFreeLightmapCell(grid.data(), 4), -1);
    EXPECT_EQ(findFreeLightmapCell(grid.data(), 1), -1);
    EXPECT_EQ(findFreeLightmapCell(nullptr, 1), -1);
}

// A tile whose copy was made at a smaller cell size gets a copy of its new
// size on the next update, and the copy's size is recorded for its readers.
TEST(AtlasCopies, CopyGrowsWithTheCellSize)
{
    std::string failure;
    ASSERT_TRUE(openTestGlContext(&failure)) << failure;
    resetTestGlState();
    auto device = std::make_unique<RenderDevice>();
    RenderDevice* d = device.get();
    setLightmapCellSize(8);
    setRenderState(d, 35, 1);
    resetLightmapAtlasOnePage(d, 0.0f, 0.0f, 0.0f);
    int index = allocateLightmapTile(d, 4);  // 8 x 8 pixels at cell size 8
    std::vector<uint8_t> small(8 * 8 * 4, 3);
    updateLightmapTile(d, index, small.data());
    LightmapTile* t = getLightmapTile(d->lightmapAtlas.tiles, index);
    ASSERT_NE(t->copy, nullptr);
    EXPECT_EQ(t->copyBytes, small.size());
    setLightmapCellSize(32);  // the same tile is now 32 x 32 pixels
    std::vector<uint8_t> large(32 * 32 * 4, 9);
    updateLightmapTile(d, index, large.data());
    ASSERT_NE(t->copy, nullptr);
    ASSERT_EQ(t->copyBytes, large.size());
    EXPECT_EQ(t->copy[large.size() - 1], 9);
    freeLightmapTileCopies(d);
    EXPECT_EQ(t->copyBytes, 0u);
    freeLightmapAtlas(d);
    setLightmapCellSize(16);
}

}  // namespace
