// Video slots, their frame caches, the decode pool and the delivery of
// decoded frames into texture slots.
#include "scene/video_textures.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "assets/frame_pixels.h"
#include "assets/image_buffer.h"
#include "assets/jpeg2000_image.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"
#include "scene/texture_uploads.h"

VideoSlot videoSlots[kVideoSlotCount];
std::atomic<int32_t> videoJobBusy[kVideoJobSlots];
int32_t videoMipMapUpload = 0;

namespace {

// Main thread: true once loadVideoData has reached the slot. A slot never
// reached holds its start values (the table is initialised data: its -1 keys
// make it so), which are its reset values but for the generation; the frees
// pass it by without reading it, so its pages are neither written nor read.
bool slotReached[kVideoSlotCount] = {};

}  // namespace

void resetVideoFrameCache(VideoFrameCache& cache)
{
    for (int k = 0; k < kVideoCacheFrames; ++k) {
        std::free(cache.frames[k]);
        cache.frames[k] = nullptr;
        cache.failed[k] = 0;
    }
    cache.keyWidth = cache.keyHeight = -1;
    ++cache.generation;
}

namespace {

std::atomic<uint64_t> decodedFrames{0};

bool isVideoSlot(int nv) { return nv >= 0 && nv < kVideoSlotCount; }

VideoSlot* loadedVideo(int nv) { return isVideoSlot(nv) && videoSlots[nv].frameCount > 0 ? &videoSlots[nv] : nullptr; }

int32_t readLength(const uint8_t* p)
{
    return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}

// The offset of frame k's length prefix; the frames before it were counted
// by loadVideoData, so every step stays inside the file.
size_t frameOffset(const VideoSlot& slot, int32_t k)
{
    size_t at = kVideoFrameOffset;
    for (int32_t i = 0; i < k; ++i) at += 4 + size_t(readLength(slot.fileData + at));
    return at;
}

// A texture slot the video routines may write: colour slot n with a size of
// at least 1 x 1 whose pixel block stays within the image limit.
TextureSlot* targetSlot(SceneContext* scene, int n)
{
    TextureSlot* s = textureSlotAt(sceneTextureTables(scene), kTextureTableColour, n);
    if (!s || s->width < 1 || s->height < 1) return nullptr;
    if (int64_t(s->width) * s->height > kImageMaxPixels) return nullptr;
    return s;
}

size_t blockBytes(int32_t w, int32_t h) { return size_t(w) * size_t(h) * 4; }

bool ensurePixels(TextureSlot* s)
{
    if (!s->pixels) s->pixels = static_cast<uint8_t*>(std::calloc(blockBytes(s->width, s->height), 1));
    return s->pixels != nullptr;
}

void markUpload(SceneContext* scene, int n)
{
    if (int32_t* mark = pendingUploadMark(sceneTextureTables(scene), n, 0)) *mark = 1;
}

// Re-keys the cache for w x h when its key differs; the generation in use.
uint64_t keyCacheLocked(VideoFrameCache& cache, int32_t w, int32_t h)
{
    if (cache.keyWidth != w || cache.keyHeight != h) {
        resetVideoFrameCache(cache);
        cache.keyWidth = w;
        cache.keyHeight = h;
    }
    return cache.generation;
}

// Decodes one frame at its own size (grey expanded to RGBA); false when it is
// not a decodable codestream or too large.
bool decodeFrame(const uint8_t* frameData, size_t available, ImageBuffer* image)
{
    decodeLengthPrefixedJpeg2000(frameData, available, image, 0);
    decodedFrames.fetch_add(1, std::memory_order_relaxed);
    if (!image->pixels || image->width < 1 || image->height < 1 ||
        int64_t(image->width) * image->height > kImageMaxPixels || !expandGreyImage(image)) {
        imageBufferRelease(image);
        return false;
    }
    return true;
}

// The decoded frame at w x h: always resampled (the frameVideo rule), or
// only when its size differs (the interpolating and precalculated frames).
uint8_t* frameBlock(const uint8_t* frameData, size_t available, int32_t w, int32_t h, bool alwaysResample)
{
    ImageBuffer image;
    if (!decodeFrame(frameData, available, &image)) return nullptr;
    if (!alwaysResample && image.width == w && image.height == h) return image.pixels;  // taken
    auto* block = static_cast<uint8_t*>(std::malloc(blockBytes(w, h)));
    if (block) resampleFrame(image.pixels, image.width, image.height, block, w, h);
    imageBufferRelease(&image);
    return block;
}

void blendByFlags(uint8_t* block, int32_t w, int32_t h, int kind, bool horizontal, bool vertical, int32_t frame)
{
    if (kind == -2) blendVectorFrameEdges(block, w, h, horizontal, vertical, uint32_t(frame));
    else blendFrameEdges(block, w, h, horizontal, vertical);
}

// ---- the job's work (decode threads) ----

// Stores a job's frame (null: it did not decode) in its cache entry when the
// cache still has the job's generation and size, else keeps it in the job for
// delivery (frames the cache does not hold) or drops it; then frees the job's
// flag and marks it done.
void storeJobResult(VideoFrameJob* job, uint8_t* block, bool failed)
{
    VideoFrameCache& cache = videoSlots[job->video].frameCache;
    {
        std::lock_guard<std::mutex> hold(cache.lock);
        const bool current =
            cache.generation == job->generation && cache.keyWidth == job->width && cache.keyHeight == job->height;
        if (current && job->frame < kVideoCacheFrames) {
            if (failed) cache.failed[job->frame] = 1;
            else if (block && !cache.frames[job->frame]) cache.frames[job->frame] = block, block = nullptr;
        } else if (current && block) {
            job->result = block;
            block = nullptr;
        }
    }
    std::free(block);  // an older generation's frame, or one already cached
    videoJobBusy[job->jobSlot].store(0, std::memory_order_release);
    job->state.store(2, std::memory_order_release);
}

}  // namespace

