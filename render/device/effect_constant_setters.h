// The named-constant setters of compiled effects that the vertex-buffer code
// calls (resetEffectConstants). Each takes the buffer, the constant's name
// and the value; the array forms an element index as well.
#pragma once

#include "base/math3d.h"

struct VertexBuffer;

void setEffectMatrix(VertexBuffer* buffer, const char* name, const Matrix4* matrix);
void setEffectVector4(VertexBuffer* buffer, const char* name, const Vector4* value);
void setEffectArrayMatrix(VertexBuffer* buffer, const char* name, int index, const Matrix4* matrix);
void setEffectArrayVector4(VertexBuffer* buffer, const char* name, int index, const Vector4* value);
