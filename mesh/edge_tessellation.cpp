// The shared-edge table, the tessellation frame and the tessellators built
// directly on them.
#include "mesh/edge_tessellation.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "base/math3d.h"
#include "mesh/tessellation_frame.h"
#include "mesh/vertex_normals.h"

// ---- Edge table -------------------------------------------------------------

void edgeTableInit(EdgeTable* table, int vertexCount)
{
    // The fields are overwritten without freeing what they held, so a table already in use has to
    // go through edgeTableFree first.
    table->lists.lists = nullptr;
    table->lists.count = 0;
    table->lists.serial = 0;
    SerialListArray_init(&table->lists, vertexCount);
    // A negative count becomes 0, and with listCount 0 the range checks in edgeTableAdd and
    // edgeTableFind turn every vertex number away.
    table->listCount = vertexCount > 0 ? vertexCount : 0;
    table->edgeCount = 0;
    table->lowVertex = nullptr;
    table->highVertex = nullptr;
    table->edgeSeenAgain = nullptr;
}

void edgeTableAdd(EdgeTable* table, int a, int b)
{
    if (a < 0 || b < 0 || a >= table->listCount || b >= table->listCount) return;
    // An edge is filed under its lower vertex number with the higher one as value, so (7, 3) from
    // one face and (3, 7) from its neighbour meet in one entry and share one edge vertex.
    linkedListArrayAddUnique(&table->lists, a < b ? a : b, a < b ? b : a);
    table->edgeCount = table->lists.serial;
}

// Turns the lists into arrays indexed by edge number, so that the tessellators can run through the
// edges in order. Call it after the last edgeTableAdd: the arrays are sized from edgeCount at this
// moment and do not grow with later edges.
void edgeTableIndexEdges(EdgeTable* table)
{
    delete[] table->lowVertex;
    delete[] table->highVertex;
    delete[] table->edgeSeenAgain;
    const std::size_t n = static_cast<std::size_t>(table->edgeCount);
    table->lowVertex = new int32_t[n > 0 ? n : 1];
    table->highVertex = new int32_t[n > 0 ? n : 1];
    table->edgeSeenAgain = new int32_t[n > 0 ? n : 1];
    for (int a = 0; a < table->listCount; a++) {
        for (const SerialListNode* node = table->lists.lists[a].head; node; node = node->next) {
            table->lowVertex[node->serial] = a;
            table->highVertex[node->serial] = node->value;
            table->edgeSeenAgain[node->serial] = node->mark;
        }
    }
}

int edgeTableFind(const EdgeTable* table, int a, int b)
{
    if (a < 0 || b < 0 || a >= table->listCount || b >= table->listCount) return -1;
    const int low = a < b ? a : b;
    const int high = a < b ? b : a;
    // Only the lower vertex's list is walked, so the cost depends on the edges filed under that
    // one vertex and not on the size of the table.
    for (const SerialListNode* node = table->lists.lists[low].head; node; node = node->next) {
        if (node->value == high) return node->serial;
    }
    return -1;
}

void edgeTableFree(EdgeTable* table)
{
    SerialListArray_free(&table->lists);
    delete[] table->lowVertex;
    delete[] table->highVertex;
    delete[] table->edgeSeenAgain;
    // Cleared pointers keep a later edgeTableIndexEdges or edgeTableFree from deleting the same
    // arrays twice.
    table->lowVertex = table->highVertex = table->edgeSeenAgain = nullptr;
    table->listCount = 0;
    table->edgeCount = 0;
}

// ---- Frame ------------------------------------------------------------------

