// The super-render build and its step driver.
#include "renderers/super_render.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/marker_values.h"
#include "mesh/coplanar_remesh.h"
#include "mesh/face_groups.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_orientation.h"
#include "mesh/mesh_placement.h"
#include "mesh/vertex_normals.h"
#include "mesh/vertex_weld.h"
#include "package/closing_passes.h"
#include "physics/light_bsp.h"
#include "physics/shadow_cut.h"
#include "platform/key_input.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/baked_layers.h"
#include "renderers/shadow_trees.h"
#include "renderers/world_lighting.h"
#include "renderers/world_neighbours.h"
#include "scene/borrowed_objects.h"
#include "scene/bump_textures.h"
#include "scene/object_properties.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene/scene_recalculation.h"
#include "scene/scene_vertex_buffers.h"

namespace {

// A light link with this value means the daylight instead of a device light; the build honours it
// in the first slot only.
constexpr int kDaylightSlot = kNotSet;
constexpr float kNearReach = 2.5f;
constexpr float kNearHeight = 0.7f;

// The clamp keeps every loop inside the fixed tables, and a negative count becomes 0.
int worldTableCount(const SceneContext* scene) { return std::clamp(scene->worldCount, 0, kSceneWorldObjects); }
int addedTableCount(const SceneContext* scene) { return std::clamp(scene->addedCount, 0, kSceneAddedObjects); }
int deviceLightCount(const SceneContext* scene)
{
    // One light number indexes both the device's lights and the scene's shadow trees, so the count
    // stays within the smaller of the two limits. Without a device there are no lights.
    return scene->device ? std::clamp(scene->device->lightCount, 0, std::min(kDeviceLightCount, kSceneLights)) : 0;
}

bool smoothShaded(const SceneContext* scene, int w)
{
    return w >= 0 && w < kSceneSmoothingEntries && scene->package.smoothing[w] == 1;
}

// The light numbers the build can read: below the device's light count.
bool deviceLight(const SceneContext* scene, int L) { return L >= 0 && L < deviceLightCount(scene); }

// Takes the table entry by reference and clears it, so no dangling pointer remains and a second
// release does nothing.
void releaseBuffer(VertexBuffer*& buffer)
{
    if (buffer) deleteVertexBuffer(buffer);
    buffer = nullptr;
}

// The entries a build overwrites; the reflection buffer may be the draw buffer itself.
void releaseObjectBuild(SceneContext* scene, int o)
{
    ownBorrowedWorld(scene, o);  // a borrowed object's buffers are its lender's
    // The reflection builders hand back the draw buffer when they make none of their own, so two
    // entries may name one buffer. The aliases are cleared first, or it would be deleted twice.
    if (scene->worldExtraBuffers[o] == scene->worldVertexBuffers[o]) scene->worldExtraBuffers[o] = nullptr;
    if (scene->worldFaceNormalBuffers[o] == scene->worldVertexBuffers[o]) scene->worldFaceNormalBuffers[o] = nullptr;
    releaseBuffer(scene->worldExtraBuffers[o]);
    releaseBuffer(scene->worldFaceNormalBuffers[o]);
    releaseBuffer(scene->worldVertexBuffers[o]);
    deleteMeshObject(scene->worldWorkMeshes[o]);
    scene->worldWorkMeshes[o] = nullptr;
    deleteMeshObject(scene->precalcCopies[o]);
    scene->precalcCopies[o] = nullptr;
}

void whiten(MeshObject* mesh)
{
    for (int v = 0; v < mesh->vertexCount; v++)
        for (float& c : mesh->vertices[v].colour) c = 1.0f;
}

// The render settings a cut mesh takes from its world object.
void takeRenderSettings(MeshObject* target, const MeshObject* source)
{
    copyObjectSettings(target, source);
    copyObjectName(target, source);
    std::copy(std::begin(source->worldBox), std::end(source->worldBox), std::begin(target->worldBox));
    std::copy(std::begin(source->slotLitMarks), std::end(source->slotLitMarks), std::begin(target->slotLitMarks));
    target->noStaticShadow = source->noStaticShadow;
}

// Returns a new mesh even when no bit is gained, so the caller can delete its old mesh in every
// case.
MeshObject* duplicateGaining(MeshObject* mesh, int bit, bool gain)
{
    MeshObject* copy = MeshObject_duplicate(mesh);
    if (gain)
        for (int f = 0; f < copy->faceCount; f++) copy->faces[f].tag |= bit;
    return copy;
}

uint32_t drawFormat(const SceneContext* scene) { return worldDrawMask(scene->package.reliefMapsEnabled ? 1 : 0); }

// The mesh with only the faces that have a vertex on the positive side of
// its reflection plane; null when none does.
MeshObject* reflectionSide(MeshObject* mesh)
{
    computeObjectWorldVertices(mesh);
    // Only the first plane is used, and the test runs in world space, which is why the world
    // vertices are refreshed first.
    const Vector4 q = mesh->planes[0];
    std::vector<int> kept;
    for (int f = 0; f < mesh->faceCount; f++) {
        const MeshFace& face = mesh->faces[f];
        for (int c = 0; c < 3; c++) {
            const int v = face.v[c];
            if (v < 0 || v >= mesh->vertexCount) continue;
            const Vector3 p = mesh->vertices[v].world;
            // One corner strictly above the plane keeps the whole face; nothing is cut. For the
            // plane y = 0 facing up, corner heights -1, 0 and 2 keep the face, while -1, 0 and 0
            // drop it.
            if (q.x * p.x + q.y * p.y + q.z * p.z + q.w > 0.0f) {
                kept.push_back(f);
                break;
            }
        }
    }
    if (kept.empty()) return nullptr;
    MeshObject* side = MeshObject_duplicate(mesh);
    // The kept faces are packed to the front of the copy while all vertices stay, so the vertex
    // numbers in the faces remain valid.
    for (size_t k = 0; k < kept.size(); k++) side->faces[k] = mesh->faces[kept[k]];
    side->faceCount = int(kept.size());
    // The face records were copied from the source mesh, so their vertex pointers have to be
    // renewed for this one.
    refreshFaceVertexPointers(side);
    return side;
}

void smoothByGroup(MeshObject* mesh)
{
    // Packs the group above the three lit bits, so faces share a tag only when both agree: group 5
    // with lit bits 3 gives 43. This needs tags of 0 to 7 on entry; the mask below brings back the
    // 3.
    for (int f = 0; f < mesh->faceCount; f++) mesh->faces[f].tag += 8 * mesh->faces[f].group;
    computeVertexNormalsByTag(mesh);
    for (int f = 0; f < mesh->faceCount; f++) mesh->faces[f].tag &= 7;
}

}  // namespace

