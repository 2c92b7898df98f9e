// The effect-texture binding as far as the device needs it before effects
// have samplers: no effect holds a sampler yet, so nothing is bound.
#include "render/device/render_device.h"

void setEffectTexture(VertexBuffer*, const char*, int) {}
