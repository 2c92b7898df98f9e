// The four vertex welds: what must match, which vertices search, collapsed
// faces, keys, text, names and settings, and a large object through the
// slice window.
#include "mesh/vertex_weld.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mesh/mesh_sort.h"
#include "mesh_fixtures.h"

using meshtest::ObjectPtr;

namespace {

using WeldFn = std::function<MeshObject*(MeshObject*)>;

// One row per weld, with the tolerances bound inside the call so that a single loop can run the
// same source through all four. The flags say where the welds are expected to differ.
struct WeldVariant {
    const char* name;
    WeldFn weld;
    // True for the tagged weld alone. KeysTextNameAndSettings also uses it to pick out that weld
    // when it checks name, draw flags and keys, so setting it on another row changes those
    // expectations too.
    bool keepsCollapsed;
    bool comparesGroups;
};

// The order of the rows is part of the contract: WhatMustMatch indexes this table from 0 to 3 and
// reads the results as merge, bothUv, tagged, withKeys. The tagged row's uv bound of 100 is wide
// enough to ignore ordinary texture differences, while the withKeys row's 0.03 is not.
const WeldVariant kVariants[] = {
    {"merge", [](MeshObject* o) { return mergeCoincidentVertices(o, 1); }, false, true},
    {"mergeBothUv", [](MeshObject* o) { return mergeCoincidentVerticesBothUv(o, 1); }, false, true},
    {"tagged", [](MeshObject* o) { return weldTaggedVertices(o, 0.003f, 100); }, true, false},
    {"withKeys", [](MeshObject* o) { return weldVerticesWithKeys(o, 0.003f, 0.03f); }, false, false},
};

// The unit square stored as six vertices; 3 repeats 0 and 4 repeats 2.
ObjectPtr sixVertexSquare()
{
    ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 0}, {1, 0, 1}, {0, 0, 1}},
                                       {{0, 1, 2}, {3, 4, 5}});
    // Each uv equals its vertex's x and z, so the repeats 3 and 4 agree with 0 and 2 in texture
    // coordinates as well as position. Without that, the welds that compare uv would keep them
    // apart.
    const Vector2 uv[6] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 6; i++) o->vertices[i].uv = uv[i];
    return o;
}

// Takes ownership of the raw pointer a weld returns. The source stays with its own ObjectPtr, so
// source and result are released separately.
ObjectPtr own(MeshObject* o) { return ObjectPtr(o); }

