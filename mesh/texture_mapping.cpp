// Mapper selection, the u and v mirrorings and the cylindrical mappers.
#include "mesh/texture_mapping.h"

#include <cmath>

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = kPi * 2.0f;

float component(const Vector3& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }

// Maps the selected faces' corners around axis A (0 x, 1 y, 2 z): the angle
// of (coordinate (A + 2) mod 3, coordinate (A + 1) mod 3), the height along A.
void mapAroundAxis(MeshObject* object, int axis) {
    for (int i = 0; i < object->faceCount; i++) object->faces[i].tag = 1;
    bool anySelected = false;
    for (int i = 0; i < object->faceCount; i++) anySelected |= object->faces[i].select != 0;
    if (anySelected) {
        for (int i = 0; i < object->faceCount; i++) object->faces[i].tag = object->faces[i].select;
    }
    float amin = 10000000.0f;
    float amax = -10000000.0f;
    for (int i = 0; i < object->vertexCount; i++) {
        float a = component(object->vertices[i].pos, axis);
        if (a < amin) amin = a;
        if (a > amax) amax = a;
    }
    float range = amax - amin;
    int pAxis = (axis + 2) % 3;
    int qAxis = (axis + 1) % 3;
    for (int i = 0; i < object->faceCount; i++) {
        const MeshFace& face = object->faces[i];
        if (face.tag == 0) continue;
        bool valid = true;
        for (int k = 0; k < 3; k++) valid &= face.v[k] >= 0 && face.v[k] < object->vertexCount;
        if (!valid) continue;
        float u[3];
        float v[3];
        bool nearEnd = false;
        for (int k = 0; k < 3; k++) {
            const Vector3& p = object->vertices[face.v[k]].pos;
            u[k] = cylinderAngle(component(p, pAxis), component(p, qAxis)) / kTwoPi;
            nearEnd |= u[k] > 0.85f;
            // A flat extent along the axis gives v = 0 instead of a division by zero.
            v[k] = range != 0.0f ? (component(p, axis) - amin) / range : 0.0f;
        }
        for (int k = 0; k < 3; k++) {
            if (nearEnd && u[k] < 0.15f) u[k] += 1.0f;
            object->vertices[face.v[k]].uv = {u[k], v[k]};
        }
    }
    for (int i = 0; i < object->faceCount; i++) object->faces[i].tag = 0;
    for (int i = 0; i < object->vertexCount; i++) {
        object->vertices[i].mark = 0;
        object->vertices[i].flag = 0;
    }
}

}  // namespace

int applyMapperSelection(MeshObject* object) {
    bool anySelected = false;
    for (int i = 0; i < object->faceCount; i++) {
        object->faces[i].tag = 1;
        anySelected |= object->faces[i].select != 0;
    }
    if (anySelected) {
        for (int i = 0; i < object->faceCount; i++) object->faces[i].tag = object->faces[i].select;
    }
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].mark = 0;
    for (int i = 0; i < object->faceCount; i++) {
        const MeshFace& face = object->faces[i];
        if (face.tag == 0) continue;
        for (int k = 0; k < 3; k++) {
            if (face.v[k] >= 0 && face.v[k] < object->vertexCount) object->vertices[face.v[k]].mark = 1;
        }
    }
    int marked = 0;
    for (int i = 0; i < object->vertexCount; i++) marked += object->vertices[i].mark != 0;
    return marked;
}

int mapperInvertX(MeshObject* object) {
    int marked = applyMapperSelection(object);
    for (int i = 0; i < object->vertexCount; i++) {
        if (object->vertices[i].mark != 0) object->vertices[i].uv.x = 1.0f - object->vertices[i].uv.x;
    }
    return marked;
}

int mapperInvertY(MeshObject* object) {
    int marked = applyMapperSelection(object);
    for (int i = 0; i < object->vertexCount; i++) {
        if (object->vertices[i].mark != 0) object->vertices[i].uv.y = 1.0f - object->vertices[i].uv.y;
    }
    return marked;
}

float cylinderAngle(float p, float q) {
    if (q > 0.0f) {
        float t = std::atan(p / q);
        if (t < 0.0f) t += kTwoPi;
        return t;
    }
    if (q < 0.0f) return kPi - std::atan(p / -q);
    return p > 0.0f ? kPi / 2.0f : kPi * 3.0f / 2.0f;
}

void mapCylindrical(MeshObject* object) { mapAroundAxis(object, 1); }

void mapCylindricalOrtho(MeshObject* object) {
    Vector3 lo = {10000000.0f, 10000000.0f, 10000000.0f};
    Vector3 hi = {-10000000.0f, -10000000.0f, -10000000.0f};
    for (int i = 0; i < object->vertexCount; i++) {
        const Vector3& p = object->vertices[i].pos;
        lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
        hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
    }
    float lx = hi.x - lo.x;
    float ly = hi.y - lo.y;
    float lz = hi.z - lo.z;
    int axis = 0;
    if (lz > lx && lz > ly) {
        axis = 2;
    } else if (ly > lx && ly > lz) {
        axis = 1;
    }
    mapAroundAxis(object, axis);
}
