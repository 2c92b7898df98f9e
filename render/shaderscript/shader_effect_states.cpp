// The D3D family's effect files: the state assignments of a pass.
#include <cstdio>
#include <initializer_list>

#include "render/shaderscript/shader_internal.h"

namespace {

// Writes render states and technique blocks as Direct3D effect text, appending lines to a list the
// caller supplies. A pass's state block becomes one assignment per keyword row, followed by the
// stencil and render-target values, each of which stands for a group of assignments. The technique
// writer wraps the passes around state lines already gathered in passEffectStates, so those have
// to be filled before it runs.
void addLine(TextLineList* list, const char* text) { appendLineNode(list, text); }

void addLines(TextLineList* list, std::initializer_list<const char*> texts)
{
    for (const char* text : texts) appendLineNode(list, text);
}

// The value text of a state: the value keyword's file name above 255, two
// upper-case hexadecimal digits otherwise. A value the value table does not
// name (or names with no file name) is written as its number.
void valueText(int value, char* out, size_t size)
{
    // For example, 7 becomes 0x07 and 255 becomes 0xFF, while 300 is looked up and written as 300
    // if no row names it.
    if (value > 255) {
        const RenderStateValue* row = findRenderStateValueByNumber(value);
        if (row && row->fileName && row->fileName[0]) snprintf(out, size, "%s", row->fileName);
        else snprintf(out, size, "%d", value);
        return;
    }
    snprintf(out, size, "0x%02X", value);
}

// Values come in two groups. Increment, decrement and set-one write the reference, both masks and
// a pass operation, but no comparison. The comparison values write a reference, a function and
// Replace. Other values write nothing.
void writeStencil(TextLineList* list, int value)
{
    const char* pass = nullptr;
    switch (value) {
    case kStateIncrement: pass = "StencilPass = Incr;"; break;
    case kStateDecrement: pass = "StencilPass = Decr;"; break;
    case kStateSetOne: pass = "StencilPass = Replace;"; break;
    default: break;
    }
    if (pass) {
        addLines(list, {"StencilRef = 0x1;", "StencilMask = 0xffffffff;", "StencilWriteMask = 0xffffffff;", pass});
        return;
    }
    const char* ref = nullptr;
    const char* func = nullptr;
    switch (value) {
    // The comma joins both assignments into one statement, so ref and func are always set
    // together.
    case kStateEqualZero: ref = "StencilRef = 0x0;", func = "StencilFunc = Equal;"; break;
    case kStateEqualOne: ref = "StencilRef = 0x1;", func = "StencilFunc = Equal;"; break;
    case kStateAlways: ref = "StencilRef = 0x1;", func = "StencilFunc = Always;"; break;
    case kStateNotOne: ref = "StencilRef = 0x1;", func = "StencilFunc = NotEqual;"; break;
    case kStateNotZero: ref = "StencilRef = 0x0;", func = "StencilFunc = NotEqual;"; break;
    case kStateLEqualOne: ref = "StencilRef = 0x1;", func = "StencilFunc = LessEqual;"; break;
    case kStateGEqualOne: ref = "StencilRef = 0x1;", func = "StencilFunc = GreaterEqual;"; break;
    // Has to return, since ref and func are still null here and would be appended as lines.
    default: return;
    }
    addLines(list, {ref, func, "StencilPass = Replace;"});
}

void writeRenderTarget(TextLineList* list, int value)
{
    switch (value) {
    // Source factor Zero and destination factor One leave the colour as it was: a stored 0.3
    // becomes 0 * source + 1 * 0.3 = 0.3. The two cases differ only in StencilZFail, where Replace
    // writes the reference even if the depth test fails.
    case kStateStencilTarget:
    case kStateStencilNoZTest:
        addLines(list, {"AlphaBlendEnable = True;", "SrcBlend = Zero;", "DestBlend = One;", "StencilFunc = Always;",
                        value == kStateStencilTarget ? "StencilZFail = Keep;" : "StencilZFail = Replace;",
                        "StencilFail = Keep;", "StencilEnable = True;", "ShadeMode = Flat;"});
        break;
    case kStateRender: addLines(list, {"StencilEnable = False;", "ShadeMode = Gouraud;"}); break;
    case kStateBoth:
    case kStateBothZ:
        addLines(list,
                 {"StencilEnable = True;", "StencilZFail = Keep;", "StencilFail = Keep;", "ShadeMode = Gouraud;"});
        break;
    // Uses the same blend factors to keep the colour unchanged while depth is still written.
    case kStateZBufferTarget:
        addLines(list, {"AlphaBlendEnable = True;", "SrcBlend = Zero;", "DestBlend = One;", "ZWriteEnable = True;"});
        break;
    // Culling has to be off, or one of the two facings would never reach its stencil operation.
    // Two front faces and one back face over a pixel change its count by 2 - 1 = 1.
    case kStateTwoSided:
        // Both faces in one pass: front faces count up, back faces down.
        addLines(list, {"AlphaBlendEnable = True;", "SrcBlend = Zero;", "DestBlend = One;", "StencilEnable = True;",
                        "ShadeMode = Flat;", "StencilRef = 0x1;", "StencilMask = 0xffffffff;",
                        "StencilWriteMask = 0xffffffff;", "TwoSidedStencilMode = True;", "StencilPass = Incr;",
                        "StencilZFail = Keep;", "StencilFunc = Always;", "StencilFail = Keep;",
                        "Ccw_StencilPass = Decr;", "Ccw_StencilZFail = Keep;", "Ccw_StencilFunc = Always;",
                        "Ccw_StencilFail = Keep;", "CullMode = None;\n"});
        break;
    default: break;
    }
}

}  // namespace

