// The SceneContext: a fresh scene's defaults, the marks test, what the
// construction costs in memory, the clone-slot resets, the buffers a scene
// owns, the checked accessors, and the files of its package with the include
// source built on them.
#include "scene/scene_context.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "assets/package_files.h"
#include "mesh/mesh_object.h"
#include "mesh/prop_body.h"
#include "scene/engine_paths.h"
#include "scene/scene_clear.h"
#include "scene/scene_includes.h"
#include "tests/scene/page_protection.h"

namespace {

// Takes the table by reference to array, so N is deduced and the whole table is tested, entries
// past the scene's used count included. The first entry that fails the test ends the walk.
template <typename T, size_t N, typename F>
bool all(const T (&table)[N], F test)
{
    for (const T& entry : table)
        if (!test(entry)) return false;
    return true;
}

// Every clone slot, reached by number: each block is made on the way.
template <typename F>
bool all(const CloneSlotTable& table, F test)
{
    // Goes by number through the table's own indexing, since the slots lie in separate blocks and
    // not in one plain array. Numbers run from 0 to kSceneClones - 1, and the first failing slot
    // ends the walk, so later blocks are then not reached.
    for (int n = 0; n < kSceneClones; n++)
        if (!test(table[n])) return false;
    return true;
}

// Holds each default as a named predicate in a table and runs them all in one loop at the end. A
// new default needs only one more row, and the row's text is what a failure prints.
TEST(SceneContext, FreshSceneHasTheDefaults)
{
    // The holder owns the scene for the whole test; the reference and the lambdas below only
    // borrow it, so they must not outlive this body.
    SceneContextPtr holder = makeSceneContext();
    ASSERT_TRUE(holder);
    const SceneContext& s = *holder;
    struct Case {
        const char* field;
        // Each lambda has a type of its own; std::function gives them one common type so that they
        // can share an array.
        std::function<bool()> holds;
    } cases[] = {
        {"worldCount 0", [&] { return s.worldCount == 0; }},
        {"addedCount 0", [&] { return s.addedCount == 0; }},
        {"NBClones 0", [&] { return s.NBClones == 0; }},
        {"lightCount 0", [&] { return s.lightCount == 0; }},
        {"shaderContextCount 0", [&] { return s.shaderContextCount == 0; }},
        {"worldVisible all 1", [&] { return all(s.worldVisible, [](uint8_t v) { return v == 1; }); }},
        {"addedVisible all 1", [&] { return all(s.addedVisible, [](uint8_t v) { return v == 1; }); }},
        {"worldAnimated all 1", [&] { return all(s.worldAnimated, [](uint8_t v) { return v == 1; }); }},
        {"addedAnimated all 1", [&] { return all(s.addedAnimated, [](uint8_t v) { return v == 1; }); }},
        {"worldNormal all 1", [&] { return all(s.worldNormal, [](uint8_t v) { return v == 1; }); }},
        {"only-shadow bytes all 0",
         [&] {
             return all(s.worldOnlyShadows, [](uint8_t v) { return v == 0; }) &&
                    all(s.addedOnlyShadows, [](uint8_t v) { return v == 0; });
         }},
        {"clone scale (1, 1, 1)",
         [&] {
             return all(s.clones,
                        [](const CloneSlot& c) { return c.scale.x == 1 && c.scale.y == 1 && c.scale.z == 1; });
         }},
        {"clone height 1.5", [&] { return all(s.clones, [](const CloneSlot& c) { return c.height == 1.5f; }); }},
        {"clone shaders -1",
         [&] { return all(s.clones, [](const CloneSlot& c) { return c.shader == -1 && c.shadowShader == -1; }); }},
        {"clone object -1, sourceSet 1, castShadow 1, drawEnviro 1",
         [&] {
             return all(s.clones, [](const CloneSlot& c) {
                 return c.object == -1 && c.sourceSet == 1 && c.castShadow == 1 && c.drawEnviro == 1 && c.inUse == 0;
             });
         }},
        {"clone occlusion radius -1 and identity matrix",
         [&] {
             return all(s.clones, [](const CloneSlot& c) {
                 // A sample of the sixteen elements: 0, 5 and 15 lie on the diagonal and must be
                 // 1, while 12 lies off it and must be 0.
                 return c.occlusionRadius == -1.0f && c.worldMatrix[0] == 1 && c.worldMatrix[5] == 1 &&
                        c.worldMatrix[12] == 0 && c.worldMatrix[15] == 1;
             });
         }},
        {"texture alphaPercent 100",
         [&] {
             // Textures and bumps are two separate tables, so each gets its own loop, and a single
             // wrong slot in either fails the case.
             for (const TextureSlot& t : s.textureTables.textures)
                 if (t.alphaPercent != 100) return false;
             for (const TextureSlot& t : s.textureTables.bumps)
                 if (t.alphaPercent != 100) return false;
             return true;
         }},
        {"texture detailLoaded 1",
         [&] {
             // Besides the flag, a fresh slot must not be in use, so one stray inUse fails this
             // case too.
             for (const TextureSlot& t : s.textureTables.textures)
                 if (t.detailLoaded != 1 || t.inUse) return false;
             return true;
         }},
        {"dayLightColor (1, 1, 0.9)",
         [&] { return s.dayLightColor.x == 1.0f && s.dayLightColor.y == 1.0f && s.dayLightColor.z == 0.9f; }},
        {"dayLightVector normalised",
         [&] {
             // The expected direction is (1.2, 1, -1.3) scaled to length 1 in x and z: the squares
             // add up to 1.44 + 1 + 1.69 = 4.13, so k is about 0.492, x about 0.590 and z about
             // -0.640.
             const float k = 1.0f / std::sqrt(1.2f * 1.2f + 1.0f + 1.3f * 1.3f);
             // Compared with a tolerance, as the scene may round its normalisation differently
             // from this formula. The plus sign before 1.3f is there because z is expected to be
             // negative.
             return std::fabs(s.dayLightVector.x - 1.2f * k) < 1e-6f &&
                    std::fabs(s.dayLightVector.z + 1.3f * k) < 1e-6f;
         }},
        {"zfar 10000", [&] { return s.zfar == 10000.0f; }},
        {"lightDrawThreshold 4.9", [&] { return s.lightDrawThreshold == 4.9f; }},
        {"pointCloudSize 100", [&] { return s.pointCloudSize == 100; }},
        {"renderMode 0", [&] { return s.renderMode == 0; }},
        {"ambient (0.1, 0.1, 0.1, 1)",
         [&] { return s.ambient.x == 0.1f && s.ambient.w == 1.0f && s.ambientSecond.z == 0.1f; }},
        {"underwaterColor (0.35, 0.35, 0.8)",
         [&] { return s.underwaterColor.x == 0.35f && s.underwaterColor.z == 0.8f; }},
        {"visibility limits 15", [&] { return all(s.visibilityLimits, [](int32_t v) { return v == 15; }); }},
        {"clean switches 1",
         [&] {
             return s.cleanWorld == 1 && s.cleanAdded == 1 && s.cleanLights == 1 && s.cleanVegetation == 1 &&
                    s.cleanTextures == 1;
         }},
        {"camera orbit: xdep 0, ydep -512, zoom 500000",
         [&] { return s.xdep == 0 && s.ydep == -512 && s.zoom == 500000.0f; }},
        {"focusObject and editedObject -1", [&] { return s.focusObject == -1 && s.editedObject == -1; }},
        {"addedPropNumber all -666", [&] { return all(s.addedPropNumber, [](int32_t v) { return v == -666; }); }},
        {"envOwners all -1", [&] { return all(s.envOwners, [](int32_t v) { return v == -1; }); }},
        {"collisionEnabled all 1", [&] { return all(s.collisionEnabled, [](int32_t v) { return v == 1; }); }},
        {"addedPartFlags all 6", [&] { return all(s.addedPartFlags, [](uint8_t v) { return v == 6; }); }},
        {"light copies enabled 1, range 0",
         [&] { return all(s.lights, [](const LightRecord& l) { return l.enabled == 1 && l.range == 0.0f; }); }},
        {"interiorPenumbra 0.042", [&] { return all(s.interiorPenumbra, [](float v) { return v == 0.042f; }); }},
        {"shaderReferenceNumbers -1", [&] { return all(s.shaderReferenceNumbers, [](int32_t v) { return v == -1; }); }},
        {"draw hooks id -1",
         [&] { return all(s.drawHooks, [](const SubsetDrawHook& h) { return h.id == -1 && !h.callback; }); }},
        {"water effect move and speeds",
         [&] {
             return s.waterEffect[0] == 0.05f && s.waterEffect[4] == 8.0f && s.waterEffect[10] == 1.0f &&
                    s.waterEffectHypnosisSecond == 10.0f;
         }},
        {"switch defaults",
         [&] {
             return s.precalcOptionA == 0 && s.precalcOptionB == 1 && s.rendererSwitchA == 1 &&
                    s.plantShadowQuality == 1 && s.objectPrecalcSwitch == 1 && s.lightPassSwitch == 1 &&
                    s.duplicateSwitch == 1 && s.rawTextureCacheMode == 0 && s.textureToneMode == 0 &&
                    s.rawCacheLoaded == 1;
         }},
        {"surfaces: enviro 50038, water and reflection -6 / 50043",
         [&] {
             return s.enviroSurface == 50038 && s.waterEffectSurface == -6 && s.waterEffectSurfaceConstant == 50043 &&
                    s.reflectionEffectSurface == -6 && s.reflectionEffectSurfaceConstant == 50043;
         }},
        {"further -1 defaults",
         [&] {
             return s.reflectionSurface == -1 && s.enviroPrecalcNT == -1 && s.drawAddedLight == -1 &&
                    s.actualClone == -1 && s.drawMethodStatic == -1 && s.drawMethodDynamic == -1 &&
                    s.shadowMapOne == -1 && s.shadowMapFourty == -1 && s.lodDistance == -1.0f &&
                    s.forcedShadowMapDistance == -1.0f;
         }},
        {"scalars",
         [&] {
             return s.precalcDistance == 12.0f && s.lightmapPageSize == 16 && s.viewParams[0] == 27 &&
                    s.viewParams[1] == 35 && s.shadowVolumeExtra == 4.0f && s.plantShadowTextureBase == 1700 &&
                    s.shadowPassFlags == 256 && s.shadowMapScale[0] == 135.0f && s.shadowMapLimit == -666.0f &&
                    s.occlusionRange == 10000.0f && s.occlusionRangeSecond == 10000.0f && s.clipping == 1.0f;
         }},
        {"image work buffer allocated", [&] { return s.imageWorkBuffer != nullptr; }},
        {"lists empty with current -1",
         [&] {
             return s.workList.current == -1 && s.secondarySceneList.current == -1 && !s.workList.first &&
                    all(s.frameLightHeaders, [](const SceneList& l) { return l.current == -1 && l.count == 0; });
         }},
        {"no marks, thread count processors + 1",
         [&] { return !sceneHasMarks(&s) && s.workCounter.load() == 0 && s.threadCount.load() >= 2; }},
    };
    // EXPECT and not ASSERT: a wrong default is reported by its name and the remaining cases still
    // run.
    for (const Case& c : cases) EXPECT_TRUE(c.holds()) << c.field;
}

// Sets one mark at a time in an otherwise clear table and asks whether the scan sees it, then
// checks that a clear table and a null scene both give false.
TEST(SceneContext, MarksAreFoundWhereverTheyAre)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    EXPECT_FALSE(sceneHasMarks(scene.get()));
    // The first two marks, one well inside the table and the very last one, so a scan that starts
    // late or stops early is caught.
    for (int n : {0, 1, 8191, kSceneVisitMarks - 1}) {
        scene->visitMarks[n].store(1);
        EXPECT_TRUE(sceneHasMarks(scene.get())) << n;
        // Cleared before the next round; otherwise the earlier mark would answer for the later one
        // and the test would prove nothing about its position.
        scene->visitMarks[n].store(0);
    }
    EXPECT_FALSE(sceneHasMarks(scene.get()));
    EXPECT_FALSE(sceneHasMarks(nullptr));
}

