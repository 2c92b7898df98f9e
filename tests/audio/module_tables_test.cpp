// Pure tables of the module player, the mix, channel rendering rules and
// render lengths.
#include <gtest/gtest.h>

#include <memory>

#include "audio/module_player.h"
#include "module_fixtures.h"

namespace {

// Twelve notes up halve the period: note 0 has 57976 and note 12 has 28988.
TEST(ModuleTables, XmNotePeriodValues)
{
    struct Case {
        int note, finetune, period;
    } cases[] = {{0, 0, 57976}, {49, 0, 3420}, {95, 0, 239}, {12, 0, 28988}};
    for (const Case& c : cases) EXPECT_EQ(xmNotePeriod(c.note, c.finetune), c.period) << c.note;
    // Out-of-range notes and finetunes are clamped into the tables.
    EXPECT_EQ(xmNotePeriod(-5, 0), xmNotePeriod(0, 0));
    // 107 is the last note and 127 the highest finetune, so anything above them gives the period
    // of that end.
    EXPECT_EQ(xmNotePeriod(500, 0), xmNotePeriod(107, 0));
    EXPECT_EQ(xmNotePeriod(10, 1000), xmNotePeriod(10, 127));
}

// Both tables are checked against xmNotePeriod itself, each divided and truncated on its own: note
// 95 at finetune 0 has period 239, so the MOD entry is 239 / 4 = 59. Row 8 of the MOD table is
// finetune 0.
TEST(ModuleTables, PeriodTablesTruncateSeparately)
{
    // The tables are filled here, so this has to run before any entry is read.
    buildPeriodTables();
    for (int n = 0; n < 108; n++) EXPECT_EQ(modPeriodTable[8][n], xmNotePeriod(n, 0) / 4);
    // The rows have 120 entries but only 108 notes; the last twelve stay 0.
    for (int n = 108; n < 120; n++) {
        EXPECT_EQ(modPeriodTable[8][n], 0);
        EXPECT_EQ(s3mPeriodTable[3][n], 0);
    }
    // S3M row f stands for finetune 8 x f - 64: row 0 is -64, row 8 is 0 and row 15 is 56.
    for (int f = 0; f < 16; f++)
        for (int n = 0; n < 108; n++) EXPECT_EQ(s3mPeriodTable[f][n], xmNotePeriod(n, 8 * f - 64) / 2);
    EXPECT_EQ(modPeriodTable[15][95], 58);
    EXPECT_EQ(modPeriodTable[0][0], 14919);
    EXPECT_EQ(s3mPeriodTable[15][95], 116);
    EXPECT_EQ(s3mPeriodTable[0][0], 29838);
}

// The entry for a value v is at index 65536 + v, so index 0 stands for -65536. The table is
// symmetric: -32768 already gives -32767, and no entry checked here is below that.
TEST(ModuleTables, ClipTableEnds)
{
    buildMixClipTable();
    EXPECT_EQ(clipTable[0], -32767);
    EXPECT_EQ(clipTable[65536], 0);
    EXPECT_EQ(clipTable[kModuleClipTableSize - 1], 32767);
    EXPECT_EQ(clipTable[65536 - 32768], -32767);
    EXPECT_EQ(clipTable[65536 + 1234], 1234);
}

// The letter is its place in the alphabet: 1 (A, set speed) becomes effect 15, 2 (B, position
// jump) becomes 11. Letters 0 and 9 both come out as 666, a code none of the other letters here
// gives.
TEST(ModuleTables, S3mEffectMap)
{
    struct Case {
        int letter, code;
    } cases[] = {{1, 15}, {2, 11}, {3, 13}, {4, 10},  {5, 2},   {6, 1},   {7, 3},   {8, 4},   {10, 0},
                 {11, 6}, {12, 5}, {15, 9}, {19, 20}, {20, 33}, {22, 16}, {23, 17}, {9, 666}, {0, 666}};
    for (const Case& c : cases) EXPECT_EQ(mapS3mEffect(c.letter), c.code) << c.letter;
}

// A state whose channel buffers are set to constant values, for the mix.
struct MixFixture {
    // The member is initialized before the constructor's body runs, so the buffers are allocated
    // on a state that exists.
    std::unique_ptr<MusicPlayerState> st = std::make_unique<MusicPlayerState>();
    MixFixture() { allocateModuleBuffers(*st); }
};

// The channels are summed, halved, then clamped: three at 20,000 make 60,000 / 2 = 30,000, while
// four make 40,000, held at 32,767. At the low end four at -32,768 make -65,536, held at -32,767.
// A single channel can never clip, as it only reaches half level.
TEST(ModuleMix, HalfLevelAndClamp)
{
    struct Case {
        int channels, value, mixed;
    } cases[] = {{1, 20000, 10000}, {2, 20000, 20000},   {3, 20000, 30000},
                 {4, 20000, 32767}, {1, -32768, -16384}, {4, -32768, -32767}};
    for (const Case& c : cases) {
        MixFixture f;
        f.st->playerChannelCount = c.channels;
        f.st->bufferedFrames = 100;
        // 200 values are the 100 buffered frames, left and right interleaved.
        for (int k = 0; k < c.channels; k++)
            std::fill(f.st->channelBuffers[k].begin(), f.st->channelBuffers[k].begin() + 200, (int16_t)c.value);
        std::vector<int16_t> out(200);
        mixModuleChannels(*f.st, 60, out.data());
        EXPECT_EQ(out[0], c.mixed);
        // Index 119 is the right value of frame 59, the last of the 60 frames mixed.
        EXPECT_EQ(out[119], c.mixed);
        EXPECT_EQ(f.st->bufferedFrames, 40);
    }
}

// What a mix does not use must move to the front of the channel buffer, or the next mix would play
// the same frames again. Of ten frames four are taken; frame 4 starts at index 8, whose value is
// 16.
TEST(ModuleMix, LeftoverFramesMoveDown)
{
    MixFixture f;
    f.st->playerChannelCount = 1;
    f.st->bufferedFrames = 10;
    for (int i = 0; i < 20; i++) f.st->channelBuffers[0][i] = (int16_t)(i * 2);
    std::vector<int16_t> out(8);
    mixModuleChannels(*f.st, 4, out.data());
    EXPECT_EQ(out[3], 3);                       // value 6 at half level
    EXPECT_EQ(f.st->channelBuffers[0][0], 16);  // frame 4 is now frame 0
    EXPECT_EQ(f.st->bufferedFrames, 6);
}

// The fade moves once a tick, by 0.1 in mode 1: four ticks take 1.0 to 0.6. The next twelve ticks
// are more than the six still needed, so they show that the volume stops at exactly 0 and the mode
// becomes -1. Modes 2 and 4 end at musicVolume, not at 1.
TEST(ModuleMix, FadeModesAndCeiling)
{
    auto st = std::make_unique<MusicPlayerState>();
    allocateModuleBuffers(*st);
    // A player without a song still advances its ticks, which is all that the fade needs.
    startModuleSong(*st, nullptr);
    st->fadeMode = 1;
    st->fadeVolume = 1.0f;
    mixMusicStep(*st, 3528);  // 4 ticks of 882 frames
    EXPECT_NEAR(st->fadeVolume, 0.6f, 1e-5);
    mixMusicStep(*st, 3528 * 3);
    EXPECT_EQ(st->fadeVolume, 0.0f);
    EXPECT_EQ(st->fadeMode, -1);
    st->musicVolume = 0.5f;
    st->fadeMode = 2;
    mixMusicStep(*st, 3528 * 4);
    EXPECT_FLOAT_EQ(st->fadeVolume, 0.5f);
    st->musicVolume = 0.3f;
    // The volume is still 0.5 from the fade before, above the new ceiling of 0.3; one tick brings
    // it down to it.
    st->fadeMode = 4;
    mixMusicStep(*st, 882);
    EXPECT_FLOAT_EQ(st->fadeVolume, 0.3f);
}

// Runs a song until the first pattern ends and returns the frame count.
int framesToFirstPatternEnd(ModuleSong* song)
{
    // The end of the pattern is given as a frame within the buffer, so the result is the frames
    // already drained plus that mark. The guard ends the loop for a song whose pattern end never
    // comes.
    auto st = std::make_unique<MusicPlayerState>();
    allocateModuleBuffers(*st);
    startModuleSong(*st, song);
    int64_t total = 0;
    std::vector<int16_t> out(2 * 44100);
    for (int guard = 0; guard < 100000 && st->firstPatternEndFrame < 0; guard++) {
        playModuleTick(*st);
        // Leaves before draining: frames drained after the mark is set would be counted in the
        // total and again in the mark.
        if (st->firstPatternEndFrame >= 0) break;
        if (st->bufferedFrames >= 44100) {
            // Added before the mix, because the mix lowers bufferedFrames by what it takes.
            total += st->bufferedFrames;
            mixModuleChannels(*st, st->bufferedFrames, out.data());
        }
    }
    return (int)(total + st->firstPatternEndFrame);
}

// 64 rows of 6 ticks of 882 frames, 7.68 s. The note plays no part in the length.
TEST(ModuleRender, DefaultSpeedModPatternLength)
{
    fixture::Module m;
    m.samples.push_back({});
    m.samples[0].length = 64;
    m.cells.push_back({0, 0, 0, 428, 1, -1, 0, 0});
    auto img = fixture::writeMod(m);
    auto song = std::make_unique<ModuleSong>();
    ASSERT_EQ(loadModMemory(img.data(), img.size(), song.get()), 0);
    EXPECT_EQ(framesToFirstPatternEnd(song.get()), 64 * 6 * 882);  // 338,688
}

// The tick rate is 32 x 0.4 = 12.8 ticks a second, and 44,100 / 12.8 = 3445.3 is cut to 3445
// frames. The tick that reads the effect already has the new length, as bufferedFrames shows after
// a single call.
TEST(ModuleRender, TempoChangesTickLength)
{
    fixture::Module m;
    m.cells.push_back({0, 0, 0, 0, 0, -1, 0x0F, 0x20});  // F20: 32 BPM
    auto img = fixture::writeMod(m);
    auto song = std::make_unique<ModuleSong>();
    loadModMemory(img.data(), img.size(), song.get());
    auto st = std::make_unique<MusicPlayerState>();
    allocateModuleBuffers(*st);
    startModuleSong(*st, song.get());
    playModTick(*st);
    EXPECT_FLOAT_EQ(st->tickRate, 12.8f);
    EXPECT_EQ(st->samplesPerTick, 3445);
    EXPECT_EQ(st->bufferedFrames, 3445);
}

// Tempo 0 gives the same tick length as 32 BPM, already when the song starts; a tick rate of 0
// would leave no finite length.
TEST(ModuleRender, ZeroTempoIsClamped)
{
    fixture::Module m;
    m.speed = 6;
    m.tempo = 0;
    auto img = fixture::writeS3m(m);
    auto song = std::make_unique<ModuleSong>();
    ASSERT_EQ(loadS3mMemory(img.data(), img.size(), song.get()), 0);
    auto st = std::make_unique<MusicPlayerState>();
    allocateModuleBuffers(*st);
    startModuleSong(*st, song.get());
    EXPECT_EQ(st->samplesPerTick, 3445);
    const int16_t* out = mixMusicStep(*st, 3528);
    EXPECT_NE(out, nullptr);
}

// An XM note on a 16-bit sample whose value is 1000 x the frame index, with
// the tick rate chosen so that the step is just above one frame per output
// frame: output frame k shows the sample frame that position k maps to.
std::vector<int> renderIndexWalk(int loopStart, int loopLength, bool pingPong, int frames)
{
    fixture::Module m;
    m.channels = 1;
    fixture::Sample s;
    s.sixteenBit = true;
    s.length = 20;
    s.loopStart = loopStart;
    s.loopLength = loopLength;
    s.pingPong = pingPong;
    for (int k = 0; k < 20; k++) s.data.push_back(k * 1000);
    m.samples.push_back(s);
    m.cells.push_back({0, 0, 0, 49, 1, -1, 0, 0});
    auto img = fixture::writeXm(m);
    auto song = std::make_unique<ModuleSong>();
    EXPECT_EQ(loadXmMemory(img.data(), img.size(), song.get()), 0);
    auto st = std::make_unique<MusicPlayerState>();
    allocateModuleBuffers(*st);
    startModuleSong(*st, song.get());
    // The step is hz / (tickRate x samplesPerTick), here 1.0001. Being slightly above 1 keeps
    // rounding from leaving position k just below frame k. The rate is set after startModuleSong,
    // whose samplesPerTick it uses, and before the tick that renders.
    const float hz = 28634112.0f / (float)xmNotePeriod(49, 0);
    st->tickRate = hz / (float)st->samplesPerTick / 1.0001f;
    playXmTick(*st);
    std::vector<int> index;
    for (int i = 0; i < frames; i++) {
        // Left plus right gives the value back whatever the pan. Dividing by 984.375 removes the
        // factor 1000 and a gain of 63/64: frame 13 sounds as about 12,797 and rounds to 13.
        int sum = st->channelBuffers[0][2 * i] + st->channelBuffers[0][2 * i + 1];
        index.push_back((int)std::lround(sum / (1000.0 * 63.0 / 64.0)));
    }
    return index;
}

// The way up reaches 14, the frame just past the loop, before turning, so one round is eight
// frames: 10 to 14, then 13 to 11. Neither end is played twice in a row.
TEST(ModuleRender, PingPongLoopVisitsMirroredFrames)
{
    auto idx = renderIndexWalk(10, 4, true, 20);
    std::vector<int> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 13, 12, 11, 10, 11};
    EXPECT_EQ(idx, expected);
}

