// XM modules: the format test and the loader (header and orders, packed
// patterns, instruments with envelopes, delta-coded 8- and 16-bit samples).
#include <algorithm>
#include <cstring>

#include "audio/module_player.h"
#include "audio/module_reader.h"

namespace {

// Reads an Extended Module song image into a ModuleSong and tells by its leading text whether an
// image is one. A single ModuleReader moves through the image in stored order: song header and
// order table, patterns, then instruments with their samples, so each reader must leave the
// position at the start of the next block. Blocks that store their own size are left by seeking
// from their start, which skips header fields this loader doesn't know. Broken limits clear the
// song and return -1, while smaller faults are clamped. The file variants run the same memory
// code.
constexpr int kXmMaxSamplesPerInstrument = 256;  // keymap bytes name samples 0..255
constexpr int kXmMaxRows = 256;

void readXmPattern(ModuleReader& r, ModuleSong* song, ModulePattern& pat)
{
    // The header length counts from its own first byte. The fields read here take 4 + 1 + 2 + 2 =
    // 9 bytes, so a smaller stored length is raised to 9 and the seek can't land inside them.
    size_t start = r.pos;
    uint32_t headerLength = r.u32le();
    r.skip(1);  // packing type
    int rows = r.u16le();
    int packedSize = r.u16le();
    // Row counts outside 1..256 do not occur in valid files; 0 is read as 64.
    if (rows == 0) rows = 64;
    rows = std::min(rows, kXmMaxRows);
    pat.rowCount = rows;
    r.seek(start + std::max<uint32_t>(headerLength, 9));

    // Cells the packed data never reaches keep this value; note -1 means no note, so a pattern
    // with a packed size of 0 is silent but has its full row count.
    const PatternCell emptyCell = {-1, 0, 0, 0, 0, 0};
    int channels = song->channelCount;
    for (int c = 0; c < channels; c++) pat.tracks[c].assign(rows, emptyCell);
    size_t dataStart = r.pos;
    int used = 0;
    int j = 0, row = 0;
    // Leaves the field at its preset 0 once the packed bytes are used up, so a cell cut short
    // can't take bytes from the next pattern.
    auto next = [&](uint8_t& out) {
        if (used < packedSize) {
            out = r.u8();
            used++;
        }
    };
    while (used < packedSize && row < rows && channels > 0) {
        uint8_t b = r.u8();
        used++;
        uint8_t note = 0, sample = 0, volume = 0, effect = 0, param = 0;
        // With the top bit set, the low five bits tell which fields follow: 0x83 is followed by a
        // note and a sample, and the rest stay 0. Without it the byte is itself the note and the
        // other four fields follow.
        if (b & 0x80) {
            if (b & 1) next(note);
            if (b & 2) next(sample);
            if (b & 4) next(volume);
            if (b & 8) next(effect);
            if (b & 16) next(param);
        } else {
            note = b;
            next(sample);
            next(volume);
            next(effect);
            next(param);
        }
        PatternCell& cell = pat.tracks[j][row];
        // Note bytes: 1..96 notes, 97 key off; 0 and anything above 97 carry no note.
        cell.note = (note >= 1 && note <= 97) ? note : -1;
        cell.sample = sample;
        cell.volume = volume;
        cell.effect = effect;
        // Effect 0x0D stores its parameter as two decimal digits, so 0x32 becomes 32 and not 50.
        cell.param = effect == 0x0D ? (uint8_t)((param >> 4) * 10 + (param & 15)) : param;
        if (++j == channels) {
            j = 0;
            row++;
        }
    }
    // Goes by the stored size, not the bytes unpacked, because the loop may stop early when the
    // rows are full or there are no channels.
    r.seek(dataStart + packedSize);
}

void readXmSampleHeader(ModuleReader& r, ModuleSample& s, uint32_t headerSize)
{
    size_t start = r.pos;
    uint32_t length = r.u32le();
    uint32_t loopStart = r.u32le();
    uint32_t loopLength = r.u32le();
    s.volume = std::min<uint32_t>(r.u8(), 64);
    s.finetune = r.s8();
    uint8_t type = r.u8();
    s.panning = r.u8();
    s.relativeNote = r.s8();
    const uint8_t packing = r.u8();  // 0xAD: 4-bit ADPCM (8-bit samples only)
    r.read(s.name, 22);
    // The fields above take 40 bytes, the least a sample header may occupy; a larger stored size
    // skips the extra.
    r.seek(start + std::max<uint32_t>(headerSize, 40));

    // Lengths are clamped to what an int holds; the data step clamps them to the file.
    length = std::min<uint32_t>(length, 0x7FFFFFFE);
    loopStart = std::min<uint32_t>(loopStart, 0x7FFFFFFE);
    loopLength = std::min<uint32_t>(loopLength, 0x7FFFFFFE);
    // Lengths are stored in bytes, but the song model counts frames, so 16-bit samples halve all
    // three values.
    s.is16Bit = (type >> 4) & 1;
    if (s.is16Bit) {
        length >>= 1;
        loopStart >>= 1;
        loopLength >>= 1;
    }
    s.length = (int)length;
    s.loopStart = (int)loopStart;
    s.loopLength = (int)loopLength;
    // Type bits 0 give no loop, 1 gives loop type 1, 2 gives 2, and 3 is treated as 1.
    s.loopType = (type & 3) == 0 ? 0 : ((type & 1) ? 1 : 2);
    s.adpcm = packing == 0xAD && !s.is16Bit;
}

// Loops must lie inside the frames the file holds.
void keepXmLoopInside(ModuleSample& s)
{
    if (s.loopType == 0) return;
    if (s.loopStart >= s.length || s.loopLength <= 0) {
        s.loopType = 0;
        s.loopStart = s.loopLength = 0;
    } else {
        // With 1000 frames, a loop from 900 of length 300 is cut to 100.
        s.loopLength = std::min(s.loopLength, s.length - s.loopStart);
    }
}

void readXmSampleData(ModuleReader& r, ModuleSample& s)
{
    s.data.clear();
    if (s.adpcm) {
        // The decoder's return value replaces the header's length, so the loop has to be checked
        // after it.
        s.length = readAdpcm4Sample(r, s.length, s.data, kModuleSamplePadding);
        keepXmLoopInside(s);
        return;
    }
    size_t bytesPerFrame = s.is16Bit ? 2 : 1;
    size_t stored = (size_t)s.length * bytesPerFrame;  // the bytes the header claims
    size_t available = std::min(stored, r.remaining());
    int frames = (int)(available / bytesPerFrame);
    // A truncated file keeps only the frames it holds.
    s.length = frames;
    keepXmLoopInside(s);
    if (frames <= 0) {
        r.skip(stored);
        return;
    }
    s.data.assign((size_t)frames + kModuleSamplePadding, 0);
    if (s.is16Bit) {
        int16_t acc = 0;
        for (int i = 0; i < frames; i++) {
            // Samples are stored as differences from the previous frame; the sum must wrap at the
            // sample's width, hence the cast on every step.
            acc = (int16_t)(acc + (int16_t)r.u16le());
            s.data[i] = acc;
        }
    } else {
        int8_t acc = 0;
        for (int i = 0; i < frames; i++) {
            acc = (int8_t)(acc + (int8_t)r.u8());
            // Scales 8-bit values to the 16-bit range: differences 100 and 100 give 100, then 200
            // wrapped to -56, stored as 25600 and -14336.
            s.data[i] = (int16_t)(acc * 256);
        }
    }
    r.skip(stored - available);
}

// Returns 0, or -1 when the instrument breaks a limit.
int readXmInstrument(ModuleReader& r, ModuleInstrument& ins)
{
    size_t start = r.pos;
    uint32_t headerSize = r.u32le();
    r.read(ins.name, 22);
    r.skip(1);
    int sampleCount = r.u16le();
    ins.samples.clear();
    ins.sampleCount = 0;
    if (sampleCount == 0) {
        // An instrument without samples ends after 4 + 22 + 1 + 2 = 29 bytes of known fields, so
        // no keymap or envelopes are read.
        r.seek(start + std::max<uint32_t>(headerSize, 29));
        return 0;
    }
    if (sampleCount > kXmMaxSamplesPerInstrument) return -1;
    uint32_t sampleHeaderSize = r.u32le();
    uint8_t keymap[96];
    r.read(keymap, 96);
    // Keys naming a sample the instrument lacks become -1, so a stored index is always below
    // sampleCount.
    for (int k = 0; k < 96; k++) ins.keymap[k] = keymap[k] < sampleCount ? keymap[k] : -1;
    for (auto& p : ins.volumeEnvelope) {
        p.x = r.u16le();
        p.y = std::min<uint16_t>(r.u16le(), 64);
    }
    for (auto& p : ins.panningEnvelope) {
        p.x = r.u16le();
        p.y = std::min<uint16_t>(r.u16le(), 64);
    }
    // Point indices are kept inside the 12 stored points.
    auto point = [&](int v) { return std::min(v, kModuleEnvelopePoints - 1); };
    ins.volumePointCount = std::min<int>(r.u8(), kModuleEnvelopePoints);
    ins.panningPointCount = std::min<int>(r.u8(), kModuleEnvelopePoints);
    ins.volumeSustain = point(r.u8());
    ins.volumeLoopStart = point(r.u8());
    ins.volumeLoopEnd = point(r.u8());
    ins.panningSustain = point(r.u8());
    ins.panningLoopStart = point(r.u8());
    ins.panningLoopEnd = point(r.u8());
    ins.volumeType = r.u8();
    ins.panningType = r.u8();
    ins.vibratoType = r.u8();
    ins.vibratoSweep = r.u8();
    ins.vibratoDepth = r.u8();
    ins.vibratoRate = r.u8();
    ins.fadeout = r.u16le();
    r.skip(2);
    // 243 is the size of the fields read up to here, counted from the instrument's start.
    r.seek(start + std::max<uint32_t>(headerSize, 243));

    ins.samples.assign(sampleCount, ModuleSample{});
    ins.sampleCount = sampleCount;
    // The file holds the headers of all samples first and then their data in the same order, so
    // the two loops can't be merged.
    for (ModuleSample& s : ins.samples) readXmSampleHeader(r, s, sampleHeaderSize);
    for (ModuleSample& s : ins.samples) readXmSampleData(r, s);
    return 0;
}

}  // namespace