// Resident set of the process in bytes.
long residentBytes()
{
    // The first two numbers of statm are the total size and the resident size, both in pages. The
    // total is read only to get past it.
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    const int read = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    // Both fields must have been read, or the result is -1. With pages of 4096 bytes, a resident
    // count of 2560 gives 10485760 bytes.
    return read == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

// Construction writes only the non-zero defaults: the tables that stay empty
// (64 MB of key pointers among them) are never given memory.
TEST(SceneContext, ConstructionLeavesEmptyTablesUnbacked)
{
    // Taken before the scene exists, so the difference below is what construction added. The check
    // after it stops the test where the resident size cannot be read, since -1 is not greater than
    // 0.
    const long before = residentBytes();
    ASSERT_GT(before, 0);
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    const long grown = residentBytes() - before;
    // Keeps the next check meaningful: the record must be larger than 72 MB (75497472 bytes), so
    // that staying below 24 MB of growth can only mean that most of it was left untouched.
    EXPECT_GT(sizeof(SceneContext), size_t(72) << 20);
    EXPECT_LT(grown, long(24) << 20) << "of " << sizeof(SceneContext) << " bytes";
}

// Fills one slot with everything a reset has to give back, resets it, and looks for null pointers
// and default values. Numbers outside the table follow, then the reset of all slots.
TEST(SceneContext, CloneResetFreesTheBodyAndThePivots)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    CloneSlot* clone = sceneClone(scene.get(), 5);
    ASSERT_NE(clone, nullptr);
    clone->inUse = 1;
    clone->object = 3;
    clone->scale = {2, 2, 2};
    // Comes from malloc because the reset hands this block back; a pointer to static or stack
    // memory would break it.
    clone->pivots = static_cast<float*>(std::malloc(64));
    clone->body = PropBody_construct(new PropBody);
    static IntBuffer contacts;  // the record stays with its owner; the body owns the buffer
    // Two contacts of four bytes each make the 8 bytes. Only this inner buffer is on the heap; the
    // record is static, so it is still there after the body has gone.
    contacts = {2, static_cast<int32_t*>(std::malloc(8))};
    clone->body->sphereTree = &contacts;
    clone->body->mesh = newMeshObject();  // its deformable copy
    // Set to a value other than 0 so that the last check shows the count being put back by
    // resetAllCloneSlots.
    scene->NBClones = 9;
    resetCloneSlot(scene.get(), 5);
    EXPECT_EQ(clone->body, nullptr);
    EXPECT_EQ(clone->pivots, nullptr);
    EXPECT_EQ(clone->object, -1);
    EXPECT_EQ(clone->scale.y, 1.0f);
    resetCloneSlot(scene.get(), -1);     // ignored
    resetCloneSlot(scene.get(), 16384);  // ignored
    resetAllCloneSlots(scene.get());
    EXPECT_EQ(scene->NBClones, 0);
}

