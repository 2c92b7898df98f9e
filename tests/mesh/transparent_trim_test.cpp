// Transparent texel test and the trim of transparent texture areas.
#include "mesh/transparent_trim.h"

#include <gtest/gtest.h>

#include <vector>

#include "mesh_fixtures.h"

using meshtest::ObjectPtr;

namespace {

// A w x h RGBA image, every alpha `alpha`, with the listed texels' alpha set to `other`.
struct Image {
    int w, h;
    std::vector<uint8_t> rgba;
    Image(int w_, int h_, uint8_t alpha) : w(w_), h(h_), rgba(size_t(w_) * size_t(h_) * 4, 200)
    {
        for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = alpha;
    }
    Image& set(int x, int y, uint8_t alpha)
    {
        rgba[(size_t(y) * size_t(w) + size_t(x)) * 4 + 3] = alpha;
        return *this;
    }
    TexturePixels block() const { return {rgba.data(), w, h, size_t(w) * size_t(h)}; }
};

TEST(TransparentTrim, TexelTestScansTheTriangleRows)
{
    Image opaque(8, 8, 255);
    Image hole(8, 8, 255);
    hole.set(2, 2, 10);
    const Vector2 a = {0.1f, 0.1f}, b = {0.9f, 0.1f}, c = {0.1f, 0.9f};
    EXPECT_FALSE(faceTouchesTransparentTexels(opaque.block(), a, b, c));
    EXPECT_TRUE(faceTouchesTransparentTexels(hole.block(), a, b, c));
    // Alpha 16 is not transparent, 15 is.
    Image edge(8, 8, 255);
    edge.set(2, 2, 16);
    EXPECT_FALSE(faceTouchesTransparentTexels(edge.block(), a, b, c));
    edge.set(2, 2, 15);
    EXPECT_TRUE(faceTouchesTransparentTexels(edge.block(), a, b, c));
    // A triangle in the far corner does not cover texel (2, 2).
    EXPECT_FALSE(faceTouchesTransparentTexels(hole.block(), {0.6f, 0.6f}, {0.95f, 0.6f}, {0.6f, 0.95f}));
    // Only the fractional parts count: the image repeats.
    EXPECT_TRUE(faceTouchesTransparentTexels(hole.block(), {3.1f, -4.9f}, {3.9f, -4.9f}, {3.1f, -4.1f}));
    // A slot whose pixels are fewer than width x height is empty.
    TexturePixels shortBlock = hole.block();
    shortBlock.pixelCount = 63;
    EXPECT_FALSE(faceTouchesTransparentTexels(shortBlock, a, b, c));
    EXPECT_FALSE(faceTouchesTransparentTexels(TexturePixels{}, a, b, c));
}

// n separate triangles with the given texture numbers and uv offsets.
ObjectPtr triangles(const std::vector<int>& textures, float du = 0)
{
    std::vector<Vector3> p;
    std::vector<meshtest::Tri> f;
    for (size_t i = 0; i < textures.size(); i++) {
        float x = 3.0f * float(i);
        p.push_back({x, 0, 0});
        p.push_back({x + 1, 0, 0});
        p.push_back({x, 0, 1});
        int base = int(3 * i);
        f.push_back({base, base + 2, base + 1});
    }
    ObjectPtr o = meshtest::makeObject(p, f);
    for (int i = 0; i < o->faceCount; i++) {
        o->faces[i].texture = int16_t(textures[size_t(i)]);
        o->vertices[3 * i].uv = {0.1f + du, 0.1f};
        o->vertices[3 * i + 1].uv = {0.9f + du, 0.1f};
        o->vertices[3 * i + 2].uv = {0.1f + du, 0.9f};
    }
    return o;
}

struct Fixture {
    Image clear{4, 4, 0};     // texture 0: wholly transparent
    Image centre{4, 4, 0};    // texture 1: transparent but the centre sample (1, 1)
    Image opaque{4, 4, 255};  // texture 2
    std::vector<TexturePixels> blocks;
    Fixture()
    {
        centre.set(1, 1, 255);
        blocks = {clear.block(), centre.block(), opaque.block()};
    }
    TexturePixelTable table() const { return {blocks.data(), int(blocks.size())}; }
};

TEST(TransparentTrim, NothingMarkedGivesNull)
{
    Fixture fx;
    ObjectPtr o = triangles({0, 2});
    EXPECT_EQ(trimTransparentFaces(o.get(), 4, fx.table()), nullptr);
}

TEST(TransparentTrim, SamplesTagFacesAndOneOpaqueSampleKeepsAFace)
{
    // All faces marked, no pass: nothing is unmarked, so the result is the
    // copy with the tags: 1 wholly transparent, 2 kept. Texture numbers
    // outside the table and repeated coordinates behave as the rows say.
    struct Row {
        int texture;
        float du;
        int tag;
    };
    const Row rows[] = {{0, 0, 1},    {1, 0, 2},    {2, 0, 2},   {0, 3, 1},
                        {1, -150, 2}, {0, -150, 1}, {448, 0, 2}, {-1, 0, 2}};
    Fixture fx;
    for (const Row& r : rows) {
        ObjectPtr o = triangles({r.texture}, r.du);
        o->faces[0].select = 1;
        ObjectPtr out(trimTransparentFaces(o.get(), 0, fx.table()));
        ASSERT_TRUE(out);
        ASSERT_EQ(out->faceCount, 1);
        EXPECT_EQ(out->faces[0].tag, r.tag) << r.texture << " " << r.du;
        EXPECT_EQ(o->faceCount, 1);  // the input keeps its geometry
    }
}

TEST(TransparentTrim, AllMarkedSubdividesByPassesWithNothingDropped)
{
    Fixture fx;
    for (int passes : {3, 4}) {
        ObjectPtr o = triangles({0});
        o->faces[0].select = 1;
        ObjectPtr out(trimTransparentFaces(o.get(), passes, fx.table()));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->faceCount, passes == 3 ? 64 : 256);
    }
}

TEST(TransparentTrim, TransparentMarkedFaceDisappearsAndNeighboursStay)
{
    // Face 0 marked on the clear texture, face 1 marked on the opaque one,
    // face 2 unmarked.
    Fixture fx;
    ObjectPtr o = triangles({0, 2, 0});
    o->faces[0].select = 1;
    o->faces[1].select = 1;
    o->position = {1, 2, 3};
    o->sceneId = 5;
    ObjectPtr out(trimTransparentFaces(o.get(), 3, fx.table()));
    ASSERT_TRUE(out);
    bool unmarkedThere = false;
    for (int f = 0; f < out->faceCount; f++) {
        float cx = 0;
        for (int k = 0; k < 3; k++) cx += out->vertices[out->faces[f].v[k]].pos.x / 3;
        EXPECT_GT(cx, 2.0f) << "a face of the transparent triangle survived";
        unmarkedThere |= cx > 6.0f;
        const int* v = out->faces[f].v;
        EXPECT_TRUE(v[0] != v[1] && v[1] != v[2] && v[0] != v[2]);
        EXPECT_EQ(out->faces[f].tag, 0);
        EXPECT_EQ(out->faces[f].select, 0);
    }
    EXPECT_TRUE(unmarkedThere);
    EXPECT_EQ(out->position.y, 2.0f);
    EXPECT_EQ(out->sceneId, 5);
}

}  // namespace
