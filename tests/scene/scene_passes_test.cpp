// The object release of a scene (shared buffers deleted once, duplicates
// unlinked, the clean switches), the daylight test and the default lightmap
// pages on a real device.
#include "scene/scene_passes.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "mesh/bone_tree.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "physics/light_bsp.h"
#include "render/device/lightmap_atlas.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/scene_recalculation.h"
#include "scene/secondary_scene_passes.h"
#include "tests/render/device/gl_context.h"
#include "tests/scene/page_protection.h"

namespace {

// Makes a constructed heap buffer with no contents. Once it is stored in a scene table the scene's
// release deletes it, so the tests do not free it themselves.
VertexBuffer* newBuffer()
{
    auto* b = new VertexBuffer;
    VertexBuffer_construct(b);
    return b;
}

// Only the position is set from the second argument; world vertices and world box are not
// computed, which is enough for tests about ownership. The caller hands the object to a scene
// table.
MeshObject* box(float side, Vector3 at = {0, 0, 0})
{
    MeshObject* o = newMeshObject();
    buildBoxMesh(o, side, side, side);
    o->position = at;
    return o;
}

// Shared buffers go once: two added objects holding one draw buffer without
// being duplicates, a duplicate holding its source's, and a world object
// whose face-normal buffer is its draw buffer. The leak and double-free
// checkers of the sanitizer build see the rest.
TEST(ReleaseSceneObjects, SharedBuffersAreReleasedOnce)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    VertexBuffer* shared = newBuffer();
    VertexBuffer* shadow = newBuffer();
    for (int n = 0; n < 3; n++) scene->addedObjects[n] = box(1);
    scene->addedCount = 3;
    // Objects 0 and 1 share this buffer although neither names the other as its source. The
    // release therefore cannot rely on sourceIndex alone to find sharing; it has to recognise the
    // repeated pointer.
    scene->addedVertexBuffers[0] = shared;
    scene->addedVertexBuffers[1] = shared;
    scene->addedMorphBuffers[0] = shadow;
    // This makes object 2 a duplicate of object 0. Its draw and shadow entries are borrowed and
    // must be cleared without a second delete.
    scene->addedObjects[2]->sourceIndex = 0;
    scene->addedVertexBuffers[2] = shared;
    scene->addedMorphBuffers[2] = shadow;
    scene->addedPartKeys[1][2] = std::malloc(12);
    scene->package.addedTags[1] = 7;

    VertexBuffer* draw = newBuffer();
    scene->worldObjects[0] = box(10);
    scene->worldWorkMeshes[0] = box(10);
    scene->precalcCopies[0] = box(10);
    scene->worldCount = 1;
    scene->worldVertexBuffers[0] = draw;
    // Here the same pointer sits in two different tables, so looking for repeats within one table
    // would not be enough to avoid a double delete.
    scene->worldFaceNormalBuffers[0] = draw;
    scene->worldShadowBuffers[0] = newBuffer();
    scene->worldBoneTrees[0] = newBoneTree();
    scene->lightBsps[4] = newLightBsp();
    scene->dayLightBsp = newLightBsp();

    releaseSceneObjects(scene.get());
    // The three objects reach their shared buffer in different ways, yet their entries must all
    // end up null, leaving no pointer to a deleted buffer.
    for (int n = 0; n < 3; n++) {
        EXPECT_EQ(scene->addedObjects[n], nullptr);
        EXPECT_EQ(scene->addedVertexBuffers[n], nullptr);
        EXPECT_EQ(scene->addedMorphBuffers[n], nullptr);
    }
    EXPECT_EQ(scene->addedPartKeys[1][2], nullptr);
    EXPECT_EQ(scene->package.addedTags[1], 0);
    EXPECT_EQ(scene->worldObjects[0], nullptr);
    EXPECT_EQ(scene->worldWorkMeshes[0], nullptr);
    EXPECT_EQ(scene->precalcCopies[0], nullptr);
    EXPECT_EQ(scene->worldVertexBuffers[0], nullptr);
    EXPECT_EQ(scene->worldFaceNormalBuffers[0], nullptr);
    EXPECT_EQ(scene->worldShadowBuffers[0], nullptr);
    EXPECT_EQ(scene->worldBoneTrees[0], nullptr);
    EXPECT_EQ(scene->lightBsps[4], nullptr);
    EXPECT_EQ(scene->dayLightBsp, nullptr);
    EXPECT_EQ(scene->worldCount, 0);
    EXPECT_EQ(scene->addedCount, 0);
}

int builderReleases = 0;