// Checks each accessor at the edges of its range: the last valid number, the first one beyond it,
// a negative one and an empty entry.
TEST(SceneContext, AccessorsCheckTheirTables)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    MeshObject* object = newMeshObject();
    scene->worldObjects[2] = object;
    // With a count of 3 the valid numbers are 0 to 2, so the object at 2 is the last one that can
    // be reached.
    scene->worldCount = 3;
    EXPECT_EQ(sceneWorldObject(scene.get(), 2), object);
    EXPECT_EQ(sceneWorldObject(scene.get(), 3), nullptr);  // beyond the count
    EXPECT_EQ(sceneWorldObject(scene.get(), -1), nullptr);
    EXPECT_EQ(sceneWorldObject(scene.get(), 1), nullptr);  // empty entry
    EXPECT_EQ(sceneAddedObject(scene.get(), 0), nullptr);
    scene->worldCount = 100000;  // a damaged count stays inside the table
    // 9000 is below the count of 100000 but beyond 8191, the last world object number, so the
    // accessor has to check the table's size as well as the count.
    EXPECT_EQ(sceneWorldObject(scene.get(), 9000), nullptr);
    // The count and the entry are cleared before the object is deleted, so the scene holds no
    // dangling pointer when its holder releases it at the end.
    scene->worldCount = 0;
    scene->worldObjects[2] = nullptr;
    deleteMeshObject(object);
    // Compares addresses: the accessor must return the slot in the scene itself, so that callers
    // can write through it.
    EXPECT_EQ(sceneClone(scene.get(), 16383), &scene->clones[16383]);
    EXPECT_EQ(sceneClone(scene.get(), 16384), nullptr);
    EXPECT_EQ(sceneLight(scene.get(), 1023), &scene->lights[1023]);
    EXPECT_EQ(sceneLight(scene.get(), 1024), nullptr);
    // Each pair of bounds follows from a table size: 8192 world objects allow 0 to 8191, so 8191
    // passes and 8192 does not.
    EXPECT_TRUE(isWorldObjectNumber(8191));
    EXPECT_FALSE(isWorldObjectNumber(8192));
    EXPECT_FALSE(isMaterialNumber(4096));
    EXPECT_TRUE(isShaderReferenceNumber(127));
    EXPECT_FALSE(isShaderContextNumber(64));
}

