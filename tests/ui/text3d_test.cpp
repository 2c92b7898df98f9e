// The 3D text generator with DejaVu Sans: glyph nesting, closed meshes,
// vertex and face counts with and without the rim, arc flattening, the rim
// height, advances, centring, the font choice and the tolerances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "base/math3d.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "ui/text3d.h"

namespace {

struct Text3DTest : ::testing::Test {
    void SetUp() override
    {
        shutdownText3D();
        ASSERT_EQ(selectFont3D(nullptr, "DejaVuSans.ttf", nullptr), 1) << "DejaVu Sans is needed (fonts-dejavu-core)";
    }
    void TearDown() override { shutdownText3D(); }
};

using Key = std::tuple<float, float, float>;

Key keyOf(const Vector3& p)
{
    auto q = [](float v) { return std::round(v * 1e5f) / 1e5f; };
    return {q(p.x), q(p.y), q(p.z)};
}

// Every edge, its ends compared by position, lies in exactly two faces.
int openEdges(const MeshObject* m)
{
    std::map<std::pair<Key, Key>, int> edges;
    for (int f = 0; f < m->faceCount; f++)
        for (int e = 0; e < 3; e++) {
            Key a = keyOf(m->vertices[m->faces[f].v[e]].pos), b = keyOf(m->vertices[m->faces[f].v[(e + 1) % 3]].pos);
            if (a == b) continue;  // a collapsed edge of a sliver joins nothing
            edges[std::minmax(a, b)]++;
        }
    int open = 0;
    for (const auto& [edge, count] : edges) open += count != 2;
    return open;
}

// Cap vertices n and triangles t: front-cap vertices lie at +depth with
// part 0's texture coordinates; the remaining counts follow from the rings.
struct Counts {
    int n, t, R, E;
};

// Whether a front-cap triangle of the mesh covers the point (x, z).
bool frontCovers(const MeshObject* m, float x, float z)
{
    for (int f = 0; f < m->faceCount; f++) {
        const MeshFace& face = m->faces[f];
        const Vector3 &a = m->vertices[face.v[0]].pos, &b = m->vertices[face.v[1]].pos, &c = m->vertices[face.v[2]].pos;
        if (std::fabs(a.y - 0.1f) > 1e-6f || std::fabs(b.y - 0.1f) > 1e-6f || std::fabs(c.y - 0.1f) > 1e-6f) continue;
        auto side = [&](const Vector3& p, const Vector3& q) {
            return (q.x - p.x) * (z - p.z) - (q.z - p.z) * (x - p.x);
        };
        const float s1 = side(a, b), s2 = side(b, c), s3 = side(c, a);
        if ((s1 >= 0 && s2 >= 0 && s3 >= 0) || (s1 <= 0 && s2 <= 0 && s3 <= 0)) return true;
    }
    return false;
}

TEST_F(Text3DTest, TheLetterOIsOneRingWithTwoContours)
{
    MeshObject* o = buildGlyphMesh3D('O');
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(openEdges(o), 0);
    Vector3 lo, hi;
    localVertexBox(o, &lo, &hi);
    const float cx = (lo.x + hi.x) / 2, cz = (lo.z + hi.z) / 2;
    // The inner contour is a hole of the outer one: the cap is a ring, open
    // in the middle and filled in the band.
    EXPECT_FALSE(frontCovers(o, cx, cz));
    EXPECT_TRUE(frontCovers(o, lo.x + 0.02f, cz));
    // Two contours without rim: the side band has 2E faces on rings of
    // k + 1 vertices, so the vertices beyond the caps are 2 (E + 2).
    int front = 0;
    for (int f = 0; f < o->faceCount; f++) {
        bool top = true;
        for (int k = 0; k < 3; k++) top = top && std::fabs(o->vertices[o->faces[f].v[k]].pos.y - 0.1f) < 1e-6f;
        front += top;
    }
    const int E = (o->faceCount - 2 * front) / 2;
    EXPECT_EQ((o->vertexCount - 2 * (E + 2)) % 2, 0);
    EXPECT_GT(E, 8);
}

TEST_F(Text3DTest, EveryGlyphMeshIsClosedWithAndWithoutRim)
{
    for (int rim = 0; rim < 2; rim++) {
        releaseText3DGlyphs();
        setText3DParam(9, rim);
        // Every printable ASCII character and a few accented letters.
        std::vector<int> codes;
        for (int c = 33; c < 127; c++) codes.push_back(c);
        for (int c : {0xC5, 0xE9, 0xF6, 0xDF}) codes.push_back(c);
        for (int c : codes) {
            MeshObject* m = buildGlyphMesh3D(c);
            ASSERT_NE(m, nullptr) << c;
            EXPECT_GT(m->faceCount, 0) << c;
            EXPECT_EQ(openEdges(m), 0) << "character " << c << " rim " << rim;
        }
    }
}

TEST_F(Text3DTest, CountsFollowTheFormulasWithAndWithoutRim)
{
    // The same glyph with and without the rim: the caps are the same
    // (n, t), the rings double and the bands triple.
    MeshObject* plain = buildGlyphMesh3D('D');
    ASSERT_NE(plain, nullptr);
    const int v0 = plain->vertexCount, f0 = plain->faceCount;
    releaseText3DGlyphs();
    setText3DParam(9, 1);
    MeshObject* rimmed = buildGlyphMesh3D('D');
    ASSERT_NE(rimmed, nullptr);
    const int v1 = rimmed->vertexCount, f1 = rimmed->faceCount;
    // v0 = 2n + 2R, v1 = 2n + 4R; f0 = 2t + 2E, f1 = 2t + 6E.
    const int R = (v1 - v0) / 2, E = (f1 - f0) / 4;
    EXPECT_EQ((v1 - v0) % 2, 0);
    EXPECT_EQ((f1 - f0) % 4, 0);
    // D has two contours: R = E + 2.
    EXPECT_EQ(R, E + 2);
    const int n = (v0 - 2 * R) / 2, t = (f0 - 2 * E) / 2;
    EXPECT_EQ(v0, 2 * n + 2 * R);
    EXPECT_EQ(f0, 2 * t + 2 * E);
    EXPECT_EQ(v1, 2 * n + 4 * R);
    EXPECT_EQ(f1, 2 * t + 6 * E);
}

TEST_F(Text3DTest, OneArcSegmentGivesFewerPointsThanTwo)
{
    setText3DParam(11, 1);
    MeshObject* one = buildGlyphMesh3D('o');
    ASSERT_NE(one, nullptr);
    const int v1 = one->vertexCount;
    EXPECT_EQ(openEdges(one), 0);
    releaseText3DGlyphs();  // frees `one`
    setText3DParam(11, 2);
    MeshObject* two = buildGlyphMesh3D('o');
    ASSERT_NE(two, nullptr);
    const int v2 = two->vertexCount;
    // With 2 every conic arc gains one inner point: the rings grow.
    EXPECT_LT(v1, v2);
    EXPECT_EQ(openEdges(two), 0);
}

TEST_F(Text3DTest, TheRimStandsAboveTheFrontCapByDefault)
{
    setText3DParam(9, 1);
    MeshObject* m = buildGlyphMesh3D('H');
    ASSERT_NE(m, nullptr);
    float top = -1e9f;
    for (int i = 0; i < m->vertexCount; i++) top = std::max(top, m->vertices[i].pos.y);
    EXPECT_NEAR(top - 0.1f, 0.02f, 1e-5f);
}

TEST_F(Text3DTest, AdvancesAreTheMeshWidthPlusAQuarterInsetAndTheSpaceKeepsItsOwn)
{
    MeshObject* m = buildGlyphMesh3D('H');
    ASSERT_NE(m, nullptr);
    EXPECT_NEAR(text3DGenerator.glyphAdvance['H'], getObjectAxisExtent(m, 0) + 0.25f * 0.015f, 1e-6f);
    float least = 1e9f;
    for (int i = 0; i < m->vertexCount; i++) least = std::min(least, m->vertices[i].pos.x);
    EXPECT_FLOAT_EQ(least, 0.0f);
    EXPECT_EQ(buildGlyphMesh3D(' '), nullptr);
    // DejaVu Sans's space advances 651 of 2,048 units: 0.318 em.
    EXPECT_NEAR(text3DGenerator.glyphAdvance[' '], 651.0f / 2048.0f, 0.01f);
}

TEST_F(Text3DTest, SpacesOnlyGiveAnEmptyMesh)
{
    MeshObject* m = generate3DText("   ");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->vertexCount, 0);
    EXPECT_EQ(m->faceCount, 0);
}

