// Program model: construction, clearing and destruction of machines, function
// list operations, variables, structure definitions and resets.
#include "script/compiler/script_machine.h"
#include "script/compiler/compile_lock.h"
#include "script/compiler/retired_functions.h"

#include <cstdlib>
#include <cstring>

#include "platform/zeroed_blocks.h"
#include "script/compiler/compiler_text.h"
#include "script/compiler/script_source.h"
#include "script/compiler/script_structs.h"
#include "script/compiler/text_substitution.h"

// Creates, empties and frees machines together with the functions, variables, structure
// definitions and scratch buffers they own. A new machine gets its globals and compiled built-in
// structures; clearing brings it back to about that state, and deletion clears it before freeing
// the rest. A function is dropped in three steps: release hook, contents, record. Ownership is
// kept in flags such as ownsStorage and workspaceState, which decide whether a pointer is freed or
// merely forgotten. The resets near the end change values in place and keep the buffers.
const char* const scriptLineKindNames[kScriptLineKindCount + 1] = {
    "",
    "TYPE_OPERATION",
    "TYPE_CONDITION",
    "TYPE_RETOUR",
    "TYPE_ACTION",
    "TYPE_FINCONDITION",
    "TYPE_FOR",
    "TYPE_NEXT",
    "TYPE_SWITCH",
    "TYPE_BREAK",
    "TYPE_CASE",
    "TYPE_ENDSWITCH",
    "TYPE_ELSE",
    "TYPE_WHILE",
    "TYPE_ENDWHILE",
    "TYPE_NEXTFAST",
    "TYPE_OPGENERATED",
    "TYPE_CONDITIONQ",
    "TYPE_CONDITIONQF",
    "TYPE_ENDWHILEQ",
    "TYPE_ENDWHILEQF",
    "TYPE_WHILEQ",
    "TYPE_WHILEQF",
    "TYPE_FORFAST",
    "TYPE_MERGED",
    "TYPE_CONDITIONCODE",
    "TYPE_ACTIONREC",
    "TYPE_ACTIONCODE",
    "TYPE_ACTIONCODEVOID",
    "TYPE_ACTIONCODELINK",
    "TYPE_OPERATIONOLD",
    "TYPE_FORFASTFIXED",
    "TYPE_NEXTFASTFIXED",
    "TYPE_RUNNABLE",
    "TYPE_VECINIT",
    "TYPE_OPERATIONCHST",
    "TYPE_OPERATIONTABST",
};

// Kinds start at 1 and entry 0 is an empty placeholder, so a kind indexes the table directly.
// Anything outside 1 to kScriptLineKindCount gives "?" instead of reading past the table.
const char* scriptLineKindName(int kind)
{
    if (kind < 1 || kind > kScriptLineKindCount) return "?";
    return scriptLineKindNames[kind];
}

// One table for the whole process. Its hooks are null until installed, so callers test a hook
// before calling it.
static ScriptCompileHooks compileHooks = {};

// Every program's set-up installs the same hooks again while another program
// may be compiling on a worker thread and reading them: the table is written
// only when it changes, so that installing it again is a read.
void setScriptCompileHooks(const ScriptCompileHooks& hooks)
{
    // A hook added to the structure must be added to this comparison too, or a change in that hook
    // alone would not be stored.
    const bool same = compileHooks.compileFunction == hooks.compileFunction &&
                      compileHooks.releaseCompiled == hooks.releaseCompiled && compileHooks.runInt == hooks.runInt &&
                      compileHooks.runFloat == hooks.runFloat && compileHooks.waitParallel == hooks.waitParallel &&
                      compileHooks.programLinked == hooks.programLinked;
    if (!same) compileHooks = hooks;
}
const ScriptCompileHooks& scriptCompileHooks() { return compileHooks; }

// Does nothing when no hook is installed. The record itself stays allocated; dropFunction frees it
// afterwards.
void releaseCompiledFunction(ScriptFunction* function)
{
    if (compileHooks.releaseCompiled) compileHooks.releaseCompiled(function);
}

// Returns null for null text and also when the allocation fails.
static char* dupText(const char* text)
{
    if (!text) return nullptr;
    size_t n = std::strlen(text);
    char* p = (char*)std::malloc(n + 1);
    if (p) std::memcpy(p, text, n + 1);
    return p;
}

// ---- workspace ----