// Gives the scene one or more of each kind of buffer it owns, releases them by hand and checks
// that the pointers are null. The holder releases the scene again at the end, so a pointer left
// behind would be freed twice.
TEST(SceneContext, ReleaseFreesTheOwnedBuffersOnce)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    // Entries 0 and 3 are filled and the two between them are not, so the release must go on past
    // a gap and not stop at the first empty entry.
    scene->scriptTexts[0] = static_cast<char*>(std::malloc(16));
    scene->scriptTexts[3] = static_cast<char*>(std::malloc(16));
    // 128 by 128 values of four bytes, 65536 bytes in all.
    scene->foliageDither = static_cast<int32_t*>(std::malloc(128 * 128 * 4));
    scene->workObjects[32] = static_cast<SceneWorkObject*>(std::malloc(sizeof(SceneWorkObject)));
    // malloc leaves the record's contents undefined, so both pointers are set before the release
    // can read them.
    scene->workObjects[32]->first = std::malloc(8);
    scene->workObjects[32]->second = std::malloc(8);
    scene->voxelObject = newMeshObject();
    scene->voxelData.mesh = newMeshObject();
    // Made with new, unlike the malloc blocks above; each buffer has to be allocated in the way
    // that matches how the release frees it.
    scene->voxelData.buffer = new VertexBuffer{};
    scene->sharedSettings.meshes[1] = newMeshObject();
    scene->sharedSettings.effects[2] = new VertexBuffer{};
    // Frees what the scene holds but not the scene record, which stays with the holder; that is
    // why its fields can still be read below.
    releaseSceneBuffers(scene.get());
    EXPECT_EQ(scene->imageWorkBuffer, nullptr);
    EXPECT_EQ(scene->foliageDither, nullptr);
    EXPECT_EQ(scene->scriptTexts[0], nullptr);
    EXPECT_EQ(scene->workObjects[32], nullptr);
    EXPECT_EQ(scene->voxelObject, nullptr);
    EXPECT_EQ(scene->voxelData.mesh, nullptr);
    EXPECT_EQ(scene->sharedSettings.meshes[1], nullptr);
    releaseSceneBuffers(scene.get());  // a second release finds nothing

    // Borrowed settings belong to another scene: only forgotten.
    MeshObject borrowed;
    // This mesh lives on the stack, so a release that tried to delete it would corrupt the heap.
    // Only the borrowed flag, set before the release, keeps it from being treated as the scene's
    // own.
    MeshObject_construct(&borrowed);
    scene->sharedSettingsBorrowed = 1;
    scene->sharedSettings.meshes[0] = &borrowed;
    releaseSceneBuffers(scene.get());
    EXPECT_EQ(scene->sharedSettings.meshes[0], nullptr);
    // The test is the owner here and ends the mesh itself, after the scene has dropped its
    // pointer.
    MeshObject_destruct(&borrowed);
}

