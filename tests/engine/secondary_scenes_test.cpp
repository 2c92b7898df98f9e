// Secondary scenes: compiling (same text again, on a thread beside a
// main-thread compile, OPEN() waiting for it, the step skipping it),
// duplicates and the owner hand-over, the saved clones, nested steps and the
// stack, the values that travel with the current scene, object methods, the
// secondary keyframes, the light swap, shared textures, freeing during a
// background load and a background load of a real package. GL-free (no
// device is set up); runs under TSan.
#include "engine/secondary_scenes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/script_runner.h"
#include "bindings/script_bindings.h"
#include "engine/between_frames.h"
#include "engine/camera_rig.h"
#include "engine/engine_core.h"
#include "engine/keyframe_animation.h"
#include "mesh/mesh_object.h"
#include "render/device/render_device.h"
#include "render/device/texture_manager.h"
#include "scene/engine_globals.h"
#include "scene/program_switches.h"
#include "scene/scene_animation.h"
#include "scene/scene_context.h"
#include "scene/secondary_scene_services.h"
#include "script/compiler/compile_lock.h"
#include "script/compiler/script_machine.h"
#include "script/compiler/script_program_parser.h"
#include "script/runtime/run_script.h"

namespace {

// OPEN() adds 5 and LOOP() adds 1, so the two globals tell how often each ran: opened is 5 after
// one OPEN(), would be 10 after two, and is back at 0 once the globals are reset.
const char* kCounter =
    "int opened;\nint loops;\nvoid OPEN()\n{\nopened = opened + 5;\n}\nvoid LOOP()\n{\nloops = loops + 1;\n}\n"
    "void CLOSE()\n{\n}\n";

// Linear search by name through the machine's globals. A null machine ends the loop before its
// first pass, and entries without a name are skipped. The result points into the machine's own
// table, so it must not be used after the machine is gone.
ScriptVariable* global(ScriptMachine* m, const char* name)
{
    for (int i = 0; m && i < m->globalCount; ++i)
        if (m->globals[i].name && std::strcmp(m->globals[i].name, name) == 0) return &m->globals[i];
    return nullptr;
}

// A missing variable reads as -99999, a value none of the tests expects. A comparison then fails
// with a visible number instead of crashing on a null pointer.
int intGlobal(ScriptMachine* m, const char* name)
{
    ScriptVariable* v = global(m, name);
    return v ? v->intValue : -99999;
}

// The scenes, the current scene, the worker switch and the scene stack are process-wide, so each
// test starts from known values and gives its scenes back. The script runtime and bindings are
// installed once for the whole suite, before any test compiles a text.
class SecondaryScenes : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        installScriptRuntime();
        setEngineScriptLink({registerScriptBindings, scriptRunnerBindingTable});
        scriptRunnerBindingTable();
    }
    void SetUp() override
    {
        currentScene = &mainScene;
        // Compiles run on the calling thread unless a test sets the switch to 1 itself.
        compileScriptsOnWorker.store(0);
        sceneStackDepth = 0;
    }
    void TearDown() override
    {
        // Goes through every number, in use or not, because a failed ASSERT leaves its test early
        // with scenes still registered. A test may therefore leave its scenes to this loop, but
        // must first take out whatever they hold that is not theirs, such as replaced loop
        // functions.
        for (int n = 0; n < kSecondaryScenes; ++n) freeSecondaryScene(n);
        compileScriptsOnWorker.store(0);
        currentScene = &mainScene;
    }
};

TEST_F(SecondaryScenes, WrapAddsSixBytes)
{
    char buffer[64];
    const char* text = "01234567890123456789";
    // The text has 20 characters, the opening "{\n" adds 2 and the closing "\n}\n" adds 3, which
    // makes 25. The returned 26 includes the terminating zero, found at index 25. A caller's
    // buffer therefore needs the text length plus 6.
    EXPECT_EQ(wrapScriptSource(buffer, text), 26);
    EXPECT_EQ(std::string(buffer), std::string("{\n") + text + "\n}\n");
    EXPECT_EQ(buffer[25], '\0');
}

