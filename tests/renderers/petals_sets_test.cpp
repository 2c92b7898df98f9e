// The petals sets without a device: storage and grid, banks and slots, the
// emitters' slot rules and fields, the update step (seeded, one step at a
// time), the job pool's order and the generation over faces.
#include "renderers/petals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "base/math3d.h"
#include "base/random_table.h"
#include "mesh/mesh_object.h"
#include "scene/scene_context.h"
#include "tests/render/device/test_meshes.h"

namespace {

// Checks petal sets on the CPU by filling them through the emitters, running the grid, update, job
// pool or face generation, and reading the particle fields back. A set local to a test belongs to
// a SetPtr, whose deleter hands it to deletePetalsSet, while a set stored in the global table is a
// raw pointer that the kill calls take out of its slot. The table, the selected bank, the random
// generator, the current scene and the generation settings are shared by the whole process, so
// tests that depend on them set them first. Expected random results come from reseeding and
// repeating the same draws.
struct SetDeleter {
    void operator()(PetalsSet* s) const { deletePetalsSet(s); }
};
using SetPtr = std::unique_ptr<PetalsSet, SetDeleter>;

// A refused capacity gives an empty pointer, for which unique_ptr does not call the deleter, so
// callers can assert on the result.
SetPtr makeSet(int capacity) { return SetPtr(petalsInitSet(capacity)); }

const Vector3 kOrigin = {0.0f, 0.0f, 0.0f};

// The grid as (cell, particle) pairs in cell order.
std::vector<std::pair<int, int>> partition(const PetalsSet* s)
{
    std::vector<std::pair<int, int>> out;
    for (int k = 0; k < kPetalsGridCells; k++) {
        int n = 0;
        // Pairs are taken in list order, so comparing two results also compares the order of
        // particles inside a cell, not just which cell they are in.
        for (const PetalsGridNode* node = s->grid[k].head; node; node = node->next, n++)
            out.emplace_back(k, node->particle);
        // The stored count of a cell has to match the length of its list; a build that leaves
        // either one stale fails here.
        EXPECT_EQ(n, s->grid[k].count) << k;
    }
    return out;
}

TEST(PetalsSets, DefaultsOfANewSet)
{
    SetPtr s = makeSet(3);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->capacity, 3);
    EXPECT_EQ(s->count, 0);
    EXPECT_EQ(s->staticFlag, 0);
    EXPECT_FLOAT_EQ(s->topLimit, -100.0f);
    EXPECT_FLOAT_EQ(s->groundLimit, 100.0f);
    EXPECT_FLOAT_EQ(s->radius, 4.0f);
    EXPECT_EQ(s->active, 1);
    EXPECT_FLOAT_EQ(s->setAlpha, 1.0f);
    EXPECT_FLOAT_EQ(s->birthAlpha, 0.3f);
    EXPECT_EQ(s->busy.load(), 0);
    EXPECT_EQ(s->gridBuilt, 0);
    for (int i = 0; i < 3; i++) {
        // The set is still empty, so this shows that the whole storage up to the capacity is
        // initialised, not just the particles in use.
        EXPECT_FLOAT_EQ(s->particles[i].alpha, 0.3f);
        EXPECT_FLOAT_EQ(s->particles[i].rate, 1.0f);
    }
}

TEST(PetalsSets, CapacityZeroAcceptsNothingAndItsGridStaysEmpty)
{
    SetPtr s = makeSet(0);
    ASSERT_TRUE(s);
    // A set of capacity 0 is full and empty at once: fire finds no particle to replace and groove
    // no live one to overwrite, so both must return without writing.
    petalAddFire(s.get(), 1, 2, 3, 1, 1, 1, 5);
    petalAddGroove(s.get(), 1, 2, 3, 1, 1, 1, 2, 5);
    EXPECT_EQ(s->count, 0);
    buildPetalsGrid(s.get());
    EXPECT_EQ(s->gridBuilt, 1);
    EXPECT_TRUE(partition(s.get()).empty());
}

TEST(PetalsSets, NegativeAndOversizedCapacities)
{
    SetPtr negative = makeSet(-5);
    ASSERT_TRUE(negative);
    // A negative capacity is clamped to 0 and still gives a usable set, while one above the
    // maximum gives no set at all.
    EXPECT_EQ(negative->capacity, 0);
    EXPECT_EQ(petalsInitSet(kPetalsMaxCapacity + 1), nullptr);
}

TEST(PetalsSets, GridPartitionIsStableAndUsesRow159ForTheMaximum)
{
    SetPtr s = makeSet(50);
    // 7 and 13 share no factor with 50, so x and z each run through 0 to 49 without repeats.
    // Exactly one particle has x 49: number 7, since 7 x 7 = 49, with z 91 mod 50 = 41.
    for (int i = 0; i < 50; i++) petalAddFixed(s.get(), float(i * 7 % 50), 0, float(i * 13 % 50), 1, 1, 1, 1, 0);
    buildPetalsGrid(s.get());
    const auto first = partition(s.get());
    ASSERT_EQ(first.size(), 50u);
    buildPetalsGrid(s.get());  // no node of the first build is left (checked by ASan's leak check)
    EXPECT_EQ(partition(s.get()), first);
    // The particle at the maximum x and z lands in row and column 159.
    int maxParticle = -1;
    for (int i = 0; i < 50; i++)
        if (s->particles[i].position.x == 49.0f) maxParticle = i;
    ASSERT_GE(maxParticle, 0);
    bool inLastRow = false;
    for (auto [cell, k] : first)
        if (k == maxParticle) inLastRow = cell / kPetalsGridSide == 159;
    EXPECT_TRUE(inLastRow);
    // A cell is 49 / 160 = 0.30625 wide on both axes, which makes its diagonal about 0.4331.
    EXPECT_NEAR(s->cellDiagonal, std::sqrt(2.0f) * 49.0f / 160.0f, 1e-4f);
    petalsFreeGrid(s.get());
    EXPECT_EQ(s->gridBuilt, 0);
    EXPECT_TRUE(partition(s.get()).empty());
}

