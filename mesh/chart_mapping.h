// Spherical mapping with seam splitting, elastic relaxation of the texture
// layout as one chart, and packing of the connected face groups into a grid
// over the unit square. All of them rewrite the first uv pair in place
// through a temporary chart that never outlives the call.
#pragma once

#include <vector>

#include "mesh/mesh_object.h"

// Working copy of an object's texture layout.
struct UvChart {
    float maxEdge = 0.0f;  // longest uv edge of the group being relaxed
    int vertexCount = 0;
    int faceCount = 0;
    std::vector<float> vertices;    // x, y, z, u, v per vertex
    std::vector<int> vertexGroups;  // tag of the last face using the vertex; kNoChartGroup when none
    std::vector<int> faces;         // three vertex indices and the tag per face
};
constexpr int kNoChartGroup = -2147483647 - 1;  // a vertex no face uses: never relaxed or moved

// Projects onto a sphere about the local origin (axis 0 X, 1 Y, 2 Z picks
// the elevation and azimuth planes), splits the seams, relaxes the layout
// when organic is 1, fits it to the unit square and drops the unused vertices.
void mapSphericalCoordinates(MeshObject* object, int axis, int organic);
// Maps every vertex's uv so that their bounding rectangle becomes
// [uLow, uLow + du] x [vLow, vLow + dv]; an axis of zero range is left as it is.
void fitTextureCoordinates(MeshObject* object, float uLow, float vLow, float du, float dv);
// One seam pass: each face's first corner above 0.75 on an axis whose corner
// values differ by more than 0.75 gets its own copy, 1 lower on that axis.
// True when a vertex was copied.
bool splitTextureSeams(MeshObject* object);

void buildChartFromObject(UvChart* chart, const MeshObject* object);
// Writes the chart's uv back centred on the mean of the used vertices; a
// vertex no face uses keeps its coordinates.
void writeChartToObject(const UvChart* chart, MeshObject* object);
// Relaxes one group; a group above 0 is then fitted into (uLow, vLow)-(uHigh, vHigh).
void relaxChartGroup(UvChart* chart, int iterations, int shortenPasses, int group, float uLow, float vLow, float uHigh,
                     float vHigh);
void stretchChartEdges(UvChart* chart, float target, float rate, int group);
void shortenChartEdges(UvChart* chart, float length, float factor, int group);

// Relaxes each connected face group and puts it into its own grid cell,
// group 1 at (0, 0), rows filled in order. Tags keep the group numbers.
void packFaceGroupsInGrid(MeshObject* object);
// Relaxes the existing layout as one chart, centred on (0, 0).
void mapParadize(MeshObject* object);
