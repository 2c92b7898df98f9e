// The procedural modelling natives called from scripts: the
// command lines, the primitives, the implicit surfaces of a script field,
// the mappings, welds, tagging and tessellation of added objects, the spring
// relaxation of the selected object, the point-sprite buffer (in a GL
// context) and the object buffers a script keeps in a text variable.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_relaxation.h"
#include "mesh/object_buffer.h"
#include "mesh/vertex_normals.h"
#include "natives/texture_binding.h"
#include "procgen/duzazedov_interpreter.h"
#include "procgen/implicit_surface.h"
#include "render/device/vertex_buffer.h"
#include "scene/engine_globals.h"
#include "scene/scene_context.h"
#include "scene/selected_object.h"
#include "tests/natives/script_cases.h"
#include "tests/procgen/duzazedov_harness.h"
#include "tests/render/device/gl_context.h"

namespace {

using duzazedov_harness::resetScene;

// Distance between two points, not the length of one vector. Tests pass {0, 0, 0} as the second
// point to get the distance from the origin.
float length(const Vector3& a, const Vector3& b)
{
    const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
    return std::sqrt(x * x + y * y + z * z);
}

// Scripts change the scene through natives, and the tests then read mainScene's tables directly.
// The scene pointer, the selection, the texture offset and the field box are globals that outlive
// a test, so SetUp and TearDown reset them around each one.
class ProceduralNatives : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old pointer is saved before currentScene is overwritten, since TearDown puts it
        // back.
        saved = currentScene;
        currentScene = resetScene();
        clearSelectedObject();
    }
    void TearDown() override
    {
        clearSelectedObject();
        objectBufferTextureOffset = 0;
        // The builder pointer can be null, hence the test. borneInf and borneSup leave their box
        // in this global, so a fixed box from -4 to 4 is put back for whatever runs next.
        if (nurbsBuilder) {
            nurbsBuilder->lower = {-4, -4, -4};
            nurbsBuilder->upper = {4, 4, 4};
        }
        currentScene = saved;
        resetScene();
    }
    // Runs statements in OPEN() and gives what the echo natives printed.
    std::string run(const std::string& statements, const std::string& globals = "")
    {
        // globals carries declarations and whole functions, statements only the body of OPEN(). A
        // failed script is reported with its text and errors, but the output is still returned, so
        // the caller's own comparison runs too.
        ScriptRunCapture r = runOpenBody(globals, statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return r.output;
    }
    // Reads the slot at the moment of the call, without a range check. Natives such as modifyNurbs
    // and bufferReadObjectAddedNum put another object in a slot, so call this again after them
    // instead of keeping the old pointer.
    MeshObject* added(int n) { return mainScene.addedObjects[n]; }
    // A lone triangle as added object 0, selected.
    MeshObject* loneTriangle(Vector3 a, Vector3 b, Vector3 c)
    {
        // The triangle goes to the end of the table and is selected there, at addedCount - 1. A
        // second call in the same test therefore gives and selects object 1, not 0.
        MeshObject* o = newMeshObject();
        MeshObject_allocate(o, 3, 1);
        o->vertices[0].pos = a;
        o->vertices[1].pos = b;
        o->vertices[2].pos = c;
        o->faces[0].v[0] = 0;
        o->faces[0].v[1] = 1;
        o->faces[0].v[2] = 2;
        // Comes after the indices are written, because the faces' vertex pointers are derived from
        // them.
        refreshFaceVertexPointers(o);
        appendSceneAddedObject(&mainScene, o);
        EXPECT_TRUE(selectAddedObject(&mainScene, mainScene.addedCount - 1));
        return o;
    }
    SceneContext* saved = nullptr;
};

// ---- command lines ----

TEST_F(ProceduralNatives, CommandLinesAreCutStoredAndRefusedPastTheStore)
{
    // The doubled backslashes reach the script as its own \n escapes, while the single ones end
    // lines of the script source. The 200 characters of longLine exceed the 127 that are kept of a
    // line.
    const std::string globals =
        "string two = \"STYLE2\\n\\n   ROT Y 90\\n\";\nstring longLine = \"" + std::string(200, 'L') + "\";\n";
    // Four calls store six lines: one for the cube, one empty line for the empty string, three cut
    // from two (its last line end starts no fourth) and one for longLine.
    EXPECT_EQ(run("echoInt(DuzAzedovAdd(\"ADD CUBE 2 1 1\"));echoInt(DuzAzedovAdd(\"\"));echoInt(DuzAzedovAdd(two));"
                  "echoInt(DuzAzedovAdd(longLine));",
                  globals),
              "0\n0\n0\n0\n");
    // The script's line ends are CR LF: the lines keep their CR (no blank),
    // the indent is skipped.
    const std::vector<std::string> expected = {"ADD CUBE 2 1 1",     "", "STYLE2\r", "\r", "ROT Y 90\r",
                                               std::string(127, 'L')};
    // Asserted before the loop, so that no line is asked for past the stored ones.
    ASSERT_EQ(duzAzedovStoredLineCount(), (int)expected.size());
    for (size_t i = 0; i < expected.size(); i++) EXPECT_EQ(duzAzedovStoredLine((int)i), expected[i]) << i;
    // This call must leave the count at six: the loop below adds 506 lines, which makes exactly
    // 512, so its last add still gives 0 and the next one gives -1.
    EXPECT_EQ(duzAzedovStoreText("  \n\t\n "), 0);  // blanks and line feeds only: nothing

    // The store holds 512 lines: the 513th is refused with -1.
    EXPECT_EQ(run("int i;\nint r;\nfor(i=0;i<506;i++) r=DuzAzedovAdd(\"TPOSX\");\necho"
                  "Int(r);\nechoInt(DuzAzedovAdd(\"TPOSX\"));\nechoInt(DuzAzedovClean());\n"),
              "0\n-1\n0\n");
    EXPECT_EQ(duzAzedovStoredLineCount(), 0);
}

