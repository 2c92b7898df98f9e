// What the natives keep per scene that scene start and close empty: the
// eight buffers of the ibliss routines (iblissAdd, iblissGetK) and the 64
// entries of the image table (loadImage). The engine runs these through the
// hooks the natives install (installNativeHooks).
#pragma once

#include "assets/image_buffer.h"

constexpr int kIblissBuffers = 8;
constexpr int kScriptImages = 64;
extern float* iblissBuffers[kIblissBuffers];
extern ImageBuffer scriptImages[kScriptImages];

// Frees the eight ibliss buffers; every pointer null.
void freeIblissBuffers();
// Frees the pixels of every image-table entry and empties it. Scene close
// frees them; scene start empties them again (after the close nothing is
// left, so freeing there too leaks nothing that a skipped close kept).
void freeImageRecords();
void clearImageRecords();
