// The CPU target's pass writer: one vertex program per pass with its constant
// table seeded from [DEFINES], the name check of the translation, the
// programs' release, and GL compiles without any.
#include <gtest/gtest.h>

#include <cstring>

#include "render/shaderscript/cpu_pass_program.h"
#include "shader_test_util.h"

namespace {

using shadertest::Compiled;

// The CPU list with the capability bits of the player's word (bit 0 off).
constexpr uint32_t kCpuFlags = 0x47800;

int constantSlot(const ShaderCompiler* c, const char* name) {
    for (int i = 0; i < c->constantRegisterCount; i++)
        if (c->constantNames[i] && strcmp(c->constantNames[i], name) == 0) return i;
    return -1;
}

const char* kTwoPasses =
    "[VERTEXFORMAT]\nXYZ NORMAL\n"
    "[DEFINES]\nMATRIX MODEL;\nVECTOR tint;\nVECTOR lights[3];\nCONST half=0.5,0.25,0.125,1.0;\n"
    "[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos = iPos *4 MODEL;\n[DIFFUSE]\noDiffuse = tint * half;\n"
    "[PASS1]\n[POSITION]\noPos = iPos;\n[DIFFUSE]\noDiffuse = lights[1] + iNorm;\n";

TEST(CpuWriter, OneProgramPerPassWithSeededConstants) {
    Compiled cpu(kTwoPasses, -1, kCpuFlags);
    ASSERT_TRUE(cpu.ok) << cpu.message();
    ShaderCompiler* c = cpu.c;
    EXPECT_EQ(c->target, 2);
    EXPECT_EQ(getShaderPassCount(c), 2);
    ASSERT_NE(c->cpuPassPrograms[0], nullptr);
    ASSERT_NE(c->cpuPassPrograms[1], nullptr);
    EXPECT_NE(c->cpuPassPrograms[0], c->cpuPassPrograms[1]);
    EXPECT_EQ(c->cpuPassPrograms[2], nullptr);
    EXPECT_EQ(c->cpuProgram, nullptr);   // no program is current after the compile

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
    EXPECT_EQ(cpuRegisterAddress(c->cpuPassPrograms[0], kCpuClassConstant, model), &c->cpuPassPrograms[0]->constants[model]);
    EXPECT_GT(shaderCompilerBytes(c), 2 * sizeof(CpuPassProgram));
}

TEST(CpuWriter, TheTranslationChecksNames) {
    Compiled undefined("[VERTEXFORMAT]\nXYZ\n[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos = iPos * nowhere;\n", -1, kCpuFlags);
    EXPECT_FALSE(undefined.ok);
    EXPECT_NE(undefined.message().find("nowhere"), std::string::npos) << undefined.message();
    // The vertex inputs are the v registers of the CPU list.
    Compiled inputs(
        "[VERTEXFORMAT]\nXYZ NORMAL DIFFUSE TEX0\n[TECHNIQUE]\n[PASS0]\n[POSITION]\noPos = iPos;\n"
        "[DIFFUSE]\noDiffuse = iDiffuse + iNorm;\n[MAPPING0]\noTexture0 = iTexture0;\n",
        -1, kCpuFlags);
    EXPECT_TRUE(inputs.ok) << inputs.message();
}

TEST(CpuWriter, ProgramsAreFreedByTheReleaseAndGlHasNone) {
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
