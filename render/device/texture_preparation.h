// CPU image routines between the decoders and the texture uploads: tone-curve
// variants, 512 x 512 reductions, downscaling by the package load flags, and
// bump height maps turned into RGBA normal maps. None calls GL; every routine
// is reentrant (each call keeps its own tables), so the loader's and the
// deferred decoding's worker threads call them. Returned buffers are malloc'd
// and owned by the caller.
#pragma once

#include <cstdint>

struct ImageBuffer;

constexpr int kToneCurveRows = 6;
constexpr int kReducedSide = 512;  // side of the reduced copies

// Six rows of 256 values (the low byte is used). Rows 0 to 2 are the quartic,
// cubic and square curves that the package reader fills before any thread
// starts; rows 3 to 5 (mode 3's gain tables) belong to each call and are
// never written here.
extern int32_t toneCurveTable[kToneCurveRows][256];

// Fills rows 0 to 2 in single-precision float arithmetic truncated to int:
// ((j / 255)^2)^2 x 255, j^3 / 65536, j^2 / 256.
void fillToneCurveTable();

// The tone-curve variant of a w x h RGBA image, or null for mode 0, for a mode
// above 3 and for a size outside 1 to kImageMaxPixels. Mode 1 uses row 1,
// mode 2 row 2, mode 3 three gains (red bits 0 to 3, green 4 to 7, blue 8 to
// 11; 4 keeps a channel): min(255, (j x gain) >> 2). Alpha is copied.
uint8_t* applyTextureToneCurve(const uint8_t* pixels, int width, int height, uint16_t gain, int mode);

// Nearest-neighbour 512 x 512 copies: column i takes source column (i x w) >> 9,
// row j source row (j x h) / 512. Null for a size of 0 or less.
uint8_t* reduceImage512(const uint8_t* pixels, int width, int height);
uint8_t* reduceHeightMap512(const uint8_t* heights, int width, int height);

// Box-filtered downscale chosen by the load flags (0x1000 -> 128, 0x100 -> 256,
// 0x800 -> 512, 0x400000 -> 1,024, each doubled when both sides exceed 2,048;
// then 0x40000 halves when both sides exceed 256). Replaces the image's pixels
// and sizes when a rule applies (isGrey images per byte, others per RGBA
// channel); an image without pixels or with a size outside 1 to
// kImageMaxPixels is left alone. Returns whether the image changed.
bool downscaleImageByLoadFlags(ImageBuffer* image, int loadFlags);

// One breakpoint of a height line.
struct BumpBreakpoint {
    int32_t position;
    int32_t height;
};
// Scratch breakpoints a line of n heights can need.
inline int bumpBreakpointCapacity(int n) { return 2 * n + 4; }

// Fills n slopes of one row or column of heights from its breakpoints; returns
// the breakpoint count, or -1 (nothing written) when n < 1 or the scratch
// holds fewer than bumpBreakpointCapacity(n).
int bumpRowSlopes(BumpBreakpoint* scratch, int scratchCount, const uint8_t* line, int n, float* slopes);

// The RGBA normal map of a w x h height map: gradients from the row and column
// slopes, normalised with the fast inverse square root (two Newton steps),
// alpha = height - 32 (0 below 32). Null for a size outside 1 to kImageMaxPixels.
uint8_t* bumpToNormalMap(const uint8_t* heights, int width, int height);