TEST(PetalsSets, ZeroExtentPutsEveryParticleInRowOrColumnZero)
{
    SetPtr s = makeSet(4);
    for (int i = 0; i < 4; i++) petalAddFixed(s.get(), 5.0f, 0, float(i), 1, 1, 1, 1, 0);  // one x
    // All x are equal, so the extent is 0 and a plain (x - min) / extent would be 0 / 0; the row
    // has to come out as 0 instead.
    buildPetalsGrid(s.get());
    for (auto [cell, k] : partition(s.get())) {
        EXPECT_EQ(cell / kPetalsGridSide, 0) << k;
        EXPECT_LT(cell % kPetalsGridSide, kPetalsGridSide);
    }
    SetPtr one = makeSet(1);
    petalAddFixed(one.get(), 1, 1, 1, 1, 1, 1, 1, 0);
    buildPetalsGrid(one.get());
    // A single particle has no extent on either axis, so row and column are both 0.
    EXPECT_EQ(partition(one.get()), (std::vector<std::pair<int, int>>{{0, 0}}));
}

TEST(PetalsSets, BankSwitchChangesWhichSetANumberNames)
{
    petalsKillAll();
    petalsSwitchBase(0);
    PetalsSet* a = petalsInitSet(4);
    PetalsSet* b = petalsInitSet(4);
    ASSERT_TRUE(petalsStoreSet(3, a));
    petalsSwitchBase(2);
    EXPECT_EQ(petalsGetBase(), 2);
    EXPECT_EQ(petalsSetAt(3), nullptr);
    ASSERT_TRUE(petalsStoreSet(3, b));
    EXPECT_EQ(petalsSetAt(3), b);
    // A number resolves to bank x kPetalsSetCount + number, so the same 3 reaches a different slot
    // in each bank.
    EXPECT_EQ(petalsSets[2 * kPetalsSetCount + 3], b);
    // The set of bank 0 keeps running under its number.
    petalAddFire(a, 0, 0, 0, 1, 1, 1, 0);
    // The job's number indexes the whole table, not the selected bank. Slot 3 holds a although
    // bank 2 is selected; looked up through the current bank it would find b and the step would be
    // dropped.
    petalsUpdateThread({a, 3, -1.0f, kOrigin, 1.0f});
    EXPECT_FLOAT_EQ(a->particles[0].timer, 199.0f);
    petalsSwitchBase(16);  // ignored
    petalsSwitchBase(-1);
    EXPECT_EQ(petalsGetBase(), 2);
    petalsSwitchBase(0);
    EXPECT_EQ(petalsSetAt(3), a);
    // Numbers outside a bank give null on lookup and are refused on store, so a keeps its one slot
    // and is released once by the kill below.
    EXPECT_EQ(petalsSetAt(128), nullptr);
    EXPECT_EQ(petalsSetAt(-1), nullptr);
    EXPECT_FALSE(petalsStoreSet(128, a));
    // Bank 0 is selected here, yet the slot in bank 2 must be emptied too: the kill covers the
    // whole table.
    petalsKillAll();
    EXPECT_EQ(petalsSets[3], nullptr);
    EXPECT_EQ(petalsSets[2 * kPetalsSetCount + 3], nullptr);
}

TEST(PetalsSets, ResetAndDelAlphaZero)
{
    SetPtr s = makeSet(5);
    for (int i = 0; i < 5; i++) petalAddFire(s.get(), float(i), 0, 0, 1, 1, 1, 0);
    s->particles[1].alpha = 0.0f;
    s->particles[4].alpha = 0.0f;
    // Particle 4 is dead as well, so it must not be what fills the hole in slot 1. The live ones
    // end up as 0, 3, 2: the order is not kept.
    petalsDelAlphaZero(s.get());
    ASSERT_EQ(s->count, 3);
    EXPECT_FLOAT_EQ(s->particles[1].position.x, 3.0f);  // the last live one moved into the hole
    s->radius = 9;
    s->staticFlag = 1;
    s->topLimit = 3;
    // Reset drops the particles and also returns the settings to the values of a new set, so a
    // reused set carries nothing over.
    petalsReset(s.get());
    EXPECT_EQ(s->count, 0);
    EXPECT_FLOAT_EQ(s->radius, 4.0f);
    EXPECT_EQ(s->staticFlag, 0);
    EXPECT_FLOAT_EQ(s->topLimit, -100.0f);
}

// ---- Emitters ----