TEST_F(ProceduralNatives, DoRunsTheStoredLinesEachTimeAndResetsTheFrameTime)
{
    // A value other than 1 makes the reset visible, and it must happen even when there are no
    // lines to run.
    timeDT = 3.0f;
    EXPECT_EQ(run("echoInt(DuzAzedovDo());"), "0\n");  // an empty list
    EXPECT_FLOAT_EQ(timeDT, 1.0f);
    EXPECT_EQ(mainScene.worldCount + mainScene.addedCount, 0);

    // Lines that add a box and cut it four ways; run twice, kept between runs.
    timeDT = 3.0f;
    // One call stores both lines. Each run adds a box of 12 faces and cuts it to 48. The first box
    // must still have 48 after the second run, so TESSELATE there works on the new box and does
    // not cut the old one again to 192.
    EXPECT_EQ(run("DuzAzedovAdd(\"ADD CUBE 1 1 1\\nTESSELATE\");echoInt(DuzAzedovDo());echoInt(DuzAzedovDo());"),
              "0\n0\n");
    EXPECT_FLOAT_EQ(timeDT, 1.0f);
    // Boxes from ADD lines land in the world table, whereas newCube and the other primitive
    // natives fill the added table.
    ASSERT_EQ(mainScene.worldCount, 2);
    for (int n = 0; n < 2; n++) EXPECT_EQ(mainScene.worldObjects[n]->faceCount, 48) << n;
    EXPECT_EQ(duzAzedovStoredLineCount(), 2);
}

// ---- primitives ----

TEST_F(ProceduralNatives, PrimitivesAreAppendedInsideOut)
{
    // Each native returns the slot it filled, so the numbers count up from 0. newDuplicate(1)
    // copies the cube into slot 4, and 9 names no object, which gives -1.
    EXPECT_EQ(run("echoInt(newGrid(2,4,1));echoInt(newCube(1,2,3));echoInt(newSphere(1,8));echoInt(newTore(2,0.5,4));"
                  "echoInt(newDuplicate(1));echoInt(newDuplicate(9));"),
              "0\n1\n2\n3\n4\n-1\n");
    const MeshObject* grid = added(0);
    ASSERT_EQ(grid->vertexCount, 4);
    EXPECT_EQ(grid->faceCount, 2);
    // A 2 by 4 grid is centred on the origin in the plane y = 0, so each corner lies at x = 1 or
    // -1 and z = 2 or -2. Absolute values keep the check independent of vertex order.
    for (int i = 0; i < 4; i++) {
        EXPECT_FLOAT_EQ(std::fabs(grid->vertices[i].pos.x), 1.0f) << i;
        EXPECT_FLOAT_EQ(std::fabs(grid->vertices[i].pos.z), 2.0f) << i;
        EXPECT_FLOAT_EQ(grid->vertices[i].pos.y, 0.0f) << i;
    }
    // Four vertices for each of the six sides, not shared at the corners, and two triangles a
    // side.
    EXPECT_EQ(added(1)->vertexCount, 24);
    EXPECT_EQ(added(1)->faceCount, 12);
    EXPECT_EQ(added(3)->vertexCount, 4 * 6);  // def x (def x 3 / 2)
    // Turned inside out: the cube's faces face away from its centre.
    for (int f = 0; f < 12; f++) {
        // The box is centred on the origin, so a corner of a face dotted with that face's normal
        // is positive exactly when the normal points outward. For the x sides of this 1 by 2 by 3
        // box the corner has x = 0.5 or -0.5.
        const MeshFace& face = added(1)->faces[f];
        const Vector3& a = added(1)->vertices[face.v[0]].pos;
        EXPECT_GT(face.normal.x * a.x + face.normal.y * a.y + face.normal.z * a.z, 0.0f) << f;
    }
    for (int n = 0; n < 5; n++) EXPECT_EQ(added(n)->modified, 1) << n;
    EXPECT_EQ(added(4)->vertexCount, added(1)->vertexCount);
    // The duplicate has its own vertex array, so editing one object leaves the other alone.
    EXPECT_NE(added(4)->vertices, added(1)->vertices);
}

