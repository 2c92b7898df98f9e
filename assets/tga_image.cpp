// TGA decoding and encoding. Every read is bounded by the input and every
// run-length packet by the image, so damaged files give a result code.
#include "assets/tga_image.h"
#include "base/file_bytes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Turns TGA bytes into ImageBuffer pixels and writes ImageBuffer pixels out as TGA. Loading copies
// the input into a TgaReader; decode checks the header and fills pixelData and, for colour-mapped
// images, palette; convert then expands these into a new block for the image. The reader owns its
// three heap blocks: the input copy goes once decoding ends, the other two stay until
// tgaReaderRelease or the next load. The image loaders run this whole path on a local reader,
// while saving builds its header and rows directly.
constexpr size_t kHeaderSize = 18;
constexpr size_t kPaletteSize = 768;  // 256 entries of 3 bytes

uint16_t readLe16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }

// Nulling both pointers lets this run repeatedly on one reader: a failed load frees here, and
// loadInto then releases the same reader again.
void freeDecoded(TgaReader* r)
{
    std::free(r->pixelData);
    std::free(r->palette);
    r->pixelData = nullptr;
    r->palette = nullptr;
}

void freeCopy(TgaReader* r)
{
    std::free(r->fileCopy);
    r->fileCopy = nullptr;
    r->fileSize = 0;
}

// 256 entries stored blue, green, red, kept red, green, blue.
bool readPalette(TgaReader* r, size_t offset)
{
    // The offset is compared first so that the unsigned subtraction cannot wrap round to a huge
    // remainder.
    if (offset > r->fileSize || r->fileSize - offset < kPaletteSize) return false;
    r->palette = (unsigned char*)std::malloc(kPaletteSize);
    if (!r->palette) return false;
    const unsigned char* s = r->fileCopy + offset;
    for (size_t i = 0; i < kPaletteSize; i += 3) {
        r->palette[i] = s[i + 2];
        r->palette[i + 1] = s[i + 1];
        r->palette[i + 2] = s[i];
    }
    return true;
}

// Run-length packets from `offset` until dataSize bytes are out. Packets are
// cut at the end of the image; input that ends first gives false.
bool decodePackets(TgaReader* r, size_t offset, size_t pixelBytes)
{
    size_t out = 0;
    size_t in = offset;
    const size_t end = r->fileSize;
    const unsigned char* src = r->fileCopy;
    while (out < r->dataSize) {
        if (in >= end) return false;
        unsigned h = src[in++];
        // The low 7 bits hold the count less one: 0x83 repeats the single pixel that follows 4
        // times, 0x02 is followed by 3 literal pixels.
        size_t count = (h & 0x7F) + 1;
        size_t room = (r->dataSize - out) / pixelBytes;
        // With 10 pixels left, a packet announcing 128 is cut to 10, which keeps both copies below
        // inside pixelData.
        if (count > room) count = room;
        if (h & 0x80) {
            if (end - in < pixelBytes) return false;
            for (size_t k = 0; k < count; k++, out += pixelBytes) std::memcpy(r->pixelData + out, src + in, pixelBytes);
            in += pixelBytes;
        } else {
            size_t bytes = count * pixelBytes;
            if (end - in < bytes) return false;
            std::memcpy(r->pixelData + out, src + in, bytes);
            in += bytes;
            out += bytes;
        }
        if (count == 0) return false;  // no room left for a whole pixel
    }
    return true;
}

// Needs at least 3 bytes per pixel, since it touches byte i + 2; decode refuses 8-bit images of
// types 2 and 10, the two types that come here. A fourth byte stays in place.
void swapRedBlue(TgaReader* r, size_t pixelBytes)
{
    for (size_t i = 0; i + pixelBytes <= r->dataSize; i += pixelBytes) {
        unsigned char t = r->pixelData[i];
        r->pixelData[i] = r->pixelData[i + 2];
        r->pixelData[i + 2] = t;
    }
}

