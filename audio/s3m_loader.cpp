// S3M modules: the format test and the loader (header, orders, instruments
// with their C2Spd turned into a finetune and note offset, packed patterns).
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "audio/module_player.h"
#include "audio/module_reader.h"

namespace {

void readS3mSampleHeader(ModuleReader& r, ModuleSample& s)
{
    r.skip(13);  // type and DOS file name
    uint32_t hi = r.u8();
    uint32_t lo = r.u16le();
    s.fileOffset = (int)(((hi << 16) + lo) * 16);
    uint32_t length = r.u32le();
    uint32_t loopBegin = r.u32le();
    uint32_t loopEnd = r.u32le();
    s.volume = std::min<uint32_t>(r.u8(), 64);
    r.skip(1);
    const uint8_t pack = r.u8();  // 4: 4-bit ADPCM (8-bit mono data only)
    uint8_t flags = r.u8();
    s.loopFlag = flags & 1;
    s.stereoFlag = (flags >> 1) & 1;
    s.is16Bit = (flags >> 2) & 1;
    s.adpcm = pack == 4;
    s.c2Speed = (int)std::min<uint32_t>(r.u32le(), INT_MAX);
    r.skip(12);
    r.read(s.name, 28);
    r.skip(4);

    s.length = (int)std::min<uint32_t>(length, INT_MAX);
    s.loopStart = (int)std::min<uint32_t>(loopBegin, INT_MAX);
    s.loopLength = s.loopFlag && loopEnd > loopBegin ? (int)std::min<uint32_t>(loopEnd - loopBegin, INT_MAX) : 0;

    s.finetune = 0;
    s.s3mRelativeNote = 0;
    if (s.c2Speed > 0) {
        int u = 14317056 / s.c2Speed;
        int best = 1000000;
        for (int f = -7; f <= 7; f++) {
            for (int n = 0; n < 108; n++) {
                int d = u - s3mPeriodTable[f + 8][n];
                if (d < 0) d = -d;
                if (d < best) {
                    best = d;
                    s.finetune = f;
                    s.s3mRelativeNote = n - 36;
                }
            }
        }
    }
}

// The frames of a sample packed as 4-bit ADPCM, in the scaling of the plain
// 8-bit samples. Packed data that does not match the sample's length (a
// file that ends inside it, or 16-bit or stereo flags, which the packing
// cannot hold) leaves the sample empty.
void readS3mAdpcmData(ModuleReader& r, ModuleSample& s, int number)
{
    const size_t packedBytes = 16 + ((size_t)(uint32_t)s.length + 1) / 2;
    if (s.is16Bit || s.stereoFlag || r.remaining() < packedBytes) {
        std::fprintf(stderr, "S3M sample %d refused: its 4-bit ADPCM data does not match its length of %d frames.\n",
                     number, s.length);
        s.length = 0;
    } else {
        // v x 192 + 192 is (v + 128) x 192 - 24384, the plain conversion.
        s.length = readAdpcm4Sample(r, s.length, s.data, kModuleSamplePadding, 192, 192);
    }
    if (s.length <= 0) {
        s.length = 0;
        s.data.clear();
    }
    if (s.loopStart >= s.length) {
        s.loopStart = 0;
        s.loopLength = 0;
    } else {
        s.loopLength = std::min(s.loopLength, s.length - s.loopStart);
    }
}

void readS3mSampleData(ModuleReader& r, ModuleSample& s, int number)
{
    s.data.clear();
    r.seek((size_t)(uint32_t)s.fileOffset);
    if (s.adpcm && s.length > 0) {
        readS3mAdpcmData(r, s, number);
        return;
    }
    size_t frameBytes = (s.is16Bit ? 2 : 1) * (s.stereoFlag ? 2 : 1);
    // Only the frames the file holds are kept; the loop must lie inside them.
    s.length = (int)std::min<size_t>((size_t)s.length, r.remaining() / frameBytes);
    if (s.loopStart >= s.length) {
        s.loopStart = 0;
        s.loopLength = 0;
    } else {
        s.loopLength = std::min(s.loopLength, s.length - s.loopStart);
    }
    if (s.length <= 0) {
        s.length = 0;
        return;
    }
    s.data.assign((size_t)s.length + kModuleSamplePadding, 0);
    for (int i = 0; i < s.length; i++) {
        int v;
        if (s.is16Bit) {
            int w = r.u16le();
            if (s.stereoFlag) w = (w + r.u16le()) >> 1;
            v = (int)((float)(w - 32767) / 1.5f);
        } else {
            int b = r.u8();
            if (s.stereoFlag) b = (b + r.u8()) >> 1;
            v = b * 192 - 24384;
        }
        s.data[i] = (int16_t)v;
    }
}

void readS3mPattern(ModuleReader& r, ModuleSong* song, ModulePattern& pat, bool present)
{
    pat.rowCount = 64;
    const PatternCell emptyCell = {-1, 0, 0, 255, 0, 0};
    for (auto& t : pat.tracks) t.clear();  // a track is made when the pattern first names its channel
    if (!present) return;
    r.skip(2);  // packed length
    int lastInstrument[32] = {};
    int row = 0;
    while (row < 64) {
        if (r.remaining() == 0) break;  // the rest of a truncated pattern stays empty
        uint8_t f = r.u8();
        if (f == 0) {
            row++;
            continue;
        }
        int ch = f & 31;
        song->channelCount = std::max(song->channelCount, ch + 1);
        if (pat.tracks[ch].empty()) pat.tracks[ch].assign(64, emptyCell);
        PatternCell& cell = pat.tracks[ch][row];
        if (f & 0x20) {
            int nb = r.u8();
            int ins = r.u8();
            cell.sample = (uint8_t)ins;
            if (nb != 255) {
                if (ins != 0) lastInstrument[ch] = ins;
                int offset = lastInstrument[ch] ? song->samples[lastInstrument[ch]].s3mRelativeNote : 0;
                if (nb == 254) {
                    cell.note = 254;  // note off: above the period tables, the player cuts the note
                } else {
                    int note = (nb >> 4) * 12 + (nb & 15) + offset;
                    cell.note = (int16_t)std::clamp(note, 0, 107);
                }
            }
        }
        if (f & 0x40) {
            int v = r.u8();
            cell.volume = (uint8_t)(v == 255 ? 255 : std::min(v, 64));
        } else {
            cell.volume = 255;
        }
        if (f & 0x80) {
            cell.effect = r.u8();
            uint8_t p = r.u8();
            cell.param = cell.effect == 3 ? (uint8_t)((p >> 4) * 10 + (p & 15)) : p;
        }
    }
}

}  // namespace

