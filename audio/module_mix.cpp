// The block step of the music stream: fades, player ticks until a block is
// buffered, song requests and the playlist advance, the channel mix and the
// output level meter.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/module_player.h"

namespace {

bool buffersReady(const MusicPlayerState& st) {
  if ((int)st.mixBuffer.size() < 2 * (kModuleChannelBufferFrames - kModuleMaxTickFrames)) return false;
  for (const auto& b : st.channelBuffers)
    if ((int)b.size() < 2 * kModuleChannelBufferFrames) return false;
  return true;
}

void applyFade(MusicPlayerState& st) {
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

void applySongTempo(MusicPlayerState& st) {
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
void switchToRequestedSong(MusicPlayerState& st) {
  int index = st.requestedSongIndex;
  st.requestedSongIndex = -1;
  if (index < 0 || index >= st.songCount || index >= kModuleMaxSongs || !st.songs[index]) return;
  st.mixerRunning = 0;
  st.currentSongIndex = index;
  st.currentSong = st.songs[index];
  st.endOfSong = 0;
  st.orderIndex = st.row = st.tick = 0;
  st.patternDelay = st.patternLoopRow = st.patternLoopCount = 0;
  st.bufferedFrames = 0;
  resetModuleChannels(st);  // the buffered audio is dropped; ticks rewrite every frame they buffer
  applySongTempo(st);
  st.mixerRunning = 1;
}

void advancePlaylist(MusicPlayerState& st) {
  int count = std::clamp(st.songCount, 0, kModuleMaxSongs);
  if (st.repeatSong != 1 && count > 0) {
    st.currentSongIndex++;
    if (st.currentSongIndex >= count || st.currentSongIndex < 0) st.currentSongIndex = 0;
  }
  st.orderIndex = st.row = st.tick = 0;
  st.patternDelay = st.patternLoopRow = st.patternLoopCount = 0;
  if (count > 0 && st.currentSongIndex >= 0 && st.currentSongIndex < count && st.songs[st.currentSongIndex])
    st.currentSong = st.songs[st.currentSongIndex];
  st.endOfSong = 0;
  resetModuleChannels(st);
  applySongTempo(st);
}

}  // namespace

void mixModuleChannels(MusicPlayerState& st, int frames, int16_t* out) {
  frames = std::clamp(frames, 0, std::max(st.bufferedFrames, 0));
  const int nch = std::clamp(st.playerChannelCount, 0, kModuleMaxChannels);
  const int values = 2 * frames;
  // Every channel enters at half level; the running sum is clamped to
  // -32767..32767 after each channel, as a lookup in clipTable would.
  // Whole chunks have a fixed trip count, so the loop vectorises; a last
  // partial chunk reads on into the (much longer) channel buffer.
  constexpr int kChunk = 2048;
  alignas(64) int acc[kChunk];
  for (int base = 0; base < values; base += kChunk) {
    const int n = std::min(kChunk, values - base);
    std::fill(acc, acc + kChunk, 0);
    for (int c = 0; c < nch; c++) {
      const auto& buf = st.channelBuffers[c];
      const int16_t* src = buf.data() + base;
      if ((int)buf.size() >= base + kChunk) {
        for (int i = 0; i < kChunk; i++) {
          int v = acc[i] + (src[i] >> 1);
          v = v < -32767 ? -32767 : v;
          acc[i] = v > 32767 ? 32767 : v;
        }
      } else if ((int)buf.size() >= base + n) {
        for (int i = 0; i < n; i++) acc[i] = std::clamp(acc[i] + (src[i] >> 1), -32767, 32767);
      }
    }
    for (int i = 0; i < n; i++) out[base + i] = (int16_t)acc[i];
  }
  const int rest = 2 * (st.bufferedFrames - frames);
  for (int c = 0; c < nch; c++) {
    auto& b = st.channelBuffers[c];
    if ((int)b.size() >= values + rest && rest > 0) memmove(b.data(), b.data() + values, sizeof(int16_t) * rest);
  }
  st.bufferedFrames -= frames;
}

const int16_t* mixMusicStep(MusicPlayerState& st, int frames) {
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
    if (st.playing == 1 && st.requestedSongIndex != -1)
      switchToRequestedSong(st);
    else if (st.endOfSong == 1 && st.playing == 1)
      advancePlaylist(st);
  }
  int16_t* out = st.mixBuffer.data();
  mixModuleChannels(st, frames, out);
  if (st.levelMeterOn && frames > 0) {
    double left = 0.0, right = 0.0;
    for (int i = 0; i < frames; i++) {
      left += std::abs((int)out[2 * i]);
      right += std::abs((int)out[2 * i + 1]);
    }
    st.levelLeft = (int)(left / frames);
    st.levelRight = (int)(right / frames);
  }
  return out;
}
