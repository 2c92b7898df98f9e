// Breaking world objects into pieces and splitting added objects by a plane.
#include "procgen/piece_break.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "mesh/edge_tessellation.h"
#include "mesh/face_extraction.h"
#include "mesh/face_groups.h"
#include "mesh/mesh_orientation.h"
#include "mesh/mesh_placement.h"
#include "mesh/piece_break.h"
#include "mesh/plane_cut.h"
#include "mesh/tag_weld.h"
#include "mesh/vertex_normals.h"
#include "procgen/modelling_state.h"
#include "scene/scene_context.h"

// Cuts scene objects into separate pieces and puts these into the world or added table. Both
// routes simplify a copy, scale it to a unit cube, cut it there and use the saved centre c and
// scale s to bring the results back. The break removes its object from the world table, while the
// split leaves its source in place. The four settings here carry over between calls, and a pending
// patch request redirects the next break. New world pieces are marked in the shared selection
// flags, which selectBrokenPieces then turns into an ordinary selection.
int32_t breakThreadCount = -1;
int32_t breakLevelCount = 3;
int32_t breakPatchTarget = -1;
int32_t breakPatchObject = -1;

namespace {

// Differs from 1, so that fresh pieces can be told from objects that were selected before.
constexpr int8_t kPieceFlag = 2;

MeshObject* worldObjectAt(SceneContext* scene, int32_t n)
{
    if (!scene || n < 0 || n >= scene->worldCount || n >= kSceneWorldObjects) return nullptr;
    return scene->worldObjects[n];
}

bool hasFaces(const MeshObject* o) { return o && o->faces && o->vertices && o->faceCount > 0 && o->vertexCount > 0; }

// Local positions from the unit-cube frame back to the object's: s x world + c.
void unnormalise(MeshObject* o, Vector3 c, Vector3 s)
{
    // The world positions must be current, as they are the input. Per axis, s = 2, c = 5 and w =
    // 0.5 give 6.
    computeObjectWorldVertices(o);
    for (int i = 0; i < o->vertexCount; i++) {
        const Vector3 w = o->vertices[i].world;
        o->vertices[i].pos = {s.x * w.x + c.x, s.y * w.y + c.y, s.z * w.z + c.z};
    }
}

// The piece of a leaf node: turned back, in the object's frame, at the mean
// of its vertices.
MeshObject* makePiece(const MeshObject* node, Vector3 c, Vector3 s, const char* name, int32_t kind)
{
    // The break cuts an inverted copy, so inverting again restores the facing. The result is a new
    // object; the node stays with the caller.
    MeshObject* piece = duplicateInvertedObject(node);
    unnormalise(piece, c, s);
    piece->position = centerObjectOnMean(piece);
    std::memcpy(piece->name, name, kMeshNameSize);
    piece->kind = kind;
    return piece;
}

// Takes over the piece: when the table is full it is deleted here, and the caller must not use it
// again.
int appendPiece(SceneContext* scene, MeshObject* piece)
{
    const int n = appendSceneWorldObject(scene, piece);
    if (n < 0) {
        deleteMeshObject(piece);
        return -1;
    }
    if (n < kModellingSelectionFlags) duzAzedovSelectionFlags[n] = kPieceFlag;
    resetFaceTags(piece);
    return n;
}

Vector3 faceWorldCentroid(const MeshObject* o, int f)
{
    Vector3 g = {0.0f, 0.0f, 0.0f};
    for (int k = 0; k < 3; k++) {
        const Vector3 p = o->vertices[o->faces[f].v[k]].world;
        g = {g.x + p.x, g.y + p.y, g.z + p.z};
    }
    return {g.x / 3.0f, g.y / 3.0f, g.z / 3.0f};
}

}  // namespace

void breakWorldObjectIntoPiecesDefault(SceneContext* scene, int32_t index)
{
    breakWorldObjectIntoPieces(scene, index, 0);
}

// Objects already flagged 1 stay selected beside the new pieces.
void selectBrokenPieces()
{
    for (int32_t& flag : duzAzedovSelectionFlags)
        if (flag == kPieceFlag) flag = 1;
    duzAzedovSelectionMode = 1;
}

