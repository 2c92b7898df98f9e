// The CPU target's pass programs: operand classes, the emitter's binding, the
// operations one by one, the constant tables and the limits.
#include "render/shaderscript/cpu_pass_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

// Builds CPU pass programs by hand and checks the steps from an operand's text to the register it
// changes. parseCpuOperand yields a class, number and mask; emitCpuInstruction resolves them to
// pointers into the program's own tables and picks an executor; runCpuInstruction works from that
// record alone. Vector constants must be set before an instruction that names them is emitted,
// because binding reads the constantSet flags, while the values in bound registers may still
// change up to the run.
struct ProgramDeleter {
    void operator()(CpuPassProgram* p) const { freeCpuPassProgram(p); }
};
using ProgramPtr = std::unique_ptr<CpuPassProgram, ProgramDeleter>;

ProgramPtr makeProgram() { return ProgramPtr(createCpuPassProgram()); }

// Writes the storage and raises no set flag, so it suits temporaries and inputs; a constant needs
// its setter, or the emitter takes the slot as unset.
void setRegister(CpuRegister* r, float x, float y, float z, float w) { *r = CpuRegister{{x, y, z, w}}; }

// As a macro it reports a failure at the line of the test using it. The register expression is
// evaluated four times.
#define EXPECT_REGISTER(r, x, y, z, w)  \
    do {                                \
        EXPECT_FLOAT_EQ((r).v[0], (x)); \
        EXPECT_FLOAT_EQ((r).v[1], (y)); \
        EXPECT_FLOAT_EQ((r).v[2], (z)); \
        EXPECT_FLOAT_EQ((r).v[3], (w)); \
    } while (0)

// The mask has one bit per component, x = 1, y = 2, z = 4, w = 8, so .xz and .zx both give 5:
// order and repeats are lost. No suffix means 15, a bare dot 0.
TEST(CpuOperand, ClassesNumbersAndMasks)
{
    struct Case {
        const char* text;
        // Class 0 stands for text that names no register, though its number is still read: v10
        // gives class 0, number 10. A leading minus negates the class. A bracketed constant gives
        // number 0 whatever its base.
        int registerClass, number, mask;
    } cases[] = {
        {"r3.xz", 1, 3, 5},
        {"r3.zx", 1, 3, 5},
        {"r11", 1, 11, 15},
        {"-c7.w", -2, 7, 8},
        {"c2047.XYZW", 2, 2047, 15},
        {"c[4+a0.x].y", 2, 0, 2},
        {"c[4.5+a0.x]", 2, 0, 15},
        {"v0", 3, 0, 15},
        {"v1", 17, 1, 15},
        {"v2", 18, 2, 15},
        {"v3", 4, 3, 15},
        {"v4", 20, 4, 15},
        {"v5", 5, 5, 15},
        {"v9.w", 9, 9, 8},
        {"v10", 0, 10, 15},
        {"oPos", 10, 0, 15},
        {"oD0.xyz", 12, 0, 7},
        {"oD1", 13, 0, 15},
        {"oT0.xy", 14, 0, 3},
        {"oT1", 15, 0, 15},
        {"oT2", 16, 0, 15},
        {"oPosition", 0, 0, 15},
        {"a0.x", 19, 0, 1},
        {"r1.", 1, 1, 0},
        {"r1.xxyy", 1, 1, 3},
        {"t0", 0, 0, 15},
        {"", 0, 0, 15},
    };
    for (const Case& c : cases) {
        CpuOperand o = parseCpuOperand(c.text);
        EXPECT_EQ(o.registerClass, c.registerClass) << c.text;
        EXPECT_EQ(o.number, c.number) << c.text;
        EXPECT_EQ(o.mask, c.mask) << c.text;
    }
}

