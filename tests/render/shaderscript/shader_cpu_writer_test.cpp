// The CPU target's pass writer: one vertex program per pass with its constant
// table seeded from [DEFINES], the name check of the translation, the
// programs' release, and GL compiles without any.
#include <gtest/gtest.h>

#include <cstring>

#include "render/shaderscript/cpu_pass_program.h"
#include "shader_test_util.h"

namespace {

using shadertest::Compiled;

#define EXPECT_REGISTER(r, x, y, z, w)  \
    do {                                \
        EXPECT_FLOAT_EQ((r).v[0], (x)); \
        EXPECT_FLOAT_EQ((r).v[1], (y)); \
        EXPECT_FLOAT_EQ((r).v[2], (z)); \
        EXPECT_FLOAT_EQ((r).v[3], (w)); \
    } while (0)

// The CPU list with the capability bits of the player's word (bit 0 off).
constexpr uint32_t kCpuFlags = 0x47800;

int constantSlot(const ShaderCompiler* c, const char* name)
{
    for (int i = 0; i < c->constantRegisterCount; i++)
        if (c->constantNames[i] && strcmp(c->constantNames[i], name) == 0) return i;
    return -1;
}

const char* kTwoPasses =
    "[VERTEXFORMAT]\nXYZ NORMAL\n"
    "[DEFINES]\nMATRIX MODEL;\nVECTOR tint;\nVECTOR lights[3];\nCONST half=0.5,0.25,0.125,1.0;\n"
    "[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos = iPos *4 MODEL;\n[DIFFUSE]\noDiffuse = tint * half;\n"
    "[PASS1]\n[POSITION]\noPos = iPos;\n[DIFFUSE]\noDiffuse = lights[1] + iNorm;\n";

TEST(CpuWriter, OneProgramPerPassWithSeededConstants)
{
    Compiled cpu(kTwoPasses, -1, kCpuFlags);
    ASSERT_TRUE(cpu.ok) << cpu.message();
    ShaderCompiler* c = cpu.c;
    EXPECT_EQ(c->target, 2);
    EXPECT_EQ(getShaderPassCount(c), 2);
    ASSERT_NE(c->cpuPassPrograms[0], nullptr);
    ASSERT_NE(c->cpuPassPrograms[1], nullptr);
    EXPECT_NE(c->cpuPassPrograms[0], c->cpuPassPrograms[1]);
    EXPECT_EQ(c->cpuPassPrograms[2], nullptr);
    EXPECT_EQ(c->cpuProgram, nullptr);  // no program is current after the compile

    int model = constantSlot(c, "MODEL"), tint = constantSlot(c, "tint");
    int lights = constantSlot(c, "lights"), half = constantSlot(c, "half");
    ASSERT_GE(model, 0);
    ASSERT_GE(tint, 0);
    ASSERT_GE(lights, 0);
    ASSERT_GE(half, 0);
    for (CpuPassProgram* p : {c->cpuPassPrograms[0], c->cpuPassPrograms[1]}) {
        // A MATRIX is left for the device: its four registers stay unset.
        for (int k = 0; k < 4; k++) EXPECT_EQ(p->constantSet[model + k], 0) << k;
        // A VECTOR without values starts at zero, each register of an array too.
        EXPECT_EQ(p->constantSet[tint], 1);
        for (float v : p->constants[tint].v) EXPECT_EQ(v, 0.0f);
        for (int k = 0; k < 3; k++) EXPECT_EQ(p->constantSet[lights + k], 1) << k;
        // A CONST has its four values.
        EXPECT_EQ(p->constantSet[half], 1);
        EXPECT_FLOAT_EQ(p->constants[half].v[0], 0.5f);
        EXPECT_FLOAT_EQ(p->constants[half].v[1], 0.25f);
        EXPECT_FLOAT_EQ(p->constants[half].v[2], 0.125f);
        EXPECT_FLOAT_EQ(p->constants[half].v[3], 1.0f);
        // The work arrays are there for the device.
        for (uint8_t* array : p->workArrays) EXPECT_NE(array, nullptr);
    }
    // The device's setters fill a constant of the program afterwards.
    EXPECT_TRUE(setShaderVectorConstant(c->cpuPassPrograms[0], model, 1, 0, 0, 0));
    EXPECT_EQ(cpuRegisterAddress(c->cpuPassPrograms[0], kCpuClassConstant, model),
              &c->cpuPassPrograms[0]->constants[model]);
    EXPECT_GT(shaderCompilerBytes(c), 2 * sizeof(CpuPassProgram));
}

TEST(CpuWriter, TheTranslationChecksNames)
{
    Compiled undefined("[VERTEXFORMAT]\nXYZ\n[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos = iPos * nowhere;\n", -1,
                       kCpuFlags);
    EXPECT_FALSE(undefined.ok);
    EXPECT_NE(undefined.message().find("nowhere"), std::string::npos) << undefined.message();
    // The vertex inputs are the v registers of the CPU list.
    Compiled inputs(
        "[VERTEXFORMAT]\nXYZ NORMAL DIFFUSE TEX0\n[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos = iPos;\n"
        "[DIFFUSE]\noDiffuse = iDiffuse + iNorm;\n[MAPPING0]\noTexture0 = iTexture0;\n",
        -1, kCpuFlags);
    EXPECT_TRUE(inputs.ok) << inputs.message();
}

TEST(CpuWriter, ProgramsAreFreedByTheReleaseAndGlHasNone)
{
    Compiled cpu(kTwoPasses, -1, kCpuFlags);
    ASSERT_TRUE(cpu.ok) << cpu.message();
    resetShaderCompiler(cpu.c, -1);
    for (CpuPassProgram* p : cpu.c->cpuPassPrograms) EXPECT_EQ(p, nullptr);

    // A second compile into the same record makes new programs (ASan sees a leak otherwise).
    ASSERT_TRUE(compileShaderScript(cpu.c, kTwoPasses, kCpuFlags));
    EXPECT_NE(cpu.c->cpuPassPrograms[1], nullptr);

    Compiled gl(kTwoPasses);
    ASSERT_TRUE(gl.ok) << gl.message();
    for (CpuPassProgram* p : gl.c->cpuPassPrograms) EXPECT_EQ(p, nullptr);
}

}  // namespace

