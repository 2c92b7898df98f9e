/*
 * Checks the OGG stream player in two layers. The decoder is driven directly, block by block, and
 * its output is compared sample by sample with what oggdec makes of the same file; volume,
 * looping, resampling and the limits on the sample rate are covered this way. The OggThread tests
 * then run the decoding thread against the virtual device, where the play cursor moves only when a
 * test pulls output. The load functions return nullptr on success and a message on failure, and a
 * player has to be stopped before it can load again.
 */
#include "audio/ogg_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio_test_files.h"
#include "platform/platform.h"

namespace {

// Two bytes make one sample in the machine's own byte order, so 40,000 bytes give 20,000 samples;
// an odd last byte is dropped.
std::vector<int16_t> asSamples(const std::vector<uint8_t>& raw)
{
    std::vector<int16_t> s(raw.size() / 2);
    memcpy(s.data(), raw.data(), s.size() * 2);
    return s;
}

struct Fixture {
    std::vector<uint8_t> file;
    std::vector<int16_t> reference;  // oggdec's stereo 16-bit samples
};

const Fixture& tenThousandFrames()
{
    // Encoding and decoding run once, at the first call, and the tests share the result. If no
    // file could be made, both vectors stay empty for the rest of the run, so callers check
    // audioToolsPresent first.
    static Fixture f = [] {
        Fixture x;
        std::string ogg = makeOggFixture("stream10k", 10000, 2, 44100);
        if (!ogg.empty()) {
            x.file = readWholeFile(ogg);
            x.reference = asSamples(oggdecRaw(ogg, 16));
        }
        return x;
    }();
    return f;
}

TEST(OggStream, VolumeTruncatesAndSaturates)
{
    // 3 x 0.5 = 1.5 becomes 1 and -1.5 becomes -1: the fraction is cut toward zero, not rounded
    // down.
    EXPECT_EQ(scaleOggSample(3, 0.5f), 1);
    EXPECT_EQ(scaleOggSample(-3, 0.5f), -1);
    EXPECT_EQ(scaleOggSample(30000, 2.0f), 32767);  // saturates instead of wrapping
    EXPECT_EQ(scaleOggSample(-30000, 2.0f), -32768);
    EXPECT_EQ(scaleOggSample(1234, 1.0f), 1234);
}

TEST(OggStream, BlocksOfAStreamPlayedOnce)
{
    if (!audioToolsPresent()) GTEST_SKIP() << "sox/oggenc/oggdec missing";
    const Fixture& fx = tenThousandFrames();
    ASSERT_EQ(fx.reference.size(), 20000u);
    OggStreamPlayer p;
    ASSERT_EQ(openOggStreamDecoder(p, fx.file.data(), int(fx.file.size()), 0), 0);
    std::vector<int16_t> got;
    for (int b = 0; b < 4; b++) {
        // The samples are copied out at once, so the test does not depend on the returned block
        // outliving the next call.
        const int16_t* block = decodeOggStreamBlock(p, kStreamBlockFrames);
        got.insert(got.end(), block, block + 2 * kStreamBlockFrames);
        if (b < 2) {
            EXPECT_EQ(p.decodeActive.load(), 1);
        }
    }
    EXPECT_EQ(p.decodeActive.load(), 0);
    // Two full blocks, then 2,944 frames and 584 silent frames, then silence.
    for (size_t i = 0; i < 20000; i++) ASSERT_EQ(got[i], fx.reference[i]) << i;
    for (size_t i = 20000; i < got.size(); i++) ASSERT_EQ(got[i], 0) << i;
    closeOggStreamDecoder(p);
}

TEST(OggStream, LoopingStreamWrapsWithoutAGap)
{
    if (!audioToolsPresent()) GTEST_SKIP() << "sox/oggenc/oggdec missing";
    const Fixture& fx = tenThousandFrames();
    OggStreamPlayer p;
    ASSERT_EQ(openOggStreamDecoder(p, fx.file.data(), int(fx.file.size()), 1), 0);
    std::vector<int16_t> got;
    for (int b = 0; b < 7; b++) {
        const int16_t* block = decodeOggStreamBlock(p, kStreamBlockFrames);
        got.insert(got.end(), block, block + 2 * kStreamBlockFrames);
    }
    EXPECT_EQ(p.decodeActive.load(), 1);
    // Seven blocks hold 24,696 frames, so the 10,000-frame file wraps twice, within the third and
    // the sixth block. Sample 20,000 must equal reference sample 0, with no padding at the seam.
    for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], fx.reference[i % 20000]) << i;
    closeOggStreamDecoder(p);
}