void allocScratchBuffers(ScriptWorkspace* ws)
{
    // The buffers come from calloc, so each text starts out as an empty string.
    ws->literalText = (char*)std::calloc(kWorkspaceLiteralSize, 1);
    ws->numberText = (char*)std::calloc(kWorkspaceNumberSize, 1);
    ws->parsedX = ws->parsedY = ws->parsedZ = 0.0f;
    ws->bigTextA = (char*)std::calloc(kWorkspaceBigTextSize, 1);
    ws->bigTextB = (char*)std::calloc(kWorkspaceBigTextSize, 1);
    for (auto& t : ws->text512) t = (char*)std::calloc(kWorkspaceText512Size, 1);
    ws->opText = (char*)std::calloc(kWorkspaceText512Size, 1);
    ws->scratchTexts = (char**)std::calloc(kScriptMaxScratchTexts, sizeof(char*));
    ws->scratchTextCount = 0;
    ws->text512b = (char*)std::calloc(kWorkspaceText512Size, 1);
    for (auto& t : ws->lineTexts) t = (char*)std::calloc(kWorkspaceText512Size, 1);
    ws->argumentTextDepth = 0;
    ws->text1024 = (char*)std::calloc(kWorkspaceText1024Size, 1);
    ws->text512c = (char*)std::calloc(kWorkspaceText512Size, 1);
    ws->unitScale = 1.0f;
    // State 0 marks the owner of the buffers, 1 a borrower set up by shareScratchBuffers, and -1 a
    // workspace that holds none. Only state 0 lets releaseScratchBuffers free them.
    ws->workspaceState = 0;
}

// Frees the buffers only for their owner, then forgets the pointers in either case. The state ends
// at -1, so a second call frees nothing.
void releaseScratchBuffers(ScriptWorkspace* ws)
{
    if (ws->workspaceState == 0) {
        // The texts have to go before the array that holds their pointers, which is freed further
        // down.
        if (ws->scratchTexts) freeScratchTexts(ws);
        std::free(ws->literalText);
        std::free(ws->numberText);
        std::free(ws->bigTextA);
        std::free(ws->bigTextB);
        for (auto& t : ws->text512) std::free(t);
        std::free(ws->opText);
        std::free(ws->scratchTexts);
        std::free(ws->text512b);
        for (auto& t : ws->lineTexts) std::free(t);
        std::free(ws->text1024);
        std::free(ws->text512c);
    }
    // The scale is a setting, not a buffer, so it is carried over the clear.
    float scale = ws->unitScale;
    std::memset(ws, 0, sizeof(*ws));
    ws->unitScale = scale;
    ws->workspaceState = -1;
}

// Lends the owner's buffers to a function, which then writes into the same memory, so the owner
// must outlive that use. Buffers the function owned before would be lost, because the pointers are
// overwritten without a free. Counts, depth and scale are not copied.
void shareScratchBuffers(ScriptFunction* function, const ScriptWorkspace* owner)
{
    ScriptWorkspace& ws = function->workspace;
    ws.literalText = owner->literalText;
    ws.numberText = owner->numberText;
    ws.bigTextA = owner->bigTextA;
    ws.bigTextB = owner->bigTextB;
    for (int i = 0; i < 4; ++i) ws.text512[i] = owner->text512[i];
    ws.opText = owner->opText;
    ws.scratchTexts = owner->scratchTexts;
    ws.text512b = owner->text512b;
    for (int i = 0; i < 16; ++i) ws.lineTexts[i] = owner->lineTexts[i];
    ws.text1024 = owner->text1024;
    ws.text512c = owner->text512c;
    ws.workspaceState = 1;
}

// ---- variables ----

void initScriptVariable(ScriptVariable* v)
{
    // Overwrites without freeing, so it suits raw storage or a cell that was just destroyed.
    std::memset(v, 0, sizeof(*v));
    v->structIndex = -1;
    // A count of -1 stands for no size; the tests for count > 0 elsewhere then skip the cell's
    // buffer.
    v->count = -1;
    v->ownsStorage = 1;
}

