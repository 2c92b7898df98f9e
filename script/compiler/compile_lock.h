// The one lock of script compiles. The compiler's message context
// (compile_messages.h) and the text scanners' static buffers (base/text_scan.h)
// are process-wide, so no two compiles may run at once: every compile holds
// this lock, the secondary scenes' compile thread, the main script's compile
// and the script runner's included. It is recursive: a caller holds it across
// its whole compile-and-report sequence, and the compile and link routines
// take it again inside.
#pragma once

#include <mutex>

std::recursive_mutex& scriptCompileLock();
