// The CPU target's pass programs: the operand parser, the emitter, the 28
// operations with their executors, the constant tables and a readable dump.
#include "render/shaderscript/cpu_pass_program.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// Turns textual vertex-program instructions into records that hold direct register pointers and an
// executor function, then runs them one at a time. emitCpuInstruction parses the operands,
// resolves them to addresses inside the CpuPassProgram and picks the executor from a table indexed
// by opcode, so a run does no lookup. Because the records point into their own program, that
// program must stay at one address while they are in use. A vector constant resolves only when its
// set flag is up, so allocCpuProgramArrays, which clears the flags, comes first, then the setters,
// then emission. Values written to a bound constant later are still seen by the run, since the
// record holds its address.
const char* const cpuOpcodeNames[24] = {
    "MOV", "ADD", "SUB", "MUL", "RCP", "RSQ",  "SGE",  "SLT",  "M4X4", "M3X3", "CROSS", "MAX",
    "MIN", "DP3", "SIN", "COS", "TAN", "ASIN", "ACOS", "ATAN", "EXP",  "LOG",  "TGT",   "FLOOR",
};

// The four opcodes after the stored names index a local table by opcode - 24, so 26 reads "PLANE";
// a number outside both ranges gives "?" instead of reading past a table.
const char* cpuOpcodeDumpName(int opcode)
{
    static const char* const unnamed[4] = {"LIT", "DPH", "PLANE", "ABS"};
    if (opcode >= 0 && opcode < 24) return cpuOpcodeNames[opcode];
    if (opcode >= 24 && opcode < kCpuOpcodeCount) return unnamed[opcode - 24];
    return "?";
}

