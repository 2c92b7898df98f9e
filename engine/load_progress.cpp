// The two progress displays a script can install for package loads
// (DrawProgress, DrawCustomProgress): a grey bar with a white fill drawn at
// the engine's screen size, or the script's own function given the fraction.
#include <cstring>

#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "platform/key_input.h"
#include "render/device/render_device.h"
#include "script/compiler/script_machine.h"
#include "script/runtime/run_script.h"

// Holds the installed progress display, or null for none. Both displays clear the screen and draw;
// below 0.94 they also finish the frame and begin another scene, while from 0.94 on they leave the
// scene open. The custom display keeps a pointer to a script function owned by its machine, so it
// has to be dropped before that machine is deleted.
LoadProgressRoutine loadProgressRoutine = nullptr;

namespace {

// Starts at -1 so that a first fraction of 0 passes the 0.1 spacing test.
float lastCustomFraction = -1.0f;
ScriptFunction* customProgressFunction = nullptr;

// At height 1000 the grey bar starts at y 459 and is 82 high, the white fill at 460 and 80 high,
// leaving a one-pixel border. At width 802 and x 0.5 the fill is 400 wide.
void drawBar(RenderDevice* device, float x, int width, int height)
{
    float e = (float)height * 0.04f;
    float middle = (float)(height / 2);
    setTextureStage0(device, 1023);  // the built-in white texture
    addScreenQuad(device, 0.0f, middle - e - 1.0f, (float)width, (e + 1.0f) * 2.0f, 0, 0, 1, 1, 0.25f, 0.25f, 0.25f,
                  1.0f);
    addScreenQuad(device, 1.0f, middle - e, (float)(width - 2) * x, e * 2.0f, 0, 0, 1, 1, 1, 1, 1, 1);
    flushQuads(device);
}

}  // namespace

void drawLoadProgress(float x)
{
    RenderDevice* device = &renderDevice;
    if (!engineSetUp) return;
    clearColorDepth(device);
    setDeviceViewport(device, 0, 0, screenSize.width, screenSize.height);
    applyProjectionWithSize(device, screenSize.width, screenSize.height);
    setRenderState(device, kDepthState, kDepthOff);
    setRenderState(device, kCullState, kCullOn);
    drawBar(device, x, screenSize.width, screenSize.height);
    if (x < 0.94f) {
        restorePrimaryTargetState(device);
        updateFrameRate(device);
        // Keeps the window answering the system during a long load.
        pumpSdlEvents();
        beginScene(device);
    }
}

void drawCustomLoadProgress(float x)
{
    // After 0.30 was drawn, 0.35 is skipped and 0.45 is drawn.
    if (!(x > lastCustomFraction + 0.1f)) return;
    lastCustomFraction = x;
    RenderDevice* device = &renderDevice;
    if (engineSetUp) {
        clearColorDepth(device);
        setDeviceViewport(device, 0, 0, device->deviceWidth, device->deviceHeight);
        applyProjectionNoSize(device);
        setRenderState(device, kDepthState, kDepthOn);
        setRenderState(device, kCullState, kCullOn);
    }
    // The script function runs even before the engine is set up; only the device calls need
    // engineSetUp.
    if (customProgressFunction) {
        customProgressFunction->params[0].floatValue = x;
        runScriptInt(customProgressFunction, nullptr);
    } else if (engineSetUp) {
        setRenderState(device, kDepthState, kDepthOff);
        drawBar(device, x, screenSize.width, screenSize.height);
    }
    if (x < 0.94f && engineSetUp) {
        restorePrimaryTargetState(device);
        updateFrameRate(device);
        beginScene(device);
    }
}

void installLoadProgress() { loadProgressRoutine = drawLoadProgress; }

void installCustomLoadProgress(ScriptMachine* machine, const char* name)
{
    loadProgressRoutine = drawCustomLoadProgress;
    // Reset before the search: if the name is not found, the plain bar is drawn instead.
    lastCustomFraction = -1.0f;
    customProgressFunction = nullptr;
    if (!machine || !name) return;
    for (ScriptFunction* f = machine->firstFunction; f; f = f->next)
        if (f->name && std::strcmp(f->name, name) == 0) {
            customProgressFunction = f;
            break;
        }
}

void forgetCustomLoadProgress()
{
    customProgressFunction = nullptr;
    // A standard bar stays installed, whereas clearLoadProgress removes either display.
    if (loadProgressRoutine == drawCustomLoadProgress) loadProgressRoutine = nullptr;
}

void clearLoadProgress()
{
    loadProgressRoutine = nullptr;
    customProgressFunction = nullptr;
}
