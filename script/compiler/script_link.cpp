// Linking a parsed program: name clashes with the binding table's script
// globals, the entry functions, the natives registered as functions at the
// end of the list, the shared tables, the function table, the compile of
// every function (through the compile hook) and the globals' start values.
#include "script/compiler/script_link.h"
#include "script/compiler/compile_lock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "script/compiler/binding_table.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/natives_ahead.h"
#include "script/compiler/script_structs.h"

namespace {

// Takes a parsed machine to the point where its functions can be called, with linkScriptProgram
// driving the steps in a fixed order under the compile lock. It first compares names with the
// binding table, then appends native records to the function list, because the pointers and counts
// handed out afterwards depend on the finished list. Wiring and the function table come next, and
// the compile follows them so that a function's references are in place when the hook sees it.
// Problems are reported and the work goes on; only a null machine ends it early.
constexpr int kMaxExtraRecords = 4096;  // an extra table without its end mark stops here
// Taken from the size of the array itself, so a scan for an end record stops at the last slot even
// when the table has none.
constexpr int kTableRecordSlots = static_cast<int>(sizeof(ScriptBindingTable::records) / sizeof(ScriptBinding));

const char* const kMsgConstantClash = "redefinition of variable (conflict with constants)";
const char* const kMsgNoCompileDriver = "no compile driver linked...";
const char* const kMsgTooManyFunctions = "Maximum number of functions.";

// Copies exactly `length` bytes and adds the terminator, so a slice from the middle of a signature
// can be passed. It aborts when memory runs out, which is why callers use the result untested;
// they release it with free.
char* dupText(const char* text, size_t length)
{
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) std::abort();
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// The end mark is not counted, and a null table counts as 0.
int countExtraRecords(const ScriptBindingExtraTable* extra)
{
    if (extra == nullptr) return 0;
    const ScriptBindingExtra* records = extra->records;
    int n = 0;
    while (n < kMaxExtraRecords && records[n].kind != kBindingEnd) n++;
    return n;
}

// Index of the first end record at or after `from`, bounded by the table's room.
int endRecordFrom(const ScriptBindingTable* table, int from)
{
    // Without an end record the result is kTableRecordSlots, which is not a valid index; a caller
    // must compare it before reading that record.
    int i = from;
    while (i < kTableRecordSlots && table->records[i].kind != kBindingEnd) i++;
    return i;
}

// Looks only at the records before the first end record, with an exact, case-sensitive comparison.
// An unnamed cell cannot clash.
bool isBindingGlobalName(const ScriptBindingTable* table, int globalsEnd, const char* name)
{
    if (table == nullptr || name == nullptr || name[0] == '\0') return false;
    for (int i = 0; i < globalsEnd; ++i) {
        const char* global = table->records[i].text;
        if (global != nullptr && std::strcmp(global, name) == 0) return true;
    }
    return false;
}

// Accepts null, so the entry functions can be passed without a test. Native records are skipped,
// as are functions without a locals array.
void checkLocalClashes(const ScriptBindingTable* table, int globalsEnd, ScriptFunction* function)
{
    if (function == nullptr || function->nativeKind != 0 || function->locals == nullptr) return;
    for (int i = 0; i < function->localCount && i < kScriptMaxVariables; ++i) {
        const ScriptVariable& local = function->locals[i];
        if (!isBindingGlobalName(table, globalsEnd, local.name)) continue;
        char detail[kCompileMessageSize];
        std::snprintf(detail, sizeof detail, "variable \"%s\" in function \"%s\"", local.name,
                      function->name != nullptr ? function->name : "");
        setMessageLine(local.declLine);
        // Named in the function the local belongs to, not the one compiled last.
        const char* compiling = messageFunction;
        setMessageFunction(function->name);
        reportCompileError(kMsgConstantClash, detail);
        setMessageFunction(compiling);
    }
}

}  // namespace

