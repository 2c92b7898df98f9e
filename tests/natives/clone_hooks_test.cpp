// The clone hooks: pre-shaders that call the actualClone* natives through
// the binding table while the clone passes and loops draw three clones of
// a cube on the process device. A clone that asks not to be drawn is
// skipped in every pass and the next one draws; isDrawingCloneShadows reads
// 1 only in the shadow-map depth loop (whose shadow pre-shader replaces the
// ordinary one); currentScene, the actual clone and the draw flag are put
// back after each loop, also for a registered secondary scene; a hook that
// deletes the clones' source leaves the pass on no freed object; outside a
// hook the natives act on no clone; a script's hook set by the clone natives
// runs for each clone drawn, a clone in draw mode -1 is neither drawn nor
// visible; and clones of one source share its occlusion record in the pass.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "renderers/clone_passes.h"
#include "renderers/light_pass_constants.h"
#include "scene/scene_context.h"
#include "scene/scene_vertex_buffers.h"
#include "script/compiler/script_machine.h"
#include "tests/natives/native_record.h"
#include "tests/natives/surface_fixture.h"
#include "tests/render/device/test_meshes.h"
#include "tests/renderers/clone_effect_texts.h"
#include "tests/renderers/recording_device.h"
#include "tests/script/runtime/engine_program.h"

namespace {

int32_t callNative(const char* signature, ScriptVariable* cells = nullptr)
{
    const ScriptBinding* r = nativeRecordOf(signature);
    EXPECT_TRUE(r && r->intRoutine) << signature;
    if (!r || !r->intRoutine) return -12345;
    ScriptVariable none[kScriptMaxParams] = {};
    return r->intRoutine(cells ? cells : none);
}

// A vector argument cell over v.
void vectorCell(ScriptVariable* cell, float (&v)[3])
{
    cell->type = kVarStruct;
    cell->structIndex = kStructVector;
    cell->floatData = v;
    cell->intData = reinterpret_cast<int32_t*>(v);
    cell->count = sizeof v;
}

// What one run of a hook saw.
struct Seen {
    int index;        // getActualCloneIndex()
    int shadows;      // isDrawingCloneShadows()
    int flagAtEntry;  // the draw flag as the hook found it
    SceneContext* scene;
    float x;  // getActualCloneCoo(res).x
};
std::vector<Seen> seen;
std::function<void(int index)> onHook;  // extra action per hook run

int32_t recordingHook(ScriptVariable*)
{
    Seen s{};
    s.index = callNative("int getActualCloneIndex()");
    s.shadows = callNative("int isDrawingCloneShadows()");
    s.scene = currentScene;
    s.flagAtEntry = currentScene ? currentScene->actualCloneDoNotDraw : -1;
    float v[3] = {-1, -1, -1};
    ScriptVariable cells[kScriptMaxParams] = {};
    vectorCell(&cells[0], v);
    callNative("int getActualCloneCoo(vector res)", cells);
    s.x = v[0];
    seen.push_back(s);
    // Clone 1 asks not to be drawn, and culls nothing meanwhile.
    if (s.index == 1) {
        callNative("int actualCloneCullOFF()");
        callNative("int actualCloneDoNotDraw()");
    }
    if (onHook) onHook(s.index);
    return 0;
}

int32_t shadowHookRuns = 0;
int32_t shadowHook(ScriptVariable* p)
{
    shadowHookRuns++;
    return recordingHook(p);
}

SceneContext* sceneOfNode(const SceneListNode* node) { return static_cast<SceneContext*>(node->data); }

struct CloneHooks : SurfaceTest {
    SceneContextPtr scene = makeSceneContext();
    SceneContext* s = scene.get();
    SceneContext* savedScene = nullptr;
    bool savedStencil = false;
    VertexBuffer* probe = nullptr;
    VertexBuffer* cube = nullptr;
    MeshObject* source = nullptr;
    ScriptFunction hook{};
    ScriptFunction shadow{};