TEST_F(SecondaryScenes, TheSameTextCompiledTwiceOnlyResetsGlobals)
{
    ASSERT_EQ(secondarySceneFromText(3, kCounter), 0);
    SecondaryScene* s = secondarySceneAt(3);
    ScriptMachine* first = s->machine;
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->openFunction, nullptr);
    EXPECT_EQ(secondarySceneOpen(3), 0);
    EXPECT_EQ(intGlobal(first, "opened"), 5);
    // OPEN() has left opened at 5. Compiling the identical text keeps the same machine, so
    // pointers to it stay valid, and only puts the global back to 0.
    secondarySceneCompileScript(s, kCounter, 0);
    EXPECT_EQ(s->machine, first);
    EXPECT_EQ(intGlobal(first, "opened"), 0);
    // Another text: a new program.
    secondarySceneCompileScript(s, "int other;\nvoid OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n", 0);
    // Looked up through s->machine and not through first, so the check holds whether or not the
    // new text brought a new machine object.
    EXPECT_NE(global(s->machine, "other"), nullptr);
    EXPECT_EQ(global(s->machine, "opened"), nullptr);
}

TEST_F(SecondaryScenes, ThreadedCompileMakesOpenWaitAndTheStepSkip)
{
    // A null text still makes a scene. The program comes later, once the worker switch is on, so
    // that its compile starts while this thread holds the lock.
    ASSERT_EQ(secondarySceneFromText(4, nullptr), 0);
    SecondaryScene* s = secondarySceneAt(4);
    compileScriptsOnWorker.store(1);
    {
        // The main thread compiles: the thread's compile waits for the lock.
        std::lock_guard<std::recursive_mutex> hold(scriptCompileLock());
        secondarySceneCompileScript(s, kCounter, 0);
        ASSERT_NE(s->machine, nullptr);
        EXPECT_TRUE(scriptCompilePending(s->machine));
        // A skipped LOOP() is no error: the step returns 0 at once and leaves the program for a
        // later frame.
        EXPECT_EQ(secondarySceneStep(4, false, false, false), 0);  // LOOP() skipped
    }
    // Called only after the block has released the lock, because OPEN() waits for the worker.
    // Inside the block the same call would never return.
    EXPECT_EQ(secondarySceneOpen(4), 0);  // waits for the link
    EXPECT_EQ(s->machine->compileState.load(std::memory_order_acquire), -1);
    EXPECT_EQ(intGlobal(s->machine, "opened"), 5);
    // The step made during the compile was dropped and not kept for later, so loops is still 0.
    // The next step brings it to 1.
    EXPECT_EQ(intGlobal(s->machine, "loops"), 0);
    secondarySceneStep(4, false, false, false);
    EXPECT_EQ(intGlobal(s->machine, "loops"), 1);
}

TEST_F(SecondaryScenes, ThreadedCompileBesideMainThreadCompiles)
{
    compileScriptsOnWorker.store(1);
    // Four compiles are started without waiting for any of them, so some can still be running or
    // queued while this thread compiles below.
    for (int n = 5; n < 9; ++n) ASSERT_EQ(secondarySceneFromText(n, kCounter), 0);
    // Meanwhile the main thread compiles programs of its own.
    for (int i = 0; i < 6; ++i) {
        // Each pass compiles two programs on this thread: one in a machine made and deleted here,
        // one inside runScriptCaptured(). Compiler state shared with the worker without the lock
        // would show up as a wrong result or as a race report.
        ScriptMachine* m = newScriptMachine();
        EXPECT_TRUE(compileScriptText(m, kCounter));
        deleteScriptMachine(m);
        std::string out =
            runScriptCaptured("void OPEN()\n{\n}\nvoid LOOP()\n{\nechoInt(1);\n}\nvoid CLOSE()\n{\n}\n").output;
        EXPECT_EQ(out, "1\n");
    }
    for (int n = 5; n < 9; ++n) {
        EXPECT_EQ(secondarySceneOpen(n), 0);
        // The scenes were made from the same text, yet each has its own globals: a shared machine
        // would have collected 5 from every OPEN().
        EXPECT_EQ(intGlobal(secondarySceneAt(n)->machine, "opened"), 5) << n;
    }
    // Freeing a scene whose compile may still run waits for it.
    ASSERT_EQ(secondarySceneFromText(9, kCounter), 0);
    freeSecondaryScene(9);
    EXPECT_EQ(secondarySceneAt(9), nullptr);
}

