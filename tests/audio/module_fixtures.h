// Small MOD, S3M and XM images written by the tests themselves.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fixture {

// Builds small tracker modules in memory and serialises them to MOD, S3M or XM bytes, so that
// tests can feed loaders and players without files on disk. A caller fills a Module, by hand or
// through seedModule, busyModule or denseModule, and passes it to one of the writers, which append
// to a byte vector through the put helpers and look up each pattern position with findCell. Note
// and effect codes in the cells are already in the target format's own encoding, so a Module must
// go to the writer it was built for. The song builders use no outside state, so equal arguments
// give equal songs; the golden hashes depend on this.
struct Sample {
    int length = 0;      // frames
    int loopStart = 0;   // frames
    int loopLength = 0;  // frames, 0 none
    int volume = 64;
    int finetune = 0;         // MOD nibble -8..7, XM -128..127
    int c2spd = 8363;         // S3M
    int relativeNote = 0;     // XM
    int panning = 128;        // XM
    bool pingPong = false;    // XM
    bool adpcm = false;       // MOD, S3M, XM 8-bit: packed as 4-bit ADPCM (adpcmValues() are then the values)
    bool sixteenBit = false;  // XM
    int cycle = 32;           // frames per cycle of the generated sine
    std::vector<int> data;    // signed values (-128..127, or 16-bit); generated when empty
    // Returns explicit data unchanged, whatever length says. The writers put length in the headers
    // and these values in the body, so data has to hold exactly length values for the two to
    // agree.
    std::vector<int> values() const
    {
        if (!data.empty()) return data;
        std::vector<int> v(length);
        // Both amplitudes stay inside the signed range of their width, so the sine does not clip:
        // 120 of 127, and 30000 of 32767.
        double amp = sixteenBit ? 30000.0 : 120.0;
        for (int i = 0; i < length; i++) v[i] = (int)std::lround(amp * std::sin(2.0 * M_PI * i / cycle));
        return v;
    }
};

// XM instrument extras.
struct Envelope {
    // Pairs of tick and level, in rising tick order. The XM layout has room for 12, and
    // putEnvelope writes no more than that.
    std::vector<std::pair<int, int>> points;
    // sustain, loopStart and loopEnd are point indexes, not ticks. type is the XM bit set: 1 on, 2
    // sustain, 4 loop, so 3 is a sustained envelope and 5 a looped one.
    int sustain = 0, loopStart = 0, loopEnd = 0, type = 0;
};

// One filled pattern position; positions without a Cell are written as empty. No writer converts
// the values, so the meaning of note and effect depends on the format, and so does the value that
// means no note.
struct Cell {
    int pattern, row, channel;
    int note;    // MOD: Amiga period (0 none); S3M: note byte (255 none); XM: note byte (0 none)
    int sample;  // 0 none
    int volume;  // -1 none (S3M volume byte, XM volume column)
    int effect;  // MOD/XM effect number, S3M letter number
    int param;
};

// The song before serialisation. Each writer takes the fields its format has and ignores the rest:
// writeMod stores neither speed nor tempo, and only writeXm reads rows, since the other two write
// 64 rows per pattern.
struct Module {
    int channels = 4;
    // Indexes into the patterns, in playing order; entries should stay below patterns.
    std::vector<int> orders = {0};
    int patterns = 1;
    int rows = 64;  // XM
    int speed = 6, tempo = 125;
    std::vector<Sample> samples;
    std::vector<Cell> cells;
    Envelope volumeEnvelope, panningEnvelope;  // XM, every instrument
    int fadeout = 0;                           // XM
    std::vector<int> channelSettings;          // S3M, default 0..7 left/right pairs
    std::string name = "fixture";
};

// The cast keeps the low 8 bits, so negative values come out in two's complement: -3 is stored as
// 253.
inline void put8(std::vector<uint8_t>& b, int v) { b.push_back((uint8_t)v); }
inline void put16le(std::vector<uint8_t>& b, int v)
{
    put8(b, v & 255);
    put8(b, (v >> 8) & 255);
}
inline void put16be(std::vector<uint8_t>& b, int v)
{
    put8(b, (v >> 8) & 255);
    put8(b, v & 255);
}
inline void put32le(std::vector<uint8_t>& b, uint32_t v)
{
    put16le(b, (int)(v & 0xFFFF));
    put16le(b, (int)(v >> 16));
}
// Writes exactly n bytes: longer text is cut and shorter text is filled with zeros. The fixed
// offsets of the fields that follow depend on it. Text that fills the field gets no terminator.
inline void putText(std::vector<uint8_t>& b, const std::string& s, size_t n)
{
    for (size_t i = 0; i < n; i++) put8(b, i < s.size() ? s[i] : 0);
}
// S3M pointers count units of 16 bytes, so whatever a pointer names has to start on such a
// boundary.
inline void pad16(std::vector<uint8_t>& b)
{
    while (b.size() % 16) put8(b, 0);
}

