// Real tracker songs (data/README.md) against two reference players, libxmp
// and libopenmpt: the song after the loaders' conversions, the (order, row,
// tick) walk and the song length, and the loudness envelope of the mixed
// output (the RMS of every 100 ms of the mono mix, correlated with each
// reference's render of the same span; samples cannot match one by one, as
// the mixers and clocks differ).
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio/module_player.h"
#include "audio_test_files.h"

namespace {

// Lowest envelope correlation accepted against either reference.
constexpr double kMinEnvelopeCorrelation = 0.9;
constexpr int kRmsWindow = 4410;  // 100 ms

std::string dataFile(const char* name) { return std::string(KRU_TEST_DATA_DIR) + "/" + name; }

struct Step {
    int order, row, tick, bpm;
    bool operator==(const Step& o) const { return order == o.order && row == o.row && tick == o.tick && bpm == o.bpm; }
};
std::ostream& operator<<(std::ostream& os, const Step& s)
{
    return os << "(" << s.order << "," << s.row << "," << s.tick << "," << s.bpm << ")";
}

// One play of a song from its start until it ends or comes back to a row it
// played before (where a reference player reports its end).
struct SongRun {
    std::vector<Step> steps;
    std::vector<size_t> startFrame;  // ours: the frame where each step's tick begins
    std::vector<int16_t> audio;      // interleaved stereo
    double seconds() const { return (double)audio.size() / 2.0 / kModuleSampleRate; }
};

struct Ours {
    std::unique_ptr<ModuleSong> song = std::make_unique<ModuleSong>();
    int loaded;
    explicit Ours(const char* name) : loaded(loadModuleFile(dataFile(name).c_str(), song.get())) {}
    ~Ours() { freeModuleSongData(*song); }

    SongRun play(int maxSeconds = 1200)
    {
        SongRun run;
        auto st = std::make_unique<MusicPlayerState>();
        allocateModuleBuffers(*st);
        startModuleSong(*st, song.get());
        std::set<std::pair<int, int>> seen;
        std::vector<int16_t> block(2 * 50000);
        auto drain = [&] {
            int n = st->bufferedFrames;
            mixModuleChannels(*st, n, block.data());
            run.audio.insert(run.audio.end(), block.begin(), block.begin() + 2 * n);
        };
        while (!st->endOfSong && run.seconds() < maxSeconds) {
            if (st->tick == 0 && st->patternDelay == 0 && !seen.insert({st->orderIndex, st->row}).second) break;
            Step s = {st->orderIndex, st->row, st->tick, 0};
            run.startFrame.push_back(run.audio.size() / 2 + (size_t)st->bufferedFrames);
            playModuleTick(*st);
            s.bpm = (int)std::lround(st->tickRate * 5.0f / 2.0f);  // the tempo the tick played at
            run.steps.push_back(s);
            if (st->bufferedFrames > 40000) drain();
        }
        drain();
        freeModuleBuffers(*st);
        return run;
    }
};

struct Xmp {
    std::vector<uint8_t> image;
    xmp_context ctx = xmp_create_context();
    xmp_module_info info{};
    bool loaded = false;
    explicit Xmp(const char* name) : image(readWholeFile(dataFile(name)))
    {
        loaded = xmp_load_module_from_memory(ctx, image.data(), (long)image.size()) == 0;
        if (loaded) xmp_get_module_info(ctx, &info);
    }
    ~Xmp()
    {
        if (loaded) xmp_release_module(ctx);
        xmp_free_context(ctx);
    }
    const xmp_module& mod() const { return *info.mod; }
    const xmp_event& event(int pattern, int channel, int row) const
    {
        return mod().xxt[mod().xxp[pattern]->index[channel]]->event[row];
    }
    // The walk and render with linear interpolation at full stereo width;
    // speeds above 31 are reported in `vblankSpeed` per step.
    SongRun play(std::vector<int>* speeds = nullptr)
    {
        SongRun run;
        xmp_start_player(ctx, kModuleSampleRate, 0);
        xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
        xmp_set_player(ctx, XMP_PLAYER_MIX, 100);
        xmp_frame_info fi;
        while (xmp_play_frame(ctx) == 0) {
            xmp_get_frame_info(ctx, &fi);
            if (fi.loop_count > 0) break;
            run.steps.push_back({fi.pos, fi.row, fi.frame, fi.bpm});
            if (speeds) speeds->push_back(fi.speed);
            const int16_t* b = (const int16_t*)fi.buffer;
            run.audio.insert(run.audio.end(), b, b + fi.buffer_size / 2);
        }
        xmp_end_player(ctx);
        return run;
    }
};

struct OpenMpt {
    std::vector<uint8_t> image;
    openmpt_module* mod = nullptr;
    explicit OpenMpt(const char* name) : image(readWholeFile(dataFile(name)))
    {
        mod = openmpt_module_create_from_memory2(image.data(), image.size(), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
        if (mod) {
            openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 2);  // linear
            openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_STEREOSEPARATION_PERCENT, 100);
        }
    }
    ~OpenMpt()
    {
        if (mod) openmpt_module_destroy(mod);
    }
    double seconds() const { return openmpt_module_get_duration_seconds(mod); }
    // The song's first `frames` frames (fewer when it ends before).
    std::vector<int16_t> render(size_t frames)
    {
        std::vector<int16_t> out;
        int16_t buf[2 * 4096];
        size_t got;
        while (out.size() < 2 * frames &&
               (got = openmpt_module_read_interleaved_stereo(mod, kModuleSampleRate, 4096, buf)) > 0)
            out.insert(out.end(), buf, buf + 2 * got);
        return out;
    }
};

