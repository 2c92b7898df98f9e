// Loading a package into the main scene: the header and preview read ahead
// of the reader, the reset of what the previous scene left, the reader, and
// the settling of the loaded scene (property texts, names, face tags and
// bounds, visibility, navigation objects, radii, the metaball surface's
// settings, the script text and its compile).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "assets/png_image.h"
#include "base/checked_size.h"
#include "base/matrix4.h"
#include "engine/engine_core.h"
#include "engine/frame_picture.h"
#include "engine/scene_settle.h"
#include "engine/secondary_scenes.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/scale_remesh.h"
#include "package/package_header.h"
#include "package/package_reader.h"
#include "platform/key_input.h"
#include "procgen/metaballs.h"
#include "render/device/render_device.h"
#include "renderers/baked_layers.h"
#include "renderers/builtin_effects.h"
#include "renderers/changed_object_refresh.h"
#include "renderers/scene_overlays.h"
#include "renderers/shadow_trees.h"
#include "renderers/super_render.h"
#include "scene/bump_textures.h"
#include "scene/object_properties.h"
#include "scene/program_switches.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene/scene_switches.h"
#include "scene/texture_details.h"
#include "scene/thunder_banks.h"
#include "scene/video_textures.h"

ImageBuffer packagePreview;
char loadedPackageFolder[kEnginePathSize] = ".";
char dataFolderSlash[kEnginePathSize];
char currentPackageName[kEnginePathSize];
char previousPackageName[kEnginePathSize];
int32_t splitPadSwitch = 0;
int32_t specialPadSwitch = 0;

// The navigation-walk mark of each object (scene start clears it).
int32_t worldNavWalkMark[kSceneWorldObjects];
int32_t addedNavWalkMark[kSceneAddedObjects];

namespace {

constexpr int kHeaderTextBlock = 4096;
constexpr int kHeaderByteText = 336;
constexpr int kHeaderBytePreview = 339;
// The switches setSceneSwitch takes for the day-light spot and the water
// effect turned off.
constexpr int32_t kDayLightSpotOff = 33;
constexpr int32_t kWaterEffectOff = 31;

void emptyPreview()
{
    imageBufferRelease(&packagePreview);
    packagePreview.pixels = (unsigned char*)std::calloc(16 * 16, 4);
    if (packagePreview.pixels) {
        packagePreview.width = 16;
        packagePreview.height = 16;
    }
}

// Texture numbers the faces name that the device does not hold.
bool objectNamesMissingTexture(const MeshObject* o, const RenderDevice* device)
{
    if (!o || !o->faces) return false;
    for (int f = 0; f < o->faceCount; ++f)
        if (o->faces[f].texture >= 0 && !isTextureLoaded(device, o->faces[f].texture)) return true;
    return false;
}

void clearObjectWorkFields(MeshObject* o)
{
    if (!o) return;
    if (o->faces)
        for (int f = 0; f < o->faceCount; ++f) o->faces[f].tag = 0, o->faces[f].select = 0;
    if (o->vertices)
        for (int v = 0; v < o->vertexCount; ++v) o->vertices[v].work = 0, o->vertices[v].posKey = 0;
}

}  // namespace

Vector3 (&worldBasePosition)[kSceneWorldObjects] = mainSceneAnimation.worldBasePosition;
Vector3 (&worldBaseRotation)[kSceneWorldObjects] = mainSceneAnimation.worldBaseRotation;
Vector3 (&addedBasePosition)[kSceneAddedObjects] = mainSceneAnimation.addedBasePosition;
Vector3 (&addedBaseRotation)[kSceneAddedObjects] = mainSceneAnimation.addedBaseRotation;

void rebuildObjectMatrix(MeshObject* o)
{
    mat4Identity(&o->worldMatrix);
    mat4MulEulersDegrees(&o->worldMatrix, o->rotation.x, o->rotation.y, o->rotation.z);
    o->worldMatrix.m[12] += o->position.x;
    o->worldMatrix.m[13] += o->position.y;
    o->worldMatrix.m[14] += o->position.z;
}

