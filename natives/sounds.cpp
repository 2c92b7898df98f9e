// Sound natives: the sound device, sound effects by number (loaded from the
// package first, then disk), play, stop, volume and pan, WAV memory slots and
// their silences, sounds composed of slot pieces, made from a string or
// rendered from a module, and the frees. Every number is checked against its
// table: sounds 0 to 255, WAV slots 0 to 127, ranges 0 to 511.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/package_files.h"
#include "audio/music_render.h"
#include "audio/music_stream.h"
#include "audio/ogg_stream.h"
#include "audio/placed_sounds.h"
#include "base/file_text.h"
#include "natives/file_table.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/sound_tables.h"
#include "scene/scene_context.h"

namespace {

// The table itself is defined elsewhere, and the const fixes only this pointer, so entries are
// still written through it. A null entry means an empty number. Storing goes through storeSound
// and emptying through freeSoundEntry, which keeps stop, release and overwrite in that order.
SoundObject** const sounds = scriptSoundSlots;
WavSlot wavSlots[kScriptWavSlotCount];
// Static storage starts every rangeCount at 0, which would read as "searched, none found". This
// flag lets slotAt write the -1 marks once, on the first valid access.
bool wavSlotsReady = false;
int soundReady = 0;
int oggOpen = 0;
SoundOutputBackend soundBackend = kSoundBackendSdl;
// These two are kept between calls and read only when loadWavMemory is asked to find silences, so
// changing them leaves ranges already found as they are.
float silenceThreshold = 16.0f;
float silenceLength = 1024.0f;

// Samples of silence that compose adds for the list entries 555 and 666. At 44,100 Hz, 4410
// samples last a tenth of a second. Both entry numbers lie above the last range number, 511, so
// they cannot hide a real piece.
constexpr int kSilence555 = 10000;
constexpr int kSilence666 = 4410;

// All access to wavSlots goes through here, scriptWavSlot included; reading the array directly
// could see a rangeCount not yet set to -1.
WavSlot* slotAt(int c)
{
    if (c < 0 || c >= kScriptWavSlotCount) return nullptr;
    if (!wavSlotsReady) {
        for (WavSlot& s : wavSlots) s.rangeCount = -1;
        wavSlotsReady = true;
    }
    return &wavSlots[c];
}

bool soundNumber(int n) { return n >= 0 && n < kScriptSoundCount; }

// The bytes of a file the scene names: its package's copy, else
// the package prefix + name on disk. False when neither exists.
bool sceneFileBytes(const char* name, std::vector<uint8_t>* bytes, const uint8_t** data, int* size)
{
    if (!name) return false;
    if (const PackageFileEntry* e = findPackageFile(currentScene, name)) {
        *data = e->data;
        *size = e->length;
        return true;
    }
    std::string path = scenePackagePrefix() + name;
    if (!diskFileExists(path.c_str())) return false;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t chunk[65536];
    size_t got;
    bytes->clear();
    // The limit keeps the size within an int: the last pass can start at 0x7ffeffff bytes at most
    // and add 0x10000, giving 0x7fffffff. A longer file is cut there and still counts as read.
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0 && bytes->size() < 0x7fff0000u)
        bytes->insert(bytes->end(), chunk, chunk + got);
    fclose(f);
    *data = bytes->data();
    *size = (int)bytes->size();
    return true;
}

// Puts a new sound in entry n, releasing the one it held.
void storeSound(int n, SoundObject* sound)
{
    if (sounds[n]) {
        if (isSoundPlaying(sounds[n])) stopSoundObject(sounds[n]);
        releaseSoundObject(sounds[n]);
    }
    sounds[n] = sound;
}

void freeSoundEntry(int n)
{
    if (!sounds[n]) return;
    if (isSoundPlaying(sounds[n])) stopSoundObject(sounds[n]);
    releaseSoundObject(sounds[n]);
    sounds[n] = nullptr;
}

// A new sound holding `count` 16-bit samples; null when empty.
SoundObject* soundOfSamples(const int16_t* samples, int64_t count)
{
    // The count is tested while it is still 64 bits wide, before it is doubled into bytes and
    // narrowed to int.
    if (count <= 0 || count > kSoundMaxSamples) return nullptr;
    SoundObject* s = createSoundObject((int)(count * 2));
    if (s) writeSoundData(s, samples, (int)(count * 2));
    return s;
}

