// Values of the built-ins on Mesa: effects drawn over a full-screen quad
// into a float or 8-bit target, read back and compared with values computed
// here; the packing round trips go through an 8-bit (or float) texture, the
// FSR passes read a texture the test fills.
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "gl_fixture.h"
#include "shader_test_util.h"

namespace {

using shadertest::Compiled;
using Vec4 = std::array<float, 4>;

struct Texture {
    int width = 1, height = 1;
    std::vector<float> texels;  // RGBA rows from the bottom
    bool bytes = false;         // an 8-bit texture
};

class BuiltinValues : public shadertest::GlContext {
protected:
    // Compiles the effect, draws its first pass into a target of the size
    // and kind given, with the input textures on units 0, 1, ... and the
    // uniforms the callback sets; the target's texels, bottom row first.
    std::vector<Vec4> draw(const std::string& text, int width, int height, bool bytes,
                           const std::vector<Texture>& inputs, const std::function<void(GLuint)>& uniforms,
                           int requests = 0)
    {
        Compiled r(text, -1, kShaderFlagsGL, requests);
        EXPECT_TRUE(r.ok) << r.message() << "\n" << text;
        if (!r.ok) return {};
        std::string vertex = r.vertex(), fragment = r.fragment(), log;
        GLuint program = buildProgram(vertex.c_str(), fragment.c_str(), &log);
        EXPECT_NE(program, 0u) << log << vertex << fragment;
        if (!program) return {};
        GLuint target = makeTexture(width, height, bytes, nullptr);
        GLuint framebuffer = 0;
        glGenFramebuffersEXT(1, &framebuffer);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, target, 0);
        EXPECT_EQ(glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), (GLenum)GL_FRAMEBUFFER_COMPLETE_EXT);
        std::vector<GLuint> textures;
        for (size_t i = 0; i < inputs.size(); i++) {
            glActiveTexture(GL_TEXTURE0 + (GLenum)i);
            textures.push_back(
                makeTexture(inputs[i].width, inputs[i].height, inputs[i].bytes, inputs[i].texels.data()));
        }
        glActiveTexture(GL_TEXTURE0);
        glUseProgram(program);
        // Samplers take their units in the order the effect declares them.
        GLint count = 0;
        glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
        int unit = 0;
        for (GLint i = 0; i < count; i++) {
            char name[128];
            GLint size = 0;
            GLenum type = 0;
            glGetActiveUniform(program, (GLuint)i, sizeof name, nullptr, &size, &type, name);
            if (type == GL_SAMPLER_2D) glUniform1i(glGetUniformLocation(program, name), unit++);
        }
        uniforms(program);
        static const float quad[] = {-1, -1, 0, 1, 1, -1, 0, 1, 1, 1, 0, 1, -1, -1, 0, 1, 1, 1, 0, 1, -1, 1, 0, 1};
        glViewport(0, 0, width, height);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, quad);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glDisableVertexAttribArray(0);
        std::vector<Vec4> pixels((size_t)(width * height));
        glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, pixels.data());
        glUseProgram(0);
        glDeleteProgram(program);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        glDeleteFramebuffersEXT(1, &framebuffer);
        glDeleteTextures(1, &target);
        for (GLuint t : textures) glDeleteTextures(1, &t);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        return pixels;
    }

    // One pixel of a 4 x 4 float target.
    Vec4 pixel(const std::string& text, const std::function<void(GLuint)>& uniforms,
               const std::vector<Texture>& inputs = {})
    {
        std::vector<Vec4> out = draw(text, 4, 4, false, inputs, uniforms);
        return out.empty() ? Vec4{} : out[5];
    }

    static GLuint makeTexture(int width, int height, bool bytes, const float* texels)
    {
        GLuint t = 0;
        glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, bytes ? GL_RGBA8 : GL_RGBA32F_ARB, width, height, 0, GL_RGBA, GL_FLOAT, texels);
        return t;
    }

    static void setVector(GLuint program, const char* name, const Vec4& v)
    {
        GLint location = glGetUniformLocation(program, name);
        if (location >= 0) glUniform4fv(location, 1, v.data());
    }
};

