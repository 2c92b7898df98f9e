// Marching-object shaping, the byte blur, the face-group fill and the
// vertical orientation of marked groups.
#include "mesh/marching_shape.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/random_table.h"
#include "mesh/face_topology.h"
#include "mesh_fixtures.h"

using meshtest::ObjectPtr;

namespace {

// The window mean written out directly: the reference of the blur.
std::vector<unsigned char> naiveBlur(const std::vector<unsigned char>& in, int w, int h)
{
    // The result goes to a separate image so that every window sums unblurred input, never pixels
    // already averaged.
    std::vector<unsigned char> out(in.size());
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            int sum = 0, count = 0;
            for (int j = -5; j <= 5; j++) {
                for (int i = -5; i <= 5; i++) {
                    // Pixels beyond the border are left out of both sum and count, so the mean
                    // near an edge is taken over fewer pixels and is not darkened. The centre
                    // pixel always counts, so the divisor is at least 1.
                    if (x + i < 0 || x + i >= w || y + j < 0 || y + j >= h) continue;
                    sum += in[(x + i) + w * (y + j)];
                    count++;
                }
            }
            out[x + w * y] = static_cast<unsigned char>(sum / count);
        }
    }
    return out;
}

std::vector<unsigned char> patternImage(int w, int h)
{
    std::vector<unsigned char> p(static_cast<size_t>(w) * h);
    // A fixed pattern keeps failures repeatable. The extra 11 after every seventh pixel breaks the
    // even steps of 37: pixel 7 gives 259 + 11 = 270, which wraps to 14.
    for (size_t i = 0; i < p.size(); i++) p[i] = static_cast<unsigned char>((i * 37 + (i / 7) * 11) % 256);
    return p;
}

TEST(MarchingShape, BlurMatchesWindowMeanOnEverySize)
{
    // The sizes cover a single pixel, an image narrower than the 11-pixel window, one exactly as
    // large as the window, and one larger in both directions.
    const int sizes[][2] = {{1, 1}, {3, 17}, {11, 11}, {40, 23}};
    for (const auto& s : sizes) {
        std::vector<unsigned char> p = patternImage(s[0], s[1]);
        // The reference must be computed before the call below, which blurs p in place.
        const std::vector<unsigned char> expect = naiveBlur(p, s[0], s[1]);
        blurByteImage(p.data(), s[0], s[1]);
        EXPECT_EQ(p, expect) << s[0] << " x " << s[1];
    }
}

TEST(MarchingShape, CornerPixelIsMeanOfSixBySix)
{
    std::vector<unsigned char> p = patternImage(30, 30);
    // Around pixel (0, 0) the window runs from -5 to 5, of which only 0 to 5 lies in the image: 6
    // * 6 = 36 pixels. The sum is taken before the blur overwrites them.
    int sum = 0;
    for (int y = 0; y < 6; y++) {
        for (int x = 0; x < 6; x++) sum += p[x + 30 * y];
    }
    blurByteImage(p.data(), 30, 30);
    EXPECT_EQ(p[0], sum / 36);
}

// A flat square grid whose uv are the x and z positions over n.
ObjectPtr uvGrid(int n)
{
    ObjectPtr o = meshtest::flatGrid(n);
    for (int i = 0; i < o->vertexCount; i++) {
        o->vertices[i].uv = {o->vertices[i].pos.x / n, o->vertices[i].pos.z / n};
    }
    return o;
}

TEST(MarchingShape, OptionOneRaisesByImageBlurredTwentyOneTimes)
{
    const int w = 256, h = 128;
    std::vector<unsigned char> rgba(static_cast<size_t>(w) * h * 4, 0);
    std::vector<unsigned char> grey(static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w / 2; x++) {
            // Only the first byte of each four-byte pixel is set, and the grey image holds the
            // same value, so the expected heights are those of that byte. The left half is white
            // and the right half black, which gives the blur an edge to spread.
            rgba[4 * (x + w * y)] = 255;
            grey[x + w * y] = 255;
        }
    }
    std::vector<unsigned char> b20 = grey;
    for (int k = 0; k < 20; k++) blurByteImage(b20.data(), w, h);
    std::vector<unsigned char> b21 = b20;
    blurByteImage(b21.data(), w, h);
    // A pixel where the 20th and 21st passes differ.
    int px = -1;
    // Row 64 is searched for a pixel that the last pass still changes. Without one, the height
    // could not tell 21 passes from 20.
    for (int x = 0; x < w && px < 0; x++) {
        if (b20[x + w * 64] != b21[x + w * 64]) px = x;
    }
    ASSERT_GE(px, 0);
    ObjectPtr o = meshtest::makeObject({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});
    // Scaled by w - 1 and h - 1, these coordinates come to px + 0.5 and 64.5, which truncate to
    // the wanted pixel. The half keeps float rounding from slipping to the pixel before.
    o->vertices[0].uv = {(px + 0.5f) / (w - 1), (64 + 0.5f) / (h - 1)};
    o->vertices[1].uv = {-3.0f, 7.0f};  // clamped to (0, 1): the bottom-left pixel
    o->vertices[2].uv = {0.0f, 0.0f};
    shapeMarchingObject(o.get(), rgba.data(), rgba.size(), w, h, 1);
    EXPECT_FLOAT_EQ(o->vertices[0].pos.y, b21[px + w * 64] / 255.0f);
    EXPECT_FLOAT_EQ(o->vertices[1].pos.y, b21[w * (h - 1)] / 255.0f);
    EXPECT_FLOAT_EQ(o->vertices[2].pos.y, b21[0] / 255.0f);
    EXPECT_EQ(o->modified, 1);
}

