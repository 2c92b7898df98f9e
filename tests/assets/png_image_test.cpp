// PNG reader and writers checked against libpng and zlib on images the test
// writes itself (every filter per row, odd widths, split IDAT, palettes, and
// every bit depth of every colour type, plain and interlaced, with and
// without transparency, written by libpng).
#include "assets/png_image.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Writes the most significant byte first, the order PNG uses for its lengths, sizes and CRCs: 13
// becomes 0, 0, 0, 13.
void putBe32(Bytes* b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) b->push_back((unsigned char)(v >> s));
}

// Appends one whole chunk: data length, four-letter type, data, CRC. The length counts the data
// alone, while the CRC covers type and data together, which is why both are first joined in td.
void putChunk(Bytes* out, const char* type, const Bytes& data)
{
    putBe32(out, (uint32_t)data.size());
    // Takes exactly four characters and leaves the terminator out, so type must hold at least
    // four.
    Bytes td(type, type + 4);
    td.insert(td.end(), data.begin(), data.end());
    out->insert(out->end(), td.begin(), td.end());
    putBe32(out, (uint32_t)crc32(0, td.data(), (uInt)td.size()));
}

// The Paeth predictor of PNG: whichever of left (a), above (b) and upper left (c) lies nearest to
// a + b - c. The order of the comparisons matters, since ties must go to a, then to b, or encoder
// and decoder drift apart. For a = 10, b = 20, c = 15 the estimate is 15, the distances are 5, 5
// and 0, and c wins.
int paeth(int a, int b, int c)
{
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// Reference encoder: row y uses filter (y + shift) % 5, IDAT split in `parts`.
Bytes referencePng(int w, int h, int colourType, const Bytes& samples, int parts, int shift, const Bytes& plte = {})
{
    // Bytes from one pixel to its left neighbour at 8 bits a sample. Palette images hold one index
    // byte per pixel, so they count as 1, like grey.
    int bpp = colourType == 0 || colourType == 3 ? 1 : colourType == 2 ? 3 : colourType == 4 ? 2 : 4;
    size_t row = size_t(w) * bpp;
    Bytes raw;
    for (int y = 0; y < h; y++) {
        int f = (y + shift) % 5;
        // The filter byte goes in front of its row, so the raw stream is h * (row + 1) bytes long.
        raw.push_back((unsigned char)f);
        for (size_t i = 0; i < row; i++) {
            int x = samples[y * row + i];
            // Neighbours outside the image count as zero, on the left edge as in the first row.
            // The left neighbour is bpp bytes back, the same sample of the previous pixel and not
            // the previous byte.
            int a = i >= size_t(bpp) ? samples[y * row + i - bpp] : 0;
            int b = y > 0 ? samples[(y - 1) * row + i] : 0;
            int c = (y > 0 && i >= size_t(bpp)) ? samples[(y - 1) * row + i - bpp] : 0;
            // Predictions come from the original samples, not from filtered ones, because the
            // decoder has restored the neighbours by the time it needs them. The average is taken
            // in int, so a sum of up to 510 is not cut to a byte before the halving.
            int p = f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : f == 4 ? paeth(a, b, c) : 0;
            // The difference is kept modulo 256: x = 3 with p = 250 gives -247, stored as 9, and
            // the decoder's addition wraps back to 3.
            raw.push_back((unsigned char)(x - p));
        }
    }
    // compressBound gives the worst-case size. compress2 then puts the real length in zl, and the
    // buffer must shrink to it or stray bytes would end up in the IDAT chunks.
    uLongf zl = compressBound((uLong)raw.size());
    Bytes z(zl);
    compress2(z.data(), &zl, raw.data(), (uLong)raw.size(), 9);
    z.resize(zl);
    // The fixed eight-byte PNG signature. The first chunk therefore starts at offset 8, on which
    // the byte offsets used by the tests below depend.
    Bytes out = {137, 80, 78, 71, 13, 10, 26, 10};
    Bytes ihdr;
    putBe32(&ihdr, (uint32_t)w);
    putBe32(&ihdr, (uint32_t)h);
    // Bit depth 8, the colour type, then compression, filter and interlace method, all 0. This
    // makes IHDR data 13 bytes and the whole chunk 25.
    ihdr.insert(ihdr.end(), {8, (unsigned char)colourType, 0, 0, 0});
    putChunk(&out, "IHDR", ihdr);
    // An ancillary chunk ahead of the image data, so a reader has to step over a chunk it does not
    // need for the pixels.
    putChunk(&out, "tEXt", Bytes{'a', 0, 'b'});
    if (!plte.empty()) putChunk(&out, "PLTE", plte);
    // Rounded up so that no more than `parts` chunks come out; there can be fewer. Ten bytes in 4
    // parts give a step of 3 and chunks of 3, 3, 3 and 1, while nine bytes in 7 parts give a step
    // of 2 and five chunks.
    size_t step = (z.size() + parts - 1) / parts;
    for (size_t i = 0; i < z.size(); i += step)
        putChunk(&out, "IDAT", Bytes(z.begin() + i, z.begin() + std::min(z.size(), i + step)));
    putChunk(&out, "IEND", {});
    return out;
}

// libpng's reading: grey as one byte per pixel, everything else as RGBA.
Bytes libpngDecode(const Bytes& png, bool grey, int* w, int* h)
{
    // The simplified libpng interface needs the struct zeroed and its version set before the first
    // call. On failure the function returns an empty vector and leaves w and h as they were, so
    // callers test for emptiness.
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, png.data(), png.size())) return {};
    // The format has to be chosen between the two read calls: the header has filled in the size by
    // now, and PNG_IMAGE_SIZE works from both size and format.
    img.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGBA;
    Bytes out(PNG_IMAGE_SIZE(img));
    // A row stride of 0 means tightly packed rows, which lets callers compare the result with a
    // decoder's buffer in one run.
    if (!png_image_finish_read(&img, nullptr, out.data(), 0, nullptr)) return {};
    *w = (int)img.width;
    *h = (int)img.height;
    return out;
}

