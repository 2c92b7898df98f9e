// Bump-displaced tessellation and per-face texture islands.
#include "mesh/bump_tessellation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "mesh/mesh_placement.h"
#include "mesh/vertex_normals.h"
#include "mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

// A flat grid of side 2 whose faces use texture 1; the bump slots hold a
// single-byte map in slot 0 and the given map in slot 1.
struct Bumps {
    std::vector<uint8_t> zero{0};
    std::vector<uint8_t> map;
    // The slots point into the two vectors above, so a Bumps has to outlive each call that reads
    // its slots, and a copy of it would still point at the original's bytes.
    BumpSlotPixels slots[2];
    Bumps(std::vector<uint8_t> pixels, int w, int h, uint8_t slotZero = 0) : map(std::move(pixels))
    {
        zero[0] = slotZero;
        slots[0] = {1, zero.data(), 1, 1, 1};
        // The real byte count goes in beside w and h, which lets a test describe a map larger than
        // its pixel block.
        slots[1] = {1, map.data(), w, h, map.size()};
    }
};

// The grid has 8 faces and 9 vertices, with vertex 4 in the middle. Texture 1 makes the faces read
// slot 1, and the tag decides whether they count as tagged: the tests use 1 for that, and 0 or 2
// for untagged.
ObjectPtr tiledGrid(int tag)
{
    ObjectPtr g = meshtest::flatGrid(2);
    for (int f = 0; f < g->faceCount; f++) {
        g->faces[f].tag = tag;
        g->faces[f].texture = 1;
    }
    return g;
}

TEST(TessellateAndBump, PassOneOnlyDisplacesWhiteFullyAndBlackNot)
{
    struct Case {
        uint8_t texel;
        float factor;  // of amount x radius / 5, against the normal
    };
    for (const Case c : {Case{255, 1.0f}, Case{0, 0.0f}}) {
        ObjectPtr g = tiledGrid(1);
        Bumps bumps({c.texel}, 1, 1);
        // The expected depth is scaled by the radius of the input object, not of the displaced
        // result.
        const float r = getObjectRadius(g.get());
        ObjectPtr out(tessellateAndBump(1, 2.0f, g.get(), false, bumps.slots, 2));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->faceCount, g->faceCount);
        EXPECT_EQ(out->vertexCount, g->vertexCount);
        for (int i = 0; i < out->vertexCount; i++) {
            const Vector3& n = g->vertices[i].normal;  // shared normals of the input
            // With amount 2 a white texel moves a vertex by 2r / 5 against its normal and a black
            // one by nothing. Comparing by index works because a single pass keeps the vertices
            // and their order.
            EXPECT_NEAR(out->vertices[i].pos.y, -c.factor * 2.0f * r / 5.0f * n.y, 1e-4) << i;
        }
    }
}

TEST(TessellateAndBump, PassesSubdivideTheTaggedFaces)
{
    ObjectPtr g = tiledGrid(1);
    Bumps bumps({0}, 1, 1);
    ObjectPtr out(tessellateAndBump(3, 1.0f, g.get(), false, bumps.slots, 2));
    // The first pass only displaces, so three passes subdivide twice, by four each time: 8, 32,
    // 128.
    EXPECT_EQ(out->faceCount, 8 * 16);
}

TEST(TessellateAndBump, KeepBordersLeavesOpenEdgesInPlace)
{
    ObjectPtr g = tiledGrid(1);
    Bumps bumps({255}, 1, 1);
    ObjectPtr out(tessellateAndBump(1, 1.0f, g.get(), true, bumps.slots, 2));
    int moved = 0;
    for (int i = 0; i < out->vertexCount; i++) {
        const Vector3& p = out->vertices[i].pos;
        // The rim can be read from the displaced result because the grid is flat and its vertices
        // move only in y. The grid spans 0 to 2 in x and z.
        const bool rim = p.x < 0.01f || p.x > 1.99f || p.z < 0.01f || p.z > 1.99f;
        if (rim) {
            EXPECT_FLOAT_EQ(p.y, 0.0f) << i;
        }
        moved += std::fabs(p.y) > 1e-4f;
    }
    EXPECT_EQ(moved, 1);  // the middle vertex
}

TEST(TessellateAndBump, KeepBordersDisplacesUntaggedVerticesBySlotZero)
{
    ObjectPtr g = tiledGrid(0);  // no tagged face: every vertex keeps slot 0
    // Slot 0 is white and slot 1 black, so any movement must come from slot 0.
    Bumps bumps({0}, 1, 1, 255);
    ObjectPtr out(tessellateAndBump(1, 1.0f, g.get(), true, bumps.slots, 2));
    EXPECT_GT(std::fabs(out->vertices[4].pos.y), 0.1f);
    ObjectPtr plain(tessellateAndBump(1, 1.0f, g.get(), false, bumps.slots, 2));
    EXPECT_FLOAT_EQ(plain->vertices[4].pos.y, 0.0f);  // slot -1 without keep borders
}