void breakWorldObjectIntoPieces(SceneContext* scene, int32_t index, int32_t mode)
{
    const bool patch = breakPatchTarget >= 0;
    const int32_t target = patch ? breakPatchTarget : index;
    MeshObject* object = worldObjectAt(scene, target);
    if (!hasFaces(object)) return;
    int32_t patchIndex = breakPatchObject;
    if (patch && (patchIndex == target || !hasFaces(worldObjectAt(scene, patchIndex)))) return;
    char name[kMeshNameSize];
    // Copied now because the object is deleted before the pieces that bear its name are made.
    std::memcpy(name, object->name, kMeshNameSize);

    // hardware_concurrency may return 0 when the count is unknown; the clamp makes that 1.
    if (breakThreadCount < 0) breakThreadCount = static_cast<int32_t>(std::thread::hardware_concurrency());
    breakThreadCount = std::clamp<int32_t>(breakThreadCount, 1, kBreakMaxWorkers);

    MeshObject* inverted = duplicateInvertedObject(object);
    labelFaceGroups(inverted);
    MeshObject* root = simplifyMeshUntilStable(inverted);
    deleteMeshObject(inverted);
    bakeObjectPlacement(root);
    Vector3 c, s;
    // The last point of refusal, while the scene is still unchanged. A flat object must stop here,
    // since its scale cannot serve for the unit cube.
    if (!hasFaces(root) || !objectBoxFrame(root, &c, &s)) {
        deleteMeshObject(root);
        return;
    }
    normaliseObjectFrame(root, c, s);
    const int32_t kind = root->kind;

    // The target leaves the table; the last object takes its slot and flag.
    deleteMeshObject(object);
    // With five objects and target 1, object 4 moves to slot 1 and the count becomes 4. If the
    // target is itself the last, the slot just becomes null.
    const int32_t last = scene->worldCount - 1;
    scene->worldObjects[target] = scene->worldObjects[last];
    scene->worldObjects[last] = nullptr;
    if (last < kModellingSelectionFlags && target < kModellingSelectionFlags) {
        duzAzedovSelectionFlags[target] = duzAzedovSelectionFlags[last];
        duzAzedovSelectionFlags[last] = 0;
    }
    scene->worldCount = last;
    // The patch object may be the one that has just moved, so its index has to follow.
    if (patch && patchIndex == last) patchIndex = target;

    BreakRun run = breakMeshIntoLeaves(root, breakLevelCount, breakThreadCount, mode == 1);
    const int leaves = static_cast<int>(run.leaves.size());

    MeshObject* placement = nullptr;
    if (patch) {
        placement = MeshObject_duplicate(worldObjectAt(scene, patchIndex));
        // Refines until there is a face per piece: 12 faces for 40 pieces become 48 when each is
        // cut in four. A step that adds no faces ends the loop, which would otherwise never
        // finish.
        while (placement->faceCount < leaves) {
            MeshObject* finer = tesselateMesh(placement);
            if (!finer || finer->faceCount <= placement->faceCount) {
                deleteMeshObject(finer);
                break;
            }
            deleteMeshObject(placement);
            placement = finer;
        }
        // From here a tag of 1 means that the face has been given to a piece, so old tags must go
        // first. The centroids below need the world positions.
        for (int i = 0; i < placement->faceCount; i++) placement->faces[i].tag = 0;
        computeObjectWorldVertices(placement);
    }
    bool full = false;
    for (int j = 0; j < leaves; j++) {
        MeshObject* node = run.leaves[static_cast<size_t>(j)];
        bool placed = false;
        Vector3 at = {0.0f, 0.0f, 0.0f};
        if (placement && placement->faceCount > 0) {
            const long long count = placement->faceCount;
            // Spreads the starting faces evenly: with 48 faces and 40 leaves, leaf 1 starts at
            // face 1 and leaf 39 at 45. The search then runs forward to a free face; if there is
            // none, the piece keeps its own position. The long long count keeps the product from
            // overflowing.
            const int start = static_cast<int>((count - 1) * j / leaves);
            for (int f = start; f < placement->faceCount; f++) {
                if (placement->faces[f].tag != 0) continue;
                placement->faces[f].tag = 1;
                at = faceWorldCentroid(placement, f);
                placed = true;
                break;
            }
        }
        if (!node || full) continue;
        MeshObject* piece = makePiece(node, c, s, name, kind);
        // Has to follow makePiece, which sets the position to the piece's own place in the broken
        // object.
        if (placed) piece->position = at;
        if (appendPiece(scene, piece) < 0) full = true;
    }
    deleteMeshObject(placement);
    // A patch request serves one break; the next one uses its index argument again.
    if (patch) breakPatchTarget = breakPatchObject = -1;
    // The pieces are copies, so the leaves are still owned here, including those that found no
    // room.
    for (MeshObject* leaf : run.leaves) deleteMeshObject(leaf);
}

// Unlike the break, this cuts a copy that is not inverted, so the halves need no turning back.
int splitAddedObjectByPlane(SceneContext* scene, int32_t added, Vector3 point, Vector3 normal, float sign)
{
    if (!scene || added < 0 || added >= scene->addedCount || added >= kSceneAddedObjects) return 0;
    const MeshObject* source = scene->addedObjects[added];
    if (!hasFaces(source)) return 0;
    MeshObject* copy = MeshObject_duplicate(source);
    labelFaceGroups(copy);
    MeshObject* work = simplifyMeshUntilStable(copy);
    deleteMeshObject(copy);
    bakeObjectPlacement(work);
    Vector3 c, s;
    if (!hasFaces(work) || !objectBoxFrame(work, &c, &s)) {
        deleteMeshObject(work);
        return 0;
    }
    normaliseObjectFrame(work, c, s);
    // The inverse of unnormalise, as the cut happens in the unit cube: with c = 5 and s = 2, a
    // coordinate of 6 becomes 0.5.
    const Vector3 p = {(point.x - c.x) / s.x, (point.y - c.y) / s.y, (point.z - c.z) / s.z};
    MeshObject *first = nullptr, *second = nullptr;
    splitObjectByPlane(work, p, normal, sign, &first, &second);
    deleteMeshObject(work);
    int appended = 0;
    for (MeshObject* half : {first, second}) {
        // A side with no geometry comes back as null and is not counted.
        if (!half) continue;
        computeVertexNormals(half, -1);
        MeshObject* piece = simplifyMeshUntilStableKeepMaps(half);
        deleteMeshObject(half);
        if (!piece) continue;
        unnormalise(piece, c, s);
        piece->position = centerObjectOnMean(piece);
        piece->kind = kMeshKindEmpty;
        piece->drawFlags = 2;
        copyObjectName(piece, source);
        // On a full table the piece is still owned here and must be deleted; the return value then
        // counts only what was stored.
        if (appendSceneAddedObject(scene, piece) < 0) {
            deleteMeshObject(piece);
            continue;
        }
        appended++;
    }
    return appended;
}
