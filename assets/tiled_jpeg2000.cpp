// Tiled JPEG 2000 decoding: parse the container, run three tile workers beside
// the calling thread, wait on their done flags, and join the tiles.
#include "assets/tiled_jpeg2000.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "assets/jpeg2000_image.h"
#include "platform/platform.h"

namespace {

// Splits a container into four length-prefixed JPEG 2000 tiles, decodes them in parallel and
// interleaves their pixels into one image. decodeContainer copies the tiles, gives three to worker
// threads and decodes the fourth itself. Each job owns its tile copy, and its done flag tells the
// caller that the tile can be read. Joining starts only after the workers have finished, because
// jobs and tiles are locals of the caller. Blocks without the magic go straight to the plain
// decoder.
constexpr char kMagic[8] = {'Q', 'J', 'X', 'T', 'I', 'L', 'E', 'S'};
constexpr size_t kFirstLength = 9;  // magic, its zero byte, then L1

// Assembled unsigned, so the top byte is not shifted into a sign bit. A stored length of
// 0x80000000 or more comes out negative and is refused by the caller.
int32_t readLe32(const unsigned char* p)
{
    return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}

// A 5 x 3 image needs tiles of 3 x 2, 3 x 1, 2 x 2 and 2 x 1, in order. Since empty tiles are
// refused, the joined image is at least 2 x 2.
bool tileSizesFit(const ImageBuffer* t1, const ImageBuffer* t2, const ImageBuffer* t3, const ImageBuffer* t4)
{
    const ImageBuffer* tiles[4] = {t1, t2, t3, t4};
    for (const ImageBuffer* t : tiles)
        if (!t || !t->pixels || t->width <= 0 || t->height <= 0 || t->isGrey != t1->isGrey) return false;
    // Tile 1 holds ceil(W/2) x ceil(H/2), tile 3 floor(W/2) columns, tile 2 floor(H/2) rows.
    if (t3->width != t1->width && t3->width != t1->width - 1) return false;
    if (t2->height != t1->height && t2->height != t1->height - 1) return false;
    return t2->width == t1->width && t3->height == t1->height && t4->width == t3->width && t4->height == t2->height;
}

int joinTiles(ImageBuffer* image, const ImageBuffer* t1, const ImageBuffer* t2, const ImageBuffer* t3,
              const ImageBuffer* t4, size_t bpp)
{
    if (!image || !tileSizesFit(t1, t2, t3, t4)) return -1;
    size_t w = size_t(t1->width) + size_t(t3->width);
    size_t h = size_t(t1->height) + size_t(t2->height);
    unsigned char* px = (unsigned char*)std::malloc(w * h * bpp);
    if (!px) return -1;
    const ImageBuffer* tiles[4] = {t1, t2, t3, t4};
    // First column and row of each tile in the result. In a 5-wide image, tile 3 starts at column
    // 1 and fills columns 1 and 3, exactly its width of 2, so s runs through the tile without
    // gaps.
    const size_t cx[4] = {0, 0, 1, 1}, cy[4] = {0, 1, 0, 1};
    for (int k = 0; k < 4; k++) {
        const unsigned char* s = tiles[k]->pixels;
        for (size_t y = cy[k]; y < h; y += 2) {
            unsigned char* d = px + (y * w + cx[k]) * bpp;
            for (size_t x = cx[k]; x < w; x += 2, d += 2 * bpp, s += bpp) std::memcpy(d, s, bpp);
        }
    }
    // The image is written only from here on, so a failed join leaves it as it was.
    image->pixels = px;
    image->width = (int32_t)w;
    image->height = (int32_t)h;
    image->hasAlpha = t1->hasAlpha;
    image->isGrey = t1->isGrey;
    return 0;
}

void decodeContainer(const unsigned char* data, size_t length, ImageBuffer* image, int mode, int alpha, bool withAlpha)
{
    image->pixels = nullptr;
    image->width = 0;
    image->height = 0;

    // All four copies are made (and every length checked) before any worker starts.
    unsigned char* copies[4] = {};
    int32_t lengths[4] = {};
    size_t pos = kFirstLength;
    for (int k = 0; k < 4; k++) {
        bool fits = pos + 4 <= length;
        int32_t len = fits ? readLe32(data + pos) : -1;
        // A missing length field gives -1 and stops at the first test, so the subtraction is
        // reached only when pos + 4 is within the block. A first tile of 100 bytes fills offsets
        // 13 to 112, and the next length is at 113.
        if (len <= 0 || size_t(len) > length - pos - 4) {
            for (int j = 0; j < k; j++) std::free(copies[j]);
            return;
        }
        copies[k] = (unsigned char*)std::malloc(size_t(len));
        if (!copies[k]) {
            for (int j = 0; j < k; j++) std::free(copies[j]);
            return;
        }
        std::memcpy(copies[k], data + pos + 4, size_t(len));
        lengths[k] = len;
        pos += 4 + size_t(len);
    }

    ImageBuffer tiles[4];
    TileJob jobs[3];
    std::thread workers[3];
    for (int k = 0; k < 3; k++) {
        // Relaxed order is enough because no worker exists yet; starting the thread makes these
        // fields visible to it.
        jobs[k].done.store(0, std::memory_order_relaxed);
        jobs[k].image = &tiles[k];
        jobs[k].data = copies[k];
        jobs[k].length = lengths[k];
        jobs[k].mode = mode;
        jobs[k].alpha = withAlpha ? alpha : -1;
    }
    for (int k = 0; k < 3; k++) {
        // If a thread cannot start, the same procedure runs here and still frees the copy and sets
        // done, so the wait below ends.
        try {
            workers[k] = std::thread(withAlpha ? tileDecodeAlphaThread : tileDecodeThread, &jobs[k]);
        } catch (const std::system_error&) {
            (withAlpha ? tileDecodeAlphaThread : tileDecodeThread)(&jobs[k]);  // no thread: decode here
        }
    }
    TileJob last;
    last.image = &tiles[3];
    last.data = copies[3];
    last.length = lengths[3];
    last.mode = mode;
    last.alpha = withAlpha ? alpha : -1;
    (withAlpha ? tileDecodeAlphaThread : tileDecodeThread)(&last);

    // The acquire load pairs with the worker's release store: once done reads 1, the tile's pixels
    // and sizes are visible here.
    for (int k = 0; k < 3; k++)
        while (jobs[k].done.load(std::memory_order_acquire) == 0) platformSleep(0);
    // Jobs that ran on the calling thread have no thread to join, hence the joinable test.
    for (std::thread& t : workers)
        if (t.joinable()) t.join();

    // The first tile picks the pixel size, and tileSizesFit refuses the set if another tile
    // differs. A failed join leaves the image empty as set at the start.
    if (tiles[0].isGrey) joinTilesGrey(image, &tiles[0], &tiles[1], &tiles[2], &tiles[3]);
    else joinTilesRGBA(image, &tiles[0], &tiles[1], &tiles[2], &tiles[3]);
    for (ImageBuffer& t : tiles) std::free(t.pixels);
}

}  // namespace

