// The engine's start-up: the one-time set-up of folders, defaults, the
// render device and the main scene's baseline, the offscreen screen target,
// the first package with its script, the fonts and the first scene start;
// the environment-image decoding thread; and the release at the end.
#if __has_include(<malloc.h>)
#include <malloc.h>  // malloc_trim, with the GNU C library
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "assets/image_files.h"
#include "assets/jpeg2000_image.h"
#include "assets/png_image.h"
#include "base/matrix4.h"
#include "engine/builtin_resources.h"
#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "engine/engine_start.h"
#include "engine/precalc_services.h"
#include "engine/secondary_scenes.h"
#include "mesh/mesh_object.h"
#include "mesh/object_store.h"
#include "package/package_keyframes.h"
#include "package/package_reader.h"
#include "platform/key_input.h"
#include "platform/platform.h"
#include "procgen/metaballs.h"
#include "procgen/model_import.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/shaderscript/shader_translation_ahead.h"
#include "renderers/builtin_effects.h"
#include "renderers/fourty_atlas_meshes.h"
#include "renderers/petals.h"
#include "renderers/quickballs.h"
#include "renderers/render_settings.h"
#include "renderers/super_render.h"
#include "scene/builtin_effect_slots.h"
#include "scene/builtin_textures.h"
#include "scene/engine_globals.h"
#include "scene/program_switches.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/scene_includes.h"
#include "scene/scene_load_passes.h"
#include "scene/scene_passes.h"
#include "scene/scene_switches.h"
#include "scene/secondary_scene_passes.h"
#include "script/compiler/natives_ahead.h"
#include "script/compiler/script_source.h"
#include "script/driver/compile_driver.h"
#include "script/runtime/run_script.h"
#include "ui/engine_fonts.h"

char startPackagePath[kEnginePathSize];
char packageFolder[kEnginePathSize];
char workFolder[kEnginePathSize] = ".";
char tempKruFolder[kEnginePathSize];
char appDataKruFolder[kEnginePathSize];
char rawCacheFolder[kEnginePathSize];
bool traceEnabled = false;
bool engineSetUp = false;

float defaultNearDistance = 0.01f, defaultFarDistance = 6666.0f;
float engineNearDistance = 0.01f, engineFarDistance = 6666.0f;
int32_t initialSurfaceSizes[32][2];

EnviroImage enviroImage;
std::atomic<int32_t> enviroImageState{0};

