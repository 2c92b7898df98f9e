// APPLY ROTATION, the world touch test, the unused-vertex drop and NORMALIZE.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "mesh/object_utilities.h"
#include "mesh_fixtures.h"

using meshtest::makeObject;
using meshtest::ObjectPtr;

namespace {

void expectVector(Vector3 v, float x, float y, float z)
{
    EXPECT_NEAR(v.x, x, 1e-5f);
    EXPECT_NEAR(v.y, y, 1e-5f);
    EXPECT_NEAR(v.z, z, 1e-5f);
}

float length(Vector3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// One triangle whose world positions are its local ones moved by offset,
// with its world box.
ObjectPtr placedTriangle(Vector3 offset, Vector3 corner)
{
    // The corner and its two neighbours share one x, so the triangle is flat along x and its box
    // has no width there.
    ObjectPtr o =
        makeObject({corner, {corner.x, corner.y + 1, corner.z}, {corner.x, corner.y, corner.z + 1}}, {{0, 1, 2}});
    // The box is laid out as min x, max x, min y, max y, min z, max z. It starts inside out, so
    // the first vertex replaces all six values.
    float box[6] = {1e9f, -1e9f, 1e9f, -1e9f, 1e9f, -1e9f};
    for (int i = 0; i < 3; i++) {
        MeshVertex& v = o->vertices[i];
        v.world = {v.pos.x + offset.x, v.pos.y + offset.y, v.pos.z + offset.z};
        const float p[3] = {v.world.x, v.world.y, v.world.z};
        for (int k = 0; k < 3; k++) {
            box[2 * k] = std::min(box[2 * k], p[k]);
            box[2 * k + 1] = std::max(box[2 * k + 1], p[k]);
        }
    }
    std::copy(box, box + 6, o->worldBox);
    return o;
}

}  // namespace

TEST(ApplyObjectRotation, BakesRotationAndPosition)
{
    ObjectPtr o = makeObject({{1, 0, 0}, {0, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    o->vertices[0].normal = {1, 0, 0};
    o->faces[0].normal = {1, 0, 0};
    KeyVertex* key = MeshObject_addKey(o.get());
    ASSERT_NE(key, nullptr);
    key[0].pos = {1, 0, 0};
    key[0].normal = {1, 0, 0};
    o->rotation = {0, 90, 0};
    o->position = {1, 2, 3};
    o->modified = 0;
    applyObjectRotation(o.get());
    expectVector(o->vertices[0].pos, 1, 2, 4);     // (cos y, 0, sin y) + position
    expectVector(o->vertices[1].pos, 1, 2, 3);     // the origin goes to the position
    expectVector(o->vertices[0].normal, 0, 0, 1);  // normals are only turned
    expectVector(o->faces[0].normal, 0, 0, 1);
    expectVector(o->keys[0][0].pos, 1, 2, 4);
    expectVector(o->keys[0][0].normal, 0, 0, 1);
    // Baking leaves the placement values as they were, so a second call would turn and move the
    // geometry again.
    expectVector(o->position, 1, 2, 3);
    expectVector(o->rotation, 0, 90, 0);
    EXPECT_EQ(o->modified, 1);
}

TEST(ApplyObjectRotation, NanPositionLeavesTheGeometry)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The bad value may be in any one component. The rotation is skipped too: vertex 0 stays at
    // (1, 0, 0) instead of turning to the z axis, yet modified is still set to 1.
    for (Vector3 position : {Vector3{nan, 0, 0}, Vector3{0, nan, 0}, Vector3{0, 0, nan}}) {
        ObjectPtr o = makeObject({{1, 0, 0}, {0, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
        o->rotation = {0, 90, 0};
        o->position = position;
        o->modified = 0;
        applyObjectRotation(o.get());
        expectVector(o->vertices[0].pos, 1, 0, 0);
        EXPECT_EQ(o->modified, 1);
    }
    // Infinite values pass.
    ObjectPtr o = makeObject({{1, 0, 0}, {0, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    o->position = {std::numeric_limits<float>::infinity(), 0, 0};
    applyObjectRotation(o.get());
    EXPECT_TRUE(std::isinf(o->vertices[0].pos.x));
}

TEST(WorldObjectsTouch, WithinOneTenth)
{
    // The 0.1 case falls just outside the limit in floats: 1 + 0.1f rounds to about 1.10000002, so
    // the difference comes out slightly over 0.1.
    struct Case {
        float gap;
        bool touch;
    } cases[] = {{0.05f, true}, {0.1f, false}, {0.2f, false}, {0.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        // a's vertex at x = 1, b's at x = 1 + gap; the boxes overlap on y and z.
        ObjectPtr a = placedTriangle({0, 0, 0}, {1, 0, 0});
        // Moves the other two corners away, to x = 0 here and x = 2 in b, so the pair at x = 1 and
        // 1 + gap is the sole one that can touch. The boxes are widened by hand to match, since
        // nothing here recomputes them.
        a->vertices[1].world.x = a->vertices[2].world.x = 0.0f;
        a->worldBox[0] = 0.0f;
        ObjectPtr b = placedTriangle({c.gap, 0, 0}, {1, 0, 0});
        b->vertices[1].world.x = b->vertices[2].world.x = 2.0f;
        b->worldBox[1] = 2.0f;
        EXPECT_EQ(worldObjectsTouch(a.get(), b.get()), c.touch);
        EXPECT_EQ(worldObjectsTouch(b.get(), a.get()), c.touch);
    }
}

TEST(WorldObjectsTouch, SeparatedBoxesDecideWithoutVertices)
{
    // Coincident world vertices, but boxes apart by more than 0.1 on every
    // axis: the box test alone answers.
    ObjectPtr a = placedTriangle({0, 0, 0}, {0, 0, 0});
    ObjectPtr b = placedTriangle({0, 0, 0}, {0, 0, 0});
    for (int k = 0; k < 3; k++) {
        b->worldBox[2 * k] = 5.0f;
        b->worldBox[2 * k + 1] = 6.0f;
    }
    EXPECT_FALSE(worldObjectsTouch(a.get(), b.get()));
    EXPECT_FALSE(worldObjectsTouch(b.get(), a.get()));
    // b's box now starts 0.05 from a's on x while y and z are still 5 apart. One near axis is thus
    // enough to pass the box test, and the coincident vertices give true.
    b->worldBox[0] = 0.05f;  // one axis near enough: now the vertices decide
    EXPECT_TRUE(worldObjectsTouch(a.get(), b.get()));
    EXPECT_FALSE(worldObjectsTouch(nullptr, b.get()));
}

TEST(DropUnusedVertices, StrayVertexGoes)
{
    // Vertex 1 is used by no face. Dropping it moves 2 and 3 down by one, so corners {0, 2, 3}
    // become {0, 1, 2} and {3, 2, 0} become {2, 1, 0}.
    ObjectPtr o = makeObject({{0, 0, 0}, {9, 9, 9}, {1, 0, 0}, {0, 1, 0}}, {{0, 2, 3}, {3, 2, 0}});
    o->faces[0].tag = 7;
    MeshObject_allocateKeys(o.get(), 1);
    for (int i = 0; i < 4; i++) o->keys[0][i].pos = o->vertices[i].pos;
    o->modified = 0;
    dropUnusedVertices(o.get());
    ASSERT_EQ(o->vertexCount, 3);
    ASSERT_EQ(o->faceCount, 2);
    expectVector(o->vertices[1].pos, 1, 0, 0);
    EXPECT_EQ(o->faces[0].v[1], 1);
    EXPECT_EQ(o->faces[0].v[2], 2);
    EXPECT_EQ(o->faces[1].v[0], 2);
    EXPECT_EQ(o->faces[0].tag, 0);
    EXPECT_EQ(o->faces[0].vp[1], &o->vertices[1]);
    ASSERT_EQ(o->keyCount, 1);
    expectVector(o->keys[0][1].pos, 1, 0, 0);  // the key entries follow their vertices
    EXPECT_EQ(o->modified, 1);

    ObjectPtr used = meshtest::cube8();
    dropUnusedVertices(used.get());
    EXPECT_EQ(used->vertexCount, 8);
    EXPECT_EQ(used->faceCount, 12);
}

TEST(NormalizeObjectToSphere, PushesOntoTheLargestRadius)
{
    // The largest distance from the origin is 2, from vertex 1, so the vertices at 1 and 1.5 are
    // pushed out to 2 along their own directions.
    ObjectPtr o = makeObject({{1, 0, 0}, {0, 2, 0}, {0, 0, -1.5f}, {0, 0, 0}}, {{0, 1, 2}, {0, 2, 3}});
    o->vertices[0].normal = {0.5f, 0, 0};
    o->kind = 2;
    o->position = {4, 5, 6};
    std::strcpy(o->name, "ROCK");
    ObjectPtr r(normalizeObjectToSphere(o.get()));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->vertexCount, 4);
    ASSERT_EQ(r->faceCount, 2);
    expectVector(r->vertices[0].pos, 2, 0, 0);
    expectVector(r->vertices[1].pos, 0, 2, 0);
    expectVector(r->vertices[2].pos, 0, 0, -2);
    expectVector(r->vertices[3].pos, 0, 0, 0);  // no direction: stays at the origin
    // The half-length normal is copied as it is, neither turned nor brought to unit length.
    expectVector(r->vertices[0].normal, 0.5f, 0, 0);
    EXPECT_EQ(r->faces[1].v[2], 3);
    EXPECT_EQ(r->faces[1].vp[2], &r->vertices[3]);
    EXPECT_STREQ(r->name, "ROCK");
    EXPECT_EQ(r->kind, 2);
    expectVector(r->position, 4, 5, 6);
    expectVector(o->vertices[0].pos, 1, 0, 0);  // the source is untouched

    // All eight corners of the cube already lie at the square root of 3 from the origin, so
    // pushing them onto the largest radius changes nothing.
    ObjectPtr cube = meshtest::cube8();
    ObjectPtr same(normalizeObjectToSphere(cube.get()));
    for (int i = 0; i < 8; i++) {
        const Vector3 p = cube->vertices[i].pos;
        expectVector(same->vertices[i].pos, p.x, p.y, p.z);
        EXPECT_NEAR(length(same->vertices[i].pos), std::sqrt(3.0f), 1e-5f);
    }
}