// 4-bit ADPCM, the tracker extension for MOD, S3M and XM samples: a table of 16
// deltas, then two nibbles a byte (low first), each adding its delta to the
// running 8-bit value. packAdpcm follows values greedily; decoded gets the
// values the packed bytes stand for.
inline const int8_t kAdpcmTable[16] = {0, 1, 2, 4, 8, 16, 32, 64, -1, -2, -4, -8, -16, -32, -64, -128};
inline std::vector<uint8_t> packAdpcm(const std::vector<int>& values, std::vector<int>* decoded = nullptr)
{
    // The delta table leads the packed data, so n values take 16 + (n + 1) / 2 bytes: 128 frames
    // become 80.
    std::vector<uint8_t> out(kAdpcmTable, kAdpcmTable + 16);
    int8_t cur = 0;
    uint8_t pending = 0;
    for (size_t i = 0; i < values.size(); i++) {
        int best = 0, bestDistance = 1 << 30;
        for (int k = 0; k < 16; k++) {
            // The sum is cast back to 8 bits before it is compared, so a step that wraps is judged
            // by the value a decoder would reach: 127 + 1 counts as -128.
            int d = std::abs((int8_t)(cur + kAdpcmTable[k]) - values[i]);
            // The strict comparison keeps the lowest index on a tie.
            if (d < bestDistance) {
                bestDistance = d;
                best = k;
            }
        }
        // The next value is coded from the decoded value, not from the wanted one. An error made
        // where no delta fits is therefore corrected by later steps instead of adding up.
        cur = (int8_t)(cur + kAdpcmTable[best]);
        if (decoded) decoded->push_back(cur);
        // The first of two nibbles waits in pending until its partner arrives. Values 1, 3, 7 pick
        // deltas +1, +2, +4 at indexes 1, 2, 3: the first two give byte 0x21, and the 3 is left
        // for the line after the loop.
        if (i % 2 == 0) pending = (uint8_t)best;
        else out.push_back((uint8_t)(pending | (best << 4)));
    }
    // An odd count ends on a byte whose high nibble is 0.
    if (values.size() % 2) out.push_back(pending);
    return out;
}

// A linear search that returns the first match, so a second Cell at the same position has no
// effect on the image. The pointer refers into m.cells and is invalid once that vector grows. Null
// means an empty position.
inline const Cell* findCell(const Module& m, int p, int r, int c)
{
    for (const Cell& x : m.cells)
        if (x.pattern == p && x.row == r && x.channel == c) return &x;
    return nullptr;
}

// MOD with signature sig ("" for a 15-sample module).
inline std::vector<uint8_t> writeMod(const Module& m, const char* sig = "M.K.")
{
    std::vector<uint8_t> b;
    const bool noSig = sig[0] == 0;
    putText(b, m.name, 20);
    // The older layout has 15 sample headers and no signature; with one there are 31. Samples
    // beyond that count are dropped from headers and data alike.
    const int ns = noSig ? 15 : 31;
    for (int i = 0; i < ns; i++) {
        // All header slots have to be present, so unused ones get a default Sample with length 0.
        // Each takes 30 bytes.
        Sample s = i < (int)m.samples.size() ? m.samples[i] : Sample{};
        putText(b, "smp" + std::to_string(i + 1), 22);
        // MOD stores lengths and loop points in 16-bit words, so frame counts should be even.
        put16be(b, s.length / 2);
        // The signed nibble is stored in two's complement: -3 becomes 13.
        put8(b, s.finetune & 15);
        put8(b, s.volume);
        put16be(b, s.loopStart / 2);
        // A repeat length of one word is how MOD says that there is no loop, so 0 is not written
        // here.
        put16be(b, s.loopLength ? s.loopLength / 2 : 1);
    }
    put8(b, (int)m.orders.size());
    put8(b, 127);
    for (int i = 0; i < 128; i++) put8(b, i < (int)m.orders.size() ? m.orders[i] : 0);
    // Copies exactly four characters, so a signature that is not empty needs at least four.
    // Readers take the channel count from it, so it has to agree with m.channels.
    if (!noSig) b.insert(b.end(), sig, sig + 4);
    for (int p = 0; p < m.patterns; p++)
        for (int r = 0; r < 64; r++)
            for (int c = 0; c < m.channels; c++) {
                const Cell* x = findCell(m, p, r, c);
                int per = x ? x->note : 0, smp = x ? x->sample : 0, eff = x ? x->effect : 0, par = x ? x->param : 0;
                // A cell is four bytes, with the sample number split over the first and third.
                // Sample 19 (0x13) at period 856 (0x358) with no effect gives 13 58 30 00. The
                // cell's volume has no place in MOD and is not written.
                put8(b, (smp & 0xF0) | ((per >> 8) & 15));
                put8(b, per & 255);
                put8(b, ((smp & 15) << 4) | (eff & 15));
                put8(b, par);
            }
    // Sample data follows in header order without pointers; a reader finds each sample by adding
    // up the sizes before it.
    for (int i = 0; i < ns && i < (int)m.samples.size(); i++) {
        // The header still gives the unpacked length, so this mark is the only sign of packing.
        // 102 frames take 5 + 16 + 51 = 72 bytes instead of 102.
        if (m.samples[i].adpcm) {
            b.insert(b.end(), {'A', 'D', 'P', 'C', 'M'});
            std::vector<uint8_t> packed = packAdpcm(m.samples[i].values());
            b.insert(b.end(), packed.begin(), packed.end());
            continue;
        }
        for (int v : m.samples[i].values()) put8(b, v);
    }
    return b;
}

