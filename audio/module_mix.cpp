// The block step of the music stream: fades, player ticks until a block is
// buffered, song requests and the playlist advance, the channel mix and the
// output level meter.
#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio/module_player.h"

namespace {

bool buffersReady(const MusicPlayerState& st)
{
    if ((int)st.mixBuffer.size() < 2 * (kModuleChannelBufferFrames - kModuleMaxTickFrames)) return false;
    for (const auto& b : st.channelBuffers)
        if ((int)b.size() < 2 * kModuleChannelBufferFrames) return false;
    return true;
}

void applyFade(MusicPlayerState& st)
{
    switch (st.fadeMode) {
    case 1:
        st.fadeVolume -= st.fadeStep;
        if (st.fadeVolume < 0.0f) {
            st.fadeVolume = 0.0f;
            st.fadeMode = -1;
        }
        break;
    case 2:
        st.fadeVolume += st.fadeStep;
        if (st.fadeVolume > 1.0f) {
            st.fadeVolume = 1.0f;
            st.fadeMode = -1;
        }
        break;
    case 3:
        st.fadeVolume = 0.0f;
        st.fadeMode = -1;
        break;
    case 4:
        st.fadeVolume = 1.0f;
        st.fadeMode = -1;
        break;
    default: break;
    }
    st.fadeVolume = std::min(st.fadeVolume, st.musicVolume);
}

void applySongTempo(MusicPlayerState& st)
{
    st.tickRate = 50.0f;
    st.samplesPerTick = 882;
    st.speed = 6;
    const ModuleSong* song = st.currentSong;
    if (song && (song->isXm || song->isS3m)) {
        st.speed = song->initialSpeed;
        st.tickRate = (float)std::clamp(song->initialTempo, 32, 255) * 2.0f / 5.0f;
        st.samplesPerTick = (int)(44100.0f / st.tickRate);
    }
}

// A request for a song that is not in the playlist is dropped.
void switchToRequestedSong(MusicPlayerState& st)
{
    int index = st.requestedSongIndex;
    st.requestedSongIndex = -1;
    if (index < 0 || index >= st.songCount || index >= kModuleMaxSongs || !st.songs[index]) return;
    st.mixerRunning = 0;
    st.currentSongIndex = index;
    st.currentSong = st.songs[index];
    st.endOfSong = 0;
    st.orderIndex = st.row = st.tick = 0;
    st.patternDelay = 0;
    st.bufferedFrames = 0;
    resetModuleChannels(st);  // the buffered audio is dropped; ticks rewrite every frame they buffer
    applySongTempo(st);
    st.mixerRunning = 1;
}

void advancePlaylist(MusicPlayerState& st)
{
    int count = std::clamp(st.songCount, 0, kModuleMaxSongs);
    if (st.repeatSong != 1 && count > 0) {
        st.currentSongIndex++;
        if (st.currentSongIndex >= count || st.currentSongIndex < 0) st.currentSongIndex = 0;
    }
    st.orderIndex = st.row = st.tick = 0;
    st.patternDelay = 0;
    if (count > 0 && st.currentSongIndex >= 0 && st.currentSongIndex < count && st.songs[st.currentSongIndex])
        st.currentSong = st.songs[st.currentSongIndex];
    st.endOfSong = 0;
    resetModuleChannels(st);
    applySongTempo(st);
}

}  // namespace

