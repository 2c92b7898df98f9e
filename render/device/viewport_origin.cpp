// The viewport origin: a surface's drawing shifted into a cell of a larger
// framebuffer.
#include "render/device/viewport_origin.h"

#include <GL/glew.h>

#include <atomic>
#include <cstring>

#include "render/device/line_batch.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"

namespace {

// One origin at a time: the device drawing through it and its cell.
struct Origin {
    const RenderDevice* device = nullptr;
    int x = 0, y = 0, w = 0, h = 0;
};
Origin origin;

std::atomic<bool> windowPositionShader{false};

}  // namespace

bool setViewportOrigin(RenderDevice* device, uint32_t framebuffer, int x, int y, int w, int h)
{
    if (!device || !framebuffer || w < 1 || h < 1 || x < 0 || y < 0) return false;
    const int i = device->currentTargetIndex;
    if (i < 0 || i >= kSecondarySurfaceCount) return false;
    flushQuads(device);
    flushLines(device);
    origin = {device, x, y, w, h};
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glScissor(x, y, w, h);
    glEnable(GL_SCISSOR_TEST);
    glViewport(x, y, w, h);
    return true;
}

void resetViewportOrigin(RenderDevice* device)
{
    if (!device || origin.device != device) return;
    flushQuads(device);
    flushLines(device);
    origin = {};
    glDisable(GL_SCISSOR_TEST);
}

bool viewportOriginActive(const RenderDevice* device)
{
    return device && origin.device == device;
}

void applyTargetViewport(const RenderDevice* device, int x, int y, int w, int h)
{
    if (device && origin.device == device) {
        x += origin.x;
        y += origin.y;
    }
    glViewport(x, y, w, h);
}

void noteWindowPositionShader(const char* text)
{
    if (text && std::strstr(text, "gl_FragCoord")) windowPositionShader.store(true, std::memory_order_relaxed);
}

bool windowPositionShaderBuilt()
{
    return windowPositionShader.load(std::memory_order_relaxed);
}

void forgetWindowPositionShadersForTesting()
{
    windowPositionShader.store(false, std::memory_order_relaxed);
}
