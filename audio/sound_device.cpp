// Sound device, sound-effect slots, the WAV and OGG Vorbis effect loaders and
// the resampler.
#include "audio/sound_device.h"
#include "base/file_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/ogg_callbacks.h"

// Owns the sound device and the table of sound effects. The loaders turn their input into 16-bit
// samples, resample them where needed and hand them to soundFromSamples, which takes a free slot,
// creates an output buffer and fills it. Through the slot arrays shutdownSoundDevice finds the
// live sounds and releases them, after the registered stream stoppers have run and before the
// device closes. The memory callbacks for vorbisfile serve both the effect decoder here and the
// stream player.
int soundSlotUsed[kSoundSlotCount];
SoundObject* soundSlotTable[kSoundSlotCount];
SoundOutputDevice* soundDevice = nullptr;
int soundAvailable = 0;
// These three are second results of resampleTo44100 and decodeOggToSamples; the next call
// overwrites them, so a caller must read them first.
int resampledSampleCount = 0;
int decodedSampleCount = 0;
int decodedSampleRate = 0;

// Entries stay registered after a stop, so a stopper must cope with being called when its stream
// is not open. The OGG player uses index 1.
static void (*streamStoppers[2])() = {nullptr, nullptr};

void setSoundStreamStopper(int which, void (*stop)())
{
    if (which >= 0 && which < 2) streamStoppers[which] = stop;
}

// The streams' threads are std::threads of static records: one still running
// when the program ends would be destroyed joinable, which aborts the
// program. The first device opened registers this, so that every end
// (main's return or an exit anywhere) stops the streams, joining their
// threads, and closes the device; registered at run time, it runs before
// any static record is destroyed.
static void shutdownSoundDeviceAtExit() { shutdownSoundDevice(); }

int initSoundDevice(void* window, SoundOutputBackend backend)
{
    (void)window;
    if (soundDevice) return 1;  // already open: the live slots stay valid
    for (int i = 0; i < kSoundSlotCount; i++) soundSlotUsed[i] = 0;
    soundDevice = soundOutputOpen(backend);
    if (!soundDevice) return -1;
    soundAvailable = 1;
    static bool exitStopRegistered = false;
    if (!exitStopRegistered) exitStopRegistered = std::atexit(shutdownSoundDeviceAtExit) == 0;
    return 1;
}

// Deletes the SoundObjects themselves, so pointers kept elsewhere must not be used or released
// afterwards. A second call finds no slot or device left to release.
void shutdownSoundDevice()
{
    for (auto& stop : streamStoppers)  // no stream thread may write into a released buffer
        if (stop) stop();
    for (int i = 0; i < kSoundSlotCount; i++) {
        if (soundSlotUsed[i] == 1 && soundSlotTable[i]) {
            soundSlotUsed[i] = 0;
            soundBufferRelease(soundSlotTable[i]->buffer);
            delete soundSlotTable[i];
            soundSlotTable[i] = nullptr;
        }
    }
    if (soundDevice) soundOutputClose(soundDevice);
    soundDevice = nullptr;
    soundAvailable = 0;
}

SoundObject* createSoundObject(int sizeBytes)
{
    if (!soundDevice || sizeBytes <= 0) return nullptr;
    int slot = -1;
    for (int i = 0; i < kSoundSlotCount; i++) {
        if (soundSlotUsed[i] != 1) {
            slot = i;
            break;
        }
    }
    if (slot < 0) return nullptr;  // all 512 slots hold live sounds
    // The slot is marked only once the buffer exists, so a failed creation leaves the table as it
    // was.
    SoundBuffer* buffer = soundBufferCreate(soundDevice, 1, sizeBytes);
    if (!buffer) return nullptr;
    auto* sound = new SoundObject{slot, buffer};
    soundSlotUsed[slot] = 1;
    soundSlotTable[slot] = sound;
    return sound;
}