int isS3mModuleMemory(const uint8_t* data, size_t size)
{
    ModuleReader r(data, size);
    uint8_t sig[4];
    r.skip(44);
    r.read(sig, 4);
    return memcmp(sig, "SCRM", 4) == 0 ? 1 : 0;
}

int isS3mModuleFile(const char* path)
{
    std::vector<uint8_t> bytes;
    readModuleFile(path, bytes);
    return isS3mModuleMemory(bytes.data(), bytes.size());
}

int loadS3mMemory(const uint8_t* data, size_t size, ModuleSong* song)
{
    if (!song) return -1;
    buildPeriodTables();
    ModuleReader r(data, size);
    song->isS3m = 1;
    song->isXm = 0;
    r.read(song->songName, 28);
    r.skip(4);
    int ordNum = r.u16le();
    int insNum = r.u16le();
    int patNum = r.u16le();
    r.skip(2);
    r.skip(8);
    song->s3mGlobalVolume = r.u8();
    song->s3mInitialSpeed = r.u8();
    song->s3mInitialTempo = r.u8();
    song->s3mMasterVolume = r.u8();
    song->s3mUltraClick = r.u8();
    song->s3mDefaultPan = r.u8();
    song->initialSpeed = song->s3mInitialSpeed;
    song->initialTempo = song->s3mInitialTempo;
    song->linearFrequencies = 0;
    r.skip(10);
    r.read(song->channelSettings, 32);

    // Counts beyond the song model's tables refuse the file.
    if (ordNum > kModuleMaxOrders || insNum > kModuleMaxSamples - 1 || patNum > kModuleMaxPatterns) {
        clearModuleSong(song);
        return -1;
    }

    for (int k = 0; k < 32; k++) {
        int c = song->channelSettings[k] & 0x7F;
        if (c <= 7) song->channelPanInit[k] = 0.5f - (float)c * 0.5f / 7.0f;
        else if (c <= 15) song->channelPanInit[k] = (float)(c - 8) * 0.5f / 7.0f + 0.5f;
        else song->channelPanInit[k] = 0.5f;  // unused or AdLib channels sit in the middle
    }

    for (int i = 0; i < ordNum; i++) song->orders[i] = r.u8();
    song->songLength = ordNum;
    for (int i = 0; i < insNum; i++) song->instrumentPointers[i] = r.u16le();
    for (int i = 0; i < patNum; i++) song->patternPointers[i] = r.u16le();
    song->instrumentCount = insNum;
    song->patternCount = patNum;

    for (int i = 1; i <= insNum; i++) {
        ModuleSample& s = song->samples[i];
        size_t at = (size_t)song->instrumentPointers[i - 1] * 16;
        if (at == 0) {  // no instrument stored
            s = ModuleSample{};
            continue;
        }
        r.seek(at);
        readS3mSampleHeader(r, s);
        readS3mSampleData(r, s, i);
    }

    song->patterns.assign(patNum, ModulePattern{});
    song->channelCount = 0;
    for (int p = 0; p < patNum; p++) {
        size_t at = (size_t)song->patternPointers[p] * 16;
        r.seek(at);
        readS3mPattern(r, song, song->patterns[p], at != 0);  // parapointer 0: an empty pattern
    }
    return 0;
}

int loadS3mFile(const char* path, ModuleSong* song) { return loadModuleFileWith(path, song, loadS3mMemory); }
