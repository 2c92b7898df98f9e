// The light natives called from scripts: the device's
// light records and their bad numbers, light -1 as the daylight, the
// lit-point questions on trees the test builds, the added objects' two
// lights (their attenuation kinds and their place in the world), the
// daylight, ambient and underwater colours and switches; under GL the
// dynamic-light constants of an effect, and a frame of the renderers
// without its light passes once renderDrawLights(0) switched them off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bindings/script_bindings.h"
#include "mesh/mesh_object.h"
#include "physics/light_bsp.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "renderers/builtin_effects.h"
#include "renderers/frame_light_passes.h"
#include "renderers/frame_render_driver.h"
#include "renderers/render_settings.h"
#include "renderers/scene_mode_renderers.h"
#include "scene/scene_context.h"
#include "scene/visibility_tests.h"
#include "script/compiler/script_machine.h"
#include "tests/natives/native_record.h"
#include "tests/natives/script_cases.h"
#include "tests/physics/light_fixtures.h"
#include "tests/render/device/draw_fixture.h"
#include "tests/renderers/daylit_world.h"

namespace {

// Runs the light natives against a private current scene, while the light table they change
// belongs to the global renderDevice. The member initialisers copy the light count, the daylight
// distances and the main scene's ambients before SetUp runs; SetUp copies the light records and
// only then switches currentScene. A test passes script text to expectNumbers, which compares the
// echoed numbers in order, and looks at the device or scene fields the script cannot show.
// TearDown restores the globals and deletes the added objects.
struct LightNatives : ::testing::Test {
    SceneContextPtr scene = makeSceneContext();
    SceneContext* s = scene.get();
    // Filled when the fixture is built, so it holds the earlier scene and not the private one.
    SceneContext* saved = currentScene;
    // Eight records are enough because the tests of this fixture write to lights 0 to 3 only. A
    // test using a higher number has to enlarge this array and both copy loops.
    LightRecord savedLights[8];
    int32_t savedCount = renderDevice.lightCount;
    float savedDistance = daylightDistance, savedMinDistance = daylightMinDistance;
    Vector4 savedPrimary[2] = {mainScene.ambient, mainScene.ambientSecond};

    void SetUp() override
    {
        for (int i = 0; i < 8; i++) savedLights[i] = renderDevice.lights[i];
        currentScene = s;
    }
    void TearDown() override
    {
        currentScene = saved;
        for (int i = 0; i < 8; i++) renderDevice.lights[i] = savedLights[i];
        renderDevice.lightCount = savedCount;
        daylightDistance = savedDistance;
        daylightMinDistance = savedMinDistance;
        mainScene.ambient = savedPrimary[0];
        mainScene.ambientSecond = savedPrimary[1];
        // Only added objects are deleted here. A test that appends a world object or builds a
        // light tree has to remove it itself.
        for (int i = 0; i < s->addedCount; i++) {
            deleteMeshObject(s->addedObjects[i]);
            s->addedObjects[i] = nullptr;
        }
        s->addedCount = 0;
    }
    // The exit code is checked without stopping, so a script that breaks off shows its errors and
    // usually a wrong count of numbers in expectNumbers as well.
    static std::vector<double> numbers(const std::string& statements)
    {
        ScriptRunCapture r = runOpenBody("", statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return echoedNumbers(r.output);
    }
    static void expectNumbers(const std::string& statements, const std::vector<double>& want)
    {
        const std::vector<double> got = numbers(statements);
        // Fatal, so the loop below never indexes past the shorter list. The tolerance of 1e-4
        // allows for values that passed through floats and printed text.
        ASSERT_EQ(got.size(), want.size()) << statements;
        for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], want[i], 1e-4) << statements << " value " << i;
    }
    // Returns the object so that the test can change it later. Its script number is its place in
    // the added table: 0 for the first call in a test, 1 for the next.
    MeshObject* addObject(Vector3 position)
    {
        MeshObject* o = newMeshObject();
        o->position = position;
        appendSceneAddedObject(s, o);
        return o;
    }
};

