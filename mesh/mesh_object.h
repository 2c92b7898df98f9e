// The MeshObject, the engine's editable 3D object, and the PropBody rigid-body
// record embedded in it: the fields their destruction needs so far.
#pragma once

#include "base/math3d.h"

#include "physics/box_tree.h"  // BoxTreeNode, IntBuffer and their frees

// A coarse grid of at most 4 x 4 x 4 spheres approximating a body's mesh;
// cells are indexed x + 4y + 16z and those outside nx x ny x nz stay unused.
struct PropSphereCell {
  Vector3 centre;
  float radius;
  unsigned char used;
};

struct PropSphereGrid {
  int nx, ny, nz;  // 1 to 4 cells along each axis
  PropSphereCell cells[64];
};

struct PropBody {
  BoxTreeNode* boxTree;        // owned; null when none
  IntBuffer* contactBuffer;    // owned count-and-buffer pair of contacts; null when none
  PropSphereGrid* sphereGrid;  // owned (new); null when none
};

// Frees the body's box tree, contact buffer and sphere grid, each when
// present, and nulls the three pointers. Nothing else of the body changes.
inline void PropBody_destroy(PropBody* body) {
  if (body->boxTree) {
    freeBoxTree(nullptr, body->boxTree);
    body->boxTree = nullptr;
  }
  if (body->contactBuffer) {
    freeIntBuffer(body->contactBuffer);
    body->contactBuffer = nullptr;
  }
  if (body->sphereGrid) {
    delete body->sphereGrid;
    body->sphereGrid = nullptr;
  }
}

struct MeshObject {
  PropBody prop;  // the embedded rigid-body record
};

// The destructor of mesh objects that live on the stack or as process-wide
// objects: destroys prop and nothing else. Vertex and face arrays, keys and
// buffers are freed only by the explicit release, called before.
void MeshObject_destruct(MeshObject* object);
