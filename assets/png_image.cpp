// PNG reading and writing: chunk parsing, scanline filters, every bit depth,
// colour type and interlace of the reader, transparency, keyed alpha and the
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

constexpr size_t kIhdrEnd = 33;            // signature + IHDR chunk
constexpr uint32_t kPngMaxSide = 1048576;  // memory reader's side limit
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
            for (size_t i = Bpp; i < n; i++) out[i] = (unsigned char)(cur[i] + ((out[i - Bpp] + prev[i]) >> 1));
        }
        break;
    default:  // 4 and every unknown type are Paeth
        if (!prev) {
            for (size_t i = 0; i < n && i < size_t(Bpp); i++) out[i] = cur[i];
            for (size_t i = Bpp; i < n; i++) out[i] = (unsigned char)(cur[i] + out[i - Bpp]);
        } else {
#if defined(__SSE2__)
            if constexpr (Bpp == 3 || Bpp == 4) {  // a pixel fits the 32-bit load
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

// bpp: the bytes of a pixel, 1 for pixels of fewer than 8 bits.
void unfilterRow(int bpp, int type, unsigned char* out, const unsigned char* cur, const unsigned char* prev, size_t n)
{
    switch (bpp) {
    case 1: unfilterRowT<1>(type, out, cur, prev, n); break;
    case 2: unfilterRowT<2>(type, out, cur, prev, n); break;
    case 3: unfilterRowT<3>(type, out, cur, prev, n); break;
    case 6: unfilterRowT<6>(type, out, cur, prev, n); break;
    case 8: unfilterRowT<8>(type, out, cur, prev, n); break;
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
    case 1: return (rgb[0] + rgb[1] + rgb[2] < 10) ? 0 : level;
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

// ---- the image's form ----

// The IHDR fields the decoder reads (at fixed offsets: IHDR is the first chunk).
struct PngForm {
    uint32_t width = 0, height = 0;
    int depth = 0, colourType = 0, compression = 0, filterMethod = 0, interlace = 0;
};

PngForm formOf(const unsigned char* data)
{
    PngForm f;
    f.width = readBe32(data + 16);
    f.height = readBe32(data + 20);
    f.depth = data[24];
    f.colourType = data[25];
    f.compression = data[26];
    f.filterMethod = data[27];
    f.interlace = data[28];
    return f;
}

// Samples a pixel of the colour type holds; 0 for a type PNG does not define.
int samplesOf(int colourType)
{
    switch (colourType) {
    case 0: return 1;  // grey
    case 2: return 3;  // RGB
    case 3: return 1;  // palette index
    case 4: return 2;  // grey, alpha
    case 6: return 4;  // RGBA
    default: return 0;
    }
}

// The bit depths PNG allows for each colour type.
bool allowedDepth(int colourType, int depth)
{
    switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

// Whether the decoder reads every pixel of the form: a defined colour type
// with one of its bit depths, compression and filter method 0, no interlace
// or Adam7. (A colour type PNG does not define is read as 8-bit RGB, as the
// engine always has; it is not a whole image.)
bool decodableForm(const PngForm& f)
{
    return f.width > 0 && f.height > 0 && int64_t(f.width) * f.height <= kImageMaxPixels && f.compression == 0 &&
           f.filterMethod == 0 && (f.interlace == 0 || f.interlace == 1) &&
           (samplesOf(f.colourType) == 0 ? f.depth == 8 : allowedDepth(f.colourType, f.depth));
}

// The seven Adam7 passes (first column and row, steps); a plain image is one
// pass of steps 1.
struct Pass {
    int x0, y0, dx, dy;
};
constexpr Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
constexpr Pass kWhole = {0, 0, 1, 1};

// A pass's width or height in pixels (0 when it has none).
uint32_t passExtent(uint32_t size, int start, int step)
{
    return size > uint32_t(start) ? (size - uint32_t(start) + uint32_t(step) - 1) / uint32_t(step) : 0;
}

// Bytes of a row of `pixels` pixels, filter byte excluded.
uint64_t rowBytesOf(uint64_t pixels, int bitsPerPixel) { return (pixels * uint64_t(bitsPerPixel) + 7) / 8; }

// The bytes the IDAT stream inflates to: every pass's rows, each led by its
// filter byte (a pass without pixels has no rows).
uint64_t inflatedSize(const PngForm& f, int bitsPerPixel)
{
    const Pass* passes = f.interlace ? kAdam7 : &kWhole;
    const int count = f.interlace ? 7 : 1;
    uint64_t total = 0;
    for (int p = 0; p < count; p++) {
        const uint64_t w = passExtent(f.width, passes[p].x0, passes[p].dx);
        const uint64_t h = passExtent(f.height, passes[p].y0, passes[p].dy);
        if (w && h) total += (rowBytesOf(w, bitsPerPixel) + 1) * h;
    }
    return total;
}

// ---- chunks ----

struct Chunked {
    std::vector<unsigned char> idat;
    unsigned char palette[768] = {};
    int paletteEntries = 0;
    unsigned char trns[256] = {};  // tRNS as stored: palette alphas, or the grey or RGB key in 16-bit samples
    int trnsLength = -1;           // -1: no tRNS chunk
    bool found = false;            // an IDAT or PLTE chunk was seen
};

// Walks the chunks after IHDR in order, bounded by the data, up to IEND: the
// palette, the transparency and the image data. A chunk cut short by the end
// of the data gives what it holds and ends the walk; chunk CRCs are not
// verified.
void gatherChunks(const unsigned char* data, size_t length, Chunked* out)
{
    size_t pos = kIhdrEnd;
    while (pos + 8 <= length) {
        const size_t len = readBe32(data + pos);
        const unsigned char* type = data + pos + 4;
        pos += 8;
        const size_t avail = len < length - pos ? len : length - pos;
        const unsigned char* body = data + pos;
        if (std::memcmp(type, "PLTE", 4) == 0) {
            const size_t n = avail < 768 ? avail : 768;
            std::memcpy(out->palette, body, n);
            out->paletteEntries = int(n / 3);
            out->found = true;
        } else if (std::memcmp(type, "tRNS", 4) == 0) {
            out->trnsLength = int(avail < 256 ? avail : 256);
            std::memcpy(out->trns, body, size_t(out->trnsLength));
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            out->idat.insert(out->idat.end(), body, body + avail);
            out->found = true;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        pos += avail;
        if (avail < len) break;  // cut short by the end of the data
        pos += 4;                // CRC
    }
}

// ---- converting rows into pixels ----

// What a decode writes, fixed by the form, the chunks and the mode.
struct RowWriter {
    PngForm form;
    int samples = 0, bitsPerPixel = 0;
    int outBytes = 4;      // 1: grey or palette indices, 4: RGBA
    bool grey = false;     // one grey byte a pixel
    bool indices = false;  // palette indices kept (file reader, mode 88)
    bool keyed = false;    // a tRNS key (grey or RGB) or palette alphas apply
    unsigned keyGrey = 0, keyR = 0, keyG = 0, keyB = 0;
    int mode = 0, alphaLevel = 255;
    bool fileReader = false;
    const Chunked* chunks = nullptr;
    unsigned char* pixels = nullptr;

    // Sample k of pixel i of the row at the image's depth.
    unsigned sample(const unsigned char* s, uint32_t i, int k) const
    {
        const int depth = form.depth;
        if (depth == 8) return s[size_t(i) * samples + k];
        if (depth == 16) {
            const unsigned char* p = s + (size_t(i) * samples + k) * 2;
            return (unsigned(p[0]) << 8) | p[1];
        }
        const size_t bit = size_t(i) * depth;  // one sample a pixel below 8 bits
        return (s[bit / 8] >> (8 - depth - int(bit % 8))) & ((1u << depth) - 1);
    }

    // A sample scaled to 8 bits: low depths spread over 0..255, 16 bits rounded.
    unsigned char eight(unsigned v) const
    {
        switch (form.depth) {
        case 1: return (unsigned char)(v * 255);
        case 2: return (unsigned char)(v * 85);
        case 4: return (unsigned char)(v * 17);
        case 16: return (unsigned char)((v * 255 + 32767) / 65535);
        default: return (unsigned char)v;
        }
    }

    // Pixel i of the unfiltered row `s` into output pixel (x, y).
    void put(const unsigned char* s, uint32_t i, uint32_t x, uint32_t y) const
    {
        unsigned char* px = pixels + (size_t(y) * form.width + x) * size_t(outBytes);
        switch (form.colourType) {
        case 0: {
            const unsigned v = sample(s, i, 0);
            if (grey) {
                px[0] = eight(v);
                return;
            }
            px[0] = px[1] = px[2] = eight(v);
            px[3] = keyed && v == keyGrey ? 0 : 255;
            return;
        }
        case 3: {
            const unsigned n = sample(s, i, 0);
            if (indices) {
                px[0] = (unsigned char)n;
                return;
            }
            const unsigned char* e = chunks->palette + 3 * n;  // entries not given are black
            px[0] = e[0];
            px[1] = e[1];
            px[2] = e[2];
            px[3] = keyed && int(n) < chunks->trnsLength ? chunks->trns[n] : 255;
            return;
        }
        case 4:
            px[0] = px[1] = px[2] = eight(sample(s, i, 0));
            px[3] = eight(sample(s, i, 1));
            return;
        case 6:
            for (int k = 0; k < 4; k++) px[k] = eight(sample(s, i, k));
            return;
        default: {  // RGB
            const unsigned r = sample(s, i, 0), g = sample(s, i, 1), b = sample(s, i, 2);
            const unsigned char rgb[3] = {eight(r), eight(g), eight(b)};
            if (keyed && r == keyR && g == keyG && b == keyB) {
                px[0] = rgb[0];
                px[1] = rgb[1];
                px[2] = rgb[2];
                px[3] = 0;
                return;
            }
            if (fileReader && mode == 7 && rgb[0] > 252 && rgb[2] > 252 && rgb[1] < 3) {
                px[0] = px[1] = px[2] = px[3] = 0;
                return;
            }
            px[0] = rgb[0];
            px[1] = rgb[1];
            px[2] = rgb[2];
            px[3] = mode == 0 ? 255 : keyedAlpha(rgb, mode, alphaLevel, fileReader);
            return;
        }
        }
    }

    // Row r of a pass (pw pixels) into the image.
    void row(const unsigned char* s, const Pass& pass, uint32_t r, uint32_t pw) const
    {
        const uint32_t y = uint32_t(pass.y0) + r * uint32_t(pass.dy);
        if (pass.dx == 1 && form.depth == 8 && !keyed) {
            // A whole 8-bit row: copied or widened in one sweep.
            unsigned char* px = pixels + size_t(y) * form.width * size_t(outBytes);
            switch (form.colourType) {
            case 0:
            case 6: std::memcpy(px, s, size_t(pw) * samples); return;
            case 3:
                if (indices) {
                    std::memcpy(px, s, pw);
                    return;
                }
                break;
            default:
                if (form.colourType != 4 && mode == 0) {
                    for (uint32_t x = 0; x < pw; x++, px += 4, s += 3) {
                        px[0] = s[0];
                        px[1] = s[1];
                        px[2] = s[2];
                        px[3] = 255;
                    }
                    return;
                }
                break;
            }
        }
        for (uint32_t i = 0; i < pw; i++) put(s, i, uint32_t(pass.x0) + i * uint32_t(pass.dx), y);
    }
};

void decodeCore(const unsigned char* data, size_t length, ImageBuffer* image, int mode, int alphaLevel, bool fileReader)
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
    PngForm form = formOf(data);
    if (!fileReader && (form.width > kPngMaxSide || form.height > kPngMaxSide)) {
        whiteImage(image);
        return;
    }
    if (!decodableForm(form)) {
        refuse();
        return;
    }
    if (samplesOf(form.colourType) == 0) form.colourType = 2;  // read as RGB

    Chunked chunks;
    gatherChunks(data, length, &chunks);
    if (!chunks.found) {
        refuse();
        return;
    }

    RowWriter w;
    w.form = form;
    w.samples = samplesOf(form.colourType);
    w.bitsPerPixel = w.samples * form.depth;
    w.mode = mode;
    w.alphaLevel = alphaLevel;
    w.fileReader = fileReader;
    w.chunks = &chunks;
    const bool trns = chunks.trnsLength >= 0;
    switch (form.colourType) {
    case 0:
        w.keyed = trns && chunks.trnsLength >= 2;
        // The key's low bits at the image's depth (the chunk stores 16).
        w.keyGrey = w.keyed ? ((unsigned(chunks.trns[0]) << 8) | chunks.trns[1]) & ((1u << form.depth) - 1) : 0;
        break;
    case 2:
        w.keyed = trns && chunks.trnsLength >= 6;
        if (w.keyed) {
            w.keyR = (unsigned(chunks.trns[0]) << 8) | chunks.trns[1];
            w.keyG = (unsigned(chunks.trns[2]) << 8) | chunks.trns[3];
            w.keyB = (unsigned(chunks.trns[4]) << 8) | chunks.trns[5];
        }
        break;
    case 3: w.keyed = trns; break;
    default: break;
    }
    w.indices = form.colourType == 3 && mode == kPngPaletteIndices && fileReader;
    if (w.indices) w.keyed = false;
    w.grey = form.colourType == 0 && !w.keyed;
    w.outBytes = w.grey || w.indices ? 1 : 4;

    const uint64_t fullRow = rowBytesOf(form.width, w.bitsPerPixel);
    const size_t stride = size_t(fullRow) + 1;
    const size_t outBytes = size_t(form.width) * form.height * size_t(w.outBytes);
    unsigned char* px = (unsigned char*)(w.indices ? std::calloc(outBytes, 1) : std::malloc(outBytes));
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
    w.pixels = px;
    image->pixels = px;
    image->width = (int32_t)form.width;
    image->height = (int32_t)form.height;
    image->isGrey = w.grey ? 1 : 0;
    image->hasAlpha = (form.colourType == 6 || form.colourType == 4 || w.keyed) ? 1 : 0;
    inflateValidate(&zs, 0);  // chunk CRCs are not verified either; damage shows as black rows
    zs.next_in = chunks.idat.data();
    zs.avail_in = (uInt)chunks.idat.size();
    bool live = true;
    const int filterBpp = w.bitsPerPixel >= 8 ? w.bitsPerPixel / 8 : 1;

    const Pass* passes = form.interlace ? kAdam7 : &kWhole;
    const int passCount = form.interlace ? 7 : 1;
    for (int p = 0; p < passCount; p++) {
        const Pass& pass = passes[p];
        const uint32_t pw = passExtent(form.width, pass.x0, pass.dx);
        const uint32_t ph = passExtent(form.height, pass.y0, pass.dy);
        if (pw == 0 || ph == 0) continue;
        const size_t rowBytes = size_t(rowBytesOf(pw, w.bitsPerPixel));
        const size_t passStride = rowBytes + 1;
        for (uint32_t r = 0; r < ph; r++) {
            unsigned char* row = rows.data() + (r & 1) * stride;
            const unsigned char* prev = r > 0 ? rows.data() + ((r + 1) & 1) * stride + 1 : nullptr;
            zs.next_out = row;
            zs.avail_out = (uInt)passStride;
            while (live && zs.avail_out > 0) {
                int ret = inflate(&zs, Z_NO_FLUSH);
                if (ret != Z_OK) live = false;  // end of stream, damage or no more input
            }
            // Bytes that a damaged or short stream does not reach are zero (black).
            if (zs.avail_out > 0) std::memset(row + (passStride - zs.avail_out), 0, zs.avail_out);
            unfilterRow(filterBpp, row[0], row + 1, row + 1, prev, rowBytes);
            w.row(row + 1, pass, r, pw);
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

uint32_t pngCrcUpdate(uint32_t crc, const unsigned char* data, size_t length) { return ~crcRaw(~crc, data, length); }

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
    const PngForm form = formOf(data);
    if (form.width > kPngMaxSide || form.height > kPngMaxSide || !decodableForm(form) ||
        samplesOf(form.colourType) == 0)
        return false;
    Chunked chunks;
    gatherChunks(data, length, &chunks);
    if (chunks.idat.empty() || (form.colourType == 3 && chunks.paletteEntries == 0)) return false;
    const uint64_t expected = inflatedSize(form, samplesOf(form.colourType) * form.depth);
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

void pngUnfilterAverage1(int row, const unsigned char* f, unsigned char* r, const ImageBuffer* i)
{
    unfilterPublic(1, 3, row, f, r, i);
}
void pngUnfilterAverage3(int row, const unsigned char* f, unsigned char* r, const ImageBuffer* i)
{
    unfilterPublic(3, 3, row, f, r, i);
}
void pngUnfilterAverage4(int row, const unsigned char* f, unsigned char* r, const ImageBuffer* i)
{
    unfilterPublic(4, 3, row, f, r, i);
}
void pngUnfilterPaeth1(int row, const unsigned char* f, unsigned char* r, const ImageBuffer* i)
{
    unfilterPublic(1, 4, row, f, r, i);
}
void pngUnfilterPaeth3(int row, const unsigned char* f, unsigned char* r, const ImageBuffer* i)
{
    unfilterPublic(3, 4, row, f, r, i);
}
void pngUnfilterPaeth4(int row, const unsigned char* f, unsigned char* r, const ImageBuffer* i)
{
    unfilterPublic(4, 4, row, f, r, i);
}
