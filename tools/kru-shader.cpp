// kru-shader: compiles a shader-script file and prints the compile message,
// or the pass count and the declaration lines the passes share; writes the
// GLSL programs of every pass, and compiles and links them in a hidden GL
// context.
//
//   kru-shader [--flags HEX] [--mode N] [--sizedest0] [--sizedest1]
//              [--out DIR] [--glcheck] FILE
//
//   --out DIR   writes pass0.vert, pass0.frag, pass1.vert, ... into DIR (for
//               the CPU target pass0.cpu, ...: the instruction lists; for
//               the D3D family the one effect file, effect.fx or, for
//               Metal, effect.metal)
//   --glcheck   compiles and links each pass and prints the GL logs
//
// Exit 0 compiled (and, with --glcheck, every pass linked), 1 compile error,
// a text that gives no pass, a file that is no text (it holds a NUL byte) or
// a pass that GL refused, 2 usage, an unreadable file, an unwritable folder
// or no GL context. --help (-h) prints the usage on the standard output.
#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>

#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render/shaderscript/cpu_pass_program.h"
#include "render/shaderscript/shader_compiler.h"

namespace {

constexpr const char* kUsage =
    "usage: kru-shader [--flags HEX] [--mode N] [--sizedest0] [--sizedest1] [--out DIR] [--glcheck] FILE\n";

int usage(const char* why)
{
    if (why) fprintf(stderr, "kru-shader: %s\n", why);
    fputs(kUsage, stderr);
    return 2;
}

int help()
{
    fputs(kUsage, stdout);
    fputs(
        "Compiles the shader-script effect FILE and prints the compile message, or the pass count and the\n"
        "declaration lines the passes share.\n"
        "  --flags HEX    the target flags (default 0x43801, the GL target)\n"
        "  --mode N       the compile mode\n"
        "  --sizedest0    --sizedest1: the passes want the sizes of destination 0 or 1\n"
        "  --out DIR      write each pass's pass<N>.vert and pass<N>.frag into DIR\n"
        "  --glcheck      compile and link each pass in a hidden GL context\n"
        "Exit 0 compiled; 1 a compile error, a text that gives no pass, a file that is no text or a pass GL\n"
        "refused; 2 usage errors, unreadable files, unwritable folders and no GL context.\n",
        stdout);
    return 0;
}

// 0 read; 2 (the message printed) when the file cannot be read, 1 when it
// is no text: it holds a NUL byte, which no effect text has.
int readFile(const char* path, std::string* text)
{
    errno = 0;
    FILE* f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "kru-shader: cannot read %s: %s\n", path, strerror(errno));
        return 2;
    }
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text->append(buffer, n);
    const int error = ferror(f) ? (errno ? errno : EIO) : 0;
    fclose(f);
    if (error) {
        fprintf(stderr, "kru-shader: cannot read %s: %s\n", path, strerror(error));
        return 2;
    }
    const size_t nul = text->find('\0');
    if (nul != std::string::npos) {
        fprintf(stderr, "kru-shader: %s is not a shader-script text (a NUL byte at offset %zu)\n", path, nul);
        return 1;
    }
    return 0;
}

bool writeFile(const std::string& path, const char* text)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    size_t n = strlen(text);
    bool ok = fwrite(text, 1, n, f) == n;
    return fclose(f) == 0 && ok;
}

bool parseNumber(const char* text, int base, long* value)
{
    char* end = nullptr;
    *value = strtol(text, &end, base);
    return end && end != text && *end == 0;
}

void printList(const TextLineList* list)
{
    for (const TextLineNode* node = list->head; node; node = node->next) printf("%s\n", node->text);
}

struct PassText {
    char* vertex = nullptr;
    char* fragment = nullptr;
};