TEST(MarchingShape, ShortImageChangesNothing)
{
    ObjectPtr o = uvGrid(2);
    // A 4 by 4 image of four bytes per pixel needs 64 bytes, and this one has 63.
    std::vector<unsigned char> rgba(4 * 4 * 4 - 1, 255);
    shapeMarchingObject(o.get(), rgba.data(), rgba.size(), 4, 4, 1);
    shapeMarchingObject(o.get(), nullptr, 0, 4, 4, 1);
    // All three rejected calls act on the same flat object, so a height written by any one of them
    // would show in the loop below.
    shapeMarchingObject(o.get(), rgba.data(), rgba.size(), -4, 4, 1);
    for (int i = 0; i < o->vertexCount; i++) EXPECT_EQ(o->vertices[i].pos.y, 0.0f);
}

// Three separate quads whose faces are interleaved: A, B, A, C, B, C.
ObjectPtr threePieces()
{
    std::vector<Vector3> p;
    for (int k = 0; k < 3; k++) {
        // The pieces start at x = 1, 4 and 7 and share no vertices, so vertex i belongs to piece i
        // / 4. Starting at 1 also keeps every corner away from the z axis, where a turn would have
        // no measurable angle.
        const float x = 3.0f * k + 1.0f;
        p.insert(p.end(), {{x, 1, 0}, {x + 1, 1, 0}, {x + 1, 2, 0}, {x, 2, 0}});
    }
    auto quadFace = [](int piece, int half) {
        const int b = 4 * piece;
        return half == 0 ? meshtest::Tri{b, b + 1, b + 2} : meshtest::Tri{b, b + 2, b + 3};
    };
    return meshtest::makeObject(
        p, {quadFace(0, 0), quadFace(1, 0), quadFace(0, 1), quadFace(2, 0), quadFace(1, 1), quadFace(2, 1)});
}

TEST(MarchingShape, PiecesTaggedInOrderOfTheirFirstFaces)
{
    for (int option : {2, 3, 4}) {
        ObjectPtr o = threePieces();
        shapeMarchingObject(o.get(), nullptr, 0, 0, 0, option);
        // Faces 0 and 2 form the first piece, 1 and 4 the second, 3 and 5 the third. Numbers
        // follow the first face met, not the order of faces within a piece.
        const int expect[] = {1, 2, 1, 3, 2, 3};
        for (int f = 0; f < 6; f++) EXPECT_EQ(o->faces[f].tag, expect[f]) << "option " << option << " face " << f;
    }
}

TEST(MarchingShape, OptionThreeTurnsEachPieceAboutLocalZ)
{
    ObjectPtr o = threePieces();
    ObjectPtr before = threePieces();
    crtSrand(5);
    int angles[3];
    for (int& a : angles) a = crtRand() % 360;
    // Seeding again with 5 replays the same draws, so the shaping must take one crtRand() % 360
    // per piece, in piece order, to match the angles recorded above.
    crtSrand(5);
    shapeMarchingObject(o.get(), nullptr, 0, 0, 0, 3);
    for (int i = 0; i < o->vertexCount; i++) {
        const Vector3& a = before->vertices[i].pos;
        const Vector3& b = o->vertices[i].pos;
        EXPECT_NEAR(b.z, a.z, 1e-5f);
        EXPECT_NEAR(std::hypot(b.x, b.y), std::hypot(a.x, a.y), 1e-4f);
        // A turn about z keeps the length in the xy plane, so the dot product over the squared old
        // length is the cosine of the turn.
        const float turn = std::acos((a.x * b.x + a.y * b.y) / (a.x * a.x + a.y * a.y));
        // acos cannot tell the direction of a turn, so the drawn angle is folded into 0 to 180
        // degrees the same way: 300 becomes 60.
        const float want = std::acos(std::cos(angles[i / 4] * 3.14159265f / 180.0f));
        EXPECT_NEAR(turn, want, 2e-3f) << i;
    }
}

