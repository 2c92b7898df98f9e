// Native code back end: assignment, condition and call-statement lines become
// machine-code fragments (heap byte strings ending with one return byte) built
// from the templates by the emitters; consecutive complete fragments merge into
// one run; after the last line every fragment is wrapped and packed into the
// function's code block, which is sealed read-execute before anything runs.
#include "script/native_code/jit_backend.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/exec_memory.h"
#include "script/driver/closure_kinds.h"
#include "script/driver/native_code_hooks.h"
#include "script/driver/op_list_lowering.h"
#include "script/lowering/op_list.h"
#include "script/lowering/op_lower.h"
#include "script/native_code/jit_emit.h"
#include "script/native_code/jit_held_floats.h"
#include "script/native_code/jit_templates.h"
#include "script/native_code/jit_value_statements.h"
#include "script/trees/expr_tree.h"
#include "script/trees/native_lookup.h"
#include "script/trees/run_error.h"
#include "script/trees/store_target.h"

namespace {

// Wrap bytes of a fragment (kJitWrapEnter / kJitWrapLeave). The fragment is
// entered with RSP = 8 (mod 16) (its caller's call pushed the return
// address) and the call templates push one register before they call, so the
// 16 bytes reserved leave RSP 16-byte aligned at every call a template makes.
static_assert(sizeof kJitWrapEnter + sizeof kJitWrapLeave == kJitWrapBytes);

// Target levels annotateExpr leaves for element and field targets.
constexpr int kLevelCharElement = 2;
constexpr int kLevelStructField = 66;

// One line's working buffer.
struct Code {
    std::vector<uint8_t> bytes;
    JitBuffer buffer;
    explicit Code(int capacity) : bytes(static_cast<size_t>(capacity)), buffer{bytes.data(), capacity, false} {}
    JitBuffer* operator->() { return &buffer; }
    JitBuffer* get() { return &buffer; }
};

// Which runs of the function being compiled call a native: a call can
// change what a cell holds (a native may rebind a text or run a script that
// binds the function's parameters), so a loop over such a run keeps reading
// its cells at every access. Indexed by a run's first line; `lineMark` is the
// count of emitted native calls when the line being compiled started.
struct CallingRuns {
    const ScriptFunction* function = nullptr;
    std::vector<uint8_t> calls;
    uint64_t lineMark = 0;
};
thread_local CallingRuns callingRuns;

void startLine() { callingRuns.lineMark = jitNativeCallsEmitted(); }

void noteRunCalls(const ScriptFunction* function, int runLine, bool merged)
{
    if (callingRuns.function != function || callingRuns.calls.size() != static_cast<size_t>(function->lineCount)) {
        callingRuns.function = function;
        callingRuns.calls.assign(static_cast<size_t>(function->lineCount > 0 ? function->lineCount : 0), 1);
    }
    if (runLine < 0 || static_cast<size_t>(runLine) >= callingRuns.calls.size()) return;
    const bool calls = jitNativeCallsEmitted() != callingRuns.lineMark;
    uint8_t& flag = callingRuns.calls[static_cast<size_t>(runLine)];
    flag = merged ? static_cast<uint8_t>(flag | (calls ? 1 : 0)) : static_cast<uint8_t>(calls ? 1 : 0);
}

// Whether the run starting at `line` may call a native (unknown runs may).
bool runMayCall(const ScriptFunction* function, int line)
{
    return callingRuns.function != function || line < 0 || static_cast<size_t>(line) >= callingRuns.calls.size() ||
           callingRuns.calls[static_cast<size_t>(line)] != 0;
}

void breakRun()
{
    CompileRunState& run = compileRunState();
    run.runLastLine = -1;
    run.runOwnerLine = -1;
}

// A heap fragment: `length` bytes of code, then the return byte.
uint8_t* newFragment(const uint8_t* code, int length)
{
    uint8_t* fragment = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length) + 1));
    if (fragment == nullptr) std::abort();
    if (length > 0) std::memcpy(fragment, code, static_cast<size_t>(length));
    fragment[length] = kJitReturn;
    return fragment;
}

bool insideBlock(const ScriptFunction* function, const void* p)
{
    if (function->codeBlock == nullptr || p == nullptr) return false;
    const uint8_t* base = static_cast<const uint8_t*>(function->codeBlock);
    const uint8_t* at = static_cast<const uint8_t*>(p);
    return at >= base && at < base + function->codeSize;
}

// Frees a fragment that is still a heap copy (a fragment in the code block goes
// with the block).
void dropFragment(ScriptFunction* function, void*& fragment, int32_t& length)
{
    if (fragment != nullptr && !insideBlock(function, fragment)) std::free(fragment);
    fragment = nullptr;
    length = 0;
}

void setFragment(ScriptFunction* function, ScriptLine* line, const uint8_t* code, int length)
{
    dropFragment(function, line->fragment, line->fragmentLength);
    line->fragment = newFragment(code, length);
    line->fragmentLength = length + 1;
}

void setIndexFragment(ScriptFunction* function, ScriptLine* line, const uint8_t* code, int length)
{
    dropFragment(function, line->indexFragment, line->indexFragmentLength);
    line->indexFragment = newFragment(code, length);
    line->indexFragmentLength = length + 1;
}

// Room a fragment needs once wrapped.
bool fitsWrapped(int codeLength) { return codeLength + 1 + kJitWrapBytes <= kJitMaxFragmentLength; }

