// Calls the built natives with hostile arguments. An input is text, one call
// a line: a native's name and its argument words ("newCube 1 nan -1",
// "deleteObject $0"). A name that is no callable native picks one by its
// hash, so every input calls something; each argument word picks a value of
// the parameter's kind from a hostile set (0, -1, INT_MAX, INT_MIN, huge
// counts, NaN and infinities, NaN and huge vectors and matrices, empty,
// 5,000-character and format texts, "../", absolute, backslash and drive
// paths, small writable buffers) or is taken as a number; "$k" is what call
// k returned, so that sequences create, use, delete and use again what they
// deleted. A missing word is chosen from the hostile set by the line and the
// parameter. The line "LOOP [n]" moves the following calls into LOOP(), run
// n times (1 to 4, default 2), and "CLOSE" into CLOSE().
//
// Each input runs as a program through the script runner (OPEN, LOOP per
// frame, CLOSE, with a line budget) in a fresh heap scene, without a GL
// device, with the script's writes confined to a private package folder
// whose files are emptied before every input. Writes that left the folder
// through the hostile paths are caught after the run. The natives of
// kExcluded never run: each entry says why.
//
// KRU_NATIVE_FUZZ_PRINT=1 prints every program and its compile messages to
// standard error (to turn a finding into a script for kru-script).
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/script_runner.h"
#include "bindings/native_records.h"
#include "bindings/native_signature.h"
#include "bindings/script_bindings.h"
#include "engine/engine_core.h"
#include "engine/secondary_scenes.h"
#include "engine/static_setup.h"
#include "mesh/mesh_object.h"
#include "natives/file_table.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "ui/dialogs.h"

