// The QJXTILES container: four JPEG 2000 images holding the 2 x 2 polyphase
// parts of one image, decoded at once on three workers and the caller, then
// interleaved. Blocks without the magic decode as plain JPEG 2000.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "assets/image_buffer.h"

// Argument block of one tile worker. Each container decode has its own three
// jobs, so any number of threads may decode containers at once.
struct TileJob {
    std::atomic<uint8_t> done{0};   // set (release) by the worker as its last act
    ImageBuffer* image = nullptr;   // receives the decoded tile
    unsigned char* data = nullptr;  // the worker's own copy of the tile; it frees it
    int32_t length = 0;
    int32_t mode = 0;
    int32_t alpha = -1;  // -1 for the plain decode, where it is not read
};

// True when the block holds at least 8 bytes and they are "QJXTILES".
bool isTiledJpeg2000(const unsigned char* data, size_t length);

// Container blocks: the four tiles decoded and joined; a tile that fails,
// lengths past the end of the block, or tiles of the wrong sizes or of mixed
// kinds give the empty image (pixels null, width and height 0). Other blocks go
// to decodeJpeg2000 / decodeJpeg2000Alpha unchanged.
void decodeTiledJpeg2000(const unsigned char* data, size_t length, ImageBuffer* image, int mode);
void decodeTiledJpeg2000Alpha(const unsigned char* data, size_t length, ImageBuffer* image, int mode, int alpha);

// Interleave four tiles (tile 1 even rows and columns, 2 odd rows, 3 odd
// columns, 4 odd both) of 1 or 4 bytes per pixel. Return 0, or -1 (image
// untouched) when the sizes or kinds do not fit together.
int joinTilesGrey(ImageBuffer* image, const ImageBuffer* t1, const ImageBuffer* t2, const ImageBuffer* t3,
                  const ImageBuffer* t4);
int joinTilesRGBA(ImageBuffer* image, const ImageBuffer* t1, const ImageBuffer* t2, const ImageBuffer* t3,
                  const ImageBuffer* t4);

// Worker procedures: decode the job's tile, free the copy, then set done.
void tileDecodeThread(TileJob* job);
void tileDecodeAlphaThread(TileJob* job);