TEST(CpuOperand, RegisterAddressesAreRangeChecked)
{
    ProgramPtr p = makeProgram();
    EXPECT_EQ(cpuRegisterAddress(p.get(), 1, 11), &p->temporaries[11]);
    EXPECT_EQ(cpuRegisterAddress(p.get(), 1, 12), nullptr);
    EXPECT_EQ(cpuRegisterAddress(p.get(), 1, -1), nullptr);
    EXPECT_EQ(cpuRegisterAddress(p.get(), 2, 5), nullptr);  // not set yet
    // The same request succeeds once the setter has raised the flag. Class -2 leads to the same
    // storage, so the address does not carry the minus sign.
    ASSERT_TRUE(setShaderVectorConstant(p.get(), 5, 1, 2, 3, 4));
    EXPECT_EQ(cpuRegisterAddress(p.get(), 2, 5), &p->constants[5]);
    EXPECT_EQ(cpuRegisterAddress(p.get(), -2, 5), &p->constants[5]);
    EXPECT_EQ(cpuRegisterAddress(p.get(), 2, 2048), nullptr);
    // Input registers in the order v0, v3, v5, v6, v7, v8, v9, v1, v2, v4.
    EXPECT_EQ(cpuRegisterAddress(p.get(), parseCpuOperand("v0").registerClass, 0), &p->inputs[0]);
    // The slot follows the class, not the v number: v3 has class 4 and slot 1, while v1 and v4,
    // with classes 17 and 20, come after the others in slots 7 and 9.
    EXPECT_EQ(cpuRegisterAddress(p.get(), parseCpuOperand("v3").registerClass, 3), &p->inputs[1]);
    EXPECT_EQ(cpuRegisterAddress(p.get(), parseCpuOperand("v1").registerClass, 1), &p->inputs[7]);
    EXPECT_EQ(cpuRegisterAddress(p.get(), parseCpuOperand("v4").registerClass, 4), &p->inputs[9]);
    // Outputs sit at class minus 10, so class 16 is outputs[6]. Class 19, between the input
    // classes 18 and 20, is the address register.
    EXPECT_EQ(cpuRegisterAddress(p.get(), 10, 0), &p->outputs[0]);
    EXPECT_EQ(cpuRegisterAddress(p.get(), 11, 0), &p->outputs[1]);
    EXPECT_EQ(cpuRegisterAddress(p.get(), 16, 0), &p->outputs[6]);
    EXPECT_EQ(cpuRegisterAddress(p.get(), 19, 0), &p->address);
    EXPECT_EQ(cpuRegisterAddress(p.get(), 0, 0), nullptr);
    EXPECT_EQ(cpuRegisterAddress(p.get(), 21, 0), nullptr);
}

TEST(CpuProgram, CreatedEmptyWithIdentityMatrices)
{
    ProgramPtr p = makeProgram();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->count, 0);
    for (int slot : {0, 1, 2047}) {
        // The diagonal of a 4x4 matrix held as 16 floats is at 0, 5, 10 and 15, the multiples of
        // 5.
        for (int k = 0; k < 16; k++) EXPECT_EQ(p->matrices[slot].m[k], k % 5 == 0 ? 1.0f : 0.0f);
        EXPECT_EQ(p->constantSet[slot], 0);
    }
    for (uint8_t* array : p->workArrays) EXPECT_EQ(array, nullptr);
}