// Places the complete code of line `lineIndex` (without its return byte): it
// joins the open run when the line follows the run's last line, else it
// becomes the line's own TYPE_OPGENERATED fragment and opens a run.
void placeCompleteFragment(ScriptFunction* function, int lineIndex, ScriptLine* line, const uint8_t* code, int length)
{
    CompileRunState& run = compileRunState();
    const int owner = run.runOwnerLine;
    if (run.function == function && lineIndex == run.runLastLine + 1 && owner >= 0 && owner < lineIndex &&
        function->lines[owner].fragment != nullptr && !insideBlock(function, function->lines[owner].fragment)) {
        ScriptLine* first = &function->lines[owner];
        const int oldBody = first->fragmentLength - 1;
        if (fitsWrapped(oldBody + length)) {
            uint8_t* merged = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(oldBody + length) + 1));
            if (merged == nullptr) std::abort();
            std::memcpy(merged, first->fragment, static_cast<size_t>(oldBody));
            std::memcpy(merged + oldBody, code, static_cast<size_t>(length));
            merged[oldBody + length] = kJitReturn;
            std::free(first->fragment);
            first->fragment = merged;
            first->fragmentLength = oldBody + length + 1;
            first->jumpTarget = lineIndex + 1;
            dropFragment(function, line->fragment, line->fragmentLength);
            dropFragment(function, line->indexFragment, line->indexFragmentLength);
            line->kind = TYPE_MERGED;
            line->jumpTarget = lineIndex + 1;
            run.runLastLine = lineIndex;
            noteRunCalls(function, owner, true);
            return;
        }
    }
    dropFragment(function, line->indexFragment, line->indexFragmentLength);
    setFragment(function, line, code, length);
    line->kind = TYPE_OPGENERATED;
    line->jumpTarget = lineIndex + 1;
    run.runLastLine = lineIndex;
    run.runOwnerLine = lineIndex;
    noteRunCalls(function, lineIndex, false);
}

int lineIndexOf(const ScriptFunction* function, const ScriptLine* line)
{
    if (function->lines == nullptr || line < function->lines || line >= function->lines + function->lineCount)
        return -1;
    return static_cast<int>(line - function->lines);
}

float* floatTemp0(ScriptFunction* function) { return function->floatTemps; }
int32_t* intTemp0(ScriptFunction* function) { return function->intTemps; }

float* valueCellOf(ScriptFunction* function)
{
    if (function->valueCell == nullptr) {
        function->valueCell = std::calloc(1, sizeof(float));
        if (function->valueCell == nullptr) std::abort();
    }
    return static_cast<float*>(function->valueCell);
}

// The value into float temporary 0: stack form then stored, or cell form.
int emitValueToTemp0(ScriptFunction* function, JitBuffer* buffer, ScriptExprNode* value, bool stack)
{
    resetJitTemps(function);
    if (!stack) {
        const int held = emitValueHeld(function, buffer, 0, value);
        return held >= 0 ? held : emitFloatExprCells(function, nullptr, buffer, 0, value);
    }
    int end = emitFloatExprStack(function, buffer, 0, value);
    return emitTemplate(function, buffer, end, JIT_SSTOREF, {floatTemp0(function)});
}

// A value fragment left for the closure: the value in float temporary 0; the
// line keeps TYPE_OPERATION and ends the run.
void makeValueFragment(ScriptFunction* function, int lineIndex, ScriptLine* line, bool stack)
{
    Code code(kJitFragmentBufferSize);
    const int end = emitValueToTemp0(function, code.get(), line->exprA, stack);
    line->jumpTarget = lineIndex + 1;
    breakRun();
    if (code->failed || !fitsWrapped(end)) return;
    setFragment(function, line, code.bytes.data(), end);
}

int elementType(int kind)
{  // 'C', 'I', 'F'; 0 for a binding-table array or no element
    switch (kind) {
    case EXPR_TEXT_LOCAL_BYTE:
    case EXPR_TEXT_GLOBAL_BYTE:
    case EXPR_TEXT_PARAM_BYTE: return 'C';
    case EXPR_INT_LOCAL_ELEMENT:
    case EXPR_INT_GLOBAL_ELEMENT:
    case EXPR_INT_PARAM_ELEMENT: return 'I';
    case EXPR_FLOAT_LOCAL_ELEMENT:
    case EXPR_FLOAT_GLOBAL_ELEMENT:
    case EXPR_FLOAT_PARAM_ELEMENT: return 'F';
    default: return 0;
    }
}

int appendBytes(uint8_t* out, int at, int capacity, const void* bytes, int length)
{
    if (at < 0 || length < 0 || at + length > capacity) return -1;
    if (length > 0) std::memcpy(out + at, bytes, static_cast<size_t>(length));
    return at + length;
}

// Called from a store's bounds guard when the element index is outside the
// target: nothing is stored and the index error is raised.
void jitIndexFault(const char* functionName) { reportIndexOutOfBounds(functionName); }

// Element count a store's index is checked against: the target array's (or
// structure array's) elements as compiled; unknown for texts and parameter
// arrays, whose guard first checks the index against what their cell holds
// when the store runs (negative and absurd indexes are refused either way).
uint32_t storeBound(ScriptFunction* function, int lineIndex, bool field)
{
    const ScriptVariable* v = getLineTargetVariable(function, lineIndex);
    int32_t bound = kScriptOpUnknownBound;
    if (v != nullptr && !field && v->type == kVarText) return static_cast<uint32_t>(kScriptOpUnknownBound);
    if (v != nullptr)
        bound = field ? (v->initialBytes >= 0 ? v->initialBytes : kScriptOpUnknownBound) : arrayBoundOf(v);
    return bound >= 0 ? static_cast<uint32_t>(bound) : static_cast<uint32_t>(kScriptOpUnknownBound);
}

