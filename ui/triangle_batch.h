// The 2D triangle batch and the shapes drawn through it: round-capped thick
// lines, filled discs and textured strokes in pixels of the current render
// target (x right, y down, as the device's 2D projection maps them), colours
// 0 to 1. The batch is one process-wide vertex buffer of 4,096 triangles that
// callers fill and then draw and empty with one flush; it is never flushed
// behind a caller's back, except that a shape too large for the room left
// flushes what is pending first. Main thread only.
#pragma once

#include <vector>

struct RenderDevice;
struct VertexBuffer;

constexpr int kTriangleBatchCapacity = 4096;  // triangles per flush
constexpr unsigned kTriangleBatchVertexType = 0x4000087;
constexpr int kThickLineMaxCapSegments = 2047;  // 2 + 2 x 2,047 triangles fill the batch exactly
constexpr int kSolidCircleSegments = 64;
constexpr int kWhiteTexture = 1023;  // the engine's plain white texture

// One triangle of a shape: three corners with texture coordinates.
struct BatchTriangle2D {
    float x[3], y[3];
    float u[3], v[3];
};

// The batch buffer (null until the first createTriangleBatch2D) and the
// triangles it holds.
extern VertexBuffer* triangleBatch2D;
extern int triangleBatch2DCount;

// Makes the batch on the device's GL context when it does not exist: the
// index array written and uploaded once (triangle i uses vertices 3i to
// 3i + 2), the vertex arrays selected for writing, the count 0.
void createTriangleBatch2D(RenderDevice* device);
// Appends one triangle, its corners shifted by the viewport centre at z 0.5.
// A full batch takes nothing (callers flush first; see the shape routines).
void addBatchTriangle2D(RenderDevice* device, float x1, float y1, float x2, float y2, float x3, float y3, float u1,
                        float v1, float u2, float v2, float u3, float v3, float r, float g, float b, float a);
// Draws what the batch holds with the built-in "QUADS" effect and empties
// it. While it draws, the device's batch-drawing flag keeps a pending quad
// batch from being drawn; the draw effect and the current vertex buffer are
// put back as they were.
void flushTriangleBatch2D(RenderDevice* device);
// Frees the batch (a test's GL context goes with the test; the player keeps
// the batch for the whole run).
void releaseTriangleBatch2D();

// ---- Shape geometry (no device) ----

// Segments of each round cap: trunc(w / 8 + 4) of the larger half-width,
// at most kThickLineMaxCapSegments.
int thickLineCapSegments(float w1, float w2);
// The round-capped line from (x1, y1) to (x2, y2) with half-widths w1 at the
// start and w2 at the end (absolute values): the body (two triangles), then
// per cap segment the end-cap and the start-cap triangle. A zero-length line
// is a disc of the larger half-width. Non-finite input gives no triangles.
std::vector<BatchTriangle2D> thickLineTriangles(float x1, float y1, float x2, float y2, float w1, float w2);
// The 64-triangle disc around (x, y): triangle i is (point i, point i + 1,
// centre), zero texture coordinates.
std::vector<BatchTriangle2D> solidCircleTriangles(float x, float y, float radius);
// The two triangles of a textured stroke of half-width R. extended: the
// square ends stand R beyond both end points. acrossU: u runs across the
// line from left to right and v along it (the CW form); else u runs along
// and v across. A zero-length or non-finite line gives none.
std::vector<BatchTriangle2D> texturedLineTriangles(float x1, float y1, float x2, float y2, float R, bool extended,
                                                   bool acrossU);

// ---- Drawing ----

// Appends the triangles in one colour, flushing first whenever the next one
// would not fit; flushes at the end. Returns the triangles appended.
int drawBatchTriangles2D(RenderDevice* device, const std::vector<BatchTriangle2D>& triangles, float r, float g, float b,
                         float a);
// The round-capped thick line with the white texture, depth test off and
// blending on around it (both off afterwards). False for non-finite input.
bool drawThickLine2D(RenderDevice* device, float x1, float y1, float x2, float y2, float w1, float w2, float r, float g,
                     float b, float a);
// The filled disc, the same states and texture; blending off afterwards.
bool drawSolidCircle2D(RenderDevice* device, float x, float y, float radius, float r, float g, float b, float a);
// A textured stroke without square extension through the batch, with the
// current stage-0 texture (drawLineStrengthTexture and its CW form).
bool drawBatchTexturedLine(RenderDevice* device, float x1, float y1, float x2, float y2, float R, bool acrossU, float r,
                           float g, float b, float a);
// The square-ended textured lines, drawn at once as two device triangles
// with the current stage-0 texture; depth test and blending left off.
bool drawTexturedThickLineCW(RenderDevice* device, float x1, float y1, float x2, float y2, float R, float r, float g,
                             float b, float a);
bool drawTexturedThickLine(RenderDevice* device, float x1, float y1, float x2, float y2, float R, float r, float g,
                           float b, float a);