// A secondary scene borrows the main scene's decal tiles and effect; its
// release forgets them and leaves the main scene's intact, which the main
// scene's own release then frees.
TEST(SceneContext, BorrowedDecalTilesStayWithTheirOwner)
{
    SceneContextPtr owner = makeSceneContext();
    SceneContextPtr secondary = makeSceneContext();
    ASSERT_TRUE(owner && secondary);
    for (int i = 0; i < kSceneSharedEffects; i++) {
        owner->sharedSettings.meshes[i] = newMeshObject();
        owner->sharedSettings.effects[i] = new VertexBuffer{};
    }
    owner->sharedSettings.fifthEffect = new VertexBuffer{};
    // A copy of the pointers only, taken before anything is shared. It owns nothing and serves as
    // the reference for the comparisons below.
    const SharedSceneSettings kept = owner->sharedSettings;
    // The destination comes first: the secondary scene receives the owner's pointers and is marked
    // as a borrower.
    copySharedSceneSettings(secondary.get(), owner.get());
    EXPECT_EQ(secondary->sharedSettingsBorrowed, 1);
    EXPECT_EQ(secondary->sharedSettings.meshes[3], kept.meshes[3]);
    EXPECT_EQ(secondary->sharedSettings.fifthEffect, kept.fifthEffect);
    // The borrower goes first while the owner's objects are still alive, the order in which a
    // wrong free would do harm.
    releaseDecalTiles(secondary.get());
    EXPECT_EQ(secondary->sharedSettings.meshes[3], nullptr);
    EXPECT_EQ(secondary->sharedSettings.fifthEffect, nullptr);
    for (int i = 0; i < kSceneSharedEffects; i++) {
        // Equal pointers show that the owner's record was not changed. Had the secondary scene
        // freed the objects, the owner's release below would free them a second time.
        EXPECT_EQ(owner->sharedSettings.meshes[i], kept.meshes[i]);
        EXPECT_EQ(owner->sharedSettings.effects[i], kept.effects[i]);
    }
    // The flag of the owner must stay 0, because it decides whether a release frees the tiles or
    // merely forgets them.
    EXPECT_EQ(owner->sharedSettingsBorrowed, 0);
    releaseDecalTiles(owner.get());
    EXPECT_EQ(owner->sharedSettings.effects[0], nullptr);
    EXPECT_EQ(owner->sharedSettings.fifthEffect, nullptr);
}