TEST_F(SecondaryScenes, DuplicatesHandTheContextOverAndTheLastFreesIt)
{
    ASSERT_EQ(secondarySceneFromText(3, kCounter), 0);
    ASSERT_EQ(secondarySceneDuplicate(5, 3), 0);
    ASSERT_EQ(secondarySceneDuplicate(9, 3), 0);
    // Both pointers are kept to compare with later. The duplicates use this very context and
    // machine, not copies, so the two must outlive scene 3.
    SceneContext* ctx = secondarySceneAt(3)->scene;
    ScriptMachine* machine = secondarySceneAt(3)->machine;
    EXPECT_EQ(secondarySceneAt(5)->scene, ctx);
    EXPECT_EQ(secondarySceneAt(9)->machine, machine);
    // sourceScene holds the number of the scene that owns the context, or -1 in the owner itself.
    EXPECT_EQ(secondarySceneAt(5)->sourceScene, 3);
    // Still 1 after two duplicates, so the field marks that duplicates exist and does not count
    // them.
    EXPECT_EQ(secondarySceneAt(3)->duplicateClones, 1);
    // Freeing the owner passes the context on. Scene 5 becomes the owner, with sourceScene -1, and
    // scene 9 now names 5 instead of 3. Without that second change scene 9 would refer to a number
    // that is free.
    freeSecondaryScene(3);
    ASSERT_NE(secondarySceneAt(5), nullptr);
    EXPECT_EQ(secondarySceneAt(5)->sourceScene, -1);
    EXPECT_EQ(secondarySceneAt(9)->sourceScene, 5);
    EXPECT_EQ(secondarySceneAt(9)->scene, ctx);
    ctx->addedCount = 0;  // the context is still alive and usable
    // Runs OPEN() through the duplicate on the shared machine. The 5 it leaves in opened is read
    // again after scene 5 is freed, which shows that the second hand-over kept the program and its
    // globals too.
    EXPECT_EQ(secondarySceneOpen(9), 0);
    freeSecondaryScene(5);
    EXPECT_EQ(secondarySceneAt(9)->sourceScene, -1);
    EXPECT_EQ(intGlobal(secondarySceneAt(9)->machine, "opened"), 5);
    freeSecondaryScene(9);
    EXPECT_EQ(secondarySceneAt(9), nullptr);
    // Refused numbers and sources.
    EXPECT_EQ(secondarySceneDuplicate(8192, 3), -1);
    EXPECT_EQ(secondarySceneDuplicate(2, -1), -1);
    EXPECT_EQ(secondarySceneDuplicate(2, 3), -1);  // no scene 3
    ASSERT_EQ(secondarySceneFromText(3, nullptr), 0);
    EXPECT_EQ(secondarySceneDuplicate(3, 3), -1);
    // Numbers out of range are ignored. There is no result to compare; the test passes by
    // returning from both calls.
    freeSecondaryScene(-1);
    freeSecondaryScene(8192);
}

// Both scenes work on one context, so what differs between them has to be copied in before a scene
// is used and copied out afterwards. Restore is the copy in, save the copy out.
TEST_F(SecondaryScenes, DuplicatesKeepTheirOwnClonesAndBaseTransform)
{
    ASSERT_EQ(secondarySceneFromText(3, nullptr), 0);
    ASSERT_EQ(secondarySceneDuplicate(5, 3), 0);
    SecondaryScene* a = secondarySceneAt(3);
    SecondaryScene* b = secondarySceneAt(5);
    SceneContext* ctx = a->scene;
    // Slot 0 is put into use by giving it an object number; -1 would mark it free.
    ctx->clones[0].object = 2;
    ctx->clones[0].position = {1, 1, 1};
    ctx->NBClones = 1;
    b->baseTranslation = {0, 7, 0};
    // The first restore makes the table and changes no clone.
    secondarySceneRestoreState(b);
    EXPECT_NE(b->savedClones, nullptr);
    EXPECT_EQ(ctx->clones[0].object, 2);
    EXPECT_FLOAT_EQ(ctx->clones[0].position.x, 1);
    // The restore also writes the scene's own base translation into the shared context, so the
    // context carries the values of whichever scene was restored last.
    EXPECT_FLOAT_EQ(ctx->secondaryBaseTranslation.y, 7);
    // b's clone 0 moves and is saved; a's state comes back with a's restore.
    secondarySceneSaveState(a);  // a: clone 0 at (1, 1, 1)
    ctx->clones[0].position = {9, 9, 9};
    // The context holds x = 9 now and b's table takes it, while a's table keeps the 1 saved before
    // the move. The two restores below then give 1 and 9. With one common table both would give 9.
    secondarySceneSaveState(b);
    secondarySceneRestoreState(a);
    EXPECT_FLOAT_EQ(ctx->clones[0].position.x, 1);
    secondarySceneRestoreState(b);
    EXPECT_FLOAT_EQ(ctx->clones[0].position.x, 9);
    // A saved free slot frees the slot on restore.
    ctx->clones[0].object = -1;
    secondarySceneSaveState(b);
    // The slot is taken again after the save, so the -1 found at the end can only come from b's
    // table.
    ctx->clones[0].object = 4;
    secondarySceneRestoreState(b);
    EXPECT_EQ(ctx->clones[0].object, -1);
}

