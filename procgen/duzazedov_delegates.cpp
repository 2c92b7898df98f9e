// The generation commands that hand their work to one mesh operation: face
// sorting (with the LOD mesh), surface completion, close-merge, contour
// selection, spherical mapping, map dispatch, vertex marking near faces, ring
// mapping, plane orientation, border smoothing and fitting, local cuts,
// replication onto face groups, extrusion, the shape warps and the plumes.
#include <cstdio>

#include "base/math3d.h"
#include "base/matrix4.h"
#include "mesh/border_close.h"
#include "mesh/chart_mapping.h"
#include "mesh/depth_grid.h"
#include "mesh/face_extrusion.h"
#include "mesh/face_group_replication.h"
#include "mesh/face_rings.h"
#include "mesh/flat_regions.h"
#include "mesh/local_cut.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/object_utilities.h"
#include "mesh/plane_fit.h"
#include "mesh/scale_remesh.h"
#include "mesh/surface_completion.h"
#include "mesh/surface_fitting.h"
#include "mesh/vertex_randomize.h"
#include "procgen/duzazedov_links.h"
#include "procgen/shape_warp.h"
#include "procgen/surface_passes.h"
#include "procgen/surface_scatter.h"

namespace {

// Distances are compared with a strict less-than, so a LOD face whose centroid lies this far away
// or farther is not picked and the search keeps its initial face 0.
constexpr float kNearestStart = 1000000.0f;  // the LOD face search's first best distance
constexpr int kDispatchChance = 500;
constexpr float kCloseFacesReach = 2.0f;
constexpr int kPlumeWords = 5;  // P4 .. P8

// The plume parameters, kept from one PLUME line to the next.
Vector3 plumeDirection = {0, 0, 0};
// Entry 0 is the texture handed to the scatter, and entries 3 and 4 are scaled by the ground
// radius to size the strip. The values persist across lines, so a PLUME line depends on the ones
// run before it.
int32_t plumeParameters[kPlumeWords] = {100, 100, 100, 100, 100};

// Works on local positions, so two centroids can be compared only when their meshes share one
// local space. Corner indices outside the vertex array are skipped to avoid reading past it, while
// the divisor stays 3, so the result is the real centroid only for three valid corners.
Vector3 faceCentroid(const MeshObject* object, int f)
{
    Vector3 c = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        const int v = object->faces[f].v[k];
        if (v >= 0 && v < object->vertexCount) vec3AddInPlace(&c, object->vertices[v].pos);
    }
    return vec3DivByScalar(c, nullptr, 3.0f);
}

// Runs the sort on the LOD mesh's face nearest the marked faces' centroid,
// then on the object; nothing without a marked face.
LineEnd sorting(SceneContext* scene, void (*sort)(MeshObject*))
{
    if (duzAzedovSelectionMode != 0) return LineEnd::True;
    MeshObject* object = currentTarget(scene);
    if (!object) return LineEnd::True;
    Vector3 sum = {0, 0, 0};
    int marked = 0;
    for (int f = 0; f < object->faceCount; ++f) {
        if (!object->faces[f].select) continue;
        vec3AddInPlace(&sum, faceCentroid(object, f));
        ++marked;
    }
    // Also guards the division below, which would otherwise divide by zero.
    if (marked == 0) return LineEnd::True;
    const Vector3 centre = vec3DivByScalar(sum, nullptr, static_cast<float>(marked));
    // The centre was computed in the object's local space and is compared directly with LOD
    // centroids, which relies on both meshes using the same local coordinates.
    if (MeshObject* lod = object->lod; lod && lod->faceCount > 0) {
        int nearest = 0;
        float best = kNearestStart;
        for (int f = 0; f < lod->faceCount; ++f) {
            // Old marks are wiped during the search so that the LOD sort starts from exactly one
            // marked face.
            lod->faces[f].select = 0;
            Vector3 d = vec3Subtract(faceCentroid(lod, f), centre, nullptr);
            const float distance = vec3Length(&d);
            // On a tie the lower face index wins.
            if (distance < best) {
                best = distance;
                nearest = f;
            }
        }
        lod->faces[nearest].select = 1;
        sort(lod);
    }
    // The object is sorted from its own marks, which may cover several faces; only the LOD mesh is
    // reduced to a single seed.
    sort(object);
    return LineEnd::True;
}

