// The collision, ray-hit and placement natives called from scripts over meshes
// the test builds: floors and closed slabs made of square pairs, slanted walls,
// a strip bent by the quarter grid, nav objects and textured faces. Each
// test states which hit a routine keeps and what it reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "app/script_runner.h"
#include "base/math3d.h"
#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/prop_body.h"
#include "natives/collision_probes.h"
#include "natives/placement_tests.h"
#include "natives/result_registers.h"
#include "physics/collision_queries.h"
#include "physics/pair_tests.h"
#include "physics/physics_settings.h"
#include "scene/builtin_textures.h"
#include "scene/engine_globals.h"
#include "scene/scene_context.h"
#include "scene/scene_switches.h"
#include "scene/texture_slots.h"
#include "tests/natives/native_record.h"
#include "tests/natives/script_cases.h"

namespace {

// Corner indices into a vertex list. Their order carries the facing: prepare() takes the normal as
// (c - a) x (b - a), so swapping b and c turns the face over.
struct Tri {
    int a, b, c;
};

// Gives a test its own scene and puts the process-wide pointers and probe settings back
// afterwards. Tests build meshes with mesh() or floorMesh(), register them with addWorld() or
// addAdded(), then run a script through expectNumbers() and compare what it echoes. An object's
// number in a script is its position in the order of those registrations, starting at 0.
class CollisionNatives : public ::testing::Test {
protected:
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    SceneContext* savedTextures = nullptr;
    // A deque because mesh() hands out references and the scene keeps raw pointers to the
    // elements; emplace_back on a deque leaves existing elements where they are, which a growing
    // vector would not.
    std::deque<MeshObject> objects;
    // Backing store for a texture slot's pixels. The slot only borrows it, so it must not be
    // resized while a slot points into it.
    std::vector<uint8_t> pixels;

    void SetUp() override
    {
        ASSERT_TRUE(scene);
        // The old pointers are saved before they are replaced; TearDown puts them back, so that
        // nothing keeps pointing at this fixture's scene once it is destroyed.
        saved = currentScene;
        savedTextures = textureScene;
        currentScene = scene.get();
        textureScene = scene.get();
        // The result registers are global and outlast a script run, so hits from an earlier test
        // would otherwise show up in pointI, faceI and the like.
        nativeResults = {};
        // Known probe lengths and margin for each test. Several expected values depend on them,
        // such as the face behind the base that the placed closest probe finds.
        testUpLength = 1.0f;
        testDownLength = 100.0f;
        collisionnatives::collideMargin = 3.0f;
    }
    void TearDown() override
    {
        currentScene = saved;
        textureScene = savedTextures;
        testUpLength = 1.0f;
        testDownLength = 100.0f;
        collisionnatives::collideMargin = 3.0f;
        // Members are destroyed in reverse order, so the pixel vector goes before the scene.
        // Clearing the borrowed pointers keeps the scene from holding freed memory in between.
        for (TextureSlot& s : scene->textureTables.textures) s.pixels = nullptr;
        // Explicit counterpart of MeshObject_construct and MeshObject_allocate in mesh(). Whatever
        // mesh() created is released here, including meshes that were never registered in the
        // scene.
        for (MeshObject& o : objects) {
            MeshObject_release(&o);
            MeshObject_destruct(&o);
        }
    }

    // A mesh with its local face normals, world data at its own placement,
    // face centres and radii, bounding radius and world box.
    MeshObject& mesh(const std::vector<Vector3>& vertices, const std::vector<Tri>& faces)
    {
        // The object is constructed and allocated in its final place in the deque. Allocation has
        // to come before the vertex and face writes below, which index into the arrays it
        // provides.
        objects.emplace_back();
        MeshObject& o = objects.back();
        MeshObject_construct(&o);
        MeshObject_allocate(&o, static_cast<int>(vertices.size()), static_cast<int>(faces.size()));
        o.kind = 0;
        for (size_t i = 0; i < vertices.size(); i++) o.vertices[i].pos = vertices[i];
        for (size_t f = 0; f < faces.size(); f++) {
            o.faces[f].v[0] = faces[f].a;
            o.faces[f].v[1] = faces[f].b;
            o.faces[f].v[2] = faces[f].c;
        }
        // Has to follow the index writes, since the face-to-vertex pointers are derived from
        // v[0..2].
        refreshFaceVertexPointers(&o);
        prepare(o);
        return o;
    }
    // Derives the data the probes read from the local vertices and face indices. The steps depend
    // on each other: the world box loop reads world vertices that computeFaceSizes fills. Call it
    // again if a vertex or index is changed after mesh().
    static void prepare(MeshObject& o)
    {
        for (int f = 0; f < o.faceCount; f++) {
            const Vector3 a = o.vertices[o.faces[f].v[0]].pos, b = o.vertices[o.faces[f].v[1]].pos,
                          c = o.vertices[o.faces[f].v[2]].pos;
            // With a = (-h,y,-h), b = (h,y,-h), c = (h,y,h) these are e1 = (2h,0,2h) and e2 =
            // (2h,0,0), and e1 x e2 = (0,4h*h,0): the first triangle of an "up" square faces +y.
            const Vector3 e1 = {c.x - a.x, c.y - a.y, c.z - a.z}, e2 = {b.x - a.x, b.y - a.y, b.z - a.z};
            Vector3 n;
            vec3Cross(&n, &e1, &e2);
            vec3Normalize(&n);
            o.faces[f].normal = n;
        }
        computeFaceSizes(&o);  // world vertices and normals too
        o.radius = getObjectRadius(&o);
        float* box = o.worldBox;
        // Starts as an inverted box, so that the first vertex sets both ends of every axis. Layout
        // is min and max in pairs: x, then y, then z.
        box[0] = box[2] = box[4] = 1e9f;
        box[1] = box[3] = box[5] = -1e9f;
        for (int i = 0; i < o.vertexCount; i++) {
            const Vector3 w = o.vertices[i].world;
            box[0] = std::min(box[0], w.x), box[1] = std::max(box[1], w.x);
            box[2] = std::min(box[2], w.y), box[3] = std::max(box[3], w.y);
            box[4] = std::min(box[4], w.z), box[5] = std::max(box[5], w.z);
        }
    }
    // The square |x|, |z| <= h at height y as two triangles, normal +y (up)
    // or -y, appended to the lists.
    static void square(std::vector<Vector3>& v, std::vector<Tri>& f, float y, float h, bool up)
    {
        // Index of this square's first corner, so that several squares can share one list. Each
        // call adds four vertices and two faces: the n-th square, counted from 0, owns faces 2n
        // and 2n + 1.
        const int k = static_cast<int>(v.size());
        v.insert(v.end(), {{-h, y, -h}, {h, y, -h}, {h, y, h}, {-h, y, h}});
        // Both triangles share the diagonal from (-h,-h) to (h,h). The usual probe point x 0.3, z
        // 0.1 has x > z, so it falls inside the first triangle and well off the diagonal. A probe
        // there crosses a square once, and the expected face numbers are therefore even.
        if (up) f.insert(f.end(), {{k, k + 1, k + 2}, {k, k + 2, k + 3}});
        else f.insert(f.end(), {{k, k + 2, k + 1}, {k, k + 3, k + 2}});
    }
    MeshObject& floorMesh(float y, float h, bool up)
    {
        std::vector<Vector3> v;
        std::vector<Tri> f;
        square(v, f, y, h, up);
        return mesh(v, f);
    }
    MeshObject& addWorld(MeshObject& o)
    {
        // The world number a script uses is the count before this call: the first object
        // registered is 0.
        scene->worldObjects[scene->worldCount++] = &o;
        return o;
    }
    // Registers an object under the next added number, visible and with impostor index -1, meaning
    // that it stands for its own geometry. The name matters to tests where an object is tied to
    // another one by name.
    MeshObject& addAdded(MeshObject& o, const char* name = "OBJ")
    {
        std::snprintf(o.name, sizeof o.name, "%s", name);
        scene->addedImpostorIndex[scene->addedCount] = -1;
        scene->addedVisible[scene->addedCount] = 1;
        scene->addedObjects[scene->addedCount++] = &o;
        return o;
    }

