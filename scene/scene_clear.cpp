// Emptying a scene, resetting its tables, and the per-object passes that the
// loaders run after a load.
#include "scene/scene_clear.h"

#include <cstdlib>
#include <cstring>

#include "assets/package_files.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "physics/light_bsp.h"
#include "render/device/vertex_buffer.h"
#include "scene/borrowed_objects.h"
#include "scene/clear_if_set.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene/scene_switches.h"
#include "scene/texture_decoding.h"
#include "scene/texture_details.h"
#include "scene/texture_uploads.h"
#include "scene/video_textures.h"

int32_t lightmapPageSetting = 16;

namespace {

void freeAndNull(uint8_t*& buffer)
{
    std::free(buffer);
    buffer = nullptr;
}

// Deletes the buffer (deleteVertexBuffer) and clears the pointer. Releasing
// a buffer only releases its level-of-detail copy, whose record belongs to
// it: the copy is taken off first and deleted here, once.
void deleteAndClearVertexBuffer(VertexBuffer*& buffer)
{
    if (!buffer) return;
    VertexBuffer* lod = buffer->lodCopy;
    buffer->lodCopy = nullptr;
    if (lod && lod != buffer && lod != buffer->extraBuffer) deleteVertexBuffer(lod);
    deleteVertexBuffer(buffer);
    buffer = nullptr;
}

void freeImpostorBodies(SceneContext* scene)
{
    for (CloneSlot*& record : scene->impostorBodies) {
        if (!record) continue;
        deleteScenePropBody(record->body);
        delete record;
        record = nullptr;
    }
}

void clearDetailTables(SceneContext* scene)
{
    std::memset(scene->textureDetailMarks, 0, sizeof scene->textureDetailMarks);
    clearTextureDetailStates(scene);  // waits for the detail workers, which write into the slots
}

// The link records' keys and counts, the record count, the registered
// secondary scenes, the lightmap pages and the super-render state.
void clearLinksListsAndPages(SceneContext* scene, bool pagesNeedDevice)
{
    for (ObjectLink& link : scene->objectLinks) {
        clearIfSet(link.key);
        clearIfSet(link.linkCount);
    }
    scene->objectLinkCount = 0;
    clearSceneList(&scene->secondarySceneList);
    scene->lightmapPageSize = lightmapPageSetting;
    if (!pagesNeedDevice || scene->device) resetLightmapPages(scene);
    scene->superRendu = 0;
}

void clearLights(SceneContext* scene)
{
    if (scene->device && !scene->secondaryContext) scene->device->lightCount = 0;
    scene->lightCount = 0;
}

// The slot's own fields after its buffers were freed (or kept).
void emptySlotFields(TextureSlot* slot)
{
    slot->inUse = 0;
    slot->readerWord = 0;
    slot->alphaPercent = 100;
    slot->toneCurveMode = 0;
    slot->gain = 0;
    slot->kind = 0;
    slot->detailLoaded = 1;
    slot->flags = 0;
}

void freeSlotBuffers(TextureSlot* slot, bool freePixels)
{
    freeAndNull(slot->storedBytes);
    freeAndNull(slot->storedBytes2);
    if (freePixels) freeAndNull(slot->pixels);
    freeAndNull(slot->lowPixels);
    freeAndNull(slot->toneCopy);
    freeAndNull(slot->normalMap);
}

void freeDeviceTextureIf(RenderDevice* device, int number)
{
    if (device) freeDeviceTexture(device, number);
}

// Empties every texture and bump slot in use, with its device copies.
void clearTextureSlots(SceneContext* scene, bool freeTexturePixels, bool freeBumpPixels)
{
    dropVideoDeliveries(scene);     // no finished video frame lands in the emptied slots
    waitForSceneDecodeJobs(scene);  // the decode threads write into these slots
    SceneTextureTables& tables = scene->textureTables;
    RenderDevice* device = scene->device;
    for (int n = 0; n < kSceneTextureCount; n++) {
        TextureSlot& slot = tables.textures[(size_t)n];
        if (slot.inUse != 1) continue;
        freeSlotBuffers(&slot, freeTexturePixels);
        emptySlotFields(&slot);
        scene->textureDeviceIds[n] = 0;
        freeDeviceTextureIf(device, n);
        freeDeviceTextureIf(device, 2048 + n);
        if (scene->extraTextureCopies) freeDeviceTextureIf(device, 2944 + n);
    }
    for (int n = 0; n < kSceneTextureCount; n++) {
        TextureSlot& slot = tables.bumps[(size_t)n];
        if (slot.inUse != 1) continue;
        freeSlotBuffers(&slot, freeBumpPixels);
        emptySlotFields(&slot);
        scene->bumpDeviceIds[n] = 0;
        freeDeviceTextureIf(device, 448 + n);
        freeDeviceTextureIf(device, 2496 + n);
        freeDeviceTextureIf(device, 1120 + n);
    }
}

}  // namespace

