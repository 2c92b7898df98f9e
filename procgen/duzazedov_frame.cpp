// The generation commands' tables, targets and object moves, and the small
// vector operations every command uses.
#include "procgen/duzazedov_frame.h"

#include "mesh/mesh_object.h"
#include "platform/debug_print.h"

// Gives the commands their view of the scene's two object tables, the rules for replacing,
// appending and removing objects in them, plain vector arithmetic and a log note that prints once.
// An ObjectTable holds pointers into the scene, so a write through it changes the scene itself.
// Reads by index go through tableCount, which keeps them inside the slot array. The table owns its
// objects, and the functions that replace or remove one delete it.
ObjectTable worldTable(SceneContext* scene)
{
    return {scene->worldObjects, &scene->worldCount, kSceneWorldObjects, false};
}

ObjectTable addedTable(SceneContext* scene)
{
    return {scene->addedObjects, &scene->addedCount, kSceneAddedObjects, true};
}

ObjectTable activeTable(SceneContext* scene) { return duzAzedovAddedMode == 1 ? addedTable(scene) : worldTable(scene); }

int tableCount(const ObjectTable& table)
{
    // A stored count of -3 reads as 0 and one above the capacity reads as the capacity; the count
    // in the scene is not corrected.
    const int n = *table.count;
    return n < 0 ? 0 : (n > table.capacity ? table.capacity : n);
}

MeshObject* tableObject(const ObjectTable& table, int n)
{
    if (n < 0 || n >= tableCount(table)) return nullptr;
    return table.objects[n];
}

MeshObject* currentTarget(SceneContext* scene) { return tableObject(activeTable(scene), scene->currentObject); }

void replaceTableObject(const ObjectTable& table, int n, MeshObject* result)
{
    // The bound is the capacity and not the count, so a slot past the last object can be filled.
    // The caller gives up result in both cases, as it is deleted when the index is out of range.
    if (n < 0 || n >= table.capacity) {
        deleteMeshObject(result);
        return;
    }
    // The old object goes first, so result must not be the object already in this slot.
    deleteMeshObject(table.objects[n]);
    table.objects[n] = result;
}

int appendTableObject(SceneContext* scene, const ObjectTable& table, MeshObject* object)
{
    const int n = table.added ? appendSceneAddedObject(scene, object) : appendSceneWorldObject(scene, object);
    if (n < 0) deleteMeshObject(object);  // the table is full
    return n;
}

void removeTableObject(const ObjectTable& table, int n, bool moveFlag)
{
    const int count = tableCount(table);
    if (n < 0 || n >= count) return;
    deleteMeshObject(table.objects[n]);
    const int last = count - 1;
    // With 5 objects and n = 1, the object of slot 4 moves to slot 1 and the count becomes 4.
    // Index order is not kept, so an index held for the last object is stale afterwards.
    table.objects[n] = table.objects[last];
    table.objects[last] = nullptr;
    // n is at most last, so this one test bounds both flag accesses.
    if (moveFlag && last < kModellingSelectionFlags) {
        duzAzedovSelectionFlags[n] = duzAzedovSelectionFlags[last];
        duzAzedovSelectionFlags[last] = 0;
    }
    *table.count = last;
}

Vector3 vec3MulMatrix4(const Vector3& p, const Matrix4& m, Vector3* r)
{
    // The point is a row vector, with the translation in m[12] to m[14]. The result is complete
    // before r is written, so r may point to p.
    const Vector3 v = {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
                       p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
    if (r) *r = v;
    return v;
}

Vector3 vec3Add(const Vector3& a, const Vector3& b, Vector3* r)
{
    const Vector3 v = {a.x + b.x, a.y + b.y, a.z + b.z};
    if (r) *r = v;
    return v;
}

Vector3 vec3DivByCount(const Vector3& v, Vector3* r, int n)
{
    // n must not be 0, since the reciprocal is taken untested.
    const float f = 1.0f / static_cast<float>(n);
    const Vector3 out = {v.x * f, v.y * f, v.z * f};
    if (r) *r = out;
    return out;
}

Vector3 vec3DivByScalar(const Vector3& v, Vector3* r, float s)
{
    const float f = 1.0f / s;
    const Vector3 out = {v.x * f, v.y * f, v.z * f};
    if (r) *r = out;
    return out;
}

Vector3 vec3Subtract(const Vector3& a, const Vector3& b, Vector3* r)
{
    const Vector3 v = {a.x - b.x, a.y - b.y, a.z - b.z};
    if (r) *r = v;
    return v;
}

void vec3AddInPlace(Vector3* a, const Vector3& b)
{
    a->x += b.x;
    a->y += b.y;
    a->z += b.z;
}

void vec3SubInPlace(Vector3* a, const Vector3& b)
{
    a->x -= b.x;
    a->y -= b.y;
    a->z -= b.z;
}

void vec3DivByCountInPlace(Vector3* v, int n)
{
    const float f = 1.0f / static_cast<float>(n);
    v->x *= f;
    v->y *= f;
    v->z *= f;
}

namespace {
bool cutNoted = false;
}

void noteCommandLineCut(const char* message)
{
    // One flag serves all messages: after the first, a different one is dropped too until the note
    // is re-armed.
    if (cutNoted) return;
    cutNoted = true;
    debugPrintf("DuzAzedov: %s\n", message);
}

void rearmCommandLineCutNote() { cutNoted = false; }