// An effect whose [SHADER] is given, with the vectors P0 to P3 and the
// textures T0 and T1 (stages 0 and 1) declared.
std::string pixelEffect(const std::string& shader, const std::string& routines = "")
{
    return "[VERTEXFORMAT]\nXYZ\n[DEFINES]\nPSVECTOR P0;\nPSVECTOR P1;\nPSVECTOR P2;\nPSVECTOR P3;\nTEXTURE T0;\n"
           "TEXTURE T1;\nCONST halves=0.5,0.5,0.0,0.0;\nPSVECTOR SIZETEX;\nPSVECTOR SIZEDEST;\n" +
           routines +
           "[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos = iPos;\n[MAPPING0]\noTexture0 = iPos*halves + halves;\n" +
           "[SHADER]\n" + shader + "\n[RENDER_STATE]\nTEXTURE[0] T0\nTEXTURE[1] T1\n[END]\n";
}

std::function<void(GLuint)> vectors(std::vector<Vec4> values)
{
    return [values](GLuint program) {
        static const char* const names[] = {"P0", "P1", "P2", "P3"};
        for (size_t i = 0; i < values.size() && i < 4; i++) {
            GLint location = glGetUniformLocation(program, names[i]);
            if (location >= 0) glUniform4fv(location, 1, values[i].data());
        }
    };
}

Texture flat(const Vec4& colour, int width = 1, int height = 1, bool bytes = false)
{
    Texture t;
    t.width = width;
    t.height = height;
    t.bytes = bytes;
    for (int i = 0; i < width * height; i++) t.texels.insert(t.texels.end(), colour.begin(), colour.end());
    return t;
}

void expectNear(const Vec4& got, const Vec4& want, float tolerance, const std::string& what)
{
    for (int i = 0; i < 4; i++) EXPECT_NEAR(got[i], want[i], tolerance) << what << " component " << i;
}

TEST_F(BuiltinValues, PackingRoundTrips)
{
    // Value16 through an 8-bit texture: within 1/255.
    for (float v : {0.0f, 0.1f, 0.37f, 0.5f, 0.73f, 0.999f}) {
        std::vector<Vec4> packed =
            draw(pixelEffect("Out = Value16ToRGB(P0.x);"), 1, 1, true, {}, vectors({{v, 0, 0, 0}}));
        ASSERT_EQ(packed.size(), 1u);
        Texture stored;
        stored.bytes = true;
        stored.texels.assign(packed[0].begin(), packed[0].end());
        Vec4 back =
            pixel(pixelEffect("c = sample(0,P0.xy);\nOut = RGBToValue16(c);"), vectors({{0.5f, 0.5f, 0, 0}}), {stored});
        EXPECT_NEAR(back[0], v, 1.0f / 255.0f) << v;
        EXPECT_FLOAT_EQ(back[3], back[0]) << v;  // broadcast
    }
    // Value through a float texture: within 1/255^2.
    for (float v : {0.0f, 0.123456f, 0.5f, 0.987654f}) {
        std::vector<Vec4> packed =
            draw(pixelEffect("Out = ValueToRGB(P0.x);"), 1, 1, false, {}, vectors({{v, 0, 0, 0}}));
        ASSERT_EQ(packed.size(), 1u);
        Texture stored;
        stored.texels.assign(packed[0].begin(), packed[0].end());
        Vec4 back =
            pixel(pixelEffect("c = sample(0,P0.xy);\nOut = RGBToValue(c);"), vectors({{0.5f, 0.5f, 0, 0}}), {stored});
        EXPECT_NEAR(back[0], v, 1.0f / (255.0f * 255.0f)) << v;
    }
    // The signed 16-bit form of -1, 0 and 1, and its inverse.
    struct Case {
        float v;
        Vec4 channels;
    } cases[] = {{-1.0f, {0, 0, 0, 0}}, {0.0f, {0.5f, 127.0f / 255.0f, 0, 0}}, {1.0f, {0, 1, 0, 0}}};
    for (const Case& k : cases) {
        Vec4 got = pixel(pixelEffect("Out = SignedValue16ToRGB(P0.x);"), vectors({{k.v, 0, 0, 0}}));
        expectNear(got, k.channels, 1e-5f, "SignedValue16ToRGB");
        Vec4 back = pixel(pixelEffect("Out = RGBToSignedValue16(P0);"), vectors({k.channels}));
        // 1 packs as (0, 1): the low byte wrapped, the high byte full.
        EXPECT_NEAR(back[0], k.v == 1.0f ? 1.0f : k.v, 1e-5f) << k.v;
    }
}

