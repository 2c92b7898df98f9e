// The native back end: wrapping and allocating fragments, the native-code
// closures on hand-made lines and fragments, gathering into the sealed code
// block and its release, the stack alignment seen by a native called from a
// fragment, and on whole programs: merged runs, element stores, conditions,
// call statements and the FPU stack left as it was.
#include "script/native_code/jit_backend.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bindings/script_bindings.h"
#include "platform/exec_memory.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/script_link.h"
#include "script/compiler/script_program_parser.h"
#include "script/driver/compile_driver.h"
#include "script/lowering/statement_lower.h"
#include "script/native_code/jit_emit.h"
#include "script/native_code/jit_templates.h"
#include "script/runtime/run_script.h"
#include "script/runtime/statement_closures.h"
#include "script/trees/expr_tree.h"
#include "script/trees/run_error.h"

// The stack pointer's low four bits at the entry of a native called from a
// fragment; 8 when the call was made with the stack 16-byte aligned.
extern "C" int32_t jitProbeStackBits(ScriptVariable*);
// Written in assembly so that no compiled prologue can move RSP before it is read. A call pushes
// an eight-byte return address, so a caller aligned to 16 gives 8 here. The argument is ignored
// and the result goes back in EAX.
asm(R"(
    .text
    .globl jitProbeStackBits
    .type jitProbeStackBits, @function
jitProbeStackBits:
    mov %rsp, %rax
    and $15, %eax
    ret
    .size jitProbeStackBits, .-jitProbeStackBits
)");