inline std::vector<uint8_t> writeS3m(const Module& m)
{
    std::vector<uint8_t> b;
    putText(b, m.name, 28);
    put8(b, 0x1A);
    put8(b, 16);
    put16le(b, 0);
    std::vector<int> orders = m.orders;
    // The order count is kept even by adding 255, the S3M end marker, so three orders are stored,
    // and loaded, as four.
    if (orders.size() % 2) orders.push_back(255);
    put16le(b, (int)orders.size());
    put16le(b, (int)m.samples.size());
    put16le(b, m.patterns);
    put16le(b, 0);       // flags
    put16le(b, 0x1320);  // tracker version
    put16le(b, 2);       // unsigned samples
    b.insert(b.end(), {'S', 'C', 'R', 'M'});
    put8(b, 64);
    put8(b, m.speed);
    put8(b, m.tempo);
    put8(b, 0xB0);
    put8(b, 0);
    put8(b, 0);
    for (int i = 0; i < 10; i++) put8(b, 0);
    for (int c = 0; c < 32; c++) {
        // Explicit settings win. Otherwise even channels count up from 0 and odd ones from 8,
        // which gives 0, 8, 1, 9 for four channels; 255 turns a channel off.
        int setting = c < (int)m.channelSettings.size() ? m.channelSettings[c]
                                                        : (c < m.channels ? ((c & 1) ? 8 + c / 2 : c / 2) : 255);
        put8(b, setting);
    }
    for (int o : orders) put8(b, o);
    // The pointer tables come before the things they point to, so zeros hold their place and the
    // loops below patch them once the real offsets are known.
    const size_t insPtrAt = b.size();
    for (size_t i = 0; i < m.samples.size(); i++) put16le(b, 0);
    const size_t patPtrAt = b.size();
    for (int p = 0; p < m.patterns; p++) put16le(b, 0);
    // Aligns the first sample header. A header is 80 bytes, five units of 16, so the following
    // ones stay aligned without more padding.
    pad16(b);
    std::vector<size_t> headerAt;
    for (size_t i = 0; i < m.samples.size(); i++) {
        const Sample& s = m.samples[i];
        // A pointer is the offset divided by 16, low byte first: offset 0x120 is stored as 12 00.
        // With 16 bits it reaches no further than 1 MB into the image.
        b[insPtrAt + 2 * i] = (uint8_t)((b.size() / 16) & 255);
        b[insPtrAt + 2 * i + 1] = (uint8_t)((b.size() / 16) >> 8);
        headerAt.push_back(b.size());
        put8(b, 1);
        putText(b, "file", 12);
        put8(b, 0);
        put16le(b, 0);  // memseg, patched below
        put32le(b, (uint32_t)s.length);
        put32le(b, (uint32_t)s.loopStart);
        // S3M stores the end of the loop, not its length: start 32 and length 64 give 96.
        put32le(b, (uint32_t)(s.loopStart + s.loopLength));
        put8(b, s.volume);
        put8(b, 0);
        put8(b, s.adpcm ? 4 : 0);  // pack
        put8(b, s.loopLength ? 1 : 0);
        put32le(b, (uint32_t)s.c2spd);
        for (int k = 0; k < 12; k++) put8(b, 0);
        putText(b, "smp" + std::to_string(i + 1), 28);
        b.insert(b.end(), {'S', 'C', 'R', 'S'});
    }
    for (int p = 0; p < m.patterns; p++) {
        pad16(b);
        b[patPtrAt + 2 * p] = (uint8_t)((b.size() / 16) & 255);
        b[patPtrAt + 2 * p + 1] = (uint8_t)((b.size() / 16) >> 8);
        std::vector<uint8_t> packed;
        for (int r = 0; r < 64; r++) {
            for (int c = 0; c < m.channels; c++) {
                const Cell* x = findCell(m, p, r, c);
                if (!x) continue;
                // The low five bits hold the channel and the upper three say which fields follow.
                // A Cell on channel 0 needs at least one field, because a byte of 0 means the end
                // of the row.
                int f = c;
                // Note and sample share one flag, so a sample without a note writes 255 as its
                // note, and a note without a sample writes sample 0.
                if (x->note != 255 || x->sample) f |= 0x20;
                if (x->volume >= 0) f |= 0x40;
                if (x->effect) f |= 0x80;
                packed.push_back((uint8_t)f);
                if (f & 0x20) {
                    packed.push_back((uint8_t)x->note);
                    packed.push_back((uint8_t)x->sample);
                }
                if (f & 0x40) packed.push_back((uint8_t)x->volume);
                if (f & 0x80) {
                    packed.push_back((uint8_t)x->effect);
                    packed.push_back((uint8_t)x->param);
                }
            }
            packed.push_back(0);
        }
        // The stored size counts its own two bytes: a pattern of 64 empty rows has 64 end bytes
        // and is written as 66.
        put16le(b, (int)packed.size() + 2);
        b.insert(b.end(), packed.begin(), packed.end());
    }
    for (size_t i = 0; i < m.samples.size(); i++) {
        pad16(b);
        size_t seg = b.size() / 16;
        // The 24-bit data pointer has its high byte first and then the low 16 bits in
        // little-endian order: unit 0x12345 is stored as 01 45 23.
        b[headerAt[i] + 13] = (uint8_t)(seg >> 16);
        b[headerAt[i] + 14] = (uint8_t)(seg & 255);
        b[headerAt[i] + 15] = (uint8_t)((seg >> 8) & 255);
        // No mark goes before the data here; the pack byte in the sample header already tells the
        // reader.
        if (m.samples[i].adpcm) {
            std::vector<uint8_t> packed = packAdpcm(m.samples[i].values());
            b.insert(b.end(), packed.begin(), packed.end());
            continue;
        }
        // The header declares unsigned samples, so the values are shifted: -128 is stored as 0 and
        // 127 as 255.
        for (int v : m.samples[i].values()) put8(b, (v + 128) & 255);
    }
    return b;
}

