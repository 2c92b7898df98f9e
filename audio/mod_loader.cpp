// MOD modules: the signature test and the loader (31- and 15-sample modules,
// 4 to 16 channels, the 256-order variant), plus the load dispatch.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "audio/module_player.h"
#include "audio/module_reader.h"

namespace {

// Turns MOD bytes into a ModuleSong, reading strictly front to back through one ModuleReader. The
// detected kind steers the whole load: it sets how many sample headers and orders are read,
// whether a signature is skipped and how many channels each pattern row holds. Headers, orders,
// patterns and sample data follow each other without offsets, so a wrong count in one section
// shifts all the later ones.
struct ModSignature {
    const char* text;
    int result;
    int extended;
};

const ModSignature kModSignatures[] = {
    {"M.K.", 4, 0}, {"6CHN", 6, 1}, {"8CHN", 8, 1}, {"16CH", 16, 1},
    {"FLT4", 4, 0}, {"FLT8", 8, 0}, {"4FLT", 4, 0}, {"8FLT", 8, 0},
};

int detectModType(ModuleReader& r, int* extendedMod)
{
    uint8_t head[1212];
    r.seek(0);
    r.read(head, sizeof head);
    r.seek(0);
    if (extendedMod) *extendedMod = 0;
    for (const ModSignature& s : kModSignatures) {
        if (memcmp(head + 1080, s.text, 4) == 0) {
            if (extendedMod) *extendedMod = s.extended;
            return s.result;
        }
    }
    // With 256 orders the signature sits 128 bytes later, at 1080 + 128. The result 272 is 256 +
    // 16: the low byte gives 16 channels, and a value above 128 selects the long order list.
    if (memcmp(head + 1208, "16CH", 4) == 0) return 272;
    return 0;
}

// Note index of a stored period: the first note whose finetune-0 period is
// within 2 of it, or -1. Periods are 12-bit, so the answer is tabled once.
int noteOfModPeriod(int period)
{
    static int16_t table[4096];
    static std::once_flag once;
    std::call_once(once, [] {
        buildPeriodTables();
        for (int p = 0; p < 4096; p++) {
            table[p] = -1;
            for (int g = 0; g < 108; g++) {
                // Row 8 is finetune 0, since the players index rows by finetune + 8. The table
                // holds doubled periods, so an entry of 856 is compared as 428 with the stored
                // value.
                int d = p - modPeriodTable[8][g] / 2;
                if (d >= -2 && d <= 2) {
                    table[p] = (int16_t)g;
                    break;
                }
            }
        }
    });
    return (period >= 0 && period < 4096) ? table[period] : -1;
}

}  // namespace

int detectModTypeMemory(const uint8_t* data, size_t size, int* extendedMod)
{
    ModuleReader r(data, size);
    return detectModType(r, extendedMod);
}

int detectModTypeFile(const char* path, int* extendedMod)
{
    std::vector<uint8_t> bytes;
    readModuleFile(path, bytes);
    return detectModTypeMemory(bytes.data(), bytes.size(), extendedMod);
}

