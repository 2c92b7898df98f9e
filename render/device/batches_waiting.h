// Whether a line or quad batch of the device waits to be drawn: the flushes
// have nothing to do otherwise, and most draws and state changes find
// nothing waiting, so their callers test this first and skip the call.
#pragma once

#include "render/device/render_device.h"

// Lines wait unless a line batch is being drawn.
inline bool linesWaiting(const RenderDevice* d)
{
    return !d->lineFlushing && (d->lineCount2D > 0 || d->lineCount3D > 0);
}

// What flushQuads would draw: the parameter or quad batch, or waiting lines
// (it draws those first); nothing while a batch is being drawn.
inline bool quadsWaiting(const RenderDevice* d)
{
    return !d->batchDrawing && (d->paramQuadCount > 0 || d->quadCount > 0 || linesWaiting(d));
}
