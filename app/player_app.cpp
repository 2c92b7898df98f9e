// The player's main function, the application object's start-up and
// shutdown, and the bridge into the engine.
#include "app/player_app.h"

#include <GL/glew.h>
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/player_paths.h"
#include "engine/engine_main.h"
#include "engine/host_values.h"
#include "net/net_session_data.h"
#include "platform/debug_print.h"
#include "platform/key_input.h"
#include "platform/message_box.h"
#include "scene/engine_globals.h"
#include "ui/engine_fonts.h"

PlayerEngineCalls playerEngine = {engineInit, engineFrame, engineRelease, flushPendingTextureUploads,
                                  engineStartPackageLoaded};
VrInterfaceCache vrInterfaces;

namespace {

// The window fixMouse warps the pointer in, while it exists.
SDL_Window* pointerWarpWindow = nullptr;
void warpPointerInCompanionWindow(int x, int y)
{
    if (pointerWarpWindow) SDL_WarpMouseInWindow(pointerWarpWindow, x, y);
}

constexpr const char* kWhere = "CMainApplication::BInit";
constexpr uint32_t kHostSdlSystems = SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_EVENTS;

bool engineStarted = false;
bool networkClosed = false;
int glDebugErrors = 0;  // error-type messages of the GL debug output

void stripLineEnds(char* text) { text[std::strcspn(text, "\r\n")] = '\0'; }

// The window and its GL context (GLEW's GLX) need an X display.
bool displayNamed()
{
    const char* x = std::getenv("DISPLAY");
    return x && *x;
}
constexpr const char* kNoDisplay =
    "no display: DISPLAY is not set; the player opens its window on an X server (for example Xvfb, through "
    "scripts/with-display.sh)";

// What a failure of the window system's start lacks when no display is named.
std::string noDisplayHint() { return displayNamed() ? std::string() : std::string(" (") + kNoDisplay + ")"; }

}  // namespace

// ---- Interface cache ----

void VrInterfaceCache::clear(uint32_t newToken)
{
    system = nullptr;
    compositor = nullptr;
    input = nullptr;
    token = newToken;
}

namespace {

void refreshCache(VrInterfaceCache* cache)
{
    uint32_t now = VR_GetInitToken();
    if (now != cache->token) cache->clear(now);
}

}  // namespace

IVRSystem* VrInterfaceCache::getSystem()
{
    refreshCache(this);
    VrInitError error = kVrInitNone;
    if (!system) system = static_cast<IVRSystem*>(VR_GetGenericInterface(kVrSystemVersion, &error));
    return system;
}

IVRCompositor* VrInterfaceCache::getCompositor()
{
    refreshCache(this);
    VrInitError error = kVrInitNone;
    if (!compositor) compositor = static_cast<IVRCompositor*>(VR_GetGenericInterface(kVrCompositorVersion, &error));
    return compositor;
}

IVRInput* VrInterfaceCache::getInput()
{
    refreshCache(this);
    VrInitError error = kVrInitNone;
    if (!input) input = static_cast<IVRInput*>(VR_GetGenericInterface(kVrInputVersion, &error));
    return input;
}

IVRInput* vrInput() { return vrInterfaces.getInput(); }

// ---- Debug output ----

void glDebugCallback(unsigned, unsigned type, unsigned, unsigned, int, const char* message, const void*)
{
    if (type == GL_DEBUG_TYPE_ERROR) glDebugErrors++;
    debugPrintf("GL Error: %s\n", message);
}

// ---- Application object ----

CMainApplication::CMainApplication(int argc, char** argv)
{
    std::vector<const char*> ignored;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (!strcasecmp(a, "-gldebug")) glDebug = true;
        else if (!strcasecmp(a, "-verbose")) verbose = true;
        else if (!strcasecmp(a, "-novblank")) vblank = false;
        else if (!strcasecmp(a, "-noglfinishhack")) finishHack = false;
        else if (!strcasecmp(a, "-noprintf")) printEnabled = false;
        else ignored.push_back(a);
    }
    // Other arguments are ignored; a path given here is said to be, as the
    // package to play is the one data/player.conf names.
    for (const char* a : ignored)
        debugPrintf(
            "Argument \"%s\" ignored: the player takes only its switches; the package it plays is the one "
            "named by the first line of data/player.conf beside it\n",
            a);
    resetVrInputState();
}

CMainApplication::~CMainApplication() { debugPrintf("Shutdown"); }