    // Runs the statements as a script body and returns the echoed numbers in order. A failed run
    // is recorded but does not stop here, so callers that index into the result must check its
    // size first.
    std::vector<double> numbers(const std::string& statements, const std::string& globals = "")
    {
        ScriptRunCapture r = runOpenBody(globals, statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return echoedNumbers(r.output);
    }
    // Compares the echoed numbers one by one with a tolerance. The size check guards the indexing
    // below; being an ASSERT in a helper, it leaves only this helper, and the calling test goes on
    // with its next statements.
    void expectNumbers(const std::string& statements, const std::vector<double>& want, double tolerance = 1e-4,
                       const std::string& globals = "")
    {
        const std::vector<double> got = numbers(statements, globals);
        ASSERT_EQ(got.size(), want.size()) << statements;
        for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], want[i], tolerance) << statements << " value " << i;
    }
};

// The registers as numbers: point, normal, face, added, world.
std::string registersEcho()
{
    // Adds nine numbers to the output: three for the point, three for the normal, then face, added
    // and world number. It declares ip and inn itself, so the script around it must use other
    // names. A number of -1 means that the hit was not reported through that register.
    return "vector ip;\nvector "
           "inn;\npointI(ip);\nnormalI(inn);\nechoCells(ip);\nechoCells(inn);\nechoInt(faceI());\nechoInt(addedI());"
           "\nechoInt(worldI());\n";
}

// ---- storeys ----

TEST_F(CollisionNatives, StageOfTwoStackedSlabsIsTheFloorTheOriginStandsOn)
{
    std::vector<Vector3> v;
    std::vector<Tri> f;
    square(v, f, 5, 2, true);   // faces 0, 1: upper top
    square(v, f, 4, 2, false);  // faces 2, 3: upper underside
    square(v, f, 1, 2, true);   // faces 4, 5: lower top
    square(v, f, 0, 2, false);  // faces 6, 7: lower underside (last in face order)
    addWorld(mesh(v, f));
    // From y 5.5 the origin is in front of both tops (5 and 1) and behind both undersides (4 and
    // 0), and the upper slab is expected. From 2.5 it is behind the upper top, which leaves the
    // slab with its top at 1. The face register does not follow this choice: it stays at 6 in both
    // cases.
    const std::string call =
        "vector d = {0, -1, 0};\nvector coo;\nvector rot;\nechoInt(collideWorldStage(0,o,d,coo,rot));\n" +
        registersEcho();
    // Above the upper top: the upper top, normal up; faceI the last crossing (lower underside, face 6).
    expectNumbers("vector o = {0.3, 5.5, 0.1};\n" + call, {1, 0.3, 5, 0.1, 0, 1, 0, 6, -1, 0});
    // Between the slabs: the lower top; the upper pair does not qualify.
    expectNumbers("vector o = {0.3, 2.5, 0.1};\n" + call, {1, 0.3, 1, 0.1, 0, 1, 0, 6, -1, 0});
}

TEST_F(CollisionNatives, StageWithOneCrossingOrNoQualifyingPairKeepsTheLastCrossing)
{
    // Added object 0 has a single surface, and the two-surface mesh below becomes object 1; the
    // stage calls pick them by these numbers.
    addAdded(floorMesh(0, 2, true));
    std::vector<Vector3> v;
    std::vector<Tri> f;
    square(v, f, 1, 2, true);  // two open surfaces facing up, the higher first in face order
    square(v, f, 0, 2, true);
    addAdded(mesh(v, f));
    // coo and rot are left at zero, so the object is tested unmoved and unturned.
    const std::string tail = "vector d = {0, -1, 0};\nvector coo;\nvector rot;\n";
    // One open surface, O below it: still reported.
    expectNumbers(
        "vector o = {0.3, -0.5, 0.1};\n" + tail + "echoInt(collideAddedStage(0,o,d,coo,rot));\n" + registersEcho(),
        {1, 0.3, 0, 0.1, 0, 1, 0, 0, 0, -1});
    // Two crossings, no pair with O behind the lower and in front of the upper: the last in face order (y 0).
    expectNumbers(
        "vector o = {0.3, 2, 0.1};\n" + tail + "echoInt(collideAddedStage(1,o,d,coo,rot));\n" + registersEcho(),
        {1, 0.3, 0, 0.1, 0, 1, 0, 2, 1, -1});
    // A zero direction crosses nothing.
    expectNumbers(
        "vector o = {0.3, 2, 0.1};\nvector d;\nvector coo;\nvector rot;\n"
        "echoInt(collideAddedStage(1,o,d,coo,rot));",
        {0});
}