TEST(OggStream, VolumeAndLevelMeterApplyToBlocks)
{
    if (!audioToolsPresent()) GTEST_SKIP() << "sox/oggenc/oggdec missing";
    const Fixture& fx = tenThousandFrames();
    OggStreamPlayer p;
    p.oggVolume = 0.5f;
    ASSERT_EQ(openOggStreamDecoder(p, fx.file.data(), int(fx.file.size()), 0), 0);
    const int16_t* block = decodeOggStreamBlock(p, 1000);
    double sl = 0;
    for (int i = 0; i < 1000; i++) {
        ASSERT_EQ(block[2 * i], scaleOggSample(fx.reference[size_t(2 * i)], 0.5f));
        sl += std::abs(int(block[2 * i]));
    }
    // The meter is the mean of the absolute left samples after the volume was applied, cut to an
    // integer. It covers the 1,000 frames asked for here, not a whole stream block.
    EXPECT_EQ(p.levelLeft.load(), int(sl / 1000));
    EXPECT_GT(p.levelLeft.load(), 0);
    closeOggStreamDecoder(p);
}

TEST(OggStream, MonoAndOtherRatesBecomeStereoAt44100)
{
    if (!audioToolsPresent()) GTEST_SKIP() << "sox/oggenc/oggdec missing";
    std::string ogg = makeOggFixture("stream_mono22", 4410, 1, 22050);
    ASSERT_FALSE(ogg.empty());
    auto file = readWholeFile(ogg);
    OggStreamPlayer p;
    ASSERT_EQ(openOggStreamDecoder(p, file.data(), int(file.size()), 0), 0);
    std::vector<int16_t> got;
    for (int b = 0; b < 4; b++) {
        const int16_t* block = decodeOggStreamBlock(p, kStreamBlockFrames);
        got.insert(got.end(), block, block + 2 * kStreamBlockFrames);
    }
    int last = 0;
    for (int i = 0; i < int(got.size()) / 2; i++) {
        EXPECT_EQ(got[size_t(2 * i)], got[size_t(2 * i + 1)]);  // mono on both sides
        if (got[size_t(2 * i)] != 0) last = i;
    }
    // 4,410 input frames x 44,100 / 22,050 = 8,820 output frames, well inside the four blocks
    // decoded. The margin allows for quiet samples and the resampler's edge at the end.
    EXPECT_NEAR(last, 8820, 40);  // 0.1 s of 22,050 Hz lasts 8,820 frames at 44,100 Hz
    closeOggStreamDecoder(p);
}

TEST(OggStream, RefusalsAndErrors)
{
    OggStreamPlayer p;
    const uint8_t junk[64] = {1, 2, 3};
    EXPECT_EQ(openOggStreamDecoder(p, junk, 64, 0), -1);
    EXPECT_STREQ(loadOggStream("/nonexistent/x.ogg", 0), "File doesn't exist");
    // The same junk gives another message once a device exists, which fixes the order of the
    // checks: the device is looked at before the data.
    EXPECT_STREQ(loadOggStreamMemory(p, junk, 64, 0), "No sound device");
    ASSERT_EQ(initSoundDevice(nullptr, kSoundBackendVirtual), 1);
    EXPECT_STREQ(loadOggStreamMemory(p, junk, 64, 0), "File isn't OGG Vorbis");
    EXPECT_EQ(p.playerOpen.load(), 0);
    stopOggStream(p);  // nothing open: only the flags are cleared
    EXPECT_EQ(p.decodeActive.load(), 0);
    shutdownSoundDevice();
}

// A 2,205-frame mono tone at 44,100 Hz (sox, oggenc -q -1) whose identification
// header was rewritten to declare another rate, its page checksum made again.
std::vector<uint8_t> rateFixture(const char* name)
{
    // These files come ready-made from the test data directory, so the rate tests also run where
    // sox and oggenc are missing. Callers check for an empty result before they look into the
    // bytes.
    return readWholeFile(std::string(KRU_TEST_DATA_DIR) + "/" + name);
}

