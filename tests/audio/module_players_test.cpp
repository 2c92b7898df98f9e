// Pattern players: the (order, row) walk and song length against libxmp,
// pitch and onsets of rendered notes against libxmp's rendering, and the
// effect rules that the players own.
#include <gtest/gtest.h>
#include <xmp.h>

#include <cmath>
#include <memory>
#include <tuple>

#include "audio/module_player.h"
#include "module_fixtures.h"

namespace {

struct Step {
    int order, row, tick, bpm;
    bool operator==(const Step& o) const { return order == o.order && row == o.row && tick == o.tick && bpm == o.bpm; }
};
std::ostream& operator<<(std::ostream& os, const Step& s)
{
    return os << "(" << s.order << "," << s.row << "," << s.tick << "," << s.bpm << ")";
}

struct Player {
    std::unique_ptr<ModuleSong> song = std::make_unique<ModuleSong>();
    std::unique_ptr<MusicPlayerState> st = std::make_unique<MusicPlayerState>();
    std::vector<int16_t> scratch = std::vector<int16_t>(2 * 50000);
    explicit Player(const std::vector<uint8_t>& img)
    {
        EXPECT_EQ(loadModuleMemory(img.data(), img.size(), song.get()), 0);
        allocateModuleBuffers(*st);
        startModuleSong(*st, song.get());
    }
    void tick()
    {
        playModuleTick(*st);
        if (st->bufferedFrames > 40000) mixModuleChannels(*st, st->bufferedFrames, scratch.data());
    }
    // Ticks until the song wraps.
    std::vector<Step> walk(int maxTicks = 20000)
    {
        std::vector<Step> steps;
        for (int i = 0; i < maxTicks && !st->endOfSong; i++) {
            Step s = {st->orderIndex, st->row, st->tick, 0};
            tick();
            s.bpm = (int)std::lround(st->tickRate * 5.0f / 2.0f);  // the tempo the tick played at
            steps.push_back(s);
        }
        return steps;
    }
    // Stereo frames of the song's first seconds.
    std::vector<int16_t> render(int frames)
    {
        std::vector<int16_t> out(2 * (size_t)frames);
        int done = 0;
        while (done < frames) {
            int n = std::min(3528, frames - done);
            const int16_t* b = mixMusicStep(*st, n);
            std::copy(b, b + 2 * n, out.begin() + 2 * done);
            done += n;
        }
        return out;
    }
};

struct Reference {
    xmp_context ctx = xmp_create_context();
    bool loaded = false;
    explicit Reference(const std::vector<uint8_t>& img)
    {
        loaded = xmp_load_module_from_memory(ctx, (void*)img.data(), (long)img.size()) == 0;
        if (loaded) {
            xmp_start_player(ctx, 44100, 0);
            xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
        }
    }
    ~Reference()
    {
        if (loaded) {
            xmp_end_player(ctx);
            xmp_release_module(ctx);
        }
        xmp_free_context(ctx);
    }
    std::vector<Step> walk(int maxTicks = 20000)
    {
        std::vector<Step> steps;
        xmp_frame_info fi;
        for (int i = 0; i < maxTicks && xmp_play_frame(ctx) == 0; i++) {
            xmp_get_frame_info(ctx, &fi);
            if (fi.loop_count > 0) break;
            steps.push_back({fi.pos, fi.row, fi.frame, fi.bpm});
        }
        return steps;
    }
    std::vector<int16_t> render(int frames)
    {
        std::vector<int16_t> out;
        xmp_frame_info fi;
        while ((int)out.size() < 2 * frames && xmp_play_frame(ctx) == 0) {
            xmp_get_frame_info(ctx, &fi);
            const int16_t* b = (const int16_t*)fi.buffer;
            out.insert(out.end(), b, b + fi.buffer_size / 2);
        }
        out.resize(2 * (size_t)frames);
        return out;
    }
};

void expectSameWalk(const std::vector<uint8_t>& img)
{
    Reference ref(img);
    ASSERT_TRUE(ref.loaded);
    Player ours(img);
    auto expected = ref.walk();
    auto got = ours.walk();
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(got.size(), expected.size());  // the song's length in ticks
    size_t n = std::min(got.size(), expected.size());
    for (size_t i = 0; i < n; i++) {
        ASSERT_EQ(got[i], expected[i]) << "tick " << i;
    }
}

TEST(ModulePlayerWalk, ModBreakJumpSpeedTempo)
{
    fixture::Module m;
    m.patterns = 3;
    m.orders = {0, 1, 2};
    m.cells = {{0, 2, 0, 0, 0, -1, 0xF, 3},
               {0, 4, 1, 0, 0, -1, 0xD, 0x10},
               {1, 20, 0, 0, 0, -1, 0xB, 2},
               {2, 30, 2, 0, 0, -1, 0xF, 0x50},
               {2, 40, 3, 0, 0, -1, 0xF, 0x08}};
    expectSameWalk(fixture::writeMod(m));
}

TEST(ModulePlayerWalk, S3mBreakJumpSpeedTempo)
{
    fixture::Module m;
    m.patterns = 4;
    m.orders = {0, 1, 2, 3};
    m.speed = 4;
    m.tempo = 140;
    m.cells = {{0, 2, 0, 255, 0, -1, 1, 3},      {0, 4, 1, 255, 0, -1, 3, 0x10},  {1, 20, 0, 255, 0, -1, 2, 2},
               {2, 30, 2, 255, 0, -1, 20, 0x50}, {2, 62, 3, 255, 0, -1, 3, 0x00}, {3, 10, 1, 255, 0, -1, 1, 2}};
    expectSameWalk(fixture::writeS3m(m));
}

TEST(ModulePlayerWalk, S3mMarkersAreSkipped)
{
    fixture::Module m;
    m.patterns = 2;
    m.orders = {0, 254, 1};  // "+++" between the patterns, "---" (255) padding after them
    m.cells = {{0, 10, 0, 255, 0, -1, 3, 0x00}, {1, 0, 0, 255, 0, -1, 1, 2}};
    expectSameWalk(fixture::writeS3m(m));
}

TEST(ModulePlayerWalk, XmRowCountsBreakJumpSpeedTempo)
{
    fixture::Module m;
    m.patterns = 3;
    m.rows = 40;
    m.orders = {0, 2, 1};
    m.speed = 5;
    m.tempo = 150;
    m.cells = {{0, 2, 0, 0, 0, -1, 0xF, 3},
               {0, 4, 1, 0, 0, -1, 0xD, 0x10},
               {2, 20, 0, 0, 0, -1, 0xB, 2},
               {1, 30, 2, 0, 0, -1, 0xF, 90},
               {1, 35, 3, 0, 0, -1, 0xF, 0x04}};
    expectSameWalk(fixture::writeXm(m));
}

// XM effects 20 (K, key off) and 33 (X, extra fine portamento) are not
// played; they share their numbers with the S3M codes of S and T, and used
// to act as an S3M pattern delay and tempo.
TEST(ModulePlayerWalk, XmEffectsOfS3mCodesAreNotS3mCommands)
{
    fixture::Module m;
    m.cells = {{0, 2, 0, 0, 0, -1, 20, 0xE3}, {0, 4, 1, 0, 0, -1, 33, 0x21}, {0, 6, 2, 0, 0, -1, 20, 0x82}};
    expectSameWalk(fixture::writeXm(m));
}

// Frequency of a stereo render's left channel from its rising zero crossings.
double pitchOf(const std::vector<int16_t>& v, int from, int to)
{
    int first = -1, last = -1, count = 0;
    for (int i = from + 1; i < to; i++) {
        if (v[2 * (i - 1)] + v[2 * (i - 1) + 1] < 0 && v[2 * i] + v[2 * i + 1] >= 0) {
            if (first < 0) first = i;
            last = i;
            count++;
        }
    }
    if (count < 2) return 0.0;
    return (double)(count - 1) * 44100.0 / (double)(last - first);
}

fixture::Module toneModule(int note)
{
    fixture::Module m;
    m.channels = 4;
    fixture::Sample s;
    s.length = 3200;
    s.loopStart = 0;
    s.loopLength = 3200;
    s.cycle = 32;
    m.samples.push_back(s);
    m.cells = {{0, 0, 0, note, 1, -1, 0, 0}};
    return m;
}

struct PitchCase {
    const char* format;
    int note;         // period (MOD) or note byte
    double refRatio;  // our clock over libxmp's
};

TEST(ModulePlayerAudio, PitchMatchesReference)
{
    // MOD periods run on the 3,579,545 Hz clock (libxmp: 3,546,895 Hz); S3M and
    // XM C-4 play at 8,372.5 Hz against libxmp's 8,363 Hz.
    const PitchCase cases[] = {{"mod", 428, 3579545.0 / 3546895.0}, {"mod", 214, 3579545.0 / 3546895.0},
                               {"s3m", 0x40, 8372.5 / 8363.0},      {"s3m", 0x33, 8372.5 / 8363.0},
                               {"xm", 49, 8372.5 / 8363.0},         {"xm", 56, 8372.5 / 8363.0}};
    for (const PitchCase& c : cases) {
        fixture::Module m = toneModule(c.note);
        std::string f = c.format;
        auto img = f == "mod" ? fixture::writeMod(m) : (f == "s3m" ? fixture::writeS3m(m) : fixture::writeXm(m));
        Player ours(img);
        Reference ref(img);
        ASSERT_TRUE(ref.loaded);
        auto a = ours.render(22050);
        auto b = ref.render(22050);
        double pa = pitchOf(a, 2000, 22050), pb = pitchOf(b, 2000, 22050);
        ASSERT_GT(pa, 50.0) << f;
        ASSERT_GT(pb, 50.0) << f;
        EXPECT_NEAR(pa / pb, c.refRatio, 0.003) << f << " note " << c.note << ": " << pa << " vs " << pb;
    }
}

// Frames where sound starts after at least 400 quiet frames.
std::vector<int> onsetsOf(const std::vector<int16_t>& v)
{
    std::vector<int> on;
    int lastLoud = -100000;
    for (size_t i = 0; i < v.size() / 2; i++) {
        int a = std::abs(v[2 * i] + v[2 * i + 1]);
        if (a > 1500) {
            if ((int)i - lastLoud > 400) on.push_back((int)i);
            lastLoud = (int)i;
        }
    }
    return on;
}

TEST(ModulePlayerAudio, OnsetsMatchReference)
{
    for (const char* format : {"mod", "s3m", "xm"}) {
        fixture::Module m;
        m.speed = 3;
        fixture::Sample s;
        s.length = 800;
        s.cycle = 16;
        m.samples.push_back(s);
        std::string f = format;
        int note = f == "mod" ? 428 : (f == "s3m" ? 0x40 : 49);
        for (int r : {0, 8, 16, 20, 28}) m.cells.push_back({0, r, r % 3, note, 1, -1, 0, 0});
        m.cells.push_back({0, 0, 3, f == "s3m" ? 255 : 0, 0, -1, f == "s3m" ? 1 : 0xF, 3});  // speed 3
        auto img = f == "mod" ? fixture::writeMod(m) : (f == "s3m" ? fixture::writeS3m(m) : fixture::writeXm(m));
        Player ours(img);
        Reference ref(img);
        auto ra = ours.render(32 * 3 * 882);
        auto a = onsetsOf(ra);
        auto b = onsetsOf(ref.render(32 * 3 * 882));
        ASSERT_EQ(a.size(), 5u) << f;
        ASSERT_EQ(a.size(), b.size()) << f;
        for (size_t i = 0; i < a.size(); i++) {
            EXPECT_NEAR(a[i], b[i], 64) << f << " onset " << i;
            const int rows[5] = {0, 8, 16, 20, 28};
            EXPECT_NEAR(a[i], rows[i] * 3 * 882, 16) << f;
        }
    }
}

// Effect rules owned by the players.

std::vector<std::pair<int, int>> rowsPlayed(Player& p, int ticks)
{
    std::vector<std::pair<int, int>> rows;
    for (int i = 0; i < ticks; i++) {
        if (p.st->tick == 0) rows.push_back({p.st->orderIndex, p.st->row});
        p.tick();
    }
    return rows;
}

TEST(ModuleEffects, PatternDelayRepeatsRowNoteStartsOnce)
{
    fixture::Module m;
    m.samples.push_back({});
    m.samples[0].length = 20000;
    m.cells = {{0, 1, 0, 428, 1, -1, 0xE, 0xE2}};
    Player p(fixture::writeMod(m));
    auto rows = rowsPlayed(p, 6 * 6);
    std::vector<std::pair<int, int>> expected = {{0, 0}, {0, 1}, {0, 1}, {0, 1}, {0, 2}, {0, 3}};
    EXPECT_EQ(rows, expected);
    EXPECT_GT(p.st->channels[0].position, 4500.0f);  // 30 ticks since the note: not restarted on the repeats
}

TEST(ModuleEffects, PatternLoopPlaysThreeTimes)
{
    fixture::Module m;
    // The loop row and count belong to the channel: E60 and E62 on one channel.
    m.cells = {{0, 4, 2, 0, 0, -1, 0xE, 0x60}, {0, 10, 2, 0, 0, -1, 0xE, 0x62}, {0, 0, 0, 0, 0, -1, 0xF, 1}};
    Player p(fixture::writeMod(m));
    auto rows = rowsPlayed(p, 32);
    std::vector<int> got;
    for (auto& r : rows) got.push_back(r.second);
    // Rows 4 to 10 play three times, whole: row 10 is heard on every pass and
    // the jump back to row 4 follows it.
    std::vector<int> expected = {0, 1,  2, 3, 4, 5, 6, 7, 8,  9,  10, 4,  5,  6,  7,  8,
                                 9, 10, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
    EXPECT_EQ(got, expected);
}

// E6x loops on two channels of one pattern nest, as in every tracker: the
// inner loop (channel 2, rows 2 to 5, three passes) plays inside each pass
// of the outer one (channel 0, rows 0 to 7, two passes), and the song then
// runs on to its end. With one loop row shared by the channels the outer
// jump went back to the inner loop's row, and the song never ended.
TEST(ModuleEffects, PatternLoopsOnTwoChannelsNest)
{
    for (bool xm : {false, true}) {
        fixture::Module m;  // four channels, one pattern
        m.cells = {{0, 0, 0, 0, 0, -1, 0xE, 0x60},
                   {0, 7, 0, 0, 0, -1, 0xE, 0x61},
                   {0, 2, 2, 0, 0, -1, 0xE, 0x60},
                   {0, 5, 2, 0, 0, -1, 0xE, 0x62},
                   {0, 0, 1, 0, 0, -1, 0xF, 1}};
        auto img = xm ? fixture::writeXm(m) : fixture::writeMod(m);
        Player p(img);
        auto walk = p.walk(10000);
        ASSERT_TRUE(p.st->endOfSong) << (xm ? "XM" : "MOD") << ": the loops never end";
        // The row at each tick (speed 1: a tick is a row); every jump follows
        // the row that asks for it.
        std::vector<int> rows;
        for (const Step& s : walk) {
            EXPECT_EQ(s.order, 0);
            rows.push_back(s.row);
        }
        const std::vector<int> outerPass = {0, 1, 2, 3, 4, 5, 2, 3, 4, 5, 2, 3, 4, 5, 6, 7};
        std::vector<int> expected = outerPass;
        expected.insert(expected.end(), outerPass.begin(), outerPass.end());
        for (int r = 8; r < 64; r++) expected.push_back(r);
        EXPECT_EQ(rows, expected) << (xm ? "XM" : "MOD");
    }
}

// Loops on two channels of one pattern in every arrangement, each walked
// tick by tick against libxmp (speed 1, so that a tick is a row): nested
// either way round, overlapping, one after the other, ending on one row
// (either channel's loop the longer), on the same rows, a loop starting on
// the row where the other ends, a one-row loop on the row the other starts
// on, one without its E60 and a loop of one row.
TEST(ModulePlayerWalk, PatternLoopsOnTwoChannelsAsLibxmp)
{
    struct Shape {
        const char* name;
        std::vector<fixture::Cell> cells;
    };
    auto e6 = [](int row, int channel, int x) { return fixture::Cell{0, row, channel, 0, 0, -1, 0xE, 0x60 + x}; };
    const Shape shapes[] = {
        {"nested", {e6(0, 0, 0), e6(7, 0, 1), e6(2, 2, 0), e6(5, 2, 2)}},
        {"nested, the outer loop on the later channel", {e6(0, 2, 0), e6(7, 2, 1), e6(2, 0, 0), e6(5, 0, 2)}},
        {"overlapping", {e6(0, 0, 0), e6(10, 0, 2), e6(5, 1, 0), e6(15, 1, 2)}},
        {"one after the other", {e6(0, 0, 0), e6(7, 0, 2), e6(8, 1, 0), e6(15, 1, 2)}},
        {"ending on one row", {e6(0, 0, 0), e6(15, 0, 3), e6(8, 1, 0), e6(15, 1, 2)}},
        {"ending on one row, the longer loop later", {e6(0, 1, 0), e6(15, 1, 3), e6(8, 0, 0), e6(15, 0, 2)}},
        {"on the same rows", {e6(4, 0, 0), e6(9, 0, 2), e6(4, 1, 0), e6(9, 1, 2)}},
        {"starting where the other ends", {e6(0, 0, 0), e6(7, 0, 2), e6(7, 1, 0), e6(12, 1, 2)}},
        {"a one-row loop on the other's first row", {e6(0, 0, 0), e6(7, 0, 2), e6(0, 1, 2), e6(3, 1, 0), e6(5, 1, 2)}},
        {"without its E60", {e6(7, 0, 2), e6(3, 1, 0), e6(12, 1, 2)}},
        {"a one-row loop", {e6(6, 0, 0), e6(6, 1, 3)}},
    };
    for (bool xm : {false, true}) {
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(std::string(xm ? "XM: " : "MOD: ") + shape.name);
            fixture::Module m;
            m.cells = shape.cells;
            m.cells.push_back({0, 0, 3, 0, 0, -1, 0xF, 1});
            expectSameWalk(xm ? fixture::writeXm(m) : fixture::writeMod(m));
        }
    }
}

// The dense fixtures (a loop of rows 12 to 20 among many effects) walk
// row for row as libxmp walks them, to their ends.
TEST(ModulePlayerWalk, DenseFixturesWalkTheirRowsAsLibxmp)
{
    for (char format : {'m', 'x'}) {
        SCOPED_TRACE(format);
        auto img = fixture::writeDense(format);
        Reference ref(img);
        ASSERT_TRUE(ref.loaded);
        Player ours(img);
        auto expected = ref.walk(200000), got = ours.walk(200000);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); i++) {
            ASSERT_EQ(got[i].order, expected[i].order) << "tick " << i;
            ASSERT_EQ(got[i].row, expected[i].row) << "tick " << i;
        }
    }
}

