// A weld's result welded again with tolerances no larger: when
// weldLeavesVerticesApart admits the first weld's source, the second weld's
// search finds nothing, and weldMeshOfVerticesApart (and the simplify pass
// built on it) give what weldMesh (and simplifyMeshOnce) give, bit for bit.
// Sources it cannot vouch for (a selected face, a position that is not
// finite, a box too small for the sort's slices) are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "mesh/mesh_decimation.h"
#include "mesh/mesh_weld.h"
#include "mesh/sphere_primitives.h"
#include "tests/mesh/mesh_compare.h"
#include "tests/mesh/mesh_fixtures.h"

namespace {

using meshtest::expectSameMesh;
using meshtest::ObjectPtr;

// Separate triangles on a lattice of `spacing`, corners often moved by less
// than the weld tolerance (so the first weld merges many), texture
// coordinates that sometimes differ or are NaN.
ObjectPtr latticeTriangles(std::mt19937& rng, int faces, float spacing)
{
    std::uniform_int_distribution<int> lattice(0, 6), jitter(0, 3), pick(0, 19);
    std::vector<Vector3> points;
    std::vector<meshtest::Tri> corners;
    for (int f = 0; f < faces; f++) {
        for (int c = 0; c < 3; c++)
            points.push_back({lattice(rng) * spacing + jitter(rng) * 2e-6f, lattice(rng) * spacing,
                              lattice(rng) * spacing + jitter(rng) * 1e-6f});
        corners.push_back({3 * f, 3 * f + 1, 3 * f + 2});
    }
    ObjectPtr object = meshtest::makeObject(points, corners);
    for (int i = 0; i < object->vertexCount; i++)
        object->vertices[i].uv = {pick(rng) < 3 ? 0.5f : 0.0f,
                                  pick(rng) == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.0f};
    for (int f = 0; f < object->faceCount; f++) object->faces[f].group = f % 5;
    return object;
}

TEST(WeldApart, AnAdmittedWeldsResultWeldsAgainWithoutASearchAsWeldMeshWelds)
{
    struct Case {
        int faces;
        float spacing;
        bool sphere;
    } cases[] = {
        {40, 0.25f, false},                                             // fewer than 256 vertices: no sort
        {150, 0.25f, false},                                            // 450 vertices, sorted
        {600, 0.25f, false}, {600, 2.0f, false}, {1200, 0.02f, false},  // a box of 0.12, crowded
        {0, 0.0f, true},                                                // the bench's kind of operand
    };
    std::mt19937 rng(41);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.faces << " faces, spacing " << c.spacing);
        ObjectPtr source;
        if (c.sphere) {
            source.reset(newMeshObject());
            buildSeamlessSphereMesh(source.get(), 1.0f, 50);
        } else {
            source = latticeTriangles(rng, c.faces, c.spacing);
        }
        ASSERT_TRUE(weldLeavesVerticesApart(source.get(), toleranceSmall));
        ObjectPtr first(weldMeshForReweld(source.get(), toleranceSmall, toleranceMedium));
        ASSERT_TRUE(first);
        ObjectPtr a(MeshObject_duplicate(first.get())), b(MeshObject_duplicate(first.get()));
        ObjectPtr plain(weldMesh(a.get(), toleranceSmall, 0.001f));
        ObjectPtr apart(weldMeshOfVerticesApart(b.get(), toleranceSmall, 0.001f));
        ASSERT_TRUE(plain && apart);
        EXPECT_EQ(plain->vertexCount, first->vertexCount);  // the search found nothing to merge
        expectSameMesh(plain.get(), apart.get(), true);
        // Both sources are left alike (sorted, NaN texture coordinates zeroed).
        expectSameMesh(a.get(), b.get(), true);

        ObjectPtr c1(MeshObject_duplicate(first.get())), c2(MeshObject_duplicate(first.get()));
        ObjectPtr c3(MeshObject_duplicate(first.get()));
        ObjectPtr simplified(simplifyMeshOnce(c1.get())), simplifiedApart(simplifyMeshOnceOfVerticesApart(c2.get()));
        ObjectPtr simplifiedTaking(simplifyMeshOnceTakingVerticesApart(c3.get()));
        ASSERT_TRUE(simplified && simplifiedApart && simplifiedTaking);
        expectSameMesh(simplified.get(), simplifiedApart.get(), true);
        expectSameMesh(simplified.get(), simplifiedTaking.get(), true);
        EXPECT_EQ(c3->vertexCount, 0);  // its arrays went to the weld
    }
}

