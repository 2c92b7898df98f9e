// BOOLEAN ADD, BOOLEAN SUB and WAZABOOL: two workers per command, each cutting
// copies of its operands, handing its result over through its own slot and
// done flag, on two threads kept between commands. The operands' preparation
// goes to whichever thread claims it first (a worker, or the command's own
// thread once it has handed the workers their records), so a worker started
// late does not hold the other back. The cuts share their
// inside tests: the worker whose cut ends first takes the other's tests still
// left before it cleans its own result, and after it waits for them when that
// cut has not reached them yet, so an uneven pair of cuts keeps both workers
// busy.
#include "procgen/boolean_commands.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/math3d.h"
#include "mesh/coplanar_remesh.h"
#include "mesh/face_groups.h"
#include "mesh/mesh_boolean.h"
#include "mesh/mesh_decimation.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_split.h"
#include "mesh/mesh_weld.h"
#include "mesh/tag_weld.h"
#include "platform/heap_settings.h"
#include "platform/key_input.h"
#include "procgen/degenerate_faces.h"
#include "procgen/duzazedov_frame.h"
#include "procgen/modelling_state.h"
#include "scene/scene_context.h"

namespace {

constexpr int kNameBuffer = kMeshNameSize;  // a name is at most the object's own

// The two operands of one command, each labelled and copied sorted along
// its longest axis once; `copy[n]` (or the uses' own copies) is written
// before operand n's ready flag is released and only read after it is
// acquired (by both workers: the cut reads its operands only).
//
// A preparation goes to whichever thread claims it first: each worker
// claims its own operand, then the other's when that is still unclaimed, and
// the command's thread, once the workers have their records, claims every
// operand still unclaimed; so a worker the system starts late finds its
// operand prepared instead of holding the other back until it has prepared
// it. Both workers then wait until every operand is ready.
struct SortedOperands {
    MeshObject* source[2];
    MeshObject* copy[2] = {nullptr, nullptr};
    int count = 2;  // operands to prepare: 1 when both are the same object
    // Where operand n's two copies go when each use gets its own (null:
    // the shared copy[n]).
    MeshObject** uses[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};
    std::atomic<int> claimed[2] = {0, 0};
    std::atomic<int> ready[2] = {0, 0};
    // The two cuts' inside tests: a worker whose cut is over takes the
    // chunks of the other's still left before it cleans its own result.
    BooleanTestExchange tests;
};

// One worker's operands and hand-over: what it cuts (operand `a` of the
// shared set), with what (`b`), how, and where its result goes. Worker w
// first claims the preparation of operand `prepare` (-1: none of its own,
// when both operands are the same object), then any other left; both wait
// until both operands are ready, and only read them after.
//
// When the two operands are different objects each worker cuts copies of its
// own (`own[0]` for a, `own[1]` for b), which it hands to the cut: the
// preparation of an operand makes its second copy and gives one copy to each
// of the operand's two uses (SortedOperands::uses), before its ready flag.
struct BooleanWork {
    int a;
    int b;
    int keepMode;
    float treeSign;
    float tieSign;
    bool clean;
    int exact;
    MeshObject* result;
    std::atomic<int> done;
    int prepare = -1;
    SortedOperands* operands = nullptr;
    int self = 0;  // 0 for the first worker, 1 for the second
    MeshObject* own[2] = {nullptr, nullptr};
};

// Preparations made by a thread other than the operand's own worker (the
// other worker or the command's thread; tests see it).
std::atomic<int> preparationsTakenOver{0};
// Called as each worker starts its work (tests hold one back with it).
std::atomic<void (*)(int)> workerStartHook{nullptr};

// Operand n labelled and copied, when this thread claims it first (`own`:
// the operand's own worker).
void prepareOperand(SortedOperands& operands, int n, bool own)
{
    if (n < 0 || n >= operands.count || operands.claimed[n].exchange(1, std::memory_order_relaxed) != 0) return;
    if (!own) preparationsTakenOver.fetch_add(1, std::memory_order_relaxed);
    // The face groups numbered, and the copy sorted along its longest axis
    // (the one the labelling's neighbour search sorted).
    MeshObject* copy = labelFaceGroupsWithSortedCopy(operands.source[n]);
    if (operands.uses[n][0]) {
        // One copy for each use (the second a copy of the first).
        *operands.uses[n][1] = copy ? MeshObject_duplicate(copy) : nullptr;
        *operands.uses[n][0] = copy;
    } else {
        operands.copy[n] = copy;
    }
    operands.ready[n].store(1, std::memory_order_release);
    operands.ready[n].notify_all();
}

void runBooleanWorker(BooleanWork* work)
{
    SortedOperands& operands = *work->operands;
    if (void (*hook)(int) = workerStartHook.load(std::memory_order_acquire)) hook(work->self);
    prepareOperand(operands, work->prepare, true);
    for (int n = 0; n < operands.count; ++n) prepareOperand(operands, n, false);
    for (int n = 0; n < operands.count; ++n)
        while (operands.ready[n].load(std::memory_order_acquire) == 0)
            operands.ready[n].wait(0, std::memory_order_acquire);
    const MeshObject* a = operands.copy[work->a];
    const MeshObject* b = operands.copy[work->b];
    MeshObject* result = nullptr;
    MeshSplitContext context;
    initMeshSplitContext(&context);
    if (work->own[0] || work->own[1]) {
        // This worker's own copies, cut in place (and freed by the cut).
        result = booleanMeshByMeshTaking(&context, work->own[0], work->own[1], work->keepMode, work->treeSign,
                                         work->tieSign, work->exact, work->clean, &operands.tests, work->self);
        work->own[0] = work->own[1] = nullptr;
    } else if (a && b) {
        // A result to be cleaned is welded first: the cut leaves its normals
        // to the weld.
        result = work->clean ? booleanMeshByMeshToWeld(&context, const_cast<MeshObject*>(a), const_cast<MeshObject*>(b),
                                                       work->keepMode, work->treeSign, work->tieSign, work->exact,
                                                       &operands.tests, work->self)
                             : booleanMeshByMeshShared(&context, const_cast<MeshObject*>(a), const_cast<MeshObject*>(b),
                                                       work->keepMode, work->treeSign, work->tieSign, work->exact,
                                                       &operands.tests, work->self);
    }
    // This cut publishes no tests any more. The other cut's inside tests
    // still left, before this worker's own clean-up (nothing when that cut
    // has not reached them or is past them); after it, this worker waits for
    // them if that cut has not reached them yet, so an uneven pair (a slower
    // cut, or a worker the system held back) keeps both workers busy.
    operands.tests.closeCut(work->self);
    operands.tests.helpOther(work->self);
    clearSplitTree(&context);
    freeMeshSplitArrays(&context);
    if (result && work->clean) {
        MeshObject* cleaned = cleanBooleanResult(result);
        deleteMeshObject(result);
        result = cleaned;
    }
    operands.tests.helpOtherWhenReady(work->self);
    work->result = result;
    work->done.store(1, std::memory_order_release);
}

// Threads started by commands that found the kept pair busy.
std::atomic<int> ownThreadsStarted{0};

void runBooleanWork(void* work) { runBooleanWorker(static_cast<BooleanWork*>(work)); }

// The command's thread, once the workers are on their way, prepares the
// operands no worker has claimed yet, in the order they are needed: the
// labelling and copies are the command's own steps before the cuts, and a
// worker the system starts late then finds its operands ready. A failure
// ends the program as it would on a worker (the workers hold the records
// on the command's stack).
void prepareOnCommandThread(void* work) noexcept
{
    SortedOperands& operands = *static_cast<SortedOperands*>(work);
    for (int n = 0; n < operands.count; ++n) prepareOperand(operands, n, false);
}

// The commands' pair, from the first command to the end of the program.
BooleanWorkerPair& keptWorkers()
{
    static BooleanWorkerPair pair;
    return pair;
}

// Both workers run at once on operands 0 (`firstOperand`) and 1
// (`secondOperand`), the first preparing operand 0, the second operand 1
// unless the first or the command's thread claims it before the second has
// started (the same object is prepared once and serves as both); the command
// prepares what no worker has claimed yet, then waits
// inside the line until both have set their flags (the kept pair's finish
// count, or, when the pair is busy, joined threads of its own; the flags are
// the hand-over). The sorted copies are freed after both are done.
void runWorkers(BooleanWork& first, BooleanWork& second, MeshObject* firstOperand, MeshObject* secondOperand)
{
    SortedOperands operands;
    operands.source[0] = firstOperand;
    operands.source[1] = secondOperand;
    const bool same = secondOperand == firstOperand;
    first.prepare = 0;
    second.prepare = same ? -1 : 1;
    operands.count = same ? 1 : 2;
    if (same) {
        first.a = first.a == 1 ? 0 : first.a;
        first.b = first.b == 1 ? 0 : first.b;
        second.a = second.a == 1 ? 0 : second.a;
        second.b = second.b == 1 ? 0 : second.b;
    }
    if (!same) {
        // Each operand's two uses: worker w's own copy of operand n as a
        // (slot 0) or b (slot 1). The preparing worker's own use takes the
        // first copy.
        BooleanWork* workers[2] = {&first, &second};
        MeshObject** slots[2][2] = {};
        bool twoUsesEach = true;
        for (int n = 0; n < 2; ++n) {
            int found = 0;
            for (int w = 0; w < 2; ++w) {
                const int owner = (n + w) % 2;  // the preparing worker first
                for (int slot = 0; slot < 2; ++slot) {
                    const int operand = slot == 0 ? workers[owner]->a : workers[owner]->b;
                    if (operand != n) continue;
                    if (found < 2) slots[n][found] = &workers[owner]->own[slot];
                    ++found;
                }
            }
            twoUsesEach = twoUsesEach && found == 2;
        }
        for (int n = 0; n < 2; ++n)
            for (int u = 0; u < 2; ++u) operands.uses[n][u] = twoUsesEach ? slots[n][u] : nullptr;
    }
    first.operands = second.operands = &operands;
    first.self = 0;
    second.self = 1;
    first.result = second.result = nullptr;
    first.done.store(0, std::memory_order_relaxed);
    second.done.store(0, std::memory_order_relaxed);
    const int exact = KeyTable[kKeyLeftShift] == 1 ? 1 : 0;
    first.exact = second.exact = exact;
    if (!keptWorkers().run(runBooleanWork, &first, &second, prepareOnCommandThread, &operands)) {
        std::thread one(runBooleanWorker, &first);
        ownThreadsStarted.fetch_add(1, std::memory_order_relaxed);
        std::thread two(runBooleanWorker, &second);
        ownThreadsStarted.fetch_add(1, std::memory_order_relaxed);
        prepareOnCommandThread(&operands);
        one.join();
        two.join();
    }
    while (!first.done.load(std::memory_order_acquire) || !second.done.load(std::memory_order_acquire)) {
        std::this_thread::yield();
    }
    deleteMeshObject(operands.copy[0]);
    deleteMeshObject(operands.copy[1]);
}

float signOfKind(const MeshObject* cutter) { return cutter->kind != 0 ? -1.0f : 1.0f; }

// The operand of slot n takes the result (the saved name and scene id), or
// leaves the table when the cut kept nothing: the last object moves in.
void putResult(SceneContext* scene, int n, MeshObject* result, const char* name, int sceneId, MeshObject* ghost)
{
    const ObjectTable table = worldTable(scene);
    if (result) {
        replaceTableObject(table, n, result);
        std::snprintf(result->name, kMeshNameSize, "%.127s", name);
        result->sceneId = sceneId;
        if (ghost) {
            deleteMeshObject(result->childA);
            result->childA = remeshCoplanarWelded(ghost);
        }
    } else {
        removeTableObject(table, n, false);
    }
    deleteMeshObject(ghost);
}

void combine(SceneContext* scene, int keepMode, bool add)
{
    if (!scene || duzAzedovSelectionMode != 0 || duzAzedovAddedMode != 0) return;
    const ObjectTable table = worldTable(scene);
    const int c = scene->currentObject, s = scene->secondObject;
    MeshObject* current = tableObject(table, c);
    MeshObject* second = tableObject(table, s);
    if (!current || !second || c == s) return;
    char currentName[kNameBuffer], secondName[kNameBuffer];
    std::snprintf(currentName, sizeof currentName, "%s", current->name);
    std::snprintf(secondName, sizeof secondName, "%s", second->name);
    BooleanWork first{0, 1, keepMode, signOfKind(second), -1.0f, true, 0, nullptr, {0}};
    BooleanWork other{1, 0, keepMode, signOfKind(current), 1.0f, true, 0, nullptr, {0}};
    runWorkers(first, other, current, second);
    const int currentId = current->sceneId, secondId = second->sceneId;
    MeshObject* currentGhost = nullptr;
    MeshObject* secondGhost = nullptr;
    if (add && ghostSwitch == 1) {
        currentGhost = MeshObject_duplicate(current->childA ? current->childA : current);
        secondGhost = MeshObject_duplicate(second->childA ? second->childA : second);
    }
    const bool secondWasLast = s == tableCount(table) - 1;
    putResult(scene, c, first.result, currentName, currentId, currentGhost);
    if (!first.result && secondWasLast) {
        // The emptied current slot took the second object (the last one): its
        // result goes there, and the second index, naming the emptied slot,
        // becomes -1.
        putResult(scene, c, other.result, secondName, secondId, secondGhost);
        scene->secondObject = -1;
    } else {
        putResult(scene, s, other.result, secondName, secondId, secondGhost);
    }
    const int count = tableCount(table);
    clearObjectWorkTags(scene, scene->currentObject);
    clearObjectWorkTags(scene, scene->secondObject);
    if (scene->currentObject > count - 1) scene->currentObject = count - 1;
    if (scene->secondObject > count - 1) scene->secondObject = count - 1;
}

}  // namespace