// ---- device and sound effects ----

int32_t initSound(ScriptVariable*)
{
    // A second call changes nothing, so a backend chosen while the device runs takes effect only
    // after killSound and a new initSound.
    if (soundReady) return 1;
    if (initSoundDevice(nullptr, soundBackend) != 1) return 0;
    resetMusicPlaylist();
    soundReady = 1;
    return 1;
}

int32_t killSound(ScriptVariable*)
{
    if (!soundReady) return 0;
    // The stream and the sounds are stopped and released while the device still exists; the
    // shutdown comes last. WAV slots are left alone, since they are plain memory and their natives
    // work without a device.
    if (oggOpen) stopOggStream();
    oggOpen = 0;
    for (int n = 0; n < kScriptSoundCount; ++n) freeSoundEntry(n);
    clearPlacedSounds();
    shutdownSoundDevice();
    soundReady = 0;
    return 0;
}

int32_t loadSound(ScriptVariable* p)
{
    int n = p[0].intValue;
    if (!soundReady || !soundNumber(n)) return 0;
    std::vector<uint8_t> bytes;
    const uint8_t* data;
    int size;
    if (!sceneFileBytes(p[1].text, &bytes, &data, &size)) return 0;
    SoundObject* s = loadSoundMemory(data, size);
    // The new sound is built before the entry is touched, so a missing or unreadable file leaves
    // the old sound in place. The script gets 0 either way.
    if (s) storeSound(n, s);
    return 0;
}

int32_t playSound(ScriptVariable* p)
{
    int n = p[0].intValue;
    if (soundReady && soundNumber(n) && sounds[n]) playSoundObject(sounds[n], p[1].intValue);
    return 0;
}

int32_t stopSound(ScriptVariable* p)
{
    int n = p[0].intValue;
    if (soundReady && soundNumber(n) && sounds[n] && isSoundPlaying(sounds[n])) stopSoundObject(sounds[n]);
    return 0;
}

int32_t isPlayingSound(ScriptVariable* p)
{
    int n = p[0].intValue;
    return soundReady && soundNumber(n) && sounds[n] && isSoundPlaying(sounds[n]) ? 1 : 0;
}

int32_t setVolumeSound(ScriptVariable* p)
{
    int n = p[0].intValue;
    if (soundReady && soundNumber(n) && sounds[n]) setSoundVolume(sounds[n], p[1].floatValue);
    return 0;
}

int32_t setPanSound(ScriptVariable* p)
{
    int n = p[0].intValue;
    if (soundReady && soundNumber(n) && sounds[n]) setSoundPan(sounds[n], p[1].floatValue);
    return 0;
}

int32_t set3DSound(ScriptVariable* p)
{
    // The position arrives as a pointer to floats; a null one drops the call.
    if (soundReady && p[1].floatData) appendPlacedSound(p[0].intValue, p[1].floatData, p[2].floatValue);
    return 0;
}

// ---- the OGG stream ----

int32_t loadOGG(ScriptVariable* p)
{
    if (!soundReady || !p[0].text) return 0;
    // Only exactly 1 asks for looping; 2 or -1 plays as 0 does.
    const int loop = p[1].intValue == 1 ? 1 : 0;
    const char* refused = nullptr;
    if (const PackageFileEntry* e = findPackageFile(currentScene, p[0].text)) {
        refused = loadOggStreamMemory(e->data, e->length, loop);  // the package keeps the bytes alive
    } else {
        std::string path = scenePackagePrefix() + p[0].text;
        if (!diskFileExists(path.c_str())) return 0;
        refused = loadOggStream(path.c_str(), loop);
    }
    // A null result means the stream was accepted; other results leave the flag as it was.
    // volumeOGG and stopOGG act only while it is set.
    if (!refused) oggOpen = 1;
    return 0;
}

int32_t volumeOGG(ScriptVariable* p)
{
    if (soundReady && oggOpen) setOggVolume(p[0].floatValue);
    return 0;
}

int32_t stopOGG(ScriptVariable*)
{
    if (soundReady && oggOpen) {
        stopOggStream();
        oggOpen = 0;
    }
    return 0;
}

// ---- WAV slots ----

