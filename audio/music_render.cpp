// Offline module render, one second (44,100 frames) at a time through the
// render's own channel buffers.
#include "audio/music_render.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/module_player.h"
#include "audio/music_stream.h"

// Renders a module to memory with a song and player state of its own, reusing the tick player and
// mixer of live playback. Each pass plays ticks until a full second is buffered, mixes it into a
// scratch block and copies that to the output, until the length is reached or the first pattern
// ends.
constexpr int kRenderStepFrames = 44100;

// Negative seconds give 0, and the cap of 3600 gives 158,760,000 frames, which still fits an int.
int musicRenderFrameLimit(int seconds) { return std::clamp(seconds, 0, kMusicRenderMaxSeconds) * kRenderStepFrames; }

int renderMusicToSample(const uint8_t* data, size_t size, int startOrder, int16_t* out, int seconds,
                        int ignorePatternEnd)
{
    int total = musicRenderFrameLimit(seconds);
    if (!data || size == 0 || !out || total <= 0) return 0;
    buildPeriodTables();
    buildMixClipTable();
    auto song = std::make_unique<ModuleSong>();
    loadModuleMemory(data, size, song.get());  // S3M, else XM, else MOD
    auto st = std::make_unique<MusicPlayerState>();
    allocateModuleBuffers(*st);
    startModuleSong(*st, song.get());
    st->firstPatternEndFrame = -1;
    song->globalVolume = 64;
    // musicFadeVolume takes musicPlayerLock, so calling this function with that lock held would
    // deadlock.
    st->fadeVolume = musicFadeVolume();  // a render made while the music is faded carries the fade
    // Set after startModuleSong, which puts orderIndex back to 0.
    st->orderIndex = (startOrder >= 0 && startOrder < kModuleMaxOrders) ? startOrder : 0;
    std::vector<int16_t> mix(size_t(kRenderStepFrames) * 2);
    int done = 0;
    bool patternEnded = false;
    while (done < total) {
        while (st->bufferedFrames < kRenderStepFrames) playModuleTick(*st);
        mixModuleChannels(*st, kRenderStepFrames, mix.data());
        if (ignorePatternEnd) {
            st->firstPatternEndFrame = -1;
        } else if (st->firstPatternEndFrame >= 0) {
            patternEnded = true;
            break;
        }
        int n = std::min(kRenderStepFrames, total - done);
        std::memcpy(out + size_t(done) * 2, mix.data(), size_t(n) * 4);
        done += n;
    }
    if (patternEnded) {
        // The marker counts from the start of the block just mixed, which the break left uncopied.
        // With one second done and a marker of 10,000, the result is 54,100 frames.
        int n = std::min({st->firstPatternEndFrame, kRenderStepFrames, total - done});
        std::memcpy(out + size_t(done) * 2, mix.data(), size_t(n) * 4);
        done += n;
    }
    freeModuleBuffers(*st);
    freeModuleSongData(*song);
    return done;
}
