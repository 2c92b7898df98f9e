// JPEG 2000 layer: lossless round trips, container forms, alpha modes,
// length-prefixed frames and failure results.
#include "assets/jpeg2000_image.h"

#include <gtest/gtest.h>
#include <openjpeg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/assets/jpeg2000_fixtures.h"

namespace {

// Finds the start of codestream marker directly followed by the size marker and returns everything
// from there to the end of the file, or an empty vector if the pair is missing. Comparing k + 4
// with the size keeps short inputs from wrapping round below zero.
Bytes codestreamOf(const Bytes& jp2)
{
    for (size_t k = 0; k + 4 <= jp2.size(); k++)
        if (jp2[k] == 0xFF && jp2[k + 1] == 0x4F && jp2[k + 2] == 0xFF && jp2[k + 3] == 0x51)
            return Bytes(jp2.begin() + k, jp2.end());
    return {};
}

struct Size {
    int w, h;
};

class Jpeg2000RoundTrip : public ::testing::TestWithParam<Size> {};

TEST_P(Jpeg2000RoundTrip, LosslessIsExact)
{
    Size s = GetParam();
    for (int kind = 0; kind < 3; kind++) {  // grey, RGB, RGBA
        int grey = kind == 0, alpha = kind == 2;
        // RGB pixels take four bytes as well; the fourth is padding that is not encoded.
        size_t bpp = grey ? 1 : 4;
        Bytes px = pattern(size_t(s.w) * s.h * bpp, s.w * 13 + kind);
        Bytes jp2 = encode(px, s.w, s.h, grey, alpha);
        ASSERT_GT(jp2.size(), 12u);
        // The fifth byte is the j of the JP2 signature box, so the encoder wrote the container and
        // not a bare codestream.
        EXPECT_EQ(jp2[4], 0x6A);
        ImageBuffer out;
        decodeJpeg2000(jp2.data(), jp2.size(), &out, 0);
        ASSERT_NE(out.pixels, nullptr) << s.w << "x" << s.h << " kind " << kind;
        EXPECT_EQ(out.width, s.w);
        EXPECT_EQ(out.height, s.h);
        EXPECT_EQ(out.isGrey, grey);
        EXPECT_EQ(out.hasAlpha, alpha);
        for (size_t i = 0; i < px.size(); i++) {
            // The fourth byte of an RGB image does not survive the file. The decoder fills it by
            // the alpha mode, and mode 0 gives 255.
            unsigned char want = (kind == 1 && i % 4 == 3) ? 255 : px[i];
            ASSERT_EQ(out.pixels[i], want) << "byte " << i << " kind " << kind;
        }
        // The raw codestream, with and without junk before it, decodes the same.
        Bytes raw = codestreamOf(jp2);
        ASSERT_FALSE(raw.empty());
        Bytes junk = raw;
        // The 13 bytes in front contain no marker, so the decoder has to search for the codestream
        // and cannot rely on offset 0.
        junk.insert(junk.begin(), 13, 0x11);
        for (const Bytes* form : {&raw, &junk}) {
            ImageBuffer again;
            decodeJpeg2000(form->data(), form->size(), &again, 0);
            ASSERT_NE(again.pixels, nullptr);
            EXPECT_EQ(0, std::memcmp(again.pixels, out.pixels, px.size()));
            // The decoder hands over memory from malloc, and the caller frees it.
            std::free(again.pixels);
        }
        std::free(out.pixels);
    }
}

// 1 x 1 and 32 x 16 need fewer than six resolution levels.
// 700 x 531 packs in two bands, the second cut short, with the planes'
// packed pages given back between them.
INSTANTIATE_TEST_SUITE_P(Sizes, Jpeg2000RoundTrip,
                         ::testing::Values(Size{1, 1}, Size{3, 5}, Size{17, 9}, Size{32, 16}, Size{64, 64},
                                           Size{700, 531}));

// The component sums are 9, 200, 765 and 0, which puts one pixel just under the threshold of mode
// 1 and one at exact black. The zero fourth bytes must not turn up in the results.
Bytes keyedRgb()
{
    // (3,3,3), (200,0,0), (255,255,255), (0,0,0)
    return Bytes{3, 3, 3, 0, 200, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0};
}

// alpha lists the expected fourth byte for the four pixels of keyedRgb, in their order.
struct ModeCase {
    int mode;
    unsigned char alpha[4];
};

class Jpeg2000Modes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(Jpeg2000Modes, AlphaByte)
{
    ModeCase c = GetParam();
    Bytes px = keyedRgb();
    Bytes jp2 = encode(px, 2, 2, 0, 0);
    ImageBuffer out;
    decodeJpeg2000(jp2.data(), jp2.size(), &out, c.mode);
    ASSERT_NE(out.pixels, nullptr);
    // The fourth byte comes from the mode, so the image still counts as having no alpha, even when
    // some pixels get 0.
    EXPECT_EQ(out.hasAlpha, 0);
    for (int p = 0; p < 4; p++) EXPECT_EQ(out.pixels[p * 4 + 3], c.alpha[p]) << "mode " << c.mode << " pixel " << p;
    std::free(out.pixels);
}

// Mode 1 clears pixels whose components sum to less than 10, so (3,3,3) with 9 goes transparent.
// Mode 7 clears exact black alone and keeps that pixel. The other modes listed give one constant
// whatever the colour.
INSTANTIATE_TEST_SUITE_P(Modes, Jpeg2000Modes,
                         ::testing::Values(ModeCase{0, {255, 255, 255, 255}}, ModeCase{1, {0, 255, 255, 0}},
                                           ModeCase{3, {128, 128, 128, 128}}, ModeCase{4, {70, 70, 70, 70}},
                                           ModeCase{5, {150, 150, 150, 150}}, ModeCase{6, {255, 255, 255, 255}},
                                           ModeCase{7, {255, 255, 255, 0}}));

TEST(Jpeg2000Alpha, LowByteOfAlphaAndRgbaKeepsItsOwn)
{
    Bytes px = keyedRgb();
    Bytes jp2 = encode(px, 2, 2, 0, 0);
    ImageBuffer out;
    // A fixed alpha takes precedence over the mode: mode 1 would give the first and last pixel 0,
    // but all four get the low byte of 300, which is 300 - 256 = 44.
    decodeJpeg2000Alpha(jp2.data(), jp2.size(), &out, 1, 300);
    ASSERT_NE(out.pixels, nullptr);
    for (int p = 0; p < 4; p++) EXPECT_EQ(out.pixels[p * 4 + 3], 44);
    std::free(out.pixels);

    Bytes rgba = pattern(16, 3);
    Bytes jp2a = encode(rgba, 2, 2, 0, 1);
    // out still holds the pointer just freed, so the decoder has to overwrite the image without
    // reading or releasing what it finds there. With a fourth component in the file, neither the
    // mode nor the 300 is used.
    decodeJpeg2000Alpha(jp2a.data(), jp2a.size(), &out, 0, 300);
    ASSERT_NE(out.pixels, nullptr);
    EXPECT_EQ(out.hasAlpha, 1);
    EXPECT_EQ(0, std::memcmp(out.pixels, rgba.data(), 16));
    std::free(out.pixels);

    Bytes grey = {1, 2, 3, 4};
    Bytes jp2g = encode(grey, 2, 2, 1, 0);
    // A grey image has one byte per pixel and no place for an alpha, so the fixed value has no
    // effect.
    decodeJpeg2000Alpha(jp2g.data(), jp2g.size(), &out, 0, 300);
    ASSERT_NE(out.pixels, nullptr);
    EXPECT_EQ(out.isGrey, 1);
    EXPECT_EQ(0, std::memcmp(out.pixels, grey.data(), 4));
    std::free(out.pixels);
}

// Write callback of the OpenJPEG stream; u is the vector set as the stream's user data. The return
// value is the number of bytes taken, and here that is the whole block.
OPJ_SIZE_T sinkWrite(void* b, OPJ_SIZE_T n, void* u)
{
    auto* v = (Bytes*)u;
    v->insert(v->end(), (unsigned char*)b, (unsigned char*)b + n);
    return n;
}

TEST(Jpeg2000Decode, WideSamplesKeepTheirLowByte)
{
    // A 12-bit grey codestream made directly with the library.
    opj_image_cmptparm_t parm;
    std::memset(&parm, 0, sizeof parm);
    parm.dx = parm.dy = 1;
    parm.w = 2;
    parm.h = 2;
    parm.prec = 12;
    opj_image_t* img = opj_image_create(1, &parm, OPJ_CLRSPC_GRAY);
    ASSERT_NE(img, nullptr);
    // opj_image_create sizes the components but leaves the image's own bounds at zero, so they are
    // set by hand before encoding.
    img->x1 = 2;
    img->y1 = 2;
    const int values[4] = {300, 4095, 7, 256};
    for (int i = 0; i < 4; i++) img->comps[0].data[i] = values[i];
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    // The default of six resolution levels is too many for 2 x 2 pixels; one level means no
    // wavelet step at all.
    p.numresolution = 1;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    Bytes stream;
    opj_stream_t* s = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    // The null free function leaves the vector with the test, so destroying the stream does not
    // touch it.
    opj_stream_set_user_data(s, &stream, nullptr);
    opj_stream_set_write_function(s, sinkWrite);
    ASSERT_TRUE(opj_setup_encoder(codec, &p, img));
    // The three calls must run in this order, and && stops at the first one that fails.
    ASSERT_TRUE(opj_start_compress(codec, img, s) && opj_encode(codec, s) && opj_end_compress(codec, s));
    opj_stream_destroy(s);
    opj_destroy_codec(codec);
    opj_image_destroy(img);

    ImageBuffer out;
    decodeJpeg2000(stream.data(), stream.size(), &out, 0);
    ASSERT_NE(out.pixels, nullptr);
    // Samples are cut to their low byte and not scaled: 300 gives 44, 4095 gives 255, 7 stays 7
    // and 256 gives 0.
    EXPECT_EQ(out.pixels[0], 44);
    EXPECT_EQ(out.pixels[1], 255);
    EXPECT_EQ(out.pixels[2], 7);
    EXPECT_EQ(out.pixels[3], 0);
    std::free(out.pixels);
}

TEST(Jpeg2000Decode, FailuresGiveTheEmptyImage)
{
    Bytes px = pattern(8 * 8 * 4, 1);
    Bytes jp2 = encode(px, 8, 8, 0, 0);
    Bytes cut(jp2.begin(), jp2.begin() + jp2.size() / 2);
    Bytes garbage = pattern(300, 2);
    Bytes tiny = {0xFF, 0x4F, 0xFF, 0x51};
    Bytes brokenHeader = codestreamOf(jp2);
    // Twenty bytes end inside the size segment, so the markers are found but the header cannot be
    // read.
    brokenHeader.resize(20);
    for (const Bytes* b : {&cut, &garbage, &tiny, &brokenHeader}) {
        ImageBuffer out;
        // The sizes start at 5 so that the zeros below prove the decoder resets the image on
        // failure and does not merely leave it alone.
        out.width = 5;
        out.height = 5;
        decodeJpeg2000(b->data(), b->size(), &out, 0);
        EXPECT_EQ(out.pixels, nullptr);
        EXPECT_EQ(out.width, 0);
        EXPECT_EQ(out.height, 0);
    }
    ImageBuffer out;
    decodeJpeg2000(nullptr, 0, &out, 0);
    EXPECT_EQ(out.pixels, nullptr);
    loadJpeg2000File("/nonexistent-dir/x.jp2", &out, 0);
    EXPECT_EQ(out.pixels, nullptr);
}

// The bytes are joined as unsigned values, since shifting a byte of 128 or more up by 24 would
// overflow an int. The final cast makes FF FF FF FF read as -1.
int32_t readLe32(const unsigned char* p)
{
    return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}

TEST(Jpeg2000Frames, LengthPrefixedStream)
{
    const int w = 64, h = 64;
    Bytes px = pattern(size_t(w) * h * 4, 8);
    ImageBuffer img = view(px, w, h, 0, 0);
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // Two frames go into one file, each a four-byte little-endian length followed by its data.
    // first is then the end of the first frame and the offset of the second.
    ASSERT_EQ(encodeJpeg2000(f, &img, 10), 0);
    long first = std::ftell(f);
    ASSERT_EQ(writeJpeg2000(f, &img, 100), 0);
    long total = std::ftell(f);
    Bytes stream(static_cast<size_t>(total));
    std::rewind(f);
    ASSERT_EQ(std::fread(stream.data(), 1, stream.size(), f), stream.size());
    std::fclose(f);

    int32_t l1 = readLe32(stream.data());
    // The length counts the data without its own four bytes, which is why the next frame starts at
    // the length plus 4.
    EXPECT_EQ(l1 + 4, first);
    EXPECT_LT(l1, w * h * 3 / 10 + 600);  // about a tenth of the samples plus headers
    int32_t l2 = readLe32(stream.data() + first);
    EXPECT_EQ(first + 4 + l2, total);

    ImageBuffer a, b;
    // The buffer runs on into the second frame, so the decoder must go by the length and not by
    // the size it is given.
    EXPECT_EQ(decodeLengthPrefixedJpeg2000(stream.data(), stream.size(), &a, 0), 0);
    ASSERT_NE(a.pixels, nullptr);
    EXPECT_EQ(a.width, w);
    EXPECT_EQ(decodeLengthPrefixedJpeg2000(stream.data() + first, stream.size() - first, &b, 0), 0);
    ASSERT_NE(b.pixels, nullptr);
    for (size_t i = 0; i < px.size(); i++) ASSERT_EQ(b.pixels[i], i % 4 == 3 ? 255 : px[i]);
    std::free(a.pixels);
    std::free(b.pixels);

    // A length running past the available bytes is refused.
    ImageBuffer c;
    // One byte is missing: the prefix promises l1 bytes, but l1 - 1 follow it.
    EXPECT_EQ(decodeLengthPrefixedJpeg2000(stream.data(), size_t(first) - 1, &c, 0), -1);
    EXPECT_EQ(c.pixels, nullptr);
    const unsigned char negative[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    // The prefix reads as -1 and must be refused before it is turned into an unsigned size, where
    // it would become huge.
    EXPECT_EQ(decodeLengthPrefixedJpeg2000(negative, 8, &c, 0), -1);
}

TEST(Jpeg2000Frames, FailedEncodeWritesNothingOrAnEmptyFrame)
{
    ImageBuffer none;
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // An image without pixels cannot be encoded. encodeJpeg2000 then leaves the file as it was,
    // while writeJpeg2000 still writes a length of zero, so a reader stepping from frame to frame
    // finds an empty entry. Both return 1.
    EXPECT_EQ(encodeJpeg2000(f, &none, 50), 1);
    EXPECT_EQ(std::ftell(f), 0);
    EXPECT_EQ(writeJpeg2000(f, &none, 50), 1);
    EXPECT_EQ(std::ftell(f), 4);
    // The bytes start as ones, so the zero length must have come from the file.
    unsigned char b[4] = {1, 1, 1, 1};
    std::rewind(f);
    ASSERT_EQ(std::fread(b, 1, 4, f), 4u);
    EXPECT_EQ(readLe32(b), 0);
    std::fclose(f);
}

TEST(Jpeg2000File, LoadFromDisk)
{
    // 5 x 4 grey pixels take one byte each, 20 in all.
    Bytes px = pattern(5 * 4, 6);
    Bytes jp2 = encode(px, 5, 4, 1, 0);
    std::string path = std::string(::testing::TempDir()) + "grey.jp2";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(jp2.data(), 1, jp2.size(), f);
    std::fclose(f);
    ImageBuffer out;
    loadJpeg2000File(path.c_str(), &out, 0);
    ASSERT_NE(out.pixels, nullptr);
    EXPECT_EQ(out.isGrey, 1);
    EXPECT_EQ(0, std::memcmp(out.pixels, px.data(), px.size()));
    std::free(out.pixels);
}

}  // namespace

namespace {

// Threaded decoding: the library's workers share out code-blocks and the
// inverse transforms, and every count gives the bytes one thread gives.
struct ThreadCase {
    // A quality of 100 or more means lossless, and then the test compares with the source as well.
    int w, h, grey, alpha, quality;
};

class Jpeg2000Threads : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(Jpeg2000Threads, EveryWorkerCountGivesTheSameBytes)
{
    const ThreadCase c = GetParam();
    const size_t texel = c.grey ? 1 : 4;
    // The seed depends on the size, so the images differ between cases but repeat from run to run.
    Bytes px = pattern(size_t(c.w) * c.h * texel, unsigned(c.w * 31 + c.h));
    // Smooth runs beside the noise, so lossy coding keeps some of each.
    for (size_t i = 0; i < px.size() / 2; i++) px[i] = (unsigned char)((i / texel) % 251);
    const Bytes jp2 = encode(px, c.w, c.h, c.grey, c.alpha, c.quality);
    ASSERT_FALSE(jp2.empty());
    const Bytes raw = codestreamOf(jp2);
    ASSERT_FALSE(raw.empty());
    for (const Bytes* form : {&jp2, &raw}) {
        ImageBuffer one;
        // The plain decode is the reference for the threaded ones below. Mode 1 makes an RGB
        // image's alpha depend on the decoded colours, so a wrong sample near black can show there
        // too.
        decodeJpeg2000(form->data(), form->size(), &one, 1);
        ASSERT_NE(one.pixels, nullptr);
        ASSERT_EQ(one.width, c.w);
        ASSERT_EQ(one.height, c.h);
        const size_t bytes = size_t(c.w) * c.h * texel;
        if (c.quality >= 100) {
            // Lossless: the source's samples (an RGB image's alpha byte is
            // the mode's, not the source's).
            size_t differing = 0;
            for (size_t i = 0; i < bytes; i++)
                if ((c.grey || c.alpha || i % 4 != 3) && one.pixels[i] != px[i]) differing++;
            EXPECT_EQ(differing, 0u);
        }
        // 0 and 1 are valid counts as well and must give the same result. The 1 x 1 image has far
        // less work than eight workers could share.
        for (int threads : {0, 1, 2, 3, 4, 8}) {
            SCOPED_TRACE(threads);
            ImageBuffer many;
            decodeJpeg2000OnThreads(form->data(), form->size(), &many, 1, threads);
            ASSERT_NE(many.pixels, nullptr);
            EXPECT_EQ(many.width, one.width);
            EXPECT_EQ(many.height, one.height);
            EXPECT_EQ(many.isGrey, one.isGrey);
            EXPECT_EQ(many.hasAlpha, one.hasAlpha);
            EXPECT_EQ(std::memcmp(many.pixels, one.pixels, bytes), 0);
            std::free(many.pixels);
        }
        std::free(one.pixels);
    }
}

INSTANTIATE_TEST_SUITE_P(Images, Jpeg2000Threads,
                         ::testing::Values(ThreadCase{257, 193, 0, 0, 100}, ThreadCase{257, 193, 0, 0, 20},
                                           ThreadCase{300, 130, 0, 1, 100}, ThreadCase{300, 130, 0, 1, 35},
                                           ThreadCase{190, 260, 1, 0, 100}, ThreadCase{190, 260, 1, 0, 10},
                                           ThreadCase{1, 1, 0, 0, 100}, ThreadCase{3, 700, 0, 0, 50}),
                         [](const ::testing::TestParamInfo<ThreadCase>& info) {
                             const ThreadCase& c = info.param;
                             // gtest allows only letters, digits and underscores in these names
                             // and needs them unique. The quality tells apart the cases of equal
                             // size, as in 257x193RgbQuality100 and 257x193RgbQuality20.
                             return std::to_string(c.w) + "x" + std::to_string(c.h) +
                                    (c.grey    ? "Grey"
                                     : c.alpha ? "Rgba"
                                               : "Rgb") +
                                    "Quality" + std::to_string(c.quality);
                         });

// Cut and bad inputs give what one thread gives: the empty image where it
// refuses, the same bytes where the library decodes what is there.
TEST(Jpeg2000Threads, CutInputsGiveWhatOneThreadGives)
{
    Bytes px = pattern(96 * 80 * 4, 5);
    const Bytes jp2 = encode(px, 96, 80, 0, 0, 40);
    ASSERT_FALSE(jp2.empty());
    // 0 goes in as a null pointer, 7 ends inside the 12-byte signature box, and the last cut takes
    // away just the final two bytes.
    for (size_t cut : {size_t(0), size_t(7), size_t(40), size_t(200), jp2.size() / 2, jp2.size() - 2}) {
        SCOPED_TRACE(cut);
        ImageBuffer one, many;
        // The two images start with different widths, so they can agree after a refusal only if
        // the threaded decoder resets its own.
        many.width = 9;
        decodeJpeg2000(cut ? jp2.data() : nullptr, cut, &one, 0);
        decodeJpeg2000OnThreads(cut ? jp2.data() : nullptr, cut, &many, 0, 4);
        // Whether a cut file still decodes is left to the library; the test asks that both ways
        // agree. The sizes and bytes are compared after this check, and free accepts the null
        // pointers of a refusal.
        ASSERT_EQ(many.pixels == nullptr, one.pixels == nullptr);
        EXPECT_EQ(many.width, one.width);
        EXPECT_EQ(many.height, one.height);
        if (one.pixels) {
            EXPECT_EQ(std::memcmp(many.pixels, one.pixels, size_t(one.width) * one.height * 4), 0);
        }
        std::free(one.pixels);
        std::free(many.pixels);
    }
    // With no image to fill the call has to return without writing through the pointer; the test
    // passes by surviving it.
    decodeJpeg2000OnThreads(jp2.data(), jp2.size(), nullptr, 0, 4);
}

}  // namespace

// The pixel packing four pixels a step against the plain loop: every alpha
// mode, a fixed alpha and a fourth component, components past a byte and
// below zero (each keeps its low byte), at every count up to past two steps
// and a long one.
TEST(Jpeg2000Decode, PackedPixelsAreThePlainLoopsAtEveryCount)
{
    uint32_t seed = 99;
    // A fixed seed and a linear congruential step give the same components in each run, so a
    // failing count, kind and mode can be repeated.
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    // The header's table of modes 0 to 8 (1 and 7 read the pixel).
    auto plainAlpha = [](const unsigned char* p, int mode) -> unsigned char {
        if (mode == 1) return p[0] + p[1] + p[2] < 10 ? 0 : 255;
        if (mode == 7) return (p[0] | p[1] | p[2]) ? 255 : 0;
        // The zeros at 1 and 7 are placeholders, because those two modes have returned before the
        // table is read.
        static const unsigned char byMode[9] = {255, 0, 255, 128, 70, 150, 255, 0, 255};
        return byMode[mode];
    };
    std::vector<size_t> counts;
    // Counts 0 to 13 leave each possible remainder after steps of four, with none to three full
    // steps before it; 1001 is 250 steps and one pixel over.
    for (size_t n = 0; n <= 13; n++) counts.push_back(n);
    counts.push_back(1001);
    for (size_t n : counts)
        for (int kind = 0; kind < 3; kind++) {  // three components, a fixed alpha, four components
            std::vector<int32_t> c[4];
            for (auto& comp : c) {
                comp.resize(n);
                for (int32_t& v : comp) {
                    // One random word decides both the kind of value and the value. In about three
                    // of four cases it is 0 to 5, so three components sum to between 0 and 15, on
                    // both sides of the threshold of mode 1.
                    const uint32_t r = next();
                    // Mostly small values (the sums near 10 and the zeros of
                    // modes 1 and 7), some wide or negative ones.
                    v = (r >> 28) < 12 ? int32_t((r >> 8) % 6) : int32_t(r) >> int((r >> 3) % 24);
                }
            }
            for (int mode : {0, 1, 2, 3, 4, 5, 6, 7, 8}) {
                const bool fixed = kind == 1;
                const int32_t* fourth = kind == 2 ? c[3].data() : nullptr;
                // Both buffers have four bytes more than needed, filled with 7. The packer writes
                // a whole step at a time, and a step running past pixel n would change them and
                // fail the comparison.
                std::vector<unsigned char> packed(4 * n + 4, 7), plain(4 * n + 4, 7);
                for (size_t i = 0; i < n; i++) {
                    unsigned char* p = &plain[4 * i];
                    p[0] = (unsigned char)c[0][i];
                    p[1] = (unsigned char)c[1][i];
                    p[2] = (unsigned char)c[2][i];
                    // A fourth component comes before a fixed alpha, and that before the mode. The
                    // mode reads p, so the three colours must be stored first.
                    p[3] = fourth ? (unsigned char)fourth[i] : fixed ? (unsigned char)300 : plainAlpha(p, mode);
                }
                // 300 is passed for each kind, so with fixed false the packer must ignore it; with
                // fixed true each alpha is 300 - 256 = 44.
                packJpeg2000Pixels(c[0].data(), c[1].data(), c[2].data(), fourth, n, mode, 300, fixed, packed.data());
                ASSERT_EQ(packed, plain) << "count " << n << ", kind " << kind << ", mode " << mode;
            }
        }
}
