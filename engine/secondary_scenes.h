// Secondary scenes: further scenes, each with its own SceneContext, program,
// keyframe store, device texture managers and lightmap atlas, held by number
// (0 to 8,191) in secondaryScenes. A script loads them (also in the
// background), compiles their scripts (also on a thread), duplicates,
// registers, steps and frees them. While the engine works on one, the device
// works with its texture resources and currentScene points at its context.
//
// Every routine that takes a scene number checks it (0 to 8,191) and that the
// scene exists. The load thread only reads the package; every device call and
// the after-load steps run on the main thread. The compile thread takes the
// one compile lock of the compiler, as every compile does.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/math3d.h"
#include "render/device/lightmap_atlas.h"
#include "scene/scene_light_swap.h"

struct CloneSlot;
struct RenderDevice;
struct SceneAnimation;
struct SceneContext;
struct ScriptMachine;
struct SecondaryPlacement;
struct TextureManager;

constexpr int kSecondaryScenes = 8192;
constexpr int kSecondaryObjects = 8192;
constexpr int kSecondaryClones = 16384;
constexpr int kSceneStackDepth = 8;
constexpr int kSecondaryLoadPathSize = 2052;
// The path buffer of the synchronous loads: at most 4,095 characters.
constexpr int kSecondaryScenePathSize = 4096;
// A background load's status when the worker could not read the package.
constexpr int32_t kSecondaryLoadFailed = -2;

constexpr bool isSecondarySceneNumber(int n) { return n >= 0 && n < kSecondaryScenes; }

// Per-object state the frame renderers keep while they draw a registered scene.
struct SecondaryDrawState {
    int16_t addedContainer[kSecondaryObjects];
    uint8_t addedVisible[kSecondaryObjects];
    uint8_t addedComputed[kSecondaryObjects];
    int16_t worldLink[kSecondaryObjects];
    uint8_t worldLit[kSecondaryObjects];
    uint8_t worldDrawn[kSecondaryObjects];
};

struct SecondaryScene {
    int32_t number;  // -1 until its creator numbers it
    SceneContext* scene;
    ScriptMachine* machine;
    TextureManager* sceneTextures;
    TextureManager* lightmapTextures;
    SceneAnimation* animation;       // the context's keyframeStore
    LightmapTileList lightmapAtlas;  // the scene's own atlas list
    SecondaryDrawState* drawState;   // zero-filled, made on first use
    Matrix4** worldMatrices;         // 8,192 entries
    Matrix4** addedMatrices;
    CloneSlot** savedClones;  // 16,384 entries, made on first use
    Vector3 baseRotation;
    Vector3 baseTranslation;
    Matrix4 baseMatrix;  // identity
    int32_t savedCloneCount;
    int32_t sourceScene;  // -1 owns its context; else the scene it duplicates
    uint8_t sharedTextures;
    uint8_t lightsOn;
    uint8_t fixedLights;
    uint8_t forceDynamicLights;
    uint8_t duplicateClones;
    uint8_t drawAfter;
    char* compiledText;
    uint8_t compiledWithOpLists;
    Vector4 openDayLightColor;
    Vector3 openDayLightVector;
    Vector4 openAmbient, openAmbientSecond;
    uint8_t sharedObjects;
    uint8_t ready;                  // 1; 0 while a background load is unfinished
    SecondaryPlacement* placement;  // the renderers' per-frame placement, made on first draw
};

extern SecondaryScene* secondaryScenes[kSecondaryScenes];
// The scene n when n numbers an existing scene; null otherwise.
SecondaryScene* secondarySceneAt(int n);

// The device's scene-texture and lightmap-page managers and its atlas list as
// engine set-up found them: the main scene's.
extern TextureManager* mainSceneTextures;
extern TextureManager* mainLightmapTextures;
extern LightmapTileList* mainLightmapAtlas;
void recordMainSceneSet(RenderDevice* device);

// Construction and destruction of the record (bit 0 of the flag frees it).
void SecondaryScene_construct(SecondaryScene* record);
void SecondaryScene_destroy(SecondaryScene* record, int deleteFlag);

// The device works with the scene's textures, pages and atlas; and back.
void switchDeviceToScene(RenderDevice* device, SecondaryScene* s);
void switchDeviceToMain(RenderDevice* device);

// Gives the renderers the registered scenes (scene/secondary_scene_services.h).
void installSecondarySceneServices();

// ---- Background loads ----