void clearScene(SceneContext* scene, int32_t clearTextures)
{
    if (!scene) return;
    scene->glowState = 0;
    packageFilesClear(&scene->packageFiles);
    freeImpostorBodies(scene);
    clearDetailTables(scene);
    clearLinksListsAndPages(scene, false);
    releaseSceneObjects(scene);
    // Every plant, shared copies too: a shared copy's release only forgets
    // the geometry it borrows, and its generator records are freed as well.
    for (int p = 0; p < scene->plantCount && p < kScenePlants; p++)
        if (scene->plants[p][0] || scene->plants[p][1]) releaseScenePlant(scene, p);
    scene->plantCount = 0;
    if (scene->keepLightsOnce) scene->keepLightsOnce = 0;
    else clearLights(scene);
    scene->worldCount = 0;
    scene->addedCount = 0;
    if (clearTextures) clearTextureSlots(scene, scene->rawTextureCacheMode == 0, scene->rawTextureCacheMode == 0);
}

void clearSceneKeepShared(SceneContext* scene)
{
    if (!scene) return;
    scene->glowState = 0;
    clearDetailTables(scene);
    for (int n = 0; n < kSceneAddedObjects; n++) clearIfSet(scene->addedOcclusion[n].computed);
    for (int n = 0; n < kSceneWorldObjects; n++) clearIfSet(scene->worldOcclusion[n].computed);
    freeImpostorBodies(scene);
    for (MeshObject*& material : scene->materials) {
        deleteMeshObject(material);
        material = nullptr;
    }
    packageFilesClear(&scene->packageFiles);
    clearLinksListsAndPages(scene, true);
    releaseSceneObjects(scene);
    if (scene->cleanVegetation == 1 && scene->plantCount > 0) {
        for (int p = 0; p < scene->plantCount && p < kScenePlants; p++)
            if (scene->plants[p][0]) releaseScenePlant(scene, p);
        scene->plantCount = 0;
    }
    if (scene->cleanLights) clearLights(scene);
    if (scene->cleanWorld) scene->worldCount = 0;
    if (scene->cleanAdded) scene->addedCount = 0;
    if (scene->cleanTextures == 1) {
        const int mode = scene->rawTextureCacheMode;
        clearTextureSlots(scene, mode == 0 || mode == 555, mode == 0);
        for (int n = 0; n < kSceneTextureCount; n++) {
            scene->textureTables.textures[(size_t)n].inUse = 0;
            scene->textureTables.bumps[(size_t)n].inUse = 0;
        }
    }
    // The world objects the clean switch kept lose the lightmap tiles they
    // still wait to upload: the next load lights them again. Objects with
    // their own normals, a skeleton or a link word take no lightmaps.
    for (int wo = 0; wo < scene->worldCount && wo < kSceneWorldObjects; wo++) {
        if (!scene->worldObjects[wo] || scene->worldNormal[wo] != 0 || scene->worldBoneTrees[wo] ||
            scene->worldLinkWords[wo] != 0)
            continue;
        if (scene->worldPendingTiles[wo].head || scene->worldPendingTiles[wo].count)
            freePendingLightmapTiles(scene, wo);
    }
}

