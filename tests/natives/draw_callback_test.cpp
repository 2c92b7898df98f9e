// The draw-callback natives over a scene the test builds, drawing into the
// 256 x 256 SECONDARY1 surface of the process's device: the selection and
// its refusals through scripts, the order of the one draw
// step seen by a recording shader function, the buffer each kind and clone
// type draws, the faces-only count and its restore, a secondary scene's
// texture managers switched in and back, the palette, the owner-function
// pose, and a unit cube put on the surface by a whole script sequence.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/matrix4.h"
#include "engine/secondary_scenes.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "natives/draw_callbacks.h"
#include "render/device/adjacency_buffers.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/texture_manager.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "render/shaderscript/shader_compiler.h"
#include "scene/scene_context.h"
#include "scene/scene_vertex_buffers.h"
#include "script/compiler/script_machine.h"
#include "tests/mesh/bone_fixtures.h"
#include "tests/natives/native_record.h"
#include "tests/natives/script_cases.h"
#include "tests/natives/surface_fixture.h"
#include "ui/text3d.h"

namespace {

// Clip position = vertex x WORLD, a flat colour; a four-matrix palette the
// palette tests read back.
const char* const kFlatEffect = R"FX([VERTEXFORMAT]
    XYZ NORMAL TEX0
[DEFINES]
    MATRIX WORLD;
    MATRIX PALETTE[4];
    PSVECTOR Color;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        oPos = iPos *4 WORLD;
    [SHADER]
        Out = Color;
[RENDER_STATE]
    ZBuffer False
[END]
)FX";

// What the recording shader function saw.
struct Seen {
    // Stays 0 when a draw stops before the shader function, which is how the tests show that a
    // cleared slot draws nothing.
    int calls = 0;
    VertexBuffer* boundEffect = nullptr;  // the device's draw effect when it ran
    // The start value equals what constantValue gives for a missing constant, so -1 means either
    // that the function has not run or that the effect has no "Interpolant".
    float interpolant = -1;
    TextureManager* manager = nullptr;
    // The device's draw-call counter on entry. A 0 here with a count of 1 afterwards proves that
    // the function ran ahead of the draw.
    int drawsBefore = 0;
};
// Global because recordingShader is reached through a plain function pointer and gets no fixture
// to write into. SetUp clears it for each test, and a test that checks a second draw has to clear
// it again itself.
Seen seen;
// The effect recordingShader reads and fills. SetUp points it at the fixture's effect, and it has
// to be set before a draw runs the function.
VertexBuffer* recordingEffect = nullptr;

// Returns the first component of the named constant, or -1 when the effect has none of that name,
// so a test value must differ from -1 to mean anything.
float constantValue(VertexBuffer* e, const char* name)
{
    EffectConstant* c = findEffectConstant(e->compiler, name);
    return c ? c->vector[0] : -1.0f;
}

// Takes the place of a script's shader function. It first records the device as the draw step left
// it and then gives the effect its constants, so what it records is free of its own changes.
int32_t recordingShader(ScriptVariable*)
{
    seen.calls++;
    seen.boundEffect = renderDevice.drawEffectOverride;
    seen.interpolant = constantValue(recordingEffect, "Interpolant");
    seen.manager = renderDevice.sceneManager;
    seen.drawsBefore = renderDevice.drawCounters[kStatDrawCalls];
    // kFlatEffect multiplies positions by WORLD and outputs Color, so both are supplied here
    // before the draw that follows. The red makes the drawn pixels recognisable.
    setEffectWorld(recordingEffect, "WORLD");
    setEffectVectorXYZW(recordingEffect, "Color", 1, 0, 0, 1);
    return 0;
}

// Runs each test against a scene context of its own, installed as currentScene, with an effect
// compiled into shader slot 2. The scene tables hold raw pointers, while the fixture owns what
// they point at through the two lists below. A test that stores something with a shorter life in
// the scene, such as a bone tree, has to take it out before its body ends.
struct DrawCallbacks : SurfaceTest {
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    VertexBuffer* effect = nullptr;
    // TearDown deletes each buffer listed here. A buffer the test allocates itself, or one the
    // drawing code makes during a test, must be added exactly once or be deleted by the test.
    std::vector<VertexBuffer*> buffers;
    std::vector<MeshObject*> meshes;
    // A ScriptFunction that leads to recordingShader, so tests can draw without a compiled script
    // function.
    std::unique_ptr<ScriptFunction> shader = std::make_unique<ScriptFunction>();

    void SetUp() override
    {
        SurfaceTest::SetUp();
        saved = currentScene;
        currentScene = scene.get();
        // The selection is global state, so whatever an earlier test chose is dropped before this
        // one starts.
        resetDrawCallbackState();
        effect = new VertexBuffer();
        VertexBuffer_construct(effect);
        fillVertexBufferUnitCube(effect);
        char* message = compileEffect(effect, kFlatEffect);
        // compileEffect returns null on success and the error text otherwise, so a failure prints
        // the compiler's own message.
        ASSERT_EQ(message, nullptr) << message;
        // Slot 2 is the one chooseRecordingShader picks and the one most scripts here name in
        // drawAddedSetShader.
        scene->scriptShaders[2] = {1, effect, {}};
        recordingEffect = effect;
        seen = Seen{};
        // With this kind and intRoutine set, calling the function runs the C++ routine below.
        shader->nativeKind = 1;
        shader->intRoutine = recordingShader;
    }
    // Undoes SetUp in an order that leaves no pointer behind: first the selection, then the
    // scene's tables, then the objects they pointed at, and last the current scene. The fixture's
    // scene is destroyed after this returns and must not find deleted buffers in its tables.
    void TearDown() override
    {
        // The selection may still point at the fixture's shader function, which dies with the
        // fixture.
        resetDrawCallbackState();
        for (int n = 0; n < kSceneAddedObjects; n++) {
            scene->addedVertexBuffers[n] = scene->addedMorphBuffers[n] = scene->addedDiffuseBuffers[n] = nullptr;
            scene->addedObjects[n] = nullptr;
        }
        for (int n = 0; n < kSceneWorldObjects; n++) {
            scene->worldVertexBuffers[n] = scene->worldShadowBuffers[n] = scene->worldFaceNormalBuffers[n] = nullptr;
            scene->worldObjects[n] = nullptr;
            scene->worldBoneTrees[n] = nullptr;
        }
        scene->addedCount = scene->worldCount = 0;
        for (VertexBuffer* b : buffers) deleteVertexBuffer(b);
        for (MeshObject* m : meshes) deleteMeshObject(m);
        scene->scriptShaders[2] = {0, nullptr, {}};
        deleteVertexBuffer(effect);
        // Put back before the fixture's own scene is destroyed, so currentScene does not point at
        // a dead context.
        currentScene = saved;
        SurfaceTest::TearDown();
    }
    // The returned buffer is already listed for deletion. The caller just stores it in a scene
    // table and must not delete it.
    VertexBuffer* cube()
    {
        auto* b = new VertexBuffer();
        VertexBuffer_construct(b);
        fillVertexBufferUnitCube(b);
        buffers.push_back(b);
        return b;
    }
    // Appends to the added objects, so the first call in a test makes object 0 and the second
    // object 1. The mesh has three vertices and the given number of faces, which the faces-only
    // draw uses as its triangle count.
    MeshObject* addedObject(int faces)
    {
        MeshObject* o = newMeshObject();
        MeshObject_allocate(o, 3, faces);
        meshes.push_back(o);
        scene->addedObjects[scene->addedCount++] = o;
        return o;
    }
    // The selection with the recording function on slot 2 and a 0.5 scale.
    void chooseRecordingShader()
    {
        // Written straight into the state, so it has to follow the selection: selecting an object
        // sets the slot back to -1 and the draw would then do nothing.
        drawCallbackState.drawShaderSlot = 2;
        drawCallbackState.drawShaderFunction = shader.get();
        mat4Identity(&drawCallbackState.drawMatrix);
        // The unit cube then covers clip -0.25 to 0.25, which is columns 96 to 160 of the 256-wide
        // surface.
        mat4MulScale(&drawCallbackState.drawMatrix, 0.5f, 0.5f, 0.5f);
    }
    // A running total that several tests compare with absolute numbers, so it has to be 0 when a
    // test begins.
    int draws() const { return renderDevice.drawCounters[kStatDrawCalls]; }
    // This total also adds up over draws. A test that measures one draw sets the counter to 0 just
    // before it.
    int triangles() const { return renderDevice.drawCounters[kStatTriangles]; }
};