TEST_F(LightNatives, SetLightDefinesARecordAndTheFieldSettersChangeOneField)
{
    // setLight takes no range, and the record then reads 100. After setLightRange the range reads
    // 40 while the attenuation stays at 2.5, so the setter touched one field only.
    expectNumbers(
        "vector p;\nvector c;\nvector q;\np.x=1;p.y=2;p.z=3;c.x=0.5;c.y=0.25;c.z=1;\n"
        "echoInt(setLight(3,p,c,2.5));\n"
        "echoFloat(getLightAttenuation(3));echoFloat(getLightRange(3));\n"
        "echoInt(setLightRange(3,40.0));\n"
        "echoFloat(getLightAttenuation(3));echoFloat(getLightRange(3));\n"
        "getLightPosition(3,q);echoCells(q);getLightColor(3,q);echoCells(q);\n",
        {0, 2.5, 100, 0, 2.5, 40, 1, 2, 3, 0.5, 0.25, 1});
    // A reference into the device's table, so the check at the end of the test sees what the
    // second script did.
    const LightRecord& l = renderDevice.lights[3];
    EXPECT_EQ(l.directional, 0);
    EXPECT_FLOAT_EQ(l.currentColour[1], 0.25f);
    // The colour setter leaves the RGBA colours; the others one field each.
    expectNumbers(
        "vector c;\nvector p;\nc.x=0.1;c.y=0.2;c.z=0.3;echoInt(setLightColor(3,c));\n"
        "p.x=7;p.y=8;p.z=9;echoInt(setLightPosition(3,p));\n"
        "echoInt(setLightAttenuation(3,0.75));\n"
        "getLightColor(3,c);echoCells(c);getLightPosition(3,p);echoCells(p);\n"
        "echoFloat(getLightAttenuation(3));echoFloat(getLightRange(3));\n",
        {0, 0, 0, 0.1, 0.2, 0.3, 7, 8, 9, 0.75, 40});
    // The script has just read back green 0.2 through getLightColor, yet currentColour still holds
    // the 0.25 that setLight stored. The two colours are separate and may differ.
    EXPECT_FLOAT_EQ(l.currentColour[1], 0.25f);
}

TEST_F(LightNatives, LightNumbersOutsideTheTableAreRefused)
{
    // A copy of entry 0, since a bad number forced into the table would most likely show there.
    const LightRecord before = renderDevice.lights[0];
    // Setters and getters alike answer -1. A refused getLightPosition also leaves its vector
    // alone: p keeps the 5, 1, 1 it had before the call.
    expectNumbers(
        "vector p;\nvector c;\np.x=1;p.y=1;p.z=1;c.x=1;c.y=1;c.z=1;\n"
        "echoInt(setLight(1024,p,c,1.0));echoInt(setLight(-1,p,c,1.0));\n"
        "echoInt(setLightPosition(1024,p));echoInt(setLightColor(-2,c));\n"
        "echoInt(setLightAttenuation(4096,1.0));echoInt(setLightRange(-1,1.0));\n"
        "echoFloat(getLightAttenuation(1024));echoFloat(getLightRange(-7));\n"
        "p.x=5;echoInt(getLightPosition(1024,p));echoCells(p);\n",
        {-1, -1, -1, -1, -1, -1, -1, -1, -1, 5, 1, 1});
    EXPECT_EQ(renderDevice.lights[0].attenuation, before.attenuation);
}

TEST_F(LightNatives, LightMinusOneIsTheDaylight)
{
    // Number -1 is refused by the setters but has a meaning for these two getters: the colour is
    // the scene's daylight colour, and the position is the daylight's direction vector, not a
    // point.
    s->dayLightColor = {0.9f, 0.8f, 0.7f, 0.0f};
    s->dayLightVector = {0.0f, -1.0f, 0.5f};
    expectNumbers(
        "vector c;\nechoInt(getLightColor(-1,c));echoCells(c);\n"
        "echoInt(getLightPosition(-1,c));echoCells(c);\n",
        {0, 0.9, 0.8, 0.7, 0, 0, -1, 0.5});
}

TEST_F(LightNatives, NearestLightsAmongTheSwitchedOnOnes)
{
    for (int i = 0; i < 3; i++) {
        // The lights stand at x = 0, 10 and 20 on one axis.
        setPointLight(&renderDevice, i, {float(10 * i), 0, 0}, 1, 1, 1, 1, 10);
        renderDevice.lights[i].on = 1;
    }
    renderDevice.lights[1].on = 0;  // off: never chosen
    // From x = 12 the distances are 12, 2 and 8. Light 1 would win but is off, so light 2 is the
    // nearest and light 0 the second.
    expectNumbers("vector v;\nv.x=12;v.y=0;v.z=0;echoInt(getLightCloser(v));echoInt(getSecondLightCloser(v));\n",
                  {2, 0});
}

