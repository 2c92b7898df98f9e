// Clearing a scene: the two clearing routines against one table of cases,
// observed through the slots' pixels, the counts, the lights and the device
// textures; the table reset; and the per-object passes (vertex-buffer frees,
// bounding radii, draw batches, stored files).
#include "scene/scene_clear.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <cstdlib>
#include <memory>
#include <vector>

#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "mesh/prop_body.h"
#include "physics/light_bsp.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"
#include "scene/scene_switches.h"
#include "scene/texture_uploads.h"
#include "tests/render/device/gl_context.h"
#include "tests/scene/page_protection.h"

namespace {

// Exercises the routines that empty a scene and the smaller passes that release or invalidate what
// its objects hold. The fixture fills a scene and its device with known values, runs clearScene or
// clearSceneKeepShared, and compares pixels, counts, lights and device textures with a table of
// cases. The later tests use a scene without the fixture and cover lists, table resets, vertex
// buffers, radii, draw batches and shader contexts. Ownership matters throughout: some calls
// release what a slot points to, others only forget the pointer, and the tests allocate on the
// heap or the stack accordingly.
constexpr int kUsedTextures[] = {0, 5, 447};

// The block comes from malloc because freeSlot hands such buffers to std::free; one made with
// new[] could not be released that way.
uint8_t* bytes(size_t n, uint8_t fill = 7)
{
    auto* p = static_cast<uint8_t*>(std::malloc(n));
    for (size_t i = 0; i < n; i++) p[i] = fill;
    return p;
}

// The device is declared before the scene, so it is destroyed after it and the scene's pointer
// stays valid to the end.
struct ClearTest : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    SceneContextPtr scene = makeSceneContext();
    std::vector<uint8_t> image = std::vector<uint8_t>(2 * 2 * 4, 200);

    void SetUp() override
    {
        GlTest::SetUp();
        ASSERT_TRUE(scene);
        // The scene only borrows the device; the unique_ptr keeps ownership.
        scene->device = device.get();
    }
    void TearDown() override
    {
        // What a clear kept belongs to the test now.
        for (TextureSlot& slot : scene->textureTables.textures) freeSlot(&slot);
        for (TextureSlot& slot : scene->textureTables.bumps) freeSlot(&slot);
        for (MeshObject*& material : scene->materials) {
            deleteMeshObject(material);
            material = nullptr;
        }
        freeTextureManager(device->ownSceneManager);
        freeTextureManager(device->ownLightmapManager);
    }
    // Works on slots a clear has already emptied, since free accepts null. It releases only the
    // four buffers; the other fields need resetTextureSlot.
    static void freeSlot(TextureSlot* slot)
    {
        std::free(slot->pixels);
        std::free(slot->lowPixels);
        std::free(slot->storedBytes);
        std::free(slot->storedBytes2);
        slot->pixels = slot->lowPixels = slot->storedBytes = slot->storedBytes2 = nullptr;
    }
    void upload(int number) { setTextureImage(device.get(), number, 2, 2, image.data(), 2, 2, kTextureAlpha); }

    // Textures and bump maps in use with every buffer and device copy, three
    // world and two added objects counted, five lights, a material and a
    // computed occlusion record.
    void fill()
    {
        // The first and last slot and one between, so a loop that starts late or stops early is
        // noticed.
        for (int n : kUsedTextures) {
            TextureSlot& t = scene->textureTables.textures[(size_t)n];
            t.inUse = 1;
            t.width = t.height = 2;
            t.pixels = bytes(16);
            t.lowPixels = bytes(4);
            t.storedBytes = bytes(10);
            t.storedBytes2 = bytes(10);
            // This and the next values all differ from what a reset gives (100 for the percentage,
            // 1 for detailLoaded, 0 for the rest), so the check can tell a reset slot from an
            // untouched one.
            t.alphaPercent = 40;
            t.gain = 3;
            t.kind = 2;
            t.readerWord = 99;
            t.detailLoaded = 0;
            scene->textureDeviceIds[n] = 77;
            TextureSlot& b = scene->textureTables.bumps[(size_t)n];
            b.inUse = 1;
            b.width = b.height = 2;
            b.pixels = bytes(4);
            b.lowPixels = bytes(4);
            scene->bumpDeviceIds[n] = 78;
            // Each slot has six device numbers, one per range: slot 5 uses 5, 2053, 2949, 453,
            // 2501 and 1125. The ranges lie at least 448 apart, so the copies of different slots
            // never collide.
            for (int number : {n, 2048 + n, 2944 + n, 448 + n, 2496 + n, 1120 + n}) upload(number);
        }
        scene->extraTextureCopies = 1;
        // Only the counts are set and no objects are put behind them, so the clears have to cope
        // with null entries below the count.
        scene->worldCount = 3;
        scene->addedCount = 2;
        scene->lightCount = 5;
        // The device keeps a light count of its own, set here too so that each clear can be
        // checked on both sides.
        device->lightCount = 5;
        scene->materials[9] = newMeshObject();
        scene->worldOcclusion[4].computed = 1;
        scene->addedOcclusion[4].computed = 1;
    }
    bool deviceHas(int n) const { return isTextureLoaded(device.get(), n); }
};