namespace {

EngineScriptLink scriptLink{nullptr, nullptr};
bool scriptRuntimeInstalled = false;
int32_t designatedSurface = 0;
bool enviroThreadStarted = false;
bool startPackageLoaded = false;
// A decode the host started ahead (startEngineEnviroImageDecode) that no
// engineInit has taken yet.
bool enviroDecodeAhead = false;
int enviroDecodesStarted = 0;

void trace(const char* line)
{
    if (traceEnabled) std::fprintf(stderr, "%s\n", line);
}

// Bounded "%s%s" join; false when it does not fit.
bool joinText(char* out, int outSize, const char* a, const char* b)
{
    int n = std::snprintf(out, (size_t)outSize, "%s%s", a, b);
    if (n < 0 || n >= outSize) {
        out[0] = '\0';
        return false;
    }
    return true;
}

// Creates folder `name` inside `parent` (failures ignored: an existing
// folder is kept, missing rights leave it absent).
void makeFolderIn(const char* parent, const char* name)
{
    char path[kEnginePathSize];
    if (!joinText(path, sizeof path, parent, name)) return;
    if (mkdir(path, 0755) != 0 && errno != EEXIST) {
        // Ignored: the folder texts are set all the same.
    }
}

void makeUserFolders()
{
    // Temporary folder: $TMPDIR or /tmp/, with a closing "/".
    char temp[kEnginePathSize];
    const char* t = std::getenv("TMPDIR");
    if (!t || !*t) t = "/tmp/";
    size_t tl = std::strlen(t);
    if (tl + 2 >= sizeof temp) t = "/tmp/", tl = 5;
    std::snprintf(temp, sizeof temp, "%s%s", t, t[tl - 1] == '/' ? "" : "/");
    makeFolderIn(temp, "KRU");
    if (!joinText(tempKruFolder, sizeof tempKruFolder, temp, "KRU/")) tempKruFolder[0] = '\0';

    // Application data: $XDG_DATA_HOME or ~/.local/share, then "/KRU/".
    char data[kEnginePathSize];
    const char* x = std::getenv("XDG_DATA_HOME");
    int n;
    if (x && *x) {
        n = std::snprintf(data, sizeof data, "%s", x);
    } else {
        const char* home = std::getenv("HOME");
        n = std::snprintf(data, sizeof data, "%s/.local/share", home ? home : "");
    }
    if (n < 0 || n >= (int)sizeof data - 8) data[0] = '\0';
    if (data[0]) {
        char withSlash[kEnginePathSize];
        if (joinText(withSlash, sizeof withSlash, data, "/")) makeFolderIn(withSlash, "KRU");
        if (!joinText(appDataKruFolder, sizeof appDataKruFolder, data, "/KRU/")) appDataKruFolder[0] = '\0';
    } else {
        appDataKruFolder[0] = '\0';
    }
    rawCacheFolder[0] = '\0';  // the script's temporary-folder text is still empty at start
}

// ---- The environment image ----

struct EnviroThreadArgs {
    uint8_t** pixelsOut;
    uint8_t** processedOut;
};
EnviroThreadArgs enviroArgs;

// A processed copy of `image` (null when the image is empty or memory runs out).
uint8_t* makeProcessedCopy(const ImageBuffer& image)
{
    if (!image.pixels || image.width <= 0 || image.height <= 0 || image.isGrey) return nullptr;
    int64_t count = (int64_t)image.width * image.height;
    uint8_t* copy = (uint8_t*)std::malloc((size_t)count * 4);
    if (!copy) return nullptr;
    std::memcpy(copy, image.pixels, (size_t)count * 4);
    processEnviroPixels(copy, count);
    return copy;
}

// The library workers the built-in image's decode takes: the start runs the
// font thread, two translation threads and the check scene's beside it, so
// the decode takes a share of what is left (none on fewer than four cores,
// where it decodes on its own thread alone). Unlike the start's other thread
// counts, which follow the cores this process may run on, the workers follow
// the machine's cores, the count with which the decode was measured to end
// before the first frame (its working blocks are resident until it does) on
// a process pinned to a few busy cores (docs/start-up.md).
int enviroDecodeWorkers()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores >= 8 ? 3 : cores >= 4 ? 2 : 0;
}

// The built-in image's pixels alone.
ImageBuffer decodeBuiltinEnviroPixels()
{
    int32_t length = 0;
    const uint8_t* bytes = builtinEnviroImageBytes(&length);
    ImageBuffer image;
    if (bytes && length > 0) decodeJpeg2000OnThreads(bytes, (size_t)length, &image, 0, enviroDecodeWorkers());
    return image;
}

// The start's decode publishes the pixels only: the frame that uploads them
// makes the processed image in their place once texture 1100 holds them, so
// two 2,048 x 2,048 copies are never waiting side by side.
// The thread then hands the decoder's freed working blocks back to the
// system, so that they are not resident beside the pixels it publishes.
void decodeEnviroImageThread(EnviroThreadArgs* args)
{
    ImageBuffer image = decodeBuiltinEnviroPixels();
    const int32_t width = image.width, height = image.height;
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    *args->pixelsOut = image.pixels;
    *args->processedOut = nullptr;
    enviroImage.width = width;
    enviroImage.height = height;
    enviroImageState.store(1, std::memory_order_release);
}

void publishReplacement(ImageBuffer& image, uint8_t** pixelsOut, uint8_t** processedOut)
{
    *pixelsOut = image.pixels;
    *processedOut = makeProcessedCopy(image);
    enviroImage.width = image.width;
    enviroImage.height = image.height;
}

}  // namespace

