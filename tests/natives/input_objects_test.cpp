// The input natives that look at the scene (the mouse over an added object,
// the mouse ray against a sphere, vertex keys of the selected object), the
// folder and file natives, the dialog file-control texts, the single-eye
// hook and the animation position, called from scripts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/script_runner.h"
#include "base/matrix4.h"
#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "mesh/mesh_object.h"
#include "natives/file_table.h"
#include "natives/input_state.h"
#include "platform/key_input.h"
#include "render/device/render_device.h"
#include "scene/engine_paths.h"
#include "scene/scene_context.h"
#include "scene/selected_object.h"
#include "ui/dialogs.h"

namespace {

using Numbers = std::vector<double>;

// Runs small scripts against a scene, device and mouse state that each test sets from C++, then
// checks what the scripts echo and what they left behind. SetUp makes a fresh scene current and
// gives the process device simple matrices, added() puts mesh objects into that scene, and run()
// or text() wraps statements in a program and returns its output. Scripts and tests share the same
// process-wide globals, so whatever SetUp changes is saved first and put back in TearDown. State
// that only one test touches is restored by that test itself.
class InputScene : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    // A deque keeps its elements in place when it grows at the end. The scene's addedObjects and
    // selectedObject hold plain addresses of these objects, which a vector could invalidate on the
    // next added().
    std::deque<MeshObject> objects;
    RenderDevice* device = &renderDevice;
    Matrix4 savedMatrices[kDeviceMatrixCount];
    int savedWidth = 0, savedHeight = 0;

    void SetUp() override
    {
        ASSERT_TRUE(scene);
        saved = currentScene;
        currentScene = scene.get();
        scene->device = nullptr;  // the natives use the process device
        // The device is shared by the whole process, so every matrix is kept, including those
        // SetUp leaves alone.
        for (int i = 0; i < kDeviceMatrixCount; i++) savedMatrices[i] = device->matrices[i];
        savedWidth = device->deviceWidth;
        savedHeight = device->deviceHeight;
        // View and projection identity; the screen matrix scales by 100 and
        // moves the origin to (200, 150).
        mat4Identity(&device->matrices[kViewMatrix]);
        mat4Identity(&device->matrices[kProjectionMatrix]);
        Matrix4& s = device->matrices[kScreenMatrix];
        mat4Identity(&s);
        // With the other two matrices identity, a point (x, y) lands at pixel (100x + 200, 100y +
        // 150); for example (0.5, -0.5) lands at (250, 100). A larger y gives a larger pixel row.
        s.m[0] = s.m[5] = 100.0f;
        s.m[12] = 200.0f;
        s.m[13] = 150.0f;
        device->deviceWidth = 400;
        device->deviceHeight = 300;
    }
    void TearDown() override
    {
        for (int i = 0; i < kDeviceMatrixCount; i++) device->matrices[i] = savedMatrices[i];
        device->deviceWidth = savedWidth;
        device->deviceHeight = savedHeight;
        // The selection goes before the objects do, because a test may have left selectedObject
        // pointing at one of them.
        clearSelectedObject();
        for (MeshObject& o : objects) {
            MeshObject_release(&o);
            MeshObject_destruct(&o);
        }
        currentScene = saved;
        resetKeyInput();
    }

    // Adds an object with vertices and no faces. Its number in scripts is the order of the calls,
    // starting at 0, and the returned reference stays valid until TearDown.
    MeshObject& added(const std::vector<Vector3>& vertices, const Vector3& position)
    {
        objects.emplace_back();
        MeshObject& o = objects.back();
        MeshObject_construct(&o);
        MeshObject_allocate(&o, int(vertices.size()), 0);
        for (size_t i = 0; i < vertices.size(); i++) o.vertices[i].pos = vertices[i];
        o.position = position;
        // The position is stored twice, as a vector and as the translation of the world matrix;
        // the two must agree.
        mat4Identity(&o.worldMatrix);
        mat4AddTranslationVec(&o.worldMatrix, &position);
        // Both arrays are filled at the same index, so the count may grow only in the second
        // statement.
        scene->addedImpostorIndex[scene->addedCount] = -1;
        scene->addedObjects[scene->addedCount++] = &o;
        return o;
    }

