// Fuzzes the shader-script compiler without GL: any byte text as an effect,
// compiled in one of the compile modes, then the program texts of every pass
// and the compile message are fetched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "render/shaderscript/shader_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 65536) return 0;
    static ShaderCompiler* compiler = [] {
        ShaderCompiler* c = new ShaderCompiler;
        ShaderCompiler_construct(c);
        return c;
    }();
    // The first byte picks the compile mode and the SIZEDEST requests.
    int mode = (data[0] & 3) - 1;
    resetShaderCompiler(compiler, mode);
    compiler->sizeDest0Wanted = (data[0] >> 2) & 1;
    compiler->sizeDest1Wanted = (data[0] >> 3) & 1;
    char* text = (char*)std::malloc(size);
    std::memcpy(text, data + 1, size - 1);
    text[size - 1] = 0;
    if (compileShaderScript(compiler, text, kShaderFlagsGL)) {
        for (int pass = 0; pass < getShaderPassCount(compiler); pass++) {
            std::free(getVertexProgramText(compiler, pass));
            std::free(getFragmentProgramText(compiler, pass));
        }
    }
    char message[512];
    formatShaderErrorText(compiler, text, message, (int)sizeof message);
    std::free(text);
    return 0;
}