void fillProcessedBuiltinEnviroImage(uint8_t* rgba, int sw, int sh)
{
    ImageBuffer image = decodeBuiltinEnviroPixels();
    if (image.pixels && !image.isGrey && image.width == sw && image.height == sh) {
        const int64_t count = (int64_t)sw * sh;
        std::memcpy(rgba, image.pixels, (size_t)count * 4);
        processEnviroPixels(rgba, count);
    }
    std::free(image.pixels);
}

void decodeBuiltinEnviroImage(uint8_t** pixelsOut, uint8_t** processedOut, int32_t* width, int32_t* height)
{
    ImageBuffer image = decodeBuiltinEnviroPixels();
    *pixelsOut = image.pixels;
    *processedOut = makeProcessedCopy(image);
    *width = image.width;
    *height = image.height;
}

void setEngineScriptLink(const EngineScriptLink& link) { scriptLink = link; }

const EngineScriptLink& engineScriptLink() { return scriptLink; }

void makePackageFolder(const char* path, char* out, int outSize)
{
    if (outSize <= 0) return;
    size_t n = path ? strnlen(path, kEnginePathSize - 1) : 0;
    for (size_t p = n; p-- > 1;) {
        if (path[p] == '/') {
            if (p >= (size_t)outSize) break;
            std::memcpy(out, path, p);
            out[p] = '\0';
            return;
        }
    }
    std::snprintf(out, (size_t)outSize, "%s", workFolder[0] ? workFolder : ".");
}

void secondarySurfaceSizes(int width, int height, int widths[kEngineSecondarySurfaces],
                           int heights[kEngineSecondarySurfaces])
{
    static constexpr int kSteps[11] = {1024, 1536, 2048, 2560, 3072, 3584, 4096, 4608, 5120, 5632, 6144};
    float wide = (float)width + (float)width / 4.5f;
    int w2 = 1024, h2 = 1024;
    for (int s : kSteps)
        if ((float)s > wide) {
            w2 = s;
            break;
        }
    for (int s : kSteps)
        if (s > height) {
            h2 = s;
            break;
        }
    auto square = [&](int i, int side) { widths[i] = heights[i] = side; };
    square(0, 128);
    square(1, 256);
    square(2, 128);
    for (int i = 3; i <= 6; ++i) widths[i] = w2, heights[i] = h2;
    square(7, width <= 2048 ? 512 : 1024);
    square(8, 2048);
    for (int i = 9; i <= 12; ++i) square(i, 1024);
    for (int i = 13; i <= 16; ++i) square(i, 512);
    for (int i = 17; i <= 20; ++i) square(i, 128);
}

void processEnviroPixels(uint8_t* rgba, int64_t pixelCount)
{
    // v * v * v >> 16 for every byte value, looked up: the upload processes
    // 4 million pixels in one frame.
    static const auto cubed = [] {
        std::array<uint8_t, 256> table{};
        for (uint32_t v = 0; v < 256; ++v) table[v] = (uint8_t)((v * v * v) >> 16);
        return table;
    }();
    for (int64_t i = 0; i < pixelCount; ++i) {
        uint8_t* p = rgba + i * 4;
        p[0] = cubed[p[0]];
        p[1] = cubed[p[1]];
        p[2] = cubed[p[2]];
        p[3] = 255;
    }
}

void startEnviroImageThread(uint8_t** pixelsOut, uint8_t** processedOut)
{
    enviroArgs = {pixelsOut, processedOut};
    enviroImageState.store(0, std::memory_order_release);
    enviroThreadStarted = true;
    enviroDecodesStarted++;
    std::thread(decodeEnviroImageThread, &enviroArgs).detach();
}

