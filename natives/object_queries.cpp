// Object query natives: where world and added objects stand and how they
// are turned (fields, placement and orientation matrices, Euler angles of a
// matrix), the keyframe store's keys, one interpolation step, the device's
// world matrix and its products; extents, flags and kinds; which added
// object is nearest to a point; distances; bounds in world, local and key
// space; and the intersection registers' object and face.
//
// An added object whose placement mark (`options`) is 512 was last placed by
// its placement matrix (key interpolation, the matrix setters), so its true
// position is that matrix's translation: the reference point of the searches
// and getPositionAnimAdded follow it, the position and rotation readers
// always read the fields.
//
// Object numbers outside the scene's tables give the reader's "nothing"
// value: 0.0 for a component, -1 for an int query, -10000.0 for a height,
// the start values for bounds, -1.0 for a distance; vector and matrix
// results are written only into cells with that much storage (else -1).
#include <cmath>
#include <cstring>

#include "base/matrix4.h"
#include "engine/camera_rig.h"
#include "engine/keyframe_animation.h"
#include "mesh/mesh_placement.h"
#include "mesh/segment_queries.h"
#include "natives/acting_context.h"
#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "natives/result_registers.h"
#include "scene/scene_animation.h"
#include "scene/selected_object.h"

using namespace objectnatives;

