// The filtered welded re-mesh over the regions as one array: the same
// regions and the same object as the filter over one array per region.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mesh/coplanar_remesh.h"
#include "mesh/face_normals.h"
#include "mesh/sphere_primitives.h"
#include "tests/mesh/mesh_fixtures.h"

using meshtest::ObjectPtr;

namespace {

// Every record of the two results equal but for the vertex normals (and the
// corner pointers, each into its own object); -1 when the counts differ.
int recordsDifferingButVertexNormals(const MeshObject* a, const MeshObject* b)
{
    // The loops below index both objects by the counts of a, so unequal counts must leave here.
    // The result -1 can't be mistaken for a tally, which is never below 0.
    if (a->vertexCount != b->vertexCount || a->faceCount != b->faceCount || a->kind != b->kind) return -1;
    int differing = 0;
    for (int i = 0; i < a->vertexCount; ++i) {
        MeshVertex p = a->vertices[i], q = b->vertices[i];
        // p and q are local copies, so clearing their normals leaves the objects alone. Vertex
        // normals are the one field the two forms may differ in.
        p.normal = q.normal = Vector3{0.0f, 0.0f, 0.0f};
        differing += std::memcmp(&p, &q, sizeof p) != 0;
    }
    for (int f = 0; f < a->faceCount; ++f) {
        MeshFace p = a->faces[f], q = b->faces[f];
        for (int k = 0; k < 3; ++k) {
            // Checked before the pointers are cleared: each must address the vertex its index
            // names in its own object. The addresses differ between two objects, so comparing them
            // raw would report every face. One face can add up to four: three corners and its
            // record.
            differing += p.vp[k] != &a->vertices[p.v[k]] || q.vp[k] != &b->vertices[q.v[k]];
            p.vp[k] = q.vp[k] = nullptr;
        }
        differing += std::memcmp(&p, &q, sizeof p) != 0;
    }
    return differing;
}

// Takes the object over, fills in its face normals in place and hands the same object back.
ObjectPtr withFaceNormals(ObjectPtr o)
{
    for (int f = 0; f < o->faceCount; ++f) computeFaceLocalNormal(&o->faces[f], o.get());
    return o;
}

ObjectPtr sphere()
{
    ObjectPtr o(newMeshObject());
    buildSeamlessSphereMesh(o.get(), 1.0f, 24);
    return o;
}

using Choice = bool (*)(std::size_t region, std::size_t faces);

// The meshes and region choices both tests run over.
const struct Mesh {
    // Each call of build gives a new object, so calling it twice gives equal sources that share
    // nothing.
    const char* name;
    ObjectPtr (*build)();
} meshes[] = {
    {"sphere", sphere},
    {"grid", [] { return withFaceNormals(meshtest::flatGrid(12)); }},
    {"cube of separate sides", [] { return withFaceNormals(meshtest::cube24()); }},
    {"cube sphere", [] { return withFaceNormals(meshtest::cubeSphere(1.0f, 5)); }},
};
// keep sees a region's number and its face count. "every third" keeps regions 1, 4, 7 and so on,
// so region 0 is dropped and a kept region's place in the result differs from its number.
const struct Filter {
    const char* name;
    Choice keep;
} filters[] = {
    {"every region", [](std::size_t, std::size_t) { return true; }},
    {"none", [](std::size_t, std::size_t) { return false; }},
    {"every third", [](std::size_t r, std::size_t) { return r % 3 == 1; }},
    {"regions of several faces", [](std::size_t, std::size_t n) { return n > 1; }},
    {"regions of one face", [](std::size_t, std::size_t n) { return n == 1; }},
};

}  // namespace

