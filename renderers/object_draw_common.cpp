// Shared pieces of the object drawers.
#include "renderers/object_draw_common.h"

#include <cmath>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/vertex_buffer.h"
#include "renderers/held_constants.h"
#include "renderers/object_drawing.h"
#include "scene/scene_context.h"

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
    if (!objectParamSources(scene, o, &vs, &ps)) return;
    setHeldVector(e, kHeldVSParams, vs->x, vs->y, vs->z, vs->w);
    setHeldVector(e, kHeldPSParams, ps->x, ps->y, ps->z, ps->w);
}

inline void storeRangeVector(VertexBuffer* e, Vector3 range)
{
    setHeldVector3(e, e->usesValueCoef ? kHeldValueCoef : kHeldRange, range.x, range.y, range.z);
}

}  // namespace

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
    const LightRecord& l = d->lights[light];
    setHeldVector3(e, kHeldLight, l.position.x, l.position.y, l.position.z);
    setHeldVector3(e, kHeldColor, l.colour[0], l.colour[1], l.colour[2]);
    setHeldFloat(e, kHeldAttenuation, attenuationInverseOf(l.attenuation));
    if (withRange) storeRangeVector(e, rangeVectorOf(l.range));
    return true;
}

Vector3 unit(Vector3 v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (!(length > 0.0f)) return {0, 0, 0};
    return {v.x / length, v.y / length, v.z / length};
}

bool defineDaylightSubstitute(RenderDevice* d, int32_t index, Vector3 position, Vector3 direction, Vector4 colour,
                              float attenuation, float range)
{
    // The scratch record after the defined lights exists only below 1,024.
    if (!d || !isLightRecord(index)) return false;
    const Vector3 u = unit(direction);
    const Vector3 p = {position.x - u.x * 100.0f, position.y - u.y * 100.0f, position.z - u.z * 100.0f};
    setPointLight(d, index, p, colour.x, colour.y, colour.z, attenuation, range);
    return true;
}


void bindWorldAndParams(const SceneContext* scene, VertexBuffer* e, const Matrix4& world, const MeshObject* o)
{
    if (!e) return;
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