// The CRC of an Ogg page: highest bit first, starting from zero, with no inversion at the end. A
// common CRC-32 routine that reflects its bits would give another value, and the decoder would
// reject the page.
uint32_t oggPageChecksum(const uint8_t* page, size_t size)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < size; i++) {
        crc ^= uint32_t(i >= 22 && i < 26 ? 0 : page[i]) << 24;  // the checksum field counts as zero
        for (int b = 0; b < 8; b++) crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// The fixture with its header's rate set to `rate`.
std::vector<uint8_t> withRate(std::vector<uint8_t> file, uint32_t rate)
{
    // Byte 26 holds the number of segments and the bytes after the 27-byte header hold their
    // lengths. An identification packet of 30 bytes in one segment starts at 28, and its page ends
    // at 58.
    size_t segments = file[26];
    size_t packet = 27 + segments, page = packet;
    for (size_t k = 0; k < segments; k++) page += file[27 + k];
    EXPECT_EQ(memcmp(file.data() + packet, "\x01vorbis", 7), 0);
    // The rate follows 7 bytes of type and name, 4 of version and 1 of channels, hence offset 12.
    // Both copies write the machine's byte order, which must be little-endian to suit the format.
    memcpy(file.data() + packet + 12, &rate, 4);
    // The checksum covers the rate, so it can only be computed after the new rate is in place.
    uint32_t crc = oggPageChecksum(file.data(), page);
    memcpy(file.data() + 22, &crc, 4);
    return file;
}

TEST(OggStream, SampleRatesOutsideTheRangeAreRefused)
{
    for (const char* name : {"ogg_rate_4294967295.ogg", "ogg_rate_1.ogg"}) {
        std::vector<uint8_t> file = rateFixture(name);
        ASSERT_FALSE(file.empty()) << name;
        OggStreamPlayer p;
        testing::internal::CaptureStderr();
        EXPECT_EQ(openOggStreamDecoder(p, file.data(), int(file.size()), 1), -2) << name;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("OGG stream refused: its sample rate of"), std::string::npos) << err;
        // A refused open leaves nothing allocated or open in the player, which is why this test
        // never calls closeOggStreamDecoder.
        EXPECT_EQ(p.decodeActive.load(), 0);
        EXPECT_EQ(p.fileBlock, nullptr);
        EXPECT_FALSE(p.vorbisOpen);
    }
    ASSERT_EQ(initSoundDevice(nullptr, kSoundBackendVirtual), 1);
    std::vector<uint8_t> file = rateFixture("ogg_rate_4294967295.ogg");
    testing::internal::CaptureStderr();
    EXPECT_STREQ(loadOggStreamMemory(file.data(), int(file.size()), 1), "OGG sample rate out of range");
    // The log must show the rate as an unsigned number; read as a signed 32-bit value it would be
    // -1.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("4294967295 Hz is outside 1000 to 192000 Hz"),
              std::string::npos);
    EXPECT_EQ(oggStreamPlayer.playerOpen.load(), 0);
    shutdownSoundDevice();
}

TEST(OggStream, RatesAtTheEdgesOfTheRangeGiveBoundedOutput)
{
    std::vector<uint8_t> tone = rateFixture("ogg_rate_1.ogg");
    ASSERT_FALSE(tone.empty());
    struct Case {
        uint32_t rate;
        int result;
        int lastFrame;  // the last sounding output frame: 2,205 frames at 44,100 / rate each
    };
    // Both limits are themselves accepted, and one step beyond either is refused. At 1,000 Hz the
    // tone lasts 2,205 x 44.1 = 97,240 frames, at 192,000 Hz only 506.
    const Case cases[] = {{999, -2, 0}, {1000, 0, 97240}, {44100, 0, 2205}, {192000, 0, 506}, {192001, -2, 0}};
    for (const Case& c : cases) {
        std::vector<uint8_t> file = withRate(tone, c.rate);
        OggStreamPlayer p;
        testing::internal::CaptureStderr();
        int result = openOggStreamDecoder(p, file.data(), int(file.size()), 0);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(result, c.result) << c.rate;
        if (result != 0) continue;
        int last = 0, frame = 0;
        // The longest case needs about 28 blocks, so reaching 64 means that the stream did not
        // end.
        for (int b = 0; b < 64 && p.decodeActive.load() == 1; b++) {
            const int16_t* block = decodeOggStreamBlock(p, kStreamBlockFrames);
            for (int i = 0; i < kStreamBlockFrames; i++, frame++) {
                EXPECT_EQ(block[2 * i], block[2 * i + 1]);
                if (block[2 * i] != 0) last = frame;
            }
            // The limit equals 8,192 input frames as stereo at 45 output frames each; the lowest
            // accepted rate needs 44.1. Samples waiting for output must not pile up beyond that.
            EXPECT_LE(p.pendingBuffer.size(), size_t(2 * 45 * 8192)) << c.rate;
        }
        EXPECT_EQ(p.decodeActive.load(), 0) << c.rate << ": the stream ends";
        EXPECT_NEAR(last, c.lastFrame, 50) << c.rate;
        closeOggStreamDecoder(p);
    }
}

class OggThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp leaves out the test body but not TearDown, which then runs without a
        // device or an open stream.
        if (!audioToolsPresent()) GTEST_SKIP() << "sox/oggenc/oggdec missing";
        ASSERT_EQ(initSoundDevice(nullptr, kSoundBackendVirtual), 1);
    }
    void TearDown() override
    {
        stopOggStream();
        shutdownSoundDevice();
    }
};

TEST_F(OggThread, StopDuringStartUpDoesNotHang)
{
    const Fixture& fx = tenThousandFrames();
    ASSERT_EQ(loadOggStreamMemory(fx.file.data(), int(fx.file.size()), 1), nullptr);
    EXPECT_EQ(oggStreamPlayer.playerOpen.load(), 1);
    EXPECT_STREQ(loadOggStreamMemory(fx.file.data(), int(fx.file.size()), 1), "Close OGG player before");
    platformSleep(20);  // the thread now waits for a play cursor that never moves
    stopOggStream();
    EXPECT_EQ(oggStreamPlayer.playerOpen.load(), 0);
    EXPECT_EQ(oggStreamPlayer.stopAcknowledged.load(), 1);
    EXPECT_EQ(oggStreamPlayer.stream.buffer, nullptr);
}

TEST_F(OggThread, StreamReachesTheOutputBehindThePlayCursor)
{
    const Fixture& fx = tenThousandFrames();
    ASSERT_EQ(loadOggStreamMemory(fx.file.data(), int(fx.file.size()), 1), nullptr);
    for (int t = 0; t < 5000 && !(soundBufferStatus(oggStreamPlayer.stream.buffer) & kSoundStatusPlaying); t++)
        platformSleep(1);  // the clock counts from the moment the stream plays
    ASSERT_TRUE(soundBufferStatus(oggStreamPlayer.stream.buffer) & kSoundStatusPlaying);
    std::vector<int16_t> out;
    std::vector<int16_t> chunk(2 * kStreamBlockFrames);
    const int blocks = 14;
    for (int b = 1; b <= blocks; b++) {
        soundOutputPull(soundDevice, chunk.data(), kStreamBlockFrames);
        out.insert(out.end(), chunk.begin(), chunk.end());
        // Block i is written once the cursor is 4 blocks past it: wait for the writer.
        int want = b >= 4 ? b - 3 : 0;
        for (int t = 0; t < 5000 && oggStreamPlayer.stream.blocksWritten.load() < want; t++) platformSleep(1);
        // Pulling on while the writer lags would play old ring contents, and the comparison below
        // would fail far from the cause.
        ASSERT_GE(oggStreamPlayer.stream.blocksWritten.load(), want);
    }
    // The first pass of the ring is silence; the stream starts with the second.
    for (int i = 0; i < 2 * kStreamBufferFrames; i++) ASSERT_EQ(out[size_t(i)], 0) << i;
    for (size_t i = 2 * kStreamBufferFrames; i < out.size(); i++)
        ASSERT_EQ(out[i], fx.reference[(i - 2 * kStreamBufferFrames) % 20000]) << i;
    stopOggStream();
    EXPECT_EQ(oggStreamPlayer.playerOpen.load(), 0);
}

TEST_F(OggThread, DeviceShutdownStopsTheStreamFirst)
{
    const Fixture& fx = tenThousandFrames();
    ASSERT_EQ(loadOggStreamMemory(fx.file.data(), int(fx.file.size()), 0), nullptr);
    // The test leaves out stopOggStream on purpose: closing the device must itself end the thread
    // that writes into the device's buffer. TearDown then repeats both calls on a closed device.
    shutdownSoundDevice();
    EXPECT_EQ(oggStreamPlayer.playerOpen.load(), 0);
    EXPECT_EQ(soundDevice, nullptr);
}

}  // namespace
