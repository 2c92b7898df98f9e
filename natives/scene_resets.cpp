// The natives' per-scene buffers that scene start and close empty.
#include "natives/scene_resets.h"

#include <cstdlib>

ImageBuffer scriptImages[kScriptImages];

void freeImageRecords()
{
    for (ImageBuffer& image : scriptImages) imageBufferRelease(&image);
}

void clearImageRecords() { freeImageRecords(); }
