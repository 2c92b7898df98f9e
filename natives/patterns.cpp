// Drawn-pattern natives: the script keeps its drawing in two vector arrays
// (segment starts and ends) and registers their names; the natives compute,
// store and compare feature vectors in the 2,048 pattern entries, load the
// built-in digits, cut the drawing into symbols, read it as text and write
// a drawing out as a header of the digit library's form.
//
// The registered names are looked up in the running function at each use,
// so a freed array is never read; a closing program's registration is
// forgotten. A drawing is cut to the shorter of the two arrays.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_core.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/pattern_arrays.h"
#include "natives/stroke_lines.h"
#include "render/device/render_device.h"
#include "ui/symbol_recognition.h"

namespace {

// Natives that work on a drawing held in the script's own arrays, where segment i runs from
// starts[i] to ends[i]. patternRegister notes the array names; the natives that need the drawing
// then call drawing(nb), which copies the current contents afresh, and pass the copy to the symbol
// recogniser. Feature vectors live in the shared patternStore: patternCalculate fills an entry and
// patternCompare measures a drawing against one, both with the probe count from patternSettings.
// Registration therefore has to come before any native that reads the drawing.
struct Registration {
    std::string starts, ends;
    ScriptMachine* machine = nullptr;
};
Registration registration;

// As drawing() returns it, both vectors have the same length, which is why count() may look at
// starts alone. registered tells missing arrays apart from arrays that are found but give no
// segments.
struct Drawing {
    std::vector<Vector3> starts, ends;
    bool registered = false;
    int count() const { return int(starts.size()); }
};

// The elements of a vector array, null when the name finds none.
bool readVectors(ScriptFunction* f, const std::string& name, std::vector<Vector3>* out)
{
    ScriptVariable* v = name.empty() ? nullptr : nativeFindVariable(f, name.c_str());
    if (!v) return false;
    int64_t bytes = 0;
    const uint8_t* data = nativeVariableStorage(f, v, &bytes);
    const int32_t size = nativeStructSize(f, v);
    out->clear();
    // A variable that exists but has no storage, or whose elements are smaller than three floats,
    // counts as an empty array and not as a missing one. The test also keeps the division below
    // away from a zero size.
    if (!data || size < 12) return true;
    // Bounded by the storage as well as by the declared count: 100 bytes of 12-byte elements give
    // at most 8.
    const int64_t count = std::min<int64_t>(nativeElementCount(f, v), bytes / size);
    for (int64_t i = 0; i < count; ++i) {
        float x[3];
        // Steps by the element size but copies only its first 12 bytes; memcpy avoids assuming
        // that the bytes are aligned for floats.
        std::memcpy(x, data + i * size, sizeof x);
        out->push_back({x[0], x[1], x[2]});
    }
    return true;
}

// The first nb segments of the registered arrays.
Drawing drawing(int32_t nb)
{
    Drawing d;
    ScriptFunction* f = nativeRunningFunction();
    // The starts may already be filled when the ends are not found, so both are cleared to keep
    // the lengths equal.
    if (!readVectors(f, registration.starts, &d.starts) || !readVectors(f, registration.ends, &d.ends)) {
        d.starts.clear();
        d.ends.clear();
        return d;
    }
    d.registered = true;
    // With 10 starts, 8 ends and nb 20 this gives 8. A negative nb is turned into 0 before the
    // cast, which would otherwise make it a huge count.
    const size_t n = std::min(std::min(d.starts.size(), d.ends.size()), size_t(nb > 0 ? nb : 0));
    d.starts.resize(n);
    d.ends.resize(n);
    return d;
}

bool validEntry(int32_t n) { return n >= 0 && n < kPatternEntries; }

int32_t patternRegister(ScriptVariable* p)
{
    ScriptFunction* f = nativeRunningFunction();
    const std::string s = nativeCellText(f, &p[0]), e = nativeCellText(f, &p[1]);
    // Each name is replaced only if it finds a variable in the calling function; otherwise the
    // earlier name stays, so one array can be changed alone.
    if (!s.empty() && nativeFindVariable(f, s.c_str())) registration.starts = s;
    if (!e.empty() && nativeFindVariable(f, e.c_str())) registration.ends = e;
    // Remembers which program registered, for forgetPatternArraysOf to compare when a program
    // closes.
    registration.machine = f ? f->machine : nullptr;
    return 0;
}

int32_t patternSetting(ScriptVariable* p)
{
    // Held between 1 and kPatternMaxProbes, so 0 or a negative value gives 1. Entries already in
    // patternStore are not recomputed here.
    patternSettings.probeCount = std::max(1, std::min(kPatternMaxProbes, p[0].intValue));
    // The probe count feeds the feature computation, so the recogniser's alphabet is marked as not
    // ready.
    patternSettings.alphabetReady = 0;
    return 0;
}

int32_t patternCalculate(ScriptVariable* p)
{
    const int32_t num = p[0].intValue;
    const Drawing d = drawing(p[1].intValue);
    // Without registered arrays the entry keeps its old features; arrays that are found but give
    // no segments still overwrite it.
    if (!validEntry(num) || !d.registered) return 0;
    computePatternFeatures(patternStore[num].features, d.starts.data(), d.ends.data(), d.count(),
                           patternSettings.probeCount, 0);
    return 0;
}

int32_t patternCompare(ScriptVariable* p)
{
    const int32_t num = p[0].intValue;
    const Drawing d = drawing(p[1].intValue);
    if (!validEntry(num)) return 0;
    // Computed into a local array, so a comparison leaves the stored entries untouched.
    int16_t features[kPatternBins];
    computePatternFeatures(features, d.starts.data(), d.ends.data(), d.count(), patternSettings.probeCount, 0);
    // Cut toward zero, not rounded: a distance of 12.9 answers 12.
    return int32_t(std::trunc(patternFeatureDistance(features, num)));
}

int32_t patternGet(ScriptVariable* p)
{
    const int32_t num = p[0].intValue;
    if (!validEntry(num)) return 0;
    const int16_t* b = patternStore[num].features;
    // Only the first five bins are shown. Five 16-bit values take at most 6 characters each, so
    // with 4 spaces and the NUL 35 bytes are enough.
    char text[64];
    std::snprintf(text, sizeof text, "%d %d %d %d %d", b[0], b[1], b[2], b[3], b[4]);
    nativeWriteCellText(nativeRunningFunction(), &p[1], text);
    return 0;
}

int32_t patternGetAffect(ScriptVariable* p)
{
    return validEntry(p[0].intValue) ? patternStore[p[0].intValue].affect : -1;
}

int32_t patternSetAffect(ScriptVariable* p)
{
    // Keeps the low 16 bits as a signed number, so 65535 becomes -1. Numbers outside the store are
    // ignored.
    if (validEntry(p[0].intValue)) patternStore[p[0].intValue].affect = int16_t(p[1].intValue & 0xFFFF);
    return 0;
}

int32_t patternSetNumbers(ScriptVariable*) { return loadPatternDigits(); }

int32_t patternHasIntersections(ScriptVariable* p)
{
    const Drawing d = drawing(p[0].intValue);
    return countPatternCrossings(d.starts.data(), d.ends.data(), d.count());
}

// Symbol key's [first, end) segments; -1 for a key past the symbols.
int32_t symbolBound(ScriptVariable* p, int which)
{
    const Drawing d = drawing(p[0].intValue);
    const int32_t key = p[1].intValue;
    // A first pass without a buffer only counts the symbols; the second fills a buffer of exactly
    // that size.
    const int32_t count = patternSymbols(d.starts.data(), d.ends.data(), d.count(), nullptr, 0);
    if (key < 0 || key >= count) return -1;
    std::vector<int32_t> ranges(size_t(count) * 2);
    patternSymbols(d.starts.data(), d.ends.data(), d.count(), reinterpret_cast<int32_t(*)[2]>(ranges.data()), count);
    // The ranges lie flat as pairs: key 1 with which 1 reads index 3, the end of the second
    // symbol.
    return ranges[size_t(key) * 2 + size_t(which)];
}

int32_t patternAlphaNumSingleStart(ScriptVariable* p) { return symbolBound(p, 0); }
int32_t patternAlphaNumSingleEnd(ScriptVariable* p) { return symbolBound(p, 1); }

int32_t patternDeleteLastSymbol(ScriptVariable* p)
{
    const Drawing d = drawing(p[0].intValue);
    // Changes neither the arrays nor the registration; shortening the drawing is left to the
    // script.
    return findLastSymbolStart(d.starts.data(), d.ends.data(), d.count());
}

// The text cut to the script buffer's capacity.
int32_t readText(ScriptVariable* p, const char* fmt)
{
    const Drawing d = drawing(p[0].intValue);
    int64_t capacity = 0;
    char* buffer = nativeCellBuffer(nativeRunningFunction(), &p[1], &capacity);
    // Room for one character per segment and a NUL, filled with zeros so that the text is
    // terminated even when nothing is written.
    std::vector<char> text(size_t(d.count()) + 1, 0);
    const int32_t last =
        recognizeAlphaNumText(d.starts.data(), d.ends.data(), d.count(), text.data(), text.size(), fmt);
    if (buffer && capacity > 0) {
        // A buffer of 4 receives "HEL" from "HELLO" and then the NUL. The capacity test above
        // keeps capacity - 1 from going negative.
        const size_t n = std::min(std::strlen(text.data()), size_t(capacity - 1));
        std::memcpy(buffer, text.data(), n);
        buffer[n] = 0;
    }
    return last;
}

int32_t patternCompareAlphaNum(ScriptVariable* p) { return readText(p, "AZ"); }

int32_t patternCompareFormattedAlphaNum(ScriptVariable* p)
{
    const std::string fmt = nativeCellText(nativeRunningFunction(), &p[2]);
    return readText(p, fmt.c_str());
}

int32_t patternAlphaNumProba(ScriptVariable* p)
{
    patternSettings.letterFilterEnabled = p[0].intValue != 0 ? 1 : 0;
    return 0;
}

// The last normalised drawing, scaled by half the target's size, drawn as the
// stroke natives draw (so that it shows on secondary surfaces too).
int32_t patternDrawlines(ScriptVariable*)
{
    // A coordinate of 1 lands at half the target and 2 at its far edge: on a target 1920 wide, x =
    // 1 is drawn at 960.
    const float sx = float(getRenderTargetWidth(&renderDevice)) / 2.0f;
    const float sy = float(getRenderTargetHeight(&renderDevice)) / 2.0f;
    for (int i = 0; i < patternSegments.count && i < kPatternMaxSegments; ++i) {
        const PatternSegment& s = patternSegments.segments[i];
        drawScriptThickLine(s.start.x * sx, s.start.y * sy, s.end.x * sx, s.end.y * sy, 5.0f, 5.0f, 0.0f, 0.0f, 0.0f,
                            1.0f);
    }
    return 0;
}

// Returns null after reporting the failure; on success the caller has to close the file.
FILE* openHeader(const std::string& path, const char* mode)
{
    FILE* f = std::fopen(path.c_str(), mode);
    if (!f) std::fprintf(stderr, "patternSaveShape: cannot write %s\n", path.c_str());
    return f;
}

// The drawing normalised by its larger extent into the header of shape num.
int32_t patternSaveShape(ScriptVariable* p)
{
    const Drawing d = drawing(p[0].intValue);
    const int32_t num = p[1].intValue, aff = p[2].intValue, nb = d.count();
    // The limits start inside out, so the first point replaces all four.
    float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
    for (int i = 0; i < nb; ++i)
        for (const Vector3& v : {d.starts[size_t(i)], d.ends[size_t(i)]}) {
            minX = std::min(minX, v.x);
            minY = std::min(minY, v.y);
            maxX = std::max(maxX, v.x);
            maxY = std::max(maxY, v.y);
        }
    // One divisor for both axes keeps the proportions: a drawing 200 wide and 100 high ends up 1
    // by 0.5.
    float s = std::max(maxX - minX, maxY - minY);
    // An empty drawing gives a negative extent and a single point gives 0; dividing by 1 instead
    // avoids a division by zero.
    if (!(s > 0.0f)) s = 1.0f;
    const std::string folder = packageFolder;
    // The two list files are appended to, so saving the same num again adds its lines again, while
    // the shape's own file is rewritten.
    FILE* f = openHeader(folder + "/fileheader.h", "a");
    if (!f) return 0;
    std::fprintf(f, "\t\t#include \"numbs/file_%d.h\"\n", num);
    std::fclose(f);
    // A failure here ends the save, but the include line already appended stays.
    if (!(f = openHeader(folder + "/fileheaderproc.h", "a"))) return 0;
    std::fprintf(f, "\t\tregisterkey(%d,basedata_%d,vects_%d);\n", num, num, num);
    std::fclose(f);
    if (!(f = openHeader(folder + "/file_" + std::to_string(num) + ".h", "w"))) return 0;
    std::fprintf(f, "int basedata_%d[2]={ %d, %d };\n", num, aff, nb);
    std::fprintf(f, "float vects_%d[%d][4]={\n", num, nb);
    for (int i = 0; i < nb; ++i) {
        const Vector3 a = d.starts[size_t(i)], b = d.ends[size_t(i)];
        std::fprintf(f, "{%3.3f,%3.3f,%3.3f,%3.3f}%s\n", (a.x - minX) / s, (a.y - minY) / s, (b.x - minX) / s,
                     (b.y - minY) / s, i + 1 < nb ? "," : "");
    }
    std::fprintf(f, "};\n");
    std::fclose(f);
    return 0;
}

const NativeBody kPatternBodies[] = {
    {"int patternRegister(char * sstart,char *send)", patternRegister, nullptr, nullptr},
    {"int patternSetting(int val)", patternSetting, nullptr, nullptr},
    {"int patternCalculate(int num,int nb)", patternCalculate, nullptr, nullptr},
    {"int patternCompare(int num,int nb)", patternCompare, nullptr, nullptr},
    {"int patternGet(int num,char *s)", patternGet, nullptr, nullptr},
    {"int patternGetAffect(int n)", patternGetAffect, nullptr, nullptr},
    {"int patternSetAffect(int n,int val)", patternSetAffect, nullptr, nullptr},
    {"int patternSetNumbers()", patternSetNumbers, nullptr, nullptr},
    {"int patternSaveShape(int nb,int num,int aff)", patternSaveShape, nullptr, nullptr},
    {"int patternHasIntersections(int nb)", patternHasIntersections, nullptr, nullptr},
    {"int patternAlphaNumSingleStart(int nb,int key)", patternAlphaNumSingleStart, nullptr, nullptr},
    {"int patternAlphaNumSingleEnd(int nb,int key)", patternAlphaNumSingleEnd, nullptr, nullptr},
    {"int patternDeleteLastSymbol(int nb)", patternDeleteLastSymbol, nullptr, nullptr},
    {"int patternCompareAlphaNum(int nb,char * s)", patternCompareAlphaNum, nullptr, nullptr},
    {"int patternCompareFormattedAlphaNum(int nb,char * s,char * fmt)", patternCompareFormattedAlphaNum, nullptr,
     nullptr},
    {"int patternAlphaNumProba(int onoff)", patternAlphaNumProba, nullptr, nullptr},
    {"int patternDrawlines()", patternDrawlines, nullptr, nullptr},
};

}  // namespace

void forgetPatternArraysOf(ScriptMachine* machine)
{
    // Another program may have registered since, and its arrays must survive this one's closing.
    if (registration.machine != machine) return;
    // With the names empty, drawing() finds no arrays until patternRegister is called again.
    registration = Registration{};
}

const NativeFamily patternNativeFamily = {"natives/patterns.cpp", kPatternBodies,
                                          (int)(sizeof(kPatternBodies) / sizeof(kPatternBodies[0]))};