enum Routine { kClearScene, kClearKeepShared };

// The first fields are the input of a case and the rest the state expected after it. clearTextures
// is passed on only in the clearScene rows; clearSceneKeepShared takes no such argument.
struct ClearCase {
    const char* name;
    Routine routine;
    int rawCacheMode;
    int clearTextures;  // clearScene's argument
    int cleanWorld, cleanAdded, cleanLights, cleanTextures;
    // Expected afterwards.
    bool texturesEmptied;  // inUse 0 and no device copies
    bool texturePixelsKept;
    bool bumpPixelsKept;
    int worldCount, addedCount, lightCount;
    bool materialsKept;
};

// The cache mode decides which full-size pixels survive. Under 555 clearScene keeps those of
// textures and bump maps, while the keep-shared clear keeps only the bump maps'; under 1 the
// keep-shared clear keeps both. The clean switches steer the keep-shared clear alone, and
// materials survive only clearScene.
const ClearCase kClearCases[] = {
    {"clearScene keeps textures when not asked", kClearScene, 0, 0, 1, 1, 1, 1, false, true, true, 0, 0, 0, true},
    {"clearScene frees textures and pixels", kClearScene, 0, 1, 1, 1, 1, 1, true, false, false, 0, 0, 0, true},
    {"clearScene under cache mode 555 keeps pixels", kClearScene, 555, 1, 1, 1, 1, 1, true, true, true, 0, 0, 0, true},
    {"clearScene ignores the clean switches", kClearScene, 0, 1, 0, 0, 0, 0, true, false, false, 0, 0, 0, true},
    {"keep-shared with every switch set", kClearKeepShared, 0, 0, 1, 1, 1, 1, true, false, false, 0, 0, 0, false},
    {"keep-shared under 555 frees texture pixels only", kClearKeepShared, 555, 0, 1, 1, 1, 1, true, false, true, 0, 0,
     0, false},
    {"keep-shared under cache mode 1 keeps pixels", kClearKeepShared, 1, 0, 1, 1, 1, 1, true, true, true, 0, 0, 0,
     false},
    {"keep-shared with every switch clear", kClearKeepShared, 0, 0, 0, 0, 0, 0, false, true, true, 3, 2, 5, false},
    {"keep-shared keeping the world objects", kClearKeepShared, 0, 0, 0, 1, 0, 1, true, false, false, 3, 0, 5, false},
};

