// Op-list interpreters: one pass over a flattened list, one switch per
// operation. The value interpreter returns the owner's first float temporary,
// the condition interpreter its first bool temporary.
#include "script/runtime/op_interpret.h"

#include <cmath>
#include <cstring>

#include "script/lowering/op_list.h"
#include "script/trees/cell_storage.h"
#include "script/trees/native_lookup.h"
#include "script/trees/run_error.h"
#include "script/trees/script_arith.h"

// Every thread running op lists has its own index registers, so a thread
// never reads another thread's OFFSET results. indexRegister() hands them out.
constinit thread_local int32_t threadIndexRegisters[kIndexRegisterCount];

namespace {

// Cells are read and written through memcpy: a struct's storage holds int and
// float fields side by side, and a 4-byte copy compiles to one move.
inline int32_t loadInt(const void* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline float loadFloat(const void* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void storeInt(void* p, int32_t v) { std::memcpy(p, &v, 4); }
inline void storeFloat(void* p, float v) { std::memcpy(p, &v, 4); }
inline void storeByte(void* p, uint8_t v) { *static_cast<uint8_t*>(p) = v; }
inline void* loadPointer(const void* p)
{
    void* v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline int32_t toInt(float v) { return scriptFloatToInt(v); }
inline float toFloat(int32_t v) { return static_cast<float>(v); }
inline int32_t divInt(int32_t a, int32_t b) { return scriptDivInt(a, b, kTreeIntDivByZero); }
// The trees give 0 for a remainder by zero; op lists do the same.
constexpr int32_t kOpRemainderByZero = 0;

inline void* wordAt(void* base, int64_t words) { return static_cast<char*>(base) + words * 4; }
inline uint8_t* byteAt(void* base, int64_t bytes) { return static_cast<uint8_t*>(base) + bytes; }

// An element index is good when it is not negative and below the op's bound;
// an unknown bound (0x40000000) still refuses negative and absurd indexes.
inline bool indexInside(int32_t index, int32_t bound)
{
    const uint32_t limit = bound >= 0 ? static_cast<uint32_t>(bound) : uint32_t{kScriptOpUnknownBound};
    return static_cast<uint32_t>(index) < limit;
}

// The bound an element opcode checks: the bytes its text cell holds now, the
// elements its parameter cell is bound to now, or the bound fixed when the
// list was built.
inline int32_t boundNow(const ScriptOp& op)
{
    if (op.storage == nullptr) return op.bound;
    const int64_t size = op.storageWords ? cellWordCapacity(op.storage) : textCapacity(op.storage);
    return size < kScriptOpUnknownBound ? static_cast<int32_t>(size) : kScriptOpUnknownBound;
}

// An index register holds index x stride; with a known bound it must fall in
// the bound's elements.
inline bool registerInside(int32_t words, const ScriptOp& op)
{
    if (words < 0) return false;
    if (op.bound == kScriptOpUnknownBound || op.stride <= 0) return true;
    return static_cast<int64_t>(words) < static_cast<int64_t>(op.bound) * op.stride;
}

// Out of range: nothing is stored, reads give 0 and the run error is raised.
void indexFault(const ScriptOpList* list)
{
    const ScriptFunction* running = currentScriptFunction ? currentScriptFunction : list->owner;
    reportIndexOutOfBounds(running ? running->name : nullptr);
}

// Element read of opcodes 48 to 59: kind 0 char, 1 int, 2 float; F forms
// write a float, I forms an int.
[[gnu::always_inline]] inline void readElement(const ScriptOpList* list, const ScriptOp& op, void* base, int kind,
                                               bool floatDest)
{
    const int32_t index = loadInt(op.operandB);
    if (base == nullptr || !indexInside(index, boundNow(op))) {
        indexFault(list);
        if (floatDest) storeFloat(op.dest, 0.0f);
        else storeInt(op.dest, 0);
        return;
    }
    switch (kind) {
    case 0: {
        const int32_t v = *byteAt(base, index);  // unsigned byte
        if (floatDest) storeFloat(op.dest, toFloat(v));
        else storeInt(op.dest, v);
        break;
    }
    case 1: {
        const int32_t v = loadInt(wordAt(base, index));
        if (floatDest) storeFloat(op.dest, toFloat(v));
        else storeInt(op.dest, v);
        break;
    }
    default: {
        const float v = loadFloat(wordAt(base, index));
        if (floatDest) storeFloat(op.dest, v);
        else storeInt(op.dest, toInt(v));
        break;
    }
    }
}

// Element store of opcodes 60 to 71 and 76 to 93. mode 0 =, 1 +=, 2 -=;
// kind 0 char, 1 int, 2 float array; the value [B] is an int or a float.
[[gnu::always_inline]] inline void storeElement(const ScriptOpList* list, const ScriptOp& op, void* base, int mode,
                                                int kind, bool floatValue)
{
    const int32_t index = loadInt(op.operandA);
    if (base == nullptr || !indexInside(index, boundNow(op))) {
        indexFault(list);
        return;
    }
    if (kind == 0) {
        uint8_t* cell = byteAt(base, index);
        int32_t v;
        if (floatValue) {
            // the byte is read signed and the sum computed in float
            const float old = static_cast<float>(static_cast<int8_t>(*cell));
            const float value = loadFloat(op.operandB);
            v = toInt(mode == 0 ? value : mode == 1 ? old + value : old - value);
        } else {
            const int32_t value = loadInt(op.operandB);
            v = mode == 0 ? value : mode == 1 ? scriptAddInt(*cell, value) : scriptSubInt(*cell, value);
        }
        storeByte(cell, static_cast<uint8_t>(v & 0xFF));
        return;
    }
    void* cell = wordAt(base, index);
    if (kind == 1) {
        if (floatValue) {
            const float value = loadFloat(op.operandB);
            const float old = toFloat(loadInt(cell));
            storeInt(cell, toInt(mode == 0 ? value : mode == 1 ? old + value : old - value));
        } else {
            const int32_t value = loadInt(op.operandB);
            const int32_t old = loadInt(cell);
            storeInt(cell, mode == 0 ? value : mode == 1 ? scriptAddInt(old, value) : scriptSubInt(old, value));
        }
        return;
    }
    const float value = floatValue ? loadFloat(op.operandB) : toFloat(loadInt(op.operandB));
    const float old = loadFloat(cell);
    storeFloat(cell, mode == 0 ? value : mode == 1 ? old + value : old - value);
}

// Struct operation n (0 to 13, the order of opcodes 138 to 151) on the element
// at word position `words` (index x stride, or an index register).
[[gnu::always_inline]] inline void structOp(const ScriptOpList* list, const ScriptOp& op, int n, int64_t words,
                                            bool inside)
{
    if (n < 6) {  // stores into D[words]: D points at the field of element 0
        if (!inside || op.dest == nullptr) {
            indexFault(list);
            return;
        }
        void* cell = wordAt(op.dest, words);
        const float value = loadFloat(op.operandA);
        const int mode = n / 2;  // 0 =, 1 +=, 2 -=
        if ((n & 1) == 0) {      // int field: computed in float, truncated
            const float old = toFloat(loadInt(cell));
            storeInt(cell, toInt(mode == 0 ? value : mode == 1 ? old + value : old - value));
        } else {
            const float old = loadFloat(cell);
            storeFloat(cell, mode == 0 ? value : mode == 1 ? old + value : old - value);
        }
        return;
    }
    // reads: 6-9 from A, 10-13 from the base held at A
    const int r = (n - 6) & 3;  // 0 FNSINT, 1 FNSFLOAT, 2 INSINT, 3 INSFLOAT
    void* base = n < 10 ? op.operandA : (op.operandA ? loadPointer(op.operandA) : nullptr);
    const bool floatDest = r < 2;
    if (!inside || base == nullptr) {
        indexFault(list);
        if (floatDest) storeFloat(op.dest, 0.0f);
        else storeInt(op.dest, 0);
        return;
    }
    const void* cell = wordAt(base, words + op.offset);
    switch (r) {
    case 0: storeFloat(op.dest, toFloat(loadInt(cell))); break;
    case 1: storeFloat(op.dest, loadFloat(cell)); break;
    case 2: storeInt(op.dest, loadInt(cell)); break;
    default: storeInt(op.dest, toInt(loadFloat(cell))); break;
    }
}

#define KRU_CASES14(b) \
    case b:            \
    case b + 1:        \
    case b + 2:        \
    case b + 3:        \
    case b + 4:        \
    case b + 5:        \
    case b + 6:        \
    case b + 7:        \
    case b + 8:        \
    case b + 9:        \
    case b + 10:       \
    case b + 11:       \
    case b + 12:       \
    case b + 13

// One operation of an opcode that runOps does not run directly (its label in
// KRU_SCRIPT_OPCODES is `other`). kCondition: the bool interpreter, which
// skips OFFSET; otherwise the value interpreter, which skips 102 to 121.
template <bool kCondition>
void runOp(const ScriptOpList* list, const ScriptOp& o)
{
    int32_t* const registers = threadIndexRegisters;
    switch (o.opcode) {
    case BYTECODE_SHR: storeInt(o.dest, scriptShiftRight(loadInt(o.operandA), loadInt(o.operandB))); break;
    case BYTECODE_SHL: storeInt(o.dest, scriptShiftLeft(loadInt(o.operandA), loadInt(o.operandB))); break;
    case BYTECODE_SIN: storeFloat(o.dest, fastSinRefined(loadFloat(o.operandA))); break;
    case BYTECODE_SINP: storeFloat(o.dest, std::sin(loadFloat(o.operandA))); break;
    case BYTECODE_SINQ: storeFloat(o.dest, fastSin(loadFloat(o.operandA))); break;
    case BYTECODE_COS: storeFloat(o.dest, fastCosRefined(loadFloat(o.operandA))); break;
    case BYTECODE_COSP: storeFloat(o.dest, std::cos(loadFloat(o.operandA))); break;
    case BYTECODE_COSQ: storeFloat(o.dest, fastCos(loadFloat(o.operandA))); break;
    case BYTECODE_TAN: storeFloat(o.dest, std::tan(loadFloat(o.operandA))); break;
    case BYTECODE_SQRT: storeFloat(o.dest, std::sqrt(loadFloat(o.operandA))); break;
    case BYTECODE_ABS: {
        const float v = loadFloat(o.operandA);
        storeFloat(o.dest, v < 0.0f ? -v : v);
        break;
    }
    case BYTECODE_MODULO:
        storeInt(o.dest, scriptModInt(loadInt(o.operandA), loadInt(o.operandB), kOpRemainderByZero));
        break;
    case BYTECODE_FSTRP:
    case BYTECODE_FINTP:
    case BYTECODE_FFLOATP:
    case BYTECODE_ISTRP:
    case BYTECODE_IINTP:
    case BYTECODE_IFLOATP: {
        const int n = o.opcode - BYTECODE_FSTRP;
        readElement(list, o, o.operandA ? loadPointer(o.operandA) : nullptr, n % 3, n < 3);
        break;
    }
    case BYTECODE_STORECHARDIIPTR:
    case BYTECODE_STORECHARDIFPTR:
    case BYTECODE_STOREINTDIIPTR:
    case BYTECODE_STOREINTDIFPTR:
    case BYTECODE_STOREFLOATDIIPTR:
    case BYTECODE_STOREFLOATDIFPTR:
    case BYTECODE_ADDCHARDIIPTR:
    case BYTECODE_ADDCHARDIFPTR:
    case BYTECODE_ADDINTDIIPTR:
    case BYTECODE_ADDINTDIFPTR:
    case BYTECODE_ADDFLOATDIIPTR:
    case BYTECODE_ADDFLOATDIFPTR:
    case BYTECODE_SUBCHARDIIPTR:
    case BYTECODE_SUBCHARDIFPTR:
    case BYTECODE_SUBINTDIIPTR:
    case BYTECODE_SUBINTDIFPTR:
    case BYTECODE_SUBFLOATDIIPTR:
    case BYTECODE_SUBFLOATDIFPTR: {
        const int n = o.opcode - BYTECODE_STORECHARDIIPTR;  // mode x 6 + array kind x 2 + value type
        storeElement(list, o, o.dest ? loadPointer(o.dest) : nullptr, n / 6, (n % 6) / 2, (n & 1) != 0);
        break;
    }
    case BYTECODE_INTFUNCTIONINT:
        if (o.routine)
            storeInt(o.dest, reinterpret_cast<ScriptIntRoutine>(o.routine)(static_cast<ScriptVariable*>(o.operandB)));
        break;
    case BYTECODE_INTFUNCTIONFLOAT:
        if (o.routine)
            storeInt(o.dest,
                     toInt(reinterpret_cast<ScriptFloatRoutine>(o.routine)(static_cast<ScriptVariable*>(o.operandB))));
        break;
    case BYTECODE_FLOATFUNCTIONINT:
        if (o.routine)
            storeFloat(
                o.dest,
                toFloat(reinterpret_cast<ScriptIntRoutine>(o.routine)(static_cast<ScriptVariable*>(o.operandB))));
        break;
    case BYTECODE_FLOATFUNCTIONFLOAT:
        if (o.routine)
            storeFloat(o.dest,
                       reinterpret_cast<ScriptFloatRoutine>(o.routine)(static_cast<ScriptVariable*>(o.operandB)));
        break;
    case BYTECODE_VOIDFUNCTIONINT:
        if (o.routine) reinterpret_cast<ScriptIntRoutine>(o.routine)(static_cast<ScriptVariable*>(o.operandB));
        break;
    case BYTECODE_VOIDFUNCTIONFLOAT:
        if (o.routine) reinterpret_cast<ScriptFloatRoutine>(o.routine)(static_cast<ScriptVariable*>(o.operandB));
        break;
    case BYTECODE_PTRPTR: std::memmove(o.dest, o.operandA, 8); break;
    case BYTECODE_PTRINT: std::memmove(o.dest, o.operandA, 4); break;
    case BYTECODE_AND:
    case BYTECODE_OR:
    case BYTECODE_EQUAL:
    case BYTECODE_NOTEQUAL:
    case BYTECODE_SUPEQUAL:
    case BYTECODE_INFEQUAL:
    case BYTECODE_SUP:
    case BYTECODE_INF:
    case BYTECODE_EQUALII:
    case BYTECODE_NOTEQUALII:
    case BYTECODE_SUPEQUALII:
    case BYTECODE_INFEQUALII:
    case BYTECODE_SUPII:
    case BYTECODE_INFII:
    case BYTECODE_EQUALIIN:
    case BYTECODE_NOTEQUALIIN:
    case BYTECODE_SUPEQUALIIN:
    case BYTECODE_INFEQUALIIN:
    case BYTECODE_SUPIIN:
    case BYTECODE_INFIIN: {
        if constexpr (!kCondition) break;  // no conditions in a value list
        const uint8_t* ca = static_cast<const uint8_t*>(o.operandA);
        const uint8_t* cb = static_cast<const uint8_t*>(o.operandB);
        uint8_t r = 0;
        switch (o.opcode) {
        case BYTECODE_AND: r = *ca & *cb; break;
        case BYTECODE_OR: r = *ca | *cb; break;
        case BYTECODE_EQUAL: r = toInt(loadFloat(ca)) == toInt(loadFloat(cb)); break;
        case BYTECODE_NOTEQUAL: r = toInt(loadFloat(ca)) != toInt(loadFloat(cb)); break;
        case BYTECODE_SUPEQUAL: r = loadFloat(ca) >= loadFloat(cb); break;
        case BYTECODE_INFEQUAL: r = loadFloat(ca) <= loadFloat(cb); break;
        case BYTECODE_SUP: r = loadFloat(ca) > loadFloat(cb); break;
        case BYTECODE_INF: r = loadFloat(ca) < loadFloat(cb); break;
        case BYTECODE_EQUALII: r = loadInt(ca) == loadInt(cb); break;
        case BYTECODE_NOTEQUALII: r = loadInt(ca) != loadInt(cb); break;
        case BYTECODE_SUPEQUALII: r = loadInt(ca) >= loadInt(cb); break;
        case BYTECODE_INFEQUALII: r = loadInt(ca) <= loadInt(cb); break;
        case BYTECODE_SUPII: r = loadInt(ca) > loadInt(cb); break;
        case BYTECODE_INFII: r = loadInt(ca) < loadInt(cb); break;
        case BYTECODE_EQUALIIN: r = loadInt(ca) == o.literal; break;
        case BYTECODE_NOTEQUALIIN: r = loadInt(ca) != o.literal; break;
        case BYTECODE_SUPEQUALIIN: r = loadInt(ca) >= o.literal; break;
        case BYTECODE_INFEQUALIIN: r = loadInt(ca) <= o.literal; break;
        case BYTECODE_SUPIIN: r = loadInt(ca) > o.literal; break;
        default: r = loadInt(ca) < o.literal; break;  // INFIIN
        }
        storeByte(o.dest, r);
        break;
    }
        KRU_CASES14(BYTECODE_STOREINTSTRUCTFOFS)
            : KRU_CASES14(BYTECODE_STOREINTSTRUCTFOFS1)
            : KRU_CASES14(BYTECODE_STOREINTSTRUCTFOFS2) : KRU_CASES14(BYTECODE_STOREINTSTRUCTFOFS3) :
        {
            const int n = o.opcode - kFirstStructOpcode;
            const int32_t words = registers[n / kOfsBankSize - 1];
            structOp(list, o, n % kOfsBankSize, words, registerInside(words, o));
            break;
        }
    case BYTECODE_OFFSET0:
    case BYTECODE_OFFSET1:
    case BYTECODE_OFFSET2:
    case BYTECODE_OFFSET3:
        if constexpr (kCondition) break;  // condition lists leave the registers alone
        registers[o.opcode - BYTECODE_OFFSET0] = scriptMulInt(loadInt(o.operandB), o.stride);
        break;
    default: break;  // 212 and anything else: no operation
    }
}

// Runs every operation of the list's code. The moves, the arithmetic and the
// array element reads and stores, which make most of a lowered line, are
// dispatched straight from a table of labels; every other opcode goes through
// runOp. The code has only opcodes 0 to 212 and ends with kScriptOpEnd, so a
// dispatch is one table jump with no range or end test.
// No cross-jumping: each label keeps its own dispatch jump, which the branch
// predictor then learns per opcode.
// The for loop a list runs as its body (runStatementOpsLoop).
struct BodyLoop {
    int32_t* variable;
    int32_t step;
    const int32_t* limit;
    const ScriptFunction* function;
    bool ended;
};

template <bool kCondition, bool kLoop>
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-crossjumping")))
#endif
void runOps(const ScriptOpList* list, BodyLoop* loop)
{
    const ScriptOp* o = list->code;
    if (o == nullptr) return;
    static const void* const direct[] = {
#define KRU_OPCODE_LABEL(name, label) &&label,
        KRU_SCRIPT_OPCODES(KRU_OPCODE_LABEL)
#undef KRU_OPCODE_LABEL
            && other,  // kScriptOpNone
        &&done,        // kScriptOpEnd
    };
    static_assert(sizeof direct / sizeof direct[0] == kScriptOpEnd + 1 && kScriptOpNone == kScriptOpcodeCount);
#define KRU_DISPATCH() goto* direct[o->opcode]
#define KRU_NEXT()      \
    do {                \
        ++o;            \
        KRU_DISPATCH(); \
    } while (0)
    KRU_DISPATCH();
done:
    if constexpr (kLoop) {
        const int32_t v = scriptAddInt(*loop->variable, loop->step);
        if (v >= *loop->limit) {
            loop->ended = true;
            return;
        }
        *loop->variable = v;
        if (pendingRunError.load(std::memory_order_acquire) || loop->function->progressRoutine != nullptr) return;
        o = list->code;
        KRU_DISPATCH();
    }
    return;
other:
    runOp<kCondition>(list, *o);
    KRU_NEXT();
movlitii:
    storeInt(o->dest, o->literal);
    KRU_NEXT();  // MOVLITERALII and MOVLITERALFF
movlitif:
    storeInt(o->dest, toInt(opLiteralFloat(*o)));
    KRU_NEXT();
movlitfi:
    storeFloat(o->dest, toFloat(o->literal));
    KRU_NEXT();
mullitfff:
    storeFloat(o->dest, loadFloat(o->operandA) * opLiteralFloat(*o));
    KRU_NEXT();
divlitfff:
    storeFloat(o->dest, loadFloat(o->operandA) / opLiteralFloat(*o));
    KRU_NEXT();
addlitfff:
    storeFloat(o->dest, loadFloat(o->operandA) + opLiteralFloat(*o));
    KRU_NEXT();
sublitfff:
    storeFloat(o->dest, loadFloat(o->operandA) - opLiteralFloat(*o));
    KRU_NEXT();
mullitiii:
    storeInt(o->dest, scriptMulInt(loadInt(o->operandA), o->literal));
    KRU_NEXT();
divlitiii:
    storeInt(o->dest, divInt(loadInt(o->operandA), o->literal));
    KRU_NEXT();
addlitiii:
    storeInt(o->dest, scriptAddInt(loadInt(o->operandA), o->literal));
    KRU_NEXT();
sublitiii:
    storeInt(o->dest, scriptSubInt(loadInt(o->operandA), o->literal));
    KRU_NEXT();
fstr:
    readElement(list, *o, o->operandA, 0, true);
    KRU_NEXT();
fint:
    readElement(list, *o, o->operandA, 1, true);
    KRU_NEXT();
ffloat:
    readElement(list, *o, o->operandA, 2, true);
    KRU_NEXT();
istr:
    readElement(list, *o, o->operandA, 0, false);
    KRU_NEXT();
iint:
    readElement(list, *o, o->operandA, 1, false);
    KRU_NEXT();
ifloat:
    readElement(list, *o, o->operandA, 2, false);
    KRU_NEXT();
// BYTECODE_STOREINTDII + mode x 4 + array kind x 2 + value type
stiidii:
    storeElement(list, *o, o->dest, 0, 1, false);
    KRU_NEXT();
stiidif:
    storeElement(list, *o, o->dest, 0, 1, true);
    KRU_NEXT();
stfdii:
    storeElement(list, *o, o->dest, 0, 2, false);
    KRU_NEXT();
stfdif:
    storeElement(list, *o, o->dest, 0, 2, true);
    KRU_NEXT();
adiidii:
    storeElement(list, *o, o->dest, 1, 1, false);
    KRU_NEXT();
adiidif:
    storeElement(list, *o, o->dest, 1, 1, true);
    KRU_NEXT();
adfdii:
    storeElement(list, *o, o->dest, 1, 2, false);
    KRU_NEXT();
adfdif:
    storeElement(list, *o, o->dest, 1, 2, true);
    KRU_NEXT();
sbiidii:
    storeElement(list, *o, o->dest, 2, 1, false);
    KRU_NEXT();
sbiidif:
    storeElement(list, *o, o->dest, 2, 1, true);
    KRU_NEXT();
sbfdii:
    storeElement(list, *o, o->dest, 2, 2, false);
    KRU_NEXT();
sbfdif:
    storeElement(list, *o, o->dest, 2, 2, true);
    KRU_NEXT();
// single structures (field OFS, no index), then struct-array elements
// clang-format off
#define KRU_STRUCT_Z(k) fnsz##k: structOp(list, *o, 6 + k, 0, true); KRU_NEXT();
    KRU_STRUCT_Z(0) KRU_STRUCT_Z(1) KRU_STRUCT_Z(2) KRU_STRUCT_Z(3)
    KRU_STRUCT_Z(4) KRU_STRUCT_Z(5) KRU_STRUCT_Z(6) KRU_STRUCT_Z(7)
#undef KRU_STRUCT_Z
// clang-format on
#define KRU_STRUCT(k)                                                                                 \
    st##k:                                                                                            \
    {                                                                                                 \
        const int32_t index = loadInt(o->operandB);                                                   \
        structOp(list, *o, k, static_cast<int64_t>(index) * o->stride, indexInside(index, o->bound)); \
        KRU_NEXT();                                                                                   \
    }
        KRU_STRUCT(0) KRU_STRUCT(1) KRU_STRUCT(2) KRU_STRUCT(3) KRU_STRUCT(4) KRU_STRUCT(5) KRU_STRUCT(6) KRU_STRUCT(7)
            KRU_STRUCT(8) KRU_STRUCT(9) KRU_STRUCT(10) KRU_STRUCT(11) KRU_STRUCT(12) KRU_STRUCT(13)
#undef KRU_STRUCT
                movii : storeInt(o->dest, loadInt(o->operandA));
    KRU_NEXT();  // MOVII and MOVFF: the 4 bytes
movif:
    storeInt(o->dest, toInt(loadFloat(o->operandA)));
    KRU_NEXT();
movfi:
    storeFloat(o->dest, toFloat(loadInt(o->operandA)));
    KRU_NEXT();
#define KRU_ARITH_DIRECT(p, op, intOp)                                                            \
    p##iii : storeInt(o->dest, intOp(loadInt(o->operandA), loadInt(o->operandB)));                \
    KRU_NEXT();                                                                                   \
    p##iif : storeInt(o->dest, toInt(toFloat(loadInt(o->operandA)) op loadFloat(o->operandB)));   \
    KRU_NEXT();                                                                                   \
    p##ifi : storeInt(o->dest, toInt(loadFloat(o->operandA) op toFloat(loadInt(o->operandB))));   \
    KRU_NEXT();                                                                                   \
    p##iff : storeInt(o->dest, toInt(loadFloat(o->operandA) op loadFloat(o->operandB)));          \
    KRU_NEXT();                                                                                   \
    p##fii : storeFloat(o->dest, toFloat(loadInt(o->operandA)) op toFloat(loadInt(o->operandB))); \
    KRU_NEXT();                                                                                   \
    p##fif : storeFloat(o->dest, toFloat(loadInt(o->operandA)) op loadFloat(o->operandB));        \
    KRU_NEXT();                                                                                   \
    p##ffi : storeFloat(o->dest, loadFloat(o->operandA) op toFloat(loadInt(o->operandB)));        \
    KRU_NEXT();                                                                                   \
    p##fff : storeFloat(o->dest, loadFloat(o->operandA) op loadFloat(o->operandB));               \
    KRU_NEXT();
    KRU_ARITH_DIRECT(mul, *, scriptMulInt)
    KRU_ARITH_DIRECT(add, +, scriptAddInt)
    KRU_ARITH_DIRECT(div, /, divInt)
    KRU_ARITH_DIRECT(sub, -, scriptSubInt)
#undef KRU_ARITH_DIRECT
#undef KRU_NEXT
#undef KRU_DISPATCH
}

#undef KRU_CASES14

}  // namespace

float interpretOpsFloat(ScriptOpList* list)
{
    if (pendingRunError.load(std::memory_order_acquire)) return -1.0f;
    if (!list) return 0.0f;
    runOps<false, false>(list, nullptr);
    const ScriptFunction* owner = list->owner;
    return owner && owner->floatTemps ? owner->floatTemps[0] : 0.0f;
}

void runStatementOps(const ScriptOpList* list)
{
    if (pendingRunError.load(std::memory_order_acquire) || list == nullptr) return;
    runOps<false, false>(list, nullptr);
}

bool runStatementOpsLoop(const ScriptOpList* list, int32_t* variable, int32_t step, const int32_t* limit,
                         const ScriptFunction* function)
{
    if (list == nullptr || list->code == nullptr || variable == nullptr || limit == nullptr || function == nullptr)
        return false;
    if (pendingRunError.load(std::memory_order_acquire)) return false;
    BodyLoop loop{variable, step, limit, function, false};
    runOps<false, true>(list, &loop);
    return loop.ended;
}

uint8_t interpretOpsBool(ScriptOpList* list)
{
    if (pendingRunError.load(std::memory_order_acquire)) return 255;
    if (!list) return 0;
    runOps<true, false>(list, nullptr);
    const ScriptFunction* owner = list->owner;
    return owner && owner->boolTemps ? owner->boolTemps[0] : 0;
}