void expectSameFaceNormals(const MeshObject* a, const MeshObject* b)
{
    ASSERT_EQ(a->faceCount, b->faceCount);
    int differing = 0;
    for (int f = 0; f < a->faceCount; f++)
        differing += meshtest::sameBits(a->faces[f].normal, b->faces[f].normal) ? 0 : 1;
    EXPECT_EQ(differing, 0);
}

// The welds for a re-mesh give the plain welds' objects but for the vertex
// normals (all normals with morph keys), and the taking weld leaves its
// source without arrays (a copy with keys): faces with a repeated corner or
// a corner outside the vertex array dropped, NaN texture coordinates kept,
// a text, a kind of points, fewer than 256 vertices and more.
TEST(WeldApart, TheWeldsForARemeshGiveThePlainWeldsButTheVertexNormals)
{
    struct Case {
        const char* what;
        int faces;
        bool badFaces, keys, text, points;
    } cases[] = {
        {"small", 40, false, false, false, false},      {"sorted", 400, false, false, false, false},
        {"bad faces", 400, true, false, false, false},  {"morph keys", 400, false, true, false, false},
        {"text, points", 300, true, false, true, true},
    };
    std::mt19937 rng(77);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectPtr source = latticeTriangles(rng, c.faces, 0.25f);
        ObjectPtr first(weldMeshForReweld(source.get(), toleranceSmall, toleranceMedium));
        ASSERT_TRUE(first);
        if (c.badFaces) {
            for (int f = 3; f < first->faceCount; f += 11) first->faces[f].v[1] = first->faces[f].v[2];
            for (int f = 5; f < first->faceCount; f += 13) first->faces[f].v[0] = first->vertexCount + f;
        }
        if (c.keys) {
            MeshObject_allocateKeys(first.get(), 2);
            for (int key = 0; key < 2; key++)
                for (int i = 0; i < first->vertexCount; i++)
                    first->keys[key][i] = KeyVertex{first->vertices[i].pos, {0.0f, 0.0f, 1.0f}};
        }
        if (c.text) MeshObject_setText(first.get(), "NOTE", 4);
        if (c.points) first->kind = kMeshKindPoints;
        for (int i = 0; i < first->vertexCount; i++) first->vertices[i].normal = {0.25f, 0.5f, 0.75f};

        ObjectPtr a(MeshObject_duplicate(first.get())), b(MeshObject_duplicate(first.get()));
        ObjectPtr apart(weldMeshOfVerticesApart(a.get(), toleranceSmall, 0.001f));
        ObjectPtr taking(weldMeshOfVerticesApartTakingForRemesh(b.get(), toleranceSmall, 0.001f));
        ASSERT_TRUE(apart && taking);
        expectSameMesh(apart.get(), taking.get(), c.keys);
        expectSameFaceNormals(apart.get(), taking.get());
        EXPECT_STREQ(apart->name, taking->name);
        EXPECT_EQ(taking->text != nullptr, c.text);
        EXPECT_EQ(b->vertexCount, c.keys ? first->vertexCount : 0);
        if (!c.keys) {
            EXPECT_TRUE(meshtest::sameBits(taking->vertices[0].normal, first->vertices[0].normal));
        }

        ObjectPtr d(MeshObject_duplicate(first.get())), e(MeshObject_duplicate(first.get()));
        ObjectPtr plain(weldMesh(d.get(), toleranceSmall, 0.001f));
        ObjectPtr forRemesh(weldMeshForRemesh(e.get(), toleranceSmall, 0.001f));
        ASSERT_TRUE(plain && forRemesh);
        expectSameMesh(plain.get(), forRemesh.get(), c.keys);
        expectSameFaceNormals(plain.get(), forRemesh.get());
        expectSameMesh(d.get(), e.get(), true);  // both sources are left alike
    }
}