void writeSoundData(SoundObject* sound, const void* data, int sizeBytes)
{
    if (!sound || !data || sizeBytes <= 0) return;
    // Longer data is cut to the buffer. The locked range starts at 0 and does not run past the
    // end, so only the first of the two parts is filled.
    sizeBytes = std::min(sizeBytes, soundBufferSize(sound->buffer));
    void *p1, *p2;
    int n1, n2;
    if (soundBufferLock(sound->buffer, 0, sizeBytes, &p1, &n1, &p2, &n2) != 0) return;
    std::memcpy(p1, data, size_t(n1));
    soundBufferUnlock(sound->buffer, p1, n1, nullptr, 0);
}

void playSoundObject(SoundObject* sound, int loop)
{
    if (soundAvailable != 1 || !sound) return;
    // A sound that has only just begun is not rewound; past kSoundRestartBytes a new play starts
    // from the beginning.
    if (soundBufferPosition(sound->buffer) > kSoundRestartBytes) soundBufferSetPosition(sound->buffer, 0);
    soundBufferPlay(sound->buffer, loop);
}

void stopSoundObject(SoundObject* sound)
{
    if (sound) soundBufferStop(sound->buffer);
}

int isSoundPlaying(SoundObject* sound)
{
    if (!sound) return 0;
    return (soundBufferStatus(sound->buffer) & kSoundStatusPlaying) ? 1 : 0;
}

// Maps 0, 0.5 and 1 to -10000, 0 and 10000.
int soundPanValue(float pan) { return int(pan * 20000.0f - 10000.0f); }

int soundVolumeValue(float volume)
{
    // Also keeps zero and negative volumes away from the logarithm. Adding 0.5 before the floor
    // rounds to the nearest: volume 0.5 gives -1386.29 and so -1386, volume 1 gives 0.
    if (volume < 0.001f) return kSoundVolumeMin;
    return int(std::floor(std::log(double(volume)) * 2000.0 + 0.5));
}

// Out-of-range values are refused by the output; the buffer keeps its setting.
void setSoundPan(SoundObject* sound, float pan)
{
    if (sound) soundBufferSetPan(sound->buffer, soundPanValue(pan));
}

void setSoundVolume(SoundObject* sound, float volume)
{
    if (sound) soundBufferSetVolume(sound->buffer, soundVolumeValue(volume));
}

void releaseSoundObject(SoundObject* sound)
{
    if (!sound) return;
    soundBufferRelease(sound->buffer);
    // The slot is given back only if the table still holds this very object, so another sound's
    // entry is not cleared.
    if (sound->slot >= 0 && sound->slot < kSoundSlotCount && soundSlotTable[sound->slot] == sound) {
        soundSlotUsed[sound->slot] = 0;
        soundSlotTable[sound->slot] = nullptr;
    }
    delete sound;
}

// A sound object holding count 16-bit samples; null when it cannot be made.
static SoundObject* soundFromSamples(const int16_t* samples, int count)
{
    // Callers pass a failed resampling result straight in; it ends here as null.
    if (!samples || count <= 0) return nullptr;
    SoundObject* sound = createSoundObject(count * 2);
    if (sound) writeSoundData(sound, samples, count * 2);
    return sound;
}

SoundObject* loadSoundMemory(const uint8_t* data, int size)
{
    if (!data || size <= 0) return nullptr;
    int8_t* decoded = decodeOggToSamples(data, size);
    if (!decoded) return loadWavSound(data, size);
    int count = decodedSampleCount, rate = decodedSampleRate;
    auto* wide = static_cast<int16_t*>(std::malloc(size_t(std::max(count, 1)) * 2));
    for (int i = 0; i < count; i++) wide[i] = int16_t(decoded[i] * 256);  // the byte becomes the high byte
    std::free(decoded);
    SoundObject* sound = nullptr;
    if (rate == soundSampleRate || rate <= 0) {
        sound = soundFromSamples(wide, count);
    } else {  // a stream at another rate would play at the wrong pitch
        int16_t* resampled = resampleTo44100(wide, count, rate);
        sound = soundFromSamples(resampled, resampledSampleCount);
        std::free(resampled);
    }
    std::free(wide);
    return sound;
}

SoundObject* loadSoundFile(const char* path)
{
    std::vector<uint8_t> bytes;
    if (!readFileBytes(path, bytes) || bytes.empty()) return nullptr;
    return loadSoundMemory(bytes.data(), int(bytes.size()));
}