TEST(CpuProgram, ConstantSettersAndSetFlags)
{
    ProgramPtr p = makeProgram();
    EXPECT_TRUE(setShaderVectorConstant(p.get(), 0, 1, 2, 3, 4));
    EXPECT_TRUE(setShaderVectorConstant4(p.get(), 2047, Vector4{5, 6, 7, 8}));
    EXPECT_TRUE(setShaderVectorConstant3(p.get(), 9, Vector3{-1, -2, -3}));
    EXPECT_REGISTER(p->constants[0], 1, 2, 3, 4);
    EXPECT_REGISTER(p->constants[2047], 5, 6, 7, 8);
    // The three-component setter fills w with 0.
    EXPECT_REGISTER(p->constants[9], -1, -2, -3, 0);
    EXPECT_EQ(p->constantSet[0], 1);
    EXPECT_EQ(p->constantSet[9], 1);
    EXPECT_EQ(p->constantSet[2047], 1);
    EXPECT_EQ(p->constantSet[1], 0);
    // Slots outside the table are refused and change nothing.
    EXPECT_FALSE(setShaderVectorConstant(p.get(), 2048, 1, 1, 1, 1));
    EXPECT_FALSE(setShaderVectorConstant(p.get(), -1, 1, 1, 1, 1));
    EXPECT_FALSE(setShaderVectorConstant3(p.get(), 4096, Vector3{1, 1, 1}));

    Matrix4 m;
    for (int k = 0; k < 16; k++) m.m[k] = (float)k;
    EXPECT_TRUE(setShaderMatrixConstant(p.get(), 7, m));
    EXPECT_FALSE(setShaderMatrixConstant(p.get(), 2048, m));
    EXPECT_EQ(p->matrices[7].m[13], 13.0f);
    // The clear flag is what lets a later second operand c7 resolve to the matrix instead of a
    // vector.
    EXPECT_EQ(p->constantSet[7], 0);  // a matrix sets no flag

    // The work arrays for 20,000 vertices; the set flags start again at 0.
    ASSERT_TRUE(allocCpuProgramArrays(p.get()));
    for (uint8_t* array : p->workArrays) EXPECT_NE(array, nullptr);
    // Constants set before the allocation count as unset afterwards, so a caller has to allocate
    // first and set constants second.
    EXPECT_EQ(p->constantSet[0], 0);
    EXPECT_EQ(p->constantSet[2047], 0);
    p->workArrays[0][kCpuWorkVertices * 12 - 1] = 1;  // the last byte is there
    p->workArrays[4][kCpuWorkVertices * 8 - 1] = 1;
    ASSERT_TRUE(allocCpuProgramArrays(p.get()));  // again: the old arrays are freed
}

TEST(CpuEmitter, BindsRegistersMasksAndExecutors)
{
    ProgramPtr p = makeProgram();
    // Without this, c3 in the ADD below would leave source2 null and select matrix 3.
    setShaderVectorConstant(p.get(), 3, 1, 1, 1, 1);
    EXPECT_EQ(emitCpuInstruction(p.get(), kCpuAdd, "r0", "r1.y", "c3"), 0);
    const CpuInstruction& in = p->instructions[0];
    EXPECT_EQ(in.opcode, kCpuAdd);
    EXPECT_EQ(in.destination, &p->temporaries[0]);
    EXPECT_EQ(in.source1, &p->temporaries[1]);
    EXPECT_EQ(in.source2, &p->constants[3]);
    EXPECT_EQ(in.matrix, nullptr);
    EXPECT_EQ(in.destinationMask, 15);
    EXPECT_EQ(in.source1Mask, 2);
    EXPECT_EQ(in.source2Mask, 15);
    EXPECT_EQ(in.relative, 0);
    EXPECT_EQ(p->count, 1);

    // A second operand naming an unset constant selects that matrix.
    EXPECT_EQ(emitCpuInstruction(p.get(), kCpuM4x4, "oPos", "v0", "c7"), 1);
    EXPECT_EQ(p->instructions[1].source2, nullptr);
    EXPECT_EQ(p->instructions[1].matrix, &p->matrices[7]);
    EXPECT_EQ(p->instructions[1].destination, &p->outputs[0]);
}

