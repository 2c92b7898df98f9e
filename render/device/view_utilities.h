// Small device services for other subsystems: the point-cloud buffer and its
// effect, the view-projection product, the corner points of the view volume,
// the world point under a screen position, and the file test of the model
// loader.
#pragma once

#include "base/math3d.h"

struct MeshObject;
struct RenderDevice;
struct VertexBuffer;

// The format of a point-cloud buffer: positions, colours, texture
// coordinates 0 per vertex, and bit 0x200000.
constexpr uint32_t kPointCloudBufferFlags = 0x1 | 0x2 | 0x4 | 0x80 | 0x200000;

// A new heap buffer of one triangle per mesh vertex (3 vertices and 3
// indices each, all at the vertex's local position and colour), uploaded;
// null when the object has no vertex. The caller deletes it with
// deleteVertexBuffer. The first corner of each point sits at uv (0.5, -0.5),
// the apex of the equilateral triangle around the unit circle of the sprite,
// so that the triangle covers the whole round sprite; the others at
// (0.5 + sqrt(3)/2, 1) and (0.5 - sqrt(3)/2, 1). Triangle i is
// (3i, 3i + 2, 3i + 1).
VertexBuffer* buildPointCloudBuffer(RenderDevice* device, const MeshObject* object);

// Makes "POINT CLOUDS" the device's draw-effect override and sets its
// constants: MODEL = world x view x projection, WORLDVIEW = (world x
// reflection) x view, PSIZE = size (w 0), Tex = the texture number
// (negative numbers name secondary surfaces).
void setPointCloudEffect(RenderDevice* device, int texture, const Vector3& size);

// out := GL view x projection copy.
Matrix4& getViewProjectionMatrix(RenderDevice* device, Matrix4& out);

// A new array of five points (delete[] by the caller): the camera position,
// then the points at unit depth through the view volume's corners in the
// order (-, -), (+, -), (+, +), (-, +) of the screen axes.
Vector3* buildViewFrustumPoints(RenderDevice* device);

// The point one unit of depth in front of the camera under pixel (x, y) of
// the device's size (no pick offset); written to out and returned.
Vector3& screenToWorldPoint(RenderDevice* device, Vector3& out, float x, float y);

// 1 when the file opens for reading, else 0.
int canOpenFile(const char* path);
