// The placement matrix of a physics body: where the body is now, as the
// matrix that carries its rest pose there.
#pragma once

#include "base/math3d.h"

struct PropBody;

// The body's current placement; the identity for a null body.
Matrix4 buildPropMatrix(const PropBody* body);
