// The inside tests two cuts share: every chunk runs once whichever worker
// takes it, and a cut whose tests the other worker helps with gives the mesh
// of the cut run alone, bit for bit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "mesh/mesh_boolean.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_split.h"
#include "tests/mesh/mesh_compare.h"
#include "tests/mesh/mesh_fixtures.h"

namespace {

// A job whose chunks count their runs and note the thread of each. With
// `waitForHelper`, the publishing thread's first chunk waits until a chunk
// has run on another thread (ten seconds at most, then it goes on and the
// test fails), so the other worker must take chunks.
struct CountingJob {
    std::vector<std::atomic<int>> runs;
    std::vector<std::thread::id> by;
    std::thread::id owner;
    bool waitForHelper = false;
    std::atomic<int> helperRuns{0};

    explicit CountingJob(std::size_t chunks) : runs(chunks), by(chunks) {}

    static void run(const void* job, std::size_t chunk)
    {
        CountingJob& j = *const_cast<CountingJob*>(static_cast<const CountingJob*>(job));
        const std::thread::id self = std::this_thread::get_id();
        if (self == j.owner && j.waitForHelper) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (j.helperRuns.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        }
        j.by[chunk] = self;
        j.runs[chunk].fetch_add(1);
        if (self != j.owner) j.helperRuns.fetch_add(1);
    }
};

// Worker `self` shares the job while a second thread keeps helping as the
// other worker until the share has returned.
void shareWithHelper(BooleanTestExchange& exchange, int self, CountingJob& job)
{
    std::atomic<bool> finished{false};
    std::thread helper([&] {
        while (!finished.load()) {
            exchange.helpOther(1 - self);
            std::this_thread::yield();
        }
    });
    job.owner = std::this_thread::get_id();
    exchange.share(self, &job, &CountingJob::run, job.runs.size());
    // Every chunk has run when share returns, before the helper stops.
    for (std::size_t c = 0; c < job.runs.size(); c++) EXPECT_EQ(job.runs[c].load(), 1) << "chunk " << c;
    finished.store(true);
    helper.join();
}

TEST(BooleanTestExchange, EveryChunkRunsOnceWhoeverTakesIt)
{
    const struct {
        std::size_t chunks;
        int self;
        bool waitForHelper;
    } cases[] = {{0, 0, false}, {1, 1, false}, {7, 0, true}, {500, 1, true}, {500, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chunks << " chunks, worker " << c.self);
        BooleanTestExchange exchange;
        CountingJob job(c.chunks);
        job.waitForHelper = c.waitForHelper;
        shareWithHelper(exchange, c.self, job);
        if (c.waitForHelper) {
            // The publisher held its first chunk until the helper had run
            // one, so the helper took chunks.
            EXPECT_GE(job.helperRuns.load(), 1);
        }
    }
}

TEST(BooleanTestExchange, WithoutAPairTheCallerRunsEveryChunk)
{
    // Nothing published: helping runs nothing.
    {
        BooleanTestExchange exchange;
        exchange.helpOther(0);
        exchange.helpOther(1);
        exchange.helpOther(5);
    }
    const struct {
        int self;
        bool publishTwice;
    } cases[] = {{-1, false}, {2, false}, {0, true}, {1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "worker " << c.self << (c.publishTwice ? ", second share" : ""));
        BooleanTestExchange exchange;
        if (c.publishTwice) {
            CountingJob first(3);
            first.owner = std::this_thread::get_id();
            exchange.share(c.self, &first, &CountingJob::run, 3);
        }
        // A worker out of range or one sharing a second time publishes
        // nothing: a helper finds no chunk and the caller runs them all.
        CountingJob job(40);
        std::atomic<bool> finished{false};
        std::thread helper([&] {
            while (!finished.load()) {
                for (int w : {0, 1}) exchange.helpOther(w);
                std::this_thread::yield();
            }
        });
        job.owner = std::this_thread::get_id();
        exchange.share(c.self, &job, &CountingJob::run, 40);
        finished.store(true);
        helper.join();
        for (std::size_t k = 0; k < 40; k++) {
            EXPECT_EQ(job.runs[k].load(), 1) << "chunk " << k;
            EXPECT_EQ(job.by[k], job.owner) << "chunk " << k;
        }
    }
}

TEST(BooleanTestExchange, AWaitingHelperTakesTestsPublishedAfterItStartedWaiting)
{
    // The helper calls once, before the tests are published (a short pause
    // lets it start waiting first), and must still take chunks: the owner
    // holds its first chunk until the helper has run one.
    for (int self : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "worker " << self);
        BooleanTestExchange exchange;
        // Few chunks: each chunk the owner runs waits for the helper.
        CountingJob job(4);
        job.waitForHelper = true;
        std::thread helper([&] { exchange.helpOtherWhenReady(1 - self); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        job.owner = std::this_thread::get_id();
        exchange.share(self, &job, &CountingJob::run, job.runs.size());
        helper.join();
        EXPECT_GE(job.helperRuns.load(), 1);
        for (std::size_t c = 0; c < job.runs.size(); c++) EXPECT_EQ(job.runs[c].load(), 1) << "chunk " << c;
    }
}

TEST(BooleanTestExchange, AClosedCutReleasesTheWaitingHelperAndRunsItsTestsAlone)
{
    for (int self : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "worker " << self);
        BooleanTestExchange exchange;
        std::atomic<bool> released{false};
        std::thread helper([&] {
            exchange.helpOtherWhenReady(1 - self);
            released.store(true);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        exchange.closeCut(self);
        helper.join();
        EXPECT_TRUE(released.load());
        // Closed: a later share publishes nothing, and the caller runs every
        // chunk even with a helper standing by.
        CountingJob job(30);
        shareWithHelper(exchange, self, job);
        for (std::size_t c = 0; c < job.runs.size(); c++) EXPECT_EQ(job.by[c], job.owner) << "chunk " << c;
        // Closing again changes nothing, and a worker out of range neither
        // waits nor closes.
        exchange.closeCut(self);
        exchange.closeCut(3);
        exchange.helpOtherWhenReady(-1);
        exchange.helpOtherWhenReady(2);
    }
}

using meshtest::ObjectPtr;

MeshObject* cut(MeshObject* a, MeshObject* b, int mode, float tie, int exact, bool toWeld,
                BooleanTestExchange* exchange, int self)
{
    MeshSplitContext context;
    initMeshSplitContext(&context);
    MeshObject* r = toWeld ? booleanMeshByMeshToWeld(&context, a, b, mode, -1.0f, tie, exact, exchange, self)
                           : booleanMeshByMeshShared(&context, a, b, mode, -1.0f, tie, exact, exchange, self);
    clearSplitTree(&context);
    freeMeshSplitArrays(&context);
    return r;
}

TEST(BooleanSharedTests, GiveTheCutRunAloneWhileTheOtherWorkerTakesChunks)
{
    const struct {
        Vector3 offset;
        int segments, mode, exact;
        float tie;
        bool toWeld;
    } cases[] = {
        {{0.6f, 0.25f, 0.1f}, 30, 2, 0, -1.0f, false}, {{0.6f, 0.25f, 0.1f}, 30, 2, 0, 1.0f, true},
        {{0.5f, 0.0f, 0.0f}, 24, 1, 0, 1.0f, false},   {{0.3f, 0.4f, -0.2f}, 16, 2, 1, -1.0f, true},
        {{0.3f, 0.4f, -0.2f}, 16, 1, 1, 1.0f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "segments " << c.segments << " mode " << c.mode << " exact " << c.exact
                                        << (c.toWeld ? " to weld" : ""));
        ObjectPtr a = meshtest::seamlessSphere({0, 0, 0}, c.segments);
        ObjectPtr b = meshtest::seamlessSphere(c.offset, c.segments);
        ObjectPtr alone(c.toWeld ? cut(a.get(), b.get(), c.mode, c.tie, c.exact, true, nullptr, 0) : [&] {
            MeshSplitContext context;
            initMeshSplitContext(&context);
            MeshObject* r = booleanMeshByMesh(&context, a.get(), b.get(), c.mode, -1.0f, c.tie, c.exact);
            clearSplitTree(&context);
            freeMeshSplitArrays(&context);
            return r;
        }());
        ASSERT_TRUE(alone);
        for (int self : {0, 1}) {
            BooleanTestExchange exchange;
            std::atomic<bool> finished{false};
            std::thread helper([&] {
                while (!finished.load()) {
                    exchange.helpOther(1 - self);
                    std::this_thread::yield();
                }
            });
            ObjectPtr shared(cut(a.get(), b.get(), c.mode, c.tie, c.exact, c.toWeld, &exchange, self));
            finished.store(true);
            helper.join();
            meshtest::expectSameMesh(alone.get(), shared.get(), true);
        }
    }
}

}  // namespace
