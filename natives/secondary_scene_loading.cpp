// Secondary scene loading natives: the package loaders (own or shared
// textures, the package's script or one given), the scenes made on the
// current scene's objects, the load on the fly with its finish, the release
// and the deferred texture uploads with their switches.
//
// A package name is resolved as "<package folder>/<name>": a file of that
// name stored in the main package is read from its bytes, else the file on
// disk. Every loader reuses or frees what a scene number already holds, as
// its table row says; a reuse answers -1 as a failed load does.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "engine/between_frames.h"
#include "engine/engine_core.h"
#include "engine/scene_settle.h"
#include "engine/secondary_scenes.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/secondary_scene_entry.h"
#include "platform/key_input.h"
#include "scene/scene_context.h"
#include "scene/scene_load_passes.h"
#include "scene/scene_passes.h"
#include "scene/texture_decoding.h"
#include "scene/texture_uploads.h"

namespace {

constexpr int kLoaderPathLimit = 4095;    // characters of "<folder>/<name>"
constexpr int kOnTheFlyPathLimit = 2051;  // the job keeps its path

std::string cellText(ScriptVariable* cell) { return nativeCellText(nativeRunningFunction(), cell); }

// "<package folder>/<name>" when it fits the limit.
bool packagePathFor(const std::string& name, int limit, std::string* path)
{
    *path = std::string(packageFolder) + "/" + name;
    return (int)path->size() <= limit;
}

// The text of script slot `slot` of the current scene: 1 to 3 that slot,
// any other value the package's own (slot 0); null when it has none.
const char* currentSceneScript(int slot)
{
    const SceneContext* ctx = currentScene ? currentScene : &mainScene;
    return ctx->scriptTexts[slot >= 1 && slot <= 3 ? slot : 0];
}

// The path scene s was loaded from: its job's while a background load reads
// it (the worker owns the context until then).
const char* loadedPath(const SecondaryScene* s)
{
    for (SecondaryLoadJob* j = secondaryLoadJobs.first; j; j = j->next)
        if (j->secondaryScene == s) return j->path;
    return s->scene ? s->scene->packagePath : "";
}

// The reuse of a slot loaded from the same path: its package script again.
bool regiveSamePackage(SecondaryScene* s, const std::string& path, int compileHere)
{
    if (!s || !s->scene || path != loadedPath(s)) return false;
    if (!secondarySceneLoadPending(s) && s->scene->scriptTexts[0])
        secondarySceneCompileScript(s, s->scene->scriptTexts[0], compileHere);
    return true;
}

// A loader of a package: a synchronous load with the row's choices.
int32_t loadPackage(int n, const std::string& name, const SecondaryLoadChoice& choice)
{
    if (!isSecondarySceneNumber(n)) return -1;
    std::string path;
    if (!packagePathFor(name, kLoaderPathLimit, &path)) return -1;
    return loadSecondarySceneAs(n, packageFolder, name.c_str(), choice);
}

// secondarySceneLoad, LoadSharedTextures: the same package kept, another freed.
int32_t loadOrRegive(int n, const std::string& name, bool shared)
{
    if (!isSecondarySceneNumber(n)) return -1;
    std::string path;
    if (!packagePathFor(name, kLoaderPathLimit, &path)) return -1;
    SecondaryLoadChoice choice;
    choice.sharedTextures = shared;
    choice.compileHere = shared ? 1 : 0;
    choice.neverDefer = shared;
    if (regiveSamePackage(secondarySceneAt(n), path, choice.compileHere)) return -1;
    return loadPackage(n, name, choice);
}

// The loaders with a script of their own: an occupied slot is re-scripted.
int32_t loadWithScript(int n, const std::string& name, const char* script, bool shared)
{
    if (!isSecondarySceneNumber(n)) return -1;
    std::string path;
    if (!packagePathFor(name, kLoaderPathLimit, &path)) return -1;
    if (SecondaryScene* s = secondarySceneAt(n)) {
        if (s->scene && !secondarySceneLoadPending(s)) {
            resetSecondaryObjectTables(s->scene);
            if (script) secondarySceneCompileScript(s, script, 0);
            s->scene->clonePassActive = 1;
        }
        return -1;
    }
    SecondaryLoadChoice choice;
    choice.sharedTextures = shared;
    choice.neverDefer = shared;
    choice.script = script ? script : "";
    return loadPackage(n, name, choice);
}

// A scene on the current scene's objects, shared textures, the text given.
int32_t sceneFromText(int n, const char* text)
{
    if (!isSecondarySceneNumber(n)) return -1;
    SceneContext* from = currentScene ? currentScene : &mainScene;
    if (SecondaryScene* s = secondarySceneAt(n)) {
        if (s->sharedObjects && s->scene && !secondarySceneRunning(n)) {
            resetAllCloneSlots(s->scene);
            resetSecondaryObjectFlags(s->scene);
            shareSceneObjects(s->scene, from);
            if (text) secondarySceneCompileScript(s, text, 0);
            s->scene->clonePassActive = 1;
        }
        return -1;
    }
    return makeSceneWithoutPackage(n, from, text, 0) ? 0 : -1;
}

// ---- bodies ----

int32_t secondarySceneLoad(ScriptVariable* p) { return loadOrRegive(p[0].intValue, cellText(&p[1]), false); }

int32_t secondarySceneLoadSharedTextures(ScriptVariable* p)
{
    return loadOrRegive(p[0].intValue, cellText(&p[1]), true);
}

int32_t secondarySceneLoadSharedTexturesAndObjects(ScriptVariable* p)
{
    const int n = p[0].intValue;
    if (!isSecondarySceneNumber(n)) return -1;
    const std::string name = cellText(&p[1]);
    std::string path;
    if (!packagePathFor(name, kLoaderPathLimit, &path)) return -1;
    SceneContext* from = currentScene ? currentScene : &mainScene;
    if (SecondaryScene* s = secondarySceneAt(n)) {
        if (s->scene && !secondarySceneLoadPending(s) && !secondarySceneRunning(n)) {
            if (s->sharedObjects) {
                resetAllCloneSlots(s->scene);
                shareSceneObjects(s->scene, from);
            }
            if (s->scene->scriptTexts[0]) secondarySceneCompileScript(s, s->scene->scriptTexts[0], 0);
        }
        return -1;
    }
    SecondaryLoadChoice choice;
    choice.sharedTextures = true;
    choice.neverDefer = true;
    // A load that fails shares nothing: the number is left free.
    if (loadPackage(n, name, choice) != 0) return -1;
    SecondaryScene* s = secondarySceneAt(n);
    if (!s || !s->scene) return -1;
    // The package's own objects are replaced by the current scene's: they
    // go first, or nothing would ever free them.
    releaseWorldAndAddedObjects(s->scene);
    shareSceneObjects(s->scene, from);
    s->sharedObjects = 1;
    return 0;
}

int32_t secondarySceneLoadFromString(ScriptVariable* p)
{
    const std::string script = cellText(&p[2]);
    return loadWithScript(p[0].intValue, cellText(&p[1]), script.c_str(), false);
}

int32_t secondarySceneLoadFromScript(ScriptVariable* p)
{
    return loadWithScript(p[0].intValue, cellText(&p[1]), currentSceneScript(p[2].intValue), false);
}

int32_t secondarySceneLoadSharedTexturesFromString(ScriptVariable* p)
{
    const std::string script = cellText(&p[2]);
    return loadWithScript(p[0].intValue, cellText(&p[1]), script.c_str(), true);
}

int32_t secondarySceneLoadSharedTexturesFromScript(ScriptVariable* p)
{
    return loadWithScript(p[0].intValue, cellText(&p[1]), currentSceneScript(p[2].intValue), true);
}

int32_t secondarySceneFromString(ScriptVariable* p)
{
    const std::string script = cellText(&p[1]);
    return sceneFromText(p[0].intValue, script.c_str());
}

int32_t secondarySceneFromScript(ScriptVariable* p)
{
    return sceneFromText(p[0].intValue, currentSceneScript(p[1].intValue));
}

int32_t secondarySceneLoadOnTheFly(ScriptVariable* p)
{
    const int n = p[0].intValue;
    if (!isSecondarySceneNumber(n)) return -1;
    const std::string name = cellText(&p[1]);
    std::string path;
    if (!packagePathFor(name, kOnTheFlyPathLimit, &path)) return -1;
    if (regiveSamePackage(secondarySceneAt(n), path, 0)) return -1;
    if (secondarySceneRunning(n)) return -1;
    sceneLoadDeferringHeld = true;  // the frames upload the textures in portions
    return loadSecondarySceneOnTheFly(n, packageFolder, name.c_str());
}

int32_t secondarySceneLoadingWithBasicTextures(ScriptVariable* p)
{
    secondaryBasicTextures = p[0].intValue;
    return 0;
}

int32_t secondarySceneFree(ScriptVariable* p)
{
    freeSecondarySceneWhenIdle(p[0].intValue);
    return 0;
}

int32_t secondarySceneDeferring(ScriptVariable* p)
{
    SecondaryScene* s = secondarySceneAt(p[0].intValue);
    if (!s || !s->scene || !s->ready) return 0;
    RenderDevice* device = secondarySceneDevice();
    switchDeviceToScene(device, s);
    if (uploadDeferredSceneTextures(s->scene)) return 1;  // its containers stay bound
    switchDeviceToMain(device);
    return 0;
}

int32_t sceneLoadActivateDeferring(ScriptVariable* p)
{
    if (p[0].intValue == 1) deferredSceneLoading = 1;
    if (p[0].intValue == 0) deferredSceneLoading = 0;
    return 0;
}

int32_t sceneLoadDeferringStart(ScriptVariable* p)
{
    if (p[0].intValue == 1) sceneLoadDeferringHeld = false;
    if (p[0].intValue == 0) sceneLoadDeferringHeld = true;
    return 0;
}

int32_t sceneDeferring(ScriptVariable*)
{
    return uploadDeferredSceneTextures(currentScene ? currentScene : &mainScene) ? 1 : 0;
}

int32_t fullSceneDeferring(ScriptVariable*) { return pollDeferredTextureUploads() ? 1 : 0; }

int32_t secondarySceneLoadTerminate(ScriptVariable*)
{
    while (secondaryLoadJobs.first) {
        finishQueuedSceneLoads();
        if (secondaryLoadJobs.first) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

int32_t secondarySceneLoadFinished(ScriptVariable* p)
{
    const int n = p[0].intValue;
    if (!isSecondarySceneNumber(n)) return 0;
    if (secondarySceneLoadFailed[n]) return -1;
    SecondaryScene* s = secondaryScenes[n];
    return s && s->ready ? 1 : 0;
}

const NativeBody kSecondarySceneLoadingBodies[] = {
    {"int secondarySceneLoad(int scn,char * name)", secondarySceneLoad, nullptr, nullptr},
    {"int secondarySceneLoadSharedTextures(int scn,char * name)", secondarySceneLoadSharedTextures, nullptr, nullptr},
    {"int secondarySceneLoadSharedTexturesAndObjects(int scn,char * name)", secondarySceneLoadSharedTexturesAndObjects,
     nullptr, nullptr},
    {"int secondarySceneLoadFromString(int scn,char * fname,char * script)", secondarySceneLoadFromString, nullptr,
     nullptr},
    {"int secondarySceneLoadFromScript(int scn,char * fname,int script)", secondarySceneLoadFromScript, nullptr,
     nullptr},
    {"int secondarySceneLoadSharedTexturesFromString(int scn,char * fname,char * script)",
     secondarySceneLoadSharedTexturesFromString, nullptr, nullptr},
    {"int secondarySceneLoadSharedTexturesFromScript(int scn,char * fname,int script)",
     secondarySceneLoadSharedTexturesFromScript, nullptr, nullptr},
    {"int secondarySceneFromString(int scn,char * script)", secondarySceneFromString, nullptr, nullptr},
    {"int secondarySceneFromScript(int scn,int script)", secondarySceneFromScript, nullptr, nullptr},
    {"int secondarySceneLoadOnTheFly(int scn,char * name)", secondarySceneLoadOnTheFly, nullptr, nullptr},
    {"int secondarySceneLoadingWithBasicTextures(int onoff)", secondarySceneLoadingWithBasicTextures, nullptr, nullptr},
    {"int secondarySceneFree(int scn)", secondarySceneFree, nullptr, nullptr},
    {"int secondarySceneDeferring(int scn)", secondarySceneDeferring, nullptr, nullptr},
    {"int sceneLoadActivateDeferring(int onoff)", sceneLoadActivateDeferring, nullptr, nullptr},
    {"int sceneLoadDeferringStart(int onoff)", sceneLoadDeferringStart, nullptr, nullptr},
    {"int sceneDeferring()", sceneDeferring, nullptr, nullptr},
    {"int fullSceneDeferring()", fullSceneDeferring, nullptr, nullptr},
    {"int secondarySceneLoadTerminate()", secondarySceneLoadTerminate, nullptr, nullptr},
    {"int secondarySceneLoadFinished(int scn)", secondarySceneLoadFinished, nullptr, nullptr},
};

}  // namespace

const NativeFamily secondarySceneLoadingNativeFamily = {
    "natives/secondary_scene_loading.cpp", kSecondarySceneLoadingBodies,
    (int)(sizeof(kSecondarySceneLoadingBodies) / sizeof(kSecondarySceneLoadingBodies[0]))};
