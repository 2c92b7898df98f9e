// The sound natives called from scripts, without a sound
// card: initSound and killSound on SDL's dummy driver; loads from the package
// and from disk, play, stop, volume and pan checked on the virtual clock's
// buffers; WAV slots and their silences against a reference search written
// here; composed sounds, sounds from strings, modules rendered to samples,
// and numbers outside their tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/script_runner.h"
#include "assets/package_files.h"
#include "audio/ogg_stream.h"
#include "audio/placed_sounds.h"
#include "audio/sound_device.h"
#include "audio/wav_silences.h"
#include "natives/file_table.h"
#include "natives/sound_tables.h"
#include "platform/sound_output.h"
#include "scene/scene_context.h"

namespace {

// Calls the sound natives from scripts and checks the sound tables, buffers and output from C++.
// SoundNatives gives each test its own scene, a temporary folder for files and a virtual sound
// device that advances when the test pulls samples. Sounds and WAV slots stay loaded between
// script runs, so one run can load what the next one plays, until killSound or a free. The helpers
// build WAV files in memory, make loud and quiet test signals, and search for silences in a plain
// way to compare with the real search.
std::vector<uint8_t> wavImage(int rate, int bits, const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> payload;
    for (int16_t s : samples) {
        if (bits == 8) {
            // WAV stores 8-bit samples unsigned around 128, so a 16-bit 0 becomes 128 and -256
            // becomes 127.
            payload.push_back((uint8_t)((s >> 8) + 128));
        } else {
            payload.push_back((uint8_t)(s & 0xff));
            // The low byte goes first. The cast to unsigned makes the shift yield the plain high
            // byte of a negative sample: -3 is 0xFFFD and is stored as 0xFD, 0xFF.
            payload.push_back((uint8_t)((uint16_t)s >> 8));
        }
    }
    // The header is 44 bytes and starts as zeros, so the two-byte fields below need only their low
    // byte written.
    std::vector<uint8_t> w(44, 0);
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; i++) w[size_t(at + i)] = uint8_t(v >> (8 * i));
    };
    memcpy(w.data(), "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36 header bytes plus the
    // payload.
    put32(4, uint32_t(36 + payload.size()));
    memcpy(w.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    // Format 1 is uncompressed PCM, and the next field says one channel.
    w[20] = 1;
    w[22] = 1;
    put32(24, uint32_t(rate));
    // Bytes per second for one channel, for example 44100 * 16 / 8 = 88200.
    put32(28, uint32_t(rate * bits / 8));
    w[32] = uint8_t(bits / 8);
    w[34] = uint8_t(bits);
    memcpy(w.data() + 36, "data", 4);
    put32(40, uint32_t(payload.size()));
    w.insert(w.end(), payload.begin(), payload.end());
    return w;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // The stream is flushed and closed when the function returns, so a script can open the file
    // right afterwards.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

// The silence search as the rule reads, one position at a time.
int referenceSilences(const std::vector<int16_t>& s, float t, int l, std::vector<WavRange>* ranges)
{
    const int n = (int)s.size();
    // A position is loud when it and the next two samples all exceed the threshold in size. The
    // last two positions can never be loud, as no full triple fits there.
    auto loud = [&](int k) {
        return k + 2 < n && std::abs(s[k]) > t && std::abs(s[k + 1]) > t && std::abs(s[k + 2]) > t;
    };
    ranges->assign(1, WavRange{0, n});
    int count = 0;
    int at = 0;
    while (at < n) {
        // A silence may start only where l + 2 more samples follow. With n = 8000 and l = 1024 the
        // last possible start is 6973; after that the loop just runs to the end.
        if (at + l + 2 >= n) {
            ++at;
            continue;
        }
        // A silence needs l positions in a row at which no loud triple starts.
        bool any = false;
        for (int k = at; k < at + l; ++k) any = any || loud(k);
        if (any) {
            ++at;
            continue;
        }
        int m = at;
        while (m < n - 1 && !loud(m)) ++m;
        // Happens only when l is 0: the window is then empty and the position itself may be loud.
        // Without this step the search would stay on the same sample for ever.
        if (m == at) {
            ++at;
            continue;
        }
        (*ranges)[(size_t)count].end = at;
        // The next range opens at the first loud triple and provisionally runs to the end, until
        // another silence cuts it. There is always one range more than silences, and this search
        // has no upper limit on either.
        ranges->push_back(WavRange{m, n});
        ++count;
        at = m;
    }
    (*ranges)[(size_t)count].end = n;
    return count;
}

// Bursts of a loud square wave between quiet stretches of the given lengths.
std::vector<int16_t> bursts(const std::vector<std::pair<int, int>>& loudQuiet)
{
    std::vector<int16_t> s;
    for (auto [loudLength, quietLength] : loudQuiet) {
        // The sign flips every three samples. Loudness is judged by absolute value, so a flip does
        // not break a loud triple.
        for (int i = 0; i < loudLength; ++i) s.push_back((i / 3) % 2 ? 4000 : -4000);
        for (int i = 0; i < quietLength; ++i) s.push_back((int16_t)(i % 7 - 3));  // below the threshold
    }
    return s;
}

// The samples of a sound, read through a lock of its whole buffer.
std::vector<int16_t> soundSamples(SoundObject* s)
{
    std::vector<int16_t> out;
    // A missing sound gives an empty list, which the callers' size checks then report.
    if (!s) return out;
    void* r1;
    void* r2;
    int b1, b2;
    if (soundBufferLock(s->buffer, 0, 0, &r1, &b1, &r2, &b2, true) != 0) return out;
    // The lock counts in bytes, two per sample. It starts at offset 0 and covers the whole buffer,
    // so the first part holds everything and the second is not read.
    out.assign(static_cast<int16_t*>(r1), static_cast<int16_t*>(r1) + b1 / 2);
    soundBufferUnlock(s->buffer, r1, b1, r2, b2);
    return out;
}

int soundBytes(int n) { return scriptSound(n) ? soundBufferSize(scriptSound(n)->buffer) : 0; }

class SoundNatives : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    std::string dir;

    void SetUp() override
    {
        ASSERT_TRUE(scene);
        saved = currentScene;
        currentScene = scene.get();
        // mkdtemp overwrites the X characters in place, so the name must be a writable array.
        char a[] = "/tmp/kru-sounds-XXXXXX";
        ASSERT_NE(mkdtemp(a), nullptr);
        dir = std::string(a) + "/";
        // The prefix goes in front of the file names scripts ask for, so it has to end in a slash.
        snprintf(packageFilePrefix, sizeof packageFilePrefix, "%s", dir.c_str());
        // The backend must be chosen before initSound opens the device on the next line.
        setScriptSoundBackend(kSoundBackendVirtual);
        ASSERT_EQ(run("", "echoInt(initSound());"), "1\n");
    }
    void TearDown() override
    {
        // Sounds are freed and the device closed while the test's scene and the virtual backend
        // are still in place; the shared settings go back after that.
        run("", "freeAllSounds();\nkillSound();");
        EXPECT_EQ(scriptSoundReady(), 0);
        setScriptSoundBackend(kSoundBackendSdl);
        packageFilePrefix[0] = 0;
        currentScene = saved;
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // Puts the statements into OPEN and asks for no frames. Every call compiles a new script:
    // variables must be declared again through globals, while the sound tables keep their
    // contents.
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
};

TEST(SoundNativesDevice, InitAndKillOnTheDummyDriver)
{
    // Must be set before initSound, as SDL reads the variable when it opens its audio.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setScriptSoundBackend(kSoundBackendSdl);
    const std::string text =
        "void OPEN()\n{\nechoInt(initSound());\nechoInt(initSound());\nechoInt(isPlayingSound(0));\n"
        "killSound();\nechoInt(playSound(3, 0));\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";
    std::string clean;
    for (size_t i = 0; i < text.size(); ++i) {
        // Drops the byte pair 0xC2 0xAD, a soft hyphen in UTF-8. Reading text[i + 1] at the last
        // character is valid, since std::string then gives the terminating null.
        if ((unsigned char)text[i] == 0xc2 && (unsigned char)text[i + 1] == 0xad) {
            ++i;
            continue;
        }
        clean += text[i];
    }
    ScriptRunOptions options;
    options.frames = 0;
    ScriptRunCapture r = runScriptCaptured(clean, options);
    // Zeros from both initSound calls mean the device could not be opened, so there is nothing to
    // test here.
    if (r.output == "0\n0\n0\n0\n") GTEST_SKIP() << "SDL audio unavailable";
    EXPECT_EQ(r.output, "1\n1\n0\n0\n") << r.errors;
    EXPECT_EQ(scriptSoundReady(), 0);
    EXPECT_EQ(soundDevice, nullptr);
}

TEST_F(SoundNatives, LoadFromPackageAndDiskThenPlayStopVolumeAndPan)
{
    std::vector<int16_t> tone(8820, 1000);
    const std::vector<uint8_t> pkg = wavImage(44100, 16, tone);
    // Stored under a folder but loaded as plain beep.wav. The copy on disk has 100 samples, so a
    // size of 8820 samples proves which one was read.
    ASSERT_TRUE(packageFilesAdd(&scene->packageFiles, "fx/beep.wav", pkg.data(), (int32_t)pkg.size()));
    writeBytes(dir + "beep.wav", wavImage(44100, 16, std::vector<int16_t>(100, 5)));  // the package's copy wins
    writeBytes(dir + "disk.wav", wavImage(22050, 16, std::vector<int16_t>(1000, 5)));
    run("",
        "loadSound(0, \"beep.wav\");\nloadSound(1, \"disk.wav\");\nloadSound(2, \"none.wav\");\n"
        "loadSound(256, \"beep.wav\");\nloadSound(-1, \"beep.wav\");");
    EXPECT_EQ(soundBytes(0), 8820 * 2);
    // The file's 1000 samples at 22050 Hz become 2000 at 44100 Hz, two bytes each.
    EXPECT_EQ(soundBytes(1), 2000 * 2);
    EXPECT_EQ(scriptSound(2), nullptr);
    EXPECT_EQ(run("",
                  "playSound(0, 1);\nsetVolumeSound(0, 0.5);\nsetPanSound(0, 0.25);\nechoInt(isPlayingSound(0));\n"
                  "echoInt(isPlayingSound(1));\nechoInt(isPlayingSound(255));\nechoInt(isPlayingSound(300));"),
              "1\n0\n0\n0\n");
    SoundBuffer* b = scriptSound(0)->buffer;
    EXPECT_EQ(soundBufferStatus(b), kSoundStatusPlaying | kSoundStatusLooping);
    EXPECT_EQ(soundBufferVolume(b), soundVolumeValue(0.5f));
    EXPECT_EQ(soundBufferPan(b), soundPanValue(0.25f));
    std::vector<int16_t> mixed(2 * 441);
    ASSERT_EQ(soundOutputPull(soundDevice, mixed.data(), 441), 441);
    // Pulling 441 stereo frames moves the mono 16-bit buffer on by 441 * 2 = 882 bytes.
    EXPECT_EQ(soundBufferPosition(b), 441 * 2);
    EXPECT_NE(mixed[0], 0);
    EXPECT_GT(std::abs(mixed[0]), std::abs(mixed[1]));  // panned left of centre
    run("", "stopSound(0);\nstopSound(400);");
    EXPECT_EQ(soundBufferStatus(b), 0);
    // An empty slot and a number outside the table are accepted quietly. After this line b must
    // not be used, as its sound is gone.
    run("", "freeSound(0);\nfreeSound(0);\nfreeSound(-3);");
    EXPECT_EQ(scriptSound(0), nullptr);
}

TEST_F(SoundNatives, WavSlotsAndTheirSilences)
{
    // An 8-bit 22,050 Hz file of 22,050 samples keeps 44,100 samples.
    writeBytes(dir + "low.wav", wavImage(22050, 8, std::vector<int16_t>(22050, 0)));
    // The load returns the 22050 samples of the file, although the slot holds 44100 after
    // resampling. With a last argument of 0 no silences are searched, so getNumPlages still
    // answers -1.
    EXPECT_EQ(run("",
                  "echoInt(getNumPlages(3));\nechoInt(loadWavMemory(3, \"low.wav\", 0));\n"
                  "echoInt(getNumPlages(3));\nechoInt(loadWavMemory(128, \"low.wav\", 0));\n"
                  "echoInt(loadWavMemory(4, \"none.wav\", 1));\nechoInt(getNumPlages(-1));"),
              "-1\n22050\n-1\n-1\n-1\n-1\n");
    ASSERT_NE(scriptWavSlot(3), nullptr);
    EXPECT_EQ(scriptWavSlot(3)->count, 44100);
    // One pause longer than the silence length: one silence, two ranges.
    std::vector<int16_t> voice = bursts({{3000, 2000}, {3000, 0}});
    writeBytes(dir + "voice.wav", wavImage(44100, 16, voice));
    // The threshold and length must be set before the load, because the load itself runs the
    // search when its last argument is 1.
    EXPECT_EQ(run("",
                  "setSilencePlages(16, 1024);\nechoInt(loadWavMemory(5, \"voice.wav\", 1));\n"
                  "echoInt(getNumPlages(5));"),
              "8000\n1\n");
    // The reference search over the slot's samples (after the resampler).
    const WavSlot* slot = scriptWavSlot(5);
    ASSERT_EQ(slot->count, 8000);
    std::vector<WavRange> expected;
    ASSERT_EQ(referenceSilences(std::vector<int16_t>(slot->samples, slot->samples + slot->count), 16, 1024, &expected),
              1);
    // The last loud triple starts at 2997, so the silence begins at 2998, not at 3000; the
    // tolerance of 3 covers this.
    EXPECT_NEAR(expected[0].end, 3000, 3);
    EXPECT_NEAR(expected[1].start, 5000, 3);
    for (int r = 0; r <= 1; ++r) {
        EXPECT_EQ(slot->ranges[r].start, expected[(size_t)r].start) << r;
        EXPECT_EQ(slot->ranges[r].end, expected[(size_t)r].end) << r;
    }
    // Setting interval 3 raises the count from 1 to 3. Interval 512 and slot 200 are refused and
    // leave it at 3, and a freed slot answers -1.
    EXPECT_EQ(run("",
                  "setSilencePlagesInterval(5, 3, 10, 20);\nechoInt(getNumPlages(5));\n"
                  "setSilencePlagesInterval(5, 512, 10, 20);\nsetSilencePlagesInterval(200, 1, 0, 1);\n"
                  "echoInt(getNumPlages(5));\nfreeWavMemory(5);\nechoInt(getNumPlages(5));\nfreeWavMemory(999);"),
              "3\n3\n-1\n");
}

TEST(WavSilences, MatchesTheReferenceSearch)
{
    struct Case {
        std::vector<std::pair<int, int>> shape;
        float threshold;
        float length;
    };
    const Case cases[] = {
        {{{500, 300}, {200, 50}, {400, 301}, {100, 0}}, 16, 300},
        {{{10, 10}, {10, 10}, {10, 10}}, 16, 4},
        {{{0, 5000}}, 16, 100},         // all quiet
        {{{4000, 0}}, 16, 100},         // all loud
        {{{50, 20}, {50, 20}}, 16, 0},  // no silence length
        {{{3, 3}}, 16, 1},              // shorter than a triple and its span
    };
    for (const Case& c : cases) {
        std::vector<int16_t> s = bursts(c.shape);
        std::vector<WavRange> expected;
        int want = referenceSilences(s, c.threshold, (int)c.length, &expected);
        WavRange got[kWavRangeCount];
        // The count is asserted first, since the loop reads that many ranges plus one from both
        // lists.
        ASSERT_EQ(findWavSilences(s.data(), (int)s.size(), c.threshold, c.length, got), want);
        for (int r = 0; r <= want; ++r) {
            EXPECT_EQ(got[r].start, expected[(size_t)r].start) << r;
            EXPECT_EQ(got[r].end, expected[(size_t)r].end) << r;
        }
    }
    // 600 pauses: the ranges stop at 511 silences, the last ending at the end.
    std::vector<std::pair<int, int>> many(600, {20, 20});
    std::vector<int16_t> s = bursts(many);
    WavRange got[kWavRangeCount];
    EXPECT_EQ(findWavSilences(s.data(), (int)s.size(), 16, 10, got), 511);
    EXPECT_EQ(got[511].end, (int)s.size());
}

TEST_F(SoundNatives, ComposedSounds)
{
    // Three different values mark places in the piece: 20000 at its start, -3 from 500 to 519 and
    // 7 elsewhere, so the checks below can tell where each copy landed.
    std::vector<int16_t> samples(1000, 7);
    for (int i = 0; i < 20; ++i) samples[(size_t)i] = 20000;
    for (int i = 500; i < 520; ++i) samples[(size_t)i] = -3;
    writeBytes(dir + "piece.wav", wavImage(44100, 16, samples));
    const std::string globals = "int list[4];";
    // Lists end at -1. The first four calls succeed; the last five fail in turn on an empty list,
    // a range number the slot lacks, an unknown array name, a sound number and a WAV slot outside
    // their tables.
    EXPECT_EQ(run(globals,
                  "list[0] = 666;\nlist[1] = -1;\nechoInt(composeSound(0, 1, 0, \"list\"));\n"
                  "list[0] = 555;\nlist[1] = 666;\nlist[2] = -1;\nechoInt(composeSound(1, 1, 0, \"list\"));\n"
                  "loadWavMemory(2, \"piece.wav\", 0);\nsetSilencePlagesInterval(2, 0, 0, 1000);\n"
                  "list[0] = 0;\nlist[1] = 0;\nlist[2] = -1;\nechoInt(composeSound(2, 2, 100, \"list\"));\n"
                  "list[1] = -1;\nechoInt(composeSoundFactor(3, 2, 0, \"list\", 2.0));\n"
                  "list[0] = -1;\nechoInt(composeSound(4, 2, 0, \"list\"));\n"
                  "list[0] = 7;\nlist[1] = -1;\nechoInt(composeSound(4, 2, 0, \"list\"));\n"
                  "echoInt(composeSound(4, 2, 0, \"nothing\"));\nechoInt(composeSound(256, 2, 0, \"list\"));\n"
                  "echoInt(composeSound(4, 128, 0, \"list\"));"),
              "0\n0\n0\n0\n-1\n-1\n-1\n-1\n-1\n");
    EXPECT_EQ(soundBytes(0), 8820);
    // The 666 entry alone gave 4410 samples, so 555 adds 10000: 10000 + 4410 = 14410.
    EXPECT_EQ(soundBytes(1), 14410 * 2);
    // The gap of 100 follows each piece, the last one included: 2 * (1000 + 100) = 2200. That puts
    // the second copy at 1100 and a zero at 2199.
    EXPECT_EQ(soundBytes(2), 2200 * 2);
    std::vector<int16_t> two = soundSamples(scriptSound(2));
    ASSERT_EQ(two.size(), 2200u);
    EXPECT_EQ(two[0], 20000);
    EXPECT_EQ(two[999], 7);
    EXPECT_EQ(two[1000], 0);
    EXPECT_EQ(two[1100], 20000);
    EXPECT_EQ(two[2199], 0);
    std::vector<int16_t> doubled = soundSamples(scriptSound(3));
    ASSERT_EQ(doubled.size(), 1000u);
    EXPECT_EQ(doubled[10], -25536);  // 40,000 wraps in 16 bits
    EXPECT_EQ(doubled[510], -6);
    EXPECT_EQ(doubled[800], 14);
    const WavSlot* slot = scriptWavSlot(2);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(doubled[(size_t)i], (int16_t)(uint16_t)(slot->samples[i] * 2)) << i;
}

TEST_F(SoundNatives, SoundsFromStringsAndModules)
{
    const std::string mod = std::string(KRU_TEST_DATA_DIR) + "/mod-dense-effects.mod";
    std::ifstream in(mod, std::ios::binary);
    // The extra parentheses keep this from being read as the declaration of a function.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    writeBytes(dir + "song.mod", bytes);
    // An int variable and an unknown name are refused with -1. The missing module instead returns
    // 0 and leaves sound 5 empty, as checked below.
    EXPECT_EQ(run("char s[8];\nint n;",
                  "strcpy(s, \"abcdef\");\nechoInt(createSound(0, \"s\", 4));\nechoInt(createSound(1, \"s\", 100));\n"
                  "echoInt(createSound(2, \"n\", 4));\nechoInt(createSound(2, \"missing\", 4));\n"
                  "echoInt(createSampleMusicInterval(3, \"song.mod\", 0, 1));\n"
                  "echoInt(createSampleMusic(4, \"song.mod\", 0, 2));\n"
                  "echoInt(createSampleMusic(5, \"none.mod\", 0, 2));"),
              "0\n0\n-1\n-1\n0\n0\n0\n");
    std::vector<int16_t> s0 = soundSamples(scriptSound(0));
    ASSERT_EQ(s0.size(), 2u);
    // Text bytes become samples low byte first: 'a' + 'b' * 256 = 97 + 25088 = 25185.
    EXPECT_EQ(s0[0], 'a' | ('b' << 8));
    EXPECT_EQ(soundBytes(1), 8);  // cut to the text's storage
    EXPECT_EQ(soundBytes(3), 44100 * 2);
    EXPECT_GT(soundBytes(4), 0);
    EXPECT_LE(soundBytes(4), 2 * 44100 * 2);
    EXPECT_EQ(scriptSound(5), nullptr);  // an empty sound
    // Without a device both ways of making a sound must answer -1, even for a module that loaded
    // before.
    run("", "killSound();");
    EXPECT_EQ(run("", "echoInt(createSampleMusic(3, \"song.mod\", 0, 1));\nechoInt(createSound(0, \"x\", 2));"),
              "-1\n-1\n");
    run("", "initSound();");
}

}  // namespace

namespace {

TEST_F(SoundNatives, Set3DSoundQueuesForLoadedSoundsOnly)
{
    // The queue is global and may hold entries from earlier tests, which would spoil the count of
    // 1.
    clearPlacedSounds();
    writeBytes(dir + "a.wav", wavImage(44100, 16, std::vector<int16_t>(100, 5)));
    // Sound 7 is loaded, 8 is an empty slot, and 300 and -1 lie outside the table. The final echo
    // shows that the refused calls did not stop the script.
    EXPECT_EQ(run("vector p;",
                  "p.x = 1;\np.y = 2;\np.z = 3;\nloadSound(7, \"a.wav\");\nset3DSound(7, p, 0.5);\n"
                  "set3DSound(8, p, 0.5);\nset3DSound(300, p, 0.5);\nset3DSound(-1, p, 0.5);\nechoInt(0);"),
              "0\n");
    ASSERT_EQ(placedSoundList.count, 1);
    EXPECT_EQ(placedSoundList.first->sound, 7);
    EXPECT_FLOAT_EQ(placedSoundList.first->position[2], 3.0f);
    EXPECT_FLOAT_EQ(placedSoundList.first->volume, 0.5f);
    run("", "killSound();\ninitSound();");
    EXPECT_EQ(placedSoundList.count, 0);
}

}  // namespace

namespace {

TEST_F(SoundNatives, OggStreamFromThePackageStopsBeforeTheNextOpens)
{
    std::ifstream in(std::string(KRU_TEST_DATA_DIR) + "/tone.ogg", std::ios::binary);
    std::vector<uint8_t> ogg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(ogg.empty());
    ASSERT_TRUE(packageFilesAdd(&scene->packageFiles, "music/tone.ogg", ogg.data(), (int32_t)ogg.size()));
    writeBytes(dir + "disk.ogg", ogg);
    run("", "loadOGG(\"none.ogg\", 1);");
    EXPECT_EQ(scriptOggOpen(), 0);
    run("", "loadOGG(\"tone.ogg\", 1);\nvolumeOGG(0.5);");
    EXPECT_EQ(scriptOggOpen(), 1);
    EXPECT_EQ(oggStreamPlayer.playerOpen.load(), 1);
    EXPECT_EQ(oggStreamPlayer.loopPlayback, 1);
    // This call asks for no looping, so loopPlayback still being 1 shows that the open stream was
    // left alone.
    run("", "loadOGG(\"disk.ogg\", 0);");  // refused while one is open
    EXPECT_EQ(oggStreamPlayer.loopPlayback, 1);
    run("", "stopOGG();");
    EXPECT_EQ(scriptOggOpen(), 0);
    EXPECT_EQ(oggStreamPlayer.playerOpen.load(), 0);
    run("", "loadOGG(\"disk.ogg\", 0);");
    EXPECT_EQ(scriptOggOpen(), 1);
    EXPECT_EQ(oggStreamPlayer.loopPlayback, 0);
    // Closing the sound device also ends a stream that is still open, with no stopOGG before it.
    run("", "killSound();\ninitSound();");
    EXPECT_EQ(scriptOggOpen(), 0);
    EXPECT_EQ(oggStreamPlayer.playerOpen.load(), 0);
}

}  // namespace
