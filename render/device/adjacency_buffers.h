// Adjacency buffers: quads along the edges of a mesh object whose vertices
// carry the normals of the faces on either side, for shadow volumes (every
// edge, then a copy of every face as the caps) and for crease outlines
// (the edges between faces that are not flat, after welding).
#pragma once

#include <cstdint>

#include "render/device/vertex_buffer.h"

struct MeshObject;

// One undirected edge of the shadow-volume fill: vertices a and b, the face
// with the edge a-b and the face on the other side (-1 when open).
struct AdjacencyEdge {
    int32_t a, b;
    int32_t face;
    int32_t otherFace;
};

// How the shadow-volume fill pairs the edges of its faces.
enum class AdjacencyLookup {
    // By directed edge: a face claims each of its directed edges once (a
    // later face with the same directed edge is ignored) and faces with a
    // repeated corner are skipped. Used for meshes of up to 16,383 vertices.
    Directed,
    // By undirected edge, every face in order: an edge seen again in either
    // direction takes the later face as its other face. Used above.
    Undirected,
    // Directed up to 16,383 vertices, undirected above.
    BySize,
};

// The edge list of the shadow-volume fill, in the order the fill writes it.
void collectAdjacencyEdges(const MeshObject* mesh, AdjacencyLookup lookup, AdjacencyEdge** edges, int* count);

// Sets the buffer's flags, allocates and fills it as a shadow-volume buffer
// (edge quads, then the caps unless VB_NO_CAPS). Does nothing for a mesh
// without vertices or faces.
void fillVertexBufferWithAdjacency(VertexBuffer* buffer, MeshObject* mesh, uint32_t flags);
void fillVertexBufferWithAdjacencyLookup(VertexBuffer* buffer, MeshObject* mesh, uint32_t flags,
                                         AdjacencyLookup lookup);

// fillCreaseEdgeBuffer with VB_XYZ | VB_TEX0 | VB_NORMAL | VB_STENCIL.
void buildCreaseEdgeBuffer(VertexBuffer* buffer, MeshObject* mesh);
// Sets the flags, allocates and fills one quad per crease edge.
void fillCreaseEdgeBuffer(VertexBuffer* buffer, MeshObject* mesh, uint32_t flags);

// Welding of the crease fill: weld[i] is i, or the last earlier vertex that
// is its own representative and lies closer than the distance tolerance.
void weldVerticesForCreases(const MeshObject* mesh, int32_t* weld);
// True when welded vertices a and b lie on a face with the welded edge a-b
// and on one with b-a (the first such faces in face order) whose normals'
// dot product is at most 1 - the flatness tolerance.
bool isCreaseEdge(const MeshObject* mesh, int a, int b, const int32_t* weld);
