// Channel rendering against the rule it implements, written out plainly
// frame by frame: the same frames, bit for bit, and the same position and
// period after the tick, over random samples, loops, positions and steps
// (ties and binade crossings of the float position included).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "audio/module_render.h"

namespace {

// The rule: position pos, i = (int)pos, fr = pos - i; the loop rule picks
// the two sample values; s = (int)((s0 + (s1 - s0) x fr) x amplitude),
// left = (int)(s x pan), right = s - left; pos += step.
void renderByRule(int16_t* out, int frames, ModuleChannel& ch, const ModuleSample& s, ModuleLoopMode mode,
                  int endIndex, float step, float amplitude, float pan) {
  const int16_t* data = s.data.data();
  const int length = s.length, ls = s.loopStart, ll = s.loopLength;
  float pos = ch.position;
  if (!(pos >= 0.0f)) pos = 0.0f;
  for (int fr = 0; fr < frames; fr++) {
    if (pos > 2.0e9f) pos = 2.0e9f;
    int i = (int)pos;
    float frac = pos - (float)i;
    int s0, s1;
    if (mode == ModuleLoopMode::None) {
      if (i >= endIndex) {
        ch.position = 0.0f;
        ch.period = 0;
        memset(out + 2 * fr, 0, sizeof(int16_t) * 2 * (size_t)(frames - fr));
        return;
      }
      s0 = data[i];
      s1 = i + 1 < length ? data[i + 1] : s0;
    } else if (mode == ModuleLoopMode::Forward) {
      int unwrapped = i;
      if (i >= ls + ll) {
        i = (i - ls) % ll + ls;
        pos = (float)i + frac;
      }
      s0 = data[i];
      int k = unwrapped + 1;
      if (k >= ls + ll) k = (k - ls) % ll + ls;
      s1 = k < length ? data[k] : s0;
    } else {
      int idx = i, next = i + 1;
      if (i > ls) {
        int u = i - ls;
        if (u >= 2 * ll) u %= 2 * ll;
        int m = u < ll ? u : u - ll;
        if (u >= ll) m = ll - m;
        idx = ls + m;
        pos = (float)(ls + u) + frac;
      }
      if (next > ls) {
        int u = next - ls;
        if (u >= 2 * ll) u %= 2 * ll;
        int m = u < ll ? u : u - ll;
        if (u >= ll) m = ll - m;
        next = ls + m;
      }
      s0 = data[idx];
      s1 = next < length ? data[next] : s0;
    }
    int value = (int)(((float)s0 + (float)(s1 - s0) * frac) * amplitude);
    int16_t left = (int16_t)(int)((float)value * pan);
    out[2 * fr] = left;
    out[2 * fr + 1] = (int16_t)((int16_t)value - left);
    pos += step;
  }
  ch.position = pos;
}

struct Case {
  ModuleLoopMode mode;
  int length, loopStart, loopLength, endIndex, frames;
  float position, step, amplitude, pan;
};

// Renders a case both ways over the sample data of s and reports the first
// difference.
::testing::AssertionResult sameAsRule(const Case& c, ModuleSample& s) {
  s.length = c.length;
  s.loopStart = c.loopStart;
  s.loopLength = c.loopLength;
  ModuleChannel a{}, b{};
  a.position = b.position = c.position;
  a.period = b.period = 500;
  std::vector<int16_t> got(2 * (size_t)c.frames, 12345), want(2 * (size_t)c.frames);
  const bool wrote = renderModuleChannel(got.data(), c.frames, a, s, c.mode, c.endIndex, c.step, c.amplitude, c.pan);
  renderByRule(want.data(), c.frames, b, s, c.mode, c.endIndex, c.step, c.amplitude, c.pan);
  if (!wrote) {
    if (c.amplitude != 0.0f) return ::testing::AssertionFailure() << "silent with amplitude " << c.amplitude;
    for (int16_t v : want)
      if (v != 0) return ::testing::AssertionFailure() << "silent, but the rule gives sound";
  } else {
    for (size_t i = 0; i < got.size(); i++)
      if (got[i] != want[i])
        return ::testing::AssertionFailure() << "value " << i << " (frame " << i / 2 << "): " << got[i] << " vs "
                                             << want[i];
  }
  if (std::memcmp(&a.position, &b.position, sizeof(float)) != 0 || a.period != b.period)
    return ::testing::AssertionFailure() << "position " << a.position << " vs " << b.position << ", period "
                                         << a.period << " vs " << b.period;
  return ::testing::AssertionSuccess();
}

std::vector<int16_t> sampleData(std::mt19937& rng, int length) {
  std::vector<int16_t> d((size_t)length + kModuleSamplePadding, 0);
  std::uniform_int_distribution<int> v(-32768, 32767);
  for (int i = 0; i < length; i++) d[i] = (int16_t)v(rng);
  return d;
}

TEST(ModuleRender, RandomTicksMatchTheRule) {
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const ModuleLoopMode modes[] = {ModuleLoopMode::None, ModuleLoopMode::Forward, ModuleLoopMode::PingPong};
  for (int n = 0; n < 3000; n++) {
    Case c{};
    c.mode = modes[n % 3];
    const int sizes[] = {1, 2, 3, 17, 64, 400, 5000, 70000};
    c.length = sizes[rng() % 8] + (int)(rng() % 7);
    if (c.mode != ModuleLoopMode::None) {
      c.loopStart = (int)(rng() % (uint32_t)c.length);
      c.loopLength = 1 + (int)(rng() % (uint32_t)(c.length - c.loopStart));
    }
    c.endIndex = c.length + (int)(rng() % 2);  // the XM end, or the MOD and S3M one
    c.frames = 1 + (int)(rng() % 3445);
    // Steps from far below a frame to hundreds of frames, some of them
    // ties against a position's unit.
    const float steps[] = {unit(rng) * 0.01f, unit(rng) * 2.0f, 0.5f + unit(rng), 3.0f * unit(rng) + 1.0f,
                           unit(rng) * 300.0f, std::ldexp(1.0f, -(int)(rng() % 20)),
                           std::ldexp((float)(2 * (rng() % 64) + 1), -(int)(rng() % 24) - 1)};
    c.step = steps[rng() % 7];
    const float positions[] = {0.0f, unit(rng) * (float)c.length, (float)(rng() % (uint32_t)c.length),
                               (float)c.length * (1.0f + unit(rng)), unit(rng) * 3.0f, -1.0f, 3.0e9f};
    c.position = positions[rng() % 7];
    const float amplitudes[] = {0.0f, 1.0f, unit(rng), unit(rng) * 0.1f, 1.0f + unit(rng) * 3.0f};
    c.amplitude = amplitudes[rng() % 5];
    const float pans[] = {0.0f, 1.0f, 0.5f, unit(rng), 1.0f + unit(rng)};
    c.pan = pans[rng() % 5];
    ModuleSample sample{};
    sample.data = sampleData(rng, c.length);
    ASSERT_TRUE(sameAsRule(c, sample)) << "case " << n << ": mode " << (int)c.mode << " length " << c.length
                                     << " loop " << c.loopStart << "+" << c.loopLength << " frames " << c.frames
                                     << " position " << c.position << " step " << c.step << " amplitude "
                                     << c.amplitude << " pan " << c.pan;
  }
}

// Positions that cross binades and steps that tie against the unit of the
// position's binade: the additions round as float additions do.
TEST(ModuleRender, BinadeCrossingsAndTies) {
  std::mt19937 rng(7);
  ModuleSample data{};
  data.data = sampleData(rng, 1 << 20);
  for (int e = 1; e < 20; e++) {
    const float unitOf = std::ldexp(1.0f, e - 24);  // the unit of [2^(e-1), 2^e)
    const float steps[] = {unitOf * 0.5f,  unitOf * 1.5f, unitOf * 2.5f, unitOf * 0.49f, unitOf * 3.0f,
                           unitOf * 1.75f, unitOf * 2.7f, unitOf * 5.3f, 0.7f,           1.0f};
    for (float step : steps) {
      std::vector<float> starts = {std::ldexp(1.0f, e - 1), std::ldexp(1.0f, e) - 3.0f * step,
                                   std::ldexp(1.0f, e - 1) + unitOf};
      for (int k = 1; k <= 12; k++) starts.push_back(std::ldexp(1.0f, e) - (float)k * unitOf);  // runs ending at the top
      for (float start : starts) {
        Case c{ModuleLoopMode::None, 1 << 20, 0, 0, 1 << 20, 40, start, step, 0.9f, 0.35f};
        EXPECT_TRUE(sameAsRule(c, data)) << "e " << e << " step " << step << " start " << start;
        c.frames = 3445;
        EXPECT_TRUE(sameAsRule(c, data)) << "e " << e << " step " << step << " start " << start;
        c.mode = ModuleLoopMode::Forward;
        c.loopStart = 0;
        c.loopLength = 1 << 20;
        EXPECT_TRUE(sameAsRule(c, data)) << "e " << e << " step " << step << " start " << start;
      }
    }
  }
}

}  // namespace