TEST(PetalsEmitters, SlotReuseRules)
{
    // Each case fills a set of three, then adds one particle at 9. The fills use x 0, 1 and 2, so
    // an x of 9 identifies the slot that was taken.
    struct Case {
        const char* name;
        void (*fill)(PetalsSet*);
        void (*add)(PetalsSet*);
        int expectedSlot;  // -1: nothing changes
    };
    auto fires = [](PetalsSet* s) {
        for (int i = 0; i < 3; i++) petalAddFire(s, float(i), 0, 0, 1, 1, 1, 0);
        s->particles[0].timer = 50;
        s->particles[1].timer = 20;
        s->particles[2].timer = 20;  // equal: the earlier one stays chosen
    };
    auto lapses = [](PetalsSet* s) {
        // The three lapses have equal timers, so when the duration is close enough to match, the
        // tie goes to slot 0. A difference of 0.05 matches and a difference of 1 does not.
        for (int i = 0; i < 3; i++) petalAddFireLapse(s, float(i), 0, 0, 1, 1, 1, 1.0f, 0);
    };
    const Case cases[] = {
        {"fire replaces the one closest to death", fires, [](PetalsSet* s) { petalAddFire(s, 9, 9, 9, 1, 1, 1, 0); },
         1},
        {"particule uses the same rule", fires,
         [](PetalsSet* s) { petalAddParticule(s, 9, 9, 9, 0, 0, 0, 1, 1, 1, 50, 0); }, 1},
        {"fire lapse dt 2 into dt-1 particles adds nothing", lapses,
         [](PetalsSet* s) { petalAddFireLapse(s, 9, 9, 9, 1, 1, 1, 2.0f, 0); }, -1},
        {"fire lapse dt 1.05 reuses one", lapses,
         [](PetalsSet* s) { petalAddFireLapse(s, 9, 9, 9, 1, 1, 1, 1.05f, 0); }, 0},
        {"impostor into a full set adds nothing", fires, [](PetalsSet* s) { petalAddImpostor(s, 9, 9, 9, 1, 1, 1, 0); },
         -1},
        {"cloud into a full set adds nothing", fires, [](PetalsSet* s) { petalAddCloud(s, 9, 9, 9, 1, 1, 1, 3, 0); },
         -1},
        {"timers of 10,000 are never candidates",
         [](PetalsSet* s) {
             for (int i = 0; i < 3; i++) petalAddFire(s, float(i), 0, 0, 1, 1, 1, 0);
             for (int i = 0; i < 3; i++) s->particles[i].timer = 10000;
         },
         [](PetalsSet* s) { petalAddFire(s, 9, 9, 9, 1, 1, 1, 0); }, -1},
    };
    for (const Case& c : cases) {
        SetPtr s = makeSet(3);
        c.fill(s.get());
        std::vector<float> before;
        for (int i = 0; i < 3; i++) before.push_back(s->particles[i].position.x);
        c.add(s.get());
        EXPECT_EQ(s->count, 3) << c.name;
        for (int i = 0; i < 3; i++) {
            // Checking all three slots also catches an add that disturbs a neighbour of the chosen
            // one.
            const float want = i == c.expectedSlot ? 9.0f : before[size_t(i)];
            EXPECT_FLOAT_EQ(s->particles[i].position.x, want) << c.name << " slot " << i;
        }
    }
}

TEST(PetalsEmitters, FullGrooveSetOverwritesARandomLiveParticle)
{
    SetPtr s = makeSet(4);
    for (int i = 0; i < 4; i++) petalAddGroove(s.get(), float(i), 0, 0, 1, 1, 1, 2, 0);
    crtSrand(7);
    // Predicts the slot from the first draw after seed 7, then seeds again so the emitter makes
    // that same draw. An extra draw inside the emitter before it picks the slot would break the
    // match.
    const int expected = [] {
        crtSrand(7);
        const int r = crtRand() % 4;
        crtSrand(7);
        return r;
    }();
    petalAddGroove(s.get(), 9, 9, 9, 1, 1, 1, 2, 0);
    EXPECT_EQ(s->count, 4);
    int changed = 0;
    for (int i = 0; i < 4; i++)
        if (s->particles[i].position.x == 9.0f) {
            changed++;
            EXPECT_EQ(i, expected);
        }
    EXPECT_EQ(changed, 1);
}

