// Releasing texture and bump slots without a device: the pixel-keeping
// settings 0, 1 and 555, the flag that keeps encoded copies, the end-of-load
// release with its underwater marks and precalculation meshes, the
// secondary twin, the generator's free of the vegetation meshes and the
// count of leading slots.
#include "scene/texture_slot_release.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "mesh/mesh_object.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"

namespace {

// Runs the slot releases on a scene made without a device and checks which buffers are gone
// afterwards. fill puts texture slot n and bump slot n into the same loaded state; a test then
// picks keepTexturePixels and the flags, calls a release and compares pointers with null. Blocks
// come from calloc because the fixture hands what is left to std::free, so a release must null
// what it frees or the block is freed twice. The vegetation test swaps the generator's free for a
// recorder and compares addresses.
uint8_t* block(size_t n) { return static_cast<uint8_t*>(std::calloc(n, 1)); }

struct ReleaseTest : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    void SetUp() override { ASSERT_TRUE(scene); }
    // Also called by hand between the cases of LoadCopiesUnderTheFlags, so it has to work on slots
    // already emptied. std::free takes null, and the reset after it must leave no old pointer
    // behind.
    void TearDown() override
    {
        for (int n = 0; n < kSceneTextureCount; n++)
            for (TextureSlot* s : {&texture(n), &bump(n)}) {
                std::free(s->pixels);
                std::free(s->lowPixels);
                std::free(s->storedBytes);
                std::free(s->storedBytes2);
                resetTextureSlot(s);
            }
        releaseSceneObjects(scene.get());
    }
    TextureSlot& texture(int n) { return scene->textureTables.textures[size_t(n)]; }
    TextureSlot& bump(int n) { return scene->textureTables.bumps[size_t(n)]; }
    // Texture and bump slot n in use, each with pixels, a low copy and both encoded copies.
    void fill(int n, int textureFlags = 0, int bumpFlags = 0)
    {
        // Old pointers are overwritten, not freed, so the pair must be empty before the call or
        // its blocks leak.
        for (TextureSlot* s : {&texture(n), &bump(n)}) {
            s->inUse = 1;
            s->pixels = block(64);
            s->lowPixels = block(16);
            s->storedBytes = block(8);
            s->storedBytes2 = block(8);
            s->storedSize = s->storedSize2 = 8;
            s->width = s->height = 4;
        }
        texture(n).flags = uint16_t(textureFlags);
        bump(n).flags = uint16_t(bumpFlags);
        scene->textureDataSizes[n] = scene->bumpDataSizes[n] = 64;
    }
};

TEST_F(ReleaseTest, TextureSlotKeepsItsPixelsWhileCopiesAreKept)
{
    fill(3);
    scene->keepTexturePixels = 1;
    // The address is kept to show that the same block stays in the slot although inUse drops to 0.
    uint8_t* kept = texture(3).pixels;
    releaseTextureSlot(scene.get(), 3);
    EXPECT_EQ(texture(3).inUse, 0);
    EXPECT_EQ(texture(3).pixels, kept);
    EXPECT_EQ(texture(3).lowPixels, nullptr);
    EXPECT_EQ(texture(3).storedBytes, nullptr);
    EXPECT_EQ(texture(3).storedBytes2, nullptr);
    EXPECT_EQ(scene->textureDataSizes[3], 0u);

    fill(4);
    scene->keepTexturePixels = 0;
    releaseTextureSlot(scene.get(), 4);
    EXPECT_EQ(texture(4).pixels, nullptr);
    releaseBumpSlot(scene.get(), 4);
    EXPECT_EQ(bump(4).inUse, 0);
    EXPECT_EQ(bump(4).pixels, nullptr);
    EXPECT_EQ(bump(4).storedBytes, nullptr);
    EXPECT_EQ(scene->bumpDataSizes[4], 0u);
    // Slots not in use only lose the mark; numbers outside the table do nothing.
    texture(9).inUse = 0;
    releaseTextureSlot(scene.get(), 9);
    releaseTextureSlot(scene.get(), 448);
    releaseBumpSlot(scene.get(), -1);
    releaseSlotData(scene.get(), 5000);
}

TEST_F(ReleaseTest, SlotDataDropsEveryCopyButKeepsTheMarks)
{
    // Flags 3 and 1 are set so that the zeros expected below prove a write. inUse stays 1 here,
    // while releaseTextureSlot and releaseBumpSlot clear it.
    fill(2, 3, 1);
    releaseSlotData(scene.get(), 2);
    for (TextureSlot* s : {&texture(2), &bump(2)}) {
        EXPECT_EQ(s->inUse, 1);
        EXPECT_EQ(s->flags, 0);
        EXPECT_EQ(s->pixels, nullptr);
        EXPECT_EQ(s->lowPixels, nullptr);
        EXPECT_EQ(s->storedBytes, nullptr);
        EXPECT_EQ(s->storedBytes2, nullptr);
    }
    EXPECT_EQ(scene->textureDataSizes[2], 0u);
    EXPECT_EQ(scene->bumpDataSizes[2], 0u);
}

