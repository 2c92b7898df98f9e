// Operations of the section reader, the lowering, the routine parser, the
// vertex prolog and the GLSL pass writer, as an empty scene needs them until
// the statement translation comes: section bodies are skipped and nothing is
// written.
#include <cstdlib>

#include "render/shaderscript/shader_internal.h"

namespace {

// Moves the cursor to the start of the next line that begins (after blanks)
// with "[", or to the end of the text.
void skipToNextHeaderLine(const char* text, int* cursor) {
    int i = *cursor;
    for (;;) {
        int lineStart = i;
        while (text[i] == ' ' || text[i] == '\t' || text[i] == '\r') i++;
        if (text[i] == '[' || text[i] == 0) {
            *cursor = text[i] == 0 ? i : lineStart;
            return;
        }
        while (text[i] && text[i] != '\n') i++;
        if (text[i] == '\n') i++;
    }
}

}  // namespace

char* readSectionBody(ShaderCompiler*, const char* text, int* cursor) {
    skipToNextHeaderLine(text, cursor);
    return duplicateShaderText("");
}

char* readFunctionsSectionBody(ShaderCompiler*, const char* text, int* cursor) {
    skipToNextHeaderLine(text, cursor);
    return duplicateShaderText("");
}

char* lowerShaderSection(ShaderCompiler*, const char* text) {
    return duplicateShaderText(text);
}

void parseShaderMacros(ShaderCompiler*, const char*) {}

void writeVertexProlog(ShaderCompiler*, int, int, int) {}

void writeGlslPass(ShaderCompiler*, int, int, int, const ShaderPassSections*) {}
