// Text dump of a parsed machine, used by the golden tests and the dump tool.
#include "script/compiler/script_dump.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The attribute has GCC and Clang check the arguments against the format: parameter 2 is the
// format, the variadic ones start at 3. GCC rejects it in this place on a definition, hence the
// separate declaration.
void add(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void add(std::string& out, const char* fmt, ...)
{
    // One call appends at most 1023 characters; vsnprintf cuts the rest, so long output must be
    // split over several calls.
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    out += buf;
}

// Line breaks and control bytes shown as escapes so that every entry is one line.
std::string shown(const char* t)
{
    // Without quotes, so a null pointer stays distinct from an empty text, which gives "".
    if (!t) return "(null)";
    std::string s = "\"";
    // Read as unsigned so that bytes from 128 up pass through unchanged; as negative chars they
    // would fall into the below-32 branch.
    for (const unsigned char* p = (const unsigned char*)t; *p; ++p) {
        if (*p == '\r') s += "\\r";
        else if (*p == '\n') s += "\\n";
        else if (*p == '\t') s += "\\t";
        else if (*p < 32) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", *p);
            s += b;
        } else s += (char)*p;
    }
    return s + "\"";
}

// Appends one line for a global or local; v.type selects which fields are printed, and types
// without a case get only the common ones.
void dumpVariable(std::string& out, const char* indent, const ScriptVariable& v)
{
    add(out, "%s%s type=%d", indent, shown(v.name).c_str(), v.type);
    switch (v.type) {
    case 1: add(out, " init=%d value=%d", v.initialInt, v.intValue); break;
    // %g keeps six significant digits, so floats that differ only beyond that dump alike.
    case 2: add(out, " init=%g value=%g", (double)v.initialFloat, (double)v.floatValue); break;
    case 3: add(out, " count=%d text=%s", v.count, shown(v.text).c_str()); break;
    case 4:
    case 6: {
        add(out, " count=%d row=%d values=", v.count, v.rowLength);
        // A rowLength of 0 means one dimension: count 5, row 0 gives 5 values, count 3, row 4
        // gives 12. At most 16 are printed, and null data prints as zeros.
        int n = v.count * (v.rowLength > 0 ? v.rowLength : 1);
        for (int i = 0; i < n && i < 16; ++i) {
            if (v.type == 4) add(out, "%s%d", i ? "," : "", v.intData ? v.intData[i] : 0);
            else add(out, "%s%g", i ? "," : "", v.floatData ? (double)v.floatData[i] : 0.0);
        }
        if (n > 16) out += ",...";
        add(out, " initialBytes=%d", v.initialBytes);
        break;
    }
    case 7: {
        // For this type count holds the size in bytes and initialBytes the number of elements,
        // hence the crossed labels.
        add(out, " struct=%d elements=%d bytes=%d row=%d", v.structIndex, v.initialBytes, v.count, v.rowLength);
        // The storage is shown as raw floats whatever the field types, and only up to 64 bytes: 12
        // bytes give 3 floats, 68 give none.
        if (v.floatData && v.count >= 4 && v.count <= 64) {
            out += " floats=";
            for (int i = 0; i < v.count / 4; ++i) add(out, "%s%g", i ? "," : "", (double)v.floatData[i]);
        }
        break;
    }
    case 8: add(out, " init=%d", v.initialInt); break;
    default: break;
    }
    add(out, " hasInit=%d\n", v.hasInitialiser);
}

}  // namespace

// Returns an empty string for null; otherwise a header, then parameters, locals and numbered
// lines.
std::string dumpScriptFunction(const ScriptFunction* f)
{
    std::string out;
    if (!f) return out;
    add(out, "function %s result=%d type=%d params=%d locals=%d lines=%d recursive=%d parallel=%d\n",
        shown(f->name).c_str(), f->hasResult, f->resultType, f->paramCount, f->localCount, f->lineCount, f->recursive,
        f->parallel);
    // The header shows paramCount as stored, while this loop also stops at the capacity
    // kScriptMaxParams.
    for (int i = 0; i < f->paramCount && i < kScriptMaxParams; ++i) {
        const ScriptVariable& p = f->params[i];
        add(out, "  param %s type=%d struct=%d count=%d text=%d\n", shown(p.name).c_str(), p.type, p.structIndex,
            p.count, p.textParameter);
    }
    for (int i = 0; f->locals && i < f->localCount; ++i) dumpVariable(out, "  local ", f->locals[i]);
    for (int i = 0; f->lines && i < f->lineCount; ++i) {
        const ScriptLine& l = f->lines[i];
        add(out, "  %d %s", i, scriptLineKindName(l.kind));
        // Null texts are left out, whereas an empty one still appears as "".
        if (l.textA) add(out, " A=%s", shown(l.textA).c_str());
        if (l.textB) add(out, " B=%s", shown(l.textB).c_str());
        if (l.textC) add(out, " C=%s", shown(l.textC).c_str());
        if (l.textD) add(out, " D=%s", shown(l.textD).c_str());
        if (l.kind == TYPE_FINCONDITION || l.kind == TYPE_ELSE)
            add(out, " depth=%d braceless=%d", l.depth, l.bracelessClose);
        out += "\n";
    }
    return out;
}

// The output order is fixed by this code, so reordering sections or changing a format alters every
// text compared with it.
std::string dumpScriptMachine(const ScriptMachine* m)
{
    std::string out;
    if (!m) return out;
    add(out, "structures %d\n", m->structCount);
    for (int s = 0; s < m->structCount && s < kScriptMaxStructs; ++s) {
        const ScriptStructDef& d = m->structDefs[s];
        add(out, "struct %d %s fields=%d bytes=%d\n", s, shown(d.name).c_str(), d.fieldCount, d.byteSize);
        if (s < kScriptBuiltinStructs) continue;  // the built-in ones are fixed
        for (int i = 0; i < d.fieldCount; ++i)
            add(out, "  %s type=%d offset=%d count=%d\n", shown(d.fieldNames[i]).c_str(), d.fieldTypes[i],
                d.fieldOffsets[i], d.fieldCounts[i]);
    }
    add(out, "globals %d\n", m->globalCount);
    for (int i = 0; i < m->globalCount; ++i) dumpVariable(out, "  global ", m->globals[i]);
    add(out, "substitutions %d\n", m->substitutionCount);
    // This is the table's count, not the number of function dumps that follow.
    add(out, "functions %d\n", m->functionTableCount);
    // These three come first and may each be null; the linked list follows in its own order.
    if (m->openFunction) out += dumpScriptFunction(m->openFunction);
    if (m->loopFunction) out += dumpScriptFunction(m->loopFunction);
    if (m->closeFunction) out += dumpScriptFunction(m->closeFunction);
    for (const ScriptFunction* f = m->firstFunction; f; f = f->next) out += dumpScriptFunction(f);
    return out;
}