TEST_F(BuiltinValues, FallOffRange)
{
    // far 6, near 2, factor 1/(6-2); the distance is d.w.
    const Vec4 range = {6.0f, 2.0f, 0.25f, 0.0f};
    struct Case {
        float distance, factor;
    } cases[] = {{1.0f, 1.0f}, {4.0f, 0.5f}, {5.5f, 0.125f}, {8.0f, 0.0f}};
    for (const Case& k : cases) {
        Vec4 got = pixel(pixelEffect("c = P0;\nc = FallOffRange(P1);\nOut = c;"),
                         vectors({{0.1f, 0.2f, 0.3f, k.distance}, range}));
        EXPECT_NEAR(got[2], k.factor, 1e-5f) << k.distance;
        EXPECT_NEAR(got[3], k.distance, 1e-5f);
        got = pixel(pixelEffect("c = P0;\nc = FallOffRangeValue(P0.w,P1);\nOut = c;"),
                    vectors({{0.1f, 0.2f, 0.3f, k.distance}, range}));
        EXPECT_NEAR(got[2], k.factor, 1e-5f) << k.distance;
    }
}

TEST_F(BuiltinValues, QuarterGrids)
{
    const Vec4 rows[4] = {{1, 2, 3, 4}, {5, 7, 11, 13}, {17, 19, 23, 29}, {31, 37, 41, 43}};
    // The bilinear interpolation of the grid as the bands split it: 0.333
    // and 0.666 wide bands, the last ending at 1.
    auto band = [](float t, int* index) {
        *index = t < 0.333f ? 0 : (t < 0.666f ? 1 : 2);
        return *index == 0 ? t / 0.333f : (*index == 1 ? (t - 0.333f) / 0.333f : (t - 0.666f) / 0.334f);
    };
    auto bilinear = [&](float u, float v) {
        int i = 0, j = 0;
        float tu = band(u, &i), tv = band(v, &j);
        float left = rows[j][i] + tv * (rows[j + 1][i] - rows[j][i]);
        float right = rows[j][i + 1] + tv * (rows[j + 1][i + 1] - rows[j][i + 1]);
        return left + tu * (right - left);
    };
    struct Case {
        float u, v, expected;
    } cases[] = {
        {0.333f, 0.5f, rows[1][1] + (0.5f - 0.333f) / 0.333f * (rows[2][1] - rows[1][1])},
        {0.0f, 0.0f, rows[0][0]},
        {1.0f, 0.0f, rows[0][3]},
        {0.0f, 1.0f, rows[3][0]},
        {1.0f, 1.0f, rows[3][3]},
        {0.7f, 0.2f, bilinear(0.7f, 0.2f)},
    };
    // The grid rows are four uniforms of their own: G0 to G3.
    std::string text =
        "[VERTEXFORMAT]\nXYZ\n[DEFINES]\nPSVECTOR UV;\nPSVECTOR G0;\nPSVECTOR G1;\nPSVECTOR G2;\n"
        "PSVECTOR G3;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos = iPos;\n[SHADER]\nc = UV;\n"
        "c.x = QuarterInterpolate(UV.x,UV.y,G0,G1,G2,G3);\n"
        "c.y = QuarterInterpolateSin(UV.x,UV.y,UV.z,G0,G1,G2,G3);\n"
        "c.z = Quarter(UV.x,UV.y,G0,G1,G2,G3);\nOut = c;\n[END]\n";
    for (const Case& k : cases) {
        Vec4 got = pixel(text, [&](GLuint program) {
            setVector(program, "UV", {k.u, k.v, 0.0f, 0.0f});
            setVector(program, "G0", rows[0]);
            setVector(program, "G1", rows[1]);
            setVector(program, "G2", rows[2]);
            setVector(program, "G3", rows[3]);
        });
        EXPECT_NEAR(got[0], k.expected, 1e-3f) << k.u << " " << k.v;
        EXPECT_NEAR(got[0], bilinear(k.u, k.v), 1e-3f) << k.u << " " << k.v;
        EXPECT_NEAR(got[1], got[0], 1e-4f) << "no warp with k = 0";
    }
    // Quarter picks the nearest control value: u = 0.25 is column 1.
    struct Pick {
        float u, v, expected;
    } picks[] = {
        {0.25f, 0.1f, rows[0][1]}, {0.1f, 0.1f, rows[0][0]}, {0.8f, 0.6f, rows[2][3]}, {0.5f, 0.9f, rows[3][2]}};
    for (const Pick& k : picks) {
        Vec4 got = pixel(text, [&](GLuint program) {
            setVector(program, "UV", {k.u, k.v, 0.0f, 0.0f});
            setVector(program, "G0", rows[0]);
            setVector(program, "G1", rows[1]);
            setVector(program, "G2", rows[2]);
            setVector(program, "G3", rows[3]);
        });
        EXPECT_FLOAT_EQ(got[2], k.expected) << k.u << " " << k.v;
    }
}

