// The VR frame: the graphics half of the start-up (companion program, eye
// matrices and framebuffers, companion quad), the input read, the two eyes,
// the companion window, the submit and the wait for the next poses.
#include <GL/glew.h>
#include <SDL2/SDL.h>

#include <vector>

#include "app/player_app.h"
#include "app/player_paths.h"
#include "app/vr_eye_scene.h"
#include "engine/engine_main.h"
#include "engine/host_values.h"
#include "platform/debug_print.h"
#include "platform/key_input.h"
#include "render/device/element_buffer_binding.h"
#include "render/device/render_device.h"
#include "ui/engine_fonts.h"

namespace {

constexpr const char* kCompanionVertexShader =
    "#version 410 core\nlayout(location = 0) in vec4 position;\nlayout(location = 1) in vec2 v2UVIn;\nnoperspective "
    "out vec2 v2UV;\nvoid main()\n{\n\tv2UV = v2UVIn;\n\tgl_Position = position;\n}\n";
constexpr const char* kCompanionFragmentShader =
    "#version 410 core\nuniform sampler2D mytexture;\nnoperspective in vec2 v2UV;\nout vec4 outputColor;\nvoid "
    "main()\n{\n\t\toutputColor = texture(mytexture, v2UV);\n}\n";

// Compiles one stage and attaches it; false (program and shader deleted) when it fails.
bool attachShader(GLuint program, GLenum stage, const char* text, const char* failure)
{
    GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != 1) {
        debugPrintf(failure, "CompanionWindow", int(shader));
        glDeleteProgram(program);
        glDeleteShader(shader);
        return false;
    }
    glAttachShader(program, shader);
    glDeleteShader(shader);
    return true;
}

GLuint buildCompanionProgram()
{
    GLuint program = glCreateProgram();
    if (!attachShader(program, GL_VERTEX_SHADER, kCompanionVertexShader, "%s - Unable to compile vertex shader %d!\n"))
        return 0;
    if (!attachShader(program, GL_FRAGMENT_SHADER, kCompanionFragmentShader,
                      "%s - Unable to compile fragment shader %d!\n"))
        return 0;
    glLinkProgram(program);
    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status != 1) {
        debugPrintf("%s - Error linking program %d!\n", "CompanionWindow", int(program));
        glDeleteProgram(program);
        return 0;
    }
    glUseProgram(program);
    glUseProgram(0);
    return program;
}

// The companion window's back buffer as a PPM (and a PNG with the setting
// "dump_format png"), when the runtime asks for this frame.
void dumpCompanionWindow(int width, int height)
{
    std::string path = vrSimDumpPath("companion");
    if (path.empty()) return;
    GLint alignment = 4, readFramebuffer = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(readFramebuffer));
    if (!writeDumpImage(path, width, height, pixels.data(), true))
        debugPrintf("Companion window: cannot write %s\n", path.c_str());
}

}  // namespace

bool CMainApplication::initGraphicsAndEngine()
{
    if (glDebug && glDebugMessageCallback) {
        glDebugMessageCallback(reinterpret_cast<GLDEBUGPROC>(glDebugCallback), nullptr);
        glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
        glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    }
    if (!readPlayerConf(stripFilename(getExecutablePath(), 0))) return false;  // nothing to play
    // The engine's fonts, when BInit did not start them first thing (their
    // search reads the current folder, the data folder from here on): they
    // are rasterized, decoded and packed while the window's targets and the
    // engine's first steps are made. Nothing when they are under way.
    startEngineFontPreparation();
    // The function records of the natives the scene's script links against,
    // made on a thread of their own: from here, not with the threads BInit
    // starts, because the window's opening is slowed by every thread that
    // runs beside it, and the records are wanted only at the package's link.
    startEngineScriptNatives();

    companionProgram = buildCompanionProgram();

    eyeProjection[0] = getEyeProjectionMatrix(0);
    eyeProjection[1] = getEyeProjectionMatrix(1);
    eyePos[0] = getEyeToHeadMatrix(0);
    eyePos[1] = getEyeToHeadMatrix(1);

    if (vrSystem) {
        vrSystem->GetRecommendedRenderTargetSize(&renderWidth, &renderHeight);
        vrRenderWidth = int32_t(renderWidth);
        vrRenderHeight = int32_t(renderHeight);
        for (int eye = 0; eye < 2; eye++)
            if (!createEyeFramebuffer(int(renderWidth), int(renderHeight), &eyeFramebuffers[eye]))
                debugPrintf("CMainApplication::initGraphicsAndEngine - eye framebuffer %d is incomplete (%u x %u)\n",
                            eye, renderWidth, renderHeight);
    }

    buildCompanionQuad();
    return playerInit(int(renderWidth), int(renderHeight));  // false: no scene to play, its message printed
}

VrMatrix CMainApplication::getEyeProjectionMatrix(int eye)
{
    if (!vrSystem) return VrMatrix();
    return vrMatrixFrom44(vrSystem->GetProjectionMatrix(eye, nearClip, farClip));
}

