// Moving marked vertices in their normal frame, with and without the left
// shift key and morph keys.
#include "mesh/normal_frame_move.h"

#include <gtest/gtest.h>

#include <cmath>

#include "mesh/vertex_normals.h"
#include "mesh_fixtures.h"
#include "platform/key_input.h"

namespace {

using meshtest::ObjectPtr;

struct ShiftKey {
    explicit ShiftKey(bool held) { KeyTable[kKeyLeftShift] = held ? 1 : 0; }
    ~ShiftKey() { KeyTable[kKeyLeftShift] = 0; }
};

ObjectPtr grid()
{
    ObjectPtr g = meshtest::flatGrid(2);  // vertex 4 in the middle
    computeVertexNormals(g.get(), -1);
    return g;
}

TEST(MoveMarkedVertices, LiftsAMarkedVertexAlongItsNormalByAQuarter)
{
    ShiftKey shift(false);
    ObjectPtr g = grid();
    const Vector3 n = g->vertices[4].normal;
    g->vertices[4].flag = 1;
    moveMarkedVerticesInNormalFrame(g.get(), {0, 4, 0});
    EXPECT_NEAR(g->vertices[4].pos.x, 1 + n.x, 1e-5);
    EXPECT_NEAR(g->vertices[4].pos.y, n.y, 1e-5);
    EXPECT_NEAR(g->vertices[4].pos.z, 1 + n.z, 1e-5);
    EXPECT_FLOAT_EQ(g->vertices[3].pos.y, 0.0f);  // no shift: the ring stays
    EXPECT_EQ(g->modified, 1);
}

TEST(MoveMarkedVertices, SelectedPatchMovesFlatWithCoincidentVertices)
{
    ShiftKey shift(false);
    // Grid plus a loose vertex 9 at the place of vertex 0, marked.
    ObjectPtr g = grid();
    ObjectPtr o = meshtest::makeObject({}, {});
    MeshObject_allocate(o.get(), 10, g->faceCount);
    for (int i = 0; i < 9; i++) o->vertices[i] = g->vertices[i];
    o->vertices[9].pos = g->vertices[0].pos;
    for (int f = 0; f < g->faceCount; f++) o->faces[f] = g->faces[f];
    refreshFaceVertexPointers(o.get());
    // A bent patch: the first two faces lean, so the vertex normals differ.
    o->faces[0].select = 1;
    o->faces[1].select = 1;
    o->faces[0].normal = o->faces[1].normal = {0, 1, 0};
    for (int i : {0, 1, 3, 4, 9}) o->vertices[i].flag = 1;
    o->vertices[4].normal = {0.6f, 0.8f, 0};
    Vector3 before[10];
    for (int i = 0; i < 10; i++) before[i] = o->vertices[i].pos;
    moveMarkedVerticesInNormalFrame(o.get(), {0, 2, 0});
    for (int i : {0, 1, 3, 4, 9}) {
        EXPECT_NEAR(o->vertices[i].pos.y - before[i].y, 0.5f, 1e-5) << i;
        EXPECT_NEAR(o->vertices[i].pos.x - before[i].x, 0.0f, 1e-5) << i;
    }
}

TEST(MoveMarkedVertices, ShiftWithKeysChangesOnlyTheCurrentKey)
{
    ShiftKey shift(true);
    ObjectPtr g = grid();
    MeshObject_allocateKeys(g.get(), 3);
    for (int k = 0; k < 3; k++) {
        for (int i = 0; i < g->vertexCount; i++) g->keys[k][i] = {g->vertices[i].pos, {0, 1, 0}};
    }
    g->currentKey = 1;
    g->vertices[4].flag = 1;
    moveMarkedVerticesInNormalFrame(g.get(), {0, 4, 0});
    EXPECT_FLOAT_EQ(g->keys[0][4].pos.y, 0.0f);
    EXPECT_NEAR(g->keys[1][4].pos.y, 1.0f, 1e-5);
    EXPECT_FLOAT_EQ(g->keys[2][4].pos.y, 0.0f);
    EXPECT_FLOAT_EQ(g->vertices[3].pos.y, 0.0f);  // with keys the ring stays
    // The selection survives the normals of the keys, so a second drag moves
    // the same vertex only.
    EXPECT_EQ(g->vertices[3].flag, 0);
    EXPECT_EQ(g->vertices[4].flag, 1);
}

TEST(MoveMarkedVertices, ShiftWithoutKeysMovesTheRingByHalf)
{
    ShiftKey shift(true);
    ObjectPtr g = grid();
    g->vertices[4].flag = 1;
    const Vector3 n3 = g->vertices[3].normal, n4 = g->vertices[4].normal;
    moveMarkedVerticesInNormalFrame(g.get(), {0, 4, 0});
    EXPECT_NEAR(g->vertices[3].pos.y, 0.5f * n3.y, 1e-5);  // a neighbour of 4
    EXPECT_NEAR(g->vertices[4].pos.y, n4.y, 1e-5);
    EXPECT_NEAR(std::fabs(n4.y), 1.0f, 1e-5);
    // Without shift, all keys move.
    KeyTable[kKeyLeftShift] = 0;
    MeshObject_allocateKeys(g.get(), 2);
    for (int k = 0; k < 2; k++) {
        for (int i = 0; i < g->vertexCount; i++) g->keys[k][i] = {{0, 0, 0}, {0, 1, 0}};
    }
    moveMarkedVerticesInNormalFrame(g.get(), {0, 4, 0});
    for (int k = 0; k < 2; k++) EXPECT_NEAR(g->keys[k][4].pos.y, 1.0f, 1e-5) << k;
}

}  // namespace
