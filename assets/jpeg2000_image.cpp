// JPEG 2000 decoding and encoding through OpenJPEG. All state lives in the
// call (parameter blocks, codec, stream), so any number of threads may decode
// and encode at once.
#include "assets/jpeg2000_image.h"
#include "base/file_bytes.h"

#include <openjpeg.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Converts between JPEG 2000 data and ImageBuffer, with OpenJPEG reading and writing memory
// through callbacks. The decoding functions lead to decodeCore, which picks the format, runs the
// codec over a ReadSource, checks the components and packs them into a malloc block. In the other
// direction encodeJpeg2000Memory splits the pixels into planes and collects the output in a
// WriteSink, encodeJpeg2000 puts a four-byte length before it, and writeJpeg2000 adds an empty
// frame on failure. decodeLengthPrefixedJpeg2000 reads that framing back.
constexpr unsigned char kJp2Type[4] = {0x6A, 0x50, 0x20, 0x20};
constexpr unsigned char kSocSiz[4] = {0xFF, 0x4F, 0xFF, 0x51};
constexpr int kEncodeResolutions = 6;

void quietHandler(const char*, void*) {}

// Drops the library's messages; failures are seen from the return values of the codec calls.
void silence(opj_codec_t* codec)
{
    opj_set_info_handler(codec, quietHandler, nullptr);
    opj_set_warning_handler(codec, quietHandler, nullptr);
    opj_set_error_handler(codec, quietHandler, nullptr);
}

struct ReadSource {
    const unsigned char* data;
    size_t size;
    size_t pos;
};

// OpenJPEG expects (OPJ_SIZE_T)-1 at the end of the data, not 0. A request larger than the rest is
// cut to what is left.
OPJ_SIZE_T sourceRead(void* buffer, OPJ_SIZE_T n, void* user)
{
    auto* s = (ReadSource*)user;
    size_t left = s->size - s->pos;
    if (left == 0) return (OPJ_SIZE_T)-1;
    if (n > left) n = left;
    std::memcpy(buffer, s->data + s->pos, n);
    s->pos += n;
    return n;
}

// Returns the distance really moved. At position 10 of 100, a skip of 200 moves 90 and a skip of
// -30 moves -10; a forward skip at the end reports -1.
OPJ_OFF_T sourceSkip(OPJ_OFF_T n, void* user)
{
    auto* s = (ReadSource*)user;
    if (n < 0) {
        size_t back = size_t(-n) > s->pos ? s->pos : size_t(-n);
        s->pos -= back;
        return -(OPJ_OFF_T)back;
    }
    size_t left = s->size - s->pos;
    if (left == 0) return -1;
    size_t step = size_t(n) > left ? left : size_t(n);
    s->pos += step;
    return (OPJ_OFF_T)step;
}

OPJ_BOOL sourceSeek(OPJ_OFF_T off, void* user)
{
    auto* s = (ReadSource*)user;
    // An offset equal to size is accepted; the next read then reports the end.
    if (off < 0 || uint64_t(off) > s->size) return OPJ_FALSE;
    s->pos = size_t(off);
    return OPJ_TRUE;
}

// pos may lie before the end of out, because the encoder seeks back to fill in lengths it learns
// later. The vector belongs to the caller.
struct WriteSink {
    std::vector<unsigned char>* out;
    size_t pos;
};

OPJ_SIZE_T sinkWrite(void* buffer, OPJ_SIZE_T n, void* user)
{
    auto* s = (WriteSink*)user;
    // Grows only by what reaches past the end: at position 10 of a 12-byte vector, 4 bytes
    // overwrite two and add two.
    if (s->pos + n > s->out->size()) s->out->resize(s->pos + n);
    std::memcpy(s->out->data() + s->pos, buffer, n);
    s->pos += n;
    return n;
}