TEST_F(BuiltinValues, OneLineFunctions)
{
    const Vec4 a = {0.25f, 1.25f, 2.75f, -0.5f}, b = {0.3f, 1.25f, -1.0f, -0.5f}, c = {0.9f, 0.8f, 0.7f, 0.6f};
    auto each = [](const std::function<float(int)>& f) {
        Vec4 out;
        for (int i = 0; i < 4; i++) out[i] = f(i);
        return out;
    };
    Vec4 halfNormal;
    {
        float x = a[0] - 0.5f, y = a[1] - 0.5f, z = a[2] - 0.5f, n = std::sqrt(x * x + y * y + z * z);
        halfNormal = {x / n, y / n, z / n, 0.0f};
    }
    struct Case {
        const char* shader;
        Vec4 expected;
    } cases[] = {
        {"Out = mirror(P0);", {0.25f, 0.75f, 0.75f, 0.5f}},
        {"Out = bx2(P0);", each([&](int i) { return 2.0f * (a[i] - 0.5f); })},
        {"Out = HalfScaleNormalize(P0);", halfNormal},
        {"Out = sge(P0,P1);", each([&](int i) { return a[i] >= b[i] ? 1.0f : 0.0f; })},
        {"Out = slt(P0,P1);", each([&](int i) { return a[i] < b[i] ? 1.0f : 0.0f; })},
        {"Out = cmp(P1,P0,P2);", each([&](int i) { return b[i] >= 0.0f ? a[i] : c[i]; })},
        {"Out = SecondarySign();", {1.0f, 1.0f, 1.0f, 1.0f}},
        {"Out = trunc(P0);", each([&](int i) { return std::trunc(a[i]); })},
        {"Out = round(P1);", each([&](int i) { return std::floor(b[i] + 0.5f); })},
        {"Out = rsqrt(P2);", each([&](int i) { return 1.0f / std::sqrt(c[i]); })},
        {"Out = mix_sat(P0,P1,P2);",
         each([&](int i) { return std::fmin(1.0f, std::fmax(0.0f, a[i] + (b[i] - a[i]) * c[i])); })},
        {"c = P2;\nc.x = norm(P0.xyz);\nOut = c;",
         {std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]), c[1], c[2], c[3]}},
        {"Out = atan(P0);", each([&](int i) { return std::atan(a[i]); })},
    };
    for (const Case& k : cases)
        expectNear(pixel(pixelEffect(k.shader), vectors({a, b, c})), k.expected, 1e-5f, k.shader);
}

// Shadow-map coordinates from a projected position p: x and y are
// 0.5 + 0.5 p.xy / p.w, and the bounds tests after them put outside the map
// both a point beside it and a point behind the map's camera (p.w below 0),
// whose x and y land inside it mirrored. The map (stage 0) holds depth 0, so
// a point inside it is in the shadow.
TEST_F(BuiltinValues, ShadowCoordinatesKeepPointsBehindTheMapOutOfIt)
{
    const std::string shader =
        "sc = ProcessShadowCoord(P0);\no = P1;\no.x = BoundsViewIntegrate(sc);\n"
        "o.y = CalculateShadowMapping(sc,P2.x,0);\no.z = CalculateShadowMappingIntegrate(sc,P2.x,0);\nOut = o;";
    struct Case {
        const char* what;
        Vec4 p;
        bool outside;
    } cases[] = {
        {"in front of a perspective map", {0.2f, 0.1f, 0.3f, 2.0f}, false},
        {"behind a perspective map", {-0.2f, -0.1f, 0.3f, -2.0f}, true},
        {"on an orthographic map, z below 0", {0.5f, -0.5f, -0.7f, 1.0f}, false},
        {"beside the map", {3.0f, 0.0f, 0.0f, 1.0f}, true},
    };
    for (const Case& k : cases) {
        const Vec4 got =
            pixel(pixelEffect(shader), vectors({k.p, {0, 0, 0, 0}, {0.5f, 0, 0, 0}}), {flat({0, 0, 0, 0})});
        // Outside: the integrating bounds test gives 1, the shadow test 0
        // (not shadowed) and the integrating shadow test 1 (lit).
        expectNear(got, k.outside ? Vec4{1, 0, 1, 0} : Vec4{0, 1, 0, 0}, 1e-5f, k.what);
    }
}

