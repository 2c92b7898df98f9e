// Software mixer behind the sound output: buffers with play cursors, their
// volume and pan, lock regions, and the SDL2 and virtual-clock backends.
#include "platform/sound_output.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

// Sums 16-bit buffers into one stereo stream, driven either by SDL's audio callback or by
// soundOutputPull; both end in mixLocked, which advances the cursors of playing buffers. Writers
// fill a buffer's staging bytes through soundBufferLock, and soundBufferUnlock copies them into
// the samples while holding the device lock that the mixer also holds. Opening and closing use
// openLock instead. A buffer reaches its device through a back pointer, and closing the output
// deletes the buffers still listed, so their handles must not be used afterwards.
struct SoundBuffer {
    SoundOutputDevice* device = nullptr;
    int channels = 1;
    int frameBytes = 2;
    int size = 0;                  // bytes, whole frames
    std::vector<int16_t> samples;  // what plays
    std::vector<uint8_t> staging;  // what lock regions point into
    int cursor = 0;                // play cursor, bytes
    bool playing = false;
    bool looping = false;
    int volume = 0;
    int pan = 0;
    float gainLeft = 1.0f, gainRight = 1.0f;
    bool unity = true;  // volume 0 and pan 0: samples are added unchanged
};

struct SoundOutputDevice {
    SoundOutputBackend backend = kSoundBackendVirtual;
    SDL_AudioDeviceID sdlDevice = 0;
    mutable std::mutex lock;  // guards the buffer list and every buffer's play state
    std::vector<SoundBuffer*> buffers;
    // Sums are 32 bits wide, so thousands of full-scale voices fit before clamping. The vector is
    // kept between mixes to reuse its memory.
    std::vector<int32_t> accumulator;
    int64_t framesMixed = 0;
};

static SoundOutputDevice* openDevice = nullptr;  // at most one output
static std::mutex openLock;                      // guards openDevice

// The divisor 2000 is 20 for an amplitude ratio times 100 for hundredths of a decibel: -600 gives
// 10^-0.3, about 0.5. At the minimum the formula would still give 0.00001, so true silence is
// returned instead.
float soundVolumeToGain(int volume)
{
    if (volume <= kSoundVolumeMin) return 0.0f;
    if (volume >= 0) return 1.0f;
    return std::pow(10.0f, float(volume) / 2000.0f);
}

// Pan only lowers the far side and never boosts the near one: 600 gives left about 0.5 and right
// 1. Either output pointer may be null.
void soundPanToGains(int pan, float* left, float* right)
{
    float l = 1.0f, r = 1.0f;
    if (pan < 0) r = soundVolumeToGain(pan);   // toward the left: lower the right side
    if (pan > 0) l = soundVolumeToGain(-pan);  // toward the right: lower the left side
    if (left) *left = l;
    if (right) *right = r;
}

// Runs under the device lock whenever volume or pan changes, so the mixer finds ready factors and
// needs no pow call of its own.
static void updateGains(SoundBuffer* b)
{
    float v = soundVolumeToGain(b->volume);
    float l, r;
    soundPanToGains(b->pan, &l, &r);
    b->gainLeft = v * l;
    b->gainRight = v * r;
    b->unity = b->volume == 0 && b->pan == 0;
}

// Mixes `frames` frames of every playing buffer into out (interleaved stereo).
// The caller holds device->lock.
static void mixLocked(SoundOutputDevice* d, int16_t* out, int frames)
{
    d->accumulator.assign(size_t(frames) * 2, 0);
    int32_t* acc = d->accumulator.data();
    for (SoundBuffer* b : d->buffers) {
        if (!b->playing || b->size <= 0) continue;
        int frameCount = b->size / b->frameBytes;
        int frame = b->cursor / b->frameBytes;
        const int16_t* s = b->samples.data();
        // Stepping frame by frame lets a short looping buffer wrap several times within one mix.
        for (int f = 0; f < frames; f++) {
            int32_t l, r;
            if (b->channels == 1) {
                l = r = s[frame];
            } else {
                l = s[2 * frame];
                r = s[2 * frame + 1];
            }
            if (b->unity) {
                acc[2 * f] += l;
                acc[2 * f + 1] += r;
            } else {
                acc[2 * f] += int32_t(float(l) * b->gainLeft);
                acc[2 * f + 1] += int32_t(float(r) * b->gainRight);
            }
            // Leaving the loop here keeps frame at 0 for the cursor store below; the rest of the
            // block gets nothing more from this buffer.
            if (++frame >= frameCount) {
                frame = 0;
                if (!b->looping) {  // a one-shot buffer stops at its end, cursor back at 0
                    b->playing = false;
                    break;
                }
            }
        }
        b->cursor = frame * b->frameBytes;
    }
    // Without an output array the cursors and the frame count still move on.
    if (out) {
        // Clamping comes after all buffers are summed: two samples of 30000 make 60000 and come
        // out as 32767 instead of wrapping to a negative value.
        for (int i = 0; i < frames * 2; i++) out[i] = int16_t(std::clamp(acc[i], int32_t(-32768), int32_t(32767)));
    }
    d->framesMixed += frames;
}