namespace {

// ---------------------------------------------------------------------------
// Source reads.

// A mask naming one component reads that component four times; any other
// mask reads the register as it is (a mask names components, it is no swizzle).
void readBroadcast(const CpuRegister* source, int32_t mask, float out[4])
{
    // -1 stands for "no single component". With a source of (5, 6, 7, 8), mask 2 gives 6 four
    // times, while mask 3 names two components and gives 5, 6, 7, 8 unchanged.
    int k = -1;
    if (mask == 1) k = 0;
    else if (mask == 2) k = 1;
    else if (mask == 4) k = 2;
    else if (mask == 8) k = 3;
    for (int i = 0; i < 4; i++) out[i] = source->v[k >= 0 ? k : i];
}

// The one value of the trigonometric operations: x for a full mask, else the
// last of x, y, z, w the mask names (x when it names none).
float readScalar(const CpuRegister* source, int32_t mask)
{
    // The full mask needs its own test: the loop below runs from w down to x and would pick w for
    // it. Mask 3 (x and y) gives y.
    if (mask == 15) return source->v[0];
    for (int k = 3; k >= 0; k--) {
        if (mask & (1 << k)) return source->v[k];
    }
    return source->v[0];
}

float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// ---------------------------------------------------------------------------
// The operations: each computes the four result components.

using Compute = void (*)(const CpuInstruction& in, float r[4]);

// Like the other operations, this fills a separate result and leaves the destination to the
// executor.
void opMov(const CpuInstruction& in, float r[4]) { readBroadcast(in.source1, in.source1Mask, r); }
void opAdd(const CpuInstruction& in, float r[4])
{
    float a[4], b[4];
    readBroadcast(in.source1, in.source1Mask, a);
    readBroadcast(in.source2, in.source2Mask, b);
    for (int i = 0; i < 4; i++) r[i] = a[i] + b[i];
}
void opSub(const CpuInstruction& in, float r[4])
{
    float a[4], b[4];
    readBroadcast(in.source1, in.source1Mask, a);
    readBroadcast(in.source2, in.source2Mask, b);
    for (int i = 0; i < 4; i++) r[i] = a[i] - b[i];
}
void opMul(const CpuInstruction& in, float r[4])
{
    float a[4], b[4];
    readBroadcast(in.source1, in.source1Mask, a);
    readBroadcast(in.source2, in.source2Mask, b);
    for (int i = 0; i < 4; i++) r[i] = a[i] * b[i];
}
void opRcp(const CpuInstruction& in, float r[4])
{
    // Reads w whatever the source mask says, and spreads one result: a w of 4 gives 0.25 in all
    // four components.
    float value = 1.0f / in.source1->v[3];
    for (int i = 0; i < 4; i++) r[i] = value;
}
void opRsq(const CpuInstruction& in, float r[4])
{
    // The absolute value keeps the root real for a negative w: both 4 and -4 give 0.5. The work is
    // done in double and rounded to float at the end.
    float value = (float)(1.0 / std::sqrt(std::fabs((double)in.source1->v[3])));
    for (int i = 0; i < 4; i++) r[i] = value;
}
void opSge(const CpuInstruction& in, float r[4])
{
    // Compares component by component without looking at the source masks. A NaN on either side
    // makes the comparison false and gives 0, here and in opSlt alike.
    for (int i = 0; i < 4; i++) r[i] = in.source1->v[i] >= in.source2->v[i] ? 1.0f : 0.0f;
}
void opSlt(const CpuInstruction& in, float r[4])
{
    for (int i = 0; i < 4; i++) r[i] = in.source1->v[i] < in.source2->v[i] ? 1.0f : 0.0f;
}
void opM4x4(const CpuInstruction& in, float r[4])
{
    const float* s = in.source1->v;
    const float* m = in.matrix->m;
    // The source is a row vector, so result c is its product with column c, and elements 12 to 15
    // are the row weighted by w. With an identity matrix whose element 12 is 10, (1, 2, 3, 1)
    // gives (11, 2, 3, 1).
    for (int c = 0; c < 4; c++) r[c] = s[0] * m[c] + s[1] * m[4 + c] + s[2] * m[8 + c] + s[3] * m[12 + c];
}
void opM3x3(const CpuInstruction& in, float r[4])
{
    const float* s = in.source1->v;
    const float* m = in.matrix->m;
    // Leaves out the fourth row and column, so a translation held in elements 12 to 14 has no
    // effect; w of the result is 0.
    for (int c = 0; c < 3; c++) r[c] = s[0] * m[c] + s[1] * m[4 + c] + s[2] * m[8 + c];
    r[3] = 0.0f;
}
void opCross(const CpuInstruction& in, float r[4])
{
    const float* a = in.source1->v;
    const float* b = in.source2->v;
    // The order of the sources sets the sign: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1), and
    // swapping them gives (0, 0, -1).
    r[0] = a[1] * b[2] - a[2] * b[1];
    r[1] = a[2] * b[0] - a[0] * b[2];
    r[2] = a[0] * b[1] - a[1] * b[0];
    r[3] = 0.0f;
}
void opMax(const CpuInstruction& in, float r[4])
{
    float a[4], b[4];
    readBroadcast(in.source1, in.source1Mask, a);
    readBroadcast(in.source2, in.source2Mask, b);
    // When the comparison is false the second source is taken, so a NaN in either source yields
    // the second one's value; opMin behaves the same way.
    for (int i = 0; i < 4; i++) r[i] = a[i] > b[i] ? a[i] : b[i];
}
void opMin(const CpuInstruction& in, float r[4])
{
    float a[4], b[4];
    readBroadcast(in.source1, in.source1Mask, a);
    readBroadcast(in.source2, in.source2Mask, b);
    for (int i = 0; i < 4; i++) r[i] = a[i] < b[i] ? a[i] : b[i];
}
void opDp3(const CpuInstruction& in, float r[4])
{
    // The w components take no part, and the sum goes to all four result components.
    float value = dot3(in.source1->v, in.source2->v);
    for (int i = 0; i < 4; i++) r[i] = value;
}

// The function is a template argument rather than a runtime value, so each trigonometric operation
// becomes a distinct function that fits the plain Compute pointer type.
template <double (*F)(double)>
void opTrig(const CpuInstruction& in, float r[4])
{
    float value = (float)F((double)readScalar(in.source1, in.source1Mask));
    for (int i = 0; i < 4; i++) r[i] = value;
}
// These wrappers give each overloaded library function one double-to-double signature that can be
// named as a template argument.
double trigSin(double x) { return std::sin(x); }
double trigCos(double x) { return std::cos(x); }
double trigTan(double x) { return std::tan(x); }
double trigAsin(double x) { return std::asin(x); }
double trigAcos(double x) { return std::acos(x); }
double trigAtan(double x) { return std::atan(x); }

void opExp(const CpuInstruction& in, float r[4])
{
    // Two to the power of w, spread over the result: a w of 3 gives 8.
    float value = std::exp2f(in.source1->v[3]);
    for (int i = 0; i < 4; i++) r[i] = value;
}
void opLog(const CpuInstruction& in, float r[4])
{
    float w = in.source1->v[3];
    // The base-2 logarithm of the magnitude of w, so 8 and -8 both give about 3. Zero is caught
    // first and gives a large negative finite number instead of an infinity that would spread
    // through later arithmetic.
    float value = w == 0.0f ? -1000000000.0f : std::log(std::fabs(w)) / std::log(2.0f);
    for (int i = 0; i < 4; i++) r[i] = value;
}
void opTgt(const CpuInstruction& in, float r[4])
{
    const float* a = in.source1->v;
    const float* b = in.source2->v;
    // Removes from the first source its part along the second: (1, 1, 0) against (0, 1, 0) has d =
    // 1 and gives (1, 0, 0). The result is perpendicular to the second source only when that one
    // has unit length.
    float d = dot3(a, b);
    for (int i = 0; i < 3; i++) r[i] = a[i] - d * b[i];
    r[3] = 0.0f;
}
void opFloor(const CpuInstruction& in, float r[4])
{
    // Truncation toward zero, as a conversion to an integer gives, without
    // the undefined conversion of values outside the integer range.
    for (int i = 0; i < 4; i++) r[i] = std::trunc(in.source1->v[i]);
}
void opLit(const CpuInstruction& in, float r[4])
{
    const float* s = in.source1->v;
    // x and y are the two lighting terms and w the exponent; z is not read. The exponent is
    // clamped before use. A source of (0.5, 0.5, 0, 2) gives (1, 0.5, 0.25, 1).
    float power = s[3];
    if (power < -127.9961f) power = -127.9961f;
    if (power > 127.9961f) power = 127.9961f;
    r[0] = 1.0f;
    r[1] = s[0] > 0.0f ? s[0] : 0.0f;
    // Both terms must be positive, so a zero or negative x also suppresses the power term, and pow
    // is not called with a negative base.
    r[2] = (s[0] > 0.0f && s[1] > 0.0f) ? (float)std::pow((double)s[1], (double)power) : 0.0f;
    r[3] = 1.0f;
}
void opDph(const CpuInstruction& in, float r[4])
{
    // Treats the first source as having a w of 1: (1, 2, 3) with (4, 5, 6, 7) gives 32 + 7 = 39 in
    // all four components.
    float value = dot3(in.source1->v, in.source2->v) + in.source2->v[3];
    for (int i = 0; i < 4; i++) r[i] = value;
}
void opPlane(const CpuInstruction& in, float r[4])
{
    const float* a = in.source1->v;
    r[0] = a[0];
    r[1] = a[1];
    r[2] = a[2];
    // Builds a plane from a normal and a point on it. Normal (0, 1, 0) and point (5, 2, 0) give
    // (0, 1, 0, -2), so the dot product plus w is zero for points on the plane.
    r[3] = -dot3(a, in.source2->v);
}
void opAbs(const CpuInstruction& in, float r[4])
{
    for (int i = 0; i < 4; i++) r[i] = std::fabs(in.source1->v[i]);
}

// ---------------------------------------------------------------------------
// The executors: the full form writes the whole register at once, the masked
// form only the components of the destination mask.

template <Compute F>
void executeFull(const CpuInstruction& in)
{
    // The operation writes into a local first, because the destination may also be a source.
    // Writing straight into it would let opCross, for example, read components it had already
    // replaced.
    CpuRegister result;
    F(in, result.v);
    *in.destination = result;
}

template <Compute F>
void executeMasked(const CpuInstruction& in)
{
    float result[4];
    F(in, result);
    for (int i = 0; i < 4; i++) {
        // Components outside the mask keep their earlier values, which lets several instructions
        // build up one register; a mask of 0 writes nothing.
        if (in.destinationMask & (1 << i)) in.destination->v[i] = result[i];
    }
}

// Besides filling the executor slot of an unresolved record, its address is the mark that
// cpuInstructionBound tests for.
void executeNothing(const CpuInstruction&) {}

// Emission takes full for a destination mask of 15 and masked for any other. needsSource2 decides
// which second operand must resolve before either is bound.
struct CpuOpRow {
    CpuExecutor full;
    CpuExecutor masked;
    uint8_t needsSource2;  // 1 a second register, 2 a matrix
};

// Both forms differ: a full mask copies the whole register, a partial one goes component by
// component.
#define CPU_TWO(f, n)                       \
    {                                       \
        executeFull<f>, executeMasked<f>, n \
    }
// The masked executor serves both cases; with mask 15 it copies all four components one by one.
#define CPU_MASKED(f, n)                      \
    {                                         \
        executeMasked<f>, executeMasked<f>, n \
    }
// The destination mask has no effect on these operations: even with a destination of r0.x, all
// four components of r0 are written.
#define CPU_WHOLE(f, n)                   \
    {                                     \
        executeFull<f>, executeFull<f>, n \
    }

// Indexed directly by opcode, so the rows must stay in the order of the CpuOpcode enum. A row
// moved on its own would bind the wrong operation without any error.
const CpuOpRow cpuOpTable[kCpuOpcodeCount] = {
    CPU_TWO(opMov, 0),
    CPU_TWO(opAdd, 1),
    CPU_TWO(opSub, 1),
    CPU_TWO(opMul, 1),
    CPU_TWO(opRcp, 0),
    CPU_TWO(opRsq, 0),
    CPU_TWO(opSge, 1),
    CPU_TWO(opSlt, 1),
    CPU_TWO(opM4x4, 2),
    CPU_TWO(opM3x3, 2),
    CPU_TWO(opCross, 1),
    CPU_TWO(opMax, 1),
    CPU_TWO(opMin, 1),
    CPU_TWO(opDp3, 1),
    CPU_MASKED(opTrig<trigSin>, 0),
    CPU_MASKED(opTrig<trigCos>, 0),
    CPU_MASKED(opTrig<trigTan>, 0),
    CPU_MASKED(opTrig<trigAsin>, 0),
    CPU_MASKED(opTrig<trigAcos>, 0),
    CPU_MASKED(opTrig<trigAtan>, 0),
    CPU_MASKED(opExp, 0),
    CPU_MASKED(opLog, 0),
    CPU_MASKED(opTgt, 1),
    CPU_MASKED(opFloor, 0),
    CPU_WHOLE(opLit, 0),
    CPU_WHOLE(opDph, 1),
    CPU_WHOLE(opPlane, 1),
    CPU_WHOLE(opAbs, 0),
};

#undef CPU_TWO
#undef CPU_MASKED
#undef CPU_WHOLE

// A decimal number of at most eight digits (more digits give a number no
// table holds); 0 when the text starts with no digit.
int32_t readDecimal(const char* text, const char* end)
{
    int32_t value = 0;
    int digits = 0;
    for (const char* p = text; p < end && *p >= '0' && *p <= '9'; p++) {
        // Stopping at eight digits keeps the value within int32_t, as the largest is 99999999. A
        // ninth digit returns 1073741824, which the callers' range checks reject.
        if (++digits > 8) return 1 << 30;
        value = value * 10 + (*p - '0');
    }
    return value;
}

// The base n of a bracketed operand "c[n+a0.x]": the decimal before the
// first "+" inside the brackets; -1 when it is missing or not a number.
int32_t readBracketBase(const char* text)
{
    const char* open = std::strchr(text, '[');
    if (!open) return -1;
    const char* close = std::strchr(open, ']');
    const char* plus = std::strchr(open, '+');
    // The "+" must come before the closing bracket; one found later belongs to other text.
    // "c[12+a0.x]" gives 12, while "c[a0.x]" gives -1.
    if (!plus || (close && plus > close)) return -1;
    const char* p = open + 1;
    if (p == plus || *p < '0' || *p > '9') return -1;
    // readDecimal stops quietly at the first non-digit, so the whole stretch is checked here;
    // otherwise "c[1b+a0.x]" would pass as 1.
    for (const char* q = p; q < plus; q++) {
        if (*q < '0' || *q > '9') return -1;
    }
    return readDecimal(p, plus);
}

// Vector constant 0 moved on by 16 registers per unit of the base, when it is
// set and the moved register lies in the table.
const CpuRegister* relativeConstant(CpuPassProgram* program, int32_t base)
{
    if (base < 0 || !program->constantSet[0]) return nullptr;
    // The last accepted base is 127, which gives c2032. Testing before the multiplication also
    // keeps an oversized base from overflowing. Base 3 gives c48.
    if (base >= kCpuConstantSlots / 16) return nullptr;
    return &program->constants[base * 16];
}

const Matrix4* matrixSlot(CpuPassProgram* program, int64_t slot)
{
    // The slot is 64 bits wide so that a caller's scaled base arrives without overflow and can be
    // refused here.
    if (slot < 0 || slot >= kCpuConstantSlots) return nullptr;
    return &program->matrices[slot];
}

}  // namespace

