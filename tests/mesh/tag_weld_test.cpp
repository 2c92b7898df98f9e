// The tag-aware weld (merge within a tag, snap across tags, exact cell keys)
// and the simplify-until-stable loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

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
    ObjectPtr o =
        makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}, {-1, 0, 0}, {0, 0, -1}}, {{0, 2, 1}, {3, 5, 4}});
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
    ObjectPtr o =
        makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1.0001f, 0, 0}, {2, 0, 1}}, {{0, 2, 1}, {1, 3, 4}, {0, 2, 3}});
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

// The weld as its rules read, comparing each vertex with every earlier
// vertex of exactly its key in index order: positions and the index each
// vertex keeps (-1 when merged).
struct ReferenceWeld {
    std::vector<Vector3> pos;
    std::vector<int> keptIndex;
};
ReferenceWeld referenceWeld(const MeshObject* o, float posTol, float uvTol)
{
    const int n = o->vertexCount;
    std::vector<int> mark(n, 0), mappedTo(n, -1);
    for (int f = 0; f < o->faceCount; ++f)
        for (int c = 0; c < 3; ++c) mark[o->faces[f].v[c]] = o->faces[f].tag;
    float R = 0.0f;
    for (int i = 0; i < n; ++i) {
        const Vector3& p = o->vertices[i].pos;
        R = std::fmax(R, std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z));
    }
    std::vector<long long> key(n, 0);
    for (int i = 0; i < n && R > 0.0f; ++i) {
        const Vector3& p = o->vertices[i].pos;
        auto step = [&](float v) { return static_cast<long long>(256.0f / R * v + 256.0f); };
        key[i] = (step(p.z) * 512 + step(p.y)) * 512 + step(p.x);
    }
    ReferenceWeld r;
    for (int i = 0; i < n; ++i) r.pos.push_back(o->vertices[i].pos);
    for (int j = 0; j < n; ++j) {
        const int T = mark[j];
        if (T < 0) continue;
        for (int l = 0; l < j; ++l) {
            if (key[l] != key[j]) continue;
            const float dx = r.pos[j].x - r.pos[l].x, dy = r.pos[j].y - r.pos[l].y, dz = r.pos[j].z - r.pos[l].z;
            if (!(dx * dx + dy * dy + dz * dz < posTol * posTol)) continue;
            const float du = o->vertices[j].uv.x - o->vertices[l].uv.x, dv = o->vertices[j].uv.y - o->vertices[l].uv.y;
            if (!(du * du + dv * dv < uvTol * uvTol)) continue;
            mark[j] = -1;
            if (mark[l] == T) {
                mappedTo[j] = l;
                break;
            }
            r.pos[j] = r.pos[l];
        }
    }
    int kept = 0;
    for (int i = 0; i < n; ++i) r.keptIndex.push_back(mappedTo[i] < 0 ? kept++ : -1);
    return r;
}

