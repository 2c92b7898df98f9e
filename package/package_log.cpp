// The package load log: lines go to the chosen stream, or into the innermost
// capture while one is held, to be replayed or dropped with it.
#include "package/package_log.h"

#include <atomic>
#include <cstdarg>

namespace {
std::atomic<FILE*> loadLog{stderr};
thread_local PackageLogCapture* capture = nullptr;
}  // namespace

void setPackageLoadLog(FILE* log) { loadLog.store(log); }

void packageLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (PackageLogCapture* held = capture) {
        va_list copy;
        va_copy(copy, args);
        int n = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        if (n > 0) {
            size_t at = held->lines_.size();
            held->lines_.resize(at + size_t(n) + 1);
            std::vsnprintf(&held->lines_[at], size_t(n) + 1, format, args);
            held->lines_.resize(at + size_t(n));
        }
        va_end(args);
        return;
    }
    FILE* log = loadLog.load();
    if (log) std::vfprintf(log, format, args);
    va_end(args);
}

PackageLogCapture::PackageLogCapture() : outer_(capture) { capture = this; }

PackageLogCapture::~PackageLogCapture()
{
    if (active_) capture = outer_;
}

void PackageLogCapture::replay()
{
    if (active_) {
        capture = outer_;
        active_ = false;
    }
    if (!lines_.empty()) packageLog("%s", lines_.c_str());
    lines_.clear();
}