bool sceneNamesMissingTexture(const SceneContext* scene, const RenderDevice* device)
{
    for (int i = 0; i < countOf(scene->worldCount, kSceneWorldObjects); ++i)
        if (objectNamesMissingTexture(scene->worldObjects[i], device)) return true;
    for (int i = 0; i < countOf(scene->addedCount, kSceneAddedObjects); ++i)
        if (objectNamesMissingTexture(scene->addedObjects[i], device)) return true;
    return false;
}

namespace {

// Why readPackageHeaderAndPreview gave false, for the load's message.
enum class HeaderRead { Read, DoesNotOpen, NotAPackage, CutShort };
HeaderRead headerRead = HeaderRead::Read;
int headerOpenError = 0;   // errno of an open or read that failed
long headerFileBytes = 0;  // the size of a file shorter than a header

}  // namespace

bool readPackageHeaderAndPreview(const char* path)
{
    headerRead = HeaderRead::Read;
    headerOpenError = 0;
    imageBufferRelease(&packagePreview);
    errno = 0;
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        headerRead = HeaderRead::DoesNotOpen;
        headerOpenError = path ? errno : ENOENT;
        emptyPreview();
        return false;
    }
    errno = 0;
    const size_t got = std::fread(mainScene.header, 1, kPackageHeaderSize, f);
    bool ok = got == (size_t)kPackageHeaderSize;
    if (!ok && std::ferror(f)) {
        headerRead = HeaderRead::DoesNotOpen;  // a folder, or a file that cannot be read
        headerOpenError = errno ? errno : EIO;
    } else if (!ok) {
        // Shorter than a header: a package cut inside it, or no package.
        headerFileBytes = long(got);
        const bool magic = got >= 4 && std::memcmp(mainScene.header, "KRU", 4) == 0;
        headerRead = magic ? HeaderRead::CutShort : HeaderRead::NotAPackage;
    } else if (!packageMagicMatches(mainScene.header)) {
        // A file that does not begin with the package magic is not a package:
        // no scene starts from it, as from a path that does not open.
        headerRead = HeaderRead::NotAPackage;
        ok = false;
    }
    if (ok && mainScene.header[kHeaderByteText]) ok = std::fseek(f, kHeaderTextBlock, SEEK_CUR) == 0;
    bool decoded = false;
    if (ok && mainScene.header[kHeaderBytePreview]) {
        int32_t length = 0;
        long here = std::ftell(f);
        ok = std::fread(&length, 1, 4, f) == 4 && here >= 0;
        long end = -1;
        if (ok && std::fseek(f, 0, SEEK_END) == 0) end = std::ftell(f);
        long left = end >= 0 ? end - (here + 4) : -1;
        // The length is used only when it fits in what the file has left.
        if (ok && length > 0 && left >= 0 && (long)length <= left && std::fseek(f, here + 4, SEEK_SET) == 0) {
            unsigned char* bytes = (unsigned char*)std::malloc((size_t)length);
            if (bytes && std::fread(bytes, 1, (size_t)length, f) == (size_t)length) {
                decodePNGMemoryDefault(bytes, (size_t)length, &packagePreview, 0);
                decoded = packagePreview.pixels != nullptr;
            }
            std::free(bytes);
        }
    }
    std::fclose(f);
    if (!decoded) emptyPreview();
    return ok;
}

void prepareLoadedScene()
{
    SceneContext* scene = &mainScene;
    for (int i = 0; i < countOf(scene->worldCount, kSceneWorldObjects); ++i) {
        MeshObject* o = scene->worldObjects[i];
        if (!o) continue;
        worldBasePosition[i] = scene->basePositions[i] = o->position;
        worldBaseRotation[i] = scene->baseRotations[i] = o->rotation;
    }
    for (int i = 0; i < countOf(scene->addedCount, kSceneAddedObjects); ++i) {
        MeshObject* o = scene->addedObjects[i];
        if (!o) continue;
        addedBasePosition[i] = o->position;
        addedBaseRotation[i] = o->rotation;
    }
    restartFrameTimer();
}

