// What the scene's built-in effects draw, on a 64 x 64 target with their
// constants set by hand and the expected values computed here: flat texture,
// ambient term, the point-light range and the A variant, the shadow-map
// writer and testers, water and its ambient twin, depth of field, point-cloud
// squares, the soft shadow terms against double-precision references, and a
// shadow volume's stencil counts.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "renderers/builtin_effect_texts.h"
#include "tests/render/device/gl_context.h"
#include "tests/renderers/scene_effect_draw.h"

using namespace scenefx;

namespace {

struct SceneEffectPixels : GlTest {
    Effects effects;
    std::unique_ptr<Target> target;  // made once the context is current
    std::vector<GLuint> textures;

    GLuint keep(GLuint t)
    {
        textures.push_back(t);
        return t;
    }
    void SetUp() override
    {
        GlTest::SetUp();
        target = std::make_unique<Target>();
    }
    void TearDown() override
    {
        target.reset();
        if (!textures.empty()) glDeleteTextures(GLsizei(textures.size()), textures.data());
    }
};

bool cleared(const std::array<int, 4>& p) { return p == Target::kClear; }

// Corners at distance 13 from the origin; VIEWPROJ maps them onto the target->
std::vector<Vertex> farQuad(std::array<float, 3> normal)
{
    return quad({{{-3, -4, 12}, {3, -4, 12}, {3, 4, 12}, {-3, 4, 12}}}, {{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, normal);
}

TEST_F(SceneEffectPixels, FlatReproducesItsTexture)
{
    std::vector<uint8_t> texels;
    for (int i = 0; i < 16; i++)
        texels.insert(texels.end(), {uint8_t(16 * i), uint8_t(255 - 9 * i), uint8_t(40 + 7 * i), 255});
    Inputs in;
    in.textures["Tex"] = keep(texture(4, 4, texels));
    in.matrices["WORLD"] = identity();
    in.matrices["VIEWPROJ"] = identity();
    in.vectors["Interpolant"] = {0.5f, 0.5f, 0.5f, 0.5f};
    for (const char* name : {"EFFECT_SCRIPT_FLAT", "EFFECT_SCRIPT_FLAT_MORPH"}) {
        SCOPED_TRACE(name);
        VertexBuffer* fx = effects.get(name);
        ASSERT_NE(fx, nullptr);
        // Coordinates 1..2 read the same texels: the fractional part.
        Image image = target->drawOnce(fx, screen(0, 1, 2), in);
        for (int y = 0; y < kSide; y++)
            for (int x = 0; x < kSide; x++) {
                const uint8_t* t = &texels[size_t(4 * ((y / 16) * 4 + x / 16))];
                ASSERT_EQ(image.at(x, y), (std::array<int, 4>{t[0], t[1], t[2], t[3]})) << x << "," << y;
            }
    }
}

TEST_F(SceneEffectPixels, AmbientOfHalfOnTexel128GivesSixtyFour)
{
    Inputs in;
    in.textures["Tex"] = keep(solid(128, 128, 128, 255));
    in.matrices["WORLD"] = identity();
    in.matrices["VIEWPROJ"] = identity();
    in.matrices["REFLEC"] = identity();
    in.vectors["Ambient"] = {0.5f, 0.5f, 0.5f, 1};
    VertexBuffer* fx = effects.get("EFFECT_SCRIPT_AMBIENT");
    ASSERT_NE(fx, nullptr);
    Image image = target->drawOnce(fx, screen(), in);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(image.at(32, 32)[c], 64, 2);
    EXPECT_EQ(image.at(32, 32)[3], 255);
}

// A world object 13 from a point light at the origin, facing it, flat bump.
Inputs pointLight(GLuint tex, GLuint bump, float rangeX, float rangeY, float attenuation)
{
    Inputs in;
    in.textures["Tex"] = tex;
    in.textures["Bump"] = bump;
    in.matrices["WORLD"] = identity();
    in.matrices["REFLEC"] = identity();
    in.matrices["VIEWPROJ"] = scale(1.0f / 3, 1.0f / 4, 0);
    in.vectors["Light"] = {0, 0, 0, 1};
    in.vectors["Color"] = {1, 1, 1, 1};
    in.vectors["Attenuation"] = {attenuation, 0, 0, 0};
    in.vectors["Range"] = {rangeX, rangeY, 1.0f / (rangeX - rangeY), 0};
    return in;
}

TEST_F(SceneEffectPixels, PointLightRangeLimitAndTheUndoubledVariant)
{
    GLuint tex = keep(solid(128, 128, 128, 255)), bump = keep(solid(128, 128, 255, 255));
    VertexBuffer* basic = effects.get("EFFECT_SCRIPT_BUMPWO_BASIC");
    VertexBuffer* a = effects.get("EFFECT_SCRIPT_BUMPWO_A_BASIC");
    ASSERT_NE(basic, nullptr);
    ASSERT_NE(a, nullptr);
    std::vector<Vertex> q = farQuad({0, 0, -1});
    // Exactly at the range (r = Range.x = 13): drawn, with no light left.
    Image at = target->drawOnce(basic, q, pointLight(tex, bump, 13.0f, 12.0f, 1.0f));
    EXPECT_FALSE(cleared(at.at(32, 32)));
    EXPECT_EQ(at.at(32, 32), (std::array<int, 4>{0, 0, 0, 255}));
    // Just beyond it: dropped.
    Image beyond = target->drawOnce(basic, q, pointLight(tex, bump, 12.99f, 12.0f, 1.0f));
    EXPECT_TRUE(cleared(beyond.at(32, 32)));
    // Inside the full range, a = 3.9 / 13 = 0.3: BUMPWO gives 2 x 0.3 x T, BUMPWO_A half of it.
    Inputs lit = pointLight(tex, bump, 20.0f, 15.0f, 3.9f);
    Image full = target->drawOnce(basic, q, lit);
    Image half = target->drawOnce(a, q, lit);
    double t = 128.0 / 255.0;
    EXPECT_NEAR(full.at(32, 32)[0], 255 * t * 0.6, 2);
    EXPECT_NEAR(half.at(32, 32)[0], 255 * t * 0.3, 2);
    EXPECT_NEAR(full.at(32, 32)[0], 2 * half.at(32, 32)[0], 2);
}

// The draw path sets the states it reads: a device's stencil pass earlier in
// the process leaves flat shading (which would light the whole quad by its
// last corner's light direction, 12 / 13 of the centre's) and colour writes
// off, a viewport origin a scissor.
TEST_F(SceneEffectPixels, ThePointLightDrawsTheSameAfterStatesAnotherDrawLeft)
{
    GLuint tex = keep(solid(128, 128, 128, 255)), bump = keep(solid(128, 128, 255, 255));
    VertexBuffer* basic = effects.get("EFFECT_SCRIPT_BUMPWO_BASIC");
    ASSERT_NE(basic, nullptr);
    glShadeModel(GL_FLAT);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
    Image full = target->drawOnce(basic, farQuad({0, 0, -1}), pointLight(tex, bump, 20.0f, 15.0f, 3.9f));
    EXPECT_NEAR(full.at(32, 32)[0], 255 * (128.0 / 255.0) * 0.6, 2);
}

// RGBToValue of a pixel read back.
double rgbToValue(const std::array<int, 4>& p)
{
    return p[0] / 255.0 / (256.0 * 256.0 * 256.0) + p[1] / 255.0 / (256.0 * 256.0) + p[2] / 255.0 / 256.0 +
           p[3] / 255.0;
}

TEST_F(SceneEffectPixels, ShadowWriterStoresScaledDistanceThatReadsBack)
{
    VertexBuffer* fx = effects.get("SHADOWZBUFFER");
    ASSERT_NE(fx, nullptr);
    Inputs in;
    in.textures["Tex"] = keep(solid(255, 255, 255, 255));
    in.matrices["WORLD"] = identity();
    in.matrices["VIEWPROJ"] = scale(1.0f / 3, 1.0f / 4, 0);
    in.vectors["LIGHTPOS"] = {0, 0, 0, 1};
    for (float multi : {0.05f, 0.0123f, 0.0691f}) {
        in.vectors["MULTI"] = {multi, 0, 0, 0};
        Image image = target->drawOnce(fx, farQuad({0, 0, -1}), in);
        EXPECT_NEAR(rgbToValue(image.at(32, 32)), 13.0 * multi, 1.0 / 256) << multi;
    }
    // Tex alpha below 0.1 drops the pixel.
    in.textures["Tex"] = keep(solid(255, 255, 255, 20));
    EXPECT_TRUE(cleared(target->drawOnce(fx, farQuad({0, 0, -1}), in).at(32, 32)));
}

// A shadow map of one stored depth (packed as ValueToRGB does, in alpha/255 steps).
GLuint depthMap(double depth)
{
    uint8_t a = uint8_t(std::lround(depth * 255));
    return solid(0, 0, 0, a);
}

Inputs testerInputs(float refZ)
{
    Inputs in;
    in.textures["Tex"] = solid(255, 255, 255, 255);
    in.matrices["WORLD"] = identity();
    in.matrices["VIEWPROJ"] = scale(1.0f / 3, 1.0f / 4, 0);
    Mat ref = scale(1.0f / 6, 1.0f / 8, refZ);
    for (const char* r : {"REF", "REF1", "REF2", "REF3", "REF4"}) in.matrices[r] = ref;
    in.vectors["LIGHTPOS"] = {0, 0, 0, 1};
    in.vectors["MULTI"] = {0.05f, 0, 0.01f, 0};  // d = 13 x 0.05 - 0.01 = 0.64
    return in;
}

TEST_F(SceneEffectPixels, OneMapTesterPassesShadowedPointsInFrontOfTheLight)
{
    VertexBuffer* fx = effects.get("SHADOWMAPPING1");
    ASSERT_NE(fx, nullptr);
    Inputs in = testerInputs(1.0f / 12);
    GLuint near = keep(depthMap(0.2)), far = keep(depthMap(0.8));
    keep(in.textures["Tex"]);
    in.textures["Shd"] = near;  // stored 0.2 < 0.64: the point is shadowed
    EXPECT_EQ(target->drawOnce(fx, farQuad({0, 0, -1}), in).at(32, 32), (std::array<int, 4>{255, 255, 255, 255}));
    in.textures["Shd"] = far;  // lit: dropped
    EXPECT_TRUE(cleared(target->drawOnce(fx, farQuad({0, 0, -1}), in).at(32, 32)));
    Inputs behind = testerInputs(-1.0f / 12);  // shadow coordinate z < 0: behind the light
    keep(behind.textures["Tex"]);
    behind.textures["Shd"] = near;
    EXPECT_TRUE(cleared(target->drawOnce(fx, farQuad({0, 0, -1}), behind).at(32, 32)));
}

TEST_F(SceneEffectPixels, FourMapTesterPassesWhenOneMapShadows)
{
    VertexBuffer* fx = effects.get("SHADOWMAPPING4");
    ASSERT_NE(fx, nullptr);
    Inputs in = testerInputs(1.0f / 12);
    keep(in.textures["Tex"]);
    GLuint near = keep(depthMap(0.2)), far = keep(depthMap(0.8));
    for (int shadowing = 0; shadowing < 4; shadowing++) {
        for (int i = 0; i < 4; i++) in.textures["Shd" + std::to_string(i + 1)] = i == shadowing ? near : far;
        EXPECT_EQ(target->drawOnce(fx, farQuad({0, 0, -1}), in).at(32, 32), (std::array<int, 4>{255, 255, 255, 255}))
            << shadowing;
    }
    for (int i = 0; i < 4; i++) in.textures["Shd" + std::to_string(i + 1)] = far;
    EXPECT_TRUE(cleared(target->drawOnce(fx, farQuad({0, 0, -1}), in).at(32, 32)));
}

Inputs waterInputs(const std::vector<GLuint>& t)
{
    Inputs in;
    in.textures["Tex"] = t[0];
    in.textures["Env"] = t[1];
    in.textures["Bump"] = t[2];
    in.matrices["WORLD"] = identity();
    in.matrices["VIEWPROJ"] = identity();
    in.vectors["SCALE"] = {0.5f, 0.5f, 1.7f, 0};
    in.vectors["PARAMS"] = {0.1f, 0.05f, 0.3f, 0.2f};
    in.vectors["PARAMS2"] = {1.0f, 2.0f, 0.5f, 3.0f};
    in.vectors["PARAMS3"] = {0.7f, 1.5f, 0.25f, 2.0f};
    in.vectors["Color"] = {0.5f, 0.75f, 1.0f, 1.0f};
    return in;
}

TEST_F(SceneEffectPixels, WaterAndItsAmbientTwinDrawTheSamePixels)
{
    std::vector<uint8_t> a, b, c;
    for (int i = 0; i < 64; i++) {
        a.insert(a.end(), {uint8_t(4 * i), uint8_t(100 + i), uint8_t(255 - 3 * i), uint8_t(200)});
        b.insert(b.end(), {uint8_t(255 - 2 * i), uint8_t(3 * i), uint8_t(90), 255});
        c.insert(c.end(), {uint8_t(128 + i), uint8_t(128 - i), 255, 255});
    }
    std::vector<GLuint> t = {keep(texture(8, 8, a)), keep(texture(8, 8, b)), keep(texture(8, 8, c))};
    for (auto [one, twin] : {std::pair{"EFFECT_SCRIPT_WATER_BASIC", "EFFECT_SCRIPT_WATER_AMB_BASIC"},
                             std::pair{"EFFECT_SCRIPT_WATER_BUMP", "EFFECT_SCRIPT_WATER_AMB_BUMP"}}) {
        VertexBuffer* w = effects.get(one);
        VertexBuffer* amb = effects.get(twin);
        ASSERT_NE(w, nullptr);
        ASSERT_NE(amb, nullptr);
        Image first = target->drawOnce(w, screen(0.5f), waterInputs(t));
        Image second = target->drawOnce(amb, screen(0.5f), waterInputs(t));
        EXPECT_EQ(first.rgba, second.rgba) << one;
        EXPECT_FALSE(cleared(first.at(10, 40)));
        EXPECT_EQ(first.at(10, 40)[3], 200);  // alpha of Tex
    }
}

TEST_F(SceneEffectPixels, DepthOfFieldScalesTheCentreWhenNoRingIsLeft)
{
    VertexBuffer* fx = effects.get("EFFECT_SCRIPT_SHADER_DOF");
    ASSERT_NE(fx, nullptr);
    Inputs in;
    in.textures["Tex"] = keep(solid(200, 100, 40, 180));
    in.matrices["PROJ"] = identity();
    // PARAMS.z <= 0: the centre sample x PARAMS.w x 0.125, alpha of the centre.
    in.vectors["PARAMS"] = {0.0f, 0.01f, -1.0f, 2.0f};
    Image image = target->drawOnce(fx, screen(), in);
    std::array<int, 4> p = image.at(20, 30);
    EXPECT_NEAR(p[0], 50, 1);
    EXPECT_NEAR(p[1], 25, 1);
    EXPECT_NEAR(p[2], 10, 1);
    EXPECT_EQ(p[3], 180);
    // One ring (z 1, step w 1): centre and eight samples of one colour, x 0.125.
    in.vectors["PARAMS"] = {0.0f, 0.01f, 1.0f, 1.0f};
    in.textures["Tex"] = keep(solid(80, 40, 16, 100));
    p = target->drawOnce(fx, screen(), in).at(20, 30);
    EXPECT_NEAR(p[0], 90, 1);
    EXPECT_NEAR(p[1], 45, 1);
    EXPECT_NEAR(p[2], 18, 1);
    // A step of 0 with rings left would never end: the loop stops, the output is 0 x colour.
    in.vectors["PARAMS"] = {0.0f, 0.01f, 1.0f, 0.0f};
    p = target->drawOnce(fx, screen(), in).at(20, 30);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[3], 100);
}

TEST_F(SceneEffectPixels, PointCloudDropsPixelsOutsideItsSquare)
{
    VertexBuffer* fx = effects.get("EFFECT_SCRIPT_SHADER_POINTCLOUD");
    ASSERT_NE(fx, nullptr);
    Inputs in;
    in.textures["Tex"] = keep(solid(255, 255, 255, 255));  // repeating texture, alpha 1 everywhere
    in.matrices["WORLD"] = identity();
    in.matrices["VIEWPROJ"] = identity();
    in.matrices["WORLDVIEW"] = identity();
    in.matrices["REFLEC"] = identity();
    in.vectors["PSIZE"] = {0, 0, 0, 0};
    in.vectors["Color"] = {0.5f, 1.0f, 0.25f, 1};
    std::vector<Vertex> q = screen(0.5f, -0.5f, 1.5f);  // coordinates -0.5..1.5 over the target
    for (Vertex& v : q) v.colour = {1, 0.5f, 1, 0.3f};
    Image image = target->drawOnce(fx, q, in);
    EXPECT_EQ(image.at(32, 32), (std::array<int, 4>{128, 128, 64, 255}));
    EXPECT_TRUE(cleared(image.at(4, 32)));   // u below 0
    EXPECT_TRUE(cleared(image.at(60, 32)));  // u above 1
    EXPECT_TRUE(cleared(image.at(32, 2)));   // v below 0
    EXPECT_TRUE(cleared(image.at(32, 62)));  // v above 1
    // Tex alpha below 0.5 drops the pixel inside the square too.
    in.textures["Tex"] = keep(solid(255, 255, 255, 100));
    EXPECT_TRUE(cleared(target->drawOnce(fx, q, in).at(32, 32)));
}

// ---- Soft shadow terms against double-precision references ----

// A 64 x 64 shadow map: depth 0.2 in a disc and a band at the left border,
// 0.8 elsewhere (exact alpha / 255 values, so RGBToValue reads them back).
double mapDepth(int i, int j)
{
    bool near = (i - 36) * (i - 36) + (j - 30) * (j - 30) < 14 * 14 || i < 5;
    return near ? 0.2 : 0.8;
}

GLuint patternMap()
{
    std::vector<uint8_t> t;
    for (int j = 0; j < kSide; j++)
        for (int i = 0; i < kSide; i++) t.insert(t.end(), {0, 0, 0, uint8_t(std::lround(mapDepth(i, j) * 255))});
    return texture(kSide, kSide, t);
}

// The tap of the map at q as the pixel stage reads it (nearest texel,
// repeating); ambiguous when q lies on a texel edge.
struct Tap {
    double depth;
    bool inside;
    bool ambiguous;
};

Tap tap(double x, double y)
{
    Tap t;
    double u = x * kSide, v = y * kSide;
    t.ambiguous = std::fabs(u - std::round(u)) < 0.02 || std::fabs(v - std::round(v)) < 0.02;
    int i = int(std::floor(u)) & (kSide - 1), j = int(std::floor(v)) & (kSide - 1);
    t.depth = mapDepth(i, j);
    t.inside = !(x < 0.001 || y < 0.001 || x > 0.999 || y > 0.999);
    return t;
}

struct Reference {
    double term;
    bool ambiguous;
};

double occluded(double x, double y, double d, bool* ambiguous)
{
    Tap t = tap(x, y);
    *ambiguous |= t.ambiguous;
    return (t.inside && d - t.depth >= 0) ? 1.0 : 0.0;
}

double ring(double x, double y, double d, double e, bool diagonal, bool* ambiguous)
{
    double s = 0;
    if (diagonal)
        for (auto [a, b] : {std::pair{1, 1}, {1, -1}, {-1, -1}, {-1, 1}})
            s += occluded(x + a * e, y + b * e, d, ambiguous);
    else
        for (auto [a, b] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
            s += occluded(x + a * e, y + b * e, d, ambiguous);
    return s;
}

// The one-map soft term: 3 c and the five weighted rings, no rings near the border.
Reference oneSoft(double x, double y, double d, double b)
{
    Reference r{0, false};
    Tap centre = tap(x, y);
    r.ambiguous = centre.ambiguous;
    double c = occluded(x, y, d, &r.ambiguous);
    double g = 2000 * (d - centre.depth) * (centre.inside ? 1 : 0);
    if (g < 0) g = 1;
    double m = d * d * b * g;
    double sum = 1.5 * ring(x, y, d, 0.0005 * m, true, &r.ambiguous) + ring(x, y, d, 0.0009 * m, false, &r.ambiguous) +
                 ring(x, y, d, 0.0013 * m, true, &r.ambiguous) + 2.5 * ring(x, y, d, 0.0017 * m, false, &r.ambiguous) +
                 2 * ring(x, y, d, 0.002 * m, true, &r.ambiguous);
    if (x < 0.05 || y < 0.05 || x > 0.95 || y > 0.95) sum = 0;
    sum += 3 * c;
    r.term = 1 - 0.02857 * sum;
    return r;
}

// The blurred soft term of one map (four-map and spot texts).
Reference blurSoft(double x, double y, double d, double falloff, double radius)
{
    Reference r{0, false};
    Tap centre = tap(x, y);
    r.ambiguous = centre.ambiguous;
    double h = 21 * falloff + d * d * 80;
    double g = 100 * (d - centre.depth);
    if (g < 0) g = 1;
    double m = h * g;
    double sum = occluded(x, y, d, &r.ambiguous) + ring(x, y, d, 0.001 * m, true, &r.ambiguous) +
                 2 * ring(x, y, d, radius * m, true, &r.ambiguous);
    r.term = 1 - 0.0769231 * sum;
    return r;
}

// Compares the red channel of every unambiguous pixel with 255 x the reference.
// With drops, a pixel whose reference term is below 0.01 must be dropped.
void compareTerms(const Image& image, const std::function<Reference(double, double)>& reference, int* compared,
                  int* shaded, int* dropped = nullptr)
{
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
            Reference r = reference((x + 0.5) / kSide, (y + 0.5) / kSide);
            if (r.ambiguous) continue;
            ++*compared;
            if (dropped && r.term < 0.01) {
                ++*dropped;
                ASSERT_TRUE(cleared(image.at(x, y))) << x << "," << y << " term " << r.term;
                continue;
            }
            double want = 255 * std::clamp(r.term, 0.0, 1.0);
            if (r.term < 0.99) ++*shaded;
            ASSERT_NEAR(image.at(x, y)[0], want, 2) << x << "," << y << " term " << r.term;
        }
}

// Light along the normal, white texture, flat bump: the output is the term alone.
Inputs softInputs(GLuint white, GLuint bump, GLuint map, float depthScale, float penumbra)
{
    Inputs in;
    in.textures["Tex"] = white;
    in.textures["Bump"] = bump;
    in.textures["Shd"] = map;
    in.matrices["WORLD"] = identity();
    in.matrices["REFLEC"] = identity();
    in.matrices["VIEWPROJ"] = scale(1, 1, 0);
    Mat ref = identity();
    ref[14] = 0.5f;  // shadow coordinate z 0.5: in front of the light
    in.matrices["REF"] = ref;
    // LIGHTPOS on the axis: every corner at distance sqrt(1 + 1 + 4) = 6^0.5.
    in.vectors["LIGHTPOS"] = {0, 0, -2, 1};
    in.vectors["MULTI"] = {depthScale, penumbra, 0, 0};
    in.vectors["LightDir"] = {0, 0, 1, 0};
    in.vectors["Color"] = {1, 1, 1, 1};
    in.vectors["Ambient"] = {0, 0, 0, 0};
    return in;
}

TEST_F(SceneEffectPixels, OneMapSoftTermMatchesItsReference)
{
    VertexBuffer* fx = effects.get("EFFECT_SCRIPT_BUMPWO_D_MIX_ONE_SOFT");
    ASSERT_NE(fx, nullptr);
    // output = min(T x (clamp(2 x dot(bump, light) x term x Color, 0, 1) + Ambient), 1): Color 0.5 leaves the term.
    GLuint white = keep(solid(255, 255, 255, 255)), bump = keep(solid(128, 128, 255, 255)), map = keep(patternMap());
    double distance = std::sqrt(6.0);
    float depthScale = float(0.5 / distance);
    double d = double(float(distance) * depthScale);
    for (float penumbra : {0.09f, 0.05f, 0.0f}) {
        SCOPED_TRACE(penumbra);
        Inputs in = softInputs(white, bump, map, depthScale, penumbra);
        in.vectors["Color"] = {0.5f, 0.5f, 0.5f, 1};
        Image image = target->drawOnce(fx, screen(), in);
        int compared = 0, shaded = 0;
        compareTerms(
            image, [&](double x, double y) { return oneSoft(x, y, d, penumbra); }, &compared, &shaded);
        EXPECT_GT(compared, 3000);
        EXPECT_GT(shaded, 300);
        // Near the border the rings count 0: the term is 1 - 0.02857 x 3 c.
        EXPECT_NEAR(image.at(1, 32)[0], 255 * (1 - 0.02857 * 3), 2);
        // b = 0: every ring samples the centre, 1 - 0.99995 c (0 in the disc, away from the border).
        if (penumbra == 0.0f) {
            EXPECT_NEAR(image.at(36, 30)[0], 255 * (1 - 0.99995), 1);
        }
    }
}

TEST_F(SceneEffectPixels, FourMapSoftTermMatchesItsReference)
{
    VertexBuffer* fx = effects.get("EFFECT_SCRIPT_BUMP_ENVMAP_FOURTY_SOFT");
    ASSERT_NE(fx, nullptr);
    GLuint white = keep(solid(255, 255, 255, 255)), black = keep(solid(0, 0, 0, 255));
    GLuint bump = keep(solid(128, 128, 255, 255)), map = keep(patternMap()), lit = keep(solid(255, 255, 255, 255));
    double distance = std::sqrt(6.0);
    float depthScale = float(0.25 / distance);
    double d = double(float(distance) * depthScale);
    Inputs in = softInputs(white, bump, map, depthScale, 0);
    in.textures.erase("Shd");
    in.textures["Env"] = black;
    in.textures["Shd1"] = map;
    for (const char* s : {"Shd2", "Shd3", "Shd4"}) in.textures[s] = lit;  // never occluded: term 1
    for (const char* r : {"REF1", "REF2", "REF3", "REF4"}) in.matrices[r] = in.matrices["REF"];
    in.vectors["VECLIGHT"] = {0, 0, 1, 0};
    in.vectors["CAMERA"] = {0, 0, -5, 1};
    for (float falloff : {0.0f, 0.05f}) {
        SCOPED_TRACE(falloff);
        in.vectors["FALLOFF"] = {falloff, 0, 0, 0};
        Image image = target->drawOnce(fx, screen(), in);
        int compared = 0, shaded = 0;
        int dropped = 0;
        compareTerms(
            image, [&](double x, double y) { return blurSoft(x, y, d, falloff, 0.0045); }, &compared, &shaded,
            &dropped);
        EXPECT_GT(compared, 2000);
        EXPECT_GT(shaded, 200);
        EXPECT_GT(dropped, falloff == 0.0f ? 40 : 0);
    }
    // Inside the disc every tap is occluded: term 0, the pixel is dropped.
    in.vectors["FALLOFF"] = {0, 0, 0, 0};
    EXPECT_TRUE(cleared(target->drawOnce(fx, screen(), in).at(36, 30)));
}

// ---- A shadow volume ----

TEST_F(SceneEffectPixels, ShadowVolumeExtrudesItsBackQuadForTheStencilCount)
{
    VertexBuffer* fx = effects.get("EFFECT_SCRIPT_SHADOWVOLUM");
    ASSERT_NE(fx, nullptr);
    // Camera at the origin looking down -z (near 1, far 10, 90 degrees); the
    // light between the camera and a unit quad at z = -2.
    const float n = 1, f = 10;
    Mat projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -(f + n) / (f - n), -1, 0, 0, -2 * f * n / (f - n), 0};
    Inputs in;
    in.matrices["WORLD"] = identity();
    in.matrices["VIEWPROJ"] = projection;
    in.matrices["VIEW"] = identity();
    in.matrices["PROJNEARPLANE"] = identity();
    in.vectors["Light"] = {0, 0, -1, 1};
    in.vectors["VAR"] = {2.0f, 0.0f, -1000.0f, 0};
    // The front quad (counter-clockwise, not extrudable) and its twin with
    // reversed winding, extrudable (TEX0.x = 1), normal towards the light.
    std::vector<Vertex> volume = quad({{{-0.5f, -0.5f, -2}, {0.5f, -0.5f, -2}, {0.5f, 0.5f, -2}, {-0.5f, 0.5f, -2}}},
                                      {{{0, 0}, {0, 0}, {0, 0}, {0, 0}}}, {0, 0, 1});
    std::vector<Vertex> back = quad({{{-0.5f, -0.5f, -2}, {-0.5f, 0.5f, -2}, {0.5f, 0.5f, -2}, {0.5f, -0.5f, -2}}},
                                    {{{1, 0}, {1, 0}, {1, 0}, {1, 0}}}, {0, 0, 1});
    volume.insert(volume.end(), back.begin(), back.end());
    target->clear();
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_ALWAYS, 0, 0xFF);
    glStencilOpSeparate(GL_FRONT, GL_KEEP, GL_KEEP, GL_INCR_WRAP);
    glStencilOpSeparate(GL_BACK, GL_KEEP, GL_KEEP, GL_DECR_WRAP);
    target->draw(fx, volume, in);
    glDisable(GL_STENCIL_TEST);
    std::vector<uint8_t> stencil = target->readStencil();
    auto at = [&](int x, int y) { return int(stencil[size_t(y * kSide + x)]); };
    // The front quad covers NDC +-0.25 (pixels 24..39); the extruded back quad
    // reaches +-(0.5 + 2 x 0.5/1.2247)/(2 + 2 x 1/1.2247) = +-0.362 (pixels 20..43).
    EXPECT_EQ(at(32, 32), 128);  // one front face, one back face
    EXPECT_EQ(at(22, 32), 127);  // the back face alone
    EXPECT_EQ(at(32, 41), 127);
    EXPECT_EQ(at(2, 2), 128);  // neither
    int back127 = 0;
    for (uint8_t s : stencil) back127 += s == 127;
    // The ring between the two squares: (2 x 0.362 x 32)^2 - 16^2 pixels.
    EXPECT_NEAR(back127, 281, 40);
    // Without extrusion the two faces cancel everywhere.
    for (Vertex& v : volume) v.uv = {0, 0};
    target->clear();
    glEnable(GL_STENCIL_TEST);
    target->draw(fx, volume, in);
    glDisable(GL_STENCIL_TEST);
    stencil = target->readStencil();
    for (uint8_t s : stencil) ASSERT_EQ(s, 128);
}

}  // namespace