TEST_F(CollisionNatives, StageBoundsSquarePassesItsBorderAndNothingBeyond)
{
    MeshObject& o = addWorld(floorMesh(0, 20, true));
    // The radius is set by hand to half the floor's half-width. At x 10.001 the probe is still
    // over the floor, so a miss there can only come from the bounds check and not from the face
    // test.
    o.radius = 10.0f;
    // A marker no transform of this floor would produce. If it survives the call, the object was
    // turned away before its vertices were worked on; once the probe passes the bounds, pos2 holds
    // the placed corner at x -20.
    for (int i = 0; i < o.vertexCount; i++) o.vertices[i].pos2 = {-7, -7, -7};
    const std::string tail =
        "vector d = {0, -1, 0};\nvector coo;\nvector rot;\nechoInt(collideWorldStage(0,p,d,coo,rot));";
    expectNumbers("vector p = {10.001, 0.5, 0.1};\n" + tail, {0});
    EXPECT_FLOAT_EQ(o.vertices[0].pos2.x, -7.0f);  // no vertex touched
    // Exactly on the border counts as inside: the check excludes just what lies beyond the radius.
    expectNumbers("vector p = {10, 0.5, 0.1};\n" + tail, {1});
    EXPECT_FLOAT_EQ(o.vertices[0].pos2.x, -20.0f);
}

TEST_F(CollisionNatives, WallStagesTakeFacesStrictlyBelowThreeTenths)
{
    // The face (0,0,0), (0,0,1), (p,q,0): normal (q, -p, 0) / |.|, crossed by a probe along +x at y 1.
    auto wall = [&](float p, float q) -> MeshObject& {
        MeshObject& o = mesh({{0, 0, 0}, {0, 0, 1}, {p, q, 0}}, {{0, 1, 2}});
        // Wide enough to keep the bounds check out of the way, so that the slope of the face alone
        // decides.
        o.radius = 20.0f;
        return o;
    };
    // A q for which the unit normal's y is exactly -0.3f.
    float exact = std::sqrt(91.0f);
    bool found = false;
    for (int k = 0; k < 4000 && !found; k++) {
        for (float sign : {1.0f, -1.0f}) {
            float q = exact;
            for (int s = 0; s < k; s++) q = std::nextafter(q, sign > 0 ? 100.0f : 0.0f);
            Vector3 n = {q, -3.0f, 0.0f};
            vec3Normalize(&n);
            if (n.y == -0.3f) {
                exact = q;
                found = true;
                break;
            }
        }
    }
    // Without an exact match the border case would not be tested at all, so the test stops here
    // instead of passing by luck.
    ASSERT_TRUE(found);
    // World object 0 sits exactly on the limit, and the wall stage must refuse it.
    addWorld(wall(3.0f, exact));
    // World object 1 is just inside: 2.999 / sqrt(91 + 8.994) is about 0.29991, below 0.3, so the
    // wall stage takes it.
    addWorld(wall(2.999f, std::sqrt(91.0f)));
    const std::string call = "vector o = {0, 1, 0.1};\nvector d = {1, 0, 0};\nvector coo;\nvector rot;\n";
    // The third call sends the same probe at object 0 through the plain stage. Its 1 shows that
    // the first 0 comes from the slope limit and not from a probe that misses the triangle.
    expectNumbers(call +
                      "echoInt(collideWorldWallStage(0,o,d,coo,rot));\nechoInt(collideWorldWallStage(1,o,d,coo,rot));"
                      "\nechoInt(collideWorldStage(0,o,d,coo,rot));",
                  {0, 1, 1});
}

// ---- quarter grids ----

TEST_F(CollisionNatives, QuarterHeightAtTheBoxCentreIsTheCellBlend)
{
    // Sixteen heights as four rows of four. The middle cell has the corners 1, 2, 3 and 4, whose
    // mean is 2.5, so a hit at its centre is raised from z 0.5 to about 3.
    const float rows[16] = {0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 0};
    setQuarterRows(rows);
    // A strip in the plane z = 0.5 inside the middle cell in x, bent along z: the hit's z is 0.5 + h(0.5, 0.5).
    MeshObject& o = addAdded(mesh({{0.4f, 0, 0.5f}, {0.5f, 1, 0.5f}, {0.6f, 0, 0.5f}}, {{0, 2, 1}}));
    // The quarter probes skip faces turned along the probe, so a wrong winding here would look
    // like a failure of the height blend.
    ASSERT_LT(o.faces[0].normal.z, 0.0f);  // turned against the probe along +z
    // mini, together with bound in the calls below, maps the hit to the middle of the grid: x is
    // (0.5 - 0) / 1 = 0.5 and z is (0.5 + 10) / 21 = 0.5. dec points along z, so the height moves
    // the strip along the probe and can be read directly from the hit's z.
    const std::string call =
        "vector o = {0.5, 0.3, 0};\nvector d = {0, 0, 1};\nvector dec = {0, 0, 1};\nvector mini = {0, 0, -10};\n"
        "vector maxi;\nvector coo;\n";
    const std::string read =
        "vector ip;\npointI(ip);\nechoCells(ip);\nechoInt(faceI());\nechoInt(addedI());\n"
        "echoInt(worldI());\n";
    expectNumbers(
        call + "vector bound = {1, 0, 21};\nechoInt(collideAddedQuarterPosition(0,o,d,dec,mini,maxi,bound,coo));\n" +
            read,
        {1, 0.5, 0.3, 3.0045, 0, 0, -1}, 2e-4);
    // keof 0 gives the plain heights.
    expectNumbers(call +
                      "vector bound = {1, 0, "
                      "21};\nechoInt(collideAddedQuarterPositionSin(0,o,d,dec,mini,maxi,bound,coo,0.0));\n" +
                      read,
                  {1, 0.5, 0.3, 3.0045, 0, 0, -1}, 2e-4);
    // A box without width gives height 0, not 0 / 0.
    expectNumbers(
        call +
            "vector bound = {0, 0, 21};\nechoInt(collideAddedQuarterPosition(0,o,d,dec,mini,maxi,bound,coo));\n"
            "vector ip;\npointI(ip);\nechoCells(ip);",
        {1, 0.5, 0.3, 0.5});
    // Neither SetUp nor TearDown touches the quarter rows, so the flat grid is put back here.
    const float zero[16] = {};
    setQuarterRows(zero);
}

TEST_F(CollisionNatives, QuarterFacingTestSkipsFacesTurnedAlongTheProbeExceptNoTest)
{
    addAdded(floorMesh(0, 2, false));  // normals down, probe down
    const std::string call =
        "vector o = {0.3, 0.5, 0.1};\nvector d = {0, -1, 0};\nvector dec = {0, 1, 0};\nvector mini = {-2, 0, -2};\n"
        "vector maxi;\nvector bound = {4, 0, 4};\nvector coo;\n";
    // Both calls get the same arguments. The floor's normal points the same way as the probe, so
    // the first gives 0, while the NoTest form leaves out the facing test and gives 1.
    expectNumbers(call +
                      "echoInt(collideAddedQuarterPositionSin(0,o,d,dec,mini,maxi,bound,coo,0.5));\nechoInt("
                      "collideAddedQuarterPositionSinNoTest(0,o,d,dec,mini,maxi,bound,coo,0.5));",
                  {0, 1});
}