void videoDecodeWorker(VideoFrameJob* job)
{
    job->state.store(1, std::memory_order_release);
    uint8_t* block = nullptr;
    if (!job->cancelled.load(std::memory_order_acquire))
        block = frameBlock(job->frameData, job->available, job->width, job->height, true);
    storeJobResult(job, block, !block && !job->cancelled.load(std::memory_order_acquire));
}

void videoPrecalcWorker(VideoFrameJob* job)
{
    job->state.store(1, std::memory_order_release);
    uint8_t* block = nullptr;
    if (!job->cancelled.load(std::memory_order_acquire)) {
        block = frameBlock(job->frameData, job->available, job->width, job->height, false);
        if (block && (job->horizontal || job->vertical))
            blendByFlags(block, job->width, job->height, job->kind, job->horizontal, job->vertical, job->frame);
    }
    storeJobResult(job, block, !block && !job->cancelled.load(std::memory_order_acquire));
}

namespace {

void runJob(VideoFrameJob* job)
{
    if (job->kind >= 0) videoDecodeWorker(job);
    else videoPrecalcWorker(job);
}

// ---- the decode pool ----

class DecodePool {
public:
    // At exit the queued jobs are dropped, not decoded.
    ~DecodePool()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            for (VideoFrameJob* job : queue_) job->cancelled.store(true, std::memory_order_release);
        }
        stopThreads();
    }

    void push(VideoFrameJob* job)
    {
        std::unique_lock<std::mutex> hold(lock_);
        if (threads_.empty()) startThreadsLocked();
        queue_.push_back(job);
        ready_.notify_one();
    }

    void resize(int n)
    {
        stopThreads();
        std::lock_guard<std::mutex> hold(lock_);
        wanted_ = std::clamp(n, 1, kVideoMaxDecodeThreads);
    }

    int size()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return wantedLocked();
    }