void booleanAddWorldObjects(SceneContext* scene) { combine(scene, 1, true); }

int booleanPreparationsTakenOver() { return preparationsTakenOver.load(std::memory_order_relaxed); }

void setBooleanWorkerStartHook(void (*hook)(int worker)) { workerStartHook.store(hook, std::memory_order_release); }

int booleanWorkerThreadsStarted()
{
    return keptWorkers().threadsStarted() + ownThreadsStarted.load(std::memory_order_relaxed);
}

BooleanWorkerPair::~BooleanWorkerPair()
{
    const std::lock_guard<std::mutex> lock(use_);
    stopStarted();
}

bool BooleanWorkerPair::run(Job job, void* first, void* second, Job whileRunning, void* callerWork)
{
    const std::unique_lock<std::mutex> lock(use_, std::try_to_lock);
    if (!job || !lock.owns_lock() || !start()) return false;
    job_ = job;
    work_[0] = first;
    work_[1] = second;
    finished_.store(0, std::memory_order_relaxed);
    posted_.fetch_add(1, std::memory_order_release);
    posted_.notify_all();
    if (whileRunning) whileRunning(callerWork);
    for (int f = finished_.load(std::memory_order_acquire); f < 2; f = finished_.load(std::memory_order_acquire))
        finished_.wait(f, std::memory_order_acquire);
    return true;
}

