// The last link of the generation-command chain: word 0 looked up alone in
// the edit-command table. OPTIMIZE, MERGE, MERGEADDED, DUPLICATE, DELETE,
// the T and R steps, GHOST, FULLBOOL and ATTR are handled here; the ROT
// commands use the same turn.
#include "procgen/duzazedov_edit_table.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/matrix4.h"
#include "mesh/face_extraction.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_decimation.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_orientation.h"
#include "mesh/mesh_placement.h"
#include "mesh/normal_frame_move.h"
#include "mesh/object_utilities.h"
#include "mesh/vertex_normals.h"
#include "procgen/duzazedov_links.h"
#include "render/device/vertex_buffer.h"

namespace {

// These numbers must agree with what findEditCommand returns for each word; the dispatcher at the
// end of the file compares against them directly.
constexpr int kCodeOptimize = 24;
constexpr int kCodeMerge = 25;
constexpr int kCodeMergeAdded = 26;
constexpr int kCodeDuplicate = 35;
constexpr int kCodeDelete = 46;
// The six move codes must stay contiguous and in this order, because moveStep derives both axis
// and sign from the distance to the last code. The turn codes below follow the same rule.
constexpr int kCodeTFirst = 60;  // TPOSX .. TNEGZ
constexpr int kCodeTLast = 65;
constexpr int kCodeRFirst = 66;  // RPOSX .. RNEGZ
constexpr int kCodeRLast = 71;
constexpr int kCodeGhost = 84;
constexpr int kCodeFullBool = 85;
constexpr int kCodeAttr = 91;

constexpr float kMoveStep = 0.5f;
constexpr float kMoveBigStep = 10.0f;
constexpr float kTurnStep = 1.0f;
constexpr float kTurnBigStep = 10.0f;
constexpr float kDuplicateLift = 10.0f;
constexpr float kSelectionBoxStart = 100000.0f;
constexpr int kMergeExtraVertices = 150000;
constexpr int kMergeExtraFaces = 50000;
// Caps both the vertex and the face request, despite its name.
constexpr int64_t kMergeMaxVertices = 1 << 24;  // room the merge builder may ask for

// The axis and sign of an axis code i (TPOSX and RPOSX 5 ... TNEGZ and RNEGZ 0).
Vector3 axisOf(int i)
{
    if (i >= 4) return {1, 0, 0};
    if (i >= 2) return {0, 1, 0};
    return {0, 0, 1};
}

// Odd i is the positive command of an axis pair: code 60 gives i = 65 - 60 = 5, so X and +1, while
// code 61 gives 4, so X and -1.
float signOf(int i) { return (i & 1) ? 1.0f : -1.0f; }

Vector3 scaled(const Vector3& v, float f) { return {v.x * f, v.y * f, v.z * f}; }

float dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The matrix must be expressed in the object's local space, since it is applied to pos. Unmarked
// vertices stay put, so faces joining marked and unmarked ones are stretched.
void transformMarked(MeshObject* object, const Matrix4& m)
{
    for (int i = 0; i < object->vertexCount; ++i) {
        MeshVertex& v = object->vertices[i];
        if (v.mark) v.pos = vec3MulMatrix4(v.pos, m, nullptr);
    }
}

// The normal frame of n: tangent, normal, second tangent, each unit length.
void normalFrame(const Vector3& normal, Vector3* t, Vector3* n, Vector3* b)
{
    *n = normal;
    // Both tangents are derived from the copy in n before anything is normalised. Using the same
    // selectors 0 and 1 for every normal is what makes components measured in one frame usable in
    // another.
    vec3Base(t, n, 0);
    vec3Base(b, n, 1);
    vec3Normalize(t);
    vec3Normalize(n);
    vec3Normalize(b);
}

// Looks at word 1 only, so a big step combined with CTRL has to be written with CTRL as word 2.
bool bigStep(const DuzAzedovLine& line) { return line.is(1, "++") || line.is(1, "SPACE"); }

// Moves, in order of priority, the marked vertices, the flagged objects or the current object.
// Vertex marks win even in selection mode.
LineEnd moveStep(DuzAzedovLine& line, int code)
{
    SceneContext* scene = line.scene;
    const int i = kCodeTLast - code;
    const float step = bigStep(line) ? kMoveBigStep : kMoveStep;
    // For code 60 without a modifier, i is 5 and the step is (-0.5, 0, 0); with "++" it is (-10,
    // 0, 0).
    const Vector3 s = scaled(axisOf(i), -signOf(i) * step);
    if (scene->vertexMarksSet) {
        MeshObject* object = currentTarget(scene);
        if (!object) return LineEnd::True;
        Matrix4 turn, inverse;
        mat4Identity(&turn);
        mat4MulEulersDegreesVec(&turn, &object->rotation);
        mat4Invert(&inverse, &turn);
        // The step is given along world axes but vertices are stored locally, so the object's
        // rotation is undone first. Only the rotation matters here, because a step is a direction
        // and not a point.
        const Vector3 local = vec3MulMatrix4(s, inverse, nullptr);
        if (line.is(1, "CTRL") || line.is(2, "CTRL")) {
            moveMarkedVerticesInNormalFrame(object, local);
        } else {
            moveMarkedVertices(object, local);
        }
        return LineEnd::True;
    }
    if (duzAzedovSelectionMode == 1) {
        // moveCurrentTarget finds its object through currentObject, so the loop points that index
        // at each flagged slot in turn and must restore it afterwards.
        const int saved = scene->currentObject;
        // The selection flags are a fixed-size array, so slots beyond it can't be selected and
        // must not be looked up.
        const int count = std::min(tableCount(activeTable(scene)), kModellingSelectionFlags);
        for (int j = 0; j < count; ++j) {
            if (!duzAzedovSelectionFlags[j]) continue;
            scene->currentObject = j;
            moveCurrentTarget(scene, s.x, s.y, s.z);
        }
        scene->currentObject = saved;
        return LineEnd::True;
    }
    moveCurrentTarget(scene, s.x, s.y, s.z);
    return LineEnd::True;
}

// Uses the same code arithmetic as moveStep: marked vertices turn about their own mean, a
// selection about its common centre, and a single object by changing its stored angles.
LineEnd turnStep(DuzAzedovLine& line, int code)
{
    SceneContext* scene = line.scene;
    const int i = kCodeRLast - code;
    const float step = bigStep(line) ? kTurnBigStep : kTurnStep;
    const Vector3 axis = axisOf(i);
    if (scene->vertexMarksSet) {
        MeshObject* object = currentTarget(scene);
        Vector3 c;
        if (!object || !markedVertexMean(object, &c)) return LineEnd::True;  // no marked vertex: no centre
        Matrix4 m;
        mat4Identity(&m);
        // Moving the mean to the origin, turning, then moving back keeps the centre fixed; in
        // another order the vertices would also swing around the object's origin.
        mat4AddTranslation(&m, -c.x, -c.y, -c.z);
        mat4MulAxisAngle(&m, &axis, signOf(i) * step * mathPi / 180.0f);
        mat4AddTranslation(&m, c.x, c.y, c.z);
        transformMarked(object, m);
        return LineEnd::True;
    }
    const Vector3 angles = scaled(axis, -signOf(i) * step);
    if (duzAzedovSelectionMode == 1) {
        rotateSelection(scene, angles.x, angles.y, angles.z);
    } else {
        // The casts lose nothing while both turn steps are whole degrees. A fractional step
        // constant would be truncated here, 0.5 becoming 0.
        rotateCurrentTarget(scene, static_cast<int>(angles.x), static_cast<int>(angles.y), static_cast<int>(angles.z));
    }
    return LineEnd::True;
}

// Copies the flagged objects in selection mode, otherwise the current one. The world table must
// not be empty, even when the active table is the added one.
LineEnd duplicate(DuzAzedovLine& line)
{
    SceneContext* scene = line.scene;
    if (tableCount(worldTable(scene)) == 0) return LineEnd::True;
    const ObjectTable table = activeTable(scene);
    if (duzAzedovSelectionMode == 1) {
        // The count is taken before the loop, so copies appended during it are not duplicated in
        // turn.
        const int count = std::min(tableCount(table), kModellingSelectionFlags);
        for (int n = 0; n < count; ++n) {
            if (!duzAzedovSelectionFlags[n] || !table.objects[n]) continue;
            // Re-read on each pass because every append makes the table longer.
            if (tableCount(table) >= table.capacity) break;  // the table is full
            appendTableObject(scene, table, MeshObject_duplicate(table.objects[n]));
        }
        return LineEnd::True;
    }
    MeshObject* object = tableObject(table, scene->currentObject);
    // Room is checked before copying, so no copy is made that the table could not take.
    if (!object || tableCount(table) >= table.capacity) return LineEnd::True;
    MeshObject* copy = MeshObject_duplicate(object);
    // The lift keeps the copy from coinciding with its original; STAY leaves it exactly in place.
    if (!line.is(1, "STAY")) copy->position.y += kDuplicateLift;
    const int index = appendTableObject(scene, table, copy);
    if (index < 0) return LineEnd::True;
    // The original becomes the second object and the copy the current one, so a MERGE outside
    // selection mode would join just these two.
    scene->secondObject = scene->currentObject;
    scene->currentObject = index;
    return LineEnd::True;
}

// Only pulls indices back into range: with a count of 0 both become -1, meaning no object. An
// index still in range is kept even if its slot now holds a different object.
void lowerToCount(SceneContext* scene, int count)
{
    if (scene->currentObject > count - 1) scene->currentObject = count - 1;
    if (scene->secondObject > count - 1) scene->secondObject = count - 1;
}

// Moves slot from to slot to (an object, its collision shape byte in the
// added table, and its selection flag when asked).
void moveSlot(SceneContext* scene, const ObjectTable& table, int from, int to, bool flag)
{
    // Overwrites slot to without freeing it, so callers must have emptied that slot or moved its
    // object away first, working from low to high.
    table.objects[to] = table.objects[from];
    table.objects[from] = nullptr;
    // The per-slot vertex buffers are not moved along with the object, so it is marked modified in
    // its new slot.
    if (table.objects[to]) table.objects[to]->modified = 1;
    if (table.added) scene->addedPartFlags[to] = scene->addedPartFlags[from];
    if (flag && from < kModellingSelectionFlags && to < kModellingSelectionFlags) {
        duzAzedovSelectionFlags[to] = duzAzedovSelectionFlags[from];
        duzAzedovSelectionFlags[from] = 0;
    }
}

// Frees the flagged objects, or the current one outside selection mode, and closes the gaps so
// that the table stays contiguous.
LineEnd deleteTargets(SceneContext* scene)
{
    const ObjectTable table = activeTable(scene);
    const int count = tableCount(table);
    if (duzAzedovSelectionMode == 1) {
        // kept is the next slot to fill. With four objects and only slot 1 flagged, slot 0 stays,
        // 1 is freed, 2 moves to 1, 3 moves to 2 and the count becomes 3. The flags travel with
        // their objects.
        int kept = 0;
        for (int n = 0; n < count; ++n) {
            const bool flagged = n < kModellingSelectionFlags && duzAzedovSelectionFlags[n];
            if (flagged && table.objects[n]) {
                deleteMeshObject(table.objects[n]);
                table.objects[n] = nullptr;
                duzAzedovSelectionFlags[n] = 0;
                continue;
            }
            if (kept != n) moveSlot(scene, table, n, kept, true);
            ++kept;
        }
        *table.count = kept;
        lowerToCount(scene, kept);
        return LineEnd::True;
    }
    const int current = scene->currentObject;
    MeshObject* object = tableObject(table, current);
    if (!object) return LineEnd::True;
    deleteMeshObject(object);
    table.objects[current] = nullptr;
    const int remaining = count - 1;
    // Shifts everything after the deleted slot down by one. Deleting slot 1 of 4 moves 2 to 1 and
    // 3 to 2, and n + 1 never passes the last old slot.
    for (int n = current; n < remaining; ++n) moveSlot(scene, table, n + 1, n, false);
    *table.count = remaining;
    // An emptied added table ends added mode. The active table is therefore asked for again on the
    // next line, so that the indices are limited by the count of the table now in use.
    if (table.added && remaining == 0) duzAzedovAddedMode = 0;
    lowerToCount(scene, tableCount(activeTable(scene)));
    return LineEnd::True;
}

LineEnd optimize(SceneContext* scene)
{
    const ObjectTable table = activeTable(scene);
    forEachTarget(scene, [&](MeshObject* object, int n) {
        MeshObject* result = simplifyMeshOnce(object);
        if (!result) return;  // nothing simplified: the object stays
        // The name has to be read from the old object before its slot is replaced.
        copyObjectName(result, object);
        resetFaceTags(result);
        replaceTableObject(table, n, result);
    });
    return LineEnd::True;
}

// The merged object's geometry source: an added object that shares another's
// geometry is counted and appended through its source.
const MeshObject* geometryOf(const ObjectTable& table, const MeshObject* object)
{
    // Follows one level of sharing only. When the source slot holds nothing the object itself is
    // returned, which merge detects by comparing the result with the object.
    if (!table.added || object->sourceIndex < 0) return object;
    const MeshObject* source = tableObject(table, object->sourceIndex);
    return source ? source : object;
}

// Walks the full capacity rather than the current count, so buffers in slots past the last object
// are released too. Clearing each pointer prevents a second delete later.
void releaseSlotBuffers(VertexBuffer** buffers, int capacity)
{
    for (int n = 0; n < capacity; ++n) {
        if (!buffers[n]) continue;
        deleteVertexBuffer(buffers[n]);
        buffers[n] = nullptr;
    }
}

// Covers both tables, including objects that took no part in the merge, since the merge can shift
// slots and drops the buffers of a whole table.
void markAllModified(SceneContext* scene)
{
    for (const ObjectTable& table : {worldTable(scene), addedTable(scene)}) {
        for (int n = 0; n < tableCount(table); ++n) {
            if (table.objects[n]) table.objects[n]->modified = 1;
        }
    }
}

// MERGE and MERGEADDED: the flagged objects of one table become one object
// at its end.
LineEnd merge(SceneContext* scene, bool added)
{
    // MERGEADDED answers False on every path, success included, and MERGE answers True on every
    // path.
    const LineEnd stop = added ? LineEnd::False : LineEnd::True;
    const ObjectTable table = added ? addedTable(scene) : worldTable(scene);
    const int count = std::min(tableCount(table), kModellingSelectionFlags);
    if (duzAzedovSelectionMode != 1) {
        const int a = scene->currentObject, b = scene->secondObject;
        // The pair is checked before the flags are cleared, so a refused merge leaves the existing
        // flags as they were. A valid pair is then turned into a selection, letting the loops
        // below serve both cases.
        if (a == b || !tableObject(table, a) || !tableObject(table, b)) return stop;
        clearDuzAzedovSelection();
        duzAzedovSelectionFlags[a] = duzAzedovSelectionFlags[b] = 1;
    }
    // Sums are kept in 64 bits so that adding many meshes and the extra room can't overflow before
    // the cap is applied.
    int64_t vertices = 0, faces = 0;
    bool any = false;
    for (int n = 0; n < count; ++n) {
        if (!duzAzedovSelectionFlags[n] || !table.objects[n]) continue;
        const MeshObject* g = geometryOf(table, table.objects[n]);
        vertices += g->vertexCount;
        faces += g->faceCount;
        any = true;
    }
    if (!any) return stop;
    MeshBuilder builder;
    // Two objects with 2000 vertices in total ask for 152000. The total is limited to 1 << 24,
    // which also makes the narrowing to int lossless.
    MeshBuilder_init(&builder, static_cast<int>(std::min(vertices + kMergeExtraVertices, kMergeMaxVertices)),
                     static_cast<int>(std::min(faces + kMergeExtraFaces, kMergeMaxVertices)));
    for (int n = 0; n < count; ++n) {
        MeshObject* object = table.objects[n];
        if (!duzAzedovSelectionFlags[n] || !object) continue;
        if (!added) {
            applyObjectRotation(object);
            // Objects of non-zero kind are flipped only for the append and flipped back right
            // after, so the builder receives them the other way round from how the table stores
            // them.
            if (object->kind != 0) inverseObjectOrientation(object);
            MeshBuilder_appendLocal(&builder, object);  // stops at the builder's capacities
            if (object->kind != 0) inverseObjectOrientation(object);
        } else if (object->sourceIndex >= 0 && geometryOf(table, object) != object) {
            // The source's world vertices serve as scratch space for this instance's placement. If
            // the source is flagged too, its own pass recomputes them before appending, so the
            // order of slots does not matter.
            MeshObject* source = const_cast<MeshObject*>(geometryOf(table, object));
            Matrix4 m, normals;
            mat4Identity(&m);
            mat4MulEulersDegreesVec(&m, &object->rotation);
            // Copied before the translation is added, so that normals are turned but not shifted.
            normals = m;
            mat4AddTranslationVec(&m, &object->position);
            computeWorldVerticesWithMatrix(source, &m, &normals);
            MeshBuilder_appendWorld(&builder, source);
        } else {
            computeObjectWorldVertices(object);
            MeshBuilder_appendWorld(&builder, object);
        }
    }
    // Buffers belong to slot numbers, and the removals below change which object sits in which
    // slot, so all buffers of this table are dropped first.
    releaseSlotBuffers(added ? scene->addedVertexBuffers : scene->worldVertexBuffers, table.capacity);
    for (int n = 0; n < tableCount(table);) {
        if (n < kModellingSelectionFlags && duzAzedovSelectionFlags[n] && table.objects[n]) {
            // n is not advanced after a removal because the loop relies on the following object
            // sliding into this slot; stepping on would skip it.
            removeTableObject(table, n, true);
        } else {
            ++n;
        }
    }
    // The source objects are already gone at this point, so the builder has to hold its own copy
    // of their geometry.
    MeshObject* emitted = MeshBuilder_emit(&builder);
    MeshBuilder_destroy(&builder);
    if (!emitted) return stop;
    std::snprintf(emitted->name, sizeof emitted->name, "MERGED");
    // The world keeps its exterior objects inside out; the added table takes
    // the merged mesh as built. Both results are exterior objects of the scene.
    MeshObject* merged = added ? MeshObject_duplicate(emitted) : duplicateInvertedObject(emitted);
    // The emitted mesh was only an intermediate; the table receives the separate copy made above.
    deleteMeshObject(emitted);
    resetFaceTags(merged);
    merged->kind = kMeshKindExterior;
    merged->sceneId = scene->sceneId;
    const int index = appendTableObject(scene, table, merged);
    if (index >= 0) {
        scene->currentObject = index;
        // Vertices are re-centred on their mean and the returned point becomes the position. The
        // rotation is zeroed because the sources' turns are already part of the vertices, and
        // keeping an angle would apply one twice.
        merged->position = centerObjectOnMean(merged);
        merged->modified = 1;
        merged->rotation = {0, 0, 0};
    }
    markAllModified(scene);
    duzAzedovSelectionMode = 0;
    if (added) {
        clearDuzAzedovSelection();
        return LineEnd::False;
    }
    // The table has shrunk, so the second index may now be past its end: merging three of five
    // objects leaves three, and an index of 4 is lowered to 2.
    lowerToCount(scene, tableCount(table));
    return LineEnd::True;
}

// Changes only the kind and does not flip any faces. The kind is what merge and kindSign test
// against 0 to choose the orientation of a world object.
LineEnd attr(DuzAzedovLine& line)
{
    MeshObject* object = currentTarget(line.scene);
    if (object) object->kind = commandInt(line.word(1));
    return LineEnd::True;
}

}  // namespace

