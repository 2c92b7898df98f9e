// Doubling and extrusion of the selected faces.
#include "mesh/face_extrusion.h"

#include <cstddef>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "mesh/corner_mapping.h"
#include "mesh/tessellation_frame.h"
#include "mesh/vertex_normals.h"

using tessellation::faceInRange;

namespace {

// Makes new objects from the faces with a non-zero select: one doubles them with reversed copies,
// the other puts them on vertex copies and joins those to the old rim with side faces. Both filter
// the selection once, mark its vertices in the source and number the copies after the source's
// vertices. Copies are recognised by flag 1 through the normal and mapping passes, and the flags
// become the vertex marks last. The side faces come from the directed edges that no neighbouring
// selected face cancels.
uint64_t pairKey(int a, int b)
{
    // The cast of b to 32 bits keeps a negative value from filling the upper half. The key is
    // directed: (1, 2) and (2, 1) differ.
    return (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 32) | static_cast<uint32_t>(b);
}

// The selected faces whose corners all exist, one entry per face.
std::vector<uint8_t> selectedFaces(const MeshObject* object, int* count)
{
    // A negative face count gives an empty list instead of a huge size.
    std::vector<uint8_t> selected(static_cast<std::size_t>(object->faceCount > 0 ? object->faceCount : 0), 0);
    *count = 0;
    for (int f = 0; f < object->faceCount; f++) {
        const MeshFace& face = object->faces[f];
        if (face.select == 0 || !faceInRange(object, face)) continue;
        selected[static_cast<std::size_t>(f)] = 1;
        ++*count;
    }
    return selected;
}

// The vertex selection of the modelling commands is the `mark` word; the
// copies carry theirs in `flag` through the normal and mapping passes, which
// count in `mark`. The result hands the selection over at the end.
void selectFlaggedVertices(MeshObject* object)
{
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].mark = object->vertices[i].flag;
}

// Copies the property text whole.
void copyTextWhole(MeshObject* target, const MeshObject* source)
{
    if (!source->text) return;
    const int length = source->textSize > 0 ? source->textSize - 1 : static_cast<int>(std::strlen(source->text));
    MeshObject_setText(target, source->text, length);
}

}  // namespace

// Faces wound alike run a shared edge in opposite directions, so it cancels and the rim remains.
// Faces (0, 1, 2) and (0, 2, 3) lose 2-0 against 0-2 and leave 0-1, 1-2, 2-3, 3-0. takesPart needs
// an entry for each face, and the corners of chosen faces must be valid.
std::vector<BorderEdge> collectBorderEdges(const MeshObject* object, const std::vector<uint8_t>& takesPart)
{
    std::vector<BorderEdge> edges;
    std::vector<uint8_t> live;
    // Live entries per directed pair, oldest first: a toggle cancels the
    // first live reverse entry, as the linear edge set does.
    std::unordered_map<uint64_t, std::deque<std::size_t>> open;
    for (int f = 0; f < object->faceCount; f++) {
        if (!takesPart[static_cast<std::size_t>(f)]) continue;
        const MeshFace& face = object->faces[f];
        for (int k = 0; k < 3; k++) {
            const int a = face.v[k], b = face.v[(k + 1) % 3];
            auto reverse = open.find(pairKey(b, a));
            if (reverse != open.end() && !reverse->second.empty()) {
                live[reverse->second.front()] = 0;
                reverse->second.pop_front();
                // The cancelling edge is not stored either, so a third face on the same edge opens
                // a new entry.
                continue;
            }
            // The stored position stays valid because edges are only appended and cancelled ones
            // are just marked dead in live.
            open[pairKey(a, b)].push_back(edges.size());
            edges.push_back({a, b});
            live.push_back(1);
        }
    }
    std::vector<BorderEdge> border;
    // The border keeps the order in which the edges were first met, which fixes the numbering of
    // the side vertices in the extrusion.
    for (std::size_t e = 0; e < edges.size(); e++) {
        if (live[e]) border.push_back(edges[e]);
    }
    return border;
}