// A pattern delay on the row that ends a loop counts the loop once, not on
// each repeat of the row: rows 0 to 5 play three times, row 5 three times
// on each pass (EE2), and the song goes on.
TEST(ModuleEffects, APatternDelayOnTheLoopsLastRowCountsItOnce)
{
    fixture::Module m;
    m.cells = {{0, 0, 0, 0, 0, -1, 0xE, 0x60},
               {0, 5, 0, 0, 0, -1, 0xE, 0x62},
               {0, 5, 1, 0, 0, -1, 0xE, 0xE2},
               {0, 0, 3, 0, 0, -1, 0xF, 1}};
    Player p(fixture::writeMod(m));
    auto walk = p.walk(10000);
    ASSERT_TRUE(p.st->endOfSong);
    std::vector<int> rows;
    for (const Step& s : walk) rows.push_back(s.row);
    const std::vector<int> pass = {0, 1, 2, 3, 4, 5, 5, 5};
    std::vector<int> expected;
    for (int i = 0; i < 3; i++) expected.insert(expected.end(), pass.begin(), pass.end());
    for (int r = 6; r < 64; r++) expected.push_back(r);
    EXPECT_EQ(rows, expected);
}

TEST(ModuleEffects, JumpWithBreakAndJumpsPastTheSong)
{
    fixture::Module m;
    m.patterns = 1;
    m.orders = {0, 0, 0, 0, 0, 0, 0};
    m.cells = {{0, 0, 0, 0, 0, -1, 0xB, 5}, {0, 0, 1, 0, 0, -1, 0xD, 0x10}, {0, 0, 2, 0, 0, -1, 0xF, 1}};
    Player p(fixture::writeMod(m));
    p.tick();
    EXPECT_EQ(p.st->orderIndex, 5);
    EXPECT_EQ(p.st->row, 10);
    // A jump past the song wraps to order 0 and ends it.
    fixture::Module far = m;
    far.cells[0].param = 99;
    Player q(fixture::writeMod(far));
    q.tick();
    EXPECT_EQ(q.st->orderIndex, 0);
    EXPECT_EQ(q.st->endOfSong, 1);
    // D10 alone at the last order wraps to order 0 row 10.
    fixture::Module last;
    last.cells = {{0, 0, 0, 0, 0, -1, 0xD, 0x10}, {0, 0, 1, 0, 0, -1, 0xF, 1}};
    Player r(fixture::writeMod(last));
    r.tick();
    EXPECT_EQ(r.st->orderIndex, 0);
    EXPECT_EQ(r.st->row, 10);
    EXPECT_EQ(r.st->endOfSong, 1);
}

