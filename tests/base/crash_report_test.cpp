#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace {

// A test process that dies of a signal names the running case on standard
// error, and still dies of that signal (the handler hands it back). Not under
// ThreadSanitizer, where no handler is installed.
#if !defined(__SANITIZE_THREAD__)

TEST(CrashReport, AnAbortNamesTheRunningCaseAndStillEndsTheProcess)
{
    EXPECT_EXIT(std::abort(), ::testing::KilledBySignal(SIGABRT),
                "SIGABRT while running CrashReport\\.AnAbortNamesTheRunningCaseAndStillEndsTheProcess");
}

TEST(CrashReport, AFaultIsNamedToo)
{
    EXPECT_EXIT(std::raise(SIGSEGV), ::testing::KilledBySignal(SIGSEGV),
                "SIGSEGV while running CrashReport\\.AFaultIsNamedToo");
}

#endif

}  // namespace
