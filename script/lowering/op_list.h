// Operation lists: the three-address operations a lowered statement runs,
// the list that holds them while they are built and after flattening, the
// opcode set and the four index registers of the struct-array opcodes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>

#include "script/compiler/script_machine.h"

// The opcode set. Type letters: destination, then operand A, then operand B
// (I int32, F float). D, A and B are the addresses in dest, operandA and
// operandB; K is the literal.
//
// One list, in value order, makes the enum, the name table of the dumps and
// the op-list interpreter's dispatch table: X(name, label) is BYTECODE_<name>
// and the label of op_interpret.cpp's runOps that runs it directly, or
// `other` for the opcodes runOps hands to its general switch.
// clang-format off
#define KRU_SCRIPT_OPCODES(X) \
    X(MOVII, movii) X(MOVIF, movif) X(MOVFI, movfi) X(MOVFF, movii)                                             \
    X(MULIII, muliii) X(MULIIF, muliif) X(MULIFI, mulifi) X(MULIFF, muliff) X(MULFII, mulfii) X(MULFIF, mulfif) \
    X(MULFFI, mulffi) X(MULFFF, mulfff)                                                                         \
    X(ADDIII, addiii) X(ADDIIF, addiif) X(ADDIFI, addifi) X(ADDIFF, addiff) X(ADDFII, addfii) X(ADDFIF, addfif) \
    X(ADDFFI, addffi) X(ADDFFF, addfff)                                                                         \
    X(DIVIII, diviii) X(DIVIIF, diviif) X(DIVIFI, divifi) X(DIVIFF, diviff) X(DIVFII, divfii) X(DIVFIF, divfif) \
    X(DIVFFI, divffi) X(DIVFFF, divfff)                                                                         \
    X(SUBIII, subiii) X(SUBIIF, subiif) X(SUBIFI, subifi) X(SUBIFF, subiff) X(SUBFII, subfii) X(SUBFIF, subfif) \
    X(SUBFFI, subffi) X(SUBFFF, subfff)                                                                         \
    X(SHR, other) X(SHL, other)                                                                                 \
    X(SIN, other) X(SINP, other) X(SINQ, other) X(COS, other) X(COSP, other) X(COSQ, other)                     \
    X(TAN, other) X(SQRT, other) X(ABS, other) X(MODULO, other)                                                 \
    /* [D] = A[I[B]]; the P forms read the array base from the cell at A */                                     \
    X(FSTR, fstr) X(FINT, fint) X(FFLOAT, ffloat) X(ISTR, istr) X(IINT, iint) X(IFLOAT, ifloat)                 \
    X(FSTRP, other) X(FINTP, other) X(FFLOATP, other) X(ISTRP, other) X(IINTP, other) X(IFLOATP, other)         \
    /* D[I[A]] =, += or -= [B], array base D */                                                                 \
    X(STOREINTDII, stiidii) X(STOREINTDIF, stiidif) X(STOREFLOATDII, stfdii) X(STOREFLOATDIF, stfdif)           \
    X(ADDINTDII, adiidii) X(ADDINTDIF, adiidif) X(ADDFLOATDII, adfdii) X(ADDFLOATDIF, adfdif)                   \
    X(SUBINTDII, sbiidii) X(SUBINTDIF, sbiidif) X(SUBFLOATDII, sbfdii) X(SUBFLOATDIF, sbfdif)                   \
    X(MOVLITERALII, movlitii) X(MOVLITERALIF, movlitif) X(MOVLITERALFI, movlitfi) X(MOVLITERALFF, movlitii)     \
    /* (D)[I[A]] =, += or -= [B], array base read from the cell at D */                                         \
    X(STORECHARDIIPTR, other) X(STORECHARDIFPTR, other) X(STOREINTDIIPTR, other) X(STOREINTDIFPTR, other)       \
    X(STOREFLOATDIIPTR, other) X(STOREFLOATDIFPTR, other)                                                       \
    X(ADDCHARDIIPTR, other) X(ADDCHARDIFPTR, other) X(ADDINTDIIPTR, other) X(ADDINTDIFPTR, other)               \
    X(ADDFLOATDIIPTR, other) X(ADDFLOATDIFPTR, other)                                                           \
    X(SUBCHARDIIPTR, other) X(SUBCHARDIFPTR, other) X(SUBINTDIIPTR, other) X(SUBINTDIFPTR, other)               \
    X(SUBFLOATDIIPTR, other) X(SUBFLOATDIFPTR, other)                                                           \
    /* routine(B): destination type, then the routine's result type */                                          \
    X(INTFUNCTIONINT, other) X(INTFUNCTIONFLOAT, other) X(FLOATFUNCTIONINT, other) X(FLOATFUNCTIONFLOAT, other) \
    X(VOIDFUNCTIONINT, other) X(VOIDFUNCTIONFLOAT, other)                                                       \
    X(PTRPTR, other) X(PTRINT, other)                                                                           \
    /* condition operations (bool lists only) */                                                                \
    X(AND, other) X(OR, other) X(EQUAL, other) X(NOTEQUAL, other) X(SUPEQUAL, other) X(INFEQUAL, other)         \
    X(SUP, other) X(INF, other)                                                                                 \
    X(EQUALII, other) X(NOTEQUALII, other) X(SUPEQUALII, other) X(INFEQUALII, other) X(SUPII, other)            \
    X(INFII, other)                                                                                             \
    X(EQUALIIN, other) X(NOTEQUALIIN, other) X(SUPEQUALIIN, other) X(INFEQUALIIN, other) X(SUPIIN, other)       \
    X(INFIIN, other)                                                                                            \
    X(MULLITERALFFF, mullitfff) X(DIVLITERALFFF, divlitfff) X(ADDLITERALFFF, addlitfff)                         \
    X(SUBLITERALFFF, sublitfff)                                                                                 \
    X(MULLITERALIII, mullitiii) X(DIVLITERALIII, divlitiii) X(ADDLITERALIII, addlitiii)                         \
    X(SUBLITERALIII, sublitiii)                                                                                 \
    /* [D] = A[OFS] and [D] = (A)[OFS] */                                                                       \
    X(FNSINTZ, fnsz0) X(FNSFLOATZ, fnsz1) X(INSINTZ, fnsz2) X(INSFLOATZ, fnsz3)                                 \
    X(FNSINTPTRZ, fnsz4) X(FNSFLOATPTRZ, fnsz5) X(INSINTPTRZ, fnsz6) X(INSFLOATPTRZ, fnsz7)                     \
    /* struct arrays: D[I[B] x S] op= F[A]; [D] = A[I[B] x S + OFS]; [D] = (A)[I[B] x S + OFS] */               \
    X(STOREINTSTRUCTF, st0) X(STOREFLOATSTRUCTF, st1) X(ADDINTSTRUCTF, st2) X(ADDFLOATSTRUCTF, st3)             \
    X(SUBINTSTRUCTF, st4) X(SUBFLOATSTRUCTF, st5)                                                               \
    X(FNSINT, st6) X(FNSFLOAT, st7) X(INSINT, st8) X(INSFLOAT, st9)                                             \
    X(FNSINTPTR, st10) X(FNSFLOATPTR, st11) X(INSINTPTR, st12) X(INSFLOATPTR, st13)                             \
    /* the same fourteen with I[B] x S replaced by index register R0 ... R3 */                                  \
    X(STOREINTSTRUCTFOFS, other) X(STOREFLOATSTRUCTFOFS, other) X(ADDINTSTRUCTFOFS, other)                      \
    X(ADDFLOATSTRUCTFOFS, other) X(SUBINTSTRUCTFOFS, other) X(SUBFLOATSTRUCTFOFS, other) X(FNSINTOFS, other)    \
    X(FNSFLOATOFS, other) X(INSINTOFS, other) X(INSFLOATOFS, other) X(FNSINTPTROFS, other)                      \
    X(FNSFLOATPTROFS, other) X(INSINTPTROFS, other) X(INSFLOATPTROFS, other)                                    \
    X(STOREINTSTRUCTFOFS1, other) X(STOREFLOATSTRUCTFOFS1, other) X(ADDINTSTRUCTFOFS1, other)                   \
    X(ADDFLOATSTRUCTFOFS1, other) X(SUBINTSTRUCTFOFS1, other) X(SUBFLOATSTRUCTFOFS1, other)                     \
    X(FNSINTOFS1, other)                                                                                        \
    X(FNSFLOATOFS1, other) X(INSINTOFS1, other) X(INSFLOATOFS1, other) X(FNSINTPTROFS1, other)                  \
    X(FNSFLOATPTROFS1, other) X(INSINTPTROFS1, other) X(INSFLOATPTROFS1, other)                                 \
    X(STOREINTSTRUCTFOFS2, other) X(STOREFLOATSTRUCTFOFS2, other) X(ADDINTSTRUCTFOFS2, other)                   \
    X(ADDFLOATSTRUCTFOFS2, other) X(SUBINTSTRUCTFOFS2, other) X(SUBFLOATSTRUCTFOFS2, other)                     \
    X(FNSINTOFS2, other)                                                                                        \
    X(FNSFLOATOFS2, other) X(INSINTOFS2, other) X(INSFLOATOFS2, other) X(FNSINTPTROFS2, other)                  \
    X(FNSFLOATPTROFS2, other) X(INSINTPTROFS2, other) X(INSFLOATPTROFS2, other)                                 \
    X(STOREINTSTRUCTFOFS3, other) X(STOREFLOATSTRUCTFOFS3, other) X(ADDINTSTRUCTFOFS3, other)                   \
    X(ADDFLOATSTRUCTFOFS3, other) X(SUBINTSTRUCTFOFS3, other) X(SUBFLOATSTRUCTFOFS3, other)                     \
    X(FNSINTOFS3, other)                                                                                        \
    X(FNSFLOATOFS3, other) X(INSINTOFS3, other) X(INSFLOATOFS3, other) X(FNSINTPTROFS3, other)                  \
    X(FNSFLOATPTROFS3, other) X(INSINTPTROFS3, other) X(INSFLOATPTROFS3, other)                                 \
    /* Rk = I[B] x S */                                                                                         \
    X(OFFSET0, other) X(OFFSET1, other) X(OFFSET2, other) X(OFFSET3, other)