// Loop functions that are plain routines, to step scenes from inside a step.
struct NestProbe {
    std::vector<int> depths;
    std::vector<int> results;
    int next = -1;
};
// Global because a loop routine receives only its script parameters and has no other way to reach
// the test's data.
NestProbe probe;
// Functions made by fakeLoop(). The test that made them frees them and empties the list, so the
// next test does not free them twice.
std::vector<ScriptFunction*> fakes;

// Stands in for a LOOP(). It takes the running scene from the top of the stack and steps another
// one from there, so each call goes one level deeper until a step is refused or the target does
// not exist. It may only run inside a step, since with an empty stack the index would be -1.
int32_t nestingLoop(ScriptVariable*)
{
    probe.depths.push_back(sceneStackDepth);
    int self = sceneStack[sceneStackDepth - 1];
    int target = probe.next >= 0 ? probe.next : self + 1;
    // Cleared before the nested step, or an inner call would read the same target again.
    probe.next = -1;
    // The result is stored only after the nested step has returned, which is why the deepest
    // call's result comes first.
    if (secondarySceneAt(target)) probe.results.push_back(secondarySceneStep(target, false, false, false));
    return 0;
}

// calloc() leaves every other field zero. nativeKind 1 together with intRoutine makes the function
// run as a plain routine instead of compiled script code. The memory must go back through
// std::free().
ScriptFunction* fakeLoop(int32_t (*routine)(ScriptVariable*))
{
    ScriptFunction* f = static_cast<ScriptFunction*>(std::calloc(1, sizeof(ScriptFunction)));
    f->nativeKind = 1;
    f->intRoutine = routine;
    fakes.push_back(f);
    return f;
}