// Runs the statements as the body of a program's OPEN and returns what it printed. Each call is a
// program of its own: the object selection outlives it, but a shader function chosen from its
// script is forgotten when it ends. A bad exit code is reported without stopping the test, so the
// output is still compared.
std::string runScript(const std::string& globals, const std::string& statements)
{
    ScriptRunCapture r = runOpenBody(globals, statements);
    EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
    return r.output;
}

TEST_F(DrawCallbacks, BadNumbersSelectNothingAndAreRefused)
{
    // A valid choice made first, so that the refusals have something they could wrongly overwrite.
    runScript("", "drawCloneSetWO(3);");
    ASSERT_EQ(drawCallbackState.kind, DrawKind::Clone);
    const ScriptCase cases[] = {
        {"", "echoInt(drawAddedSetWO(8192));echoInt(drawAddedSetWO(-1));echoInt(drawWorldSetWO(8192));",
         "-1\n-1\n-1\n"},
        {"", "echoInt(drawCloneSetWO(16384));echoInt(drawCloneEdgesSetWO(-1));", "-1\n-1\n"},
        {"", "echoInt(drawSecondaryCloneSetWO(0,1));echoInt(drawSecondaryAddedSetWO(8193,1));", "-1\n-1\n"},
        {"", "echoInt(drawSecondaryCloneSetWO(5,16384));echoInt(drawTreeSetWO(9000));", "-1\n-1\n"},
        // A slot outside 0..63 is refused; an empty slot keeps the choice.
        {"int F()\n{\nreturn 0;\n}\n", "echoInt(drawAddedSetShader(64,\"F\"));echoInt(drawAddedSetShader(-1,\"F\"));",
         "-1\n-1\n"},
        {"int F()\n{\nreturn 0;\n}\n", "echoInt(drawAddedSetShader(5,\"F\"));echoInt(drawAddedSetShaderPtr(70,65536));",
         "0\n-1\n"},
    };
    expectCases(cases);
    // None of them changed the clone selection, nor chose a slot.
    EXPECT_EQ(drawCallbackState.kind, DrawKind::Clone);
    // Still the 3 of the first script, after refused numbers for added, world, tree and secondary
    // objects.
    EXPECT_EQ(drawCallbackState.drawObject, 3);
    // Slot 5 was in range and returned 0, yet it is empty, so it was not chosen either. -1 stands
    // for no slot.
    EXPECT_EQ(drawCallbackState.drawShaderSlot, -1);
}

TEST_F(DrawCallbacks, CloneTypeIsMinusOneAfterAnAddedSelection)
{
    // The type a script reads back is the clone slot's sourceKind. Selecting added object 4
    // afterwards uses the same number, so the -1 can only come from the kind of selection.
    scene->clones[4].sourceKind = 2;
    EXPECT_EQ(runScript("",
                        "echoInt(drawCloneSetWO(4));echoInt(drawCloneGetType());"
                        "drawAddedSetWO(4);echoInt(drawCloneGetType());"),
              "0\n2\n-1\n");
    // A secondary scene that does not exist: no type.
    EXPECT_EQ(runScript("", "drawSecondaryCloneSetWO(77,4);echoInt(drawCloneGetType());echoInt(drawCloneDraw());"),
              "-1\n0\n");
}

TEST_F(DrawCallbacks, SelectClearsTheShaderAndKeepsTheMatrix)
{
    addedObject(12);
    scene->addedVertexBuffers[0] = cube();
    const std::string globals = "int SHADE()\n{\nechoInt(7);\nreturn 0;\n}\n";
    // Selected again after the shader choice: no slot, nothing drawn, the
    // function does not run; chosen again, it draws.
    EXPECT_EQ(runScript(globals,
                        "drawAddedSetWO(0);echoInt(drawAddedSetShader(2,\"SHADE\"));"
                        "drawAddedSetWO(0);echoInt(drawAddedDraw());"
                        "echoInt(drawAddedSetShader(2,\"SHADE\"));echoInt(drawAddedDraw());"),
              "0\n0\n0\n7\n0\n");
    // Two draws were asked for and one happened. The printed values are 0 for the choice, 0 for
    // the draw without a slot, 0 for the second choice, 7 from SHADE, and 0 for the draw that ran
    // it.
    EXPECT_EQ(draws(), 1);
    // The program is gone: so is the selection that pointed into it.
    EXPECT_EQ(drawCallbackState.drawShaderFunction, nullptr);
    EXPECT_EQ(drawCallbackState.drawShaderSlot, -1);
    // A select keeps the matrix and the function, and clears the slot.
    chooseRecordingShader();
    // The native is looked up by its declaration and called directly, so no program starts or ends
    // between the choice above and the checks below.
    const ScriptBinding* select = nativeRecordOf("int drawAddedSetWO(int wo)");
    ASSERT_NE(select, nullptr);
    ASSERT_NE(select->intRoutine, nullptr);
    ScriptVariable cells[kScriptMaxParams] = {};
    cells[0].intValue = 0;
    EXPECT_EQ(select->intRoutine(cells), 0);
    EXPECT_EQ(drawCallbackState.drawShaderSlot, -1);
    EXPECT_EQ(drawCallbackState.drawShaderFunction, shader.get());
    // The 0.5 scale is still in the matrix after the select, and element 15 stays 1 because the
    // scale touches the axes alone.
    EXPECT_FLOAT_EQ(drawCallbackState.drawMatrix.m[0], 0.5f);
    EXPECT_FLOAT_EQ(drawCallbackState.drawMatrix.m[15], 1.0f);
    drawSelection();
    // The function pointer is still set here, so the cleared slot alone is enough to stop the
    // draw.
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(draws(), 1);
}