// clang-format on

enum ScriptOpcode : int32_t {
#define KRU_OPCODE_ENUM(name, label) BYTECODE_##name,
    KRU_SCRIPT_OPCODES(KRU_OPCODE_ENUM)
#undef KRU_OPCODE_ENUM
};

constexpr int32_t kScriptOpcodeCount = 212;  // named opcodes 0 to 211
constexpr int32_t kScriptOpNone = 212;       // no operation (and so is anything above)
// Ends the interpreter's copy of a list (ScriptOpList::code); never in `ops`.
constexpr int32_t kScriptOpEnd = 213;
constexpr int32_t kScriptOpUnknownBound = 0x40000000;  // element count not known when compiled
constexpr int kIndexRegisterCount = 4;
// The calling thread's index registers, defined next to the interpreter that
// uses them (script/runtime/op_interpret.cpp); indexRegister() hands them out.
extern constinit thread_local int32_t threadIndexRegisters[kIndexRegisterCount];
constexpr int kOpTempCount = 128;                                 // temporaries of each kind per function
constexpr int32_t kFirstStructOpcode = BYTECODE_STOREINTSTRUCTF;  // 138
constexpr int32_t kLastStructOpcode = BYTECODE_INSFLOATPTR;       // 151
constexpr int32_t kOfsBankSize = 14;                              // struct opcodes per index-register bank
static_assert(BYTECODE_MULIII == 4 && BYTECODE_FSTR == 48 && BYTECODE_STOREINTDII == 60 &&
              BYTECODE_INTFUNCTIONINT == 94 && BYTECODE_AND == 102 && BYTECODE_FNSINTZ == 130 &&
              kFirstStructOpcode == 138 && kLastStructOpcode == 151 && BYTECODE_STOREINTSTRUCTFOFS3 == 194 &&
              BYTECODE_OFFSET3 == kScriptOpcodeCount - 1);