namespace tessellation {

bool faceInRange(const MeshObject* object, const MeshFace& face)
{
    for (int k = 0; k < 3; k++) {
        if (face.v[k] < 0 || face.v[k] >= object->vertexCount) return false;
    }
    return true;
}

Vector3 mean(const Vector3& a, const Vector3& b)
{
    return Vector3{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f};
}

Vector2 mean(const Vector2& a, const Vector2& b) { return Vector2{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}; }

void setEdgeBlend(MeshVertex* out, const MeshVertex& lo, const MeshVertex& hi)
{
    // Both indices are read before anything is written, so out may be the same vertex as lo or hi.
    const int16_t first = lo.boneIndices[0];
    const int16_t second = hi.boneIndices[0];
    out->boneIndices[0] = first;
    out->boneIndices[1] = second;
    out->boneIndices[2] = 0;
    out->boneIndices[3] = 0;
    // The colour fields carry the weights of the bone slots here: 0.8 for the lower vertex's first
    // bone, 0.2 for the higher one's. The two add up to 1, and the further bones of both ends are
    // dropped.
    out->colour[0] = 0.8f;
    out->colour[1] = 0.2f;
    out->colour[2] = 0.0f;
    out->colour[3] = 0.0f;
}

// Slots 0 to 2 are the face's corners and slot 3 + k is the vertex on the edge from corner k to
// the next, which lets a cut be described by slot numbers alone. Edge vertices follow the source's
// vertices in edge order: with 100 source vertices, edge 7 becomes vertex 107.
void cutSlots(const EdgeTable* table, int32_t vertexCount, const MeshFace& face, CutSlots* slots)
{
    for (int k = 0; k < 3; k++) {
        const int l = (k + 1) % 3;
        slots->vertex[k] = face.v[k];
        slots->uv[k] = face.cornerUV[k];
        const int e = edgeTableFind(table, face.v[k], face.v[l]);
        // An edge that was never entered gives -1, so a cut may use a midpoint slot only if the
        // counting pass added that edge.
        slots->vertex[3 + k] = e < 0 ? -1 : vertexCount + e;
        // Taken from this face's own corners and not from the edge vertex, so two faces that meet
        // at a texture seam each keep their own mapping along the shared edge.
        slots->uv[3 + k] = mean(face.cornerUV[k], face.cornerUV[l]);
    }
}

static void copyFields(MeshFace* out, const MeshFace& parent, PieceFields fields)
{
    if (fields == PieceFields::Whole) {
        *out = parent;
        return;
    }
    // For the other kinds, whatever is not copied below ends up zero. Round stops after the
    // textures and ref, the remaining kinds add select and group, and Selected also takes select2.
    std::memset(static_cast<void*>(out), 0, sizeof *out);
    out->normal = parent.normal;
    out->tag = parent.tag;
    out->texture = parent.texture;
    out->texture2 = parent.texture2;
    out->ref = parent.ref;
    if (fields == PieceFields::Round) return;
    out->select = parent.select;
    out->group = parent.group;
    if (fields == PieceFields::Selected) out->select2 = parent.select2;
}

void writePiece(MeshFace* out, const MeshFace& parent, PieceFields fields, const CutSlots& slots, int a, int b, int c)
{
    // This has to come first: it either copies the parent's corners or clears them, and the loop
    // below then puts the piece's own in place.
    copyFields(out, parent, fields);
    const int s[3] = {a, b, c};
    for (int k = 0; k < 3; k++) {
        out->v[k] = slots.vertex[s[k]];
        out->cornerUV[k] = slots.uv[s[k]];
    }
}

void writeFourWay(MeshFace* out, const MeshFace& parent, PieceFields fields, const CutSlots& slots)
{
    for (int p = 0; p < 4; p++) {
        writePiece(out + p, parent, fields, slots, kFourWayPieces[p][0], kFourWayPieces[p][1], kFourWayPieces[p][2]);
    }
}

void writeUncut(MeshFace* out, const MeshFace& parent, PieceFields fields)
{
    // Corners are written again because copyFields leaves them zero for all kinds but Whole.
    copyFields(out, parent, fields);
    for (int k = 0; k < 3; k++) {
        out->v[k] = parent.v[k];
        out->cornerUV[k] = parent.cornerUV[k];
    }
}

// marked[k] stands for the edge from corner k to the next. The result is one more than the number
// of marked edges, and the pieces, given as slot numbers for writePiece, keep the winding of the
// parent.
int markedEdgePieces(const bool marked[3], int pieces[4][3])
{
    const int count = marked[0] + marked[1] + marked[2];
    auto set = [&](int p, int a, int b, int c) {
        pieces[p][0] = a;
        pieces[p][1] = b;
        pieces[p][2] = c;
    };
    if (count == 0) {
        set(0, 0, 1, 2);
        return 1;
    }
    if (count == 3) {
        for (int p = 0; p < 4; p++) set(p, kFourWayPieces[p][0], kFourWayPieces[p][1], kFourWayPieces[p][2]);
        return 4;
    }
    // With edge 1 marked, a = 1, b = 2 and c = 0, and the pieces are (1, 4, 0) and (2, 0, 4): the
    // face is split from the midpoint to the opposite corner.
    if (count == 1) {
        // (a, b) the marked edge, c the third corner, m its midpoint.
        const int a = marked[0] ? 0 : (marked[1] ? 1 : 2), b = (a + 1) % 3, c = (a + 2) % 3;
        set(0, a, 3 + a, c);
        set(1, b, c, 3 + a);
        return 2;
    }
    // s is the corner where the marked edges (p, s) and (s, n) meet.
    const int s = !marked[0] ? 2 : (!marked[1] ? 0 : 1);
    // With edge 0 unmarked, s = 2, n = 0 and p = 1, so m1 = 5 and m2 = 4. The pieces are (2, 5,
    // 4), the tip at s, then (4, 5, 0) and (4, 0, 1), which halve the four-sided rest.
    const int n = (s + 1) % 3, p = (s + 2) % 3;
    const int m1 = 3 + s, m2 = 3 + p;
    set(0, s, m1, m2);
    set(1, m2, m1, n);
    set(2, m2, n, p);
    return 3;
}

MeshObject* beginResult(const MeshObject* source, const EdgeTable* table, int64_t faceBudget, int64_t byteLimit)
{
    const int64_t sourceVertices = source->vertexCount > 0 ? source->vertexCount : 0;
    const int64_t vertices = sourceVertices + table->edgeCount;
    // A null result leaves the table untouched, so freeing it falls to the caller.
    if (!meshCountsAllowed(vertices, faceBudget, byteLimit)) return nullptr;
    MeshObject* result = newMeshObject();
    copyObjectName(result, source);
    MeshObject_allocate(result, static_cast<int>(vertices), static_cast<int>(faceBudget));
    if (result->vertices && source->vertices && sourceVertices > 0) {
        // Source vertices keep their numbers, which is what lets uncut faces and the corners of
        // cut ones reuse their indices unchanged.
        std::memcpy(static_cast<void*>(result->vertices), source->vertices,
                    static_cast<std::size_t>(sourceVertices) * sizeof(MeshVertex));
    }
    // The tessellators set only some fields of an edge vertex; the others rely on being zero from
    // here.
    for (int64_t i = sourceVertices; i < vertices; i++) {
        std::memset(static_cast<void*>(&result->vertices[i]), 0, sizeof(MeshVertex));
    }
    if (result->faces)
        std::memset(static_cast<void*>(result->faces), 0, static_cast<std::size_t>(faceBudget) * sizeof(MeshFace));
    return result;
}

MeshObject* beginFourWay(const MeshObject* source, EdgeTable* table, const FaceFilter& takesPart)
{
    edgeTableInit(table, source->vertexCount);
    int64_t budget = 0;
    for (int f = 0; f < source->faceCount; f++) {
        const MeshFace& face = source->faces[f];
        const bool cut = faceInRange(source, face) && takesPart(face);
        // The budget must match what writeFourWayFaces writes: four faces for a cut one, one for
        // any other, including faces that name a vertex out of range.
        budget += cut ? 4 : 1;
        if (!cut) continue;
        for (int k = 0; k < 3; k++) edgeTableAdd(table, face.v[k], face.v[(k + 1) % 3]);
    }
    edgeTableIndexEdges(table);
    MeshObject* result = beginResult(source, table, source->faceCount > 0 ? budget : 0);
    // On failure the table is already freed here, so callers just return; on success they own it
    // and free it after writing the faces.
    if (!result) edgeTableFree(table);
    return result;
}

// The filter has to give the same answers as it gave in beginFourWay, or the output would run past
// the budget or ask for edges never entered. With three faces of which the middle one is cut, they
// land at 0, 1 to 4, and 5.
void writeFourWayFaces(MeshObject* result, const MeshObject* source, const EdgeTable* table,
                       const FaceFilter& takesPart, PieceFields fields)
{
    int o = 0;
    for (int f = 0; f < source->faceCount && result->faces; f++) {
        const MeshFace& face = source->faces[f];
        if (!faceInRange(source, face) || !takesPart(face)) {
            writeUncut(&result->faces[o++], face, fields);
            continue;
        }
        CutSlots slots;
        cutSlots(table, source->vertexCount, face, &slots);
        writeFourWay(&result->faces[o], face, fields, slots);
        o += 4;
    }
}

void clearTagsAndSelects(MeshObject* object)
{
    for (int f = 0; f < object->faceCount; f++) {
        object->faces[f].tag = 0;
        object->faces[f].select = 0;
    }
}

void computeVertexNormalsKeepingFlags(MeshObject* object)
{
    if (object->keyCount <= 0 || !object->keys) {
        computeVertexNormals(object, -1);
        return;
    }
    std::vector<int32_t> flags(static_cast<std::size_t>(object->vertexCount > 0 ? object->vertexCount : 0));
    // For an object with morph keys the flags are saved before the recomputation and put back
    // after it, so whatever that call does to them is undone.
    for (std::size_t i = 0; i < flags.size(); i++) flags[i] = object->vertices[i].flag;
    computeVertexNormals(object, -1);
    for (std::size_t i = 0; i < flags.size(); i++) object->vertices[i].flag = flags[i];
}

void finishResult(MeshObject* result, const MeshObject* source)
{
    refreshFaceVertexPointers(result);
    copyObjectSettings(result, source);
    // Has to follow copyObjectSettings, which copies the source id and would overwrite the -1.
    result->sourceIndex = -1;
}

}  // namespace tessellation

