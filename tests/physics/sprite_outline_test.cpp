// Marching squares: face counts of full and empty images, the refusals, the
// windings, the mesh area against skimage's contour area, the blur, the
// profiles, the inset, the noisy images that overran the old storage, and
// sprite outlines as closed chains of segments a ball comes to rest on.
#include "physics/sprite_outline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// w x h pixels of 4 bytes; the first byte of each is the value.
struct Image {
    int w, h;
    std::vector<uint8_t> bytes;
    Image(int w_, int h_, uint8_t fill = 0) : w(w_), h(h_), bytes(static_cast<size_t>(w_) * h_ * 4, 0)
    {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) set(x, y, fill);
    }
    void set(int x, int y, uint8_t v) { bytes[(static_cast<size_t>(y) * w + x) * 4] = v; }
    uint8_t at(int x, int y) const { return bytes[(static_cast<size_t>(y) * w + x) * 4]; }
    void disc(float cx, float cy, float r, uint8_t v = 255)
    {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) set(x, y, v);
    }
};

struct MeshDeleter {
    void operator()(MeshObject* m) const { deleteMeshObject(m); }
};
using MeshPtr = std::unique_ptr<MeshObject, MeshDeleter>;

MeshPtr marching(const Image& img, int g, int profile = 0)
{
    return MeshPtr(buildMarchingMesh(img.bytes.data(), img.bytes.size(), img.w, img.h, g, 3, profile));
}

// Signed area of the faces in the x-z plane, in image pixels.
double pixelArea(const MeshObject* m, int w, int h, bool* allUp)
{
    double area = 0.0;
    *allUp = true;
    for (int f = 0; f < m->faceCount; f++) {
        const Vector3& a = m->vertices[m->faces[f].v[0]].pos;
        const Vector3& b = m->vertices[m->faces[f].v[1]].pos;
        const Vector3& c = m->vertices[m->faces[f].v[2]].pos;
        // y of (c - a) x (b - a): positive for faces wound like the grid's.
        double up = (c.z - a.z) * (b.x - a.x) - (c.x - a.x) * (b.z - a.z);
        if (up < -1e-9) *allUp = false;
        area += 0.5 * up;
    }
    return area * (w / 8.0) * (h / 8.0);
}

TEST(MarchingMesh, AFullImageGivesTwoFacesPerCellAndOnlyGridVertices)
{
    const struct {
        int w, h, g;
    } cases[] = {{32, 32, 4}, {30, 21, 4}, {16, 64, 8}, {5, 5, 2}};
    for (const auto& c : cases) {
        Image img(c.w, c.h, 200);
        MeshPtr m = marching(img, c.g);
        ASSERT_TRUE(m) << c.w << "x" << c.h;
        int cw = c.w / c.g, ch = c.h / c.g;  // a partial last cell row and column are dropped
        EXPECT_EQ(m->faceCount, 2 * (cw - 1) * (ch - 1));
        EXPECT_EQ(m->vertexCount, cw * ch);
        EXPECT_EQ(m->faces[0].texture, 3);
        EXPECT_EQ(m->drawFlags, 2);
        EXPECT_EQ(m->modified, 1);
        bool up;
        double area = pixelArea(m.get(), c.w, c.h, &up);
        EXPECT_TRUE(up);
        EXPECT_NEAR(area, static_cast<double>((cw - 1) * c.g) * ((ch - 1) * c.g), 1e-2);
        // Centred on the vertex mean, flat without a profile.
        double sx = 0, sz = 0;
        for (int i = 0; i < m->vertexCount; i++) {
            sx += m->vertices[i].pos.x;
            sz += m->vertices[i].pos.z;
            EXPECT_EQ(m->vertices[i].pos.y, 0.0f);
        }
        EXPECT_NEAR(sx / m->vertexCount, 0.0, 1e-4);
        EXPECT_NEAR(sz / m->vertexCount, 0.0, 1e-4);
        EXPECT_NEAR(m->vertices[0].normal.y, 1.0f, 1e-5);
    }
}

