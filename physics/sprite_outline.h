// Flat meshes of thresholded images by a marching-squares walk over a coarse
// grid, the weighted blur of their height profile, the border inset, and the
// outline of a sprite mesh fed to a 2D body as segments.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mesh/mesh_object.h"
#include "physics/world_2d.h"

// A work image: one byte per pixel, row-major.
struct MarchingImage {
    const uint8_t* pixels;
    int width;
    int height;
};

// Weights of the blur over offsets -3..2, rows dy, columns dx (they sum to 83).
extern const int marchingBlurWeights[6][6];

// The x of the first pixel right of (x, y) on row y whose value differs from
// (x, y)'s; the row's width when none does.
float findCrossingRight(const MarchingImage& image, int x, int y);

// target(x, y) = integer quotient of the weighted sum of the source pixels
// around (x, y) that lie in the image by the sum of their weights.
void blurMarchingImage(const uint8_t* source, uint8_t* target, int width, int height);

// The flat mesh of the pixels whose first byte is not 0, in the x-z plane,
// scaled to 8 units per image side, with the height profile (1 cone, 2 and 3
// ridges along x and z, 4 dome, 5 and 6 sines, 7 the blurred image, else
// flat), normals computed and centred on its vertex mean. pixels holds
// byteCount bytes of w x h pixels of 4 bytes; null when the buffer is short,
// g < 1, the grid has fewer than 2 columns or rows, or no face results.
MeshObject* buildMarchingMesh(const uint8_t* pixels, size_t byteCount, int w, int h, int g, int texture, int profile);

// The mesh of the pixels whose first byte is 255, centred on the image's
// middle and scaled as above (no profile, no centring on the mean). Null as
// buildMarchingMesh.
MeshObject* buildSpriteOutlineMesh(const uint8_t* pixels, size_t byteCount, int w, int h, int g);

// Moves the vertices of the faces on the mesh's open border by amount along
// a face normal; nothing below 0.00001.
void insetBorderVertices(MeshObject* mesh, float amount);

// Adds every face edge of the outline mesh that no other face runs the other
// way (matched by the places of the ends) to the body as the segment from
// (scale x1, -scale z1) to (scale x2, -scale z2) of its first and second
// vertex, so that the segments close around the opaque part. With y up the
// chain runs clockwise, so the normal the outline-against-outline test takes
// from a segment points out of the sprite (the other way round, bodies would
// fall into it). Faces without area are skipped. Returns the segments added.
int add2DSpriteOutline(Body2D* body, const MeshObject* outline, float scale);
