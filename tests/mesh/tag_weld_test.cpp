// The tag-aware weld (merge within a tag, snap across tags, exact cell keys)
// and the simplify-until-stable loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "mesh/coplanar_remesh.h"
#include "mesh/face_normals.h"
#include "mesh/mesh_weld.h"
#include "mesh/tag_weld.h"
#include "tests/mesh/mesh_fixtures.h"

using meshtest::makeObject;
using meshtest::ObjectPtr;

namespace {

ObjectPtr withNormals(ObjectPtr o)
{
    for (int f = 0; f < o->faceCount; ++f) computeFaceLocalNormal(&o->faces[f], o.get());
    return o;
}

// Two triangles meeting at vertex 0 / 3 (same place), each with its tag.
ObjectPtr twoFans(int tagA, int tagB)
{
    ObjectPtr o = makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}, {-1, 0, 0}, {0, 0, -1}}, {{0, 2, 1}, {3, 5, 4}});
    o->faces[0].tag = tagA;
    o->faces[1].tag = tagB;
    return o;
}

TEST(WeldVerticesByTag, MergesWithinATagAndSnapsAcrossTags)
{
    ObjectPtr same = twoFans(2, 2);
    ObjectPtr a(weldVerticesByTag(same.get(), 0.001f, 0.001f));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->vertexCount, 5);
    EXPECT_EQ(a->faces[0].v[0], a->faces[1].v[0]);
    ObjectPtr apart = twoFans(2, 3);
    apart->vertices[3].pos = {0.0005f, 0, 0};  // within the tolerance: snapped onto vertex 0
    ObjectPtr b(weldVerticesByTag(apart.get(), 0.001f, 0.001f));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->vertexCount, 6);
    EXPECT_FLOAT_EQ(b->vertices[3].pos.x, 0.0f);
    EXPECT_FLOAT_EQ(apart->vertices[3].pos.x, 0.0005f);  // the source keeps its geometry
    EXPECT_EQ(b->faces[1].tag, 3);
}

TEST(WeldVerticesByTag, NeighbouringCellsAreNeverCompared)
{
    // R = 2.56: the cells are 0.01 wide; 0.0099 and 0.0101 sit in two cells
    // though only 0.0002 apart.
    ObjectPtr o = makeObject({{0.0099f, 0, 0}, {2.56f, 0, 0}, {0, 0, 1}, {0.0101f, 0, 0}, {0, 0, 2}, {0, 1, 0}},
                             {{0, 2, 1}, {3, 5, 4}});
    ObjectPtr w(weldVerticesByTag(o.get(), 0.001f, 0.001f));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->vertexCount, 6);
    ObjectPtr near = makeObject({{0.0095f, 0, 0}, {2.56f, 0, 0}, {0, 0, 1}, {0.0097f, 0, 0}, {0, 0, 2}, {0, 1, 0}},
                                {{0, 2, 1}, {3, 5, 4}});
    ObjectPtr v(weldVerticesByTag(near.get(), 0.001f, 0.001f));
    EXPECT_EQ(v->vertexCount, 5);  // one cell: merged
}

TEST(WeldVerticesByTag, DropsCollapsedFacesAndMovesTheText)
{
    ObjectPtr o = makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1.0001f, 0, 0}, {2, 0, 1}}, {{0, 2, 1}, {1, 3, 4}, {0, 2, 3}});
    MeshObject_setText(o.get(), "PROPS", 5);
    o->kind = 2;
    o->faces[2].group = 7;
    o->faces[2].cornerUV[1] = {3, 3};
    ObjectPtr w(weldVerticesByTag(o.get(), 0.001f, 0.001f));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->faceCount, 2);
    EXPECT_EQ(w->vertexCount, 4);
    EXPECT_EQ(w->faces[1].group, 7);
    EXPECT_FLOAT_EQ(w->faces[1].cornerUV[1].x, 0.0f);
    EXPECT_EQ(w->kind, 2);
    ASSERT_NE(w->text, nullptr);
    EXPECT_STREQ(w->text, "PROPS");
    EXPECT_EQ(o->text, nullptr);
}

TEST(WeldVerticesByTag, EveryVertexAtTheOriginSharesOneCell)
{
    ObjectPtr o = makeObject({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {{0, 1, 2}});
    ObjectPtr w(weldVerticesByTag(o.get(), 0.001f, 0.001f));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->vertexCount, 1);
    EXPECT_EQ(w->faceCount, 0);
    // Non-finite positions get no cell index and weld as any others.
    ObjectPtr n = makeObject({{NAN, 0, 0}, {INFINITY, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}, {1, 2, 3}, {2, 3, 9}});
    ObjectPtr m(weldVerticesByTag(n.get(), 0.001f, 0.001f));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->faceCount, 2);
}

TEST(SimplifyUntilStable, AnUnchangedMeshRunsOnePassAndAGridRunsTwo)
{
    ObjectPtr cube = withNormals(meshtest::cube8());
    cube->blendMode = 3;
    int passes = 0;
    ObjectPtr r(simplifyMeshUntilStable(cube.get(), &passes));
    ASSERT_TRUE(r);
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(r->faceCount, 12);
    EXPECT_EQ(r->blendMode, 3);
    ObjectPtr grid = withNormals(meshtest::flatGrid(3));
    ObjectPtr g(simplifyMeshUntilStable(grid.get(), &passes));
    ASSERT_TRUE(g);
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(g->faceCount, 2);
    EXPECT_EQ(grid->faceCount, 18);  // the source stays
}

TEST(SimplifyUntilStable, AReMeshThatWouldRaiseTheCountGivesTheWeldedMesh)
{
    // Two coincident copies of one triangle: the boundary holds every edge
    // twice, and the re-mesh of the welded pair comes out with more faces.
    auto pair = [] {
        return withNormals(makeObject({{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {1, 0, 0}},
                                      {{0, 1, 2}, {3, 4, 5}}));
    };
    ObjectPtr probe = pair();
    ObjectPtr welded(weldMeshTolerance(probe.get(), toleranceSmall, toleranceMedium));
    ASSERT_TRUE(welded);
    ObjectPtr remeshed(remeshCoplanarByTag(welded.get(), 1, 0));
    ASSERT_TRUE(remeshed);
    ASSERT_GT(remeshed->faceCount, 2);
    ObjectPtr o = pair();
    int passes = 0;
    ObjectPtr r(simplifyMeshUntilStable(o.get(), &passes));
    ASSERT_TRUE(r);
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(r->faceCount, 2);
    EXPECT_EQ(r->vertexCount, 3);
}

TEST(SimplifyUntilStable, FacelessObjectsAndTheMappedForm)
{
    ObjectPtr empty = makeObject({{1, 0, 0}}, {});
    ObjectPtr e(simplifyMeshUntilStable(empty.get()));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->faceCount, 0);
    ObjectPtr ek(simplifyMeshUntilStableKeepMaps(empty.get()));
    ASSERT_TRUE(ek);
    EXPECT_EQ(ek->faceCount, 0);
    // Two mapping groups side by side keep vertices of their own.
    ObjectPtr grid = withNormals(meshtest::flatGrid(2));
    for (int f = 0; f < grid->faceCount; ++f) grid->faces[f].group = (f % 4) < 2 ? 1 : 2;
    ObjectPtr k(simplifyMeshUntilStableKeepMaps(grid.get()));
    ASSERT_TRUE(k);
    EXPECT_EQ(k->faceCount, 2);  // one region: the groups follow its seed's
}

}  // namespace