TEST(RemeshFilter, TheRegionsAsOneArrayGiveTheSameRegionsAndObject)
{
    for (const Mesh& m : meshes)
        for (const Filter& c : filters) {
            SCOPED_TRACE(testing::Message() << m.name << ", " << c.name);
            std::vector<std::vector<int>> seenLists, seenSpans;
            // Two sources, because the re-mesh writes region numbers into the tags of the object
            // it is given.
            ObjectPtr a = m.build(), b = m.build();
            ObjectPtr lists(
                remeshCoplanarWelded(a.get(), [&](const MeshObject*, const std::vector<std::vector<int>>& regions) {
                    seenLists = regions;
                    // The answer holds one entry per region at the region's own index, nonzero to
                    // keep it.
                    std::vector<uint8_t> keep(regions.size());
                    for (std::size_t r = 0; r < regions.size(); ++r) keep[r] = c.keep(r, regions[r].size()) ? 1 : 0;
                    return keep;
                }));
            ObjectPtr spans(remeshCoplanarWeldedFaceNormalsBySpans(
                b.get(), [&](const MeshObject*, const CoplanarRegionSpans& regions) {
                    std::vector<uint8_t> keep(regions.size());
                    for (std::size_t r = 0; r < regions.size(); ++r) {
                        // Each span is copied into a vector of its own, so the comparison with the
                        // lists covers the order of regions and of faces within them.
                        seenSpans.emplace_back(regions[r].begin(), regions[r].end());
                        keep[r] = c.keep(r, regions[r].size()) ? 1 : 0;
                    }
                    return keep;
                }));
            ASSERT_TRUE(lists && spans);
            // Without this, two filters that were never called would compare equal as empty lists.
            EXPECT_FALSE(seenLists.empty());
            EXPECT_EQ(seenSpans, seenLists);
            EXPECT_EQ(recordsDifferingButVertexNormals(lists.get(), spans.get()), 0);
            // The record comparison skips vertex normals, so the zeros the spans form leaves are
            // checked here.
            for (int i = 0; i < spans->vertexCount; ++i) {
                const Vector3& n = spans->vertices[i].normal;
                EXPECT_TRUE(n.x == 0.0f && n.y == 0.0f && n.z == 0.0f);
            }
            // The sources' region tags, which both forms leave the same.
            for (int f = 0; f < a->faceCount; ++f) EXPECT_EQ(a->faces[f].tag, b->faces[f].tag);
        }
}

// The faces each kept region gives come out as one run per region, in
// region order: run k holds the faces a re-mesh keeping that region alone
// gives (the same corner positions in the same order), and the runs add up
// to the result.
TEST(RemeshFilter, EachKeptRegionGivesOneRunOfTheResultsFaces)
{
    // Nine floats by value, so faces compare across objects that number their vertices
    // differently.
    auto cornersOf = [](const MeshObject* o, int f) {
        std::vector<float> c;
        for (int k = 0; k < 3; ++k) {
            const Vector3& p = o->vertices[o->faces[f].v[k]].pos;
            c.insert(c.end(), {p.x, p.y, p.z});
        }
        return c;
    };
    for (const Mesh& m : meshes)
        for (const Filter& c : filters) {
            SCOPED_TRACE(testing::Message() << m.name << ", " << c.name);
            ObjectPtr source = m.build();
            std::vector<std::size_t> keptRegions;
            // Starts with two leftover entries: the call must replace them, as appending would
            // make the size check below fail, even when no region is kept.
            std::vector<uint32_t> runs{7, 7};
            ObjectPtr all(remeshCoplanarWeldedFaceNormalsBySpans(
                source.get(),
                [&](const MeshObject*, const CoplanarRegionSpans& regions) {
                    std::vector<uint8_t> keep(regions.size());
                    for (std::size_t r = 0; r < regions.size(); ++r)
                        if (c.keep(r, regions[r].size())) {
                            keep[r] = 1;
                            // Pushed in rising order, so keptRegions[k] is the region that runs[k]
                            // counts.
                            keptRegions.push_back(r);
                        }
                    return keep;
                },
                -1, &runs));
            ASSERT_TRUE(all);
            ASSERT_EQ(runs.size(), keptRegions.size());
            uint32_t total = 0;
            for (uint32_t n : runs) total += n;
            EXPECT_EQ(total, static_cast<uint32_t>(all->faceCount));
            // First face of run k in the full result: after runs of 2 and 2 faces, run 2 starts at
            // face 4.
            int face = 0;
            // Each step re-meshes the whole source again, so at most six runs are matched corner
            // by corner.
            for (std::size_t k = 0; k < keptRegions.size() && k < 6; ++k) {
                ObjectPtr again = m.build();
                ObjectPtr alone(remeshCoplanarWeldedFaceNormalsBySpans(
                    again.get(), [&](const MeshObject*, const CoplanarRegionSpans& regions) {
                        std::vector<uint8_t> keep(regions.size(), 0);
                        // Indexed by region number, not by k: under "every third", k = 1 is region
                        // 4.
                        keep[keptRegions[k]] = 1;
                        return keep;
                    }));
                ASSERT_TRUE(alone);
                // Stops on a wrong size before the loop reads past this run.
                ASSERT_EQ(static_cast<uint32_t>(alone->faceCount), runs[k]) << "region " << keptRegions[k];
                for (int f = 0; f < alone->faceCount; ++f)
                    EXPECT_EQ(cornersOf(alone.get(), f), cornersOf(all.get(), face + f));
                face += alone->faceCount;
            }
        }
}
