// Corner maps and the vertex splits by mapping and by flat region.
#include "mesh/corner_mapping.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "base/math3d.h"
#include "mesh/face_tagging.h"
#include "mesh/face_topology.h"
#include "mesh/tessellation_frame.h"
#include "mesh/vertex_normals.h"

using tessellation::faceInRange;

// Copies each corner's uv from its vertex into the face, so that the faces alone carry the
// mapping; splitVerticesByMapping reads cornerUV and takes no uv from the vertices. Range is
// tested corner by corner: a bad index leaves that corner's old cornerUV, while the face's other
// corners are still written.
void storeMappingOnFaces(MeshObject* object)
{
    if (!object) return;
    for (int f = 0; f < object->faceCount; f++) {
        MeshFace& face = object->faces[f];
        for (int c = 0; c < 3; c++) {
            const int v = face.v[c];
            if (v >= 0 && v < object->vertexCount) face.cornerUV[c] = object->vertices[v].uv;
        }
    }
}

// Rebuilds the object in place so that a vertex carries one uv. The first corner to reach a vertex
// claims it; a later corner whose uv differs gets a copy of its own. The vertex and face arrays
// are replaced, so pointers into the old ones die here.
void splitVerticesByMapping(MeshObject* object)
{
    if (!object || object->vertexCount <= 0 || !object->vertices) return;
    const std::size_t V = static_cast<std::size_t>(object->vertexCount);
    const std::size_t F = static_cast<std::size_t>(object->faceCount > 0 ? object->faceCount : 0);
    // At most one copy per corner: V + 3F vertices, whatever the valence.
    std::vector<MeshVertex> work;
    work.reserve(V + 3 * F);
    std::vector<int32_t> origin;  // the source vertex of every work vertex
    origin.reserve(V + 3 * F);
    for (std::size_t i = 0; i < V; i++) {
        const MeshVertex& from = object->vertices[i];
        MeshVertex to;
        // Fields not copied below stay zero. The corner loop depends on this for mark, which
        // counts the corners already using a vertex.
        std::memset(static_cast<void*>(&to), 0, sizeof to);
        to.pos = from.pos;
        std::memcpy(to.colour, from.colour, sizeof to.colour);
        std::memcpy(to.boneIndices, from.boneIndices, sizeof to.boneIndices);
        to.flag = from.flag;
        work.push_back(to);
        origin.push_back(static_cast<int32_t>(i));
    }
    // Squared, to compare with a squared uv distance without a root.
    const float limit = toleranceSmall * toleranceSmall;
    std::vector<MeshFace> faces;
    faces.reserve(F);
    for (std::size_t f = 0; f < F; f++) {
        const MeshFace& from = object->faces[f];
        // A rejected face is dropped, so later faces move down and faceCount can shrink.
        if (!faceInRange(object, from)) continue;
        MeshFace to;
        std::memset(static_cast<void*>(&to), 0, sizeof to);
        for (int c = 0; c < 3; c++) {
            std::size_t i = static_cast<std::size_t>(from.v[c]);
            const Vector2 uv = from.cornerUV[c];
            const float du = work[i].uv.x - uv.x, dv = work[i].uv.y - uv.y;
            // Only the source vertex is compared, not its earlier copies. Corners at vertex 5 with
            // u 0, 0.5 and 0.5 (same v) give vertex 5 and two copies, as the third corner is again
            // measured against u 0.
            if (work[i].mark > 0 && du * du + dv * dv > limit) {
                MeshVertex copy = work[i];
                copy.mark = 0;
                work.push_back(copy);
                origin.push_back(origin[i]);
                i = work.size() - 1;
            }
            work[i].uv = uv;
            work[i].mark++;
            to.v[c] = static_cast<int32_t>(i);
        }
        std::memcpy(to.cornerUV, from.cornerUV, sizeof to.cornerUV);
        to.tag = from.tag;
        to.size = from.size;
        to.texture = from.texture;
        to.texture2 = from.texture2;
        to.ref = from.ref;
        to.group = from.group;
        to.aux = from.aux;
        to.select = from.select;
        to.select2 = from.select2;
        to.scratch = from.scratch;
        faces.push_back(to);
    }

    // Keys follow the copies.
    if (object->keyCount > 0 && object->keys) {
        // Each key holds one entry per vertex, so it must grow with the vertices: a copy takes the
        // entry of the source vertex it came from.
        for (int k = 0; k < object->keyCount; k++) {
            KeyVertex* old = object->keys[k];
            if (!old) continue;
            KeyVertex* grown = new KeyVertex[work.size()];
            for (std::size_t i = 0; i < work.size(); i++) grown[i] = old[origin[i]];
            delete[] old;
            object->keys[k] = grown;
        }
    }

    delete[] object->vertices;
    delete[] object->faces;
    object->vertices = new MeshVertex[work.size()];
    std::memcpy(static_cast<void*>(object->vertices), work.data(), work.size() * sizeof(MeshVertex));
    object->vertexCount = static_cast<int32_t>(work.size());
    object->faces = faces.empty() ? nullptr : new MeshFace[faces.size()];
    if (!faces.empty()) std::memcpy(static_cast<void*>(object->faces), faces.data(), faces.size() * sizeof(MeshFace));
    object->faceCount = static_cast<int32_t>(faces.size());
    refreshFaceVertexPointers(object);
    tessellation::computeVertexNormalsKeepingFlags(object);
}

