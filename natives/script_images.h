// The scripts' image table: 64 decoded images that scripts load, read pixel
// by pixel, copy to and from char* variables and turn into textures. It
// lives for the whole process; a package load does not clear it.
#pragma once

#include <cstdint>

#include "assets/image_buffer.h"
#include "script/compiler/script_machine.h"

constexpr int kScriptImageCount = 64;

// Entry n, null outside 0..63.
ImageBuffer* scriptImageAt(int n);
// Frees entry n's pixels and empties it (width, height and flags kept, as
// the size natives read them); nothing outside 0..63.
void freeScriptImage(int n);
// Frees every entry (tests).
void freeAllScriptImages();

// The char* variable a script names in argument cell `cell` (looked up in
// the running function): its buffer and capacity. Null (capacity 0) for a
// missing variable (*missing set, when given), another type or no buffer.
char* namedTextBuffer(ScriptVariable* cell, int64_t* capacity, bool* missing = nullptr);

// Fills a W x H destination of `bpp` bytes per pixel from a w x h source by
// nearest-pixel sampling: row i takes source row i x h / H, column k source
// column k x w / W (integer divisions).
void fillNearest(uint8_t* dst, int W, int H, const uint8_t* src, int w, int h, int bpp);
