// The way-point and navigation-mesh natives called from scripts:
// the route search over a small network, the nearest point, the
// refinement of long links, the banks and the capacities; the face under a
// point of a navigation grid, the greedy and the searched next points, the
// avoid array and the navigation-mesh names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/vertex_normals.h"
#include "procgen/navigation.h"
#include "scene/scene_context.h"
#include "tests/natives/script_cases.h"

namespace {

std::string run(const std::string& statements, const std::string& globals = "")
{
    ScriptRunCapture r = runOpenBody(globals, statements);
    EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
    return r.output;
}

class WayPointNatives : public ::testing::Test {
protected:
    void SetUp() override { run("AstarClearPoints();\nAstarClearLinks();"); }
};

const char* const kThreePoints =
    "AstarRegisterPoint(0,0,0);\nAstarRegisterPoint(10,0,0);\nvector p = {10, 10, 0};\nAstarRegisterPointV(p);\n"
    "AstarRegisterLink(0,1);\nAstarRegisterLink(1,2);\n"
    "vector s = {0, 0, 0};\nvector d = {10, 10, 0};\n";

TEST_F(WayPointNatives, TheSearchTakesTheShortestRouteBySummedLength)
{
    EXPECT_EQ(run(std::string(kThreePoints) +
                  "echoInt(AstarSolve(s,d));\nAstarRegisterLink(0,2);\n"
                  "echoInt(AstarSolve(s,d));\nvector near = {0.5, 0.2, 0};\necho"
                  "Int(AstarSolve(s,near));\n"
                  "echoInt(AstarNbPoints());\nechoInt(AstarNbLinks());\nechoInt(AstarLinkA(2));\n"
                  "echoInt(AstarLinkB(2));\nechoInt(AstarLinkA(3));\nvector g;\nechoInt(AstarGetPoint(1,g));\n"
                  "echoCells(g);\nechoInt(AstarGetPoint(3,g));"),
              run("echoInt(1);\necho"
                  "Int(2);\nechoInt(-1);\necho"
                  "Int(3);\nechoInt(3);\necho"
                  "Int(0);\n"
                  "echoInt(2);\necho"
                  "Int(-1);\nechoInt(0);\nvector g = {10, 0, 0};\nechoCells(g);\necho"
                  "Int(-1);"));
}

TEST_F(WayPointNatives, NoRouteAndNoPointGiveMinusOne)
{
    EXPECT_EQ(run("vector s = {0, 0, 0};\nvector d = {1, 0, 0};\nechoInt(AstarSolve(s,d));\n"
                  "echoInt(AstarClosest(s));\nAstarRegisterPoint(0,0,0);\nAstarRegisterPoint(1,0,0);\n"
                  "echoInt(AstarSolve(s,d));\nvector far = {2000000, 0, 0};\nechoInt(AstarClosest(far));"),
              "-1\n-1\n-1\n-1\n");
}

TEST_F(WayPointNatives, TheClosestPointTiesToTheLowerNumber)
{
    EXPECT_EQ(run("AstarRegisterPoint(5,0,0);\nAstarRegisterPoint(-1,0,0);\nAstarRegisterPoint(1,0,0);\n"
                  "vector p = {0, 0, 0};\nechoInt(AstarClosest(p));"),
              "1\n");
}

TEST_F(WayPointNatives, NormalisingSplitsLinksInProportionToTheShortest)
{
    const std::string s =
        "AstarRegisterPoint(0,0,0);\nAstarRegisterPoint(1,0,0);\nAstarRegisterPoint(4,0,0);\n"
        "AstarRegisterLink(0,1);\nAstarRegisterLink(1,2);\nechoInt(AstarNormalize());\n"
        "echoInt(AstarNbPoints());\nechoInt(AstarNbLinks());\nint i;\nvector g;\n"
        "for(i=0;i<AstarNbLinks();i++)\n{\nechoInt(AstarLinkA(i));\nechoInt(AstarLinkB(i));\n}\n"
        "AstarGetPoint(3,g);\nechoCells(g);\nAstarGetPoint(8,g);\nechoCells(g);";
    const std::vector<double> v = echoedNumbers(run(s));
    const std::vector<double> expected = {0, 9, 8,
                                          // (0, 1) in two, (1, 2) in six: the new points follow the old ones
                                          0, 3, 3, 1, 1, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 2, 0.5, 0, 0, 3.5, 0, 0};
    ASSERT_EQ(v.size(), expected.size());
    for (size_t i = 0; i < v.size(); i++) EXPECT_NEAR(v[i], expected[i], 1e-5) << i;
    // With the divisor prm + 2 = 1 every link is at least as long as the step: nothing is split.
    EXPECT_EQ(run("AstarClearPoints();\nAstarClearLinks();\nAstarRegisterPoint(0,0,0);\nAstarRegisterPoint(1,0,0);\n"
                  "AstarRegisterLink(0,1);\nAstarNormalizeCoef(-1);\nechoInt(AstarNbPoints());"),
              "2\n");
}

TEST_F(WayPointNatives, ABankGivesBackTheNetworkExactly)
{
    const std::string s = std::string(kThreePoints) +
                          "echoInt(AstarPushBank(3));\nAstarClearPoints();\nAstarClearLinks();\n"
                          "AstarRegisterPoint(7,7,7);\nechoInt(AstarPopBank(3));\nechoInt(AstarNbPoints());\n"
                          "echoInt(AstarNbLinks());\nvector g;\nAstarGetPoint(2,g);\nechoCells(g);\n"
                          "echoInt(AstarSolve(s,d));\nechoInt(AstarPushBank(64));\necho"
                          "Int(AstarPopBank(-1));";
    EXPECT_EQ(run(s), run("echoInt(0);\necho"
                          "Int(0);\nechoInt(3);\necho"
                          "Int(2);\nvector g = {10, 10, 0};\n"
                          "echoCells(g);\necho"
                          "Int(1);\nechoInt(-1);\necho"
                          "Int(-1);"));
}

TEST_F(WayPointNatives, RegistrationsPastTheTablesAreRefused)
{
    const std::vector<double> v = echoedNumbers(
        run("int i;\nint r;\nfor(i=0;i<512;i++) AstarRegisterPoint(i,0,0);\nechoInt(AstarRegisterPoint(0,0,0));\n"
            "for(i=0;i<511;i++) AstarRegisterLink(i,i+1);\nechoInt(AstarRegisterLink(0,1));\n"
            "echoInt(AstarRegisterLink(0,2));\nechoInt(AstarNbPoints());\nechoInt(AstarNbLinks());\n"
            "AstarClearLinks();\nAstarRegisterLink(0,1);\nAstarRegisterLink(1,100);\n"
            "echoInt(AstarNormalize());\nechoInt(AstarNbPoints());"));
    // The 512th link fits, the 513th does not; a refinement past 512 points changes nothing.
    const std::vector<double> expected = {-1, 0, -1, 512, 512, -1, 512};
    EXPECT_EQ(v, expected);
}

// ---- navigation meshes ----

// A 2 x 2 grid of squares in the x-z plane (cells of 10, y 0), eight faces
// whose normals point up, as world or added object 0.
MeshObject* navGrid(const char* name)
{
    MeshObject* o = newMeshObject();
    std::strcpy(o->name, name);
    MeshObject_allocate(o, 9, 8);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) o->vertices[i * 3 + j].pos = Vector3{float(i) * 10, 0, float(j) * 10};
    int f = 0;
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 2; j++) {
            const int a = i * 3 + j, b = a + 1, c = a + 3, d = a + 4;
            // The face normal, (third - first) x (second - first), points up
            // for (a, c, d) (below the diagonal, z < x) and (a, d, b).
            o->faces[f].v[0] = a, o->faces[f].v[1] = c, o->faces[f].v[2] = d;
            f++;
            o->faces[f].v[0] = a, o->faces[f].v[1] = d, o->faces[f].v[2] = b;
            f++;
        }
    refreshFaceVertexPointers(o);
    computeVertexNormalsAllFaces(o);
    computeObjectWorldVertices(o);
    return o;
}