// The bounds guard before a store template of `storeLength` bytes: the index
// (in EAX, or read from `indexCell`) is compared unsigned with the bound; in
// range the store runs, else the fault routine is called and the store
// skipped. A text target's index is first checked against the bytes the text
// holds when the store runs (jitTextIndex), a parameter array's against the
// elements its cell is bound to then (jitArrayIndex). Returns the new end, -1
// when it does not fit.
int emitStoreGuard(uint8_t* out, int at, int capacity, const void* indexCell, uint32_t bound, const char* name,
                   int storeLength, const ScriptVariable* storage = nullptr, bool words = false)
{
    uint8_t code[64 + kJitStorageIndexCallBytes];
    int n = 0;
    auto put8 = [&](uint8_t b) { code[n++] = b; };
    auto put32 = [&](uint32_t v) {
        std::memcpy(code + n, &v, 4);
        n += 4;
    };
    auto put64 = [&](uint64_t v) {
        std::memcpy(code + n, &v, 8);
        n += 8;
    };
    if (indexCell != nullptr) {
        put8(0xA1);  // mov eax, [indexCell]
        put64(reinterpret_cast<uintptr_t>(indexCell));
    }
    int textCall = 0;
    if (storage != nullptr) {
        textCall = emitStorageIndexCall(code + n, storage, words);
        n += textCall;
    }
    put8(0x3D);  // cmp eax, bound
    put32(bound);
    put8(0x72);  // jb over the fault call
    const int skipAt = n++;
    const int faultStart = n;
    put8(0x57);  // push rdi: with the fragment's reserve, RSP is 16-byte aligned at the call
    put8(0x48), put8(0xBF), put64(reinterpret_cast<uintptr_t>(name));            // mov rdi, name
    put8(0x48), put8(0xB8), put64(reinterpret_cast<uintptr_t>(&jitIndexFault));  // mov rax, routine
    put8(0xFF), put8(0xD0);                                                      // call rax
    put8(0x5F);                                                                  // pop rdi
    put8(0xE9);                                                                  // jmp over the store
    put32(static_cast<uint32_t>(storeLength));
    code[skipAt] = static_cast<uint8_t>(n - faultStart);
    if (n != (indexCell != nullptr ? kJitStoreGuardCellBytes : kJitStoreGuardEaxBytes) + textCall) return -1;
    return appendBytes(out, at, capacity, code, n);
}

// An element or structure-field target (levels 2, 3, 4 and 66).
void compileElementAssignment(ScriptFunction* function, int lineIndex, ScriptLine* line, int targetLevel,
                              int targetStack, int op)
{
    ScriptExprNode* target = line->exprC;
    line->targetAddress = nullptr;
    resolveStoreTarget(function, lineIndex, targetLevel);
    if (line->targetAddress == nullptr || target->link == nullptr) return;
    const bool field = targetLevel == kLevelStructField;
    if (!field && targetLevel < kLevelCharElement) return;

    // Value fragment: the value into float temporary 0, then into valueCell.
    Code value(kJitFragmentBufferSize);
    int valueEnd = emitValueToTemp0(function, value.get(), line->exprA, function->stackFormAllowed != 0);
    valueEnd = emitTemplate(function, value.get(), valueEnd, JIT_MOVFF, {floatTemp0(function), valueCellOf(function)});
    // Index fragment: the element index in EAX.
    Code index(kJitFragmentBufferSize);
    resetJitTemps(function);
    int indexEnd;
    if (targetStack) {
        indexEnd = emitFloatExprStack(function, index.get(), 0, target->link);
        indexEnd = emitTemplate(function, index.get(), indexEnd, JIT_STRUNC, {intTemp0(function)});
    } else {
        indexEnd = emitIntExprCells(function, index.get(), 0, target->link);
    }
    indexEnd = emitTemplate(function, index.get(), indexEnd, JIT_LOADEAX, {intTemp0(function)});
    if (value->failed || index->failed || !fitsWrapped(valueEnd) || !fitsWrapped(indexEnd)) return;

    setFragment(function, line, value.bytes.data(), valueEnd);
    setIndexFragment(function, line, index.bytes.data(), indexEnd);
    line->jumpTarget = lineIndex + 1;

    std::vector<uint8_t> combined(kJitStoreBufferSize);
    int length = 0;
    if (field) {
        const bool intField = target->kind == EXPR_INT_GLOBAL_FIELD || target->kind == EXPR_INT_LOCAL_FIELD;
        const JitTemplate& store = op == kJitStoreSet   ? (intField ? JIT_FIELDSTOREI : JIT_FIELDSTOREF)
                                   : op == kJitStoreAdd ? (intField ? JIT_FIELDADDI : JIT_FIELDADDF)
                                                        : (intField ? JIT_FIELDSUBI : JIT_FIELDSUBF);
        length = appendBytes(combined.data(), 0, kJitStoreBufferSize, line->fragment, line->fragmentLength - 1);
        length = appendBytes(combined.data(), length, kJitStoreBufferSize, line->indexFragment,
                             line->indexFragmentLength - 1);
        uint8_t storeCode[kJitMaxTemplateBytes];
        const int32_t stride = line->targetStride;
        const int n = op == kJitStoreSub ? emitJitTemplate(function, storeCode, sizeof storeCode, store,
                                                           {stride, line->targetAddress, valueCellOf(function)})
                                         : emitJitTemplate(function, storeCode, sizeof storeCode, store,
                                                           {stride, valueCellOf(function), line->targetAddress});
        if (length >= 0 && n > 0)
            length = emitStoreGuard(combined.data(), length, kJitStoreBufferSize, nullptr,
                                    storeBound(function, lineIndex, true), function->name, n);
        if (length >= 0 && n > 0) length = appendBytes(combined.data(), length, kJitStoreBufferSize, storeCode, n);
        if (n <= 0 || length < 0) length = 0;
    } else {
        length = emitArrayStore(function, line, combined.data(), op, 1);
    }
    if (length <= 0 || !fitsWrapped(length)) {  // the closure does the store from the two fragments
        breakRun();
        return;
    }
    dropFragment(function, line->fragment, line->fragmentLength);
    dropFragment(function, line->indexFragment, line->indexFragmentLength);
    placeCompleteFragment(function, lineIndex, line, combined.data(), length);
}

