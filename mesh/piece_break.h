// The cutting recursion of the piece breaker: an object in its unit-cube
// frame is cut into halves, the halves into halves, and so on, level by
// level, through a tree of 4,095 node slots (level L holds 2^L slots from
// slot 2^L - 1). The root's cut starts on the calling thread; later levels'
// cuts are handed to worker threads in batches of at most 128 jobs per
// worker (level 1 too: its two cuts are independent and their children keep
// their slots, so the pieces are the same as when the calling thread cuts
// them).
//
// A cut runs in two stages on its own copies and context: its first stage
// (startFacePlaneCut) on the worker given the job, then the finishing of
// each of its halves (and at the last level the half's simplification) as a
// task that any free worker takes, so that the two halves of a cut, and the
// halves of the root, are finished at once. A batch is handed over and given
// back, and a task queued and taken, under one lock (the batch's queued
// count and run flag are atomics as well); the workers and the calling
// thread sleep on condition variables while they wait, a level ends when
// every batch and task is done, and the workers are stopped and joined
// before the leaves are returned.
#pragma once

#include <vector>

#include "mesh/mesh_object.h"

constexpr int kBreakAngleCount = 10;
extern const float breakAngleTable[kBreakAngleCount];  // 0, 67, 25, 45, 33, 14, 77, 29, 56, 89
constexpr int kBreakNodeSlots = 4095;
constexpr int kBreakMaxLevelCount = 10;  // leaves at level 11, the last of the tree
constexpr int kBreakMaxWorkers = 128;
constexpr int kBreakBatchJobs = 128;
constexpr int kBreakFaceLimit = 16384;  // levels 0 and 1 cut only smaller nodes

// The face whose plane orientation the cut uses: the longest shortest edge
// among the faces whose normal is more than about 25.8 degrees from the cut
// direction (|d . n| < 0.9); a tie keeps the earlier face; 0 when none.
int chooseCuttingFace(const MeshObject* node, float a, float b, float c);

struct BreakRun {
    std::vector<MeshObject*> leaves;  // 2^(levelCount + 1) slots in order, null where no piece; the caller's
    int workersStarted = 0;
    int levelCount = 0;  // the level count after clamping to 0..10
};

// Cuts root (taken over: freed with every other inner node) down to
// levelCount (clamped to 0..10) with workerCount workers (clamped to
// 1..128); downMode lowers the cuts of levels 0 and 1 (breakDownMode).
BreakRun breakMeshIntoLeaves(MeshObject* root, int levelCount, int workerCount, bool downMode);