// Repeatable pseudo-random bytes: the same n and seed give the same content in each run, so a
// failure can be reproduced. The unsigned arithmetic wraps by design.
Bytes pattern(size_t n, unsigned seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the lowest bits of such a generator repeat after very
        // short cycles.
        b[i] = (unsigned char)(seed >> 16);
    }
    return b;
}

// CTest runs each case as its own process, many at once: names carry the
// process id so that parallel cases never share a file.
std::string tempPath(const char* name)
{
    return std::string(::testing::TempDir()) + "kru_png_" + std::to_string(getpid()) + "_" + name;
}

// The assertion returns from this helper and not from the calling test, which goes on with its
// next statement after the failure is recorded.
void writeFile(const std::string& path, const Bytes& data)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

// A file that cannot be opened gives an empty vector, the same as an empty file, so callers check
// the size.
Bytes readFile(const std::string& path)
{
    Bytes b;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return b;
    // Held as int so that a byte of 255 stays distinct from EOF.
    int c;
    while ((c = std::fgetc(f)) != EOF) b.push_back((unsigned char)c);
    std::fclose(f);
    return b;
}

// One image shape for the reference encoder; parts is the highest number of IDAT chunks to split
// the data into.
struct RefCase {
    int colourType, width, height, parts;
};

class PngReference : public ::testing::TestWithParam<RefCase> {};

// Five shifts rotate the filters over the rows, so each row, the first included, is decoded once
// under each of the five filters. Memory and file readers must both agree with libpng on the same
// bytes.
TEST_P(PngReference, MatchesLibpng)
{
    RefCase c = GetParam();
    // Has to agree with the count in referencePng, which indexes samples by it. Grey with alpha is
    // not among the parameters, so the last branch stands for RGBA.
    int bpp = c.colourType == 0 || c.colourType == 3 ? 1 : c.colourType == 2 ? 3 : 4;
    Bytes samples = pattern(size_t(c.width) * c.height * bpp, c.width * 31 + c.colourType);
    Bytes plte;
    // All 256 entries are present, so whatever index byte the pattern yields has a colour.
    if (c.colourType == 3) plte = pattern(3 * 256, 7);
    for (int shift = 0; shift < 5; shift++) {
        Bytes png = referencePng(c.width, c.height, c.colourType, samples, c.parts, shift, plte);
        int lw = 0, lh = 0;
        Bytes ref = libpngDecode(png, c.colourType == 0, &lw, &lh);
        ASSERT_FALSE(ref.empty());

        ImageBuffer mem;
        decodePNGMemory(png.data(), png.size(), &mem, 0, 255);
        ASSERT_NE(mem.pixels, nullptr);
        EXPECT_EQ(mem.width, lw);
        EXPECT_EQ(mem.height, lh);
        // Only true grey stays at one byte a pixel. A palette image arrives expanded to RGBA and
        // reports neither grey nor alpha here.
        EXPECT_EQ(mem.isGrey, c.colourType == 0 ? 1 : 0);
        EXPECT_EQ(mem.hasAlpha, c.colourType == 6 ? 1 : 0);
        // The length comes from libpng's result: w * h bytes for grey, four times that otherwise.
        EXPECT_EQ(0, std::memcmp(mem.pixels, ref.data(), ref.size())) << "shift " << shift;

        std::string path = tempPath("ref.png");
        writeFile(path, png);
        ImageBuffer file;
        loadPNGFile(path.c_str(), &file, 0);
        ASSERT_NE(file.pixels, nullptr);
        EXPECT_EQ(0, std::memcmp(file.pixels, ref.data(), ref.size())) << "shift " << shift;
        // The readers hand over malloc-style buffers that the caller frees, on each of the five
        // rounds.
        std::free(mem.pixels);
        std::free(file.pixels);
    }
}

// One-pixel widths leave no left neighbour, so the edge rules decide every prediction there; 64 x
// 33 in 7 parts carries a longer stream across several IDAT boundaries.
INSTANTIATE_TEST_SUITE_P(Types, PngReference,
                         ::testing::Values(RefCase{0, 7, 5, 1}, RefCase{0, 1, 9, 3}, RefCase{2, 13, 6, 4},
                                           RefCase{2, 3, 3, 1}, RefCase{3, 5, 7, 2}, RefCase{3, 1, 1, 1},
                                           RefCase{6, 9, 5, 5}, RefCase{6, 64, 33, 7}));

