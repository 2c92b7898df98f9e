// The engine's main road: start-up and set-up, loading a package into the
// main scene, the main script, the gated engine frame with its request word,
// the render frame with the script's LOOP(), scene start and scene close.
// Everything here runs on the main thread, except the environment-image
// decoding thread that start-up launches.
#pragma once

#include <atomic>
#include <cstdint>

#include "assets/image_buffer.h"
#include "base/marker_values.h"
#include "base/math3d.h"
#include "engine/camera_rig.h"
#include "engine/keyframe_animation.h"
#include "scene/package_origin.h"
#include "scene/simple_path_state.h"

struct ScriptBindingTable;
struct ScriptFunction;
struct ScriptMachine;
struct SceneContext;

// ---- What the engine needs from the layers above it ----

// The binding table is filled by bindings/, above the engine: the host
// (and each test) installs how to fill it and which table scene scripts link
// against. Without a link, scene scripts are not compiled (no machine).
struct EngineScriptLink {
    void (*registerBindings)();             // fills the table; may be null
    ScriptBindingTable* (*bindingTable)();  // the table the main script links against
};
void setEngineScriptLink(const EngineScriptLink& link);
const EngineScriptLink& engineScriptLink();

// ---- Start-up (engineInit, engineMainSetup, engineRelease) ----

constexpr int kEnginePathSize = 1024;
extern char startPackagePath[kEnginePathSize];
extern char packageFolder[kEnginePathSize];
extern char workFolder[kEnginePathSize];
extern char tempKruFolder[kEnginePathSize];
extern char appDataKruFolder[kEnginePathSize];
extern char rawCacheFolder[kEnginePathSize];
extern bool traceEnabled;
// Set once engineMainSetup has succeeded: the frame draws only then.
extern bool engineSetUp;

// packageFolder's rule: the path up to its last "/" found at index 1 or
// later; "." otherwise. The result is bounded by outSize.
void makePackageFolder(const char* path, char* out, int outSize);

// The secondary surface sizes requested for SECONDARY1 to SECONDARY21 from
// the requested screen size: widths and heights by surface index 0..20.
constexpr int kEngineSecondarySurfaces = 21;
void secondarySurfaceSizes(int width, int height, int widths[kEngineSecondarySurfaces],
                           int heights[kEngineSecondarySurfaces]);

// The recorded near and far distances (0.01, 6666.0) the scene close gives
// back; the engine's current ones; the four-map angle set-up records (135)
// and the current one setFourtyAngle sets, which scene start gives back the
// recorded value; the shadow penumbra.
extern float defaultNearDistance, defaultFarDistance;
extern float engineNearDistance, engineFarDistance;
// The device's sizes after initialisation, per surface (restoreSecondarySurfaces).
extern int32_t initialSurfaceSizes[32][2];

bool engineMainSetup();

// ---- The environment image ----

struct EnviroImage {
    uint8_t* pixels;
    uint8_t* processedPixels;
    int32_t width, height;
};
extern EnviroImage enviroImage;
// 0 not decoded; 1 published by the decoding thread (release); 2 uploaded.
extern std::atomic<int32_t> enviroImageState;

// The built-in image's bytes (a JP2 file made at build time); may be empty.
const uint8_t* builtinEnviroImageBytes(int32_t* length);
// Decodes the built-in image and makes its processed copy (malloc'd, the
// caller frees both; null when the image is empty); width and height are
// the image's.
void decodeBuiltinEnviroImage(uint8_t** pixelsOut, uint8_t** processedOut, int32_t* width, int32_t* height);
// The built-in image decoded again and processed, into the sw x sh pixels of
// 4 bytes at rgba (left as they are when its sizes are not those): the
// source of texture 1101 at its first use.
void fillProcessedBuiltinEnviroImage(uint8_t* rgba, int sw, int sh);
// Each of red, green and blue becomes (v * v * v) >> 16, alpha 255.
void processEnviroPixels(uint8_t* rgba, int64_t pixelCount);
// Starts the detached decoding thread; state := 0 first.
void startEnviroImageThread(uint8_t** pixelsOut, uint8_t** processedOut);
// Waits (bounded by nothing: it is a plain decode) until the start-up decode
// has published; true when it has.
bool waitEnviroImagePublished(int timeoutMs);
void decodeEnviroImageFile(const char* path, uint8_t** pixelsOut, uint8_t** processedOut);
void decodeEnviroImageBytes(const char* name, const uint8_t* bytes, int32_t length, uint8_t** pixelsOut,
                            uint8_t** processedOut);