bool CMainApplication::BInit()
{
    if (!startHostSystems()) return false;
    if (!startVrRuntime()) return false;
    if (!createCompanionWindow()) return false;
    if (!createGlContext()) return false;
    setTitleFromHeadset();
    nearClip = 0.1f;
    farClip = 6666.0f;
    // Its failures (no player.conf, no package, a package that does not
    // load) have said their cause: nothing is said again under another name.
    if (!initGraphicsAndEngine()) return false;
    if (!startCompositor()) return false;
    bindVrInput();
    return true;
}

// Checks for a display, starts SDL's subsystems and, beside them, the
// engine's preparations that run on threads of their own.
bool CMainApplication::startHostSystems()
{
    // The window and its GL context (GLEW's GLX) need an X display: without
    // one named, the start stops here with that cause, before SDL tries other
    // video systems and fails on their account. A video driver chosen for SDL
    // by hand is taken as the user's own choice.
    const char* videoDriver = std::getenv("SDL_VIDEODRIVER");
    if (!displayNamed() && !(videoDriver && *videoDriver)) {
        startupFailure("%s - Cannot open a window: %s\n", kWhere, kNoDisplay);
        return false;
    }

    // SDL: the host's own subsystems (the sound output starts audio itself).
    if (SDL_InitSubSystem(kHostSdlSystems) < 0) {
        startupFailure("%s - SDL could not initialize! SDL Error: %s%s\n", kWhere, SDL_GetError(),
                       noDisplayHint().c_str());
        return false;
    }
    markEventThread();  // a close during the engine's start is seen from here on

    // The engine's fonts are rasterized, decoded and packed while the VR
    // runtime, the window and the GL context start, unless their search reads
    // the data folder (then initGraphicsAndEngine starts them there). Not
    // before SDL's start: without a session bus address, its D-Bus client
    // forks a launcher, and a child forked while another thread holds an
    // allocator lock (the sanitizers' allocator does not reset its locks in
    // the child) waits on that lock for ever, and the player with it.
    if (!engineFontSearchReadsCurrentFolder()) startEngineFontPreparation();
    // The built-in effects the engine's set-up makes are translated on
    // threads of their own meanwhile too (their texts are in the program).
    startEngineEffectTranslations();
    // And the reserved textures' pixels, the white texture's PNG and the
    // panorama meshes.
    startEngineBuiltinTextures();
    // And the environment image, so that its decode (and the memory it
    // works in) is done before the first frame.
    startEngineEnviroImageDecode();
    // And the scene the package's check reads into (tens of megabytes of
    // fresh pages to write before the load).
    startEnginePackageCheckScene();
    return true;
}

// The VR runtime and its system interface; a message box says why when
// either is missing.
bool CMainApplication::startVrRuntime()
{
    VrInitError error = kVrInitNone;
    uint32_t token = VR_InitInternal2(&error, kVrApplicationScene, nullptr);
    vrInterfaces.clear(token);
    if (error == kVrInitNone) {
        if (VR_IsInterfaceVersionValid(kVrSystemVersion)) {
            vrSystem = vrInterfaces.getSystem();
            if (!vrSystem) error = kVrInitInterfaceNotFound;
        } else {
            VR_ShutdownInternal();
            error = kVrInitInterfaceNotFound;
        }
    }
    if (error != kVrInitNone) {
        vrSystem = nullptr;
        char text[1024];
        std::snprintf(text, sizeof text, "Unable to init VR runtime: %s", VR_GetVRInitErrorAsEnglishDescription(error));
        showErrorMessageBox("VR_Init Failed", text);
        return false;
    }
    return true;
}

// The GL attributes (2.1, no multisampling) and the companion window, which
// the pointer is warped in from now on.
bool CMainApplication::createCompanionWindow()
{
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
    if (glDebug) SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_DEBUG_FLAG);

    window = SDL_CreateWindow("KRU VR", 200, 100, windowWidth, windowHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (!window) {
        startupFailure("%s - Window could not be created! SDL Error: %s%s\n", kWhere, SDL_GetError(),
                       noDisplayHint().c_str());
        return false;
    }
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
        nativeWindowHandle = uintptr_t(info.info.x11.window);
    pointerWarpWindow = window;
    hostWarpPointer = warpPointerInCompanionWindow;
    return true;
}

