// The test host: the player host linked with an engine of the tests' own,
// which paints the same four-quadrant pattern into the offscreen target as
// the engine's start does, so that the host's screenshots are checked
// against a known picture whatever the engine draws.
#include <GL/glew.h>

#include "app/player_app.h"
#include "engine/engine_main.h"
#include "platform/key_input.h"
#include "render/device/render_device.h"
#include "scene/engine_globals.h"

namespace {

bool started = false;

// GL-top left red, top right green, bottom left blue, bottom right yellow.
void paintPattern()
{
    setRenderState(&renderDevice, 38, 1);
    const ScreenTarget& t = renderDevice.screenTarget;
    const int hw = t.width / 2, hh = t.height / 2;
    const struct {
        int x, y, w, h;
        float r, g, b;
    } quadrants[4] = {
        {0, hh, hw, t.height - hh, 1, 0, 0},
        {hw, hh, t.width - hw, t.height - hh, 0, 1, 0},
        {0, 0, hw, hh, 0, 0, 1},
        {hw, 0, t.width - hw, hh, 1, 1, 0},
    };
    glEnable(GL_SCISSOR_TEST);
    for (const auto& q : quadrants) {
        glScissor(q.x, q.y, q.w, q.h);
        glClearColor(q.r, q.g, q.b, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    setRenderState(&renderDevice, 38, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void testEngineInit()
{
    initRenderDevice(&renderDevice, requestedScreenSize.width, requestedScreenSize.height);
    createScreenTarget(&renderDevice, kScreenTargetWidth, kScreenTargetHeight);
    requestedScreenSize = {kScreenTargetWidth, kScreenTargetHeight};
    screenSize = requestedScreenSize;
    started = true;
    paintPattern();  // so that even a first VR frame without an engine frame shows it
    restartFrameTimer();
}

int32_t testEngineFrame()
{
    pumpSdlEvents();
    if (started) paintPattern();
    float dt = getElapsedFrames();
    timeDT = dt > 100.0f ? 1.0f : dt;
    return 0;
}

bool testEngineRelease()
{
    started = false;
    return true;
}

void testFlushUploads() {}

}  // namespace

int main(int argc, char** argv)
{
    playerEngine = {testEngineInit, testEngineFrame, testEngineRelease, testFlushUploads};
    return playerMain(argc, argv);
}
