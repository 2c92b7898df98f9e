// Machine-state natives: every global of the running program written by name
// into an open file number, plain or with zlib streams, and read back into
// the globals of the same or a later program by name and kind. The readers
// trust nothing in the file: names are terminated, counts, sizes and
// compressed lengths are bounded by the bytes left, an entry is read whole
// before its global changes, and a truncated or corrupt file stops at the
// break (reported by 666) with the globals it did not reach unchanged.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "natives/file_table.h"
#include "natives/machine_states.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"

namespace {

constexpr int kNameBytes = 128;
constexpr int32_t kNoData = -1;
constexpr int32_t kSizeMismatch = -1;
constexpr int32_t kNotRestored = 666;
constexpr int kListEntryMax = 255;
// zlib's deflate never packs more than 1,032 bytes into one.
constexpr int64_t kInflateRatio = 1032;

using Form = MachineStateForm;

struct Globals {
    ScriptFunction* function = nullptr;
    ScriptVariable* vars = nullptr;
    int count = 0;
};

Globals programGlobals(ScriptFunction* function = nativeRunningFunction(nullptr))
{
    Globals g;
    g.function = function;
    ScriptMachine* m = g.function ? g.function->machine : nullptr;
    if (m && m->globals && m->globalCount > 0) {
        g.vars = m->globals;
        g.count = m->globalCount;
    }
    return g;
}

bool carriesData(int32_t type)
{
    return type == kVarInt || type == kVarFloat || type == kVarText || type == kVarIntArray || type == kVarFloatArray ||
           type == kVarStruct;
}

// The bytes an entry's value holds and where they are; 0 (no data) for other kinds.
int64_t dataSize(const Globals& g, ScriptVariable* v, uint8_t** where)
{
    *where = nullptr;
    if (!carriesData(v->type)) return 0;
    if (v->type == kVarInt) {
        *where = reinterpret_cast<uint8_t*>(&v->intValue);
        return 4;
    }
    if (v->type == kVarFloat) {
        *where = reinterpret_cast<uint8_t*>(&v->floatValue);
        return 4;
    }
    int64_t bytes = 0;
    *where = nativeVariableStorage(g.function, v, &bytes);
    if (!*where || bytes > INT32_MAX) return 0;
    return bytes;
}

// The names of a buffer of `nb` names `stride` bytes apart, each read no
// further than the buffer's storage.
std::vector<std::string> strideNames(const Globals& g, ScriptVariable* cell, int stride, int nb)
{
    std::vector<std::string> names;
    if (!cell->text || stride <= 0 || nb <= 0) return names;
    int64_t room = nativeCellTextCapacity(g.function, cell);
    for (int64_t j = 0; j < nb && j * stride < room; ++j) {
        int64_t left = room - j * stride;
        size_t len = strnlen(cell->text + j * stride, (size_t)(left < stride ? left : stride));
        names.emplace_back(cell->text + j * stride, len);
    }
    return names;
}

// The names of a ";" list (no blanks trimmed; an empty text names nothing).
std::vector<std::string> listNames(const ScriptVariable& cell)
{
    std::vector<std::string> names;
    if (!cell.text) return names;
    std::string s = cell.text;
    size_t i = 0;
    while (i <= s.size()) {
        size_t j = s.find(';', i);
        if (j == std::string::npos) j = s.size();
        if (j > i) names.push_back(s.substr(i, std::min<size_t>(j - i, kListEntryMax)));
        i = j + 1;
    }
    return names;
}

bool named(const std::vector<std::string>& names, const char* name)
{
    for (const std::string& n : names)
        if (n == name) return true;
    return false;
}

// ---- writing ----

// Writes into an open file, or into `bytes` when no file is given.
struct Writer {
    ScriptFile* file;
    std::vector<uint8_t>* bytes = nullptr;
    bool ok = true;
    void put(const void* p, int64_t n)
    {
        if (file) {
            ok = scriptFileWriteBytes(file, p, n) && ok;
        } else if (n > 0) {
            bytes->insert(bytes->end(), (const uint8_t*)p, (const uint8_t*)p + n);
        }
    }
    void putInt(int32_t x) { put(&x, 4); }
};

int32_t writeState(Writer& w, const Globals& g, Form form, const std::vector<std::string>& excepted,
                   const std::vector<std::string>& leftOut);

// excepted: written with the marker; left out: not written at all.
int32_t writeState(ScriptVariable* p, Form form, const std::vector<std::string>& excepted,
                   const std::vector<std::string>& leftOut)
{
    ScriptFile* f = scriptFileAt(p[0].intValue);
    if (!f || !f->writing) return 0;
    Writer w{f};
    return writeState(w, programGlobals(), form, excepted, leftOut);
}

int32_t writeState(Writer& w, const Globals& g, Form form, const std::vector<std::string>& excepted,
                   const std::vector<std::string>& leftOut)
{
    int64_t result = 4;
    int32_t count = 0;
    for (int i = 0; i < g.count; ++i) {
        ScriptVariable* v = &g.vars[i];
        const char* name = v->name ? v->name : "";
        if (named(leftOut, name)) continue;
        ++count;
        uint8_t* where;
        int64_t size = dataSize(g, v, &where);
        result += size > 0 && !named(excepted, name) ? 136 + size : 132;
    }
    w.putInt(count);
    for (int i = 0; i < g.count; ++i) {
        ScriptVariable* v = &g.vars[i];
        const char* name = v->name ? v->name : "";
        if (named(leftOut, name)) continue;
        char nameBytes[kNameBytes] = {};
        strncpy(nameBytes, name, kNameBytes - 1);
        w.put(nameBytes, kNameBytes);
        uint8_t* where;
        int64_t size = dataSize(g, v, &where);
        if (size <= 0 || named(excepted, name)) {
            w.putInt(kNoData);
            continue;
        }
        w.putInt(v->type);
        w.putInt((int32_t)size);
        if (form == Form::Plain || v->type == kVarInt || v->type == kVarFloat) {
            w.put(where, size);
            continue;
        }
        std::vector<uint8_t> scratch(where, where + size);
        uLongf packed = compressBound((uLong)size);
        std::vector<Bytef> out(packed);
        if (compress2(out.data(), &packed, scratch.data(), (uLong)size, 1) != Z_OK) packed = 0;
        w.putInt((int32_t)packed);
        w.put(out.data(), (int64_t)packed);
    }
    if (!w.ok) fprintf(stderr, "machine state: write failed\n");
    return result > INT32_MAX ? INT32_MAX : (int32_t)result;
}

int32_t fileWriteMachineState(ScriptVariable* p) { return writeState(p, Form::Plain, {}, {}); }

int32_t fileWriteMachineStateExcept(ScriptVariable* p)
{
    Globals g = programGlobals();
    return writeState(p, Form::Plain, strideNames(g, &p[1], p[2].intValue, p[3].intValue), {});
}

int32_t fileWriteMachineStateZlib(ScriptVariable* p) { return writeState(p, Form::Zlib, {}, {}); }

int32_t fileWriteMachineStateZlibWithout(ScriptVariable* p) { return writeState(p, Form::Zlib, {}, listNames(p[1])); }

// ---- reading ----

struct Reader {
    ScriptFile* file;
    int64_t left() const { return scriptFileBytesLeft(file); }
    bool get(void* out, int64_t n)
    {
        if (n < 0 || n > left()) return false;
        return scriptFileReadBytes(file, out, n) == n;
    }
    bool getInt(int32_t* x) { return get(x, 4); }
    bool skip(int64_t n)
    {
        if (n < 0 || n > left()) return false;
        scriptFileSkip(file, n);
        return true;
    }
};

// Skips an entry's value: size raw bytes (plain form, ints and floats), else
// a compressed length and that many bytes.
bool skipValue(Reader& r, Form form, int32_t kind, int32_t size)
{
    if (form == Form::Plain || kind == kVarInt || kind == kVarFloat) return r.skip(size);
    int32_t packed;
    return r.getInt(&packed) && r.skip(packed);
}

// Reads an entry's whole value into bytes (size bytes, zero-filled where a
// zlib stream gives fewer); false when the file ends first or the lengths are
// impossible.
bool readValue(Reader& r, Form form, int32_t kind, int32_t size, std::vector<uint8_t>* bytes)
{
    if (kind == kVarInt || kind == kVarFloat) {
        bytes->assign(4, 0);
        return r.get(bytes->data(), 4) && (size == 4 || r.skip(size - 4));
    }
    if (form == Form::Plain) {
        if (size > r.left()) return false;
        bytes->assign((size_t)size, 0);
        return r.get(bytes->data(), size);
    }
    int32_t packed;
    if (!r.getInt(&packed) || packed < 0 || packed > r.left()) return false;
    if ((int64_t)size > (int64_t)packed * kInflateRatio + 64) return false;
    std::vector<Bytef> in((size_t)packed);
    if (!r.get(in.data(), packed)) return false;
    bytes->assign((size_t)size, 0);
    uLongf out = (uLongf)size;
    uncompress(bytes->data(), &out, in.data(), (uLong)packed);  // a failed inflate leaves zeros
    return true;
}

void restore(const Globals& g, ScriptVariable* v, const std::vector<uint8_t>& bytes, int64_t current)
{
    switch (v->type) {
    case kVarInt: memcpy(&v->intValue, bytes.data(), 4); break;
    case kVarFloat: memcpy(&v->floatValue, bytes.data(), 4); break;
    case kVarText: {
        // A new buffer of the larger of the stored size and the capacity,
        // zero-filled and always ended.
        int64_t room = (int64_t)bytes.size() > current ? (int64_t)bytes.size() : current;
        std::vector<uint8_t> text((size_t)room, 0);
        memcpy(text.data(), bytes.data(), bytes.size());
        nativeReplaceText(v, text.data(), room);
        break;
    }
    default: nativeWriteBytes(g.function, v, 0, bytes.data(), (int64_t)bytes.size()); break;
    }
}

int32_t readState(ScriptFile* f, const Globals& g, Form form, const std::vector<std::string>& skipped)
{
    if (!f || f->writing) return kNotRestored;
    Reader r{f};
    int32_t result = 0;
    int32_t count;
    if (!r.getInt(&count) || count < 0) {
        fprintf(stderr, "machine state: the file is truncated or not a machine state\n");
        return kNotRestored;
    }
    // Each entry takes at least a name and a kind, so a count the file cannot
    // hold ends at the break below.
    for (int32_t e = 0; e < count; ++e) {
        char name[kNameBytes];
        int32_t kind, size;
        if (!r.get(name, kNameBytes) || !r.getInt(&kind)) goto broken;
        name[kNameBytes - 1] = 0;
        if (kind < 0) continue;
        if (!r.getInt(&size)) goto broken;
        if (size <= 0) continue;
        if (named(skipped, name)) {
            if (!skipValue(r, form, kind, size)) goto broken;
            continue;
        }
        {
            ScriptVariable* match = nullptr;
            for (int i = 0; i < g.count; ++i)
                if (g.vars[i].name && strcmp(g.vars[i].name, name) == 0 && g.vars[i].type == kind) match = &g.vars[i];
            if (!match) {
                if (!skipValue(r, form, kind, size)) goto broken;
                result = kNotRestored;
                continue;
            }
            std::vector<uint8_t> bytes;
            if (!readValue(r, form, kind, size, &bytes)) goto broken;
            uint8_t* where;
            int64_t current = dataSize(g, match, &where);
            if (current != size) result = kSizeMismatch;
            restore(g, match, bytes, current);
        }
    }
    return result;
broken:
    fprintf(stderr, "machine state: the file is truncated or corrupt; the globals after the break keep their values\n");
    return kNotRestored;
}

int32_t readState(ScriptVariable* p, Form form, const std::vector<std::string>& skipped)
{
    return readState(scriptFileAt(p[0].intValue), programGlobals(), form, skipped);
}

int32_t fileReadMachineState(ScriptVariable* p) { return readState(p, Form::Plain, {}); }

int32_t fileReadMachineStateExcept(ScriptVariable* p)
{
    Globals g = programGlobals();
    return readState(p, Form::Plain, strideNames(g, &p[1], p[2].intValue, p[3].intValue));
}

int32_t fileReadMachineStateZlib(ScriptVariable* p) { return readState(p, Form::Zlib, {}); }

int32_t fileReadMachineStateZlibWithout(ScriptVariable* p) { return readState(p, Form::Zlib, listNames(p[1])); }

int32_t readMachineStateBytes(const uint8_t* bytes, int64_t length, ScriptFunction* function,
                              const std::vector<std::string>& skipped);

// ---- the in-memory forms ----

// The stream lives in a local char* of the calling function named by the
// first argument; null (the natives give -1) for any other variable.
ScriptVariable* streamVariable(const Globals& g, ScriptVariable* nameCell)
{
    if (!g.function || nameCell->type != kVarText) return nullptr;
    std::string name = nativeCellText(g.function, nameCell);
    ScriptVariable* v = nativeLocalVariable(g.function, nativeLocalIndex(g.function, name.c_str()));
    return v && v->type == kVarText ? v : nullptr;
}

// The zlib stream of every global (less those of the list) as the new text
// buffer of the local; its length, -1 without the local or memory.
int32_t memWriteState(ScriptVariable* p, const std::vector<std::string>& leftOut)
{
    Globals g = programGlobals();
    ScriptVariable* target = streamVariable(g, &p[0]);
    if (!target) return -1;
    std::vector<uint8_t> bytes;
    Writer w{nullptr, &bytes};
    writeState(w, g, Form::Zlib, {}, leftOut);
    if (bytes.size() > INT32_MAX || !nativeReplaceText(target, bytes.data(), (int64_t)bytes.size())) return -1;
    return (int32_t)bytes.size();
}

int32_t memReadState(ScriptVariable* p, const std::vector<std::string>& skipped)
{
    Globals g = programGlobals();
    ScriptVariable* source = streamVariable(g, &p[0]);
    if (!source) return -1;
    int64_t room = 0;
    uint8_t* at = nativeVariableStorage(g.function, source, &room);
    if (!at || room < 4) return 0;
    // The globals restored may share buffers with the local: read from a copy.
    std::vector<uint8_t> bytes(at, at + room);
    return readMachineStateBytes(bytes.data(), (int64_t)bytes.size(), g.function, skipped);
}

int32_t memWriteMachineStateZlib(ScriptVariable* p) { return memWriteState(p, {}); }
int32_t memWriteMachineStateZlibWWithout(ScriptVariable* p) { return memWriteState(p, listNames(p[1])); }
int32_t memReadMachineStateZlib(ScriptVariable* p) { return memReadState(p, {}); }
int32_t memReadMachineStateZlibWithout(ScriptVariable* p) { return memReadState(p, listNames(p[1])); }

const NativeBody kMachineStateBodies[] = {
    {"int fileWriteMachineState(int file)", fileWriteMachineState, nullptr, nullptr},
    {"int fileWriteMachineStateExcept(int file,char *list,int size,int nb)", fileWriteMachineStateExcept, nullptr,
     nullptr},
    {"int fileWriteMachineStateZlib(int file)", fileWriteMachineStateZlib, nullptr, nullptr},
    {"int fileWriteMachineStateZlibWithout(int file,char *strlist)", fileWriteMachineStateZlibWithout, nullptr,
     nullptr},
    {"int fileReadMachineState(int file)", fileReadMachineState, nullptr, nullptr},
    {"int fileReadMachineStateExcept(int file,char *list,int size,int nb)", fileReadMachineStateExcept, nullptr,
     nullptr},
    {"int fileReadMachineStateZlib(int file)", fileReadMachineStateZlib, nullptr, nullptr},
    {"int fileReadMachineStateZlibWithout(int file,char *strlist)", fileReadMachineStateZlibWithout, nullptr, nullptr},
    {"int memWriteMachineStateZlib(char *_svar)", memWriteMachineStateZlib, nullptr, nullptr},
    {"int memWriteMachineStateZlibWWithout(char *_svar,char *strlist)", memWriteMachineStateZlibWWithout, nullptr,
     nullptr},
    {"int memReadMachineStateZlib(char *_svar)", memReadMachineStateZlib, nullptr, nullptr},
    {"int memReadMachineStateZlibWithout(char *_svar,char *strlist)", memReadMachineStateZlibWithout, nullptr, nullptr},
};

}  // namespace

