// The generation commands that repair and simplify meshes (DEGEN,
// MERGEVERTICES, REMESH, BEVEL, the LINEAR welds, SMOOTHNORMALS, SET TO CALC,
// SET MAPPING) and those that decimate them (REDUCE, the LOD family). Most
// rebuild the target from the mesh operations and store the result in its
// slot.
#include <cstdint>
#include <vector>

#include "base/math3d.h"
#include "mesh/border_close.h"
#include "mesh/coplanar_remesh.h"
#include "mesh/corner_mapping.h"
#include "mesh/face_extraction.h"
#include "mesh/face_tagging.h"
#include "mesh/face_topology.h"
#include "mesh/grid_merge.h"
#include "mesh/mesh_bevel.h"
#include "mesh/mesh_decimation.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_orientation.h"
#include "mesh/mesh_placement.h"
#include "mesh/mesh_weld.h"
#include "mesh/vertex_normals.h"
#include "procgen/degenerate_faces.h"
#include "procgen/duzazedov_edit_table.h"
#include "procgen/duzazedov_links.h"

namespace {

// Runs one command line against the scene's mesh objects: runCleanupCommands matches the first
// word and passes control to one function per command. REMESH, BEVEL, REDUCE and the LINEAR welds
// chain mesh operations over temporaries and replace the table slot last, so a step that returns
// null leaves the stored object in its slot. LineEnd::True means the command was recognised, even
// if it found nothing to do; LineEnd::Continue means the words fit nothing here. The global
// duzAzedovSelectionMode separates work on the current object from work on a selection, and
// several commands do nothing unless it is 0.
constexpr float kBevelWidth = 0.4f;
constexpr float kLinearMeshUv = 100.0f;   // LINEARMESH: uv takes no part in the weld
constexpr float kLinearUvFactor = 0.1f;   // LINEAR: a tenth of the medium tolerance
constexpr int kMergePassLimit = 1 << 20;  // MERGEVERTICES stops at the first -1; this only bounds a bad mesh

// Works on the world table whatever the selection. Emptied objects are first stored with no faces
// and removed in a second loop, so the slot numbers stay fixed while the first loop replaces
// objects.
LineEnd degen(SceneContext* scene)
{
    const ObjectTable table = worldTable(scene);
    for (int n = 0; n < tableCount(table); ++n) {
        MeshObject* object = table.objects[n];
        if (!object) continue;
        MeshObject* result = removeDegenerateFaces(object, weldMeshTolerance);
        if (!result) {  // nothing left: an object without faces, removed below
            result = newMeshObject();
            copyObjectSettings(result, object);
        }
        copyObjectName(result, object);
        replaceTableObject(table, n, result);
    }
    // The index stays put after a removal, because slot n then holds an object that has not been
    // looked at yet.
    for (int n = 0; n < tableCount(table);) {
        MeshObject* object = table.objects[n];
        if (object && object->faceCount <= 0) {
            removeTableObject(table, n, false);
            continue;
        }
        ++n;
    }
    return LineEnd::True;
}

// The searches of the surround test over one welded object, built when the
// walk meets its first candidate face: the oriented edge index (the answers
// of findFaceAcrossEdge01/12/20) and the faces around each vertex, so that a
// test costs the faces near the face instead of two scans of every face.
class SurroundTest {
public:
    explicit SurroundTest(const MeshObject* object) : object_(object) {}
    ~SurroundTest() { deleteOrientedEdgeIndex(index_); }
    SurroundTest(const SurroundTest&) = delete;
    SurroundTest& operator=(const SurroundTest&) = delete;