// Frees what the cell owns and leaves it empty, so destroying it again frees nothing. The type and
// ownsStorage stay as they were; initScriptVariable is needed before the cell is used afresh.
void ScriptVariable_destroy(ScriptVariable* v)
{
    if (v->ownsStorage) {
        // Both data pointers may name one block, and the comparison keeps it from being freed
        // twice.
        if (v->floatData && (void*)v->floatData != (void*)v->intData) std::free(v->floatData);
        std::free(v->intData);
    }
    // Text follows its count and not ownsStorage: a positive count means the cell owns the buffer.
    // Setting count to 0 beforehand keeps a shared text alive, as destroySavedLocals does.
    if (v->type == kVarText && v->count > 0) std::free(v->text);
    if (v->ownsStorage) std::free(v->name);  // parameter names live in paramNames
    // Freed whatever ownsStorage says, so a cell that shares its initial data must have this
    // pointer cleared first.
    std::free(v->initialData);
    v->name = nullptr;
    v->text = nullptr;
    v->intData = nullptr;
    v->floatData = nullptr;
    v->initialData = nullptr;
    v->count = -1;
    v->initialBytes = 0;
}

// ---- structure definitions ----

void ScriptStructDef_construct(ScriptStructDef* d)
{
    // Writes over the old pointers without freeing them; a definition in use must go through
    // ScriptStructDef_destroy first.
    d->name = nullptr;
    std::memset(d->fieldTypes, 0, sizeof d->fieldTypes);
    std::memset(d->fieldNames, 0, sizeof d->fieldNames);
    d->fieldCount = 0;
    d->byteSize = 0;
    std::memset(d->fieldOffsets, 0, sizeof d->fieldOffsets);
    std::memset(d->fieldCounts, 0, sizeof d->fieldCounts);
    d->machine = nullptr;
}

// Frees the names in all field slots, not just the first fieldCount. Types, offsets and counts of
// the fields keep their old values, which is why clearScriptMachine constructs the definition
// again afterwards.
void ScriptStructDef_destroy(ScriptStructDef* d)
{
    std::free(d->name);
    d->name = nullptr;
    for (int i = 0; i < kScriptFieldSlots; ++i) {
        std::free(d->fieldNames[i]);
        d->fieldNames[i] = nullptr;
    }
    d->fieldCount = 0;
    d->byteSize = 0;
}

// Returns the index of the first field with exactly this name, or -1 when there is none or an
// argument is null.
int findStructField(const ScriptStructDef* d, const char* name)
{
    if (!d || !name) return -1;
    for (int i = 0; i < d->fieldCount && i < kScriptFieldSlots; ++i)
        if (d->fieldNames[i] && std::strcmp(d->fieldNames[i], name) == 0) return i;
    return -1;
}

// The lowest index wins. The built-in structures come first in the table, so a later definition of
// the same name is not found.
int findStructDef(const ScriptMachine* m, const char* name)
{
    if (!m || !name) return -1;
    for (int i = 0; i < m->structCount && i < kScriptMaxStructs; ++i)
        if (m->structDefs[i].name && std::strcmp(m->structDefs[i].name, name) == 0) return i;
    return -1;
}

// ---- machine ----

static const char* const builtinStructSources[kScriptBuiltinStructs][2] = {
    {"vector", "{\nfloat x;\nfloat y;\nfloat z;\n}\n"},
    {"matrix",
     "{\nfloat a11;\nfloat a21;\nfloat a31;\nfloat a41;\nfloat a12;\nfloat a22;\nfloat a32;\n"
     "float a42;\nfloat a13;\nfloat a23;\nfloat a33;\nfloat a43;\nfloat a14;\nfloat a24;\n"
     "float a34;\nfloat a44;\n}\n"},
    {"pixel", "{\nfloat x;\nfloat y;\n}\n"},
    {"quaternion", "{\nfloat s;\nfloat x;\nfloat y;\nfloat z;\n}\n"},
};

