// The object limits: record sizes in 64 bits with overflow caught, the
// counts and byte limits at their edges, and the routines that multiply a
// count (the primitive builders, the tessellators, appending an object to
// itself) refusing past them before they allocate: the failure value and a
// peak memory far below what the refused object would take.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <memory>

#include "mesh/edge_tessellation.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_object.h"
#include "mesh/solid_primitives.h"
#include "mesh/sphere_primitives.h"

namespace {

struct Deleter {
    void operator()(MeshObject* o) const { deleteMeshObject(o); }
};
using Mesh = std::unique_ptr<MeshObject, Deleter>;

// The process's peak resident set in bytes.
int64_t peakBytes()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return int64_t(u.ru_maxrss) * 1024;
}

constexpr int64_t kV = sizeof(MeshVertex), kF = sizeof(MeshFace);
constexpr int64_t kPeakSlack = int64_t(64) << 20;  // what a refusal may cost at most

TEST(MeshLimits, RecordBytesAreExactAndOverflowIsCaught)
{
    EXPECT_EQ(meshRecordBytes(0, 0), 0);
    EXPECT_EQ(meshRecordBytes(3, 1), 3 * kV + kF);
    EXPECT_EQ(meshRecordBytes(-1, 0), -1);
    EXPECT_EQ(meshRecordBytes(0, -1), -1);
    EXPECT_EQ(meshRecordBytes(INT64_MAX / 2, 0), -1);                // the product leaves int64
    EXPECT_EQ(meshRecordBytes(INT64_MAX / kV, INT64_MAX / kF), -1);  // the sum does
    EXPECT_EQ(meshCountProduct(3, 4), 12);
    EXPECT_EQ(meshCountProduct(-1, 4), -1);
    EXPECT_EQ(meshCountProduct(INT64_MAX / 2, 3), -1);
}