// Cuts the signature at its first '(': the last word before it becomes the name, the text after it
// the parameters. For "int *pick (int a)" the end steps back over the space, the start walks back
// to the star, and the name is "pick". The caller owns the record and must link it into a list.
ScriptFunction* newNativeFunctionRecord(const ScriptBinding& record, ScriptStructDef* structDefs, int32_t* structCount)
{
    ScriptFunction* f = static_cast<ScriptFunction*>(std::malloc(sizeof(ScriptFunction)));
    if (f == nullptr) std::abort();
    initScriptFunction(f);
    const char* signature = record.text != nullptr ? record.text : "";
    const char* open = std::strchr(signature, '(');
    // A signature without '(' is treated as a name alone and gets no parameters.
    const char* nameEnd = open != nullptr ? open : signature + std::strlen(signature);
    while (nameEnd > signature && (nameEnd[-1] == ' ' || nameEnd[-1] == '\t')) --nameEnd;
    const char* nameStart = nameEnd;
    while (nameStart > signature && !std::strchr(" \t*", nameStart[-1])) --nameStart;
    f->name = dupText(nameStart, static_cast<size_t>(nameEnd - nameStart));
    f->hasResult = 1;
    f->next = nullptr;
    f->structDefsRef = structDefs;
    f->structCountRef = structCount;
    if (open != nullptr) {
        // The last ')' closes the list, so parentheses inside it stay in the text. For "(int a)"
        // the length is 6 - 0 - 1 = 5, which is "int a"; without a ')' the rest of the signature
        // is taken.
        const char* close = std::strrchr(open, ')');
        const size_t length = close != nullptr ? static_cast<size_t>(close - open - 1) : std::strlen(open + 1);
        char* params = dupText(open + 1, length);
        // Only a list that is exactly "..." makes the routine variadic. An empty list leaves
        // paramCount at 0, and a list that fails to parse sets it back to 0.
        if (std::strcmp(params, "...") == 0) f->variadic = 1;  // cells typed at the first call
        else if (params[0] != '\0' && !parseParameterList(f, params)) f->paramCount = 0;
        std::free(params);
    }
    // The int routine is tested first, then the float routine; kind 3 is what remains when neither
    // is set.
    if (record.intRoutine != nullptr) {
        f->nativeKind = 1;
        f->intRoutine = record.intRoutine;
    } else if (record.floatRoutine != nullptr) {
        f->nativeKind = 2;
        f->floatRoutine = record.floatRoutine;
    } else {
        f->nativeKind = 3;
        f->programRoutine = record.programRoutine;
    }
    return f;
}

namespace {

// Copies the machine's present counts and list head into one function. It must therefore run after
// the natives are appended, since the first of them may become the head of an empty list.
void wireFunction(ScriptMachine* machine, ScriptFunction* f, ScriptBindingTable* table, void* extra)
{
    f->globalsTable = table;
    f->extraTable = extra;
    // Narrowed to 16 bits, which fits because countExtraRecords stops at 4096.
    f->extraCountCopy = static_cast<int16_t>(machine->extraCount);
    f->globalsRef = machine->globals;
    f->globalCountSeen = machine->globalCount;
    f->listHead = machine->firstFunction;
    f->firstFunctionRef = machine->firstFunction;
    f->extraWordsA = machine->extraWordsA;
    f->extraWordsB = machine->extraWordsB;
}

// With no compile hook, a script function is reported while a native one passes quietly. In the
// link, this is also where the entry functions get their machine pointer.
void compileOne(ScriptMachine* machine, ScriptFunction* f)
{
    if (f == nullptr) return;
    const ScriptCompileHooks& hooks = scriptCompileHooks();
    if (hooks.compileFunction != nullptr) hooks.compileFunction(f);
    else if (f->nativeKind == 0) reportCompileError(kMsgNoCompileDriver, f->name != nullptr ? f->name : "");
    f->machine = machine;
}

}  // namespace

