// The drawers' held constants write what the setters by name write: the
// same record of each effect, the same floats, dirty marks and
// constantsChanged, over more effects in turn than a name keeps holds for
// (each hold given up and taken again), a record list freed under a hold,
// values set again unchanged and -0 after +0.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/matrix4.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "render/device/vertex_buffer.h"
#include "render/shaderscript/shader_compiler.h"
#include "renderers/held_constants.h"
#include "renderers/object_draw_common.h"
#include "tests/render/device/gl_context.h"

namespace {

using namespace objectdraw;

const char* const kText =
    "[VERTEXFORMAT]\n    XYZ DIFFUSE\n[DEFINES]\n    MATRIX WORLD;\n    MATRIX REFLEC;\n    VECTOR Color;\n"
    "[TECHNIQUE]\n[PASS0]\n    [POSITION]\n        p = iPos *4 WORLD;\n        oPos = p *4 REFLEC;\n"
    "    [DIFFUSE]\n        oDiffuse = iDiffuse * Color;\n    [SHADER]\n        Out = Diffuse;\n[END]\n";

struct HeldConstants : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    // Pairs of like effects: one set through the holds, its twin by name.
    static constexpr int kPairs = kHeldWays + 2;
    VertexBuffer* held[kPairs] = {};
    VertexBuffer* named[kPairs] = {};

    VertexBuffer* make()
    {
        VertexBuffer* vb = new VertexBuffer;
        vb->flags = 0;
        VertexBuffer_construct(vb);
        vb->device = device.get();
        char* message = compileEffect(vb, kText);
        EXPECT_EQ(message, nullptr) << message;
        return vb;
    }
    void SetUp() override
    {
        GlTest::SetUp();
        for (int k = 0; k < kPairs; ++k) {
            held[k] = make();
            named[k] = make();
        }
    }
    void TearDown() override
    {
        for (int k = 0; k < kPairs; ++k) {
            deleteVertexBuffer(held[k]);
            deleteVertexBuffer(named[k]);
        }
        freeTextures(device.get());
    }
    // Every record of the two effects, in list order: name, floats, dirty.
    static std::string records(const VertexBuffer* e)
    {
        std::string s;
        for (const EffectConstant* r = e->compiler->effectConstants.head; r; r = r->next) {
            s += std::string(r->name) + ":";
            for (float f : r->vector) s += std::to_string(f) + (std::signbit(f) ? "-" : "") + ",";
            for (float f : r->matrix) s += std::to_string(f) + ",";
            s += r->dirty ? "dirty;" : "clean;";
        }
        return s + (e->constantsChanged ? "changed" : "unchanged");
    }
};

TEST_F(HeldConstants, HeldStoresWriteWhatTheSettersByNameWrite)
{
    Matrix4 m;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        if (round == 3) {
            // A record list freed under the holds: they lapse.
            freeEffectConstants(held[1]->compiler);
            freeEffectConstants(named[1]->compiler);
            std::memset(held[1]->constantSlots, 0, sizeof held[1]->constantSlots);
            std::memset(named[1]->constantSlots, 0, sizeof named[1]->constantSlots);
        }
        // Rounds 4 and 5 set round 3's values again: nothing new to send.
        const float x = round < 4 ? float(round) : 3.0f;
        for (int k = 0; k < 16; ++k) m.m[k] = x + float(k);
        const Vector4 v = {x, 1, round == 5 ? -0.0f : 0.0f, 2};
        for (int k = 0; k < kPairs; ++k) {
            held[k]->constantsChanged = named[k]->constantsChanged = 0;
            for (VertexBuffer* e : {held[k], named[k]})
                for (EffectConstant* r = e->compiler->effectConstants.head; r; r = r->next) r->dirty = 0;
            // Effects taken in turn, more than a name holds, the last first.
            const int j = (round % 2) ? kPairs - 1 - k : k;
            setHeldMatrix(held[j], kHeldWorld, m);
            setEffectMatrix(named[j], "WORLD", &m);
            setHeldMatrix(held[j], kHeldReflec, m);
            setEffectMatrix(named[j], "REFLEC", &m);
            setHeldVector(held[j], kHeldVSParams, v.x, v.y, v.z, v.w);
            setEffectVectorXYZW(named[j], "VSParams", v.x, v.y, v.z, v.w);
            setHeldVector4(held[j], kHeldPSParams, v);
            setEffectVector4(named[j], "PSParams", &v);
            setHeldVector3(held[j], kHeldColor, v.x, v.y, v.z);
            setEffectVectorXYZ(named[j], "Color", v.x, v.y, v.z);
            setHeldFloat(held[j], kHeldAttenuation, x);
            setEffectFloat(named[j], "Attenuation", x);
        }
        for (int k = 0; k < kPairs; ++k) EXPECT_EQ(records(held[k]), records(named[k])) << "effect " << k;
    }
    // A null effect is left alone.
    setHeldMatrix(nullptr, kHeldWorld, m);
    setHeldVector(nullptr, kHeldVSParams, 0, 0, 0, 0);
    setHeldVector4(nullptr, kHeldPSParams, Vector4{});
}