class NavMeshNatives : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    void SetUp() override
    {
        ASSERT_TRUE(scene);
        saved = currentScene;
        currentScene = scene.get();
        scene->worldObjects[0] = navGrid("NAV0");
        scene->worldCount = 1;
        scene->addedObjects[0] = navGrid("NAVADD3");
        scene->addedObjects[1] = navGrid("NAVAD");
        scene->addedCount = 2;
    }
    void TearDown() override
    {
        deleteMeshObject(scene->worldObjects[0]);
        deleteMeshObject(scene->addedObjects[0]);
        deleteMeshObject(scene->addedObjects[1]);
        scene->worldObjects[0] = scene->addedObjects[0] = scene->addedObjects[1] = nullptr;
        scene->worldCount = scene->addedCount = 0;
        currentScene = saved;
    }
    MeshObject* grid() { return scene->worldObjects[0]; }
};

TEST_F(NavMeshNatives, TheFaceUnderAPointAndTheNearestCentroidOtherwise)
{
    // The face normals must point up for the over-face test.
    ASSERT_GT(grid()->faces[0].worldNormal.y, 0.5f);
    const std::vector<double> v = echoedNumbers(
        run("vector p = {12, 5, 3};\nechoInt(getWorldNavMeshFace(0,p));\nechoInt(intersectedNavMeshFace());\n"
            "vector out = {-30, 0, 1};\nechoInt(getAddedNavMeshFace(0,out));\nechoInt(intersectedNavMeshFace());\n"
            "vector low = {12, -1, 3};\nechoInt(getWorldNavMeshFace3D(0,low,2));\nechoInt(intersectedNavMeshFace());\n"
            "echoInt(getWorldNavMeshFace3D(0,low,0.5));\nechoInt(intersectedNavMeshFace());\n"
            "vector n = {0, 5, 0};\nechoInt(getAddedNavMeshFace3DVector(0,low,n));\n"
            "echoInt(getWorldNavMeshFace(1,p));\nvector diag = {5, 0, 5};\nechoInt(getWorldNavMeshFace(0,diag));"));
    // (12, 3) lies in the square i 1, j 0 above its diagonal: face 5.
    // (-30, 1) is nearest the centroid of face 1; the short segment misses and
    // takes the nearest centroid; a point on the diagonal of square 0 lies over
    // both its faces: the lower number.
    const std::vector<double> expected = {5, 1, 1, 0, 5, 1, 5, 0, 5, -1, 0};
    EXPECT_EQ(v, expected);
}

