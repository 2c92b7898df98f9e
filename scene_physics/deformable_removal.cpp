// Removing links, link lists and deformables.
#include "scene_physics/deformable_removal.h"

#include "base/marker_values.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "mesh/prop_body.h"
#include "physics/env_link.h"
#include "physics/env_links.h"
#include "physics/env_physic.h"
#include "scene/borrowed_objects.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene_physics/env_slots.h"
#include "scene_physics/env_stepping.h"

namespace {

EnvPhysic* idleEnvironment(SceneContext* scene, int env) { return sceneEnvironmentAfterStep(scene, env); }

bool isDeformable(const SceneContext* scene, int n)
{
    return scene && n >= 0 && n < scene->deformables.count && n < kSceneDeformables;
}

// The deformable ranges after link list L of slot env went: a range that
// held it ends one list earlier, later ranges move down.
void listRemoved(SceneContext* scene, int env, int L)
{
    DeformableTable& table = scene->deformables;
    for (int d = 0; d < table.count && d < kSceneDeformables; d++) {
        DeformableRecord& row = table.rows[d];
        if (row.environment != env) continue;
        if (row.firstLinkList > L) {
            row.firstLinkList--;
            row.endLinkList--;
        } else if (L < row.endLinkList) {
            row.endLinkList--;
        }
    }
}

// Link k of the chain from head (0 is the head), null past its end.
EnvLink* linkAt(EnvLink* head, int k)
{
    for (int i = 0; head && i < k; i++) head = head->next;
    return head;
}

// Frees one link that no list heads.
void freeLoneLink(EnvLink* link)
{
    link->next = nullptr;
    freeEnvLinkList(link);
}

// The head of list n goes: the rest of the chain heads the list in its
// place (made again as a list, which keeps the head's bookkeeping sound),
// or the list is removed when the head was its only link. Returns whether
// the list is still there.
bool removeHead(SceneContext* scene, int env, EnvPhysic* e, int n)
{
    EnvLink* head = e->linkLists[n];
    EnvLink* rest = head->next;
    if (!rest) {
        removeLinkListOfEnv(scene, env, n);
        return false;
    }
    EnvLink* remade = rebuildLinkChain(e, rest);
    if (!remade) return true;  // the table is full: the list stays as it was
    remade->relaxPositions = head->relaxPositions;
    remade->skipVelocitySolve = head->skipVelocitySolve;
    // rebuildLinkChain appended the new list last: it takes list n's place.
    e->linkListCount--;
    e->linkLists[e->linkListCount] = nullptr;
    e->linkLists[n] = remade;
    freeEnvLinkList(head);  // the head and the old rest
    renewLinkListGeneration(e);
    return true;
}

// Link r, a later link of list n after `before`, goes: `before` ends the
// list and the links after r become a new list at the end.
void cutAt(EnvPhysic* e, EnvLink* before, EnvLink* r)
{
    EnvLink* rest = r->next;
    before->next = nullptr;
    freeLoneLink(r);
    if (rest) {
        rebuildLinkChain(e, rest);
        freeEnvLinkList(rest);
    }
    renewLinkListGeneration(e);
}

// Moves the per-added-object entries above `at` down one place and clears
// the entries at the new end.
void closeAddedGap(SceneContext* scene, int at)
{
    const int count = scene->addedCount;
    for (int i = at; i + 1 < count && i + 1 < kSceneAddedObjects; i++) {
        scene->addedObjects[i] = scene->addedObjects[i + 1];
        scene->addedVertexBuffers[i] = scene->addedVertexBuffers[i + 1];
        scene->addedMorphBuffers[i] = scene->addedMorphBuffers[i + 1];
        scene->addedKeyBuffers[i] = scene->addedKeyBuffers[i + 1];
        scene->addedDiffuseBuffers[i] = scene->addedDiffuseBuffers[i + 1];
        scene->props[i] = scene->props[i + 1];
        scene->addedPropNumber[i] = scene->addedPropNumber[i + 1];
        scene->addedVisible[i] = scene->addedVisible[i + 1];
        moveBorrowedAdded(scene, i + 1, i);
    }
    const int last = count - 1;
    if (last < 0 || last >= kSceneAddedObjects) return;
    scene->addedObjects[last] = nullptr;
    scene->addedVertexBuffers[last] = nullptr;
    scene->addedMorphBuffers[last] = nullptr;
    scene->addedKeyBuffers[last] = nullptr;
    scene->addedDiffuseBuffers[last] = nullptr;
    scene->props[last] = nullptr;
    scene->addedPropNumber[last] = kNotSet;
    scene->addedVisible[last] = 1;
    scene->addedCount = last;
}

// Deletes the piece at added number `at`: its buffers, object and body.
void deletePiece(SceneContext* scene, EnvPhysic* e, int at)
{
    if (at < 0 || at >= scene->addedCount || at >= kSceneAddedObjects) return;
    // Buffers left behind would be lost when the entries move down. An object
    // borrowed from another scene is only let go of.
    const bool borrowed = forgetBorrowedAdded(scene, at);
    if (!borrowed) freeAddedVertexBuffers(scene, at);
    if (PropBody* body = scene->props[at]) {
        if (e) {
            while (removePropFromEnv(e, body)) {
            }
        }
        deleteScenePropBody(body);
    }
    if (!borrowed) deleteMeshObject(scene->addedObjects[at]);
    closeAddedGap(scene, at);
}

}  // namespace

int removeLinkListOfEnv(SceneContext* scene, int env, int L)
{
    EnvPhysic* e = idleEnvironment(scene, env);
    if (!e || !removeEnvLinkList(e, L)) return 0;
    listRemoved(scene, env, L);
    return 1;
}