TEST_F(LightNatives, ChosenLightsOfWorldAndAddedObjects)
{
    MeshObject* w = newMeshObject();
    // Every link starts as -1 so that only the two entries set below carry meaning.
    for (int k = 0; k < 16; k++) w->lightLinks[k] = -1;
    w->lightLinks[0] = -666;
    w->lightLinks[1] = 4;
    appendSceneWorldObject(s, w);
    MeshObject* a = addObject({0, 0, 0});
    // An added object has no links of its own in this test: it answers with those of the world
    // object that contains it, here object 0 and so light 4. With a container of -1 it answers
    // -666.
    a->containerIndex = 0;
    MeshObject* outside = addObject({0, 0, 0});
    outside->containerIndex = -1;
    // -666 has two sources here: it is the value stored in link 0, and it is the answer for link
    // 16, for a missing object and for an object without a container.
    expectNumbers(
        "echoInt(getLightWorld(0,0));echoInt(getLightWorld(0,1));echoInt(getLightWorld(0,16));\n"
        "echoInt(getLightWorld(1,0));echoInt(getLightAdded(0,1));echoInt(getLightAdded(1,1));\n"
        "echoInt(getLightAdded(2,1));\n",
        {-666, 4, -666, -666, 4, -666, -666});
    // TearDown clears added objects only, so the test takes its world object out of the scene
    // before deleting it.
    s->worldObjects[0] = nullptr;
    s->worldCount = 0;
    deleteMeshObject(w);
}

TEST_F(LightNatives, LitPointQuestionsOnTheScenesTrees)
{
    // Five lights make the numbers 0 to 4 valid. Light 3 has no tree and answers 0, while 5 and -1
    // are refused with -1.
    s->lightCount = 5;
    // Light 2 above a square roof: below the roof is in shadow, beside it lit.
    s->lightBsps[2] = newLightBsp();
    ASSERT_TRUE(light_fixtures::addConvexOccluder(s->lightBsps[2], {0, 10, 0}, light_fixtures::squareAt(0, 0, 5, 1)));
    // The daylight tree uses the same roof with its source 1000 up, so the same two points can be
    // asked about again.
    s->dayLightBsp = newLightBsp();
    ASSERT_TRUE(light_fixtures::addConvexOccluder(s->dayLightBsp, {0, 1000, 0}, light_fixtures::squareAt(0, 0, 5, 1)));
    expectNumbers(
        "vector under;\nvector beside;\nunder.x=0;under.y=0;under.z=0;beside.x=5;beside.y=0;beside.z=0;\n"
        "echoInt(getBSPLight(2,under));echoInt(getBSPLight(2,beside));\n"
        "echoInt(getBSPLight(3,under));echoInt(getBSPLight(5,under));echoInt(getBSPLight(-1,under));\n"
        "echoInt(getBSPDayLight(under));echoInt(getBSPDayLight(beside));\n",
        {0, 1, 0, -1, -1, 0, 1});
    // The trees were made by this test and the fixture does not free them.
    deleteLightBsp(s->lightBsps[2]);
    deleteLightBsp(s->dayLightBsp);
    // Without a daylight tree the answer is 0, the same as for a shadowed point, so 0 alone does
    // not prove shadow.
    expectNumbers("vector v;\nv.x=0;v.y=0;v.z=0;echoInt(getBSPDayLight(v));\n", {0});
}