TEST(ModuleEffects, SpeedZeroAdvancesARowPerTick)
{
    for (bool xm : {false, true}) {
        fixture::Module m;
        m.cells = {{0, 0, 0, 0, 0, -1, 0xF, 0x00}};
        Player p(xm ? fixture::writeXm(m) : fixture::writeMod(m));
        for (int i = 0; i < 5; i++) p.tick();
        EXPECT_EQ(p.st->row, 5) << xm;
        EXPECT_EQ(p.st->tick, 0);
    }
}

TEST(ModuleEffects, UnloadedPatternsPlayAsEmptyRows)
{
    fixture::Module m;
    auto img = fixture::writeMod(m);
    Player p(img);
    p.song->orders[0] = 200;  // names a pattern that was not loaded
    for (int i = 0; i < 64 * 6; i++) p.tick();
    EXPECT_EQ(p.st->endOfSong, 1);
}

TEST(ModuleEffects, ModVolumeSlideOnTickZeroAndCap)
{
    fixture::Module m;
    m.samples.push_back({});
    m.samples[0].length = 20000;
    m.samples[0].volume = 64;
    m.cells = {{0, 0, 0, 428, 1, -1, 0, 0}, {0, 1, 0, 0, 0, -1, 0xA, 0x01}};
    Player p(fixture::writeMod(m));
    p.tick();
    EXPECT_EQ(p.st->channels[0].volume, 63);  // 64 plays as 63
    for (int i = 0; i < 5 + 1; i++) p.tick();
    EXPECT_EQ(p.st->channels[0].volume, 62);  // A01 slides on tick 0 already
    for (int i = 0; i < 5; i++) p.tick();
    EXPECT_EQ(p.st->channels[0].volume, 57);
}