// Construction over storage that may hold anything, or (zeroed) over storage
// known to be all zero bytes: then the clears are left out, and the
// structure table (128 definitions of about 17 KB) is touched only where the
// definitions are written.
static void constructMachine(ScriptMachine* m, bool zeroed)
{
    // The built-in structures are compiled here: a compile like any other.
    std::lock_guard<std::recursive_mutex> hold(scriptCompileLock());
    if (!zeroed) std::memset(static_cast<void*>(m), 0, sizeof(*m));
    allocScratchBuffers(&m->workspace);
    m->compileState.store(1, std::memory_order_release);
    m->maxVariables = kScriptMaxVariables;
    m->maxStructs = kScriptMaxStructs;
    m->maxLines = kScriptMaxLines;
    // This array is allocated apart from the machine, so its cells are initialised even when the
    // machine's own block is zeroed. Zero bytes would not do, since structIndex and count start at
    // -1 and ownsStorage at 1.
    m->globals = (ScriptVariable*)std::malloc(sizeof(ScriptVariable) * kScriptMaxVariables);
    for (int i = 0; i < kScriptMaxVariables; ++i) initScriptVariable(&m->globals[i]);
    if (!zeroed)
        for (auto& d : m->structDefs) ScriptStructDef_construct(&d);  // on zero bytes it writes only zeros
    // The built-ins take the lowest indexes: vector 0, matrix 1, pixel 2, quaternion 3. Clearing a
    // machine keeps them, so these indexes hold for its whole life.
    m->structCount = kScriptBuiltinStructs;
    for (int i = 0; i < kScriptBuiltinStructs; ++i) {
        ScriptSourceStream s;
        // If the source cannot be opened the definition stays empty, but its index remains
        // reserved.
        if (!openScriptSourceFromText(&s, builtinStructSources[i][1])) continue;
        compileStructDef(&m->structDefs[i], builtinStructSources[i][0], &s, m);
        closeScriptSource(&s);
    }
}

// The link points both fields at one block, so one free is enough and both must be cleared
// together.
static void freeExtraWords(ScriptMachine* m)
{
    std::free(m->extraWordsA);
    m->extraWordsA = m->extraWordsB = nullptr;
}

// The buffers the variables gave up while other cells still held them.
static void freeReleasedTexts(ScriptMachine* m)
{
    // The list and its counts are reset after the frees, because deleting a machine comes through
    // here twice: once from the clear and once from the destroy.
    for (int32_t i = 0; i < m->releasedTextCount; ++i) std::free(m->releasedTexts[i]);
    std::free(m->releasedTexts);
    m->releasedTexts = nullptr;
    m->releasedTextCount = m->releasedTextCapacity = 0;
}

// Frees the machine's own arrays but neither its functions nor the buffers inside the global
// cells. clearScriptMachine must run first, while the globals array still exists, or those would
// leak.
void ScriptMachine_destroy(ScriptMachine* m)
{
    freeReleasedTexts(m);
    std::free(m->globals);
    m->globals = nullptr;
    std::free(m->lineScratch);
    m->lineScratch = nullptr;
    releaseScratchBuffers(&m->workspace);
    freeExtraWords(m);
    for (auto& d : m->structDefs) ScriptStructDef_destroy(&d);
}

// For storage supplied by the caller, with unknown contents. The storage is wiped without freeing,
// so a live machine must be destroyed first.
void ScriptMachine_construct(ScriptMachine* m) { constructMachine(m, false); }

ScriptMachine* newScriptMachine()
{
    // A mapping of its own: fresh zero pages, whose unused structure table is
    // never touched. calloc gives no such block once the heap serves blocks
    // this large (the heap settings of the player, or the C library's own
    // threshold raised by a machine freed before) and clears it page by page.
    void* block = takeZeroedBlock(sizeof(ScriptMachine));
    if (!block) return nullptr;
    ScriptMachine* m = static_cast<ScriptMachine*>(block);
    constructMachine(m, true);
    return m;
}

// Clearing comes before destroying because it walks the globals and definitions. The block goes
// back with the same size it was taken with.
void deleteScriptMachine(ScriptMachine* m)
{
    if (!m) return;
    clearScriptMachine(m);
    ScriptMachine_destroy(m);
    releaseZeroedBlock(reinterpret_cast<uint8_t*>(m), sizeof(ScriptMachine));
}

// The release hook runs first, while the record still has its fields; destroyScriptFunction then
// sets codeBlock to null. Null is accepted, so absent entry functions need no test.
static void dropFunction(ScriptFunction* f)
{
    if (!f) return;
    releaseCompiledFunction(f);
    destroyScriptFunction(f);
    freeScriptFunction(f);
}

