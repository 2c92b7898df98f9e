// "did you mean" guesses for unresolved function, variable and structure
// variable names.
#include "script/trees/name_suggest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "script/compiler/compiler_text.h"
#include "script/compiler/script_machine.h"

// The function's suggestion text, made on first use; null when out of memory.
static char* suggestionBuffer(ScriptFunction* f)
{
    // A failed allocation leaves the pointer null, so the next call tries again.
    if (!f->suggestionText) f->suggestionText = (char*)std::calloc(kSuggestionTextSize, 1);
    return f->suggestionText;
}

// Scans the function list for names about as long as the typed one, ranks them by
// fuzzyMismatchCount and prints the winner behind the message. The message must not lie in
// suggestionText itself, because snprintf may not read from the buffer it writes.
const char* suggestFunctionName(ScriptFunction* f, const char* message, const char* typed)
{
    if (!f || !typed || !message) return message;
    char name[256];
    size_t n = 0;
    // Only the part before '(' is compared, so "clamp(x" is looked up as "clamp"; text past 255
    // characters is cut to fit the buffer.
    while (typed[n] && typed[n] != '(' && n < sizeof name - 1) {
        name[n] = typed[n];
        ++n;
    }
    name[n] = 0;
    const ScriptFunction* first = f->listHead ? f->listHead : (f->machine ? f->machine->firstFunction : nullptr);
    const char* best = nullptr;
    int bestCount = 10000;
    for (const ScriptFunction* g = first; g; g = g->next) {
        if (!g->name) continue;
        // Both lengths are made signed first, since 3 - 5 would otherwise wrap instead of giving
        // -2. For a typed name of 5 characters, names of 3 to 7 stay in.
        long diff = (long)std::strlen(g->name) - (long)n;
        if (diff < -2 || diff > 2) continue;
        int count = fuzzyMismatchCount(&f->workspace, g->name, name);
        if (bestCount >= count) {
            best = g->name;
            bestCount = count;
        }
    }
    char* out = best ? suggestionBuffer(f) : nullptr;
    if (!out) return message;
    std::snprintf(out, kSuggestionTextSize, "%s, did you mean '%s' ?", message, best);
    return out;
}

// Last local or global whose name holds the typed text fuzzily; with
// `structsOnly` only structure variables count.
static const ScriptVariable* lastFuzzyMatch(ScriptFunction* f, const char* typed, bool structsOnly)
{
    const ScriptVariable* found = nullptr;
    auto consider = [&](const ScriptVariable& v) {
        if (!v.name || (structsOnly && v.structIndex < 0)) return;
        // A later match replaces the earlier one, so a matching global wins over a matching local.
        if (containsTextFuzzy(&f->workspace, v.name, typed)) found = &v;
    };
    if (f->locals) {
        int nl = f->localCount < kScriptMaxVariables ? f->localCount : kScriptMaxVariables;
        for (int i = 0; i < nl; ++i) consider(f->locals[i]);
    }
    if (f->globalsRef) {
        int ng = f->globalCountSeen < kScriptMaxVariables ? f->globalCountSeen : kScriptMaxVariables;
        for (int i = 0; i < ng; ++i) consider(f->globalsRef[i]);
    }
    return found;
}

const char* suggestVariableName(ScriptFunction* f, const char* message, const char* typed)
{
    if (!f || !typed || !message) return message;
    const ScriptVariable* v = lastFuzzyMatch(f, typed, false);
    char* out = v ? suggestionBuffer(f) : nullptr;
    if (!out) return message;
    std::snprintf(out, kSuggestionTextSize, "%s, did you mean '%s' ?", message, v->name);
    return out;
}

const char* suggestStructVariableName(ScriptFunction* f, const char* message, const char* typed)
{
    if (!f || !typed || !message) return message;
    const ScriptVariable* v = lastFuzzyMatch(f, typed, true);
    char* out = v ? suggestionBuffer(f) : nullptr;
    if (!out) return message;
    const char* structName = "";
    // Without a known structure count the table's capacity is the limit.
    int limit = f->structCountRef ? *f->structCountRef : kScriptMaxStructs;
    if (limit > kScriptMaxStructs) limit = kScriptMaxStructs;
    // structIndex is at least 0 here because lastFuzzyMatch was asked for structures only, so just
    // the upper bound is tested. Without a usable name the parentheses in the message stay empty.
    if (f->structDefsRef && v->structIndex < limit && f->structDefsRef[v->structIndex].name)
        structName = f->structDefsRef[v->structIndex].name;
    std::snprintf(out, kSuggestionTextSize, "%s, did you mean (%s)'%s' ?", message, structName, v->name);
    return out;
}