// Both pointers are global to the process, so this also relies on the other tests putting them
// back when they have changed them.
TEST(SceneContext, MainSceneIsTheCurrentOneAtStart)
{
    EXPECT_EQ(currentScene, &mainScene);
    EXPECT_EQ(textureScene, &mainScene);
}

// Stores three files, two of them with the same file-name part, and looks them up through the
// scene. The directory of a stored name plays no part in the search.
TEST(PackageFiles, LookupByFileNamePart)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    PackageFileSet& set = scene->packageFiles;
    // The stored name holds a single backslash, and the lookup of util.kru below still finds it,
    // so a backslash ends a directory just as a slash does.
    ASSERT_TRUE(packageFilesAdd(&set, "scripts\\util.kru", "abc", 3));
    // Shares its file-name part with the entry before. The lookup gives length 3 and not 6, so the
    // file added first wins.
    ASSERT_TRUE(packageFilesAdd(&set, "data/util.kru", "second", 6));
    ASSERT_TRUE(packageFilesAdd(&set, "main.kru", "", 0));
    const PackageFileEntry* e = findPackageFile(scene.get(), "util.kru");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->length, 3);
    EXPECT_EQ(std::memcmp(e->data, "abc", 3), 0);
    // A stored file of length 0 still counts as found; callers must tell a missing file by the
    // null result and not by the length.
    EXPECT_NE(findPackageFile(scene.get(), "main.kru"), nullptr);
    EXPECT_EQ(findPackageFile(scene.get(), "scripts/util.kru"), nullptr);  // only the file-name part is compared
    EXPECT_EQ(findPackageFile(scene.get(), "none"), nullptr);
    EXPECT_EQ(findPackageFile(nullptr, "util.kru"), nullptr);
    // Entries found earlier must not be used after this call, as the set they belong to has been
    // emptied.
    packageFilesClear(&set);
    EXPECT_EQ(set.count, 0);
}

