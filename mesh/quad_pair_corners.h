// The corner coordinates of a quad stored as the face pair (a, b, c),
// (a, c, d), as the mesh builders and generators write them: the unit
// square's corners in the same order as the quad's.
#pragma once

#include "mesh/mesh_object.h"

inline void setQuadPairCornerUV(MeshFace& f0, MeshFace& f1)
{
    f0.cornerUV[0] = {0.0f, 0.0f};
    f0.cornerUV[1] = {1.0f, 0.0f};
    f0.cornerUV[2] = {1.0f, 1.0f};
    f1.cornerUV[0] = {0.0f, 0.0f};
    f1.cornerUV[1] = {1.0f, 1.0f};
    f1.cornerUV[2] = {0.0f, 1.0f};
}
