// Module player tables and state helpers: the period tables, the clip table,
// the channel reset, song start, buffers and small accessors.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "audio/module_player.h"
#include "audio/module_reader.h"

// Fills the period and clip tables shared by the module players and manages the state around a
// song, from its start to the release of its data. startModuleSong ties the steps together: it
// builds the tables, stores the song, sets default timing, resets the channels from that song and
// lets an XM or S3M song replace the timing. The state and song helpers take no lock, so a caller
// whose state is shared between threads must hold one around them.
int modPeriodTable[16][120];
int s3mPeriodTable[16][120];
int16_t clipTable[kModuleClipTableSize];

// Eight entries per semitone, 96 per octave, so entry 104 (7247) is half of entry 8 (14494). Note
// 0 without finetune sits at entry 8; the eight entries before it leave room for negative
// finetune.
const int basePeriodTable[105] = {
    15356, 15245, 15136, 15027, 14919, 14811, 14705, 14599, 14494, 14390, 14286, 14183, 14081, 13980, 13879,
    13780, 13680, 13582, 13484, 13387, 13291, 13195, 13100, 13006, 12913, 12820, 12727, 12636, 12545, 12455,
    12365, 12276, 12188, 12100, 12013, 11927, 11841, 11756, 11671, 11587, 11504, 11421, 11339, 11257, 11176,
    11096, 11016, 10937, 10858, 10780, 10702, 10625, 10549, 10473, 10398, 10323, 10249, 10175, 10102, 10029,
    9957,  9885,  9814,  9743,  9673,  9604,  9535,  9466,  9398,  9330,  9263,  9197,  9130,  9065,  8999,
    8935,  8870,  8807,  8743,  8680,  8618,  8556,  8494,  8433,  8373,  8312,  8253,  8193,  8134,  8076,
    8018,  7960,  7903,  7846,  7789,  7733,  7678,  7622,  7568,  7513,  7459,  7405,  7352,  7299,  7247};

// Blends two neighbouring table entries after scaling both to the octave. Note 48 with finetune 24
// gives column 1, entries 14390 and 14286, octave 4: scaled to 3597 and 3571, and with x = 0.5 the
// period is 3584.
int xmNotePeriod(int note, int finetune)
{
    note = std::clamp(note, 0, 107);
    finetune = std::clamp(finetune, -128, 127);
    int column = (note % 12) * 8 + finetune / 16;  // truncates toward zero
    int a = basePeriodTable[column + 8];           // column is -8..95, so 0..104
    int b = basePeriodTable[column + 9];
    float x = (float)((finetune + 128) % 16) / 16.0f;
    int octave = note / 12;
    int a2, b2;
    // Each octave halves the period, from 4 x a to 2 x a and so on. Octave 0 needs its own branch
    // because the shift below would be by -1.
    if (octave == 0) {
        a2 = 4 * a;
        b2 = 4 * b;
    } else {
        a2 = 2 * a / (1 << (octave - 1));
        b2 = 2 * b / (1 << (octave - 1));
    }
    return (int)((1.0f - x) * (float)a2 + (float)b2 * x);
}

void buildPeriodTables()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int f = 0; f < 16; f++) {
            for (int n = 0; n < 120; n++) {
                // Row f stands for finetune 8 x f - 64, so row 8 is untuned: note 48 has period
                // 3623, stored as 905 for MOD and 1811 for S3M. Notes from 108 up get 0, since
                // xmNotePeriod would clamp them to note 107 and repeat its period.
                int p = n < 108 ? xmNotePeriod(n, 8 * f - 64) : 0;
                modPeriodTable[f][n] = p / 4;
                s3mPeriodTable[f][n] = p / 2;
            }
        }
    });
}

void buildMixClipTable()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < kModuleClipTableSize; i++) {
            // Index i stands for the sum i - 65536, so a reader must add 65536 first. Index 0
            // holds -32767; -32768 never occurs.
            int s = i - 65536;
            clipTable[i] = (int16_t)std::clamp(s, -32767, 32767);
        }
    });
}

// Reads the song from state.currentSong, which must be set before the call; without one the
// channel count becomes 0.
void resetModuleChannels(MusicPlayerState& state)
{
    static const float defaultPans[4] = {0.5f, 0.35f, 0.65f, 0.5f};
    ModuleSong* song = state.currentSong;
    for (int k = 0; k < kModuleMaxChannels; k++) {
        state.channelPan[k] = (song && song->isS3m) ? song->channelPanInit[k] : defaultPans[k % 4];
        ModuleChannel& ch = state.channels[k];
        ch.period = 0;
        ch.sample = 0;
        ch.position = 0.0f;
        ch.keyOffPeriod = 0;
        ch.keyedOff = 0;
        ch.patternLoopRow = ch.patternLoopCount = 0;
        ch.noteCutTick = -1;
        ch.noteDelayTick = -1;
        ch.finePortaUp = ch.finePortaDown = 0;
        ch.extraFinePortaUp = ch.extraFinePortaDown = 0;
    }
    state.patternLoopJump = -1;
    if (song) {
        // This writes into the song itself, so a song shared by two states would have its volume
        // reset for both.
        song->globalVolume = 64;
        state.playerChannelCount = std::clamp(song->channelCount, 0, kModuleMaxChannels);
    } else {
        state.playerChannelCount = 0;
    }
}