TEST(MarchingMesh, EmptyImagesAndBadInputGiveNull)
{
    Image empty(32, 32, 0);
    EXPECT_FALSE(marching(empty, 4));
    Image full(32, 32, 255);
    EXPECT_FALSE(marching(full, 0));
    EXPECT_FALSE(marching(full, -3));
    EXPECT_FALSE(marching(full, 17));  // one grid column: no cell
    EXPECT_TRUE(marching(full, 16));
    // A buffer shorter than w x h x 4.
    EXPECT_EQ(buildMarchingMesh(full.bytes.data(), full.bytes.size() - 1, 32, 32, 4, 0, 0), nullptr);
    EXPECT_EQ(buildSpriteOutlineMesh(full.bytes.data(), full.bytes.size() - 1, 32, 32, 4), nullptr);
    EXPECT_EQ(buildMarchingMesh(nullptr, 0, 32, 32, 4, 0, 0), nullptr);
    EXPECT_EQ(buildMarchingMesh(full.bytes.data(), full.bytes.size(), 0, 32, 4, 0, 0), nullptr);
    // Dimensions whose product overflows 32 bits are not trusted either.
    EXPECT_EQ(buildMarchingMesh(full.bytes.data(), full.bytes.size(), 1 << 20, 1 << 20, 4, 0, 0), nullptr);
}

// One inside corner: each of the six cut cases per triangle is wound like
// its triangle and covers part of it.
TEST(MarchingMesh, EveryCutCaseKeepsTheWinding)
{
    for (int mask = 1; mask < 15; mask++) {
        Image img(16, 16, 0);
        const int corners[4][2] = {{0, 0}, {8, 0}, {0, 8}, {8, 8}};  // V, W, Y, Z
        for (int k = 0; k < 4; k++) {
            if (!(mask & (1 << k))) continue;
            // A blob around the corner so that the walks find a border inside the cell.
            for (int y = 0; y < 9; y++)
                for (int x = 0; x < 9; x++)
                    if (std::abs(x - corners[k][0]) + std::abs(y - corners[k][1]) < 5) img.set(x, y, 255);
        }
        MeshPtr m = marching(img, 8);
        ASSERT_TRUE(m) << "mask " << mask;
        bool up;
        double area = pixelArea(m.get(), 16, 16, &up);
        EXPECT_TRUE(up) << "mask " << mask;
        EXPECT_GT(area, 0.0);
        EXPECT_LT(area, 64.0 + 1e-3);
        // Two crossings per cut triangle after the four grid vertices.
        EXPECT_EQ((m->vertexCount - 4) % 2, 0);
    }
}

TEST(MarchingMesh, AGradientCutsAtTheFirstPixelThatDiffersFromTheCorner)
{
    // Row 0: inside from x = 0 to 7, values 200 up to x = 2, then 100; W outside.
    Image img(16, 16, 0);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 8; x++) img.set(x, y, x <= 2 ? 200 : 100);
    MeshPtr m = marching(img, 8);
    ASSERT_TRUE(m);
    // The top edge's crossing is at x = 3 (u = 3 / 16), not at the shape's border at 8.
    bool found = false;
    for (int i = 4; i < m->vertexCount; i++) {
        EXPECT_NE(m->vertices[i].uv.x, 0.5f);
        if (m->vertices[i].uv.x == 3.0f / 16.0f && m->vertices[i].uv.y == 0.0f) found = true;
    }
    EXPECT_TRUE(found);
}

TEST(MarchingMesh, AreaTracksTheInsidePixelsAndSkimageContours)
{
    std::ifstream in(std::string(KRU_TEST_DATA_DIR) + "/marching_images.txt");
    ASSERT_TRUE(in) << "fixtures missing";
    std::string line;
    std::getline(in, line);  // header
    int images = 0;
    while (std::getline(in, line)) {
        std::istringstream head(line);
        int w, h, count;
        double contour;
        head >> w >> h >> count >> contour;
        Image img(w, h, 0);
        for (int y = 0; y < h; y++) {
            ASSERT_TRUE(std::getline(in, line));
            for (int x = 0; x < w; x++) img.set(x, y, line[x] == '1' ? 255 : 0);
        }
        const int g = 4;
        MeshPtr m = marching(img, g);
        ASSERT_TRUE(m);
        bool up;
        double area = pixelArea(m.get(), w, h, &up);
        EXPECT_TRUE(up);
        int border = 0;
        for (int i = 0; i + 1 < w / g; i++) {
            for (int j = 0; j + 1 < h / g; j++) {
                int in4 = (img.at(i * g, j * g) != 0) + (img.at(i * g + g, j * g) != 0) +
                          (img.at(i * g, j * g + g) != 0) + (img.at(i * g + g, j * g + g) != 0);
                border += in4 > 0 && in4 < 4;
            }
        }
        ASSERT_GT(border, 0);
        double tolerance = border * g * g;
        EXPECT_NEAR(area, contour, tolerance) << "image " << images;
        EXPECT_NEAR(area, count, tolerance) << "image " << images;
        // Much tighter than the bound in practice: within a third of it.
        EXPECT_LT(std::fabs(area - contour), tolerance / 3) << "image " << images;
        images++;
    }
    EXPECT_EQ(images, 6);
}

