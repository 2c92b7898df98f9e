// What the natives keep per scene that scene start and close empty: the 64
// entries of the image table (loadImage). The engine runs these through the
// hooks the natives install (installNativeHooks); the ibliss fields are the
// physics' own (physics/ibliss_field.h), freed by scene start and close.
#pragma once

#include "assets/image_buffer.h"

constexpr int kScriptImages = 64;
extern ImageBuffer scriptImages[kScriptImages];

// Frees the pixels of every image-table entry and empties it. Scene close
// frees them; scene start empties them again (after the close nothing is
// left, so freeing there too leaks nothing that a skipped close kept).
void freeImageRecords();
void clearImageRecords();
