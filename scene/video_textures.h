// Videos played into scene textures: 32 video slots holding whole video files
// (a 9-byte head, then frames of a little-endian int32 length L and L bytes of
// JPEG 2000), a per-slot cache of decoded frames keyed by the texture size, the
// table of 128 job flags and the pool of decode threads, the delivery of
// finished frames into texture slots, and the routines frameVideo and its
// variants run.
//
// Threads: everything here runs on the main thread except the decode jobs.
// A job decodes its frame, stores it in its cache entry (or keeps it, for
// frames the cache does not hold) and marks itself done; it never touches a
// texture slot. deliverVideoFrames, on the main thread, copies finished
// frames into the slots that asked for them and raises their pending-upload
// marks. A cache's key, generation, entries and failure marks are guarded by
// its slot's mutex; a job records the generation when it starts and a result
// of an older generation is dropped. Only the main thread frees or replaces
// cache entries.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

struct SceneContext;

constexpr int kVideoSlotCount = 32;
constexpr int kVideoCacheFrames = 2048;  // frames from 2,048 on are decoded per request, never cached
constexpr int kVideoJobSlots = 128;
constexpr int kVideoFrameOffset = 9;  // the head before the first frame
constexpr int kVideoMaxDecodeThreads = 128;
// Files of 2 GiB or more are refused.
constexpr uint64_t kVideoMaxFileBytes = (uint64_t(1) << 31) - 1;

struct VideoFrameCache {
    std::mutex lock;
    int32_t keyWidth = -1;  // the size every entry has; -1, -1 when empty
    int32_t keyHeight = -1;
    uint64_t generation = 0;                  // raised by every reset and re-key
    uint8_t* frames[kVideoCacheFrames] = {};  // keyWidth x keyHeight x 4 bytes, owned
    uint8_t failed[kVideoCacheFrames] = {};   // 1: the frame does not decode; not tried again
};

struct VideoSlot {
    int32_t frameCount = 0;  // 0: empty
    uint8_t* fileData = nullptr;
    size_t fileSize = 0;
    std::atomic<int32_t> firstRequestDone{0};
    VideoFrameCache frameCache;
};

extern VideoSlot videoSlots[kVideoSlotCount];
// 1 from a job's start until its result is stored.
extern std::atomic<int32_t> videoJobBusy[kVideoJobSlots];
// Non-zero: uploadVideoTextureNow goes through reuploadTexture (with mipmaps).
extern int32_t videoMipMapUpload;

// One decode (kind = the target texture, 0 or more) or precalculation (kind
// -1 colour frames, -2 8x16y vector frames) of frame `frame` of video `video`
// at width x height. Made, queued and freed by the main thread.
struct VideoFrameJob {
    int32_t kind;
    int32_t video;
    int32_t frame;
    int32_t texture;  // -1 in precalculation jobs
    int32_t jobSlot;
    const uint8_t* frameData;  // the frame's length prefix inside fileData
    size_t available;          // bytes from frameData to the end of the file
    int32_t horizontal, vertical;
    int32_t width, height;
    uint64_t generation;
    std::atomic<bool> cancelled{false};
    std::atomic<int32_t> state{0};  // 0 queued, 1 decoding, 2 done (release)
    uint8_t* result = nullptr;      // a frame the cache does not hold, for delivery
};

// The work of a decode job (the frame resampled to the job's size) and of a
// precalculation job (decoded at its size, its edges blended as asked), run
// by the decode threads. Each ends by storing its frame (see the top).
void videoDecodeWorker(VideoFrameJob* job);
void videoPrecalcWorker(VideoFrameJob* job);
// Empties the cache and raises its generation; the caller holds its lock.
void resetVideoFrameCache(VideoFrameCache& cache);

// Frames of a video file: from offset 9, a length L is accepted while
// 0 <= L <= the bytes left - 4; counting stops at the first other value.
// Files shorter than 10 bytes have 0 frames.
int32_t countVideoFrames(const uint8_t* data, size_t size);
// The frame index of request n of a video of `count` frames: ((n mod c) + c) mod c.
int32_t videoFrameIndex(int64_t n, int32_t count);

