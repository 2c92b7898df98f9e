// The scripts' image table: 64 decoded images that scripts load, read pixel
// by pixel, copy to and from char* variables and turn into textures. It
// lives for the whole process; a package load does not clear it.
#pragma once

#include "assets/image_buffer.h"

constexpr int kScriptImageCount = 64;

// Entry n, null outside 0..63.
ImageBuffer* scriptImageAt(int n);
// Frees entry n's pixels and empties it (width, height and flags kept, as
// the size natives read them); nothing outside 0..63.
void freeScriptImage(int n);
// Frees every entry (tests).
void freeAllScriptImages();