private:
    int wantedLocked() const
    {
        if (wanted_ > 0) return wanted_;
        const int p = int(std::thread::hardware_concurrency());
        return std::clamp(p, 1, kVideoMaxDecodeThreads);
    }

    void startThreadsLocked()
    {
        stop_ = false;
        const int n = wantedLocked();
        for (int i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
    }

    // Finishes the queue, then joins every thread.
    void stopThreads()
    {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
            threads.swap(threads_);
        }
        ready_.notify_all();
        for (std::thread& t : threads) t.join();
    }

    void work()
    {
        for (;;) {
            VideoFrameJob* job;
            {
                std::unique_lock<std::mutex> hold(lock_);
                ready_.wait(hold, [this] { return stop_ || !queue_.empty(); });
                if (queue_.empty()) return;
                job = queue_.front();
                queue_.pop_front();
            }
            runJob(job);
        }
    }

    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<VideoFrameJob*> queue_;
    std::vector<std::thread> threads_;
    bool stop_ = false;
    int wanted_ = 0;
};

DecodePool& decodePool()
{
    static DecodePool pool;
    return pool;
}

// ---- jobs and deliveries (main thread) ----

struct VideoDelivery {
    VideoFrameJob* job;
    SceneContext* scene;
    int32_t texture;
};

// Kept for the whole process (scenes released at exit still drop theirs).
std::vector<VideoFrameJob*>& activeJobs = *new std::vector<VideoFrameJob*>;
std::vector<VideoDelivery>& deliveries = *new std::vector<VideoDelivery>;

// The highest free job flag, taken; waits while all 128 are busy.
int takeJobSlot()
{
    for (;;) {
        for (int i = kVideoJobSlots - 1; i >= 0; --i) {
            int32_t expected = 0;
            if (videoJobBusy[i].load(std::memory_order_acquire) == 0 &&
                videoJobBusy[i].compare_exchange_strong(expected, 1, std::memory_order_acq_rel))
                return i;
        }
        std::this_thread::yield();
    }
}

// The queued or running job of this frame, size and generation, if any.
VideoFrameJob* pendingJob(int nv, int32_t k, int32_t w, int32_t h, uint64_t generation)
{
    for (VideoFrameJob* job : activeJobs)
        if (job->video == nv && job->frame == k && job->width == w && job->height == h &&
            job->generation == generation && job->state.load(std::memory_order_acquire) != 2 &&
            !job->cancelled.load(std::memory_order_relaxed))
            return job;
    return nullptr;
}

VideoFrameJob* startJob(int kind, int nv, int32_t k, int32_t w, int32_t h, uint64_t generation, bool horizontal,
                        bool vertical)
{
    VideoSlot& slot = videoSlots[nv];
    auto* job = new VideoFrameJob;
    job->kind = kind;
    job->video = nv;
    job->frame = k;
    job->texture = kind >= 0 ? kind : -1;
    job->frameData = slot.fileData + frameOffset(slot, k);
    job->available = slot.fileSize - size_t(job->frameData - slot.fileData);
    job->horizontal = horizontal ? 1 : 0;
    job->vertical = vertical ? 1 : 0;
    job->width = w;
    job->height = h;
    job->generation = generation;
    job->jobSlot = takeJobSlot();
    activeJobs.push_back(job);
    decodePool().push(job);
    return job;
}

// Asks for frame k of video nv to reach texture n of the scene: joins the
// job already decoding it, else starts one.
void requestFrame(SceneContext* scene, int nv, int n, int32_t k, int32_t w, int32_t h, uint64_t generation)
{
    VideoFrameJob* job = pendingJob(nv, k, w, h, generation);
    if (!job) job = startJob(n, nv, k, w, h, generation, false, false);
    for (const VideoDelivery& d : deliveries)
        if (d.job == job && d.scene == scene && d.texture == n) return;
    deliveries.push_back({job, scene, n});
}

