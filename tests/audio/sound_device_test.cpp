/*
 * Checks sound effects from file bytes to mixed output. WAV images built in memory and OGG files
 * go through the readers, which turn them into mono samples, and through the resampler, which
 * brings them to 44,100 Hz. Sound objects then play on the virtual device, whose position advances
 * by exactly the frames a test pulls, so results can be compared sample by sample without waiting.
 * Sample arrays from the readers and the resampler belong to the caller and are released with
 * free.
 */
#include "audio/sound_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio_test_files.h"

namespace {

// Builds a mono PCM image with a 44-byte header. declaredBytes lets a test put a false data size
// into the header; INT32_MIN, its default, stands for the payload's true size. The RIFF size, byte
// rate and block alignment stay zero, so tests that load such an image also show that the reader
// gets by without them.
std::vector<uint8_t> wavImage(int rate, int bits, const std::vector<uint8_t>& payload, int declaredBytes = INT32_MIN)
{
    std::vector<uint8_t> w(44, 0);
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; i++) w[size_t(at + i)] = uint8_t(v >> (8 * i));
    };
    memcpy(w.data(), "RIFF", 4);
    memcpy(w.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    w[20] = 1;
    w[22] = 1;
    put32(24, uint32_t(rate));
    w[34] = uint8_t(bits);
    memcpy(w.data() + 36, "data", 4);
    put32(40, uint32_t(declaredBytes == INT32_MIN ? int(payload.size()) : declaredBytes));
    w.resize(44 + payload.size());
    for (size_t i = 0; i < payload.size(); i++) w[44 + i] = payload[i];
    return w;
}

TEST(SoundDevice, PanAndVolumeValues)
{
    const struct {
        float pan;
        int value;
    } pans[] = {{0.0f, -10000}, {0.25f, -5000}, {0.5f, 0}, {1.0f, 10000}};
    // The scale is linear around the centre: (0.25 - 0.5) x 20,000 = -5,000.
    for (auto c : pans) EXPECT_EQ(soundPanValue(c.pan), c.value) << c.pan;
    const struct {
        float volume;
        int value;
    } volumes[] = {{1.0f, 0}, {0.5f, -1386}, {0.05f, -5991}, {0.0009f, -10000}, {0.001f, -13816}};
    // The values follow 2,000 x ln(volume), rounded: ln 0.5 = -0.6931 gives -1,386. Below 0.001
    // the result is fixed at -10,000, so 0.0009 yields a higher value than 0.001 does.
    for (auto c : volumes) EXPECT_EQ(soundVolumeValue(c.volume), c.value) << c.volume;
}

TEST(SoundDevice, WavSampleConversion)
{
    int count, rate;
    // 8-bit WAV samples are unsigned with silence at 128 and become (value - 128) x 256: 255 gives
    // 127 x 256 = 32,512, and 0 gives -32,768.
    auto img8 = wavImage(11025, 8, {128, 255, 0, 129});
    int16_t* s = readWavSamples(img8.data(), int(img8.size()), &count, &rate);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(rate, 11025);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[1], 32512);
    EXPECT_EQ(s[2], -32768);
    EXPECT_EQ(s[3], 256);
    free(s);
    auto img16 = wavImage(44100, 16, {0x34, 0x12, 0x00, 0x80, 0x7f});  // odd last byte unused
    s = readWavSamples(img16.data(), int(img16.size()), &count, &rate);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(s[0], 0x1234);
    EXPECT_EQ(s[1], -32768);
    free(s);
}