MeshObject* doubleMarkedFaces(MeshObject* object)
{
    if (!object) return nullptr;
    int k = 0;
    const std::vector<uint8_t> selected = selectedFaces(object, &k);
    // With nothing usable selected, the result is a plain copy and the source's marks are
    // untouched.
    if (k == 0) return MeshObject_duplicate(object);
    const int V = object->vertexCount, F = object->faceCount;
    for (int i = 0; i < V; i++) object->vertices[i].mark = 0;
    for (int f = 0; f < F; f++) {
        if (!selected[static_cast<std::size_t>(f)]) continue;
        for (int c = 0; c < 3; c++) object->vertices[object->faces[f].v[c]].mark = 1;
    }
    std::vector<int32_t> copyOf(static_cast<std::size_t>(V), -1);
    std::vector<int32_t> listed;
    for (int i = 0; i < V; i++) {
        if (object->vertices[i].mark != 1) continue;
        // With V = 10 and used vertices 3, 4 and 7, the copies become 10, 11 and 12.
        copyOf[static_cast<std::size_t>(i)] = V + static_cast<int32_t>(listed.size());
        listed.push_back(i);
    }
    const int j = static_cast<int>(listed.size());

    MeshObject* result = newMeshObject();
    MeshObject_allocate(result, V + j, F + k);
    if (object->keyCount > 0 && object->keys) MeshObject_allocateKeys(result, object->keyCount);
    std::memcpy(static_cast<void*>(result->vertices), object->vertices,
                static_cast<std::size_t>(V) * sizeof(MeshVertex));
    for (int i = 0; i < V; i++) result->vertices[i].flag = 0;
    for (int n = 0; n < j; n++) {
        result->vertices[V + n] = object->vertices[listed[static_cast<std::size_t>(n)]];
        result->vertices[V + n].flag = 1;
    }
    for (int key = 0; key < result->keyCount; key++) {
        const KeyVertex* from = object->keys[key];
        // A missing key array is skipped, and the result's key keeps what its allocation gave it.
        if (!from || !result->keys[key]) continue;
        std::memcpy(static_cast<void*>(result->keys[key]), from, static_cast<std::size_t>(V) * sizeof(KeyVertex));
        for (int n = 0; n < j; n++) result->keys[key][V + n] = from[listed[static_cast<std::size_t>(n)]];
    }
    // The copied records brought the source's marks along; they are cleared before the normal
    // pass, while the selection waits in flag.
    for (int i = 0; i < V + j; i++) result->vertices[i].mark = 0;

    std::memcpy(static_cast<void*>(result->faces), object->faces, static_cast<std::size_t>(F) * sizeof(MeshFace));
    int o = F;
    for (int f = 0; f < F; f++) {
        MeshFace& face = result->faces[f];
        face.tag = 0;
        face.select = 0;
        if (!selected[static_cast<std::size_t>(f)]) continue;
        MeshFace& back = result->faces[o++];
        // The copy is taken after tag and select were cleared, so only the reversed face ends up
        // selected.
        back = face;
        back.select = 1;
        const int32_t a = face.v[0], b = face.v[1], c = face.v[2];
        // Swapping two corners turns the winding: (a, b, c) becomes the copies of (a, c, b),
        // facing the other way.
        setIntTriple(back.v, copyOf[static_cast<std::size_t>(a)], copyOf[static_cast<std::size_t>(c)],
                     copyOf[static_cast<std::size_t>(b)]);
        // The corner maps follow the swapped corners.
        back.cornerUV[1] = face.cornerUV[2];
        back.cornerUV[2] = face.cornerUV[1];
    }
    // The faces were copied byte by byte and still point at the source's vertices, so this must
    // precede the normals.
    refreshFaceVertexPointers(result);
    tessellation::computeVertexNormalsKeepingFlags(result);
    selectFlaggedVertices(result);
    result->modified = 1;
    copyObjectSettings(result, object);
    copyObjectName(result, object);
    copyTextWhole(result, object);
    return result;
}