TEST(VertexWeld, SquareOfSixBecomesFourInEveryVariant)
{
    for (const WeldVariant& variant : kVariants) {
        ObjectPtr source = sixVertexSquare();
        ObjectPtr welded = own(variant.weld(source.get()));
        ASSERT_NE(welded, nullptr) << variant.name;
        ASSERT_EQ(welded->vertexCount, 4) << variant.name;
        ASSERT_EQ(welded->faceCount, 2) << variant.name;
        // Survivors keep their source order: source vertices 0, 1, 2 and 5 become 0, 1, 2 and 3.
        // Face (3, 4, 5) is therefore renumbered through 3 to 0, 4 to 2 and 5 to 3, giving (0, 2,
        // 3).
        const float expected[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(welded->vertices[i].pos.x, expected[i][0]) << variant.name;
            EXPECT_EQ(welded->vertices[i].pos.z, expected[i][2]) << variant.name;
        }
        const int faces[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (int f = 0; f < 2; f++) {
            for (int k = 0; k < 3; k++) EXPECT_EQ(welded->faces[f].v[k], faces[f][k]) << variant.name;
            // The corner pointers must lead into the result's own vertex array. Pointers carried
            // over from the source would dangle once the source is freed.
            for (int k = 0; k < 3; k++) EXPECT_EQ(welded->faces[f].vp[k], &welded->vertices[faces[f][k]]);
        }
        // Normals recomputed: (c - a) x (b - a) of (0, 1, 2) is +y.
        EXPECT_NEAR(welded->vertices[0].normal.y, 1, 1e-6) << variant.name;
    }
}

TEST(VertexWeld, WhatMustMatch)
{
    struct Case {
        const char* what;
        std::function<void(MeshObject*)> change;  // applied to vertex 3 (the copy of 0)
        // The columns follow the row order of kVariants. Six means nothing merged, five that only
        // the pair 4 and 2 did, four that both pairs did.
        int merge, bothUv, tagged, withKeys;      // vertex counts of the results
    };
    // A uv gap of 0.5 is over withKeys' bound of 0.03 but under the tagged weld's 100, so only the
    // tagged weld still reaches four. A shift of 0.01 exceeds the 0.003 position tolerance of
    // both. In the tag case both pairs straddle faces 0 and 1, so a weld that compares tags merges
    // neither and stays at six.
    const Case cases[] = {
        {"same", [](MeshObject*) {}, 4, 4, 4, 4},
        {"uv apart",
         [](MeshObject* o) {
             o->vertices[3].uv = {0.5f, 0};
         },
         5, 5, 4, 5},
        {"uv2 apart",
         [](MeshObject* o) {
             o->vertices[3].uv2 = {0.5f, 0};
         },
         4, 5, 4, 4},
        {"position apart", [](MeshObject* o) { o->vertices[3].pos.x = 0.01f; }, 5, 5, 5, 5},
        {"different tags", [](MeshObject* o) { o->faces[1].tag = 7; }, 6, 6, 4, 4},
    };
    for (const Case& c : cases) {
        int got[4];
        for (int v = 0; v < 4; v++) {
            // Each weld gets a freshly built source, because a weld may change the one it is
            // given: the tagged and keyed welds, for instance, take its text away.
            ObjectPtr source = sixVertexSquare();
            c.change(source.get());
            ObjectPtr welded = own(kVariants[v].weld(source.get()));
            got[v] = welded->vertexCount;
        }
        EXPECT_EQ(got[0], c.merge) << c.what;
        EXPECT_EQ(got[1], c.bothUv) << c.what;
        EXPECT_EQ(got[2], c.tagged) << c.what;
        EXPECT_EQ(got[3], c.withKeys) << c.what;
    }
}

TEST(VertexWeld, CollapsedFacesAreDroppedExceptByTheTaggedWeld)
{
    for (const WeldVariant& variant : kVariants) {
        // Face 1's corners 3 and 4 both lie on vertex 1.
        ObjectPtr source = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}, {2, 0, 2}},
                                                {{0, 1, 2}, {3, 4, 5}});
        ObjectPtr welded = own(variant.weld(source.get()));
        EXPECT_EQ(welded->faceCount, variant.keepsCollapsed ? 2 : 1) << variant.name;
        // Vertices 3 and 4 fold into 1 and vertex 5 moves down to index 3, making face 1 (1, 1,
        // 3). The count is four in every variant, so vertex 5 stays even where the only face using
        // it is dropped.
        EXPECT_EQ(welded->vertexCount, 4) << variant.name;
    }
}

TEST(VertexWeld, TaggedWeldSearchesOnlyTaggedVertices)
{
    // Face 0 untagged with vertices 0-2; face 1 tagged with 3-5, where 3
    // repeats 0 and 5 repeats 2; an untagged vertex 6 repeats 1 and never
    // searches.
    ObjectPtr source =
        meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}, {1, 0, 1}, {0, 0, 1}, {1, 0, 0}},
                             {{0, 1, 2}, {3, 4, 5}, {6, 2, 0}});
    // Only face 1 is tagged, so only its corners look for a match. They may still merge into
    // untagged vertices, as 3 does into 0.
    source->faces[1].tag = 1;
    ObjectPtr welded = own(weldTaggedVertices(source.get(), 0.001f, -1));
    EXPECT_EQ(welded->vertexCount, 5);  // 3 and 5 merged into 0 and 2; 6 stays
    EXPECT_EQ(welded->faces[1].v[0], 0);
    EXPECT_EQ(welded->faces[1].v[2], 2);
    // The survivors are source vertices 0, 1, 2, 4 and 6, so the untagged 6 lands at index 4
    // although vertex 1 lies at the same place.
    EXPECT_EQ(welded->faces[2].v[0], 4);
    EXPECT_EQ(welded->faces[1].tag, 1);
}

