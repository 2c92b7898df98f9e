// Extraction of faces into new objects and the regrouping appends.
#include "mesh/face_extraction.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "mesh/face_tagging.h"

namespace {

// Builds objects or builder contents from chosen faces of another mesh. The two extractions first
// number the used vertices, allocate exactly the counted records and then copy, so counting and
// copying must choose the same faces. The regrouping appends give each plane group or single face
// its own vertex copies, and a copy's builder index waits in the source vertex's flag until the
// faces that need it are appended. Faces with a corner outside the vertex array are left out of
// these paths.
bool cornersIn(const MeshObject* object, const MeshFace& face)
{
    for (int k = 0; k < 3; k++) {
        if (face.v[k] < 0 || face.v[k] >= object->vertexCount) return false;
    }
    return true;
}

// Marks the vertices of the selected faces (mark 1, others 0), numbers them
// in index order (-1 for the others) and counts the faces.
template <class Selected>
std::vector<int> numberUsedVertices(MeshObject* object, Selected selected, int* faces, int* vertices)
{
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].mark = 0;
    *faces = 0;
    for (int i = 0; i < object->faceCount; i++) {
        const MeshFace& face = object->faces[i];
        // The copying loops of both extractions repeat this test. If the two differed, they would
        // write past the allocated faces or meet a vertex numbered -1.
        if (!selected(face) || !cornersIn(object, face)) continue;
        for (int k = 0; k < 3; k++) object->vertices[face.v[k]].mark = 1;
        (*faces)++;
    }
    std::vector<int> newIndex(object->vertexCount, -1);
    *vertices = 0;
    for (int i = 0; i < object->vertexCount; i++) {
        // Numbers follow the source order: if vertices 2, 5 and 7 are used they become 0, 1 and 2,
        // and a face (5, 2, 7) becomes (1, 0, 2).
        if (object->vertices[i].mark == 1) newIndex[i] = (*vertices)++;
    }
    return newIndex;
}

// Appends one builder vertex from a source vertex (pos, normal, uv, uv2,
// colour) and keeps its builder index in the source's flag.
void appendVertex(MeshBuilder* builder, MeshVertex* from)
{
    // There is no capacity test here; callers check the room before the first append.
    MeshVertex& to = builder->vertices[builder->vertexCount];
    to = MeshVertex{};
    to.pos = from->pos;
    to.normal = from->normal;
    to.uv = from->uv;
    to.uv2 = from->uv2;
    std::memcpy(to.colour, from->colour, sizeof to.colour);
    // The flag is valid only until the same source vertex is appended again, so the faces using
    // this copy must be appended before the next group or face starts.
    from->flag = builder->vertexCount++;
}

// Appends a whole face with its corners at the builder indices kept in the
// source vertices' flags.
void appendFaceWhole(MeshBuilder* builder, const MeshObject* object, const MeshFace& from)
{
    MeshFace& to = builder->faces[builder->faceCount++];
    to = from;
    for (int k = 0; k < 3; k++) {
        to.v[k] = object->vertices[from.v[k]].flag;
        // The copied pointers still refer to the source's vertices, so each is set anew to the
        // builder's array.
        to.vp[k] = &builder->vertices[to.v[k]];
    }
}

}  // namespace

void copyExtractedVertexValues(MeshVertex* to, const MeshVertex& from)
{
    to->pos = from.pos;
    to->normal = from.normal;
    to->uv = from.uv;
    to->flag = from.flag;
    to->uv2 = from.uv2;
    std::memcpy(to->colour, from.colour, sizeof to->colour);
}

void copyExtractedFaceValues(MeshFace* to, const MeshFace& from)
{
    to->normal = from.normal;
    to->tag = from.tag;
    to->select = from.select;
    to->texture = from.texture;
    to->texture2 = from.texture2;
    to->ref = from.ref;
    to->group = from.group;
    to->aux = from.aux;
    std::memcpy(to->cornerUV, from.cornerUV, sizeof to->cornerUV);
}