int32_t loadWavMemory(ScriptVariable* p)
{
    WavSlot* slot = slotAt(p[0].intValue);
    if (!slot) return -1;
    std::vector<uint8_t> bytes;
    const uint8_t* data;
    int size;
    if (!sceneFileBytes(p[1].text, &bytes, &data, &size)) return -1;
    int count = 0, rate = 0;
    int16_t* samples = readWavSamples(data, size, &count, &rate);
    if (!samples) return -1;  // no usable header: the slot keeps what it had
    // The resampled block must be separate from samples, because both are freed on their own:
    // samples just below, this one when the slot is reloaded or freed. Its length comes back
    // through resampledSampleCount, so it is read before anything else can resample.
    int16_t* resampled = resampleTo44100(samples, count, rate);
    int resampledCount = resampled ? resampledSampleCount : 0;
    free(samples);
    free(slot->samples);
    slot->samples = resampled;
    slot->count = resampledCount;
    // Without the flag the earlier ranges and their count stay. They may then reach past the new
    // samples, which pieceOf checks at each use.
    if (p[2].intValue)
        slot->rangeCount = findWavSilences(slot->samples, slot->count, silenceThreshold, silenceLength, slot->ranges);
    // This is the count read from the file, before resampling. The slot's own count differs when
    // the file's rate is not 44,100 Hz.
    return count;
}

int32_t setSilencePlages(ScriptVariable* p)
{
    silenceThreshold = p[0].floatValue;
    silenceLength = p[1].floatValue;
    return 0;
}

int32_t getNumPlages(ScriptVariable* p)
{
    WavSlot* slot = slotAt(p[0].intValue);
    // -1 stands both for a bad slot number and for a slot whose ranges were never found or set; 0
    // is a real count.
    return slot ? slot->rangeCount : -1;
}

int32_t setSilencePlagesInterval(ScriptVariable* p)
{
    WavSlot* slot = slotAt(p[0].intValue);
    int tag = p[1].intValue;
    if (!slot || tag < 0 || tag >= kWavRangeCount) return 0;
    // Start and end are stored as given, since samples may be loaded later; pieceOf rejects bad
    // bounds when the piece is used.
    slot->ranges[tag].start = p[2].intValue;
    slot->ranges[tag].end = p[3].intValue;
    slot->rangeCount = tag;
    return 0;
}

int32_t freeWavMemory(ScriptVariable* p)
{
    WavSlot* slot = slotAt(p[0].intValue);
    if (!slot) return 0;
    free(slot->samples);
    slot->samples = nullptr;
    slot->count = 0;
    // A range of 0 to 0 counts as empty in pieceOf, so old bounds cannot pick pieces out of the
    // next file loaded here.
    memset(slot->ranges, 0, sizeof slot->ranges);
    slot->rangeCount = -1;
    return 0;
}

// ---- made sounds ----

// Piece p of a slot, its bounds checked against the slot's samples: an
// unknown piece or one outside the samples is empty.
WavRange pieceOf(const WavSlot* slot, int p)
{
    WavRange none{0, 0};
    if (!slot || p < 0 || p >= kWavRangeCount || !slot->samples) return none;
    WavRange r = slot->ranges[p];
    // The end is exclusive: 0 to count is the whole slot, and a range with start equal to end is
    // empty.
    if (r.start < 0 || r.end > slot->count || r.start >= r.end) return none;
    return r;
}