// Empties a machine for another program. The workspace, the globals array and the built-in
// structures survive. The waitParallel hook is called before anything is freed.
void clearScriptMachine(ScriptMachine* m)
{
    if (compileHooks.waitParallel) compileHooks.waitParallel(m);
    clearTextSubstitutions(m);
    m->substitutionCount = 0;
    ScriptFunction* f = m->firstFunction;
    while (f) {
        // Read before the drop, since f is freed by it.
        ScriptFunction* next = f->next;
        dropFunction(f);
        f = next;
    }
    // The entry functions are held by these pointers and not by the list. One that was also in the
    // list would be freed twice.
    dropFunction(m->loopFunction);
    dropFunction(m->openFunction);
    dropFunction(m->closeFunction);
    m->firstFunction = m->loopFunction = m->openFunction = m->closeFunction = nullptr;
    m->globalsTable = nullptr;
    m->extraTable = nullptr;
    // The slots still point at functions that were just freed.
    std::memset(m->functionTable, 0, sizeof m->functionTable);
    m->functionTableCount = 0;
    // Starts after the built-ins. Destroying frees the names and constructing then clears the
    // remaining fields.
    for (int i = kScriptBuiltinStructs; i < kScriptMaxStructs; ++i) {
        ScriptStructDef_destroy(&m->structDefs[i]);
        ScriptStructDef_construct(&m->structDefs[i]);
    }
    m->structCount = kScriptBuiltinStructs;
    if (m->globals)
        for (int i = 0; i < kScriptMaxVariables; ++i) {
            // Covers the whole array, not just globalCount cells; unused cells were initialised
            // too, so destroying them frees nothing.
            ScriptVariable_destroy(&m->globals[i]);
            initScriptVariable(&m->globals[i]);
        }
    m->globalCount = 0;
    freeExtraWords(m);
    m->extraCount = 0;
    freeReleasedTexts(m);  // no cell is left to hold them
}

// ---- functions ----

void initScriptFunction(ScriptFunction* f)
{
    // Expects raw storage, as nothing is freed. State -1 tells the release code that this
    // workspace holds no buffers yet.
    std::memset(f, 0, sizeof(*f));
    f->workspace.workspaceState = -1;
    f->workspace.unitScale = 1.0f;
    for (auto& p : f->params) initScriptVariable(&p);
    f->nativeKind = 0;
}

// Appends a script function and returns it, or null when there is no memory for the record. A null
// name becomes an empty one. The function table is not touched; the link fills it later.
ScriptFunction* addScriptFunction(ScriptMachine* m, const char* name, int hasResult)
{
    ScriptFunction* f = (ScriptFunction*)std::malloc(sizeof(ScriptFunction));
    if (!f) return nullptr;
    initScriptFunction(f);
    f->name = dupText(name ? name : "");
    f->hasResult = hasResult;
    f->next = nullptr;
    // New functions go to the end because list order decides the table index. Finding the end
    // walks the list, so each addition costs more as the list grows.
    if (!m->firstFunction) m->firstFunction = f;
    else lastScriptFunction(m, m->firstFunction)->next = f;
    f->listHead = m->firstFunction;
    f->firstFunctionRef = m->firstFunction;
    return f;
}

// Gives null for a null start. The machine argument is not used.
ScriptFunction* lastScriptFunction(ScriptMachine*, ScriptFunction* f)
{
    while (f && f->next) f = f->next;
    return f;
}

// Removes the first script function of this name and returns 1, or 0 when there is none. Natives
// are passed over even if the name matches. Later functions move down one index: in A, B, C,
// deleting B takes C from 2 to 1, so an index kept from before may then mean another function.
int deleteScriptFunction(ScriptMachine* m, const char* name)
{
    if (!name) return 0;
    ScriptFunction* prev = nullptr;
    ScriptFunction* f = m->firstFunction;
    while (f && !(f->nativeKind == 0 && f->name && std::strcmp(f->name, name) == 0)) {
        prev = f;
        f = f->next;
    }
    if (!f) return 0;
    // Without a predecessor the function was the head, so the machine's head pointer moves on.
    if (prev) prev->next = f->next;
    else m->firstFunction = f->next;
    dropFunction(f);
    int n = 0;
    // The table is rebuilt from the list, which drops the slot of the freed function and closes
    // the gap. List heads are set again because the head may be the one removed.
    std::memset(m->functionTable, 0, sizeof m->functionTable);
    for (ScriptFunction* g = m->firstFunction; g; g = g->next) {
        g->listHead = m->firstFunction;
        if (n < kScriptMaxFunctions) m->functionTable[n] = g;
        ++n;
    }
    m->functionTableCount = n < kScriptMaxFunctions ? n : kScriptMaxFunctions;
    return 1;
}