void cleanSceneObjectsForRebuild(SceneContext* scene)
{
    if (!scene) return;
    // The tiles that wait for an atlas the rebuild frees, and the lighting
    // workers' views of the shadow trees it builds again.
    for (int wo = 0; wo < kSceneWorldObjects; wo++)
        if (scene->worldPendingTiles[wo].head || scene->worldPendingTiles[wo].count)
            freePendingLightmapTiles(scene, wo);
    deleteSceneLightWorkerViews(scene);
}

void resetSceneLightingState(SceneContext* scene)
{
    if (!scene) return;
    scene->glowState = 0;
    cleanSceneObjectsForRebuild(scene);
    resetLightmapPages(scene);
}

void resetSceneTables(SceneContext* scene)
{
    if (!scene) return;
    scene->focusObject = -1;
    scene->editedObject = -1;
    scene->glowState = 0;
    scene->sceneIdWords[0] = scene->sceneIdWords[1] = 0;
    scene->voxelData = VoxelData{};
    scene->voxelObject = nullptr;
    for (int i = 0; i < 3; i++) scene->preShaders[i] = nullptr;
    for (int32_t& limit : scene->visibilityLimits) limit = 15;
    if (scene->cleanWorld) scene->worldCount = 0;
    if (scene->cleanAdded) scene->addedCount = 0;
    scene->NBClones = 0;
    scene->baseAddedCount = 0;
    clearOcclusionSpheres(scene);
    for (VertexBuffer*& context : scene->shaderContexts) context = nullptr;
    for (ScriptShaderSlot& slot : scene->scriptShaders) {
        slot.inUse = 0;
        slot.name[0] = 0;
    }
    for (MeshObject*& material : scene->materials) clearIfSet(material);
    clearDetailTables(scene);
    if (scene->cleanTextures == 1) {
        waitForSceneDecodeJobs(scene);  // no decode thread may write into a slot being reset
        const bool keepPixels = scene->rawTextureCacheMode != 0;
        for (int n = 0; n < kSceneTextureCount; n++) {
            for (TextureSlot* slot :
                 {&scene->textureTables.textures[(size_t)n], &scene->textureTables.bumps[(size_t)n]}) {
                uint8_t* pixels = slot->pixels;
                resetTextureSlot(slot);
                if (keepPixels) slot->pixels = pixels;
            }
            scene->textureDeviceIds[n] = 0;
            scene->bumpDeviceIds[n] = 0;
        }
    }
    const bool added = scene->cleanAdded == 1;
    const bool world = scene->cleanWorld == 1;
    const bool vegetation = scene->cleanVegetation == 1;
    for (int n = 0; n < kSceneWorldObjects; n++) {
        clearIfSet(scene->impostorBodies[n]);
        if (added) {
            for (void*& key : scene->addedPartKeys[n]) clearIfSet(key);
            clearIfSet(scene->addedMorphBuffers[n]);
            clearIfSet(scene->addedKeyBuffers[n]);
            clearIfSet(scene->addedObjects[n]);
            clearIfSet(scene->addedDiffuseBuffers[n]);
            scene->addedPartFlags[n] = 6;
        }
        if (world) {
            clearIfSet(scene->boneTreeSnapshot[n]);
            clearIfSet(scene->worldBoneTrees[n]);
            if (scene->worldKeyTableUsed[n]) {
                for (void*& key : scene->worldKeyTables[n]) key = nullptr;
                scene->worldKeyTableUsed[n] = 0;
            }
            clearIfSet(scene->worldLinkWords[n]);
            clearIfSet(scene->worldObjects[n]);
            clearIfSet(scene->worldWorkMeshes[n]);
            clearIfSet(scene->worldWorkData[n]);
            clearIfSet(scene->worldEnvTransforms[n]);
            clearIfSet(scene->worldEnvBodies[n]);
            clearIfSet(scene->addedEnvBodies[n]);
            clearIfSet(scene->addedVertexBuffers[n]);
            clearIfSet(scene->worldVertexBuffers[n]);
            clearIfSet(scene->worldPointClouds[n]);
            clearIfSet(scene->worldShadowBuffers[n]);
            clearIfSet(scene->worldFaceNormalBuffers[n]);
            clearIfSet(scene->worldExtraBuffers[n]);
        }
        clearIfSet(scene->emittanceBuffers[n]);
        if (vegetation) {
            clearIfSet(scene->plantShadowBuffers[n]);
            clearIfSet(scene->plantShadowMasks[n]);
        }
    }
    if (world) releaseSimplePathBuffers(scene);
    deleteSceneLightTrees(scene);
}