OPJ_OFF_T sinkSkip(OPJ_OFF_T n, void* user)
{
    auto* s = (WriteSink*)user;
    if (n < 0 && size_t(-n) > s->pos) return -1;
    s->pos = size_t(OPJ_OFF_T(s->pos) + n);
    // Moving past the end fills the gap with zeros, so pos never exceeds the vector's size.
    if (s->pos > s->out->size()) s->out->resize(s->pos);
    return n;
}

OPJ_BOOL sinkSeek(OPJ_OFF_T off, void* user)
{
    auto* s = (WriteSink*)user;
    if (off < 0) return OPJ_FALSE;
    s->pos = size_t(off);
    if (s->pos > s->out->size()) s->out->resize(s->pos);
    return OPJ_TRUE;
}

// Picks an alpha for pixels that have none of their own. Mode 1 makes near-black transparent:
// (3,3,3) sums to 9 and gives 0, (4,3,3) sums to 10 and gives 255. Mode 7 does so for exact black
// only. The other modes ignore the colour, which packJpeg2000Pixels relies on.
unsigned char modeAlpha(const unsigned char* rgb, int mode)
{
    switch (mode) {
    case 1: return (rgb[0] + rgb[1] + rgb[2] < 10) ? 0 : 255;
    case 3: return 128;
    case 4: return 70;
    case 5: return 150;
    case 7: return (rgb[0] | rgb[1] | rgb[2]) ? 255 : 0;
    default: return 255;
    }
}

}  // namespace

// Alpha comes from c3 when present, else from the fixed value, else from the mode. Each component
// keeps just its low byte, so 256 becomes 0. out must hold 4 * n bytes, and both loops have to
// give the same result, as a run of pixels may be split between them.
void packJpeg2000Pixels(const int32_t* c0, const int32_t* c1, const int32_t* c2, const int32_t* c3, size_t n, int mode,
                        int alpha, bool fixedAlpha, unsigned char* out)
{
    size_t i = 0;
#if defined(__SSE2__)
    // Four pixels a step: each component's low byte in its place of the
    // pixel's 32 bits, the alpha as the plain loop picks it.
    const bool modeSum = !c3 && !fixedAlpha && mode == 1, modeAny = !c3 && !fixedAlpha && mode == 7;
    unsigned char constant = (unsigned char)alpha;
    // The alpha of most modes does not depend on the colour, so one call with a dummy pixel serves
    // them all. Modes 1 and 7 compute theirs per pixel and do not use this constant.
    if (!c3 && !fixedAlpha) {
        const unsigned char rgb[3] = {0, 0, 0};
        constant = modeAlpha(rgb, mode == 1 || mode == 7 ? 0 : mode);
    }
    const __m128i low = _mm_set1_epi32(0xFF), top = _mm_set1_epi32(int32_t(0xFF000000u)), ten = _mm_set1_epi32(10);
    const __m128i fixedTop = _mm_set1_epi32(int32_t(uint32_t(constant) << 24));
    // With n = 10 this handles pixels 0 to 7 and leaves 8 and 9 to the plain loop.
    for (; i + 4 <= n; i += 4) {
        // The mask matches the plain loop's cast to a byte; without it, higher bits would spoil
        // the sum and the black test as well as the neighbouring bytes.
        const __m128i r = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c0 + i)), low);
        const __m128i g = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c1 + i)), low);
        const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c2 + i)), low);
        // For modes 1 and 7 the comparison gives all ones where the pixel should be transparent,
        // and andnot then clears the 255 there. The shift applied to c3 drops its higher bits, so
        // it needs no mask.
        __m128i a;
        if (c3) a = _mm_slli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c3 + i)), 24);
        else if (modeSum) a = _mm_andnot_si128(_mm_cmplt_epi32(_mm_add_epi32(_mm_add_epi32(r, g), b), ten), top);
        else if (modeAny)
            a = _mm_andnot_si128(_mm_cmpeq_epi32(_mm_or_si128(_mm_or_si128(r, g), b), _mm_setzero_si128()), top);
        else a = fixedTop;
        // SSE2 machines are little-endian, so the lowest byte comes first in memory: 1, 2, 3 with
        // alpha 255 form 0xFF030201 and are stored as R, G, B, A.
        const __m128i pixels =
            _mm_or_si128(_mm_or_si128(r, _mm_slli_epi32(g, 8)), _mm_or_si128(_mm_slli_epi32(b, 16), a));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), pixels);
    }
