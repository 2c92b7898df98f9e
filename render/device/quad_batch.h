// The 2D quad batches, the parameter batch, the glow quads and the immediate
// 3D quads and 2D triangles of the render device. Coordinates are pixels of
// the current render target, origin at its top-left corner, y downwards;
// colours are 0 to 1 and angles degrees. Up to 1,024 quads are drawn with one
// call; at most one of the two batches holds quads at any time. Every adder
// returns at once while the device's deviceActive is clear.
#pragma once

#include "base/math3d.h"

struct MeshVertex;
struct RenderDevice;
struct VertexBuffer;

constexpr int kQuadBatchCapacity = 1024;  // quads per batch and draw

// ---- Flat quads (drawn with the depth test off; pending lines drawn first) ----

// Rectangle (x, y, w, h) with the texture rectangle (u1, v1) to (u2, v2).
void addScreenQuad(RenderDevice* device, float x, float y, float w, float h, float u1, float v1, float u2, float v2,
                   float r, float g, float b, float a);
void addScreenQuadOpaque(RenderDevice* device, float x, float y, float w, float h, float u1, float v1, float u2,
                         float v2, float r, float g, float b);
// Corner i takes pair i: a top-left, b top-right, c bottom-right, d bottom-left.
void addScreenQuadFourUV(RenderDevice* device, float x, float y, float w, float h, float ua, float va, float ub,
                         float vb, float uc, float vc, float ud, float vd, float r, float g, float b, float a);
// hv 0: first colour at the top, second at the bottom; other hv: left to right.
void addScreenQuadGradient(RenderDevice* device, float x, float y, float w, float h, float u1, float v1, float u2,
                           float v2, float r1, float g1, float b1, float a1, float r2, float g2, float b2, float a2,
                           int hv);
// Four free corners in the order top-left, top-right, bottom-right, bottom-left.
void addScreenQuadCorners(RenderDevice* device, float x0, float y0, float x1, float y1, float x2, float y2, float x3,
                          float y3, float u1, float v1, float u2, float v2, float r, float g, float b, float a);
// Centre (mx, my), half extents (hx, hy); a positive angle turns the quad
// counter-clockwise on the screen.
void addRotatedScreenQuad(RenderDevice* device, float mx, float my, float hx, float hy, float angle, float u1, float v1,
                          float u2, float v2, float r, float g, float b, float a);

// ---- Depth quads (z written as 0.5 - z/2, the depth test left as it is; rhw is ignored) ----

void addScreenQuadZ(RenderDevice* device, float z, float rhw, float x, float y, float w, float h, float u1, float v1,
                    float u2, float v2, float r, float g, float b, float a);
void addScreenQuadZOpaque(RenderDevice* device, float z, float rhw, float x, float y, float w, float h, float u1,
                          float v1, float u2, float v2, float r, float g, float b);
void addRotatedScreenQuadZ(RenderDevice* device, float z, float rhw, float mx, float my, float hx, float hy,
                           float angle, float u1, float v1, float u2, float v2, float r, float g, float b, float a);
// A depth quad at z 0.9, drawn at once with whatever quads are pending.
void addScreenQuadTextured(RenderDevice* device, int x, int y, float w, float h, float u1, float v1, float u2, float v2,
                           float r, float g, float b);

// ---- The parameter batch (drawn only with an installed quad effect) ----

// Texture coordinates 1 = (params[0], params[1]) and 2 = (params[2], p4) on
// all four corners.
void addScreenQuadZParams(RenderDevice* device, const float params[3], float p4, float z, float rhw, float x, float y,
                          float w, float h, float u1, float v1, float u2, float v2, float r, float g, float b, float a);

// ---- Drawing ----

// Draws and empties the pending batch (a no-op while a batch draw is in progress).
void flushQuads(RenderDevice* device);
// Flushes, then installs effect (null: the built-in quad effects) for the quads.
void setQuadEffect(RenderDevice* device, VertexBuffer* effect);
// The script's quad flip: 0 stops the v flip for secondary-surface textures,
// any other value lets the flat adders flip again.
void setQuadFlip(RenderDevice* device, int flip);
// Glow pass over (x, y, w, h) with "QUADGLOW" ("QUADGLOW2": samples squared);
// n below 1 is taken as 1.
void drawGlowQuad(RenderDevice* device, float x, float y, float w, float h, float step, int n, float weight,
                  float aspect);
void drawGlowQuadPow2(RenderDevice* device, float x, float y, float w, float h, float step, int n, float weight,
                      float aspect);

// ---- Immediate draws (world x view x projection for the 3D ones) ----

// One untextured 3D quad in colour (r, g, b), alpha 1, with "DIFFUSEONLY".
void drawColoredQuad3DNow(RenderDevice* device, const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& d,
                          float r, float g, float bl);
// One textured 3D quad with "DIFFUSEMDL": the records' local positions and
// uv0 (v as 1 - v while stage 0 shows a target), stage 0's texture, colour
// (r, g, b, alpha).
void drawQuad3DNow(RenderDevice* device, const MeshVertex& a, const MeshVertex& b, const MeshVertex& c,
                   const MeshVertex& d, float r, float g, float bl, float alpha);
// One textured 2D triangle with "QUADSAT", placed relative to the viewport
// centre without offset or mirroring; pending batch quads are drawn later.
void drawTriangle2D(RenderDevice* device, float x0, float y0, float x1, float y1, float x2, float y2, float u0,
                    float v0, float u1, float v1, float u2, float v2, float r, float g, float b, float a);
