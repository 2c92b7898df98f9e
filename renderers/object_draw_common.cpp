// Shared pieces of the object drawers.
#include "renderers/object_draw_common.h"

#include <cmath>
#include <cstring>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/vertex_buffer.h"
#include "renderers/held_constants.h"
#include "renderers/object_drawing.h"
#include "scene/scene_context.h"

// Feeds the object drawers' per-draw constants to effects, with small vector and matrix helpers
// beside them. Object parameters come from the clone or object that objectParamSources picks,
// while light values are derived from a LightRecord, and both go out through held setters.
// bindLightConstants checks its arguments and hands the record to bindHeldLight, which keeps a
// per-thread cache of constant records so that repeated binds on one effect skip the separate
// holds. The cached pointers are used only while effect, compiler, range name and records epoch
// all match.
Vector3 lightRangeVector(float r) { return objectdraw::rangeVectorOf(r); }

float lightAttenuationInverse(float attenuation) { return objectdraw::attenuationInverseOf(attenuation); }

namespace objectdraw {

// The stores of bindObjectParams and bindRangeVector, inline into the
// binders that make them for every draw (one call a draw rather than two).
namespace {

inline void storeObjectParams(const SceneContext* scene, VertexBuffer* e, const MeshObject* o)
{
    // The vectors read in place: every object's draw binds them.
    const Vector4* vs = nullptr;
    const Vector4* ps = nullptr;
    // With neither a clone nor an object the effect keeps the values it already had. The scene is
    // read without a null test, so callers must pass one.
    if (!objectParamSources(scene, o, &vs, &ps)) return;
    setHeldVector(e, kHeldVSParams, vs->x, vs->y, vs->z, vs->w);
    setHeldVector(e, kHeldPSParams, ps->x, ps->y, ps->z, ps->w);
}

inline void storeRangeVector(VertexBuffer* e, Vector3 range)
{
    setHeldVector3(e, e->usesValueCoef ? kHeldValueCoef : kHeldRange, range.x, range.y, range.z);
}

// The holds of a light's records on one effect, for the last kHeldWays
// effects a light was bound on.
struct LightHold {
    const VertexBuffer* effect = nullptr;
    const ShaderCompiler* compiler = nullptr;
    uint32_t epoch = 0;
    HeldName range = kHeldNameCount;
    // Borrowed pointers, in the order position, colour, attenuation, range. The last stays null in
    // a hold taken without a range.
    EffectConstant* record[4] = {};
};
// The index last is the way tried first, and next counts fills to pick the way to overwrite.
struct LightHolds {
    LightHold way[kHeldWays];
    uint32_t next = 0;
    uint32_t last = 0;
};

inline bool lightHoldStands(const LightHold& h, const VertexBuffer* e, HeldName range, uint32_t epoch)
{
    // The range name is part of the match because a hold taken without a range has no fourth
    // record to write through.
    return h.effect == e && h.range == range && h.compiler == e->compiler && h.epoch == epoch;
}

}  // namespace

void bindHeldLight(VertexBuffer* e, const LightRecord& l, HeldName range)
{
    const float a = attenuationInverseOf(l.attenuation);
    const Vector3 r = range == kHeldNameCount ? Vector3{0, 0, 0} : rangeVectorOf(l.range);
    // Row i belongs to names[i] and record[i] below, so the three must keep one order. The range
    // row comes last so that a count of 3 drops it.
    const float values[4][4] = {{l.position.x, l.position.y, l.position.z, 0.0f},
                                {l.colour[0], l.colour[1], l.colour[2], 0.0f},
                                {a, a, a, 0.0f},
                                {r.x, r.y, r.z, 0.0f}};
    thread_local LightHolds holds;
    const int count = range == kHeldNameCount ? 3 : 4;
    const uint32_t epoch = effectRecordsEpoch();
    LightHold* w = &holds.way[holds.last % kHeldWays];
    if (!lightHoldStands(*w, e, range, epoch)) {
        w = nullptr;
        for (uint32_t i = 0; i < uint32_t(kHeldWays); i++)
            if (lightHoldStands(holds.way[i], e, range, epoch)) {
                holds.last = i;
                w = &holds.way[i];
                break;
            }
    }
    if (w) {
        // A standing hold has every record and an effect with a compiler.
        for (int i = 0; i < count; i++) {
            float* field = w->record[i]->vector;
            // The bytes are compared, so an unchanged row raises no dirty mark, while 0.0 against
            // -0.0 counts as a change.
            if (std::memcmp(field, values[i], sizeof(values[i])) != 0) {
                std::memcpy(field, values[i], sizeof(values[i]));
                w->record[i]->dirty = 1;
                e->constantsChanged = 1;
            }
        }
        return;
    }
    // The four stores by their own holds, whose records the light's hold
    // then takes when each stands.
    const HeldName names[4] = {kHeldLight, kHeldColor, kHeldAttenuation, range};
    EffectValueHold* held[4] = {};
    for (int i = 0; i < count; i++) {
        held[i] = holdFor(heldNames(names[i]), e);
        storeHeldFloats<4>(e, kHeldNameTexts[names[i]], values[i], held[i]);
    }
    // The epoch is read again after the stores, and the light's hold is taken only if each
    // separate hold stands under this newer value.
    const uint32_t after = effectRecordsEpoch();
    if (!e->compiler) return;
    for (int i = 0; i < count; i++)
        if (!held[i]->record || held[i]->effect != e || held[i]->compiler != e->compiler || held[i]->epoch != after)
            return;
    // Ways are replaced in turn: a hit moves last but not next, so a recently used way can still
    // be the one overwritten.
    holds.last = holds.next++ % kHeldWays;
    LightHold& taken = holds.way[holds.last];
    taken = LightHold{e, e->compiler, after, range, {}};
    for (int i = 0; i < count; i++) taken.record[i] = held[i]->record;
}

bool objectParamVectors(const SceneContext* scene, const MeshObject* o, Vector4* vs, Vector4* ps)
{
    const Vector4* v = nullptr;
    const Vector4* p = nullptr;
    if (!objectParamSources(scene, o, &v, &p)) return false;
    *vs = *v;
    *ps = *p;
    return true;
}

void bindObjectParams(const SceneContext* scene, VertexBuffer* e, const MeshObject* o)
{
    if (e) storeObjectParams(scene, e, o);
}

void bindRangeVector(VertexBuffer* e, Vector3 range)
{
    if (e) storeRangeVector(e, range);
}

bool bindLightConstants(RenderDevice* d, VertexBuffer* e, int32_t light, bool withRange)
{
    if (!d || !e || !isLightRecord(light)) return false;
    bindHeldLight(e, d->lights[light], withRange ? (e->usesValueCoef ? kHeldValueCoef : kHeldRange) : kHeldNameCount);
    return true;
}

Vector3 unit(Vector3 v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // Written as a negated test so that a NaN length also gives the zero vector.
    if (!(length > 0.0f)) return {0, 0, 0};
    return {v.x / length, v.y / length, v.z / length};
}

bool defineDaylightSubstitute(RenderDevice* d, int32_t index, Vector3 position, Vector3 direction, Vector4 colour,
                              float attenuation, float range)
{
    // The scratch record after the defined lights exists only below 1,024.
    if (!d || !isLightRecord(index)) return false;
    // Normalising first makes the offset 100 units whatever the direction's length: position (5,
    // 10, 0) with direction (0, -2, 0) puts the light at (5, 110, 0).
    const Vector3 u = unit(direction);
    const Vector3 p = {position.x - u.x * 100.0f, position.y - u.y * 100.0f, position.z - u.z * 100.0f};
    setPointLight(d, index, p, colour.x, colour.y, colour.z, attenuation, range);
    return true;
}

void bindWorldAndParams(const SceneContext* scene, VertexBuffer* e, const Matrix4& world, const MeshObject* o)
{
    if (!e) return;
    // The world matrix is set even when no parameter vectors are found for the draw.
    setHeldMatrix(e, kHeldWorld, world);
    storeObjectParams(scene, e, o);
}

Matrix4 viewAlong(Vector3 direction)
{
    Matrix4 m;
    const Vector3 origin = {0, 0, 0};
    mat4ViewFromDirection(&m, &origin, &direction, 0.0f);
    return m;
}

void setVector4(VertexBuffer* e, const char* name, const Vector4& v)
{
    if (e) setEffectVectorXYZW(e, name, v.x, v.y, v.z, v.w);
}

void setVector4(VertexBuffer* e, HeldName name, const Vector4& v)
{
    if (e) setHeldVector(e, name, v.x, v.y, v.z, v.w);
}

}  // namespace objectdraw
