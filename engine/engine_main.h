// The engine's entry points as the player host calls them, and the
// process-wide values they share with it: the screen size the host asks
// for, the engine's own screen size and the package path.
#pragma once

#include <cstdint>

struct ScreenSize {
    int32_t width;
    int32_t height;
};

// The size the host asks for (1920 x 1080 until it writes its eye size before
// engineInit); the offscreen size once engineInit has run.
extern ScreenSize requestedScreenSize;
// The engine's screen size: the viewport and 2D drawing size of the renderers
// and routines; 0 x 0 until engineInit.
extern ScreenSize screenSize;

constexpr int kPackagePathSize = 1024;
// The path of the scene package to play: the first line of "player.conf".
extern char packagePath[kPackagePathSize];

// The offscreen screen target every engine frame draws into.
constexpr int kScreenTargetWidth = 2457;  // (int)(3072 / 1.25)
constexpr int kScreenTargetHeight = 1536;

// Has the built-in effects that engineInit's set-up makes translated ahead
// on threads of their own (none on a one-core machine), so that the set-up
// takes them finished: a host calls it as early as it may start threads.
// engineInit ends them once its scene has started; nothing when under way.
void startEngineEffectTranslations();
// Has the reserved textures' pixels and the white scene texture's PNG that
// engineInit's set-up uploads, and the panorama meshes its built-in effects
// make, made on threads of their own (none on a one-core machine), for a
// host that may start threads before it; the set-up joins them and takes
// what they made. Nothing once the engine is set up.
void startEngineBuiltinTextures();
// Has the function records of the natives the scene script links against
// (the installed script link's table, about 3,000 records made from the
// signatures) made on a thread of their own (none on a one-core machine), for
// a host that may start threads before engineInit: the package's link takes
// them instead of making them. Nothing without a script link or once the
// engine is set up; engineInit frees what no link took, and so does
// finishEngineScriptNatives, for a host whose engine never started.
void startEngineScriptNatives();
void finishEngineScriptNatives();
// Starts the built-in environment image's decode that engineInit would
// start, for a host that may start threads before it: the
// image is then decoded while the window and context open, and engineInit
// takes this decode instead of starting another. Nothing while one started
// so is not taken, or once the engine is set up.
void startEngineEnviroImageDecode();
// Decodes of the environment image started since the program began (for tests).
int engineEnviroImageDecodesStarted();
// Makes the scene the start's package check reads into on a thread, for a
// host that may start threads before engineInit: its pages are written while
// the window and context open. Until it is taken (engineInit does it first
// thing, takeEnginePackageCheckScene for a host with an engine of its own),
// the host makes and clears no scene (the construction sets process-wide
// values). Nothing once the engine is set up. endEnginePackageCheckScene
// hands back one no load took.
void startEnginePackageCheckScene();
// Joins that thread (its scene becomes the check scene); nothing when none
// runs. For a host, before it starts an engine of its own.
void takeEnginePackageCheckScene();
void endEnginePackageCheckScene();
// The one-time start: the render device, the offscreen screen target, the
// package and its scene. Reports nothing.
void engineInit();
// After engineInit: whether the start package loaded (whole: a package whose
// input ends early is not taken), so that there is a scene to play. When it
// is false the load's line has said why, on the standard error.
bool engineStartPackageLoaded();
// One engine frame; non-zero when the player must quit.
int32_t engineFrame();
// The teardown; always true, and safe to call twice.
bool engineRelease();
// Re-uploads the scene textures whose uploads are pending.
void flushPendingTextureUploads();
