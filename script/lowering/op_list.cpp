// Operation lists: building, copying, flattening and releasing them, the
// opcode name table, the per-thread index registers and the list dump.
#include "script/lowering/op_list.h"

#include <algorithm>
#include <cstring>

#include "script/compiler/binding_table.h"

// Builds a lowered statement's operations as a doubly linked list, then freezes them into arrays.
// Nodes are appended or copied in, flattening moves them into `ops` and a second array `code`, and
// trimming may then shorten `code`, so it has to come after flattening. A null `ops` marks a list
// as not yet flattened. The list owns its nodes and both arrays, but does not free the cells its
// operations point to. The second half turns those addresses into names for the dump, starting
// from the owner function. The asserts pin opcode values that the range tests and bank arithmetic
// rely on.
static_assert(BYTECODE_INSFLOATPTR == 151);
// The last opcodes of successive banks lie 14 apart (151, 165, 179, 193, 207), which is what
// ofsOpcode and the register number in dumpOp compute with.
static_assert(BYTECODE_INSFLOATPTROFS == 165 && BYTECODE_INSFLOATPTROFS1 == 179);
static_assert(BYTECODE_INSFLOATPTROFS2 == 193 && BYTECODE_INSFLOATPTROFS3 == 207);
static_assert(BYTECODE_OFFSET3 == 211);
// Worked through: 138 + 14 * (2 + 1) = 180.
static_assert(ofsOpcode(BYTECODE_STOREINTSTRUCTF, 2) == BYTECODE_STOREINTSTRUCTFOFS2);

// ScriptOpList has no default member values, so a fresh record holds garbage until this runs.
// Nothing is freed here: calling it on a list in use would leak its nodes and arrays.
void initOpList(ScriptOpList* list, ScriptFunction* owner)
{
    list->first = nullptr;
    list->last = nullptr;
    list->cursor = nullptr;
    list->nodeCount = 0;
    list->ops = nullptr;
    list->opCount = 0;
    list->owner = owner;
    list->code = nullptr;
    list->codeCount = 0;
}

ScriptOpNode* appendOp(ScriptOpList* list)
{
    ScriptOpNode* node = new ScriptOpNode;
    node->prev = list->last;
    if (list->last) list->last->next = node;
    else list->first = node;
    list->last = node;
    list->nodeCount++;
    return node;
}

// Copies nodes only. A source that has been flattened has no nodes left and adds nothing, even
// though its `ops` is filled.
void appendOpListCopy(ScriptOpList* list, const ScriptOpList* source)
{
    // Counted, so that copying a list into itself stops at its original end.
    const int32_t count = source->nodeCount;
    const ScriptOpNode* node = source->first;
    for (int32_t i = 0; i < count && node; i++, node = node->next) {
        ScriptOpNode* copy = appendOp(list);
        // Assigning through the ScriptOp base copies the operation but not next and prev, which
        // appendOp has just set for the copy's own place in the list.
        static_cast<ScriptOp&>(*copy) = static_cast<const ScriptOp&>(*node);
    }
    source->cursor = nullptr;
}

void clearOpNodes(ScriptOpList* list)
{
    ScriptOpNode* node = list->first;
    while (node) {
        // The link is read before the delete, since the node's memory is gone afterwards.
        ScriptOpNode* next = node->next;
        delete node;
        node = next;
    }
    list->first = nullptr;
    list->last = nullptr;
    list->cursor = nullptr;
    list->nodeCount = 0;
}

// Setting `ops` back to null also makes the list flattenable again; `owner` is kept, so the record
// can be refilled without initOpList.
void releaseOpList(ScriptOpList* list)
{
    clearOpNodes(list);
    delete[] list->ops;
    list->ops = nullptr;
    list->opCount = 0;
    delete[] list->code;
    list->code = nullptr;
    list->codeCount = 0;
}