// Register form of struct opcode `opcode` (138 to 151) for register k (0 to 3).
constexpr int32_t ofsOpcode(int32_t opcode, int k) { return opcode + kOfsBankSize * (k + 1); }

// Native routine of the call opcodes, stored untyped: the opcode's second word
// says whether it is a ScriptIntRoutine or a ScriptFloatRoutine.
using ScriptOpRoutine = void (*)();
inline ScriptOpRoutine opRoutine(ScriptIntRoutine r) { return reinterpret_cast<ScriptOpRoutine>(r); }
inline ScriptOpRoutine opRoutine(ScriptFloatRoutine r) { return reinterpret_cast<ScriptOpRoutine>(r); }

// One operation. Each opcode reads only the fields it names.
struct ScriptOp {
    int32_t opcode = kScriptOpNone;
    void* dest = nullptr;      // D
    void* operandA = nullptr;  // A (the index in the array-store families)
    void* operandB = nullptr;  // B (the index in the struct families, the callee's cells)
    int16_t offset = 0;        // fixed element index or field offset, 4-byte words
    int16_t stride = 0;        // struct-array element stride, 4-byte words
    // Elements of the addressed array (bytes of a text). The element opcodes
    // refuse an index outside 0 to bound - 1, and a negative one always:
    // nothing is stored, a read gives 0 and the run-time index error is raised.
    int32_t bound = kScriptOpUnknownBound;
    // A cell whose storage can change while the program runs: a text's buffer
    // (malloc, strcpy, a bound parameter), or the array an int or float
    // parameter cell is bound to at each call. When set, the element opcodes
    // check the index against what this cell holds now instead of `bound`:
    // the text's bytes (textCapacity), or with `storageWords` the cell's 4-byte
    // elements (cellWordCapacity).
    const ScriptVariable* storage = nullptr;
    int32_t literal = 0;       // K: int, or the bits of a float (setOpLiteralFloat)
    uint8_t storageWords = 0;  // 1: `storage` is an int or float array cell
    ScriptOpRoutine routine = nullptr;
};