// The mean is in the object's local space. Without a marked vertex it returns false and leaves the
// output untouched, so callers must check the result before using the centre.
bool markedVertexMean(const MeshObject* object, Vector3* mean)
{
    Vector3 sum = {0, 0, 0};
    int n = 0;
    for (int i = 0; i < object->vertexCount; ++i) {
        if (!object->vertices[i].mark) continue;
        vec3AddInPlace(&sum, object->vertices[i].pos);
        ++n;
    }
    if (n == 0) return false;
    *mean = vec3DivByCount(sum, nullptr, n);
    return true;
}

// Shifts only the object's position along world axes; its local vertices keep their values.
void moveCurrentTarget(SceneContext* scene, float dx, float dy, float dz)
{
    MeshObject* object = currentTarget(scene);
    if (!object) return;
    vec3AddInPlace(&object->position, {dx, dy, dz});
    object->modified = 1;
}

// Expects a step already in local coordinates and applies a quarter of it, so a step of 0.5 moves
// each marked vertex by 0.125 and a big step of 10 by 2.5.
void moveMarkedVertices(MeshObject* object, Vector3 s)
{
    if (!object) return;
    const Vector3 d = scaled(s, 0.25f);
    for (int i = 0; i < object->vertexCount; ++i) {
        MeshVertex& v = object->vertices[i];
        if (!v.mark) continue;
        vec3AddInPlace(&v.pos, d);
        if (object->keyCount <= 0 || !object->keys) continue;
        Vector3 t, n, b;
        normalFrame(v.normal, &t, &n, &b);
        // The shift is split along the vertex's own tangents and normal, then rebuilt in the frame
        // of each key's normal, so every key moves the same way relative to its own surface. A
        // shift of 0.125 purely along the normal gives a = c = 0 and e = 0.125, and each key moves
        // 0.125 along its own normal.
        const float a = dot(t, d), c = dot(b, d), e = dot(n, d);
        for (int k = 0; k < object->keyCount; ++k) {
            // Key vertices are indexed like the mesh vertices, so each key array needs an entry
            // for every marked vertex. Null keys are skipped.
            KeyVertex* key = object->keys[k];
            if (!key) continue;
            Vector3 tk, nk, bk;
            normalFrame(key[i].normal, &tk, &nk, &bk);
            vec3AddInPlace(&key[i].pos,
                           vec3Add(vec3Add(scaled(tk, a), scaled(bk, c), nullptr), scaled(nk, e), nullptr));
        }
    }
    object->modified = 1;
}