void reverseRows(unsigned char* data, size_t rowBytes, size_t rows)
{
    std::vector<unsigned char> tmp(rowBytes);
    // Swaps from both ends inwards: of 5 rows, 0 and 4, then 1 and 3 change places and row 2
    // stays. Zero rows give a = b = 0, so nothing is touched.
    for (size_t a = 0, b = rows ? rows - 1 : 0; a < b; a++, b--) {
        std::memcpy(tmp.data(), data + a * rowBytes, rowBytes);
        std::memcpy(data + a * rowBytes, data + b * rowBytes, rowBytes);
        std::memcpy(data + b * rowBytes, tmp.data(), rowBytes);
    }
}

// An error return may leave pixelData or palette allocated; loadCopy does the freeing. On success
// the input copy is released here and the decoded blocks remain in the reader.
int decode(TgaReader* r)
{
    if (!r->fileCopy) return kTgaNoInput;
    if (r->fileSize < kHeaderSize) return kTgaBadLayout;
    const unsigned char* h = r->fileCopy;
    size_t idLength = h[0];
    int mapType = h[1];
    int imageType = h[2];
    if (mapType > 1) return kTgaUnsupported;
    if (imageType > 11) return kTgaUnsupported;
    // A colour map is taken only when it starts at entry 0 and has 256 entries of 24 bits. That
    // makes it exactly kPaletteSize bytes, which the data offset and readPalette both rely on.
    if (mapType == 1 && (readLe16(h + 3) != 0 || readLe16(h + 5) != 256 || h[7] != 24)) return kTgaUnsupported;
    // The difference is narrowed to int16_t, so 40000 becomes -25536 and is refused by the check
    // below.
    r->width = int16_t(readLe16(h + 12) - readLe16(h + 8));
    r->height = int16_t(readLe16(h + 14) - readLe16(h + 10));
    if (r->width < 1 || r->height < 1) return kTgaBadLayout;
    if (h[17] > 32) return kTgaUnsupported;
    r->bitsPerPixel = h[16];
    r->imageType = (unsigned char)imageType;
    // Only 8, 24 and 32 bits are converted; 8 bits needs a colour map or grey.
    int bpp = r->bitsPerPixel;
    if (bpp != 8 && bpp != 24 && bpp != 32) return kTgaUnsupported;
    if (bpp == 8 && (imageType == 2 || imageType == 10)) return kTgaUnsupported;
    size_t pixelBytes = size_t(bpp) / 8;
    // Computed in 64 bits. The largest case, 32767 x 32767 pixels of 4 bytes, is 4,294,705,156 and
    // still fits the 32-bit field.
    uint64_t dataSize = uint64_t(r->height) * pixelBytes * uint64_t(r->width);
    r->dataSize = (uint32_t)dataSize;

    // Pixel data follows the header, the id field and the colour map: an id of 10 bytes with a map
    // gives 10 + 18 + 768 = 796.
    size_t dataOffset = idLength + (mapType == 1 ? kHeaderSize + kPaletteSize : kHeaderSize);
    switch (imageType) {
    case 1:
    case 2:
    case 3: {
        bool wantMap = imageType == 1;
        // All the pixel bytes must be present before the plain copy below. A colour map is
        // required for type 1 and refused for types 2 and 3.
        if (r->fileSize < dataOffset + dataSize || (mapType == 1) != wantMap) return kTgaBadLayout;
        r->pixelData = (unsigned char*)std::malloc(dataSize);
        if (!r->pixelData) return kTgaNoMemory;
        std::memcpy(r->pixelData, r->fileCopy + dataOffset, dataSize);
        if (imageType == 1 && !readPalette(r, idLength + kHeaderSize)) return kTgaNoMemory;
        if (imageType == 2) swapRedBlue(r, pixelBytes);
        break;
    }
    case 9:
    case 10: {
        if ((mapType == 1) != (imageType == 9)) return kTgaBadLayout;
        if (dataOffset > r->fileSize) return kTgaBadLayout;
        // A packet of 1 + pixelBytes input bytes gives at most 128 pixels:
        // refuse sizes the input cannot reach before allocating them.
        uint64_t packets = (r->fileSize - dataOffset) / (1 + pixelBytes) + 1;
        // With 40 bytes left and 24-bit pixels, packets is 40 / 4 + 1 = 11, so at most 11 x 128 x
        // 3 = 4224 bytes are accepted. The extra one allows for a partial packet at the end.
        if (dataSize > packets * 128 * pixelBytes) return kTgaBadLayout;
        r->pixelData = (unsigned char*)std::malloc(dataSize);
        if (!r->pixelData) return kTgaNoMemory;
        if (!decodePackets(r, dataOffset, pixelBytes)) return kTgaBadLayout;
        if (imageType == 9 && !readPalette(r, idLength + kHeaderSize)) return kTgaBadLayout;
        if (imageType == 10) swapRedBlue(r, pixelBytes);
        break;
    }
    default: return kTgaUnsupported;
    }
    if (h[17] & 0x10) reverseRows(r->pixelData, size_t(r->width) * pixelBytes, size_t(r->height));
    freeCopy(r);
    return kTgaOk;
}