// Whether an argument tree is made only of what the emitters compile: the
// arithmetic kinds, direct cells, math functions (not in index expressions,
// which have no int form), array elements and structure fields. Calls are
// left to the interpreted call statement.
bool treeCompilable(const ScriptExprNode* node, bool intForm, int depth)
{
    if (node == nullptr || depth > 64) return false;
    auto part = [&](const ScriptExprNode* p, bool asInt) {
        return p == nullptr || treeCompilable(p, asInt, depth + 1);
    };
    switch (node->kind) {
    case EXPR_SUM:
    case EXPR_PRODUCT:
    case EXPR_QUOTIENT:
    case EXPR_REMAINDER:
        return node->left != nullptr && node->right != nullptr && part(node->left, intForm) &&
               part(node->right, intForm);
    case EXPR_DIFF:
        if (!part(node->left, intForm) || !part(node->right, intForm)) return false;
        for (const ScriptExprNode* c = node->link; c != nullptr; c = c->link)
            if (!part(c->left, intForm) || !part(c->right, intForm)) return false;
        return true;
    case EXPR_INT_LOCAL:
    case EXPR_INT_GLOBAL:
    case EXPR_INT_BINDING:
    case EXPR_INT_PARAM:
    case EXPR_INT_EXTRA:
    case EXPR_INT_LITERAL:
    case EXPR_FLOAT_LITERAL:
    case EXPR_FLOAT_LOCAL:
    case EXPR_FLOAT_GLOBAL:
    case EXPR_FLOAT_BINDING:
    case EXPR_FLOAT_PARAM:
    case EXPR_FLOAT_EXTRA: return node->intCell != nullptr || node->floatCell != nullptr;
    case EXPR_MATH: {
        const char letter = node->text != nullptr ? node->text[0] : '\0';
        if (intForm || letter == '\0' || std::strchr("QRSUWYZqr", letter) == nullptr) return false;
        return node->link != nullptr && part(node->link, false);
    }
    case EXPR_INT_LOCAL_ELEMENT:
    case EXPR_INT_GLOBAL_ELEMENT:
    case EXPR_INT_BINDING_ELEMENT:
    case EXPR_INT_PARAM_ELEMENT:
    case EXPR_FLOAT_LOCAL_ELEMENT:
    case EXPR_FLOAT_GLOBAL_ELEMENT:
    case EXPR_FLOAT_BINDING_ELEMENT:
    case EXPR_FLOAT_PARAM_ELEMENT:
    case EXPR_TEXT_LOCAL_BYTE:
    case EXPR_TEXT_GLOBAL_BYTE:
    case EXPR_TEXT_PARAM_BYTE: return node->link != nullptr && part(node->link, true);
    case EXPR_INT_GLOBAL_FIELD:
    case EXPR_FLOAT_GLOBAL_FIELD:
    case EXPR_INT_LOCAL_FIELD:
    case EXPR_FLOAT_LOCAL_FIELD:
    case EXPR_INT_PARAM_FIELD:
    case EXPR_FLOAT_PARAM_FIELD: return part(node->link, true);
    default: return false;  // calls, intrinsics, texture reads, other structure kinds
    }
}

// ---- loops stepped in their own code ----------------------------------------------

// The loop code of a fast for loop whose body is one run of lines (see
// JitLoopRoutine in jit_backend.h), from the body's code (`length` bytes,
// without its return byte) into `out`; its length, or 0 when it does not fit.
// Where the body calls no native, the inline storage tests of its first
// three cells compare with a bound read once before the loop.
int emitLoopCode(const ScriptFunction* function, const uint8_t* body, int length, bool hoist, uint8_t* out,
                 int capacity)
{
    constexpr int kHoisted = 3;
    static constexpr JitBoundRegister kRegisters[kHoisted] = {JitBoundRegister::r12d, JitBoundRegister::r13d,
                                                              JitBoundRegister::ebp};
    constexpr int kFixedBytes = 128;
    if (length < 0 || length + kFixedBytes + kHoisted * kJitHoistedBoundBytes > capacity) return 0;
    int n = 0;
    auto p8 = [&](uint8_t v) { out[n++] = v; };
    auto p32 = [&](uint32_t v) {
        std::memcpy(out + n, &v, 4);
        n += 4;
    };
    auto p64 = [&](const void* v) {
        const uint64_t bits = reinterpret_cast<uintptr_t>(v);
        std::memcpy(out + n, &bits, 8);
        n += 8;
    };
    auto patch32 = [&](int at, int to) {
        const int32_t rel = to - (at + 4);
        std::memcpy(out + at, &rel, 4);
    };
    // Six pushes keep RSP = 8 (mod 16) for the body's templates.
    p8(0x53);
    p8(0x55);  // push rbx; push rbp
    p8(0x41);
    p8(0x54);
    p8(0x41);
    p8(0x55);  // push r12; push r13
    p8(0x41);
    p8(0x56);
    p8(0x41);
    p8(0x57);  // push r14; push r15
    p8(0x48);
    p8(0x89);
    p8(0xFB);  // mov rbx, rdi (the variable)
    p8(0x49);
    p8(0x89);
    p8(0xF6);  // mov r14, rsi (the limit)
    p8(0x41);
    p8(0x89);
    p8(0xD7);  // mov r15d, edx (the step)
    int handBack1 = 0, handBack2 = 0;
    const int bodyAt = [&] {
        JitStorageCell cells[kHoisted];
        const int found = hoist ? findJitStorageTests(body, length, cells, kHoisted) : 0;
        for (int k = 0; k < found && k < kHoisted; k++) n += emitHoistedBound(out + n, cells[k], kRegisters[k]);
        const int top = n;
        p8(0x48);
        p8(0xB8);
        p64(static_cast<const void*>(&pendingRunError));  // mov rax, &pending error
        p8(0x48);
        p8(0x83);
        p8(0x38);
        p8(0x00);  // cmp qword [rax], 0
        p8(0x0F);
        p8(0x85);  // jne hand back (patched below)
        handBack1 = n;
        p32(0);
        p8(0x48);
        p8(0xB8);
        p64(&function->progressRoutine);  // mov rax, &progress routine
        p8(0x48);
        p8(0x83);
        p8(0x38);
        p8(0x00);  // cmp qword [rax], 0
        p8(0x0F);
        p8(0x85);  // jne hand back
        handBack2 = n;
        p32(0);
        std::memcpy(out + n, body, static_cast<size_t>(length));
        for (int k = 0; k < found && k < kHoisted; k++) hoistJitStorageTests(out + n, length, cells[k], kRegisters[k]);
        n += length;
        return top;
    }();
    p8(0x8B);
    p8(0x03);  // mov eax, [rbx]
    p8(0x44);
    p8(0x01);
    p8(0xF8);  // add eax, r15d (wraps, as the next line adds)
    p8(0x41);
    p8(0x3B);
    p8(0x06);  // cmp eax, [r14]
    p8(0x0F);
    p8(0x8D);  // jge ended
    const int ended = n;
    p32(0);
    p8(0x89);
    p8(0x03);  // mov [rbx], eax
    p8(0xE9);  // jmp top
    const int back = n;
    p32(0);
    patch32(back, bodyAt);
    patch32(ended, n);
    p8(0xB8);
    p32(1);  // ended: mov eax, 1
    p8(0xEB);
    p8(0x02);  // jmp out
    patch32(handBack1, n);
    patch32(handBack2, n);
    p8(0x31);
    p8(0xC0);  // hand back: xor eax, eax
    p8(0x41);
    p8(0x5F);
    p8(0x41);
    p8(0x5E);  // out: pop r15; pop r14
    p8(0x41);
    p8(0x5D);
    p8(0x41);
    p8(0x5C);  // pop r13; pop r12
    p8(0x5D);
    p8(0x5B);  // pop rbp; pop rbx
    return n;
}

