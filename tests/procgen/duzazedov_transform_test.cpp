// The centring, alignment and transform commands: origins moved under a
// surface that stays, surfaces moved against their origin, local vertices
// mirrored and scaled, invalid numbers repaired.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "mesh/bone_tree.h"
#include "mesh/mesh_placement.h"
#include "tests/procgen/duzazedov_harness.h"

namespace {

using namespace duzazedov_harness;

// Runs each test on the harness scene, which is reset before and after, so that objects, flags and
// modes do not leak from one test into the next.
class DuzAzedovTransform : public ::testing::Test {
protected:
    void SetUp() override { scene = resetScene(); }
    void TearDown() override { resetScene(); }

    MeshObject* addBox(const char* name, float size, Vector3 at, bool added = false)
    {
        return appendBox(scene, name, size, at, added);
    }
    SceneContext* scene = nullptr;
};

// Recomputes the world vertices from the current position, rotation and local vertices, then
// returns copies. A list taken before a command therefore stays valid for comparison after it.
std::vector<Vector3> worldOf(MeshObject* o)
{
    computeObjectWorldVertices(o);
    std::vector<Vector3> w;
    for (int i = 0; i < o->vertexCount; ++i) w.push_back(o->vertices[i].world);
    return w;
}

// Compares vertex by vertex, so a command passes only if it keeps the vertex order as well as the
// surface. The size check guards the indexing below it.
void expectSameWorld(MeshObject* o, const std::vector<Vector3>& before, const char* what)
{
    const std::vector<Vector3> after = worldOf(o);
    ASSERT_EQ(after.size(), before.size()) << what;
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_NEAR(after[i].x, before[i].x, 1e-4f) << what << " " << i;
        EXPECT_NEAR(after[i].y, before[i].y, 1e-4f) << what << " " << i;
        EXPECT_NEAR(after[i].z, before[i].z, 1e-4f) << what << " " << i;
    }
}

// Moves the local vertices and leaves the position alone, so the surface moves in the world. The
// stored world vertices are out of date until worldOf() runs.
void shiftLocal(MeshObject* o, Vector3 d)
{
    for (int i = 0; i < o->vertexCount; ++i) {
        o->vertices[i].pos = {o->vertices[i].pos.x + d.x, o->vertices[i].pos.y + d.y, o->vertices[i].pos.z + d.z};
    }
}

TEST_F(DuzAzedovTransform, BoundingCenterBakesTheRotationAndCentresTheOrigin)
{
    MeshObject* o = addBox("B", 2, {1, 2, 3});
    shiftLocal(o, {3, 0, 1});  // the local box centre at (3, 0, 1)
    // Angles are in degrees. The turn makes the test tell a centre offset that was rotated into
    // the world from one that was added as it stands.
    o->rotation = {0, 90, 0};
    const std::vector<Vector3> before = worldOf(o);
    EXPECT_TRUE(run("BOUNDING CENTER"));
    EXPECT_FLOAT_EQ(o->rotation.y, 0.0f);
    const Vector3 c = computeBoundsCentre(o);
    EXPECT_NEAR(c.x, 0.0f, 1e-5f);
    EXPECT_NEAR(c.z, 0.0f, 1e-5f);
    // (3, 0, 1) turned by 90 degrees about y is (-1, 0, 3): the new origin.
    EXPECT_NEAR(o->position.x, 0.0f, 1e-4f);
    // Added to the old position (1, 2, 3), the turned centre gives (0, 2, 6).
    EXPECT_NEAR(o->position.y, 2.0f, 1e-4f);
    EXPECT_NEAR(o->position.z, 6.0f, 1e-4f);
    expectSameWorld(o, before, "BOUNDING CENTER");
    EXPECT_FALSE(run("BOUNDING SIDE"));  // another word 1: no command of the chain
    EXPECT_NEAR(o->position.z, 6.0f, 1e-4f);
}