// Checks the RGB and RGBA memory writers two ways: the byte layout of the file, then the pixels as
// libpng reads them. Both writers take the same four-byte source pixels.
TEST(PngWriter, LibpngReadsEveryFilterBack)
{
    const int w = 11, h = 7;
    Bytes rgba = pattern(size_t(w) * h * 4, 3);
    ImageBuffer src;
    // Borrowed from the vector, so src.pixels must not be freed and rgba has to outlive it.
    src.pixels = rgba.data();
    src.width = w;
    src.height = h;
    for (int channels : {3, 4}) {
        for (int filter = 0; filter <= 4; filter++) {
            // Sized for the worst case first, then cut to the n bytes the writer reports.
            Bytes out(pngEncodedBound(w, h, channels));
            size_t n = 0;
            int r = channels == 3 ? encodePNGMemoryRgb(&src, filter, out.data(), out.size(), &n)
                                  : encodePNGMemoryRgba(&src, filter, out.data(), out.size(), &n);
            ASSERT_EQ(r, 0);
            out.resize(n);
            // Offset 33 follows the 8-byte signature and the 25-byte IHDR chunk, so these four
            // bytes are the length of the next chunk. The fixed parts add up to 57: 8 + 25, 12
            // around the IDAT data and 12 for IEND. Equality thus proves a single IDAT and nothing
            // else in the file.
            uint32_t zlen = (uint32_t(out[33]) << 24) | (out[34] << 16) | (out[35] << 8) | out[36];
            EXPECT_EQ(n, zlen + 57u);
            // The last four bytes are the CRC of an empty IEND chunk, 0xAE426082, the same in any
            // PNG.
            EXPECT_EQ(out[n - 4], 0xAE);
            EXPECT_EQ(out[n - 3], 0x42);
            EXPECT_EQ(out[n - 2], 0x60);
            EXPECT_EQ(out[n - 1], 0x82);
            // Offset 25 is the colour type: signature 8, length 4, type 4, width 4, height 4,
            // depth 1.
            EXPECT_EQ(out[25], channels == 3 ? 2 : 6);
            int lw, lh;
            Bytes ref = libpngDecode(out, false, &lw, &lh);
            ASSERT_EQ(ref.size(), rgba.size());
            for (size_t i = 0; i < rgba.size(); i++) {
                // The RGB writer drops alpha, so libpng fills in 255 at each fourth byte (i = 3,
                // 7, 11 and so on); the other bytes must survive unchanged.
                unsigned char want = (channels == 3 && i % 4 == 3) ? 255 : rgba[i];
                ASSERT_EQ(ref[i], want) << "filter " << filter << " byte " << i;
            }
        }
    }
}

// The grey memory writer: libpng and our own reader give the grey bytes back
// under every filter, and the package reader's main-image path (mode 0)
// decodes it as a grey image.
TEST(PngWriter, GreyMemoryWriterRoundTrips)
{
    const int w = 13, h = 5;
    Bytes grey = pattern(size_t(w) * h, 21);
    ImageBuffer src;
    src.pixels = grey.data();
    src.width = w;
    src.height = h;
    // Marks the pixels as one byte each, which is how the vector above was sized.
    src.isGrey = 1;
    for (int filter = 0; filter <= 4; filter++) {
        Bytes out(pngEncodedBound(w, h, 1));
        size_t n = 0;
        ASSERT_EQ(encodePNGMemoryGrey(&src, filter, out.data(), out.size(), &n), 0);
        out.resize(n);
        EXPECT_EQ(out[24], 8);
        EXPECT_EQ(out[25], 0);  // colour type grey
        int lw = 0, lh = 0;
        EXPECT_EQ(libpngDecode(out, true, &lw, &lh), grey) << "filter " << filter;
        EXPECT_EQ(lw, w);
        EXPECT_EQ(lh, h);
        ImageBuffer back;
        decodePNGMemory(out.data(), out.size(), &back, kPngAlphaOpaque, 255);
        ASSERT_EQ(back.width, w);
        ASSERT_EQ(back.height, h);
        EXPECT_EQ(back.isGrey, 1);
        EXPECT_EQ(0, std::memcmp(back.pixels, grey.data(), grey.size()));
        imageBufferRelease(&back);
    }
    // Twenty bytes cannot even hold signature and header. The writer must return -1 and leave the
    // size alone, hence the recognisable 99.
    Bytes small(20);
    size_t n = 99;
    EXPECT_EQ(encodePNGMemoryGrey(&src, 0, small.data(), small.size(), &n), -1);
    EXPECT_EQ(n, 99u);
}

TEST(PngWriter, CapacityTooSmallFails)
{
    Bytes rgba = pattern(4 * 4 * 4, 5);
    ImageBuffer src;
    src.pixels = rgba.data();
    src.width = 4;
    src.height = 4;
    // Less than the 33 bytes of signature and IHDR, so the call fails for any image. The odd start
    // value of n shows that a failed call does not write to it.
    Bytes out(30);
    size_t n = 12345;
    EXPECT_EQ(encodePNGMemoryRgba(&src, 0, out.data(), out.size(), &n), -1);
    EXPECT_EQ(n, 12345u);
    // A buffer with nothing set has no image to encode and is refused as well.
    ImageBuffer empty;
    EXPECT_EQ(encodePNGMemoryRgb(&empty, 0, out.data(), out.size(), &n), -1);
}

// The flags of the buffer choose the file's colour type: neither gives RGB (2), alpha gives RGBA
// (6), grey gives grey (0). Each file is then read back by our reader and by libpng, and the two
// must agree.
TEST(PngWriter, SaveFileKinds)
{
    const int w = 5, h = 3;
    Bytes rgba = pattern(size_t(w) * h * 4, 9);
    Bytes grey = pattern(size_t(w) * h, 10);
    struct Kind {
        int hasAlpha, isGrey, colourType;
    } kinds[] = {{0, 0, 2}, {1, 0, 6}, {0, 1, 0}};
    for (const Kind& k : kinds) {
        ImageBuffer src;
        src.pixels = k.isGrey ? grey.data() : rgba.data();
        src.width = w;
        src.height = h;
        src.hasAlpha = k.hasAlpha;
        src.isGrey = k.isGrey;
        std::string path = tempPath("save.png");
        ASSERT_EQ(savePNGFile(path.c_str(), &src, 2), 0);
        Bytes file = readFile(path);
        // 57 bytes is the frame without any compressed data, so a file with an image in it must be
        // longer. The check also guards the access to byte 25.
        ASSERT_GT(file.size(), 57u);
        EXPECT_EQ(file[25], k.colourType);
        ImageBuffer back;
        loadPNGFile(path.c_str(), &back, 0);
        ASSERT_NE(back.pixels, nullptr);
        EXPECT_EQ(back.isGrey, k.isGrey);
        EXPECT_EQ(back.hasAlpha, k.hasAlpha);
        if (k.isGrey) {
            EXPECT_EQ(0, std::memcmp(back.pixels, grey.data(), grey.size()));
        } else {
            // Without the alpha flag the source alpha is not stored and reads back as 255.
            for (size_t i = 0; i < rgba.size(); i++)
                ASSERT_EQ(back.pixels[i], (!k.hasAlpha && i % 4 == 3) ? 255 : rgba[i]);
        }
        int lw, lh;
        Bytes ref = libpngDecode(file, k.isGrey, &lw, &lh);
        ASSERT_FALSE(ref.empty());
        EXPECT_EQ(0, std::memcmp(ref.data(), back.pixels, ref.size()));
        std::free(back.pixels);
    }
    ImageBuffer src;
    src.pixels = rgba.data();
    src.width = w;
    src.height = h;
    // The directory does not exist, so opening the file fails and the writer reports it with -1.
    EXPECT_EQ(savePNGRgbFile("/nonexistent-dir/x.png", &src, 2), -1);
}