// A closed secondary scene keeps its objects and loses what draws them.
TEST(ReleaseSceneDrawData, BuffersMeshesAndTreesGoTheObjectsStay)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    VertexBuffer* shared = newBuffer();
    for (int n = 0; n < 3; n++) scene->addedObjects[n] = box(1);
    scene->addedCount = 3;
    scene->addedVertexBuffers[0] = shared;
    scene->addedVertexBuffers[1] = shared;  // not a duplicate, same buffer
    scene->addedMorphBuffers[0] = newBuffer();
    // The object names itself as its shadow source. The object survives the call, so this link
    // must be cleared explicitly and cannot simply vanish with it.
    scene->addedObjects[0]->shadowSource = scene->addedObjects[0];
    scene->addedObjects[2]->sourceIndex = 0;
    scene->addedVertexBuffers[2] = shared;
    scene->addedMorphBuffers[2] = scene->addedMorphBuffers[0];
    VertexBuffer* draw = newBuffer();
    MeshObject* floor = box(10);
    scene->worldObjects[0] = floor;
    scene->worldCount = 1;
    scene->worldWorkMeshes[0] = box(10);
    scene->precalcCopies[0] = box(10);
    scene->worldVertexBuffers[0] = draw;
    // The buffer is held by the draw table and the shadow table at once, so it must be deleted
    // once and cleared in both.
    scene->worldShadowBuffers[0] = draw;  // its shadow entry is its draw buffer
    scene->worldExtraBuffers[0] = newBuffer();
    scene->plantShadowBuffers[3] = newBuffer();
    scene->plantShadowMasks[3] = static_cast<uint8_t*>(std::malloc(8));
    scene->plantShadowMaskSizes[3] = 8;
    scene->lightBsps[2] = newLightBsp();
    scene->dayLightBsp = newLightBsp();
    builderReleases = 0;
    // A lambda without captures converts to a plain function pointer, which is why the count lives
    // at namespace scope. The hook outlasts the scene, so it is removed straight after the call.
    setLightWorkBuilderRelease([](SceneContext*) { builderReleases++; });

    releaseSceneDrawData(scene.get());
    setLightWorkBuilderRelease(nullptr);
    for (int n = 0; n < 3; n++) {
        SCOPED_TRACE(n);
        EXPECT_NE(scene->addedObjects[n], nullptr);
        EXPECT_EQ(scene->addedVertexBuffers[n], nullptr);
        EXPECT_EQ(scene->addedMorphBuffers[n], nullptr);
        EXPECT_EQ(scene->addedObjects[n]->shadowSource, nullptr);
    }
    // With the shared buffers gone, the duplicate is cut loose from object 0. A link left in place
    // would make a later pass treat its future buffers as borrowed.
    EXPECT_EQ(scene->addedObjects[2]->sourceIndex, -1);
    // Comparing with the original pointer shows that the object was kept, not deleted and rebuilt.
    EXPECT_EQ(scene->worldObjects[0], floor);
    EXPECT_EQ(scene->worldWorkMeshes[0], nullptr);
    EXPECT_EQ(scene->precalcCopies[0], nullptr);
    EXPECT_EQ(scene->worldVertexBuffers[0], nullptr);
    EXPECT_EQ(scene->worldShadowBuffers[0], nullptr);
    EXPECT_EQ(scene->worldExtraBuffers[0], nullptr);
    EXPECT_EQ(scene->plantShadowBuffers[3], nullptr);
    EXPECT_EQ(scene->plantShadowMasks[3], nullptr);
    EXPECT_EQ(scene->plantShadowMaskSizes[3], 0);
    EXPECT_EQ(scene->lightBsps[2], nullptr);
    EXPECT_EQ(scene->dayLightBsp, nullptr);
    EXPECT_EQ(builderReleases, 1);
    // The counts stay because the objects do. Setting them to 0 would hide objects that the scene
    // still owns.
    EXPECT_EQ(scene->worldCount, 1);
    EXPECT_EQ(scene->addedCount, 3);
    // The entries must have been nulled by the first call, or this one would free them twice. The
    // objects themselves are still alive and go with the call after it.
    releaseSceneDrawData(scene.get());  // again: nothing left to release
    releaseSceneObjects(scene.get());
}