TEST_F(LightNatives, AttenuationKindsOfTheTwoObjectLights)
{
    addObject({0, 0, 0});
    const struct {
        const char* att;
        // In these cases the first light counts as on for a positive attenuation or one below -2,
        // and the second for a positive one only. Thus -2.5 and -3.0 separate the two, while -2.0
        // and -0.5 leave both off.
        int first, second;
    } cases[] = {{"0.5", 1, 1}, {"-3.0", 1, 0}, {"-2.0", 0, 0}, {"-2.5", 1, 0}, {"0.0", 0, 0}, {"-0.5", 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.att);
        // The attenuation is kept as text so that the script and atof read the same digits. The
        // getters must return it even when the light counts as off.
        const std::string set = std::string("vector p;\nvector c;\np.x=1;c.x=1;setDynamicLight(0,p,c,") + c.att +
                                ");setSecondDynamicLight(0,p,c," + c.att + ");\n";
        expectNumbers(set +
                          "echoInt(isDynamicLight(0));echoInt(isSecondDynamicLight(0));\n"
                          "echoFloat(getDynamicLightAttenuation(0));echoFloat(getSecondDynamicLightAttenuation(0));\n",
                      {double(c.first), double(c.second), std::atof(c.att), std::atof(c.att)});
    }
}

TEST_F(LightNatives, ObjectLightsAndTheirPlaceInTheWorld)
{
    // The object stands at x = 10, so the first light's offset (1,2,3) becomes (11,2,3) in the
    // world and the second's (-1,0,0) becomes (9,0,0).
    MeshObject* o = addObject({10, 0, 0});
    expectNumbers(
        "vector p;\nvector c;\nvector v;\np.x=1;p.y=2;p.z=3;c.x=0.5;c.y=0.6;c.z=0.7;\n"
        "echoInt(setDynamicLight(0,p,c,0.5));\n"
        "p.x=-1;p.y=0;p.z=0;c.x=1;c.y=0;c.z=0;echoInt(setSecondDynamicLight(0,p,c,2.0));\n"
        "getDynamicLightPosition(0,v);echoCells(v);getDynamicLightWorldPosition(0,v);echoCells(v);\n"
        "getDynamicLightColor(0,v);echoCells(v);\n"
        "getSecondDynamicLightPosition(0,v);echoCells(v);getSecondDynamicLightWorldPosition(0,v);"
        "echoCells(v);getSecondDynamicLightColor(0,v);echoCells(v);\n",
        {0, 0, 1, 2, 3, 11, 2, 3, 0.5, 0.6, 0.7, -1, 0, 0, 9, 0, 0, 1, 0, 0});
    // Turned half a turn about y: the light's x and z change sides.
    o->rotation = {0, 180, 0};
    // The half turn makes the offset (1,2,3) into (-1,2,-3); adding the object's x of 10 gives
    // (9,2,-3).
    expectNumbers("vector v;\ngetDynamicLightWorldPosition(0,v);echoCells(v);\n", {9, 2, -3});
    // Placed by its matrix: the matrix is used as it is.
    o->options = 512;
    // An identity matrix with 5 in the y translation moves the offset to (1, 2 + 5, 3). Neither
    // the position x = 10 nor the half turn shows in the result.
    mat4Identity(&o->worldMatrix);
    o->worldMatrix.m[13] = 5.0f;
    expectNumbers("vector v;\ngetDynamicLightWorldPosition(0,v);echoCells(v);\n", {1, 7, 3});
    // Object numbers outside the table or naming no object.
    expectNumbers(
        "vector p;\nvector c;\np.x=1;\n"
        "echoInt(setDynamicLight(1,p,c,1.0));echoInt(setSecondDynamicLight(-1,p,c,1.0));\n"
        "echoInt(getDynamicLightWorldPosition(8192,p));echoInt(isDynamicLight(1));\n"
        "echoFloat(getDynamicLightAttenuation(-3));\n",
        {-1, -1, -1, 0, -1});
}