namespace {

const char* kLitEffect =
    "[VERTEXFORMAT]\nXYZ NORMAL DIFFUSE TEX0\n"
    "[DEFINES]\nMATRIX MODEL;\nVECTOR light;\nCONST half=0.5,0.5,0.5,1.0;\n"
    "[TECHNIQUE]\n[PASS0]\n"
    "[POSITION]\np = iPos *4 MODEL;\noPos = p;\n"
    "[DIFFUSE]\nn = normalize(iNorm);\nk = max(n, half) + light;\noDiffuse = k * iDiffuse - half;\n"
    "[MAPPING0]\noTexture0 = iTexture0 / half.y;\n";

std::string dump(const CpuPassProgram* p)
{
    char text[4096];
    dumpCpuPassProgram(p, text, sizeof text);
    return text;
}

TEST(CpuWriter, InstructionListOfAFixturePass)
{
    Compiled cpu(kLitEffect, -1, kCpuFlags);
    ASSERT_TRUE(cpu.ok) << cpu.message();
    // MODEL holds c0 to c3 (unset: the matrix table's slot 0), light c4, half c5.
    EXPECT_EQ(dump(cpu.c->cpuPassPrograms[0]),
              "  0 M4X4  r0, v0, M0\n"
              "  1 MOV   oPos, r0\n"
              "  2 DP3   r3, v3, v3\n"
              "  3 RSQ   r3, r3\n"
              "  4 MUL   r1, v3, r3\n"
              "  5 MAX   r3, r1, c5\n"
              "  6 ADD   r2, r3, c4\n"
              "  7 MUL   r3, r2, v5\n"
              "  8 SUB   oD0, r3, c5\n"
              "  9 MOV   r3, c5.y\n"
              " 10 RCP   r3, r3\n"
              " 11 MUL   oT0, v7, r3\n");

    Compiled built(
        "[VERTEXFORMAT]\nXYZ NORMAL\n[DEFINES]\nVECTOR plane0;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\n"
        "a = iPos ^ iNorm;\nb = a | iNorm;\nc = lit(b);\nd = sin(iPos.y);\ne = plane(iPos, plane0);\n"
        "f = rsq(iPos.w);\ng = norm(a) - inv(iNorm);\noPos = a + b + c - d;\n",
        -1, kCpuFlags);
    ASSERT_TRUE(built.ok) << built.message();
    EXPECT_EQ(dump(built.c->cpuPassPrograms[0]),
              "  0 CROSS r0, v0, v3\n"
              "  1 DP3   r1, r0, v3\n"
              "  2 LIT   r2, r1\n"
              "  3 SIN   r3, v0.y\n"
              "  4 DPH   r4, v0, c0\n"
              // f: the temporary of rsq copied into f.
              "  5 RSQ   r7, v0.w\n"
              "  6 MOV   r5, r7\n"
              // g: norm(a) into g, inv(iNorm) into the chain's scratch, then g - scratch.
              "  7 DP3   r8, r0, r0\n"
              "  8 RSQ   r8, r8\n"
              "  9 RCP   r6, r8\n"
              " 10 DP3   r9, v3, v3\n"
              " 11 RSQ   r7, r9\n"
              " 12 SUB   r6, r6, r7\n"
              // An output accumulates in a temporary and is written once.
              " 13 MOV   r8, r0\n"
              " 14 ADD   r8, r8, r1\n"
              " 15 ADD   r8, r8, r2\n"
              " 16 SUB   oPos, r8, r3\n");
}

// The list run by the emulator against the same arithmetic written out.
TEST(CpuWriter, TheListComputesTheEffect)
{
    Compiled cpu(kLitEffect, -1, kCpuFlags);
    ASSERT_TRUE(cpu.ok) << cpu.message();
    CpuPassProgram* p = cpu.c->cpuPassPrograms[0];
    Matrix4 model = {{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1}};  // scale, then translate
    ASSERT_TRUE(setShaderMatrixConstant(p, 0, model));
    ASSERT_TRUE(setShaderVectorConstant(p, 4, 0.25f, 0.0f, -0.5f, 0.0f));  // light
    CpuRegister pos = {{1, -1, 0.5f, 1}}, normal = {{0, 3, 4, 0}}, colour = {{1, 0.5f, 0.25f, 1}},
                uv = {{0.25f, 0.75f, 0, 1}};
    p->inputs[0] = pos;     // v0
    p->inputs[1] = normal;  // v3
    p->inputs[2] = colour;  // v5
    p->inputs[4] = uv;      // v7
    for (int i = 0; i < p->count; i++) {
        ASSERT_TRUE(cpuInstructionBound(p->instructions[i])) << i;
        runCpuInstruction(p->instructions[i]);
    }
    // oPos = pos x MODEL.
    float expectPos[4] = {1 * 2 + 1, -1 * 3 + 2, 0.5f * 4 + 3, 1};
    // n = normal / |normal| (w 0); k = max(n, half) + light; oD0 = k * colour - half.
    float n[4] = {0, 0.6f, 0.8f, 0};
    float half[4] = {0.5f, 0.5f, 0.5f, 1};
    float light[4] = {0.25f, 0, -0.5f, 0};
    for (int k = 0; k < 4; k++) {
        EXPECT_FLOAT_EQ(p->outputs[0].v[k], expectPos[k]) << k;
        float lit = (n[k] > half[k] ? n[k] : half[k]) + light[k];
        EXPECT_NEAR(p->outputs[2].v[k], lit * colour.v[k] - half[k], 1e-6) << k;  // oD0
        EXPECT_FLOAT_EQ(p->outputs[4].v[k], uv.v[k] / 0.5f) << k;                 // oT0
    }
}

TEST(CpuWriter, LiteralsBecomeConstantsOfThePassProgram)
{
    Compiled cpu(
        "[VERTEXFORMAT]\nXYZ\n[DEFINES]\nVECTOR tint;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\n"
        "p = iPos * 0.5;\np.w = 1.0;\noPos = p * 0.5;\n[DIFFUSE]\noDiffuse = tint * 2.0;\n",
        -1, kCpuFlags);
    ASSERT_TRUE(cpu.ok) << cpu.message();
    CpuPassProgram* p = cpu.c->cpuPassPrograms[0];
    EXPECT_EQ(dump(p),
              "  0 MUL   r0, v0, c2047\n"
              "  1 MOV   r0.w, c2046\n"
              "  2 MUL   oPos, r0, c2047\n"
              "  3 MUL   oD0, c0, c2045\n");
    EXPECT_EQ(p->literalCount, 3);
    for (float v : p->constants[2047].v) EXPECT_EQ(v, 0.5f);
    for (float v : p->constants[2046].v) EXPECT_EQ(v, 1.0f);
    for (float v : p->constants[2045].v) EXPECT_EQ(v, 2.0f);
    p->inputs[0] = CpuRegister{{2, 4, 6, 8}};
    for (int i = 0; i < p->count; i++) runCpuInstruction(p->instructions[i]);
    EXPECT_REGISTER(p->outputs[0], 0.5f, 1.0f, 1.5f, 0.5f);
}

TEST(CpuWriter, WhatTheListCannotAddressIsASyntaxError)
{
    struct Case {
        const char* statement;
    } cases[] = {
        {"f = 0.5; p = iPos * f;"},                   // a named float is no register of the list
        {"p = iPos; rep(2); p = p + iPos; endrep;"},  // the list runs straight through
        {"p = iPos.yx;"},                             // a reordered swizzle would read as xy
        {"p = pow(iPos, iNorm);"},                    // no CPU form
        {"p = iPos *2 MODEL;"},                       // no 2D product on the list
        {"p = -iPos;"},                               // the list keeps no sign
        {"p = MODEL[k];"},                            // an index that is no number
        {"p = iTexture3;"},                           // no such input
    };
    for (const Case& c : cases) {
        std::string text =
            std::string(
                "[VERTEXFORMAT]\nXYZ NORMAL TEX0\n[DEFINES]\nMATRIX MODEL;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\n") +
            c.statement + "\noPos = iPos;\n";
        Compiled cpu(text, -1, kCpuFlags);
        EXPECT_FALSE(cpu.ok) << c.statement;
    }
    // The message names the first statement the list has no form for.
    Compiled branch(
        "[VERTEXFORMAT]\nXYZ\n[TECHNIQUE]\n[PASS0]\n[POSITION]\np = iPos;\nif (p.x < 0.5) { p = iPos; }\noPos = p;\n",
        -1, kCpuFlags);
    EXPECT_FALSE(branch.ok);
    EXPECT_NE(branch.message().find("#if(p.x<0.5)"), std::string::npos) << branch.message();
    // The 129th instruction.
    std::string many = "[VERTEXFORMAT]\nXYZ\n[TECHNIQUE]\n[PASS0]\n[POSITION]\n";
    for (int i = 0; i < 128; i++) many += "oPos = iPos;\n";
    Compiled full(many, -1, kCpuFlags);
    EXPECT_TRUE(full.ok) << full.message();
    EXPECT_EQ(full.c->cpuPassPrograms[0]->count, 128);
    Compiled over(many + "oPos = iPos;\n", -1, kCpuFlags);
    EXPECT_FALSE(over.ok);
    EXPECT_NE(over.message().find("Syntax error"), std::string::npos) << over.message();
}

}  // namespace