// Writes 48 bytes whatever the number of points, with zeros in the unused slots. The real count is
// stored separately by writeXm.
inline void putEnvelope(std::vector<uint8_t>& b, const Envelope& e)
{
    for (int k = 0; k < 12; k++) {
        int x = k < (int)e.points.size() ? e.points[k].first : 0;
        int y = k < (int)e.points.size() ? e.points[k].second : 0;
        put16le(b, x);
        put16le(b, y);
    }
}

// XM with one instrument per fixture sample (instrument i+1 holds sample i
// for every key).
inline std::vector<uint8_t> writeXm(const Module& m)
{
    std::vector<uint8_t> b;
    putText(b, "Extended Module: ", 17);
    putText(b, m.name, 20);
    put8(b, 0x1A);
    putText(b, "fixture", 20);
    put16le(b, 0x0104);
    // The header size counts from its own field at offset 60: 4 bytes, eight 16-bit fields and 256
    // orders make 276, so the first pattern starts at 336.
    put32le(b, 276);
    put16le(b, (int)m.orders.size());
    put16le(b, 0);
    put16le(b, m.channels);
    put16le(b, m.patterns);
    put16le(b, (int)m.samples.size());
    put16le(b, 0);  // Amiga frequency table
    put16le(b, m.speed);
    put16le(b, m.tempo);
    for (int i = 0; i < 256; i++) put8(b, i < (int)m.orders.size() ? m.orders[i] : 0);
    for (int p = 0; p < m.patterns; p++) {
        std::vector<uint8_t> packed;
        for (int r = 0; r < m.rows; r++)
            for (int c = 0; c < m.channels; c++) {
                const Cell* x = findCell(m, p, r, c);
                if (!x) {
                    packed.push_back(0x80);
                    continue;
                }
                // The top bit marks a packed cell, as a plain note byte stays below it; the low
                // bits say which fields follow. Note 49 with sample 1 and volume 0x30 gives 87 31
                // 01 30.
                int mask = 0x80;
                if (x->note) mask |= 1;
                if (x->sample) mask |= 2;
                if (x->volume >= 0) mask |= 4;
                if (x->effect) mask |= 8;
                // Tested apart from the effect, because effect 0 with a parameter is an arpeggio:
                // the parameter is then written alone and the effect reads as 0.
                if (x->param) mask |= 16;
                packed.push_back((uint8_t)mask);
                if (mask & 1) packed.push_back((uint8_t)x->note);
                if (mask & 2) packed.push_back((uint8_t)x->sample);
                if (mask & 4) packed.push_back((uint8_t)x->volume);
                if (mask & 8) packed.push_back((uint8_t)x->effect);
                if (mask & 16) packed.push_back((uint8_t)x->param);
            }
        // The pattern header is 9 bytes with this size field: 4 + 1 + 2 + 2. The packed size
        // written after it does not include the header.
        put32le(b, 9);
        put8(b, 0);
        put16le(b, m.rows);
        put16le(b, (int)packed.size());
        b.insert(b.end(), packed.begin(), packed.end());
    }
    for (size_t i = 0; i < m.samples.size(); i++) {
        const Sample& s = m.samples[i];
        // Needed to fill the instrument header up to its declared 263 bytes; the fields written
        // below take 243 of them.
        const size_t start = b.size();
        put32le(b, 263);
        putText(b, "ins" + std::to_string(i + 1), 22);
        put8(b, 0);
        put16le(b, 1);
        put32le(b, 40);
        // The key map: a 0 for each of the 96 keys selects the instrument's only sample.
        for (int k = 0; k < 96; k++) put8(b, 0);
        putEnvelope(b, m.volumeEnvelope);
        putEnvelope(b, m.panningEnvelope);
        put8(b, (int)m.volumeEnvelope.points.size());
        put8(b, (int)m.panningEnvelope.points.size());
        put8(b, m.volumeEnvelope.sustain);
        put8(b, m.volumeEnvelope.loopStart);
        put8(b, m.volumeEnvelope.loopEnd);
        put8(b, m.panningEnvelope.sustain);
        put8(b, m.panningEnvelope.loopStart);
        put8(b, m.panningEnvelope.loopEnd);
        put8(b, m.volumeEnvelope.type);
        put8(b, m.panningEnvelope.type);
        for (int k = 0; k < 4; k++) put8(b, 0);
        put16le(b, m.fadeout);
        put16le(b, 0);
        while (b.size() < start + 263) put8(b, 0);
        const int bytes = s.sixteenBit ? 2 : 1;
        // XM counts length and loop points in bytes, so the frame counts are doubled for 16-bit
        // samples: 128 frames are stored as 256.
        put32le(b, (uint32_t)(s.length * bytes));
        put32le(b, (uint32_t)(s.loopStart * bytes));
        put32le(b, (uint32_t)(s.loopLength * bytes));
        put8(b, s.volume);
        put8(b, s.finetune & 255);
        // The low bits are the loop type and 16 marks 16-bit data, so a 16-bit ping-pong loop
        // gives 18. pingPong has no effect without a loop length.
        put8(b, (s.loopLength ? (s.pingPong ? 2 : 1) : 0) | (s.sixteenBit ? 16 : 0));
        put8(b, s.panning);
        put8(b, s.relativeNote & 255);
        put8(b, s.adpcm ? 0xAD : 0);
        putText(b, "smp" + std::to_string(i + 1), 22);
        // Packed samples skip the delta coding below, as the ADPCM nibbles are deltas already. The
        // header length remains the unpacked frame count.
        if (s.adpcm) {
            std::vector<uint8_t> packed = packAdpcm(s.values());
            b.insert(b.end(), packed.begin(), packed.end());
            continue;
        }
        // Plain XM data is stored as differences, starting again from 0 in each sample. Wrapping
        // does no harm, since the reader's sum wraps too: from 100 to -100 is -200, stored as 56,
        // and 100 + 56 = 156 reads as -100 in 8 bits.
        int prev = 0;
        for (int v : s.values()) {
            int d = v - prev;
            prev = v;
            if (s.sixteenBit) put16le(b, d & 0xFFFF);
            else put8(b, d & 255);
        }
    }
    return b;
}