int BooleanWorkerPair::threadsStarted() const { return everStarted_.load(std::memory_order_relaxed); }

bool BooleanWorkerPair::start()
{
    if (started_ == 2) return true;
    if (failed_) return false;
    try {
        while (started_ < 2) {
            threads_[started_] = std::thread(&BooleanWorkerPair::serve, this, started_);
            ++started_;
            everStarted_.fetch_add(1, std::memory_order_relaxed);
        }
        return true;
    } catch (const std::system_error&) {
        stopStarted();
        failed_ = true;
        return false;
    }
}

void BooleanWorkerPair::stopStarted()
{
    if (started_ == 0) return;
    stop_.store(true, std::memory_order_relaxed);
    posted_.fetch_add(1, std::memory_order_release);
    posted_.notify_all();
    for (int t = 0; t < started_; ++t) threads_[t].join();
    started_ = 0;
}

namespace {

// About what one worker's heap holds at the height of a command on two
// 5,000-face operands (a first command took about 1,500 pages a worker, the
// next a few hundred more).
constexpr std::size_t kWarmHeapBytes = std::size_t(8) << 20;

// With the freed heap memory kept (the player's start-up settings) the
// calling thread takes a block of kWarmHeapBytes, touches every page of it
// and frees it: its heap then keeps that much memory mapped, and the
// commands' arrays come from it without a page fault per page. Without
// those settings the heap would hand the block back at once: nothing done.
void warmThreadHeap()
{
    if (!freedHeapMemoryKept()) return;
    void* block = std::malloc(kWarmHeapBytes);
    if (!block) return;
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(block);
    for (std::size_t at = 0; at < kWarmHeapBytes; at += 4096) bytes[at] = 0;
    std::free(block);
}

}  // namespace