// The blends of the skinning and morph expansions on the CPU list, run by
// the emulator against the same arithmetic written out: interpolate is
// M x (a + (b - a) w), normal_interpolation the 3x3 part of M x (a x + b y).
TEST(CpuWriter, BlendsComputeTheirValues)
{
    const char* text =
        "[VERTEXFORMAT]\nXYZ NORMAL\n[DEFINES]\nMATRIX M;\nVECTOR W;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\n"
        "oPos=interpolate(iPos,iNorm,W,M);\n[DIFFUSE]\noDiffuse=normal_interpolation(iPos,iNorm,W.x,W.y,M);\n[END]\n";
    Compiled cpu(text, -1, kCpuFlags);
    ASSERT_TRUE(cpu.ok) << cpu.message();
    CpuPassProgram* p = cpu.c->cpuPassPrograms[0];
    Matrix4 model = {{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1}};
    int mSlot = findCpuConstantRegister(cpu.c, "M", 0, nullptr);
    int wSlot = findCpuConstantRegister(cpu.c, "W", 0, nullptr);
    ASSERT_GE(mSlot, 0);
    ASSERT_GE(wSlot, 0);
    ASSERT_TRUE(setShaderMatrixConstant(p, mSlot, model));
    ASSERT_TRUE(setShaderVectorConstant(p, wSlot, 0.25f, 0.5f, 0.25f, 0.25f));
    CpuRegister a = {{1, -1, 0.5f, 1}}, b = {{3, 1, 2.5f, 0}};
    p->inputs[0] = a;  // v0
    p->inputs[1] = b;  // v3
    for (int i = 0; i < p->count; i++) {
        ASSERT_TRUE(cpuInstructionBound(p->instructions[i])) << i;
        runCpuInstruction(p->instructions[i]);
    }
    float w[4] = {0.25f, 0.5f, 0.25f, 0.25f};
    float t[4], u[4];
    for (int k = 0; k < 4; k++) {
        t[k] = a.v[k] + (b.v[k] - a.v[k]) * w[k];
        u[k] = a.v[k] * 0.25f + b.v[k] * 0.5f;
    }
    for (int k = 0; k < 4; k++) {
        float position = 0, normal = 0;
        for (int j = 0; j < 4; j++) position += t[j] * model.m[j * 4 + k];
        for (int j = 0; j < 3; j++) normal += u[j] * model.m[j * 4 + k];
        EXPECT_FLOAT_EQ(p->outputs[0].v[k], position) << k;
        if (k < 3) {
            EXPECT_FLOAT_EQ(p->outputs[2].v[k], normal) << k;
        }
    }
}