TEST(ModuleEffects, S3mNoteOffAndSlideMemory)
{
    fixture::Module m;
    fixture::Sample s;
    s.length = 20000;
    m.samples.push_back(s);
    m.cells = {{0, 0, 0, 0x40, 1, -1, 4, 0x03}, {0, 1, 0, 255, 0, -1, 4, 0x00}, {0, 2, 0, 254, 0, -1, 0, 0}};
    Player p(fixture::writeS3m(m));
    for (int i = 0; i < 6; i++) p.tick();
    EXPECT_EQ(p.st->channels[0].volume, 64 - 18);  // D03 on all six ticks
    for (int i = 0; i < 6; i++) p.tick();
    EXPECT_EQ(p.st->channels[0].volume, 64 - 36);  // D00 keeps sliding by -3
    p.tick();
    EXPECT_EQ(p.st->channels[0].volume, 0);  // note off cuts at tick 0
}

TEST(ModuleEffects, XmKeyOffAndInstrumentMemory)
{
    fixture::Module m;
    fixture::Sample s;
    s.length = 20000;
    m.samples.push_back(s);
    m.samples.push_back(s);
    m.cells = {{0, 0, 0, 49, 2, -1, 0, 0}, {0, 1, 0, 52, 0, -1, 0, 0}, {0, 2, 0, 97, 0, -1, 0, 0}};
    Player p(fixture::writeXm(m));
    for (int i = 0; i < 6; i++) p.tick();
    EXPECT_EQ(p.st->channels[0].sample, 2);
    p.tick();
    EXPECT_EQ(p.st->channels[0].sample, 2);  // a note without instrument keeps it
    EXPECT_EQ(p.st->channels[0].period, xmNotePeriod(52, 0));
    for (int i = 0; i < 6; i++) p.tick();
    EXPECT_EQ(p.st->channels[0].period, 0);  // key off silences at once
    EXPECT_EQ(p.st->channels[0].volume, 0);
}