int allocateModuleBuffers(MusicPlayerState& state)
{
    for (auto& b : state.channelBuffers) b.assign((size_t)kModuleChannelBufferFrames * 2, 0);
    for (int& end : state.channelSoundEnd) end = kModuleChannelBufferFrames;
    state.mixBuffer.assign((size_t)kModuleMixBufferFrames * 2, 0);
    state.bufferedFrames = 0;
    return 0;
}

// Swapping with an empty vector gives the memory back, which clear() need not do. bufferedFrames
// drops to 0 because the frames it counted are gone.
void freeModuleBuffers(MusicPlayerState& state)
{
    for (auto& b : state.channelBuffers) std::vector<int16_t>().swap(b);
    std::vector<int16_t>().swap(state.mixBuffer);
    state.bufferedFrames = 0;
}

// Ticks per second of a tempo in BPM; tempos below 32 (a file's 0 included)
// would make a tick longer than the channel buffers allow.
static float tickRateOfTempo(int bpm) { return (float)std::clamp(bpm, 32, 255) * 2.0f / 5.0f; }

void startModuleSong(MusicPlayerState& state, ModuleSong* song)
{
    buildPeriodTables();
    buildMixClipTable();
    state.currentSong = song;
    state.orderIndex = state.row = state.tick = 0;
    state.patternDelay = 0;
    state.firstPatternEndFrame = -1;
    state.endOfSong = 0;
    // The defaults agree with each other: 44100 / 50 = 882 frames a tick, the rate of tempo 125. A
    // MOD song keeps them.
    state.tickRate = 50.0f;
    state.samplesPerTick = 882;
    state.speed = 6;
    resetModuleChannels(state);
    if (song && (song->isXm || song->isS3m)) {
        state.speed = song->initialSpeed;
        state.tickRate = tickRateOfTempo(song->initialTempo);
        // The fraction is cut: tempo 32 gives 12.8 ticks a second and 3445 frames a tick.
        state.samplesPerTick = (int)(44100.0f / state.tickRate);
    }
    // Dropping the buffered frames is enough: every tick writes all of its
    // frames in every played channel, so no stale frame is ever mixed.
    state.bufferedFrames = 0;
}

// Releases patterns and sample data but not the song object, which stays with its owner.
void freeModuleSongData(ModuleSong& song)
{
    std::vector<ModulePattern>().swap(song.patterns);
    song.patternCount = 0;
    for (auto& s : song.samples) std::vector<int16_t>().swap(s.data);
    for (auto& ins : song.instruments) std::vector<ModuleSample>().swap(ins.samples);
}

void clearModuleSong(ModuleSong* song)
{
    freeModuleSongData(*song);
    song->songLength = 0;
    song->channelCount = 0;
    song->instrumentCount = 0;
}

// The file's bytes live only until this returns, so load must copy what it keeps. An unreadable
// file leaves a non-null song emptied.
int loadModuleFileWith(const char* path, ModuleSong* song, int (*load)(const uint8_t*, size_t, ModuleSong*))
{
    std::vector<uint8_t> bytes;
    if (!readModuleFile(path, bytes)) {
        if (song) clearModuleSong(song);
        return -1;
    }
    return load(bytes.data(), bytes.size(), song);
}

// The result points into the song's own track and dies with freeModuleSongData. The track's size
// is checked besides rowCount, as a track may hold fewer rows.
const PatternCell* moduleSongCell(const ModuleSong* song, int order, int channel, int row)
{
    if (!song || order < 0 || order >= kModuleMaxOrders || channel < 0 || channel >= kModuleMaxChannels) return nullptr;
    int p = song->orders[order];
    if (p < 0 || p >= (int)song->patterns.size()) return nullptr;
    const ModulePattern& pat = song->patterns[p];
    if (row < 0 || row >= pat.rowCount) return nullptr;
    const std::vector<PatternCell>& track = pat.tracks[channel];
    if ((int)track.size() <= row) return nullptr;
    return &track[row];
}

// Letters count from A = 1, so D (4) gives 10, while a letter without a case, such as I (9), gives
// 666.
int mapS3mEffect(int letter)
{
    switch (letter) {
    case 1: return 15;   // A set speed
    case 2: return 11;   // B position jump
    case 3: return 13;   // C pattern break
    case 4: return 10;   // D volume slide
    case 5: return 2;    // E portamento down
    case 6: return 1;    // F portamento up
    case 7: return 3;    // G tone portamento
    case 8: return 4;    // H vibrato
    case 10: return 0;   // J arpeggio
    case 11: return 6;   // K vibrato + volume slide
    case 12: return 5;   // L tone portamento + volume slide
    case 15: return 9;   // O sample offset
    case 19: return 20;  // S special
    case 20: return 33;  // T tempo
    case 22: return 16;  // V global volume
    case 23: return 17;  // W global volume slide
    default: return 666;
    }
}