bool waitEnviroImagePublished(int timeoutMs)
{
    if (!enviroThreadStarted) return true;
    auto start = std::chrono::steady_clock::now();
    while (enviroImageState.load(std::memory_order_acquire) == 0) {
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void decodeEnviroImageFile(const char* path, uint8_t** pixelsOut, uint8_t** processedOut)
{
    waitEnviroImagePublished(-1);  // the start-up decode writes the same record
    ImageBuffer image;
    if (path) findImageByBaseName(path, &image, 0);
    publishReplacement(image, pixelsOut, processedOut);
}

void decodeEnviroImageBytes(const char* name, const uint8_t* bytes, int32_t length, uint8_t** pixelsOut,
                            uint8_t** processedOut)
{
    waitEnviroImagePublished(-1);
    ImageBuffer image;
    const char* dot = name ? std::strrchr(name, '.') : nullptr;
    char ext[8] = {0};
    if (dot) {
        size_t n = strnlen(dot + 1, sizeof ext - 1);
        for (size_t i = 0; i < n; ++i) ext[i] = (char)std::toupper((unsigned char)dot[1 + i]);
    }
    if (bytes && length > 0) {
        if (std::strcmp(ext, "JP2") == 0 || std::strcmp(ext, "J2K") == 0)
            decodeJpeg2000Alpha(bytes, (size_t)length, &image, 0, 255);
        else if (std::strcmp(ext, "PNG") == 0) decodePNGMemory(bytes, (size_t)length, &image, 0, 255);
    }
    publishReplacement(image, pixelsOut, processedOut);
}

// ---- Set-up ----

void startEngineEnviroImageDecode()
{
    if (enviroDecodeAhead || engineSetUp) return;
    startEnviroImageThread(&enviroImage.pixels, &enviroImage.processedPixels);
    enviroDecodeAhead = true;
}

int engineEnviroImageDecodesStarted() { return enviroDecodesStarted; }

void startEnginePackageCheckScene()
{
    if (engineSetUp) return;
    makePackageCheckSceneAhead();
}

void takeEnginePackageCheckScene() { takePackageCheckSceneMadeAhead(); }

void endEnginePackageCheckScene() { releasePackageCheckScene(); }

void startEngineBuiltinTextures()
{
    if (engineSetUp || platformProcessorCount() < 2) return;
    startBuiltinTexturePreparation();
    startFourtyAtlasPreparation();
}

void startEngineScriptNatives()
{
    if (engineSetUp || platformProcessorCount() < 2 || !scriptLink.bindingTable) return;
    startNativeFunctionsAhead(scriptLink.bindingTable());
}

void finishEngineScriptNatives() { finishNativeFunctionsAhead(); }

int engineEffectTranslationRequests(ShaderTranslationRequest* requests)
{
    // In the order the start compiles them: the device's effects compiled at
    // its initialisation (each into its fresh record), the sky dome, the
    // panorama effect the first scene close makes before the main scene's
    // set, the set, the petals' cards and the quickballs' effects of the
    // scene's start. The dome and the unit-cube effects are
    // compiled into fresh buffers, which ask for no destination sizes.
    initBuiltinEffectScripts();
    int count = 0;
    for (const BuiltinEffect* e = BuiltinEffectTable; e->effect; e++) {
        if (!e->compileAtStart || !e->script) continue;
        requests[count++] =
            effectTranslationRequest(e->script, -1, e->effect->sizeDestRequests[0], e->effect->sizeDestRequests[1]);
    }
    requests[count++] = effectTranslationRequest(skyEffectText, -1, 0, 0);
    requests[count++] = effectTranslationRequest(fourtyAtlasEffectText, -1, 0, 0);
    count += builtInEffectTranslationRequests(kSetUpRenderMode, requests + count);
    for (const char* text : {cardEffectText1, cardEffectText2, quickballBallText, quickballSmokeText,
                             quickballCloudText, quickballBlackText, quickballBlackMorphText})
        requests[count++] = effectTranslationRequest(text, -1, 0, 0);
    return count;
}

void startEngineEffectTranslations()
{
    const int cores = platformProcessorCount();
    if (cores < 2) return;  // one core: the threads would only compete with the start
    ShaderTranslationRequest requests[kEngineEffectTranslationRequests];
    const int count = engineEffectTranslationRequests(requests);
    startShaderTranslationsAhead(requests, count, cores >= 4 ? 2 : 1);
}

bool engineMainSetup()
{
    RenderDevice* device = &renderDevice;
    SceneContext* scene = &mainScene;
    // The package reader and the secondary-scene loads make the built-in
    // effects through the renderers; compile failures go beside the package.
    setBuiltInEffectsRoutine(createBuiltInEffects);
    // Neighbour lists and load-time lighting of the package loader.
    installPrecalculationServices();
    setShaderDebugLogFolder([] { return (const char*)loadedPackageFolder; });
    // User folders; swap files go into the temporary one.
    makeUserFolders();
    setSwapFolder(tempKruFolder);
    // Near and far for the scene close; the execution switch. The
    // runtime installs the back end the environment chose (KRU_NATIVE_CODE),
    // which the switch keeps.
    defaultNearDistance = engineNearDistance = 0.01f;
    defaultFarDistance = engineFarDistance = 6666.0f;
    if (!scriptRuntimeInstalled) {
        if (scriptLink.registerBindings) scriptLink.registerBindings();
        installScriptRuntime();
        scriptRuntimeInstalled = true;
    }
    // The four-map angle, the render modes, the effect base, the point cloud's
    // texture; this is the base package.
    fourtyAngle = 135.0f;
    scene->renderMode = kSetUpRenderMode;
    scene->renderModeInterior = 2;
    scene->renderModeDynamic = 2;
    mat4Identity(&scene->effectBaseMatrix);
    scene->pointCloudTexture = kTextureDisc;
    secondaryTextureLoadMode = scene->textureLoadMode;
    isBasePackage = 1;
    // The four script text buffers exist from construction; empty them.
    for (char* text : scene->scriptTexts)
        if (text) text[0] = '\0';
    // No package names yet; the package folder is the work folder.
    previousPackageName[0] = currentPackageName[0] = '\0';
    std::snprintf(loadedPackageFolder, sizeof loadedPackageFolder, "%s", workFolder);
    // No clones; option 82 on.
    resetAllCloneSlots(scene);
    setRenderState(device, kOption82State, 1);
    // The screen width, the fonts on the device, texture option 11.
    screenSize = {requestedScreenSize.width, 0};
    setFontDevices(device);
    setRenderState(device, kTextureOptionState, 11);
    // The display scale from the requested height.
    device->displayScale = (float)requestedScreenSize.height * 768.0f / 1080.0f;
    // Secondary surfaces: count, sizes, the designated surface, the options before initialisation.
    int widths[kEngineSecondarySurfaces], heights[kEngineSecondarySurfaces];
    secondarySurfaceSizes(requestedScreenSize.width, requestedScreenSize.height, widths, heights);
    setRenderState(device, kSecondarySurfaceState, kSecondary1 + kEngineSecondarySurfaces - 1);
    for (int i = 0; i < kEngineSecondarySurfaces; ++i) {
        if (widths[i] == heights[i]) setSecondarySurfaceSize(device, kSecondary1 + i, widths[i]);
        else setSecondarySurfaceSizeWH(device, kSecondary1 + i, widths[i], heights[i]);
    }
    designatedSurface = kSecondary1 + 6;  // SECONDARY7
    static constexpr int kBefore[][2] = {{20, 448}, {25, 2496}, {26, 1120}, {27, 1}, {28, 81}};
    for (const auto& o : kBefore) setRenderState(device, o[0], o[1]);
    // The device's built-in effects, their GL programs made when first drawn.
    int deviceMade;
    {
        BuiltInProgramsOnFirstDraw deferred;
        deviceMade = initRenderDevice(device, requestedScreenSize.width, requestedScreenSize.height);
    }
    if (deviceMade < 0) {
        std::fprintf(stderr, "The render device could not make its surfaces: the engine plays nothing.\n");
        return false;
    }
    // The device's texture managers and atlas as set-up finds them: the main scene's.
    recordMainSceneSet(device);
    // The device options after initialisation.
    static constexpr int kAfter[][2] = {{7, 80}, {16, 64}, {19, 69}, {24, 88}, {24, 95}};
    for (const auto& o : kAfter) setRenderState(device, o[0], o[1]);
    // The main scene's tables.
    scene->worldCount = scene->addedCount = 0;
    scene->focusObject = scene->editedObject = 0;
    scene->device = device;
    clearSceneKeepShared(scene);
    scene->focusObject = scene->editedObject = -1;
    resetLightmapPages(scene);
    setSceneEnviroPrecalcNT(scene, scene->enviroPrecalcNT);
    clearMaterialShaderContexts(scene);
    scene->sceneCleanFlag = 0;
    setSceneSwitch(scene, 18);
    setSceneSwitch(scene, 16);
    scene->zoom = 10.0f;
    setSceneSwitch(scene, 3);
    setSceneSwitch(scene, 6);
    setShadowVolumeExtra(scene, 15.0f);
    // The reserved textures, the white scene texture 0 and the engine text font.
    makeBuiltInTextures(device, scene);
    setTextureGroupName(device, nullptr);
    // The sky dome, the orbit start values and the axis arrow.
    {
        BuiltInProgramsOnFirstDraw deferred;
        buildSkyDomeAndAxisArrow(device, scene);
    }
    // The scene renderer's metaball set.
    metaballResetGrid(sceneMetaballs);
    // The trail ribbon.
    buildTrailRibbon();
    // The occlusion range at the far plane; the scene not clean; switch 18,
    // the texture tone mode.
    scene->occlusionRange = device->farPlane;
    scene->sceneCleanFlag = 0;
    setSceneSwitch(scene, 18);
    // No scene, script or animation left running.
    sceneClose(1);
    loadSceneScript(0);
    scene->playedMark = 0;
    animationTime = 0.0f;
    releaseMainAnimationKeepObjects();
    superRenderBuildSwitch = 0;
    // The scene emptied, lightmap atlas included.
    scene->cleanWorld = scene->cleanAdded = scene->cleanLights = scene->cleanVegetation = scene->cleanTextures = 1;
    clearSceneContents(scene);
    scene->cleanWorld = scene->cleanAdded = scene->cleanLights = scene->cleanVegetation = scene->cleanTextures = 1;
    freeLightmapAtlas(device);
    // The white scene texture 0.
    createWhiteSceneTexture(scene, 0, 128);
    // No focus or edited object, no super-render, the main animation reset.
    scene->focusObject = scene->editedObject = -1;
    scene->superRendu = 0;
    resetMainAnimation();
    // The petals, the shadow penumbra and the built-in effects.
    {
        BuiltInProgramsOnFirstDraw deferred;
        resetPetals();
    }
    shadowDepthMulti.y = 10.0f;
    createBuiltInEffects(scene);
    // The glow surface and the initial surface sizes.
    sizeGlowSurface(device->deviceWidth, device->deviceHeight);
    for (int i = 0; i < 32; ++i) {
        bool inUse = i < device->secondarySurfaceCount && i < kSecondarySurfaceCount;
        initialSurfaceSizes[i][0] = inUse ? device->surfaceWidth[i] : 0;
        initialSurfaceSizes[i][1] = inUse ? device->surfaceHeight[i] : 0;
    }
    engineSetUp = true;
    return true;
}

// ---- Start and release ----

bool engineStartPackageLoaded() { return startPackageLoaded; }

void engineInit()
{
    startPackageLoaded = false;
    RenderDevice* device = &renderDevice;
    SceneContext* scene = &mainScene;
    // A check scene made ahead is joined before any scene work: its
    // construction sets values the set-up sets too.
    takePackageCheckSceneMadeAhead();
    trace("INIT");
    // The noise texels and the random seed.
    buildNoiseTexels();
    std::srand((unsigned)std::time(nullptr));
    // The restart keys are allowed until a script calls restartEnable(0).
    restartKeysEnabled = 1;
    // The start package path and the work folder.
    std::snprintf(startPackagePath, sizeof startPackagePath, "%s", packagePath);
    std::snprintf(workFolder, sizeof workFolder, ".");
    // The host's decode started ahead is this start's; else one starts now.
    if (enviroDecodeAhead) enviroDecodeAhead = false;
    else startEnviroImageThread(&enviroImage.pixels, &enviroImage.processedPixels);
    setRenderState(device, kTextureOptionState, 15);
    resetAllCloneSlots(scene);
    // The package folder, also the models' import folder.
    makePackageFolder(startPackagePath, packageFolder, sizeof packageFolder);
    setModelImportFolder(packageFolder);
    // No animation, no keys, no object texts.
    animationTime = 0.0f;
    animationPlaying = 0;
    scene->keyframeStore = &mainSceneAnimation;
    setKeyframeStoreRoutine(storePackageKeyframes);
    mainSceneAnimation.key = mainSceneAnimation.keyCopy = mainSceneAnimation.nbFrames = mainSceneAnimation.speed = 0;
    releaseAnimationKeys();
    clearMainAnimation();
    clearObjectTexts();
    // The include source of scene scripts: the running scene's stored files
    // and the scripts' directory.
    setScriptIncludeSource({sceneIncludeFile, sceneScriptDirectory});
    trace("MAIN");
    if (!engineMainSetup()) return;
    trace("MAIN OK");
    // The offscreen screen target and the screen size from the device.
    createScreenTarget(device, kScreenTargetWidth, kScreenTargetHeight);
    screenSize = {device->deviceWidth, device->deviceHeight};
    // The start package.
    trace(startPackagePath);
    startPackageLoaded = loadPackageFirst(startPackagePath);
    trace("LOAD KRU OK");
    // Play starts: no props, tag objects hidden, every object animated.
    timeDT = 1.0f;
    animationPlaying = 1;
    animationTime = 0.0f;
    for (int32_t& p : scene->addedPropNumber) p = kNoPropNumber;
    for (int i = 0; i < scene->addedCount && i < kSceneAddedObjects; ++i) {
        const MeshObject* o = scene->addedObjects[i];
        scene->addedVisible[i] = (o && std::strcmp(o->name, "TAG") == 0) ? 0 : 1;
        scene->addedAnimated[i] = 1;
    }
    // The petals and the start fonts.
    trace("STUFFS");
    resetPetals();
    buildStartFonts(device);
    // Scene start at the offscreen size.
    trace("SCRIPT");
    requestedScreenSize = {kScreenTargetWidth, kScreenTargetHeight};
    screenSize = requestedScreenSize;
    device->deviceWidth = kScreenTargetWidth;
    device->deviceHeight = kScreenTargetHeight;
    int32_t saved[4];
    std::memcpy(saved, device->primaryViewport, sizeof saved);
    device->primaryViewport[0] = device->primaryViewport[1] = 0;
    device->primaryViewport[2] = kScreenTargetWidth;
    device->primaryViewport[3] = kScreenTargetHeight;
    if (executeScriptSwitch) sceneStart();
    std::memcpy(device->primaryViewport, saved, sizeof saved);
    // The built-in effects are made: the translation threads end, and what
    // no compile took (a set-up that took another way) is freed.
    finishShaderTranslationsAhead();
    releaseBuiltinTexturePreparation();
    releaseFourtyAtlasPreparation();
    finishNativeFunctionsAhead();
    trace("OK");
    // The start's temporaries (the package's inflated blocks, font strips,
    // upload buffers) are freed by now; hand their pages back rather than
    // keep them resident for the whole run.
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    restartFrameTimer();
}

bool engineRelease()
{
    finishShaderTranslationsAhead();  // a start that never reached its end
    releaseBuiltinTexturePreparation();
    releaseFourtyAtlasPreparation();
    finishNativeFunctionsAhead();
    if (executeScriptSwitch && engineSetUp) sceneCloseDefault();
    releasePetalsCardEffects();
    clearSceneContents(&mainScene);
    releaseBuiltInEffects(&mainScene);  // and the device's lightmap atlas
    releaseMainAnimation();
    // The decoding thread writes the record until it publishes.
    waitEnviroImagePublished(-1);
    std::free(enviroImage.pixels);
    enviroImage.pixels = nullptr;
    std::free(enviroImage.processedPixels);
    enviroImage.processedPixels = nullptr;
    if (engineSetUp) freeTextures(&renderDevice);
    imageBufferRelease(&packagePreview);
    engineSetUp = false;
    return loadSceneScript(0);
}
