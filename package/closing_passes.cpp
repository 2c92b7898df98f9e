// Texture and bump preparation of a package load, and its closing passes.
#include "package/closing_passes.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "mesh/mesh_object.h"
#include "mesh/mesh_orientation.h"
#include "mesh/mesh_placement.h"
#include "mesh/vertex_normals.h"
#include "package/package_header.h"
#include "package/package_pools.h"
#include "package/package_reader.h"
#include "package/package_textures.h"
#include "package/package_writer.h"
#include "physics/physics_settings.h"
#include "render/device/lightmap_atlas.h"
#include "render/device/render_device.h"
#include "render/device/texture_preparation.h"
#include "render/device/vertex_buffer.h"
#include "scene/bump_textures.h"
#include "scene/scene_animation.h"
#include "scene/scene_context.h"
#include "scene/scene_load_passes.h"
#include "scene/scene_lookup.h"
#include "scene/scene_passes.h"
#include "scene/scene_vertex_buffers.h"
#include "scene/texture_decoding.h"
#include "scene/texture_slot_release.h"

namespace {

constexpr int kToneCopyBase = 2048;
constexpr uint32_t kNoToneCopies = 0x8000;
constexpr int kPlaceholderSide = 16;
constexpr int kLoadLightmapSide = 16;

PackageClosingServices services{};

PackageHeader headerOf(const SceneContext* scene)
{
    PackageHeader h{};
    packageHeaderFromBytes(&h, scene->header);
    return h;
}

int worldLimit(const SceneContext* scene)
{
    return scene->worldCount < 0 ? 0 : scene->worldCount < kSceneWorldObjects ? scene->worldCount : kSceneWorldObjects;
}

int addedLimit(const SceneContext* scene)
{
    return scene->addedCount < 0 ? 0 : scene->addedCount < kSceneAddedObjects ? scene->addedCount : kSceneAddedObjects;
}

bool validSize(int w, int h) { return w > 0 && h > 0 && int64_t(w) * h <= (int64_t(1) << 28); }

// Bit 0 (reduced) stays only for maps at least 1,025 wide and more than 1,024 high.
int reductionRule(int flags, int w, int h)
{
    if ((flags & kSlotFlagFullDetail) && !(w >= 1025 && h > 1024)) flags &= ~kSlotFlagFullDetail;
    return flags;
}

void setEveryAlpha(uint8_t* pixels, int w, int h, int alpha)
{
    if (!pixels || !validSize(w, h)) return;
    for (size_t k = 0; k < size_t(w) * h; k++) pixels[k * 4 + 3] = uint8_t(alpha);
}

void freeAndNull(uint8_t*& p)
{
    std::free(p);
    p = nullptr;
}

// The end of one slot's preparation: with no deferral the pixel copies go
// (and the slot says so); otherwise only when the slot already asked for it.
void releasePreparedPixels(SceneContext* scene, TextureSlot& slot, uint8_t*& full, uint8_t deferred)
{
    if (deferred == 0) slot.flags |= kSlotFlagReleasePixels;
    if (!(slot.flags & kSlotFlagReleasePixels)) return;
    if (full == slot.pixels) full = nullptr;
    freeAndNull(slot.pixels);
    freeAndNull(slot.lowPixels);
    full = nullptr;
    (void)scene;
}

// The tone-curve copy of a texture into device slot s + 2048, or a share of slot s.
void uploadToneCopy(RenderDevice* device, int s, const uint8_t* copy, int w, int h, int alphaFlags)
{
    if (copy) setTextureImage(device, kToneCopyBase + s, w, h, copy, w, h, alphaFlags);
    else copyTextureSlot(device, kToneCopyBase + s, s);
}

// The end of the texture preparation for slot s, after its decode: the
// upload (with its tone-curve copy) and the release of the pixel copies.
void finishTextureSlot(SceneContext* scene, int s, uint32_t flags, uint8_t deferred)
{
    SceneTextureTables& tables = scene->textureTables;
    TextureSlot& slot = tables.textures[size_t(s)];
    RenderDevice* device = scene->device;
    if (!slot.pixels || !validSize(slot.width, slot.height)) {
        freeAndNull(slot.toneCopy);
        return;
    }
    const int w = slot.width, h = slot.height;
    slot.flags = uint16_t(reductionRule(slot.flags, w, h));
    slot.detailLoaded = 1;
    const int alpha = slot.alphaPercent * 255 / 100;
    const int alphaFlags = slot.alphaPercent == 100 && !slot.alphaFlag ? 0 : 1;
    const bool toneCopies = !(flags & kNoToneCopies) && scene->toneCurveCopies != 0;
    if (slot.flags & kSlotFlagFullDetail) {
        slot.detailLoaded = 0;
        if (!slot.alphaFlag) setEveryAlpha(slot.pixels, w, h, alpha);
        freeAndNull(slot.lowPixels);
        slot.lowPixels = reduceImage512(slot.pixels, w, h);
        tables.fullPixels[s] = slot.pixels;
        if (device && slot.lowPixels) {
            setTextureImage(device, s, kReducedSide, kReducedSide, slot.lowPixels, kReducedSide, kReducedSide,
                            alphaFlags);
            if (toneCopies) {
                uint8_t* tone = applyTextureToneCurve(slot.lowPixels, kReducedSide, kReducedSide, uint16_t(slot.gain),
                                                      slot.toneCurveMode);
                uploadToneCopy(device, s, tone, kReducedSide, kReducedSide, alphaFlags);
                std::free(tone);
            }
        }
    } else {
        int uploadFlags = alphaFlags;
        if (scene->deferredUploadSwitch == 1) {  // the alpha override switch
            if (tables.alphaOverride[s] >= 0) setEveryAlpha(slot.pixels, w, h, tables.alphaOverride[s] & 0xff);
            uploadFlags = 1;
        } else if (!slot.alphaFlag) {
            setEveryAlpha(slot.pixels, w, h, alpha);
        }
        if (device) {
            setTextureImage(device, s, w, h, slot.pixels, w, h, uploadFlags);
            if (toneCopies) uploadToneCopy(device, s, slot.toneCopy, w, h, uploadFlags);
        }
    }
    freeAndNull(slot.toneCopy);  // made at full size by the worker; uploaded or not needed
    releasePreparedPixels(scene, slot, tables.fullPixels[s], deferred);
}

// The end of the bump preparation for bump slot s, after the pool.
void finishBumpSlot(SceneContext* scene, int s, uint8_t deferred)
{
    SceneTextureTables& tables = scene->textureTables;
    TextureSlot& bump = tables.bumps[size_t(s)];
    if (bump.pixels && validSize(bump.width, bump.height)) {
        bump.flags = uint16_t(reductionRule(bump.flags, bump.width, bump.height));
        bump.detailLoaded = 1;
        const bool reduced = (bump.flags & kSlotFlagFullDetail) != 0;
        if (scene->device) {
            if (reduced) {
                bump.detailLoaded = 0;
                freeAndNull(bump.lowPixels);
                bump.lowPixels = reduceHeightMap512(bump.pixels, bump.width, bump.height);
                tables.fullHeights[s] = bump.pixels;
                if (bump.lowPixels) buildBumpTexture(scene, s, bump.lowPixels, kReducedSide, kReducedSide);
            } else {
                buildBumpTexture(scene, s, bump.pixels, bump.width, bump.height);
            }
        }
        if (bump.storedBytes2 || !reduced) {
            if (deferred == 0) bump.flags |= kSlotFlagReleasePixels;
            if (bump.flags & kSlotFlagReleasePixels) {
                if (tables.fullHeights[s] == bump.pixels) tables.fullHeights[s] = nullptr;
                freeAndNull(bump.pixels);
                if (!reduced) freeAndNull(bump.lowPixels);
            }
        }
    }
    freeAndNull(bump.normalMap);
}

std::vector<int> slotsInUse(const std::array<TextureSlot, kSceneTextureCount>& table)
{
    std::vector<int> slots;
    for (int s = 0; s < kSceneTextureCount; s++)
        if (table[size_t(s)].inUse) slots.push_back(s);
    return slots;
}

// The key tables of the keyframe store's slots past the object counts
// (world: position, rotation, bone key; added: position, rotation,
// orientation, morph key) go, so that keys read for objects the package does
// not hold are not kept. A threaded physics step reading the tables is waited for.
void freeEmptySlotKeys(SceneContext* scene)
{
    SceneAnimation* a = scene->keyframeStore;
    if (!a) return;
    while (threadedStepDone.load(std::memory_order_acquire) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    freeObjectKeyTablesFrom(a, scene->worldCount, scene->addedCount);
}

// The first closing pass: the placement matrix and world box of each world object.
void placeWorldObjects(SceneContext* scene)
{
    for (int n = 0; n < worldLimit(scene); n++) {
        MeshObject* o = scene->worldObjects[n];
        if (!o) continue;
        Matrix4 m;
        buildObjectPlacementMatrix(o, &m);
        float* b = o->worldBox;
        b[0] = b[1] = o->position.x;
        b[2] = b[3] = o->position.y;
        b[4] = b[5] = o->position.z;
        for (int i = 0; i < o->vertexCount; i++) {
            const Vector3 p = o->vertices[i].pos;
            const float w[3] = {p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12],
                                p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
                                p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
            for (int a = 0; a < 3; a++) {
                if (w[a] < b[2 * a]) b[2 * a] = w[a];
                if (w[a] > b[2 * a + 1]) b[2 * a + 1] = w[a];
            }
        }
    }
}

void copyPlanesToPrecalcMesh(SceneContext* scene, int n)
{
    MeshObject* o = scene->worldObjects[n];
    MeshObject* mesh = scene->worldWorkMeshes[n];
    if (!o || !mesh) return;
    std::memcpy(mesh->planes, o->planes, sizeof o->planes);
    mesh->planeCount = o->planeCount;
}

void sayOnce(bool* said, const char* text)
{
    if (*said) return;
    *said = true;
    std::fprintf(stderr, "%s\n", text);
}

// Lighting computed at load when the package stores none.
void loadTimeLighting(SceneContext* scene)
{
    static bool saidNoLighting = false;
    lightmapCellSize = kLoadLightmapSide;
    scene->lightmapPageSize = kLoadLightmapSide;
    resetLightmapPages(scene);
    if (!services.finishWorldLighting)
        sayOnce(&saidNoLighting,
                "Package loader: this package needs lighting computed at load, which this build "
                "cannot compute yet; the scene is lit by its ambient colour");
    const int count = worldLimit(scene);
    // Lit at load: world objects without bone tree, node graph or morph keys.
    auto lightable = [&](int n) {
        const MeshObject* o = scene->worldObjects[n];
        return o && !scene->worldBoneTrees[n] && !scene->worldNodeGraphs[n] && o->keyCount == 0;
    };
    bool exterior = false;
    for (int n = 0; n < count; n++)
        if (lightable(n) && scene->worldObjects[n]->kind == 2) exterior = true;
    if (exterior && services.buildDaylightShadowBsp) services.buildDaylightShadowBsp(scene, -1);
    const int lights = scene->device ? scene->device->lightCount : 0;
    for (int l = 0; l < lights && l < kDeviceLightCount; l++)
        if (services.buildLightShadowBsp) services.buildLightShadowBsp(scene, l, 1.0f, 1.0f);
    if (services.createLightBspViews) services.createLightBspViews(scene);
    std::vector<int> jobs;
    for (int n = 0; n < count; n++) {
        if (!lightable(n)) continue;
        if (services.prepareObjectEdges) services.prepareObjectEdges(scene, n);
        jobs.push_back(n);
    }
    runLightingPool(scene, jobs.data(), int(jobs.size()));
    if (services.finishWorldLighting) services.finishWorldLighting(scene);
    if (services.releaseLightWorkData) services.releaseLightWorkData(scene);
}

// The shadow-map copy of world object n: white, no refs or tags, faces
// reversed unless it is a room.
void buildShadowMapCopy(SceneContext* scene, int n)
{
    MeshObject* o = scene->worldObjects[n];
    MeshObject* copy = o->kind != 0 ? duplicateInvertedObject(o) : MeshObject_duplicate(o);
    if (!copy) return;
    for (int v = 0; v < copy->vertexCount; v++)
        for (float& c : copy->vertices[v].colour) c = 1.0f;
    for (int f = 0; f < copy->faceCount; f++) {
        copy->faces[f].ref = 0;
        copy->faces[f].tag = 0;
    }
    scene->worldFaceNormalBuffers[n] = buildSceneVertexBuffer(scene->device, copy, kMaskWorldShadowCopy);
    deleteMeshObject(copy);
}

// The draw buffer of world object n from its precalculation mesh, and its reflection buffer.
void buildWorldDrawBuffer(SceneContext* scene, int n)
{
    MeshObject* mesh = scene->worldWorkMeshes[n];
    VertexBuffer* draw = nullptr;
    VertexBuffer* reflection = nullptr;
    if (scene->package.smoothing[n]) {
        for (int f = 0; f < mesh->faceCount; f++) mesh->faces[f].tag += 8 * mesh->faces[f].group;
        computeVertexNormalsByTag(mesh);
        for (int f = 0; f < mesh->faceCount; f++) mesh->faces[f].tag &= 7;
        draw = buildSceneVertexBuffer(scene->device, mesh, kMaskWorldSmoothedDraw);
        if (services.buildReflectionBufferSmoothed)
            reflection = services.buildReflectionBufferSmoothed(scene, mesh, draw);
    } else {
        const uint32_t k = scene->package.reliefMapsEnabled ? 1 : 0;
        draw = buildSceneVertexBuffer(scene->device, mesh, worldDrawMask(k));
        if (services.buildReflectionBuffer) reflection = services.buildReflectionBuffer(scene, mesh, draw);
    }
    scene->worldVertexBuffers[n] = draw;
    scene->worldExtraBuffers[n] = reflection;
}

// The vertex buffers of the world and added objects.
void buildSceneBuffers(SceneContext* scene, uint32_t flags)
{
    const int count = worldLimit(scene);
    for (int n = 0; n < count; n++)
        if (!scene->worldBoneTrees[n]) copyPlanesToPrecalcMesh(scene, n);
    if (!(flags & kLoadNoBuiltInEffects)) createSceneBuiltInEffects(scene);
    bool incomplete = false;
    for (int n = 0; n < count; n++) {
        const MeshObject* mesh = scene->worldWorkMeshes[n];
        if (!scene->worldObjects[n]) continue;
        if (!mesh || !mesh->vertices) {
            scene->worldVertexBuffers[n] = nullptr;
            incomplete = true;
        }
    }
    if (scene->vertexBufferSwitch && !incomplete && scene->device) {
        for (int n = 0; n < count; n++) {
            MeshObject* o = scene->worldObjects[n];
            MeshObject* mesh = scene->worldWorkMeshes[n];
            if (!o) continue;
            copyPlanesToPrecalcMesh(scene, n);
            if (scene->worldBoneTrees[n]) {
                createWorldSkinnedVertexBuffers(scene, n);
                continue;
            }
            if (o->keyCount == 0) {
                if (scene->shadowCopySwitch) buildShadowMapCopy(scene, n);
            } else {
                createWorldBumpVertexBuffers(scene, n);
            }
            for (int v = 0; v < mesh->vertexCount; v++)
                for (float& c : mesh->vertices[v].colour) c = 1.0f;
            if (o->keyCount == 0) buildWorldDrawBuffer(scene, n);
        }
    }
    for (int n = 0; n < count; n++) {
        if (!scene->worldBoneTrees[n]) continue;
        for (MeshObject* m : {scene->worldWorkMeshes[n], scene->precalcCopies[n], scene->worldObjects[n]})
            for (int f = 0; m && f < m->faceCount; f++) m->faces[f].group = m->faces[f].aux = 0;
    }
    scene->addedNormalPassEnabled = 0;
    for (int n = 0; n < addedLimit(scene); n++) buildAddedVertexBuffers(scene, n, 0);
    scene->addedNormalPassEnabled = 1;
}

bool nameHasUnderwater(const MeshObject* o)
{
    const std::string_view name(o->name, strnlen(o->name, kMeshNameSize));
    return name.find("UNDERWATER") != std::string_view::npos;
}

// The last closing pass: the settings a load leaves, and the release of its load-time data.
void finishSettings(SceneContext* scene, uint32_t flags, const PackageHeader& h)
{
    ScenePackageState& state = scene->package;
    const int count = worldLimit(scene);
    for (int n = 0; n < count; n++)
        if (scene->worldObjects[n]) scene->worldObjects[n]->packageExtra = 0;
    if (h.deferredTextures != 0) {
        for (int n = 0; n < count; n++) {
            if (scene->worldObjects[n])
                scene->worldObjects[n]->currentContainer = nameHasUnderwater(scene->worldObjects[n]);
            deleteMeshObject(scene->worldWorkMeshes[n]);
            scene->worldWorkMeshes[n] = nullptr;
        }
        if (scene->rawCachePath[0] && state.imageFileTextures == 1) readWriteRawTextureCache(scene, 0);
    } else if (!(flags & kLoadDeferTextures)) {
        releaseLoadWorkData(scene);
        for (int s = 0; s < kSceneTextureCount; s++) {
            if (scene->textureTables.textures[size_t(s)].inUse)
                scene->textureTables.textures[size_t(s)].flags |= kSlotFlagReleasePixels;
            if (scene->textureTables.bumps[size_t(s)].inUse)
                scene->textureTables.bumps[size_t(s)].flags |= kSlotFlagReleasePixels;
        }
    }
    state.effectDeferral = uint8_t(h.deferredTextures >> 4);
    state.uploadDeferral = uint8_t(h.deferredTextures & 15);
    for (int n = 0; n < count; n++)
        if (scene->worldObjects[n]) scene->worldObjects[n]->reachMark = 1;
    for (int n = 0; n < addedLimit(scene); n++)
        if (scene->addedObjects[n]) scene->addedObjects[n]->reachMark = 1;
}

}  // namespace

void setPackageClosingServices(const PackageClosingServices& s) { services = s; }

void prepareSceneTextures(SceneContext* scene, uint32_t flags)
{
    if (!scene || !scene->package.imageFileTextures) return;  // raw pixels were uploaded by the section
    SceneTextureTables& tables = scene->textureTables;
    const std::vector<int> slots = slotsInUse(tables.textures);
    for (int s : slots) tables.textures[size_t(s)].flags = uint16_t(tables.textureNameFlags[s]);
    if (flags & kLoadDeferTextures) return;
    runTexturePool(scene, textureDecodeJob, flags, slots.data(), int(slots.size()));
    const uint8_t deferred = headerOf(scene).deferredTextures;
    for (int s : slots) finishTextureSlot(scene, s, flags, deferred);
}

void prepareSceneBumpMaps(SceneContext* scene, uint32_t flags)
{
    if (!scene) return;
    SceneTextureTables& tables = scene->textureTables;
    const PackageHeader h = headerOf(scene);
    std::vector<int> slots = slotsInUse(tables.bumps);
    for (int s : slots) tables.bumps[size_t(s)].flags = uint16_t(tables.bumpNameFlags[s]);
    if (flags & kLoadDeferTextures) return;
    if (h.rawPixels) {
        runTexturePool(scene, bumpPrepareJob, flags, slots.data(), int(slots.size()));
        for (int s : slotsInUse(tables.bumps)) {
            TextureSlot& bump = tables.bumps[size_t(s)];
            buildBumpTexture(scene, s, bump.pixels, bump.width, bump.height);
            freeAndNull(bump.normalMap);
        }
        return;
    }
    if (lastLoadReadStoredBumpImages(scene) || (h.storageGeneration && h.storedImageKind))
        runTexturePool(scene, bumpDecodeJob, flags, slots.data(), int(slots.size()));
    else runTexturePool(scene, bumpPrepareJob, flags, nullptr, 0);
    for (int s : slotsInUse(tables.bumps)) finishBumpSlot(scene, s, h.deferredTextures);
}

// A save asked for by the scene writes what was just loaded. It runs once
// the bump placeholders exist and before the draw buffers are built, while
// the precalculation meshes and the lightmap tiles' pixel copies are still
// held; the copies are freed after it. A failed save is the writer's log
// line; the load's result stands. Returns whether a save was asked for.
static bool writeRequestedSave(SceneContext* scene)
{
    const PackageSaveRequest& save = scene->package.saveRequest;
    if (!save.path) return false;
    writeScenePackage(scene, save.path, save.lightmapRequest, save.textureStorage, save.lightmapCompression,
                      uint32_t(save.options));
    if (scene->device) freeLightmapTileCopies(scene->device);
    return true;
}

uint8_t runPackageClosingPasses(SceneContext* scene, uint32_t flags, uint8_t result)
{
    if (!scene) return result;
    ScenePackageState& state = scene->package;
    const PackageHeader h = headerOf(scene);
    const int count = worldLimit(scene);
    bool saved = false;

    placeWorldObjects(scene);
    if (h.addedObjectsVersion == 1)
        for (int n = 0; n < addedLimit(scene); n++) {
            MeshObject* o = scene->addedObjects[n];
            if (!o) continue;
            refreshFaceVertexPointers(o);
            computeVertexNormals(o, -1);
            o->containerIndex = findWOInsider(scene, o->position);
        }
    for (int n = 0; n < count; n++)
        if (scene->worldObjects[n]) refreshFaceVertexPointers(scene->worldObjects[n]);
    freeEmptySlotKeys(scene);
    if (!(flags & (kLoadNoBuiltInEffects | kLoadNoClear))) createSceneBuiltInEffects(scene);

    // Deferred textures.
    if (!(flags & kLoadDeferTextures) && h.deferredTextures != 0) releaseAllSlotLoadCopies(scene);
    state.effectDeferral = uint8_t(h.deferredTextures >> 4);
    state.uploadDeferral = uint8_t(h.deferredTextures & 15);
    if (!scene->textureTables.deferredPending) {
        state.deferredLoadFlags = -1;
        if (flags & kLoadNoClear) {
            if (!(flags & kLoadSkipTextures) && !h.rawPixels) state.deferredLoadFlags = int32_t(flags);
        } else if ((flags & kLoadDeferTextures) && !(flags & kLoadSkipTextures) && state.imageFileTextures) {
            state.deferredLoadFlags = int32_t(flags);
            showDeferredTexturePlaceholders(scene, int(flags));
        }
    }

    // Bounds and links.
    for (int n = 0; n < count; n++)
        if (scene->worldObjects[n]) computeObjectWorldVertices(scene->worldObjects[n]);
    if (services.buildWorldNeighbours) services.buildWorldNeighbours(scene);
    recalculateObjects(scene, -1);

    if (result == 1) {
        state.cameraValues[1] = 1;  // the lighting state
        scene->superRendu = 1;
        if (scene->focusObject < 0) scene->focusObject = 0;
        if (flags & kLoadNoClear) {
            for (int n = 0; n < count; n++)
                if (!scene->worldBoneTrees[n]) copyPlanesToPrecalcMesh(scene, n);
        } else {
            if (h.lightmapsFormat == 0) loadTimeLighting(scene);
            ensureAllBumpPlaceholders(scene);
            saved = writeRequestedSave(scene);
            buildSceneBuffers(scene, flags);
        }
    }
    // A load that builds no draw buffers still writes the save it was asked
    // for, once its settings are derived (the header stores the deferral
    // nibbles).
    // The settings and the release of load-time data run after every load,
    // so that what only the load needed never outlives it.
    finishSettings(scene, flags, h);
    if (!saved) writeRequestedSave(scene);
    return result;
}
