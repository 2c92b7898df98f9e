// The slice sort along the longest axis of the box.
#include "mesh/mesh_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <vector>

#include "mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

// A strip of n quads along x from 0 to `length` (z from 0 to `depth`), two
// faces each, each quad on four vertices of its own, quads listed in the
// given order of their x position.
ObjectPtr strip(int n, float length, float depth, const std::vector<int>& order)
{
    std::vector<Vector3> p;
    std::vector<meshtest::Tri> f;
    float w = length / static_cast<float>(n);
    for (int q : order) {
        int base = static_cast<int>(p.size());
        float x = static_cast<float>(q) * w;
        p.push_back({x, 0, 0});
        p.push_back({x + w, 0, 0});
        p.push_back({x + w, 0, depth});
        p.push_back({x, 0, depth});
        f.push_back({base, base + 1, base + 2});
        f.push_back({base, base + 2, base + 3});
    }
    return meshtest::makeObject(p, f);
}

std::vector<int> shuffled(int n)
{
    std::vector<int> order(n);
    for (int i = 0; i < n; i++) order[i] = (i * 53) % n;
    return order;
}

using Corners = std::vector<std::tuple<float, float, float>>;

Corners faceCorners(const MeshObject* object)
{
    Corners corners;
    for (int i = 0; i < object->faceCount; i++) {
        for (int k = 0; k < 3; k++) {
            const Vector3& p = object->vertices[object->faces[i].v[k]].pos;
            corners.emplace_back(p.x, p.y, p.z);
        }
    }
    std::sort(corners.begin(), corners.end());
    return corners;
}

TEST(LongestAxisSort, SmallObjectsStayInTheirOrder)
{
    ObjectPtr object = strip(63, 10, 4, shuffled(63));  // 252 vertices
    ObjectPtr before(MeshObject_duplicate(object.get()));
    ASSERT_LT(object->vertexCount, kMeshSortMinVertices);
    EXPECT_EQ(sortVerticesAlongLongestAxis(object.get()), object->vertexCount);
    EXPECT_EQ(std::memcmp(object->vertices, before->vertices, sizeof(MeshVertex) * object->vertexCount), 0);
}

TEST(LongestAxisSort, OrdersVerticesAlongXAndKeepsFacesConsistent)
{
    ObjectPtr object = strip(128, 10, 4, shuffled(128));  // flat in y = 0, x extent 10, z extent 4
    MeshObject_allocateKeys(object.get(), 2);
    for (int k = 0; k < 2; k++) {
        for (int i = 0; i < object->vertexCount; i++) {
            object->keys[k][i].pos = object->vertices[i].pos;
            object->keys[k][i].normal = {static_cast<float>(k), 0, 0};
        }
    }
    object->vertexExtraA = new Vector3[object->vertexCount]();
    for (int i = 0; i < object->vertexCount; i++) object->vertexExtraA[i] = object->vertices[i].pos;
    Corners before = faceCorners(object.get());
    int window = sortVerticesAlongLongestAxis(object.get());
    EXPECT_GE(window, 1);
    EXPECT_LT(window, object->vertexCount);
    for (int i = 1; i < object->vertexCount; i++) {
        EXPECT_LE(object->vertices[i - 1].pos.x, object->vertices[i].pos.x + 10.0f / 511.0f * 2) << i;
    }
    for (int i = 1; i < object->faceCount; i++) EXPECT_LE(object->faces[i - 1].size, object->faces[i].size + 0.05f);
    for (int i = 0; i < object->faceCount; i++) {
        for (int k = 0; k < 3; k++) EXPECT_EQ(object->faces[i].vp[k], &object->vertices[object->faces[i].v[k]]);
    }
    EXPECT_EQ(faceCorners(object.get()), before);
    for (int i = 0; i < object->vertexCount; i++) {  // keys and extras follow the vertices
        EXPECT_EQ(object->keys[1][i].pos.x, object->vertices[i].pos.x);
        EXPECT_EQ(object->keys[1][i].normal.x, 1.0f);
        EXPECT_EQ(object->vertexExtraA[i].z, object->vertices[i].pos.z);
    }
}