// Takes whole degrees. Marked vertices are turned about their mean in local space; otherwise only
// the stored angles change.
void rotateCurrentTarget(SceneContext* scene, int ax, int ay, int az)
{
    if (scene->currentObject < 0) return;
    MeshObject* object = currentTarget(scene);
    if (!object) return;
    if (scene->vertexMarksSet) {
        Vector3 c;
        if (!markedVertexMean(object, &c)) return;  // no marked vertex: no centre
        Matrix4 m;
        mat4Identity(&m);
        mat4AddTranslation(&m, -c.x, -c.y, -c.z);
        mat4MulEulersDegrees(&m, static_cast<float>(ax), static_cast<float>(ay), static_cast<float>(az));
        mat4AddTranslation(&m, c.x, c.y, c.z);
        transformMarked(object, m);
        object->modified = 1;
        return;
    }
    // Angles are added component by component with no wrap at 360. This is not the same as
    // applying a further turn to an object that is already rotated.
    vec3AddInPlace(&object->rotation, {static_cast<float>(ax), static_cast<float>(ay), static_cast<float>(az)});
    object->modified = 1;
}

// Turns all targets as one rigid group about the centre of their common world box. The first pass
// fills the world vertices and measures the box, and the second rebuilds each object from those
// vertices.
void rotateSelection(SceneContext* scene, float ax, float ay, float az)
{
    // Starting with the bounds inverted lets the first vertex set both. Without any vertex they
    // cancel out and the centre is the origin.
    Vector3 lo = {kSelectionBoxStart, kSelectionBoxStart, kSelectionBoxStart};
    Vector3 hi = {-kSelectionBoxStart, -kSelectionBoxStart, -kSelectionBoxStart};
    forEachTarget(scene, [&](MeshObject* object, int) {
        computeObjectWorldVertices(object);
        for (int i = 0; i < object->vertexCount; ++i) {
            const Vector3& w = object->vertices[i].world;
            lo = {std::min(lo.x, w.x), std::min(lo.y, w.y), std::min(lo.z, w.z)};
            hi = {std::max(hi.x, w.x), std::max(hi.y, w.y), std::max(hi.z, w.z)};
        }
    });
    const Vector3 c = scaled(vec3Add(lo, hi, nullptr), 0.5f);
    Matrix4 m;
    mat4Identity(&m);
    mat4AddTranslation(&m, -c.x, -c.y, -c.z);
    mat4MulEulersDegrees(&m, ax, ay, az);
    mat4AddTranslation(&m, c.x, c.y, c.z);
    forEachTarget(scene, [&](MeshObject* object, int) {
        object->modified = 1;
        // The world vertices already include the old rotation, so the stored angles are cleared to
        // avoid applying it a second time.
        object->rotation = {0, 0, 0};
        // The position has to be turned before the vertex loop, which subtracts the new value. For
        // a half turn about Y around the origin, a position of (2, 0, 0) becomes (-2, 0, 0), and a
        // vertex at world (3, 0, 0) goes to (-3, 0, 0) and is stored as (-1, 0, 0).
        object->position = vec3MulMatrix4(object->position, m, nullptr);
        for (int i = 0; i < object->vertexCount; ++i) {
            MeshVertex& v = object->vertices[i];
            v.pos = vec3Subtract(vec3MulMatrix4(v.world, m, nullptr), object->position, nullptr);
        }
        // The vertices were rotated in place, so the old normals no longer fit them.
        computeVertexNormals(object, -1);
    });
}

// The T and R codes are tested as ranges because their handlers decode axis and sign from the
// code; the remaining commands each have one code.
LineEnd runEditTableCommands(DuzAzedovLine& line)
{
    const int code = findEditCommand(line.word(0).c_str());
    if (code >= kCodeTFirst && code <= kCodeTLast) return moveStep(line, code);
    if (code >= kCodeRFirst && code <= kCodeRLast) return turnStep(line, code);
    switch (code) {
    case kCodeOptimize: return optimize(line.scene);
    case kCodeMerge: return merge(line.scene, false);
    case kCodeMergeAdded: return merge(line.scene, true);
    case kCodeDuplicate: return duplicate(line);
    case kCodeDelete: return deleteTargets(line.scene);
    case kCodeGhost: ghostSwitch = toggledSwitch(ghostSwitch); return LineEnd::True;
    // Accepted as a known command but without any effect, which keeps it apart from the
    // unrecognised words of the default case.
    case kCodeFullBool: return LineEnd::True;
    case kCodeAttr: return attr(line);
    default: return LineEnd::False;  // no command of this link: an unrecognised line
    }
}
