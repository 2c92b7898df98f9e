// The vorbisfile callback record over an OggMemorySource (sound_device.h),
// for the code that opens OGG Vorbis streams from memory.
#pragma once

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

ov_callbacks oggMemoryCallbacks();