// The modules below are shared by the tests, the fuzz seeds and the benchmark.

// Small modules of every format with a spread of effects (variants 0..2;
// s3m picks S3M letters and note bytes).
inline Module seedModule(int variant, bool s3m)
{
    Module m;
    m.channels = variant == 2 ? 8 : 4;
    m.patterns = 2;
    m.orders = {0, 1, 0};
    m.rows = variant == 1 ? 32 : 64;
    m.speed = 4 + variant;
    m.tempo = 110 + 20 * variant;
    Sample a;
    a.length = 600;
    a.cycle = 24;
    Sample b;
    b.length = 400;
    b.loopStart = 100;
    b.loopLength = 200;
    b.pingPong = variant == 1;
    b.sixteenBit = variant == 2;
    b.finetune = variant == 1 ? -3 : 2;
    m.samples = {a, b};
    const int note = s3m ? 0x40 : 49;
    const int note2 = s3m ? 0x52 : 56;
    // Effect numbers: MOD/XM codes, or S3M letters.
    struct E {
        int effect, param;
    };
    // S3M letters count from A = 1, so 10 is J and 19 is S. The table holds ten entries because
    // the loop below takes one for each r.
    const E effects[] = {s3m ? E{10, 0x37} : E{0, 0x37},   s3m ? E{8, 0x46} : E{4, 0x46},
                         s3m ? E{4, 0x0F} : E{0xA, 0x0F},  s3m ? E{7, 0x08} : E{3, 0x08},
                         s3m ? E{19, 0xC2} : E{0xE, 0xC2}, s3m ? E{19, 0xD1} : E{0xE, 0xD1},
                         s3m ? E{15, 0x02} : E{9, 0x02},   s3m ? E{5, 0xF2} : E{2, 0x04},
                         s3m ? E{6, 0xE3} : E{1, 0x03},    s3m ? E{23, 0x20} : E{7, 0x44}};
    // Fills rows 0, 3, 6 up to 27, which also fit the 32-row variant. Notes and samples alternate,
    // and a volume of 40 comes with every third cell.
    for (int r = 0; r < 10; r++)
        m.cells.push_back({0, r * 3, r % m.channels, r % 2 ? note2 : note, 1 + r % 2, r % 3 ? -1 : 40,
                           effects[r].effect, effects[r].param});
    // Releases the note in the code of each format: 254 in S3M, 97 in XM.
    m.cells.push_back({1, 5, 1, s3m ? 254 : 97, 0, -1, 0, 0});
    // A pattern break. Its parameter is binary-coded decimal, so 0x20 leaves pattern 1 at row 10
    // for row 20 of the next order, which exists in the 32-row variant too.
    m.cells.push_back({1, 10, 0, s3m ? 255 : 0, 0, -1, s3m ? 3 : 0xD, 0x20});
    m.volumeEnvelope.points = {{0, 64}, {6, 40}, {20, 10}};
    m.volumeEnvelope.type = variant == 0 ? 1 : 3;
    m.volumeEnvelope.sustain = 1;
    m.panningEnvelope.points = {{0, 10}, {10, 54}};
    m.panningEnvelope.type = 5;
    m.panningEnvelope.loopEnd = 1;
    m.fadeout = 256;
    return m;
}

