// What the two assembly targets share beyond the built-in rows: which target
// a compile writes, and the D3D assembly's literal registers (an assembly
// instruction names registers only, so every number the script writes is a
// constant register the stage defines with "def").
#include <cstdio>
#include <cstring>
#include <string>

#include "render/shaderscript/shader_internal.h"

bool shaderStructuredFlow(const ShaderCompiler* c) {
    if (c->target == 1) return c->highLevelShaders != 0;
    return c->shaderModel3 && c->flowControl;
}

bool isD3DAssembly(const ShaderCompiler* c) {
    return c->target == 0 && !c->shaderModel3 && !c->metalTarget;
}

bool isArbAssembly(const ShaderCompiler* c) {
    return c->target == 1 && !c->highLevelShaders;
}

namespace {

// The stage's own constants come first: the vertex constant registers the
// effect binds (VertexShaderConstant), or the pixel constants ("def" lines
// of the pixel header) and the pixel uniforms (PixelShaderConstant). vs.1.1 has 96 constant registers, vs.2.x 256;
// ps.1.4 reads c0 to c7, ps.2.x c0 to c31.
int literalBase(const ShaderCompiler* c) {
    return c->pixelStage ? c->psConstantCount + c->pixelUniformCount : c->constantRegisterCount;
}

int literalLimit(const ShaderCompiler* c) {
    if (c->pixelStage) return c->highLevelShaders ? 32 : 8;
    return c->highLevelShaders ? 256 : 96;
}

// "2" and "2.0f" are one value, written "2.0".
std::string literalValue(const char* text) {
    std::string value(text);
    if (!value.empty() && value.back() == 'f') value.pop_back();
    if (value.find('.') == std::string::npos) value += ".0";
    if (value[0] == '.') value = "0" + value;
    return value;
}

}  // namespace

int assemblyLiteralRegister(ShaderCompiler* c, const char* text) {
    std::string value = literalValue(text);
    int n = c->assemblyLiteralCount;
    for (int i = 0; i < n && i < kShaderAssemblyLiterals; i++)
        if (value == c->assemblyLiterals[i]) return literalBase(c) + i;
    if (n >= kShaderAssemblyLiterals || literalBase(c) + n >= literalLimit(c) ||
        value.size() >= sizeof c->assemblyLiterals[0]) {
        setShaderSyntaxError(c, c->currentStatement);  // no register left for the number
        return -1;
    }
    copyShaderText(c->assemblyLiterals[n], (int)sizeof c->assemblyLiterals[n], value.c_str());
    c->assemblyLiteralCount = n + 1;
    return literalBase(c) + n;
}

int assemblyLoopRegister(ShaderCompiler* c, int n) {
    if (c->assemblyLoopCount >= kShaderAssemblyLoops) {
        setShaderSyntaxError(c, c->currentStatement);
        return -1;
    }
    c->assemblyLoopCounts[c->assemblyLoopCount] = n;
    return c->assemblyLoopCount++;
}

void defineAssemblyLiterals(ShaderCompiler* c, TextLineList* list, TextLineNode* anchor) {
    TextLineNode* after = anchor;
    for (int i = 0; i < c->assemblyLoopCount && i < kShaderAssemblyLoops; i++) {
        char line[64];
        snprintf(line, sizeof line, "defi  i%d, %d, 0, 0, 0", i, c->assemblyLoopCounts[i]);
        insertLineNodeAfter(list, after, line);
        after = after ? after->next : list->head;
    }
    c->assemblyLoopCount = 0;
    for (int i = 0; i < c->assemblyLiteralCount && i < kShaderAssemblyLiterals; i++) {
        const char* v = c->assemblyLiterals[i];
        char line[kShaderLineSize];
        snprintf(line, sizeof line, "def  c%d, %s,%s,%s,%s", literalBase(c) + i, v, v, v, v);
        insertLineNodeAfter(list, after, line);
        after = after ? after->next : list->head;
    }
    c->assemblyLiteralCount = 0;
}

namespace {

bool glslReservedWord(const char* name) {
    static const char* const kWords[] = {
        "asm", "class", "union", "enum", "typedef", "template", "this", "packed", "goto", "switch", "default",
        "inline", "noinline", "volatile", "public", "static", "extern", "external", "interface", "long", "short",
        "double", "half", "fixed", "unsigned", "input", "output", "hvec2", "hvec3", "hvec4", "dvec2", "dvec3",
        "dvec4", "fvec2", "fvec3", "fvec4", "sampler2DRect", "sampler3DRect", "sampler2DRectShadow", "sizeof",
        "cast", "namespace", "using", "superp", "lowp", "mediump", "highp", "precision", "invariant", "attribute",
        "const", "uniform", "varying", "break", "continue", "do", "for", "while", "if", "else", "in", "out",
        "inout", "float", "int", "void", "bool", "true", "false", "discard", "return", "mat2", "mat3", "mat4",
        "vec2", "vec3", "vec4", "ivec2", "ivec3", "ivec4", "bvec2", "bvec3", "bvec4", "sampler1D", "sampler2D",
        "sampler3D", "samplerCube", "sampler1DShadow", "sampler2DShadow", "struct", "filter", "common",
        "partition", "active", "flat", "smooth", "noperspective", "centroid", "layout", "patch", "sample",
        "subroutine", "uint", "resource"};
    for (const char* word : kWords)
        if (strcmp(name, word) == 0) return true;
    return false;
}

}  // namespace

const char* glslConstantName(const ShaderCompiler* c, const char* name, int slot) {
    static thread_local char spelled[kShaderNameSize + 2];
    if (!(c->target == 1 && c->highLevelShaders) || slot < 0 || slot >= c->constantValueTexts.capacity ||
        !c->constantValueTexts[slot] || !glslReservedWord(name))
        return name;
    snprintf(spelled, sizeof spelled, "%s_", name);
    return spelled;
}