void BooleanWorkerPair::serve(int seat)
{
    warmThreadHeap();
    unsigned seen = 0;
    for (;;) {
        unsigned posted = posted_.load(std::memory_order_acquire);
        for (; posted == seen; posted = posted_.load(std::memory_order_acquire))
            posted_.wait(seen, std::memory_order_acquire);
        seen = posted;
        if (stop_.load(std::memory_order_relaxed)) return;
        job_(work_[seat]);
        finished_.fetch_add(1, std::memory_order_release);
        finished_.notify_all();
    }
}

void booleanSubWorldObjects(SceneContext* scene) { combine(scene, 2, false); }

void wazaboolWorldObjects(SceneContext* scene)
{
    if (!scene || duzAzedovSelectionMode != 0) return;
    const ObjectTable table = worldTable(scene);
    const int c = scene->currentObject;
    MeshObject* current = tableObject(table, c);
    MeshObject* second = tableObject(table, scene->secondObject);
    if (!current || !second) return;
    if (tableCount(table) >= table.capacity) return;  // no room for the second part
    char name[kNameBuffer];
    std::snprintf(name, sizeof name, "%s", current->name);
    BooleanWork outside{0, 1, 2, -1.0f, 1.0f, false, 0, nullptr, {0}};
    BooleanWork inside{0, 1, 1, -1.0f, 1.0f, false, 0, nullptr, {0}};
    runWorkers(outside, inside, current, second);
    const int sceneId = current->sceneId;
    if (outside.result) {
        replaceTableObject(table, c, outside.result);
        std::snprintf(outside.result->name, kMeshNameSize, "%s", name);
        outside.result->sceneId = sceneId;
        clearObjectWorkTags(scene, c);
    } else {
        removeTableObject(table, c, false);
    }
    if (inside.result) {
        std::snprintf(inside.result->name, kMeshNameSize, "%s", name);
        inside.result->sceneId = sceneId;
        const int n = appendTableObject(scene, table, inside.result);
        if (n >= 0) clearObjectWorkTags(scene, n);
    }
}