TEST_F(LightNatives, DaylightAmbientAndUnderwaterValues)
{
    // The vector v is reused, so each setter changes only the cells assigned since the last one.
    // After setAmbient took (0.1,0.2,0.3), assigning x = 0.4 makes the second ambient
    // (0.4,0.2,0.3).
    expectNumbers(
        "vector v;\nv.x=0.2;v.y=0.3;v.z=0.4;setDayLightColor(v);v.x=1;v.y=-1;v.z=2;setDayLightVector(v);\n"
        "getDayLightColor(v);echoCells(v);getDayLightVector(v);echoCells(v);\n"
        "setDaylightDistance(50.0);echoFloat(getDaylightDistance());setDaylightMinDistance(4.0);\n"
        "setDayLightScale(3.0);\n"
        "v.x=0.1;v.y=0.2;v.z=0.3;setAmbient(v);v.x=0.4;setAmbientSecond(v);\n"
        "getAmbient(v);echoCells(v);getAmbientSecond(v);echoCells(v);\n"
        "v.x=0.5;v.y=0.5;v.z=0.6;setUnderwaterColor(v);getUnderwaterColor(v);echoCells(v);\n",
        {0.2, 0.3, 0.4, 1, -1, 2, 50, 0.1, 0.2, 0.3, 0.4, 0.2, 0.3, 0.5, 0.5, 0.6});
    EXPECT_FLOAT_EQ(daylightMinDistance, 4.0f);
    EXPECT_FLOAT_EQ(s->dayLightScale, 3.0f);
    EXPECT_FLOAT_EQ(s->ambient.w, 1.0f);  // the alpha stays
    // The sun seen from the target: target - distance x vector.
    s->cameraTarget = {1, 2, 3};
    // Depends on the distance 50 and the vector (1,-1,2) left by the first script. The result is
    // (-49, 52, -97).
    expectNumbers("vector v;\ngetLightExterior(v);echoCells(v);\n", {1 - 50, 2 + 50, 3 - 100});
    // The primary ambients belong to the main scene.
    expectNumbers("vector v;\nv.x=0.7;v.y=0.7;v.z=0.7;setPrimaryAmbient(v);v.x=0.6;setPrimaryAmbientSecond(v);\n", {});
    EXPECT_FLOAT_EQ(mainScene.ambient.x, 0.7f);
    EXPECT_FLOAT_EQ(mainScene.ambientSecond.x, 0.6f);
    // The current scene keeps its own 0.1, so the primary setters wrote to the main scene alone.
    EXPECT_FLOAT_EQ(s->ambient.x, 0.1f);
}

TEST_F(LightNatives, LightPassSwitches)
{
    expectNumbers(
        "echoInt(renderDrawLights(0));echoInt(renderDrawDaylight(2));lightDrawThresold(2.5);"
        "setNiterRecursDynamicLight(5);\n",
        {0, 0});
    EXPECT_EQ(s->renderDrawLights, 0);
    EXPECT_EQ(s->renderDrawDaylight, 0);  // only 1 switches it on
    EXPECT_FLOAT_EQ(s->lightDrawThreshold, 2.5f);
    EXPECT_EQ(s->niterRecursDynamicLight, 5);
    // Run for its effect and exit check only; the returned numbers are not needed.
    numbers("renderDrawLights(1);renderDrawDaylight(1);");
    EXPECT_EQ(s->renderDrawLights, 1);
    EXPECT_EQ(s->renderDrawDaylight, 1);
    // Environment mapping in the light passes: 0 and 1 set it, other values keep it.
    const struct {
        int value;
        uint8_t after;
    } env[] = {{1, 1}, {2, 1}, {-1, 1}, {0, 0}, {7, 0}, {1, 1}};
    // Each case starts from what the one before left, so the order matters: 2 and -1 keep the 1, 0
    // clears it, 7 keeps that 0, and the last 1 sets it again.
    for (const auto& e : env) {
        numbers("drawEnvMappingInLight(" + std::to_string(e.value) + ");");
        EXPECT_EQ(s->envMappingInLight, e.after) << e.value;
    }
}

// ---- under GL ----

constexpr int kEffectNumber = 3;

