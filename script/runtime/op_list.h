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
enum ScriptOpcode : int32_t {
    BYTECODE_MOVII = 0, BYTECODE_MOVIF, BYTECODE_MOVFI, BYTECODE_MOVFF,
    BYTECODE_MULIII = 4, BYTECODE_MULIIF, BYTECODE_MULIFI, BYTECODE_MULIFF,
    BYTECODE_MULFII, BYTECODE_MULFIF, BYTECODE_MULFFI, BYTECODE_MULFFF,
    BYTECODE_ADDIII = 12, BYTECODE_ADDIIF, BYTECODE_ADDIFI, BYTECODE_ADDIFF,
    BYTECODE_ADDFII, BYTECODE_ADDFIF, BYTECODE_ADDFFI, BYTECODE_ADDFFF,
    BYTECODE_DIVIII = 20, BYTECODE_DIVIIF, BYTECODE_DIVIFI, BYTECODE_DIVIFF,
    BYTECODE_DIVFII, BYTECODE_DIVFIF, BYTECODE_DIVFFI, BYTECODE_DIVFFF,
    BYTECODE_SUBIII = 28, BYTECODE_SUBIIF, BYTECODE_SUBIFI, BYTECODE_SUBIFF,
    BYTECODE_SUBFII, BYTECODE_SUBFIF, BYTECODE_SUBFFI, BYTECODE_SUBFFF,
    BYTECODE_SHR = 36, BYTECODE_SHL,
    BYTECODE_SIN = 38, BYTECODE_SINP, BYTECODE_SINQ, BYTECODE_COS, BYTECODE_COSP, BYTECODE_COSQ,
    BYTECODE_TAN = 44, BYTECODE_SQRT, BYTECODE_ABS, BYTECODE_MODULO,
    // [D] = A[I[B]]; the P forms read the array base from the cell at A
    BYTECODE_FSTR = 48, BYTECODE_FINT, BYTECODE_FFLOAT, BYTECODE_ISTR, BYTECODE_IINT, BYTECODE_IFLOAT,
    BYTECODE_FSTRP = 54, BYTECODE_FINTP, BYTECODE_FFLOATP, BYTECODE_ISTRP, BYTECODE_IINTP, BYTECODE_IFLOATP,
    // D[I[A]] =, += or -= [B], array base D
    BYTECODE_STOREINTDII = 60, BYTECODE_STOREINTDIF, BYTECODE_STOREFLOATDII, BYTECODE_STOREFLOATDIF,
    BYTECODE_ADDINTDII = 64, BYTECODE_ADDINTDIF, BYTECODE_ADDFLOATDII, BYTECODE_ADDFLOATDIF,
    BYTECODE_SUBINTDII = 68, BYTECODE_SUBINTDIF, BYTECODE_SUBFLOATDII, BYTECODE_SUBFLOATDIF,
    BYTECODE_MOVLITERALII = 72, BYTECODE_MOVLITERALIF, BYTECODE_MOVLITERALFI, BYTECODE_MOVLITERALFF,
    // (D)[I[A]] =, += or -= [B], array base read from the cell at D
    BYTECODE_STORECHARDIIPTR = 76, BYTECODE_STORECHARDIFPTR, BYTECODE_STOREINTDIIPTR,
    BYTECODE_STOREINTDIFPTR, BYTECODE_STOREFLOATDIIPTR, BYTECODE_STOREFLOATDIFPTR,
    BYTECODE_ADDCHARDIIPTR = 82, BYTECODE_ADDCHARDIFPTR, BYTECODE_ADDINTDIIPTR,
    BYTECODE_ADDINTDIFPTR, BYTECODE_ADDFLOATDIIPTR, BYTECODE_ADDFLOATDIFPTR,
    BYTECODE_SUBCHARDIIPTR = 88, BYTECODE_SUBCHARDIFPTR, BYTECODE_SUBINTDIIPTR,
    BYTECODE_SUBINTDIFPTR, BYTECODE_SUBFLOATDIIPTR, BYTECODE_SUBFLOATDIFPTR,
    // routine(B): destination type, then the routine's result type
    BYTECODE_INTFUNCTIONINT = 94, BYTECODE_INTFUNCTIONFLOAT, BYTECODE_FLOATFUNCTIONINT,
    BYTECODE_FLOATFUNCTIONFLOAT, BYTECODE_VOIDFUNCTIONINT, BYTECODE_VOIDFUNCTIONFLOAT,
    BYTECODE_PTRPTR = 100, BYTECODE_PTRINT,
    // condition operations (bool lists only)
    BYTECODE_AND = 102, BYTECODE_OR, BYTECODE_EQUAL, BYTECODE_NOTEQUAL,
    BYTECODE_SUPEQUAL, BYTECODE_INFEQUAL, BYTECODE_SUP, BYTECODE_INF,
    BYTECODE_EQUALII = 110, BYTECODE_NOTEQUALII, BYTECODE_SUPEQUALII, BYTECODE_INFEQUALII,
    BYTECODE_SUPII, BYTECODE_INFII,
    BYTECODE_EQUALIIN = 116, BYTECODE_NOTEQUALIIN, BYTECODE_SUPEQUALIIN, BYTECODE_INFEQUALIIN,
    BYTECODE_SUPIIN, BYTECODE_INFIIN,
    BYTECODE_MULLITERALFFF = 122, BYTECODE_DIVLITERALFFF, BYTECODE_ADDLITERALFFF, BYTECODE_SUBLITERALFFF,
    BYTECODE_MULLITERALIII = 126, BYTECODE_DIVLITERALIII, BYTECODE_ADDLITERALIII, BYTECODE_SUBLITERALIII,
    // [D] = A[OFS] and [D] = (A)[OFS]
    BYTECODE_FNSINTZ = 130, BYTECODE_FNSFLOATZ, BYTECODE_INSINTZ, BYTECODE_INSFLOATZ,
    BYTECODE_FNSINTPTRZ = 134, BYTECODE_FNSFLOATPTRZ, BYTECODE_INSINTPTRZ, BYTECODE_INSFLOATPTRZ,
    // struct arrays: D[I[B] x S] op= F[A]; [D] = A[I[B] x S + OFS]; [D] = (A)[I[B] x S + OFS]
    BYTECODE_STOREINTSTRUCTF = 138, BYTECODE_STOREFLOATSTRUCTF, BYTECODE_ADDINTSTRUCTF,
    BYTECODE_ADDFLOATSTRUCTF, BYTECODE_SUBINTSTRUCTF, BYTECODE_SUBFLOATSTRUCTF,
    BYTECODE_FNSINT = 144, BYTECODE_FNSFLOAT, BYTECODE_INSINT, BYTECODE_INSFLOAT,
    BYTECODE_FNSINTPTR = 148, BYTECODE_FNSFLOATPTR, BYTECODE_INSINTPTR, BYTECODE_INSFLOATPTR,
    // the same fourteen with I[B] x S replaced by index register R0 ... R3
    BYTECODE_STOREINTSTRUCTFOFS = 152, BYTECODE_STOREFLOATSTRUCTFOFS, BYTECODE_ADDINTSTRUCTFOFS,
    BYTECODE_ADDFLOATSTRUCTFOFS, BYTECODE_SUBINTSTRUCTFOFS, BYTECODE_SUBFLOATSTRUCTFOFS,
    BYTECODE_FNSINTOFS, BYTECODE_FNSFLOATOFS, BYTECODE_INSINTOFS, BYTECODE_INSFLOATOFS,
    BYTECODE_FNSINTPTROFS, BYTECODE_FNSFLOATPTROFS, BYTECODE_INSINTPTROFS, BYTECODE_INSFLOATPTROFS,
    BYTECODE_STOREINTSTRUCTFOFS1 = 166, BYTECODE_STOREFLOATSTRUCTFOFS1, BYTECODE_ADDINTSTRUCTFOFS1,
    BYTECODE_ADDFLOATSTRUCTFOFS1, BYTECODE_SUBINTSTRUCTFOFS1, BYTECODE_SUBFLOATSTRUCTFOFS1,
    BYTECODE_FNSINTOFS1, BYTECODE_FNSFLOATOFS1, BYTECODE_INSINTOFS1, BYTECODE_INSFLOATOFS1,
    BYTECODE_FNSINTPTROFS1, BYTECODE_FNSFLOATPTROFS1, BYTECODE_INSINTPTROFS1, BYTECODE_INSFLOATPTROFS1,
    BYTECODE_STOREINTSTRUCTFOFS2 = 180, BYTECODE_STOREFLOATSTRUCTFOFS2, BYTECODE_ADDINTSTRUCTFOFS2,
    BYTECODE_ADDFLOATSTRUCTFOFS2, BYTECODE_SUBINTSTRUCTFOFS2, BYTECODE_SUBFLOATSTRUCTFOFS2,
    BYTECODE_FNSINTOFS2, BYTECODE_FNSFLOATOFS2, BYTECODE_INSINTOFS2, BYTECODE_INSFLOATOFS2,
    BYTECODE_FNSINTPTROFS2, BYTECODE_FNSFLOATPTROFS2, BYTECODE_INSINTPTROFS2, BYTECODE_INSFLOATPTROFS2,
    BYTECODE_STOREINTSTRUCTFOFS3 = 194, BYTECODE_STOREFLOATSTRUCTFOFS3, BYTECODE_ADDINTSTRUCTFOFS3,
    BYTECODE_ADDFLOATSTRUCTFOFS3, BYTECODE_SUBINTSTRUCTFOFS3, BYTECODE_SUBFLOATSTRUCTFOFS3,
    BYTECODE_FNSINTOFS3, BYTECODE_FNSFLOATOFS3, BYTECODE_INSINTOFS3, BYTECODE_INSFLOATOFS3,
    BYTECODE_FNSINTPTROFS3, BYTECODE_FNSFLOATPTROFS3, BYTECODE_INSINTPTROFS3, BYTECODE_INSFLOATPTROFS3,
    // Rk = I[B] x S
    BYTECODE_OFFSET0 = 208, BYTECODE_OFFSET1, BYTECODE_OFFSET2, BYTECODE_OFFSET3,
};