namespace {

// ---- fragments made by hand -----------------------------------------------------

std::vector<uint8_t> templateCode(ScriptFunction* f, const JitTemplate& tpl, std::initializer_list<JitValue> values)
{
    // The buffer is larger than what is kept: the vector is cut to the length the emitter returns.
    // A failed emit is reported without ending the test and yields an empty vector, so a negative
    // length never reaches resize.
    std::vector<uint8_t> out(512);
    const int n = emitJitTemplate(f, out.data(), static_cast<int>(out.size()), tpl, values);
    EXPECT_GT(n, 0) << tpl.name;
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// A heap fragment: the code and its return byte.
void* heapFragment(const std::vector<uint8_t>& code, int32_t* length)
{
    // The block comes from malloc and the caller owns it until the fragment is gathered or freed.
    // The extra byte holds the return, and the reported length counts it: a body of three bytes
    // gives a length of 4.
    uint8_t* p = static_cast<uint8_t*>(std::malloc(code.size() + 1));
    std::memcpy(p, code.data(), code.size());
    p[code.size()] = kJitReturn;
    *length = static_cast<int32_t>(code.size() + 1);
    return p;
}

// A script function with a few locals and its temporaries, made by hand.
struct HandFunction {
    // f only borrows the storage of the vector below, so a resize after attach() leaves f.lines
    // pointing at old memory until attach() runs again.
    ScriptFunction f{};
    std::vector<ScriptLine> lines;
    HandFunction()
    {
        // Initialising comes first, so that nothing it writes can replace the buffers set below.
        initScriptFunction(&f);
        f.name = strdup("hand");
        f.locals = static_cast<ScriptVariable*>(std::calloc(kScriptMaxVariables, sizeof(ScriptVariable)));
        f.localCount = 8;
        // Room for 128 temporaries of each type, zero-filled. The fragments in these tests carry
        // the addresses of such cells inside their code, so the buffers must not move or go away
        // while a fragment can still run.
        f.boolTemps = static_cast<uint8_t*>(std::calloc(128, 1));
        f.intTemps = static_cast<int32_t*>(std::calloc(128, 4));
        f.floatTemps = static_cast<float*>(std::calloc(128, 4));
    }
    // The line pointer is refreshed because a test may have resized the vector without attaching
    // it. The release must come before the frees and while the lines exist, since it also clears
    // the fragment pointers in them; the vector itself is destroyed after this body.
    ~HandFunction()
    {
        f.lines = lines.empty() ? nullptr : lines.data();
        f.lineCount = static_cast<int32_t>(lines.size());
        releaseJitCode(&f);
        std::free(f.name);
        std::free(f.locals);
        std::free(f.boolTemps);
        std::free(f.intTemps);
        std::free(f.floatTemps);
    }
    // Call this after the last resize of the vector and before gathering, which finds the
    // fragments through f.lines and f.lineCount.
    void attach()
    {
        f.lines = lines.data();
        f.lineCount = static_cast<int32_t>(lines.size());
    }
};

TEST(JitFragments, WrapAddsTheStackReserveAroundTheBody)
{
    std::vector<uint8_t> body = {0x90, 0x90, 0x90};
    int32_t length = 0;
    void* fragment = heapFragment(body, &length);
    // Pointer and length are both passed by address and must be read back afterwards, because the
    // wrapped code is longer than the block it started from.
    wrapJitFragment(&fragment, &length);
    // Three body bytes, one return byte and eight wrap bytes make 12. This is an ASSERT because
    // the comparison below reads 12 bytes from the fragment.
    ASSERT_EQ(length, 3 + 1 + kJitWrapBytes);
    // Half of the wrap goes before the body and half between the body and its return byte, so the
    // return stays last.
    const uint8_t expected[] = {0x48, 0x83, 0xEC, 0x10, 0x90, 0x90, 0x90, 0x48, 0x83, 0xC4, 0x10, 0xC3};
    EXPECT_EQ(std::memcmp(fragment, expected, sizeof expected), 0);
    std::free(fragment);

    void* none = nullptr;
    int32_t zero = 0;
    wrapJitFragment(&none, &zero);  // nothing to wrap
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(zero, 0);
}

TEST(JitFragments, AllocatorsRecordTheLengthAndResetTheCounters)
{
    HandFunction h;
    ScriptLine line{};
    // The counters start above zero, so that the reset done by the allocator can be seen.
    h.f.boolTempCount = 3;
    h.f.intTempCount = 4;
    h.f.floatTempCount = 5;
    allocLineFragment(&h.f, &line, 40);
    EXPECT_NE(line.fragment, nullptr);
    EXPECT_EQ(line.fragmentLength, 40);
    EXPECT_EQ(h.f.boolTempCount + h.f.intTempCount + h.f.floatTempCount, 0);
    h.f.intTempCount = 2;
    allocLineIndexFragment(&h.f, &line, 12);
    EXPECT_NE(line.indexFragment, nullptr);
    EXPECT_EQ(line.indexFragmentLength, 12);
    EXPECT_EQ(h.f.intTempCount, 0);
    // This line is a local that the function does not know, so the destructor of HandFunction will
    // not release its fragments.
    std::free(line.fragment);
    std::free(line.indexFragment);
    h.f.floatTempCount = 9;
    resetJitTemps(&h.f);
    EXPECT_EQ(h.f.floatTempCount, 0);
}

// ---- gathering into the code block ------------------------------------------------

TEST(JitCodeBlock, FragmentsArePackedInLineOrderAndTheBlockIsReadExecute)
{
    HandFunction h;
    h.lines.resize(3);
    int32_t cellA = 0, cellB = 0;
    // The address of the cell is written into the code, so the cell must live as long as the
    // fragment may be called.
    h.lines[0].fragment = heapFragment(templateCode(&h.f, JIT_MOVIK, {&cellA, 41}), &h.lines[0].fragmentLength);
    h.lines[2].fragment = heapFragment(templateCode(&h.f, JIT_MOVIK, {&cellB, 42}), &h.lines[2].fragmentLength);
    h.lines[2].indexFragment = heapFragment(templateCode(&h.f, JIT_LOADEAX, {&cellB}), &h.lines[2].indexFragmentLength);
    // Summed before gathering, because gathering raises each of these lengths by the wrap bytes.
    const int32_t bodies = h.lines[0].fragmentLength + h.lines[2].fragmentLength + h.lines[2].indexFragmentLength;
    h.attach();
    gatherJitFragments(&h.f);
    ASSERT_NE(h.f.codeBlock, nullptr);
    EXPECT_EQ(h.f.codeSize, static_cast<uint32_t>(bodies + 3 * kJitWrapBytes));
    EXPECT_EQ(h.f.codeUsed, h.f.codeSize);
    uint8_t* block = static_cast<uint8_t*>(h.f.codeBlock);
    EXPECT_EQ(h.lines[0].fragment, block);
    EXPECT_EQ(h.lines[2].fragment, block + h.lines[0].fragmentLength);
    EXPECT_EQ(h.lines[2].indexFragment, block + h.lines[0].fragmentLength + h.lines[2].fragmentLength);
    EXPECT_EQ(h.lines[1].fragment, nullptr);
    char perms[5] = {};
    // The buffer holds four permission letters and a terminator. The last letter, p, marks a
    // private mapping.
    ASSERT_TRUE(mappingPermissions(block, perms));
    EXPECT_STREQ(perms, "r-xp");
    // This looks beyond the block: no mapping in the whole process may be writable and executable
    // at once.
    EXPECT_FALSE(anyMappingWritableAndExecutable());

    callJitFragment(h.lines[0].fragment);
    callJitFragment(h.lines[2].fragment);
    EXPECT_EQ(cellA, 41);
    EXPECT_EQ(cellB, 42);
    EXPECT_EQ(callJitFragment(h.lines[2].indexFragment), 42);

    releaseJitCode(&h.f);
    EXPECT_EQ(h.f.codeBlock, nullptr);
    EXPECT_EQ(h.f.codeSize, 0u);
    EXPECT_EQ(h.lines[0].fragment, nullptr);
    // The old address is only looked up here, never read or called, since its pages are unmapped.
    EXPECT_FALSE(mappingPermissions(block, perms));  // the whole block is gone
}

TEST(JitCodeBlock, NoFragmentGivesNoBlock)
{
    HandFunction h;
    h.lines.resize(2);
    h.attach();
    gatherJitFragments(&h.f);
    EXPECT_EQ(h.f.codeBlock, nullptr);
    EXPECT_EQ(h.f.codeSize, 0u);
}

TEST(JitCodeBlock, ANativeCalledFromAFragmentSeesAnAlignedStack)
{
    HandFunction h;
    h.lines.resize(1);
    // The probe can return 0 to 15, so -1 left here would mean that the store never ran.
    int32_t result = -1;
    std::vector<uint8_t> code = templateCode(
        &h.f, JIT_CALLINT, {reinterpret_cast<const void*>(&jitProbeStackBits), static_cast<const void*>(h.f.params)});
    // The store follows the call directly, while the returned integer is still in its register.
    // Both pieces are joined before heapFragment, so that there is one return byte, at the very
    // end.
    std::vector<uint8_t> store = templateCode(&h.f, JIT_RESULTI, {&result});
    code.insert(code.end(), store.begin(), store.end());
    h.lines[0].fragment = heapFragment(code, &h.lines[0].fragmentLength);
    h.attach();
    gatherJitFragments(&h.f);
    // Run from the gathered block, so the probe sees the stack as the caller, the wrap and the
    // call template leave it together.
    callJitFragment(h.lines[0].fragment);
    EXPECT_EQ(result, 8);  // the call instruction ran with RSP 16-byte aligned
}

// ---- the native-code closures on hand-made lines --------------------------------------

enum class Target { CharElement, IntElement, FloatElement, IntField, FloatField };
// Says where the closure finds the right-hand value: in the first float temporary, filled by the
// value fragment, or in the int or float cell that the value node points to.
enum class ValueFrom { Fragment, IntLeaf, FloatLeaf };
// Says where the index comes from: the EAX result of the index fragment, or the cell of the index
// node.
enum class IndexFrom { Fragment, Variable };

// The expected values fix where truncation happens. Most int and char targets truncate the value
// first: entry 48 gives 9 - 2 = 7, entry 60 gives 9 - 1 = 8, and entry 47 gives 1 - 2 = -1, stored
// as byte 255. Entry 78 computes in float instead: 9 - 1.5 = 7.5, then 7. Values are floats so
// that one type serves every target.
struct ClosureCase {
    // The position in jitClosureTable. run() also derives the operator from it.
    int entry;
    Target target;
    ValueFrom value;
    IndexFrom index;
    float start;     // the element's value before
    float expected;  // and after
};

// Value 2.75 (fragment), 3 (int leaf) or 1.5 (float leaf); index 2; fields of
// element 2 of a structure array of three elements, three words each.
const ClosureCase kClosureCases[] = {
    {20, Target::CharElement, ValueFrom::Fragment, IndexFrom::Fragment, 9, 2},
    {21, Target::IntElement, ValueFrom::Fragment, IndexFrom::Fragment, 9, 2},
    {22, Target::FloatElement, ValueFrom::Fragment, IndexFrom::Fragment, 9, 2.75f},
    {23, Target::CharElement, ValueFrom::Fragment, IndexFrom::Variable, 9, 2},
    {24, Target::IntElement, ValueFrom::Fragment, IndexFrom::Variable, 9, 2},
    {25, Target::FloatElement, ValueFrom::Fragment, IndexFrom::Variable, 9, 2.75f},
    {26, Target::CharElement, ValueFrom::IntLeaf, IndexFrom::Fragment, 9, 3},
    {27, Target::IntElement, ValueFrom::IntLeaf, IndexFrom::Fragment, 9, 3},
    {28, Target::FloatElement, ValueFrom::IntLeaf, IndexFrom::Fragment, 9, 3},
    {29, Target::CharElement, ValueFrom::FloatLeaf, IndexFrom::Fragment, 9, 1},
    {30, Target::IntElement, ValueFrom::FloatLeaf, IndexFrom::Fragment, 9, 1},
    {31, Target::FloatElement, ValueFrom::FloatLeaf, IndexFrom::Fragment, 9, 1.5f},
    {32, Target::CharElement, ValueFrom::IntLeaf, IndexFrom::Variable, 9, 3},
    {33, Target::IntElement, ValueFrom::IntLeaf, IndexFrom::Variable, 9, 3},
    {34, Target::FloatElement, ValueFrom::IntLeaf, IndexFrom::Variable, 9, 3},
    {35, Target::CharElement, ValueFrom::FloatLeaf, IndexFrom::Variable, 9, 1},
    {36, Target::IntElement, ValueFrom::FloatLeaf, IndexFrom::Variable, 9, 1},
    {37, Target::FloatElement, ValueFrom::FloatLeaf, IndexFrom::Variable, 9, 1.5f},
    {44, Target::CharElement, ValueFrom::Fragment, IndexFrom::Fragment, 255, 1},  // the byte wraps
    {45, Target::IntElement, ValueFrom::Fragment, IndexFrom::Fragment, 9, 11},
    {46, Target::FloatElement, ValueFrom::Fragment, IndexFrom::Fragment, 9, 11.75f},
    {47, Target::CharElement, ValueFrom::Fragment, IndexFrom::Fragment, 1, 255},
    {48, Target::IntElement, ValueFrom::Fragment, IndexFrom::Fragment, 9, 7},
    {49, Target::FloatElement, ValueFrom::Fragment, IndexFrom::Fragment, 9, 6.25f},
    {50, Target::CharElement, ValueFrom::IntLeaf, IndexFrom::Fragment, 9, 12},
    {51, Target::IntElement, ValueFrom::IntLeaf, IndexFrom::Fragment, 9, 12},
    {52, Target::FloatElement, ValueFrom::IntLeaf, IndexFrom::Fragment, 9, 12},
    {53, Target::CharElement, ValueFrom::IntLeaf, IndexFrom::Fragment, 9, 6},
    {54, Target::IntElement, ValueFrom::IntLeaf, IndexFrom::Fragment, 9, 6},
    {55, Target::FloatElement, ValueFrom::IntLeaf, IndexFrom::Fragment, 9, 6},
    {56, Target::CharElement, ValueFrom::FloatLeaf, IndexFrom::Fragment, 9, 10},
    {57, Target::IntElement, ValueFrom::FloatLeaf, IndexFrom::Fragment, 9, 10},
    {58, Target::FloatElement, ValueFrom::FloatLeaf, IndexFrom::Fragment, 9, 10.5f},
    {59, Target::CharElement, ValueFrom::FloatLeaf, IndexFrom::Fragment, 9, 8},
    {60, Target::IntElement, ValueFrom::FloatLeaf, IndexFrom::Fragment, 9, 8},
    {61, Target::FloatElement, ValueFrom::FloatLeaf, IndexFrom::Fragment, 9, 7.5f},
    {62, Target::IntField, ValueFrom::Fragment, IndexFrom::Fragment, 9, 2},
    {63, Target::FloatField, ValueFrom::Fragment, IndexFrom::Fragment, 9, 2.75f},
    {64, Target::IntField, ValueFrom::Fragment, IndexFrom::Fragment, 9, 11},
    {65, Target::FloatField, ValueFrom::Fragment, IndexFrom::Fragment, 9, 11.75f},
    {66, Target::IntField, ValueFrom::Fragment, IndexFrom::Fragment, 9, 7},
    {67, Target::FloatField, ValueFrom::Fragment, IndexFrom::Fragment, 9, 6.25f},
    {68, Target::IntField, ValueFrom::IntLeaf, IndexFrom::Fragment, 9, 3},
    {69, Target::FloatField, ValueFrom::IntLeaf, IndexFrom::Fragment, 9, 3},
    {70, Target::IntField, ValueFrom::IntLeaf, IndexFrom::Fragment, 9, 12},
    {71, Target::FloatField, ValueFrom::IntLeaf, IndexFrom::Fragment, 9, 12},
    {72, Target::IntField, ValueFrom::IntLeaf, IndexFrom::Fragment, 9, 6},
    {73, Target::FloatField, ValueFrom::IntLeaf, IndexFrom::Fragment, 9, 6},
    {74, Target::IntField, ValueFrom::FloatLeaf, IndexFrom::Fragment, 9, 1},
    {75, Target::FloatField, ValueFrom::FloatLeaf, IndexFrom::Fragment, 9, 1.5f},
    {76, Target::IntField, ValueFrom::FloatLeaf, IndexFrom::Fragment, 9, 10},  // trunc(9 + 1.5)
    {77, Target::FloatField, ValueFrom::FloatLeaf, IndexFrom::Fragment, 9, 10.5f},
    {78, Target::IntField, ValueFrom::FloatLeaf, IndexFrom::Fragment, 9, 7},  // trunc(9 - 1.5)
    {79, Target::FloatField, ValueFrom::FloatLeaf, IndexFrom::Fragment, 9, 7.5f},
};

// The locals, the nodes and the line hold pointers into this object, so a bench must stay where it
// was built and must not be copied.
struct ClosureBench {
    HandFunction h;
    int32_t ints[4] = {};
    float floats[4] = {};
    char chars[4] = {};
    float structure[9] = {};  // three elements of three words
    ScriptExprNode indexNode{}, valueNode{}, targetNode{};
    // indexValue is read through its cell when the closure runs, while fragmentIndex becomes a
    // constant in the generated code. Both must therefore be set before run().
    int32_t leafInt = 3, indexValue = 2, fragmentIndex = 2;
    float leafFloat = 1.5f;

    ClosureBench()
    {
        ScriptVariable* v = h.f.locals;
        v[0].type = kVarIntArray, v[0].intData = ints, v[0].count = 4, v[0].rowLength = 1;
        v[1].type = kVarFloatArray, v[1].floatData = floats, v[1].count = 4, v[1].rowLength = 1;
        v[2].type = kVarText, v[2].text = chars, v[2].count = 4;
        // The int and the float view share one storage, so the same word can be tested as either
        // kind of field.
        v[3].type = kVarStruct, v[3].intData = reinterpret_cast<int32_t*>(structure);
        v[3].floatData = structure, v[3].initialBytes = 3;
        h.lines.resize(1);
        h.attach();
    }

    // Builds line 0 for the case and runs its closure; returns the target's value after.
    float run(const ClosureCase& c)
    {
        ScriptLine& line = h.lines[0];
        line = ScriptLine{};
        indexNode = ScriptExprNode{};
        // The index node is prepared in every case, but its cell matters when there is no index
        // fragment.
        indexNode.kind = EXPR_INT_LOCAL;
        indexNode.intCell = &indexValue;
        targetNode = ScriptExprNode{};
        targetNode.link = &indexNode;
        valueNode = ScriptExprNode{};
        // The kind stays the same for leaf values too. What differs between the cases is whether
        // intCell, floatCell or neither is set.
        valueNode.kind = EXPR_SUM;
        line.exprC = &targetNode;
        line.exprA = &valueNode;
        line.ownerFunction = &h.f;
        line.kind = TYPE_OPERATION;
        void* element = nullptr;
        switch (c.target) {
        case Target::CharElement:
            // For array elements the target address is that of the variable's data pointer, not of
            // the data, so the closure has one more step to take to reach the element.
            targetNode.kind = 25, targetNode.index = 2, line.targetAddress = &h.f.locals[2].text;
            // The start value goes through uint8_t because 255 does not fit a signed char, and
            // converting a float outside the range of the type is undefined.
            chars[2] = static_cast<char>(static_cast<uint8_t>(c.start));
            break;
        case Target::IntElement:
            targetNode.kind = 20, targetNode.index = 0, line.targetAddress = &h.f.locals[0].intData;
            ints[2] = static_cast<int32_t>(c.start);
            break;
        case Target::FloatElement:
            targetNode.kind = 38, targetNode.index = 1, line.targetAddress = &h.f.locals[1].floatData;
            floats[2] = c.start;
            break;
        case Target::IntField:
            // For a field the target address is the field itself in element 0, here word 1. With a
            // stride of three words, element 2 has that field at word 2 * 3 + 1 = 7, which is
            // where the result is looked for.
            targetNode.kind = 48, targetNode.index = 3, line.targetAddress = structure + 1;
            element = structure + 7;
            *static_cast<int32_t*>(element) = static_cast<int32_t>(c.start);
            break;
        case Target::FloatField:
            targetNode.kind = 49, targetNode.index = 3, line.targetAddress = structure + 1;
            element = structure + 7;
            *static_cast<float*>(element) = c.start;
            break;
        }
        line.targetStride = 3;
        if (c.value == ValueFrom::Fragment) {
            // The fragment writes the bit pattern of 2.75 into the first float temporary, and the
            // closure takes its value from there.
            line.fragment = heapFragment(templateCode(&h.f, JIT_MOVFK, {h.f.floatTemps, jitFloatBits(2.75f)}),
                                         &line.fragmentLength);
        } else if (c.value == ValueFrom::IntLeaf) {
            valueNode.intCell = &leafInt;
        } else {
            valueNode.floatCell = &leafFloat;
        }
        if (c.index == IndexFrom::Fragment) {  // the index in EAX, from a cell of its own
            std::vector<uint8_t> code = templateCode(&h.f, JIT_MOVIK, {h.f.intTemps + 7, fragmentIndex});
            // The load has to come last, since the index is handed over in EAX. Cell 7 is used for
            // nothing else in the bench.
            std::vector<uint8_t> load = templateCode(&h.f, JIT_LOADEAX, {h.f.intTemps + 7});
            code.insert(code.end(), load.begin(), load.end());
            line.indexFragment = heapFragment(code, &line.indexFragmentLength);
        }
        // The operator follows from the entry number, and whatever the first two groups do not
        // name becomes a subtraction, as entry 47 does. A new assigning or adding entry in the
        // case table must be added to these ranges as well.
        line.textB = const_cast<char*>(c.entry <= 37 || (c.entry >= 62 && c.entry <= 63) ||
                                               (c.entry >= 68 && c.entry <= 69) || (c.entry >= 74 && c.entry <= 75)
                                           ? "="
                                       : (c.entry >= 44 && c.entry <= 46) || (c.entry >= 50 && c.entry <= 52) ||
                                               (c.entry >= 56 && c.entry <= 58) || c.entry == 64 || c.entry == 65 ||
                                               c.entry == 70 || c.entry == 71 || c.entry == 76 || c.entry == 77
                                           ? "+="
                                           : "-=");
        // A line without any fragment takes a tree shape; its entry is run directly.
        const bool fragments = line.fragment != nullptr || line.indexFragment != nullptr;
        // Entries 32 to 37 combine a leaf value with an index variable and so have no fragment at
        // all; for them the chooser gives 2. Each other case must be given its own entry.
        EXPECT_EQ(chooseJitClosureIndex(&line), fragments ? c.entry : 2);
        // Gathering must come before the call: until then the fragments are plain heap data, and
        // afterwards the line points into the executable block.
        gatherJitFragments(&h.f);
        jitClosureTable[c.entry](&h.f, &line);
        float after = 0;
        switch (c.target) {
        // Read back as unsigned, so that a wrapped byte compares as 255 and not as -1.
        case Target::CharElement: after = static_cast<uint8_t>(chars[2]); break;
        case Target::IntElement: after = static_cast<float>(ints[2]); break;
        case Target::FloatElement: after = floats[2]; break;
        case Target::IntField: after = static_cast<float>(*static_cast<int32_t*>(element)); break;
        case Target::FloatField: after = *static_cast<float*>(element); break;
        }
        // The operator text is a string literal that the line does not own, so the pointer is
        // dropped before anything is released.
        line.textB = nullptr;
        releaseJitCode(&h.f);
        return after;
    }
};

class NativeClosures : public ::testing::TestWithParam<ClosureCase> {};

TEST_P(NativeClosures, ApplyTheOperatorToTheElementOrField)
{
    const ClosureCase& c = GetParam();
    ClosureBench bench;
    // The pending error is shared by the whole process, so one left by an earlier test would fail
    // the check below.
    clearRunError();
    // Exact comparison of floats is sound here, because the values are small multiples of 0.25 and
    // have exact binary forms.
    EXPECT_EQ(bench.run(c), c.expected) << "entry " << c.entry;
    EXPECT_EQ(pendingRunError.load(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Entries, NativeClosures, ::testing::ValuesIn(kClosureCases),
                         [](const ::testing::TestParamInfo<ClosureCase>& info) {
                             // The entry number makes the test name unique; gtest refuses
                             // duplicate names and characters other than letters, digits and
                             // underscores.
                             return "entry" + std::to_string(info.param.entry);
                         });

// The cases are picked by position, not by entry number: positions 3 to 5 are entries 23 to 25,
// and positions 36 and 37 are entries 62 and 63. Inserting a row earlier in the table shifts them.
TEST(NativeClosureBounds, AnIndexOutsideTheTargetStoresNothingAndRaisesTheIndexError)
{
    // entries 23 to 25 take the index variable, 62 and 63 the index fragment
    for (const ClosureCase& c :
         {kClosureCases[3], kClosureCases[4], kClosureCases[5], kClosureCases[36], kClosureCases[37]}) {
        // The first index past the end, one further out, and one below zero.
        for (const int outside : {4, 7, -1}) {
            ClosureBench bench;
            clearRunError();
            bench.indexValue = outside;                                     // four elements
            // The structure array has three elements, so its first index outside is 3 where the
            // plain arrays have 4.
            bench.fragmentIndex = outside == 4 ? 3 : outside;               // three structure elements
            EXPECT_EQ(bench.run(c), c.start) << c.entry << " " << outside;  // element 2 keeps its value
            // These words start at zero. For the plain arrays they are the last elements, where a
            // store would land if the index were clamped instead of refused.
            EXPECT_EQ(bench.chars[3] + bench.ints[3] + bench.floats[3] + bench.structure[8], 0) << c.entry;
            EXPECT_NE(pendingRunError.load(), nullptr) << c.entry << " " << outside;
            clearRunError();
        }
    }
}

TEST(NativeClosureScalars, PlusAndMinusOnAnIntComputeInFloatAndTruncate)
{
    ClosureBench bench;
    ScriptLine& line = bench.h.lines[0];
    int32_t target = 1;
    ScriptExprNode targetNode{};
    targetNode.kind = EXPR_INT_LOCAL;
    targetNode.intCell = &target;
    ScriptExprNode valueNode{};
    valueNode.kind = EXPR_SUM;
    // The second number is the table entry the chooser must give for the operator when the target
    // is a plain int and the value comes from a fragment.
    for (const auto& [op, entry, expected] : {std::tuple{"+=", 38, 3}, std::tuple{"-=", 41, -1}}) {
        line = ScriptLine{};
        line.exprC = &targetNode;
        line.exprA = &valueNode;
        line.textB = const_cast<char*>(op);
        line.fragment = heapFragment(templateCode(&bench.h.f, JIT_MOVFK, {bench.h.f.floatTemps, jitFloatBits(2.75f)}),
                                     &line.fragmentLength);
        EXPECT_EQ(chooseJitClosureIndex(&line), entry);
        gatherJitFragments(&bench.h.f);
        // Set again for each operator, because the addition leaves 3 behind.
        target = 1;
        jitClosureTable[entry](&bench.h.f, &line);
        EXPECT_EQ(target, expected) << op;  // 1 + 2.75 = 3.75 -> 3; 1 - 2.75 = -1.75 -> -1
        line.textB = nullptr;
        releaseJitCode(&bench.h.f);
    }
}

// ---- whole programs -----------------------------------------------------------------

int32_t recordedInt = 0;
// Keeps the last argument, so a test sees that the final call ran and what it was given.
int32_t recordInt(ScriptVariable* params)
{
    recordedInt = params[0].intValue;
    return 0;
}
float halfFloat(ScriptVariable* params) { return params[0].floatValue * 0.5f; }

// Compiles, links and runs real scripts with the native back end switched on. The compile
// messages, the pending error and the back-end flag are global, so they are set before each test,
// and the flag and the report mode are changed again after it.
struct NativeProgram : ::testing::Test {
    ScriptMachine* machine = nullptr;
    ScriptBindingTable* table = nullptr;
    ScriptBindingExtraTable extra{{{kBindingEnd, nullptr}}};

    void SetUp() override
    {
        installScriptRuntime();
        installOpListLowering();
        // This must follow installScriptRuntime, which sets the same flag from the environment and
        // would overwrite the choice. Zero selects the native back end.
        useOpListInterpreter.store(0);
        setCompileReportMode(kCompileReportCollect);
        clearCompileMessages();
        resetCompileErrorCount();
        clearRunError();
    }
    void TearDown() override
    {
        // The machine is null when a test deleted it itself or never built one. It goes before the
        // binding table, against which it was linked.
        if (machine != nullptr) {
            clearScriptMachine(machine);
            deleteScriptMachine(machine);
        }
        std::free(table);
        useOpListInterpreter.store(1);
        clearCompileMessages();
        setCompileReportMode(kCompileReportSilent);
    }
    // Returns false when the text does not compile or when compiling or linking leaves a message.
    // Whatever was created by then stays in the fixture for TearDown to free. Call it at most once
    // per test, as it overwrites both pointers.
    bool build(const std::string& globals, const std::string& loopBody, const std::string& more = "")
    {
        table = static_cast<ScriptBindingTable*>(std::calloc(1, sizeof(ScriptBindingTable)));
        ScriptBinding* r = table->records;
        // The table holds two runs of records, each closed by kBindingEnd: the globals first, then
        // the natives. Without the closing records a reader would not know where a run stops.
        r[0] = {kBindingIntGlobal, "", nullptr, nullptr, nullptr, nullptr, nullptr};
        r[1] = {kBindingEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        // Int and float natives sit in different slots of the record: recordInt is the fifth
        // initialiser, halfFloat the sixth.
        r[2] = {kBindingNative, "int recordInt(int v)", nullptr, nullptr, recordInt, nullptr, nullptr};
        r[3] = {kBindingNative, "float halfFloat(float v)", nullptr, nullptr, nullptr, halfFloat, nullptr};
        r[4] = {kBindingEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
        machine = newScriptMachine();
        // The declarations come first, then the additional functions, then the three fixed ones.
        // The statements of loopBody become the lines of LOOP, which is why the tests can address
        // them by number.
        const std::string text =
            globals + more + "void OPEN()\n{\n}\nvoid LOOP()\n{\n" + loopBody + "}\nvoid CLOSE()\n{\n}\n";
        if (!compileScriptText(machine, text.c_str())) return false;
        linkScriptProgram(machine, table, &extra);
        // Checked after linking, so that a message from either stage counts as a failure.
        return compileMessageAt(0) == nullptr;
    }
    ScriptFunction* loop() { return machine->loopFunction; }
    ScriptLine& line(int i) { return loop()->lines[i]; }
    // Gives null for a name that is not there, and the tests use the result unchecked, so the name
    // must match a global declared in the script.
    ScriptVariable* global(const char* name)
    {
        for (int i = 0; i < machine->globalCount; i++)
            if (machine->globals[i].name != nullptr && std::strcmp(machine->globals[i].name, name) == 0)
                return &machine->globals[i];
        return nullptr;
    }
};

TEST_F(NativeProgram, ThreeConsecutiveAssignmentsRunAsOneFragment)
{
    ASSERT_TRUE(
        build("float a;\nfloat b = 1.5;\nfloat c = 2;\nfloat d;\nfloat e;\n", "a = b + c;\nd = a * 2;\ne = d;\n"));
    EXPECT_EQ(line(0).kind, TYPE_OPGENERATED);
    EXPECT_EQ(line(0).jumpTarget, 3);
    EXPECT_EQ(line(1).kind, TYPE_MERGED);
    EXPECT_EQ(line(2).kind, TYPE_MERGED);
    EXPECT_EQ(line(1).fragment, nullptr);
    ASSERT_NE(loop()->codeBlock, nullptr);
    EXPECT_EQ(line(0).fragment, loop()->codeBlock);
    // The statements depend on one another, so their order inside the fragment shows in the
    // results: a = 1.5 + 2 = 3.5, d = 3.5 * 2 = 7, e = 7.
    runScriptInt(loop(), nullptr);
    EXPECT_EQ(global("a")->floatValue, 3.5f);
    EXPECT_EQ(global("d")->floatValue, 7.0f);
    EXPECT_EQ(global("e")->floatValue, 7.0f);
}

TEST_F(NativeProgram, AValueLeftForItsClosureEndsTheRun)
{
    // += on an int in cell form (tan rules out the stack form) is not
    // complete: its value fragment goes to the closure, and the line after it
    // starts a new fragment.
    ASSERT_TRUE(build("float a;\nint n;\nfloat b = 2;\n", "a = 1;\nn += tan(b) * 0 + 1.5;\na = a + 1;\na = a + 2;\n"));
    EXPECT_EQ(line(0).kind, TYPE_OPGENERATED);
    EXPECT_EQ(line(0).jumpTarget, 1);
    EXPECT_EQ(line(1).kind, TYPE_OPERATION);
    EXPECT_NE(line(1).fragment, nullptr);
    EXPECT_EQ(line(1).closureIndex, 38);
    EXPECT_EQ(line(2).kind, TYPE_OPGENERATED);
    EXPECT_EQ(line(2).jumpTarget, 4);
    EXPECT_EQ(line(3).kind, TYPE_MERGED);
    // a goes 1, 2, 4. n starts at 0 and gets 0 + 1.5, truncated to 1.
    runScriptInt(loop(), nullptr);
    EXPECT_EQ(global("a")->floatValue, 4.0f);
    EXPECT_EQ(global("n")->intValue, 1);
}

TEST_F(NativeProgram, AnElementStoreWithDirectCellsIsOneStoreTemplate)
{
    ASSERT_TRUE(build("float a[4];\nint i = 2;\nfloat x = 1.25;\n", "a[i] = x;\na[i+1] = x * 2;\n"));
    ASSERT_EQ(line(0).kind, TYPE_OPGENERATED);
    // one template, the wrap bytes and the return byte; the second line merges
    const int storeLength = jitTemplateLength(JIT_STOREFNF);
    EXPECT_EQ(line(1).kind, TYPE_MERGED);
    EXPECT_GT(line(0).fragmentLength, storeLength + kJitWrapBytes + 1);
    runScriptInt(loop(), nullptr);
    EXPECT_EQ(global("a")->floatData[2], 1.25f);
    EXPECT_EQ(global("a")->floatData[3], 2.5f);
}

TEST_F(NativeProgram, ASingleDirectStoreIsExactlyItsTemplate)
{
    ASSERT_TRUE(build("float a[4];\nint i = 2;\nfloat x = 1.25;\n", "a[i] = x;\n"));
    ASSERT_EQ(line(0).kind, TYPE_OPGENERATED);
    // the bounds guard, the store template, the wrap bytes and the return byte
    EXPECT_EQ(line(0).fragmentLength, kJitStoreGuardCellBytes + jitTemplateLength(JIT_STOREFNF) + kJitWrapBytes + 1);
}

TEST_F(NativeProgram, StoresOutsideTheTargetAreSkippedAndRaiseTheIndexError)
{
    // index in a cell, index from the index fragment, a structure field; then
    // one store inside to show the run goes on
    ASSERT_TRUE(
        build("int a[3];\nint guard[3];\nint k = 3;\nfloat f = 0.5;\nstruct cell\n{\nint v;\nfloat w;\n}\n"
              "struct cell cells[2];\n",
              "a[k] = 7;\na[k*2-1] = 8;\na[0-k] = 6;\ncells[k].w = f;\ncells[k-2].v = 5;\na[k-1] += 4;\n"));
    // All six statements must be complete in native code, so that the bounds checks tested below
    // are those of the fragments and not those of the closures.
    for (int i = 0; i < 6; i++) EXPECT_TRUE(line(i).kind == TYPE_OPGENERATED || line(i).kind == TYPE_MERGED) << i;
    clearRunError();
    // With k = 3 the first four statements use the indices 3, 5, -3 and 3, all outside. The last
    // two use cells[1] and a[2], which are inside and must still be carried out.
    runScriptInt(loop(), nullptr);
    EXPECT_STREQ(pendingRunError.load(), "Indices are overpassing array boundary.");
    ScriptVariable* a = global("a");
    ScriptVariable* guard = global("guard");
    EXPECT_EQ(a->intData[0], 0);
    EXPECT_EQ(a->intData[2], 4);
    for (int i = 0; i < 3; i++) EXPECT_EQ(guard->intData[i], 0) << i;
    // An element of cells has two words, v and w, so element 1 begins at word 2.
    EXPECT_EQ(global("cells")->intData[2], 5);  // element 1, field v
    clearRunError();
}

TEST_F(NativeProgram, ConditionsOfTwoPlainVariablesStayFastInterpretedOthersGetAFragment)
{
    ASSERT_TRUE(
        build("int a = 1;\nint b = 2;\nint n;\n", "if (a<b)\n{\nn = n + 1;\n}\nif (a+1<b+1)\n{\nn = n + 10;\n}\n"));
    EXPECT_EQ(line(0).kind, TYPE_CONDITIONQ);
    EXPECT_EQ(line(0).fragment, nullptr);
    // The second condition is searched for by kind, so the test does not depend on how many lines
    // the first block takes.
    int conditionLine = -1;
    for (int i = 1; i < loop()->lineCount; i++)
        if (line(i).kind == TYPE_CONDITIONCODE) conditionLine = i;
    ASSERT_GE(conditionLine, 0);
    EXPECT_NE(line(conditionLine).fragment, nullptr);
    runScriptInt(loop(), nullptr);
    // Both conditions hold at first, 1 < 2 and 2 < 3, so n becomes 1 + 10 = 11. With a = 5 both
    // fail, and the second run leaves n as it is.
    EXPECT_EQ(global("n")->intValue, 11);
    global("a")->intValue = 5;
    runScriptInt(loop(), nullptr);
    EXPECT_EQ(global("n")->intValue, 11);
}

TEST_F(NativeProgram, NativeCallStatementsMergeAndScriptCallsFillTheirCells)
{
    ASSERT_TRUE(build("int k = 4;\nfloat r;\n", "recordInt(k * 2);\nrecordInt(k + 1);\nsetr(k);\nnothing();\n",
                      "void setr(int v)\n{\nr = v * 1.5;\n}\nvoid nothing()\n{\nr = r + 1;\n}\n"));
    EXPECT_EQ(line(0).kind, TYPE_OPGENERATED);
    EXPECT_EQ(line(1).kind, TYPE_MERGED);
    EXPECT_EQ(line(0).jumpTarget, 2);
    EXPECT_EQ(line(2).kind, TYPE_ACTIONCODE);
    EXPECT_EQ(line(3).kind, TYPE_ACTIONCODEVOID);
    // The native calls pass 8 and then 5, so 5 is what remains recorded. setr makes r = 4 * 1.5 =
    // 6, and nothing() adds 1 to give 7, which also shows that the script calls run in order.
    runScriptInt(loop(), nullptr);
    EXPECT_EQ(recordedInt, 5);
    EXPECT_EQ(global("r")->floatValue, 7.0f);
}

// The FPU stack's top field (bits 11 to 13 of the status word).
int fpuTop()
{
    uint16_t status = 0;
    // The instruction stores 16 bits, hence the type of the variable. volatile makes the compiler
    // read the status word on every call instead of reusing an earlier reading.
    asm volatile("fnstsw %0" : "=m"(status));
    return (status >> 11) & 7;
}

TEST_F(NativeProgram, AFloatNativeAsAStatementLeavesTheFpuStackAsItWas)
{
    ASSERT_TRUE(build("float f = 3;\n", "halfFloat(f);\nhalfFloat(f + 1);\n"));
    EXPECT_EQ(line(0).kind, TYPE_OPGENERATED);
    const int before = fpuTop();
    for (int i = 0; i < 20; i++) runScriptInt(loop(), nullptr);
    EXPECT_EQ(fpuTop(), before);
}

TEST_F(NativeProgram, AFunctionWithoutFragmentsHasNoBlockAndTheBlockGoesWithTheFunction)
{
    ASSERT_TRUE(build("int n;\nfloat f;\n", "f = f + 0.5;\n", "void idle()\n{\nreturn;\n}\n"));
    ScriptFunction* idle = nullptr;
    // idle is not one of the three fixed functions, so it has to be found by name in the machine's
    // function list.
    for (ScriptFunction* f = machine->firstFunction; f != nullptr; f = f->next)
        if (f->name != nullptr && std::strcmp(f->name, "idle") == 0) idle = f;
    ASSERT_NE(idle, nullptr);
    EXPECT_EQ(idle->codeBlock, nullptr);
    void* block = loop()->codeBlock;
    ASSERT_NE(block, nullptr);
    char perms[5] = {};
    ASSERT_TRUE(mappingPermissions(block, perms));
    EXPECT_STREQ(perms, "r-xp");
    // The machine is deleted here instead of in TearDown, so that the mapping can be checked
    // afterwards. The pointer must then be cleared, or TearDown would delete the machine a second
    // time.
    clearScriptMachine(machine);
    deleteScriptMachine(machine);
    machine = nullptr;
    EXPECT_FALSE(mappingPermissions(block, perms));
}

TEST_F(NativeProgram, AFunctionWhoseCompileEndedEarlyStillHasItsFragmentsSealed)
{
    // The table is built by hand because build() reports any compile message as a failure, while
    // this script is meant to stop partway. It needs no natives, so the second run is just its end
    // record.
    table = static_cast<ScriptBindingTable*>(std::calloc(1, sizeof(ScriptBindingTable)));
    table->records[0] = {kBindingIntGlobal, "", nullptr, nullptr, nullptr, nullptr, nullptr};
    table->records[1] = {kBindingEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    table->records[2] = {kBindingEnd, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    machine = newScriptMachine();
    ASSERT_TRUE(compileScriptText(machine,
                                  "float a;\nvector v;\nvoid OPEN()\n{\n}\nvoid LOOP()\n{\na = 2;\n"
                                  "a = a * 3;\nv++;\na = 1;\n}\nvoid CLOSE()\n{\n}\n"));
    linkScriptProgram(machine, table, &extra);
    ASSERT_NE(loop(), nullptr);
    // Compilation of LOOP stops at v++, after two assignments have already produced code. Those
    // lines must still be gathered, or they would be left pointing at heap memory that cannot be
    // executed.
    EXPECT_EQ(loop()->compileEndedEarly, 1);
    EXPECT_EQ(line(0).kind, TYPE_OPGENERATED);
    ASSERT_NE(loop()->codeBlock, nullptr);
    EXPECT_EQ(line(0).fragment, loop()->codeBlock);
    char perms[5] = {};
    ASSERT_TRUE(mappingPermissions(line(0).fragment, perms));
    EXPECT_STREQ(perms, "r-xp");
}

// KRU_NATIVE_CODE is read once, when the runtime is first installed: the
// test runs itself again in a new process with the setting.
TEST(NativeCodeSetting, TheEnvironmentSelectsTheBackEndBeforeAnythingCompiles)
{
    // This branch runs in the child process. It leaves through _Exit with a code of its own, so
    // gtest neither reports nor chooses the exit status there.
    if (const char* child = std::getenv("KRU_NATIVE_CODE_CHILD")) {
        installScriptRuntime();
        const int expected = std::atoi(child);
        if (useOpListInterpreter.load() != expected) std::_Exit(3);
        // For the child that expects 0 this sets the opposite value, so the second install has to
        // restore the setting for the next check to pass.
        useOpListInterpreter.store(1);
        installScriptRuntime();
        if (useOpListInterpreter.load() != expected) std::_Exit(4);  // installing again applies it again
        std::_Exit(42);  // a code gtest never gives, so the check really ran
    }
    char self[4096] = {};
    // readlink adds no terminator. Leaving one byte of the zero-filled buffer unused keeps the
    // path a valid string.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    // The filter limits the child to this one test, and the quotes keep a path with spaces in one
    // piece for the shell.
    const std::string program = std::string("'") + self + "' --gtest_filter=NativeCodeSetting.* > /dev/null 2>&1";
    auto exitCode = [&](const std::string& settings) {
        const int status = std::system((settings + " " + program).c_str());
        // A child that was ended by a signal has no exit code; -1 stands for that and matches no
        // expected value.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // The two settings are opposites: native code 1 means that the interpreter flag is 0.
    EXPECT_EQ(exitCode("KRU_NATIVE_CODE=1 KRU_NATIVE_CODE_CHILD=0"), 42);
    EXPECT_EQ(exitCode("KRU_NATIVE_CODE=0 KRU_NATIVE_CODE_CHILD=1"), 42);
    // env -u removes a value inherited from the surrounding environment, so this checks the
    // default, which is the interpreter.
    EXPECT_EQ(exitCode("env -u KRU_NATIVE_CODE KRU_NATIVE_CODE_CHILD=1"), 42);
}

}  // namespace
