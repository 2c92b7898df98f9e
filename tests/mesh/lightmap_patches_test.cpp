// Lightmap patches against the plain build that scans every face of an edge
// on every visit and every face and vertex for every patch: the same labels,
// patch records and second texture coordinates on random meshes, broken ones
// among them (all vertices at one point, copies of one face, NaN corners,
// fans of faces around one edge); and a broken mesh of 200,000 faces built
// in seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "mesh/lightmap_patches.h"
#include "mesh/mesh_object.h"
#include "mesh/sphere_primitives.h"

namespace {

struct Deleter {
    void operator()(MeshObject* o) const { deleteMeshObject(o); }
};
using Mesh = std::unique_ptr<MeshObject, Deleter>;

// ---- the plain build ----

Vector3 sub(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 cross(Vector3 a, Vector3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vector3 axpy(Vector3 p, float s, Vector3 d) { return {p.x + s * d.x, p.y + s * d.y, p.z + s * d.z}; }

LightmapPatch* plainPatches(MeshObject* o, int* patchCount)
{
    *patchCount = 0;
    if (!o || !o->faces || !o->vertices || o->faceCount < 1 || o->vertexCount < 1) return nullptr;
    const int nf = o->faceCount;
    for (int f = 0; f < nf; f++)
        for (int c = 0; c < 3; c++)
            if (o->faces[f].v[c] < 0 || o->faces[f].v[c] >= o->vertexCount) return nullptr;
    std::vector<Vector3> normals(static_cast<size_t>(nf));
    std::unordered_map<uint64_t, std::vector<int>> edges;
    auto key = [](int a, int b) {
        if (a > b) std::swap(a, b);
        return uint64_t(uint32_t(a)) << 32 | uint32_t(b);
    };
    for (int f = 0; f < nf; f++) {
        const MeshFace& face = o->faces[f];
        const Vector3 a = o->vertices[face.v[0]].pos, b = o->vertices[face.v[1]].pos, c = o->vertices[face.v[2]].pos;
        Vector3 n = cross(sub(c, a), sub(b, a));
        vec3Normalize(&n);
        normals[size_t(f)] = n;
        for (int k = 0; k < 3; k++) edges[key(face.v[k], face.v[(k + 1) % 3])].push_back(f);
    }
    std::vector<int> label(size_t(nf), 0), seeds, stack;
    for (int s = 0; s < nf; s++) {
        if (label[size_t(s)]) continue;
        const int k = int(seeds.size()) + 1;
        seeds.push_back(s);
        label[size_t(s)] = k;
        stack.assign(1, s);
        while (!stack.empty()) {
            const int f = stack.back();
            stack.pop_back();
            for (int c = 0; c < 3; c++)
                for (int g : edges[key(o->faces[f].v[c], o->faces[f].v[(c + 1) % 3])]) {
                    if (label[size_t(g)] || dot(normals[size_t(g)], normals[size_t(s)]) <= kLightmapPatchFlatness)
                        continue;
                    label[size_t(g)] = k;
                    stack.push_back(g);
                }
        }
    }
    const int count = int(seeds.size());
    auto* patches = new LightmapPatch[size_t(count) + 1]();
    std::vector<uint8_t> inPatch(size_t(o->vertexCount));
    for (int k = 1; k <= count; k++) {
        const int seed = seeds[size_t(k - 1)];
        const Vector3 n = normals[size_t(seed)];
        Vector3 ta, tb;
        vec3Base(&ta, &n, 0);
        vec3Base(&tb, &n, 1);
        std::fill(inPatch.begin(), inPatch.end(), 0);
        float aMin = 1e30f, aMax = -1e30f, bMin = 1e30f, bMax = -1e30f;
        for (int f = 0; f < nf; f++) {
            if (label[size_t(f)] != k) continue;
            for (int c = 0; c < 3; c++) {
                const int v = o->faces[f].v[c];
                inPatch[size_t(v)] = 1;
                const Vector3 p = o->vertices[v].pos;
                aMin = std::min(aMin, dot(p, ta)), aMax = std::max(aMax, dot(p, ta));
                bMin = std::min(bMin, dot(p, tb)), bMax = std::max(bMax, dot(p, tb));
            }
        }
        const MeshFace& sf = o->faces[seed];
        const Vector3 base = axpy({0, 0, 0}, dot(o->vertices[sf.v[0]].pos, n), n);
        LightmapPatch& patch = patches[k];
        patch.origin = axpy(axpy(base, aMin, ta), bMin, tb);
        patch.cornerA = axpy(axpy(base, aMax, ta), bMin, tb);
        patch.cornerB = axpy(axpy(base, aMin, ta), bMax, tb);
        patch.normal = n;
        const Vector3 p0 = o->vertices[sf.v[0]].pos, p1 = o->vertices[sf.v[1]].pos, p2 = o->vertices[sf.v[2]].pos;
        const Vector2 t0 = o->vertices[sf.v[0]].uv, t1 = o->vertices[sf.v[1]].uv, t2 = o->vertices[sf.v[2]].uv;
        const float a1 = dot(sub(p1, p0), ta), b1 = dot(sub(p1, p0), tb);
        const float a2 = dot(sub(p2, p0), ta), b2 = dot(sub(p2, p0), tb);
        const float det = a1 * b2 - a2 * b1;
        const float ea = aMax - aMin, eb = bMax - bMin;
        if (det != 0.0f) {
            const float du1 = t1.x - t0.x, dv1 = t1.y - t0.y, du2 = t2.x - t0.x, dv2 = t2.y - t0.y;
            patch.uvDeltaA = {(du1 * b2 - du2 * b1) / det * ea, (dv1 * b2 - dv2 * b1) / det * ea, 0.0f};
            patch.uvDeltaB = {(du2 * a1 - du1 * a2) / det * eb, (dv2 * a1 - dv1 * a2) / det * eb, 0.0f};
        }
        for (int v = 0; v < o->vertexCount; v++) {
            if (!inPatch[size_t(v)]) continue;
            const Vector3 p = o->vertices[v].pos;
            o->vertices[v].uv2 = {ea > 0.0f ? (dot(p, ta) - aMin) / ea : 0.0f,
                                  eb > 0.0f ? (dot(p, tb) - bMin) / eb : 0.0f};
        }
    }
    for (int f = 0; f < nf; f++) o->faces[f].tag = label[size_t(f)];
    *patchCount = count;
    return patches;
}

// ---- meshes ----

Mesh allocate(int vertices, int faces)
{
    Mesh o(newMeshObject());
    MeshObject_allocate(o.get(), vertices, faces);
    return o;
}

// A grid of n x n quads whose heights are a few steps: flat runs, folds and
// random texture coordinates; some vertices share a position.
Mesh terrain(std::mt19937& random, int n)
{
    Mesh o = allocate((n + 1) * (n + 1), 2 * n * n);
    std::uniform_int_distribution<int> step(0, 3);
    std::uniform_real_distribution<float> uv(0.0f, 4.0f);
    for (int i = 0; i <= n; i++)
        for (int j = 0; j <= n; j++) {
            MeshVertex& v = o->vertices[i * (n + 1) + j];
            v.pos = {float(j), step(random) < 3 ? 0.0f : float(step(random)) * 0.5f, float(i)};
            v.uv = {uv(random), uv(random)};
        }
    int f = 0;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            const int a = i * (n + 1) + j;
            setIntTriple(o->faces[f++].v, a, a + 1, a + n + 2);
            setIntTriple(o->faces[f++].v, a, a + n + 2, a + n + 1);
        }
    return o;
}

// Faces drawn at random from a small pool of vertices: many faces share
// edges, in both directions, some twice, some with two equal corners.
Mesh tangle(std::mt19937& random, int vertices, int faces)
{
    Mesh o = allocate(vertices, faces);
    std::uniform_int_distribution<int> pick(0, vertices - 1), coordinate(-2, 2);
    for (int v = 0; v < vertices; v++)
        o->vertices[v].pos = {float(coordinate(random)), float(coordinate(random)), 0.5f * float(coordinate(random))};
    for (int f = 0; f < faces; f++) setIntTriple(o->faces[f].v, pick(random), pick(random), pick(random));
    return o;
}

// Faces around the one edge (0, 1), each with a far corner of its own;
// `kinked` far corners lie on a few planes only.
Mesh fan(std::mt19937& random, int faces, bool kinked)
{
    Mesh o = allocate(faces + 2, faces);
    o->vertices[1].pos = {0.0f, 0.0f, 1.0f};
    std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
    std::uniform_int_distribution<int> plane(0, 3);
    for (int f = 0; f < faces; f++) {
        const float a = kinked ? float(plane(random)) * 1.5707963f : angle(random);
        o->vertices[f + 2].pos = {std::cos(a), std::sin(a), 0.5f};
        setIntTriple(o->faces[f].v, 0, 1, f + 2);
    }
    return o;
}

void expectSameBuild(MeshObject* source, const char* what)
{
    Mesh plain(MeshObject_duplicate(source));
    int count = -1, plainCount = -1;
    LightmapPatch* built = buildLightmapPatches(source, &count);
    LightmapPatch* expected = plainPatches(plain.get(), &plainCount);
    ASSERT_EQ(count, plainCount) << what;
    ASSERT_EQ(built == nullptr, expected == nullptr) << what;
    if (built) {
        EXPECT_EQ(std::memcmp(built, expected, sizeof(LightmapPatch) * size_t(count + 1)), 0) << what;
    }
    for (int f = 0; f < source->faceCount; f++)
        ASSERT_EQ(source->faces[f].tag, plain->faces[f].tag) << what << " face " << f;
    for (int v = 0; v < source->vertexCount; v++)
        ASSERT_EQ(std::memcmp(&source->vertices[v].uv2, &plain->vertices[v].uv2, sizeof(Vector2)), 0)
            << what << " vertex " << v;
    delete[] built;
    delete[] expected;
}

TEST(LightmapPatches, SameAsThePlainBuildOnRandomMeshes)
{
    std::mt19937 random(23);
    for (int round = 0; round < 6; round++) {
        Mesh t = terrain(random, 6 + 4 * round);
        expectSameBuild(t.get(), "terrain");
        Mesh g = tangle(random, 5 + 3 * round, 40 + 60 * round);
        expectSameBuild(g.get(), "tangle");
        Mesh few = tangle(random, 3, 30 + 10 * round);  // long edge lists of few normals
        expectSameBuild(few.get(), "three vertices");
        Mesh spread = fan(random, 20 + 30 * round, false);
        expectSameBuild(spread.get(), "fan");
        Mesh kinked = fan(random, 20 + 30 * round, true);
        expectSameBuild(kinked.get(), "kinked fan");
    }
    Mesh sphere(newMeshObject());
    buildSphereMesh(sphere.get(), 2.0f, 24);
    expectSameBuild(sphere.get(), "sphere");
}

TEST(LightmapPatches, SameAsThePlainBuildOnBrokenMeshes)
{
    std::mt19937 random(5);
    Mesh zero = allocate(10, 400);  // every face (0, 0, 0): no area, one edge
    expectSameBuild(zero.get(), "zeroed faces");
    Mesh many = allocate(4, 300);
    for (int v = 0; v < 4; v++) many->vertices[v].pos = {float(v), float(v * v), 1.0f - float(v)};
    for (int f = 0; f < 300; f++) setIntTriple(many->faces[f].v, f % 3 == 0 ? 0 : 1, 2, f % 2 ? 3 : 0);
    expectSameBuild(many.get(), "copies of a few faces");
    for (int nanAt : {0, 3, 7}) {
        Mesh t = tangle(random, 8, 200);
        t->vertices[nanAt].pos.y = NAN;
        expectSameBuild(t.get(), "a NaN corner");
        Mesh f = fan(random, 100, nanAt == 3);
        f->vertices[2 + nanAt].pos.x = NAN;
        expectSameBuild(f.get(), "a NaN fan face");
    }
    // Faces so small that their normals come out of the normalising at other
    // lengths than one, around one edge: the lookup by normal must still
    // find every face that joins.
    for (float size : {1e-11f, 2e-11f, 6e-12f, 2e-22f}) {
        Mesh tiny = fan(random, 80, size == 2e-11f);
        for (int v = 0; v < tiny->vertexCount; v++) {
            Vector3& p = tiny->vertices[v].pos;
            p = {p.x * size, p.y * size, p.z * size};
        }
        expectSameBuild(tiny.get(), "tiny fan faces");
    }
    Mesh huge = tangle(random, 6, 100);
    huge->vertices[1].pos = {3e38f, -3e38f, 3e38f};  // normals of infinite products
    expectSameBuild(huge.get(), "huge corners");
}

// All vertices at one point: every face is a patch of its own, and every
// face names the one edge (0, 0). Scanned per patch this took minutes.
TEST(LightmapPatches, TwoHundredThousandDegenerateFacesInSeconds)
{
    Mesh o = allocate(1000, 200000);
    const auto start = std::chrono::steady_clock::now();
    int count = 0;
    LightmapPatch* patches = buildLightmapPatches(o.get(), &count);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(count, 200000);
    EXPECT_EQ(o->faces[199999].tag, 200000);
    delete[] patches;
}

}  // namespace