int32_t litBitsLightmapEntry(int32_t lightmapEntry, int32_t litBits)
{
    // Lit bits outside 1 to 7 select entry 0. For entry 10, lit bits 1 give 10, 2 give 12 and 7
    // give 17; 11 is never produced.
    if (litBits <= 0 || litBits > 7) return 0;
    return litBits == 1 ? lightmapEntry : lightmapEntry + litBits;
}

VertexBuffer* buildReflectionClipBuffer(SceneContext* scene, MeshObject* mesh, VertexBuffer* fallback)
{
    if (!mesh) return fallback;
    // Cleared before the early returns, so the flag is 1 only when the mesh really got a buffer of
    // its own. In all other cases the caller's fallback comes back and is then shared.
    mesh->reflectionClipBuilt = 0;
    if (mesh->planeCount <= 0 || mesh->vertexCount <= 0 || mesh->faceCount <= 0) return fallback;
    MeshObject* side = reflectionSide(mesh);
    if (!side) return fallback;
    VertexBuffer* buffer = buildSceneVertexBuffer(scene->device, side, drawFormat(scene));
    deleteMeshObject(side);
    if (!buffer) return fallback;
    mesh->reflectionClipBuilt = 1;
    return buffer;
}

VertexBuffer* buildReflectionClipBufferSmooth(SceneContext* scene, MeshObject* mesh, VertexBuffer* fallback)
{
    if (!mesh) return fallback;
    mesh->reflectionClipBuilt = 0;
    if (mesh->planeCount <= 0 || !mesh->faces || !mesh->vertices) return fallback;
    MeshObject* side = reflectionSide(mesh);
    if (!side) return fallback;
    // The normals are computed after the selection, so they are made from the kept faces alone.
    smoothByGroup(side);
    VertexBuffer* buffer = buildSceneVertexBuffer(scene->device, side, kMaskWorldSmoothedDraw);
    deleteMeshObject(side);
    if (!buffer) return fallback;
    mesh->reflectionClipBuilt = 1;
    return buffer;
}

