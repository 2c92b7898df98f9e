// The drawn-symbol recogniser: feature vectors and their invariances, the
// stroke and symbol cuts, the letter filter, the digit library, the
// committed alphabet preparation, and hand-drawn capitals, digits and words
// read back as text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/random_table.h"
#include "ui/symbol_recognition.h"

namespace {

// Segment i runs from starts[i] to ends[i], so both vectors must keep the same length: count()
// measures starts alone, and the recogniser is handed raw pointers with that count.
struct Drawing {
    std::vector<Vector3> starts, ends;
    int count() const { return int(starts.size()); }
    // Joins consecutive points, so n points give n - 1 segments, and an empty list or a single
    // point adds nothing. Each segment starts exactly where the one before it ended, so a break
    // between strokes shows up as a start that differs from the previous end.
    void stroke(const std::vector<std::pair<float, float>>& points)
    {
        for (size_t i = 1; i < points.size(); ++i) {
            starts.push_back({points[i - 1].first, points[i - 1].second, 0.0f});
            ends.push_back({points[i].first, points[i].second, 0.0f});
        }
    }
    void append(const Drawing& d)
    {
        starts.insert(starts.end(), d.starts.begin(), d.starts.end());
        ends.insert(ends.end(), d.ends.begin(), d.ends.end());
    }
    // x' = (x + slant (100 - y)) size / 100 + dx, y' = y size / 100.
    Drawing placed(float size, float slant, float dx) const
    {
        Drawing out = *this;
        auto move = [&](Vector3& p) {
            // x has to be computed before y is scaled, because the slant uses the unscaled y. With
            // size 60, slant 0.03 and dx 30, the point (50, 0) moves to (50 + 3) * 0.6 + 30 =
            // 61.8, while a point at y = 100 is not sheared at all.
            p.x = (p.x + slant * (100.0f - p.y)) * size / 100.0f + dx;
            p.y = p.y * size / 100.0f;
        };
        for (Vector3& p : out.starts) move(p);
        for (Vector3& p : out.ends) move(p);
        return out;
    }
    // Extent of the ink along x, leaving out any margin to the left of it. It needs at least one
    // segment, since the starting bounds would otherwise give a large negative width.
    float width() const
    {
        float lo = 1e30f, hi = -1e30f;
        for (const Vector3& p : starts) lo = std::min(lo, p.x), hi = std::max(hi, p.x);
        for (const Vector3& p : ends) lo = std::min(lo, p.x), hi = std::max(hi, p.x);
        return hi - lo;
    }
};

std::vector<int16_t> features(const Drawing& d, int keepAspect, int probes = kPatternDefaultProbes)
{
    std::vector<int16_t> f(kPatternBins);
    computePatternFeatures(f.data(), d.starts.data(), d.ends.data(), d.count(), probes, keepAspect);
    return f;
}

// Five segments, the last one crossing the first three, so that probe lines meet the drawing a
// varying number of times.
Drawing zigzag()
{
    Drawing d;
    d.stroke({{0, 0}, {40, 100}, {80, 10}, {120, 90}, {60, 50}});
    d.stroke({{10, 60}, {110, 40}});
    return d;
}

// The hand-drawn characters of tests/ui/data/handwriting.txt.
std::vector<std::pair<char, Drawing>> handwriting()
{
    // A file that cannot be opened gives an empty list, which the size check in the capitals and
    // digits test then reports.
    std::ifstream in(std::string(KRU_TEST_DATA_DIR) + "/handwriting.txt");
    std::vector<std::pair<char, Drawing>> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        Drawing d;
        // A line holds the character, one separator and then the points as "x,y" words, so it must
        // be at least two characters long or substr throws. A '#' in first place marks a remark
        // and cannot be drawn as a character.
        std::istringstream words(line.substr(2));
        std::string word;
        std::vector<std::pair<float, float>> points;
        while (words >> word) {
            // The bar has to stand between spaces, because the stream splits on white space. It
            // ends one stroke and starts the next with no joining segment.
            if (word == "|") {
                d.stroke(points);
                points.clear();
                continue;
            }
            float x = 0, y = 0;
            std::sscanf(word.c_str(), "%f,%f", &x, &y);
            points.push_back({x, y});
        }
        // The last stroke has no bar after it, so it is added here. If a line did end in a bar,
        // points would be empty and nothing would be added.
        d.stroke(points);
        out.push_back({line[0], d});
    }
    return out;
}