// The release passes store into an entry only when it is set: over a scene
// never filled, the pages of these tables, made read-only around the calls,
// are never written (a store would fault); set entries are freed and cleared
// as before.
TEST(ReleaseSceneObjects, EmptyTablesAreNotStoredInto)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    // With a clean switch at 0 its group would be skipped, and the read-only pages would then
    // prove nothing about that group's loop.
    ASSERT_EQ(scene->cleanAdded, 1);
    ASSERT_EQ(scene->cleanWorld, 1);
    ASSERT_EQ(scene->cleanVegetation, 1);
    SceneContext* s = scene.get();
    // Passes the start and the end of each table to the page helper and reports whether every call
    // succeeded. Page protection works on whole pages, so the tables are treated one by one and
    // not as one range over the scene.
    const auto protect = [s](int protection) {
        const auto inside = [protection](const auto& table) {
            return protectPagesInside(&table, reinterpret_cast<const char*>(&table) + sizeof table, protection);
        };
        bool all = true;
        // The braced list is evaluated in full before the loop starts, so a failure on one table
        // does not stop the protection of the others from being changed.
        for (bool done : {inside(s->addedPartKeys), inside(s->boneTreeSnapshot), inside(s->worldNodeGraphs),
                          inside(s->worldNodeCounts), inside(s->plantShadowMasks), inside(s->plantShadowMaskSizes),
                          inside(s->addedDrawModes)})
            all = all && done;
        return all;
    };
    ASSERT_TRUE(protect(PROT_READ));
    releaseSceneObjects(s);
    releaseSceneDrawData(s);
    // Write access has to come back before the stores below, and before the scene is destroyed.
    ASSERT_TRUE(protect(PROT_READ | PROT_WRITE));

    scene->addedPartKeys[9][3] = std::malloc(12);
    scene->addedDrawModes[9] = 3;
    scene->package.addedTags[9] = 5;
    // The address is not that of a bone tree, so deleting it as one would corrupt memory. The
    // release may only clear this entry.
    scene->boneTreeSnapshot[2] = reinterpret_cast<BoneTree*>(scene.get());  // a copy, never an owner
    // Graph 4 is set while its count stays 0, and count 5 is set without a graph. Each table must
    // be cleared on its own evidence, not only when its partner is set.
    scene->worldNodeGraphs[4] = new BoneNode* [1] { nullptr };
    scene->worldNodeCounts[5] = 3;
    scene->plantShadowMasks[6] = static_cast<uint8_t*>(std::malloc(10));
    scene->plantShadowMaskSizes[6] = 10;
    // A size without a mask: entry 7 must return to 0 although there is no memory to free for it.
    scene->plantShadowMaskSizes[7] = 4;
    releaseSceneObjects(s);
    EXPECT_EQ(scene->addedPartKeys[9][3], nullptr);
    EXPECT_EQ(scene->addedDrawModes[9], 0);
    EXPECT_EQ(scene->package.addedTags[9], 0);
    EXPECT_EQ(scene->boneTreeSnapshot[2], nullptr);
    EXPECT_EQ(scene->worldNodeGraphs[4], nullptr);
    EXPECT_EQ(scene->worldNodeCounts[5], 0);
    EXPECT_EQ(scene->plantShadowMasks[6], nullptr);
    EXPECT_EQ(scene->plantShadowMaskSizes[6], 0);
    EXPECT_EQ(scene->plantShadowMaskSizes[7], 0);

    // Both release passes handle the plant shadow tables, so the pair is set again to check the
    // draw-data pass by itself.
    scene->plantShadowMasks[6] = static_cast<uint8_t*>(std::malloc(10));
    scene->plantShadowMaskSizes[6] = 10;
    releaseSceneDrawData(s);
    EXPECT_EQ(scene->plantShadowMasks[6], nullptr);
    EXPECT_EQ(scene->plantShadowMaskSizes[6], 0);
}

TEST(ReleaseSceneObjects, CleanSwitchesKeepTheirGroups)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    MeshObject* kept = box(2);
    scene->worldObjects[0] = kept;
    scene->worldCount = 1;
    scene->addedObjects[0] = box(1);
    scene->addedCount = 1;
    // Only the world group is held back. The added object goes in the same call, which shows that
    // the switches act independently.
    scene->cleanWorld = 0;
    clearSceneKeepShared(scene.get());  // calls the release
    EXPECT_EQ(scene->worldObjects[0], kept);
    EXPECT_EQ(scene->worldCount, 1);
    EXPECT_EQ(scene->addedObjects[0], nullptr);
    EXPECT_EQ(scene->addedCount, 0);
    // With the switch back at 1 the kept object is released; otherwise it would outlive the test
    // as a leak.
    scene->cleanWorld = 1;
    releaseSceneObjects(scene.get());
    EXPECT_EQ(scene->worldObjects[0], nullptr);
}

TEST(UnlinkAddedDuplicates, SharedEntriesStayWithTheSource)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    // This address is only compared, not read. Unlinking must clear the duplicate's entry without
    // touching the buffer behind it, and an attempt to delete it would fault.
    auto* marker = reinterpret_cast<VertexBuffer*>(uintptr_t(0x100));
    MeshObject source, copy;
    MeshObject_construct(&source);
    MeshObject_construct(&copy);
    copy.sourceIndex = 0;
    scene->addedObjects[0] = &source;
    scene->addedObjects[1] = &copy;
    scene->addedVertexBuffers[0] = scene->addedVertexBuffers[1] = marker;
    unlinkAddedDuplicates(scene.get());
    EXPECT_EQ(scene->addedVertexBuffers[0], marker);
    EXPECT_EQ(scene->addedVertexBuffers[1], nullptr);
    EXPECT_EQ(copy.sourceIndex, -1);
    // The two objects live on the stack and are destroyed before the scene, which was declared
    // first. The scene must not hold their addresses, or the marker, when its own turn comes.
    scene->addedObjects[0] = scene->addedObjects[1] = nullptr;
    scene->addedVertexBuffers[0] = nullptr;
    MeshObject_destruct(&source);
    MeshObject_destruct(&copy);
}