MeshObject* cleanBooleanResult(MeshObject* result)
{
    if (!result) return nullptr;
    clearWorkMarks(result);
    // The welds whose result is welded again next (by the simplify pass, and
    // inside the degenerate-face removal by the re-mesher's vertex merge;
    // the tag weld's by the removal's first weld) leave the normals that
    // weld recomputes; so does the removal, whose result the second
    // simplify pass welds and re-meshes with fresh normals.
    // The simplify pass welds again, with tolerances no larger: when the
    // first weld leaves no two vertices within them (which that weld finds
    // out in its own passes over the source), that weld's search would find
    // nothing.
    bool apart = false;
    MeshObject* w1 = weldMeshForReweldBeforeDeletingApart(result, toleranceSmall, toleranceMedium, &apart);
    if (!w1) return nullptr;
    apart = apart && 0.001f <= toleranceMedium;
    MeshObject* s1 = apart ? simplifyMeshOnceTakingVerticesApart(w1) : simplifyMeshOnceBeforeDeleting(w1);
    deleteMeshObject(w1);
    if (!s1) return nullptr;
    for (int f = 0; f < s1->faceCount; ++f) s1->faces[f].tag = s1->faces[f].group;
    MeshObject* w2 = weldVerticesByTagForReweld(s1, toleranceSmall, toleranceMedium);
    deleteMeshObject(s1);
    if (!w2) return nullptr;
    MeshObject* d = removeDegenerateFacesToSimplify(w2, weldMeshForReweldBeforeDeleting);
    deleteMeshObject(w2);
    if (!d) return nullptr;
    MeshObject* s2 = simplifyMeshOnceBeforeDeleting(d);
    deleteMeshObject(d);
    if (!s2) return nullptr;
    for (int f = 0; f < s2->faceCount; ++f) s2->faces[f].tag = s2->faces[f].group;
    MeshObject* cleaned = weldVerticesByTag(s2, toleranceSmall, toleranceMedium);
    deleteMeshObject(s2);
    return cleaned;
}

void clearObjectWorkTags(SceneContext* scene, int n)
{
    if (!scene) return;
    MeshObject* object = tableObject(duzAzedovAddedMode == 1 ? addedTable(scene) : worldTable(scene), n);
    if (object) clearWorkMarks(object);
}