TEST_F(ClearTest, TheTwoRoutinesAgainstTheirDifferences)
{
    for (const ClearCase& c : kClearCases) {
        SCOPED_TRACE(c.name);
        // fill overwrites the slots' pointers without freeing them, so each round has to end with
        // the clean-up at the bottom of the loop.
        fill();
        scene->rawTextureCacheMode = c.rawCacheMode;
        scene->cleanWorld = c.cleanWorld;
        scene->cleanAdded = c.cleanAdded;
        scene->cleanLights = c.cleanLights;
        scene->cleanTextures = c.cleanTextures;
        if (c.routine == kClearScene) clearScene(scene.get(), c.clearTextures);
        else clearSceneKeepShared(scene.get());

        EXPECT_EQ(scene->worldCount, c.worldCount);
        EXPECT_EQ(scene->addedCount, c.addedCount);
        EXPECT_EQ(scene->lightCount, c.lightCount);
        EXPECT_EQ(device->lightCount, c.lightCount);
        EXPECT_EQ(scene->materials[9] != nullptr, c.materialsKept);
        // clearScene leaves the occlusion records as computed, while the keep-shared clear resets
        // them in every row, even where it keeps the world and added objects.
        EXPECT_EQ(scene->worldOcclusion[4].computed, c.routine == kClearScene ? 1 : 0);
        EXPECT_EQ(scene->addedOcclusion[4].computed, c.routine == kClearScene ? 1 : 0);
        for (int n : kUsedTextures) {
            SCOPED_TRACE(n);
            const TextureSlot& t = scene->textureTables.textures[(size_t)n];
            const TextureSlot& b = scene->textureTables.bumps[(size_t)n];
            EXPECT_EQ(t.pixels != nullptr, c.texturePixelsKept);
            EXPECT_EQ(b.pixels != nullptr, c.bumpPixelsKept);
            EXPECT_EQ(t.inUse == 0, c.texturesEmptied);
            EXPECT_EQ(b.inUse == 0, c.texturesEmptied);
            for (int number : {n, 2048 + n, 2944 + n, 448 + n, 2496 + n, 1120 + n})
                EXPECT_EQ(deviceHas(number), !c.texturesEmptied) << number;
            // An emptied texture loses its stored bytes, low pixels and device numbers even in the
            // rows where the cache mode keeps the full-size pixels.
            if (c.texturesEmptied) {
                EXPECT_EQ(t.storedBytes, nullptr);
                EXPECT_EQ(t.storedBytes2, nullptr);
                EXPECT_EQ(t.lowPixels, nullptr);
                EXPECT_EQ(b.lowPixels, nullptr);
                EXPECT_EQ(t.alphaPercent, 100);
                EXPECT_EQ(t.gain, 0);
                EXPECT_EQ(t.kind, 0);
                EXPECT_EQ(t.readerWord, 0u);
                EXPECT_EQ(t.detailLoaded, 1);
                EXPECT_EQ(scene->textureDeviceIds[n], 0u);
                EXPECT_EQ(scene->bumpDeviceIds[n], 0u);
            } else {
                EXPECT_NE(t.storedBytes, nullptr);
                EXPECT_EQ(t.alphaPercent, 40);
                EXPECT_EQ(scene->textureDeviceIds[n], 77u);
            }
        }
        // Back to a known state for the next case.
        for (TextureSlot& slot : scene->textureTables.textures) freeSlot(&slot), resetTextureSlot(&slot);
        for (TextureSlot& slot : scene->textureTables.bumps) freeSlot(&slot), resetTextureSlot(&slot);
        freeTextures(device.get());
        // In the keep-shared rows this is already null; in the others the material must go before
        // the next fill stores a new one over it.
        deleteMeshObject(scene->materials[9]);
        scene->materials[9] = nullptr;
    }
}

TEST_F(ClearTest, LightsSurviveOnceAndForSecondaryContexts)
{
    scene->lightCount = 4;
    device->lightCount = 4;
    // The flag works for one clear: the first keeps the four lights and sets it back to 0, the
    // second removes them.
    scene->keepLightsOnce = 1;
    clearScene(scene.get(), 0);
    EXPECT_EQ(scene->lightCount, 4);
    EXPECT_EQ(scene->keepLightsOnce, 0);
    clearScene(scene.get(), 0);
    EXPECT_EQ(scene->lightCount, 0);
    EXPECT_EQ(device->lightCount, 0);

    // A secondary scene's clear leaves the device's lights, which are the main scene's.
    scene->secondaryContext = 1;
    // Different counts on the two sides show which one the clear writes: the scene's 3 becomes 0
    // while the device's 6 stays.
    scene->lightCount = 3;
    device->lightCount = 6;
    clearSceneKeepShared(scene.get());
    EXPECT_EQ(scene->lightCount, 0);
    EXPECT_EQ(device->lightCount, 6);
    scene->keepLightsOnce = 1;  // not consulted by the keep-shared clear
    scene->lightCount = 3;
    clearSceneKeepShared(scene.get());
    EXPECT_EQ(scene->lightCount, 0);
}

