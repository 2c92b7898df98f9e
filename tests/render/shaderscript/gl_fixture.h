// A hidden SDL window with a GL 2.1 (compatibility) context for the tests
// that compile, link and run the generated programs under Mesa; and the
// compile and link of one pass.
#pragma once

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>

namespace shadertest {

class GlContext : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (context) return;  // one context for every suite of the program
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
        window = SDL_CreateWindow("shaderscript", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        context = SDL_GL_CreateContext(window);
        ASSERT_NE(context, nullptr) << SDL_GetError();
        glewExperimental = GL_TRUE;
        ASSERT_EQ(glewInit(), (GLenum)GLEW_OK);
    }
    // The context stays until the process ends: unloading the GL driver
    // would leave the leak checker with the driver's own allocations under
    // unnamed frames that no suppression matches.
    static void TearDownTestSuite() {}
    void SetUp() override { ASSERT_NE(context, nullptr); }

    // Compiles and links one pass; 0 with the logs in *log when GL refuses it.
    // VertexPosition is bound to attribute 0.
    static GLuint buildProgram(const char* vertex, const char* fragment, std::string* log)
    {
        GLuint program = glCreateProgram();
        bool ok = attach(program, GL_VERTEX_SHADER, vertex, "vertex", log);
        if (fragment) ok = attach(program, GL_FRAGMENT_SHADER, fragment, "fragment", log) && ok;
        glBindAttribLocation(program, 0, "VertexPosition");
        glLinkProgram(program);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        char text[8192] = "";
        glGetProgramInfoLog(program, (GLsizei)sizeof text, nullptr, text);
        if (!linked || !ok) {
            *log += std::string("program: ") + text;
            glDeleteProgram(program);
            return 0;
        }
        return program;
    }

private:
    static bool attach(GLuint program, GLenum kind, const char* source, const char* name, std::string* log)
    {
        GLuint shader = glCreateShader(kind);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        GLint compiled = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
        if (!compiled) {
            char text[8192] = "";
            glGetShaderInfoLog(shader, (GLsizei)sizeof text, nullptr, text);
            *log += std::string(name) + ": " + text + "\n";
        }
        glAttachShader(program, shader);
        glDeleteShader(shader);  // freed with the program
        return compiled != 0;
    }

    static inline SDL_Window* window = nullptr;
    static inline SDL_GLContext context = nullptr;
};

}  // namespace shadertest