// Works in two passes over the same list, one to measure and one to copy, and both must advance by
// the same amounts. p[3] holds the name of an int array variable, not the list itself; the list
// ends at its first negative entry or at the array's end. Failures up to the measuring pass return
// -1 with entry n untouched.
int32_t compose(ScriptVariable* p, bool factor)
{
    int n = p[0].intValue;
    const WavSlot* slot = slotAt(p[1].intValue);
    int silent = p[2].intValue;
    if (!soundReady || !soundNumber(n) || !slot) return -1;
    ScriptFunction* fn = nativeRunningFunction(nullptr);
    ScriptVariable* list = p[3].text ? nativeFindVariable(fn, p[3].text) : nullptr;
    if (!list || list->type != kVarIntArray || !list->intData) return -1;
    const int64_t entries = nativeElementCount(fn, list);
    if (entries <= 0 || list->intData[0] < 0) return -1;
    const int64_t gap = silent > 0 ? silent : 0;
    int64_t total = 0;
    for (int64_t i = 0; i < entries && list->intData[i] >= 0; ++i) {
        int e = list->intData[i];
        if (e == 555) total += kSilence555;
        else if (e == 666) total += kSilence666;
        else {
            WavRange r = pieceOf(slot, e);
            // The gap follows every piece, the last and empty ones too, but not 555 or 666. With
            // silent 100, the list 2, 555, 5, -1 and pieces of 1000 and 500 samples gives 1100 +
            // 10000 + 600 = 11700.
            total += (r.end - r.start) + gap;
        }
        // Testing at each entry stops a long list early and keeps the buffer below from being
        // sized by an unchecked total.
        if (total > kSoundMaxSamples) return -1;
    }
    if (total <= 0) return -1;
    // Zero filling makes the gaps and silences, as the copy pass only skips over them. The spare
    // samples keep &buffer[at] a valid element when the last piece is empty and at already equals
    // total.
    std::vector<int16_t> buffer((size_t)total + 64, 0);
    int64_t at = 0;
    for (int64_t i = 0; i < entries && list->intData[i] >= 0; ++i) {
        int e = list->intData[i];
        if (e == 555) at += kSilence555;
        else if (e == 666) at += kSilence666;
        else {
            WavRange r = pieceOf(slot, e);
            memcpy(&buffer[(size_t)at], slot->samples + r.start, (size_t)(r.end - r.start) * 2);
            at += (r.end - r.start) + gap;
        }
    }
    if (factor) {
        const float mul = p[4].floatValue;
        for (int64_t i = 0; i < total; ++i) {
            float v = std::trunc(buffer[(size_t)i] * mul);
            // Written as a negated test so that a NaN, which fails both comparisons, also becomes
            // 0. Values past 16 bits wrap and are not clipped: 20000 times 2 is 40000, stored as
            // -25536.
            if (!(v > -2147483648.0f && v < 2147483648.0f)) v = 0;        // beyond an int: silence, not undefined
            buffer[(size_t)i] = (int16_t)(uint16_t)(uint32_t)(int32_t)v;  // 16-bit wrap
        }
    }
    storeSound(n, soundOfSamples(buffer.data(), total));
    return 0;
}

int32_t composeSound(ScriptVariable* p) { return compose(p, false); }
// Only this form has a fifth argument, so compose reads p[4] only when factor is true.
int32_t composeSoundFactor(ScriptVariable* p) { return compose(p, true); }

// Uses the raw bytes of a script text variable, looked up by name, as 16-bit samples. The length
// counts bytes, so 1000 gives 500 samples.
int32_t createSound(ScriptVariable* p)
{
    int n = p[0].intValue;
    if (!soundReady || !soundNumber(n)) return -1;
    ScriptFunction* fn = nativeRunningFunction(nullptr);
    ScriptVariable* v = p[1].text ? nativeFindVariable(fn, p[1].text) : nullptr;
    if (!v || v->type != kVarText || !v->text) return -1;
    int64_t len = p[2].intValue;
    int64_t room = nativeTextCapacity(v);
    if (len > room) len = room;  // never past the text's storage
    if (len <= 0) return -1;
    SoundObject* s = createSoundObject((int)len);
    if (!s) return -1;
    writeSoundData(s, v->text, (int)len);
    storeSound(n, s);
    return 0;
}

// Renders a module to stereo and stores it as a mono sound. With seconds at 0 or less, a missing
// file or no frames rendered, entry n is emptied and the result is still 0; only a bad number or a
// stopped device gives -1.
int32_t renderModule(ScriptVariable* p, int ignoreEnd)
{
    int n = p[0].intValue;
    if (!soundReady || !soundNumber(n)) return -1;
    int seconds = p[3].intValue;
    std::vector<uint8_t> bytes;
    const uint8_t* data;
    int size;
    int frames = 0;
    std::vector<int16_t> stereo;
    if (seconds > 0 && sceneFileBytes(p[1].text, &bytes, &data, &size)) {
        // Two samples per frame, left and right interleaved.
        stereo.assign((size_t)musicRenderFrameLimit(seconds) * 2, 0);
        frames = renderMusicToSample(data, (size_t)size, p[2].intValue, stereo.data(), seconds, ignoreEnd);
    }
    std::vector<int16_t> mono((size_t)(frames > 0 ? frames : 0));
    // The sum is made as int, so 30000 + 30000 does not overflow before halving. Division drops
    // the fraction toward zero: -3 + 0 gives -1.
    for (int i = 0; i < frames; ++i)
        mono[(size_t)i] = (int16_t)((stereo[2 * (size_t)i] + stereo[2 * (size_t)i + 1]) / 2);
    storeSound(n, soundOfSamples(mono.data(), frames));
    return 0;
}