TEST(PetalsEmitters, FieldsByKind)
{
    SetPtr s = makeSet(8);
    s->birthAlpha = 0.6f;
    s->birthAlphaStep = 0.01f;
    s->local = {1, 2, 3};
    petalAddParticule(s.get(), 1, 2, 3, 4, 5, 6, 0.5f, 0.5f, 0.5f, 50.0f, 7);
    const PetalParticle& p = s->particles[0];
    EXPECT_FLOAT_EQ(p.baseSize, 4.0f);  // the set's radius, not R
    // The size at birth is 0.4 of the base size: 4 x 0.4 = 1.6 here, and 1.7 x 0.4 = 0.68 for the
    // impostor below.
    EXPECT_FLOAT_EQ(p.size, 1.6f);
    EXPECT_FLOAT_EQ(p.timer, 200.0f);
    EXPECT_FLOAT_EQ(p.velocity.y, 5.0f);
    EXPECT_FLOAT_EQ(p.alpha, 0.6f);
    EXPECT_FLOAT_EQ(p.alphaStep, 0.01f);
    EXPECT_EQ(p.texture, 7);
    // The end colour is the birth colour scaled by 0.4, 0.1 and 0.05, so 0.5 in all channels fades
    // towards a dark red.
    EXPECT_FLOAT_EQ(p.endColour[0], 0.2f);
    EXPECT_FLOAT_EQ(p.endColour[1], 0.05f);
    EXPECT_FLOAT_EQ(p.endColour[2], 0.025f);
    EXPECT_EQ(p.flipU, 1);

    petalAddImpostor(s.get(), 1, 2, 3, 0.2f, 0.3f, 0.4f, 1);
    const PetalParticle& im = s->particles[1];
    EXPECT_FLOAT_EQ(im.baseSize, 1.7f);
    EXPECT_FLOAT_EQ(im.size, 0.68f);
    for (int c = 0; c < 3; c++) {
        EXPECT_FLOAT_EQ(im.startColour[c], 1.0f);
        EXPECT_FLOAT_EQ(im.endColour[c], 1.0f);
    }
    // The impostor's tint sits in the current colour alone; its start and end colours stay white.
    EXPECT_FLOAT_EQ(im.colour[0], 0.2f);
    EXPECT_FLOAT_EQ(im.colour[2], 0.4f);
    EXPECT_EQ(im.flipU, 0);
    EXPECT_EQ(im.flipV, 0);

    petalAddFireChaos(s.get(), 0, 0, 0, 1, 1, 1, 1.5f, 0);
    // The lifetime scales with the duration: 200 x 1.5 = 300. The anchor, for a particle born at
    // the origin, equals the set's local vector, hence z 3.
    EXPECT_FLOAT_EQ(s->particles[2].timer, 300.0f);
    EXPECT_FLOAT_EQ(s->particles[2].duration, 1.5f);
    EXPECT_FLOAT_EQ(s->particles[2].anchor.z, 3.0f);

    crtSrand(3);
    petalAddGrooveGravity(s.get(), 0, 0, 0, 3, 0, 4, 1, 1, 1, 2, 0, 1);
    const PetalParticle& gg = s->particles[3];
    crtSrand(3);
    // The timer is the emitter's first draw, so gravity grooves start at different points of their
    // cycle instead of moving together.
    EXPECT_FLOAT_EQ(gg.timer, float(crtRand() % 200));
    // The rate is the length of the launch velocity (3, 0, 4), which is 5.
    EXPECT_FLOAT_EQ(gg.rate, 5.0f);
    EXPECT_EQ(gg.gravityScale, 1);
    EXPECT_FLOAT_EQ(gg.initialVelocity.z, 4.0f);
    EXPECT_FLOAT_EQ(gg.baseSize, 2.0f);
    EXPECT_FLOAT_EQ(gg.startColour[0], gg.endColour[0]);

    petalAddParticuleRandom(s.get(), 0, 0, 0, 0, 0, 0, 1, 1, 1, 0.75f, 9, 0);
    EXPECT_FLOAT_EQ(s->particles[4].spread, 0.75f);
    EXPECT_FLOAT_EQ(s->particles[4].duration, 1.0f);
    EXPECT_EQ(s->count, 5);
}

// ---- Update ----

TEST(PetalsUpdate, FireDiesAfter200UnitsWithItsRamps)
{
    SetPtr s = makeSet(2);
    petalAddFire(s.get(), 0, 0, 0, 1.0f, 0.5f, 0.2f, 0);
    PetalParticle& p = s->particles[0];
    // The first step: life fraction 0 before ageing.
    updatePetalsSet(s.get(), 1.0f, kOrigin, -1.0f);
    EXPECT_FLOAT_EQ(p.colour[0], 1.0f);
    EXPECT_FLOAT_EQ(p.size, 1.0f);  // baseSize 4 x 0.25
    EXPECT_FLOAT_EQ(p.timer, 199.0f);
    // Closed form of the rise: velocity.y = -n x step x 0.1 after n steps.
    const float step = 0.035f;
    for (int n = 2; n <= 199; n++) updatePetalsSet(s.get(), 1.0f, kOrigin, -1.0f);
    ASSERT_EQ(s->count, 1);
    EXPECT_NEAR(p.velocity.y, -199 * step * 0.1f, 1e-5f);
    // Velocity is changed before the position, so step k moves the particle by k x step x step x
    // 0.1. The sum of 1 to 199 is 19,900, which puts y near -2.438.
    EXPECT_NEAR(p.position.y, -step * step * 0.1f * 199 * 200 / 2, 1e-4f);
    // Colour uses the life fraction from before ageing, so the 199th step works with 198 / 200 =
    // 0.99 and red is 1 - 0.6 x 0.99 = 0.406. Ageing first would shift the ramp by one step.
    EXPECT_NEAR(p.colour[0], 1.0f + (0.4f - 1.0f) * (198.0f / 200.0f), 1e-5f);
    EXPECT_NEAR(p.size, 4.0f * 0.25f * (2.0f / 200.0f), 1e-5f);
    updatePetalsSet(s.get(), 1.0f, kOrigin, -1.0f);  // the 200th unit
    EXPECT_EQ(s->count, 0);
}

