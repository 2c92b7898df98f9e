// The scene passes over objects: the release of a scene's objects under its
// clean switches, the default lightmap pages, the daylight test, and the
// plant entries that the vegetation layer will own.
#include "scene/scene_passes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "physics/light_bsp.h"
#include "render/device/lightmap_atlas.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "scene/borrowed_objects.h"
#include "scene/clear_if_set.h"
#include "scene/plant_hooks.h"
#include "scene/scene_context.h"
#include "scene/scene_recalculation.h"
#include "scene/scene_work_state.h"

namespace {

constexpr int kWorldNodeGraphNodes = 1024;  // nodes a world object's graph holds at most

// The release passes run over whole tables at every scene close, the first
// one over a scene that was never filled: an entry is stored into only when
// it is set (clearIfSet, freeIfSet), so tables that stay empty are never
// given memory.

// The light trees' tables are mostly empty: the check stays here, out of the
// call per entry.
void deleteLightBspIfSet(LightBsp*& tree)
{
    if (tree) deleteLightBsp(tree);
}

// A table of trees, in order, its runs of empty entries passed by.
void deleteLightBspsIfSet(LightBsp** table, int count)
{
    constexpr int kRun = 32;
    for (int first = 0; first < count; first += kRun) {
        const int end = std::min(count, first + kRun);
        if (bytesAllZero(reinterpret_cast<const unsigned char*>(table + first), sizeof *table * size_t(end - first)))
            continue;
        for (int n = first; n < end; n++) deleteLightBspIfSet(table[n]);
    }
}

void deleteBuffer(VertexBuffer*& buffer)
{
    if (!buffer) return;
    deleteVertexBuffer(buffer);
    buffer = nullptr;
}

void deleteObject(MeshObject*& object)
{
    if (!object) return;
    deleteMeshObject(object->lod);
    object->lod = nullptr;
    deleteMeshObject(object);
    object = nullptr;
}

// Every vertex buffer of one release pass goes through here: a buffer that
// two entries share is deleted through the first and only forgotten by the
// others.
struct BufferRelease {
    std::unordered_set<VertexBuffer*> released;
    void operator()(VertexBuffer*& buffer)
    {
        if (!buffer) return;
        if (released.insert(buffer).second) {
            // The level-of-detail copy is only released with its buffer: its record goes here.
            VertexBuffer* lod = buffer->lodCopy;
            buffer->lodCopy = nullptr;
            if (lod && lod != buffer && released.insert(lod).second) deleteVertexBuffer(lod);
            deleteVertexBuffer(buffer);
        }
        buffer = nullptr;
    }
};

// World object wo's node graph: its nodes, the array, the count.
void releaseWorldNodeGraph(SceneContext* scene, int wo)
{
    if (BoneNode** graph = scene->worldNodeGraphs[wo]) {
        const int nodes = std::clamp<int>(scene->worldNodeCounts[wo], 0, kWorldNodeGraphNodes);
        for (int k = 0; k < nodes; k++) deleteBoneNode(graph[k]);
        delete[] graph;
        scene->worldNodeGraphs[wo] = nullptr;
    }
    clearIfSet(scene->worldNodeCounts[wo]);
}

// The release passes walk their tables a block of entries at a time and pass
// by a block whose entries hold only zeros in every table a pass reads: an
// entry's step does nothing there, and the test is a few vector reads where
// the steps would test each pointer in turn.
constexpr int kReleaseBlock = 64;
static_assert(kSceneAddedObjects % kReleaseBlock == 0 && kSceneWorldObjects % kReleaseBlock == 0);
static_assert(kSceneAddedTagEntries == kSceneAddedObjects && kScenePlants == kSceneWorldObjects);

template <typename T>
bool zeroEntries(const T* table, int first)
{
    return bytesAllZero(reinterpret_cast<const unsigned char*>(table + first), sizeof(T) * kReleaseBlock);
}

bool addedBlockEmpty(const SceneContext* scene, int first)
{
    return zeroEntries(scene->addedMorphBuffers, first) && zeroEntries(scene->addedVertexBuffers, first) &&
           zeroEntries(scene->addedKeyBuffers, first) && zeroEntries(scene->addedDiffuseBuffers, first) &&
           zeroEntries(scene->addedObjects, first) && zeroEntries(scene->addedPartKeys, first) &&
           zeroEntries(scene->package.addedTags, first) && zeroEntries(scene->addedDrawModes, first);
}

bool worldBlockEmpty(const SceneContext* scene, int first)
{
    return zeroEntries(scene->worldExtraBuffers, first) && zeroEntries(scene->worldPointClouds, first) &&
           zeroEntries(scene->worldShadowBuffers, first) && zeroEntries(scene->worldFaceNormalBuffers, first) &&
           zeroEntries(scene->worldVertexBuffers, first) && zeroEntries(scene->worldBoneTrees, first) &&
           zeroEntries(scene->boneTreeSnapshot, first) && zeroEntries(scene->worldNodeGraphs, first) &&
           zeroEntries(scene->worldNodeCounts, first) && zeroEntries(scene->worldObjects, first) &&
           zeroEntries(scene->worldWorkMeshes, first) && zeroEntries(scene->precalcCopies, first);
}

bool plantBlockEmpty(const SceneContext* scene, int first)
{
    return zeroEntries(scene->plantShadowBuffers, first) && zeroEntries(scene->plantShadowMasks, first) &&
           zeroEntries(scene->plantShadowMaskSizes, first);
}

// Runs `step` over the entries [0, count) whose block is not empty, as long
// as the clean switch stays 1 (a step could change it, as the plain walk
// read it before each entry).
template <typename Empty, typename Step>
void walkNonEmptyBlocks(int count, const int32_t& clean, Empty empty, Step step)
{
    for (int first = 0; first < count && clean == 1; first += kReleaseBlock) {
        if (empty(first)) continue;
        for (int i = first; i < first + kReleaseBlock && clean == 1; i++) step(i);
    }
}

int tableLimit(int count, int capacity) { return count < 0 ? 0 : count < capacity ? count : capacity; }

// The daylight test's services of the layers above this one.
DaylightServices daylightServices{};

}  // namespace

