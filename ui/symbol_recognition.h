// Drawn-symbol recognition: a drawing is a list of straight 2D segments
// (start and end points, only x and y used) in drawing order. A drawing is
// reduced to a feature vector (how many times random probe lines cross it,
// over 11 slightly turned copies), stored in and compared with the 2,048
// pattern entries, cut into strokes and symbols, and read as text against
// the built-in alphabet of 13 sample sets of 73 characters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/math3d.h"

constexpr int kPatternEntries = 2048;
constexpr int kPatternMaxSegments = 256;  // a drawing uses at most its first 256 segments
constexpr int kPatternBins = 8;
constexpr int kPatternDefaultProbes = 2000;
constexpr int kPatternMaxProbes = 2978;  // more can overflow a 16-bit bin
constexpr int kAlphabetSets = 13;
constexpr int kAlphabetCharacters = 73;
constexpr int kAlphabetGlyphs = kAlphabetSets * kAlphabetCharacters;  // entries 0 .. 948
constexpr int kDigitShapes = 72;

// The alphabet's characters in index order.
extern const char kAlphabetCharacterList[kAlphabetCharacters + 1];

struct PatternEntry {
    int16_t features[kPatternBins];  // bin k: probe samples that crossed the shape at exactly k points
    int16_t affect;                  // the script's value for the entry
    int32_t d1, d2, d3, d4;          // shape descriptors
    Vector3 axis1, axis2;            // principal axes
};
extern PatternEntry patternStore[kPatternEntries];

struct PatternSegment {
    Vector3 start, end;
};
// The last drawing the features or descriptors normalised.
struct PatternSegmentList {
    PatternSegment segments[kPatternMaxSegments];
    int32_t count;
};
extern PatternSegmentList patternSegments;

struct PatternSettings {
    int32_t probeCount = kPatternDefaultProbes;  // patternSetting
    uint8_t alphabetReady = 0;                   // set by the alphabet preparation
    uint8_t letterFilterEnabled = 1;             // patternAlphaNumProba
};
extern PatternSettings patternSettings;

extern const int32_t kPatternBinWeights[kPatternBins];  // 3, 2, 1, 4, 8, 16, 32, 1

// A glyph or shape of the built-in tables: count rows of (x1, y1, x2, y2)
// from `first` in its row table, in a 0..1 box with y downwards.
struct BuiltinShape {
    int32_t first;
    int32_t count;
};
extern const BuiltinShape builtinAlphabetGlyphs[kAlphabetGlyphs];
extern const float builtinAlphabetRows[][4];
struct BuiltinDigit {
    int16_t affect;
    int32_t first;
    int32_t count;
};
extern const BuiltinDigit builtinDigitShapes[kDigitShapes];
extern const float builtinDigitRows[][4];
// The alphabet prepared at the default probe count (axes, features and
// descriptors of every glyph, affects 0), made by the same tool as the glyphs.
extern const PatternEntry builtinAlphabetPrepared[kAlphabetGlyphs];

// 1 when segment P crosses segment Q strictly inside both, by more than
// toleranceMedium of each; the crossing point (z 0) goes to *point. 0 for a
// Q of zero length, touching ends or parallel segments.
int32_t intersectSegments2D(Vector3 p1, Vector3 p2, Vector3 q1, Vector3 q2, Vector3* point);

// The feature vector of n segments (at most 256 used) at the given probe
// count: keepAspect 0 stretches the drawing to the unit square, else keeps
// its proportions. The normalised segments stay in patternSegments.
void computePatternFeatures(int16_t out[kPatternBins], const Vector3* starts, const Vector3* ends, int n, int probes,
                            int keepAspect);
// The principal axes of the 2n end points: rows 0 and 1 of the Jacobi
// eigenvectors of their covariance, normalised (the identity's for n 0).
void computePatternAxes(const Vector3* starts, const Vector3* ends, int n, Vector3* axis1, Vector3* axis2);
// The four shape descriptors: d1 pen lifts and loop heights, d2 crossings of
// two probe lines, d3 the corners where strokes start and end, d4
// self-crossings and loops.
void computePatternDescriptors(const Vector3* starts, const Vector3* ends, int n, int32_t* d1, int32_t* d2, int32_t* d3,
                               int32_t* d4);
// 1000 x sum of w_k ((f_k - g_k) / S)^2 against entry e, S the sum of f;
// 0 for an entry outside the store or an S of 0.
float patternFeatureDistance(const int16_t features[kPatternBins], int e);

// Strokes start at segment j >= 2 after a gap over 0.025; strokes whose x
// ranges, widened by 5, meet form one symbol. Writes up to capacity
// symbols as [first, end) segment ranges; the number of symbols.
int32_t patternSymbols(const Vector3* starts, const Vector3* ends, int nb, int32_t (*ranges)[2], int32_t capacity);
// The first segment of the last symbol; 0 for one symbol or none.
int32_t findLastSymbolStart(const Vector3* starts, const Vector3* ends, int nb);

// Whether ch may follow the text read so far (the letter filter).
bool letterSequenceAllowed(const char* text, int ch);
// Fills entries 0 .. 948 from the alphabet at the current probe count.
void preparePatternAlphabet();
// Reads the nb segments as text, one character per symbol, into text
// (cut to capacity bytes, always ended); fmt "AZ", "AZ09", "AZaz", "AZaz09"
// or "full" names the characters allowed. The last character's code; 0 and
// the empty text for an empty drawing.
int32_t recognizeAlphaNumText(const Vector3* starts, const Vector3* ends, int nb, char* text, size_t capacity,
                              const char* fmt);
// Loads the 72 digit shapes into entries 0 .. 71 (features with keepAspect
// 0) and clears alphabetReady; returns 72.
int32_t loadPatternDigits();
// Pairs i < j of the first nb segments that cross.
int32_t countPatternCrossings(const Vector3* starts, const Vector3* ends, int nb);
