// Peek, Poke, Set and Blt on small generated texture slots, inside and
// outside their ranges.
#include "script/runtime/texture_bytes.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "natives/native_hooks.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"
#include "script/compiler/script_machine.h"
#include "script/trees/run_error.h"
#include "tests/scene/texture_slot_in_use.h"

namespace {

// The sides differ so that swapping x and y shows up. A colour slot holds 5 * 3 * 4 = 60 bytes and
// a bump slot 15.
constexpr int kW = 5, kH = 3;

// Slots 2 and 3 of a private scene point into vectors the fixture keeps, so a test can look
// directly at the bytes a call wrote. Slot 2 is the one the handle names at first, and slot 3
// serves as the source of a Blt.
class TextureBytesTest : public ::testing::Test {
protected:
    SceneContextPtr sceneRecord = makeSceneContext();  // large: on the heap
    void SetUp() override
    {
        installNativeHooks();  // the runtime's texture methods reach the scene through the natives
        // The error flag is global, so one left by an earlier test would make errorRaised() answer
        // true here.
        clearRunError();
        tables = sceneTextureTables(&scene);
        currentScene = &scene;
        textureScene = &scene;
        for (int n : {2, 3}) {
            colour[n].assign(kW * kH * 4, 0);
            bump[n].assign(kW * kH, 0);
            // The sum wraps at 256. Byte 47 of slot 2 is 47 * 7 + 2 = 331, stored as 75, and the
            // same byte of slot 3 is one higher. The Set test repeats this formula for the bytes
            // it expects untouched.
            for (int i = 0; i < kW * kH * 4; ++i) colour[n][i] = (uint8_t)(i * 7 + n);
            // Bump slot 2 counts from 20 to 34, so each position has its own value, while slot 3
            // is flat at 200.
            for (int i = 0; i < kW * kH; ++i) bump[n][i] = (uint8_t)(n == 2 ? 20 + i : 200);
            // The slot works on the vector's own storage, so the vector must not be resized while
            // the slot is in use.
            tables->textures[n] = textureSlotInUse(colour[n].data(), kW, kH);
            tables->bumps[n] = textureSlotInUse(bump[n].data(), kW, kH);
        }
        initScriptVariable(&handle);
        handle.initialInt = 2;
    }
    void TearDown() override
    {
        // The fixture's scene is destroyed after this, so neither global may go on pointing at it.
        currentScene = &mainScene;
        textureScene = &mainScene;
    }
    // The meaning of a1 to a6 depends on op. Peek and Poke take x and y, then the channel for the
    // colour table, then the value. Set takes x0, y0, x1, y1, then channel and value for colour,
    // or the value alone for bump. Blt takes the same rectangle, then the source texture and the
    // mode.
    int call(int table, int a1, int a2, int a3, int a4, int a5, int a6, int op)
    {
        return accessTextureBytes(&handle, table, a1, a2, a3, a4, a5, a6, op);
    }
    uint8_t& c(int n, int x, int y, int ch) { return colour[n][(size_t)((x + y * kW) * 4 + ch)]; }
    uint8_t& b(int n, int x, int y) { return bump[n][(size_t)(x + y * kW)]; }
    // Reading also clears the flag, so each check covers only the calls made since the previous
    // one.
    bool errorRaised()
    {
        bool raised = runErrorFlag.load() == 1;
        clearRunError();
        return raised;
    }