namespace {

// Added object i with its buffers, part records, tag and draw mode.
void releaseAddedEntry(SceneContext* scene, BufferRelease& release, int i)
{
    forgetBorrowedAdded(scene, i);  // the lender's object and buffers stay the lender's
    release(scene->addedMorphBuffers[i]);
    release(scene->addedVertexBuffers[i]);
    release(scene->addedKeyBuffers[i]);
    release(scene->addedDiffuseBuffers[i]);
    if (scene->addedObjects[i]) scene->addedObjects[i]->shadowSource = nullptr;
    deleteObject(scene->addedObjects[i]);
    for (void*& part : scene->addedPartKeys[i]) freeIfSet(part);
    clearIfSet(scene->package.addedTags[i]);
    clearIfSet(scene->addedDrawModes[i]);
}

// World object i with its buffers, skeleton, node graph, work mesh and
// precalculation copy.
void releaseWorldEntry(SceneContext* scene, BufferRelease& release, int i)
{
    forgetBorrowedWorld(scene, i);  // the lender's object, buffers and tree stay the lender's
    release(scene->worldExtraBuffers[i]);
    release(scene->worldPointClouds[i]);
    release(scene->worldShadowBuffers[i]);
    release(scene->worldFaceNormalBuffers[i]);
    release(scene->worldVertexBuffers[i]);
    if (scene->worldBoneTrees[i]) releaseWorldBoneTree(scene, i);
    clearIfSet(scene->boneTreeSnapshot[i]);  // a copy of the entry above, never an owner
    releaseWorldNodeGraph(scene, i);
    deleteObject(scene->worldObjects[i]);
    deleteObject(scene->worldWorkMeshes[i]);
    deleteObject(scene->precalcCopies[i]);
}

}  // namespace

void unlinkAddedDuplicates(SceneContext* scene)
{
    if (!scene) return;
    for (int n = 0; n < kSceneAddedObjects; n++) {
        MeshObject* o = scene->addedObjects[n];
        if (!o || o->sourceIndex < 0 || scene->addedBorrowed[n]) continue;  // a borrowed object is its lender's
        scene->addedVertexBuffers[n] = nullptr;                             // the shared buffers stay with their source
        scene->addedMorphBuffers[n] = nullptr;
        o->sourceIndex = -1;
    }
}

