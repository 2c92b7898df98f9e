// The 2D and 3D line batches of the render device. A segment is two
// vertices; a batch is drawn as a GL line list when it reaches 512 vertices
// or at flushLines, always the 2D batch before the 3D one, so that pending
// lines are drawn with the matrices and states in force when they were added.
// Every append returns at once while the device's deviceActive is clear.
#pragma once

#include "base/math3d.h"

struct RenderDevice;

constexpr int kLineBatchCapacity = 512;  // vertices per batch

// 2D segments in pixels of the current target (z 0.1), alpha 1 or a.
void addLine2D(RenderDevice* device, float x1, float y1, float x2, float y2, float r, float g, float b);
void addLine2DAlpha(RenderDevice* device, float x1, float y1, float x2, float y2, float r, float g, float b, float a);
// The same with the z of each end; w1 and w2 are accepted and ignored.
void addLine2DZ(RenderDevice* device, float x1, float y1, float z1, float w1, float x2, float y2, float z2, float w2,
                float r, float g, float b);
// A world-space segment in colour (r, g, b), alpha 1.
void addLine3D(RenderDevice* device, const Vector3& a, const Vector3& b, float r, float g, float bl);
// A world-space segment projected on the CPU (world x reflection, view,
// projection, screen matrix, each with its division by w) into the 2D batch
// at z 0.5. A segment one of whose steps gives w = 0 is dropped.
void drawLine3DProjected(RenderDevice* device, const Vector3& a, const Vector3& b, float r, float g, float bl);
// Draws and empties both batches (nothing while a line flush is in progress).
void flushLines(RenderDevice* device);
