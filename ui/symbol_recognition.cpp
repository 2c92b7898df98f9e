// The pattern store, the feature vectors and descriptors, the stroke and
// symbol cuts and the text reader.
#include "ui/symbol_recognition.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/principal_axes.h"
#include "base/random_table.h"

// Turns drawings made of line segments into comparable measurements and reads text by matching
// them against stored glyphs. recognizeAlphaNumText prepares the alphabet when its ready flag is
// down, cuts the segments into symbols and has readSymbol measure each one and pick the nearest
// admitted glyph. computePatternFeatures and computePatternDescriptors both work in the shared
// patternSegments list, so each call overwrites what the one before left there. The digit shapes
// and the alphabet share the start of patternStore: loading the digits lowers the flag, and the
// next text reading prepares the glyphs again.
const char kAlphabetCharacterList[kAlphabetCharacters + 1] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789,.;:?!+-/*=";
// Weight of bin k in patternFeatureDistance, where bin k counts the probes that crossed the
// drawing k times. The weight climbs to 32 at six crossings and falls back to 1 at seven.
const int32_t kPatternBinWeights[kPatternBins] = {3, 2, 1, 4, 8, 16, 32, 1};

PatternEntry patternStore[kPatternEntries];
PatternSegmentList patternSegments;
PatternSettings patternSettings;

namespace {

constexpr int kAngles = 11;           // -5 .. 5 degrees
constexpr int kMaxProbePoints = 128;  // distinct crossings kept per probe and angle
constexpr int kMaxSelfCrossings = 1024;
constexpr float kSamePoint = 0.006666667f;  // crossings closer than 1/150 are one
constexpr float kStrokeGap = 0.025f;
constexpr float kSymbolMargin = 5.0f;

float dot2(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y; }

// Starts inside out, so the first point added sets both corners; a box with no points keeps min
// above max. Meant for coordinates within -10000 to 10000, since the start values would otherwise
// remain as a bound.
struct Box {
    float minX = 10000.0f, minY = 10000.0f, maxX = -10000.0f, maxY = -10000.0f;
    void add(Vector3 p)
    {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    }
};

// Keeps the count within the fixed shared list: segments past kPatternMaxSegments are ignored and
// a negative count becomes 0.
int clampCount(int n) { return n < 0 ? 0 : std::min(n, kPatternMaxSegments); }

// Copies the segments into the shared list and takes their box.
Box copySegments(const Vector3* starts, const Vector3* ends, int n)
{
    // n must have passed clampCount, as the writes below are not checked. With n of 0 the box
    // comes back inside out, so callers return before using its size.
    Box box;
    patternSegments.count = n;
    for (int i = 0; i < n; ++i) {
        patternSegments.segments[i] = {starts[i], ends[i]};
        box.add(starts[i]);
        box.add(ends[i]);
    }
    return box;
}

void scaleSegments(int n, const Box& box, float sx, float sy)
{
    // Moves the box's lowest corner to the origin, then divides. sx and sy must not be 0, which
    // callers ensure through extentOr1.
    for (int i = 0; i < n; ++i) {
        PatternSegment& s = patternSegments.segments[i];
        s.start.x = (s.start.x - box.minX) / sx;
        s.start.y = (s.start.y - box.minY) / sy;
        s.end.x = (s.end.x - box.minX) / sx;
        s.end.y = (s.end.y - box.minY) / sy;
    }
}

// A perfectly upright or level line has no extent along one axis; dividing by 1 there leaves its
// coordinates at 0 instead of dividing by zero.
float extentOr1(float e) { return e > 0.0f ? e : 1.0f; }

// A segment of one of the turned copies.
struct TurnedSegment {
    Vector3 a, b;
};

Vector3 normalized2(Vector3 d)
{
    // A segment without length gets a zero direction, whose dot product with any other is 0, so it
    // cannot pass for a segment running back in the loop search.
    const float l = std::sqrt(d.x * d.x + d.y * d.y);
    return l > 0.0f ? Vector3{d.x / l, d.y / l, 0.0f} : Vector3{0.0f, 0.0f, 0.0f};
}

}  // namespace

namespace {

// The crossing test, inlined into the feature count's inner loop.
inline __attribute__((always_inline)) int32_t crossesStrictly(Vector3 p1, Vector3 p2, Vector3 q1, Vector3 q2,
                                                              Vector3* point)
{
    // Each pair of cross products tells on which side of one line the other segment's ends lie;
    // opposite signs mean it is crossed. For p (0,0)-(2,0) and q (1,-1)-(1,1), s1 is -2 and s2 is
    // 2, so along is 0.5; r1 is 2 and r2 is -2, so r is 0.5 and the point is (1,0). Touching ends
    // and parallel segments give 0, and *point is written only on a crossing.
    const float t = toleranceMedium;
    const float px = p2.x - p1.x, py = p2.y - p1.y;
    const float qx = q2.x - q1.x, qy = q2.y - q1.y;
    if (qx == 0.0f && qy == 0.0f) return 0;
    const float s1 = px * (q1.y - p1.y) - py * (q1.x - p1.x);
    const float s2 = px * (q2.y - p1.y) - py * (q2.x - p1.x);
    // Written as a negated "less than" so that a NaN is refused as well.
    if (!(s1 * s2 < 0.0f)) return 0;
    const float along = s1 / (s1 - s2);
    // Crossings within the tolerance of either end of q are dropped, so strokes that merely join
    // do not count as crossing; the test on r does the same for p.
    if (along < t || along > 1.0f - t) return 0;
    const float r1 = qx * (p1.y - q1.y) - qy * (p1.x - q1.x);
    const float r2 = qx * (p2.y - q1.y) - qy * (p2.x - q1.x);
    if (!(r1 * r2 < 0.0f)) return 0;
    const float r = r1 / (r1 - r2);
    if (r < t || r > 1.0f - t) return 0;
    if (point) *point = {p1.x + r * px, p1.y + r * py, 0.0f};
    return 1;
}

}  // namespace

int32_t intersectSegments2D(Vector3 p1, Vector3 p2, Vector3 q1, Vector3 q2, Vector3* point)
{
    // The ordinary callable form of the inlined test; point may be null when only the yes or no
    // matters.
    return crossesStrictly(p1, p2, q1, q2, point);
}

void computePatternFeatures(int16_t out[kPatternBins], const Vector3* starts, const Vector3* ends, int n, int probes,
                            int keepAspect)
{
    // Lays pseudo-random probe lines over 11 slightly turned copies of the drawing and counts, in
    // out[k], how often a probe met a copy k times. The bins are cleared before any return, so an
    // empty drawing gives all zeros. Each probe adds at most 11 in total, so up to 2,978 probes
    // surely fit the 16-bit bins.
    for (int k = 0; k < kPatternBins; ++k) out[k] = 0;
    n = clampCount(n);
    if (!starts || !ends) n = 0;
    const Box box = copySegments(starts, ends, n);
    if (n == 0) return;
    const float w = box.maxX - box.minX, h = box.maxY - box.minY;
    float bw = 1.0f, bh = 1.0f;
    // With keepAspect 0 both sides are stretched to length 1. Otherwise the longer side becomes 1
    // and the shape is kept: a 200 by 100 drawing gets bw 1 and bh 0.5. Features are comparable
    // only when made with the same choice.
    if (keepAspect == 0) {
        scaleSegments(n, box, extentOr1(w), extentOr1(h));
    } else {
        const float m = extentOr1(h > w ? h : w);
        scaleSegments(n, box, m, m);
        bw = w / m;
        bh = h / m;
    }
    const float cx = bw / 2.0f, cy = bh / 2.0f;
    // The 11 turned copies, made once.
    std::vector<TurnedSegment> turned(static_cast<size_t>(kAngles) * n);
    Box whole[kAngles];
    for (int a = 0; a < kAngles; ++a) {
        const float angle = float(a - 5) * 3.14159265f / 180.0f;
        const float c = std::cos(angle), s = std::sin(angle);
        for (int i = 0; i < n; ++i) {
            const PatternSegment& seg = patternSegments.segments[i];
            auto turn = [&](Vector3 p) {
                const float dx = p.x - cx, dy = p.y - cy;
                return Vector3{cx + (dx * c - dy * s), cy + (dx * s + dy * c), 0.0f};
            };
            // The copies lie one after another, n segments each, so copy a begins at a * n.
            TurnedSegment& t = turned[size_t(a) * n + i];
            t.a = turn(seg.start);
            t.b = turn(seg.end);
            whole[a].add(t.a);
            whole[a].add(t.b);
        }
    }
    probes = std::max(0, probes);
    // The walk through the random table starts at 0 in every call, so two drawings measured with
    // the same probe count meet the same probes. Comparing their bins depends on this.
    int cursor = 0;
    Vector3 points[kMaxProbePoints];
    for (int p = 0; p < probes; ++p) {
        auto coordinate = [&](int offset, float extent) {
            // The mask wraps the index correctly only while kRandomTableSize is a power of two.
            const int32_t r = randomTable[size_t((cursor + offset) & (kRandomTableSize - 1))];
            // For r of 0 or more this runs from -0.5 to just under 1.5 times the extent, so probes
            // may begin and end outside the drawing: r = 2500 gives 0, and r = 7500 gives the full
            // extent.
            return (float(r % 10000) / 5000.0f - 0.5f) * extent;
        };
        const Vector3 ps = {coordinate(0, bw), coordinate(1, bh), 0.0f};
        const Vector3 pe = {coordinate(2, bw), coordinate(3, bh), 0.0f};
        cursor = (cursor + 4) & (kRandomTableSize - 1);
        const float pMinX = std::min(ps.x, pe.x), pMaxX = std::max(ps.x, pe.x);
        const float pMinY = std::min(ps.y, pe.y), pMaxY = std::max(ps.y, pe.y);
        for (int a = 0; a < kAngles; ++a) {
            int count = 0;
            // A probe whose box misses the whole copy's box crosses nothing.
            if (!(whole[a].maxX < pMinX || whole[a].minX > pMaxX || whole[a].maxY < pMinY || whole[a].minY > pMaxY)) {
                const TurnedSegment* segs = &turned[size_t(a) * n];
                // The probe's side of each end, as the crossing test computes it; a
                // stroke's shared ends are measured once. Segments whose ends lie on
                // one side are refused before the full test.
                const float px = pe.x - ps.x, py = pe.y - ps.y;
                auto side = [&](Vector3 q) { return px * (q.y - ps.y) - py * (q.x - ps.x); };
                // NaN equals nothing, so the first segment of each copy measures its own start
                // rather than reusing a side.
                float prevX = NAN, prevY = NAN, prevSide = 0.0f;
                for (int i = 0; i < n; ++i) {
                    const TurnedSegment& t = segs[i];
                    const float sa = t.a.x == prevX && t.a.y == prevY ? prevSide : side(t.a);
                    const float sb = side(t.b);
                    prevX = t.b.x;
                    prevY = t.b.y;
                    prevSide = sb;
                    if (!(sa * sb < 0.0f)) continue;
                    Vector3 x;
                    if (!crossesStrictly(ps, pe, t.a, t.b, &x)) continue;
                    bool known = false;
                    for (int q = 0; q < count && !known; ++q) {
                        const float dx = points[q].x - x.x, dy = points[q].y - x.y;
                        // Two segments crossed at nearly the same spot, as where strokes overlap,
                        // count as one crossing.
                        known = std::sqrt(dx * dx + dy * dy) < kSamePoint;
                    }
                    if (!known && count < kMaxProbePoints) points[count++] = x;
                }
            }
            // Probes with kPatternBins crossings or more go into no bin, so the bins may add up to
            // less than 11 times the probe count.
            if (count < kPatternBins) ++out[count];
        }
    }
}

void computePatternAxes(const Vector3* starts, const Vector3* ends, int n, Vector3* axis1, Vector3* axis2)
{
    // Takes the covariance of all segment ends around their mean, has symmetricEigenvectors fill
    // v, and returns its first two rows at unit length. Without segments v stays the identity and
    // the axes are (1,0,0) and (0,1,0). Unlike the other measurements this one uses z and does not
    // clamp n.
    Matrix4 v{};
    v.m[0] = v.m[5] = v.m[10] = v.m[15] = 1.0f;
    if (n > 0 && starts && ends) {
        double mean[3] = {0, 0, 0};
        auto coord = [](Vector3 p, int k) { return k == 0 ? p.x : k == 1 ? p.y : p.z; };
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) mean[k] += coord(starts[i], k) + coord(ends[i], k);
        for (double& m : mean) m /= 2.0 * n;
        double c[3][3] = {};
        for (int i = 0; i < n; ++i)
            for (const Vector3& p : {starts[i], ends[i]})
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b) c[a][b] += (coord(p, a) - mean[a]) * (coord(p, b) - mean[b]);
        Matrix4 cov{};
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) cov.m[4 * a + b] = float(c[a][b] / (2.0 * n));
        // The points have only three coordinates, so the fourth diagonal element is filled in by
        // hand.
        cov.m[15] = 1.0f;
        symmetricEigenvectors(&v, &cov);
    }
    auto row = [&v](int r) {
        Vector3 a = {v.m[4 * r], v.m[4 * r + 1], v.m[4 * r + 2]};
        const float l = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
        if (l > 0.0f) a = {a.x / l, a.y / l, a.z / l};
        return a;
    };
    *axis1 = row(0);
    *axis2 = row(1);
}

void computePatternDescriptors(const Vector3* starts, const Vector3* ends, int n, int32_t* d1, int32_t* d2, int32_t* d3,
                               int32_t* d4)
{
    *d1 = *d2 = *d3 = *d4 = 0;
    // Boils the drawing down to four small integers: d1 holds pen lifts and loop heights, d2 the
    // crossings of two fixed lines, d3 corner bits, d4 self-crossings and loops. readSymbol uses
    // them to discard glyphs before it computes a distance.
    n = clampCount(n);
    if (!starts || !ends) n = 0;
    const Box box = copySegments(starts, ends, n);
    if (n == 0) return;
    const float w = box.maxX - box.minX, h = box.maxY - box.minY;
    // One scale for both axes, so the limits below are fractions of the drawing's longer side,
    // while those multiplied by W or H follow its own width or height.
    const float s = extentOr1(h > w ? h : w);
    scaleSegments(n, box, s, s);
    const float W = w / s, H = h / s;
    const PatternSegment* seg = patternSegments.segments;
    std::vector<Vector3> dir(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        dir[size_t(i)] = normalized2({seg[i].end.x - seg[i].start.x, seg[i].end.y - seg[i].start.y, 0.0f});

    // Crossings of a horizontal line at 0.8 H and a vertical one at 0.4 W.
    int cH = 0, cV = 0;
    // The test is strict, so a stroke lying exactly on the box's edge, at the end of a line, is
    // not counted. Two crossings of the level line and one of the upright line pack into 2 + 32 =
    // 34.
    for (int i = 0; i < n; ++i) {
        cH += intersectSegments2D({0.0f, 0.8f * H, 0.0f}, {W, 0.8f * H, 0.0f}, seg[i].start, seg[i].end, nullptr);
        cV += intersectSegments2D({0.4f * W, 0.0f, 0.0f}, {0.4f * W, H, 0.0f}, seg[i].start, seg[i].end, nullptr);
    }
    *d2 = cH + 32 * cV;

    // Loops (a segment running back against an earlier one of its run inside
    // a small box) and self-crossings at clearly different directions.
    std::vector<uint8_t> used(static_cast<size_t>(n), 0);
    int loops = 0, crossings = 0;
    bool hiLoop = false, loLoop = false;
    std::vector<Vector3> crossed;
    for (int j = 0; j < n; ++j) {
        if (j > 0) {
            Box b;
            b.add(seg[j].start);
            b.add(seg[j].end);
            // Walks back from segment j, growing the box b as it goes, until it meets a segment
            // already spent on a loop, a wide gap, or a segment that closes a loop.
            for (int k = j - 1; k >= 0; --k) {
                if (used[size_t(k)]) break;
                const float gx = seg[k + 1].start.x - seg[k].end.x, gy = seg[k + 1].start.y - seg[k].end.y;
                // The limit applies to the squared gap, so a jump of about 0.55 of the longer side
                // ends the run.
                if (gx * gx + gy * gy >= 0.3f) break;
                b.add(seg[k].start);
                b.add(seg[k].end);
                const float bw = b.maxX - b.minX, bh = b.maxY - b.minY;
                // The box must exceed 0.05 on one side, which rules out tiny hooks, and stay under
                // 0.75 on both. A dot product below -0.7 means the directions differ by more than
                // about 134 degrees.
                if ((bw > 0.05f || bh > 0.05f) && bw < 0.75f && bh < 0.75f &&
                    dot2(dir[size_t(j)], dir[size_t(k)]) < -0.7f) {
                    // Everything before j is spent, so no earlier segment serves two loops; j
                    // itself stays free and may begin the next one.
                    for (int l = 0; l < j; ++l) used[size_t(l)] = 1;
                    for (int l = k; l < j; ++l)
                        for (float y : {seg[l].start.y, seg[l].end.y}) {
                            // Any end of the loop's segments before j may raise a flag, so one
                            // tall loop can set both.
                            if (y > 0.7f * H) hiLoop = true;
                            if (y < 0.3f * H) loLoop = true;
                        }
                    ++loops;
                    break;
                }
            }
        }
        for (int l = j + 1; l < n; ++l) {
            Vector3 x;
            if (!intersectSegments2D(seg[j].start, seg[j].end, seg[l].start, seg[l].end, &x)) continue;
            // Keeps only crossings at roughly 46 to 134 degrees; strokes that cross at a shallow
            // angle are not counted.
            if (!(std::fabs(dot2(dir[size_t(j)], dir[size_t(l)])) < 0.7f)) continue;
            bool known = false;
            // A crossing within 0.05 of a counted one on both axes is the same place, so a corner
            // drawn over twice is counted once.
            for (const Vector3& c : crossed)
                if (std::fabs(c.x - x.x) < 0.05f && std::fabs(c.y - x.y) < 0.05f) known = true;
            if (known || int(crossed.size()) >= kMaxSelfCrossings) continue;
            crossed.push_back(x);
            ++crossings;
        }
    }

    // Pen lifts and the corners where strokes start and where the drawing ends.
    int lifts = 0;
    // Collects the drawing's first point, the start of each stroke after a lift and the very last
    // point. Where the earlier strokes end is not recorded.
    std::vector<Vector3> ends2 = {seg[0].start};
    for (int l = 1; l < n; ++l) {
        const float gx = seg[l].start.x - seg[l - 1].end.x, gy = seg[l].start.y - seg[l - 1].end.y;
        if (std::sqrt(gx * gx + gy * gy) > 0.05f) {
            ++lifts;
            ends2.push_back(seg[l].start);
        }
    }
    ends2.push_back(seg[n - 1].end);
    int corners = 0;
    // A bit is set if any collected point lies in its zone: 1, 2, 4 and 8 for the four corners, 16
    // for the middle of the high-x side. The comparisons are strict, so a perfectly upright or
    // level line, with W or H of 0, sets none of these.
    for (const Vector3& p : ends2) {
        if (p.y > 0.83f * H && p.x < 0.17f * W) corners |= 1;
        if (p.y < 0.17f * H && p.x < 0.17f * W) corners |= 2;
        if (p.y < 0.17f * H && p.x > 0.83f * W) corners |= 4;
        if (p.y > 0.83f * H && p.x > 0.83f * W) corners |= 8;
        if (p.y > 0.35f * H && p.y < 0.65f * H && p.x > 0.83f * W) corners |= 16;
    }
    // Uses the sizes before scaling: 30 wide and 50 high sets the bit, as 30 is below 37.5.
    if (w < 0.75f * h) corners |= 32;
    *d1 = 256 * (loLoop ? 1 : 0) + 16 * (hiLoop ? 1 : 0) + lifts;
    *d3 = corners;
    *d4 = crossings + 16 * loops;
}

float patternFeatureDistance(const int16_t features[kPatternBins], int e)
{
    // Weighted sum of squared bin differences, each taken as a share of the drawing's own total,
    // so entry e must come from the same probe count. With a total of 220, a bin 3 that is off by
    // 22 adds 1000 * 4 * 0.01 = 40. An index out of range or empty features also return 0, so 0
    // alone does not prove a match.
    if (e < 0 || e >= kPatternEntries) return 0.0f;
    int32_t total = 0;
    for (int k = 0; k < kPatternBins; ++k) total += features[k];
    if (total == 0) return 0.0f;
    float sum = 0.0f;
    for (int k = 0; k < kPatternBins; ++k) {
        const float d = float(features[k] - patternStore[e].features[k]) / float(total);
        sum += float(kPatternBinWeights[k]) * d * d;
    }
    return 1000.0f * sum;
}

int32_t patternSymbols(const Vector3* starts, const Vector3* ends, int nb, int32_t (*ranges)[2], int32_t capacity)
{
    // Groups segments into strokes, then strokes into symbols by their spread along x. Each range
    // is a first segment and the one past the last. The return value counts all symbols, even
    // those beyond capacity, so a call with null ranges and capacity 0 gives the size to allocate.
    if (!starts || !ends || nb <= 0) return 0;
    // Stroke boundaries: segments 0 and 1 always open the first stroke.
    std::vector<int> strokeStarts = {0};
    for (int j = 2; j < nb; ++j) {
        const float dx = starts[j].x - ends[j - 1].x, dy = starts[j].y - ends[j - 1].y;
        if (std::sqrt(dx * dx + dy * dy) > kStrokeGap) strokeStarts.push_back(j);
    }
    strokeStarts.push_back(nb);
    int32_t symbols = 0;
    int symbolFirst = 0;
    bool symbolEmpty = true;
    float symMin = 0.0f, symMax = 0.0f;
    auto close = [&](int end) {
        if (symbols < capacity && ranges) {
            ranges[symbols][0] = symbolFirst;
            ranges[symbols][1] = end;
        }
        ++symbols;
    };
    for (size_t s = 0; s + 1 < strokeStarts.size(); ++s) {
        const int first = strokeStarts[s], next = strokeStarts[s + 1];
        float lo = 1e30f, hi = -1e30f;
        for (int i = first; i < next; ++i) {
            lo = std::min({lo, starts[i].x, ends[i].x});
            hi = std::max({hi, starts[i].x, ends[i].x});
        }
        // The two margins add up, so a stroke must lie more than 10 units clear of the current
        // symbol: with a symbol from 0 to 20, a stroke from 30 on still joins it and one from 31
        // on opens a new one. Only the current symbol is compared, so a late stroke over an
        // earlier one starts its own.
        const bool apart = lo - kSymbolMargin > symMax + kSymbolMargin || symMin - kSymbolMargin > hi + kSymbolMargin;
        if (apart && !symbolEmpty) {
            close(first);
            symbolFirst = first;
            symMin = lo;
            symMax = hi;
        } else if (symbolEmpty) {
            // Before the first stroke symMin and symMax hold no real range, so the stroke sets
            // them instead of widening them.
            symMin = lo;
            symMax = hi;
        } else {
            symMin = std::min(symMin, lo);
            symMax = std::max(symMax, hi);
        }
        symbolEmpty = false;
    }
    // At least one stroke exists here, so a symbol is still open and has to be closed at the end
    // of the input.
    close(nb);
    return symbols;
}

int32_t findLastSymbolStart(const Vector3* starts, const Vector3* ends, int nb)
{
    // The first pass only counts, the second fills the ranges. The result is a segment index, and
    // 0 also stands for an empty drawing or a single symbol.
    const int32_t count = patternSymbols(starts, ends, nb, nullptr, 0);
    if (count <= 1) return 0;
    std::vector<int32_t> ranges(static_cast<size_t>(count) * 2);
    patternSymbols(starts, ends, nb, reinterpret_cast<int32_t(*)[2]>(ranges.data()), count);
    return ranges[size_t(count - 1) * 2];
}

namespace {

const char kConsonants[] = "BCDFGHJKLMNPQRSTVWXZ";
const char kVowels[] = "AEIOUY";
const char* const kLetterPairs[] = {
    "BB", "BL", "BR", "BS", "BV", "CQ", "CH", "CL", "CR", "CC", "CN", "CS", "FS", "LS", "DD", "DR", "DN", "DT", "ND",
    "SD", "LD", "RD", "FF", "FL", "FR", "GL", "GN", "GR", "GG", "KH", "KR", "LL", "LT", "LP", "MM", "MP", "MS", "MB",
    "NN", "NS", "NT", "NG", "NC", "NQ", "NK", "PP", "PL", "PS", "PT", "PD", "DS", "PR", "PH", "PN", "RR", "RC", "RS",
    "RM", "RN", "RT", "RV", "RG", "RH", "SS", "SP", "SH", "SC", "ST", "SM", "TT", "TS", "TR", "TL", "TH", "VN", "WH"};

int upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
// strchr also finds the terminating zero, so c of 0 must be refused first.
bool inList(const char* list, int c) { return c != 0 && std::strchr(list, c) != nullptr; }

bool pairListed(int c, int ch)
{
    // The order matters: "TR" is listed, "RT" is a separate entry.
    for (const char* p : kLetterPairs)
        if (p[0] == c && p[1] == ch) return true;
    return false;
}

// Which alphabet indices a format admits.
void allowedCharacters(const char* fmt, bool allowed[kAlphabetCharacters])
{
    // Indices follow kAlphabetCharacterList: 0 to 25 capitals, 26 to 51 small letters, 52 to 61
    // digits, then the signs. A null or unknown format admits nothing, and readSymbol then answers
    // 'A' for every symbol.
    for (int i = 0; i < kAlphabetCharacters; ++i) allowed[i] = false;
    auto range = [&](int a, int b) {
        for (int i = a; i <= b; ++i) allowed[i] = true;
    };
    if (!fmt) return;
    if (std::strcmp(fmt, "AZ") == 0) range(0, 25);
    else if (std::strcmp(fmt, "AZ09") == 0) {
        range(0, 25);
        range(52, 61);
    } else if (std::strcmp(fmt, "AZaz") == 0) range(0, 51);
    else if (std::strcmp(fmt, "AZaz09") == 0) range(0, 61);
    else if (std::strcmp(fmt, "full") == 0) range(0, kAlphabetCharacters - 1);
}

// Reads one symbol; text is what was read before it.
int readSymbol(const Vector3* starts, const Vector3* ends, int n, const char* text, bool first,
               const bool allowed[kAlphabetCharacters])
{
    // Clamped here because computePatternAxes does not do it; otherwise the axes would describe
    // more segments than the features and descriptors.
    n = clampCount(n);
    Vector3 a1, a2;
    computePatternAxes(starts, ends, n, &a1, &a2);
    int16_t features[kPatternBins];
    // The final 1 keeps the aspect, as preparePatternAlphabet does for the glyphs; the two must
    // agree for distances to mean anything.
    computePatternFeatures(features, starts, ends, n, patternSettings.probeCount, 1);
    int32_t D1, D2, D3, D4;
    computePatternDescriptors(starts, ends, n, &D1, &D2, &D3, &D4);
    // The answer when no glyph passes the tests.
    int result = 'A';
    float best = 100000.0f;
    for (int e = 0; e < kAlphabetGlyphs; ++e) {
        const PatternEntry& entry = patternStore[e];
        // The store holds the whole alphabet several times in a row, each time in the same order:
        // entry 80 is 80 % 73 = 7, an 'H'.
        const int F = e % kAlphabetCharacters;
        const int ch = first ? '@' : kAlphabetCharacterList[F];
        if (D1 != entry.d1) continue;
        // One of the two descriptors may differ, but not both. D4 on the next line may be off by
        // 1, which forgives one self-crossing but not one loop, worth 16.
        if (D2 != entry.d2 && D3 != entry.d3) continue;
        if (std::abs(D4 - entry.d4) > 1) continue;
        if (!allowed[F]) continue;
        if (!letterSequenceAllowed(text, ch)) continue;
        const float dist = patternFeatureDistance(features, e);
        if (!(dist < best)) continue;
        // Both axes must point much the same way as the glyph's, within about 48 degrees; an axis
        // turned the opposite way gives a negative product and fails.
        if (!(a1.x * entry.axis1.x + a1.y * entry.axis1.y + a1.z * entry.axis1.z > 0.666f)) continue;
        if (!(a2.x * entry.axis2.x + a2.y * entry.axis2.y + a2.z * entry.axis2.z > 0.666f)) continue;
        result = kAlphabetCharacterList[F];
        // The fraction is dropped, so a later glyph must beat the whole number: after 12.7 a
        // distance of 12.3 is refused and 11.9 taken. Among near equals the earlier entry stays.
        best = std::trunc(dist);
    }
    return result;
}

}  // namespace

bool letterSequenceAllowed(const char* text, int ch)
{
    // Decides from the last two characters read whether ch may follow. Digits pass freely, and '@'
    // is the mark readSymbol passes for the first symbol.
    if (!patternSettings.letterFilterEnabled || ch == '@' || isDigit(ch)) return true;
    const size_t len = text ? std::strlen(text) : 0;
    if (len == 0) return true;
    int c = static_cast<unsigned char>(text[len - 1]);
    if (isDigit(c)) return true;
    c = upper(c);
    ch = upper(ch);
    const bool cCons = inList(kConsonants, c), cVowel = inList(kVowels, c);
    const bool chCons = inList(kConsonants, ch), chVowel = inList(kVowels, ch);
    // Any pairing with a vowel passes, Y counting as one, so two consonants in a row are left to
    // the pair list.
    if ((cCons && chVowel) || (cVowel && chCons) || (cVowel && chVowel)) return true;
    const bool listed = pairListed(c, ch);
    if (len == 1) return listed || ch == 'S';
    // From the third character on, a listed pair needs a vowel before it, or an M or N if the pair
    // is not doubled. After "AN" a T passes, since NT is listed and A is a vowel; after "ST" an R
    // fails, although TR is listed.
    const int p = upper(static_cast<unsigned char>(text[len - 2]));
    if (inList(kVowels, p) && listed) return true;
    if ((p == 'M' || p == 'N') && listed && c != ch) return true;
    return ch == 'S';
}

void preparePatternAlphabet()
{
    if (patternSettings.probeCount == kPatternDefaultProbes) {
        // The committed preparation at the default count; affects stay the script's.
        for (int e = 0; e < kAlphabetGlyphs; ++e) {
            // The assignment below replaces the whole entry, so affect is saved first and put
            // back.
            const int16_t affect = patternStore[e].affect;
            patternStore[e] = builtinAlphabetPrepared[e];
            patternStore[e].affect = affect;
        }
    } else {
        std::vector<Vector3> s, t;
        for (int e = 0; e < kAlphabetGlyphs; ++e) {
            // A glyph is a run of g.count rows from g.first, each row holding x and y of a
            // segment's start and then of its end.
            const BuiltinShape& g = builtinAlphabetGlyphs[e];
            s.resize(size_t(g.count));
            t.resize(size_t(g.count));
            for (int i = 0; i < g.count; ++i) {
                const float* r = builtinAlphabetRows[g.first + i];
                s[size_t(i)] = {r[0], r[1], 0.0f};
                t[size_t(i)] = {r[2], r[3], 0.0f};
            }
            PatternEntry& entry = patternStore[e];
            computePatternAxes(s.data(), t.data(), g.count, &entry.axis1, &entry.axis2);
            computePatternFeatures(entry.features, s.data(), t.data(), g.count, patternSettings.probeCount, 1);
            computePatternDescriptors(s.data(), t.data(), g.count, &entry.d1, &entry.d2, &entry.d3, &entry.d4);
        }
    }
    // Only this flag is checked before reading text, so whoever changes probeCount must lower it
    // for the glyphs to be measured anew.
    patternSettings.alphabetReady = 1;
}

int32_t recognizeAlphaNumText(const Vector3* starts, const Vector3* ends, int nb, char* text, size_t capacity,
                              const char* fmt)
{
    if (!patternSettings.alphabetReady) preparePatternAlphabet();
    std::string read;
    bool allowed[kAlphabetCharacters];
    allowedCharacters(fmt, allowed);
    const int32_t count = patternSymbols(starts, ends, nb, nullptr, 0);
    std::vector<int32_t> ranges(static_cast<size_t>(count) * 2);
    patternSymbols(starts, ends, nb, reinterpret_cast<int32_t(*)[2]>(ranges.data()), count);
    int last = 0;
    for (int32_t s = 0; s < count; ++s) {
        const int first = ranges[size_t(s) * 2], end = ranges[size_t(s) * 2 + 1];
        // Passes the text read so far, since the letter filter judges each symbol by what came
        // before it.
        last = readSymbol(starts + first, ends + first, end - first, read.c_str(), s == 0, allowed);
        read.push_back(char(last));
    }
    if (text && capacity > 0) {
        // capacity includes the terminating zero, so longer text is cut; the return value is still
        // the last character read, or 0 when there were no symbols.
        const size_t n = std::min(read.size(), capacity - 1);
        std::memcpy(text, read.data(), n);
        text[n] = 0;
    }
    return last;
}

int32_t loadPatternDigits()
{
    std::vector<Vector3> s, t;
    for (int k = 0; k < kDigitShapes; ++k) {
        const BuiltinDigit& d = builtinDigitShapes[k];
        s.resize(size_t(d.count));
        t.resize(size_t(d.count));
        for (int i = 0; i < d.count; ++i) {
            const float* r = builtinDigitRows[d.first + i];
            s[size_t(i)] = {r[0], r[1], 0.0f};
            t[size_t(i)] = {r[2], r[3], 0.0f};
        }
        patternStore[k].affect = d.affect;
        // Digits are stretched to a full square (keepAspect 0), unlike the alphabet. Only features
        // and affect are written; axes and descriptors keep their former values.
        computePatternFeatures(patternStore[k].features, s.data(), t.data(), d.count, patternSettings.probeCount, 0);
    }
    // The digits have overwritten the features of the first glyphs, so the alphabet must be
    // prepared again before text is read.
    patternSettings.alphabetReady = 0;
    return kDigitShapes;
}

int32_t countPatternCrossings(const Vector3* starts, const Vector3* ends, int nb)
{
    if (!starts || !ends || nb <= 0) return 0;
    int32_t count = 0;
    // Tests each pair once, on the coordinates as given. Segments that only share an end do not
    // count, and crossings at the same spot are not merged as they are in
    // computePatternDescriptors.
    for (int i = 0; i < nb; ++i)
        for (int j = i + 1; j < nb; ++j) count += intersectSegments2D(starts[i], ends[i], starts[j], ends[j], nullptr);
    return count;
}
