// The object split in two: a plane that misses, closed halves of a cube with
// volumes adding up (also measured by admesh on an STL dump), the halves'
// placement, and the cap's texture words.
#include "mesh/object_break.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "mesh/mesh_generators.h"
#include "mesh/mesh_placement.h"
#include "mesh_fixtures.h"
#include "mesh_geometry_checks.h"

namespace {

using meshtest::ObjectPtr;

struct BreakFixture : ::testing::Test {
    void SetUp() override { constructBreakBuilder(); }
    void TearDown() override { releaseBreakBuilder(); }
    ObjectPtr cube()
    {
        MeshObject* o = newMeshObject();
        buildBoxMesh(o, 2.0f, 2.0f, 2.0f);
        std::strcpy(o->name, "CRATE");
        o->position = {3.0f, 1.0f, -2.0f};
        o->rotation = {0.0f, 30.0f, 0.0f};
        o->kind = kMeshKindExterior;
        o->drawFlags = 10;
        o->bump = 1;
        for (int i = 0; i < o->faceCount; i++) {
            o->faces[i].texture = static_cast<int16_t>(i);
            o->faces[i].texture2 = static_cast<int16_t>(100 + i);
            o->faces[i].ref = static_cast<unsigned char>(i % 3);
        }
        return ObjectPtr(o);
    }
};

// Volume measured by admesh on an ASCII STL of the object's local positions.
double admeshVolume(const MeshObject* o)
{
    const std::string path = ::testing::TempDir() + "object_break_half.stl";
    {
        std::ofstream out(path);
        out.precision(9);
        out << "solid half\n";
        for (int f = 0; f < o->faceCount; f++) {
            out << " facet normal 0 0 0\n  outer loop\n";
            // Engine faces wind the other way from STL's outward convention.
            for (int k : {0, 2, 1}) {
                const Vector3 p = o->vertices[o->faces[f].v[k]].pos;
                out << "   vertex " << p.x << " " << p.y << " " << p.z << "\n";
            }
            out << "  endloop\n endfacet\n";
        }
        out << "endsolid half\n";
    }
    // Vertices within 1e-4 count as one (the halves' cut vertices are computed
    // on both sides of the cut), nothing else is repaired.
    const std::string command = "admesh --nearby --tolerance=0.0001 --iterations=1 --normal-values " + path + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1.0;
    std::string text;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) text += buffer;
    pclose(pipe);
    std::smatch m;
    // Closed: no facet keeps a disconnected edge once near vertices are joined.
    if (!std::regex_search(text, m, std::regex("Total disconnected facets\\s*:\\s*\\d+\\s+(\\d+)")) || m[1] != "0")
        return -1.0;
    if (!std::regex_search(text, m, std::regex("Volume\\s*:\\s*([-0-9.eE+]+)"))) return -1.0;
    return std::stod(m[1]);
}

TEST_F(BreakFixture, APlaneThatMissesGivesACopyAndNoSecond)
{
    // The plane runs through the local origin, so an object away from it is missed.
    MeshObject* o = newMeshObject();
    buildBoxMesh(o, 1.0f, 1.0f, 1.0f);
    ObjectPtr owner(o);
    for (int i = 0; i < o->vertexCount; i++) o->vertices[i].pos.x += 5.0f;
    MeshObject *first = nullptr, *second = reinterpret_cast<MeshObject*>(1);
    breakObjectInTwo(o, 1.0f, 0.0f, 0.0f, 0.0f, &first, &second);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(first->faceCount, o->faceCount);
    deleteMeshObject(first);
    // A zero normal cuts nothing either.
    first = nullptr;
    breakObjectInTwo(o, 0.0f, 0.0f, 0.0f, 0.0f, &first, &second);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    deleteMeshObject(first);
}

