// The player host: the main function, the application object that owns the
// window, the GL context and the VR runtime, its start-up and shutdown, the
// VR frame (input, eyes, companion window, submit, pose wait) and the bridge
// into the engine.
#pragma once

#include <cstdint>
#include <string>

#include "app/vr_matrix.h"
#include "engine/host_values.h"
#include "platform/vr_runtime.h"

struct SDL_Window;

// The engine's entry points as the host calls them. They name the engine's
// own routines; a test installs an engine of its own before playerMain.
struct PlayerEngineCalls {
    void (*init)();
    int32_t (*frame)();
    bool (*release)();
    void (*flushTextureUploads)();
    // After init: whether its start found a scene to play (the start package
    // loaded); the message that says why not has been printed. Null: always.
    bool (*sceneStarted)() = nullptr;
};
extern PlayerEngineCalls playerEngine;

// The process-wide interface cache: the system, compositor and input
// interfaces and the init token of the last clearing. Every access first
// compares VR_GetInitToken with the recorded token and drops the pointers
// when it changed; a missing pointer is fetched by version and kept.
struct VrInterfaceCache {
    IVRSystem* system = nullptr;
    IVRCompositor* compositor = nullptr;
    IVRInput* input = nullptr;
    uint32_t token = 0;
    void clear(uint32_t newToken);
    IVRSystem* getSystem();
    IVRCompositor* getCompositor();
    IVRInput* getInput();
};
extern VrInterfaceCache vrInterfaces;
IVRInput* vrInput();

// VrButtons and kVrButtonCount are in engine/host_values.h (the script reads them).
extern float vrRightStick[2];
extern float vrLeftStick[2];
// Clears the VR buttons, the sticks and the tick's memory of A, B, X, Y.
void resetVrInputState();

struct VrHand {
    uint64_t source;        // "/user/hand/left" or "/user/hand/right"
    uint64_t poseAction;    // "/actions/demo/in/handleft" or "/actions/demo/in/handright"
    uint64_t hapticAction;  // never looked up: stays 0
    VrHand() : source(0), poseAction(0), hapticAction(0) {}
};

// Render and resolve targets of one eye.
struct EyeFramebuffer {
    uint32_t depthStencil;
    uint32_t renderTexture;
    uint32_t renderFramebuffer;
    uint32_t resolveTexture;
    uint32_t resolveFramebuffer;
};

class CMainApplication {
public:
    CMainApplication(int argc, char** argv);  // parses the switches
    virtual ~CMainApplication();
    CMainApplication(const CMainApplication&) = delete;
    CMainApplication& operator=(const CMainApplication&) = delete;

    bool BInit();
    void shutdownApp();
    bool initGraphicsAndEngine();
    bool createEyeFramebuffer(int width, int height, EyeFramebuffer* framebuffer);
    VrMatrix getEyeProjectionMatrix(int eye);
    VrMatrix getEyeToHeadMatrix(int eye);
    std::string getTrackedDeviceText(uint32_t device, int32_t property, int32_t* error);
    void buildCompanionQuad();
    bool pollVrInput();
    void presentVrFrame();
    void drawBothEyes();
    void drawEyeView(int eye);
    void refreshTrackedPoses();

    bool glDebug = false;
    bool verbose = false;
    bool vblank = false;
    bool finishHack = true;
    IVRSystem* vrSystem = nullptr;
    std::string trackingSystemName;
    std::string serialNumber;
    VrTrackedDevicePose trackedDevicePoses[kVrMaxTrackedDevices] = {};
    VrHand hands[2];
    SDL_Window* window = nullptr;
    int32_t windowWidth = 640, windowHeight = 512;
    void* glContext = nullptr;
    int32_t controllerCount = 0, lastControllerCount = -1;
    int32_t poseCount = 0, lastPoseCount = -1;
    std::string poseClasses;
    char deviceClassChar[kVrMaxTrackedDevices] = {};
    float nearClip = 0.0f, farClip = 0.0f;
    uint32_t companionVertexArray = 0, companionVertexBuffer = 0, companionIndexBuffer = 0;
    int32_t companionIndexCount = 0;
    VrMatrix hmdPose;
    VrMatrix eyePos[2];
    VrMatrix eyeProjection[2];
    uint32_t companionProgram = 0;
    EyeFramebuffer eyeFramebuffers[2] = {};
    uint32_t renderWidth = 0, renderHeight = 0;
    uint64_t actionA = 0, actionB = 0, actionX = 0, actionY = 0;
    uint64_t actionLgrip = 0, actionLtrig = 0, actionLpad = 0;
    uint64_t actionRgrip = 0, actionRtrig = 0, actionRpad = 0;
    uint64_t actionHapticTrigger = 0, actionRjoy = 0, actionLjoy = 0;
    uint64_t actionSet = 0;

private:
    // The steps of BInit, in its order; those that return false have said why.
    bool startHostSystems();
    bool startVrRuntime();
    bool createCompanionWindow();
    bool createGlContext();
    void setTitleFromHeadset();
    bool startCompositor();
    void bindVrInput();
};

// The application object of a failed start, which is kept rather than deleted.
extern CMainApplication* failedStartApp;

// The main function: 0 after a played run, 1 when start-up failed.
int playerMain(int argc, char** argv);

// Sets the working folder to folder and then its "data" sub-folder, and
// reads the first line of "player.conf" into packagePath. False, with a
// message on the standard error, when either folder or the file cannot be
// opened or the line names no package.
bool readPlayerConf(const std::string& folder);
// Starts the engine on the first call (with w x h as the requested screen
// size), then clears the key table, sets TIME_DT to 1 and restarts the frame
// timer. False when the engine's start found no scene to play (its message
// printed): the start has failed.
bool playerInit(int width, int height);
// A failure that ends the start: printf-style, on the standard error (also
// with "-noprintf"), which is where a user looks for why a program stopped.
void startupFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Releases the engine when it was started, and closes the network sessions once.
void playerShutdown();
// Whether the engine has been started and not released.
bool playerEngineStarted();

// One player tick per VR frame: VR A, B, X, Y on change, the 10 ms engine
// frame gate, then the sticks, triggers and grips. Always 0.
int playerTick();
constexpr float kEngineFrameGateMs = 10.0f;
constexpr float kVrStickThreshold = 0.4f;
constexpr int kVrMouseStep = 24;

// The GL debug-output callback: "GL Error: %s\n" with the message.
void glDebugCallback(unsigned source, unsigned type, unsigned id, unsigned severity, int length, const char* message,
                     const void* user);
