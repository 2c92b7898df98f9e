// The OGG stream player: decoder, block conversion, stream thread and stop
// hand-shake.
#include "audio/ogg_stream.h"
#include "base/file_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

// Plays one OGG Vorbis file held in memory. A load copies the file into the player record, opens
// the decoder, creates the stream buffer and starts a thread, which then alternates between
// writing outputBlock to the buffer and decoding the next block into it. Decoded PCM passes
// through pendingBuffer as 44,100 Hz stereo, which turns the decoder's varying read sizes into
// fixed blocks. Other threads reach the running one through atomics, and a stop joins it before
// freeing what it uses.
OggStreamPlayer oggStreamPlayer;

constexpr int kOggReadBytes = 16384;

static void freeFileBlock(OggStreamPlayer& p)
{
    std::free(p.fileBlock);
    p.fileBlock = nullptr;
    p.source = {nullptr, 0, 0};
}

static void clearVorbis(OggStreamPlayer& p)
{
    if (p.vorbisOpen) ov_clear(&p.vorbisFile);
    p.vorbisOpen = false;
}

// Opens the decoder over the file block: 0; -1 when it is no OGG Vorbis stream; -2
// when its header declares a sample rate outside kOggStreamMinRate to
// kOggStreamMaxRate (the header holds 32 bits, so the rate is taken whole before any
// conversion), which the rate conversion could not turn into a bounded output.
static int openVorbis(OggStreamPlayer& p)
{
    // A looping stream comes here again with the position at the end of the block, so reading has
    // to be put back to the start.
    p.source.position = 0;
    if (ov_open_callbacks(&p.source, &p.vorbisFile, nullptr, 0, oggMemoryCallbacks()) < 0) {
        p.vorbisOpen = false;
        return -1;
    }
    p.vorbisOpen = true;
    ov_comment(&p.vorbisFile, -1);
    vorbis_info* info = ov_info(&p.vorbisFile, -1);
    int64_t rate = info ? int64_t(info->rate) : 0;
    if (rate < kOggStreamMinRate || rate > kOggStreamMaxRate) {
        std::fprintf(stderr, "OGG stream refused: its sample rate of %lld Hz is outside %d to %d Hz.\n",
                     static_cast<long long>(rate), kOggStreamMinRate, kOggStreamMaxRate);
        std::fflush(stderr);
        clearVorbis(p);
        return -2;
    }
    p.channels = info->channels > 0 ? info->channels : 2;
    p.rate = int(rate);
    return 0;
}

// Works on its own copy, so the caller may drop data as soon as this returns. Only loop == 1
// loops. When the decoder refuses the stream, the copy is freed again.
int openOggStreamDecoder(OggStreamPlayer& p, const uint8_t* data, int size, int loop)
{
    if (!data || size <= 0) return -1;
    p.fileBlock = static_cast<uint8_t*>(std::malloc(size_t(size)));
    std::memcpy(p.fileBlock, data, size_t(size));
    p.source = {p.fileBlock, size, 0};
    p.loopPlayback = loop == 1;
    if (int result = openVorbis(p); result != 0) {
        freeFileBlock(p);
        return result;
    }
    p.decodeActive = 1;
    p.pendingBuffer.clear();
    p.pendingBuffer.reserve(size_t(kStreamHalfBytes));
    p.outputBlock.assign(size_t(kStreamBlockFrames) * 2, 0);
    // Without this reset the first frame would be blended with the last one of the stream played
    // before.
    p.resamplePhase = 0.0;
    p.resampleHavePrevious = false;
    return 0;
}

void closeOggStreamDecoder(OggStreamPlayer& p)
{
    clearVorbis(p);
    freeFileBlock(p);
    p.pendingBuffer.clear();
    p.decodeActive = 0;
}