TEST(PetalsUpdate, FixedAndGrooveKindsNeverDie)
{
    SetPtr s = makeSet(8);
    petalAddFixed(s.get(), 0, 0, 0, 1, 1, 1, 1, 0);
    petalAddFixedBlend(s.get(), 0, 0, 0, 1, 1, 1, 1, 0);
    petalAddGroove(s.get(), 0, 0, 0, 1, 1, 1, 1, 0);
    petalAddGrooveRand(s.get(), 0, 0, 0, 1, 1, 1, 1, 0);
    petalAddGrooveGravity(s.get(), 0, 0, 0, 0, -1, 0, 1, 1, 1, 1, 0, 0);
    petalAddGrooveLapse(s.get(), 0, 0, 0, 1, 1, 1, 1, 0);
    petalAddImpostor(s.get(), 0, 0, 0, 1, 1, 1, 0);
    petalAddCloud(s.get(), 0, 0, 0, 1, 1, 1, 1, 0);
    // This has to be a copy: a reference would follow the updates and the comparisons after the
    // loop could not fail.
    const PetalParticle fixedBefore = s->particles[0];
    for (int n = 0; n < 1000; n++) updatePetalsSet(s.get(), 1.0f, kOrigin, -1.0f);
    EXPECT_EQ(s->count, 8);
    EXPECT_FLOAT_EQ(s->particles[0].timer, fixedBefore.timer);
    EXPECT_FLOAT_EQ(s->particles[0].size, fixedBefore.size);
    // The groove gravity cycle restarts: its timer stays within one life and
    // its offset within one ballistic arc of 200 steps.
    EXPECT_GE(s->particles[4].timer, 0.0f);
    EXPECT_LE(s->particles[4].timer, 200.0f);
    // The bound is about 241.5. By the same formula, an arc that did not restart would have fallen
    // about 6,015 after 1,000 steps.
    EXPECT_LT(std::fabs(s->particles[4].offset.y), 0.035f * 0.035f * 9.81f * 200.0f * 201.0f / 2.0f);
}

TEST(PetalsUpdate, RadiusBoundary)
{
    SetPtr s = makeSet(2);
    const Vector3 camera = {10, 0, 0};
    // The limit is inclusive: 15 - 10 is exactly 5, so this particle is updated. The next float
    // above 15 lies outside and is skipped.
    petalAddFire(s.get(), 15.0f, 0, 0, 1, 1, 1, 0);                         // |x - camera.x| = R
    petalAddFire(s.get(), std::nextafter(15.0f, 20.0f), 0, 0, 1, 1, 1, 0);  // just outside
    updatePetalsSet(s.get(), 1.0f, camera, 5.0f);
    EXPECT_FLOAT_EQ(s->particles[0].timer, 199.0f);
    EXPECT_FLOAT_EQ(s->particles[1].timer, 200.0f);
    // The birth size is still there, so a skipped particle is neither aged nor resized. An update
    // would have set it to 1.0.
    EXPECT_FLOAT_EQ(s->particles[1].size, 1.6f);    // untouched
    updatePetalsSet(s.get(), 1.0f, camera, -1.0f);  // no limit
    EXPECT_FLOAT_EQ(s->particles[1].timer, 199.0f);
}

TEST(PetalsUpdate, DeathSwapInTheMiddleAndInTheLastSlot)
{
    SetPtr s = makeSet(3);
    for (int i = 0; i < 3; i++) petalAddFire(s.get(), float(i), 0, 0, 1, 1, 1, 0);
    s->particles[1].timer = 0.5f;  // dies in the middle: the last one takes its slot and is updated too
    updatePetalsSet(s.get(), 1.0f, kOrigin, -1.0f);
    ASSERT_EQ(s->count, 2);
    EXPECT_FLOAT_EQ(s->particles[1].position.x, 2.0f);
    // A timer of 199 shows that the slot was processed again after the swap. Moving straight on to
    // the next index would leave the moved particle at 200, one step behind.
    EXPECT_FLOAT_EQ(s->particles[1].timer, 199.0f);
    EXPECT_FLOAT_EQ(s->particles[0].timer, 199.0f);
    s->particles[1].timer = 0.5f;  // dies in the last slot: the step ends
    updatePetalsSet(s.get(), 1.0f, kOrigin, -1.0f);
    ASSERT_EQ(s->count, 1);
    EXPECT_FLOAT_EQ(s->particles[0].timer, 198.0f);
    // The ground limit (y grows downwards).
    s->particles[0].position.y = 100.5f;
    updatePetalsSet(s.get(), 1.0f, kOrigin, -1.0f);
    EXPECT_EQ(s->count, 0);
}

TEST(PetalsUpdate, FireChaosAtItsAnchorGetsNoOutwardPush)
{
    SetPtr s = makeSet(1);
    petalAddFireChaos(s.get(), 0, 0, 0, 1, 1, 1, 1.0f, 0);  // the set's local vector is (0, 0, 0)
    crtSrand(11);
    float vx = 0, vy = 0, vz = 0;
    // Records the velocity that seed 11 gives at the anchor. The seed is set again before the
    // update so that both make the same draws.
    fireChaosVelocity(s.get(), 0, 0, 0, 0, &vx, &vy, &vz);
    crtSrand(11);
    updatePetalsSet(s.get(), 1.0f, kOrigin, -1.0f);
    const PetalParticle& p = s->particles[0];
    EXPECT_FLOAT_EQ(p.velocity.x, vx);
    EXPECT_FLOAT_EQ(p.velocity.z, vz);
    EXPECT_FLOAT_EQ(p.position.x, vx * 0.5f);
    // At the anchor the distance from it is 0, and normalising that direction would give NaN. A
    // NaN would also spread into later steps, as position feeds the next velocity.
    EXPECT_TRUE(std::isfinite(p.position.y));
}

