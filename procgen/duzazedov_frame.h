// What every generation-command link shares: the line being run (its scene
// and words), how a link ends the line, the two object tables and the
// active one, the targets of a command (the current object or the selection),
// and the rules for replacing, appending and removing objects.
#pragma once

#include <cstdint>

#include "base/math3d.h"
#include "procgen/edit_commands.h"

struct MeshObject;
struct SceneContext;

// How a link leaves the line: not its keywords (or a run-on command: the
// later links are tested, and the line's result is false unless one of them
// ends it), ended with the result true, or ended with the result false.
enum class LineEnd { Continue, True, False };

struct DuzAzedovLine {
    SceneContext* scene;
    CommandWords words;

    const std::string& word(int n) const { return words[n]; }
    bool is(int n, const char* keyword) const { return words.is(n, keyword); }
};

using DuzAzedovLink = LineEnd (*)(DuzAzedovLine& line);

// One of the scene's two object tables.
struct ObjectTable {
    MeshObject** objects;  // kSceneWorldObjects or kSceneAddedObjects slots
    int32_t* count;
    int32_t capacity;
    bool added;
};

ObjectTable worldTable(SceneContext* scene);
ObjectTable addedTable(SceneContext* scene);
// The table duzAzedovAddedMode names.
ObjectTable activeTable(SceneContext* scene);
// The object of slot n when n lies in [0, count) and the slot holds one.
MeshObject* tableObject(const ObjectTable& table, int n);
// The count clamped to [0, capacity].
int tableCount(const ObjectTable& table);
// The current object of the active table, or null.
MeshObject* currentTarget(SceneContext* scene);

// The targets in index order: in selection mode the objects of the active
// table whose flag is set (empty slots skipped), else the current object.
template <class F>
void forEachTarget(SceneContext* scene, F&& f);

// Releases and deletes the object of slot n and stores result there; the
// counts, indices and flags do not change.
void replaceTableObject(const ObjectTable& table, int n, MeshObject* result);
// Appends object at the count with the scene's append routine and returns its
// index; an object that does not fit is deleted and -1 returned.
int appendTableObject(SceneContext* scene, const ObjectTable& table, MeshObject* object);
// Releases and deletes the object of slot n; the last object of the table
// moves into the slot (with its selection flag when moveFlag) and the old
// last slot is cleared.
void removeTableObject(const ObjectTable& table, int n, bool moveFlag);

// A switch toggled the commands' way: 0 becomes 1, any other value
// (value - 1) AND 1.
inline int32_t toggledSwitch(int32_t value) { return value == 0 ? 1 : (value - 1) & 1; }

// The vector operations of the commands.
Vector3 vec3MulMatrix4(const Vector3& p, const Matrix4& m, Vector3* r);
Vector3 vec3Add(const Vector3& a, const Vector3& b, Vector3* r);
Vector3 vec3DivByCount(const Vector3& v, Vector3* r, int n);
Vector3 vec3DivByScalar(const Vector3& v, Vector3* r, float s);
Vector3 vec3Subtract(const Vector3& a, const Vector3& b, Vector3* r);
void vec3AddInPlace(Vector3* a, const Vector3& b);
void vec3SubInPlace(Vector3* a, const Vector3& b);
void vec3DivByCountInPlace(Vector3* v, int n);

// Logs the message once per run when a line or word had to be cut or a line
// could not be stored; the run of the stored lines re-arms it.
void noteCommandLineCut(const char* message);
void rearmCommandLineCutNote();

// ---- inline ----

#include "procgen/modelling_state.h"
#include "scene/scene_context.h"

template <class F>
void forEachTarget(SceneContext* scene, F&& f)
{
    const ObjectTable table = activeTable(scene);
    if (duzAzedovSelectionMode == 1) {
        const int count = tableCount(table);
        for (int n = 0; n < count && n < kModellingSelectionFlags; ++n) {
            if (!duzAzedovSelectionFlags[n]) continue;
            MeshObject* object = table.objects[n];
            if (object) f(object, n);
        }
        return;
    }
    if (MeshObject* object = tableObject(table, scene->currentObject)) f(object, scene->currentObject);
}