TEST_F(DrawCallbacks, AnEmptySlotOrAnUnknownFunctionKeepsTheChoice)
{
    addedObject(12);
    scene->addedVertexBuffers[0] = cube();
    const std::string globals =
        "int SHADE()\n{\nechoInt(7);\nreturn 0;\n}\nint OTHER()\n{\nechoInt(8);\nreturn 0;\n}\n";
    // Slot 5 is empty, NOPE is no function: slot 2 with SHADE stays chosen;
    // a handle below the function base changes nothing either.
    EXPECT_EQ(runScript(globals,
                        "drawAddedSetWO(0);echoInt(drawAddedSetShader(2,\"SHADE\"));"
                        "echoInt(drawAddedSetShader(5,\"OTHER\"));echoInt(drawAddedSetShader(2,\"NOPE\"));"
                        "echoInt(drawAddedSetShaderPtr(2,3));echoInt(drawAddedDraw());"),
              "0\n0\n0\n0\n7\n0\n");
    // All four choices return 0, whether taken or ignored, so the return value does not tell them
    // apart. The printed 7, and no 8, shows that SHADE stayed chosen.
    EXPECT_EQ(draws(), 1);
}

TEST_F(DrawCallbacks, TheFunctionRunsBeforeTheEffectIsBoundAndItsConstantIsDrawn)
{
    MeshObject* o = addedObject(12);
    o->keyCount = 1;  // a morphing object: "Interpolant" comes first
    VertexBuffer* vb = cube();
    // A value that cannot be confused with the -1 constantValue gives when the constant is absent.
    // The draw step passes it from the buffer to the effect before calling the function.
    vb->interpolant = 0.25f;
    scene->addedVertexBuffers[0] = vb;
    // DrawKind::None selects the plain added object, whose buffer comes from addedVertexBuffers.
    selectDrawObject(0, DrawKind::None);
    chooseRecordingShader();
    EXPECT_EQ(drawSelection(), 0);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.boundEffect, nullptr);
    EXPECT_EQ(seen.drawsBefore, 0);
    EXPECT_FLOAT_EQ(seen.interpolant, 0.25f);
    EXPECT_EQ(draws(), 1);
    EXPECT_EQ(renderDevice.drawEffectOverride, nullptr);  // unbound after the draw
    const std::vector<uint8_t> px = pixels();
    // Pixels are four bytes with red first and alpha last. Column and row 128 lie inside the 96 to
    // 160 the halved cube covers, while an alpha of 0 marks a pixel no draw touched.
    const uint8_t* centre = at(px, 128, 128);
    EXPECT_EQ(centre[0], 255);  // the function's red
    EXPECT_EQ(centre[1], 0);
    EXPECT_EQ(at(px, 4, 4)[3], 0);  // outside the half-size cube
}

TEST_F(DrawCallbacks, AScriptPlacesShadesAndDrawsAUnitCubeOnTheSurface)
{
    addedObject(12);
    scene->addedVertexBuffers[0] = cube();
    // Clip space is the world (the effect applies WORLD only): the cube of
    // side 1 halved, turned 45 degrees about z and moved right by 0.5 is a
    // diamond of half-diagonal 0.25 sqrt 2 around clip (0.5, 0). The
    // function gives the effect the device's world matrix and a blue.
    const std::string globals =
        "int SHADE()\n{\nsetWorld(2,\"WORLD\");\nsetVectorXYZW(2,\"Color\",0.0,0.0,1.0,1.0);\nreturn 0;\n}\n";
    EXPECT_EQ(runScript(globals,
                        "echoInt(drawAddedSetWO(0));drawAddedSetPosition(0.5,0,0);"
                        "drawAddedSetRotation(0,0,45);drawAddedSetScale(0.5,0.5,0.5);"
                        "drawAddedCalculateMatrix();echoInt(drawAddedSetShader(2,\"SHADE\"));"
                        "echoInt(drawAddedDraw());"),
              "0\n0\n0\n");
    EXPECT_EQ(draws(), 1);
    const std::vector<uint8_t> px = pixels();
    // Clip (x, y) is column (x + 1) 128, row (1 - y) 128.
    auto column = [](float x) { return int((x + 1.0f) * 128.0f); };
    // Rows count downwards while clip y points up, hence the flip: y = 0.3 gives 0.7 x 128 = 89.6,
    // so row 89, above the middle row 128.
    auto row = [](float y) { return int((1.0f - y) * 128.0f); };
    // A point is inside the diamond when |x - 0.5| + |y| is below about 0.354. So (0.8, 0) gives
    // 0.3 and is inside, and (0.7, 0.2) gives 0.4 and is outside. Together the points would catch
    // a missing turn, move or scale.
    struct Probe {
        float x, y;
        bool inside;
    } probes[] = {
        {0.5f, 0.0f, true},   {0.8f, 0.0f, true},   // beyond the unturned square, inside the diamond's tip
        {0.5f, 0.3f, true},   {0.7f, 0.2f, false},  // inside the unturned square, off the diamond
        {0.3f, -0.2f, false}, {0.0f, 0.0f, false},  // where the cube would be without its move
        {0.95f, 0.0f, false},                       // past the tip: the half size
    };
    for (const Probe& p : probes) {
        const uint8_t* c = at(px, column(p.x), row(p.y));
        if (p.inside) {
            EXPECT_EQ(c[2], 255) << p.x << ", " << p.y;
            EXPECT_EQ(c[0], 0) << p.x << ", " << p.y;
        } else {
            // Nothing was drawn here, so the alpha is still 0. Testing the blue byte alone would
            // not tell an empty pixel from one drawn in another colour.
            EXPECT_EQ(c[3], 0) << p.x << ", " << p.y;
        }
    }
}

