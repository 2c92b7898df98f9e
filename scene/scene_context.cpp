// The SceneContext: the main scene, construction, the buffers a scene owns,
// the clone-slot resets and the checked accessors.
#include "scene/scene_context.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "base/marker_values.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "mesh/prop_body.h"
#include "scene/borrowed_objects.h"
#include "scene/clear_if_set.h"
#include "scene/scene_clear.h"
#include "scene/scene_environments.h"
#include "scene/scene_switches.h"
#include "scene/scene_work_state.h"
#include "scene/texture_decoding.h"
#include "scene/texture_uploads.h"
#include "scene/video_textures.h"

constinit SceneContext mainScene{};
SceneContext* currentScene = &mainScene;

namespace {

void normalizeInPlace(Vector3* v) { vec3Normalize(v); }

}  // namespace

void clearOcclusionSpheres(SceneContext* scene)
{
    clearBytesIfSet(scene->addedOcclusion, sizeof scene->addedOcclusion);
    clearBytesIfSet(scene->worldOcclusion, sizeof scene->worldOcclusion);
}

void initSceneList(SceneList* list)
{
    list->first = nullptr;
    list->last = nullptr;
    list->cursor = nullptr;
    list->cursorIndex = -1;
    list->count = 0;
    list->current = -1;
    list->owner = nullptr;
}

void clearSceneList(SceneList* list)
{
    SceneListNode* node = list->first;
    while (node) {
        SceneListNode* next = node->next;
        delete node;
        node = next;
    }
    initSceneList(list);
}

void releaseWorldBoneTree(SceneContext* scene, int n)
{
    if (!scene || !isWorldObjectNumber(n)) return;
    BoneTree* tree = scene->worldBoneTrees[n];
    if (tree && !scene->worldBoneTreeShared[n]) {
        // The props bound to this skeleton lose it with its owner: none keeps
        // a pointer to the freed tree.
        for (int k = 0; k < kSceneWorldObjects; k++) {
            if (k == n || scene->worldBoneTrees[k] != tree || !scene->worldBoneTreeShared[k]) continue;
            scene->worldBoneTrees[k] = nullptr;
            scene->worldBoneTreeShared[k] = 0;
            if (scene->worldObjects[k]) scene->worldObjects[k]->boneTree = nullptr;
        }
        deleteBoneTree(tree);
    }
    scene->worldBoneTrees[n] = nullptr;
    scene->worldBoneTreeShared[n] = 0;
    scene->worldBorrowed[n] = uint8_t(scene->worldBorrowed[n] & ~kBorrowedTree);
    if (scene->worldObjects[n]) scene->worldObjects[n]->boneTree = nullptr;
}

void setCloneSlotDefaults(CloneSlot* slot)
{
    *slot = CloneSlot{};
    slot->scale = {1.0f, 1.0f, 1.0f};
    slot->sourceSet = 1;
    slot->object = -1;
    slot->castShadow = 1;
    slot->shader = -1;
    slot->shadowShader = -1;
    slot->deformable = -1;
    mat4Identity(&slot->worldMatrix);
    slot->drawEnviro = 1;
    slot->occlusionRadius = -1.0f;
    slot->height = 1.5f;
    slot->insider = -1;
}

void deleteScenePropBody(PropBody* body)
{
    if (!body) return;
    PropBody_destroy(body);
    deleteMeshObject(body->mesh);
    body->mesh = nullptr;
    delete body;
}

void resetCloneSlot(SceneContext* scene, int n)
{
    CloneSlot* slot = sceneClone(scene, n);
    if (!slot) return;
    deleteScenePropBody(slot->body);
    std::free(slot->pivots);
    delete[] slot->pivotMatrices;
    // The passes' results and the physics links outlive a reset.
    const uint8_t sourceSet = slot->sourceSet, visible = slot->visible, shadowVisible = slot->shadowVisible;
    const Matrix4 worldMatrix = slot->worldMatrix;
    const int16_t insider = slot->insider, deformablePivot = slot->deformablePivot, deformable = slot->deformable;
    const int16_t tag = slot->tag;
    setCloneSlotDefaults(slot);
    slot->sourceSet = sourceSet;
    slot->worldMatrix = worldMatrix;
    slot->insider = insider;
    slot->deformablePivot = deformablePivot;
    slot->deformable = deformable;
    slot->visible = visible;
    slot->shadowVisible = shadowVisible;
    slot->tag = tag;
}

