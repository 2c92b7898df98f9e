// Machine-code templates of the native back end: every template as bytes, the
// copy-and-patch routines that turn a template into code, and the constants
// the templates address.
//
// A template is x86-64 code ending with the return byte 0xC3. It operates on
// memory cells at absolute addresses given by placeholders: the 8-byte value
// 0x1122334455667788 (a 64-bit immediate or the absolute address of a move
// to or from EAX) and the 4-byte value 0x11223344 (a 32-bit immediate). The
// `order` text of a template lists its placeholders in the order they stand in
// the bytes: 'P' for an 8-byte one, 'K' for a 4-byte one. A template keeps
// every general register except RAX (RBX, RCX, RDX and RDI are pushed and
// popped around their use) and leaves the FPU stack as its description says.
//
// Calling convention (System V x86-64): the call templates pass the callee's
// parameter cells in RDI and reserve no home area for the callee. They push
// one register before the call, so they must be entered with RSP = 8
// (mod 16). A fragment is entered with RSP = 8 (mod 16) (its caller's call pushed
// the return address); wrapping its body between kJitWrapEnter and
// kJitWrapLeave (16 bytes reserved) keeps that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "script/compiler/script_machine.h"

constexpr uint64_t kJitPlaceholder8 = 0x1122334455667788ull;
constexpr uint32_t kJitPlaceholder4 = 0x11223344u;
constexpr uint8_t kJitReturn = 0xC3;

struct JitTemplate {
    const char* name;      // "JIT_MOVII"
    const uint8_t* bytes;  // machine code, terminator included
    uint16_t size;         // bytes including the terminator
    uint8_t terminators;   // 2 when an instruction inside holds a 0xC3 byte
    const char* order;     // placeholders in byte order: "PPP", "PKPP", ""
};

// Wrap bytes of a fragment: sub rsp,16 on entry and add rsp,16 before the final
// return keep RSP 16-byte aligned at every call a template makes.
inline constexpr uint8_t kJitWrapEnter[4] = {0x48, 0x83, 0xEC, 0x10};
inline constexpr uint8_t kJitWrapLeave[4] = {0x48, 0x83, 0xC4, 0x10};
constexpr int kJitWrapBytes = 8;

// ---- working cells and constants the templates address ---------------------
// Some templates take the address of a working cell: a float native's result,
// a float value truncated for an element store, the fast sine's cells. Code
// the back end compiles uses the cells of its function (ScriptFunction::
// nativeScratch), which the code of another function, maybe running on another
// thread, never touches. These per-thread cells serve code patched by hand
// from the templates (tools and tests) and run on the thread that made it.
extern thread_local float jitFloatResultCell;  // a float native's result, from XMM0
extern thread_local int32_t jitStoreScratch;   // element stores truncate a float value here
extern thread_local float jitSineWork;         // fast sine working cells
extern thread_local float jitSineReduced;
extern thread_local int32_t jitSineQuadrant;
// Constants, never written.
extern const float jitPi;        // bits 0x40490FDB
extern const float jitSineP;     // 0.225
extern const float jitSineB;     // 4 / pi
extern const float jitSineC;     // -4 / pi^2
extern const float jitCosPhase;  // -pi/2 (-1.5707964)

// ---- the template table ------------------------------------------------------
// Calls and results
extern const JitTemplate JIT_CALLINT, JIT_CALLFLOAT, JIT_RESULTI, JIT_RESULTIF, JIT_RESULTIS, JIT_RESULTF, JIT_RESULTFI,
    JIT_LOADEAX;
// Copies and constants
extern const JitTemplate JIT_MOVII, JIT_MOVIF, JIT_MOVFI, JIT_MOVFF, JIT_MOVIK, JIT_MOVIFK, JIT_MOVFIK, JIT_MOVFK,
    JIT_SETCELLK, JIT_MOVPTRK;