void buildSuperRenderObject(SceneContext* scene, int o)
{
    if (!scene || o < 0 || o >= worldTableCount(scene)) return;
    MeshObject* object = scene->worldObjects[o];
    if (!object || object->faceCount <= 0 || !object->faces || !object->vertices) return;
    if (object->vertexCount > kSuperRenderMaxElements || object->faceCount > kSuperRenderMaxElements) return;
    const bool smoothing = smoothShaded(scene, o);
    // The light slots add their bits to the tag, so a leftover value would show up as false light.
    for (int f = 0; f < object->faceCount; f++) object->faces[f].tag = 0;
    if (smoothing) labelFaceGroups(object);
    computeObjectWorldVertices(object);

    const float reach = scene->precalcDistance;
    // The cuts work on a duplicate, so the world object keeps its uncut geometry; its face tags,
    // and with smoothing its groups, are changed.
    MeshObject* mesh = MeshObject_duplicate(object);
    RemeshRegionMemo memo;  // each light's cut takes the regions the light before left
    // Each slot owns one bit, 1, 2 or 4, and works on the mesh the slot before produced. A face
    // lit by slots 0 and 2 ends with tag 5.
    for (int i = 0; i < 3; i++) {
        const int L = object->lightLinks[i];
        const int bit = 1 << i;
        const bool whole = object->slotLitMarks[i] == 1;
        MeshObject* next = nullptr;
        if (deviceLight(scene, L)) {
            const Vector3 P = scene->device->lights[L].position;
            const Vector3 d{P.x - object->position.x, P.y - object->position.y, P.z - object->position.z};
            // Both limits scale with the precalculation distance: for 10, the light must be within
            // 25 units of the object's position and less than 7 above or below it.
            const bool near = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) < kNearReach * reach &&
                              std::fabs(d.y) < kNearHeight * reach;
            if (near) {
                // A light without a tree shadows nothing: every face is lit.
                LightBsp* tree = scene->lightBsps[L];
                next = tree ? cutMeshByLightShadows(tree, mesh, bit, P, &memo) : duplicateGaining(mesh, bit, true);
            }
        } else if (i == 0 && L == kDaylightSlot) {
            // The daylight has no position, so no distance test applies.
            LightBsp* tree = scene->dayLightBsp;
            next = tree ? cutMeshByDaylightShadows(tree, mesh, bit, scene->dayLightVector, &memo)
                        : duplicateGaining(mesh, bit, true);
        }
        // Reached when the slot has no usable light, the light is too far away or the cut gave no
        // mesh. All faces then gain the bit if the object's mark for the slot is 1, otherwise none
        // do.
        if (!next) next = duplicateGaining(mesh, bit, whole);
        // The loop owns exactly one mesh at a time, so the previous one is freed as soon as its
        // successor exists.
        deleteMeshObject(mesh);
        mesh = next;
    }
    if (!smoothing)
        for (int f = 0; f < mesh->faceCount; f++) {
            MeshFace& face = mesh->faces[f];
            // The untouched group is saved before the next line replaces it: group 10 with lit
            // bits 3 leaves aux 11 and group 13. Smoothed objects skip this because their groups
            // are still needed to separate the normals.
            face.aux = face.group + 1;
            face.group = litBitsLightmapEntry(face.group, face.tag);
        }
    refreshFaceVertexPointers(mesh);

    // The old results go only after the cuts are finished, and before any new entry is stored; a
    // later call would delete the fresh precalculation copy as well.
    releaseObjectBuild(scene, o);
    MeshObject* render = MeshObject_duplicate(mesh);
    deleteMeshObject(mesh);
    takeRenderSettings(render, object);
    whiten(render);
    if (scene->package.reliefMapsEnabled && !smoothing) {
        MeshObject* copy = MeshObject_duplicate(render);
        takeRenderSettings(copy, object);
        computeVertexNormalsAllFaces(copy);
        scene->precalcCopies[o] = copy;
    }

    VertexBuffer* draw = nullptr;
    VertexBuffer* reflection = nullptr;
    if (!smoothing) {
        computeVertexNormalsAllFaces(render);
        draw = buildSceneVertexBuffer(scene->device, render, drawFormat(scene));
        // The draw buffer must be built first, since it is what the reflection entry falls back
        // to.
        reflection = buildReflectionClipBuffer(scene, render, draw);
    } else {
        for (int f = 0; f < render->faceCount; f++) render->faces[f].tag += 8 * render->faces[f].group;
        MeshObject* merged = mergeCoincidentVertices(render, 1.0f);
        // The merge may return nothing or the same mesh; only a different mesh replaces the old
        // one, which is then freed here.
        if (merged && merged != render) {
            takeRenderSettings(merged, object);
            deleteMeshObject(render);
            render = merged;
        }
        // The normals need the packed tags, so the groups are masked off only afterwards.
        computeVertexNormalsByTag(render);
        for (int f = 0; f < render->faceCount; f++) render->faces[f].tag &= 7;
        if (object->kind > 0) inverseObjectOrientation(render);
        draw = buildSceneVertexBuffer(scene->device, render, kMaskWorldSmoothedDraw);
        reflection = buildReflectionClipBufferSmooth(scene, render, draw);
    }
    // From here the scene owns the mesh and the buffers, and the next build of this object
    // releases them.
    scene->worldWorkMeshes[o] = render;
    scene->worldVertexBuffers[o] = draw;
    scene->worldExtraBuffers[o] = reflection;

    if (scene->objectPrecalcSwitch == 1 && !smoothing) {
        // This buffer comes from the original object rather than the cut mesh, so it carries no
        // shadow edges. Any kind other than 0 is turned inside out.
        MeshObject* copy = object->kind != 0 ? duplicateInvertedObject(object) : MeshObject_duplicate(object);
        if (copy) {
            whiten(copy);
            for (int f = 0; f < copy->faceCount; f++) copy->faces[f].ref = 0, copy->faces[f].tag = 0;
            scene->worldFaceNormalBuffers[o] = buildSceneVertexBuffer(scene->device, copy, kMaskWorldShadowCopy);
            deleteMeshObject(copy);
        }
    }
}