TEST(CpuEmitter, BracketedOperands)
{
    ProgramPtr p = makeProgram();
    // Without vector constant 0 a bracketed second operand picks matrix n * 64.
    EXPECT_EQ(emitCpuInstruction(p.get(), kCpuM4x4, "r0", "v0", "c[2+a0.x]"), 0);
    // relative tells which source was bracketed: 1 the first, 2 the second, 0 neither. Base 2
    // gives matrix 2 * 64 = 128.
    EXPECT_EQ(p->instructions[0].relative, 2);
    EXPECT_EQ(p->instructions[0].source2, nullptr);
    EXPECT_EQ(p->instructions[0].matrix, &p->matrices[128]);
    EXPECT_EQ(p->instructions[0].source2Mask, 15);
    // A base whose matrix lies past the table gives none (nothing is run).
    EXPECT_EQ(emitCpuInstruction(p.get(), kCpuM4x4, "r0", "v0", "c[32+a0.x]"), 1);
    // 32 * 64 = 2048 is one past the last slot. The record is still appended, with a null matrix.
    EXPECT_EQ(p->instructions[1].matrix, nullptr);

    // A bracketed operand parses as constant number 0, so the flag of slot 0 decides whether a
    // bracketed second operand means a register or a matrix. Once it is set, the ADD further down
    // binds constants[16].
    setShaderVectorConstant(p.get(), 0, 0, 0, 0, 0);
    setShaderVectorConstant(p.get(), 16, 9, 8, 7, 6);
    EXPECT_EQ(emitCpuInstruction(p.get(), kCpuMov, "r1", "c[1+a0.x].x", nullptr), 2);
    const CpuInstruction& mov = p->instructions[2];
    EXPECT_EQ(mov.relative, 1);
    EXPECT_EQ(mov.source1, &p->constants[16]);  // 16 registers per unit of the base
    EXPECT_EQ(mov.source1Mask, 1);
    runCpuInstruction(mov);
    EXPECT_REGISTER(p->temporaries[1], 9, 9, 9, 9);

    EXPECT_EQ(emitCpuInstruction(p.get(), kCpuAdd, "r2", "r1", "c[1+a0.x].w"), 3);
    EXPECT_EQ(p->instructions[3].relative, 2);
    EXPECT_EQ(p->instructions[3].source2, &p->constants[16]);
    EXPECT_EQ(p->instructions[3].source2Mask, 8);
    // Past the table, or without its "+": no register.
    EXPECT_EQ(emitCpuInstruction(p.get(), kCpuMov, "r1", "c[128+a0.x]", nullptr), 4);
    // 128 * 16 = 2048 is one past the last constant.
    EXPECT_EQ(p->instructions[4].source1, nullptr);
    EXPECT_EQ(emitCpuInstruction(p.get(), kCpuMov, "r1", "c[a0.x]", nullptr), 5);
    EXPECT_EQ(p->instructions[5].source1, nullptr);
    setRegister(&p->temporaries[1], 3, 3, 3, 3);
    runCpuInstruction(p->instructions[5]);  // unbound: writes nothing
    EXPECT_REGISTER(p->temporaries[1], 3, 3, 3, 3);
}

TEST(CpuEmitter, LimitsAndUnknownOperands)
{
    ProgramPtr p = makeProgram();
    EXPECT_EQ(emitCpuInstruction(p.get(), 28, "r0", "r1", nullptr), -1);
    EXPECT_EQ(emitCpuInstruction(p.get(), -1, "r0", "r1", nullptr), -1);
    // A refused opcode takes no slot, so the next emit still returns index 0.
    EXPECT_EQ(p->count, 0);
    // r12 is no register: the record is kept and runs as nothing.
    EXPECT_EQ(emitCpuInstruction(p.get(), kCpuMov, "r12", "r1", nullptr), 0);
    // An unresolved register is not an emit failure: the index comes back as usual and only the
    // null pointer in the record shows it.
    EXPECT_EQ(p->instructions[0].destination, nullptr);
    runCpuInstruction(p->instructions[0]);
    // A missing second register of a two-source operation (a matrix slot
    // instead) runs as nothing too.
    EXPECT_EQ(emitCpuInstruction(p.get(), kCpuAdd, "r0", "r1", "c9"), 1);
    setRegister(&p->temporaries[0], 5, 5, 5, 5);
    runCpuInstruction(p->instructions[1]);
    EXPECT_REGISTER(p->temporaries[0], 5, 5, 5, 5);
    // Two records exist already, so the fill starts at 2. The last index accepted is the limit
    // minus 1; the emit after it returns -1 and leaves count alone.
    for (int i = 2; i < kCpuInstructionLimit; i++)
        ASSERT_EQ(emitCpuInstruction(p.get(), kCpuMov, "r0", "r1", nullptr), i);
    EXPECT_EQ(emitCpuInstruction(p.get(), kCpuMov, "r0", "r1", nullptr), -1);
    EXPECT_EQ(p->count, kCpuInstructionLimit);
}

// One operation per row: the sources, the destination operand and the
// register expected afterwards (r0 starts as (100, 200, 300, 400)).
struct OpCase {
    const char* label;
    int opcode;
    const char* destination;
    // Loaded into r1, as b is into r2; the source operands then choose components from them.
    // One-source rows leave b zeroed and source2 null.
    float a[4];
    const char* source1;
    float b[4];
    const char* source2;
    float expected[4];
};

