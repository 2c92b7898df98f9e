// Executable memory for code generated at run time. A block is mapped
// read-write, filled, then sealed read-execute; it is never writable and
// executable at once. Blocks are whole pages; sizes given here are rounded up.
#pragma once

#include <cstddef>

// A new read-write block of at least `size` bytes (size 0 gives null); null
// when the system refuses the mapping.
void* allocExecMemory(size_t size);
// Makes the block read-execute (no longer writable). False when refused.
bool sealExecMemory(void* block, size_t size);
// Makes a sealed block read-write again (not executable) to rewrite it.
bool unsealExecMemory(void* block, size_t size);
// Releases a block made by allocExecMemory; null does nothing.
void releaseExecMemory(void* block, size_t size);
// Page-rounded length of a block of `size` bytes.
size_t execMemoryLength(size_t size);

// True when some mapping of this process is writable and executable at once
// (read from /proc/self/maps); `where`, when given, receives the first such
// line, cut to `whereSize` bytes.
bool anyMappingWritableAndExecutable(char* where = nullptr, size_t whereSize = 0);
// The permissions of the mapping holding `address` ("r-xp" and so on) written
// to `perms` (5 bytes); false when no mapping holds it.
bool mappingPermissions(const void* address, char perms[5]);