// The welds for a source deleted next read the source in the sort's order
// instead of moving it: weldMeshForReweld's and weldMeshForRemesh's objects
// (and simplifyMeshOnce's) bit for bit, the source's vertices left where
// they were (reordered as usual when it has morph keys).
TEST(WeldApart, TheReweldOfASourceDeletedNextReadsItInPlaceAndGivesTheReweld)
{
    struct Case {
        const char* what;
        int faces;
        float spacing;
        bool shuffle, badFaces, select, keys;
    } cases[] = {
        {"under 256 vertices", 40, 0.25f, true, false, false, false},
        {"sorted", 400, 0.25f, false, false, false, false},
        {"faces shuffled", 400, 0.25f, true, false, false, false},
        {"bad faces", 400, 0.25f, true, true, false, false},
        {"selected faces", 400, 0.25f, true, false, true, false},
        {"centres within the tolerance", 400, 0.0001f, true, false, false, false},
        {"morph keys", 400, 0.25f, true, false, false, true},
    };
    std::mt19937 rng(2026);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectPtr source = latticeTriangles(rng, c.faces, c.spacing);
        if (c.shuffle) {
            std::vector<MeshFace> faces(source->faces, source->faces + source->faceCount);
            std::shuffle(faces.begin(), faces.end(), rng);
            std::copy(faces.begin(), faces.end(), source->faces);
        }
        if (c.badFaces) {
            for (int f = 3; f < source->faceCount; f += 11) source->faces[f].v[1] = source->faces[f].v[2];
            for (int f = 5; f < source->faceCount; f += 13) source->faces[f].v[0] = -1 - f;
            for (int f = 7; f < source->faceCount; f += 17) source->faces[f].v[2] = source->vertexCount + f;
        }
        if (c.select)
            for (int f = 0; f < source->faceCount; f += 3) source->faces[f].select = 1;
        if (c.keys) {
            MeshObject_allocateKeys(source.get(), 2);
            for (int key = 0; key < 2; key++)
                for (int i = 0; i < source->vertexCount; i++)
                    source->keys[key][i] = KeyVertex{source->vertices[i].pos, {0.0f, float(key), 1.0f}};
        }
        for (int i = 0; i < source->vertexCount; i++) source->vertices[i].normal = {0.25f, 0.5f, float(i)};
        refreshFaceVertexPointers(source.get());
        ObjectPtr a(MeshObject_duplicate(source.get())), b(MeshObject_duplicate(source.get()));
        ObjectPtr reweld(weldMeshForReweld(a.get(), toleranceSmall, toleranceMedium));
        ObjectPtr inPlace(weldMeshForReweldBeforeDeleting(b.get(), toleranceSmall, toleranceMedium));
        ASSERT_TRUE(reweld && inPlace);
        expectSameMesh(reweld.get(), inPlace.get(), true);
        expectSameFaceNormals(reweld.get(), inPlace.get());
        // Read in place: every vertex where it was (the reweld's source moved
        // when it had 256 vertices or more).
        const MeshObject* left = c.keys ? a.get() : source.get();
        ASSERT_EQ(b->vertexCount, left->vertexCount);
        int moved = 0;
        for (int i = 0; i < b->vertexCount; i++)
            moved += meshtest::sameBits(b->vertices[i].pos, left->vertices[i].pos) ? 0 : 1;
        EXPECT_EQ(moved, 0);

        // The face-normal weld for a re-mesh and the simplify pass built on
        // it, likewise.
        ObjectPtr d(MeshObject_duplicate(source.get())), e(MeshObject_duplicate(source.get()));
        ObjectPtr forRemesh(weldMeshForRemesh(d.get(), toleranceSmall, 0.001f));
        ObjectPtr forRemeshInPlace(weldMeshForRemeshBeforeDeleting(e.get(), toleranceSmall, 0.001f));
        ASSERT_TRUE(forRemesh && forRemeshInPlace);
        expectSameMesh(forRemesh.get(), forRemeshInPlace.get(), true);
        expectSameFaceNormals(forRemesh.get(), forRemeshInPlace.get());
        ObjectPtr g(MeshObject_duplicate(source.get())), h(MeshObject_duplicate(source.get()));
        ObjectPtr simplified(simplifyMeshOnce(g.get())), simplifiedInPlace(simplifyMeshOnceBeforeDeleting(h.get()));
        ASSERT_TRUE(simplified && simplifiedInPlace);
        expectSameMesh(simplified.get(), simplifiedInPlace.get(), true);
        expectSameFaceNormals(simplified.get(), simplifiedInPlace.get());
        int simplifiedMoved = 0;
        for (int i = 0; i < h->vertexCount && !c.keys; i++)
            simplifiedMoved += meshtest::sameBits(h->vertices[i].pos, source->vertices[i].pos) ? 0 : 1;
        EXPECT_EQ(simplifiedMoved, 0);
    }
}