    // Members are initialised in the order of their declaration, so sceneRecord has to stay above
    // this reference.
    SceneContext& scene = *sceneRecord;
    SceneTextureTables* tables = nullptr;
    std::vector<uint8_t> colour[4], bump[4];
    ScriptVariable handle;
};

TEST_F(TextureBytesTest, PeekAndPokeReadAndWriteOneByte)
{
    // Pixel (1, 2), channel 3 is byte (1 + 2 * 5) * 4 + 3 = 47, which holds 75.
    EXPECT_EQ(call(0, 1, 2, 3, 0, 0, 0, kTexturePeek), c(2, 1, 2, 3));
    EXPECT_EQ(call(1, 4, 1, 0, 0, 0, 0, kTexturePeek), b(2, 4, 1));
    EXPECT_EQ(call(0, 1, 2, 1, 0x1AB, 0, 0, kTexturePoke), -1);  // colour value from a4, low 8 bits
    EXPECT_EQ(c(2, 1, 2, 1), 0xAB);
    EXPECT_EQ(call(1, 0, 0, 77, 99, 0, 0, kTexturePoke), -1);  // bump value from a3
    EXPECT_EQ(b(2, 0, 0), 77);
    // The second index is the table: 0 for colour, 1 for bump.
    EXPECT_EQ(tables->pendingUploads[2][0], 1);
    EXPECT_EQ(tables->pendingUploads[2][1], 1);
    EXPECT_FALSE(errorRaised());
}

TEST_F(TextureBytesTest, PeekMarksForUploadAndUnusedSlotChangesNothing)
{
    EXPECT_GE(call(0, 0, 0, 0, 0, 0, 0, kTexturePeek), 0);
    EXPECT_EQ(tables->pendingUploads[2][0], 1);
    EXPECT_EQ(tables->pendingUploads[2][1], 0);
    handle.initialInt = 5;  // in range, not in use
    // An unused slot gives -1 without an error, unlike a number outside the table, which gives 0
    // and raises one.
    EXPECT_EQ(call(0, 0, 0, 0, 0, 0, 0, kTexturePeek), -1);
    EXPECT_EQ(call(1, 0, 0, 1, 0, 0, 0, kTexturePoke), -1);
    EXPECT_EQ(tables->pendingUploads[5][0], 0);
    EXPECT_EQ(tables->pendingUploads[5][1], 0);
    EXPECT_FALSE(errorRaised());
}

TEST_F(TextureBytesTest, OutOfRangeNumbersStoreNothingAndReadZero)
{
    std::vector<uint8_t> before = colour[2], beforeBump = bump[2];
    struct Case {
        // The texture number goes in through the handle and the rest through call(). Each case
        // breaks one limit: x, y, channel, texture number or table number.
        int texture, table, a1, a2, a3, a4, op;
    } cases[] = {
        {2, 0, -1, 0, 0, 5, kTexturePeek}, {2, 0, kW, 0, 0, 5, kTexturePeek},    {2, 0, 0, kH, 0, 5, kTexturePeek},
        {2, 0, 0, -1, 0, 5, kTexturePeek}, {2, 0, 0, 0, 4, 5, kTexturePeek},     {2, 0, 0, 0, -1, 5, kTexturePeek},
        {2, 0, -1, 0, 0, 5, kTexturePoke}, {2, 0, 0, kH, 0, 5, kTexturePoke},    {2, 0, 0, 0, 4, 5, kTexturePoke},
        {2, 1, kW, 0, 5, 0, kTexturePoke}, {2, 1, 0, 99999, 5, 0, kTexturePoke}, {448, 0, 0, 0, 0, 5, kTexturePeek},
        {-1, 0, 0, 0, 0, 5, kTexturePeek}, {448, 1, 0, 0, 5, 0, kTexturePoke},   {2, 2, 0, 0, 0, 5, kTexturePeek},
        {2, -1, 0, 0, 5, 5, kTexturePoke},
    };
    for (const Case& k : cases) {
        handle.initialInt = k.texture;
        int r = call(k.table, k.a1, k.a2, k.a3, k.a4, 0, 0, k.op);
        // Poke returns -1 on success too, so for the Poke cases the error flag is what shows the
        // refusal.
        EXPECT_EQ(r, k.op == kTexturePeek ? 0 : -1) << k.texture << " " << k.table << " " << k.a1 << "," << k.a2;
        EXPECT_TRUE(errorRaised()) << k.texture << " " << k.table << " " << k.a1 << "," << k.a2;
    }
    EXPECT_EQ(colour[2], before);
    EXPECT_EQ(bump[2], beforeBump);
    clearRunError();
    handle.initialInt = 448;
    call(0, 0, 0, 0, 0, 0, 0, kTexturePeek);
    // The message is read directly here, because errorRaised() would clear the error first.
    EXPECT_STREQ(pendingRunError.load(), "Indices are overpassing array boundary.");
}

TEST_F(TextureBytesTest, SetFillsTheRectangleAndIsCutToTheTexture)
{
    // The end corner is exclusive: 1,1 to 3,3 covers four pixels. Only channel 2 is written, with
    // the low 8 bits of 0x155.
    EXPECT_EQ(call(0, 1, 1, 3, 3, 2, 0x155, kTextureSet), -1);
    for (int x = 0; x < kW; ++x)
        for (int y = 0; y < kH; ++y) {
            bool in = x >= 1 && x < 3 && y >= 1 && y < 3;
            if (in) {
                EXPECT_EQ(c(2, x, y, 2), 0x55);
            } else EXPECT_EQ(c(2, x, y, 2), (uint8_t)(((x + y * kW) * 4 + 2) * 7 + 2));
        }
    EXPECT_FALSE(errorRaised());
    // The mark is zeroed so that the check below can only be met by the empty Set, which writes no
    // byte and still marks the slot.
    tables->pendingUploads[2][1] = 0;
    std::vector<uint8_t> before = bump[2];
    EXPECT_EQ(call(1, 2, 0, 2, 3, 9, 0, kTextureSet), -1);  // a1 = a3: empty
    EXPECT_EQ(bump[2], before);
    EXPECT_EQ(tables->pendingUploads[2][1], 1);
    // Columns -4 to 100 shrink to 0 to 4. The part inside is written, and the error is raised all
    // the same.
    EXPECT_EQ(call(1, -4, 1, 100, 2, 9, 0, kTextureSet), -1);  // cut to row 1
    for (int x = 0; x < kW; ++x) {
        EXPECT_EQ(b(2, x, 1), 9);
        EXPECT_EQ(b(2, x, 0), before[(size_t)x]);
    }
    EXPECT_TRUE(errorRaised());
    before = colour[2];
    EXPECT_EQ(call(0, 0, 0, kW, kH, 4, 1, kTextureSet), -1);  // channel 4
    EXPECT_EQ(colour[2], before);
    EXPECT_TRUE(errorRaised());
}

TEST_F(TextureBytesTest, BltModesOnTheBumpTable)
{
    struct Case {
        // With d the old byte and s the source, mode 0 copies, 1 adds and wraps (300 - 256 = 44),
        // 2 adds and stops at 255, 3 multiplies and scales back (128 * 200 / 256 = 100) and 4
        // subtracts and stops at 0. Mode 9 leaves d alone and raises no error.
        int mode;
        uint8_t d, s, expect;
    } cases[] = {
        {0, 10, 200, 200}, {1, 100, 200, 44}, {2, 100, 200, 255}, {3, 128, 200, 100},
        {4, 10, 200, 0},   {4, 200, 10, 190}, {5, 100, 200, 255}, {9, 10, 200, 10},
    };
    for (const Case& k : cases) {
        b(2, 1, 1) = k.d;
        b(3, 1, 1) = k.s;
        EXPECT_EQ(call(1, 1, 1, 2, 2, 3, k.mode, kTextureBlt), -1);
        EXPECT_EQ(b(2, 1, 1), k.expect) << "mode " << k.mode;
    }
    EXPECT_FALSE(errorRaised());
}

TEST_F(TextureBytesTest, BltOnTheColourTable)
{
    c(2, 0, 0, 0) = 10;
    c(3, 0, 0, 0) = 30;
    c(2, 0, 0, 3) = 250;
    c(3, 0, 0, 3) = 10;
    EXPECT_EQ(call(0, 0, 0, 1, 1, 3, 5, kTextureBlt), -1);  // mode 5: each channel d - s mod 256
    // 10 - 30 = -20 wraps to 236, and the alpha byte is treated like the others: 250 - 10 = 240.
    EXPECT_EQ(c(2, 0, 0, 0), (uint8_t)(10 - 30));
    EXPECT_EQ(c(2, 0, 0, 3), 240);
    EXPECT_EQ(call(0, 0, 0, kW, kH, 3, 0, kTextureBlt), -1);  // mode 0 copies all four channels
    EXPECT_EQ(colour[2], colour[3]);
    EXPECT_FALSE(errorRaised());
}

TEST_F(TextureBytesTest, BltFromBadSourcesChangesNothing)
{
    std::vector<uint8_t> before = bump[2];
    EXPECT_EQ(call(1, 0, 0, kW, kH, 448, 0, kTextureBlt), -1);
    EXPECT_TRUE(errorRaised());
    EXPECT_EQ(call(1, 0, 0, kW, kH, -1, 0, kTextureBlt), -1);
    EXPECT_TRUE(errorRaised());
    // Texture 7 is inside the table but not in use, so there is nothing to copy from.
    EXPECT_EQ(call(1, 0, 0, kW, kH, 7, 0, kTextureBlt), -1);  // unused source
    EXPECT_EQ(bump[2], before);
    // A smaller source: the rectangle is cut to both textures.
    std::vector<uint8_t> small(2 * 2, 1);
    tables->bumps[3] = textureSlotInUse(small.data(), 2, 2);
    EXPECT_EQ(call(1, 0, 0, kW, kH, 3, 0, kTextureBlt), -1);
    EXPECT_TRUE(errorRaised());
    // Only the 2 x 2 corner that both textures share takes the source's 1; the other pixels keep
    // their old bytes.
    for (int x = 0; x < kW; ++x)
        for (int y = 0; y < kH; ++y) EXPECT_EQ(b(2, x, y), (x < 2 && y < 2) ? 1 : before[(size_t)(x + y * kW)]);
}

TEST_F(TextureBytesTest, BltOntoItselfReadsInWalkOrder)
{
    for (int i = 0; i < kW * kH; ++i) bump[2][(size_t)i] = 100;
    // Source and target are the same pixel, so each one is doubled once: 100 + 100 = 200. A second
    // pass over a pixel would leave 400 - 256 = 144.
    EXPECT_EQ(call(1, 0, 0, kW, kH, 2, 1, kTextureBlt), -1);  // d = d + d
    for (int i = 0; i < kW * kH; ++i) EXPECT_EQ(bump[2][(size_t)i], 200);
}

TEST_F(TextureBytesTest, MarksGoToTheTextureScene)
{
    SceneContextPtr otherRecord = makeSceneContext();
    SceneContext& other = *otherRecord;
    SceneTextureTables* otherTables = sceneTextureTables(&other);
    // currentScene still names the fixture's scene, so the byte is written there while the upload
    // mark lands in the other scene.
    textureScene = &other;
    EXPECT_EQ(call(1, 0, 0, 3, 0, 0, 0, kTexturePoke), -1);
    EXPECT_EQ(b(2, 0, 0), 3);
    EXPECT_EQ(otherTables->pendingUploads[2][1], 1);
    EXPECT_EQ(tables->pendingUploads[2][1], 0);
}

// Without the natives' routine the runtime has no scene: every slot is unused.
TEST(TextureBytesRoutine, NoRoutineMeansNoScene)
{
    ScriptVariable handle;
    initScriptVariable(&handle);
    handle.initialInt = 2;
    setTextureBytesRoutine(nullptr);
    EXPECT_EQ(accessTextureBytes(&handle, 0, 0, 0, 0, 0, 0, 0, kTexturePeek), -1);
    EXPECT_EQ(accessTextureBytes(&handle, 1, 0, 0, 9, 0, 0, 0, kTexturePoke), -1);
    // The routine is shared by the whole process, so it is put back for tests that run later.
    installNativeHooks();
}

}  // namespace