// The loop's end is exclusive: position 14 becomes 14 - 4 = 10, and frame 14 is never heard.
TEST(ModuleRender, ForwardLoopWraps)
{
    auto idx = renderIndexWalk(10, 4, false, 20);
    std::vector<int> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 10, 11, 12, 13, 10, 11};
    EXPECT_EQ(idx, expected);
}

TEST(ModuleRender, PingPongLoopAtSampleEndStaysInBounds)
{
    // The mirrored walk reaches index 20 (= length): the zeroed padding.
    auto idx = renderIndexWalk(16, 4, true, 26);
    EXPECT_EQ(idx[19], 19);
    EXPECT_EQ(idx[20], 0);
    EXPECT_EQ(idx[21], 19);
}

// A loop length of 2 has to count as no loop. At about 0.19 frames a step one tick of 882 frames
// covers some 167 frames, more than the 100 of the sample, so the note ends and both period and
// position go to 0.
TEST(ModuleRender, ModLoopLengthTwoPlaysOnce)
{
    fixture::Module m;
    m.samples.push_back({});
    m.samples[0].length = 100;  // no loop: the writer stores one word
    m.cells.push_back({0, 0, 0, 428, 1, -1, 0, 0});
    auto img = fixture::writeMod(m);
    auto song = std::make_unique<ModuleSong>();
    loadModMemory(img.data(), img.size(), song.get());
    EXPECT_EQ(song->samples[1].loopLength, 2);
    auto st = std::make_unique<MusicPlayerState>();
    allocateModuleBuffers(*st);
    startModuleSong(*st, song.get());
    playModTick(*st);
    EXPECT_EQ(st->channels[0].period, 0);  // 100 frames at ~0.19 per frame end inside one tick
    EXPECT_EQ(st->channels[0].position, 0.0f);
}