TEST(MeshLimits, CountsAndBytesAreCheckedAtTheirEdges)
{
    EXPECT_EQ(kMeshMaxFaces, 4194304);
    EXPECT_EQ(kMeshMaxVertices, 4194304);
    const struct {
        int64_t vertices, faces, byteLimit;
        bool allowed;
    } cases[] = {
        {kMeshMaxVertices, kMeshMaxFaces, kMeshNoByteLimit, true},
        {kMeshMaxVertices + 1, 1, kMeshNoByteLimit, false},
        {1, kMeshMaxFaces + 1, kMeshNoByteLimit, false},
        {-1, 1, kMeshNoByteLimit, false},
        {10, 20, 10 * kV + 20 * kF, true},
        {10, 20, 10 * kV + 20 * kF - 1, false},
        {0, 0, 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(meshCountsAllowed(c.vertices, c.faces, c.byteLimit), c.allowed)
            << c.vertices << " " << c.faces << " " << c.byteLimit;
    Mesh o(newMeshObject());
    EXPECT_FALSE(MeshObject_allocateWithin(o.get(), 4, int64_t(1) << 40));
    EXPECT_EQ(o->faces, nullptr);
    EXPECT_EQ(o->faceCount, 0);
    EXPECT_TRUE(MeshObject_allocateWithin(o.get(), 4, 2));
    EXPECT_EQ(o->faceCount, 2);
}

// Segment counts whose objects pass kMeshMaxFaces (2n(n - 1) for a sphere,
// 2n(3n / 2) for a torus, 2n^2 for a grid), and the largest that do not:
// a refusal allocates nothing (each would take 1 GB or more).
TEST(MeshLimits, PrimitivesPastTheFaceLimitAreRefusedBeforeAllocating)
{
    const int64_t before = peakBytes();
    const struct {
        const char* name;
        bool (*build)(MeshObject*, int);
        int n;
    } cases[] = {
        {"sphere 4095", [](MeshObject* o, int n) { return buildSphereMesh(o, 1.0f, n); }, 4095},
        {"sphere 1449", [](MeshObject* o, int n) { return buildSphereMesh(o, 1.0f, n); }, 1449},
        {"plain sphere", [](MeshObject* o, int n) { return buildPlainSphereMesh(o, 1.0f, n); }, 1449},
        {"seamless sphere", [](MeshObject* o, int n) { return buildSeamlessSphereMesh(o, 1.0f, n); }, 1449},
        {"torus 4096", [](MeshObject* o, int n) { return buildToreMesh(o, 1.0f, 0.5f, n); }, 4096},
        {"torus 1183", [](MeshObject* o, int n) { return buildToreMesh(o, 1.0f, 0.5f, n); }, 1183},
        {"grid 4096", [](MeshObject* o, int n) { return buildGridMesh(o, 4.0f, 4.0f, n); }, 4096},
        {"grid 1449", [](MeshObject* o, int n) { return buildGridMesh(o, 4.0f, 4.0f, n); }, 1449},
        {"grid 32767", [](MeshObject* o, int n) { return buildGridMesh(o, 4.0f, 4.0f, n); }, 32767},
    };
    for (const auto& c : cases) {
        Mesh o(newMeshObject());
        EXPECT_FALSE(c.build(o.get(), c.n)) << c.name;
        EXPECT_EQ(o->faceCount, 0) << c.name;
        EXPECT_EQ(o->vertexCount, 0) << c.name;
        EXPECT_EQ(o->faces, nullptr) << c.name;
    }
    EXPECT_LT(peakBytes() - before, kPeakSlack);
    // One segment fewer is within the limit: the counts the builders document.
    EXPECT_LE(2 * 1448 * 1447, kMeshMaxFaces);
    EXPECT_LE(2 * 1182 * (3 * 1182 / 2), kMeshMaxFaces);
    EXPECT_LE(2 * 1448 * 1448, kMeshMaxFaces);
}

// The byte limit a caller gives (a script's allocation limit) bounds the
// same builders: the exact size of their records passes, one byte less
// does not.
TEST(MeshLimits, PrimitivesHonourAByteLimit)
{
    const int n = 64;
    const int64_t sphere = (int64_t(n) * n + 1) * kV + 2 * int64_t(n) * (n - 1) * kF;
    const int64_t torus = int64_t(n) * (3 * n / 2) * kV + 2 * int64_t(n) * (3 * n / 2) * kF;
    const int64_t grid = int64_t(n + 1) * (n + 1) * kV + 2 * int64_t(n) * n * kF;
    const struct {
        const char* name;
        bool (*build)(MeshObject*, int, int64_t);
        int64_t bytes;
        int faces;
    } cases[] = {
        {"sphere", [](MeshObject* o, int m, int64_t l) { return buildSphereMesh(o, 1.0f, m, l); }, sphere,
         2 * n * (n - 1)},
        {"torus", [](MeshObject* o, int m, int64_t l) { return buildToreMesh(o, 1.0f, 0.5f, m, l); }, torus,
         2 * n * (3 * n / 2)},
        {"grid", [](MeshObject* o, int m, int64_t l) { return buildGridMesh(o, 1.0f, 1.0f, m, l); }, grid, 2 * n * n},
    };
    for (const auto& c : cases) {
        Mesh fits(newMeshObject()), over(newMeshObject());
        EXPECT_TRUE(c.build(fits.get(), n, c.bytes)) << c.name;
        EXPECT_EQ(fits->faceCount, c.faces) << c.name;
        EXPECT_FALSE(c.build(over.get(), n, c.bytes - 1)) << c.name;
        EXPECT_EQ(over->faceCount, 0) << c.name;
    }
}

// A degenerate object of many faces over three vertices: its edge table is
// three edges, but a four-way cut would give four times its faces.
Mesh manyFaces(int faces)
{
    Mesh o(newMeshObject());
    MeshObject_allocate(o.get(), 3, faces);
    o->vertices[1].pos = {1.0f, 0.0f, 0.0f};
    o->vertices[2].pos = {0.0f, 0.0f, 1.0f};
    for (int f = 0; f < faces; ++f) setIntTriple(o->faces[f].v, 0, 1, 2);
    refreshFaceVertexPointers(o.get());
    return o;
}

TEST(MeshLimits, TessellationPastTheFaceLimitIsRefused)
{
    // 1,048,576 faces cut into four are exactly the limit; one more face is
    // past it (the result would take 512 MB).
    Mesh past = manyFaces(int(kMeshMaxFaces / 4) + 1);
    const int64_t before = peakBytes();
    EXPECT_EQ(Mesh(tesselateMesh(past.get())), nullptr);
    EXPECT_EQ(Mesh(tesselateRound(past.get(), 0.5f)), nullptr);
    for (int v = 0; v < 3; ++v) past->vertices[v].mark = 1;
    EXPECT_EQ(Mesh(tesselateSelectedVertices(past.get())), nullptr);
    EXPECT_LT(peakBytes() - before, kPeakSlack);
}

TEST(MeshLimits, SelectedVertexSplitHonoursAByteLimit)
{
    Mesh o = manyFaces(4);
    for (int v = 0; v < 3; ++v) o->vertices[v].mark = 1;
    // Three edges split: 3 + 3 vertices, each face cut into four.
    const int64_t bytes = 6 * kV + 16 * kF;
    Mesh fits(tesselateSelectedVerticesWithin(o.get(), bytes));
    ASSERT_NE(fits, nullptr);
    EXPECT_EQ(fits->faceCount, 16);
    EXPECT_EQ(Mesh(tesselateSelectedVerticesWithin(o.get(), bytes - 1)), nullptr);
}

// Appending an object to itself doubles it: past the limit it stays as it was.
TEST(MeshLimits, AppendingPastTheLimitLeavesTheObject)
{
    Mesh o = manyFaces(int(kMeshMaxFaces / 2) + 1);
    const MeshFace* faces = o->faces;
    EXPECT_FALSE(appendMeshObject(o.get(), o.get()));
    EXPECT_EQ(o->faceCount, kMeshMaxFaces / 2 + 1);
    EXPECT_EQ(o->faces, faces);
    Mesh small = manyFaces(3);
    EXPECT_TRUE(appendMeshObject(small.get(), small.get()));
    EXPECT_EQ(small->faceCount, 6);
    EXPECT_EQ(small->vertexCount, 6);
}

}  // namespace
