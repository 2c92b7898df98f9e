// Added-object records of a scene package and the jobs that decode the
// threaded ones off the main thread.
//
// A threaded record is one stored block per object; startObjectDecodeJob
// and startAddedObjectDecodeJob hand it to a bounded pool of decode
// workers, each job marking its busy byte (the scene's visit marks) until
// its object is complete. The reader waits for the whole batch with
// waitObjectDecodeJobs. A job whose worker cannot start runs on the calling
// thread. docs/package-loading.md describes the pool.
#pragma once

#include <cstdint>

#include "base/math3d.h"
#include "package/package_items.h"
#include "scene/scene_recalculation.h"

struct CompressedBlock;
struct MeshObject;
struct PackageHeader;
struct SceneContext;

// Decode layouts.
constexpr int kDecodeAddedFull = 0;       // full-precision added object
constexpr int kDecodeAddedQuantised = 1;  // quantised added object
constexpr int kDecodeLodMesh = 22;        // an added object's second (LOD) mesh

// An added object's part record (attachment slots 0 to 3), held in the
// scene's addedPartKeys table (malloc'd).
struct AddedPartRecord {
    Vector3 position;
    Vector3 rotation;
    Vector3 scaling;
};
constexpr int kAddedPartSlots = 4;

// Reads one added-object record in the given form (0 full precision, 1
// quantised, -1 raw items) into object. inRecordBlock: the record came in
// its own block (the kind 88 and 99 extras are stored). Counts are checked
// against what the items hold (a record that does not fit empties the
// object), faces naming vertices outside the object are dropped, face
// texture numbers outside 0 to 447 become 0, part slots outside 0 to 3 are
// consumed and dropped. Returns false when the record did not fit.
constexpr int kDecodeAddedRaw = -1;
bool readAddedObjectRecord(PackageItems& in, const PackageHeader& h, int layout, bool inRecordBlock,
                           SceneContext* scene, int objectNumber, MeshObject* object);
// Allocates nv vertices and nf faces for a record whose counts fit its
// items. A record with faces and no vertices still gets its faces, so that
// they are read (and then dropped: they name no vertex).
void allocatePackageMesh(MeshObject* object, int64_t nv, int64_t nf);

// Layout 22: a second mesh.
bool readLodMeshRecord(PackageItems& in, MeshObject* object);
// The normals of a decoded object: by texture when drawFlags has bit 0x10.
void finishDecodedObject(MeshObject* object);

// Load flag 0x100000: a merge load into a scene that keeps its textures
// leaves the added faces' texture numbers as stored.
constexpr uint32_t kLoadKeepMergedTextureNumbers = 0x100000;

// The face finishing of a merge load (layouts 0 and 1): with keepTextures
// clear, offset is added to every face's texture and second texture number
// (a result outside 0 to 447 becomes 0); with it set both become 0 unless
// flags has 0x100000. Nothing outside a merge load.
void applyMergeTextureOffset(MeshObject* object, bool mergeLoad, bool keepTextures, int32_t offset, uint32_t flags);

// Makes the job, takes the next job number (a full counter first waits for
// the batch and resets it), sets the busy byte and hands the job to the pool,
// which decodes the block into the object by layout (through a bounded
// BlockReader: an overrun empties the object), frees the block and clears the
// busy byte. The block becomes the job's. The decode reads the scene's header
// copy.
void startObjectDecodeJob(SceneContext* scene, int objectNumber, MeshObject* object, int kind, CompressedBlock* block,
                          uint32_t flags);

// Storage for the stored bytes of records read for decode jobs (see
// readSectionRecordInto): one store for the records of a load, instead of two
// allocations per record that the workers would free. It stays valid until
// waitObjectDecodeJobs, which reuses it. For the loading thread only (loads
// are serialised); null when memory runs out.
uint8_t* objectRecordStorage(size_t bytes);

// An added object's decode job (layouts 0 and 1) for a record whose stored
// bytes are in the record storage (nothing is freed after the decode), into
// a record the job itself constructs first, as newMeshObject makes one (the
// loading thread only reserves the records). The job sets *textMark (when
// given) to 1 when the object has a property text, else 0. Otherwise as
// startObjectDecodeJob.
void startAddedObjectDecodeJob(SceneContext* scene, int objectNumber, MeshObject* record, int kind,
                               const CompressedBlock& stored, uint32_t flags, uint8_t* textMark);

// Waits for every decode job (sleeping on the pool, not polling the busy
// marks), then waitAndResetSceneWorkState: the next job is number 0. The
// record storage is reused from here on.
void waitObjectDecodeJobs(SceneContext* scene);

// Tells the pool that decode jobs follow shortly (a load whose header
// announces threaded added objects, before it clears the scene): sleeping
// workers are woken now and spin for a short while instead of being woken by
// the first job. Changes nothing else; no job needs it.
void announceObjectDecodeJobs();

// Decode workers of the pool (for tests: 0 runs every job inline). The
// default is the processor count, at most 32.
void setObjectDecodeWorkers(int count);
int objectDecodeWorkers();
// For tests: the workers asleep now, and how many times a sleeping worker
// woke since the process started.
int objectDecodeWorkersAsleep();
int64_t objectDecodeWorkerWakes();
// For tests: how many records the jobs have inflated with zlib straight into
// their thread's own buffer since the process started (the others went
// through blockCodecDecode, with the same bytes).
int64_t objectDecodeBufferedInflates();

// Runs body over ranges of 0..count-1 on the decode workers and the calling
// thread (an ObjectRangeRunner of the scene recalculation, which the reader
// installs); returns when every range ran.
void runObjectRanges(int count, ObjectRangeBody body, void* context);