    // Puts the statements in OPEN, with the globals ahead of it, and returns the echoed numbers of
    // all lines as one flat list.
    Numbers run(const std::string& statements, const std::string& globals = "")
    {
        const std::string text =
            globals + "\nvoid OPEN()\n{\n" + statements + "\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";
        ScriptRunOptions options;
        options.frames = 0;
        ScriptRunCapture r = runScriptCaptured(text, options);
        // A failed script is reported without leaving the method: the ASSERT forms cannot be used
        // in a function that returns a value.
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        Numbers out;
        std::istringstream lines(r.output);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            Numbers values;
            double v;
            while (words >> v) values.push_back(v);
            // On a line with several numbers the first is dropped, while a lone number is kept: "3
            // 1 0" gives 1 and 0, "7" gives 7.
            if (values.size() > 1) values.erase(values.begin());
            out.insert(out.end(), values.begin(), values.end());
        }
        return out;
    }
    // Builds the same program as run() but returns the raw output, for checks on strings and line
    // breaks.
    std::string text(const std::string& statements, const std::string& globals = "")
    {
        const std::string program =
            globals + "\nvoid OPEN()\n{\n" + statements + "\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";
        ScriptRunOptions options;
        options.frames = 0;
        ScriptRunCapture r = runScriptCaptured(program, options);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return r.output;
    }
};

// A floor (a flat square at the origin) and a unit cube moved to (1, 0, 0).
TEST_F(InputScene, MouseOverAddedObjectsUsesTheStrictProjectedRectangle)
{
    // The floor is added first and so is object 0; the cube is object 1.
    added({{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}}, {0, 0, 0});
    std::vector<Vector3> cube;
    // The three low bits of i choose the signs of x, y and z: i = 5 gives (0.5, -0.5, 0.5).
    for (int i = 0; i < 8; i++) cube.push_back({i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f});
    added(cube, {1, 0, 0});
    // The cube's corners x 0.5 .. 1.5 and y -0.5 .. 0.5 land at pixels
    // 250 .. 350 and 100 .. 200; the floor's at 100 .. 300 on the line y 150.
    const int minX = int(0.5f * 100 + 200), maxX = int(1.5f * 100 + 200);
    const int minY = int(-0.5f * 100 + 150), maxY = int(0.5f * 100 + 150);
    struct Case {
        int x, y, cube, floor;
    } cases[] = {
        {300, 150, 1, 0},   // inside the cube; the floor's rectangle has no height
        {minX, 150, 0, 0},  // on the cube's left edge: strict
        {minX + 1, minY + 1, 1, 0}, {maxX - 1, maxY - 1, 1, 0}, {maxX, 150, 0, 0}, {300, maxY, 0, 0},
    };
    for (const Case& c : cases) {
        mouseX = c.x;
        mouseY = c.y;
        EXPECT_EQ(run("echoInt(isMouseOnAdded(1));echoInt(isMouseOnAdded(0));"),
                  (Numbers{double(c.cube), double(c.floor)}))
            << c.x << ", " << c.y;
    }
    // The mouse is back inside the cube, so these zeros come from the object numbers alone; 2 is
    // the first number not in use.
    mouseX = 300;
    mouseY = 150;
    EXPECT_EQ(run("echoInt(isMouseOnAdded(2));echoInt(isMouseOnAdded(-1));echoInt(isMouseOnAdded(8192));"),
              (Numbers{0, 0, 0}));
}