TEST(PetalsUpdate, FastCosine)
{
    // The negative values and 7.0, which is beyond one full turn, exercise the wrapping of the
    // angle as well as the curve. The tolerance of 0.06 allows for a coarse approximation.
    for (float x : {0.0f, 0.5f, 1.0f, 2.0f, 3.0f, -1.0f, -2.5f, 7.0f})
        EXPECT_NEAR(fastCosine(x), std::cos(x), 0.06f) << x;
    EXPECT_FLOAT_EQ(fastCosine(0.0f), fastSine(mathPi / 2.0f));
}

// The golden trace: a mixed set stepped ten times from seed 1, a few fields of
// every particle after each step. The table was recorded from this step and
// checked by hand against the rules of each kind (rise, fall, jitter, breathing,
// chaos probe, deaths); any change of the arithmetic or of the draw order of
// the shared generator shows here.
std::string traceOfMixedSet()
{
    // Seeding comes before the emitters because some of them draw too, as the gravity groove does
    // for its timer. Adding or reordering an emitter call can change all later draws.
    crtSrand(1);
    SetPtr s = makeSet(12);
    s->force = {0.0f, 0.0f, 0.5f};
    s->local = {1.0f, 0.0f, 0.0f};
    petalAddFire(s.get(), 0, 0, 0, 1.0f, 0.8f, 0.6f, 1);
    petalAddParticule(s.get(), 1, 0, 0, 1.0f, -2.0f, 0.0f, 0.5f, 0.5f, 1.0f, 0, 2);
    petalAddFireLapse(s.get(), 2, 0, 0, 1, 1, 1, 0.02f, 3);  // dies after 4 units
    petalAddFireChaos(s.get(), 3, 1, 0, 1, 0.5f, 0.25f, 1.0f, 4);
    petalAddGroove(s.get(), 4, 0, 0, 1, 1, 1, 2.0f, 5);
    petalAddGrooveRand(s.get(), 5, 0, 0, 1, 1, 1, 2.0f, 6);
    petalAddGrooveGravity(s.get(), 6, 0, 0, 0.0f, -3.0f, 0.0f, 1, 1, 1, 1.0f, 7, 0);
    petalAddGrooveLapse(s.get(), 7, 0, 0, 1, 1, 1, 1.5f, 8);
    petalAddParticuleRandom(s.get(), 8, 0, 0, 0, 0, 0, 1, 1, 1, 0.5f, 0, 9);
    petalAddFixed(s.get(), 9, 0, 0, 1, 1, 1, 3.0f, 10);
    petalAddParticuleBlend(s.get(), 10, 99.9f, 0, 0, 1.0f, 0, 1, 1, 1, 0, 11);  // falls through the ground
    s->particles[5].timer = 0.1f;  // groove random: its offset jumps at the first step
    std::string out;
    char line[256];
    for (int step = 0; step < 10; step++) {
        updatePetalsSet(s.get(), 1.0f, kOrigin, -1.0f);
        std::snprintf(line, sizeof line, "step %d count %d\n", step, s->count);
        out += line;
        for (int i = 0; i < s->count; i++) {
            const PetalParticle& p = s->particles[i];
            // The printed digits set the sensitivity of the comparison: positions and sizes count
            // to five decimals, offsets and colours to four, timers to three. Changing the format
            // means recording the table again.
            std::snprintf(line, sizeof line,
                          " %d k%d p(%.5f %.5f %.5f) o(%.4f %.4f %.4f) c(%.4f %.4f %.4f) s%.5f t%.3f\n", i, p.kind,
                          p.position.x, p.position.y, p.position.z, p.offset.x, p.offset.y, p.offset.z, p.colour[0],
                          p.colour[1], p.colour[2], p.size, p.timer);
            out += line;
        }
    }
    return out;
}

TEST(PetalsUpdate, GoldenTraceOfAMixedSet)
{
    const std::string trace = traceOfMixedSet();
    // The second run starts from the same seed with a new set, so a difference means that state
    // outside the set or the generator leaks into the step.
    EXPECT_EQ(trace, traceOfMixedSet());  // deterministic
    // Checks by hand of the last step.
    EXPECT_NE(trace.find("step 9 count 9\n"), std::string::npos) << trace;
    // Cutting at the last step keeps the searches below from matching a line of an earlier one.
    // Eleven particles were added and two have died, which leaves nine.
    const std::string last = trace.substr(trace.find("step 9"));
    // The fire rose by step^2 x 0.1 x 55 after ten steps (velocity -0.0035 per
    // step) and drifted by the force: step^2 x 0.5 x 55 along z.
    EXPECT_NE(last.find(" 0 k1 p(0.00000 -0.00674 0.03369)"), std::string::npos) << last;
    // The fire lapse of 4 units and the particule blend that fell through the
    // ground at y 100 are gone; the fixed particle took the lapse's slot.
    EXPECT_NE(last.find(" 2 k3 p(9.00000"), std::string::npos) << last;
    // The fixed particle never moves or changes.
    EXPECT_NE(
        last.find("k3 p(9.00000 0.00000 0.00000) o(0.0000 0.0000 0.0000) c(1.0000 1.0000 1.0000) s1.20000 t200.000"),
        std::string::npos)
        << last;
    // The groove random particle jumped once, at the first step.
    EXPECT_NE(last.find("k13 p(5.00000 0.00000 0.00000) o(0.0000 0.6900 0.2400)"), std::string::npos) << last;
    // The golden table itself.
    const std::string golden =
#include "tests/renderers/data/petals_golden_trace.inc"
        ;
    // The checks above each point at one rule; this one covers all printed fields of all ten
    // steps, so it can fail on its own.
    EXPECT_EQ(trace, golden);
}

