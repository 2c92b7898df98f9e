// PNG images: the engine's own chunk parser and scanline filters over zlib.
// Reads 8-bit grey, RGB, palette, grey+alpha and RGBA images into an
// ImageBuffer with the keyed-alpha modes; writes 8-bit RGB, RGBA or grey.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "assets/image_buffer.h"

// Alpha of keyed pixels. The package reader sets it to a texture's alpha
// percentage x 255 / 100 before the texture's image is decoded.
extern std::atomic<unsigned char> textureAlphaLevel;

// Keyed-alpha modes for images without an alpha channel.
enum PngAlphaMode : int {
    kPngAlphaOpaque = 0,     // 255
    kPngAlphaBlackKey = 1,   // 0 when R + G + B < 10, else the alpha level
    kPngAlphaLuminance = 2,  // from the pixel's luminance
    kPngAlpha128 = 3,
    kPngAlpha70 = 4,
    kPngAlpha150 = 5,
    kPngAlphaLevel = 6,      // the alpha level
    kPngAlphaMagentaKey = 7, // file reader: magenta becomes 0,0,0,0, else the level
    kPngPaletteIndices = 88  // file reader: palette indices kept, one byte per pixel
};

// Reads a PNG file. A file that does not open leaves the image untouched; a
// damaged or unsupported header gives a 16 x 16 image of transparent black.
void loadPNGFile(const char* path, ImageBuffer* image, int mode);

// Decodes `length` bytes of a PNG image held in memory. Input too short for a
// header leaves the image empty; a width or height above 1,048,576 (or an
// image too large to hold) gives an 8 x 8 white image with has-alpha set.
void decodePNGMemory(const unsigned char* data, size_t length, ImageBuffer* image, int mode,
                     int alphaLevel);
// Whether `length` bytes hold a PNG image the decoder reads whole: the
// signature, an IHDR chunk with a good CRC and a size the decoder takes,
// 8-bit samples without interlace, and an IDAT stream that inflates to every
// row. The decoder itself answers damage with a stand-in image; callers that
// must not take a stand-in for the picture test first.
bool isCompletePNGMemory(const unsigned char* data, size_t length);
// decodePNGMemory with the process-wide alpha level.
void decodePNGMemoryDefault(const unsigned char* data, size_t length, ImageBuffer* image, int mode);

// Upper bound of an encoded image's size, for sizing writer buffers.
size_t pngEncodedBound(int width, int height, int channels);

// Writers. Source pixels are RGBA (grey writer: one byte per pixel). The
// filter type (0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth) is used for every row.
// Memory writers fill at most `capacity` bytes and store the size; all return
// 0 on success and -1 on failure (nothing stored or written).
int encodePNGMemoryRgb(const ImageBuffer* image, int filter, unsigned char* out, size_t capacity,
                       size_t* sizeOut);
int encodePNGMemoryRgba(const ImageBuffer* image, int filter, unsigned char* out, size_t capacity,
                        size_t* sizeOut);
// Grey (colour type 0): the image's pixels are one byte each.
int encodePNGMemoryGrey(const ImageBuffer* image, int filter, unsigned char* out, size_t capacity,
                        size_t* sizeOut);
int savePNGRgbFile(const char* path, const ImageBuffer* image, int filter);
// RGBA (filter None) when has-alpha is set, grey (filter None) when the grey
// flag is set, else RGB with the given filter.
int savePNGFile(const char* path, const ImageBuffer* image, int filter);

// CRC-32 of a chunk: over the 4-byte type, then the data.
uint32_t pngChunkCrc(const unsigned char* type, const unsigned char* data, size_t length);
// Continues a CRC-32 (initial value 0, as zlib's crc32) over more bytes.
uint32_t pngCrcUpdate(uint32_t crc, const unsigned char* data, size_t length);

// Undo the Average or Paeth filter of one row. `filtered` holds all rows, each
// led by its filter byte (stride bpp x width + 1); `rows` holds the unfiltered
// rows (stride bpp x width), rows above `row` already done.
void pngUnfilterAverage1(int row, const unsigned char* filtered, unsigned char* rows, const ImageBuffer* image);
void pngUnfilterAverage3(int row, const unsigned char* filtered, unsigned char* rows, const ImageBuffer* image);
void pngUnfilterAverage4(int row, const unsigned char* filtered, unsigned char* rows, const ImageBuffer* image);
void pngUnfilterPaeth1(int row, const unsigned char* filtered, unsigned char* rows, const ImageBuffer* image);
void pngUnfilterPaeth3(int row, const unsigned char* filtered, unsigned char* rows, const ImageBuffer* image);
void pngUnfilterPaeth4(int row, const unsigned char* filtered, unsigned char* rows, const ImageBuffer* image);