// Peak level of the left+right sum per tick of a one-note XM song.
std::vector<int> tickLevels(const fixture::Module& m, int ticks)
{
    Player p(fixture::writeXm(m));
    std::vector<int> levels;
    for (int t = 0; t < ticks; t++) {
        int from = p.st->bufferedFrames;
        p.tick();
        int peak = 0;
        for (int i = from; i < p.st->bufferedFrames && i < from + 882; i++)
            peak = std::max(peak, std::abs(p.st->channelBuffers[0][2 * i] + p.st->channelBuffers[0][2 * i + 1]));
        levels.push_back(peak);
    }
    return levels;
}

TEST(ModuleEffects, XmVolumeEnvelopeEndsOrSustains)
{
    fixture::Module m;
    m.channels = 1;
    fixture::Sample s;
    s.length = 3200;
    s.loopLength = 3200;
    s.sixteenBit = true;
    m.samples.push_back(s);
    m.cells = {{0, 0, 0, 49, 1, -1, 0, 0}};
    m.volumeEnvelope.points = {{0, 64}, {4, 32}, {8, 16}};
    m.volumeEnvelope.type = 1;
    auto on = tickLevels(m, 12);
    EXPECT_GT(on[0], 20000);
    EXPECT_NEAR(on[4], on[0] / 2, on[0] / 20);
    EXPECT_EQ(on[9], 0);  // past the last point the note is silent
    m.volumeEnvelope.type = 3;
    m.volumeEnvelope.sustain = 1;
    auto held = tickLevels(m, 12);
    EXPECT_NEAR(held[10], held[0] / 2, held[0] / 20);  // held at the sustain point
}

