// The placement matrix of a physics body. The rigid-body state it is made of
// (orientation and position of a simulated body) is not kept yet, so every
// body is where it rests: the identity (docs/seams.md).
#include "physics/prop_matrix.h"

Matrix4 buildPropMatrix(const PropBody* body)
{
    (void)body;
    Matrix4 m;
    mat4Identity(&m);
    return m;
}
