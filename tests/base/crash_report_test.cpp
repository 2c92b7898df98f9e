#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdlib>

namespace {

// A test process that dies of a signal names the running case on standard
// error, and still dies of the signal (the handler hands it back). Not under
// ThreadSanitizer, where no handler is installed.
#if !defined(__SANITIZE_THREAD__)

TEST(CrashReport, AnAbortNamesTheRunningCaseAndStillEndsTheProcess)
{
    EXPECT_EXIT(std::abort(), ::testing::KilledBySignal(SIGABRT),
                "SIGABRT while running CrashReport\\.AnAbortNamesTheRunningCaseAndStillEndsTheProcess");
}

// AddressSanitizer, whose handler the fault goes back to, reports it and then
// aborts: the process dies of SIGABRT there.
TEST(CrashReport, AFaultIsNamedToo)
{
    EXPECT_EXIT(
        std::raise(SIGSEGV), [](int status) { return WIFSIGNALED(status); },
        "SIGSEGV while running CrashReport\\.AFaultIsNamedToo");
}

#endif

}  // namespace