// Float arithmetic, cell form
extern const JitTemplate JIT_ADDFFF, JIT_ADDFFI, JIT_ADDFIF, JIT_ADDFII, JIT_SUBFFF, JIT_SUBFFI, JIT_MULFFF, JIT_MULFFI,
    JIT_MULFIF, JIT_MULFII, JIT_DIVFFF, JIT_DIVFFI, JIT_DIVFIF, JIT_DIVFII, JIT_SHLFII, JIT_SARFII;
// Int arithmetic
extern const JitTemplate JIT_ADDIII, JIT_SUBIII, JIT_MULIII, JIT_DIVIII, JIT_MODIII, JIT_ADDIFF, JIT_ADDIFI, JIT_ADDIIF,
    JIT_MULIFF, JIT_MULIFI, JIT_MULIIF, JIT_SHLIII, JIT_SARIII;
// Intrinsic functions, cell form
extern const JitTemplate JIT_ABSFF, JIT_ABSFI, JIT_SINFF, JIT_SINFI, JIT_COSFF, JIT_COSFI, JIT_TANFF, JIT_TANFI,
    JIT_SQRTFF, JIT_SQRTFI;
// Fast sine and cosine
extern const JitTemplate JIT_FSINF, JIT_FSINQF, JIT_FCOSF, JIT_FCOSQF, JIT_SFSIN, JIT_SFSINQ, JIT_SFCOS, JIT_SFCOSQ;
// Array element reads
extern const JitTemplate JIT_ELEMFI, JIT_ELEMIF, JIT_ELEMII, JIT_ELEMFF, JIT_PELEMFI, JIT_PELEMFF, JIT_PELEMII,
    JIT_PELEMIF, JIT_CELEMI, JIT_CELEMF;
// Struct field reads
extern const JitTemplate JIT_SFIELDFI, JIT_SFIELDFF, JIT_SFIELDII, JIT_SFIELDIF, JIT_FIELDFI, JIT_FIELDFF, JIT_FIELDII,
    JIT_FIELDIF, JIT_PSFIELDFI, JIT_PSFIELDFF, JIT_PSFIELDII, JIT_PSFIELDIF, JIT_PFIELDFI, JIT_PFIELDFF, JIT_PFIELDII,
    JIT_PFIELDIF;
// FPU stack form (JIT_SPOP drops the top entry: a float call's unused result)
extern const JitTemplate JIT_SLOADF, JIT_SLOADI, JIT_SSTOREF, JIT_STRUNC, JIT_SADDF, JIT_SSUBF, JIT_SMULF, JIT_SDIVF,
    JIT_SADDI, JIT_SSUBI, JIT_SMULI, JIT_SDIVI, JIT_SADDP, JIT_SSUBP, JIT_SMULP, JIT_SDIVP, JIT_SABS, JIT_SSIN,
    JIT_SCOS, JIT_SSQRT, JIT_SABSI, JIT_SSINI, JIT_SCOSI, JIT_SSQRTI, JIT_SELEMI, JIT_SELEMF, JIT_SPELEMI, JIT_SPELEMF,
    JIT_SCELEM, JIT_SSFIELDI, JIT_SSFIELDF, JIT_SPSFIELDI, JIT_SPSFIELDF, JIT_SPFIELDI, JIT_SPFIELDF, JIT_ADDTOF,
    JIT_ADDTOI, JIT_SUBFROMF, JIT_SUBFROMI, JIT_SPOP;
// Conditions
extern const JitTemplate JIT_EQII, JIT_NEII, JIT_GTII, JIT_LTII, JIT_GEII, JIT_LEII, JIT_EQIK, JIT_NEIK, JIT_GTIK,
    JIT_LTIK, JIT_GEIK, JIT_LEIK, JIT_GTS, JIT_LTS, JIT_GES, JIT_LES, JIT_AND, JIT_OR, JIT_CONDRESULT;