PackageFileEntry* appendFileNode(PackageFileSet* files)
{
    if (!files || !packageFilesAdd(files, "", nullptr, 0)) return nullptr;
    return &files->entries[files->count - 1];
}

void computeSceneObjectBounds(SceneContext* scene)
{
    if (!scene) return;
    auto bound = [](MeshObject* object) {
        if (!object) return;
        if (object->radius < 0.0f) object->radius = getObjectRadius(object);
        computeFaceSizes(object);
        computeObjectCentreRadius(object);
    };
    for (int n = 0; n < scene->worldCount && n < kSceneWorldObjects; n++) bound(scene->worldObjects[n]);
    for (int n = 0; n < scene->addedCount && n < kSceneAddedObjects; n++) bound(scene->addedObjects[n]);
}

void syncObjectBoundingRadii(SceneContext* scene)
{
    if (!scene) return;
    for (int n = 0; n < scene->worldCount && n < kSceneWorldObjects; n++)
        if (MeshObject* object = scene->worldObjects[n]) object->drawRadius = object->radius;
    for (int n = 0; n < scene->addedCount && n < kSceneAddedObjects; n++) {
        MeshObject* object = scene->addedObjects[n];
        if (!object) continue;
        const MeshObject* source = object->sourceIndex >= 0 ? sceneAddedObject(scene, object->sourceIndex) : nullptr;
        object->drawRadius = source ? source->radius : object->radius;
    }
}

namespace {
void (*scriptEffectForgetter)(SceneContext*, VertexBuffer*) = nullptr;
}

void forgetEffectInSceneObjects(SceneContext* scene, const VertexBuffer* effect)
{
    if (!scene || !effect) return;
    auto forget = [effect](MeshObject* o) {
        if (!o) return;
        for (int k = 0; k < kMeshPassEffects; ++k) {
            if (o->passEffects[k] != effect) continue;
            o->passEffects[k] = nullptr;
            o->passEffectNumbers[k] = -1;
        }
        if (o->zBufferEffect == effect) o->zBufferEffect = nullptr;
        if (o->zBufferMappingEffect == effect) o->zBufferMappingEffect = nullptr;
        if (o->edgesEffect == effect) o->edgesEffect = nullptr;
    };
    for (int i = 0; i < scene->worldCount && i < kSceneWorldObjects; ++i) forget(scene->worldObjects[i]);
    for (int i = 0; i < scene->addedCount && i < kSceneAddedObjects; ++i) forget(scene->addedObjects[i]);
    for (MeshObject* m : scene->materials) forget(m);
    for (VertexBuffer*& installed : scene->shaderContexts)
        if (installed == effect) installed = nullptr;
}

void setScriptEffectForgetter(void (*forget)(SceneContext* scene, VertexBuffer* effect))
{
    scriptEffectForgetter = forget;
}

