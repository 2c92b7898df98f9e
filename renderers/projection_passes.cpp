// The projection passes: the emitter's image or the shadow square's grid
// clipped to each receiving polygon's light volume, and the triangles and
// subsets written to the projection target.
#include "renderers/projection_passes.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mapping_math.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/mesh_split.h"
#include "physics/collision_instance.h"
#include "physics/face_group_tree.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"

namespace {

// The work lists start at this size; they grow when a clip needs more.
constexpr size_t kWorkStart = 20000;

using mapping::add;
using mapping::cross;
using mapping::dot;
using mapping::length;
using mapping::scale;
using mapping::sub;
Vector3 unit(Vector3 a) { return mapping::normalized(a); }

// The planar projection of p (w = 1) by the matrix of mat4PlanarShadow,
// whose element (i, j) is stored at m[4 i + j], divided by w.
bool projectPoint(const Matrix4& m, Vector3 p, Vector3* out)
{
    const float v[4] = {p.x, p.y, p.z, 1.0f};
    float r[4];
    for (int i = 0; i < 4; i++)
        r[i] = m.m[4 * i] * v[0] + m.m[4 * i + 1] * v[1] + m.m[4 * i + 2] * v[2] + m.m[4 * i + 3] * v[3];
    if (r[3] == 0.0f || !std::isfinite(r[3])) return false;
    *out = {r[0] / r[3], r[1] / r[3], r[2] / r[3]};
    return true;
}

// The target's subset list emptied, as the buffer's release empties it.
void freeSubsets(VertexBuffer* buffer)
{
    for (VertexBufferSubset* s = buffer->firstSubset; s;) {
        VertexBufferSubset* next = s->next;
        delete s;
        s = next;
    }
    buffer->firstSubset = buffer->lastSubset = buffer->subsetCursor = nullptr;
    buffer->subsetCount = 0;
    buffer->subsetCursorIndex = -1;
}

struct PolygonGroup {
    uint16_t key;
    std::vector<const FaceGroup*> polygons;
};

// The receiver's polygons grouped by key, in order of first appearance.
std::vector<PolygonGroup> groupByKey(const FaceGroupRefList* list)
{
    std::vector<PolygonGroup> groups;
    if (!list) return groups;
    for (const FaceGroupRefNode* node = list->head; node; node = node->next) {
        if (!node->group) continue;
        const uint16_t key = static_cast<uint16_t>(node->group->texture);
        PolygonGroup* into = nullptr;
        for (PolygonGroup& g : groups)
            if (g.key == key) into = &g;
        if (!into) {
            groups.push_back({key, {}});
            into = &groups.back();
        }
        into->polygons.push_back(node->group);
    }
    return groups;
}

// One receiving polygon: its first face's plane and world corners.
struct PolygonPlane {
    const MeshFace* face;
    Vector3 N;
    Vector3 F[3];
    Vector2 uv[3];
    float d;  // plane offset: N . p + d = 0
};

bool polygonPlane(const MeshObject* mesh, const FaceGroup* polygon, PolygonPlane* out)
{
    if (!polygon->faces || !polygon->faces->head) return false;
    const int f = polygon->faces->head->value;
    if (f < 0 || f >= mesh->faceCount) return false;
    const MeshFace& face = mesh->faces[f];
    for (int k = 0; k < 3; k++) {
        const int v = face.v[k];
        if (v < 0 || v >= mesh->vertexCount) return false;
        out->F[k] = mesh->vertices[v].world;
        out->uv[k] = mesh->vertices[v].uv;
    }
    out->face = &face;
    out->N = face.worldNormal;
    out->d = -dot(out->N, out->F[0]);
    return true;
}

// The clip volume of a polygon: the planes from the light through its
// outline edges. Null when the polygon has no usable outline.
SplitTreeNode* polygonLightVolume(const MeshObject* mesh, const FaceGroup* polygon, Vector3 L)
{
    if (!polygon->contours) return nullptr;
    std::vector<std::vector<int32_t>> indices;
    for (const FaceContourNode* c = polygon->contours->head; c; c = c->next) {
        if (!c->contour) continue;
        std::vector<int32_t> loop;
        for (const LinkedListNode* n = c->contour->head; n; n = n->next) loop.push_back(n->value);
        if (!loop.empty()) indices.push_back(std::move(loop));
    }
    if (indices.empty()) return nullptr;
    std::vector<SplitLoop> loops;
    for (const auto& loop : indices) loops.push_back({loop.data(), static_cast<int32_t>(loop.size())});
    SplitTreeNode* root = nullptr;
    buildApexLoopTree(&root, mesh, loops.data(), static_cast<int>(loops.size()), -1.0f, -1.0f, L);
    return root;
}

// What both passes keep while they run.
struct Projection {
    RenderDevice* device;
    VertexBuffer* target;
    MeshObject* mesh;
    Vector3 L;
    MeshSplitContext split;
    std::vector<int32_t> map;  // work vertex to target vertex, -1 none
    std::vector<uint8_t> used;
    std::vector<uint8_t> inside;  // per work triangle
    int vertex = 0;
    int triangle = 0;
    int subsetStart = 0;  // target vertex count when the previous subset was appended
};

bool beginProjection(Projection* p, RenderDevice* device, int light, EnvMeshEntry* receiver, unsigned flags)
{
    if (!device || !device->deviceActive || light < 0 || light >= kDeviceLightCount) return false;
    if (!receiver || !receiver->mesh || !device->projectionTarget) return false;
    p->device = device;
    p->target = device->projectionTarget;
    p->mesh = receiver->mesh;
    p->L = device->lights[light].position;
    // The receiver's collision instance and world vertices up to date.
    updateCollisionInstance(receiver);
    computeObjectWorldVertices(p->mesh);
    // The split work space.
    initMeshSplitContext(&p->split);
    p->split.splitVertices.reserve(kWorkStart);
    p->split.splitFaces.reserve(kWorkStart);
    // The target buffer: emptied for a fresh projection, else appended to.
    lockVertexBuffer(p->target);
    if (flags & kProjectFresh) {
        freeSubsets(p->target);
        p->vertex = 0;
        p->triangle = 0;
    } else {
        p->vertex = p->target->drawVertexCount > 0 ? p->target->drawVertexCount : 0;
        p->triangle =
            p->target->drawIndexCount > 0 ? static_cast<int>(static_cast<unsigned>(p->target->drawIndexCount) / 3u) : 0;
    }
    p->target->wholeMeshSubsets = 1;
    p->subsetStart = p->vertex;
    return true;
}

void finishProjection(Projection* p)
{
    setWorldIdentity(p->device);
    p->target->drawVertexCount = p->vertex;
    p->target->drawIndexCount = 3 * p->triangle;
    unlockVertexBuffer(p->target);
    unlockIndexBuffer(p->target);
    freeMeshSplitArrays(&p->split);
    clearSplitTree(&p->split);
}

// Writes the inside triangles of the work lists into the target, projected
// from the light onto the polygon's plane. writeVertex gives the vertex's
// attributes; keepTriangle the pass's triangle test.
void writeClipped(Projection* p, const PolygonPlane& plane,
                  const std::function<void(int work, int i, Vector3 q)>& writeVertex,
                  const std::function<bool(int a, int b, int c)>& keepTriangle)
{
    MeshSplitContext& s = p->split;
    const size_t nv = s.splitVertices.size(), nt = s.splitFaces.size();
    p->used.assign(nv, 0);
    p->inside.assign(nt, 0);
    bool any = false;
    for (size_t t = 0; t < nt; t++) {
        const SplitFace& f = s.splitFaces[t];
        if (f.code != kSplitCodeInside) continue;
        p->inside[t] = 1;
        for (int k = 0; k < 3; k++) p->used[size_t(f.vertexIndex[k])] = 1;
        any = true;
    }
    if (!any) return;
    Matrix4 M;
    const Vector4 P = {plane.N.x, plane.N.y, plane.N.z, plane.d};
    const Vector4 light = {p->L.x, p->L.y, p->L.z, 1.0f};
    mat4PlanarShadow(&M, &P, &light);
    p->map.assign(nv, -1);
    for (size_t w = 0; w < nv; w++) {
        if (!p->used[w]) continue;
        Vector3 q;
        if (!projectPoint(M, s.splitVertices[w].worldPosition, &q)) continue;
        if (p->vertex >= p->target->vertexCount) continue;  // target full: dropped
        writeVertex(static_cast<int>(w), p->vertex, q);
        p->map[w] = p->vertex++;
    }
    for (size_t t = 0; t < nt; t++) {
        if (!p->inside[t]) continue;
        if (p->triangle >= p->target->indexCount / 3) break;
        const SplitFace& f = s.splitFaces[t];
        const int a = p->map[size_t(f.vertexIndex[0])], b = p->map[size_t(f.vertexIndex[1])],
                  c = p->map[size_t(f.vertexIndex[2])];
        if (a < 0 || b < 0 || c < 0) continue;
        if (!keepTriangle(f.vertexIndex[0], f.vertexIndex[1], f.vertexIndex[2])) continue;
        setFaceIndices(p->target, p->triangle++, a, c, b);
    }
}

void appendGroupSubset(Projection* p, int firstTriangle, int16_t texture)
{
    if (p->triangle == firstTriangle) return;
    VertexBufferSubset s = makeVertexBufferSubset();
    s.startIndex = 3 * firstTriangle;
    s.endIndex = 3 * p->triangle;
    s.minVertex = p->subsetStart;
    s.maxVertex = p->vertex;
    s.texture = texture;
    s.texture2 = static_cast<int16_t>(p->device->textureStages[0]);
    s.lightmapPage = -1;
    s.vectorsPage = 0;
    appendVertexBufferSubset(p->target, s);
    p->subsetStart = p->vertex;
}

void resetWork(MeshSplitContext* s)
{
    s->splitVertices.clear();
    s->splitFaces.clear();
}

void addWorkVertex(MeshSplitContext* s, Vector3 position, Vector2 uv)
{
    SplitVertex v{};
    v.position = position;
    v.worldPosition = position;
    v.uv = uv;
    v.sourceVertex = static_cast<int32_t>(s->splitVertices.size());
    s->splitVertices.push_back(v);
}

void addWorkTriangle(MeshSplitContext* s, int a, int b, int c)
{
    SplitFace f{};
    f.vertexIndex[0] = a;
    f.vertexIndex[1] = b;
    f.vertexIndex[2] = c;
    f.code = 0;
    s->splitFaces.push_back(f);
}

void clipToVolume(Projection* p, SplitTreeNode* volume) { splitFacesByTree(&p->split, 0, 0, volume, -1.0f); }

}  // namespace

