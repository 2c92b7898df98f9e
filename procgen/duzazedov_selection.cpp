// The generation commands that choose what the others act on: the active
// table and the selection mode (TOGGLE, SETSEL), the moves of objects
// between the two tables (CONVERT), and the face marks by texture
// coordinate or position (MAP*, COO*) and their clearing (CLEAR TAG).
#include <cstring>

#include "mesh/face_extraction.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_orientation.h"
#include "mesh/scale_remesh.h"
#include "procgen/duzazedov_links.h"

namespace {

LineEnd toggle(DuzAzedovLine& line)
{
    if (line.is(1, "ADDED")) {
        duzAzedovAddedMode = toggledSwitch(duzAzedovAddedMode);
    } else if (line.is(1, "SELECTION")) {
        clearDuzAzedovSelection();
        duzAzedovSelectionMode = toggledSwitch(duzAzedovSelectionMode);
    }
    return LineEnd::True;
}

LineEnd setSelection(DuzAzedovLine& line)
{
    SceneContext* scene = line.scene;
    scene->faceMarksSet = 0;
    scene->vertexMarksSet = 0;
    clearDuzAzedovSelection();
    scene->currentObject = 0;
    scene->secondObject = 0;
    if (line.is(1, "ADDED")) {
        duzAzedovAddedMode = 1;
        duzAzedovSelectionMode = 0;
    } else if (line.is(1, "WORLD")) {
        duzAzedovAddedMode = 0;
        duzAzedovSelectionMode = 0;
    } else if (line.is(1, "SELECTION")) {
        duzAzedovSelectionMode = 1;
    } else if (line.is(1, "NOSELECTION")) {
        duzAzedovSelectionMode = 0;
    }
    return LineEnd::True;
}

// The settings every converted object gets in its new table.
void settleConverted(MeshObject* object, int kind)
{
    object->keyCount = 0;
    resetFaceTagsAndBounds(object);
    object->kind = kind;
}

// Moves added object n to the world table, turned inside out (the world
// keeps its exterior objects so); false when the world table is full or
// there is no object.
bool moveAddedToWorld(SceneContext* scene, int n)
{
    const ObjectTable added = addedTable(scene);
    const ObjectTable world = worldTable(scene);
    MeshObject* source = tableObject(added, n);
    if (!source || tableCount(world) >= world.capacity) return false;
    MeshObject* copy = MeshObject_duplicate(source);
    removeTableObject(added, n, true);
    MeshObject* object = duplicateInvertedObject(copy);
    deleteMeshObject(copy);
    const int index = appendTableObject(scene, world, object);
    if (index < 0) return false;
    settleConverted(object, 2);
    scene->secondObject = scene->currentObject = index;
    return true;
}

// Moves world object n to the added table; selection mode re-inverts an
// object of non-zero kind once, single mode turns it twice.
bool moveWorldToAdded(SceneContext* scene, int n, bool singleMode)
{
    const ObjectTable added = addedTable(scene);
    const ObjectTable world = worldTable(scene);
    MeshObject* source = tableObject(world, n);
    if (!source || tableCount(added) >= added.capacity) return false;
    MeshObject* copy = MeshObject_duplicate(source);
    if (singleMode && copy->kind != 0) inverseObjectOrientation(copy);
    removeTableObject(world, n, true);
    MeshObject* object = copy->kind != 0 ? duplicateInvertedObject(copy) : MeshObject_duplicate(copy);
    deleteMeshObject(copy);
    const int index = appendTableObject(scene, added, object);
    if (index < 0) return false;
    settleConverted(object, 0);
    scene->secondObject = scene->currentObject = index;
    duzAzedovAddedMode = 1;
    return true;
}

LineEnd convertToWorld(SceneContext* scene)
{
    if (duzAzedovSelectionMode == 1) {
        const ObjectTable added = addedTable(scene);
        for (int n = 0; n < tableCount(added) && n < kModellingSelectionFlags;) {
            if (!duzAzedovSelectionFlags[n] || !added.objects[n]) {
                ++n;
                continue;
            }
            if (!moveAddedToWorld(scene, n)) break;  // the world table is full
        }
    } else {
        moveAddedToWorld(scene, scene->currentObject);
    }
    duzAzedovAddedMode = 0;
    return LineEnd::True;
}

LineEnd convertToAdded(SceneContext* scene)
{
    if (duzAzedovSelectionMode != 1) {
        moveWorldToAdded(scene, scene->currentObject, true);
        return LineEnd::True;
    }
    const ObjectTable world = worldTable(scene);
    const int oldCount = tableCount(addedTable(scene));
    for (int n = 0; n < tableCount(world) && n < kModellingSelectionFlags;) {
        if (!duzAzedovSelectionFlags[n] || !world.objects[n]) {
            ++n;
            continue;
        }
        if (!moveWorldToAdded(scene, n, false)) break;  // the added table is full
    }
    const int newCount = tableCount(addedTable(scene));
    for (int n = 0; n < newCount && n < kModellingSelectionFlags; ++n)
        duzAzedovSelectionFlags[n] = n >= oldCount ? 1 : 0;
    return LineEnd::True;
}

enum class MarkTest { UBelow, UAbove, VBelow, VAbove, XAbove, YAbove, ZAbove, XBelow, YBelow, ZBelow };

struct MarkKeyword {
    const char* word;
    MarkTest test;
};

constexpr MarkKeyword kMarkKeywords[] = {
    {"MAPXINF05", MarkTest::UBelow}, {"MAPXSUP05", MarkTest::UAbove}, {"MAPYINF05", MarkTest::VBelow},
    {"MAPYSUP05", MarkTest::VAbove}, {"COOXPOS", MarkTest::XAbove},   {"COOYPOS", MarkTest::YAbove},
    {"COOZPOS", MarkTest::ZAbove},   {"COOXNEG", MarkTest::XBelow},   {"COOYNEG", MarkTest::YBelow},
    {"COOZNEG", MarkTest::ZBelow},
};

bool vertexPasses(const MeshVertex& v, MarkTest test)
{
    const float e = toleranceSmall;
    switch (test) {
    case MarkTest::UBelow: return v.uv.x < 0.5f - e;
    case MarkTest::UAbove: return v.uv.x > 0.5f + e;
    case MarkTest::VBelow: return v.uv.y < 0.5f - e;
    case MarkTest::VAbove: return v.uv.y > 0.5f + e;
    case MarkTest::XAbove: return v.pos.x > e;
    case MarkTest::YAbove: return v.pos.y > e;
    case MarkTest::ZAbove: return v.pos.z > e;
    case MarkTest::XBelow: return v.pos.x < -e;
    case MarkTest::YBelow: return v.pos.y < -e;
    case MarkTest::ZBelow: return v.pos.z < -e;
    }
    return false;
}

// Marks the faces of the current object with a vertex that passes; the later
// links still run.
void markFaces(SceneContext* scene, MarkTest test)
{
    if (duzAzedovSelectionMode != 0) return;
    MeshObject* object = currentTarget(scene);
    if (!object) return;
    for (int i = 0; i < object->faceCount; ++i) {
        MeshFace& face = object->faces[i];
        for (int k = 0; k < 3; ++k) {
            const int v = face.v[k];
            if (v >= 0 && v < object->vertexCount && vertexPasses(object->vertices[v], test)) {
                face.select = 1;
                break;
            }
        }
    }
    scene->faceMarksSet = 1;
}

LineEnd clearTags(DuzAzedovLine& line)
{
    if (!line.is(1, "TAG")) return LineEnd::Continue;
    const bool faces = line.is(2, "FACES");
    if (!faces && !line.is(2, "VERTICES")) return LineEnd::Continue;
    MeshObject* object = duzAzedovSelectionMode == 0 ? currentTarget(line.scene) : nullptr;
    if (object && faces) {
        for (int i = 0; i < object->faceCount; ++i) object->faces[i].select = 0;
    } else if (object) {
        for (int i = 0; i < object->vertexCount; ++i) object->vertices[i].mark = 0;
    }
    return LineEnd::True;
}

}  // namespace

LineEnd runSelectionCommands(DuzAzedovLine& line)
{
    const std::string& w0 = line.word(0);
    if (w0 == "TOGGLE") return toggle(line);
    if (w0 == "SETSEL") return setSelection(line);
    if (w0 == "CONVERT_TO_WORLD" || (w0 == "CONVERT" && line.is(1, "TO") && line.is(2, "WORLD"))) {
        return convertToWorld(line.scene);
    }
    // "CONVERT TO ADDED FIRST" is a command of its own, tested further down the chain.
    if (w0 == "CONVERT_TO_ADDED" ||
        (w0 == "CONVERT" && line.is(1, "TO") && line.is(2, "ADDED") && !line.is(3, "FIRST"))) {
        return convertToAdded(line.scene);
    }
    for (const MarkKeyword& k : kMarkKeywords) {
        if (w0 == k.word) {
            markFaces(line.scene, k.test);
            return LineEnd::Continue;
        }
    }
    if (w0 == "CLEAR") return clearTags(line);
    return LineEnd::Continue;
}
