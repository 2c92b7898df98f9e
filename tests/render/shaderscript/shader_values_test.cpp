// Values on Mesa: one-line [SHADER]s (and a vertex-stage matrix product)
// drawn over a full-screen quad into a float target, read back and compared
// with the values computed here.
#include <array>
#include <cmath>
#include <functional>

#include "gl_fixture.h"
#include "shader_test_util.h"

namespace {

using shadertest::Compiled;
using Vec4 = std::array<float, 4>;

// Each test turns short effect snippets into a full effect text, runs it through the compiler and
// the GL driver, and checks one pixel against the same arithmetic done in C++. pixelEffect wraps a
// snippet as pixel-stage code over the three vectors below; the matrix test builds its own text,
// with the product in the vertex stage. ShaderValues::draw does the whole trip from text to pixel
// and needs the float framebuffer that SetUp leaves bound. The vectors mix signs and differ in
// their components, so a swapped operand or component changes the result.
const Vec4 kP1 = {0.9f, -0.8f, 0.7f, 0.6f};
const Vec4 kP2 = {0.3f, 0.2f, -0.1f, 0.4f};
const Vec4 kP3 = {0.05f, 0.1f, 0.15f, -0.2f};

// Evaluates f for components 0 to 3 at once, so expected values are finished before any drawing
// starts.
Vec4 map(const std::function<float(int)>& f)
{
    Vec4 out;
    for (int i = 0; i < 4; i++) out[i] = f(i);
    return out;
}

class ShaderValues : public shadertest::GlContext {
protected:
    GLuint texture = 0, framebuffer = 0;

    void SetUp() override
    {
        GlContext::SetUp();
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        // Only level 0 gets storage, and the default minifying filter would expect mipmaps.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // Float storage keeps results outside 0..1, such as -0.9 from "Out = -P1;" or 30 from the
        // division row; a fixed-point target would clamp them.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F_ARB, 4, 4, 0, GL_RGBA, GL_FLOAT, nullptr);
        glGenFramebuffersEXT(1, &framebuffer);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture, 0);
        ASSERT_EQ(glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), (GLenum)GL_FRAMEBUFFER_COMPLETE_EXT);
    }
    void TearDown() override
    {
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        glDeleteFramebuffersEXT(1, &framebuffer);
        glDeleteTextures(1, &texture);
    }

    // Compiles the effect, draws its first pass over the target with the
    // uniforms the callback sets, and reads one pixel back.
    Vec4 draw(const std::string& text, const std::function<void(GLuint)>& uniforms)
    {
        Compiled r(text);
        // EXPECT is used because gtest's ASSERT macros need a void function. After a failure the
        // zero vector is returned, so the caller's loop goes on with its next case.
        EXPECT_TRUE(r.ok) << r.message() << "\n" << text;
        if (!r.ok) return {};
        std::string vertex = r.vertex(), fragment = r.fragment(), log;
        GLuint program = buildProgram(vertex.c_str(), fragment.c_str(), &log);
        EXPECT_NE(program, 0u) << log << vertex << fragment;
        if (!program) return {};
        glUseProgram(program);
        // Runs after glUseProgram, since glUniform calls act on the program in use.
        uniforms(program);
        // Two triangles covering clip space -1..1, four floats per corner with w = 1. Position is
        // the only attribute supplied.
        static const float quad[] = {-1, -1, 0, 1, 1, -1, 0, 1, 1, 1, 0, 1, -1, -1, 0, 1, 1, 1, 0, 1, -1, 1, 0, 1};
        glViewport(0, 0, 4, 4);
        // With blending and depth testing off, the shader's output reaches the target unchanged.
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        // With no buffer bound, the attribute pointer below is read as a client memory address,
        // here the static quad.
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, quad);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glDisableVertexAttribArray(0);
        Vec4 pixel = {};
        // Any pixel would serve: the uniforms are constant and the effects here use no varying
        // that differs between corners.
        glReadPixels(1, 1, 1, 1, GL_RGBA, GL_FLOAT, pixel.data());
        glUseProgram(0);
        glDeleteProgram(program);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        return pixel;
    }

    static void setVector(GLuint program, const char* name, const Vec4& v)
    {
        // The location is -1 when the linked program does not use the name. That is normal here:
        // setThree offers all three vectors to snippets that may read just one.
        GLint location = glGetUniformLocation(program, name);
        if (location >= 0) glUniform4fv(location, 1, v.data());
    }
    static void setThree(GLuint program)
    {
        setVector(program, "P1", kP1);
        setVector(program, "P2", kP2);
        setVector(program, "P3", kP3);
    }
};