// Searches the table and not the list, so a retired function is not found. Among functions of the
// same name the lowest index wins.
ScriptFunction* firstScriptFunctionEntry(ScriptMachine* m, const char* name)
{
    if (!m || !name) return nullptr;
    for (int i = 0; i < m->functionTableCount && i < kScriptMaxFunctions; ++i) {
        ScriptFunction* f = m->functionTable[i];
        if (f && f->nativeKind == 0 && f->name && std::strcmp(f->name, name) == 0) return f;
    }
    return nullptr;
}

// Takes a function out of use without freeing it or moving the others, so their indexes stay
// valid, unlike after deleteScriptFunction. It remains in the list and is freed when the machine
// is cleared. Returns 0 if the function has no table slot.
int retireScriptFunction(ScriptMachine* m, ScriptFunction* f)
{
    if (!m || !f) return 0;
    for (int i = 0; i < m->functionTableCount && i < kScriptMaxFunctions; ++i) {
        if (m->functionTable[i] != f) continue;
        m->functionTable[i] = nullptr;
        // Only the first character is changed; the buffer stays allocated for
        // destroyScriptFunction to free.
        if (f->name) f->name[0] = '\0';
        return 1;
    }
    return 0;
}

// The saved cells own their data arrays but borrow names, initial data and texts, so the borrowed
// parts are detached before each cell is destroyed.
static void destroySavedLocals(ScriptFunction* f)
{
    if (f->recursionLocals) {
        // There are kScriptRecursionDepth cells for each local, so localCount must still hold its
        // value; destroyScriptFunction zeroes it only after this call.
        for (int i = 0; i < kScriptRecursionDepth * f->localCount; ++i) {
            ScriptVariable& v = f->recursionLocals[i].cell;
            v.ownsStorage = 1;
            v.name = nullptr;         // names are the locals'
            v.initialData = nullptr;  // shared with the local
            // A zero count makes ScriptVariable_destroy leave the text buffer alone.
            if (v.type == kVarText) v.count = 0;
            ScriptVariable_destroy(&v);
        }
    }
    std::free(f->recursionLocals);
    std::free(f->recursionParams);
    f->recursionLocals = nullptr;
    f->recursionParams = nullptr;
    f->recursive = 0;
    f->recursionDepth = 0;
}

// Frees what the record points to but not the record, which freeScriptFunction takes. Script
// functions have their locals and line texts released one by one; natives skip that part.
void destroyScriptFunction(ScriptFunction* f)
{
    if (!f) return;
    if (f->nativeKind == 0) {
        // Visits the full array and not just localCount cells, so a locals array must have
        // kScriptMaxVariables cells, each initialised.
        if (f->locals)
            for (int i = 0; i < kScriptMaxVariables; ++i) ScriptVariable_destroy(&f->locals[i]);
        if (f->recursive || f->recursionLocals || f->recursionParams) destroySavedLocals(f);
        if (f->lines)
            for (int i = 0; i < f->lineCount; ++i) {
                ScriptLine& l = f->lines[i];
                std::free(l.textA);
                std::free(l.textB);
                std::free(l.textC);
                std::free(l.textD);
                l.textA = l.textB = l.textC = l.textD = nullptr;
            }
        // The native code block belongs to the code generator, which
        // releases it in its release hook.
        f->codeBlock = nullptr;
    }
    // The parameter cells sit inside the record and their names in this one block, so it is freed
    // here and the cells are not destroyed.
    std::free(f->paramNames);
    std::free(f->name);
    std::free(f->suggestionText);  // made on first use by the name suggestions
    f->suggestionText = nullptr;
    std::free(f->methodText);  // made on first use by the method-call translator
    f->methodText = nullptr;
    std::free(f->lines);
    std::free(f->locals);
    std::free(f->boolTemps);
    std::free(f->intTemps);
    std::free(f->floatTemps);
    // With the pointers null and the counts zero, a second call finds nothing left to free.
    f->paramNames = nullptr;
    f->name = nullptr;
    f->lines = nullptr;
    f->locals = nullptr;
    f->boolTemps = nullptr;
    f->intTemps = nullptr;
    f->floatTemps = nullptr;
    f->lineCount = 0;
    f->localCount = 0;
    f->paramCount = 0;
}