int loadCopy(TgaReader* r, const unsigned char* bytes, size_t length)
{
    // An empty input still allocates one byte, so a null result can only mean that memory ran out;
    // decode then refuses the zero size as a bad layout.
    r->fileCopy = (unsigned char*)std::malloc(length ? length : 1);
    if (!r->fileCopy) return kTgaNoMemory;
    if (length) std::memcpy(r->fileCopy, bytes, length);
    r->fileSize = length;
    int code = decode(r);
    if (code != kTgaOk) {
        freeDecoded(r);
        freeCopy(r);
    }
    return code;
}

// Reverses the rows of pixelData in place, so it is meant to run once per decode. If the
// allocation fails, the image keeps the empty state its loader gave it.
void convert(TgaReader* r, ImageBuffer* image)
{
    size_t w = size_t(r->width), hgt = size_t(r->height);
    size_t pixelBytes = size_t(r->bitsPerPixel) / 8;
    // Files are stored bottom row first: the image's first row is the top.
    reverseRows(r->pixelData, w * pixelBytes, hgt);
    // Four bytes per pixel are reserved for grey images too; their samples fill the first quarter
    // and the rest is zeroed. The block passes to the image and is not freed with the reader.
    unsigned char* px = (unsigned char*)std::malloc(w * hgt * 4);
    if (!px) return;
    image->pixels = px;
    image->width = r->width;
    image->height = r->height;
    image->hasAlpha = 0;
    image->isGrey = 0;
    const unsigned char* s = r->pixelData;
    size_t n = w * hgt;
    if (r->bitsPerPixel == 8 && r->imageType == 3) {
        std::memcpy(px, s, n);
        std::memset(px + n, 0, n * 3);
        image->isGrey = 1;
    } else if (r->bitsPerPixel == 8) {
        for (size_t i = 0; i < n; i++, px += 4) {
            // An index byte cannot exceed 255, so the furthest read is 3 x 255 + 2 = 767, the last
            // byte of the palette.
            const unsigned char* e = r->palette + 3 * s[i];
            px[0] = e[0];
            px[1] = e[1];
            px[2] = e[2];
            px[3] = 255;
        }
    } else if (r->bitsPerPixel == 24) {
        for (size_t i = 0; i < n; i++, px += 4, s += 3) {
            px[0] = s[0];
            px[1] = s[1];
            px[2] = s[2];
            px[3] = 255;
        }
    } else {
        std::memcpy(px, s, n * 4);
        image->hasAlpha = 1;
    }
}

