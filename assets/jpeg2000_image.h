// JPEG 2000 images over OpenJPEG: JP2 files and raw codestreams from memory
// or files into an ImageBuffer, and JP2 encoding as length-prefixed frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "assets/image_buffer.h"

// Alpha modes of three-component images (the alpha byte of every pixel):
// 0 255, 1 0 when R + G + B < 10 else 255, 3 128, 4 70, 5 150, 6 255,
// 7 0 when R, G and B are all 0 else 255; other modes 255.

// The RGBA pixels of n pixels of three or four decoded components (c3 null
// for three): each byte a component's low byte; the alpha c3's, else `alpha`
// when fixedAlpha, else the mode's (exposed for tests).
void packJpeg2000Pixels(const int32_t* c0, const int32_t* c1, const int32_t* c2, const int32_t* c3, size_t n, int mode,
                        int alpha, bool fixedAlpha, unsigned char* out);

// Reads the whole file and decodes it; a file that does not open leaves the
// image untouched.
void loadJpeg2000File(const char* path, ImageBuffer* image, int mode);

// Decodes `length` bytes: a JP2 file when bytes 4 to 7 are "jP  ", else a raw
// codestream starting at the first SOC+SIZ marker pair. Failure leaves pixels
// null with width and height 0. One component gives grey bytes, three RGB plus
// the mode's alpha, four RGBA with hasAlpha set.
void decodeJpeg2000(const unsigned char* data, size_t length, ImageBuffer* image, int mode);

// As decodeJpeg2000, with the library's code-block decoding and inverse
// transforms spread over `threads` workers of its own (1 or less: on the
// calling thread alone). The pixels are the same whatever the count.
void decodeJpeg2000OnThreads(const unsigned char* data, size_t length, ImageBuffer* image, int mode, int threads);

// As decodeJpeg2000, but three-component images get the low 8 bits of
// `alpha` in every pixel.
void decodeJpeg2000Alpha(const unsigned char* data, size_t length, ImageBuffer* image, int mode, int alpha);

// A frame is a little-endian int32 length L and L bytes of JPEG 2000 data.
// `available` is the number of bytes readable at `frame`. Returns 0, or -1
// when L does not fit (the image is then empty).
int decodeLengthPrefixedJpeg2000(const unsigned char* frame, size_t available, ImageBuffer* image, int mode);

// Encodes the image as a JP2 file into `out` (replaced). quality 1 to 99 keeps
// about that per cent of the raw sample bytes; 100 or more (and 0 or less)
// codes losslessly. Returns 0, or -1 when the library produced nothing.
int encodeJpeg2000Memory(const ImageBuffer* image, int quality, std::vector<unsigned char>* out);

// Writes one length-prefixed JP2 frame at the stream's position. Returns 0
// when written, 1 when encoding failed (nothing written).
int encodeJpeg2000(FILE* file, const ImageBuffer* image, int quality);

// As encodeJpeg2000, but a failed encode writes an empty frame (length 0), so
// readers that step over frames stay in step. Returns encodeJpeg2000's result.
int writeJpeg2000(FILE* file, const ImageBuffer* image, int quality);
