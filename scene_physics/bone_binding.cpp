// Binding world objects to another object's bone tree: the shared tree, the
// nearest-vertex skin and the one-bone binding.
#include "scene_physics/bone_binding.h"

#include "base/matrix4.h"
#include "mesh/bone_tree.h"
#include "mesh/mapping_math.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/surface_fitting.h"
#include "render/device/vertex_buffer.h"
#include "scene/borrowed_objects.h"
#include "scene/scene_context.h"
#include "scene/scene_vertex_buffers.h"

using mapping::dot;
using mapping::sub;
using mapping::transformDirection;
using mapping::transformPoint;

namespace {

constexpr float kNoCandidate = 100000.0f;  // the running best starts here (squared distance)
constexpr float kBoxStart = 100000.0f;

struct Placement {
    Matrix4 M;  // rotation then translation
    Matrix4 R;  // rotation
};

Placement placementOf(Vector3 coo, Vector3 rot)
{
    Placement p;
    mat4Identity(&p.R);
    mat4MulEulersDegreesVec(&p.R, &rot);
    p.M = p.R;
    mat4AddTranslationVec(&p.M, &coo);
    return p;
}

int treeNodes(BoneTree* tree)
{
    int n = 0;
    if (tree && tree->root) countTreeNodes(tree, tree->root, &n);
    return n;
}

// The prop and the skinned object when the prop qualifies; the prop then
// takes over the object's tree.
bool shareTree(SceneContext* scene, int prop, int wo, MeshObject** p, MeshObject** w)
{
    if (!scene || prop == wo) return false;
    *p = sceneWorldObject(scene, prop);
    *w = sceneWorldObject(scene, wo);
    if (!*p || !*w) return false;
    BoneTree* own = scene->worldBoneTrees[prop];
    BoneTree* other = scene->worldBoneTrees[wo];
    if (!other || !other->root || treeNodes(own) != 1) return false;
    if (own != other) releaseWorldBoneTree(scene, prop);  // the prop's own one-node tree
    scene->worldBoneTrees[prop] = other;
    scene->worldBoneTreeShared[prop] = 1;
    (*p)->boneTree = other;
    return true;
}

void setSkin(MeshVertex* v, const int16_t indices[4], const float weights[4])
{
    for (int k = 0; k < 4; k++) {
        v->boneIndices[k] = indices[k];
        v->colour[k] = weights[k];
    }
}

void bindWhole(MeshObject* object, int16_t bone)
{
    const int16_t indices[4] = {bone, bone, 0, 0};
    const float weights[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < object->vertexCount; i++) setSkin(&object->vertices[i], indices, weights);
}

// Marks the skinned vertices that may give their skin: all, or those
// strictly inside [lo, hi] on every axis (position of `world` or local).
void markCandidates(MeshObject* w, bool full, bool world, Vector3 lo, Vector3 hi)
{
    for (int i = 0; i < w->vertexCount; i++) {
        const Vector3 q = world ? w->vertices[i].world : w->vertices[i].pos;
        w->vertices[i].mark =
            full || (q.x > lo.x && q.x < hi.x && q.y > lo.y && q.y < hi.y && q.z > lo.z && q.z < hi.z);
    }
}

// Each prop vertex takes the skin of the nearest marked skinned vertex (on
// world or local positions and normals), the first of equal distances;
// without noNorm only vertices behind the prop's surface qualify. None
// found: wholly bone 0.
void copyNearestSkin(MeshObject* p, const MeshObject* w, bool world, bool noNorm)
{
    const float C = p->kind != 0 ? 1.0f : -1.0f;
    const int16_t noIndices[4] = {0, 0, 0, 0};
    const float noWeights[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < p->vertexCount; i++) {
        MeshVertex* P = &p->vertices[i];
        const Vector3 at = world ? P->world : P->pos;
        const Vector3 n = world ? P->worldNormal : P->normal;
        float best = kNoCandidate;
        int chosen = -1;
        for (int j = 0; j < w->vertexCount; j++) {
            const MeshVertex& V = w->vertices[j];
            if (!V.mark) continue;
            const Vector3 d = sub(at, world ? V.world : V.pos);
            if (!noNorm && !(dot(d, n) * C < 0.0f)) continue;
            const float d2 = dot(d, d);
            if (d2 < best) {
                best = d2;
                chosen = j;
            }
        }
        if (chosen >= 0) {
            const MeshVertex& V = w->vertices[chosen];
            setSkin(P, V.boneIndices, V.colour);
        } else {
            setSkin(P, noIndices, noWeights);
        }
    }
}

void releaseBuffers(SceneContext* scene, int prop)
{
    ownBorrowedWorld(scene, prop);  // a borrowed object's buffers are its lender's
    deleteVertexBuffer(scene->worldVertexBuffers[prop]);
    scene->worldVertexBuffers[prop] = nullptr;
    deleteVertexBuffer(scene->worldShadowBuffers[prop]);  // the rebuild makes a new one
    scene->worldShadowBuffers[prop] = nullptr;
}

// The placed ending: buffers from a copy placed by the placement, the prop
// at the origin and marked as bound.
void finishPlaced(SceneContext* scene, int prop, MeshObject* p, const Placement& pl)
{
    releaseBuffers(scene, prop);
    MeshObject* copy = MeshObject_duplicate(p);
    transformLocalVertices(copy, &pl.M, &pl.R);
    createWorldSkinnedVertexBuffersFor(scene, prop, copy);
    p->position = {0.0f, 0.0f, 0.0f};
    p->rotation = {0.0f, 0.0f, 0.0f};
    p->bonesPlaced = 1;
    deleteMeshObject(copy);
}

void placeProp(MeshObject* p, const Placement& pl)
{
    for (int i = 0; i < p->vertexCount; i++) {
        p->vertices[i].world = transformPoint(p->vertices[i].pos, pl.M);
        p->vertices[i].worldNormal = transformDirection(p->vertices[i].normal, pl.R);
    }
}

// The bone every vertex is bound to: affect clamped to the tree, or the
// bone whose pivot (placed by W when given) is nearest the centre; -1 when
// none lies within the start distance.
int chosenBone(BoneTree* tree, int affect, Vector3 centre, const Matrix4* W)
{
    const int n = treeNodes(tree);
    if (affect >= 0) return affect < n ? affect : n - 1;
    float best = kNoCandidate;
    int t = -1;
    for (int j = 0; j < n; j++) {
        BoneNode* node = nullptr;
        findTreeNode(tree, tree->root, &node, j);
        if (!node) continue;
        const Vector3 at = W ? transformPoint(node->pivot, *W) : node->pivot;
        const Vector3 d = sub(at, centre);
        const float d2 = dot(d, d);
        if (d2 < best) {
            best = d2;
            t = j;
        }
    }
    return t;
}

Vector3 meanPosition(const MeshObject* p, bool world)
{
    Vector3 sum = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < p->vertexCount; i++) {
        const Vector3 q = world ? p->vertices[i].world : p->vertices[i].pos;
        sum = {sum.x + q.x, sum.y + q.y, sum.z + q.z};
    }
    const float k = p->vertexCount > 0 ? 1.0f / float(p->vertexCount) : 0.0f;
    return {sum.x * k, sum.y * k, sum.z * k};
}

}  // namespace