void deliver(const VideoDelivery& d)
{
    VideoFrameJob* job = d.job;
    TextureSlot* s = targetSlot(d.scene, d.texture);
    if (!s || s->width != job->width || s->height != job->height || !ensurePixels(s)) return;
    const size_t bytes = blockBytes(s->width, s->height);
    if (job->result) {
        std::memcpy(s->pixels, job->result, bytes);
        markUpload(d.scene, d.texture);
        return;
    }
    VideoFrameCache& cache = videoSlots[job->video].frameCache;
    std::lock_guard<std::mutex> hold(cache.lock);
    if (cache.generation != job->generation || job->frame >= kVideoCacheFrames || !cache.frames[job->frame]) return;
    std::memcpy(s->pixels, cache.frames[job->frame], bytes);
    markUpload(d.scene, d.texture);
}

// Frees the finished jobs no delivery waits for (of one video, or all for -1).
void reapJobs(int nv)
{
    auto finished = [nv](VideoFrameJob* job) {
        if (nv >= 0 && job->video != nv) return false;
        if (job->state.load(std::memory_order_acquire) != 2) return false;
        for (const VideoDelivery& d : deliveries)
            if (d.job == job) return false;
        std::free(job->result);
        delete job;
        return true;
    };
    activeJobs.erase(std::remove_if(activeJobs.begin(), activeJobs.end(), finished), activeJobs.end());
}

// Drops the queued jobs of a video (all for -1), waits until no job runs,
// then forgets the deliveries of that video's jobs and frees them.
void settleJobs(int nv)
{
    for (VideoFrameJob* job : activeJobs)
        if (nv < 0 || job->video == nv) job->cancelled.store(true, std::memory_order_release);
    while (videoJobsRunning()) std::this_thread::yield();
    deliveries.erase(std::remove_if(deliveries.begin(), deliveries.end(),
                                    [nv](const VideoDelivery& d) { return nv < 0 || d.job->video == nv; }),
                     deliveries.end());
    reapJobs(nv);
}

void releaseSlot(VideoSlot& slot)
{
    {
        std::lock_guard<std::mutex> hold(slot.frameCache.lock);
        resetVideoFrameCache(slot.frameCache);
    }
    std::free(slot.fileData);
    slot.fileData = nullptr;
    slot.fileSize = 0;
    slot.frameCount = 0;
    slot.firstRequestDone.store(0);
}

// The checks every texture routine shares: the video, the slot, the frame.
struct VideoTarget {
    VideoSlot* video = nullptr;
    TextureSlot* texture = nullptr;
};

VideoTarget videoTarget(SceneContext* scene, int nv, int ntex)
{
    VideoTarget t;
    t.video = loadedVideo(nv);
    t.texture = t.video ? targetSlot(scene, ntex) : nullptr;
    if (!t.texture) t.video = nullptr;
    return t;
}

// Frame index and fraction of an interpolation time (below 0 or not finite: 0).
void splitTime(float time, int32_t count, int32_t* k, float* t)
{
    if (!std::isfinite(time) || time < 0.0f) time = 0.0f;
    const double whole = std::floor(double(time));
    *k = int32_t(std::fmod(whole, double(count)));
    *t = float(double(time) - whole);
}

}  // namespace

// ---- frames of a file ----

int32_t countVideoFrames(const uint8_t* data, size_t size)
{
    if (!data || size < size_t(kVideoFrameOffset) + 1) return 0;
    int32_t count = 0;
    size_t at = kVideoFrameOffset;
    while (at < size) {
        if (size - at < 4) break;
        const int32_t length = readLength(data + at);
        if (length < 0 || size_t(length) > size - at - 4) break;
        ++count;
        at += 4 + size_t(length);
        if (count == INT32_MAX) break;
    }
    return count;
}

int32_t videoFrameIndex(int64_t n, int32_t count)
{
    if (count <= 0) return 0;
    return int32_t(((n % count) + count) % count);
}

bool videoSlotReached(int nv) { return isVideoSlot(nv) && slotReached[nv]; }