TEST(WeldApart, SourcesItCannotVouchForAreRefused)
{
    std::mt19937 rng(5);
    struct Case {
        const char* what;
        int faces;
        float spacing;
        bool select, nonFinite;
        float tolerance;
    } cases[] = {
        {"a selected face", 200, 0.25f, true, false, toleranceSmall},
        {"a position not finite", 200, 0.25f, false, true, toleranceSmall},
        {"a box under 1,024 tolerances", 200, 0.001f, false, false, toleranceSmall},
        {"a tolerance not finite", 200, 0.25f, false, false, std::numeric_limits<float>::infinity()},
        {"a negative tolerance", 200, 0.25f, false, false, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectPtr source = latticeTriangles(rng, c.faces, c.spacing);
        // The same source is admitted before it is spoilt (but the tiny box).
        if (c.spacing > 0.01f) {
            EXPECT_TRUE(weldLeavesVerticesApart(source.get(), toleranceSmall));
        }
        if (c.select) source->faces[7].select = 1;
        if (c.nonFinite) source->vertices[11].pos.y = std::numeric_limits<float>::infinity();
        EXPECT_FALSE(weldLeavesVerticesApart(source.get(), c.tolerance));
    }
    EXPECT_FALSE(weldLeavesVerticesApart(nullptr, toleranceSmall));
    ObjectPtr empty(newMeshObject());
    EXPECT_FALSE(weldLeavesVerticesApart(empty.get(), toleranceSmall));
}

TEST(WeldApart, TheWeldThatAlsoTellsWhetherItsResultIsApartAnswersAsTheCheck)
{
    // The check's every rule: admitted sources with and without the sort,
    // a selected face (also one whose corners lie outside the array), a
    // position not a number or infinite, a box under 1,024 tolerances, and
    // tolerances the check refuses; the weld's object is the plain weld's.
    std::mt19937 rng(11);
    struct Case {
        const char* what;
        int faces;
        float spacing;
        float tolerance;
        void (*spoil)(MeshObject*);
    } cases[] = {
        {"admitted, sorted", 200, 0.25f, toleranceSmall, nullptr},
        {"admitted, fewer than 256 vertices", 40, 0.25f, toleranceSmall, nullptr},
        {"a selected face", 200, 0.25f, toleranceSmall, [](MeshObject* o) { o->faces[7].select = 1; }},
        {"a selected face outside the array", 200, 0.25f, toleranceSmall,
         [](MeshObject* o) {
             o->faces[7].select = 1;
             o->faces[7].v[1] = o->vertexCount + 3;
         }},
        {"a position not a number", 200, 0.25f, toleranceSmall,
         [](MeshObject* o) { o->vertices[11].pos.z = std::numeric_limits<float>::quiet_NaN(); }},
        {"a position infinite", 200, 0.25f, toleranceSmall,
         [](MeshObject* o) { o->vertices[11].pos.y = -std::numeric_limits<float>::infinity(); }},
        {"a box under 1,024 tolerances", 200, 0.001f, toleranceSmall, nullptr},
        {"a tolerance not finite", 200, 0.25f, std::numeric_limits<float>::quiet_NaN(), nullptr},
        {"a negative tolerance", 200, 0.25f, -1.0f, nullptr},
        {"a small negative tolerance, few vertices", 40, 0.25f, -1.0f, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectPtr source = latticeTriangles(rng, c.faces, c.spacing);
        if (c.spoil) c.spoil(source.get());
        ObjectPtr other(MeshObject_duplicate(source.get()));
        const bool expected = weldLeavesVerticesApart(source.get(), c.tolerance);
        bool apart = !expected;
        ObjectPtr welded(weldMeshForReweldBeforeDeletingApart(source.get(), c.tolerance, toleranceMedium, &apart));
        ObjectPtr plain(weldMeshForReweldBeforeDeleting(other.get(), c.tolerance, toleranceMedium));
        ASSERT_EQ(welded != nullptr, plain != nullptr);
        EXPECT_EQ(apart, welded ? expected : false);
        if (welded) expectSameMesh(welded.get(), plain.get(), true);
    }
    bool apart = true;
    EXPECT_EQ(weldMeshForReweldBeforeDeletingApart(nullptr, toleranceSmall, toleranceMedium, &apart), nullptr);
    EXPECT_FALSE(apart);
}

}  // namespace