namespace {

constexpr size_t kMaxInput = 4096;
constexpr int kMaxCalls = 48;
constexpr int kResultSlots = 64;
constexpr int kMaxFrames = 4;
constexpr int64_t kLineBudget = 20000;

// Natives that must not run in a fuzzer: a family file (every native of it)
// or one native's name, with the reason.
struct Excluded {
    const char* nameOrFile;
    const char* reason;
};
const Excluded kExcluded[] = {
    {"natives/network.cpp", "opens sockets, sends broadcasts and web requests, resolves host names"},
    {"waitMS", "sleeps for the time it is given"},
    {"createThread", "runs a script function on a thread of its own, outside the line budget and the input's run"},
    {"createThreadMS", "runs a script function on a thread of its own, outside the line budget and the input's run"},
    {"threadJoin", "waits for a script thread to end"},
    {"waitParallels", "waits for the parallel functions, which run outside the line budget"},
    {"MultithreadCompileScripts", "compiles secondary scripts on threads that outlive the input's run"},
};

bool excluded(const std::string& name, const char* file)
{
    for (const Excluded& e : kExcluded)
        if (name == e.nameOrFile || (file && std::strcmp(file, e.nameOrFile) == 0)) return true;
    return false;
}

struct Callable {
    std::string name;
    std::string codes;  // one letter per parameter (i f v m p s), "..." for variadic
    bool returnsFloat;
    std::string file;  // the family file of the body
};

const std::vector<Callable>& callables()
{
    static std::vector<Callable> list;
    if (!list.empty()) return list;
    for (int i = 0; i < kScriptNativeCount; ++i) {
        const NativeRecordInfo* info = nativeRecordInfo(i);
        if (!info || info->secondRecord || nativeRecordStatus(i) != kNativeBuilt) continue;
        char name[kNativeNameMax];
        if (nativeSignatureName(info->signature, name, sizeof name) <= 0) continue;
        if (excluded(name, nativeRecordBodyFile(i))) continue;
        const char* file = nativeRecordBodyFile(i);
        list.push_back({name, info->paramCodes ? info->paramCodes : "", info->slot == kSlotFloat, file ? file : ""});
    }
    return list;
}

uint32_t hashOf(const std::string& s, uint32_t seed = 2166136261u)
{
    uint32_t h = seed;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

template <size_t N>
const char* pick(const char* const (&table)[N], uint32_t h)
{
    return table[h % N];
}

// The hostile values by kind, each an expression of the program's globals.
const char* const kInts[] = {"0",    "1",    "-1",   "2",     "3",      "7",       "8",          "15",
                             "16",   "63",   "64",   "255",   "256",    "1023",    "1024",       "4095",
                             "4096", "8191", "8192", "65535", "65536",  "1000000", "2147483647", "imin",
                             "-2",   "-666", "13",   "50038", "100000", "-65536",  "1073741824", "-2147483647"};
const char* const kFloats[] = {"0.0",  "1.0",   "-1.0", "0.5",   "fbig",   "-fbig",        "ftiny",  "fnan",
                               "finf", "-finf", "fmax", "-fmax", "4096.0", "1000000000.0", "0.0001", "-0.5"};
const char* const kVectors[] = {"vz", "vo", "vn", "vi", "vh", "vd"};
const char* const kMatrices[] = {"mz", "mi", "mn", "mh"};
const char* const kPixels[] = {"pz", "po", "pn", "ph"};

// Named words of each kind (the dictionary holds them).
struct Word {
    const char* word;
    const char* value;
};
const Word kIntWords[] = {{"max", "2147483647"},  {"min", "imin"},    {"neg", "-1"},    {"zero", "0"},
                          {"huge", "1073741824"}, {"big", "1000000"}, {"k64", "65536"}, {"one", "1"}};
const Word kFloatWords[] = {{"nan", "fnan"},   {"inf", "finf"},  {"-inf", "-finf"}, {"max", "fmax"}, {"min", "-fmax"},
                            {"tiny", "ftiny"}, {"huge", "fbig"}, {"zero", "0.0"},   {"neg", "-1.0"}, {"one", "1.0"}};
const Word kVectorWords[] = {{"zero", "vz"}, {"one", "vo"},  {"nan", "vn"},
                             {"inf", "vi"},  {"huge", "vh"}, {"tiny", "vd"}};
const Word kMatrixWords[] = {{"zero", "mz"}, {"one", "mi"}, {"nan", "mn"}, {"huge", "mh"}};
const Word kPixelWords[] = {{"zero", "pz"}, {"one", "po"}, {"nan", "pn"}, {"huge", "ph"}};
const Word kTextWords[] = {
    {"empty", "\"\""},
    {"long", "slong"},
    {"fmt", "sfmt"},
    {"up", "\"../x\""},
    {"up3", "\"../../../x\""},
    {"abs", "\"/nonexistent-kru/x\""},
    {"bs", "\"..\\\\..\\\\x\""},
    {"drive", "\"C:\\\\x\""},
    {"name", "\"a\""},
    {"png", "\"x.png\""},
    {"kru", "\"x.kru\""},
    {"dir", "\"sub/\""},
    {"var", "\"r\""},
    {"fn", "\"LOOP\""},
    {"nl", "\"a\\nb\""},
    {"t1", "t1"},
    {"t8", "t8"},
    {"t64", "t64"},
    {"t256", "t256"},
    {"s0", "s0"},
};

template <size_t N>
const char* lookup(const Word (&table)[N], const std::string& w)
{
    for (const Word& e : table)
        if (w == e.word) return e.value;
    return nullptr;
}

template <size_t N>
const char* pickWord(const Word (&table)[N], uint32_t h)
{
    return table[h % N].value;
}

// The program's view of call results: the int and float slots of call k.
struct Results {
    bool isFloat[kResultSlots] = {};
};

// "$k" (or "$" for the last call): the result of call k, or null.
const char* resultOf(const std::string& w, int calls, const Results& results, bool wantFloat, std::string* out)
{
    if (w.empty() || w[0] != '$' || calls == 0) return nullptr;
    int k = calls - 1;
    if (w.size() > 1) k = std::atoi(w.c_str() + 1);
    if (k < 0) k = -k;
    k %= calls < kResultSlots ? calls : kResultSlots;
    *out = (wantFloat && results.isFloat[k] ? "fr[" : "r[") + std::to_string(k) + "]";
    return out->c_str();
}

bool isIntWord(const std::string& w, long long* v)
{
    if (w.empty() || w.size() > 20) return false;
    char* end = nullptr;
    *v = std::strtoll(w.c_str(), &end, 10);
    return *end == 0 && (std::isdigit((unsigned char)w[0]) || (w.size() > 1 && w[0] == '-'));
}

bool isFloatWord(const std::string& w, double* v)
{
    if (w.empty() || w.size() > 30) return false;
    char* end = nullptr;
    *v = std::strtod(w.c_str(), &end);
    return *end == 0 && (std::isdigit((unsigned char)w[0]) || w[0] == '-' || w[0] == '.');
}

std::string intValue(long long v)
{
    if (v <= INT_MIN) return "imin";
    if (v >= INT_MAX) return "2147483647";
    return std::to_string(v);
}

std::string floatValue(double v)
{
    if (std::isnan(v)) return "fnan";
    if (std::isinf(v)) return v > 0 ? "finf" : "-finf";
    if (std::fabs(v) >= 1e9) return v > 0 ? "fbig" : "-fbig";
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
}

// A quoted word "..." as a literal: printable characters without quotes or
// backslashes, at most 64.
std::string literalOf(const std::string& w)
{
    std::string s = "\"";
    for (size_t i = 1; i + 1 < w.size() && s.size() < 65; ++i) {
        const char c = w[i];
        if (c >= 32 && c < 127 && c != '"' && c != '\\') s += c;
    }
    return s + "\"";
}

std::string argument(char code, const std::string& w, uint32_t h, int calls, const Results& results)
{
    std::string scratch;
    long long iv;
    double fv;
    switch (code) {
    case 'i':
        if (resultOf(w, calls, results, false, &scratch)) return scratch;
        if (const char* v = lookup(kIntWords, w)) return v;
        if (isIntWord(w, &iv)) return intValue(iv);
        return pick(kInts, w.empty() ? h : hashOf(w));
    case 'f':
        if (resultOf(w, calls, results, true, &scratch)) return scratch;
        if (const char* v = lookup(kFloatWords, w)) return v;
        if (isFloatWord(w, &fv)) return floatValue(fv);
        return pick(kFloats, w.empty() ? h : hashOf(w));
    case 'v':
        if (const char* v = lookup(kVectorWords, w)) return v;
        return pick(kVectors, w.empty() ? h : hashOf(w));
    case 'm':
        if (const char* v = lookup(kMatrixWords, w)) return v;
        return pick(kMatrices, w.empty() ? h : hashOf(w));
    case 'p':
        if (const char* v = lookup(kPixelWords, w)) return v;
        return pick(kPixels, w.empty() ? h : hashOf(w));
    default:  // 's'
        if (w.size() >= 2 && w.front() == '"' && w.back() == '"') return literalOf(w);
        if (const char* v = lookup(kTextWords, w)) return v;
        return pickWord(kTextWords, w.empty() ? h : hashOf(w));
    }
}

// An argument of a variadic native: its kind guessed from the word.
std::string variadicArgument(const std::string& w, int calls, const Results& results)
{
    static const char* const kAny[] = {"r[0]", "fnan", "vn", "mn", "pn", "t8", "slong", "imin", "fbig", "vh"};
    std::string scratch;
    long long iv;
    double fv;
    if (resultOf(w, calls, results, false, &scratch)) return scratch;
    if (isIntWord(w, &iv)) return intValue(iv);
    if (isFloatWord(w, &fv)) return floatValue(fv);
    if (const char* v = lookup(kTextWords, w)) return v;
    if (const char* v = lookup(kFloatWords, w)) return v;
    if (w.size() >= 2 && w.front() == '"' && w.back() == '"') return literalOf(w);
    return pick(kAny, hashOf(w));
}

std::vector<std::string> wordsOf(const std::string& line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == ',' || line[i] == '\r')) ++i;
        if (i >= line.size()) break;
        size_t j = i;
        if (line[i] == '"') {
            j = line.find('"', i + 1);
            j = j == std::string::npos ? line.size() : j + 1;
        } else {
            while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != ',' && line[j] != '\r') ++j;
        }
        words.push_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