    void SetUp() override
    {
        SurfaceTest::SetUp();
        RenderDevice* d = &renderDevice;
        savedScene = currentScene;
        savedStencil = d->stencilAvailable;
        d->stencilAvailable = true;
        currentScene = s;
        seen.clear();
        onHook = nullptr;
        shadowHookRuns = 0;
        hook.nativeKind = 1;
        hook.intRoutine = recordingHook;
        shadow.nativeKind = 1;
        shadow.intRoutine = shadowHook;
        setupScene(s);
    }
    void setupScene(SceneContext* sc)
    {
        RenderDevice* d = &renderDevice;
        sc->device = d;
        sc->objectsLoadedFlag = 1;
        if (!probe) {
            probe = new VertexBuffer;
            VertexBuffer_construct(probe);
            probe->device = d;
            fillVertexBufferUnitCube(probe);
            char* message = compileEffect(probe, kCloneFlatEffectText);
            ASSERT_EQ(message, nullptr) << message;
            MeshPtr m = makeCube();
            source = m.release();
            source->drawRadius = 0.87f;
            source->drawFlags = 0;
            source->zBufferEffect = probe;
            source->zBufferMappingEffect = probe;
            for (int k = 0; k < 16; k++) source->lightLinks[k] = source->lightLinks2[k] = -1;
            cube = buildSceneVertexBuffer(d, source,
                                          VB_XYZ | VB_NORMAL | VB_DIFFUSE | VB_TEX0 | VB_VERTEX_UV | VB_VERTEX_MAP);
        }
        for (auto& e : sc->builtInEffects) e = probe;
        sc->addedObjects[0] = source;
        sc->addedVertexBuffers[0] = cube;
        sc->addedCount = 1;
        for (int i = 0; i < 3; i++) {
            CloneSlot& c = sc->clones[i];
            c.object = 0;
            c.sourceKind = 2;
            c.position = {float(2 * i - 2), 0, 0};
            mat4Identity(&c.worldMatrix);
            mat4AddTranslation(&c.worldMatrix, c.position.x, 0, 0);
            c.visible = c.shadowVisible = 1;
            c.forceDraw = 888;
            c.preShader = &hook;
        }
        sc->NBClones = 3;
        setPointLight(d, 0, {0, 0, 0}, 1, 1, 1, 0.1f, 50.0f);
        d->lightCount = 1;
    }
    void TearDown() override
    {
        onHook = nullptr;
        for (SceneContext* sc : {s}) {
            sc->addedObjects[0] = nullptr;
            sc->addedVertexBuffers[0] = nullptr;
            sc->addedCount = 0;
            for (auto& e : sc->builtInEffects) e = nullptr;
        }
        setDrawEffect(&renderDevice, nullptr);
        setCurrentVertexBuffer(&renderDevice, nullptr);
        deleteVertexBuffer(cube);
        deleteVertexBuffer(probe);
        deleteMeshObject(source);
        renderDevice.stencilAvailable = savedStencil;
        renderDevice.lightCount = 0;
        currentScene = savedScene;
        SurfaceTest::TearDown();
    }
    // The clones (by x) the recorded object draws were made at.
    static std::set<int> drawnClones(const recording::Recorder& rec)
    {
        std::set<int> out;
        for (const recording::Draw* d : rec.objectDraws()) out.insert(int(d->world[12] + 2.0f) / 2);
        return out;
    }
    void expectRestored(SceneContext* calling)
    {
        EXPECT_EQ(currentScene, calling);
        EXPECT_EQ(s->actualClone, -1);
        EXPECT_EQ(s->actualCloneDoNotDraw, 0);
        EXPECT_EQ(callNative("int getActualCloneIndex()"), -1);
    }
};

TEST_F(CloneHooks, AClonesHookSkipsItInEveryPassAndTheNextOneDraws)
{
    struct Pass {
        const char* name;
        std::function<bool()> run;
        bool draws;  // the pass draws the other clones with the probe
    };
    const std::vector<Pass> passes = {
        {"base",
         [&] {
             drawClonesPass(s, s);
             return true;
         },
         true},
        // The daylight reaches an outdoor source: its substitute light draws it.
        {"one light",
         [&] {
             source->drawFlags = 2;
             drawClonesLightPass(s, -666, 0, s);
             source->drawFlags = 0;
             return true;
         },
         true},
        {"dynamic light",
         [&] {
             drawClonesForLight(s, 0, 50.0f, s);
             return true;
         },
         true},
        {"depth", [&] { return drawClonesShadowDepth(s, 0, s); }, true},
        {"receive",
         [&] {
             drawClonesShadowMapped(s, -666, s);
             return true;
         },
         true},
        {"volumes", [&] { return drawCloneShadowVolumes(s, -666, s); }, false},
        {"volumes of a light", [&] { return drawCloneShadowVolumesForLight(s, 0, kCloneVolumeReach, s); }, false},
    };
    for (const Pass& p : passes) {
        seen.clear();
        recording::Recorder rec(&renderDevice);
        const bool result = p.run();
        ASSERT_EQ(seen.size(), 3u) << p.name;
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(seen[size_t(i)].index, i) << p.name;
            EXPECT_EQ(seen[size_t(i)].flagAtEntry, 1) << p.name << ": each clone starts with the flag set";
            EXPECT_EQ(seen[size_t(i)].scene, s) << p.name;
            EXPECT_EQ(seen[size_t(i)].x, float(2 * i - 2)) << p.name;
        }
        if (p.draws) {
            EXPECT_EQ(drawnClones(rec), (std::set<int>{0, 2})) << p.name;
        }
        EXPECT_TRUE(result) << p.name;
        expectRestored(s);
    }
}