struct SecondaryLoadJob {
    // -1 while the worker reads the package; then 0 (kSecondaryLoadFailed
    // when it could not); then the next added object whose vertex buffers the
    // main thread builds. Release stores, acquire loads.
    std::atomic<int32_t> status;
    char path[kSecondaryLoadPathSize];
    const uint8_t* data;
    int32_t length;
    int32_t flags;
    SecondaryScene* secondaryScene;
    SecondaryLoadJob* next;
    SecondaryLoadJob* previous;
};
struct SecondaryLoadJobList {
    SecondaryLoadJob* first;
    SecondaryLoadJob* last;
    SecondaryLoadJob* cursor;
    int32_t count;
    int32_t current;
};
extern SecondaryLoadJobList secondaryLoadJobs;
// A job for scene s: path "%s/%s" of folder and name built bounded; null when
// the path does not fit (the load then fails).
SecondaryLoadJob* newSecondaryLoadJob(SecondaryScene* s, const char* folder, const char* name);
void appendSecondaryLoadJob(SecondaryLoadJob* job);
void unlinkSecondaryLoadJob(SecondaryLoadJob* job);
// True while a job of scene s is in the list.
bool secondarySceneLoadPending(const SecondaryScene* s);
// 1 for a number whose last background load failed (its scene was freed);
// cleared when a scene is made at the number again.
extern uint8_t secondarySceneLoadFailed[kSecondaryScenes];

// Package loads defer their texture uploads to the frames that follow
// (sceneLoadActivateDeferring; a load on the fly sets it). Whether scripts
// compile on a worker is compileScriptsOnWorker (program_switches.h).
extern int32_t deferredSceneLoading;
// The texture-load option bits every secondary package load adds to its
// flags: the main scene's textureLoadMode from engine set-up on, then what
// setupTextureLoadKRU chooses.
extern int32_t secondaryTextureLoadMode;

// ---- Scripts ----

// "{\n", the text, "\n}\n" and a NUL into destination: the text's length + 6
// bytes; returns the bytes written.
int32_t wrapScriptSource(char* destination, const char* text);
// Gives the scene a program compiled from the text: the same text compiled
// again only resets the program's int and float globals; with
// compileScriptsOnWorker on and forceHere 0, the compile runs on a thread and
// the machine's compileState stays 0 until it has linked.
void secondarySceneCompileScript(SecondaryScene* s, const char* text, int forceHere);
// Waits until no background compile is pending on the machine (null: none).
void waitForScriptCompile(ScriptMachine* machine);
// True while a background compile of the machine is pending.
bool scriptCompilePending(const ScriptMachine* machine);
// OPEN() of scene n, after its compile; -1 for a scene that does not exist.
int32_t secondarySceneOpen(int n);

// ---- Making, loading, duplicating, registering ----

// The first half of every routine that makes a scene from a package or a
// text: a new record at n (any scene at n freed first) with its own texture
// managers, or the main scene's with sharedTextures, a new context and store.
// Null for a bad number or no memory.
SecondaryScene* prepareSecondaryScene(int n, bool sharedTextures);
// The tag table (kNoPropNumber), the physics slot numbers (-1) and times (0.0) and the
// filter switches (1) back to their start values.
void resetSecondaryObjectTables(SceneContext* context);
// Every object slot visible and keyframe-animated, the per-frame marks clear.
void resetSecondaryObjectFlags(SceneContext* context);
// The load flags of a secondary load (background adds 0x200000).
uint32_t secondaryLoadFlags();
// Synchronous load of the package folder/name into scene n: 0, or -1 (the
// number left free) when the scene cannot be made or the package not read.
int32_t loadSecondaryScene(int n, const char* folder, const char* name, bool sharedTextures);
// How a synchronous load differs between the loaders.
struct SecondaryLoadChoice {
    bool sharedTextures = false;
    const char* script = nullptr;  // the text given; null: the package's own
    int compileHere = 0;           // 1: compiled at once, whatever the switch
    bool neverDefer = false;       // the load does not defer its uploads
};
int32_t loadSecondarySceneAs(int n, const char* folder, const char* name, const SecondaryLoadChoice& choice);
// Background load: the package is read on a worker thread; the rest happens
// in finishQueuedSceneLoads. 0, or -1 when the scene or the job cannot be made.
int32_t loadSecondarySceneOnTheFly(int n, const char* folder, const char* name);
// The worker of a background load: reads the package only, then status 0.
void secondarySceneLoadThread(SecondaryLoadJob* job);
// The load finish values: object bounds, baseAddedCount, the current scene's
// light threshold, the dynamic-light settings (main thread).
void setSecondaryLoadFinishValues(SceneContext* context);
// The after-load steps (lights, recalculation, properties, per-entry resets,
// the compile, the after-load reset), on the main thread.
void runSecondaryAfterLoadSteps(SecondaryScene* s);
// The same with the script given (null: the package's own) and its compile mode.
void runSecondaryAfterLoadSteps(SecondaryScene* s, const char* script, int compileHere);
// A scene made from a script text (no package): 0, or -1.
int32_t secondarySceneFromText(int n, const char* text);
// Scene copy at number `copy` sharing scn's context, program and textures;
// 0, or -1 for bad numbers, a missing source or copy == scn.
int32_t secondarySceneDuplicate(int copy, int scn);
// Appends the scene to the context's secondarySceneList.
void registerSecondaryScene(SceneContext* context, SecondaryScene* s);
// Removes every node of the scene from the context's list; the count of nodes removed.
int unregisterSecondaryScene(SceneContext* context, SecondaryScene* s);
// Removes the first node of the scene (one registration); 1, or 0 for none.
int unregisterSecondarySceneOnce(SceneContext* context, SecondaryScene* s);

