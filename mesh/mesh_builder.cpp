// appendMeshObject, the quad face writers, the flat grid and the MeshBuilder.
#include "mesh/mesh_builder.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "mesh/face_topology.h"
#include "mesh/quad_pair_corners.h"
#include "mesh/vertex_normals.h"

namespace {

// A per-vertex array of old + added records, the old ones kept and the
// added ones zeroed; null stays null.
template <class T>
void growPerVertex(T*& array, int old, int total)
{
    if (!array) return;
    T* grown = new T[total]();
    for (int i = 0; i < old; i++) grown[i] = array[i];
    delete[] array;
    array = grown;
}

// Checks the corners before they are used as indices. With a vertexCount of 4, corners 0 to 3
// pass, while -1 or 4 rejects the whole face.
bool cornersIn(const MeshFace& face, int vertexCount)
{
    for (int k = 0; k < 3; k++) {
        if (face.v[k] < 0 || face.v[k] >= vertexCount) return false;
    }
    return true;
}

// Appends the object's vertices and faces; `world` takes the world
// positions and normals instead of the local ones.
void appendToBuilder(MeshBuilder* builder, const MeshObject* object, bool world)
{
    // Index of the first appended vertex, and so the offset added to every corner of the appended
    // faces.
    int base = builder->vertexCount;
    int room = builder->vertexCapacity - base;
    // Vertices beyond the capacity are dropped from the end of the object: with a capacity of 10,
    // 7 already in use and 5 to add, room is 3 and only the first 3 are kept.
    int kept = object->vertexCount < room ? object->vertexCount : room;
    if (kept < 0) kept = 0;
    for (int i = 0; i < kept; i++) {
        const MeshVertex& from = object->vertices[i];
        MeshVertex& to = builder->vertices[base + i];
        // MeshBuilder_reset leaves old records in the storage, so the slot is cleared first and
        // members not copied below do not keep values from an earlier fill.
        to = MeshVertex{};
        to.pos = world ? from.world : from.pos;
        to.normal = world ? from.worldNormal : from.normal;
        to.uv = from.uv;
        to.uv2 = from.uv2;
        to.mark = from.mark;
        to.flag = from.flag;
        to.work = from.work;
        std::memcpy(to.colour, from.colour, sizeof to.colour);
    }
    builder->vertexCount = base + kept;
    // Stops without an error once the face array is full; the remaining faces are left out.
    for (int k = 0; k < object->faceCount && builder->faceCount < builder->faceCapacity; k++) {
        const MeshFace& from = object->faces[k];
        // The test uses the object's own numbering, before base is added, and runs before
        // faceCount is raised, so a skipped face leaves no hole in the builder.
        if (!cornersIn(from, kept)) continue;  // a corner was dropped, or never existed
        MeshFace& to = builder->faces[builder->faceCount++];
        to = MeshFace{};
        for (int c = 0; c < 3; c++) {
            to.v[c] = from.v[c] + base;
            // Points into the builder's own storage, which appending never reallocates, so the
            // pointer holds until MeshBuilder_destroy.
            to.vp[c] = &builder->vertices[to.v[c]];
        }
        to.normal = world ? from.worldNormal : from.normal;
        to.tag = from.tag;
        to.texture = from.texture;
        to.group = from.group;
        to.aux = from.aux;
        to.texture2 = from.texture2;
        to.ref = from.ref;
        to.extra2 = from.extra2;
        std::memcpy(to.cornerUV, from.cornerUV, sizeof to.cornerUV);
        // The selection is carried over only by the world variant; a local append starts
        // unselected.
        to.select = world ? from.select : 0;
    }
}

}  // namespace

