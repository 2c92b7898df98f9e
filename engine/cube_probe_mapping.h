// The cube probe mapping: triangles that carry the six face pictures of a
// cube probe onto an equirectangular environment map (generated at build
// time by kru-cube-probe-mapping). Vertex: target x, y and picture u, v, all
// 0..1; triangle: three vertex indices (its own three, 3t to 3t + 2) and the
// face number 0..5 of the probe's face table.
#pragma once

#include <cstdint>

extern const int kCubeProbeVertexCount;
extern const int kCubeProbeTriangleCount;
extern const float kCubeProbeVertices[][4];
extern const int32_t kCubeProbeTriangles[][4];
