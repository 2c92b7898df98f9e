// The generation commands that move objects between the tables (CONVERT TO
// ADDED FIRST, DETACH, EXTRACT), import model files (IMPORT3D) and fill and
// copy the object banks (LOADBANK, GETBANK), and the small current-object
// rows SELECTED, MOVETO, EULERS, VERTICES DUPLICATE and CLOSECLOSE.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/text_scan.h"
#include "mesh/face_extraction.h"
#include "mesh/face_topology.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_orientation.h"
#include "mesh/mesh_placement.h"
#include "mesh/model_loader.h"
#include "mesh/scale_remesh.h"
#include "mesh/vertex_normals.h"
#include "procgen/degenerate_faces.h"
#include "procgen/duzazedov_links.h"
#include "procgen/model_import.h"
#include "procgen/modelling_state.h"

namespace {

// Moves meshes between the world table, the added table, the object banks and an external model
// file, with runConversionCommands choosing the function from the line's words. An import spans
// several lines: OPEN loads the file, GET takes meshes out of it by name, CLOSE stores what was
// collected and releases the loader, and importState carries the progress between them. Commands
// that create an object usually also update currentObject and secondObject, which later commands
// read as their targets. Words that fit no command give LineEnd::Continue.
constexpr float kNearestStart = 10000000.0f;
constexpr float kLowestStart = 10000.0f;

// The import running between OPEN and CLOSE, shared by IMPORT3D and LOADBANK.
struct ImportState {
    bool open = false;
    bool merge = false;
    bool toAdded = false;
    bool ground = false;
    int bank = -1;  // LOADBANK: 0 to 3
    MeshBuilder builder{};
    bool builderMade = false;
};
ImportState importState;

// The builder must be destroyed before the state is overwritten, since the reset loses its
// contents. It is destroyed only if it was initialised, which builderMade records.
void endImport()
{
    if (importState.builderMade) MeshBuilder_destroy(&importState.builder);
    releaseModel(&modelLoader());
    importState = ImportState{};
}

std::string parentheses(const DuzAzedovLine& line, int n) { return strParenthesesContent(line.word(n).c_str()); }

// An import still open is dropped first, without storing what its builder had gathered. If loading
// fails, open stays false and a following GET or CLOSE does nothing.
bool openImport(SceneContext* scene, const std::string& path)
{
    if (importState.open) endImport();
    ModelLoader& loader = modelLoader();
    loader.device = scene->device;
    setModelOption(&loader, 2, 0);
    setModelOption(&loader, 0, 0);
    if (!loadImportModel(scene, &loader, path)) return false;
    MeshBuilder_initLarge(&importState.builder);
    importState.builderMade = true;
    importState.open = true;
    return true;
}

// The named model object's mesh, its own transform baked in and its normals
// recomputed, as a new object; null when the name is unknown or has no mesh.
MeshObject* takeModelMesh(const std::string& name, bool clearTextures)
{
    ModelNode* node = findModelNodeByName(&modelLoader(), name.c_str());
    if (!node || !node->mesh) return nullptr;
    // Works on a duplicate, so the loaded model is unchanged and the same name can be fetched
    // again. The caller owns the result.
    MeshObject* mesh = MeshObject_duplicate(node->mesh);
    if (!mesh) return nullptr;
    if (clearTextures) {
        for (int f = 0; f < mesh->faceCount; ++f) mesh->faces[f].texture = mesh->faces[f].texture2 = 0;
    }
    // The normals are recomputed after the transform, because they have to follow the moved
    // vertices.
    transformLocalVertices(mesh, &node->matrices[kModelOutput], &node->matrices[kModelOutput]);
    computeVertexNormalsAllFaces(mesh);
    return mesh;
}

// Looks currentObject up in the world table whichever table is active, and gives the origin when
// no object is found there.
Vector3 currentWorldPosition(SceneContext* scene)
{
    const MeshObject* o = tableObject(worldTable(scene), scene->currentObject);
    return o ? o->position : Vector3{0, 0, 0};
}

void appendImportedAdded(SceneContext* scene, MeshObject* object)
{
    const ObjectTable added = addedTable(scene);
    object->keyCount = 0;
    resetFaceTagsAndBounds(object);
    object->rotation = {0, 0, 0};
    object->position = currentWorldPosition(scene);
    object->kind = 0;
    // The name contains the slot number, so it can be written only after the append: an object
    // that lands in slot 3 becomes WOA 3. A negative result leaves the object untouched.
    const int n = appendTableObject(scene, added, object);
    if (n >= 0) std::snprintf(object->name, kMeshNameSize, "WOA %d", n);
}

// A mesh goes one of three ways: into the builder when merging, where the temporary is freed at
// once, to the added table, or to the world table under its model name.
void importGet(SceneContext* scene, const std::string& name)
{
    if (!importState.open || importState.bank >= 0) return;
    MeshObject* mesh = takeModelMesh(name, true);
    if (!mesh) return;
    if (importState.merge) {
        MeshBuilder_appendLocal(&importState.builder, mesh);
        deleteMeshObject(mesh);
        return;
    }
    if (importState.toAdded) {
        appendImportedAdded(scene, mesh);
        return;
    }
    const ObjectTable world = worldTable(scene);
    std::snprintf(mesh->name, kMeshNameSize, "%s", name.c_str());
    resetFaceTagsAndBounds(mesh);
    mesh->rotation = {0, 0, 0};
    mesh->kind = 0;
    Vector3 anchor = {0, 0, 0};
    // Without a current object or any world object the origin serves as anchor, and index 0
    // becomes current, the slot the first import takes in an empty table.
    if (scene->currentObject >= 0 && tableCount(world) > 0) anchor = currentWorldPosition(scene);
    else scene->currentObject = 0;
    // The mean has to be read before centring removes it from the vertices. It moves into the
    // position instead: a mean of (5, 0, 0) with an anchor at (10, 0, 2) gives (15, 0, 2).
    const Vector3 mean = mesh->vertexCount > 0 ? getVerticesMean(mesh) : Vector3{0, 0, 0};
    if (mesh->vertexCount > 0) centerObjectOnMean(mesh);
    mesh->position = {mean.x + anchor.x, mean.y + anchor.y, mean.z + anchor.z};
    appendTableObject(scene, world, mesh);
}

// Without merge the objects were already stored by each GET, so closing just releases the import.
// A merged world object sits at the origin with its vertices uncentred and becomes the current
// object, the former one becoming the second.
void importClose(SceneContext* scene)
{
    if (!importState.open || importState.bank >= 0) return;
    if (importState.merge) {
        if (MeshObject* merged = MeshBuilder_emit(&importState.builder)) {
            if (importState.toAdded) {
                appendImportedAdded(scene, merged);
            } else {
                resetFaceTagsAndBounds(merged);
                merged->rotation = merged->position = {0, 0, 0};
                merged->kind = 0;
                const int n = appendTableObject(scene, worldTable(scene), merged);
                if (n >= 0) {
                    scene->secondObject = scene->currentObject;
                    scene->currentObject = n;
                }
            }
        }
    }
    endImport();
}

// SET just records flags that GET and CLOSE read later, so it has to come before the first GET: a
// mesh fetched before SET MERGE is stored as an object of its own.
LineEnd import3d(DuzAzedovLine& line)
{
    SceneContext* scene = line.scene;
    if (line.is(1, "OPEN")) {
        openImport(scene, parentheses(line, 2));
    } else if (line.is(1, "SET")) {
        if (line.is(2, "MERGE")) importState.merge = true;
        else if (line.is(2, "TO")) importState.toAdded = true;
    } else if (line.is(1, "GET")) {
        importGet(scene, parentheses(line, 2));
    } else if (line.is(1, "CLOSE")) {
        importClose(scene);
    } else {
        return LineEnd::Continue;
    }
    return LineEnd::True;
}

// OPEN is the third word here because the bank number comes before it, as in (2) OPEN. The number
// must be from 0 to kObjectBanks - 1.
LineEnd loadBank(DuzAzedovLine& line)
{
    SceneContext* scene = line.scene;
    if (line.is(2, "OPEN")) {
        int bank = -1;
        if (std::sscanf(parentheses(line, 1).c_str(), "%d", &bank) != 1 || bank < 0 || bank >= kObjectBanks) {
            return LineEnd::True;  // no such bank
        }
        // The bank is set after openImport, which may reset the whole state while ending an
        // earlier import and would wipe a bank set before it.
        if (openImport(scene, parentheses(line, 3))) importState.bank = bank;
    } else if (line.is(1, "TOP")) {
        if (importState.open) importState.ground = true;
    } else if (line.is(1, "GET")) {
        if (importState.open && importState.bank >= 0) {
            if (MeshObject* mesh = takeModelMesh(parentheses(line, 2), false)) {
                MeshBuilder_appendLocal(&importState.builder, mesh);
                deleteMeshObject(mesh);
            }
        }
    } else if (line.is(1, "CLOSE")) {
        if (importState.open && importState.bank >= 0) {
            MeshObject*& slot = objectBank[importState.bank];
            // The old bank mesh is freed only once a new one exists, so an import that yields
            // nothing leaves the bank as it was.
            if (MeshObject* object = MeshBuilder_emit(&importState.builder)) {
                deleteMeshObject(slot);
                slot = object;
                if (object->vertexCount > 0) centerObjectOnMean(object);
                // Shifts the mesh so that its lowest vertex lies at height 0: heights from -2 to 2
                // become 0 to 4. It follows the centring, which would otherwise undo it; x and z
                // stay centred.
                if (importState.ground) {
                    float lowest = kLowestStart;
                    for (int i = 0; i < object->vertexCount; ++i) lowest = std::min(lowest, object->vertices[i].pos.y);
                    for (int i = 0; i < object->vertexCount; ++i) object->vertices[i].pos.y -= lowest;
                }
            }
            endImport();
        }
    } else if (!line.is(1, "TEX")) {
        return LineEnd::Continue;  // not a form of the command
    }
    return LineEnd::True;
}

// Copies the current object into bank n, with its placement cleared; a missing or unreadable
// number means bank 0. The old bank mesh is freed after the copy has succeeded.
LineEnd getBank(DuzAzedovLine& line)
{
    int n = 0;
    if (std::sscanf(line.word(1).c_str(), "%d", &n) != 1) n = 0;
    SceneContext* scene = line.scene;
    MeshObject* current = currentTarget(scene);
    if (n < 0 || n >= kObjectBanks || !current) return LineEnd::True;
    const bool world = !activeTable(scene).added;
    // Only a world object with a non-zero kind is copied inverted; objects of the added table are
    // duplicated as they are.
    MeshObject* copy = world && current->kind != 0 ? duplicateInvertedObject(current) : MeshObject_duplicate(current);
    if (!copy) return LineEnd::True;
    copy->position = copy->rotation = {0, 0, 0};
    deleteMeshObject(objectBank[n]);
    objectBank[n] = copy;
    return LineEnd::True;
}

// Puts the copy at added slot 0, every added object (with its prop tag)
// one slot up; false when the added table is full.
bool insertAddedFirst(SceneContext* scene, MeshObject* copy)
{
    const ObjectTable added = addedTable(scene);
    const int count = tableCount(added);
    if (count >= added.capacity) return false;
    MeshObject* object = copy->kind != 0 ? duplicateInvertedObject(copy) : MeshObject_duplicate(copy);
    if (!object) return false;
    // Runs from the top down so that no entry is overwritten before it has moved. With 3 objects,
    // 2 goes to 3, 1 to 2 and 0 to 1. The capacity test above guarantees that slot count exists.
    for (int n = count; n > 0; --n) {
        added.objects[n] = added.objects[n - 1];
        scene->package.addedTags[n] = scene->package.addedTags[n - 1];
    }
    added.objects[0] = object;
    scene->package.addedTags[0] = 0;
    object->keyCount = 0;
    resetFaceTagsAndBounds(object);
    object->kind = 0;
    // The new object becomes both current and second, and the added table becomes the active one.
    // The caller still owns the copy it passed in.
    scene->currentObject = scene->secondObject = 0;
    duzAzedovAddedMode = 1;
    *added.count = count + 1;
    return true;
}

LineEnd convertToAddedFirst(SceneContext* scene)
{
    const ObjectTable world = worldTable(scene);
    if (duzAzedovSelectionMode == 1) {
        int converted = 0;
        // The index advances only past objects that stay, since a removal brings another one to
        // slot i. The copy is made before the removal because the original may not be used after
        // it.
        for (int i = 0; i < tableCount(world) && i < kModellingSelectionFlags;) {
            MeshObject* object = world.objects[i];
            if (!object || !duzAzedovSelectionFlags[i] || tableCount(addedTable(scene)) >= kSceneAddedObjects) {
                ++i;
                continue;
            }
            MeshObject* copy = MeshObject_duplicate(object);
            removeTableObject(world, i, true);  // the last object, with its flag, comes to i
            if (copy && insertAddedFirst(scene, copy)) ++converted;
            deleteMeshObject(copy);
        }
        // Each insertion went to slot 0, so the converted objects fill the first added slots, the
        // latest in front. After 3 conversions flags 0, 1 and 2 are set and the rest cleared,
        // which keeps the same objects selected in their new table.
        for (int n = 0; n < kModellingSelectionFlags; ++n) duzAzedovSelectionFlags[n] = n < converted ? 1 : 0;
        return LineEnd::True;
    }
    MeshObject* object = tableObject(world, scene->currentObject);
    // Tested before anything is removed, so that a full added table leaves the world object in
    // place.
    if (!object || tableCount(addedTable(scene)) >= kSceneAddedObjects) return LineEnd::True;
    MeshObject* copy = MeshObject_duplicate(object);
    if (!copy) return LineEnd::True;
    if (copy->kind != 0) inverseObjectOrientation(copy);
    removeTableObject(world, scene->currentObject, false);
    insertAddedFirst(scene, copy);
    deleteMeshObject(copy);
    return LineEnd::True;
}

// A word that is missing or not a number counts as 0, so MOVETO 5 x 2 gives (5, 0, 2). The values
// replace the old position or rotation instead of adding to it, and apply outside selection mode
// only.
LineEnd readPlacement(DuzAzedovLine& line, bool rotation)
{
    Vector3 v = {0, 0, 0};
    float* c[3] = {&v.x, &v.y, &v.z};
    for (int k = 0; k < 3; ++k) {
        if (std::sscanf(line.word(1 + k).c_str(), "%f", c[k]) != 1) *c[k] = 0.0f;
    }
    if (duzAzedovSelectionMode != 0) return LineEnd::True;
    if (MeshObject* object = currentTarget(line.scene)) (rotation ? object->rotation : object->position) = v;
    return LineEnd::True;
}

// Appends a copy of each marked vertex and moves the marks to the copies. With vertices 1 and 3 of
// 4 marked, the copies become 4 and 5. The originals keep their indices, so the faces still refer
// to the same vertices.
LineEnd duplicateMarkedVertices(SceneContext* scene)
{
    MeshObject* object = currentTarget(scene);
    if (!object) return LineEnd::True;
    int marked = 0;
    for (int i = 0; i < object->vertexCount; ++i) marked += object->vertices[i].mark ? 1 : 0;
    // The morph keys hold one entry per vertex: an object with keys keeps its vertices.
    if (marked > 0 && object->keyCount > 0) return LineEnd::True;
    const int count = object->vertexCount;
    MeshVertex* vertices = new MeshVertex[size_t(count + marked)]();
    int next = count;
    for (int i = 0; i < count; ++i) {
        const bool isMarked = object->vertices[i].mark != 0;
        vertices[i] = object->vertices[i];
        vertices[i].mark = 0;
        vertices[i].work = 0;
        if (isMarked) {
            vertices[next] = object->vertices[i];
            vertices[next].mark = 1;
            ++next;
        }
    }
    delete[] object->vertices;
    object->vertices = vertices;
    object->vertexCount = count + marked;
    // The faces also hold pointers to their vertices, which would still point into the freed array
    // without this.
    refreshFaceVertexPointers(object);
    object->modified = 1;
    return LineEnd::True;
}

// Moves the current object, without turning it, so that its marked vertex lands on the nearest
// vertex of the second object. Both must be world objects, and their world vertices are computed
// first so that the distances share one space.
LineEnd closeClose(SceneContext* scene)
{
    if (duzAzedovAddedMode != 0) return LineEnd::True;
    const ObjectTable world = worldTable(scene);
    MeshObject* current = tableObject(world, scene->currentObject);
    MeshObject* second = tableObject(world, scene->secondObject);
    if (!current || !second) return LineEnd::True;
    computeObjectWorldVertices(current);
    computeObjectWorldVertices(second);
    int last = -1;
    for (int i = 0; i < current->vertexCount; ++i) {
        // With several marked vertices the one with the highest index counts.
        if (current->vertices[i].mark) last = i;
    }
    if (last < 0 || second->vertexCount == 0) return LineEnd::True;
    const Vector3 p = current->vertices[last].world;
    float best = kNearestStart;
    int nearest = -1;
    for (int i = 0; i < second->vertexCount; ++i) {
        const Vector3 d = vec3Subtract(second->vertices[i].world, p, nullptr);
        const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // Of equally near vertices the first is kept. A vertex at kNearestStart or farther is not
        // accepted, and if none is nearer the object does not move.
        if (distance < best) {
            best = distance;
            nearest = i;
        }
    }
    // The offset is the way from the marked vertex to its match: from (1, 0, 0) to (4, 0, 0) the
    // position grows by (3, 0, 0).
    if (nearest >= 0) vec3AddInPlace(&current->position, vec3Subtract(second->vertices[nearest].world, p, nullptr));
    return LineEnd::True;
}

// Overwrites the face tags with 1 for marked and 0 for unmarked faces, the two values that detach
// and extract pass to extractTaggedFaces.
void tagMarkedFaces(MeshObject* object)
{
    for (int f = 0; f < object->faceCount; ++f) object->faces[f].tag = object->faces[f].select ? 1 : 0;
}

LineEnd detach(SceneContext* scene)
{
    const ObjectTable table = activeTable(scene);
    MeshObject* object = tableObject(table, scene->currentObject);
    if (!object) return LineEnd::True;
    const ObjectTable world = worldTable(scene);
    // Checked before the split, so that the object does not lose its marked faces when the world
    // table has no room for them.
    if (tableCount(world) >= world.capacity) return LineEnd::True;
    tagMarkedFaces(object);
    MeshObject* kept = extractTaggedFaces(object, 0);
    MeshObject* part = extractTaggedFaces(object, 1);
    if (!kept || !part) {  // no face or every face marked
        deleteMeshObject(kept);
        deleteMeshObject(part);
        return LineEnd::True;
    }
    clearFaceMarks(kept);
    clearFaceMarks(part);
    // The unmarked faces take over the old slot, while the marked ones become a new world object
    // that is made current.
    replaceTableObject(table, scene->currentObject, kept);
    clearMeshTags(part);
    part->rotation = {0, 0, 0};
    part->position = currentWorldPosition(scene);
    part->kind = 0;
    const int n = appendTableObject(scene, world, part);
    if (n >= 0) {
        scene->secondObject = scene->currentObject;
        scene->currentObject = n;
    }
    return LineEnd::True;
}

// Unlike detach, the source keeps all its faces and its marks; only its tags are rewritten. The
// copy joins the same table and becomes current.
LineEnd extract(SceneContext* scene)
{
    const ObjectTable table = activeTable(scene);
    MeshObject* object = tableObject(table, scene->currentObject);
    if (!object) return LineEnd::True;
    tagMarkedFaces(object);
    MeshObject* part = extractTaggedFaces(object, 1);
    if (!part) return LineEnd::True;
    clearFaceMarks(part);
    const int n = appendTableObject(scene, table, part);
    if (n >= 0) {
        scene->secondObject = scene->currentObject;
        scene->currentObject = n;
    }
    return LineEnd::True;
}

}  // namespace