// The world objects the keep-shared clear keeps (cleanWorld 0) lose their
// pending lightmap tiles, unless they take no lightmaps (own normals, a
// skeleton or a link word); the lists end empty with no current tile.
TEST_F(ClearTest, KeptWorldObjectsLoseTheirPendingLightmapTiles)
{
    MeshObject* objects[4];
    for (int wo = 0; wo < 4; wo++) {
        objects[wo] = newMeshObject();
        scene->worldObjects[wo] = objects[wo];
        scene->worldNormal[wo] = 0;
        // The list holds the block from here on; the test releases what remains only through
        // freePendingLightmapTiles.
        ASSERT_TRUE(addPendingLightmapTile(scene.get(), wo, 1, bytes(16)));
        ASSERT_TRUE(addPendingLightmapTile(scene.get(), wo, 2, bytes(16)));
        // A current tile other than -1, so that the return to -1 can be seen on object 0.
        scene->worldPendingTiles[wo].current = 1;
    }
    // Objects 1, 2 and 3 each get a single reason to be passed over (own normals, a link word, a
    // skeleton), so each condition is tested alone. Object 0 has none and is the one that loses
    // its tiles.
    scene->worldNormal[1] = 1;
    scene->worldLinkWords[2] = 3;
    BoneTree* tree = newBoneTree();
    scene->worldBoneTrees[3] = tree;
    scene->worldCount = 4;
    scene->cleanWorld = 0;
    scene->cleanAdded = scene->cleanLights = scene->cleanTextures = 1;
    clearSceneKeepShared(scene.get());
    ASSERT_EQ(scene->worldCount, 4);
    EXPECT_EQ(scene->worldPendingTiles[0].head, nullptr);
    EXPECT_EQ(scene->worldPendingTiles[0].count, 0);
    EXPECT_EQ(scene->worldPendingTiles[0].current, -1);
    for (int wo = 1; wo < 4; wo++) EXPECT_EQ(scene->worldPendingTiles[wo].count, 2) << wo;
    // The tree is taken out of the scene before it is deleted, so the scene never holds a pointer
    // to a freed tree.
    scene->worldBoneTrees[3] = nullptr;
    deleteBoneTree(tree);
    for (int wo = 0; wo < 4; wo++) {
        freePendingLightmapTiles(scene.get(), wo);
        deleteMeshObject(objects[wo]);
        scene->worldObjects[wo] = nullptr;
    }
    scene->worldCount = 0;
}

// The lighting reset before a super-render rebuild: glow state 0, every
// pending lightmap tile and every worker view of the shadow trees freed, the
// eight default lightmap pages made.
TEST_F(ClearTest, LightingResetFreesTilesAndWorkerViewsAndMakesTheDefaultPages)
{
    scene->glowState = 2;
    scene->lightmapPageCount = 30;
    // Tiles on the first and the last world object show that the reset covers the whole table,
    // whatever worldCount says; it is not raised here.
    ASSERT_TRUE(addPendingLightmapTile(scene.get(), 0, 4, bytes(64)));
    ASSERT_TRUE(addPendingLightmapTile(scene.get(), 8191, 1, bytes(16)));
    scene->daylightWorkerViews[3] = newLightBsp();
    scene->lightWorkerViews[200][31] = newLightBsp();
    resetSceneLightingState(scene.get());
    EXPECT_EQ(scene->glowState, 0);
    EXPECT_EQ(scene->worldPendingTiles[0].count, 0);
    EXPECT_EQ(scene->worldPendingTiles[8191].head, nullptr);
    EXPECT_EQ(scene->daylightWorkerViews[3], nullptr);
    EXPECT_EQ(scene->lightWorkerViews[200][31], nullptr);
    EXPECT_EQ(scene->lightmapPageCount, 8);
}