void resetAllCloneSlots(SceneContext* scene)
{
    if (!scene) return;
    // A slot not made holds its defaults already: only made blocks are reset.
    for (int block = 0; block < CloneSlotTable::kBlocks; block++) {
        if (!scene->clones.blockMade(block)) continue;
        for (int n = block * CloneSlotTable::kBlockSlots; n < (block + 1) * CloneSlotTable::kBlockSlots; n++)
            resetCloneSlot(scene, n);
    }
    scene->NBClones = 0;
}

namespace {
std::mutex& cloneBlockLock()
{
    static std::mutex lock;
    return lock;
}
}  // namespace

void CloneSlotTable::makeBlock(int block)
{
    std::lock_guard<std::mutex> hold(cloneBlockLock());
    if (made_[block].load(std::memory_order_relaxed) != 0) return;
    for (int n = block * kBlockSlots; n < (block + 1) * kBlockSlots; n++) setCloneSlotDefaults(&slots_[n]);
    made_[block].store(1, std::memory_order_release);
}

int CloneSlotTable::blocksMade() const
{
    int count = 0;
    for (int block = 0; block < kBlocks; block++) count += blockMade(block);
    return count;
}

void CloneSlotTable::forgetAll()
{
    for (std::atomic<uint8_t>& mark : made_)
        if (mark.load(std::memory_order_relaxed) != 0) mark.store(0, std::memory_order_relaxed);
}