// RMS of the mono mix of every 100 ms of the first `frames` frames.
std::vector<double> envelopeOf(const std::vector<int16_t>& v, size_t frames)
{
    std::vector<double> out;
    frames = std::min(frames, v.size() / 2);
    for (size_t i = 0; i + kRmsWindow <= frames; i += kRmsWindow) {
        double sum = 0;
        for (int k = 0; k < kRmsWindow; k++) {
            double m = ((double)v[2 * (i + k)] + v[2 * (i + k) + 1]) / 2.0;
            sum += m * m;
        }
        out.push_back(std::sqrt(sum / kRmsWindow));
    }
    return out;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b)
{
    size_t n = std::min(a.size(), b.size());
    if (n < 2) return 0.0;
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; i++) {
        ma += a[i];
        mb += b[i];
    }
    ma /= n;
    mb /= n;
    double sab = 0, saa = 0, sbb = 0;
    for (size_t i = 0; i < n; i++) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0.0;
}

// The envelopes of our render and both references over the first `frames`.
void expectEnvelopeFollows(const SongRun& ours, const SongRun& xmp, OpenMpt& openmpt, size_t frames)
{
    const std::vector<int16_t> mpt = openmpt.render(frames);
    auto mine = envelopeOf(ours.audio, frames);
    ASSERT_GT(mine.size(), 100u);
    double cx = correlation(mine, envelopeOf(xmp.audio, frames));
    double cm = correlation(mine, envelopeOf(mpt, frames));
    EXPECT_GT(cx, kMinEnvelopeCorrelation) << "against libxmp";
    EXPECT_GT(cm, kMinEnvelopeCorrelation) << "against libopenmpt";
    printf("envelope correlation over %.1f s: libxmp %.4f, libopenmpt %.4f\n", (double)frames / kModuleSampleRate, cx,
           cm);
}

void expectSameWalk(const SongRun& ours, const SongRun& ref, size_t count)
{
    ASSERT_GE(ours.steps.size(), count);
    ASSERT_GE(ref.steps.size(), count);
    for (size_t i = 0; i < count; i++) ASSERT_EQ(ours.steps[i], ref.steps[i]) << "tick " << i;
}

// The 8-bit sample values v of a reference sample as our loaders store
// them, v x scale + offset. libxmp rewrites the frames past a loop's end
// (never played) for its interpolation, so a looped sample is compared to
// its loop's end.
void expectSameData(const ModuleSample& s, const xmp_sample& xs, int scale, const char* what, int offset = 0)
{
    ASSERT_EQ(s.length, xs.len) << what;
    if (s.length == 0) return;
    ASSERT_FALSE(xs.flg & XMP_SAMPLE_16BIT) << what;
    const int8_t* ref = (const int8_t*)xs.data;
    const int end = (xs.flg & XMP_SAMPLE_LOOP) ? xs.lpe : s.length;
    int differing = 0;
    for (int i = 0; i < end; i++) differing += s.data[i] != ref[i] * scale + offset;
    EXPECT_EQ(differing, 0) << what;
}

// The rows a walk visits, one entry per row played.
std::vector<std::pair<int, int>> rowsOf(const SongRun& run)
{
    std::vector<std::pair<int, int>> rows;
    for (const Step& s : run.steps)
        if (s.tick == 0 && (rows.empty() || rows.back() != std::make_pair(s.order, s.row)))
            rows.push_back({s.order, s.row});
    return rows;
}