int deleteLinkJoint(SceneContext* scene, int env, int j)
{
    removeLinkListOfEnv(scene, env, j);
    return 0;
}

int deleteLink(SceneContext* scene, int env, int n, int k)
{
    EnvPhysic* e = idleEnvironment(scene, env);
    if (!e || n < 0 || n >= e->linkListCount || n >= kEnvMaxLinkLists || !e->linkLists[n]) return 0;
    if (k <= 0) {
        removeHead(scene, env, e, n);
        return 0;
    }
    EnvLink* before = linkAt(e->linkLists[n], k - 1);
    EnvLink* r = before ? before->next : nullptr;
    if (r) cutAt(e, before, r);
    return 0;
}

int deleteJointDeformable(SceneContext* scene, int n, int add)
{
    if (!scene || n < 0) return 0;
    if (!isDeformable(scene, n)) return -1;
    DeformableRecord& row = scene->deformables.rows[n];
    EnvPhysic* e = idleEnvironment(scene, row.environment);
    if (!e) return 0;
    PropBody* b = isPropNumber(add) ? scene->props[add] : nullptr;
    int end = row.endLinkList;
    for (int j = row.firstLinkList; j >= 0 && j < end && j < e->linkListCount && j < kEnvMaxLinkLists;) {
        EnvLink* head = e->linkLists[j];
        EnvLink* before = nullptr;
        EnvLink* r = nullptr;
        for (EnvLink* l = head; b && l; before = l, l = l->next) {
            if (l->bodyA == b) {
                r = l;
                break;
            }
        }
        const bool wasLinked = b && b->linked;
        if (b) b->linked = 0;
        if (r == head || (!r && wasLinked)) {
            if (head && removeHead(scene, row.environment, e, j)) {
                j++;
            } else {
                end--;  // the list went: the next one took its number
            }
        } else if (r) {
            cutAt(e, before, r);
            j++;
        } else {
            j++;
        }
    }
    return 0;
}

int deleteDeformable(SceneContext* scene, int n)
{
    if (!isDeformable(scene, n)) return 0;
    DeformableTable& table = scene->deformables;
    const DeformableRecord row = table.rows[n];
    const int F = row.firstPiece, C = row.endPiece - row.firstPiece;
    const int D = row.endLinkList - row.firstLinkList;
    EnvPhysic* e = idleEnvironment(scene, row.environment);

    if (isWorldObjectNumber(row.worldObject)) {
        if (BoneTree* tree = scene->worldBoneTrees[row.worldObject]) tree->deformable = -1;
        scene->simplePath.deformableSlot[row.worldObject] = -1;
    }
    // Every clone slot in use, whatever its visibility this frame: a number
    // left stale would tie a clone to another deformable's pieces.
    const int clones = scene->NBClones < kSceneClones ? scene->NBClones : kSceneClones;
    for (int c = 0; c < clones; c++) {
        CloneSlot& clone = scene->clones[c];
        if (clone.sourceKind != 0 || !clone.hasPivots || clone.deformable < 0) continue;
        if (clone.deformable == n) {
            clone.deformable = -1;
        } else if (clone.deformable > n) {
            clone.deformable--;
            clone.deformablePivot = int16_t(clone.deformablePivot - C);
        }
    }
    // The later rows move down one.
    for (int d = n; d + 1 < table.count && d + 1 < kSceneDeformables; d++) {
        DeformableRecord next = table.rows[d + 1];
        next.firstPiece -= C;
        next.endPiece -= C;
        next.firstLinkList -= D;
        next.endLinkList -= D;
        table.rows[d] = next;
        if (isWorldObjectNumber(next.worldObject)) {
            table.deformableOfWO[next.worldObject] = d;
            if (BoneTree* tree = scene->worldBoneTrees[next.worldObject]; tree && tree->deformable >= row.endPiece)
                tree->deformable -= C;
            if (scene->simplePath.deformableSlot[next.worldObject] == d + 1)
                scene->simplePath.deformableSlot[next.worldObject] = d;
        }
        scene->simplePath.deformableRotations[d] = scene->simplePath.deformableRotations[d + 1];
        scene->simplePath.deformableBaseBody[d] = scene->simplePath.deformableBaseBody[d + 1] - C;
        // The pieces' link group is their deformable's first piece.
        for (int k = next.firstPiece + C; k < next.endPiece + C && k < kSceneProps; k++)
            if (PropBody* body = scene->props[k]; body && body->linkGroup == next.firstPiece + C)
                body->linkGroup = next.firstPiece;
    }
    table.count--;

    for (int i = 0; i < C; i++) deletePiece(scene, e, F);
    if (e) {
        for (int i = 0; i < D; i++) removeEnvLinkList(e, row.firstLinkList);
    }
    return 0;
}

int getEndJointAddedDeformable(const SceneContext* scene, int n)
{
    return isDeformable(scene, n) ? scene->deformables.rows[n].endPiece : -1;
}

int getEndJointDeformable(const SceneContext* scene, int n)
{
    return isDeformable(scene, n) ? scene->deformables.rows[n].endLinkList : -1;
}

int setDrawBonesDeformable(SceneContext* scene, int d, int onoff)
{
    if (!isDeformable(scene, d)) return 0;
    const DeformableRecord& row = scene->deformables.rows[d];
    for (int k = row.firstPiece; k < row.endPiece; k++)
        if (isAddedObjectNumber(k)) scene->addedVisible[k] = uint8_t(onoff);
    return 0;
}

int setDrawCloneBonesDeformable(SceneContext* scene, int clone, int onoff)
{
    CloneSlot* slot = scene ? sceneClone(scene, clone) : nullptr;
    if (!slot) return 0;
    return setDrawBonesDeformable(scene, slot->deformable, onoff);
}