// Gives the script natives a real GL device from the draw fixture, through a private scene whose
// device is d. loadEffect compiles a small effect and puts it into script shader slot 3, and
// vectorOf reads back the constants that the natives stored in it. A test that loads no effect may
// still use the device and scene to draw whole frames.
struct LightNativesDraw : drawtest::DrawTest {
    SceneContextPtr scene = makeSceneContext();
    SceneContext* s = scene.get();
    SceneContext* saved = currentScene;
    VertexBuffer* effect = nullptr;
    // Done once for the whole suite, since the frame test looks up a native's record directly
    // instead of going through a script.
    static void SetUpTestSuite() { registerScriptBindings(); }
    void SetUp() override
    {
        DrawTest::SetUp();
        // A fatal failure inside the base SetUp returns from that function only, so it has to be
        // asked about here before d is used.
        if (HasFatalFailure()) return;
        s->device = d;
        currentScene = s;
    }
    void TearDown() override
    {
        // saved is set by its initialiser, so this is right even when SetUp returned early.
        currentScene = saved;
        // The scene's slot lets go of the effect before the effect is deleted below.
        s->scriptShaders[kEffectNumber] = {0, nullptr, {}};
        if (effect) deleteVertexBuffer(effect);
        DrawTest::TearDown();
    }
    void loadEffect()
    {
        // Stored in the member at once, so TearDown deletes it even if the compile fails.
        effect = new VertexBuffer;
        VertexBuffer_construct(effect);
        effect->device = d;
        fillVertexBufferUnitCube(effect);
        char* message =
            compileEffect(effect,
                          "[VERTEXFORMAT]\n    XYZ\n[DEFINES]\n    MATRIX WORLD;\n    MATRIX VIEWPROJ;\n"
                          "    VECTOR Light;\n    PSVECTOR Color;\n    VECTOR Attenuation;\n    VECTOR Range;\n"
                          "    VECTOR LightTwo;\n    VECTOR ColourTwo;\n    VECTOR AttTwo;\n    VECTOR RangeTwo;\n    "
                          "VECTOR LIGHTPOS;\n"
                          "[TECHNIQUE]\n    Model3\n"
                          "[PASS0]\n    [POSITION]\n        p = iPos *4 WORLD;\n        oPos = p *4 VIEWPROJ;\n"
                          "    [SHADER]\n        Out = Color;\n[END]\n");
        // A null message means the effect compiled. The assertion leaves only loadEffect, which is
        // why the caller asks HasFatalFailure before going on.
        ASSERT_EQ(message, nullptr) << message;
        s->scriptShaders[kEffectNumber].inUse = 1;
        s->scriptShaders[kEffectNumber].effect = effect;
    }
    std::vector<float> vectorOf(const char* name)
    {
        const EffectConstant* c = findEffectConstant(effect->compiler, name);
        // An unknown name gives an empty vector, which expectVector reports as a size mismatch.
        return c ? std::vector<float>(c->vector, c->vector + 4) : std::vector<float>{};
    }
    static void expectVector(const std::vector<float>& got, const std::vector<float>& want)
    {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], want[i], 1e-5) << i;
    }
};

TEST_F(LightNativesDraw, DynamicLightConstantsOfAnEffect)
{
    loadEffect();
    ASSERT_FALSE(HasFatalFailure());
    // The second call writes the same kind of data to constants named by the script, so one effect
    // can hold two lights. Slot 4 holds no effect and answers -1, as does shader number -1.
    ScriptRunCapture r = runOpenBody(
        "",
        "vector p;\nvector c;\np.x=1;p.y=2;p.z=3;c.x=0.5;c.y=0.25;c.z=1;\n"
        "echoInt(setDynamicLightParams(3,p,c,0.5,12.0));\n"
        "echoInt(setDynamicLightParamsNames(3,\"LightTwo\",p,\"ColourTwo\",c,\"AttTwo\",4.0,\"RangeTwo\",20.0));\n"
        "echoInt(setDynamicLightParams(4,p,c,0.5,12.0));\n"
        "echoInt(drawRenderSetLight(3,\"LIGHTPOS\"));echoInt(drawRenderSetLight(-1,\"x\"));\n");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "0\n0\n-1\n0\n-1\n");
    expectVector(vectorOf("Light"), {1, 2, 3, 0});
    expectVector(vectorOf("Color"), {0.5f, 0.25f, 1, 0});
    // The constant holds the reciprocal of the attenuation: 1 / 0.5 = 2.
    EXPECT_NEAR(vectorOf("Attenuation")[0], 2.0f, 1e-6);
    // The range constant carries the range, 0.7 of it, and the reciprocal of the gap between them:
    // 12, 8.4 and 1 / (12 - 8.4) = 1 / 3.6.
    expectVector(vectorOf("Range"), {12, 8.4f, 1.0f / 3.6f, 0});
    expectVector(vectorOf("LightTwo"), {1, 2, 3, 0});
    EXPECT_NEAR(vectorOf("AttTwo")[0], 0.25f, 1e-6);
    // The same rule for 20 gives 14 and 1 / (20 - 14).
    expectVector(vectorOf("RangeTwo"), {20, 14, 1.0f / 6.0f, 0});
}

