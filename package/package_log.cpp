#include "package/package_log.h"

#include <atomic>
#include <cstdarg>

namespace {
std::atomic<FILE*> loadLog{stderr};
}

void setPackageLoadLog(FILE* log) { loadLog.store(log); }

void packageLog(const char* format, ...)
{
    FILE* log = loadLog.load();
    if (!log) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(log, format, args);
    va_end(args);
}
