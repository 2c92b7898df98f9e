// The CPU target's pass writer: per pass, a vertex program (an instruction
// list with its own constant table) instead of program text.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/text_scan.h"
#include "render/shaderscript/cpu_pass_program.h"
#include "render/shaderscript/shader_builtins.h"
#include "render/shaderscript/shader_internal.h"

namespace {

// The vertex sections in the order they are translated.
const ShaderSectionKind kCpuSectionOrder[] = {
    kSectionPosition,
    kSectionDiffuse,
    kSectionSpecular,
    kSectionMapping0,
    static_cast<ShaderSectionKind>(kSectionMapping0 + 1),
    static_cast<ShaderSectionKind>(kSectionMapping0 + 2),
    static_cast<ShaderSectionKind>(kSectionMapping0 + 3),
    static_cast<ShaderSectionKind>(kSectionMapping0 + 4),
    static_cast<ShaderSectionKind>(kSectionMapping0 + 5),
    static_cast<ShaderSectionKind>(kSectionMapping0 + 6),
    kSectionMapping7,
};

// The constant table as the [DEFINES] left it: a constant with values gets
// them, a VECTOR without values starts at zero (every register of an array),
// a MATRIX is left for the device to feed.
void seedCpuConstants(ShaderCompiler* c, CpuPassProgram* program)
{
    for (int i = 0; i < c->constantRegisterCount && i < c->constantNames.capacity; i++) {
        if (!c->constantNames[i]) continue;
        if (c->constantValueTexts[i]) {
            const float* v = c->cpuConstantValues[i].v;
            setShaderVectorConstant(program, i, v[0], v[1], v[2], v[3]);
            continue;
        }
        int type = c->constantKinds[i] & 0xffff;
        int length = (c->constantKinds[i] >> 16) & 0xffff;
        if (type != 2) continue;
        int registers = length > 0 ? length : 1;
        for (int k = 0; k < registers; k++) setShaderVectorConstant(program, i + k, 0, 0, 0, 0);
    }
}

bool isDigits(const std::string& text)
{
    if (text.empty()) return false;
    for (char ch : text)
        if (ch < '0' || ch > '9') return false;
    return true;
}

// The registers the CPU list names itself.
bool isCpuRegisterName(const std::string& name)
{
    if (name.size() >= 2 && name[0] == 'r' && isDigits(name.substr(1))) return true;
    if (name.size() == 2 && name[0] == 'v' && name[1] >= '0' && name[1] <= '9') return true;
    for (const char* word : {"oPos", "oD0", "oD1", "oT0", "oT1", "oT2", "a0"})
        if (name == word) return true;
    return false;
}

// A mask the list reads as written: letters in x, y, z, w order, or one
// letter repeated (read as that component four times). Anything else would
// be read as another swizzle than the script's.
bool isCpuMask(const std::string& letters)
{
    if (letters.empty()) return false;
    bool repeated = true;
    for (char ch : letters) {
        if (!strchr("xyzw", ch)) return false;
        if (ch != letters[0]) repeated = false;
    }
    if (repeated) return true;
    for (size_t i = 1; i < letters.size(); i++)
        if (strchr("xyzw", letters[i]) <= strchr("xyzw", letters[i - 1])) return false;
    return true;
}

}  // namespace

bool cpuOperandText(ShaderCompiler* c, const char* operand, char* out, int size)
{
    if (!operand || !*operand || *operand == '-' || size <= 0) return false;
    std::string text(operand);
    // A literal (its resolved text, "0.5" or "1.0", possibly with a mask)
    // becomes a constant of the pass program holding the value four times.
    if ((text[0] >= '0' && text[0] <= '9') || text[0] == '.') {
        float value = 0.0f;
        int read = scanShaderFloat(text.c_str(), &value);
        size_t rest = (size_t)read;
        if (rest < text.size() && text[rest] == 'f') rest++;
        if (read <= 0 || (rest < text.size() && text[rest] != '.')) return false;
        if (rest < text.size() && !isCpuMask(text.substr(rest + 1))) return false;
        int slot = cpuLiteralSlot(c->cpuProgram, value, c->constantRegisterCount);
        if (slot < 0) return false;
        std::string result = "c" + std::to_string(slot);
        if ((int)result.size() >= size) return false;
        memcpy(out, result.c_str(), result.size() + 1);
        return true;
    }
    size_t nameEnd = text.find_first_of("[.");
    std::string name = text.substr(0, nameEnd);
    std::string index, mask;
    if (nameEnd != std::string::npos && text[nameEnd] == '[') {
        size_t close = text.find(']', nameEnd);
        if (close == std::string::npos) return false;
        index = text.substr(nameEnd + 1, close - nameEnd - 1);
        if (!isDigits(index)) return false;  // an a0-relative index is no form of this list
        if (close + 1 < text.size()) {
            if (text[close + 1] != '.') return false;
            mask = text.substr(close + 2);
            if (!isCpuMask(mask)) return false;
        }
    } else if (nameEnd != std::string::npos) {
        mask = text.substr(nameEnd + 1);
        if (!isCpuMask(mask)) return false;
    }
    std::string result;
    int slot = -1;
    for (int i = 0; i < c->constantRegisterCount && i < c->constantNames.capacity; i++) {
        if (c->constantNames[i] && name == c->constantNames[i]) {
            slot = i;
            break;
        }
    }
    if (slot >= 0) {
        int registers = (c->constantKinds[slot] & 0xffff) == 1 ? 4 : 1;
        long k = index.empty() ? 0 : (index.size() > 6 ? 1000000 : std::stol(index));
        long n = slot + k * registers;
        if (n >= c->constantRegisterCount || n >= kCpuConstantSlots) return false;
        result = "c" + std::to_string(n);
    } else if (index.empty() && isCpuRegisterName(name)) {
        result = name;
    } else {
        return false;
    }
    if (!mask.empty()) result += "." + mask;
    if ((int)result.size() >= size) return false;
    memcpy(out, result.c_str(), result.size() + 1);
    return true;
}

