// What the texture binding natives keep for other natives.
#pragma once

#include <cstdint>

// The offset the object buffer readers add to every face texture number they
// restore (bufferSetObjectTextureOffset; 0 at start).
extern int32_t objectBufferTextureOffset;