TEST_F(SecondaryScenes, NestedStepsAndTheStackLimit)
{
    std::vector<ScriptFunction*> saved;
    for (int n = 20; n < 30; ++n) {
        ASSERT_EQ(secondarySceneFromText(n, kCounter), 0);
        ScriptMachine* m = secondarySceneAt(n)->machine;
        // The compiled LOOP() of each machine is kept and put back before the fakes are freed. The
        // machines are released later, in TearDown(), and must not hold pointers to freed
        // functions then.
        saved.push_back(m->loopFunction);
        m->loopFunction = fakeLoop(nestingLoop);
    }
    // Cleared for each run, so depths and results hold only the calls of that run.
    probe = {};
    // Scene 20 steps 21, which steps 22, ...: the ninth nested step is refused.
    EXPECT_EQ(secondarySceneStep(20, false, false, false), 0);
    EXPECT_EQ(probe.depths, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Scenes 20 to 27 fill the depths 1 to 8, and each records one result. Scene 27 gets -1 for
    // trying 28; the seven others get 0, because a refused inner step does not make the outer one
    // fail. Scene 29 exists as well, so it is the limit that ends the chain and not a missing
    // scene.
    ASSERT_EQ(probe.results.size(), 8u);
    EXPECT_EQ(probe.results.front(), -1);  // scene 28 at depth 9, the innermost call
    EXPECT_EQ(probe.results.back(), 0);
    EXPECT_EQ(sceneStackDepth, 0);
    // A scene already on the stack is refused.
    probe = {};
    // Scene 20 tries to step itself at depth 2, far below the limit, so the -1 comes from its
    // being on the stack already.
    probe.next = 20;
    EXPECT_EQ(secondarySceneStep(20, false, false, false), 0);
    ASSERT_EQ(probe.results.size(), 1u);
    EXPECT_EQ(probe.results[0], -1);
    for (int n = 20; n < 30; ++n) secondarySceneAt(n)->machine->loopFunction = saved[n - 20];
    for (ScriptFunction* f : fakes) std::free(f);
    fakes.clear();
    // A negative number and a number without a scene give -1 as well, and nothing is run.
    EXPECT_EQ(secondarySceneStep(-1, false, false, false), -1);
    EXPECT_EQ(secondarySceneStep(31, false, false, false), -1);
}

TEST_F(SecondaryScenes, TheStepExchangesTheCurrentSceneValues)
{
    ASSERT_EQ(secondarySceneFromText(6, nullptr), 0);
    SceneContext* ctx = secondarySceneAt(6)->scene;
    ctx->worldCount = 0;
    ctx->addedCount = 0;
    ctx->followAddedCopy = 1;
    // With speed 10 and timeDT 1 one step adds 0.01, so 9.995 becomes 10.005. That is just past
    // nbFrames = 10, and the very first step reports the end of the keys.
    ctx->animationTimeCopy = 9.995f;
    SceneAnimation* store = ctx->keyframeStore;
    ASSERT_NE(store, nullptr);
    store->present = 1;
    store->nbFrames = 10;
    store->speed = 10;
    singleRunSwitch = 1;
    timeDT = 1.0f;
    // The caller's time differs from the scene's, so a value that is not swapped back shows at
    // once.
    animationTime = 3.0f;
    cameraRig.followAdded = 0;
    mainScene.worldCount = 2;
    // Deliberately different from mainScene.worldCount. After the step the global is 2 and not 77:
    // it is set again from the caller's scene, not from a copy of the old global.
    worldObjectCount = 77;
    // The keys end at T > nbFrames: 1, and again at the next call.
    EXPECT_EQ(secondarySceneStep(6, false, false, true), 1);
    EXPECT_NEAR(ctx->animationTimeCopy, 10.005f, 1e-4);
    EXPECT_EQ(secondarySceneStep(6, false, false, true), 1);
    // Without the keyframe argument the step does not report the end, although the stored time is
    // past it.
    EXPECT_EQ(secondarySceneStep(6, false, false, false), 0);
    EXPECT_FLOAT_EQ(animationTime, 3.0f);
    EXPECT_EQ(currentScene, &mainScene);
    EXPECT_EQ(cameraRig.followAdded, 0);
    EXPECT_EQ(worldObjectCount, 2);  // the caller's count again
    // The scene keeps its own follow value of 1 while the rig shows the caller's 0: the two are
    // exchanged and neither overwrites the other.
    EXPECT_EQ(ctx->followAddedCopy, 1);
    // The camera of a scene step: the scene's camera and viewMatrix.
    cameraRig.mode = 666;
    // Eye at the origin, target 3 units along z. The rig must take the target's z, and the view
    // matrix must have no translation, since the eye is not moved.
    ctx->cameraEye = {0, 0, 0};
    ctx->cameraTarget = {0, 0, 3};
    secondarySceneStep(6, true, false, false);
    EXPECT_FLOAT_EQ(cameraRig.lastTarget.z, 3);
    EXPECT_NEAR(viewMatrix[14], 0.0f, 1e-5);
    // The rig, the main scene's count and the key store go back to idle values, because later
    // tests in the same process use the first two.
    resetCameraRig();
    mainScene.worldCount = 0;
    store->present = 0;
}

// number is the first argument the method received, kind the value of methodObjectKind during that
// call.
struct MethodCall {
    int number, kind;
};
std::vector<MethodCall> methodCalls;
// Reads params[0], so a function that uses this routine must declare at least one parameter.
int32_t recordMethod(ScriptVariable* params)
{
    methodCalls.push_back({params[0].intValue, methodObjectKind});
    return 0;
}

TEST_F(SecondaryScenes, ObjectMethodsRunForVisibleOrAllObjectsAndForClones)
{
    SceneContextPtr ctx = makeSceneContext();
    ASSERT_TRUE(ctx);
    MeshObject objects[8];
    for (MeshObject& o : objects) MeshObject_construct(&o);
    // Both tables point to the same eight objects. The added and world passes therefore differ
    // only in their method tables, visibility and toggles.
    for (int i = 0; i < 8; ++i) ctx->addedObjects[i] = ctx->worldObjects[i] = &objects[i];
    ctx->addedCount = ctx->worldCount = 8;
    ScriptFunction* method = fakeLoop(recordMethod);
    // One int parameter, through which the number of the object or clone reaches the method.
    method->paramCount = 1;
    method->params[0].type = kVarInt;
    ctx->addedMethods[4] = method;
    ctx->worldMethods[7] = method;
    // Only object 4 is hidden, and it is the only added one with a method. Toggle 1 then gives no
    // call, while 258 runs hidden objects too and gives exactly one.
    ctx->addedVisible[4] = 0;
    ctx->methodToggles[0] = 1;
    methodCalls.clear();
    runObjectMethods(ctx.get());
    EXPECT_TRUE(methodCalls.empty());  // hidden
    ctx->methodToggles[0] = 258;
    runObjectMethods(ctx.get());
    ASSERT_EQ(methodCalls.size(), 1u);
    EXPECT_EQ(methodCalls[0].number, 4);
    EXPECT_EQ(methodCalls[0].kind, 1);
    // Clones of world object 7 with the world clone toggle: once per clone.
    ctx->methodToggles[0] = 0;
    ctx->methodToggles[3] = 1;
    for (int c = 0; c < 3; ++c) setCloneSlotDefaults(&ctx->clones[c]);
    ctx->clones[0].object = 7;
    ctx->clones[1].object = -1;  // a free slot: no object, no method
    ctx->clones[2].object = 7;
    ctx->NBClones = 3;
    methodCalls.clear();
    runObjectMethods(ctx.get());
    ASSERT_EQ(methodCalls.size(), 2u);
    // The method gets the clone's number, 0 and 2, and not the object number 7 that both clones
    // share. The kind -2 tells such a call from one for an added object, which had 1.
    EXPECT_EQ(methodCalls[0].number, 0);
    EXPECT_EQ(methodCalls[1].number, 2);
    EXPECT_EQ(methodCalls[1].kind, -2);
    // The context was declared before the objects and is destroyed after them, so its tables are
    // emptied first. Otherwise its release would find pointers to objects that no longer exist.
    for (int i = 0; i < 8; ++i) ctx->addedObjects[i] = ctx->worldObjects[i] = nullptr;
    ctx->addedCount = ctx->worldCount = 0;
    for (MeshObject& o : objects) MeshObject_destruct(&o);
    for (ScriptFunction* f : fakes) std::free(f);
    fakes.clear();
}

TEST_F(SecondaryScenes, LightSwapRoundTripLeavesTheDeviceTableUnchanged)
{
    RenderDevice* device = &renderDevice;
    for (int i = 0; i < 3; ++i) {
        setPointLight(device, i, {(float)i, 1, 2}, 0.5f, 0.25f, 1, 0.1f, 20.0f + i);
        // Only light 1 is on, a pattern that would be lost if the swap restored positions but not
        // the on flags.
        device->lights[i].on = i == 1 ? 1 : 0;
    }
    device->lightCount = 3;
    std::vector<LightRecord> before(device->lights, device->lights + 8);
    SceneContextPtr ctx = makeSceneContext();
    ASSERT_TRUE(ctx);
    ctx->lightCount = 5;
    // More lights than the device has now, so the swap overwrites the three set above and also
    // uses records past the old count.
    for (int i = 0; i < 5; ++i) ctx->lights[i].position = {10.0f + i, 0, 0};
    applySceneLights(ctx.get());
    EXPECT_EQ(device->lightCount, 5);
    EXPECT_FLOAT_EQ(device->lights[4].position.x, 14.0f);
    // The device's light 1 was on and the scene's is not, so the flag is replaced along with the
    // position, not merged.
    EXPECT_EQ(device->lights[1].on, 0);
    restoreDeviceLights();
    EXPECT_EQ(device->lightCount, 3);
    // Compares whole records byte by byte, so any changed field counts. Only the first three
    // matter: records past the restored count of 3 are not in use.
    EXPECT_EQ(std::memcmp(before.data(), device->lights, sizeof(LightRecord) * 3), 0);
    device->lightCount = 0;
}

TEST_F(SecondaryScenes, SharedTextureScenesLeaveTheMainManagersAlone)
{
    // The main managers are exchanged for two local ones, so the test can tell by address who uses
    // them. The old pointers have to be back before the locals go out of scope.
    TextureManager* savedScene = mainSceneTextures;
    TextureManager* savedPages = mainLightmapTextures;
    TextureManager mainTextures, mainPages;
    TextureManager_construct(&mainTextures);
    TextureManager_construct(&mainPages);
    mainSceneTextures = &mainTextures;
    mainLightmapTextures = &mainPages;
    SecondaryScene* shared = prepareSecondaryScene(12, true);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->sceneTextures, &mainTextures);
    SecondaryScene* own = prepareSecondaryScene(13, false);
    ASSERT_NE(own, nullptr);
    // Without sharing, the scene gets a manager of its own, neither null nor the main one.
    EXPECT_NE(own->sceneTextures, &mainTextures);
    EXPECT_NE(own->sceneTextures, nullptr);
    // Scene 12 only borrows the main managers, so freeing it must not release them. Afterwards the
    // device has to point to the main managers again and not to those of the freed scene 13.
    freeSecondaryScene(12);
    freeSecondaryScene(13);
    EXPECT_EQ(mainSceneTextures, &mainTextures);
    EXPECT_EQ(renderDevice.sceneManager, &mainTextures);
    EXPECT_EQ(renderDevice.lightmapManager, &mainPages);
    mainSceneTextures = savedScene;
    mainLightmapTextures = savedPages;
    renderDevice.sceneManager = savedScene;
    renderDevice.lightmapManager = savedPages;
    // The device holds further pointers to the managers besides the two above, and each would be
    // left pointing to a local. The loop variable is a reference to the pointer, since a copy
    // would leave the table as it was.
    for (TextureManager*& alias : renderDevice.sceneManagerAliases) alias = savedScene;
    for (TextureManager*& alias : renderDevice.lightmapManagerAliases) alias = savedPages;
}