MeshObject* extractTaggedFaces(MeshObject* object, int value)
{
    int n, k;
    std::vector<int> newIndex = numberUsedVertices(
        object, [value](const MeshFace& f) { return f.tag == value; }, &n, &k);
    // A tag found only on faces with a corner out of range also ends here, before anything is
    // allocated.
    if (k == 0 || n == 0) return nullptr;
    MeshObject* result = newMeshObject();
    MeshObject_allocate(result, k, n);
    copyObjectName(result, object);
    if (object->keyCount > 0 && object->keys) {
        MeshObject_allocateKeys(result, object->keyCount);
        for (int key = 0; key < result->keyCount; key++) {
            for (int i = 0; i < object->vertexCount; i++) {
                // Keys are renumbered with the same table as the vertices, so entry i of a key
                // still belongs to vertex i of the result.
                if (newIndex[i] >= 0) result->keys[key][newIndex[i]] = object->keys[key][i];
            }
        }
    }
    copyObjectText(result, object);
    for (int i = 0; i < object->vertexCount; i++) {
        if (newIndex[i] >= 0) copyExtractedVertexValues(&result->vertices[newIndex[i]], object->vertices[i]);
    }
    int f = 0;
    for (int i = 0; i < object->faceCount; i++) {
        const MeshFace& from = object->faces[i];
        if (from.tag != value || !cornersIn(object, from)) continue;
        MeshFace& to = result->faces[f++];
        for (int c = 0; c < 3; c++) to.v[c] = newIndex[from.v[c]];
        copyExtractedFaceValues(&to, from);
    }
    // The corners were written as indices only, so the pointers are set once all of them are in
    // place.
    refreshFaceVertexPointers(result);
    result->rotation = object->rotation;
    result->position = object->position;
    std::memcpy(result->planes, object->planes, sizeof result->planes);
    result->planeCount = object->planeCount;
    std::memcpy(result->lightLinks, object->lightLinks, sizeof result->lightLinks);
    result->kind = object->kind;
    result->stateSwitch = object->stateSwitch;
    result->drawFlags = object->drawFlags;
    result->reflective = object->reflective;
    result->containerIndex = object->containerIndex;
    result->bump = object->bump;
    result->blendMode = object->blendMode;
    return result;
}

MeshObject* extractFacesByTexture(MeshObject* object, int t)
{
    // A negative t excludes one texture: t = -1 takes every face whose texture is not 0, and t =
    // -3 every face whose texture is not 2.
    auto selected = [t](const MeshFace& f) { return t >= 0 ? f.texture == t : f.texture != -1 - t; };
    int n, k;
    std::vector<int> newIndex = numberUsedVertices(object, selected, &n, &k);
    MeshObject* result = newMeshObject();
    MeshObject_allocate(result, k, n);
    if (result->vertexCount == 0) return result;  // nothing selected: an empty object
    for (int i = 0; i < object->vertexCount; i++) {
        if (newIndex[i] < 0) continue;
        const MeshVertex& from = object->vertices[i];
        MeshVertex& to = result->vertices[newIndex[i]];
        to.pos = from.pos;
        to.normal = from.normal;
        to.uv = from.uv;
    }
    int f = 0;
    for (int i = 0; i < object->faceCount; i++) {
        const MeshFace& from = object->faces[i];
        if (!selected(from) || !cornersIn(object, from)) continue;
        MeshFace& to = result->faces[f++];
        for (int c = 0; c < 3; c++) to.v[c] = newIndex[from.v[c]];
        to.normal = from.normal;
        to.tag = from.tag;
        to.texture = from.texture;
        to.texture2 = from.texture2;
        to.group = from.group;
        to.aux = from.aux;
        to.ref = from.ref;
        std::memcpy(to.cornerUV, from.cornerUV, sizeof to.cornerUV);
    }
    refreshFaceVertexPointers(result);
    return result;
}

MeshObject* copyObjectInto(const MeshObject* object, MeshObject* destination)
{
    MeshObject* copy = MeshObject_duplicate(object);
    // The assignment below overwrites the whole record, so the destination's own body is held
    // aside and put back afterwards.
    PropBody body = destination->prop;
    *destination = *copy;  // the arrays, keys and text move to the destination
    destination->prop = body;
    refreshFaceVertexPointers(destination);
    delete copy;  // the record alone: its constructed body owns nothing
    return destination;
}

void resetFaceTags(MeshObject* object)
{
    for (int i = 0; i < object->faceCount; i++) {
        MeshFace& face = object->faces[i];
        face.tag = 0;
        face.select = 0;
        if (face.ref > 2) face.ref = 0;
    }
}