TEST(PngCrc, MatchesZlib)
{
    const unsigned char check[] = "123456789";
    // The published check value of CRC-32 for these nine digits; the length of 9 leaves out the
    // string's terminator.
    EXPECT_EQ(pngCrcUpdate(0, check, 9), 0xCBF43926u);
    Bytes data = pattern(1000, 77);
    // Length zero is included because empty chunks exist, and there the CRC must come back as its
    // start value.
    for (size_t n : {0u, 1u, 17u, 1000u}) {
        EXPECT_EQ(pngCrcUpdate(0, data.data(), n), (uint32_t)crc32(0, data.data(), (uInt)n));
        Bytes td = {'I', 'D', 'A', 'T'};
        td.insert(td.end(), data.begin(), data.begin() + n);
        // pngChunkCrc takes type and data from two places and must equal zlib's CRC over both
        // joined. Just the first four bytes of td serve as the type argument here.
        EXPECT_EQ(pngChunkCrc(td.data(), data.data(), n), (uint32_t)crc32(0, td.data(), (uInt)td.size()));
    }
    // With a length of 0 the data pointer may be null. The result is the IEND trailer the writer
    // tests look for.
    EXPECT_EQ(pngChunkCrc((const unsigned char*)"IEND", nullptr, 0), 0xAE426082u);
}

// A 2 x 2 RGB image: black, near-black, magenta, grey.
Bytes keyedImage()
{
    // The third pixel is one off pure magenta in green and in blue, so the colour key of mode 7
    // has to match with some tolerance.
    Bytes s = {0, 0, 0, 3, 3, 3, 255, 1, 254, 128, 128, 128};
    return referencePng(2, 2, 2, s, 1, 0);
}

// One alpha mode through one reader: file picks loadPNGFile over the memory reader, and alpha
// lists the expected values of the four pixels, row by row.
struct AlphaCase {
    int mode;
    bool file;
    unsigned char alpha[4];
};

class PngAlpha : public ::testing::TestWithParam<AlphaCase> {};

TEST_P(PngAlpha, KeyedAlpha)
{
    AlphaCase c = GetParam();
    Bytes png = keyedImage();
    ImageBuffer img;
    // A global the default memory reader and the file reader take their level from. 200 differs
    // from the usual 255, so the expected values show where the level was applied.
    textureAlphaLevel = 200;
    if (c.file) {
        std::string path = tempPath("alpha.png");
        writeFile(path, png);
        loadPNGFile(path.c_str(), &img, c.mode);
    } else {
        decodePNGMemoryDefault(png.data(), png.size(), &img, c.mode);
    }
    // Put back before the first assertion, since a failed ASSERT leaves the test at once and would
    // otherwise leave the global changed.
    textureAlphaLevel = 255;
    ASSERT_NE(img.pixels, nullptr);
    // The flag tells of alpha in the file itself. Values made up by a mode do not set it, even
    // when some of them are 0.
    EXPECT_EQ(img.hasAlpha, 0);
    EXPECT_EQ(img.isGrey, 0);
    // Results are cut, not rounded: in mode 2 the memory reader turns the grey pixel into 128 /
    // 0.7 = 182.86, stored as 182, and (3, 3, 3) into 4.29, stored as 4.
    for (int p = 0; p < 4; p++) EXPECT_EQ(img.pixels[p * 4 + 3], c.alpha[p]) << "pixel " << p;
    // Offsets 8 to 11 are the third pixel, the magenta one. Mode 7 through the file reader clears
    // its colour along with its alpha; in the other cases the colour stays.
    if (c.mode == 7 && c.file) {
        EXPECT_EQ(img.pixels[8], 0);  // magenta pixel cleared whole
        EXPECT_EQ(img.pixels[10], 0);
    } else {
        EXPECT_EQ(img.pixels[8], 255);
    }
    std::free(img.pixels);
}

// Luminance L: (3,3,3) 0.0118, (255,1,254) 0.3024, (128,128,128) 0.5020; the file reader
// gives (L - 0.2) x 255 / 0.5 between 0.2 and 0.7, the memory reader L x 255 / 0.7.
INSTANTIATE_TEST_SUITE_P(
    Modes, PngAlpha,
    ::testing::Values(AlphaCase{0, true, {255, 255, 255, 255}}, AlphaCase{0, false, {255, 255, 255, 255}},
                      AlphaCase{1, true, {0, 0, 200, 200}}, AlphaCase{1, false, {0, 0, 200, 200}},
                      AlphaCase{2, true, {0, 0, 52, 153}}, AlphaCase{2, false, {0, 4, 110, 182}},
                      AlphaCase{3, false, {128, 128, 128, 128}}, AlphaCase{4, true, {70, 70, 70, 70}},
                      AlphaCase{5, false, {150, 150, 150, 150}}, AlphaCase{6, true, {200, 200, 200, 200}},
                      AlphaCase{7, true, {200, 200, 0, 200}}));