TEST_F(ProceduralNatives, TheReplicateIsACopyKeptFromWhenItWasSet)
{
    // With no replicate set the first call gives -1 and takes no slot, which is why the cube
    // becomes object 0.
    EXPECT_EQ(run("echoInt(newObjectReplicate());echoInt(newCube(1,1,1));echoInt(setObjectReplicate(0));"),
              "-1\n0\n0\n");
    // The source is changed after the replicate was set. The new object must still show x = 0.5,
    // half the cube's width, and position 0, which proves it comes from the copy and not from
    // object 0.
    added(0)->vertices[0].pos.x = 50.0f;
    added(0)->position = {1, 2, 3};
    EXPECT_EQ(run("echoInt(newObjectReplicate());"), "1\n");
    EXPECT_FLOAT_EQ(added(1)->vertices[0].pos.x, 0.5f);
    EXPECT_FLOAT_EQ(added(1)->position.x, 0.0f);
}

TEST_F(ProceduralNatives, TheAddedTableRefusesAppendsWhenFull)
{
    // Only the count is raised, with no objects behind it, so each native has to refuse before it
    // uses a slot.
    mainScene.addedCount = kSceneAddedObjects;
    EXPECT_EQ(run("echoInt(newCube(1,1,1));echoInt(newGrid(1,1,1));echoInt(newSphere(1,4));"), "-1\n-1\n-1\n");
    // Undone before teardown, because the slots the count claimed hold no objects.
    mainScene.addedCount = 0;
}

// ---- implicit surfaces ----

const char* kBallField = "void ball()\n{\nNURB = X*X + Y*Y + Z*Z;\n}\n";

TEST_F(ProceduralNatives, NurbsOfASphereFieldLieOnTheIsoRadius)
{
    // Each coordinate is clamped to -16..16 by itself: -20 becomes -16 and 20 becomes 16, while 0,
    // 5, 17 clamped to 16, and -3 follow the same rule. The corners are not ordered against each
    // other, so lower z = 5 may stand above upper z = -3.
    EXPECT_EQ(run("echoInt(borneInf(-20,0,5));echoInt(borneSup(20,17,-3));"), "0\n0\n");
    EXPECT_FLOAT_EQ(nurbsBuilder->lower.x, -16.0f);
    EXPECT_FLOAT_EQ(nurbsBuilder->lower.z, 5.0f);
    EXPECT_FLOAT_EQ(nurbsBuilder->upper.x, 16.0f);
    EXPECT_FLOAT_EQ(nurbsBuilder->upper.y, 16.0f);
    EXPECT_FLOAT_EQ(nurbsBuilder->upper.z, -3.0f);

    // The field is the squared distance from the origin, so the level 4.0 is a sphere of radius 2,
    // which the box from -2.5 to 2.5 encloses. A function name the script lacks gives -1 and adds
    // no object.
    EXPECT_EQ(run("borneInf(-2.5,-2.5,-2.5);borneSup(2.5,2.5,2.5);echoInt(newNurbs(0.01,4.0,\"ball\"));"
                  "echoInt(newNurbs(0.01,4.0,\"nosuch\"));",
                  kBallField),
              "0\n-1\n");
    EXPECT_FLOAT_EQ(nurbsBuilder->cell, 0.1f);  // 7 x 0.01 raised to 0.1
    ASSERT_EQ(mainScene.addedCount, 1);
    const MeshObject* o = added(0);
    // Keeps the loops below from passing on an empty mesh.
    ASSERT_GT(o->vertexCount, 100);
    for (int i = 0; i < o->vertexCount; i++) {
        // Vertices are stored relative to the object's position, so it is added back before
        // measuring in the field's coordinates.
        const Vector3 p = {o->vertices[i].pos.x + o->position.x, o->vertices[i].pos.y + o->position.y,
                           o->vertices[i].pos.z + o->position.z};
        ASSERT_NEAR(length(p, {0, 0, 0}), 2.0f, 0.01f) << i;
    }
    // Inside out: the faces look away from the centre.
    int outward = 0;
    for (int f = 0; f < o->faceCount; f++) {
        const MeshFace& face = o->faces[f];
        const Vector3 a = o->vertices[face.v[0]].pos;
        // The sphere is centred on the origin, so the world position of a face's corner is itself
        // the outward direction to compare the normal with.
        const Vector3 p = {a.x + o->position.x, a.y + o->position.y, a.z + o->position.z};
        if (face.normal.x * p.x + face.normal.y * p.y + face.normal.z * p.z > 0.0f) outward++;
    }
    EXPECT_EQ(outward, o->faceCount);

    // modifyNurbs replaces object 0 and refuses a number outside the table
    // or a missing function.
    const int faces = o->faceCount;
    // With one object in the table, number 1 is already outside it. The first three calls are
    // refused and only the last rebuilds slot 0, at level 1.0 and so radius 1. The old face count
    // was read beforehand, and o is not used after this point.
    EXPECT_EQ(run("borneInf(-1.5,-1.5,-1.5);borneSup(1.5,1.5,1.5);echoInt(modifyNurbs(1,0.02,1.0,\"ball\"));"
                  "echoInt(modifyNurbs(-1,0.02,1.0,\"ball\"));echoInt(modifyNurbs(0,0.02,1.0,\"nosuch\"));"
                  "echoInt(modifyNurbs(0,0.02,1.0,\"ball\"));",
                  kBallField),
              "-1\n-1\n-1\n0\n");
    ASSERT_EQ(mainScene.addedCount, 1);
    EXPECT_NE(added(0)->faceCount, faces);
    const MeshVertex& v = added(0)->vertices[0];
    EXPECT_NEAR(length({v.pos.x + added(0)->position.x, v.pos.y + added(0)->position.y, v.pos.z + added(0)->position.z},
                       {0, 0, 0}),
                1.0f, 0.02f);
    EXPECT_EQ(added(0)->modified, 1);
}