void recalculateAdded(SceneContext* scene, int added)
{
    if (!scene || added < 0 || added >= addedTableCount(scene)) return;
    buildAddedVertexBuffers(scene, added, 0);
}

void beginSuperRenderBuild(SceneContext* scene)
{
    // superRenderBuildStep counts on from here, so this has to run before its first step.
    scene->superRenderStep = 0;
    if (scene->device) freeLightmapAtlas(scene->device);
    resetLightmapPages(scene);
    // All world positions are brought up to date before the neighbour build, so that it does not
    // work from old placements.
    for (int n = 0; n < worldTableCount(scene); n++)
        if (scene->worldObjects[n]) computeObjectWorldVertices(scene->worldObjects[n]);
    buildWorldNeighbours(scene);
    recalculateObjects(scene, -1);
}

bool superRenderBuildStep(SceneContext* scene)
{
    // The counter alone decides the work of a call. With 2 lights and 3 objects, steps 0 and 1
    // build light trees, 2 to 4 compute lighting, 5 to 7 build buffers, and step 8 returns true.
    // The counts are read again on each call, so changing them midway shifts these ranges.
    const int s = scene->superRenderStep++;
    const int B = deviceLightCount(scene), W = worldTableCount(scene);
    // The daylight tree is built on the first step even if the state test below then ends the
    // build.
    if (s == 0) buildDaylightShadowBsp(scene, scene->daylightVegetationMode);
    if (scene->superRendu != 1) return true;
    if (s < B) {
        // All light trees come before the object builds, because buildSuperRenderObject treats a
        // near light without a tree as casting no shadow.
        buildLightShadowBsp(scene, s, 1.0f, 1.0f);
        return false;
    }
    if (s < B + W) {
        if (scene->worldObjects[s - B]) precalcWorldObjectLighting(scene, s - B);
        return false;
    }
    if (s < B + 2 * W) {
        const int o = s - B - W;
        const MeshObject* object = scene->worldObjects[o];
        if (!object || scene->worldNodeGraphs[o]) return false;
        // A skeleton takes precedence over vertex keys, and only objects with neither are cut by
        // the lights' shadows.
        if (scene->worldBoneTrees[o] || object->boneTree) createWorldSkinnedVertexBuffers(scene, o);
        else if (object->keyCount > 0) createWorldBumpVertexBuffers(scene, o);
        else buildSuperRenderObject(scene, o);
        return false;
    }
    return true;
}