bool linkScriptProgram(ScriptMachine* machine, ScriptBindingTable* table, ScriptBindingExtraTable* extra)
{
    // Held until the link returns. The mutex is recursive, so code called from here on the same
    // thread can take it again.
    std::lock_guard<std::recursive_mutex> hold(scriptCompileLock());
    if (machine == nullptr) return false;

    // Extra words: one int per record of the extra table, shared by both pointers.
    machine->extraCount = countExtraRecords(extra);
    // Allocated only if absent and filled with zeros. Both pointers name one block, so only
    // extraWordsA may be freed.
    if (machine->extraCount > 0 && machine->extraWordsA == nullptr) {
        machine->extraWordsA =
            static_cast<int32_t*>(std::calloc(static_cast<size_t>(machine->extraCount), sizeof(int32_t)));
        if (machine->extraWordsA == nullptr) std::abort();
        machine->extraWordsB = machine->extraWordsA;
    }

    // The table holds globals, an end record, natives, then another end record. With two globals
    // and three natives, globalsEnd is 2, nativesEnd is 6, and the natives are records 3 to 5.
    const int globalsEnd = table != nullptr ? endRecordFrom(table, 0) : 0;
    const int nativesEnd =
        table != nullptr && globalsEnd < kTableRecordSlots ? endRecordFrom(table, globalsEnd + 1) : globalsEnd;

    // Program names that hide a script global of the engine.
    for (int i = 0; machine->globals != nullptr && i < machine->globalCount && i < kScriptMaxVariables; ++i) {
        const ScriptVariable& global = machine->globals[i];
        if (!isBindingGlobalName(table, globalsEnd, global.name)) continue;
        setMessageLine(global.declLine);
        reportCompileError(kMsgConstantClash, global.name);
    }
    // The entry functions are kept outside the list, so they need calls of their own.
    for (ScriptFunction* f = machine->firstFunction; f != nullptr; f = f->next) checkLocalClashes(table, globalsEnd, f);
    checkLocalClashes(table, globalsEnd, machine->openFunction);
    checkLocalClashes(table, globalsEnd, machine->loopFunction);
    checkLocalClashes(table, globalsEnd, machine->closeFunction);

    if (machine->openFunction == nullptr) reportProgramError("Missing OPEN() definition.");
    if (machine->loopFunction == nullptr) reportProgramError("Missing LOOP() definition.");
    if (machine->closeFunction == nullptr) reportProgramError("Missing CLOSE() definition.");

    // Natives after the script functions, in table order. The function table
    // holds kScriptMaxFunctions entries and every function's table index is
    // its list position, so natives that would not fit are not registered.
    int listLength = 0;
    // Remembering the last function lets each native be appended without walking the list again.
    ScriptFunction* tail = nullptr;
    for (ScriptFunction* f = machine->firstFunction; f != nullptr; f = f->next) {
        tail = f;
        listLength++;
    }
    NativeFunctionsTaken ahead = takeNativeFunctionsAhead(table);
    for (int r = globalsEnd + 1; table != nullptr && r < nativesEnd; ++r) {
        // The first native that does not fit is reported, and the loop ends there, so the ones
        // after it are left out without further messages.
        if (listLength >= kScriptMaxFunctions) {
            reportSourceError(kMsgTooManyFunctions, table->records[r].text != nullptr ? table->records[r].text : "");
            break;
        }
        // A record made ahead for this binding is the one this call would
        // make, but for the machine's structure tables.
        ScriptFunction* f = ahead.take(r, table->records[r]);
        if (f != nullptr) {
            f->structDefsRef = machine->structDefs;
            f->structCountRef = &machine->structCount;
        } else {
            f = newNativeFunctionRecord(table->records[r], machine->structDefs, &machine->structCount);
        }
        if (tail != nullptr) tail->next = f;
        else machine->firstFunction = f;
        tail = f;
        listLength++;
    }

    // Shared tables.
    machine->globalsTable = table;
    machine->extraTable = extra;
    if (machine->firstFunction != nullptr) machine->firstFunction->listHead = machine->firstFunction;
    ScriptFunction* entries[3] = {machine->openFunction, machine->loopFunction, machine->closeFunction};
    for (ScriptFunction* f = machine->firstFunction; f != nullptr; f = f->next) wireFunction(machine, f, table, extra);
    for (ScriptFunction* f : entries)
        if (f != nullptr) wireFunction(machine, f, table, extra);

    // Function table: list order, so that a table index is a list position.
    std::memset(machine->functionTable, 0, sizeof machine->functionTable);
    int n = 0;
    // Functions beyond kScriptMaxFunctions stay in the list but get no table slot here.
    for (ScriptFunction* f = machine->firstFunction; f != nullptr && n < kScriptMaxFunctions; f = f->next, ++n) {
        machine->functionTable[n] = f;
        f->machine = machine;
        f->functionTableRef = machine->functionTable;
    }
    machine->functionTableCount = n;
    // The entry functions can reach the table but have no index in it.
    for (ScriptFunction* f : entries)
        if (f != nullptr) f->functionTableRef = machine->functionTable;

    // Entry functions are compiled first, then the list in order, natives included. By now the
    // table is filled, so a function later in the list can already be found.
    for (ScriptFunction* f : entries) compileOne(machine, f);
    for (ScriptFunction* f = machine->firstFunction; f != nullptr; f = f->next) compileOne(machine, f);

    // Sets int and float globals only; arrays, texts and structures are left as they are.
    resetGlobalScalars(machine);
    const ScriptCompileHooks& hooks = scriptCompileHooks();
    // Runs last, when the table, the compiled functions and the scalar globals are in place.
    if (hooks.programLinked != nullptr) hooks.programLinked(machine);
    return machine->loopFunction != nullptr;
}