// The pan pattern covers all 32 channels although the song has 8. For an S3M song the pans come
// from its own channelPanInit instead.
TEST(ModuleState, ResetPans)
{
    auto song = std::make_unique<ModuleSong>();
    song->channelCount = 8;
    auto st = std::make_unique<MusicPlayerState>();
    // The reset reads the channel count from the current song and writes its global volume, so the
    // song is set first.
    st->currentSong = song.get();
    resetModuleChannels(*st);
    const float pans[4] = {0.5f, 0.35f, 0.65f, 0.5f};
    for (int k = 0; k < 32; k++) EXPECT_FLOAT_EQ(st->channelPan[k], pans[k % 4]);
    EXPECT_EQ(song->globalVolume, 64);
    EXPECT_EQ(st->playerChannelCount, 8);
    song->isS3m = 1;
    song->channelPanInit[3] = 0.1f;
    resetModuleChannels(*st);
    EXPECT_FLOAT_EQ(st->channelPan[3], 0.1f);
}

// A request is taken up by the next mix step and cleared even when it is dropped. The state holds
// plain pointers; the songs stay owned by the array, declared before it and so destroyed after it.
TEST(ModuleState, SongRequestAndPlaylist)
{
    fixture::Module m;
    auto img = fixture::writeMod(m);
    std::unique_ptr<ModuleSong> songs[3];
    auto st = std::make_unique<MusicPlayerState>();
    allocateModuleBuffers(*st);
    for (int i = 0; i < 3; i++) {
        songs[i] = std::make_unique<ModuleSong>();
        loadModMemory(img.data(), img.size(), songs[i].get());
        st->songs[i] = songs[i].get();
    }
    st->songCount = 3;
    st->playing = 1;
    startModuleSong(*st, songs[0].get());
    st->requestedSongIndex = 7;  // not in the playlist: dropped
    mixMusicStep(*st, 3528);
    EXPECT_EQ(st->currentSong, songs[0].get());
    EXPECT_EQ(st->requestedSongIndex, -1);
    st->requestedSongIndex = 2;
    mixMusicStep(*st, 3528);
    EXPECT_EQ(st->currentSong, songs[2].get());
    EXPECT_EQ(st->currentSongIndex, 2);
    // One 64-row pattern at speed 6 ends after 384 ticks; song 2 is followed by song 0.
    st->repeatSong = 0;
    // A step is 4 ticks, so the 384 ticks take 96 steps and 100 are enough. Stopping at the change
    // leaves song 0 near its start.
    for (int i = 0; i < 100 && st->currentSongIndex == 2; i++) mixMusicStep(*st, 3528);
    EXPECT_EQ(st->currentSongIndex, 0);
    st->repeatSong = 1;
    // 400 ticks pass the end of song 0 once; with repeat on it starts over instead of moving to
    // song 1.
    for (int i = 0; i < 100; i++) mixMusicStep(*st, 3528);
    EXPECT_EQ(st->currentSongIndex, 0);
}

}  // namespace