// ---------------------------------------------------------------------------

CpuPassProgram* createCpuPassProgram()
{
    // Without the nothrow form a failed allocation would throw instead of reaching the null
    // return.
    CpuPassProgram* program = new (std::nothrow) CpuPassProgram;
    if (!program) return nullptr;
    for (Matrix4& m : program->matrices) {
        // Elements 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, the indices divisible by 5.
        // Every slot thus holds a usable matrix before a setter touches it.
        for (int k = 0; k < 16; k++) m.m[k] = (k % 5 == 0) ? 1.0f : 0.0f;
    }
    return program;
}

void freeCpuPassProgram(CpuPassProgram* program)
{
    if (!program) return;
    // The work arrays come from calloc and are raw pointers, so delete would not release them;
    // they must go through free first. Arrays that were not allocated are null, which free
    // accepts.
    for (uint8_t*& array : program->workArrays) {
        std::free(array);
        array = nullptr;
    }
    delete program;
}

// Splits an operand into class, number and mask without checking that the register exists;
// cpuRegisterAddress does that. Null text gives class none and mask 0. "r3.xy" gives the temporary
// class, number 3 and mask 3.
CpuOperand parseCpuOperand(const char* text)
{
    CpuOperand result;
    if (!text) return result;
    bool negative = false;
    if (*text == '-') {
        negative = true;
        text++;
    }
    // The mask: the letters after the "." that follows the brackets.
    const char* close = std::strchr(text, ']');
    // The search starts after the bracket because the address inside it has a dot of its own: in
    // "c[4+a0.x]" that ".x" is no mask, so the operand reads as full.
    const char* maskPart = close ? close + 1 : text;
    const char* dot = std::strchr(maskPart, '.');
    if (!dot) {
        result.mask = 15;
    } else {
        // Letters are ORed together, so order and repeats are lost: ".zyx" and ".xyz" both give 7.
        // Characters other than the four names are passed over.
        for (const char* p = dot + 1; *p; p++) {
            switch (*p) {
            case 'x':
            case 'X': result.mask |= 1; break;
            case 'y':
            case 'Y': result.mask |= 2; break;
            case 'z':
            case 'Z': result.mask |= 4; break;
            case 'w':
            case 'W': result.mask |= 8; break;
            default: break;
            }
        }
    }
    // The register name runs to the first "[" or ".".
    const char* end = text + std::strcspn(text, "[.");
    size_t length = (size_t)(end - text);
    switch (text[0]) {
    case 'a': result.registerClass = kCpuClassAddress; break;
    case 'c':
        result.registerClass = kCpuClassConstant;
        // A bracketed constant reports number 0 here; the emitter reads its base separately with
        // readBracketBase.
        result.number = close ? 0 : readDecimal(text + 1, end);
        break;
    case 'r':
        result.registerClass = kCpuClassTemporary;
        result.number = readDecimal(text + 1, end);
        break;
    case 'v': {
        // The class values do not follow the input numbers (v1 is 17, v4 is 20), hence a table
        // rather than an addition.
        static const int32_t inputClass[10] = {kCpuClassV0, kCpuClassV1, kCpuClassV2, kCpuClassV3, kCpuClassV4,
                                               kCpuClassV5, kCpuClassV6, kCpuClassV7, kCpuClassV8, kCpuClassV9};
        int32_t n = readDecimal(text + 1, end);
        result.number = n;
        // The length test turns away a bare "v", for which readDecimal returns 0 just as it does
        // for "v0".
        result.registerClass = (length >= 2 && n >= 0 && n <= 9) ? inputClass[n] : kCpuClassNone;
        break;
    }
    case 'o': {
        static const struct {
            const char* name;
            int32_t registerClass;
        } outputs[] = {{"oPos", kCpuClassOPos}, {"oD0", kCpuClassOD0}, {"oD1", kCpuClassOD1},
                       {"oT0", kCpuClassOT0},   {"oT1", kCpuClassOT1}, {"oT2", kCpuClassOT2}};
        for (const auto& row : outputs) {
            // The text may go on with a mask, so only the name's part is compared. Equal lengths
            // are required too, or "oD" would match the start of "oD0".
            if (std::strlen(row.name) == length && std::strncmp(text, row.name, length) == 0) {
                result.registerClass = row.registerClass;
            }
        }
        break;
    }
    default: break;
    }
    // The sign is carried by the class, so "-r1" gives class -1 and number 1; class none stays 0.
    if (negative) result.registerClass = -result.registerClass;
    return result;
}