void resetMainSceneAfterLoad()
{
    SceneContext* scene = &mainScene;
    for (int i = 0; i < kSceneAddedObjects; ++i) {
        scene->addedPropNumber[i] = kNoPropNumber;
        scene->addedVisible[i] = 1;
    }
    for (uint8_t& v : scene->worldVisible) v = 1;
    backgroundTexture = -1;
    packageLoadedMark = 1;
    scene->drawMethodStatic = scene->drawMethodDynamic = -1;
    for (int i = 0; i < countOf(scene->worldCount, kSceneWorldObjects); ++i)
        if (scene->worldObjects[i]) rebuildObjectMatrix(scene->worldObjects[i]);
    for (int i = 0; i < countOf(scene->addedCount, kSceneAddedObjects); ++i)
        if (scene->addedObjects[i]) rebuildObjectMatrix(scene->addedObjects[i]);
    setSceneSwitch(scene, kDayLightSpotOff);
    setSceneSwitch(scene, kWaterEffectOff);
    cameraRig.roll = 0.0f;
    scene->renderDrawDaylight = 1;
    scene->renderDrawLights = 1;
    glowFunction = preRenderFunction = postRenderFunction = vrSingleEyeFunction = executeKRUFunction = nullptr;
    interactionsSwitch = 1;
    scene->settingsReset = 0;
    for (int32_t& c : scene->collisionEnabled) c = 1;
    cameraRig.followTarget = -1;
    cameraRig.eyeOnAdded = -1;
    glowStrength = -1;
    glowFocus = -1;
    cameraRig.mode = kCameraModeOrbit;
}

namespace {

// The absolute form of a package path; false (with a line) when it does not
// fit, before anything changes.
bool absolutePackagePath(const char* path, char (&absolute)[kEnginePathSize])
{
    const char* given = path ? path : "";
    int n;
    if (given[0] == '/' || (given[0] && given[1] == ':')) {
        n = std::snprintf(absolute, sizeof absolute, "%s", given);
    } else {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
        n = std::snprintf(absolute, sizeof absolute, "%s/%s", cwd, given);
    }
    if (n < 0 || n >= (int)sizeof absolute) {
        std::fprintf(stderr, "The package path is too long: %.200s...\n", given);
        return false;
    }
    return true;
}

// The reader's flags for a load in this mode: the scene's texture load mode,
// and render mode 2 for another package loaded in render mode 1.
uint32_t packageLoadFlags(int mode)
{
    uint32_t flags = (uint32_t)mainScene.textureLoadMode;
    if (mode == 1 && mainScene.renderMode == 1) flags += kLoadRenderMode2;
    return flags;
}

enum class PackageFile { Opens, DoesNotOpen, NotAPackage };

// Whether the file opens and begins with a whole header carrying the package
// magic; nothing is kept.
PackageFile probePackageFile(const char* path)
{
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return PackageFile::DoesNotOpen;
    uint8_t header[kPackageHeaderSize];
    const bool whole = std::fread(header, 1, sizeof header, f) == sizeof header;
    std::fclose(f);
    return whole && packageMagicMatches(header) ? PackageFile::Opens : PackageFile::NotAPackage;
}

}  // namespace

bool packageRefusedBeforeLoad(const char* path, int mode)
{
    char absolute[kEnginePathSize];
    if (!absolutePackagePath(path, absolute)) return true;
    const char* shown = path ? path : "(none)";
    switch (probePackageFile(absolute)) {
    case PackageFile::DoesNotOpen: return false;  // the caller's rule for a path that does not open
    case PackageFile::NotAPackage:
        std::fprintf(stderr, "Cannot open package %s: it is not a scene package; the running scene goes on.\n", shown);
        return true;
    case PackageFile::Opens: break;
    }
    if (!scenePackageRefused(absolute, packageLoadFlags(mode))) return false;  // the load follows and empties it
    releasePackageCheckScene();
    std::fprintf(stderr, "The package %s was refused; the running scene goes on.\n", shown);
    return true;
}