TEST_F(ProceduralNatives, TheKeptFieldAnswersItsStores)
{
    EXPECT_EQ(run("echoInt(positionFBX(1,2,3));echoInt(radiusFBX(5));echoInt(generatingFBX());"), "0\n0\n0\n");
}

// ---- mapping and whole-object edits ----

TEST_F(ProceduralNatives, MappingInvertFlipsOnlyTheAxesGivenOne)
{
    run("newGrid(2,2,1);");
    MeshObject* o = added(0);
    std::vector<Vector2> uv;
    // Vertex 0 gets (0.1, 0.1) and vertex 3 gets (0.4, 0.25), so the flipped values differ from
    // the old ones on both axes.
    for (int i = 0; i < o->vertexCount; i++) {
        o->vertices[i].uv = {0.1f * float(i + 1), 0.05f * float(i + 2)};
        uv.push_back(o->vertices[i].uv);
    }
    // If the mapper obeyed the mark, only the vertices of face 0 would flip. The loop below
    // demands it of all four.
    o->faces[0].select = 3;  // would restrict the mapper
    o->modified = 0;
    EXPECT_EQ(run("echoInt(mappingInvert(0,1,1));"), "0\n");
    for (int i = 0; i < o->vertexCount; i++) {
        EXPECT_FLOAT_EQ(o->vertices[i].uv.x, 1.0f - uv[i].x) << i;
        EXPECT_FLOAT_EQ(o->vertices[i].uv.y, 1.0f - uv[i].y) << i;
    }
    EXPECT_EQ(o->modified, 1);
    // The flipped coordinates become the new baseline for the second half.
    for (int i = 0; i < o->vertexCount; i++) uv[i] = o->vertices[i].uv;
    o->faces[1].select = 4;
    o->faces[1].tag = 4;
    o->modified = 0;
    // Only the value 1 flips an axis, so 2 and 0 leave the coordinates exactly as they are. The
    // call still clears the face's select and tag and sets modified. Object 7 does not exist, yet
    // the result is 0.
    EXPECT_EQ(run("echoInt(mappingInvert(0,2,0));echoInt(mappingInvert(7,1,1));"), "0\n0\n");
    for (int i = 0; i < o->vertexCount; i++) EXPECT_EQ(o->vertices[i].uv.x, uv[i].x) << i;
    EXPECT_EQ(o->faces[1].select, 0);
    EXPECT_EQ(o->faces[1].tag, 0);
    EXPECT_EQ(o->modified, 1);
}

TEST_F(ProceduralNatives, PlanarBoundsXYZOfABoxFlatInYMapsXAndOneMinusZ)
{
    run("newGrid(2,2,2);");
    MeshObject* o = added(0);
    // The local x range of -1 to 1 matches the box only once the position is added, so the mapping
    // has to use world positions.
    o->position = {1, 0, 0};  // world positions x from 0 to 2
    EXPECT_EQ(run("vector lo = {0, -0.1, -1};\nvector hi = {2, 0.1, 1};\necho"
                  "Int(mappingPlanarBoundsXYZ(0,lo,hi));"),
              "0\n");
    for (int i = 0; i < o->vertexCount; i++) {
        const MeshVertex& v = o->vertices[i];
        // Local x = -1 is world 0 and gives u = 0, and x = 1 gives u = 1. The second coordinate
        // runs the other way: z = -1 gives 1 and z = 1 gives 0.
        EXPECT_NEAR(v.uv.x, (v.pos.x + 1.0f) / 2.0f, 1e-5f) << i;
        EXPECT_NEAR(v.uv.y, 1.0f - (v.pos.z + 1.0f) / 2.0f, 1e-5f) << i;
    }
}

TEST_F(ProceduralNatives, MeshApplyTransformsAndRecomputesNormals)
{
    // Two equal cubes: object 0 is edited, and object 1 supplies the reference normals.
    run("newCube(2,2,2);newCube(2,2,2);");
    MeshObject* o = added(0);
    std::vector<Vector3> pos;
    for (int i = 0; i < o->vertexCount; i++) {
        pos.push_back(o->vertices[i].pos);
        // Deliberately wrong normals, so the comparison below can succeed only if meshApply
        // recomputes them.
        o->vertices[i].normal = {5, 5, 5};
    }
    // An identity matrix must leave positions exactly equal, hence the comparison with 0 rather
    // than a tolerance.
    EXPECT_EQ(run("matrix m;\nm.a11=1;m.a22=1;m.a33=1;m.a44=1;\nechoInt(meshApply(0,m));"), "0\n");
    computeVertexNormals(added(1), -1);
    for (int i = 0; i < o->vertexCount; i++) {
        EXPECT_EQ(length(o->vertices[i].pos, pos[i]), 0.0f) << i;
        EXPECT_NEAR(length(o->vertices[i].normal, added(1)->vertices[i].normal), 0.0f, 1e-5f) << i;
    }
    // A translation moves the local positions.
    EXPECT_EQ(run("matrix m;\nm.a11=1;m.a22=1;m.a33=1;m.a44=1;m.a14=3;\nechoInt(meshApply(0,m));"), "0\n");
    // a14 is the x translation. pos still holds the original positions, and the identity pass
    // changed nothing, so the whole shift is 3.
    EXPECT_FLOAT_EQ(o->vertices[0].pos.x, pos[0].x + 3.0f);
}

