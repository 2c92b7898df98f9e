// The interface, stroke, disc and 3D text natives through scripts, drawing
// into a 256 x 256 secondary surface of the process's device: a thick line
// lands at the script's y counted from the top, a disc covers its radius,
// the interface commands answer through the script's buffers (GETTEXT cut
// to the buffer), and the 3D text becomes a vertex buffer or an added object.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mesh/mesh_object.h"
#include "natives/draw_callbacks.h"
#include "render/device/vertex_buffer.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "tests/natives/script_cases.h"
#include "tests/natives/surface_fixture.h"
#include "ui/interface_elements.h"
#include "ui/text3d.h"
#include "ui/triangle_batch.h"

namespace {

struct StrokeNatives : SurfaceTest {
    void TearDown() override
    {
        SurfaceTest::TearDown();
        resetInterfaceElements();
        shutdownText3D();
        deleteVertexBuffer(text3DVertexBuffer);
        text3DVertexBuffer = nullptr;
        deleteVertexBuffer(draw3DTextEdgesBuffer);
        draw3DTextEdgesBuffer = nullptr;
        draw3DTextEdgesFaces = 0;
    }
    static std::string run(const std::string& globals, const std::string& statements)
    {
        ScriptRunCapture r = runOpenBody(globals, statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return r.output;
    }
};

TEST_F(StrokeNatives, AThickLineOnASecondarySurfaceLandsAtTheScriptsRow)
{
    EXPECT_EQ(run("", "echoInt(drawLineStrength(30, 60, 220, 60, 4, 1, 0, 0, 1));"), "0\n");
    const std::vector<uint8_t> px = pixels();
    EXPECT_GT(at(px, 120, 60)[0], 200);
    EXPECT_EQ(at(px, 120, 70)[0], 0);
    EXPECT_EQ(at(px, 120, kSide - 60)[0], 0);      // not mirrored
    EXPECT_EQ(renderDevice.options[80].value, 1);  // the culling mode back to 5
    EXPECT_EQ(run("", "echoInt(drawLineStrengthTwo(30, 150, 220, 150, 2, 12, 0, 1, 0, 1));"), "0\n");
    const std::vector<uint8_t> two = pixels();
    EXPECT_GT(at(two, 215, 160)[1], 200);  // wide at the end
    EXPECT_EQ(at(two, 35, 160)[1], 0);     // narrow at the start
}

TEST_F(StrokeNatives, ADiscAndTheTexturedStrokesDraw)
{
    run("", "drawCircleSolid(128, 100, 20, 0, 0, 1, 1);");
    std::vector<uint8_t> px = pixels();
    // As the lines: at the script's row on the surface, and not culled.
    EXPECT_GT(at(px, 128, 100)[2], 200);
    EXPECT_GT(at(px, 128 + 15, 100)[2], 200);
    EXPECT_EQ(at(px, 128 + 25, 100)[2], 0);
    EXPECT_EQ(at(px, 128, 125)[2], 0);
    // Non-finite input draws nothing and still answers 0.
    EXPECT_EQ(run("float z = 0.0;", "echoInt(drawLineStrength(1.0 / z, 0, 5, 5, 2, 1, 1, 1, 1));"), "0\n");
    for (const char* name : {"drawLineStrengthTexture", "drawLineStrengthTextureCW", "drawLineStrengthTextureR",
                             "drawLineStrengthTextureRCW"})
        EXPECT_EQ(
            run("", std::string("setTexture(0, 1023);\necho") + "Int(" + name + "(20, 20, 80, 80, 6, 1, 1, 1, 1));"),
            "0\n")
            << name;
}

TEST_F(StrokeNatives, InterfaceCommandsThroughTheScript)
{
    const std::string out = run("char small[4];\nchar big[64];",
                                "echoInt(interface(0, 1, 1, \"10:20:300:24\"));\n"
                                "echoInt(interface(0, 0, 12, \"hello world\"));\n"
                                "interface(0, 0, 22, small);\necho"
                                "Text(small);\n"
                                "interface(0, 0, 22, big);\necho"
                                "Text(big);\n"
                                "echoInt(interface(0, 5, 22, big));\n"
                                "echoInt(interface(512, 1, 1, \"1:1\"));\n"
                                "echoInt(interface(0, 0, 23, \"\"));\n"
                                "echoInt(interface(0, 0, 18, \"\"));\n");
    EXPECT_EQ(out, "-1\n-1\nhel\nhello world\n-1\n-1\n-1\n-1\n");
    EXPECT_EQ(interfaceElementAt(0)->width, 300);
}

TEST_F(StrokeNatives, Gen3DTextLeavesABufferOfTheMeshsVertices)
{
    EXPECT_EQ(run("",
                  "echoInt(setFont3DText(\"DejaVuSans.ttf\"));\necho"
                  "Int(setFont3DText(\"DejaVuSans.ttf\"));"),
              "1\n0\n");
    EXPECT_EQ(run("", "echoInt(gen3DText(\"Hi\", 3, 4, 1, 15, 100, 800, 2, 2.0));"), "0\n");
    ASSERT_NE(text3DVertexBuffer, nullptr);
    ASSERT_NE(text3DGenerator.text3DMesh, nullptr);
    EXPECT_EQ(text3DVertexBuffer->vertexCount, text3DGenerator.text3DMesh->vertexCount);
    // Its shadow-volume buffer for the draw callbacks: a quad (6 indices)
    // per edge of the mesh and the faces' caps (3 indices each), with the
    // face count that code -779 draws.
    const int faces = text3DGenerator.text3DMesh->faceCount;
    ASSERT_NE(draw3DTextEdgesBuffer, nullptr);
    EXPECT_EQ(draw3DTextEdgesFaces, faces);
    const int edgeIndices = draw3DTextEdgesBuffer->indexCount - 3 * faces;
    EXPECT_GE(edgeIndices, 6 * faces * 3 / 2);  // at least the edges of a closed mesh
    EXPECT_EQ(edgeIndices % 6, 0);
    EXPECT_EQ(run("", "echoInt(gen3DText(\"H\", 3, 4, 1, 15, 100, 800, 2, 2.0));"), "0\n");
    ASSERT_NE(draw3DTextEdgesBuffer, nullptr);
    EXPECT_LT(draw3DTextEdgesFaces, faces);  // replaced by the shorter text's
    // A scale that is not a number is refused: no buffer.
    EXPECT_EQ(run("float z = 0.0;", "echoInt(gen3DText(\"Hi\", 3, 4, 1, 15, 100, 800, 2, 0.0 / z));"), "0\n");
    EXPECT_EQ(text3DVertexBuffer, nullptr);
    EXPECT_EQ(draw3DTextEdgesBuffer, nullptr);
    EXPECT_EQ(draw3DTextEdgesFaces, 0);
    // Without a face: nothing either.
    shutdownText3D();
    EXPECT_EQ(run("", "echoInt(gen3DText(\"Hi\", 3, 4, 1, 15, 100, 800, 2, 1.0));"), "0\n");
    EXPECT_EQ(text3DVertexBuffer, nullptr);
}

TEST_F(StrokeNatives, Gen3DTextToAddedAppendsTheTextWithItsTextures)
{
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = currentScene;
    currentScene = scene.get();
    scene->objectPrecalcSwitch = 0;  // no draw buffers: the faces keep the textures the routine gave
    EXPECT_EQ(run("", "echoInt(gen3DTextToAdded(\"A\", 5, 6, 0, 15, 100, 800, 2, 1.0));"), "-1\n");  // no face yet
    EXPECT_EQ(scene->addedCount, 0);
    const std::string out = run("",
                                "setFont3DText(\"DejaVuSans.ttf\");\n"
                                "echoInt(gen3DTextToAdded(\"AB\", 5, 6, 0, 15, 100, 800, 2, 3.0));\n"
                                "echoInt(gen3DTextToAdded(\"C\", 7, 8, 1, 15, 100, 800, 2, 1.0));");
    EXPECT_EQ(out, "0\n1\n");
    ASSERT_EQ(scene->addedCount, 2);
    MeshObject* text = scene->addedObjects[0];
    ASSERT_NE(text, nullptr);
    ASSERT_GT(text->faceCount, 0);
    for (int f = 0; f < text->faceCount; f++) {
        EXPECT_EQ(text->faces[f].texture, 5);
        EXPECT_EQ(text->faces[f].texture2, 6);
    }
    EXPECT_EQ(scene->addedVisible[0], 1);
    EXPECT_EQ(scene->addedAnimated[0], 0);
    EXPECT_EQ(scene->addedVertexBuffers[0], nullptr);
    // Marked, of the exterior class without a shadow buffer (2 + 8), and
    // with nt's low byte as its prop tag.
    EXPECT_EQ(text->markFlag, 1);
    EXPECT_EQ(text->drawFlags, 10);
    EXPECT_EQ(scene->package.addedTags[0], 5);
    EXPECT_EQ(scene->package.addedTags[1], 7);
    EXPECT_EQ(scene->addedObjects[1]->markFlag, 1);
    // Scaled by 3: the thickness is 3 x 0.2.
    float lo = 1e9f, hi = -1e9f;
    for (int i = 0; i < text->vertexCount; i++) {
        lo = std::fmin(lo, text->vertices[i].pos.y);
        hi = std::fmax(hi, text->vertices[i].pos.y);
    }
    EXPECT_NEAR(hi - lo, 0.6f, 1e-4f);
    // With the precalculation on, the object gets its draw buffer at once.
    scene->objectPrecalcSwitch = 1;
    scene->device = &renderDevice;
    EXPECT_EQ(run("", "echoInt(gen3DTextToAdded(\"D\", 300, 6, 0, 15, 100, 800, 2, 1.0));"), "2\n");
    EXPECT_NE(scene->addedVertexBuffers[2], nullptr);
    EXPECT_EQ(scene->package.addedTags[2], 300 & 0xFF);
    // No shadow buffer for the text (class bit 8).
    EXPECT_EQ(scene->addedMorphBuffers[2], nullptr);
    for (int n = 0; n < scene->addedCount; n++) {
        freeAddedVertexBuffers(scene.get(), n);  // the draw buffer and the shadow buffer
        deleteMeshObject(scene->addedObjects[n]);
        scene->addedObjects[n] = nullptr;
    }
    scene->addedCount = 0;
    currentScene = saved;
}

}  // namespace