void releaseSceneObjects(SceneContext* scene)
{
    if (!scene) return;
    waitAndResetSceneWorkState(scene);  // no decode job may still write into what goes here
    deleteMeshObject(scene->voxelData.mesh);
    scene->voxelData.mesh = nullptr;
    deleteBuffer(scene->voxelData.buffer);
    unlinkAddedDuplicates(scene);
    clearSceneList(&scene->workList);

    BufferRelease release;
    walkNonEmptyBlocks(
        kSceneAddedObjects, scene->cleanAdded, [scene](int first) { return addedBlockEmpty(scene, first); },
        [scene, &release](int i) { releaseAddedEntry(scene, release, i); });
    walkNonEmptyBlocks(
        kSceneWorldObjects, scene->cleanWorld, [scene](int first) { return worldBlockEmpty(scene, first); },
        [scene, &release](int i) { releaseWorldEntry(scene, release, i); });
    walkNonEmptyBlocks(
        kSceneWorldObjects, scene->cleanVegetation, [scene](int first) { return plantBlockEmpty(scene, first); },
        [scene, &release](int i) {
            release(scene->plantShadowBuffers[i]);
            freeIfSet(scene->plantShadowMasks[i]);
            clearIfSet(scene->plantShadowMaskSizes[i]);
        });
    deleteSceneLightTrees(scene);
    if (scene->cleanWorld == 1) {
        scene->worldCount = 0;
        std::free(scene->package.extraData);
        scene->package.extraData = nullptr;
        scene->package.extraDataSize = 0;
    }
    scene->currentObject = -1;
    scene->secondObject = -1;
    if (scene->cleanAdded == 1) scene->addedCount = 0;
}

void releaseWorldAndAddedObjects(SceneContext* scene)
{
    if (!scene) return;
    waitAndResetSceneWorkState(scene);  // no decode job may still write into what goes here
    unlinkAddedDuplicates(scene);
    const int32_t every = 1;
    BufferRelease release;
    walkNonEmptyBlocks(
        kSceneAddedObjects, every, [scene](int first) { return addedBlockEmpty(scene, first); },
        [scene, &release](int i) { releaseAddedEntry(scene, release, i); });
    walkNonEmptyBlocks(
        kSceneWorldObjects, every, [scene](int first) { return worldBlockEmpty(scene, first); },
        [scene, &release](int i) { releaseWorldEntry(scene, release, i); });
    scene->worldCount = 0;
    scene->addedCount = 0;
}

void releaseSceneDrawData(SceneContext* scene)
{
    if (!scene) return;
    waitAndResetSceneWorkState(scene);  // no decode job may still write into what goes here
    unlinkAddedDuplicates(scene);
    BufferRelease release;
    for (int i = 0; i < kSceneWorldObjects; i++) {
        release(scene->worldExtraBuffers[i]);
        if (!(scene->worldBorrowed[i] & kBorrowedObject)) {  // a borrowed entry's are its lender's
            release(scene->worldShadowBuffers[i]);
            release(scene->worldVertexBuffers[i]);
            release(scene->worldFaceNormalBuffers[i]);
            deleteObject(scene->worldWorkMeshes[i]);
        }
        release(scene->worldPointClouds[i]);
        deleteObject(scene->precalcCopies[i]);
    }
    for (int i = 0; i < kSceneAddedObjects; i++) {
        if (!(scene->addedBorrowed[i] & kBorrowedObject)) {
            release(scene->addedMorphBuffers[i]);
            release(scene->addedVertexBuffers[i]);
            if (scene->addedObjects[i]) scene->addedObjects[i]->shadowSource = nullptr;
        }
        release(scene->addedKeyBuffers[i]);
        release(scene->addedDiffuseBuffers[i]);
    }
    for (int i = 0; i < kSceneWorldObjects; i++) {
        release(scene->plantShadowBuffers[i]);
        if (i < kScenePlants) {
            freeIfSet(scene->plantShadowMasks[i]);
            clearIfSet(scene->plantShadowMaskSizes[i]);
        }
    }
    deleteLightBspIfSet(scene->dayLightBsp);
    deleteLightBspsIfSet(scene->lightBsps, kSceneLights);
    releaseLightWorkBuilder(scene);
}

