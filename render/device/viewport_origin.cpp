// The viewport origin: a surface's drawing shifted into a cell of a larger
// framebuffer.
#include "render/device/viewport_origin.h"

#include <GL/glew.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "render/device/line_batch.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"

namespace {

// One origin at a time: the device drawing through it, its cell, and
// whether the cell's scissor is on (for a viewport reaching out of the cell).
struct Origin {
    const RenderDevice* device = nullptr;
    int x = 0, y = 0, w = 0, h = 0;
    bool scissorOn = false;
};
Origin origin;

void setCellScissor(bool on)
{
    if (on == origin.scissorOn) return;
    if (on) glEnable(GL_SCISSOR_TEST);
    else glDisable(GL_SCISSOR_TEST);
    origin.scissorOn = on;
}

std::atomic<bool> windowPositionShader{false};

}  // namespace

bool setViewportOrigin(RenderDevice* device, uint32_t framebuffer, int x, int y, int w, int h)
{
    if (!device || !framebuffer || w < 1 || h < 1 || x < 0 || y < 0) return false;
    const int i = device->currentTargetIndex;
    if (i < 0 || i >= kSecondarySurfaceCount) return false;
    flushQuads(device);
    flushLines(device);
    // The scissor box is the cell from here on; the test itself is off while
    // the viewport lies within the cell (see the header).
    if (origin.device) glDisable(GL_SCISSOR_TEST);
    origin = {device, x, y, w, h, false};
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glScissor(x, y, w, h);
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

bool viewportOriginActive(const RenderDevice* device) { return device && origin.device == device; }

void applyTargetViewport(const RenderDevice* device, int x, int y, int w, int h)
{
    if (device && origin.device == device) {
        // Only a viewport that reaches out of the cell needs the scissor.
        setCellScissor(x < 0 || y < 0 || int64_t(x) + w > origin.w || int64_t(y) + h > origin.h);
        x += origin.x;
        y += origin.y;
    }
    glViewport(x, y, w, h);
}

bool beginCellClear(const RenderDevice* device)
{
    if (!device || origin.device != device || origin.scissorOn) return false;
    glEnable(GL_SCISSOR_TEST);
    return true;
}

void endCellClear(const RenderDevice* device, bool began)
{
    if (began && device && origin.device == device && !origin.scissorOn) glDisable(GL_SCISSOR_TEST);
}

void noteWindowPositionShader(const char* text)
{
    if (text && std::strstr(text, "gl_FragCoord")) windowPositionShader.store(true, std::memory_order_relaxed);
}

bool windowPositionShaderBuilt() { return windowPositionShader.load(std::memory_order_relaxed); }

void forgetWindowPositionShadersForTesting() { windowPositionShader.store(false, std::memory_order_relaxed); }
