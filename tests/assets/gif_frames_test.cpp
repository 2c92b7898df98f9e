// GIF decoding on animations written by giflib's encoder: disposal modes,
// transparency, partial and clipped frames, interlace, delays and limits.
#include "assets/gif_frames.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// giflib calls this for each piece of output, and UserData is the vector given to EGifOpen.
// Returning n reports the whole piece as written; a smaller count would count as a write error.
int writeOut(GifFileType* gif, const GifByteType* data, int n)
{
    auto* out = (Bytes*)gif->UserData;
    out->insert(out->end(), data, data + n);
    return n;
}

// pixels must hold width * height entries, since makeGif reads it without a check. An empty
// localMap selects the global palette; otherwise its size must be a power of two, or giflib makes
// no map from it.
struct Frame {
    int left, top, width, height;
    int disposal;     // DISPOSAL_UNSPECIFIED .. DISPOSE_PREVIOUS
    int delay;        // hundredths
    int transparent;  // index or NO_TRANSPARENT_COLOR
    bool interlace;
    std::vector<int> pixels;  // width x height indices, rows top first
    std::vector<GifColorType> localMap;
    bool control = true;  // write a graphics control extension
};

// Palette: 0 black, 1 red, 2 green, 3 blue.
const GifColorType kColours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

// The order of the calls is the order of the blocks in the file: screen descriptor, then for each
// frame its control extension before its image descriptor, because the extension applies to the
// image that follows. The checks are EXPECT, since ASSERT cannot be used in a function that
// returns a value.
Bytes makeGif(int w, int h, const std::vector<Frame>& frames)
{
    Bytes out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, writeOut, &err);
    EXPECT_NE(gif, nullptr);
    // Graphics control extensions belong to GIF89a, which the true selects.
    EGifSetGifVersion(gif, true);
    // giflib copies the colour maps it is given, so this one and each local map stay the caller's
    // to free.
    ColorMapObject* global = GifMakeMapObject(4, kColours);
    EXPECT_EQ(EGifPutScreenDesc(gif, w, h, 8, 0, global), GIF_OK);
    for (const Frame& f : frames) {
        if (f.control) {
            GraphicsControlBlock gcb;
            gcb.DisposalMode = f.disposal;
            gcb.UserInputFlag = false;
            gcb.DelayTime = f.delay;
            gcb.TransparentColor = f.transparent;
            GifByteType ext[4];
            size_t len = EGifGCBToExtension(&gcb, ext);
            EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, (int)len, ext), GIF_OK);
        }
        ColorMapObject* local =
            f.localMap.empty() ? nullptr : GifMakeMapObject((int)f.localMap.size(), f.localMap.data());
        EXPECT_EQ(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlace, local), GIF_OK);
        std::vector<int> order;
        if (f.interlace) {
            // Setting the interlace flag does not reorder anything in giflib, so the rows must be
            // handed over in pass order. For height 10 that is 0, 8, then 4, then 2, 6, then 1, 3,
            // 5, 7, 9.
            const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int p = 0; p < 4; p++)
                for (int y = start[p]; y < f.height; y += step[p]) order.push_back(y);
        } else {
            for (int y = 0; y < f.height; y++) order.push_back(y);
        }
        for (int y : order) {
            // EGifPutLine takes a writable buffer and may mask its values, so each row goes
            // through a copy.
            std::vector<GifPixelType> line(size_t(f.width));
            for (int x = 0; x < f.width; x++) line[x] = (GifPixelType)f.pixels[size_t(y) * f.width + x];
            EXPECT_EQ(EGifPutLine(gif, line.data(), f.width), GIF_OK);
        }
        if (local) GifFreeMapObject(local);
    }
    // Closing writes the trailer and frees gif, so out is a complete file from here on.
    EXPECT_EQ(EGifCloseFile(gif, &err), GIF_OK);
    GifFreeMapObject(global);
    return out;
}

// With the default transparent argument index 0 is painted like the other indices, as opaque
// black.
Frame solid(int left, int top, int w, int h, int index, int disposal, int delay = 5,
            int transparent = NO_TRANSPARENT_COLOR)
{
    return Frame{left, top, w, h, disposal, delay, transparent, false, std::vector<int>(size_t(w) * h, index), {}};
}

