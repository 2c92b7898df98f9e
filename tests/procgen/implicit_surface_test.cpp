// The implicit-surface polygoniser: a sphere field (C++ and script), empty
// boxes, the minimum cell, capacities and the weld.
#include "procgen/implicit_surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>

#include "scene/scene_context.h"
#include "../mesh/mesh_geometry_checks.h"
#include "scene/engine_globals.h"
#include "script/compiler/binding_table.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/script_link.h"
#include "script/compiler/script_program_parser.h"
#include "script/runtime/run_script.h"

namespace {

struct Sphere {
    Vector3 centre;
    float radius;
};

// level minus the squared distance: above the level inside.
float sphereField(void* context, Vector3 p)
{
    const Sphere* s = static_cast<const Sphere*>(context);
    const float dx = p.x - s->centre.x, dy = p.y - s->centre.y, dz = p.z - s->centre.z;
    return s->radius * s->radius - (dx * dx + dy * dy + dz * dz);
}

float constantField(void* context, Vector3) { return *static_cast<float*>(context); }

struct ImplicitSurface : ::testing::Test {
    ImplicitSurfaceBuilder b;
    SceneContextPtr scene = makeSceneContext();
    void SetUp() override
    {
        ImplicitSurfaceBuilder_construct(&b);
        ASSERT_TRUE(initImplicitSurfaceBuilder(&b, scene.get()));
    }
    void TearDown() override
    {
        MeshObject_release(&b.mesh);
        MeshObject_destruct(&b.mesh);
    }
};

// A program linked against a table of the four globals the field protocol
// uses, as the engine's table binds them.
struct FieldProgram {
    ScriptBindingTable* table = new ScriptBindingTable{};
    ScriptBindingExtraTable extra{{{kBindingEnd, nullptr}}};
    ScriptMachine* machine = newScriptMachine();
    std::string messages;
    explicit FieldProgram(const char* text)
    {
        installScriptRuntime();
        ScriptBinding* r = table->records;
        for (ScriptBinding& record : table->records) record = {kBindingEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        r[0] = {kBindingIntGlobal, "", nullptr, nullptr, nullptr, nullptr, nullptr};
        r[1] = {kBindingFloatGlobal, "X", nullptr, &implicitSampleX, nullptr, nullptr, nullptr};
        r[2] = {kBindingFloatGlobal, "Y", nullptr, &implicitSampleY, nullptr, nullptr, nullptr};
        r[3] = {kBindingFloatGlobal, "Z", nullptr, &implicitSampleZ, nullptr, nullptr, nullptr};
        r[4] = {kBindingFloatGlobal, "NURB", nullptr, &implicitFieldValue, nullptr, nullptr, nullptr};
        setCompileReportMode(kCompileReportCollect);
        clearCompileMessages();
        compileScriptText(machine, text);
        linkScriptProgram(machine, table, &extra);
        for (int i = 0; i < compileMessages.count; ++i) messages += std::string(compileMessageAt(i)) + "\n";
        clearCompileMessages();
        setCompileReportMode(kCompileReportSilent);
    }
    ~FieldProgram()
    {
        deleteScriptMachine(machine);
        delete table;
    }
};

TEST_F(ImplicitSurface, SphereFieldGivesAClosedSphere)
{
    Sphere s{{0.3f, -0.2f, 0.1f}, 2.5f};
    setImplicitField(&b, sphereField, &s);
    setImplicitGrid(&b, 0.2f / 7.0f, 0.0f);
    EXPECT_FLOAT_EQ(b.cell, 0.2f);
    EXPECT_EQ(buildImplicitSurface(&b), int64_t(40) * 40 * 40);
    const MeshObject& m = b.mesh;
    EXPECT_STREQ(m.name, "Surfaces");
    ASSERT_GT(m.faceCount, 1000);
    EXPECT_TRUE(meshtest::isClosedByIndex(&m)) << "shared corners welded into single vertices";
    const double volume = std::fabs(meshtest::signedVolume(&m));
    const double exact = 4.0 / 3.0 * M_PI * s.radius * s.radius * s.radius;
    EXPECT_NEAR(volume, exact, 0.02 * exact);
    // Each vertex is a bisection result: within the edge's last halving.
    const float step = 0.2f * std::sqrt(3.0f) / float(1 << kImplicitMaxHalvings) * 2.0f;
    for (int v = 0; v < m.vertexCount; v++) {
        const Vector3 p{m.vertices[v].pos.x + m.position.x, m.vertices[v].pos.y + m.position.y,
                        m.vertices[v].pos.z + m.position.z};
        const float d = std::sqrt((p.x - s.centre.x) * (p.x - s.centre.x) + (p.y - s.centre.y) * (p.y - s.centre.y) +
                                  (p.z - s.centre.z) * (p.z - s.centre.z));
        ASSERT_NEAR(d, s.radius, std::max(step, 1e-4f)) << v;
    }
    // Normals come from the faces; the coordinates from the normals.
    const MeshVertex& v0 = m.vertices[0];
    EXPECT_FLOAT_EQ(v0.uv.x, v0.normal.x / 2.0f + 0.5f);
    EXPECT_FLOAT_EQ(v0.uv.y, v0.normal.y / 2.0f);
}

TEST_F(ImplicitSurface, ScriptFieldFunctionGivesTheSameMesh)
{
    Sphere s{{0, 0, 0}, 1.5f};
    setImplicitField(&b, sphereField, &s);
    setImplicitGrid(&b, 0.25f / 7.0f, 0.0f);
    b.lower = {-2, -2, -2};
    b.upper = {2, 2, 2};
    buildImplicitSurface(&b);
    const int faces = b.mesh.faceCount, vertices = b.mesh.vertexCount;
    ASSERT_GT(faces, 0);

    FieldProgram program(
        "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n"
        "void ball()\n{\nNURB = 2.25 - (X*X + Y*Y + Z*Z);\n}\n");
    ASSERT_EQ(program.messages, "");
    EXPECT_FALSE(setImplicitScriptField(&b, program.machine->loopFunction, "nosuch"));
    ASSERT_TRUE(setImplicitScriptField(&b, program.machine->loopFunction, "ball"));
    buildImplicitSurface(&b);
    EXPECT_EQ(b.mesh.faceCount, faces);
    EXPECT_EQ(b.mesh.vertexCount, vertices);
}

TEST_F(ImplicitSurface, FieldAboveTheLevelEverywhereGivesNoFaces)
{
    float value = 5.0f;
    setImplicitField(&b, constantField, &value);
    setImplicitGrid(&b, 1.0f / 7.0f, 0.0f);
    EXPECT_EQ(buildImplicitSurface(&b), 8 * 8 * 8);
    EXPECT_EQ(b.mesh.faceCount, 0);
    EXPECT_STREQ(b.mesh.name, "Surfaces");
    value = NAN;
    buildImplicitSurface(&b);
    EXPECT_EQ(b.mesh.faceCount, 0) << "a field that is not finite cuts no edge";
}

TEST_F(ImplicitSurface, SmallDivisionsStillGiveCubesOfATenth)
{
    setImplicitGrid(&b, 0.001f, 0.0f);
    EXPECT_FLOAT_EQ(b.cell, 0.1f);
    setImplicitGrid(&b, NAN, 0.0f);
    EXPECT_FLOAT_EQ(b.cell, 0.1f);
}

TEST_F(ImplicitSurface, EmptyAndHugeBoxesVisitNoCube)
{
    Sphere s{{0, 0, 0}, 1.0f};
    setImplicitField(&b, sphereField, &s);
    setImplicitGrid(&b, 1.0f / 7.0f, 0.0f);
    b.lower = {0, 0, 0};
    b.upper = {4, 0, 4};
    EXPECT_EQ(buildImplicitSurface(&b), 0);
    EXPECT_EQ(b.evaluations, 0);
    b.lower = {-1000, -1000, -1000};
    b.upper = {1000, 1000, 1000};
    EXPECT_EQ(buildImplicitSurface(&b), 0) << "over 2^24 cubes";
    EXPECT_EQ(b.mesh.faceCount, 0);
}

TEST_F(ImplicitSurface, CapacitiesStopThePointsAndTriangles)
{
    // Many small spheres: more than 100,000 triangles.
    auto many = [](void*, Vector3 p) {
        return std::sin(p.x * 17.0f) * std::sin(p.y * 17.0f) * std::sin(p.z * 17.0f);
    };
    setImplicitField(&b, many, nullptr);
    setImplicitGrid(&b, 0.1f / 7.0f, 0.0f);
    b.lower = {-2.5f, -2.5f, -2.5f};
    b.upper = {2.5f, 2.5f, 2.5f};
    buildImplicitSurface(&b);
    EXPECT_LE(b.mesh.faceCount, kImplicitMaxTriangles);
    EXPECT_EQ(b.mesh.faceCount, kImplicitMaxTriangles);
    EXPECT_LE(b.mesh.vertexCount, kImplicitMaxPoints);
    EXPECT_EQ(b.capacityReported, 1);
}

TEST_F(ImplicitSurface, WeldReusesTheFirstPointOfTheWindow)
{
    b.points.clear();
    b.window = 2;
    EXPECT_EQ(addWeldedPoint(&b, {0, 0, 0}), 0);
    EXPECT_EQ(addWeldedPoint(&b, {1, 0, 0}), 1);
    EXPECT_EQ(addWeldedPoint(&b, {0.001f, 0, 0}), 0);
    EXPECT_EQ(addWeldedPoint(&b, {2, 0, 0}), 2);
    EXPECT_EQ(addWeldedPoint(&b, {0, 0, 0}), 3) << "point 0 left the window";
}

}  // namespace
