// QJXTILES container: polyphase tiles made by the test, joined back exactly;
// bad containers give the empty image; concurrent decodes stay apart.
#include "assets/tiled_jpeg2000.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "assets/jpeg2000_image.h"
#include "tests/assets/jpeg2000_fixtures.h"

namespace {

// Lowest byte first: 300 becomes 0x2C, 0x01, 0, 0.
void putLe32(Bytes* b, uint32_t v)
{
    for (int s = 0; s < 32; s += 8) b->push_back((unsigned char)(v >> s));
}

// Layout: eight magic bytes, one further byte, then each tile as a 32-bit length and its data. The
// first length is thus at offsets 9 to 12 and tile 1 starts at 13. No tile count is stored. Tests
// decode with the ninth byte at 0 and at 0x5A, so its value must not matter.
Bytes container(const std::vector<Bytes>& tiles, unsigned char ninth = 0)
{
    Bytes c = {'Q', 'J', 'X', 'T', 'I', 'L', 'E', 'S', ninth};
    for (const Bytes& t : tiles) {
        putLe32(&c, (uint32_t)t.size());
        c.insert(c.end(), t.begin(), t.end());
    }
    return c;
}

// Splits an image into its four polyphase tiles (1 even/even, 2 odd rows,
// 3 odd columns, 4 odd/odd) and encodes each losslessly.
std::vector<Bytes> splitImage(const Bytes& px, int w, int h, int bpp, int grey, int alpha)
{
    const int cx[4] = {0, 0, 1, 1}, cy[4] = {0, 1, 0, 1};
    std::vector<Bytes> tiles;
    for (int k = 0; k < 4; k++) {
        // Rounds up for the even tiles and down for the odd ones: 5 x 3 gives 3 x 2, 3 x 1, 2 x 2
        // and 2 x 1, together 15 pixels. Both sides must be at least 2, or an odd tile would have
        // no pixels.
        int tw = (w - cx[k] + 1) / 2, th = (h - cy[k] + 1) / 2;
        Bytes t;
        for (int y = cy[k]; y < h; y += 2)
            for (int x = cx[k]; x < w; x += 2) t.insert(t.end(), &px[(y * w + x) * bpp], &px[(y * w + x) * bpp] + bpp);
        tiles.push_back(encode(t, tw, th, grey, alpha));
    }
    return tiles;
}

TEST(TiledJpeg2000, FiveByThreeComesBackWhole)
{
    // Kind 0 is grey, 1 is colour without alpha, 2 is colour with alpha. With both sides odd the
    // four tiles all differ in size, so a mixed-up tile order cannot fit.
    for (int kind = 0; kind < 3; kind++) {
        int grey = kind == 0, alpha = kind == 2, bpp = grey ? 1 : 4;
        Bytes px = pattern(5 * 3 * bpp, 40 + kind);
        Bytes c = container(splitImage(px, 5, 3, bpp, grey, alpha), 0x5A);
        c.insert(c.end(), {1, 2, 3, 4, 5});  // data behind tile 4 is ignored
        ImageBuffer out;
        decodeTiledJpeg2000(c.data(), c.size(), &out, 0);
        ASSERT_NE(out.pixels, nullptr) << "kind " << kind;
        EXPECT_EQ(out.width, 5);
        EXPECT_EQ(out.height, 3);
        EXPECT_EQ(out.isGrey, grey);
        EXPECT_EQ(out.hasAlpha, alpha);
        // For kind 1 the pattern's fourth byte is not kept, so 255 is expected there; all other
        // bytes must match exactly.
        for (size_t i = 0; i < px.size(); i++)
            ASSERT_EQ(out.pixels[i], (kind == 1 && i % 4 == 3) ? 255 : px[i]) << "kind " << kind << " byte " << i;
        std::free(out.pixels);
    }
}

TEST(TiledJpeg2000, FourSinglePixelTiles)
{
    std::vector<Bytes> tiles;
    for (int k = 0; k < 4; k++) {
        // The reds 10, 20, 30, 40 follow the tile order, so each output pixel tells which tile it
        // came from.
        Bytes p = {(unsigned char)(10 * (k + 1)), 0, 0, 0};
        tiles.push_back(encode(p, 1, 1, 0, 0));
    }
    Bytes c = container(tiles);
    ImageBuffer out;
    decodeTiledJpeg2000Alpha(c.data(), c.size(), &out, 0, 300);
    ASSERT_NE(out.pixels, nullptr);
    ASSERT_EQ(out.width, 2);
    ASSERT_EQ(out.height, 2);
    EXPECT_EQ(out.pixels[0], 10);   // tile 1 top left
    EXPECT_EQ(out.pixels[4], 30);   // tile 3 top right
    EXPECT_EQ(out.pixels[8], 20);   // tile 2 bottom left
    EXPECT_EQ(out.pixels[12], 40);  // tile 4 bottom right
    // The alpha argument 300 is cut to its low byte: 300 - 256 = 44. hasAlpha still stays 0, since
    // it reflects the tiles and not the value filled in.
    for (int p = 0; p < 4; p++) EXPECT_EQ(out.pixels[p * 4 + 3], 44);
    EXPECT_EQ(out.hasAlpha, 0);
    std::free(out.pixels);
}

TEST(TiledJpeg2000, PlainBlocksAndNearMagic)
{
    Bytes px = pattern(4 * 4 * 4, 5);
    Bytes jp2 = encode(px, 4, 4, 0, 0);
    ImageBuffer a, b;
    // Without the magic the call must behave just like decodeJpeg2000, including the last
    // argument: 3 gives alpha 128 in the check below.
    decodeTiledJpeg2000(jp2.data(), jp2.size(), &a, 3);
    decodeJpeg2000(jp2.data(), jp2.size(), &b, 3);
    ASSERT_NE(a.pixels, nullptr);
    ASSERT_NE(b.pixels, nullptr);
    EXPECT_EQ(0, std::memcmp(a.pixels, b.pixels, 64));
    EXPECT_EQ(a.pixels[3], 128);
    std::free(a.pixels);
    std::free(b.pixels);

    std::vector<Bytes> tiles = splitImage(px, 4, 4, 4, 0, 0);
    Bytes c = container(tiles);
    EXPECT_TRUE(isTiledJpeg2000(c.data(), c.size()));
    c[7] = 's';  // "QJXTILEs" is no container
    EXPECT_FALSE(isTiledJpeg2000(c.data(), c.size()));
    // Seven bytes cannot hold the eight-byte magic, so the length alone rules this out.
    EXPECT_FALSE(isTiledJpeg2000(c.data(), 7));
    // A plain decode then finds the first codestream inside: tile 1 alone.
    decodeTiledJpeg2000(c.data(), c.size(), &a, 0);
    ASSERT_NE(a.pixels, nullptr);
    EXPECT_EQ(a.width, 2);
    EXPECT_EQ(a.height, 2);
    // Pixel 0 is even/even and therefore also the first pixel of tile 1. Only three bytes are
    // compared because the tile was encoded without alpha.
    EXPECT_EQ(0, std::memcmp(a.pixels, px.data(), 3));
    std::free(a.pixels);
}

TEST(TiledJpeg2000, BadContainersGiveTheEmptyImage)
{
    Bytes px = pattern(4 * 4 * 4, 6);
    std::vector<Bytes> tiles = splitImage(px, 4, 4, 4, 0, 0);
    // Four grey bytes make a 2 x 2 tile, the size a 4 x 4 image needs, so only the pixel kind is
    // wrong in that case.
    Bytes greyTile = {7, 8, 9, 10};
    Bytes wrongSize = pattern(3 * 3 * 4, 1);

    std::vector<Bytes> cases;
    Bytes good = container(tiles);
    cases.push_back(Bytes(good.begin(), good.end() - 10));  // tile 4 runs past the end
    Bytes longLength = good;
    // Offsets 9 and 10 are the two low bytes of L1, which makes the length at least 65535.
    longLength[9] = 0xFF;
    longLength[10] = 0xFF;  // L1 far past the end
    cases.push_back(longLength);
    Bytes negative = good;
    // Offset 12 is the top byte of L1, so 0x80 sets the sign bit of the 32-bit length.
    negative[12] = 0x80;  // L1 negative
    cases.push_back(negative);
    std::vector<Bytes> broken = tiles;
    broken[2] = pattern(50, 3);  // a tile that does not decode
    cases.push_back(container(broken));
    std::vector<Bytes> mixed = tiles;
    mixed[1] = encode(greyTile, 2, 2, 1, 0);  // grey among colour tiles
    cases.push_back(container(mixed));
    std::vector<Bytes> sized = tiles;
    sized[3] = encode(wrongSize, 3, 3, 0, 0);  // not the polyphase size
    cases.push_back(container(sized));
    // The magic alone, ending before the ninth byte and the first length.
    cases.push_back(Bytes{'Q', 'J', 'X', 'T', 'I', 'L', 'E', 'S'});

    for (size_t i = 0; i < cases.size(); i++) {
        ImageBuffer out;
        // A nonzero width going in shows that a failed decode clears the image rather than leaving
        // it as it was.
        out.width = 9;
        decodeTiledJpeg2000(cases[i].data(), cases[i].size(), &out, 0);
        EXPECT_EQ(out.pixels, nullptr) << "case " << i;
        EXPECT_EQ(out.width, 0) << "case " << i;
        EXPECT_EQ(out.height, 0) << "case " << i;
    }
}

TEST(TiledJpeg2000, JoinRefusesMismatchedTiles)
{
    // Sixteen bytes hold the largest tile, 2 x 2 at four bytes a pixel. All four tiles share this
    // buffer, since only sizes and flags matter here.
    unsigned char p[16] = {};
    // These sizes are the polyphase split of a 3 x 3 image: two even and one odd column, two even
    // and one odd row.
    ImageBuffer t1{p, 2, 2, 0, 0}, t2{p, 2, 1, 0, 0}, t3{p, 1, 2, 0, 0}, t4{p, 1, 1, 0, 0};
    ImageBuffer out;
    EXPECT_EQ(joinTilesRGBA(&out, &t1, &t2, &t3, &t4), 0);
    EXPECT_EQ(out.width, 3);
    EXPECT_EQ(out.height, 3);
    std::free(out.pixels);
    // Tile 4 must be as wide as tile 3, which is 1, so a width of 2 is refused.
    ImageBuffer bad4{p, 2, 1, 0, 0};
    ImageBuffer untouched;
    EXPECT_EQ(joinTilesRGBA(&untouched, &t1, &t2, &t3, &bad4), -1);
    EXPECT_EQ(untouched.pixels, nullptr);
    EXPECT_EQ(joinTilesGrey(&untouched, &t1, &t2, &t3, &t4), -1);  // colour tiles
}

TEST(TiledJpeg2000, ConcurrentContainerDecodes)
{
    const int n = 4;
    std::vector<Bytes> images, blocks;
    for (int i = 0; i < n; i++) {
        images.push_back(pattern(9 * 7 * 4, 100 + i));
        // Encoded with alpha, so all four bytes of a pixel survive and the whole image can be
        // compared with memcmp. The 9 x 7 size gives four unequal tiles.
        blocks.push_back(container(splitImage(images.back(), 9, 7, 4, 0, 1)));
    }
    // Sized before the threads start, so each writes its own element and the vector never
    // reallocates under them.
    std::vector<ImageBuffer> results(n);
    std::vector<std::thread> threads;
    // i is captured by value because the loop goes on changing it while the threads run; the rest
    // is captured by reference and outlives them.
    for (int i = 0; i < n; i++)
        threads.emplace_back([&, i] {
            for (int r = 0; r < 3; r++) {
                ImageBuffer out;
                decodeTiledJpeg2000(blocks[i].data(), blocks[i].size(), &out, 0);
                // The first two rounds only add overlap between threads and are freed at once; the
                // third is handed over for the comparison.
                if (r < 2) std::free(out.pixels);
                else results[i] = out;
            }
        });
    // All threads must be joined before results is read, and before the vectors they refer to go
    // out of scope.
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < n; i++) {
        ASSERT_NE(results[i].pixels, nullptr);
        EXPECT_EQ(0, std::memcmp(results[i].pixels, images[i].data(), images[i].size())) << i;
        std::free(results[i].pixels);
    }
}

}  // namespace