void deleteSceneLightTrees(SceneContext* scene)
{
    deleteLightBspsIfSet(scene->lightBsps, kSceneLights);
    deleteLightBspIfSet(scene->dayLightBsp);
    deleteSceneLightWorkerViews(scene);
}

void deleteSceneLightWorkerViews(SceneContext* scene)
{
    deleteLightBspsIfSet(scene->daylightWorkerViews, kLightWorkerViews);
    // Each light's views, sixteen empty rows (4 KB) passed by at a time.
    constexpr int kRowsAtOnce = 16;
    static_assert(kSceneLights % kRowsAtOnce == 0);
    for (int light = 0; light < kSceneLights; light += kRowsAtOnce) {
        if (bytesAllZero(reinterpret_cast<const unsigned char*>(scene->lightWorkerViews[light]),
                         sizeof scene->lightWorkerViews[0] * kRowsAtOnce))
            continue;
        for (int row = light; row < light + kRowsAtOnce; row++)
            deleteLightBspsIfSet(scene->lightWorkerViews[row], kLightWorkerViews);
    }
}

void resetLightmapPages(SceneContext* scene)
{
    if (!scene) return;
    RenderDevice* device = scene->device;
    if (device) {
        const char* group = getTextureGroupName(device);
        setTextureGroupName(device, nullptr);
        freeLightmapAtlas(device);
        setRenderState(device, kLightmapPagesState, 8);
        setLightmapCellSize(scene->lightmapPageSize);
        const Vector3 gain = scene->lightingGain;
        const float a[3] = {scene->ambient.x, scene->ambient.y, scene->ambient.z};
        const float b[3] = {a[0] * gain.x, a[1] * gain.y, a[2] * gain.z};
        const float c[3] = {scene->ambientSecond.x, scene->ambientSecond.y, scene->ambientSecond.z};
        resetLightmapAtlasEightPages(device, a, b, c);
        int tiles[8];
        tiles[0] = 0;  // the reset made tile 0
        for (int k = 1; k < 8; k++) tiles[k] = allocateLightmapTile4(device);
        auto colour = [](const float* v, uint8_t alpha, uint8_t out[4]) {
            for (int k = 0; k < 3; k++) {
                const float x = v[k] < 0.0f ? 0.0f : v[k] > 1.0f ? 1.0f : v[k];
                out[k] = uint8_t(int(x * 255.0f));
            }
            out[3] = alpha;
        };
        uint8_t colours[8][4] = {};
        colour(a, 255, colours[0]);
        colour(b, 255, colours[1]);
        colours[2][0] = 127;
        colours[2][1] = 127;
        colours[2][2] = 0;
        colours[2][3] = 255;
        colour(c, 255, colours[3]);
        const int side = lightmapCellSize > 0 ? lightmapCellSize : 16;
        std::vector<uint8_t> tile(size_t(side) * side * 4);
        for (int k = 0; k < 8; k++) {
            if (tiles[k] < 0) continue;
            for (size_t p = 0; p < tile.size(); p += 4) std::memcpy(&tile[p], colours[k], 4);
            updateLightmapTile(device, tiles[k], tile.data());
        }
        setTextureGroupName(device, group);
    }
    scene->lightmapPageCount = 8;
}

void setDaylightServices(const DaylightServices& services) { daylightServices = services; }

int isPointDaylit(SceneContext* scene, Vector3 point)
{
    if (!scene || scene->worldCount <= 0 || !scene->dayLightBsp) return 1;
    const LightBsp* tree = scene->dayLightBsp;
    const bool noTrees = tree->shadowTrees.count == 0;
    auto lit = [&] { return noTrees || isPointLit(tree, point) == 1; };
    const int plants = tableLimit(scene->plantCount, kScenePlants);
    if (plants == 0) return lit() ? 1 : 0;
    if (noTrees) return 1;
    if (!lit()) return 0;
    for (int v = 0; v < plants; v++) {
        Vector3 p;
        if (!daylightServices.vegetalPosition || !daylightServices.vegetalPosition(scene, v, &p)) continue;
        const float dx = p.x - point.x, dy = p.y - point.y, dz = p.z - point.z;
        if (!(std::sqrt(dx * dx + dy * dy + dz * dz) < kDaylightVegetalReach)) continue;
        const auto shades =
            scene->daylightTestSwitch ? daylightServices.shadedByVegetalBox : daylightServices.shadedByVegetal;
        if (shades && shades(scene, v, point, kDaylightVegetalMargin)) return 0;
    }
    return 1;
}