static int32_t readLe32(const uint8_t* p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

static int readLe16(const uint8_t* p) { return int(p[0]) | int(p[1]) << 8; }

// Takes the fields at fixed offsets and does not walk the chunks. The caller frees the returned
// block with std::free; count and rate may be null and are 0 on failure.
int16_t* readWavSamples(const uint8_t* data, int size, int* count, int* rate)
{
    if (count) *count = 0;
    if (rate) *rate = 0;
    if (!data || size < kWavHeaderBytes) return nullptr;
    int32_t sampleRate = readLe32(data + 24);
    int bits = readLe16(data + 34);
    int32_t dataBytes = readLe32(data + 40);
    if (sampleRate <= 0 || dataBytes <= 0) return nullptr;
    dataBytes = std::min(dataBytes, int32_t(size - kWavHeaderBytes));  // never past the image
    // Any depth other than 8 is read as 16 bits; an odd last byte is dropped, so 101 bytes give 50
    // samples.
    int n = bits == 8 ? dataBytes : dataBytes / 2;
    if (n <= 0) return nullptr;
    // The limit is checked against the length after resampling, so a tiny declared rate is refused
    // before memory is taken.
    if (double(soundSampleRate) / sampleRate * n > double(kSoundMaxSamples)) return nullptr;
    auto* samples = static_cast<int16_t*>(std::malloc(size_t(n) * 2));
    const uint8_t* p = data + kWavHeaderBytes;
    if (bits == 8) {
        // 8-bit WAV data is unsigned with its middle at 128: 0 becomes -32768, 128 becomes 0 and
        // 255 becomes 32512.
        for (int i = 0; i < n; i++) samples[i] = int16_t((int(p[i]) - 128) * 256);
    } else {
        for (int i = 0; i < n; i++) samples[i] = int16_t(readLe16(p + 2 * i));
    }
    if (count) *count = n;
    if (rate) *rate = sampleRate;
    return samples;
}

SoundObject* loadWavSound(const uint8_t* data, int size)
{
    int count, rate;
    int16_t* samples = readWavSamples(data, size, &count, &rate);
    if (!samples) return nullptr;
    int16_t* resampled = resampleTo44100(samples, count, rate);
    std::free(samples);
    SoundObject* sound = soundFromSamples(resampled, resampledSampleCount);
    std::free(resampled);
    return sound;
}

int16_t* resampleTo44100(const int16_t* in, int count, int rate)
{
    resampledSampleCount = 0;
    if (!in || count <= 0 || rate <= 0) return nullptr;
    // 1000 samples at 22,050 Hz give 44100 / 22050 x 1000 = 2000 outputs.
    float length = 44100.0f / float(rate) * float(count);
    if (!(length < float(kSoundMaxSamples) + 1.0f)) return nullptr;
    int n = int(length);
    if (n <= 0) return nullptr;
    auto* out = static_cast<int16_t*>(std::malloc(size_t(n) * 2));
    for (int i = 0; i < n; i++) {
        // The source step is (count - 2) / n: the output ends just before the last input sample.
        float x = float(i) * float(count - 2) / float(n);
        int k = int(x);
        float f = x - float(k);
        // A single input sample makes x zero or slightly negative; k is still 0 and s1 falls back
        // to s0, so the sample is simply repeated.
        float s0 = (k >= 0 && k < count) ? float(in[k]) : 0.0f;
        float s1 = (k + 1 >= 0 && k + 1 < count) ? float(in[k + 1]) : s0;
        out[i] = int16_t(int((s1 - s0) * f + s0));
    }
    resampledSampleCount = n;
    return out;
}

size_t oggMemoryRead(void* destination, size_t size, size_t count, void* source)
{
    auto* src = static_cast<OggMemorySource*>(source);
    if (!src || !src->data || !destination) return 0;
    // The result counts bytes, which equals the item count fread would give because vorbisfile
    // reads items of size 1. A return of 0 marks the end of the data.
    int64_t wanted = int64_t(size) * int64_t(count);
    int64_t left = int64_t(src->size) - src->position;
    if (left < 0) left = 0;
    if (wanted > left) wanted = left;
    if (wanted <= 0) return 0;
    std::memcpy(destination, src->data + src->position, size_t(wanted));
    src->position += int32_t(wanted);
    return size_t(wanted);
}

int oggMemorySeek(void* source, int64_t offset, int whence)
{
    auto* src = static_cast<OggMemorySource*>(source);
    if (!src) return -1;
    int32_t off = int32_t(offset);  // the source is at most 2 GB
    int64_t pos = src->position;
    if (whence == SEEK_SET) pos = off;
    else if (whence == SEEK_END) pos = int64_t(src->size) - off;
    else if (whence == SEEK_CUR) pos = pos + off;
    // oggMemoryRead adds the position to the data pointer and relies on it lying within 0 to size.
    // A seek past either end is cut to that end and still reports success.
    src->position = int32_t(std::clamp<int64_t>(pos, 0, src->size));
    return 0;
}

int oggMemoryClose(void*) { return 0; }  // the data belongs to the caller

long oggMemoryTell(void* source)
{
    auto* src = static_cast<OggMemorySource*>(source);
    return src ? src->position : -1;
}

ov_callbacks oggMemoryCallbacks()
{
    ov_callbacks cb;
    cb.read_func = oggMemoryRead;
    // ogg_int64_t need not be the same type as int64_t, in which case the function itself would
    // not match the pointer; the lambda converts the offset.
    cb.seek_func = [](void* s, ogg_int64_t o, int w) { return oggMemorySeek(s, o, w); };
    cb.close_func = oggMemoryClose;
    cb.tell_func = oggMemoryTell;
    return cb;
}

int8_t* decodeOggToSamples(const uint8_t* data, int size)
{
    decodedSampleCount = 0;
    decodedSampleRate = 0;
    if (!data || size <= 0) return nullptr;
    OggMemorySource source{data, size, 0};
    OggVorbis_File vf;
    if (ov_open_callbacks(&source, &vf, nullptr, 0, oggMemoryCallbacks()) < 0) return nullptr;
    ov_comment(&vf, -1);
    vorbis_info* info = ov_info(&vf, -1);
    int channels = info ? info->channels : 0;
    int rate = info ? int(info->rate) : 0;
    if (channels <= 0) {
        ov_clear(&vf);
        return nullptr;
    }
    // The total is only a hint: appends are bounded by what was decoded, never by it.
    int64_t total = ov_pcm_total(&vf, -1);
    // The cap counts interleaved samples, so kSoundMaxSamples frames fit whatever the channel
    // count.
    const size_t limit = size_t(kSoundMaxSamples) * size_t(channels);
    std::vector<int8_t> pcm;
    if (total > 0) pcm.reserve(std::min(size_t(total) * size_t(channels), limit));
    char scratch[1024];
    int bitstream = 0;
    for (;;) {
        long n = ov_read(&vf, scratch, sizeof scratch, 0, 1, 1, &bitstream);
        if (n == 0) break;
        // An error midway discards what was decoded, and loadSoundMemory then tries the data as
        // WAV.
        if (n < 0) {
            ov_clear(&vf);
            return nullptr;
        }
        size_t take = std::min(size_t(n), limit - pcm.size());
        pcm.insert(pcm.end(), scratch, scratch + take);
        if (pcm.size() >= limit) break;
    }
    ov_clear(&vf);
    int frames = int(pcm.size() / size_t(channels));
    // At least one byte is requested so that an OGG stream without frames still yields a pointer;
    // loadSoundMemory takes null as the cue to try WAV.
    auto* out = static_cast<int8_t*>(std::malloc(size_t(std::max(frames, 1))));
    for (int i = 0; i < frames; i++) {
        const int8_t* f = pcm.data() + size_t(i) * channels;
        if (channels == 1) {
            out[i] = f[0];
        } else if (channels == 2) {
            out[i] = int8_t(f[0] / 2 + f[1] / 2);  // each side halved, truncated toward zero
        } else {
            int sum = 0;
            for (int c = 0; c < channels; c++) sum += f[c];
            out[i] = int8_t(sum / channels);
        }
    }
    decodedSampleCount = frames;
    decodedSampleRate = rate;
    return out;
}
