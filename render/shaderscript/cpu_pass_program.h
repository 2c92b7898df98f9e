// The CPU target's vertex program: per pass, a list of up to 128 instructions
// over four-float registers, each bound at emission to the executor that
// computes its operation, and the constant tables the effect's setters fill.
#pragma once

#include <cstdint>

#include "base/math3d.h"
struct ShaderCompiler;

inline constexpr int kCpuInstructionLimit = 128;
inline constexpr int kCpuInputRegisters = 10;
inline constexpr int kCpuOutputRegisters = 7;
inline constexpr int kCpuTemporaries = 12;
inline constexpr int kCpuConstantSlots = 2048;
inline constexpr int kCpuOpcodeCount = 28;
inline constexpr int kCpuWorkArrays = 5;
inline constexpr int kCpuWorkVertices = 20000;

// Bytes per vertex of the five work arrays.
inline constexpr int kCpuWorkArrayStride[kCpuWorkArrays] = {12, 16, 16, 8, 8};

enum CpuOpcode : int32_t {
    kCpuMov,
    kCpuAdd,
    kCpuSub,
    kCpuMul,
    kCpuRcp,
    kCpuRsq,
    kCpuSge,
    kCpuSlt,
    kCpuM4x4,
    kCpuM3x3,
    kCpuCross,
    kCpuMax,
    kCpuMin,
    kCpuDp3,
    kCpuSin,
    kCpuCos,
    kCpuTan,
    kCpuAsin,
    kCpuAcos,
    kCpuAtan,
    kCpuExp,
    kCpuLog,
    kCpuTgt,
    kCpuFloor,
    kCpuLit,
    kCpuDph,
    kCpuPlane,
    kCpuAbs,
};

// The names of the first 24 opcodes ("MOV" .. "FLOOR"); the last four have
// none stored and read "LIT", "DPH", "PLANE", "ABS" in the dump.
extern const char* const cpuOpcodeNames[24];
const char* cpuOpcodeDumpName(int opcode);

// Register classes the operand parser gives (negated for a leading "-").
enum CpuRegisterClass : int32_t {
    kCpuClassNone = 0,
    kCpuClassTemporary = 1,
    kCpuClassConstant = 2,
    kCpuClassV0 = 3,
    kCpuClassV3 = 4,
    kCpuClassV5 = 5,
    kCpuClassV6 = 6,
    kCpuClassV7 = 7,
    kCpuClassV8 = 8,
    kCpuClassV9 = 9,
    kCpuClassOPos = 10,
    kCpuClassOutput = 11,
    kCpuClassOD0 = 12,
    kCpuClassOD1 = 13,
    kCpuClassOT0 = 14,
    kCpuClassOT1 = 15,
    kCpuClassOT2 = 16,
    kCpuClassV1 = 17,
    kCpuClassV2 = 18,
    kCpuClassAddress = 19,
    kCpuClassV4 = 20,
};

struct alignas(16) CpuRegister {
    float v[4];
};

struct CpuInstruction;
using CpuExecutor = void (*)(const CpuInstruction& instruction);

struct CpuInstruction {
    int32_t opcode = 0;
    CpuExecutor executor = nullptr;
    CpuRegister* destination = nullptr;
    const CpuRegister* source1 = nullptr;
    const CpuRegister* source2 = nullptr;  // null when the second operand names a matrix
    const Matrix4* matrix = nullptr;
    int32_t destinationMask = 0;  // x 1, y 2, z 4, w 8
    int32_t source1Mask = 0;
    int32_t source2Mask = 0;
    uint8_t relative = 0;  // 0 none, 1 source 1, 2 source 2 with a bracketed address
};

struct CpuPassProgram {
    CpuInstruction instructions[kCpuInstructionLimit];
    int32_t count = 0;
    // v0, v3, v5, v6, v7, v8, v9, v1, v2, v4 in this order.
    CpuRegister inputs[kCpuInputRegisters] = {};
    // oPos, the unnamed output, oD0, oD1, oT0, oT1, oT2.
    CpuRegister outputs[kCpuOutputRegisters] = {};
    CpuRegister address = {};
    Matrix4 matrices[kCpuConstantSlots];
    CpuRegister constants[kCpuConstantSlots] = {};
    CpuRegister temporaries[kCpuTemporaries] = {};
    uint8_t constantSet[kCpuConstantSlots] = {};
    uint8_t* workArrays[kCpuWorkArrays] = {};
    // The script's literals: constants from c2047 downwards, one per value.
    int32_t literalCount = 0;
};

struct CpuOperand {
    int32_t registerClass = 0;  // negative for a leading "-"
    int32_t number = 0;
    int32_t mask = 0;
};

// A program with no instructions, every set flag 0 and the matrices identity;
// freed with freeCpuPassProgram (which frees its work arrays too).
CpuPassProgram* createCpuPassProgram();
void freeCpuPassProgram(CpuPassProgram* program);

CpuOperand parseCpuOperand(const char* text);
// The register of a class and number: null for an unknown class, a number
// outside the class's registers and a vector constant whose flag is 0.
CpuRegister* cpuRegisterAddress(CpuPassProgram* program, int32_t registerClass, int32_t number);

// Appends one instruction and binds its executor. Returns its index, or -1
// (nothing appended) for an opcode outside 0-27 or a full list. A record
// whose destination or a needed source resolves to no register is appended
// with an executor that does nothing.
int emitCpuInstruction(CpuPassProgram* program, int opcode, const char* destination, const char* source1,
                       const char* source2);
// True when the instruction's registers (or matrix) were all found, so its
// executor computes something.
bool cpuInstructionBound(const CpuInstruction& instruction);
// Runs one instruction (its bound executor).
void runCpuInstruction(const CpuInstruction& instruction);

// The constant of a literal value (all four components), taken from c2047
// downwards and shared by equal values; -1 when the next one would reach
// the slot floor (the effect's own constants lie below it).
int cpuLiteralSlot(CpuPassProgram* program, float value, int floor);

// The constant tables. A slot outside 0-2047 is refused (false).
bool setShaderVectorConstant(CpuPassProgram* program, int slot, float a, float b, float c, float d);
bool setShaderVectorConstant4(CpuPassProgram* program, int slot, const Vector4& value);
bool setShaderVectorConstant3(CpuPassProgram* program, int slot, const Vector3& value);
bool setShaderMatrixConstant(CpuPassProgram* program, int slot, const Matrix4& matrix);
// Allocates the five work arrays (for 20,000 vertices each) and clears the
// set flags; false when an allocation fails (the arrays are then freed).
bool allocCpuProgramArrays(CpuPassProgram* program);

// The device's named constants of a CPU-target effect. The register of
// element index of the constant name (a MATRIX takes four registers per
// element), with its type (1 matrix, 2 vector, 3 dword); -1 for a name the
// effect does not declare or an index past its array.
int findCpuConstantRegister(const ShaderCompiler* compiler, const char* name, int index, int* type);
// Writes the value into that register of every pass program of the compile;
// false when the name is unknown, of the other kind, or no program exists.
bool setCpuEffectVector(ShaderCompiler* compiler, const char* name, int index, const Vector4& value);
bool setCpuEffectMatrix(ShaderCompiler* compiler, const char* name, int index, const Matrix4& value);

// A readable listing: one line per instruction, "%3d %-5s" with the opcode
// name, the destination and sources as class:number.mask, and the matrix slot.
// Writes at most size - 1 characters (none with a null out); returns the
// length the whole dump needs.
int dumpCpuPassProgram(const CpuPassProgram* program, char* out, int size);