void flattenOpList(ScriptOpList* list)
{
    if (list->ops == nullptr) {
        // An empty list still gets its (empty) array: it is flattened for good.
        list->ops = new ScriptOp[list->nodeCount > 0 ? list->nodeCount : 0];
        int32_t n = 0;
        for (list->cursor = list->first; list->cursor && n < list->nodeCount; list->cursor = list->cursor->next)
            list->ops[n++] = static_cast<const ScriptOp&>(*list->cursor);
        list->opCount = n;
        // One extra slot holds the end mark, so code[n] exists even for an empty list, and
        // codeCount does not include it.
        list->code = new ScriptOp[n + 1];
        for (int32_t i = 0; i < n; i++) {
            list->code[i] = list->ops[i];
            // This also catches a node whose opcode is already kScriptOpEnd (213): it becomes 212,
            // so the single end mark is the one written after the loop.
            if (list->code[i].opcode < 0 || list->code[i].opcode >= kScriptOpNone) list->code[i].opcode = kScriptOpNone;
        }
        list->code[n] = ScriptOp{};
        list->code[n].opcode = kScriptOpEnd;
        list->codeCount = n;
    }
    // Runs on later calls too, so nodes appended after the first flattening are dropped without
    // reaching `ops` or `code`.
    clearOpNodes(list);
}

namespace {

// Operations that read only A, B, the literal and the index registers, and
// write the 4 bytes at D: the moves and arithmetic, the math routines, the
// element reads, the literal forms and the structure field reads.
bool writesOnlyDest(int32_t opcode)
{
    // The gaps between the ranges matter. Array stores use D as a base address, the first six
    // opcodes of each struct bank store or update elements (138 to 143, then reads from 144 to
    // 151), and routine calls and pointer operations are left out too. An opcode added inside a
    // range must fit the rule above.
    return (opcode >= BYTECODE_MOVII && opcode <= BYTECODE_IFLOATP) ||
           (opcode >= BYTECODE_MOVLITERALII && opcode <= BYTECODE_MOVLITERALFF) ||
           (opcode >= BYTECODE_MULLITERALFFF && opcode <= BYTECODE_INSFLOATPTRZ) ||
           (opcode >= BYTECODE_FNSINT && opcode <= BYTECODE_INSFLOATPTR) ||
           (opcode >= BYTECODE_FNSINTOFS && opcode <= BYTECODE_INSFLOATPTROFS) ||
           (opcode >= BYTECODE_FNSINTOFS1 && opcode <= BYTECODE_INSFLOATPTROFS1) ||
           (opcode >= BYTECODE_FNSINTOFS2 && opcode <= BYTECODE_INSFLOATPTROFS2) ||
           (opcode >= BYTECODE_FNSINTOFS3 && opcode <= BYTECODE_INSFLOATPTROFS3);
}

bool isTemporary(const ScriptFunction* owner, const void* cell)
{
    // Without an owner no cell counts as a temporary, so trimming then changes nothing. Each block
    // spans 4 * 128 = 512 bytes, and boolTemps is not considered.
    if (owner == nullptr || cell == nullptr) return false;
    const auto inside = [cell](const void* first) {
        const char* p = static_cast<const char*>(cell);
        const char* base = static_cast<const char*>(first);
        return first != nullptr && p >= base && p < base + 4 * kOpTempCount;
    };
    return inside(owner->floatTemps) || inside(owner->intTemps);
}

// True when no operation from `from` on reads `cell` before one overwrites it.
bool deadFrom(const ScriptOp* code, int32_t from, int32_t count, const void* cell)
{
    for (int32_t j = from; j < count; j++) {
        const ScriptOp& op = code[j];
        // Reads are tested before the write, because an operation such as ft0 = ft0 + x still
        // needs the old value.
        if (op.operandA == cell || op.operandB == cell) return false;
        // If the cell is D of any other kind of operation, D may be read or used as a base, so the
        // answer is the cautious false.
        if (op.dest == cell) return writesOnlyDest(op.opcode);
    }
    return true;
}

}  // namespace