TEST_F(BuiltinValues, SamplingForms)
{
    // A 2 x 2 texture of four colours; the secondary read flips its rows.
    Texture quad;
    quad.width = quad.height = 2;
    quad.texels = {0.1f, 0.2f, 0.3f, 1.0f, 0.4f,  0.5f,  0.6f,  1.0f,   // bottom row
                   0.7f, 0.8f, 0.9f, 1.0f, 0.15f, 0.25f, 0.35f, 1.0f};  // top row
    for (const Vec4& uv : {Vec4{0.25f, 0.25f, 0, 0}, Vec4{0.75f, 0.25f, 0, 0}, Vec4{0.25f, 0.75f, 0, 0}}) {
        Vec4 plain = pixel(pixelEffect("Out = sample(0,P0.xy);"), vectors({uv}), {quad});
        Vec4 flipped = pixel(pixelEffect("Out = samplesecondary(0,P0.xy);"), vectors({uv}), {quad});
        Vec4 mirrored = pixel(pixelEffect("Out = sample(0,P0.xy);"), vectors({{uv[0], 1.0f - uv[1], 0, 0}}), {quad});
        expectNear(flipped, mirrored, 1e-6f, "samplesecondary");
        EXPECT_NE(flipped[0], plain[0]);
    }
    // Signed values stored as 0..1.
    Vec4 half = pixel(pixelEffect("Out = samplehalf(0,P0.xy);"), vectors({{0.5f, 0.5f, 0, 0}}),
                      {flat({0.75f, 0.75f, 0.25f, 0.75f})});
    expectNear(half, {0.5f, 0.5f, -0.5f, 0.75f}, 1e-6f, "samplehalf");
    // The swizzled form unpacks only the components it names.
    Vec4 swizzled = pixel(pixelEffect("c = samplehalf.xy(0,P0.xy);\nOut = c;"), vectors({{0.5f, 0.5f, 0, 0}}),
                          {flat({0.75f, 1.0f, 0.25f, 0.75f})});
    expectNear(swizzled, {0.5f, 1.0f, 0.25f, 0.75f}, 1e-6f, "samplehalf.xy");
}

TEST_F(BuiltinValues, TangentFrames)
{
    // EyePositionRelative with n = (0, 1, 0): T1 = (1, 0, 0), T2 = (0, 0, -1).
    const Vec4 p = {1.0f, 2.0f, 3.0f, 1.0f}, e = {0.5f, -1.0f, 1.0f, 1.0f}, n = {0.0f, 1.0f, 0.0f, 0.0f};
    float dx = p[0] - e[0], dy = p[1] - e[1], dz = p[2] - e[2], len = std::sqrt(dx * dx + dy * dy + dz * dz);
    Vec4 eye = pixel(pixelEffect("Out = EyePositionRelative(P0,P1,P2);"), vectors({p, e, n}));
    expectNear(eye, {dx / len, -dz / len, dy / len, 0.0f}, 1e-5f, "EyePositionRelative");
    // RelativeToNormal: the longer of (n.z, 0, -n.x) and (n.y, -n.x, 0),
    // normalised, the bitangent cross(n, t), and v in that frame.
    const Vec4 v = {0.3f, -0.4f, 0.5f, 0.0f};
    for (const Vec4& normal : {Vec4{0, 1, 0, 0}, Vec4{0, 0, 1, 0}, Vec4{0.6f, 0.0f, 0.8f, 0.0f}}) {
        float t1[3] = {normal[2], 0.0f, -normal[0]}, t2[3] = {normal[1], -normal[0], 0.0f};
        float l1 = std::sqrt(t1[0] * t1[0] + t1[2] * t1[2]), l2 = std::sqrt(t2[0] * t2[0] + t2[1] * t2[1]);
        float* t = l1 < l2 ? t2 : t1;
        float l = std::fmax(l1, l2);
        float tx = t[0] / l, ty = t[1] / l, tz = t[2] / l;
        float bx = normal[1] * tz - normal[2] * ty, by = normal[2] * tx - normal[0] * tz,
              bz = normal[0] * ty - normal[1] * tx;
        Vec4 expected = {v[0] * tx + v[1] * ty + v[2] * tz, v[0] * bx + v[1] * by + v[2] * bz,
                         v[0] * normal[0] + v[1] * normal[1] + v[2] * normal[2], 0.0f};
        Vec4 got = pixel(pixelEffect("Out = RelativeToNormal(P0,P1);"), vectors({v, normal}));
        expectNear(got, expected, 1e-5f, "RelativeToNormal");
    }
}