bool emitCpuOperation(ShaderCompiler* c, int opcode, const char* destination, const char* source1, const char* source2)
{
    CpuPassProgram* program = c->cpuProgram;
    char d[kShaderOperandSize], a[kShaderOperandSize], b[kShaderOperandSize];
    bool ok = program && cpuOperandText(c, destination, d, (int)sizeof d) &&
              cpuOperandText(c, source1, a, (int)sizeof a) &&
              (!source2 || cpuOperandText(c, source2, b, (int)sizeof b));
    int index = ok ? emitCpuInstruction(program, opcode, d, a, source2 ? b : nullptr) : -1;
    if (index < 0 || !cpuInstructionBound(program->instructions[index])) {
        // Not addressable by the list (a literal, a named float, a negated or
        // reordered operand, an unset constant read as a vector, a register
        // past r11), or the 129th instruction.
        if (index >= 0) program->count--;
        setShaderSyntaxError(c, c->currentStatement);
        return false;
    }
    return true;
}

void writeCpuPass(ShaderCompiler* c, int pass, const ShaderPassSections* sections)
{
    if (pass < 0 || pass >= kShaderPassLimit) return;
    freeCpuPassProgram(c->cpuPassPrograms[pass]);
    c->cpuPassPrograms[pass] = nullptr;
    CpuPassProgram* program = createCpuPassProgram();
    if (program && !allocCpuProgramArrays(program)) {
        freeCpuPassProgram(program);
        program = nullptr;
    }
    if (!program) {
        char text[32];
        snprintf(text, sizeof text, "[PASS%d]", pass);
        setShaderSyntaxError(c, text);
        return;
    }
    c->cpuPassPrograms[pass] = program;
    c->cpuProgram = program;
    seedCpuConstants(c, program);

    resetTranslatorTemporaries(c);
    c->tempFloorBase = c->tempFloor = 0;
    c->declaredVariableCount = 0;
    c->vectorVariableCount = 0;
    c->floatVariableCount = 0;
    c->namedRegisterCount = 0;
    c->loopBalance = 0;
    for (ShaderSectionKind kind : kCpuSectionOrder) {
        if (sections->text[kind]) translateSectionBody(c, sections->text[kind], &c->effectText);
    }
    reportUnusedShaderNames(c);
    c->cpuProgram = nullptr;
}

// ---------------------------------------------------------------------------
// The built-ins of the CPU list: each the few instructions of its row; a
// built-in the list has no form for rejects the statement.

namespace {

struct CpuBuiltinRow {
    const char* name;
    int arguments;  // 1 or 2
    int steps[3];   // opcodes; -1 ends
    int shape;      // 0 (d, a[, b]); 1 normalise; 2 norm; 3 inv; 4 rsq into a temporary
};

const CpuBuiltinRow kCpuBuiltins[] = {
    {"normalise", 1, {kCpuDp3, kCpuRsq, kCpuMul}, 1},
    {"normalize", 1, {kCpuDp3, kCpuRsq, kCpuMul}, 1},
    {"norme", 1, {kCpuDp3, kCpuRsq, kCpuRcp}, 2},
    {"norm", 1, {kCpuDp3, kCpuRsq, kCpuRcp}, 2},
    {"inv", 1, {kCpuDp3, kCpuRsq, -1}, 3},
    {"lit", 1, {kCpuLit, -1, -1}, 0},
    {"tgt", 2, {kCpuTgt, -1, -1}, 0},
    {"tangent", 2, {kCpuTgt, -1, -1}, 0},
    {"log2", 1, {kCpuLog, -1, -1}, 0},
    {"exp2", 1, {kCpuExp, -1, -1}, 0},
    {"abs", 1, {kCpuAbs, -1, -1}, 0},
    {"floor", 1, {kCpuFloor, -1, -1}, 0},
    {"rsqrt", 1, {kCpuRsq, -1, -1}, 0},
    {"rsq", 1, {kCpuRsq, -1, -1}, 4},
    {"atan", 1, {kCpuAtan, -1, -1}, 0},
    {"tan", 1, {kCpuTan, -1, -1}, 0},
    {"asin", 1, {kCpuAsin, -1, -1}, 0},
    {"sin", 1, {kCpuSin, -1, -1}, 0},
    {"acos", 1, {kCpuAcos, -1, -1}, 0},
    {"cos", 1, {kCpuCos, -1, -1}, 0},
    {"equation", 2, {kCpuPlane, -1, -1}, 0},
    {"plane", 2, {kCpuDph, -1, -1}, 0},
    {"max", 2, {kCpuMax, -1, -1}, 0},
    {"min", 2, {kCpuMin, -1, -1}, 0},
    {"sge", 2, {kCpuSge, -1, -1}, 0},
    {"slt", 2, {kCpuSlt, -1, -1}, 0},
};

}  // namespace