// ---- ray probes ----

TEST_F(CollisionNatives, BoxProbeExaminesOnlyTheFirstStraddledPlane)
{
    // With no length upward and |d|, about 1.84, downward, the probe covers exactly the segment
    // from s to s + d, which makes it comparable with the segment test at the end.
    testUpLength = 0.0f;
    const Vector3 dir = {0.0f, 1.7f, 0.7f};
    testDownLength = std::sqrt(dir.y * dir.y + dir.z * dir.z);
    // The first probe reaches z = 1 at t = 0.5 / 0.7, about 0.714, where y is -0.2 + 1.7 * 0.714,
    // about 1.014: just past the face's edge at 1, hence 0. The second starts inside and ends at z
    // 0.9, so it straddles only y = 1 and leaves there at z about 0.41, within the face, hence 1.
    const std::string box = "vector lo = {0, 0, 0};\nvector hi = {1, 1, 1};\nvector d = {0, 1.7, 0.7};\n";
    // (0.5, -0.2, 0.5) to (0.5, 1.5, 1.2) passes through the box, but +Z is crossed outside its face first.
    expectNumbers(box +
                      "vector s = {0.5, -0.2, 0.5};\nechoInt(collideBounds(s,d,lo,hi));\n"
                      "vector in = {0.5, 0.5, 0.2};\nechoInt(collideBounds(in,d,lo,hi));",
                  {0, 1});
    // The same segment does enter the box, through y = 0 at z about 0.58, so the 0 above is a
    // property of collideBounds and not of the geometry.
    EXPECT_TRUE(intersectSegmentBox({0, 0, 0}, {1, 1, 1}, {0.5f, -0.2f, 0.5f}, {0.5f, 1.5f, 1.2f}));
}

TEST_F(CollisionNatives, CollideWorldFindsAFaceTenAheadOnlyWithAWiderMargin)
{
    MeshObject& o = addWorld(floorMesh(-10, 1, true));
    // The outcome depends on the face size together with the margin, so the size is pinned first.
    // If it changed, the distance of 10 would no longer separate the two margins.
    ASSERT_NEAR(o.faces[0].size, 1.49f, 0.02f);
    const std::string vars = "vector o = {0.3, 0, 0.1};\nvector d = {0, -1, 0};\n";
    const std::string call = "echoInt(collideWorld(0,o,d));\n";
    expectNumbers(vars + call, {0});
    // The last echoed 0 belongs to the call after minimalCollide(-1.0): a negative argument must
    // bring the default margin back, under which the face is missed again.
    expectNumbers(vars + "minimalCollide(20.0);\n" + call + registersEcho() + "minimalCollide(-1.0);\n" + call,
                  {1, 0.3, -10, 0.1, 0, 1, 0, 0, -1, 0, 0});
}

TEST_F(CollisionNatives, CollideWorldKeepsTheLastFaceInOrderAndCollideAddedUpTheLowest)
{
    std::vector<Vector3> v;
    std::vector<Tri> f;
    square(v, f, -2, 2, true);  // faces 0, 1: the lower
    square(v, f, -1, 2, true);  // faces 2, 3: the nearer, later
    addWorld(mesh(v, f));
    std::vector<Vector3> v2;
    std::vector<Tri> f2;
    square(v2, f2, -2, 2, true);
    square(v2, f2, -1, 2, true);
    addAdded(mesh(v2, f2));
    const std::string o = "vector o = {0.3, 0, 0.1};\nvector d = {0, -1, 0};\nvector ip;\n";
    // The three calls echo 5, 4 and 5 numbers. The world and added meshes have the same shape, so
    // the different answers of collideAdded (y -1) and collideAddedUp (y -2, face 0) come from the
    // routines and not from the data.
    expectNumbers(o + "echoInt(collideWorld(0,o,d));\npointI(ip);\nechoCells(ip);\nechoInt(faceI());\n"
                      "echoInt(collideAdded(0,o,d));\npointI(ip);\nechoCells(ip);\n"
                      "echoInt(collideAddedUp(0,o,d));\npointI(ip);\nechoCells(ip);\nechoInt(faceI());",
                  {1, 0.3, -1, 0.1, 2, 1, 0.3, -1, 0.1, 1, 0.3, -2, 0.1, 0});
    // A miss of collideAddedUp still writes 10,000 into the point's y.
    expectNumbers(o + "vector up = {0, 1, 0};\nechoInt(collideAddedUp(0,o,up));\npointI(ip);\nechoCells(ip);",
                  {0, 0.3, 10000, 0.1});
}

TEST_F(CollisionNatives, NavObjectIsTestedInPlaceOfItsOwnerAndReportedWithTheOwnersNumber)
{
    addAdded(floorMesh(-50, 2, true), "OWNER");  // far below: its own faces are out of reach of the candidate test
    std::vector<Vector3> v;
    std::vector<Tri> f;
    square(v, f, -30, 2, true);  // faces 0, 1
    square(v, f, -1, 2, true);   // faces 2, 3
    // This object is added number 1 itself; its name ties it to added number 0. A hit on its faces
    // is therefore expected under number 0, with a face number from this mesh: 2, the square at y
    // -1.
    MeshObject& nav = addAdded(mesh(v, f), "NAVADD0");
    for (int k = 0; k < nav.faceCount; k++) nav.faces[k].texture = 7;
    scene->texturesTest[7] = 0;  // the nav object is tested without the texture switch
    expectNumbers(
        "vector o = {0.3, 0, 0.1};\nvector d = {0, -1, 0};\nechoInt(collideAdded(0,o,d));\n" + registersEcho(),
        {1, 0.3, -1, 0.1, 0, 1, 0, 2, 0, -1});
    // collideTagged skips an added object marked "NO COLLIDE"; a tag of -1 counts.
    scene->tagAdded[0] = -1;
    // The same probe through collideTagged ends with face 0, where collideAdded reported face 2.
    expectNumbers("vector o = {0.3, 0, 0.1};\nvector d = {0, -1, 0};\nechoInt(collideTagged(o,d));\nechoInt(faceI());",
                  {1, 0});
    // The mark is set on the owner and not on the nav object, and that is enough to make the
    // tagged probe find nothing.
    scene->addedObjects[0]->noCollide = 1;
    expectNumbers("vector o = {0.3, 0, 0.1};\nvector d = {0, -1, 0};\nechoInt(collideTagged(o,d));", {0});
}