CpuRegister* cpuRegisterAddress(CpuPassProgram* program, int32_t registerClass, int32_t number)
{
    if (!program) return nullptr;
    // Either sign of a class leads to the same register.
    if (registerClass < 0) registerClass = -registerClass;
    switch (registerClass) {
    case kCpuClassTemporary:
        if (number < 0 || number >= kCpuTemporaries) return nullptr;
        return &program->temporaries[number];
    case kCpuClassConstant:
        // An unset constant counts as missing. The emitter relies on this null to try the operand
        // as a matrix slot instead.
        if (number < 0 || number >= kCpuConstantSlots || !program->constantSet[number]) return nullptr;
        return &program->constants[number];
    case kCpuClassV0:
    case kCpuClassV3:
    case kCpuClassV5:
    case kCpuClassV6:
    case kCpuClassV7:
    case kCpuClassV8:
    // Classes 3 to 9 map to inputs 0 to 6 by subtraction, while v1, v2 and v4 sit after them. The
    // enum, the array layout and the names in registerName must change together.
    case kCpuClassV9: return &program->inputs[registerClass - kCpuClassV0];
    case kCpuClassV1: return &program->inputs[7];
    case kCpuClassV2: return &program->inputs[8];
    case kCpuClassV4: return &program->inputs[9];
    case kCpuClassOPos:
    case kCpuClassOutput:
    case kCpuClassOD0:
    case kCpuClassOD1:
    case kCpuClassOT0:
    case kCpuClassOT1:
    // The seven output classes, 10 to 16, are consecutive and in array order, so oD0 (12) is
    // output 2.
    case kCpuClassOT2: return &program->outputs[registerClass - kCpuClassOPos];
    case kCpuClassAddress: return &program->address;
    default: return nullptr;
    }
}

