// The package loader's two worker pools: the object lighting pool (one job
// per world object) and the texture pool (texture decoding, bump decoding and
// bump preparation, one job per slot).
//
// A run of a pool, driven by the main thread:
//   1. start: the worker count is fixed, every job slot becomes idle (-1),
//      every exited flag 0, the run flag 1, and the workers are started;
//   2. distribute: for each job the main thread waits for a free worker and
//      stores the job into that worker's slot;
//   3. drain: wait until every slot is idle, clear the run flag, wait until
//      every worker has exited.
// Job slots, exited flags and the run flag are atomics: a slot has one writer
// at a time (the main thread idle -> job with release, the worker job -> idle
// with release), so the drain order loses no job and leaves no worker
// running. A worker whose thread cannot start is marked exited and never
// gets a job; when no worker could start, jobs run on the main thread.
#pragma once

#include <cstdint>

struct SceneContext;

constexpr int kPoolMaxWorkers = 32;
constexpr int32_t kPoolIdle = -1;

// The processor count the pools size themselves by: platformProcessorCount
// unless a test set one (0 goes back to the platform's).
void setPackagePoolProcessorCount(int count);
int packagePoolProcessorCount();
// min(processors, 32), at least 1.
int lightingPoolWorkerCount();
// clamp(processors / 2, 2, 32).
int texturePoolWorkerCount();

// ---- object lighting pool ----

// The lighting job of one world object, precalcWorldObject (scene, worker
// number, world object) of the precalculation passes. Those sit above the
// package reader, so their owner installs the routine (the engine's
// precalculation services do at set-up); without one a job computes
// nothing. Null puts the empty job back.
using LightingJobRoutine = void (*)(SceneContext* scene, int worker, int worldObject);
void setPrecalcWorldObjectRoutine(LightingJobRoutine routine);
void precalcWorldObject(SceneContext* scene, int worker, int worldObject);

// The start of a lighting-pool run: workers for the scene, started.
void startLightingPool(SceneContext* scene);
// The first idle worker (yielding between scans while none is), or -1 when
// no worker is running (the caller runs the job itself).
int waitFreeLightingWorker();
// Stores world object index `object` as worker's job.
void assignLightingJob(int worker, int object);
// Hands one job out (waits for a worker; inline when none runs).
void dispatchLightingJob(int object);
void waitLightingWorkersIdle();
void waitLightingWorkersExited();
// Clears the run flag (after the idle wait) so that the workers end.
void stopLightingPool();
// A whole run over count world objects (all three steps).
void runLightingPool(SceneContext* scene, const int* objects, int count);
// The workers of the last start (for tests and the load log).
int lightingPoolWorkers();

// The thread procedure of a lighting worker (its worker number).
void lightingWorkerThread(int worker);

// ---- texture pool ----

// What each texture worker gets: its index, the scene's header copy, the
// scene, its render device, the load flags and the first slot number (0).
struct TextureWorkerArgs {
    int32_t worker;
    const uint8_t* header;
    SceneContext* scene;
    void* device;
    uint32_t flags;
    int32_t firstSlot;
};

// One job of a texture worker: slot is a texture or bump slot number.
using TextureJob = void (*)(const TextureWorkerArgs* args, int slot);

// The three jobs: decodes colour slot s (decodeSceneTexture with the load
// flags and the scene's tone-curve copies setting); decodes bump slot s
// (decodeBumpHeightMap); prepares bump slot s: a map of at most 32 x 32 is
// emptied (no pixels, stored image or normal map, not in use), a larger one
// is downscaled by the load flags, stored back with its new size and, unless
// bit 0 of the slot flags is set, gets its normal map.
void textureDecodeJob(const TextureWorkerArgs* args, int slot);
void bumpDecodeJob(const TextureWorkerArgs* args, int slot);
void bumpPrepareJob(const TextureWorkerArgs* args, int slot);

// The start of a texture-pool run: workers running job for the scene.
void startTexturePool(SceneContext* scene, TextureJob job, uint32_t flags);
// Scans every slot, yields after each scan and returns the last idle worker
// a scan found (so the highest-numbered one), or -1 when no worker runs.
int waitFreeTextureWorker();
void assignTextureJob(int worker, int slot);
void dispatchTextureJob(int slot);
void waitTextureWorkersIdle();
// As the idle wait, sleeping 1 ms between scans.
void waitTextureWorkersExited();
void stopTexturePool();
// A whole run over count slots (all three steps); a run without jobs still
// starts and drains every worker.
void runTexturePool(SceneContext* scene, TextureJob job, uint32_t flags, const int* slots, int count);
int texturePoolWorkers();

// The thread procedures: the worker loop running one of the three jobs.
void textureDecodeWorkerThread(TextureWorkerArgs* args);
void bumpDecodeWorkerThread(TextureWorkerArgs* args);
void bumpPrepareWorkerThread(TextureWorkerArgs* args);

// The job slot of worker n (kPoolIdle when idle), for tests; -2 outside 0..31.
int32_t texturePoolSlot(int worker);
int32_t lightingPoolSlot(int worker);