// ---- Package loading ----

extern ImageBuffer packagePreview;
extern char loadedPackageFolder[kEnginePathSize];
extern char dataFolderSlash[kEnginePathSize];
extern char currentPackageName[kEnginePathSize];
extern char previousPackageName[kEnginePathSize];
// isBasePackage (scene/package_origin.h): 1 after a first load, 0 after
// a load of another package and after an executeKRU request.
extern int32_t splitPadSwitch;
extern int32_t specialPadSwitch;
// The prop number of an added object that drives no prop (addedPropNumber).
constexpr int32_t kNoPropNumber = kNotSet;
// The navigation-walk mark of each world object (kSceneWorldObjects entries)
// and each added object (kSceneAddedObjects entries); scene start clears them.
extern int32_t worldNavWalkMark[];
extern int32_t addedNavWalkMark[];

// True when a face of a world or added object names a texture number the
// device does not hold (the load then switches superRendu off).
struct RenderDevice;
bool sceneNamesMissingTexture(const SceneContext* scene, const RenderDevice* device);

// The package's header, text and preview as loadPackage reads them before the
// reader: false when the file does not open, a read comes short or the
// header does not begin with the package magic (the preview is then the
// 16 x 16 zero image).
bool readPackageHeaderAndPreview(const char* path);

// Mode 0: the first package; 1: another. False when the path is too long or
// the package cannot be read (a log line names it): the scene is then empty
// and has no script. Another package is first checked as the reader would
// load it: one that is no package or that the reader refuses is refused
// before anything changes, and the running scene goes on.
bool loadPackage(const char* path, int mode);
bool loadPackageFirst(const char* path);
// That check on its own, for a caller that takes the running scene down
// before it loads: true (with the lines that say why) when the path is too
// long, the file is no package, or the reader refuses the package; false when
// the load may go on, and for a path that does not open (the caller's rule).
// Nothing changes.
bool packageRefusedBeforeLoad(const char* path, int mode);
// loadPackage after a check that passed: the reader does not check again.
bool loadCheckedPackage(const char* path, int mode);
// Records the camera and base transforms of the loaded objects.
void prepareLoadedScene();
// The base transforms prepareLoadedScene records; the unload puts them back.
// They are the main keyframe store's base arrays.
extern Vector3 (&worldBasePosition)[8192];
extern Vector3 (&worldBaseRotation)[8192];
extern Vector3 (&addedBasePosition)[8192];
extern Vector3 (&addedBaseRotation)[8192];
// Identity, the Euler rotation in degrees, then the position as translation.
struct MeshObject;
void rebuildObjectMatrix(MeshObject* object);
void resetMainSceneAfterLoad();

// The progress routines of package loads (DrawProgress, DrawCustomProgress).
using LoadProgressRoutine = void (*)(float fraction);
extern LoadProgressRoutine loadProgressRoutine;  // none until a script installs one
void drawLoadProgress(float x);
// Draws only when x exceeds the last drawn fraction by more than 0.1.
void drawCustomLoadProgress(float x);
void installLoadProgress();
// The custom routine with the script function `name` of the machine (none
// when it has no such function); the last drawn fraction back to -1.
void installCustomLoadProgress(ScriptMachine* machine, const char* name);
// Both routines forgotten (their functions belong to a program that closes).
void clearLoadProgress();
// The custom routine forgotten (DrawCustomProgress := none); the plain one stays.
void forgetCustomLoadProgress();

// ---- The main script ----

constexpr int kScriptSourceSize = 2097152;
extern char scriptSource[kScriptSourceSize];
extern ScriptMachine* mainScriptMachine;
extern int32_t mainScriptReady;
extern ScriptFunction* glowFunction;
extern ScriptFunction* preRenderFunction;
extern ScriptFunction* postRenderFunction;
extern ScriptFunction* vrSingleEyeFunction;
extern ScriptFunction* executeKRUFunction;
extern bool vrSingleEyeFlag;
constexpr int kObjectTexts = 8192;
extern char* worldObjectTexts[kObjectTexts];
extern char* addedObjectTexts[kObjectTexts];
constexpr int kTextSlots = 128;
extern int32_t textSlotStates[kTextSlots];

// "{", LF, text, LF, "}", LF into a new malloc'd buffer of n + 128 bytes
// (n the text's length); *length gets the wrapped length. Null on no memory.
char* buildWrappedScript(const char* text, int32_t n, int32_t* length);
// 0: deletes the machine; otherwise compiles scriptSource. Always true.
bool loadSceneScript(int32_t compile);
void clearObjectTexts();

