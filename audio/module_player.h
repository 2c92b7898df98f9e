// Tracker module music: the song model (MOD, S3M, XM), the player state, the
// format tests and loaders, the three pattern players and the block mixing step.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// Limits of the song model. Loaders refuse or clamp anything beyond them.
constexpr int kModuleMaxChannels = 32;      // channel records, pans and buffers
constexpr int kModuleMaxOrders = 4096;      // order list entries
constexpr int kModuleMaxSamples = 256;      // MOD/S3M sample slots (1..255 used)
constexpr int kModuleMaxInstruments = 128;  // XM instruments 1..128
constexpr int kModuleMaxSongs = 32;         // playlist entries
constexpr int kModuleMaxPatterns = 513;     // S3M pattern parapointers; MOD/XM use at most 256
constexpr int kModuleMaxS3mInstrumentPointers = 512;
constexpr int kModuleEnvelopePoints = 12;
constexpr int kModuleSampleRate = 44100;
constexpr int kModuleChannelBufferFrames = 176912;  // stereo frames per channel buffer
constexpr int kModuleMixBufferFrames = 352800;      // 8 s of stereo frames
constexpr int kModuleClipTableSize = 131071;        // sums -65536..65534
constexpr int kModuleSamplePadding = 10;            // zeroed frames after every sample's data
constexpr int kModuleMaxTickFrames = 3445;          // samplesPerTick at the slowest tempo (32 BPM)

// One cell of a pattern track.
struct PatternCell {
    int16_t note;    // -1 none; MOD 0..107, S3M octave*12+semitone+offset (>=194 note off), XM 1..96, 97 key off
    uint8_t sample;  // sample (MOD, S3M) or instrument (XM) number, 0 none
    int16_t period;  // MOD: the stored 12-bit period; 0 elsewhere
    uint8_t volume;  // S3M 0..64 or 255 none; XM the raw volume-column byte; MOD 0
    uint8_t effect;  // MOD/XM as stored; S3M the letter number (A = 1)
    uint8_t param;   // pattern-break parameters already converted from BCD
};

// One pattern: a track of rowCount cells per channel (empty for channels the
// pattern does not have).
struct ModulePattern {
    int rowCount = 0;
    std::vector<PatternCell> tracks[kModuleMaxChannels];
};

struct ModuleSample {
    uint8_t name[28];
    int length;                 // sample frames
    int finetune;               // MOD -8..7, XM -128..127, S3M -7..7
    uint32_t volume;            // 0..64
    int loopStart;              // frames
    int loopLength;             // frames
    int relativeNote;           // XM
    int loopType;               // XM: 0 none, 1 forward, 2 ping-pong
    int panning;                // XM 0..255
    std::vector<int16_t> data;  // length values plus kModuleSamplePadding zeros; empty when length is 0
    uint32_t is16Bit;
    int c2Speed;          // S3M
    int fileOffset;       // S3M
    uint32_t loopFlag;    // S3M
    uint32_t stereoFlag;  // S3M
    int s3mRelativeNote;  // S3M
    bool adpcm;           // MOD, S3M, XM: the file packs the data as 4-bit ADPCM
};

struct ModuleEnvelopePoint {
    uint16_t x;  // tick
    uint16_t y;  // value 0..64
};

// An XM instrument with its own samples.
struct ModuleInstrument {
    uint8_t name[22];
    int sampleCount;
    int keymap[96];  // sample number per note; -1 where the file names a sample the instrument lacks
    ModuleEnvelopePoint volumeEnvelope[kModuleEnvelopePoints];
    ModuleEnvelopePoint panningEnvelope[kModuleEnvelopePoints];
    int panningPointCount, volumePointCount;
    int volumeSustain, volumeLoopStart, volumeLoopEnd;
    int panningSustain, panningLoopStart, panningLoopEnd;
    int volumeType, panningType;
    int vibratoType, vibratoDepth, vibratoSweep, vibratoRate;  // stored, not played
    int fadeout;
    std::vector<ModuleSample> samples;
};

