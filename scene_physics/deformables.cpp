// Deformables: pieces per bone, the links between them and the per-bone
// matrices their skin follows.
#include "scene_physics/deformables.h"

#include <cmath>
#include <vector>

#include "base/matrix4.h"
#include "mesh/bone_animation.h"
#include "mesh/bone_tree.h"
#include "mesh/mapping_math.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/prop_body.h"
#include "mesh/sphere_primitives.h"
#include "mesh/vertex_normals.h"
#include "physics/bone_tree_dynamics.h"
#include "physics/env_link.h"
#include "physics/env_links.h"
#include "physics/env_physic.h"
#include "physics/physics_settings.h"
#include "physics/prop_physics.h"
#include "scene/scene_animation.h"
#include "scene/scene_context.h"
#include "scene/scene_light_swap.h"
#include "scene/scene_recalculation.h"
#include "scene/scene_vertex_buffers.h"
#include "scene_physics/env_slots.h"
#include "scene_physics/env_stepping.h"
#include "scene_physics/scene_bodies.h"

using mapping::add;
using mapping::scale;
using mapping::sub;
using mapping::transformDirection;
using mapping::transformPoint;

namespace {

// Turns a bone tree into linked sphere bodies and later reads those bodies back as skinning
// matrices. Both builds run in a fixed order: buildRoom refuses before anything is made, the tree
// is posed, createDeformablePieces fills the slots above the added-object count, the count is
// raised, makePieceBodies gives the pieces their bodies, and recordDeformable links them and
// writes the table row. Pieces, bodies and bones meet through one number, the first piece plus the
// bone's bodyIndex. The matrix updates use it to find each bone's body and rebuild the bone's
// matrix from the body's pose.
constexpr float kPieceRadius = 0.7f;
constexpr int kPieceSegments = 4;
constexpr float kLowestStart = 100000.0f;
// Widens the pinned band: with the smallest piece y at 2.0 the limit becomes 2.1, so a piece at
// 2.05 counts as low too. Without it the strict comparison in the link walk would miss even the
// lowest piece itself.
constexpr float kLowestMargin = 0.1f;
constexpr float kAngleLimit = 3.1415927f / 16.0f;
constexpr float kRadiansToDegrees = 180.0f / 3.1415927f;

Matrix4 rotationOf(Vector3 degrees)
{
    Matrix4 r;
    mat4Identity(&r);
    mat4MulEulersDegreesVec(&r, &degrees);
    return r;
}

// The tree's bones by id when they run from 0 to the highest id without a
// gap and fit the node table; empty otherwise.
std::vector<BoneNode*> deformableBones(BoneTree* tree)
{
    if (!tree || !tree->root) return {};
    std::vector<BoneNode*> bones = listTreeNodesById(tree);
    if (bones.empty() || int(bones.size()) > kDeformableNodeIds) return {};
    // A null entry stands for an id no node has. One gap refuses the whole tree, because ids index
    // the matrices and the pieces directly.
    for (BoneNode* b : bones)
        if (!b) return {};
    return bones;
}

int childrenOf(const BoneNode* node)
{
    return node->childCount < 0 ? 0 : (node->childCount > kBoneMaxChildren ? kBoneMaxChildren : node->childCount);
}

// What every build needs before anything is made: the environment, room in
// the table, the added objects and the body array. The bones come back in
// bones.
EnvPhysic* buildRoom(SceneContext* scene, int e, BoneTree* tree, std::vector<BoneNode*>* bones)
{
    EnvPhysic* env = sceneEnvironment(scene, e);
    if (!env || !std::isfinite(deformableSize) || !std::isfinite(springConstant)) return nullptr;
    *bones = deformableBones(tree);
    const int n = int(bones->size());
    // recordDeformable takes its row index from the count without another check, so a full table
    // has to be refused here.
    if (n == 0 || scene->deformables.count < 0 || scene->deformables.count >= kSceneDeformables) return nullptr;
    if (scene->addedCount < 0 || scene->addedCount + n > kSceneAddedObjects) return nullptr;
    // The body count is read only after the step has been joined and waited for; the builds then
    // add bodies and links to the same environment.
    joinEnvStep(env);
    waitEnvStep(env);
    if (env->bodyCount + n > kEnvMaxBodies) return nullptr;
    return env;
}

// The recalculation after a build, with the scene's own lights in the
// device while the scene is not the main one.
template <typename Recalculate>
void recalculateWithSceneLights(SceneContext* scene, Recalculate recalculate)
{
    const bool secondary = scene != &mainScene;
    if (secondary) applySceneLights(scene);
    recalculate();
    if (secondary) restoreDeviceLights();
}

MeshObject* piece(SceneContext* scene, int k) { return sceneAddedObject(scene, k); }
PropBody* pieceBody(SceneContext* scene, int k) { return isPropNumber(k) ? scene->props[k] : nullptr; }

// The pieces' flags and bodies (pieces first to first + n - 1).
void makePieceBodies(SceneContext* scene, int e, int first, int n, uint8_t visible)
{
    for (int j = 0; j < n; j++) {
        const int k = first + j;
        scene->addedVisible[k] = visible;
        scene->addedAnimated[k] = 0;
        scene->package.addedTags[k] = uint8_t(deformablesProp);
        // Under super render the piece gets its buffers now (the added object's
        // recalculation of that mode).
        if (scene->superRendu) buildAddedVertexBuffers(scene, k, 0);
        // A piece without a body stays as an added object, and the loop goes on with the others.
        if (addPropFromAdded(scene, e, k) < 0) continue;
        PropBody* body = scene->props[k];
        body->deformableFriction = fixedUp ? fixedFriction : normalFriction;
        body->linkGroup = first;
        body->linked = 1;
        body->linkCollision = deformableCollision ? 1 : 0;
    }
}

// The table row, the links and the last list's relaxation pass.
int recordDeformable(SceneContext* scene, int e, int w, BoneTree* tree, int first, int n, float lowestPieceY,
                     bool relaxationPass)
{
    EnvPhysic* env = sceneEnvironment(scene, e);
    DeformableTable& table = scene->deformables;
    const int d = table.count;
    DeformableRecord& row = table.rows[d];
    row.firstPiece = first;
    row.endPiece = first + n;
    table.deformableOfWO[w] = d;
    row.environment = e;
    row.worldObject = w;
    // Taken before the links are made, so firstLinkList to endLinkList - 1 are this deformable's
    // lists. Both are equal when no list was made, as with a single bone.
    row.firstLinkList = env->linkListCount;
    row.creationRotation = {0.0f, 0.0f, 0.0f};
    buildDeformableLinks(scene, e, tree, tree->root, tree->root, nullptr, first, lowestPieceY);
    // The record has one relaxation word per list: the toggle adds the pass,
    // a relax mark of the head stays.
    if (relaxationPass && relaxationToggle && env->linkListCount > row.firstLinkList)
        env->linkLists[env->linkListCount - 1]->relaxPositions = relaxationToggle;
    row.endLinkList = env->linkListCount;
    table.count = d + 1;
    return d;
}

// The pair link between the child's body bc and the parent's bp: a spring
// while springConstant is positive, else a joint; appended to L when given.
EnvLink* pairLink(EnvPhysic* env, EnvLink* L, PropBody* bc, PropBody* bp, Vector3 anchorC, Vector3 anchorP)
{
    if (springConstant > 0.0f)
        return L ? appendLinkSpring(L, bc, bp, anchorC, anchorP, springConstant)
                 : newLinkListSpring(env, bc, bp, anchorC, anchorP, springConstant);
    return L ? appendLinkJoint(L, bc, bp, anchorC, anchorP) : newLinkListJoint(env, bc, bp, anchorC, anchorP);
}

// A bone's skinning matrix from its piece: translation(-pivot) x rotation x
// the piece body's world matrix.
Matrix4 pieceBoneMatrix(const BoneNode* bone, const Matrix4& rotation, const PropBody* body)
{
    // The pivot moves to the origin first, so the rotation turns about the bone's own joint. The
    // rotation has to be supplied here because createDeformablePieces bakes it into the vertices
    // and leaves the piece at zero rotation, so the body's matrix does not contain the starting
    // one.
    Matrix4 m;
    mat4Identity(&m);
    mat4AddTranslation(&m, -bone->pivot.x, -bone->pivot.y, -bone->pivot.z);
    mat4Mul(&m, &rotation);
    const Matrix4 placed = buildPropMatrix(body);
    mat4Mul(&m, &placed);
    return m;
}

}  // namespace

