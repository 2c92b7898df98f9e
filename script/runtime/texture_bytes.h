// Direct access to the pixel bytes of the scene's textures through a pixel
// variable used as a texture handle (its `initialInt` is the texture number).
// The scene's texture tables live above the runtime: the work is done by the
// routine the natives layer installs (natives/texture_bytes.h).
#pragma once

#include <cstdint>

struct ScriptVariable;

enum TextureByteOperation {
    kTexturePeek = 1,  // read one byte
    kTexturePoke = 2,  // write one byte
    kTextureSet = 3,   // fill a rectangle
    kTextureBlt = 4,   // combine a rectangle with another texture's
};

// Operation on texture `handle->initialInt` of the current scene's colour table
// (table 0) or bump table (table 1); a1..a6 as the operation needs them:
//   Peek  colour: byte a3 of pixel (a1, a2)          bump: pixel (a1, a2)
//   Poke  colour: byte a3 of pixel (a1, a2) = a4     bump: pixel (a1, a2) = a3
//   Set   colour: byte a5 of a1<=x<a3, a2<=y<a4 = a6 bump: the rectangle = a5
//   Blt   the rectangle combined with the same pixels of texture a5, mode a6
// Peek returns the byte (0..255), the others -1; an unused slot gives -1 and
// changes nothing. A used slot is marked for upload in the texture scene, even
// by a Peek. A texture number, table, coordinate, channel or source outside its
// range raises the index error: nothing is stored there and a Peek reads 0;
// rectangles are cut to the textures. `functionName` is the script function
// making the access: the index error names it.
int32_t accessTextureBytes(const ScriptVariable* handle, int table, int a1, int a2, int a3, int a4, int a5, int a6,
                           int operation, const char* functionName = nullptr);

// The routine that does the work; same arguments and result. Until one is
// installed there is no scene: every slot is unused (-1).
using ScriptTextureBytesRoutine = int32_t (*)(const ScriptVariable* handle, int table, int a1, int a2, int a3, int a4,
                                              int a5, int a6, int operation, const char* functionName);
void setTextureBytesRoutine(ScriptTextureBytesRoutine routine);