void projectEmitterOntoObject(RenderDevice* device, int light, MeshObject* emitter, EnvMeshEntry* receiver,
                              unsigned flags)
{
    if (!emitter) return;
    Projection p;
    if (!beginProjection(&p, device, light, receiver, flags)) return;
    computeObjectWorldVertices(emitter);
    const Vector3 d = unit(sub(emitter->position, p.L));
    const std::vector<PolygonGroup> groups = groupByKey(listAllFaceGroups(&receiver->partitionTree));
    const int16_t stageTexture = static_cast<int16_t>(device->textureStages[0]);
    for (const PolygonGroup& group : groups) {
        const int first = p.triangle;
        for (const FaceGroup* polygon : group.polygons) {
            PolygonPlane plane;
            if (!polygonPlane(p.mesh, polygon, &plane)) continue;
            if (!(dot(plane.N, d) < -0.1f)) continue;
            SplitTreeNode* volume = polygonLightVolume(p.mesh, polygon, p.L);
            if (!volume) continue;
            resetWork(&p.split);
            for (int v = 0; v < emitter->vertexCount; v++)
                addWorkVertex(&p.split, emitter->vertices[v].world, emitter->vertices[v].uv);
            for (int f = 0; f < emitter->faceCount; f++) {
                const int32_t* v = emitter->faces[f].v;
                if (v[0] < 0 || v[1] < 0 || v[2] < 0 || v[0] >= emitter->vertexCount || v[1] >= emitter->vertexCount ||
                    v[2] >= emitter->vertexCount)
                    continue;
                addWorkTriangle(&p.split, v[0], v[1], v[2]);
            }
            clipToVolume(&p, volume);
            writeClipped(
                &p, plane,
                [&](int w, int i, Vector3 q) {
                    setVertexPositionXYZ(p.target, i, q.x, q.y, q.z);
                    const Vector2 uv = p.split.splitVertices[size_t(w)].uv;
                    setVertexTexCoord(p.target, i, uv.x, uv.y);
                    setVertexColor(p.target, i, 1.0f, 1.0f, 1.0f, 1.0f);
                },
                [](int, int, int) { return true; });
            freeSplitTreeNode(volume);
        }
        appendGroupSubset(&p, first, stageTexture);
    }
    finishProjection(&p);
}