TEST_F(DrawCallbacks, EachKindDrawsItsBuffer)
{
    // Four faces, fewer than the cube buffer has triangles, so the faces-only draw gives a count
    // of its own.
    MeshObject* o = addedObject(4);
    VertexBuffer* plain = cube();
    VertexBuffer* shadow = cube();
    VertexBuffer* diffuse = cube();
    scene->addedVertexBuffers[0] = plain;
    scene->addedMorphBuffers[0] = shadow;
    scene->addedDiffuseBuffers[0] = diffuse;
    const int full = shadow->indexCount;
    // Four faces take 4 x 3 = 12 indices. The whole buffer must hold more, or the Shadow and
    // ShadowFacesOnly cases could not be told apart.
    ASSERT_GT(full, 12);
    struct Case {
        DrawKind kind;
        int triangles;
    } cases[] = {
        {DrawKind::None, plain->indexCount / 3},
        {DrawKind::Diffuse, diffuse->indexCount / 3},
        {DrawKind::Shadow, full / 3},
        {DrawKind::ShadowFacesOnly, o->faceCount},
        {DrawKind::Shadow, full / 3},  // the full count is back
    };
    for (const Case& c : cases) {
        renderDevice.drawCounters[kStatTriangles] = 0;
        selectDrawObject(0, c.kind);
        chooseRecordingShader();
        drawSelection();
        EXPECT_EQ(triangles(), c.triangles) << int(c.kind);
        // The faces-only draw lowers the count for its one draw, so it has to be back at the full
        // value after each case, whichever kind was drawn.
        EXPECT_EQ(shadow->drawIndexCount, full);
    }
    // World objects: the draw buffer when smoothed, else the white copy.
    VertexBuffer* world = cube();
    VertexBuffer* white = cube();
    scene->worldVertexBuffers[1] = world;
    scene->worldFaceNormalBuffers[1] = white;
    selectDrawObject(1, DrawKind::World);
    chooseRecordingShader();
    // One draw from each of the five cases above. The world checks below count on from here.
    EXPECT_EQ(draws(), 5);
    drawSelection();
    EXPECT_EQ(draws(), 6);
    // With smoothing off the white copy is the one drawn, so removing it leaves nothing to draw
    // although worldVertexBuffers[1] is still set. Turning smoothing on below then brings that
    // buffer into use.
    scene->worldFaceNormalBuffers[1] = nullptr;
    drawSelection();  // no white copy: nothing
    EXPECT_EQ(draws(), 6);
    scene->package.smoothing[1] = 1;
    drawSelection();
    EXPECT_EQ(draws(), 7);
    scene->package.smoothing[1] = 0;
}

// The 3D text gen3DText leaves: code -777 draws its buffer, -778 its whole
// shadow-volume buffer and -779 that buffer's faces only.
TEST_F(DrawCallbacks, TheTextsBuffersAreDrawnByTheirCodes)
{
    // The text's buffers and face count are globals that stay after this program ends, which lets
    // the later scripts select them.
    runScript("", "setFont3DText(\"DejaVuSans.ttf\");gen3DText(\"KRU\", 0, 0, 0, 15, 100, 800, 2, 1.0);");
    ASSERT_NE(text3DVertexBuffer, nullptr);
    ASSERT_NE(draw3DTextEdgesBuffer, nullptr);
    const int faces = draw3DTextEdgesFaces;
    ASSERT_GT(faces, 0);
    struct Case {
        const char* select;
        int triangles;
    } cases[] = {
        {"drawAddedSet3DText();", text3DVertexBuffer->indexCount / 3},
        {"drawAddedSet3DTextEdges(0);", draw3DTextEdgesBuffer->indexCount / 3},
        {"drawAddedSet3DTextEdges(1);", faces},
        {"drawAddedSet3DTextEdges(0);", draw3DTextEdgesBuffer->indexCount / 3},  // the full count is back
    };
    // The whole shadow volume must have more triangles than its faces alone, or the two edge codes
    // would give the same count.
    ASSERT_GT(draw3DTextEdgesBuffer->indexCount / 3, faces);
    for (const Case& c : cases) {
        runScript("", c.select);
        renderDevice.drawCounters[kStatTriangles] = 0;
        // Chosen after the script has run, since the script's select clears the slot.
        chooseRecordingShader();
        drawSelection();
        EXPECT_EQ(triangles(), c.triangles) << c.select;
    }
    // The fixture takes over both buffers for deletion, and the globals are set to null before
    // shutdownText3D so that it does not meet them again.
    buffers.push_back(text3DVertexBuffer);
    buffers.push_back(draw3DTextEdgesBuffer);
    text3DVertexBuffer = draw3DTextEdgesBuffer = nullptr;
    draw3DTextEdgesFaces = 0;
    shutdownText3D();
}

TEST_F(DrawCallbacks, CloneTypesWriteTheirKeysAndPalette)
{
    // The list gives each node's parent, -1 for the root, so node 1 is a child of node 0.
    auto tree = bonetest::buildTree({-1, 0});
    // Keys 2 and 5 hold the same translation, so the blend gives (0, 2, 0) whatever t is and the
    // palette numbers below stay exact.
    setBoneKeyTranslate(bonetest::nodeById(tree.get(), 1), 2, {0, 2, 0});
    setBoneKeyTranslate(bonetest::nodeById(tree.get(), 1), 5, {0, 2, 0});
    scene->worldBoneTrees[0] = tree.get();
    VertexBuffer* worldVb = cube();
    VertexBuffer* addedVb = cube();
    scene->worldVertexBuffers[0] = worldVb;
    scene->addedVertexBuffers[0] = addedVb;
    CloneSlot& c = scene->clones[9];
    c.object = 0;
    c.key1 = 2;
    c.key2 = 5;
    c.t = 0.75f;
    // Types 1 and 3 write the clone's keys into the buffer they draw, type 2 draws without writing
    // keys, and type 0 poses the bone tree instead. Type 0 goes last, so the tree and palette read
    // after the loop are the ones it left.
    for (int type : {1, 3, 2, 0}) {
        c.sourceKind = uint8_t(type);
        // A mark no key number can equal, so a buffer that was not written this round is
        // recognised.
        worldVb->drawKeyA = addedVb->drawKeyA = -1;
        selectDrawObject(9, DrawKind::Clone);
        chooseRecordingShader();
        // Added after the scale, so the 3 is not halved. This makes the order of the matrix
        // product visible in the palette.
        mat4AddTranslation(&drawCallbackState.drawMatrix, 0, 0, 3);
        const int before = draws();
        drawSelection();
        EXPECT_EQ(draws(), before + 1) << type;
        VertexBuffer* written = type == 1 ? worldVb : addedVb;
        if (type == 1 || type == 3) {
            EXPECT_EQ(written->drawKeyA, 2) << type;
            EXPECT_EQ(written->drawKeyB, 5) << type;
            EXPECT_FLOAT_EQ(written->interpolant, 0.75f) << type;
        } else {
            EXPECT_EQ(worldVb->drawKeyA, -1) << type;
            EXPECT_EQ(addedVb->drawKeyA, -1) << type;
        }
    }
    // Type 0: palette element 1 = node matrix 1 x drawMatrix: translated by
    // (0, 2, 0) then by (0, 0, 3), scaled by 0.5.
    EXPECT_EQ(tree->keyA, 2);
    EXPECT_EQ(tree->keyB, 5);
    EffectConstant* palette = findEffectConstant(effect->compiler, "PALETTE");
    ASSERT_NE(palette, nullptr);
    // The palette is a flat run of 16 floats per matrix, so element 1 starts at float 16.
    const float* m1 = &palette->arrayStorage[16];
    EXPECT_FLOAT_EQ(m1[0], 0.5f);
    // The node's translation of 2 passes through the 0.5 scale and becomes 1, while the matrix's
    // own 3 arrives unchanged in m1[14].
    EXPECT_FLOAT_EQ(m1[13], 1.0f);
    EXPECT_FLOAT_EQ(m1[14], 3.0f);
    // Two nodes fill elements 0 and 1, and this is the highest index written.
    EXPECT_EQ(palette->highestIndex, 1);
    // The tree is freed when this body ends, before TearDown clears the table, so the scene must
    // let go of it here.
    scene->worldBoneTrees[0] = nullptr;
}