void createDeformablePieces(SceneContext* scene, BoneTree* tree, int n, const Matrix4& M, const Matrix4& R,
                            float* lowestPieceY)
{
    MeshObject* sphere = newMeshObject();
    buildSeamlessSphereMesh(sphere, deformableSize * kPieceRadius, kPieceSegments);
    const std::vector<BoneNode*> bones = deformableBones(tree);
    float minLen = 10000.0f, maxLen = 0.0f;
    for (int i = 0; i < n && i < int(bones.size()); i++)
        for (int c = 0; c < childrenOf(bones[i]); c++) {
            const BoneNode* child = bones[i]->children[c];
            if (!child) continue;
            const float len = mapping::length(sub(child->pivot, bones[i]->pivot));
            if (len < minLen) minLen = len;
            if (len > maxLen) maxLen = len;
        }
    // Weights the shortest bone more, so pieces stay small where bones are close. Lengths 2 and 4
    // give (1.4 + 1.2) / 2 = 1.3; with deformableSize 1 the radius is then 0.7 x 1.3 = 0.91.
    const float s = (minLen * 0.7f + maxLen * 0.3f) / 2.0f;  // one bone: 3,500
    Matrix4 scaling, identity;
    mat4Identity(&scaling);
    mat4MulScale(&scaling, s, s, s);
    mat4Identity(&identity);
    Vector3 rotation;
    mat4ToEulers(&R, &rotation.x, &rotation.y, &rotation.z);
    rotation = scale(rotation, kRadiansToDegrees);
    const int count = scene->addedCount;
    SceneAnimation* store = scene->keyframeStore;
    for (int j = 0; j < n && j < int(bones.size()); j++) {
        BoneNode* bone = bones[j];
        MeshObject* q = MeshObject_duplicate(sphere);
        transformLocalVertices(q, &scaling, &identity);
        q->rotation = rotation;
        // Bones are placed in the pose the tree's matrices hold, so the callers update those
        // first; a tree without a matrix for j falls back to the bone's own pivot.
        const Vector3 posed =
            j < tree->matrixCount && tree->matrices ? transformPoint(bone->pivot, tree->matrices[j]) : bone->pivot;
        q->position = transformPoint(posed, M);
        if (fixedUp && q->position.y < *lowestPieceY) *lowestPieceY = q->position.y;
        // An offset from the first piece, not a slot number: with the first piece at 40, bone 3
        // has bodyIndex 3 and slot 43.
        bone->bodyIndex = j;
        q->kind = 2;
        computeVertexNormals(q, -1);
        const int k = count + j;
        // The animation store takes the pose here, before the rotation is baked in and set to zero
        // below; slots from kAnimationObjects on are left out.
        if (store && k < kAnimationObjects) {
            store->addedBasePosition[k] = q->position;
            store->addedBaseRotation[k] = q->rotation;
        }
        // Moves the rotation from the object into its vertices, so the piece looks the same while
        // its own rotation becomes zero. pieceBoneMatrix relies on that.
        const Matrix4 E = rotationOf(q->rotation);
        transformLocalVertices(q, &E, &E);
        q->rotation = {0.0f, 0.0f, 0.0f};
        scene->addedObjects[k] = q;
    }
    deleteMeshObject(sphere);
}