// Two lighting hooks record whether the frame drew the point light's and
// the daylight's passes.
std::vector<int> hookCalls;
// A hook receives only its script variables and cannot tell which slot called it. Making one
// function per slot number puts that number into the function itself.
template <int H>
int32_t recordHook(ScriptVariable*)
{
    hookCalls.push_back(H);
    return 0;
}

TEST_F(LightNativesDraw, WithoutTheLightPassesAFrameDrawsNoPointLight)
{
    s->cameraEye = {0, 0, 0};
    s->cameraTarget = {0, 0, 1};
    daylit::setFrontCamera(d);
    uploadSolid(0, 255, 255, 255, 255);
    uploadSolid(448, daylit::kBumpTexel[0], daylit::kBumpTexel[1], daylit::kBumpTexel[2], 255);
    ASSERT_TRUE(daylit::addFloorAndCube(s, d));
    for (int j = 0; j < 2; j++) {
        MeshObject* w = s->worldObjects[j];
        for (int k = 0; k < 16; k++) w->lightLinks[k] = -1;
        // World object 0 gets light 0 in the entry after this one; object 1 stays without a point
        // light.
        w->lightLinks[0] = -666;
    }
    s->worldObjects[0]->lightLinks[1] = 0;
    setPointLight(d, 0, {0.0f, 4.0f, 5.0f}, 0.8f, 0.8f, 0.8f, 0.5f, 20.0f);
    d->lights[0].enabled = 1;
    d->lightCount = 1;
    // Zero-initialised, so fields not set below are empty. These are locals that the scene points
    // to, so the slots must be cleared before the test returns.
    ScriptFunction hooks[2]{};
    hooks[0].intRoutine = recordHook<kPreShaderLighting>;
    hooks[1].intRoutine = recordHook<kPreShaderExterior>;
    hooks[0].nativeKind = hooks[1].nativeKind = 1;
    s->preShaders[kPreShaderLighting] = &hooks[0];
    s->preShaders[kPreShaderExterior] = &hooks[1];
    // Draws one frame with the light switch set as asked. It calls the native's routine directly
    // with a cell array, then rebuilds the built-in effects and renders. Its fatal assertions
    // leave only the lambda, so the counts that follow still run.
    auto frame = [&](int toggle) {
        const ScriptBinding* r = nativeRecordOf("int renderDrawLights(int toggle)");
        ASSERT_TRUE(r && r->intRoutine);
        ScriptVariable cells[kScriptMaxParams] = {};
        cells[0].intValue = toggle;
        EXPECT_EQ(r->intRoutine(cells), 0);
        // The old effects are released before the mode changes, and new ones are made after both
        // the switch and the mode are set, so the frame uses effects built under the settings it
        // is drawn with.
        releaseBuiltInEffects(s);
        s->renderMode = 2;
        createBuiltInEffects(s);
        // Emptied for each frame, or the second count would include the first frame's calls.
        hookCalls.clear();
        // Visibility is set by hand because the test calls renderSceneFrame directly on objects it
        // placed itself.
        for (int j = 0; j < s->worldCount; j++) setObjectFrameVisible(s->worldObjects[j], 1);
        clear(0, 0, 0, 0);
        renderSceneFrame(s, {0, 0, 0}, {0, 0, 1}, 256, 256, 0, 0, 1, 1, 1, 1, 0);
    };
    auto count = [](int hook) { return std::count(hookCalls.begin(), hookCalls.end(), hook); };
    // The control frame: it proves that both hooks are reached in this scene, so a zero count in
    // the next frame comes from the switch.
    frame(1);
    EXPECT_GT(count(kPreShaderLighting), 0);
    EXPECT_GT(count(kPreShaderExterior), 0);
    frame(0);
    EXPECT_EQ(count(kPreShaderLighting), 0);
    EXPECT_GT(count(kPreShaderExterior), 0);  // the daylight still draws
    EXPECT_EQ(s->lightPassDone[1], -1);
    // Taken by reference so that the scene's own slots become null; hooks goes out of scope with
    // the test.
    for (ScriptFunction*& h : s->preShaders) h = nullptr;
    // Effects and world were made by this test, and TearDown handles neither, so they are released
    // while the device still exists.
    releaseBuiltInEffects(s);
    daylit::releaseWorld(s);
}

}  // namespace