// The GL entry points of a compile and link, looked up in the context.
struct GlProgramCalls {
    PFNGLCREATESHADERPROC createShader;
    PFNGLSHADERSOURCEPROC shaderSource;
    PFNGLCOMPILESHADERPROC compileShader;
    PFNGLGETSHADERIVPROC getShaderiv;
    PFNGLGETSHADERINFOLOGPROC getShaderInfoLog;
    PFNGLCREATEPROGRAMPROC createProgram;
    PFNGLATTACHSHADERPROC attachShader;
    PFNGLLINKPROGRAMPROC linkProgram;
    PFNGLGETPROGRAMIVPROC getProgramiv;
    PFNGLGETPROGRAMINFOLOGPROC getProgramInfoLog;
    PFNGLDELETESHADERPROC deleteShader;
    PFNGLDELETEPROGRAMPROC deleteProgram;
};

template <typename T>
bool lookUp(T* call, const char* name)
{
    *call = reinterpret_cast<T>(SDL_GL_GetProcAddress(name));
    return *call != nullptr;
}

bool loadCalls(GlProgramCalls* gl)
{
    return lookUp(&gl->createShader, "glCreateShader") && lookUp(&gl->shaderSource, "glShaderSource") &&
           lookUp(&gl->compileShader, "glCompileShader") && lookUp(&gl->getShaderiv, "glGetShaderiv") &&
           lookUp(&gl->getShaderInfoLog, "glGetShaderInfoLog") && lookUp(&gl->createProgram, "glCreateProgram") &&
           lookUp(&gl->attachShader, "glAttachShader") && lookUp(&gl->linkProgram, "glLinkProgram") &&
           lookUp(&gl->getProgramiv, "glGetProgramiv") && lookUp(&gl->getProgramInfoLog, "glGetProgramInfoLog") &&
           lookUp(&gl->deleteShader, "glDeleteShader") && lookUp(&gl->deleteProgram, "glDeleteProgram");
}

// Compiles one stage: the shader, or 0 with its log printed.
GLuint compileStage(const GlProgramCalls& gl, GLenum kind, const char* text, const char* label, bool* ok)
{
    GLuint shader = gl.createShader(kind);
    gl.shaderSource(shader, 1, &text, nullptr);
    gl.compileShader(shader);
    GLint status = 0;
    gl.getShaderiv(shader, GL_COMPILE_STATUS, &status);
    char log[8192] = "";
    gl.getShaderInfoLog(shader, (GLsizei)sizeof log, nullptr, log);
    printf("%s: %s\n%s", label, status ? "compiled" : "failed", log);
    if (!status) *ok = false;
    return shader;
}

// 0 when every pass links, 1 when one does not, 2 without a GL context.
int checkPasses(const PassText* passes, int count)
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "kru-shader: no video: %s\n", SDL_GetError());
        return 2;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_Window* window = SDL_CreateWindow("kru-shader", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    GlProgramCalls gl = {};
    if (!context || !loadCalls(&gl)) {
        fprintf(stderr, "kru-shader: no GL context: %s\n", SDL_GetError());
        if (context) SDL_GL_DeleteContext(context);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
        return 2;
    }
    bool all = true;
    for (int p = 0; p < count; p++) {
        bool ok = true;
        std::string label = "pass" + std::to_string(p);
        GLuint vertex = compileStage(gl, GL_VERTEX_SHADER, passes[p].vertex, (label + ".vert").c_str(), &ok);
        GLuint fragment = passes[p].fragment
                              ? compileStage(gl, GL_FRAGMENT_SHADER, passes[p].fragment, (label + ".frag").c_str(), &ok)
                              : 0;
        GLuint program = gl.createProgram();
        gl.attachShader(program, vertex);
        if (fragment) gl.attachShader(program, fragment);
        gl.linkProgram(program);
        GLint linked = 0;
        gl.getProgramiv(program, GL_LINK_STATUS, &linked);
        char log[8192] = "";
        gl.getProgramInfoLog(program, (GLsizei)sizeof log, nullptr, log);
        printf("%s: %s\n%s", label.c_str(), linked ? "linked" : "not linked", log);
        if (!linked) ok = false;
        gl.deleteProgram(program);
        gl.deleteShader(vertex);
        if (fragment) gl.deleteShader(fragment);
        if (!ok) all = false;
    }
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return all ? 0 : 1;
}