TEST_F(InputScene, MouseRayMeetsSpheresOnTheWholeLine)
{
    // The fixture does not save the screen size or projectionCopy, so this test restores them
    // itself.
    const ScreenSize savedSize = screenSize;
    screenSize = {400, 300};
    const Matrix4 savedProjection = device->projectionCopy;
    mat4Identity(&device->projectionCopy);
    scene->cameraEye = {0, 0, -10};
    mouseX = 250;
    mouseY = 150;
    Vector3 p;
    unprojectScreenPoint(device, &p, 250, 150, 400, 300);
    // Spheres on the line through the eye and that point, ahead and behind,
    // meet it; one far aside does not.
    const Vector3 d = {p.x - scene->cameraEye.x, p.y - scene->cameraEye.y, p.z - scene->cameraEye.z};
    // Writes script statements that place o at eye + t * d, moved sideways in x by aside. A t of 5
    // is ahead of the eye, -5 behind it and 0 at the eye itself.
    auto sphereAt = [&](float t, float aside) {
        std::ostringstream o;
        o << "o.x=" << scene->cameraEye.x + t * d.x + aside << ";o.y=" << scene->cameraEye.y + t * d.y
          << ";o.z=" << scene->cameraEye.z + t * d.z << ";\n";
        return o.str();
    };
    const Numbers got = run("vector o;\n" + sphereAt(5, 0) + "echoInt(testSphereMouseIntersect(o,0.5));\n" +
                            sphereAt(-5, 0) + "echoInt(testSphereMouseIntersect(o,0.5));\n" + sphereAt(5, 1000) +
                            "echoInt(testSphereMouseIntersect(o,0.5));\n" + sphereAt(0, 0) +
                            "echoInt(testSphereMouseIntersect(o,0.1));\n");
    screenSize = savedSize;
    device->projectionCopy = savedProjection;
    EXPECT_EQ(got, (Numbers{1, 1, 0, 1}));
}

TEST_F(InputScene, InitKeysReplacesTheSelectedObjectsKeysWithZeroedOnes)
{
    MeshObject& o = added({{1, 2, 3}, {4, 5, 6}}, {0, 0, 0});
    EXPECT_EQ(run("echoInt(initKeys(2));"), (Numbers{-1}));  // nothing selected
    selectedObject = &o;
    EXPECT_EQ(run("echoInt(initKeys(3));"), (Numbers{0}));
    // Fatal on failure, because the loop below indexes three keys.
    ASSERT_EQ(o.keyCount, 3);
    // The second vertex stands at x = 4, so a zero here shows that the keys are cleared and not
    // copied from the mesh.
    for (int k = 0; k < 3; k++) EXPECT_EQ(o.keys[k][1].pos.x, 0.0f);
    // 1025 and -1 are refused; 0 is accepted and leaves the object without keys.
    EXPECT_EQ(run("echoInt(initKeys(1025));echoInt(initKeys(-1));echoInt(initKeys(0));"), (Numbers{-1, -1, 0}));
    EXPECT_EQ(o.keyCount, 0);
}