// ---- The engine frame ----

constexpr int32_t kRequestNone = 0;
constexpr int32_t kRequestPackage = 1;
constexpr int32_t kRequestStop = 666;
extern std::atomic<int32_t> engineRequest;
extern char nextPackagePath[kEnginePathSize];
struct SurfaceResizeRequest {
    int32_t width, height;
};
extern SurfaceResizeRequest surfaceResizeRequests[32];
extern float effectTime;
// Switch 5 of setParam (EXECUTESCRIPT): while 0 no OPEN(), LOOP() or CLOSE() runs.
extern int32_t executeScriptSwitch;
// Switch 1 of setParam (DRAWENV), 1: the scene render draws the environment.
extern int32_t drawEnvironmentSwitch;
// The name cmpExecuteKRU compares with (getNameKRU's).
extern char executeKRUName[kEnginePathSize];

// effectTime + dt * 0.1, wrapped below 96 pi.
float advanceEffectTime(float time, float dt);
// What executeKRU does without a hook: nextPackagePath := packageFolder "/"
// name; false (no request) when that would not fit.
bool requestPackageSwitch(const char* name);
void requestEngineStop();
// executeKRU's whole body: the hook when one is registered, else the request.
int32_t executeKRU(const char* name);
int32_t cmpExecuteKRU(const char* text);

// ---- The render frame ----

extern uint8_t renderGuard;
extern int32_t scriptDrawnFrame;
extern int32_t glowStrength, glowFocus;
extern float glowAspect, glowDivisor;
// The texture-number offset of the glow image's draws: 2048 (each texture's
// tone-curve copy) or 0; setGlowTextureShift sets it, a package load clears it.
extern int32_t glowTextureShift;
extern float fpsSmoothed;
extern int32_t secondaryTargetActive;
extern int32_t currentTargetConstant;
extern int32_t currentGlowSurfaceSize[2];

// The F10 smoothing step: the shown value stays for a TIME_DT that is 0,
// negative or not finite.
float smoothFramesPerSecond(float shown, float dt);
void renderFrame();
void sceneLoopStep();
// The glow surface's size from the window size (both halved, at least 1).
void sizeGlowSurface(int width, int height);
// Milliseconds since the mark that scene start restarts (GetElapsedTime).
float getElapsedTime();
void restartElapsedTime();

// ---- Keyframe playing and camera rig state the road resets ----

// animationPlaying lives with the editing state (scene/simple_path_state.h).
extern float animationTime;
// The scene renderers' aspect vector: x, y scale the screen to the render
// target, z carries effectTime.
extern Vector3 sceneAspectVector;

// ---- Scene start and close ----

void sceneStart();
void sceneClose(int32_t unload);
void sceneCloseDefault();
void unloadScene();
// A routine of an upper layer that scene start runs with the engine's own
// resets (the natives install theirs at registration: the pointer slots of
// bufferSetCharPtr). Null: none.
using SceneStartHook = void (*)();
void setSceneStartHook(SceneStartHook hook);
// The script's clock that goldSynchro reads (its owner, the natives, installs
// it): scene start restarts it in its last step, whether or not a script is
// ready, and each LOOP step advances it by TIME_DT before LOOP() runs. Null
// routines: none.
// What the natives keep per scene and empty through the engine (installed by
// the natives): at every scene start, before the objects, and at scene close
// (the script's images). Null routines: none.
struct SceneNativeResets {
    void (*everyStart)();
    void (*close)();
};
void setSceneNativeResets(const SceneNativeResets& resets);
struct ScriptClockHooks {
    void (*restart)();
    void (*advance)(float dt);
};
void setScriptClockHooks(const ScriptClockHooks& hooks);
const ScriptClockHooks& scriptClockHooks();
// The close's bounded-warning wait: polls done() every pollMs and logs a
// warning after 5 s and every 5 s after; it never gives up.
void waitWithWarnings(const char* what, bool (*done)(), int pollMs);
// The same with the warning interval given (tests).
void waitWithWarningsEvery(const char* what, bool (*done)(), int pollMs, int warnEveryMs);

// The scene start counters tests read: OPEN() runs and CLOSE() runs.
struct SceneRunCounts {
    int32_t starts, opens, closes, unloads;
};
extern SceneRunCounts sceneRunCounts;