// The commands on the current object alone (nothing in selection mode).
template <class F>
LineEnd onCurrent(SceneContext* scene, F&& f)
{
    if (duzAzedovSelectionMode != 0) return LineEnd::True;
    // The callback's return value is dropped, and a missing current object still counts as a
    // handled line.
    if (MeshObject* object = currentTarget(scene)) f(object);
    return LineEnd::True;
}

// Accepts exactly one upper-case letter. An empty word, "x" or "XY" gives -1, so callers must
// reject negatives before passing the value on as an axis.
int axisWord(const std::string& word)
{
    if (word == "X") return 0;
    if (word == "Y") return 1;
    if (word == "Z") return 2;
    return -1;
}

// Marks the faces to remap on each target, then swaps in the mesh that dispatchMap returns. With
// no word 1 every face is marked; with word 1 equal to "7" only faces of texture 7 are.
LineEnd dispatchMapCommand(DuzAzedovLine& line)
{
    const ObjectTable table = activeTable(line.scene);
    const bool byTexture = !line.word(1).empty();
    int texture = 0;
    // A word that is present but not a number selects texture 0; it does not fall back to marking
    // every face.
    if (byTexture && std::sscanf(line.word(1).c_str(), "%d", &texture) != 1) texture = 0;
    forEachTarget(line.scene, [&](MeshObject* object, int n) {
        int matched = 0;
        for (int f = 0; f < object->faceCount; ++f) {
            const bool mark = !byTexture || object->faces[f].texture == texture;
            object->faces[f].select = mark ? 1 : 0;
            matched += mark ? 1 : 0;
        }
        // By this point the object's previous face marks have been cleared, even though its mesh
        // is left as it was.
        if (byTexture && matched == 0) return;
        // A null result keeps the old object in its slot. The name is copied first because the old
        // object is not to be used once its slot has been replaced.
        if (MeshObject* r = dispatchMap(object, kDispatchChance)) {
            copyObjectName(r, object);
            replaceTableObject(table, n, r);
        }
    });
    return LineEnd::True;
}

// +1 in added mode and for world objects of kind 0, else -1.
float kindSign(SceneContext* scene, const MeshObject* object)
{
    return (activeTable(scene).added || object->kind == 0) ? 1.0f : -1.0f;
}

// Cuts the current object by the second one and, with TWICE, also the second by the current. The
// two slots must hold different objects.
LineEnd cutLocal(SceneContext* scene, bool twice)
{
    if (duzAzedovSelectionMode != 0) return LineEnd::True;
    const ObjectTable table = activeTable(scene);
    MeshObject* a = tableObject(table, scene->currentObject);
    MeshObject* b = tableObject(table, scene->secondObject);
    if (!a || !b || a == b) return LineEnd::True;
    MeshObject* cutA = cutObjectLocallyByObject(a, b);
    MeshObject* cutB = twice ? cutObjectLocallyByObject(b, a) : nullptr;  // b cut by a as it was
    // Slots are replaced only after both cuts exist, so the second cut still sees the uncut first
    // object. Each result is stored on its own: if one cut gives null, that object stays while the
    // other may still change.
    if (cutA) {
        copyObjectName(cutA, a);
        replaceTableObject(table, scene->currentObject, cutA);
    }
    if (cutB) {
        copyObjectName(cutB, b);
        replaceTableObject(table, scene->secondObject, cutB);
    }
    return LineEnd::True;
}