constexpr int32_t kScriptOpcodeCount = 212;     // named opcodes 0 to 211
constexpr int32_t kScriptOpNone = 212;          // no operation (and so is anything above)
// Ends the interpreter's copy of a list (ScriptOpList::code); never in `ops`.
constexpr int32_t kScriptOpEnd = 213;
constexpr int32_t kScriptOpUnknownBound = 0x40000000;  // element count not known when compiled
constexpr int kIndexRegisterCount = 4;
constexpr int kOpTempCount = 128;  // temporaries of each kind per function
constexpr int32_t kFirstStructOpcode = BYTECODE_STOREINTSTRUCTF;  // 138
constexpr int32_t kLastStructOpcode = BYTECODE_INSFLOATPTR;       // 151
constexpr int32_t kOfsBankSize = 14;            // struct opcodes per index-register bank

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
    void* dest = nullptr;           // D
    void* operandA = nullptr;       // A (the index in the array-store families)
    void* operandB = nullptr;       // B (the index in the struct families, the callee's cells)
    int16_t offset = 0;             // fixed element index or field offset, 4-byte words
    int16_t stride = 0;             // struct-array element stride, 4-byte words
    // Elements of the addressed array (bytes of a text). The element opcodes
    // refuse an index outside 0 to bound - 1, and a negative one always:
    // nothing is stored, a read gives 0 and the run-time index error is raised.
    int32_t bound = kScriptOpUnknownBound;
    // A text cell whose buffer can change while the program runs (malloc,
    // strcpy, a bound parameter): when set, the element opcodes check the
    // index against the bytes this cell holds now instead of `bound`.
    const ScriptVariable* storage = nullptr;
    int32_t literal = 0;            // K: int, or the bits of a float (setOpLiteralFloat)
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
    ScriptOpNode* last;             // appends go after it
    mutable ScriptOpNode* cursor;   // walks the nodes while copying or flattening
    int32_t nodeCount;
    ScriptOp* ops;                  // flat operations after flattenOpList; null before
    int32_t opCount;
    ScriptFunction* owner;          // whose temporaries the operations use
    // What the interpreters run, made by flattenOpList from `ops`: every
    // opcode outside the set becomes kScriptOpNone and kScriptOpEnd follows
    // the last operation, so a dispatch needs neither a range test nor an
    // end test. trimStatementList may shorten it; `ops` stays as lowered.
    ScriptOp* code;
    int32_t codeCount;              // operations before the end mark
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
void deleteOpList(ScriptOpList* list);      // releases and frees; null does nothing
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
