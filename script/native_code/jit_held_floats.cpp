// Float statements computed in SSE registers, with the cell form as the slow
// side of an int operand outside the exact range (see jit_held_floats.h).
#include "script/native_code/jit_held_floats.h"

#include <bit>
#include <cstring>
#include <vector>

#include "script/trees/expr_tree.h"

namespace {

constexpr int kHeldRegisters = 8;            // XMM0..XMM7, no REX prefix needed
constexpr int32_t kExactIntLimit = 1 << 24;  // ints of this magnitude or less are floats exactly

// SSE scalar operations (the byte after F3 0F).
constexpr uint8_t kAddss = 0x58, kMulss = 0x59, kSubss = 0x5C, kDivss = 0x5E;

bool isIntCell(const ScriptExprNode* n) { return n->intCell != nullptr; }
bool isFloatCell(const ScriptExprNode* n) { return n->intCell == nullptr && n->floatCell != nullptr; }
bool isLeaf(const ScriptExprNode* n) { return isIntCell(n) || isFloatCell(n); }
bool isOperation(int kind) { return kind == EXPR_SUM || kind == EXPR_PRODUCT || kind == EXPR_QUOTIENT; }

uint8_t operationCode(int kind) { return kind == EXPR_SUM ? kAddss : kind == EXPR_PRODUCT ? kMulss : kDivss; }

// Registers the node needs above the one its value goes to; -1 when it has
// no held form.
int extraRegisters(const ScriptExprNode* n);

// Registers an operand applied to a register needs above that register: none
// for a float cell (the operation reads it from memory), else the operand's
// own plus the one it is computed into.
int operandRegisters(const ScriptExprNode* n)
{
    if (n == nullptr) return -1;
    if (isFloatCell(n) && !isFloatLiteralNode(n)) return 0;
    const int extra = extraRegisters(n);
    return extra < 0 ? -1 : extra + 1;
}

int extraRegisters(const ScriptExprNode* n)
{
    if (n == nullptr) return -1;
    if (isIntLiteralNode(n)) return n->index >= -kExactIntLimit && n->index <= kExactIntLimit ? 0 : -1;
    if (isLeaf(n)) return 0;
    if (isOperation(n->kind)) {
        const int l = extraRegisters(n->left), r = operandRegisters(n->right);
        if (l < 0 || r < 0) return -1;
        return l > r ? l : r;
    }
    if (n->kind == EXPR_DIFF) {
        int need = extraRegisters(n->left);
        if (need < 0) return -1;
        const ScriptExprNode* last = n;
        for (const ScriptExprNode* step = n->link; step != nullptr; step = step->link) {
            const int s = operandRegisters(step->left);
            if (s < 0) return -1;
            if (s > need) need = s;
            last = step;
        }
        if (last->right != nullptr) {
            const int s = operandRegisters(last->right);
            if (s < 0) return -1;
            if (s > need) need = s;
        }
        return need;
    }
    return -1;
}

// The held code of one statement, written at `at` in `out` without passing
// `capacity`; the rel32 jumps to the slow side are listed for patching.
struct HeldWriter {
    uint8_t* out;
    int capacity;
    int at;
    bool overflow = false;
    std::vector<int> slowJumps{};