// The include source the engine installs: the current scene's stored files,
// then the scripts' directory.
TEST(SceneIncludes, CurrentScenesFilesAndScriptDirectory)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    ASSERT_TRUE(packageFilesAdd(&scene->packageFiles, "scripts/lib.kru", "int x;", 6));
    // Starts at -1 so that the 0 checked below must have been written by the failed lookup.
    int32_t length = -1;
    EXPECT_EQ(sceneIncludeFile("lib.kru", &length), nullptr);  // the main scene has no such file
    EXPECT_EQ(length, 0);
    // A borrowed pointer: the holder still owns the scene, so the global has to be moved off it
    // before the scene goes.
    currentScene = scene.get();
    const uint8_t* bytes = sceneIncludeFile("lib.kru", &length);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(length, 6);
    // Six bytes are compared by length; the file is stored without a terminating zero being
    // promised, so it is not treated as a C string.
    EXPECT_EQ(std::memcmp(bytes, "int x;", 6), 0);
    EXPECT_EQ(sceneIncludeFile("other.kru", &length), nullptr);
    // The length was 6 from the lookup before, so a failed lookup overwrites it and leaves no
    // stale value.
    EXPECT_EQ(length, 0);
    // Put back for the tests that follow, which expect the main scene to be current.
    currentScene = &mainScene;

    EXPECT_STREQ(sceneScriptDirectory(), "");
    // sizeof gives the full buffer size only because scriptDirectory is an array; a longer path
    // would be cut to fit and still be terminated.
    std::snprintf(scriptDirectory, sizeof scriptDirectory, "%s", "scenes/demo");
    EXPECT_STREQ(sceneScriptDirectory(), "scenes/demo");
    // Back to the empty directory, since the buffer is shared by the whole process.
    scriptDirectory[0] = 0;
}

TEST(SceneContextLifetime, ReleasingTheTextureSceneFallsBackToTheMainScene)
{
    SceneContextPtr other = makeSceneContext();
    ASSERT_TRUE(other);
    SceneContext* saved = textureScene;
    textureScene = other.get();
    // Destroys the scene while textureScene still points at it, so the release itself has to
    // notice this and redirect the global.
    other.reset();
    EXPECT_EQ(textureScene, &mainScene);
    // The other half of the rule: releasing a scene that is not the texture scene leaves the main
    // scene in place.
    SceneContextPtr kept = makeSceneContext();
    textureScene = &mainScene;
    kept.reset();
    EXPECT_EQ(textureScene, &mainScene);
    textureScene = saved;
}

