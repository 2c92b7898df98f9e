// The vegetation generator without a render device: growing, the random
// table, sharing, bounds, sway weights and refused parameters.
#include "procgen/vegetation.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/random_table.h"
#include "mesh/mesh_object.h"
#include "tests/procgen/test_plants.h"

namespace {

// Grows plants from one fixture parameter set and checks the slot meshes, bounds, colours and
// vertex totals that come out, comparing generators with each other where no absolute value is
// given. Control runs from vegetalInit, through an optional mode or texture call, to
// vegetalGenerate, and ends in vegetalRelease. Slot 0 holds the wood and slot p.levels the tip
// leaves, so slot loops include p.levels. Up is negative y.
PlantParams basePlant() { return planttest::fixturePlant(); }

// Pairs vegetalInit with vegetalRelease, so that a failed ASSERT, which returns from the test at
// once, still releases the generator.
struct Generator {
    VegetationGenerator g;
    Generator() { vegetalInit(&g); }
    ~Generator() { vegetalRelease(&g); }
};

TEST(Vegetation, DrawsFollowTheFixedTableWithTheirStep)
{
    ASSERT_TRUE(fillFixedRandomTable());
    PlantRandomTable t{fixedRandomTable, fixedRandomTableCount, 0};
    const int32_t first[] = {13716, 19932, 25452, 2741, 4954};
    for (int32_t v : first) EXPECT_EQ(plantRandomDraw(&t, 1), v);
    t.index = 0;
    // A draw reads the value at the index and then advances by the step: from 0 with step 2 it
    // reads entries 0 and 2 of the list above and stops at 4.
    EXPECT_EQ(plantRandomDraw(&t, 2), 13716);
    EXPECT_EQ(plantRandomDraw(&t, 2), 25452);
    EXPECT_EQ(t.index, 4);
    t.index = 999;
    plantRandomDraw(&t, 10);
    EXPECT_EQ(t.index, 9);  // modulo the 1,000 values
    // An empty table has no count to wrap by and nothing to read, so the draw gives 0.
    PlantRandomTable none{nullptr, 0, 0};
    EXPECT_EQ(plantRandomDraw(&none, 1), 0);
}

TEST(Vegetation, MetaballAndTubeWoodGrowEveryDepthReproducibly)
{
    for (int metaballs : {1, 0}) {
        SCOPED_TRACE(metaballs);
        PlantParams p = basePlant();
        Generator a, b;
        a.g.useMetaballs = b.g.useMetaballs = metaballs;
        // Both runs use the same parameters and seed offset, so a draw index carried over from the
        // first run would show as different vertex counts.
        vegetalGenerate(&a.g, &p, 4.0f, 0, 0);
        vegetalGenerate(&b.g, &p, 4.0f, 0, 0);
        for (int s = 0; s <= p.levels; s++) {
            ASSERT_NE(a.g.slotMesh[s], nullptr) << s;
            EXPECT_EQ(a.g.slotMesh[s]->vertexCount, b.g.slotMesh[s]->vertexCount);
        }
        EXPECT_GT(a.g.slotMesh[0]->faceCount, 0);         // the wood
        EXPECT_GT(a.g.slotMesh[p.levels]->faceCount, 0);  // the tip leaves
        EXPECT_EQ(a.g.vertexTotal, b.g.vertexTotal);
        EXPECT_GT(a.g.vertexTotal, 0);
        // The plant grows up (y negative) from the origin; the wood keeps
        // nothing under the ground plane.
        EXPECT_LT(a.g.plantMin.y, -3.0f);
        // plantMin.y is the top and plantMax.y the foot: the plant must rise more than 3 units and
        // reach down to within 1 unit of the ground.
        EXPECT_GT(a.g.plantMax.y, -1.0f);
        if (metaballs) {
            const MeshObject* wood = a.g.slotMesh[0];
            for (int f = 0; f < wood->faceCount; f++) {
                bool above = false;
                // One corner above the plane is enough: a face may cross the ground, but none may
                // lie wholly in or under it.
                for (int c = 0; c < 3; c++) above = above || wood->vertices[wood->faces[f].v[c]].pos.y < -0.001f;
                ASSERT_TRUE(above) << f;
            }
        }
        EXPECT_EQ(a.g.metaballs, nullptr);
        for (MeshBuilder* builder : a.g.slotBuilder) EXPECT_EQ(builder, nullptr);
        // Another seed offset grows another plant.
        Generator c;
        c.g.useMetaballs = metaballs;
        vegetalGenerate(&c.g, &p, 4.0f, 3, 0);
        auto spanOf = [](const VegetationGenerator& g) { return g.plantMax.x - g.plantMin.x; };
        EXPECT_NE(spanOf(c.g), spanOf(a.g));
    }
}

TEST(Vegetation, NoLeafSizeLeavesTheLeafSlotEmptyWithStartBounds)
{
    PlantParams p = basePlant();
    p.leafSize = 0.0f;
    Generator a;
    vegetalGenerate(&a.g, &p, 4.0f, 0, 1);
    ASSERT_NE(a.g.slotMesh[p.levels], nullptr);
    EXPECT_EQ(a.g.slotMesh[p.levels]->vertexCount, 0);
    // With no vertex to narrow them, the leaf bounds keep their start values, min 10000 and max
    // -10000, so a reader of these bounds must expect min above max.
    EXPECT_FLOAT_EQ(a.g.leafMin.x, 10000.0f);
    EXPECT_FLOAT_EQ(a.g.leafMin.y, 10000.0f);
    EXPECT_FLOAT_EQ(a.g.leafMax.z, -10000.0f);
    EXPECT_GT(a.g.slotMesh[0]->faceCount, 0);
}

TEST(Vegetation, SwayWeightsRunFromTheFootToTheTop)
{
    PlantParams p = basePlant();
    Generator a;
    vegetalSetMode(&a.g, 1);
    vegetalGenerate(&a.g, &p, 4.0f, 0, 0);
    float top = 1e9f, foot = -1e9f;
    float topWeights[2] = {}, footWeights[2] = {};
    for (int s = 0; s <= p.levels; s++) {
        const MeshObject* m = a.g.slotMesh[s];
        for (int v = 0; v < m->vertexCount; v++) {
            const MeshVertex& x = m->vertices[v];
            if (x.pos.y < top) top = x.pos.y, topWeights[0] = x.colour[0], topWeights[1] = x.colour[1];
            if (x.pos.y > foot) foot = x.pos.y, footWeights[0] = x.colour[0], footWeights[1] = x.colour[1];
        }
    }
    EXPECT_FLOAT_EQ(topWeights[0], 0.00001f);
    EXPECT_FLOAT_EQ(topWeights[1], 0.99999f);
    EXPECT_FLOAT_EQ(footWeights[0], 0.99999f);
    // Floats just below 1 are about 6e-8 apart, so a weight formed as 1 - 0.99999 misses 0.00001
    // by more than EXPECT_FLOAT_EQ allows; hence the wider tolerance.
    EXPECT_NEAR(footWeights[1], 0.00001f, 1e-6f);
}

TEST(Vegetation, SharingCopiesTheGeometryAndReleasesNothingOfIt)
{
    PlantParams p = basePlant();
    Generator a;
    int32_t textures[5] = {3, 4, 5, 6, 7};
    vegetalSetParamsA(&a.g, textures);
    vegetalGenerate(&a.g, &p, 4.0f, 0, 0);
    PlantParams q = p;
    EXPECT_TRUE(vegetalSameParams(&p, &q, 4.0f, 4.0f));
    EXPECT_FALSE(vegetalSameParams(&p, &q, 4.0f, 4.5f));
    q.gnarl = 0.7f;  // not compared
    EXPECT_TRUE(vegetalSameParams(&p, &q, 4.0f, 4.0f));
    // q still carries the changed gnarl, so only tubeLevels can turn the answer.
    q.tubeLevels = 2;
    EXPECT_FALSE(vegetalSameParams(&p, &q, 4.0f, 4.0f));
    {
        Generator b;
        vegetalShareFrom(&b.g, &p, &a.g);
        EXPECT_EQ(b.g.sharedCopy, 1);
        EXPECT_EQ(b.g.slotMesh[0], a.g.slotMesh[0]);
        EXPECT_EQ(b.g.slotTexture[4], 7);
        EXPECT_EQ(b.g.slotTexture[9], 7);  // levels above 4 draw with slot texture 4
        EXPECT_FLOAT_EQ(b.g.plantMin.y, a.g.plantMin.y);
        vegetalFree(&b.g);  // a shared copy frees none of the meshes
        EXPECT_EQ(b.g.slotMesh[0], nullptr);
    }
    // By now b has been freed and also released by its destructor, yet the owner's mesh must still
    // be readable.
    ASSERT_NE(a.g.slotMesh[0], nullptr);
    EXPECT_GT(a.g.slotMesh[0]->faceCount, 0);
    vegetalFree(&a.g);
    for (MeshObject* m : a.g.slotMesh) EXPECT_EQ(m, nullptr);
}

TEST(Vegetation, BadParametersAreRefusedAndSmallSpreadGrows)
{
    struct Case {
        const char* what;
        PlantParams p;
        bool valid;
    };
    PlantParams levels12 = basePlant();
    levels12.levels = 12;
    PlantParams negative = basePlant();
    negative.levels = -1;
    PlantParams nan = basePlant();
    nan.density = NAN;
    PlantParams bushy = basePlant();
    bushy.levels = 9;
    bushy.density = 20.0f;
    PlantParams wood = basePlant();
    wood.tubeLevels = 4;
    wood.density = 2.0f;
    PlantParams spread2 = basePlant();
    spread2.spread = 2;
    const Case cases[] = {{"levels 12", levels12, false}, {"levels -1", negative, false},
                          {"NaN density", nan, false},    {"a million nodes", bushy, false},
                          {"too much wood", wood, false}, {"spread 2", spread2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const char* reason = nullptr;
        EXPECT_EQ(plantParamsValid(c.p, 4.0f, &reason), c.valid);
        // A reason is written on refusal only; a valid plant leaves it null.
        EXPECT_EQ(reason == nullptr, c.valid);
        PlantParams p = c.p;
        Generator g;
        vegetalGenerate(&g.g, &p, 4.0f, 0, 0);
        // vegetalGenerate refuses the same parameters and then grows nothing, so a null slot 0
        // tells the caller.
        EXPECT_EQ(g.g.slotMesh[0] != nullptr, c.valid);
    }
    int64_t spheres = 0, tubes = 0;
    countPlantWoodRecords(wood, &spheres, &tubes);
    EXPECT_GT(tubes, 4096);
}

}  // namespace
