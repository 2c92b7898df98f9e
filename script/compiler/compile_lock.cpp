// The one lock of script compiles.
#include "script/compiler/compile_lock.h"

std::recursive_mutex& scriptCompileLock()
{
    static std::recursive_mutex lock;
    return lock;
}
