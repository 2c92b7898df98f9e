// The four vertex welds over one window search and one chain rule.
#include "mesh/vertex_weld.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/math3d.h"
#include "mesh/draw_settings.h"
#include "mesh/face_normals.h"
#include "mesh/face_topology.h"
#include "mesh/mesh_sort.h"
#include "mesh/vertex_normals.h"
#include "mesh/weld_window_search.h"

namespace {

enum class WeldKind { Merge, MergeBothUv, Tagged, WithKeys };

bool cornersValid(const MeshObject* object, const MeshFace& face)
{
    // A negative index reads as one above every count as unsigned.
    const uint32_t n = static_cast<uint32_t>(object->vertexCount > 0 ? object->vertexCount : 0);
    return (static_cast<uint32_t>(face.v[0]) < n) & (static_cast<uint32_t>(face.v[1]) < n) &
           (static_cast<uint32_t>(face.v[2]) < n);
}

// The settings every weld carries; the tagged weld adds drawFlags and
// blendMode, which the others leave as the result's.
void copyWeldSettings(MeshObject* target, const MeshObject* source, bool withDrawFlags)
{
    const int32_t drawFlags = target->drawFlags, blendMode = target->blendMode;
    copyDrawSettings(target, source);
    if (withDrawFlags) return;
    target->drawFlags = drawFlags;
    target->blendMode = blendMode;
}

void moveText(MeshObject* target, MeshObject* source)
{
    std::free(target->text);
    target->text = source->text;
    target->textSize = source->textSize;
    source->text = nullptr;
    source->textSize = 0;
}

// One weld's kind, tolerances and variations.
struct WeldOptions {
    WeldKind kind = WeldKind::Merge;
    // The merges' squared position bound, in units of toleranceSmall.
    float mergeScale = 0.0f;
    // The tagged and keyed welds' position and uv tolerances (a uv tolerance
    // below 0 lets the tagged weld take any uv).
    float positionTolerance = 0.0f;
    float uvTolerance = 0.0f;
    // The tagged weld only: the result holds the faces' corners and group
    // words alone, for callers that read the topology: the faces and the
    // vertex count are those of the full weld, no vertex array is made and
    // no other field is written.
    bool cornersOnly = false;
    // The plain merge only: the result's face normals are computed as the
    // merge computes them but its vertex normals stay as copied.
    bool faceNormalsOnly = false;
    // 0 or more says the source is already as sortVerticesAlongLongestAxis
    // leaves it, with that sort's return value: the sort would move nothing
    // and rewrite the same size words and pointers, so it is not run again.
    int sortedWindow = -1;
    // The plain merge only: the result takes the source's vertex and face
    // arrays, the kept records moved down in place (each lands at or before
    // its own slot, after it was read), and the source is left without them:
    // the same result for a caller that deletes the source next.
    bool takeArrays = false;
};

// The search's state: each vertex's representative (-1 for a
// representative), and the keys and face groups the grid search reads.
struct WeldSearch {
    int n;
    // The merges compare vertices of one face group only.
    bool grouped;
    // The tagged weld and the plain merge know each candidate before the
    // search (mark 1), and any earlier vertex (of the same face group, for
    // the merge) may take it: the shared grid search gives the window's
    // answers (the chain rule included) without reading every window.
    bool gridSearch;
    std::vector<int> rep;
    std::vector<WeldKey> keys;
    std::vector<int16_t> group;
    // Taking the arrays: whether every face keeps its slot when nothing
    // merges, its corners valid and distinct.
    bool allKept = true;