// A source mask of one component spreads it over all four; with several, MOV uses the register as
// it stands, so r1.wx still reads 1, 2, 3, 4. SGE ignores the masks: r1.x against r2.x compares 1
// with 1, 2 with 3, 3 with 2 and 4 with 5, giving 1, 0, 1, 0. Under a full mask RCP, RSQ, EXP and
// LOG read w but SIN reads x; COS of r1.xz reads z, the last one named.
TEST(CpuOperations, CaseTable)
{
    const float inf = INFINITY;
    // RSQ and LOG use the magnitude: -4 gives 1 / sqrt(4) = 0.5, -8 gives log2(8) = 3. LIT yields
    // 1, x, y to the power w, 1, so y = 0.25 and w = 2 give 0.0625; a negative x zeroes both
    // middle terms. DPH adds the second w: 4 + 10 + 18 + 10 = 42. PLANE keeps the first xyz and
    // puts -(4 + 10 + 18) = -32 in w. LIT, PLANE and ABS write all four components even under a
    // partial destination mask.
    const OpCase cases[] = {
        {"MOV full", kCpuMov, "r0", {1, 2, 3, 4}, "r1", {}, nullptr, {1, 2, 3, 4}},
        {"MOV into x only", kCpuMov, "r0.x", {1, 2, 3, 4}, "r1", {}, nullptr, {1, 200, 300, 400}},
        {"MOV one component repeated", kCpuMov, "r0", {1, 2, 3, 4}, "r1.z", {}, nullptr, {3, 3, 3, 3}},
        {"MOV two components as they are", kCpuMov, "r0", {1, 2, 3, 4}, "r1.wx", {}, nullptr, {1, 2, 3, 4}},
        {"ADD with y of source 1", kCpuAdd, "r0", {1, 2, 3, 4}, "r1.y", {10, 20, 30, 40}, "r2", {12, 22, 32, 42}},
        {"SUB masked", kCpuSub, "r0.yw", {1, 2, 3, 4}, "r1", {1, 1, 1, 1}, "r2", {100, 1, 300, 3}},
        {"MUL", kCpuMul, "r0", {1, 2, 3, 4}, "r1", {2, 3, 4, 5}, "r2.x", {2, 4, 6, 8}},
        {"RCP of w", kCpuRcp, "r0", {7, 7, 7, 4}, "r1", {}, nullptr, {0.25f, 0.25f, 0.25f, 0.25f}},
        {"RCP of 0", kCpuRcp, "r0.z", {7, 7, 7, 0}, "r1", {}, nullptr, {100, 200, inf, 400}},
        {"RSQ of -4", kCpuRsq, "r0", {0, 0, 0, -4}, "r1", {}, nullptr, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"SGE raw sources", kCpuSge, "r0", {1, 2, 3, 4}, "r1.x", {1, 3, 2, 5}, "r2.x", {1, 0, 1, 0}},
        {"SLT raw sources", kCpuSlt, "r0", {1, 2, 3, 4}, "r1", {1, 3, 2, 5}, "r2", {0, 1, 0, 1}},
        {"CROSS", kCpuCross, "r0", {1, 0, 0, 9}, "r1", {0, 1, 0, 9}, "r2", {0, 0, 1, 0}},
        {"CROSS masked keeps w", kCpuCross, "r0.xyz", {0, 1, 0, 9}, "r1", {0, 0, 1, 9}, "r2", {1, 0, 0, 400}},
        {"MAX", kCpuMax, "r0", {1, 5, -3, 4}, "r1", {2, 2, 2, 2}, "r2", {2, 5, 2, 4}},
        {"MIN with one component", kCpuMin, "r0", {1, 5, -3, 4}, "r1", {2, 0, 0, 0}, "r2.x", {1, 2, -3, 2}},
        {"DP3", kCpuDp3, "r0", {1, 2, 3, 100}, "r1", {4, 5, 6, 100}, "r2", {32, 32, 32, 32}},
        {"SIN of x",
         kCpuSin,
         "r0",
         {0.5f, 9, 9, 9},
         "r1",
         {},
         nullptr,
         {(float)std::sin(0.5), (float)std::sin(0.5), (float)std::sin(0.5), (float)std::sin(0.5)}},
        {"COS of the last masked",
         kCpuCos,
         "r0.y",
         {9, 0, 1, 9},
         "r1.xz",
         {},
         nullptr,
         {100, (float)std::cos(1.0), 300, 400}},
        {"TAN", kCpuTan, "r0.x", {0.25f, 0, 0, 0}, "r1.x", {}, nullptr, {(float)std::tan(0.25), 200, 300, 400}},
        {"ASIN", kCpuAsin, "r0.w", {0, 0, 0.5f, 0}, "r1.z", {}, nullptr, {100, 200, 300, (float)std::asin(0.5)}},
        {"ACOS", kCpuAcos, "r0.x", {0, 0.5f, 0, 0}, "r1.y", {}, nullptr, {(float)std::acos(0.5), 200, 300, 400}},
        {"ATAN", kCpuAtan, "r0.x", {0, 0, 0, 1}, "r1.w", {}, nullptr, {(float)std::atan(1.0), 200, 300, 400}},
        {"EXP of w", kCpuExp, "r0", {0, 0, 0, 3}, "r1", {}, nullptr, {8, 8, 8, 8}},
        {"LOG of w", kCpuLog, "r0.x", {0, 0, 0, -8}, "r1", {}, nullptr, {3, 200, 300, 400}},
        {"LOG of 0", kCpuLog, "r0", {5, 5, 5, 0}, "r1", {}, nullptr, {-1e9f, -1e9f, -1e9f, -1e9f}},
        {"TGT", kCpuTgt, "r0", {1, 1, 0, 5}, "r1", {1, 0, 0, 5}, "r2", {0, 1, 0, 0}},
        {"FLOOR truncates", kCpuFloor, "r0", {-1.5f, 1.5f, 2.99f, -0.5f}, "r1", {}, nullptr, {-1, 1, 2, 0}},
        {"LIT", kCpuLit, "r0.x", {0.5f, 0.25f, 0, 2}, "r1", {}, nullptr, {1, 0.5f, 0.0625f, 1}},
        {"LIT of x below 0", kCpuLit, "r0", {-1, 0.25f, 0, 2}, "r1", {}, nullptr, {1, 0, 0, 1}},
        {"LIT of y at 0", kCpuLit, "r0", {0.5f, 0, 0, 2}, "r1", {}, nullptr, {1, 0.5f, 0, 1}},
        {"LIT power clamped",
         kCpuLit,
         "r0",
         {1, 0.9f, 0, 500},
         "r1",
         {},
         nullptr,
         {1, 1, (float)std::pow((double)0.9f, (double)127.9961f), 1}},
        {"DPH", kCpuDph, "r0", {1, 2, 3, 100}, "r1", {4, 5, 6, 10}, "r2", {42, 42, 42, 42}},
        {"PLANE", kCpuPlane, "r0.x", {1, 2, 3, 100}, "r1", {4, 5, 6, 10}, "r2", {1, 2, 3, -32}},
        {"ABS", kCpuAbs, "r0.y", {-1, 2, -3, -0.5f}, "r1", {}, nullptr, {1, 2, 3, 0.5f}},
    };
    // Each row gets a fresh program, so its instruction has index 0 and no register carries over
    // from the row before.
    for (const OpCase& c : cases) {
        ProgramPtr p = makeProgram();
        // Four distinct values show which components the destination mask left alone.
        setRegister(&p->temporaries[0], 100, 200, 300, 400);
        setRegister(&p->temporaries[1], c.a[0], c.a[1], c.a[2], c.a[3]);
        setRegister(&p->temporaries[2], c.b[0], c.b[1], c.b[2], c.b[3]);
        ASSERT_EQ(emitCpuInstruction(p.get(), c.opcode, c.destination, c.source1, c.source2), 0) << c.label;
        runCpuInstruction(p->instructions[0]);
        for (int k = 0; k < 4; k++)
            EXPECT_FLOAT_EQ(p->temporaries[0].v[k], c.expected[k]) << c.label << " [" << k << "]";
    }
}