TEST_F(CollisionNatives, ImpostorIsProbedOnItsSourcesGeometryThroughItsOwnMatrices)
{
    addAdded(floorMesh(0, 2, true), "SRC");
    // Its own floor lies at y 100 with half-width 1, far from the probe, so a hit at y -3 can only
    // come from the source's floor moved by this object's matrix.
    MeshObject& imp = addAdded(floorMesh(100, 1, true), "IMPOSTOR");
    // Replaces the -1 set by addAdded: added object 1 now borrows the geometry of added object 0.
    scene->addedImpostorIndex[1] = 0;
    mat4Identity(&imp.worldMatrix);
    // The source's floor lands around x 50 at y -3, so the probe at x 50.3 meets it at local x
    // 0.3. The hit is reported under the impostor's own number, 1.
    mat4AddTranslation(&imp.worldMatrix, 50, -3, 0);
    mat4Identity(&imp.normalMatrix);
    expectNumbers(
        "vector o = {50.3, 0, 0.1};\nvector d = {0, -1, 0};\nechoInt(collideAdded(1,o,d));\n" + registersEcho(),
        {1, 50.3, -3, 0.1, 0, 1, 0, 0, 1, -1});
}

TEST_F(CollisionNatives, WorldObjectOfAnotherKindTakesFacesTurnedAlongTheProbe)
{
    MeshObject& o = addWorld(floorMesh(-1, 2, false));
    const std::string call = "vector o = {0.3, 0, 0.1};\nvector d = {0, -1, 0};\nechoInt(collideWorld(0,o,d));";
    expectNumbers(call, {0});
    // mesh() sets kind 0, for which the face turned along the probe was just refused. Nothing else
    // changes between the two runs.
    o.kind = 1;
    expectNumbers(call, {1});
}

TEST_F(CollisionNatives, LowerDetailPlacedProbeReportsFacesOfThatMesh)
{
    MeshObject& q = addAdded(floorMesh(0, 2, true));
    std::vector<Vector3> v;
    std::vector<Tri> f;
    square(v, f, -50, 2, true);
    square(v, f, 0, 2, true);
    // The square at y 0 is faces 2 and 3 here but faces 0 and 1 in the main mesh, so the face
    // number tells which mesh was probed: 2 for the LOD call, 0 for the plain one.
    q.lod = &mesh(v, f);
    const std::string call =
        "vector p;\nvector r;\nvector b = {0.3, 0, 0.1};\nvector d = {0, -1, 0};\n"
        "echoInt(collideAddedLODPlaced(0,p,r,b,d));\nechoInt(faceI());\n"
        "echoInt(collideAddedPlaced(0,p,r,b,d));\nechoInt(faceI());";
    expectNumbers(call, {1, 2, 1, 0});
    // The lower detail mesh is an element of objects too and gets released there on its own, so
    // the link is cut before TearDown releases q.
    q.lod = nullptr;
}

TEST_F(CollisionNatives, TaggedBallsSkipObjectsMarkedNoCollide)
{
    addAdded(floorMesh(0, 2, true));
    // This floor is nearer to the ball's centre (0.3 away against 0.5) and carries the same tag,
    // so without the mark it would be a candidate as well. The hit is reported through worldI,
    // with addedI at -1.
    addAdded(floorMesh(0.2f, 2, true)).noCollide = 1;
    scene->tagAdded[0] = scene->tagAdded[1] = 1;
    expectNumbers("echoInt(ballTaggedAdded(0.3,0.5,0.1,1.0));\nechoInt(worldI());\nechoInt(addedI());", {1, 0, -1});
}

TEST_F(CollisionNatives, TextureSwitchOffHidesAFaceOutsideTheSwitchTableEnabled)
{
    MeshObject& o = addWorld(floorMesh(-1, 2, true));
    // Both triangles get the number, so that the result does not depend on which half of the
    // square the probe meets.
    o.faces[0].texture = 9;
    o.faces[1].texture = 9;
    scene->texturesTest[9] = 0;
    const std::string call = "vector o = {0.3, 0, 0.1};\nvector d = {0, -1, 0};\nechoInt(collideWorld(0,o,d));";
    expectNumbers(call, {0});
    o.faces[0].texture = o.faces[1].texture = -5;  // no switch for this number: enabled
    expectNumbers(call, {1});
}

TEST_F(CollisionNatives, CloneProbeUsesTheDrawnMatrixAndSkipsPlainWorldClones)
{
    addAdded(floorMesh(0, 2, true));
    CloneSlot* c = sceneClone(scene.get(), 3);
    // The clone in slot 3 draws added object 0. The expected registers name that object, added
    // number 0, and not the clone's slot.
    c->object = 0;
    c->inUse = 1;
    c->sourceKind = 2;
    mat4Identity(&c->worldMatrix);
    // Moves the drawn square to x 98..102 at y -4. The object itself stays around the origin, so a
    // probe at x 0.3 would hit if the object's own placement were used; it must give 0.
    mat4AddTranslation(&c->worldMatrix, 100, -4, 0);
    const std::string call = "vector d = {0, -1, 0};\nechoInt(collideClone(3,o,d));\n";
    expectNumbers("vector o = {100.3, 0, 0.1};\n" + call + registersEcho(), {1, 100.3, -4, 0.1, 0, 1, 0, 0, 0, -1});
    expectNumbers("vector o = {0.3, 0, 0.1};\n" + call, {0});  // outside the drawn square
    // The matrix and the probe are the ones that hit before; the source kind alone turns the
    // result into 0.
    c->sourceKind = 0;
    expectNumbers("vector o = {100.3, 0, 0.1};\n" + call, {0});
}

// ---- trial placements and balls ----

TEST_F(CollisionNatives, PlacedProbeReportsTheWorldNumberAndPutsTheObjectBack)
{
    // Five fillers far away give the tested floor number 5, which cannot be mistaken for its face
    // number 0 or for the -1 of an unused register.
    for (int i = 0; i < 5; i++) addAdded(floorMesh(100, 1, true));
    MeshObject& o = addAdded(floorMesh(0, 2, true));
    expectNumbers(
        "vector p = {0, -2, 0};\nvector r;\nvector b = {0.3, 0, 0.1};\nvector d = {0, -1, "
        "0};\nechoInt(collideAddedPlaced(5,p,r,b,d));\n" +
            registersEcho(),
        {1, 0.3, -2, 0.1, 0, 1, 0, 0, -1, 5});
    // The trial placement moved the floor to y -2 for the probe. World vertices back at y 0 show
    // that the call leaves no trace in the object.
    for (int i = 0; i < o.vertexCount; i++) EXPECT_FLOAT_EQ(o.vertices[i].world.y, 0.0f) << i;
}

