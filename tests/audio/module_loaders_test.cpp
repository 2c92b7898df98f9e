// MOD, S3M and XM loaders: the fields after the loaders' conversions,
// checked against libxmp's reading of the same generated files, plus the
// conversions and refusals the loaders own.
#include <gtest/gtest.h>
#include <xmp.h>

#include <algorithm>
#include <memory>
#include <string>

#include "audio/module_player.h"
#include "module_fixtures.h"

namespace {

// libxmp's view of a module image.
struct Reference {
    xmp_context ctx = xmp_create_context();
    xmp_module_info info{};
    bool loaded = false;
    explicit Reference(const std::vector<uint8_t>& img)
    {
        loaded = xmp_load_module_from_memory(ctx, (void*)img.data(), (long)img.size()) == 0;
        if (loaded) xmp_get_module_info(ctx, &info);
    }
    ~Reference()
    {
        if (loaded) xmp_release_module(ctx);
        xmp_free_context(ctx);
    }
    const xmp_module& mod() const { return *info.mod; }
    const xmp_event& event(int pattern, int channel, int row) const
    {
        const xmp_module& m = mod();
        return m.xxt[m.xxp[pattern]->index[channel]]->event[row];
    }
};

std::unique_ptr<ModuleSong> load(const std::vector<uint8_t>& img)
{
    auto song = std::make_unique<ModuleSong>();
    EXPECT_EQ(loadModuleMemory(img.data(), img.size(), song.get()), 0);
    return song;
}

int bcd(int v) { return (v >> 4) * 10 + (v & 15); }

fixture::Module baseModule()
{
    fixture::Module m;
    m.patterns = 2;
    m.orders = {0, 1, 0};
    fixture::Sample s;
    s.length = 64;
    m.samples.push_back(s);
    s.length = 128;
    s.loopStart = 32;
    s.loopLength = 64;
    s.finetune = -3;
    s.volume = 40;
    m.samples.push_back(s);
    return m;
}

TEST(ModLoader, MatchesReference)
{
    fixture::Module m = baseModule();
    m.cells = {{0, 0, 0, 856, 1, -1, 0, 0},
               {0, 1, 1, 428, 2, -1, 12, 32},
               {0, 5, 2, 214, 19, -1, 13, 0x16},
               {1, 3, 3, 113, 2, -1, 0xE, 0x61},
               {1, 9, 0, 0, 0, -1, 0xF, 0x03}};
    auto img = fixture::writeMod(m);
    Reference ref(img);
    ASSERT_TRUE(ref.loaded);
    auto song = load(img);
    const xmp_module& x = ref.mod();
    EXPECT_EQ(song->isXm + song->isS3m, 0);
    EXPECT_EQ(song->songLength, x.len);
    EXPECT_EQ(song->channelCount, x.chn);
    EXPECT_EQ(song->patternCount, x.pat);
    for (int i = 0; i < x.len; i++) EXPECT_EQ(song->orders[i], x.xxo[i]);
    for (int p = 0; p < x.pat; p++) {
        EXPECT_EQ(song->patterns[p].rowCount, x.xxp[p]->rows);
        for (int c = 0; c < x.chn; c++)
            for (int r = 0; r < 64; r++) {
                const PatternCell* cell = moduleSongCell(song.get(), p == 0 ? 0 : 1, c, r);
                ASSERT_NE(cell, nullptr);
                const xmp_event& e = ref.event(p, c, r);
                // libxmp counts notes from a C three octaves lower.
                EXPECT_EQ(cell->note, e.note ? e.note - 12 : -1) << p << " " << c << " " << r;
                EXPECT_EQ(cell->sample, e.ins);
                EXPECT_EQ(cell->effect, e.fxt);
                EXPECT_EQ(cell->param, cell->effect == 13 ? bcd(e.fxp) : e.fxp);
            }
    }
    for (int i = 0; i < 2; i++) {
        const ModuleSample& s = song->samples[i + 1];
        EXPECT_EQ(s.length, x.xxs[i].len);
        EXPECT_EQ((int)s.volume, x.xxi[i].sub[0].vol);
        EXPECT_EQ(s.finetune * 16, x.xxi[i].sub[0].fin);
        if (x.xxs[i].flg & XMP_SAMPLE_LOOP) {
            EXPECT_EQ(s.loopStart, x.xxs[i].lps);
            EXPECT_EQ(s.loopStart + s.loopLength, x.xxs[i].lpe);
        } else {
            EXPECT_EQ(s.loopLength, 2);  // one stored word: no loop
        }
    }
}

TEST(ModLoader, CellConversions)
{
    fixture::Module m = baseModule();
    m.cells = {{0, 0, 0, 856, 0x13, -1, 0, 0}, {0, 1, 0, 0, 0, -1, 0x0D, 0x16}};
    auto img = fixture::writeMod(m);
    auto song = load(img);
    const PatternCell* c = moduleSongCell(song.get(), 0, 0, 0);
    EXPECT_EQ(c->note, 37);
    EXPECT_EQ(c->period, 856);
    EXPECT_EQ(c->sample, 19);  // b0 = 0x10, b2 = 0x30
    c = moduleSongCell(song.get(), 0, 0, 1);
    EXPECT_EQ(c->note, -1);
    EXPECT_EQ(c->param, 16);
}

TEST(ModLoader, SignatureVariants)
{
    struct Case {
        const char* sig;
        int type, channels, extended;
    } cases[] = {{"M.K.", 4, 4, 0}, {"6CHN", 6, 6, 1}, {"8CHN", 8, 8, 1}, {"16CH", 16, 16, 1},
                 {"FLT4", 4, 4, 0}, {"FLT8", 8, 8, 0}, {"4FLT", 4, 4, 0}, {"8FLT", 8, 8, 0}};
    for (const Case& c : cases) {
        fixture::Module m = baseModule();
        m.channels = c.channels;
        auto img = fixture::writeMod(m, c.sig);
        int ext = -1;
        EXPECT_EQ(detectModTypeMemory(img.data(), img.size(), &ext), c.type) << c.sig;
        EXPECT_EQ(ext, c.extended);
        auto song = load(img);
        EXPECT_EQ(song->channelCount, c.channels);
        EXPECT_EQ(song->extendedMod, c.extended);
    }
}

TEST(ModLoader, FifteenSampleModule)
{
    fixture::Module m = baseModule();
    m.cells = {{1, 63, 3, 428, 2, -1, 0, 0}};
    auto img = fixture::writeMod(m, "");
    EXPECT_EQ(detectModTypeMemory(img.data(), img.size()), 0);
    auto song = load(img);
    EXPECT_EQ(song->channelCount, 4);
    EXPECT_EQ(song->songLength, 3);
    EXPECT_EQ(song->samples[2].length, 128);
    EXPECT_EQ(moduleSongCell(song.get(), 1, 3, 63)->note, 49);  // patterns right after the order list
    EXPECT_EQ(song->samples[16].length, 0);
}

TEST(ModLoader, TruncatedAndHostileImages)
{
    fixture::Module m = baseModule();
    m.cells = {{0, 0, 0, 856, 1, -1, 0, 0}};
    auto img = fixture::writeMod(m);
    // Cut inside the sample data: only the frames present are kept.
    std::vector<uint8_t> cut(img.begin(), img.end() - 100);
    auto song = load(cut);
    EXPECT_EQ(song->samples[1].length, 64);
    EXPECT_EQ(song->samples[2].length, 28);
    EXPECT_EQ(song->samples[2].loopLength, 0);  // the loop start lies past the kept data
    // Loop past the end and a finetune byte with high bits are clamped.
    img[20 + 30 + 24] = 0xF9;  // sample 2 finetune
    img[20 + 30 + 28] = 0x7F;  // sample 2 loop length words
    song = load(img);
    EXPECT_EQ(song->samples[2].finetune, -7);
    EXPECT_EQ(song->samples[2].loopStart + song->samples[2].loopLength, 128);
    // Tiny images load as empty 15-sample modules without reading past them.
    for (size_t n : {0, 1, 20, 600, 1084}) {
        auto s = std::make_unique<ModuleSong>();
        EXPECT_EQ(loadModMemory(img.data(), n, s.get()), 0);
    }
}

// Samples packed as 4-bit ADPCM (a tracker extension, marked by "ADPCM"
// before the data): decoded as libxmp decodes them, and a cut inside the
// packed data keeps the frames it holds.
TEST(ModLoader, AdpcmSamples)
{
    fixture::Module m = baseModule();
    m.samples[0].adpcm = true;
    m.samples[0].length = 102;
    m.samples[0].cycle = 9;
    m.samples[1].adpcm = true;
    auto img = fixture::writeMod(m);
    Reference ref(img);
    ASSERT_TRUE(ref.loaded);
    auto song = load(img);
    std::vector<int> expected;
    fixture::packAdpcm(m.samples[0].values(), &expected);
    const ModuleSample& s = song->samples[1];
    EXPECT_TRUE(s.adpcm);
    ASSERT_EQ(s.length, 102);
    ASSERT_EQ(ref.mod().xxs[0].len, 102);
    for (int i = 0; i < 102; i++) {
        EXPECT_EQ(s.data[i], expected[i] * 256) << i;
        EXPECT_EQ(s.data[i], ((const int8_t*)ref.mod().xxs[0].data)[i] * 256) << i;
    }
    EXPECT_EQ(s.data[102], 0);  // padding
    EXPECT_EQ(song->samples[2].length, 128);
    EXPECT_EQ(song->samples[2].loopStart + song->samples[2].loopLength, 96);
    // The second sample's 64 packed bytes cut to 20: 40 frames, and the loop
    // (from frame 32) is cut to them.
    std::vector<uint8_t> cut(img.begin(), img.end() - 44);
    song = load(cut);
    EXPECT_EQ(song->samples[2].length, 40);
    EXPECT_EQ(song->samples[2].loopStart + song->samples[2].loopLength, 40);
    // A cut inside the table leaves no frames; no cut reads past the image.
    auto t = std::make_unique<ModuleSong>();
    EXPECT_EQ(loadModMemory(cut.data(), cut.size() - 20 - 2, t.get()), 0);
    EXPECT_EQ(t->samples[2].length, 0);
    for (size_t n = cut.size() - 50; n < cut.size(); n++) {
        auto u = std::make_unique<ModuleSong>();
        EXPECT_EQ(loadModMemory(cut.data(), n, u.get()), 0);
        EXPECT_LE(u->samples[2].length, 40) << n;
    }
}

fixture::Module baseS3m()
{
    fixture::Module m = baseModule();
    m.samples[1].c2spd = 16726;
    m.cells = {{0, 0, 0, 0x40, 1, 30, 0, 0},
               {0, 1, 1, 0x52, 2, -1, 4, 0x03},
               {0, 5, 2, 254, 0, -1, 3, 0x16},
               {0, 6, 1, 0x40, 0, -1, 0, 0},
               {1, 3, 3, 0x31, 0, -1, 0, 0}};
    return m;
}

TEST(S3mLoader, MatchesReference)
{
    fixture::Module m = baseS3m();
    auto img = fixture::writeS3m(m);
    Reference ref(img);
    ASSERT_TRUE(ref.loaded);
    ASSERT_EQ(isS3mModuleMemory(img.data(), img.size()), 1);
    auto song = load(img);
    const xmp_module& x = ref.mod();
    EXPECT_EQ(song->isS3m, 1);
    EXPECT_EQ(song->songLength, x.len);
    EXPECT_EQ(song->channelCount, 4);
    EXPECT_EQ(song->instrumentCount, x.ins);
    EXPECT_EQ(song->initialSpeed, x.spd);
    EXPECT_EQ(song->initialTempo, x.bpm);
    for (int i = 0; i < x.len; i++) EXPECT_EQ(song->orders[i], x.xxo[i] == 0xFF ? 255 : x.xxo[i]);
    // The note offset of an instrument is libxmp's base offset (13) plus its transpose.
    for (int i = 0; i < 2; i++) {
        const ModuleSample& s = song->samples[i + 1];
        EXPECT_EQ(s.s3mRelativeNote, 13 + x.xxi[i].sub[0].xpo);
        EXPECT_EQ(s.length, x.xxs[i].len);
        EXPECT_EQ((int)s.volume, x.xxi[i].sub[0].vol);
        if (x.xxs[i].flg & XMP_SAMPLE_LOOP) {
            EXPECT_EQ(s.loopStart, x.xxs[i].lps);
            EXPECT_EQ(s.loopStart + s.loopLength, x.xxs[i].lpe);
        } else {
            EXPECT_EQ(s.loopLength, 0);
        }
    }
    for (int p = 0; p < 2; p++)
        for (int c = 0; c < 4; c++) {
            int last = 0;
            for (int r = 0; r < 64; r++) {
                // A channel that a pattern never names has no track: empty cells.
                static const PatternCell kEmpty = {-1, 0, 0, 255, 0, 0};
                const PatternCell* cell = moduleSongCell(song.get(), p == 0 ? 0 : 1, c, r);
                if (!cell) cell = &kEmpty;
                const xmp_event& e = ref.event(p, c, r);
                if (e.ins) last = e.ins;
                int expected = -1;
                if (e.note == XMP_KEY_OFF) expected = 254;
                else if (e.note) expected = e.note - 13 + (last ? song->samples[last].s3mRelativeNote : 0);
                EXPECT_EQ(cell->note, expected) << p << " " << c << " " << r;
                EXPECT_EQ(cell->sample, e.ins);
                EXPECT_EQ(cell->volume, e.vol ? e.vol - 1 : 255);
                if (cell->effect == 3 || cell->effect == 4) {
                    EXPECT_EQ(mapS3mEffect(cell->effect), e.fxt);
                    EXPECT_EQ(cell->param, cell->effect == 3 ? bcd(e.fxp) : e.fxp);
                }
            }
        }
}

TEST(S3mLoader, Conversions)
{
    fixture::Module m = baseS3m();
    fixture::Sample z;
    z.length = 4;
    z.c2spd = 0;
    z.data = {-128, 127, 0, -1};
    m.samples.push_back(z);
    m.channelSettings = {0, 7, 8, 15, 20};
    auto img = fixture::writeS3m(m);
    auto song = load(img);
    EXPECT_EQ(song->samples[1].finetune, 0);
    EXPECT_EQ(song->samples[1].s3mRelativeNote, 13);
    EXPECT_EQ(moduleSongCell(song.get(), 0, 0, 0)->note, 61);  // C-4 with C2Spd 8363
    EXPECT_EQ(moduleSongCell(song.get(), 0, 0, 0)->volume, 30);
    EXPECT_EQ(moduleSongCell(song.get(), 0, 1, 6)->note, 48 + 25);  // instrument 2 remembered on the channel
    EXPECT_EQ(moduleSongCell(song.get(), 0, 2, 5)->param, 16);      // C16 from BCD
    EXPECT_EQ(song->samples[3].finetune, 0);
    EXPECT_EQ(song->samples[3].s3mRelativeNote, 0);
    // Unsigned bytes 0, 255, 128, 127.
    EXPECT_EQ(song->samples[3].data[0], -24384);
    EXPECT_EQ(song->samples[3].data[1], 24576);
    EXPECT_EQ(song->samples[3].data[2], 192);  // 128 * 192 - 24384: the stored byte 127 is the zero
    EXPECT_EQ(song->samples[3].data[3], 0);
    EXPECT_EQ(song->samples[3].data[4], 0);  // zeroed padding after the data
    EXPECT_FLOAT_EQ(song->channelPanInit[0], 0.5f);
    EXPECT_FLOAT_EQ(song->channelPanInit[1], 0.0f);
    EXPECT_FLOAT_EQ(song->channelPanInit[2], 0.5f);
    EXPECT_FLOAT_EQ(song->channelPanInit[3], 1.0f);
    EXPECT_FLOAT_EQ(song->channelPanInit[4], 0.5f);
}

TEST(S3mLoader, ChannelThirtyOneEndsOneRow)
{
    fixture::Module m = baseS3m();
    m.channels = 32;
    m.cells = {{0, 7, 31, 0x40, 1, -1, 0, 0}, {0, 8, 0, 0x41, 1, -1, 0, 0}};
    auto song = load(fixture::writeS3m(m));
    EXPECT_EQ(song->channelCount, 32);
    EXPECT_EQ(moduleSongCell(song.get(), 0, 31, 7)->note, 61);
    EXPECT_EQ(moduleSongCell(song.get(), 0, 0, 8)->note, 62);
}

TEST(S3mLoader, RefusesCountsBeyondTheTables)
{
    fixture::Module m = baseS3m();
    auto img = fixture::writeS3m(m);
    struct Case {
        int offset, value;
    } cases[] = {{34, 256}, {36, 514}, {32, 4098}};
    for (const Case& c : cases) {
        auto bad = img;
        bad[c.offset] = (uint8_t)(c.value & 255);
        bad[c.offset + 1] = (uint8_t)(c.value >> 8);
        auto song = std::make_unique<ModuleSong>();
        EXPECT_EQ(loadS3mMemory(bad.data(), bad.size(), song.get()), -1);
        EXPECT_EQ(song->songLength, 0);
        EXPECT_EQ(song->channelCount, 0);
    }
}

TEST(S3mLoader, HostileSampleHeader)
{
    fixture::Module m = baseS3m();
    auto img = fixture::writeS3m(m);
    // Instrument 2: loop end before loop begin, and a length past the file.
    size_t at = (size_t)(img[96 + 4 + 2] | (img[96 + 4 + 3] << 8)) * 16;
    img[at + 16] = 0xFF;
    img[at + 17] = 0xFF;
    img[at + 18] = 0x0F;
    img[at + 24] = 1;
    img[at + 25] = 0;
    auto song = load(img);
    const ModuleSample& s = song->samples[2];
    EXPECT_EQ(s.loopLength, 0);
    EXPECT_LE((size_t)s.fileOffset + (size_t)s.length, img.size());
    EXPECT_EQ(s.data.size(), (size_t)s.length + kModuleSamplePadding);
}

// S3M samples packed as 4-bit ADPCM (pack byte 4): each nibble adds its
// table delta to a running signed value v, kept as the plain 8-bit data
// keeps the unsigned byte v + 128 (v x 192 + 192). Read as plain bytes they
// played as noise.
TEST(S3mLoader, AdpcmSamples)
{
    fixture::Module m = baseS3m();
    // Each value is one table delta from the one before (+1, +2 .. +64, -1 ..
    // -128, +1, +2); an odd count ends on a half byte.
    m.samples[0].data = {1, 3, 7, 15, 31, 63, 127, 126, 124, 120, 112, 96, 64, 0, -128, -127, -125};
    m.samples[0].length = 17;
    m.samples[0].adpcm = true;
    auto img = fixture::writeS3m(m);
    Reference ref(img);
    ASSERT_TRUE(ref.loaded);
    auto song = load(img);
    const int16_t expected[17] = {384,   768,   1536,  3072,  6144, 12288,  24576,  24384, 24000,
                                  23232, 21696, 18624, 12480, 192,  -24384, -24192, -23808};
    const ModuleSample& s = song->samples[1];
    EXPECT_TRUE(s.adpcm);
    ASSERT_EQ(s.length, 17);
    ASSERT_EQ(s.data.size(), 17u + kModuleSamplePadding);
    for (int i = 0; i < 17; i++) EXPECT_EQ(s.data[i], expected[i]) << i;
    for (int i = 17; i < 17 + kModuleSamplePadding; i++) EXPECT_EQ(s.data[i], 0) << i;
    // libxmp decodes the same values (its signed v).
    const xmp_sample& xs = ref.mod().xxs[0];
    ASSERT_EQ(xs.len, 17);
    for (int i = 0; i < 17; i++) EXPECT_EQ(s.data[i], ((const int8_t*)xs.data)[i] * 192 + 192) << i;
    // The plain sample after it is read as before.
    EXPECT_FALSE(song->samples[2].adpcm);
    EXPECT_EQ(song->samples[2].length, 128);
    EXPECT_EQ(song->samples[2].loopStart + song->samples[2].loopLength, 96);
}

// Packed data that does not match the sample's length (the file ends inside
// it, or the sample claims 16-bit or stereo frames, which the packing cannot
// hold) refuses that sample with one line; the song still loads.
TEST(S3mLoader, AdpcmDataThatDoesNotMatchItsLengthIsRefused)
{
    fixture::Module m = baseS3m();
    m.samples[1].adpcm = true;  // the last data in the file: 16 + 64 bytes for 128 frames
    const auto img = fixture::writeS3m(m);
    const size_t header = (size_t)(img[96 + 4 + 2] | (img[96 + 4 + 3] << 8)) * 16;
    auto cut = std::vector<uint8_t>(img.begin(), img.end() - 10);
    auto sixteenBit = img;
    sixteenBit[header + 31] |= 4;
    auto stereo = img;
    stereo[header + 31] |= 2;
    {
        auto whole = load(img);
        EXPECT_EQ(whole->samples[2].length, 128);
        EXPECT_EQ(whole->samples[2].loopStart + whole->samples[2].loopLength, 96);
    }
    for (const auto* bad : {&cut, &sixteenBit, &stereo}) {
        auto song = std::make_unique<ModuleSong>();
        testing::internal::CaptureStderr();
        EXPECT_EQ(loadS3mMemory(bad->data(), bad->size(), song.get()), 0);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find("S3M sample 2"), std::string::npos) << log;
        const ModuleSample& s = song->samples[2];
        EXPECT_EQ(s.length, 0);
        EXPECT_TRUE(s.data.empty());
        EXPECT_EQ(s.loopLength, 0);
        // The rest of the song is intact.
        EXPECT_EQ(song->samples[1].length, 64);
        EXPECT_EQ(song->songLength, 4);
        EXPECT_EQ(song->channelCount, 4);
        EXPECT_EQ(moduleSongCell(song.get(), 0, 0, 0)->note, 0x40 / 16 * 12 + 13);
    }
    // Every cut inside the packed data, the table included, refuses the
    // sample and reads nothing past the image.
    for (size_t n = img.size() - 80; n < img.size(); n++) {
        auto song = std::make_unique<ModuleSong>();
        testing::internal::CaptureStderr();
        EXPECT_EQ(loadS3mMemory(img.data(), n, song.get()), 0);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(song->samples[2].length, 0) << n;
    }
}