using namespace tessellation;

namespace {

// The source's morph keys copied into keys sized for the result.
void copyKeysForResult(MeshObject* result, const MeshObject* source)
{
    // The result must already have its final vertex count, as its keys are allocated for that many
    // entries. The first source->vertexCount entries are filled here, and the callers fill those
    // of the edge vertices.
    if (source->keyCount <= 0 || !source->keys || result->vertexCount <= 0) return;
    MeshObject_allocateKeys(result, source->keyCount);
    for (int k = 0; k < result->keyCount; k++) {
        if (!source->keys[k] || !result->keys[k]) continue;
        std::memcpy(static_cast<void*>(result->keys[k]), source->keys[k],
                    static_cast<std::size_t>(source->vertexCount) * sizeof(KeyVertex));
    }
}

float pointDistance(const Vector3& a, const Vector3& b)
{
    const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return std::sqrt(x * x + y * y + z * z);
}

// 15.117 frame for the two plain members.
MeshObject* fourWay(MeshObject* source, bool selected, int tag)
{
    const FaceFilter takesPart = [&](const MeshFace& face) { return !selected || face.tag == tag; };
    EdgeTable table;
    MeshObject* result = beginFourWay(source, &table, takesPart);
    if (!result) return nullptr;
    const int32_t V = source->vertexCount;
    for (int e = 0; e < table.edgeCount; e++) {
        const MeshVertex& lo = source->vertices[table.lowVertex[e]];
        const MeshVertex& hi = source->vertices[table.highVertex[e]];
        MeshVertex& out = result->vertices[V + e];
        out.pos = mean(lo.pos, hi.pos);
        // The sum needs no halving because it is normalized straight after.
        out.normal = Vector3{lo.normal.x + hi.normal.x, lo.normal.y + hi.normal.y, lo.normal.z + hi.normal.z};
        vec3Normalize(&out.normal);
        out.uv = mean(lo.uv, hi.uv);
        std::memcpy(out.colour, lo.colour, sizeof out.colour);
        std::memcpy(out.boneIndices, lo.boneIndices, sizeof out.boneIndices);
        // The selected variant flags every vertex it creates and also averages pos2. The plain one
        // flags an edge vertex only if both ends were flagged.
        if (selected) {
            out.pos2 = mean(lo.pos2, hi.pos2);
            out.flag = 1;
        } else {
            out.flag = (lo.flag != 0 && hi.flag != 0) ? 1 : 0;
        }
    }
    writeFourWayFaces(result, source, &table, takesPart, selected ? PieceFields::Selected : PieceFields::Whole);
    finishResult(result, source);
    // In the selected variant the pieces keep their parent's tag, so a second call with the same
    // tag cuts them again.
    if (!selected) clearTagsAndSelects(result);
    edgeTableFree(&table);
    return result;
}

// 15.118: the edges longer (1) or shorter (-1) than x, 0 for neither.
struct LengthClass {
    // 0 leaves the face whole, 1 cuts it into three and 2 into four.
    int code;       // 0, 1 or 2
    int shortEdge;  // corner a of the deciding short edge (code 1)
};

LengthClass classifyByLength(const MeshObject* source, const MeshFace& face, float x)
{
    const Vector3& p0 = source->vertices[face.v[0]].pos;
    const Vector3& p1 = source->vertices[face.v[1]].pos;
    const Vector3& p2 = source->vertices[face.v[2]].pos;
    // L[k] is the length of the edge from corner k to the next, the same numbering the cut slots
    // use.
    const float L[3] = {pointDistance(p1, p0), pointDistance(p2, p1), pointDistance(p0, p2)};
    bool anyLonger = false, anyShorter = false;
    int shortEdge = -1;
    for (int k = 0; k < 3; k++) {
        // Both comparisons are strict, so an edge of exactly x is neither longer nor shorter. For
        // x = 10, lengths 12, 8, 11 give code 1 with short edge 1; 12, 11, 15 give code 2; 9, 8, 7
        // give code 0, as nothing is too long.
        anyLonger |= L[k] > x;
        if (L[k] < x) {
            anyShorter = true;
            shortEdge = k;  // the last short edge decides the cut
        }
    }
    if (!anyLonger) return {0, -1};
    return anyShorter ? LengthClass{1, shortEdge} : LengthClass{2, -1};
}

MeshObject* byLength(MeshObject* source, bool selected, int tag, float x)
{
    EdgeTable table;
    edgeTableInit(&table, source->vertexCount);
    std::vector<LengthClass> classes(static_cast<std::size_t>(source->faceCount > 0 ? source->faceCount : 0));
    int64_t three = 0, four = 0;
    // The edges a short edge k adds, in order.
    static const int kAdds[3][2][2] = {{{1, 2}, {2, 0}}, {{0, 1}, {2, 0}}, {{1, 2}, {0, 1}}};
    for (int f = 0; f < source->faceCount; f++) {
        MeshFace& face = source->faces[f];
        LengthClass c{0, -1};
        // A length that is not positive cuts nothing.
        if (x > 0.0f && faceInRange(source, face) && (!selected || face.tag == tag))
            c = classifyByLength(source, face, x);
        classes[static_cast<std::size_t>(f)] = c;
        // This writes the code into the source's own faces. Whole pieces copy it, and it is
        // cleared in the result of the unselected variant only.
        face.select = static_cast<int16_t>(c.code);
        if (c.code == 2) {
            four++;
            for (int k = 0; k < 3; k++) edgeTableAdd(&table, face.v[k], face.v[(k + 1) % 3]);
        } else if (c.code == 1) {
            three++;
            const Vector3& p0 = source->vertices[face.v[0]].pos;
            const Vector3& p1 = source->vertices[face.v[1]].pos;
            const Vector3& p2 = source->vertices[face.v[2]].pos;
            const float L[3] = {pointDistance(p1, p0), pointDistance(p2, p1), pointDistance(p0, p2)};
            for (int k = 0; k < 3; k++) {
                // Every short edge adds the two other edges, so two short ones bring in all three.
                // The deciding short edge is among them, which guarantees that both midpoints its
                // cut uses exist.
                if (!(L[k] < x)) continue;
                for (int j = 0; j < 2; j++) edgeTableAdd(&table, face.v[kAdds[k][j][0]], face.v[kAdds[k][j][1]]);
            }
        }
    }
    edgeTableIndexEdges(&table);
    const int64_t F = source->faceCount > 0 ? source->faceCount : 0;
    // The unselected budget is exact, while the selected one reserves one face too many for each
    // three-way cut. Ten faces with two three-way cuts and one four-way cut give 10 + 4 + 3 = 17
    // against 10 + 9 = 19, and faceCount is lowered to the 17 written further down.
    const int64_t budget = selected ? F + 3 * (three + four) : F + 2 * three + 3 * four;
    MeshObject* result = beginResult(source, &table, F > 0 ? budget : 0);
    if (!result) {
        edgeTableFree(&table);
        return nullptr;
    }
    const int32_t V = source->vertexCount;
    copyKeysForResult(result, source);
    for (int e = 0; e < table.edgeCount; e++) {
        const int lo = table.lowVertex[e], hi = table.highVertex[e];
        const MeshVertex& a = source->vertices[lo];
        const MeshVertex& b = source->vertices[hi];
        MeshVertex& out = result->vertices[V + e];
        out.pos = mean(a.pos, b.pos);
        out.normal = mean(a.normal, b.normal);
        out.uv = mean(a.uv, b.uv);
        setEdgeBlend(&out, a, b);
        out.mark = a.mark;
        for (int k = 0; k < result->keyCount; k++) {
            if (result->keys[k] && source->keys[k]) result->keys[k][V + e] = source->keys[k][lo];
        }
    }
    int o = 0;
    for (int f = 0; f < source->faceCount && result->faces; f++) {
        const MeshFace& face = source->faces[f];
        const LengthClass c = classes[static_cast<std::size_t>(f)];
        if (c.code == 0) {
            writeUncut(&result->faces[o++], face, PieceFields::Whole);
            continue;
        }
        CutSlots slots;
        cutSlots(&table, V, face, &slots);
        if (c.code == 2) {
            writeFourWay(&result->faces[o], face, PieceFields::Whole, slots);
            o += 4;
            continue;
        }
        // (a, b) the short edge, c the third corner; m1 on b-c, m2 on c-a.
        const int a = c.shortEdge, b = (a + 1) % 3, cc = (a + 2) % 3;
        // With short edge 0, m1 is slot 4 and m2 slot 5, and the pieces are (1, 4, 0), (0, 4, 5)
        // and (5, 4, 2). The short edge stays whole as a side of the first piece.
        const int m1 = 3 + b, m2 = 3 + cc;
        writePiece(&result->faces[o++], face, PieceFields::Whole, slots, b, m1, a);
        writePiece(&result->faces[o++], face, PieceFields::Whole, slots, a, m1, m2);
        writePiece(&result->faces[o++], face, PieceFields::Whole, slots, m2, m1, cc);
    }
    if (selected) result->faceCount = o;
    finishResult(result, source);
    if (!selected) {
        for (int f = 0; f < result->faceCount; f++) result->faces[f].select = 0;
    }
    edgeTableFree(&table);
    return result;
}

// 15.119: midpoint of edge e pushed along the averaged normals of the
// canonical vertices; L is measured on the source's positions.
void roundVertex(KeyVertex* out, const Vector3& posLo, const Vector3& posHi, const Vector3& nLo, const Vector3& nHi,
                 float L, float k)
{
    // The mean is not normalized, so the push below weakens as the two normals diverge: at right
    // angles its length is about 0.71, and opposite normals cancel it.
    out->normal = mean(nHi, nLo);
    const Vector3 m = mean(posLo, posHi);
    // The shift is subtracted, so a positive k moves the midpoint against the normal. With L = 2,
    // k = 0.1 and a normal of (0, 1, 0) the vertex ends 0.2 below the midpoint.
    out->pos = Vector3{m.x - out->normal.x * (L * k), m.y - out->normal.y * (L * k), m.z - out->normal.z * (L * k)};
}

MeshObject* roundCut(MeshObject* source, bool selected, float k)
{
    const int32_t V = source->vertexCount > 0 ? source->vertexCount : 0;
    // Maps a vertex to an earlier one at the same place, whose normal is then used instead of its
    // own. Vertices doubled at a seam thus push their edges' midpoints alike, and the surface does
    // not open there. In the selected variant each vertex stands for itself.
    std::vector<int32_t> canonical(static_cast<std::size_t>(V));
    const float tolerance = toleranceMedium;
    for (int32_t i = 0; i < V; i++) {
        canonical[static_cast<std::size_t>(i)] = i;
        MeshVertex& vi = source->vertices[i];
        vi.mark = 1;
        if (selected) continue;
        for (int32_t j = 0; j < i; j++) {  // every earlier vertex; the last qualifying one wins
            // A mark of 0 means the vertex was itself mapped to another, so canonical never points
            // to such a vertex and one lookup is enough. The source's marks are overwritten by
            // this pass, which compares all pairs and grows with the square of the vertex count.
            if (source->vertices[j].mark != 1) continue;
            if (pointDistance(vi.pos, source->vertices[j].pos) < tolerance) {
                canonical[static_cast<std::size_t>(i)] = j;
                vi.mark = 0;
            }
        }
    }
    const FaceFilter takesPart = [&](const MeshFace& face) { return !selected || face.tag != 0; };
    EdgeTable table;
    MeshObject* result = beginFourWay(source, &table, takesPart);
    if (!result) return nullptr;
    copyKeysForResult(result, source);
    for (int e = 0; e < table.edgeCount; e++) {
        const int lo = table.lowVertex[e], hi = table.highVertex[e];
        const MeshVertex& a = source->vertices[lo];
        const MeshVertex& b = source->vertices[hi];
        const int cLo = canonical[static_cast<std::size_t>(lo)], cHi = canonical[static_cast<std::size_t>(hi)];
        float L = pointDistance(a.pos, b.pos);
        // With L = 0 the push vanishes and the vertex is the plain midpoint, which lies on the
        // straight edge of the uncut face next to it.
        if (selected && table.edgeSeenAgain[e] == 0) L = 0.0f;  // rim of the tagged region stays straight
        MeshVertex& out = result->vertices[V + e];
        KeyVertex moved;
        roundVertex(&moved, a.pos, b.pos, source->vertices[cLo].normal, source->vertices[cHi].normal, L, k);
        out.mark = a.mark;
        out.normal = moved.normal;
        out.pos = moved.pos;
        out.uv = mean(a.uv, b.uv);
        std::memcpy(out.colour, a.colour, sizeof out.colour);
        std::memcpy(out.boneIndices, a.boneIndices, sizeof out.boneIndices);
        // A key gets its edge vertices from its own positions and normals, but with the base
        // mesh's L, so a rim edge held straight there stays straight in the keys too.
        for (int key = 0; key < result->keyCount; key++) {
            const KeyVertex* from = source->keys[key];
            if (!from || !result->keys[key]) continue;
            roundVertex(&result->keys[key][V + e], from[lo].pos, from[hi].pos, from[cLo].normal, from[cHi].normal, L,
                        k);
        }
    }
    writeFourWayFaces(result, source, &table, takesPart, PieceFields::Round);
    finishResult(result, source);
    clearTagsAndSelects(result);
    edgeTableFree(&table);
    return result;
}

}  // namespace

