// The generation commands that move an object's origin without moving its
// surface (BOUNDING CENTER, CENTERSIMILI, BOUNDCENTERSIMILI,
// RECENTERVERTICESCLOSE), move the surface against the origin
// (RECENTERVERTICES, ALIGNGROUND, the ALIGN family), or transform the local
// vertices directly (ROT, FLIP, SCALE MUL); CENTER repairs objects that hold
// invalid numbers.
#include <algorithm>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/smoothing_subdivision.h"
#include "procgen/duzazedov_edit_table.h"
#include "procgen/duzazedov_links.h"

namespace {

constexpr int kCodeRotX = 42;
constexpr int kCodeRotY = 43;
constexpr int kCodeRotZ = 44;
constexpr int kCodeScaleMul = 45;
constexpr float kSimilarBoxStart = 100000.0f;  // the CENTERSIMILI family's bounds search
constexpr float kAlignBoxStart = 10000.0f;     // the ALIGN family's
constexpr float kGroundStart = -10000000.0f;   // ALIGNGROUND's highest-vertex search

// The rotation baked into the vertices and normals, then the origin moved to
// the centre of the local box; the surface keeps its place in the world.
void boundingCenter(MeshObject* object)
{
    Matrix4 m;
    mat4Identity(&m);
    mat4MulEulersDegreesVec(&m, &object->rotation);
    transformLocalVertices(object, &m, &m);
    object->rotation = {0, 0, 0};
    const Vector3 c = centerObjectOnBounds(object);
    vec3AddInPlace(&object->position, c);
    object->modified = 1;
}

LineEnd removeNans(SceneContext* scene)
{
    for (const ObjectTable& table : {worldTable(scene), addedTable(scene)}) {
        for (int n = 0; n < tableCount(table); ++n) {
            MeshObject* object = table.objects[n];
            if (object && object->modified) removeNanGeometry(object);
        }
    }
    return LineEnd::True;
}

// The objects of the active table whose flag is set, whatever the selection
// mode says.
template <class F>
void forEachFlagged(SceneContext* scene, F&& f)
{
    const ObjectTable table = activeTable(scene);
    const int count = std::min(tableCount(table), kModellingSelectionFlags);
    for (int n = 0; n < count; ++n) {
        if (duzAzedovSelectionFlags[n] && table.objects[n]) f(table.objects[n]);
    }
}

// The flagged objects share one origin: the mean of all their world vertices
// (byMean) or the centre of their common world box. Their surfaces stay.
LineEnd centerSimilar(SceneContext* scene, bool byMean)
{
    Vector3 sum = {0, 0, 0};
    Vector3 lo = {kSimilarBoxStart, kSimilarBoxStart, kSimilarBoxStart};
    Vector3 hi = {-kSimilarBoxStart, -kSimilarBoxStart, -kSimilarBoxStart};
    int vertices = 0;
    forEachFlagged(scene, [&](MeshObject* object) {
        computeObjectWorldVertices(object);
        for (int i = 0; i < object->vertexCount; ++i) {
            const Vector3& w = object->vertices[i].world;
            vec3AddInPlace(&sum, w);
            lo = {std::min(lo.x, w.x), std::min(lo.y, w.y), std::min(lo.z, w.z)};
            hi = {std::max(hi.x, w.x), std::max(hi.y, w.y), std::max(hi.z, w.z)};
            ++vertices;
        }
    });
    if (byMean && vertices == 0) return LineEnd::True;
    const Vector3 c =
        byMean ? vec3DivByCount(sum, nullptr, vertices) : vec3DivByScalar(vec3Add(lo, hi, nullptr), nullptr, 2.0f);
    forEachFlagged(scene, [&](MeshObject* object) {
        for (int i = 0; i < object->vertexCount; ++i) {
            object->vertices[i].pos = vec3Subtract(object->vertices[i].world, c, nullptr);
        }
        object->position = c;
        object->rotation = {0, 0, 0};
        object->modified = 1;
    });
    return LineEnd::True;
}

// The mean of the marked vertices becomes the origin; with keepSurface the
// position follows, so the surface stays where it was. The later links run.
LineEnd recenterOnMarked(SceneContext* scene, bool keepSurface)
{
    if (duzAzedovSelectionMode != 0 || !scene->vertexMarksSet) return LineEnd::Continue;
    MeshObject* object = currentTarget(scene);
    if (!object) return LineEnd::Continue;
    Vector3 c;
    if (!markedVertexMean(object, &c)) return LineEnd::Continue;
    for (int i = 0; i < object->vertexCount; ++i) vec3SubInPlace(&object->vertices[i].pos, c);
    if (keepSurface) vec3AddInPlace(&object->position, c);
    object->modified = 1;
    return LineEnd::Continue;
}

// The morph keys of the current world object aligned on the vertex that is
// highest in key 0; the vertices then take the current key's positions.
LineEnd alignGround(SceneContext* scene)
{
    MeshObject* object = tableObject(worldTable(scene), scene->currentObject);
    if (!object || object->vertexCount <= 0 || object->keyCount <= 0 || !object->keys) return LineEnd::True;
    const int keys = std::min(object->keyCount, object->keyCapacity);
    const KeyVertex* first = keys > 0 ? object->keys[0] : nullptr;
    if (!first) return LineEnd::True;
    int highest = 0;
    float top = kGroundStart;
    for (int i = 0; i < object->vertexCount; ++i) {
        if (first[i].pos.y > top) {
            top = first[i].pos.y;
            highest = i;
        }
    }
    for (int k = 1; k < keys; ++k) {
        KeyVertex* key = object->keys[k];
        if (!key) continue;
        const Vector3 d = vec3Subtract(key[highest].pos, first[highest].pos, nullptr);
        for (int i = 0; i < object->vertexCount; ++i) vec3SubInPlace(&key[i].pos, d);
    }
    const int current = object->currentKey;
    if (current >= 0 && current < keys && object->keys[current]) {
        const KeyVertex* key = object->keys[current];
        for (int i = 0; i < object->vertexCount; ++i) object->vertices[i].pos = key[i].pos;
    }
    object->modified = 1;
    return LineEnd::True;
}

float& component(Vector3& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

// The largest (or smallest) local coordinate along axis, the search starting
// at -10,000 (or 10,000).
float extremeAlong(const MeshObject* object, int axis, bool largest)
{
    float e = largest ? -kAlignBoxStart : kAlignBoxStart;
    for (int i = 0; i < object->vertexCount; ++i) {
        const float c = component(object->vertices[i].pos, axis);
        e = largest ? std::max(e, c) : std::min(e, c);
    }
    return e;
}

// The second world object moves along axis until its largest (or smallest)
// coordinate in the world equals the current world object's.
LineEnd align(SceneContext* scene, int axis, bool largest)
{
    if (duzAzedovSelectionMode != 0) return LineEnd::True;
    const ObjectTable world = worldTable(scene);
    MeshObject* current = tableObject(world, scene->currentObject);
    MeshObject* second = tableObject(world, scene->secondObject);
    if (!current || !second) return LineEnd::True;
    current->modified = 1;
    second->modified = 1;
    const float a = extremeAlong(current, axis, largest);
    const float b = extremeAlong(second, axis, largest);
    const float shift = -((b + component(second->position, axis)) - (a + component(current->position, axis)));
    for (int i = 0; i < second->vertexCount; ++i) component(second->vertices[i].pos, axis) += shift;
    return LineEnd::True;
}

// Local positions mirrored along the axis word 1 begins with; normals and
// the faces' vertex order stay.
LineEnd flip(DuzAzedovLine& line)
{
    const char letter = line.word(1).empty() ? 0 : line.word(1)[0];
    const int axis = letter == 'X' ? 0 : (letter == 'Y' ? 1 : (letter == 'Z' ? 2 : -1));
    if (axis < 0) return LineEnd::True;  // another letter: no effect
    forEachTarget(line.scene, [&](MeshObject* object, int) {
        for (int i = 0; i < object->vertexCount; ++i) {
            float& c = component(object->vertices[i].pos, axis);
            c = -c;
        }
        object->modified = 1;
    });
    return LineEnd::True;
}

// The current object's local positions scaled by f (normals stay); a world
// object with a skeleton is left as it is. The per-object animation key
// tables of the scene (worldKeyTables) would be scaled with them, but no
// part of the player fills those tables or gives their records a form yet.
void scaleCurrent(SceneContext* scene, float f)
{
    MeshObject* object = currentTarget(scene);
    if (!object) return;
    const bool world = duzAzedovAddedMode != 1;
    const int n = scene->currentObject;
    if (world && (object->boneTree || scene->worldBoneTrees[n])) return;
    for (int i = 0; i < object->vertexCount; ++i) {
        Vector3& p = object->vertices[i].pos;
        p = {p.x * f, p.y * f, p.z * f};
    }
    object->modified = 1;
}

LineEnd rotOrScale(DuzAzedovLine& line)
{
    const int code = findEditCommandPair(line.word(0), line.word(1));
    if (code >= kCodeRotX && code <= kCodeRotZ) {
        const int n = commandInt(line.word(2));
        rotateCurrentTarget(line.scene, code == kCodeRotX ? n : 0, code == kCodeRotY ? n : 0,
                            code == kCodeRotZ ? n : 0);
    } else if (code == kCodeScaleMul) {
        scaleCurrent(line.scene, commandFloat(line.word(2)));
    }
    return LineEnd::True;  // another second word: no effect
}

}  // namespace

LineEnd runTransformCommands(DuzAzedovLine& line)
{
    SceneContext* scene = line.scene;
    const std::string& w0 = line.word(0);
    if (w0 == "BOUNDING") {
        if (!line.is(1, "CENTER")) return LineEnd::Continue;
        forEachTarget(scene, [](MeshObject* object, int) { boundingCenter(object); });
        return LineEnd::True;
    }
    if (w0 == "CENTER") return removeNans(scene);
    if (w0 == "CENTERSIMILI") return centerSimilar(scene, true);
    if (w0 == "BOUNDCENTERSIMILI") return centerSimilar(scene, false);
    if (w0 == "RECENTERVERTICESCLOSE") return recenterOnMarked(scene, true);
    if (w0 == "RECENTERVERTICES") return recenterOnMarked(scene, false);
    if (w0 == "ALIGNGROUND") return alignGround(scene);
    constexpr struct {
        const char* word;
        int axis;
        bool largest;
    } kAlign[] = {{"ALIGNMX", 0, true}, {"ALIGNMY", 1, true}, {"ALIGNMZ", 2, true},
                  {"ALIGNX", 0, false}, {"ALIGNY", 1, false}, {"ALIGNZ", 2, false}};
    for (const auto& a : kAlign) {
        if (w0 == a.word) return align(scene, a.axis, a.largest);
    }
    if (w0 == "FLIP") return flip(line);
    if (w0 == "ROT" || w0 == "SCALE") return rotOrScale(line);
    return LineEnd::Continue;
}