int emitCpuInstruction(CpuPassProgram* program, int opcode, const char* destination, const char* source1,
                       const char* source2)
{
    if (!program || opcode < 0 || opcode >= kCpuOpcodeCount) return -1;
    // A full list is refused before anything is written.
    if (program->count < 0 || program->count >= kCpuInstructionLimit) return -1;
    // The record is filled in place, but count rises only at the return, so the entry joins the
    // program once it is complete.
    CpuInstruction& in = program->instructions[program->count];
    in = CpuInstruction{};
    in.opcode = opcode;

    CpuOperand d = parseCpuOperand(destination);
    in.destination = cpuRegisterAddress(program, d.registerClass, d.number);
    in.destinationMask = d.mask;
    in.relative = 0;

    if (source1) {
        CpuOperand s = parseCpuOperand(source1);
        in.source1Mask = s.mask;
        // The bracket decides between a direct register and one addressed relative to slot 0.
        if (!std::strchr(source1, '[')) {
            in.source1 = cpuRegisterAddress(program, s.registerClass, s.number);
        } else {
            in.relative = 1;
            in.source1 = relativeConstant(program, readBracketBase(source1));
        }
    }

    if (source2) {
        CpuOperand s = parseCpuOperand(source2);
        if (!std::strchr(source2, '[')) {
            in.source2 = cpuRegisterAddress(program, s.registerClass, s.number);
            // A vector constant takes precedence over a matrix with the same number: "c4" means
            // matrix 4 only while vector constant 4 is unset.
            if (!in.source2) in.matrix = matrixSlot(program, s.number);
            in.source2Mask = s.mask;
        } else {
            // Replaces a 1 left by the first source, so when both operands are bracketed the
            // record says 2.
            in.relative = 2;
            int32_t base = readBracketBase(source2);
            // The flag of vector slot 0 selects the table for a bracketed second source: set means
            // vector constants, clear means matrices.
            if (program->constantSet[0]) {
                in.source2 = relativeConstant(program, base);
                in.source2Mask = s.mask;
            } else {
                // Matrices advance 64 slots per unit of the base, against 16 registers for
                // vectors, so base 2 gives matrix slot 128. The 64-bit product keeps a huge base
                // from wrapping into a valid slot.
                if (base >= 0) in.matrix = matrixSlot(program, (int64_t)base * 64 + s.number);
                in.source2Mask = 15;
            }
        }
    }

    const CpuOpRow& row = cpuOpTable[opcode];
    // Each operation needs a destination and a first source; the table row adds the second operand
    // where one is required.
    bool bound = in.destination && in.source1;
    if (row.needsSource2 == 1 && !in.source2) bound = false;
    if (row.needsSource2 == 2 && !in.matrix) bound = false;
    // An unresolved record still takes its place in the list, so later instruction indices do not
    // shift.
    if (!bound) in.executor = executeNothing;
    else in.executor = in.destinationMask == 15 ? row.full : row.masked;
    return program->count++;
}