// Without a device neither routine touches one.
TEST(SceneClear, NoDeviceIsNoFault)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    TextureSlot& t = scene->textureTables.textures[3];
    t.inUse = 1;
    t.pixels = bytes(16);
    scene->lightCount = 2;
    // scene->device is never set in this test, so the pixels and the light count must be cleared
    // without going through a device.
    clearScene(scene.get(), 1);
    EXPECT_EQ(t.pixels, nullptr);
    EXPECT_EQ(scene->lightCount, 0);
    clearSceneKeepShared(scene.get());
    clearScene(scene.get(), 1);  // a second clear of an empty scene does nothing
}

TEST(SceneClear, ListsLinksFilesAndBodiesAreEmptied)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    ASSERT_TRUE(packageFilesAdd(&scene->packageFiles, "a.kru", "x", 1));
    // Appends a blank entry, with an empty name and length 0, and returns it for the caller to
    // fill. The pointer is not to be used after the clear below, which empties the list.
    PackageFileEntry* entry = appendFileNode(&scene->packageFiles);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name, "");
    EXPECT_EQ(entry->length, 0);
    EXPECT_EQ(scene->packageFiles.count, 2);
    scene->objectLinks[10].key = 4;
    scene->objectLinks[10].linkCount = 2;
    scene->objectLinks[10].kind = 1;
    scene->objectLinkCount = 11;
    // One node serves as both ends of the list. It is allocated on the heap and never deleted
    // here, since the clear takes it over.
    scene->secondarySceneList.first = scene->secondarySceneList.last = new SceneListNode{};
    scene->secondarySceneList.count = 1;
    scene->secondarySceneList.current = 0;
    // The slot and its body are handed to the scene in the same way: the clear has to release both
    // and null the entry.
    CloneSlot* impostor = new CloneSlot{};
    impostor->body = PropBody_construct(new PropBody);
    scene->impostorBodies[100] = impostor;
    scene->glowState = 3;
    scene->superRendu = 1;
    // The clear puts the page size back to 16 rather than 0, and the page count to 8.
    scene->lightmapPageSize = 64;
    scene->textureDetailMarks[7] = 1;
    scene->bumpDetailState[446] = 2;
    clearScene(scene.get(), 0);
    EXPECT_EQ(scene->packageFiles.count, 0);
    EXPECT_EQ(scene->objectLinks[10].key, 0);
    EXPECT_EQ(scene->objectLinks[10].linkCount, 0);
    EXPECT_EQ(scene->objectLinks[10].kind, 1);  // the other fields keep their values
    EXPECT_EQ(scene->objectLinkCount, 0);
    EXPECT_EQ(scene->secondarySceneList.first, nullptr);
    EXPECT_EQ(scene->secondarySceneList.count, 0);
    EXPECT_EQ(scene->secondarySceneList.current, -1);
    EXPECT_EQ(scene->impostorBodies[100], nullptr);
    EXPECT_EQ(scene->glowState, 0);
    EXPECT_EQ(scene->superRendu, 0);
    EXPECT_EQ(scene->lightmapPageSize, 16);
    EXPECT_EQ(scene->lightmapPageCount, 8);
    EXPECT_EQ(scene->textureDetailMarks[7], 0);
    EXPECT_EQ(scene->bumpDetailState[446], 0);
}

