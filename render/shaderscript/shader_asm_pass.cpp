// The D3D effect pass with inline shader assembly: the vertex block the
// prolog opened ("asm", "{", the version and the input declarations), its
// subroutines, the pixel block of a [SHADER] section with its own, and the
// close of the pass; every line goes to effectText.
#include <cstdio>
#include <cstring>

#include "render/shaderscript/shader_internal.h"

namespace {

// The header writers leave their lines in programText: they belong to the
// pass at this point of effectText.
void moveProgramText(ShaderCompiler* c)
{
    for (const TextLineNode* node = c->programText.head; node; node = node->next)
        appendLineNode(&c->effectText, node->text);
    clearLineList(&c->programText);
}

void appendLabel(ShaderCompiler* c, int index)
{
    char line[32];
    snprintf(line, sizeof line, "label l%d", index);
    appendLineNode(&c->effectText, line);
}

}  // namespace

void writeAssemblyPass(ShaderCompiler* c, int technique, int techniqueMask, int p, const ShaderPassSections* sections,
                       int vertexFormat)
{
    if (technique < 0 || technique >= kShaderTechniqueLimit || p < 0 || p >= kShaderPassLimit) return;
    TextLineList* out = &c->effectText;
    moveProgramText(c);
    c->highLevelStatements = 0;  // assembly lines take no ";"

    // Vertex block. The numbers the block reads are defined after its
    // header, once the block is written.
    c->pixelStage = 0;
    c->assemblyLiteralCount = c->assemblyLoopCount = 0;
    // Each stage fixes its routines' parameter registers anew (the routines
    // are written again for every pass, after the pass's own program).
    memset(c->assemblyMainRegisters, 0, sizeof c->assemblyMainRegisters);
    memset(c->assemblyRoutineRegisters[0], 0, sizeof c->assemblyRoutineRegisters[0]);
    TextLineNode* vertexHeaderEnd = out->tail;
    parseShaderFunctions(c, sections->text[kSectionFunctions]);
    c->declaredVariableCount = 0;
    for (int k = 0; k < kShaderVertexSections; k++)
        if (sections->text[k]) translateSectionBody(c, sections->text[k], out);
    reportUnusedShaderNames(c);
    // The subroutines keep off the registers of the program that calls them.
    memcpy(c->assemblyMainRegisters, c->tempEverUsed, sizeof c->assemblyMainRegisters);
    if (sections->text[kSectionFunctions] && c->highLevelShaders && !c->shaderModel3) {
        appendLineNode(out, "ret");  // the main program ends before the subroutines
        int count = c->shaderFunctionCount < kShaderFunctionLimit ? c->shaderFunctionCount : kShaderFunctionLimit;
        for (int i = 0; i < count; i++) {
            appendLabel(c, i);
            c->declaredVariableCount = 0;
            translateShaderFunction(c, &c->shaderFunctions[i], out);
            reportUnusedShaderNames(c);
            appendLineNode(out, "ret");
        }
    }
    defineAssemblyLiterals(c, out, vertexHeaderEnd);
    appendLineNode(out, "};");
    appendLineNode(out, "");

    // Pixel block.
    if (sections->text[kSectionShader]) {
        if (techniqueMask & 0x8) c->fragmentProgramsEnabled = 1;
        c->pixelStage = 1;
        resetTranslatorTemporaries(c);
        // The pixel uniforms the device sets by name, bound to the registers
        // after the pixel constants.
        for (int i = 0; i < c->pixelUniformCount; i++) {
            if (!c->pixelUniformNames[i]) continue;
            char line[kShaderLineSize];
            int n = snprintf(line, sizeof line, "PixelShaderConstant1[%d] = <%s>;", c->psConstantCount + i,
                             c->pixelUniformNames[i]);
            if (n < 0 || n >= (int)sizeof line) setShaderSyntaxError(c, c->pixelUniformNames[i]);
            appendLineNode(out, line);
        }
        writePixelStageHeader(c, p, vertexFormat | 0x2, c->passStreamMask[p]);
        moveProgramText(c);
        c->assemblyLiteralCount = c->assemblyLoopCount = 0;
        memset(c->assemblyMainRegisters, 0, sizeof c->assemblyMainRegisters);
        memset(c->assemblyRoutineRegisters[1], 0, sizeof c->assemblyRoutineRegisters[1]);
        TextLineNode* pixelHeaderEnd = out->tail;
        parsePixelShaderFunctions(c, sections->text[kSectionPixelFunctions]);
        c->declaredVariableCount = 0;
        translateSectionBody(c, sections->text[kSectionShader], out);
        reportUnusedShaderNames(c);
        memcpy(c->assemblyMainRegisters, c->tempEverUsed, sizeof c->assemblyMainRegisters);
        c->assemblyMainRegisters[0] = 1;  // the colour, moved out after the calls
        if (c->highLevelShaders) {
            appendLineNode(out, "mov oC0,r0");  // the program leaves its colour in r0
            if (sections->text[kSectionPixelFunctions]) {
                appendLineNode(out, "ret");
                int count = c->pixelFunctionCount < kShaderFunctionLimit ? c->pixelFunctionCount : kShaderFunctionLimit;
                for (int i = 0; i < count; i++) {
                    appendLabel(c, i);
                    translatePixelFunction(c, &c->pixelShaderFunctions[i], out);
                    reportUnusedShaderNames(c);
                    appendLineNode(out, "ret");
                }
            }
        }
        defineAssemblyLiterals(c, out, pixelHeaderEnd);
        appendLineNode(out, "};");
        c->pixelStage = 0;
    }
    appendLineNode(out, "");
    appendLineNode(out, "}");
}