TEST_F(Text3DTest, TheTextIsCentredAtTheOriginAndSumsItsGlyphs)
{
    MeshObject* m = generate3DText("Hi O");
    ASSERT_NE(m, nullptr);
    const int expected =
        buildGlyphMesh3D('H')->vertexCount + buildGlyphMesh3D('i')->vertexCount + buildGlyphMesh3D('O')->vertexCount;
    EXPECT_EQ(m->vertexCount, expected);
    Vector3 lo, hi;
    localVertexBox(m, &lo, &hi);
    EXPECT_NEAR(lo.x + hi.x, 0.0f, 1e-5f);
    EXPECT_NEAR(lo.y + hi.y, 0.0f, 1e-5f);
    EXPECT_NEAR(lo.z + hi.z, 0.0f, 1e-5f);
    EXPECT_NEAR(hi.y - lo.y, 0.2f, 1e-5f);  // the thickness, 2 x depth
    EXPECT_EQ(openEdges(m), 0);
}

TEST_F(Text3DTest, UpIsNegativeZ)
{
    // The top of T's bar lies at the smallest Z, the stem's foot at the largest.
    MeshObject* m = buildGlyphMesh3D('T');
    ASSERT_NE(m, nullptr);
    float zTopX = 0, minZ = 1e9f, maxZ = -1e9f;
    for (int i = 0; i < m->vertexCount; i++) {
        minZ = std::min(minZ, m->vertices[i].pos.z);
        maxZ = std::max(maxZ, m->vertices[i].pos.z);
    }
    (void)zTopX;
    // The baseline lies at Z = 0 and the cap height (0.73 em) above it.
    EXPECT_NEAR(maxZ, 0.0f, 0.01f);
    EXPECT_NEAR(minZ, -0.729f, 0.02f);
}