int isXmModuleMemory(const uint8_t* data, size_t size)
{
    ModuleReader r(data, size);
    uint8_t id[17];
    r.read(id, 17);
    // Compares just the first 10 of the 17 bytes read.
    return memcmp(id, "Extended M", 10) == 0 ? 1 : 0;
}

int isXmModuleFile(const char* path)
{
    std::vector<uint8_t> bytes;
    readModuleFile(path, bytes);
    return isXmModuleMemory(bytes.data(), bytes.size());
}

int loadXmMemory(const uint8_t* data, size_t size, ModuleSong* song)
{
    if (!song) return -1;
    buildPeriodTables();
    ModuleReader r(data, size);
    song->isXm = 1;
    song->isS3m = 0;
    r.skip(17);
    r.read(song->songName, 20);
    r.skip(1);
    r.skip(20);
    r.skip(2);
    // The header size counts from this field, at byte 60, and covers the 20 bytes of fixed fields
    // up to the tempo: a size of 276 leaves 256 order bytes.
    size_t headerStart = r.pos;
    uint32_t headerSize = r.u32le();
    int songLength = r.u16le();
    song->restartPosition = r.u16le();
    int channels = r.u16le();
    int patterns = r.u16le();
    int instruments = r.u16le();
    song->linearFrequencies = r.u16le() & 1;
    song->initialSpeed = r.u16le();
    song->initialTempo = r.u16le();

    // Counts beyond the song model's tables refuse the file.
    if (channels > kModuleMaxChannels || patterns > 256 || instruments > kModuleMaxInstruments) {
        clearModuleSong(song);
        return -1;
    }
    song->songLength = std::min(songLength, 256);
    song->channelCount = channels;
    song->patternCount = patterns;
    song->instrumentCount = instruments;

    // The order table is the first 256 bytes of the rest of the header; the
    // header may be larger (skipped) or smaller (missing orders are 0).
    size_t orderBytes = headerSize > 20 ? std::min<size_t>(headerSize - 20, 256) : 0;
    uint8_t orders[256] = {};
    r.read(orders, orderBytes);
    for (int i = 0; i < 256; i++) song->orders[i] = orders[i];
    r.seek(headerStart + std::max<uint32_t>(headerSize, 20));

    song->patterns.assign(patterns, ModulePattern{});
    for (int p = 0; p < patterns; p++) readXmPattern(r, song, song->patterns[p]);

    // Instruments are stored from index 1, matching cells where sample 0 means none given; entry 0
    // isn't filled here.
    for (int j = 1; j <= instruments; j++) {
        if (readXmInstrument(r, song->instruments[j]) != 0) {
            clearModuleSong(song);
            return -1;
        }
    }
    return 0;
}

int loadXmFile(const char* path, ModuleSong* song) { return loadModuleFileWith(path, song, loadXmMemory); }
