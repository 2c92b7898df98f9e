// Runs short scripts that call the string and memory natives with fuzzed
// arguments: each input byte chooses a native of the string, text and memory
// families, and the bytes after it its arguments (edge numbers, direct text
// variables of several capacities, names of variables of every kind, and
// short literals, formats included). The scripts run through the script
// runner with a line budget; every native writes only through the natives'
// bounded API, so no argument may reach outside a variable.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/script_runner.h"
#include "bindings/native_records.h"
#include "bindings/script_bindings.h"

namespace {

constexpr size_t kMaxInput = 2048;
constexpr int kMaxCalls = 24;
constexpr int64_t kLineBudget = 20000;

struct Callable {
    std::string name;
    std::string codes;  // "..." for variadic
};

bool fuzzedFamily(const char* file)
{
    static const char* const kFiles[] = {"natives/script_memory.cpp", "natives/string_arrays.cpp",
                                         "natives/string_format.cpp", "natives/text_arrays.cpp"};
    if (file == nullptr) return false;
    for (const char* f : kFiles)
        if (std::strcmp(file, f) == 0) return true;
    return false;
}

const std::vector<Callable>& callables()
{
    static std::vector<Callable> list;
    if (!list.empty()) return list;
    registerScriptBindings();
    for (int i = 0; i < kScriptNativeCount; ++i) {
        const NativeRecordInfo* info = nativeRecordInfo(i);
        if (info == nullptr || info->secondRecord || !fuzzedFamily(nativeRecordBodyFile(i))) continue;
        std::string text = info->signature;
        const size_t open = text.find('(');
        const size_t start = text.rfind(' ', open);
        if (open == std::string::npos || start == std::string::npos) continue;
        std::string name = text.substr(start + 1, open - start - 1);
        if (name == "waitMS" || name == "listdirString") continue;  // time and the file system are not fuzzed
        list.push_back({name, info->paramCodes != nullptr ? info->paramCodes : ""});
    }
    return list;
}

const char* const kGlobals =
    "char t0[1];\nchar t1[8];\nchar t2[64];\nstring s0 = \"a b,c [d] (e) f\";\nint ia[4];\nfloat fa[4];\n"
    "int gi;\nfloat gf;\nvector gv;\npixel gp;\nquaternion gq;\n";
const char* const kDirect[] = {"t0", "t1", "t2", "s0"};
const char* const kNames[] = {"t0", "t1", "t2", "s0", "ia", "fa", "gi", "gf", "gv", "nothing", "li", "lt"};
const char* const kInts[] = {"0",     "1",     "-1",    "2",      "3",          "4",           "7",     "8",
                             "9",     "63",    "64",    "255",    "256",        "1023",        "1024",  "32767",
                             "32768", "32769", "65536", "-32768", "2147483647", "-2147483647", "100000"};
const char* const kFloats[] = {"0", "1.5", "-2.25", "1e30", "-1e30", "0.0001", "3"};
const char kLiteralChars[] = "ab %d%f%s%c%i%g[]()<>,:;.-+09xyzAZ";

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
    bool done() const { return at >= size; }
};

std::string literal(Reader& r)
{
    std::string s = "\"";
    const int n = r.next() % 12;
    for (int i = 0; i < n; i++) s += kLiteralChars[r.next() % (sizeof(kLiteralChars) - 1)];
    return s + "\"";
}

std::string textArgument(Reader& r)
{
    const uint8_t k = r.next();
    switch (k % 3) {
    case 0: return kDirect[(k / 3) % (sizeof(kDirect) / sizeof(kDirect[0]))];
    case 1: return std::string("\"") + kNames[(k / 3) % (sizeof(kNames) / sizeof(kNames[0]))] + "\"";
    default: return literal(r);
    }
}

std::string argument(Reader& r, char code)
{
    switch (code) {
    case 'i': return kInts[r.next() % (sizeof(kInts) / sizeof(kInts[0]))];
    case 'f': return kFloats[r.next() % (sizeof(kFloats) / sizeof(kFloats[0]))];
    case 's': return textArgument(r);
    case 'v': return "gv";
    case 'p': return "gp";
    default: return "0";
    }
}

// Variadic natives: two to six arguments of any kind.
std::string variadicArguments(Reader& r)
{
    static const char* const kAny[] = {"gv", "gp", "gq", "gi", "gf", "t1", "t2"};
    std::string args;
    const int n = 2 + r.next() % 5;
    for (int i = 0; i < n; i++) {
        const uint8_t k = r.next();
        std::string a = k % 2 ? textArgument(r) : kAny[(k / 2) % (sizeof(kAny) / sizeof(kAny[0]))];
        args += (i ? "," : "") + a;
    }
    return args;
}

FILE* sink()
{
    static FILE* f = std::fopen("/dev/null", "w");
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) return 0;
    const std::vector<Callable>& list = callables();
    if (list.empty()) return 0;
    Reader r{data, size};
    std::string body = "int li;\nchar lt[4];\n";
    for (int call = 0; call < kMaxCalls && !r.done(); call++) {
        const Callable& c = list[(static_cast<size_t>(r.next()) << 8 | r.next()) % list.size()];
        std::string args;
        if (c.codes == "...") {
            args = variadicArguments(r);
        } else {
            for (size_t k = 0; k < c.codes.size(); k++) args += (k ? "," : "") + argument(r, c.codes[k]);
        }
        body += c.name + "(" + args + ");\n";
    }
    const std::string text =
        std::string(kGlobals) + "void OPEN()\n{\n" + body + "}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";
    ScriptRunOptions options;
    options.frames = 1;
    options.lineBudget = kLineBudget;
    runScriptText(text.c_str(), options, sink(), sink());
    return 0;
}