// Gives each fast for loop whose body is one run of lines its loop code, kept
// in the body line's index fragment (a run's own line has no other use for it).
void makeLoopFragments(ScriptFunction* function)
{
    std::vector<uint8_t> code(kJitWrapBufferSize);
    for (int i = 0; i + 1 < function->lineCount; i++) {
        const int kind = function->lines[i].kind;
        if (kind != TYPE_FORFAST && kind != TYPE_FORFASTFIXED) continue;
        ScriptLine& body = function->lines[i + 1];
        if (body.kind != TYPE_OPGENERATED || body.fragment == nullptr || body.indexFragment != nullptr ||
            insideBlock(function, body.fragment) || body.jumpTarget <= i + 1 || body.jumpTarget >= function->lineCount)
            continue;
        const int next = function->lines[body.jumpTarget].kind;
        if (next != TYPE_NEXTFAST && next != TYPE_NEXTFASTFIXED) continue;
        const int n = emitLoopCode(function, static_cast<const uint8_t*>(body.fragment), body.fragmentLength - 1,
                                   !runMayCall(function, i + 1), code.data(), static_cast<int>(code.size()));
        if (n > 0 && fitsWrapped(n)) setIndexFragment(function, &body, code.data(), n);
    }
    callingRuns.function = nullptr;
}

}  // namespace

void resetJitTemps(ScriptFunction* function)
{
    if (function == nullptr) return;
    function->boolTempCount = 0;
    function->intTempCount = 0;
    function->floatTempCount = 0;
}

void allocLineFragment(ScriptFunction* function, ScriptLine* line, int size)
{
    if (function == nullptr || line == nullptr || size < 0) return;
    line->fragment = std::malloc(static_cast<size_t>(size > 0 ? size : 1));
    if (line->fragment == nullptr) std::abort();
    line->fragmentLength = size;
    resetJitTemps(function);
}

void allocLineIndexFragment(ScriptFunction* function, ScriptLine* line, int size)
{
    if (function == nullptr || line == nullptr || size < 0) return;
    line->indexFragment = std::malloc(static_cast<size_t>(size > 0 ? size : 1));
    if (line->indexFragment == nullptr) std::abort();
    line->indexFragmentLength = size;
    resetJitTemps(function);
}

void wrapJitFragment(void** fragment, int32_t* length)
{
    if (fragment == nullptr || length == nullptr || *fragment == nullptr || *length < 1) return;
    const int body = *length - 1;  // without its return byte
    if (body + 1 + kJitWrapBytes > kJitWrapBufferSize) return;
    uint8_t* wrapped = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(body) + 1 + kJitWrapBytes));
    if (wrapped == nullptr) std::abort();
    std::memcpy(wrapped, kJitWrapEnter, sizeof kJitWrapEnter);
    std::memcpy(wrapped + sizeof kJitWrapEnter, *fragment, static_cast<size_t>(body));
    std::memcpy(wrapped + sizeof kJitWrapEnter + body, kJitWrapLeave, sizeof kJitWrapLeave);
    wrapped[body + kJitWrapBytes] = kJitReturn;
    std::free(*fragment);
    *fragment = wrapped;
    *length = body + 1 + kJitWrapBytes;
}

void compileOperationLine(ScriptFunction* function, int lineIndex, ScriptLine* line, int targetLevel, int targetStack)
{
    if (function == nullptr || line == nullptr || line->exprA == nullptr || line->exprC == nullptr) return;
    startLine();
    if (function->nativeLevel <= 0) return;  // the value cannot be compiled: the closure runs the tree
    if (function->boolTemps == nullptr || function->intTemps == nullptr || function->floatTemps == nullptr) return;
    const char op = line->textB != nullptr ? line->textB[0] : '\0';
    if (op != '=' && op != '+' && op != '-') return;
    const int mode = op == '=' ? kJitStoreSet : op == '+' ? kJitStoreAdd : kJitStoreSub;
    const bool stack = function->stackFormAllowed != 0;
    if (targetLevel > 1) {
        compileElementAssignment(function, lineIndex, line, targetLevel, targetStack, mode);
        return;
    }
    ScriptExprNode* target = line->exprC;
    const bool plain = target->intCell != nullptr || target->floatCell != nullptr;
    if (plain && mode == kJitStoreSet) {
        Code code(kJitFragmentBufferSize);
        resetJitTemps(function);
        int end = stack ? emitAssignStack(function, line, code.get(), 0, line->exprA)
                        : emitAssignHeld(function, line, code.get(), 0, line->exprA);
        if (end < 0) end = emitAssignCells(function, line, code.get(), 0, line->exprA);
        if (!code->failed && fitsWrapped(end)) placeCompleteFragment(function, lineIndex, line, code.bytes.data(), end);
        else breakRun();
        return;
    }
    if (plain && stack) {  // += and -= on a plain variable, on the FPU stack
        Code code(kJitFragmentBufferSize);
        resetJitTemps(function);
        int end = emitFloatExprStack(function, code.get(), 0, line->exprA);
        if (target->floatCell != nullptr)
            end = emitTemplate(function, code.get(), end, mode == kJitStoreAdd ? JIT_ADDTOF : JIT_SUBFROMF,
                               {target->floatCell});
        else
            end = emitTemplate(function, code.get(), end, mode == kJitStoreAdd ? JIT_ADDTOI : JIT_SUBFROMI,
                               {target->intCell});
        if (!code->failed && fitsWrapped(end)) placeCompleteFragment(function, lineIndex, line, code.bytes.data(), end);
        else breakRun();
        return;
    }
    makeValueFragment(function, lineIndex, line, stack);
}