// A node graph of three nodes for world object wo (as the package reader makes one).
void giveNodeGraph(SceneContext* scene, int wo)
{
    // The array does not know its own length, so the count stored beside it must match the three
    // nodes made here.
    scene->worldNodeGraphs[wo] = new BoneNode*[3]();
    for (int k = 0; k < 3; k++) scene->worldNodeGraphs[wo][k] = newBoneNode(nullptr, k);
    scene->worldNodeCounts[wo] = 3;
}

// Heap bytes with a non-zero value. The block is handed to a scene field, and the clear under test
// is what frees it.
uint8_t* filled(size_t n)
{
    auto* p = static_cast<uint8_t*>(std::malloc(n));
    std::memset(p, 9, n);
    return p;
}

// The full clear: the scene values a load sets back to their defaults, the
// work data, duplicates unlinked before their source's buffers go (once),
// the node graphs, the objects, lights and textures of every group, and a
// second clear finding nothing to free. The sanitizer build checks that
// nothing leaks and nothing goes twice.
TEST(ClearSceneContents, SceneValuesResetAndEveryGroupReleased)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    scene->glowState = 3;
    // Each value differs from the default expected later: focus 1 to 4, camera modes 5 to 8 and
    // limits of 2, against 0, 0 and 15. A field the clear skipped would therefore show.
    for (int i = 0; i < 4; i++) {
        scene->package.viewFocus[i] = i + 1;
        scene->package.viewCameraModes[i] = uint8_t(i + 5);
        scene->visibilityLimits[i] = 2;
    }
    scene->sceneId = 77;
    scene->focusObject = 4;
    scene->editedObject = 5;
    scene->package.extraData = filled(32);
    scene->package.extraDataSize = 32;
    std::strcpy(scene->headerText, "the package's text");
    // The last byte lies beyond the text's terminator. Shortening the string to nothing would
    // leave it behind, so the check further down needs the whole array zeroed.
    scene->headerText[kSceneHeaderTextSize - 1] = 'z';
    scene->interiorPenumbra[0] = 0.5f;
    // The first and last entries are changed, so a reset that stops short at either end of the
    // table is caught.
    scene->interiorPenumbra[kSceneLights - 1] = 1.0f;
    scene->secondaryContext = 1;
    scene->lightCount = 2;

    VertexBuffer* shared = newBuffer();
    VertexBuffer* shadow = newBuffer();
    scene->addedObjects[0] = box(1);
    scene->addedObjects[1] = box(1);
    // Object 1 borrows both buffers of object 0. If the buffers went before the link was cut, its
    // entries would point at deleted memory.
    scene->addedObjects[1]->sourceIndex = 0;
    scene->addedCount = 2;
    scene->addedVertexBuffers[0] = scene->addedVertexBuffers[1] = shared;
    scene->addedMorphBuffers[0] = scene->addedMorphBuffers[1] = shadow;
    scene->worldObjects[0] = box(10);
    scene->worldObjects[1] = box(3);
    scene->worldCount = 2;
    scene->worldVertexBuffers[0] = newBuffer();
    giveNodeGraph(scene.get(), 1);
    scene->dayLightBsp = newLightBsp();
    TextureSlot& texture = scene->textureTables.textures[5];
    texture.inUse = 1;
    texture.width = texture.height = 2;
    // Two by two pixels of four bytes make the 16 bytes allocated here.
    texture.pixels = filled(16);
    TextureSlot& bump = scene->textureTables.bumps[5];
    bump.inUse = 1;
    bump.pixels = filled(4);
    builderReleases = 0;
    setLightWorkBuilderRelease([](SceneContext*) { builderReleases++; });

    clearSceneContents(scene.get());
    EXPECT_EQ(builderReleases, 1);
    EXPECT_EQ(scene->glowState, 0);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(scene->package.viewFocus[i], 0);
        EXPECT_EQ(scene->package.viewCameraModes[i], 0);
        EXPECT_EQ(scene->visibilityLimits[i], 15);
    }
    EXPECT_EQ(scene->sceneId, 0);
    EXPECT_EQ(scene->focusObject, -1);
    EXPECT_EQ(scene->editedObject, -1);
    EXPECT_EQ(scene->package.extraData, nullptr);
    EXPECT_EQ(scene->package.extraDataSize, 0);
    for (char c : scene->headerText) ASSERT_EQ(c, 0);
    for (uint8_t v : scene->package.smoothing) ASSERT_EQ(v, 1);
    // Exact comparison is sound because no arithmetic is involved: the entry must hold this same
    // float constant. ASSERT stops at the first mismatch instead of reporting every light.
    for (float p : scene->interiorPenumbra) ASSERT_EQ(p, 0.042f);
    EXPECT_EQ(scene->secondaryContext, 0);
    EXPECT_EQ(scene->lightCount, 0);
    EXPECT_EQ(scene->worldCount, 0);
    EXPECT_EQ(scene->addedCount, 0);
    for (int n = 0; n < 2; n++) {
        EXPECT_EQ(scene->worldObjects[n], nullptr);
        EXPECT_EQ(scene->addedObjects[n], nullptr);
        EXPECT_EQ(scene->addedVertexBuffers[n], nullptr);
        EXPECT_EQ(scene->addedMorphBuffers[n], nullptr);
    }
    EXPECT_EQ(scene->worldVertexBuffers[0], nullptr);
    EXPECT_EQ(scene->worldNodeGraphs[1], nullptr);
    EXPECT_EQ(scene->worldNodeCounts[1], 0);
    EXPECT_EQ(scene->dayLightBsp, nullptr);
    // The references taken above remain valid because the slots are part of the scene and are
    // emptied in place.
    EXPECT_EQ(texture.inUse, 0);
    EXPECT_EQ(texture.pixels, nullptr);
    EXPECT_EQ(bump.pixels, nullptr);

    scene->glowState = 1;
    clearSceneContents(scene.get());  // nothing left: the values only
    EXPECT_EQ(scene->glowState, 0);
    // The hook runs on every clear, even one with nothing left to free, so a builder release
    // routine must tolerate repeated calls.
    EXPECT_EQ(builderReleases, 2);
    setLightWorkBuilderRelease(nullptr);
    // A null scene is accepted and ignored.
    clearSceneContents(nullptr);
}