TEST(MarchingMesh, NoisyImagesNeedMoreThanFourVerticesPerGridPoint)
{
    // Grid corners in a checkerboard cut every triangle: cw ch + 4 (cw - 1)(ch - 1)
    // vertices, above the 4 cw ch a fixed store held.
    const int g = 8, w = 64, h = 64, cw = 8, ch = 8;
    Image img(w, h, 0);
    for (int j = 0; j < ch; j++)
        for (int i = 0; i < cw; i++)
            if ((i + j) % 2 == 0) img.set(i * g, j * g, 255);
    MeshPtr m = marching(img, g);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->vertexCount, cw * ch + 4 * (cw - 1) * (ch - 1));
    EXPECT_GT(m->vertexCount, 4 * cw * ch);
    // Seeded noise at a fine grid, every profile.
    std::mt19937 rng(78);
    Image noise(61, 47, 0);
    for (int y = 0; y < 47; y++)
        for (int x = 0; x < 61; x++) noise.set(x, y, static_cast<uint8_t>(rng() % 3 == 0 ? 255 - rng() % 2 : 0));
    for (int profile = 0; profile <= 8; profile++) {
        MeshPtr n = marching(noise, 2, profile);
        ASSERT_TRUE(n);
        for (int i = 0; i < n->vertexCount; i++) ASSERT_TRUE(std::isfinite(n->vertices[i].pos.y));
    }
    MeshPtr s(buildSpriteOutlineMesh(noise.bytes.data(), noise.bytes.size(), 61, 47, 3));
    EXPECT_TRUE(s);
}

TEST(MarchingMesh, ProfilesShapeTheHeights)
{
    Image img(64, 64, 255);
    MeshPtr cone = marching(img, 8, 1);
    MeshPtr ridge = marching(img, 8, 2);
    ASSERT_TRUE(cone && ridge);
    float lo = 10, hi = -10;
    for (int i = 0; i < ridge->vertexCount; i++) {
        lo = std::fmin(lo, ridge->vertices[i].pos.y);
        hi = std::fmax(hi, ridge->vertices[i].pos.y);
    }
    // Heights are centred with the rest: compare differences. The ridge rises
    // from the sides (tent 0) to the columns next to the middle (tent 6 / 7).
    EXPECT_NEAR(hi - lo, 1.5f * 6.0f / 7.0f, 1e-5);
    // The cone: vertex (4, 4) at d = sqrt(2) / 7, a corner at d = 1.
    const int cw = 8;
    float centre = cone->vertices[4 * cw + 4].pos.y;
    float corner = cone->vertices[0].pos.y;
    EXPECT_NEAR(centre - corner, 1.5f * (1.0f - std::sqrt(2.0f) / 7.0f), 1e-5);
    // Images under 16 pixels keep a reduced image of at least one pixel.
    Image small(8, 8, 255);
    MeshPtr tiny = marching(small, 2, 7);
    ASSERT_TRUE(tiny);
    EXPECT_NEAR(tiny->vertices[0].pos.y - tiny->vertices[1].pos.y, 0.0f, 1e-6);
}