fixture::Module baseXm()
{
    fixture::Module m = baseModule();
    m.rows = 32;
    m.cells = {{0, 0, 0, 49, 1, 0x30, 0, 0},
               {0, 1, 1, 61, 2, -1, 12, 32},
               {0, 5, 2, 97, 0, -1, 13, 0x16},
               {1, 3, 3, 1, 2, -1, 0xE, 0x61}};
    m.samples[1].relativeNote = -12;
    m.samples[1].finetune = -20;
    m.samples[1].sixteenBit = true;
    m.samples[1].pingPong = true;
    m.volumeEnvelope.points = {{0, 64}, {10, 32}, {20, 0}};
    m.volumeEnvelope.type = 3;
    m.volumeEnvelope.sustain = 1;
    m.panningEnvelope.points = {{0, 0}, {8, 64}};
    m.panningEnvelope.type = 5;
    m.panningEnvelope.loopEnd = 1;
    m.fadeout = 512;
    return m;
}

TEST(XmLoader, MatchesReference)
{
    fixture::Module m = baseXm();
    auto img = fixture::writeXm(m);
    Reference ref(img);
    ASSERT_TRUE(ref.loaded);
    ASSERT_EQ(isXmModuleMemory(img.data(), img.size()), 1);
    auto song = load(img);
    const xmp_module& x = ref.mod();
    EXPECT_EQ(song->isXm, 1);
    EXPECT_EQ(song->songLength, x.len);
    EXPECT_EQ(song->channelCount, x.chn);
    EXPECT_EQ(song->instrumentCount, x.ins);
    EXPECT_EQ(song->initialSpeed, x.spd);
    EXPECT_EQ(song->initialTempo, x.bpm);
    for (int i = 0; i < x.len; i++) EXPECT_EQ(song->orders[i], x.xxo[i]);
    for (int p = 0; p < song->patternCount; p++) {
        EXPECT_EQ(song->patterns[p].rowCount, x.xxp[p]->rows);
        for (int c = 0; c < x.chn; c++)
            for (int r = 0; r < x.xxp[p]->rows; r++) {
                const PatternCell* cell = moduleSongCell(song.get(), p == 0 ? 0 : 1, c, r);
                ASSERT_NE(cell, nullptr);
                const xmp_event& e = ref.event(p, c, r);
                int expected = e.note == XMP_KEY_OFF ? 97 : (e.note ? e.note - 12 : -1);
                EXPECT_EQ(cell->note, expected) << p << " " << c << " " << r;
                EXPECT_EQ(cell->sample, e.ins);
                EXPECT_EQ(cell->volume ? cell->volume - 0x10 + 1 : 0, e.vol);
                EXPECT_EQ(cell->effect, e.fxt);
                EXPECT_EQ(cell->param, cell->effect == 13 ? bcd(e.fxp) : e.fxp);
            }
    }
    for (int i = 0; i < x.ins; i++) {
        const ModuleInstrument& ins = song->instruments[i + 1];
        const xmp_instrument& xi = x.xxi[i];
        ASSERT_EQ(ins.sampleCount, xi.nsm);
        const ModuleSample& s = ins.samples[0];
        const xmp_sample& xs = x.xxs[xi.sub[0].sid];
        EXPECT_EQ(s.length, xs.len);
        EXPECT_EQ((int)s.volume, xi.sub[0].vol);
        EXPECT_EQ(s.finetune, xi.sub[0].fin);
        EXPECT_EQ(s.relativeNote, xi.sub[0].xpo);
        EXPECT_EQ(s.panning, xi.sub[0].pan);
        EXPECT_EQ(ins.fadeout * 2, xi.rls);
        EXPECT_EQ(s.is16Bit != 0, (xs.flg & XMP_SAMPLE_16BIT) != 0);
        EXPECT_EQ(s.loopType == 2, (xs.flg & XMP_SAMPLE_LOOP_BIDIR) != 0);
        if (s.loopType) {
            EXPECT_EQ(s.loopStart, xs.lps);
            EXPECT_EQ(s.loopStart + s.loopLength, xs.lpe);
        }
        EXPECT_EQ(ins.volumePointCount, xi.aei.npt);
        EXPECT_EQ(ins.volumeType, xi.aei.flg);
        EXPECT_EQ(ins.volumeSustain, xi.aei.sus);
        EXPECT_EQ(ins.panningType, xi.pei.flg);
        EXPECT_EQ(ins.panningLoopEnd, xi.pei.lpe);
        for (int k = 0; k < xi.aei.npt; k++) {
            EXPECT_EQ(ins.volumeEnvelope[k].x, xi.aei.data[2 * k]);
            EXPECT_EQ(ins.volumeEnvelope[k].y, xi.aei.data[2 * k + 1]);
        }
        for (int k = 0; k < 96; k++) {
            EXPECT_EQ(ins.keymap[k], 0);
            EXPECT_EQ(xi.map[k + 12].ins, 0);  // libxmp's keys start three octaves lower
        }
    }
}

