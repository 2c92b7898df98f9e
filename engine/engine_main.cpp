// Between-frames work the engine frame and the host call after each frame.
#include "engine/engine_main.h"

// Hands finished texture work to the device; nothing is pending until the
// deferred texture loaders exist.
void flushPendingTextureUploads() {}