// Moving the vertices renumbers the corners and sets every face's vertex
// pointers as refreshFaceVertexPointers does, over pointers left stale: a
// corner outside the array keeps its index and gets no pointer.
TEST(LongestAxisSort, MovedVerticesLeaveEveryPointerOnItsCornerAndNoneOutsideTheArray)
{
    ObjectPtr object = strip(128, 10, 4, shuffled(128));
    const int n = object->vertexCount;
    object->faces[3].v[1] = -1;
    object->faces[3].tag = 1;
    object->faces[7].v[2] = n + 5;
    object->faces[7].tag = 2;
    for (int i = 0; i < object->faceCount; i++)
        for (int k = 0; k < 3; k++) object->faces[i].vp[k] = &object->vertices[0];  // stale
    ObjectPtr before(MeshObject_duplicate(object.get()));
    sortVerticesAlongLongestAxis(object.get());
    int moved = 0;
    for (int i = 0; i < n; i++) moved += object->vertices[i].pos.x != before->vertices[i].pos.x ? 1 : 0;
    ASSERT_GT(moved, 0);
    int found = 0;
    for (int i = 0; i < object->faceCount; i++) {  // the faces move too: found by their tags
        if (object->faces[i].tag == 1) {
            EXPECT_EQ(object->faces[i].v[1], -1);
        }
        if (object->faces[i].tag == 2) {
            EXPECT_EQ(object->faces[i].v[2], n + 5);
        }
        found += object->faces[i].tag != 0 ? 1 : 0;
    }
    EXPECT_EQ(found, 2);
    for (int i = 0; i < object->faceCount; i++) {
        for (int k = 0; k < 3; k++) {
            const int v = object->faces[i].v[k];
            EXPECT_EQ(object->faces[i].vp[k], v >= 0 && v < n ? &object->vertices[v] : nullptr) << i << " " << k;
        }
    }
}

TEST(LongestAxisSort, CoincidentVerticesLandInOneSliceInTheirOldOrder)
{
    ObjectPtr object = strip(128, 10, 4, shuffled(128));
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].work = static_cast<int16_t>(i);
    sortVerticesAlongLongestAxis(object.get());
    for (int i = 1; i < object->vertexCount; i++) {
        const MeshVertex& a = object->vertices[i - 1];
        const MeshVertex& b = object->vertices[i];
        // Within one slice the old order holds; vertices at one position
        // (x equal) always share a slice.
        if (a.pos.x == b.pos.x) {
            EXPECT_LT(a.work, b.work) << i;
        }
    }
}

TEST(LongestAxisSort, ChoosesTheLongestAxisWithTiesToX)
{
    ObjectPtr cube = meshtest::flatGrid(16);  // 17 x 17 vertices, x and z both 16: x
    for (int i = 0; i < cube->vertexCount; i++) std::swap(cube->vertices[i].pos.x, cube->vertices[i].pos.z);
    sortVerticesAlongLongestAxis(cube.get());
    for (int i = 1; i < cube->vertexCount; i++) EXPECT_LE(cube->vertices[i - 1].pos.x, cube->vertices[i].pos.x);
}

TEST(LongestAxisSort, FacesWithOneCentreDoNotMove)
{
    // 300 vertices, every face centred at x = 1 on the x axis (the longest).
    std::vector<Vector3> p;
    std::vector<meshtest::Tri> f;
    for (int i = 0; i < 100; i++) {
        float z = static_cast<float>(i) * 0.01f;
        p.push_back({0, 0, z});
        p.push_back({2, 0, z});
        p.push_back({1, 0.5f, z});
        f.push_back({3 * i, 3 * i + 1, 3 * i + 2});
    }
    ObjectPtr object = meshtest::makeObject(p, f);
    ObjectPtr before(MeshObject_duplicate(object.get()));
    EXPECT_EQ(sortVerticesAlongLongestAxis(object.get()), object->vertexCount);
    EXPECT_EQ(std::memcmp(object->vertices, before->vertices, sizeof(MeshVertex) * object->vertexCount), 0);
    for (int i = 0; i < object->faceCount; i++) EXPECT_FLOAT_EQ(object->faces[i].size, 1.0f);
}

