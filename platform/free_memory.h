// Hands the heap's free memory back to the operating system.
#pragma once

// Start-up makes and frees large scratch buffers (font pages, decoded
// images); the allocator keeps what they leave free in the process. This
// returns those free pages, so that they no longer count as resident.
void releaseFreeHeapMemory();