void trimStatementList(ScriptOpList* list)
{
    if (list == nullptr || list->code == nullptr) return;
    ScriptOp* code = list->code;
    int32_t n = list->codeCount;
    int32_t out = 0;
    // Compacts in place: `out` never passes i + 1, so the operations deadFrom looks at from i + 1
    // on are still the untouched ones.
    for (int32_t i = 0; i < n; i++) {
        code[out++] = code[i];
        if (out < 2) continue;
        ScriptOp& move = code[out - 1];
        ScriptOp& maker = code[out - 2];
        // MOVII and MOVFF copy 4 bytes without conversion, so the maker can write the final cell
        // itself; MOVIF and MOVFI convert and must stay. The maker's target has to be a temporary,
        // as skipping a write to a variable would lose a visible store.
        if ((move.opcode != BYTECODE_MOVII && move.opcode != BYTECODE_MOVFF) || move.operandA != maker.dest ||
            move.dest == move.operandA || !writesOnlyDest(maker.opcode) || !isTemporary(list->owner, maker.dest) ||
            !deadFrom(code, i + 1, n, maker.dest))
            continue;
        // Example: ADDFFF D=ft0 followed by MOVFF D=x A=ft0 becomes ADDFFF D=x. The next operation
        // overwrites the move's slot, and the retargeted maker can be merged again with a further
        // move.
        maker.dest = move.dest;
        out--;
    }
    // Without moving the mark down, a dispatch would run on into the stale operations left between
    // `out` and n.
    code[out] = code[n];  // the end mark
    list->codeCount = out;
}

ScriptOpList* newOpList(ScriptFunction* owner)
{
    ScriptOpList* list = new ScriptOpList;
    initOpList(list, owner);
    return list;
}

void deleteOpList(ScriptOpList* list)
{
    if (!list) return;
    releaseOpList(list);
    delete list;
}

// A list flattened while empty has a non-null `ops` but still counts as empty, because the counts
// are tested and not the pointers.
bool opListIsEmpty(const ScriptOpList* list) { return list->nodeCount == 0 && list->opCount == 0; }

// The pointer refers to the calling thread's storage, so it must not be kept past that thread's
// end.
int32_t* indexRegister(int k)
{
    if (k < 0 || k >= kIndexRegisterCount) return nullptr;
    return &threadIndexRegisters[k];
}

// Names in opcode order.
static const char* const kOpcodeNames[kScriptOpcodeCount] = {
#define KRU_OPCODE_NAME(name, label) #name,
    KRU_SCRIPT_OPCODES(KRU_OPCODE_NAME)
#undef KRU_OPCODE_NAME
};

const char* opcodeName(int32_t opcode)
{
    // The range test comes first because 212 and 213 have no entry in the table.
    if (opcode < 0 || opcode >= kScriptOpcodeCount) return "NOP";
    return kOpcodeNames[opcode];
}

// ---- dump ----

// Names the role of an address: a temporary of the owner, a field of one of
// its variable cells, or the storage of one of its arrays.
static bool describeCell(char* out, size_t size, const char* kind, int index, const ScriptVariable& v, const void* p)
{
    char name[64];
    if (v.name) std::snprintf(name, sizeof name, "%s", v.name);
    else std::snprintf(name, sizeof name, "%s%d", kind, index);
    const char* field = nullptr;
    // Matches the address of a field inside the cell itself, giving for example "local3.f" for an
    // unnamed fourth local; what the pointers in the cell lead to is tried afterwards.
    if (p == &v.intValue) field = ".i";
    else if (p == &v.floatValue) field = ".f";
    else if (p == &v.text) field = ".text*";
    else if (p == &v.intData) field = ".intData*";
    else if (p == &v.floatData) field = ".floatData*";
    else if (p == &v.type) field = ".type";
    else if (p == &v.structIndex) field = ".structIndex";
    if (field) {
        std::snprintf(out, size, "%s%s", name, field);
        return true;
    }
    // storage of an array (offsets in elements) or of a text (in bytes)
    const auto insideData = [&](const void* base, long long bytes, int unit, const char* tag) {
        if (!base || bytes <= 0) return false;
        const char* b = static_cast<const char*>(base);
        const char* q = static_cast<const char*>(p);
        if (q < b || q >= b + bytes) return false;
        // Byte 12 of an int array gives 12 / 4 = 3, printed as "[]+3"; the first element is
        // printed without an offset.
        const long long at = (q - b) / unit;
        if (at == 0) std::snprintf(out, size, "%s%s", name, tag);
        else std::snprintf(out, size, "%s%s+%lld", name, tag, at);
        return true;
    };
    // A count of zero or less is treated as one element, so a scalar's storage is still
    // recognised.
    const long long elements = v.count > 0 ? v.count : 1;
    if (insideData(v.intData, elements * 4, 4, "[]")) return true;
    // When both pointers share one block the int test has already covered it.
    if (v.floatData != reinterpret_cast<float*>(v.intData) && insideData(v.floatData, elements * 4, 4, "[]"))
        return true;
    if (v.type == 3 && insideData(v.text, elements, 1, "$")) return true;
    return false;
}