TEST(VertexWeld, NegativeUvBoundMergesByPositionAlone)
{
    ObjectPtr source = sixVertexSquare();
    // A uv this far off would fail the bound of 100 used in kVariants, so reaching four vertices
    // shows that a negative bound skips the uv test altogether.
    source->vertices[3].uv = {900, 0};
    ObjectPtr byPosition = own(weldTaggedVertices(source.get(), 0.001f, -1));
    EXPECT_EQ(byPosition->vertexCount, 4);
    ObjectPtr source2 = sixVertexSquare();
    source2->vertices[3].uv = {0.5f, 0};
    // With a bound of 0.1 the gap of 0.5 keeps vertex 3 apart from 0, while 4 still merges into 2:
    // six less one is five.
    ObjectPtr byBoth = own(weldTaggedVertices(source2.get(), 0.001f, 0.1f));
    EXPECT_EQ(byBoth->vertexCount, 5);
}

// Null is an ordinary answer here, so a caller has to test the result before using it.
TEST(VertexWeld, TaggedWeldOfAnObjectWithoutFacesIsNull)
{
    ObjectPtr source = meshtest::makeObject({{0, 0, 0}}, {});
    EXPECT_EQ(weldTaggedVertices(source.get(), 1, 1), nullptr);
}

TEST(VertexWeld, KeysTextNameAndSettings)
{
    for (const WeldVariant& variant : kVariants) {
        ObjectPtr source = sixVertexSquare();
        MeshObject_allocateKeys(source.get(), 2);
        for (int k = 0; k < 2; k++) {
            for (int i = 0; i < 6; i++) {
                source->keys[k][i].pos = source->vertices[i].pos;
                // Each key stores its own number plus one as y, so a later check can tell from a
                // single height which key a position came from.
                source->keys[k][i].pos.y = static_cast<float>(k + 1);
            }
        }
        MeshObject_setText(source.get(), "key0", 4);
        // The tagged weld copies the name field byte for byte, which is why it is compared with
        // memcmp over the whole field. The other three give the result the name "OBJ" when they
        // meet a name without a terminator.
        std::memset(source->name, 'n', kMeshNameSize);  // no terminator
        source->kind = 2;
        source->drawFlags = 9;
        source->position = {1, 2, 3};
        ObjectPtr welded = own(variant.weld(source.get()));
        // The tagged and keyed welds carry keys over; the two merges return an object with none.
        bool keys = variant.keepsCollapsed || std::string(variant.name) == "withKeys";
        EXPECT_EQ(welded->keyCount, keys ? 2 : 0) << variant.name;
        EXPECT_EQ(welded->kind, 2) << variant.name;
        EXPECT_EQ(welded->position.z, 3) << variant.name;
        if (variant.keepsCollapsed) {
            EXPECT_EQ(std::memcmp(welded->name, source->name, kMeshNameSize), 0);
            EXPECT_EQ(welded->drawFlags, 9);
        } else {
            EXPECT_STREQ(welded->name, "OBJ") << variant.name;
            EXPECT_EQ(welded->drawFlags, 2) << variant.name;
        }
        if (keys) {
            ASSERT_NE(welded->text, nullptr) << variant.name;
            EXPECT_STREQ(welded->text, "key0");
            // The text is moved, not copied: it now belongs to the result, and the source must no
            // longer point at it. The two merges leave it with the source.
            EXPECT_EQ(source->text, nullptr);
            // Result vertex 3 is source vertex 5, so keys must be compacted with the same
            // renumbering as vertices. Key 1 gives y = 1 + 1 = 2, and vertex 5 gives z = 1.
            EXPECT_EQ(welded->keys[1][3].pos.y, 2.0f);
            EXPECT_EQ(welded->keys[1][3].pos.z, 1.0f);
        } else {
            EXPECT_EQ(welded->text, nullptr) << variant.name;
            EXPECT_STREQ(source->text, "key0") << variant.name;
        }
        if (std::string(variant.name) == "withKeys") {
            // Vertices at key 0's positions, corner coordinates cleared.
            EXPECT_EQ(welded->vertices[2].pos.y, 1.0f);
            EXPECT_EQ(welded->faces[0].cornerUV[1].x, 0.0f);
        }
    }
}

TEST(VertexWeld, NameOf127CharactersIsCopiedWhole)
{
    ObjectPtr source = sixVertexSquare();
    std::memset(source->name, 'q', 127);
    // With a terminator at index 127 the name is kept in full, unlike the unterminated one in the
    // test above, which this same merge replaces.
    source->name[127] = 0;
    ObjectPtr welded = own(mergeCoincidentVertices(source.get(), 1));
    EXPECT_EQ(std::strlen(welded->name), 127u);
}

