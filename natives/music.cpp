// Music natives: the tracker-module player (start, stop, modules by number
// 0 to 7 loaded from the package first, then disk, the module played, its
// volume), reading the current module's samples and pattern cells, the
// player's position, and the gold synchro beat tracker that scripts step once
// a frame on the music's levels.
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "assets/package_files.h"
#include "audio/music_stream.h"
#include "base/file_text.h"
#include "natives/file_table.h"
#include "natives/music_synchro.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/sound_tables.h"
#include "scene/engine_globals.h"
#include "scene/scene_context.h"

namespace {

constexpr int kMusicNumbers = 8;
// Reported by getMusicVoices while no song is playing, so scripts get a usable count before the
// first module starts.
constexpr int kVoicesBeforeMusic = 4;
// Maps a script's module number to the index the music stream gave on loading; -1 marks a number
// with nothing loaded.
int musicTable[kMusicNumbers] = {-1, -1, -1, -1, -1, -1, -1, -1};
int musicPlayerOn = 0;

// Returns 0 on every path, so a script cannot tell failure from success. The flag is set only once
// the stream has opened, which lets a later call try again after a failure.
int32_t initMusicPlayer(ScriptVariable*)
{
    if (musicPlayerOn) return 0;
    if (initMusicStream() != 0) return 0;  // no sound device: nothing to play on
    musicPlayerOn = 1;
    setRepeatSong(1);
    setMusicFadeMode(4);
    return 0;
}

int32_t killMusicPlayer(ScriptVariable*)
{
    if (!musicPlayerOn) return 0;
    shutdownMusicPlayer();
    // The indexes belong to the player just shut down, so none may survive into the next
    // initMusicPlayer.
    for (int& m : musicTable) m = -1;
    musicPlayerOn = 0;
    return 0;
}

// A failed load leaves the number's earlier entry as it was, since the table is written only for
// an index of 0 or more.
int32_t loadMusic(ScriptVariable* p)
{
    int n = p[0].intValue;
    if (n < 0 || n >= kMusicNumbers || !p[1].text) return 0;
    int index = -1;
    // A name found in the package is final: if its data does not load, the disk is not tried.
    if (const PackageFileEntry* e = findPackageFile(currentScene, p[1].text)) {
        index = loadMusicMemory(e->data, (size_t)e->length);
    } else {
        std::string path = scenePackagePrefix() + p[1].text;
        if (!diskFileExists(path.c_str())) return 0;
        index = loadMusicFile(path.c_str());
    }
    if (index >= 0) musicTable[n] = index;
    return 0;
}

int32_t playMusic(ScriptVariable* p)
{
    int n = p[0].intValue;
    // A number out of range or with nothing loaded is ignored, and the song already requested
    // carries on.
    if (n >= 0 && n < kMusicNumbers && musicTable[n] >= 0) requestSong(musicTable[n]);
    return 0;
}

int32_t setMusicVolume(ScriptVariable* p)
{
    setMusicVolumeCeiling(p[0].floatValue);
    setMusicFadeMode(4);
    return 0;
}

// The count comes from the song only for modules flagged XM or S3M; the others report a fixed 31,
// however many slots are in use.
int32_t getMusicNumberSamples(ScriptVariable*)
{
    // The lock covers both reading currentSong and following it, so the song cannot be swapped in
    // between by code that takes the same lock.
    std::lock_guard<std::mutex> g(musicPlayerLock);
    const ModuleSong* song = musicPlayer.currentSong;
    if (!song) return 0;
    if (song->isXm || song->isS3m) return song->instrumentCount;
    return 31;
}

int32_t getMusicSampleString(ScriptVariable* p)
{
    int ns = p[0].intValue;
    if (ns < 0 || ns >= kModuleMaxSamples || !p[1].text) return 0;
    // Layout: bytes 0 to 15 the name, 16 to 19 the length, 20 to 21 the volume, and byte 22 stays
    // zero. The record is built under the lock and copied to the script's buffer after its
    // release.
    uint8_t record[23] = {};
    {
        std::lock_guard<std::mutex> g(musicPlayerLock);
        const ModuleSong* song = musicPlayer.currentSong;
        if (!song) return 0;
        const ModuleSample& s = song->samples[ns];
        memcpy(record, s.name, 16);
        int32_t length = s.length;
        int16_t volume = (int16_t)s.volume;
        memcpy(record + 16, &length, 4);
        memcpy(record + 20, &volume, 2);
    }
    // The script's buffer may be shorter than the record, so the copy is bounded by what the cell
    // can really take.
    int64_t room = nativeCellWritableBytes(nativeRunningFunction(nullptr), &p[1]);
    if (room > 0) memcpy(p[1].text, record, (size_t)(room < 23 ? room : 23));
    // Only a cut record needs this, as a whole one already ends in its zero byte. With a room of
    // 10, ten bytes are copied and the tenth becomes 0, leaving nine of the name.
    if (room > 0 && room < 23) p[1].text[room - 1] = 0;
    return 0;
}

// The cell of a voice, order position and row of the current module; null
// outside the module.
const PatternCell* cellAt(const ModuleSong* song, int voice, int order, int row)
{
    if (!song || voice < 0 || voice >= kModuleMaxChannels || order < 0 || order >= kModuleMaxOrders ||
        order >= song->songLength)
        return nullptr;
    // The order list turns a position in the song into a pattern number, which may name a pattern
    // the module does not hold.
    int pattern = song->orders[order];
    if (pattern < 0 || pattern >= (int)song->patterns.size()) return nullptr;
    const ModulePattern& pat = song->patterns[(size_t)pattern];
    // The row is checked against the track too, because its cell vector may be shorter than the
    // pattern's rowCount.
    if (row < 0 || row >= pat.rowCount || row >= (int)pat.tracks[voice].size()) return nullptr;
    return &pat.tracks[voice][(size_t)row];
}

// The lock is held until field has read the cell, since cellAt returns a pointer into the song.
// The second argument is an order position, although the script prototypes call it pattern.
template <typename Field>
int32_t cellField(ScriptVariable* p, int32_t outside, Field field)
{
    std::lock_guard<std::mutex> g(musicPlayerLock);
    const PatternCell* c = cellAt(musicPlayer.currentSong, p[0].intValue, p[1].intValue, p[2].intValue);
    return c ? field(*c) : outside;
}

// Outside the module this gives -1, while the sibling getters give 0.
int32_t getMusicNoteAt(ScriptVariable* p)
{
    return cellField(p, -1, [](const PatternCell& c) { return (int32_t)c.note; });
}
int32_t getMusicNotePeriodAt(ScriptVariable* p)
{
    return cellField(p, 0, [](const PatternCell& c) { return (int32_t)c.period; });
}
int32_t getMusicSampleAt(ScriptVariable* p)
{
    return cellField(p, 0, [](const PatternCell& c) { return (int32_t)c.sample; });
}
int32_t getMusicVolumAt(ScriptVariable* p)
{
    return cellField(p, 0, [](const PatternCell& c) { return (int32_t)c.volume; });
}
int32_t getMusicEffectAt(ScriptVariable* p)
{
    return cellField(p, 0, [](const PatternCell& c) { return (int32_t)c.effect; });
}
int32_t getMusicEffectParamAt(ScriptVariable* p)
{
    return cellField(p, 0, [](const PatternCell& c) { return (int32_t)c.param; });
}

int32_t getMusicPattern(ScriptVariable*) { return musicOrderIndex(); }
int32_t getMusicRow(ScriptVariable*) { return musicRow(); }

int32_t getMusicVoices(ScriptVariable*)
{
    std::lock_guard<std::mutex> g(musicPlayerLock);
    const ModuleSong* song = musicPlayer.currentSong;
    // A loaded but stopped song also gives the default count.
    return song && musicPlayer.playing ? song->channelCount : kVoicesBeforeMusic;
}

// ---- gold synchro ----

GoldSynchroState synchro;
GoldSynchroLevels levelSource = musicLevels;

// Each call advances the tracker by a whole timeDT, and the getters below report that step until
// the next one. A second call in a frame would compare the frame with itself.
int32_t goldSynchro(ScriptVariable*)
{
    int left = 0, right = 0;
    levelSource(&left, &right);
    goldSynchroStep(&synchro, left, right, timeDT);
    return 0;
}

// The new thresholds count from the next step, but cues 3 and 4 use them at once because they
// compare when read.
int32_t goldSynchroParams(ScriptVariable* p)
{
    synchro.t1 = p[0].intValue;
    synchro.t2 = p[1].intValue;
    return 0;
}

int32_t goldSynchroBeat(ScriptVariable*) { return synchro.beat; }
int32_t goldSynchroBeatTime(ScriptVariable*) { return synchro.beatCounter; }
// goldSynchroStep keeps c1 within 0 to 5000, so the cue is off only while the counter rests at its
// lower bound.
int32_t goldSynchroCord1(ScriptVariable*) { return synchro.c1 > 0; }
int32_t goldSynchroCord2(ScriptVariable*) { return synchro.c2 > 0; }
int32_t goldSynchroCord3(ScriptVariable*) { return std::abs(synchro.lastM - synchro.lastPreviousLeft) > synchro.t2; }
int32_t goldSynchroCord4(ScriptVariable*)
{
    // Both bounds are exclusive. With the default 10 and 40, a difference of 25 gives 1, while 10
    // and 40 give 0; above 40 goldSynchroCord3 takes over.
    int d = std::abs(synchro.lastM - synchro.lastPreviousLeft);
    return synchro.t1 < d && d < synchro.t2;
}
// c5 climbs by 0.075 times dt, so from 0 with dt 1 it reads 0.075, then 0.15, and the cue turns on
// at the second step.
int32_t goldSynchroCord5(ScriptVariable*) { return synchro.c5 > 0.1f; }
float goldSynchroOsc(ScriptVariable*) { return synchro.oscillator; }

// Each row pairs a script prototype with its body; a float result goes in the second function
// slot, as for goldSynchroOsc.
const NativeBody kMusicBodies[] = {
    {"int initMusicPlayer()", initMusicPlayer, nullptr, nullptr},
    {"int killMusicPlayer()", killMusicPlayer, nullptr, nullptr},
    {"int loadMusic(int n,char *fname)", loadMusic, nullptr, nullptr},
    {"int playMusic(int n)", playMusic, nullptr, nullptr},
    {"int setMusicVolume(float vol)", setMusicVolume, nullptr, nullptr},
    {"int getMusicNumberSamples()", getMusicNumberSamples, nullptr, nullptr},
    {"int getMusicSampleString(int ns,char * str)", getMusicSampleString, nullptr, nullptr},
    {"int getMusicNoteAt(int voice,int pattern,int row)", getMusicNoteAt, nullptr, nullptr},
    {"int getMusicNotePeriodAt(int voice,int pattern,int row)", getMusicNotePeriodAt, nullptr, nullptr},
    {"int getMusicSampleAt(int voice,int pattern,int row)", getMusicSampleAt, nullptr, nullptr},
    {"int getMusicVolumAt(int voice,int pattern,int row)", getMusicVolumAt, nullptr, nullptr},
    {"int getMusicEffectAt(int voice,int pattern,int row)", getMusicEffectAt, nullptr, nullptr},
    {"int getMusicEffectParamAt(int voice,int pattern,int row)", getMusicEffectParamAt, nullptr, nullptr},
    {"int getMusicPattern()", getMusicPattern, nullptr, nullptr},
    {"int getMusicRow()", getMusicRow, nullptr, nullptr},
    {"int getMusicVoices()", getMusicVoices, nullptr, nullptr},
    {"int goldSynchro()", goldSynchro, nullptr, nullptr},
    {"int goldSynchroParams(int val1,int val2)", goldSynchroParams, nullptr, nullptr},
    {"int goldSynchroBeat()", goldSynchroBeat, nullptr, nullptr},
    {"int goldSynchroBeatTime()", goldSynchroBeatTime, nullptr, nullptr},
    {"int goldSynchroCord1()", goldSynchroCord1, nullptr, nullptr},
    {"int goldSynchroCord2()", goldSynchroCord2, nullptr, nullptr},
    {"int goldSynchroCord3()", goldSynchroCord3, nullptr, nullptr},
    {"int goldSynchroCord4()", goldSynchroCord4, nullptr, nullptr},
    {"int goldSynchroCord5()", goldSynchroCord5, nullptr, nullptr},
    {"float goldSynchroOsc()", nullptr, goldSynchroOsc, nullptr},
};

}  // namespace

// The clock functions of the synchro step reach the tracker through this pointer, so they and the
// natives share one state.
GoldSynchroState* goldSynchroState() { return &synchro; }
// Null restores the music stream's levels, so goldSynchro can call levelSource without a check.
void setGoldSynchroLevelSource(GoldSynchroLevels source) { levelSource = source ? source : musicLevels; }

const NativeFamily musicNativeFamily = {"natives/music.cpp", kMusicBodies,
                                        (int)(sizeof(kMusicBodies) / sizeof(kMusicBodies[0]))};
