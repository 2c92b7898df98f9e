// Writes the recogniser's built-in drawings: the alphabet (13 sample sets of
// the 73 characters, 1 to 32 segments each), the 72 digit shapes, and the
// alphabet prepared at the default probe count. Each character is drawn
// once as a stroke skeleton (lines and arcs in a box with y downwards); the
// sets and shapes vary it by a small deterministic slant, aspect and
// jitter and cut it into segments, then every drawing is normalised into
// the 0..1 box by its larger extent.
//
//   kru-symbol-data OUTDIR   writes OUTDIR/builtin_symbols.inc and
//                            OUTDIR/builtin_alphabet_prepared.inc
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ui/symbol_recognition.h"

namespace {

// One vertex of a skeleton outline. Points placed by l() and the two end points of each arc are
// corners, while the points inside an arc are not, so resampling may smooth a curve but keeps the
// places where the direction is meant to break.
struct Pt {
    double x, y;
    bool corner;  // kept when a piece is cut into segments
};
using Stroke = std::vector<Pt>;
using Glyph = std::vector<Stroke>;
// A directed piece of a drawing from (x1, y1) to (x2, y2). Order and direction matter: within one
// stroke each segment starts exactly where the previous one ends, and the merging code in draw()
// relies on that equality.
struct Segment {
    double x1, y1, x2, y2;
};

constexpr double kPi = 3.14159265358979;

// Builders: a stroke is a run of lines and arcs.
struct S {
    // The points gathered so far. l() and a() only append and return the object, so calls chain,
    // and an arc that follows other points is joined to them by a straight run to its first point.
    Stroke pts;
    S& l(double x, double y)
    {
        pts.push_back({x, y, true});
        return *this;
    }
    // Ellipse arc around (cx, cy), angles in degrees (y downwards: -90 is the top).
    S& a(double cx, double cy, double rx, double ry, double from, double to)
    {
        // One step per 12 degrees, with at least 6 steps for short arcs: a half turn gives 15
        // steps and 16 points, a full turn 30 steps and 31 points.
        const int n = std::max(6, int(std::fabs(to - from) / 12.0));
        for (int i = 0; i <= n; ++i) {
            // As y points down, growing angles run clockwise on the page: 0 is the right side, 90
            // the bottom, 180 the left. A `to` below `from` draws the arc counter-clockwise, and
            // -45 to -315 runs from the upper right over the top and left to the lower right.
            const double t = (from + (to - from) * i / n) * kPi / 180.0;
            pts.push_back({cx + rx * std::cos(t), cy + ry * std::sin(t), i == 0 || i == n});
        }
        return *this;
    }
};

// Returns the strokes of one character, in drawing order. Capitals and the ten digits span y 0 to
// 1, small letters without an ascender start near 0.5, and descenders reach about 1.4. Since
// normalise() later scales each drawing on its own, only the proportions inside a glyph survive:
// the heights of 'O' and 'o' end up alike.
Glyph skeleton(char c)
{
    // Keeps only the point lists of the builders; each S in the list becomes one stroke, so a new
    // S() in a case is a pen lift.
    auto g = [](std::initializer_list<S> strokes) {
        Glyph out;
        for (const S& s : strokes) out.push_back(s.pts);
        return out;
    };
    switch (c) {
    case 'A': return g({S().l(0, 1).l(0.35, 0).l(0.6, 1), S().l(0.12, 0.45).l(0.5, 0.45)});
    case 'B':
        return g({S().l(0, 0).l(0, 1), S().l(0, 0).a(0, 0.24, 0.45, 0.24, -90, 90).a(0, 0.74, 0.55, 0.26, -90, 90)});
    case 'C': return g({S().a(0.4, 0.5, 0.4, 0.5, -45, -315)});
    case 'D': return g({S().l(0, 0).l(0, 1), S().a(0, 0.5, 0.6, 0.5, -90, 90)});
    case 'E': return g({S().l(0.6, 0).l(0, 0).l(0, 1).l(0.6, 1), S().l(0, 0.5).l(0.45, 0.5)});
    case 'F': return g({S().l(0.6, 0).l(0, 0).l(0, 1), S().l(0, 0.5).l(0.45, 0.5)});
    case 'G': return g({S().a(0.4, 0.5, 0.4, 0.5, -45, -360).l(0.45, 0.5)});
    case 'H': return g({S().l(0, 0).l(0, 1), S().l(0.6, 0).l(0.6, 1), S().l(0, 0.5).l(0.6, 0.5)});
    case 'I': return g({S().l(0, 0).l(0, 1)});
    case 'J': return g({S().l(0.5, 0).l(0.5, 0.75).a(0.25, 0.75, 0.25, 0.25, 0, 180)});
    case 'K': return g({S().l(0, 0).l(0, 1), S().l(0.55, 0).l(0, 0.55).l(0.6, 1)});
    case 'L': return g({S().l(0, 0).l(0, 1).l(0.55, 1)});
    case 'M': return g({S().l(0, 1).l(0, 0).l(0.35, 0.6).l(0.7, 0).l(0.7, 1)});
    case 'N': return g({S().l(0, 1).l(0, 0).l(0.6, 1).l(0.6, 0)});
    case 'O': return g({S().a(0.4, 0.5, 0.4, 0.5, -90, -450)});
    case 'P': return g({S().l(0, 1).l(0, 0).a(0, 0.25, 0.5, 0.25, -90, 90)});
    case 'Q': return g({S().a(0.4, 0.5, 0.4, 0.5, -90, -450), S().l(0.45, 0.7).l(0.8, 1)});
    // The bowl ends at (0, 0.5), back on the stem, so the leg continues from there in the same
    // stroke.
    case 'R': return g({S().l(0, 1).l(0, 0).a(0, 0.25, 0.5, 0.25, -90, 90).l(0.55, 1)});
    case 'S': return g({S().a(0.3, 0.25, 0.3, 0.25, -30, -270).a(0.3, 0.75, 0.3, 0.25, -90, 150)});
    case 'T': return g({S().l(0, 0).l(0.7, 0), S().l(0.35, 0).l(0.35, 1)});
    case 'U': return g({S().l(0, 0).l(0, 0.7).a(0.3, 0.7, 0.3, 0.3, 180, 0).l(0.6, 0)});
    case 'V': return g({S().l(0, 0).l(0.3, 1).l(0.6, 0)});
    case 'W': return g({S().l(0, 0).l(0.2, 1).l(0.4, 0.3).l(0.6, 1).l(0.8, 0)});
    case 'X': return g({S().l(0, 0).l(0.6, 1), S().l(0.6, 0).l(0, 1)});
    case 'Y': return g({S().l(0, 0).l(0.3, 0.5).l(0.6, 0), S().l(0.3, 0.5).l(0.3, 1)});
    case 'Z': return g({S().l(0, 0).l(0.6, 0).l(0, 1).l(0.6, 1)});
    case 'a': return g({S().a(0.25, 0.75, 0.25, 0.25, -20, -360).l(0.5, 0.5).l(0.5, 1)});
    case 'b': return g({S().l(0, 0).l(0, 1), S().a(0.25, 0.75, 0.25, 0.25, -180, 180)});
    case 'c': return g({S().a(0.25, 0.75, 0.25, 0.25, -45, -315)});
    case 'd': return g({S().a(0.25, 0.75, 0.25, 0.25, 0, -360), S().l(0.5, 0).l(0.5, 1)});
    case 'e': return g({S().l(0, 0.75).l(0.5, 0.75).a(0.25, 0.75, 0.25, 0.25, 0, -315)});
    case 'f': return g({S().a(0.3, 0.2, 0.2, 0.2, -30, -180).l(0.1, 1), S().l(0, 0.5).l(0.35, 0.5)});
    case 'g': return g({S().a(0.25, 0.75, 0.25, 0.25, 0, -360).l(0.5, 1.2).a(0.25, 1.2, 0.25, 0.2, 0, 150)});
    // The stem is drawn down and then retraced up to 0.72 before the arch, which keeps the letter
    // a single stroke; 'm', 'n' and 'r' do the same.
    case 'h': return g({S().l(0, 0).l(0, 1).l(0, 0.72).a(0.25, 0.75, 0.25, 0.25, -170, 0).l(0.5, 1)});
    // The dot is a very short line, not a single point, because a stroke needs two points to yield
    // a piece and draw() reads the first piece of each stroke. The other dotted characters follow
    // the same rule.
    case 'i': return g({S().l(0, 0.5).l(0, 1), S().l(0, 0.3).l(0.01, 0.32)});
    case 'j': return g({S().l(0.3, 0.5).l(0.3, 1.2).a(0.15, 1.2, 0.15, 0.15, 0, 160), S().l(0.3, 0.3).l(0.31, 0.32)});
    case 'k': return g({S().l(0, 0).l(0, 1), S().l(0.4, 0.5).l(0, 0.8).l(0.45, 1)});
    case 'l': return g({S().l(0, 0).l(0, 0.95).l(0.1, 1)});
    case 'm':
        return g({S().l(0, 0.5)
                      .l(0, 1)
                      .l(0, 0.7)
                      .a(0.2, 0.75, 0.2, 0.2, -170, 0)
                      .l(0.4, 1)
                      .l(0.4, 0.75)
                      .a(0.6, 0.75, 0.2, 0.2, -180, 0)
                      .l(0.8, 1)});
    case 'n': return g({S().l(0, 0.5).l(0, 1).l(0, 0.7).a(0.25, 0.75, 0.25, 0.25, -170, 0).l(0.5, 1)});
    case 'o': return g({S().a(0.25, 0.75, 0.25, 0.25, -90, -450)});
    case 'p': return g({S().l(0, 0.5).l(0, 1.4), S().a(0.25, 0.75, 0.25, 0.25, -180, 180)});
    case 'q': return g({S().a(0.25, 0.75, 0.25, 0.25, 0, -360), S().l(0.5, 0.5).l(0.5, 1.4)});
    case 'r': return g({S().l(0, 0.5).l(0, 1).l(0, 0.7).a(0.25, 0.75, 0.25, 0.25, -170, -60)});
    case 's': return g({S().a(0.2, 0.62, 0.2, 0.12, -30, -270).a(0.2, 0.87, 0.2, 0.13, -90, 150)});
    case 't': return g({S().l(0.2, 0.1).l(0.2, 1).l(0.4, 1), S().l(0, 0.45).l(0.4, 0.45)});
    case 'u': return g({S().l(0, 0.5).l(0, 0.8).a(0.25, 0.8, 0.25, 0.2, 180, 0).l(0.5, 0.5).l(0.5, 1)});
    case 'v': return g({S().l(0, 0.5).l(0.25, 1).l(0.5, 0.5)});
    case 'w': return g({S().l(0, 0.5).l(0.15, 1).l(0.3, 0.65).l(0.45, 1).l(0.6, 0.5)});
    case 'x': return g({S().l(0, 0.5).l(0.5, 1), S().l(0.5, 0.5).l(0, 1)});
    case 'y': return g({S().l(0, 0.5).l(0.25, 1), S().l(0.5, 0.5).l(0.1, 1.4)});
    case 'z': return g({S().l(0, 0.5).l(0.5, 0.5).l(0, 1).l(0.5, 1)});
    case '0': return g({S().a(0.3, 0.5, 0.3, 0.5, -90, -450)});
    case '1': return g({S().l(0.05, 0.22).l(0.35, 0).l(0.35, 1)});
    case '2': return g({S().a(0.3, 0.3, 0.3, 0.3, -160, 30).l(0, 1).l(0.6, 1)});
    case '3': return g({S().a(0.3, 0.25, 0.3, 0.25, -150, 90).a(0.3, 0.75, 0.3, 0.25, -90, 150)});
    case '4': return g({S().l(0.45, 1).l(0.45, 0).l(0, 0.7).l(0.65, 0.7)});
    case '5': return g({S().l(0.55, 0).l(0.05, 0).l(0, 0.45).a(0.3, 0.7, 0.3, 0.3, -140, 150)});
    case '6': return g({S().l(0.5, 0).l(0.1, 0.4).l(0, 0.7).a(0.3, 0.7, 0.3, 0.3, 180, -180)});
    case '7': return g({S().l(0, 0).l(0.6, 0).l(0.2, 1)});
    case '8':
        // One unbroken stroke: the left half of the upper loop from the top to (0.3, 0.5), the
        // whole lower loop, then the right half of the upper loop back up to the top.
        return g({S().a(0.3, 0.25, 0.27, 0.25, -90, -270)
                      .a(0.3, 0.75, 0.3, 0.25, -90, 270)
                      .a(0.3, 0.25, 0.27, 0.25, 90, -90)});
    case '9': return g({S().a(0.3, 0.3, 0.3, 0.3, 0, -360).l(0.5, 1)});
    case ',': return g({S().l(0.1, 0).l(0.1, 0.5).l(0, 1)});
    case '.': return g({S().l(0, 0).l(0.05, 0.05)});
    case ';': return g({S().l(0.1, 0).l(0.12, 0.05), S().l(0.1, 0.6).l(0.1, 0.8).l(0, 1)});
    case ':': return g({S().l(0, 0).l(0.02, 0.04), S().l(0, 0.96).l(0.02, 1)});
    case '?': return g({S().a(0.3, 0.25, 0.3, 0.25, -160, 60).l(0.3, 0.7), S().l(0.3, 0.95).l(0.3, 1)});
    case '!': return g({S().l(0, 0).l(0, 0.75), S().l(0, 0.95).l(0, 1)});
    case '+': return g({S().l(0.5, 0).l(0.5, 1), S().l(0, 0.5).l(1, 0.5)});
    case '-': return g({S().l(0, 0).l(1, 0)});
    case '/': return g({S().l(1, 0).l(0, 1)});
    case '*': return g({S().l(0.5, 0).l(0.5, 1), S().l(0, 0.25).l(1, 0.75), S().l(1, 0.25).l(0, 0.75)});
    case '=': return g({S().l(0, 0).l(1, 0), S().l(0, 0.5).l(1, 0.5)});
    }
    // A character without a case gives no strokes. draw() then returns no segments, so an alphabet
    // entry would be empty, and the digit loop in main(), which indexes the first segment, could
    // not work with it.
    return {};
}

// A small deterministic generator (its own, so the data never depends on the engine's).
struct Lcg {
    uint32_t x;
    double next()
    {
        // Arithmetic is modulo 2^32 by unsigned wrap-around. The top 24 bits are used because the
        // low bits of such a generator repeat with short periods; the result lies in [0, 1), and
        // around(span) maps it to [-span, span).
        x = x * 1664525u + 1013904223u;
        return double(x >> 8) / double(1u << 24);
    }
    double around(double span) { return (next() * 2.0 - 1.0) * span; }
};

double length(const Pt& a, const Pt& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// A stroke's pieces: runs between corners.
std::vector<Stroke> pieces(const Stroke& s)
{
    std::vector<Stroke> out;
    // The stroke must not be empty. Each closed piece hands its last point on as the first of the
    // next, so 'L' with its three corners gives two pieces that share (0, 1). The last point
    // closes a piece even when it is no corner.
    Stroke cur = {s[0]};
    for (size_t i = 1; i < s.size(); ++i) {
        cur.push_back(s[i]);
        if (s[i].corner || i + 1 == s.size()) {
            out.push_back(cur);
            cur = {s[i]};
        }
    }
    return out;
}

double pieceLength(const Stroke& p)
{
    // The sum of the chords between neighbouring points, so an arc counts slightly shorter than
    // the true curve. draw() uses the same measure for the shares and for the positions, which
    // keeps them consistent.
    double l = 0;
    for (size_t i = 1; i < p.size(); ++i) l += length(p[i - 1], p[i]);
    return l;
}

// The point at distance d along the piece.
Pt along(const Stroke& p, double d)
{
    for (size_t i = 1; i < p.size(); ++i) {
        const double l = length(p[i - 1], p[i]);
        if (d <= l || i + 1 == p.size()) {
            // The clamp absorbs rounding that would carry d past the end of the last span, and a
            // zero-length span gives 0 instead of a division by zero.
            const double t = l > 0 ? std::min(1.0, d / l) : 0.0;
            return {p[i - 1].x + (p[i].x - p[i - 1].x) * t, p[i - 1].y + (p[i].y - p[i - 1].y) * t, false};
        }
        d -= l;
    }
    // Reached only for a piece of a single point, since the last span of a longer piece always
    // returns.
    return p.back();
}

// Varies the glyph and cuts it into `total` segments (at least one per piece).
std::vector<Segment> draw(const Glyph& glyph, uint32_t seed, int total)
{
    // The multiplication wraps at 32 bits and spreads neighbouring seeds far apart, so sets and
    // characters with consecutive seeds do not start from similar states.
    Lcg rng{seed * 2654435761u + 12345u};
    // The generator is drawn in a fixed order: slant, aspect, then x and y of each point. Adding,
    // dropping or reordering a draw changes the generated data. The aspect lies between 0.8 and
    // 1.2.
    const double slant = rng.around(0.2), aspect = 1.0 + rng.around(0.2), jitter = 0.012;
    std::vector<std::vector<Stroke>> all;
    int pieceCount = 0;
    double sum = 0;
    for (const Stroke& s : glyph) {
        all.push_back(pieces(s));
        for (const Stroke& p : all.back()) {
            sum += pieceLength(p);
            ++pieceCount;
        }
    }
    // Each piece yields at least one segment, so a smaller request could not be met anyway.
    total = std::max(total, pieceCount);
    std::vector<Segment> out;
    for (const auto& strokePieces : all) {
        std::vector<Pt> points = {strokePieces[0][0]};
        for (const Stroke& p : strokePieces) {
            const double l = pieceLength(p);
            // Segments are shared out by length. For 'L' with total 6 the pieces of 1 and 0.55 get
            // lround(3.87) = 4 and lround(2.13) = 2. Rounding and the minimum of one mean the sum
            // may miss `total` in either direction; callers that need an exact count must adjust
            // it afterwards.
            const int k = std::max(1, int(std::lround(total * l / (sum > 0 ? sum : 1))));
            // The start point of a piece is already in the list as the end of the previous one, so
            // i begins at 1 and a shared corner is stored once.
            for (int i = 1; i <= k; ++i) points.push_back(along(p, l * i / k));
        }
        for (Pt& q : points) {
            // The slant leaves the base line y = 1 in place and shifts the top by the full amount,
            // with descenders moving the other way. Each point is moved once, before the segments
            // are built, so both segments at a joint get the same jittered coordinates and stay
            // connected.
            q.x = (q.x + slant * (1.0 - q.y)) * aspect + rng.around(jitter);
            q.y = q.y + rng.around(jitter);
        }
        for (size_t i = 1; i < points.size(); ++i)
            out.push_back({points[i - 1].x, points[i - 1].y, points[i].x, points[i].y});
    }
    while (out.size() > 32) {  // merge the shortest neighbours of one stroke until 32 are left
        size_t best = 0;
        double bestLength = 1e30;
        for (size_t i = 0; i + 1 < out.size(); ++i) {
            // Exact comparison is right here because the two ends at a joint are copies of one
            // point. A mismatch marks a pen lift, and joining across it would draw a line that the
            // character does not have.
            if (out[i].x2 != out[i + 1].x1 || out[i].y2 != out[i + 1].y1) continue;
            const double l = std::hypot(out[i + 1].x2 - out[i].x1, out[i + 1].y2 - out[i].y1);
            if (l < bestLength) {
                bestLength = l;
                best = i;
            }
        }
        // The first segment of the pair takes over the end of the second, which drops the joint
        // between them; erasing the second then keeps the stroke order.
        out[best].x2 = out[best + 1].x2;
        out[best].y2 = out[best + 1].y2;
        out.erase(out.begin() + long(best) + 1);
    }
    return out;
}

// Into the 0..1 box by the larger extent, rounded to three decimals.
void normalise(std::vector<Segment>* segs)
{
    double minX = 1e30, minY = 1e30, maxX = -1e30, maxY = -1e30;
    for (const Segment& s : *segs) {
        minX = std::min({minX, s.x1, s.x2});
        maxX = std::max({maxX, s.x1, s.x2});
        minY = std::min({minY, s.y1, s.y2});
        maxY = std::max({maxY, s.y1, s.y2});
    }
    // One divisor for both axes keeps the proportions: a drawing 0.6 wide and 1.2 high ends up 0.5
    // by 1, placed at the left edge and not centred. An empty or zero-sized drawing divides by 1.
    const double e = std::max(maxX - minX, maxY - minY) > 0 ? std::max(maxX - minX, maxY - minY) : 1.0;
    // Three decimals match the "%.3f" that writeRows() prints, so printing loses nothing further.
    auto r = [](double v) { return std::round(v * 1000.0) / 1000.0; };
    for (Segment& s : *segs)
        s = {r((s.x1 - minX) / e), r((s.y1 - minY) / e), r((s.x2 - minX) / e), r((s.y2 - minY) / e)};
}

std::vector<Segment> polyline(const std::vector<std::pair<double, double>>& p)
{
    // n points give n - 1 connected segments; fewer than two points give none.
    std::vector<Segment> out;
    for (size_t i = 1; i < p.size(); ++i) out.push_back({p[i - 1].first, p[i - 1].second, p[i].first, p[i].second});
    return out;
}

// The first glyph, the "A" of set 0, as given.
std::vector<Segment> firstA()
{
    // The outline gives 12 segments and the crossbar 3, so this glyph has 15 rows. The coordinates
    // already fill the box from 0 to 1 in height, and main() does not normalise them.
    std::vector<Segment> a = polyline({{0, 1},
                                       {0, 0.91},
                                       {0.036, 0.714},
                                       {0.084, 0.526},
                                       {0.145, 0.307},
                                       {0.211, 0.177},
                                       {0.352, 0},
                                       {0.43, 0.164},
                                       {0.49, 0.37},
                                       {0.526, 0.526},
                                       {0.566, 0.695},
                                       {0.587, 0.8},
                                       {0.594, 0.876}});
    for (const Segment& s : polyline({{0.103, 0.438}, {0.316, 0.429}, {0.45, 0.429}, {0.51, 0.429}})) a.push_back(s);
    return a;
}

// The digit that each shape slot stands for. It selects the skeleton and is also written out as
// the first field of the slot's entry. The table runs parallel to kDigitCounts: slot 5 is a 6 made
// of 8 segments.
const int16_t kDigitAffects[kDigitShapes] = {1, 1, 1, 1, 1, 6, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6,
                                             6, 7, 5, 7, 7, 7, 8, 8, 8, 9, 9, 9, 9, 0, 0, 2, 1, 7, 5, 9, 5, 5, 1, 6,
                                             6, 6, 7, 6, 9, 9, 6, 2, 2, 9, 9, 6, 2, 6, 7, 9, 4, 9, 2, 6, 7, 7, 7, 7};
// The exact number of segments per slot. Slot 4 is a fixed polyline in main() that skips the count
// adjustment, so its 3 has to agree with the four points given there.
const int kDigitCounts[kDigitShapes] = {8,  6,  7,  7,  3,  8,  10, 10, 12, 11, 12, 13, 11, 10, 11, 16, 10, 13,
                                        14, 13, 10, 10, 13, 12, 12, 10, 11, 12, 10, 11, 15, 16, 17, 12, 14, 11,
                                        10, 11, 10, 10, 9,  8,  7,  14, 9,  9,  7,  10, 10, 8,  10, 8,  9,  7,
                                        10, 8,  7,  9,  9,  9,  9,  8,  7,  9,  12, 13, 10, 10, 13, 14, 14, 13};

void writeRows(FILE* f, const char* name, const std::vector<Segment>& rows)
{
    std::fprintf(f, "const float %s[][4] = {\n", name);
    // The f after each "%.3f" is printed text: it makes the number a float literal in the
    // generated array.
    for (const Segment& s : rows) std::fprintf(f, "    {%.3ff, %.3ff, %.3ff, %.3ff},\n", s.x1, s.y1, s.x2, s.y2);
    std::fprintf(f, "};\n");
}

// "%.9e" prints ten significant digits, and nine are enough to restore an IEEE single exactly, so
// the compiled axes equal the computed ones.
void writeVector(FILE* f, const Vector3& v) { std::fprintf(f, "{%.9ef, %.9ef, %.9ef}", v.x, v.y, v.z); }

// The float a "%.3f" row literal compiles to.
float stored(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    return std::strtof(text, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: kru-symbol-data OUTDIR\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        std::fputs(
            "Writes the symbol recogniser's built-in drawings (the alphabet's sample sets, the digit shapes\n"
            "and the alphabet prepared at the default probe count) as OUTDIR/builtin_symbols.inc and\n"
            "OUTDIR/builtin_alphabet_prepared.inc.\n",
            stdout);
        return 0;
    }
    // A lone "-" passes as a folder name. The folder has to exist already, because fopen() creates
    // files but no directories.
    if (argc != 2 || (argv[1][0] == '-' && argv[1][1])) {
        if (argc == 2) std::fprintf(stderr, "kru-symbol-data: unknown option %s\n", argv[1]);
        std::fputs(usage, stderr);
        return 2;
    }
    const std::string dir = argv[1];
    // Ordered set by set, then by character, so a glyph's index is s * kAlphabetCharacters + c.
    // Both output files walk this list in the same order, which keeps entry i of the prepared
    // table about the same drawing as entry i of the glyph table.
    std::vector<std::vector<Segment>> glyphs;
    for (int s = 0; s < kAlphabetSets; ++s)
        for (int c = 0; c < kAlphabetCharacters; ++c) {
            std::vector<Segment> segs;
            if (s == 0 && c == 0) {
                segs = firstA();
            } else {
                const Glyph g = skeleton(kAlphabetCharacterList[c]);
                // Set 2, character 7 gives 6 + 31 % 20 = 17 segments, so the sets differ in
                // resolution as well as in shape.
                const int total = 6 + (s * 5 + c * 3) % 20;  // 6 .. 25 segments before the piece minimum
                // The factor 101 exceeds the 73 characters, so each pair of set and character has
                // its own seed; the digit seeds start at 5000, above the whole alphabet range.
                segs = draw(g, uint32_t(s * 101 + c), total);
                normalise(&segs);
            }
            glyphs.push_back(segs);
        }
    std::vector<std::vector<Segment>> digits;
    for (int k = 0; k < kDigitShapes; ++k) {
        std::vector<Segment> segs;
        if (k == 4) {
            segs = polyline({{0, 0}, {0.465, 0.407}, {1, 0.711}, {1, 1}});
        } else {
            const Glyph g = skeleton(char('0' + kDigitAffects[k]));
            segs = draw(g, uint32_t(5000 + k * 37), kDigitCounts[k]);
            // Exactly the slot's count: cut the longest segment or merge the shortest pair.
            while (int(segs.size()) < kDigitCounts[k]) {
                size_t longest = 0;
                for (size_t i = 1; i < segs.size(); ++i)
                    if (std::hypot(segs[i].x2 - segs[i].x1, segs[i].y2 - segs[i].y1) >
                        std::hypot(segs[longest].x2 - segs[longest].x1, segs[longest].y2 - segs[longest].y1))
                        longest = i;
                const Segment s = segs[longest];
                const double mx = (s.x1 + s.x2) / 2, my = (s.y1 + s.y2) / 2;
                // Splitting at the midpoint leaves the drawn shape unchanged. Both halves store
                // the same midpoint and the second goes directly after the first, so the stroke
                // stays connected and in order.
                segs[longest] = {s.x1, s.y1, mx, my};
                segs.insert(segs.begin() + long(longest) + 1, Segment{mx, my, s.x2, s.y2});
            }
            while (int(segs.size()) > kDigitCounts[k]) {
                size_t best = 0;
                double bestLength = 1e30;
                for (size_t i = 0; i + 1 < segs.size(); ++i) {
                    // No check for a pen lift is needed as in draw(), because all ten digit
                    // skeletons are single strokes and neighbours always meet. A digit drawn with
                    // two strokes would need that check here.
                    const double l = std::hypot(segs[i + 1].x2 - segs[i].x1, segs[i + 1].y2 - segs[i].y1);
                    if (l < bestLength) {
                        bestLength = l;
                        best = i;
                    }
                }
                segs[best].x2 = segs[best + 1].x2;
                segs[best].y2 = segs[best + 1].y2;
                segs.erase(segs.begin() + long(best) + 1);
            }
            // Done after the count is settled, since a merge can remove the point that set the
            // extent of the drawing.
            normalise(&segs);
        }
        digits.push_back(segs);
    }

    FILE* f = std::fopen((dir + "/builtin_symbols.inc").c_str(), "w");
    if (!f) {
        std::perror(dir.c_str());
        return 1;
    }
    std::fprintf(f, "// Written by tools/kru-symbol-data.cpp.\n");
    std::vector<Segment> rows;
    std::fprintf(f, "const BuiltinShape builtinAlphabetGlyphs[kAlphabetGlyphs] = {\n");
    for (const auto& g : glyphs) {
        // An entry is the start row and the row count, taken before the glyph's rows are appended.
        // The first glyph gives {0, 15} and the second starts at row 15.
        std::fprintf(f, "    {%d, %d},\n", int(rows.size()), int(g.size()));
        rows.insert(rows.end(), g.begin(), g.end());
    }
    std::fprintf(f, "};\n");
    writeRows(f, "builtinAlphabetRows", rows);
    // The digit rows go into an array of their own, so their start offsets count from 0 again.
    rows.clear();
    std::fprintf(f, "const BuiltinDigit builtinDigitShapes[kDigitShapes] = {\n");
    for (int k = 0; k < kDigitShapes; ++k) {
        std::fprintf(f, "    {%d, %d, %d},\n", kDigitAffects[k], int(rows.size()), int(digits[size_t(k)].size()));
        rows.insert(rows.end(), digits[size_t(k)].begin(), digits[size_t(k)].end());
    }
    std::fprintf(f, "};\n");
    writeRows(f, "builtinDigitRows", rows);
    std::fclose(f);

    // A failure from here on returns 1 with the first file already written, so the two outputs may
    // then come from different runs.
    f = std::fopen((dir + "/builtin_alphabet_prepared.inc").c_str(), "w");
    if (!f) {
        std::perror(dir.c_str());
        return 1;
    }
    std::fprintf(f, "// Written by tools/kru-symbol-data.cpp: the alphabet at %d probes.\n", kPatternDefaultProbes);
    std::fprintf(f, "const PatternEntry builtinAlphabetPrepared[kAlphabetGlyphs] = {\n");
    for (const auto& g : glyphs) {
        // Parallel arrays of segment starts and ends with z = 0, as the pattern functions take
        // them; index i in both is the same segment.
        std::vector<Vector3> s, t;
        // The rows as stored (three decimals, float), as the recogniser reads them.
        for (const Segment& r : g) {
            // Features computed from the unrounded doubles could differ in the last bits from
            // those computed from the compiled rows, so the values take the same route through
            // text to float.
            s.push_back({stored(r.x1), stored(r.y1), 0.0f});
            t.push_back({stored(r.x2), stored(r.y2), 0.0f});
        }
        PatternEntry e{};
        computePatternAxes(s.data(), t.data(), int(g.size()), &e.axis1, &e.axis2);
        computePatternFeatures(e.features, s.data(), t.data(), int(g.size()), kPatternDefaultProbes, 1);
        computePatternDescriptors(s.data(), t.data(), int(g.size()), &e.d1, &e.d2, &e.d3, &e.d4);
        // The entry is a positional initialiser: features, a constant 0, d1 to d4, then the two
        // axes. This order has to follow the member order of PatternEntry, so a change to that
        // type needs a matching change here.
        std::fprintf(f, "    {{");
        for (int k = 0; k < kPatternBins; ++k) std::fprintf(f, "%s%d", k ? ", " : "", e.features[k]);
        std::fprintf(f, "}, 0, %d, %d, %d, %d, ", e.d1, e.d2, e.d3, e.d4);
        writeVector(f, e.axis1);
        std::fprintf(f, ", ");
        writeVector(f, e.axis2);
        std::fprintf(f, "},\n");
    }
    std::fprintf(f, "};\n");
    std::fclose(f);
    return 0;
}