std::string read(const Drawing& d, const char* fmt)
{
    // Room for one character per segment, the terminator and one spare. The 'x' filling means that
    // the terminator must come from the recogniser and not from a zeroed buffer.
    std::vector<char> text(size_t(d.count()) + 2, 'x');
    recognizeAlphaNumText(d.starts.data(), d.ends.data(), d.count(), text.data(), text.size(), fmt);
    return text.data();
}

struct SymbolRecognition : ::testing::Test {
    // Tests change the filter, the probe count and the alphabet flag in the global settings, so
    // each one starts from the defaults. The pattern store is not reset here.
    void SetUp() override { patternSettings = PatternSettings{}; }
};

}  // namespace

TEST_F(SymbolRecognition, SegmentsCrossOnlyStrictlyInsideBoth)
{
    Vector3 x{};
    EXPECT_EQ(intersectSegments2D({0, 0, 0}, {2, 2, 0}, {0, 2, 0}, {2, 0, 0}, &x), 1);
    EXPECT_FLOAT_EQ(x.x, 1.0f);
    EXPECT_FLOAT_EQ(x.y, 1.0f);
    EXPECT_EQ(intersectSegments2D({0, 0, 0}, {2, 2, 0}, {2, 2, 0}, {4, 0, 0}, &x), 0);         // shared end
    EXPECT_EQ(intersectSegments2D({0, 0, 0}, {2, 2, 0}, {1, 1, 0}, {1, 1, 0}, &x), 0);         // Q of zero length
    EXPECT_EQ(intersectSegments2D({0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {2, 1, 0}, &x), 0);         // parallel
    // Q climbs from -1 to 0.0005 and so meets P at 1 / 1.0005 = 0.9995 of its length. That is too
    // near its end to count, although the lines do cross.
    EXPECT_EQ(intersectSegments2D({0, 0, 0}, {2, 0, 0}, {1, -1, 0}, {1, 0.0005f, 0}, &x), 0);  // end within t
}

TEST_F(SymbolRecognition, FeaturesIgnoreTheEngineCursorAndMatchTheStraightLoop)
{
    const Drawing d = zigzag();
    const std::vector<int16_t> first = features(d, 0);
    // Moves the shared random cursor on between two equal calls. The vectors agree only if the
    // probes are taken from fixed table positions and not from that cursor.
    for (int i = 0; i < 1234; ++i) nextTableRandom();
    EXPECT_EQ(features(d, 0), first);
    int total = 0;
    for (int16_t b : first) total += b;
    EXPECT_GT(total, 0);
    // Each probe is tried at 11 angles and each try adds at most one to a bin. The sum may be
    // lower, because tries with eight or more crossings are dropped.
    EXPECT_LE(total, 11 * kPatternDefaultProbes);

    // The straight loop: per probe, per angle, per segment, no rejection.
    for (int keep = 0; keep <= 1; ++keep) {
        // This call also leaves the normalised segments in patternSegments, which the loop below
        // reads. No other feature computation may come between them.
        const std::vector<int16_t> built = features(d, keep, 300);
        // Stretched drawings fill a box of 1 by 1. With the aspect kept, the box is measured from
        // the normalised segments instead.
        float bw = 1, bh = 1;
        if (keep) {
            float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
            for (int i = 0; i < patternSegments.count; ++i)
                for (Vector3 p : {patternSegments.segments[i].start, patternSegments.segments[i].end}) {
                    lo[0] = std::min(lo[0], p.x), hi[0] = std::max(hi[0], p.x);
                    lo[1] = std::min(lo[1], p.y), hi[1] = std::max(hi[1], p.y);
                }
            bw = hi[0] - lo[0];
            bh = hi[1] - lo[1];
        }
        std::vector<int16_t> straight(kPatternBins, 0);
        int k = 0;
        for (int p = 0; p < 300; ++p, k += 4) {
            // Maps a table entry to -0.5 up to just under 1.5 times the extent, so probe ends can
            // lie up to half a box outside. An entry ending in 7500 gives 1.5 - 0.5 = 1.0, the far
            // edge. Each probe uses four entries, hence the step of 4 in k.
            auto c = [&](int o, float e) { return (float(randomTable[size_t(k + o)] % 10000) / 5000.0f - 0.5f) * e; };
            const Vector3 ps = {c(0, bw), c(1, bh), 0}, pe = {c(2, bw), c(3, bh), 0};
            for (int a = -5; a <= 5; ++a) {
                const float ang = float(a) * 3.14159265f / 180.0f, co = std::cos(ang), si = std::sin(ang);
                // The drawing turns about the centre of the box while the probe stays where it is.
                auto turn = [&](Vector3 q) {
                    const float dx = q.x - bw / 2, dy = q.y - bh / 2;
                    return Vector3{bw / 2 + (dx * co - dy * si), bh / 2 + (dx * si + dy * co), 0};
                };
                std::vector<Vector3> found;
                for (int i = 0; i < patternSegments.count; ++i) {
                    Vector3 x;
                    if (!intersectSegments2D(ps, pe, turn(patternSegments.segments[i].start),
                                             turn(patternSegments.segments[i].end), &x))
                        continue;
                    bool known = false;
                    // Crossings closer than 1/150 to one already found count once. For example,
                    // (0.5, 0.5) and (0.503, 0.504) are 0.005 apart and are merged.
                    for (const Vector3& f : found) known = known || std::hypot(f.x - x.x, f.y - x.y) < 0.006666667f;
                    if (!known) found.push_back(x);
                }
                // The bin index is the number of distinct crossings, 0 to 7, so a probe that
                // misses the drawing is counted too.
                if (found.size() < 8) ++straight[found.size()];
            }
        }
        EXPECT_EQ(built, straight) << "keepAspect " << keep;
    }
}

TEST_F(SymbolRecognition, FeaturesInvariantToMovesAndUniformScaleAndStretchOnlyWhenStretching)
{
    const Drawing d = zigzag();
    const Drawing moved = d.placed(100, 0, 500);
    Drawing scaled = d.placed(250, 0, 0);
    Drawing stretched = d;
    for (std::vector<Vector3>* v : {&stretched.starts, &stretched.ends})
        for (Vector3& p : *v) p.x *= 3.0f;
    for (int keep = 0; keep <= 1; ++keep) {
        EXPECT_EQ(features(moved, keep), features(d, keep)) << keep;
        const std::vector<int16_t> a = features(scaled, keep), b = features(d, keep);
        // One try that slips into a neighbouring bin changes two bins by one each, so the limit of
        // 4 leaves room for two such slips.
        int diff = 0;
        for (int k = 0; k < kPatternBins; ++k) diff += std::abs(a[size_t(k)] - b[size_t(k)]);
        EXPECT_LE(diff, 4) << keep;  // float rounding of the normalised points only
    }
    int diff0 = 0, diff1 = 0;
    const std::vector<int16_t> s0 = features(stretched, 0), d0 = features(d, 0);
    const std::vector<int16_t> s1 = features(stretched, 1), d1 = features(d, 1);
    for (int k = 0; k < kPatternBins; ++k) {
        diff0 += std::abs(s0[size_t(k)] - d0[size_t(k)]);
        diff1 += std::abs(s1[size_t(k)] - d1[size_t(k)]);
    }
    EXPECT_LE(diff0, 4);
    // With the aspect kept, tripling the width must change the vector clearly, while the stretched
    // form above has to stay almost the same.
    EXPECT_GT(diff1, 50);
}

TEST_F(SymbolRecognition, StrokesAndSymbols)
{
    // x ranges 12 and 8 units apart.
    Drawing apart;
    apart.stroke({{0, 0}, {10, 50}, {0, 100}});
    apart.stroke({{22, 0}, {22, 100}});
    Drawing close;
    close.stroke({{0, 0}, {10, 50}, {0, 100}});
    close.stroke({{18, 0}, {18, 100}});
    // A null range array with capacity 0 is allowed and still returns the number of symbols.
    EXPECT_EQ(patternSymbols(apart.starts.data(), apart.ends.data(), apart.count(), nullptr, 0), 2);
    EXPECT_EQ(patternSymbols(close.starts.data(), close.ends.data(), close.count(), nullptr, 0), 1);

    // A break before segment 1 never opens a stroke; one before segment 2 does.
    Drawing breakAt1;
    breakAt1.starts = {{0, 0, 0}, {100, 0, 0}, {100, 50, 0}};
    breakAt1.ends = {{0, 50, 0}, {100, 50, 0}, {100, 100, 0}};
    EXPECT_EQ(patternSymbols(breakAt1.starts.data(), breakAt1.ends.data(), 3, nullptr, 0), 1);
    Drawing breakAt2;
    breakAt2.starts = {{0, 0, 0}, {0, 50, 0}, {100, 0, 0}};
    breakAt2.ends = {{0, 50, 0}, {0, 100, 0}, {100, 100, 0}};
    int32_t ranges[4][2];
    ASSERT_EQ(patternSymbols(breakAt2.starts.data(), breakAt2.ends.data(), 3, ranges, 4), 2);
    // Ranges are half open: the second symbol holds segment 2 alone and ends before 3, the segment
    // count.
    EXPECT_EQ(ranges[1][0], 2);
    EXPECT_EQ(ranges[1][1], 3);

    // The second symbol of 14 + 5 segments starts at 14.
    Drawing two;
    std::vector<std::pair<float, float>> a, b;
    // 15 points make 14 segments with x between 0 and 10. The second zigzag adds 5 more from x =
    // 200 on, 19 in all.
    for (int i = 0; i <= 14; ++i) a.push_back({float(i % 2) * 10, float(i) * 7});
    for (int i = 0; i <= 5; ++i) b.push_back({200 + float(i % 2) * 10, float(i) * 20});
    two.stroke(a);
    two.stroke(b);
    EXPECT_EQ(findLastSymbolStart(two.starts.data(), two.ends.data(), two.count()), 14);
    // Given the first 14 segments alone, there is a single symbol and it starts at 0. An empty
    // drawing gives 0 as well.
    EXPECT_EQ(findLastSymbolStart(two.starts.data(), two.ends.data(), 14), 0);
    EXPECT_EQ(findLastSymbolStart(two.starts.data(), two.ends.data(), 0), 0);
}

TEST_F(SymbolRecognition, LetterFilter)
{
    // "AB" accepts another B but "AMB" does not, so the decision looks further back than the last
    // letter. The "b", 'l' case covers lower case, and the '@' and '7' cases cover new characters
    // that are not letters.
    struct Case {
        const char* text;
        char ch;
        bool allowed;
    } cases[] = {{"B", 'A', true},   {"B", 'L', true},   {"B", 'S', true},  {"B", 'K', false}, {"AMB", 'B', false},
                 {"AMB", 'L', true}, {"B", '@', true},   {"B", '7', true},  {"7", 'K', true},  {"b", 'l', true},
                 {"AB", 'B', true},  {"KT", 'K', false}, {"KT", 'S', true}, {"?", 'K', false}};
    for (const Case& c : cases) EXPECT_EQ(letterSequenceAllowed(c.text, c.ch), c.allowed) << c.text << " " << c.ch;
    // The same pair was refused in the table above, so this shows that the switch bypasses the
    // rule.
    patternSettings.letterFilterEnabled = 0;
    EXPECT_TRUE(letterSequenceAllowed("B", 'K'));
}

TEST_F(SymbolRecognition, DigitLibrary)
{
    EXPECT_EQ(loadPatternDigits(), 72);
    EXPECT_EQ(patternStore[4].affect, 1);
    EXPECT_EQ(patternStore[5].affect, 6);
    EXPECT_EQ(patternStore[71].affect, 7);
    EXPECT_EQ(patternSettings.alphabetReady, 0);
    EXPECT_EQ(builtinDigitShapes[4].count, 3);
    EXPECT_EQ(builtinDigitShapes[15].count, 16);
    // Slot 4 as given; every shape in the unit box.
    const float* r = builtinDigitRows[builtinDigitShapes[4].first + 1];
    EXPECT_FLOAT_EQ(r[0], 0.465f);
    EXPECT_FLOAT_EQ(r[3], 0.711f);
    for (const BuiltinDigit& d : builtinDigitShapes)
        for (int i = 0; i < d.count; ++i)
            for (int k = 0; k < 4; ++k) {
                EXPECT_GE(builtinDigitRows[d.first + i][k], 0.0f);
                EXPECT_LE(builtinDigitRows[d.first + i][k], 1.0f);
            }
    // A slot compared with the drawing it was made from is 0.
    Drawing d;
    d.stroke({{0, 0}, {30, 90}, {70, 20}});
    // Slot 100 lies beyond the 72 that the digit library fills, so no loaded shape is overwritten.
    computePatternFeatures(patternStore[100].features, d.starts.data(), d.ends.data(), d.count(), 2000, 0);
    // Truncation ignores a fractional remainder, so a distance below 1 passes as 0.
    EXPECT_EQ(std::trunc(patternFeatureDistance(features(d, 0).data(), 100)), 0.0f);
}

TEST_F(SymbolRecognition, CommittedAlphabetEqualsAFreshPreparation)
{
    EXPECT_EQ(builtinAlphabetGlyphs[0].count, 15);
    EXPECT_FLOAT_EQ(builtinAlphabetRows[6][0], 0.352f);
    EXPECT_FLOAT_EQ(builtinAlphabetRows[6][1], 0.0f);
    for (int e = 0; e < kAlphabetGlyphs; ++e) {
        ASSERT_GE(builtinAlphabetGlyphs[e].count, 1);
        ASSERT_LE(builtinAlphabetGlyphs[e].count, 32);
    }
    patternSettings.probeCount = 2000;
    patternSettings.alphabetReady = 0;
    // A fresh preparation at another count first, then at the default by hand.
    std::vector<Vector3> s, t;
    // Rebuilds each entry from its glyph rows, with the aspect kept. A change to the rows, the
    // probes or the feature code that alters a result makes this fail until the committed table is
    // regenerated.
    for (int e = 0; e < kAlphabetGlyphs; ++e) {
        const BuiltinShape& g = builtinAlphabetGlyphs[e];
        s.clear();
        t.clear();
        for (int i = 0; i < g.count; ++i) {
            const float* r = builtinAlphabetRows[g.first + i];
            s.push_back({r[0], r[1], 0});
            t.push_back({r[2], r[3], 0});
        }
        PatternEntry fresh{};
        computePatternAxes(s.data(), t.data(), g.count, &fresh.axis1, &fresh.axis2);
        computePatternFeatures(fresh.features, s.data(), t.data(), g.count, 2000, 1);
        computePatternDescriptors(s.data(), t.data(), g.count, &fresh.d1, &fresh.d2, &fresh.d3, &fresh.d4);
        const PatternEntry& c = builtinAlphabetPrepared[e];
        // Feature bins must match byte for byte and the descriptors exactly, while the axes may
        // differ by the few units in the last place that ASSERT_FLOAT_EQ allows.
        ASSERT_EQ(std::memcmp(fresh.features, c.features, sizeof c.features), 0) << e;
        ASSERT_EQ(fresh.d1, c.d1) << e;
        ASSERT_EQ(fresh.d2, c.d2) << e;
        ASSERT_EQ(fresh.d3, c.d3) << e;
        ASSERT_EQ(fresh.d4, c.d4) << e;
        ASSERT_FLOAT_EQ(fresh.axis1.x, c.axis1.x) << e;
        ASSERT_FLOAT_EQ(fresh.axis1.y, c.axis1.y) << e;
        ASSERT_FLOAT_EQ(fresh.axis2.x, c.axis2.x) << e;
        ASSERT_FLOAT_EQ(fresh.axis2.y, c.axis2.y) << e;
    }
}

TEST_F(SymbolRecognition, AxesOfAFlatDrawing)
{
    Drawing square;
    square.stroke({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}});
    Vector3 a1, a2;
    computePatternAxes(square.starts.data(), square.ends.data(), square.count(), &a1, &a2);
    // An axis may point either way, so its sign is ignored.
    EXPECT_NEAR(std::fabs(a1.x), 1.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(a2.y), 1.0f, 1e-5f);
    // With no segments the pointers may be null, and the axes fall back to x and y.
    computePatternAxes(nullptr, nullptr, 0, &a1, &a2);
    EXPECT_FLOAT_EQ(a1.x, 1.0f);
    EXPECT_FLOAT_EQ(a2.y, 1.0f);
}

