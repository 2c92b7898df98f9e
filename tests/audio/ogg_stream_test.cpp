#include "audio/ogg_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio_test_files.h"
#include "platform/platform.h"

namespace {

std::vector<int16_t> asSamples(const std::vector<uint8_t>& raw) {
  std::vector<int16_t> s(raw.size() / 2);
  memcpy(s.data(), raw.data(), s.size() * 2);
  return s;
}

struct Fixture {
  std::vector<uint8_t> file;
  std::vector<int16_t> reference;  // oggdec's stereo 16-bit samples
};

const Fixture& tenThousandFrames() {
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

TEST(OggStream, VolumeTruncatesAndSaturates) {
  EXPECT_EQ(scaleOggSample(3, 0.5f), 1);
  EXPECT_EQ(scaleOggSample(-3, 0.5f), -1);
  EXPECT_EQ(scaleOggSample(30000, 2.0f), 32767);  // saturates instead of wrapping
  EXPECT_EQ(scaleOggSample(-30000, 2.0f), -32768);
  EXPECT_EQ(scaleOggSample(1234, 1.0f), 1234);
}

TEST(OggStream, BlocksOfAStreamPlayedOnce) {
  if (!audioToolsPresent()) GTEST_SKIP() << "sox/oggenc/oggdec missing";
  const Fixture& fx = tenThousandFrames();
  ASSERT_EQ(fx.reference.size(), 20000u);
  OggStreamPlayer p;
  ASSERT_EQ(openOggStreamDecoder(p, fx.file.data(), int(fx.file.size()), 0), 0);
  std::vector<int16_t> got;
  for (int b = 0; b < 4; b++) {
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

TEST(OggStream, LoopingStreamWrapsWithoutAGap) {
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
  for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i], fx.reference[i % 20000]) << i;
  closeOggStreamDecoder(p);
}

TEST(OggStream, VolumeAndLevelMeterApplyToBlocks) {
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
  EXPECT_EQ(p.levelLeft.load(), int(sl / 1000));
  EXPECT_GT(p.levelLeft.load(), 0);
  closeOggStreamDecoder(p);
}

TEST(OggStream, MonoAndOtherRatesBecomeStereoAt44100) {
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
  EXPECT_NEAR(last, 8820, 40);  // 0.1 s of 22,050 Hz lasts 8,820 frames at 44,100 Hz
  closeOggStreamDecoder(p);
}

TEST(OggStream, RefusalsAndErrors) {
  OggStreamPlayer p;
  const uint8_t junk[64] = {1, 2, 3};
  EXPECT_EQ(openOggStreamDecoder(p, junk, 64, 0), -1);
  EXPECT_STREQ(loadOggStream("/nonexistent/x.ogg", 0), "File doesn't exist");
  EXPECT_STREQ(loadOggStreamMemory(p, junk, 64, 0), "No sound device");
  ASSERT_EQ(initSoundDevice(nullptr, kSoundBackendVirtual), 1);
  EXPECT_STREQ(loadOggStreamMemory(p, junk, 64, 0), "File isn't OGG Vorbis");
  EXPECT_EQ(p.playerOpen.load(), 0);
  stopOggStream(p);  // nothing open: only the flags are cleared
  EXPECT_EQ(p.decodeActive.load(), 0);
  shutdownSoundDevice();
}

class OggThread : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!audioToolsPresent()) GTEST_SKIP() << "sox/oggenc/oggdec missing";
    ASSERT_EQ(initSoundDevice(nullptr, kSoundBackendVirtual), 1);
  }
  void TearDown() override {
    stopOggStream();
    shutdownSoundDevice();
  }
};

TEST_F(OggThread, StopDuringStartUpDoesNotHang) {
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

TEST_F(OggThread, StreamReachesTheOutputBehindThePlayCursor) {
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
    ASSERT_GE(oggStreamPlayer.stream.blocksWritten.load(), want);
  }
  // The first pass of the ring is silence; the stream starts with the second.
  for (int i = 0; i < 2 * kStreamBufferFrames; i++) ASSERT_EQ(out[size_t(i)], 0) << i;
  for (size_t i = 2 * kStreamBufferFrames; i < out.size(); i++)
    ASSERT_EQ(out[i], fx.reference[(i - 2 * kStreamBufferFrames) % 20000]) << i;
  stopOggStream();
  EXPECT_EQ(oggStreamPlayer.playerOpen.load(), 0);
}

TEST_F(OggThread, DeviceShutdownStopsTheStreamFirst) {
  const Fixture& fx = tenThousandFrames();
  ASSERT_EQ(loadOggStreamMemory(fx.file.data(), int(fx.file.size()), 0), nullptr);
  shutdownSoundDevice();
  EXPECT_EQ(oggStreamPlayer.playerOpen.load(), 0);
  EXPECT_EQ(soundDevice, nullptr);
}

}  // namespace