namespace {

// The lists empty (no cached position), the package's file set and its load
// marks, the simple-path state.
void initSceneLists(SceneContext* scene)
{
    initSceneList(&scene->workList);
    initSceneList(&scene->secondarySceneList);
    packageFilesInit(&scene->packageFiles);
    scene->package.deferredLoadFlags = -1;
    scene->package.secondaryClassNumbers[0] = scene->package.secondaryClassNumbers[1] = -1;
    for (SceneList& list : scene->frameLightLists) initSceneList(&list);
    for (SceneList& list : scene->frameLightHeaders) initSceneList(&list);
    initSimplePathState(scene);
}

// The view and effect matrices, the light-pass state, the draw switches and
// the draw hooks.
void initMatricesAndHooks(SceneContext* scene)
{
    mat4Identity(&scene->sceneView);
    mat4Identity(&scene->effectBaseMatrix);
    mat4Identity(&scene->secondaryBaseMatrix);
    initLightPassState(&scene->lightPassState);
    initObjectDrawSwitches(&scene->drawSwitches);
    for (SubsetDrawHook& hook : scene->drawHooks) SubsetDrawHook_construct(&hook);
}

// The light copies (range 0, enabled) and the frame-light headers empty.
void initLightCopies(SceneContext* scene)
{
    for (LightRecord& light : scene->lights) {
        light.range = 0.0f;
        light.enabled = 1;
    }
    for (SceneList& list : scene->frameLightHeaders) initSceneList(&list);
}

// The orbit camera, the visibility limits and the view distances.
void setViewDefaults(SceneContext* scene)
{
    for (int32_t& limit : scene->visibilityLimits) limit = 15;
    scene->viewParams[0] = 27;
    scene->viewParams[1] = 35;
    scene->ydep = -512;
    scene->zoom = 500000.0f;
    scene->focusObject = -1;
    scene->occlusionRange = 10000.0f;
    scene->occlusionRangeSecond = 10000.0f;
    scene->lodDistance = -1.0f;
    scene->zfar = 10000.0f;
    scene->clipping = 1.0f;
    scene->sameShaderForLOD = 1;
}

// The ambient and daylight colours, the daylight direction and the switches
// of the light passes.
void setLightingDefaults(SceneContext* scene)
{
    scene->ambient = {0.1f, 0.1f, 0.1f, 1.0f};
    scene->ambientSecond = {0.1f, 0.1f, 0.1f, 1.0f};
    scene->dayLightColor = {1.0f, 1.0f, 0.9f, 0.0f};
    scene->dayLightVector = {1.2f, 1.0f, -1.3f};
    normalizeInPlace(&scene->dayLightVector);
    scene->dayLightScale = 1.0f;
    scene->lightingGain = {1.0f, 1.0f, 1.0f};
    scene->drawAddedLight = -1;
    scene->lightPassSwitch = 1;
    scene->renderDrawDaylight = 1;
    scene->renderDrawLights = 1;
    scene->drawMethodStatic = -1;
    scene->drawMethodDynamic = -1;
    scene->niterRecursDynamicLight = 2;
    for (float& penumbra : scene->interiorPenumbra) penumbra = 0.042f;
    scene->lightDrawThreshold = 4.9f;
    scene->reflectDynamicLights = 1;
    scene->glowOcclusion = 1;
}

// The precalculation's distance, lightmap page size and switches.
void setPrecalcDefaults(SceneContext* scene)
{
    scene->precalcDistance = 12.0f;
    scene->lightmapPageSize = 16;
    scene->precalcOptionB = 1;
    scene->objectPrecalcSwitch = 1;
    scene->enviroPrecalcNT = -1;
    scene->rawCacheLoaded = 1;
}

// Every object casting shadows, the shadow volumes and the shadow maps.
void setShadowDefaults(SceneContext* scene)
{
    std::memset(scene->addedCastsShadows, 1, sizeof scene->addedCastsShadows);
    std::memset(scene->worldCastsShadows, 1, sizeof scene->worldCastsShadows);
    mat4Identity(&scene->daylightMapView);
    scene->shadowVolumeExtra = 4.0f;
    scene->plantShadowTextureBase = 1700;
    scene->plantShadowQuality = 1;
    scene->forcedShadowMapDistance = -1.0f;
    scene->shadowMapScale[0] = 135.0f;
    scene->shadowMapScale[1] = 1.0f;
    scene->shadowMapLimit = float(kNotSet);
    scene->shadowCloneWO = -1;
    scene->shadowMapOne = -1;
    scene->shadowMapFourty = -1;
    scene->shadowPassFlags = 256;
    scene->shadowCopySwitch = 1;
    scene->drawClonesInShadows = 1;
    scene->drawClonesInShadowsFourty = 1;
    scene->daylightVegetationMode = -1;
}

// The water effect (its surfaces, its eleven values, no level set), the
// reflections and the environment surface.
void setWaterAndReflectionDefaults(SceneContext* scene)
{
    // The secondary surface the water and reflection effects draw into: SECONDARY6.
    constexpr int32_t kSecondary6 = kSecondary1 + 5;
    scene->underwaterColor = {0.35f, 0.35f, 0.8f};
    scene->waterEffectAspect = {1.0f, 1.0f, 1.0f};
    scene->waterEffectSurface = -6;
    scene->waterEffectSurfaceConstant = kSecondary6;
    scene->reflectionEffectSurface = -6;
    scene->reflectionEffectSurfaceConstant = kSecondary6;
    static constexpr float kWaterEffect[11] = {0.05f, 0.01f, 0.03f, 0.015f, 8.0f, 1.0f, 5.0f, 5.0f, 3.0f, 2.0f, 1.0f};
    std::memcpy(scene->waterEffect, kWaterEffect, sizeof kWaterEffect);
    scene->waterEffectHypnosisSecond = 10.0f;
    scene->waterEffectLevel = float(kNotSet);
    scene->reflectionSurface = -1;
    scene->reflectorObject = -1;
    scene->reflectorPlane = {0.0f, -1.0f, 0.0f, 0.0f};
    scene->reflectorMode = 0;
    scene->exteriorReflectionOcclusion = 1.0f;
    scene->enviroSurface = kSecondary1;
    scene->drawEachEnviro = 1;
}

// The render-mode overrides, what a clean-up removes, the draw switches, the
// clones and the shader references.
void setDrawSwitchDefaults(SceneContext* scene)
{
    scene->renderModeOverride = -1;
    scene->dynamicLightModeOverride = -1;
    scene->scriptParamsIndex = -1;
    scene->duplicateSwitch = 1;
    scene->cleanWorld = scene->cleanAdded = scene->cleanLights = scene->cleanVegetation = scene->cleanTextures = 1;
    scene->rendererSwitchA = 1;
    for (int32_t& on : scene->texturesTest) on = 1;
    for (int i = 0; i < kSceneShaderReferences; i++) {
        scene->shaderReferences[i] = -1;
        scene->savedShaderReferences[i] = nullptr;
        scene->shaderReferenceNumbers[i] = -1;
    }
    scene->classScene = 1;
    scene->drawClones = 1;
    scene->actualClone = -1;
    scene->pointCloudSize = 100;
    scene->bumpMappingSwitch = 1;
    scene->vertexBufferSwitch = 1;
}

// The per-object entries: no occlusion spheres, tags, props or shadow-only
// marks; every object visible, animated, colliding and in no environment.
void resetPerObjectEntries(SceneContext* scene)
{
    static_assert(kSceneAddedObjects == kSceneWorldObjects && kSceneEnvironments == kSceneWorldObjects);
    clearOcclusionSpheres(scene);
    clearBytesIfSet(scene->envAccumulators, sizeof scene->envAccumulators);
    for (int n = 0; n < kSceneWorldObjects; n++) {
        clearIfSet(scene->tagWorld[n]);
        clearIfSet(scene->tagAdded[n]);
        clearIfSet(scene->props[n]);
        scene->addedPropNumber[n] = kNotSet;
        scene->envOwners[n] = -1;
        scene->collisionEnabled[n] = 1;
        scene->addedVisible[n] = 1;
        scene->worldVisible[n] = 1;
        clearIfSet(scene->addedOnlyShadows[n]);
        clearIfSet(scene->worldOnlyShadows[n]);
        scene->addedAnimated[n] = 1;
        scene->worldAnimated[n] = 1;
        scene->worldNormal[n] = 1;
        clearIfSet(scene->impostorBodies[n]);
        clearIfSet(scene->plantShadowMasks[n]);
        clearIfSet(scene->plantShadowMaskSizes[n]);
    }
}

// Texture and bump slots, their device ids and detail tables.
void resetTextureSlots(SceneContext* scene)
{
    for (int n = 0; n < kSceneTextureCount; n++) {
        resetTextureSlot(&scene->textureTables.textures[(size_t)n]);
        resetTextureSlot(&scene->textureTables.bumps[(size_t)n]);
        scene->textureDeviceIds[n] = 0;
        scene->bumpDeviceIds[n] = 0;
        scene->textureDetailMarks[n] = 0;
        scene->textureDetailState[n] = 0;
        scene->bumpDetailState[n] = 0;
    }
}

// Built-in effect slots, header text, the image work buffer, then the
// defaults other routines set, in their order.
void resetEffectsAndTables(SceneContext* scene)
{
    for (VertexBuffer*& effect : scene->builtInEffects) effect = nullptr;
    std::memset(scene->builtInEffectOwned, 0, sizeof scene->builtInEffectOwned);
    scene->builtInEffectsComplete = 0;
    scene->headerText[0] = '\0';
    if (!scene->imageWorkBuffer) scene->imageWorkBuffer = static_cast<uint8_t*>(std::malloc(kImageWorkBufferSize));
    setMeshThresholds(scene);
    resetSceneTables(scene);
    std::memset(scene->textureTables.pendingUploads, 0, sizeof scene->textureTables.pendingUploads);
    initSceneTextureDecoding(&scene->textureTables);
    clearMaterialShaderContexts(scene);
}

}  // namespace

