// The MOD, S3M and XM pattern players: one tick of effects for every channel
// (one routine per effect family), the XM envelopes and pans, the channel
// rendering into the channel buffers (module_render.cpp) and the position
// advance.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/module_player.h"
#include "audio/module_render.h"

namespace {

enum class Format { Mod, S3m, Xm };

const int kWave[32] = {0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
                       255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24};

const PatternCell kEmptyCell = {-1, 0, 0, 0, 0, 0};
const PatternCell kEmptyS3mCell = {-1, 0, 0, 255, 0, 0};

struct FormatRules {
    int lowPeriod, highPeriod;  // the slide limits
    int unit;                   // period units per parameter step
};

FormatRules rulesOf(Format f)
{
    switch (f) {
    case Format::Mod: return {58, 14919, 2};
    case Format::S3m: return {116, 29838, 2};
    default: return {239, 57976, 8};
    }
}

// Decoded cell of one channel for this tick.
struct CellInfo {
    const PatternCell* cell;
    int effect, param, hi, lo;
    int note;  // -1 none (S3M note off already turned into a cut)
    bool noteOff;
};

const ModulePattern* patternAt(const ModuleSong& song, int orderIndex)
{
    if (orderIndex < 0 || orderIndex >= kModuleMaxOrders) return nullptr;
    int p = song.orders[orderIndex];
    if (p < 0 || p >= (int)song.patterns.size()) return nullptr;  // not loaded: empty rows
    return &song.patterns[p];
}

int rowsOf(const ModuleSong& song, int orderIndex, Format f)
{
    if (f != Format::Xm) return 64;
    const ModulePattern* pat = patternAt(song, orderIndex);
    return pat && pat->rowCount > 0 ? pat->rowCount : 64;
}

void readRow(const MusicPlayerState& st, Format f, CellInfo* info)
{
    const ModuleSong& song = *st.currentSong;
    const ModulePattern* pat = patternAt(song, st.orderIndex);
    const PatternCell* empty = f == Format::S3m ? &kEmptyS3mCell : &kEmptyCell;
    for (int c = 0; c < kModuleMaxChannels; c++) {
        const PatternCell* cell = empty;
        if (pat && c < st.playerChannelCount && st.row >= 0 && st.row < pat->rowCount &&
            (int)pat->tracks[c].size() > st.row)
            cell = &pat->tracks[c][st.row];
        CellInfo& ci = info[c];
        ci.cell = cell;
        ci.effect = f == Format::S3m ? mapS3mEffect(cell->effect) : cell->effect;
        ci.param = cell->param;
        ci.hi = cell->param >> 4;
        ci.lo = cell->param & 15;
        ci.note = cell->note;
        ci.noteOff = false;
        if (f == Format::S3m && ci.note > 107) {
            ci.note = -1;
            ci.noteOff = true;
        }
    }
}

// Orders naming patterns that do not exist (the S3M 254/255 markers) are
// skipped; a skip past the end wraps to order 0 and ends the song.
void skipS3mMarkers(MusicPlayerState& st)
{
    const ModuleSong& song = *st.currentSong;
    for (int guard = 0; guard <= song.songLength; guard++) {
        if (st.orderIndex < 0 || st.orderIndex >= song.songLength) {
            st.orderIndex = 0;
            st.endOfSong = 1;
        }
        int p = song.orders[st.orderIndex];
        if (p >= 0 && p < song.patternCount && p < (int)song.patterns.size()) return;
        st.orderIndex++;
    }
}

int periodOf(Format f, int finetuneRow, int note)
{
    if (f == Format::Xm) return xmNotePeriod(std::clamp(note, 0, 107), finetuneRow);
    int row = std::clamp(finetuneRow, 0, 15);
    int n = std::clamp(note, 0, 107);
    return f == Format::Mod ? modPeriodTable[row][n] : s3mPeriodTable[row][n];
}

int slideOf6(int hi, int lo) { return lo == 0 ? hi : (hi == 0 ? -lo : 0); }

// The sample a channel plays, or null.
const ModuleSample* channelSample(const ModuleSong& song, const ModuleChannel& ch, Format f)
{
    if (f == Format::Xm) {
        if (ch.sample < 1 || ch.sample > song.instrumentCount || ch.sample > kModuleMaxInstruments) return nullptr;
        const ModuleInstrument& ins = song.instruments[ch.sample];
        if (ch.instrumentSample < 0 || ch.instrumentSample >= (int)ins.samples.size()) return nullptr;
        return &ins.samples[ch.instrumentSample];
    }
    if (ch.sample < 1 || ch.sample >= kModuleMaxSamples) return nullptr;
    return &song.samples[ch.sample];
}

ModuleSample* mutableSample(ModuleSong& song, const ModuleChannel& ch, Format f)
{
    return const_cast<ModuleSample*>(channelSample(song, ch, f));
}

// Value of an envelope at tick t over the stored segments [first, last).
bool envelopeAt(const ModuleEnvelopePoint* pts, int segmentsEnd, int t, float& value)
{
    for (int k = 0; k < segmentsEnd && k + 1 < kModuleEnvelopePoints; k++) {
        int x0 = pts[k].x, x1 = pts[k + 1].x;
        if (x0 <= t && t < x1) {
            float fr = (float)(t - x0) / (float)(x1 - x0);
            value = ((float)pts[k].y * (1.0f - fr) + (float)pts[k + 1].y * fr) / 64.0f;
            return true;
        }
    }
    return false;
}

int loopedTick(const ModuleEnvelopePoint* pts, int loopStart, int loopEnd, int t)
{
    int xs = pts[loopStart].x, xe = pts[loopEnd].x;
    if (t > xs) {
        if (xe > xs) t = xs + (t - xs) % (xe - xs);
        else t = xs;  // a loop of zero length holds its point
    }
    return t;
}

float volumeEnvelopeFactor(const ModuleInstrument& ins, int t)
{
    const int allSegments = kModuleEnvelopePoints - 1;
    float v = 0.0f;
    if (ins.volumeType == 0) return 1.0f;
    if (ins.volumeType & 2) {
        if (envelopeAt(ins.volumeEnvelope, ins.volumeSustain, t, v)) return v;
        return (float)ins.volumeEnvelope[ins.volumeSustain].y / 64.0f;
    }
    if (ins.volumeType & 4) t = loopedTick(ins.volumeEnvelope, ins.volumeLoopStart, ins.volumeLoopEnd, t);
    return envelopeAt(ins.volumeEnvelope, allSegments, t, v) ? v : 0.0f;
}

float panningPosition(const ModuleInstrument& ins, const ModuleSample& s, int t)
{
    const int allSegments = kModuleEnvelopePoints - 1;
    float v = 0.0f;
    int type = ins.panningType;
    if (type & 2) {
        if (envelopeAt(ins.panningEnvelope, ins.panningSustain, t, v)) return v;
        return (float)ins.panningEnvelope[ins.panningSustain].y / 64.0f;
    }
    if (type & 4) {
        t = loopedTick(ins.panningEnvelope, ins.panningLoopStart, ins.panningLoopEnd, t);
        return envelopeAt(ins.panningEnvelope, allSegments, t, v) ? v : 0.5f;
    }
    if (type & 1) return envelopeAt(ins.panningEnvelope, allSegments, t, v) ? v : 0.5f;
    return (float)s.panning / 255.0f;  // no envelope (or no known envelope bits)
}

// Resamples one tick of a channel's sample into out (frames stereo
// frames); false when the tick is silence and out was not written.
bool renderChannel(int16_t* out, int frames, ModuleChannel& ch, const ModuleSample& s, Format f, float step,
                   float amplitude, float pan)
{
    ModuleLoopMode mode;
    if (f == Format::Xm)
        mode = s.loopType == 1 ? ModuleLoopMode::Forward
                               : (s.loopType == 2 ? ModuleLoopMode::PingPong : ModuleLoopMode::None);
    else mode = (s.loopLength != 0 && s.loopLength != 2) ? ModuleLoopMode::Forward : ModuleLoopMode::None;
    if (mode != ModuleLoopMode::None && (s.loopLength <= 0 || s.loopStart < 0 || s.loopStart + s.loopLength > s.length))
        mode = ModuleLoopMode::None;  // the loaders keep loops inside the data
    const int endIndex = f == Format::Xm ? s.length : s.length + 1;
    return renderModuleChannel(out, frames, ch, s, mode, endIndex, step, amplitude, pan);
}

// Envelope ticks stop counting far past any envelope's last point.
void advanceEnvelopeTicks(ModuleChannel& ch)
{
    if (ch.volumeEnvelopeTick < (1 << 30)) ch.volumeEnvelopeTick++;
    if (ch.panningEnvelopeTick < (1 << 30)) ch.panningEnvelopeTick++;
}

void applyTempo(MusicPlayerState& st, int param)
{
    st.tickRate = (float)param * 2.0f / 5.0f;
    st.samplesPerTick = (int)(44100.0f / st.tickRate);
}

// What one tick works on: the song, the format's rules and the decoded
// cells of the row.
struct TickContext {
    MusicPlayerState& st;
    ModuleSong& song;
    Format f;
    FormatRules rules;
    int channelCount;
    int tick;
    bool delayRunning;  // a pattern delay was running when the tick began
    CellInfo* cells;
};

// The period a channel plays at for one tick, and the tremolo offset.
struct TickPitch {
    int period;
    int tremolo = 0;
    bool forTickOnly = false;  // vibrato or the XM arpeggio set it; ch.period stays
};

// ---- Arpeggio (0) ----

void arpeggioSetup(ModuleChannel& ch, const CellInfo& ci)
{
    ch.arpeggioStep = 0;
    ch.arpeggioX = ci.hi;
    ch.arpeggioY = ci.lo;
}

void arpeggioTick(const TickContext& t, ModuleChannel& ch, const CellInfo& ci, TickPitch& pitch)
{
    if (!ci.param) return;
    int offsets[3] = {0, ch.arpeggioX, ch.arpeggioY};
    int n = ch.note + offsets[std::clamp(ch.arpeggioStep, 0, 2)];
    ch.arpeggioStep = (std::clamp(ch.arpeggioStep, 0, 2) + 1) % 3;
    if (t.f == Format::Xm) {
        pitch.period = periodOf(t.f, ch.finetuneRow, std::clamp(n, -128, 127));
        pitch.forTickOnly = true;
    } else {
        ch.period = periodOf(t.f, ch.finetuneRow, n);  // the arpeggio overwrites the base period
    }
}

// ---- Portamento up (1) and down (2) ----

// S3M E (down) and F (up) set-up.
void s3mPortaSetup(ModuleChannel& ch, const CellInfo& ci, bool up)
{
    if (ci.param == 0) return;  // E00 / F00 keep everything
    int& normal = up ? ch.portaUpSpeed : ch.portaDownSpeed;
    int& fine = up ? ch.finePortaUp : ch.finePortaDown;
    int& extra = up ? ch.extraFinePortaUp : ch.extraFinePortaDown;
    if (ci.hi == 0xF && ci.lo > 0) {
        fine = ci.lo;
        normal = 0;
        extra = 0;
    } else if (ci.hi == 0xE && ci.lo > 0) {
        extra = ci.lo;
        ch.extraFineCounter = 0;
        normal = 0;
        fine = 0;
    } else {
        normal = ci.param;
        fine = 0;
        extra = 0;
    }
}

void portamentoSetup(const TickContext& t, ModuleChannel& ch, const CellInfo& ci)
{
    const bool up = ci.effect == 1;
    if (t.f == Format::S3m) s3mPortaSetup(ch, ci, up);
    else if (ci.param) (up ? ch.portaUpSpeed : ch.portaDownSpeed) = ci.param;
}

void portamentoTick(const TickContext& t, ModuleChannel& ch, const CellInfo& ci)
{
    const bool up = ci.effect == 1;
    int amount;
    if (t.f == Format::S3m) {
        amount = 0;
        if (t.tick > 0) amount += 2 * (up ? ch.portaUpSpeed : ch.portaDownSpeed);
        if (t.tick == 0) amount += up ? ch.finePortaUp : ch.finePortaDown;
        if ((ch.extraFineCounter & 3) == 0) amount += up ? ch.extraFinePortaUp : ch.extraFinePortaDown;
        ch.extraFineCounter = (ch.extraFineCounter + 1) & 0xFFFF;
    } else {
        amount = t.tick > 0 ? t.rules.unit * (up ? ch.portaUpSpeed : ch.portaDownSpeed) : 0;
    }
    if (up) ch.period = std::max(ch.period - amount, t.rules.lowPeriod);
    else ch.period = std::min(ch.period + amount, t.rules.highPeriod);
}

// ---- Tone portamento (3, and 5 with a volume slide) ----

void tonePortamentoTick(const TickContext& t, ModuleChannel& ch)
{
    if (t.tick == 0) return;
    int delta = t.rules.unit * ch.tonePortaSpeed;
    if (ch.period < ch.tonePortaTarget) ch.period = std::min(ch.period + delta, ch.tonePortaTarget);
    else if (ch.period > ch.tonePortaTarget) ch.period = std::max(ch.period - delta, ch.tonePortaTarget);
}

// ---- Vibrato (4, and 6 with a volume slide) and tremolo (7) ----

void vibratoSetup(ModuleChannel& ch, const CellInfo& ci)
{
    if (ci.lo) ch.vibratoDepth = ci.lo;
    if (ci.hi) ch.vibratoSpeed = ci.hi;
    if (ci.note != -1) ch.vibratoPos = 0;
}

void tremoloSetup(ModuleChannel& ch, const CellInfo& ci)
{
    if (ci.lo) ch.tremoloDepth = ci.lo;
    if (ci.hi) ch.tremoloSpeed = ci.hi;
    if (ci.note != -1) ch.tremoloPos = 0;
}

void vibratoTick(const TickContext& t, ModuleChannel& ch, TickPitch& pitch)
{
    int d = ch.vibratoDepth * kWave[ch.vibratoPos & 31] / (t.f == Format::Xm ? 128 : 256);
    if ((ch.vibratoPos & 63) >= 32) d = -d;
    pitch.period = ch.period + t.rules.unit * d;
    pitch.forTickOnly = true;
    ch.vibratoPos += ch.vibratoSpeed;
    ch.vibratoPos &= 0xFFFF;
}

void tremoloTick(const TickContext& t, ModuleChannel& ch, TickPitch& pitch)
{
    if (t.f == Format::S3m) return;
    pitch.tremolo = ch.tremoloDepth * kWave[ch.tremoloPos & 31] / 64;
    if ((ch.tremoloPos & 63) >= 32) pitch.tremolo = -pitch.tremolo;
    ch.tremoloPos += ch.tremoloSpeed;
    ch.tremoloPos &= 0xFFFF;
}

// ---- Volume slides (5, 6, 10), set volume (12), global volume (16, 17) ----

void volumeSlideSetup(const TickContext& t, ModuleChannel& ch, const CellInfo& ci)
{
    if (ci.effect == 10) {
        if (t.f != Format::S3m || !ci.param) return;
        if (ci.hi == 0xF && ci.lo > 0) {
            ch.fineVolumeSlide = -ci.lo;
            ch.volumeSlide = 0;
        } else if (ci.lo == 0xF && ci.hi > 0) {
            ch.fineVolumeSlide = ci.hi;
            ch.volumeSlide = 0;
        } else {
            ch.fineVolumeSlide = 0;
            ch.volumeSlide = ci.lo == 0 ? ci.hi : (ci.hi == 0 ? -ci.lo : 0);
        }
        return;
    }
    // 5 and 6.
    if (t.f == Format::S3m) {
        if (ci.param) ch.volumeSlide = ci.hi ? ci.hi : -ci.lo;  // L00 / K00 keep the slide
    } else if (ci.effect == 6) {
        ch.volumeSlide = slideOf6(ci.hi, ci.lo);
    }
}

// MOD and XM A re-reads its parameter on every tick.
void volumeSlideParamTick(const TickContext& t, ModuleChannel& ch, const CellInfo& ci)
{
    if (t.f != Format::S3m) ch.volumeSlide = (ci.hi && !ci.lo) ? ci.hi : ((!ci.hi && ci.lo) ? -ci.lo : 0);
}

void setVolumeTick(const TickContext& t, ModuleChannel& ch, const CellInfo& ci)
{
    if (t.f != Format::S3m) ch.volume = ci.param;
}

void globalVolumeSetup(const TickContext& t, const CellInfo& ci)
{
    if (t.f == Format::Mod) return;
    if (ci.effect == 16) t.song.globalVolume = std::clamp(ci.param, 0, 64);
    else if (ci.param) t.song.globalVolumeSlide = ci.hi ? ci.hi : -ci.lo;
}

void globalVolumeSlideTick(const TickContext& t)
{
    t.song.globalVolume = std::clamp(t.song.globalVolume + t.song.globalVolumeSlide, 0, 64);
}

// The slides of one tick, then the 0..63 clamp.
void applyVolumeSlides(const TickContext& t, ModuleChannel& ch, int eff)
{
    if (t.f == Format::S3m) {
        if (eff == 10) {
            if (t.tick == 0) ch.volume += ch.fineVolumeSlide;
            ch.volume += ch.volumeSlide;
        } else if ((eff == 5 || eff == 6) && t.tick > 0) {
            ch.volume += ch.volumeSlide;
        }
        if (eff == 17 && t.tick > 0) globalVolumeSlideTick(t);
    } else if (t.tick == 0) {
        ch.volume += ch.fineVolumeSlide;
        if (t.f == Format::Mod && eff == 10) ch.volume += ch.volumeSlide;
    } else {
        ch.volume += ch.volumeSlide;
        if (t.f == Format::Xm && eff == 17) globalVolumeSlideTick(t);
    }
    ch.volume = std::clamp(ch.volume, 0, 63);
}

// ---- Pattern delay and pattern loop (MOD/XM EEx, E6x; S3M SEx) ----

void patternDelaySetup(MusicPlayerState& st, int x)
{
    if (st.patternDelay == 0) st.patternDelay = x + 1;
}

// E6x: x = 0 marks the channel's loop row; x > 0 counts down the channel's
// loop and, while passes remain, asks to go back to its loop row once the
// row has played, as trackers do: the row is heard whole on every pass
// (a loop of rows 0 to 7 is eight rows each time, a loop on one row repeats
// it) and every channel's E6x on the row is counted. Several channels
// asking on one row go back to the last one's loop row. Every channel has
// its own row and count: an inner loop on one channel leaves the outer loop
// of another as it was.
void patternLoopSetup(const TickContext& t, ModuleChannel& ch, int x)
{
    MusicPlayerState& st = t.st;
    if (t.delayRunning) return;  // a row a pattern delay repeats counts once
    if (x == 0) {
        ch.patternLoopRow = st.row;
        return;
    }
    ch.patternLoopCount = ch.patternLoopCount != 0 ? ch.patternLoopCount - 1 : x;
    if (ch.patternLoopCount > 0) st.patternLoopJump = ch.patternLoopRow;
}

// A new pattern starts every channel's loop at its first row.
void resetPatternLoopRows(const TickContext& t)
{
    for (ModuleChannel& ch : t.st.channels) ch.patternLoopRow = 0;
}

// ---- Extended commands (MOD/XM E) ----

void extendedSetup(const TickContext& t, ModuleChannel& ch, const CellInfo& ci)
{
    if (t.f == Format::S3m) return;
    switch (ci.hi) {
    case 1:
        if (t.f == Format::Mod) ch.portaUpSpeed = ci.lo;
        break;
    case 2:
        if (t.f == Format::Mod) ch.portaDownSpeed = ci.lo;
        break;
    case 0xA: ch.fineVolumeSlide = ci.lo; break;
    case 0xB: ch.fineVolumeSlide = -ci.lo; break;
    case 0xC: ch.noteCutTick = ci.lo; break;
    case 0xE: patternDelaySetup(t.st, ci.lo); break;
    case 6: patternLoopSetup(t, ch, ci.lo); break;
    default: break;
    }
}

// E1x / E2x fine slides at tick 0 and E5x, which sets the sample's finetune.
void extendedTick(const TickContext& t, ModuleChannel& ch, const CellInfo& ci, ModuleSample& sample)
{
    if (t.f == Format::S3m) return;
    if (ci.hi == 1 && t.tick == 0) ch.period = std::max(ch.period - t.rules.unit * ci.lo, t.rules.lowPeriod);
    if (ci.hi == 2 && t.tick == 0) ch.period = std::min(ch.period + t.rules.unit * ci.lo, t.rules.highPeriod);
    if (ci.hi == 5) sample.finetune = ci.lo < 8 ? ci.lo : ci.lo - 16;
}

// ---- S3M special (S) ----

void s3mSpecialSetup(const TickContext& t, ModuleChannel& ch, const CellInfo& ci, int channel)
{
    switch (ci.hi) {
    case 0xC: ch.noteCutTick = ci.lo; break;
    case 0x8: t.st.channelPan[channel] = (float)ci.lo / 15.0f; break;
    case 0xE: patternDelaySetup(t.st, ci.lo); break;
    default: break;
    }
}

// ---- Speed and tempo (F; S3M A and T) ----

void speedTempoSetup(const TickContext& t, const CellInfo& ci)
{
    MusicPlayerState& st = t.st;
    if (ci.effect == 33) {
        if (ci.param > 31) applyTempo(st, ci.param);
    } else if (t.f == Format::S3m) {
        if (ci.param > 0) st.speed = ci.param;
    } else if (ci.param > 31) {
        applyTempo(st, ci.param);
    } else {
        st.speed = ci.param;
    }
}

// XM applies Fxx on every tick of its row.
void xmSpeedTempoTick(const TickContext& t)
{
    for (int c = 0; c < t.channelCount; c++) {
        if (t.cells[c].effect != 15) continue;
        if (t.cells[c].param > 31) applyTempo(t.st, t.cells[c].param);
        else t.st.speed = t.cells[c].param;
    }
}

// ---- The row's start: resets, effect set-up, notes ----

void rowStartReset(const TickContext& t)
{
    for (int c = 0; c < t.channelCount; c++) {
        ModuleChannel& ch = t.st.channels[c];
        if (t.f != Format::S3m) {
            ch.volumeSlide = 0;
            ch.fineVolumeSlide = 0;
        }
        ch.noteCutTick = t.cells[c].noteOff ? 0 : -1;
        ch.noteDelayTick = 0;
    }
}

void effectSetup(const TickContext& t, int channel)
{
    ModuleChannel& ch = t.st.channels[channel];
    const CellInfo& ci = t.cells[channel];
    switch (ci.effect) {
    case 0: arpeggioSetup(ch, ci); break;
    case 1:
    case 2: portamentoSetup(t, ch, ci); break;
    case 4: vibratoSetup(ch, ci); break;
    case 7: tremoloSetup(ch, ci); break;
    case 5:
    case 6:
    case 10: volumeSlideSetup(t, ch, ci); break;
    case 14: extendedSetup(t, ch, ci); break;
    case 15: speedTempoSetup(t, ci); break;
    // The S3M codes of S and T; XM effects 20 (K, key off) and 33 (X, extra
    // fine portamento) are not played and must not act as S3M commands.
    case 33:
        if (t.f == Format::S3m) speedTempoSetup(t, ci);
        break;
    case 20:
        if (t.f == Format::S3m) s3mSpecialSetup(t, ch, ci, channel);
        break;
    case 16:
    case 17: globalVolumeSetup(t, ci); break;
    default: break;
    }
}

// XM fadeout steps once per row after the note's key off (a held note
// keeps its level), before a new note restores it.
void xmFadeoutStep(const TickContext& t)
{
    for (int c = 0; c < t.channelCount; c++) {
        ModuleChannel& ch = t.st.channels[c];
        if (ch.keyedOff) ch.fadeoutVolume = std::max(0, ch.fadeoutVolume - ch.fadeoutSpeed);
    }
}

void xmNoteStep(const TickContext& t, ModuleChannel& ch, const CellInfo& ci)
{
    const ModuleSong& song = t.song;
    const int eff = ci.effect;
    const int smp = ci.cell->sample;
    if (ci.note == 97) {  // key off
        if (ch.period != 0) ch.keyOffPeriod = ch.period;
        ch.keyedOff = 1;
        ch.period = 0;
        ch.sample = 0;
        ch.volume = 0;
        return;
    }
    if (ci.note == -1) {
        if (eff == 3 && ci.param) ch.tonePortaSpeed = ci.param;
        if (eff == 5) ch.volumeSlide = slideOf6(ci.hi, ci.lo);
        if (eff == 9) ch.position = (float)(ci.param * 256);
        return;
    }
    ch.fadeoutVolume = 65536;
    ch.keyedOff = 0;
    ch.volumeEnvelopeTick = ch.panningEnvelopeTick = 0;
    ch.volumeSlide = 0;
    if (smp) ch.sample = smp;
    if (eff != 3 && eff != 5 && !t.delayRunning) ch.position = 0.0f;
    const ModuleInstrument* ins = nullptr;
    if (ch.sample >= 1 && ch.sample <= kModuleMaxInstruments && ch.sample <= song.instrumentCount &&
        !song.instruments[ch.sample].samples.empty())
        ins = &song.instruments[ch.sample];
    int key = ins ? ins->keymap[std::clamp(ci.note - 1, 0, 95)] : -1;
    const ModuleSample* ks = (ins && key >= 0 && key < (int)ins->samples.size()) ? &ins->samples[key] : nullptr;
    if (smp && eff != 5 && eff != 6 && !t.delayRunning && ks) ch.volume = (int)ks->volume;
    if (eff == 12) ch.volume = ci.param;
    if (ins) {
        ch.instrumentSample = key;
        if (ks) {
            ch.finetuneRow = ks->finetune;
            ch.note = std::clamp(ci.note + ks->relativeNote, 0, 107);
            int p = periodOf(t.f, ch.finetuneRow, ch.note);
            if (eff == 3 || eff == 5) {
                // A key off only silenced the note before: the portamento slides on
                // from its period instead of staying silent for good.
                if (ch.period == 0) ch.period = ch.keyOffPeriod;
                ch.tonePortaTarget = p;
                if (eff == 3 && ci.param) ch.tonePortaSpeed = ci.param;
                if (eff == 5) ch.volumeSlide = slideOf6(ci.hi, ci.lo);
            } else {
                ch.period = p;
                ch.fadeoutSpeed = ins->fadeout;
            }
            ch.keyOffPeriod = 0;
        }
    }
    if (eff == 9) ch.position = (float)(ci.param * 256);
}

void modS3mNoteStep(const TickContext& t, ModuleChannel& ch, const CellInfo& ci)
{
    const ModuleSong& song = t.song;
    const Format f = t.f;
    const int eff = ci.effect;
    const int smp = ci.cell->sample;
    if (ci.note == -1 && smp == 0) {
        if (eff == 3 && ci.param) ch.tonePortaSpeed = ci.param;
        if (eff == 5 && f == Format::Mod) ch.volumeSlide = slideOf6(ci.hi, ci.lo);
        if (eff == 9) ch.position = (float)(ci.param * 256);
        return;
    }
    if (smp) ch.sample = smp;
    if (eff != 3 && eff != 5 && !t.delayRunning) ch.position = 0.0f;
    if (smp && eff != 5 && eff != 6 && !t.delayRunning) ch.volume = (int)song.samples[smp].volume;
    if (f == Format::Mod && eff == 12) ch.volume = ci.param;
    if (ch.sample >= 1 && ch.sample < kModuleMaxSamples) {
        const ModuleSample& s = song.samples[ch.sample];
        ch.finetuneRow = std::clamp(s.finetune + 8, 0, 15);
        if (ci.note != -1) ch.note = std::clamp<int>(ci.note, 0, 107);
        int p = periodOf(f, ch.finetuneRow, ch.note);
        if (eff == 3 || eff == 5) {
            ch.tonePortaTarget = p;
            if (eff == 3 && ci.param) ch.tonePortaSpeed = ci.param;
            if (eff == 5 && f == Format::Mod) ch.volumeSlide = slideOf6(ci.hi, ci.lo);
        } else {
            ch.period = p;
        }
    }
    if (eff == 9) ch.position = (float)(ci.param * 256);
}

void rowStart(const TickContext& t)
{
    rowStartReset(t);
    // Effect set-up, in channel order.
    for (int c = 0; c < t.channelCount; c++) effectSetup(t, c);
    if (t.f == Format::Xm) xmFadeoutStep(t);
    for (int c = 0; c < t.channelCount; c++) {
        if (t.f == Format::Xm) xmNoteStep(t, t.st.channels[c], t.cells[c]);
        else modS3mNoteStep(t, t.st.channels[c], t.cells[c]);
    }
}

// ---- Every tick: note cut and delay, volume column, pitch, mix ----

// Note cut, the volume column and the note delay (EDx, S3M SDx).
void noteTimingTick(const TickContext& t, ModuleChannel& ch, const CellInfo& ci)
{
    const Format f = t.f;
    if (ch.noteCutTick == t.tick) {
        ch.volume = 0;
        ch.noteCutTick = -1;
        if (f == Format::S3m) ch.volumeSlide = ch.fineVolumeSlide = 0;
    }
    if (f == Format::S3m && ci.cell->volume != 255) ch.volume = std::min<int>(ci.cell->volume, 64);
    if (f == Format::Xm && ci.cell->volume >= 0x10 && ci.cell->volume <= 0x50) ch.volume = ci.cell->volume - 16;
    const bool isDelay = (f == Format::S3m ? ci.effect == 20 : ci.effect == 14) && ci.hi == 0xD && ci.lo > 0;
    if (!isDelay) return;
    if (t.tick == 0) {
        ch.delayedVolume = ch.volume;
        ch.delayedPosition = ch.position;
        ch.delayedPeriod = ch.period;
        ch.volume = 0;
        ch.noteDelayTick = ci.lo;
    } else if (t.tick == ch.noteDelayTick) {
        ch.volume = ch.delayedVolume;
        ch.position = ch.delayedPosition;
        ch.period = ch.delayedPeriod;
        ch.noteDelayTick = -1;
    }
}

// The per-tick effect of a sounding channel: the tick's period and tremolo.
TickPitch pitchTick(const TickContext& t, ModuleChannel& ch, const CellInfo& ci, ModuleSample& sample)
{
    TickPitch pitch{ch.period};
    switch (ci.effect) {
    case 14: extendedTick(t, ch, ci, sample); break;
    case 12: setVolumeTick(t, ch, ci); break;
    case 10: volumeSlideParamTick(t, ch, ci); break;
    case 0: arpeggioTick(t, ch, ci, pitch); break;
    case 4:
    case 6: vibratoTick(t, ch, pitch); break;
    case 1:
    case 2: portamentoTick(t, ch, ci); break;
    case 3:
    case 5: tonePortamentoTick(t, ch); break;
    case 7: tremoloTick(t, ch, pitch); break;
    default: break;
    }
    if (!pitch.forTickOnly) pitch.period = ch.period;
    if (pitch.period < 1) pitch.period = 1;  // vibrato below the lowest periods must not reach zero
    return pitch;
}

// Amplitude and pan of a sounding channel for this tick.
void channelLevel(const TickContext& t, int channel, const ModuleChannel& ch, const ModuleSample& sample, int tremolo,
                  float& amplitude, float& pan)
{
    const MusicPlayerState& st = t.st;
    const ModuleSong& song = t.song;
    const float level = (float)std::clamp(ch.volume + tremolo, 0, 63);
    if (t.f == Format::Xm) {
        const ModuleInstrument& ins = song.instruments[ch.sample];
        float v = level * st.fadeVolume;
        float env = volumeEnvelopeFactor(ins, ch.volumeEnvelopeTick);
        amplitude = (float)song.globalVolume / 64.0f * v / 64.0f * (float)ch.fadeoutVolume / 65536.0f * env;
        float pp = std::clamp(panningPosition(ins, sample, ch.panningEnvelopeTick), 0.0f, 1.0f);
        pan = pp >= 0.5f ? 0.5f + std::sqrt(2.0f * (pp - 0.5f)) / 2.0f : 0.5f - std::sqrt(2.0f * (0.5f - pp)) / 2.0f;
    } else {
        int v = std::clamp((int)(level * st.fadeVolume), 0, 63);
        amplitude = (float)v / 64.0f;
        if (t.f == Format::S3m) amplitude = (float)song.globalVolume * amplitude / 64.0f;
        pan = st.channelPan[channel];
    }
}

void channelTick(const TickContext& t, int channel, int frames)
{
    MusicPlayerState& st = t.st;
    ModuleChannel& ch = st.channels[channel];
    const CellInfo& ci = t.cells[channel];
    const int start = st.bufferedFrames;
    int16_t* buffer = st.channelBuffers[channel].data();
    int& soundEnd = st.channelSoundEnd[channel];
    // A silent tick writes nothing: the frames past the sound end are silence.
    auto silence = [&] { soundEnd = std::min(soundEnd, start); };

    noteTimingTick(t, ch, ci);
    ModuleSample* sample = mutableSample(t.song, ch, t.f);
    if (ch.period == 0 || !sample || sample->data.empty() || sample->length <= 0) {
        silence();
        if (t.f == Format::Xm) advanceEnvelopeTicks(ch);
        return;
    }
    const TickPitch pitch = pitchTick(t, ch, ci, *sample);
    applyVolumeSlides(t, ch, ci.effect);

    float amplitude, pan;
    channelLevel(t, channel, ch, *sample, pitch.tremolo, amplitude, pan);
    const int p = pitch.period;
    float hz = t.f == Format::Xm ? 28634112.0f / (float)p : 14318181.0f / (float)(p * 2);
    float step = hz / st.tickRate / (float)frames;

    if (t.tick < ch.noteDelayTick) {
        silence();
    } else if (renderChannel(buffer + 2 * (size_t)start, frames, ch, *sample, t.f, step, amplitude, pan)) {
        // Silence buffered between the last sound and this tick is written now.
        if (soundEnd < start)
            memset(buffer + 2 * (size_t)soundEnd, 0, sizeof(int16_t) * 2 * (size_t)(start - soundEnd));
        soundEnd = start + frames;
    } else {
        silence();
    }
    if (t.f == Format::Xm) advanceEnvelopeTicks(ch);
}

// ---- Position: jumps (B), breaks (D), the next row and order ----

void songWrapCheck(MusicPlayerState& st, const ModuleSong& song)
{
    if (st.orderIndex >= song.songLength) {
        st.orderIndex = 0;
        st.endOfSong = 1;
    }
}

void advancePosition(const TickContext& t, int frames)
{
    MusicPlayerState& st = t.st;
    const ModuleSong& song = t.song;
    st.tick++;
    if (st.tick < st.speed) return;
    if (st.patternDelay > 0) {
        st.patternDelay--;
        st.tick = 0;
    }
    if (st.patternDelay == 0 && st.patternLoopJump >= 0) {
        // A pattern loop goes back within the pattern.
        st.row = st.patternLoopJump;
        st.patternLoopJump = -1;
        st.tick = 0;
    } else if (st.patternDelay == 0) {
        int jump = -1, brk = -1;
        for (int c = 0; c < t.channelCount; c++) {
            if (t.cells[c].effect == 11 && jump < 0) jump = t.cells[c].param;
            if (t.cells[c].effect == 13 && brk < 0) brk = t.cells[c].param;
        }
        if (jump >= 0) {
            st.orderIndex = jump;
            st.row = 0;
            resetPatternLoopRows(t);
            st.tick = 0;
            if (brk >= 0) st.row = brk;
            songWrapCheck(st, song);  // a jump past the song ends it
        } else if (brk >= 0) {
            st.row = brk;
            st.orderIndex++;
            resetPatternLoopRows(t);
            st.tick = 0;
            songWrapCheck(st, song);
        } else {
            st.row++;
            st.tick = 0;
        }
    }
    if (st.row > rowsOf(song, st.orderIndex, t.f) - 1) {
        if (st.firstPatternEndFrame < 0) st.firstPatternEndFrame = st.bufferedFrames + frames;
        st.row = 0;
        st.orderIndex++;
        resetPatternLoopRows(t);
        songWrapCheck(st, song);
    }
}

// The tick must fit the channel buffers; the callers leave room for it.
bool roomFor(const MusicPlayerState& st, int frames)
{
    if (st.bufferedFrames < 0 || st.bufferedFrames + frames > kModuleChannelBufferFrames) return false;
    for (int c = 0; c < st.playerChannelCount; c++)
        if ((int)st.channelBuffers[c].size() < 2 * (st.bufferedFrames + frames)) return false;
    return true;
}

void playTick(MusicPlayerState& st, Format f)
{
    if (st.samplesPerTick < 1) st.samplesPerTick = 1;
    if (!st.currentSong) {
        if (roomFor(st, st.samplesPerTick)) st.bufferedFrames += st.samplesPerTick;
        return;
    }
    if (!roomFor(st, kModuleMaxTickFrames)) return;
    if (st.speed < 0) st.speed = 0;
    if (f == Format::S3m) skipS3mMarkers(st);
    CellInfo cells[kModuleMaxChannels];
    readRow(st, f, cells);
    const TickContext t{
        st,      *st.currentSong,     f,    rulesOf(f), std::clamp(st.playerChannelCount, 0, kModuleMaxChannels),
        st.tick, st.patternDelay > 0, cells};

    if (t.tick == 0) rowStart(t);
    if (f == Format::Xm && t.tick > 0) xmSpeedTempoTick(t);
    if (st.samplesPerTick < 1) st.samplesPerTick = 1;
    const int frames = std::min(st.samplesPerTick, kModuleMaxTickFrames);
    st.samplesPerTick = frames;

    for (int c = 0; c < t.channelCount; c++) channelTick(t, c, frames);
    advancePosition(t, frames);
    // The position never rests on an S3M marker order, so readers between
    // ticks see the order that plays next.
    if (f == Format::S3m) skipS3mMarkers(st);
    st.bufferedFrames += frames;
}

}  // namespace

void playModTick(MusicPlayerState& state) { playTick(state, Format::Mod); }
void playS3mTick(MusicPlayerState& state) { playTick(state, Format::S3m); }
void playXmTick(MusicPlayerState& state) { playTick(state, Format::Xm); }

void playModuleTick(MusicPlayerState& state)
{
    const ModuleSong* song = state.currentSong;
    if (song && song->isS3m == 1) playS3mTick(state);
    else if (song && song->isXm != 0) playXmTick(state);
    else playModTick(state);
}
