// The thunder banks (limits, delete by moving the last bolt, bad numbers,
// bank switching and reset), the camera heading and the nearest-pixel image
// resize.
#include "scene/thunder_banks.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <cmath>
#include <cstdlib>

#include "tests/scene/page_protection.h"

namespace {

// The banks and the selected bank number are globals shared by the whole test program, so they are
// reset on both sides of a test. The tests count on starting in bank 0 with no bolts.
class ThunderBanks : public ::testing::Test {
protected:
    void SetUp() override { resetAllThunderBanks(); }
    void TearDown() override { resetAllThunderBanks(); }
};

Vector3 v(float x, float y, float z) { return {x, y, z}; }

TEST_F(ThunderBanks, FullBankRefusesAndDeleteFreesOneSlot)
{
    // The returned number must equal i, which shows that bolts are packed from 0 upwards.
    for (int i = 0; i < kThunderBoltsPerBank; ++i) ASSERT_EQ(addThunderBolt(v(i, 0, 0), v(0, i, 0), 3), i);
    const ThunderBolt last = thunderBanks[0].bolts[511];
    EXPECT_EQ(addThunderBolt(v(9, 9, 9), v(9, 9, 9), 1), -1);
    EXPECT_EQ(getThunderCount(), 512);
    EXPECT_EQ(thunderBanks[0].bolts[511].start.x, last.start.x);
    // Bolt 511 moves into place 100 and the count drops to 511, so the free place is at the end:
    // the next add returns 511, not 100.
    EXPECT_EQ(deleteThunderBolt(100), 0);
    EXPECT_EQ(addThunderBolt(v(1, 2, 3), v(4, 5, 6), 7), 511);
}

TEST_F(ThunderBanks, DeleteMovesTheLastBoltAndSetRestoresAlpha)
{
    thunderSeed = 77;
    for (int i = 0; i < 3; ++i) addThunderBolt(v(i, 0, 0), v(0, 0, i), 10 + i);
    EXPECT_EQ(thunderBanks[0].bolts[0].seed, 77);
    EXPECT_EQ(thunderBanks[0].bolts[0].reserved, 0);
    EXPECT_EQ(getThunderAlpha(0), 1.0f);
    // With three bolts, deleting 0 puts bolt 2 in its place, recognised by start x 2, end z 2 and
    // texture 12. Order is not kept, so a number held for the last bolt is stale after a delete.
    ASSERT_EQ(deleteThunderBolt(0), 0);
    EXPECT_EQ(getThunderCount(), 2);
    Vector3 a{}, b{};
    ASSERT_TRUE(getThunderStart(0, &a));
    ASSERT_TRUE(getThunderEnd(0, &b));
    EXPECT_EQ(a.x, 2.0f);
    EXPECT_EQ(b.z, 2.0f);
    EXPECT_EQ(thunderBanks[0].bolts[0].texture, 12);
    ASSERT_EQ(setThunderAlpha(1, 0.25f), 0);
    EXPECT_EQ(getThunderAlpha(1), 0.25f);
    ASSERT_EQ(setThunderBolt(1, v(5, 5, 5), v(6, 6, 6), 4), 0);
    EXPECT_EQ(getThunderAlpha(1), 1.0f);
    EXPECT_EQ(getThunderCount(), 2);
}

TEST_F(ThunderBanks, BadNumbersChangeNothing)
{
    addThunderBolt(v(1, 1, 1), v(2, 2, 2), 0);
    // One bolt exists, so 0 is the valid number. 1 is just past the count, 511 is inside the array
    // but unused, and 512 is past its end.
    for (int n : {-1, 1, 511, 512, 100000}) {
        EXPECT_EQ(deleteThunderBolt(n), -1) << n;
        EXPECT_EQ(setThunderAlpha(n, 0.5f), -1) << n;
        EXPECT_EQ(setThunderBolt(n, v(0, 0, 0), v(0, 0, 0), 0), -1) << n;
        EXPECT_EQ(getThunderAlpha(n), -1.0f) << n;
        Vector3 out{7, 7, 7};
        EXPECT_FALSE(getThunderStart(n, &out)) << n;
        EXPECT_EQ(out.x, 7.0f);
    }
    EXPECT_EQ(getThunderCount(), 1);
    EXPECT_EQ(getThunderAlpha(0), 1.0f);
    for (int bank : {-1, 16, 1000}) EXPECT_EQ(switchThunderBank(bank), -1);
    EXPECT_EQ(thunderBank, 0);
}

TEST_F(ThunderBanks, BanksAreSeparateAndResetEmptiesOne)
{
    addThunderBolt(v(1, 1, 1), v(2, 2, 2), 0);
    ASSERT_EQ(switchThunderBank(3), 0);
    EXPECT_EQ(thunderBank, 3);
    EXPECT_EQ(getThunderCount(), 0);
    addThunderBolt(v(1, 1, 1), v(2, 2, 2), 0);
    addThunderBolt(v(1, 1, 1), v(2, 2, 2), 0);
    // Acts on the selected bank alone: bank 3 loses its two bolts while bank 0 keeps its one.
    resetThunderBank();
    EXPECT_EQ(getThunderCount(), 0);
    switchThunderBank(0);
    EXPECT_EQ(getThunderCount(), 1);
    switchThunderBank(5);
    resetAllThunderBanks();
    EXPECT_EQ(thunderBank, 0);
    EXPECT_EQ(getThunderCount(), 0);
}

// The reset stores only where a bolt or a count is set: over empty banks
// the banks' pages, made read-only around the call, are never written (a
// store would fault); set managers and counts are cleared as before.
TEST_F(ThunderBanks, ResetOfEmptyBanksStoresNothing)
{
    ASSERT_TRUE(protectPagesInside(thunderBanks, thunderBanks + kThunderBanks, PROT_READ));
    switchThunderBank(7);
    resetAllThunderBanks();
    // Writing must be allowed again before bolts are added below, or the first add would fault.
    ASSERT_TRUE(protectPagesInside(thunderBanks, thunderBanks + kThunderBanks, PROT_READ | PROT_WRITE));
    EXPECT_EQ(thunderBank, 0);

    const struct {
        int bank, bolts;
    } cases[] = {{0, 1}, {3, 512}, {15, 2}};
    for (const auto& c : cases) {
        switchThunderBank(c.bank);
        for (int i = 0; i < c.bolts; ++i) addThunderBolt(v(1, 1, 1), v(2, 2, 2), i);
        // The address serves as a non-null mark. It sits in the last used bolt, so a reset that
        // stopped one short of the count would leave it.
        thunderBanks[c.bank].bolts[c.bolts - 1].textureManager = reinterpret_cast<TextureManager*>(&thunderSeed);
    }
    // Bank 9 has count 0, so a reset that judged a bank by its count alone would miss this
    // pointer.
    thunderBanks[9].bolts[300].textureManager = reinterpret_cast<TextureManager*>(&thunderSeed);  // past the count
    resetAllThunderBanks();
    EXPECT_EQ(thunderBank, 0);
    for (int b = 0; b < kThunderBanks; ++b) {
        EXPECT_EQ(thunderBanks[b].count, 0) << b;
        for (const ThunderBolt& bolt : thunderBanks[b].bolts) ASSERT_EQ(bolt.textureManager, nullptr) << b;
    }
    EXPECT_EQ(thunderBanks[3].bolts[511].texture, 511);  // a reset empties the count, the bolts stay
}

TEST(CameraHeading, Directions)
{
    constexpr float kPi = 3.1415927f;
    const Vector3 o{0, 0, 0};
    // Angles run from +x towards +z: (1, 0, 1) gives a quarter of pi, (0, 0, 1) half of it, and -x
    // gives +pi rather than -pi.
    EXPECT_FLOAT_EQ(cameraHeadingAngle(o, {-1, 0, 0}), kPi);
    EXPECT_FLOAT_EQ(cameraHeadingAngle(o, {0, 0, -1}), -kPi / 2);
    EXPECT_FLOAT_EQ(cameraHeadingAngle(o, {0, 0, 1}), kPi / 2);
    EXPECT_FLOAT_EQ(cameraHeadingAngle({3, 4, 5}, {3, 4, 5}), kPi / 2);  // the same point
    EXPECT_FLOAT_EQ(cameraHeadingAngle(o, {1, 0, 1}), kPi / 4);
    EXPECT_NEAR(cameraHeadingAngle(o, {-1, 0, -1}), -3 * kPi / 4, 1e-6);  // folded back into range
    EXPECT_FLOAT_EQ(cameraHeadingAngle({10, 0, 10}, {9, 7, 10}), kPi);    // y plays no part in the sign
}

TEST(ResampleImage, EightByFourToFourByTwo)
{
    ImageBuffer image;
    image.pixels = static_cast<unsigned char*>(std::malloc(8 * 4 * 4));
    image.width = 8;
    image.height = 4;
    // The bytes are all different and fit without wrapping: the largest is 3 x 16 + 7 + 3 x 64 =
    // 247.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 4; ++c) image.pixels[(y * 8 + x) * 4 + c] = static_cast<uint8_t>(y * 16 + x + c * 64);
    resampleImage(&image, 4, 2);
    ASSERT_EQ(image.width, 4);
    ASSERT_EQ(image.height, 2);
    // Halving takes source pixel (2x, 2y): target (3, 1), channel 2 must hold 2 x 16 + 6 + 128 =
    // 166.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(image.pixels[(y * 4 + x) * 4 + c], (2 * y) * 16 + 2 * x + c * 64) << x << "," << y;
    // A resize to the present size must keep the same block, and a zero width must leave the image
    // as it is.
    unsigned char* same = image.pixels;
    resampleImage(&image, 4, 2);
    EXPECT_EQ(image.pixels, same);
    resampleImage(&image, 0, 5);
    EXPECT_EQ(image.width, 4);
    imageBufferRelease(&image);

    ImageBuffer grey;
    grey.pixels = static_cast<unsigned char*>(std::malloc(3));
    grey.pixels[0] = 10;
    grey.pixels[1] = 20;
    grey.pixels[2] = 30;
    grey.width = 3;
    grey.height = 1;
    grey.isGrey = 1;
    // A grey image has one byte per pixel: the three columns are doubled and the row is repeated,
    // which makes 6 x 2 = 12 bytes.
    resampleImage(&grey, 6, 2);
    const uint8_t expected[12] = {10, 10, 20, 20, 30, 30, 10, 10, 20, 20, 30, 30};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(grey.pixels[i], expected[i]);
    imageBufferRelease(&grey);
}

}  // namespace