int emitArrayStore(ScriptFunction* function, ScriptLine* line, uint8_t* buffer, int op, int trailing)
{
    if (function == nullptr || line == nullptr || buffer == nullptr || line->exprC == nullptr) return 0;
    if (op < kJitStoreSet || op > kJitStoreSub || trailing < 0) return 0;
    const ScriptExprNode* target = line->exprC;
    const char element = static_cast<char>(elementType(target->kind));
    if (element == 0 || line->targetAddress == nullptr || target->link == nullptr) return 0;
    const ScriptExprNode* value = line->exprA;
    const ScriptExprNode* index = target->link;
    const int capacity = kJitStoreBufferSize;
    int at = 0;

    // Value: an int or float cell of the tree read in place, else the value fragment.
    const void* valueCell;
    char valueType;
    if (value != nullptr && value->intCell != nullptr) {
        valueCell = value->intCell;
        valueType = 'I';
    } else if (value != nullptr && value->floatCell != nullptr) {
        valueCell = value->floatCell;
        valueType = 'F';
    } else {
        if (line->fragment == nullptr || line->fragmentLength - trailing < 0) return 0;
        at = appendBytes(buffer, at, capacity, line->fragment, line->fragmentLength - trailing);
        valueCell = valueCellOf(function);
        valueType = 'F';
    }
    if (at < 0) return 0;

    // Index: an int cell in place, a float cell truncated into int temporary
    // 0, else the index fragment leaving the index in EAX.
    const void* indexCell = nullptr;
    char indexForm = 'N';
    if (index->intCell != nullptr) {
        indexCell = index->intCell;
    } else if (index->floatCell != nullptr) {
        JitBuffer b{buffer, capacity, false};
        at = emitTemplate(function, &b, at, JIT_SLOADF, {index->floatCell});
        at = emitTemplate(function, &b, at, JIT_STRUNC, {intTemp0(function)});
        if (b.failed) return 0;
        indexCell = intTemp0(function);
    } else {
        if (line->indexFragment == nullptr || line->indexFragmentLength - trailing < 0) return 0;
        at = appendBytes(buffer, at, capacity, line->indexFragment, line->indexFragmentLength - trailing);
        indexForm = 'X';
    }
    if (at < 0) return 0;

    const JitTemplate* store = jitArrayStoreTemplate(op, element, indexForm, valueType);
    if (store == nullptr) return 0;
    const void* pointerCell = line->targetAddress;
    const void* scratch = &function->nativeScratch.storeValue;
    const bool viaScratch = valueType == 'F' && element != 'F';
    uint8_t storeCode[kJitMaxTemplateBytes];
    const int room = static_cast<int>(sizeof storeCode);
    int n;
    if (indexForm == 'X') {
        n = viaScratch ? emitJitTemplate(function, storeCode, room, *store, {pointerCell, valueCell, scratch, scratch})
                       : emitJitTemplate(function, storeCode, room, *store, {pointerCell, valueCell});
    } else if (element == 'C') {  // char elements read the array pointer first
        n = viaScratch ? emitJitTemplate(function, storeCode, room, *store,
                                         {pointerCell, indexCell, valueCell, scratch, scratch})
                       : emitJitTemplate(function, storeCode, room, *store, {pointerCell, indexCell, valueCell});
    } else {  // int and float elements read the index cell first
        n = viaScratch ? emitJitTemplate(function, storeCode, room, *store,
                                         {indexCell, pointerCell, valueCell, scratch, scratch})
                       : emitJitTemplate(function, storeCode, room, *store, {indexCell, pointerCell, valueCell});
    }
    if (n <= 0) return 0;
    // The index is checked before the store: outside the array nothing is stored.
    const ScriptVariable* textCell =
        target->kind == EXPR_TEXT_PARAM_BYTE
            ? (target->index >= 0 && target->index < kScriptMaxParams ? &function->params[target->index] : nullptr)
            : getLineTargetVariable(function, lineIndexOf(function, line));
    if (element == 'C' && textCell == nullptr) return 0;  // a text store is checked against its cell's buffer
    const bool parameterArray = target->kind == EXPR_INT_PARAM_ELEMENT || target->kind == EXPR_FLOAT_PARAM_ELEMENT;
    const ScriptVariable* arrayCell =
        parameterArray && target->index >= 0 && target->index < kScriptMaxParams && target->index < function->paramCount
            ? &function->params[target->index]
            : nullptr;
    if (parameterArray && arrayCell == nullptr) return 0;  // checked against the array its cell is bound to
    at = emitStoreGuard(buffer, at, capacity, indexForm == 'X' ? nullptr : indexCell,
                        storeBound(function, lineIndexOf(function, line), false), function->name, n,
                        element == 'C' ? textCell : arrayCell, parameterArray);
    at = appendBytes(buffer, at, capacity, storeCode, n);
    return at < 0 ? 0 : at;
}

void compileValueLine(ScriptFunction* function, int lineIndex, ScriptLine* line)
{
    if (function == nullptr || line == nullptr) return;
    breakRun();
    dropFragment(function, line->fragment, line->fragmentLength);
    dropFragment(function, line->indexFragment, line->indexFragmentLength);
    line->jumpTarget = lineIndex + 1;
    uint8_t code[1024];
    const int n = emitValueStatement(function, line->exprA, line->exprC, code, static_cast<int>(sizeof code));
    if (n > 0 && fitsWrapped(n)) setFragment(function, line, code, n);
}