TEST_F(Text3DTest, TheSameFontTwiceDoesNothingAndAMissingFontLeavesNoFace)
{
    EXPECT_EQ(selectFont3D(nullptr, "DejaVuSans.ttf", nullptr), 0);
    EXPECT_EQ(selectFont3D(nullptr, "no-such-font-here.ttf", nullptr), 0);
    EXPECT_EQ(text3DGenerator.face, nullptr);
    EXPECT_EQ(buildGlyphMesh3D('A'), nullptr);
    EXPECT_EQ(text3DGenerator.glyphAdvance['A'], 0.0f);
    MeshObject* m = generate3DText("AB");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->vertexCount, 0);
    // Back to the font: it opens again.
    EXPECT_EQ(selectFont3D(nullptr, "dejavusans.ttf", nullptr), 1);
}

TEST_F(Text3DTest, HighCharacterCodesAreReadUnsigned)
{
    // e acute (233 in Latin-1) has a glyph in DejaVu Sans.
    const char text[] = {char(0xE9), 0};
    MeshObject* m = generate3DText(text);
    ASSERT_NE(m, nullptr);
    EXPECT_GT(m->vertexCount, 0);
    EXPECT_NE(text3DGenerator.glyphMeshes[0xE9], nullptr);
}

TEST_F(Text3DTest, TheTolerancesArePutBackAfterEveryGlyph)
{
    const float medium = toleranceMedium, large = toleranceLarge;
    buildGlyphMesh3D('A');
    EXPECT_EQ(toleranceMedium, medium);
    EXPECT_EQ(toleranceLarge, large);
    // A glyph whose flattening passes the point limit leaves early.
    setText3DParam(11, 64);
    releaseText3DGlyphs();
    setText3DParam(11, 64);
    buildGlyphMesh3D('@');
    EXPECT_EQ(toleranceMedium, medium);
    EXPECT_EQ(toleranceLarge, large);
}

TEST_F(Text3DTest, PartsSetMaterialsAndColours)
{
    setText3DParamValue(0, 0, 77);        // front texture
    setText3DParamValue(1, 2, 5);         // back effect
    setText3DParamValue(2, 1, 0x0000FF);  // back edge red
    MeshObject* m = buildGlyphMesh3D('I');
    ASSERT_NE(m, nullptr);
    bool sawFront = false, sawBack = false;
    for (int f = 0; f < m->faceCount; f++) {
        const MeshFace& face = m->faces[f];
        const float y = m->vertices[face.v[0]].pos.y + m->vertices[face.v[1]].pos.y + m->vertices[face.v[2]].pos.y;
        if (std::fabs(y - 0.3f) < 1e-5f && face.texture == 77) sawFront = true;
        if (std::fabs(y + 0.3f) < 1e-5f && face.texture == 5 && face.extra2 == 1) sawBack = true;
    }
    EXPECT_TRUE(sawFront);
    EXPECT_TRUE(sawBack);
    // The side's back-edge ring carries part 2's colour.
    bool red = false;
    for (int i = 0; i < m->vertexCount; i++)
        red = red || (m->vertices[i].colour[0] == 1.0f && m->vertices[i].colour[1] == 0.0f);
    EXPECT_TRUE(red);
}

}  // namespace