TEST_F(ProceduralNatives, SetRefWeldsAndTheirObjectChecks)
{
    run("newCube(1,1,1);");
    // The reference keeps only the low byte: 257 - 256 = 1. A missing object gives 0 as well, so
    // the return value does not tell the two cases apart.
    EXPECT_EQ(run("echoInt(meshSetRef(0,257));echoInt(meshSetRef(5,1));"), "0\n0\n");
    for (int f = 0; f < added(0)->faceCount; f++) EXPECT_EQ(added(0)->faces[f].ref, 1) << f;
    // The cube's 24 vertices sit at 8 corners, with coordinates that differ
    // at some of them: meshLinear keeps those apart, meshLinearFull merges
    // every corner.
    EXPECT_EQ(run("echoInt(meshLinear(0));"), "0\n");
    EXPECT_GT(added(0)->vertexCount, 8);
    EXPECT_LT(added(0)->vertexCount, 24);
    // Welding lowers the vertex count to one per corner but keeps all 12 faces, which only point
    // at fewer vertices. The missing object 3 again gives 0.
    EXPECT_EQ(run("echoInt(meshLinearFull(0));echoInt(meshLinearFull(3));"), "0\n0\n");
    EXPECT_EQ(added(0)->vertexCount, 8);
    EXPECT_EQ(added(0)->faceCount, 12);
    EXPECT_EQ(added(0)->modified, 1);
}

TEST_F(ProceduralNatives, TagCoplanarMarksTheTwoTrianglesOfACubeSide)
{
    EXPECT_EQ(run("echoInt(tagCoplanar(0,5));echoInt(tagRecurs(0,5));"), "-1\n-1\n");  // no selection
    // Face 99 is past the cube's 12, so that call marks nothing although it gives 0. Had it left a
    // 6 anywhere, the check for 5 below would fail.
    EXPECT_EQ(run("newCube(1,1,1);selectObject(0);echoInt(tagCoplanar(0,5));echoInt(tagCoplanar(99,6));"), "0\n0\n");
    const MeshObject* o = added(0);
    int marked = 0;
    for (int f = 0; f < o->faceCount; f++) {
        if (o->faces[f].select == 0) continue;
        EXPECT_EQ(o->faces[f].select, 5);
        // A dot product of 1 means both normals point the same way. The opposite side of the cube
        // would give -1.
        EXPECT_NEAR(o->faces[f].normal.x * o->faces[0].normal.x + o->faces[f].normal.y * o->faces[0].normal.y +
                        o->faces[f].normal.z * o->faces[0].normal.z,
                    1.0f, 1e-5f);
        marked++;
    }
    EXPECT_EQ(marked, 2);

    // The marked side cut four ways: 2 x 4 + 10 faces.
    EXPECT_EQ(run("selectObject(0);echoInt(tesselateSelected(5));"), "0\n");
    EXPECT_EQ(added(0)->faceCount, 18);
    // The selection must point at whatever object the slot holds after the cut.
    EXPECT_EQ(selectedObject, added(0));
}

TEST_F(ProceduralNatives, TessellationAndPatchesNeedASelectedAddedObject)
{
    // Gives selectWorldObject(0) something to select, so that the second kind of refusal can be
    // reached.
    duzazedov_harness::appendBox(&mainScene, "WORLD", 1.0f, {0, 0, 0}, false);
    // Two refusals are told apart: -1 when nothing is selected, and -666 when the selected object
    // is a world object rather than an added one.
    EXPECT_EQ(run("echoInt(tesselate());echoInt(RTPatch(1));echoInt(newCube(1,1,1));selectWorldObject(0);"
                  "echoInt(tesselate());echoInt(tesselateSelected(1));echoInt(RTPatch(1));"),
              "-1\n-1\n0\n-666\n-666\n-666\n");
    // The refused calls must not have touched the added cube.
    EXPECT_EQ(added(0)->faceCount, 12);
    // Each triangle is cut into four: 12 x 4 = 48.
    EXPECT_EQ(run("selectObject(0);echoInt(tesselate());"), "0\n");
    EXPECT_EQ(added(0)->faceCount, 48);
    EXPECT_EQ(selectedObject, added(0));
    EXPECT_EQ(selectedAddedObject, 0);
    EXPECT_EQ(run("echoInt(RTPatch(1));"), "0\n");
    EXPECT_EQ(selectedObject, added(0));
    EXPECT_GT(added(0)->faceCount, 48);
}