TEST_F(BuiltinValues, NormalsTurnWithPositions)
{
    // A matrix that is not symmetric, as the engine uploads it (column after
    // column): the blended normal is turned as "*3" turns a vector.
    const float m[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0.5f, 2, 3, 1};
    const Vec4 a = {1.0f, 0.5f, -0.25f, 0.0f}, b = {0.0f, 1.0f, 2.0f, 0.0f}, w = {0.75f, 0.25f, 0.0f, 0.0f};
    Vec4 blend;
    for (int i = 0; i < 3; i++) blend[i] = a[i] * w[0] + b[i] * w[1];
    Vec4 turned, moved;
    for (int i = 0; i < 4; i++) {
        turned[i] = i == 3 ? 0.0f : m[0 * 4 + i] * blend[0] + m[1 * 4 + i] * blend[1] + m[2 * 4 + i] * blend[2];
        moved[i] = m[0 * 4 + i] * blend[0] + m[1 * 4 + i] * blend[1] + m[2 * 4 + i] * blend[2] + m[3 * 4 + i];
    }
    struct Case {
        const char* mapping;
        Vec4 expected;
    } cases[] = {
        {"oTexture0 = normal_interpolation(A,B,W.x,W.y,M);", turned},
        {"t = A*W.x + B*W.y;\noTexture0 = t *3 M;", turned},
        {"oTexture0 = interpolation(A,B,W.x,W.y,M);", moved},
    };
    for (const Case& k : cases) {
        std::string text = std::string("[VERTEXFORMAT]\nXYZ\n[DEFINES]\nMATRIX M;\nVECTOR A;\nVECTOR B;\nVECTOR W;\n") +
                           "[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos = iPos;\n[MAPPING0]\n" + k.mapping +
                           "\n[SHADER]\nOut = Tex0;\n[END]\n";
        Vec4 got = pixel(text, [&](GLuint program) {
            glUniformMatrix4fv(glGetUniformLocation(program, "M"), 1, GL_FALSE, m);
            setVector(program, "A", a);
            setVector(program, "B", b);
            setVector(program, "W", w);
        });
        expectNear(got, k.expected, 1e-5f, k.mapping);
    }
}

const char kFsrHooks[] =
    "[PSFUNCTIONS]\nvec4 FSRGatherRed(vec2 p)\n{\n g = gatherRed(0,p);\n g;\n};\n"
    "vec4 FSRGatherGreen(vec2 p)\n{\n g = gatherGreen(0,p);\n g;\n};\n"
    "vec4 FSRGatherBlue(vec2 p)\n{\n g = gatherBlue(0,p);\n g;\n};\n"
    "vec4 FSRSample(vec2 p)\n{\n s = sample(0,p);\n s;\n};\n";

TEST_F(BuiltinValues, SharpeningKeepsAFlatColour)
{
    const Vec4 colour = {0.3f, 0.5f, 0.7f, 1.0f};
    auto sizes = [](GLuint program) {
        setVector(program, "SIZEDEST", {4, 4, 0.25f, 0.25f});
        setVector(program, "SIZEDEST0", {4, 4, 0.25f, 0.25f});
    };
    std::vector<Vec4> out =
        draw(pixelEffect("Out = fsrRCAS(0.0,Tex0.xy);", kFsrHooks), 4, 4, false, {flat(colour, 4, 4)}, sizes);
    ASSERT_EQ(out.size(), 16u);
    for (const Vec4& p : out) expectNear(p, colour, 1e-5f, "fsrRCAS");
    // The sharpening of stage 0 that the SIZEDEST0 request puts on sample.
    out = draw(pixelEffect("Out = sample(0,Tex0.xy);"), 4, 4, false, {flat(colour, 4, 4)}, sizes, 1);
    ASSERT_EQ(out.size(), 16u);
    for (const Vec4& p : out) expectNear(p, colour, 1e-5f, "sample through FsrRcasF0");
}