// Builds complete new arrays before freeing the old ones, so a refused size leaves the object as
// it was. A null other counts as success and changes nothing.
bool appendMeshObject(MeshObject* object, const MeshObject* other)
{
    if (!other) return true;
    int oldVertices = object->vertexCount, oldFaces = object->faceCount;
    int addVertices = other->vertexCount, addFaces = other->faceCount;
    // The sums are taken in 64 bits, since two large int counts could overflow before the limit is
    // tested. Only after this check are the int totals below formed.
    if (!meshCountsAllowed(int64_t(oldVertices) + addVertices, int64_t(oldFaces) + addFaces)) return false;
    int vertexTotal = oldVertices + addVertices, faceTotal = oldFaces + addFaces;
    MeshVertex* vertices = new MeshVertex[vertexTotal > 0 ? vertexTotal : 0]();
    MeshFace* faces = new MeshFace[faceTotal > 0 ? faceTotal : 0]();
    for (int i = 0; i < oldVertices; i++) vertices[i] = object->vertices[i];
    for (int i = 0; i < addVertices; i++) vertices[oldVertices + i] = other->vertices[i];
    for (int i = 0; i < oldFaces; i++) faces[i] = object->faces[i];
    for (int i = 0; i < addFaces; i++) {
        MeshFace& face = faces[oldFaces + i];
        face = other->faces[i];
        // The other mesh's corner 0 becomes oldVertices, the place where its first vertex was
        // copied.
        for (int k = 0; k < 3; k++) face.v[k] += oldVertices;
    }
    // Keys grow with the appended vertices, which take their current
    // positions and normals in every key.
    if (object->keys) {
        // Only the current shape of other is read; any keys it has itself are not carried over.
        for (int k = 0; k < object->keyCount; k++) {
            KeyVertex* key = new KeyVertex[vertexTotal > 0 ? vertexTotal : 0]();
            for (int i = 0; i < oldVertices; i++) key[i] = object->keys[k][i];
            for (int i = 0; i < addVertices; i++)
                key[oldVertices + i] = {other->vertices[i].pos, other->vertices[i].normal};
            delete[] object->keys[k];
            object->keys[k] = key;
        }
    }
    // Appended vertices get zeroed records here even when other has such arrays of its own.
    growPerVertex(object->skinInfluences, oldVertices, vertexTotal);
    growPerVertex(object->vertexExtraA, oldVertices, vertexTotal);
    growPerVertex(object->vertexExtraB, oldVertices, vertexTotal);
    delete[] object->vertices;  // other may be the object: it is read to the end above
    delete[] object->faces;
    object->vertices = vertices;
    object->faces = faces;
    object->vertexCount = vertexTotal;
    object->faceCount = faceTotal;
    // Must follow the swap of arrays and counts: the copied faces still hold vp pointers into the
    // vertex arrays they came from, one of which has just been freed.
    refreshFaceVertexPointers(object);
    computeVertexNormals(object, -1);
    object->modified = 1;
    return true;
}

// Splits the quad along its a-c diagonal into faces i and i + 1. The texture coordinates go on the
// vertices, so a vertex shared with another quad keeps those written last. Only the indices are
// set; vp is left for the caller to refresh.
void setQuadFacesMapped(MeshObject* object, int i, int a, int b, int c, int d)
{
    if (i < 0 || i + 1 >= object->faceCount) return;
    // All four corners are tested before the first write, so a bad index leaves the object
    // untouched.
    for (int v : {a, b, c, d}) {
        if (v < 0 || v >= object->vertexCount) return;
    }
    MeshFace& f0 = object->faces[i];
    MeshFace& f1 = object->faces[i + 1];
    setIntTriple(f0.v, a, b, c);
    setIntTriple(f1.v, a, c, d);
    f0.tag = 0;
    f1.tag = 0;
    object->vertices[a].uv = {0.0f, 0.0f};
    object->vertices[b].uv = {1.0f, 0.0f};
    object->vertices[c].uv = {1.0f, 1.0f};
    object->vertices[d].uv = {0.0f, 1.0f};
}

// Same split as setQuadFacesMapped, but the texture coordinates go on the face corners, so
// neighbouring quads can share vertices. Only i is checked here: a to d must already be valid
// vertex indices.
void setQuadFacePair(MeshObject* object, int i, int a, int b, int c, int d)
{
    if (i < 0 || i + 1 >= object->faceCount) return;
    MeshFace& f0 = object->faces[i];
    MeshFace& f1 = object->faces[i + 1];
    setIntTriple(f0.v, a, b, c);
    setIntTriple(f1.v, a, c, d);
    f0.tag = 0;
    f1.tag = 0;
    setQuadPairCornerUV(f0, f1);
}

// Makes a flat grid at y = 0, centred on the origin, with (n + 1) * (n + 1) vertices and 2 * n * n
// faces: n = 2 gives 9 and 8. An n below 1 returns true and leaves the object alone; false means
// the allocation was refused.
bool buildGridMesh(MeshObject* object, float a, float b, int n, int64_t byteLimit)
{
    if (n < 1) return true;
    // Widened before adding, so the largest int n does not overflow.
    const int64_t side = int64_t(n) + 1;
    if (!MeshObject_allocateWithin(object, meshCountProduct(side, side), meshCountProduct(2 * int64_t(n), n),
                                   byteLimit))
        return false;
    // Four bytes, to include the terminating zero.
    std::memcpy(object->name, "OBJ", 4);
    float fn = static_cast<float>(n);
    for (int i = 0; i <= n; i++) {
        for (int j = 0; j <= n; j++) {
            MeshVertex& v = object->vertices[j + i * (n + 1)];
            // With a = 10 and n = 4, j = 0, 1 and 4 give x = -5, -2.5 and 5.
            v.pos = {static_cast<float>(j) * a / fn - a / 2.0f, 0.0f, static_cast<float>(i) * b / fn - b / 2.0f};
            v.uv = {static_cast<float>(j) / fn, static_cast<float>(i) / fn};
        }
    }
    auto vertex = [n](int i, int j) { return j + i * (n + 1); };
    int f = 0;
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) {
            MeshFace& f0 = object->faces[f++];
            MeshFace& f1 = object->faces[f++];
            // For n = 2 the first cell gives the faces 0, 1, 4 and 0, 4, 3, which share the
            // diagonal 0-4.
            setIntTriple(f0.v, vertex(i, j), vertex(i, j + 1), vertex(i + 1, j + 1));
            setIntTriple(f1.v, vertex(i, j), vertex(i + 1, j + 1), vertex(i + 1, j));
            f0.tag = 0;
            f1.tag = 0;
            setQuadPairCornerUV(f0, f1);
        }
    }
    refreshFaceVertexPointers(object);
    computeVertexNormals(object, -1);
    clearMeshTags(object);
    return true;
}

