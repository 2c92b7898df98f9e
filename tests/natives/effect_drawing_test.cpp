// The effect-drawing natives through scripts, drawing into the
// 256 x 256 SECONDARY1 surface of the process's device: the four effect
// texts compiled and their GLSL checked by glslangValidator, the ribbon's
// vertices, counts and refusals, the bubble's unused light direction, and
// the faces the voxel wireframe leaves out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "natives/effect_drawing.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "render/shaderscript/shader_compiler.h"
#include "scene/scene_context.h"
#include "tests/natives/script_cases.h"
#include "tests/natives/surface_fixture.h"
#include "tests/render/device/glsl_validator.h"

namespace {

namespace fs = std::filesystem;

struct EffectDrawing : SurfaceTest {
    Matrix4 savedView{}, savedProjection{};
    void SetUp() override
    {
        SurfaceTest::SetUp();
        savedView = renderDevice.matrices[kGLViewMatrix];
        savedProjection = renderDevice.projectionCopy;
        // Clip space is the world: an object at the origin fills the centre.
        mat4Identity(&renderDevice.matrices[kGLViewMatrix]);
        mat4Identity(&renderDevice.projectionCopy);
    }
    void TearDown() override
    {
        renderDevice.matrices[kGLViewMatrix] = savedView;
        renderDevice.projectionCopy = savedProjection;
        SurfaceTest::TearDown();
    }
    static std::string run(const std::string& globals, const std::string& statements)
    {
        ScriptRunCapture r = runOpenBody(globals, statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return r.output;
    }
    int draws() const { return renderDevice.drawCounters[kStatDrawCalls]; }
    // Scene texture 1: 4 x 4 opaque white.
    static void uploadWhite()
    {
        std::vector<uint8_t> white(4 * 4 * 4, 255);
        setTextureImage(&renderDevice, 1, 4, 4, white.data(), 4, 4, 1);
    }
};

TEST_F(EffectDrawing, TheEffectTextsCompileAndTheirGlslValidates)
{
    const fs::path folder = fs::temp_directory_path() / ("kru-effect-drawing-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const bool validator = fs::exists("/usr/bin/glslangValidator");
    struct Text {
        const char* name;
        const char* text;
    } texts[] = {{"bubble", kBubbleEffectText},
                 {"smoke", kSmokeEffectText},
                 {"shockwave", kShockWaveEffectText},
                 {"ribbon", kRibbonEffectText}};
    for (const Text& t : texts) {
        SCOPED_TRACE(t.name);
        VertexBuffer vb;
        VertexBuffer_construct(&vb);
        fillVertexBufferUnitCube(&vb);
        char* message = compileEffect(&vb, t.text);
        EXPECT_EQ(message, nullptr) << message;
        std::free(message);
        ASSERT_NE(vb.compiler, nullptr);
        ASSERT_EQ(vb.compiler->passCount, 1);
        GLint linked = 0;
        glGetProgramiv(vb.passObjects.program[0], GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_TRUE);
        if (validator && vb.passProgramTexts[0][0] && vb.passProgramTexts[0][1]) {
            std::vector<fs::path> files = {folder / (std::string(t.name) + ".vert"),
                                           folder / (std::string(t.name) + ".frag")};
            writeText(files[0], vb.passProgramTexts[0][0]);
            writeText(files[1], vb.passProgramTexts[0][1]);
            std::string output;
            EXPECT_EQ(runValidator(files, &output), 0) << output;
        }
        releaseVertexBuffer(&vb);
    }
    fs::remove_all(folder);
}

const char* const kRibbonGlobals = "vector P[3];\nvector N[3];\nfloat S[3];\nvector VZ;\nvector VO;\n";
const char* const kRibbonPoints =
    "VO.x=1.0;VO.y=1.0;VO.z=1.0;P[1].z=1.0;P[2].z=2.0;N[0].y=1.0;N[1].y=1.0;N[2].y=1.0;S[0]=1.0;S[1]=2.0;S[2]=2.0;";

TEST_F(EffectDrawing, ARibbonOfOnePointDrawsNothingAndTwoPointsOneSegment)
{
    EXPECT_EQ(run(kRibbonGlobals, std::string(kRibbonPoints) + "echoInt(ribbonDraw(\"P\",\"N\",1,VZ,VO,VZ,0.5,1));"),
              "0\n");
    VertexBuffer* vb = ribbonBuffer();
    EXPECT_EQ(vb->drawIndexCount, 0);
    EXPECT_EQ(vb->drawVertexCount, 2);
    EXPECT_EQ(draws(), 0);
    EXPECT_EQ(run(kRibbonGlobals, std::string(kRibbonPoints) + "echoInt(ribbonDraw(\"P\",\"N\",2,VZ,VO,VZ,0.5,1));"),
              "0\n");
    EXPECT_EQ(vb->drawIndexCount, 12);
    EXPECT_EQ(draws(), 1);
    // Along +z with the normal up: the half-width runs along x; the last
    // point keeps the frame of the one before.
    const float expected[4][3] = {{-0.5f, 0, 0}, {0.5f, 0, 0}, {-0.5f, 0, 1}, {0.5f, 0, 1}};
    for (int v = 0; v < 4; v++)
        for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(vb->positions[3 * v + k], expected[v][k]) << v << " " << k;
    EXPECT_FLOAT_EQ(vb->texCoords0[2 * 1 + 0], 1.0f);
    EXPECT_FLOAT_EQ(vb->texCoords0[2 * 2 + 1], 0.5f);
}

TEST_F(EffectDrawing, ARibbonReadsNoMorePointsThanItsVariablesHold)
{
    EXPECT_EQ(run(kRibbonGlobals, std::string(kRibbonPoints) + "echoInt(ribbonDraw(\"P\",\"N\",100,VZ,VO,VZ,0.5,1));"),
              "0\n");
    VertexBuffer* vb = ribbonBuffer();
    EXPECT_EQ(vb->drawVertexCount, 6);
    EXPECT_EQ(vb->drawIndexCount, 24);
    // The scaled form: point 1 twice as wide.
    run(kRibbonGlobals, std::string(kRibbonPoints) + "ribbonScaleDraw(\"P\",\"N\",\"S\",3,VZ,VO,VZ,0.5,1);");
    EXPECT_FLOAT_EQ(vb->positions[3 * 3], 1.0f);
    // More points than the buffer holds: 64 of them, 63 segments.
    EXPECT_EQ(run("vector P[100];\nvector N[100];\nvector VZ;\nvector VO;\n",
                  "int i;\nVO.x=1.0;VO.y=1.0;VO.z=1.0;\nfor(i=0;i<100;i++) { P[i].z=i; N[i].y=1.0; }\n"
                  "echoInt(ribbonDraw(\"P\",\"N\",100,VZ,VO,VZ,0.5,1));"),
              "0\n");
    EXPECT_EQ(vb->drawVertexCount, 128);
    EXPECT_EQ(vb->drawIndexCount, 12 * 63);
    EXPECT_FLOAT_EQ(vb->positions[3 * 127 + 2], 63.0f);  // the last vertex at point 63
    const ScriptCase cases[] = {
        {kRibbonGlobals, "echoInt(ribbonDraw(\"Q\",\"N\",2,VZ,VO,VZ,0.5,1));", "-1\n"},
        {kRibbonGlobals, "echoInt(ribbonDraw(\"P\",\"M\",2,VZ,VO,VZ,0.5,1));", "-1\n"},
        {kRibbonGlobals, "echoInt(ribbonScaleDraw(\"P\",\"N\",\"T\",2,VZ,VO,VZ,0.5,1));", "-1\n"},
        {kRibbonGlobals, "echoInt(ribbonDraw(\"P\",\"N\",-4,VZ,VO,VZ,0.5,1));", "0\n"},
    };
    expectCases(cases);
}

// Globals the effect calls take: VZ the origin, VA the ambient, VC the
// colour, VL the light direction (set by each call), VW the ring's scale, VR
// its turn, VU the smoke's size.
const char* const kEffectGlobals =
    "vector VZ;\nvector VA;\nvector VC;\nvector VL;\nvector VW;\nvector VR;\nvector VU;\n";
const char* const kEffectValues =
    "VA.x=0.1;VA.y=0.1;VA.z=0.1;VC.x=1.0;VC.y=0.5;VC.z=0.25;VW.x=0.2;VW.y=1.0;VW.z=0.2;"
    "VR.x=90.0;VU.y=1.0;";

TEST_F(EffectDrawing, TheBubbleIgnoresItsLightDirection)
{
    uploadWhite();
    auto draw = [&](const char* light) {
        clear();
        run(kEffectGlobals, std::string(kEffectValues) + light + "fxDrawBubble(VZ,0.5,VL,VA,VC,1.0,1);");
        return pixels();
    };
    const std::vector<uint8_t> a = draw("VL.y=1.0;");
    const std::vector<uint8_t> b = draw("VL.x=1.0;VL.y=-1.0;VL.z=0.5;");
    EXPECT_EQ(a, b);
    EXPECT_GT(at(a, 128, 128)[3], 0);  // the bubble is drawn
    EXPECT_EQ(at(a, 2, 2)[3], 0);
}

TEST_F(EffectDrawing, SmokeAndRingDraw)
{
    uploadWhite();
    run(kEffectGlobals,
        std::string(kEffectValues) + "fxDrawSmoky(VZ,VU,VZ,VZ,VC,1.0,1);fxDrawChocWave(VZ,VW,VR,VZ,VC,1.0,1);");
    EXPECT_EQ(draws(), 2);
}

TEST_F(EffectDrawing, TheVoxelWireframeSkipsFacesBehindAndHigh)
{
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = currentScene;
    currentScene = scene.get();
    MeshObject* o = newMeshObject();
    MeshObject_allocate(o, 9, 3);
    const Vector3 points[9] = {{0, 0, 5},  {1, 0, 5},    {0, 1, 5},   // in front
                               {0, 0, -5}, {1, 0, -5},   {0, 1, -5},  // behind
                               {0, 0, 5},  {1, 1000, 5}, {0, 1, 5}};  // a vertex at y 1000
    for (int v = 0; v < 9; v++) o->vertices[v].pos = points[v];
    for (int f = 0; f < 3; f++)
        for (int k = 0; k < 3; k++) o->faces[f].v[k] = 3 * f + k;
    scene->voxelObject = o;
    Matrix4& view = renderDevice.matrices[kViewMatrix];
    const Matrix4 savedView = view;
    mat4Identity(&view);
    const int before = renderDevice.lineCount3D;
    run("", "echoInt(drawStuffsObjects());");
    EXPECT_EQ(renderDevice.lineCount3D - before, 6);  // one face: three segments of two vertices
    view = savedView;
    currentScene = saved;
}

}  // namespace