int32_t loadVideoData(int nv, const uint8_t* data, size_t size)
{
    if (!isVideoSlot(nv)) return -1;
    slotReached[nv] = true;
    if (videoSlots[nv].frameCount != 0) return -1;
    if (uint64_t(size) > kVideoMaxFileBytes) return -1;
    VideoSlot& slot = videoSlots[nv];
    const int32_t count = countVideoFrames(data, size);
    slot.firstRequestDone.store(0);
    if (count == 0) return 0;
    auto* copy = static_cast<uint8_t*>(std::malloc(size));
    if (!copy) return -1;
    std::memcpy(copy, data, size);
    std::free(slot.fileData);
    slot.fileData = copy;
    slot.fileSize = size;
    slot.frameCount = count;
    return count;
}

int32_t videoFrameCount(int nv) { return isVideoSlot(nv) ? videoSlots[nv].frameCount : 0; }

// ---- frameVideo, frameVideoDirect ----

namespace {

int32_t showFrame(SceneContext* scene, int nv, int ntex, int64_t n, bool direct)
{
    VideoTarget t = videoTarget(scene, nv, ntex);
    if (!t.video) return -1;
    VideoSlot& video = *t.video;
    TextureSlot* s = t.texture;
    const int32_t w = s->width, h = s->height;
    const int32_t k = videoFrameIndex(n, video.frameCount);
    const bool cached = k < kVideoCacheFrames;
    uint64_t generation;
    bool hit = false;
    {
        std::lock_guard<std::mutex> hold(video.frameCache.lock);
        generation = keyCacheLocked(video.frameCache, w, h);
        if (cached && video.frameCache.failed[k]) return 0;  // the texture keeps what it shows
        if (cached && video.frameCache.frames[k]) {
            if (!ensurePixels(s)) return 0;
            std::memcpy(s->pixels, video.frameCache.frames[k], blockBytes(w, h));
            hit = true;
        }
    }
    if (hit) {
        if (direct) uploadVideoTextureNow(scene, ntex);
        else markUpload(scene, ntex);
        return 0;
    }
    const bool first = video.firstRequestDone.exchange(1) == 0;
    if (first && !direct) {
        const size_t at = frameOffset(video, k);
        uint8_t* block = frameBlock(video.fileData + at, video.fileSize - at, w, h, true);
        std::lock_guard<std::mutex> hold(video.frameCache.lock);
        if (!block) {
            if (cached) video.frameCache.failed[k] = 1;
            return 0;
        }
        if (ensurePixels(s)) {
            std::memcpy(s->pixels, block, blockBytes(w, h));
            markUpload(scene, ntex);
        }
        if (cached) {
            std::free(video.frameCache.frames[k]);
            video.frameCache.frames[k] = block;
        } else {
            std::free(block);
        }
        return 0;
    }
    if (first && direct && ensurePixels(s)) {
        std::memset(s->pixels, 0, blockBytes(w, h));
        reuploadTexture(scene, ntex);
    }
    requestFrame(scene, nv, ntex, k, w, h, generation);
    return 0;
}

}  // namespace

int32_t showVideoFrame(SceneContext* scene, int nv, int ntex, int64_t n)
{
    return showFrame(scene, nv, ntex, n, false);
}

int32_t showVideoFrameDirect(SceneContext* scene, int nv, int ntex, int64_t n)
{
    return showFrame(scene, nv, ntex, n, true);
}

// ---- the cached-frame fetch and the interpolating routines ----

CachedVideoFrame::~CachedVideoFrame() { std::free(owned); }

CachedVideoFrame getCachedVideoFrame(int video, int32_t k, int32_t w, int32_t h)
{
    CachedVideoFrame out;
    VideoSlot* slot = loadedVideo(video);
    if (!slot || k < 0 || k >= slot->frameCount || w < 1 || h < 1 || int64_t(w) * h > kImageMaxPixels) return out;
    VideoFrameCache& cache = slot->frameCache;
    const bool cached = k < kVideoCacheFrames;
    {
        std::lock_guard<std::mutex> hold(cache.lock);
        keyCacheLocked(cache, w, h);
        if (cached && cache.frames[k]) {
            out.pixels = cache.frames[k];  // only this thread frees or replaces entries
            return out;
        }
        if (cached && cache.failed[k]) return out;
    }
    const size_t at = frameOffset(*slot, k);
    uint8_t* block = frameBlock(slot->fileData + at, slot->fileSize - at, w, h, false);
    if (!cached) {
        out.pixels = out.owned = block;
        return out;
    }
    std::lock_guard<std::mutex> hold(cache.lock);
    if (!block) {
        cache.failed[k] = 1;
        return out;
    }
    std::free(cache.frames[k]);
    cache.frames[k] = block;
    out.pixels = block;
    return out;
}