TEST(WeldVerticesByTag, ClustersOfCoincidentVerticesWeldAsTheRulesRead)
{
    // Vertices on a coarse lattice with jitter below and above the
    // tolerance, two uv values and three tags: many vertices share a key, and
    // the answers depend on the order they meet in. Large objects first, so
    // that the smaller ones after them reuse the weld's working arrays.
    {
        // An object beyond what the weld keeps between calls: its arrays are
        // given back afterwards, and the cases below start afresh.
        std::vector<Vector3> p;
        std::vector<meshtest::Tri> f;
        for (int i = 0; i < 70002; ++i) p.push_back({float(i % 300) * 0.1f, float(i / 300) * 0.1f, 0.0f});
        for (int i = 0; i + 2 < 70002; i += 3) f.push_back({i, i + 1, i + 2});
        ObjectPtr big = makeObject(p, f);
        ObjectPtr w(weldVerticesByTag(big.get(), 0.001f, 0.001f));
        ASSERT_TRUE(w);
        EXPECT_EQ(w->vertexCount, 70002);  // 0.1 apart: nothing merges
    }
    std::srand(17);
    for (int vertices : {900, 300, 60, 9}) {
        SCOPED_TRACE(vertices);
        std::vector<Vector3> p;
        for (int i = 0; i < vertices; ++i) {
            auto lattice = [] { return static_cast<float>(std::rand() % 3) * 0.5f; };
            const float jitter = static_cast<float>(std::rand() % 3) * 0.0004f;
            p.push_back({lattice() + jitter, lattice(), lattice() - jitter});
        }
        std::vector<meshtest::Tri> f;
        for (int i = 0; i + 2 < vertices; i += 3) f.push_back({i, i + 1, i + 2});
        ObjectPtr o = makeObject(p, f);
        for (int k = 0; k < o->faceCount; ++k) o->faces[k].tag = std::rand() % 3;
        for (int i = 0; i < vertices; ++i) o->vertices[i].uv = {static_cast<float>(std::rand() % 2) * 0.01f, 0.0f};
        const ReferenceWeld expected = referenceWeld(o.get(), 0.001f, 0.001f);
        ObjectPtr w(weldVerticesByTag(o.get(), 0.001f, 0.001f));
        ASSERT_TRUE(w);
        int kept = 0, merged = 0, snapped = 0;
        for (int i = 0; i < vertices; ++i) {
            const int k = expected.keptIndex[i];
            if (k < 0) {
                ++merged;
                continue;
            }
            ++kept;
            ASSERT_LT(k, w->vertexCount);
            if (std::memcmp(&expected.pos[i], &p[i], sizeof p[i]) != 0) ++snapped;
            EXPECT_EQ(std::memcmp(&w->vertices[k].pos, &expected.pos[i], sizeof expected.pos[i]), 0) << i;
        }
        EXPECT_EQ(w->vertexCount, kept);
        if (vertices >= 300) {
            EXPECT_GT(merged, 0);  // the case takes both branches
            EXPECT_GT(snapped, 0);
        }
    }
}

TEST(WeldVerticesByTag, TheFaceNormalFormGivesTheWholeWeldButItsVertexNormals)
{
    struct Case {
        const char* name;
        ObjectPtr object;
    };
    std::vector<Case> cases;
    cases.push_back({"two fans of one tag", twoFans(1, 1)});
    cases.push_back({"two fans of two tags", twoFans(1, 2)});
    ObjectPtr flat = twoFans(1, 1);
    flat->vertices[5].pos = {-2, 0, 0};  // the second face degenerate: no normal
    cases.push_back({"a degenerate face", std::move(flat)});
    ObjectPtr points = twoFans(1, 1);
    points->kind = kMeshKindPoints;  // the normal routines leave it alone
    cases.push_back({"points", std::move(points)});
    // Eleven faces: two runs of four and three more, one face of the second
    // run degenerate and the strip bent, so that every face has a normal of
    // its own.
    std::vector<Vector3> stripPoints;
    for (int i = 0; i < 7; ++i) {
        stripPoints.push_back({float(i), 0.1f * float(i * i), 0});
        stripPoints.push_back({float(i), 0, 1.0f + 0.2f * float(i)});
    }
    for (int i = 0; i < 3; ++i) stripPoints.push_back({float(i), 5, 0});  // in one line
    std::vector<meshtest::Tri> stripFaces;
    for (int i = 0; i < 6; ++i) {
        stripFaces.push_back({2 * i, 2 * i + 1, 2 * i + 2});
        stripFaces.push_back({2 * i + 1, 2 * i + 3, 2 * i + 2});
    }
    stripFaces.pop_back();
    stripFaces[5] = {14, 15, 16};  // no normal
    ObjectPtr strip = makeObject(stripPoints, stripFaces);
    for (int f = 0; f < strip->faceCount; ++f) strip->faces[f].tag = 1 + f % 2;
    cases.push_back({"a bent strip of eleven faces", std::move(strip)});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < c.object->vertexCount; ++i) c.object->vertices[i].normal = {0.5f, float(i), 2.0f};
        for (int f = 0; f < c.object->faceCount; ++f) c.object->faces[f].normal = {0.25f, 0.5f, float(f)};
        ObjectPtr whole(weldVerticesByTag(c.object.get(), 0.001f, 0.001f));
        ObjectPtr faces(weldVerticesByTagFaceNormals(c.object.get(), 0.001f, 0.001f));
        ASSERT_TRUE(whole && faces);
        ASSERT_EQ(faces->vertexCount, whole->vertexCount);
        ASSERT_EQ(faces->faceCount, whole->faceCount);
        for (int f = 0; f < whole->faceCount; ++f)
            EXPECT_EQ(std::memcmp(&faces->faces[f].normal, &whole->faces[f].normal, sizeof(Vector3)), 0) << f;
        for (int i = 0; i < whole->vertexCount; ++i) {
            // The copied vertex normals stay; the whole weld sums fresh ones
            // (and leaves the points alone too).
            const Vector3& n = faces->vertices[i].normal;
            EXPECT_EQ(n.x, 0.5f);
            EXPECT_EQ(n.z, 2.0f);
            if (c.object->kind != kMeshKindPoints) {
                EXPECT_NE(std::memcmp(&n, &whole->vertices[i].normal, sizeof n), 0);
            }
        }
    }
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
        return withNormals(
            makeObject({{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, 1, 2}, {3, 4, 5}}));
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