bool callLineCompilable(ScriptFunction* function, ScriptFunction* callee, ScriptExprNode* arguments)
{
    if (function == nullptr || callee == nullptr) return false;
    if (callee->hasTextArgs != 0 || callee->nativeKind == 3 || callee->parallel != 0 || callee->variadic != 0)
        return false;
    if (callee->nativeKind == 1 && callee->intRoutine == nullptr) return false;
    if (callee->nativeKind == 2 && callee->floatRoutine == nullptr) return false;
    int k = 0;
    for (const ScriptExprNode* a = arguments; a != nullptr; a = a->link, k++) {
        if (k >= kScriptMaxParams) return false;
        const int type = callee->params[k].type;
        if (type == kVarInt || type == kVarFloat) {
            if (!treeCompilable(a->right, false, 0)) return false;
        } else if (type == kVarText) {
            return false;
        } else if (type == kVarStruct) {
            // a single local or global variable name
            if (a->text == nullptr || std::strlen(a->text) != 2 || (a->text[0] != 'V' && a->text[0] != 'G'))
                return false;
        }
    }
    return true;
}

void compileCallLine(ScriptFunction* function, int lineIndex, ScriptLine* line, ScriptFunction* caller,
                     ScriptFunction* callee, ScriptExprNode* arguments)
{
    if (function == nullptr || line == nullptr || callee == nullptr) return;
    if (caller == nullptr) caller = function;
    if (caller->boolTemps == nullptr || caller->intTemps == nullptr || caller->floatTemps == nullptr) return;
    startLine();
    line->jumpTarget = lineIndex + 1;
    Code code(kJitFragmentBufferSize);
    resetJitTemps(caller);
    int end = emitNativeArguments(caller, code.get(), 0, callee, arguments);
    if (callee->nativeKind == 1) {
        end = emitCallIntNative(caller, code.get(), end, callee->intRoutine, callee->params);
    } else if (callee->nativeKind == 2) {
        end = emitCallFloatNative(caller, code.get(), end, callee->floatRoutine, callee->params);
        end = emitTemplate(caller, code.get(), end, JIT_SPOP, {});  // the result is not used
    }
    if (code->failed || !fitsWrapped(end)) {
        breakRun();
        return;
    }
    if (callee->nativeKind == 0) {  // the line loop runs the callee after the fragment
        setFragment(function, line, code.bytes.data(), end);
        line->kind = TYPE_ACTIONCODE;
        breakRun();
        return;
    }
    placeCompleteFragment(function, lineIndex, line, code.bytes.data(), end);
}

bool compileConditionLine(ScriptFunction* function, ScriptLine* line)
{
    if (function == nullptr || line == nullptr || line->exprA == nullptr) return false;
    if (function->boolTemps == nullptr || function->intTemps == nullptr || function->floatTemps == nullptr)
        return false;
    Code code(kJitConditionBufferSize);
    resetJitTemps(function);
    const int end = emitCondition(function, code.get(), 0, line->exprA, line->jumpTarget >= 0 ? line->jumpTarget : 0);
    if (code->failed || !fitsWrapped(end)) return false;
    setFragment(function, line, code.bytes.data(), end);
    line->kind = TYPE_CONDITIONCODE;
    return true;
}

void gatherJitFragments(ScriptFunction* function)
{
    if (function == nullptr || function->lines == nullptr) return;
    // A block of an earlier compile goes first; no line keeps a pointer into it.
    if (function->codeBlock != nullptr) {
        for (int i = 0; i < function->lineCount; i++) {
            ScriptLine& line = function->lines[i];
            if (insideBlock(function, line.fragment)) line.fragment = nullptr, line.fragmentLength = 0;
            if (insideBlock(function, line.indexFragment)) line.indexFragment = nullptr, line.indexFragmentLength = 0;
        }
        releaseExecMemory(function->codeBlock, function->codeSize);
        function->codeBlock = nullptr;
        function->codeSize = 0;
        function->codeUsed = 0;
    }
    makeLoopFragments(function);
    uint64_t total = 0;
    for (int i = 0; i < function->lineCount; i++) {
        ScriptLine& line = function->lines[i];
        if (line.fragment != nullptr) {
            wrapJitFragment(&line.fragment, &line.fragmentLength);
            total += static_cast<uint32_t>(line.fragmentLength);
        }
        if (line.indexFragment != nullptr) {
            wrapJitFragment(&line.indexFragment, &line.indexFragmentLength);
            total += static_cast<uint32_t>(line.indexFragmentLength);
        }
    }
    function->codeSize = static_cast<uint32_t>(total);
    function->codeUsed = 0;
    if (total == 0) return;  // no fragment: no block
    uint8_t* block = static_cast<uint8_t*>(allocExecMemory(static_cast<size_t>(total)));
    if (block == nullptr) std::abort();
    for (int i = 0; i < function->lineCount; i++) {
        ScriptLine& line = function->lines[i];
        void** fields[2] = {&line.fragment, &line.indexFragment};
        int32_t* lengths[2] = {&line.fragmentLength, &line.indexFragmentLength};
        for (int k = 0; k < 2; k++) {
            if (*fields[k] == nullptr) continue;
            std::memcpy(block + function->codeUsed, *fields[k], static_cast<size_t>(*lengths[k]));
            std::free(*fields[k]);
            *fields[k] = block + function->codeUsed;
            function->codeUsed += static_cast<uint32_t>(*lengths[k]);
        }
    }
    // Written while read-write; executable only from now on, never both.
    if (!sealExecMemory(block, static_cast<size_t>(total))) std::abort();
    function->codeBlock = block;
}