// Each clean switch at 0 keeps its group through the full clear; the others
// go. The smoothing values follow the world switch.
TEST(ClearSceneContents, ASwitchAtZeroKeepsItsGroup)
{
    enum Group { kWorld, kAdded, kTextures, kLights };
    // Each round builds a new scene with all four groups filled and holds back exactly one, so a
    // switch that also affected another group would show up.
    for (Group kept : {kWorld, kAdded, kTextures, kLights}) {
        SCOPED_TRACE(int(kept));
        SceneContextPtr scene = makeSceneContext();
        ASSERT_TRUE(scene);
        MeshObject* world = box(10);
        MeshObject* added = box(1);
        scene->worldObjects[0] = world;
        scene->worldCount = 1;
        giveNodeGraph(scene.get(), 0);
        scene->addedObjects[0] = added;
        scene->addedCount = 1;
        uint8_t* pixels = filled(16);
        TextureSlot& texture = scene->textureTables.textures[3];
        texture.inUse = 1;
        texture.pixels = pixels;
        scene->lightCount = 4;
        for (LightRecord& light : scene->lights) light.on = 1;
        scene->package.smoothing[0] = 0;
        // The comparison gives 0 for the group being kept and 1 for the other three. With kept ==
        // kLights, for example, only cleanLights is 0.
        scene->cleanWorld = kept != kWorld;
        scene->cleanAdded = kept != kAdded;
        scene->cleanTextures = kept != kTextures;
        scene->cleanLights = kept != kLights;

        clearSceneContents(scene.get());
        // Only addresses are compared here. In three of the four rounds the world object has
        // already been deleted, so it must not be read through the local pointer.
        EXPECT_EQ(scene->worldObjects[0] == world, kept == kWorld);
        EXPECT_EQ(scene->worldCount, kept == kWorld ? 1 : 0);
        EXPECT_EQ(scene->worldNodeCounts[0], kept == kWorld ? 3 : 0);
        // The value was set to 0 beforehand, so 1 shows that the reset ran and 0 that it was held
        // back with the world group.
        EXPECT_EQ(scene->package.smoothing[0], kept == kWorld ? 0 : 1);
        EXPECT_EQ(scene->addedObjects[0] == added, kept == kAdded);
        EXPECT_EQ(scene->addedCount, kept == kAdded ? 1 : 0);
        EXPECT_EQ(texture.pixels == pixels, kept == kTextures);
        EXPECT_EQ(texture.inUse, kept == kTextures ? 1 : 0);
        EXPECT_EQ(scene->lightCount, kept == kLights ? 4 : 0);
        // The switches of lights that went are 0; kept lights keep theirs.
        EXPECT_EQ(scene->lights[0].on, kept == kLights ? 1 : 0);
        EXPECT_EQ(scene->lights[kSceneLights - 1].on, kept == kLights ? 1 : 0);

        // Everything goes once every switch is 1 again.
        scene->cleanWorld = scene->cleanAdded = scene->cleanTextures = scene->cleanLights = 1;
        // This second clear also frees the group kept by the first one, so no round leaks.
        clearSceneContents(scene.get());
        EXPECT_EQ(scene->worldObjects[0], nullptr);
        EXPECT_EQ(scene->worldNodeGraphs[0], nullptr);
        EXPECT_EQ(scene->addedObjects[0], nullptr);
        EXPECT_EQ(texture.pixels, nullptr);
    }
}

