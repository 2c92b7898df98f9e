// Channel rendering against libxmp (the module reference these tests already
// use): a one-channel XM note of a sample without loop, with a forward loop
// and with a ping-pong loop, from its start and from a sample offset, at steps
// from a twentieth of a frame to three frames a frame; the position at every
// tick and the waveform of every tick against libxmp's rendering of the same
// note. Then the frames by the rule's arithmetic, worked by hand, and the
// position as the float sum of the steps where the sums cross binades and tie.
#include <gtest/gtest.h>
#include <xmp.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "audio/module_render.h"
#include "module_fixtures.h"

namespace {

constexpr int kTickFrames = 882;  // 125 BPM at 44,100 Hz
constexpr int kTicks = 24;

// A smooth 16-bit sample of 3,000 frames that never repeats itself, so that a
// position read from the wrong place of it shows; looped from 800 to 2,800.
fixture::Sample smoothSample(ModuleLoopMode mode)
{
    fixture::Sample s;
    s.sixteenBit = true;
    s.length = 3000;
    if (mode != ModuleLoopMode::None) {
        s.loopStart = 800;
        s.loopLength = 2000;
        s.pingPong = mode == ModuleLoopMode::PingPong;
    }
    s.data.resize(size_t(s.length));
    for (int i = 0; i < s.length; i++)
        s.data[size_t(i)] = int(std::lround(9000.0 * std::sin(i / 61.0) + 5000.0 * std::sin(i / 23.0 + 1.0)));
    return s;
}

// One note of sample 1 on the only channel, at row 0, with effect 9 (sample
// offset, 256 frames a unit) when `offset` is not 0.
std::vector<uint8_t> noteModule(const fixture::Sample& s, int note, int offset)
{
    fixture::Module m;
    m.channels = 1;
    m.samples.push_back(s);
    m.cells.push_back({0, 0, 0, note, 1, -1, offset ? 9 : 0, offset});
    return fixture::writeXm(m);
}

// What libxmp plays of the module, tick by tick: the channel's sample
// position at the start of each tick, its period, whether its voice still
// sounds, and the tick's frames summed to mono.
struct LibxmpTicks {
    std::vector<double> position;
    std::vector<unsigned> period;
    std::vector<bool> sounding;
    std::vector<std::vector<double>> mono;
};

LibxmpTicks playWithLibxmp(const std::vector<uint8_t>& img)
{
    LibxmpTicks t;
    xmp_context ctx = xmp_create_context();
    EXPECT_EQ(xmp_load_module_from_memory(ctx, (void*)img.data(), long(img.size())), 0);
    EXPECT_EQ(xmp_start_player(ctx, 44100, 0), 0);
    xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
    xmp_frame_info fi;
    for (int k = 0; k < kTicks && xmp_play_frame(ctx) == 0; k++) {
        xmp_get_frame_info(ctx, &fi);
        const xmp_channel_info& c = fi.channel_info[0];
        t.position.push_back(c.position);
        t.period.push_back(c.period);
        t.sounding.push_back(c.volume > 0);
        const int16_t* b = static_cast<const int16_t*>(fi.buffer);
        std::vector<double> mono(size_t(fi.buffer_size / 4));
        for (size_t i = 0; i < mono.size(); i++) mono[i] = double(b[2 * i]) + double(b[2 * i + 1]);
        t.mono.push_back(mono);
    }
    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    return t;
}

// The correlation of two runs of frames (1 for the same shape at any gain).
double correlation(const std::vector<double>& a, const std::vector<double>& b)
{
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) ab += a[i] * b[i], aa += a[i] * a[i], bb += b[i] * b[i];
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// A position of ours in libxmp's terms: a ping-pong loop's way back is
// counted by ours past the loop's end (up to twice its length), by libxmp
// folded back into the loop.
double folded(double position, const fixture::Sample& s, ModuleLoopMode mode)
{
    if (mode != ModuleLoopMode::PingPong || position < s.loopStart + s.loopLength) return position;
    return 2.0 * (s.loopStart + s.loopLength) - position;
}

TEST(ModuleRender, PositionsAndFramesFollowLibxmpThroughLoopsAndEnds)
{
    const ModuleLoopMode modes[] = {ModuleLoopMode::None, ModuleLoopMode::Forward, ModuleLoopMode::PingPong};
    const char* const modeNames[] = {"none", "forward", "ping-pong"};
    int ticksCompared = 0, wraps = 0, ends = 0;
    for (int m = 0; m < 3; m++)
        for (int note : {13, 49, 73, 85, 95})  // steps of about 0.05, 0.19, 0.76, 1.52 and 2.86 frames
            for (int offset : {0, 5}) {
                SCOPED_TRACE(testing::Message() << modeNames[m] << " note " << note << " offset " << offset);
                const ModuleLoopMode mode = modes[m];
                const fixture::Sample sample = smoothSample(mode);
                const std::vector<uint8_t> img = noteModule(sample, note, offset);
                const LibxmpTicks ref = playWithLibxmp(img);
                ASSERT_EQ(ref.position.size(), size_t(kTicks));
                // libxmp's step: its period (x 4096, on the Amiga scale where
                // period 428 plays C-4 at 8,363 Hz) as frames of the sample a
                // frame of output.
                const double step = 8363.0 * 428.0 * 4096.0 / double(ref.period[0]) / 44100.0;
                // Our rendering of the same sample (as our loader reads it) at
                // that step, from the same start.
                auto song = std::make_unique<ModuleSong>();
                ASSERT_EQ(loadModuleMemory(img.data(), img.size(), song.get()), 0);
                ASSERT_GE(song->instrumentCount, 1);
                ASSERT_FALSE(song->instruments[1].samples.empty());
                const ModuleSample& s = song->instruments[1].samples[0];
                ASSERT_EQ(s.length, sample.length);
                ModuleChannel ch{};
                ch.position = float(256 * offset);
                ch.period = 500;
                std::vector<int16_t> out(2 * kTickFrames);
                for (int k = 0; k < kTicks; k++) {
                    SCOPED_TRACE(testing::Message() << "tick " << k);
                    // Both at the start of tick k: the same place, within a
                    // few frames of the sample (libxmp turns a ping-pong
                    // loop at its last frame, ours one frame later, and its
                    // fixed-point sums drift from our float ones).
                    const bool oursSounds = ch.period != 0;
                    ASSERT_EQ(oursSounds, bool(ref.sounding[size_t(k)])) << ref.position[size_t(k)];
                    if (oursSounds) {
                        EXPECT_NEAR(folded(ch.position, sample, mode), ref.position[size_t(k)], 4.0);
                        ticksCompared++;
                    } else {
                        ends++;
                    }
                    const float before = ch.position;
                    std::fill(out.begin(), out.end(), int16_t(12345));
                    if (!renderModuleChannel(out.data(), kTickFrames, ch, s, mode, s.length, float(step), 1.0f, 0.5f))
                        std::fill(out.begin(), out.end(), int16_t(0));
                    if (ch.period != 0 && ch.position < before) wraps++;
                    // The tick's frames against libxmp's (its gain and its
                    // softened note start aside: tick 0 is not compared).
                    std::vector<double> mono(kTickFrames);
                    for (int i = 0; i < kTickFrames; i++) mono[size_t(i)] = double(out[2 * i]) + double(out[2 * i + 1]);
                    if (k > 0 && oursSounds && ch.period != 0) {
                        EXPECT_GT(correlation(mono, ref.mono[size_t(k)]), 0.98);
                    }
                }
            }
    EXPECT_GT(ticksCompared, 500);
    EXPECT_GT(wraps, 50);
    EXPECT_GT(ends, 50);
}

// The rule's arithmetic for single frames, worked by hand: value s = (int)((s0
// + (s1 - s0) x fr) x amplitude), left = (int)(s x pan), right = s - left;
// the position moves by the step; a sample without loop ends at endIndex
// (position and period 0, silence after); a forward loop takes a position
// past its end back into it.
TEST(ModuleRender, TheFramesOfTheRuleWorkedByHand)
{
    ModuleSample s{};
    s.length = 4;
    s.data = {100, 200, -300, 1000};
    s.data.resize(size_t(s.length) + kModuleSamplePadding, 0);
    struct Case {
        float position, step, amplitude, pan;
        int frames;
        std::vector<int16_t> expected;
        float endPosition;
        int endPeriod;
        ModuleLoopMode mode = ModuleLoopMode::None;
    };
    const Case cases[] = {
        // 125 x 0.8 = 100: 30 left, 70 right; then at 1.75: 200 - 500 x 0.75 = -175, x 0.8 = -140: -42, -98.
        {0.25f, 1.5f, 0.8f, 0.3f, 2, {30, 70, -42, -98}, 3.25f, 500},
        // The last value interpolates towards itself: 1000; at 4 the sample ends.
        {3.0f, 1.0f, 1.0f, 0.5f, 3, {500, 500, 0, 0, 0, 0}, 0.0f, 0},
        // (int) truncates toward zero: 200 - 500 x 0.5 = -50 x 0.9 = -45; left (int)(-45 x 0.7) = -31, right -14.
        {1.5f, 0.25f, 0.9f, 0.7f, 1, {-31, -14}, 1.75f, 500},
        // Far past the end (held at 2e9, at most): the sample has ended.
        {3.0e9f, 1.0f, 1.0f, 0.5f, 2, {0, 0, 0, 0}, 0.0f, 0},
        // A forward loop over frames 1 and 2 (loop start 1, length 2): 10.5
        // lies at 2.5 of it (-300 towards frame 1's 200: -50), the next
        // frame at 3.5, that is 1.5 (200 towards -300: -50 again), and 2.5
        // after it.
        {10.5f, 1.0f, 1.0f, 0.5f, 2, {-25, -25, -25, -25}, 2.5f, 500, ModuleLoopMode::Forward},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.position << " by " << c.step);
        ModuleChannel ch{};
        ch.position = c.position;
        ch.period = 500;
        std::vector<int16_t> out(2 * size_t(c.frames), 12345);
        s.loopStart = c.mode == ModuleLoopMode::None ? 0 : 1;
        s.loopLength = c.mode == ModuleLoopMode::None ? 0 : 2;
        ASSERT_TRUE(renderModuleChannel(out.data(), c.frames, ch, s, c.mode, s.length, c.step, c.amplitude, c.pan));
        EXPECT_EQ(out, c.expected);
        EXPECT_FLOAT_EQ(ch.position, c.endPosition);
        EXPECT_EQ(ch.period, c.endPeriod);
    }
    // Amplitude 0: every frame is silence, and the output is left alone.
    ModuleChannel ch{};
    ch.position = 1.0f;
    ch.period = 500;
    std::vector<int16_t> out(4, 7);
    EXPECT_FALSE(renderModuleChannel(out.data(), 2, ch, s, ModuleLoopMode::None, s.length, 0.5f, 0.0f, 0.5f));
    EXPECT_EQ(out, std::vector<int16_t>(4, 7));
}

