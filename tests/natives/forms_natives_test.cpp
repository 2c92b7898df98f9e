// The form editor natives through scripts, on the process
// device in a GL context: the editor's start values and settings, the
// generators and edits, the mouse step's closing click and value editing
// (mouse and keys set as the host leaves them), the forms file (sizes, round
// trip, restore appending, a damaged file read within its bytes), the
// deletion of sets, a square extruded into the main scene's world table,
// the grid on the 3D line batch, and the 3D text buffer selectors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "mesh/mesh_object.h"
#include "natives/draw_callbacks.h"
#include "platform/key_input.h"
#include "procgen/forms.h"
#include "procgen/forms_file.h"
#include "render/device/line_batch.h"
#include "render/device/vertex_buffer.h"
#include "scene/scene_context.h"
#include "tests/natives/native_record.h"
#include "tests/natives/script_cases.h"
#include "tests/natives/surface_fixture.h"
#include "ui/text3d.h"

namespace {

struct FormNatives : SurfaceTest {
    char savedFolder[kEnginePathSize] = {};
    std::string folder;
    Matrix4 savedProjection;
    void SetUp() override
    {
        SurfaceTest::SetUp();
        std::memcpy(savedFolder, packageFolder, sizeof savedFolder);
        char tmpl[] = "/tmp/kru_forms_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder = tmpl;
        std::snprintf(packageFolder, sizeof packageFolder, "%s", folder.c_str());
        screenSize = {kSide, kSide};
        mouseX = mouseY = kSide / 2;  // the centre: the editor's origin
        mouseButtons[0] = 0;
        // A projection of unit focal lengths: the mouse's offset from the
        // centre, in half screens, is the ray's slope.
        savedProjection = renderDevice.projectionCopy;
        mat4Identity(&renderDevice.projectionCopy);
    }
    void TearDown() override
    {
        // The editor is the process's: its settings go back to the start
        // values for the next test.
        run("formsReset();\nformsDrawPoints(1);\nformsDrawNormals(1);\nformsDrawCrosses(1);");
        std::remove((folder + "/forms.dat").c_str());
        std::remove(folder.c_str());
        std::memcpy(packageFolder, savedFolder, sizeof savedFolder);
        releaseFormSets();
        currentForm = previousForm = nullptr;
        renderDevice.projectionCopy = savedProjection;
        KeyTable[kKeyUp] = KeyTable[kKeyDown] = 0;
        SurfaceTest::TearDown();
    }
    static std::string run(const std::string& statements, const std::string& globals = "")
    {
        ScriptRunCapture r = runOpenBody(globals, statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return r.output;
    }
    static std::vector<double> numbers(const std::string& statements, const std::string& globals = "")
    {
        return echoedNumbers(run(statements, globals));
    }
    std::vector<uint8_t> fileBytes() const
    {
        std::ifstream in(folder + "/forms.dat", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    static void step()
    {
        const ScriptBinding* shaper = nativeRecordOf("int formShaperEdit()");
        ASSERT_NE(shaper, nullptr);
        ScriptVariable cells[16] = {};
        shaper->intRoutine(cells);
    }
};

TEST_F(FormNatives, AFreshEditorHasItsStartValuesAndRayonStaysAFloat)
{
    EXPECT_EQ(numbers("echoInt(formGetNBForms());\nechoInt(formsGetDEF());\nechoInt(formsGetMISC());\n"
                      "echoInt(formsGetRAYON());\nechoInt(formSelectedNum());\n"),
              (std::vector<double>{0, 16, 4, 4, -1}));
    EXPECT_FLOAT_EQ(formView.zoom, 12.0f);
    // The drawing switches are on: the closed triangle draws its markers,
    // segments and normals, and being current its bold band.
    EXPECT_EQ(numbers("formsSetRAYON(7);\nechoInt(formsGetRAYON());\nformCreateCircle();\n"
                      "formSelect(0,0);\nvector v;\nformSelectedGetPoint(0,v);\nechoCells(v);\n"
                      "echoInt(formSelectedNB(0,0,0));\n"),
              (std::vector<double>{7, 7, 0, 0, 16}));
}

TEST_F(FormNatives, GeneratorsAppendASetEachAndKeepTheCurrentForm)
{
    const std::vector<double> circle = numbers(
        "formsReset();\nformCreateCircle();\nechoInt(formGetNBForms());\nechoInt(formSelectedNB(0,0,0));\n"
        "formSelect(0,0);\nvector v;\nformSelectedGetPoint(4,v);\nechoCells(v);\n"
        "echoFloat(formSelectedGetLen(4));\nformCreateSpiral();\nechoInt(formGetNBForms());\n");
    ASSERT_EQ(circle.size(), 7u);
    EXPECT_EQ(circle[0], 1);
    EXPECT_EQ(circle[1], 0);  // no current form yet
    EXPECT_NEAR(circle[2], 0.0, 1e-5);
    EXPECT_NEAR(circle[3], 4.0, 1e-5);
    EXPECT_EQ(circle[5], 1.0);
    EXPECT_EQ(circle[6], 2);
    // The circle stayed current while the spiral was made.
    ASSERT_NE(currentForm, nullptr);
    EXPECT_EQ(currentForm->pointCount, 16);
    EXPECT_EQ(currentForm->tag, 0);
    const std::vector<double> spiral = numbers(
        "formSelect(1,0);\nvector a;\nvector b;\nformSelectedGetPoint(0,a);\nformSelectedGetPoint(15,b);\n"
        "echoCells(a);\nechoCells(b);\n");
    ASSERT_EQ(spiral.size(), 6u);
    EXPECT_NEAR(std::hypot(spiral[0], spiral[1]), 0.25, 1e-5);
    EXPECT_NEAR(std::hypot(spiral[3], spiral[4]), 4.0, 1e-5);
    EXPECT_EQ(currentForm->tag, 1);
}

TEST_F(FormNatives, SubdivisionTagAndClear)
{
    EXPECT_EQ(numbers("formsReset();\nformsSetRAYON(1);\nformCreateQuad();\nformSelect(0,0);\nformSubdivise();\n"
                      "formSelect(1,0);\nechoInt(formSelectedNB(0,0,0));\n"),
              (std::vector<double>{8}));
    EXPECT_EQ(currentForm->tag, 0);
    EXPECT_EQ(numbers("formStartEdit();\nformsEditAdd(0,0);\nformsEditAdd(1,0);\nformsEditAdd(1,1);\nformEndEdit();\n"
                      "formSubdivise();\nformSelect(3,0);\nechoInt(formSelectedNB(0,0,0));\n"),
              (std::vector<double>{4}));
    EXPECT_EQ(currentForm->tag, 1);
    run("formTag();");
    EXPECT_EQ(currentForm->tag, 0);
    run("formTag();");
    EXPECT_EQ(currentForm->tag, 1);
    run("formTag();\nformClear();");
    EXPECT_EQ(currentForm->pointCount, 0);
    EXPECT_EQ(currentForm->tag, 1);
    // Point numbers outside the form's slots read and write nothing.
    EXPECT_EQ(numbers("vector v;\nv.x=5;\nformSelectedGetPoint(-1,v);\nformSelectedGetPoint(4096,v);\n"
                      "formSelectedSetPoint(100000,1,1);\nechoCells(v);\nechoFloat(formSelectedGetLen(-3));\n"
                      "echoInt(formSetNumberOfPointsFromIndex(0,0,5000));\n"),
              (std::vector<double>{5, 0, 0, 0, -1}));
}

TEST_F(FormNatives, AClickNearThePointZeroClosesOnlyAFormOfThreePoints)
{
    run("formsReset();\nformStartEdit();\nformsEditAdd(0.05,0.05);\nformsEditAdd(3,0);");
    Form* drawn = currentForm;
    ASSERT_NE(drawn, nullptr);
    // Two points: the click at the first point adds a third, and is consumed.
    mouseButtons[0] = 1;
    step();
    EXPECT_EQ(drawn->pointCount, 3);
    EXPECT_EQ(mouseButtons[0], 0);
    EXPECT_NEAR(drawn->points[2].x, 0.0f, 1e-4f);
    EXPECT_NEAR(drawn->points[2].y, 0.0f, 1e-4f);
    EXPECT_EQ(drawn->tag, 1);
    // Three points: the same click closes the form.
    mouseButtons[0] = 1;
    step();
    EXPECT_EQ(drawn->pointCount, 3);
    EXPECT_EQ(drawn->tag, 0);
    run("formEndEdit();");  // no longer drawing: nothing changes
    EXPECT_EQ(drawn->tag, 0);
}

TEST_F(FormNatives, ValueEditingStepsByATenthWithinZeroAndFive)
{
    run("formsReset();\nformsSetRAYON(1);\nformCreateQuad();\nformSelect(0,0);\nformToggleEditNormals(1);");
    mouseButtons[0] = 1;
    step();
    EXPECT_EQ(mouseButtons[0], 0);
    EXPECT_EQ(numbers("echoInt(formGetVertex());\n"), (std::vector<double>{0}));
    for (int i = 0; i < 45; i++) {
        KeyTable[kKeyUp] = 1;
        step();
        EXPECT_EQ(KeyTable[kKeyUp], 0);
    }
    const std::vector<double> up = numbers("echoFloat(formSelectedGetLen(0));\nechoFloat(formSelectedGetLen(1));\n");
    EXPECT_NEAR(up[0], 5.0, 1e-5);
    EXPECT_EQ(up[1], 1.0);
    step();  // nothing pressed: nothing changes
    EXPECT_NEAR(currentForm->pointLengths[0], 5.0f, 1e-5f);
    for (int i = 0; i < 60; i++) {
        KeyTable[kKeyDown] = 1;
        step();
    }
    EXPECT_EQ(currentForm->pointLengths[0], 0.0f);
}

TEST_F(FormNatives, TheFormsFileSizesRoundTripAndRestoreAppends)
{
    run("formsReset();\nformsBackup();");
    EXPECT_EQ(fileBytes().size(), 1028u);
    run("formsSetRAYON(2);\nformCreateQuad();\nformCreateSpiral();\nformSelect(0,0);\nformSelectedSetLen(1,2.5);");
    currentForm->offset = {1.5f, -2.0f};
    currentForm->value = 3.25f;
    run("formsBackup();");
    const std::vector<uint8_t> first = fileBytes();
    EXPECT_EQ(first.size(), 1028u + 2 * 4 + (24 + 12 * 4) + (24 + 12 * 16));
    EXPECT_EQ(numbers("formsReset();\nformsRestore();\nechoInt(formGetNBForms());\nformsBackup();"),
              (std::vector<double>{2}));
    EXPECT_EQ(fileBytes(), first);
    Form* f = getFormAt(getFormSetAt(0), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->offset.x, 1.5f);
    EXPECT_EQ(f->value, 3.25f);
    EXPECT_EQ(f->pointLengths[1], 2.5f);
    EXPECT_EQ(numbers("formsRestore();\nechoInt(formGetNBForms());\n"), (std::vector<double>{4}));
    // The image name round-trips and is cut to the caller's room.
    EXPECT_EQ(run("setFormImageFile(\"picture.png\");\ngetFormImageFile(small);\nechoText(small);\n", "char small[4];"),
              "pic\n");
}

TEST_F(FormNatives, ADamagedFormsFileIsReadWithinItsBytes)
{
    releaseFormSets();
    // One set of two forms: the first claims 5,000 points and has them, the
    // second is cut in its points.
    std::vector<uint8_t> bytes(1024, 'a');
    auto put = [&](int32_t v) {
        for (int i = 0; i < 4; i++) bytes.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    };
    put(1);
    put(2);
    put(0);
    put(5000);
    for (int i = 0; i < 4; i++) put(0);
    for (int i = 0; i < 5000 * 3; i++) put(0x3f800000);  // 1.0
    put(1);
    put(1000000);
    for (int i = 0; i < 4; i++) put(0);
    for (int i = 0; i < 30; i++) put(0);
    EXPECT_EQ(decodeFormsFile(bytes.data(), bytes.size()), 1);
    EXPECT_EQ(formImageFile[1023], '\0');
    FormSet* set = getFormSetAt(0);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->count, 2);
    EXPECT_EQ(getFormAt(set, 0)->pointCount, 4096);
    EXPECT_EQ(getFormAt(set, 0)->pointLengths[4095], 1.0f);
    EXPECT_EQ(getFormAt(set, 1)->pointCount, 10);  // 120 bytes left: 10 points
    EXPECT_EQ(getFormAt(set, 1)->tag, 1);
    // Too short for the image name: nothing; a huge set count: bounded.
    EXPECT_EQ(decodeFormsFile(bytes.data(), 100), 0);
    std::vector<uint8_t> sets(1024, 0);
    for (int i = 0; i < 4; i++) sets.push_back(0xff);
    sets[1024 + 3] = 0x7f;
    EXPECT_EQ(decodeFormsFile(sets.data(), sets.size()), 0);
}

TEST_F(FormNatives, DeletingSets)
{
    EXPECT_EQ(numbers("formsReset();\nformCreateCircle();\nformCreateQuad();\nformCreateTri();\nformDelete(3);\n"
                      "echoInt(formGetNBForms());\nformDelete(-1);\nechoInt(formGetNBForms());\n"
                      "formSelect(0,0);\nechoInt(formSelectedNB(0,0,0));\n"),
              (std::vector<double>{3, 2, 4}));
    // The selection does not outlive the forms it names.
    EXPECT_EQ(numbers("formSelect(1,0);\nformDelete(1);\nformDelete(0);\nechoInt(formSelectedNB(0,0,0));\n"
                      "echoInt(formOldNB(0,0,0));\nechoInt(formGetNBForms());\nformDraw(0,0);\nformTag();\n"),
              (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(currentForm, nullptr);
    EXPECT_EQ(previousForm, nullptr);
}

TEST_F(FormNatives, ASquareExtrudesIntoTheMainScenesWorldTable)
{
    SceneContext* saved = currentScene;
    const int before = mainScene.worldCount;
    EXPECT_EQ(numbers("formsReset();\nechoInt(formsUploadObjectExtrude());\nformsSetRAYON(1);\nformCreateQuad();\n"
                      "formSelect(0,0);\nechoInt(formsUploadObjectExtrude());\n"),
              (std::vector<double>{-1, double(before)}));
    ASSERT_EQ(mainScene.worldCount, before + 1);
    MeshObject* o = mainScene.worldObjects[before];
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->vertexCount, 16);
    EXPECT_EQ(o->faceCount, 12);
    float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
    for (int i = 0; i < o->vertexCount; i++) {
        const float v[3] = {o->vertices[i].pos.x, o->vertices[i].pos.y, o->vertices[i].pos.z};
        for (int k = 0; k < 3; k++) lo[k] = std::fmin(lo[k], v[k]), hi[k] = std::fmax(hi[k], v[k]);
    }
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(lo[k], -1.0f);
        EXPECT_EQ(hi[k], 1.0f);
    }
    for (int i = 0; i < o->faceCount; i++) EXPECT_EQ(o->faces[i].tag, 1);
    EXPECT_EQ(o->modified, 1);
    // All forms, and a sweep of the square along an open 3-point path.
    const std::vector<double> more = numbers(
        "formsSetRAYON(2);\nformCreateQuad();\nechoInt(formsUploadObjectExtrudeAll());\n"
        "formStartEdit();\nformsEditAdd(0,0);\nformsEditAdd(0,5);\nformsEditAdd(5,5);\nformEndEdit();\n"
        "formSelect(0,0);\nechoInt(formsUploadObjectRev());\n");
    ASSERT_EQ(more.size(), 2u);
    ASSERT_EQ(mainScene.worldCount, before + 3);
    EXPECT_EQ(mainScene.worldObjects[before + 1]->vertexCount, 32);
    EXPECT_EQ(mainScene.worldObjects[before + 1]->faceCount, 24);
    const MeshObject* sweep = mainScene.worldObjects[before + 2];
    EXPECT_EQ(sweep->vertexCount, 3 * 4 + 2 * 4);    // rings, then the caps' own vertices
    EXPECT_EQ(sweep->faceCount, 2 * 4 * 2 + 2 * 2);  // tube, then two caps
    // Geometry beyond the builder's room, and a full world table: -1 and
    // nothing appended.
    EXPECT_EQ(numbers("formSetNumberOfPointsFromIndex(0,0,4096);\nformSetNumberOfPointsFromIndex(1,0,4096);\n"
                      "formSelect(1,0);\nformSelect(0,0);\nechoInt(formsUploadObjectRev());\nformCreateCircle();\n"
                      "formSetNumberOfPointsFromIndex(2,0,4096);\nformSetNumberOfPointsFromIndex(3,0,4096);\n"
                      "echoInt(formsUploadObjectExtrudeAll());\n"),
              (std::vector<double>{-1, -1}));
    EXPECT_EQ(mainScene.worldCount, before + 3);
    const int count = mainScene.worldCount;
    mainScene.worldCount = kSceneWorldObjects;
    EXPECT_EQ(numbers("formSetNumberOfPointsFromIndex(0,0,4);\nechoInt(formsUploadObjectExtrude());\n"),
              (std::vector<double>{-1}));
    mainScene.worldCount = count;
    for (int n = before; n < mainScene.worldCount; n++) {
        deleteMeshObject(mainScene.worldObjects[n]);
        mainScene.worldObjects[n] = nullptr;
    }
    mainScene.worldCount = before;
    currentScene = saved;
}

TEST_F(FormNatives, TheGridIs130LinesOnTheLineBatch)
{
    RenderDevice* d = &renderDevice;
    flushLines(d);
    run("formDrawGrid();");
    ASSERT_EQ(d->lineCount3D, 260);
    const float* pos = d->lineBatch3D.positions;
    const float* col = d->lineBatch3D.colours;
    // The first vertical and horizontal lines at -48, the last at +48.
    const float first[12] = {-48, -48, 0, -48, 48, 0, -48, -48, 0, 48, -48, 0};
    for (int i = 0; i < 12; i++) EXPECT_FLOAT_EQ(pos[i], first[i]) << i;
    EXPECT_FLOAT_EQ(pos[3 * 256], 48.0f);
    EXPECT_FLOAT_EQ(pos[3 * 259 + 1], 48.0f);
    EXPECT_FLOAT_EQ(col[0], 0.2f);
    EXPECT_EQ(d->textureStages[0], 1023);
    flushLines(d);
    // A closed triangle, current, without point markers (each marker sets
    // the texture, which draws the pending lines): 3 segments of 9 band
    // lines, the segment and its normal.
    run("formsReset();\nformsSetRAYON(2);\nformCreateTri();\nformSelect(0,0);\nformsDrawPoints(0);\nformDraw(0,0);\n"
        "formsDrawPoints(1);");
    EXPECT_EQ(d->lineCount3D, 2 * 3 * (9 + 1 + 1));
    // Not current: no band.
    flushLines(d);
    run("formSelect(0,0);\nformStartEdit();\nformsDrawPoints(0);\nformDraw(0,0);\nformsDrawPoints(1);");
    EXPECT_EQ(d->lineCount3D, 2 * 3 * (1 + 1));
    flushLines(d);
    run("formsDrawPoints(0);\nformsDrawNormals(0);\nformsDrawCrosses(0);\nformStartEdit();\nformsEditAdd(0,0);\n"
        "formsEditAdd(1,0);\nformsEditAdd(1,1);\nformEndEdit();\nformsDraw(2);\nformsDrawPoints(1);\n"
        "formsDrawNormals(1);\nformsDrawCrosses(1);");
    EXPECT_EQ(d->lineCount3D, 2 * 2);  // an open form of 3 points: 2 segments
    flushLines(d);
}

TEST_F(FormNatives, The3DTextBufferSelectors)
{
    run("gen3DText(\"Hi\", 3, 4, 1, 15, 100, 800, 2, 2.0);\ndrawAddedSet3DText();");
    EXPECT_EQ(drawCallbackState.drawObject, kDraw3DText);
    EXPECT_EQ(drawCallbackState.drawShaderSlot, -1);
    EXPECT_EQ(drawCallbackState.drawSceneSelector, -1);
    EXPECT_EQ(drawCallbackState.kind, DrawKind::None);
    run("drawAddedSet3DTextEdges(0);");
    EXPECT_EQ(drawCallbackState.drawObject, kDraw3DTextEdges);
    run("drawAddedSet3DTextEdges(5);");
    EXPECT_EQ(drawCallbackState.drawObject, kDraw3DTextEdgesFaces);
    shutdownText3D();
    deleteVertexBuffer(text3DVertexBuffer);
    text3DVertexBuffer = nullptr;
    deleteVertexBuffer(draw3DTextEdgesBuffer);
    draw3DTextEdgesBuffer = nullptr;
    draw3DTextEdgesFaces = 0;
    resetDrawCallbackState();
}

}  // namespace