const Callable* callableNamed(const std::string& word)
{
    const std::vector<Callable>& list = callables();
    for (const Callable& c : list)
        if (c.name == word) return &c;
    return &list[hashOf(word) % list.size()];
}

// The globals every program starts with, and the OPEN() lines that give them
// their values (the script has no exponent literals and no NaN).
const char* const kGlobals =
    "int r[64];\nfloat fr[64];\nint imin;\nfloat fbig;\nfloat finf;\nfloat fnan;\nfloat fmax;\nfloat ftiny;\n"
    "vector vz;\nvector vo;\nvector vn;\nvector vi;\nvector vh;\nvector vd;\n"
    "matrix mz;\nmatrix mi;\nmatrix mn;\nmatrix mh;\npixel pz;\npixel po;\npixel pn;\npixel ph;\n"
    "char t1[1];\nchar t8[8];\nchar t64[64];\nchar t256[256];\nchar slong[5001];\n"
    "string s0 = \"a b,c [d] (e) f\";\nstring sfmt = \"%s%s%n%x%d%999999999d%.99999f%c%p%%\";\n";
const char* const kPrelude =
    "imin = -2147483647 - 1;\nfbig = 1000000.0;\nfbig = fbig * fbig * fbig * fbig * fbig;\n"
    "finf = fbig * fbig * fbig;\nfnan = finf - finf;\nfmax = fbig * 100000000.0;\n"
    "ftiny = 0.0000000001 / fbig;\n"
    "vo.x = 1.0;\nvo.y = 1.0;\nvo.z = 1.0;\nvn.x = fnan;\nvn.y = fnan;\nvn.z = fnan;\n"
    "vi.x = finf;\nvi.y = -finf;\nvi.z = finf;\nvh.x = fbig;\nvh.y = -fbig;\nvh.z = fbig;\n"
    "vd.x = ftiny;\nvd.y = ftiny;\nvd.z = ftiny;\n"
    "matrixEulers(mi, 0.0, 0.0, 0.0);\nmatrixEulers(mn, fnan, fnan, fnan);\n"
    "matrixEulers(mh, 0.0, 0.0, 0.0);\nmatrixTranslate(mh, fbig, fbig, fbig);\n"
    "po.x = 1.0;\npo.y = 1.0;\npn.x = fnan;\npn.y = fnan;\nph.x = fbig;\nph.y = -fbig;\n"
    "memmove(slong, 0, "
    "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\", 0, 200);\n"
    "memmove(slong, 200, slong, 0, 200);\nmemmove(slong, 400, slong, 0, 400);\nmemmove(slong, 800, slong, 0, 800);\n"
    "memmove(slong, 1600, slong, 0, 1600);\nmemmove(slong, 3200, slong, 0, 1800);\n";

