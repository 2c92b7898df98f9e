// Helpers of the shader-script tests: a compiled text, a record set up for
// translating statements as a GL pass does, and line-list readers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/text_scan.h"
#include "render/shaderscript/shader_compiler.h"
#include "render/shaderscript/shader_internal.h"

namespace shadertest {

// A file's bytes (a corpus effect, a golden program).
inline std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> lines(const TextLineList& list)
{
    std::vector<std::string> out;
    for (const TextLineNode* n = list.head; n; n = n->next) out.push_back(n->text);
    return out;
}

inline std::string joined(const std::vector<std::string>& v)
{
    std::string out;
    for (const std::string& s : v) out += s + "\n";
    return out;
}

// A whole compile of a text.
struct Compiled {
    ShaderCompiler* c = new ShaderCompiler;
    std::string source;
    bool ok = false;
    // requests: 1 asks for the sharpening of sampler 0 (SIZEDEST0), 2 of sampler 1.
    explicit Compiled(std::string text, int mode = -1, uint32_t flags = kShaderFlagsGL, int requests = 0)
        : source(std::move(text))
    {
        ShaderCompiler_construct(c);
        resetShaderCompiler(c, mode);
        c->sizeDest0Wanted = (requests & 1) != 0;
        c->sizeDest1Wanted = (requests & 2) != 0;
        ok = compileShaderScript(c, source.c_str(), flags);
    }
    ~Compiled()
    {
        releaseShaderCompiler(c);
        delete c;
    }
    Compiled(const Compiled&) = delete;
    Compiled& operator=(const Compiled&) = delete;
    std::string message() const
    {
        char out[512];
        formatShaderErrorText(c, source.c_str(), out, (int)sizeof out);
        return out;
    }
    std::string vertex(int pass = 0) const
    {
        char* text = getVertexProgramText(c, pass);
        std::string out = text ? text : "(null)";
        free(text);
        return out;
    }
    std::string fragment(int pass = 0) const
    {
        char* text = getFragmentProgramText(c, pass);
        std::string out = text ? text : "(null)";
        free(text);
        return out;
    }
};

// A record as a GL pass leaves it before its sections are translated, with
// a few constants of each kind.
struct Translation {
    ShaderCompiler* c = new ShaderCompiler;
    TextLineList list;
    Translation()
    {
        ShaderCompiler_construct(c);
        resetShaderCompiler(c, -1);
        c->target = 1;
        c->highLevelShaders = 1;
        c->shaderModel3 = 1;
        addShaderConstant(c, "M", 1, 4, "M");
        addShaderConstant(c, "PALETTE", 1 | (4 << 16), 16, "PALETTE");
        addShaderConstant(c, "V", 2, 1, "V");
        addShaderConstant(c, "trigo_cst", 2, 1, "trigo_cst");
        addShaderConstant(c, "trigo_cst2", 2, 1, "trigo_cst2");
        addPixelConstant(c, "pc", 1, "pc");
        addPixelUniform(c, "PARAM", "PARAM");
        selectRegisterNames(c, 1);
        c->currentList = &list;
    }
    ~Translation()
    {
        clearLineList(&list);
        releaseShaderCompiler(c);
        delete c;
    }
    Translation(const Translation&) = delete;
    Translation& operator=(const Translation&) = delete;
    // Translates a lowered section body as the pass writer does.
    std::vector<std::string> section(const char* text)
    {
        clearLineList(&list);
        translateSectionBody(c, text, &list);
        return lines(list);
    }
    // One expression into a destination: the lines and the result.
    std::vector<std::string> expression(const char* text, const char* destination, std::string* result)
    {
        clearLineList(&list);
        resetTempStrings();
        char d[kShaderOperandSize];
        strcpy(d, destination);
        const char* r = translateShaderExpression(c, text, d, &list);
        if (result) *result = r;
        return lines(list);
    }
    // Binds names to registers r0, r1, ... as the declaring pass does.
    void declare(std::initializer_list<const char*> names)
    {
        for (const char* name : names) {
            resetTempStrings();
            resolveShaderOperand(c, name, 1);
            declareShaderVariable(c, name);
        }
    }
    bool anyError() const
    {
        return c->syntaxError || c->modifierError || c->undefinedNameError || c->parametersError || c->loopError ||
               c->conditionError;
    }
};

}  // namespace shadertest
