// The edit-command table commands: the T and R steps on targets, the
// selection and marked vertices, DUPLICATE, DELETE, MERGE, GHOST, ATTR, ROT.
#include <gtest/gtest.h>

#include <cmath>

#include "mesh/mesh_generators.h"
#include "procgen/duzazedov_edit_table.h"
#include "tests/procgen/duzazedov_harness.h"

namespace {

using namespace duzazedov_harness;

// Runs edit command lines against a scene and checks what they leave in the object tables, the
// vertices and the selection globals. Each test appends boxes to the world or added table, sets
// the target through `currentObject`, `secondObject`, the selection flags or the vertex marks, and
// then passes a line to `run`, whose result tells whether the line was recognised. Commands change
// globals as well as the scene, so the scene is reset both before and after each test. Expected
// indices depend on the order in which the boxes were appended.
class DuzAzedovEditTable : public ::testing::Test {
protected:
    void SetUp() override { scene = resetScene(); }
    void TearDown() override { resetScene(); }

    MeshObject* addBox(const char* name, Vector3 at = {0, 0, 0}, bool added = false)
    {
        return appendBox(scene, name, 2, at, added);
    }
    SceneContext* scene = nullptr;
};

TEST_F(DuzAzedovEditTable, StepsMoveAndTurnTheCurrentObject)
{
    MeshObject* o = addBox("T");
    struct Row {
        const char* line;
        Vector3 move, turn;
    };
    // Expected change from zero for each line. A POS step lowers the coordinate and a NEG step
    // raises it: 0.5 units for T, 1 degree for R, and 10 for either with SPACE or ++. CTRL leaves
    // the T step at 0.5. ROT adds the given angle, and with no angle or an unknown axis it is
    // still accepted but turns nothing.
    const Row rows[] = {
        {"TPOSX", {-0.5f, 0, 0}, {0, 0, 0}},      {"TNEGX", {0.5f, 0, 0}, {0, 0, 0}},
        {"TPOSY", {0, -0.5f, 0}, {0, 0, 0}},      {"TPOSY ++", {0, -10, 0}, {0, 0, 0}},
        {"TPOSY SPACE", {0, -10, 0}, {0, 0, 0}},  {"TNEGZ", {0, 0, 0.5f}, {0, 0, 0}},
        {"TPOSZ CTRL", {0, 0, -0.5f}, {0, 0, 0}}, {"RPOSX", {0, 0, 0}, {-1, 0, 0}},
        {"RPOSX SPACE", {0, 0, 0}, {-10, 0, 0}},  {"RNEGY", {0, 0, 0}, {0, 1, 0}},
        {"RPOSZ ++", {0, 0, 0}, {0, 0, -10}},     {"ROT Y 90", {0, 0, 0}, {0, 90, 0}},
        {"ROT X", {0, 0, 0}, {0, 0, 0}},          {"ROT Q 90", {0, 0, 0}, {0, 0, 0}},
    };
    for (const Row& r : rows) {
        // Steps add to the present pose, so each row must start again from zero.
        o->position = {0, 0, 0};
        o->rotation = {0, 0, 0};
        o->modified = 0;
        EXPECT_TRUE(run(r.line)) << r.line;
        EXPECT_FLOAT_EQ(o->position.x, r.move.x) << r.line;
        EXPECT_FLOAT_EQ(o->position.y, r.move.y) << r.line;
        EXPECT_FLOAT_EQ(o->position.z, r.move.z) << r.line;
        EXPECT_FLOAT_EQ(o->rotation.x, r.turn.x) << r.line;
        EXPECT_FLOAT_EQ(o->rotation.y, r.turn.y) << r.line;
        EXPECT_FLOAT_EQ(o->rotation.z, r.turn.z) << r.line;
    }
    scene->currentObject = 5;  // no object there: nothing moves
    run("TPOSX");
    run("RPOSX");
    EXPECT_FLOAT_EQ(o->position.x, 0.0f);
}

TEST_F(DuzAzedovEditTable, SelectionStepsMoveEveryFlaggedObject)
{
    MeshObject* a = addBox("A");
    MeshObject* b = addBox("B");
    MeshObject* c = addBox("C");
    run("SETSEL SELECTION");
    duzAzedovSelectionFlags[0] = duzAzedovSelectionFlags[2] = 1;
    // The current object is deliberately the unflagged one: B must stay put, which shows that the
    // flags and not `currentObject` choose the targets in this mode.
    scene->currentObject = 1;
    run("TNEGX");
    EXPECT_FLOAT_EQ(a->position.x, 0.5f);
    EXPECT_FLOAT_EQ(b->position.x, 0.0f);
    EXPECT_FLOAT_EQ(c->position.x, 0.5f);
    EXPECT_EQ(scene->currentObject, 1);
    // A turn of the selection turns the group about its box centre, baked in.
    a->position = {-2, 0, 0};
    // With A and C at x = -2 and 2 the group's centre is the origin, so each should travel on a
    // circle of radius 2 and keep its own rotation at zero.
    c->position = {2, 0, 0};
    run("RNEGY SPACE");  // +10 degrees about y
    EXPECT_FLOAT_EQ(a->rotation.y, 0.0f);
    const float r = std::sqrt(a->position.x * a->position.x + a->position.z * a->position.z);
    EXPECT_NEAR(r, 2.0f, 1e-4f);
    // The angle is measured from the negative x axis, where A started; `fabs` leaves the direction
    // of the turn open.
    EXPECT_NEAR(std::fabs(std::atan2(a->position.z, -a->position.x)) * 180.0f / 3.1415927f, 10.0f, 1e-3f);
    EXPECT_NEAR(a->position.x + c->position.x, 0.0f, 1e-4f);
}

TEST_F(DuzAzedovEditTable, MarkedVerticesTurnAboutTheirMean)
{
    MeshObject* o = addBox("M");
    scene->vertexMarksSet = 1;
    std::vector<Vector3> before;
    for (int i = 0; i < o->vertexCount; ++i) before.push_back(o->vertices[i].pos);
    // `vertexMarksSet` is on but no vertex carries a mark, so neither the vertices nor the whole
    // object may turn.
    run("RPOSX");  // nothing marked: nothing turns
    for (int i = 0; i < o->vertexCount; ++i) EXPECT_FLOAT_EQ(o->vertices[i].pos.y, before[i].y);
    o->vertices[0].mark = o->vertices[1].mark = o->vertices[2].mark = 1;
    Vector3 c = {0, 0, 0};
    // The pivot is the mean of the three marked positions, taken from the copies saved before any
    // turn.
    for (int i = 0; i < 3; ++i) c = {c.x + before[i].x / 3, c.y + before[i].y / 3, c.z + before[i].z / 3};
    run("RPOSX");
    for (int i = 0; i < o->vertexCount; ++i) {
        const Vector3 p = o->vertices[i].pos;
        if (i >= 3) {
            EXPECT_FLOAT_EQ(p.y, before[i].y) << i;
            continue;
        }
        EXPECT_NEAR(p.x, before[i].x, 1e-5f);  // about the x axis
        const float ay = before[i].y - c.y, az = before[i].z - c.z, by = p.y - c.y, bz = p.z - c.z;
        // The squared distance from the pivot in the y-z plane must survive the turn, otherwise
        // the vertices were scaled or turned about another point.
        EXPECT_NEAR(ay * ay + az * az, by * by + bz * bz, 1e-4f);
        // A vertex on the axis through the pivot has no measurable angle.
        if (ay * ay + az * az < 1e-6f) continue;
        // The cross product over the dot product of the old and new offsets gives the signed angle
        // between them, expected to be one degree in size.
        const float angle = std::atan2(ay * bz - az * by, ay * by + az * bz) * 180.0f / 3.1415927f;
        EXPECT_NEAR(std::fabs(angle), 1.0f, 1e-3f) << i;
    }
    EXPECT_FLOAT_EQ(o->rotation.x, 0.0f);
    // ROT turns the marked vertices by Euler angles.
    run("ROT Z 90");
    EXPECT_NEAR(o->vertices[5].pos.x, before[5].x, 1e-6f);
}

TEST_F(DuzAzedovEditTable, MarkedVerticesStepAQuarterInTheObjectFrame)
{
    MeshObject* o = addBox("S");
    o->rotation = {0, 90, 0};
    scene->vertexMarksSet = 1;
    o->vertices[4].mark = 1;
    const Vector3 p4 = o->vertices[4].pos, p0 = o->vertices[0].pos;
    run("TNEGX");  // S = (0.5, 0, 0) in the world, a quarter of it in the local frame
    const Vector3 d = {o->vertices[4].pos.x - p4.x, o->vertices[4].pos.y - p4.y, o->vertices[4].pos.z - p4.z};
    // A quarter of the 0.5 step is 0.125. Only the marked vertex moves; the object's position
    // stays where it was.
    EXPECT_NEAR(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 0.125f, 1e-5f);
    EXPECT_NEAR(d.x, 0.0f, 1e-5f);  // the world x axis is the local z axis here
    EXPECT_FLOAT_EQ(o->vertices[0].pos.x, p0.x);
    EXPECT_FLOAT_EQ(o->position.x, 0.0f);
}

TEST_F(DuzAzedovEditTable, DuplicateAppendsCopies)
{
    addBox("D", {1, 2, 3});
    EXPECT_TRUE(run("DUPLICATE"));
    ASSERT_EQ(scene->worldCount, 2);
    // A plain DUPLICATE lifts the copy by 10 in y, from 2 to 12, and makes it current with its
    // source as second. STAY leaves the copy at the source's height.
    EXPECT_FLOAT_EQ(scene->worldObjects[1]->position.y, 12.0f);
    EXPECT_EQ(scene->secondObject, 0);
    EXPECT_EQ(scene->currentObject, 1);
    run("DUPLICATE STAY");
    ASSERT_EQ(scene->worldCount, 3);
    EXPECT_FLOAT_EQ(scene->worldObjects[2]->position.y, 12.0f);
    EXPECT_EQ(scene->secondObject, 1);
    run("SETSEL SELECTION");
    duzAzedovSelectionFlags[0] = duzAzedovSelectionFlags[2] = 1;
    run("DUPLICATE");
    ASSERT_EQ(scene->worldCount, 5);
    // Copies of a selection get no lift: the sources at y = 2 and 12 yield copies at 2 and 12,
    // appended in table order. Each copy needs its own vertex array, or editing one would alter
    // the other.
    EXPECT_FLOAT_EQ(scene->worldObjects[3]->position.y, 2.0f);
    EXPECT_FLOAT_EQ(scene->worldObjects[4]->position.y, 12.0f);
    EXPECT_NE(scene->worldObjects[3]->vertices, scene->worldObjects[0]->vertices);
}

TEST_F(DuzAzedovEditTable, DeleteKeepsTheTablesDense)
{
    for (const char* name : {"O0", "O1", "O2", "O3", "O4"}) addBox(name);
    run("SETSEL SELECTION");
    duzAzedovSelectionFlags[1] = duzAzedovSelectionFlags[2] = 1;
    scene->currentObject = 4;
    scene->secondObject = 3;
    EXPECT_TRUE(run("DELETE"));
    ASSERT_EQ(scene->worldCount, 3);
    EXPECT_STREQ(scene->worldObjects[0]->name, "O0");
    EXPECT_STREQ(scene->worldObjects[1]->name, "O3");
    EXPECT_STREQ(scene->worldObjects[2]->name, "O4");
    EXPECT_EQ(scene->worldObjects[3], nullptr);
    for (int n = 0; n < 5; ++n) EXPECT_EQ(duzAzedovSelectionFlags[n], 0) << n;
    // Both numbers end on 2, the last valid index. `secondObject` named O3, which now sits in slot
    // 1, so the number does not follow its object.
    EXPECT_EQ(scene->currentObject, 2);
    EXPECT_EQ(scene->secondObject, 2);
    run("SETSEL WORLD");
    scene->currentObject = 1;
    // Cleared so that the check below proves DELETE itself marks the object that moved down into
    // the freed slot.
    scene->worldObjects[2]->modified = 0;
    run("DELETE");
    ASSERT_EQ(scene->worldCount, 2);
    EXPECT_STREQ(scene->worldObjects[1]->name, "O4");
    EXPECT_EQ(scene->worldObjects[1]->modified, 1);
    EXPECT_EQ(scene->worldObjects[2], nullptr);
    // The last added object deleted: the world table becomes active.
    addBox("A", {0, 0, 0}, true);
    run("SETSEL ADDED");
    scene->addedPartFlags[0] = 5;
    run("DELETE");
    EXPECT_EQ(scene->addedCount, 0);
    EXPECT_EQ(duzAzedovAddedMode, 0);
    // An index outside the table deletes nothing, yet the line still counts as recognised.
    scene->currentObject = -3;
    EXPECT_TRUE(run("DELETE"));
    EXPECT_EQ(scene->worldCount, 2);
}

TEST_F(DuzAzedovEditTable, DeleteMovesCollisionShapesWithAddedObjects)
{
    addBox("A0", {0, 0, 0}, true);
    addBox("A1", {0, 0, 0}, true);
    addBox("A2", {0, 0, 0}, true);
    // The part flags run parallel to the added table, so removing slot 0 must shift them along
    // with the objects: the 6 goes from slot 2 to slot 1.
    scene->addedPartFlags[2] = 6;
    run("SETSEL ADDED");
    run("DELETE");  // current 0
    EXPECT_STREQ(scene->addedObjects[0]->name, "A1");
    EXPECT_EQ(scene->addedPartFlags[1], 6);
}

TEST_F(DuzAzedovEditTable, MergeMakesOneExteriorObject)
{
    addBox("A", {-3, 0, 0});
    addBox("B", {3, 0, 0})->kind = 2;
    addBox("C", {0, 9, 0});
    scene->currentObject = 0;
    scene->secondObject = 1;
    EXPECT_TRUE(run("MERGE"));
    ASSERT_EQ(scene->worldCount, 2);
    // Both sources leave the table and the result is appended, so C drops to slot 0 and the merged
    // object takes slot 1.
    EXPECT_STREQ(scene->worldObjects[0]->name, "C");
    MeshObject* m = scene->worldObjects[1];
    EXPECT_STREQ(m->name, "MERGED");
    EXPECT_EQ(m->kind, 2);
    EXPECT_EQ(m->sceneId, 7);  // the scene's id
    // Two boxes of 8 vertices and 12 faces are joined without welding, and the result is placed
    // midway between x = -3 and 3.
    EXPECT_EQ(m->vertexCount, 16);
    EXPECT_EQ(m->faceCount, 24);
    EXPECT_NEAR(m->position.x, 0.0f, 1e-5f);
    EXPECT_FLOAT_EQ(m->rotation.y, 0.0f);
    EXPECT_EQ(scene->currentObject, 1);
    EXPECT_EQ(duzAzedovSelectionMode, 0);
    scene->secondObject = 1;
    EXPECT_TRUE(run("MERGE"));  // the same object twice: nothing
    EXPECT_EQ(scene->worldCount, 2);
}

TEST_F(DuzAzedovEditTable, MergeAddedEndsAsAnUnrecognisedLine)
{
    addBox("A", {-3, 0, 0}, true);
    MeshObject* copy = addBox("B", {3, 0, 0}, true);
    copy->sourceIndex = 0;  // shares A's geometry
    run("ALLADDED");
    // False here does not mean that nothing happened: the merge is carried out and the line is
    // still reported as unrecognised.
    EXPECT_FALSE(run("MERGEADDED"));
    ASSERT_EQ(scene->addedCount, 1);
    MeshObject* m = scene->addedObjects[0];
    EXPECT_STREQ(m->name, "MERGED");
    EXPECT_EQ(m->sceneId, 7);  // the scene's id, as on every object a command makes
    EXPECT_EQ(m->kind, 2);
    EXPECT_EQ(m->vertexCount, 16);
    EXPECT_EQ(duzAzedovSelectionMode, 0);
    EXPECT_EQ(duzAzedovSelectionFlags[0], 0);
    EXPECT_FALSE(run("MERGEADDED"));  // nothing selected
}

TEST_F(DuzAzedovEditTable, SwitchesAndAttributes)
{
    MeshObject* o = addBox("G");
    EXPECT_TRUE(run("GHOST"));
    EXPECT_EQ(ghostSwitch, 0);
    run("GHOST");
    EXPECT_EQ(ghostSwitch, 1);
    EXPECT_TRUE(run("FULLBOOL"));
    EXPECT_TRUE(run("ATTR 5"));
    EXPECT_EQ(o->kind, 5);
    scene->currentObject = -1;
    run("ATTR 9");
    EXPECT_EQ(o->kind, 5);
    scene->currentObject = 0;
    const int faces = o->faceCount;
    EXPECT_TRUE(run("OPTIMIZE"));  // welded and re-meshed by coplanar regions into a new object
    // The object must be fetched from the table again, because OPTIMIZE puts a new one in the
    // slot; the old face count was saved beforehand for the same reason.
    const MeshObject* optimized = scene->worldObjects[0];
    ASSERT_NE(optimized, nullptr);
    EXPECT_STREQ(optimized->name, "G");
    EXPECT_GT(optimized->faceCount, 0);
    EXPECT_LE(optimized->faceCount, faces);
    // Command names are case-sensitive: GHOST is accepted above, ghost is not.
    for (const char* line : {"UNDO", "IMPORT", "ghost"}) EXPECT_FALSE(run(line)) << line;
}

}  // namespace