// A light's constants bound through the one hold the binder keeps for
// them write what the setters by name write, with the range under each of
// its names (and without it), over more effects in turn than the light's
// holds keep, with a record list freed under the holds, the same light
// again, -0 after +0, and a store of one of the names by its own hold
// between.
TEST_F(HeldConstants, LightBinderWritesWhatTheSettersByNameWrite)
{
    struct Case {
        bool withRange;
        bool valueCoef;
        const char* rangeName;  // null: no range
    };
    const Case cases[] = {{true, false, "Range"}, {true, true, "value_coef"}, {false, false, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rangeName ? c.rangeName : "no range");
        for (int k = 0; k < kPairs; ++k) held[k]->usesValueCoef = c.valueCoef;
        for (int round = 0; round < 7; ++round) {
            SCOPED_TRACE(round);
            if (round == 3) {
                freeEffectConstants(held[2]->compiler);
                freeEffectConstants(named[2]->compiler);
                std::memset(held[2]->constantSlots, 0, sizeof held[2]->constantSlots);
                std::memset(named[2]->constantSlots, 0, sizeof named[2]->constantSlots);
            }
            // Rounds 4 to 6 bind round 3's light again, round 5 with a -0.
            const float x = round < 4 ? float(round) : 3.0f;
            const int light = 5 + round % 2;
            setPointLight(device.get(), light, {x, 1, round == 5 ? -0.0f : 0.0f}, 0.5f, x, 2, x + 1, x * 4);
            const LightRecord& l = device->lights[light];
            const float a = attenuationInverseOf(l.attenuation);
            const Vector3 r = rangeVectorOf(l.range);
            for (int k = 0; k < kPairs; ++k) {
                held[k]->constantsChanged = named[k]->constantsChanged = 0;
                for (VertexBuffer* e : {held[k], named[k]})
                    for (EffectConstant* q = e->compiler->effectConstants.head; q; q = q->next) q->dirty = 0;
                const int j = (round % 2) ? kPairs - 1 - k : k;
                // Round 6: the colour set by its own hold first, to another value.
                if (round == 6) {
                    setHeldVector3(held[j], kHeldColor, 9, 9, 9);
                    setEffectVectorXYZ(named[j], "Color", 9, 9, 9);
                }
                EXPECT_TRUE(bindLightConstants(device.get(), held[j], light, c.withRange));
                setEffectVectorXYZ(named[j], "Light", l.position.x, l.position.y, l.position.z);
                setEffectVectorXYZ(named[j], "Color", l.colour[0], l.colour[1], l.colour[2]);
                setEffectFloat(named[j], "Attenuation", a);
                if (c.rangeName) setEffectVectorXYZ(named[j], c.rangeName, r.x, r.y, r.z);
            }
            for (int k = 0; k < kPairs; ++k) EXPECT_EQ(records(held[k]), records(named[k])) << "effect " << k;
        }
    }
    // A number that names no light record binds nothing.
    EXPECT_FALSE(bindLightConstants(device.get(), held[0], kDeviceLightCount));
    EXPECT_FALSE(bindLightConstants(device.get(), held[0], -1));
}

}  // namespace