TEST_F(ProceduralNatives, SetEnvMapSwitchesTheSelectedObjectsEnvironmentMapping)
{
    EXPECT_EQ(run("echoInt(setEnvMap(1));"), "-1\n");  // nothing selected
    ASSERT_EQ(run("newCube(1,1,1);selectObject(0);"), "");
    MeshObject* o = added(0);
    // 1 switches the mapping on and 0 switches it off. Any other value tried, 2 or -1, leaves bump
    // as it was, yet modified is set in all four cases.
    const struct {
        int onoff;
        unsigned char before, after;
    } cases[] = {{1, 0, 1}, {0, 1, 0}, {2, 1, 1}, {-1, 0, 0}};
    for (const auto& c : cases) {
        o->bump = c.before;
        o->modified = 0;
        EXPECT_EQ(run("echoInt(setEnvMap(" + std::to_string(c.onoff) + "));"), "0\n") << c.onoff;
        EXPECT_EQ(o->bump, c.after) << c.onoff;
        EXPECT_EQ(o->modified, 1) << c.onoff;
    }
}

TEST_F(ProceduralNatives, SplitAddedAppendsThePiecesByThePlane)
{
    // The plane x = 0 halves the cube, and the 2 returned matches the two pieces appended after
    // the original, which makes three objects. A missing object gives 0.
    EXPECT_EQ(run("newCube(2,2,2);vector p = {0,0,0};\nvector n = {1,0,0};\necho"
                  "Int(splitAdded(0,p,n,1));echoInt(splitAdded(9,p,n,1));"),
              "2\n0\n");
    ASSERT_EQ(mainScene.addedCount, 3);
    EXPECT_EQ(added(0)->faceCount, 12);  // the cut object stays
    for (int n = 1; n < 3; n++) EXPECT_GT(added(n)->radius, 0.0f) << "recalculated";
}

// ---- relaxation ----

TEST_F(ProceduralNatives, RelaxationShortensALoneTrianglesLongSides)
{
    EXPECT_EQ(run("echoInt(relaxation(1,1.0));echoInt(relaxationMesh(-1));echoInt(relaxationMeshMelt(1));"),
              "-1\n-1\n-1\n");
    // The sides along the axes measure 4 and 5. After one pass the side from vertex 2 to vertex 0
    // has come down from 5 to 2.
    MeshObject* o = loneTriangle({0, 0, 0}, {4, 0, 0}, {0, 5, 0});
    EXPECT_EQ(run("echoInt(relaxation(1,1.0));"), "0\n");
    EXPECT_NEAR(length(o->vertices[2].pos, o->vertices[0].pos), 2.0f, 1e-5f);

    // This triangle is selected in place of the first. Its longest side is sqrt(1.5² + 1.2²),
    // about 1.92 and so below 2, and three passes must leave it exactly as it was.
    MeshObject* small = loneTriangle({0, 0, 0}, {1.5f, 0, 0}, {0, 1.2f, 0});
    EXPECT_EQ(run("echoInt(relaxation(3,1.0));"), "0\n");
    EXPECT_EQ(small->vertices[1].pos.x, 1.5f);
    EXPECT_EQ(small->vertices[2].pos.y, 1.2f);
}

TEST_F(ProceduralNatives, RestLengthsPullAStretchedTriangleBack)
{
    MeshObject* o = loneTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    // The triangle is not yet deformed, so it already has its rest lengths and the passes have
    // nothing to correct.
    EXPECT_EQ(run("echoInt(relaxationMeshMelt(-1));echoInt(relaxationMeshMelt(1));echoInt(relaxationMesh(0));"),
              "0\n0\n0\n");
    EXPECT_EQ(o->vertices[1].pos.x, 1.0f);
    EXPECT_EQ(o->vertices[2].pos.y, 1.0f);
    // Side 1 runs from vertex 1 to vertex 2, from (1, 0) to (0, 1), which is sqrt(2) long.
    EXPECT_FLOAT_EQ(faceRestLength(o->faces[0], 1), std::sqrt(2.0f));

    // Stretches the side to vertex 2 at (0, 1, 0) from 1 to sqrt(18), about 4.24.
    // relaxationMesh(0) leaves the vertex there, and the later relaxationMeshMelt(1) brings the
    // side back to 1.
    o->vertices[0].pos = {-3, -2, 0};
    const Vector3 moved = o->vertices[0].pos;
    EXPECT_EQ(run("echoInt(relaxationMesh(0));"), "0\n");
    EXPECT_EQ(o->vertices[0].pos.x, moved.x);
    EXPECT_EQ(run("echoInt(relaxationMeshMelt(1));"), "0\n");
    EXPECT_NEAR(length(o->vertices[2].pos, o->vertices[0].pos), 1.0f, 1e-5f);
    EXPECT_EQ(run("echoInt(relaxationMesh(4));"), "0\n");
}

// ---- object buffers ----

class ObjectBufferNatives : public ProceduralNatives {};