// Turns the note numbers of seedModule into Amiga periods, since writeMod stores notes as they
// are. Anything else, the key off 97 included, becomes 0. Variant 2 has eight channels and so
// needs the 8CHN signature.
inline std::vector<uint8_t> modWithPeriods(int variant)
{
    Module m = seedModule(variant, false);
    for (auto& c : m.cells) c.note = c.note == 49 ? 428 : (c.note == 56 ? 320 : 0);
    return writeMod(m, variant == 2 ? "8CHN" : "M.K.");
}

// Every channel plays a looped note on every fourth row, with slides and
// vibrato in between, so that all channels are audible all the time.
inline Module busyModule(int channels, bool xm)
{
    Module m;
    m.channels = channels;
    m.patterns = 4;
    m.orders = {0, 1, 2, 3};
    m.rows = 64;
    m.speed = 6;
    m.tempo = 125;
    for (int i = 0; i < 4; i++) {
        Sample s;
        s.length = 8000 + 1000 * i;
        s.loopStart = 1000;
        s.loopLength = 4000 + 500 * i;
        s.cycle = 20 + 7 * i;
        s.volume = 48;
        s.pingPong = xm && i == 3;
        m.samples.push_back(s);
    }
    static const int periods[] = {428, 381, 339, 320, 285, 254, 226, 214};
    for (int p = 0; p < 4; p++)
        for (int c = 0; c < channels; c++)
            for (int r = 0; r < 64; r++) {
                // Picks one of eight pitches, shifted by pattern and channel so that neighbouring
                // channels play different notes.
                int k = (p * 7 + c * 3 + r) % 8;
                // Each channel starts its notes on its own row of every four. Channel 1 has notes
                // on rows 1, 5, 9, vibrato on 2, 6, 10, slides on 3, 7, 11 and nothing on 0, 4, 8.
                if (r % 4 == c % 4) {
                    int note = xm ? 37 + k + (c % 3) * 12 : periods[k];
                    m.cells.push_back({p, r, c, note, 1 + (c + r) % 4, -1, 0, 0});
                } else if (r % 4 == (c + 1) % 4) {
                    m.cells.push_back({p, r, c, 0, 0, -1, 4, 0x34});  // vibrato
                } else if (r % 4 == (c + 2) % 4) {
                    m.cells.push_back({p, r, c, 0, 0, -1, 0xA, 0x01});  // volume slide
                }
            }
    if (xm) {
        m.volumeEnvelope.points = {{0, 64}, {20, 48}, {60, 40}};
        m.volumeEnvelope.type = 3;
        // Holds at point 2, level 40. The song has no key off, so the notes stay there.
        m.volumeEnvelope.sustain = 2;
    }
    return m;
}