TEST_F(DrawCallbacks, CloneShadowSelectionsDrawTheSourcesShadowBuffers)
{
    auto tree = bonetest::buildTree({-1, 0});
    scene->worldBoneTrees[0] = tree.get();
    scene->worldVertexBuffers[0] = cube();
    scene->addedVertexBuffers[0] = cube();
    // Shadow buffers told apart by how many triangles they draw.
    VertexBuffer* worldShadow = cube();
    VertexBuffer* addedShadow = cube();
    // 6 and 9 indices are 2 and 3 triangles, so the triangle counter tells which shadow buffer was
    // drawn.
    worldShadow->drawIndexCount = 6;
    addedShadow->drawIndexCount = 9;
    scene->worldShadowBuffers[0] = worldShadow;
    scene->addedMorphBuffers[0] = addedShadow;
    const int full = scene->worldVertexBuffers[0]->drawIndexCount / 3;
    // A full cube must differ from both shortened shadow buffers, or the two Clone cases would
    // prove nothing.
    ASSERT_GT(full, 3);
    scene->clones[6].object = 0;
    const struct Case {
        int type;
        DrawKind kind;
        int triangles;
    } cases[] = {
        {0, DrawKind::CloneShadow, 2}, {1, DrawKind::CloneShadow, 2}, {2, DrawKind::CloneShadow, 3},
        {3, DrawKind::CloneShadow, 3}, {0, DrawKind::Clone, full},    {3, DrawKind::Clone, full},
    };
    for (const Case& c : cases) {
        scene->clones[6].sourceKind = uint8_t(c.type);
        selectDrawObject(6, c.kind);
        chooseRecordingShader();
        renderDevice.drawCounters[kStatTriangles] = 0;
        EXPECT_EQ(drawSelection(), 0);
        EXPECT_EQ(triangles(), c.triangles) << c.type << " " << int(c.kind);
    }
    scene->worldBoneTrees[0] = nullptr;
}

TEST_F(DrawCallbacks, TheWrittenPaletteStopsAtTheEffectsArrayLength)
{
    // Six nodes, an array of four.
    auto tree = bonetest::buildTree({-1, 0, 1, 2, 3, 4});
    scene->worldBoneTrees[0] = tree.get();
    scene->worldVertexBuffers[0] = cube();
    scene->clones[1].object = 0;
    scene->clones[1].sourceKind = 0;
    selectDrawObject(1, DrawKind::Clone);
    chooseRecordingShader();
    drawSelection();
    EffectConstant* palette = findEffectConstant(effect->compiler, "PALETTE");
    ASSERT_NE(palette, nullptr);
    // Nodes 0 to 3 fill the array. Writing nodes 4 and 5 as well would run past the four matrices
    // the effect declares.
    EXPECT_EQ(palette->highestIndex, 3);
    scene->worldBoneTrees[0] = nullptr;
}

TEST_F(DrawCallbacks, ASecondarySceneCloneDrawsWithItsTexturesThenTheMainOnes)
{
    // Stores the main scene's set on the device, which is what the draw returns to after using the
    // secondary scene's textures.
    recordMainSceneSet(&renderDevice);
    TextureManager* mainManager = renderDevice.sceneManager;
    SecondaryScene record;
    SecondaryScene* s = &record;
    SecondaryScene_construct(s);
    SceneContextPtr other = makeSceneContext();
    s->scene = other.get();
    auto manager = std::make_unique<TextureManager>();
    TextureManager_construct(manager.get());
    s->sceneTextures = manager.get();
    // The table is global, so the test borrows an entry that must be empty and sets it back to
    // null at the end.
    ASSERT_EQ(secondaryScenes[3], nullptr);
    secondaryScenes[3] = s;
    s->number = 3;
    other->clones[2].object = 1;
    other->clones[2].sourceKind = 2;
    other->clones[2].position = {4, 5, 6};
    other->addedVertexBuffers[1] = cube();
    EXPECT_EQ(runScript("", "echoInt(drawSecondaryCloneSetWO(3,2));echoInt(drawCloneGetType());"), "0\n2\n");
    // Selecting the clone also copies its position from the other scene, so the 5 is the y of (4,
    // 5, 6).
    EXPECT_FLOAT_EQ(drawCallbackState.drawPosition.y, 5.0f);
    chooseRecordingShader();
    EXPECT_EQ(drawSelection(), 0);
    EXPECT_EQ(seen.calls, 1);
    // The switch is in force while the shader function runs, and the next check shows that it is
    // undone once the draw is over.
    EXPECT_EQ(seen.manager, s->sceneTextures);
    EXPECT_EQ(renderDevice.sceneManager, mainManager);
    EXPECT_EQ(draws(), 1);
    // Its added object: placed as that scene has it, drawn from that
    // scene's own table with its textures, then the main ones again.
    MeshObject* added = newMeshObject();
    meshes.push_back(added);
    added->position = {7, 8, 9};
    other->addedObjects[1] = added;
    other->addedCount = 2;
    EXPECT_EQ(runScript("", "echoInt(drawSecondaryAddedSetWO(3,1));"), "0\n");
    EXPECT_FLOAT_EQ(drawCallbackState.drawPosition.z, 9.0f);
    EXPECT_FLOAT_EQ(drawCallbackState.drawScale.x, 1.0f);
    chooseRecordingShader();
    // Cleared so that the manager checked below comes from this second draw and not from the
    // clone's.
    seen = Seen{};
    EXPECT_EQ(drawSelection(), 0);
    EXPECT_EQ(draws(), 2);
    EXPECT_EQ(seen.manager, s->sceneTextures);
    EXPECT_EQ(renderDevice.sceneManager, mainManager);
    // Its shadow buffer the same way.
    VertexBuffer* otherShadow = cube();
    other->addedMorphBuffers[1] = otherShadow;
    runScript("", "drawSecondaryAddedEdgesSetWO(3,1);");
    chooseRecordingShader();
    renderDevice.drawCounters[kStatTriangles] = 0;
    EXPECT_EQ(drawSelection(), 0);
    EXPECT_EQ(draws(), 3);
    EXPECT_EQ(triangles(), otherShadow->indexCount / 3);
    // The other scene is destroyed with pointers it does not own unless they are removed here. The
    // fixture's TearDown clears its own scene's tables, not these.
    other->addedMorphBuffers[1] = nullptr;
    other->addedObjects[1] = nullptr;
    other->addedCount = 0;
    other->addedVertexBuffers[1] = nullptr;
    secondaryScenes[3] = nullptr;
    freeTextureManager(s->sceneTextures);
    // The manager object belongs to the unique_ptr and the scene to its SceneContextPtr, so the
    // record drops both before it is destroyed.
    s->sceneTextures = nullptr;
    s->lightmapTextures = nullptr;
    s->scene = nullptr;
    SecondaryScene_destroy(s, 0);
}

