// Cutting mesh objects along the shadow boundaries of a light's trees.
#include "physics/shadow_cut.h"

#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "base/matrix4.h"
#include "mesh/coplanar_remesh.h"
#include "mesh/mapping_math.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_placement.h"
#include "mesh/tag_weld.h"

namespace {

constexpr float kDegenerateNormal = 0.01f;  // squared length of a face normal that counts as none
constexpr float kSamePlane = 0.999f;
constexpr float kThird = 0.33333334f;

int removeBit(int tag, int type) { return (tag & type) ? tag - type : tag; }

Vector3 pieceCentroid(const WorkTriangle& t) {
    const Vector3& a = t.cornerNodes[0]->value.vertex.world;
    const Vector3& b = t.cornerNodes[1]->value.vertex.world;
    const Vector3& c = t.cornerNodes[2]->value.vertex.world;
    return {(a.x + b.x + c.x) * kThird, (a.y + b.y + c.y) * kThird, (a.z + b.z + c.z) * kThird};
}

// The vertex interpolated from a to b at t, in every coordinate the cut keeps.
WorkVertex interpolate(const WorkVertex& a, const WorkVertex& b, float t) {
    auto mix = [t](float x, float y) { return x + (y - x) * t; };
    WorkVertex v = a;
    const MeshVertex &p = a.vertex, &q = b.vertex;
    v.vertex.pos = {mix(p.pos.x, q.pos.x), mix(p.pos.y, q.pos.y), mix(p.pos.z, q.pos.z)};
    v.vertex.world = {mix(p.world.x, q.world.x), mix(p.world.y, q.world.y), mix(p.world.z, q.world.z)};
    v.vertex.uv = {mix(p.uv.x, q.uv.x), mix(p.uv.y, q.uv.y)};
    v.vertex.uv2 = {mix(p.uv2.x, q.uv2.x), mix(p.uv2.y, q.uv2.y)};
    v.distance = 0.0f;
    return v;
}

uint64_t edgeKey(int a, int b) {
    const uint32_t lo = static_cast<uint32_t>(a < b ? a : b), hi = static_cast<uint32_t>(a < b ? b : a);
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

// Lists of the whole cut; clearing them all leaves the work area as it was.
void clearWorkLists(LightBsp* bsp) {
    bsp->nextVertexIndex = 0;
    payloadListClear(&bsp->litPieces);
    payloadListClear(&bsp->keptFaces);
    payloadListClear(&bsp->facesToCut);
    payloadListClear(&bsp->workVertices);
    payloadListClear(&bsp->splitPieces);
}

// Copies the input's placement, light indices, reflection block, kind and
// settings words into the result and points its faces at its vertices.
void finishResult(MeshObject* result, const MeshObject* mesh) {
    copyObjectSettings(result, mesh);
    std::memcpy(result->planeStep, mesh->planeStep, sizeof result->planeStep);
    std::memcpy(result->planeNb, mesh->planeNb, sizeof result->planeNb);
    refreshFaceVertexPointers(result);
}

template <typename TurnedTowards>
MeshObject* cutByTree(LightBsp* bsp, const ShadowTreeNode* tree, MeshObject* mesh, int type,
                      TurnedTowards turnedTowards) {
    const float s = mesh->kind != 0 ? -1.0f : 1.0f;
    Matrix4 m;
    buildObjectPlacementMatrix(mesh, &m);
    clearWorkLists(bsp);
    std::vector<PayloadNode<WorkVertex>*> nodes(static_cast<size_t>(mesh->vertexCount > 0 ? mesh->vertexCount : 0));
    for (int i = 0; i < mesh->vertexCount; i++) {
        MeshVertex& v = mesh->vertices[i];
        v.world = mapping::transformPoint(v.pos, m);
        nodes[static_cast<size_t>(i)] = workVertexListAppend(&bsp->workVertices, WorkVertex{v, 0.0f});
    }
    for (int f = 0; f < mesh->faceCount; f++) {
        MeshFace& face = mesh->faces[f];
        WorkTriangle t{};
        t.sourceFace = f;
        t.tag = face.tag;
        bool usable = true;
        for (int k = 0; k < 3; k++) {
            t.corners[k] = face.v[k];
            usable = usable && face.v[k] >= 0 && face.v[k] < mesh->vertexCount;
            t.cornerNodes[k] = usable ? nodes[static_cast<size_t>(face.v[k])] : nullptr;
        }
        if (!usable) continue;  // a face naming no vertex of the mesh has no place in the result
        face.worldNormal = mapping::transformDirection(face.normal, m);
        const Vector3 c = pieceCentroid(t);
        if (vec3LengthSquared(&face.normal) < kDegenerateNormal) {
            payloadListAppend(&bsp->facesToCut, t);
        } else if (s * turnedTowards(c, face.worldNormal) > 0.0f && (face.tag & type)) {
            payloadListAppend(&bsp->facesToCut, t);
        } else {
            t.tag = removeBit(t.tag, type);
            payloadListAppend(&bsp->keptFaces, t);
        }
    }
    payloadListClear(&bsp->litPieces);
    if (bsp->facesToCut.head) {
        payloadListClear(&bsp->cutPlanes);
        collectTreePlanes(bsp, tree);
        splitWorkTrianglesByPlanes(bsp, 0, &bsp->facesToCut);
        routeWorkTriangles(bsp, tree, &bsp->splitPieces, type);
        payloadListClear(&bsp->splitPieces);
    }
    bsp->nextVertexIndex = bsp->workVertices.count;

    MeshObject* result;
    if (!bsp->litPieces.head || !bsp->keptFaces.head) {
        result = MeshObject_duplicate(mesh);
        if (!bsp->litPieces.head) {
            for (int f = 0; f < result->faceCount; f++) result->faces[f].tag = removeBit(result->faces[f].tag, type);
        }
    } else {
        result = newMeshObject();
        MeshObject_allocate(result, bsp->nextVertexIndex, bsp->keptFaces.count + bsp->litPieces.count);
        int i = 0;
        for (const PayloadNode<WorkVertex>* n = bsp->workVertices.head; n && i < result->vertexCount; n = n->next) {
            MeshVertex& v = result->vertices[i++];
            v.pos = n->value.vertex.pos;
            v.uv = n->value.vertex.uv;
            v.uv2 = n->value.vertex.uv2;
        }
        int f = 0;
        for (const WorkTriangleList* list : {&bsp->keptFaces, &bsp->litPieces}) {
            for (const PayloadNode<WorkTriangle>* n = list->head; n; n = n->next) {
                MeshFace& face = result->faces[f++];
                face = mesh->faces[n->value.sourceFace];  // texture, map entry, mode and the other face words
                for (int k = 0; k < 3; k++) face.v[k] = n->value.corners[k];
                face.tag = n->value.tag;
            }
        }
    }
    finishResult(result, mesh);
    clearWorkLists(bsp);
    return result;
}

// Whether two cuts hold the same data: the vertex records, the face records
// but their vertex pointers, the name, the text and the settings a copy
// carries (every other field of a cut has its construction value). Padding
// compares too, so equal data may rarely count as different (the caller then
// does the work), never the reverse.
bool sameMeshContent(const MeshObject* a, const MeshObject* b) {
    if (a->vertexCount != b->vertexCount || a->faceCount != b->faceCount || a->keyCount != 0 || b->keyCount != 0)
        return false;
    if (a->vertexCount > 0 &&
        std::memcmp(a->vertices, b->vertices, sizeof(MeshVertex) * static_cast<size_t>(a->vertexCount)) != 0)
        return false;
    for (int f = 0; f < a->faceCount; f++) {
        MeshFace x = a->faces[f], y = b->faces[f];
        x.vp[0] = x.vp[1] = x.vp[2] = y.vp[0] = y.vp[1] = y.vp[2] = nullptr;
        if (std::memcmp(&x, &y, sizeof x) != 0) return false;
    }
    if (std::strncmp(a->name, b->name, sizeof a->name) != 0) return false;  // the bytes after the end vary
    if ((a->text == nullptr) != (b->text == nullptr) || (a->text && std::strcmp(a->text, b->text) != 0)) return false;
    auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    return same(a->position, b->position) && same(a->rotation, b->rotation) && same(a->planes, b->planes) &&
           a->planeCount == b->planeCount && same(a->planeStep, b->planeStep) && same(a->planeNb, b->planeNb) &&
           same(a->lightLinks, b->lightLinks) && a->kind == b->kind && a->stateSwitch == b->stateSwitch &&
           same(a->drawFlags, b->drawFlags) && same(a->reflective, b->reflective) &&
           a->containerIndex == b->containerIndex && a->bump == b->bump && a->blendMode == b->blendMode &&
           a->sourceIndex == b->sourceIndex && a->sceneId == b->sceneId;
}

// The point and day-light forms of the whole light.
template <typename CutOne>
MeshObject* cutByLight(LightBsp* bsp, MeshObject* mesh, int type, CutOne cutOne) {
    computeObjectWorldVertices(mesh);
    Vector3 lo = mesh->position, hi = mesh->position;
    for (int i = 0; i < mesh->vertexCount; i++) {
        const Vector3& w = mesh->vertices[i].world;
        lo = {std::fmin(lo.x, w.x), std::fmin(lo.y, w.y), std::fmin(lo.z, w.z)};
        hi = {std::fmax(hi.x, w.x), std::fmax(hi.y, w.y), std::fmax(hi.z, w.z)};
    }
    const float box[6] = {lo.x, hi.x, lo.y, hi.y, lo.z, hi.z};
    std::memcpy(mesh->worldBox, box, sizeof box);

    MeshObject* boxMesh = newWorldBoxMesh(lo, hi);

    MeshObject* result = MeshObject_duplicate(mesh);
    for (int f = 0; f < result->faceCount; f++) {
        MeshFace& face = result->faces[f];
        face.tag = type == 1 ? 1 : face.tag + type;
    }
    const int tagCount = shadowCutTagCount(type);
    const float weldDistance = std::sqrt(toleranceSmall * toleranceSmall * toleranceSmall);
    const float weldUv = std::sqrt(toleranceMedium);
    // Most trees that reach the box cut nothing, and the weld and re-mesh
    // then mostly give back what they were given. A cut equal in every field
    // to the one the last weld and re-mesh took would have them give the same
    // object again: the result, which is that object, is kept instead. The
    // cut rewrites the result's world positions and face world normals, which
    // are put back.
    MeshObject* lastInput = nullptr;  // what the last weld and re-mesh took
    std::vector<Vector3> worlds, normals;
    for (const PayloadNode<ShadowTreeNode*>* n = bsp->shadowTrees.head; n; n = n->next) {
        if (!n->value || !boxReachesShadow(bsp, boxMesh, n->value)) continue;
        if (lastInput) {
            worlds.resize(static_cast<size_t>(result->vertexCount));
            normals.resize(static_cast<size_t>(result->faceCount));
            for (int i = 0; i < result->vertexCount; i++) worlds[static_cast<size_t>(i)] = result->vertices[i].world;
            for (int f = 0; f < result->faceCount; f++) normals[static_cast<size_t>(f)] = result->faces[f].worldNormal;
        }
        MeshObject* cut = cutOne(n->value, result);
        if (lastInput && shadowCutKeepsFixedPoints && sameMeshContent(cut, lastInput)) {
            for (int i = 0; i < result->vertexCount; i++) result->vertices[i].world = worlds[static_cast<size_t>(i)];
            for (int f = 0; f < result->faceCount; f++) result->faces[f].worldNormal = normals[static_cast<size_t>(f)];
            deleteMeshObject(cut);
            shadowCutRemeshesSaved++;
            continue;
        }
        deleteMeshObject(lastInput);
        // The weld takes the cut's text, so the copy is made first.
        lastInput = shadowCutKeepsFixedPoints ? MeshObject_duplicate(cut) : nullptr;
        if (lastInput) {
            std::memcpy(lastInput->planeStep, cut->planeStep, sizeof cut->planeStep);
            std::memcpy(lastInput->planeNb, cut->planeNb, sizeof cut->planeNb);
        }
        MeshObject* welded = weldVerticesByTag(cut, weldDistance, weldUv);
        MeshObject* merged = remeshCoplanarByTag(welded, tagCount, 1);
        if (!merged) {
            // This one depends on the result, not on the cut alone.
            merged = MeshObject_duplicate(result);
            deleteMeshObject(lastInput);
            lastInput = nullptr;
        }
        deleteMeshObject(welded);
        deleteMeshObject(cut);
        deleteMeshObject(result);
        result = merged;
    }
    deleteMeshObject(lastInput);
    deleteMeshObject(boxMesh);
    return result;
}

}  // namespace

bool shadowCutKeepsFixedPoints = true;
uint64_t shadowCutRemeshesSaved = 0;

MeshObject* newWorldBoxMesh(Vector3 lo, Vector3 hi) {
    MeshObject* box = newMeshObject();
    MeshObject_allocate(box, 8, 12);
    const int sx[8] = {-1, 1, 1, -1, -1, 1, 1, -1}, sy[8] = {1, 1, -1, -1, 1, 1, -1, -1},
              sz[8] = {1, 1, 1, 1, -1, -1, -1, -1};
    for (int k = 0; k < 8; k++) {
        box->vertices[k].pos = {sx[k] > 0 ? hi.x : lo.x, sy[k] > 0 ? hi.y : lo.y, sz[k] > 0 ? hi.z : lo.z};
    }
    const int quads[6][4] = {{0, 1, 2, 3}, {3, 2, 6, 7}, {0, 3, 7, 4}, {1, 0, 4, 5}, {2, 1, 5, 6}, {4, 7, 6, 5}};
    for (int q = 0; q < 6; q++) setQuadFacePair(box, 2 * q, quads[q][0], quads[q][1], quads[q][2], quads[q][3]);
    return box;
}

int shadowCutTagCount(int type) {
    switch (type) {
        case 1: return 2;
        case 2: return 4;
        case 4: return 8;
        case 8: return 16;
        default: return 1;
    }
}

void collectTreePlanes(LightBsp* bsp, const ShadowTreeNode* node) {
    const float eps = toleranceSmall;
    while (node && node->kind == kShadowSplit) {
        Vector4 plane = node->plane;
        planeNormalize(&plane);
        bool duplicate = false;
        for (const PayloadNode<Vector4>* p = bsp->cutPlanes.head; p && !duplicate; p = p->next) {
            const Vector4& q = p->value;
            const float cosine = plane.x * q.x + plane.y * q.y + plane.z * q.z;
            duplicate = (cosine > kSamePlane && std::fabs(plane.w - q.w) < eps) ||
                        (cosine < -kSamePlane && std::fabs(plane.w + q.w) < eps);
        }
        if (!duplicate) payloadListAppend(&bsp->cutPlanes, plane);
        collectTreePlanes(bsp, node->front);
        node = node->back;
    }
}

void splitWorkTrianglesByPlanes(LightBsp* bsp, int planeIndex, WorkTriangleList* triangles) {
    const float eps = toleranceSmall;
    const float t0 = toleranceMedium;
    for (int k = planeIndex; k < bsp->cutPlanes.count; k++) {
        const Vector4 plane = listGetAt(&bsp->cutPlanes, k)->value;
        for (PayloadNode<WorkVertex>* v = bsp->workVertices.head; v; v = v->next) {
            const Vector3& w = v->value.vertex.world;
            v->value.distance = plane.x * w.x + plane.y * w.y + plane.z * w.z + plane.w;
        }
        // The vertex made on each edge this plane crosses, shared by the two
        // triangles of the edge.
        std::unordered_map<uint64_t, std::pair<int, PayloadNode<WorkVertex>*>> edgePoints;
        edgePoints.reserve(static_cast<size_t>(triangles->count) * 2);
        auto edgePoint = [&](const WorkTriangle& t, int l, int a, float ta) {
            auto [it, fresh] = edgePoints.try_emplace(edgeKey(t.corners[l], t.corners[a]));
            if (!fresh) return it->second;
            if (ta < t0) {
                it->second = {t.corners[l], t.cornerNodes[l]};
            } else if (ta > 1.0f - t0) {
                it->second = {t.corners[a], t.cornerNodes[a]};
            } else {
                bsp->nextVertexIndex = bsp->workVertices.count;
                PayloadNode<WorkVertex>* node = workVertexListAppend(
                    &bsp->workVertices, interpolate(t.cornerNodes[l]->value, t.cornerNodes[a]->value, ta));
                it->second = {bsp->nextVertexIndex, node};
            }
            return it->second;
        };
        const int count = triangles->count;
        PayloadNode<WorkTriangle>* n = triangles->head;
        for (int i = 0; i < count && n; i++, n = n->next) {
            WorkTriangle& t = n->value;
            float d[3];
            int k3 = 0;
            for (int c = 0; c < 3; c++) {
                d[c] = t.cornerNodes[c]->value.distance;
                if (d[c] >= -eps) k3++;
            }
            if (k3 == 0 || k3 == 3) continue;
            const int l = loneCorner(d, k3, eps);
            const int a = (l + 1) % 3;
            const int b = (l + 2) % 3;
            const float tA = shadowCutParameter(d[l], d[a]);
            const float tB = shadowCutParameter(d[l], d[b]);
            if (!shadowCutNeeded(tA, tB, t0)) continue;
            const auto pa = edgePoint(t, l, a, tA);
            const auto pb = edgePoint(t, l, b, tB);
            const WorkTriangle original = t;
            auto set = [](WorkTriangle& out, std::pair<int, PayloadNode<WorkVertex>*> p0,
                          std::pair<int, PayloadNode<WorkVertex>*> p1, std::pair<int, PayloadNode<WorkVertex>*> p2) {
                out.corners[0] = p0.first;
                out.cornerNodes[0] = p0.second;
                out.corners[1] = p1.first;
                out.cornerNodes[1] = p1.second;
                out.corners[2] = p2.first;
                out.cornerNodes[2] = p2.second;
            };
            const std::pair<int, PayloadNode<WorkVertex>*> L{original.corners[l], original.cornerNodes[l]};
            const std::pair<int, PayloadNode<WorkVertex>*> A{original.corners[a], original.cornerNodes[a]};
            const std::pair<int, PayloadNode<WorkVertex>*> B{original.corners[b], original.cornerNodes[b]};
            set(t, L, pa, pb);
            WorkTriangle second = original, third = original;
            set(second, pb, pa, A);
            set(third, pb, A, B);
            payloadListAppend(triangles, second);
            payloadListAppend(triangles, third);
        }
    }
    payloadListClear(&bsp->splitPieces);
    for (const PayloadNode<WorkTriangle>* n = triangles->head; n; n = n->next) {
        payloadListAppend(&bsp->splitPieces, n->value);
    }
}

void routeWorkTriangles(LightBsp* bsp, const ShadowTreeNode* node, WorkTriangleList* triangles, int type) {
    if (!node) return;
    if (node->kind == kShadowLeafLit) {
        for (const PayloadNode<WorkTriangle>* n = triangles->head; n; n = n->next) {
            payloadListAppend(&bsp->litPieces, n->value);
        }
        return;
    }
    if (node->kind != kShadowSplit) {
        for (const PayloadNode<WorkTriangle>* n = triangles->head; n; n = n->next) {
            WorkTriangle t = n->value;
            t.tag = removeBit(t.tag, type);
            payloadListAppend(&bsp->keptFaces, t);
        }
        return;
    }
    const float eps = toleranceSmall;
    WorkTriangleList front, back;
    PayloadList_construct(&front);
    PayloadList_construct(&back);
    const Vector4& q = node->plane;
    for (const PayloadNode<WorkTriangle>* n = triangles->head; n; n = n->next) {
        const Vector3 c = pieceCentroid(n->value);
        payloadListAppend(q.x * c.x + q.y * c.y + q.z * c.z + q.w > -eps ? &front : &back, n->value);
    }
    if (front.head) routeWorkTriangles(bsp, node->front, &front, type);
    payloadListClear(&front);
    if (back.head) routeWorkTriangles(bsp, node->back, &back, type);
    payloadListClear(&back);
}

MeshObject* cutMeshByShadowTree(LightBsp* bsp, const ShadowTreeNode* tree, MeshObject* mesh, int type,
                                Vector3 lightPosition) {
    return cutByTree(bsp, tree, mesh, type, [lightPosition](const Vector3& c, const Vector3& n) {
        const Vector3 toLight{lightPosition.x - c.x, lightPosition.y - c.y, lightPosition.z - c.z};
        return vec3Dot(&toLight, &n);
    });
}

MeshObject* cutMeshByDaylightShadowTree(LightBsp* bsp, const ShadowTreeNode* tree, MeshObject* mesh, int type,
                                        Vector3 lightDirection) {
    return cutByTree(bsp, tree, mesh, type,
                     [lightDirection](const Vector3&, const Vector3& n) { return -vec3Dot(&lightDirection, &n); });
}

MeshObject* cutMeshByLightShadows(LightBsp* bsp, MeshObject* mesh, int type, Vector3 lightPosition) {
    return cutByLight(bsp, mesh, type, [&](const ShadowTreeNode* tree, MeshObject* result) {
        return cutMeshByShadowTree(bsp, tree, result, type, lightPosition);
    });
}

MeshObject* cutMeshByDaylightShadows(LightBsp* bsp, MeshObject* mesh, int type, Vector3 lightDirection) {
    return cutByLight(bsp, mesh, type, [&](const ShadowTreeNode* tree, MeshObject* result) {
        return cutMeshByDaylightShadowTree(bsp, tree, result, type, lightDirection);
    });
}