    WeldSearch(int count, WeldKind kind)
        : n(count),
          grouped(kind == WeldKind::Merge || kind == WeldKind::MergeBothUv),
          gridSearch(kind == WeldKind::Tagged || kind == WeldKind::Merge),
          rep(std::max(count, 0), -1)
    {
        if (gridSearch) keys.resize(static_cast<std::size_t>(std::max(n, 0)));
        if (gridSearch && grouped) group.resize(static_cast<std::size_t>(std::max(n, 0)));
    }
};

// The squared bounds a match must fall under, in position and in uv.
struct WeldBounds {
    float position;
    float uv;
};

WeldBounds weldBounds(const WeldOptions& options, bool grouped)
{
    const float a = options.positionTolerance, b = options.uvTolerance;
    return {grouped ? options.mergeScale * toleranceSmall : a * a,
            grouped ? toleranceMedium : (options.kind == WeldKind::Tagged && b < 0.0f ? 1000000.0f : b * b)};
}

// Every vertex starts as a candidate without a representative. The search's
// keys and the merge's face groups are gathered in the passes that set the
// marks and the groups: each vertex's group starts as its own scratch word,
// which a valid face's corners then take.
void startSearch(MeshObject* source, WeldSearch& search)
{
    const int n = search.n;
    for (int i = 0; i < n; i++) {
        MeshVertex& v = source->vertices[i];
        v.posKey = -1;
        v.mark = 1;
        if (search.gridSearch) search.keys[static_cast<std::size_t>(i)] = WeldKey{v.pos, v.uv};
        if (search.gridSearch && search.grouped) search.group[static_cast<std::size_t>(i)] = v.work;
    }
}

// Each valid face's corners take its tag as their group. Taking the arrays,
// each valid face's vertex pointers are set here as the in-place result sets
// them when nothing merges (the faces after are written again when something
// does).
void groupByFaces(MeshObject* source, WeldSearch& search, bool taking)
{
    MeshVertex* const vertices = source->vertices;
    for (int f = 0; f < source->faceCount; f++) {
        MeshFace& face = source->faces[f];
        if (!cornersValid(source, face)) {
            search.allKept = false;
            continue;
        }
        const int16_t tag = static_cast<int16_t>(face.tag & 0xFFFF);
        const int32_t v0 = face.v[0], v1 = face.v[1], v2 = face.v[2];
        vertices[v0].work = tag;
        vertices[v1].work = tag;
        vertices[v2].work = tag;
        if (search.gridSearch) {
            search.group[static_cast<std::size_t>(v0)] = tag;
            search.group[static_cast<std::size_t>(v1)] = tag;
            search.group[static_cast<std::size_t>(v2)] = tag;
        }
        if (taking) {
            search.allKept &= (v0 != v1) & (v1 != v2) & (v2 != v0);
            face.vp[0] = &vertices[v0];
            face.vp[1] = &vertices[v1];
            face.vp[2] = &vertices[v2];
        }
    }
}

// When any face is tagged, only the tagged faces' corners stay candidates.
void markTaggedCandidates(MeshObject* source, int n)
{
    bool anyTagged = false;
    for (int f = 0; f < source->faceCount; f++) anyTagged |= source->faces[f].tag != 0;
    if (!anyTagged) return;
    for (int i = 0; i < n; i++) source->vertices[i].mark = 0;
    for (int f = 0; f < source->faceCount; f++) {
        const MeshFace& face = source->faces[f];
        if (face.tag == 0 || !cornersValid(source, face)) continue;
        for (int k = 0; k < 3; k++) source->vertices[face.v[k]].mark = 1;
    }
}

void searchByGrid(MeshObject* source, WeldSearch& search, const WeldOptions& options, long long span,
                  const WeldBounds& bounds)
{
    const int n = search.n;
    // The merge leaves every mark 1: every vertex is a candidate.
    std::vector<uint8_t> candidate(search.keys.size(), search.grouped ? 1 : 0);
    for (int i = 0; i < n && !search.grouped; i++)
        candidate[static_cast<std::size_t>(i)] = source->vertices[i].mark == 1 ? 1 : 0;
    const float tolerance = options.kind == WeldKind::Tagged ? options.positionTolerance : std::sqrt(bounds.position);
    findWeldRepresentatives(search.keys, candidate, span, tolerance, bounds.position, bounds.uv, search.rep,
                            search.grouped ? search.group.data() : nullptr);
    for (int k = 0; k < n; k++) {
        if (search.rep[k] < 0) continue;
        source->vertices[k].mark = 0;
        source->vertices[k].posKey = search.rep[k];
    }
}

// Each candidate takes the first matching vertex of the 2 W before it, and
// that vertex's representative when it has one.
void searchByWindows(MeshObject* source, WeldSearch& search, WeldKind kind, long long span, const WeldBounds& bounds)
{
    const int n = search.n;
    for (int k = 0; k < n; k++) {
        MeshVertex& vk = source->vertices[k];
        if (vk.mark != 1) continue;  // only the tagged weld leaves vertices out
        long long first = std::max(0LL, static_cast<long long>(k) - span);
        int winner = -1;
        for (long long m = first; m < k; m++) {
            const MeshVertex& vm = source->vertices[m];
            if (search.grouped && vm.work != vk.work) continue;
            if (kind == WeldKind::WithKeys && vm.mark != 1) continue;
            if (!(squaredDistance(vm.pos, vk.pos) < bounds.position)) continue;
            if (!(squaredDistance(vm.uv, vk.uv) < bounds.uv)) continue;
            if (kind == WeldKind::MergeBothUv && !(squaredDistance(vm.uv2, vk.uv2) < toleranceMedium)) continue;
            winner = static_cast<int>(m);
            break;
        }
        if (winner < 0) continue;
        vk.mark = 0;
        int link = source->vertices[winner].posKey;
        int target = link == -1 ? winner : link;
        vk.posKey = target;
        search.rep[k] = target;
    }
}

int countRepresentatives(const std::vector<int>& rep, int n)
{
    int representatives = 0;
    for (int i = 0; i < n; i++) representatives += rep[i] == -1;
    return representatives;
}

// The tagged weld's topology alone: every valid face's corners, renumbered
// to the representatives, and its group word.
MeshObject* writeCornersOnly(MeshObject* result, MeshObject* source, const std::vector<int>& rep, int n,
                             int representatives)
{
    int o = 0;
    for (int i = 0; i < n; i++)
        if (rep[i] == -1) source->vertices[i].flag = o++;
    auto newIndex = [&](int i) { return source->vertices[rep[i] == -1 ? i : rep[i]].flag; };
    result->vertexCount = representatives;
    result->faces = new MeshFace[source->faceCount];
    int t = 0;
    for (int f = 0; f < source->faceCount; f++) {
        const MeshFace& from = source->faces[f];
        if (!cornersValid(source, from)) continue;
        MeshFace& to = result->faces[t++];
        setIntTriple(to.v, newIndex(from.v[0]), newIndex(from.v[1]), newIndex(from.v[2]));
        to.group = from.group;
    }
    result->faceCount = t;
    return result;
}

// Where the kept vertices and faces go.
struct WeldLayout {
    int n;
    // The result's arrays are the source's own.
    bool inPlace;
    // In place with nothing merged, every vertex keeps its slot and number:
    // the loops below reduce to the flags and the faces' own corners.
    bool unchanged;
    // The tagged weld writes some fields of each vertex and face, so its
    // arrays start cleared; the others copy every element whole (the faces
    // past the kept count are cleared at the end).
    bool wholeCopies;
};

void allocateResultArrays(MeshObject* result, MeshObject* source, int representatives, const WeldLayout& layout)
{
    if (layout.inPlace) {
        result->vertices = source->vertices;
        result->faces = source->faceCount > 0 ? source->faces : nullptr;
        result->vertexCount = representatives;
        result->faceCount = source->faceCount;
        result->kind = 0;
    } else if (layout.wholeCopies && representatives > 0 && source->faceCount >= 0) {
        result->vertices = new MeshVertex[representatives];
        result->faces = source->faceCount > 0 ? new MeshFace[source->faceCount] : nullptr;
        result->vertexCount = representatives;
        result->faceCount = source->faceCount;
        result->kind = 0;
    } else {
        MeshObject_allocate(result, representatives, source->faceCount);
    }
}

void copyTaggedVertexFields(MeshVertex& to, const MeshVertex& from)
{
    to.pos = from.pos;
    to.normal = from.normal;
    to.uv = from.uv;
    std::memcpy(to.colour, from.colour, sizeof to.colour);
    to.uv2 = from.uv2;
    to.mark = from.mark;
    to.flag = from.flag;
    to.work = from.work;
}

// Each representative gets its new number in its flag and its record in the
// result. In place, a slot may be overwritten before its flag is read: each
// vertex's flag is kept aside in `flagOf` as the loop leaves it.
void copyRepresentatives(MeshObject* result, MeshObject* source, WeldSearch& search, const WeldLayout& layout,
                         WeldKind kind, std::vector<int>& flagOf)
{
    const int n = layout.n;
    std::vector<int>& rep = search.rep;
    int o = 0;
    if (layout.unchanged) {
        for (int i = 0; i < n; i++) source->vertices[i].flag = i;
        o = n;
    }
    for (int i = o; i < n; i++) {
        MeshVertex& from = source->vertices[i];
        if (rep[i] != -1) {
            if (layout.inPlace) flagOf[static_cast<std::size_t>(i)] = from.flag;
            continue;
        }
        from.flag = o;
        if (layout.inPlace) {
            flagOf[static_cast<std::size_t>(i)] = o;
            if (o != i) result->vertices[o] = from;
            o++;
            rep[i] = i;
            continue;
        }
        MeshVertex& to = result->vertices[o++];
        if (kind == WeldKind::Tagged) copyTaggedVertexFields(to, from);
        else to = from;
        if (search.grouped) rep[i] = i;
    }
}

// Nothing merged in place: each corner is its own new number. When every
// face keeps its slot the pointers set with the groups are the result's;
// otherwise a face keeps its corners, and one naming a vertex twice is
// dropped as writeWeldedFaces drops it.
int keepUnchangedFaces(MeshObject* result, int n, int faceCount, bool allKept)
{
    if (allKept) return faceCount;
    int t = 0;
    MeshFace* const faces = result->faces;
    MeshVertex* const vertices = result->vertices;
    const uint32_t count = static_cast<uint32_t>(n);
    for (int f = 0; f < faceCount; f++) {
        const MeshFace& from = faces[f];
        const int32_t v0 = from.v[0], v1 = from.v[1], v2 = from.v[2];
        if (!((static_cast<uint32_t>(v0) < count) & (static_cast<uint32_t>(v1) < count) &
              (static_cast<uint32_t>(v2) < count)))
            continue;
        if ((v0 == v1) | (v1 == v2) | (v2 == v0)) continue;
        MeshFace& to = faces[t++];
        if (&to != &from) to = from;
        to.vp[0] = &vertices[v0];
        to.vp[1] = &vertices[v1];
        to.vp[2] = &vertices[v2];
    }
    return t;
}

void copyTaggedFaceFields(MeshFace& to, const MeshFace& from)
{
    to.normal = from.normal;
    to.tag = from.tag;
    to.size = from.size;
    std::memcpy(to.cornerUV, from.cornerUV, sizeof to.cornerUV);
    to.texture = from.texture;
    to.texture2 = from.texture2;
    to.ref = from.ref;
    to.group = from.group;
    to.aux = from.aux;
    to.select = from.select;
    to.extra = from.extra;
    to.scratch = from.scratch;
}

// Each valid face with its corners renumbered to the representatives; the
// merges drop the faces that collapse. Returns the faces written.
int writeWeldedFaces(MeshObject* result, MeshObject* source, const std::vector<int>& rep,
                     const std::vector<int>& flagOf, bool inPlace, WeldKind kind)
{
    auto newIndex = [&](int i) {
        const int r = rep[i] == -1 ? i : rep[i];
        return inPlace ? flagOf[static_cast<std::size_t>(r)] : source->vertices[r].flag;
    };
    int t = 0;
    for (int f = 0; f < source->faceCount; f++) {
        const MeshFace& from = source->faces[f];
        if (!cornersValid(source, from)) continue;  // a corner outside the array names no vertex
        int v0 = newIndex(from.v[0]), v1 = newIndex(from.v[1]), v2 = newIndex(from.v[2]);
        bool collapsed = v0 == v1 || v1 == v2 || v2 == v0;
        if (collapsed && kind != WeldKind::Tagged) continue;
        MeshFace& to = result->faces[t++];
        if (&to == &from) {  // in place, a face that stays in its slot
        } else if (kind == WeldKind::Tagged) {
            copyTaggedFaceFields(to, from);
        } else {
            to = from;
        }
        to.v[0] = v0;
        to.v[1] = v1;
        to.v[2] = v2;
        // The vertex pointers as refreshFaceVertexPointers sets them: the
        // vertex array is final, and each corner is a representative's new
        // number, below the representatives' count, the result's vertices.
        to.vp[0] = &result->vertices[v0];
        to.vp[1] = &result->vertices[v1];
        to.vp[2] = &result->vertices[v2];
        if (kind == WeldKind::WithKeys) std::memset(to.cornerUV, 0, sizeof to.cornerUV);
    }
    return t;
}

// In place, the arrays are the result's now.
void releaseTakenArrays(MeshObject* result, MeshObject* source)
{
    if (result->faces) source->faces = nullptr;
    source->vertices = nullptr;
    source->vertexCount = 0;
    source->faceCount = 0;
}

// Each of the first keyCount morph keys, its representatives' entries
// under their new numbers.
void carryKeys(MeshObject* result, const MeshObject* source, const std::vector<int>& rep, int n, int keyCount,
               WeldKind kind)
{
    result->keys = new KeyVertex*[keyCount];
    result->keyCapacity = keyCount;
    for (int k = 0; k < keyCount; k++) {
        result->keys[k] = new KeyVertex[std::max(result->vertexCount, 1)]();
        for (int i = 0; i < n; i++) {
            if (rep[i] == -1) result->keys[k][source->vertices[i].flag] = source->keys[k][i];
        }
    }
    if (kind == WeldKind::Tagged) result->keyCount = keyCount;
}

void placeAtFirstKey(MeshObject* result)
{
    for (int i = 0; i < result->vertexCount; i++) result->vertices[i].pos = result->keys[0][i].pos;
}

// The keyed weld's per-key normals, then the result's own normals, over the
// faces written.
void computeWeldNormals(MeshObject* result, const WeldOptions& options, int faceCount, bool carriesKeys, int keyCount)
{
    const bool keyed = options.kind == WeldKind::WithKeys && carriesKeys;
    if (faceCount > 0) {
        if (keyed) {
            for (int k = 0; k < keyCount; k++) {
                for (int i = 0; i < result->vertexCount; i++) result->vertices[i].pos = result->keys[k][i].pos;
                computeVertexNormals(result, -1);
                for (int i = 0; i < result->vertexCount; i++) result->keys[k][i].normal = result->vertices[i].normal;
            }
            placeAtFirstKey(result);
        }
        // Without keys (the plain merge carries none) and with the kind still
        // 0, computeVertexNormals computes every face's robust normal.
        if (options.faceNormalsOnly && options.kind == WeldKind::Merge) computeRobustFaceNormals(result, 0, faceCount);
        else computeVertexNormals(result, -1);
    } else if (keyed) {
        placeAtFirstKey(result);
    }
    if (options.kind == WeldKind::WithKeys) result->keyCount = keyCount;
}

void carryNameAndText(MeshObject* result, MeshObject* source, WeldKind kind)
{
    if (kind == WeldKind::Tagged) {
        std::memcpy(result->name, source->name, kMeshNameSize);
        moveText(result, source);
    } else {
        copyObjectName(result, source);
        if (kind == WeldKind::WithKeys && source->keyCount > 0) moveText(result, source);
    }
}

MeshObject* weld(MeshObject* source, const WeldOptions& options)
{
    const WeldKind kind = options.kind;
    int n = source->vertexCount;
    MeshObject* result = newMeshObject();
    if (kind == WeldKind::Tagged && source->faceCount <= 0) {
        deleteMeshObject(result);
        return nullptr;
    }
    int window = options.sortedWindow >= 0 ? options.sortedWindow : sortVerticesAlongLongestAxis(source);
    long long span = 2LL * std::max(window, 0);

    // Nothing below writes a face's tag: the faces' tags stay as they are.
    WeldSearch search(n, kind);
    startSearch(source, search);
    const bool taking = options.takeArrays && kind == WeldKind::Merge;
    if (search.grouped) groupByFaces(source, search, taking);
    if (kind == WeldKind::Tagged) markTaggedCandidates(source, n);
    const WeldBounds bounds = weldBounds(options, search.grouped);
    if (search.gridSearch) searchByGrid(source, search, options, span, bounds);
    else searchByWindows(source, search, kind, span, bounds);

    const int representatives = countRepresentatives(search.rep, n);
    if (options.cornersOnly && kind == WeldKind::Tagged)
        return writeCornersOnly(result, source, search.rep, n, representatives);
    WeldLayout layout;
    layout.n = n;
    layout.wholeCopies = kind != WeldKind::Tagged;
    layout.inPlace = taking && representatives > 0 && source->faceCount >= 0;
    layout.unchanged = layout.inPlace && representatives == n;
    allocateResultArrays(result, source, representatives, layout);
    std::vector<int> flagOf;
    if (layout.inPlace && !layout.unchanged) flagOf.resize(static_cast<std::size_t>(n));
    copyRepresentatives(result, source, search, layout, kind, flagOf);

    const int t = layout.unchanged ? keepUnchangedFaces(result, n, source->faceCount, search.allKept)
                                   : writeWeldedFaces(result, source, search.rep, flagOf, layout.inPlace, kind);
    if (layout.wholeCopies && result->faces && t < source->faceCount)
        std::memset(static_cast<void*>(result->faces + t), 0,
                    sizeof(MeshFace) * static_cast<size_t>(source->faceCount - t));
    result->faceCount = t;
    if (layout.inPlace) releaseTakenArrays(result, source);

    const bool carriesKeys =
        (kind == WeldKind::Tagged || kind == WeldKind::WithKeys) && source->keyCount > 0 && source->keys;
    const int keyCount = carriesKeys ? std::min(source->keyCount, kMeshMaxKeys) : 0;
    if (carriesKeys) carryKeys(result, source, search.rep, n, keyCount, kind);
    computeWeldNormals(result, options, t, carriesKeys, keyCount);
    carryNameAndText(result, source, kind);
    copyWeldSettings(result, source, kind == WeldKind::Tagged);
    return result;
}

// The weld of each public wrapper.
WeldOptions mergeOptions(float x)
{
    WeldOptions options;
    options.kind = WeldKind::Merge;
    options.mergeScale = x;
    return options;
}

WeldOptions toleranceOptions(WeldKind kind, float a, float b)
{
    WeldOptions options;
    options.kind = kind;
    options.positionTolerance = a;
    options.uvTolerance = b;
    return options;
}

}  // namespace