int bcd(int v) { return (v >> 4) * 10 + (v & 15); }

// MOD cells against libxmp's events (libxmp counts notes from a C three
// octaves lower).
void expectSameModCells(const ModuleSong& song, const Xmp& xmp)
{
    const xmp_module& x = xmp.mod();
    int differing = 0;
    for (int p = 0; p < x.pat; p++)
        for (int c = 0; c < x.chn; c++)
            for (int r = 0; r < 64; r++) {
                const PatternCell& cell = song.patterns[p].tracks[c][r];
                const xmp_event& e = xmp.event(p, c, r);
                // libxmp drops A00, a slide by nothing; the cell keeps it.
                bool emptySlide = cell.effect == 10 && cell.param == 0 && e.fxt == 0 && e.fxp == 0;
                differing +=
                    cell.note != (e.note ? e.note - 12 : -1) || cell.sample != e.ins ||
                    (!emptySlide && (cell.effect != e.fxt || cell.param != (cell.effect == 13 ? bcd(e.fxp) : e.fxp)));
            }
    EXPECT_EQ(differing, 0);
}

void expectSameModSamples(const ModuleSong& song, const Xmp& xmp)
{
    const xmp_module& x = xmp.mod();
    for (int i = 0; i < x.smp; i++) {
        const ModuleSample& s = song.samples[i + 1];
        std::string what = "sample " + std::to_string(i + 1);
        EXPECT_EQ((int)s.volume, x.xxi[i].sub[0].vol) << what;
        EXPECT_EQ(s.finetune * 16, x.xxi[i].sub[0].fin) << what;
        if (x.xxs[i].flg & XMP_SAMPLE_LOOP) {
            EXPECT_EQ(s.loopStart, x.xxs[i].lps) << what;
            EXPECT_EQ(s.loopStart + s.loopLength, x.xxs[i].lpe) << what;
        }
        expectSameData(s, x.xxs[i], 256, what.c_str());
    }
}

}  // namespace

// A four-channel song whose samples are packed as 4-bit ADPCM.
TEST(RealModules, DenseEffectsMod)
{
    const char* name = "mod-dense-effects.mod";
    Ours ours(name);
    Xmp xmp(name);
    OpenMpt mpt(name);
    ASSERT_EQ(ours.loaded, 0);
    ASSERT_TRUE(xmp.loaded);
    ASSERT_NE(mpt.mod, nullptr);
    const ModuleSong& song = *ours.song;
    const xmp_module& x = xmp.mod();
    EXPECT_EQ(song.channelCount, x.chn);
    EXPECT_EQ(song.songLength, x.len);
    EXPECT_EQ(song.patternCount, x.pat);
    expectSameModCells(song, xmp);
    expectSameModSamples(song, xmp);
    int packed = 0;
    for (int i = 1; i <= 31; i++) packed += song.samples[i].adpcm;
    EXPECT_EQ(packed, 7);  // all but one of the eight samples

    SongRun mine = ours.play();
    SongRun ref = xmp.play();
    EXPECT_EQ(mine.steps.size(), ref.steps.size());
    expectSameWalk(mine, ref, std::min(mine.steps.size(), ref.steps.size()));
    EXPECT_NEAR(mine.seconds(), mpt.seconds(), 0.05);
    expectEnvelopeFollows(mine, ref, mpt, mine.audio.size() / 2);
}

// A long four-channel song of pattern jumps and breaks that ends by jumping
// back. It sets speeds above 31 with Fxx, which both references read as
// ticks per row (they take the song for one timed by the vertical blank);
// here a parameter above 31 always sets the tempo in BPM, so from the first
// such row the ticks and the length differ while the rows stay the same.
TEST(RealModules, PatternJumpsMod)
{
    const char* name = "mod-pattern-jumps.mod";
    Ours ours(name);
    Xmp xmp(name);
    OpenMpt mpt(name);
    ASSERT_EQ(ours.loaded, 0);
    ASSERT_TRUE(xmp.loaded);
    ASSERT_NE(mpt.mod, nullptr);
    const ModuleSong& song = *ours.song;
    const xmp_module& x = xmp.mod();
    EXPECT_EQ(song.channelCount, x.chn);
    EXPECT_EQ(song.songLength, x.len);
    EXPECT_EQ(song.patternCount, x.pat);
    for (int i = 0; i < x.len; i++) EXPECT_EQ(song.orders[i], x.xxo[i]);
    expectSameModCells(song, xmp);
    expectSameModSamples(song, xmp);

    SongRun mine = ours.play();
    std::vector<int> speeds;
    SongRun ref = xmp.play(&speeds);
    EXPECT_NEAR(ref.seconds(), mpt.seconds(), 0.05);  // the references agree with each other
    size_t vblank = 0;
    while (vblank < speeds.size() && speeds[vblank] <= 31) vblank++;
    ASSERT_LT(vblank, speeds.size());
    expectSameWalk(mine, ref, vblank);
    EXPECT_EQ(mine.steps[vblank].bpm, speeds[vblank]);  // the same parameter, read as a tempo
    EXPECT_EQ(rowsOf(mine), rowsOf(ref));               // the same rows to the song's end
    EXPECT_GT(mine.seconds(), ref.seconds());           // the slow-tempo rows last longer than their ticks
    expectEnvelopeFollows(mine, ref, mpt, mine.startFrame[vblank]);
}