static void describeAddress(char* out, size_t size, const ScriptFunction* owner, const void* p)
{
    if (!p) {
        std::snprintf(out, size, "-");
        return;
    }
    // First match wins, from here down to "ext". The registers are this thread's, so a register
    // address taken on another thread is not recognised here.
    for (int k = 0; k < kIndexRegisterCount; k++)
        if (p == &threadIndexRegisters[k]) {
            std::snprintf(out, size, "R%d", k);
            return;
        }
    if (owner) {
        const auto inBlock = [&](const void* block, size_t elementSize, const char* tag) {
            if (!block) return false;
            const char* b = static_cast<const char*>(block);
            const char* q = static_cast<const char*>(p);
            if (q < b || q >= b + 128 * elementSize) return false;
            std::snprintf(out, size, "%s%d", tag, static_cast<int>((q - b) / elementSize));
            return true;
        };
        if (inBlock(owner->floatTemps, sizeof(float), "ft")) return;
        if (inBlock(owner->intTemps, sizeof(int32_t), "it")) return;
        if (inBlock(owner->boolTemps, 1, "bt")) return;
        if (owner->locals)
            for (int i = 0; i < owner->localCount && i < kScriptMaxVariables; i++)
                if (describeCell(out, size, "local", i, owner->locals[i], p)) return;
        for (int i = 0; i < kScriptMaxParams; i++)
            if (describeCell(out, size, "param", i, owner->params[i], p)) return;
        if (owner->globalsRef)
            for (int i = 0; i < owner->globalCountSeen && i < kScriptMaxVariables; i++)
                if (describeCell(out, size, "global", i, owner->globalsRef[i], p)) return;
        if (owner->globalsTable)  // engine globals of the binding table
            for (int i = 1; i <= kScriptGlobalCount; i++) {
                const ScriptBinding& r = owner->globalsTable->records[i];
                if (r.kind == kBindingEnd) break;
                if ((r.intVar && p == r.intVar) || (r.floatVar && p == r.floatVar)) {
                    std::snprintf(out, size, "T:%s", r.text ? r.text : "?");
                    return;
                }
            }
        // parameter cells of a callee: the arguments of a call
        const ScriptFunction* f = owner->machine ? owner->machine->firstFunction : owner->firstFunctionRef;
        // The counter ends the walk even if the next links form a loop.
        for (int n = 0; f && n < 65536; f = f->next, n++) {
            if (f == owner) continue;
            const char* b = reinterpret_cast<const char*>(&f->params[0]);
            const char* q = static_cast<const char*>(p);
            if (q < b || q >= reinterpret_cast<const char*>(&f->params[kScriptMaxParams])) continue;
            // Tested before the single fields, since the start of the cell block stands for the
            // callee's whole argument list and a field of cell 0 may share that address.
            if (p == &f->params[0]) {
                std::snprintf(out, size, "%s()", f->name ? f->name : "?");
                return;
            }
            for (int i = 0; i < kScriptMaxParams; i++) {
                char cell[96];
                if (describeCell(cell, sizeof cell, "param", i, f->params[i], p)) {
                    // "name:cell", cut to the dump's text as one snprintf would cut it.
                    if (size == 0) return;
                    std::snprintf(out, size, "%s:", f->name ? f->name : "?");
                    const size_t used = std::strlen(out);
                    // snprintf leaves `used` at most size - 1, so the subtraction cannot wrap.
                    // With size 96 and "foo:" there is room for 96 - 1 - 4 = 91 characters before
                    // the terminator.
                    const size_t n = std::min(std::strlen(cell), size - 1 - used);
                    std::memcpy(out + used, cell, n);
                    out[used + n] = '\0';
                    return;
                }
            }
        }
    }
    std::snprintf(out, size, "ext");
}

