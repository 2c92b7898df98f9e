// The CPU target's pass writer: per pass, a vertex program (an instruction
// list with its own constant table) instead of program text.
#include <cstdio>

#include "render/shaderscript/cpu_pass_program.h"
#include "render/shaderscript/shader_internal.h"

namespace {

// The vertex sections in the order they are translated.
const ShaderSectionKind kCpuSectionOrder[] = {
    kSectionPosition,     kSectionDiffuse,      kSectionSpecular,     kSectionMapping0,
    static_cast<ShaderSectionKind>(kSectionMapping0 + 1), static_cast<ShaderSectionKind>(kSectionMapping0 + 2),
    static_cast<ShaderSectionKind>(kSectionMapping0 + 3), static_cast<ShaderSectionKind>(kSectionMapping0 + 4),
    static_cast<ShaderSectionKind>(kSectionMapping0 + 5), static_cast<ShaderSectionKind>(kSectionMapping0 + 6),
    kSectionMapping7,
};

// The constant table as the [DEFINES] left it: a constant with values gets
// them, a VECTOR without values starts at zero (every register of an array),
// a MATRIX is left for the device to feed.
void seedCpuConstants(ShaderCompiler* c, CpuPassProgram* program) {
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

}  // namespace

void writeCpuPass(ShaderCompiler* c, int pass, const ShaderPassSections* sections) {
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