#endif
    const unsigned char fixed = (unsigned char)alpha;
    unsigned char* p = out + 4 * i;
    for (; i < n; i++, p += 4) {
        p[0] = (unsigned char)c0[i];
        p[1] = (unsigned char)c1[i];
        p[2] = (unsigned char)c2[i];
        // modeAlpha reads the colour back from p, so the three bytes above must be written first.
        p[3] = c3 ? (unsigned char)c3[i] : fixedAlpha ? fixed : modeAlpha(p, mode);
    }
}

namespace {

// Full-resolution components of equal size, 1, 3 or 4 of them, within the
// pixel limit: anything else is outside the engine's format.
bool imageUsable(const opj_image_t* img)
{
    // Called between reading the header and decoding, so an oversized picture is refused before
    // its planes are decoded. The order test also keeps the unsigned subtractions below from
    // wrapping.
    if (!img || img->x1 <= img->x0 || img->y1 <= img->y0) return false;
    if (img->numcomps != 1 && img->numcomps != 3 && img->numcomps != 4) return false;
    uint64_t w = img->x1 - img->x0, h = img->y1 - img->y0;
    if (w * h > uint64_t(kImageMaxPixels)) return false;
    for (OPJ_UINT32 c = 0; c < img->numcomps; c++) {
        const opj_image_comp_t& comp = img->comps[c];
        if (comp.dx != 1 || comp.dy != 1) return false;
    }
    return true;
}

// Checked after decoding, because the packing reads width x height samples from each plane without
// further tests.
bool componentsComplete(const opj_image_t* img)
{
    uint32_t w = img->x1 - img->x0, h = img->y1 - img->y0;
    for (OPJ_UINT32 c = 0; c < img->numcomps; c++) {
        const opj_image_comp_t& comp = img->comps[c];
        if (!comp.data || comp.w != w || comp.h != h) return false;
    }
    return true;
}

// Gives the whole pages of plane[from, to) back to the system: the packing
// has read them and reads them no more, and the plane is freed unread. The
// plane's last page is kept, as the allocator's record of the block after it
// may share it.
void releaseReadPlane(const int32_t* plane, size_t from, size_t to, size_t planeCount)
{
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    // The masks below need a power of two. A failed sysconf gives -1, which does not pass this
    // test either.
    if (page == 0 || (page & (page - 1)) != 0) return;
    const uintptr_t lastPage = (uintptr_t(plane + planeCount) - 1) & ~(page - 1);
    // Rounds the start up and the end down, so only pages wholly inside the range go. With
    // 4096-byte pages, addresses 5000 to 13000 release 8192 to 12288, one page. A page shared by
    // two bands stays, as neither covers it whole.
    const uintptr_t begin = (uintptr_t(plane + from) + page - 1) & ~(page - 1);
    uintptr_t end = uintptr_t(plane + to) & ~(page - 1);
    if (end > lastPage) end = lastPage;
    // Released pages lose their contents, hence the call only after packing. The result is
    // ignored: a refusal merely leaves the memory in use.
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

// packJpeg2000Pixels in bands, each component's pages handed back as soon as
// they are packed: a 2,048 x 2,048 image's three 16 MB planes then shrink as
// its 16 MB of pixels grow, instead of standing beside them whole.
void packJpeg2000PixelsReleasing(const int32_t* c0, const int32_t* c1, const int32_t* c2, const int32_t* c3, size_t n,
                                 int mode, int alpha, bool fixedAlpha, unsigned char* out)
{
    constexpr size_t kBand = size_t(1) << 18;  // pixels a band: a multiple of the packing's step of four
    for (size_t from = 0; from < n; from += kBand) {
        // 300,000 pixels make one band of 262,144 and a last one of 37,856.
        const size_t count = n - from < kBand ? n - from : kBand;
        packJpeg2000Pixels(c0 + from, c1 + from, c2 + from, c3 ? c3 + from : nullptr, count, mode, alpha, fixedAlpha,
                           out + 4 * from);
        for (const int32_t* plane : {c0, c1, c2, c3})
            if (plane) releaseReadPlane(plane, from, from + count, n);
    }
}

// Reports success only through image->pixels, which stays null on every failure after the image
// check. The old pointer is overwritten without being freed, so the caller has to release an
// earlier picture first.
void decodeCore(const unsigned char* data, size_t length, ImageBuffer* image, int mode, int alpha, bool fixedAlpha,
                int threads)
{
    if (!image) return;
    image->pixels = nullptr;
    image->width = 0;
    image->height = 0;
    // The format test below reads bytes 4 to 7.
    if (!data || length < 8) return;

    OPJ_CODEC_FORMAT format = OPJ_CODEC_JP2;
    size_t start = 0;
    // Without the JP2 type in its place the data is treated as a bare codestream, and anything
    // ahead of its first start marker is skipped: with 12 bytes in front, start becomes 12.
    if (std::memcmp(data + 4, kJp2Type, 4) != 0) {
        format = OPJ_CODEC_J2K;
        size_t k = 0;
        while (k + 4 <= length && std::memcmp(data + k, kSocSiz, 4) != 0) k++;
        if (k + 4 > length) return;
        start = k;
    }

    // src sits on this stack frame and the stream gets no function to free it, so it must outlast
    // opj_stream_destroy.
    ReadSource src{data + start, length - start, 0};
    opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    if (!stream) return;
    opj_stream_set_user_data(stream, &src, nullptr);
    // OpenJPEG works out the bytes remaining from this length, so it counts from start and not
    // from the beginning of data.
    opj_stream_set_user_data_length(stream, src.size);
    opj_stream_set_read_function(stream, sourceRead);
    opj_stream_set_skip_function(stream, sourceSkip);
    opj_stream_set_seek_function(stream, sourceSeek);

    opj_codec_t* codec = opj_create_decompress(format);
    opj_image_t* img = nullptr;
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    bool ok = codec != nullptr;
    if (ok) {
        silence(codec);
        ok = opj_setup_decoder(codec, &params);
        // The worker count is set whatever it is, so that the library's
        // OPJ_NUM_THREADS variable never picks it: 0 decodes on this thread.
        // A library without threads refuses the call and decodes on this
        // thread all the same.
        if (ok && opj_has_thread_support()) opj_codec_set_threads(codec, threads > 1 ? threads : 0);
        // The order matters: the header creates img, imageUsable vets it, and the planes exist
        // only after decoding. The chain stops at the first failure, and img is destroyed at the
        // end either way.
        ok = ok && opj_read_header(stream, codec, &img) && imageUsable(img) && opj_decode(codec, stream, img) &&
             opj_end_decompress(codec, stream) && componentsComplete(img);
    }
    // The codec's working blocks (code-blocks, tile buffers, its workers) go
    // before the conversion allocates the engine's pixels beside the image's
    // components.
    if (codec) opj_destroy_codec(codec);
    opj_stream_destroy(stream);
    if (ok) {
        size_t w = img->x1 - img->x0, h = img->y1 - img->y0, n = w * h;
        int comps = (int)img->numcomps;
        size_t bytes = comps == 1 ? n : n * 4;
        unsigned char* px = (unsigned char*)std::malloc(bytes);
        if (px) {
            const OPJ_INT32* c0 = img->comps[0].data;
            if (comps == 1) {
                // Grey pictures have no alpha byte, so mode and alpha play no part here.
                for (size_t i = 0; i < n; i++) px[i] = (unsigned char)c0[i];
            } else {
                packJpeg2000PixelsReleasing(c0, img->comps[1].data, img->comps[2].data,
                                            comps == 4 ? img->comps[3].data : nullptr, n, mode, alpha, fixedAlpha, px);
            }
            image->pixels = px;
            image->width = (int32_t)w;
            image->height = (int32_t)h;
            // Set only for a fourth component in the file; alpha made from the mode or the fixed
            // value does not count.
            image->hasAlpha = comps == 4 ? 1 : 0;
            image->isGrey = comps == 1 ? 1 : 0;
        }
    }
    if (img) opj_image_destroy(img);
}

}  // namespace

void decodeJpeg2000(const unsigned char* data, size_t length, ImageBuffer* image, int mode)
{
    // The 255 is not used while fixedAlpha is false.
    decodeCore(data, length, image, mode, 255, false, 1);
}

// A count of 1 or less decodes on the calling thread.
void decodeJpeg2000OnThreads(const unsigned char* data, size_t length, ImageBuffer* image, int mode, int threads)
{
    decodeCore(data, length, image, mode, 255, false, threads);
}

// The given alpha replaces the mode for three-component pictures; a fourth component in the file
// still wins.
void decodeJpeg2000Alpha(const unsigned char* data, size_t length, ImageBuffer* image, int mode, int alpha)
{
    decodeCore(data, length, image, mode, alpha, true, 1);
}

void loadJpeg2000File(const char* path, ImageBuffer* image, int mode)
{
    if (!path || !image) return;
    std::vector<uint8_t> bytes;
    // An unreadable file leaves the image untouched, whereas a failed decode sets its pixels to
    // null.
    if (!readFileBytes(path, bytes)) return;
    decodeJpeg2000(bytes.data(), bytes.size(), image, mode);
}

int decodeLengthPrefixedJpeg2000(const unsigned char* frame, size_t available, ImageBuffer* image, int mode)
{
    if (!image) return -1;
    image->pixels = nullptr;
    image->width = 0;
    image->height = 0;
    if (!frame || available < 4) return -1;
    // The length is little-endian: bytes 0x10, 0x27, 0, 0 give 10,000.
    int32_t len = int32_t(uint32_t(frame[0]) | (uint32_t(frame[1]) << 8) | (uint32_t(frame[2]) << 16) |
                          (uint32_t(frame[3]) << 24));
    if (len < 0 || size_t(len) > available - 4) return -1;
    decodeJpeg2000(frame + 4, size_t(len), image, mode);
    // 0 means only that the frame fits the available bytes. A failed decode or a length of 0 also
    // returns 0, with pixels null.
    return 0;
}

int encodeJpeg2000Memory(const ImageBuffer* image, int quality, std::vector<unsigned char>* out)
{
    if (!out) return -1;
    out->clear();
    if (!image || !image->pixels || image->width <= 0 || image->height <= 0 ||
        int64_t(image->width) * image->height > kImageMaxPixels)
        return -1;
    // Colour input has four bytes a pixel in either case; without hasAlpha the fourth is left out
    // of the file.
    int comps = image->isGrey ? 1 : image->hasAlpha ? 4 : 3;
    uint32_t w = (uint32_t)image->width, h = (uint32_t)image->height;

    opj_cparameters_t params;
    opj_set_default_encoder_parameters(&params);
    // The string has to live until opj_setup_encoder has read it, since params holds only a
    // pointer.
    std::string comment = std::string("OpenJPEG version ") + opj_version();
    params.cp_comment = comment.data();
    params.cp_disto_alloc = 1;
    params.tcp_numlayers = 1;
    // cp_disto_alloc makes this a compression ratio: quality 25 gives 4, a quarter of the raw
    // size. Values outside 1 to 99 give 0, which sets no size limit.
    params.tcp_rates[0] = (quality > 0 && quality < 100) ? 100.0f / float(quality) : 0.0f;
    // The library refuses more resolution levels than the smaller side can
    // halve into: take the largest count it accepts, at most six.
    int res = kEncodeResolutions;
    // A smaller side of 20 refuses 6 levels, as 32 is more than 20, and takes 5, as 16 fits.
    uint32_t side = w < h ? w : h;
    while (res > 1 && (uint32_t(1) << (res - 1)) > side) res--;
    params.numresolution = res;
    // The colour transform works on the first three components, so grey pictures go without it.
    params.tcp_mct = comps >= 3 ? 1 : 0;

    opj_image_cmptparm_t cparm[4];
    std::memset(cparm, 0, sizeof cparm);
    for (int c = 0; c < comps; c++) {
        cparm[c].dx = 1;
        cparm[c].dy = 1;
        cparm[c].w = w;
        cparm[c].h = h;
        cparm[c].prec = 8;
        cparm[c].sgnd = 0;
    }
    opj_image_t* img = opj_image_create((OPJ_UINT32)comps, cparm, comps == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
    if (!img) return -1;
    // opj_image_create takes only component sizes; the picture's own area must be set separately.
    img->x0 = 0;
    img->y0 = 0;
    img->x1 = w;
    img->y1 = h;
    size_t n = size_t(w) * h;
    if (comps == 1) {
        for (size_t i = 0; i < n; i++) img->comps[0].data[i] = image->pixels[i];
    } else {
        for (int c = 0; c < comps; c++) {
            OPJ_INT32* d = img->comps[c].data;
            const unsigned char* s = image->pixels + c;
            for (size_t i = 0; i < n; i++) d[i] = s[i * 4];
        }
    }

    WriteSink sink{out, 0};
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
    opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    bool ok = codec && stream;
    if (ok) {
        silence(codec);
        opj_stream_set_user_data(stream, &sink, nullptr);
        opj_stream_set_write_function(stream, sinkWrite);
        opj_stream_set_skip_function(stream, sinkSkip);
        opj_stream_set_seek_function(stream, sinkSeek);
        ok = opj_setup_encoder(codec, &params, img) && opj_start_compress(codec, img, stream) &&
             opj_encode(codec, stream) && opj_end_compress(codec, stream);
    }
    if (stream) opj_stream_destroy(stream);
    if (codec) opj_destroy_codec(codec);
    opj_image_destroy(img);
    // The upper limit keeps the length prefix positive when decodeLengthPrefixedJpeg2000 reads it
    // as a signed 32-bit number.
    if (!ok || out->empty() || out->size() > 0x7FFFFFFF) {
        out->clear();
        return -1;
    }
    return 0;
}

int encodeJpeg2000(FILE* file, const ImageBuffer* image, int quality)
{
    if (!file) return 1;
    std::vector<unsigned char> jp2;
    // Encoding finishes in memory before the first write, so a failed encode puts nothing in the
    // file.
    if (encodeJpeg2000Memory(image, quality, &jp2) != 0) return 1;
    uint32_t len = (uint32_t)jp2.size();
    // Shifts give the same byte order on every machine: a length of 300 is written as 44, 1, 0, 0.
    unsigned char prefix[4] = {(unsigned char)len, (unsigned char)(len >> 8), (unsigned char)(len >> 16),
                               (unsigned char)(len >> 24)};
    if (std::fwrite(prefix, 1, 4, file) != 4) return 1;
    if (std::fwrite(jp2.data(), 1, jp2.size(), file) != jp2.size()) return 1;
    return 0;
}

int writeJpeg2000(FILE* file, const ImageBuffer* image, int quality)
{
    int result = encodeJpeg2000(file, image, quality);
    if (result != 0 && file) {
        // A length of 0 keeps a frame in the picture's place after a failed encode;
        // decodeLengthPrefixedJpeg2000 accepts it and leaves pixels null. The error code is still
        // returned.
        static const unsigned char kEmptyFrame[4] = {0, 0, 0, 0};
        std::fwrite(kEmptyFrame, 1, 4, file);
    }
    return result;
}