LineEnd runConversionCommands(DuzAzedovLine& line)
{
    SceneContext* scene = line.scene;
    const std::string& w0 = line.word(0);
    if (w0 == "CONVERT_TO_ADDED_FIRST" ||
        (w0 == "CONVERT" && line.is(1, "TO") && line.is(2, "ADDED") && line.is(3, "FIRST"))) {
        return convertToAddedFirst(scene);
    }
    if (w0 == "IMPORT3D") return import3d(line);
    if (w0 == "LOADBANK") return loadBank(line);
    if (w0 == "GETBANK") return getBank(line);
    // The former current index moves to secondObject, so two selections set up a pair: SELECTED 2
    // and then SELECTED 5 make CLOSECLOSE move object 5 towards object 2. An unreadable number
    // counts as 0.
    if (w0 == "SELECTED") {
        int n = 0;
        if (std::sscanf(line.word(1).c_str(), "%d", &n) != 1) n = 0;
        scene->secondObject = scene->currentObject;
        scene->currentObject = n;
        return LineEnd::True;
    }
    if (w0 == "MOVETO") return readPlacement(line, false);
    if (w0 == "EULERS") return readPlacement(line, true);
    if (w0 == "VERTICES" && line.is(1, "DUPLICATE")) return duplicateMarkedVertices(scene);
    if (w0 == "CLOSECLOSE") return closeClose(scene);
    if (w0 == "DETACH") return detach(scene);
    if (w0 == "EXTRACT") return extract(scene);
    return LineEnd::Continue;
}
