// The re-mesh's coplanar regions over meshes whose edges are held by any
// number of faces either way: the region numbers left in the tags are those
// of the plain fills seeded in face order.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mesh/coplanar_remesh.h"
#include "mesh/face_normals.h"
#include "mesh/face_tagging.h"
#include "tests/mesh/mesh_fixtures.h"

using meshtest::makeObject;
using meshtest::ObjectPtr;
using meshtest::Tri;

namespace {

ObjectPtr withNormals(ObjectPtr o)
{
    for (int f = 0; f < o->faceCount; ++f) computeFaceLocalNormal(&o->faces[f], o.get());
    return o;
}

// The tags the plain fills leave, seeded in face order as the re-mesh seeds.
std::vector<int> plainRegionTags(const std::vector<Vector3>& p, const std::vector<Tri>& f)
{
    ObjectPtr o = withNormals(makeObject(p, f));
    for (int i = 0; i < o->faceCount; ++i) o->faces[i].tag = 0;
    for (int k = 1;; ++k) {
        int seed = -1;
        for (int i = 0; i < o->faceCount && seed < 0; ++i) {
            const Vector3& n = o->faces[i].normal;
            if (o->faces[i].tag == 0 && n.x * n.x + n.y * n.y + n.z * n.z > 0.25f) seed = i;
        }
        if (seed < 0) break;
        tagCoplanarFaces(o.get(), seed, seed, k);
        o->faces[seed].tag = k;
    }
    std::vector<int> tags;
    for (int i = 0; i < o->faceCount; ++i) tags.push_back(o->faces[i].tag);
    return tags;
}

uint32_t nextRandom(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

TEST(RemeshRegions, FacesOnSharedEdgesEitherWayGiveThePlainFillsRegions)
{
    // Few vertices on two planes and a fold, so that faces share edges
    // with one, two or several others, the same way round or reversed, and
    // repeat whole; with and without faces naming a vertex twice.
    struct Case {
        int vertices, faces;
        bool twiceNamed;
        uint32_t seed;
    } cases[] = {{6, 20, false, 1},   {6, 60, false, 2},  {9, 40, false, 3},   {12, 120, false, 4},
                 {12, 120, true, 5},  {30, 300, false, 6}, {30, 300, true, 7}, {5, 200, false, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        uint32_t state = c.seed;
        std::vector<Vector3> p;
        for (int i = 0; i < c.vertices; ++i) {
            const float x = static_cast<float>(nextRandom(state) % 17);
            const float z = static_cast<float>(nextRandom(state) % 13);
            // A flat half, a tilted half and a few points off both.
            const float y = i % 5 == 4 ? static_cast<float>(nextRandom(state) % 7) : (x < 8.0f ? 0.0f : 0.5f * x - 4.0f);
            p.push_back({x, y, z});
        }
        std::vector<Tri> f;
        while (static_cast<int>(f.size()) < c.faces) {
            const int a = static_cast<int>(nextRandom(state) % static_cast<uint32_t>(c.vertices));
            const int b = static_cast<int>(nextRandom(state) % static_cast<uint32_t>(c.vertices));
            const int d = static_cast<int>(nextRandom(state) % static_cast<uint32_t>(c.vertices));
            const bool distinct = a != b && b != d && d != a;
            if (!distinct && !(c.twiceNamed && nextRandom(state) % 8 == 0)) continue;
            f.push_back({a, b, d});
            // Now and then the face again, or reversed.
            const uint32_t again = nextRandom(state) % 6;
            if (again == 0) f.push_back({a, b, d});
            if (again == 1) f.push_back({b, a, d});
        }
        const std::vector<int> expected = plainRegionTags(p, f);
        ObjectPtr o = withNormals(makeObject(p, f));
        ObjectPtr r(remeshCoplanarFaces(o.get()));
        ASSERT_TRUE(r);
        for (int i = 0; i < o->faceCount; ++i) ASSERT_EQ(o->faces[i].tag, expected[static_cast<std::size_t>(i)]) << i;
    }
}

}  // namespace