// For MOV the choice depends on whether the mask is full: r0 and r0.xyzw both give 15 and share an
// executor, r0.x gets another.
TEST(CpuOperations, ExecutorColumnFollowsTheDestinationMask)
{
    ProgramPtr p = makeProgram();
    emitCpuInstruction(p.get(), kCpuMov, "r0", "r1", nullptr);
    emitCpuInstruction(p.get(), kCpuMov, "r0.x", "r1", nullptr);
    emitCpuInstruction(p.get(), kCpuMov, "r0.xyzw", "r1", nullptr);
    EXPECT_NE(p->instructions[0].executor, p->instructions[1].executor);
    EXPECT_EQ(p->instructions[0].executor, p->instructions[2].executor);
    // One executor serves both masks of SIN to FLOOR and of LIT to ABS.
    emitCpuInstruction(p.get(), kCpuSin, "r0", "r1", nullptr);
    emitCpuInstruction(p.get(), kCpuSin, "r0.x", "r1", nullptr);
    EXPECT_EQ(p->instructions[3].executor, p->instructions[4].executor);
    emitCpuInstruction(p.get(), kCpuAbs, "r0", "r1", nullptr);
    emitCpuInstruction(p.get(), kCpuAbs, "r0.x", "r1", nullptr);
    EXPECT_EQ(p->instructions[5].executor, p->instructions[6].executor);
}