// The scene the process acts on, released while current: the process acts
// on the main scene again, not on the freed record (a later case of the
// program that reads currentScene read freed memory).
TEST(SceneContextLifetime, ReleasingTheCurrentSceneFallsBackToTheMainScene)
{
    SceneContext* saved = currentScene;
    SceneContextPtr other = makeSceneContext();
    ASSERT_TRUE(other);
    currentScene = other.get();
    // The holder's deleter runs here, with currentScene still naming the scene being released.
    other.reset();
    EXPECT_EQ(currentScene, &mainScene);
    // This scene never becomes current, so its release must leave currentScene on the main scene.
    SceneContextPtr kept = makeSceneContext();
    currentScene = &mainScene;
    kept.reset();
    EXPECT_EQ(currentScene, &mainScene);
    currentScene = saved;
}

}  // namespace

namespace {

// Looks at raw bytes and not at values: -0.0f equals 0.0f in a comparison, but its sign bit is
// set, so one of its bytes is not zero and the result is false.
bool allZeroBytes(const void* block, size_t size)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(block);
    for (size_t i = 0; i < size; i++)
        if (bytes[i]) return false;
    return true;
}

}  // namespace

// Construction and the table reset store nothing into the occlusion-sphere
// tables of zero-filled storage: their pages, made read-only around the
// calls, are never written (a store would fault); a set sphere is cleared.
TEST(SceneContext, OcclusionSpheresOfZeroStorageAreNotWritten)
{
    // calloc supplies the zero-filled storage that the construction is allowed to rely on.
    void* storage = std::calloc(1, sizeof(SceneContext));
    ASSERT_NE(storage, nullptr);
    // Written without parentheses or braces, so the record is default-initialised and not first
    // filled with zeros, which would write to the very pages under test.
    SceneContext* scene = new (storage) SceneContext;
    // Both tables are changed before the results are combined; joining the calls directly with &&
    // would skip the second table whenever the first failed.
    const auto protect = [scene](int protection) {
        bool added = protectPagesInside(scene->addedOcclusion, scene->addedOcclusion + kSceneAddedObjects, protection);
        bool world = protectPagesInside(scene->worldOcclusion, scene->worldOcclusion + kSceneWorldObjects, protection);
        return added && world;
    };
    // From here until the protection is lifted, one store into a protected page ends the process,
    // even a store of zero, which a check of the contents could not detect.
    ASSERT_TRUE(protect(PROT_READ));
    SceneContext_construct(scene);
    resetSceneTables(scene);
    // Must come before the assignments below and before the scene is deleted, as all of them need
    // writable memory.
    ASSERT_TRUE(protect(PROT_READ | PROT_WRITE));
    EXPECT_TRUE(allZeroBytes(scene->addedOcclusion, sizeof scene->addedOcclusion));
    EXPECT_TRUE(allZeroBytes(scene->worldOcclusion, sizeof scene->worldOcclusion));

    // A set sphere, and one whose only set bit is a radius of -0.0, go back
    // to all zero bytes as the whole-record store left them.
    scene->addedOcclusion[5] = OcclusionSphere{1, 2.5f, {1.0f, 2.0f, 3.0f}};
    // A reset that looks for set spheres by comparing values would take this radius for zero and
    // skip it; the byte check below would then fail.
    scene->worldOcclusion[7].radius = -0.0f;
    scene->worldOcclusion[8].centre.z = 4.0f;
    resetSceneTables(scene);
    EXPECT_TRUE(allZeroBytes(scene->addedOcclusion, sizeof scene->addedOcclusion));
    EXPECT_TRUE(allZeroBytes(scene->worldOcclusion, sizeof scene->worldOcclusion));
    // The scene was built by hand and no SceneContextPtr owns it, so the test has to delete it
    // itself.
    deleteSceneContext(scene);
}