// Appends one decoded stereo frame at 44,100 Hz, converting the stream's rate
// by linear interpolation when it differs.
static void appendFrame(OggStreamPlayer& p, int16_t left, int16_t right)
{
    if (p.rate == 44100) {
        p.pendingBuffer.push_back(left);
        p.pendingBuffer.push_back(right);
        return;
    }
    // Interpolation needs two neighbours, so the first frame is only remembered and comes out once
    // the second arrives.
    if (!p.resampleHavePrevious) {
        p.resamplePrevious[0] = left;
        p.resamplePrevious[1] = right;
        p.resampleHavePrevious = true;
        return;
    }
    // The step is the distance between two outputs in input frames, the phase the position between
    // the previous frame and this one. At 22,050 Hz the step is 0.5 and each pair gives outputs at
    // 0 and 0.5. At 88,200 Hz it is 2: the phase goes from 0 to 2, then to 1, so the next pair
    // gives nothing.
    double step = double(p.rate) / 44100.0;
    while (p.resamplePhase < 1.0) {
        double f = p.resamplePhase;
        p.pendingBuffer.push_back(int16_t(p.resamplePrevious[0] + (left - p.resamplePrevious[0]) * f));
        p.pendingBuffer.push_back(int16_t(p.resamplePrevious[1] + (right - p.resamplePrevious[1]) * f));
        p.resamplePhase += step;
    }
    p.resamplePhase -= 1.0;
    p.resamplePrevious[0] = left;
    p.resamplePrevious[1] = right;
}

// Converts n bytes of interleaved 16-bit PCM in the stream's layout to stereo.
static void appendPcm(OggStreamPlayer& p, const char* bytes, long n)
{
    int ch = p.channels;
    long frames = n / (2 * ch);
    const int16_t* s = reinterpret_cast<const int16_t*>(bytes);
    if (ch == 2 && p.rate == 44100) {
        p.pendingBuffer.insert(p.pendingBuffer.end(), s, s + frames * 2);
        return;
    }
    for (long i = 0; i < frames; i++) {
        const int16_t* f = s + i * ch;
        appendFrame(p, f[0], ch == 1 ? f[0] : f[1]);  // mono on both sides; beyond two: the front pair
    }
}

int16_t scaleOggSample(int16_t sample, float volume)
{
    float v = float(sample) * volume;
    // The comparison is negated so that NaN enters this branch too. Further down, 20000 at volume
    // 2 gives 40000 and is cut to 32767; -3 at 0.5 gives -1.5 and becomes -1.
    if (!(v > -32768.0f)) return v != v ? 0 : -32768;  // NaN volume: silence
    if (v > 32767.0f) return 32767;
    return int16_t(int(v));
}

const int16_t* decodeOggStreamBlock(OggStreamPlayer& p, int frames)
{
    frames = std::clamp(frames, 0, kStreamBlockFrames * 4);
    size_t needed = size_t(frames) * 2;
    if (p.outputBlock.size() < needed) p.outputBlock.resize(needed);
    int16_t* out = p.outputBlock.data();
    if (p.decodeActive == 1) {
        bool ended = false;
        // appendPcm reads these bytes as int16_t, hence the alignment.
        alignas(int16_t) char scratch[kOggReadBytes];
        bool loopedWithoutData = false;
        while (p.pendingBuffer.size() < needed && !ended) {
            int bitstream = 0;
            long n = p.vorbisOpen ? ov_read(&p.vorbisFile, scratch, kOggReadBytes, 0, 2, 1, &bitstream) : -1;
            if (n > 0) {
                appendPcm(p, scratch, n);
                loopedWithoutData = false;
            } else if (n == 0 && p.loopPlayback && !loopedWithoutData) {
                clearVorbis(p);  // back to the start: a looping stream goes on without a gap
                // pendingBuffer and the resampling phase are left alone, so the start of the file
                // follows directly on its last frames in the same block.
                if (openVorbis(p) != 0) {
                    freeFileBlock(p);
                    p.decodeActive = 0;
                    ended = true;
                }
                loopedWithoutData = true;  // a stream that yields nothing must not spin here
            } else {
                clearVorbis(p);
                freeFileBlock(p);
                if (n < 0 || loopedWithoutData) p.decodeActive = 0;
                ended = true;
            }
        }
        if (ended) {
            size_t have = std::min(p.pendingBuffer.size(), needed);
            std::copy(p.pendingBuffer.begin(), p.pendingBuffer.begin() + long(have), out);
            std::fill(out + have, out + needed, int16_t(0));
            p.pendingBuffer.clear();
            p.decodeActive = 0;
        } else {
            std::copy(p.pendingBuffer.begin(), p.pendingBuffer.begin() + long(needed), out);
            p.pendingBuffer.erase(p.pendingBuffer.begin(), p.pendingBuffer.begin() + long(needed));
        }
    } else {
        std::fill(out, out + needed, int16_t(0));
    }
    // Read once, so one factor holds for the whole block; pendingBuffer stays unscaled, so a
    // change also reaches samples already decoded.
    float volume = p.oggVolume.load();
    if (volume != 1.0f)
        for (size_t i = 0; i < needed; i++) out[i] = scaleOggSample(out[i], volume);
    if (p.levelMeterOn.load() && frames > 0) {
        double sl = 0, sr = 0;
        for (int i = 0; i < frames; i++) {
            sl += std::abs(int(out[2 * i]));
            sr += std::abs(int(out[2 * i + 1]));
        }
        p.levelLeft = int16_t(int(sl / frames));
        p.levelRight = int16_t(int(sr / frames));
        streamLevelLeft = p.levelLeft.load();
        streamLevelRight = p.levelRight.load();
    }
    return out;
}

