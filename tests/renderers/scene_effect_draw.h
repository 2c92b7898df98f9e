// A small draw path for the scene effect tests: pass 0 of a compiled effect
// drawn over a 64 x 64 colour target (with depth and stencil), its constants
// set by GLSL name, its samplers on the units their TEXTURE[n] lines name,
// and the whole target read back.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "render/device/effect_programs.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "render/shaderscript/shader_compiler.h"
#include "renderers/builtin_effect_texts.h"

namespace scenefx {

constexpr int kSide = 64;

struct Vertex {
    std::array<float, 4> pos = {0, 0, 0, 1};
    std::array<float, 3> normal = {0, 0, 1};
    std::array<float, 4> colour = {1, 1, 1, 1};
    std::array<float, 2> uv = {0, 0};
    std::array<float, 2> uv1 = {0, 0};
    std::array<float, 4> weights = {1, 0, 0, 0};  // 2 x bone + weight per component
};

using Mat = std::array<float, 16>;  // column-major, clip = M * v

inline Mat identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }
inline Mat scale(float x, float y, float z) { return {x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1}; }

// The four corners of a quad as two counter-clockwise triangles.
inline std::vector<Vertex> quad(const std::array<std::array<float, 3>, 4>& corners,
                                const std::array<std::array<float, 2>, 4>& uvs, std::array<float, 3> normal)
{
    std::vector<Vertex> out;
    for (int i : {0, 1, 2, 0, 2, 3}) {
        Vertex v;
        v.pos = {corners[i][0], corners[i][1], corners[i][2], 1};
        v.uv = uvs[i];
        v.uv1 = uvs[i];
        v.normal = normal;
        out.push_back(v);
    }
    return out;
}

// The full target: (-1,-1)..(1,1) at z, texture coordinates u0..u1.
inline std::vector<Vertex> screen(float z = 0, float u0 = 0, float u1 = 1, std::array<float, 3> normal = {0, 0, 1})
{
    return quad({{{-1, -1, z}, {1, -1, z}, {1, 1, z}, {-1, 1, z}}}, {{{u0, u0}, {u1, u0}, {u1, u1}, {u0, u1}}}, normal);
}

// A texture of w x h RGBA bytes, nearest filtering, repeating.
inline GLuint texture(int w, int h, const std::vector<uint8_t>& rgba)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

inline GLuint solid(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    std::vector<uint8_t> t;
    for (int i = 0; i < 4; i++) t.insert(t.end(), {r, g, b, a});
    return texture(2, 2, t);
}

struct Image {
    std::vector<uint8_t> rgba;
    std::array<int, 4> at(int x, int y) const
    {
        const uint8_t* p = &rgba[size_t(4 * (y * kSide + x))];
        return {p[0], p[1], p[2], p[3]};
    }
};

// What one draw sets: vectors, matrices, a matrix array, textures by sampler name.
struct Inputs {
    std::map<std::string, std::array<float, 4>> vectors;
    std::map<std::string, Mat> matrices;
    std::map<std::string, std::vector<Mat>> arrays;
    std::map<std::string, GLuint> textures;
};

class Target {
public:
    Target()
    {
        glGenTextures(1, &colour_);
        glBindTexture(GL_TEXTURE_2D, colour_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenRenderbuffers(1, &depthStencil_);
        glBindRenderbuffer(GL_RENDERBUFFER, depthStencil_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kSide, kSide);
        glGenFramebuffers(1, &framebuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthStencil_);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    ~Target()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer_);
        glDeleteRenderbuffers(1, &depthStencil_);
        glDeleteTextures(1, &colour_);
    }

    // The colour every test clears to: a dropped pixel keeps it.
    static constexpr std::array<int, 4> kClear = {51, 102, 153, 204};

    // The GL states this draw path reads are set here, not taken as GL's
    // defaults: the device of an earlier test in the process may have left
    // them otherwise in the shared context (its stencil passes turn colour
    // writes off and shading flat, its viewport origin sets a scissor).
    static void ownStates()
    {
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glShadeModel(GL_SMOOTH);
    }

