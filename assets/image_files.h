// Finding an image file by its base name: the extension a caller gives is
// ignored and the name is tried as a PNG file, then as JPEG 2000 ("sky.tga"
// is looked up as sky.png, then sky.jp2, then sky.j2k).
#pragma once

#include "assets/image_buffer.h"

// Longest name kept before the extension is cut (characters).
constexpr int kImageBaseNameLength = 511;

// Cuts the name (at most 511 characters) at its last "." when that is not its
// first character, then tries "<base>.png" (decoded with loadPNGFile), else
// "<base>.jp2", else "<base>.j2k" (loadJpeg2000File), with the alpha mode.
// False, the image untouched, when none opens; true once one did.
bool findImageByBaseName(const char* name, ImageBuffer* image, int alphaMode);
// The same search and decode without a result, for callers that look at the image.
void loadImageByBaseName(const char* name, ImageBuffer* image, int alphaMode);