inline void setOpLiteralFloat(ScriptOp* op, float value) { op->literal = std::bit_cast<int32_t>(value); }
inline float opLiteralFloat(const ScriptOp& op) { return std::bit_cast<float>(op.literal); }

// A node of a list being built: the operation followed by its links.
struct ScriptOpNode : ScriptOp {
    ScriptOpNode* next = nullptr;
    ScriptOpNode* prev = nullptr;
};

// One op-list slot of a statement line.
struct ScriptOpList {
    ScriptOpNode* first;
    ScriptOpNode* last;            // appends go after it
    mutable ScriptOpNode* cursor;  // walks the nodes while copying or flattening
    int32_t nodeCount;
    ScriptOp* ops;  // flat operations after flattenOpList; null before
    int32_t opCount;
    ScriptFunction* owner;  // whose temporaries the operations use
    // What the interpreters run, made by flattenOpList from `ops`: every
    // opcode outside the set becomes kScriptOpNone and kScriptOpEnd follows
    // the last operation, so a dispatch needs neither a range test nor an
    // end test. trimStatementList may shorten it; `ops` stays as lowered.
    ScriptOp* code;
    int32_t codeCount;  // operations before the end mark
};

// Empty list bound to `owner`; the caller allocates the record.
void initOpList(ScriptOpList* list, ScriptFunction* owner);
// New default node linked after `last`.
ScriptOpNode* appendOp(ScriptOpList* list);
// Appends a copy of every node of `source`, in order; `source` keeps its nodes.
void appendOpListCopy(ScriptOpList* list, const ScriptOpList* source);
// Frees every node; `ops` is left as it is.
void clearOpNodes(ScriptOpList* list);
// Frees every node and the flat operations; the list is empty afterwards.
void releaseOpList(ScriptOpList* list);
// Copies the nodes into `ops` the first time (a later call keeps the first
// array), then frees the nodes either way.
void flattenOpList(ScriptOpList* list);

// For a list whose value nobody reads (a statement line's list): drops from
// `code` each move out of a temporary that the operation before it has just
// written, by making that operation write the move's destination, when no
// later operation reads the temporary. `ops` is left as it is.
void trimStatementList(ScriptOpList* list);

// Heap list for the compile driver's lowering hooks.
ScriptOpList* newOpList(ScriptFunction* owner);
void deleteOpList(ScriptOpList* list);  // releases and frees; null does nothing
// No node appended and no operation flattened.
bool opListIsEmpty(const ScriptOpList* list);

// The calling thread's index register k (null for k outside 0 to 3). Each
// thread has its own four registers, so a thread never sees another thread's
// OFFSET results. The register forms of the struct opcodes pick their
// register from the opcode; their B is informative only.
int32_t* indexRegister(int k);

// Name of an opcode without the BYTECODE_ prefix ("MOVII"); "NOP" for 212 and
// anything outside the set.
const char* opcodeName(int32_t opcode);

// One line per operation: index, name and the operand roles (owner
// temporaries, variable cells by name, index registers, literals, offset,
// stride and known bounds); addresses never appear, so the text is stable.
void dumpOpList(FILE* out, const ScriptOpList* list);