    // No open border at the face, at its neighbours or at any face sharing
    // one of its vertices (the face's corners name vertices of the object).
    bool surrounded(int f)
    {
        // The searches are built once and kept, so the object's faces and vertex indices must not
        // change between calls.
        build();
        for (int e = 0; e < 3; ++e) {
            const int a = orientedEdgeAcross(index_, f, e);
            if (a < 0 || !hasThreeNeighbours(a)) return false;
        }
        // The edge neighbours alone would miss faces that touch this one at a single corner, so
        // the whole fan around each corner is checked too.
        for (int k = 0; k < 3; ++k) {
            const int v = object_->faces[f].v[k];
            for (uint32_t i = starts_[size_t(v)]; i < starts_[size_t(v) + 1]; ++i)
                if (!hasThreeNeighbours(int(faces_[i]))) return false;
        }
        return true;
    }

private:
    // A negative answer for an edge means that no face lies across it, which makes that edge an
    // open border.
    bool hasThreeNeighbours(int f) const
    {
        return orientedEdgeAcross(index_, f, 0) >= 0 && orientedEdgeAcross(index_, f, 1) >= 0 &&
               orientedEdgeAcross(index_, f, 2) >= 0;
    }
    // The faces naming each vertex (a face once per vertex it names).
    void build()
    {
        if (index_) return;
        index_ = newOrientedEdgeIndex(object_);
        const int n = object_->vertexCount;
        // A counting sort with two spare entries. If vertex 0 has 3 faces and vertex 1 has 2, the
        // counts give 0,0,3,2 and the running sums 0,0,3,5. Filling then uses starts_[v + 1] as
        // the write position of v and leaves 0,3,5,5: vertex 0 owns entries 0 to 2 and vertex 1
        // owns 3 and 4.
        starts_.assign(size_t(n) + 2, 0);
        auto eachCorner = [&](auto visit) {
            for (int g = 0; g < object_->faceCount; ++g) {
                const int32_t* v = object_->faces[g].v;
                for (int k = 0; k < 3; ++k) {
                    // Skips corners outside the vertex array and repeats of an earlier corner.
                    // Both passes share this test, so the counts match what is written.
                    if (v[k] < 0 || v[k] >= n || (k > 0 && v[k] == v[0]) || (k == 2 && v[2] == v[1])) continue;
                    visit(v[k], g);
                }
            }
        };
        eachCorner([&](int v, int) { starts_[size_t(v) + 2]++; });
        for (size_t i = 2; i < starts_.size(); ++i) starts_[i] += starts_[i - 1];
        faces_.resize(starts_.back());
        eachCorner([&](int v, int g) { faces_[starts_[size_t(v) + 1]++] = uint32_t(g); });
    }
    const MeshObject* object_;
    OrientedEdgeIndex* index_ = nullptr;
    std::vector<uint32_t> starts_;  // vertex v's faces: faces_[starts_[v] .. starts_[v + 1])
    std::vector<uint32_t> faces_;
};

// Collapses the first surrounded face with two edges below limit into its
// centre; the face's index, or -1 when there is none.
int collapseSmallFace(MeshObject* object, float limit)
{
    // The search runs on a welded copy, where faces that meet can be found as neighbours through
    // shared vertices. The caller's object stays as it is until a collapse has succeeded.
    MeshObject* w = weldMeshDefault(object);
    if (!w) return -1;
    for (int i = 0; i < w->vertexCount; ++i) w->vertices[i].mark = 0;
    int chosen = -1;
    SurroundTest surround(w);
    for (int f = 0; f < w->faceCount && chosen < 0; ++f) {
        const MeshFace& face = w->faces[f];
        bool valid = true;
        for (int k = 0; k < 3; ++k) valid = valid && face.v[k] >= 0 && face.v[k] < w->vertexCount;
        if (!valid) continue;
        int shortEdges = 0;
        for (int k = 0; k < 3; ++k) {
            Vector3 d = vec3Subtract(w->vertices[face.v[k]].pos, w->vertices[face.v[(k + 1) % 3]].pos, nullptr);
            if (vec3Length(&d) < limit) ++shortEdges;
        }
        // Two edges below limit hold the third below twice the limit, by the triangle inequality.
        // The cheap length test comes first, so that the searches are not built for a mesh without
        // small faces.
        if (shortEdges >= 2 && surround.surrounded(f)) {
            for (int k = 0; k < 3; ++k) w->vertices[face.v[k]].mark = 1;
            chosen = f;
        }
    }
    if (chosen < 0) {
        deleteMeshObject(w);
        return -1;
    }
    Vector3 mean;
    markedVertexMean(w, &mean);  // the chosen face's three vertices are marked
    // With its three vertices at one point the face has no area, and the merge that follows can
    // join them into one vertex.
    for (int i = 0; i < w->vertexCount; ++i) {
        if (w->vertices[i].mark) w->vertices[i].pos = mean;
    }
    MeshObject* m = mergeVerticesDefault(w);
    deleteMeshObject(w);
    if (!m) return -1;
    MeshObject* copy = MeshObject_duplicate(m);
    deleteMeshObject(m);
    adoptMeshArrays(object, copy);
    // The index refers to the welded copy, not to the caller's faces, so only its sign is of use
    // to mergeVertices.
    return chosen;
}

// Collapses one face per pass, with the scene scale as the length limit. Each pass welds and
// searches afresh, since a collapse changes the neighbours and edge lengths around it and can make
// another face small enough.
LineEnd mergeVertices(SceneContext* scene)
{
    if (duzAzedovSelectionMode != 0) return LineEnd::True;
    MeshObject* object = currentTarget(scene);
    if (!object) return LineEnd::True;
    for (int pass = 0; pass < kMergePassLimit; ++pass) {
        if (collapseSmallFace(object, duzAzedovSceneScale) < 0) break;
    }
    object->modified = 1;
    return LineEnd::True;
}

// The same faces with each connected part given vertices of its own.
MeshObject* separateConnectedParts(MeshObject* source)
{
    // The result is a new object that the caller must free; the source is not changed. After
    // labelling, face.tag holds the number of the piece a face belongs to.
    MeshObject* parts = MeshObject_duplicate(source);
    for (int f = 0; f < parts->faceCount; ++f) parts->faces[f].select = 0;
    labelConnectedPieces(parts);
    // New index of each (vertex, piece) pair, found through a per-vertex list.
    std::vector<std::vector<std::pair<int, int>>> seen(parts->vertexCount);
    std::vector<int> order;  // old vertex of each new one
    std::vector<MeshFace> faces(parts->faces, parts->faces + parts->faceCount);
    for (MeshFace& face : faces) {
        for (int k = 0; k < 3; ++k) {
            const int v = face.v[k];
            if (v < 0 || v >= parts->vertexCount) continue;
            // A vertex gets one new index for each piece that uses it. If faces of pieces 0 and 1
            // both name vertex 7, order receives 7 twice and the two pieces point to different
            // copies. Vertices that no face names never enter order and so are dropped.
            int index = -1;
            for (const auto& [piece, at] : seen[v]) {
                if (piece == face.tag) index = at;
            }
            if (index < 0) {
                index = static_cast<int>(order.size());
                seen[v].emplace_back(face.tag, index);
                order.push_back(v);
            }
            face.v[k] = index;
        }
    }
    MeshObject* built = newMeshObject();
    MeshObject_allocate(built, static_cast<int>(order.size()), static_cast<int>(faces.size()));
    for (size_t i = 0; i < order.size(); ++i) built->vertices[i] = parts->vertices[order[i]];
    for (size_t f = 0; f < faces.size(); ++f) built->faces[f] = faces[f];
    adoptMeshArrays(parts, built);
    return parts;
}

// Welding comes before the split into parts: corners must share vertices before connected pieces
// can be recognised, and the split then keeps separate pieces from sharing any. The name is copied
// before the replacement, while the old object is still at hand.
LineEnd remesh(SceneContext* scene)
{
    if (duzAzedovSelectionMode != 0) return LineEnd::True;
    const ObjectTable table = activeTable(scene);
    MeshObject* object = tableObject(table, scene->currentObject);
    if (!object) return LineEnd::True;
    MeshObject* w = weldMeshDefault(object);
    if (!w) return LineEnd::True;
    MeshObject* p = separateConnectedParts(w);
    deleteMeshObject(w);
    MeshObject* r = remeshCoplanarFaces(p);
    deleteMeshObject(p);
    if (!r) return LineEnd::True;
    copyObjectName(r, object);
    clearFaceMarks(r);
    replaceTableObject(table, scene->currentObject, r);
    return LineEnd::True;
}

// The object itself is turned before the bevel, so each way out has to account for that: on
// failure it is turned back, on success the new mesh is turned instead and takes the slot.
LineEnd bevel(SceneContext* scene)
{
    if (duzAzedovSelectionMode != 0) return LineEnd::True;
    const ObjectTable table = activeTable(scene);
    MeshObject* object = tableObject(table, scene->currentObject);
    if (!object) return LineEnd::True;
    inverseObjectOrientation(object);
    MeshObject* a = bevelMesh(object, kBevelWidth);
    MeshObject* b = a ? weldMeshDefault(a) : nullptr;
    deleteMeshObject(a);
    MeshObject* c = b ? remeshCoplanarWelded(b) : nullptr;
    deleteMeshObject(b);
    if (!c) {  // nothing built: the object is turned back as it was
        inverseObjectOrientation(object);
        return LineEnd::True;
    }
    copyObjectName(c, object);
    for (int f = 0; f < c->faceCount; ++f) c->faces[f].select = 0;
    inverseObjectOrientation(c);
    // The placement and kind are carried over by hand and must be read before the old object gives
    // up its slot.
    c->rotation = object->rotation;
    c->position = object->position;
    c->kind = object->kind;
    replaceTableObject(table, scene->currentObject, c);
    return LineEnd::True;
}

// Position tolerance is the same for the three LINEAR commands; the uv tolerance tells them apart.
// An object whose weld returns null stays in the table. Each result goes back to the slot it came
// from, so the walk over the targets keeps its numbering.
LineEnd linearWeld(SceneContext* scene, float uvTolerance)
{
    const ObjectTable table = activeTable(scene);
    forEachTarget(scene, [&](MeshObject* object, int n) {
        MeshObject* w = weldMeshTolerance(object, toleranceSmall, uvTolerance);
        if (!w) return;
        resetFaceTags(w);
        replaceTableObject(table, n, w);
    });
    return LineEnd::True;
}

// In selection mode this walks the world table and stops at the number of flags, as objects beyond
// that have no flag to read. In other modes it takes the current target.
LineEnd smoothNormals(SceneContext* scene)
{
    if (duzAzedovSelectionMode == 1) {
        const ObjectTable table = worldTable(scene);
        for (int n = 0; n < tableCount(table) && n < kModellingSelectionFlags; ++n) {
            MeshObject* object = table.objects[n];
            if (!object || !duzAzedovSelectionFlags[n]) continue;
            computeVertexNormalsShared(object, -1);
            object->modified = 1;
        }
        return LineEnd::True;
    }
    if (MeshObject* object = currentTarget(scene)) computeVertexNormalsShared(object, -1);
    return LineEnd::True;
}

// The placement baked into the vertices of each selected object; in single
// mode the close-merge of the current object.
LineEnd setToCalc(SceneContext* scene)
{
    if (duzAzedovSelectionMode != 1) {
        if (MeshObject* object = currentTarget(scene)) closeMergeBorders(object);
        return LineEnd::True;
    }
    forEachTarget(scene, [](MeshObject* object, int) {
        // The world values must be computed before they are copied. A vertex at x 1 in an object
        // at x 10 has world x 11; it is stored as 11 and the position becomes 0, so the object
        // stays where it was. Keeping the old placement would apply it twice.
        computeObjectWorldVertices(object);
        for (int i = 0; i < object->vertexCount; ++i) {
            object->vertices[i].pos = object->vertices[i].world;
            object->vertices[i].normal = object->vertices[i].worldNormal;
        }
        for (int f = 0; f < object->faceCount; ++f) object->faces[f].normal = object->faces[f].worldNormal;
        object->position = {0, 0, 0};
        object->rotation = {0, 0, 0};
        object->modified = 1;
    });
    return LineEnd::True;
}

// The words are checked before the mode, so an unknown form gives Continue in any mode, while a
// known one ends the line even when nothing is done.
LineEnd setMapping(DuzAzedovLine& line)
{
    const bool faces = line.is(2, "FACES");
    if (!faces && !line.is(2, "VERTICES")) return LineEnd::Continue;
    if (duzAzedovSelectionMode != 0) return LineEnd::True;
    if (MeshObject* object = currentTarget(line.scene)) {
        if (faces) storeMappingOnFaces(object);
        else splitVerticesByMapping(object);
    }
    return LineEnd::True;
}

// ---- reduction ----

using Decimation = MeshObject* (*)(MeshObject*, int);

// Chooses a decimation and a percent: plain REDUCE takes 85 keeping borders, MORE lowers it to 50,
// EDGES switches to decimateMesh at 85, both together give decimateMesh at 50, and AGGRESSIVE has
// its own function at 50. The selection mode is not consulted.
LineEnd reduce(DuzAzedovLine& line)
{
    Decimation decimate = decimateMeshKeepBorders;
    int percent = 85;
    // The pair has to be tested before the single words, or MORE EDGES would be taken as MORE
    // alone and keep the borders.
    if ((line.is(1, "MORE") && line.is(2, "EDGES")) || (line.is(1, "EDGES") && line.is(2, "MORE"))) {
        decimate = decimateMesh;
        percent = 50;
    } else if (line.is(1, "MORE")) {
        percent = 50;
    } else if (line.is(1, "AGGRESSIVE")) {
        decimate = decimateMeshAggressive;
        percent = 50;
    } else if (line.is(1, "EDGES")) {
        decimate = decimateMesh;
    }
    const ObjectTable table = activeTable(line.scene);
    MeshObject* object = tableObject(table, line.scene->currentObject);
    if (!object) return LineEnd::True;
    MeshObject* w = weldMeshDefault(object);
    if (!w) return LineEnd::True;
    MeshObject* r = decimate(w, percent);
    deleteMeshObject(w);
    if (!r) return LineEnd::True;  // the decimation kept the source as it was
    clearFaceMarks(r);
    replaceTableObject(table, line.scene->currentObject, r);
    return LineEnd::True;
}

// Clearing the pointer after the delete keeps a later drop or rebuild from freeing the same mesh
// twice.
void dropLod(MeshObject* object)
{
    deleteMeshObject(object->lod);
    object->lod = nullptr;
}

// Stores a reduced mesh beside the object, whose own mesh stays in use. An object with a
// sourceIndex of 0 or more is passed over. The old lod goes first, so a failed build leaves none
// instead of an outdated one. The two intermediate meshes are freed here; the second weld's result
// belongs to the object.
LineEnd buildLod(SceneContext* scene, int percent)
{
    if (duzAzedovSelectionMode != 0) return LineEnd::True;
    MeshObject* object = currentTarget(scene);
    if (!object || object->sourceIndex >= 0) return LineEnd::True;
    dropLod(object);
    MeshObject* d = decimateForLod(object, percent, scene->faceMarksSet != 0);
    MeshObject* w = d ? weldMeshTolerance(d, toleranceSmall, toleranceMedium) : nullptr;
    object->lod = w ? weldMeshTolerance(w, toleranceSmall, toleranceMedium) : nullptr;
    deleteMeshObject(w);
    deleteMeshObject(d);
    return LineEnd::True;
}

// DELETEALL works on the added table: on all its objects, or in selection mode on the selected
// ones, and then only while added mode is on. DELETE drops the lod of the current target alone.
LineEnd lod(DuzAzedovLine& line)
{
    SceneContext* scene = line.scene;
    if (line.is(1, "DELETEALL")) {
        if (duzAzedovSelectionMode == 1 && duzAzedovAddedMode == 0) return LineEnd::True;
        const ObjectTable table = addedTable(scene);
        for (int n = 0; n < tableCount(table); ++n) {
            MeshObject* object = table.objects[n];
            if (!object) continue;
            if (duzAzedovSelectionMode == 1 && !duzAzedovSelected(n)) continue;
            dropLod(object);
        }
        return LineEnd::True;
    }
    if (line.is(1, "DELETE")) {
        if (MeshObject* object = currentTarget(scene)) dropLod(object);
        return LineEnd::True;
    }
    // The number is the percent handed to decimateForLod; the word serves just to pick it.
    if (line.is(1, "HALF")) return buildLod(scene, 50);
    if (line.is(1, "QUARTER")) return buildLod(scene, 20);
    if (line.is(1, "SIXTH")) return buildLod(scene, 10);
    return LineEnd::Continue;
}

}  // namespace

// A SET line needs its further words to match as well, since SET alone does not name a command
// here.
LineEnd runCleanupCommands(DuzAzedovLine& line)
{
    SceneContext* scene = line.scene;
    if (line.is(0, "DEGEN")) return degen(scene);
    if (line.is(0, "MERGEVERTICES")) return mergeVertices(scene);
    if (line.is(0, "REMESH")) return remesh(scene);
    if (line.is(0, "BEVEL")) return bevel(scene);
    if (line.is(0, "LINEARMESH")) return linearWeld(scene, kLinearMeshUv);
    if (line.is(0, "LINEARAPPROX")) return linearWeld(scene, toleranceMedium);
    if (line.is(0, "LINEAR")) return linearWeld(scene, toleranceMedium * kLinearUvFactor);
    if (line.is(0, "SMOOTHNORMALS")) return smoothNormals(scene);
    if (line.is(0, "SET")) {
        if (line.is(1, "TO") && line.is(2, "CALC")) return setToCalc(scene);
        if (line.is(1, "MAPPING")) return setMapping(line);
        return LineEnd::Continue;
    }
    if (line.is(0, "REDUCE")) return reduce(line);
    if (line.is(0, "LOD")) return lod(line);
    return LineEnd::Continue;
}
