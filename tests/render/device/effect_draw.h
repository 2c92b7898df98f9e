// A small draw path for the effect tests: one pass of a compiled effect drawn
// as a quad over an 8 x 8 colour target, its attributes bound by name, its
// EffectConstant records uploaded as the draw core does (vectors, matrices,
// arrays, textures on the unit their TEXTURE[n] binding names), and the
// centre texel read back.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "render/device/effects.h"
#include "render/device/element_buffer_binding.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/shaderscript/shader_compiler.h"

namespace effecttest {

constexpr int kSide = 8;

// What the quad's four vertices carry (the same for every corner except the
// positions and, unless fixed, the texture coordinates).
struct QuadVertices {
    std::array<float, 4> colour = {1, 1, 1, 1};
    std::array<float, 3> normal = {0, 0, 1};
    bool fixedUv = false;  // every corner gets uv below instead of 0..1
    std::array<float, 2> uv = {0.5f, 0.5f};
};

class DrawTarget {
public:
    DrawTarget()
    {
        glGenTextures(1, &colour_);
        glBindTexture(GL_TEXTURE_2D, colour_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glGenFramebuffers(1, &framebuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    ~DrawTarget()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer_);
        glDeleteTextures(1, &colour_);
    }

    // Clears to (0.5, 0, 0.5, 0.25), draws pass 0 of the buffer's effect and
    // gives the centre texel (0 to 1). Fails the test when GL reports an error.
    std::array<float, 4> draw(VertexBuffer* effect, const QuadVertices& v)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glViewport(0, 0, kSide, kSide);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_ALPHA_TEST);
        glClearColor(0.5f, 0.0f, 0.5f, 0.25f);
        glClear(GL_COLOR_BUFFER_BIT);
        GLuint program = effect->passObjects.program[0];
        glUseProgram(program);
        uploadConstants(effect->compiler, program);
        const float positions[16] = {-1, -1, 0, 1, 1, -1, 0, 1, 1, 1, 0, 1, -1, 1, 0, 1};
        float uvs[8] = {0, 0, 1, 0, 1, 1, 0, 1};
        if (v.fixedUv)
            for (int i = 0; i < 4; i++) uvs[2 * i] = v.uv[0], uvs[2 * i + 1] = v.uv[1];
        float colours[16], normals[12];
        for (int i = 0; i < 4; i++) {
            std::memcpy(colours + 4 * i, v.colour.data(), sizeof(float) * 4);
            std::memcpy(normals + 3 * i, v.normal.data(), sizeof(float) * 3);
        }
        struct Stream {
            const char* name;
            int size;
            const float* data;
        };
        const Stream streams[] = {
            {"VertexPosition", 4, positions}, {"VertexPosition2", 4, positions}, {"VertexColor", 4, colours},
            {"VertexNormal", 3, normals},     {"VertexNormal2", 3, normals},     {"MultiTexCoord0", 2, uvs},
            {"MultiTexCoord1", 2, uvs},       {"MultiTexCoord2", 2, uvs},        {"MultiTexCoord3", 2, uvs},
        };
        // A device's draws leave their array buffer bound and their arrays
        // enabled for the next one: the pointers below are client memory,
        // and no location of this program may read an array of theirs.
        releaseElementBuffer();
        GLint attributes = 0;
        glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &attributes);
        for (GLint i = 0; i < attributes; i++) glDisableVertexAttribArray(GLuint(i));
        forgetVertexArrays();
        GLint used[16];
        int usedCount = 0;
        for (const Stream& s : streams) {
            GLint at = glGetAttribLocation(program, s.name);
            if (at < 0) continue;
            glEnableVertexAttribArray(GLuint(at));
            glVertexAttribPointer(GLuint(at), s.size, GL_FLOAT, GL_FALSE, 0, s.data);
            used[usedCount++] = at;
        }
        const GLubyte indices[6] = {0, 1, 2, 0, 2, 3};  // a client array: no element buffer is bound
        glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_BYTE, indices);
        for (int i = 0; i < usedCount; i++) glDisableVertexAttribArray(GLuint(used[i]));
        float texel[4] = {};
        glReadPixels(kSide / 2, kSide / 2, 1, 1, GL_RGBA, GL_FLOAT, texel);
        glUseProgram(0);
        for (int unit = 7; unit >= 0; unit--) {
            glActiveTexture(GLenum(GL_TEXTURE0 + unit));
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        return {texel[0], texel[1], texel[2], texel[3]};
    }

private:
    // The sampler unit of a texture name: its TEXTURE[n] binding in the first
    // render-state block, else 0.
    static int samplerUnit(const ShaderCompiler* c, const char* name)
    {
        for (int n = 0; n < kShaderSamplerLimit; n++) {
            const char* bound = c->passRenderStates[0].samplerBindings[n];
            if (bound && std::strcmp(bound, name) == 0) return n;
        }
        return 0;
    }

    static void uploadConstants(ShaderCompiler* c, GLuint program)
    {
        for (EffectConstant* r = c->effectConstants.head; r; r = r->next) {
            GLint at = glGetUniformLocation(program, r->name);
            if (at < 0) continue;
            switch (r->kind) {
            case kEffectVector: glUniform4fv(at, 1, r->vector); break;
            case kEffectMatrix: glUniformMatrix4fv(at, 1, GL_FALSE, r->matrix); break;
            case kEffectMatrixArray:
                if (r->arrayStorage) glUniformMatrix4fv(at, r->highestIndex + 1, GL_FALSE, r->arrayStorage);
                break;
            case kEffectVectorArray:
                if (r->arrayStorage) glUniform4fv(at, r->highestIndex + 1, r->arrayStorage + kEffectVectorArrayBase);
                break;
            case kEffectTexture:
            case kEffectVertexTexture: {
                int unit = samplerUnit(c, r->name);
                glActiveTexture(GLenum(GL_TEXTURE0 + unit));
                glBindTexture(GL_TEXTURE_2D, GLuint(r->texture));
                glUniform1i(at, unit);
                break;
            }
            }
            r->dirty = 0;
        }
        glActiveTexture(GL_TEXTURE0);
    }

    GLuint framebuffer_ = 0, colour_ = 0;
};

// A 2 x 2 float RGBA texture of one colour (exact alpha values for the cuts).
inline GLuint makeFloatTexture(float r, float g, float b, float a)
{
    const float texel[16] = {r, g, b, a, r, g, b, a, r, g, b, a, r, g, b, a};
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F_ARB, 2, 2, 0, GL_RGBA, GL_FLOAT, texel);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

}  // namespace effecttest