TEST(MarchingShape, OptionTwoKeepsEachPieceCentre)
{
    ObjectPtr o = threePieces();
    ObjectPtr before = threePieces();
    crtSrand(9);
    shapeMarchingObject(o.get(), nullptr, 0, 0, 0, 2);
    bool moved = false;
    for (int k = 0; k < 3; k++) {
        Vector3 c0{0, 0, 0}, c1{0, 0, 0};
        for (int i = 4 * k; i < 4 * k + 4; i++) {
            c0 = {c0.x + before->vertices[i].pos.x, c0.y + before->vertices[i].pos.y, c0.z + before->vertices[i].pos.z};
            c1 = {c1.x + o->vertices[i].pos.x, c1.y + o->vertices[i].pos.y, c1.z + o->vertices[i].pos.z};
            // The pieces start in the plane z = 0, so any z away from zero shows that a piece
            // really turned. Otherwise an unchanged object would pass the centre checks.
            moved = moved || std::fabs(o->vertices[i].pos.z) > 1e-3f;
        }
        EXPECT_NEAR(c0.x, c1.x, 1e-4f);
        EXPECT_NEAR(c0.y, c1.y, 1e-4f);
        EXPECT_NEAR(c0.z, c1.z, 1e-4f);
    }
    EXPECT_TRUE(moved);
}

TEST(MarchingShape, FloodFillTagsHundredThousandFacesWithoutRecursion)
{
    ObjectPtr o = meshtest::flatGrid(224);  // 100,352 faces, one connected group
    // The neighbour links have to exist before the fill, which spreads from the middle face to all
    // 2 * 224 * 224 faces.
    computeFaceNeighbours(o.get());
    floodFillFaceTag(o.get(), o->faceCount / 2, 1);
    for (int f = 0; f < o->faceCount; f++) ASSERT_EQ(o->faces[f].tag, 1) << f;
    floodFillFaceTag(o.get(), 0, 2);  // already tagged: nothing
    // faceCount is one past the last face, so this start is out of range and must be ignored.
    floodFillFaceTag(o.get(), o->faceCount, 2);
    EXPECT_EQ(o->faces[0].tag, 1);
}

// A thin 4 by 0.5 rectangle from `origin`, long along `along`, short along
// `across`, as a fan of four faces round its centre so that every corner
// counts equally in the box fit and the box axes follow the sides.
ObjectPtr thinRectangle(Vector3 along, Vector3 across)
{
    // Both directions are unit vectors at right angles in the callers, so a and b are plain
    // lengths along the two sides.
    auto at = [&](float a, float b) {
        return Vector3{along.x * a + across.x * b, along.y * a + across.y * b, along.z * a + across.z * b};
    };
    return meshtest::makeObject({at(0, 0), at(4, 0), at(4, 0.5f), at(0, 0.5f), at(2, 0.25f)},
                                {{4, 0, 1}, {4, 1, 2}, {4, 2, 3}, {4, 3, 0}});
}

ObjectPtr thinQuad(int longAxis)
{
    return longAxis == 0 ? thinRectangle({1, 0, 0}, {0, 0, 1}) : thinRectangle({0, 1, 0}, {1, 0, 0});
}

TEST(MarchingShape, HorizontalAndVerticalGroupsStayPut)
{
    // Axis 0 lays the long side along x and axis 1 stands it along y; neither needs a turn, so
    // every vertex must stay where it was.
    for (int axis : {0, 1}) {
        ObjectPtr o = thinQuad(axis);
        ObjectPtr before = thinQuad(axis);
        orientFaceGroupsVertical(o.get());
        EXPECT_EQ(o->faces[0].select, 1);  // no mark: every face marked
        EXPECT_EQ(o->faces[1].tag, 1);
        for (int i = 0; i < 5; i++) {
            EXPECT_NEAR(o->vertices[i].pos.x, before->vertices[i].pos.x, 1e-4f) << axis;
            EXPECT_NEAR(o->vertices[i].pos.y, before->vertices[i].pos.y, 1e-4f) << axis;
            EXPECT_NEAR(o->vertices[i].pos.z, before->vertices[i].pos.z, 1e-4f) << axis;
        }
    }
}

TEST(MarchingShape, TiltedGroupTurnsRigidlyAboutItsCentre)
{
    // The long axis at 45 degrees in the xy plane.
    const float s = std::sqrt(0.5f);
    ObjectPtr o = thinRectangle({s, s, 0}, {0, 0, 1});
    orientFaceGroupsVertical(o.get());
    const Vector3 a = o->vertices[0].pos, b = o->vertices[1].pos, centre = o->vertices[4].pos;
    // Vertex 4 is the centre of the fan, at 2 along the tilted axis and 0.25 across it, which is
    // (2s, 2s, 0.25). A turn about any other point would move it.
    EXPECT_NEAR(centre.x, 2 * s, 1e-4f);
    EXPECT_NEAR(centre.y, 2 * s, 1e-4f);
    EXPECT_NEAR(centre.z, 0.25f, 1e-4f);
    // Vertices 0 and 1 are the ends of a long side, so their distance staying 4 shows that the
    // group was turned without stretching.
    const float along = std::hypot(b.x - a.x, b.y - a.y, b.z - a.z);
    EXPECT_NEAR(along, 4.0f, 1e-4f);
    // The turn by pi/2 - pi/4 brings the long axis onto a main direction.
    EXPECT_TRUE(std::fabs(b.y - a.y) < 1e-3f || std::fabs(std::fabs(b.y - a.y) - 4.0f) < 1e-3f)
        << b.x - a.x << " " << b.y - a.y << " " << b.z - a.z;
}

}  // namespace