bool cpuInstructionBound(const CpuInstruction& instruction)
{
    // A default record has a null executor and an unresolved one has executeNothing; both count as
    // unbound.
    return instruction.executor && instruction.executor != executeNothing;
}

void runCpuInstruction(const CpuInstruction& instruction)
{
    if (instruction.executor) instruction.executor(instruction);
}

bool setShaderVectorConstant(CpuPassProgram* program, int slot, float a, float b, float c, float d)
{
    if (!program || slot < 0 || slot >= kCpuConstantSlots) return false;
    program->constants[slot] = CpuRegister{{a, b, c, d}};
    // The flag is what makes the slot visible to operand lookup, so the value and the flag are
    // written together.
    program->constantSet[slot] = 1;
    return true;
}

int cpuLiteralSlot(CpuPassProgram* program, float value, int floor)
{
    if (!program) return -1;
    for (int i = 0; i < program->literalCount; i++) {
        // Literal i lies at slot 2047 - i, so the search covers exactly the slots handed out so
        // far.
        int slot = kCpuConstantSlots - 1 - i;
        // Compares bits rather than values: 0.0 and -0.0 get separate slots, and a NaN can match
        // an identical one. One component suffices, as a literal fills all four alike.
        if (std::memcmp(&program->constants[slot].v[0], &value, sizeof value) == 0) return slot;
    }
    int slot = kCpuConstantSlots - 1 - program->literalCount;
    // A slot equal to the floor is still handed out: with a floor of 2000, 48 different literals
    // fit before -1 is returned.
    if (slot < floor || slot < 0) return -1;
    setShaderVectorConstant(program, slot, value, value, value, value);
    program->literalCount++;
    return slot;
}

