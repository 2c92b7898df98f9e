// Particles: the pool, the SPH kernels and passes, the neighbour grid and
// the particle phase's guards.
#include "physics/env_particles.h"

#include <gtest/gtest.h>

#include <cmath>

#include "physics/env_step.h"
#include "physics_fixtures.h"

namespace {

using physicstest::makeEnv;

// Drives the particle code through its calls and reads back the fields they leave in the
// environment and in the pool. A case sizes the pool, usually sets the SPH radius, adds particles,
// then either runs the grid and the passes by hand or lets stepEnvPhysic run the whole phase. By
// hand the order matters: the grid is built before the passes and freed after them. Pool slots are
// read by index, which follows the order of adding until a replacement reuses a slot.
EnvParticle* pool(EnvPhysic* env) { return envParticles(env); }

TEST(EnvParticles, ReplaceTakesTheOldestLowestIndexAndNeedsAPositiveAge)
{
    auto env = makeEnv();
    initEnvParticles(env.get(), 4);
    for (int i = 0; i < 4; i++) ASSERT_TRUE(addEnvParticle(env.get(), {float(i), 0, 0}, {0, 0, 0}, 1.0f, false));
    EXPECT_FALSE(addEnvParticle(env.get(), {9, 9, 9}, {0, 0, 0}, 1.0f, false));
    EXPECT_FALSE(addEnvParticle(env.get(), {9, 9, 9}, {0, 0, 0}, 1.0f, true));  // every age is 0
    // Slots 1 and 2 tie at the highest age, 2.0, so the search must keep the first maximum it
    // meets: slot 1 is overwritten and slot 2 keeps its age.
    const float ages[4] = {0.5f, 2.0f, 2.0f, 1.0f};
    for (int i = 0; i < 4; i++) pool(env.get())[i].age = ages[i];
    // A viscosity other than the new 0.4 shows that the replacement overwrites the old particle's
    // value.
    pool(env.get())[1].viscosity = 0.7f;
    ASSERT_TRUE(addEnvParticleVisc(env.get(), {9, 8, 7}, {1, 0, 0}, 3.0f, 0.4f, true));
    const EnvParticle& p = pool(env.get())[1];
    EXPECT_EQ(p.position.y, 8.0f);
    EXPECT_EQ(p.mass, 3.0f);
    EXPECT_EQ(p.age, 0.0f);
    EXPECT_EQ(p.viscosity, 0.4f);
    EXPECT_EQ(pool(env.get())[2].age, 2.0f);
    freeEnvParticles(env.get());
    EXPECT_EQ(env->particleCount, 0);
}

TEST(EnvParticles, NonPositiveOrNonFiniteMassIsRefused)
{
    auto env = makeEnv();
    initEnvParticles(env.get(), 2);
    // Both slots are free and replacing is allowed, so only the mass can cause these refusals. NaN
    // needs its own row because it fails every ordered comparison, and a plain test for mass <= 0
    // would let it in.
    EXPECT_FALSE(addEnvParticle(env.get(), {0, 0, 0}, {0, 0, 0}, 0.0f, true));
    EXPECT_FALSE(addEnvParticle(env.get(), {0, 0, 0}, {0, 0, 0}, -1.0f, true));
    EXPECT_FALSE(addEnvParticle(env.get(), {0, 0, 0}, {0, 0, 0}, NAN, true));
    EXPECT_FALSE(pool(env.get())[0].active);
}

TEST(EnvParticles, KernelFactorsOfTheRadius)
{
    auto env = makeEnv();
    setEnvSPHRadius(env.get(), 2.0f);
    EXPECT_EQ(env->sphRadiusSquared, 4.0f);
    EXPECT_FLOAT_EQ(env->sphDensityKernel, 0.47746483f);
    EXPECT_FLOAT_EQ(env->sphPressureKernel, 0.47746483f);
}

TEST(EnvParticles, GridBoundsCellSizeAndCell)
{
    auto env = makeEnv();
    initEnvParticles(env.get(), 2);
    setEnvSPHRadius(env.get(), 1.0f);
    addEnvParticle(env.get(), {0, 0, 0}, {0, 0, 0}, 1.0f, false);
    addEnvParticle(env.get(), {10, 0, 0}, {0, 0, 0}, 1.0f, false);
    buildParticleGrid(env.get());
    EXPECT_EQ(env->particleBoundsMin.x, -4.0f);
    EXPECT_EQ(env->particleBoundsMax.x, 14.0f);
    // The bounds reach 4 past the outermost particles, -4 to 14, and the 18 between them is split
    // into 20 cells of 0.9.
    EXPECT_FLOAT_EQ(env->particleCellSize[0], 0.9f);
    // (10 + 4) / 0.9 = 15.6, cut down to cell 15.
    EXPECT_EQ(pool(env.get())[1].cell[0], 15);
    EXPECT_EQ(env->particleCellRange[0], 1);  // 1 / 0.9
    freeParticleGrid(env.get());
}

TEST(EnvParticles, DensityUsesTheParticlesOwnMass)
{
    auto env = makeEnv();
    initEnvParticles(env.get(), 3);
    setEnvSPHRadius(env.get(), 1.0f);
    addEnvParticle(env.get(), {0, 0, 0}, {0, 0, 0}, 2.0f, false);
    addEnvParticle(env.get(), {0.5f, 0, 0}, {0, 0, 0}, 2.0f, false);
    addEnvParticle(env.get(), {40, 0, 0}, {0, 0, 0}, 5.0f, false);  // beyond h of both
    buildParticleGrid(env.get());
    // Density runs over all particles before the first pressure call, since an SPH pressure force
    // normally needs the densities of both particles in a pair.
    for (int i = 0; i < 3; i++) computeParticleDensity(env.get(), i);
    for (int i = 0; i < 3; i++) computeParticlePressure(env.get(), i);
    EXPECT_FLOAT_EQ(pool(env.get())[0].density, 7.6394373f);
    EXPECT_FLOAT_EQ(pool(env.get())[1].density, 7.6394373f);
    // Zero means that a particle does not count itself as a neighbour. The passes after it must
    // therefore cope with a density of 0.
    EXPECT_EQ(pool(env.get())[2].density, 0.0f);
    EXPECT_EQ(pool(env.get())[2].pressureDirection.x, 0.0f);
    EXPECT_LT(pool(env.get())[0].pressureDirection.x, 0.0f);  // pushed away from the neighbour at +x
    computeParticleViscosity(env.get(), 2);
    EXPECT_EQ(pool(env.get())[2].viscousForce.x, 0.0f);
    freeParticleGrid(env.get());
}

TEST(EnvParticles, CellTableFollowsNewGridDimensions)
{
    auto env = makeEnv();
    initEnvParticles(env.get(), 1);
    setEnvSPHRadius(env.get(), 1.0f);
    addEnvParticle(env.get(), {0, 0, 0}, {0, 0, 0}, 1.0f, false);
    buildParticleGrid(env.get());
    EXPECT_EQ(env->particleCellCount, 8000);
    // The table is released while the old dimensions still stand; the next build then makes 40 x
    // 40 x 40 = 64000 cells instead of 20 x 20 x 20 = 8000.
    freeParticleGrid(env.get());
    env->particleGridSize[0] = env->particleGridSize[1] = env->particleGridSize[2] = 40;
    buildParticleGrid(env.get());
    EXPECT_EQ(env->particleCellCount, 64000);
    EXPECT_GE(pool(env.get())[0].cellIndex, 0);
    freeParticleGrid(env.get());
}

TEST(EnvParticles, CoincidentParticlesStayFiniteThroughSteps)
{
    auto env = makeEnv();
    initEnvParticles(env.get(), 3);
    setEnvSPHRadius(env.get(), 1.0f);
    // All three share one position, so each pair has distance 0 and a direction found by dividing
    // by that distance would be 0 / 0.
    for (int i = 0; i < 3; i++) addEnvParticle(env.get(), {1, 2, 3}, {0.5f, 0, 0}, 1.0f, false);
    env->particleInteractionStep = 1.0f;
    env->iterations = 4;
    env->stepTime = 0.035f;
    for (int s = 0; s < 5; s++) stepEnvPhysic(env.get());
    for (int i = 0; i < 3; i++) {
        const EnvParticle& p = pool(env.get())[i];
        EXPECT_TRUE(std::isfinite(p.position.x) && std::isfinite(p.position.y) && std::isfinite(p.velocity.x));
        EXPECT_TRUE(std::isfinite(p.density) && std::isfinite(p.pressureDirection.x));
    }
    // Gravity pulled them along +y.
    EXPECT_GT(pool(env.get())[0].position.y, 2.0f);
}

TEST(EnvParticles, ParticlesStopOnAPlane)
{
    auto env = makeEnv();
    initEnvParticles(env.get(), 1);
    setEnvSPHRadius(env.get(), 1.0f);
    addEnvParticle(env.get(), {0, 0, 0}, {0, 1, 0}, 1.0f, false);
    ASSERT_EQ(addEnvPlane(env.get(), 0, -1, 0, 0.5f, 0.0f, 0.5f), 0);  // y = 0.5, facing -y
    env->particleInteractionStep = 1.0f;
    env->iterations = 4;
    env->stepTime = 0.035f;
    // 200 steps of 0.035 make 7 time units, in which free fall from this start would cover about
    // 247 units, so the plane has to stop the particle.
    for (int s = 0; s < 200; s++) stepEnvPhysic(env.get());
    EXPECT_LE(pool(env.get())[0].position.y, 0.5f + 1e-3f);
    EXPECT_TRUE(std::isfinite(pool(env.get())[0].position.y));
}

}  // namespace