// An eight-channel S3M whose order list holds "+++" markers and ends by
// jumping back.
TEST(RealModules, LongSongS3m)
{
    const char* name = "s3m-long-song.s3m";
    Ours ours(name);
    Xmp xmp(name);
    OpenMpt mpt(name);
    ASSERT_EQ(ours.loaded, 0);
    ASSERT_TRUE(xmp.loaded);
    ASSERT_NE(mpt.mod, nullptr);
    const ModuleSong& song = *ours.song;
    const xmp_module& x = xmp.mod();
    EXPECT_EQ(song.isS3m, 1);
    EXPECT_EQ(song.channelCount, x.chn);
    EXPECT_EQ(song.songLength, x.len);
    EXPECT_EQ(song.instrumentCount, x.ins);
    EXPECT_EQ(song.initialSpeed, x.spd);
    EXPECT_EQ(song.initialTempo, x.bpm);
    for (int i = 0; i < x.len; i++) EXPECT_EQ(song.orders[i], x.xxo[i] == 0xFF ? 255 : x.xxo[i]) << i;
    for (int i = 0; i < x.ins; i++) {
        const ModuleSample& s = song.samples[i + 1];
        const xmp_sample& xs = x.xxs[x.xxi[i].sub[0].sid];
        std::string what = "instrument " + std::to_string(i + 1);
        if (xs.len == 0) continue;
        // The C2Spd becomes the nearest (finetune, note offset) pair of the
        // period table, which libxmp splits apart in its own way: the C-4 of
        // the instrument plays at its C2Spd within half a finetune step (1/32
        // semitone) plus the truncation of the table's integer periods.
        const int c4 = 4 * 12 + s.s3mRelativeNote;
        const double hz = 14318181.0 / (2.0 * s3mPeriodTable[s.finetune + 8][c4]);
        EXPECT_NEAR(hz / s.c2Speed, 1.0, 0.0045) << what;
        EXPECT_EQ((int)s.volume, x.xxi[i].sub[0].vol) << what;
        if (xs.flg & XMP_SAMPLE_LOOP) {
            EXPECT_EQ(s.loopStart, xs.lps) << what;
            EXPECT_EQ(s.loopStart + s.loopLength, xs.lpe) << what;
        }
        // Unsigned bytes b are stored as b x 192 - 24384: libxmp's signed b - 128
        // times 192, plus 192.
        expectSameData(s, xs, 192, what.c_str(), 192);
    }
    int differing = 0;
    for (int p = 0; p < std::min(song.patternCount, x.pat); p++)
        for (int c = 0; c < x.chn; c++) {
            int last = 0;
            for (int r = 0; r < 64; r++) {
                static const PatternCell kEmpty = {-1, 0, 0, 255, 0, 0};
                const ModulePattern& pat = song.patterns[p];
                const PatternCell& cell = pat.tracks[c].empty() ? kEmpty : pat.tracks[c][r];
                const xmp_event& e = xmp.event(p, c, r);
                if (e.ins) last = e.ins;
                int note = -1;
                if (e.note == XMP_KEY_OFF) note = 254;
                else if (e.note) note = e.note - 13 + (last ? song.samples[last].s3mRelativeNote : 0);
                differing += cell.note != note || cell.sample != e.ins || cell.volume != (e.vol ? e.vol - 1 : 255);
            }
        }
    EXPECT_EQ(differing, 0);

    SongRun mine = ours.play();
    SongRun ref = xmp.play();
    EXPECT_EQ(mine.steps.size(), ref.steps.size());
    expectSameWalk(mine, ref, std::min(mine.steps.size(), ref.steps.size()));
    EXPECT_NEAR(mine.seconds(), mpt.seconds(), 0.1);
    expectEnvelopeFollows(mine, ref, mpt, mine.audio.size() / 2);
}

