// The text buffers a program's scripts allocate: the per-program limit, and
// the release of the buffer a variable gives up when it is assigned anew.
#include "script/runtime/script_allocations.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "script/runtime/string_intrinsics.h"

namespace {

std::atomic<int64_t> allocationLimit{kScriptAllocationDefaultLimit};
// The program whose refusal was reported last: one message per program.
std::atomic<const ScriptMachine*> reportedMachine{nullptr};
// The lists of buffers kept for the cells that still hold them: a program's
// script threads may give up buffers at once.
std::mutex releasedTextsLock;

// Calls visit(cell) for every variable cell of the program: its globals and
// the locals and parameter cells of its script functions (the natives' cells
// only carry a call's arguments; the thousands of natives are not walked);
// stops when visit returns true, and returns whether it did.
template <typename Visit>
bool anyCell(const ScriptMachine* machine, Visit visit)
{
    if (machine == nullptr) return false;
    if (machine->globals != nullptr)
        for (int32_t i = 0; i < machine->globalCount && i < kScriptMaxVariables; ++i)
            if (visit(machine->globals[i])) return true;
    for (const ScriptFunction* f = machine->firstFunction; f != nullptr; f = f->next) {
        if (f->nativeKind != 0) continue;
        if (f->locals != nullptr)
            for (int32_t i = 0; i < f->localCount && i < kScriptMaxVariables; ++i)
                if (visit(f->locals[i])) return true;
        for (int32_t i = 0; i < f->paramCount && i < kScriptMaxParams; ++i)
            if (visit(f->params[i])) return true;
    }
    return false;
}

const ScriptMachine* machineOf(const ScriptFunction* function)
{
    return function != nullptr ? function->machine : nullptr;
}

}  // namespace

void setScriptAllocationLimit(int64_t bytes)
{
    allocationLimit.store(bytes > 0 ? bytes : kScriptAllocationDefaultLimit, std::memory_order_relaxed);
}

int64_t scriptAllocationLimit() { return allocationLimit.load(std::memory_order_relaxed); }

void scriptAllocationsProgramOpens(const ScriptMachine* machine)
{
    const ScriptMachine* expected = machine;
    reportedMachine.compare_exchange_strong(expected, nullptr);
}

int64_t scriptOwnedTextBytes(const ScriptMachine* machine)
{
    int64_t total = 0;
    anyCell(machine, [&](const ScriptVariable& v) {
        if (ownsTextBuffer(&v)) total += v.count;
        return false;
    });
    return total;
}

char* allocateScriptText(ScriptFunction* function, const ScriptVariable* target, int32_t n)
{
    if (n <= 0) return nullptr;
    const ScriptMachine* machine = machineOf(function);
    int64_t owned = scriptOwnedTextBytes(machine);
    if (target != nullptr && ownsTextBuffer(target)) owned -= target->count;  // given up by the assignment
    const int64_t limit = scriptAllocationLimit();
    if (owned + n > limit) {
        if (reportedMachine.exchange(machine) != machine) {
            std::fprintf(stderr,
                         "Script allocation of %d bytes refused: the program would own more than %lld bytes (in %s).\n",
                         n, static_cast<long long>(limit),
                         function != nullptr && function->name != nullptr ? function->name : "?");
            std::fflush(stderr);
        }
        return nullptr;
    }
    return static_cast<char*>(std::calloc(static_cast<size_t>(n), 1));
}

void releaseReplacedText(ScriptFunction* function, ScriptVariable* v)
{
    if (v == nullptr || !ownsTextBuffer(v)) return;
    char* buffer = v->text;
    v->text = nullptr;
    v->count = 0;
    ScriptMachine* machine = function != nullptr ? function->machine : nullptr;
    auto held = [&](const char* text) {
        return anyCell(machine, [&](const ScriptVariable& other) { return other.text == text; });
    };
    if (machine == nullptr || !held(buffer)) {
        std::free(buffer);
        return;
    }
    // Another cell still reads the buffer: it is kept until none does. The
    // buffers kept before are looked at again here, so that a program which
    // lends its buffers frame after frame keeps no more than the cells hold.
    std::lock_guard<std::mutex> lock(releasedTextsLock);
    int32_t kept = 0;
    for (int32_t i = 0; i < machine->releasedTextCount; ++i) {
        char* earlier = machine->releasedTexts[i];
        if (held(earlier)) machine->releasedTexts[kept++] = earlier;
        else std::free(earlier);
    }
    machine->releasedTextCount = kept;
    if (kept == machine->releasedTextCapacity) {
        const int32_t capacity = kept < 8 ? 8 : kept * 2;
        auto* grown = static_cast<char**>(std::realloc(machine->releasedTexts, sizeof(char*) * size_t(capacity)));
        if (grown == nullptr) return;  // out of memory: the buffer is only let go, as before
        machine->releasedTexts = grown;
        machine->releasedTextCapacity = capacity;
    }
    machine->releasedTexts[machine->releasedTextCount++] = buffer;
}