// The level passed to decodePNGMemory must be the one applied, not the global textureAlphaLevel.
TEST(PngMemory, ExplicitAlphaLevelInMode6)
{
    Bytes png = keyedImage();
    ImageBuffer img;
    decodePNGMemory(png.data(), png.size(), &img, 6, 33);
    ASSERT_NE(img.pixels, nullptr);
    for (int p = 0; p < 4; p++) EXPECT_EQ(img.pixels[p * 4 + 3], 33);
    std::free(img.pixels);
}

TEST(PngFallbacks, DamagedAndOversized)
{
    Bytes png = keyedImage();
    Bytes bad = png;
    // Offset 29 is where the CRC starts: 8 for the signature, 8 for length and type, 13 for the
    // data. One flipped bit is enough for the file reader to reject the header.
    bad[29] ^= 1;  // IHDR CRC
    std::string path = tempPath("bad.png");
    writeFile(path, bad);
    ImageBuffer img;
    loadPNGFile(path.c_str(), &img, 0);
    ASSERT_NE(img.pixels, nullptr);
    EXPECT_EQ(img.width, 16);
    EXPECT_EQ(img.height, 16);
    EXPECT_EQ(img.hasAlpha, 0);
    for (int i = 0; i < 1024; i++) ASSERT_EQ(img.pixels[i], 0);
    std::free(img.pixels);

    Bytes wide = png;
    // Bytes 16 to 19 hold the width, high byte first: 0x00100001 is one more than 2 to the power
    // 20.
    wide[16] = 0;
    wide[17] = 0x10;
    wide[18] = 0;
    wide[19] = 1;  // 1,048,577
    decodePNGMemory(wide.data(), wide.size(), &img, 0, 255);
    ASSERT_NE(img.pixels, nullptr);
    EXPECT_EQ(img.width, 8);
    EXPECT_EQ(img.height, 8);
    EXPECT_EQ(img.hasAlpha, 1);
    EXPECT_EQ(img.isGrey, 0);
    for (int i = 0; i < 256; i++) ASSERT_EQ(img.pixels[i], 255);
    std::free(img.pixels);

    // Large but within the side limit: too big to hold, refused the same way.
    Bytes big = png;
    // Both sides become 0x00100000, or 1,048,576. As RGBA that would take 2 to the power 42 bytes,
    // 4 TiB.
    big[16] = 0;
    big[17] = 0x10;
    big[18] = 0;
    big[19] = 0;
    big[20] = 0;
    big[21] = 0x10;
    big[22] = 0;
    big[23] = 0;
    decodePNGMemory(big.data(), big.size(), &img, 0, 255);
    EXPECT_EQ(img.width, 8);
    std::free(img.pixels);

    decodePNGMemory(png.data(), 20, &img, 0, 255);  // cut inside the header
    EXPECT_EQ(img.pixels, nullptr);
    EXPECT_EQ(img.width, 0);

    loadPNGFile("/nonexistent-dir/none.png", &img, 0);  // untouched
    EXPECT_EQ(img.pixels, nullptr);
}