enum class LiteralKind { None, Int, Float };

// The kind follows the literal's own type and not the destination's: MOVLITERALFI writes a float
// but its K is an int.
static LiteralKind literalKind(int32_t opcode)
{
    switch (opcode) {
    case BYTECODE_MOVLITERALII:
    case BYTECODE_MOVLITERALFI: return LiteralKind::Int;
    case BYTECODE_MOVLITERALIF:
    case BYTECODE_MOVLITERALFF: return LiteralKind::Float;
    default: break;
    }
    if (opcode >= BYTECODE_EQUALIIN && opcode <= BYTECODE_INFIIN) return LiteralKind::Int;
    if (opcode >= BYTECODE_MULLITERALFFF && opcode <= BYTECODE_SUBLITERALFFF) return LiteralKind::Float;
    if (opcode >= BYTECODE_MULLITERALIII && opcode <= BYTECODE_SUBLITERALIII) return LiteralKind::Int;
    return LiteralKind::None;
}

static void dumpOp(FILE* out, int index, const ScriptOp& op, const ScriptFunction* owner)
{
    char d[96], a[96], b[96];
    describeAddress(d, sizeof d, owner, op.dest);
    describeAddress(a, sizeof a, owner, op.operandA);
    describeAddress(b, sizeof b, owner, op.operandB);
    const int32_t code = op.opcode;
    // Register forms take their register from the opcode, so B is replaced by it: 152 gives 14 /
    // 14 - 1 = R0, and 207 gives 69 / 14 - 1 = R3 with integer division.
    if (code >= ofsOpcode(kFirstStructOpcode, 0) && code <= BYTECODE_INSFLOATPTROFS3)
        std::snprintf(b, sizeof b, "R%d", (code - kFirstStructOpcode) / kOfsBankSize - 1);
    std::fprintf(out, "%d %s D=%s A=%s B=%s", index, opcodeName(code), d, a, b);
    switch (literalKind(code)) {
    case LiteralKind::Int: std::fprintf(out, " K=%d", op.literal); break;
    case LiteralKind::Float: std::fprintf(out, " K=%g", static_cast<double>(opLiteralFloat(op))); break;
    case LiteralKind::None: break;
    }
    if (code >= BYTECODE_FNSINTZ && code <= BYTECODE_INSFLOATPTROFS3) std::fprintf(out, " ofs=%d", op.offset);
    if (code >= kFirstStructOpcode && code <= BYTECODE_OFFSET3) std::fprintf(out, " stride=%d", op.stride);
    if (op.bound != kScriptOpUnknownBound) std::fprintf(out, " bound=%d", op.bound);
    // Prints just whether a routine is present, as its address would differ between runs.
    if (code >= BYTECODE_INTFUNCTIONINT && code <= BYTECODE_VOIDFUNCTIONFLOAT)
        std::fprintf(out, " routine=%s", op.routine ? "set" : "none");
    std::fputc('\n', out);
}

void dumpOpList(FILE* out, const ScriptOpList* list)
{
    if (!list) {
        std::fprintf(out, "oplist (none)\n");
        return;
    }
    // Shows `ops` and not `code`, so the effect of trimStatementList does not appear in a dump.
    if (list->ops) {
        std::fprintf(out, "oplist flat %d\n", list->opCount);
        for (int32_t i = 0; i < list->opCount; i++) dumpOp(out, i, list->ops[i], list->owner);
    }
    // Also taken for a list never flattened and still without nodes, so that it prints a "nodes 0"
    // line. A flattened list gets this part only when nodes were appended since.
    if (list->first || !list->ops) {
        std::fprintf(out, "oplist nodes %d\n", list->nodeCount);
        int i = 0;
        for (const ScriptOpNode* node = list->first; node; node = node->next) dumpOp(out, i++, *node, list->owner);
    }
}
