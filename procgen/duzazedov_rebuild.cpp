// The generation commands that rebuild an object with one mesh operation
// (vertex merges and splits, FACES DEL, the tessellation family, RT patches,
// DOUBLE, DISPATCHVERTICES, INVNORMALS), break world objects into pieces,
// smooth them (NURBS, NURBSLOW), add one face (CREATEFACE), toggle one
// selection flag (WOS) and swap two objects (XCHG).
#include <cstdio>
#include <vector>

#include "base/matrix4.h"
#include "mesh/bump_tessellation.h"
#include "mesh/edge_tessellation.h"
#include "mesh/face_extraction.h"
#include "mesh/face_extrusion.h"
#include "mesh/grid_merge.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_orientation.h"
#include "mesh/mesh_placement.h"
#include "mesh/object_utilities.h"
#include "mesh/rt_patch.h"
#include "mesh/scale_remesh.h"
#include "mesh/smoothing_subdivision.h"
#include "mesh/vertex_normals.h"
#include "mesh/vertex_randomize.h"
#include "procgen/duzazedov_links.h"
#include "procgen/edit_commands.h"
#include "procgen/piece_break.h"
#include "procgen/texture_mapping_forms.h"
#include "scene/scene_context.h"

namespace {

// Rebuilds or edits meshes on the word of a script line. runRebuildCommands picks a helper, which
// typically looks up the current object, has a mesh function build a new one, copies over what has
// to survive and only then gives the result the old slot, since the old object is the source of
// those values. Where a mesh function returns null, the old object stays. Marked faces reach the
// mesh functions as tags, set by tagFacesFromMarks, and several helpers take the whole object when
// no face is marked. The break commands instead pass their settings through shared variables.
constexpr float kRtPatchAmount = -1.0f;

// sscanf takes a leading number and ignores the rest, so 12abc reads as 12 and 2.7 as 2. A word
// without a number gives 0, which the caller cannot tell from a real 0.
int readInt(const DuzAzedovLine& line, int n)
{
    int value = 0;
    if (std::sscanf(line.word(n).c_str(), "%d", &value) != 1) value = 0;
    return value;
}

// Follows the rule of readInt, so TESSELATELENGTH with an unreadable length passes 0 on to the
// mesh function.
float readFloat(const DuzAzedovLine& line, int n)
{
    float value = 0;
    if (std::sscanf(line.word(n).c_str(), "%f", &value) != 1) value = 0;
    return value;
}

// Position and rotation must go along because the vertices are local to them. The name is not
// covered; callers that keep it use copyObjectName as well.
void inheritPlacement(MeshObject* result, const MeshObject* old)
{
    result->position = old->position;
    result->rotation = old->rotation;
    result->kind = old->kind;
}

void clearTagsAndMarks(MeshObject* object)
{
    // Only face fields are cleared; vertices[].mark stays as the mesh function left it.
    for (int f = 0; f < object->faceCount; ++f) {
        object->faces[f].tag = 0;
        object->faces[f].select = 0;
    }
}

// The current object of the active table with its slot, or null.
struct Current {
    ObjectTable table;
    int index;
    MeshObject* object;
};

Current current(SceneContext* scene)
{
    const ObjectTable table = activeTable(scene);
    // The table is kept together with the slot, so that a result goes back to the table its source
    // was read from.
    return {table, scene->currentObject, tableObject(table, scene->currentObject)};
}

// The result takes the current object's slot; a missing result keeps it.
void replaceCurrent(const Current& c, MeshObject* result)
{
    if (result) replaceTableObject(c.table, c.index, result);
}

// Each target replaced by what build makes of it (named as it was); a null
// result keeps the target.
template <class F>
LineEnd replaceEachTarget(SceneContext* scene, F&& build)
{
    const ObjectTable table = activeTable(scene);
    forEachTarget(scene, [&](MeshObject* object, int n) {
        // Only the name is carried over here, so position, rotation and kind are those that build
        // gave its result.
        if (MeshObject* r = build(object)) {
            copyObjectName(r, object);
            replaceTableObject(table, n, r);
        }
    });
    return LineEnd::True;
}

// The result named as the current object, with its placement and kind and
// every tag and mark cleared, takes its slot; a null result keeps it.
LineEnd replaceCurrentInheriting(const Current& c, MeshObject* r)
{
    if (!r) return LineEnd::True;
    // All copying comes before the replacement, as c.object is out of its slot afterwards.
    copyObjectName(r, c.object);
    inheritPlacement(r, c.object);
    clearTagsAndMarks(r);
    replaceCurrent(c, r);
    return LineEnd::True;
}

// Moves the marked vertices to their common mean, so that mergeVerticesDefault finds them on one
// spot and can join them. Marks at x = 0, 2 and 7 all go to x = 3.
LineEnd verticesMerge(SceneContext* scene)
{
    const Current c = current(scene);
    if (!c.object) return LineEnd::True;
    Vector3 mean = {0, 0, 0};
    int marked = 0;
    for (int i = 0; i < c.object->vertexCount; ++i) {
        if (!c.object->vertices[i].mark) continue;
        vec3AddInPlace(&mean, c.object->vertices[i].pos);
        ++marked;
    }
    // Without a mark the division below would be by zero, and with every vertex marked the object
    // would shrink to a point.
    if (marked == 0 || marked >= c.object->vertexCount) return LineEnd::True;
    mean = vec3DivByScalar(mean, nullptr, static_cast<float>(marked));
    for (int i = 0; i < c.object->vertexCount; ++i) {
        if (c.object->vertices[i].mark) c.object->vertices[i].pos = mean;
    }
    MeshObject* r = mergeVerticesDefault(c.object);
    if (!r) return LineEnd::True;
    resetFaceTagsAndBounds(r);
    inheritPlacement(r, c.object);
    replaceCurrent(c, r);
    return LineEnd::True;
}

LineEnd verticesSplit(SceneContext* scene)
{
    const Current c = current(scene);
    if (!c.object) return LineEnd::True;
    for (int i = 0; i < c.object->vertexCount; ++i) {
        // Written for each vertex, marked or not, so that no value from an earlier use of work
        // counts as a selection.
        c.object->vertices[i].work = static_cast<int16_t>(c.object->vertices[i].mark);
    }
    MeshObject* r = tesselateSelectedVertices(c.object);
    if (r) copyObjectName(r, c.object);
    replaceCurrent(c, r);
    return LineEnd::True;
}

LineEnd facesDelete(SceneContext* scene)
{
    const Current c = current(scene);
    if (!c.object) return LineEnd::True;
    // tagFacesFromMarks turns the marks into tags, and the 0 asks for the faces without one, so
    // the marked faces drop out. With nothing marked a plain copy takes the slot.
    MeshObject* r = tagFacesFromMarks(c.object) > 0 ? extractTaggedFaces(c.object, 0) : MeshObject_duplicate(c.object);
    if (!r) return LineEnd::True;  // every face marked: nothing left, the object stays
    inheritPlacement(r, c.object);
    replaceCurrent(c, r);
    return LineEnd::True;
}

// Marks narrow the work: if any face is marked only the marked ones are divided, else the whole
// mesh. An object without faces skips the tagging.
MeshObject* tessellateMarked(MeshObject* object)
{
    if (object->faceCount <= 0) return tesselateMesh(object);
    return tagFacesFromMarks(object) > 0 ? tesselateSelectedFaces(object, 1) : tesselateMesh(object);
}

LineEnd tessellate(SceneContext* scene, bool keepKind)
{
    const Current c = current(scene);
    if (!c.object) return LineEnd::True;
    MeshObject* r = tessellateMarked(c.object);
    if (!r) return LineEnd::True;
    copyObjectName(r, c.object);
    r->position = c.object->position;
    r->rotation = c.object->rotation;
    // FACES TESSELATE keeps the kind in both tables. TESSELATE keeps it for a world object but
    // sets it to 0 for an added one.
    r->kind = (keepKind || !c.table.added) ? c.object->kind : 0;
    replaceCurrent(c, r);
    return LineEnd::True;
}

LineEnd tessellateRound(DuzAzedovLine& line)
{
    const Current c = current(line.scene);
    if (!c.object) return LineEnd::True;
    const float f = readFloat(line, 1);
    // The number is passed on negated: TESSELATEROUND 0.5 calls the mesh function with -0.5, for
    // the marked faces or for the whole object.
    MeshObject* r =
        tagFacesFromMarks(c.object) > 0 ? tesselateSelectedRound(c.object, -f) : tesselateRound(c.object, -f);
    if (!r) return LineEnd::True;
    copyObjectName(r, c.object);
    r->position = c.object->position;
    r->rotation = c.object->rotation;
    r->kind = c.table.added ? 0 : c.object->kind;
    replaceCurrent(c, r);
    return LineEnd::True;
}

LineEnd tessellateLength(DuzAzedovLine& line)
{
    const float length = readFloat(line, 1);
    if (duzAzedovSelectionMode == 1) {
        // Selection mode divides whole objects without looking at face marks; the path for the
        // current object below does look.
        return replaceEachTarget(line.scene, [&](MeshObject* object) { return tesselateByLength(object, length); });
    }
    const Current c = current(line.scene);
    if (!c.object) return LineEnd::True;
    MeshObject* r = tagFacesFromMarks(c.object) > 0 ? tesselateSelectedByLength(c.object, 1, length)
                                                    : tesselateByLength(c.object, length);
    return replaceCurrentInheriting(c, r);
}

LineEnd rtPatch(SceneContext* scene)
{
    if (duzAzedovSelectionMode == 1) {
        // As with TESSELATELENGTH, face marks count only outside selection mode.
        return replaceEachTarget(scene, [](MeshObject* object) { return rtPatchAll(object, kRtPatchAmount); });
    }
    const Current c = current(scene);
    if (!c.object) return LineEnd::True;
    MeshObject* r = tagFacesFromMarks(c.object) > 0 ? rtPatchFaces(c.object, 1, kRtPatchAmount)
                                                    : rtPatchAll(c.object, kRtPatchAmount);
    return replaceCurrentInheriting(c, r);
}

// TESSELATECOOMAP: three length-2 passes and every face an island of its own.
LineEnd tessellateCoordinateMap(SceneContext* scene)
{
    const bool selection = duzAzedovSelectionMode == 1;
    const ObjectTable table = activeTable(scene);
    forEachTarget(scene, [&](MeshObject* object, int n) {
        MeshObject* r = tessellateIntoFaceIslands(object);
        if (!r) return;
        copyObjectName(r, object);
        // In selection mode only the name is carried over and the rest of the result stays as it
        // was built. For the current object its placement and kind are copied and the face marks
        // cleared.
        if (!selection) {
            inheritPlacement(r, object);
            clearTagsAndMarks(r);
        }
        replaceTableObject(table, n, r);
    });
    return LineEnd::True;
}

// TESSELATEBUMP a b: a passes, the heights of the scene's bump slots
// scaled by b / 100 (outward for world objects of a non-zero kind, inward
// otherwise), borders kept when b is not 0.
LineEnd tessellateBump(DuzAzedovLine& line)
{
    SceneContext* scene = line.scene;
    const int passes = readInt(line, 1);
    const int b = readInt(line, 2);
    // Has to live until the command ends, because each call of the bumped lambda hands
    // slots.data() on.
    std::vector<BumpSlotPixels> slots(kSceneTextureCount);
    for (int n = 0; n < kSceneTextureCount; ++n) {
        // Every scene slot gets an entry, usable or not, so that an entry's index stays equal to
        // its slot number.
        const TextureSlot& bump = scene->textureTables.bumps[static_cast<size_t>(n)];
        const bool usable = bump.inUse && bump.pixels && bump.width > 0 && bump.height > 0;
        // The pixel count is multiplied as size_t, since the product of two ints could overflow. A
        // usable slot of 256 by 128 counts 32768, an unusable one 0.
        slots[n] = {static_cast<uint8_t>(usable ? 1 : 0), bump.pixels, bump.width, bump.height,
                    usable ? static_cast<std::size_t>(bump.width) * static_cast<std::size_t>(bump.height) : 0};
    }
    const ObjectTable table = activeTable(scene);
    auto bumped = [&](MeshObject* object) {
        const float amount = static_cast<float>(b) / 100.0f;
        // With b = 50 a world object of kind 1 gets 0.5, while one of kind 0, or an added object,
        // gets -0.5.
        const float signedAmount = (!table.added && object->kind != 0) ? amount : -amount;
        return tessellateAndBump(passes, signedAmount, object, b != 0, slots.data(), kSceneTextureCount);
    };
    if (duzAzedovSelectionMode == 1) {
        forEachTarget(scene, [&](MeshObject* object, int n) {
            // The faces to work on are handed over as tags; in selection mode that is all of them,
            // marked or not.
            for (int f = 0; f < object->faceCount; ++f) object->faces[f].tag = 1;
            if (MeshObject* r = bumped(object)) replaceTableObject(table, n, r);
        });
        return LineEnd::True;
    }
    const Current c = current(scene);
    if (!c.object) return LineEnd::True;
    // No marks stands for the whole object, so every face is tagged instead of none.
    if (tagFacesFromMarks(c.object) == 0) {
        for (int f = 0; f < c.object->faceCount; ++f) c.object->faces[f].tag = 1;
    }
    return replaceCurrentInheriting(c, bumped(c.object));
}

// ALPHATESS and ALPHATESSHIGH: the marked faces trimmed to the opaque parts
// of their textures.
LineEnd alphaTessellate(SceneContext* scene, int passes)
{
    const Current c = current(scene);
    if (!c.object) return LineEnd::True;
    // Called for its effect on the tags; the count it returns is not needed here.
    tagFacesFromMarks(c.object);
    MeshObject* r = trimTransparentFaces(scene, c.object, passes);
    // Has to happen before the call below, which takes c.object out of its slot. inheritPlacement
    // does not cover drawFlags.
    if (r) r->drawFlags = c.object->drawFlags;  // the option bits come along too
    return replaceCurrentInheriting(c, r);
}

// DOUBLE and DISPATCHVERTICES: the later links run.
LineEnd markedVertexRebuild(SceneContext* scene, bool dispatch)
{
    // Needs the vertex switch that VERTICES SELECT turns on, and works on the current object only;
    // otherwise the line passes through without effect.
    if (duzAzedovSelectionMode != 0 || !scene->vertexMarksSet) return LineEnd::Continue;
    const Current c = current(scene);
    if (!c.object) return LineEnd::Continue;
    MeshObject* r = dispatch ? dispatchVertices(c.object) : doubleMarkedFaces(c.object);
    if (r) copyObjectName(r, c.object);
    replaceCurrent(c, r);
    return LineEnd::Continue;
}

LineEnd invertNormals(SceneContext* scene)
{
    if (duzAzedovSelectionMode == 1) {
        forEachTarget(scene, [](MeshObject* object, int) {
            inverseObjectOrientation(object);
            object->modified = 1;
        });
        return LineEnd::True;
    }
    MeshObject* object = currentTarget(scene);
    if (!object) return LineEnd::True;
    object->modified = 1;
    bool anyMarked = false;
    // Stops at the first marked face, as one is enough to limit the flip to marked faces. With
    // none marked every face is flipped.
    for (int f = 0; f < object->faceCount && !anyMarked; ++f) anyMarked = object->faces[f].select != 0;
    for (int f = 0; f < object->faceCount; ++f) {
        MeshFace& face = object->faces[f];
        if (anyMarked && !face.select) continue;
        // Exchanging two corners reverses the winding and with it the side the face shows: 4, 5, 6
        // becomes 4, 6, 5.
        std::swap(face.v[1], face.v[2]);
    }
    // The corner indices have changed, so the vertex pointers of the faces are renewed before the
    // normals are computed from the new order.
    refreshFaceVertexPointers(object);
    computeVertexNormals(object, -1);
    return LineEnd::True;
}

// ---- breaking ----

// Breaks world object index when it exists and has a kind; true when the
// table changed. A full world table has no room for a piece: refused.
bool breakOne(SceneContext* scene, int index, int mode)
{
    const ObjectTable table = worldTable(scene);
    MeshObject* object = tableObject(table, index);
    if (!object || object->kind == 0) return false;
    if (tableCount(table) >= table.capacity) return false;
    const int countBefore = tableCount(table);
    breakWorldObjectIntoPieces(scene, index, mode);
    // A break may add pieces to the table or put another object in the slot, so either sign counts
    // as a change. The old pointer is only compared, not followed, because its object may be gone
    // by now.
    return tableCount(table) != countBefore || table.objects[index] != object;
}

LineEnd afterBreak(bool broke)
{
    // The pieces are selected only after a real break, so a refused one does not touch the
    // selection.
    if (!broke) return LineEnd::False;
    selectBrokenPieces();
    return LineEnd::True;
}

LineEnd breakCommands(DuzAzedovLine& line)
{
    SceneContext* scene = line.scene;
    // Breaking works on the world table alone, so added mode turns the whole family down.
    if (duzAzedovAddedMode != 0) return LineEnd::False;
    if (line.is(0, "BROKEN")) {
        // breakLevelCount is not an argument of breakOne, so it has to be set before the call.
        breakLevelCount = readInt(line, 1);
        bool broke = false;
        if (duzAzedovSelectionMode == 1) {
            const ObjectTable table = worldTable(scene);
            // The second limit keeps n inside duzAzedovSelectionFlags. The count is read anew on
            // each turn, so pieces appended by an earlier break are visited too, and are broken in
            // turn if their own flag is 1.
            for (int n = 0; n < tableCount(table) && n < kModellingSelectionFlags; ++n) {
                if (duzAzedovSelectionFlags[n] == 1 && breakOne(scene, n, 0)) broke = true;
            }
        } else {
            broke = breakOne(scene, scene->currentObject, 0);
        }
        return afterBreak(broke);
    }
    if (line.is(0, "BROKE")) {
        // BROKE i n: the level count is the second number and the object index the first, while
        // BROKEN takes its level count from word 1.
        breakLevelCount = readInt(line, 2);
        return afterBreak(breakOne(scene, readInt(line, 1), 0));
    }
    if (line.is(0, "BROKEPATCH")) {
        const int index = readInt(line, 1);
        // The two patch variables are set before the object is checked, so they hold the new
        // numbers even when the command then returns False.
        breakPatchTarget = index;
        breakPatchObject = readInt(line, 2);
        MeshObject* object = tableObject(worldTable(scene), index);
        if (!object || object->kind == 0) return LineEnd::False;
        breakLevelCount = readInt(line, 3);
        return afterBreak(breakOne(scene, index, 0));
    }
    breakLevelCount = readInt(line, 2);  // BROKEDOWN i n
    // The one break command that passes mode 1; the others pass 0.
    return afterBreak(breakOne(scene, readInt(line, 1), 1));
}

// ---- smoothing, faces, flags and order ----

LineEnd nurbs(SceneContext* scene, bool low)
{
    // Both smoothers have the same signature, so one pointer serves the selection path and the
    // current-object path below.
    MeshObject* (*smooth)(MeshObject*) = low ? applyNurbsLow : applyNurbs;
    const ObjectTable table = activeTable(scene);
    if (duzAzedovSelectionMode == 1) {
        forEachTarget(scene, [&](MeshObject* object, int n) {
            // Reset on the old object ahead of the smoothing, so that tags from earlier commands
            // do not reach it.
            resetFaceTags(object);
            if (MeshObject* r = smooth(object)) replaceTableObject(table, n, r);
        });
        return LineEnd::True;
    }
    const Current c = current(scene);
    if (!c.object) return LineEnd::True;
    resetFaceTags(c.object);
    MeshObject* r = smooth(c.object);
    if (!r) return LineEnd::True;
    // The current object's result gets placement and kind from here, while the selection path
    // above takes the result as the smoother made it.
    inheritPlacement(r, c.object);
    clearTagsAndMarks(r);
    replaceCurrent(c, r);
    return LineEnd::True;
}

LineEnd toggleObjectFlag(DuzAzedovLine& line)
{
    const int n = readInt(line, 1);
    MeshObject* object = tableObject(activeTable(line.scene), n);
    // The table may hold more objects than there are flags, so n is checked against the flag count
    // as well.
    if (!object || n >= kModellingSelectionFlags) return LineEnd::True;  // no flag or no object: nothing
    duzAzedovSelectionFlags[n] = toggledSwitch(duzAzedovSelectionFlags[n]);
    object->modified = 1;
    return LineEnd::True;
}

// One triangle added to the current world object; negative references take
// new corners from the second world object, kept in place in the world.
LineEnd createFace(DuzAzedovLine& line)
{
    SceneContext* scene = line.scene;
    const ObjectTable table = worldTable(scene);
    MeshObject* c = tableObject(table, scene->currentObject);
    MeshObject* d = tableObject(table, scene->secondObject);
    // The world positions are read further down for corners taken from the second object. Both
    // objects lose their vertex marks here, even if a check below then ends the command.
    for (MeshObject* o : {c, d}) {
        if (!o) continue;
        computeObjectWorldVertices(o);
        for (int i = 0; i < o->vertexCount; ++i) o->vertices[i].mark = 0;
    }
    if (!c || c->faceCount <= 0) return LineEnd::True;  // no face to take the texture from
    int refs[3] = {readInt(line, 1), readInt(line, 2), readInt(line, 3)};
    int added = 0;
    // All three references are checked before anything is allocated, so a bad one leaves nothing
    // to undo. A negative r means vertex -1 - r of the second object: -1 is its vertex 0 and -4
    // its vertex 3.
    for (int r : refs) {
        if (r >= 0 && r >= c->vertexCount) return LineEnd::True;  // beyond the current object's vertices
        if (r < 0) {
            if (!d || -1 - static_cast<int64_t>(r) >= d->vertexCount) return LineEnd::True;
            // Each negative reference gets a new vertex of its own, even when two of them name the
            // same corner.
            ++added;
        }
    }
    Matrix4 placement, inverse;
    buildObjectPlacementMatrix(c, &placement);
    // The new object takes over c's placement, so this inverse turns world positions of the second
    // object into the local ones it has to store.
    mat4Invert(&inverse, &placement);
    MeshObject* n = newMeshObject();
    MeshObject_allocate(n, c->vertexCount + added, c->faceCount + 1);
    copyObjectName(n, c);
    for (int i = 0; i < c->vertexCount; ++i) n->vertices[i] = c->vertices[i];
    for (int f = 0; f < c->faceCount; ++f) n->faces[f] = c->faces[f];
    int next = c->vertexCount;
    // Each negative reference is overwritten with the index of its new vertex. With 8 vertices in
    // c and the words 2 -1 -4, vertices 0 and 3 of the second object become 8 and 9, and the face
    // is 2, 8, 9.
    for (int& r : refs) {
        if (r >= 0) continue;
        n->vertices[next].pos = vec3MulMatrix4(d->vertices[-1 - r].world, inverse, nullptr);
        r = next++;
    }
    MeshFace& face = n->faces[c->faceCount];
    // Starts from default values, so nothing but the corners and the texture is taken over from
    // elsewhere.
    face = MeshFace{};
    face.v[0] = refs[0], face.v[1] = refs[1], face.v[2] = refs[2];
    face.texture = c->faces[c->faceCount - 1].texture;
    // The first faces were copied from c together with their pointers, so they must be pointed at
    // the vertices of n before the normals are computed and before c leaves its slot.
    refreshFaceVertexPointers(n);
    computeVertexNormals(n, -1);
    inheritPlacement(n, c);
    replaceTableObject(table, scene->currentObject, n);
    return LineEnd::True;
}

LineEnd exchange(SceneContext* scene)
{
    if (duzAzedovSelectionMode != 0) return LineEnd::Continue;
    const ObjectTable table = activeTable(scene);
    const int a = scene->currentObject, b = scene->secondObject;
    const int count = tableCount(table);
    if (a < 0 || b < 0 || a >= count || b >= count) return LineEnd::Continue;
    // Only the pointers change places. currentObject and secondObject keep their numbers, so each
    // now names the other object; when the two are equal nothing moves.
    std::swap(table.objects[a], table.objects[b]);
    for (int n : {a, b}) {
        // Both indices lie inside the table, but a slot may still be empty, hence the test.
        if (table.objects[n]) table.objects[n]->modified = 1;
    }
    return LineEnd::Continue;
}

}  // namespace