SceneContext* SceneContext_construct(SceneContext* scene)
{
    initSceneLists(scene);
    // Clone slots at their reset values: each block is written with them
    // when first reached (CloneSlotTable).
    scene->clones.forgetAll();
    initMatricesAndHooks(scene);
    initLightCopies(scene);
    resetSceneWorkState(scene);
    setViewDefaults(scene);
    setLightingDefaults(scene);
    setPrecalcDefaults(scene);
    setShadowDefaults(scene);
    setWaterAndReflectionDefaults(scene);
    setDrawSwitchDefaults(scene);
    resetPerObjectEntries(scene);
    resetTextureSlots(scene);
    // The clone table again, through the reset that frees bodies.
    resetAllCloneSlots(scene);
    resetEffectsAndTables(scene);
    return scene;
}

void copySharedSceneSettings(SceneContext* scene, const SceneContext* from)
{
    if (!scene || !from || scene == from) return;
    scene->sharedSettings = from->sharedSettings;
    scene->sharedSettingsBorrowed = 1;
}

void releaseDecalTiles(SceneContext* scene)
{
    if (!scene) return;
    SharedSceneSettings& shared = scene->sharedSettings;
    if (!scene->sharedSettingsBorrowed) {
        for (int i = 0; i < kSceneSharedEffects; i++) {
            if (shared.effects[i]) {
                releaseVertexBuffer(shared.effects[i]);
                delete shared.effects[i];
            }
            deleteMeshObject(shared.meshes[i]);
        }
        if (shared.fifthEffect) {
            releaseVertexBuffer(shared.fifthEffect);
            delete shared.fifthEffect;
        }
    }
    shared = SharedSceneSettings{};
}