void releaseJitCode(ScriptFunction* function)
{
    if (function == nullptr) return;
    if (function->lines != nullptr) {
        for (int i = 0; i < function->lineCount; i++) {
            ScriptLine& line = function->lines[i];
            dropFragment(function, line.fragment, line.fragmentLength);
            dropFragment(function, line.indexFragment, line.indexFragmentLength);
        }
    }
    if (function->codeBlock != nullptr) releaseExecMemory(function->codeBlock, function->codeSize);
    function->codeBlock = nullptr;
    function->codeUsed = 0;
    function->codeSize = 0;
    std::free(function->valueCell);
    function->valueCell = nullptr;
}

int chooseJitClosureIndex(const ScriptLine* line)
{
    if (line == nullptr) return -1;
    const char* text = line->textB != nullptr ? line->textB : "";
    if (line->structValueLine) return CLOSURE_STRUCT_VALUE;
    if (text[0] == '=' && line->exprA == nullptr) return CLOSURE_TEXT_ALLOCATION;
    const ScriptExprNode* target = line->exprC;
    if (target == nullptr) return -1;
    const int op = text[0] == '='                     ? 0
                   : text[0] == '+' && text[1] == '=' ? 1
                   : text[0] == '-' && text[1] == '=' ? 2
                                                      : -1;
    const int cell = target->intCell != nullptr ? 0 : target->floatCell != nullptr ? 1 : 2;
    const bool fragments = line->fragment != nullptr || line->indexFragment != nullptr;
    if (!fragments || op < 0) {  // the tree shapes
        if (text[0] == '+') return (text[1] == '=' ? CLOSURE_TREE_ADD : CLOSURE_INCREMENT) + cell;
        if (text[0] == '-') return (text[1] == '=' ? CLOSURE_TREE_SUBTRACT : CLOSURE_DECREMENT) + cell;
        return text[0] == '=' ? CLOSURE_TREE_ASSIGN + cell : -1;
    }
    const bool valueFragment = line->fragment != nullptr;
    const ScriptExprNode* value = line->exprA;
    const int leaf = valueFragment                                     ? 0
                     : value != nullptr && value->intCell != nullptr   ? 1
                     : value != nullptr && value->floatCell != nullptr ? 2
                                                                       : -1;
    const bool indexFragment = line->indexFragment != nullptr;
    const bool indexVariable = !indexFragment && target->link != nullptr && target->link->intCell != nullptr;
    const int kind = target->kind;
    const int element = elementType(kind) == 'C'                                                 ? 0
                        : (kind >= EXPR_INT_LOCAL_ELEMENT && kind <= EXPR_INT_PARAM_ELEMENT)     ? 1
                        : (kind >= EXPR_FLOAT_LOCAL_ELEMENT && kind <= EXPR_FLOAT_PARAM_ELEMENT) ? 2
                                                                                                 : -1;
    const int fieldType = kind == EXPR_INT_GLOBAL_FIELD || kind == EXPR_INT_LOCAL_FIELD       ? 0
                          : kind == EXPR_FLOAT_GLOBAL_FIELD || kind == EXPR_FLOAT_LOCAL_FIELD ? 1
                                                                                              : -1;
    int entry = -1;
    if (element >= 0 && leaf >= 0 && (indexFragment || indexVariable)) {
        if (op == 0) {
            static const int kSet[3][2] = {
                // [value][index fragment / variable]
                {CLOSURE_NATIVE_SET_FRAGMENT_BY_INDEX_FRAGMENT, CLOSURE_NATIVE_SET_FRAGMENT_BY_INDEX_VARIABLE},
                {CLOSURE_NATIVE_SET_INT_LEAF_BY_INDEX_FRAGMENT, CLOSURE_NATIVE_SET_INT_LEAF_BY_INDEX_VARIABLE},
                {CLOSURE_NATIVE_SET_FLOAT_LEAF_BY_INDEX_FRAGMENT, CLOSURE_NATIVE_SET_FLOAT_LEAF_BY_INDEX_VARIABLE}};
            entry = kSet[leaf][indexFragment ? 0 : 1] + element;
        } else if (indexFragment) {
            static const int kAdd[3] = {CLOSURE_NATIVE_ADD_FRAGMENT, CLOSURE_NATIVE_ADD_INT_LEAF,
                                        CLOSURE_NATIVE_ADD_FLOAT_LEAF};
            static const int kSub[3] = {CLOSURE_NATIVE_SUBTRACT_FRAGMENT, CLOSURE_NATIVE_SUBTRACT_INT_LEAF,
                                        CLOSURE_NATIVE_SUBTRACT_FLOAT_LEAF};
            entry = (op == 1 ? kAdd[leaf] : kSub[leaf]) + element;
        }
    } else if (fieldType >= 0 && leaf >= 0 && indexFragment) {
        static const int kField[3] = {CLOSURE_NATIVE_FIELD_FRAGMENT, CLOSURE_NATIVE_FIELD_INT_LEAF,
                                      CLOSURE_NATIVE_FIELD_FLOAT_LEAF};
        entry = kField[leaf] + 2 * op + fieldType;
    } else if (element < 0 && fieldType < 0 && valueFragment && !indexFragment) {
        static const int kScalar[3] = {CLOSURE_NATIVE_ASSIGN, CLOSURE_NATIVE_ADD, CLOSURE_NATIVE_SUBTRACT};
        entry = kScalar[op] + cell;
    } else if (fieldType >= 0 && valueFragment && !indexFragment && target->link == nullptr) {
        // a field without index: its own cell or the general store
        static const int kScalar[3] = {CLOSURE_NATIVE_ASSIGN, CLOSURE_NATIVE_ADD, CLOSURE_NATIVE_SUBTRACT};
        entry = kScalar[op] + cell;
    }
    if (entry >= 0) return entry;
    // A shape without a native entry: the tree closure (the fragments are not used).
    if (op == 0) return CLOSURE_TREE_ASSIGN + cell;
    return (op == 1 ? CLOSURE_TREE_ADD : CLOSURE_TREE_SUBTRACT) + cell;
}

void installNativeCodeBackEnd()
{
    setNativeCodeBackEnd({compileOperationLine, compileConditionLine, callLineCompilable, compileCallLine,
                          gatherJitFragments, chooseJitClosureIndex, compileValueLine});
}