// Releases the reader on success and failure alike; the image has its own block by then.
void loadInto(TgaReader* r, int code, ImageBuffer* image)
{
    if (code == kTgaOk) {
        // 8-bit colour-mapped data needs its palette; decode always reads one.
        if (r->bitsPerPixel != 8 || r->imageType == 3 || r->palette) convert(r, image);
    }
    tgaReaderRelease(r);
}

}  // namespace

int tgaReaderLoadFile(TgaReader* reader, const char* path)
{
    if (!reader) return kTgaNoInput;
    // The previous result is dropped before the file is opened, so a failed load does not leave
    // old pixels in the reader.
    freeDecoded(reader);
    freeCopy(reader);
    std::vector<uint8_t> bytes;
    if (!readFileBytes(path, bytes)) return kTgaNoInput;
    return loadCopy(reader, bytes.data(), bytes.size());
}

int tgaReaderLoadMemory(TgaReader* reader, const unsigned char* bytes, size_t length)
{
    if (!reader) return kTgaNoInput;
    freeDecoded(reader);
    freeCopy(reader);
    if (!bytes) return kTgaNoInput;
    return loadCopy(reader, bytes, length);
}

void tgaReaderRelease(TgaReader* reader)
{
    if (!reader) return;
    freeDecoded(reader);
    freeCopy(reader);
}

void loadTGAFile(const char* path, ImageBuffer* image)
{
    if (!image) return;
    *image = ImageBuffer{};
    TgaReader r;
    int code = tgaReaderLoadFile(&r, path);
    loadInto(&r, code, image);
}

void loadTGAMemory(const unsigned char* bytes, size_t length, ImageBuffer* image)
{
    if (!image) return;
    *image = ImageBuffer{};
    TgaReader r;
    int code = tgaReaderLoadMemory(&r, bytes, length);
    loadInto(&r, code, image);
}

int saveTGAFile(const char* path, const ImageBuffer* source)
{
    // Sizes must fit the header's 16-bit fields. Grey images are refused because the loop below
    // reads 4 bytes per pixel and theirs have one.
    if (!path || !source || !source->pixels || source->width <= 0 || source->height <= 0 || source->width > 0xFFFF ||
        source->height > 0xFFFF || source->isGrey)
        return -1;
    size_t w = size_t(source->width), h = size_t(source->height);
    size_t outBpp = source->hasAlpha ? 4 : 3;
    std::vector<unsigned char> block(w * h * outBpp);
    unsigned char* d = block.data();
    // Testing before the decrement lets an unsigned y reach 0 and stop: a height of 3 visits rows
    // 2, 1, 0.
    for (size_t y = h; y-- > 0;) {
        const unsigned char* s = source->pixels + y * w * 4;
        for (size_t x = 0; x < w; x++, s += 4, d += outBpp) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            if (outBpp == 4) d[3] = s[3];
        }
    }
    unsigned char header[kHeaderSize] = {};
    header[2] = 2;
    // Sizes are stored low byte first: a width of 300 becomes 0x2C, 0x01. The origin fields stay
    // zero, so a reader subtracting them gets the same size back.
    header[12] = (unsigned char)(w & 0xFF);
    header[13] = (unsigned char)(w >> 8);
    header[14] = (unsigned char)(h & 0xFF);
    header[15] = (unsigned char)(h >> 8);
    header[16] = (unsigned char)(outBpp * 8);
    header[17] = 0x10;
    FILE* f = std::fopen(path, "wb");
    if (!f) return -1;
    bool ok = std::fwrite(header, 1, kHeaderSize, f) == kHeaderSize &&
              std::fwrite(block.data(), 1, block.size(), f) == block.size();
    // Closing flushes buffered bytes and can fail by itself, so its result counts; it comes first
    // in the expression so the file is closed even after a failed write.
    ok = (std::fclose(f) == 0) && ok;
    return ok ? 0 : -1;
}