TEST_F(InputScene, FoldersFilesAndImport)
{
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/kru-input-natives-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    const std::string source = root + "/model.obj", data = root + "/data";
    {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before a script reads it.
        std::ofstream(source, std::ios::binary) << "v 1 2 3\n";
    }
    ASSERT_EQ(std::system(("mkdir -p '" + data + "'").c_str()), 0);
    char savedFolder[kScriptDirectorySize];
    std::snprintf(savedFolder, sizeof savedFolder, "%s", scriptDirectory);
    std::snprintf(scriptDirectory, sizeof scriptDirectory, "%s", data.c_str());
    EXPECT_EQ(text("char s[64];\ngetVantorelDir(s);\nechoText(s);\ngetdir(s);\nechoText(s);\n"),
              "." + std::string("\n") + data + "\n");
    // The order matters: the fourth answer is 1 only because the import just before it made the
    // copy. The last import fails because its source does not exist.
    EXPECT_EQ(run("echoInt(isAFile(\"" + source + "\"));echoInt(isAFile(\"" + root +
                  "/none\"));"
                  "echoInt(importFile(\"" +
                  source + "\"));echoInt(isAFile(\"" + data +
                  "/model.obj\"));"
                  "echoInt(importFile(\"" +
                  root + "/none\"));"),
              (Numbers{1, 0, 0, 1, -1}));
    std::ifstream copied(data + "/model.obj", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "v 1 2 3\n");
    // A destination folder that does not exist: refused, nothing written.
    std::snprintf(scriptDirectory, sizeof scriptDirectory, "%s/missing", root.c_str());
    EXPECT_EQ(run("echoInt(importFile(\"" + source + "\"));"), (Numbers{-1}));
    // A folder longer than the string is cut to its capacity.
    std::snprintf(scriptDirectory, sizeof scriptDirectory, "%s", std::string(200, 'f').c_str());
    // The string holds 7 characters and its terminator; the line break from echoText makes the
    // output 8 long.
    EXPECT_EQ(text("char s[8];\ngetdir(s);\nechoText(s);\n").size(), 8u);
    std::snprintf(scriptDirectory, sizeof scriptDirectory, "%s", savedFolder);
    (void)std::system(("rm -rf '" + root + "'").c_str());
}

TEST_F(InputScene, FileControlTexts)
{
    const int dlg = createDialog("files", 0, 0, 100, 100);
    ASSERT_GE(dlg, 0);
    const int item = addFileCtrl(dlg, 7, 0, 0, 0, 50, 50);
    ASSERT_GE(item, 0);
    DialogItem* ctrl = dialogItemAt(dlg, item);
    ASSERT_TRUE(ctrl && ctrl->file);
    // The texts go straight into the control's buffers, so no user choice is needed.
    copyItemText(ctrl->file->directory, sizeof ctrl->file->directory, "/scenes/models");
    copyItemText(ctrl->file->editText, sizeof ctrl->file->editText, "tree.obj");
    const std::string d = std::to_string(dlg), i = std::to_string(item);
    // An unknown dialog (511 or -4) answers -1 and an unknown item (99) answers 0. The repeated
    // tree.obj shows that the failed calls left the script's string alone.
    EXPECT_EQ(text("char s[64];\ngetDirectory(" + d + "," + i + ",s);\nechoText(s);\ngetFilename(" + d + "," + i +
                   ",s);\nechoText(s);\nechoInt(getDirectory(511,0,s));\nechoInt(getFilename(" + d +
                   ",99,s));\n"
                   "echoText(s);\nechoInt(getDirectory(-4,0,s));\n"),
              "/scenes/models\ntree.obj\n-1\n0\ntree.obj\n-1\n");
    freeDialog(dlg);
}

TEST_F(InputScene, SingleEyeHookAndAnimationPosition)
{
    // The hook is given by name and must match a function of the script, here the global eye().
    EXPECT_EQ(run("setVRSingleEyeDraw(\"eye\");echoInt(1);", "int eye()\n{\nreturn 0;\n}\n"), (Numbers{1}));
    ASSERT_NE(vrSingleEyeFunction, nullptr);
    // An unknown name answers 0 and also removes the hook set by the earlier run.
    EXPECT_EQ(run("echoInt(setVRSingleEyeDraw(\"nothing\"));"), (Numbers{0}));
    EXPECT_EQ(vrSingleEyeFunction, nullptr);
    // The animation position outlives the script run, so the old value is put back before the
    // checks.
    const float savedTime = animationTime;
    const Numbers t = run("setDT(2.25);echoFloat(getDT());echoFloat(getScreenScale());");
    animationTime = savedTime;
    ASSERT_EQ(t.size(), 2u);
    EXPECT_FLOAT_EQ(float(t[0]), 2.25f);
    EXPECT_NEAR(t[1], 0.0100281, 1e-6);
}

}  // namespace