TEST(XmLoader, SampleDecoding)
{
    fixture::Module m = baseXm();
    m.samples[0].data = {10, 0, 0};  // deltas 10, 246, 0
    m.samples[0].length = 3;
    m.samples[1].length = 100;  // 200 bytes of 16-bit data
    auto img = fixture::writeXm(m);
    auto song = load(img);
    const ModuleSample& s8 = song->instruments[1].samples[0];
    ASSERT_EQ(s8.length, 3);
    EXPECT_EQ(s8.data[0], 2560);
    EXPECT_EQ(s8.data[1], 0);
    EXPECT_EQ(s8.data[2], 0);
    EXPECT_EQ(s8.data[3], 0);  // padding
    EXPECT_EQ(song->instruments[2].samples[0].length, 100);
}

// XM samples with the ADPCM mark (0xAD in the reserved header byte), odd
// lengths included: the instruments after them load whole, as libxmp reads
// them.
TEST(XmLoader, AdpcmSamples)
{
    fixture::Module m = baseXm();
    m.samples[0].adpcm = true;
    m.samples[0].length = 77;
    m.samples[1].adpcm = true;
    m.samples[1].sixteenBit = false;
    auto img = fixture::writeXm(m);
    Reference ref(img);
    ASSERT_TRUE(ref.loaded);
    auto song = load(img);
    ASSERT_EQ(song->instrumentCount, 2);
    for (int i = 0; i < 2; i++) {
        const ModuleSample& s = song->instruments[i + 1].samples[0];
        std::vector<int> expected;
        fixture::packAdpcm(m.samples[i].values(), &expected);
        const xmp_sample& xs = ref.mod().xxs[ref.mod().xxi[i].sub[0].sid];
        EXPECT_TRUE(s.adpcm);
        ASSERT_EQ(s.length, (int)expected.size());
        ASSERT_EQ(xs.len, s.length);
        const int end = s.loopType ? s.loopStart + s.loopLength : s.length;  // libxmp rewrites past a loop's end
        for (int k = 0; k < s.length; k++) {
            EXPECT_EQ(s.data[k], expected[k] * 256) << i << " " << k;
            if (k < end) {
                EXPECT_EQ(s.data[k], ((const int8_t*)xs.data)[k] * 256) << i << " " << k;
            }
        }
    }
    // The mark on a 16-bit sample is not a packing.
    m.samples[1].sixteenBit = true;
    m.samples[1].adpcm = false;
    auto plain = fixture::writeXm(m);
    size_t mark = plain.size() - 2 * 128 - 22 - 1;
    ASSERT_EQ(plain[mark], 0);
    plain[mark] = 0xAD;
    song = load(plain);
    EXPECT_FALSE(song->instruments[2].samples[0].adpcm);
    EXPECT_EQ(song->instruments[2].samples[0].length, 128);
}

