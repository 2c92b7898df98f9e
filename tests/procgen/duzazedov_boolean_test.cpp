// BOOLEAN ADD, BOOLEAN SUB and WAZABOOL through the interpreter: two unit
// cubes overlapping by 0.5 give closed results of the expected volume, the
// workers cut the objects of the scene the line was given, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

#include "mesh/mesh_builder.h"
#include "procgen/boolean_commands.h"
#include "tests/procgen/duzazedov_fixture.h"

namespace {

using namespace duzazedov_harness;

class DuzAzedovBoolean : public SceneFixture {
protected:
    // A unit cube of kind 1 (a solid: the rooms of kind 0 are the hollow,
    // inside-out objects, so a solid's planes are turned for the cut) at x.
    MeshObject* solidCube(SceneContext* s, const char* name, float x)
    {
        MeshObject* o = appendBox(s, name, 1.0f, {x, 0, 0}, false);
        o->kind = kMeshKindPlain;
        o->sceneId = 40 + int(x * 10);
        return o;
    }
};

// The signed volume of the closed surface by the divergence theorem, world
// positions, engine winding (normal along (c - a) x (b - a)).
double volume(MeshObject* o)
{
    computeObjectWorldVertices(o);
    double v = 0;
    for (int f = 0; f < o->faceCount; ++f) {
        const Vector3& a = o->vertices[o->faces[f].v[0]].world;
        const Vector3& b = o->vertices[o->faces[f].v[1]].world;
        const Vector3& c = o->vertices[o->faces[f].v[2]].world;
        v += (double(a.x) * (double(c.y) * b.z - double(c.z) * b.y) +
              double(a.y) * (double(c.z) * b.x - double(c.x) * b.z) +
              double(a.z) * (double(c.x) * b.y - double(c.y) * b.x)) /
             6.0;
    }
    return v;
}

// Closed: every directed edge (by rounded position) meets its reverse as
// often as itself.
bool closed(MeshObject* o)
{
    computeObjectWorldVertices(o);
    using Key = std::tuple<long, long, long>;
    auto key = [&](int v) {
        const Vector3& p = o->vertices[v].world;
        return Key{std::lround(p.x * 1e4), std::lround(p.y * 1e4), std::lround(p.z * 1e4)};
    };
    std::map<std::pair<Key, Key>, int> edges;
    for (int f = 0; f < o->faceCount; ++f) {
        for (int k = 0; k < 3; ++k) {
            const Key a = key(o->faces[f].v[k]), b = key(o->faces[f].v[(k + 1) % 3]);
            if (a == b) continue;
            ++edges[{a, b}];
            --edges[{b, a}];
        }
    }
    for (const auto& e : edges) {
        if (e.second != 0) return false;
    }
    return o->faceCount > 0;
}

double totalVolume(SceneContext* s)
{
    double v = 0;
    for (int n = 0; n < s->worldCount; ++n) v += volume(s->worldObjects[n]);
    return v;
}

TEST_F(DuzAzedovBoolean, AddAndSubOfOverlappingCubesAreClosedWithTheirVolumes)
{
    struct Case {
        const char* line;
        double volume;
    };
    for (const Case& c : {Case{"BOOLEAN ADD", 1.5}, Case{"BOOLEAN SUB", 0.5}}) {
        resetScene();
        solidCube(scene, "A", 0.0f);
        solidCube(scene, "B", 0.5f);
        scene->currentObject = 0;
        scene->secondObject = 1;
        EXPECT_TRUE(run(c.line));
        ASSERT_EQ(scene->worldCount, 2) << c.line;
        EXPECT_STREQ(scene->worldObjects[0]->name, "A");
        EXPECT_STREQ(scene->worldObjects[1]->name, "B");
        EXPECT_EQ(scene->worldObjects[0]->sceneId, 40);
        EXPECT_EQ(scene->worldObjects[1]->sceneId, 45);
        // Two open halves that together close the combined solid, facing out.
        MeshBuilder builder;
        MeshBuilder_init(&builder, 4096, 4096);
        for (int n = 0; n < 2; ++n) {
            MeshObject* w = MeshObject_duplicate(scene->worldObjects[n]);
            computeObjectWorldVertices(w);
            for (int i = 0; i < w->vertexCount; ++i) w->vertices[i].pos = w->vertices[i].world;
            w->position = w->rotation = {0, 0, 0};
            MeshBuilder_appendLocal(&builder, w);
            deleteMeshObject(w);
        }
        MeshObject* merged = MeshBuilder_emit(&builder);
        MeshBuilder_destroy(&builder);
        ASSERT_NE(merged, nullptr);
        EXPECT_TRUE(closed(merged)) << c.line;
        EXPECT_NEAR(std::fabs(totalVolume(scene)), c.volume, 1e-4) << c.line;
        EXPECT_NEAR(volume(merged), c.volume, 1e-4) << c.line;
        deleteMeshObject(merged);
    }
}

TEST_F(DuzAzedovBoolean, WazaboolSplitsTheCurrentObjectIntoBothParts)
{
    solidCube(scene, "A", 0.0f);
    solidCube(scene, "B", 0.5f);
    scene->currentObject = 0;
    scene->secondObject = 1;
    EXPECT_TRUE(run("WAZABOOL"));
    ASSERT_EQ(scene->worldCount, 3);
    EXPECT_STREQ(scene->worldObjects[0]->name, "A");
    EXPECT_STREQ(scene->worldObjects[2]->name, "A");
    EXPECT_EQ(scene->worldObjects[2]->sceneId, 40);
    // The two parts of A share its volume: 0.5 outside B and 0.5 inside.
    EXPECT_NEAR(std::fabs(volume(scene->worldObjects[0])) + std::fabs(volume(scene->worldObjects[2])), 1.0, 0.2);
    EXPECT_NEAR(std::fabs(volume(scene->worldObjects[1])), 1.0, 1e-5);  // B unchanged
    EXPECT_EQ(scene->worldObjects[1]->childA, nullptr);
}

TEST_F(DuzAzedovBoolean, TheLinesSceneIsCutNotTheMainOne)
{
    SceneContextPtr secondary = makeSceneContext();
    ASSERT_TRUE(secondary);
    solidCube(secondary.get(), "S1", 0.0f);
    solidCube(secondary.get(), "S2", 0.5f);
    secondary->currentObject = 0;
    secondary->secondObject = 1;
    solidCube(scene, "M1", 0.0f);
    solidCube(scene, "M2", 3.0f);  // the main scene's operands do not touch
    scene->currentObject = 0;
    scene->secondObject = 1;
    const int mainFaces = scene->worldObjects[0]->faceCount;
    EXPECT_TRUE(run("BOOLEAN ADD", secondary.get()));
    EXPECT_EQ(scene->worldObjects[0]->faceCount, mainFaces);
    ASSERT_EQ(secondary->worldCount, 2);
    EXPECT_NEAR(std::fabs(totalVolume(secondary.get())), 1.5, 1e-4);
    for (int n = 0; n < secondary->worldCount; ++n) {
        deleteMeshObject(secondary->worldObjects[n]);
        secondary->worldObjects[n] = nullptr;
    }
    secondary->worldCount = 0;
}

TEST_F(DuzAzedovBoolean, RefusalsAndTheGhostCopies)
{
    solidCube(scene, "A", 0.0f);
    solidCube(scene, "B", 0.5f);
    const int faces = scene->worldObjects[0]->faceCount;
    struct Case {
        const char* line;
        int current, second, selection, added;
    };
    for (const Case& c :
         {Case{"BOOLEAN ADD", 0, 0, 0, 0}, Case{"BOOLEAN SUB", 0, 2, 0, 0}, Case{"BOOLEAN ADD", -1, 1, 0, 0},
          Case{"BOOLEAN ADD", 0, 1, 1, 0}, Case{"BOOLEAN SUB", 0, 1, 0, 1}, Case{"BOOLEAN XOR", 0, 1, 0, 0},
          Case{"WAZABOOL", 0, 9000, 0, 0}, Case{"WAZABOOL", 0, 1, 1, 0}}) {
        scene->currentObject = c.current;
        scene->secondObject = c.second;
        duzAzedovSelectionMode = c.selection;
        duzAzedovAddedMode = c.added;
        EXPECT_TRUE(run(c.line)) << c.line;
        EXPECT_EQ(scene->worldCount, 2) << c.line;
        EXPECT_EQ(scene->worldObjects[0]->faceCount, faces) << c.line;
    }
    duzAzedovSelectionMode = duzAzedovAddedMode = 0;
    scene->currentObject = 0;
    scene->secondObject = 1;
    ghostSwitch = 1;
    EXPECT_TRUE(run("BOOLEAN ADD"));
    ASSERT_NE(scene->worldObjects[0]->childA, nullptr);  // the remeshed copy of the operand
    EXPECT_NEAR(std::fabs(volume(scene->worldObjects[0]->childA)), 1.0, 1e-4);
    EXPECT_TRUE(run("BOOLEAN SUB"));
    EXPECT_EQ(scene->worldObjects[0]->childA, nullptr);
}

}  // namespace
