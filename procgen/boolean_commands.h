// The boolean commands on two world objects of the generation commands'
// scene: BOOLEAN ADD, BOOLEAN SUB and WAZABOOL. Each cuts one operand along
// the other twice, on two worker threads at once (kept between commands), and
// puts the results into the world table in place of the operands; the command
// waits for both.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

struct MeshObject;
struct SceneContext;

// BOOLEAN ADD and BOOLEAN SUB: the current and the second world object
// replaced by their cut, cleaned versions; an operand whose cut keeps
// nothing leaves the table (freed). Nothing in selection mode, in added
// mode, with equal indices or an index outside the table.
void booleanAddWorldObjects(SceneContext* scene);
void booleanSubWorldObjects(SceneContext* scene);
// WAZABOOL: the current object split in two along the second one (the part
// outside it in the current slot, the part inside appended); nothing in
// selection mode, with an index outside the table or when the table has no
// room for a second part.
void wazaboolWorldObjects(SceneContext* scene);
// How many worker threads the three commands have started in this program:
// the kept pair's two (started by the first command, kept until exit), and
// two for each command that found the pair busy with a command on another
// thread.
int booleanWorkerThreadsStarted();
// How many operand preparations (labelling and sorted copies) have been
// done in this program by a thread other than the operand's own worker,
// which had not claimed it yet (it started late): by the other worker or by
// the command's thread, which prepares the operands still unclaimed once it
// has handed the workers their records, before it waits for them.
int booleanPreparationsTakenOver();
// A function each command's worker calls as it starts, with its number (0
// or 1), before it claims any preparation; null for none. For tests that
// hold one worker back.
void setBooleanWorkerStartHook(void (*hook)(int worker));

// Two threads kept to run the two halves of a command at once (the boolean
// commands keep one pair from their first command to the end of the
// program). Between runs each waits on the posted-run counter, so a run hands
// its two work records over instead of starting two threads (whose start the
// caller would wait for, each with a cold heap cache). The job and records
// are written before the counter's release and read after its acquire; each
// thread counts its finish after the job returns, and run returns only once
// both have counted, so the next run's records never meet a thread still
// busy with the last ones. With the player's start-up heap settings (freed
// memory kept) each thread first maps 8 MiB of its own heap, about what one
// worker holds at the height of a command on two 5,000-face operands, so the
// commands' arrays take no page faults. The destructor ends and joins the
// threads.
class BooleanWorkerPair {
public:
    using Job = void (*)(void* work);

    BooleanWorkerPair() = default;
    BooleanWorkerPair(const BooleanWorkerPair&) = delete;
    BooleanWorkerPair& operator=(const BooleanWorkerPair&) = delete;
    ~BooleanWorkerPair();

    // job(first) on one thread and job(second) on the other, returning once
    // both have returned (the threads are started by the first run); with
    // `whileRunning` the calling thread runs whileRunning(callerWork) once
    // both jobs are handed over, before it waits. False, and nothing run
    // (whileRunning neither), when the pair is running another caller's
    // jobs, when its threads cannot be started or when job is null.
    bool run(Job job, void* first, void* second, Job whileRunning = nullptr, void* callerWork = nullptr);
    // The threads this pair has started (2 once it has run, 0 before).
    int threadsStarted() const;

private:
    bool start();        // with use_ held
    void stopStarted();  // with use_ held: the started threads end
    void serve(int seat);

    std::mutex use_;
    std::atomic<unsigned> posted_{0};
    std::atomic<int> finished_{0};
    std::atomic<bool> stop_{false};
    std::atomic<int> everStarted_{0};
    Job job_ = nullptr;
    void* work_[2] = {nullptr, nullptr};
    std::thread threads_[2];
    int started_ = 0;  // under use_
    bool failed_ = false;
};

// A cut result welded, simplified and welded within its face groups twice,
// around the removal of its degenerate faces; a new object (null when a step
// leaves nothing), the argument stays the caller's (for it to delete: the
// first weld reads it in place, its NaN texture coordinates become 0 and its
// faces' size words are written).
MeshObject* cleanBooleanResult(MeshObject* result);
// The vertex words and the face tags and marks of world object n (added
// object n in added mode) cleared; an index outside the table is ignored.
void clearObjectWorkTags(SceneContext* scene, int n);