// Data that end early still give an image of full size: rows that could be inflated are kept, and
// the remainder stays zero.
TEST(PngFallbacks, TruncatedDataKeepsZeroRows)
{
    const int w = 8, h = 8;
    Bytes samples = pattern(size_t(w) * h * 3, 4);
    Bytes png = referencePng(w, h, 2, samples, 1, 0);
    // Cut the IDAT in half: the chunk loop stops at the end of the data.
    Bytes cut(png.begin(), png.begin() + 33 + 14 + 8 + (png.size() - 33 - 14 - 8 - 12) / 2);
    ImageBuffer img;
    decodePNGMemory(cut.data(), cut.size(), &img, 0, 255);
    ASSERT_NE(img.pixels, nullptr);
    EXPECT_EQ(img.width, w);
    // (8 * 8 - 1) * 4 = 252 is the red byte of the last pixel. Its colour stays 0 while its alpha
    // is still set to 255, so missing rows show as opaque black.
    EXPECT_EQ(img.pixels[(w * h - 1) * 4], 0);  // last row never inflated
    EXPECT_EQ(img.pixels[(w * h - 1) * 4 + 3], 255);
    std::free(img.pixels);

    // A header without any image data.
    Bytes header(png.begin(), png.begin() + 33);
    // The first 33 bytes are signature and IHDR. The twelve added ones form a complete IEND chunk:
    // length 0, type, CRC.
    header.insert(header.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
    decodePNGMemory(header.data(), header.size(), &img, 0, 255);
    ASSERT_NE(img.pixels, nullptr);
    EXPECT_EQ(img.width, 8);
    std::free(img.pixels);
}

TEST(PngPalette, ShortPaletteAndIndexMode)
{
    // Indices 2 and 200 lie past the two palette entries. The reader must give them opaque black
    // instead of reading beyond the palette.
    Bytes idx = {0, 1, 2, 200};
    Bytes plte = {10, 20, 30, 40, 50, 60};  // two entries only
    Bytes png = referencePng(2, 2, 3, idx, 1, 0, plte);
    ImageBuffer img;
    decodePNGMemory(png.data(), png.size(), &img, 0, 255);
    ASSERT_NE(img.pixels, nullptr);
    const unsigned char want[16] = {10, 20, 30, 255, 40, 50, 60, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    EXPECT_EQ(0, std::memcmp(img.pixels, want, 16));
    std::free(img.pixels);

    std::string path = tempPath("pal.png");
    writeFile(path, png);
    // In index mode the file reader returns the raw index bytes, one per pixel, so even 200 comes
    // back although no entry belongs to it.
    loadPNGFile(path.c_str(), &img, kPngPaletteIndices);
    ASSERT_NE(img.pixels, nullptr);
    EXPECT_EQ(0, std::memcmp(img.pixels, idx.data(), 4));
    std::free(img.pixels);
}

// Runs the Average and Paeth row helpers directly, without zlib or chunks, for each pixel size
// they are written for. The filtering mirrors referencePng, but one filter is used for a whole
// image.
TEST(PngUnfilter, RowHelpersMatchReference)
{
    const int w = 5, h = 3;
    for (int bpp : {1, 3, 4}) {
        Bytes samples = pattern(size_t(w) * h * bpp, bpp);
        for (int f : {3, 4}) {
            size_t row = size_t(w) * bpp;
            Bytes filtered;
            for (int y = 0; y < h; y++) {
                filtered.push_back((unsigned char)f);
                for (size_t i = 0; i < row; i++) {
                    int a = i >= size_t(bpp) ? samples[y * row + i - bpp] : 0;
                    int b = y > 0 ? samples[(y - 1) * row + i] : 0;
                    int c = (y > 0 && i >= size_t(bpp)) ? samples[(y - 1) * row + i - bpp] : 0;
                    int p = f == 3 ? (a + b) / 2 : paeth(a, b, c);
                    filtered.push_back((unsigned char)(samples[y * row + i] - p));
                }
            }
            // Only width and height are set: the helpers get their input and output through
            // separate pointers.
            ImageBuffer shape;
            shape.width = w;
            shape.height = h;
            Bytes out(row * h);
            // Rows must go from top to bottom, since each is predicted from the restored row above
            // it in out. The helper is given the whole filtered buffer and finds row y by itself.
            for (int y = 0; y < h; y++) {
                if (f == 3)
                    (bpp == 1   ? pngUnfilterAverage1
                     : bpp == 3 ? pngUnfilterAverage3
                                : pngUnfilterAverage4)(y, filtered.data(), out.data(), &shape);
                else
                    (bpp == 1   ? pngUnfilterPaeth1
                     : bpp == 3 ? pngUnfilterPaeth3
                                : pngUnfilterPaeth4)(y, filtered.data(), out.data(), &shape);
            }
            EXPECT_EQ(out, samples) << "bpp " << bpp << " filter " << f;
        }
    }
}

// ---- every PNG form, written and read back by libpng ----

struct Form {
    // depth counts bits per sample, not per pixel, so RGB at depth 16 takes 48 bits a pixel.
    int colourType, depth;
    bool interlaced, transparency;  // transparency: a tRNS chunk (grey or RGB key, palette alphas)
};

// Samples per pixel for a PNG colour type. Palette images fall to the last branch with 1, their
// index.
int samplesOf(int colourType) { return colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1; }

// libpng's writer over memory.
void appendBytes(png_structp png, png_bytep data, png_size_t n)
{
    // The pointer is the Bytes object handed to png_set_write_fn, which has to live until writing
    // ends.
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// A w x h image of the form from pseudo-random rows as the file stores them
// (packed samples, 16-bit ones big-endian). Palettes have every entry the
// depth can name; the grey or RGB key of a tRNS chunk is the first pixel's
// value, so some pixels take it; palette alphas run over half the entries.
Bytes libpngWrite(const Form& f, int w, int h, unsigned seed)
{
    const int bits = samplesOf(f.colourType) * f.depth;
    // Rows end on a whole byte: 13 pixels of 1 bit take (13 + 7) / 8 = 2 bytes, the last three
    // bits being padding.
    const size_t rowBytes = (size_t(w) * bits + 7) / 8;
    Bytes rows = pattern(rowBytes * h, seed);
    // Every fourth row repeats the first pixel, so that the key occurs.
    for (int y = 0; y < h; y += 4) std::memcpy(&rows[y * rowBytes], &rows[0], std::max<size_t>(1, size_t(bits) / 8));
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so this must stand before the calls that may
    // fail. The caller sees an empty vector.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, appendBytes, nullptr);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), f.depth, f.colourType,
                 f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    if (f.colourType == 3) {
        // Three bytes for each of 2^depth colours, 12 bytes at depth 2, so no packed index can
        // fall outside the palette.
        Bytes p = pattern(3 * (size_t(1) << f.depth), seed + 1);
        for (size_t i = 0; i < p.size(); i += 3) palette.push_back({p[i], p[i + 1], p[i + 2]});
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
    }
    if (f.transparency) {
        if (f.colourType == 3) {
            // Entries beyond the listed alphas count as opaque, so both listed and defaulted ones
            // get tested. The minimum of 1 keeps the chunk from being empty.
            Bytes alphas = pattern(std::max<size_t>(1, palette.size() / 2), seed + 2);
            png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
        } else {
            // The first pixel's samples as the key.
            png_color_16 key{};
            // Reads sample k of the first pixel at the image's own depth, because a tRNS key is
            // compared before any scaling to 8 bits. Depths below 8 occur only with grey here,
            // where the first sample sits in the top bits: at depth 2, byte 0xB4 >> 6 gives 2.
            auto at = [&](int k) -> png_uint_16 {
                if (f.depth == 16) return png_uint_16((rows[2 * k] << 8) | rows[2 * k + 1]);
                if (f.depth == 8) return rows[k];
                return png_uint_16(rows[0] >> (8 - f.depth));
            };
            if (f.colourType == 0) {
                key.gray = at(0);
            } else {
                key.red = at(0);
                key.green = at(1);
                key.blue = at(2);
            }
            png_set_tRNS(png, info, nullptr, 0, &key);
        }
    }
    // Writes the header chunks, so size, palette and transparency must all be set by now; PLTE and
    // tRNS have to come before the image data.
    png_write_info(png, info);
    std::vector<png_bytep> pointers;
    // The pointers lead into rows, which must not be resized until the image is written.
    // png_write_image makes the Adam7 passes itself from these full rows.
    for (int y = 0; y < h; y++) pointers.push_back(&rows[y * rowBytes]);
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A read position over bytes owned by the caller, which have to outlive the libpng struct using
// them.
struct MemoryInput {
    const Bytes* bytes;
    size_t at = 0;
};

void readBytes(png_structp png, png_bytep data, png_size_t n)
{
    auto* in = static_cast<MemoryInput*>(png_get_io_ptr(png));
    // png_error does not return: it jumps to the setjmp of the reading function, so the copy below
    // never runs past the end.
    if (in->at + n > in->bytes->size()) png_error(png, "read past the end");
    std::memcpy(data, in->bytes->data() + in->at, n);
    in->at += n;
}

// libpng's reading with the transforms that give what our decoder gives: a
// grey image without transparency as one grey byte a pixel, every other one
// as RGBA, samples at 8 bits (low depths spread, 16 bits scaled), the tRNS
// chunk as alpha, interlaced images whole.
Bytes libpngRead(const Bytes& file, bool* grey)
{
    MemoryInput in{&file};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes out;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return {};
    }
    png_set_read_fn(png, &in, readBytes);
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    *grey = type == PNG_COLOR_TYPE_GRAY && !trns;
    // Turns palette indices into colours, spreads low-depth grey to 8 bits and makes tRNS an alpha
    // channel.
    png_set_expand(png);
    // Scales with rounding instead of dropping the low byte: 0x00FF becomes 1, where cutting it
    // off would give 0.
    png_set_scale_16(png);
    if (!*grey) {
        png_set_gray_to_rgb(png);
        // Adds opaque alpha where the image has none yet; alpha from the file or from tRNS is
        // kept.
        png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    // Must follow all the transform requests and precede the row size query, since only then does
    // png_get_rowbytes describe the converted rows.
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    out.resize(rowBytes * h);
    std::vector<png_bytep> pointers;
    for (png_uint_32 y = 0; y < h; y++) pointers.push_back(&out[y * rowBytes]);
    png_read_image(png, pointers.data());
    // Reads on to the end of the file, so damage after the last row also leads to the error path.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

// Builds the case name from letters, digits and underscores, which is what GoogleTest accepts, and
// the names must be unique. A 2-bit interlaced palette image with tRNS becomes
// palette2_adam7_trns. The empty strings stand at colour types 1 and 5, which PNG does not define.
std::string formName(const ::testing::TestParamInfo<Form>& info)
{
    const Form& f = info.param;
    const char* types[] = {"grey", "", "rgb", "palette", "greyalpha", "", "rgba"};
    return std::string(types[f.colourType]) + std::to_string(f.depth) + (f.interlaced ? "_adam7" : "") +
           (f.transparency ? "_trns" : "");
}

class PngForms : public ::testing::TestWithParam<Form> {};

// Both readers give libpng's pixels for every form and size (odd sizes cut
// the low-depth rows and the interlace passes short; 1 x 1 and 2 x 9 leave
// some passes empty), and the image says whole.
TEST_P(PngForms, DecodeAsLibpngDoes)
{
    const Form f = GetParam();
    const int sizes[][2] = {{13, 11}, {1, 1}, {2, 9}, {37, 4}};
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        // The seed depends on width, colour type and depth, so the content changes between sizes
        // and forms yet stays repeatable.
        const Bytes file = libpngWrite(f, w, h, unsigned(w * 131 + f.colourType * 17 + f.depth));
        ASSERT_FALSE(file.empty());
        // Makes sure libpng really wrote the form asked for: offset 24 is the bit depth and 28 the
        // interlace method.
        ASSERT_EQ(file[24], f.depth);
        ASSERT_EQ(file[28], f.interlaced ? 1 : 0);
        bool grey = false;
        const Bytes ref = libpngRead(file, &grey);
        // Checked first because the comparisons below read ref.size() bytes from the decoders'
        // buffers, which is right only for one byte a grey pixel and four otherwise.
        ASSERT_EQ(ref.size(), size_t(w) * h * (grey ? 1 : 4));
        EXPECT_TRUE(isCompletePNGMemory(file.data(), file.size()));

        ImageBuffer mem;
        decodePNGMemory(file.data(), file.size(), &mem, 0, 255);
        ASSERT_NE(mem.pixels, nullptr);
        EXPECT_EQ(mem.width, w);
        EXPECT_EQ(mem.height, h);
        EXPECT_EQ(mem.isGrey, grey ? 1 : 0);
        // A tRNS chunk alone sets the flag, whatever alpha the pixels end up with.
        EXPECT_EQ(mem.hasAlpha, (f.colourType == 4 || f.colourType == 6 || f.transparency) ? 1 : 0);
        EXPECT_EQ(Bytes(mem.pixels, mem.pixels + ref.size()), ref);

        const std::string path = tempPath("form.png");
        writeFile(path, file);
        ImageBuffer fromFile;
        loadPNGFile(path.c_str(), &fromFile, 0);
        ASSERT_NE(fromFile.pixels, nullptr);
        EXPECT_EQ(Bytes(fromFile.pixels, fromFile.pixels + ref.size()), ref);
        std::free(mem.pixels);
        std::free(fromFile.pixels);
    }
}

std::vector<Form> everyForm()
{
    std::vector<Form> forms;
    // Allowed bit depths, indexed by colour type and ended by 0, at which the loop stops.
    // Transparency is paired with types 0, 2 and 3 only, because PNG forbids tRNS where a full
    // alpha channel exists. That makes 20 + 8 + 16 + 4 + 4 = 52 forms.
    const int depths[7][6] = {{1, 2, 4, 8, 16, 0}, {0}, {8, 16, 0}, {1, 2, 4, 8, 0}, {8, 16, 0}, {0}, {8, 16, 0}};
    for (int type : {0, 2, 3, 4, 6})
        for (int k = 0; depths[type][k]; k++)
            for (bool interlaced : {false, true})
                for (bool transparency : {false, true})
                    if (!transparency || type == 0 || type == 2 || type == 3)
                        forms.push_back({type, depths[type][k], interlaced, transparency});
    return forms;
}

INSTANTIATE_TEST_SUITE_P(EveryForm, PngForms, ::testing::ValuesIn(everyForm()), formName);

// The palette indices libpng reads from a w x h palette image into `ref`:
// the palette left unexpanded, packed samples spread to bytes.
void libpngIndices(const Bytes& file, int w, int h, Bytes* ref)
{
    // ref must already hold w * h bytes, as the row pointers lead straight into it.
    MemoryInput in{&file};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // FAIL only leaves this function, so the caller wraps the call in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    if (setjmp(png_jmpbuf(png))) FAIL() << "libpng";
    png_set_read_fn(png, &in, readBytes);
    png_read_info(png, info);
    // Spreads packed samples to one byte each without scaling them: at 2 bits, 0x1B becomes 0, 1,
    // 2, 3. png_set_expand is left out on purpose here, since it would replace the indices by
    // colours.
    png_set_packing(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    std::vector<png_bytep> pointers;
    for (int y = 0; y < h; y++) pointers.push_back(&(*ref)[size_t(y) * w]);
    png_read_image(png, pointers.data());
    png_destroy_read_struct(&png, &info, nullptr);
}

// Palette indices (the file reader's mode 88) of a 2-bit image come one byte
// a pixel, unpacked, the transparency set aside; interlaced alike.
TEST(PngForms, LowDepthPaletteIndices)
{
    for (bool interlaced : {false, true}) {
        const Form f{3, 2, interlaced, true};
        // Nine pixels of 2 bits need 18 bits, so each full row ends in a partly used third byte
        // that must not leak into the next row.
        const int w = 9, h = 5;
        const Bytes file = libpngWrite(f, w, h, 77);
        ASSERT_FALSE(file.empty());
        Bytes ref(size_t(w) * h);
        ASSERT_NO_FATAL_FAILURE(libpngIndices(file, w, h, &ref));
        const std::string path = tempPath("indices.png");
        writeFile(path, file);
        ImageBuffer img;
        loadPNGFile(path.c_str(), &img, kPngPaletteIndices);
        ASSERT_NE(img.pixels, nullptr);
        EXPECT_EQ(Bytes(img.pixels, img.pixels + ref.size()), ref) << interlaced;
        std::free(img.pixels);
    }
}

// Forms PNG does not define (a bit depth the colour type does not allow, an
// interlace method past Adam7, another compression or filter method) and
// images whose data stop short are no whole images; the decoder answers the
// undefined forms with its stand-in.
TEST(PngForms, UndefinedFormsAndShortDataAreNotWhole)
{
    // A valid 6 x 6 RGB file that each case alters in its header; asserting it whole first shows
    // that the later refusals come from the alteration.
    const Bytes good = libpngWrite({2, 8, false, false}, 6, 6, 5);
    ASSERT_TRUE(isCompletePNGMemory(good.data(), good.size()));
    struct Case {
        const char* what;
        int offset;
        unsigned char value;
    } cases[] = {{"RGB of 4 bits", 24, 4},      {"palette of 16 bits", 25, 3}, {"depth 3", 24, 3},
                 {"interlace method 2", 28, 2}, {"compression 1", 26, 1},      {"filter method 1", 27, 1},
                 {"colour type 5", 25, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = good;
        // Palette at depth 8 would be allowed, so the depth has to change along with the colour
        // type.
        if (c.offset == 25 && c.value == 3) bad[24] = 16;
        bad[size_t(c.offset)] = c.value;
        // The IHDR CRC made right again: the form alone is at fault.
        const uint32_t crc = pngChunkCrc(bad.data() + 12, bad.data() + 16, 13);
        for (int k = 0; k < 4; k++) bad[29 + k] = (unsigned char)(crc >> (24 - 8 * k));
        EXPECT_FALSE(isCompletePNGMemory(bad.data(), bad.size()));
        if (c.offset != 25 || c.value != 5) {  // colour type 5 is read as RGB, as the engine always has
            ImageBuffer img;
            decodePNGMemory(bad.data(), bad.size(), &img, 0, 255);
            ASSERT_NE(img.pixels, nullptr);
            EXPECT_EQ(img.width, 8);  // the white stand-in
            std::free(img.pixels);
        }
    }
    // An interlaced image cut inside its data.
    const Bytes laced = libpngWrite({0, 4, true, false}, 40, 40, 9);
    ASSERT_TRUE(isCompletePNGMemory(laced.data(), laced.size()));
    Bytes cut(laced.begin(), laced.begin() + long(laced.size() / 2));
    EXPECT_FALSE(isCompletePNGMemory(cut.data(), cut.size()));
    // A palette image without its palette.
    const Bytes indexed = libpngWrite({3, 1, false, false}, 8, 8, 3);
    Bytes unpaletted;
    // Walks the chunks from behind the signature. Each takes 12 bytes beyond its data (length,
    // type, CRC), and the bound makes sure length and type can be read.
    for (size_t at = 8; at + 8 <= indexed.size();) {
        const size_t len =
            (size_t(indexed[at]) << 24) | (indexed[at + 1] << 16) | (indexed[at + 2] << 8) | indexed[at + 3];
        if (std::memcmp(&indexed[at + 4], "PLTE", 4) != 0)
            unpaletted.insert(unpaletted.end(), indexed.begin() + long(at), indexed.begin() + long(at + 12 + len));
        at += 12 + len;
    }
    // The loop copied chunks only, so the signature goes back in front last.
    unpaletted.insert(unpaletted.begin(), indexed.begin(), indexed.begin() + 8);
    // The unchanged file must pass, so that the refusal below can only come from the missing PLTE
    // chunk.
    EXPECT_TRUE(isCompletePNGMemory(indexed.data(), indexed.size()));
    EXPECT_FALSE(isCompletePNGMemory(unpaletted.data(), unpaletted.size()));
}

}  // namespace