TEST(VertexWeld, LargeGridOfSeparateQuadsWeldsThroughTheWindow)
{
    // 24 x 24 quads with four vertices each: 2,304 vertices, 625 shared corners.
    const int n = 24;
    std::vector<Vector3> p;
    std::vector<meshtest::Tri> f;
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) {
            // Index of the quad's first vertex. Neighbouring quads never share an index, only
            // positions, so every join has to be found by the weld's search.
            int b = static_cast<int>(p.size());
            float x = static_cast<float>(j), z = static_cast<float>(i);
            p.push_back({x, 0, z});
            p.push_back({x + 1, 0, z});
            p.push_back({x + 1, 0, z + 1});
            p.push_back({x, 0, z + 1});
            f.push_back({b, b + 1, b + 2});
            f.push_back({b, b + 2, b + 3});
        }
    }
    for (const WeldVariant& variant : kVariants) {
        if (std::string(variant.name) == "withKeys") continue;
        ObjectPtr source = meshtest::makeObject(p, f);
        ObjectPtr welded = own(variant.weld(source.get()));
        EXPECT_EQ(welded->vertexCount, (n + 1) * (n + 1)) << variant.name;
        // Two triangles for each of 576 quads make 1,152. A smaller number would mean that the
        // weld had pulled distinct corners together and collapsed a face.
        EXPECT_EQ(welded->faceCount, 2 * n * n) << variant.name;
        for (int k = 0; k < welded->faceCount; k++) {
            for (int c = 0; c < 3; c++) {
                // Source indices run up to 2,303 and the result has only 625 vertices, so a corner
                // left without renumbering would usually fall outside this range.
                ASSERT_GE(welded->faces[k].v[c], 0);
                ASSERT_LT(welded->faces[k].v[c], welded->vertexCount);
            }
        }
    }
}

