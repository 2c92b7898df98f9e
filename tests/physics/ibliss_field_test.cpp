// The ibliss particle fields: slots, the default lattice, the drift and the
// wrap, the guarded divisions, and the placement and step against an
// independent re-computation (make_ibliss_fixtures.py).
#include "physics/ibliss_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/random_table.h"

namespace {

// These tests drive the particle fields through their life in a slot: a field is made, given a
// lattice size, filled with particles drawn from the random table, given charges and then stepped.
// Slots and the random index are shared between tests, so the fixture frees the fields and resets
// the index before each one. Some tests place a few particles by hand to get exact results, while
// the last compares a whole lattice with numbers read from a file.
struct IblissTest : ::testing::Test {
    void SetUp() override
    {
        freeIblissFields();
        resetTableRandom();
    }
    void TearDown() override { freeIblissFields(); }
};

TEST_F(IblissTest, SlotsAreCheckedAndANewFieldHasTheDefaults)
{
    EXPECT_EQ(newIblissField(-1), nullptr);
    EXPECT_EQ(newIblissField(kIblissFields), nullptr);
    IblissField* f = newIblissField(3);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(newIblissField(3), nullptr);  // in use
    EXPECT_EQ(iblissField(3), f);
    EXPECT_EQ(iblissField(8), nullptr);
    EXPECT_EQ(f->K, 24);
    EXPECT_EQ(f->D, 20.0f);
    EXPECT_EQ(f->halfSize, 300.0f);
    EXPECT_EQ(f->chargeCount, 0);
    freeIblissFields();
    EXPECT_EQ(iblissField(3), nullptr);
}

TEST_F(IblissTest, DefaultFieldHas110592ParticlesAndOneChargeAt150)
{
    IblissField* f = newIblissField(0);
    iblissInitDefault(f);
    EXPECT_EQ(f->chargeCount, 1);
    EXPECT_EQ(f->chargeWeights[0], 500.0f);
    EXPECT_EQ(f->chargePositions[0].x, 150.0f);
    EXPECT_EQ(f->chargePositions[0].y, 0.0f);
    // K counts cells on each side of the centre, so 24 gives an edge of 48, and 48 cubed is
    // 110592.
    const int edge = 2 * f->K;
    EXPECT_EQ(edge * edge * edge, 110592);
    EXPECT_EQ(randomIndex, 3 * 110592 % kRandomTableSize);  // three draws per particle
    // x runs fastest, then y, then z: (3 * 48 + 2) * 48 + 1 = 7009.
    EXPECT_EQ(iblissParticle(f, 1, 2, 3), &f->particles[(3 * 48 + 2) * 48 + 1]);
    // 48 is one past the last index on an edge.
    EXPECT_EQ(iblissParticle(f, 48, 0, 0), nullptr);
    EXPECT_EQ(iblissParticle(f, 0, -1, 0), nullptr);
    for (int i = 0; i < 110592; i++) {
        const Vector3& p = f->particles[i];
        // The upper bound is exclusive, since +300 and -300 are the same place once positions
        // wrap.
        ASSERT_TRUE(p.x >= -300.0f && p.x < 300.0f && p.y >= -300.0f && p.y < 300.0f && p.z >= -300.0f && p.z < 300.0f);
    }
    // A second field takes the following draws: other positions.
    IblissField* g = newIblissField(1);
    iblissInitDefault(g);
    EXPECT_NE(f->particles[0].x, g->particles[0].x);
}

TEST_F(IblissTest, StepWithDtZeroDriftsTenUpAndWraps)
{
    IblissField* f = newIblissField(2);
    // halfSize follows from D alone, as 15 * D, so even this tiny lattice keeps the 600 wide box.
    iblissSetKD(f, 1, 20.0f);  // 8 particles
    Vector3* p = iblissParticle(f, 1, 0, 0);
    *p = {10.0f, 295.0f, 0.0f};
    *iblissParticle(f, 0, 1, 1) = {-20.0f, 5.0f, 7.0f};
    // With no time passing and no charges, the ten units in y are the only movement left.
    ASSERT_TRUE(iblissStep(f, 3, 4, 0.0f));
    EXPECT_FLOAT_EQ(p->y, -295.0f);  // 305 wrapped by 600
    EXPECT_FLOAT_EQ(p->x, 10.0f);
    EXPECT_FLOAT_EQ(iblissParticle(f, 0, 1, 1)->y, 15.0f);
    EXPECT_FLOAT_EQ(iblissParticle(f, 0, 1, 1)->z, 7.0f);
}

TEST_F(IblissTest, DivisionsByZeroLeaveFinitePositions)
{
    // No charges, a particle at the origin, a particle on a charge, K1 = K2 = 0.
    IblissField* f = newIblissField(4);
    iblissSetKD(f, 1, 20.0f);
    ASSERT_TRUE(iblissStep(f, 0, 0, 1.0f));  // every particle at the origin, no charge
    for (int i = 0; i < 8; i++) EXPECT_EQ(f->particles[i].y, 10.0f);
    // The charge goes exactly where the first step left all eight particles, so their distance to
    // it is zero.
    ASSERT_TRUE(iblissAddCharge(f, {0.0f, 10.0f, 0.0f}, 50.0f));
    ASSERT_TRUE(iblissStep(f, 0, 7, 0.5f));
    for (int i = 0; i < 8; i++) {
        const Vector3& p = f->particles[i];
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << i;
    }
}

TEST_F(IblissTest, BadValuesAreRefused)
{
    IblissField* f = newIblissField(5);
    EXPECT_FALSE(iblissSetKD(f, 10, NAN));
    // The refused call changes nothing, not even K, although 10 alone would be accepted.
    EXPECT_EQ(f->K, 24);
    // A K out of range is clamped to 1..64 and still reported as success.
    EXPECT_TRUE(iblissSetKD(f, 1000, 2.0f));
    EXPECT_EQ(f->K, 64);
    EXPECT_EQ(f->halfSize, 30.0f);
    EXPECT_TRUE(iblissSetKD(f, -3, 2.0f));
    EXPECT_EQ(f->K, 1);
    EXPECT_FALSE(iblissStep(f, 1, 1, INFINITY));
    EXPECT_FALSE(iblissAddCharge(f, {0.0f, NAN, 0.0f}, 1.0f));
    EXPECT_FALSE(iblissAddCharge(f, {0.0f, 0.0f, 0.0f}, INFINITY));
    // The two refused charges took no place, so the full capacity is still free here.
    for (int c = 0; c < kIblissMaxCharges; c++) ASSERT_TRUE(iblissAddCharge(f, {1.0f, 2.0f, 3.0f}, 1.0f));
    EXPECT_FALSE(iblissAddCharge(f, {1.0f, 2.0f, 3.0f}, 1.0f));
    EXPECT_EQ(f->chargeCount, 64);
    // The largest lattice fits its one allocation.
    ASSERT_TRUE(iblissInitWith(f, 64, 2.0f));
    // K = 64 gives an edge of 128, so 127 is the last index on each axis.
    EXPECT_NE(iblissParticle(f, 127, 127, 127), nullptr);
}

TEST_F(IblissTest, PlacementAndStepMatchTheReference)
{
    std::FILE* in = std::fopen(KRU_TEST_DATA_DIR "/ibliss_reference.txt", "r");
    ASSERT_NE(in, nullptr);
    std::vector<Vector3> placed, stepped;
    char kind[16];
    Vector3 p;
    // The width 15 leaves room for the terminator in kind, and reading ends at the first line that
    // doesn't parse.
    while (std::fscanf(in, "%15s %f %f %f", kind, &p.x, &p.y, &p.z) == 4)
        (std::string(kind) == "placed" ? placed : stepped).push_back(p);
    std::fclose(in);
    // The loops below index 64 entries, one for each particle of a 4 * 4 * 4 lattice.
    ASSERT_EQ(placed.size(), 64u);
    ASSERT_EQ(stepped.size(), 64u);

    // The start index decides every placement draw, so it must be set before the field is filled
    // and must match the one behind the reference.
    randomIndex = 12345;
    IblissField* f = newIblissField(6);
    ASSERT_TRUE(iblissInitWith(f, 2, 20.0f));
    for (int i = 0; i < 64; i++) {
        // Near 300, neighbouring floats lie about 3e-5 apart, so this tolerance allows only about
        // three such steps.
        EXPECT_NEAR(f->particles[i].x, placed[i].x, 1e-4) << i;
        EXPECT_NEAR(f->particles[i].y, placed[i].y, 1e-4) << i;
        EXPECT_NEAR(f->particles[i].z, placed[i].z, 1e-4) << i;
    }
    ASSERT_TRUE(iblissAddCharge(f, {150.0f, 0.0f, 0.0f}, 500.0f));
    ASSERT_TRUE(iblissAddCharge(f, {-50.0f, 30.0f, 10.0f}, 200.0f));
    ASSERT_TRUE(iblissStep(f, 3, 5, 0.05f));
    for (int i = 0; i < 64; i++) {
        EXPECT_NEAR(f->particles[i].x, stepped[i].x, 2e-3) << i;
        EXPECT_NEAR(f->particles[i].y, stepped[i].y, 2e-3) << i;
        EXPECT_NEAR(f->particles[i].z, stepped[i].z, 2e-3) << i;
    }
}

}  // namespace