LineEnd runRebuildCommands(DuzAzedovLine& line)
{
    SceneContext* scene = line.scene;
    const std::string& w0 = line.word(0);
    // A second word not known here returns Continue, so VERTICES SELECT and FACES SELECT are left
    // to runMarkingCommands.
    if (w0 == "VERTICES") {
        if (line.is(1, "MERGE")) return verticesMerge(scene);
        if (line.is(1, "SPLIT")) return verticesSplit(scene);
        return LineEnd::Continue;
    }
    if (w0 == "FACES") {
        if (line.is(1, "DEL")) return facesDelete(scene);
        if (line.is(1, "TESSELATE")) return tessellate(scene, true);
        return LineEnd::Continue;
    }
    if (w0 == "TESSELATE") return tessellate(scene, false);
    if (w0 == "TESSELATEROUND") return tessellateRound(line);
    if (w0 == "TESSELATELENGTH") return tessellateLength(line);
    if (w0 == "TESSELATECOOMAP") return tessellateCoordinateMap(scene);
    if (w0 == "TESSELATEBUMP") return tessellateBump(line);
    if (w0 == "ALPHATESS") return alphaTessellate(scene, 4);
    if (w0 == "ALPHATESSHIGH") return alphaTessellate(scene, 3);
    if (w0 == "RTPATCH") return rtPatch(scene);
    if (w0 == "DOUBLE") return markedVertexRebuild(scene, false);
    if (w0 == "DISPATCHVERTICES") return markedVertexRebuild(scene, true);
    if (w0 == "INVNORMALS") return invertNormals(scene);
    if (w0 == "NORMALIZE") {  // the later links run
        if (duzAzedovSelectionMode != 0) return LineEnd::Continue;
        const Current c = current(scene);
        // replaceCurrent ignores a null result, so the object then stays. Name, placement and kind
        // are not copied here and are whatever normalizeObjectToSphere returns.
        if (c.object) replaceCurrent(c, normalizeObjectToSphere(c.object));
        return LineEnd::Continue;
    }
    if (w0 == "BROKEN" || w0 == "BROKE" || w0 == "BROKEPATCH" || w0 == "BROKEDOWN") return breakCommands(line);
    if (w0 == "NURBSLOW") return nurbs(scene, true);
    if (w0 == "NURBS") return nurbs(scene, false);
    if (w0 == "WOS") return toggleObjectFlag(line);
    if (w0 == "CREATEFACE") return createFace(line);
    if (w0 == "XCHG") return exchange(scene);
    return LineEnd::Continue;
}