// A song of every effect the players know, placed by a fixed pseudo-random
// sequence over three patterns (format 'm' MOD, 's' S3M, 'x' XM), with
// notes, volumes, loops, a pattern delay, a pattern loop and, for XM,
// looping volume and panning envelopes with a fadeout.
inline Module denseModule(char format)
{
    struct E {
        int effect, param;
    };
    static const E modEffects[] = {{0, 0x37},   {0, 0x47},   {1, 0x03},   {2, 0x04},   {3, 0x08},   {4, 0x46},
                                   {5, 0x02},   {6, 0x30},   {7, 0x48},   {9, 0x02},   {0xA, 0x0F}, {0xA, 0x20},
                                   {0xC, 0x20}, {0xE, 0x12}, {0xE, 0x22}, {0xE, 0xA2}, {0xE, 0xB3}, {0xE, 0xC2},
                                   {0xE, 0xD2}, {0xE, 0x53}, {0xF, 0x05}, {0, 0},      {4, 0x00},   {3, 0x00}};
    static const E xmEffects[] = {{0, 0x37},   {1, 0x03},   {2, 0x04},   {3, 0x08},   {4, 0x46},   {5, 0x02},
                                  {6, 0x30},   {7, 0x48},   {9, 0x02},   {0xA, 0x0F}, {0xA, 0x20}, {0xC, 0x20},
                                  {0xE, 0x12}, {0xE, 0xA2}, {0xE, 0xB3}, {0xE, 0xC2}, {0xE, 0xD2}, {0xF, 0x05},
                                  {16, 0x30},  {17, 0x02},  {17, 0x20},  {0, 0},      {4, 0x00},   {0xF, 0x90}};
    static const E s3mEffects[] = {{10, 0x37}, {6, 0x03},  {6, 0xF2},  {6, 0xE3},  {5, 0x04},  {5, 0xF1},
                                   {5, 0xE2},  {7, 0x08},  {8, 0x46},  {12, 0x02}, {11, 0x30}, {15, 0x02},
                                   {4, 0x0F},  {4, 0xF1},  {4, 0x20},  {4, 0x02},  {4, 0x00},  {19, 0xC2},
                                   {19, 0xD2}, {19, 0x83}, {22, 0x30}, {23, 0x02}, {1, 0x05},  {20, 0x90}};
    static const int periods[] = {856, 762, 678, 640, 570, 508, 453, 428, 381, 339, 320, 285, 254, 226, 214, 190};
    Module m;
    m.channels = format == 'm' ? 4 : 6;
    m.patterns = 3;
    m.orders = {0, 1, 2, 1};
    m.rows = format == 'x' ? 48 : 64;
    m.speed = 5;
    m.tempo = 131;
    for (int i = 0; i < 4; i++) {
        Sample s;
        s.length = 1200 + 900 * i;
        s.cycle = 18 + 5 * i;
        s.volume = 40 + 8 * i;
        s.finetune = format == 'x' ? 20 * i - 30 : i - 2;
        s.c2spd = 8363 + 700 * i - 1000;
        s.relativeNote = i - 1;
        s.panning = 40 + 60 * i;
        // The third sample is left without a loop, so that notes running out at the end of their
        // data are covered as well.
        if (i != 2) {
            s.loopStart = 200 * i;
            s.loopLength = 600 + 100 * i;
        }
        s.pingPong = format == 'x' && i == 1;
        s.sixteenBit = format == 'x' && i == 3;
        m.samples.push_back(s);
    }
    const E* effects = format == 'm' ? modEffects : (format == 's' ? s3mEffects : xmEffects);
    // Has to match the length of all three effect tables, because it bounds the random index into
    // whichever is chosen.
    const int effectCount = 24;
    uint32_t seed = 12345;
    // A linear congruential generator that relies on unsigned wrap-around. The upper half of the
    // state is used, as the low bits of such a generator repeat quickly. From 12345 the first
    // state is 3554416254, its upper half 54236, and next(10) gives 6. Adding, removing or
    // reordering a call changes every later draw, and with it the song and its golden hash.
    auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return (int)((seed >> 16) % (uint32_t)n);
    };
    for (int p = 0; p < m.patterns; p++)
        for (int r = 0; r < m.rows; r++)
            for (int c = 0; c < m.channels; c++) {
                // One draw decides what the cell holds: 0 to 2 nothing, 3 a note, 4 and 5 a note
                // and an effect, 6 to 9 an effect.
                int roll = next(10);
                if (roll < 3) continue;  // an empty cell
                Cell x = {p, r, c, format == 's' ? 255 : 0, 0, -1, 0, 0};
                if (roll < 6) {
                    int k = next(16);
                    // S3M keeps the octave in the high nibble and the semitone, 0 to 11, in the
                    // low one, so k = 13 becomes 0x41 and not 0x3D. XM notes run from 25 to 70 in
                    // steps of three.
                    x.note =
                        format == 'm' ? periods[k] : (format == 's' ? (0x30 + 0x10 * (k / 12)) + k % 12 : 25 + 3 * k);
                    x.sample = next(3) ? 1 + next(4) : 0;
                }
                // The XM volume column sets a volume with 0x10 to 0x50, while S3M takes 0 to 64
                // directly.
                if (next(4) == 0) x.volume = format == 'x' ? 0x10 + next(65) : next(65);
                // Cleared after the draws above, not instead of them, so the random sequence moves
                // on as it does for the other formats.
                if (format == 'm') x.volume = -1;
                if (roll >= 4) {
                    const E& e = effects[next(effectCount)];
                    x.effect = e.effect;
                    x.param = e.param;
                }
                if (format == 'x' && next(40) == 0) x.note = 97;   // key off
                if (format == 's' && next(40) == 0) x.note = 254;  // note off
                m.cells.push_back(x);
            }
    // A pattern delay and a pattern loop on the last channel of pattern 1.
    const int last = m.channels - 1;
    // Changes the effect of an existing cell and keeps its note. A cell is added only when the
    // position is free, because findCell would never reach a second one.
    auto place = [&](int p, int r, int effect, int param) {
        for (Cell& x : m.cells)
            if (x.pattern == p && x.row == r && x.channel == last) {
                x.effect = effect;
                x.param = param;
                return;
            }
        m.cells.push_back({p, r, last, format == 's' ? 255 : 0, 0, -1, effect, param});
    };
    if (format == 's') {
        place(1, 8, 19, 0xE2);
    } else {
        place(1, 8, 0xE, 0xE2);
        place(1, 12, 0xE, 0x60);
        // 0x60 on row 12 sets the loop start and 0x62 here jumps back twice, so rows 12 to 20 are
        // played three times.
        place(1, 20, 0xE, 0x62);
    }
    if (format == 'x') {
        m.volumeEnvelope.points = {{0, 64}, {8, 30}, {16, 50}, {40, 20}};
        // Loops between points 1 and 2, so the level moves between 30 and 50 while the note is
        // held.
        m.volumeEnvelope.type = 5;
        m.volumeEnvelope.loopStart = 1;
        m.volumeEnvelope.loopEnd = 2;
        m.panningEnvelope.points = {{0, 10}, {12, 54}, {30, 32}};
        m.panningEnvelope.type = 3;
        m.panningEnvelope.sustain = 2;
        m.fadeout = 300;
    }
    return m;
}

// The same letter picks the song and the writer, which keeps the note and effect codes in step
// with the format. Any letter but m and s is written as XM.
inline std::vector<uint8_t> writeDense(char format)
{
    Module m = denseModule(format);
    return format == 'm' ? writeMod(m) : (format == 's' ? writeS3m(m) : writeXm(m));
}

}  // namespace fixture