TEST_F(ReleaseTest, LoadCopiesUnderTheFlags)
{
    struct Case {
        const char* name;
        int keep, textureFlags, bumpFlags;
        bool textureEncoded, texturePixels, bumpEncoded, bumpPixels, bumpInUse;
    };
    // Flag bit 0 keeps the encoded copies of its own slot, texture or bump. Texture pixels go just
    // in the row with setting 0 and flags 2; with setting 1 the same flags leave them. Bump pixels
    // go at setting 0 even with bit 0 set, stay at 1, and at 555 depend on bit 0, which there also
    // decides whether the slot stays in use.
    const Case cases[] = {
        {"copies freed", 0, 0, 0, false, true, false, false, true},
        {"pixels may go", 0, 2, 0, false, false, false, false, true},
        {"encoded kept", 0, 1, 1, true, true, true, false, true},
        {"copies kept", 1, 2, 0, false, true, false, true, true},
        {"bump slots dropped", 555, 0, 0, false, true, false, false, false},
        {"bump with kept encoded copies stays", 555, 0, 1, false, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fill(7, c.textureFlags, c.bumpFlags);
        scene->keepTexturePixels = c.keep;
        releaseSlotLoadCopies(scene.get(), 7);
        EXPECT_EQ(texture(7).storedBytes != nullptr, c.textureEncoded);
        EXPECT_EQ(texture(7).pixels != nullptr, c.texturePixels);
        EXPECT_EQ(bump(7).storedBytes != nullptr, c.bumpEncoded);
        EXPECT_EQ(bump(7).pixels != nullptr, c.bumpPixels);
        EXPECT_EQ(bump(7).inUse, c.bumpInUse ? 1 : 0);
        // Empties slot 7 before the next case fills it again; the framework still calls this once
        // more after the last case.
        TearDown();
    }
}

TEST_F(ReleaseTest, EndOfLoadRelease)
{
    fill(0);
    fill(1, 1, 0);
    fill(2, 0, 0);
    texture(2).inUse = 1;
    scene->keepTexturePixels = 555;
    const char* names[] = {"ROOM", "big UNDERWATER cave", "UNDERWATER", "under water"};
    for (int n = 0; n < 4; n++) {
        MeshObject* o = newMeshObject();
        std::strcpy(o->name, names[n]);
        // -1 is neither expected result, so both 0 and 1 must have been written by the release.
        o->currentContainer = -1;
        scene->worldObjects[n] = o;
        scene->worldWorkMeshes[n] = newMeshObject();
    }
    // The name fills its array to the last byte, so the search for UNDERWATER must stop at
    // kMeshNameSize. A search that waits for a NUL would read on into what follows.
    std::memset(scene->worldObjects[3]->name, 'U', kMeshNameSize);  // no terminating NUL
    scene->worldCount = 4;
    releaseLoadWorkData(scene.get());
    const int underwater[] = {0, 1, 1, 0};
    for (int n = 0; n < 4; n++) {
        EXPECT_EQ(scene->worldObjects[n]->currentContainer, underwater[n]) << n;
        EXPECT_EQ(scene->worldWorkMeshes[n], nullptr) << n;
    }
    // 555: every bump slot whose flag bit 0 is clear is dropped; texture
    // pixels stay, encoded copies stay only with flag bit 0.
    for (int n = 0; n < 3; n++) {
        EXPECT_EQ(bump(n).inUse, 0) << n;
        EXPECT_NE(texture(n).pixels, nullptr) << n;
    }
    EXPECT_NE(texture(1).storedBytes, nullptr);
    EXPECT_EQ(texture(0).storedBytes, nullptr);

    // Second release on the same scene: its work meshes are already null and worldCount is still
    // 4, so null entries have to be accepted. Setting 0 drops the pixels of a texture with flags 0
    // here, though releaseSlotLoadCopies leaves them in that case.
    scene->keepTexturePixels = 0;
    fill(5, 0, 0);
    releaseLoadWorkData(scene.get());
    EXPECT_EQ(texture(5).pixels, nullptr);  // whatever its flags
    EXPECT_EQ(bump(5).pixels, nullptr);
    EXPECT_EQ(bump(5).inUse, 1);
}

TEST_F(ReleaseTest, SecondaryReleaseFreesNoPixels)
{
    fill(4, 0, 0);
    fill(5, 1, 1);
    for (int n : {4, 5}) {
        texture(n).detailLoaded = 1;
        // fullPixels points at the slot's own block, not at a second one. The release may clear
        // this pointer but must not free through it, as the fixture frees the block from the slot.
        scene->textureTables.fullPixels[n] = texture(n).pixels;
    }
    MeshObject* o = newMeshObject();
    std::strcpy(o->name, "UNDERWATER");
    scene->worldObjects[0] = o;
    scene->worldWorkMeshes[0] = newMeshObject();
    scene->worldCount = 1;
    releaseSecondaryLoadWorkData(scene.get());
    EXPECT_EQ(o->currentContainer, 1);
    EXPECT_NE(scene->worldWorkMeshes[0], nullptr);  // kept by a secondary load
    EXPECT_NE(texture(4).pixels, nullptr);
    EXPECT_NE(bump(4).pixels, nullptr);
    EXPECT_EQ(texture(4).storedBytes, nullptr);
    EXPECT_EQ(bump(4).storedBytes, nullptr);
    EXPECT_NE(texture(5).storedBytes, nullptr);
    EXPECT_NE(bump(5).storedBytes, nullptr);
    for (int n : {4, 5}) {
        EXPECT_EQ(texture(n).detailLoaded, 0) << n;  // whatever the flags
        EXPECT_EQ(scene->textureTables.fullPixels[n], nullptr) << n;
        EXPECT_NE(texture(n).pixels, nullptr) << n;
    }
}

// recordFree is given just the generator and no context, so the record has to live outside the
// test.
std::vector<const VegetationGenerator*> freedGenerators;
void recordFree(VegetationGenerator* g) { freedGenerators.push_back(g); }

TEST_F(ReleaseTest, EndOfLoadFreesTheVegetationMeshesThroughTheGenerator)
{
    // Opaque generator records: only their addresses are compared.
    char records[5];
    auto g = [&](int i) { return reinterpret_cast<VegetationGenerator*>(&records[i]); };
    scene->plants[0][0] = g(0);
    scene->plants[0][1] = g(1);
    scene->plants[1][1] = g(2);  // a vegetal without its near generator
    scene->plants[2][0] = g(3);
    scene->plants[3][0] = g(4);  // past the plant count: not a vegetal of the scene
    scene->plantCount = 3;
    // Order matters in the comparison: rows by rising plant number, entry 0 before entry 1, with
    // null entries skipped.
    const std::vector<const VegetationGenerator*> all = {g(0), g(1), g(2), g(3)};
    struct Case {
        const char* name;
        bool installed;
        int mode;
        bool secondary;
        bool freed;
    };
    const Case cases[] = {
        {"no generator installed", false, 0, false, false},
        {"daylight tree without vegetation", true, -1, false, false},
        {"mode 0", true, 0, false, true},
        {"mode 666", true, 666, false, true},
        {"secondary load", true, 0, true, true},
        {"secondary load, mode -1", true, -1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freedGenerators.clear();
        setVegetationGeneratorFree(c.installed ? recordFree : nullptr);
        scene->daylightVegetationMode = c.mode;
        if (c.secondary) releaseSecondaryLoadWorkData(scene.get());
        else releaseLoadWorkData(scene.get());
        // Three cases in turn expect the full list, so a release leaves the plants entries as they
        // were instead of clearing them.
        EXPECT_EQ(freedGenerators, c.freed ? all : std::vector<const VegetationGenerator*>{});
    }
    scene->plantCount = 99999;  // a count past the table stops at its end
    scene->daylightVegetationMode = 0;
    freedGenerators.clear();
    releaseLoadWorkData(scene.get());
    // Row 3 now lies within the count, so g(4) joins the four from before.
    EXPECT_EQ(freedGenerators.size(), 5u);
    // The hook is set without a scene and would outlast this test, and the entries are made-up
    // addresses, so both are cleared before the fixture releases the scene.
    setVegetationGeneratorFree(nullptr);
    for (auto& pair : scene->plants) pair[0] = pair[1] = nullptr;
    scene->plantCount = 0;
}

TEST_F(ReleaseTest, LeadingSlots)
{
    EXPECT_EQ(countLeadingTextureSlots(scene.get()), 0);
    // Slot 2 is the gap: counting stops there and gives 2, although slot 3 is in use.
    for (int n : {0, 1, 3}) texture(n).inUse = 1;
    EXPECT_EQ(countLeadingTextureSlots(scene.get()), 2);
    for (int n = 0; n < kSceneTextureCount; n++) texture(n).inUse = 1;
    EXPECT_EQ(countLeadingTextureSlots(scene.get()), 448);
    EXPECT_EQ(countLeadingTextureSlots(nullptr), 0);
}

}  // namespace
