// Process-wide heap settings, made once at start-up before any thread runs.
#pragma once

// The heap keeps the memory a program frees instead of handing it back to the
// system at once, and serves large arrays (up to 32 MiB) from the heap rather
// than from fresh mappings. Mesh operations that build and free arrays of a
// few hundred kilobytes many times over (welds, re-meshing, the booleans'
// workers) then reuse warm pages: no page fault per touched page, and, with
// several threads, no cross-processor flush per release. At most 256 MiB of
// free memory is kept at the top of a heap. Calling it again changes nothing;
// it returns false where the C library has no such settings.
bool keepFreedHeapMemory();

// Whether keepFreedHeapMemory has been applied in this process.
bool freedHeapMemoryKept();