VrMatrix CMainApplication::getEyeToHeadMatrix(int eye)
{
    if (!vrSystem) return VrMatrix();
    VrMatrix m = vrMatrixFrom34(vrSystem->GetEyeToHeadTransform(eye));
    vrMat4Invert(&m);
    return m;
}

// Each eye draws straight into the texture it submits: the eye scene clears
// colour, depth and stencil before it draws, so a separate render texture and
// the copy into the submitted one would give the same pixels. The eyes are
// drawn one after the other and share one depth-stencil renderbuffer (the
// first eye's, found in its record); renderFramebuffer names the submitted
// texture's framebuffer and renderTexture stays 0.
bool CMainApplication::createEyeFramebuffer(int w, int h, EyeFramebuffer* fb)
{
    const EyeFramebuffer& first = eyeFramebuffers[0];
    const bool shareDepth = fb != &eyeFramebuffers[0] && first.depthStencil != 0;
    glGenFramebuffers(1, &fb->resolveFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, fb->resolveFramebuffer);
    fb->renderFramebuffer = fb->resolveFramebuffer;
    fb->renderTexture = 0;
    if (shareDepth) {
        fb->depthStencil = first.depthStencil;
    } else {
        glGenRenderbuffers(1, &fb->depthStencil);
        glBindRenderbuffer(GL_RENDERBUFFER, fb->depthStencil);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    }
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, fb->depthStencil);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, fb->depthStencil);

    glGenTextures(1, &fb->resolveTexture);
    glBindTexture(GL_TEXTURE_2D, fb->resolveTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, fb->resolveTexture, 0);

    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
}

std::string CMainApplication::getTrackedDeviceText(uint32_t device, int32_t property, int32_t* error)
{
    if (!vrSystem) return std::string();
    int32_t e = 0;
    uint32_t size = vrSystem->GetStringTrackedDeviceProperty(device, property, nullptr, 0, &e);
    if (error) *error = e;
    if (size == 0) return std::string();
    std::vector<char> buffer(size);
    vrSystem->GetStringTrackedDeviceProperty(device, property, buffer.data(), size, &e);
    if (error) *error = e;
    buffer.back() = '\0';
    return std::string(buffer.data());
}

void CMainApplication::buildCompanionQuad()
{
    if (!vrSystem) return;
    const float vertices[] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
    const uint16_t indices[] = {0, 1, 3, 0, 3, 2};
    companionIndexCount = int32_t(sizeof indices / sizeof indices[0]);
    glGenVertexArrays(1, &companionVertexArray);
    glBindVertexArray(companionVertexArray);
    glGenBuffers(1, &companionVertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, companionVertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STATIC_DRAW);
    glGenBuffers(1, &companionIndexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, companionIndexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices, indices, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(0));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(8));
    glBindVertexArray(0);
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    releaseElementBuffer();
}

bool CMainApplication::pollVrInput()
{
    bool result = quitRequested == 1;
    if (vrSystem) {
        VrEvent event;
        while (vrSystem->PollNextEvent(&event, sizeof event)) {
        }
    }
    IVRInput* input = vrInput();
    if (!input) return result;

    VrActiveActionSet set = {actionSet, 0, 0, 0, 0};
    input->UpdateActionState(&set, sizeof set, 1);

    struct Digital {
        uint64_t handle;
        int button;
    };
    const Digital digital[] = {{actionA, 2},     {actionB, 3},     {actionX, 6},     {actionY, 7},    {actionLgrip, 0},
                               {actionRgrip, 1}, {actionLtrig, 4}, {actionRtrig, 5}, {actionLpad, 8}, {actionRpad, 9}};
    for (const Digital& d : digital) {
        VrDigitalActionData data = {};
        if (input->GetDigitalActionData(d.handle, &data, sizeof data, 0) == kVrInputNone && data.active)
            VrButtons[d.button] = data.state ? 1 : 0;
    }
    struct Stick {
        uint64_t handle;
        float* value;
    };
    const Stick sticks[] = {{actionRjoy, vrRightStick}, {actionLjoy, vrLeftStick}};
    for (const Stick& s : sticks) {
        VrAnalogActionData data = {};
        if (input->GetAnalogActionData(s.handle, &data, sizeof data, 0) == kVrInputNone && data.active) {
            s.value[0] = data.x;
            s.value[1] = data.y;
        }
    }
    for (VrHand& hand : hands) {
        VrInputPoseActionData data = {};
        if (input->GetPoseActionDataForNextFrame(hand.poseAction, kVrUniverseStanding, &data, sizeof data, 0) ==
                kVrInputNone &&
            data.active && data.pose.poseIsValid)
            vrHandsTracked = true;
    }
    // The haptic pulse on a rising edge of its trigger action. Neither its
    // handle nor the hands' haptic actions are ever looked up, so the runtime
    // rejects these calls and no pulse is sent.
    VrDigitalActionData haptic = {};
    if (input->GetDigitalActionData(actionHapticTrigger, &haptic, sizeof haptic, 0) == kVrInputNone && haptic.active &&
        haptic.changed && haptic.state) {
        VrInputOriginInfo origin = {};
        if (input->GetOriginTrackedDeviceInfo(haptic.activeOrigin, &origin, sizeof origin) == kVrInputNone)
            for (VrHand& hand : hands)
                if (hand.source == origin.devicePath)
                    input->TriggerHapticVibrationAction(hand.hapticAction, 0.0f, 1.0f, 4.0f, 1.0f, 0);
    }
    return result;
}