namespace {

// Fetches the frames around `time` and hands them to blend(a, b, t, out, bytes).
template <class Blend>
int32_t interpolate(SceneContext* scene, int nv, int ntex, float time, Blend&& blend)
{
    VideoTarget t = videoTarget(scene, nv, ntex);
    if (!t.video) return -1;
    TextureSlot* s = t.texture;
    int32_t k;
    float fraction;
    splitTime(time, t.video->frameCount, &k, &fraction);
    const int32_t next = (k + 1) % t.video->frameCount;
    CachedVideoFrame a = getCachedVideoFrame(nv, k, s->width, s->height);
    CachedVideoFrame b = getCachedVideoFrame(nv, next, s->width, s->height);
    if (!a.pixels || !b.pixels || !ensurePixels(s)) return 0;
    blend(a.pixels, b.pixels, fraction, s->pixels, blockBytes(s->width, s->height));
    uploadVideoTextureNow(scene, ntex);
    return 0;
}

}  // namespace

int32_t interpolateVideoFrames(SceneContext* scene, int nv, int ntex, float time)
{
    return interpolate(scene, nv, ntex, time, [](const uint8_t* a, const uint8_t* b, float t, uint8_t* out, size_t n) {
        for (size_t i = 0; i < n; ++i) out[i] = uint8_t(int(float(int(b[i]) - int(a[i])) * t + float(a[i])));
    });
}

int32_t interpolateVideoVectors(SceneContext* scene, int nv, int ntex, float time)
{
    return interpolate(scene, nv, ntex, time, [](const uint8_t* a, const uint8_t* b, float t, uint8_t* out, size_t n) {
        for (size_t i = 0; i + 3 < n; i += 4) {
            const float xa = float(a[i]) / 255.0f * 2.0f - 1.0f, xb = float(b[i]) / 255.0f * 2.0f - 1.0f;
            const float ya = (float(a[i + 2]) + float(a[i + 1]) / 255.0f) * 2.0f / 255.0f - 1.0f;
            const float yb = (float(b[i + 2]) + float(b[i + 1]) / 255.0f) * 2.0f / 255.0f - 1.0f;
            int c0, c1, c2;
            encodeVector8x16y(xa + (xb - xa) * t, ya + (yb - ya) * t, &c0, &c1, &c2);
            out[i] = uint8_t(c0);
            out[i + 1] = uint8_t(c1);
            out[i + 2] = uint8_t(c2);
            out[i + 3] = 255;
        }
    });
}

// ---- precalculation ----

int32_t precalcVideoFrames(int nv, int flags)
{
    VideoSlot* slot = loadedVideo(nv);
    if (!slot) return -1;
    ImageBuffer first;
    if (!decodeFrame(slot->fileData + kVideoFrameOffset, slot->fileSize - kVideoFrameOffset, &first)) return 0;
    const int32_t w = first.width, h = first.height;
    const bool known = flags >= 0 && flags <= 7;
    const int kind = (flags >= 4 && flags <= 7) ? -2 : -1;
    const bool horizontal = known && (flags & 1), vertical = known && (flags & 2);
    if (known) blendByFlags(first.pixels, w, h, kind, horizontal, vertical, 0);
    VideoFrameCache& cache = slot->frameCache;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> hold(cache.lock);
        generation = keyCacheLocked(cache, w, h);
        std::free(cache.frames[0]);
        cache.frames[0] = first.pixels;
        cache.failed[0] = 0;
    }
    const int32_t last = std::min(slot->frameCount, kVideoCacheFrames);
    for (int32_t k = 1; k < last; ++k) {
        bool missing;
        {
            std::lock_guard<std::mutex> hold(cache.lock);
            missing = !cache.frames[k] && !cache.failed[k];
        }
        if (missing && !pendingJob(nv, k, w, h, generation))
            startJob(kind, nv, k, w, h, generation, horizontal, vertical);
    }
    return 0;
}

