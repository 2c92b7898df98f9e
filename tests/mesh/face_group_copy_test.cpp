// The labelling that hands back its neighbour search's sorted copy: the same
// labelled object, and the copy that copying the labelled object and sorting
// it along its longest axis gives, field for field.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "mesh/face_groups.h"
#include "mesh/mesh_sort.h"
#include "tests/mesh/mesh_compare.h"
#include "tests/mesh/mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

// The labelled objects and the copies: the same fields, and the same flags.
void expectSameObjects(const MeshObject* a, const MeshObject* b)
{
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->modified, b->modified);
    EXPECT_EQ(a->neighboursReady, b->neighboursReady);
    meshtest::expectSameMesh(a, b, true);
}

// Points on a coarse lattice (many within the tolerance of one another, so
// the welded table joins faces), corners outside the array now and then, a
// few positions not finite, every vertex and face field given a value of its
// own, and two morph keys.
ObjectPtr randomObject(std::mt19937& rng, int vertices, int faces)
{
    std::uniform_int_distribution<int> lattice(0, 5), jitter(0, 3), corner(-1, vertices), pick(0, 29);
    std::vector<Vector3> points;
    for (int i = 0; i < vertices; i++) {
        Vector3 p{lattice(rng) * 0.1f, lattice(rng) * 0.1f, lattice(rng) * 0.3f};
        p.x += jitter(rng) * 1e-6f;
        if (pick(rng) == 0) p.y = std::numeric_limits<float>::quiet_NaN();
        points.push_back(p);
    }
    std::vector<meshtest::Tri> corners;
    for (int f = 0; f < faces; f++) corners.push_back({corner(rng), corner(rng), corner(rng)});
    ObjectPtr object = meshtest::makeObject(points, corners);
    for (int i = 0; i < object->vertexCount; i++) {
        MeshVertex& v = object->vertices[i];
        v.pos2 = {float(i), 2.0f * i, 3.0f};
        v.uv = {0.01f * i, 0.5f};
        v.mark = i % 7;
        v.flag = i % 5;
        v.work = static_cast<int16_t>(i % 11);
        v.posKey = 3 * i;
        v.altAlpha = 0.25f;
    }
    for (int f = 0; f < object->faceCount; f++) {
        MeshFace& face = object->faces[f];
        face.tag = f % 3;
        face.group = 1000 + f;
        face.cornerUV[0] = {0.5f * f, 1.0f};
        face.texture = static_cast<int16_t>(f % 4);
        face.select = static_cast<int16_t>(f % 2);
        face.size = 7.0f;
    }
    MeshObject_allocateKeys(object.get(), 2);
    for (int key = 0; key < 2; key++)
        for (int i = 0; i < object->vertexCount; i++) object->keys[key][i] = {{float(key), float(i), 0.0f}, {0, 1, 0}};
    return object;
}

TEST(FaceGroupCopy, GivesTheLabelledObjectAndItsSortedCopy)
{
    std::mt19937 rng(20261219);
    std::vector<ObjectPtr> sources;
    sources.push_back(meshtest::uvSphere(1.0f, 6, 8));  // under 256 vertices: no sort
    sources.push_back(meshtest::cubeSphere(1.0f, 12));  // sorted, one group
    sources.push_back(meshtest::flatGrid(24));
    for (int vertices : {40, 300, 900}) sources.push_back(randomObject(rng, vertices, 2 * vertices));
    {
        ObjectPtr twoParts = meshtest::cubeSphere(1.0f, 10);  // with a second sphere's faces: two groups
        ObjectPtr other = meshtest::cubeSphere(0.5f, 10);
        std::vector<Vector3> points;
        std::vector<meshtest::Tri> corners;
        for (const MeshObject* o : {twoParts.get(), other.get()}) {
            const int base = static_cast<int>(points.size());
            const float shift = base > 0 ? 5.0f : 0.0f;  // the second sphere apart from the first
            for (int i = 0; i < o->vertexCount; i++) {
                const Vector3 p = o->vertices[i].pos;
                points.push_back({p.x + shift, p.y, p.z});
            }
            for (int f = 0; f < o->faceCount; f++)
                corners.push_back({o->faces[f].v[0] + base, o->faces[f].v[1] + base, o->faces[f].v[2] + base});
        }
        sources.push_back(meshtest::makeObject(points, corners));
    }
    {
        // Every face on vertices of its own at shared positions: the weld
        // joins them all and no face collapses (the table over the
        // representatives joins the faces into one group).
        ObjectPtr grid = meshtest::flatGrid(20);
        std::vector<Vector3> points;
        std::vector<meshtest::Tri> corners;
        for (int f = 0; f < grid->faceCount; f++) {
            const int base = static_cast<int>(points.size());
            for (int k = 0; k < 3; k++) points.push_back(grid->vertices[grid->faces[f].v[k]].pos);
            corners.push_back({base, base + 1, base + 2});
        }
        sources.push_back(meshtest::makeObject(points, corners));
        // A sliver whose two corners the weld makes one: the table falls
        // back to the per-vertex lists of a welded object.
        ObjectPtr sphere = meshtest::cubeSphere(1.0f, 12);
        points.clear();
        corners.clear();
        for (int i = 0; i < sphere->vertexCount; i++) points.push_back(sphere->vertices[i].pos);
        for (int f = 0; f < sphere->faceCount; f++)
            corners.push_back({sphere->faces[f].v[0], sphere->faces[f].v[1], sphere->faces[f].v[2]});
        const Vector3 p = points[static_cast<std::size_t>(corners[0].a)];
        points.push_back({p.x + 1e-6f, p.y, p.z});
        corners.push_back({corners[0].a, static_cast<int>(points.size()) - 1, corners[0].b});
        sources.push_back(meshtest::makeObject(points, corners));
    }
    for (std::size_t n = 0; n < sources.size(); n++) {
        SCOPED_TRACE(testing::Message() << "source " << n << ", " << sources[n]->vertexCount << " vertices");
        ObjectPtr labelled(MeshObject_duplicate(sources[n].get())), shared(MeshObject_duplicate(sources[n].get()));
        labelFaceGroups(labelled.get());
        ObjectPtr expected(MeshObject_duplicate(labelled.get()));
        sortVerticesAlongLongestAxis(expected.get());
        ObjectPtr copy(labelFaceGroupsWithSortedCopy(shared.get()));
        expectSameObjects(labelled.get(), shared.get());
        expectSameObjects(expected.get(), copy.get());
        int groups = 0;
        for (int f = 0; f < copy->faceCount; f++) groups = std::max(groups, copy->faces[f].group);
        EXPECT_GE(groups, 1);
    }
}

TEST(FaceGroupCopy, AnObjectWithoutFacesGivesItsPlainCopy)
{
    ObjectPtr object = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {});
    ObjectPtr copy(labelFaceGroupsWithSortedCopy(object.get()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->faceCount, 0);
    EXPECT_EQ(copy->vertexCount, 3);
    EXPECT_EQ(labelFaceGroupsWithSortedCopy(nullptr), nullptr);
}

}  // namespace