TEST_F(DuzAzedovTransform, SimilarObjectsShareOneOriginAndKeepTheirSurfaces)
{
    for (const char* line : {"CENTERSIMILI", "BOUNDCENTERSIMILI"}) {
        resetScene();
        MeshObject* a = addBox("A", 2, {-4, 0, 0});
        MeshObject* b = addBox("B", 1, {5, 1, 0});
        MeshObject* c = addBox("C", 1, {0, 9, 0});
        b->rotation = {0, 0, 30};
        duzAzedovSelectionFlags[0] = duzAzedovSelectionFlags[1] = 1;  // selection mode stays off
        const std::vector<Vector3> wa = worldOf(a), wb = worldOf(b);
        // The bounds start inverted, so the first vertex replaces both of them.
        Vector3 mean = {0, 0, 0}, lo = {1e9f, 1e9f, 1e9f}, hi = {-1e9f, -1e9f, -1e9f};
        for (const auto* w : {&wa, &wb}) {
            for (const Vector3& p : *w) {
                mean = {mean.x + p.x, mean.y + p.y, mean.z + p.z};
                lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
                hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
            }
        }
        const float n = static_cast<float>(wa.size() + wb.size());
        // One command takes the mean of all flagged vertices, the other the middle of their common
        // box. The two points differ here because the boxes have different sizes and one is
        // turned. Both are worked out from world positions taken before the command runs.
        const bool byMean = std::string(line) == "CENTERSIMILI";
        const Vector3 expected = byMean ? Vector3{mean.x / n, mean.y / n, mean.z / n}
                                        : Vector3{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
        EXPECT_TRUE(run(line)) << line;
        for (MeshObject* o : {a, b}) {
            EXPECT_NEAR(o->position.x, expected.x, 1e-4f) << line;
            EXPECT_NEAR(o->position.y, expected.y, 1e-4f) << line;
            EXPECT_NEAR(o->position.z, expected.z, 1e-4f) << line;
            // The rotation is baked into the local vertices, so the surface can stay in place
            // while the angle goes to zero.
            EXPECT_FLOAT_EQ(o->rotation.z, 0.0f) << line;
        }
        // The origins have moved, so equal world vertices prove that the local ones were shifted
        // back by the same amount.
        expectSameWorld(a, wa, line);
        expectSameWorld(b, wb, line);
        EXPECT_FLOAT_EQ(c->position.y, 9.0f) << line;  // not flagged
    }
    clearDuzAzedovSelection();
    MeshObject* first = scene->worldObjects[0];
    const Vector3 kept = first->position;
    // The command still counts as handled when there is nothing to average, and the objects stay
    // where they are.
    EXPECT_TRUE(run("CENTERSIMILI"));  // nothing flagged: no vertex, no origin
    EXPECT_FLOAT_EQ(first->position.x, kept.x);
}

TEST_F(DuzAzedovTransform, RecenteringOnTheMarkedVertices)
{
    struct Row {
        const char* line;
        bool surfaceStays;
    };
    // Both commands subtract the centre of the marked vertices from every local vertex. The CLOSE
    // form also moves the position by that amount, so the surface stays; the other form leaves the
    // position, so the surface shifts.
    for (const Row& r : {Row{"RECENTERVERTICESCLOSE", true}, Row{"RECENTERVERTICES", false}}) {
        resetScene();
        MeshObject* o = addBox("R", 2, {1, 1, 1});
        const std::vector<Vector3> before = worldOf(o);
        EXPECT_FALSE(run(r.line)) << r.line;  // run-on: vertex marks are not set
        scene->vertexMarksSet = 1;
        EXPECT_FALSE(run(r.line)) << r.line;  // none marked
        expectSameWorld(o, before, r.line);
        o->vertices[0].mark = o->vertices[1].mark = 1;
        // Taken before the command, which rewrites these same vertices.
        const Vector3 c = {(o->vertices[0].pos.x + o->vertices[1].pos.x) / 2,
                           (o->vertices[0].pos.y + o->vertices[1].pos.y) / 2,
                           (o->vertices[0].pos.z + o->vertices[1].pos.z) / 2};
        const Vector3 p2 = o->vertices[2].pos;
        // The result is false even when the command does its work, so only the vertices can show
        // that it ran.
        EXPECT_FALSE(run(r.line)) << r.line;
        EXPECT_NEAR(o->vertices[2].pos.x, p2.x - c.x, 1e-5f) << r.line;  // every vertex moves, marked or not
        EXPECT_NEAR(o->vertices[2].pos.y, p2.y - c.y, 1e-5f) << r.line;
        if (r.surfaceStays) {
            expectSameWorld(o, before, r.line);
        } else {
            EXPECT_FLOAT_EQ(o->position.x, 1.0f) << r.line;
        }
    }
}

TEST_F(DuzAzedovTransform, AlignMovesTheSecondObjectOntoTheCurrentOnesExtreme)
{
    struct Row {
        const char* line;
        int axis;
        bool largest;
    };
    const Row rows[] = {{"ALIGNMX", 0, true}, {"ALIGNMY", 1, true}, {"ALIGNMZ", 2, true},
                        {"ALIGNX", 0, false}, {"ALIGNY", 1, false}, {"ALIGNZ", 2, false}};
    // Largest or smallest world coordinate of an object on one axis, worked out afresh on each
    // call, so it follows local edits as well as moves of the origin.
    auto worldExtreme = [](MeshObject* o, int axis, bool largest) {
        float e = largest ? -1e9f : 1e9f;
        for (const Vector3& w : worldOf(o)) {
            const float c = axis == 0 ? w.x : (axis == 1 ? w.y : w.z);
            e = largest ? std::fmax(e, c) : std::fmin(e, c);
        }
        return e;
    };
    for (const Row& r : rows) {
        resetScene();
        MeshObject* second = addBox("S", 1, {7, -3, 2});
        MeshObject* current = addBox("C", 3, {-2, 4, 6});
        // Indices follow the order of adding: S is 0 and C is 1. S is the object that moves and C
        // the one it is aligned to.
        scene->currentObject = 1;
        scene->secondObject = 0;
        const Vector3 other = second->vertices[0].pos;
        EXPECT_TRUE(run(r.line)) << r.line;
        // The M forms match the largest coordinates and the plain forms the smallest. The boxes
        // differ in size, so matching one side does not match the other.
        EXPECT_NEAR(worldExtreme(second, r.axis, r.largest), worldExtreme(current, r.axis, r.largest), 1e-4f) << r.line;
        // The shift is read from a local vertex, because the command moves the vertices of the
        // second object. Neither box is rotated, so local and world axes agree.
        const float moved[3] = {second->vertices[0].pos.x - other.x, second->vertices[0].pos.y - other.y,
                                second->vertices[0].pos.z - other.z};
        for (int k = 0; k < 3; ++k) {
            if (k != r.axis) {
                EXPECT_FLOAT_EQ(moved[k], 0.0f) << r.line << " axis " << k;
            }
        }
        const Vector3 aligned = second->vertices[0].pos;
        EXPECT_TRUE(run(r.line)) << r.line;  // already aligned: nothing moves
        EXPECT_NEAR(second->vertices[0].pos.x, aligned.x, 1e-5f) << r.line;
        EXPECT_FLOAT_EQ(current->position.x, -2.0f) << r.line;
        run("SETSEL SELECTION");
        // The index is written again after the selection line, so that the next command starts
        // from the same pair of objects.
        scene->currentObject = 1;
        second->vertices[0].pos.x += 50;
        EXPECT_TRUE(run(r.line)) << r.line;  // selection mode: no effect
        EXPECT_NEAR(second->vertices[0].pos.x, aligned.x + 50, 1e-5f) << r.line;
    }
}

TEST_F(DuzAzedovTransform, AlignGroundAlignsTheKeysOnTheHighestVertex)
{
    MeshObject* o = addBox("K", 2, {0, 0, 0});
    MeshObject_allocateKeys(o, 3);
    ASSERT_EQ(o->keyCount, 3);
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < o->vertexCount; ++i) {
            // Vertex 5 of key 0 ends up 10 above its box position, which makes it the highest one.
            // To bring it back there, key 1 must move by (-2, 9, 0) and key 2 by (-4, 8, 0).
            const Vector3 p = o->vertices[i].pos;
            // Key k is the box lifted by k along y and moved by 2k along x, vertex 5 raised in key 0.
            o->keys[k][i].pos = {p.x + 2.0f * k, p.y + k + (k == 0 && i == 5 ? 10.0f : 0.0f), p.z};
        }
    }
    // Key 2 is one of the keys that move, so the live vertices can only be right if they are
    // refreshed after the alignment.
    o->currentKey = 2;
    const Vector3 top0 = o->keys[0][5].pos;
    const Vector3 v3 = o->keys[0][3].pos;
    EXPECT_TRUE(run("ALIGNGROUND"));
    for (int k = 1; k < 3; ++k) {
        EXPECT_NEAR(o->keys[k][5].pos.x, top0.x, 1e-5f) << k;  // the highest vertex sits where it is in key 0
        EXPECT_NEAR(o->keys[k][5].pos.y, top0.y, 1e-5f) << k;
    }
    // Vertex 3 was lifted by 2 in key 2 and is shifted by 8 more, which makes 10 above its place
    // in key 0.
    EXPECT_NEAR(o->keys[2][3].pos.y, v3.y + 10.0f, 1e-5f);       // the whole key moved with it
    EXPECT_FLOAT_EQ(o->vertices[3].pos.y, o->keys[2][3].pos.y);  // the vertices take the current key
}

