// A test process that dies of a signal says which case was running and where.
// CTest reports such an entry only as "Subprocess aborted" or "SEGFAULT", and
// a whole-program entry runs hundreds of cases in one process, with the output
// of the cases before the crash far above the report. The handler writes the
// running case's name and a backtrace to standard error, then gives the signal
// back to the handler that was there before (a sanitizer's, or the default
// one), so that the process still ends as it would have and the sanitizer
// still reports. Under ThreadSanitizer, which delivers signals itself, nothing
// is installed.

#include <execinfo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

#if !defined(__SANITIZE_THREAD__)

constexpr int kSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
struct sigaction previous[kSignalCount];

// The running case as "Suite.Name"; written by the main thread between cases,
// read by the handler (a crash on another thread reads what the main thread
// last wrote, which is the case that started it).
char runningCase[512];

void say(const char* text) { (void)!write(STDERR_FILENO, text, std::strlen(text)); }

const char* signalName(int sig)
{
    switch (sig) {
    case SIGABRT: return "SIGABRT";
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    default: return "SIGILL";
    }
}

void onCrash(int sig, siginfo_t* info, void*)
{
    say("\n*** ");
    say(signalName(sig));
    say(runningCase[0] ? " while running " : " outside any test case");
    say(runningCase);
    say("\n");
    void* frames[64];
    const int n = backtrace(frames, 64);
    backtrace_symbols_fd(frames, n, STDERR_FILENO);
    // The earlier handler again; a signal that was sent (abort() sends one)
    // is raised once more, a fault comes back when the instruction re-runs.
    for (size_t k = 0; k < kSignalCount; k++)
        if (kSignals[k] == sig) sigaction(sig, &previous[k], nullptr);
    if (info && info->si_code <= 0) raise(sig);
}

class RunningCaseListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& test) override
    {
        std::snprintf(runningCase, sizeof runningCase, "%s.%s", test.test_suite_name(), test.name());
    }
    void OnTestEnd(const ::testing::TestInfo&) override { runningCase[0] = '\0'; }
};

struct CrashReport {
    CrashReport()
    {
        // backtrace() loads its unwinder on first use; a handler must not be
        // the first caller.
        void* frame[1];
        backtrace(frame, 1);
        for (size_t k = 0; k < kSignalCount; k++) {
            struct sigaction action {};
            action.sa_sigaction = onCrash;
            action.sa_flags = SA_SIGINFO;
            sigemptyset(&action.sa_mask);
            sigaction(kSignals[k], &action, &previous[k]);
        }
        ::testing::UnitTest::GetInstance()->listeners().Append(new RunningCaseListener);
    }
};

CrashReport crashReport;

#endif

}  // namespace