void CMainApplication::presentVrFrame()
{
    if (vrSystem) {
        drawBothEyes();

        glDisable(GL_DEPTH_TEST);
        glViewport(0, 0, windowWidth, windowHeight);
        glBindVertexArray(companionVertexArray);
        glUseProgram(companionProgram);
        glActiveTexture(GL_TEXTURE0);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, eyeFramebuffers[0].resolveTexture);
        forgetTextureBindings();  // unit 0 no longer holds what the device's draws bound there
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        settleOwedGlCalls();  // the device may have left calls waiting for its next draw
        glDrawElements(GL_TRIANGLES, companionIndexCount, GL_UNSIGNED_SHORT, nullptr);
        glFlush();
        glBindVertexArray(0);
        glUseProgram(0);
        dumpCompanionWindow(windowWidth, windowHeight);

        if (IVRCompositor* compositor = vrInterfaces.getCompositor()) {
            for (int eye = 0; eye < 2; eye++) {
                VrTexture texture = {reinterpret_cast<void*>(uintptr_t(eyeFramebuffers[eye].resolveTexture)),
                                     kVrTextureOpenGL, kVrColourSpaceGamma};
                compositor->Submit(eye, &texture, nullptr, 0);
            }
        }
    }
    if (vblank && finishHack) glFinish();
    SDL_GL_SwapWindow(window);
    glClearColor(0, 0, 0, 1);
    settleOwedGlCalls();  // the clear honours the depth write mask the device left
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (vblank) {
        glFlush();
        glFinish();
    }
    if (controllerCount != lastControllerCount || poseCount != lastPoseCount) {
        lastControllerCount = controllerCount;
        lastPoseCount = poseCount;
        debugPrintf("PoseCount:%d(%s) Controllers:%d\n", poseCount, poseClasses.c_str(), controllerCount);
    }
    refreshTrackedPoses();
}

void CMainApplication::drawBothEyes()
{
    glDisable(GL_MULTISAMPLE);
    playerTick();  // the engine frame of this VR frame, when due
    glClearColor(0, 0, 0, 1);
    for (int eye = 0; eye < 2; eye++) {
        const EyeFramebuffer& fb = eyeFramebuffers[eye];
        glBindFramebuffer(GL_FRAMEBUFFER, fb.renderFramebuffer);  // the submitted texture's own
        glViewport(0, 0, GLsizei(renderWidth), GLsizei(renderHeight));
        drawEyeView(eye);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
}

void CMainApplication::drawEyeView(int eye)
{
    VrMatrix view = vrMat4Multiply(eyePos[eye], hmdPose);  // the head pose first, then the eye offset
    VrMatrix viewProjection = vrMat4Multiply(vrMat4Multiply(eyeProjection[eye], eyePos[eye]), hmdPose);
    drawVrEyeScene(eyeProjection[eye], view, viewProjection, eye);
    glUseProgram(0);
}

void CMainApplication::refreshTrackedPoses()
{
    if (!vrSystem) return;
    if (IVRCompositor* compositor = vrInterfaces.getCompositor())
        compositor->WaitGetPoses(trackedDevicePoses, kVrMaxTrackedDevices, nullptr, 0);
    poseCount = 0;
    poseClasses.clear();
    for (uint32_t i = 0; i < kVrMaxTrackedDevices; i++) {
        if (!trackedDevicePoses[i].poseIsValid) continue;
        poseCount++;
        if (deviceClassChar[i] == 0) {
            switch (vrSystem->GetTrackedDeviceClass(i)) {
            case kVrClassInvalid: deviceClassChar[i] = 'I'; break;
            case kVrClassHmd: deviceClassChar[i] = 'H'; break;
            case kVrClassController: deviceClassChar[i] = 'C'; break;
            case kVrClassGenericTracker: deviceClassChar[i] = 'G'; break;
            case kVrClassTrackingReference: deviceClassChar[i] = 'T'; break;
            default: deviceClassChar[i] = '?'; break;
            }
        }
        poseClasses += deviceClassChar[i];
    }
    if (trackedDevicePoses[0].poseIsValid) {
        hmdPose = vrMatrixFrom34(trackedDevicePoses[0].deviceToAbsoluteTracking);
        vrMat4Invert(&hmdPose);
    }
}