TEST_F(SymbolRecognition, HandDrawnCapitalsAndDigitsRead)
{
    const std::vector<std::pair<char, Drawing>> chars = handwriting();
    ASSERT_EQ(chars.size(), 36u);
    // Misreadings are gathered over 36 * 3 * 3 = 324 attempts, so one run lists every failing
    // character with its size and slant.
    std::string wrong;
    for (const auto& [ch, d] : chars)
        for (float size : {60.0f, 100.0f, 180.0f})
            for (float slant : {0.0f, 0.03f, -0.06f}) {
                const std::string got = read(d.placed(size, slant, 30), "AZ09");
                if (got != std::string(1, ch))
                    wrong += std::string(1, ch) + "->" + got + " (" + std::to_string(int(size)) + "," +
                             std::to_string(slant) + ") ";
            }
    EXPECT_EQ(wrong, "");
}

TEST_F(SymbolRecognition, HandDrawnWordsReadWithAndWithoutTheLetterFilter)
{
    std::map<char, Drawing> chars;
    for (const auto& [ch, d] : handwriting()) chars[ch] = d;
    for (const char* word : {"CAT", "HELLO", "MAP42"}) {
        Drawing line;
        float x = 10;
        for (const char* c = word; *c; ++c) {
            const Drawing d = chars[*c].placed(80, 0, x);
            line.append(d);
            // Moves on by the ink width plus 30, which leaves a gap of 30 units between glyphs
            // with equal left margins, so that each is cut as its own symbol.
            x += d.width() + 30;
        }
        for (uint8_t filter : {0, 1}) {
            patternSettings.letterFilterEnabled = filter;
            EXPECT_EQ(read(line, "AZ09"), word) << int(filter);
        }
        // Placing a glyph keeps its segment count and the last letter was appended last, so its
        // symbol must start at the total minus its own count.
        EXPECT_EQ(findLastSymbolStart(line.starts.data(), line.ends.data(), line.count()),
                  line.count() - chars[word[std::strlen(word) - 1]].count());
    }
}

TEST_F(SymbolRecognition, AZ09NeverReadsLowerCaseOrPunctuation)
{
    Drawing d;
    // A tiny tick, a corner and a flat line, set well apart in x to make three symbols. Whatever
    // they resemble, the result must stay within capitals and digits.
    d.stroke({{0, 0}, {3, 3}, {5, 5}});
    d.stroke({{50, 0}, {50, 100}, {60, 100}});
    d.stroke({{120, 50}, {220, 50}});
    const std::string got = read(d, "AZ09");
    ASSERT_EQ(got.size(), 3u);
    for (char c : got) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << got;
    // A format that is not recognised still yields one character per symbol, here 'A' each time.
    EXPECT_EQ(read(d, "other"), "AAA");
    EXPECT_EQ(read(Drawing{}, "AZ09"), "");
    // Three bytes hold two characters and the terminator, so the third symbol has to be dropped.
    char small[3] = {'x', 'x', 'x'};
    recognizeAlphaNumText(d.starts.data(), d.ends.data(), d.count(), small, sizeof small, "AZ09");
    EXPECT_EQ(std::strlen(small), 2u);
}