// The whole clear empties the script's shader slots, and their effects go
// with them: a kept object and the shader contexts forget a slot's effect,
// and the slot is left with no effect to leak.
TEST(ClearSceneContents, ScriptShaderSlotsReleaseTheirEffects)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    // A slot's effect has the VertexBuffer type too, so the ordinary helper can make one. The
    // scene takes ownership through the slot.
    VertexBuffer* effect = newBuffer();
    ScriptShaderSlot& slot = scene->scriptShaders[3];
    slot.inUse = 1;
    slot.effect = effect;
    std::strcpy(slot.name, "water.fx");
    ScriptShaderSlot& idle = scene->scriptShaders[7];  // not in use, an effect still held
    idle.effect = newBuffer();
    MeshObject* added = box(1);
    // The same effect is now referenced from the slot, a pass entry, the edges entry and a shader
    // context. Only the slot owns it; the other three must be cleared, or they would point at
    // deleted memory.
    added->passEffects[2] = effect;
    // The number is the slot's index, 3. It must fall back to -1 together with the pointer, or the
    // object would still refer to an emptied slot.
    added->passEffectNumbers[2] = 3;
    added->edgesEffect = effect;
    scene->addedObjects[0] = added;
    scene->addedCount = 1;
    scene->cleanAdded = 0;  // the object stays
    scene->shaderContexts[5] = effect;

    clearSceneContents(scene.get());
    EXPECT_EQ(slot.inUse, 0);
    EXPECT_EQ(slot.effect, nullptr);
    EXPECT_EQ(slot.name[0], 0);
    // The release goes by the effect pointer and not by inUse; going by the flag alone would leak
    // this one.
    EXPECT_EQ(idle.effect, nullptr);
    // Asserted, not merely expected, because the next lines read through the pointer.
    ASSERT_EQ(scene->addedObjects[0], added);
    EXPECT_EQ(added->passEffects[2], nullptr);
    EXPECT_EQ(added->passEffectNumbers[2], -1);
    EXPECT_EQ(added->edgesEffect, nullptr);
    EXPECT_EQ(scene->shaderContexts[5], nullptr);
    scene->cleanAdded = 1;
    clearSceneContents(scene.get());
}

// A scene deleted with an effect in a slot releases it, through the routine
// the layer above installs to forget it everywhere.
std::vector<std::pair<SceneContext*, VertexBuffer*>> forgotten;
TEST(ClearSceneContents, ADeletedSceneForgetsAndReleasesItsSlotEffects)
{
    // A raw scene instead of a SceneContextPtr lets the test choose the moment of deletion and
    // look at the result afterwards.
    SceneContext* scene = newSceneContext();
    ASSERT_NE(scene, nullptr);
    VertexBuffer* effect = newBuffer();
    scene->scriptShaders[0].inUse = 1;
    scene->scriptShaders[0].effect = effect;
    forgotten.clear();
    // Records each scene and effect pair it is given and frees nothing, so releasing the buffer
    // remains the work of the scene's deletion.
    setScriptEffectForgetter([](SceneContext* s, VertexBuffer* e) { forgotten.emplace_back(s, e); });
    deleteSceneContext(scene);
    setScriptEffectForgetter(nullptr);
    ASSERT_EQ(forgotten.size(), 1u);
    // The scene and the effect are gone by now; their old addresses are compared but not followed.
    EXPECT_EQ(forgotten[0].first, scene);
    EXPECT_EQ(forgotten[0].second, effect);
}

// The daylight test with a real shadow tree and stand-ins for the vegetals:
// the tree's one polygon, the plane x = 0 facing -x, shades every point at
// x <= 0; vegetal v stands at (v x 100, 0, 0) and shades every point it is
// asked about.
int vegetalAsked = 0;
bool vegetalAt(const SceneContext*, int v, Vector3* p)
{
    *p = {float(v) * 100.0f, 0.0f, 0.0f};
    return true;
}
// Used for two of the three services. It answers true only for the expected margin, so a caller
// passing another value would find the point at 19.5 lit and fail the test. The counter shows
// whether vegetals were consulted at all.
bool shades(SceneContext*, int, Vector3, float margin)
{
    vegetalAsked++;
    return margin == kDaylightVegetalMargin;
}