void mixModuleChannels(MusicPlayerState& st, int frames, int16_t* out)
{
    frames = std::clamp(frames, 0, std::max(st.bufferedFrames, 0));
    const int nch = std::clamp(st.playerChannelCount, 0, kModuleMaxChannels);
    const int values = 2 * frames;
    // Every channel enters at half level; the running sum is clamped to
    // -32767..32767 after each channel, as a lookup in clipTable would. A
    // channel adds only the values below its sound end (past it, its
    // contribution is 0, which leaves the clamped sum as it is).
    struct Source {
        const int16_t* data;
        int end;  // values that count
    };
    Source sources[kModuleMaxChannels];
    int count = 0;
    for (int c = 0; c < nch; c++) {
        const auto& buf = st.channelBuffers[c];
        const int end = std::min({values, 2 * std::max(st.channelSoundEnd[c], 0), (int)buf.size()});
        if (end > 0) sources[count++] = {buf.data(), end};
    }
    // Ranges of values with the same channels: split where a channel ends.
    int cuts[kModuleMaxChannels + 1];
    int cutCount = 0;
    for (int k = 0; k < count; k++) cuts[cutCount++] = sources[k].end;
    cuts[cutCount++] = values;
    std::sort(cuts, cuts + cutCount);
    int from = 0;
    for (int k = 0; k < cutCount; k++) {
        const int to = cuts[k];
        if (to <= from) continue;
        const int16_t* active[kModuleMaxChannels];
        int n = 0;
        for (int j = 0; j < count; j++)
            if (sources[j].end >= to) active[n++] = sources[j].data;  // in channel order
        int i = from;
#if defined(__SSE2__)
        const __m128i low = _mm_set1_epi16(-32767);
        for (; i + 8 <= to; i += 8) {
            __m128i acc = _mm_setzero_si128();
            for (int j = 0; j < n; j++) {
                const __m128i v = _mm_srai_epi16(_mm_loadu_si128((const __m128i*)(active[j] + i)), 1);
                acc = _mm_max_epi16(_mm_adds_epi16(acc, v), low);  // saturates at 32767, then the symmetric floor
            }
            _mm_storeu_si128((__m128i*)(out + i), acc);
        }
#endif
        for (; i < to; i++) {
            int acc = 0;
            for (int j = 0; j < n; j++) acc = std::clamp(acc + (active[j][i] >> 1), -32767, 32767);
            out[i] = (int16_t)acc;
        }
        from = to;
    }
    // The frames left are moved to the start; only those below a channel's
    // sound end hold anything.
    for (int c = 0; c < nch; c++) {
        auto& b = st.channelBuffers[c];
        int& end = st.channelSoundEnd[c];
        const int keep = 2 * (std::min(st.bufferedFrames, end) - frames);
        if (keep > 0 && (int)b.size() >= values + keep) memmove(b.data(), b.data() + values, sizeof(int16_t) * keep);
        end = std::max(end - frames, 0);
    }
    st.bufferedFrames -= frames;
}

const int16_t* mixMusicStep(MusicPlayerState& st, int frames)
{
    buildPeriodTables();
    buildMixClipTable();
    frames = std::clamp(frames, 0, kModuleChannelBufferFrames - kModuleMaxTickFrames);
    if (!buffersReady(st)) {
        // Nothing to mix into: hand back silence when the mix buffer can hold it.
        if ((int)st.mixBuffer.size() < 2 * frames) st.mixBuffer.assign(2 * (size_t)frames, 0);
        std::fill(st.mixBuffer.begin(), st.mixBuffer.begin() + 2 * frames, (int16_t)0);
        return st.mixBuffer.data();
    }
    while (st.bufferedFrames < frames) {
        applyFade(st);
        playModuleTick(st);
        if (st.playing == 1 && st.requestedSongIndex != -1) switchToRequestedSong(st);
        else if (st.endOfSong == 1 && st.playing == 1) advancePlaylist(st);
    }
    int16_t* out = st.mixBuffer.data();
    mixModuleChannels(st, frames, out);
    if (st.levelMeterOn && frames > 0) {
        // The sums are whole numbers far below 2^53: summed exactly as integers.
        int64_t left = 0, right = 0;
        int i = 0;
#if defined(__SSE2__)
        const __m128i leftMask = _mm_set1_epi32(0x0000FFFF), rightMask = _mm_set1_epi32((int)0xFFFF0000u);
        const __m128i ones = _mm_set1_epi16(1);
        while (i + 4 <= frames) {
            // Up to 8,192 frames a round: each 32-bit lane stays below 2^31.
            const int stop = std::min(frames, i + 8192) & ~3;
            __m128i l = _mm_setzero_si128(), r = _mm_setzero_si128();
            for (; i < stop; i += 4) {
                const __m128i v = _mm_loadu_si128((const __m128i*)(out + 2 * i));
                const __m128i a =
                    _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));  // |v|; mixed values are above -32768
                l = _mm_add_epi32(l, _mm_madd_epi16(_mm_and_si128(a, leftMask), ones));
                r = _mm_add_epi32(r, _mm_madd_epi16(_mm_and_si128(a, rightMask), ones));
            }
            alignas(16) int32_t lanes[8];
            _mm_store_si128((__m128i*)lanes, l);
            _mm_store_si128((__m128i*)(lanes + 4), r);
            left += (int64_t)lanes[0] + lanes[1] + lanes[2] + lanes[3];
            right += (int64_t)lanes[4] + lanes[5] + lanes[6] + lanes[7];
        }
#endif
        for (; i < frames; i++) {
            left += std::abs((int)out[2 * i]);
            right += std::abs((int)out[2 * i + 1]);
        }
        st.levelLeft = (int)((double)left / frames);
        st.levelRight = (int)((double)right / frames);
    }
    return out;
}
