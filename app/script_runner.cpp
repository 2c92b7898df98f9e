// The script runner: compile, link and run one program with the runner's
// output natives, for the command-line tool and the script-level tests.
#include "app/script_runner.h"
#include "script/compiler/compile_lock.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "bindings/script_bindings.h"
#include "engine/engine_core.h"
#include "net/net_session_data.h"
#include "scene/scene_includes.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/script_link.h"
#include "script/compiler/script_machine.h"
#include "script/compiler/script_program_parser.h"
#include "script/compiler/script_source.h"
#include "script/driver/compile_driver.h"
#include "script/runtime/run_script.h"
#include "script/trees/run_error.h"

namespace {

// Where the output natives write; a script may call them from a parallel
// function or a script thread, so the stream is shared atomically.
std::atomic<FILE*> runnerOutput{nullptr};

FILE* outputStream()
{
    FILE* out = runnerOutput.load();
    return out ? out : stdout;
}

int32_t echoInt(ScriptVariable* params)
{
    FILE* out = outputStream();
    std::fprintf(out, "%d\n", params[0].intValue);
    std::fflush(out);
    return 0;
}

int32_t echoFloat(ScriptVariable* params)
{
    FILE* out = outputStream();
    std::fprintf(out, "%g\n", (double)params[0].floatValue);
    std::fflush(out);
    return 0;
}

// A text cell's buffer holds `count` bytes when its count is known; a text
// filled to its end by memset or memcpy has no terminator inside it.
void printCellText(FILE* out, const ScriptVariable& cell)
{
    if (!cell.text) return;
    size_t length = cell.count > 0 ? strnlen(cell.text, (size_t)cell.count) : std::strlen(cell.text);
    std::fwrite(cell.text, 1, length, out);
}

int32_t echoText(ScriptVariable* params)
{
    FILE* out = outputStream();
    printCellText(out, params[0]);
    std::fputc('\n', out);
    std::fflush(out);
    return 0;
}

// Floats of a built-in structure value passed by address; 0 for others.
int builtinStructFloats(int structIndex)
{
    switch (structIndex) {
    case kStructVector: return 3;
    case kStructMatrix: return 16;
    case kStructPixel: return 2;
    case kStructQuaternion: return 4;
    default: return 0;
    }
}

// One line per argument cell up to the first cell of type 0: the type, then
// the value as the cell carries it.
int32_t echoCells(ScriptVariable* params)
{
    FILE* out = outputStream();
    for (int i = 0; i < kScriptMaxParams && params[i].type != kVarUnset; ++i) {
        const ScriptVariable& cell = params[i];
        std::fprintf(out, "%d", cell.type);
        if (cell.type == kVarInt) {
            std::fprintf(out, " %d", cell.intValue);
        } else if (cell.type == kVarFloat) {
            std::fprintf(out, " %g %d", (double)cell.floatValue, cell.intValue);
        } else if (cell.type == kVarText) {
            std::fputc(' ', out);
            printCellText(out, cell);
        } else if (cell.type == kVarStruct && cell.floatData) {
            int n = builtinStructFloats(cell.structIndex);
            for (int k = 0; k < n; ++k) std::fprintf(out, " %g", (double)cell.floatData[k]);
        }
        std::fputc('\n', out);
    }
    std::fflush(out);
    return 0;
}

struct RunnerNative {
    const char* signature;
    ScriptIntRoutine routine;
};

const RunnerNative kRunnerNatives[] = {
    {"int echoInt(int v)", echoInt},
    {"int echoFloat(float v)", echoFloat},
    {"int echoText(char *s)", echoText},
    {"int echoCells(...)", echoCells},
};
constexpr int kRunnerNativeCount = (int)(sizeof(kRunnerNatives) / sizeof(kRunnerNatives[0]));
static_assert(kRunnerNativeCount < kScriptBindingSpareRecords, "the runner's natives and a new end record must fit");

// Reads a whole file; false when it cannot be opened or read.
bool readWholeFile(const char* path, std::string* text)
{
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text->append(buffer, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

void dumpProgram(ScriptMachine* m, FILE* out)
{
    ScriptFunction* entries[] = {m->openFunction, m->loopFunction, m->closeFunction};
    for (ScriptFunction* f : entries)
        if (f) dumpCompiledFunction(out, f);
    for (ScriptFunction* f = m->firstFunction; f; f = f->next)
        if (f->nativeKind == 0) dumpCompiledFunction(out, f);
    std::fflush(out);
}

// A run error left pending by an entry is shown with the entry it ended.
void reportPendingRunError(FILE* err, const char* entry, int frame)
{
    const char* message = pendingRunError.load();
    if (!message) return;
    if (frame >= 0) std::fprintf(err, "run error in %s frame %d: %s\n", entry, frame, message);
    else std::fprintf(err, "run error in %s: %s\n", entry, message);
}

// The runner runs one program at a time: the compile message context and
// the output stream are process-wide.
std::mutex runLock;

}  // namespace

ScriptBindingTable* scriptRunnerBindingTable()
{
    static std::once_flag built;
    static std::unique_ptr<ScriptBindingTable> table;
    std::call_once(built, [] {
        registerScriptBindings();
        table = std::make_unique<ScriptBindingTable>(*scriptBindingTable());
        ScriptBinding* records = table->records;
        int end = kScriptBindingRecordCount - 1;  // the natives' end record
        for (int i = 0; i < kRunnerNativeCount; ++i)
            records[end + i] = {kBindingNative, kRunnerNatives[i].signature, nullptr,
                                nullptr,        kRunnerNatives[i].routine,   nullptr,
                                nullptr};
        records[end + kRunnerNativeCount] = {kBindingEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    });
    return table.get();
}

int runScriptText(const char* text, const ScriptRunOptions& options, FILE* out, FILE* err)
{
    if (!text || options.frames < 0) return kScriptRunUsageError;
    std::lock_guard<std::mutex> hold(runLock);
    installScriptRuntime();
    setScriptIncludeSource({sceneIncludeFile, sceneScriptDirectory});  // the running scene's files, as at start-up
    registerScriptBindings();
    ScriptBindingTable* table = options.table ? options.table : scriptRunnerBindingTable();

    ScriptMachine* m = newScriptMachine();
    bool parsed;
    int messages;
    {
        // The compile and its report share the compiler's process-wide state
        // with every other compile (a secondary scene's compile thread too).
        std::lock_guard<std::recursive_mutex> compiling(scriptCompileLock());
        setCompileReportMode(kCompileReportCollect);
        startCompileReport("");
        resetCompileErrorCount();
        parsed = compileScriptText(m, text);
        linkScriptProgram(m, table, scriptBindingExtraTable());
        messages = compileMessages.count;
        for (int i = 0; i < messages; ++i) std::fprintf(err, "%s\n", compileMessageAt(i));
        std::fflush(err);
        clearCompileMessages();
        setCompileReportMode(kCompileReportSilent);
        setMessageFunction(nullptr);
    }
    if (!parsed || messages > 0) {
        deleteScriptMachine(m);
        return kScriptRunCompileErrors;
    }

    if (options.dump) dumpProgram(m, out);
    runnerOutput.store(out);
    setScriptLineBudget(options.lineBudget);
    runProgramOpen(m);
    reportPendingRunError(err, "OPEN()", -1);
    for (int frame = 1; frame <= options.frames; ++frame) {
        runProgramLoop(m);
        reportPendingRunError(err, "LOOP()", frame);
    }
    runProgramClose(m);
    reportPendingRunError(err, "CLOSE()", -1);
    setScriptLineBudget(-1);
    netSlotEnd(netProgramSlot(m));  // a session the script left open ends with its run
    deleteScriptMachine(m);
    std::fflush(out);
    std::fflush(err);
    runnerOutput.store(nullptr);
    clearRunError();
    return kScriptRunOk;
}

int runScriptFile(const char* path, const ScriptRunOptions& options, FILE* out, FILE* err)
{
    std::string text;
    errno = 0;
    if (!path || !readWholeFile(path, &text)) {
        std::fprintf(err, "cannot read %s: %s\n", path ? path : "(null)", std::strerror(errno ? errno : EIO));
        return kScriptRunUsageError;
    }
    if (std::memchr(text.data(), 0, text.size())) {
        std::fprintf(err, "%s holds a NUL byte\n", path);
        return kScriptRunUsageError;
    }
    return runScriptText(text.c_str(), options, out, err);
}

ScriptRunCapture runScriptCaptured(const std::string& text, const ScriptRunOptions& options)
{
    ScriptRunCapture capture{kScriptRunUsageError, {}, {}};
    char* outText = nullptr;
    char* errText = nullptr;
    size_t outSize = 0, errSize = 0;
    FILE* out = open_memstream(&outText, &outSize);
    FILE* err = open_memstream(&errText, &errSize);
    if (out && err) capture.exitCode = runScriptText(text.c_str(), options, out, err);
    if (out) std::fclose(out);
    if (err) std::fclose(err);
    if (outText) capture.output.assign(outText, outSize);
    if (errText) capture.errors.assign(errText, errSize);
    std::free(outText);
    std::free(errText);
    return capture;
}

int scriptRunnerMain(int argc, char** argv, FILE* out, FILE* err)
{
    ScriptRunOptions options;
    const char* path = nullptr;
    const char* program = argc > 0 && argv[0] && argv[0][0] ? argv[0] : "kru-script";
    if (const char* slash = std::strrchr(program, '/')) program = slash + 1;  // the program's name, not its path
    // The folder the script's package files are read from and written to
    // (patternSaveShape's headers, forms.dat, ...): the current folder unless
    // --package-dir names another, never the filesystem's root.
    const char* packageDir = ".";
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            std::fprintf(out, "usage: %s [--frames N] [--dump] [--native-code] [--package-dir DIR] FILE\n", program);
            std::fputs(
                "Compiles the script FILE against the binding table plus the output natives echoInt,\n"
                "echoFloat, echoText and echoCells, then runs OPEN(), LOOP() N times (default 1) and CLOSE().\n"
                "  --frames N      LOOP() runs\n"
                "  --dump          print the compiled form of every script function first\n"
                "  --native-code   run on the x86-64 native-code back end\n"
                "  --package-dir DIR  the folder the script's package files are read from and written to\n"
                "                  (default: the current folder)\n"
                "Exit 0 ran; 1 compile errors (on the standard error, each with the script's line and its\n"
                "function); 2 usage errors and files that cannot be read.\n",
                out);
            return kScriptRunOk;
        }
        if (std::strcmp(a, "--dump") == 0) {
            options.dump = true;
        } else if (std::strcmp(a, "--native-code") == 0) {
            // Chosen before anything compiles: a line compiled for one back
            // end is run by that back end.
            useOpListInterpreter.store(0);
        } else if (std::strcmp(a, "--package-dir") == 0) {
            struct stat st;
            if (i + 1 >= argc || !*argv[i + 1] || std::strlen(argv[i + 1]) >= sizeof packageFolder ||
                stat(argv[i + 1], &st) != 0 || !S_ISDIR(st.st_mode)) {
                std::fprintf(err, "%s: --package-dir needs an existing folder\n", program);
                return kScriptRunUsageError;
            }
            packageDir = argv[++i];
        } else if (std::strcmp(a, "--frames") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(err, "%s: --frames needs a count\n", program);
                path = nullptr;
                break;
            }
            char* end = nullptr;
            long n = std::strtol(argv[++i], &end, 10);
            if (!*argv[i] || *end || n < 0 || n > 1000000000L) {
                std::fprintf(err, "%s: bad frame count '%s'\n", program, argv[i]);
                return kScriptRunUsageError;
            }
            options.frames = (int)n;
        } else if (a[0] == '-' && a[1] != 0) {
            std::fprintf(err, "%s: unknown option '%s'\n", program, a);
            return kScriptRunUsageError;
        } else if (!path) {
            path = a;
        } else {
            std::fprintf(err, "%s: one script at a time\n", program);
            path = nullptr;
            break;
        }
    }
    if (!path) {
        std::fprintf(err, "usage: %s [--frames N] [--dump] [--native-code] [--package-dir DIR] FILE\n", program);
        return kScriptRunUsageError;
    }
    std::snprintf(packageFolder, sizeof packageFolder, "%s", packageDir);
    return runScriptFile(path, options, out, err);
}