// Runs on SDL's audio thread, hence the lock. A frame is 4 bytes: two channels of 16 bits.
static void sdlAudioCallback(void* userdata, Uint8* stream, int len)
{
    auto* d = static_cast<SoundOutputDevice*>(userdata);
    int frames = len / 4;
    std::lock_guard<std::mutex> g(d->lock);
    mixLocked(d, reinterpret_cast<int16_t*>(stream), frames);
    if (len > frames * 4) std::memset(stream + frames * 4, 0, size_t(len - frames * 4));
}

SoundOutputDevice* soundOutputOpen(SoundOutputBackend backend)
{
    std::lock_guard<std::mutex> g(openLock);
    // An output that is already open is returned whatever backend was asked for.
    if (openDevice) return openDevice;
    auto* d = new SoundOutputDevice;
    d->backend = backend;
    if (backend == kSoundBackendSdl) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            delete d;
            return nullptr;
        }
        SDL_AudioSpec want{}, have{};
        want.freq = kSoundOutputRate;
        want.format = AUDIO_S16SYS;
        want.channels = kSoundOutputChannels;
        // 1024 frames at 44,100 Hz make each callback cover about 23 ms, which is also how
        // coarsely the play cursors move.
        want.samples = 1024;
        want.callback = sdlAudioCallback;
        want.userdata = d;
        d->sdlDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);  // SDL converts if it must
        if (d->sdlDevice == 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            delete d;
            return nullptr;
        }
        // SDL opens devices paused; callbacks begin only after this call.
        SDL_PauseAudioDevice(d->sdlDevice, 0);
    } else if (backend != kSoundBackendVirtual) {
        delete d;
        return nullptr;
    }
    openDevice = d;
    return d;
}

