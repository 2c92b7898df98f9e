// Transform natives of world and added objects: position, rotation, the
// placement mark and the two matrices, written as scripts move objects
// every frame; scaleAdded, the one that changes geometry; and two point
// operations used with transforms, mulWorld and reflexion.
//
// The placement mark (`options`) is 0 while the renderers rebuild an
// object's placement matrix from its position and rotation each frame, 512
// while they use the placement matrix as it stands. The setters that go back
// to position placement write the mark first, then the value; the ones that
// switch to matrix placement write the value, rebuild the matrix from the
// (new) position and rotation and set 512; the plain setters and the matrix
// setters leave the mark. None recomputes world vertices or bounds.
//
// An object number outside the scene's table or naming an empty slot gives
// -1 with nothing changed.
#include <cstring>

#include "engine/engine_core.h"
#include "mesh/object_edits.h"
#include "natives/acting_context.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "natives/result_registers.h"
#include "render/device/render_device.h"
#include "scene/scene_animation.h"

using namespace objectnatives;

namespace {

constexpr int32_t kPlacedByFields = 0;
constexpr int32_t kPlacedByMatrix = 512;

Vector3 floats3(ScriptVariable* p, int first)
{
    return {p[first].floatValue, p[first + 1].floatValue, p[first + 2].floatValue};
}

// Position and/or rotation written, the placement matrix rebuilt from them,
// the mark 512. The orientation matrix stays.
void placeByMatrix(MeshObject* o)
{
    rebuildObjectMatrix(o);
    o->options = kPlacedByMatrix;
}

// ---- position and rotation ----

template <bool Added, bool Rotation>
int32_t setFields(ScriptVariable* p)
{
    MeshObject* o = Added ? addedObjectAt(p[0].intValue) : worldObjectAt(p[0].intValue);
    if (o == nullptr) return -1;
    (Rotation ? o->rotation : o->position) = floats3(p, 1);
    return 0;
}

template <bool Added, bool Rotation>
int32_t setFieldsPlacedByFields(ScriptVariable* p)
{
    MeshObject* o = Added ? addedObjectAt(p[0].intValue) : worldObjectAt(p[0].intValue);
    if (o == nullptr) return -1;
    o->options = kPlacedByFields;
    (Rotation ? o->rotation : o->position) = floats3(p, 1);
    return 0;
}

template <bool Added, bool Rotation>
int32_t setVectorPlacedByFields(ScriptVariable* p)
{
    MeshObject* o = Added ? addedObjectAt(p[0].intValue) : worldObjectAt(p[0].intValue);
    Vector3 v;
    if (o == nullptr || !readVector(p, 1, &v)) return -1;
    o->options = kPlacedByFields;
    (Rotation ? o->rotation : o->position) = v;
    return 0;
}

template <bool Added, bool Rotation>
int32_t setFieldsPlacedByMatrix(ScriptVariable* p)
{
    MeshObject* o = Added ? addedObjectAt(p[0].intValue) : worldObjectAt(p[0].intValue);
    if (o == nullptr) return -1;
    (Rotation ? o->rotation : o->position) = floats3(p, 1);
    placeByMatrix(o);
    return 0;
}

int32_t setObjectAddedToAdded(ScriptVariable* p)
{
    MeshObject* o = addedObjectAt(p[0].intValue);
    const MeshObject* from = addedObjectAt(p[1].intValue);
    if (o == nullptr || from == nullptr) return -1;
    o->position = from->position;
    o->rotation = from->rotation;
    placeByMatrix(o);
    return 0;
}

// The start placement the scene's keyframe store keeps for the slot.
const SceneAnimation* startPlacements() { return currentScene ? currentScene->keyframeStore : nullptr; }

int32_t setObjectStartPosition(ScriptVariable* p)
{
    MeshObject* o = worldObjectAt(p[0].intValue);
    const SceneAnimation* a = startPlacements();
    if (o == nullptr || a == nullptr) return -1;
    o->position = a->worldBasePosition[p[0].intValue];
    o->rotation = a->worldBaseRotation[p[0].intValue];
    return 0;
}

int32_t setObjectAddedStartPosition(ScriptVariable* p)
{
    MeshObject* o = addedObjectAt(p[0].intValue);
    const SceneAnimation* a = startPlacements();
    if (o == nullptr || a == nullptr) return -1;
    o->position = a->addedBasePosition[p[0].intValue];
    o->rotation = a->addedBaseRotation[p[0].intValue];
    placeByMatrix(o);
    return 0;
}

// ---- matrices ----

// A script matrix's storage holds the engine matrix's floats in the
// engine's order (it is the transpose of the engine matrix in its fields),
// so the transpose is a plain copy.
bool readMatrix(ScriptVariable* p, int i, Matrix4* m)
{
    const float* f = cellFloats(p, i, 16);
    if (f == nullptr) return false;
    std::memcpy(m->m, f, sizeof m->m);
    return true;
}

template <bool Added>
int32_t setMatrix(ScriptVariable* p)
{
    MeshObject* o = Added ? addedObjectAt(p[0].intValue) : worldObjectAt(p[0].intValue);
    Matrix4 m;
    if (o == nullptr || !readMatrix(p, 1, &m)) return -1;
    o->worldMatrix = m;
    o->normalMatrix = m;
    o->normalMatrix.m[12] = o->normalMatrix.m[13] = o->normalMatrix.m[14] = 0.0f;
    return 0;
}

int32_t setAddedMatrices(ScriptVariable* p)
{
    MeshObject* o = addedObjectAt(p[0].intValue);
    Matrix4 m, mr;
    if (o == nullptr || !readMatrix(p, 1, &m) || !readMatrix(p, 2, &mr)) return -1;
    o->worldMatrix = m;
    o->normalMatrix = mr;
    return 0;
}

int32_t toggleAddedMatrices(ScriptVariable* p)
{
    MeshObject* o = addedObjectAt(p[0].intValue);
    if (o == nullptr) return -1;
    o->options = p[1].intValue != 0 ? kPlacedByMatrix : kPlacedByFields;
    return 0;
}

// ---- geometry and points ----

int32_t scaleAdded(ScriptVariable* p)
{
    MeshObject* o = addedObjectAt(p[0].intValue);
    if (o == nullptr) return -1;
    scaleObjectVertices(o, floats3(p, 1));
    return 0;
}

// v through the device's world matrix with the perspective divide; a w of 0
// gives infinities or NaNs, as the division does.
int32_t mulWorld(ScriptVariable* p)
{
    float* v = cellFloats(p, 0, 3);
    if (v == nullptr) return -1;
    const float* w = currentSceneDevice()->matrices[kWorldMatrix].m;
    const float x = v[0], y = v[1], z = v[2];
    const float d = x * w[3] + y * w[7] + z * w[11] + w[15];
    v[0] = (x * w[0] + y * w[4] + z * w[8] + w[12]) / d;
    v[1] = (x * w[1] + y * w[5] + z * w[9] + w[13]) / d;
    v[2] = (x * w[2] + y * w[6] + z * w[10] + w[14]) / d;
    return 0;
}

// The mirror of v about the last intersection's plane (point P, normal N):
// R = 2P - v + 2((P - v).N)N into the result register; v is not changed.
int32_t reflexion(ScriptVariable* p)
{
    Vector3 v;
    if (!readVector(p, 0, &v)) return -1;
    const Vector3 P = nativeResults.intersectionPoint, N = nativeResults.intersectionNormal;
    const Vector3 d = vecSub(P, v);
    const float k = 2.0f * (d.x * N.x + d.y * N.y + d.z * N.z);
    nativeResults.intersectionResult = vecAdd(vecSub(vecScale(P, 2.0f), v), vecScale(N, k));
    return 0;
}

// clang-format off
const NativeBody kObjectTransformBodies[] = {
    {"int setXYZ(int wo,float x,float y,float z)", setFields<false, false>, nullptr, nullptr},
    {"int setRXYZ(int wo,float x,float y,float z)", setFields<false, true>, nullptr, nullptr},
    {"int setAddedXYZ(int add,float x,float y,float z)", setFieldsPlacedByFields<true, false>, nullptr, nullptr},
    {"int setAddedRXYZ(int add,float x,float y,float z)", setFieldsPlacedByFields<true, true>, nullptr, nullptr},
    {"int setAddedVectorXYZ(int n,vector v)", setVectorPlacedByFields<true, false>, nullptr, nullptr},
    {"int setWorldVectorXYZ(int n,vector v)", setVectorPlacedByFields<false, false>, nullptr, nullptr},
    {"int setAddedVectorRXYZ(int n,vector v)", setVectorPlacedByFields<true, true>, nullptr, nullptr},
    {"int setWorldVectorRXYZ(int n,vector v)", setVectorPlacedByFields<false, true>, nullptr, nullptr},
    {"int setObjectPosition(int nwo,float x,float y,float z)", setFieldsPlacedByMatrix<false, false>, nullptr, nullptr},
    {"int setObjectAddedPosition(int nwod,float x,float y,float z)", setFieldsPlacedByMatrix<true, false>, nullptr, nullptr},
    {"int setObjectRotation(int nwo,float rx,float ry,float rz)", setFieldsPlacedByMatrix<false, true>, nullptr, nullptr},
    {"int setObjectAddedRotation(int nwod,float rx,float ry,float rz)", setFieldsPlacedByMatrix<true, true>, nullptr, nullptr},
    {"int setObjectAddedToAdded(int nwod,int nn)", setObjectAddedToAdded, nullptr, nullptr},
    {"int setObjectStartPosition(int nwod)", setObjectStartPosition, nullptr, nullptr},
    {"int setObjectAddedStartPosition(int nwod)", setObjectAddedStartPosition, nullptr, nullptr},
    {"int setWorldMatrix(int wo,matrix m)", setMatrix<false>, nullptr, nullptr},
    {"int setAddedMatrix(int wo,matrix m)", setMatrix<true>, nullptr, nullptr},
    {"int setAddedMatrices(int n,matrix m,matrix mr)", setAddedMatrices, nullptr, nullptr},
    {"int toggleAddedMatrices(int n,int onoff)", toggleAddedMatrices, nullptr, nullptr},
    {"int scaleAdded(int add,float sx,float sy,float sz)", scaleAdded, nullptr, nullptr},
    {"int mulWorld(vector v)", mulWorld, nullptr, nullptr},
    {"int reflexion(vector v)", reflexion, nullptr, nullptr},
};
// clang-format on

}  // namespace

const NativeFamily objectTransformsNativeFamily = {
    "natives/object_transforms.cpp", kObjectTransformBodies,
    (int)(sizeof(kObjectTransformBodies) / sizeof(kObjectTransformBodies[0]))};