TEST(MarchingBlur, WeightsSumTo83AndSpreadAnImpulse)
{
    int sum = 0;
    for (const auto& row : marchingBlurWeights)
        for (int w : row) sum += w;
    EXPECT_EQ(sum, 83);
    const int n = 16;
    std::vector<uint8_t> flat(n * n, 77), out(n * n);
    blurMarchingImage(flat.data(), out.data(), n, n);
    for (uint8_t v : out) EXPECT_EQ(v, 77);
    // An impulse of 3 x 83 at (8, 8): interior target (8 - dx, 8 - dy) = 3 w(dx, dy).
    std::vector<uint8_t> impulse(n * n, 0);
    impulse[8 * n + 8] = 249;
    blurMarchingImage(impulse.data(), out.data(), n, n);
    for (int dy = -3; dy <= 2; dy++)
        for (int dx = -3; dx <= 2; dx++)
            EXPECT_EQ(out[(8 - dy) * n + (8 - dx)], 3 * marchingBlurWeights[dy + 3][dx + 3]) << dx << "," << dy;
    // Corners average only the pixels inside.
    std::vector<uint8_t> one{10};
    blurMarchingImage(one.data(), out.data(), 1, 1);
    EXPECT_EQ(out[0], 10);
}

TEST(MarchingMesh, FindCrossingRightStopsAtTheFirstDifferentPixel)
{
    const uint8_t row[8] = {5, 5, 5, 9, 9, 5, 5, 5};
    MarchingImage image{row, 8, 1};
    EXPECT_EQ(findCrossingRight(image, 0, 0), 3.0f);
    EXPECT_EQ(findCrossingRight(image, 3, 0), 5.0f);
    EXPECT_EQ(findCrossingRight(image, 5, 0), 8.0f);  // none: the row's end
}

// The vertex opposite each open edge of a face with a neighbour takes that
// face's normal and moves back along it by the amount.
TEST(MarchingMesh, InsetMovesTheVerticesFacingTheOpenEdges)
{
    Image img(32, 32, 255);
    MeshPtr m = marching(img, 8);
    ASSERT_TRUE(m);
    insetBorderVertices(m.get(), 0.000001f);  // below the threshold: nothing
    EXPECT_EQ(m->vertices[0].pos.y, 0.0f);
    insetBorderVertices(m.get(), 0.25f);
    int moved = 0;
    for (int i = 0; i < m->vertexCount; i++) {
        float y = m->vertices[i].pos.y;
        EXPECT_TRUE(y == 0.0f || std::fabs(y + 0.25f) < 1e-6) << i;
        moved += y != 0.0f;
    }
    EXPECT_GT(moved, 0);
    EXPECT_LT(moved, m->vertexCount);
    // Grid 4 x 4: cell (1, 0)'s first face (1, 2, 5) has the open top edge
    // 1-2, so vertex 5 moves; corner 0 faces no open edge and stays.
    EXPECT_NEAR(m->vertices[5].pos.y, -0.25f, 1e-6);
    EXPECT_EQ(m->vertices[0].pos.y, 0.0f);
}

// Every segment's end is the start of exactly as many segments: closed loops.
void expectClosedChain(const Body2D* body)
{
    std::map<std::pair<float, float>, int> balance;
    for (const Segment2D* s = body->segments.first; s; s = s->next) {
        balance[{s->localX1, s->localY1}]++;
        balance[{s->localX2, s->localY2}]--;
        EXPECT_FALSE(s->localX1 == s->localX2 && s->localY1 == s->localY2);
    }
    for (const auto& [p, b] : balance) EXPECT_EQ(b, 0) << p.first << "," << p.second;
}

struct SpriteFixture : ::testing::Test {
    World2D* world = new World2D;
    SpriteFixture() { init2DWorld(world); }
    ~SpriteFixture() override
    {
        free2DWorld(world);
        delete world;
    }
};