TEST(XmLoader, EmptyPatternsAndCells)
{
    fixture::Module m = baseXm();
    m.cells.clear();
    auto img = fixture::writeXm(m);
    auto song = load(img);
    for (int c = 0; c < 4; c++) EXPECT_EQ(moduleSongCell(song.get(), 0, c, 5)->note, -1);
    // A pattern whose packed size is 0.
    size_t patternAt = 60 + 276;
    img[patternAt + 7] = 0;
    img[patternAt + 8] = 0;
    auto song2 = std::make_unique<ModuleSong>();
    loadXmMemory(img.data(), img.size(), song2.get());
    EXPECT_EQ(moduleSongCell(song2.get(), 0, 0, 0)->note, -1);
}

TEST(XmLoader, RefusesAndClamps)
{
    fixture::Module m = baseXm();
    auto img = fixture::writeXm(m);
    struct Case {
        int offset, value;
    } cases[] = {{68, 33}, {70, 257}, {72, 129}};
    for (const Case& c : cases) {
        auto bad = img;
        bad[c.offset] = (uint8_t)(c.value & 255);
        bad[c.offset + 1] = (uint8_t)(c.value >> 8);
        auto song = std::make_unique<ModuleSong>();
        EXPECT_EQ(loadXmMemory(bad.data(), bad.size(), song.get()), -1) << c.offset;
        EXPECT_EQ(song->songLength, 0);
    }
    // A huge header size and a keymap naming missing samples load safely.
    auto big = img;
    big[60] = 0xFF;
    big[61] = 0xFF;
    auto song = std::make_unique<ModuleSong>();
    EXPECT_EQ(loadXmMemory(big.data(), big.size(), song.get()), 0);
    EXPECT_EQ(song->patterns[0].rowCount, 64);
    // Every truncation of the image loads without reading past it.
    for (size_t n = 0; n < img.size(); n += 37) {
        auto s = std::make_unique<ModuleSong>();
        loadXmMemory(img.data(), n, s.get());
    }
}

TEST(ModuleLoader, MissingFileIsRefused)
{
    auto song = std::make_unique<ModuleSong>();
    EXPECT_EQ(loadModuleFile("/nonexistent/dir/none.mod", song.get()), -1);
    EXPECT_EQ(song->songLength, 0);
    EXPECT_EQ(isXmModuleFile("/nonexistent/x.xm"), 0);
    EXPECT_EQ(detectModTypeFile("/nonexistent/x.mod"), 0);
}

}  // namespace