// Keeps a copy of the file in slot nv and returns its frame count; -1 for a
// slot outside 0..31, a slot that has frames, or a file of 2 GiB or more. A
// file without frames leaves the slot empty (0).
int32_t loadVideoData(int nv, const uint8_t* data, size_t size);
// The frame count of slot nv (0 for an empty slot or another number).
int32_t videoFrameCount(int nv);
// True once loadVideoData has been asked for slot nv (false for another
// number). The frees pass by the slots never asked for: those hold their
// start values and are neither written nor read.
bool videoSlotReached(int nv);

// The script routines' work on texture ntex of `scene` (the natives check the
// device texture first). Each returns -1 for a slot without frames, a texture
// number outside 0..447, or a texture of a width or height below 1 (or too
// large), else 0.
// frameVideo: a hit is copied and its upload requested; the video's first
// miss is decoded on this thread; later misses go to a job.
int32_t showVideoFrame(SceneContext* scene, int nv, int ntex, int64_t n);
// frameVideoDirect: a hit is copied and uploaded at once; the first miss
// clears and uploads the texture; every miss goes to a job.
int32_t showVideoFrameDirect(SceneContext* scene, int nv, int ntex, int64_t n);
// frameVideoDirectInterpolate / 8x16y: frames int(time) and the next blended
// by the fraction of time (times below 0 or not finite count as 0), uploaded.
int32_t interpolateVideoFrames(SceneContext* scene, int nv, int ntex, float time);
int32_t interpolateVideoVectors(SceneContext* scene, int nv, int ntex, float time);
// frameVideoPrecalc: frame 0 now, every missing other frame on jobs, at the
// video's own size, edges blended by flags 0..7 (-1 for an empty slot).
int32_t precalcVideoFrames(int nv, int flags);
// frameVideoMap(Floats): frame n mod count (0 when negative) decoded here and
// painted onto the quad of the eight corner coordinates.
int32_t mapVideoFrame(SceneContext* scene, int nv, int ntex, int64_t n, const int32_t corners[8]);

// frameClear: texture ntex's pixels zeroed (allocated when missing), no
// upload requested; -1 for a number outside 0..447 or a slot without a size.
int32_t clearFrameTexture(SceneContext* scene, int ntex);

// A cached frame, or one the cache does not hold (owned, freed with the record).
struct CachedVideoFrame {
    const uint8_t* pixels = nullptr;
    uint8_t* owned = nullptr;
    CachedVideoFrame() = default;
    CachedVideoFrame(const CachedVideoFrame&) = delete;
    CachedVideoFrame& operator=(const CachedVideoFrame&) = delete;
    CachedVideoFrame(CachedVideoFrame&& o) noexcept : pixels(o.pixels), owned(o.owned) { o.pixels = o.owned = nullptr; }
    ~CachedVideoFrame();
};
// Frame k of video `video` at w x h: the cache entry, else decoded on this
// thread (resampled when its size differs) and stored. The cache is reset
// and re-keyed when its key is not (w, h). Null pixels for a frame that
// does not decode.
CachedVideoFrame getCachedVideoFrame(int video, int32_t k, int32_t w, int32_t h);

// Uploads texture slot n of the scene at once (without mipmaps, unless
// videoMipMapUpload asks for them).
void uploadVideoTextureNow(SceneContext* scene, int n);

// Wait until no job runs (queued jobs of the freed slots are dropped), then
// free the file, its cache and its pending deliveries (a slot never reached,
// videoSlotReached, is left in its start state).
void freeVideo(int nv);
void freeAllVideos();

// Main thread, between frames: finished frames into their texture slots
// (when a slot still has the job's size), their pending-upload marks raised;
// finished jobs are freed.
void deliverVideoFrames();
// Drops the deliveries aimed at a scene that is being cleared or released.
void dropVideoDeliveries(const SceneContext* scene);

// The size of the decode pool (1 to 128); the default is the processor count.
// Waits for the running jobs before changing it.
void setVideoDecodeThreads(int n);
int videoDecodeThreads();
// Frames decoded since start (every thread).
uint64_t videoDecodeCount();
// True while a job flag is busy.
bool videoJobsRunning();