bool setShaderVectorConstant4(CpuPassProgram* program, int slot, const Vector4& value)
{
    return setShaderVectorConstant(program, slot, value.x, value.y, value.z, value.w);
}

bool setShaderVectorConstant3(CpuPassProgram* program, int slot, const Vector3& value)
{
    // The missing fourth component is stored as 0, so as the second source of opDph such a
    // constant adds nothing to the dot product.
    return setShaderVectorConstant(program, slot, value.x, value.y, value.z, 0.0f);
}

bool setShaderMatrixConstant(CpuPassProgram* program, int slot, const Matrix4& matrix)
{
    if (!program || slot < 0 || slot >= kCpuConstantSlots) return false;
    // Matrices have their own table and no set flag. Writing slot 4 here leaves vector constant 4
    // untouched, including whether it counts as set.
    program->matrices[slot] = matrix;
    return true;
}

bool allocCpuProgramArrays(CpuPassProgram* program)
{
    if (!program) return false;
    for (int k = 0; k < kCpuWorkArrays; k++) {
        // Releasing the earlier array first lets the call be repeated without a leak; the old
        // contents are lost, and calloc gives zeroed memory.
        std::free(program->workArrays[k]);
        program->workArrays[k] = (uint8_t*)std::calloc(kCpuWorkVertices, (size_t)kCpuWorkArrayStride[k]);
    }
    // Only the flags are cleared; the stored values remain but cannot be found by operand lookup
    // until a setter writes the slot again.
    std::memset(program->constantSet, 0, sizeof(program->constantSet));
    // All arrays or none: one failed allocation releases the others as well. The pointers are set
    // to null so that freeCpuPassProgram does not free them a second time.
    for (uint8_t* array : program->workArrays) {
        if (array) continue;
        for (uint8_t*& each : program->workArrays) {
            std::free(each);
            each = nullptr;
        }
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The dump.

namespace {

// Works back from an address to a name by finding which of the program's arrays holds it; the
// offset within the array is the register number.
void registerName(const CpuPassProgram* p, const CpuRegister* r, char* out, size_t size)
{
    static const char* const inputNames[kCpuInputRegisters] = {"v0", "v3", "v5", "v6", "v7",
                                                               "v8", "v9", "v1", "v2", "v4"};
    static const char* const outputNames[kCpuOutputRegisters] = {"oPos", "out", "oD0", "oD1", "oT0", "oT1", "oT2"};
    if (!r) std::snprintf(out, size, "none");
    else if (r >= p->temporaries && r < p->temporaries + kCpuTemporaries)
        std::snprintf(out, size, "r%d", (int)(r - p->temporaries));
    else if (r >= p->constants && r < p->constants + kCpuConstantSlots)
        std::snprintf(out, size, "c%d", (int)(r - p->constants));
    else if (r >= p->inputs && r < p->inputs + kCpuInputRegisters)
        std::snprintf(out, size, "%s", inputNames[r - p->inputs]);
    else if (r >= p->outputs && r < p->outputs + kCpuOutputRegisters)
        std::snprintf(out, size, "%s", outputNames[r - p->outputs]);
    else if (r == &p->address) std::snprintf(out, size, "a0");
    else std::snprintf(out, size, "?");
}

void maskSuffix(int32_t mask, char* out)
{
    int n = 0;
    // A full mask prints as nothing and mask 0 as a lone dot. The longest suffix is a dot and
    // three letters, so five characters with the terminator.
    if (mask != 15) {
        out[n++] = '.';
        for (int k = 0; k < 4; k++) {
            if (mask & (1 << k)) out[n++] = "xyzw"[k];
        }
    }
    out[n] = 0;
}

}  // namespace

int dumpCpuPassProgram(const CpuPassProgram* program, char* out, int size)
{
    if (!program) return 0;
    int total = 0;
    bool full = !out || size <= 0;  // nothing to write into: count only
    // Leaves a valid empty string when there are no instructions or the first line does not fit.
    if (!full) out[0] = 0;
    for (int i = 0; i < program->count && i < kCpuInstructionLimit; i++) {
        const CpuInstruction& in = program->instructions[i];
        char d[16], s1[16], s2[24], m1[8], m2[8], m3[8];
        registerName(program, in.destination, d, sizeof d);
        registerName(program, in.source1, s1, sizeof s1);
        maskSuffix(in.destinationMask, m1);
        maskSuffix(in.source1Mask, m2);
        maskSuffix(in.source2Mask, m3);
        // A resolved register is printed in preference to a matrix; with neither, the empty text
        // selects the shorter line below.
        if (in.source2) registerName(program, in.source2, s2, sizeof s2);
        else if (in.matrix) std::snprintf(s2, sizeof s2, "M%d", (int)(in.matrix - program->matrices));
        else s2[0] = 0;
        char line[128];
        int n;
        if (s2[0])
            n = std::snprintf(line, sizeof line, "%3d %-5s %s%s, %s%s, %s%s%s\n", i, cpuOpcodeDumpName(in.opcode), d,
                              m1, s1, m2, s2, in.source2 ? m3 : "",
                              in.relative ? (in.relative == 1 ? " rel1" : " rel2") : "");
        else
            n = std::snprintf(line, sizeof line, "%3d %-5s %s%s, %s%s%s\n", i, cpuOpcodeDumpName(in.opcode), d, m1, s1,
                              m2, in.relative ? " rel1" : "");
        if (n < 0) continue;
        // Whole lines only: once one does not fit, nothing more is written.
        if (!full && total + n < size) std::memcpy(out + total, line, (size_t)n + 1);
        else full = true;
        // Lines that were not written are counted too, so a call with a null buffer gives the
        // length to allocate, plus one for the terminator.
        total += n;
    }
    return total;
}