const char* translateCpuBuiltin(ShaderBuiltinCall* call)
{
    ShaderCompiler* c = call->compiler;
    const CpuBuiltinRow* row = nullptr;
    for (const CpuBuiltinRow& each : kCpuBuiltins)
        if (strcmp(each.name, call->row->name) == 0) row = &each;
    if (!row) return failBuiltinSyntax(call);

    // The operands: one, or two split at the first comma outside parentheses.
    std::string text = strParenthesesContent(call->text);
    std::string first = text, second;
    if (row->arguments == 2) {
        int comma = strFindCharTopLevel(text.c_str(), ',');
        if (comma < 0) return failBuiltinSyntax(call);
        first = text.substr(0, (size_t)comma);
        second = text.substr((size_t)comma + 1);
        if (second.empty()) return failBuiltinSyntax(call);
    }
    if (first.empty()) return failBuiltinSyntax(call);
    const char* a = pooledShaderText(prepareBuiltinOperand(call, first.c_str(), false));
    const char* b =
        row->arguments == 2 ? pooledShaderText(prepareBuiltinOperand(call, second.c_str(), false)) : nullptr;
    const char* d = call->destination;

    switch (row->shape) {
    case 1:
    case 2: {
        char* t = takeShaderTemporary(c, "");
        emitCpuOperation(c, row->steps[0], t, a, a);
        emitCpuOperation(c, row->steps[1], t, t, nullptr);
        if (row->shape == 1) emitCpuOperation(c, row->steps[2], d, a, t);
        else emitCpuOperation(c, row->steps[2], d, t, nullptr);
        return d;
    }
    case 3: {
        char* t = takeShaderTemporary(c, "");
        emitCpuOperation(c, row->steps[0], t, a, a);
        emitCpuOperation(c, row->steps[1], d, t, nullptr);
        return d;
    }
    case 4: {
        char* t = takeShaderTemporary(c, "");
        emitCpuOperation(c, row->steps[0], t, a, nullptr);
        return t;
    }
    default: emitCpuOperation(c, row->steps[0], d, a, b); return d;
    }
}

// ---------------------------------------------------------------------------
// The device's named constants on a CPU-target effect.

int findCpuConstantRegister(const ShaderCompiler* c, const char* name, int index, int* type)
{
    if (type) *type = 0;
    if (!c || !name || !name[0] || index < 0) return -1;
    int limit =
        c->constantRegisterCount < c->constantNames.capacity ? c->constantRegisterCount : c->constantNames.capacity;
    for (int i = 0; i < limit; i++) {
        if (!c->constantNames[i] || strcmp(c->constantNames[i], name) != 0) continue;
        int kind = c->constantKinds[i] & 0xffff;
        int length = (c->constantKinds[i] >> 16) & 0xffff;
        int perElement = kind == 1 ? 4 : 1;
        if (type) *type = kind;
        if (index >= (length > 0 ? length : 1)) return -1;  // past the array's end
        int slot = i + index * perElement;
        return slot + perElement <= kCpuConstantSlots ? slot : -1;
    }
    return -1;
}

bool setCpuEffectVector(ShaderCompiler* c, const char* name, int index, const Vector4& value)
{
    int type = 0;
    int slot = findCpuConstantRegister(c, name, index, &type);
    if (slot < 0 || type == 1) return false;
    bool written = false;
    for (CpuPassProgram* program : c->cpuPassPrograms)
        if (program) written = setShaderVectorConstant4(program, slot, value) || written;
    return written;
}

bool setCpuEffectMatrix(ShaderCompiler* c, const char* name, int index, const Matrix4& value)
{
    int type = 0;
    int slot = findCpuConstantRegister(c, name, index, &type);
    if (slot < 0 || type != 1) return false;
    bool written = false;
    for (CpuPassProgram* program : c->cpuPassPrograms)
        if (program) written = setShaderMatrixConstant(program, slot, value) || written;
    return written;
}
