/*
 * Gives unused heap pages back to the system under glibc, and does nothing elsewhere.
 */
#include "platform/free_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void releaseFreeHeapMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