TEST_F(CloneHooks, DrawingCloneShadowsReadsOneOnlyInTheDepthLoop)
{
    drawClonesPass(s, s);
    drawClonesForLight(s, 0, 50.0f, s);
    drawClonesShadowMapped(s, -666, s);
    drawCloneShadowVolumesForLight(s, 0, kCloneVolumeReach, s);
    for (const Seen& x : seen) EXPECT_EQ(x.shadows, 0);
    seen.clear();
    drawClonesShadowDepth(s, 0, s);
    ASSERT_EQ(seen.size(), 3u);
    for (const Seen& x : seen) EXPECT_EQ(x.shadows, 1);
    EXPECT_EQ(callNative("int isDrawingCloneShadows()"), 0);
    EXPECT_EQ(s->drawingCloneShadows, 0);
    // A shadow pre-shader runs in place of the pre-shader.
    seen.clear();
    s->clones[2].preShaderShadows = &shadow;
    drawClonesShadowDepth(s, 0, s);
    EXPECT_EQ(shadowHookRuns, 1);
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(CloneHooks, ALoopOverASecondarySceneSwitchesAndRestoresTheScene)
{
    SceneContextPtr second = makeSceneContext();
    setupScene(second.get());
    SceneContext* (*savedHook)(const SceneListNode*) = lightPassSceneOf;
    lightPassSceneOf = sceneOfNode;
    SceneListNode node{nullptr, nullptr, second.get(), 0};
    s->secondarySceneList.first = s->secondarySceneList.last = &node;
    s->NBClones = 0;  // only the secondary scene's clones
    drawClonesForLightInScenes(s, 0, 50.0f);
    ASSERT_EQ(seen.size(), 3u);
    for (const Seen& x : seen) EXPECT_EQ(x.scene, second.get());
    EXPECT_EQ(currentScene, s);
    EXPECT_EQ(second->actualClone, -1);
    EXPECT_EQ(second->actualCloneDoNotDraw, 0);
    seen.clear();
    EXPECT_TRUE(drawClonesShadowDepthInScenes(s, 0));
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(currentScene, s);
    // A scene that holds a secondary scene does not reach further.
    seen.clear();
    s->secondaryContext = 1;
    drawClonesForLightInScenes(s, 0, 50.0f);
    EXPECT_TRUE(seen.empty());
    s->secondaryContext = 0;
    s->secondarySceneList.first = s->secondarySceneList.last = nullptr;
    lightPassSceneOf = savedHook;
    second->addedObjects[0] = nullptr;
    second->addedVertexBuffers[0] = nullptr;
    second->addedCount = 0;
    for (auto& e : second->builtInEffects) e = nullptr;
    expectRestored(s);
}

TEST_F(CloneHooks, AHookThatDeletesTheSourceLeavesNoFreedObjectInUse)
{
    // The first hook deletes the added object all three clones show.
    onHook = [&](int index) {
        if (index != 0 || !s->addedObjects[0]) return;
        deleteMeshObject(s->addedObjects[0]);
        s->addedObjects[0] = nullptr;
    };
    recording::Recorder rec(&renderDevice);
    drawClonesPass(s, s);
    EXPECT_TRUE(rec.objectDraws().empty());
    EXPECT_EQ(seen.size(), 3u);
    source = nullptr;  // freed by the hook
    drawClonesForLight(s, 0, 50.0f, s);
    drawClonesShadowDepth(s, 0, s);
    drawClonesShadowMapped(s, -666, s);
    EXPECT_FALSE(drawCloneShadowVolumes(s, -666, s));
    EXPECT_TRUE(rec.objectDraws().empty());
    expectRestored(s);
}

TEST_F(CloneHooks, OutsideAHookTheNativesActOnNoClone)
{
    s->actualClone = -1;
    s->actualCloneDoNotDraw = 1;
    s->actualCloneCull = 0;
    EXPECT_EQ(callNative("int getActualCloneIndex()"), -1);
    EXPECT_EQ(callNative("int actualCloneDoNotDraw()"), 0);
    EXPECT_EQ(callNative("int actualCloneCullCW()"), 0);
    EXPECT_EQ(callNative("int actualCloneCullCCW()"), 0);
    EXPECT_EQ(callNative("int actualCloneCullOFF()"), 0);
    EXPECT_EQ(callNative("int isDrawingCloneShadows()"), 0);
    EXPECT_EQ(s->actualCloneDoNotDraw, 1);
    EXPECT_EQ(s->actualCloneCull, 0);
    float v[3] = {7, 8, 9};
    ScriptVariable cells[kScriptMaxParams] = {};
    vectorCell(&cells[0], v);
    EXPECT_EQ(callNative("int getActualCloneCoo(vector res)", cells), 0);
    EXPECT_EQ(callNative("int getActualCloneRot(vector res)", cells), 0);
    EXPECT_EQ(v[0], 7.0f);
    EXPECT_EQ(v[2], 9.0f);
    // Inside: the culling the hook chose is the record's.
    s->actualClone = 4;
    s->actualCloneRotation = {1, 2, 3};
    EXPECT_EQ(callNative("int actualCloneCullCCW()"), 0);
    EXPECT_EQ(s->actualCloneCull, 2);
    EXPECT_EQ(callNative("int getActualCloneRot(vector res)", cells), 0);
    EXPECT_EQ(v[1], 2.0f);
    EXPECT_EQ(callNative("int getActualCloneIndex()"), 4);
    s->actualClone = -1;
}

TEST_F(CloneHooks, ScriptNumbersAreCheckedWhereTheyAreUsed)
{
    // A shader number beyond the 64 slots draws with the built-in effects;
    // one of the slots with that slot's effect.
    VertexBuffer* own = new VertexBuffer;
    VertexBuffer_construct(own);
    own->device = &renderDevice;
    fillVertexBufferUnitCube(own);
    char* message = compileEffect(own, kCloneFlatEffectText);
    ASSERT_EQ(message, nullptr) << message;
    s->shaderContexts[3] = own;
    s->clones[0].shader = 3;
    s->clones[2].shader = 700;
    {
        recording::Recorder rec(&renderDevice);
        drawClonesPass(s, s);
        std::set<int> withOwn, withBuiltIn;
        for (const recording::Draw* d : rec.objectDraws())
            (d->effect == own ? withOwn : withBuiltIn).insert(int(d->world[12] + 2.0f) / 2);
        EXPECT_EQ(withOwn, (std::set<int>{0}));
        EXPECT_EQ(withBuiltIn, (std::set<int>{2}));
    }
    s->shaderContexts[3] = nullptr;
    setDrawEffect(&renderDevice, nullptr);
    deleteVertexBuffer(own);
    // A hook that names an empty object slot in its place skips the clone.
    s->clones[0].shader = s->clones[2].shader = -1;
    onHook = [&](int index) {
        if (index == 2) currentScene->temporaryCloneWO = 7;
    };
    recording::Recorder rec(&renderDevice);
    drawClonesPass(s, s);
    drawClonesForLight(s, 0, 50.0f, s);
    drawClonesShadowDepth(s, 0, s);
    EXPECT_EQ(drawnClones(rec), (std::set<int>{0}));
}

TEST_F(CloneHooks, VolumesOfAnOutdoorCloneInTheDaylightComeFromTheSubstituteLight)
{
    source->drawFlags = 2;  // outdoor
    s->dayLightVector = {0, -1, 0};
    renderDevice.lightCount = 1;
    EXPECT_TRUE(drawCloneShadowVolumes(s, -666, s));
    EXPECT_EQ(renderDevice.lightCount, 1);
    // The last clone drawn (x = 2) left its substitute in the scratch record.
    const LightRecord& r = renderDevice.lights[1];
    EXPECT_FLOAT_EQ(r.position.x, 2.0f);
    EXPECT_FLOAT_EQ(r.position.y, 100.0f);
    EXPECT_FLOAT_EQ(r.attenuation, 0.1f);
    EXPECT_FLOAT_EQ(r.range, 50.0f);
    // Clones that cast no shadow count for nothing.
    for (int i = 0; i < 3; i++) s->clones[i].castShadow = 0;
    EXPECT_FALSE(drawCloneShadowVolumes(s, -666, s));
    EXPECT_FALSE(drawCloneShadowVolumesForLight(s, 0, kCloneVolumeReach, s));
    // Beyond the reach of 12 a light's volumes leave the clone out.
    for (int i = 0; i < 3; i++) s->clones[i].castShadow = 1;
    setPointLight(&renderDevice, 0, {13.5f, 0, 0}, 1, 1, 1, 0.1f, 50.0f);
    EXPECT_TRUE(drawCloneShadowVolumesForLight(s, 0, kCloneVolumeReach, s));  // clone 2, 11.5 away
    setPointLight(&renderDevice, 0, {14.5f, 0, 0}, 1, 1, 1, 0.1f, 50.0f);
    EXPECT_FALSE(drawCloneShadowVolumesForLight(s, 0, kCloneVolumeReach, s));  // 12.5 and more away
    source->drawFlags = 0;
}

ScriptVariable intCell(int32_t v)
{
    ScriptVariable c{};
    c.type = kVarInt;
    c.intValue = v;
    return c;
}

// A script hook that keeps the order of the clones it ran for.
const char* const kOrderHookProgram =
    "int n;\nint order[8];\nvoid HOOK()\n{\norder[n] = getActualCloneIndex();\nn = n + 1;\n}\n"
    "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";

TEST_F(CloneHooks, AScriptHookRunsForEachCloneDrawnAndDrawModeMinusOneIsNeverDrawn)
{
    ScriptProgram program(kOrderHookProgram);
    ASSERT_EQ(program.messages, "");
    ScriptFunction* savedFunction = currentScriptFunction;
    currentScriptFunction = program.machine->loopFunction;
    for (int i = 0; i < 3; i++) {
        ScriptVariable cells[kScriptMaxParams] = {intCell(i)};
        cells[1].type = kVarText;
        cells[1].text = const_cast<char*>("HOOK");
        EXPECT_EQ(callNative("int setClonePreShader(int clone,char *_func)", cells), 0);
        EXPECT_NE(s->clones[i].preShader, &hook);
    }
    ScriptVariable mode[kScriptMaxParams] = {intCell(1), intCell(-1)};
    EXPECT_EQ(callNative("int setCloneForceDraw(int clone,int draw)", mode), 0);
    {
        recording::Recorder rec(&renderDevice);
        drawClonesPass(s, s);
        EXPECT_EQ(drawnClones(rec), (std::set<int>{0, 2}));
    }
    EXPECT_EQ(program.intGlobal("n"), 2);
    EXPECT_EQ(program.element("order", 0), 0);
    EXPECT_EQ(program.element("order", 1), 2);
    ScriptVariable clone[kScriptMaxParams] = {intCell(1)};
    EXPECT_EQ(callNative("int getCloneVisible(int clone)", clone), 0);
    clone[0].intValue = 2;
    EXPECT_EQ(callNative("int getCloneVisible(int clone)", clone), 1);
    for (int i = 0; i < 3; i++) s->clones[i].preShader = nullptr;  // the program goes before the scene
    currentScriptFunction = savedFunction;
    expectRestored(s);
}

// The camera at z = -10 looking along +z; the source's own sphere lies 30
// behind it. Clone 0 takes that sphere as it is, clone 2 a hundred times
// wider (around the camera's target), clone 1 keeps its ordinary cube.
TEST_F(CloneHooks, ClonesOfOneSourceShareItsOcclusionRecordInThePass)
{
    const Matrix4 savedView = renderDevice.matrices[kViewMatrix];
    mat4Identity(&renderDevice.matrices[kViewMatrix]);
    mat4AddTranslation(&renderDevice.matrices[kViewMatrix], 0, 0, 10);
    s->cameraEye = {0, 0, -10};
    s->cameraTarget = {0, 0, 0};
    source->centre = {0, 0, -40};
    source->centreRadius = 1.0f;
    for (int i = 0; i < 3; i++) {
        s->clones[i].forceDraw = 1;  // drawn when in view, at any distance
        s->clones[i].preShader = nullptr;
    }
    ScriptVariable cells[kScriptMaxParams] = {intCell(0)};
    cells[1].floatValue = 1.0f;
    EXPECT_EQ(callNative("int setCloneOptimizedOclusion(int clone,float mul)", cells), 0);
    source->centreRadius = 5.0f;  // the record is not computed again
    cells[0].intValue = 2;
    cells[1].floatValue = 100.0f;
    EXPECT_EQ(callNative("int setCloneOptimizedOclusion(int clone,float mul)", cells), 0);
    EXPECT_EQ(s->addedOcclusion[0].computed, 1);
    EXPECT_FLOAT_EQ(s->addedOcclusion[0].radius, 1.0f);
    EXPECT_FLOAT_EQ(s->clones[0].occlusionRadius, 1.0f);
    EXPECT_FLOAT_EQ(s->clones[2].occlusionRadius, 100.0f);
    EXPECT_FLOAT_EQ(s->clones[2].occlusionCenter.z, -40.0f);
    EXPECT_EQ(s->clones[1].occlusionOn, 0);
    {
        recording::Recorder rec(&renderDevice);
        drawClonesPass(s, s);
        EXPECT_EQ(drawnClones(rec), (std::set<int>{1, 2}));
    }
    EXPECT_EQ(s->clones[0].visible, 0);
    EXPECT_EQ(s->clones[2].visible, 1);
    renderDevice.matrices[kViewMatrix] = savedView;
}

}  // namespace