// Array element stores: operator (STORE =, ADDTO +=, SUBFROM -=), element
// (C char, I int, F float), index (N in a cell, X in EAX), value (I, F).
extern const JitTemplate JIT_STORECNI, JIT_STORECXI, JIT_STORECNF, JIT_STORECXF, JIT_STOREINI, JIT_STOREIXI,
    JIT_STOREINF, JIT_STOREIXF, JIT_STOREFNI, JIT_STOREFXI, JIT_STOREFNF, JIT_STOREFXF, JIT_ADDTOCNI, JIT_ADDTOCXI,
    JIT_ADDTOCNF, JIT_ADDTOCXF, JIT_ADDTOINI, JIT_ADDTOIXI, JIT_ADDTOINF, JIT_ADDTOIXF, JIT_ADDTOFNI, JIT_ADDTOFXI,
    JIT_ADDTOFNF, JIT_ADDTOFXF, JIT_SUBFROMCNI, JIT_SUBFROMCXI, JIT_SUBFROMCNF, JIT_SUBFROMCXF, JIT_SUBFROMINI,
    JIT_SUBFROMIXI, JIT_SUBFROMINF, JIT_SUBFROMIXF, JIT_SUBFROMFNI, JIT_SUBFROMFXI, JIT_SUBFROMFNF, JIT_SUBFROMFXF;
// Struct field stores (index in EAX, value in a float cell)
extern const JitTemplate JIT_FIELDSTOREF, JIT_FIELDSTOREI, JIT_FIELDADDF, JIT_FIELDADDI, JIT_FIELDSUBF, JIT_FIELDSUBI;

// The store template of an operator (0 =, 1 +=, 2 -=), element type ('C', 'I',
// 'F'), index form ('N', 'X') and value type ('I', 'F'); null for other letters.
const JitTemplate* jitArrayStoreTemplate(int op, char element, char indexForm, char value);

// Every template, in table order; count in *count.
const JitTemplate* const* jitTemplateTable(int* count);
// The template of a name, null when none.
const JitTemplate* findJitTemplate(const char* name);

// ---- copy and patch -----------------------------------------------------------
// Length of a template's code: the bytes before its first 0xC3, or before its
// second one for the templates whose multiply holds a 0xC3.
int jitTemplateLength(const JitTemplate& tpl);
// Copies the template's code (without its terminator) to `out`, which holds
// `capacity` bytes, and sets the function's patchCursor to 0. Returns the bytes
// copied, or -1 (nothing written) when they do not fit.
int copyJitTemplate(ScriptFunction* function, uint8_t* out, int capacity, const JitTemplate& tpl);
// Seeks, from patchCursor and below `length`, the next 8-byte placeholder of
// `code` and writes `value` there (little-endian); patchCursor moves past it.
// Nothing changes when none is found. True when patched.
bool patchJitPlaceholder(ScriptFunction* function, uint8_t* code, int length, uint64_t value);
// The same for the next 4-byte placeholder and a 32-bit value.
bool patchJitPlaceholder4(ScriptFunction* function, uint8_t* code, int length, uint32_t value);

// One patch value; pointers and ints convert implicitly.
struct JitValue {
    uint64_t bits;
    JitValue(const void* p) : bits(reinterpret_cast<uintptr_t>(p)) {}
    JitValue(int32_t v) : bits(static_cast<uint32_t>(v)) {}
    JitValue(uint32_t v) : bits(v) {}
    JitValue(uint64_t v) : bits(v) {}
};
// Bits of a float as a 4-byte patch value.
uint32_t jitFloatBits(float value);

// Copies `tpl` to out (room for `capacity` bytes) and patches `values` in the
// template's placeholder order (8 bytes for 'P', the low 4 bytes for 'K').
// Returns the bytes written, or -1 (nothing written) when the code does not
// fit or the number of values differs from the template's placeholders.
int emitJitTemplate(ScriptFunction* function, uint8_t* out, int capacity, const JitTemplate& tpl,
                    std::initializer_list<JitValue> values);
// The same with `count` values in an array.
int emitJitTemplateValues(ScriptFunction* function, uint8_t* out, int capacity, const JitTemplate& tpl,
                          const uint64_t* values, int count);