TEST_F(CollisionNatives, PlacedClosestKeepsTheNearestFromBaseAndLastKeepsFaceOrder)
{
    std::vector<Vector3> v;
    std::vector<Tri> f;
    square(v, f, -5, 2, true);    // faces 0, 1
    square(v, f, 0.5f, 2, true);  // faces 2, 3: between S and base
    square(v, f, -9, 2, true);    // faces 4, 5: last
    addWorld(mesh(v, f));
    // testUpLength is 1, so the probe starts at y 1 and the square at 0.5 is within its path
    // although it lies behind the base. Distances from the base are 5, 0.5 and 9: the closest form
    // keeps 0.5, while the plain form keeps the last square in face order, at -9.
    const std::string call = "vector p;\nvector r;\nvector b = {0.3, 0, 0.1};\nvector d = {0, -1, 0};\nvector ip;\n";
    expectNumbers(call +
                      "echoInt(collideWorldPlaced(0,p,r,b,d));\npointI(ip);\nechoCells(ip);\nechoInt("
                      "collideWorldPlacedClosest(0,p,r,b,d));\npointI(ip);\nechoCells(ip);",
                  {1, 0.3, -9, 0.1, 1, 0.3, 0.5, 0.1});
}

TEST_F(CollisionNatives, BallAddedReportsThroughWorldI)
{
    for (int i = 0; i < 3; i++) addAdded(floorMesh(100, 1, true));
    addAdded(floorMesh(0, 2, true));
    // The second ball is centred 1.5 above the floor and gets 2.0 as its last argument, yet a miss
    // is expected: a distance below that argument is not enough for a hit.
    expectNumbers(
        "echoInt(ballAdded(3,0.3,0.5,0.1,1.0));\n" + registersEcho() + "echoInt(ballAdded(3,0.3,1.5,0.1,2.0));",
        {1, 0.3, 0, 0.1, 0, 1, 0, 0, -1, 3, 0});
}

// ---- ground squares ----

TEST_F(CollisionNatives, PatchAndGroundSquaresHaveTheirCorners)
{
    addAdded(floorMesh(0, 2, true));
    // The patch is built from the point and normal alone: corners one unit to each side of P in x
    // and z, in the order (-,-), (-,+), (+,+), (+,-).
    expectNumbers(
        "vector P;\nvector N = {0, 1, 0};\nvector A;\nvector B;\nvector C;\nvector D;\n"
        "echoInt(calcPatchQuad(P,N,1.0,A,B,C,D));\nechoCells(A);\nechoCells(B);\nechoCells(C);\nechoCells(D);",
        {0, -1, 0, -1, -1, 0, 1, 1, 0, 1, 1, 0, -1});
    const std::string call =
        "vector base = {0.3, 5, 0.1};\nvector d = {0, -1, 0};\nvector A;\nvector B;\nvector C;\n"
        "vector D;\nvector n;\n";
    const std::string echo =
        "echoCells(A);\nechoCells(B);\nechoCells(C);\nechoCells(D);\npoint3DQuadNorm(n);\n"
        "echoCells(n);";
    // The returned 25 is the squared distance from the base at y 5 to the floor at y 0. The
    // corners lie one unit to each side of the hit (0.3, 0.1), and the square's normal comes out
    // as -y although the floor's is +y.
    expectNumbers(call + "echoFloat(calcAdded3DQuad(0,1.0,0.0,base,d,A,B,C,D));\n" + echo,
                  {25, 1.3, 0, -0.9, 1.3, 0, 1.1, -0.7, 0, 1.1, -0.7, 0, -0.9, 0, -1, 0});
    // A quarter turn gives the same four points one place further along: A is now where D was, and
    // B where A was.
    expectNumbers(call + "echoFloat(calcAdded3DQuad(0,1.0,90.0,base,d,A,B,C,D));\n" + echo,
                  {25, -0.7, 0, -0.9, 1.3, 0, -0.9, 1.3, 0, 1.1, -0.7, 0, 1.1, 0, -1, 0});
    // A floor 100 below is out of reach, although the probe runs 1,000; corners kept.
    expectNumbers(
        "vector base = {0.3, 100, 0.1};\nvector d = {0, -1, 0};\nvector A = {7, 7, 7};\nvector B;\nvector C;\n"
        "vector D;\nechoFloat(calcAllAdded3DQuad(1.0,0.0,base,d,A,B,C,D));\nechoCells(A);",
        {-666, 7, 7, 7});
}

// ---- placement on ground ----

TEST_F(CollisionNatives, AddedObjectComesToRestOnAWorldFloor)
{
    addWorld(floorMesh(0, 20, false));  // y points down here: the floor's normal is -y
    // A triangle whose furthest point along +y, which is down here, is the corner (0,1,0). The
    // expected resultI of (0,4,0) is the shift to rest: from y -5 to -1, where that corner touches
    // the floor at 0.
    addAdded(mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}));
    expectNumbers(
        "vector coo = {0.3, -5, 0.1};\nvector rot;\nechoInt(addedOnWorldPlacementGround(0,0,coo,rot));\n"
        "vector ir;\nresultI(ir);\nechoCells(ir);\n" +
            registersEcho(),
        {1, 0, 4, 0, 0.3, 0, 0.1, 0, -1, 0, 0, -1, 0});
}

TEST_F(CollisionNatives, HeightWorldsFindsTheFloorUnderAPoint)
{
    addWorld(floorMesh(0, 20, false));
    // Here 0 means found, being the number of the floor, and -1 means that nothing lies below, as
    // at x 30 beyond the half-width of 20. The probes above use 0 for a miss.
    expectNumbers(
        "vector v = {0.3, -2, 0.1};\nechoInt(heightWorlds(v));\nvector ip;\npointI(ip);\nechoCells(ip);\nvector w = "
        "{30, -2, 0};\nechoInt(heightWorlds(w));",
        {0, 0.3, 0, 0.1, -1});
}

TEST_F(CollisionNatives, InsideOfGivesTheHigherIndexOfOverlappingBoxes)
{
    addWorld(floorMesh(0, 2, true));
    addWorld(floorMesh(0, 2, true));
    // Boxes in the min, max pair layout, written over the computed ones. They overlap from 5 to
    // 10: the point 7 is in both, 1 is in the first alone, and 20 is in neither.
    const float a[6] = {0, 10, 0, 10, 0, 10}, b[6] = {5, 15, 5, 15, 5, 15};
    std::memcpy(scene->worldObjects[0]->worldBox, a, sizeof a);
    std::memcpy(scene->worldObjects[1]->worldBox, b, sizeof b);
    expectNumbers("echoInt(insideOf(7,7,7));\nechoInt(insideOf(1,1,1));\nechoInt(insideOf(20,1,1));", {1, 0, -1});
}