namespace {

// The object a cut of the arrays stands for, built as its comment reads.
ObjectPtr cutObject(const TagWeldCut& cut)
{
    if (cut.keptCount == 0 || cut.litCount == 0) {
        ObjectPtr copy(MeshObject_duplicate(cut.source));
        if (cut.litCount == 0)
            for (int f = 0; f < copy->faceCount; ++f)
                if (copy->faces[f].tag & cut.removedBit) copy->faces[f].tag -= cut.removedBit;
        return copy;
    }
    ObjectPtr o(newMeshObject());
    MeshObject_allocate(o.get(), int(cut.vertexCount), int(cut.keptCount + cut.litCount));
    for (std::size_t i = 0; i < cut.vertexCount; ++i) {
        o->vertices[i].pos = cut.vertices[i].pos;
        o->vertices[i].uv = cut.vertices[i].uv;
        o->vertices[i].uv2 = cut.vertices[i].uv2;
    }
    int f = 0;
    for (const auto& [list, count] : {std::pair{cut.kept, cut.keptCount}, std::pair{cut.lit, cut.litCount}}) {
        for (std::size_t k = 0; k < count; ++k, ++f) {
            o->faces[f] = cut.source->faces[list[k].sourceFace];
            for (int c = 0; c < 3; ++c) o->faces[f].v[c] = list[k].corners[c];
            o->faces[f].tag = list[k].tag;
        }
    }
    copyObjectSettings(o.get(), cut.source);
    refreshFaceVertexPointers(o.get());
    return o;
}

void expectSameWeld(const MeshObject* a, const MeshObject* b)
{
    ASSERT_EQ(a->vertexCount, b->vertexCount);
    ASSERT_EQ(a->faceCount, b->faceCount);
    for (int i = 0; i < a->vertexCount; ++i)
        EXPECT_EQ(std::memcmp(&a->vertices[i], &b->vertices[i], sizeof(MeshVertex)), 0) << "vertex " << i;
    for (int f = 0; f < a->faceCount; ++f) {
        MeshFace x, y;
        std::memcpy(static_cast<void*>(&x), &a->faces[f], sizeof x);
        std::memcpy(static_cast<void*>(&y), &b->faces[f], sizeof y);
        for (int c = 0; c < 3; ++c) {
            // Each points at its own object's vertex of the same number.
            EXPECT_EQ(x.vp[c] - a->vertices, y.vp[c] - b->vertices) << "face " << f;
            x.vp[c] = y.vp[c] = nullptr;
        }
        EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << "face " << f;
    }
    EXPECT_STREQ(a->name, b->name);
    ASSERT_EQ(a->text == nullptr, b->text == nullptr);
    if (a->text) {
        EXPECT_STREQ(a->text, b->text);
    }
    EXPECT_EQ(a->textSize, b->textSize);
    auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    EXPECT_TRUE(same(a->position, b->position) && same(a->rotation, b->rotation) && same(a->planes, b->planes) &&
                a->planeCount == b->planeCount && same(a->lightLinks, b->lightLinks) && a->kind == b->kind &&
                same(a->reflective, b->reflective) && a->containerIndex == b->containerIndex && a->bump == b->bump &&
                a->blendMode == b->blendMode);
}

}  // namespace

