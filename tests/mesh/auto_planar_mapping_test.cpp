// Automatic planar mapping by best direction.
#include "mesh/auto_planar_mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/matrix4.h"
#include "mesh_fixtures.h"

using meshtest::ObjectPtr;

namespace {

// Index of the direction with elevation index i and azimuth index j.
int directionIndex(int i, int j) { return (i + 32) / 2 * 64 + j / 2; }

// The scaled view coordinates of p along direction n.
Vector2 projected(Vector3 p, int n, float scale)
{
    Vector3 d = autoPlanarDirection(n);
    Vector3 back = {-d.x, -d.y, -d.z};
    Matrix4 v;
    mat4Identity(&v);
    mat4ViewFromDirection(&v, &d, &back, 0);
    float x = p.x * v[0] + p.y * v[4] + p.z * v[8] + v[12];
    float y = p.x * v[1] + p.y * v[5] + p.z * v[9] + v[13];
    return {scale * x, scale * y};
}

// The direction of the set, among those with elevation index i (any i when
// i is 99), whose projection gives the object's uv on the given vertices;
// -1 when none. Azimuths tie up to rounding, so the test finds the one taken.
int matchingDirection(const MeshObject* o, const std::vector<int>& vertices, int i, float scale)
{
    for (int n = 0; n < 2048; n++) {
        if (i != 99 && n / 64 != (i + 32) / 2) continue;
        bool all = true;
        for (int v : vertices) {
            Vector2 e = projected(o->vertices[v].pos, n, scale);
            all &= o->vertices[v].uv.x == e.x && o->vertices[v].uv.y == e.y;
        }
        if (all) return n;
    }
    return -1;
}

// One triangle in the plane y = 1 whose normal (engine winding) is (0, s, 0).
ObjectPtr flatTriangle(float s)
{
    ObjectPtr o = s > 0 ? meshtest::makeObject({{0, 1, 0}, {1, 1, 0}, {0, 1, 1}}, {{0, 1, 2}})
                        : meshtest::makeObject({{0, 1, 0}, {0, 1, 1}, {1, 1, 0}}, {{0, 1, 2}});
    o->faces[0].normal = {0, s, 0};
    return o;
}

TEST(AutoPlanarMapping, TheDirectionSet)
{
    Vector3 first = autoPlanarDirection(0);
    EXPECT_NEAR(first.y, -1.0f, 1e-6);  // straight down, a = -pi / 2
    Vector3 top = autoPlanarDirection(directionIndex(30, 0));
    EXPECT_NEAR(top.y, std::sin(15 * M_PI / 32), 1e-6);
    Vector3 d = autoPlanarDirection(directionIndex(0, 32));  // b = pi / 2
    EXPECT_NEAR(d.x, 1.0f, 1e-6);
}

TEST(AutoPlanarMapping, UpFacingFaceTakesIndexThirtyOrStraightDown)
{
    // Signed: elevation index 30, the first azimuth; |cos|: straight down.
    struct Row {
        float normalY;
        bool absolute;
        int direction;  // 0: straight down, else elevation index 30
        double alignment;
    };
    const Row rows[] = {{1, false, directionIndex(30, 0), std::sin(15 * M_PI / 32)},
                        {1, true, 0, 1.0},
                        {-1, false, 0, 1.0},
                        {-1, true, 0, 1.0}};
    for (const Row& r : rows) {
        ObjectPtr o = flatTriangle(r.normalY);
        MeshObject* list[1] = {o.get()};
        float best = 0;
        mapAutoPlanarObjects(list, 1, 0.5f, r.absolute, false, &best);
        EXPECT_NEAR(best, r.alignment, 1e-6);
        int elevation = r.direction == 0 ? -32 : 30;
        EXPECT_GE(matchingDirection(o.get(), {0, 1, 2}, elevation, 0.5f), 0) << r.normalY << r.absolute;
        EXPECT_EQ(o->faces[0].tag, 0);
        EXPECT_EQ(o->modified, 1);
    }
}

TEST(AutoPlanarMapping, MarkedFacesInBothEntryPoints)
{
    for (bool clear : {true, false}) {
        ObjectPtr grid = meshtest::flatGrid(3);
        for (int f = 0; f < grid->faceCount; f++) grid->faces[f].normal = {0, 1, 0};
        for (int i = 0; i < grid->vertexCount; i++) grid->vertices[i].uv = {9, 9};
        const int marked[3] = {0, 7, 15};  // faces sharing no vertex with each other's neighbours below
        for (int f : marked) grid->faces[f].select = 1;
        std::vector<bool> used(size_t(grid->vertexCount), false);
        for (int f : marked) {
            for (int k = 0; k < 3; k++) used[size_t(grid->faces[f].v[k])] = true;
        }
        mapAutoPlanarObject(grid.get(), 0.5f, clear);
        for (int f : marked) {
            const int* v = grid->faces[f].v;
            EXPECT_GE(matchingDirection(grid.get(), {v[0], v[1], v[2]}, 30, 0.5f), 0) << f;
        }
        for (int i = 0; i < grid->vertexCount; i++) {
            if (!used[size_t(i)]) {
                EXPECT_EQ(grid->vertices[i].uv.x, 9.0f) << i;
            }
        }
        for (int f = 0; f < grid->faceCount; f++) {
            bool wasMarked = f == 0 || f == 7 || f == 15;
            EXPECT_EQ(grid->faces[f].select, clear ? 0 : (wasMarked ? 1 : 0)) << f;
        }
    }
    // Nothing marked: every face is mapped; the kept marks are then all set.
    ObjectPtr grid = meshtest::flatGrid(1);
    for (int f = 0; f < grid->faceCount; f++) grid->faces[f].normal = {0, 1, 0};
    mapAutoPlanarObject(grid.get(), 0.5f, false);
    EXPECT_EQ(grid->faces[0].select, 1);
    EXPECT_EQ(grid->faces[1].select, 1);
}

TEST(AutoPlanarMapping, SharedVertexKeepsTheLastImprovedFace)
{
    // Face 0 faces +x, face 1 faces -z; they share vertex 0. Face 1's best
    // direction (azimuth pi) comes later in the set than face 0's (pi / 2),
    // so the shared vertex ends with face 1's projection.
    ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {1, 1, 0}}, {{0, 1, 2}, {0, 3, 4}});
    o->faces[0].normal = {1, 0, 0};
    o->faces[1].normal = {0, 0, -1};
    MeshObject* list[1] = {o.get()};
    float best[2];
    mapAutoPlanarObjects(list, 1, 1.0f, false, false, best);
    EXPECT_NEAR(best[0], 1.0f, 1e-6);
    EXPECT_NEAR(best[1], 1.0f, 1e-6);
    // Vertex 0 moves with face 1 (3 and 4 are face 1's alone), not face 0 (1 and 2).
    int second = matchingDirection(o.get(), {3, 4}, 99, 1.0f);
    int first = matchingDirection(o.get(), {1, 2}, 99, 1.0f);
    ASSERT_GE(second, 0);
    ASSERT_GE(first, 0);
    EXPECT_GT(second, first);
    EXPECT_EQ(matchingDirection(o.get(), {0, 3, 4}, 99, 1.0f), second);
}

TEST(AutoPlanarMapping, PlacementTurnsTheFaceBeforeTheChoice)
{
    // A face whose local normal is +x, turned by 90 degrees about z, faces
    // +y or -y in the world: it no longer takes the +x direction.
    ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 2}});
    o->faces[0].normal = {1, 0, 0};
    o->rotation = {0, 0, 90};
    MeshObject* list[1] = {o.get()};
    float best = 0;
    mapAutoPlanarObjects(list, 1, 1.0f, true, false, &best);
    EXPECT_NEAR(best, 1.0f, 1e-5);  // straight down or up is in the |cos| set
    // A non-finite scale changes nothing.
    o->vertices[0].uv = {3, 3};
    mapAutoPlanarObjects(list, 1, NAN, true, false, nullptr);
    EXPECT_EQ(o->vertices[0].uv.x, 3.0f);
}

}  // namespace