TEST(ModuleEffects, XmVibratoNeverMakesPeriodNonPositive)
{
    fixture::Module m;
    m.channels = 1;
    fixture::Sample s;
    s.length = 3200;
    s.loopLength = 3200;
    s.relativeNote = 40;  // note 96 + 40: clamped to the tables
    m.samples.push_back(s);
    m.cells = {{0, 0, 0, 96, 1, -1, 4, 0xFF}};
    for (int r = 1; r < 16; r++) m.cells.push_back({0, r, 0, 0, 0, -1, 4, 0x00});
    Player p(fixture::writeXm(m));
    for (int i = 0; i < 16 * 6; i++) p.tick();
    EXPECT_EQ(p.st->channels[0].note, 107);
    EXPECT_GE(p.st->channels[0].position, 0.0f);
}

}  // namespace

namespace {

// RMS of the mono mix of each row (speed 6 at 125 BPM) of a render.
std::vector<double> rowLevels(const std::vector<int16_t>& v, int rows)
{
    std::vector<double> out;
    const int frames = 6 * 882;
    for (int r = 0; r < rows; r++) {
        double sum = 0;
        for (int i = r * frames; i < (r + 1) * frames; i++) {
            double m = ((double)v[2 * i] + v[2 * i + 1]) / 2.0;
            sum += m * m;
        }
        out.push_back(std::sqrt(sum / frames));
    }
    return out;
}

// A key off silences an XM note at once; a tone portamento to a new note
// with an instrument on a later row slides on from the silenced note's
// period and sounds again, as libxmp plays it (it used to stay silent for
// the rest of the song, the period being 0).
TEST(ModuleEffects, XmTonePortamentoAfterKeyOffSounds)
{
    fixture::Module m;
    m.channels = 1;
    fixture::Sample s;
    s.length = 4000;
    s.loopLength = 4000;
    s.cycle = 40;
    m.samples.push_back(s);
    m.cells = {{0, 0, 0, 49, 1, -1, 0, 0},
               {0, 2, 0, 97, 0, -1, 0, 0},
               {0, 4, 0, 52, 1, -1, 3, 0x04},
               {0, 6, 0, 56, 0, -1, 3, 0x00}};
    auto img = fixture::writeXm(m);
    Player ours(img);
    for (int i = 0; i < 4 * 6 + 1; i++) ours.tick();
    EXPECT_EQ(ours.st->channels[0].period, xmNotePeriod(49, 0));  // the first tick of the slide
    for (int i = 0; i < 5; i++) ours.tick();
    EXPECT_EQ(ours.st->channels[0].period, xmNotePeriod(49, 0) - 5 * 8 * 4);
    Player again(img);
    Reference ref(img);
    ASSERT_TRUE(ref.loaded);
    auto a = rowLevels(again.render(10 * 6 * 882), 10);
    auto b = rowLevels(ref.render(10 * 6 * 882), 10);
    for (int r : {2, 3}) EXPECT_LT(a[r], 50.0) << r;
    for (int r = 4; r < 10; r++) {
        EXPECT_GT(b[r], 1000.0) << r;
        EXPECT_NEAR(a[r] / b[r], 1.0, 0.1) << r;
    }
}

// An XM instrument's fadeout runs only after the note's key off: a held
// note of an instrument with fadeout 32,767 keeps its full level (it used
// to fall to half after one row and to nothing after two), as libxmp plays
// it; the key off on row 6 silences it, and the fadeout then steps once a row.
TEST(ModuleEffects, XmFadeoutStartsAtKeyOff)
{
    fixture::Module m;
    m.channels = 1;
    fixture::Sample s;
    s.length = 4000;
    s.loopLength = 4000;
    s.cycle = 40;
    m.samples.push_back(s);
    m.fadeout = 32767;
    m.cells = {{0, 0, 0, 49, 1, -1, 0, 0}, {0, 6, 0, 97, 0, -1, 0, 0}};
    auto img = fixture::writeXm(m);
    Player ours(img);
    for (int row = 0; row < 10; row++) {
        for (int i = 0; i < 6; i++) ours.tick();
        const int expected = row < 7 ? 65536 : std::max(0, 65536 - 32767 * (row - 6));
        EXPECT_EQ(ours.st->channels[0].fadeoutVolume, expected) << "after row " << row;
    }
    Player again(img);
    Reference ref(img);
    ASSERT_TRUE(ref.loaded);
    auto a = rowLevels(again.render(10 * 6 * 882), 10);
    auto b = rowLevels(ref.render(10 * 6 * 882), 10);
    for (int r = 0; r < 6; r++) {
        EXPECT_GT(b[r], 1000.0) << r;
        EXPECT_NEAR(a[r] / b[r], 1.0, 0.1) << r;
        EXPECT_NEAR(a[r] / a[0], 1.0, 0.02) << r;  // the full level until the key off
    }
    for (int r = 6; r < 10; r++) EXPECT_LT(a[r], 50.0) << r;
}

}  // namespace