TEST_F(CollisionNatives, ShuffledPositionsRepeatAfterRandomRaz)
{
    // One pass echoes ten numbers, the return value and nine floats. Running the text twice in one
    // script makes the second half comparable with the first, since each pass begins by resetting
    // the random sequence.
    std::string call = "randomRAZ();\nechoInt(hasardPositions(\"tab\",3,2,0,0));\n";
    for (int k = 0; k < 9; k++) call += "echoFloat(tab[" + std::to_string(k) + "]);\n";
    const std::vector<double> first = numbers(call + call, "float tab[9];\n");
    ASSERT_EQ(first.size(), 20u);
    for (int k = 0; k < 10; k++) EXPECT_EQ(first[k], first[k + 10]) << k;
    // Indices are shifted by one because first[0] is the return value. The y and z extents are 0,
    // so those cells must stay 0.
    for (int k : {2, 3, 5, 6, 8, 9}) EXPECT_EQ(first[k], 0.0) << k;
    // The x values sit at 1, 4 and 7. Sorted they must be -1, 0 and 1: three points fill the three
    // places of the grid with none used twice, whatever order the shuffle gives.
    std::vector<double> xs = {first[1], first[4], first[7]};
    std::sort(xs.begin(), xs.end());
    EXPECT_EQ(xs, (std::vector<double>{-1, 0, 1}));
    // More points than the grid holds: what fits, and -1; an unknown name -1.
    // A grid too large to shuffle is refused at once.
    expectNumbers(
        "echoInt(hasardPositions(\"tab\",3,0,0,0));\nechoInt(hasardPositions(\"nothing\",1,0,0,0));\n"
        "echoInt(hasardPositions(\"tab\",1,1000,1000,1000));\n"
        "echoInt(hasardPositions(\"tab\",4,2,1,0));",  // 12 floats asked of an array of 9
        {-1, -1, -1, -1}, 0, "float tab[9];\n");
}

// ---- ray hits ----

TEST_F(CollisionNatives, IntersectionReportsTheNearerObjectWithinReach)
{
    addWorld(floorMesh(-10, 2, true));
    addWorld(floorMesh(-5, 2, true));
    // The nearer floor was added second, so the returned 1 is an object number and not a plain
    // yes. The normal and height are then read back under that same number.
    expectNumbers(
        "vector p = {0.3, 0, 0.1};\nvector d = {0, -1, 0};\nvector i;\nechoInt(intersection(p,d,i));\n"
        "echoCells(i);\nvector n;\ngetNormalI(1,n);\nechoCells(n);\nechoFloat(getIY(1));",
        {1, 0.3, -5, 0.1, 0, 1, 0, -5});
    // Empties the world list, so the floor added next becomes number 0. It lies beyond the reach
    // of the ray, and the miss must also overwrite the caller's i, from 7s to zeros.
    scene->worldCount = 0;
    addWorld(floorMesh(-150000, 2, true));
    expectNumbers(
        "vector p = {0.3, 0, 0.1};\nvector d = {0, -1, 0};\nvector i = {7, 7, "
        "7};\nechoInt(intersection(p,d,i));\nechoCells(i);",
        {-1, 0, 0, 0});
}

TEST_F(CollisionNatives, MappingInfosReadTheTexelAtTheHit)
{
    // At y 1: the corners' positions as columns of a matrix must be independent.
    MeshObject& o = addWorld(floorMesh(1, 2, true));
    // With the same coordinates at all corners, the interpolated value is the same wherever the
    // ray lands, and the test does not depend on the weights.
    for (int i = 0; i < o.vertexCount; i++) o.vertices[i].uv = {0.25f, 0.5f};
    for (int k = 0; k < o.faceCount; k++) o.faces[k].texture = 5;
    pixels.assign(4 * 4 * 4, 0);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) {
            uint8_t* t = &pixels[(y * 4 + x) * 4];
            // Red encodes the column and green the row, so a read colour tells which texel was
            // picked.
            t[0] = static_cast<uint8_t>(x * 10), t[1] = static_cast<uint8_t>(y * 10), t[2] = 7, t[3] = 255;
        }
    TextureSlot& slot = scene->textureTables.textures[5];
    slot.inUse = 1;
    slot.width = slot.height = 4;
    slot.pixels = pixels.data();
    // The probe has to run before getMappingInfos, which reads the hit recorded for that object.
    const std::string probe =
        "vector p = {0.3, 2, 0.1};\nvector d = {0, -1, 0};\nvector i;\nechoInt(intersectionWO(0,p,d,i));\n";
    const std::string read =
        "echoInt(getMappingInfos(0));\nvector "
        "m;\ngetValueMICoord(m);\nechoCells(m);\nechoInt(getValueMIR());\nechoInt(getValueMIG());\nechoInt(getValueMIB("
        "));\nechoFloat(getValueMIAlpha());";
    // u 0.25 * 4 is column 1, giving red 10; v 0.5 * 4 is row 2, giving green 20. Alpha is
    // returned as a fraction, so 255 reads as 1.
    expectNumbers(probe + read, {1, 1, 0.25, 0.5, 0, 10, 20, 7, 1});
    // A face whose slot is not in use: new coordinates, the colours kept.
    for (int i = 0; i < o.vertexCount; i++) o.vertices[i].uv = {0.75f, 0.0f};
    for (int k = 0; k < o.faceCount; k++) o.faces[k].texture = 6;
    // Slot 6 was never filled in. The red of 10 is left from the previous script, which shows that
    // the colour values persist between runs.
    expectNumbers(probe + "getMappingInfos(0);\nvector m;\ngetValueMICoord(m);\nechoCells(m);\nechoInt(getValueMIR());",
                  {1, 0.75, 0, 0, 10});
    // u 0 picks column 0 (texture slot 5 again): the wrap of a repeated texture.
    for (int k = 0; k < o.faceCount; k++) o.faces[k].texture = 5;
    // The corners still carry u 0.75 and v 0 at this point: column 3 gives red 30 and row 0 gives
    // green 0.
    expectNumbers(probe + "getMappingInfos(0);\nechoInt(getValueMIR());\nechoInt(getValueMIG());", {1, 30, 0});
    // An object never hit: 0.
    addWorld(floorMesh(0, 2, true)).hitFace = -1;
    expectNumbers("echoInt(getMappingInfos(1));", {0});
}