// The vector is a row on the left of the matrix: component k of the result sums v[i] * m[i * 4 +
// k].
TEST(CpuOperations, MatrixProducts)
{
    ProgramPtr p = makeProgram();
    Matrix4 m;
    for (int k = 0; k < 16; k++) m.m[k] = (float)(k + 1);  // rows (1 2 3 4) (5 6 7 8) ...
    setShaderMatrixConstant(p.get(), 4, m);
    setRegister(&p->inputs[0], 1, 0, 2, 1);  // v0
    ASSERT_EQ(emitCpuInstruction(p.get(), kCpuM4x4, "oPos", "v0", "c4"), 0);
    ASSERT_EQ(emitCpuInstruction(p.get(), kCpuM3x3, "r0", "v0", "c4"), 1);
    ASSERT_EQ(emitCpuInstruction(p.get(), kCpuM4x4, "r1.y", "v0", "c4"), 2);
    // Setting r1 after the emit still works, since the record holds the register's address and not
    // its values.
    setRegister(&p->temporaries[1], 7, 7, 7, 7);
    for (int i = 0; i < p->count; i++) runCpuInstruction(p->instructions[i]);
    // x: 1*1 + 2*9 + 1*13 = 32; y: 2 + 20 + 14 = 36; z: 3 + 22 + 15 = 40; w: 4 + 24 + 16 = 44.
    EXPECT_REGISTER(p->outputs[0], 32, 36, 40, 44);
    // M3x3 leaves out the fourth row and sets w to 0: x is 1 * 1 + 2 * 9 = 19, without the 13 that
    // M4x4 adds.
    EXPECT_REGISTER(p->temporaries[0], 19, 22, 25, 0);
    EXPECT_REGISTER(p->temporaries[1], 7, 36, 7, 7);
}

TEST(CpuDump, ListsTheInstructions)
{
    ProgramPtr p = makeProgram();
    // With its flag set, c4 is listed as a constant, while the unset c0 is listed as the matrix
    // M0.
    setShaderVectorConstant(p.get(), 4, 1, 1, 1, 1);
    emitCpuInstruction(p.get(), kCpuM4x4, "oPos", "v0", "c0");
    emitCpuInstruction(p.get(), kCpuMov, "oD0.xyz", "c4", nullptr);
    emitCpuInstruction(p.get(), kCpuLit, "r1", "r0.xy", nullptr);
    char text[512];
    int n = dumpCpuPassProgram(p.get(), text, sizeof text);
    EXPECT_STREQ(text,
                 "  0 M4X4  oPos, v0, M0\n"
                 "  1 MOV   oD0.xyz, c4\n"
                 "  2 LIT   r1, r0.xy\n");
    EXPECT_EQ(n, (int)std::string(text).size());
    // A short buffer holds whole lines only and reports the length needed.
    char small[30];
    // The first line takes 23 characters and a terminator; the second would bring the text to 45,
    // more than the 30 bytes here. The result is still the full 65, so a caller can size a buffer
    // as n + 1.
    EXPECT_EQ(dumpCpuPassProgram(p.get(), small, sizeof small), n);
    EXPECT_STREQ(small, "  0 M4X4  oPos, v0, M0\n");
}

}  // namespace