// One loaded module. Create it value-initialised (`new ModuleSong{}`).
struct ModuleSong {
    int isXm;
    int isS3m;
    int channelCount;  // 0..32
    int orders[kModuleMaxOrders];
    uint8_t channelSettings[32];
    int patternCount;
    std::vector<ModulePattern> patterns;                      // patternCount entries (fewer when a file was refused)
    int songLength;                                           // orders played, 0..4096
    uint8_t songName[28];                                     // as stored, not terminated
    ModuleInstrument instruments[kModuleMaxInstruments + 1];  // XM, 1..instrumentCount
    int instrumentCount;
    int linearFrequencies;
    ModuleSample samples[kModuleMaxSamples];  // MOD 1..31, S3M 1..instrumentCount
    float channelPanInit[32];
    int restartPosition;
    int initialTempo;  // BPM (S3M, XM)
    int initialSpeed;  // ticks per row (S3M, XM)
    int globalVolume;  // running 0..64
    int globalVolumeSlide;
    int extendedMod;
    uint8_t s3mGlobalVolume, s3mInitialSpeed, s3mInitialTempo, s3mMasterVolume, s3mUltraClick, s3mDefaultPan;
    uint16_t instrumentPointers[kModuleMaxS3mInstrumentPointers];
    uint16_t patternPointers[kModuleMaxPatterns];
};

// Running state of one voice.
struct ModuleChannel {
    int period;
    int tremoloDepth, tremoloSpeed, tremoloPos;
    int vibratoDepth, vibratoSpeed, vibratoPos;
    int sample;
    float position;
    int volume, volumeSlide, fineVolumeSlide;
    int noteCutTick, noteDelayTick;
    int delayedVolume;
    float delayedPosition;
    int delayedPeriod;
    int note, finetuneRow;
    int arpeggioStep, arpeggioX, arpeggioY;
    int portaUpSpeed, portaDownSpeed;
    int finePortaUp, finePortaDown, extraFinePortaUp, extraFinePortaDown, extraFineCounter;
    int tonePortaSpeed, tonePortaTarget;
    int fadeoutVolume, fadeoutSpeed, instrumentSample;
    int volumeEnvelopeTick, panningEnvelopeTick;
    int keyOffPeriod;  // XM: the period a key off silenced (0 none); a tone portamento slides on from it
    int keyedOff;      // XM: the note was keyed off, so its instrument's fadeout runs
    // Pattern loop (MOD/XM E6x): each channel keeps its own loop row and
    // count, so that loops on two channels of one pattern nest; the jump
    // back waits for the end of the row (MusicPlayerState::patternLoopJump).
    int patternLoopRow, patternLoopCount;
};

// Everything one module player works on. Each player (the music stream, an
// offline render) has its own; the players keep no other mutable state. A
// state shared with the mixer thread is guarded by its owner's lock.
struct MusicPlayerState {
    // Position.
    int orderIndex = 0, row = 0, tick = 0;
    int speed = 6;
    int patternDelay = 0;
    // The row a pattern loop (E6x) goes back to when the current row ends
    // (-1: none); the last channel that asked for a pass sets it.
    int patternLoopJump = -1;
    int firstPatternEndFrame = -1;
    // Tempo.
    float tickRate = 50.0f;
    int samplesPerTick = 882;
    int playerChannelCount = 0;  // channels the players render and the mixer mixes
    ModuleChannel channels[kModuleMaxChannels] = {};
    float channelPan[kModuleMaxChannels] = {};
    // Buffers (allocateModuleBuffers): interleaved stereo int16.
    std::vector<int16_t> channelBuffers[kModuleMaxChannels];
    int bufferedFrames = 0;
    // Frames of channel c's buffer at and past channelSoundEnd[c] are silence
    // whatever the buffer holds: the players write only the ticks that sound
    // and the mix reads only below it. kModuleChannelBufferFrames (the value
    // allocateModuleBuffers sets) makes every buffered frame count.
    int channelSoundEnd[kModuleMaxChannels] = {};
    std::vector<int16_t> mixBuffer;
    uint8_t levelMeterOn = 1;
    std::atomic<int> levelLeft{0}, levelRight{0};
    // Fade.
    int fadeMode = -1;
    float fadeVolume = 1.0f, fadeStep = 0.1f, musicVolume = 1.0f;
    // Playlist (songs are owned by whoever loaded them).
    ModuleSong* songs[kModuleMaxSongs] = {};
    int songCount = 0, currentSongIndex = 0;
    ModuleSong* currentSong = nullptr;
    int playing = 0;
    int requestedSongIndex = -1;
    int endOfSong = 0;
    int repeatSong = 0;
    // The mixer thread mixes and writes only while this is 1.
    std::atomic<int> mixerRunning{0};
};

