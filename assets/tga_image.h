// TGA images: uncompressed and run-length encoded colour-mapped, true-colour
// and grey images read into an ImageBuffer; 24/32-bit true colour written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "assets/image_buffer.h"

// Result codes of a decode.
enum TgaResult : int {
    kTgaOk = 1,
    kTgaNoInput = 2,      // file not opened, or no file copy
    kTgaNoMemory = 4,     // allocation failed
    kTgaBadLayout = 8,    // size or layout wrong (short header, data cut short)
    kTgaUnsupported = 64  // kind not supported
};

// State of one decode.
struct TgaReader {
    int16_t width = 0;   // width field minus x origin
    int16_t height = 0;  // height field minus y origin
    int16_t bitsPerPixel = 0;
    uint32_t dataSize = 0;  // height x bytes per pixel x width
    unsigned char imageType = 0;
    unsigned char* pixelData = nullptr;  // dataSize bytes, rows in file order after the flip
    unsigned char* palette = nullptr;    // 256 entries of red, green, blue
    unsigned char* fileCopy = nullptr;   // the whole input while decoding
    size_t fileSize = 0;
};

int tgaReaderLoadFile(TgaReader* reader, const char* path);
int tgaReaderLoadMemory(TgaReader* reader, const unsigned char* bytes, size_t length);
void tgaReaderRelease(TgaReader* reader);

// Decode with a local reader into the image; the image stays empty on failure.
void loadTGAFile(const char* path, ImageBuffer* image);
void loadTGAMemory(const unsigned char* bytes, size_t length, ImageBuffer* image);

// Writes an uncompressed true-colour file (32 bits with has-alpha, else 24),
// rows stored bottom first with descriptor 0x10. RGBA source pixels, top row
// first. Returns 0, or -1 when the image is unusable or the file not written.
int saveTGAFile(const char* path, const ImageBuffer* source);
