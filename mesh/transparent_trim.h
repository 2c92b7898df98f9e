// Trimming transparent texture areas from faces: the test whether a face's
// texture area holds a transparent texel (alpha below 16), and the trim that
// subdivides the selected faces and drops the small faces lying wholly on
// transparent texels. The images come as one RGBA pixel block per texture
// number, so the geometry does not depend on any scene table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mesh/mesh_object.h"

constexpr int kTransparentAlpha = 16;  // alpha bytes below it are transparent

// One texture's pixels: rows of width RGBA texels. Empty (never
// transparent) when null, when a side is not above 0 or when pixelCount is
// smaller than width x height.
struct TexturePixels {
    const uint8_t* rgba = nullptr;
    int width = 0;
    int height = 0;
    size_t pixelCount = 0;
};
bool texturePixelsUsable(const TexturePixels& block);

// The images by texture number: entries 0 .. count - 1; any other number
// counts as no image.
struct TexturePixelTable {
    const TexturePixels* blocks = nullptr;
    int count = 0;
};
const TexturePixels* texturePixelsFor(const TexturePixelTable& table, int texture);

// True when a texel under the triangle a, b, c (texture coordinates,
// repeated: only the fractional parts count) is transparent.
bool faceTouchesTransparentTexels(const TexturePixels& block, Vector2 a, Vector2 b, Vector2 c);

// Subdivides the selected faces pass-count times and drops those whose
// three corners and centre all sample transparent texels; a new object, or
// null when no face is selected. The object keeps its geometry; its face
// tags change. When no face is left unselected or none selected survives,
// the subdivided object comes back with nothing dropped.
MeshObject* trimTransparentFaces(MeshObject* object, int passes, const TexturePixelTable& images);