TEST_F(SpriteFixture, ASpriteOutlineIsAClosedChainAroundTheOpaquePart)
{
    Image img(32, 32, 0);
    img.disc(16, 16, 10);
    MeshPtr m(buildSpriteOutlineMesh(img.bytes.data(), img.bytes.size(), 32, 32, 4));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->faces[0].texture, 0);
    Body2D* body = static2DBody(world, add2DStaticBody(world));
    int added = add2DSpriteOutline(body, m.get(), 1.0f);
    EXPECT_EQ(added, body->segments.count);
    EXPECT_GT(added, 8);
    expectClosedChain(body);
    // Centred on the image middle, 8 units per side: ends within a cell of the
    // disc's edge (radius 10 px = 2.5 units).
    for (const Segment2D* s = body->segments.first; s; s = s->next) {
        float r = std::hypot(s->localX1, s->localY1);
        EXPECT_NEAR(r, 2.5f, 1.0f);
    }
    // Counter-clockwise in y-up coordinates: the image's rows grow downwards.
    double signedArea = 0;
    for (const Segment2D* s = body->segments.first; s; s = s->next)
        signedArea += 0.5 * (s->localX1 * s->localY2 - s->localX2 * s->localY1);
    EXPECT_NEAR(std::fabs(signedArea), mathPi * 2.5 * 2.5, 1.5);
    // A fully opaque sprite's outline is its grid's border.
    Image full(32, 32, 255);
    MeshPtr f(buildSpriteOutlineMesh(full.bytes.data(), full.bytes.size(), 32, 32, 8));
    Body2D* square = static2DBody(world, add2DStaticBody(world));
    EXPECT_EQ(add2DSpriteOutline(square, f.get(), 2.0f), 12);  // 3 cells on each side
    expectClosedChain(square);
    EXPECT_FLOAT_EQ(square->maxX - square->minX, 2.0f * 8.0f * 24.0f / 32.0f);
}

TEST_F(SpriteFixture, ABallDroppedOnATracedSpriteComesToRest)
{
    Image img(64, 64, 0);
    img.disc(32, 40, 22);          // a round hill
    for (int y = 44; y < 64; y++)  // on a flat base
        for (int x = 0; x < 64; x++) img.set(x, y, 255);
    MeshPtr m(buildSpriteOutlineMesh(img.bytes.data(), img.bytes.size(), 64, 64, 64 / 8 + 1));
    ASSERT_TRUE(m);
    Body2D* ground = static2DBody(world, add2DStaticBody(world));
    ASSERT_GT(add2DSpriteOutline(ground, m.get(), 4.0f), 0);
    expectClosedChain(ground);
    float top = ground->maxY;
    world->gravity = 9.81f;
    set2DIterations(world, 10);
    Body2D* b = dynamic2DBody(world, add2DDynamicBall(world, 0.5f));
    set2DBodyPose(b, 0.2f, top + 3.0f, 0);
    int steps = 0;
    for (; steps < 3000 && !b->asleep; steps++) {
        step2DWorld(world, 0.035f);
        ASSERT_TRUE(std::isfinite(b->x) && std::isfinite(b->y));
        ASSERT_GT(b->y, top - 1.0f) << "fell into the sprite at step " << steps;
    }
    EXPECT_TRUE(b->asleep);
    EXPECT_GT(b->y, top - 0.5f);
    EXPECT_LT(b->y, top + 1.0f);
}

// A box of side 1 dropped on the traced outline of a fully opaque sprite
// comes to rest on top of it, its centre half a side above the sprite's top:
// the outline's contacts push out of the sprite. (Edges laid the other way
// round would give normals into the sprite, and the box would fall through.)
TEST_F(SpriteFixture, ABoxDroppedOnATracedSpriteRestsOnTop)
{
    Image full(32, 32, 255);
    MeshPtr m(buildSpriteOutlineMesh(full.bytes.data(), full.bytes.size(), 32, 32, 8));
    ASSERT_TRUE(m);
    Body2D* ground = static2DBody(world, add2DStaticBody(world));
    ASSERT_EQ(add2DSpriteOutline(ground, m.get(), 2.0f), 12);
    const float top = ground->maxY;
    world->gravity = 9.81f;
    set2DIterations(world, 10);
    Body2D* box = dynamic2DBody(world, add2DDynamicBody(world));
    const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
    for (int k = 0; k < 4; k++)
        add2DSegment(box, corners[k][0], corners[k][1], corners[(k + 1) % 4][0], corners[(k + 1) % 4][1]);
    set2DBodyPose(box, 0.3f, top + 2.0f, 0);
    for (int steps = 0; steps < 1500 && !box->asleep; steps++) {
        step2DWorld(world, 0.035f);
        ASSERT_TRUE(std::isfinite(box->x) && std::isfinite(box->y));
        ASSERT_GT(box->y, top) << "fell into the sprite at step " << steps;
    }
    EXPECT_TRUE(box->asleep);
    EXPECT_NEAR(box->y, top + 0.5f, 0.05f);
}

}  // namespace