TEST_F(NavMeshNatives, OnlyNavAddNamesAreNavigationMeshes)
{
    EXPECT_EQ(run("echoInt(isNavMesh(0));\nechoInt(isNavMesh(1));\nechoInt(isNavMesh(2));\necho"
                  "Int(isNavMesh(-1));"),
              "1\n0\n0\n0\n");
}

TEST_F(NavMeshNatives, TheGreedyStepSkipsTheEdgeTheWalkerStandsOn)
{
    // Face 0 (a (0, 0), c (10, 0), d (10, 10)): edge a-c on the border, edge
    // c-d to face 5 of the next square, edge d-a (the diagonal) to face 1.
    const std::vector<double> v = echoedNumbers(
        run("vector pos = {6, 0, 3};\nvector dest = {15, 0, 5};\nvector res;\n"
            "echoInt(getWorldNavMeshNextFromVector(0,0,pos,dest,res));\nechoCells(res);\n"
            "vector on = {10, 0, 5};\ngetWorldNavMeshNextFromVector(0,0,on,dest,res);\nechoCells(res);\n"
            "vector keep = {7, 7, 7};\ngetWorldNavMeshNextFromVector(0,99,on,dest,keep);\nechoCells(keep);"));
    const std::vector<double> expected = {0, 10, 0, 5, 5, 0, 5, 7, 7, 7};
    ASSERT_EQ(v.size(), expected.size());
    for (size_t i = 0; i < v.size(); i++) EXPECT_NEAR(v[i], expected[i], 1e-5) << i;
}

