// Test tooling for generated code: building a fragment from templates, running it
// in sealed executable memory through a call that checks the registers a fragment
// must keep, and reading the FPU stack depth.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/exec_memory.h"
#include "script/compiler/script_machine.h"
#include "script/native_code/jit_emit.h"
#include "script/native_code/jit_templates.h"

extern "C" {
// Registers after the fragment ran: rbx rcx rdx rsi rdi rbp r8 .. r15.
inline uint64_t jitTestRegs[14];
int32_t jitTestCall(const void* code);
// A native that records RSP mod 16 at its entry (8 for a call made with RSP
// 16-byte aligned) and returns 5.
inline uint64_t jitProbeRsp;
int32_t jitAlignProbe(ScriptVariable* params);
}

// Calls `code` with every register but RAX set to a known value, stores the
// registers found after the call in jitTestRegs and returns EAX. The fragment is
// entered with RSP = 8 (mod 16), as a C++ call enters it. The symbols are weak
// and the variables inline: several test files of one program include this.
asm(R"(
    .intel_syntax noprefix
    .text
    .weak jitTestCall
    .type jitTestCall, @function
jitTestCall:
    push rbp
    push rbx
    push r12
    push r13
    push r14
    push r15
    sub rsp, 8
    mov rax, rdi
    mov rbx, 0x1001
    mov rcx, 0x1002
    mov rdx, 0x1003
    mov rsi, 0x1004
    mov rdi, 0x1005
    mov rbp, 0x1006
    mov r8, 0x1008
    mov r9, 0x1009
    mov r10, 0x100A
    mov r11, 0x100B
    mov r12, 0x100C
    mov r13, 0x100D
    mov r14, 0x100E
    mov r15, 0x100F
    call rax
    mov QWORD PTR jitTestRegs[rip], rbx
    mov QWORD PTR jitTestRegs[rip + 8], rcx
    mov QWORD PTR jitTestRegs[rip + 16], rdx
    mov QWORD PTR jitTestRegs[rip + 24], rsi
    mov QWORD PTR jitTestRegs[rip + 32], rdi
    mov QWORD PTR jitTestRegs[rip + 40], rbp
    mov QWORD PTR jitTestRegs[rip + 48], r8
    mov QWORD PTR jitTestRegs[rip + 56], r9
    mov QWORD PTR jitTestRegs[rip + 64], r10
    mov QWORD PTR jitTestRegs[rip + 72], r11
    mov QWORD PTR jitTestRegs[rip + 80], r12
    mov QWORD PTR jitTestRegs[rip + 88], r13
    mov QWORD PTR jitTestRegs[rip + 96], r14
    mov QWORD PTR jitTestRegs[rip + 104], r15
    add rsp, 8
    pop r15
    pop r14
    pop r13
    pop r12
    pop rbx
    pop rbp
    ret

    .weak jitAlignProbe
    .type jitAlignProbe, @function
jitAlignProbe:
    mov rax, rsp
    and rax, 15
    mov QWORD PTR jitProbeRsp[rip], rax
    mov eax, 5
    ret
    .att_syntax prefix
)");

namespace {

// Registers a fragment must keep: all but RAX. A fragment that calls a native keeps
// only those the native keeps (rbx, rbp, r12 .. r15) plus what it saves itself.
inline bool registersKept(bool callsNative)
{
    static const uint64_t kExpected[14] = {0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1008,
                                           0x1009, 0x100A, 0x100B, 0x100C, 0x100D, 0x100E, 0x100F};
    // With a call: rcx, rdx, rsi, r8 .. r11 belong to the callee.
    static const bool kCalleeMay[14] = {false, true, true, true,  false, false, true,
                                        true,  true, true, false, false, false, false};
    for (int i = 0; i < 14; i++) {
        if (callsNative && kCalleeMay[i]) continue;
        if (jitTestRegs[i] != kExpected[i]) return false;
    }
    return true;
}

// Entries in use on the x87 register stack.
inline int fpuDepth()
{
    uint8_t env[28];
    asm volatile("fnstenv %0; fldenv %0" : "=m"(env));
    const uint16_t tags = static_cast<uint16_t>(env[8] | (env[9] << 8));
    int used = 0;
    for (int r = 0; r < 8; r++)
        if (((tags >> (2 * r)) & 3) != 3) used++;
    return used;
}

// A code body under construction.
struct JitCode {
    ScriptFunction* function = new ScriptFunction();
    std::vector<uint8_t> bytes;
    ~JitCode() { delete function; }
    JitCode& add(const JitTemplate& tpl, std::initializer_list<JitValue> values)
    {
        uint8_t tmp[1024];
        const int n = emitJitTemplate(function, tmp, sizeof tmp, tpl, values);
        EXPECT_GT(n, 0) << tpl.name;
        if (n > 0) bytes.insert(bytes.end(), tmp, tmp + n);
        return *this;
    }
    JitCode& raw(std::initializer_list<uint8_t> b)
    {
        bytes.insert(bytes.end(), b);
        return *this;
    }
};

// A fragment in sealed executable memory: wrap, body, unwrap, return.
struct JitFragment {
    void* block = nullptr;
    size_t size = 0;
    explicit JitFragment(const std::vector<uint8_t>& body) : JitFragment(body.data(), body.size()) {}
    JitFragment(const uint8_t* body, size_t length)
    {
        size = length + kJitWrapBytes + 1;
        block = allocExecMemory(size);
        EXPECT_NE(block, nullptr);
        if (block == nullptr) return;
        uint8_t* p = static_cast<uint8_t*>(block);
        std::memcpy(p, kJitWrapEnter, sizeof kJitWrapEnter);
        if (length > 0) std::memcpy(p + sizeof kJitWrapEnter, body, length);
        std::memcpy(p + sizeof kJitWrapEnter + length, kJitWrapLeave, sizeof kJitWrapLeave);
        p[size - 1] = kJitReturn;
        EXPECT_TRUE(sealExecMemory(block, size));
    }
    ~JitFragment() { releaseExecMemory(block, size); }
    JitFragment(const JitFragment&) = delete;
    JitFragment& operator=(const JitFragment&) = delete;
    int32_t run() const { return block != nullptr ? jitTestCall(block) : 0; }
};

inline int32_t runCode(const JitCode& code, bool callsNative = false)
{
    const int before = fpuDepth();
    JitFragment fragment(code.bytes);
    const int32_t eax = fragment.run();
    EXPECT_TRUE(registersKept(callsNative));
    EXPECT_EQ(fpuDepth(), before) << "the FPU stack changed depth";
    return eax;
}

}  // namespace

// The temporaries the emitters write, as a compile gives a function (freed
// with the function).
inline void allocJitTestTemps(ScriptFunction* f)
{
    f->floatTemps = static_cast<float*>(std::calloc(kJitTempCells, sizeof(float)));
    f->intTemps = static_cast<int32_t*>(std::calloc(kJitTempCells, sizeof(int32_t)));
    f->boolTemps = static_cast<uint8_t*>(std::calloc(kJitTempCells, 1));
}