// The routines text sits between the defines and the technique, so it must bring its own section
// header and end with a newline.
std::string pixelEffect(const std::string& shader, const std::string& routines = "")
{
    return "[VERTEXFORMAT]\nXYZ\n[DEFINES]\nPSVECTOR P1;\nPSVECTOR P2;\nPSVECTOR P3;\n" + routines +
           "[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos = iPos;\n[SHADER]\n" + shader + "\n[END]\n";
}

void expectNear(const Vec4& got, const Vec4& want, const std::string& what)
{
    // The tolerance is absolute. The largest value, 0.9 / (0.3 * 0.1) = 30, still leaves room for
    // a few float rounding steps of about 2e-6.
    for (int i = 0; i < 4; i++) EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " component " << i;
}

TEST_F(ShaderValues, Operators)
{
    const Vec4 &a = kP1, &b = kP2, &c = kP3;
    struct Case {
        const char* shader;
        Vec4 expected;
    } cases[] = {
        {"Out = P1-P2-P3;", map([&](int i) { return a[i] - b[i] - c[i]; })},
        {"Out = P1-P2+P3;", map([&](int i) { return a[i] - b[i] + c[i]; })},
        // a/b*c divides a by b*c (a divisor is one component)
        {"Out = P1/P2.x*P3.y;", map([&](int i) { return a[i] / (b[0] * c[1]); })},
        {"Out = P1*P2/P3;", map([&](int i) { return a[i] * (b[i] / c[i]); })},
        {"Out = (P1+P2)*P3;", map([&](int i) { return (a[i] + b[i]) * c[i]; })},
        {"Out = P1*P2+P3*P1;", map([&](int i) { return a[i] * b[i] + c[i] * a[i]; })},
        {"Out = P1.x*P2;", map([&](int i) { return a[0] * b[i]; })},
        {"Out = -P1;", map([&](int i) { return -a[i]; })},
        {"Out = P1|P2;", map([&](int) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; })},
        {"Out = P1^P2;", {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], 0.0f}},
        {"Out = vec4(P1.x,P2.y,P3.z,1);", {a[0], b[1], c[2], 1.0f}},
        {"c.xy = P1.xy*2.0;\nc.zw = P2.zw;\nOut = c;", {a[0] * 2, a[1] * 2, b[2], b[3]}},
    };
    for (const Case& k : cases) expectNear(draw(pixelEffect(k.shader), setThree), k.expected, k.shader);
}