// The merge that takes its source's arrays gives the copying merge's
// object: the same records (each face's corner pointers into its own
// vertices), counts, name and settings; the source is left without arrays.
TEST(VertexWeld, TakingMergeGivesTheCopyingMergesObject)
{
    struct Case {
        const char* name;
        std::function<ObjectPtr()> build;
    };
    // With `shared` set each cell is one triangle on three vertices, otherwise two triangles on
    // four. In both forms cells meet by position only: grid(12, false) has 576 vertices and 288
    // faces, grid(9, true) 243 vertices and 81 faces.
    auto grid = [](int n, bool shared) {
        std::vector<Vector3> p;
        std::vector<meshtest::Tri> f;
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) {
                const int b = static_cast<int>(p.size());
                const float x = static_cast<float>(j), z = static_cast<float>(i);
                p.push_back({x, 0, z});
                p.push_back({x + 1, 0, z});
                p.push_back({x + 1, 0, z + 1});
                if (shared) {
                    f.push_back({b, b + 1, b + 2});
                } else {
                    p.push_back({x, 0, z + 1});
                    f.push_back({b, b + 1, b + 2});
                    f.push_back({b, b + 2, b + 3});
                }
            }
        return meshtest::makeObject(p, f);
    };
    const Case cases[] = {
        {"six vertices, two merged", [] { return sixVertexSquare(); }},
        {"a collapsed face",
         [] {
             return meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}, {2, 0, 2}},
                                         {{0, 1, 2}, {3, 4, 5}});
         }},
        {"a corner outside the vertices",
         [] {
             // Vertex 3 repeats 0, so this source has a real merge as well as corners 7 and -1
             // that lie outside its five vertices.
             ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}, {2, 0, 2}},
                                                {{0, 1, 2}, {3, 1, 7}, {-1, 2, 4}, {3, 4, 1}});
             return o;
         }},
        {"nothing merged", [] { return meshtest::cube8(); }},
        {"nothing merged, a face naming a vertex twice",
         [] {
             // Faces (1, 1, 3) and (3, 2, 3) are degenerate in the source itself, not through a
             // merge, so both merges must treat them alike even when no vertex is renumbered.
             return meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {2, 0, 2}},
                                         {{0, 1, 2}, {1, 1, 3}, {2, 1, 3}, {3, 2, 3}, {0, 3, 1}});
         }},
        {"nothing merged, corners outside the vertices",
         [] {
             return meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {2, 0, 2}},
                                         {{0, 1, 2}, {3, 1, 7}, {-1, 2, 3}, {3, 2, 1}, {4, 0, 1}});
         }},
        {"separate quads", [grid] { return grid(12, false); }},
        {"separate triangles", [grid] { return grid(9, true); }},
        {"no faces",
         [] {
             return meshtest::makeObject({{0, 0, 0}, {0, 0, 0}}, {});
         }},
    };
    for (const Case& c : cases) {
        for (const bool sorted : {false, true}) {
            // Two separate but equal builds are needed, because the taking merge empties the
            // object it is given.
            ObjectPtr a = c.build(), b = c.build();
            a->position = b->position = {1.5f, -2.0f, 0.25f};
            a->rotation = b->rotation = {10.0f, 0.0f, 30.0f};
            std::strcpy(a->name, "taken");
            std::strcpy(b->name, "taken");
            int window = -1;
            if (sorted) {
                // The sorted copy is made before reset deletes the object it was made from. The
                // window it reports serves both merges, since b holds the same data and is sorted
                // the same way.
                a.reset(sortedCopyAlongLongestAxis(a.get(), &window));
                b.reset(sortedCopyAlongLongestAxis(b.get(), nullptr));
            }
            // This is the source's face count, read before either merge runs. The loop below
            // compares that many slots, so both results must keep arrays of this length even after
            // dropping faces.
            const int faces = a->faceCount;
            ObjectPtr copied = own(mergeCoincidentVerticesFaceNormals(a.get(), 1.0f, window));
            ObjectPtr taken = own(mergeCoincidentVerticesFaceNormalsTaking(b.get(), 1.0f, window));
            ASSERT_TRUE(copied && taken) << c.name;
            EXPECT_EQ(taken->vertexCount, copied->vertexCount) << c.name;
            EXPECT_EQ(taken->faceCount, copied->faceCount) << c.name;
            EXPECT_STREQ(taken->name, copied->name) << c.name;
            EXPECT_EQ(taken->kind, copied->kind) << c.name;
            // Comparing bytes is stricter than comparing floats: it tells 0 from -0 and accepts a
            // NaN that has the same bits.
            EXPECT_EQ(std::memcmp(&taken->position, &copied->position, sizeof(Vector3)), 0) << c.name;
            EXPECT_EQ(std::memcmp(&taken->rotation, &copied->rotation, sizeof(Vector3)), 0) << c.name;
            EXPECT_EQ(taken->drawFlags, copied->drawFlags) << c.name;
            for (int i = 0; i < copied->vertexCount && i < taken->vertexCount; i++)
                EXPECT_EQ(std::memcmp(&taken->vertices[i], &copied->vertices[i], sizeof(MeshVertex)), 0)
                    << c.name << " vertex " << i;
            // Every slot of the face array, the cleared ones past the count too.
            for (int f = 0; f < faces && copied->faces && taken->faces; f++) {
                // Copies of the records, so that clearing the pointers below leaves both objects
                // intact.
                MeshFace x = copied->faces[f], y = taken->faces[f];
                for (int k = 0; k < 3; k++) {
                    // Only slots below the result's count hold live faces whose corner pointers
                    // must match their indices; in a slot past it the indices need not name a
                    // vertex.
                    if (f < copied->faceCount) {
                        EXPECT_EQ(x.vp[k], &copied->vertices[x.v[k]]) << c.name;
                        EXPECT_EQ(y.vp[k], &taken->vertices[y.v[k]]) << c.name;
                    }
                    // The two objects have different vertex arrays, so these addresses differ even
                    // when the faces agree. They have to be cleared before the byte comparison.
                    x.vp[k] = y.vp[k] = nullptr;
                }
                EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << c.name << " face " << f;
            }
            EXPECT_EQ(copied->faces == nullptr, taken->faces == nullptr) << c.name;
            EXPECT_EQ(b->vertices, nullptr) << c.name;
            EXPECT_EQ(b->vertexCount, 0) << c.name;
            EXPECT_EQ(b->faceCount, 0) << c.name;
            // The source must give up its face array when the result has one; a result without
            // faces says nothing about what the source keeps.
            if (taken->faces) {
                EXPECT_EQ(b->faces, nullptr) << c.name;
            }
        }
    }
}

}  // namespace