// The readable listing of a CPU pass program ("" without one).
std::string cpuPassDump(const CpuPassProgram* program)
{
    if (!program) return "";
    int n = dumpCpuPassProgram(program, nullptr, 0);
    std::string out((size_t)n + 1, '\0');
    dumpCpuPassProgram(program, out.data(), n + 1);
    out.resize((size_t)n);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    uint32_t flags = kShaderFlagsGL;
    long mode = -1;
    bool sizeDest0 = false, sizeDest1 = false, glCheck = false;
    const char* path = nullptr;
    const char* outDir = nullptr;
    for (int i = 1; i < argc; i++) {
        long value = 0;
        // An option's value that looks like an option is a missing value.
        const bool valueFollows = i + 1 < argc && !(argv[i + 1][0] == '-' && argv[i + 1][1] == '-');
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            return help();
        } else if (strcmp(argv[i], "--flags") == 0) {
            if (!valueFollows || !parseNumber(argv[++i], 16, &value)) return usage("--flags needs a hexadecimal word");
            flags = (uint32_t)value;
        } else if (strcmp(argv[i], "--mode") == 0) {
            if (!valueFollows || !parseNumber(argv[++i], 10, &mode)) return usage("--mode needs a number");
        } else if (strcmp(argv[i], "--out") == 0) {
            if (!valueFollows || argv[i + 1][0] == '-') return usage("--out needs a folder");
            outDir = argv[++i];
        } else if (strcmp(argv[i], "--glcheck") == 0) {
            glCheck = true;
        } else if (strcmp(argv[i], "--sizedest0") == 0) {
            sizeDest0 = true;
        } else if (strcmp(argv[i], "--sizedest1") == 0) {
            sizeDest1 = true;
        } else if (argv[i][0] == '-' && argv[i][1] != 0) {
            return usage((std::string("unknown option ") + argv[i]).c_str());
        } else if (!path) {
            path = argv[i];
        } else {
            return usage("one effect file at a time");
        }
    }
    if (!path) return usage("no effect file named");
    std::string text;
    if (int code = readFile(path, &text)) return code;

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
    } else if (getShaderPassCount(compiler) <= 0) {
        // Compiled without a pass: nothing in the text is an effect.
        fprintf(stderr, "kru-shader: %s gives no pass: it holds no effect the shader-script compiler knows\n", path);
        result = 1;
    } else {
        int count = getShaderPassCount(compiler);
        printf("passes: %d\n", count);
        printf("vertex declarations:\n");
        printList(&compiler->glDeclarations);
        printf("fragment declarations:\n");
        printList(&compiler->fragmentDeclarations);
        PassText passes[kShaderPassLimit];
        for (int p = 0; p < count && p < kShaderPassLimit; p++) {
            passes[p].vertex = getVertexProgramText(compiler, p);
            passes[p].fragment = getFragmentProgramText(compiler, p);
        }
        if (outDir) {
            mkdir(outDir, 0777);  // an existing folder is fine; a failed write says the rest
            for (int p = 0; p < count && result == 0; p++) {
                std::string base = std::string(outDir) + "/pass" + std::to_string(p);
                bool ok = true;
                if (compiler->target == 0) {
                    // One effect file holds every pass.
                    if (p > 0) continue;
                    base = std::string(outDir) + (compiler->metalTarget ? "/effect.metal" : "/effect.fx");
                    ok = writeFile(base, passes[p].vertex);
                } else if (compiler->target == 2) {
                    // The CPU target's pass is an instruction list: its readable dump.
                    std::string dump = cpuPassDump(compiler->cpuPassPrograms[p]);
                    ok = writeFile(base + ".cpu", dump.c_str());
                } else {
                    ok = writeFile(base + ".vert", passes[p].vertex);
                    if (ok && passes[p].fragment) ok = writeFile(base + ".frag", passes[p].fragment);
                }
                if (!ok) {
                    fprintf(stderr, "kru-shader: cannot write %s\n", base.c_str());
                    result = 2;
                }
            }
        }
        if (result == 0 && glCheck) result = checkPasses(passes, count);
        for (PassText& pass : passes) {
            free(pass.vertex);
            free(pass.fragment);
        }
    }
    releaseShaderCompiler(compiler);
    delete compiler;
    return result;
}