TEST(SoundDevice, WavHeadersAreValidated)
{
    int count, rate;
    // One byte less than the header, so its fields must not be read at all.
    std::vector<uint8_t> shortImage(43, 0);
    EXPECT_EQ(readWavSamples(shortImage.data(), 43, &count, &rate), nullptr);
    auto rate0 = wavImage(0, 16, {1, 2, 3, 4});
    EXPECT_EQ(readWavSamples(rate0.data(), int(rate0.size()), &count, &rate), nullptr);
    auto empty = wavImage(44100, 16, {});
    EXPECT_EQ(readWavSamples(empty.data(), int(empty.size()), &count, &rate), nullptr);
    auto negative = wavImage(44100, 16, {1, 2}, -8);
    EXPECT_EQ(readWavSamples(negative.data(), int(negative.size()), &count, &rate), nullptr);
    auto tooLong = wavImage(44100, 16, {1, 0, 2, 0}, 1 << 30);  // data size beyond the image: cut
    int16_t* s = readWavSamples(tooLong.data(), int(tooLong.size()), &count, &rate);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(count, 2);
    free(s);
    std::vector<uint8_t> big(1000, 128);
    auto slow = wavImage(1, 8, big);  // 1 Hz: would resample to 44 million samples
    EXPECT_EQ(readWavSamples(slow.data(), int(slow.size()), &count, &rate), nullptr);
}

TEST(SoundDevice, ResampleDoublesA22050HzSound)
{
    std::vector<int16_t> in(1000);
    // A steady slope of 30 from -15,000 to 14,970 stays within 16 bits and makes an error in
    // position show up as an error in value.
    for (int i = 0; i < 1000; i++) in[size_t(i)] = int16_t(i * 30 - 15000);
    int16_t* out = resampleTo44100(in.data(), 1000, 22050);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(resampledSampleCount, 2000);
    for (int i = 0; i < 2000; i += 37) {
        // The last output, 1,999, sits at 997.5, so its right neighbour is input 998 and the
        // interpolation never reads past the array.
        float x = float(i) * 998.0f / 2000.0f;  // output i sits at input position i x 998 / 2000
        int k = int(x);
        float f = x - float(k);
        // For i = 37, x is 18.463: -14,460 + 30 x 0.463 = -14,446.1, cut to -14,446. The
        // comparison is exact, so the float steps here must stay in the resampler's order.
        int want = int((float(in[size_t(k + 1)]) - float(in[size_t(k)])) * f + float(in[size_t(k)]));
        EXPECT_EQ(out[i], want) << i;
    }
    free(out);
    EXPECT_EQ(resampleTo44100(in.data(), 0, 22050), nullptr);
    EXPECT_EQ(resampledSampleCount, 0);
}

TEST(SoundDevice, MemorySourceCallbacks)
{
    uint8_t data[100];
    for (int i = 0; i < 100; i++) data[i] = uint8_t(i);
    // The source starts at position 90 of 100, so a request for 4,096 bytes can only get the last
    // 10; the next read returns 0, which means the end.
    OggMemorySource src{data, 100, 90};
    uint8_t buf[4096];
    EXPECT_EQ(oggMemoryRead(buf, 1, 4096, &src), 10u);
    EXPECT_EQ(buf[0], 90);
    EXPECT_EQ(src.position, 100);
    EXPECT_EQ(oggMemoryRead(buf, 1, 10, &src), 0u);
    EXPECT_EQ(oggMemorySeek(&src, 0, SEEK_END), 0);
    EXPECT_EQ(src.position, 100);
    // Seeks outside the data are pulled back to its ends and still report success: -5 becomes 0,
    // and 30 + 500 becomes 100.
    EXPECT_EQ(oggMemorySeek(&src, -5, SEEK_SET), 0);
    EXPECT_EQ(src.position, 0);
    EXPECT_EQ(oggMemorySeek(&src, 30, SEEK_CUR), 0);
    EXPECT_EQ(oggMemorySeek(&src, 500, SEEK_CUR), 0);
    EXPECT_EQ(src.position, 100);
    EXPECT_EQ(oggMemorySeek(&src, 20, 7), 0);  // unknown whence: no change
    EXPECT_EQ(oggMemoryTell(&src), 100);
}

