// The package load log: one line per package the reader cannot open, refuses
// or finds inconsistent, and per routine a load needed that is not installed.
#pragma once

#include <cstdio>

// Where the lines go: stderr by default; null silences the log.
void setPackageLoadLog(FILE* log);
// One line (printf format) to the log.
__attribute__((format(printf, 1, 2))) void packageLog(const char* format, ...);
