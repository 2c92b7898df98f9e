// Channel rendering of the module players: one tick of one channel's
// sample, resampled with linear interpolation into stereo frames.
#pragma once

#include <cstdint>

#include "audio/module_player.h"

// Loop rule of the sample a channel plays.
enum class ModuleLoopMode { None, Forward, PingPong };

// Renders `frames` stereo frames of sample s from ch.position, advancing the
// position by `step` sample frames a frame: value s = (int)((s0 + (s1 - s0)
// x fr) x amplitude) in float arithmetic, left = (int)(s x pan), right = s -
// left. endIndex is the first index that ends a sample without loop; at the
// end ch.position and ch.period become 0 and the rest of the tick is
// silence. Returns true when out holds the frames; false when every frame
// is silence (amplitude 0) and out was left as it was. The sample's loop
// must lie inside its data, and its data must carry the padding after
// `length`.
bool renderModuleChannel(int16_t* out, int frames, ModuleChannel& ch, const ModuleSample& s, ModuleLoopMode mode,
                         int endIndex, float step, float amplitude, float pan);