// The GL context, GLEW and the swap interval; a GL that cannot set the
// interval still plays.
bool CMainApplication::createGlContext()
{
    glContext = SDL_GL_CreateContext(window);
    if (!glContext) {
        startupFailure("%s - OpenGL context could not be created! SDL Error: %s (an OpenGL 2.1 context is needed)\n",
                       kWhere, SDL_GetError());
        return false;
    }
    glewExperimental = GL_TRUE;
    GLenum glew = glewInit();
    if (glew != GLEW_OK) {
        startupFailure("%s - Error initializing GLEW! %s%s\n", kWhere,
                       reinterpret_cast<const char*>(glewGetErrorString(glew)), noDisplayHint().c_str());
        return false;
    }
    glGetError();  // GLEW may leave an error behind

    if (SDL_GL_SetSwapInterval(vblank ? 1 : 0) < 0)
        debugPrintf("%s - Warning: Unable to set VSync! SDL Error: %s\n", kWhere, SDL_GetError());
    return true;
}

// The window's title from device 0's tracking system and serial number.
void CMainApplication::setTitleFromHeadset()
{
    trackingSystemName = "No Driver";
    serialNumber = "No Display";
    trackingSystemName = getTrackedDeviceText(0, kVrPropTrackingSystemName, nullptr);
    serialNumber = getTrackedDeviceText(0, kVrPropSerialNumber, nullptr);
    std::string title = "KRU Player VR - " + trackingSystemName + " " + serialNumber;
    SDL_SetWindowTitle(window, title.c_str());
}

bool CMainApplication::startCompositor()
{
    if (!vrInterfaces.getCompositor()) {
        startupFailure("Compositor initialization failed. See log file for details\n");
        startupFailure("%s - Failed to initialize VR Compositor!\n", kWhere);
        return false;
    }
    return true;
}

// Input: the manifest beside the executable, the actions, the hands.
// Their results only leave handles at 0; failures are logged.
void CMainApplication::bindVrInput()
{
    IVRInput* input = vrInput();
    if (!input) {
        debugPrintf("%s - VR input is not available\n", kWhere);
        return;
    }
    std::string manifest = makeAbsolutePath("actions.json", stripFilename(getExecutablePath(), 0), 0);
    VrInputError e = input->SetActionManifestPath(manifest.c_str());
    if (e != kVrInputNone) debugPrintf("%s - SetActionManifestPath(%s) failed: %d\n", kWhere, manifest.c_str(), e);
    struct Binding {
        const char* name;
        uint64_t* handle;
    };
    const Binding actions[] = {
        {"/actions/demo/in/A", &actionA},         {"/actions/demo/in/B", &actionB},
        {"/actions/demo/in/X", &actionX},         {"/actions/demo/in/Y", &actionY},
        {"/actions/demo/in/Lgrip", &actionLgrip}, {"/actions/demo/in/Ltrig", &actionLtrig},
        {"/actions/demo/in/Lpad", &actionLpad},   {"/actions/demo/in/Rgrip", &actionRgrip},
        {"/actions/demo/in/Rtrig", &actionRtrig}, {"/actions/demo/in/Rpad", &actionRpad},
        {"/actions/demo/in/Rjoy", &actionRjoy},   {"/actions/demo/in/Ljoy", &actionLjoy},
    };
    auto logFailure = [](const char* call, const char* name, VrInputError result) {
        if (result != kVrInputNone) debugPrintf("%s - %s(%s) failed: %d\n", kWhere, call, name, result);
    };
    for (const Binding& b : actions) logFailure("GetActionHandle", b.name, input->GetActionHandle(b.name, b.handle));
    logFailure("GetActionSetHandle", "/actions/demo", input->GetActionSetHandle("/actions/demo", &actionSet));
    const char* sources[2] = {"/user/hand/left", "/user/hand/right"};
    const char* poses[2] = {"/actions/demo/in/handleft", "/actions/demo/in/handright"};
    for (int h = 0; h < 2; h++) {
        logFailure("GetInputSourceHandle", sources[h], input->GetInputSourceHandle(sources[h], &hands[h].source));
        logFailure("GetActionHandle", poses[h], input->GetActionHandle(poses[h], &hands[h].poseAction));
    }
}