int loadModMemory(const uint8_t* data, size_t size, ModuleSong* song)
{
    if (!song) return -1;
    buildPeriodTables();
    ModuleReader r(data, size);
    int extended = 0;
    int t = detectModType(r, &extended);
    song->isXm = song->isS3m = 0;
    song->extendedMod = extended;
    r.read(song->songName, 20);

    // A low byte of 0 means no signature matched, which is read as the 15-sample layout; 272 has
    // low byte 16 and so takes 31.
    int sampleCount = (t & 0xFF) == 0 ? 15 : 31;
    for (int i = 1; i <= sampleCount; i++) {
        ModuleSample& s = song->samples[i];
        r.read(s.name, 22);
        // Lengths and loop points are stored in 2-byte words: a stored 100 is 200 frames of 8-bit
        // data.
        s.length = r.u16be() * 2;
        int fine = r.u8() & 0x0F;  // the high nibble is unused; a full byte would leave the period table
        // The nibble is a signed 4-bit value: 7 stays 7, 8 becomes -8 and 15 becomes -1.
        s.finetune = fine < 8 ? fine : fine - 16;
        int volume = r.s8();
        s.volume = (uint32_t)std::clamp(volume, 0, 64);
        s.loopStart = r.u16be() * 2;
        s.loopLength = r.u16be() * 2;
    }

    int orderCount = t > 128 ? 256 : 128;
    song->songLength = std::min<int>(r.u8(), orderCount);
    r.skip(1);
    // The whole list is read even when the song is shorter, because the reader must end up behind
    // it.
    for (int i = 0; i < orderCount; i++) song->orders[i] = r.u8();
    if ((t & 0xFF) != 0) r.skip(4);

    int maxPattern = 0;
    for (int i = 0; i < song->songLength; i++) maxPattern = std::max(maxPattern, song->orders[i]);
    // Patterns are numbered from 0, so a highest order of 3 means four patterns.
    song->patternCount = maxPattern + 1;
    int channels = (t & 0xFF) == 0 ? 4 : (t & 0xFF);
    song->channelCount = channels;

    song->patterns.assign(song->patternCount, ModulePattern{});
    const PatternCell emptyCell = {-1, 0, 0, 0, 0, 0};
    for (ModulePattern& pat : song->patterns) {
        pat.rowCount = 64;
        for (int c = 0; c < channels; c++) pat.tracks[c].assign(64, emptyCell);
        if (r.remaining() == 0) {
            r.skip((size_t)64 * channels * 4);  // missing data reads as empty cells
            continue;
        }
        for (int row = 0; row < 64; row++) {
            for (int c = 0; c < channels; c++) {
                uint8_t b[4];
                r.read(b, 4);
                PatternCell& cell = pat.tracks[c][row];
                // The sample number is split over two bytes: 0x10 in the first and 0x40 in the
                // third give 0x14, sample 20.
                cell.sample = (uint8_t)((b[0] & 0xF0) | (b[2] >> 4));
                cell.period = (int16_t)(((b[0] & 0x0F) << 8) | b[1]);
                cell.effect = b[2] & 0x0F;
                // Effect D stores its row as decimal digits: 0x32 means row 32, not 50.
                cell.param = cell.effect == 0x0D ? (uint8_t)((b[3] >> 4) * 10 + (b[3] & 0x0F)) : b[3];
                cell.note = (int16_t)noteOfModPeriod(cell.period);
                cell.volume = 0;
            }
        }
    }

    // All 31 slots are released, also those a 15-sample module does not fill, because the player
    // takes empty data as silence.
    for (int i = 1; i <= 31; i++) std::vector<int16_t>().swap(song->samples[i].data);
    for (int i = 1; i <= sampleCount; i++) {
        ModuleSample& s = song->samples[i];
        // Data that starts with "ADPCM" is packed as 4-bit ADPCM (a tracker
        // extension); else it is signed 8-bit. A truncated file keeps only the
        // sample frames it holds.
        s.adpcm = s.length > 0 && r.startsWith("ADPCM", 5);
        if (s.adpcm) {
            r.skip(5);
            s.length = readAdpcm4Sample(r, s.length, s.data, kModuleSamplePadding);
        } else {
            s.length = (int)std::min<size_t>((size_t)s.length, r.remaining());
        }
        if (s.loopStart >= s.length) {
            s.loopStart = 0;
            s.loopLength = 0;
        } else {
            // The loop is cut to the data really present: start 800 and length 400 in a 1000-frame
            // sample leave 200.
            s.loopLength = std::min(s.loopLength, s.length - s.loopStart);
        }
        if (s.length <= 0 || s.adpcm) continue;
        s.data.assign((size_t)s.length + kModuleSamplePadding, 0);
        // Scaling by 256 maps -128..127 to -32768..32512.
        for (int k = 0; k < s.length; k++) s.data[k] = (int16_t)(r.s8() * 256);
    }
    return 0;
}

int loadModFile(const char* path, ModuleSong* song) { return loadModuleFileWith(path, song, loadModMemory); }

int loadModuleMemory(const uint8_t* data, size_t size, ModuleSong* song)
{
    // MOD must come last: its loader accepts data without a signature as a 15-sample module, so it
    // would also take S3M and XM files.
    if (isS3mModuleMemory(data, size)) return loadS3mMemory(data, size, song);
    if (isXmModuleMemory(data, size)) return loadXmMemory(data, size, song);
    return loadModMemory(data, size, song);
}

int loadModuleFile(const char* path, ModuleSong* song) { return loadModuleFileWith(path, song, loadModuleMemory); }