// Positions that cross binades and steps that tie against the unit of the
// position's binade: the position after a tick is the float sum of the
// steps, added one frame at a time as the rule says (however the renderer
// takes them), and each frame reads the sample at that frame's position.
TEST(ModuleRender, BinadeCrossingsAndTies)
{
    // A ramp (the value at frame i is i - 30000, modulo 60,000), so that a
    // frame's value tells the position it was read at.
    ModuleSample data{};
    data.length = 1 << 20;
    data.data.resize(size_t(data.length) + kModuleSamplePadding, 0);
    for (int i = 0; i < data.length; i++) data.data[size_t(i)] = int16_t((i % 60000) - 30000);
    for (int e = 1; e < 20; e++) {
        const float unitOf = std::ldexp(1.0f, e - 24);  // the unit of [2^(e-1), 2^e)
        const float steps[] = {unitOf * 0.5f,  unitOf * 1.5f, unitOf * 2.5f, unitOf * 0.49f, unitOf * 3.0f,
                               unitOf * 1.75f, unitOf * 2.7f, unitOf * 5.3f, 0.7f,           1.0f};
        for (float step : steps) {
            std::vector<float> starts = {std::ldexp(1.0f, e - 1), std::ldexp(1.0f, e) - 3.0f * step,
                                         std::ldexp(1.0f, e - 1) + unitOf};
            for (int k = 1; k <= 12; k++) starts.push_back(std::ldexp(1.0f, e) - float(k) * unitOf);
            for (float start : starts)
                for (int frames : {40, 3445})
                    for (ModuleLoopMode mode : {ModuleLoopMode::None, ModuleLoopMode::Forward}) {
                        SCOPED_TRACE(testing::Message() << "e " << e << " step " << step << " start " << start
                                                        << " frames " << frames << " mode " << int(mode));
                        ModuleSample s = data;
                        s.loopStart = 0;
                        s.loopLength = mode == ModuleLoopMode::Forward ? data.length : 0;
                        ModuleChannel ch{};
                        ch.position = start;
                        ch.period = 500;
                        std::vector<int16_t> out(2 * size_t(frames));
                        ASSERT_TRUE(renderModuleChannel(out.data(), frames, ch, s, mode, s.length, step, 1.0f, 0.5f));
                        // A position below 0 starts at 0.
                        volatile float pos = start >= 0.0f ? start : 0.0f;
                        for (int f = 0; f < frames; f++) {
                            // Frame f reads at pos: the interpolated ramp value,
                            // truncated, split in two halves.
                            const int i = int(pos);
                            const float fr = pos - float(i);
                            const int s0 = s.data[size_t(i)], s1 = s.data[size_t(i + 1)];
                            const int v = int(float(s0) + float(s1 - s0) * fr);
                            const int16_t left = int16_t(int(float(v) * 0.5f));
                            if (out[2 * size_t(f)] != left || out[2 * size_t(f) + 1] != int16_t(v - left)) {
                                ADD_FAILURE() << "frame " << f << " at " << pos << ": " << out[2 * size_t(f)] << " "
                                              << out[2 * size_t(f) + 1] << " against " << left << " " << v - left;
                                break;
                            }
                            pos = pos + step;
                        }
                        EXPECT_EQ(ch.position, pos);
                    }
        }
    }
}

}  // namespace