TEST(SceneClear, TableResetFollowsTheCleanSwitches)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    MeshObject world, added;
    MeshObject_construct(&world);
    MeshObject_construct(&added);
    // Both objects are locals, so the reset may only forget these pointers; the test destructs the
    // objects itself at the end.
    scene->worldObjects[1] = &world;
    scene->addedObjects[1] = &added;
    scene->worldCount = scene->addedCount = 2;
    // The row is the scene's own storage, not a copy: what is written through keys is read back
    // below as worldKeyTables[1]. An object number past the table, 8192, gives null.
    void** keys = worldKeyTableRow(scene.get(), 1);
    ASSERT_NE(keys, nullptr);
    keys[1023] = &world;
    EXPECT_EQ(worldKeyTableRow(scene.get(), 8192), nullptr);
    // Only the world switch is turned off. cleanAdded keeps the value it has in a new scene, and
    // the added table is emptied.
    scene->cleanWorld = 0;
    scene->focusObject = 5;
    scene->NBClones = 4;
    scene->visibilityLimits[2] = 3;
    scene->scriptShaders[3].inUse = 1;
    resetSceneTables(scene.get());
    EXPECT_EQ(scene->worldObjects[1], &world);  // kept with the world switch clear
    EXPECT_EQ(scene->worldKeyTables[1][1023], &world);
    EXPECT_EQ(scene->worldCount, 2);
    EXPECT_EQ(scene->addedObjects[1], nullptr);
    EXPECT_EQ(scene->addedCount, 0);
    // Not every reset value is zero: the part flags go to 6, the visibility limit to 15 and the
    // focus object to -1.
    EXPECT_EQ(scene->addedPartFlags[1], 6);
    EXPECT_EQ(scene->focusObject, -1);
    EXPECT_EQ(scene->NBClones, 0);
    EXPECT_EQ(scene->visibilityLimits[2], 15);
    EXPECT_EQ(scene->scriptShaders[3].inUse, 0);
    // The same call with the switch on now drops the world object and its key table row, which
    // shows that the switch alone had kept them.
    scene->cleanWorld = 1;
    resetSceneTables(scene.get());
    EXPECT_EQ(scene->worldObjects[1], nullptr);
    EXPECT_EQ(scene->worldKeyTables[1][1023], nullptr);
    EXPECT_EQ(scene->worldKeyTableUsed[1], 0);
    MeshObject_destruct(&world);
    MeshObject_destruct(&added);
}

// Every light's shadow trees are freed, all 1,024 of them.
TEST(SceneClear, TableResetFreesEveryLightsShadowTrees)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    // Both ends of the table and the two sides of 256, so a loop that stops at 256 lights would
    // leave the trees of 256 and 1023 behind.
    for (int light : {0, 255, 256, 1023}) scene->lightBsps[light] = newLightBsp();
    scene->dayLightBsp = newLightBsp();
    resetSceneTables(scene.get());
    for (int light : {0, 255, 256, 1023}) EXPECT_EQ(scene->lightBsps[light], nullptr) << light;
    EXPECT_EQ(scene->dayLightBsp, nullptr);
}

// The free routines release these buffers, so they live on the heap. The braces zero the record,
// leaving no batches and no level-of-detail links to follow.
VertexBuffer* newBuffer() { return new VertexBuffer{}; }

TEST(SceneClear, VertexBufferFrees)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    // A face-normal buffer that is the vertex buffer itself is released once.
    VertexBuffer* shared = newBuffer();
    scene->worldVertexBuffers[2] = shared;
    scene->worldFaceNormalBuffers[2] = shared;
    scene->worldShadowBuffers[2] = newBuffer();
    scene->worldExtraBuffers[2] = newBuffer();
    freeWOVertexBuffers(scene.get(), 2);
    EXPECT_EQ(scene->worldVertexBuffers[2], nullptr);
    EXPECT_EQ(scene->worldFaceNormalBuffers[2], nullptr);
    EXPECT_EQ(scene->worldShadowBuffers[2], nullptr);
    EXPECT_EQ(scene->worldExtraBuffers[2], nullptr);
    // The ordinary case, with two separate buffers, where both have to be released.
    scene->worldVertexBuffers[3] = newBuffer();
    scene->worldFaceNormalBuffers[3] = newBuffer();
    freeWOVertexBuffers(scene.get(), 3);
    EXPECT_EQ(scene->worldFaceNormalBuffers[3], nullptr);
    // Numbers just outside the table on either side must be ignored; reaching the next statement
    // is the check.
    freeWOVertexBuffers(scene.get(), -1);
    freeWOVertexBuffers(scene.get(), 8192);

    // A copy's buffers are its source's: left alone.
    MeshObject source, copy;
    MeshObject_construct(&source);
    MeshObject_construct(&copy);
    // A sourceIndex of 0 marks this object as a copy of added object 0.
    copy.sourceIndex = 0;
    scene->addedObjects[0] = &source;
    scene->addedObjects[1] = &copy;
    scene->addedCount = 2;
    VertexBuffer* sourceBuffer = newBuffer();
    scene->addedVertexBuffers[0] = sourceBuffer;
    // Both slots hold the same pointer, so a release through the copy would leave the source with
    // a freed buffer, which the call on object 0 below would then free again.
    scene->addedVertexBuffers[1] = sourceBuffer;
    freeAddedVertexBuffers(scene.get(), 1);
    EXPECT_EQ(scene->addedVertexBuffers[1], sourceBuffer);
    freeAddedVertexBuffers(scene.get(), 5);  // no object there
    // Only empty slots are filled: the vertex buffer slot keeps sourceBuffer, and the other three
    // get buffers of their own.
    for (VertexBuffer** slot : {&scene->addedVertexBuffers[0], &scene->addedMorphBuffers[0], &scene->addedKeyBuffers[0],
                                &scene->addedDiffuseBuffers[0]})
        if (!*slot) *slot = newBuffer();
    // The draw buffer's level-of-detail copy goes with it (LeakSanitizer
    // sees a copy whose record stays behind).
    VertexBuffer* lod = newBuffer();
    // The two buffers point at each other, the copy through lodSource and the draw buffer through
    // lodCopy.
    lod->lodSource = scene->addedVertexBuffers[0];
    scene->addedVertexBuffers[0]->lodCopy = lod;
    freeAddedVertexBuffers(scene.get(), 0);
    EXPECT_EQ(scene->addedVertexBuffers[0], nullptr);
    EXPECT_EQ(scene->addedMorphBuffers[0], nullptr);
    EXPECT_EQ(scene->addedKeyBuffers[0], nullptr);
    EXPECT_EQ(scene->addedDiffuseBuffers[0], nullptr);
    // The copy's slot still holds the address of the buffer just freed through its source, so it
    // is cleared by hand before the scene goes.
    scene->addedVertexBuffers[1] = nullptr;
    MeshObject_destruct(&source);
    MeshObject_destruct(&copy);
}