int32_t createSampleMusic(ScriptVariable* p) { return renderModule(p, 0); }
int32_t createSampleMusicInterval(ScriptVariable* p) { return renderModule(p, 1); }

int32_t freeSound(ScriptVariable* p)
{
    int n = p[0].intValue;
    if (soundReady && soundNumber(n)) freeSoundEntry(n);
    return 0;
}

int32_t freeAllSounds(ScriptVariable*)
{
    if (soundReady)
        for (int n = 0; n < kScriptSoundCount; ++n) freeSoundEntry(n);
    return 0;
}

// Each text gives the script's parameters in the order of the p[] indexes its function reads, so
// the two must change together: in composeSoundFactor, stab is p[3] and mul is p[4].
const NativeBody kSoundBodies[] = {
    {"int initSound()", initSound, nullptr, nullptr},
    {"int killSound()", killSound, nullptr, nullptr},
    {"int loadSound(int n,char *fname)", loadSound, nullptr, nullptr},
    {"int playSound(int n,int loop)", playSound, nullptr, nullptr},
    {"int stopSound(int n)", stopSound, nullptr, nullptr},
    {"int isPlayingSound(int n)", isPlayingSound, nullptr, nullptr},
    {"int setVolumeSound(int n,float vol)", setVolumeSound, nullptr, nullptr},
    {"int setPanSound(int n,float pan)", setPanSound, nullptr, nullptr},
    {"int set3DSound(int num,vector pos,float vol)", set3DSound, nullptr, nullptr},
    {"int loadOGG(char *fname,int loop)", loadOGG, nullptr, nullptr},
    {"int volumeOGG(float v)", volumeOGG, nullptr, nullptr},
    {"int stopOGG()", stopOGG, nullptr, nullptr},
    {"int loadWavMemory(int c,char * filename,int silent)", loadWavMemory, nullptr, nullptr},
    {"int setSilencePlages(float seuil,float plage)", setSilencePlages, nullptr, nullptr},
    {"int getNumPlages(int c)", getNumPlages, nullptr, nullptr},
    {"int setSilencePlagesInterval(int c,int tag,int a,int b)", setSilencePlagesInterval, nullptr, nullptr},
    {"int freeWavMemory(int c)", freeWavMemory, nullptr, nullptr},
    {"int composeSound(int n,int c,int silent,char * stab)", composeSound, nullptr, nullptr},
    {"int composeSoundFactor(int n,int c,int silent,char * stab,float mul)", composeSoundFactor, nullptr, nullptr},
    {"int createSound(int n,char *varname,int len)", createSound, nullptr, nullptr},
    {"int createSampleMusic(int n,char *fname,int pattern,int seconds)", createSampleMusic, nullptr, nullptr},
    {"int createSampleMusicInterval(int n,char *fname,int pattern,int seconds)", createSampleMusicInterval, nullptr,
     nullptr},
    {"int freeSound(int n)", freeSound, nullptr, nullptr},
    {"int freeAllSounds()", freeAllSounds, nullptr, nullptr},
};

}  // namespace

SoundObject* scriptSound(int n) { return soundNumber(n) ? sounds[n] : nullptr; }
const WavSlot* scriptWavSlot(int c) { return slotAt(c); }
int scriptSoundReady() { return soundReady; }
int scriptOggOpen() { return oggOpen; }
// Needs no soundReady test, because freeSoundEntry skips empty entries and killSound leaves them
// all empty. The OGG stream, placed sounds and WAV slots are not touched here.
void releaseSceneSounds()
{
    for (int n = 0; n < kScriptSoundCount; ++n) freeSoundEntry(n);
}

void setScriptSoundBackend(SoundOutputBackend backend) { soundBackend = backend; }

const NativeFamily soundsNativeFamily = {"natives/sounds.cpp", kSoundBodies,
                                         (int)(sizeof(kSoundBodies) / sizeof(kSoundBodies[0]))};
