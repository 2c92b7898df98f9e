// The four vertex welds over one window search and one chain rule.
#include "mesh/vertex_weld.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mesh/face_normals.h"
#include "mesh/face_topology.h"
#include "mesh/mesh_sort.h"
#include "mesh/vertex_normals.h"
#include "mesh/weld_window_search.h"
#include "base/math3d.h"

namespace {

enum class WeldKind { Merge, MergeBothUv, Tagged, WithKeys };

bool cornersValid(const MeshObject* object, const MeshFace& face) {
    // A negative index reads as one above every count as unsigned.
    const uint32_t n = static_cast<uint32_t>(object->vertexCount > 0 ? object->vertexCount : 0);
    return (static_cast<uint32_t>(face.v[0]) < n) & (static_cast<uint32_t>(face.v[1]) < n) &
           (static_cast<uint32_t>(face.v[2]) < n);
}

// The settings every weld carries; the tagged weld adds drawFlags and blendMode.
void copyWeldSettings(MeshObject* target, const MeshObject* source, bool withDrawFlags) {
    target->position = source->position;
    target->rotation = source->rotation;
    std::memcpy(target->planes, source->planes, sizeof target->planes);
    target->planeCount = source->planeCount;
    std::memcpy(target->lightLinks, source->lightLinks, sizeof target->lightLinks);
    target->kind = source->kind;
    target->reflective = source->reflective;
    target->stateSwitch = source->stateSwitch;
    target->containerIndex = source->containerIndex;
    target->bump = source->bump;
    if (withDrawFlags) {
        target->drawFlags = source->drawFlags;
        target->blendMode = source->blendMode;
    }
}

void moveText(MeshObject* target, MeshObject* source) {
    std::free(target->text);
    target->text = source->text;
    target->textSize = source->textSize;
    source->text = nullptr;
    source->textSize = 0;
}

// With `cornersOnly` (the tagged weld only) the result holds the faces'
// corners and group words alone, for callers that read the topology: the
// faces and the vertex count are those of the full weld, no vertex array is
// made and no other field is written.
//
// With `faceNormalsOnly` (the plain merge only) the result's face normals are
// computed as the merge computes them but its vertex normals stay as copied.
//
// A `sortedWindow` of 0 or more says the source is already as
// sortVerticesAlongLongestAxis leaves it, with that sort's return value: the
// sort would move nothing and rewrite the same size words and pointers, so
// it is not run again.
//
// With `takeArrays` (the plain merge only) the result takes the source's
// vertex and face arrays, the kept records moved down in place (each lands
// at or before its own slot, after it was read), and the source is left
// without them: the same result for a caller that deletes the source next.
MeshObject* weld(MeshObject* source, float x, float a, float b, WeldKind kind, bool cornersOnly = false,
                 bool faceNormalsOnly = false, int sortedWindow = -1, bool takeArrays = false) {
    int n = source->vertexCount;
    MeshObject* result = newMeshObject();
    if (kind == WeldKind::Tagged && source->faceCount <= 0) {
        deleteMeshObject(result);
        return nullptr;
    }
    int window = sortedWindow >= 0 ? sortedWindow : sortVerticesAlongLongestAxis(source);
    long long span = 2LL * std::max(window, 0);

    // Nothing below writes a face's tag: the faces' tags stay as they are.
    std::vector<int> rep(std::max(n, 0), -1);
    bool grouped = kind == WeldKind::Merge || kind == WeldKind::MergeBothUv;
    // The tagged weld and the plain merge know each candidate before the
    // search (mark 1), and any earlier vertex (of the same face group, for
    // the merge) may take it: the shared grid search gives the window's
    // answers (the chain rule included) without reading every window.
    const bool gridSearch = kind == WeldKind::Tagged || kind == WeldKind::Merge;
    // The search's keys and the merge's face groups are gathered in the
    // passes that set the marks and the groups: each vertex's group starts
    // as its own scratch word, which a valid face's corners then take.
    std::vector<WeldKey> keys;
    std::vector<int16_t> group;
    if (gridSearch) keys.resize(static_cast<std::size_t>(std::max(n, 0)));
    if (gridSearch && grouped) group.resize(static_cast<std::size_t>(std::max(n, 0)));
    for (int i = 0; i < n; i++) {
        MeshVertex& v = source->vertices[i];
        v.posKey = -1;
        v.mark = 1;
        if (gridSearch) keys[static_cast<std::size_t>(i)] = WeldKey{v.pos, v.uv};
        if (gridSearch && grouped) group[static_cast<std::size_t>(i)] = v.work;
    }
    // Taking the arrays, each valid face's vertex pointers are set here as
    // the in-place result sets them when nothing merges (the faces after are
    // written again when something does), and `allKept` says whether every
    // face keeps its slot then: its corners valid and distinct.
    const bool taking = takeArrays && kind == WeldKind::Merge;
    bool allKept = true;
    if (grouped) {
        MeshVertex* const vertices = source->vertices;
        for (int f = 0; f < source->faceCount; f++) {
            MeshFace& face = source->faces[f];
            if (!cornersValid(source, face)) {
                allKept = false;
                continue;
            }
            const int16_t tag = static_cast<int16_t>(face.tag & 0xFFFF);
            const int32_t v0 = face.v[0], v1 = face.v[1], v2 = face.v[2];
            vertices[v0].work = tag;
            vertices[v1].work = tag;
            vertices[v2].work = tag;
            if (gridSearch) {
                group[static_cast<std::size_t>(v0)] = tag;
                group[static_cast<std::size_t>(v1)] = tag;
                group[static_cast<std::size_t>(v2)] = tag;
            }
            if (taking) {
                allKept &= (v0 != v1) & (v1 != v2) & (v2 != v0);
                face.vp[0] = &vertices[v0];
                face.vp[1] = &vertices[v1];
                face.vp[2] = &vertices[v2];
            }
        }
    }
    if (kind == WeldKind::Tagged) {
        bool anyTagged = false;
        for (int f = 0; f < source->faceCount; f++) anyTagged |= source->faces[f].tag != 0;
        if (anyTagged) {
            for (int i = 0; i < n; i++) source->vertices[i].mark = 0;
            for (int f = 0; f < source->faceCount; f++) {
                const MeshFace& face = source->faces[f];
                if (face.tag == 0 || !cornersValid(source, face)) continue;
                for (int k = 0; k < 3; k++) source->vertices[face.v[k]].mark = 1;
            }
        }
    }

    float positionBound = grouped ? x * toleranceSmall : a * a;
    float uvBound = grouped ? toleranceMedium : (kind == WeldKind::Tagged && b < 0.0f ? 1000000.0f : b * b);
    if (gridSearch) {
        // The merge leaves every mark 1: every vertex is a candidate.
        std::vector<uint8_t> candidate(keys.size(), grouped ? 1 : 0);
        for (int i = 0; i < n && !grouped; i++)
            candidate[static_cast<std::size_t>(i)] = source->vertices[i].mark == 1 ? 1 : 0;
        const float tolerance = kind == WeldKind::Tagged ? a : std::sqrt(positionBound);
        findWeldRepresentatives(keys, candidate, span, tolerance, positionBound, uvBound, rep,
                                grouped ? group.data() : nullptr);
        for (int k = 0; k < n; k++) {
            if (rep[k] < 0) continue;
            source->vertices[k].mark = 0;
            source->vertices[k].posKey = rep[k];
        }
    }
    for (int k = 0; k < n && !gridSearch; k++) {
        MeshVertex& vk = source->vertices[k];
        if (vk.mark != 1) continue;  // only the tagged weld leaves vertices out
        long long first = std::max(0LL, static_cast<long long>(k) - span);
        int winner = -1;
        for (long long m = first; m < k; m++) {
            const MeshVertex& vm = source->vertices[m];
            if (grouped && vm.work != vk.work) continue;
            if (kind == WeldKind::WithKeys && vm.mark != 1) continue;
            if (!(squaredDistance(vm.pos, vk.pos) < positionBound)) continue;
            if (!(squaredDistance(vm.uv, vk.uv) < uvBound)) continue;
            if (kind == WeldKind::MergeBothUv && !(squaredDistance(vm.uv2, vk.uv2) < toleranceMedium)) continue;
            winner = static_cast<int>(m);
            break;
        }
        if (winner < 0) continue;
        vk.mark = 0;
        int link = source->vertices[winner].posKey;
        int target = link == -1 ? winner : link;
        vk.posKey = target;
        rep[k] = target;
    }
    int representatives = 0;
    for (int i = 0; i < n; i++) representatives += rep[i] == -1;
    if (cornersOnly && kind == WeldKind::Tagged) {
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
    // The tagged weld writes some fields of each vertex and face, so its
    // arrays start cleared; the others copy every element whole (the faces
    // past the kept count are cleared below).
    const bool wholeCopies = kind != WeldKind::Tagged;
    const bool inPlace = takeArrays && kind == WeldKind::Merge && representatives > 0 && source->faceCount >= 0;
    if (inPlace) {
        result->vertices = source->vertices;
        result->faces = source->faceCount > 0 ? source->faces : nullptr;
        result->vertexCount = representatives;
        result->faceCount = source->faceCount;
        result->kind = 0;
    } else if (wholeCopies && representatives > 0 && source->faceCount >= 0) {
        result->vertices = new MeshVertex[representatives];
        result->faces = source->faceCount > 0 ? new MeshFace[source->faceCount] : nullptr;
        result->vertexCount = representatives;
        result->faceCount = source->faceCount;
        result->kind = 0;
    } else {
        MeshObject_allocate(result, representatives, source->faceCount);
    }
    // In place with nothing merged, every vertex keeps its slot and number:
    // the loops below reduce to the flags and the faces' own corners.
    const bool unchanged = inPlace && representatives == n;
    // In place, a slot may be overwritten before its flag is read below: each
    // vertex's flag is kept aside as the loop leaves it.
    std::vector<int> flagOf;
    if (inPlace && !unchanged) flagOf.resize(static_cast<std::size_t>(n));
    int o = 0;
    if (unchanged) {
        for (int i = 0; i < n; i++) source->vertices[i].flag = i;
        o = n;
    }
    for (int i = o; i < n; i++) {
        MeshVertex& from = source->vertices[i];
        if (rep[i] != -1) {
            if (inPlace) flagOf[static_cast<std::size_t>(i)] = from.flag;
            continue;
        }
        from.flag = o;
        if (inPlace) {
            flagOf[static_cast<std::size_t>(i)] = o;
            if (o != i) result->vertices[o] = from;
            o++;
            rep[i] = i;
            continue;
        }
        MeshVertex& to = result->vertices[o++];
        if (kind == WeldKind::Tagged) {
            to.pos = from.pos;
            to.normal = from.normal;
            to.uv = from.uv;
            std::memcpy(to.colour, from.colour, sizeof to.colour);
            to.uv2 = from.uv2;
            to.mark = from.mark;
            to.flag = from.flag;
            to.work = from.work;
        } else {
            to = from;
        }
        if (grouped) rep[i] = i;
    }
    auto newIndex = [&](int i) {
        const int r = rep[i] == -1 ? i : rep[i];
        return inPlace ? flagOf[static_cast<std::size_t>(r)] : source->vertices[r].flag;
    };

    int t = 0;
    if (unchanged && allKept) {
        // Each corner is its own new number and every face keeps its slot:
        // the pointers set with the groups are the result's.
        t = source->faceCount;
    } else if (unchanged) {
        // Each corner is its own new number: a face keeps its corners, and
        // one naming a vertex twice is dropped as below.
        MeshFace* const faces = result->faces;
        MeshVertex* const vertices = result->vertices;
        const uint32_t count = static_cast<uint32_t>(n);
        const int faceCount = source->faceCount;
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
    }
    for (int f = unchanged ? source->faceCount : 0; f < source->faceCount; f++) {
        const MeshFace& from = source->faces[f];
        if (!cornersValid(source, from)) continue;  // a corner outside the array names no vertex
        int v0 = newIndex(from.v[0]), v1 = newIndex(from.v[1]), v2 = newIndex(from.v[2]);
        bool collapsed = v0 == v1 || v1 == v2 || v2 == v0;
        if (collapsed && kind != WeldKind::Tagged) continue;
        MeshFace& to = result->faces[t++];
        if (&to == &from) {  // in place, a face that stays in its slot
        } else if (kind == WeldKind::Tagged) {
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
    if (wholeCopies && result->faces && t < source->faceCount)
        std::memset(static_cast<void*>(result->faces + t), 0, sizeof(MeshFace) * static_cast<size_t>(source->faceCount - t));
    result->faceCount = t;
    if (inPlace) {  // the arrays are the result's now
        if (result->faces) source->faces = nullptr;
        source->vertices = nullptr;
        source->vertexCount = 0;
        source->faceCount = 0;
    }

    bool carriesKeys = (kind == WeldKind::Tagged || kind == WeldKind::WithKeys) && source->keyCount > 0 && source->keys;
    int keyCount = carriesKeys ? std::min(source->keyCount, kMeshMaxKeys) : 0;
    if (carriesKeys) {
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

    if (t > 0) {
        if (kind == WeldKind::WithKeys && carriesKeys) {
            for (int k = 0; k < keyCount; k++) {
                for (int i = 0; i < result->vertexCount; i++) result->vertices[i].pos = result->keys[k][i].pos;
                computeVertexNormals(result, -1);
                for (int i = 0; i < result->vertexCount; i++) result->keys[k][i].normal = result->vertices[i].normal;
            }
            for (int i = 0; i < result->vertexCount; i++) result->vertices[i].pos = result->keys[0][i].pos;
        }
        // Without keys (the plain merge carries none) and with the kind still
        // 0, computeVertexNormals computes every face's robust normal.
        if (faceNormalsOnly && kind == WeldKind::Merge) computeRobustFaceNormals(result, 0, t);
        else computeVertexNormals(result, -1);
    } else if (kind == WeldKind::WithKeys && carriesKeys) {
        for (int i = 0; i < result->vertexCount; i++) result->vertices[i].pos = result->keys[0][i].pos;
    }
    if (kind == WeldKind::WithKeys) result->keyCount = keyCount;

    if (kind == WeldKind::Tagged) {
        std::memcpy(result->name, source->name, kMeshNameSize);
        moveText(result, source);
    } else {
        copyObjectName(result, source);
        if (kind == WeldKind::WithKeys && source->keyCount > 0) moveText(result, source);
    }
    copyWeldSettings(result, source, kind == WeldKind::Tagged);
    return result;
}

}  // namespace

MeshObject* mergeCoincidentVertices(MeshObject* source, float x) { return weld(source, x, 0, 0, WeldKind::Merge); }

MeshObject* mergeCoincidentVerticesFaceNormals(MeshObject* source, float x, int sortedWindow) {
    return weld(source, x, 0, 0, WeldKind::Merge, false, true, sortedWindow);
}

MeshObject* mergeCoincidentVerticesFaceNormalsTaking(MeshObject* source, float x, int sortedWindow) {
    return weld(source, x, 0, 0, WeldKind::Merge, false, true, sortedWindow, true);
}

MeshObject* mergeCoincidentVerticesBothUv(MeshObject* source, float x) {
    return weld(source, x, 0, 0, WeldKind::MergeBothUv);
}

MeshObject* weldTaggedVertices(MeshObject* source, float a, float b) { return weld(source, 0, a, b, WeldKind::Tagged); }

MeshObject* weldTaggedCorners(MeshObject* source, float a, float b) {
    return weld(source, 0, a, b, WeldKind::Tagged, true);
}

MeshObject* weldVerticesWithKeys(MeshObject* source, float a, float b) {
    return weld(source, 0, a, b, WeldKind::WithKeys);
}
