// The per-draw constants of the object drawers set through held records
// (EffectValueHold, render/device/effect_value_hold.h) instead of by name:
// each name keeps holds on the records of the last few effects it was set
// on, so a pass that sets the same names draw after draw on a few effects
// in turn looks each record up once. The records, values, dirty marks and
// constantsChanged are those of the setters by name; an effect compiled for
// the CPU target, which keeps its constants in its pass programs as well,
// takes the setter by name where that setter writes them there too.
#pragma once

#include <cstdint>

#include "base/math3d.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effect_value_hold.h"
#include "render/device/effects.h"
#include "render/device/vertex_buffer.h"
#include "render/shaderscript/shader_compiler.h"

namespace objectdraw {

// The names the drawers hold.
enum HeldName : uint8_t {
    kHeldWorld,
    kHeldVSParams,
    kHeldPSParams,
    kHeldLight,
    kHeldColor,
    kHeldAttenuation,
    kHeldRange,
    kHeldValueCoef,
    kHeldLightDir,
    kHeldAmbient,
    kHeldCamera,
    kHeldVecLight,
    kHeldInterpolant,
    kHeldReflec,
    kHeldNameCount
};
inline constexpr const char* kHeldNameTexts[kHeldNameCount] = {
    "WORLD",      "VSParams", "PSParams", "Light",  "Color",    "Attenuation", "Range",
    "value_coef", "LightDir", "Ambient",  "CAMERA", "VECLIGHT", "Interpolant", "REFLEC"};

// The holds of one name: one per effect, for the last kHeldWays effects.
constexpr int kHeldWays = 4;
struct NameHolds {
    EffectValueHold way[kHeldWays];
    uint32_t next = 0;
    uint32_t last = 0;  // the way found or given last
};

// The calling thread's holds of name n (each thread draws with its own).
inline NameHolds& heldNames(HeldName n)
{
    thread_local NameHolds holds[kHeldNameCount];
    return holds[n];
}

// The search of holdFor past the way found last. One shared copy, out of
// line: inlined at each of the drawers' stores, its loop cost each draw the
// instruction lines it spans at every store.
inline __attribute__((noinline)) EffectValueHold* searchHolds(NameHolds& h, const VertexBuffer* e)
{
    for (uint32_t i = 0; i < uint32_t(kHeldWays); i++)
        if (h.way[i].effect == e) {
            h.last = i;
            return &h.way[i];
        }
    h.last = h.next++ % kHeldWays;
    EffectValueHold* w = &h.way[h.last];
    *w = EffectValueHold{};
    return w;
}

// The hold of effect e among the name's ways; a way of another effect is
// emptied and given to e when none is e's. The way found last is tried in
// place first (a pass sets a name on the same effect draw after draw).
inline EffectValueHold* holdFor(NameHolds& h, const VertexBuffer* e)
{
    EffectValueHold* w = &h.way[h.last % kHeldWays];
    if (w->effect == e) return w;
    return searchHolds(h, e);
}

inline bool cpuTarget(const VertexBuffer* e) { return e && e->compiler && e->compiler->target == 2; }

// setEffectVectorXYZW (and the vector setters of effects.h, with their w)
// through the name's holds.
inline void setHeldVector(VertexBuffer* e, HeldName n, float x, float y, float z, float w)
{
    if (!e) return;
    const float v[4] = {x, y, z, w};
    storeHeldFloats<4>(e, kHeldNameTexts[n], v, holdFor(heldNames(n), e));
}
// setEffectVectorXYZ, setEffectVector, setEffectColor: w 0.
inline void setHeldVector3(VertexBuffer* e, HeldName n, float x, float y, float z)
{
    setHeldVector(e, n, x, y, z, 0.0f);
}
// setEffectFloat: (f, f, f, 0).
inline void setHeldFloat(VertexBuffer* e, HeldName n, float f) { setHeldVector(e, n, f, f, f, 0.0f); }

// setEffectVector4 through the holds (a CPU-target effect takes the setter).
inline void setHeldVector4(VertexBuffer* e, HeldName n, const Vector4& v)
{
    if (!e) return;
    if (cpuTarget(e)) {
        setEffectVector4(e, kHeldNameTexts[n], &v);
        return;
    }
    setHeldVector(e, n, v.x, v.y, v.z, v.w);
}

// setEffectMatrix through the holds (a CPU-target effect takes the setter).
inline void setHeldMatrix(VertexBuffer* e, HeldName n, const Matrix4& m)
{
    if (!e) return;
    if (cpuTarget(e)) {
        setEffectMatrix(e, kHeldNameTexts[n], &m);
        return;
    }
    storeHeldFloats<16>(e, kHeldNameTexts[n], m.m, holdFor(heldNames(n), e));
}

}  // namespace objectdraw