TEST_F(BuiltinValues, UpscalingKeepsFlatRegionsAndTheEdgeMonotonic)
{
    // An 8 x 8 image, its left half one colour and its right half another,
    // upscaled twice.
    const Vec4 left = {0.1f, 0.2f, 0.3f, 1.0f}, right = {0.9f, 0.7f, 0.5f, 1.0f};
    Texture source;
    source.width = source.height = 8;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            const Vec4& c = x < 4 ? left : right;
            source.texels.insert(source.texels.end(), c.begin(), c.end());
        }
    std::vector<Vec4> out =
        draw(pixelEffect("Out = fsrEASU(Tex0.xy);", kFsrHooks), 16, 16, false, {source}, [](GLuint program) {
            setVector(program, "SIZETEX", {8, 8, 0.125f, 0.125f});
            setVector(program, "SIZEDEST", {16, 16, 1.0f / 16.0f, 1.0f / 16.0f});
        });
    ASSERT_EQ(out.size(), 256u);
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 16; x++) {
            const Vec4& p = out[(size_t)(y * 16 + x)];
            // The four nearest source texels of columns 0 to 6 are all on
            // the left, of columns 9 to 15 all on the right.
            if (x <= 6) expectNear(p, {left[0], left[1], left[2], 1.0f}, 1e-6f, "left");
            if (x >= 9) expectNear(p, {right[0], right[1], right[2], 1.0f}, 1e-6f, "right");
            if (x > 0) {
                const Vec4& before = out[(size_t)(y * 16 + x - 1)];
                for (int i = 0; i < 3; i++) EXPECT_GE(p[i], before[i] - 1e-6f) << x << " " << y << " " << i;
            }
        }
    }
}

TEST_F(BuiltinValues, VertexReadsLinkAndRead)
{
    // The vertex-program reads write texture2DLod, which GLSL 1.10 gives the
    // vertex stage; the validator of the corpus asks for an extension there,
    // so this effect is checked under Mesa alone.
    std::ifstream in(std::string(KRU_TEST_DATA_DIR) + "/vertex_sampling.fx", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    Compiled r(text.str());
    ASSERT_TRUE(r.ok) << r.message();
    std::string vertex = r.vertex(), fragment = r.fragment(), log;
    GLuint program = buildProgram(vertex.c_str(), fragment.c_str(), &log);
    EXPECT_NE(program, 0u) << log << vertex;
    if (program) glDeleteProgram(program);
    // A read in the vertex program, flipped for the secondary surface, and
    // passed on to the pixel program.
    Texture quad;
    quad.width = quad.height = 2;
    quad.texels = {0.1f, 0.2f, 0.3f, 1.0f, 0.4f, 0.5f, 0.6f, 1.0f, 0.7f, 0.8f, 0.9f, 1.0f, 0.15f, 0.25f, 0.35f, 1.0f};
    std::string effect =
        "[VERTEXFORMAT]\nXYZ\n[DEFINES]\nTEXTUREVS H;\nVECTOR UV;\n[TECHNIQUE]\n[PASS0]\n"
        "[POSITION]\noPos = iPos;\n[MAPPING0]\noTexture0 = sampleVS(0,UV.xy);\n"
        "[MAPPING1]\noTexture1 = samplesecondaryVS(0,UV.xy);\n[SHADER]\nOut = Tex0*Tex1;\n"
        "[RENDER_STATE]\nTEXTUREVS[0] H\n[END]\n";
    Vec4 got = pixel(effect, [&](GLuint p) { setVector(p, "UV", {0.25f, 0.25f, 0, 0}); }, {quad});
    expectNear(got, {0.1f * 0.7f, 0.2f * 0.8f, 0.3f * 0.9f, 1.0f}, 1e-5f, "sampleVS * samplesecondaryVS");
}

}  // namespace