// RGBA of a canvas pixel.
std::vector<int> at(const GIFFrames* g, int frame, int x, int y)
{
    // Each frame is a whole canvas with a stride of g->width pixels, even where the GIF stored a
    // smaller rectangle. frame must be below frameCount.
    const unsigned char* p = g->frames[frame] + (size_t(y) * g->width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// kNone is a canvas pixel nobody painted. It differs from painted black, whose alpha is 255.
const std::vector<int> kNone = {0, 0, 0, 0}, kRed = {255, 0, 0, 255}, kGreen = {0, 255, 0, 255},
                       kBlue = {0, 0, 255, 255};

// The mode is given to the middle frame of three, and its effect shows in the canvas after it.
struct DisposalCase {
    int disposal;
    std::vector<int> topLeftAfter;  // pixel (0,0) in the third canvas
};

class GifDisposal : public ::testing::TestWithParam<DisposalCase> {};

TEST_P(GifDisposal, ThirdCanvasFollowsTheSecondFramesDisposal)
{
    DisposalCase c = GetParam();
    // Frame 0: the whole 4 x 4 canvas red. Frame 1: blue 2 x 2 at the top
    // left with its pixel (1,1) transparent, disposal under test. Frame 2:
    // one green pixel at (3,3).
    Frame f1 = solid(0, 0, 2, 2, 3, c.disposal, 5, 0);
    f1.pixels[3] = 0;  // transparent index
    std::vector<Frame> frames = {solid(0, 0, 4, 4, 1, DISPOSE_DO_NOT), f1, solid(3, 3, 1, 1, 2, DISPOSE_DO_NOT)};
    Bytes file = makeGif(4, 4, frames);
    GIFFrames* g = decodeGIF(file.data(), (int32_t)file.size());
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->frameCount, 3);
    EXPECT_EQ(g->width, 4);
    EXPECT_EQ(at(g, 0, 2, 2), kRed);
    // A canvas shows its frame before that frame's disposal is applied, so this pixel is blue in
    // all four modes.
    EXPECT_EQ(at(g, 1, 0, 0), kBlue);
    EXPECT_EQ(at(g, 1, 1, 1), kRed);  // transparent pixel leaves the canvas
    EXPECT_EQ(at(g, 1, 3, 3), kRed);
    EXPECT_EQ(at(g, 2, 0, 0), c.topLeftAfter);
    // Restoring to background clears the whole 2 x 2 rectangle, including the pixel the frame left
    // transparent. In the other modes the red of frame 0 is still there.
    EXPECT_EQ(at(g, 2, 1, 1), c.disposal == DISPOSE_BACKGROUND ? kNone : kRed);
    EXPECT_EQ(at(g, 2, 3, 3), kGreen);
    // This pixel lies outside the second frame's rectangle, so no disposal may touch it.
    EXPECT_EQ(at(g, 2, 2, 0), kRed);
    gifFramesRelease(g);
}

// An unspecified disposal keeps the picture just as DISPOSE_DO_NOT does. DISPOSE_PREVIOUS brings
// back the red canvas from before the blue frame.
INSTANTIATE_TEST_SUITE_P(Modes, GifDisposal,
                         ::testing::Values(DisposalCase{DISPOSAL_UNSPECIFIED, kBlue},
                                           DisposalCase{DISPOSE_DO_NOT, kBlue}, DisposalCase{DISPOSE_BACKGROUND, kNone},
                                           DisposalCase{DISPOSE_PREVIOUS, kRed}));

TEST(GifDecode, FirstFrameRestoringToPreviousGoesBackToEmpty)
{
    // No canvas precedes the first frame, so its "previous" is the empty one: (0,0) is red in
    // canvas 0 and fully transparent in canvas 1.
    std::vector<Frame> frames = {solid(0, 0, 2, 2, 1, DISPOSE_PREVIOUS), solid(1, 1, 1, 1, 2, DISPOSE_DO_NOT)};
    Bytes file = makeGif(2, 2, frames);
    GIFFrames* g = decodeGIF(file.data(), (int32_t)file.size());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(at(g, 0, 0, 0), kRed);
    EXPECT_EQ(at(g, 1, 0, 0), kNone);
    EXPECT_EQ(at(g, 1, 1, 1), kGreen);
    gifFramesRelease(g);
}

TEST(GifDecode, InterlacedPartialAndClippedFrames)
{
    Frame inter{0, 0, 2, 10, DISPOSE_DO_NOT, 3, NO_TRANSPARENT_COLOR, true, {}, {}};
    // Each row holds its own number modulo 4, so rows left in file order would show: the second
    // stored line is row 8, index 0, where row 1 needs index 1.
    for (int y = 0; y < 10; y++) inter.pixels.insert(inter.pixels.end(), {y % 4, y % 4});
    // The rectangle covers columns 1 to 3 and rows 8 to 11 of a 2 x 10 canvas, so just (1,8) and
    // (1,9) land on it. The decoder must still consume the pixels outside.
    Frame clipped = solid(1, 8, 3, 4, 3, DISPOSE_DO_NOT);  // runs past the right and bottom
    Bytes file = makeGif(2, 10, {inter, clipped});
    GIFFrames* g = decodeGIF(file.data(), (int32_t)file.size());
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->frameCount, 2);
    const std::vector<int> colours[4] = {{0, 0, 0, 255}, kRed, kGreen, kBlue};
    for (int y = 0; y < 10; y++) EXPECT_EQ(at(g, 0, 1, y), colours[y % 4]) << "row " << y;
    EXPECT_EQ(at(g, 1, 0, 9), colours[1]);
    EXPECT_EQ(at(g, 1, 1, 8), kBlue);
    EXPECT_EQ(at(g, 1, 1, 9), kBlue);
    EXPECT_EQ(at(g, 1, 1, 7), colours[3]);
    gifFramesRelease(g);
}