TEST(SoundDevice, NoDeviceFailsCleanly)
{
    // This holds only if earlier tests in the same process closed their device, since soundDevice
    // is global.
    ASSERT_EQ(soundDevice, nullptr);
    EXPECT_EQ(createSoundObject(100), nullptr);
    auto img = wavImage(44100, 16, {1, 0, 2, 0, 3, 0});
    EXPECT_EQ(loadWavSound(img.data(), int(img.size())), nullptr);
    playSoundObject(nullptr, 0);
    EXPECT_EQ(isSoundPlaying(nullptr), 0);
    EXPECT_EQ(loadSoundFile("/nonexistent/file.wav"), nullptr);
}

class VirtualSound : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(initSoundDevice(nullptr, kSoundBackendVirtual), 1); }
    void TearDown() override { shutdownSoundDevice(); }
    std::vector<int16_t> pull(int frames)
    {
        std::vector<int16_t> out(size_t(frames) * 2);
        soundOutputPull(soundDevice, out.data(), frames);
        return out;
    }
};

TEST_F(VirtualSound, SlotsAreReusedAndTheTableIsBounded)
{
    SoundObject* a = createSoundObject(4);
    SoundObject* b = createSoundObject(4);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->slot, 0);
    EXPECT_EQ(b->slot, 1);
    // A new object takes the lowest free slot: releasing a frees slot 0 while b keeps slot 1, so c
    // gets 0.
    releaseSoundObject(a);
    SoundObject* c = createSoundObject(4);
    EXPECT_EQ(c->slot, 0);
    std::vector<SoundObject*> all;
    for (int i = 2; i < kSoundSlotCount; i++) all.push_back(createSoundObject(2));
    EXPECT_NE(all.back(), nullptr);
    EXPECT_EQ(all.back()->slot, kSoundSlotCount - 1);
    EXPECT_EQ(createSoundObject(2), nullptr);  // the 513th is refused
    EXPECT_EQ(createSoundObject(0), nullptr);
}

TEST_F(VirtualSound, StoppedSoundResumesOrRestarts)
{
    std::vector<int16_t> samples(50000);
    // Values up to sample 29,999 are all different, so the first sample after a restart tells
    // where playback went on: 20,000 for the stop at 40,000 bytes, 0 for a fresh start.
    for (int i = 0; i < 50000; i++) samples[size_t(i)] = int16_t(i % 30000);
    for (int stopAt : {40000, 50000}) {
        SoundObject* s = createSoundObject(100000);
        writeSoundData(s, samples.data(), 100000);
        playSoundObject(s, 0);
        EXPECT_EQ(isSoundPlaying(s), 1);
        // Positions count bytes and pulls count frames. A mono 16-bit sample takes 2 bytes, so
        // 20,000 frames move the position to 40,000.
        pull(stopAt / 2);
        stopSoundObject(s);
        EXPECT_EQ(isSoundPlaying(s), 0);
        EXPECT_EQ(soundBufferPosition(s->buffer), stopAt);
        playSoundObject(s, 0);
        int16_t first = pull(1)[0];
        if (stopAt <= kSoundRestartBytes)
            EXPECT_EQ(first, samples[size_t(stopAt / 2)]);  // goes on from where it stopped
        else EXPECT_EQ(first, samples[0]);                  // further in: starts again
        releaseSoundObject(s);
    }
}

TEST_F(VirtualSound, OneShotEndsAndVolumeAndPanApply)
{
    std::vector<int16_t> samples(100, 10000);
    SoundObject* s = createSoundObject(200);
    writeSoundData(s, samples.data(), 200);
    setSoundVolume(s, 0.5f);    // -1386: amplitude 0.2028
    setSoundVolume(s, 0.001f);  // -13816 is refused: 0.5 stays
    setSoundPan(s, 0.0f);       // full left
    playSoundObject(s, 0);
    auto out = pull(150);
    // The volume value is in hundredths of a decibel, so the amplitude factor is 10^(-1386 / 2000)
    // = 0.2028 and 10,000 becomes 2,027. A volume of 0.5 is thus much quieter than half the
    // amplitude.
    EXPECT_EQ(out[0], int16_t(int(10000.0f * std::pow(10.0f, -1386.0f / 2000.0f))));
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2 * 100], 0);  // ended after 100 samples
    EXPECT_EQ(isSoundPlaying(s), 0);
    EXPECT_EQ(soundBufferVolume(s->buffer), -1386);
}

