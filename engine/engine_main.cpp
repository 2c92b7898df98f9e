// Between-frames work the engine frame and the host call after each frame.
#include "engine/engine_main.h"

// flushPendingTextureUploads is between_frames.cpp's.
