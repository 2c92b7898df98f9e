// The generation commands that set and clear the face and vertex marks the
// other commands act on, set the texture numbers of every face and the
// reflection parameters of a world object, and turn groups of marked faces
// upright.
#include <cstring>
#include <vector>

#include "mesh/face_topology.h"
#include "mesh/marching_shape.h"
#include "mesh/mesh_object.h"
#include "procgen/duzazedov_links.h"

namespace {

// Runs a script line against the marks on a mesh: runMarkingCommands matches the first word and
// hands the line to one helper, or returns Continue so that later links can try it. The marks live
// in vertices[].mark and faces[].select, while the scene switches vertexMarksSet and faceMarksSet
// decide which of the two TAG and TAGALL write. A script therefore has to use a SELECT command
// first, which flips the switches and carries marks over from one kind to the other. The texture
// and reflection commands ignore marks.
constexpr int kReflectionSlots = 6;
constexpr float kReflectionStepDefault = 0.01f;

// Turns the vertex switch over and the face switch off, so neither SELECT command leaves both on.
// If the face switch was on, the vertex marks are rebuilt from the marked faces: with only face 2,
// 3, 5 marked, exactly vertices 2, 3 and 5 end up marked. In selection mode only the switches
// change.
LineEnd selectVertices(SceneContext* scene)
{
    // Read before anything changes, because the face switch is cleared at the end.
    const bool fromFaces = scene->faceMarksSet != 0;
    scene->vertexMarksSet = toggledSwitch(scene->vertexMarksSet);
    MeshObject* object = duzAzedovSelectionMode == 0 ? currentTarget(scene) : nullptr;
    if (fromFaces && object) {
        for (int i = 0; i < object->vertexCount; ++i) object->vertices[i].mark = 0;
        for (int i = 0; i < object->faceCount; ++i) {
            const MeshFace& face = object->faces[i];
            if (!face.select) continue;
            for (int v : face.v) {
                if (v >= 0 && v < object->vertexCount) object->vertices[v].mark = 1;
            }
        }
    }
    scene->faceMarksSet = 0;
    return LineEnd::True;
}

// The reverse of selectVertices, but wider: one marked corner is enough to mark a face. Going to
// vertices and back can therefore grow the marks: with faces 0, 1, 2 and 2, 3, 4, marking the
// first marks vertex 2, and the way back marks both.
LineEnd selectFaces(SceneContext* scene)
{
    const bool fromVertices = scene->vertexMarksSet != 0;
    scene->faceMarksSet = toggledSwitch(scene->faceMarksSet);
    MeshObject* object = duzAzedovSelectionMode == 0 ? currentTarget(scene) : nullptr;
    if (fromVertices && object) {
        for (int i = 0; i < object->faceCount; ++i) {
            MeshFace& face = object->faces[i];
            face.select = 0;
            for (int v : face.v) {
                if (v >= 0 && v < object->vertexCount && object->vertices[v].mark) face.select = 1;
            }
        }
    }
    scene->vertexMarksSet = 0;
    return LineEnd::True;
}

// TAG and UNTAG: the index words from word 1 on; a word that holds no number,
// or an index outside the object, marks nothing.
template <class F>
void forEachIndexWord(const DuzAzedovLine& line, int limit, F&& f)
{
    // Starts behind the command word. With TAG 3 x 9 and a limit of 8, f runs once, with 3.
    for (int n = 1; n < line.words.count(); ++n) {
        int32_t index = 0;
        if (readCommandInt(line.word(n), &index) && index >= 0 && index < limit) f(index);
    }
}

LineEnd tag(DuzAzedovLine& line)
{
    SceneContext* scene = line.scene;
    MeshObject* object = currentTarget(scene);
    if (!object) return LineEnd::True;
    if (scene->vertexMarksSet) {
        forEachIndexWord(line, object->vertexCount, [&](int v) { object->vertices[v].mark = 1; });
    }
    if (scene->faceMarksSet) {
        forEachIndexWord(line, object->faceCount, [&](int f) { object->faces[f].select = 1; });
    }
    return LineEnd::True;
}

LineEnd untag(DuzAzedovLine& line)
{
    MeshObject* object = currentTarget(line.scene);
    if (object && line.scene->faceMarksSet) {
        forEachIndexWord(line, object->faceCount, [&](int f) { object->faces[f].select = 0; });
    }
    return LineEnd::True;
}

LineEnd tagAll(SceneContext* scene)
{
    MeshObject* object = currentTarget(scene);
    if (!object) return LineEnd::True;
    if (scene->vertexMarksSet) {
        for (int i = 0; i < object->vertexCount; ++i) object->vertices[i].mark = 1;
    }
    if (scene->faceMarksSet) {
        for (int i = 0; i < object->faceCount; ++i) object->faces[i].select = 1;
    }
    return LineEnd::True;
}

// Also clears the tag field that tagConnectedFaces spreads through. Null is accepted because
// tagsReset passes table entries on unchecked.
void clearObjectTags(MeshObject* object)
{
    if (!object) return;
    for (int i = 0; i < object->faceCount; ++i) {
        object->faces[i].tag = 0;
        object->faces[i].select = 0;
    }
    for (int i = 0; i < object->vertexCount; ++i) object->vertices[i].mark = 0;
}

LineEnd tagsReset(DuzAzedovLine& line)
{
    if (!line.is(1, "RESET")) return LineEnd::True;
    // Both tables are cleared in full, whatever the current object, the mode or the switches.
    for (const ObjectTable& table : {worldTable(line.scene), addedTable(line.scene)}) {
        for (int n = 0; n < tableCount(table); ++n) clearObjectTags(table.objects[n]);
    }
    return LineEnd::True;
}

// Marks every face connected to face start: the neighbours across shared
// vertex indices, or with welded across coincident vertices.
void tagConnectedFaces(MeshObject* object, int start, bool welded)
{
    // The neighbour links have to be computed first, as the sweeps below get from face to face
    // through them.
    if (welded) {
        computeFaceNeighboursWelded(object);
    } else {
        computeFaceNeighbours(object);
    }
    const int faces = object->faceCount;
    object->faces[start].tag = 1;
    // Sweeps until a pass adds nothing. A further pass needs a tag that went from 0 to 1, and tags
    // are not taken back, so the loop ends. For a strip of faces 0-1-2 started at 2, the first
    // sweep reaches 1, the second 0, and the third finds nothing new.
    for (bool changed = true; changed;) {
        changed = false;
        for (int i = 0; i < faces; ++i) {
            if (object->faces[i].tag != 1) continue;
            for (int k = 0; k < 3; ++k) {
                const int n = object->faces[i].neighbour[k];
                if (n >= 0 && n < faces && object->faces[n].tag == 0) {
                    object->faces[n].tag = 1;
                    changed = true;
                }
            }
        }
    }
    for (int i = 0; i < faces; ++i) {
        // Faces tagged before the call count as well, so tags add up over several calls until they
        // are reset.
        if (object->faces[i].tag != 0) object->faces[i].select = 1;
    }
}

LineEnd tagClose(DuzAzedovLine& line, bool welded)
{
    MeshObject* object = currentTarget(line.scene);
    int32_t start = 0;
    if (object && readCommandInt(line.word(1), &start) && start >= 0 && start < object->faceCount) {
        tagConnectedFaces(object, start, welded);
    }
    return LineEnd::True;
}

LineEnd texture(DuzAzedovLine& line, bool second)
{
    int32_t n = 0;
    if (!readCommandInt(line.word(1), &n) || n < -32768 || n > 32767) return LineEnd::True;  // no 16-bit number
    forEachTarget(line.scene, [&](MeshObject* object, int) {
        // Every face takes the number, marked or not; the range test above keeps the cast from
        // changing it.
        for (int i = 0; i < object->faceCount; ++i) {
            if (second) {
                object->faces[i].texture2 = static_cast<int16_t>(n);
            } else {
                object->faces[i].texture = static_cast<int16_t>(n);
            }
        }
    });
    return LineEnd::True;
}

MeshObject* currentWorldObject(SceneContext* scene)
{
    // Null in added mode, which makes REFLECTALL and REFLECT do nothing there.
    return duzAzedovAddedMode == 0 ? tableObject(worldTable(scene), scene->currentObject) : nullptr;
}

LineEnd reflectAll(DuzAzedovLine& line)
{
    MeshObject* object = currentWorldObject(line.scene);
    if (!object) return LineEnd::True;
    const int32_t count = commandInt(line.word(1));
    const float step = commandFloat(line.word(2), kReflectionStepDefault);
    for (int i = 0; i < kReflectionSlots; ++i) {
        object->planeNb[i] = count;
        object->planeStep[i] = step;
    }
    return LineEnd::True;
}

LineEnd reflect(DuzAzedovLine& line)
{
    MeshObject* object = currentWorldObject(line.scene);
    const int32_t slot = commandInt(line.word(1));
    // The slot indexes planeNb and planeStep, so only 0 to 5 may pass.
    if (!object || slot < 0 || slot >= kReflectionSlots) return LineEnd::True;
    object->planeNb[slot] = commandInt(line.word(2));
    object->planeStep[slot] = commandFloat(line.word(3), kReflectionStepDefault);
    return LineEnd::True;
}

LineEnd orientation(DuzAzedovLine& line)
{
    if (!line.is(1, "VERTICAL")) return LineEnd::Continue;  // the later links run on
    MeshObject* object = currentTarget(line.scene);
    if (object && line.scene->faceMarksSet) orientFaceGroupsVertical(object);
    return LineEnd::True;
}

}  // namespace

LineEnd runMarkingCommands(DuzAzedovLine& line)
{
    // VERTICES or FACES with another second word falls through to the Continue at the end, which
    // leaves VERTICES MERGE, for one, to runRebuildCommands.
    const std::string& w0 = line.word(0);
    if (w0 == "VERTICES" && line.is(1, "SELECT")) return selectVertices(line.scene);
    if (w0 == "FACES" && line.is(1, "SELECT")) return selectFaces(line.scene);
    if (w0 == "TAG") return tag(line);
    if (w0 == "TAGALL") return tagAll(line.scene);
    if (w0 == "UNTAG") return untag(line);
    if (w0 == "TAGS") return tagsReset(line);
    if (w0 == "FULLTAGCLOSE") return tagClose(line, true);
    if (w0 == "TAGCLOSE") return tagClose(line, false);
    if (w0 == "TEXTURE") return texture(line, false);
    if (w0 == "TEXTUREENV") return texture(line, true);
    if (w0 == "REFLECTALL") return reflectAll(line);
    if (w0 == "REFLECT") return reflect(line);
    if (w0 == "ORIENTATION") return orientation(line);
    return LineEnd::Continue;
}