// ---- The job pool ----

TEST(PetalsPool, StepQueuedBehindARunningOneStartsAfterIt)
{
    petalsKillAll();
    petalsSwitchBase(0);
    PetalsSet* s = petalsInitSet(1);
    ASSERT_TRUE(petalsStoreSet(0, s));
    petalAddFire(s, 0, 0, 0, 1, 1, 1, 0);
    // Setting the flag by hand stands for a running step, which holds back both queued steps
    // without depending on thread timing.
    s->busy.store(1);  // a step is running
    petalsCalculate(0, 1.0f);
    petalsCalculate(0, 2.0f);
    // Yielding gives the pool threads a chance to start too early. It can expose a step that
    // ignores the flag but cannot prove that none would.
    for (int i = 0; i < 200; i++) std::this_thread::yield();
    EXPECT_FLOAT_EQ(s->particles[0].timer, 200.0f);  // still waiting
    s->busy.store(0);
    // The release is seen by the pool at its next wake-up.
    petalsUpdateThread({s, 0, -1.0f, kOrigin, 0.5f});
    petalsWaitSteps();
    // All three steps must have run once: 200 - 0.5 - 1 - 2 = 196.5. Reading the timer before
    // petalsWaitSteps returns would race with the pool.
    EXPECT_FLOAT_EQ(s->particles[0].timer, 196.5f);
    petalsKillAll();
}

TEST(PetalsPool, SetKilledBeforeItsStepStartsIsNotTouched)
{
    petalsKillAll();
    petalsSwitchBase(0);
    PetalsSet* s = petalsInitSet(1);
    PetalsSet* other = petalsInitSet(1);
    ASSERT_TRUE(petalsStoreSet(0, s));
    ASSERT_TRUE(petalsStoreSet(1, other));
    petalAddFire(s, 0, 0, 0, 1, 1, 1, 0);
    s->busy.store(1);
    petalsCalculate(0, 1.0f);
    // Storing null empties the slot without deleting the set, so the test can still read its
    // timer. The queued step must compare the slot with its own set before it touches anything.
    petalsStoreSet(0, nullptr);  // the slot no longer holds the set
    s->busy.store(0);
    petalsCalculate(1, 1.0f);  // wakes the pool
    petalsWaitSteps();
    EXPECT_FLOAT_EQ(s->particles[0].timer, 200.0f);
    petalsUpdateThread({s, 0, -1.0f, kOrigin, 1.0f});  // nor by a direct run
    EXPECT_FLOAT_EQ(s->particles[0].timer, 200.0f);
    EXPECT_EQ(petalsCalculate(0, 1.0f), 0);  // an empty slot
    EXPECT_EQ(petalsCalculate(500, 1.0f), 0);
    // No slot refers to this set any more, so the kill calls cannot reach it and the test has to
    // delete it.
    deletePetalsSet(s);
    EXPECT_EQ(petalsKill(1), 0);
    EXPECT_EQ(petalsSetAt(1), nullptr);
    EXPECT_EQ(petalsKill(-3), 0);
}

// ---- Generation ----

struct PetalsGeneration : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    // Read at construction, before SetUp replaces the pointer. TearDown puts it back while the
    // fixture's scene still exists, so no later test sees a destroyed one.
    SceneContext* saved = currentScene;
    MeshPtr mesh = makeCube();
    void SetUp() override
    {
        currentScene = scene.get();
        // Colour 1, 0.5, 0.25, then option 0 and texture 3. SetUp writes them anew, so changes
        // made inside one test do not reach the next.
        petalsGenerateSettings = {1.0f, 0.5f, 0.25f, 0, 3};
    }
    void TearDown() override { currentScene = saved; }
    // One face with edges p0-p1 and p0-p2 of length 1.
    void oneFace()
    {
        mesh->faceCount = 1;
        MeshFace& f = mesh->faces[0];
        f.v[0] = 0, f.v[1] = 1, f.v[2] = 2;
        // Set by hand because the tests call generatePetalsOnFaces directly; the placed-object
        // call sets the tags itself, as the option 4 test shows.
        f.tag = 1;
        f.texture = 0;
        mesh->vertices[0].pos2 = {0, 0, 0};
        mesh->vertices[1].pos2 = {1, 0, 0};
        mesh->vertices[2].pos2 = {0, 0, 1};
    }
    void TearDownMesh() { mesh->faceCount = 12; }
};

TEST_F(PetalsGeneration, UnitFaceAtDensityFourGivesSixteenSamplesInsideTheTriangle)
{
    oneFace();
    SetPtr s = makeSet(100);
    generatePetalsOnFaces(s.get(), mesh.get(), 4.0f);
    // The density counts samples per unit of edge length, so two edges of length 1 give 4 x 4 =
    // 16. Density 2 in the later tests gives 4.
    ASSERT_EQ(s->count, 16);
    for (int i = 0; i < 16; i++) {
        const PetalParticle& p = s->particles[i];
        EXPECT_EQ(p.kind, kPetalFire);
        EXPECT_EQ(p.texture, 3);
        EXPECT_GE(p.position.x, 0.0f);
        EXPECT_GE(p.position.z, 0.0f);
        // The triangle's third edge is x + z = 1; the small margin allows for rounding on it.
        EXPECT_LE(p.position.x + p.position.z, 1.0f + 1e-6f);
        EXPECT_FLOAT_EQ(p.colour[1], 0.5f);
    }
    // oneFace lowered the count without removing faces, so the cube's 12 are put back before the
    // mesh is released.
    mesh->faceCount = 12;
}

