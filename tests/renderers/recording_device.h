// A recording render device for the render-pass tests: a layer over the GL
// call log of tests/render/device that, at every draw call the device makes,
// notes what the draw is made of: the buffer and the effect, the GL states
// in force (depth, blending, culling, polygon offset, the stencil test, the
// device's alpha test), the texture on stage 0, the world matrix, the subset
// tag and lightmap hook, every named constant of the effect, and for the device's
// own batches the 2D quads and lines they draw. Tests look at the outcome
// (what was drawn, with what) rather than at the order of the calls.
#pragma once

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/shaderscript/shader_compiler.h"
#include "tests/render/device/gl_call_log.h"

namespace recording {

struct GlStates {
    bool depthTest = false;
    int depthFunc = 0;
    bool depthWrite = false;
    bool blend = false;
    int srcBlend = 0, dstBlend = 0;
    bool cull = false;
    int frontFace = 0;
    float polygonOffset = 0;  // units
    int alphaTestOn = 0;      // the device's alpha test (the effects apply it)
    float alphaRef = 0;
    bool stencilTest = false;
    int stencilFunc = 0, stencilRef = 0;
};

// One 2D quad of the quad batch (pixels, depth as written) and one line.
struct Quad {
    float x, y, w, h, z;
    std::array<float, 4> colour;
};
struct Line {
    std::array<float, 3> a, b;
    std::array<float, 3> colour;
};

struct Draw {
    std::string call;  // the GL draw function
    VertexBuffer* buffer = nullptr;
    VertexBuffer* effect = nullptr;  // the override, or the buffer's own effect
    bool batch = false;              // one of the device's own batch draws
    bool lines = false;              // drawn as a line list
    int elements = 0;                // vertices or indices drawn
    GlStates states;
    int textureStage0 = 0;
    Matrix4 world{};
    int subsetTag = 0;
    SubsetTextureHook lightmapHook = nullptr;
    const SubsetDrawHook* drawHook = nullptr;  // the device's subset draw hook
    std::map<std::string, std::vector<float>> constants;
    std::vector<Quad> quads;
    std::vector<Line> lineList;