TEST_F(DuzAzedovTransform, FlipMirrorsByTheFirstLetterAndScaleMulScalesTheCurrentObject)
{
    MeshObject* o = addBox("F", 2, {0, 0, 0});
    // Off centre, so mirroring about the local origin really moves the box: its centre goes from x
    // = 1 to x = -1.
    shiftLocal(o, {1, 2, 3});
    const Vector3 p = o->vertices[0].pos, n = o->vertices[0].normal;
    const int v1 = o->faces[0].v[1];
    // Only the X counts: x changes sign and y does not, although Y is in the word too.
    EXPECT_TRUE(run("FLIP XY"));
    EXPECT_FLOAT_EQ(o->vertices[0].pos.x, -p.x);
    EXPECT_FLOAT_EQ(o->vertices[0].pos.y, p.y);
    EXPECT_FLOAT_EQ(o->vertices[0].normal.x, n.x);  // normals and the winding stay
    EXPECT_EQ(o->faces[0].v[1], v1);
    EXPECT_TRUE(run("FLIP Z"));
    EXPECT_FLOAT_EQ(o->vertices[0].pos.z, -p.z);
    // An unknown letter and a missing one are both accepted and change nothing, so z keeps the
    // sign that FLIP Z gave it.
    EXPECT_TRUE(run("FLIP Q"));
    EXPECT_TRUE(run("FLIP"));
    EXPECT_FLOAT_EQ(o->vertices[0].pos.z, -p.z);
    EXPECT_FLOAT_EQ(o->vertices[0].pos.y, p.y);

    EXPECT_TRUE(run("SCALE MUL 2.5"));
    EXPECT_FLOAT_EQ(o->vertices[0].pos.y, 2.5f * p.y);
    EXPECT_FLOAT_EQ(o->vertices[0].normal.y, n.y);
    EXPECT_TRUE(run("SCALE DIV 2"));  // another second word: no effect
    EXPECT_FLOAT_EQ(o->vertices[0].pos.y, 2.5f * p.y);
    // The tree is a local of this test, so the scene's pointer to it has to be cleared before the
    // test returns and TearDown resets the scene.
    BoneTree tree{};
    scene->worldBoneTrees[0] = &tree;  // a world object with a skeleton keeps its size
    EXPECT_TRUE(run("SCALE MUL 4"));
    EXPECT_FLOAT_EQ(o->vertices[0].pos.y, 2.5f * p.y);
    scene->worldBoneTrees[0] = nullptr;
}

TEST_F(DuzAzedovTransform, CenterRepairsTheModifiedObjectsOnly)
{
    MeshObject* idle = addBox("I", 2, {0, 0, 0});
    MeshObject* edited = addBox("E", 2, {0, 0, 0});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    idle->vertices[0].pos.x = nan;
    edited->vertices[0].pos.x = nan;
    edited->position.y = nan;
    // Cleared by hand so that this box counts as untouched; its bad vertex must then leave the
    // face count alone.
    idle->modified = 0;
    scene->currentObject = 1;  // the line marks the current object modified
    const int faces = idle->faceCount;
    EXPECT_TRUE(run("CENTER"));
    EXPECT_EQ(idle->faceCount, faces);
    // Both boxes were built alike, so the idle one's count serves as the reference. Faces are
    // dropped from the edited box, and the loop below checks that those left use no vertex with a
    // NaN x.
    EXPECT_LT(edited->faceCount, faces);
    // An invalid position coordinate is replaced by 0.
    EXPECT_FLOAT_EQ(edited->position.y, 0.0f);
    for (int i = 0; i < edited->faceCount; ++i) {
        for (int v : edited->faces[i].v) EXPECT_FALSE(std::isnan(edited->vertices[v].pos.x));
    }
}

}  // namespace