void freeScriptFunction(ScriptFunction* f) { std::free(f); }

// ---- resets ----

void resetGlobalScalars(ScriptMachine* m)
{
    // An int global that starts at 5 and now holds 9 goes back to 5. Other types are passed over.
    for (int i = 0; i < m->globalCount && i < kScriptMaxVariables; ++i) {
        ScriptVariable& v = m->globals[i];
        if (v.type == kVarInt) v.intValue = v.initialInt;
        else if (v.type == kVarFloat) v.floatValue = v.initialFloat;
    }
}

// Resets the first global with this name. Numbers return to their initial value, while texts,
// arrays and structures are filled with zeros and keep their buffers. An unknown name changes
// nothing.
void resetGlobalVariable(ScriptMachine* m, const char* name)
{
    if (!name) return;
    for (int i = 0; i < m->globalCount && i < kScriptMaxVariables; ++i) {
        ScriptVariable& v = m->globals[i];
        if (!v.name || std::strcmp(v.name, name) != 0) continue;
        switch (v.type) {
        case kVarInt: v.intValue = v.initialInt; break;
        case kVarFloat: v.floatValue = v.initialFloat; break;
        case kVarText:
            // A negative count means the size is not recorded, so only the characters up to the
            // terminator are cleared.
            if (v.text) std::memset(v.text, 0, v.count >= 0 ? (size_t)v.count : std::strlen(v.text));
            break;
        case kVarIntArray:
            if (v.intData && v.count > 0) std::memset(v.intData, 0, sizeof(int32_t) * (size_t)v.count);
            break;
        case kVarFloatArray:
            if (v.floatData && v.count > 0) std::memset(v.floatData, 0, sizeof(float) * (size_t)v.count);
            break;
        case kVarStruct:
            // For a structure, count is a number of bytes, so it is not multiplied by an element
            // size as the arrays are.
            if (v.intData && v.count > 0) std::memset(v.intData, 0, (size_t)v.count);
            break;
        default: break;
        }
        return;
    }
}

// Puts a function's locals back to their start values in place. Buffers are kept, and the contents
// of a text local are not touched.
void resetFunctionLocals(ScriptFunction* f)
{
    if (!f->locals) return;
    for (int i = 0; i < f->localCount && i < kScriptMaxVariables; ++i) {
        ScriptVariable& v = f->locals[i];
        // An array with stored initial data gets those bytes back. The continue keeps such a local
        // from being zeroed below, whatever its type.
        if (v.hasInitialiser && v.initialData) {
            if (v.type == kVarIntArray && v.intData) std::memcpy(v.intData, v.initialData, (size_t)v.initialBytes);
            else if (v.type == kVarFloatArray && v.floatData)
                std::memcpy(v.floatData, v.initialData, (size_t)v.initialBytes);
            continue;
        }
        v.intValue = 0;
        v.floatValue = 0.0f;
        // Rows times row length: a count of 4 with a rowLength of 3 gives 12 elements, or 48 bytes
        // at 4 bytes each. A rowLength of 0 counts as 1, so a plain array uses its count alone.
        size_t elements = v.count > 0 ? (size_t)v.count * (size_t)(v.rowLength > 0 ? v.rowLength : 1) : 0;
        if (v.type == kVarStruct && v.intData && v.count > 0) std::memset(v.intData, 0, (size_t)v.count);
        else if (v.type == kVarIntArray && v.intData) std::memset(v.intData, 0, elements * sizeof(int32_t));
        else if (v.type == kVarFloatArray && v.floatData) std::memset(v.floatData, 0, elements * sizeof(float));
    }
}

// Covers the script functions in the list. The entry functions are not in it and need
// resetMainFunctionLocals.
void resetAllFunctionLocals(ScriptMachine* m)
{
    for (ScriptFunction* f = m->firstFunction; f; f = f->next)
        if (f->nativeKind == 0) resetFunctionLocals(f);
}

// Each entry function may be absent, because the link reports a missing one and goes on.
void resetMainFunctionLocals(ScriptMachine* m)
{
    if (m->openFunction) resetFunctionLocals(m->openFunction);
    if (m->loopFunction) resetFunctionLocals(m->loopFunction);
    if (m->closeFunction) resetFunctionLocals(m->closeFunction);
}