void releaseSceneBuffers(SceneContext* scene)
{
    if (!scene) return;
    waitForSceneDecodeJobs(scene);    // no decode thread may write into buffers freed here
    releaseSceneEnvironments(scene);  // each waits for its step first
    releaseSceneCollisionCopies(scene);
    for (int wo = 0; wo < kSceneWorldObjects; wo++)
        if (scene->worldPendingTiles[wo].head) freePendingLightmapTiles(scene, wo);
    // The shared settings: only forgotten when another scene owns them.
    releaseDecalTiles(scene);

    // The work objects with their two buffers.
    for (SceneWorkObject*& work : scene->workObjects) {
        if (!work) continue;
        std::free(work->first);
        std::free(work->second);
        std::free(work);
        work = nullptr;
    }

    // The dither table and the image work buffer.
    std::free(scene->foliageDither);
    scene->foliageDither = nullptr;
    std::free(scene->imageWorkBuffer);
    scene->imageWorkBuffer = nullptr;

    // The script texts.
    for (char*& text : scene->scriptTexts) {
        std::free(text);
        text = nullptr;
    }
    releaseScenePreview(&scene->package);

    // The voxel data: its mesh and its effect buffer.
    deleteMeshObject(scene->voxelData.mesh);
    if (scene->voxelData.buffer) {
        releaseVertexBuffer(scene->voxelData.buffer);
        delete scene->voxelData.buffer;
    }
    scene->voxelData = VoxelData{};

    // The voxel object.
    deleteMeshObject(scene->voxelObject);
    scene->voxelObject = nullptr;
}

bool sceneHasMarks(const SceneContext* scene)
{
    if (!scene) return false;
    // Marks are stored through their words, so they are read the same way.
    return anyVisitMarkSet(scene->visitMarks, kSceneVisitMarks);
}

SceneContext* newSceneContext()
{
    // calloc hands large blocks over as fresh zero pages, so the empty tables
    // stay unbacked; the atomics are constructed in place over the zeros.
    void* storage = std::calloc(1, sizeof(SceneContext));
    if (!storage) return nullptr;
    SceneContext* scene = new (storage) SceneContext;
    return SceneContext_construct(scene);
}

void deleteSceneContext(SceneContext* scene)
{
    if (!scene) return;
    // What it borrowed goes back, what it lent is taken back from its borrowers.
    endBorrowedObjects(scene);
    endLoansOf(scene);
    dropVideoDeliveries(scene);
    // A script's texture scene may be this one, and so may the scene the
    // process acts on (a secondary scene released while it was current).
    if (textureScene == scene) textureScene = &mainScene;
    if (currentScene == scene) currentScene = &mainScene;
    releaseSceneBuffers(scene);
    releaseScriptShaderSlots(scene);  // a slot's effect goes with the scene
    packageFilesClear(&scene->packageFiles);
    scene->~SceneContext();
    std::free(scene);
}

int appendSceneWorldObject(SceneContext* scene, MeshObject* object)
{
    if (!scene || !object || scene->worldCount < 0 || scene->worldCount >= kSceneWorldObjects) return -1;
    const int n = scene->worldCount;
    scene->worldObjects[n] = object;
    scene->worldCount = n + 1;
    return n;
}

int appendSceneAddedObject(SceneContext* scene, MeshObject* object)
{
    if (!scene || !object || scene->addedCount < 0 || scene->addedCount >= kSceneAddedObjects) return -1;
    const int n = scene->addedCount;
    scene->addedObjects[n] = object;
    scene->addedCount = n + 1;
    return n;
}

void** worldKeyTableRow(SceneContext* scene, int wo)
{
    if (!scene || !isWorldObjectNumber(wo)) return nullptr;
    scene->worldKeyTableUsed[wo] = 1;
    return scene->worldKeyTables[wo];
}

CloneSlot* sceneClone(SceneContext* scene, int n)
{
    if (!scene || !isCloneNumber(n)) return nullptr;
    return &scene->clones[n];
}

LightRecord* sceneLight(SceneContext* scene, int n)
{
    if (!scene || !isSceneLightNumber(n)) return nullptr;
    return &scene->lights[n];
}

const PackageFileEntry* findPackageFile(const SceneContext* scene, const char* name)
{
    if (!scene) return nullptr;
    return findPackageFileInSet(&scene->packageFiles, name);
}