// ---- State, lights, release ----

void secondarySceneRestoreState(SecondaryScene* s);
void secondarySceneSaveState(SecondaryScene* s);
// applySceneLights and restoreDeviceLights: scene/scene_light_swap.h.

// The 1,024 matrices that programs sharing no variables store and read by
// number (secondarySceneSetMatrix, secondarySceneGetMatrix), in engine
// order; each the identity until a program stores one.
constexpr int kSecondarySceneMatrices = 1024;
extern Matrix4 secondarySceneMatrices[kSecondarySceneMatrices];
void initSecondarySceneMatrices();
// Releases scene n: unregistered from every list first; a pending background
// load of it is waited for. Nothing for a free or bad number. When its
// context goes (no duplicate takes it over), whatever points at the context
// is moved off it first: the current scene (and every SceneContextHold)
// goes to the scene that held it (the first whose list registered it: the
// scene a class was made in), else to the main scene; the objects it
// borrowed go back to their lender.
void freeSecondaryScene(int n);

// A scene context kept across a call that may free scenes: the caller's
// current scene around a nested run, the scene a switch left. Should that
// context be released meanwhile, the hold is moved to the scene taking over
// (as the current scene is), or emptied when made with clearOnRelease. Main
// thread; not copied.
class SceneContextHold {
public:
    explicit SceneContextHold(SceneContext* scene = nullptr, bool clearOnRelease = false);
    ~SceneContextHold();
    SceneContextHold(const SceneContextHold&) = delete;
    SceneContextHold& operator=(const SceneContextHold&) = delete;
    SceneContext* get() const { return scene_; }
    void set(SceneContext* scene) { scene_ = scene; }
    // Every hold on `released` moved to `replacement` (or emptied).
    static void moveOff(const SceneContext* released, SceneContext* replacement);

private:
    SceneContext* scene_;
    bool clearOnRelease_;
    SceneContextHold* next_;
    SceneContextHold* previous_;
};
// Scene start (the main scene's, a secondary OPEN): every slot's bone-tree
// entry into the snapshot table, and each world object's position and
// rotation into the base tables.
void snapshotWOPositions(SceneContext* context);
// Every world object below the count that has a bone tree: the tree back to
// its rest pose.
void resetWOBoneTrees(SceneContext* context);
// Scene close (the main scene's, a secondary CLOSE): the world objects back
// on the snapshot their scene start took; where a native replaced an
// object's bone tree the snapshot's comes back, with single-bone weights on
// its vertices and its skinned buffers built again; the snapshot is emptied.
void restoreWOSnapshot(SceneContext* context);

// ---- The step ----

// Numbers of the secondary scenes whose LOOP() runs, innermost last.
extern int32_t sceneStack[kSceneStackDepth];
extern int32_t sceneStackDepth;
// What the running method was called for (objectTypeMethod() gives it to
// the script).
constexpr int32_t kMethodOfAdded = 1;
constexpr int32_t kMethodOfWorld = -1;
constexpr int32_t kMethodOfClone = 666;       // a clone's own method
constexpr int32_t kMethodOfWorldClones = -2;  // the method of a world object, for its clones
constexpr int32_t kMethodOfAddedClones = 2;   // the method of an added object, for its clones
extern int32_t methodObjectKind;
// One step of scene n: camera (optional), LOOP(), object methods, keyframes
// (optional). The result of the keyframe step, or 0; -1 when refused (a bad
// number, no scene, the stack full or the scene already on it).
int32_t secondarySceneStep(int n, bool computeCamera, bool updateCamera, bool animate);
void runObjectMethods(SceneContext* context);
// The keyframe step of currentScene's store: 1 once the time passed its last
// key with SINGLE on, else 0.
int32_t advanceSecondaryAnimation();
