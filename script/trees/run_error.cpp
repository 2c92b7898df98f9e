// Run-time errors of script code: pending text, function name and flag.
#include "script/trees/run_error.h"

#include <cstdio>
#include <mutex>

const char* const kIndexOutOfBoundsMessage = "Indices are overpassing array boundary.";

std::atomic<const char*> pendingRunError{nullptr};
std::atomic<int> runErrorFlag{0};

static std::mutex errorNameLock;  // the name is written by any thread running script code
static char errorFunctionName[256];
static std::atomic<int> errorPrinted{0};

void scriptRunError(const char* message, const char* functionName)
{
    if (!message) message = kIndexOutOfBoundsMessage;
    const char* expected = nullptr;
    pendingRunError.compare_exchange_strong(expected, message);  // an earlier text is kept
    {
        std::lock_guard<std::mutex> hold(errorNameLock);
        std::snprintf(errorFunctionName, sizeof errorFunctionName, "%s", functionName ? functionName : "");
    }
    runErrorFlag.store(1);
    if (errorPrinted.exchange(1) == 0)
        std::fprintf(stderr, "script run error: %s (%s)\n", message, functionName ? functionName : "?");
}

void reportIndexOutOfBounds(const char* functionName) { scriptRunError(kIndexOutOfBoundsMessage, functionName); }

const char* runErrorFunctionName() { return errorFunctionName; }

void clearRunError()
{
    std::lock_guard<std::mutex> hold(errorNameLock);
    pendingRunError.store(nullptr);
    runErrorFlag.store(0);
    errorPrinted.store(0);
    errorFunctionName[0] = 0;
}
