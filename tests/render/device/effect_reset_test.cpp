// resetEffectConstants over a real compile's declarations: which setters it
// calls, for which names and elements, with which values. This program
// defines the four setters itself, so it sees every call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/device/effect_constant_setters.h"
#include "render/device/vertex_buffer.h"
#include "render/shaderscript/shader_compiler.h"

namespace {

// The setters defined here append every call to one shared list, so a test can compare the exact
// sequence that resetEffectConstants produces with the one it expects. Order counts, because the
// two lists are compared element by element, and the floats must match exactly. The list outlives
// a single test, so each test clears it just before the reset it checks. Setters that take no
// element record an index of -1, which keeps them apart from element 0 of an array.
struct Call {
    std::string setter, name;
    int index;
    std::vector<float> value;
    bool operator==(const Call& o) const
    {
        return setter == o.setter && name == o.name && index == o.index && value == o.value;
    }
};
std::vector<Call> calls;

std::vector<float> identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }
std::vector<float> zero() { return {0, 0, 0, 0}; }
std::vector<float> matrixValues(const Matrix4* m)
{
    // Reads the matrix as sixteen consecutive floats, in storage order. The size assertion in the
    // first test guards this: a Matrix4 of another size would stop the build.
    const float* f = reinterpret_cast<const float*>(m);
    return std::vector<float>(f, f + 16);
}
std::vector<float> vectorValues(const Vector4* v) { return {v->x, v->y, v->z, v->w}; }

// GoogleTest finds this by argument-dependent lookup when a comparison fails. The values are not
// printed, so two calls that differ only in value look alike in the message.
void PrintTo(const Call& c, std::ostream* os) { *os << c.setter << "(" << c.name << ", " << c.index << ")"; }

}  // namespace

void setEffectMatrix(VertexBuffer*, const char* name, const Matrix4* m)
{
    calls.push_back({"matrix", name, -1, matrixValues(m)});
}
void setEffectVector4(VertexBuffer*, const char* name, const Vector4* v)
{
    calls.push_back({"vector", name, -1, vectorValues(v)});
}
void setEffectArrayMatrix(VertexBuffer*, const char* name, int i, const Matrix4* m)
{
    calls.push_back({"matrix array", name, i, matrixValues(m)});
}
void setEffectArrayVector4(VertexBuffer*, const char* name, int i, const Vector4* v)
{
    calls.push_back({"vector array", name, i, vectorValues(v)});
}

namespace {

TEST(EffectReset, DeclaredConstantsGetIdentityAndZero)
{
    static_assert(sizeof(Matrix4) == 16 * sizeof(float));
    auto* compiler = new ShaderCompiler;
    ShaderCompiler_construct(compiler);
    resetShaderCompiler(compiler, -1);
    const char* text =
        "[DEFINES]\nMATRIX W;\nMATRIX BONES[3];\nVECTOR LIGHT;\nVECTOR LIGHTS[2];\nCONST half = 0.5 , 1 ;\n"
        "DWORD count;\nPSVECTOR COLOR;\nPSCONST pc=1,2,3,4;\n[TECHNIQUE]\n[PASS0]\n[END]\n";
    ASSERT_TRUE(compileShaderScript(compiler, text, kShaderFlagsGL)) << compiler->errorText;
    VertexBuffer vb;
    vb.flags = 0;
    VertexBuffer_construct(&vb);
    vb.compiler = compiler;
    calls.clear();
    resetEffectConstants(&vb);
    // The fixed-value CONST, the DWORD and the pixel-stage constant with a
    // value are left; the implicit PSVECTOR name comes last.
    std::vector<Call> expected = {
        {"matrix", "W", -1, identity()},          {"matrix array", "BONES", 0, identity()},
        {"matrix array", "BONES", 1, identity()}, {"matrix array", "BONES", 2, identity()},
        {"vector", "LIGHT", -1, zero()},          {"vector array", "LIGHTS", 0, zero()},
        {"vector array", "LIGHTS", 1, zero()},    {"vector", "COLOR", -1, zero()},
    };
    EXPECT_EQ(calls, expected);
    // Detaches the compiler first, so vb holds no pointer to it once it is released and deleted.
    vb.compiler = nullptr;
    releaseShaderCompiler(compiler);
    delete compiler;
}

TEST(EffectReset, NoCompilerNoCalls)
{
    VertexBuffer vb;
    vb.flags = 0;
    VertexBuffer_construct(&vb);
    calls.clear();
    resetEffectConstants(&vb);
    // A null buffer has to return quietly too, without reaching a setter.
    resetEffectConstants(nullptr);
    EXPECT_TRUE(calls.empty());
}

}  // namespace