TEST(SceneClear, BoundingRadiiFollowTheirSource)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    MeshObject objects[3];
    for (MeshObject& o : objects) MeshObject_construct(&o);
    objects[0].radius = 4.0f;
    objects[1].radius = 9.0f;
    objects[2].radius = 1.0f;
    // The index counts in the added table, not the world table. The radii tell them apart: the
    // result must be 9, from added object 0, and not 4, from world object 0.
    objects[2].sourceIndex = 0;  // a copy of added object 0
    scene->worldObjects[0] = &objects[0];
    scene->worldCount = 1;
    scene->addedObjects[0] = &objects[1];
    scene->addedObjects[1] = &objects[2];
    scene->addedCount = 2;
    syncObjectBoundingRadii(scene.get());
    EXPECT_EQ(objects[0].drawRadius, 4.0f);
    EXPECT_EQ(objects[1].drawRadius, 9.0f);
    EXPECT_EQ(objects[2].drawRadius, 9.0f);  // the copy takes its source's
    for (MeshObject& o : objects) MeshObject_destruct(&o);
}

TEST(SceneClear, DrawBatchesAreInvalidated)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    RenderDevice* device = new RenderDevice;
    scene->device = device;
    // The batches form a chain, first to second, and both must be marked. Their start values 3 and
    // 4 differ from the -1 that means not prepared.
    DrawBatch second{4, nullptr}, first{3, &second};
    DrawBatch lodBatch{8, nullptr};
    VertexBuffer lodSource{};
    lodSource.batchesPrepared = 1;
    lodSource.firstBatch = &lodBatch;
    VertexBuffer buffer{};
    buffer.batchesPrepared = 1;
    buffer.firstBatch = &first;
    buffer.lodSource = &lodSource;
    // With the switch off, only the buffer's own chain is invalidated; the batch of its lodSource
    // keeps its 8.
    device->lodOn = false;
    invalidateVertexBufferBatches(scene.get(), &buffer);
    EXPECT_EQ(first.preparedIndex, -1);
    EXPECT_EQ(second.preparedIndex, -1);
    EXPECT_EQ(lodBatch.preparedIndex, 8);
    device->lodOn = true;  // shared shaders across levels: the source's batches
    invalidateVertexBufferBatches(scene.get(), &buffer);
    EXPECT_EQ(lodBatch.preparedIndex, -1);
    lodBatch.preparedIndex = 8;
    // The prepared flag is checked for each buffer separately: the source's batch is skipped
    // although the switch is on and its index was put back to 8.
    lodSource.batchesPrepared = 0;  // not prepared: nothing to mark
    invalidateVertexBufferBatches(scene.get(), &buffer);
    EXPECT_EQ(lodBatch.preparedIndex, 8);
    // A null buffer is accepted and ignored.
    invalidateVertexBufferBatches(scene.get(), nullptr);
    delete device;
}