// Returns a new object in which regions share no vertices: a vertex touched by three regions comes
// out three times, so a cube of 8 vertices and 6 flat sides gives 24. The source's face tags,
// selects, neighbours and vertex marks are overwritten.
MeshObject* splitVerticesByPlanarRegion(MeshObject* object)
{
    if (!object) return nullptr;
    const int V = object->vertexCount > 0 ? object->vertexCount : 0;
    const int F = object->faceCount > 0 ? object->faceCount : 0;
    for (int f = 0; f < F; f++) {
        object->faces[f].select = 0;
        object->faces[f].tag = 0;
    }
    computeFaceNeighbours(object);
    std::vector<MeshVertex> vertices;
    std::vector<MeshFace> faces;
    // Upper bound: a region emits a vertex only if one of its own corners uses it.
    vertices.reserve(static_cast<std::size_t>(3) * static_cast<std::size_t>(F));
    faces.reserve(static_cast<std::size_t>(F));
    std::vector<int32_t> index(static_cast<std::size_t>(V), -1);
    int seed = 0;
    for (int j = 1;; j++) {
        while (seed < F && object->faces[seed].tag != 0) seed++;
        if (seed >= F) break;
        tagCoplanarFacesByTable(object, seed, seed, j);
        // The seed is tagged here whatever the call did, so every round uses up at least one face
        // and the loop ends.
        object->faces[seed].tag = j;
        // Marks are per region; one left from the previous region would emit vertices this one
        // does not use.
        for (int i = 0; i < V; i++) object->vertices[i].mark = 0;
        for (int f = 0; f < F; f++) {
            const MeshFace& face = object->faces[f];
            if (face.tag != j || !faceInRange(object, face)) continue;
            for (int c = 0; c < 3; c++) object->vertices[face.v[c]].mark = 1;
        }
        for (int i = 0; i < V; i++) {
            index[static_cast<std::size_t>(i)] = -1;
            if (object->vertices[i].mark != 1) continue;
            index[static_cast<std::size_t>(i)] = static_cast<int32_t>(vertices.size());
            vertices.push_back(object->vertices[i]);
        }
        // Needs the finished index table, so it is a second pass. Faces come out grouped by
        // region, in source order within each.
        for (int f = 0; f < F; f++) {
            const MeshFace& face = object->faces[f];
            if (face.tag != j || !faceInRange(object, face)) continue;
            MeshFace copy = face;
            for (int c = 0; c < 3; c++) copy.v[c] = index[static_cast<std::size_t>(face.v[c])];
            faces.push_back(copy);
        }
    }
    MeshObject* result = newMeshObject();
    copyObjectName(result, object);
    MeshObject_allocate(result, static_cast<int>(vertices.size()), static_cast<int>(faces.size()));
    if (result->vertices) {
        std::memcpy(static_cast<void*>(result->vertices), vertices.data(), vertices.size() * sizeof(MeshVertex));
    }
    if (result->faces) std::memcpy(static_cast<void*>(result->faces), faces.data(), faces.size() * sizeof(MeshFace));
    tessellation::finishResult(result, object);
    tessellation::computeVertexNormalsKeepingFlags(result);
    return result;
}