// Does not test the selection mode, unlike the commands that go through onCurrent, so it acts on
// the current object in either mode.
LineEnd extrusion(SceneContext* scene)
{
    const ObjectTable table = activeTable(scene);
    MeshObject* object = tableObject(table, scene->currentObject);
    if (!object) return LineEnd::True;
    MeshObject* r = extrudeMarkedFaces(object);
    if (!r) return LineEnd::True;
    copyObjectName(r, object);
    replaceTableObject(table, scene->currentObject, r);
    // Switches the scene from face marks to vertex marks, so a following T or R step moves or
    // turns the marked vertices of the new mesh instead of the whole object.
    scene->faceMarksSet = 0;
    scene->vertexMarksSet = 1;
    return LineEnd::True;
}

// Turns the geometry itself rather than a stored angle, so successive calls add up. The matrix is
// a pure rotation, which lets it be passed for both arguments.
void turnLocal(MeshObject* mesh, float x, float y, float z)
{
    Matrix4 m;
    mat4Identity(&m);
    mat4MulEulersDegrees(&m, x, y, z);
    transformLocalVertices(mesh, &m, &m);
}

Vector3 negated(const Vector3& v) { return {-v.x, -v.y, -v.z}; }

// PLUME: a bent strip scattered along D; PLUME4 along both tangents of D and
// along D, each way. Missing words keep the previous parameters.
LineEnd plume(DuzAzedovLine& line, bool four)
{
    SceneContext* scene = line.scene;
    float* d[3] = {&plumeDirection.x, &plumeDirection.y, &plumeDirection.z};
    // sscanf leaves its target untouched when the word is empty or not a number, which is how a
    // component keeps its earlier value.
    for (int k = 0; k < 3; ++k) std::sscanf(line.word(1 + k).c_str(), "%f", d[k]);
    // Density is not remembered between lines: a missing or unreadable word 4 gives 0.
    int density = 0;
    if (std::sscanf(line.word(4).c_str(), "%d", &density) != 1) density = 0;
    for (int k = 0; k < kPlumeWords; ++k) std::sscanf(line.word(5 + k).c_str(), "%d", &plumeParameters[k]);
    const int texture = plumeParameters[0];
    // The ground is looked up in the world table even when the added table is active. Without one
    // the radius is 0 and both strip dimensions become 0.
    MeshObject* ground = tableObject(worldTable(scene), scene->currentObject);
    const float r = ground ? getObjectRadius(ground) : 0.0f;
    // The strip scales with the ground: with parameters of 100 and a radius of 50 the two sizes
    // are 100 * 50 / 1000 = 5 and 100 * 50 / 1400, about 3.57.
    MeshObject* mesh = makePlumeStrip(static_cast<float>(plumeParameters[3]) * r / 1000.0f,
                                      static_cast<float>(plumeParameters[4]) * r / 1400.0f);
    if (!mesh) return LineEnd::True;
    if (four) {
        Vector3 t;
        vec3Base(&t, &plumeDirection, 1);
        // The strip is turned before each pair of opposite scatters. The second turn is applied on
        // top of the first, so swapping the pairs would change how the strips stand.
        turnLocal(mesh, 90, 0, 0);
        scatterMeshOverObjects(scene, mesh, t, density, texture);
        scatterMeshOverObjects(scene, mesh, negated(t), density, texture);
        turnLocal(mesh, 0, 90, 0);
        scatterMeshOverObjects(scene, mesh, plumeDirection, density, texture);
        scatterMeshOverObjects(scene, mesh, negated(plumeDirection), density, texture);
    } else {
        scatterMeshOverObjects(scene, mesh, plumeDirection, density, texture);
    }
    // The strip is only a template reused by every scatter call, so it is freed once, after the
    // last of them.
    deleteMeshObject(mesh);
    return LineEnd::True;
}

}  // namespace