// The device is closed before the buffers go, because the callback reads them. The device lock is
// not taken here: closing waits for a callback that may itself be waiting for that lock.
void soundOutputClose(SoundOutputDevice* d)
{
    std::lock_guard<std::mutex> g(openLock);
    if (!d || d != openDevice) return;
    if (d->backend == kSoundBackendSdl) {
        SDL_CloseAudioDevice(d->sdlDevice);  // waits for a running callback
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    for (SoundBuffer* b : d->buffers) delete b;
    d->buffers.clear();
    delete d;
    openDevice = nullptr;
}

SoundOutputBackend soundOutputBackend(const SoundOutputDevice* d) { return d ? d->backend : kSoundBackendVirtual; }

int soundOutputPull(SoundOutputDevice* d, int16_t* out, int frames)
{
    if (!d || d->backend != kSoundBackendVirtual || frames <= 0) return 0;
    std::lock_guard<std::mutex> g(d->lock);
    mixLocked(d, out, frames);
    return frames;
}

int64_t soundOutputFramesMixed(const SoundOutputDevice* d)
{
    if (!d) return 0;
    std::lock_guard<std::mutex> g(d->lock);
    return d->framesMixed;
}

SoundBuffer* soundBufferCreate(SoundOutputDevice* d, int channels, int bytes)
{
    if (!d || (channels != 1 && channels != 2) || bytes <= 0) return nullptr;
    auto* b = new SoundBuffer;
    b->device = d;
    b->channels = channels;
    b->frameBytes = 2 * channels;
    // Rounds down to whole frames: 1003 bytes of stereo become 1000, while 3 bytes become 0 and
    // are refused.
    b->size = bytes / b->frameBytes * b->frameBytes;
    if (b->size <= 0) {
        delete b;
        return nullptr;
    }
    b->samples.assign(size_t(b->size) / 2, 0);
    b->staging.assign(size_t(b->size), 0);
    // The buffer joins the list only once it is complete, since the mixer may walk the list as
    // soon as the lock is free.
    std::lock_guard<std::mutex> g(d->lock);
    d->buffers.push_back(b);
    return b;
}

// Unlisting under the lock means a running mix has finished with the buffer and later ones cannot
// find it, so the delete can happen outside the lock.
void soundBufferRelease(SoundBuffer* b)
{
    if (!b) return;
    SoundOutputDevice* d = b->device;
    {
        std::lock_guard<std::mutex> g(d->lock);
        d->buffers.erase(std::remove(d->buffers.begin(), d->buffers.end(), b), d->buffers.end());
    }
    delete b;
}

int soundBufferSize(const SoundBuffer* b) { return b ? b->size : 0; }

// With size 1000, offset 900 and 300 bytes, the first region is 100 bytes at 900 and the second
// 200 bytes at 0.
int soundRingRegions(int size, int offset, int bytes, int* firstOffset, int* firstBytes, int* secondBytes)
{
    if (size <= 0) return -1;
    offset %= size;
    // The % operator keeps the sign of the offset, so -100 in a size of 1000 has to be lifted to
    // 900.
    if (offset < 0) offset += size;
    bytes = std::clamp(bytes, 0, size);
    int first = std::min(bytes, size - offset);
    if (firstOffset) *firstOffset = offset;
    if (firstBytes) *firstBytes = first;
    if (secondBytes) *secondBytes = bytes - first;
    return 0;
}

// Takes no mutex, as the mixer does not read the staging bytes. Unlike soundRingRegions it refuses
// an offset outside the buffer; a length beyond the size is still cut to the size.
int soundBufferLock(SoundBuffer* b, int offset, int bytes, void** region1, int* bytes1, void** region2, int* bytes2,
                    bool wholeBuffer)
{
    if (!b) return -1;
    if (wholeBuffer) {
        offset = 0;
        bytes = b->size;
    }
    int off, n1, n2;
    if (offset < 0 || offset >= b->size || bytes < 0 || soundRingRegions(b->size, offset, bytes, &off, &n1, &n2) != 0)
        return -1;
    if (region1) *region1 = b->staging.data() + off;
    if (bytes1) *bytes1 = n1;
    if (region2) *region2 = n2 > 0 ? b->staging.data() : nullptr;
    if (bytes2) *bytes2 = n2;
    return 0;
}

// Copies one staged region into the playing samples; the caller holds the lock.
static int commitRegion(SoundBuffer* b, const void* region, int bytes)
{
    // An empty region counts as success, so the null second region of a lock that did not wrap can
    // be passed straight back.
    if (!region || bytes <= 0) return 0;
    const uint8_t* base = b->staging.data();
    const uint8_t* p = static_cast<const uint8_t*>(region);
    if (p < base || p + bytes > base + b->size) return -1;  // not a region of this buffer
    // Staging and samples have the same layout, so the distance from the staging start is also the
    // target offset.
    std::memcpy(reinterpret_cast<uint8_t*>(b->samples.data()) + (p - base), p, size_t(bytes));
    return 0;
}

// Both regions are tried even if the first is refused, so -1 can still mean that one of them was
// committed.
int soundBufferUnlock(SoundBuffer* b, void* region1, int bytes1, void* region2, int bytes2)
{
    if (!b) return -1;
    std::lock_guard<std::mutex> g(b->device->lock);
    int r1 = commitRegion(b, region1, bytes1);
    int r2 = commitRegion(b, region2, bytes2);
    return r1 == 0 && r2 == 0 ? 0 : -1;
}

int soundBufferWrite(SoundBuffer* b, int offset, const void* data, int bytes)
{
    void *p1, *p2;
    int n1, n2;
    if (!data || soundBufferLock(b, offset, bytes, &p1, &n1, &p2, &n2) != 0) return -1;
    std::memcpy(p1, data, size_t(n1));
    // The wrapped part continues in the source where the first region ended.
    if (n2 > 0) std::memcpy(p2, static_cast<const uint8_t*>(data) + n1, size_t(n2));
    return soundBufferUnlock(b, p1, n1, p2, n2);
}

// On a buffer that is already playing this changes only the loop flag; the cursor is not rewound.
int soundBufferPlay(SoundBuffer* b, int loop)
{
    if (!b) return -1;
    std::lock_guard<std::mutex> g(b->device->lock);
    b->playing = true;
    b->looping = loop != 0;
    return 0;
}

int soundBufferStop(SoundBuffer* b)
{
    if (!b) return -1;
    std::lock_guard<std::mutex> g(b->device->lock);
    b->playing = false;
    return 0;
}

int soundBufferStatus(const SoundBuffer* b)
{
    if (!b) return 0;
    std::lock_guard<std::mutex> g(b->device->lock);
    return (b->playing ? kSoundStatusPlaying : 0) | (b->playing && b->looping ? kSoundStatusLooping : 0);
}

int soundBufferPosition(const SoundBuffer* b)
{
    if (!b) return -1;
    std::lock_guard<std::mutex> g(b->device->lock);
    return b->cursor;
}

int soundBufferSetPosition(SoundBuffer* b, int bytes)
{
    // The size is fixed at creation, so it can be checked before taking the lock.
    if (!b || bytes < 0 || bytes >= b->size) return -1;
    std::lock_guard<std::mutex> g(b->device->lock);
    b->cursor = bytes / b->frameBytes * b->frameBytes;
    return 0;
}

int soundBufferSetVolume(SoundBuffer* b, int volume)
{
    if (!b || volume < kSoundVolumeMin || volume > kSoundVolumeMax) return -1;
    std::lock_guard<std::mutex> g(b->device->lock);
    b->volume = volume;
    updateGains(b);
    return 0;
}

// Null gives 0, the same value as full volume.
int soundBufferVolume(const SoundBuffer* b)
{
    if (!b) return 0;
    std::lock_guard<std::mutex> g(b->device->lock);
    return b->volume;
}

int soundBufferSetPan(SoundBuffer* b, int pan)
{
    if (!b || pan < kSoundPanLeft || pan > kSoundPanRight) return -1;
    std::lock_guard<std::mutex> g(b->device->lock);
    b->pan = pan;
    updateGains(b);
    return 0;
}

int soundBufferPan(const SoundBuffer* b)
{
    if (!b) return 0;
    std::lock_guard<std::mutex> g(b->device->lock);
    return b->pan;
}