uint8_t superRenderBuildSwitch = 0;

int toggleSuperRender(SceneContext* scene, int toggle)
{
    // A request for the current state is refused with -1 and changes nothing.
    if (!scene || scene->superRendu == toggle) return -1;
    // Only leaving state 0 triggers a build; a change from any other state just stores the new
    // value.
    if (scene->superRendu == 0) {
        if (scene->device) freeLightmapAtlas(scene->device);
        resetSceneLightingState(scene);
        const int W = worldTableCount(scene);
        for (int n = 0; n < W; n++)
            if (scene->worldObjects[n]) computeObjectWorldVertices(scene->worldObjects[n]);
        buildWorldNeighbours(scene);
        recalculateAllObjects(scene);
        // As in the load-time build: every texture gets a flat bump map before
        // the objects' buffers are built, or its lighting samples a map that
        // was never made (black) and turns away from faces that face the light.
        ensureAllBumpPlaceholders(scene);
        // Objects with bones, a node graph or vertex keys are left out of both the lighting and
        // the cutting below.
        auto lightable = [&](int n) {
            const MeshObject* o = scene->worldObjects[n];
            return o && !o->boneTree && !scene->worldBoneTrees[n] && !scene->worldNodeGraphs[n] && o->keyCount == 0;
        };
        // The daylight tree is built here only if at least one lightable object has kind 2.
        bool shell = false;
        for (int n = 0; n < W; n++)
            if (lightable(n) && scene->worldObjects[n]->kind == 2) shell = true;
        if (shell) buildDaylightShadowBspDefault(scene);
        // When the player is closed meanwhile, the lights and objects left
        // keep what they had: the close is not held up by the rest.
        for (int l = 0; l < deviceLightCount(scene) && !closeRequestPending(); l++)
            buildLightShadowBspDefault(scene, l);
        for (int n = 0; n < W && !closeRequestPending(); n++)
            if (lightable(n)) precalcWorldObjectLighting(scene, n);
        for (int n = 0; n < W && !closeRequestPending(); n++)
            if (lightable(n)) buildSuperRenderObject(scene, n);
        // Unlike the loops above, this one does not stop on a close request.
        for (int n = 0; n < addedTableCount(scene); n++) {
            recalculateAdded(scene, n);
            if (scene->addedObjects[n]) parseWOProperties(scene, n);
        }
        // The old plant shadows and emittance are released before they are built anew.
        releasePlantShadows(scene);
        releaseEmittance(scene);
        buildPlantShadows(scene);
        buildEmittance(scene);
    }
    // Stored last, so everything called during the build still sees state 0. It is also stored
    // when a close request cut the loops short.
    scene->superRendu = toggle;
    superRenderBuildSwitch = 1;
    return 1;
}