void releaseScriptShaderSlots(SceneContext* scene)
{
    if (!scene) return;
    for (ScriptShaderSlot& slot : scene->scriptShaders) {
        if (VertexBuffer* effect = slot.effect) {
            slot.effect = nullptr;
            if (scriptEffectForgetter) scriptEffectForgetter(scene, effect);
            else forgetEffectInSceneObjects(scene, effect);
            deleteVertexBuffer(effect);
        }
        slot.inUse = 0;
        slot.name[0] = 0;
    }
}

void clearMaterialShaderContexts(SceneContext* scene)
{
    if (!scene) return;
    for (VertexBuffer*& context : scene->shaderContexts) context = nullptr;
    scene->shaderContextCount = 0;
}

void clearObjectMaterialShaderContexts(SceneContext* scene)
{
    if (!scene) return;
    auto clear = [](MeshObject* object) {
        if (!object) return;
        for (int i = 0; i < kMeshPassEffects; i++) {
            object->passEffects[i] = nullptr;
            object->passEffectNumbers[i] = -1;
        }
        object->zBufferEffect = nullptr;
        object->zBufferMappingEffect = nullptr;
        object->edgesEffect = nullptr;
    };
    for (int n = 0; n < scene->worldCount && n < kSceneWorldObjects; n++) clear(scene->worldObjects[n]);
    for (int n = 0; n < scene->addedCount && n < kSceneAddedObjects; n++) clear(scene->addedObjects[n]);
}

void freeWOVertexBuffers(SceneContext* scene, int32_t wo)
{
    if (!scene || !isWorldObjectNumber(wo)) return;
    ownBorrowedWorld(scene, wo);  // a borrowed object's buffers are its lender's: the scene takes a copy
    deleteAndClearVertexBuffer(scene->worldShadowBuffers[wo]);
    if (scene->worldFaceNormalBuffers[wo] == scene->worldVertexBuffers[wo]) scene->worldFaceNormalBuffers[wo] = nullptr;
    else deleteAndClearVertexBuffer(scene->worldFaceNormalBuffers[wo]);
    // The reflection buffer is the draw buffer itself when nothing was clipped.
    if (scene->worldExtraBuffers[wo] == scene->worldVertexBuffers[wo]) scene->worldExtraBuffers[wo] = nullptr;
    deleteAndClearVertexBuffer(scene->worldVertexBuffers[wo]);
    deleteAndClearVertexBuffer(scene->worldExtraBuffers[wo]);
}

void freeAddedVertexBuffers(SceneContext* scene, int32_t add)
{
    if (!scene || !isAddedObjectNumber(add)) return;
    ownBorrowedAdded(scene, add);  // a borrowed object's buffers are its lender's: the scene takes a copy
    const MeshObject* object = scene->addedObjects[add];
    if (!object || object->sourceIndex >= 0) return;
    deleteAndClearVertexBuffer(scene->addedVertexBuffers[add]);
    deleteAndClearVertexBuffer(scene->addedMorphBuffers[add]);
    deleteAndClearVertexBuffer(scene->addedKeyBuffers[add]);
    deleteAndClearVertexBuffer(scene->addedDiffuseBuffers[add]);
}

void invalidateVertexBufferBatches(SceneContext* scene, VertexBuffer* buffer)
{
    if (!buffer) return;
    // The buffer's own link is tested first: most buffers have none, and
    // the scene's and the device's lines are then left unread.
    if (buffer->lodSource && scene && scene->sameShaderForLOD && scene->device && scene->device->lodOn)
        buffer = buffer->lodSource;
    // Batches whose numbers are all -1 already (the last listing numbered
    // none, or this ran since) have nothing to be put back: every draw ends
    // here, and the walk would reach each batch's and subset's line again.
    if (buffer->batchesPrepared != kBatchesPrepared) return;
    // The material list also gave each batch's subset its number, which the
    // device's subset filter compares: both go back to -1.
    for (DrawBatch* batch = buffer->firstBatch; batch; batch = batch->next) {
        batch->preparedIndex = -1;
        if (batch->subset) batch->subset->tag = -1;
    }
    buffer->batchesPrepared = kBatchesUnnumbered;
}
