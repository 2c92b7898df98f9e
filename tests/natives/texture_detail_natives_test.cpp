// The full-detail natives as scripts call them on the current scene (no
// device: the uploads only record the level): the getters, switching one
// texture with and without its bump map, an added object's textures, the
// distance-driven natives with vector arguments, the poll, collecting the
// lists again, and the failure values for numbers outside their tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mesh/mesh_object.h"
#include "scene/scene_context.h"
#include "scene/texture_details.h"
#include "scene/texture_slots.h"
#include "tests/natives/script_cases.h"

namespace {

// Gives each test a scene of its own as the current one, with slots whose full and reduced pixels
// are already in memory. Scripts then switch levels, and the tests read detailLoaded, 0 for
// reduced and 1 for full.
struct TextureDetailNatives : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    std::vector<uint8_t> buffers[8];
    MeshObject object{};
    std::vector<MeshFace> faces;

    void SetUp() override
    {
        saved = currentScene;
        currentScene = scene.get();
    }
    void TearDown() override
    {
        // Workers may still be using the slots, so they have to finish before the pixel pointers
        // are dropped.
        waitForDetailJobs(scene.get());
        for (int n = 0; n < kSceneTextureCount; n++)
            for (TextureSlot* s : {&scene->textureTables.textures[size_t(n)], &scene->textureTables.bumps[size_t(n)]})
                s->pixels = s->lowPixels = nullptr;  // the test's buffers
        // Members are destroyed in reverse order, so the object and the buffers go before the
        // scene, which must not keep pointers to them.
        scene->addedObjects[0] = nullptr;
        scene->addedCount = 0;
        currentScene = saved;
    }
    // Slot n (texture and bump map) with full pixels in memory and its reduction.
    void detailSlot(int n, int k)
    {
        // Buffer k is the full image and k + 1 the reduction, shared by the texture and its bump
        // map. With eight buffers, k may be at most 6, and slots used together need different
        // pairs.
        buffers[k].assign(8 * 8 * 4, 1);
        buffers[k + 1].assign(8 * 8 * 4, 2);
        for (TextureSlot* s : {&scene->textureTables.textures[size_t(n)], &scene->textureTables.bumps[size_t(n)]}) {
            s->inUse = 1;
            s->width = s->height = 8;
            s->pixels = buffers[k].data();
            s->lowPixels = buffers[k + 1].data();
            s->flags = kSlotFlagFullDetail;
            // Each call puts the slot back at the reduced level, which lets a loop use the same
            // slot again.
            s->detailLoaded = 0;
        }
    }
    std::string run(const std::string& statements)
    {
        ScriptRunCapture r = runOpenBody("", statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
        return r.output;
    }
    uint8_t image(int n) { return scene->textureTables.textures[size_t(n)].detailLoaded; }
    uint8_t bump(int n) { return scene->textureTables.bumps[size_t(n)].detailLoaded; }
};

TEST_F(TextureDetailNatives, GettersAndSwitchingOneTexture)
{
    detailSlot(4, 0);
    // Without kSlotFlagFullDetail there is no level to switch to, so setTexturesDetails(6,1)
    // answers 0.
    scene->textureTables.textures[6].inUse = 1;  // in use without a full image
    // The getters answer -1 for an unused slot or a number outside the table. The setter answers 1
    // only when a level changed, so the second setTexturesDetails(4,1) gives 0.
    EXPECT_EQ(run("echoInt(getTexturesDetails(4));\nechoInt(getTextureDetails(5));\nechoInt(getBumpDetails(448));\n"
                  "echoInt(getTextureDetails(-1));\n"
                  "echoInt(setTexturesDetails(4,1));\nechoInt(getTextureDetails(4));\nechoInt(getBumpDetails(4));\n"
                  "echoInt(setTexturesDetails(4,1));\n"
                  "echoInt(setTexturesDetails(5,1));\nechoInt(setTexturesDetails(448,1));\n"
                  "echoInt(setTexturesDetails(6,1));\n"
                  "echoInt(setTexturesDetails(4,0));\nechoInt(getTexturesDetails(4));\n"),
              "0\n-1\n-1\n-1\n1\n1\n1\n0\n0\n0\n0\n1\n0\n");
}

TEST_F(TextureDetailNatives, TextureAndBumpChoices)
{
    struct Case {
        // These are the last two arguments of the native and choose which of the two maps is
        // switched. With both at 0 nothing changes and the result is 0.
        int tex, bump;
        const char* result;
        uint8_t image, bumpLevel;
    } cases[] = {
        {1, 0, "1\n", 1, 0},
        {0, 1, "1\n", 0, 1},
        {0, 0, "0\n", 0, 0},
        {1, 1, "1\n", 1, 1},
    };
    for (const Case& c : cases) {
        detailSlot(9, 2);
        const std::string s =
            "echoInt(setTextureBumpDetails(9,1," + std::to_string(c.tex) + "," + std::to_string(c.bump) + "));\n";
        EXPECT_EQ(run(s), c.result) << c.tex << c.bump;
        EXPECT_EQ(image(9), c.image) << c.tex << c.bump;
        EXPECT_EQ(bump(9), c.bumpLevel) << c.tex << c.bump;
    }
    // The last case left both maps at full detail, so this call lowers the bump map alone and the
    // image stays at 1.
    EXPECT_EQ(run("echoInt(setTextureBumpDetails(9,0,0,1));\nechoInt(setTextureBumpDetails(448,1,1,1));\n"), "1\n0\n");
    EXPECT_EQ(image(9), 1);
    EXPECT_EQ(bump(9), 0);
}

TEST_F(TextureDetailNatives, AddedObjectsPollAndDistances)
{
    detailSlot(12, 4);
    faces.resize(3);
    // Faces 0 and 2 share texture 12, and 500 lies outside the table, so the object's list ends up
    // with one entry.
    faces[0].texture = 12;
    faces[1].texture = 500;
    faces[2].texture = 12;
    object.faces = faces.data();
    object.faceCount = 3;
    object.detailTextureCount = -1;
    object.worldMatrix[12] = 10;
    scene->addedObjects[0] = &object;
    scene->addedCount = 1;
    scene->addedVisible[0] = 1;
    // One object is added, so only number 0 is valid; -1 and 1 both give 0.
    EXPECT_EQ(run("echoInt(setAddedTexturesDetails(-1,1));\nechoInt(setAddedTexturesDetails(1,1));\n"
                  "echoInt(setAddedTexturesDetails(0,1));\nechoInt(getTexturesDetails(12));\n"
                  "echoInt(setAddedTexturesDetails(0,0));\nechoInt(getTexturesDetails(12));\n"),
              "0\n0\n1\n1\n1\n0\n");
    EXPECT_EQ(object.detailTextureCount, 1);
    // The object stands at (10, 0, 0).
    EXPECT_EQ(run("vector p;\np.x=9;p.y=0;p.z=0;\nechoInt(processAddedTexturesDetails(p,2.0));\n"
                  "echoInt(getTexturesDetails(12));\np.x=-9;\nechoInt(processAddedTexturesDetails(p,2.0));\n"
                  "echoInt(getTexturesDetails(12));\n"),
              "1\n1\n1\n0\n");
    // The clone of object 0 stands at (-9, 0, 0), 1 away from the point the script passes. The
    // object itself is about 19 away, beyond the limit of 2, so only the clone can bring texture
    // 12 back to full detail.
    scene->NBClones = 1;
    scene->clones[0].sourceKind = 2;
    scene->clones[0].object = 0;
    scene->clones[0].position = {-9, 0, 0};
    EXPECT_EQ(run("vector p;\np.x=-9;p.y=1;p.z=0;\nechoInt(processClonesTexturesDetails(p,2.0));\n"
                  "echoInt(getTexturesDetails(12));\n"),
              "1\n1\n");
    scene->NBClones = 0;
    // The poll uploads what a worker decoded; collecting again clears the states.
    scene->textureTables.textures[12].detailLoaded = 0;
    // The state is set by hand, as if a worker had just finished. The first poll uploads it and
    // answers 1; the second finds nothing waiting and answers 0.
    scene->textureDetailState[12] = kDetailDecoded;
    EXPECT_EQ(run("echoInt(pollAddedTexturesDetails());\nechoInt(getTexturesDetails(12));\n"
                  "echoInt(pollAddedTexturesDetails());\n"),
              "1\n1\n0\n");
    scene->bumpDetailState[12] = kDetailDecoding;
    // Emptying the count shows that the reset collects the list again and does not merely clear
    // the states.
    object.detailTextureCount = 0;
    EXPECT_EQ(run("echoInt(resetAddedTexturesDetails());\n"), "0\n");
    EXPECT_EQ(scene->bumpDetailState[12].load(), kDetailIdle);
    EXPECT_EQ(object.detailTextureCount, 1);
}

}  // namespace
