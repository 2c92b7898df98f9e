// The text buffers a program's scripts allocate: the per-program limit, and
// the release of the buffer a variable gives up when it is assigned anew.
#include "script/runtime/script_allocations.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "script/runtime/string_intrinsics.h"

namespace {

std::atomic<int64_t> allocationLimit{kScriptAllocationDefaultLimit};
// The program whose refusal was reported last: one message per program.
std::atomic<const ScriptMachine*> reportedMachine{nullptr};

// Calls visit(cell) for every variable cell of the program: its globals and
// the locals and parameter cells of its script functions (the natives' cells
// only carry a call's arguments; the thousands of natives are not walked);
// stops when visit returns true, and returns whether it did.
template <typename Visit>
bool anyCell(const ScriptMachine* machine, Visit visit) {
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

const ScriptMachine* machineOf(const ScriptFunction* function) {
    return function != nullptr ? function->machine : nullptr;
}

}  // namespace

void setScriptAllocationLimit(int64_t bytes) {
    allocationLimit.store(bytes > 0 ? bytes : kScriptAllocationDefaultLimit, std::memory_order_relaxed);
}

int64_t scriptAllocationLimit() { return allocationLimit.load(std::memory_order_relaxed); }

void scriptAllocationsProgramOpens(const ScriptMachine* machine) {
    const ScriptMachine* expected = machine;
    reportedMachine.compare_exchange_strong(expected, nullptr);
}

int64_t scriptOwnedTextBytes(const ScriptMachine* machine) {
    int64_t total = 0;
    anyCell(machine, [&](const ScriptVariable& v) {
        if (ownsTextBuffer(&v)) total += v.count;
        return false;
    });
    return total;
}

char* allocateScriptText(ScriptFunction* function, const ScriptVariable* target, int32_t n) {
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

void releaseReplacedText(ScriptFunction* function, ScriptVariable* v) {
    if (v == nullptr || !ownsTextBuffer(v)) return;
    const char* buffer = v->text;
    const bool borrowed =
        anyCell(machineOf(function), [&](const ScriptVariable& other) { return &other != v && other.text == buffer; });
    if (!borrowed) std::free(v->text);
    v->text = nullptr;
    v->count = 0;
}