    void put(std::initializer_list<uint8_t> bytes)
    {
        if (overflow || at + static_cast<int>(bytes.size()) > capacity) {
            overflow = true;
            return;
        }
        for (const uint8_t b : bytes) out[at++] = b;
    }
    void put32(uint32_t v) { put({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
    void put64(uint64_t v)
    {
        put32(static_cast<uint32_t>(v));
        put32(static_cast<uint32_t>(v >> 32));
    }
    void movRax(const void* cell)
    {  // mov rax, imm64
        put({0x48, 0xB8});
        put64(reinterpret_cast<uintptr_t>(cell));
    }
    static uint8_t atRax(int r) { return static_cast<uint8_t>(r << 3); }
    static uint8_t pair(int r, int s) { return static_cast<uint8_t>(0xC0 | (r << 3) | s); }

    void loadFloat(int r, const float* cell)
    {  // movss xmm_r, [cell]
        movRax(cell);
        put({0xF3, 0x0F, 0x10, atRax(r)});
    }
    void loadBits(int r, uint32_t bits)
    {  // mov eax, bits; movd xmm_r, eax
        put({0xB8});
        put32(bits);
        put({0x66, 0x0F, 0x6E, pair(r, 0)});
    }
    // xorps xmm_r, xmm_r; cvtsi2ss xmm_r, [cell]; then the range test of the
    // int: (value + 2^24) as unsigned above 2^25 takes the slow side.
    void loadInt(int r, const int32_t* cell)
    {
        movRax(cell);
        put({0x0F, 0x57, pair(r, r)});
        put({0xF3, 0x0F, 0x2A, atRax(r)});
        put({0x8B, 0x00});  // mov eax, [rax]
        put({0x05});        // add eax, 2^24
        put32(static_cast<uint32_t>(kExactIntLimit));
        put({0x3D});  // cmp eax, 2^25
        put32(static_cast<uint32_t>(2 * kExactIntLimit));
        put({0x0F, 0x87});  // ja slow
        slowJumps.push_back(at);
        put32(0);
    }
    void jumpSlow(uint8_t condition)
    {  // j<condition> rel32 to the slow side
        put({0x0F, condition});
        slowJumps.push_back(at);
        put32(0);
    }
    void apply(uint8_t op, int r, int s) { put({0xF3, 0x0F, op, pair(r, s)}); }
    void applyCell(uint8_t op, int r, const float* cell)
    {
        movRax(cell);
        put({0xF3, 0x0F, op, atRax(r)});
    }

    // The node's value into XMM r.
    void value(const ScriptExprNode* n, int r)
    {
        if (isIntLiteralNode(n)) {
            loadBits(r, std::bit_cast<uint32_t>(static_cast<float>(n->index)));
        } else if (isIntCell(n)) {
            loadInt(r, n->intCell);
        } else if (isFloatLiteralNode(n)) {
            loadBits(r, std::bit_cast<uint32_t>(n->floatLiteral));
        } else if (isFloatCell(n)) {
            loadFloat(r, n->floatCell);
        } else if (isOperation(n->kind)) {
            value(n->left, r);
            operand(operationCode(n->kind), n->right, r);
        } else {  // a difference chain, left to right as the cell form steps it
            value(n->left, r);
            const ScriptExprNode* last = n;
            for (const ScriptExprNode* step = n->link; step != nullptr; step = step->link) {
                operand(kSubss, step->left, r);
                last = step;
            }
            if (last->right != nullptr) operand(last->kind == EXPR_SUM ? kAddss : kSubss, last->right, r);
        }
    }
    // Applies the operation with operand n to XMM r.
    void operand(uint8_t op, const ScriptExprNode* n, int r)
    {
        if (isFloatCell(n) && !isFloatLiteralNode(n)) {
            applyCell(op, r, n->floatCell);
            return;
        }
        value(n, r + 1);
        apply(op, r, r + 1);
    }
};

void patchRel32(uint8_t* code, int at, int target)
{
    const int32_t rel = target - (at + 4);
    std::memcpy(code + at, &rel, 4);
}

}  // namespace

bool jitHeldFloatForm(const ScriptExprNode* value)
{
    if (value == nullptr || isLeaf(value)) return false;
    const int extra = extraRegisters(value);
    return extra >= 0 && extra < kHeldRegisters;
}

namespace {

// The held code of `value` stored into `floatTarget` or `intTarget`, then
// `slowSide` (the same store in the cell form) where the held value may
// differ from it: an int operand past the exact range, and a NaN result
// (where two NaNs meet, the FPU keeps the one with the larger significand).
template <typename SlowSide>
int emitHeld(JitBuffer* buffer, int offset, const ScriptExprNode* value, float* floatTarget, int32_t* intTarget,
             SlowSide slowSide)
{
    if (buffer == nullptr || buffer->failed || buffer->bytes == nullptr || offset < 0 || offset > buffer->capacity)
        return -1;
    if ((intTarget == nullptr && floatTarget == nullptr) || !jitHeldFloatForm(value)) return -1;
    HeldWriter w{buffer->bytes, buffer->capacity, offset};
    w.value(value, 0);
    w.put({0x0F, 0x2E, 0xC0});  // ucomiss xmm0, xmm0
    w.jumpSlow(0x8A);           // jp: a NaN
    if (floatTarget != nullptr) {
        w.movRax(floatTarget);
        w.put({0xF3, 0x0F, 0x11, 0x00});  // movss [rax], xmm0
    } else {
        w.put({0xF3, 0x0F, 0x2C, 0xC0});  // cvttss2si eax, xmm0
        w.put({0xA3});                    // mov [target], eax
        w.put64(reinterpret_cast<uintptr_t>(intTarget));
    }
    w.put({0xE9});  // jmp over the slow side
    const int over = w.at;
    w.put32(0);
    if (w.overflow) return -1;
    buffer->eaxHeldAt = -1;
    const int slow = w.at;
    for (const int jump : w.slowJumps) patchRel32(buffer->bytes, jump, slow);
    const int end = slowSide(slow);
    if (buffer->failed) return end;
    patchRel32(buffer->bytes, over, end);
    buffer->eaxHeldAt = -1;  // the held side joins here without the slow side's EAX
    return end;
}

}  // namespace

int emitAssignHeld(ScriptFunction* function, ScriptLine* line, JitBuffer* buffer, int offset, ScriptExprNode* value)
{
    if (function == nullptr || line == nullptr || line->exprC == nullptr) return -1;
    int32_t* intTarget = line->exprC->intCell;
    float* floatTarget = intTarget == nullptr ? line->exprC->floatCell : nullptr;
    return emitHeld(buffer, offset, value, floatTarget, intTarget,
                    [&](int at) { return emitAssignCells(function, line, buffer, at, value); });
}

int emitValueHeld(ScriptFunction* function, JitBuffer* buffer, int offset, ScriptExprNode* value)
{
    if (function == nullptr || function->floatTemps == nullptr || function->floatTempCount < 0 ||
        function->floatTempCount >= kJitTempCells)
        return -1;
    const int temp = function->floatTempCount;
    const int end = emitHeld(buffer, offset, value, function->floatTemps + temp, nullptr,
                             [&](int at) { return emitFloatExprCells(function, nullptr, buffer, at, value); });
    if (end >= 0 && !buffer->failed) function->floatTempCount = temp + 1;  // as the cell form leaves it
    return end;
}