TEST_F(DrawCallbacks, TreeKeysOutsideTheirRangePoseKeysZero)
{
    MeshObject* body = newMeshObject();
    meshes.push_back(body);
    scene->worldObjects[0] = body;
    scene->worldCount = 1;
    auto tree = bonetest::buildTree({-1, 0});
    scene->worldBoneTrees[0] = tree.get();
    EXPECT_EQ(runScript("",
                        "echoInt(drawTreeSetWO(0));echoInt(drawTreeInterpolateKeys(2000,3,0.5));"
                        "echoInt(drawWorldIsTree(0));echoInt(drawWorldIsTree(1));"),
              "0\n0\n1\n0\n");
    // One key out of range turns the whole pose into key 0 with t 0: the valid 3 and the 0.5 are
    // dropped too. The call still returns 0.
    EXPECT_EQ(tree->keyA, 0);
    EXPECT_EQ(tree->keyB, 0);
    EXPECT_FLOAT_EQ(tree->t, 0.0f);
    runScript("", "drawTreeSetWO(0);drawTreeInterpolateKeys(4,3,0.5);");
    EXPECT_EQ(tree->keyA, 4);
    EXPECT_EQ(tree->keyB, 3);
    // The two-pair blend refuses a key outside the range and poses nothing.
    tree->keyA = 9;
    runScript("", "drawTreeSetWO(0);drawTreeInterpolateTwoKeys(1,2,0.5,1024,2,0.5,0.5);");
    EXPECT_EQ(tree->keyA, 9);
    scene->worldBoneTrees[0] = nullptr;
}

TEST_F(DrawCallbacks, TheOwnerFunctionTurnsOneBone)
{
    MeshObject* body = newMeshObject();
    meshes.push_back(body);
    scene->worldObjects[0] = body;
    scene->worldCount = 1;
    auto tree = bonetest::buildTree({-1, 0});
    BoneNode* bone = bonetest::nodeById(tree.get(), 1);
    // A pivot away from the origin, so a turn about the wrong point would move the test vertex
    // somewhere else.
    bone->pivot = {1, 0, 0};
    scene->worldBoneTrees[0] = tree.get();
    scene->worldVertexBuffers[0] = cube();
    const std::string globals =
        "int SHADE()\n{\nreturn 0;\n}\n"
        "int OWN(int Iter,int Num,matrix Mat)\n{\nechoInt(Iter);\nechoInt(Num);\n"
        "if (Num==1) matrixEulers(Mat,0,0,90);\nreturn 0;\n}\n";
    // OWN is called once per node and prints Iter and then Num, giving 0 0 for the root and 1 1
    // for the child. It turns the matrix for Num 1 alone.
    EXPECT_EQ(runScript(globals,
                        "drawTreeSetWO(0);drawAddedSetShader(2,\"SHADE\");"
                        "drawAddedSetPosition(0,0,0);drawAddedSetRotation(0,0,0);drawAddedSetScale(1,1,1);"
                        "drawAddedCalculateMatrix();drawTreeOwnerMatrix(\"OWN\");"),
              "0\n0\n1\n1\n");
    // A vertex at (2, 0, 0) on bone 1 turns a quarter about the pivot (1, 0, 0).
    EffectConstant* palette = findEffectConstant(effect->compiler, "PALETTE");
    ASSERT_NE(palette, nullptr);
    Matrix4 m;
    std::memcpy(m.m, &palette->arrayStorage[16], sizeof m.m);
    // Points are row vectors here: x takes m[0] and m[12]. The vertex lies 1 to the right of the
    // pivot, so after a quarter turn about z its x equals the pivot's 1 and its y is 1 away.
    const float x = 2 * m.m[0] + m.m[12], y = 2 * m.m[1] + m.m[13], z = 2 * m.m[2] + m.m[14];
    EXPECT_NEAR(x, 1.0f, 1e-5);
    // The absolute value leaves the direction of the turn open.
    EXPECT_NEAR(std::fabs(y), 1.0f, 1e-5);
    EXPECT_NEAR(z, 0.0f, 1e-5);
    // The root kept the identity.
    EXPECT_NEAR(palette->arrayStorage[0], 1.0f, 1e-6);
    EXPECT_NEAR(palette->arrayStorage[12], 0.0f, 1e-6);
    scene->worldBoneTrees[0] = nullptr;
}

// Clip position = vertex x PALETTE[0], green: the tree draw shows the cube
// where the palette the script loaded puts it.
const char* const kPaletteEffect = R"FX([VERTEXFORMAT]
    XYZ NORMAL TEX0
[DEFINES]
    MATRIX PALETTE[4];
    CONST Green=0.0,1.0,0.0,1.0;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        oPos = iPos *4 PALETTE[0];
    [DIFFUSE]
        oDiffuse = Green;
    [SHADER]
        Out = Diffuse;
[RENDER_STATE]
    ZBuffer False
[END]
)FX";

// A closed box of side 2 centred on the origin, every vertex on bone 0.
MeshObject* boxMesh()
{
    // The caller has to add the returned mesh to meshes, since nothing here registers it for
    // deletion.
    MeshObject* o = newMeshObject();
    MeshObject_allocate(o, 8, 12);
    for (int v = 0; v < 8; v++) {
        // The three low bits of the index pick the signs of x, y and z: vertex 5 is binary 101, so
        // it sits at (1, -1, 1).
        o->vertices[v].pos = {v & 1 ? 1.0f : -1.0f, v & 2 ? 1.0f : -1.0f, v & 4 ? 1.0f : -1.0f};
        o->vertices[v].normal = o->vertices[v].pos;
    }
    // The corners of each side are listed in order around it, so the split below gives two
    // triangles sharing a diagonal: {0, 1, 3, 2} becomes 0 1 3 and 0 3 2.
    const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    for (int q = 0; q < 6; q++) {
        const int* c = quads[q];
        o->faces[2 * q].v[0] = c[0], o->faces[2 * q].v[1] = c[1], o->faces[2 * q].v[2] = c[2];
        o->faces[2 * q + 1].v[0] = c[0], o->faces[2 * q + 1].v[1] = c[2], o->faces[2 * q + 1].v[2] = c[3];
    }
    // The faces' vertex pointers are derived from the indices, so this has to come after the
    // indices are filled in.
    refreshFaceVertexPointers(o);
    return o;
}