// The renderers reach a registered scene through the services the engine
// installs: its context, textures, placement values and placement tables;
// a scene still loading, or a node holding anything but a scene record,
// gives nothing.
TEST_F(SecondaryScenes, TheRenderersReachARegisteredSceneThroughTheServices)
{
    SecondaryScene* s = prepareSecondaryScene(15, true);
    ASSERT_NE(s, nullptr);
    registerSecondaryScene(&mainScene, s);
    // Set before the lookup, which fills r.translation from the record: the y of 2 is expected
    // there.
    s->baseTranslation = {1, 2, 3};
    RegisteredScene r;
    ASSERT_TRUE(registeredSceneOf(mainScene.secondarySceneList.first, &r));
    EXPECT_EQ(r.record, s);
    EXPECT_EQ(r.scene, s->scene);
    ASSERT_NE(r.placement, nullptr);
    EXPECT_EQ(r.placement, s->placement);
    EXPECT_EQ(r.sceneTextures, s->sceneTextures);
    EXPECT_EQ(r.lightmapAtlas, &s->lightmapAtlas);
    EXPECT_FLOAT_EQ(r.translation.y, 2.0f);
    // Restore goes from the scene record to the shared context, here z = 3. Save goes the other
    // way: the 7 written into the context arrives in the record.
    restoreRegisteredState(r);
    EXPECT_FLOAT_EQ(s->scene->secondaryBaseTranslation.z, 3.0f);
    s->scene->secondaryBaseTranslation.x = 7.0f;
    saveRegisteredState(r);
    EXPECT_FLOAT_EQ(s->baseTranslation.x, 7.0f);
    // ready is 0 while a scene loads. The node is still in the list, so the renderers rely on the
    // false result to pass over it.
    s->ready = 0;
    EXPECT_FALSE(registeredSceneOf(mainScene.secondarySceneList.first, &r));
    s->ready = 1;
    // This node holds a context instead of a scene record. It must be refused, or the context's
    // memory would be read as a record.
    SceneListNode other{nullptr, nullptr, s->scene, 0};
    EXPECT_FALSE(registeredSceneOf(&other, &r));
    unregisterSecondaryScene(&mainScene, s);
    freeSecondaryScene(15);
}