TEST_F(ObjectBufferNatives, AnAddedObjectComesBackWithOrWithoutItsChild)
{
    // The natives find the buffer by the variable's name, passed as a string. notText is an int,
    // there to show what a variable of another type gives.
    const std::string globals = "char *buf;\nint size;\nint notText;\n";
    EXPECT_EQ(run("size=bufferStoreObjectAdded(0,\"buf\");echoInt(size);", globals), "-1\n");  // no object
    run("newCube(1,2,3);");
    for (int f = 0; f < added(0)->faceCount; f++) added(0)->faces[f].texture = 3;
    // The expected size comes from the writer itself, after the textures are set, so the test
    // holds no fixed number for the format.
    const size_t size = writeAddedObjectBuffer(added(0)).size();
    std::string out =
        run("size=bufferStoreObjectAdded(0,\"buf\");echoInt(size);echoInt(bufferStoreObjectAdded(0,\"nosuch\"));"
            "echoInt(bufferReadObjectAdded(\"buf\",0,size));echoInt(bufferReadObjectAdded(\"buf\",0,size-1));"
            "echoInt(bufferReadObjectAdded(\"buf\",1,size));echoInt(bufferReadObjectAdded(\"buf\",-1,4));"
            "echoInt(bufferReadObjectAdded(\"nosuch\",0,size));echoInt(bufferReadObjectAdded(\"notText\",0,size));"
            "bufferSetObjectTextureOffset(10);echoInt(bufferReadObjectAddedNum(0,\"buf\",0,size));"
            "echoInt(bufferReadObjectAddedNum(5,\"buf\",0,size));",
            globals);
    // In order: the size, -1 for an unknown variable, 1 as the new slot, then -1 for a block one
    // byte short, a start that runs past the end, a negative start and an unknown name. The int
    // variable gives 0. Reading into slot 0 gives 1, and the missing slot 5 gives -1.
    EXPECT_EQ(out, std::to_string(size) + "\n-1\n1\n-1\n-1\n-1\n-1\n0\n1\n-1\n");
    // Only the one good read appended an object. The refused ones added nothing, and the read into
    // slot 0 replaced an object in place.
    ASSERT_EQ(mainScene.addedCount, 2);
    EXPECT_EQ(added(1)->vertexCount, 24);
    EXPECT_EQ(added(1)->childA, nullptr);
    // This copy was read before the offset was set, so its texture number stays 3.
    EXPECT_EQ(added(1)->faces[0].texture, 3);
    EXPECT_EQ(added(0)->faces[0].texture, 13);  // the slot took the copy read with the offset
    EXPECT_EQ(added(0)->modified, 1);

    // With a child.
    MeshObject* child = newMeshObject();
    buildBoxMesh(child, 1, 1, 1);
    added(1)->childA = child;
    // Set back to 0, since the offset of 10 from the script above is still in force.
    objectBufferTextureOffset = 0;
    out = run("size=bufferStoreObjectAdded(1,\"buf\");echoInt(bufferReadObjectAdded(\"buf\",0,size));", globals);
    EXPECT_EQ(out, "2\n");
    ASSERT_NE(added(2)->childA, nullptr);
    EXPECT_EQ(added(2)->childA->vertexCount, child->vertexCount);
}

TEST_F(ObjectBufferNatives, AWorldObjectComesBackWithItsBoneTree)
{
    MeshObject* o = duzazedov_harness::appendBox(&mainScene, "BONED", 1.0f, {0, 0, 0}, false);
    o->faces[0].texture = 3;
    BoneTree* tree = newBoneTree();
    BoneNode* root = newBoneNode(nullptr, 0);
    BoneNode* arm = newBoneNode(root, 1);
    ASSERT_TRUE(addBoneChild(root, arm));
    tree->root = root;
    // The tree is reachable both from the scene's table and from the object, and the two must name
    // the same tree. The loop below checks this for the objects read back.
    mainScene.worldBoneTrees[0] = tree;
    o->boneTree = tree;
    const std::string globals = "char *buf;\nint size;\n";
    // The offset is set after storing, so the buffer holds texture 3 and both reads give 3 + 10 =
    // 13. The block cut short by 8 bytes is refused and adds nothing.
    EXPECT_EQ(run("size=bufferStoreObjectWorld(0,\"buf\");bufferSetObjectTextureOffset(10);"
                  "echoInt(bufferReadObjectWorld(\"buf\",0,size));echoInt(bufferReadObjectWorld(\"buf\",0,size-8));"
                  "echoInt(bufferReadObjectWorldNum(0,\"buf\",0,size));",
                  globals),
              "1\n-1\n0\n");
    ASSERT_EQ(mainScene.worldCount, 2);
    for (int n = 0; n < 2; n++) {
        const MeshObject* w = mainScene.worldObjects[n];
        EXPECT_EQ(w->faces[0].texture, 13) << n;
        ASSERT_NE(mainScene.worldBoneTrees[n], nullptr) << n;
        EXPECT_EQ(w->boneTree, mainScene.worldBoneTrees[n]);
        int count = 0;
        countTreeNodes(mainScene.worldBoneTrees[n], mainScene.worldBoneTrees[n]->root, &count);
        EXPECT_EQ(count, 2) << n;
    }
    // Each read builds its own tree, so releasing one object's bones does not affect the other's.
    EXPECT_NE(mainScene.worldBoneTrees[0], mainScene.worldBoneTrees[1]);
    for (int n = 0; n < 2; n++) releaseWorldBoneTree(&mainScene, n);
}