// Builds the one-polygon tree from a temporary list, which can be freed as soon as the tree has
// been added. An ASSERT here leaves only this helper, not the calling test.
void addHalfSpaceTree(LightBsp* bsp)
{
    ShadowPolygonList polygons;
    PayloadList_construct(&polygons);
    ShadowPolygon* wall = appendShadowPolygon(&polygons, {-1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 1);
    // All three corners have x = 0, so the triangle lies in the plane given by the normal and
    // point above.
    triangleListAppend(&wall->triangles, {{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
    ASSERT_TRUE(addShadowTree(bsp, &polygons));
    freeShadowPolygons(&polygons);
}

TEST(IsPointDaylit, TreesVegetalsAndTheReach)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    // The services are global. They are emptied further down, which also sets up the case without
    // any.
    setDaylightServices({vegetalAt, shades, shades});
    EXPECT_EQ(isPointDaylit(scene.get(), {-5, 0, 0}), 1);  // no world objects
    scene->worldCount = 1;
    EXPECT_EQ(isPointDaylit(scene.get(), {-5, 0, 0}), 1);  // before the daylight tree exists
    scene->dayLightBsp = newLightBsp();
    LightBsp* tree = scene->dayLightBsp;
    // An empty tree: every point lit without vegetals, too.
    EXPECT_EQ(isPointDaylit(scene.get(), {-5, 0, 0}), 1);
    addHalfSpaceTree(tree);
    EXPECT_EQ(isPointDaylit(scene.get(), {-5, 0, 0}), 0);  // in the shadow
    EXPECT_EQ(isPointDaylit(scene.get(), {5, 0, 0}), 1);

    // The plant count alone decides how many vegetals exist for the test, since vegetalAt computes
    // a position for any number.
    scene->plantCount = 2;  // vegetals at x = 0 and x = 100
    vegetalAsked = 0;
    // The point is 5 from vegetal 0 and so within reach, but the tree has already settled the
    // answer. The cheaper order is part of what is checked.
    EXPECT_EQ(isPointDaylit(scene.get(), {-5, 0, 0}), 0);  // not lit: no vegetal asked
    EXPECT_EQ(vegetalAsked, 0);
    EXPECT_EQ(isPointDaylit(scene.get(), {20, 0, 0}), 1);  // exactly 20.0 away: not tested
    EXPECT_EQ(vegetalAsked, 0);
    // The point is 19.5 from vegetal 0 and 80.5 from vegetal 1, so just one vegetal is near enough
    // to be asked. It shades the point.
    EXPECT_EQ(isPointDaylit(scene.get(), {19.5f, 0, 0}), 0);
    EXPECT_EQ(vegetalAsked, 1);
    EXPECT_EQ(isPointDaylit(scene.get(), {50, 0, 0}), 1);
    // This empties the tree but keeps the object, so the scene's pointer stays usable. The point
    // tested next is only 1 from vegetal 0, yet the count remains at 1 because an empty tree ends
    // the test early.
    clearLightBsp(tree);
    EXPECT_EQ(isPointDaylit(scene.get(), {1, 0, 0}), 1);  // empty tree with vegetals: lit
    EXPECT_EQ(vegetalAsked, 1);

    setDaylightServices({});
    addHalfSpaceTree(tree);
    EXPECT_EQ(isPointDaylit(scene.get(), {-5, 0, 0}), 0);  // no vegetal services: the tree still decides
    // The plant count is still 2 and vegetal 0 is only 5 away, but with null services nothing can
    // be asked, so the point stays lit.
    EXPECT_EQ(isPointDaylit(scene.get(), {5, 0, 0}), 1);
    deleteLightBsp(scene->dayLightBsp);
    scene->plantCount = 0;
    scene->worldCount = 0;
}

// The scene borrows the device, which is declared first and therefore destroyed last. The atlas is
// freed in TearDown while the device is still there.
struct LightmapPagesTest : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    SceneContextPtr scene = makeSceneContext();
    void SetUp() override
    {
        GlTest::SetUp();
        ASSERT_TRUE(scene);
        scene->device = device.get();
    }
    void TearDown() override { freeLightmapAtlas(device.get()); }
};

TEST_F(LightmapPagesTest, EightUniformTiles)
{
    // The values make truncation and clamping visible. Tile 0 is the ambient colour: 0.5 x 255 =
    // 127.5 gives 127, and 0.25 x 255 = 63.75 gives 63. Tile 1 is ambient times gain: 0.5 x 2 = 1
    // gives 255, 0.25 x 1 gives 63, and 1 x 0.5 gives 127.
    scene->ambient = {0.5f, 0.25f, 1.0f, 1.0f};
    scene->ambientSecond = {0.0f, 1.0f, 0.0f, 1.0f};
    scene->lightingGain = {2.0f, 1.0f, 0.5f};
    // A count other than 8, so the check after the reset shows that the value was written and not
    // merely left alone.
    scene->lightmapPageCount = 3;
    resetLightmapPages(scene.get());
    EXPECT_EQ(scene->lightmapPageCount, 8);
    LightmapTileList* tiles = device->lightmapAtlas.tiles;
    ASSERT_NE(tiles, nullptr);
    // The list may hold more tiles than the eight pages, so only a lower bound is required before
    // they are read.
    ASSERT_GE(tiles->count, 8);
    const uint8_t expected[8][4] = {{127, 63, 255, 255}, {255, 63, 127, 255}, {127, 127, 0, 255}, {0, 255, 0, 255},
                                    {0, 0, 0, 0},        {0, 0, 0, 0},        {0, 0, 0, 0},       {0, 0, 0, 0}};
    for (int k = 0; k < 8; k++) {
        LightmapTile* tile = getLightmapTile(tiles, k);
        ASSERT_NE(tile, nullptr) << k;
        ASSERT_NE(tile->copy, nullptr) << k;  // the device keeps copies by default
        // Compares the four bytes of the tile's first pixel; the remaining pixels are not
        // examined.
        for (int c = 0; c < 4; c++) EXPECT_EQ(tile->copy[c], expected[k][c]) << "tile " << k << " channel " << c;
    }
}

}  // namespace

// The release passes walk their tables in blocks and pass by empty ones: an
// entry set alone, at either edge of a block or at the table's end, is still
// released, whichever table it is in.
TEST(ReleaseSceneObjects, AnEntrySetAloneAnywhereIsReleased)
{
    // The lambdas below capture nothing and so fit into plain function pointers. One setter and
    // one check per row let a single loop cover tables of different element types.
    struct Case {
        const char* table;
        int n;
        void (*set)(SceneContext*, int);
        bool (*released)(const SceneContext*, int);
    };
    // Several indexes border on multiples of 64: 63 and 64, 127, and 191 = 3 x 64 - 1. Those
    // written as a constant minus 1 are the last entry of their table, where a walk that drops an
    // incomplete final block would miss them.
    const Case cases[] = {
        {"added object", 63, [](SceneContext* s, int n) { s->addedObjects[n] = box(1); },
         [](const SceneContext* s, int n) { return s->addedObjects[n] == nullptr; }},
        {"added draw buffer", 64, [](SceneContext* s, int n) { s->addedVertexBuffers[n] = newBuffer(); },
         [](const SceneContext* s, int n) { return s->addedVertexBuffers[n] == nullptr; }},
        {"added part key", kSceneAddedObjects - 1,
         [](SceneContext* s, int n) { s->addedPartKeys[n][3] = std::malloc(4); },
         [](const SceneContext* s, int n) { return s->addedPartKeys[n][3] == nullptr; }},
        {"added tag", 127, [](SceneContext* s, int n) { s->package.addedTags[n] = 9; },
         [](const SceneContext* s, int n) { return s->package.addedTags[n] == 0; }},
        {"added draw mode", 4000, [](SceneContext* s, int n) { s->addedDrawModes[n] = 2; },
         [](const SceneContext* s, int n) { return s->addedDrawModes[n] == 0; }},
        {"world object", kSceneWorldObjects - 1, [](SceneContext* s, int n) { s->worldObjects[n] = box(1); },
         [](const SceneContext* s, int n) { return s->worldObjects[n] == nullptr; }},
        {"world point cloud", 65, [](SceneContext* s, int n) { s->worldPointClouds[n] = newBuffer(); },
         [](const SceneContext* s, int n) { return s->worldPointClouds[n] == nullptr; }},
        {"world bone tree", 200, [](SceneContext* s, int n) { s->worldBoneTrees[n] = newBoneTree(); },
         [](const SceneContext* s, int n) { return s->worldBoneTrees[n] == nullptr; }},
        {"world node count", 191, [](SceneContext* s, int n) { s->worldNodeCounts[n] = 2; },
         [](const SceneContext* s, int n) { return s->worldNodeCounts[n] == 0; }},
        {"precalc copy", 8000, [](SceneContext* s, int n) { s->precalcCopies[n] = box(1); },
         [](const SceneContext* s, int n) { return s->precalcCopies[n] == nullptr; }},
        {"plant shadow buffer", 64, [](SceneContext* s, int n) { s->plantShadowBuffers[n] = newBuffer(); },
         [](const SceneContext* s, int n) { return s->plantShadowBuffers[n] == nullptr; }},
        {"plant shadow mask size", kScenePlants - 1, [](SceneContext* s, int n) { s->plantShadowMaskSizes[n] = 3; },
         [](const SceneContext* s, int n) { return s->plantShadowMaskSizes[n] == 0; }},
        {"light tree", kSceneLights - 1, [](SceneContext* s, int n) { s->lightBsps[n] = newLightBsp(); },
         [](const SceneContext* s, int n) { return s->lightBsps[n] == nullptr; }},
        {"daylight worker view", kLightWorkerViews - 1,
         [](SceneContext* s, int n) { s->daylightWorkerViews[n] = newLightBsp(); },
         [](const SceneContext* s, int n) { return s->daylightWorkerViews[n] == nullptr; }},
        {"light worker view, first of a run of rows", 16,
         [](SceneContext* s, int n) { s->lightWorkerViews[n][0] = newLightBsp(); },
         [](const SceneContext* s, int n) { return s->lightWorkerViews[n][0] == nullptr; }},
        {"light worker view, the last", kSceneLights - 1,
         [](SceneContext* s, int n) { s->lightWorkerViews[n][kLightWorkerViews - 1] = newLightBsp(); },
         [](const SceneContext* s, int n) { return s->lightWorkerViews[n][kLightWorkerViews - 1] == nullptr; }},
    };
    // A new scene per row keeps the entry alone across all tables, so no neighbour can cause its
    // block to be visited.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        SceneContextPtr scene = makeSceneContext();
        ASSERT_TRUE(scene);
        // The setters leave worldCount and addedCount untouched, so the release has to find the
        // entry by walking the table and not by trusting the counts.
        c.set(scene.get(), c.n);
        releaseSceneObjects(scene.get());
        // EXPECT lets the remaining rows run after a failure, and the trace names the table
        // concerned.
        EXPECT_TRUE(c.released(scene.get(), c.n));
    }
}