MeshObject* mergeCoincidentVertices(MeshObject* source, float x) { return weld(source, mergeOptions(x)); }

MeshObject* mergeCoincidentVerticesFaceNormals(MeshObject* source, float x, int sortedWindow)
{
    WeldOptions options = mergeOptions(x);
    options.faceNormalsOnly = true;
    options.sortedWindow = sortedWindow;
    return weld(source, options);
}

MeshObject* mergeCoincidentVerticesFaceNormalsTaking(MeshObject* source, float x, int sortedWindow)
{
    WeldOptions options = mergeOptions(x);
    options.faceNormalsOnly = true;
    options.sortedWindow = sortedWindow;
    options.takeArrays = true;
    return weld(source, options);
}

MeshObject* mergeCoincidentVerticesBothUv(MeshObject* source, float x)
{
    WeldOptions options = mergeOptions(x);
    options.kind = WeldKind::MergeBothUv;
    return weld(source, options);
}

MeshObject* weldTaggedVertices(MeshObject* source, float a, float b)
{
    return weld(source, toleranceOptions(WeldKind::Tagged, a, b));
}

MeshObject* weldTaggedCorners(MeshObject* source, float a, float b)
{
    WeldOptions options = toleranceOptions(WeldKind::Tagged, a, b);
    options.cornersOnly = true;
    return weld(source, options);
}

MeshObject* weldVerticesWithKeys(MeshObject* source, float a, float b)
{
    return weld(source, toleranceOptions(WeldKind::WithKeys, a, b));
}