TEST_F(NavMeshNatives, TheSearchedStepReachesTheTargetFaceOfTheGrid)
{
    // From face 0 to face 7 (the far triangle of square i 1, j 1, which holds
    // dest), with searches of depth 1: the exact search finds a neighbour
    // target, the search toward it the neighbour nearest it. (Deeper searches
    // let a later slot's success override an earlier one's, so they need not
    // take the shortest way.)
    const std::string s =
        "vector pos = {3, 0, 1};\nvector dest = {13, 0, 18};\nvector res;\nint f;\nint n;\n"
        "echoInt(getWorldRecNavMeshNextFromVector(0,0,0,pos,dest,4,res));\n"
        "f=0;\nn=0;\nwhile(f!=7 && n<20)\n{\ngetWorldRecNavMeshNextFromVector(0,f,7,pos,dest,1,res);\n"
        "pos=res;\nf=getWorldNavMeshFace(0,pos);\nn=n+1;\n}\nechoInt(f);\nechoInt(n);\n"
        // max 0: the greedy choice for the start face; max 1: only a direct neighbour is found.
        "vector p2 = {3, 0, 1};\ngetWorldRecNavMeshNextFromVector(0,0,7,p2,dest,0,res);\nechoCells(res);\n"
        "getWorldNavMeshNextFromVector(0,0,p2,dest,res);\nechoCells(res);\n"
        "getWorldRecNavMeshNextFromVector(0,0,1,p2,dest,1,res);\nechoCells(res);";
    const std::vector<double> v = echoedNumbers(run(s));
    ASSERT_EQ(v.size(), 12u);
    EXPECT_EQ(v[0], 1);  // start is end
    EXPECT_EQ(v[1], 7);
    EXPECT_LT(v[2], 20);
    EXPECT_EQ(std::vector<double>(v.begin() + 3, v.begin() + 6), std::vector<double>(v.begin() + 6, v.begin() + 9));
    // Face 1 lies across the diagonal a-d: its midpoint (5, 0, 5).
    EXPECT_NEAR(v[9], 5, 1e-5);
    EXPECT_NEAR(v[11], 5, 1e-5);
}

TEST_F(NavMeshNatives, TheAvoidFormsReadTheArrayNoFurtherThanItsLength)
{
    const std::string globals = "int block[8];\nint shortlist[1];\nfloat wrong[8];\n";
    const std::vector<double> v = echoedNumbers(
        run("vector pos = {3, 0, 1};\nvector dest = {18, 0, 15};\nvector res = {7, 7, 7};\n"
            "echoInt(getWorldRecNavMeshNextFromVectorAvoid(0,0,7,pos,dest,8,\"missing\",res));\nechoCells(res);\n"
            "echoInt(getWorldRecNavMeshNextFromVectorAvoid(0,0,7,pos,dest,8,\"wrong\",res));\nechoCells(res);\n"
            "block[1]=1;\nblock[5]=1;\n"
            "echoInt(getWorldRecNavMeshNextFromVectorAvoid(0,0,7,pos,dest,8,\"block\",res));\nechoCells(res);\n"
            "echoInt(getWorldRecNavMeshNextFromVectorAvoid(0,0,7,pos,dest,8,\"shortlist\",res));\nechoCells(res);\n"
            "getWorldRecNavMeshNextFromVector(0,0,7,pos,dest,8,res);\nechoCells(res);\n"
            "getWorldNavMeshNextFromVector(0,0,pos,dest,res);\nechoCells(res);",
            globals));
    ASSERT_EQ(v.size(), 22u);
    EXPECT_EQ(v[0], 1);  // no such variable: res untouched
    EXPECT_EQ(std::vector<double>(v.begin() + 1, v.begin() + 4), (std::vector<double>{7, 7, 7}));
    EXPECT_EQ(v[4], 1);  // not an int array
    EXPECT_EQ(std::vector<double>(v.begin() + 5, v.begin() + 8), (std::vector<double>{7, 7, 7}));
    // Both neighbours blocked: the greedy choice, which does not read the array.
    EXPECT_EQ(v[8], 0);
    EXPECT_EQ(std::vector<double>(v.begin() + 9, v.begin() + 12), std::vector<double>(v.begin() + 19, v.begin() + 22));
    // A one-int array blocks nothing but face 0, which is the start: the plain search's step.
    EXPECT_EQ(v[12], 0);
    EXPECT_EQ(std::vector<double>(v.begin() + 13, v.begin() + 16), std::vector<double>(v.begin() + 16, v.begin() + 19));
}

}  // namespace