// The records also get no constructor or destructor call, as they come from calloc and go back
// through free.
static_assert(std::is_trivially_copyable_v<MeshVertex> && std::is_trivially_copyable_v<MeshFace>,
              "builder records are zero-filled by the allocator");

// Overwrites the pointers without freeing them, so a builder that already holds storage must go
// through MeshBuilder_destroy first.
void MeshBuilder_init(MeshBuilder* builder, int vertexCapacity, int faceCapacity)
{
    if (vertexCapacity < 0) vertexCapacity = 0;
    if (faceCapacity < 0) faceCapacity = 0;
    builder->marker = -1;
    // Zeroed storage straight from the allocator: a large builder's pages
    // stay untouched, and so out of the resident set, until it is filled.
    builder->vertices =
        static_cast<MeshVertex*>(std::calloc(size_t(vertexCapacity ? vertexCapacity : 1), sizeof(MeshVertex)));
    builder->faces = static_cast<MeshFace*>(std::calloc(size_t(faceCapacity ? faceCapacity : 1), sizeof(MeshFace)));
    // A capacity of zero still asks for one record, so null here means that memory ran out. Both
    // capacities then become 0, and later appends add nothing instead of writing through null.
    if (!builder->vertices || !builder->faces) {
        std::free(builder->vertices);
        std::free(builder->faces);
        builder->vertices = nullptr;
        builder->faces = nullptr;
        vertexCapacity = faceCapacity = 0;
    }
    builder->faceCapacity = faceCapacity;
    builder->vertexCount = 0;
    builder->faceCount = 0;
    builder->vertexCapacity = vertexCapacity;
}

void MeshBuilder_initLarge(MeshBuilder* builder)
{
    MeshBuilder_init(builder, kMeshBuilderLargeVertices, kMeshBuilderLargeFaces);
}

// Keeps the storage and its capacity for the next fill; only the counts go back to zero.
void MeshBuilder_reset(MeshBuilder* builder)
{
    builder->vertexCount = 0;
    builder->faceCount = 0;
}

// Clearing the pointers and capacities makes a second call harmless and lets MeshBuilder_init be
// used again.
void MeshBuilder_destroy(MeshBuilder* builder)
{
    std::free(builder->vertices);
    std::free(builder->faces);
    builder->vertices = nullptr;
    builder->faces = nullptr;
    builder->vertexCount = 0;
    builder->faceCount = 0;
    builder->vertexCapacity = 0;
    builder->faceCapacity = 0;
}

void MeshBuilder_appendLocal(MeshBuilder* builder, const MeshObject* object)
{
    appendToBuilder(builder, object, false);
}

void MeshBuilder_appendWorld(MeshBuilder* builder, const MeshObject* object) { appendToBuilder(builder, object, true); }

// Copies the builder's contents into a new object that the caller owns. The builder is not
// changed, so it can be filled further or emitted again.
MeshObject* MeshBuilder_emit(const MeshBuilder* builder)
{
    MeshObject* object = newMeshObject();
    MeshObject_allocate(object, builder->vertexCount, builder->faceCount);
    for (int i = 0; i < object->vertexCount; i++) {
        const MeshVertex& from = builder->vertices[i];
        MeshVertex& to = object->vertices[i];
        to.pos = from.pos;
        to.normal = from.normal;
        to.uv = from.uv;
        to.mark = from.mark;
        to.flag = from.flag;
        to.work = from.work;
        std::memcpy(to.colour, from.colour, sizeof to.colour);
        to.uv2 = from.uv2;
    }
    for (int i = 0; i < object->faceCount; i++) {
        const MeshFace& from = builder->faces[i];
        MeshFace& to = object->faces[i];
        // Only the indices are copied: vp in the builder's faces points at the builder's storage,
        // and refreshFaceVertexPointers sets it for the new object below.
        std::memcpy(to.v, from.v, sizeof to.v);
        to.normal = from.normal;
        to.tag = from.tag;
        to.select = from.select;
        to.texture = from.texture;
        to.texture2 = from.texture2;
        to.ref = from.ref;
        to.group = from.group;
        to.aux = from.aux;
        std::memcpy(to.cornerUV, from.cornerUV, sizeof to.cornerUV);
        to.extra2 = from.extra2;
    }
    // Geometry added by MeshBuilder_appendWorld is already in world positions, so a zero placement
    // keeps it where it was.
    object->position = {0.0f, 0.0f, 0.0f};
    object->rotation = {0.0f, 0.0f, 0.0f};
    refreshFaceVertexPointers(object);
    return object;
}