namespace {

// A stream in memory read as an open file over its bytes; an empty stream
// (a count below 1) restores nothing and gives 0.
int32_t readMachineStateBytes(const uint8_t* bytes, int64_t length, ScriptFunction* function,
                              const std::vector<std::string>& skipped)
{
    if (!bytes || length < 4 || length > INT32_MAX) return 0;
    int32_t count;
    memcpy(&count, bytes, 4);
    if (count < 1) return 0;
    ScriptFile reader{};
    assetFileOpenMemory(&reader.asset, bytes, (int)length);
    return readState(&reader, programGlobals(function), Form::Zlib, skipped);
}

}  // namespace

int32_t readMachineStateMemory(const uint8_t* bytes, int64_t length, ScriptFunction* function, const char* skipped)
{
    ScriptVariable cell{};
    cell.text = const_cast<char*>(skipped);
    return readMachineStateBytes(bytes, length, function, listNames(cell));
}

int32_t readMachineStateInto(ScriptFile* file, ScriptFunction* function, MachineStateForm form, const char* skipped)
{
    ScriptVariable cell{};
    cell.text = const_cast<char*>(skipped);
    return readState(file, programGlobals(function), form, listNames(cell));
}

const NativeFamily machineStatesNativeFamily = {"natives/machine_states.cpp", kMachineStateBodies,
                                                (int)(sizeof(kMachineStateBodies) / sizeof(kMachineStateBodies[0]))};
