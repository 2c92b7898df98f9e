// The per-face normal steps: robust normals with their corner fallback, the
// plain local and world normals, and the shared-position accumulators.
#include "mesh/face_normals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mesh/vertex_normals.h"
#include "mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

struct RobustCase {
    Vector3 a, b, c;
    bool found;
    Vector3 normal;
};

TEST(RobustFaceNormal, FallsBackToAnotherCorner) {
    const RobustCase cases[] = {
        {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, true, {0, 1, 0}},  // (c - a) x (b - a)
        // a and b closer than the fine tolerance: corners a and b have a zero
        // edge, corner c gives the same orientation.
        {{0, 0, 0}, {0.000009f, 0, 0}, {0, 0, 0.0005f}, true, {0, 1, 0}},
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, false, {0, 0, 0}},
        {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, false, {0, 0, 0}},  // collinear: every corner has parallel edges
    };
    for (const RobustCase& rc : cases) {
        ObjectPtr object = meshtest::makeObject({rc.a, rc.b, rc.c}, {{0, 1, 2}});
        bool found = computeFaceNormalAccumulate(&object->faces[0], object.get());
        const Vector3& n = object->faces[0].normal;
        EXPECT_EQ(found, rc.found);
        EXPECT_NEAR(n.x, rc.normal.x, 1e-5);
        EXPECT_NEAR(n.y, rc.normal.y, 1e-5);
        EXPECT_NEAR(n.z, rc.normal.z, 1e-5);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(object->vertices[i].normal.y, rc.normal.y, 1e-5);
    }
}

TEST(RobustFaceNormal, TheMarkedFormAddsToUnmarkedCornersOnly) {
    ObjectPtr object = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});
    object->vertices[1].mark = -1;
    EXPECT_TRUE(computeFaceNormalAndAccumulate(&object->faces[0], object.get()));
    EXPECT_EQ(object->vertices[0].normal.y, 1.0f);
    EXPECT_EQ(object->vertices[1].normal.y, 0.0f);
    EXPECT_EQ(object->vertices[2].normal.y, 1.0f);
}

TEST(PlainFaceNormal, LocalAndWorld) {
    ObjectPtr object = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 2, 1}});
    EXPECT_TRUE(computeFaceLocalNormal(&object->faces[0], object.get()));
    EXPECT_EQ(object->faces[0].normal.y, -1.0f);
    object->vertices[0].world = {0, 0, 0};
    object->vertices[1].world = {0, 2, 0};
    object->vertices[2].world = {0, 0, 2};
    EXPECT_TRUE(computeFaceWorldNormal(&object->faces[0], object.get()));
    EXPECT_EQ(object->faces[0].worldNormal.x, 1.0f);
    // A degenerate face gets (0, 0, 0), never a non-number.
    ObjectPtr line = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}});
    computeFaceLocalNormal(&line->faces[0], line.get());
    EXPECT_EQ(line->faces[0].normal.x, 0.0f);
    EXPECT_FALSE(std::isnan(line->faces[0].normal.y));
}

// A seam: vertices 0 and 3 share a position, each used by its own face.
ObjectPtr seamPair() {
    ObjectPtr object = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}, {0, 1, 0}},
                                            {{0, 2, 1}, {3, 4, 2}});
    computePositionKeys(object.get());
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].flag = 1;
    return object;
}

TEST(SharedFaceNormal, VerticesAtOnePositionReceiveEachOthersFaces) {
    ObjectPtr object = seamPair();
    accumulateFaceNormalShared(&object->faces[0], object.get());
    accumulateFaceNormalShared(&object->faces[1], object.get());
    // Face 0 is (0, -1, 0), face 1 (-1, 0, 0): both reach vertices 0 and 3.
    for (int v : {0, 3}) {
        EXPECT_EQ(object->vertices[v].normal.x, -1.0f);
        EXPECT_EQ(object->vertices[v].normal.y, -1.0f);
        EXPECT_EQ(object->vertices[v].mark, 2);
    }
    EXPECT_EQ(object->vertices[2].mark, 2);  // a corner of both faces
    EXPECT_EQ(object->vertices[4].mark, 1);
}

TEST(SharedFaceNormal, AnUnflaggedVertexReceivesNothing) {
    ObjectPtr object = seamPair();
    object->vertices[3].flag = 0;
    accumulateFaceNormalShared(&object->faces[0], object.get());
    EXPECT_EQ(object->vertices[3].normal.y, 0.0f);
    EXPECT_EQ(object->vertices[3].mark, 0);
}

TEST(SharedFaceNormal, AWholeWindowEqualsThePlainSearch) {
    ObjectPtr plain = seamPair();
    ObjectPtr window = seamPair();
    window->sortWindow = -1;
    for (int f = 0; f < 2; f++) {
        accumulateFaceNormalShared(&plain->faces[f], plain.get());
        accumulateFaceNormalSharedWindow(&window->faces[f], window.get());
    }
    for (int i = 0; i < plain->vertexCount; i++) {
        EXPECT_EQ(plain->vertices[i].normal.x, window->vertices[i].normal.x);
        EXPECT_EQ(plain->vertices[i].normal.y, window->vertices[i].normal.y);
        EXPECT_EQ(plain->vertices[i].mark, window->vertices[i].mark);
    }
    // A window of 0 looks only between the face's own corners.
    ObjectPtr narrow = seamPair();
    narrow->sortWindow = 0;
    accumulateFaceNormalSharedWindow(&narrow->faces[0], narrow.get());  // corners 0 to 2: not vertex 3
    EXPECT_EQ(narrow->vertices[3].mark, 0);
}

TEST(SharedFaceNormal, TheCoincidentTableListsTheCandidates) {
    ObjectPtr object = seamPair();
    std::vector<int32_t> table(static_cast<size_t>(object->vertexCount) * 32, -1);
    table[0 * 32] = 3;  // vertex 0 lists vertex 3 ...
    table[3 * 32] = 0;
    table[1 * 32] = 4;  // ... and a table may join what positions do not
    object->coincidentVertices = table.data();
    accumulateFaceNormalShared(&object->faces[0], object.get());
    EXPECT_EQ(object->vertices[3].mark, 1);
    EXPECT_EQ(object->vertices[4].mark, 1);
    EXPECT_EQ(object->vertices[0].mark, 1);  // each vertex once per face
    object->coincidentVertices = nullptr;
}

TEST(SharedFaceNormal, ADegenerateFaceGivesAZeroNormal) {
    ObjectPtr object = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}});
    computePositionKeys(object.get());
    for (int i = 0; i < 3; i++) object->vertices[i].flag = 1;
    accumulateFaceNormalShared(&object->faces[0], object.get());
    EXPECT_EQ(object->faces[0].normal.x, 0.0f);
    EXPECT_EQ(object->faces[0].normal.y, 0.0f);
    EXPECT_EQ(object->faces[0].normal.z, 0.0f);
    for (int i = 0; i < 3; i++) EXPECT_FALSE(std::isnan(object->vertices[i].normal.x));
}

}  // namespace
