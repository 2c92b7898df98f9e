// The engine's start-up, frame and release as they stand until packages,
// scripts and scenes are loaded: the start makes the render device and the
// offscreen screen target, and every frame pumps the input, paints a test
// pattern of four coloured quadrants into the target (by scissored clears)
// and measures the frame time.
#include "engine/engine_main.h"

#include <GL/glew.h>

#include "engine/scene/engine_globals.h"
#include "platform/key_input.h"
#include "render/device/render_device.h"

namespace {

bool started = false;

// The pattern's quadrants in GL coordinates of the target (row 0 at the
// bottom): what the engine draws at the top of its 2D screen lands at the top.
struct Quadrant {
    int left, top;  // 1 for the right half, 1 for the upper (GL-top) half
    float r, g, b;
};
constexpr Quadrant kPattern[4] = {
    {0, 1, 1.0f, 0.0f, 0.0f},  // top left: red
    {1, 1, 0.0f, 1.0f, 0.0f},  // top right: green
    {0, 0, 0.0f, 0.0f, 1.0f},  // bottom left: blue
    {1, 0, 1.0f, 1.0f, 0.0f},  // bottom right: yellow
};

void paintTestPattern(RenderDevice* device)
{
    setRenderState(device, 38, 1);  // the screen target becomes the frame's target
    const ScreenTarget& t = device->screenTarget;
    int halfW = t.width / 2, halfH = t.height / 2;
    glEnable(GL_SCISSOR_TEST);
    for (const Quadrant& q : kPattern) {
        int x = q.left ? halfW : 0, y = q.top ? halfH : 0;
        glScissor(x, y, q.left ? t.width - halfW : halfW, q.top ? t.height - halfH : halfH);
        glClearColor(q.r, q.g, q.b, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    setRenderState(device, 38, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace

void engineInit()
{
    initRenderDevice(&renderDevice, requestedScreenSize.width, requestedScreenSize.height);
    createScreenTarget(&renderDevice, kScreenTargetWidth, kScreenTargetHeight);
    requestedScreenSize = {kScreenTargetWidth, kScreenTargetHeight};
    screenSize = requestedScreenSize;
    timeDT = 1.0f;
    started = true;
    restartFrameTimer();
}

int32_t engineFrame()
{
    pumpSdlEvents();
    if (started) paintTestPattern(&renderDevice);
    float dt = getElapsedFrames();
    timeDT = dt > 100.0f ? 1.0f : dt;
    return 0;
}

bool engineRelease()
{
    started = false;
    return true;
}

void flushPendingTextureUploads() {}