void buildDeformableLinks(SceneContext* scene, int e, BoneTree* tree, BoneNode* root, BoneNode* node, EnvLink* L,
                          int first, float lowestPieceY)
{
    EnvPhysic* env = sceneEnvironment(scene, e);
    if (!env || !tree || !node) return;
    // Shared by the whole recursion and worked out again whenever the walk starts at the root; a
    // walk started at another node uses the last root's answer.
    static bool strictTree = true;
    if (node == root) {
        strictTree = !strictTreeBones(tree).empty();
        clearTreeMarks(tree);
    }
    if (node->id < 0 || node->id >= kBoneTreeMaxMarks || tree->marks[node->id]) return;
    tree->marks[node->id] = 1;
    for (int i = 0; i < childrenOf(node); i++) {
        BoneNode* C = node->children[i];
        if (!C) continue;
        node->childLinks[i] = nullptr;
        MeshObject* c = piece(scene, first + C->bodyIndex);
        MeshObject* p = piece(scene, first + node->bodyIndex);
        PropBody* bc = pieceBody(scene, first + C->bodyIndex);
        PropBody* bp = pieceBody(scene, first + node->bodyIndex);
        EnvLink* made = nullptr;
        // A bodyIndex of -1 would name the slot before the first piece, which may belong to
        // something else, so the sign is tested besides the pointers.
        if (c && p && bc && bp && C->bodyIndex >= 0 && node->bodyIndex >= 0) {
            // World point where the two pieces are tied: the middle for a spring, nearer the
            // parent for a joint. With the child at y 0 and the parent at y 10 that is 5 or 7.
            const Vector3 X = springConstant > 0.0f ? scale(add(c->position, p->position), 0.5f)
                                                    : add(scale(c->position, 0.3f), scale(p->position, 0.7f));
            Matrix4 invC, invP;
            const Matrix4 rc = rotationOf(c->rotation), rp = rotationOf(p->rotation);
            mat4Invert(&invC, &rc);
            mat4Invert(&invP, &rp);
            // Anchors are given in each body's own frame, so the world offset is turned back by
            // the piece's rotation.
            const Vector3 anchorC = transformDirection(sub(X, c->position), invC);
            const Vector3 anchorP = transformDirection(sub(X, p->position), invP);
            const Vector3 offset = sub(p->position, c->position);
            const bool chain = reallink != 0 && strictTree;
            const bool parentLow = fixedUp && p->position.y < lowestPieceY;
            const bool childHigh = c->position.y > lowestPieceY;
            // The unchained rows pin the child's body like the chained one, so the
            // anchor lies on the world point when the link is made.
            auto pinOrPair = [&](EnvLink* list) -> EnvLink* {
                // A child above the limit whose parent is below it is tied to the parent's place
                // in the world, not to its body. With a limit of 2.1, parent 2.0 and child 3.0
                // give a pin, parent 2.0 and child 2.05 give no link, and parent 3.0 gives an
                // ordinary pair.
                if (!parentLow) return pairLink(env, list, bc, bp, anchorC, anchorP);
                if (!childHigh) return nullptr;
                return list ? appendLinkFixed(list, p->position, bc, offset)
                            : newLinkListFixed(env, p->position, bc, offset);
            };
            if (!fixedUp && !chain) {
                // Each pair gets a list of its own; L is not used in this branch. The angle limit
                // is for joints with reallink off: a tree that is not strict also comes here with
                // reallink on and stays unlimited.
                made = pairLink(env, nullptr, bc, bp, anchorC, anchorP);
                if (made && reallink == 0 && made->kind == kLinkJoint) made->angleLimit = kAngleLimit;
            } else if (chain) {
                made = fixedUp ? pinOrPair(L) : pairLink(env, L, bc, bp, anchorC, anchorP);
                if (made) made->mergedFlag = 1;
                // The first link made becomes the list for the later siblings. A null link leaves
                // L empty, so the next one that succeeds starts the list.
                if (!L && made) L = made;
            } else {
                // FixedUp, not chained: springs go on L, joints each on a list of their own.
                const bool spring = springConstant > 0.0f;
                made = pinOrPair(spring ? L : nullptr);
                if (made && reallink == 0) made->angleLimit = kAngleLimit;
                if (spring && !L && made) L = made;
            }
            if (made && relaxLinks != 0) made->relaxPositions = 1;
        }
        node->childLinks[i] = made;
        // The child's walk continues on the link just made, so after a null link the subtree
        // starts with no list. Going back into the root would clear the marks and restart the
        // walk, hence the test.
        if (C != root) buildDeformableLinks(scene, e, tree, root, C, node->childLinks[i], first, lowestPieceY);
    }
}