TEST(FaceSearchSort, TheEdgeRatioWidensTheWindow)
{
    // 128 quads of width 1/128 and depth 1 along x, plus one long face of
    // length 350 / 128 on the far end: the longest edge is 350 times the
    // shortest.
    ObjectPtr object = strip(128, 1, 1, shuffled(128));
    ObjectPtr plain(MeshObject_duplicate(object.get()));
    int window = sortMeshForFaceSearch(plain.get());
    ASSERT_GE(window, 1);
    MeshObject* grown = newMeshObject();
    float w = 1.0f / 128.0f;
    MeshObject_allocate(grown, object->vertexCount + 3, object->faceCount + 1);
    std::memcpy(grown->vertices, object->vertices, sizeof(MeshVertex) * object->vertexCount);
    std::memcpy(static_cast<void*>(grown->faces), object->faces, sizeof(MeshFace) * object->faceCount);
    int base = object->vertexCount;
    grown->vertices[base].pos = {1, 0, 0};
    grown->vertices[base + 1].pos = {1 + 350 * w, 0, 0};
    grown->vertices[base + 2].pos = {1, 0, w};
    setIntTriple(grown->faces[object->faceCount].v, base, base + 1, base + 2);
    refreshFaceVertexPointers(grown);
    ObjectPtr wide(grown);
    int widened = sortMeshForFaceSearch(wide.get());
    EXPECT_GE(widened, 3);
    EXPECT_EQ(widened % 3, 0);  // the ratio over 100 is 3
    // The axis coordinate of every vertex is in its posKey as a float.
    for (int i = 0; i < wide->vertexCount; i++) {
        float x;
        std::memcpy(&x, &wide->vertices[i].posKey, sizeof x);
        EXPECT_EQ(x, wide->vertices[i].pos.x);
    }
}

// The object's records with each vertex pointer as its corner's index in
// the object's own vertex array (-1 for null), so that two objects compare
// byte for byte.
struct Records {
    std::vector<unsigned char> vertices, faces;
};

Records recordsOf(const MeshObject* object)
{
    Records r;
    const std::size_t nv = static_cast<std::size_t>(std::max(object->vertexCount, 0));
    const std::size_t nf = static_cast<std::size_t>(std::max(object->faceCount, 0));
    r.vertices.resize(nv * sizeof(MeshVertex));
    if (nv > 0) std::memcpy(r.vertices.data(), object->vertices, r.vertices.size());
    r.faces.resize(nf * sizeof(MeshFace));
    for (std::size_t f = 0; f < nf; f++) {
        MeshFace face;
        std::memcpy(static_cast<void*>(&face), &object->faces[f], sizeof face);
        for (int k = 0; k < 3; k++)
            face.vp[k] = reinterpret_cast<MeshVertex*>(face.vp[k] ? face.vp[k] - object->vertices : -1);
        std::memcpy(r.faces.data() + f * sizeof(MeshFace), &face, sizeof face);
    }
    return r;
}