namespace {

// A silent tick writes nothing into its channel buffer; the frames between
// a channel's last sound and its next are silence in the mix whatever the
// buffer held before.
TEST(ModuleMixing, SilentTicksMixAsSilenceOverStaleBuffers)
{
    fixture::Module m;
    m.channels = 4;
    fixture::Sample s;
    s.length = 4000;
    s.loopLength = 4000;
    s.cycle = 40;
    m.samples.push_back(s);
    m.cells = {{0, 0, 0, 428, 1, -1, 0, 0}, {0, 1, 0, 0, 0, -1, 0xE, 0xC1}, {0, 3, 0, 428, 1, -1, 0, 0}};
    Player p(fixture::writeMod(m));
    for (auto& b : p.st->channelBuffers) std::fill(b.begin(), b.end(), (int16_t)12345);
    auto out = p.render(4 * 6 * 882);
    const int cut = 7 * 882, next = 18 * 882;  // tick 1 of row 1, row 3
    int loudBefore = 0, loudAfter = 0, inGap = 0;
    for (int i = 0; i < cut; i++) loudBefore += out[2 * i] != 0;
    for (int i = cut; i < next; i++) inGap += out[2 * i] != 0 || out[2 * i + 1] != 0;
    for (int i = next; i < 4 * 6 * 882; i++) loudAfter += out[2 * i] != 0;
    EXPECT_GT(loudBefore, cut / 2);
    EXPECT_EQ(inGap, 0);
    EXPECT_GT(loudAfter, 6 * 882 / 2);
}

}  // namespace