int setCloneDeformableCommon(SceneContext* scene, int c, int w, int e)
{
    CloneSlot* clone = scene ? sceneClone(scene, c) : nullptr;
    MeshObject* object = scene ? sceneWorldObject(scene, w) : nullptr;
    if (!clone || !object || object->keyCount > 0 || clone->hasPivots) return -1;
    BoneTree* tree = scene->worldBoneTrees[w];
    std::vector<BoneNode*> bones;
    // Every refusal comes before the first change to the clone, so a result of -1 leaves it as it
    // was.
    if (!buildRoom(scene, e, tree, &bones)) return -1;
    const int n = int(bones.size());
    clone->hasPivots = 1;
    clone->shadowShader = -1;

    Matrix4 R;
    mat4Identity(&R);
    mat4MulScale(&R, clone->scale.x, clone->scale.y, clone->scale.z);
    mat4MulEulersDegreesVec(&R, &clone->rotation);
    Matrix4 M = R;
    mat4AddTranslationVec(&M, &clone->position);

    if (tree->matrixCount < n) allocateTreeMatrices(tree, n);
    interpolateTreeKeys(tree, clone->key1, clone->key2, clone->t);
    updateTreeMatrices(tree);
    delete[] clone->pivotMatrices;
    clone->pivotMatrices = new Matrix4[n];
    clone->pivotMatrixCount = n;
    // Starts from the keyed pose; a bone whose piece has no body keeps this matrix, since the
    // later update skips it.
    for (int i = 0; i < n; i++) clone->pivotMatrices[i] = tree->matrices[i];

    float lowest = kLowestStart;
    createDeformablePieces(scene, tree, n, M, R, &lowest);
    lowest += kLowestMargin;
    const int first = scene->addedCount;
    clone->deformablePivot = int16_t(first);
    scene->addedCount = first + n;  // the bodies are made from the counted objects
    makePieceBodies(scene, e, first, n, 1);
    const int d = recordDeformable(scene, e, w, tree, first, n, lowest, true);
    clone->deformable = int16_t(d);
    recalculateWithSceneLights(scene, [&] { recalculateAddedObjects(scene, first); });
    updateCloneDeformableMatrices(scene, c, tree, tree->root);
    return d;
}