TEST(SortedCopy, GivesTheCopySortedAfterwardsAndLeavesTheSourceAlone)
{
    // Objects for every way the sort takes: moving vertices and faces,
    // leaving both in their order, too few vertices, face centres in one
    // place, morph keys (through the copy and the sort), a corner outside the
    // array and a position that is not a number.
    struct Case {
        const char* name;
        ObjectPtr object;
    };
    std::vector<Case> cases;
    cases.push_back({"shuffled strip", strip(300, 10, 4, shuffled(300))});
    std::vector<int> inOrder(300);
    for (int i = 0; i < 300; i++) inOrder[i] = i;
    cases.push_back({"strip in order", strip(300, 10, 4, inOrder)});
    cases.push_back({"small strip", strip(63, 10, 4, shuffled(63))});
    {
        // Faces symmetric about x = 0, spread along x: one centre on the axis.
        std::vector<Vector3> p;
        std::vector<meshtest::Tri> f;
        for (int i = 0; i < 100; i++) {
            const float a = 1.0f + 0.1f * static_cast<float>(i);
            const int base = static_cast<int>(p.size());
            p.push_back({-a, 0, 0});
            p.push_back({a, 0, 0});
            p.push_back({0, 0.5f, 1});
            f.push_back({base, base + 1, base + 2});
        }
        cases.push_back({"one face centre", meshtest::makeObject(p, f)});
    }
    {
        ObjectPtr keyed = strip(300, 10, 4, shuffled(300));
        MeshObject_allocateKeys(keyed.get(), 2);
        for (int k = 0; k < 2; k++)
            for (int i = 0; i < keyed->vertexCount; i++) keyed->keys[k][i].pos = {float(i), float(k), 0};
        cases.push_back({"morph keys", std::move(keyed)});
    }
    {
        ObjectPtr outside = strip(300, 10, 4, shuffled(300));
        outside->faces[7].v[1] = outside->vertexCount + 5;
        outside->faces[9].v[2] = -1;
        cases.push_back({"corner outside", std::move(outside)});
    }
    {
        ObjectPtr nan = strip(300, 10, 4, shuffled(300));
        nan->vertices[11].pos.y = std::nanf("");
        cases.push_back({"not a number", std::move(nan)});
    }
    for (Case& c : cases) {
        MeshObject* source = c.object.get();
        std::snprintf(source->name, kMeshNameSize, "%s", c.name);
        source->position = {1, 2, 3};
        for (int f = 0; f < source->faceCount; f++) source->faces[f].group = f;
        const Records before = recordsOf(source);
        ObjectPtr expected(MeshObject_duplicate(source));
        const int expectedWindow = sortVerticesAlongLongestAxis(expected.get());
        int window = -1;
        ObjectPtr copy(sortedCopyAlongLongestAxis(source, &window));
        ASSERT_TRUE(copy) << c.name;
        EXPECT_EQ(window, expectedWindow) << c.name;
        ASSERT_EQ(copy->vertexCount, expected->vertexCount) << c.name;
        ASSERT_EQ(copy->faceCount, expected->faceCount) << c.name;
        const Records got = recordsOf(copy.get()), want = recordsOf(expected.get());
        EXPECT_TRUE(got.vertices == want.vertices) << c.name;
        EXPECT_TRUE(got.faces == want.faces) << c.name;
        EXPECT_STREQ(copy->name, expected->name) << c.name;
        EXPECT_EQ(copy->kind, expected->kind) << c.name;
        EXPECT_EQ(copy->position.z, expected->position.z) << c.name;
        EXPECT_EQ(copy->keyCount, expected->keyCount) << c.name;
        for (int k = 0; k < copy->keyCount && k < expected->keyCount; k++)
            EXPECT_EQ(0, std::memcmp(copy->keys[k], expected->keys[k], sizeof(KeyVertex) * copy->vertexCount))
                << c.name;
        const Records after = recordsOf(source);
        EXPECT_TRUE(after.vertices == before.vertices && after.faces == before.faces) << c.name;
        // Sorting the sorted copy again moves nothing and finds the same
        // window (the boolean welds such a copy, whose weld sorts it again).
        EXPECT_EQ(sortVerticesAlongLongestAxis(copy.get()), window) << c.name;
        const Records again = recordsOf(copy.get());
        EXPECT_TRUE(again.vertices == got.vertices && again.faces == got.faces) << c.name;
    }
    int window = -1;
    EXPECT_EQ(sortedCopyAlongLongestAxis(nullptr, &window), nullptr);
    EXPECT_EQ(window, 0);
}

}  // namespace
