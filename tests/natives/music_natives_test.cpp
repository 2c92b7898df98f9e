// The music natives called from scripts on the virtual
// clock: a module loaded from the package and from disk and played, its
// samples and notes read back against the loader's own song, numbers outside
// their tables, and the gold synchro beat tracker over recorded levels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/script_runner.h"
#include "assets/package_files.h"
#include "audio/module_player.h"
#include "audio/music_stream.h"
#include "natives/file_table.h"
#include "natives/music_synchro.h"
#include "natives/sound_tables.h"
#include "scene/engine_globals.h"
#include "scene/scene_context.h"

namespace {

std::string run(const std::string& globals, const std::string& statements)
{
    const std::string text =
        globals + "\nvoid OPEN()\n{\n" + statements + "\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";
    ScriptRunOptions options;
    options.frames = 0;
    ScriptRunCapture r = runScriptCaptured(text, options);
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    return r.output;
}

std::vector<uint8_t> modBytes()
{
    std::ifstream in(std::string(KRU_TEST_DATA_DIR) + "/mod-dense-effects.mod", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class MusicNatives : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;

    void SetUp() override
    {
        saved = currentScene;
        currentScene = scene.get();
        setScriptSoundBackend(kSoundBackendVirtual);
        ASSERT_EQ(run("", "echoInt(initSound());\ninitMusicPlayer();"), "1\n");
    }
    void TearDown() override
    {
        run("", "killMusicPlayer();\nkillSound();");
        setScriptSoundBackend(kSoundBackendSdl);
        packageFilePrefix[0] = 0;
        currentScene = saved;
    }
};

TEST_F(MusicNatives, ModuleLoadedPlayedAndItsCellsReadBack)
{
    EXPECT_EQ(run("", "echoInt(getMusicVoices());"), "4\n");
    const std::vector<uint8_t> bytes = modBytes();
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(packageFilesAdd(&scene->packageFiles, "music/song.mod", bytes.data(), (int32_t)bytes.size()));
    ModuleSong* reference = new ModuleSong{};
    loadModuleMemory(bytes.data(), bytes.size(), reference);
    ASSERT_GT(reference->songLength, 0);
    // A cell of the first order position with a note and a sample.
    const ModulePattern& first = reference->patterns[(size_t)reference->orders[0]];
    int voice = -1, row = -1;
    for (int v = 0; v < reference->channelCount && voice < 0; ++v)
        for (int r = 0; r < first.rowCount && voice < 0; ++r)
            if (first.tracks[v][(size_t)r].note >= 0 && first.tracks[v][(size_t)r].sample > 0) voice = v, row = r;
    ASSERT_GE(voice, 0);
    const PatternCell& c = first.tracks[voice][(size_t)row];
    const std::string at = "(" + std::to_string(voice) + ", 0, " + std::to_string(row) + ")";
    std::string out = run("char name[32];\nint row;",
                          "loadMusic(0, \"song.mod\");\nloadMusic(8, \"song.mod\");\nloadMusic(1, \"none.mod\");\n"
                          "playMusic(0);\nplayMusic(1);\nplayMusic(-1);\nechoInt(getMusicNumberSamples());\n"
                          "echoInt(getMusicNoteAt" +
                              at + ");\nechoInt(getMusicNotePeriodAt" + at +
                              ");\n"
                              "echoInt(getMusicSampleAt" +
                              at + ");\nechoInt(getMusicVolumAt" + at +
                              ");\n"
                              "echoInt(getMusicEffectAt" +
                              at + ");\nechoInt(getMusicEffectParamAt" + at +
                              ");\n"
                              "echoInt(getMusicNoteAt(40, 0, 2));\nechoInt(getMusicNoteAt(1, 5000, 2));\n"
                              "echoInt(getMusicSampleAt(1, 0, 64));\nechoInt(getMusicSampleAt(0 - 1, 0 - 1, 0 - 1));\n"
                              "getMusicSampleString(1, name);\nechoText(name);\ngetMusicSampleString(300, name);\n"
                              "echoInt(getMusicPattern());\nrow = getTrackRow();\nechoInt(row);\nsetMusicVolume(0.5);");
    char name[17] = {};
    memcpy(name, reference->samples[1].name, 16);
    std::string expected = "31\n" + std::to_string(c.note) + "\n" + std::to_string(c.period) + "\n" +
                           std::to_string(c.sample) + "\n" + std::to_string(c.volume) + "\n" +
                           std::to_string(c.effect) + "\n" + std::to_string(c.param) + "\n-1\n-1\n0\n0\n" + name +
                           "\n0\n0\n";
    EXPECT_EQ(out, expected);
    {
        std::lock_guard<std::mutex> g(musicPlayerLock);
        EXPECT_EQ(musicPlayer.requestedSongIndex, 0);
        EXPECT_EQ(musicPlayer.fadeMode, 4);
        EXPECT_FLOAT_EQ(musicPlayer.musicVolume, 0.5f);
        EXPECT_EQ(musicPlayer.repeatSong, 1);
    }
    freeModuleSong(reference);
}

TEST(GoldSynchro, SilentMusicBouncesCueTwoAndFindsNoBeat)
{
    GoldSynchroState s;
    s.sceneTime = 100;
    goldSynchroStep(&s, 0, 0, 1.0f);
    EXPECT_EQ(s.previousLeft, 100);
    EXPECT_EQ(s.beat, 1);  // the first step compares against the zero start values
    int top = 0;
    bool fell = false;
    for (int i = 0; i < 200; ++i) {
        goldSynchroStep(&s, 0, 0, 1.0f);
        EXPECT_EQ(s.beat, 0) << i;
        if (s.c2 > top) top = s.c2;
        if (top == 341 && s.c2 < 341) fell = true;
        EXPECT_GE(s.c2, 0);
        EXPECT_LE(s.c2, 341);
    }
    EXPECT_EQ(top, 341);
    EXPECT_TRUE(fell);
}

TEST(GoldSynchro, ZeroThresholdsMakeEveryChangeABeatAndTheCounterWraps)
{
    GoldSynchroState s;
    s.sceneTime = 50;
    s.t1 = 0;
    s.t2 = 0;
    std::vector<int> counters;
    for (int i = 0; i < 12; ++i) {
        // Alternating levels: every step's m differs from the last step's values.
        int level = i % 2 ? 3000 : 0;
        goldSynchroStep(&s, level, level, 1.0f);
        EXPECT_EQ(s.beat, 1) << i;
        counters.push_back(s.beatCounter);
    }
    EXPECT_EQ(counters, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 2, 3}));
    EXPECT_FLOAT_EQ(s.beatTime, 12.0f);
}

