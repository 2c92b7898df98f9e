// Cutting one MeshObject A by a cutter B with the split engine:
// splitMeshByMesh gives the faces of A on either side of B's surface (the
// faces B crosses cut along it), booleanMeshByMesh the faces of A kept on
// one side. Neither changes A or B: both work on copies (the box cut reads A
// in place, its world positions and tags held beside it). When B has a
// boolean proxy (childA) the proxy is the cutter.
//
// mode 1: the first (or only) output keeps the faces inside B; any other
// value the faces outside. s turns the cutter's planes (-1 inside out, for
// cutters of a non-zero kind). t is the tolerance factor of the splitter and
// the inside test. The context is the caller's (initMeshSplitContext); the
// operation leaves its tree for the caller to clear, frees its working arrays
// and keeps coplanarPatches as the boolean sets it (1).
//
// Results are new heap objects the caller owns, with A's position, rotation
// and settings. The working arrays grow on demand; when memory runs out the
// operation frees its copies and returns null.
#pragma once

#include <atomic>
#include <cstddef>

#include "mesh/mesh_object.h"
#include "mesh/mesh_split.h"

// Two cuts run at once on two threads (the boolean command's workers, 0 and
// 1) may share the inside tests of their result faces through one exchange:
// a cut given the exchange hands its tests out in chunks and takes them
// itself until none is left, and a worker whose own cut is over calls
// helpOther to take the chunks of the other cut still left. A face's test
// does not depend on who runs it, so the results are those of the cuts run
// alone. Each worker publishes at most one cut per exchange; the exchange
// must outlive both workers' calls. A worker with nothing else left to do
// calls helpOtherWhenReady, which first waits until the other cut has
// published its tests or closed (closeCut: it will publish none), so a
// worker that finishes early still takes the other's tests when that cut
// reaches them later.
class BooleanTestExchange {
public:
    BooleanTestExchange() = default;
    BooleanTestExchange(const BooleanTestExchange&) = delete;
    BooleanTestExchange& operator=(const BooleanTestExchange&) = delete;

    // Runs the chunks of the other worker's published tests that nobody has
    // taken yet; returns at once when it has published none (or no longer
    // has any to take).
    void helpOther(int self);
    // helpOther once the other worker has published its tests or closed its
    // cut; blocks until then.
    void helpOtherWhenReady(int self);
    // Worker `self` publishes no tests from now on (nothing changes when it
    // already has): the other worker stops waiting for them.
    void closeCut(int self);

    // The cut's side: publishes `chunks` chunks of `job` for worker `self`,
    // runs run(job, c) for every chunk c it takes, and returns once every
    // chunk has been run, by either worker.
    void share(int self, const void* job, void (*run)(const void* job, std::size_t chunk), std::size_t chunks);

private:
    struct Slot {
        const void* job = nullptr;
        void (*run)(const void*, std::size_t) = nullptr;
        std::size_t chunks = 0;
        // 0 nothing yet, 1 published (job, run and chunks are set before),
        // 2 closed without publishing; waiters are woken at either change.
        std::atomic<int> open{0};
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> done{0};
    };
    static void takeChunks(Slot& slot);
    Slot slots_[2];
};

// Both outputs null first; null both when no cutter face is crossed, the
// cutter yields no tree or the first output would have no faces (the second
// may have none). Vertex normals of the outputs are zero.
void splitMeshByMesh(MeshSplitContext* context, MeshObject* a, MeshObject* b, int mode, float s, float t,
                     MeshObject** first, MeshObject** second);

// exact non-zero selects the faces with the triangle test, zero with the
// boxes enlarged twice (then one gap-filling pass over the cutter). Null when
// no cutter face is touched or no face is kept. Vertex normals computed.
MeshObject* booleanMeshByMesh(MeshSplitContext* context, MeshObject* a, MeshObject* b, int mode, float s, float t,
                              int exact);
// booleanMeshByMesh as worker `self` (0 or 1) of a pair sharing their inside
// tests through `exchange` (the plain cut when it is null); same result. The
// shared tests leave the context's centroid as it was.
MeshObject* booleanMeshByMeshShared(MeshSplitContext* context, MeshObject* a, MeshObject* b, int mode, float s, float t,
                                    int exact, BooleanTestExchange* exchange, int self);
// The same faces and vertices for a caller that welds the result first (the
// boolean command's clean-up): the welds read positions, texture coordinates
// and corners and recompute every normal, so the normals are left zero, and
// the cut's own object is returned instead of a copy.
MeshObject* booleanMeshByMeshToWeld(MeshSplitContext* context, MeshObject* a, MeshObject* b, int mode, float s, float t,
                                    int exact, BooleanTestExchange* exchange = nullptr, int self = 0);
// booleanMeshByMeshToWeld (toWeld) or booleanMeshByMeshShared on operands
// handed over: the cut owns a and b (either may be null; both are freed by the
// time it returns) and works on them in place instead of on copies, so they
// must be objects no other thread reads. For objects that are themselves
// copies (MeshObject_duplicate, the face-group labelling's sorted copy) the
// result is the one the cut of copies of them gives.
MeshObject* booleanMeshByMeshTaking(MeshSplitContext* context, MeshObject* a, MeshObject* b, int mode, float s, float t,
                                    int exact, bool toWeld, BooleanTestExchange* exchange = nullptr, int self = 0);