TEST(GifDecode, LocalMapAndIndicesBeyondIt)
{
    Frame f = solid(0, 0, 3, 1, 0, DISPOSE_DO_NOT);
    // GIF codes have at least two bits per pixel, so index 3 can be stored even with a map of two
    // colours.
    f.pixels = {0, 1, 3};
    f.localMap = {{10, 20, 30}, {40, 50, 60}};
    Bytes file = makeGif(3, 1, {f});
    GIFFrames* g = decodeGIF(file.data(), (int32_t)file.size());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(at(g, 0, 0, 0), (std::vector<int>{10, 20, 30, 255}));
    EXPECT_EQ(at(g, 0, 1, 0), (std::vector<int>{40, 50, 60, 255}));
    EXPECT_EQ(at(g, 0, 2, 0), kNone);  // index 3 is outside a two-colour map
    gifFramesRelease(g);
}

// delays go into the file, and want, longest and total are read from the decoded result, after the
// rule for zero delays.
struct DelayCase {
    std::vector<int> delays;
    std::vector<int> want;
    int longest, total;
};

class GifDelays : public ::testing::TestWithParam<DelayCase> {};

TEST_P(GifDelays, Delays)
{
    DelayCase c = GetParam();
    std::vector<Frame> frames;
    for (int d : c.delays) frames.push_back(solid(0, 0, 1, 1, 1, DISPOSE_DO_NOT, d));
    Bytes file = makeGif(1, 1, frames);
    GIFFrames* g = decodeGIF(file.data(), (int32_t)file.size());
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->frameCount, (int)c.delays.size());
    for (size_t i = 0; i < c.want.size(); i++) EXPECT_EQ(g->delays[i], c.want[i]);
    EXPECT_EQ(g->longestDelay, c.longest);
    EXPECT_EQ(g->totalDelay, c.total);
    gifFramesRelease(g);
}

// Zero delays become 10 when all frames have zero: {0, 0} plays as {10, 10} with a total of 20.
// One nonzero delay is enough to keep the zeros, as {0, 20} shows.
INSTANTIATE_TEST_SUITE_P(Cases, GifDelays,
                         ::testing::Values(DelayCase{{0, 0}, {10, 10}, 10, 20}, DelayCase{{0, 20}, {0, 20}, 20, 20},
                                           DelayCase{{7}, {7}, 7, 7}, DelayCase{{3, 9, 4}, {3, 9, 4}, 9, 16}));

TEST(GifDecode, NoControlExtensionMeansNoDelay)
{
    Frame f = solid(0, 0, 1, 1, 2, DISPOSE_DO_NOT);
    // Without the extension the frame has no delay of its own and counts as zero, so the rule for
    // all-zero files gives it 10.
    f.control = false;
    Bytes file = makeGif(1, 1, {f});
    GIFFrames* g = decodeGIF(file.data(), (int32_t)file.size());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->frameCount, 1);
    EXPECT_EQ(g->delays[0], 10);
    EXPECT_EQ(at(g, 0, 0, 0), kGreen);
    gifFramesRelease(g);
}

TEST(GifDecode, RejectsBadInput)
{
    Bytes file = makeGif(4, 4, {solid(0, 0, 4, 4, 1, 1), solid(0, 0, 2, 2, 2, 1)});
    // The missing bytes belong to the second frame and the trailer. The first frame is whole, yet
    // the result is null: a damaged file gives no partial animation.
    EXPECT_EQ(decodeGIF(file.data(), (int32_t)file.size() - 6), nullptr);  // cut short
    // The header and screen descriptor take 13 bytes, so 12 end inside the descriptor.
    EXPECT_EQ(decodeGIF(file.data(), 12), nullptr);
    EXPECT_EQ(decodeGIF(nullptr, 0), nullptr);
    Bytes bad = file;
    bad[0] = 'X';
    EXPECT_EQ(decodeGIF(bad.data(), (int32_t)bad.size()), nullptr);
}

TEST(GifDecode, KeepsTheFirst1024FramesAndOutlivesTheData)
{
    std::vector<Frame> frames;
    // Six frames more than the limit are written; they must be dropped without failing the file.
    // Each delay is 1, so the total also counts the frames kept.
    for (int i = 0; i < kGifMaxFrames + 6; i++) frames.push_back(solid(0, 0, 1, 1, 1 + i % 3, DISPOSE_DO_NOT, 1));
    Bytes* file = new Bytes(makeGif(1, 1, frames));
    GIFFrames* g = decodeGIF(file->data(), (int32_t)file->size());
    // Freeing the file before looking at the pixels shows that the result keeps no pointer into
    // it.
    delete file;
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->frameCount, kGifMaxFrames);
    EXPECT_EQ(g->totalDelay, kGifMaxFrames);
    // Frame i has colour index 1 + i % 3, so the last kept frame tells whether the first frames
    // were kept or some later ones.
    EXPECT_EQ(at(g, kGifMaxFrames - 1, 0, 0), ((kGifMaxFrames - 1) % 3 == 0   ? kRed
                                               : (kGifMaxFrames - 1) % 3 == 1 ? kGreen
                                                                              : kBlue));
    gifFramesRelease(g);
}

}  // namespace
