// Rendering a tracker module offline into stereo frames for a sound effect.
#pragma once

#include <cstddef>
#include <cstdint>

// Longest render (one hour); longer asks are cut to it.
constexpr int kMusicRenderMaxSeconds = 3600;

// Plays the module image (size bytes) from order startOrder as fast as it
// renders and writes interleaved stereo 16-bit frames at 44,100 Hz to out,
// which holds seconds x 44,100 frames. Without ignorePatternEnd the result
// ends where the first pattern played ends (never longer than seconds);
// with it the result is always seconds x 44,100 frames. Returns the frames
// written (0 for a bad argument). The render has a player state of its own,
// so the live music player is neither changed nor raced; it carries the
// live fade.
int renderMusicToSample(const uint8_t* data, size_t size, int startOrder, int16_t* out, int seconds,
                        int ignorePatternEnd);

// The number of frames renderMusicToSample writes at most for `seconds`.
int musicRenderFrameLimit(int seconds);