TEST_F(SecondaryScenes, FreeingAScenesWaitsForItsRunningLoadAndUnregistersIt)
{
    SecondaryScene* s = prepareSecondaryScene(14, true);
    ASSERT_NE(s, nullptr);
    registerSecondaryScene(&mainScene, s);
    // A scene may be registered more than once, and each call adds a node. Freeing it has to
    // remove both, or the main scene's list would keep a pointer to a freed scene.
    registerSecondaryScene(&mainScene, s);
    EXPECT_EQ(mainScene.secondarySceneList.count, 2);
    SecondaryLoadJob* job = newSecondaryLoadJob(s, ".", "never.pak");
    ASSERT_NE(job, nullptr);
    // The job is only put into the list. The thread below plays the loader and ends the job by
    // storing status 0.
    appendSecondaryLoadJob(job);
    std::atomic<bool> readerDone{false};
    std::thread reader([&] {
        // The pause gives freeSecondaryScene() time to start while the job still counts as
        // running.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        readerDone.store(true);
        // Stored last and with release order: whoever sees status 0 also sees readerDone as true.
        // The thread must not touch the job after this, because the waiting free may delete it at
        // once.
        job->status.store(0, std::memory_order_release);
    });
    freeSecondaryScene(14);
    // True only if the call above waited for the status. Had it returned early, the flag would
    // still be false during the 30 ms pause.
    EXPECT_TRUE(readerDone.load());
    EXPECT_EQ(secondarySceneAt(14), nullptr);
    EXPECT_EQ(secondaryLoadJobs.count, 0);
    EXPECT_EQ(mainScene.secondarySceneList.count, 0);
    reader.join();
}

