// The main scene's script: the one operation that compiles the script
// source into the main machine (inside one brace block) and deletes it, with
// the per-program state it drops each time (hooks, object texts).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/engine_core.h"
#include "script/compiler/binding_table.h"
#include "script/compiler/compile_lock.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/script_link.h"
#include "script/compiler/script_machine.h"
#include "script/compiler/script_program_parser.h"
#include "script/compiler/script_source.h"

char scriptSource[kScriptSourceSize];
ScriptMachine* mainScriptMachine = nullptr;
int32_t mainScriptReady = 0;
ScriptFunction* glowFunction = nullptr;
ScriptFunction* preRenderFunction = nullptr;
ScriptFunction* postRenderFunction = nullptr;
ScriptFunction* vrSingleEyeFunction = nullptr;
ScriptFunction* executeKRUFunction = nullptr;
bool vrSingleEyeFlag = false;
char* worldObjectTexts[kObjectTexts];
char* addedObjectTexts[kObjectTexts];
int32_t textSlotStates[kTextSlots];

namespace {

// The second table at link: only its end record.
ScriptBindingExtraTable emptyExtraTable = {{{kBindingEnd, nullptr}}};

void deleteMainMachine()
{
    clearLoadProgress();                                            // its function belongs to the machine
    if (mainScriptMachine) deleteScriptMachine(mainScriptMachine);  // clears (waits for its threads) first
    mainScriptMachine = nullptr;
    mainScriptReady = 0;
}

void freeObjectTexts()
{
    for (int i = 0; i < kObjectTexts; ++i) {
        std::free(worldObjectTexts[i]);
        worldObjectTexts[i] = nullptr;
        std::free(addedObjectTexts[i]);
        addedObjectTexts[i] = nullptr;
    }
}

}  // namespace

void clearObjectTexts()
{
    for (int i = 0; i < kObjectTexts; ++i) worldObjectTexts[i] = addedObjectTexts[i] = nullptr;
}

char* buildWrappedScript(const char* text, int32_t n, int32_t* length)
{
    if (n < 0) n = 0;
    char* wrapped = (char*)std::malloc((size_t)n + 128);
    if (!wrapped) return nullptr;
    std::memcpy(wrapped, "{\n", 2);
    if (n) std::memcpy(wrapped + 2, text, (size_t)n);
    std::memcpy(wrapped + 2 + n, "\n}\n", 4);  // with the terminating zero
    if (length) *length = n + 5;
    return wrapped;
}

bool loadSceneScript(int32_t compile)
{
    // The single-eye mention, searched on the raw text.
    int32_t n = (int32_t)strnlen(scriptSource, kScriptSourceSize - 1);
    static const char kName[] = "setVRSingleEyeDraw";
    const int32_t nameLength = (int32_t)sizeof kName - 1;
    vrSingleEyeFlag = false;
    if (n > 5)
        for (int32_t j = 0; j + nameLength <= n; ++j)
            if (scriptSource[j] == 's' && std::memcmp(scriptSource + j, kName, (size_t)nameLength) == 0) {
                vrSingleEyeFlag = true;
                break;
            }
    // The hooks belong to one program.
    glowFunction = preRenderFunction = postRenderFunction = vrSingleEyeFunction = executeKRUFunction = nullptr;
    // A delete frees the object texts and the machine whatever the
    // text's length (the texts and the machine belong to the old program).
    if (compile == 0) {
        freeObjectTexts();
        deleteMainMachine();
        return true;
    }
    if (n == 0) return true;  // nothing to compile: a machine that exists is kept
    freeObjectTexts();
    // Compile the wrapped text into a new machine.
    deleteMainMachine();
    int32_t length = 0;
    char* wrapped = buildWrappedScript(scriptSource, n, &length);
    if (!wrapped) return true;
    // The compile and its report share the compiler's process-wide state with
    // every other compile (a secondary scene's compile thread too).
    std::lock_guard<std::recursive_mutex> compiling(scriptCompileLock());
    clearCompileMessages();
    ScriptBindingTable* table = engineScriptLink().bindingTable ? engineScriptLink().bindingTable() : nullptr;
    if (!table) {
        std::fprintf(stderr, "No binding table is installed: the scene's script is not compiled.\n");
        std::free(wrapped);
        return true;
    }
    ScriptSourceStream stream;
    if (openScriptSourceFromBytes(&stream, wrapped, length)) {
        countWrappedTextLines(&stream);  // the messages' lines are the script's own
        mainScriptMachine = newScriptMachine();
        setCompileReportMode(kCompileReportCollect);
        startCompileReport("");
        resetCompileErrorCount();
        compileScriptSource(mainScriptMachine, &stream);
        linkScriptProgram(mainScriptMachine, table, &emptyExtraTable);
        for (int i = 0; i < compileMessages.count; ++i) std::fprintf(stderr, "%s\n", compileMessageAt(i));
        clearCompileMessages();
        setCompileReportMode(kCompileReportSilent);
        setMessageFunction(nullptr);
        mainScriptReady = 1;  // whatever the compiler and the linker reported
        for (int32_t& state : textSlotStates) state = 1;
        closeScriptSource(&stream);
    }
    std::free(wrapped);
    return true;
}
