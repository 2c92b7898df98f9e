// The debug print routine: bounded formatting, then one write of the text.
#include "platform/debug_print.h"

#include <cstdarg>
#include <cstdio>

std::atomic<bool> printEnabled{true};

void debugPrintf(const char* format, ...)
{
    char text[kDebugPrintBufferSize];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);  // cuts at 2,047 characters and terminates
    va_end(args);
    if (n < 0) return;  // an encoding error leaves nothing to print
    FILE* out = printEnabled.load(std::memory_order_relaxed) ? stdout : stderr;
    fputs(text, out);
    fflush(out);
}