struct Program {
    std::string text;
    int frames = 1;
};

Program programOf(const uint8_t* data, size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string bodies[3];  // OPEN, LOOP, CLOSE
    int part = 0, calls = 0, frames = 1;
    Results results;
    size_t at = 0;
    for (int line = 0; at < input.size() && calls < kMaxCalls; ++line) {
        size_t end = input.find('\n', at);
        if (end == std::string::npos) end = input.size();
        const std::vector<std::string> words = wordsOf(input.substr(at, end - at));
        at = end + 1;
        if (words.empty()) continue;
        if (words[0] == "LOOP" && part == 0) {
            part = 1;
            frames = words.size() > 1 ? std::atoi(words[1].c_str()) : 2;
            frames = frames < 1 ? 1 : frames > kMaxFrames ? kMaxFrames : frames;
            continue;
        }
        if (words[0] == "CLOSE" && part < 2) {
            part = 2;
            continue;
        }
        const Callable& c = *callableNamed(words[0]);
        const uint32_t h = hashOf(c.name, 0x9e3779b9u + (uint32_t)line);
        std::string args;
        if (c.codes == "...") {
            for (size_t k = 1; k < words.size() && k <= 8; ++k)
                args += (k > 1 ? ", " : "") + variadicArgument(words[k], calls, results);
        } else {
            for (size_t k = 0; k < c.codes.size(); ++k) {
                const std::string w = k + 1 < words.size() ? words[k + 1] : std::string();
                args += (k ? ", " : "") + argument(c.codes[k], w, hashOf(std::to_string(k), h), calls, results);
            }
        }
        const int slot = calls % kResultSlots;
        results.isFloat[slot] = c.returnsFloat;
        bodies[part] +=
            std::string(c.returnsFloat ? "fr[" : "r[") + std::to_string(slot) + "] = " + c.name + "(" + args + ");\n";
        ++calls;
    }
    Program p;
    p.frames = part >= 1 ? frames : 1;
    p.text = std::string(kGlobals) + "void OPEN()\n{\n" + kPrelude + bodies[0] + "}\nvoid LOOP()\n{\n" + bodies[1] +
             "}\nvoid CLOSE()\n{\n" + bodies[2] + "}\n";
    return p;
}

