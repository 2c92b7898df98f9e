// The GL side the shader benchmarks share: one hidden window and context for
// the whole run, and the compile and link of one pass by Mesa.
#pragma once

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>

#include <cstdlib>

namespace benchgl {

struct Gl {
    PFNGLCREATESHADERPROC createShader = nullptr;
    PFNGLSHADERSOURCEPROC shaderSource = nullptr;
    PFNGLCOMPILESHADERPROC compileShader = nullptr;
    PFNGLCREATEPROGRAMPROC createProgram = nullptr;
    PFNGLATTACHSHADERPROC attachShader = nullptr;
    PFNGLLINKPROGRAMPROC linkProgram = nullptr;
    PFNGLGETPROGRAMIVPROC getProgramiv = nullptr;
    PFNGLDELETESHADERPROC deleteShader = nullptr;
    PFNGLDELETEPROGRAMPROC deleteProgram = nullptr;
    bool ready = false;
};

template <typename T>
inline void lookUp(T* call, const char* name)
{
    *call = reinterpret_cast<T>(SDL_GL_GetProcAddress(name));
}

// One hidden window and GL context for the whole run.
inline Gl* gl()
{
    static Gl g = [] {
        Gl out;
        // The player compiles each effect once a run; Mesa's shader cache
        // would answer the repeated compiles of one text from memory.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return out;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
        SDL_Window* window = SDL_CreateWindow("bench", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window || !SDL_GL_CreateContext(window)) return out;
        lookUp(&out.createShader, "glCreateShader");
        lookUp(&out.shaderSource, "glShaderSource");
        lookUp(&out.compileShader, "glCompileShader");
        lookUp(&out.createProgram, "glCreateProgram");
        lookUp(&out.attachShader, "glAttachShader");
        lookUp(&out.linkProgram, "glLinkProgram");
        lookUp(&out.getProgramiv, "glGetProgramiv");
        lookUp(&out.deleteShader, "glDeleteShader");
        lookUp(&out.deleteProgram, "glDeleteProgram");
        out.ready = out.createShader && out.shaderSource && out.compileShader && out.createProgram &&
                    out.attachShader && out.linkProgram && out.getProgramiv && out.deleteShader && out.deleteProgram;
        return out;
    }();
    return &g;
}

// Compiles and links one pass; false when GL refuses it.
inline bool buildPass(const Gl& g, const char* vertex, const char* fragment)
{
    GLuint program = g.createProgram();
    GLuint shaders[2] = {g.createShader(GL_VERTEX_SHADER), fragment ? g.createShader(GL_FRAGMENT_SHADER) : 0};
    const char* texts[2] = {vertex, fragment};
    for (int i = 0; i < 2; i++) {
        if (!shaders[i]) continue;
        g.shaderSource(shaders[i], 1, &texts[i], nullptr);
        g.compileShader(shaders[i]);
        g.attachShader(program, shaders[i]);
    }
    g.linkProgram(program);
    GLint linked = 0;
    g.getProgramiv(program, GL_LINK_STATUS, &linked);
    for (GLuint s : shaders)
        if (s) g.deleteShader(s);
    g.deleteProgram(program);
    return linked != 0;
}

}  // namespace benchgl