TEST_F(BreakFixture, BothHalvesOfACubeAreClosedAndTheirVolumesSumToTheCube)
{
    ObjectPtr o = cube();
    MeshObject *first = nullptr, *second = nullptr;
    breakObjectInTwo(o.get(), 0.3f, 1.0f, 0.2f, 0.0f, &first, &second);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ObjectPtr a(first), b(second);
    EXPECT_TRUE(meshtest::isClosedByPosition(a.get()));
    EXPECT_TRUE(meshtest::isClosedByPosition(b.get()));
    const double va = meshtest::signedVolume(a.get()), vb = meshtest::signedVolume(b.get());
    EXPECT_NEAR(va + vb, 8.0, 1e-3);
    EXPECT_GT(va, 0.0);
    EXPECT_GT(vb, 0.0);
    const double aa = admeshVolume(a.get()), ab = admeshVolume(b.get());
    EXPECT_NEAR(aa + ab, 8.0, 1e-2);
    EXPECT_NEAR(aa, va, 1e-2);
    for (MeshObject* h : {a.get(), b.get()}) {
        EXPECT_STREQ(h->name, "CRATE");
        EXPECT_EQ(h->kind, kMeshKindExterior);
        EXPECT_EQ(h->drawFlags, 10);
        EXPECT_EQ(h->bump, 1);
        EXPECT_FLOAT_EQ(h->rotation.y, 30.0f);
        // Re-centred: the vertex mean is the local origin, the position moved by it.
        const Vector3 m = meshtest::vertexCentroid(h);
        EXPECT_NEAR(m.x, 0.0f, 1e-4f);
        EXPECT_NEAR(m.y, 0.0f, 1e-4f);
        EXPECT_NEAR(m.z, 0.0f, 1e-4f);
        // Every face carries the last face's second texture.
        for (int f = 0; f < h->faceCount; f++) EXPECT_EQ(h->faces[f].texture2, 111);
    }
    // The halves sit on either side of the source's position along the normal.
    const float side = (a->position.x - 3.0f) * 0.3f + (a->position.y - 1.0f) + (a->position.z + 2.0f) * 0.2f;
    const float other = (b->position.x - 3.0f) * 0.3f + (b->position.y - 1.0f) + (b->position.z + 2.0f) * 0.2f;
    EXPECT_LT(side * other, 0.0f);
}

TEST_F(BreakFixture, TheCapCarriesTheLastFacesTextureAndRef)
{
    ObjectPtr o = cube();
    MeshObject *first = nullptr, *second = nullptr;
    breakObjectInTwo(o.get(), 0.0f, 1.0f, 0.0f, 0.0f, &first, &second);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ObjectPtr a(first), b(second);
    // The cap is the only horizontal surface at the cut (local y of the
    // centred half: the cut lies at the half's top or bottom).
    for (MeshObject* h : {a.get(), b.get()}) {
        int capFaces = 0;
        Vector3 lo, hi;
        localVertexBox(h, &lo, &hi);
        for (int f = 0; f < h->faceCount; f++) {
            const MeshFace& face = h->faces[f];
            bool onCut = true;
            for (int k = 0; k < 3; k++) {
                const float y = h->vertices[face.v[k]].pos.y + h->position.y - o->position.y;
                onCut = onCut && std::fabs(y) < 1e-4f;
            }
            if (!onCut) continue;
            capFaces++;
            EXPECT_EQ(face.texture, 11);
            EXPECT_EQ(face.ref, 11 % 3);
        }
        EXPECT_GT(capFaces, 0);
    }
}

TEST_F(BreakFixture, AHalfLargerThanTheBuilderIsNotCutShort)
{
    // A builder far too small for the halves grows to what they need.
    releaseBreakBuilder();
    MeshBuilder_init(&breakBuilder, 8, 8);
    ObjectPtr owner = cube();
    MeshObject* o = owner.get();
    MeshObject *first = nullptr, *second = nullptr;
    breakObjectInTwo(o, 0.2f, 1.0f, 0.1f, 0.0f, &first, &second);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ObjectPtr a(first), b(second);
    EXPECT_GT(a->faceCount, 8);
    EXPECT_TRUE(meshtest::isClosedByPosition(a.get()));
    EXPECT_TRUE(meshtest::isClosedByPosition(b.get()));
    EXPECT_NEAR(meshtest::signedVolume(a.get()) + meshtest::signedVolume(b.get()), meshtest::signedVolume(o), 1e-4);
    EXPECT_GE(breakBuilder.faceCapacity, a->faceCount);
}

}  // namespace
