// The piece breaker's levels and workers (also run under ThreadSanitizer):
// piece counts, volumes and bounds, no worker at level 0, the same pieces on
// every run and with any worker count (a sphere's too, its halves finished on
// any worker), and booleans on two threads at once.
#include "mesh/piece_break.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "mesh/mesh_boolean.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_split.h"
#include "mesh/plane_cut.h"
#include "mesh/sphere_primitives.h"
#include "mesh_fixtures.h"
#include "mesh_geometry_checks.h"

namespace {

using meshtest::ObjectPtr;

// A unit cube at the origin: the frame the breaker works in.
MeshObject* unitCube()
{
    MeshObject* o = newMeshObject();
    buildBoxMesh(o, 1.0f, 1.0f, 1.0f);
    return o;
}

void freeLeaves(BreakRun& run)
{
    for (MeshObject* leaf : run.leaves) deleteMeshObject(leaf);
    run.leaves.clear();
}

TEST(PieceBreak, LevelThreeGivesAtMostSixteenPiecesThatFillTheCube)
{
    BreakRun run = breakMeshIntoLeaves(unitCube(), 3, 4, false);
    ASSERT_EQ(run.leaves.size(), 16u);
    int pieces = 0;
    double volume = 0.0;
    for (MeshObject* leaf : run.leaves) {
        if (!leaf) continue;
        pieces++;
        volume += meshtest::signedVolume(leaf);
        for (int i = 0; i < leaf->vertexCount; i++) {
            const Vector3 p = leaf->vertices[i].pos;
            EXPECT_LE(std::fabs(p.x + leaf->position.x), 0.5f + 1e-3f);
            EXPECT_LE(std::fabs(p.y + leaf->position.y), 0.5f + 1e-3f);
            EXPECT_LE(std::fabs(p.z + leaf->position.z), 0.5f + 1e-3f);
        }
    }
    EXPECT_GT(pieces, 8);
    EXPECT_LE(pieces, 16);
    EXPECT_NEAR(volume, 1.0, 0.01);
    EXPECT_EQ(run.workersStarted, 4);
    freeLeaves(run);
}

TEST(PieceBreak, LevelZeroCutsOnTheCallingThreadIntoTwo)
{
    BreakRun run = breakMeshIntoLeaves(unitCube(), 0, 8, false);
    EXPECT_EQ(run.workersStarted, 0);
    ASSERT_EQ(run.leaves.size(), 2u);
    ASSERT_NE(run.leaves[0], nullptr);
    ASSERT_NE(run.leaves[1], nullptr);
    EXPECT_NEAR(meshtest::signedVolume(run.leaves[0]) + meshtest::signedVolume(run.leaves[1]), 1.0, 1e-3);
    freeLeaves(run);
}

TEST(PieceBreak, LevelCountsAreClampedToZeroToTen)
{
    BreakRun low = breakMeshIntoLeaves(unitCube(), -4, 1, false);
    EXPECT_EQ(low.levelCount, 0);
    EXPECT_EQ(low.leaves.size(), 2u);
    freeLeaves(low);
    // Above ten: clamped (a root too large for the first levels keeps the run short).
    MeshObject* big = newMeshObject();
    buildSeamlessSphereMesh(big, 0.5f, 100);  // 19,800 faces: not cut at levels 0 and 1
    ASSERT_GE(big->faceCount, kBreakFaceLimit);
    BreakRun high = breakMeshIntoLeaves(big, 99, 2, false);
    EXPECT_EQ(high.levelCount, 10);
    EXPECT_EQ(high.leaves.size(), 2048u);
    for (MeshObject* leaf : high.leaves) EXPECT_EQ(leaf, nullptr);
    freeLeaves(high);
}

// The pieces of a run as position lists, to compare runs.
std::vector<std::vector<float>> shapes(const BreakRun& run)
{
    std::vector<std::vector<float>> out;
    for (MeshObject* leaf : run.leaves) {
        std::vector<float> s;
        if (leaf) {
            s.push_back(static_cast<float>(leaf->faceCount));
            for (int i = 0; i < leaf->vertexCount; i++) {
                const Vector3 p = leaf->vertices[i].pos;
                s.insert(s.end(), {p.x + leaf->position.x, p.y + leaf->position.y, p.z + leaf->position.z});
            }
        }
        out.push_back(s);
    }
    return out;
}

TEST(PieceBreak, TheSameBreakTwiceAndWithOneOrManyWorkersGivesIdenticalPieces)
{
    BreakRun a = breakMeshIntoLeaves(unitCube(), 3, 1, false);
    BreakRun b = breakMeshIntoLeaves(unitCube(), 3, 1, false);
    BreakRun c = breakMeshIntoLeaves(unitCube(), 3, 6, false);
    EXPECT_EQ(shapes(a), shapes(b));
    EXPECT_EQ(shapes(a), shapes(c));
    freeLeaves(a);
    freeLeaves(b);
    freeLeaves(c);
}

// Workers sleep until a batch is handed over and are stopped and joined at
// the end: runs with fewer jobs than workers, with every worker busy, with
// nothing to hand over and stopped right after the start all return (a lost
// wake-up or a missed stop would hang here), with the pieces of one worker.
TEST(PieceBreak, WorkersStartAndStopAtAnyCountWithTheSamePieces)
{
    BreakRun reference = breakMeshIntoLeaves(unitCube(), 2, 1, false);
    const auto expected = shapes(reference);
    freeLeaves(reference);
    for (int workers : {2, 3, 5, 8, 17, 128}) {
        BreakRun run = breakMeshIntoLeaves(unitCube(), 2, workers, false);
        EXPECT_EQ(run.workersStarted, workers);
        EXPECT_EQ(shapes(run), expected) << workers << " workers";
        freeLeaves(run);
    }
    for (int repeat = 0; repeat < 20; repeat++) {
        BreakRun one = breakMeshIntoLeaves(unitCube(), 1, 1 + repeat % 4, false);
        EXPECT_EQ(one.workersStarted, 1 + repeat % 4);
        freeLeaves(one);
    }
    // A root too large for the first levels: the workers start, get nothing, stop.
    MeshObject* big = newMeshObject();
    buildSeamlessSphereMesh(big, 0.5f, 100);
    BreakRun idle = breakMeshIntoLeaves(big, 3, 8, false);
    EXPECT_EQ(idle.workersStarted, 8);
    for (MeshObject* leaf : idle.leaves) EXPECT_EQ(leaf, nullptr);
    freeLeaves(idle);
}

// The halves of every cut are finished by whichever worker is free, the
// root's halves by the workers once there is a later level: a sphere broken
// at level 3, plain and in the down mode, gives the one-worker pieces with
// any worker count, and at level 0 the pieces of the cut itself.
TEST(PieceBreak, ASphereGivesTheOneWorkerPiecesWithAnyWorkerCount)
{
    auto sphere = [] {
        MeshObject* o = newMeshObject();
        buildSeamlessSphereMesh(o, 0.5f, 24);
        return o;
    };
    for (bool down : {false, true}) {
        BreakRun reference = breakMeshIntoLeaves(sphere(), 3, 1, down);
        const auto expected = shapes(reference);
        int pieces = 0;
        for (MeshObject* leaf : reference.leaves) pieces += leaf ? 1 : 0;
        EXPECT_GT(pieces, 8);
        freeLeaves(reference);
        for (int workers : {2, 3, 15}) {
            BreakRun run = breakMeshIntoLeaves(sphere(), 3, workers, down);
            EXPECT_EQ(shapes(run), expected) << workers << " workers, down " << down;
            freeLeaves(run);
        }
    }
    ObjectPtr root(sphere());
    MeshObject *first = nullptr, *second = nullptr;
    cutObjectByFacePlane(root.get(), chooseCuttingFace(root.get(), 67.0f, 25.0f, 0.0f), 67.0f, 25.0f, 0.0f, &first,
                         &second);
    BreakRun whole;
    whole.leaves = {first, second};
    BreakRun levelZero = breakMeshIntoLeaves(sphere(), 0, 4, false);
    EXPECT_EQ(shapes(levelZero), shapes(whole));
    freeLeaves(levelZero);
    freeLeaves(whole);
}

TEST(PieceBreak, TheFirstCutUsesSixtySevenTwentyFiveZero)
{
    // chooseCuttingFace with the first angles decides the root's face; the
    // face of a cube whose turned centroid direction lies far from its normal.
    ObjectPtr cube(unitCube());
    const int f = chooseCuttingFace(cube.get(), 67.0f, 25.0f, 0.0f);
    ASSERT_GE(f, 0);
    ASSERT_LT(f, cube->faceCount);
    EXPECT_EQ(chooseCuttingFace(nullptr, 0, 0, 0), 0);
    MeshObject empty;
    MeshObject_construct(&empty);
    EXPECT_EQ(chooseCuttingFace(&empty, 67.0f, 25.0f, 0.0f), 0);
    MeshObject_destruct(&empty);
}

TEST(PieceBreak, TwoBooleansOnTheirOwnContextsRunAtOnce)
{
    MeshObject* a = newMeshObject();
    MeshObject* b = newMeshObject();
    buildSeamlessSphereMesh(a, 1.0f, 16);
    buildSeamlessSphereMesh(b, 1.0f, 16);
    b->position = {0.7f, 0.2f, 0.1f};
    MeshObject* results[2] = {nullptr, nullptr};
    auto run = [&](int i) {
        MeshSplitContext c;
        initMeshSplitContext(&c);
        results[i] = booleanMeshByMesh(&c, i == 0 ? a : b, i == 0 ? b : a, 2, 1.0f, 1.0f, 0);
        clearSplitTree(&c);
    };
    std::thread t0(run, 0), t1(run, 1);
    t0.join();
    t1.join();
    ASSERT_NE(results[0], nullptr);
    ASSERT_NE(results[1], nullptr);
    MeshSplitContext c;
    initMeshSplitContext(&c);
    MeshObject* alone = booleanMeshByMesh(&c, a, b, 2, 1.0f, 1.0f, 0);
    clearSplitTree(&c);
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->faceCount, results[0]->faceCount);
    EXPECT_NEAR(meshtest::signedVolume(alone), meshtest::signedVolume(results[0]), 1e-9);
    for (MeshObject* o : {a, b, results[0], results[1], alone}) deleteMeshObject(o);
}

}  // namespace
