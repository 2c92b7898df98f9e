// The machine-code template table of the native back end, the copy-and-patch
// routines and the cells and constants the templates address.
#include "script/native_code/jit_templates.h"

#include <bit>
#include <cstring>

// ---- per-thread working cells for hand-patched code ----------------------------
thread_local float jitFloatResultCell = 0.0f;
// Receives the 32-bit integer that TRUNC_S stores with FISTTP and reads straight back with
// LOAD_EAX, since the x87 unit can pass a result to a general register only through memory. The
// two placeholders of that round trip must be patched with the same address. An address taken from
// a thread_local names the instance of the thread that takes it, so code patched with it stays
// tied to that thread's cell.
thread_local int32_t jitStoreScratch = 0;
// The sine sequence needs memory for its partial results: u and then y are used again after FABS
// has replaced the copy in ST, so SINE_QUICK and SINE_REFINE spill them with FST before going on.
thread_local float jitSineWork = 0.0f;
thread_local float jitSineReduced = 0.0f;
// An int32_t because SINE_QUICK writes k with a 32-bit FIST and subtracts it with FISUB. SINE_SIGN
// then ANDs the cell in place, so afterwards it holds 0 or 1 and no longer k. The low bit also
// gives the parity of a negative k: -1 AND 1 is 1.
thread_local int32_t jitSineQuadrant = 0;
constinit const float jitPi = std::bit_cast<float>(0x40490FDBu);
// Weight of the refinement step. For u = pi/6 the parabola gives about 0.5556; (0.5556*0.5556 -
// 0.5556)*0.225 + 0.5556 brings that to about 0.5, the true sine. At y = 0 and y = 1 the
// correction is zero, so the ends and the peak stay where they are.
constinit const float jitSineP = 0.225f;
// B and C together fix the parabola B*u + C*|u|*u: it is 0 at u = 0 and at pi, and at pi/2 it is 2
// - 1 = 1. Changing one without the other moves the peak away from 1.
constinit const float jitSineB = 4.0f / std::bit_cast<float>(0x40490FDBu);
constinit const float jitSineC = -4.0f / (std::bit_cast<float>(0x40490FDBu) * std::bit_cast<float>(0x40490FDBu));
// Negative because SINE_PHASE subtracts its operand: x - (-pi/2) is x + pi/2, whose sine is the
// cosine of x.
constinit const float jitCosPhase = -1.5707964f;

// Instruction fragments. P8/K4 are the placeholders; memory operands are reached
// through RAX (or RBX) loaded with a 64-bit immediate.
#define P8 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11
// These four bytes equal the last four of P8, so a search for K4 also matches the upper half of a
// P8 that has not been patched yet. Placeholders therefore have to be patched in the order in
// which they stand in the code.
#define K4 0x44, 0x33, 0x22, 0x11
#define MOV_RAX 0x48, 0xB8, P8  // mov rax, imm64
#define MOV_RBX 0x48, 0xBB, P8  // mov rbx, imm64
// A variable shift takes its count from CL, so the shift templates load the count's address here
// and then read the count into ECX through it.
#define MOV_RCX 0x48, 0xB9, P8  // mov rcx, imm64
#define MOV_RDI 0x48, 0xBF, P8  // mov rdi, imm64
// Writing EAX clears the upper half of RAX, so an index loaded this way is unsigned when it is
// used in an address. An index of -1 would count as 4294967295, not as the element before the
// base.
#define LOAD_EAX 0xA1, P8       // mov eax, [moffs64]
// Moves 32 raw bits whatever they mean, which is why float-to-float copies use it too. Going
// through FLD and FSTP instead would turn a signalling NaN into a quiet one.
#define STORE_EAX 0xA3, P8      // mov [moffs64], eax
// Changes the low byte of RAX and leaves the rest as it was, which is enough for the byte-wide AND
// and OR. JIT_CONDRESULT uses movzx to deliver a clean EAX.
#define LOAD_AL 0xA0, P8        // mov al, [moffs64]
#define STORE_AL 0xA2, P8       // mov [moffs64], al
// Templates that use RBX as a second address register save it first, as it belongs to the caller
// under System V. A push without its pop in the same template would shift the stack for the code
// that follows.
#define PUSH_RBX 0x53
#define POP_RBX 0x5B
// RCX is borrowed for shift counts, and in JIT_FIELDSTOREF to carry the value while RAX still
// holds the scaled index.
#define PUSH_RCX 0x51
#define POP_RCX 0x59
// Saved around division because cdq and idiv overwrite EDX. The short jumps of JIT_DIVIII and
// JIT_MODIII are fixed byte counts that all end at the matching pop, so inserting or resizing an
// instruction between them means recomputing the distances. For -2147483648 / -1 the path through
// neg gives -2147483648, where idiv would trap.
#define PUSH_RDX 0x52
#define POP_RDX 0x5A
// The push also moves RSP by 8, which counts towards the 16-byte stack alignment that System V
// requires at a call.
#define PUSH_RDI 0x57
#define POP_RDI 0x5F
// Reads the base address from its cell each time the code runs, so a pointer that changes later is
// followed without patching again. Templates without this step have the base itself fixed in their
// bytes.
#define DEREF_RBX 0x48, 0x8B, 0x1B     // mov rbx, [rbx]
#define DEREF_RAX 0x48, 0x8B, 0x00     // mov rax, [rax]
// The 32-bit write clears the upper half of RBX, so a constant used as an offset is taken as
// unsigned.
#define MOV_EBX_K 0xBB, K4             // mov ebx, imm32
// Scales an index by the record size and keeps the low 32 bits. The unit depends on the address
// that follows: with [rbx + rax] the product counts bytes, with [rbx + rax*4] it counts words. In
// JIT_PSFIELDFF, index 3 with K1 = 5 and K2 = 2 gives word 17, which is byte 68.
#define IMUL_EAX_K 0x69, 0xC0, K4      // imul eax, eax, imm32
// A template that contains this needs TERMS 2. With 1, jitTemplateLength would take the operand
// byte for the terminator and cut the code in the middle of the multiplication.
#define IMUL_EAX_EBX 0x0F, 0xAF, 0xC3  // imul eax, ebx (holds a 0xC3 byte)
// The same product with the operands exchanged. Its encoding has no 0xC3, so its users keep TERMS
// 1, and the result lands in EBX, which leaves RAX free for the base address loaded next.
#define IMUL_EBX_EAX 0x0F, 0xAF, 0xD8  // imul ebx, eax
// x87 on [rax]
#define FLD_RAX 0xD9, 0x00
// Stores without popping, so the sine sequence can keep a copy in memory and go on calculating
// with the value in ST.
#define FST_RAX 0xD9, 0x10
// Rounds ST to a float and pops it. In the cell form this drops the FPU's extra precision after
// each operation and leaves the stack as deep as it was before the template.
#define FSTP_RAX 0xD9, 0x18
// The conversion to ST is exact for every 32-bit integer; precision is lost only at a float store.
// 16777217 stays exact in ST and becomes 16777216 through FSTP in the default rounding mode.
#define FILD_RAX 0xDB, 0x00
#define FIST_RAX 0xDB, 0x10
#define FISTP_RAX 0xDB, 0x18
// Cuts towards zero whatever the rounding mode: 2.7 becomes 2 and -2.7 becomes -2. Replacing it
// with FISTP, or the reverse, changes the values a script sees.
#define FISTTP_RAX 0xDB, 0x08
#define FADD_RAX 0xD8, 0x00
#define FMUL_RAX 0xD8, 0x08
#define FSUB_RAX 0xD8, 0x20
// Reversed subtraction, memory minus ST, needed where the cell is the left operand. In
// JIT_SUBFROMF a cell of 10 with 3 in ST gives 7; FSUB would give -7.
#define FSUBR_RAX 0xD8, 0x28
#define FDIV_RAX 0xD8, 0x30
// The DA group reads its memory operand as a 32-bit integer, where the D8 group reads a float.
// Choosing the wrong group would take the bits of one type for the other.
#define FIADD_RAX 0xDA, 0x00
#define FIMUL_RAX 0xDA, 0x08
#define FISUB_RAX 0xDA, 0x20
// JIT_SUBFROMI subtracts first and truncates the result: 5 - 2.7 = 2.3 is stored as 2. The array
// template JIT_SUBFROMINF truncates the value first and gives 5 - 2 = 3, so the two are not
// interchangeable.
#define FISUBR_RAX 0xDA, 0x28
#define FIDIV_RAX 0xDA, 0x30
// x87 on [rbx]
#define FLD_RBX 0xD9, 0x03
#define FSTP_RBX 0xD9, 0x1B
// FILD takes its operand from memory, so an integer held in EAX is first written to a cell through
// RBX and loaded from there.
#define FILD_RBX 0xDB, 0x03
#define FISTTP_RBX 0xDB, 0x0B
// register forms
#define FABS 0xD9, 0xE1
#define FSIN 0xD9, 0xFE
#define FCOS 0xD9, 0xFF
#define FSQRT 0xD9, 0xFA
// Exactly two bytes long, the distance that the jz in SINE_SIGN skips when k is even.
#define FCHS 0xD9, 0xE0
#define FLD_ST0 0xD9, 0xC0
// Used for the tangent. After FLD_ST0 and FSIN the stack holds the sine above x; the exchange
// brings x back to the top for FCOS, and FDIVP then divides the sine in ST1 by the cosine in ST.
#define FXCH 0xD9, 0xC9
#define FADDP 0xDE, 0xC1  // st1 := st1 + st0, pop
// The left operand has to be pushed first: 10 and then 4 gives 6. FDIVP depends on the same order.
#define FSUBP 0xDE, 0xE9  // st1 := st1 - st0, pop
#define FMULP 0xDE, 0xC9
#define FDIVP 0xDE, 0xF9    // st1 := st1 / st0, pop
// Puts the outcome straight into the processor flags. With left 3 and right 2 the right side is
// smaller, CF is set and the setb of JIT_GTS yields 1. A NaN on either side sets both CF and ZF,
// so JIT_GTS and JIT_GES yield 1 and JIT_LTS and JIT_LES yield 0.
#define FUCOMIP 0xDF, 0xE9  // compare st0 with st1, pop
// Leaves the processor flags alone, so a comparison can drop its second operand between FUCOMIP
// and the setcc that reads the result.
#define FPOP 0xDD, 0xD8     // fstp st0
// element addresses: [rbx + rax*4], [rbx + rax], [rax + rbx*4], [rax + rbx]
#define AT_RBX_RAX4 0x04, 0x83
// ModRM and SIB bytes to follow an opcode. The register field is 0, which selects FILD after 0xDB,
// FLD after 0xD9 and EAX after 0x8B. An instruction that needs another field value spells its
// bytes out, as the FISTTP in JIT_FIELDSTOREI does with 0x0C, 0x83.
#define AT_RBX_RAX 0x04, 0x03
#define AT_RAX_RBX4 0x04, 0x98
#define AT_RAX_RBX 0x04, 0x18
// Fixes the element's address in RBX while RAX still holds the index, because loading the value
// afterwards overwrites RAX.
#define LEA_RBX_RAX4 0x48, 0x8D, 0x1C, 0x83  // lea rbx, [rbx + rax*4]
#define LEA_RBX_RAX 0x48, 0x8D, 0x1C, 0x03   // lea rbx, [rbx + rax]