TEST_F(DrawCallbacks, AWholeScriptSequencePutsTheCubeOnTheSurface)
{
    VertexBuffer* paletteEffect = new VertexBuffer();
    VertexBuffer_construct(paletteEffect);
    fillVertexBufferUnitCube(paletteEffect);
    char* message = compileEffect(paletteEffect, kPaletteEffect);
    ASSERT_EQ(message, nullptr) << message;
    // Slot 3 keeps this effect apart from the fixture's effect in slot 2. The test empties the
    // slot itself, because TearDown resets slot 2 alone.
    scene->scriptShaders[3] = {1, paletteEffect, {}};
    MeshObject* box = boxMesh();
    meshes.push_back(box);
    scene->worldObjects[0] = box;
    scene->worldCount = 1;
    auto tree = bonetest::buildTree({-1});
    scene->worldBoneTrees[0] = tree.get();
    // A quarter-size box moved right by 0.5 (clip units).
    const std::string out =
        runScript("vector VZ;\nint SHADE()\n{\nechoInt(5);\nreturn 0;\n}\n",
                  "drawTreeSetWO(0);drawTreeSetPosition(0.5,0,0);drawTreeSetRotation(0,0,0);"
                  "drawTreeSetScale(0.25,0.25,0.25);drawTreeCalculateMatrix();drawTreeSetShader(3,\"SHADE\");"
                  "drawTreeSetEulers(0,VZ);echoInt(drawTreeDraw());");
    EXPECT_EQ(out, "5\n0\n");
    // No buffer was put in the table by the test, so both of these come from drawTreeDraw.
    ASSERT_NE(scene->worldVertexBuffers[0], nullptr);  // the skinned buffers were made on demand
    EXPECT_NE(scene->worldShadowBuffers[0], nullptr);
    const std::vector<uint8_t> px = pixels();
    // Clip x 0.25 .. 0.75 is columns 160 .. 224; the rest stays empty.
    EXPECT_EQ(at(px, 192, 128)[1], 255);
    EXPECT_EQ(at(px, 192, 128)[0], 0);
    // Clip (0, 0), the middle of the box had it not been moved.
    EXPECT_EQ(at(px, 128, 128)[3], 0);
    // The box covers clip y -0.25 to 0.25, which is rows 96 to 160, so row 60 in the same column
    // is above it.
    EXPECT_EQ(at(px, 192, 60)[3], 0);
    // The draw made these two and the scene tables hold the sole pointers, so the fixture is given
    // them to delete.
    buffers.push_back(scene->worldVertexBuffers[0]);
    buffers.push_back(scene->worldShadowBuffers[0]);
    scene->scriptShaders[3] = {0, nullptr, {}};
    deleteVertexBuffer(paletteEffect);
    scene->worldBoneTrees[0] = nullptr;
}

// The tree draw's on-demand shadow buffer takes the scene's skinned
// shadow-volume effect (EFFECT_SCRIPT_SHADOWOBJTREE); a scene without it
// leaves the buffer without an effect.
TEST_F(DrawCallbacks, TheTreeShadowBufferSharesTheScenesSkinnedShadowEffect)
{
    VertexBuffer* volume = new VertexBuffer();
    VertexBuffer_construct(volume);
    fillVertexBufferUnitCube(volume);
    char* message = compileEffect(volume, kFlatEffect);
    ASSERT_EQ(message, nullptr) << message;
    scene->scriptShaders[3] = {1, effect, {}};
    auto tree = bonetest::buildTree({-1});
    for (bool withEffect : {true, false}) {
        SCOPED_TRACE(withEffect);
        // The first round offers the scene's effect and the second withholds it, so the same draw
        // is seen with and without it.
        scene->builtInEffects[kEffectScriptShadowObjTree] = withEffect ? volume : nullptr;
        MeshObject* box = boxMesh();
        meshes.push_back(box);
        scene->worldObjects[0] = box;
        scene->worldCount = 1;
        scene->worldBoneTrees[0] = tree.get();
        EXPECT_EQ(runScript("int SHADE()\n{\nreturn 0;\n}\n",
                            "drawTreeSetWO(0);drawTreeSetShader(3,\"SHADE\");echoInt(drawTreeDraw());"),
                  "0\n");
        VertexBuffer* shadow = scene->worldShadowBuffers[0];
        ASSERT_NE(shadow, nullptr);
        // Equal pointers show that the shadow buffer uses the volume's compiled effect itself and
        // not a copy.
        EXPECT_EQ(shadow->compiler, withEffect ? volume->compiler : nullptr);
        EXPECT_NE(scene->worldVertexBuffers[0]->compiler, volume->compiler);  // the bump buffer skins
        buffers.push_back(scene->worldVertexBuffers[0]);
        buffers.push_back(shadow);
        // Emptied so that the next round's draw has to make new buffers.
        scene->worldVertexBuffers[0] = scene->worldShadowBuffers[0] = nullptr;
    }
    scene->builtInEffects[kEffectScriptShadowObjTree] = nullptr;
    scene->scriptShaders[3] = {0, nullptr, {}};
    scene->worldBoneTrees[0] = nullptr;
    // The first round's shadow buffer refers to volume's compiled effect, so the buffers go before
    // volume. Clearing the list then keeps TearDown from deleting them a second time.
    for (VertexBuffer* b : buffers) deleteVertexBuffer(b);
    buffers.clear();
    deleteVertexBuffer(volume);
}

