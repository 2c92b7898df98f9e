// TGA reader and writer on fixtures built by the test: every image type,
// descriptor and packet case, and the result codes of damaged files.
#include "assets/tga_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The defaults describe a loadable 2 x 2 image of type 2 at 24 bits without a map, so a test sets
// just the fields it is about. Every field is an int, which lets with() reach each of them through
// one pointer-to-member type; tga() narrows them to one or two bytes.
struct Header {
    int idLength = 0, mapType = 0, imageType = 2;
    int mapFirst = 0, mapLength = 0, mapEntry = 0;
    int xOrigin = 0, yOrigin = 0, width = 2, height = 2, bpp = 24, descriptor = 0;
};

// Low byte first, as the TGA header stores its 16-bit fields: 30000 is 0x7530 and becomes 0x30,
// 0x75.
void put16(Bytes* b, int v)
{
    b->push_back((unsigned char)(v & 0xFF));
    b->push_back((unsigned char)((v >> 8) & 0xFF));
}

// Builds the file in its on-disk order: 18 header bytes, id field, palette, pixel data. Nothing
// checks that the header agrees with what follows, and withMap is independent of h.mapType, so a
// test can build files that contradict themselves.
Bytes tga(const Header& h, const Bytes& body, bool withMap = false)
{
    Bytes b;
    b.push_back((unsigned char)h.idLength);
    b.push_back((unsigned char)h.mapType);
    b.push_back((unsigned char)h.imageType);
    put16(&b, h.mapFirst);
    put16(&b, h.mapLength);
    b.push_back((unsigned char)h.mapEntry);
    put16(&b, h.xOrigin);
    put16(&b, h.yOrigin);
    put16(&b, h.width);
    put16(&b, h.height);
    b.push_back((unsigned char)h.bpp);
    b.push_back((unsigned char)h.descriptor);
    // The filler is nonzero, so a reader that failed to skip the id field would show 35 ('#') as
    // pixel data.
    for (int i = 0; i < h.idLength; i++) b.push_back('#');
    // The palette is 256 entries of 3 bytes, 768 in all, whatever mapLength and mapEntry say.
    // Entries are stored blue, green, red: entry 5 is 5, 2, 250.
    if (withMap)
        for (int i = 0; i < 256; i++)
            b.insert(b.end(), {(unsigned char)i, (unsigned char)(i / 2), (unsigned char)(255 - i)});
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Header for 8-bit indices into a 256-entry, 24-bit palette. It only announces the palette; the
// caller must also pass withMap = true to tga() for the bytes to be there.
Header mapped(int type)
{
    Header h;
    h.mapType = 1;
    h.imageType = type;
    h.mapLength = 256;
    h.mapEntry = 24;
    h.bpp = 8;
    return h;
}

// Palette entry i as the reader keeps it: red 255 - i, green i / 2, blue i.
void expectEntry(const unsigned char* p, int i)
{
    EXPECT_EQ(p[0], 255 - i);
    EXPECT_EQ(p[1], i / 2);
    EXPECT_EQ(p[2], i);
    EXPECT_EQ(p[3], 255);
}

// 2 x 2 pixels stored bottom row first: file pixels 0,1 are the bottom row.
const Bytes kBgr4 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

TEST(TgaRead, TrueColour24BottomFirst)
{
    Header h;
    Bytes file = tga(h, kBgr4);
    ImageBuffer img;
    loadTGAMemory(file.data(), file.size(), &img);
    // ASSERT rather than EXPECT: it leaves the test before a null pointer is dereferenced below.
    ASSERT_NE(img.pixels, nullptr);
    EXPECT_EQ(img.width, 2);
    EXPECT_EQ(img.height, 2);
    // The output still has four bytes a pixel; with no alpha in the file the fourth is filled with
    // 255.
    EXPECT_EQ(img.hasAlpha, 0);
    EXPECT_EQ(img.isGrey, 0);
    // First pixel is the file's third pixel (7,8,9 stored blue first).
    const unsigned char want[16] = {9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255};
    EXPECT_EQ(0, std::memcmp(img.pixels, want, 16));
    // The caller owns the decoded pixels and releases them with free().
    std::free(img.pixels);
}

TEST(TgaRead, DescriptorBit4KeepsFileOrder)
{
    Header h;
    h.descriptor = 0x10;
    Bytes file = tga(h, kBgr4);
    ImageBuffer img;
    loadTGAMemory(file.data(), file.size(), &img);
    ASSERT_NE(img.pixels, nullptr);
    // Same body as in the test above, but the file's first pixel now leads. Only the row order
    // depends on this bit; the pixels within a row are not mirrored.
    const unsigned char want[16] = {3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 12, 11, 10, 255};
    EXPECT_EQ(0, std::memcmp(img.pixels, want, 16));
    std::free(img.pixels);
}

TEST(TgaRead, TrueColour32WithIdField)
{
    Header h;
    h.bpp = 32;
    // Five id bytes push the pixel from offset 18 to offset 23.
    h.idLength = 5;
    h.width = 1;
    h.height = 1;
    Bytes file = tga(h, {10, 20, 30, 40});
    ImageBuffer img;
    loadTGAMemory(file.data(), file.size(), &img);
    ASSERT_NE(img.pixels, nullptr);
    EXPECT_EQ(img.hasAlpha, 1);
    // The file's 10, 20, 30, 40 are blue, green, red, alpha; red and blue swap places and alpha
    // stays last.
    const unsigned char want[4] = {30, 20, 10, 40};
    EXPECT_EQ(0, std::memcmp(img.pixels, want, 4));
    std::free(img.pixels);
}

TEST(TgaRead, GreyAndOrigin)
{
    Header h;
    h.imageType = 3;
    h.bpp = 8;
    h.width = 4;  // x origin 1 makes the width 3
    h.xOrigin = 1;
    h.height = 1;
    // Three bytes are enough because the reader takes the width as 4 - 1 = 3.
    Bytes file = tga(h, {7, 8, 9});
    ImageBuffer img;
    loadTGAMemory(file.data(), file.size(), &img);
    ASSERT_NE(img.pixels, nullptr);
    EXPECT_EQ(img.width, 3);
    EXPECT_EQ(img.isGrey, 1);
    EXPECT_EQ(img.pixels[0], 7);
    // Grey output has one byte a pixel, so index 2 is the third pixel and not a colour channel.
    EXPECT_EQ(img.pixels[2], 9);
    std::free(img.pixels);
}

TEST(TgaRead, ColourMapped)
{
    Header h = mapped(1);
    h.width = 3;
    h.height = 1;
    // The first and last index check both ends of the palette; index 5 should give red 250, green
    // 2, blue 5.
    Bytes file = tga(h, {0, 5, 255}, true);
    ImageBuffer img;
    loadTGAMemory(file.data(), file.size(), &img);
    ASSERT_NE(img.pixels, nullptr);
    expectEntry(img.pixels, 0);
    expectEntry(img.pixels + 4, 5);
    expectEntry(img.pixels + 8, 255);
    std::free(img.pixels);
}

TEST(TgaRead, ColourMappedRunLength)
{
    Header h = mapped(9);
    h.width = 3;
    h.height = 2;
    // Repeat 4 x index 9 (crosses the row end), then 2 literal indices.
    Bytes file = tga(h, {0x83, 9, 0x01, 1, 2}, true);
    ImageBuffer img;
    loadTGAMemory(file.data(), file.size(), &img);
    ASSERT_NE(img.pixels, nullptr);
    // Rows reversed: the top row is the file's second row (9, 1, 2).
    expectEntry(img.pixels, 9);
    expectEntry(img.pixels + 4, 1);
    expectEntry(img.pixels + 8, 2);
    // The bottom output row is the file's first row, filled by three of the four repeats; the
    // fourth became the first pixel of the row above.
    for (int i = 3; i < 6; i++) expectEntry(img.pixels + 4 * i, 9);
    std::free(img.pixels);
}

TEST(TgaRead, TrueColourRunLengthPackets)
{
    // 0x80 repeats one pixel; 0x7F copies 128 pixels; rows of 100 pixels.
    Header h;
    h.imageType = 10;
    h.width = 100;
    h.height = 2;
    h.descriptor = 0x10;
    // A packet's low seven bits hold the count minus one, and the top bit selects repeat. The
    // three packets give 1 + 128 + 71 = 200 pixels, exactly 100 x 2.
    Bytes body = {0x80, 1, 2, 3, 0x7F};
    for (int i = 0; i < 128; i++) body.insert(body.end(), {(unsigned char)i, 0, 0});
    body.insert(body.end(), {0xC6, 4, 5, 6});  // 71 repeats
    Bytes file = tga(h, body);
    ImageBuffer img;
    loadTGAMemory(file.data(), file.size(), &img);
    ASSERT_NE(img.pixels, nullptr);
    // Bit 4 set: reversed twice, so file order. Pixel 0 = (3,2,1).
    EXPECT_EQ(img.pixels[0], 3);
    EXPECT_EQ(img.pixels[2], 1);
    // Literal pixel i stores i as its blue, which is output byte 2. The packet covers pixels 1 to
    // 128 and so runs over the row end at pixel 100.
    for (int i = 0; i < 128; i++) ASSERT_EQ(img.pixels[(1 + i) * 4 + 2], i) << i;
    // The last packet fills pixels 129 to 199; its stored red, 6, is output byte 0.
    for (int i = 129; i < 200; i++) ASSERT_EQ(img.pixels[i * 4], 6) << i;
    std::free(img.pixels);
}

TEST(TgaRead, RunLengthPacketClampedToImage)
{
    Header h;
    h.imageType = 10;
    h.width = 2;
    h.height = 1;
    // The surplus 126 repeats are dropped and the load still succeeds, so an overlong last packet
    // is not an error.
    Bytes file = tga(h, {0xFF, 1, 2, 3});  // 128 repeats into a 2-pixel image
    ImageBuffer img;
    loadTGAMemory(file.data(), file.size(), &img);
    ASSERT_NE(img.pixels, nullptr);
    EXPECT_EQ(img.pixels[4], 3);
    std::free(img.pixels);
}

// One row of the table below. Since a cut of 0 means the whole file, the shortest input a case can
// ask for is one byte. A cut must stay below the file size, because resize() would otherwise pad
// with zeros.
struct CodeCase {
    const char* name;
    Header header;
    Bytes body;
    bool withMap;
    size_t cut;  // bytes kept, 0 for all
    int code;
};

// Works on a copy, so kPlain stays unchanged and calls can be nested to alter several fields.
Header with(Header h, int Header::*field, int value)
{
    h.*field = value;
    return h;
}

class TgaCodes : public ::testing::TestWithParam<CodeCase> {};

// Sends each file through both entry points. loadTGAMemory reports no code, so its failure has to
// show as null pixels and zero width whenever the reader returns anything but kTgaOk.
TEST_P(TgaCodes, ResultCode)
{
    const CodeCase& c = GetParam();
    Bytes file = tga(c.header, c.body, c.withMap);
    if (c.cut) file.resize(c.cut);
    TgaReader r;
    EXPECT_EQ(tgaReaderLoadMemory(&r, file.data(), file.size()), c.code) << c.name;
    // Release is called after failed loads too, so it has to cope with a reader whose load stopped
    // at any stage.
    tgaReaderRelease(&r);
    ImageBuffer img;
    loadTGAMemory(file.data(), file.size(), &img);
    if (c.code == kTgaOk) {
        EXPECT_NE(img.pixels, nullptr) << c.name;
    } else {
        EXPECT_EQ(img.pixels, nullptr) << c.name;
        EXPECT_EQ(img.width, 0);
    }
    // Needs no branch, because free() accepts the null pointer left by a failed load.
    std::free(img.pixels);
}

// Base for the cases without a palette. Descriptor bits 0x20 and 0x08 each load alone but are
// refused together as 0x28. An x origin of 3 in a width of 2 would leave -1 columns.
const Header kPlain;
// The cuts land in different sections: 10 is inside the 18-byte header, 25 leaves 7 of 12 pixel
// bytes, and 500 leaves 482 of 768 palette bytes. The huge header claims 900 million pixels backed
// by one packet of 128. Tests are named by index because googletest does not allow the spaces in
// the case names.
INSTANTIATE_TEST_SUITE_P(
    Cases, TgaCodes,
    ::testing::Values(
        CodeCase{"descriptor 0x28", with(kPlain, &Header::descriptor, 0x28), kBgr4, false, 0, kTgaUnsupported},
        CodeCase{"descriptor 0x20", with(kPlain, &Header::descriptor, 0x20), kBgr4, false, 0, kTgaOk},
        CodeCase{"descriptor 0x08", with(kPlain, &Header::descriptor, 0x08), kBgr4, false, 0, kTgaOk},
        CodeCase{"type 11", with(kPlain, &Header::imageType, 11), kBgr4, false, 0, kTgaUnsupported},
        CodeCase{"type 12", with(kPlain, &Header::imageType, 12), kBgr4, false, 0, kTgaUnsupported},
        CodeCase{"type 0", with(kPlain, &Header::imageType, 0), kBgr4, false, 0, kTgaUnsupported},
        CodeCase{"map type 2", with(kPlain, &Header::mapType, 2), kBgr4, false, 0, kTgaUnsupported},
        CodeCase{"map length 255", with(mapped(1), &Header::mapLength, 255), {0, 0, 0, 0}, true, 0, kTgaUnsupported},
        CodeCase{"width 0", with(kPlain, &Header::width, 0), kBgr4, false, 0, kTgaBadLayout},
        CodeCase{"origin past width", with(kPlain, &Header::xOrigin, 3), kBgr4, false, 0, kTgaBadLayout},
        CodeCase{"short header", kPlain, kBgr4, false, 10, kTgaBadLayout},
        CodeCase{"empty input", kPlain, kBgr4, false, 1, kTgaBadLayout},
        CodeCase{"pixels cut short", kPlain, kBgr4, false, 25, kTgaBadLayout},
        CodeCase{"type 2 with a map", with(mapped(2), &Header::bpp, 24), kBgr4, true, 0, kTgaBadLayout},
        CodeCase{"type 1 without a map", with(kPlain, &Header::imageType, 1), kBgr4, false, 0, kTgaBadLayout},
        CodeCase{"type 9 without a map",
                 with(with(kPlain, &Header::imageType, 9), &Header::bpp, 8),
                 {0x83, 1},
                 false,
                 0,
                 kTgaBadLayout},
        CodeCase{"type 2 at 8 bits", with(kPlain, &Header::bpp, 8), kBgr4, false, 0, kTgaUnsupported},
        CodeCase{"type 10 at 8 bits",
                 with(with(kPlain, &Header::imageType, 10), &Header::bpp, 8),
                 {0x83, 1},
                 false,
                 0,
                 kTgaUnsupported},
        CodeCase{"16 bits", with(kPlain, &Header::bpp, 16), kBgr4, false, 0, kTgaUnsupported},
        CodeCase{"15 bits", with(kPlain, &Header::bpp, 15), kBgr4, false, 0, kTgaUnsupported},
        CodeCase{"run-length cut short", with(kPlain, &Header::imageType, 10), {0x81, 1, 2}, false, 0, kTgaBadLayout},
        CodeCase{"run-length palette cut", mapped(9), {}, true, 500, kTgaBadLayout},
        CodeCase{"huge run-length header",
                 with(with(with(kPlain, &Header::imageType, 10), &Header::width, 30000), &Header::height, 30000),
                 {0xFF, 1, 2, 3},
                 false,
                 0,
                 kTgaBadLayout}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return "case" + std::to_string(info.index); });

TEST(TgaRead, MissingFileAndNullInput)
{
    TgaReader r;
    EXPECT_EQ(tgaReaderLoadFile(&r, "/nonexistent-dir/x.tga"), kTgaNoInput);
    // A null pointer counts as no input, whereas the one-byte file in the table above counts as a
    // bad layout.
    EXPECT_EQ(tgaReaderLoadMemory(&r, nullptr, 0), kTgaNoInput);
    tgaReaderRelease(&r);
}

// The reader keeps file order when it sees descriptor 0x10, so an upside-down result means the
// writer stores the bottom row first under that descriptor. Both sides are pinned here: changing
// the row order or the descriptor in one of them breaks this test.
TEST(TgaWrite, RoundTripComesBackUpsideDown)
{
    const int w = 3, h = 2;
    for (int alpha : {0, 1}) {
        Bytes px(w * h * 4);
        // The 24 bytes run from 1 to 162 without repeating, so a swapped pixel or channel shows,
        // and no source alpha happens to be 255.
        for (size_t i = 0; i < px.size(); i++) px[i] = (unsigned char)(i * 7 + 1);
        ImageBuffer src;
        // src only borrows the vector's storage and must not be freed, unlike back.pixels below.
        src.pixels = px.data();
        src.width = w;
        src.height = h;
        src.hasAlpha = alpha;
        std::string path = std::string(::testing::TempDir()) + "round.tga";
        ASSERT_EQ(saveTGAFile(path.c_str(), &src), 0);
        // The header is read with plain stdio, so the writer is checked without relying on the
        // reader.
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        unsigned char head[18];
        ASSERT_EQ(std::fread(head, 1, 18, f), 18u);
        std::fseek(f, 0, SEEK_END);
        long size = std::ftell(f);
        std::fclose(f);
        EXPECT_EQ(head[2], 2);
        EXPECT_EQ(head[16], alpha ? 32 : 24);
        EXPECT_EQ(head[17], 0x10);
        // 18 + 18 = 36 bytes without alpha and 18 + 24 = 42 with it; the exact match rules out a
        // footer or padding.
        EXPECT_EQ(size, 18 + w * h * (alpha ? 4 : 3));

        ImageBuffer back;
        loadTGAFile(path.c_str(), &back);
        ASSERT_NE(back.pixels, nullptr);
        EXPECT_EQ(back.hasAlpha, alpha);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int k = 0; k < 4; k++) {
                    // Row y is compared with source row h - 1 - y: the first byte read back must
                    // be px[12], which is 85. Without alpha the fourth source byte is never
                    // stored, so 255 is expected.
                    unsigned char want = (k == 3 && !alpha) ? 255 : px[((h - 1 - y) * w + x) * 4 + k];
                    ASSERT_EQ(back.pixels[(y * w + x) * 4 + k], want);
                }
        std::free(back.pixels);
    }
    ImageBuffer empty;
    EXPECT_EQ(saveTGAFile("/nonexistent-dir/x.tga", &empty), -1);
}

}  // namespace