static void oggStreamThread(OggStreamPlayer* p)
{
    decodeOggStreamBlock(*p, kStreamBlockFrames);
    if (startStreamPlayback(p->stream, &p->stopRequest) == 0) {
        while (!p->stopRequest) {
            if (writeStreamBuffer(p->stream, p->outputBlock.data(), kStreamBlockBytes, &p->stopRequest) != 0) break;
            decodeOggStreamBlock(*p, kStreamBlockFrames);
            for (int i = 0; i < 7 && !p->stopRequest; i++) platformSleep(10);  // 70 ms per 80 ms block
        }
    }
    // Reached on every way out. playerOpen stays 1 when playback could not start or a write
    // failed, so stopOggStream is still needed before another load.
    p->stopAcknowledged = 1;
}

static void stopGlobalOggStream() { stopOggStream(oggStreamPlayer); }

const char* loadOggStreamMemory(OggStreamPlayer& p, const uint8_t* data, int size, int loop)
{
    // Also keeps the thread assignment below from replacing a thread that is still joinable, which
    // would end the program.
    if (p.playerOpen) return "Close OGG player before";
    if (!soundDevice) return "No sound device";
    switch (openOggStreamDecoder(p, data, size, loop)) {
    case 0: break;
    case -2: return "OGG sample rate out of range";
    default: return "File isn't OGG Vorbis";
    }
    if (createStreamBuffer(p.stream, soundDevice, kStreamBufferFrames) != 0) {
        closeOggStreamDecoder(p);
        return "No sound device";
    }
    // The flags must be reset before the thread exists: a stopRequest left from the last stop
    // would end it at once.
    p.stopAcknowledged = 0;
    p.stopRequest = 0;
    p.playerOpen = 1;
    // Only the global player is stopped by shutdownSoundDevice; the owner of another one has to
    // stop it before the device closes.
    if (&p == &oggStreamPlayer) setSoundStreamStopper(1, stopGlobalOggStream);
    p.thread = std::thread(oggStreamThread, &p);
    return nullptr;
}

const char* loadOggStreamMemory(const uint8_t* data, int size, int loop)
{
    return loadOggStreamMemory(oggStreamPlayer, data, size, loop);
}

const char* loadOggStream(const char* path, int loop)
{
    if (oggStreamPlayer.playerOpen) return "Close OGG player before";
    std::vector<uint8_t> bytes;
    if (!readFileBytes(path, bytes)) return "File doesn't exist";
    if (bytes.empty()) return "File isn't OGG Vorbis";
    return loadOggStreamMemory(oggStreamPlayer, bytes.data(), int(bytes.size()), loop);
}

// Must not run on the stream thread, which would then join itself. On a player that is not open it
// releases nothing, so it can be called repeatedly.
void stopOggStream(OggStreamPlayer& p)
{
    bool wasOpen = p.playerOpen != 0;
    if (wasOpen) {
        p.stopAcknowledged = 0;
        p.stopRequest = 1;
        if (p.thread.joinable()) p.thread.join();  // nothing is freed under the thread
    }
    p.pendingBuffer.clear();
    p.decodeActive = 0;
    if (wasOpen) {
        closeOggStreamDecoder(p);
        releaseStreamBuffer(p.stream);
        p.outputBlock.clear();
    }
    // Cleared last: until everything is released, a load is still refused.
    p.playerOpen = 0;
}

void stopOggStream() { stopOggStream(oggStreamPlayer); }

// Takes effect with the next block decoded; blocks already in the stream buffer keep the old
// volume.
void setOggVolume(float volume) { oggStreamPlayer.oggVolume = volume; }