// Tries the commands in turn and returns Continue when none matches. A known first word with an
// unknown second one, such as CLOSE without MERGE, usually falls through to that Continue as well;
// SORTING, COMPLETE and WARP consume their line regardless.
LineEnd runDelegateCommands(DuzAzedovLine& line)
{
    SceneContext* scene = line.scene;
    const std::string& w0 = line.word(0);
    if (w0 == "OEF") {
        int n = 0;
        if (std::sscanf(line.word(1).c_str(), "%d", &n) != 1) n = 0;
        const ObjectTable table = activeTable(scene);
        forEachTarget(scene, [&](MeshObject* object, int index) {
            // A null result leaves the target in place; the index comes from forEachTarget and
            // belongs to the table fetched just above.
            if (MeshObject* r = remeshAtScale(object, static_cast<float>(n))) replaceTableObject(table, index, r);
        });
        return LineEnd::True;
    }
    if (w0 == "SORTING") {
        if (line.is(1, "RECURS")) return sorting(scene, sortFacesByRing);
        if (line.is(1, "ALEA")) return sorting(scene, sortFacesByDistanceWithWaves);
        return sorting(scene, sortFacesByDistance);
    }
    if (w0 == "COMPLETE") {
        const int axis = axisWord(line.word(1));
        // A bad axis ends the line here without any effect, whereas MAPCOORD below answers
        // Continue for the same mistake.
        if (axis < 0) return LineEnd::True;
        return onCurrent(scene, [&](MeshObject* o) { completeOpenSurface(o, axis); });
    }
    if (w0 == "CLOSE" && line.is(1, "MERGE")) return onCurrent(scene, closeMergeBorders);
    if (w0 == "SELECT" && line.is(1, "CONTOURS")) return onCurrent(scene, selectContourVertices);
    if (w0 == "MAPCOORD" && (line.is(1, "ORGANIC") || line.is(1, "SPHERE"))) {
        const int axis = axisWord(line.word(2));
        if (axis < 0) return LineEnd::Continue;
        const int organic = line.is(1, "ORGANIC") ? 1 : 0;
        return onCurrent(scene, [&](MeshObject* o) { mapSphericalCoordinates(o, axis, organic); });
    }
    if (w0 == "DISPATCHMAP") return dispatchMapCommand(line);
    if (w0 == "VERTICES" && line.is(1, "CLOSE") && line.is(2, "FACES")) {
        return onCurrent(scene, [](MeshObject* o) { markVerticesNearMarkedFaces(o, kCloseFacesReach); });
    }
    if (w0 == "RECURS" && line.is(1, "MAPPING")) return onCurrent(scene, mapFaceRingsToTextureV);
    if (w0 == "ORIENTATION" && line.is(1, "PLANE")) {
        return onCurrent(scene, [](MeshObject* o) { orientToFittedPlane(o); });
    }
    if (w0 == "PLANE" && line.is(1, "APPROX")) {
        return onCurrent(scene, [](MeshObject* o) { addFittedPlaneQuad(o); });
    }
    if (w0 == "QUICK" && line.is(1, "UNSEEN")) {
        return onCurrent(scene, [&](MeshObject* o) { removeHiddenFacesFromCamera(scene, o, kindSign(scene, o)); });
    }
    if (w0 == "BORDER" && line.is(1, "SMOOTH")) {
        return onCurrent(scene, [&](MeshObject* o) { smoothTileBorders(o, kindSign(scene, o)); });
    }
    if (w0 == "BORDER" && line.is(1, "FIT")) return onCurrent(scene, fitBorderHeights);
    if (w0 == "CUT" && line.is(1, "LOCAL")) return cutLocal(scene, line.is(2, "TWICE"));
    if (w0 == "INSIDE" && line.is(1, "REPLICATE")) {
        const int mode = line.is(2, "ORIENTED") ? 0 : 1;
        return onCurrent(scene, [&](MeshObject* o) { replicateOntoFaceGroups(o, replicateObject, mode); });
    }
    if (w0 == "EXTRUSION") return extrusion(scene);
    if (w0 == "WARP") {
        // Only the first character counts, so "X" and "XYZ" both warp along X; an empty word gives
        // 0 and matches no axis.
        const char first = line.word(1).empty() ? 0 : line.word(1)[0];
        if (first == 'X') warpAlongShapeX(scene);
        else if (first == 'Y') warpAlongShapeY(scene);
        else if (first == 'Z') warpAlongShapeZ(scene);
        return LineEnd::True;
    }
    if (w0 == "PLUME4") return plume(line, true);
    if (w0 == "PLUME") return plume(line, false);
    return LineEnd::Continue;
}