int setWOtoDeformableCommon(SceneContext* scene, int e, int w)
{
    MeshObject* object = scene ? sceneWorldObject(scene, w) : nullptr;
    if (!object) return -1;
    BoneTree* tree = scene->worldBoneTrees[w];
    if (tree && tree->deformable >= 0) return 0;
    std::vector<BoneNode*> bones;
    if (!buildRoom(scene, e, tree, &bones)) return -1;
    const int n = int(bones.size());
    const Matrix4 R = rotationOf(object->rotation);
    Matrix4 M = R;
    mat4AddTranslationVec(&M, &object->position);
    if (tree->matrixCount < n) allocateTreeMatrices(tree, n);
    updateTreeMatrices(tree);
    // The first piece's slot, not the table row, so it is read before the count is raised. Being
    // no longer negative, it marks the tree as taken for the next call.
    tree->deformable = scene->addedCount;

    float lowest = kLowestStart;
    createDeformablePieces(scene, tree, n, M, R, &lowest);
    lowest += kLowestMargin;
    const int first = scene->addedCount;
    scene->addedCount = first + n;
    makePieceBodies(scene, e, first, n, 0);
    const int d = recordDeformable(scene, e, w, tree, first, n, lowest, false);
    // recordDeformable left this at zero. The pieces were baked with this rotation, and
    // updateWorldDeformableMatrices reads it from the row, so a later turn of the object does not
    // disturb the skin.
    scene->deformables.rows[d].creationRotation = object->rotation;
    // The skeleton pass of the renderers reads the same row.
    scene->simplePath.deformableSlot[w] = d;
    scene->simplePath.deformableRotations[d] = object->rotation;
    scene->simplePath.deformableBaseBody[d] = first;
    recalculateWithSceneLights(scene, [&] { recalculateAllObjects(scene); });
    return scene->deformables.count - 1;
}

void updateCloneDeformableMatrices(SceneContext* scene, int c, BoneTree* tree, BoneNode* node)
{
    CloneSlot* clone = scene ? sceneClone(scene, c) : nullptr;
    if (!clone || !tree || !node || !clone->pivotMatrices) return;
    const Matrix4 rc = rotationOf(clone->rotation);
    visitTreeNodes(tree, node, [&](BoneNode* bone) {
        // Matrices are found by bone id, bodies by bodyIndex; a bone outside the array or without
        // a body keeps its old matrix.
        if (bone->id < 0 || bone->id >= clone->pivotMatrixCount) return;
        const PropBody* body = pieceBody(scene, clone->deformablePivot + bone->bodyIndex);
        if (body && bone->bodyIndex >= 0) clone->pivotMatrices[bone->id] = pieceBoneMatrix(bone, rc, body);
    });
}

int updateWorldDeformableMatrices(SceneContext* scene, int w)
{
    if (!scene || !isWorldObjectNumber(w)) return -1;
    BoneTree* tree = scene->worldBoneTrees[w];
    const DeformableTable& table = scene->deformables;
    const int d = table.deformableOfWO[w];
    // The row must still name w, so an entry of deformableOfWO that points elsewhere is refused
    // instead of moving the tree by another object's pieces.
    if (!tree || !tree->root || tree->deformable < 0 || d < 0 || d >= table.count || table.rows[d].worldObject != w)
        return -1;
    const DeformableRecord& row = table.rows[d];
    const Matrix4 r = rotationOf(row.creationRotation);
    visitTreeNodes(tree, tree->root, [&](BoneNode* bone) {
        if (bone->id < 0 || bone->id >= tree->matrixCount || !tree->matrices || bone->bodyIndex < 0) return;
        const PropBody* body = pieceBody(scene, row.firstPiece + bone->bodyIndex);
        if (body) tree->matrices[bone->id] = pieceBoneMatrix(bone, r, body);
    });
    return 0;
}
