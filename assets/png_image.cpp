// PNG reading and writing: chunk parsing, scanline filters, keyed alpha and the
// chunk CRC. Decoding keeps all state in its own allocations, so any number of
// threads may decode at once.
#include "assets/png_image.h"
#include "base/file_bytes.h"

#include <zlib.h>

#include <array>
#include <cstdio>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

std::atomic<unsigned char> textureAlphaLevel{255};

namespace {

constexpr size_t kIhdrEnd = 33;                 // signature + IHDR chunk
constexpr uint32_t kPngMaxSide = 1048576;        // memory reader's side limit
constexpr unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

constexpr std::array<uint32_t, 256> makeCrcTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
// Built at compile time, so worker threads never see a half-filled table.
constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

uint32_t crcRaw(uint32_t c, const unsigned char* p, size_t n)
{
    for (size_t i = 0; i < n; i++) c = kCrcTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c;
}

uint32_t readBe32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void writeBe32(unsigned char* p, uint32_t v)
{
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

// A flat image of `value` bytes: the stand-in for damaged or refused headers.
void fillSubstitute(ImageBuffer* image, int side, unsigned char value, int hasAlpha)
{
    size_t bytes = size_t(side) * side * 4;
    image->pixels = (unsigned char*)std::malloc(bytes);
    if (!image->pixels) {
        *image = ImageBuffer{};
        return;
    }
    std::memset(image->pixels, value, bytes);
    image->width = side;
    image->height = side;
    image->hasAlpha = hasAlpha;
    image->isGrey = 0;
}

void damagedImage(ImageBuffer* image) { fillSubstitute(image, 16, 0, 0); }
void whiteImage(ImageBuffer* image) { fillSubstitute(image, 8, 255, 1); }

inline unsigned char paethPredict(int a, int b, int c)
{
    int pa = b - c;
    int pb = a - c;
    int pc = pa + pb;
    pa = pa < 0 ? -pa : pa;
    pb = pb < 0 ? -pb : pb;
    pc = pc < 0 ? -pc : pc;
    if (pa <= pb && pa <= pc) return (unsigned char)a;
    return (unsigned char)(pb <= pc ? b : c);
}

#if defined(__SSE2__)
// Paeth for 3- and 4-byte pixels, one whole pixel per step in 16-bit lanes.
template <int Bpp>
inline __m128i loadPixel(const unsigned char* p)
{
    int v = 0;
    std::memcpy(&v, p, Bpp);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}

template <int Bpp>
inline void storePixel(unsigned char* p, __m128i v)
{
    int x = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
    std::memcpy(p, &x, Bpp);
}

inline __m128i abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

inline __m128i select16(__m128i mask, __m128i yes, __m128i no)
{
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

template <int Bpp>
void paethRowPixels(unsigned char* out, const unsigned char* cur, const unsigned char* prev, size_t n)
{
    const __m128i low = _mm_set1_epi16(0xFF);
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    for (size_t i = 0; i + Bpp <= n; i += Bpp) {
        __m128i b = loadPixel<Bpp>(prev + i);
        __m128i x = loadPixel<Bpp>(cur + i);
        __m128i pbRaw = _mm_sub_epi16(b, c);  // p - a
        __m128i paRaw = _mm_sub_epi16(a, c);  // p - b
        __m128i pa = abs16(pbRaw);
        __m128i pb = abs16(paRaw);
        __m128i pc = abs16(_mm_add_epi16(pbRaw, paRaw));
        __m128i notA = _mm_or_si128(_mm_cmplt_epi16(pb, pa), _mm_cmplt_epi16(pc, pa));
        __m128i pred = select16(notA, select16(_mm_cmplt_epi16(pc, pb), c, b), a);
        a = _mm_and_si128(_mm_add_epi16(x, pred), low);
        storePixel<Bpp>(out + i, a);
        c = b;
    }
}
#endif

// Undoes one row's filter. `cur` holds n filtered bytes, `prev` the row above
// already unfiltered (null for the first row: the neighbours above count as 0).
template <int Bpp>
void unfilterRowT(int type, unsigned char* out, const unsigned char* cur, const unsigned char* prev, size_t n)
{
    switch (type) {
    case 0:
        if (out != cur) std::memcpy(out, cur, n);
        break;
    case 1:
        for (size_t i = 0; i < n && i < size_t(Bpp); i++) out[i] = cur[i];
        for (size_t i = Bpp; i < n; i++) out[i] = (unsigned char)(cur[i] + out[i - Bpp]);
        break;
    case 2:
        if (!prev) {
            if (out != cur) std::memcpy(out, cur, n);
        } else {
            for (size_t i = 0; i < n; i++) out[i] = (unsigned char)(cur[i] + prev[i]);
        }
        break;
    case 3:
        if (!prev) {
            for (size_t i = 0; i < n && i < size_t(Bpp); i++) out[i] = cur[i];
            for (size_t i = Bpp; i < n; i++) out[i] = (unsigned char)(cur[i] + (out[i - Bpp] >> 1));
        } else {
            for (size_t i = 0; i < n && i < size_t(Bpp); i++) out[i] = (unsigned char)(cur[i] + (prev[i] >> 1));
            for (size_t i = Bpp; i < n; i++)
                out[i] = (unsigned char)(cur[i] + ((out[i - Bpp] + prev[i]) >> 1));
        }
        break;
    default:  // 4 and every unknown type are Paeth
        if (!prev) {
            for (size_t i = 0; i < n && i < size_t(Bpp); i++) out[i] = cur[i];
            for (size_t i = Bpp; i < n; i++) out[i] = (unsigned char)(cur[i] + out[i - Bpp]);
        } else {
#if defined(__SSE2__)
            if constexpr (Bpp >= 3) {
                paethRowPixels<Bpp>(out, cur, prev, n);
                break;
            }
#endif
            for (size_t i = 0; i < n && i < size_t(Bpp); i++) out[i] = (unsigned char)(cur[i] + prev[i]);
            for (size_t i = Bpp; i < n; i++)
                out[i] = (unsigned char)(cur[i] + paethPredict(out[i - Bpp], prev[i], prev[i - Bpp]));
        }
        break;
    }
}

void unfilterRow(int bpp, int type, unsigned char* out, const unsigned char* cur, const unsigned char* prev, size_t n)
{
    switch (bpp) {
    case 1: unfilterRowT<1>(type, out, cur, prev, n); break;
    case 2: unfilterRowT<2>(type, out, cur, prev, n); break;
    case 3: unfilterRowT<3>(type, out, cur, prev, n); break;
    default: unfilterRowT<4>(type, out, cur, prev, n); break;
    }
}

// Public single-row helpers: filtered rows carry their filter byte, the output
// rows do not.
void unfilterPublic(int bpp, int type, int row, const unsigned char* filtered, unsigned char* rows,
                    const ImageBuffer* image)
{
    if (!image || row < 0 || row >= image->height || image->width <= 0) return;
    size_t n = size_t(image->width) * bpp;
    const unsigned char* cur = filtered + size_t(row) * (n + 1) + 1;
    unsigned char* out = rows + size_t(row) * n;
    const unsigned char* prev = row > 0 ? out - n : nullptr;
    unfilterRow(bpp, type, out, cur, prev, n);
}

unsigned char keyedAlpha(const unsigned char* rgb, int mode, int alphaLevel, bool fileReader)
{
    unsigned char level = (unsigned char)alphaLevel;
    switch (mode) {
    case 1:
        return (rgb[0] + rgb[1] + rgb[2] < 10) ? 0 : level;
    case 2: {
        float l = 0.7f * rgb[1] / 255.0f + 0.2f * rgb[0] / 255.0f + 0.1f * rgb[2] / 255.0f;
        if (l > 0.7f) return 255;
        if (fileReader) {
            if (l < 0.2f) return 0;
            return (unsigned char)(int)((l - 0.2f) * 255.0f / 0.5f);
        }
        return (unsigned char)(int)(l * 255.0f / 0.7f);
    }
    case 3: return 128;
    case 4: return 70;
    case 5: return 150;
    case 6: return level;
    case 7: return fileReader ? level : 255;
    default: return 255;
    }
}

struct Chunked {
    std::vector<unsigned char> idat;
    unsigned char palette[768] = {};
};

// Walks the chunks from the first "IDAT" or "PLTE" found after the header,
// bounded by the data. Returns false when neither chunk type occurs.
bool gatherChunks(const unsigned char* data, size_t length, Chunked* out)
{
    size_t pos = 0;
    bool found = false;
    for (size_t i = kIhdrEnd + 4; i + 4 <= length; i++) {
        const unsigned char* t = data + i;
        if ((t[0] == 'I' && t[1] == 'D' && t[2] == 'A' && t[3] == 'T') ||
            (t[0] == 'P' && t[1] == 'L' && t[2] == 'T' && t[3] == 'E')) {
            pos = i - 4;
            found = true;
            break;
        }
    }
    if (!found) return false;
    while (pos + 8 <= length) {
        size_t len = readBe32(data + pos);
        const unsigned char* type = data + pos + 4;
        pos += 8;
        size_t avail = len < length - pos ? len : length - pos;
        if (std::memcmp(type, "PLTE", 4) == 0) {
            std::memcpy(out->palette, data + pos, avail < 768 ? avail : 768);
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            out->idat.insert(out->idat.end(), data + pos, data + pos + avail);
        }
        pos += avail;
        if (avail < len) break;  // chunk cut short by the end of the data
        pos += 4;                // CRC, not verified
        if (type[3] == 'D') break;
    }
    return true;
}

void decodeCore(const unsigned char* data, size_t length, ImageBuffer* image, int mode, int alphaLevel,
                bool fileReader)
{
    *image = ImageBuffer{};
    if (!data || length < kIhdrEnd) {
        if (fileReader) damagedImage(image);
        return;
    }
    auto refuse = [&] { fileReader ? damagedImage(image) : whiteImage(image); };
    if (fileReader) {
        uint32_t crc = pngChunkCrc(data + 12, data + 16, 13);
        if (crc != readBe32(data + 29)) {
            damagedImage(image);
            return;
        }
    }
    uint32_t width = readBe32(data + 16);
    uint32_t height = readBe32(data + 20);
    int depth = data[24];
    int colourType = data[25];
    int interlace = data[28];
    if (!fileReader && (width > kPngMaxSide || height > kPngMaxSide)) {
        whiteImage(image);
        return;
    }
    // Only 8-bit, non-interlaced images are decoded; others would come out as noise.
    if (width == 0 || height == 0 || int64_t(width) * height > kImageMaxPixels || depth != 8 ||
        interlace != 0) {
        refuse();
        return;
    }
    int channels;
    switch (colourType) {
    case 0: channels = 1; break;
    case 3: channels = 1; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: colourType = 2; channels = 3; break;  // anything else is read as RGB
    }

    Chunked chunks;
    if (!gatherChunks(data, length, &chunks)) {
        refuse();
        return;
    }

    size_t rowBytes = size_t(width) * channels;
    size_t stride = rowBytes + 1;
    size_t pixelCount = size_t(width) * height;
    bool grey = colourType == 0;
    bool indices = colourType == 3 && mode == kPngPaletteIndices && fileReader;
    size_t outBytes = grey ? pixelCount : pixelCount * 4;
    unsigned char* px = (unsigned char*)(indices ? std::calloc(outBytes, 1) : std::malloc(outBytes));
    // Two rows (each led by its filter byte): inflated, unfiltered and
    // converted one at a time while they are in the cache.
    std::vector<unsigned char> rows;
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    bool streaming = px && inflateInit(&zs) == Z_OK;
    if (streaming) {
        try {
            rows.resize(stride * 2);
        } catch (const std::bad_alloc&) {
            inflateEnd(&zs);
            streaming = false;
        }
    }
    if (!streaming) {
        std::free(px);
        refuse();
        return;
    }
    image->pixels = px;
    image->width = (int32_t)width;
    image->height = (int32_t)height;
    image->isGrey = grey ? 1 : 0;
    image->hasAlpha = (colourType == 6 || colourType == 4) ? 1 : 0;
    inflateValidate(&zs, 0);  // chunk CRCs are not verified either; damage shows as black rows
    zs.next_in = chunks.idat.data();
    zs.avail_in = (uInt)chunks.idat.size();
    bool live = true;

    for (uint32_t y = 0; y < height; y++) {
        unsigned char* row = rows.data() + (y & 1) * stride;
        const unsigned char* prev = y > 0 ? rows.data() + ((y + 1) & 1) * stride + 1 : nullptr;
        zs.next_out = row;
        zs.avail_out = (uInt)stride;
        while (live && zs.avail_out > 0) {
            int ret = inflate(&zs, Z_NO_FLUSH);
            if (ret != Z_OK) live = false;  // end of stream, damage or no more input
        }
        // Bytes that a damaged or short stream does not reach are zero (black).
        if (zs.avail_out > 0) std::memset(row + (stride - zs.avail_out), 0, zs.avail_out);
        unfilterRow(channels, row[0], row + 1, row + 1, prev, rowBytes);
        const unsigned char* s = row + 1;
        switch (colourType) {
        case 0:
            std::memcpy(px, s, rowBytes);
            px += rowBytes;
            break;
        case 3:
            if (indices) {
                std::memcpy(px, s, rowBytes);
                px += rowBytes;
            } else {
                for (uint32_t x = 0; x < width; x++, px += 4) {
                    const unsigned char* e = chunks.palette + 3 * s[x];
                    px[0] = e[0];
                    px[1] = e[1];
                    px[2] = e[2];
                    px[3] = 255;
                }
            }
            break;
        case 4:
            for (uint32_t x = 0; x < width; x++, px += 4, s += 2) {
                px[0] = px[1] = px[2] = s[0];
                px[3] = s[1];
            }
            break;
        case 6:
            std::memcpy(px, s, rowBytes);
            px += rowBytes;
            break;
        default:
            if (mode == 0) {
                for (uint32_t x = 0; x < width; x++, px += 4, s += 3) {
                    px[0] = s[0];
                    px[1] = s[1];
                    px[2] = s[2];
                    px[3] = 255;
                }
            } else {
                for (uint32_t x = 0; x < width; x++, px += 4, s += 3) {
                    if (fileReader && mode == 7 && s[0] > 252 && s[2] > 252 && s[1] < 3) {
                        px[0] = px[1] = px[2] = px[3] = 0;
                        continue;
                    }
                    px[0] = s[0];
                    px[1] = s[1];
                    px[2] = s[2];
                    px[3] = keyedAlpha(s, mode, alphaLevel, fileReader);
                }
            }
            break;
        }
    }
    inflateEnd(&zs);
}

// Filtered scanlines, compressed, framed as signature + IHDR + IDAT + IEND.
int encodeCore(const ImageBuffer* image, int channels, int filter, std::vector<unsigned char>* out)
{
    if (!image || !image->pixels || image->width <= 0 || image->height <= 0 ||
        int64_t(image->width) * image->height > kImageMaxPixels)
        return -1;
    if (filter < 0 || filter > 4) filter = 0;
    size_t w = (size_t)image->width, h = (size_t)image->height;
    size_t srcBpp = channels == 1 ? 1 : 4;
    size_t rowBytes = w * channels;
    std::vector<unsigned char> lines((rowBytes + 1) * h);
    std::vector<unsigned char> cur(rowBytes), prev(rowBytes, 0);
    for (size_t y = 0; y < h; y++) {
        const unsigned char* s = image->pixels + y * w * srcBpp;
        if (channels == (int)srcBpp) {
            std::memcpy(cur.data(), s, rowBytes);
        } else {
            for (size_t x = 0; x < w; x++) std::memcpy(&cur[x * channels], s + x * srcBpp, channels);
        }
        unsigned char* d = &lines[y * (rowBytes + 1)];
        d[0] = (unsigned char)filter;
        d++;
        size_t bpp = channels;
        for (size_t i = 0; i < rowBytes; i++) {
            int a = i >= bpp ? cur[i - bpp] : 0;
            int b = y > 0 ? prev[i] : 0;
            int c = (i >= bpp && y > 0) ? prev[i - bpp] : 0;
            int pred = 0;
            switch (filter) {
            case 1: pred = a; break;
            case 2: pred = b; break;
            case 3: pred = (a + b) >> 1; break;
            case 4: pred = paethPredict(a, b, c); break;
            default: break;
            }
            d[i] = (unsigned char)(cur[i] - pred);
        }
        std::swap(cur, prev);
    }
    uLongf zlen = compressBound((uLong)lines.size());
    std::vector<unsigned char> z(zlen);
    if (compress2(z.data(), &zlen, lines.data(), (uLong)lines.size(), 2) != Z_OK) return -1;

    out->resize(zlen + 57);
    unsigned char* p = out->data();
    std::memcpy(p, kSignature, 8);
    writeBe32(p + 8, 13);
    std::memcpy(p + 12, "IHDR", 4);
    writeBe32(p + 16, (uint32_t)w);
    writeBe32(p + 20, (uint32_t)h);
    p[24] = 8;
    p[25] = channels == 1 ? 0 : channels == 3 ? 2 : 6;
    p[26] = p[27] = p[28] = 0;
    writeBe32(p + 29, pngChunkCrc(p + 12, p + 16, 13));
    writeBe32(p + 33, (uint32_t)zlen);
    std::memcpy(p + 37, "IDAT", 4);
    std::memcpy(p + 41, z.data(), zlen);
    writeBe32(p + 41 + zlen, pngChunkCrc(p + 37, p + 41, zlen));
    unsigned char* e = p + 45 + zlen;
    writeBe32(e, 0);
    std::memcpy(e + 4, "IEND", 4);
    writeBe32(e + 8, pngChunkCrc(e + 4, nullptr, 0));
    return 0;
}

int encodeToMemory(const ImageBuffer* image, int channels, int filter, unsigned char* out, size_t capacity,
                   size_t* sizeOut)
{
    std::vector<unsigned char> png;
    if (!out || encodeCore(image, channels, filter, &png) != 0 || png.size() > capacity) return -1;
    std::memcpy(out, png.data(), png.size());
    if (sizeOut) *sizeOut = png.size();
    return 0;
}

int encodeToFile(const char* path, const ImageBuffer* image, int channels, int filter)
{
    std::vector<unsigned char> png;
    if (!path || encodeCore(image, channels, filter, &png) != 0) return -1;
    FILE* f = std::fopen(path, "wb");
    if (!f) return -1;
    bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    ok = (std::fclose(f) == 0) && ok;
    return ok ? 0 : -1;
}

}  // namespace

uint32_t pngCrcUpdate(uint32_t crc, const unsigned char* data, size_t length)
{
    return ~crcRaw(~crc, data, length);
}

uint32_t pngChunkCrc(const unsigned char* type, const unsigned char* data, size_t length)
{
    uint32_t c = crcRaw(0xFFFFFFFFu, type, 4);
    if (data) c = crcRaw(c, data, length);
    return ~c;
}

void loadPNGFile(const char* path, ImageBuffer* image, int mode)
{
    if (!path || !image) return;
    std::vector<uint8_t> bytes;
    if (!readFileBytes(path, bytes)) return;
    decodeCore(bytes.data(), bytes.size(), image, mode, textureAlphaLevel.load(std::memory_order_relaxed), true);
}

void decodePNGMemory(const unsigned char* data, size_t length, ImageBuffer* image, int mode, int alphaLevel)
{
    if (!image) return;
    decodeCore(data, length, image, mode, alphaLevel, false);
}

bool isCompletePNGMemory(const unsigned char* data, size_t length)
{
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (!data || length < kIhdrEnd || std::memcmp(data, kSignature, 8) != 0) return false;
    if (std::memcmp(data + 12, "IHDR", 4) != 0 || readBe32(data + 8) != 13) return false;
    if (pngChunkCrc(data + 12, data + 16, 13) != readBe32(data + 29)) return false;
    const uint32_t width = readBe32(data + 16);
    const uint32_t height = readBe32(data + 20);
    if (width == 0 || height == 0 || width > kPngMaxSide || height > kPngMaxSide ||
        int64_t(width) * height > kImageMaxPixels || data[24] != 8 || data[28] != 0)
        return false;
    int channels = 3;
    switch (data[25]) {
    case 0: case 3: channels = 1; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: break;
    }
    Chunked chunks;
    if (!gatherChunks(data, length, &chunks) || chunks.idat.empty()) return false;
    const uint64_t expected = (uint64_t(width) * channels + 1) * height;
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit(&zs) != Z_OK) return false;
    unsigned char sink[16384];
    zs.next_in = chunks.idat.data();
    zs.avail_in = (uInt)chunks.idat.size();
    uint64_t produced = 0;
    int ret = Z_OK;
    while (ret == Z_OK && produced < expected) {
        zs.next_out = sink;
        zs.avail_out = sizeof sink;
        ret = inflate(&zs, Z_NO_FLUSH);
        produced += sizeof sink - zs.avail_out;
        if (ret == Z_OK && zs.avail_out == sizeof sink && zs.avail_in == 0) break;  // input ran out
    }
    inflateEnd(&zs);
    return produced >= expected && (ret == Z_OK || ret == Z_STREAM_END);
}

void decodePNGMemoryDefault(const unsigned char* data, size_t length, ImageBuffer* image, int mode)
{
    decodePNGMemory(data, length, image, mode, textureAlphaLevel.load(std::memory_order_relaxed));
}

size_t pngEncodedBound(int width, int height, int channels)
{
    if (width <= 0 || height <= 0 || channels <= 0) return 57;
    size_t lines = (size_t(width) * channels + 1) * size_t(height);
    return compressBound((uLong)lines) + 57;
}

int encodePNGMemoryRgb(const ImageBuffer* image, int filter, unsigned char* out, size_t capacity, size_t* sizeOut)
{
    return encodeToMemory(image, 3, filter, out, capacity, sizeOut);
}

int encodePNGMemoryRgba(const ImageBuffer* image, int filter, unsigned char* out, size_t capacity, size_t* sizeOut)
{
    return encodeToMemory(image, 4, filter, out, capacity, sizeOut);
}

int encodePNGMemoryGrey(const ImageBuffer* image, int filter, unsigned char* out, size_t capacity, size_t* sizeOut)
{
    return encodeToMemory(image, 1, filter, out, capacity, sizeOut);
}

int savePNGRgbFile(const char* path, const ImageBuffer* image, int filter)
{
    return encodeToFile(path, image, 3, filter);
}

int savePNGFile(const char* path, const ImageBuffer* image, int filter)
{
    if (!image) return -1;
    if (image->hasAlpha) return encodeToFile(path, image, 4, 0);
    if (image->isGrey) return encodeToFile(path, image, 1, 0);
    return encodeToFile(path, image, 3, filter);
}

void pngUnfilterAverage1(int row, const unsigned char* f, unsigned char* r, const ImageBuffer* i) { unfilterPublic(1, 3, row, f, r, i); }
void pngUnfilterAverage3(int row, const unsigned char* f, unsigned char* r, const ImageBuffer* i) { unfilterPublic(3, 3, row, f, r, i); }
void pngUnfilterAverage4(int row, const unsigned char* f, unsigned char* r, const ImageBuffer* i) { unfilterPublic(4, 3, row, f, r, i); }
void pngUnfilterPaeth1(int row, const unsigned char* f, unsigned char* r, const ImageBuffer* i) { unfilterPublic(1, 4, row, f, r, i); }
void pngUnfilterPaeth3(int row, const unsigned char* f, unsigned char* r, const ImageBuffer* i) { unfilterPublic(3, 4, row, f, r, i); }
void pngUnfilterPaeth4(int row, const unsigned char* f, unsigned char* r, const ImageBuffer* i) { unfilterPublic(4, 4, row, f, r, i); }