int createPropPlacedBonesTreeCommon(SceneContext* scene, int prop, int wo, Vector3 coo, Vector3 rot, bool full,
                                    bool noNorm)
{
    if (!mapping::finite(coo) || !mapping::finite(rot)) return -1;
    const Placement pl = placementOf(coo, rot);
    MeshObject *p = nullptr, *w = nullptr;
    if (!shareTree(scene, prop, wo, &p, &w)) return -1;
    placeProp(p, pl);
    computeObjectWorldVertices(w);
    Vector3 lo = {kBoxStart, kBoxStart, kBoxStart}, hi = {-kBoxStart, -kBoxStart, -kBoxStart};
    for (int i = 0; i < p->vertexCount; i++) {
        const Vector3 q = p->vertices[i].world;
        lo = {q.x < lo.x ? q.x : lo.x, q.y < lo.y ? q.y : lo.y, q.z < lo.z ? q.z : lo.z};
        hi = {q.x > hi.x ? q.x : hi.x, q.y > hi.y ? q.y : hi.y, q.z > hi.z ? q.z : hi.z};
    }
    markCandidates(w, full, true, lo, hi);
    copyNearestSkin(p, w, true, noNorm);
    finishPlaced(scene, prop, p, pl);
    return 0;
}

int createPropBonesTreeCommon(SceneContext* scene, int prop, int wo, bool full, bool noNorm)
{
    MeshObject *p = nullptr, *w = nullptr;
    if (!shareTree(scene, prop, wo, &p, &w)) return -1;
    Vector3 lo, hi;
    computeLocalBoundingBox(p, &lo, &hi);
    markCandidates(w, full, false, lo, hi);
    copyNearestSkin(p, w, false, noNorm);
    releaseBuffers(scene, prop);
    createWorldSkinnedVertexBuffers(scene, prop);
    return 0;
}

int bindPropToBonePlaced(SceneContext* scene, int prop, int wo, Vector3 coo, Vector3 rot, int affect)
{
    if (!mapping::finite(coo) || !mapping::finite(rot)) return -1;
    const Placement pl = placementOf(coo, rot);
    MeshObject *p = nullptr, *w = nullptr;
    if (!shareTree(scene, prop, wo, &p, &w)) return -1;
    placeProp(p, pl);
    Matrix4 W;
    mat4Identity(&W);
    mat4MulEulersDegreesVec(&W, &w->rotation);
    mat4AddTranslationVec(&W, &w->position);
    const int t = chosenBone(scene->worldBoneTrees[wo], affect, meanPosition(p, true), &W);
    bindWhole(p, int16_t(t >= 0 ? t : 0));  // none near: wholly bone 0
    finishPlaced(scene, prop, p, pl);
    return 0;
}

int bindPropToBone(SceneContext* scene, int prop, int wo, int affect)
{
    MeshObject *p = nullptr, *w = nullptr;
    if (!shareTree(scene, prop, wo, &p, &w)) return -1;
    const int t = chosenBone(scene->worldBoneTrees[wo], affect, meanPosition(p, false), nullptr);
    bindWhole(p, int16_t(t >= 0 ? t : 0));
    releaseBuffers(scene, prop);
    createWorldSkinnedVertexBuffers(scene, prop);
    return 0;
}
