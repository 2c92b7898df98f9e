// The one debug print routine of the engine and the device: printf-style
// messages of at most 2,047 characters.
#pragma once

#include <atomic>

// Size of the message buffer; longer messages are cut to 2,047 characters.
constexpr int kDebugPrintBufferSize = 2048;

// While set (the default), messages go to the standard output; the host clears
// it for "-noprintf", and messages then go to the standard error, the
// debugger's channel on this platform, so that each message appears once.
extern std::atomic<bool> printEnabled;

// Formats into a 2,048-byte buffer and writes the result. The format is always
// a literal of the caller's: text from scripts, packages, files, GL or the
// network is passed as an argument of "%s", never as the format.
void debugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