bool isTiledJpeg2000(const unsigned char* data, size_t length)
{
    return data && length >= 8 && std::memcmp(data, kMagic, 8) == 0;
}

void decodeTiledJpeg2000(const unsigned char* data, size_t length, ImageBuffer* image, int mode)
{
    if (!image) return;
    if (!isTiledJpeg2000(data, length)) {
        decodeJpeg2000(data, length, image, mode);
        return;
    }
    decodeContainer(data, length, image, mode, -1, false);
}

void decodeTiledJpeg2000Alpha(const unsigned char* data, size_t length, ImageBuffer* image, int mode, int alpha)
{
    if (!image) return;
    if (!isTiledJpeg2000(data, length)) {
        decodeJpeg2000Alpha(data, length, image, mode, alpha);
        return;
    }
    decodeContainer(data, length, image, mode, alpha, true);
}

int joinTilesGrey(ImageBuffer* image, const ImageBuffer* t1, const ImageBuffer* t2, const ImageBuffer* t3,
                  const ImageBuffer* t4)
{
    // Only the first tile's kind is tested here; joinTiles compares the other three with it.
    if (!t1 || !t1->isGrey) return -1;
    return joinTiles(image, t1, t2, t3, t4, 1);
}

int joinTilesRGBA(ImageBuffer* image, const ImageBuffer* t1, const ImageBuffer* t2, const ImageBuffer* t3,
                  const ImageBuffer* t4)
{
    if (!t1 || t1->isGrey) return -1;
    return joinTiles(image, t1, t2, t3, t4, 4);
}

void tileDecodeThread(TileJob* job)
{
    decodeJpeg2000(job->data, size_t(job->length), job->image, job->mode);
    std::free(job->data);
    job->data = nullptr;
    // Must stay last: the caller may read the tile as soon as it sees 1.
    job->done.store(1, std::memory_order_release);
}

void tileDecodeAlphaThread(TileJob* job)
{
    decodeJpeg2000Alpha(job->data, size_t(job->length), job->image, job->mode, job->alpha);
    std::free(job->data);
    job->data = nullptr;
    job->done.store(1, std::memory_order_release);
}