    void clear()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glViewport(0, 0, kSide, kSide);
        ownStates();
        glClearColor(0.2f, 0.4f, 0.6f, 0.8f);
        glClearStencil(128);
        glStencilMask(0xFF);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    // Draws the vertices (triangles) with pass 0 of the effect; blending,
    // depth and culling off, smooth shading. The stencil state is the
    // caller's.
    void draw(VertexBuffer* effect, const std::vector<Vertex>& vertices, const Inputs& in)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glViewport(0, 0, kSide, kSide);
        ownStates();
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_ALPHA_TEST);
        ensureEffectPrograms(effect);
        GLuint program = effect->passObjects.program[0];
        glUseProgram(program);
        for (const auto& [name, v] : in.vectors) {
            GLint at = glGetUniformLocation(program, name.c_str());
            if (at >= 0) glUniform4fv(at, 1, v.data());
        }
        for (const auto& [name, m] : in.matrices) {
            GLint at = glGetUniformLocation(program, name.c_str());
            if (at >= 0) glUniformMatrix4fv(at, 1, GL_FALSE, m.data());
        }
        for (const auto& [name, list] : in.arrays) {
            GLint at = glGetUniformLocation(program, (name + "[0]").c_str());
            if (at >= 0) glUniformMatrix4fv(at, GLsizei(list.size()), GL_FALSE, list[0].data());
        }
        for (const auto& [name, t] : in.textures) {
            int unit = samplerUnit(effect->compiler, name.c_str());
            EXPECT_GE(unit, 0) << name;
            if (unit < 0) continue;
            glActiveTexture(GLenum(GL_TEXTURE0 + unit));
            glBindTexture(GL_TEXTURE_2D, t);
            GLint at = glGetUniformLocation(program, name.c_str());
            if (at >= 0) glUniform1i(at, unit);
        }
        glActiveTexture(GL_TEXTURE0);
        std::vector<float> pos, pos2, normal, colour, uv, uv1, weights;
        for (const Vertex& v : vertices) {
            pos.insert(pos.end(), v.pos.begin(), v.pos.end());
            normal.insert(normal.end(), v.normal.begin(), v.normal.end());
            colour.insert(colour.end(), v.colour.begin(), v.colour.end());
            uv.insert(uv.end(), v.uv.begin(), v.uv.end());
            uv1.insert(uv1.end(), v.uv1.begin(), v.uv1.end());
            weights.insert(weights.end(), v.weights.begin(), v.weights.end());
        }
        struct Stream {
            const char* name;
            int size;
            const float* data;
        };
        const Stream streams[] = {
            {"VertexPosition", 4, pos.data()},  {"VertexPosition2", 4, pos.data()},  {"VertexColor", 4, colour.data()},
            {"VertexNormal", 3, normal.data()}, {"VertexNormal2", 3, normal.data()}, {"IWeights", 4, weights.data()},
            {"MultiTexCoord0", 2, uv.data()},   {"MultiTexCoord1", 2, uv1.data()},
        };
        std::vector<GLint> used;
        for (const Stream& s : streams) {
            GLint at = glGetAttribLocation(program, s.name);
            if (at < 0) continue;
            glEnableVertexAttribArray(GLuint(at));
            glVertexAttribPointer(GLuint(at), s.size, GL_FLOAT, GL_FALSE, 0, s.data);
            used.push_back(at);
        }
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size()));
        for (GLint at : used) glDisableVertexAttribArray(GLuint(at));
        glUseProgram(0);
        for (int unit = 7; unit >= 0; unit--) {
            glActiveTexture(GLenum(GL_TEXTURE0 + unit));
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }

    Image read() const
    {
        Image out;
        out.rgba.resize(size_t(4 * kSide * kSide));
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, out.rgba.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return out;
    }

    std::vector<uint8_t> readStencil() const
    {
        std::vector<uint8_t> out(size_t(kSide * kSide));
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kSide, kSide, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, out.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return out;
    }

    Image drawOnce(VertexBuffer* effect, const std::vector<Vertex>& vertices, const Inputs& in)
    {
        clear();
        draw(effect, vertices, in);
        return read();
    }

    // The unit of a sampler: its TEXTURE[n] line in the first state block.
    static int samplerUnit(const ShaderCompiler* c, const char* name)
    {
        for (int n = 0; n < kPassSamplerBindings; n++) {
            const char* bound = c->passRenderStates[0].samplerBindings[n];
            if (bound && std::strcmp(bound, name) == 0) return n;
        }
        return -1;
    }

private:
    GLuint framebuffer_ = 0, colour_ = 0, depthStencil_ = 0;
};

// The effects of one test: each built into a unit-cube host and compiled.
class Effects {
public:
    ~Effects()
    {
        for (VertexBuffer* vb : buffers_) deleteVertexBuffer(vb);
    }
    VertexBuffer* host()
    {
        auto* vb = new VertexBuffer;
        VertexBuffer_construct(vb);
        buffers_.push_back(vb);
        fillVertexBufferUnitCube(vb);
        return vb;
    }
    // The compiled effect of a name; null (and a test failure with the
    // message) when it does not compile.
    VertexBuffer* get(const char* name)
    {
        const SceneEffectText* entry = findSceneEffectText(name);
        EXPECT_NE(entry, nullptr) << name;
        if (!entry) return nullptr;
        VertexBuffer* vb = host();
        char* message = compileSceneEffect(vb, entry);
        EXPECT_EQ(message, nullptr) << message;
        if (message) {
            std::free(message);
            return nullptr;
        }
        return vb;
    }

private:
    std::vector<VertexBuffer*> buffers_;
};

}  // namespace scenefx
