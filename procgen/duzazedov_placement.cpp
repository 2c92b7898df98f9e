// The generation commands that place objects: GROUND and TOP, the APPLY
// bakes, ALTER's random moves and scales, ADDTOSELECTED, FLATTEN and the
// REPLACE1..4 swaps for bank copies.
#include <algorithm>
#include <cstdio>

#include "base/matrix4.h"
#include "base/random_table.h"
#include "mesh/face_extraction.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_orientation.h"
#include "mesh/mesh_placement.h"
#include "mesh/object_utilities.h"
#include "mesh/segment_queries.h"
#include "mesh/surface_fitting.h"
#include "procgen/duzazedov_links.h"

namespace {

// Moves, scales, joins and swaps objects in answer to script lines. runPlacementCommands compares
// the first word; GROUND, TOP, APPLY and REPLACE1..4 go over the targets, ALTER moves or scales
// whole targets in selection mode and face groups of the current object otherwise, and
// ADDTOSELECTED and FLATTEN need both a current and a second object. A rotation baked into the
// vertices must leave the rotation field, and a vertex worked out in world space goes through an
// inverse placement matrix before it is stored.
constexpr float kFlattenReach = 100.0f;  // FLATTEN looks this far above and below each vertex
constexpr float kAlterObject = 0.025f;
constexpr float kAlterDiv = 0.01f;
constexpr float kAlterMul = 0.05f;

// The targets; in selection mode the flagged objects of the active table
// below its own count.
template <class F>
void forEachPlaced(SceneContext* scene, F&& f)
{
    forEachTarget(scene, [&](MeshObject* object, int n) { f(object, n); });
}

// The position is held at zero while the rotation is baked, so that it cannot enter the vertices,
// and is then put back. The rotation field is cleared because the vertices now hold the turn; left
// in place it would turn them twice.
void applyRotationOnly(MeshObject* object)
{
    const Vector3 kept = object->position;
    object->position = {0, 0, 0};
    applyObjectRotation(object);
    object->position = kept;
    object->rotation = {0, 0, 0};
    resetFaceTags(object);
}

void applyPlacement(MeshObject* object)
{
    // An object with keys keeps its position and has only its rotation baked.
    if (object->keyCount > 0) {
        applyRotationOnly(object);
        return;
    }
    applyObjectRotation(object);
    // The mean has to be taken before the centring: it becomes the new position, and the vertices
    // are then made relative to it.
    object->position = getVerticesMean(object);
    centerObjectOnMean(object);
    object->rotation = {0, 0, 0};
    resetFaceTags(object);
}

// ALTER's amount word: the keyword amounts, else a number (fallback when
// the word holds none).
float alterAmount(const DuzAzedovLine& line, float fallback, bool* keyword)
{
    *keyword = true;
    // A keyword is reported back because alter, when it offsets face groups, multiplies keyword
    // amounts by the object's size but takes a plain number as it is.
    if (line.is(2, "OBJECT")) return kAlterObject;
    if (line.is(2, "DIV")) return kAlterDiv;
    if (line.is(2, "MUL")) return kAlterMul;
    *keyword = false;
    float value = fallback;
    if (std::sscanf(line.word(2).c_str(), "%f", &value) != 1) value = fallback;
    return value;
}

LineEnd alter(DuzAzedovLine& line)
{
    SceneContext* scene = line.scene;
    const std::string& w1 = line.word(1);
    int axis = -1;  // -1: the automatic axis
    bool scaling = false;
    if (w1 == "X" || w1 == "SCALEX") axis = 0;
    if (w1 == "Y" || w1 == "SCALEY") axis = 1;
    if (w1 == "Z" || w1 == "SCALEZ") axis = 2;
    // SCALE alone leaves axis at -1 and so uses the automatic axis.
    if (w1 == "SCALEX" || w1 == "SCALEY" || w1 == "SCALEZ" || w1 == "SCALE") scaling = true;
    bool keyword = false;
    if (duzAzedovSelectionMode == 1) {
        const float amount = alterAmount(line, 1.0f, &keyword);
        forEachTarget(scene, [&](MeshObject* object, int) {
            // For a non-negative random number k runs from -10 to 9, so an object can move either
            // way or, at 0, stay put.
            const int k = (nextTableRandom() % 20) - 10;
            Vector3 lo, hi;
            // A scale changes local vertices and a move the world position, so each measures the
            // box of its own space.
            if (scaling) computeLocalBoundingBox(object, &lo, &hi);
            else computeWorldBoundingBox(object, &lo, &hi);
            const Vector3 d = vec3Subtract(hi, lo, nullptr);
            // The thinnest side wins: sides of 4, 2 and 6 give y. On a tie x goes before y and y
            // before z.
            if (axis < 0) axis = d.z < std::min(d.x, d.y) ? 2 : (d.y < d.x ? 1 : 0);  // kept for the later objects
            const float e = std::min({d.x, d.y, d.z});
            if (!scaling) {
                // A thinnest side of 2, an amount of 0.05 and k = 5 move the object by 0.5.
                const float move = e * amount * static_cast<float>(k);
                if (axis == 0) object->position.x += move;
                else if (axis == 1) object->position.y += move;
                else object->position.z += move;
                return;
            }
            // A thinnest side of 2 and an amount of 1 give a factor of 1.2; the other two axes
            // keep 1.
            const float f = e * amount * 0.1f + 1.0f;
            Matrix4 m, n;
            mat4Identity(&m);
            mat4MulScale(&m, axis == 0 ? f : 1.0f, axis == 1 ? f : 1.0f, axis == 2 ? f : 1.0f);
            mat4Identity(&n);
            transformLocalVertices(object, &m, &n);
            object->modified = 1;
        });
        return LineEnd::True;
    }
    MeshObject* object = currentTarget(scene);
    if (!object) return LineEnd::True;
    // Without a number the amount is 0 here, not the 1 of selection mode.
    const float amount = alterAmount(line, 0.0f, &keyword);
    Vector3 lo, hi;
    computeLocalBoundingBox(object, &lo, &hi);
    const Vector3 d = vec3Subtract(hi, lo, nullptr);
    const float e = std::min({d.x, d.y, d.z});
    Vector3 direction = {0, 0, 0};
    if (axis == 0) direction = {1, 0, 0};
    else if (axis == 1) direction = {0, 1, 0};
    else if (axis == 2) direction = {0, 0, 1};
    else {
        for (int f = 0; f < object->faceCount; ++f) vec3AddInPlace(&direction, object->faces[f].normal);
        vec3Normalize(&direction);
    }
    // For an offset, DIV on a thinnest side of 2 gives 0.02, while a plain 0.5 stays 0.5. Scaling
    // takes either kind of amount unchanged.
    if (scaling) scaleFaceGroupsRandomly(object, amount, direction);
    else offsetFaceGroupsRandomly(object, keyword ? e * amount : amount, direction);
    object->modified = 1;
    return LineEnd::True;
}

LineEnd addToSelected(SceneContext* scene)
{
    const ObjectTable table = activeTable(scene);
    if (scene->secondObject == scene->currentObject) return LineEnd::True;
    MeshObject* current = tableObject(table, scene->currentObject);
    MeshObject* second = tableObject(table, scene->secondObject);
    if (!current || !second) return LineEnd::True;
    // The vertices are moved on a copy, so the second object stays as it was in its slot.
    MeshObject* copy = MeshObject_duplicate(second);
    Matrix4 ps, pc, inverse, m;
    buildObjectPlacementMatrix(second, &ps);
    buildObjectPlacementMatrix(current, &pc);
    mat4Invert(&inverse, &pc);
    // Takes a vertex from the second object's space to the world and on into the current object's
    // space, so the added part keeps its place in the world.
    mat4Multiply(&m, &ps, &inverse);
    for (int i = 0; i < copy->vertexCount; ++i)
        copy->vertices[i].pos = vec3MulMatrix4(copy->vertices[i].pos, m, nullptr);
    // World objects of zero and non-zero kind are treated as facing opposite ways, so the copy is
    // turned over when the two differ.
    if (!table.added && ((current->kind == 0) != (second->kind == 0))) inverseObjectOrientation(copy);
    appendMeshObject(current, copy);
    deleteMeshObject(copy);
    current->modified = 1;
    return LineEnd::True;
}

LineEnd flatten(DuzAzedovLine& line)
{
    SceneContext* scene = line.scene;
    const ObjectTable table = worldTable(scene);
    MeshObject* current = tableObject(table, scene->currentObject);
    MeshObject* ground = tableObject(table, scene->secondObject);
    if (!current || !ground) return LineEnd::True;
    int offset = 0;
    if (std::sscanf(line.word(1).c_str(), "%d", &offset) != 1) offset = 0;
    // The loop compares the current object's vertices with the ground's faces in world space, so
    // both sets are brought up to date first.
    computeObjectWorldVertices(current);
    computeObjectWorldVertices(ground);
    Matrix4 placement, inverse;
    buildObjectPlacementMatrix(current, &placement);
    mat4Invert(&inverse, &placement);
    for (int i = 0; i < current->vertexCount; ++i) {
        Vector3 w = current->vertices[i].world;
        // No surface within reach: the vertex ends kFlattenReach higher.
        float h = w.y + kFlattenReach;
        const Vector3 top = {w.x, w.y + kFlattenReach, w.z};
        const Vector3 bottom = {w.x, w.y - kFlattenReach, w.z};
        for (int f = 0; f < ground->faceCount; ++f) {
            // The lowest hit wins, not the nearest: a vertex at 5 with hits at 3 and 8 lands on 3.
            if (intersectSegmentFace(ground, top, bottom, f)) h = std::min(h, ground->hitPoint.y);
        }
        // The offset is in thousandths and lowers only vertices that were raised: from 5 to a hit
        // at 8, an offset of 500 gives 7.5.
        if (h > w.y) h -= static_cast<float>(offset) / 1000.0f;
        w.y = h;
        current->vertices[i].world = w;
        current->vertices[i].pos = vec3MulMatrix4(w, inverse, nullptr);
    }
    current->modified = 1;
    return LineEnd::True;
}

LineEnd replaceByBank(SceneContext* scene, int bank)  // bank 0..3: REPLACE1..4
{
    MeshObject* source = objectBank[bank];
    if (!source) return LineEnd::True;
    const ObjectTable table = activeTable(scene);
    forEachTarget(scene, [&](MeshObject* object, int n) {
        // Read before the replacement, because object loses its slot there.
        const Vector3 position = object->position, rotation = object->rotation;
        const int kind = object->kind, sceneId = object->sceneId;
        // World objects of non-zero kind take a turned-over copy of the bank object; those of kind
        // 0 and added objects take a plain one.
        MeshObject* copy = (!table.added && kind != 0) ? duplicateInvertedObject(source) : MeshObject_duplicate(source);
        replaceTableObject(table, n, copy);
        if (!copy) return;
        copy->position = position;
        copy->rotation = rotation;
        copy->kind = kind;
        copy->sceneId = sceneId;
        copy->modified = 1;
        resetFaceTags(copy);
    });
    return LineEnd::True;
}

}  // namespace

LineEnd runPlacementCommands(DuzAzedovLine& line)
{
    SceneContext* scene = line.scene;
    if (line.is(0, "GROUND") || line.is(0, "TOP")) {
        const bool ground = line.is(0, "GROUND");
        forEachPlaced(scene, [&](MeshObject* object, int) {
            if (ground) alignToGround(object);
            else alignToTop(object);
            resetFaceTags(object);
        });
        return LineEnd::True;
    }
    if (line.is(0, "APPLY")) {
        const bool rotationOnly = line.is(1, "ROTATION");
        forEachPlaced(scene, [&](MeshObject* object, int) {
            if (rotationOnly) applyRotationOnly(object);
            else applyPlacement(object);
        });
        return LineEnd::True;
    }
    if (line.is(0, "ALTER")) return alter(line);
    if (line.is(0, "ADDTOSELECTED")) return addToSelected(scene);
    if (line.is(0, "FLATTEN")) return flatten(line);
    static const char* const kReplace[] = {"REPLACE1", "REPLACE2", "REPLACE3", "REPLACE4"};
    for (int b = 0; b < 4; ++b) {
        if (line.is(0, kReplace[b])) return replaceByBank(scene, b);
    }
    return LineEnd::Continue;
}
