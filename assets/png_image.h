// PNG images: the engine's own chunk parser and scanline filters over zlib.
// Reads every PNG form (grey at 1, 2, 4, 8 or 16 bits, palette at 1 to 8,
// RGB, grey+alpha and RGBA at 8 or 16; plain or Adam7-interlaced; tRNS
// transparency) into an ImageBuffer of 8-bit samples with the keyed-alpha
// modes; writes 8-bit RGB, RGBA or grey.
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
    kPngAlphaLevel = 6,       // the alpha level
    kPngAlphaMagentaKey = 7,  // file reader: magenta becomes 0,0,0,0, else the level
    kPngPaletteIndices = 88   // file reader: palette indices kept, one byte per pixel
};

// Reads a PNG file. A file that does not open leaves the image untouched; a
// damaged or unsupported header gives a 16 x 16 image of transparent black.
void loadPNGFile(const char* path, ImageBuffer* image, int mode);

// Decodes `length` bytes of a PNG image held in memory. Input too short for a
// header leaves the image empty; a width or height above 1,048,576, an image
// too large to hold or a form PNG does not define (a bit depth its colour type
// does not allow, an unknown interlace, compression or filter method) gives an
// 8 x 8 white image with has-alpha set. A colour type PNG does not define is
// read as 8-bit RGB.
//
// What comes out: a grey image without tRNS as one byte a pixel (the grey
// flag), every other image as RGBA; samples of fewer than 8 bits spread over
// 0 to 255 (a 4-bit level v becomes 17 v), 16-bit ones rounded to 8 bits; a
// tRNS key gives alpha 0 to the pixels that match it (and 255, or the alpha
// mode's value for RGB, to the others), a palette's tRNS its entries' alphas;
// has-alpha is set for grey+alpha, RGBA and any image with tRNS.
void decodePNGMemory(const unsigned char* data, size_t length, ImageBuffer* image, int mode, int alphaLevel);
// Whether `length` bytes hold a PNG image the decoder reads whole: the
// signature, an IHDR chunk with a good CRC, a size the decoder takes and a
// form PNG defines, a palette for a palette image, and an IDAT stream that
// inflates to every row of every interlace pass. The decoder itself answers
// damage with a stand-in image; callers that must not take a stand-in for the
// picture test first.
bool isCompletePNGMemory(const unsigned char* data, size_t length);
// decodePNGMemory with the process-wide alpha level.
void decodePNGMemoryDefault(const unsigned char* data, size_t length, ImageBuffer* image, int mode);

// Upper bound of an encoded image's size, for sizing writer buffers.
size_t pngEncodedBound(int width, int height, int channels);

// Writers. Source pixels are RGBA (grey writer: one byte per pixel). The
// filter type (0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth) is used for every row.
// Memory writers fill at most `capacity` bytes and store the size; all return
// 0 on success and -1 on failure (nothing stored or written).
int encodePNGMemoryRgb(const ImageBuffer* image, int filter, unsigned char* out, size_t capacity, size_t* sizeOut);
int encodePNGMemoryRgba(const ImageBuffer* image, int filter, unsigned char* out, size_t capacity, size_t* sizeOut);
// Grey (colour type 0): the image's pixels are one byte each.
int encodePNGMemoryGrey(const ImageBuffer* image, int filter, unsigned char* out, size_t capacity, size_t* sizeOut);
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