TEST(WeldCutByTag, ReadsTheCutsArraysAsTheWeldReadsTheirObject)
{
    // The source: two quads side by side with a seam of doubled vertices,
    // normals, colours and a second mapping of their own, a name, a text and
    // settings of their own.
    ObjectPtr source =
        makeObject({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {1, 0, 0}, {2, 0, 0}, {2, 0, 1}, {1, 0, 1}},
                   {{0, 2, 1}, {0, 3, 2}, {4, 6, 5}, {4, 7, 6}});
    source = withNormals(std::move(source));
    for (int i = 0; i < source->vertexCount; ++i) {
        MeshVertex& v = source->vertices[i];
        v.normal = {0.0f, 1.0f, float(i)};
        v.uv = {v.pos.x * 0.5f, v.pos.z * 0.5f};
        v.uv2 = {0.25f * float(i), 0.75f};
        v.colour[0] = 0.5f;
        v.colour[3] = 1.0f;
    }
    const int tags[4] = {3, 3, 1, 2};
    for (int f = 0; f < 4; ++f) {
        source->faces[f].tag = tags[f];
        source->faces[f].texture = int16_t(f + 1);
        source->faces[f].group = 10 + f;
        source->faces[f].ref = 2;
        source->faces[f].extra = 5;
    }
    std::strcpy(source->name, "cut source");
    MeshObject_setText(source.get(), "TEXT", 4);
    source->position = {1.0f, 2.0f, 3.0f};
    source->blendMode = 2;
    source->bump = 1;
    source->containerIndex = 7;

    // The cut's vertices: the source's, then two made by a split on the
    // seam (one on top of a source vertex, one of its own).
    std::vector<TagWeldCutVertex> vertices;
    for (int i = 0; i < source->vertexCount; ++i) {
        const MeshVertex& v = source->vertices[i];
        vertices.push_back({v.pos, {9, 9, 9}, v.uv, v.uv2, 0.5f});
    }
    vertices.push_back({{1, 0, 0.5f}, {}, {0.5f, 0.25f}, {0.1f, 0.2f}, 0.0f});
    vertices.push_back(vertices[1]);
    const std::vector<TagWeldCutFace> kept = {{{0, 2, 1}, 0, 1}, {{0, 3, 2}, 1, 3}};
    const std::vector<TagWeldCutFace> lit = {
        {{4, 8, 5}, 2, 1}, {{8, 6, 5}, 2, 1}, {{9, 7, 6}, 3, 2}, {{9, 6, 6}, 3, 2}};  // the last names a vertex twice
    struct Case {
        const char* name;
        std::size_t keptCount, litCount;
        int removedBit;
    };
    const Case cases[] = {
        {"kept and lit", kept.size(), lit.size(), 2},
        {"one of each", 1, 1, 2},
        {"a face naming a vertex twice alone lit", 1, 0, 2},  // lit taken from its end below
        {"no lit pieces: a copy losing the bit", kept.size(), 0, 2},
        {"no kept pieces: a copy keeping the tags", 0, lit.size(), 2},
        {"neither: a copy losing the bit", 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TagWeldCut cut;
        cut.source = source.get();
        cut.vertices = vertices.data();
        cut.vertexCount = vertices.size();
        cut.kept = kept.data();
        cut.keptCount = c.keptCount;
        cut.lit = lit.data();
        cut.litCount = c.litCount;
        cut.removedBit = c.removedBit;
        if (std::strcmp(c.name, "a face naming a vertex twice alone lit") == 0) {
            cut.lit = &lit.back();
            cut.litCount = 1;
        }
        ObjectPtr object = cutObject(cut);
        ObjectPtr fromObject(weldVerticesByTagFaceNormals(object.get(), 0.001f, 0.001f));
        ObjectPtr fromArrays(weldCutByTagFaceNormals(cut, 0.001f, 0.001f));
        ASSERT_TRUE(fromObject && fromArrays);
        expectSameWeld(fromArrays.get(), fromObject.get());
        // The source is read only: its text stays.
        ASSERT_NE(source->text, nullptr);
        EXPECT_STREQ(source->text, "TEXT");
    }

    // A source without vertices copies to an object without records.
    ObjectPtr empty(newMeshObject());
    TagWeldCut none;
    none.source = empty.get();
    ObjectPtr fromObject(weldVerticesByTagFaceNormals(cutObject(none).get(), 0.001f, 0.001f));
    ObjectPtr fromArrays(weldCutByTagFaceNormals(none, 0.001f, 0.001f));
    ASSERT_TRUE(fromObject && fromArrays);
    expectSameWeld(fromArrays.get(), fromObject.get());
    EXPECT_EQ(weldCutByTagFaceNormals(TagWeldCut{}, 0.001f, 0.001f), nullptr);
}