MeshObject* extrudeMarkedFaces(MeshObject* object)
{
    if (!object) return nullptr;
    if (object->vertexCount <= 0) return MeshObject_duplicate(object);
    const Vector3 position = object->position, rotation = object->rotation;
    // This is handed the source object itself, before its faces and vertices are copied into the
    // result.
    storeMappingOnFaces(object);
    int d = 0;
    const std::vector<uint8_t> selected = selectedFaces(object, &d);
    const int V = object->vertexCount, F = object->faceCount;
    int16_t texture = 0;
    for (int i = 0; i < V; i++) object->vertices[i].mark = 0;
    for (int f = 0; f < F; f++) {
        if (!selected[static_cast<std::size_t>(f)]) continue;
        for (int c = 0; c < 3; c++) object->vertices[object->faces[f].v[c]].mark = 1;
        texture = object->faces[f].texture;  // the last selected face's
    }
    int j = 0;
    for (int i = 0; i < V; i++) j += object->vertices[i].mark == 1;
    const std::vector<BorderEdge> border = collectBorderEdges(object, selected);
    // The sums are made in 64 bits so that the test below sees a real overflow. For V = 8, F = 12
    // and two selected triangles forming a quad, j = 4 and m = 4 give 28 vertices and 20 faces.
    const int64_t m = static_cast<int64_t>(border.size());
    const int64_t vertices = static_cast<int64_t>(V) + j + 4 * m;
    const int64_t faces = static_cast<int64_t>(F) + 2 * m;
    if (vertices > INT32_MAX || faces > INT32_MAX) return nullptr;

    MeshObject* result = newMeshObject();
    MeshObject_allocate(result, static_cast<int>(vertices), static_cast<int>(faces));
    std::memcpy(static_cast<void*>(result->vertices), object->vertices,
                static_cast<std::size_t>(V) * sizeof(MeshVertex));
    for (int i = 0; i < V; i++) result->vertices[i].flag = 0;
    std::vector<int32_t> copyOf(static_cast<std::size_t>(V), -1);
    int s = V;
    for (int i = 0; i < V; i++) {
        if (object->vertices[i].mark != 1) continue;
        result->vertices[s] = object->vertices[i];
        result->vertices[s].flag = 1;
        copyOf[static_cast<std::size_t>(i)] = s++;
    }
    // Unselected faces come first, then the selected ones, each in source order, so face numbers
    // can differ from the source's. Together they fill F records and the sides start at F.
    int o = 0;
    for (int f = 0; f < F; f++) {
        if (selected[static_cast<std::size_t>(f)]) continue;
        result->faces[o] = object->faces[f];
        result->faces[o++].select = 0;
    }
    for (int f = 0; f < F; f++) {
        if (!selected[static_cast<std::size_t>(f)]) continue;
        MeshFace& face = result->faces[o++];
        face = object->faces[f];
        // The selected faces move to the copies and are not doubled; their old place stays open.
        for (int c = 0; c < 3; c++) face.v[c] = copyOf[static_cast<std::size_t>(face.v[c])];
        face.select = 1;
    }
    for (const BorderEdge& e : border) {
        const Vector2 ua = object->vertices[e.a].uv, ub = object->vertices[e.b].uv;
        const float du = ub.x - ua.x, dv = ub.y - ua.y;
        MeshVertex* out = &result->vertices[s];
        // Each side has four vertices of its own: the edge at its old place, then the copies of b
        // and a. Both pairs share positions, so the side has no area until the selected vertices
        // are moved.
        out[0] = object->vertices[e.a];
        out[0].flag = 0;
        out[1] = object->vertices[e.b];
        out[1].flag = 0;
        // copyOf cannot be -1 here, because border edges come only from selected faces and all
        // their corners were copied.
        out[2] = result->vertices[copyOf[static_cast<std::size_t>(e.b)]];
        out[2].flag = 1;
        out[3] = result->vertices[copyOf[static_cast<std::size_t>(e.a)]];
        out[3].flag = 1;
        // The edge's uv vector is turned a quarter, so the side covers a square of the texture: ua
        // (0, 0) and ub (1, 0) give top (1, 1) and topA (0, 1).
        const Vector2 top{ub.x - dv, ub.y + du}, topA{ua.x - dv, ua.y + du};
        MeshFace* side = &result->faces[o];
        std::memset(static_cast<void*>(side), 0, 2 * sizeof(MeshFace));
        // The side runs a to b as the selected face did, so its winding agrees with a neighbour
        // that runs b to a.
        setIntTriple(side[0].v, s, s + 1, s + 2);
        side[0].cornerUV[0] = ua;
        side[0].cornerUV[1] = ub;
        side[0].cornerUV[2] = top;
        setIntTriple(side[1].v, s, s + 2, s + 3);
        side[1].cornerUV[0] = ua;
        side[1].cornerUV[1] = top;
        side[1].cornerUV[2] = topA;
        // Sides take one texture for the whole extrusion, that of the selected face with the
        // highest index.
        side[0].texture = side[1].texture = texture;
        o += 2;
        s += 4;
    }
    refreshFaceVertexPointers(result);
    tessellation::computeVertexNormalsKeepingFlags(result);
    result->position = position;
    result->rotation = rotation;
    for (int f = 0; f < result->faceCount; f++) {
        result->faces[f].tag = 0;
        result->faces[f].ref = 0;
    }
    // The copied vertices still carry marks from the source, and the mapping pass counts in that
    // word.
    for (int i = 0; i < result->vertexCount; i++) result->vertices[i].mark = 0;
    splitVerticesByMapping(result);
    // This has to follow the split, since marks set earlier would be lost to its counting.
    selectFlaggedVertices(result);
    std::memcpy(result->name, object->name, kMeshNameSize);
    copyObjectSettings(result, object);
    return result;
}