// Process-wide constant tables, filled once by buildPeriodTables / buildMixClipTable.
extern int modPeriodTable[16][120];
extern int s3mPeriodTable[16][120];
extern const int basePeriodTable[105];
extern int16_t clipTable[kModuleClipTableSize];  // index with sum + 65536

// Period of an XM note (0..107) at a finetune (-128..127); out-of-range
// arguments are clamped.
int xmNotePeriod(int note, int finetune);
// Fills both period tables (once; later calls return at once, any thread).
void buildPeriodTables();
// Builds the symmetric -32767..32767 clip table (once).
void buildMixClipTable();
// Resets the 32 channels, the pans, the global volume and the player's
// channel count for state.currentSong (which may be null: silence).
void resetModuleChannels(MusicPlayerState& state);

// Allocates (zeroed) the 32 channel buffers and the mix buffer; 0 or -1.
int allocateModuleBuffers(MusicPlayerState& state);
void freeModuleBuffers(MusicPlayerState& state);
// Makes song the current one and resets position, tempo (50 ticks/s, speed 6,
// then the S3M/XM initial speed and tempo), channels and buffered frames.
void startModuleSong(MusicPlayerState& state, ModuleSong* song);

// Format tests. The memory forms read only the size bytes given.
int isS3mModuleFile(const char* path);
int isS3mModuleMemory(const uint8_t* data, size_t size);
int isXmModuleFile(const char* path);
int isXmModuleMemory(const uint8_t* data, size_t size);
// MOD kind: low byte the channel count (0: 15 samples, 4 channels), above 128
// a 256-entry order list. extendedMod (optional) gets 1 for "6CHN", "8CHN", "16CH".
int detectModTypeFile(const char* path, int* extendedMod = nullptr);
int detectModTypeMemory(const uint8_t* data, size_t size, int* extendedMod = nullptr);

// Loaders fill a value-initialised song. They return 0, or -1 when the file
// breaks a limit of the song model; a refused song is left empty (no orders,
// no channels), which plays as silence. Bytes past the end read as zeros.
int loadModFile(const char* path, ModuleSong* song);
int loadModMemory(const uint8_t* data, size_t size, ModuleSong* song);
int loadS3mFile(const char* path, ModuleSong* song);
int loadS3mMemory(const uint8_t* data, size_t size, ModuleSong* song);
int loadXmFile(const char* path, ModuleSong* song);
int loadXmMemory(const uint8_t* data, size_t size, ModuleSong* song);
// Detects the format (S3M, then XM, else MOD) and loads; 0 or -1.
int loadModuleFile(const char* path, ModuleSong* song);
int loadModuleMemory(const uint8_t* data, size_t size, ModuleSong* song);
// Frees a song's patterns and sample data; the record stays usable (empty).
void freeModuleSongData(ModuleSong& song);

// The cell at (order, channel, row) of a song, or null when any index is out
// of range or the pattern/track is absent.
const PatternCell* moduleSongCell(const ModuleSong* song, int order, int channel, int row);

// S3M effect letter number to the shared effect code (666 ignored).
int mapS3mEffect(int letter);

// One tick of state.currentSong: effects, samplesPerTick frames rendered into
// every channel buffer at bufferedFrames, then the position advance. The
// buffers must have room for samplesPerTick more frames (at most
// kModuleMaxTickFrames); a tick that would not fit is not rendered.
void playModTick(MusicPlayerState& state);
void playS3mTick(MusicPlayerState& state);
void playXmTick(MusicPlayerState& state);
// The player of the current song's format (silence when there is no song).
void playModuleTick(MusicPlayerState& state);

// Mixes the first frames buffered frames of the channels at half level
// through the clip table into out (2 x frames values), moves the channel
// buffers down by frames and lowers bufferedFrames (and the sound ends).
// frames is clamped to bufferedFrames.
void mixModuleChannels(MusicPlayerState& state, int frames, int16_t* out);

// The block step of the music stream: fade, player ticks until frames are
// buffered, song request / end-of-song playlist moves, the mix and the level
// meter. Returns mixBuffer (2 x frames values), valid until the next call.
// frames is clamped to 0..kModuleChannelBufferFrames - kModuleMaxTickFrames.
const int16_t* mixMusicStep(MusicPlayerState& state, int frames);