TEST_F(PetalsGeneration, TextureColoursWrapAndBadTexturesSkip)
{
    oneFace();
    // A 2 x 1 texture: left red, right green.
    TextureSlot& slot = scene->textureTables.textures[0];
    uint8_t pixels[8] = {255, 0, 0, 255, 0, 255, 0, 255};
    slot.pixels = pixels;
    slot.width = 2;
    slot.height = 1;
    petalsGenerateSettings = {255.0f, 255.0f, 255.0f, 1, 0};
    // A u of -255.75 wraps to 0.25, and 0.25 x 2 columns falls in column 0. All corners share one
    // coordinate, so each sample reads the same texel.
    for (int v = 0; v < 3; v++) mesh->vertices[v].uv = {-255.75f, -3.0f};  // wraps to column 0
    SetPtr s = makeSet(100);
    generatePetalsOnFaces(s.get(), mesh.get(), 2.0f);
    ASSERT_EQ(s->count, 4);
    EXPECT_FLOAT_EQ(s->particles[0].colour[0], 255.0f);
    EXPECT_FLOAT_EQ(s->particles[0].colour[1], 0.0f);
    for (int v = 0; v < 3; v++) mesh->vertices[v].uv = {-256.5f, 0.0f};  // below -256: skipped
    generatePetalsOnFaces(s.get(), mesh.get(), 2.0f);
    EXPECT_EQ(s->count, 4);
    mesh->faces[0].texture = 448;  // outside the table: skipped
    // A valid coordinate again, so the texture number is the one thing left that can cause the
    // skip. It also picks column 1 later, as 0.75 x 2 = 1.5.
    for (int v = 0; v < 3; v++) mesh->vertices[v].uv = {0.75f, 0.0f};
    generatePetalsOnFaces(s.get(), mesh.get(), 2.0f);
    EXPECT_EQ(s->count, 4);
    mesh->faces[0].texture = 0;
    slot.width = 0;  // zero-sized slot: skipped
    generatePetalsOnFaces(s.get(), mesh.get(), 2.0f);
    EXPECT_EQ(s->count, 4);
    slot.width = 2;
    // With the width restored the same call adds four more, which shows that the skips came from
    // the bad inputs and left nothing disabled.
    generatePetalsOnFaces(s.get(), mesh.get(), 2.0f);
    EXPECT_EQ(s->count, 8);
    EXPECT_FLOAT_EQ(s->particles[4].colour[1], 255.0f);  // column 1: green
    // The slot points at an array on this test's stack, so it is cleared before the scene outlives
    // that array.
    slot.pixels = nullptr;
    slot.width = slot.height = 0;
    mesh->faceCount = 12;
}

TEST_F(PetalsGeneration, OptionFourTagsAndRewritesPositionsButAddsNothing)
{
    SetPtr s = makeSet(1000);
    // Tags start at 0 so that a nonzero value afterwards can only come from the call.
    for (int f = 0; f < mesh->faceCount; f++) mesh->faces[f].tag = 0;
    petalsGenerateSettings.option = 4;
    generatePetalsOnPlacedObject(s.get(), mesh.get(), 2.0f, {10, 0, 0}, {0, 0, 0});
    EXPECT_EQ(s->count, 0);
    for (int f = 0; f < mesh->faceCount; f++) EXPECT_NE(mesh->faces[f].tag, 0);
    // The placed call writes pos2 as the model position plus the offset, while the call without a
    // placement, below, takes it from the world position.
    EXPECT_FLOAT_EQ(mesh->vertices[0].pos2.x, mesh->vertices[0].pos.x + 10.0f);
    petalsGenerateSettings.option = -4;
    generatePetalsOnObject(s.get(), mesh.get(), 2.0f);
    EXPECT_EQ(s->count, 0);
    EXPECT_FLOAT_EQ(mesh->vertices[0].pos2.x, mesh->vertices[0].world.x);
}

TEST_F(PetalsGeneration, BadDensitiesAreRefusedAndOptionsPickTheEmitter)
{
    oneFace();
    SetPtr s = makeSet(1000);
    // NaN fails ordinary comparisons, so a plain test for density <= 0 would let it through. The
    // last value would ask for 10^9 samples along each edge, far beyond what an int can count.
    for (float density : {NAN, INFINITY, -1.0f, 0.0f, 1.0e9f}) {
        generatePetalsOnFaces(s.get(), mesh.get(), density);
        EXPECT_EQ(s->count, 0) << density;
    }
    const struct {
        int option;
        int kind;
    } cases[] = {{0, kPetalFire}, {-1, kPetalFire}, {-2, kPetalFireBlend}, {-3, kPetalFireLapse}};
    for (auto c : cases) {
        // Empties the set between cases, so the count of 4 and particle 0 belong to the current
        // option.
        petalsReset(s.get());
        petalsGenerateSettings.option = c.option;
        generatePetalsOnFaces(s.get(), mesh.get(), 2.0f);
        ASSERT_EQ(s->count, 4) << c.option;
        EXPECT_EQ(s->particles[0].kind, c.kind) << c.option;
    }
    // Reads what the last case left behind, so the lapse option has to stay at the end of the
    // table.
    EXPECT_FLOAT_EQ(s->particles[0].duration, 1.5f);
    mesh->faceCount = 12;
}

}  // namespace