// One template: its code (terminator appended) and its table entry.
#define TPL(NAME, ORDER, TERMS, ...)                                            \
    static constexpr uint8_t NAME##_code[] = {__VA_ARGS__ __VA_OPT__(, ) 0xC3}; \
    constinit const JitTemplate NAME = {#NAME, NAME##_code, sizeof NAME##_code, TERMS, ORDER};

// ---- 1. calls and results --------------------------------------------------------
// System V: the parameter cells go in RDI; RDI is kept around the call.
TPL(JIT_CALLINT, "PP", 1, PUSH_RDI, MOV_RAX, MOV_RDI, 0xFF, 0xD0, POP_RDI)
TPL(JIT_CALLFLOAT, "PPP", 1, PUSH_RDI, MOV_RAX, MOV_RDI, 0xFF, 0xD0, POP_RDI, MOV_RAX, 0xF3, 0x0F, 0x11,
    0x00,  // movss [rax], xmm0
    FLD_RAX)
TPL(JIT_RESULTI, "P", 1, STORE_EAX)
TPL(JIT_RESULTIF, "P", 1, PUSH_RBX, MOV_RBX, 0x89, 0x03, FILD_RBX, FSTP_RBX, POP_RBX)
TPL(JIT_RESULTIS, "P", 1, PUSH_RBX, MOV_RBX, 0x89, 0x03, FILD_RBX, POP_RBX)
TPL(JIT_RESULTF, "P", 1, MOV_RAX, FSTP_RAX)
TPL(JIT_RESULTFI, "P", 1, MOV_RAX, FISTTP_RAX)
TPL(JIT_LOADEAX, "P", 1, LOAD_EAX)

// ---- 2. copies and constants -------------------------------------------------------
TPL(JIT_MOVII, "PP", 1, LOAD_EAX, STORE_EAX)
TPL(JIT_MOVIF, "PP", 1, MOV_RAX, FLD_RAX, MOV_RAX, FISTTP_RAX)
TPL(JIT_MOVFI, "PP", 1, MOV_RAX, FILD_RAX, MOV_RAX, FSTP_RAX)
TPL(JIT_MOVFF, "PP", 1, LOAD_EAX, STORE_EAX)
TPL(JIT_MOVIK, "PK", 1, MOV_RAX, 0xC7, 0x00, K4)  // mov dword [rax], imm32
TPL(JIT_MOVIFK, "PK", 1, MOV_RAX, 0xC7, 0x00, K4)
TPL(JIT_MOVFIK, "PK", 1, MOV_RAX, 0xC7, 0x00, K4)
TPL(JIT_MOVFK, "PK", 1, MOV_RAX, 0xC7, 0x00, K4)
TPL(JIT_SETCELLK, "PK", 1, MOV_RAX, 0xC7, 0x00, K4)
TPL(JIT_MOVPTRK, "PP", 1, PUSH_RBX, MOV_RBX, MOV_RAX, 0x48, 0x89, 0x03, POP_RBX)  // mov [rbx], rax

// ---- 3. float arithmetic, cell form ------------------------------------------------
#define FLOAT_OP(NAME, LOADL, OPR) TPL(NAME, "PPP", 1, MOV_RAX, LOADL, MOV_RAX, OPR, MOV_RAX, FSTP_RAX)
FLOAT_OP(JIT_ADDFFF, FLD_RAX, FADD_RAX)
FLOAT_OP(JIT_ADDFFI, FLD_RAX, FIADD_RAX)
FLOAT_OP(JIT_ADDFIF, FILD_RAX, FADD_RAX)
FLOAT_OP(JIT_ADDFII, FILD_RAX, FIADD_RAX)
FLOAT_OP(JIT_SUBFFF, FLD_RAX, FSUB_RAX)
FLOAT_OP(JIT_SUBFFI, FLD_RAX, FISUB_RAX)
FLOAT_OP(JIT_MULFFF, FLD_RAX, FMUL_RAX)
FLOAT_OP(JIT_MULFFI, FLD_RAX, FIMUL_RAX)
FLOAT_OP(JIT_MULFIF, FILD_RAX, FMUL_RAX)
FLOAT_OP(JIT_MULFII, FILD_RAX, FIMUL_RAX)
FLOAT_OP(JIT_DIVFFF, FLD_RAX, FDIV_RAX)
FLOAT_OP(JIT_DIVFFI, FLD_RAX, FIDIV_RAX)
FLOAT_OP(JIT_DIVFIF, FILD_RAX, FDIV_RAX)
FLOAT_OP(JIT_DIVFII, FILD_RAX, FIDIV_RAX)
// eax := i[P1]; ecx := i[P2]; shift by cl (the processor masks the count to 5 bits)
#define SHIFT_FLOAT(NAME, ...)                                                                                        \
    TPL(NAME, "PPP", 1, LOAD_EAX, PUSH_RCX, MOV_RCX, 0x8B, 0x09, __VA_ARGS__, POP_RCX, PUSH_RBX, MOV_RBX, 0x89, 0x03, \
        FILD_RBX, FSTP_RBX, POP_RBX)
SHIFT_FLOAT(JIT_SHLFII, 0xD3, 0xE0)
SHIFT_FLOAT(JIT_SARFII, 0xD3, 0xF8)

// ---- 4. int arithmetic -----------------------------------------------------------
#define INT_OP(NAME, ...) TPL(NAME, "PPP", 1, LOAD_EAX, PUSH_RBX, MOV_RBX, __VA_ARGS__, POP_RBX, STORE_EAX)
INT_OP(JIT_ADDIII, 0x03, 0x03)        // add eax, [rbx]
INT_OP(JIT_SUBIII, 0x2B, 0x03)        // sub eax, [rbx]
INT_OP(JIT_MULIII, 0x0F, 0xAF, 0x03)  // imul eax, [rbx]
// Division and remainder guard their divisor so that the program never traps:
// a zero divisor gives 999999 (quotient) or 0 (remainder), as the expression
// trees do; a divisor of -1 gives the wrapped negation and 0.
//   test ebx,ebx; jz zero; cmp ebx,-1; jne div; <minus one>; jmp done;
//   zero: mov eax,imm; jmp done; div: cdq; idiv ebx; [mov eax,edx]; done:
TPL(JIT_DIVIII, "PPP", 1, LOAD_EAX, PUSH_RBX, PUSH_RDX, MOV_RBX, 0x8B, 0x1B, 0x85, 0xDB, 0x74, 0x09, 0x83, 0xFB, 0xFF,
    0x75, 0x0B, 0xF7, 0xD8, 0xEB, 0x0A, 0xB8, 0x3F, 0x42, 0x0F, 0x00, 0xEB, 0x03, 0x99, 0xF7, 0xFB, POP_RDX, POP_RBX,
    STORE_EAX)
TPL(JIT_MODIII, "PPP", 1, LOAD_EAX, PUSH_RBX, PUSH_RDX, MOV_RBX, 0x8B, 0x1B, 0x85, 0xDB, 0x74, 0x09, 0x83, 0xFB, 0xFF,
    0x75, 0x0B, 0x31, 0xC0, 0xEB, 0x0C, 0xB8, 0x00, 0x00, 0x00, 0x00, 0xEB, 0x05, 0x99, 0xF7, 0xFB, 0x8B, 0xC2, POP_RDX,
    POP_RBX, STORE_EAX)
#define ROUND_OP(NAME, LOADL, OPR) TPL(NAME, "PPP", 1, MOV_RAX, LOADL, MOV_RAX, OPR, MOV_RAX, FISTP_RAX)
ROUND_OP(JIT_ADDIFF, FLD_RAX, FADD_RAX)
ROUND_OP(JIT_ADDIFI, FLD_RAX, FIADD_RAX)
ROUND_OP(JIT_ADDIIF, FILD_RAX, FADD_RAX)
ROUND_OP(JIT_MULIFF, FLD_RAX, FMUL_RAX)
ROUND_OP(JIT_MULIFI, FLD_RAX, FIMUL_RAX)
ROUND_OP(JIT_MULIIF, FILD_RAX, FMUL_RAX)
// ecx := i[P1] (the count); eax := i[P2]
#define SHIFT_INT(NAME, ...) \
    TPL(NAME, "PPP", 1, PUSH_RCX, MOV_RCX, 0x8B, 0x09, LOAD_EAX, __VA_ARGS__, POP_RCX, STORE_EAX)
SHIFT_INT(JIT_SHLIII, 0xD3, 0xE0)
SHIFT_INT(JIT_SARIII, 0xD3, 0xF8)

// ---- 5. intrinsic functions, cell form ----------------------------------------------
#define MATH_OP(NAME, LOAD, ...) TPL(NAME, "PP", 1, MOV_RAX, LOAD, __VA_ARGS__, MOV_RAX, FSTP_RAX)
MATH_OP(JIT_ABSFF, FLD_RAX, FABS)
MATH_OP(JIT_ABSFI, FILD_RAX, FABS)
MATH_OP(JIT_SINFF, FLD_RAX, FSIN)
MATH_OP(JIT_SINFI, FILD_RAX, FSIN)
MATH_OP(JIT_COSFF, FLD_RAX, FCOS)
MATH_OP(JIT_COSFI, FILD_RAX, FCOS)
MATH_OP(JIT_TANFF, FLD_RAX, FLD_ST0, FSIN, FXCH, FCOS, FDIVP)
MATH_OP(JIT_TANFI, FILD_RAX, FLD_ST0, FSIN, FXCH, FCOS, FDIVP)
MATH_OP(JIT_SQRTFF, FLD_RAX, FSQRT)
MATH_OP(JIT_SQRTFI, FILD_RAX, FSQRT)

// ---- 6. fast sine and cosine ------------------------------------------------------
// Argument x in ST. t = x/pi; k = round(t) into the quadrant cell; u = (t-k)*pi;
// y = |u|*u*C + u*B; refined: y = (|y|*y - y)*P + y; y negated when k is odd.
#define SINE_PHASE MOV_RAX, FSUB_RAX
#define SINE_QUICK                                                                                                \
    MOV_RAX, FDIV_RAX, MOV_RAX, FIST_RAX, MOV_RAX, FISUB_RAX, MOV_RAX, FMUL_RAX, MOV_RAX, FST_RAX, FABS, MOV_RAX, \
        FST_RAX, MOV_RAX, FMUL_RAX, MOV_RAX, FMUL_RAX, MOV_RAX, FLD_RAX, MOV_RAX, FMUL_RAX, FADDP
#define SINE_REFINE MOV_RAX, FST_RAX, FABS, MOV_RAX, FMUL_RAX, MOV_RAX, FSUB_RAX, MOV_RAX, FMUL_RAX, MOV_RAX, FADD_RAX
#define SINE_SIGN MOV_RAX, 0x83, 0x20, 0x01, 0x74, 0x02, FCHS  // and dword [rax],1; jz +2; fchs
#define SINE_STORE MOV_RAX, FSTP_RAX
TPL(JIT_FSINF, "PPPPPPPPPPPPPPPPPP", 1, MOV_RAX, FLD_RAX, SINE_QUICK, SINE_REFINE, SINE_SIGN, SINE_STORE)
TPL(JIT_FSINQF, "PPPPPPPPPPPPP", 1, MOV_RAX, FLD_RAX, SINE_QUICK, SINE_SIGN, SINE_STORE)
TPL(JIT_FCOSF, "PPPPPPPPPPPPPPPPPPP", 1, MOV_RAX, FLD_RAX, SINE_PHASE, SINE_QUICK, SINE_REFINE, SINE_SIGN, SINE_STORE)
TPL(JIT_FCOSQF, "PPPPPPPPPPPPPP", 1, MOV_RAX, FLD_RAX, SINE_PHASE, SINE_QUICK, SINE_SIGN, SINE_STORE)
TPL(JIT_SFSIN, "PPPPPPPPPPPPPPPP", 1, SINE_QUICK, SINE_REFINE, SINE_SIGN)
TPL(JIT_SFSINQ, "PPPPPPPPPPP", 1, SINE_QUICK, SINE_SIGN)
TPL(JIT_SFCOS, "PPPPPPPPPPPPPPPPP", 1, SINE_PHASE, SINE_QUICK, SINE_REFINE, SINE_SIGN)
TPL(JIT_SFCOSQ, "PPPPPPPPPPPP", 1, SINE_PHASE, SINE_QUICK, SINE_SIGN)

// ---- 7. array element reads, cell form ------------------------------------------------
// eax := index (zero-extended into rax); rbx := base, or the pointer read from a cell.
TPL(JIT_ELEMFI, "PPP", 1, LOAD_EAX, PUSH_RBX, MOV_RBX, 0xDB, AT_RBX_RAX4, POP_RBX, MOV_RAX, FSTP_RAX)
TPL(JIT_ELEMIF, "PPP", 1, LOAD_EAX, PUSH_RBX, MOV_RBX, 0xD9, AT_RBX_RAX4, POP_RBX, MOV_RAX, FISTP_RAX)
TPL(JIT_ELEMII, "PPP", 1, LOAD_EAX, PUSH_RBX, MOV_RBX, 0x8B, AT_RBX_RAX4, POP_RBX, STORE_EAX)
TPL(JIT_ELEMFF, "PPP", 1, LOAD_EAX, PUSH_RBX, MOV_RBX, 0x8B, AT_RBX_RAX4, POP_RBX, STORE_EAX)
TPL(JIT_PELEMFI, "PPP", 1, PUSH_RBX, MOV_RBX, DEREF_RBX, LOAD_EAX, 0xDB, AT_RBX_RAX4, POP_RBX, MOV_RAX, FSTP_RAX)
TPL(JIT_PELEMFF, "PPP", 1, PUSH_RBX, MOV_RBX, DEREF_RBX, LOAD_EAX, 0x8B, AT_RBX_RAX4, POP_RBX, STORE_EAX)
TPL(JIT_PELEMII, "PPP", 1, PUSH_RBX, MOV_RBX, DEREF_RBX, LOAD_EAX, 0x8B, AT_RBX_RAX4, POP_RBX, STORE_EAX)
TPL(JIT_PELEMIF, "PPP", 1, PUSH_RBX, MOV_RBX, DEREF_RBX, LOAD_EAX, 0xD9, AT_RBX_RAX4, POP_RBX, MOV_RAX, FISTP_RAX)
TPL(JIT_CELEMI, "PPP", 1, PUSH_RBX, MOV_RBX, DEREF_RBX, LOAD_EAX, 0x0F, 0xB6, AT_RBX_RAX, POP_RBX, STORE_EAX)
TPL(JIT_CELEMF, "PPP", 1, PUSH_RBX, MOV_RBX, DEREF_RBX, LOAD_EAX, 0x0F, 0xB6, AT_RBX_RAX, MOV_RBX, 0x89, 0x03, FILD_RBX,
    FSTP_RBX, POP_RBX)

// ---- 8. struct field reads, cell form -------------------------------------------------
TPL(JIT_SFIELDFI, "PKPP", 1, LOAD_EAX, IMUL_EAX_K, PUSH_RBX, MOV_RBX, 0xDB, AT_RBX_RAX, POP_RBX, MOV_RAX, FSTP_RAX)
TPL(JIT_SFIELDFF, "PKPP", 1, LOAD_EAX, IMUL_EAX_K, PUSH_RBX, MOV_RBX, 0x8B, AT_RBX_RAX, POP_RBX, STORE_EAX)
TPL(JIT_SFIELDII, "PKPP", 2, LOAD_EAX, PUSH_RBX, MOV_EBX_K, IMUL_EAX_EBX, MOV_RBX, 0x8B, AT_RBX_RAX, POP_RBX, STORE_EAX)
TPL(JIT_SFIELDIF, "PKPP", 2, LOAD_EAX, PUSH_RBX, MOV_EBX_K, IMUL_EAX_EBX, MOV_RBX, 0xD9, AT_RBX_RAX, POP_RBX, MOV_RAX,
    FISTP_RAX)
TPL(JIT_FIELDFI, "PP", 1, MOV_RAX, FILD_RAX, MOV_RAX, FSTP_RAX)
TPL(JIT_FIELDFF, "PP", 1, LOAD_EAX, STORE_EAX)
TPL(JIT_FIELDII, "PP", 1, LOAD_EAX, STORE_EAX)
TPL(JIT_FIELDIF, "PP", 1, MOV_RAX, FLD_RAX, MOV_RAX, FISTP_RAX)
// eax := K1 * index + K2; rbx := the data pointer read from the cell
TPL(JIT_PSFIELDFI, "PKPKP", 1, LOAD_EAX, IMUL_EAX_K, PUSH_RBX, MOV_RBX, DEREF_RBX, 0x05, K4, 0xDB, AT_RBX_RAX4, POP_RBX,
    MOV_RAX, FSTP_RAX)
TPL(JIT_PSFIELDFF, "PKPKP", 1, LOAD_EAX, IMUL_EAX_K, PUSH_RBX, MOV_RBX, DEREF_RBX, 0x05, K4, 0x8B, AT_RBX_RAX4, POP_RBX,
    STORE_EAX)
TPL(JIT_PSFIELDII, "PKPKP", 2, LOAD_EAX, PUSH_RBX, MOV_EBX_K, IMUL_EAX_EBX, MOV_RBX, DEREF_RBX, 0x05, K4, 0x8B,
    AT_RBX_RAX4, POP_RBX, STORE_EAX)
TPL(JIT_PSFIELDIF, "PKPKP", 2, LOAD_EAX, PUSH_RBX, MOV_EBX_K, IMUL_EAX_EBX, MOV_RBX, DEREF_RBX, 0x05, K4, 0xD9,
    AT_RBX_RAX4, POP_RBX, MOV_RAX, FISTP_RAX)
// rax := the data pointer; ebx := K1 (word offset)
TPL(JIT_PFIELDFI, "PKP", 1, MOV_RAX, DEREF_RAX, PUSH_RBX, MOV_EBX_K, 0xDB, AT_RAX_RBX4, POP_RBX, MOV_RAX, FSTP_RAX)
TPL(JIT_PFIELDFF, "PKP", 1, MOV_RAX, DEREF_RAX, PUSH_RBX, MOV_EBX_K, 0x8B, AT_RAX_RBX4, POP_RBX, STORE_EAX)
TPL(JIT_PFIELDII, "PKP", 1, MOV_RAX, DEREF_RAX, PUSH_RBX, MOV_EBX_K, 0x8B, AT_RAX_RBX4, POP_RBX, STORE_EAX)
TPL(JIT_PFIELDIF, "PKP", 1, MOV_RAX, DEREF_RAX, PUSH_RBX, MOV_EBX_K, 0xD9, AT_RAX_RBX4, POP_RBX, MOV_RAX, FISTP_RAX)

// ---- 9. FPU stack form ------------------------------------------------------------
TPL(JIT_SLOADF, "P", 1, MOV_RAX, FLD_RAX)
TPL(JIT_SLOADI, "P", 1, MOV_RAX, FILD_RAX)
TPL(JIT_SSTOREF, "P", 1, MOV_RAX, FSTP_RAX)
TPL(JIT_STRUNC, "P", 1, MOV_RAX, FISTTP_RAX)
TPL(JIT_SADDF, "P", 1, MOV_RAX, FADD_RAX)
TPL(JIT_SSUBF, "P", 1, MOV_RAX, FSUB_RAX)
TPL(JIT_SMULF, "P", 1, MOV_RAX, FMUL_RAX)
TPL(JIT_SDIVF, "P", 1, MOV_RAX, FDIV_RAX)
TPL(JIT_SADDI, "P", 1, MOV_RAX, FIADD_RAX)
TPL(JIT_SSUBI, "P", 1, MOV_RAX, FISUB_RAX)
TPL(JIT_SMULI, "P", 1, MOV_RAX, FIMUL_RAX)
TPL(JIT_SDIVI, "P", 1, MOV_RAX, FIDIV_RAX)
TPL(JIT_SADDP, "", 1, FADDP)
TPL(JIT_SSUBP, "", 1, FSUBP)
TPL(JIT_SMULP, "", 1, FMULP)
TPL(JIT_SDIVP, "", 1, FDIVP)
TPL(JIT_SABS, "", 1, FABS)
TPL(JIT_SSIN, "", 1, FSIN)
TPL(JIT_SCOS, "", 1, FCOS)
TPL(JIT_SSQRT, "", 1, FSQRT)
TPL(JIT_SABSI, "P", 1, MOV_RAX, FILD_RAX, FABS)
TPL(JIT_SSINI, "P", 1, MOV_RAX, FILD_RAX, FSIN)
TPL(JIT_SCOSI, "P", 1, MOV_RAX, FILD_RAX, FCOS)
TPL(JIT_SSQRTI, "P", 1, MOV_RAX, FILD_RAX, FSQRT)
TPL(JIT_SELEMI, "PP", 1, LOAD_EAX, PUSH_RBX, MOV_RBX, 0xDB, AT_RBX_RAX4, POP_RBX)
TPL(JIT_SELEMF, "PP", 1, LOAD_EAX, PUSH_RBX, MOV_RBX, 0xD9, AT_RBX_RAX4, POP_RBX)
TPL(JIT_SPELEMI, "PP", 1, LOAD_EAX, PUSH_RBX, MOV_RBX, DEREF_RBX, 0xDB, AT_RBX_RAX4, POP_RBX)
TPL(JIT_SPELEMF, "PP", 1, LOAD_EAX, PUSH_RBX, MOV_RBX, DEREF_RBX, 0xD9, AT_RBX_RAX4, POP_RBX)
TPL(JIT_SCELEM, "PPP", 1, PUSH_RBX, MOV_RBX, DEREF_RBX, LOAD_EAX, 0x0F, 0xB6, AT_RBX_RAX, MOV_RBX, 0x89, 0x03, FILD_RBX,
    POP_RBX)
// ebx := K1 * index, then the element at [rax + rbx] or [rax + rbx*4]
TPL(JIT_SSFIELDI, "KPP", 1, PUSH_RBX, MOV_EBX_K, LOAD_EAX, IMUL_EBX_EAX, MOV_RAX, 0xDB, AT_RAX_RBX, POP_RBX)
TPL(JIT_SSFIELDF, "KPP", 1, PUSH_RBX, MOV_EBX_K, LOAD_EAX, IMUL_EBX_EAX, MOV_RAX, 0xD9, AT_RAX_RBX, POP_RBX)
TPL(JIT_SPSFIELDI, "KPPK", 1, PUSH_RBX, MOV_EBX_K, LOAD_EAX, IMUL_EBX_EAX, MOV_RAX, DEREF_RAX, 0x8D, 0x9B, K4, 0xDB,
    AT_RAX_RBX4, POP_RBX)  // lea ebx, [rbx + K2]
TPL(JIT_SPSFIELDF, "KPPK", 1, PUSH_RBX, MOV_EBX_K, LOAD_EAX, IMUL_EBX_EAX, MOV_RAX, DEREF_RAX, 0x8D, 0x9B, K4, 0xD9,
    AT_RAX_RBX4, POP_RBX)
TPL(JIT_SPFIELDI, "PK", 1, MOV_RAX, DEREF_RAX, PUSH_RBX, MOV_EBX_K, 0xDB, AT_RAX_RBX4, POP_RBX)
TPL(JIT_SPFIELDF, "PK", 1, MOV_RAX, DEREF_RAX, PUSH_RBX, MOV_EBX_K, 0xD9, AT_RAX_RBX4, POP_RBX)
TPL(JIT_ADDTOF, "P", 1, MOV_RAX, FADD_RAX, FSTP_RAX)
TPL(JIT_ADDTOI, "P", 1, MOV_RAX, FIADD_RAX, FISTTP_RAX)
TPL(JIT_SUBFROMF, "P", 1, MOV_RAX, FSUBR_RAX, FSTP_RAX)
TPL(JIT_SUBFROMI, "P", 1, MOV_RAX, FISUBR_RAX, FISTTP_RAX)
TPL(JIT_SPOP, "", 1, FPOP)

// ---- 10. conditions --------------------------------------------------------------
#define INT_CMP(NAME, SET) \
    TPL(NAME, "PPP", 1, LOAD_EAX, PUSH_RBX, MOV_RBX, 0x3B, 0x03, 0x0F, SET, 0xC0, POP_RBX, STORE_AL)
INT_CMP(JIT_EQII, 0x94)
INT_CMP(JIT_NEII, 0x95)
INT_CMP(JIT_GTII, 0x9F)
INT_CMP(JIT_LTII, 0x9C)
INT_CMP(JIT_GEII, 0x9D)
INT_CMP(JIT_LEII, 0x9E)
#define INT_CMPK(NAME, SET) TPL(NAME, "PKP", 1, LOAD_EAX, 0x3D, K4, 0x0F, SET, 0xC0, STORE_AL)
INT_CMPK(JIT_EQIK, 0x94)
INT_CMPK(JIT_NEIK, 0x95)
INT_CMPK(JIT_GTIK, 0x9F)
INT_CMPK(JIT_LTIK, 0x9C)
INT_CMPK(JIT_GEIK, 0x9D)
INT_CMPK(JIT_LEIK, 0x9E)
// ST1 left, ST right: fucomip compares right with left (CF set when right < left
// or unordered, ZF when equal or unordered), then the left is popped too.
#define FLOAT_CMP(NAME, SET) TPL(NAME, "P", 1, FUCOMIP, FPOP, 0x0F, SET, 0xC0, STORE_AL)
FLOAT_CMP(JIT_GTS, 0x92)  // setb
FLOAT_CMP(JIT_LTS, 0x97)  // seta
FLOAT_CMP(JIT_GES, 0x96)  // setbe
FLOAT_CMP(JIT_LES, 0x93)  // setae
TPL(JIT_AND, "PPP", 1, LOAD_AL, PUSH_RBX, MOV_RBX, 0x22, 0x03, POP_RBX, STORE_AL)
TPL(JIT_OR, "PPP", 1, LOAD_AL, PUSH_RBX, MOV_RBX, 0x0A, 0x03, POP_RBX, STORE_AL)
TPL(JIT_CONDRESULT, "P", 1, MOV_RAX, 0x0F, 0xB6, 0x00)  // movzx eax, byte [rax]

// ---- 11. array element stores ----------------------------------------------------
// rbx := the element's address; the value then goes in through al/eax or ST.
#define CHAR_N MOV_RBX, DEREF_RBX, LOAD_EAX, LEA_RBX_RAX
#define CHAR_X MOV_RBX, DEREF_RBX, LEA_RBX_RAX
#define WORD_N LOAD_EAX, PUSH_RBX, MOV_RBX, DEREF_RBX, LEA_RBX_RAX4
#define WORD_X PUSH_RBX, MOV_RBX, DEREF_RBX, LEA_RBX_RAX4
#define TRUNC_S MOV_RAX, FLD_RAX, MOV_RAX, FISTTP_RAX, LOAD_EAX  // value truncated through the scratch cell
#define ST_BYTE 0x88, 0x03                                       // mov [rbx], al
#define ADD_BYTE 0x00, 0x03                                      // add [rbx], al
#define SUB_BYTE 0x28, 0x03                                      // sub [rbx], al
#define ST_WORD 0x89, 0x03                                       // mov [rbx], eax
#define ADD_WORD 0x01, 0x03                                      // add [rbx], eax
#define SUB_WORD 0x29, 0x03                                      // sub [rbx], eax
#define FADD_RBX 0xD8, 0x03
#define FSUBR_RBX 0xD8, 0x2B  // st := [rbx] - st

#define STORE_SET(OPNAME, BYTEOP, WORDOP, FLOATI, FLOATF)                                 \
    TPL(JIT_##OPNAME##CNI, "PPP", 1, PUSH_RBX, CHAR_N, LOAD_EAX, BYTEOP, POP_RBX)         \
    TPL(JIT_##OPNAME##CXI, "PP", 1, PUSH_RBX, CHAR_X, LOAD_EAX, BYTEOP, POP_RBX)          \
    TPL(JIT_##OPNAME##CNF, "PPPPP", 1, PUSH_RBX, CHAR_N, TRUNC_S, BYTEOP, POP_RBX)        \
    TPL(JIT_##OPNAME##CXF, "PPPP", 1, PUSH_RBX, CHAR_X, TRUNC_S, BYTEOP, POP_RBX)         \
    TPL(JIT_##OPNAME##INI, "PPP", 1, WORD_N, LOAD_EAX, WORDOP, POP_RBX)                   \
    TPL(JIT_##OPNAME##IXI, "PP", 1, WORD_X, LOAD_EAX, WORDOP, POP_RBX)                    \
    TPL(JIT_##OPNAME##INF, "PPPPP", 1, WORD_N, TRUNC_S, WORDOP, POP_RBX)                  \
    TPL(JIT_##OPNAME##IXF, "PPPP", 1, WORD_X, TRUNC_S, WORDOP, POP_RBX)                   \
    TPL(JIT_##OPNAME##FNI, "PPP", 1, WORD_N, MOV_RAX, FILD_RAX, FLOATI FSTP_RBX, POP_RBX) \
    TPL(JIT_##OPNAME##FXI, "PP", 1, WORD_X, MOV_RAX, FILD_RAX, FLOATI FSTP_RBX, POP_RBX)  \
    TPL(JIT_##OPNAME##FNF, "PPP", 1, WORD_N, FLOATF, POP_RBX)                             \
    TPL(JIT_##OPNAME##FXF, "PP", 1, WORD_X, FLOATF, POP_RBX)

// float element from a float value: `=` copies the bits; `+=` / `-=` go through ST
#define COPY_F LOAD_EAX, ST_WORD
#define ADD_F MOV_RAX, FLD_RAX, FADD_RBX, FSTP_RBX
#define SUB_F MOV_RAX, FLD_RAX, FSUBR_RBX, FSTP_RBX
#define NOTHING
#define ADD_I FADD_RBX,
#define SUB_I FSUBR_RBX,
STORE_SET(STORE, ST_BYTE, ST_WORD, NOTHING, COPY_F)
STORE_SET(ADDTO, ADD_BYTE, ADD_WORD, ADD_I, ADD_F)
STORE_SET(SUBFROM, SUB_BYTE, SUB_WORD, SUB_I, SUB_F)

// ---- 12. struct field stores -----------------------------------------------------
// eax := index * K1 (words); the field is at [field + rax*4]
TPL(JIT_FIELDSTOREF, "KPP", 1, IMUL_EAX_K, PUSH_RBX, PUSH_RCX, MOV_RBX, 0x8B, 0x0B, MOV_RBX, 0x89, 0x0C, 0x83, POP_RCX,
    POP_RBX)  // mov ecx,[rbx]; mov [rbx+rax*4],ecx
TPL(JIT_FIELDSTOREI, "KPP", 1, IMUL_EAX_K, PUSH_RBX, MOV_RBX, FLD_RBX, MOV_RBX, 0xDB, 0x0C, 0x83, POP_RBX)
TPL(JIT_FIELDADDF, "KPP", 1, IMUL_EAX_K, PUSH_RBX, MOV_RBX, FLD_RBX, MOV_RBX, 0xD8, AT_RBX_RAX4, 0xD9, 0x1C, 0x83,
    POP_RBX)
TPL(JIT_FIELDADDI, "KPP", 1, IMUL_EAX_K, PUSH_RBX, MOV_RBX, FLD_RBX, MOV_RBX, 0xDA, AT_RBX_RAX4, 0xDB, 0x0C, 0x83,
    POP_RBX)
TPL(JIT_FIELDSUBF, "KPP", 1, IMUL_EAX_K, PUSH_RBX, MOV_RBX, LEA_RBX_RAX4, MOV_RAX, FLD_RBX, FSUB_RAX, FSTP_RBX, POP_RBX)
TPL(JIT_FIELDSUBI, "KPP", 1, IMUL_EAX_K, PUSH_RBX, MOV_RBX, LEA_RBX_RAX4, MOV_RAX, FILD_RBX, FSUB_RAX, FISTTP_RBX,
    POP_RBX)

// ---- the table ------------------------------------------------------------------

namespace {

// The templates that can be found by name. One left out can still be emitted through its own
// constant, but findJitTemplate returns null for it. Entries must not be null, as the search reads
// the name of each one; their order has no effect on which one is found.
const JitTemplate* const kTable[] = {
    &JIT_CALLINT,     &JIT_CALLFLOAT,   &JIT_RESULTI,    &JIT_RESULTIF,   &JIT_RESULTIS,   &JIT_RESULTF,
    &JIT_RESULTFI,    &JIT_LOADEAX,     &JIT_MOVII,      &JIT_MOVIF,      &JIT_MOVFI,      &JIT_MOVFF,
    &JIT_MOVIK,       &JIT_MOVIFK,      &JIT_MOVFIK,     &JIT_MOVFK,      &JIT_SETCELLK,   &JIT_MOVPTRK,
    &JIT_ADDFFF,      &JIT_ADDFFI,      &JIT_ADDFIF,     &JIT_ADDFII,     &JIT_SUBFFF,     &JIT_SUBFFI,
    &JIT_MULFFF,      &JIT_MULFFI,      &JIT_MULFIF,     &JIT_MULFII,     &JIT_DIVFFF,     &JIT_DIVFFI,
    &JIT_DIVFIF,      &JIT_DIVFII,      &JIT_SHLFII,     &JIT_SARFII,     &JIT_ADDIII,     &JIT_SUBIII,
    &JIT_MULIII,      &JIT_DIVIII,      &JIT_MODIII,     &JIT_ADDIFF,     &JIT_ADDIFI,     &JIT_ADDIIF,
    &JIT_MULIFF,      &JIT_MULIFI,      &JIT_MULIIF,     &JIT_SHLIII,     &JIT_SARIII,     &JIT_ABSFF,
    &JIT_ABSFI,       &JIT_SINFF,       &JIT_SINFI,      &JIT_COSFF,      &JIT_COSFI,      &JIT_TANFF,
    &JIT_TANFI,       &JIT_SQRTFF,      &JIT_SQRTFI,     &JIT_FSINF,      &JIT_FSINQF,     &JIT_FCOSF,
    &JIT_FCOSQF,      &JIT_SFSIN,       &JIT_SFSINQ,     &JIT_SFCOS,      &JIT_SFCOSQ,     &JIT_ELEMFI,
    &JIT_ELEMIF,      &JIT_ELEMII,      &JIT_ELEMFF,     &JIT_PELEMFI,    &JIT_PELEMFF,    &JIT_PELEMII,
    &JIT_PELEMIF,     &JIT_CELEMI,      &JIT_CELEMF,     &JIT_SFIELDFI,   &JIT_SFIELDFF,   &JIT_SFIELDII,
    &JIT_SFIELDIF,    &JIT_FIELDFI,     &JIT_FIELDFF,    &JIT_FIELDII,    &JIT_FIELDIF,    &JIT_PSFIELDFI,
    &JIT_PSFIELDFF,   &JIT_PSFIELDII,   &JIT_PSFIELDIF,  &JIT_PFIELDFI,   &JIT_PFIELDFF,   &JIT_PFIELDII,
    &JIT_PFIELDIF,    &JIT_SPOP,        &JIT_SLOADF,     &JIT_SLOADI,     &JIT_SSTOREF,    &JIT_STRUNC,
    &JIT_SADDF,       &JIT_SSUBF,       &JIT_SMULF,      &JIT_SDIVF,      &JIT_SADDI,      &JIT_SSUBI,
    &JIT_SMULI,       &JIT_SDIVI,       &JIT_SADDP,      &JIT_SSUBP,      &JIT_SMULP,      &JIT_SDIVP,
    &JIT_SABS,        &JIT_SSIN,        &JIT_SCOS,       &JIT_SSQRT,      &JIT_SABSI,      &JIT_SSINI,
    &JIT_SCOSI,       &JIT_SSQRTI,      &JIT_SELEMI,     &JIT_SELEMF,     &JIT_SPELEMI,    &JIT_SPELEMF,
    &JIT_SCELEM,      &JIT_SSFIELDI,    &JIT_SSFIELDF,   &JIT_SPSFIELDI,  &JIT_SPSFIELDF,  &JIT_SPFIELDI,
    &JIT_SPFIELDF,    &JIT_ADDTOF,      &JIT_ADDTOI,     &JIT_SUBFROMF,   &JIT_SUBFROMI,   &JIT_EQII,
    &JIT_NEII,        &JIT_GTII,        &JIT_LTII,       &JIT_GEII,       &JIT_LEII,       &JIT_EQIK,
    &JIT_NEIK,        &JIT_GTIK,        &JIT_LTIK,       &JIT_GEIK,       &JIT_LEIK,       &JIT_GTS,
    &JIT_LTS,         &JIT_GES,         &JIT_LES,        &JIT_AND,        &JIT_OR,         &JIT_CONDRESULT,
    &JIT_STORECNI,    &JIT_STORECXI,    &JIT_STORECNF,   &JIT_STORECXF,   &JIT_STOREINI,   &JIT_STOREIXI,
    &JIT_STOREINF,    &JIT_STOREIXF,    &JIT_STOREFNI,   &JIT_STOREFXI,   &JIT_STOREFNF,   &JIT_STOREFXF,
    &JIT_ADDTOCNI,    &JIT_ADDTOCXI,    &JIT_ADDTOCNF,   &JIT_ADDTOCXF,   &JIT_ADDTOINI,   &JIT_ADDTOIXI,
    &JIT_ADDTOINF,    &JIT_ADDTOIXF,    &JIT_ADDTOFNI,   &JIT_ADDTOFXI,   &JIT_ADDTOFNF,   &JIT_ADDTOFXF,
    &JIT_SUBFROMCNI,  &JIT_SUBFROMCXI,  &JIT_SUBFROMCNF, &JIT_SUBFROMCXF, &JIT_SUBFROMINI, &JIT_SUBFROMIXI,
    &JIT_SUBFROMINF,  &JIT_SUBFROMIXF,  &JIT_SUBFROMFNI, &JIT_SUBFROMFXI, &JIT_SUBFROMFNF, &JIT_SUBFROMFXF,
    &JIT_FIELDSTOREF, &JIT_FIELDSTOREI, &JIT_FIELDADDF,  &JIT_FIELDADDI,  &JIT_FIELDSUBF,  &JIT_FIELDSUBI,
};

}  // namespace

// Hands out the static table itself, so there is nothing for the caller to free. The table has no
// end marker, so its length comes only through `count`, which may be null when it is not wanted.
const JitTemplate* const* jitTemplateTable(int* count)
{
    if (count != nullptr) *count = static_cast<int>(sizeof kTable / sizeof kTable[0]);
    return kTable;
}

// Compares the whole name, case and JIT_ prefix included, because TPL builds the stored name from
// the identifier. An unknown or null name gives null.
const JitTemplate* findJitTemplate(const char* name)
{
    if (name == nullptr) return nullptr;
    for (const JitTemplate* t : kTable)
        if (std::strcmp(t->name, name) == 0) return t;
    return nullptr;
}

const JitTemplate* jitArrayStoreTemplate(int op, char element, char indexForm, char value)
{
    // The axes are operation, element, index form and value, in that order. The numbers assigned
    // to the letters below must follow the same order, or a template of the wrong type is returned
    // without any error.
    static const JitTemplate* const kStores[3][3][2][2] = {
        {{{&JIT_STORECNI, &JIT_STORECNF}, {&JIT_STORECXI, &JIT_STORECXF}},
         {{&JIT_STOREINI, &JIT_STOREINF}, {&JIT_STOREIXI, &JIT_STOREIXF}},
         {{&JIT_STOREFNI, &JIT_STOREFNF}, {&JIT_STOREFXI, &JIT_STOREFXF}}},
        {{{&JIT_ADDTOCNI, &JIT_ADDTOCNF}, {&JIT_ADDTOCXI, &JIT_ADDTOCXF}},
         {{&JIT_ADDTOINI, &JIT_ADDTOINF}, {&JIT_ADDTOIXI, &JIT_ADDTOIXF}},
         {{&JIT_ADDTOFNI, &JIT_ADDTOFNF}, {&JIT_ADDTOFXI, &JIT_ADDTOFXF}}},
        {{{&JIT_SUBFROMCNI, &JIT_SUBFROMCNF}, {&JIT_SUBFROMCXI, &JIT_SUBFROMCXF}},
         {{&JIT_SUBFROMINI, &JIT_SUBFROMINF}, {&JIT_SUBFROMIXI, &JIT_SUBFROMIXF}},
         {{&JIT_SUBFROMFNI, &JIT_SUBFROMFNF}, {&JIT_SUBFROMFXI, &JIT_SUBFROMFXF}}},
    };
    const int e = element == 'C' ? 0 : element == 'I' ? 1 : element == 'F' ? 2 : -1;
    const int x = indexForm == 'N' ? 0 : indexForm == 'X' ? 1 : -1;
    const int v = value == 'I' ? 0 : value == 'F' ? 1 : -1;
    // Has to come before the table access, since an unknown letter was mapped to -1.
    if (op < 0 || op > 2 || e < 0 || x < 0 || v < 0) return nullptr;
    return kStores[op][e][x][v];
}

// ---- copy and patch ----------------------------------------------------------------

int jitTemplateLength(const JitTemplate& tpl)
{
    // Measures the code without its final terminator, so templates copied one behind another run
    // on into the next. In JIT_SFIELDII the first 0xC3 is an operand byte at offset 17 and the
    // second is the terminator at 41, so its length is 41. The scan runs over the unpatched
    // template, so patched-in values cannot disturb the count.
    int seen = 0;
    for (int i = 0; i < tpl.size; i++) {
        if (tpl.bytes[i] != kJitReturn) continue;
        if (++seen == tpl.terminators) return i;
    }
    return tpl.size > 0 ? tpl.size - 1 : 0;  // not reached: every template ends with its terminator
}

int copyJitTemplate(ScriptFunction* function, uint8_t* out, int capacity, const JitTemplate& tpl)
{
    const int length = jitTemplateLength(tpl);
    // Checked before anything is written, so a template that does not fit leaves the buffer as it
    // was. A length equal to the capacity still fits.
    if (out == nullptr || length > capacity) return -1;
    std::memcpy(out, tpl.bytes, static_cast<size_t>(length));
    // The cursor is an offset into the copy just made, so the patch calls for one copy must come
    // before the next copy made with the same function.
    function->patchCursor = 0;
    return length;
}

namespace {

// Finds the next placeholder of the given width at or after the function's cursor, overwrites it
// and moves the cursor behind it. Starting there keeps an inserted value that happens to look like
// a placeholder from being patched again. In JIT_MOVIK the address goes in at offset 2 and the
// cursor moves to 10, then the constant goes in at 12 and the cursor moves to 16.
bool patchWidth(ScriptFunction* function, uint8_t* code, int length, uint64_t value, int width)
{
    uint8_t pattern[8];
    const uint64_t placeholder = width == 8 ? kJitPlaceholder8 : kJitPlaceholder4;
    // Lowest byte first, the order in which x86 keeps an immediate in the code.
    for (int i = 0; i < width; i++) pattern[i] = static_cast<uint8_t>(placeholder >> (8 * i));
    // Steps by single bytes because immediates follow opcodes of varying length and have no
    // alignment. A cursor too close to the end leaves no room for a match, and the loop does not
    // run.
    for (int64_t o = function->patchCursor; o + width <= length; o++) {
        if (std::memcmp(code + o, pattern, static_cast<size_t>(width)) != 0) continue;
        for (int i = 0; i < width; i++) code[o + i] = static_cast<uint8_t>(value >> (8 * i));
        function->patchCursor = static_cast<uint32_t>(o + width);
        return true;
    }
    // Neither the code nor the cursor has changed when no placeholder was found.
    return false;
}

}  // namespace

// Fills the next eight-byte placeholder, passing over any four-byte ones before it; those can then
// no longer be reached without a new copy.
bool patchJitPlaceholder(ScriptFunction* function, uint8_t* code, int length, uint64_t value)
{
    return patchWidth(function, code, length, value, 8);
}

// Valid only once the eight-byte placeholders that stand earlier in the code are filled. Called
// first on JIT_MOVIK, it would match at offset 6, inside the address.
bool patchJitPlaceholder4(ScriptFunction* function, uint8_t* code, int length, uint32_t value)
{
    return patchWidth(function, code, length, value, 4);
}

uint32_t jitFloatBits(float value) { return std::bit_cast<uint32_t>(value); }

// Copies a template and fills its placeholders from `values` in the sequence given by its order
// string, P for eight bytes and K for four. Returns the number of bytes written, or -1.
int emitJitTemplateValues(ScriptFunction* function, uint8_t* out, int capacity, const JitTemplate& tpl,
                          const uint64_t* values, int count)
{
    // The negative test comes first because the cast would turn a negative count into a huge one.
    // A wrong number of values is refused before any byte is copied.
    if (count < 0 || std::strlen(tpl.order) != static_cast<size_t>(count)) return -1;
    const int length = copyJitTemplate(function, out, capacity, tpl);
    if (length < 0) return -1;
    for (int i = 0; i < count; i++) {
        // A K value keeps its low 32 bits, so a negative int or a float's bit pattern passes
        // through unchanged.
        const bool done = tpl.order[i] == 'P'
                              ? patchJitPlaceholder(function, out, length, values[i])
                              : patchJitPlaceholder4(function, out, length, static_cast<uint32_t>(values[i]));
        // The template has already been copied by now, so after this failure the bytes at `out`
        // are partly patched and must not be run.
        if (!done) return -1;  // a table entry whose order does not match its bytes
    }
    return length;
}

int emitJitTemplate(ScriptFunction* function, uint8_t* out, int capacity, const JitTemplate& tpl,
                    std::initializer_list<JitValue> values)
{
    // Room for more values than the longest order string above needs, the 19 of JIT_FCOSF. A
    // template with more than 24 placeholders would need a larger array here.
    uint64_t bits[24];
    // Refuses an oversized list before the loop writes past the array. A list that fits but has
    // the wrong length is caught in emitJitTemplateValues.
    if (values.size() > sizeof bits / sizeof bits[0]) return -1;
    int n = 0;
    for (const JitValue& v : values) bits[n++] = v.bits;
    return emitJitTemplateValues(function, out, capacity, tpl, bits, n);
}
