// Stores of a vector or a matrix constant through a hold (EffectValueHold of
// effects.h) that the caller keeps from draw to draw: while the hold stands
// the store is a comparison and a copy, made without a call; otherwise it is
// storeHeldEffectValue's, which takes the hold again. A hold serves one name.
#pragma once

#include <cstring>

#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"

// N floats: 4 into a vector record, 16 into a matrix record. One shared
// copy for each N, not one inlined at every store: the drawers make several
// stores per object, and the driver evicts their code between draws, so each
// inlined copy would cost each object the instruction lines it spans.
template <int N>
inline __attribute__((noinline)) void storeHeldFloats(VertexBuffer* buffer, const char* name, const float* value,
                                                      EffectValueHold* hold)
{
    static_assert(N == 4 || N == 16, "a vector or a matrix");
    EffectConstant* r = hold->record;
    if (r && buffer && hold->effect == buffer && buffer->compiler && hold->compiler == buffer->compiler &&
        hold->epoch == effectRecordsEpoch()) {
        float* field = N == 16 ? r->matrix : r->vector;
        if (std::memcmp(field, value, N * sizeof(float)) != 0) {
            std::memcpy(field, value, N * sizeof(float));
            r->dirty = 1;
            buffer->constantsChanged = 1;
        }
        return;
    }
    storeHeldEffectValue(buffer, name, N == 16 ? kEffectMatrix : kEffectVector, 0, value, N, hold);
}

inline void storeHeldVector(VertexBuffer* buffer, const char* name, float x, float y, float z, float w,
                            EffectValueHold* hold)
{
    const float v[4] = {x, y, z, w};
    storeHeldFloats<4>(buffer, name, v, hold);
}

// setEffectWorld through a hold: the world x reflection matrix of the
// effect's device (the process device for an effect without one).
inline void setHeldEffectWorld(VertexBuffer* buffer, const char* name, EffectValueHold* hold)
{
    RenderDevice* d = buffer ? (buffer->device ? buffer->device : processDevice) : nullptr;
    if (d) storeHeldFloats<16>(buffer, name, d->matrices[kWorldReflectionMatrix].m, hold);
}