namespace {

constexpr int kPlacedByMatrix = 512;  // the placement mark: the placement matrix tells where the object is
constexpr float kHeightStart = -10000.0f;
constexpr float kBoundsStart = 10000.0f;
constexpr float kCooSearchStart = 100000.0f;  // addedCloserCoo
constexpr float kSearchStart = 1000000.0f;    // the other searches

// identity x R(rotation), then + position when asked.
Matrix4 matrixOfFields(const MeshObject* o, bool translate)
{
    Matrix4 m;
    mat4Identity(&m);
    mat4MulEulersDegreesVec(&m, &o->rotation);
    if (translate) mat4AddTranslationVec(&m, &o->position);
    return m;
}

Vector3 translationOf(const Matrix4& m) { return {m.m[12], m.m[13], m.m[14]}; }

// The point the searches measure from: the placement matrix's translation
// while the object is placed by it, else its position.
Vector3 referencePoint(const MeshObject* o)
{
    return o->options == kPlacedByMatrix ? translationOf(o->worldMatrix) : o->position;
}

Vector3 eulersOf(const Matrix4& m)
{
    Vector3 r;
    mat4ToEulersDegrees(&m, &r.x, &r.y, &r.z);
    return r;
}

// ---- placement fields ----

float worldComponent(ScriptVariable* p, int which)
{
    const MeshObject* o = worldObjectAt(p[0].intValue);
    if (!o) return 0.0f;
    const float v[6] = {o->position.x, o->position.y, o->position.z, o->rotation.x, o->rotation.y, o->rotation.z};
    return v[which];
}
float addedComponent(ScriptVariable* p, int which)
{
    const MeshObject* o = addedObjectAt(p[0].intValue);
    if (!o) return 0.0f;
    const float v[6] = {o->position.x, o->position.y, o->position.z, o->rotation.x, o->rotation.y, o->rotation.z};
    return v[which];
}
float getX(ScriptVariable* p) { return worldComponent(p, 0); }
float getY(ScriptVariable* p) { return worldComponent(p, 1); }
float getZ(ScriptVariable* p) { return worldComponent(p, 2); }
float getRX(ScriptVariable* p) { return worldComponent(p, 3); }
float getRY(ScriptVariable* p) { return worldComponent(p, 4); }
float getRZ(ScriptVariable* p) { return worldComponent(p, 5); }
float getAddX(ScriptVariable* p) { return addedComponent(p, 0); }
float getAddY(ScriptVariable* p) { return addedComponent(p, 1); }
float getAddZ(ScriptVariable* p) { return addedComponent(p, 2); }
float getAddRX(ScriptVariable* p) { return addedComponent(p, 3); }
float getAddRY(ScriptVariable* p) { return addedComponent(p, 4); }
float getAddRZ(ScriptVariable* p) { return addedComponent(p, 5); }

// What a vector reader reads of an object.
enum class Read { Position, Rotation, MatrixTranslation, MatrixEulers, AnimatedPosition };

Vector3 readOf(const MeshObject* o, Read what)
{
    switch (what) {
    case Read::Position: return o->position;
    case Read::Rotation: return o->rotation;
    case Read::MatrixTranslation: return translationOf(o->worldMatrix);
    case Read::MatrixEulers: return eulersOf(o->worldMatrix);
    case Read::AnimatedPosition: return referencePoint(o);
    }
    return o->position;
}

int32_t vectorRead(const MeshObject* o, ScriptVariable* p, Read what)
{
    if (!o) return -1;
    return writeVector(p, 1, readOf(o, what)) ? 0 : -1;
}

int32_t getWorldXYZ(ScriptVariable* p) { return vectorRead(worldObjectAt(p[0].intValue), p, Read::Position); }
int32_t getWorldRXYZ(ScriptVariable* p) { return vectorRead(worldObjectAt(p[0].intValue), p, Read::Rotation); }
int32_t getWorldMatrixXYZ(ScriptVariable* p)
{
    return vectorRead(worldObjectAt(p[0].intValue), p, Read::MatrixTranslation);
}
int32_t getWorldMatrixRXYZ(ScriptVariable* p)
{
    return vectorRead(worldObjectAt(p[0].intValue), p, Read::MatrixEulers);
}
int32_t getAddedXYZ(ScriptVariable* p) { return vectorRead(addedObjectAt(p[0].intValue), p, Read::Position); }
int32_t getAddedRXYZ(ScriptVariable* p) { return vectorRead(addedObjectAt(p[0].intValue), p, Read::Rotation); }
int32_t getAddedMatrixXYZ(ScriptVariable* p)
{
    return vectorRead(addedObjectAt(p[0].intValue), p, Read::MatrixTranslation);
}
int32_t getAddedMatrixRXYZ(ScriptVariable* p)
{
    return vectorRead(addedObjectAt(p[0].intValue), p, Read::MatrixEulers);
}
int32_t getPositionAnimAdded(ScriptVariable* p)
{
    return vectorRead(addedObjectAt(p[0].intValue), p, Read::AnimatedPosition);
}

// Matrices: -1 (m unchanged) for a number outside the table in use.
int32_t matrixRead(const MeshObject* o, ScriptVariable* p, const Matrix4 MeshObject::*which)
{
    if (!o) return -1;
    return writeMatrix(p, 1, o->*which) ? 0 : -1;
}
int32_t getWorldMatrix(ScriptVariable* p)
{
    return matrixRead(worldObjectAt(p[0].intValue), p, &MeshObject::worldMatrix);
}
int32_t getWorldOrientationMatrix(ScriptVariable* p)
{
    return matrixRead(worldObjectAt(p[0].intValue), p, &MeshObject::normalMatrix);
}
int32_t getAddedMatrix(ScriptVariable* p)
{
    return matrixRead(addedObjectAt(p[0].intValue), p, &MeshObject::worldMatrix);
}
// The second records of the two names (scripts bind to the first): their
// own routines, with the same test of the number.
int32_t getWorldMatrixOfObject(ScriptVariable* p)
{
    const MeshObject* o = worldObjectAt(p[0].intValue);
    return o && writeMatrix(p, 1, o->worldMatrix) ? 0 : -1;
}
int32_t getAddedMatrixOfObject(ScriptVariable* p)
{
    const MeshObject* o = addedObjectAt(p[0].intValue);
    return o && writeMatrix(p, 1, o->worldMatrix) ? 0 : -1;
}
int32_t getAddedOrientationMatrix(ScriptVariable* p)
{
    return matrixRead(addedObjectAt(p[0].intValue), p, &MeshObject::normalMatrix);
}

// Built from the rotation and position fields, not the stored matrix.
int32_t addedMatrix(ScriptVariable* p)
{
    const MeshObject* o = addedObjectAt(p[0].intValue);
    if (!o) return -1;
    return writeMatrix(p, 1, matrixOfFields(o, true)) ? 0 : -1;
}
int32_t addedOrientationMatrix(ScriptVariable* p)
{
    const MeshObject* o = addedObjectAt(p[0].intValue);
    if (!o) return -1;
    return writeMatrix(p, 1, matrixOfFields(o, false)) ? 0 : -1;
}

// The value is never written by the player: always (0, 0, 0).
int32_t getPosition(ScriptVariable* p) { return writeVector(p, 0, {0.0f, 0.0f, 0.0f}) ? 0 : -1; }
int32_t getRotation(ScriptVariable* p) { return writeVector(p, 0, {0.0f, 0.0f, 0.0f}) ? 0 : -1; }

// ---- keyframe store ----

// Key key of object nobj in the main store; -1 for an object number outside
// the store's tables. A missing table or a key outside 0..K reads as zeros.
int32_t animKey(ScriptVariable* p, Vector3* const* tables)
{
    const int key = p[0].intValue, nobj = p[1].intValue;
    if (nobj < 0 || nobj >= kAnimationObjects) return -1;
    return writeVector(p, 2, animationVec3At(&mainSceneAnimation, tables[nobj], key)) ? 0 : -1;
}
int32_t getAnimPositions(ScriptVariable* p) { return animKey(p, mainSceneAnimation.worldKeyPosition); }
int32_t getAnimRotations(ScriptVariable* p) { return animKey(p, mainSceneAnimation.worldKeyRotation); }
int32_t getAnimPositionsAdded(ScriptVariable* p) { return animKey(p, mainSceneAnimation.addedKeyPosition); }
int32_t getAnimRotationsAdded(ScriptVariable* p) { return animKey(p, mainSceneAnimation.addedKeyRotation); }
int32_t getAnimNb(ScriptVariable*) { return mainSceneAnimation.nbFrames; }
int32_t getLoop(ScriptVariable*) { return mainSceneAnimation.loopCount; }

// The interpolations test the object and the keys themselves.
int32_t interpolationAnimWorldObject(ScriptVariable* p)
{
    if (currentScene)
        interpolateWorldObjectKeys(currentScene, currentScene->keyframeStore, p[0].intValue, p[1].intValue,
                                   p[2].intValue, p[3].floatValue);
    return 0;
}
int32_t interpolationAnimWorldObjectAdded(ScriptVariable* p)
{
    if (currentScene)
        interpolateAddedObjectKeys(currentScene, currentScene->keyframeStore, p[0].intValue, p[1].intValue,
                                   p[2].intValue, p[3].floatValue);
    return 0;
}

// ---- device matrices ----

int32_t getMatrixWorld(ScriptVariable* p)
{
    return writeMatrix(p, 0, currentSceneDevice()->matrices[kWorldMatrix]) ? 0 : -1;
}
int32_t matricesLoad(ScriptVariable*)
{
    refreshMatrixProducts();
    return 0;
}

// ---- extents, flags and kinds ----

// Box of the local positions from the start values (10000, ...) and
// (-10000, ...), strict comparisons.
void localBox(const MeshObject* o, const KeyVertex* key, Vector3* lo, Vector3* hi, bool world = false)
{
    *lo = {kBoundsStart, kBoundsStart, kBoundsStart};
    *hi = {-kBoundsStart, -kBoundsStart, -kBoundsStart};
    if (!o || !o->vertices) return;
    for (int i = 0; i < o->vertexCount; i++) {
        const Vector3 v = key ? key[i].pos : world ? o->vertices[i].world : o->vertices[i].pos;
        if (v.x < lo->x) lo->x = v.x;
        if (v.y < lo->y) lo->y = v.y;
        if (v.z < lo->z) lo->z = v.z;
        if (v.x > hi->x) hi->x = v.x;
        if (v.y > hi->y) hi->y = v.y;
        if (v.z > hi->z) hi->z = v.z;
    }
}

// Writes both corners; -1 when either cell lacks vector storage.
int32_t writeBox(ScriptVariable* p, int first, const Vector3& lo, const Vector3& hi)
{
    float* a = cellFloats(p, first, 3);
    float* b = cellFloats(p, first + 1, 3);
    if (!a || !b) return -1;
    storeVector(a, lo);
    storeVector(b, hi);
    return 0;
}

// Bad object number: the start values and -1.
int32_t boxResult(ScriptVariable* p, int first, const MeshObject* o, const KeyVertex* key, bool world)
{
    Vector3 lo, hi;
    localBox(o, key, &lo, &hi, world);
    const int32_t written = writeBox(p, first, lo, hi);
    return o ? written : -1;
}

int32_t getAddedBounds(ScriptVariable* p) { return boxResult(p, 1, addedObjectAt(p[0].intValue), nullptr, false); }

float maxLocalY(const MeshObject* o)
{
    float best = kHeightStart;
    if (!o || !o->vertices) return best;
    for (int i = 0; i < o->vertexCount; i++)
        if (o->vertices[i].pos.y > best) best = o->vertices[i].pos.y;
    return best;
}
float getWorldMaxY(ScriptVariable* p) { return maxLocalY(worldObjectAt(p[0].intValue)); }
float getAddedMaxY(ScriptVariable* p) { return maxLocalY(addedObjectAt(p[0].intValue)); }

// Highest y between two vertex keys at t (not clamped, so t outside 0..1
// extrapolates); -10000.0 when either key is not one of the object's.
float maxKeyedY(const MeshObject* o, int key1, int key2, float t)
{
    float best = kHeightStart;
    if (!isKeyOf(o, key1) || !isKeyOf(o, key2)) return best;
    const KeyVertex* a = o->keys[key1];
    const KeyVertex* b = o->keys[key2];
    for (int i = 0; i < o->vertexCount; i++) {
        const float y = a[i].pos.y + (b[i].pos.y - a[i].pos.y) * t;
        if (y > best) best = y;
    }
    return best;
}
float getWorldMaxYKeyed(ScriptVariable* p)
{
    return maxKeyedY(worldObjectAt(p[0].intValue), p[1].intValue, p[2].intValue, p[3].floatValue);
}
float getAddedMaxYKeyed(ScriptVariable* p)
{
    return maxKeyedY(addedObjectAt(p[0].intValue), p[1].intValue, p[2].intValue, p[3].floatValue);
}

int32_t isAddedMorph(ScriptVariable* p)
{
    const MeshObject* o = addedObjectAt(p[0].intValue);
    return o ? o->keyCount : -1;
}
// Flags are per slot: any slot of the table may be read.
int32_t slotFlag(const uint8_t* table, int n, int size)
{
    if (!currentScene || n < 0 || n >= size) return -1;
    return table[n];
}
int32_t isAddedAnimated(ScriptVariable* p)
{
    return currentScene ? slotFlag(currentScene->addedAnimated, p[0].intValue, kSceneAddedObjects) : -1;
}
int32_t isWorldAnimated(ScriptVariable* p)
{
    return currentScene ? slotFlag(currentScene->worldAnimated, p[0].intValue, kSceneWorldObjects) : -1;
}
int32_t isAddedVisible(ScriptVariable* p)
{
    return currentScene ? slotFlag(currentScene->addedVisible, p[0].intValue, kSceneAddedObjects) : -1;
}
int32_t isWorldVisible(ScriptVariable* p)
{
    return currentScene ? slotFlag(currentScene->worldVisible, p[0].intValue, kSceneWorldObjects) : -1;
}
int32_t hasAddedLOD(ScriptVariable* p)
{
    const MeshObject* o = addedObjectAt(p[0].intValue);
    if (!o) return -1;
    return o->lod != nullptr ? 1 : 0;
}
int32_t getWOStatus(ScriptVariable* p)
{
    const MeshObject* o = worldObjectAt(p[0].intValue);
    return o ? o->kind : -1;
}

// ---- nearest added objects ----

bool isTag(const MeshObject* o)
{
    return o->name[0] == 'T' && o->name[1] == 'A' && o->name[2] == 'G' && o->name[3] == 0;
}
bool visibleAdded(int i) { return currentScene->addedVisible[i] != 0; }

// Scans added objects 0 to count - 1: among those `take` accepts, the first
// met at the smallest distance from `from` (measured to the reference point
// or to the position) strictly below `start`; -1 when none.
template <typename Take>
int32_t nearestAdded(const Vector3& from, float start, bool toReference, Take take)
{
    int32_t best = -1;
    float bestDistance = start;
    const int n = addedCountOf();
    for (int i = 0; i < n; i++) {
        const MeshObject* o = currentScene->addedObjects[i];
        if (!o || !take(i, o)) continue;
        const float d = std::sqrt(vecDistanceSquared(from, toReference ? referencePoint(o) : o->position));
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

int32_t addedCloserCoo(ScriptVariable* p)
{
    const Vector3 v{p[0].floatValue, p[1].floatValue, p[2].floatValue};
    return nearestAdded(v, kCooSearchStart, false, [](int i, const MeshObject*) { return visibleAdded(i); });
}

// Visible objects whose world box holds v strictly in x and z and reaches
// above it.
int32_t addedCloser(ScriptVariable* p)
{
    Vector3 v;
    if (!readVector(p, 0, &v)) return -1;
    return nearestAdded(v, kSearchStart, true, [&](int i, const MeshObject* o) {
        const float* b = o->worldBox;
        return visibleAdded(i) && b[0] < v.x && v.x < b[1] && b[4] < v.z && v.z < b[5] && b[3] > v.y;
    });
}

int32_t nonVisibleAddedCloser(ScriptVariable* p)
{
    Vector3 v;
    if (!readVector(p, 0, &v)) return -1;
    return nearestAdded(v, kSearchStart, true, [](int i, const MeshObject*) { return !visibleAdded(i); });
}

int32_t nonVisibleAddedCloserFind(ScriptVariable* p)
{
    const int start = p[0].intValue, prev = p[1].intValue;
    const MeshObject* s = addedObjectAt(start);
    if (!s) return -1;
    return nearestAdded(referencePoint(s), kSearchStart, true,
                        [&](int i, const MeshObject*) { return !visibleAdded(i) && i != start && i != prev; });
}

int32_t addedTAGCloser(ScriptVariable* p)
{
    Vector3 v;
    if (!readVector(p, 0, &v)) return -1;
    return nearestAdded(v, kSearchStart, false, [](int, const MeshObject* o) { return isTag(o); });
}

int32_t tagChain(int start, int prev, int prev2)
{
    const MeshObject* s = addedObjectAt(start);
    if (!s) return -1;
    return nearestAdded(s->position, kSearchStart, false,
                        [&](int i, const MeshObject* o) { return isTag(o) && i != start && i != prev && i != prev2; });
}
int32_t addedTAGCloserFind(ScriptVariable* p) { return tagChain(p[0].intValue, p[1].intValue, p[1].intValue); }
int32_t addedTAGCloserFind2(ScriptVariable* p) { return tagChain(p[0].intValue, p[1].intValue, p[2].intValue); }

// ---- distances ----

float distanceFromAdded(int n, const Vector3& v)
{
    const MeshObject* o = addedObjectAt(n);
    if (!o) return -1.0f;
    return std::sqrt(vecDistanceSquared(v, o->position));
}
float distanceToAdded(ScriptVariable* p)
{
    Vector3 v;
    if (!readVector(p, 1, &v)) return -1.0f;
    return distanceFromAdded(p[0].intValue, v);
}
float distanceToAddedCoo(ScriptVariable* p)
{
    return distanceFromAdded(p[0].intValue, {p[1].floatValue, p[2].floatValue, p[3].floatValue});
}
float distanceAddedToAdded(ScriptVariable* p)
{
    const MeshObject* a = addedObjectAt(p[0].intValue);
    const MeshObject* b = addedObjectAt(p[1].intValue);
    if (!a || !b) return -1.0f;
    return std::sqrt(vecDistanceSquared(a->position, b->position));
}

// The segment from P to P + d against world object wo's faces (first face
// hit): the distance from P to the hit, -1.0 without a hit.
float distanceTo(ScriptVariable* p)
{
    MeshObject* o = worldObjectAt(p[0].intValue);
    if (!o) return -1.0f;
    const Vector3 a{p[1].floatValue, p[2].floatValue, p[3].floatValue};
    const Vector3 b = vecAdd(a, {p[4].floatValue, p[5].floatValue, p[6].floatValue});
    if (!intersectSegmentObject(o, a, b, a)) return -1.0f;
    return std::sqrt(vecDistanceSquared(o->hitPoint, a));
}

// ---- bounds ----

// The added object an impostor stands for; -1 for an ordinary object.
int impostorSourceOf(int add)
{
    if (!currentScene || add < 0 || add >= kSceneAddedObjects) return -1;
    const int s = currentScene->addedImpostorIndex[add];
    return s != add && addedObjectAt(s) ? s : -1;
}

// World positions, recomputed first; an impostor measures its source placed
// with the impostor's own rotation and position.
int32_t addedGetBounds(ScriptVariable* p)
{
    const int add = p[0].intValue;
    MeshObject* o = addedObjectAt(add);
    if (!hasArrays(o)) return boxResult(p, 1, nullptr, nullptr, true);
    const int source = impostorSourceOf(add);
    if (source < 0) {
        computeObjectWorldVertices(o);
        return boxResult(p, 1, o, nullptr, true);
    }
    MeshObject* s = addedObjectAt(source);
    if (!hasArrays(s)) return boxResult(p, 1, nullptr, nullptr, true);
    const Matrix4 m = matrixOfFields(o, true), r = matrixOfFields(o, false);
    computeWorldVerticesWithMatrix(s, &m, &r);
    return boxResult(p, 1, s, nullptr, true);
}

MeshObject* baseOf(int add)
{
    const int source = impostorSourceOf(add);
    return addedObjectAt(source >= 0 ? source : add);
}

int32_t addedGetBaseBounds(ScriptVariable* p) { return boxResult(p, 1, baseOf(p[0].intValue), nullptr, false); }

int32_t keyBox(ScriptVariable* p, const MeshObject* o)
{
    const int key = p[1].intValue;
    if (!isKeyOf(o, key)) return boxResult(p, 2, nullptr, nullptr, false);
    return boxResult(p, 2, o, o->keys[key], false);
}
int32_t addedGetBaseKeyBounds(ScriptVariable* p) { return keyBox(p, baseOf(p[0].intValue)); }

int32_t worldGetBounds(ScriptVariable* p)
{
    MeshObject* o = worldObjectAt(p[0].intValue);
    if (!hasArrays(o)) return boxResult(p, 1, nullptr, nullptr, true);
    computeObjectWorldVertices(o);
    return boxResult(p, 1, o, nullptr, true);
}
int32_t worldGetBaseBounds(ScriptVariable* p) { return boxResult(p, 1, worldObjectAt(p[0].intValue), nullptr, false); }
int32_t worldGetBaseKeyBounds(ScriptVariable* p) { return keyBox(p, worldObjectAt(p[0].intValue)); }

int32_t boundCentered(ScriptVariable*)
{
    if (!hasArrays(selectedObject)) return -1;
    centerObjectOnBounds(selectedObject);
    return 0;
}

// ---- intersection registers ----

int32_t addedI(ScriptVariable*) { return nativeResults.intersectionAdded; }
int32_t faceI(ScriptVariable*) { return nativeResults.intersectionFace; }

const NativeBody kObjectQueryBodies[] = {
    // Placement fields.
    {"float getX(int n)", nullptr, getX, nullptr},
    {"float getY(int n)", nullptr, getY, nullptr},
    {"float getZ(int n)", nullptr, getZ, nullptr},
    {"float getRX(int n)", nullptr, getRX, nullptr},
    {"float getRY(int n)", nullptr, getRY, nullptr},
    {"float getRZ(int n)", nullptr, getRZ, nullptr},
    {"int getWorldXYZ(int n,vector v)", getWorldXYZ, nullptr, nullptr},
    {"int getWorldRXYZ(int n,vector v)", getWorldRXYZ, nullptr, nullptr},
    {"int getWorldMatrix(int n,matrix m)", getWorldMatrix, nullptr, nullptr},
    {"int getWorldOrientationMatrix(int n,matrix m)", getWorldOrientationMatrix, nullptr, nullptr},
    {"int getWorldMatrix(int wo,matrix m)", getWorldMatrixOfObject, nullptr, nullptr},
    {"int getWorldMatrixXYZ(int wo,vector coo)", getWorldMatrixXYZ, nullptr, nullptr},
    {"int getWorldMatrixRXYZ(int wo,vector rot)", getWorldMatrixRXYZ, nullptr, nullptr},
    {"float getAddX(int n)", nullptr, getAddX, nullptr},
    {"float getAddY(int n)", nullptr, getAddY, nullptr},
    {"float getAddZ(int n)", nullptr, getAddZ, nullptr},
    {"float getAddRX(int n)", nullptr, getAddRX, nullptr},
    {"float getAddRY(int n)", nullptr, getAddRY, nullptr},
    {"float getAddRZ(int n)", nullptr, getAddRZ, nullptr},
    {"int getAddedXYZ(int n,vector v)", getAddedXYZ, nullptr, nullptr},
    {"int getAddedRXYZ(int n,vector v)", getAddedRXYZ, nullptr, nullptr},
    {"int getPositionAnimAdded(int add,vector v)", getPositionAnimAdded, nullptr, nullptr},
    {"int getAddedMatrix(int n,matrix m)", getAddedMatrix, nullptr, nullptr},
    {"int getAddedOrientationMatrix(int n,matrix m)", getAddedOrientationMatrix, nullptr, nullptr},
    {"int getAddedMatrix(int wo,matrix m)", getAddedMatrixOfObject, nullptr, nullptr},
    {"int getAddedMatrixXYZ(int wo,vector coo)", getAddedMatrixXYZ, nullptr, nullptr},
    {"int getAddedMatrixRXYZ(int wo,vector rot)", getAddedMatrixRXYZ, nullptr, nullptr},
    {"int addedMatrix(int n,matrix m)", addedMatrix, nullptr, nullptr},
    {"int addedOrientationMatrix(int n,matrix m)", addedOrientationMatrix, nullptr, nullptr},
    {"int getPosition(vector v)", getPosition, nullptr, nullptr},
    {"int getRotation(vector v)", getRotation, nullptr, nullptr},
    // Keyframe store and device matrices.
    {"int getAnimPositions(int key,int nobj,vector v)", getAnimPositions, nullptr, nullptr},
    {"int getAnimRotations(int key,int nobj,vector v)", getAnimRotations, nullptr, nullptr},
    {"int getAnimPositionsAdded(int key,int nobj,vector v)", getAnimPositionsAdded, nullptr, nullptr},
    {"int getAnimRotationsAdded(int key,int nobj,vector v)", getAnimRotationsAdded, nullptr, nullptr},
    {"int getAnimNb()", getAnimNb, nullptr, nullptr},
    {"int getLoop()", getLoop, nullptr, nullptr},
    {"int interpolationAnimWorldObject(int wo,int k1,int k2,float t)", interpolationAnimWorldObject, nullptr, nullptr},
    {"int interpolationAnimWorldObjectAdded(int add,int k1,int k2,float t)", interpolationAnimWorldObjectAdded, nullptr,
     nullptr},
    {"int getMatrixWorld(matrix m)", getMatrixWorld, nullptr, nullptr},
    {"int matricesLoad()", matricesLoad, nullptr, nullptr},
    // Extents, flags and kinds.
    {"int getAddedBounds(int add,vector mini,vector maxi)", getAddedBounds, nullptr, nullptr},
    {"float getWorldMaxY(int n)", nullptr, getWorldMaxY, nullptr},
    {"float getAddedMaxY(int n)", nullptr, getAddedMaxY, nullptr},
    {"float getWorldMaxY(int n,int key1,int key2,float t)", nullptr, getWorldMaxYKeyed, nullptr},
    {"float getAddedMaxY(int n,int key1,int key2,float t)", nullptr, getAddedMaxYKeyed, nullptr},
    {"int isAddedMorph(int add)", isAddedMorph, nullptr, nullptr},
    {"int isAddedAnimated(int add)", isAddedAnimated, nullptr, nullptr},
    {"int isWorldAnimated(int wo)", isWorldAnimated, nullptr, nullptr},
    {"int isAddedVisible(int add)", isAddedVisible, nullptr, nullptr},
    {"int isWorldVisible(int wo)", isWorldVisible, nullptr, nullptr},
    {"int hasAddedLOD(int add)", hasAddedLOD, nullptr, nullptr},
    {"int getWOStatus(int wo)", getWOStatus, nullptr, nullptr},
    // Nearest objects and distances.
    {"int addedCloserCoo(float x,float y,float z)", addedCloserCoo, nullptr, nullptr},
    {"int addedCloser(vector v)", addedCloser, nullptr, nullptr},
    {"int nonVisibleAddedCloser(vector v)", nonVisibleAddedCloser, nullptr, nullptr},
    {"int nonVisibleAddedCloserFind(int start,int prev)", nonVisibleAddedCloserFind, nullptr, nullptr},
    {"int addedTAGCloser(vector v)", addedTAGCloser, nullptr, nullptr},
    {"int addedTAGCloserFind(int start,int prev)", addedTAGCloserFind, nullptr, nullptr},
    {"int addedTAGCloserFind2(int start,int prev,int prev2)", addedTAGCloserFind2, nullptr, nullptr},
    {"float distanceToAdded(int add,vector v)", nullptr, distanceToAdded, nullptr},
    {"float distanceToAdded(int wo,float x,float y,float z)", nullptr, distanceToAddedCoo, nullptr},
    {"float distanceAddedToAdded(int ad1,int ad2)", nullptr, distanceAddedToAdded, nullptr},
    {"float distanceTo(int wo,float x,float y,float z,float dx,float dy,float dz)", nullptr, distanceTo, nullptr},
    // Bounds.
    {"int addedGetBounds(int add,vector mini,vector maxi)", addedGetBounds, nullptr, nullptr},
    {"int addedGetBaseBounds(int add,vector mini,vector maxi)", addedGetBaseBounds, nullptr, nullptr},
    {"int addedGetBaseKeyBounds(int add,int key,vector mini,vector maxi)", addedGetBaseKeyBounds, nullptr, nullptr},
    {"int worldGetBounds(int add,vector mini,vector maxi)", worldGetBounds, nullptr, nullptr},
    {"int worldGetBaseBounds(int add,vector mini,vector maxi)", worldGetBaseBounds, nullptr, nullptr},
    {"int worldGetBaseKeyBounds(int add,int key,vector mini,vector maxi)", worldGetBaseKeyBounds, nullptr, nullptr},
    {"int boundCentered()", boundCentered, nullptr, nullptr},
    // Intersection registers.
    {"int addedI()", addedI, nullptr, nullptr},
    {"int faceI()", faceI, nullptr, nullptr},
};

}  // namespace

const NativeFamily objectQueriesNativeFamily = {"natives/object_queries.cpp", kObjectQueryBodies,
                                                (int)(sizeof(kObjectQueryBodies) / sizeof(kObjectQueryBodies[0]))};
