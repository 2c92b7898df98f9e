// kru-shader: compiles a shader-script file and prints the compile message,
// or the pass count and the declaration lines the passes share.
//
//   kru-shader [--flags HEX] [--mode N] [--sizedest0] [--sizedest1] FILE
//
// Exit 0 compiled, 1 compile error, 2 usage or unreadable file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render/shaderscript/shader_compiler.h"

namespace {

int usage() {
    fprintf(stderr, "usage: kru-shader [--flags HEX] [--mode N] [--sizedest0] [--sizedest1] FILE\n");
    return 2;
}

bool readFile(const char* path, std::string* text) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text->append(buffer, n);
    bool ok = !ferror(f);
    fclose(f);
    return ok && text->find('\0') == std::string::npos;
}

bool parseNumber(const char* text, int base, long* value) {
    char* end = nullptr;
    *value = strtol(text, &end, base);
    return end && end != text && *end == 0;
}

void printList(const TextLineList* list) {
    for (const TextLineNode* node = list->head; node; node = node->next) printf("%s\n", node->text);
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t flags = kShaderFlagsGL;
    long mode = -1;
    bool sizeDest0 = false, sizeDest1 = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; i++) {
        long value = 0;
        if (strcmp(argv[i], "--flags") == 0 && i + 1 < argc) {
            if (!parseNumber(argv[++i], 16, &value)) return usage();
            flags = (uint32_t)value;
        } else if (strcmp(argv[i], "--mode") == 0 && i + 1 < argc) {
            if (!parseNumber(argv[++i], 10, &mode)) return usage();
        } else if (strcmp(argv[i], "--sizedest0") == 0) {
            sizeDest0 = true;
        } else if (strcmp(argv[i], "--sizedest1") == 0) {
            sizeDest1 = true;
        } else if (argv[i][0] == '-' && argv[i][1] != 0) {
            return usage();
        } else if (!path) {
            path = argv[i];
        } else {
            return usage();
        }
    }
    if (!path) return usage();
    std::string text;
    if (!readFile(path, &text)) {
        fprintf(stderr, "kru-shader: cannot read %s\n", path);
        return 2;
    }

    ShaderCompiler* compiler = new ShaderCompiler;
    ShaderCompiler_construct(compiler);
    resetShaderCompiler(compiler, (ShaderCompileMode)mode);
    compiler->sizeDest0Wanted = sizeDest0;
    compiler->sizeDest1Wanted = sizeDest1;
    int result = 0;
    if (!compileShaderScript(compiler, text.c_str(), flags)) {
        char message[1024];
        formatShaderErrorText(compiler, text.c_str(), message, (int)sizeof message);
        printf("%s\n", message);
        result = 1;
    } else {
        printf("passes: %d\n", getShaderPassCount(compiler));
        printf("vertex declarations:\n");
        printList(&compiler->glDeclarations);
        printf("fragment declarations:\n");
        printList(&compiler->fragmentDeclarations);
    }
    releaseShaderCompiler(compiler);
    delete compiler;
    return result;
}