// The generators are their owner's (installed); without it a plant holds at
// most its description record.
void releaseScenePlant(SceneContext* scene, int plant)
{
    if (!scene || !isPlantNumber(plant)) return;
    if (scenePlantRoutines().releaseGenerators) scenePlantRoutines().releaseGenerators(scene, plant);
    std::free(scene->plantDescriptions[plant]);
    scene->plantDescriptions[plant] = nullptr;
    scene->plants[plant][0] = nullptr;
    scene->plants[plant][1] = nullptr;
}

// The plant's parameter record lives in its generator (the installed routine
// reads it); without it a plant counts while it has its first generator record.
bool scenePlantCounts(const SceneContext* scene, int plant)
{
    if (!scene || !isPlantNumber(plant)) return false;
    if (scenePlantRoutines().counts) return scenePlantRoutines().counts(scene, plant);
    return scene->plants[plant][0] != nullptr;
}

// The part objects live in the plant's generator records (the installed
// routine reads them); without it no plant has parts.
int scenePlantParts(const SceneContext* scene, int plant, MeshObject** parts, int capacity)
{
    if (!scene || !isPlantNumber(plant) || !parts || capacity < 1 || !scenePlantRoutines().parts) return 0;
    return scenePlantRoutines().parts(scene, plant, parts, capacity);
}

// ---- Passes of the secondary scenes and the between-frames work ----
#include "scene/scene_clear.h"
#include "scene/secondary_scene_passes.h"
#include "scene/texture_decoding.h"

// The whole-scene clear: the scene values a load sets, the work data, the
// objects and textures the clean switches select and the tables; what a
// switch at 0 protects (lights of a secondary context, shared textures)
// stays, and shared buffers are only forgotten.
void clearSceneContents(SceneContext* scene)
{
    if (!scene) return;
    // No decode job of the scene may still write into what goes here.
    waitForSceneDecodeJobs(scene);
    waitAndResetSceneWorkState(scene);
    // The glow pass state and the camera block's scene values.
    scene->glowState = 0;
    for (int32_t& focus : scene->package.viewFocus) focus = 0;
    for (uint8_t& mode : scene->package.viewCameraModes) mode = 0;
    scene->sceneId = 0;
    scene->currentObject = -1;  // the generation commands' current and second object: none
    scene->secondObject = -1;
    scene->faceMarksSet = 0;
    scene->vertexMarksSet = 0;
    for (int32_t& limit : scene->visibilityLimits) limit = 15;
    // Duplicates forget their source's buffers before anything is released.
    unlinkAddedDuplicates(scene);
    // The work data of the light shadow-tree builder.
    releaseLightWorkBuilder(scene);
    // The package's extra data block and text block.
    std::free(scene->package.extraData);
    scene->package.extraData = nullptr;
    scene->package.extraDataSize = 0;
    std::memset(scene->headerText, 0, sizeof scene->headerText);
    // The table reset empties the script's shader slots: their effects
    // go first, while the objects that may hold them still stand.
    releaseScriptShaderSlots(scene);
    clearSceneKeepShared(scene);
    resetSceneTables(scene);
    // The world objects went: their smoothing values back to the default.
    if (scene->cleanWorld == 1) std::memset(scene->package.smoothing, 1, sizeof scene->package.smoothing);
    // The penumbras, and the light switches of lights that went: the
    // switches of lights a clean switch at 0 kept stay theirs (a package
    // written afterwards stores them).
    for (float& penumbra : scene->interiorPenumbra) penumbra = 0.042f;
    if (scene->cleanLights)
        for (LightRecord& light : scene->lights) light.on = 0;
    // No package of a secondary scene is held any more.
    scene->secondaryContext = 0;
}
