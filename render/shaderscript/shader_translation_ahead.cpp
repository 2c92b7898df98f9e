// Shader-script translations made ahead on threads of their own: one list of
// requests under one lock, each taken by a thread in order or claimed by the
// compile that needs it first.
#include "render/shaderscript/shader_translation_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// A thread moves a job from Waiting through Translating to Done, and a compile then makes it
// Taken. A compile that arrives while it is Waiting makes it Taken directly, so no thread picks it
// up.
enum class JobState { Waiting, Translating, Done, Taken };

struct Job {
    ShaderTranslationRequest request;
    JobState state = JobState::Waiting;
    ShaderTranslation made;
};

bool sameRequest(const ShaderTranslationRequest& a, const ShaderTranslationRequest& b)
{
    return a.text == b.text && a.mode == b.mode && a.flags == b.flags && a.sizeDest0Wanted == b.sizeDest0Wanted &&
           a.sizeDest1Wanted == b.sizeDest1Wanted && a.programTextPasses == b.programTextPasses;
}

// The lock covers the job states, next, stopping and counts. The threads vector is filled by the
// start and joined by finish outside the lock, so those two must not run at the same time.
struct Ahead {
    std::mutex lock;
    std::condition_variable finished;  // a job became Done
    // Set by the start before any thread exists and not resized until every
    // thread is joined: a job's place stays put while a thread works on it.
    std::vector<Job> jobs;
    size_t next = 0;  // the first job no thread has looked at
    bool stopping = false;
    ShaderTunables tunables{};  // written only while no thread runs
    std::vector<std::thread> threads;
    ShaderTranslationAheadCounts counts;

    ~Ahead() { finish(); }  // threads still running at exit end after their translation

    void work()
    {
        ShaderTunablesOfThisThread copies(tunables);
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            while (next < jobs.size() && jobs[next].state != JobState::Waiting) next++;
            // Looked at again after each translation, so a finish waits at most for the one
            // translation each thread is on.
            if (stopping || next == jobs.size()) return;
            Job& job = jobs[next++];
            job.state = JobState::Translating;
            const ShaderTranslationRequest request = job.request;
            // Translating without the lock lets the other threads pick jobs and lets compiles
            // claim theirs meanwhile; the Translating state keeps this job from being picked
            // twice.
            hold.unlock();
            ShaderTranslation made = translateShaderRequest(request);
            hold.lock();
            job.made = made;
            job.state = JobState::Done;
            counts.translated++;
            // Several compiles may wait here for different jobs, so all are woken and each checks
            // its own.
            finished.notify_all();
        }
    }

    void finish()
    {
        {
            // The lock must be free again before the joins: a thread needs it to store its result,
            // and would otherwise never end.
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        for (std::thread& thread : threads) thread.join();
        threads.clear();
        std::lock_guard<std::mutex> hold(lock);
        // Jobs already taken hold an empty translation, so only unclaimed records are freed here.
        for (Job& job : jobs) releaseShaderTranslation(&job.made);
        jobs.clear();
        next = 0;
        stopping = false;
    }
};

Ahead& ahead()
{
    static Ahead held;
    return held;
}

}  // namespace

bool shaderWritesGlsl(const ShaderCompiler* compiler) { return compiler->target == 1 && compiler->highLevelShaders; }

// The caller owns the result even when the compile fails: compiled is then false, but the record
// is still there to be read and released.
ShaderTranslation translateShaderRequest(const ShaderTranslationRequest& request)
{
    ShaderTranslation t;
    ShaderCompiler* c = new ShaderCompiler;
    ShaderCompiler_construct(c);
    resetShaderCompiler(c, request.mode);
    c->sizeDest0Wanted = request.sizeDest0Wanted;
    c->sizeDest1Wanted = request.sizeDest1Wanted;
    t.compiler = c;
    t.compiled = compileShaderScript(c, request.text, request.flags);
    if (!t.compiled || !shaderWritesGlsl(c)) return t;
    // The smallest of three limits: 20 passes with 32 asked for give 16 texts, 3 passes with 8
    // asked for give 3.
    int passes = std::min(c->passCount, std::min(request.programTextPasses, kShaderTranslationTextPasses));
    for (int p = 0; p < passes; p++) {
        t.programTexts[p][0] = getVertexProgramText(c, p);
        t.programTexts[p][1] = getFragmentProgramText(c, p);
    }
    return t;
}

void releaseShaderTranslation(ShaderTranslation* t)
{
    if (!t) return;
    for (auto& pass : t->programTexts)
        for (char*& text : pass) {
            free(text);
            text = nullptr;
        }
    if (t->compiler) {
        releaseShaderCompiler(t->compiler);
        delete t->compiler;
    }
    t->compiler = nullptr;
    t->compiled = false;
}

bool startShaderTranslationsAhead(const ShaderTranslationRequest* requests, int count, int threads)
{
    if (!requests || count <= 0) return false;
    Ahead& a = ahead();
    {
        std::lock_guard<std::mutex> hold(a.lock);
        // Jobs that were all taken still count as a held set; only finish empties the list and
        // allows another start.
        if (!a.jobs.empty() || !a.threads.empty()) return false;
        a.jobs.resize(size_t(count));
        for (int i = 0; i < count; i++) a.jobs[size_t(i)].request = requests[i];
        a.next = 0;
        a.stopping = false;
        a.tunables = currentShaderTunables();
        a.counts = ShaderTranslationAheadCounts{};
        a.counts.held = count;
    }
    if (threads < 1) threads = 1;
    if (threads > count) threads = count;
    for (int t = 0; t < threads; t++) {
        try {
            a.threads.emplace_back([&a] { a.work(); });
        } catch (const std::system_error&) {
            break;  // the jobs no thread takes are translated by their compiles
        }
    }
    return true;
}

bool takeShaderTranslationAhead(const ShaderTranslationRequest& request, ShaderTranslation* translation)
{
    Ahead& a = ahead();
    std::unique_lock<std::mutex> hold(a.lock);
    Job* job = nullptr;
    // Taken jobs are passed over, so a request listed twice can serve two compiles, one job each.
    for (Job& j : a.jobs)
        if (j.state != JobState::Taken && sameRequest(j.request, request)) {
            job = &j;
            break;
        }
    if (!job) return false;
    if (job->state == JobState::Waiting) {
        job->state = JobState::Taken;  // its compile translates it now
        return false;
    }
    // The pointer survives the wait because the list is not resized while threads run; the
    // condition is tested again on each wake, as another job may have caused it.
    a.finished.wait(hold, [job] { return job->state == JobState::Done; });
    job->state = JobState::Taken;
    ShaderTranslation made = job->made;
    // Emptying the job hands its pointers over; otherwise finish would free them a second time.
    job->made = ShaderTranslation{};
    // The record was translated under the tunables copied at the start, so it stands for this
    // compile only if the current ones are equal. The job stays Taken either way.
    if (!sameShaderTunables(a.tunables, currentShaderTunables())) {
        releaseShaderTranslation(&made);
        return false;
    }
    *translation = made;
    a.counts.taken++;
    fillShaderTunableDefaults();
    return true;
}

void finishShaderTranslationsAhead() { ahead().finish(); }

ShaderTranslationAheadCounts shaderTranslationAheadCounts()
{
    Ahead& a = ahead();
    std::lock_guard<std::mutex> hold(a.lock);
    return a.counts;
}
