// The package load log: one line per package the reader cannot open, refuses
// or finds inconsistent, and per routine a load needed that is not installed.
#pragma once

#include <cstdio>
#include <string>

// Where the lines go: stderr by default; null silences the log.
void setPackageLoadLog(FILE* log);
// One line (printf format) to the log.
__attribute__((format(printf, 1, 2))) void packageLog(const char* format, ...);

// While one is alive on a thread, the lines that thread logs are held in it
// instead of written (the check before a load: its lines are written only
// when it refuses the package, since the load itself logs the others).
class PackageLogCapture {
public:
    PackageLogCapture();
    ~PackageLogCapture();
    PackageLogCapture(const PackageLogCapture&) = delete;
    PackageLogCapture& operator=(const PackageLogCapture&) = delete;
    // Writes the held lines to the log, after the capture ended.
    void replay();

private:
    std::string lines_;
    PackageLogCapture* outer_;
    bool active_ = true;
    friend void packageLog(const char* format, ...);
};