TEST(TessellateAndBump, NegativeCoordinatesWrapByFloorModulo)
{
    // u = -0.25 on a 4-texel map reads column 3.
    ObjectPtr g = tiledGrid(1);
    for (int i = 0; i < g->vertexCount; i++) g->vertices[i].uv = {-0.25f, 0.0f};
    // -0.25 times 4 columns is -1, and -1 modulo 4 with floor is 3. Only column 3 is white, so a
    // vertex that moves proves that column was read.
    Bumps bumps({0, 0, 0, 255}, 4, 1);
    ObjectPtr out(tessellateAndBump(1, 1.0f, g.get(), false, bumps.slots, 2));
    EXPECT_GT(std::fabs(out->vertices[4].pos.y), 0.1f);
    Bumps left({255, 0, 0, 0}, 4, 1);  // column 0 (the -1 a plain cast gives would be outside)
    ObjectPtr none(tessellateAndBump(1, 1.0f, g.get(), false, left.slots, 2));
    EXPECT_FLOAT_EQ(none->vertices[4].pos.y, 0.0f);
}

TEST(TessellateAndBump, MissingOrShortPixelBlocksAndFarSlotsHaveNoMap)
{
    ObjectPtr g = tiledGrid(1);
    Bumps shortBlock({255, 255}, 2, 2);  // 2 bytes for a 2 x 2 map
    Bumps unused({255}, 1, 1);
    // The pixels of this map are complete and white; only the cleared inUse flag keeps it from
    // displacing anything.
    unused.slots[1].inUse = 0;
    for (BumpSlotPixels* slots : {shortBlock.slots, unused.slots}) {
        ObjectPtr out(tessellateAndBump(1, 1.0f, g.get(), false, slots, 2));
        for (int i = 0; i < out->vertexCount; i++) EXPECT_FLOAT_EQ(out->vertices[i].pos.y, 0.0f);
    }
    for (int f = 0; f < g->faceCount; f++) g->faces[f].texture = 500;  // beyond the 448 slots
    Bumps white({255}, 1, 1);
    ObjectPtr far(tessellateAndBump(1, 1.0f, g.get(), false, white.slots, 2));
    for (int i = 0; i < far->vertexCount; i++) EXPECT_FLOAT_EQ(far->vertices[i].pos.y, 0.0f);
}

TEST(TessellateAndBump, GrowthBeyondTheFaceLimitIsRefused)
{
    ObjectPtr g = tiledGrid(1);
    const Vector3 normal = g->vertices[0].normal;
    Bumps bumps({255}, 1, 1);
    // 13 subdivisions would make 8 x 4^13 = 536,870,912 faces. The call has to answer with null
    // instead of a partly built object.
    EXPECT_EQ(tessellateAndBump(14, 1.0f, g.get(), false, bumps.slots, 2), nullptr);  // 8 x 4^13 faces
    EXPECT_FLOAT_EQ(g->vertices[0].normal.y, normal.y);                               // the input is untouched
    // Untagged faces never grow: a huge pass count only displaces.
    ObjectPtr untagged = tiledGrid(2);
    ObjectPtr out(tessellateAndBump(1000000000, 1.0f, untagged.get(), false, bumps.slots, 2));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->faceCount, 8);
}

TEST(TessellateIntoFaceIslands, FacesShareNoVertexAndCoordinatesMoveNextToZero)
{
    ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});
    o->vertices[0].uv = {2.3f, 0.5f};
    o->vertices[1].uv = {2.9f, 0.5f};
    o->vertices[2].uv = {2.3f, 0.7f};
    // Position and kind get values of their own so that the checks below can tell whether the new
    // object takes them over.
    o->position = {4, 5, 6};
    o->kind = 2;
    ObjectPtr out(tessellateIntoFaceIslands(o.get()));
    ASSERT_EQ(out->faceCount, 1);
    // The whole face moves by one whole-number step per coordinate: u loses 3 (2.3 to -0.7, 2.9 to
    // -0.1) and v loses 1 (0.5 to -0.5). The gap of 0.6 between the first two corners therefore
    // stays, and so does the texture on the face.
    EXPECT_NEAR(out->vertices[0].uv.x, -0.7f, 1e-5);
    EXPECT_NEAR(out->vertices[1].uv.x, -0.1f, 1e-5);
    EXPECT_NEAR(out->vertices[0].uv.y, -0.5f, 1e-5);
    EXPECT_FLOAT_EQ(out->position.y, 5.0f);
    EXPECT_EQ(out->kind, 2);

    ObjectPtr big = meshtest::flatGrid(6);
    for (int i = 0; i < big->vertexCount; i++) big->vertices[i].pos.x *= 3.0f;  // edges above 2 get cut
    ObjectPtr islands(tessellateIntoFaceIslands(big.get()));
    EXPECT_GT(islands->faceCount, big->faceCount);
    EXPECT_EQ(islands->vertexCount, 3 * islands->faceCount);
    std::set<int> used;
    for (int f = 0; f < islands->faceCount; f++) {
        // Each island carries its own number in select, counted from 1.
        EXPECT_EQ(islands->faces[f].select, f + 1);
        // insert reports false for an index that is already in the set, so a vertex shared by two
        // faces, or used twice by one, fails here.
        for (int k = 0; k < 3; k++) EXPECT_TRUE(used.insert(islands->faces[f].v[k]).second);
    }
}

}  // namespace