// In the break row c.x runs 0.9, 1.8, 3.6, and the third pass leaves before doubling, so the
// factor is 4 and not the 16 of four full passes. The function and the macro both yield the bare
// name in their last statement.
TEST_F(ShaderValues, FlowAndRoutines)
{
    const Vec4 &a = kP1, &b = kP2, &c = kP3;
    Vec4 loop = map([&](int i) { return a[i] * b[i] * b[i] * b[i]; });
    Vec4 grow = a;
    // Follows the shader's while row: y goes -0.8, -0.4, 0, 0.4 and passes P2.x = 0.2 after three
    // steps, ending at {1.5, 0.4, 2.5, -1.8}. The test reads y only after all four components have
    // moved.
    while (grow[1] < b[0]) {
        for (int i = 0; i < 4; i++) grow[i] += c[i] * 4.0f;
    }
    struct Case {
        const char* shader;
        const char* routines;
        Vec4 expected;
    } cases[] = {
        {"c = P1;\nrep(3);\n c = c*P2;\nendrep;\nOut = c;", "", loop},
        {"c = P1;\nwhile (c.y < P2.x);\n c = c + P3*4.0;\nendwhile;\nOut = c;", "", grow},
        {"if (P1.x > 0.5) { c = P2; } else { c = P3; }\nOut = c;", "", b},
        {"if (P1.x < 0.5) { c = P2; } else { c = P3; }\nOut = c;", "", c},
        {"c = P1;\nrep(4);\n if (c.x > 2.0) { break; }\n c = c*2.0;\nendrep;\nOut = c;", "",
         map([&](int i) { return a[i] * 4.0f; })},
        {"Out = scaled(P1, P2.x);", "[PSFUNCTIONS]\nvec4 scaled(vec4 v, float k)\n{\n w = v*k;\n w;\n};\n",
         map([&](int i) { return a[i] * b[0]; })},
        {"Out = mixed(P1, P3);", "[MACROS]\nmixed(u,v)\n{\n s = u - v*2.0;\n s;\n}\n",
         map([&](int i) { return a[i] - c[i] * 2.0f; })},
    };
    for (const Case& k : cases) expectNear(draw(pixelEffect(k.shader, k.routines), setThree), k.expected, k.shader);
}

TEST_F(ShaderValues, MatrixProducts)
{
    // A matrix that is not symmetric, as the engine uploads it (16 floats,
    // column after column): "*4" multiplies it with the vector, "*3" with
    // the vector's xyz, and clears w.
    const float m[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16.5f};
    const Vec4 v = {0.5f, -1.0f, 2.0f, 0.25f};
    // m[column * 4 + row]: component 0 is 1*0.5 - 5 + 9*2 + 13*0.25 = 16.75. A transposed upload
    // would give 1*0.5 - 2 + 3*2 + 4*0.25 = 5.5.
    Vec4 four = map(
        [&](int i) { return m[0 * 4 + i] * v[0] + m[1 * 4 + i] * v[1] + m[2 * 4 + i] * v[2] + m[3 * 4 + i] * v[3]; });
    Vec4 three =
        map([&](int i) { return i == 3 ? 0.0f : m[0 * 4 + i] * v[0] + m[1 * 4 + i] * v[1] + m[2 * 4 + i] * v[2]; });
    auto set = [&](GLuint program) {
        // GL_FALSE uploads the floats as they lie, column after column.
        glUniformMatrix4fv(glGetUniformLocation(program, "M"), 1, GL_FALSE, m);
        setVector(program, "V", v);
    };
    struct Case {
        const char* mapping;
        Vec4 expected;
    } cases[] = {
        {"oTexture0 = V*4M;", four},
        {"oTexture0 = V *3 M;", three},
        {"t = V;\noTexture0 = t*4M;", four},
    };
    for (const Case& k : cases) {
        // The product leaves the vertex stage in oTexture0 and is read as Tex0. Every corner gets
        // the same value, so interpolation does not alter it.
        std::string text = std::string("[VERTEXFORMAT]\nXYZ\n[DEFINES]\nMATRIX M;\nVECTOR V;\n[TECHNIQUE]\n[PASS0]\n") +
                           "[POSITION]\noPos = iPos;\n[MAPPING0]\n" + k.mapping + "\n[SHADER]\nOut = Tex0;\n[END]\n";
        Vec4 got = draw(text, set);
        // Wider than expectNear, as these sums reach about 22 and float error grows with them.
        for (int i = 0; i < 4; i++) EXPECT_NEAR(got[i], k.expected[i], 1e-4f) << k.mapping << " component " << i;
    }
}

}  // namespace
