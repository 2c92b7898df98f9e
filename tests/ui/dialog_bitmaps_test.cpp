// Filling a dialog's bitmap control from an image, scaled to fit by nearest
// neighbour: enlarged sources repeat pixels in blocks, reduced ones keep
// every n-th pixel, the four bytes of each pixel are copied unchanged, and the
// control is marked for upload even when its bitmap is empty.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ui/dialogs.h"

namespace {

// A distinct RGBA value per source pixel (x, y); alpha varies too.
std::vector<uint8_t> source(int w, int h)
{
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(10 + x);
            p[1] = uint8_t(100 + y);
            p[2] = uint8_t(x * 16 + y);
            p[3] = uint8_t(7 + x + 3 * y);
        }
    return px;
}

struct DialogBitmapTest : ::testing::Test {
    int dialog = -1;
    void SetUp() override { dialog = createDialog("bitmaps", 0, 0, 100, 100); }
    void TearDown() override { freeDialog(dialog); }
    DialogItem* bitmap(int w, int h) { return dialogItemAt(dialog, addBitmapItem(dialog, 0, 0, w, h)); }
    static const uint8_t* pixel(const DialogItem* item, int k, int j)
    {
        return &item->image->pixels[(size_t(j) * item->image->width + k) * 4];
    }
};

TEST_F(DialogBitmapTest, ScalesByNearestNeighbourAndKeepsTheBytes)
{
    struct Case {
        int sw, sh, bw, bh;
    } cases[] = {
        {2, 2, 4, 4},                // 2 x 2 blocks
        {4, 4, 2, 2},                // every second pixel
        {3, 1, 2, 5},                // unequal factors per axis
        {1, 1, 3, 2}, {5, 3, 5, 3},  // the same size copies
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> src = source(c.sw, c.sh);
        DialogItem* item = bitmap(c.bw, c.bh);
        ASSERT_NE(item, nullptr);
        item->changed = 0;
        ASSERT_TRUE(setDialogItemBitmap(item, src.data(), c.sw, c.sh));
        EXPECT_EQ(item->changed, 1);
        for (int j = 0; j < c.bh; j++)
            for (int k = 0; k < c.bw; k++) {
                const int sx = k * c.sw / c.bw, sy = j * c.sh / c.bh;
                const uint8_t* want = &src[(size_t(sy) * c.sw + sx) * 4];
                const uint8_t* got = pixel(item, k, j);
                for (int ch = 0; ch < 4; ch++)
                    ASSERT_EQ(got[ch], want[ch]) << c.sw << "x" << c.sh << " into " << c.bw << "x" << c.bh << " at "
                                                 << k << "," << j << " channel " << ch;
            }
    }
}

TEST_F(DialogBitmapTest, BlocksAndSkipsAsExpectedByHand)
{
    const std::vector<uint8_t> two = source(2, 2);
    DialogItem* big = bitmap(4, 4);
    setDialogItemBitmap(big, two.data(), 2, 2);
    // Pixels (0..1, 0..1) are source (0, 0); (2..3, 2..3) are source (1, 1).
    EXPECT_EQ(pixel(big, 1, 1)[0], 10);
    EXPECT_EQ(pixel(big, 1, 1)[1], 100);
    EXPECT_EQ(pixel(big, 2, 3)[0], 11);
    EXPECT_EQ(pixel(big, 2, 3)[1], 101);
    EXPECT_EQ(pixel(big, 3, 0)[3], 8);  // alpha of source (1, 0)

    const std::vector<uint8_t> four = source(4, 4);
    DialogItem* small = bitmap(2, 2);
    setDialogItemBitmap(small, four.data(), 4, 4);
    EXPECT_EQ(pixel(small, 1, 0)[0], 12);   // source column 2
    EXPECT_EQ(pixel(small, 0, 1)[1], 102);  // source row 2
    EXPECT_EQ(pixel(small, 1, 1)[3], 7 + 2 + 6);
}

TEST_F(DialogBitmapTest, EmptyBitmapIsMarkedChangedAndOtherItemsAreRefused)
{
    const std::vector<uint8_t> src = source(2, 2);
    DialogItem* empty = bitmap(0, 0);
    ASSERT_NE(empty, nullptr);
    empty->changed = 0;
    EXPECT_TRUE(setDialogItemBitmap(empty, src.data(), 2, 2));
    EXPECT_EQ(empty->changed, 1);

    DialogItem* text = dialogItemAt(dialog, addStaticText(dialog, "label", 0, 0, 10, 10));
    text->changed = 0;
    EXPECT_FALSE(setDialogItemBitmap(text, src.data(), 2, 2));
    EXPECT_EQ(text->changed, 0);

    DialogItem* item = bitmap(2, 2);
    item->changed = 0;
    const std::vector<uint8_t> before(item->image->pixels, item->image->pixels + 16);
    EXPECT_FALSE(setDialogItemBitmap(item, nullptr, 2, 2));
    EXPECT_FALSE(setDialogItemBitmap(item, src.data(), 0, 2));
    EXPECT_FALSE(setDialogItemBitmap(item, src.data(), 2, -1));
    EXPECT_FALSE(setDialogItemBitmap(nullptr, src.data(), 2, 2));
    EXPECT_EQ(std::vector<uint8_t>(item->image->pixels, item->image->pixels + 16), before);
    EXPECT_EQ(item->changed, 0);
}

}  // namespace