MeshObject* tesselateMesh(MeshObject* source) { return source ? fourWay(source, false, 0) : nullptr; }

MeshObject* tesselateSelectedFaces(MeshObject* source, int tag)
{
    return source ? fourWay(source, true, tag) : nullptr;
}

MeshObject* tesselateByLength(MeshObject* source, float length)
{
    return source ? byLength(source, false, 0, length) : nullptr;
}

MeshObject* tesselateSelectedByLength(MeshObject* source, int tag, float length)
{
    return source ? byLength(source, true, tag, length) : nullptr;
}

MeshObject* tesselateRound(MeshObject* source, float factor)
{
    return source ? roundCut(source, false, factor) : nullptr;
}

MeshObject* tesselateSelectedRound(MeshObject* source, float factor)
{
    return source ? roundCut(source, true, factor) : nullptr;
}

MeshObject* tesselateSelectedVertices(MeshObject* source)
{
    return tesselateSelectedVerticesWithin(source, kMeshNoByteLimit);
}

MeshObject* tesselateSelectedVerticesWithin(MeshObject* source, int64_t byteLimit)
{
    if (!source) return nullptr;
    // An edge is cut when both its ends are marked, so the caller sets the vertex marks
    // beforehand. The indices are not checked here; both loops test faceInRange first.
    auto marked = [source](int a, int b) { return source->vertices[a].mark != 0 && source->vertices[b].mark != 0; };
    EdgeTable table;
    edgeTableInit(&table, source->vertexCount);
    int64_t budget = 0;
    for (int f = 0; f < source->faceCount; f++) {
        const MeshFace& face = source->faces[f];
        budget++;
        if (!faceInRange(source, face)) continue;
        for (int k = 0; k < 3; k++) {
            const int a = face.v[k], b = face.v[(k + 1) % 3];
            if (!marked(a, b)) continue;
            edgeTableAdd(&table, a, b);
            // One face plus one more per marked edge is exactly the number of pieces
            // markedEdgePieces returns, so the budget is met without a remainder.
            budget++;
        }
    }
    edgeTableIndexEdges(&table);
    MeshObject* result = beginResult(source, &table, source->faceCount > 0 ? budget : 0, byteLimit);
    if (!result) {
        edgeTableFree(&table);
        return nullptr;
    }
    const int32_t V = source->vertexCount;
    for (int e = 0; e < table.edgeCount; e++) {
        const MeshVertex& lo = source->vertices[table.lowVertex[e]];
        const MeshVertex& hi = source->vertices[table.highVertex[e]];
        // The mark is not set, so it keeps the zero from beginResult and the new vertices start
        // out unmarked.
        MeshVertex& out = result->vertices[V + e];
        out.pos = mean(lo.pos, hi.pos);
        out.pos2 = mean(lo.pos2, hi.pos2);
        out.normal = mean(lo.normal, hi.normal);
        out.uv = mean(lo.uv, hi.uv);
        setEdgeBlend(&out, lo, hi);
    }
    int o = 0;
    for (int f = 0; f < source->faceCount && result->faces; f++) {
        const MeshFace& face = source->faces[f];
        bool edge[3] = {false, false, false};
        int count = 0;
        if (faceInRange(source, face)) {
            for (int k = 0; k < 3; k++) {
                edge[k] = marked(face.v[k], face.v[(k + 1) % 3]);
                count += edge[k];
            }
        }
        // Out-of-range faces also arrive here with no marked edge and are copied as they are,
        // which keeps their bad indices away from cutSlots.
        if (count == 0) {
            writeUncut(&result->faces[o++], face, PieceFields::Whole);
            continue;
        }
        CutSlots slots;
        cutSlots(&table, V, face, &slots);
        int pieces[4][3];
        const int n = markedEdgePieces(edge, pieces);
        const int first = o;
        for (int p = 0; p < n; p++) {
            writePiece(&result->faces[o++], face, PieceFields::Whole, slots, pieces[p][0], pieces[p][1], pieces[p][2]);
        }
        // Whole pieces have copied the parent's size, which no longer fits them; -1 replaces it in
        // the cut faces alone.
        for (int q = first; q < o; q++) result->faces[q].size = -1.0f;
    }
    finishResult(result, source);
    for (int f = 0; f < result->faceCount; f++) result->faces[f].tag = 0;
    edgeTableFree(&table);
    return result;
}