// The material list numbers a batch and its subset alike (the device's
// subset filter compares the subset's tag): invalidating puts both back.
TEST(SceneClear, InvalidatedBatchesGiveTheirSubsetsBackTheirTag)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    VertexBufferSubset subset{};
    subset.tag = 2;
    DrawBatch withSubset{2, nullptr};
    withSubset.subset = &subset;
    // The batch without a subset comes first, so the walk has to get past a null subset to reach
    // the one that carries a tag.
    DrawBatch plain{1, &withSubset};
    VertexBuffer buffer{};
    buffer.batchesPrepared = 1;
    buffer.firstBatch = &plain;
    invalidateVertexBufferBatches(scene.get(), &buffer);
    EXPECT_EQ(plain.preparedIndex, -1);
    EXPECT_EQ(withSubset.preparedIndex, -1);
    EXPECT_EQ(subset.tag, -1);
}

TEST(SceneClear, ShaderContextsAreForgotten)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    VertexBuffer effect{};
    // The effect is a local, so the clear may only drop the pointer and must not release it. Entry
    // 63 is the last one that a count of 64 covers.
    scene->shaderContexts[63] = &effect;
    scene->shaderContextCount = 64;
    clearMaterialShaderContexts(scene.get());
    EXPECT_EQ(scene->shaderContexts[63], nullptr);
    EXPECT_EQ(scene->shaderContextCount, 0);
    MeshObject object;
    MeshObject_construct(&object);
    // The same holds for an object's effects: the pointers become null, and the number beside a
    // pass goes to -1 because 0 would be an ordinary number.
    object.passEffects[8] = &effect;
    object.passEffectNumbers[8] = 3;
    object.edgesEffect = &effect;
    scene->addedObjects[0] = &object;
    scene->addedCount = 1;
    clearObjectMaterialShaderContexts(scene.get());
    EXPECT_EQ(object.passEffects[8], nullptr);
    EXPECT_EQ(object.passEffectNumbers[8], -1);
    EXPECT_EQ(object.edgesEffect, nullptr);
    MeshObject_destruct(&object);
}

}  // namespace

// The keep-shared clear empties a link record only where its key or count
// is set: over a fresh scene the link table, made read-only around the
// call, is never written (a store would fault); set records are emptied as
// before, their other fields kept.
TEST(SceneClear, KeepSharedClearStoresNoUnsetLink)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    SceneContext* s = scene.get();
    ASSERT_TRUE(protectPagesInside(s->objectLinks, s->objectLinks + kSceneObjectLinks, PROT_READ));
    clearSceneKeepShared(s);
    // Write access has to return before the records are set below and before the scene is
    // destroyed.
    ASSERT_TRUE(protectPagesInside(s->objectLinks, s->objectLinks + kSceneObjectLinks, PROT_READ | PROT_WRITE));
    EXPECT_EQ(s->objectLinkCount, 0);

    s->objectLinks[3] = {};
    s->objectLinks[3].key = 7;
    s->objectLinks[3].linkCount = 2;
    s->objectLinks[3].kind = -5;
    // This record has a count but no key, and it lies far beyond the objectLinkCount of 4. It is
    // emptied only if the clear tests both fields and walks the whole table instead of stopping at
    // the count.
    s->objectLinks[kSceneObjectLinks - 1].linkCount = 1;
    s->objectLinkCount = 4;
    clearSceneKeepShared(s);
    EXPECT_EQ(s->objectLinks[3].key, 0);
    EXPECT_EQ(s->objectLinks[3].linkCount, 0);
    EXPECT_EQ(s->objectLinks[3].kind, -5);
    EXPECT_EQ(s->objectLinks[kSceneObjectLinks - 1].linkCount, 0);
    EXPECT_EQ(s->objectLinkCount, 0);
}