TEST_F(DrawCallbacks, TheShadowVolumeOfTheSelectionIsDrawnUnderTheDrawMatrix)
{
    MeshObject* box = boxMesh();
    meshes.push_back(box);
    box->drawRadius = 2.0f;
    scene->addedObjects[0] = box;
    scene->addedCount = 1;
    scene->shadowVolumeExtra = 3.0f;
    scene->device = &renderDevice;  // as the engine start gives the scene its device
    auto* volume = new VertexBuffer();
    VertexBuffer_construct(volume);
    volume->device = &renderDevice;
    fillVertexBufferWithAdjacency(volume, box, kMaskAddedShadow);
    buffers.push_back(volume);
    scene->addedMorphBuffers[0] = volume;
    // A mark that only a shadow draw changes. The refused lights -1 and 1024 both return 0, so the
    // return value cannot show that nothing was drawn.
    volume->light = 7;
    EXPECT_EQ(runScript("",
                        "drawAddedSetWOEdges(0);drawAddedSetPosition(1,2,3);drawAddedSetScale(1,1,1);"
                        "drawAddedCalculateMatrix();echoInt(drawAddedDrawShadows(-1));"
                        "echoInt(drawAddedDrawShadows(1024));"),
              "0\n0\n");
    EXPECT_EQ(volume->light, 7);  // no such light: nothing drawn
    EXPECT_EQ(runScript("",
                        "drawAddedSetWOEdges(0);drawAddedSetPosition(1,2,3);drawAddedSetScale(1,1,1);"
                        "drawAddedCalculateMatrix();echoInt(drawAddedDrawShadows(2));"),
              "0\n");
    EXPECT_EQ(volume->light, 2);
    // 1.4 x 2 + 3 = 5.8: the object's radius with a margin, plus the scene's extra length.
    EXPECT_FLOAT_EQ(volume->effectVar, 1.4f * box->drawRadius + 3.0f);
    // The draw matrix has become the device's world matrix, so the scripted position (1, 2, 3)
    // appears in its translation.
    const Matrix4& world = renderDevice.matrices[kWorldMatrix];
    EXPECT_FLOAT_EQ(world.m[12], 1.0f);
    EXPECT_FLOAT_EQ(world.m[13], 2.0f);
    EXPECT_FLOAT_EQ(world.m[14], 3.0f);
    // An object without a shadow buffer: nothing.
    scene->addedMorphBuffers[0] = nullptr;
    volume->light = 5;
    runScript("", "drawAddedSetWOEdges(0);echoInt(drawAddedDrawShadows(2));");
    EXPECT_EQ(volume->light, 5);
}

TEST_F(DrawCallbacks, AnAddedObjectMorphsBetweenTwoKeys)
{
    MeshObject* o = addedObject(0);
    MeshObject_allocateKeys(o, 2);
    ASSERT_EQ(o->keyCount, 2);
    for (int v = 0; v < 3; v++) {
        // Each key entry is a position followed by a normal. All three vertices get the same pair,
        // so checking vertex 0 is enough.
        o->keys[0][v] = {{0, 0, 0}, {0, 0, 1}};
        o->keys[1][v] = {{2, 4, 0}, {1, 0, 0}};
    }
    // With the identity the world normal equals the object's own, which keeps the colour sum below
    // simple.
    mat4Identity(&o->worldMatrix);
    auto* vb = new VertexBuffer();
    VertexBuffer_construct(vb);
    vb->flags = VB_XYZ | VB_DIFFUSE;
    allocateVertexBufferNoKeys(vb, 3, 3);
    buffers.push_back(vb);
    scene->addedKeyBuffers[0] = vb;
    // With super rendering off, the morph is worked out on the CPU and written into the mesh and
    // its key buffer.
    scene->superRendu = 0;
    // Key 7 does not exist in an object with two keys, so the second call must leave the halfway
    // pose of the first in place.
    runScript("", "drawAddedSetWO(0);drawAddedInterpolateKeys(0,1,0.5);drawAddedInterpolateKeys(0,7,0.25);");
    // Halfway (the bad key changed nothing): position (1, 2, 0), normal
    // (0.5, 0, 0.5) made unit; colour x + 0.3 y + 0.5 z of the world normal.
    EXPECT_FLOAT_EQ(o->vertices[0].pos.y, 2.0f);
    EXPECT_NEAR(o->vertices[0].normal.x, std::sqrt(0.5f), 1e-6);
    EXPECT_FLOAT_EQ(vb->positions[1], 2.0f);
    // The normal is (0.7071, 0, 0.7071), so the sum is 0.7071 x 1.5 = 1.0607, and the expected
    // colour is held at 1.
    EXPECT_NEAR(vb->colours[0], std::sqrt(0.5f) * 1.5f > 1.0f ? 1.0f : std::sqrt(0.5f) * 1.5f, 1e-5);
    // With super rendering the draw buffer carries the keys for the GPU.
    VertexBuffer* draw = cube();
    scene->addedVertexBuffers[0] = draw;
    scene->superRendu = 1;
    runScript("", "drawAddedSetWO(0);drawAddedInterpolateKeys(1,0,0.75);");
    // The keys are stored in the order given, 1 and then 0, and are not sorted.
    EXPECT_EQ(draw->drawKeyA, 1);
    EXPECT_EQ(draw->drawKeyB, 0);
    EXPECT_FLOAT_EQ(draw->interpolant, 0.75f);
    scene->superRendu = 0;
    // TearDown does not clear addedKeyBuffers, so the pointer has to be taken out here before the
    // buffer is deleted.
    scene->addedKeyBuffers[0] = nullptr;
}

TEST_F(DrawCallbacks, TheSelectionIsForgottenWithItsProgram)
{
    // Made-up addresses that serve as identities to compare, so nothing may read through them.
    ScriptMachine* machine = reinterpret_cast<ScriptMachine*>(0x1000);
    shader->machine = machine;
    chooseRecordingShader();
    // Another program's end must leave the choice alone, or stopping one script would cancel the
    // draw of one still running.
    forgetDrawCallbackFunctionsOf(reinterpret_cast<ScriptMachine*>(0x2000));
    EXPECT_EQ(drawCallbackState.drawShaderSlot, 2);
    forgetDrawCallbackFunctionsOf(machine);
    EXPECT_EQ(drawCallbackState.drawShaderSlot, -1);
    EXPECT_EQ(drawCallbackState.drawShaderFunction, nullptr);
}

TEST_F(DrawCallbacks, QueriesOfTheSelectedAndNumberedObjects)
{
    MeshObject* glass = addedObject(1);
    glass->kind = 4 | 8;
    MeshObject* morph = addedObject(1);
    morph->keyCount = 2;
    VertexBuffer* vb = cube();
    vb->interpolant = 0.5f;
    scene->addedVertexBuffers[1] = vb;
    // Object numbers out of range, 9000 and -1, answer 0 like an ordinary object, not -1. The
    // interpolant is read from the selected added object's buffer, and with clone 1 selected it is
    // 0 although the number is the same.
    EXPECT_EQ(runScript("",
                        "echoInt(drawAddedIsGlass(0));echoInt(drawAddedIsGlass(1));echoInt(drawAddedIsGlass(9000));"
                        "echoInt(drawAddedIsMorph(1));echoInt(drawAddedIsMorph(0));"
                        "drawAddedSetWO(1);echoFloat(drawAddedGetInterpolant());"
                        "drawCloneSetWO(1);echoFloat(drawAddedGetInterpolant());"),
              "1\n0\n0\n1\n0\n0.5\n0\n");
    // The environment-mapping byte (the record's bump), under both names.
    morph->bump = 1;
    EXPECT_EQ(runScript("",
                        "echoInt(drawAddedIsEnvMapping(1));echoInt(isAddedEnvMapping(1));"
                        "echoInt(drawAddedIsEnvMapping(0));echoInt(isAddedEnvMapping(-1));"),
              "1\n1\n0\n0\n");
}

}  // namespace