// An eight-channel XM of 46 instruments (45 samples, packed as 4-bit ADPCM)
// with volume and panning envelopes, key offs and tone portamentos.
TEST(RealModules, FortySixInstrumentsXm)
{
    const char* name = "xm-8ch-46-instruments.xm";
    Ours ours(name);
    Xmp xmp(name);
    OpenMpt mpt(name);
    ASSERT_EQ(ours.loaded, 0);
    ASSERT_TRUE(xmp.loaded);
    ASSERT_NE(mpt.mod, nullptr);
    const ModuleSong& song = *ours.song;
    const xmp_module& x = xmp.mod();
    EXPECT_EQ(song.isXm, 1);
    EXPECT_EQ(song.channelCount, x.chn);
    EXPECT_EQ(song.songLength, x.len);
    EXPECT_EQ(song.instrumentCount, x.ins);
    EXPECT_EQ(song.initialSpeed, x.spd);
    EXPECT_EQ(song.initialTempo, x.bpm);
    for (int i = 0; i < x.len; i++) EXPECT_EQ(song.orders[i], x.xxo[i]);
    int differing = 0;
    for (int p = 0; p < song.patternCount; p++) {
        EXPECT_EQ(song.patterns[p].rowCount, x.xxp[p]->rows);
        for (int c = 0; c < x.chn; c++)
            for (int r = 0; r < x.xxp[p]->rows; r++) {
                const PatternCell& cell = song.patterns[p].tracks[c][r];
                const xmp_event& e = xmp.event(p, c, r);
                int note = e.note == XMP_KEY_OFF ? 97 : (e.note ? e.note - 12 : -1);
                bool volumeSet = cell.volume >= 0x10 && cell.volume <= 0x50;
                differing += cell.note != note || cell.sample != e.ins ||
                             (volumeSet && cell.volume - 0x10 + 1 != e.vol) || cell.effect != e.fxt ||
                             cell.param != (cell.effect == 13 ? bcd(e.fxp) : e.fxp);
            }
    }
    EXPECT_EQ(differing, 0);
    int samples = 0, packed = 0;
    for (int i = 0; i < x.ins; i++) {
        const ModuleInstrument& ins = song.instruments[i + 1];
        const xmp_instrument& xi = x.xxi[i];
        std::string what = "instrument " + std::to_string(i + 1);
        ASSERT_EQ(ins.sampleCount, xi.nsm) << what;
        EXPECT_EQ(ins.fadeout * 2, xi.rls) << what;
        EXPECT_EQ(ins.volumeType, xi.aei.flg) << what;
        EXPECT_EQ(ins.volumePointCount, xi.aei.npt) << what;
        for (int k = 0; k < xi.aei.npt; k++) {
            EXPECT_EQ(ins.volumeEnvelope[k].x, xi.aei.data[2 * k]) << what;
            EXPECT_EQ(ins.volumeEnvelope[k].y, xi.aei.data[2 * k + 1]) << what;
        }
        for (int j = 0; j < xi.nsm; j++) {
            const ModuleSample& s = ins.samples[j];
            const xmp_sample& xs = x.xxs[xi.sub[j].sid];
            EXPECT_EQ((int)s.volume, xi.sub[j].vol) << what;
            EXPECT_EQ(s.finetune, xi.sub[j].fin) << what;
            EXPECT_EQ(s.relativeNote, xi.sub[j].xpo) << what;
            EXPECT_EQ(s.panning, xi.sub[j].pan) << what;
            if (s.loopType) {
                EXPECT_EQ(s.loopType == 2, (xs.flg & XMP_SAMPLE_LOOP_BIDIR) != 0) << what;
                EXPECT_EQ(s.loopStart, xs.lps) << what;
                EXPECT_EQ(s.loopStart + s.loopLength, xs.lpe) << what;
            }
            expectSameData(s, xs, 256, what.c_str());
            samples += s.length > 0;
            packed += s.adpcm;
        }
    }
    EXPECT_EQ(samples, 14);  // instrument 9 and 16 to 46 hold none
    EXPECT_EQ(packed, 14);

    SongRun mine = ours.play();
    SongRun ref = xmp.play();
    EXPECT_EQ(mine.steps.size(), ref.steps.size());
    expectSameWalk(mine, ref, std::min(mine.steps.size(), ref.steps.size()));
    EXPECT_NEAR(mine.seconds(), mpt.seconds(), 0.2);
    expectEnvelopeFollows(mine, ref, mpt, mine.audio.size() / 2);
}