int recordedLeft[4] = {0, 6554, 6554, 0};
int recordedRight[4] = {0, 6554, 0, 0};
int recordedAt = 0;
void recordedLevels(int* l, int* r)
{
    *l = recordedLeft[recordedAt % 4];
    *r = recordedRight[recordedAt % 4];
    ++recordedAt;
}

TEST(GoldSynchro, CuesFromARecordedLevelSequenceThroughTheNatives)
{
    *goldSynchroState() = GoldSynchroState{};
    goldSynchroState()->sceneTime = 100;  // B / T = 0: the gain's floor, S = trunc(0.53 x 65536) = 34734
    setGoldSynchroLevelSource(recordedLevels);
    recordedAt = 0;
    timeDT = 1.0f;
    // Levels 0, 6554 and 0 give v = 100, 100 - 6554000 / 34734 = -88 (trunc of -88.69) and 100.
    std::string out = run("",
                          "goldSynchroParams(10, 40);\n"
                          "goldSynchro();\nechoInt(goldSynchroBeat());\nechoInt(goldSynchroCord3());\n"
                          "goldSynchro();\nechoInt(goldSynchroBeat());\nechoInt(goldSynchroBeatTime());\n"
                          "echoInt(goldSynchroCord3());\nechoInt(goldSynchroCord4());\n"
                          "goldSynchro();\nechoInt(goldSynchroBeat());\nechoInt(goldSynchroCord4());\n"
                          "echoFloat(goldSynchroOsc());\nechoInt(goldSynchroCord5());\n"
                          "echoInt(goldSynchroCord1());\nechoInt(goldSynchroCord2());");
    setGoldSynchroLevelSource(nullptr);
    GoldSynchroState* s = goldSynchroState();
    EXPECT_EQ(s->previousLeft, -78);  // step 3: two beats raised B to 2, so S = trunc(0.56 x 65536)
    EXPECT_EQ(s->previousRight, 100);
    // Step 1: m 100 against eL 0: a beat (cue 3). Step 2: m -88 against 100: a beat, counter 2.
    // Step 3: m = (-78 + 100) / 2 = 11 against eL -88 (99 > 40): a beat; cue 4 needs 10 < 99 < 40: no.
    // The oscillator: steps +0.03 turned at each of the three beats: -0.03, +0.03, -0.03.
    // B / T = 3 / 100 is under 0.75 T: cue 5 off. m - n kept 10 or more apart: c1 never rose; c2 likewise.
    EXPECT_EQ(out, "1\n1\n1\n2\n1\n0\n1\n0\n-0.03\n0\n0\n0\n");
}

}  // namespace