TEST_F(VirtualSound, SilentAndLoudWavSounds)
{
    auto silent = wavImage(44100, 8, std::vector<uint8_t>(64, 128));
    SoundObject* s = loadSoundMemory(silent.data(), int(silent.size()));
    ASSERT_NE(s, nullptr);
    playSoundObject(s, 1);
    for (int16_t v : pull(64)) EXPECT_EQ(v, 0);
    stopSoundObject(s);
    auto loud = wavImage(22050, 8, std::vector<uint8_t>(64, 255));
    SoundObject* t = loadSoundMemory(loud.data(), int(loud.size()));
    ASSERT_NE(t, nullptr);
    // 64 samples at 22,050 Hz become 128 at 44,100 Hz, of 2 bytes each. Interpolating between
    // equal samples changes nothing, so the loop below expects 32,512 throughout.
    EXPECT_EQ(soundBufferSize(t->buffer), 2 * 128);
    playSoundObject(t, 1);
    for (int16_t v : pull(128)) EXPECT_EQ(v, 32512);
}

TEST_F(VirtualSound, OggSoundMatchesOggdecMixedToMono)
{
    if (!audioToolsPresent()) GTEST_SKIP() << "sox/oggenc/oggdec missing";
    std::string ogg = makeOggFixture("effect", 30000, 2, 44100);
    ASSERT_FALSE(ogg.empty());
    auto file = readWholeFile(ogg);
    auto ref = oggdecRaw(ogg, 8);
    ASSERT_EQ(ref.size(), 60000u);
    int8_t* mono = decodeOggToSamples(file.data(), int(file.size()));
    ASSERT_NE(mono, nullptr);
    ASSERT_EQ(decodedSampleCount, 30000);  // stereo N frames give N mono samples
    EXPECT_EQ(decodedSampleRate, 44100);
    int differ = 0;
    for (int i = 0; i < 30000; i++) {
        int8_t l = int8_t(ref[size_t(2 * i)]), r = int8_t(ref[size_t(2 * i + 1)]);
        // Each side is halved and cut before the sum, which keeps it within 8 bits: 3 and 3 give 1
        // + 1 = 2, not 3. Mismatches are counted so that a wrong decoder gives one failure instead
        // of thousands.
        if (mono[i] != int8_t(l / 2 + r / 2)) differ++;
    }
    EXPECT_EQ(differ, 0);
    free(mono);
    SoundObject* s = loadSoundFile(ogg.c_str());
    ASSERT_NE(s, nullptr);
    // 30,000 mono samples fill 60,000 bytes because the 8-bit samples are widened to 16 bits for
    // the buffer.
    EXPECT_EQ(soundBufferSize(s->buffer), 60000);
    EXPECT_EQ(decodeOggToSamples(ref.data(), int(ref.size())), nullptr);  // not an OGG stream
}

TEST_F(VirtualSound, OggAtAnotherRateIsResampled)
{
    if (!audioToolsPresent()) GTEST_SKIP() << "sox/oggenc/oggdec missing";
    std::string ogg = makeOggFixture("effect22", 11025, 1, 22050);
    ASSERT_FALSE(ogg.empty());
    auto file = readWholeFile(ogg);
    SoundObject* s = loadSoundMemory(file.data(), int(file.size()));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(soundBufferSize(s->buffer), 2 * 22050);  // half a second at 44,100 Hz
}

}  // namespace