void MeshBuilder_appendTransformed(MeshBuilder* builder, MeshObject* object, const Matrix4* m)
{
    const Matrix4& M = *m;
    for (int i = 0; i < object->vertexCount; i++) {
        MeshVertex& v = object->vertices[i];
        const Vector3& p = v.pos;
        const Vector3& n = v.normal;
        v.world = {M[0] * p.x + M[4] * p.y + M[8] * p.z + M[12], M[1] * p.x + M[5] * p.y + M[9] * p.z + M[13],
                   M[2] * p.x + M[6] * p.y + M[10] * p.z + M[14]};
        // Normals leave out the translation in M[12] to M[14] and are not brought back to unit
        // length here, so a scale in the matrix shows in them.
        v.worldNormal = {M[0] * n.x + M[4] * n.y + M[8] * n.z, M[1] * n.x + M[5] * n.y + M[9] * n.z,
                         M[2] * n.x + M[6] * n.y + M[10] * n.z};
    }
    // The append comes after the loop because it takes the world values just written; pos and
    // normal of the source stay unchanged.
    MeshBuilder_appendWorld(builder, object);
}

void MeshBuilder_appendByPlanes(MeshBuilder* builder, MeshObject* object)
{
    int faceCount = object->faceCount;
    for (int i = 0; i < faceCount; i++) object->faces[i].select = 0;
    // Which faces have a group: select alone would read 0 again once the
    // group numbers pass the 16 bits it holds.
    std::vector<char> grouped(faceCount, 0);
    std::vector<int> members;
    int g = 0;
    for (int seed = 0; seed < faceCount; seed++) {
        if (grouped[seed]) continue;
        g++;
        members.clear();
        for (int k = 0; k < faceCount; k++) {
            // Each face is compared with the seed, not with the other members. The seed joins
            // without the plane test, so every pass groups at least one face and the outer loop
            // covers them all.
            if (k == seed || (!grouped[k] && faceOnPlaneOf(object, seed, k))) {
                grouped[k] = 1;
                object->faces[k].select = static_cast<int16_t>(g);
                members.push_back(k);
            }
        }
        // Marks are cleared for each group, so a vertex used by two groups is counted and copied
        // once in each of them.
        for (int i = 0; i < object->vertexCount; i++) object->vertices[i].mark = 0;
        int vertices = 0, faces = 0;
        for (int k : members) {
            const MeshFace& face = object->faces[k];
            // Such a face keeps its group number but adds nothing to the counts, and the append
            // loop below skips it by the same test.
            if (!cornersIn(object, face)) continue;
            faces++;
            for (int c = 0; c < 3; c++) {
                MeshVertex& v = object->vertices[face.v[c]];
                if (v.mark == 0) vertices++;
                v.mark = 1;
            }
        }
        if (builder->vertexCount + vertices > builder->vertexCapacity ||
            builder->faceCount + faces > builder->faceCapacity) {
            // Nothing of this group has been appended yet. The number g stays used, and later,
            // smaller groups may still fit.
            continue;  // the group does not fit whole: it is dropped
        }
        for (int i = 0; i < object->vertexCount; i++) {
            if (object->vertices[i].mark == 1) appendVertex(builder, &object->vertices[i]);
        }
        // This must finish before the next seed, whose appends overwrite the flags of shared
        // vertices.
        for (int k : members) {
            if (cornersIn(object, object->faces[k])) appendFaceWhole(builder, object, object->faces[k]);
        }
    }
}

void MeshBuilder_appendFacesApart(MeshBuilder* builder, MeshObject* object)
{
    // All selects are cleared first because the loop may return early; faces it never reached then
    // read 0.
    for (int i = 0; i < object->faceCount; i++) object->faces[i].select = 0;
    for (int i = 0; i < object->faceCount; i++) {
        MeshFace& face = object->faces[i];
        face.select = static_cast<int16_t>(i + 1);
        if (!cornersIn(object, face)) continue;
        // The test precedes the first vertex, so a face is appended with all three corners or not
        // at all.
        if (builder->vertexCount + 3 > builder->vertexCapacity || builder->faceCount + 1 > builder->faceCapacity)
            return;
        int first = builder->vertexCount;
        float mu = 10000000.0f, mv = 10000000.0f;
        for (int c = 0; c < 3; c++) {
            MeshVertex* v = &object->vertices[face.v[c]];
            if (v->uv.x < mu) mu = v->uv.x;
            if (v->uv.y < mv) mv = v->uv.y;
            appendVertex(builder, v);
        }
        // The shift is a whole number, so the place on a repeating texture stays the same. With a
        // smallest u of 3.25, du is 4, and u values 3.25 and 3.75 become -0.75 and -0.25.
        float du = std::trunc(mu) + 1.0f, dv = std::trunc(mv) + 1.0f;
        for (int c = 0; c < 3; c++) {
            // Only the builder's copies are moved; the source vertices keep their uv.
            Vector2& uv = builder->vertices[first + c].uv;
            uv = {uv.x - du, uv.y - dv};
        }
        appendFaceWhole(builder, object, face);
    }
}