TEST_F(SecondaryScenes, BackgroundLoadOfARealPackage)
{
    // An array and not a pointer to a literal, because mkdtemp() writes the final name over the X
    // characters.
    char pattern[] = "/tmp/kru-secondary-XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    std::string folder = made;
    std::string source = folder + "/back.kru";
    FILE* f = std::fopen(source.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(kCounter, f);
    std::fclose(f);
    // KRU_PACK is a macro for a string literal and joins its neighbours at compile time. The
    // single quotes keep each path one shell argument.
    std::string command = "'" KRU_PACK "' --unchecked-script -o '" + folder + "/back.pak' --script '" + source + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // 0 means only that the load has started. The scene exists from here on, but is not usable
    // until ready is set.
    ASSERT_EQ(loadSecondarySceneOnTheFly(15, folder.c_str(), "back.pak"), 0);
    SecondaryScene* s = secondarySceneAt(15);
    ASSERT_NE(s, nullptr);
    int frames = 0;
    // The load is completed by finishQueuedSceneLoads() on this thread, so merely sleeping would
    // never make the scene ready. The limit of 10000 passes of at least 1 ms each turns a stuck
    // load into a failure after some ten seconds instead of a hang.
    while (!s->ready && frames < 10000) {
        finishQueuedSceneLoads();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++frames;
    }
    ASSERT_TRUE(s->ready);
    EXPECT_EQ(secondaryLoadJobs.count, 0);
    ASSERT_NE(s->machine, nullptr);
    EXPECT_EQ(secondarySceneOpen(15), 0);
    EXPECT_EQ(intGlobal(s->machine, "opened"), 5);
    // The loaded context takes over the main scene's device.
    EXPECT_EQ(s->scene->device, mainScene.device);
    deferredSceneLoading = 0;
    std::string rm = "rm -rf '" + folder + "'";
    (void)std::system(rm.c_str());
}

}  // namespace

namespace {

TEST(WorldSnapshot, ObjectsWithASnapshotTreeGoBackAndTheSnapshotIsDropped)
{
    SceneContextPtr ctx = makeSceneContext();
    ASSERT_TRUE(ctx);
    MeshObject a, b;
    MeshObject_construct(&a);
    MeshObject_construct(&b);
    // Two vertices, so that the checks on vertices[1] show the restore going past the first one.
    MeshObject_allocate(&a, 2, 0);
    BoneTree* snapshot = reinterpret_cast<BoneTree*>(&b);  // only compared, never read
    ctx->worldObjects[0] = &a;
    ctx->worldObjects[1] = &b;
    ctx->worldCount = 2;
    // Only object 0 gets a snapshot tree, and that pointer decides whether an object is restored.
    // Both objects have a base position, yet only the first goes back to it.
    ctx->boneTreeSnapshot[0] = snapshot;
    ctx->worldBoneTrees[0] = nullptr;  // the scene's script replaced the tree
    ctx->basePositions[0] = {1, 2, 3};
    ctx->basePositions[1] = {4, 5, 6};
    a.position = b.position = {9, 9, 9};
    a.vertices[1].boneIndices[2] = 5;
    a.vertices[1].colour[1] = 0.5f;
    restoreWOSnapshot(ctx.get());
    EXPECT_FLOAT_EQ(a.position.x, 1);
    EXPECT_FLOAT_EQ(b.position.x, 9);  // no snapshot tree: left alone
    // The pointer moves from the snapshot table to the live table. With the snapshot entry now
    // null, the tree has one holder and a second restore would pass the object over.
    EXPECT_EQ(ctx->worldBoneTrees[0], snapshot);
    EXPECT_EQ(ctx->boneTreeSnapshot[0], nullptr);
    // The vertex's bone indices go back to 0 and its colour to 1 in the first component and 0 in
    // the second.
    EXPECT_EQ(a.vertices[1].boneIndices[2], 0);
    EXPECT_FLOAT_EQ(a.vertices[1].colour[0], 1.0f);
    EXPECT_FLOAT_EQ(a.vertices[1].colour[1], 0.0f);
    // The tree is really the address of a local MeshObject, so it must be out of the table before
    // the context is released.
    ctx->worldBoneTrees[0] = nullptr;
    ctx->worldObjects[0] = ctx->worldObjects[1] = nullptr;
    ctx->worldCount = 0;
    MeshObject_release(&a);
    MeshObject_destruct(&a);
    MeshObject_destruct(&b);
}

}  // namespace