TEST_F(CollisionNatives, PlanesReadThroughTheFloatSlotAndGuardTheirNumbers)
{
    MeshObject& o = addWorld(floorMesh(0, 2, true));
    o.planeCount = 2;
    // The four numbers act as a, b, c and d of ax + by + cz + d = 0. Here 2z - 4 = 0 puts the
    // plane at z 2; the second plane has c = 0.
    o.planes[0] = {0.0f, 0.0f, 2.0f, -4.0f};
    o.planes[1] = {1.0f, 0.0f, 0.0f, 3.0f};
    numbers("echoInt(getNbPlanesWorldObject(0));");  // registers the bindings
    // The record is found by its full declaration text. It is declared int but carries a float
    // routine, which is called directly here to read c without a script in between.
    const ScriptBinding* c = nativeRecordOf("int getCPlane(int wo,int np)");
    ASSERT_TRUE(c && c->floatRoutine);
    ScriptVariable cells[kScriptMaxParams] = {};
    cells[0].intValue = 0;
    cells[1].intValue = 0;
    EXPECT_FLOAT_EQ(c->floatRoutine(cells), 2.0f);
    // Valid plane numbers are 0 and 1. The first number past the end must give 0 instead of
    // reading beyond the planes.
    cells[1].intValue = 2;  // at the plane count
    EXPECT_FLOAT_EQ(c->floatRoutine(cells), 0.0f);
    // For plane 0 the position is (0, 0, -d / c) = (0, 0, 2), and the normal comes back as stored,
    // with length 2. For plane 1 c is 0, so there is no such division: x and y become 0 and z
    // keeps the caller's 5.
    expectNumbers(
        "echoInt(getNbPlanesWorldObject(0));\nvector P = {5, 5, 5};\nvector N;\n"
        "getNormalPositionPlane(0,0,P,N);\nechoCells(P);\nechoCells(N);\n"
        "vector Q = {5, 5, 5};\ngetNormalPositionPlane(0,1,Q,N);\nechoCells(Q);",
        {2, 0, 0, 2, 0, 0, 2, 0, 0, 5});
}

// ---- settings and the noise shuffle ----

TEST_F(CollisionNatives, RandomShakeZeroRebuildsOnlyTheGreenBytes)
{
    buildNoiseTexels();
    // The noise texels are global and not part of the fixture's scene, so the tests that change
    // them take this copy and write it back at the end.
    std::vector<uint8_t> before(noiseTexels, noiseTexels + sizeof noiseTexels);
    noiseTexels[1] = static_cast<uint8_t>(noiseTexels[1] + 1);  // a green byte out of step
    // A marker in the third byte of the same texel. It has to survive randomShake(0), which shows
    // that only the green byte was rebuilt.
    noiseTexels[2] = 77;
    numbers("randomShake(0);");
    EXPECT_EQ(std::vector<uint8_t>(noiseTexels, noiseTexels + sizeof noiseTexels)[1], before[1]);
    EXPECT_EQ(noiseTexels[2], 77);
    noiseTexels[2] = before[2];
    const uint8_t red = noiseTexels[0];
    numbers("randomShake(1);");
    EXPECT_EQ(noiseTexels[0], kPerlinPermutation[red]);
    std::memcpy(noiseTexels, before.data(), before.size());
    // The table must contain all 256 byte values. Then one pass maps different reds to different
    // reds, and repeated passes never merge two values.
    bool seen[256] = {};
    for (uint8_t v : kPerlinPermutation) seen[v] = true;
    for (bool s : seen) EXPECT_TRUE(s);
}

// randomShake(N) is N passes of red := perm[red]. The reference takes the
// permutation to the N-th power by squaring; the native must give the same
// bytes for any N, INT_MAX among them, in a moment instead of N passes.
TEST_F(CollisionNatives, RandomShakeOfAnyCountIsThePermutationsPower)
{
    buildNoiseTexels();
    std::vector<uint8_t> before(noiseTexels, noiseTexels + sizeof noiseTexels);
    // Before each round, square holds the permutation applied 2^i times, and result collects those
    // powers whose bit is set in n. For n = 5, binary 101, result takes the first power and then
    // the fourth. The order does not matter, since powers of one permutation commute.
    auto power = [](int64_t n) {
        std::array<uint8_t, 256> result{}, square{};
        for (int v = 0; v < 256; v++) result[size_t(v)] = uint8_t(v), square[size_t(v)] = kPerlinPermutation[v];
        for (; n > 0; n >>= 1) {
            if (n & 1)
                for (auto& r : result) r = square[r];
            // The squared table goes into a separate array, because writing in place would make
            // later entries read values that were already replaced.
            std::array<uint8_t, 256> next{};
            for (int v = 0; v < 256; v++) next[size_t(v)] = square[square[size_t(v)]];
            square = next;
        }
        return result;
    };
    for (int32_t n : {2, 255, 1000, 65537, INT32_MAX}) {
        // Each count starts from the same texels, so p can be applied to the saved bytes directly.
        std::memcpy(noiseTexels, before.data(), before.size());
        const auto start = std::chrono::steady_clock::now();
        numbers("randomShake(" + std::to_string(n) + ");");
        // The time covers the whole script run. INT32_MAX separate passes over the texels would
        // not fit into a second.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << n;
        const std::array<uint8_t, 256> p = power(n);
        // A texel has four bytes, so steps of 4 * 97 stay on red bytes and sample one texel in 97.
        for (size_t i = 0; i < sizeof noiseTexels; i += 4 * 97)
            ASSERT_EQ(noiseTexels[i], p[before[i]]) << n << " at " << i;
    }
    std::memcpy(noiseTexels, before.data(), before.size());
}

TEST_F(CollisionNatives, SettingsForLaterBodiesAndEnvironments)
{
    // The on/off setting stores 5 as 1, whereas the partition degree is stored as given, 0
    // included.
    numbers("setSpherePartitionDegree(0);\nsetApproximation(5);\nsetCollisionEnveloppe(0.25);");
    EXPECT_EQ(spherePartitionDegree, 0);
    EXPECT_EQ(environmentApproximation, 1);
    // These settings are plain globals that the fixture does not save, so the test puts them back
    // itself.
    spherePartitionDegree = -1;
    environmentApproximation = 0;
    collisionEnvelope = 0.0f;
}

// Needs no scene and therefore no fixture. The fragments pin the exact tabs and line ends as well
// as the words, and the last block must close with [END].
TEST(HeightmapEffect, TextHasTheTabbedLines)
{
    const std::string t = kHeightmapEffectText;
    EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 27);
    EXPECT_NE(t.find("[TECHNIQUE]\tModel3\n"), std::string::npos);
    EXPECT_NE(t.find("\t\tTextureCoordinate[0]\tTexCoo0\n"), std::string::npos);
    EXPECT_NE(t.find("\t\tZBufferWrite\t\t\tTrue\n[END]\n"), std::string::npos);
    EXPECT_NE(t.find("\t\tOut = halfValue16ToRGB(-1.0,tmp.x);\n"), std::string::npos);
}

}  // namespace
