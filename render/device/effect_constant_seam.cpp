// Interim setters of effect constants: weak, so that the effect constants'
// own definitions replace them; until then an effect has no constant
// records and a setter stores nothing.
#include "render/device/effect_constant_setters.h"

__attribute__((weak)) void setEffectMatrix(VertexBuffer*, const char*, const Matrix4*) {}
__attribute__((weak)) void setEffectVector4(VertexBuffer*, const char*, const Vector4*) {}
__attribute__((weak)) void setEffectArrayMatrix(VertexBuffer*, const char*, int, const Matrix4*) {}
__attribute__((weak)) void setEffectArrayVector4(VertexBuffer*, const char*, int, const Vector4*) {}