void projectShadowSquareOntoObject(RenderDevice* device, int light, const Vector3& centre, float hx, float hy,
                                   EnvMeshEntry* receiver, int n, unsigned flags)
{
    if (n < 1) return;
    Projection p;
    if (!beginProjection(&p, device, light, receiver, flags)) return;
    const Vector3 L = p.L, C = centre;
    // The projection's axis from the light to the centre and its two half extents.
    const Vector3 d = unit(sub(C, L));
    Vector3 e0, e1;
    vec3Base(&e0, &d, 0);
    vec3Base(&e1, &d, 1);
    const Vector3 E0 = scale(e0, hx), E1 = scale(e1, hy);
    const float r = std::sqrt(hx * hx + hy * hy);
    const bool nearOnly = (flags & kProjectNearOnly) != 0;
    const bool steep = std::fabs(d.y) > 0.9f;
    // The grid's corner A and the corners B and D along its two edges.
    Vector3 A, B, D;
    if (nearOnly && !steep) {
        A = sub(C, E1);
        B = sub(add(C, scale(E0, 2.0f)), E1);
        D = add(C, E1);
    } else {
        A = sub(sub(C, E0), E1);
        B = sub(add(C, E0), E1);
        D = add(sub(C, E0), E1);
    }
    // The receiver's face groups: those in the light's view of the grid, or all.
    FaceGroupRefList* list;
    if (nearOnly) {
        const Vector3 h0 = unit(E0), h1 = unit(E1);
        static const float kSteep[4][2] = {{-1, 1}, {-1, -1}, {1, -1}, {1, 1}};
        static const float kShifted[4][2] = {{0, 1}, {0, -1}, {2, -1}, {2, 1}};
        const float(*ab)[2] = steep ? kSteep : kShifted;
        Vector3 points[5] = {L};
        for (int k = 0; k < 4; k++)
            points[k + 1] = add(C, scale(add(add(scale(h0, ab[k][0]), scale(h1, ab[k][1])), d), r));
        list = queryCollisionTreeView(&receiver->partitionTree, points, &receiver->placement);
    } else {
        list = listAllFaceGroups(&receiver->partitionTree);
    }
    const std::vector<PolygonGroup> groups = groupByKey(list);
    const int side = n + 1;
    std::vector<float> throwDistance;
    for (const PolygonGroup& group : groups) {
        const int first = p.triangle;
        for (const FaceGroup* polygon : group.polygons) {
            PolygonPlane plane;
            if (!polygonPlane(p.mesh, polygon, &plane)) continue;
            const Vector3& N = plane.N;
            // Only faces turned to the projection and to the light.
            const Vector3 centroid = scale(add(add(plane.F[0], plane.F[1]), plane.F[2]), 0.33333334f);
            if (!(dot(N, d) < 0.0f) || !(dot(N, unit(sub(centroid, L))) < 0.0f)) continue;
            // Every grid vertex must lie beyond 0.9 of the way from the light to the plane.
            resetWork(&p.split);
            bool accepted = true;
            const float dl = dot(N, L) + plane.d;
            for (int k = 0; k <= n && accepted; k++)
                for (int j = 0; j <= n; j++) {
                    const float fj = float(j) / float(n), fk = float(k) / float(n);
                    const Vector3 G = add(add(A, scale(sub(B, A), fj)), scale(sub(D, A), fk));
                    const float denominator = (dot(N, G) + plane.d) - dl;
                    if (denominator == 0.0f || !(-dl / denominator > 0.9f)) {
                        accepted = false;
                        break;
                    }
                    addWorkVertex(&p.split, G, {fj, fk});
                }
            if (!accepted) continue;
            SplitTreeNode* volume = polygonLightVolume(p.mesh, polygon, L);
            if (!volume) continue;
            // The grid's triangles, clipped to the polygon's light volume.
            for (int k = 0; k < n; k++)
                for (int j = 0; j < n; j++) {
                    const int g = j + k * side;
                    addWorkTriangle(&p.split, g, g + side + 1, g + 1);
                    addWorkTriangle(&p.split, g, g + side, g + side + 1);
                }
            clipToVolume(&p, volume);
            // The clipped vertices: position, the polygon's texture coordinates
            // and the grid's, and how far each was thrown along the light.
            const Vector3 q1 = sub(plane.F[1], plane.F[0]), q2 = sub(plane.F[2], plane.F[0]);
            const Vector3 b1 = unit(cross(q1, N)), b2 = unit(cross(q2, N));
            const float w1d = dot(b2, q1), w2d = dot(b1, q2);
            throwDistance.assign(p.split.splitVertices.size(), 0.0f);
            writeClipped(
                &p, plane,
                [&](int w, int i, Vector3 q) {
                    const SplitVertex& v = p.split.splitVertices[size_t(w)];
                    setVertexPositionXYZ(p.target, i, q.x, q.y, q.z);
                    const Vector3 rel = sub(q, plane.F[0]);
                    const float w1 = w1d != 0.0f ? dot(b2, rel) / w1d : 0.0f;
                    const float w2 = w2d != 0.0f ? dot(b1, rel) / w2d : 0.0f;
                    const Vector2 *u0 = &plane.uv[0], *u1 = &plane.uv[1], *u2 = &plane.uv[2];
                    setVertexTexCoord(p.target, i, u0->x + w1 * (u1->x - u0->x) + w2 * (u2->x - u0->x),
                                      u0->y + w1 * (u1->y - u0->y) + w2 * (u2->y - u0->y));
                    setVertexTexCoord1(p.target, i, v.uv.x, v.uv.y);
                    throwDistance[size_t(w)] = length(sub(q, L)) - length(sub(v.worldPosition, L));
                },
                // Kept: triangles none of whose vertices moved more than r towards the light.
                [&](int a, int b, int c) {
                    return throwDistance[size_t(a)] > -r && throwDistance[size_t(b)] > -r &&
                           throwDistance[size_t(c)] > -r;
                });
            freeSplitTreeNode(volume);
        }
        appendGroupSubset(&p, first, static_cast<int16_t>(group.key));
    }
    finishProjection(&p);
}