    const std::vector<float>* constant(const std::string& name) const
    {
        auto it = constants.find(name);
        return it == constants.end() ? nullptr : &it->second;
    }
};

class Recorder {
public:
    explicit Recorder(RenderDevice* device)
    {
        current() = this;
        device_ = device;
        glcalls::setDrawObserver(&Recorder::observe);
    }
    ~Recorder()
    {
        glcalls::setDrawObserver(nullptr);
        current() = nullptr;
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::vector<Draw> draws;

    void clear() { draws.clear(); }
    // Draws of the passes themselves (not the device's batches).
    std::vector<const Draw*> objectDraws() const
    {
        std::vector<const Draw*> out;
        for (const Draw& d : draws)
            if (!d.batch) out.push_back(&d);
        return out;
    }
    std::vector<const Draw*> drawsWith(const VertexBuffer* effect) const
    {
        std::vector<const Draw*> out;
        for (const Draw& d : draws)
            if (d.effect == effect) out.push_back(&d);
        return out;
    }
    std::vector<const Draw*> drawsOf(const VertexBuffer* buffer) const
    {
        std::vector<const Draw*> out;
        for (const Draw& d : draws)
            if (d.buffer == buffer) out.push_back(&d);
        return out;
    }
    // Every quad and line the device's batches drew, in order.
    std::vector<Quad> quads() const
    {
        std::vector<Quad> out;
        for (const Draw& d : draws) out.insert(out.end(), d.quads.begin(), d.quads.end());
        return out;
    }
    std::vector<Line> lines() const
    {
        std::vector<Line> out;
        for (const Draw& d : draws) out.insert(out.end(), d.lineList.begin(), d.lineList.end());
        return out;
    }

private:
    static Recorder*& current()
    {
        static Recorder* recorder = nullptr;
        return recorder;
    }

    static void observe(const char* name)
    {
        if (Recorder* r = current()) r->note(name);
    }

    static std::vector<float> values(const EffectConstant* c)
    {
        switch (c->kind) {
        case kEffectMatrix: return std::vector<float>(c->matrix, c->matrix + 16);
        case kEffectMatrixArray: {
            int n = c->highestIndex + 1;
            if (n < 0) n = 0;
            if (n > kEffectMatrixArrayLimit) n = kEffectMatrixArrayLimit;
            if (!c->arrayStorage) return std::vector<float>(size_t(16 * n), 0.0f);
            return std::vector<float>(c->arrayStorage, c->arrayStorage + 16 * n);
        }
        case kEffectTexture:
        case kEffectVertexTexture: return {float(c->texture)};
        default: return std::vector<float>(c->vector, c->vector + 4);
        }
    }

    void note(const char* name)
    {
        RenderDevice* d = device_;
        Draw draw;
        draw.call = name;
        draw.buffer = d->currentVertexBuffer;
        draw.effect = d->drawEffectOverride;
        if (!draw.effect && draw.buffer && (draw.buffer->flags & VB_EFFECT)) draw.effect = draw.buffer;
        draw.batch = d->batchDrawing;
        draw.lines = d->lineFlushing;
        GLint v[4] = {};
        GlStates& s = draw.states;
        s.depthTest = glIsEnabled(GL_DEPTH_TEST);
        glGetIntegerv(GL_DEPTH_FUNC, v);
        s.depthFunc = v[0];
        GLboolean mask = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
        s.depthWrite = mask;
        s.blend = glIsEnabled(GL_BLEND);
        glGetIntegerv(GL_BLEND_SRC_RGB, v);
        s.srcBlend = v[0];
        glGetIntegerv(GL_BLEND_DST_RGB, v);
        s.dstBlend = v[0];
        s.cull = glIsEnabled(GL_CULL_FACE);
        glGetIntegerv(GL_FRONT_FACE, v);
        s.frontFace = v[0];
        GLfloat units = 0;
        glGetFloatv(GL_POLYGON_OFFSET_UNITS, &units);
        s.polygonOffset = glIsEnabled(GL_POLYGON_OFFSET_FILL) ? units : 0.0f;
        s.stencilTest = glIsEnabled(GL_STENCIL_TEST);
        glGetIntegerv(GL_STENCIL_FUNC, v);
        s.stencilFunc = v[0];
        glGetIntegerv(GL_STENCIL_REF, v);
        s.stencilRef = v[0];
        s.alphaTestOn = d->alphaTestOn;
        s.alphaRef = d->alphaTestRef;
        draw.textureStage0 = d->textureStages[0];
        draw.world = d->matrices[kWorldMatrix];
        draw.subsetTag = d->subsetTag;
        draw.lightmapHook = d->subsetHooks[1];
        draw.drawHook = d->subsetDrawHook;
        if (draw.effect && draw.effect->compiler)
            for (EffectConstant* c = draw.effect->compiler->effectConstants.head; c; c = c->next)
                if (c->name) draw.constants[c->name] = values(c);
        VertexBuffer* vb = draw.buffer;
        if (vb) draw.elements = vb->drawIndexCount > 0 && !draw.lines ? vb->drawIndexCount : vb->drawVertexCount;
        // The batches keep 2D points relative to the target's centre (quads
        // mirrored on a secondary surface): back to target pixels.
        const float cx = d->matrices[kScreenMatrix][12], cy = d->matrices[kScreenMatrix][13];
        if (vb == &d->quadBatch && vb->positions && vb->colours) {
            const bool primary = d->currentTargetIndex == -1;
            for (int q = 0; q < vb->drawVertexCount / 4; q++) {
                const float* p = vb->positions + 12 * q;
                const float* c = vb->colours + 16 * q;
                float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
                for (int k = 0; k < 4; k++) {
                    float x = p[3 * k] + cx - d->quadOffset[0];
                    float y = primary ? p[3 * k + 1] + cy - d->quadOffset[1] : d->quadOffset[1] + cy - p[3 * k + 1];
                    x0 = std::min(x0, x);
                    x1 = std::max(x1, x);
                    y0 = std::min(y0, y);
                    y1 = std::max(y1, y);
                }
                draw.quads.push_back({x0, y0, x1 - x0, y1 - y0, p[2], {c[0], c[1], c[2], c[3]}});
            }
        }
        if (draw.lines && vb && vb->positions && vb->colours) {
            const bool screen = vb == &d->lineBatch2D;
            const float ox = screen ? cx : 0.0f, oy = screen ? cy : 0.0f;
            int n = std::min(vb->drawVertexCount, vb->vertexCount);
            for (int k = 0; k + 1 < n; k += 2) {
                const float* a = vb->positions + 3 * k;
                const float* c = vb->colours + 4 * k;
                draw.lineList.push_back(
                    {{a[0] + ox, a[1] + oy, a[2]}, {a[3] + ox, a[4] + oy, a[5]}, {c[0], c[1], c[2]}});
            }
        }
        draws.push_back(std::move(draw));
    }

    RenderDevice* device_ = nullptr;
};

}  // namespace recording