namespace {

// The line of a load that failed: why, naming the file (and where it was
// looked for when the path is relative). The start package's failure ends
// the player's start, so its line says only the cause; the reader has said it
// already when it refused the package or found it cut short.
void reportFailedLoad(const char* path, const char* absolute, int mode, bool readable)
{
    const char* shown = path && path[0] ? path : "(none)";
    char where[kEnginePathSize + 16] = "";
    if (path && path[0] && std::strcmp(path, absolute) != 0) std::snprintf(where, sizeof where, " (%s)", absolute);
    const char* after = mode == 0 ? "" : "; the scene is empty and has no script";
    if (readable) {
        if (mode != 0) std::fprintf(stderr, "The package %s%s could not be loaded%s.\n", shown, where, after);
        return;
    }
    switch (headerRead) {
    case HeaderRead::DoesNotOpen:
        std::fprintf(stderr, "Cannot open package %s%s: %s%s.\n", shown, where, std::strerror(headerOpenError), after);
        break;
    case HeaderRead::CutShort:
        std::fprintf(stderr, "Cannot open package %s%s: it is cut short inside its header (%ld of %d bytes)%s.\n",
                     shown, where, headerFileBytes, kPackageHeaderSize, after);
        break;
    case HeaderRead::NotAPackage:
    case HeaderRead::Read:
        std::fprintf(stderr,
                     "Cannot open package %s%s: it is not a scene package (it does not begin with the package "
                     "header, \"KRU\" and a NUL)%s.\n",
                     shown, where, after);
        break;
    }
}

// loadSceneScript's argument: any number but 0 compiles the script text.
constexpr int32_t kCompileScript = 666;
// The secondary surface a load leaves at its size (SECONDARY7).
constexpr int kSurfaceKeptAtLoad = 6;
// setSceneSwitch's code for the texture tone mode a load starts from.
constexpr int32_t kLoadToneMode = 18;
// The water and reflection effects draw into SECONDARY6, device surface -6.
constexpr int32_t kEffectSurfaceConstant = kSecondary1 + 5;
constexpr int32_t kEffectSurface = -6;

// The previous scene's detail marks and states and its videos go (each waits
// for its workers first); the occlusion range starts at the far plane.
void releaseDetailsAndVideos(SceneContext* scene, const RenderDevice* device)
{
    std::memset(scene->textureDetailMarks, 0, sizeof scene->textureDetailMarks);
    clearTextureDetailStates(scene);  // waits for the detail workers first
    freeAllVideos();                  // waits for the running video decodes first
    scene->occlusionRange = device->farPlane;
}

// No glow shift or shadow-map precision; once the engine is set up, every
// secondary surface but SECONDARY7 whose size differs from the one asked for
// is made again at that size; the glow surface follows the device's size.
void resizeSurfacesForLoad(SceneContext* scene, RenderDevice* device)
{
    glowTextureShift = 0;
    scene->shadowMapPrecision = 0;
    if (engineSetUp) {
        for (int i = 0; i < device->secondarySurfaceCount && i < kSecondarySurfaceCount; ++i) {
            if (i == kSurfaceKeptAtLoad) continue;
            int want = device->surfaceSize[i];
            if (want > 0 && (want != device->surfaceWidth[i] || want != device->surfaceHeight[i])) {
                freeSecondarySurface(device, i);
                createSecondarySurface(device, i, want, want);
            }
        }
    }
    sizeGlowSurface(device->deviceWidth, device->deviceHeight);
}

// A first package drops every secondary scene and the main animation, and
// is the base package; another is not.
void recordLoadMode(SceneContext* scene, int mode)
{
    if (mode == 0) {
        for (int n = 0; n < kSecondaryScenes; ++n) freeSecondaryScene(n);
        clearSceneList(&scene->secondarySceneList);
        mainSceneAnimation.present = 0;
    }
    isBasePackage = mode == 0 ? 1 : 0;
}

// The package's folder (the path up to its last separator; a first package's
// is also the data folder) and its name; the previous name is kept.
void recordPackageFolderAndName(const char* absolute, int mode)
{
    int p = 0;
    for (int i = (int)std::strlen(absolute) - 1; i > 0; --i)
        if (absolute[i] == '/' || absolute[i] == '\\') {
            p = i;
            break;
        }
    std::memcpy(loadedPackageFolder, absolute, (size_t)p);
    loadedPackageFolder[p] = '\0';
    if (mode == 0) std::snprintf(dataFolderSlash, sizeof dataFolderSlash, "%s/", loadedPackageFolder);
    std::memcpy(previousPackageName, currentPackageName, sizeof previousPackageName);
    std::snprintf(currentPackageName, sizeof currentPackageName, "%s", absolute + (p > 0 ? p + 1 : 0));
}

// No clones; every object visible and animated.
void showAndAnimateAllObjects(SceneContext* scene)
{
    resetAllCloneSlots(scene);
    for (int i = 0; i < kSceneAddedObjects; ++i) scene->addedVisible[i] = scene->addedAnimated[i] = 1;
    for (int i = 0; i < kSceneWorldObjects; ++i) scene->worldVisible[i] = scene->worldAnimated[i] = 1;
}

// A playing scene is closed; the animation stops at its start, super-render
// is off, the script's machine is deleted and the main animation released.
void stopRunningScene(SceneContext* scene)
{
    if (executeScriptSwitch && animationPlaying == 1) sceneClose(1);
    animationTime = 0.0f;
    animationPlaying = 0;
    scene->playedMark = 0;
    mainSceneAnimation.key = mainSceneAnimation.keyCopy = 0;
    applyAnimationKey(-1);
    superRenderBuildSwitch = 0;
    scene->superRendu = 0;
    loadSceneScript(0);
    animationPlaying = 0;
    scene->playedMark = 0;
    animationTime = 0.0f;
    releaseMainAnimation();
}

// The scene is not clean, its texture tone mode and class at their load
// values, the water and reflection effects on their surface.
void resetToneClassAndEffectSurfaces(SceneContext* scene)
{
    scene->sceneCleanFlag = 0;
    setSceneSwitch(scene, kLoadToneMode);
    scene->classScene = 1;
    scene->waterEffectSurface = kEffectSurface;
    scene->waterEffectSurfaceConstant = kEffectSurfaceConstant;
    scene->reflectionEffectSurface = kEffectSurface;
    scene->reflectionEffectSurfaceConstant = kEffectSurfaceConstant;
}

// Lighting after the read: a package without stored lighting gets the
// super-render build; one with it gets its light trees at half reach.
// Without objects there is no lighting to build.
void buildLightingAfterRead(SceneContext* scene, uint8_t result)
{
    if (result == 0) {
        if (scene->worldCount > 0 && scene->superRendu == 1) {
            beginSuperRenderBuild(scene);
            ensureAllBumpPlaceholders(scene);  // a flat bump map for every texture without one
            refreshSceneGeometry(scene);
            while (!superRenderBuildStep(scene)) {
            }
            for (int i = 0; i < countOf(scene->addedCount, kSceneAddedObjects); ++i) recalculateAdded(scene, i);
        } else {
            scene->superRendu = 0;
        }
    } else if (scene->superRendu != 0) {
        buildLoadedLightTrees(scene);
    }
}

// The pad switches the header text names.
void readPadSwitches(SceneContext* scene)
{
    scene->headerText[kSceneHeaderTextSize - 1] = '\0';
    splitPadSwitch = std::strstr(scene->headerText, "SPLITPAD") ? 1 : 0;
    specialPadSwitch = std::strstr(scene->headerText, "SPECIALPAD") ? 1 : 0;
}

// The script text, bounded by the source buffer.
void copyScriptText(const SceneContext* scene)
{
    scriptSource[0] = '\0';
    if (scene->scriptTexts[0] && scene->scriptTexts[0][0]) {
        size_t len = strnlen(scene->scriptTexts[0], kScriptSourceSize - 1);
        std::memcpy(scriptSource, scene->scriptTexts[0], len);
        scriptSource[len] = '\0';
    }
}

// Objects without a valid name are called "WORLD" or "ADDED".
void nameUnnamedObjects(SceneContext* scene, int worlds, int addeds)
{
    for (int i = 0; i < worlds; ++i)
        if (scene->worldObjects[i] && !isValidObjectName(scene->worldObjects[i]->name))
            std::snprintf(scene->worldObjects[i]->name, sizeof scene->worldObjects[i]->name, "WORLD");
    for (int i = 0; i < addeds; ++i)
        if (scene->addedObjects[i] && !isValidObjectName(scene->addedObjects[i]->name))
            std::snprintf(scene->addedObjects[i]->name, sizeof scene->addedObjects[i]->name, "ADDED");
}

// The machine state on, no clones; without super-render the objects' vertex
// buffers go (they are made again when drawn).
void freeBuffersForPlay(SceneContext* scene, int worlds, int addeds)
{
    machineStateSwitch = 1;
    resetAllCloneSlots(scene);
    if (scene->superRendu == 0) {
        for (int i = 0; i < addeds; ++i) freeAddedVertexBuffers(scene, i);
        for (int i = 0; i < worlds; ++i) freeWOVertexBuffers(scene, i);
    }
}

// Navigation objects, shadow from the first light, property settings of the
// added objects, radii.
void linkNavigationAndRadii(SceneContext* scene, int worlds, int addeds)
{
    for (int i = 0; i < worlds; ++i) {
        MeshObject* o = scene->worldObjects[i];
        if (!o) continue;
        o->navObject = findMainAddedByNavNumber(i);
        o->lights[0].shadow = 1;
        o->radius = getObjectRadius(o);
    }
    for (int i = 0; i < addeds; ++i) {
        MeshObject* o = scene->addedObjects[i];
        if (!o) continue;
        o->navObject = findMainAddedByNavAddNumber(i);
        o->lights[0].shadow = 1;
        parseWOProperties(scene, i);
        o->radius = getObjectRadius(o);
    }
}

// "TAG" objects and names holding "NAV" (navigation objects) are hidden
// after the load; each added object's local bounds are those of its placed
// vertices, relative to its position (the recalculation that follows takes
// the box of its own vertices again).
void hideTagsAndMeasureAddedBounds(SceneContext* scene, int addeds)
{
    for (int i = 0; i < addeds; ++i) {
        MeshObject* o = scene->addedObjects[i];
        scene->addedVisible[i] = 1;
        if (!o) continue;
        if (std::strcmp(o->name, "TAG") == 0 || std::strstr(o->name, "NAV")) scene->addedVisible[i] = 0;
        computeObjectWorldVertices(o);
        Vector3 lo{1000000.0f, 1000000.0f, 1000000.0f}, hi{-1000000.0f, -1000000.0f, -1000000.0f};
        for (int v = 0; v < o->vertexCount && o->vertices; ++v) {
            const Vector3& w = o->vertices[v].world;
            lo = {std::min(lo.x, w.x), std::min(lo.y, w.y), std::min(lo.z, w.z)};
            hi = {std::max(hi.x, w.x), std::max(hi.y, w.y), std::max(hi.z, w.z)};
        }
        o->boundsMin = {lo.x - o->position.x, lo.y - o->position.y, lo.z - o->position.z};
        o->boundsMax = {hi.x - o->position.x, hi.y - o->position.y, hi.z - o->position.z};
    }
}

// The loaded scene made ready for play: its header's switches, clean work
// fields, the built-in effects, the base transforms, the script compiled,
// names, face tags, navigation objects, bounds and the metaball settings.
void settleLoadedScene(SceneContext* scene, const RenderDevice* device)
{
    readPadSwitches(scene);
    int worlds = countOf(scene->worldCount, kSceneWorldObjects);
    int addeds = countOf(scene->addedCount, kSceneAddedObjects);
    for (int i = 0; i < worlds; ++i) clearObjectWorkFields(scene->worldObjects[i]);
    for (int i = 0; i < addeds; ++i) clearObjectWorkFields(scene->addedObjects[i]);
    createBuiltInEffects(scene);
    if (sceneNamesMissingTexture(scene, device)) scene->superRendu = 0;
    // The scene render rebuilds the metaball surface from the new objects.
    prepareLoadedScene();
    metaballsChanged = 1;
    if (scene->superRendu == 1) recalculateObjects(scene, 0);
    for (int i = 0; i < addeds; ++i)
        if (scene->addedObjects[i]) parseWOProperties(scene, i);
    copyScriptText(scene);
    // The baked layers of a super-rendered scene.
    if (scene->superRendu == 1) {
        superRenderBuildSwitch = 1;
        buildPlantShadows(scene);
        buildEmittance(scene);
    }
    scene->objectsLoadedFlag = 0;
    resetMainSceneAfterLoad();
    if (scriptSource[0]) loadSceneScript(kCompileScript);
    nameUnnamedObjects(scene, worlds, addeds);
    for (int i = 0; i < worlds; ++i) resetFaceTagsAndBounds(scene->worldObjects[i]);
    for (int i = 0; i < addeds; ++i) resetFaceTagsAndBounds(scene->addedObjects[i]);
    freeBuffersForPlay(scene, worlds, addeds);
    linkNavigationAndRadii(scene, worlds, addeds);
    hideTagsAndMeasureAddedBounds(scene, addeds);
    recalculateObjects(scene, 0);
    // The scene render's metaball settings from the scene's two values.
    metaballPotentialSetting = float(scene->viewParams[0]);
    metaballGridSetting = float(scene->viewParams[1]);
    metaballIntegerSetting = 4;
    mainSceneAnimation.keyCopy = mainSceneAnimation.key;
}

// The load itself; `checked` when packageRefusedBeforeLoad has just passed
// the package, so that the reader does not check it again.
bool loadPackageAt(const char* path, int mode, bool checked)
{
    SceneContext* scene = &mainScene;
    RenderDevice* device = scene->device ? scene->device : &renderDevice;
    // The absolute path must fit, else the load fails before anything changes.
    char absolute[kEnginePathSize];
    if (!absolutePackagePath(path, absolute)) return false;
    releaseDetailsAndVideos(scene, device);
    bool readable = readPackageHeaderAndPreview(path);
    resetAllThunderBanks();
    resizeSurfacesForLoad(scene, device);
    recordLoadMode(scene, mode);
    recordPackageFolderAndName(absolute, mode);
    showAndAnimateAllObjects(scene);
    stopRunningScene(scene);
    resetToneClassAndEffectSurfaces(scene);
    const uint32_t flags = packageLoadFlags(mode);
    uint8_t result = !readable ? kPackageLoadFailed
                     : checked ? loadCheckedScenePackage(scene, absolute, flags)
                               : loadScenePackage(scene, absolute, flags);
    releasePackageCheckScene();  // the engine's loads are far apart: the check scene's pages go back meanwhile
    // The start package must be whole: one whose input ended early (the
    // reader's line says where) starts no scene.
    const bool startCut = mode == 0 && result != kPackageLoadFailed && lastPackageInputEnd().section;
    if (result == kPackageLoadFailed || startCut) {
        reportFailedLoad(path, absolute, mode, readable);
        clearScene(scene, 1);
        scriptSource[0] = '\0';
        resetMainSceneAfterLoad();
        restartFrameTimer();
        return false;
    }
    buildLightingAfterRead(scene, result);
    settleLoadedScene(scene, device);
    // The objects are ready: the clone passes and the added-object refresh,
    // which wait for this, may run from the next frame on.
    scene->objectsLoadedFlag = 1;
    restartFrameTimer();
    return true;
}

}  // namespace

bool loadPackage(const char* path, int mode)
{
    // Another package is checked before the running scene is taken down: a
    // package the reader refuses leaves it playing.
    if (mode == 1) return !packageRefusedBeforeLoad(path, mode) && loadPackageAt(path, mode, true);
    return loadPackageAt(path, mode, false);
}

bool loadCheckedPackage(const char* path, int mode) { return loadPackageAt(path, mode, true); }

bool loadPackageFirst(const char* path) { return loadPackage(path, 0); }