// Every cut of a block short of its end is refused whole.
TEST_F(ObjectBufferNatives, TruncatedBlocksAreRefused)
{
    // This object never enters a scene, so it and the copy read back are deleted by hand at the
    // end.
    MeshObject* o = newMeshObject();
    buildCubeMesh(o, 1, 1, 1);
    o->childA = newMeshObject();
    buildBoxMesh(o->childA, 1, 1, 1);
    const std::vector<uint8_t> bytes = writeAddedObjectBuffer(o);
    // Lengths 0, 7, 14 and so on are tried, always below the full size. The odd step makes the
    // cuts fall at every alignment within 8 bytes.
    for (size_t n = 0; n < bytes.size(); n += 7) EXPECT_EQ(readAddedObjectBuffer(bytes.data(), n), nullptr) << n;
    MeshObject* back = readAddedObjectBuffer(bytes.data(), bytes.size());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->childA->faceCount, 12);
    deleteMeshObject(back);
    deleteMeshObject(o);
}

// ---- point sprites ----

class PointSpriteNatives : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        saved = currentScene;
        currentScene = resetScene();
    }
    void TearDown() override
    {
        // The slot only borrows its pixels from a vector local to the test, which is gone by now.
        // The pointer is cleared before resetScene runs.
        TextureSlot& slot = mainScene.textureTables.textures[3];
        slot.pixels = nullptr;
        slot.inUse = 0;
        slot.width = slot.height = 0;
        // Taken by reference so that the null is written into the table itself. This also covers a
        // test that stopped at an assertion before freeing its buffer.
        for (VertexBuffer*& b : mainScene.addedDiffuseBuffers) {
            deleteVertexBuffer(b);
            b = nullptr;
        }
        currentScene = saved;
        resetScene();
    }
    SceneContext* saved = nullptr;
};

TEST_F(PointSpriteNatives, ATexturedQuadGivesFourSpriteCornersPerVertexInTheTexelColours)
{
    // A 2 x 2 texture: red, green / blue, white.
    std::vector<uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
    TextureSlot& slot = mainScene.textureTables.textures[3];
    slot.pixels = pixels.data();
    slot.inUse = 1;
    slot.width = slot.height = 2;
    MeshObject* quad = newMeshObject();
    MeshObject_allocate(quad, 4, 2);
    // In a texture two texels wide, u = 0.25 falls in the middle of texel 0 and 0.75 in the middle
    // of texel 1, well away from the edges where rounding could choose the neighbour.
    const Vector2 uv[4] = {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.75f, 0.75f}, {-0.75f, 0.75f}};
    for (int i = 0; i < 4; i++) {
        quad->vertices[i].pos = {float(i % 2), float(i / 2), 0.0f};
        quad->vertices[i].uv = uv[i];
    }
    const int corners[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int f = 0; f < 2; f++) {
        for (int c = 0; c < 3; c++) quad->faces[f].v[c] = corners[f][c];
        quad->faces[f].texture = 3;
    }
    refreshFaceVertexPointers(quad);
    appendSceneAddedObject(&mainScene, quad);

    ScriptRunCapture r = runOpenBody("", "echoInt(drawCreateVertexBufferDiffuse(0,0));");
    ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    const VertexBuffer* b = mainScene.addedDiffuseBuffers[0];
    ASSERT_NE(b, nullptr);
    // Four sprite corners for each of the 4 mesh vertices, and six indices per sprite. The two
    // faces share vertices 0 and 2, so working per face corner would have given 24 vertices
    // instead of 16.
    EXPECT_EQ(b->vertexCount, 16);
    EXPECT_EQ(b->indexCount, 24);
    EXPECT_EQ(b->flags, 0x200087u);
    ASSERT_NE(b->colours, nullptr);
    ASSERT_NE(b->texCoords0, nullptr);
    // Texels (0, 0), (1, 0), (1, 1) and, wrapped from u = -0.75, (0, 1).
    const int texel[4] = {0, 1, 3, 2};
    const float corner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 4; k++) {
            // The corners of one sprite lie together. For vertex 3 and corner 1, at is 13 and its
            // colour starts at float 52. Vertex 3 shows texel 2, so it is blue: 0, 0, 1, 1.
            const int at = 4 * i + k;
            for (int c = 0; c < 4; c++)
                EXPECT_FLOAT_EQ(b->colours[4 * at + c], pixels[4 * texel[i] + c] / 255.0f) << i << " " << k;
            EXPECT_FLOAT_EQ(b->texCoords0[2 * at], corner[k][0]);
            EXPECT_FLOAT_EQ(b->texCoords0[2 * at + 1], corner[k][1]);
            // All four corners carry the x of their mesh vertex. The positions do not spread the
            // sprite in x, and the texture coordinates tell its corners apart.
            EXPECT_FLOAT_EQ(b->positions[3 * at], quad->vertices[i].pos.x);
        }

    // Cut once by half the mean edge: more sprites; then freed.
    r = runOpenBody("", "echoInt(drawCreateVertexBufferDiffuse(0,1));echoInt(drawCreateVertexBufferDiffuse(4,1));");
    ASSERT_EQ(r.output, "0\n0\n") << r.errors;
    // Read from the table again, because the second build may have put another buffer in place of
    // b.
    EXPECT_GT(mainScene.addedDiffuseBuffers[0]->vertexCount, 16);
    r = runOpenBody("", "echoInt(drawFreeVertexBufferDiffuse(0));echoInt(drawFreeVertexBufferDiffuse(-3));");
    ASSERT_EQ(r.output, "0\n0\n") << r.errors;
    EXPECT_EQ(mainScene.addedDiffuseBuffers[0], nullptr);
}

}  // namespace
