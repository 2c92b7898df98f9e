// The natives' per-scene buffers that scene start and close empty.
#include "natives/scene_resets.h"

#include <cstdlib>

float* iblissBuffers[kIblissBuffers];
ImageBuffer scriptImages[kScriptImages];

void freeIblissBuffers()
{
    for (float*& b : iblissBuffers) {
        std::free(b);
        b = nullptr;
    }
}

void freeImageRecords()
{
    for (ImageBuffer& image : scriptImages) imageBufferRelease(&image);
}

void clearImageRecords()
{
    freeImageRecords();
}