void CMainApplication::shutdownApp()
{
    playerShutdown();
    if (vrSystem) {
        VR_ShutdownInternal();
        vrSystem = nullptr;
    }
    if (glContext) {
        if (glDebug) {
            if (glDebugMessageControl)
                glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_FALSE);
            if (glDebugMessageCallback) glDebugMessageCallback(nullptr, nullptr);
            debugPrintf("GL debug output: %d error messages\n", glDebugErrors);
        }
        if (companionProgram) glDeleteProgram(companionProgram);
        for (EyeFramebuffer& fb : eyeFramebuffers) {
            if (fb.depthStencil) glDeleteRenderbuffers(1, &fb.depthStencil);
            if (fb.renderTexture) glDeleteTextures(1, &fb.renderTexture);
            if (fb.renderFramebuffer) glDeleteFramebuffers(1, &fb.renderFramebuffer);
            if (fb.resolveTexture) glDeleteTextures(1, &fb.resolveTexture);
            if (fb.resolveFramebuffer) glDeleteFramebuffers(1, &fb.resolveFramebuffer);
            fb = EyeFramebuffer{};
        }
        if (companionVertexArray) glDeleteVertexArrays(1, &companionVertexArray);
        companionProgram = companionVertexArray = 0;
    }
    // The context goes before the window and the display: Mesa's software
    // renderer joins its threads there, and can hang at the display's close
    // while a context is still alive.
    if (glContext) {
        SDL_GL_MakeCurrent(window, nullptr);
        SDL_GL_DeleteContext(glContext);
        glContext = nullptr;
    }
    if (window) {
        hostWarpPointer = nullptr;
        pointerWarpWindow = nullptr;
        SDL_DestroyWindow(window);
        window = nullptr;
    }
    closePumpJoysticks();
    SDL_QuitSubSystem(kHostSdlSystems);
}

// ---- Main function ----

CMainApplication* failedStartApp = nullptr;

int playerMain(int argc, char** argv)
{
    CMainApplication* app = new CMainApplication(argc, argv);
    if (!app->BInit()) {
        app->shutdownApp();
        failedStartApp = app;  // the object stays (no "Shutdown" line), reachable to the end
        return 1;
    }
    SDL_StartTextInput();
    SDL_ShowCursor(0);
    bool quit;
    do {
        quit = app->pollVrInput();
        app->presentVrFrame();
    } while (!quit);
    SDL_StopTextInput();
    app->shutdownApp();
    delete app;
    return 0;
}

// ---- Bridge into the engine ----

bool readPlayerConf(const std::string& folder)
{
    if (chdir(folder.c_str()) != 0 || chdir("data") != 0) {
        startupFailure(
            "%s - Unable to enter the data folder of %s: %s (it holds player.conf, which names the "
            "package to play)\n",
            kWhere, folder.c_str(), std::strerror(errno));
        return false;
    }
    std::FILE* f = std::fopen("player.conf", "r");
    if (!f) {
        startupFailure("%s - Unable to open %s/data/player.conf: %s (its first line names the package to play)\n",
                       kWhere, folder.c_str(), std::strerror(errno));
        return false;
    }
    packagePath[0] = '\0';
    if (!std::fgets(packagePath, kPackagePathSize, f)) packagePath[0] = '\0';  // at most 1,023 characters
    std::fclose(f);
    stripLineEnds(packagePath);
    if (!packagePath[0]) {
        startupFailure(
            "%s - %s/data/player.conf names no package: its first line, the path of the package to "
            "play, is empty\n",
            kWhere, folder.c_str());
        return false;
    }
    return true;
}

void startupFailure(const char* format, ...)
{
    char text[kDebugPrintBufferSize];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    std::fputs(text, stderr);
    std::fflush(stderr);
}

bool playerInit(int width, int height)
{
    desktopScale = float(std::max(width, height)) / 1920.0f;
    // The check scene BInit had made is joined before any engine work (its
    // construction sets values the engine's set-up reads and sets).
    takeEnginePackageCheckScene();
    bool playing = true;
    if (!engineStarted) {
        requestedScreenSize = {width, height};
        playerEngine.init();
        engineStarted = true;
        playing = !playerEngine.sceneStarted || playerEngine.sceneStarted();
    }
    std::memset(KeyTable, 0, sizeof KeyTable);
    timeDT = 1.0f;
    restartFrameTimer();
    return playing;
}

void playerShutdown()
{
    finishEngineFontPreparation();  // an engine that stopped before its fonts leaves it running
    finishEngineScriptNatives();    // and the natives' records, when no link took them
    endEnginePackageCheckScene();   // one made for a load that never came
    if (engineStarted) {            // an engine that never started has nothing to release
        playerEngine.release();
        engineStarted = false;
    }
    if (!networkClosed) {
        networkClosed = true;
        netShutdownAll();
    }
}

bool playerEngineStarted() { return engineStarted; }
