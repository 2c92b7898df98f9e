// The GL set-up the frame benchmarks share: a hidden 2.1 window, the render
// device of the main scene drawing into it, and the placement matrix of a
// translated object.
#pragma once

#include <GL/glew.h>
#include <SDL2/SDL.h>

#include "base/matrix4.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "scene/scene_context.h"

namespace benchgl {

inline Matrix4 place(const Vector3& p)
{
    Matrix4 m;
    mat4Identity(&m);
    mat4AddTranslation(&m, p.x, p.y, p.z);
    return m;
}

// A hidden side x side window with its GL context, the main scene
// constructed and given a new render device (secondary surface 1 of the
// window's size) that has begun its scene. Null when any step fails.
inline RenderDevice* openMainSceneDevice(const char* title, int side)
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return nullptr;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_Window* window = SDL_CreateWindow(title, 0, 0, side, side, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window || !SDL_GL_CreateContext(window)) return nullptr;
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) return nullptr;
    SceneContext_construct(&mainScene);
    RenderDevice* d = new RenderDevice;
    setSecondarySurfaceSize(d, kSecondary1, side);
    setRenderState(d, kSecondarySurfaceState, kSecondary1);
    if (initRenderDevice(d, side, side) != 1) return nullptr;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, side, side);
    if (!beginScene(d)) return nullptr;
    setRenderState(d, kTargetPassState, kSecondary1);
    mainScene.device = d;
    return d;
}

// The attribute slots of a bare frame's program.
struct BareAttributes {
    GLint position, colour, uv;
};

inline BareAttributes bareAttributes(GLuint program)
{
    return {glGetAttribLocation(program, "VertexPosition"), glGetAttribLocation(program, "VertexColor"),
            glGetAttribLocation(program, "MultiTexCoord0")};
}

// One indexed draw of a vertex buffer under world matrix m, its arrays bound
// directly, as the bare frames issue them.
inline void drawBare(const BareAttributes& a, GLint world, const VertexBuffer* vb, const Matrix4& m)
{
    glUniformMatrix4fv(world, 1, GL_FALSE, m.m);
    glBindBuffer(GL_ARRAY_BUFFER, vb->arrayBufferName);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, vb->elementBufferName);
    if (a.position >= 0) {
        glEnableVertexAttribArray(GLuint(a.position));
        glVertexAttribPointer(GLuint(a.position), 3, GL_FLOAT, GL_FALSE, 0, vb->positionSource);
    }
    if (a.colour >= 0) {
        glEnableVertexAttribArray(GLuint(a.colour));
        glVertexAttribPointer(GLuint(a.colour), 4, GL_FLOAT, GL_FALSE, 0, vb->colourSource);
    }
    if (a.uv >= 0) {
        glEnableVertexAttribArray(GLuint(a.uv));
        glVertexAttribPointer(GLuint(a.uv), 2, GL_FLOAT, GL_FALSE, 0, vb->tex0Source);
    }
    glDrawElements(GL_TRIANGLES, vb->drawIndexCount, GL_UNSIGNED_INT, nullptr);
}

}  // namespace benchgl