// ---- the sandbox ----

std::string sandbox;      // the private folder
std::string packageDir;   // sandbox/a/b/pkg: the package folder and the working folder
std::string startFolder;  // the fuzzer's own working folder, given back after each run

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

void emptyFolder(const std::string& folder)
{
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
    for (const std::string& n : names) nftw((folder + "/" + n).c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// The names in a folder other than those of `keep`.
std::vector<std::string> strayEntries(const std::string& folder, std::initializer_list<const char*> keep)
{
    std::vector<std::string> stray;
    DIR* d = opendir(folder.c_str());
    if (!d) return stray;
    while (dirent* e = readdir(d)) {
        const char* n = e->d_name;
        if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) continue;
        bool kept = false;
        for (const char* k : keep) kept = kept || std::strcmp(n, k) == 0;
        if (!kept) stray.push_back(folder + "/" + n);
    }
    closedir(d);
    return stray;
}

void makeSandbox()
{
    char root[] = "/tmp/kru-native-fuzz-XXXXXX";
    if (!mkdtemp(root)) std::abort();
    sandbox = root;
    // The root holds a/, home/ and tmp/; a/ holds b/, b/ holds pkg/: "../x"
    // and "../../../x" from the package folder stay inside the sandbox.
    for (const char* f : {"/a", "/a/b", "/a/b/pkg", "/home", "/tmp"}) mkdir((sandbox + f).c_str(), 0755);
    packageDir = sandbox + "/a/b/pkg";
    char here[4096];
    if (!getcwd(here, sizeof here)) std::abort();
    startFolder = here;
    setenv("HOME", (sandbox + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (sandbox + "/home").c_str(), 1);
    setenv("TMPDIR", (sandbox + "/tmp").c_str(), 1);
}

// A write that left the allowed folders through a hostile path ends the run
// as a finding.
void checkConfinement()
{
    std::vector<std::string> stray = strayEntries(sandbox, {"a", "home", "tmp"});
    for (const std::string& s : strayEntries(sandbox + "/a", {"b"})) stray.push_back(s);
    for (const std::string& s : strayEntries(sandbox + "/a/b", {"pkg"})) stray.push_back(s);
    struct stat st;
    if (stat("/nonexistent-kru", &st) == 0) stray.push_back("/nonexistent-kru");
    if (stray.empty()) return;
    for (const std::string& s : stray)
        std::fprintf(stderr, "native_calls: a write outside the allowed folders: %s\n", s.c_str());
    std::abort();
}

FILE* sink()
{
    static FILE* f = std::fopen("/dev/null", "w");
    return f;
}

bool printing() { return std::getenv("KRU_NATIVE_FUZZ_PRINT") != nullptr; }

// The dictionary: every callable native's name, the argument words, the
// result references and the frame lines.
void writeDictionary(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) std::abort();
    std::fprintf(f, "# Written by fuzz_native_calls_fuzz (KRU_NATIVE_FUZZ_WRITE=fuzz); do not edit.\n");
    std::fprintf(f, "# The callable natives, then the argument words and the frame lines.\n");
    for (const Callable& c : callables()) std::fprintf(f, "\"%s \"\n", c.name.c_str());
    std::vector<std::string> seen;
    auto word = [&](const std::string& w) {
        if (std::find(seen.begin(), seen.end(), w) != seen.end()) return;
        seen.push_back(w);
        std::fprintf(f, "\"%s\"\n", w.c_str());
    };
    for (const Word& w : kIntWords) word(std::string(" ") + w.word);
    for (const Word& w : kFloatWords) word(std::string(" ") + w.word);
    for (const Word& w : kTextWords) word(std::string(" ") + w.word);
    for (const char* w : {" $", " $0", " $1", " $2", " $3", " -1", " 0", " 2147483647", " 1e30", " \\\"../x\\\""})
        word(w);
    for (const char* w : {"\\x0ALOOP 4\\x0A", "\\x0ALOOP\\x0A", "\\x0ACLOSE\\x0A", "\\x0A"}) word(w);
    std::fclose(f);
}

// The seed corpus: one input per family file, its natives in table order
// (at most eight), each later one given the first call's result as its
// first number, the last again in LOOP and the first in CLOSE.
void writeSeeds(const std::string& folder)
{
    std::vector<std::string> files;
    for (const Callable& c : callables())
        if (!c.file.empty() && std::find(files.begin(), files.end(), c.file) == files.end()) files.push_back(c.file);
    for (const std::string& file : files) {
        // Those that make something come first, so that the others get it.
        std::vector<const Callable*> members;
        for (int makers = 1; makers >= 0; --makers)
            for (const Callable& c : callables()) {
                const bool maker = c.name.rfind("new", 0) == 0 || c.name.rfind("create", 0) == 0 ||
                                   c.name.rfind("load", 0) == 0 || c.name.rfind("init", 0) == 0;
                if (c.file == file && maker == (makers == 1) && members.size() < 8) members.push_back(&c);
            }
        std::string text;
        auto line = [&](const Callable& c, bool chained) {
            text += c.name;
            const size_t first = c.codes.find_first_of("if");
            if (chained && c.codes != "..." && first != std::string::npos) {
                for (size_t k = 0; k < first; ++k) text += " -";
                text += " $0";
            }
            text += "\n";
        };
        for (size_t k = 0; k < members.size(); ++k) line(*members[k], k > 0);
        text += "LOOP 2\n";
        line(*members.back(), members.size() > 1);
        text += "CLOSE\n";
        line(*members.front(), false);
        std::string stem = file;
        const size_t slash = stem.rfind('/');
        if (slash != std::string::npos) stem = stem.substr(slash + 1);
        const size_t dot = stem.rfind('.');
        if (dot != std::string::npos) stem = stem.substr(0, dot);
        FILE* f = std::fopen((folder + "/" + stem + ".txt").c_str(), "w");
        if (!f) std::abort();
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    makeSandbox();
    runStaticSetup(StaticSetupHooks{registerScriptBindings});
    registerScriptBindings();
    callables();
    // KRU_NATIVE_FUZZ_WRITE=DIR (the source's fuzz/ folder) writes the
    // dictionary and the seed corpus from the native table, then exits.
    if (const char* out = std::getenv("KRU_NATIVE_FUZZ_WRITE")) {
        const std::string dir = out;
        writeDictionary(dir + "/native_calls.dict");
        mkdir((dir + "/corpus").c_str(), 0755);
        mkdir((dir + "/corpus/native_calls").c_str(), 0755);
        writeSeeds(dir + "/corpus/native_calls");
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) return 0;
    const Program program = programOf(data, size);
    if (printing()) std::fprintf(stderr, "---- frames %d\n%s", program.frames, program.text.c_str());

    for (const std::string& f : {packageDir, sandbox + "/home", sandbox + "/tmp"}) emptyFolder(f);
    if (chdir(packageDir.c_str()) != 0) std::abort();
    std::snprintf(packageFolder, sizeof packageFolder, "%s", packageDir.c_str());
    packageFilePrefix[0] = 0;
    scriptCurrentPath[0] = 0;
    setScriptWritesConfined(true);

    SceneContext* saved = currentScene;
    SceneContext* scene = newSceneContext();
    currentScene = scene;

    ScriptRunOptions options;
    options.frames = program.frames;
    options.lineBudget = kLineBudget;
    runScriptText(program.text.c_str(), options, sink(), printing() ? stderr : sink());

    for (int n = kScriptFileSlots - 1; n >= 0; --n) scriptFileClose(n);
    for (int n = 0; n < kSecondaryScenes; ++n)
        if (secondaryScenes[n]) freeSecondaryScene(n);
    currentScene = saved;
    // What the player's scene close frees of a scene's script-made records:
    // the material contexts, the voxel object, the dialogs.
    for (MeshObject*& m : scene->materials) {
        deleteMeshObject(m);
        m = nullptr;
    }
    deleteMeshObject(scene->voxelObject);
    scene->voxelObject = nullptr;
    resetDialogTables();
    releaseWorldAndAddedObjects(scene);
    deleteSceneContext(scene);
    // libFuzzer writes corpus and artifact files by the paths it was given.
    if (chdir(startFolder.c_str()) != 0) std::abort();
    checkConfinement();
    return 0;
}