void writeEffectPassStates(ShaderCompiler* c, int technique, int pass, TextLineList* list)
{
    if (technique < 0 || technique >= kShaderTechniqueLimit || pass < 0 || pass >= kShaderPassLimit) return;
    if (c->highLevelTarget) return;  // D3D10 effects carry no state block
    // Copies the block into the compiler, so these states stay current after the call.
    c->currentRenderStates = c->passRenderStates[technique * kShaderPassLimit + pass];
    const PassRenderStates& block = c->currentRenderStates;
    bool assembly = !c->shaderModel3;  // the D3D family's high-level switch
    char line[kShaderLineSize];
    if (assembly) {
        for (int i = 0; i < kShaderSamplerLimit; i++) {
            const char* name = block.samplerBindings[i];
            if (!name) continue;
            // snprintf returns the length the full text needs, so a result at or above the buffer
            // size means it was cut. The line is then left out and the remaining states are still
            // written.
            if (snprintf(line, sizeof line, "Texture[%d] = <%s>;", i, name) >= (int)sizeof line) {
                setShaderSyntaxError(c, name);  // a name no line holds
                continue;
            }
            addLine(list, line);
        }
    }
    for (const RenderStateKeyword& row : renderStateKeywordTable) {
        // Rows without a file name have no effect spelling, and the slot has to be checked before
        // it indexes the states.
        if (!row.fileName || row.slot < 0 || row.slot >= kPassStateSlots) continue;
        int value = block.states[row.slot];
        // Unset, or VAR: the device supplies the value when it draws.
        if (value == kStateUndefined || value == kStateVariable) continue;
        // High-level passes write only the rows flagged 1; assembly passes write all that have a
        // value.
        if (!assembly && row.writeFlag != 1) continue;
        char text[32];
        valueText(value, text, sizeof text);
        snprintf(line, sizeof line, "%s = %s;", row.fileName, text);
        addLine(list, line);
    }
    // These two are expanded into several lines each, and a value without a case adds none.
    writeStencil(list, block.states[kStateStencil]);
    writeRenderTarget(list, block.states[kStateRenderTarget]);
}

void writeEffectTechniqueBlock(ShaderCompiler* c, TextLineList* list)
{
    if (c->metalTarget == 1) return;  // Metal programs have no technique
    bool d3d10 = c->highLevelTarget != 0;
    char line[kShaderLineSize];
    addLine(list, d3d10 ? "technique10 T0" : "TECHNIQUE T0");
    addLines(list, {"{", ""});
    // The per-pass lists hold kShaderPassLimit entries, so a larger pass count is cut to that.
    int passes = c->passCount < kShaderPassLimit ? c->passCount : kShaderPassLimit;
    for (int p = 0; p < passes; p++) {
        snprintf(line, sizeof line, d3d10 ? "pass P%d" : "PASS P%d", p);
        addLine(list, line);
        addLines(list, {"{", ""});
        // The pass's render states in effect syntax (none on D3D10).
        for (const TextLineNode* node = c->passEffectStates[p].head; node; node = node->next) addLine(list, node->text);
        // The routine name is built from the pass index, RenderPassVS1 for pass 1, so the program
        // text has to define its entry points under the same names.
        snprintf(line, sizeof line,
                 d3d10 ? "SetVertexShader(CompileShader(vs_4_0, RenderPassVS%d()));"
                       : "VertexShader = compile vs_3_0 RenderPassVS%d();",
                 p);
        addLines(list, {line, ""});
        // A pass whose pixel routine has no lines draws without a pixel shader.
        if (c->passPixelText[p].count > 0) {
            snprintf(line, sizeof line,
                     d3d10 ? "SetPixelShader(CompileShader(ps_4_0, RenderPassPS%d()));"
                           : "PixelShader  = compile ps_3_0 RenderPassPS%d();",
                     p);
            addLines(list, {line, ""});
        }
        // Direct3D 10 keeps a bound geometry shader until it is replaced, so each pass clears it
        // explicitly.
        if (d3d10) addLines(list, {"SetGeometryShader(NULL);", ""});
        addLine(list, "}");
    }
    addLines(list, {"}", "", ""});
}
