// Checked access of the object natives to the current scene's world and
// added objects and to their vector and matrix argument cells. Every object
// number a script passes goes through worldObjectAt or addedObjectAt, every
// vertex, face and key number through the in-range tests below, so a bad
// number gives the native's failure value and never a read outside a table.
#pragma once

#include <algorithm>
#include <cstring>

#include "base/math3d.h"
#include "mesh/mesh_object.h"
#include "natives/native_api.h"
#include "scene/scene_context.h"

namespace objectnatives {

// Slots in use: 0 to the scene's count - 1, within the table; null for an
// empty slot or any other number.
inline MeshObject* worldObjectAt(int n)
{
    const SceneContext* s = currentScene;
    if (s == nullptr || n < 0 || n >= s->worldCount || n >= kSceneWorldObjects) return nullptr;
    return s->worldObjects[n];
}
inline MeshObject* addedObjectAt(int n)
{
    const SceneContext* s = currentScene;
    if (s == nullptr || n < 0 || n >= s->addedCount || n >= kSceneAddedObjects) return nullptr;
    return s->addedObjects[n];
}
inline int worldCountOf() { return currentScene ? std::min(currentScene->worldCount, kSceneWorldObjects) : 0; }
inline int addedCountOf() { return currentScene ? std::min(currentScene->addedCount, kSceneAddedObjects) : 0; }

// The object whose vertex, face and key arrays an added object draws with:
// its duplicate source when that names another added object in use, else
// the object itself.
inline MeshObject* arraysOf(MeshObject* o)
{
    if (o == nullptr || o->sourceIndex < 0) return o;
    MeshObject* s = addedObjectAt(o->sourceIndex);
    return s ? s : o;
}

// The arrays its counts promise are there (a sleeping object may have
// handed them to its swap copy): the whole-object routines need them.
inline bool hasArrays(const MeshObject* o)
{
    return o && (o->vertexCount <= 0 || o->vertices) && (o->faceCount <= 0 || o->faces);
}

inline bool isVertexOf(const MeshObject* o, int nv) { return o && o->vertices && nv >= 0 && nv < o->vertexCount; }
inline bool isFaceOf(const MeshObject* o, int nf) { return o && o->faces && nf >= 0 && nf < o->faceCount; }
inline bool isKeyOf(const MeshObject* o, int key)
{
    return o && o->keys && key >= 0 && key < o->keyCount && key < o->keyCapacity && o->keys[key];
}

// ---- argument cells ----

// The first n floats of cell i (a vector, matrix or pixel); null when the
// cell carries less storage.
inline float* cellFloats(ScriptVariable* p, int i, int n)
{
    return nativeCellFloats(nativeRunningFunction(), &p[i], n);
}

inline bool readVector(ScriptVariable* p, int i, Vector3* v)
{
    const float* f = cellFloats(p, i, 3);
    if (f == nullptr) return false;
    *v = {f[0], f[1], f[2]};
    return true;
}
// Cell i as a vector; the zero vector for a cell without vector storage.
inline Vector3 vectorArg(ScriptVariable* p, int i)
{
    Vector3 v = {0.0f, 0.0f, 0.0f};
    readVector(p, i, &v);
    return v;
}
inline void storeVector(float* f, const Vector3& v)
{
    f[0] = v.x;
    f[1] = v.y;
    f[2] = v.z;
}
// False (nothing written) for a cell without vector storage.
inline bool writeVector(ScriptVariable* p, int i, const Vector3& v)
{
    float* f = cellFloats(p, i, 3);
    if (f == nullptr) return false;
    storeVector(f, v);
    return true;
}
// A script matrix holds the transpose of the engine's Matrix4 in its fields,
// stored a11, a21, a31, a41, a12, ...: its storage is the engine matrix's
// floats in the engine's order, so the transpose is a plain copy.
inline bool writeMatrix(ScriptVariable* p, int i, const Matrix4& m)
{
    float* f = cellFloats(p, i, 16);
    if (f == nullptr) return false;
    std::memcpy(f, m.m, sizeof(m.m));
    return true;
}

// ---- small vector helpers ----

inline Vector3 vecSub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vector3 vecAdd(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vector3 vecScale(const Vector3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float vecDistanceSquared(const Vector3& a, const Vector3& b)
{
    const Vector3 d = vecSub(a, b);
    return d.x * d.x + d.y * d.y + d.z * d.z;
}
// The point as a row vector (x, y, z, 1) times the matrix, without divide.
inline Vector3 placePoint(const Vector3& p, const Matrix4& m)
{
    return {p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12], p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
            p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}

}  // namespace objectnatives