// ---- mapping ----

int32_t mapVideoFrame(SceneContext* scene, int nv, int ntex, int64_t n, const int32_t corners[8])
{
    VideoTarget t = videoTarget(scene, nv, ntex);
    if (!t.video || !corners) return -1;
    int64_t k = n % t.video->frameCount;
    if (k < 0) k = 0;
    const size_t at = frameOffset(*t.video, int32_t(k));
    ImageBuffer frame;
    if (!decodeFrame(t.video->fileData + at, t.video->fileSize - at, &frame)) return 0;
    TextureSlot* s = t.texture;
    if (ensurePixels(s)) {
        mapFrameToQuad(corners[0], corners[1], corners[2], corners[3], corners[4], corners[5], corners[6], corners[7],
                       s->pixels, s->width, s->height, frame, false);
        markUpload(scene, ntex);
    }
    imageBufferRelease(&frame);
    return 0;
}

int32_t clearFrameTexture(SceneContext* scene, int ntex)
{
    TextureSlot* s = targetSlot(scene, ntex);
    if (!s || !ensurePixels(s)) return -1;
    std::memset(s->pixels, 0, blockBytes(s->width, s->height));
    return 0;
}

// ---- upload, free, delivery ----

void uploadVideoTextureNow(SceneContext* scene, int n)
{
    TextureSlot* s = targetSlot(scene, n);
    if (!s || !s->pixels || !scene->device) return;
    if (videoMipMapUpload != 0) {
        reuploadTexture(scene, n);
        return;
    }
    RenderDevice* device = scene->device;
    if (isTextureLoaded(device, n)) freeDeviceTexture(device, n);
    setRenderState(device, kTextureOptionState, 16);
    setTextureImage(device, n, s->width, s->height, s->pixels, s->width, s->height, 1);
    setRenderState(device, kTextureOptionState, 15);
}

// A slot loadVideoData never reached is left as it is. Its reset would only
// raise its generation from 0, and no reader can tell: a job records a
// generation only after a keying (keyCacheLocked), and keying needs frames,
// which only loadVideoData gives; so no job of that slot ever existed, and the
// next keying's generation is the one every later job and delivery compares.
// A slot reached once keeps the reset and its generation for good.
void freeVideo(int nv)
{
    if (!isVideoSlot(nv)) return;
    settleJobs(nv);
    if (slotReached[nv]) releaseSlot(videoSlots[nv]);
}

void freeAllVideos()
{
    settleJobs(-1);
    for (int nv = 0; nv < kVideoSlotCount; ++nv)
        if (slotReached[nv]) releaseSlot(videoSlots[nv]);
}

void deliverVideoFrames()
{
    std::vector<VideoDelivery> waiting;
    for (const VideoDelivery& d : deliveries) {
        if (d.job->state.load(std::memory_order_acquire) == 2) deliver(d);
        else waiting.push_back(d);
    }
    deliveries.swap(waiting);
    reapJobs(-1);
}

void dropVideoDeliveries(const SceneContext* scene)
{
    deliveries.erase(std::remove_if(deliveries.begin(), deliveries.end(),
                                    [scene](const VideoDelivery& d) { return d.scene == scene; }),
                     deliveries.end());
}

void setVideoDecodeThreads(int n) { decodePool().resize(n); }

int videoDecodeThreads() { return decodePool().size(); }

uint64_t videoDecodeCount() { return decodedFrames.load(std::memory_order_relaxed); }

bool videoJobsRunning()
{
    for (const auto& flag : videoJobBusy)
        if (flag.load(std::memory_order_acquire)) return true;
    return false;
}
