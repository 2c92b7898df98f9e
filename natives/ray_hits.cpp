// The ray-hit natives: rays against the world or added objects keeping the
// nearest hit, the hit record each object keeps of the last test against
// it, the planes stored with a world object, and the texture coordinates
// and texel at an object's last hit (the mapping-info values).
//
// A ray runs from p along d: every face hit at a fraction of 0 or more
// (also beyond p + d) counts, the nearest wins, and only hits nearer than
// 100,000 are reported. Object numbers outside their tables or naming empty
// slots give 0 (-1 for the searches), plane numbers at or above the
// object's plane count 0.0.
#include <cmath>
#include <cstdint>

#include "mesh/mesh_object.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "physics/collision_queries.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"

namespace {

using namespace objectnatives;

constexpr float kRayReach = 100000.0f;
constexpr int kObjectPlanes = static_cast<int>(sizeof(MeshObject::planes) / sizeof(MeshObject::planes[0]));

// The values getMappingInfos leaves: coordinates and texel bytes.
struct MappingInfo {
    float u, v;
    int32_t r, g, b, a;
};
MappingInfo mappingInfo = {0.0f, 0.0f, 0, 0, 0, 0};

// The object's nearest face on the ray within 100,000 lengths of d (the
// engine test also reports farther faces, without recording them).
bool hitWithinReach(MeshObject* o, Vector3 from, Vector3 to)
{
    return hasArrays(o) && intersectSegmentObjectNearest(o, from, to) && o->hitFraction < kRayReach;
}

// The nearest hit of the ray over a table of objects: its index and point,
// -1 when nothing is hit within reach.
int nearestOver(bool world, Vector3 from, Vector3 d, Vector3* point)
{
    const Vector3 to = vecAdd(from, d);
    const int count = world ? worldCountOf() : addedCountOf();
    float best = kRayReach;
    int found = -1;
    for (int i = 0; i < count; i++) {
        MeshObject* o = world ? worldObjectAt(i) : addedObjectAt(i);
        if (!hitWithinReach(o, from, to)) continue;
        const float distance = std::sqrt(vecDistanceSquared(o->hitPoint, from));
        if (distance < best) {
            best = distance;
            found = i;
            *point = o->hitPoint;
        }
    }
    return found;
}

// "int intersection(vector p,vector d,vector i)" and
// "int intersectionAdditionnals(vector p,vector d,vector i)".
int32_t rayOverTable(ScriptVariable* p, bool world)
{
    Vector3 point = {0.0f, 0.0f, 0.0f};
    const int found = nearestOver(world, vectorArg(p, 0), vectorArg(p, 1), &point);
    writeVector(p, 2, point);
    return found;
}
int32_t intersection(ScriptVariable* p) { return rayOverTable(p, true); }
int32_t intersectionAdditionnals(ScriptVariable* p) { return rayOverTable(p, false); }

// "int intersectionWO(int wo,vector p,vector d,vector i)" and the added
// form: 1 and the hit point, or 0 and (0, 0, 0); a bad number leaves i.
int32_t rayOnObject(ScriptVariable* p, bool world)
{
    MeshObject* o = world ? worldObjectAt(p[0].intValue) : addedObjectAt(p[0].intValue);
    if (!hasArrays(o)) return 0;
    const Vector3 from = vectorArg(p, 1);
    if (hitWithinReach(o, from, vecAdd(from, vectorArg(p, 2)))) {
        writeVector(p, 3, o->hitPoint);
        return 1;
    }
    writeVector(p, 3, {0.0f, 0.0f, 0.0f});
    return 0;
}
int32_t intersectionWO(ScriptVariable* p) { return rayOnObject(p, true); }
int32_t intersectionWOADD(ScriptVariable* p) { return rayOnObject(p, false); }

// ---- hit records ----

MeshObject* objectOf(bool world, int n) { return world ? worldObjectAt(n) : addedObjectAt(n); }

template <bool World, bool Normal>
int32_t hitVector(ScriptVariable* p)
{
    const MeshObject* o = objectOf(World, p[0].intValue);
    if (o) writeVector(p, 1, Normal ? o->hitNormal : o->hitPoint);
    return 0;
}
template <bool World, int Axis>
float hitComponent(ScriptVariable* p)
{
    const MeshObject* o = objectOf(World, p[0].intValue);
    if (!o) return 0.0f;
    return Axis == 0 ? o->hitPoint.x : (Axis == 1 ? o->hitPoint.y : o->hitPoint.z);
}

// ---- planes ----

int planeCountOf(const MeshObject* o)
{
    if (!o || o->planeCount <= 0) return 0;
    return o->planeCount < kObjectPlanes ? o->planeCount : kObjectPlanes;
}
const Vector4* planeOf(ScriptVariable* p)
{
    const MeshObject* o = worldObjectAt(p[0].intValue);
    const int np = p[1].intValue;
    if (np < 0 || np >= planeCountOf(o)) return nullptr;
    return &o->planes[np];
}

int32_t getNbPlanesWorldObject(ScriptVariable* p) { return planeCountOf(worldObjectAt(p[0].intValue)); }
template <int Coefficient>
float planeCoefficient(ScriptVariable* p)
{
    const Vector4* plane = planeOf(p);
    if (!plane) return 0.0f;
    switch (Coefficient) {
    case 0: return plane->x;
    case 1: return plane->y;
    case 2: return plane->z;
    default: return plane->w;
    }
}
// "int getNormalPositionPlane(int wo,int np,vector P,vector N)": N the
// plane's normal, P where it crosses the z axis; a plane parallel to that
// axis (c = 0) leaves P's z as it was.
int32_t getNormalPositionPlane(ScriptVariable* p)
{
    const Vector4* plane = planeOf(p);
    if (!plane) return 0;
    writeVector(p, 3, {plane->x, plane->y, plane->z});
    float* point = cellFloats(p, 2, 3);
    if (point) {
        point[0] = 0.0f;
        point[1] = 0.0f;
        if (plane->z != 0.0f) point[2] = -plane->w / plane->z;
    }
    return 0;
}

// ---- texture at the last hit ----

// The texel index of a coordinate on a side of n texels, wrapping like a
// repeated texture: 0 <= u < 1/n is texel 0, a negative u counts from the
// far edge.
int wrapTexel(float u, int n)
{
    const double x = std::floor(static_cast<double>(u) * n);
    if (!std::isfinite(x)) return 0;
    double m = std::fmod(x, static_cast<double>(n));
    if (m < 0.0) m += n;
    const int k = static_cast<int>(m);
    return k < 0 || k >= n ? 0 : k;
}

// "int getMappingInfos(int wo)" and "int getMappingInfosAdded(int add)": the
// coordinates interpolated at the object's last hit point over its hit
// face, and the texel there of the face's texture in the texture scene
// (kept as they were when that slot is not in use).
int32_t mappingAt(MeshObject* o)
{
    if (!hasArrays(o)) return 0;
    const int f = o->hitFace;
    if (f < 0 || f >= o->faceCount) return 0;
    const MeshFace& face = o->faces[f];
    const MeshVertex* c[3];
    for (int k = 0; k < 3; k++) {
        if (face.v[k] < 0 || face.v[k] >= o->vertexCount) return 0;
        c[k] = &o->vertices[face.v[k]];
    }
    // H = w0 V0 + w1 V1 + w2 V2 by Cramer's rule on the matrix of columns V0, V1, V2.
    const Vector3 a = c[0]->world, b = c[1]->world, d = c[2]->world, h = o->hitPoint;
    auto det3 = [](Vector3 x, Vector3 y, Vector3 z) {
        return x.x * (y.y * z.z - y.z * z.y) - y.x * (x.y * z.z - x.z * z.y) + z.x * (x.y * y.z - x.z * y.y);
    };
    const float det = det3(a, b, d);
    if (!(std::fabs(det) >= 0.00001f)) return 0;
    float w0 = det3(h, b, d) / det, w1 = det3(a, h, d) / det, w2 = det3(a, b, h) / det;
    const float sum = w0 + w1 + w2;
    if (!(std::fabs(sum) > 0.0f) || !std::isfinite(sum)) return 0;
    w0 /= sum;
    w1 /= sum;
    w2 /= sum;
    mappingInfo.u = w0 * c[0]->uv.x + w1 * c[1]->uv.x + w2 * c[2]->uv.x;
    mappingInfo.v = w0 * c[0]->uv.y + w1 * c[1]->uv.y + w2 * c[2]->uv.y;
    const TextureSlot* slot = textureSlotAt(sceneTextureTables(textureScene), kTextureTableColour, face.texture);
    if (!slot || !slot->inUse) return 1;
    if (slot->width <= 0 || slot->height <= 0) {
        mappingInfo.r = mappingInfo.g = mappingInfo.b = mappingInfo.a = 0;
        return 1;
    }
    if (!slot->pixels) return 1;
    const int x = wrapTexel(mappingInfo.u, slot->width), y = wrapTexel(mappingInfo.v, slot->height);
    const uint8_t* texel = slot->pixels + (static_cast<size_t>(y) * static_cast<size_t>(slot->width) + x) * 4;
    mappingInfo.r = texel[0];
    mappingInfo.g = texel[1];
    mappingInfo.b = texel[2];
    mappingInfo.a = texel[3];
    return 1;
}
int32_t getMappingInfos(ScriptVariable* p) { return mappingAt(worldObjectAt(p[0].intValue)); }
int32_t getMappingInfosAdded(ScriptVariable* p) { return mappingAt(addedObjectAt(p[0].intValue)); }

int32_t getValueMIR(ScriptVariable*) { return mappingInfo.r; }
int32_t getValueMIG(ScriptVariable*) { return mappingInfo.g; }
int32_t getValueMIB(ScriptVariable*) { return mappingInfo.b; }
int32_t getValueMIA(ScriptVariable*) { return mappingInfo.a; }
float getValueMIAlpha(ScriptVariable*) { return static_cast<float>(mappingInfo.a) / 255.0f; }
int32_t getValueMIColor(ScriptVariable* p)
{
    writeVector(p, 0,
                {static_cast<float>(mappingInfo.r) / 255.0f, static_cast<float>(mappingInfo.g) / 255.0f,
                 static_cast<float>(mappingInfo.b) / 255.0f});
    return 0;
}
int32_t getValueMICoord(ScriptVariable* p)
{
    writeVector(p, 0, {mappingInfo.u, mappingInfo.v, 0.0f});
    return 0;
}

const NativeBody kRayHitBodies[] = {
    {"int intersection(vector p,vector d,vector i)", intersection, nullptr, nullptr},
    {"int intersectionAdditionnals(vector p,vector d,vector i)", intersectionAdditionnals, nullptr, nullptr},
    {"int intersectionWO(int wo,vector p,vector d,vector i)", intersectionWO, nullptr, nullptr},
    {"int intersectionWOADD(int woadd,vector p,vector d,vector i)", intersectionWOADD, nullptr, nullptr},
    {"int getI(int n,vector v)", hitVector<true, false>, nullptr, nullptr},
    {"int getNormalI(int n,vector v)", hitVector<true, true>, nullptr, nullptr},
    {"int getIAdded(int n,vector v)", hitVector<false, false>, nullptr, nullptr},
    {"int getNormalIAdded(int n,vector v)", hitVector<false, true>, nullptr, nullptr},
    {"float getIX(int n)", nullptr, hitComponent<true, 0>, nullptr},
    {"float getIY(int n)", nullptr, hitComponent<true, 1>, nullptr},
    {"float getIZ(int n)", nullptr, hitComponent<true, 2>, nullptr},
    {"float getIXAdded(int n)", nullptr, hitComponent<false, 0>, nullptr},
    {"float getIYAdded(int n)", nullptr, hitComponent<false, 1>, nullptr},
    {"float getIZAdded(int n)", nullptr, hitComponent<false, 2>, nullptr},
    {"int getNbPlanesWorldObject(int wo)", getNbPlanesWorldObject, nullptr, nullptr},
    // Bound to the float slot of their records: the caller receives the coefficient.
    {"int getAPlane(int wo,int np)", nullptr, planeCoefficient<0>, nullptr},
    {"int getBPlane(int wo,int np)", nullptr, planeCoefficient<1>, nullptr},
    {"int getCPlane(int wo,int np)", nullptr, planeCoefficient<2>, nullptr},
    {"int getDPlane(int wo,int np)", nullptr, planeCoefficient<3>, nullptr},
    {"int getNormalPositionPlane(int wo,int np,vector P,vector N)", getNormalPositionPlane, nullptr, nullptr},
    {"int getMappingInfos(int wo)", getMappingInfos, nullptr, nullptr},
    {"int getMappingInfosAdded(int add)", getMappingInfosAdded, nullptr, nullptr},
    {"int getValueMIR()", getValueMIR, nullptr, nullptr},
    {"int getValueMIG()", getValueMIG, nullptr, nullptr},
    {"int getValueMIB()", getValueMIB, nullptr, nullptr},
    {"int getValueMIA()", getValueMIA, nullptr, nullptr},
    {"float getValueMIAlpha()", nullptr, getValueMIAlpha, nullptr},
    {"int getValueMIColor(vector rgb)", getValueMIColor, nullptr, nullptr},
    {"int getValueMICoord(vector map)", getValueMICoord, nullptr, nullptr},
};

}  // namespace

const NativeFamily rayHitsNativeFamily = {"natives/ray_hits.cpp", kRayHitBodies,
                                          static_cast<int>(sizeof(kRayHitBodies) / sizeof(kRayHitBodies[0]))};
