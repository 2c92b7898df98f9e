// The machine-code template table: its shape, the copy-and-patch routines,
// and every template run on cells in sealed executable memory and compared
// with the computation it stands for.
#include "script/native_code/jit_templates.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>

#include "script/native_code/jit_emit.h"
#include "script/trees/script_arith.h"
#include "tests/script/native_code/jit_run_helper.h"

namespace {

// x87 conversions: truncating store (fisttp) and rounding store (fistp, ties to
// even); NaN and values outside the int range give INT32_MIN.
int32_t truncInt(double v) { return scriptFloatToInt(v); }
// Reference for the rounding int stores, kept in double so that the caller's exact sum or product
// is rounded once here and not twice. std::nearbyint follows the current rounding mode, which is
// ties to even by default: 3.75 gives 4 and 2.5 gives 2.
int32_t roundInt(double v)
{
    // The range test is written in the negative so that NaN, which fails both comparisons, takes
    // this exit as well. The upper end is excluded because 2147483647.5 ties to the even
    // 2147483648, which no int32_t holds, and casting such a value would be undefined.
    if (!(v > -2147483648.5 && v < 2147483647.5)) return INT32_MIN;
    return static_cast<int32_t>(std::nearbyint(v));
}

// Memory the generated code reads and writes. The templates get the addresses of these slots
// patched in as constants, so a fragment is valid just for the object it was built with, and the
// tests build new code for each new Cells. An int slot may also receive the bits of a float, read
// back with std::bit_cast.
struct Cells {
    int32_t i[8];
    float f[8];
    uint8_t b[8];
};

// ---- the table -------------------------------------------------------------------

TEST(JitTemplateTable, EveryTemplateEndsWithItsTerminatorAndNamesAreUnique)
{
    int count = 0;
    const JitTemplate* const* table = jitTemplateTable(&count);
    // The exact count is pinned, so adding or removing a template means changing this number too.
    EXPECT_EQ(count, 192);  // with the stack pop that drops a float call's unused result
    std::set<std::string> names;
    for (int i = 0; i < count; i++) {
        const JitTemplate& t = *table[i];
        EXPECT_TRUE(names.insert(t.name).second) << t.name;
        ASSERT_GT(t.size, 0) << t.name;
        EXPECT_EQ(t.bytes[t.size - 1], kJitReturn) << t.name;
        EXPECT_LE(t.size, kJitMaxTemplateBytes) << t.name;
        // Counts the bytes equal to the return opcode before the last one. Such a byte can be part
        // of an instruction's operands, and the template must declare it in terminators: with
        // terminators = 2, exactly one of them lies inside the body.
        int inner = 0;
        for (int k = 0; k + 1 < t.size; k++) inner += t.bytes[k] == kJitReturn;
        EXPECT_EQ(inner, t.terminators - 1) << t.name;
        // The usable length leaves out the final return. JitCode::add lays template bodies end to
        // end, and a return between two of them would leave the fragment before the second one
        // ran.
        EXPECT_EQ(jitTemplateLength(t), t.size - 1) << t.name;
        // Compares addresses and not contents: the lookup must hand back the table's own object.
        EXPECT_EQ(findJitTemplate(t.name), &t);
    }
    EXPECT_EQ(findJitTemplate("JIT_NOTHING"), nullptr);
}

// Pins which templates contain a return byte inside an instruction. A new template with such a
// byte makes this set, and its own terminators value, need an update.
TEST(JitTemplateTable, TheFourMultiplyTemplatesCopyUpToTheirSecondTerminator)
{
    int count = 0;
    const JitTemplate* const* table = jitTemplateTable(&count);
    std::set<std::string> two;
    for (int i = 0; i < count; i++)
        if (table[i]->terminators == 2) two.insert(table[i]->name);
    EXPECT_EQ(two, (std::set<std::string>{"JIT_SFIELDII", "JIT_SFIELDIF", "JIT_PSFIELDII", "JIT_PSFIELDIF"}));
    // Cut at the first 0xC3 the copy would end inside imul eax, ebx (0F AF C3).
    const JitTemplate& t = JIT_SFIELDII;
    // The scan needs no bound, since the last byte of a template is the return opcode, as the
    // first table test checks.
    int first = 0;
    while (t.bytes[first] != kJitReturn) first++;
    EXPECT_EQ(t.bytes[first - 2], 0x0F);
    EXPECT_EQ(t.bytes[first - 1], 0xAF);
    EXPECT_GT(jitTemplateLength(t), first);
}

// The placeholders stand in the bytes as the order text says, and patching the
// values in that order leaves no placeholder behind.
TEST(JitTemplateTable, PlaceholdersMatchTheirOrder)
{
    int count = 0;
    const JitTemplate* const* table = jitTemplateTable(&count);
    // One function serves all the templates because it carries patchCursor, the position where the
    // next placeholder search starts. The copy routine sets the cursor back to 0, which the loop
    // checks before it patches.
    ScriptFunction* f = new ScriptFunction();
    for (int i = 0; i < count; i++) {
        const JitTemplate& t = *table[i];
        uint8_t code[512];
        const int length = copyJitTemplate(f, code, sizeof code, t);
        ASSERT_EQ(length, jitTemplateLength(t));
        EXPECT_EQ(f->patchCursor, 0u);
        uint32_t lastCursor = 0;
        // The order string has one letter per value: 'P' stands for an 8-byte placeholder and any
        // other letter for a 4-byte one. The values written here are plain byte runs that a later
        // search must not take for a placeholder.
        for (const char* k = t.order; *k != '\0'; k++) {
            const bool ok = *k == 'P' ? patchJitPlaceholder(f, code, length, 0x0102030405060708ull)
                                      : patchJitPlaceholder4(f, code, length, 0x0A0B0C0Du);
            EXPECT_TRUE(ok) << t.name << " placeholder " << (k - t.order);
            // The cursor must move forward with each patch. It is what stops a search from going
            // back over a value already written.
            EXPECT_GT(f->patchCursor, lastCursor);
            lastCursor = f->patchCursor;
        }
        // Nothing is left to patch.
        EXPECT_FALSE(patchJitPlaceholder(f, code, length, 1)) << t.name;
        EXPECT_FALSE(patchJitPlaceholder4(f, code, length, 1)) << t.name;
        // The two checks above search from the last patch onwards. Setting the cursor back to 0
        // repeats them over the whole copy, so a placeholder that the order string skipped would
        // be found as well.
        f->patchCursor = 0;
        EXPECT_FALSE(patchJitPlaceholder(f, code, length, 1)) << t.name;
        EXPECT_FALSE(patchJitPlaceholder4(f, code, length, 1)) << t.name;
    }
    delete f;
}

// Every template decodes to whole instructions ending with its return.
TEST(JitTemplateTable, TemplatesDecodeAsWholeInstructions)
{
    // The test needs an outside disassembler, so it is skipped, not failed, on a machine without
    // one.
    if (std::system("objdump --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "objdump not installed";
    int count = 0;
    const JitTemplate* const* table = jitTemplateTable(&count);
    // mkstemp replaces the X characters in place, so the path has to be a writable array. Its
    // descriptor is closed at once because the loop reopens the file by name.
    char path[] = "/tmp/jit_templates_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    for (int i = 0; i < count; i++) {
        const JitTemplate& t = *table[i];
        // Opening with "wb" truncates the file, so a short template leaves no bytes of a longer
        // one before it.
        FILE* out = std::fopen(path, "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(t.bytes, 1, t.size, out);
        std::fclose(out);
        // The file is bare code without headers, so objdump has to be told the format and the
        // machine, and -D makes it decode everything as instructions.
        const std::string command = std::string("objdump -D -b binary -mi386:x86-64 ") + path;
        FILE* dis = popen(command.c_str(), "r");
        ASSERT_NE(dis, nullptr);
        std::string text, last;
        char line[256];
        while (std::fgets(line, sizeof line, dis) != nullptr) {
            text += line;
            // Instruction lines contain tabs and the heading lines do not, so after the loop this
            // holds the last decoded instruction.
            if (std::strchr(line, '\t') != nullptr) last = line;
        }
        pclose(dis);
        EXPECT_EQ(text.find("(bad)"), std::string::npos) << t.name << "\n" << text;
        char expect[32];
        // The last instruction must start at the offset of the final byte. For JIT_MOVII, 18 bytes
        // and a return, the text looked for is "12:" in hex, a tab and "c3". If an instruction
        // before it had swallowed the return byte as an operand, the last line would start at a
        // lower offset.
        std::snprintf(expect, sizeof expect, "%x:\tc3", t.size - 1);
        EXPECT_NE(last.find(expect), std::string::npos) << t.name << "\n" << text;
        EXPECT_NE(last.find("ret"), std::string::npos) << t.name;
    }
    std::remove(path);
}

// ---- copy and patch ----------------------------------------------------------------

TEST(JitPatch, SeeksFromTheCursorAndWritesLittleEndian)
{
    ScriptFunction* f = new ScriptFunction();
    uint8_t code[64];
    const int length = copyJitTemplate(f, code, sizeof code, JIT_MOVII);
    ASSERT_EQ(length, 18);
    EXPECT_TRUE(patchJitPlaceholder(f, code, length, 0xAABBCCDDEEFF0011ull));
    // The two address placeholders take bytes 1 to 8 and 10 to 17. The cursor is left just past
    // the patched bytes, so it reads 9 after the first patch and 18 after the second.
    EXPECT_EQ(f->patchCursor, 9u);
    uint64_t first = 0;
    // The value sits at an odd offset, so it is copied out with memcpy and not read through a cast
    // pointer. Reading it back as a native integer on x86 also checks the byte order.
    std::memcpy(&first, code + 1, 8);
    EXPECT_EQ(first, 0xAABBCCDDEEFF0011ull);
    EXPECT_TRUE(patchJitPlaceholder(f, code, length, 42));
    EXPECT_EQ(f->patchCursor, 18u);
    EXPECT_FALSE(patchJitPlaceholder(f, code, length, 7));  // none left: unchanged
    uint64_t second = 0;
    std::memcpy(&second, code + 10, 8);
    EXPECT_EQ(second, 42u);
    // A placeholder is sought only below the given length.
    f->patchCursor = 0;
    // A fresh copy is needed because the placeholders of the first one have been overwritten. The
    // first placeholder ends at byte 8 and so needs a length of 9; a length of 8 cuts off its last
    // byte, and the search must not match it.
    copyJitTemplate(f, code, sizeof code, JIT_MOVII);
    EXPECT_FALSE(patchJitPlaceholder(f, code, 8, 1));
    delete f;
}

TEST(JitPatch, FourBytePlaceholderAfterAnEightByteOneIsPatchedInOrder)
{
    ScriptFunction* f = new ScriptFunction();
    uint8_t code[64];
    // The upper half of an unpatched 8-byte placeholder looks like a 4-byte one.
    const int length = copyJitTemplate(f, code, sizeof code, JIT_MOVIK);
    // The 8-byte address has to be patched first. That moves the cursor past both of its halves,
    // so the 4-byte search that follows starts behind them and reaches the real constant at byte
    // 12.
    EXPECT_TRUE(patchJitPlaceholder(f, code, length, 0x1000));
    EXPECT_TRUE(patchJitPlaceholder4(f, code, length, 0xCAFEu));
    uint32_t k = 0;
    std::memcpy(&k, code + 12, 4);
    EXPECT_EQ(k, 0xCAFEu);
    delete f;
}

TEST(JitPatch, CopyRefusesWhatDoesNotFitAndEmitChecksTheValueCount)
{
    ScriptFunction* f = new ScriptFunction();
    uint8_t code[16];
    std::memset(code, 0xEE, sizeof code);
    // The body of JIT_MOVII takes 18 bytes and the stated room is 17, so the expected value works
    // out to -1. The room has to be checked before the first byte is copied, which the 0xEE fill
    // makes visible.
    EXPECT_EQ(copyJitTemplate(f, code, 17, JIT_MOVII), 18 > 17 ? -1 : 18);
    EXPECT_EQ(code[0], 0xEE);  // nothing written
    uint8_t big[64];
    // The template has two placeholders, so one value is refused. Null pointers will do as values
    // here because the code is built but not run.
    EXPECT_EQ(emitJitTemplate(f, big, sizeof big, JIT_MOVII, {nullptr}), -1);
    EXPECT_EQ(emitJitTemplate(f, big, sizeof big, JIT_MOVII, {nullptr, nullptr}), 18);
    delete f;
}

// ---- copies and constants ---------------------------------------------------------

TEST(JitTemplates, CopiesAndConversions)
{
    const double values[] = {-2.7, 2.5, 3.5, 0.0, 123456.75, 1e10, -1e10};
    for (double v : values) {
        Cells c{};
        c.f[0] = static_cast<float>(v);
        // The value is clamped before the cast because converting a double outside the int range
        // is undefined in C++. So 1e10 becomes 2000000000 here, while the float slot keeps the
        // large value for the conversion under test.
        c.i[0] = static_cast<int32_t>(std::fmax(std::fmin(v, 2e9), -2e9));
        JitCode code;
        // All four templates go into one fragment, each with its own destination slot, so none
        // disturbs the inputs of the next. The source address comes first and the destination
        // second.
        code.add(JIT_MOVII, {&c.i[0], &c.i[1]})
            .add(JIT_MOVIF, {&c.f[0], &c.i[2]})
            .add(JIT_MOVFI, {&c.i[0], &c.f[1]})
            .add(JIT_MOVFF, {&c.f[0], &c.f[2]});
        runCode(code);
        EXPECT_EQ(c.i[1], c.i[0]);
        EXPECT_EQ(c.i[2], truncInt(c.f[0])) << v;  // -2.7 gives -2; 1e10 gives INT32_MIN
        EXPECT_EQ(c.f[1], static_cast<float>(c.i[0]));
        // A float copy is compared by its bits, since comparing values would accept 0.0 for -0.0.
        EXPECT_EQ(std::bit_cast<uint32_t>(c.f[2]), std::bit_cast<uint32_t>(c.f[0]));
    }
    // NaN gets a run of its own because the clamping and the int comparisons above make no sense
    // for it.
    Cells c{};
    c.f[0] = std::numeric_limits<float>::quiet_NaN();
    JitCode code;
    code.add(JIT_MOVIF, {&c.f[0], &c.i[0]});
    runCode(code);
    EXPECT_EQ(c.i[0], INT32_MIN);
}

TEST(JitTemplates, ConstantStores)
{
    // k is the raw 32-bit pattern the store must leave in the cell. Where the cell is a float, the
    // constant is turned into float bits before the code is built, so 7 is passed as the bits of
    // 7.0f and the generated code converts nothing.
    struct Row {
        const JitTemplate* t;
        uint32_t k;
    };
    const Row rows[] = {{&JIT_MOVIK, 3u},
                        {&JIT_MOVIFK, static_cast<uint32_t>(-2)},
                        {&JIT_MOVFIK, jitFloatBits(7.0f)},
                        {&JIT_MOVFK, jitFloatBits(-0.25f)},
                        {&JIT_SETCELLK, 0x7FFFFFFFu}};
    for (const Row& r : rows) {
        int32_t cell = 99;
        JitCode code;
        code.add(*r.t, {&cell, r.k});
        runCode(code);
        EXPECT_EQ(static_cast<uint32_t>(cell), r.k) << r.t->name;
    }
    ScriptVariable cell{};
    int32_t data[4];
    JitCode code;
    // This constant is a full 8-byte address, stored into a pointer field, so it cannot share the
    // 4-byte cell of the rows above.
    code.add(JIT_MOVPTRK, {&cell.intData, data});
    runCode(code);
    EXPECT_EQ(cell.intData, data);
}

// ---- arithmetic ---------------------------------------------------------------------

struct ArithRow {
    const JitTemplate* t;
    // These flags choose which slot's address is patched in for each operand and whether the
    // result is an int, which is then checked against roundInt.
    bool leftInt, rightInt, intDest;
    char op;
};

// Reference operation in double. Any letter but '+', '-' and '*' divides, and a zero divisor gives
// an infinity or NaN as IEEE arithmetic does.
double applyOp(char op, double a, double b)
{
    switch (op) {
    case '+': return a + b;
    case '-': return a - b;
    case '*': return a * b;
    default: return a / b;
    }
}

TEST(JitTemplates, FloatAndRoundingArithmetic)
{
    const ArithRow rows[] = {
        {&JIT_ADDFFF, false, false, false, '+'}, {&JIT_ADDFFI, false, true, false, '+'},
        {&JIT_ADDFIF, true, false, false, '+'},  {&JIT_ADDFII, true, true, false, '+'},
        {&JIT_SUBFFF, false, false, false, '-'}, {&JIT_SUBFFI, false, true, false, '-'},
        {&JIT_MULFFF, false, false, false, '*'}, {&JIT_MULFFI, false, true, false, '*'},
        {&JIT_MULFIF, true, false, false, '*'},  {&JIT_MULFII, true, true, false, '*'},
        {&JIT_DIVFFF, false, false, false, '/'}, {&JIT_DIVFFI, false, true, false, '/'},
        {&JIT_DIVFIF, true, false, false, '/'},  {&JIT_DIVFII, true, true, false, '/'},
        {&JIT_ADDIFF, false, false, true, '+'},  {&JIT_ADDIFI, false, true, true, '+'},
        {&JIT_ADDIIF, true, false, true, '+'},   {&JIT_MULIFF, false, false, true, '*'},
        {&JIT_MULIFI, false, true, true, '*'},   {&JIT_MULIIF, true, false, true, '*'},
    };
    // Each pair carries a float and an int version of both operands, so the same table feeds the
    // int, float and mixed templates. The fourth pair has a zero divisor in both versions, and the
    // last drives sums and products out of the int range.
    struct Pair {
        float lf, rf;
        int32_t li, ri;
    };
    const Pair pairs[] = {{1.5f, 2.25f, 3, -7},
                          {-3.75f, 0.5f, 100000, 3},
                          {0.1f, 3.0f, -5, 2},
                          {2.5f, 0.0f, 1, 0},
                          {1e30f, 1e30f, 2147483647, 2}};
    for (const ArithRow& r : rows) {
        for (const Pair& p : pairs) {
            Cells c{};
            c.f[0] = p.lf;
            c.f[1] = p.rf;
            c.i[0] = p.li;
            c.i[1] = p.ri;
            // The casts to const void* are needed because the two branches have unrelated pointer
            // types, which the conditional operator cannot bring together by itself.
            const void* left = r.leftInt ? static_cast<const void*>(&c.i[0]) : &c.f[0];
            const void* right = r.rightInt ? static_cast<const void*>(&c.i[1]) : &c.f[1];
            const void* dest = r.intDest ? static_cast<const void*>(&c.i[2]) : &c.f[2];
            JitCode code;
            code.add(*r.t, {left, right, dest});
            runCode(code);
            // One FPU operation rounded once: the same as double arithmetic rounded once.
            const double a = r.leftInt ? c.i[0] : c.f[0], b = r.rightInt ? c.i[1] : c.f[1];
            const double exact = applyOp(r.op, a, b);
            // An int result is rounded, not truncated: 1.5 + 2.25 = 3.75 gives 4 and 1.5 * 2.25 =
            // 3.375 gives 3. The sum 1e30 + 1e30 has no int value and gives INT32_MIN.
            if (r.intDest) EXPECT_EQ(c.i[2], roundInt(exact)) << r.t->name << " " << a << " " << b;
            else if (std::isnan(exact)) EXPECT_TRUE(std::isnan(c.f[2])) << r.t->name;
            else EXPECT_EQ(c.f[2], static_cast<float>(exact)) << r.t->name << " " << a << " " << b;
        }
    }
}

TEST(JitTemplates, RoundingTemplatesRoundHalvesToEven)
{
    // 2.5 -> 2, 3.5 -> 4, -2.5 -> -2
    const float halves[][2] = {{2.0f, 0.5f}, {3.0f, 0.5f}, {-3.0f, 0.5f}};
    // The sums are exact in binary, so it is a true tie that reaches the store, and the result
    // depends on the rounding rule alone.
    const int32_t expect[] = {2, 4, -2};
    for (int k = 0; k < 3; k++) {
        Cells c{};
        c.f[0] = halves[k][0];
        c.f[1] = halves[k][1];
        JitCode code;
        code.add(JIT_ADDIFF, {&c.f[0], &c.f[1], &c.i[0]});
        runCode(code);
        EXPECT_EQ(c.i[0], expect[k]);
    }
}

// Runs the int templates on the inputs where the plain machine instruction or C++ operator is no
// guide, and takes the script's own arithmetic functions as the reference.
TEST(JitTemplates, IntArithmeticWrapsAndDivisionNeverTraps)
{
    struct Pair {
        int32_t a, b;
    };
    // INT32_MAX + 1 overflows. INT32_MIN / -1 has the quotient 2147483648, which does not fit and
    // makes the x86 idiv instruction trap, as a zero divisor does. The pair {1, 33} has a shift
    // count past 31, which acts as 1, so the left shift gives 2.
    const Pair pairs[] = {{7, 2},  {-7, 2}, {7, -2},           {INT32_MAX, 1}, {INT32_MIN, -1}, {5, 0},
                          {-9, 0}, {0, 3},  {123456789, 1000}, {1, 33},        {-16, 2}};
    for (const Pair& p : pairs) {
        Cells c{};
        c.i[0] = p.a;
        c.i[1] = p.b;
        JitCode code;
        code.add(JIT_ADDIII, {&c.i[0], &c.i[1], &c.i[2]})
            .add(JIT_SUBIII, {&c.i[0], &c.i[1], &c.i[3]})
            .add(JIT_MULIII, {&c.i[0], &c.i[1], &c.i[4]})
            .add(JIT_DIVIII, {&c.i[0], &c.i[1], &c.i[5]})
            .add(JIT_MODIII, {&c.i[0], &c.i[1], &c.i[6]});
        runCode(code);
        EXPECT_EQ(c.i[2], scriptAddInt(p.a, p.b));
        EXPECT_EQ(c.i[3], scriptSubInt(p.a, p.b));
        EXPECT_EQ(c.i[4], scriptMulInt(p.a, p.b));
        EXPECT_EQ(c.i[5], scriptDivInt(p.a, p.b, kTreeIntDivByZero)) << p.a << "/" << p.b;
        EXPECT_EQ(c.i[6], scriptModInt(p.a, p.b, 0)) << p.a << "%" << p.b;
        // Shifts: the int templates take the count from their first cell,
        // the float ones from their second; counts are taken modulo 32.
        Cells s{};
        // Shifts get fresh cells so that their results do not overwrite the ones just checked.
        s.i[0] = p.a;
        s.i[1] = p.b;
        JitCode shifts;
        shifts.add(JIT_SHLIII, {&s.i[1], &s.i[0], &s.i[2]})
            .add(JIT_SARIII, {&s.i[1], &s.i[0], &s.i[3]})
            .add(JIT_SHLFII, {&s.i[0], &s.i[1], &s.i[4]})
            .add(JIT_SARFII, {&s.i[0], &s.i[1], &s.i[5]});
        runCode(shifts);
        EXPECT_EQ(s.i[2], scriptShiftLeft(p.a, p.b));
        EXPECT_EQ(s.i[3], scriptShiftRight(p.a, p.b));
        // The float shift templates convert the shifted int to a float. The destination is an int
        // slot, so its bits have to be read back as a float: 1 shifted left by 33 leaves the bits
        // of 2.0f.
        EXPECT_EQ(std::bit_cast<float>(s.i[4]), static_cast<float>(scriptShiftLeft(p.a, p.b)));
        EXPECT_EQ(std::bit_cast<float>(s.i[5]), static_cast<float>(scriptShiftRight(p.a, p.b)));
    }
}

// ---- intrinsic functions ------------------------------------------------------------

TEST(JitTemplates, FpuMathFunctionsCellForm)
{
    struct Row {
        const JitTemplate* t;
        bool intArg;
        double (*ref)(double);
    };
    // The wrappers pick the double overload of each function, and a lambda without captures
    // converts to the plain function pointer that Row holds.
    const auto fabsRef = [](double x) { return std::fabs(x); };
    const auto sinRef = [](double x) { return std::sin(x); };
    const auto cosRef = [](double x) { return std::cos(x); };
    const auto tanRef = [](double x) { return std::tan(x); };
    const auto sqrtRef = [](double x) { return std::sqrt(x); };
    const Row rows[] = {
        {&JIT_ABSFF, false, fabsRef}, {&JIT_ABSFI, true, fabsRef}, {&JIT_SINFF, false, sinRef},
        {&JIT_SINFI, true, sinRef},   {&JIT_COSFF, false, cosRef}, {&JIT_COSFI, true, cosRef},
        {&JIT_TANFF, false, tanRef},  {&JIT_TANFI, true, tanRef},  {&JIT_SQRTFF, false, sqrtRef},
        {&JIT_SQRTFI, true, sqrtRef},
    };
    // The int forms see these values truncated, so 0.5 becomes 0 and -1.25 becomes -1. The
    // negative argument makes the square root NaN in both forms.
    const double args[] = {0.0, 0.5, -1.25, 2.0, 3.0, 10.0};
    for (const Row& r : rows) {
        for (double x : args) {
            Cells c{};
            c.f[0] = static_cast<float>(x);
            c.i[0] = static_cast<int32_t>(x);
            JitCode code;
            code.add(*r.t, {r.intArg ? static_cast<const void*>(&c.i[0]) : &c.f[0], &c.f[1]});
            runCode(code);
            const double arg = r.intArg ? c.i[0] : c.f[0];
            const double want = r.ref(arg);
            // NaN equals nothing, itself included, so it needs its own check. The other results
            // may differ by a few units in the last place, because the FPU and the math library
            // need not round a sine or a tangent alike.
            if (std::isnan(want)) EXPECT_TRUE(std::isnan(c.f[1])) << r.t->name << " " << arg;
            else EXPECT_FLOAT_EQ(c.f[1], static_cast<float>(want)) << r.t->name << " " << arg;
        }
    }
}

// The parabola sine the fast templates compute (quadrant rounded to nearest).
double fastSineReference(double x, bool refined, bool cosine)
{
    // long double is used to stay close to the FPU's own precision. For a cosine the phase, which
    // is minus half of pi, is subtracted, so the argument grows by pi/2 and the sine code does the
    // rest.
    long double v = x;
    if (cosine) v -= static_cast<long double>(jitCosPhase);
    const long double t = v / static_cast<long double>(jitPi);
    // k is the nearest whole number of half turns, and u is what remains, between -pi/2 and pi/2.
    // For x = 2.0, t is about 0.637, so k = 1 and u is about -1.1416.
    const long double k = std::nearbyint(t);
    const long double u = (t - k) * static_cast<long double>(jitPi);
    // The parabola through -pi, 0 and pi; the fabs makes it odd, so one formula serves both signs
    // of u. With u = -1.1416 it gives about -0.9253, and the refinement below pulls that to about
    // -0.9098.
    long double y = std::fabs(u) * u * jitSineC + u * jitSineB;
    if (refined) y = (std::fabs(y) * y - y) * jitSineP + y;
    // An odd number of half turns flips the sign of a sine, so the -0.9098 of the example becomes
    // 0.9098, near the true 0.9093. The test of the low bit also holds for negative k.
    if (static_cast<int64_t>(k) & 1) y = -y;
    return static_cast<double>(y);
}

// Pairs the two forms of one function. The flags drive both the reference formula and the list of
// placeholder values, so they must agree with the templates in the row.
struct SineRow {
    const JitTemplate* cell;
    const JitTemplate* stack;
    bool refined, cosine;
};
// FastSineKnownValues picks rows by position: 0 and 1 are the refined and the quick sine, 2 and 3
// the cosines in the same order. Reordering the table would change what that test compares.
const SineRow kSineRows[] = {{&JIT_FSINF, &JIT_SFSIN, true, false},
                             {&JIT_FSINQF, &JIT_SFSINQ, false, false},
                             {&JIT_FCOSF, &JIT_SFCOS, true, true},
                             {&JIT_FCOSQF, &JIT_SFCOSQ, false, true}};

// Placeholder values of a fast sine template in its order.
std::vector<const void*> sineValues(const SineRow& r, const float* arg, const float* dest)
{
    // A null arg or dest leaves that address out, as the stack forms need, since they work on the
    // value on top of the FPU stack. The list must follow the template's own order: the count is
    // checked later, but two swapped addresses would show up just as wrong results.
    std::vector<const void*> v;
    if (arg != nullptr) v.push_back(arg);
    if (r.cosine) v.push_back(&jitCosPhase);
    // Some addresses come more than once because a template names the same cell at several steps.
    // The quadrant, reduced and work cells are shared by all the fast sine templates.
    const void* quick[] = {&jitPi,       &jitSineQuadrant, &jitSineQuadrant, &jitPi,          &jitSineReduced,
                           &jitSineWork, &jitSineReduced,  &jitSineC,        &jitSineReduced, &jitSineB};
    v.insert(v.end(), std::begin(quick), std::end(quick));
    if (r.refined) {
        const void* refine[] = {&jitSineWork, &jitSineWork, &jitSineWork, &jitSineP, &jitSineWork};
        v.insert(v.end(), std::begin(refine), std::end(refine));
    }
    // The quadrant is named once more after the polynomial, the point where the reference looks at
    // the parity of k.
    v.push_back(&jitSineQuadrant);
    if (dest != nullptr) v.push_back(dest);
    return v;
}

// Copies a template and patches a list of values given at run time.
void addWithValues(JitCode& code, const JitTemplate& t, const std::vector<const void*>& values)
{
    // Does the work of JitCode::add for a list whose length is known at run time, which an
    // initializer_list cannot hold. The copy puts the cursor of code.function back at the start,
    // and the patches then go in order.
    uint8_t tmp[512];
    const int length = copyJitTemplate(code.function, tmp, sizeof tmp, t);
    ASSERT_GT(length, 0);
    // A mismatch would leave a placeholder in the code or run out of them. These ASSERT checks
    // return from this helper and not from the test that called it, and in that case nothing is
    // appended to the code.
    ASSERT_EQ(std::strlen(t.order), values.size()) << t.name;
    for (const void* v : values)
        ASSERT_TRUE(patchJitPlaceholder(code.function, tmp, length, reinterpret_cast<uintptr_t>(v))) << t.name;
    code.bytes.insert(code.bytes.end(), tmp, tmp + length);
}

TEST(JitTemplates, FastSineCellAndStackForms)
{
    const double args[] = {0.0, 0.3, 0.785398163, 1.5707963, 2.0, 3.0, -1.0, -4.0, 7.5, 100.25};
    for (const SineRow& r : kSineRows) {
        for (double x : args) {
            Cells c{};
            c.f[0] = static_cast<float>(x);
            JitCode code;
            // The cell form reads its argument from memory and stores its result there. The stack
            // form needs a load before it and a store after it, and together these leave the FPU
            // stack at its old depth, which runCode checks.
            addWithValues(code, *r.cell, sineValues(r, &c.f[0], &c.f[1]));
            code.add(JIT_SLOADF, {&c.f[0]});
            addWithValues(code, *r.stack, sineValues(r, nullptr, nullptr));
            code.add(JIT_SSTOREF, {&c.f[2]});
            runCode(code);
            // The reference gets the float slot and not x, because rounding to float has already
            // changed the argument the template sees.
            const double want = fastSineReference(c.f[0], r.refined, r.cosine);
            EXPECT_NEAR(c.f[1], want, 1e-6) << r.cell->name << " " << x;
            EXPECT_NEAR(c.f[2], want, 1e-6) << r.stack->name << " " << x;
        }
    }
}

// Runs the cell form of one row on one argument. The code is built anew for each call because the
// address of the local Cells is part of it.
float runFastSine(const SineRow& r, float x)
{
    Cells c{};
    c.f[0] = x;
    JitCode code;
    addWithValues(code, *r.cell, sineValues(r, &c.f[0], &c.f[1]));
    runCode(code);
    return c.f[1];
}

TEST(JitTemplates, FastSineKnownValues)
{
    const float pi = jitPi;
    for (const SineRow& r : kSineRows) {
        if (r.cosine) continue;
        EXPECT_EQ(runFastSine(r, 0.0f), 0.0f) << r.cell->name;
        // At pi/2 the parabola gives 2 - 1 = 1, and the refinement adds (1 * 1 - 1) * 0.225 = 0,
        // so both versions peak at 1.
        EXPECT_NEAR(runFastSine(r, pi / 2), 1.0f, 1e-6f) << r.cell->name;
        // Adding 2 * pi raises k by 2, which keeps its parity and so the sign. The tolerance is
        // wider here because both sides are computed results and the shifted argument is itself
        // rounded.
        for (float x : {0.4f, 1.2f, -2.2f})
            EXPECT_NEAR(runFastSine(r, x + 2 * pi), runFastSine(r, x), 2e-6f) << r.cell->name;
    }
    // At pi/4 the parabola is 1 - 0.25 = 0.75, well off the true 0.7071. The refinement gives 0.75
    // + (0.5625 - 0.75) * 0.225 = 0.7078, which tells the two versions apart.
    EXPECT_NEAR(runFastSine(kSineRows[1], pi / 4), 0.75f, 1e-6f);    // quick
    EXPECT_NEAR(runFastSine(kSineRows[0], pi / 4), 0.7078f, 1e-4f);  // refined
    // The cosines give the sine's value at x + pi/2.
    for (float x : {0.0f, 0.7f, -1.9f, 3.3f}) {
        // Refined is compared with refined here and quick with quick below, since the two versions
        // differ by far more than the tolerance.
        EXPECT_NEAR(runFastSine(kSineRows[2], x), runFastSine(kSineRows[0], x + pi / 2), 2e-6f);
        EXPECT_NEAR(runFastSine(kSineRows[3], x), runFastSine(kSineRows[1], x + pi / 2), 2e-6f);
    }
}

TEST(JitTemplates, FastSineConstants)
{
    EXPECT_EQ(std::bit_cast<uint32_t>(jitPi), 0x40490FDBu);
    EXPECT_EQ(jitSineP, 0.225f);
    // With 4/pi and -4/pi² the parabola passes through 0 at 0 and at pi, and through 1 at pi/2.
    // The results are compared exactly, so both constants must be the float values of these
    // expressions.
    EXPECT_EQ(jitSineB, 4.0f / jitPi);
    EXPECT_EQ(jitSineC, -4.0f / (jitPi * jitPi));
    EXPECT_EQ(jitCosPhase, -1.5707964f);
}

// ---- element and field reads -----------------------------------------------------------

struct Arrays {
    // The data is picked for its edge cases: 2147483647 has no exact float, 2.5, 3.5 and -2.5 are
    // ties, and 1e10f lies outside the int range. The byte 200 is negative as a signed char, and
    // the zero byte inside the text must not end anything.
    int32_t ints[8] = {10, -20, 30, 2147483647, 50, 60, 70, 80};
    float floats[8] = {0.5f, 2.5f, 3.5f, -2.5f, -7.25f, 1e10f, 6.0f, 7.0f};
    char text[8] = {'a', 'b', static_cast<char>(200), 'd', 0, 'f', 'g', 'h'};
    ScriptVariable cell{};  // a parameter cell: its data pointers are read at run time
    // The cell points into this same object, so a copy of an Arrays would still point at the
    // original. The tests construct a second object when they need the starting values.
    Arrays()
    {
        cell.intData = ints;
        cell.floatData = floats;
        cell.text = text;
    }
};

TEST(JitTemplates, ArrayElementReadsCellAndStackForms)
{
    for (int32_t index = 0; index < 8; index++) {
        Arrays a;
        Cells c{};
        c.i[0] = index;
        JitCode code;
        // The first four templates have the array's address fixed in the code, while the others
        // get the address of a pointer field and load the pointer when they run. The order of
        // index and pointer differs between families, as the lists show. A read that leaves its
        // value on the FPU stack is followed by a store that pops it.
        code.add(JIT_ELEMFI, {&c.i[0], a.ints, &c.f[0]})
            .add(JIT_ELEMIF, {&c.i[0], a.floats, &c.i[1]})
            .add(JIT_ELEMII, {&c.i[0], a.ints, &c.i[2]})
            .add(JIT_ELEMFF, {&c.i[0], a.floats, &c.f[1]})
            .add(JIT_PELEMFI, {&a.cell.intData, &c.i[0], &c.f[2]})
            .add(JIT_PELEMFF, {&a.cell.floatData, &c.i[0], &c.f[3]})
            .add(JIT_PELEMII, {&a.cell.intData, &c.i[0], &c.i[3]})
            .add(JIT_PELEMIF, {&a.cell.floatData, &c.i[0], &c.i[4]})
            .add(JIT_CELEMI, {&a.cell.text, &c.i[0], &c.i[5]})
            .add(JIT_CELEMF, {&a.cell.text, &c.i[0], &c.i[6]})
            .add(JIT_SELEMI, {&c.i[0], a.ints})
            .add(JIT_SSTOREF, {&c.f[4]})
            .add(JIT_SELEMF, {&c.i[0], a.floats})
            .add(JIT_SSTOREF, {&c.f[5]})
            .add(JIT_SPELEMI, {&c.i[0], &a.cell.intData})
            .add(JIT_SSTOREF, {&c.f[6]})
            .add(JIT_SPELEMF, {&c.i[0], &a.cell.floatData})
            .add(JIT_SSTOREF, {&c.f[7]})
            .add(JIT_SCELEM, {&a.cell.text, &c.i[0], &c.i[7]})
            .add(JIT_STRUNC, {&c.b[0]});
        runCode(code);
        // Plain char is signed here, so the byte 200 would widen to -56 without this cast.
        const int32_t byte = static_cast<uint8_t>(a.text[index]);
        EXPECT_EQ(c.f[0], static_cast<float>(a.ints[index]));
        EXPECT_EQ(c.i[1], roundInt(a.floats[index])) << index;  // 2.5 -> 2, 3.5 -> 4
        EXPECT_EQ(c.i[2], a.ints[index]);
        EXPECT_EQ(c.f[1], a.floats[index]);
        EXPECT_EQ(c.f[2], static_cast<float>(a.ints[index]));
        EXPECT_EQ(c.f[3], a.floats[index]);
        EXPECT_EQ(c.i[3], a.ints[index]);
        // Reading a float element into an int rounds as roundInt does; at index 5 the value 1e10
        // gives INT32_MIN.
        EXPECT_EQ(c.i[4], roundInt(a.floats[index]));
        EXPECT_EQ(c.i[5], byte);  // zero-extended: 200 stays 200
        EXPECT_EQ(std::bit_cast<float>(c.i[6]), static_cast<float>(byte));
        EXPECT_EQ(c.f[4], static_cast<float>(a.ints[index]));
        EXPECT_EQ(c.f[5], a.floats[index]);
        EXPECT_EQ(c.f[6], static_cast<float>(a.ints[index]));
        EXPECT_EQ(c.f[7], a.floats[index]);
        EXPECT_EQ(c.i[7], byte);
        int32_t truncated = 0;
        // All eight int slots are taken, so the truncating store wrote its four bytes over the
        // first half of the byte array.
        std::memcpy(&truncated, c.b, 4);
        EXPECT_EQ(truncated, byte);
    }
}

// A structure array of 3 elements of 5 words: {int id, float mass, float x, y, z}.
struct Bodies {
    // Ints and floats share this one block of words, with the bits of a float stored in an
    // int32_t. Field n of element e is word e * 5 + n, so the mass of element 2 is word 11.
    int32_t words[15];
    ScriptVariable cell{};
    Bodies()
    {
        for (int e = 0; e < 3; e++) {
            words[e * 5] = 100 + e;
            // The masses are 2.5, 3.5 and 4.5, all ties, so an int read of them shows the rounding
            // rule.
            const float m = 2.5f + static_cast<float>(e), x = -1.5f * static_cast<float>(e);
            std::memcpy(&words[e * 5 + 1], &m, 4);
            std::memcpy(&words[e * 5 + 2], &x, 4);
            words[e * 5 + 3] = words[e * 5 + 4] = 0;
        }
        cell.intData = words;
        cell.floatData = reinterpret_cast<float*>(words);
    }
    int32_t id(int e) const { return words[e * 5]; }
    float mass(int e) const { return std::bit_cast<float>(words[e * 5 + 1]); }
};

TEST(JitTemplates, StructFieldReadsCellAndStackForms)
{
    // Templates with a fixed address scale the index in bytes, and those that load a pointer count
    // in words and add the field's word number. For the mass of element 2 the first adds 2 * 20
    // bytes to the address of word 1, and the second counts 2 * 5 + 1 = 11 words from the pointer.
    constexpr int32_t kStrideBytes = 20, kStrideWords = 5;
    for (int32_t e = 0; e < 3; e++) {
        Bodies s;
        Cells c{};
        c.i[0] = e;
        const uint32_t idField = 0, massField = 1;
        JitCode code;
        // The stack forms further down take the stride before the index, the reverse of the cell
        // forms. Both are numbers or addresses the compiler accepts in either place, so the order
        // has to be watched by hand.
        code.add(JIT_SFIELDFI, {&c.i[0], kStrideBytes, &s.words[idField], &c.f[0]})
            .add(JIT_SFIELDFF, {&c.i[0], kStrideBytes, &s.words[massField], &c.f[1]})
            .add(JIT_SFIELDII, {&c.i[0], kStrideBytes, &s.words[idField], &c.i[1]})
            .add(JIT_SFIELDIF, {&c.i[0], kStrideBytes, &s.words[massField], &c.i[2]})
            .add(JIT_PSFIELDFI, {&c.i[0], kStrideWords, &s.cell.intData, idField, &c.f[2]})
            .add(JIT_PSFIELDFF, {&c.i[0], kStrideWords, &s.cell.intData, massField, &c.f[3]})
            .add(JIT_PSFIELDII, {&c.i[0], kStrideWords, &s.cell.intData, idField, &c.i[3]})
            .add(JIT_PSFIELDIF, {&c.i[0], kStrideWords, &s.cell.intData, massField, &c.i[4]})
            .add(JIT_SSFIELDI, {kStrideBytes, &c.i[0], &s.words[idField]})
            .add(JIT_SSTOREF, {&c.f[4]})
            .add(JIT_SSFIELDF, {kStrideBytes, &c.i[0], &s.words[massField]})
            .add(JIT_SSTOREF, {&c.f[5]})
            .add(JIT_SPSFIELDI, {kStrideWords, &c.i[0], &s.cell.intData, idField})
            .add(JIT_SSTOREF, {&c.f[6]})
            .add(JIT_SPSFIELDF, {kStrideWords, &c.i[0], &s.cell.intData, massField})
            .add(JIT_SSTOREF, {&c.f[7]});
        runCode(code);
        EXPECT_EQ(c.f[0], static_cast<float>(s.id(e)));
        EXPECT_EQ(c.f[1], s.mass(e));
        // This template, its float-field twin and the two pointer versions are the four with a
        // return byte inside an instruction, so the run also shows that their bodies were copied
        // whole.
        EXPECT_EQ(c.i[1], s.id(e));
        EXPECT_EQ(c.i[2], roundInt(s.mass(e)));  // 2.5 -> 2, 3.5 -> 4, 4.5 -> 4
        EXPECT_EQ(c.f[2], static_cast<float>(s.id(e)));
        EXPECT_EQ(c.f[3], s.mass(e));
        EXPECT_EQ(c.i[3], s.id(e));
        EXPECT_EQ(c.i[4], roundInt(s.mass(e)));
        EXPECT_EQ(c.f[4], static_cast<float>(s.id(e)));
        EXPECT_EQ(c.f[5], s.mass(e));
        EXPECT_EQ(c.f[6], static_cast<float>(s.id(e)));
        EXPECT_EQ(c.f[7], s.mass(e));
    }
    // Fields without an element index: the variable's own and element 0 of a parameter's.
    Bodies s;
    Cells c{};
    JitCode code;
    // The word numbers reach into later elements to get distinct values: words 5 and 6 are the id
    // 101 and mass 3.5 of element 1, words 10 and 11 the id 102 and mass 4.5 of element 2.
    code.add(JIT_FIELDFI, {&s.words[5], &c.f[0]})
        .add(JIT_FIELDFF, {&s.words[6], &c.f[1]})
        .add(JIT_FIELDII, {&s.words[5], &c.i[0]})
        .add(JIT_FIELDIF, {&s.words[6], &c.i[1]})
        .add(JIT_PFIELDFI, {&s.cell.intData, 5, &c.f[2]})
        .add(JIT_PFIELDFF, {&s.cell.intData, 6, &c.f[3]})
        .add(JIT_PFIELDII, {&s.cell.intData, 10, &c.i[2]})
        .add(JIT_PFIELDIF, {&s.cell.intData, 11, &c.i[3]})
        .add(JIT_SPFIELDI, {&s.cell.intData, 10})
        .add(JIT_SSTOREF, {&c.f[4]})
        .add(JIT_SPFIELDF, {&s.cell.intData, 11})
        .add(JIT_SSTOREF, {&c.f[5]});
    runCode(code);
    EXPECT_EQ(c.f[0], 101.0f);
    EXPECT_EQ(c.f[1], 3.5f);
    EXPECT_EQ(c.i[0], 101);
    EXPECT_EQ(c.i[1], 4);
    EXPECT_EQ(c.f[2], 101.0f);
    EXPECT_EQ(c.f[3], 3.5f);
    EXPECT_EQ(c.i[2], 102);
    EXPECT_EQ(c.i[3], 4);  // 4.5 rounds to even
    EXPECT_EQ(c.f[4], 102.0f);
    EXPECT_EQ(c.f[5], 4.5f);
}

// ---- FPU stack form ------------------------------------------------------------------

TEST(JitTemplates, StackFormOperations)
{
    // One operator in three shapes: the top of the stack with a float cell, the top with an int
    // cell, and the two top entries with each other.
    struct Row {
        const JitTemplate* cellOp;
        const JitTemplate* intOp;
        const JitTemplate* popOp;
        char op;
    };
    const Row rows[] = {{&JIT_SADDF, &JIT_SADDI, &JIT_SADDP, '+'},
                        {&JIT_SSUBF, &JIT_SSUBI, &JIT_SSUBP, '-'},
                        {&JIT_SMULF, &JIT_SMULI, &JIT_SMULP, '*'},
                        {&JIT_SDIVF, &JIT_SDIVI, &JIT_SDIVP, '/'}};
    for (const Row& r : rows) {
        Cells c{};
        // The operands differ in size and sign so that swapped ones would show. Subtraction gives
        // 7.5 - (-2.25) = 9.75, then 7.5 - 3 = 4.5, then -4 - (-2.25) = -1.75.
        c.f[0] = 7.5f;
        c.f[1] = -2.25f;
        c.i[0] = 3;
        c.i[1] = -4;
        JitCode code;
        code.add(JIT_SLOADF, {&c.f[0]})
            .add(*r.cellOp, {&c.f[1]})
            .add(JIT_SSTOREF, {&c.f[2]})
            .add(JIT_SLOADF, {&c.f[0]})
            .add(*r.intOp, {&c.i[0]})
            .add(JIT_SSTOREF, {&c.f[3]})
            .add(JIT_SLOADI, {&c.i[1]})
            .add(JIT_SLOADF, {&c.f[1]})
            .add(*r.popOp, {})
            .add(JIT_SSTOREF, {&c.f[4]});
        runCode(code);
        EXPECT_EQ(c.f[2], static_cast<float>(applyOp(r.op, 7.5, -2.25))) << r.cellOp->name;
        EXPECT_EQ(c.f[3], static_cast<float>(applyOp(r.op, 7.5, 3))) << r.intOp->name;
        EXPECT_EQ(c.f[4], static_cast<float>(applyOp(r.op, -4, -2.25))) << r.popOp->name;  // left below, right on top
    }
    struct MathRow {
        const JitTemplate* onTop;
        const JitTemplate* fromInt;
        double (*ref)(double);
    };
    const MathRow math[] = {{&JIT_SABS, &JIT_SABSI, [](double x) { return std::fabs(x); }},
                            {&JIT_SSIN, &JIT_SSINI, [](double x) { return std::sin(x); }},
                            {&JIT_SCOS, &JIT_SCOSI, [](double x) { return std::cos(x); }},
                            {&JIT_SSQRT, &JIT_SSQRTI, [](double x) { return std::sqrt(std::fabs(x)); }}};
    for (const MathRow& m : math) {
        Cells c{};
        // The square root gets positive operands, for which the fabs in its reference changes
        // nothing. The other functions get negative ones, so a lost sign would show.
        c.f[0] = m.onTop == &JIT_SSQRT ? 2.0f : -1.25f;
        c.i[0] = m.fromInt == &JIT_SSQRTI ? 5 : -3;
        JitCode code;
        code.add(JIT_SLOADF, {&c.f[0]})
            .add(*m.onTop, {})
            .add(JIT_SSTOREF, {&c.f[1]})
            .add(*m.fromInt, {&c.i[0]})
            .add(JIT_SSTOREF, {&c.f[2]});
        runCode(code);
        EXPECT_FLOAT_EQ(c.f[1], static_cast<float>(m.ref(c.f[0]))) << m.onTop->name;
        EXPECT_FLOAT_EQ(c.f[2], static_cast<float>(m.ref(c.i[0]))) << m.fromInt->name;
    }
    // Compound assignment templates and the truncating store.
    Cells c{};
    c.f[0] = 1.5f;
    c.f[1] = 10.0f;
    c.i[0] = 10;
    c.f[2] = 10.0f;
    c.i[1] = 10;
    c.f[3] = -2.7f;
    JitCode code;
    // The compound templates combine the top of the stack with the target cell and pop it, so 1.5
    // is loaded again before each. The last load is dropped by the plain pop, whose effect shows
    // just in the stack depth that runCode compares.
    code.add(JIT_SLOADF, {&c.f[0]})
        .add(JIT_ADDTOF, {&c.f[1]})
        .add(JIT_SLOADF, {&c.f[0]})
        .add(JIT_ADDTOI, {&c.i[0]})
        .add(JIT_SLOADF, {&c.f[0]})
        .add(JIT_SUBFROMF, {&c.f[2]})
        .add(JIT_SLOADF, {&c.f[0]})
        .add(JIT_SUBFROMI, {&c.i[1]})
        .add(JIT_SLOADF, {&c.f[3]})
        .add(JIT_STRUNC, {&c.i[2]})
        .add(JIT_SLOADF, {&c.f[3]})
        .add(JIT_SPOP, {});
    runCode(code);
    EXPECT_EQ(c.f[1], 11.5f);
    EXPECT_EQ(c.i[0], 11);  // trunc(11.5)
    EXPECT_EQ(c.f[2], 8.5f);
    EXPECT_EQ(c.i[1], 8);   // trunc(8.5)
    EXPECT_EQ(c.i[2], -2);  // trunc(-2.7)
}

// ---- conditions ---------------------------------------------------------------------

TEST(JitTemplates, IntComparisons)
{
    struct Row {
        const JitTemplate* cells;
        const JitTemplate* constant;
        bool (*ref)(int32_t, int32_t);
    };
    const Row rows[] = {{&JIT_EQII, &JIT_EQIK, [](int32_t a, int32_t b) { return a == b; }},
                        {&JIT_NEII, &JIT_NEIK, [](int32_t a, int32_t b) { return a != b; }},
                        {&JIT_GTII, &JIT_GTIK, [](int32_t a, int32_t b) { return a > b; }},
                        {&JIT_LTII, &JIT_LTIK, [](int32_t a, int32_t b) { return a < b; }},
                        {&JIT_GEII, &JIT_GEIK, [](int32_t a, int32_t b) { return a >= b; }},
                        {&JIT_LEII, &JIT_LEIK, [](int32_t a, int32_t b) { return a <= b; }}};
    // The pair of INT32_MIN and INT32_MAX catches a comparison made by the sign of a wrapped
    // difference: the subtraction wraps to 1 and would call the smaller number the larger.
    const int32_t pairs[][2] = {{1, 2}, {2, 1}, {5, 5}, {-3, 2}, {INT32_MIN, INT32_MAX}, {0, -1}};
    for (const Row& r : rows) {
        for (const auto& p : pairs) {
            Cells c{};
            c.i[0] = p[0];
            c.i[1] = p[1];
            std::memset(c.b, 0x77, sizeof c.b);
            JitCode code;
            // The second template has the right operand built into the code, where the first reads
            // it from a cell. Both must give the same answer.
            code.add(*r.cells, {&c.i[0], &c.i[1], &c.b[0]}).add(*r.constant, {&c.i[0], p[1], &c.b[1]});
            runCode(code);
            EXPECT_EQ(c.b[0], r.ref(p[0], p[1]) ? 1 : 0) << r.cells->name << " " << p[0] << " " << p[1];
            EXPECT_EQ(c.b[1], r.ref(p[0], p[1]) ? 1 : 0) << r.constant->name;
            EXPECT_EQ(c.b[2], 0x77);  // one byte written
        }
    }
}

TEST(JitTemplates, FloatComparisonsPopBothAndTreatNaNAsTheTableSays)
{
    struct Row {
        const JitTemplate* t;
        bool (*ref)(double, double);
        // The result when either operand is NaN. It is a column of its own because C++ comparisons
        // with NaN are false, while the greater-than and greater-or-equal templates give 1.
        bool nan;
    };
    const Row rows[] = {{&JIT_GTS, [](double a, double b) { return a > b; }, true},
                        {&JIT_LTS, [](double a, double b) { return a < b; }, false},
                        {&JIT_GES, [](double a, double b) { return a >= b; }, true},
                        {&JIT_LES, [](double a, double b) { return a <= b; }, false}};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float pairs[][2] = {{1.0f, 2.0f}, {2.0f, 1.0f}, {1.5f, 1.5f}, {-0.0f, 0.0f}, {nan, 1.0f}, {1.0f, nan}};
    for (const Row& r : rows) {
        for (const auto& p : pairs) {
            Cells c{};
            c.f[0] = p[0];
            c.f[1] = p[1];
            JitCode code;
            // The left operand is loaded first and so lies below the right one. The comparison
            // stores its byte and must take both off the stack, or the depth check in runCode
            // fails.
            code.add(JIT_SLOADF, {&c.f[0]}).add(JIT_SLOADF, {&c.f[1]}).add(*r.t, {&c.b[0]});
            runCode(code);
            const bool unordered = std::isnan(p[0]) || std::isnan(p[1]);
            const bool want = unordered ? r.nan : r.ref(p[0], p[1]);
            EXPECT_EQ(c.b[0], want ? 1 : 0) << r.t->name << " " << p[0] << " " << p[1];
        }
    }
}

TEST(JitTemplates, LogicAndConditionResult)
{
    // The operands are limited to 0 and 1, the values the comparison templates store.
    for (int a = 0; a < 2; a++) {
        for (int b = 0; b < 2; b++) {
            Cells c{};
            c.b[0] = static_cast<uint8_t>(a);
            c.b[1] = static_cast<uint8_t>(b);
            JitCode code;
            code.add(JIT_AND, {&c.b[0], &c.b[1], &c.b[2]}).add(JIT_OR, {&c.b[0], &c.b[1], &c.b[3]});
            runCode(code);
            EXPECT_EQ(c.b[2], a & b);
            EXPECT_EQ(c.b[3], a | b);
            JitCode result;
            // Loads a condition byte as the result of a whole fragment. runCode returns all of
            // EAX, so the byte must arrive widened, with nothing left over above it.
            result.add(JIT_CONDRESULT, {&c.b[3]});
            EXPECT_EQ(runCode(result), a | b);
        }
    }
    Cells c{};
    c.i[0] = 1234567;
    JitCode code;
    code.add(JIT_LOADEAX, {&c.i[0]});
    EXPECT_EQ(runCode(code), 1234567);
}

// ---- element and field stores -------------------------------------------------------

TEST(JitTemplates, ArrayElementStoresAllThirtySix)
{
    const char elements[] = {'C', 'I', 'F'};
    // Chosen to overflow: 300 does not fit a byte and keeps 44, and adding it to the int element
    // at index 3, which is 2147483647, wraps. The float values are truncated on their way into
    // bytes and ints, so -2.7 acts as -2.
    const int32_t intValues[] = {300, -7, 2147483647};
    const float floatValues[] = {300.75f, -2.7f, 65.5f};
    // op is 0 for a plain store, 1 for adding to the element and 2 for subtracting from it. With
    // three element types, two index forms and two value types this makes the 36 templates.
    for (int op = 0; op < 3; op++) {
        for (char element : elements) {
            for (char form : {'N', 'X'}) {
                for (char value : {'I', 'F'}) {
                    const JitTemplate* t = jitArrayStoreTemplate(op, element, form, value);
                    ASSERT_NE(t, nullptr);
                    for (int k = 0; k < 3; k++) {
                        Arrays a;
                        Cells c{};
                        const int32_t index = 3;
                        c.i[0] = index;
                        c.i[1] = intValues[k];
                        c.f[0] = floatValues[k];
                        const void* ptr = element == 'C'   ? static_cast<const void*>(&a.cell.text)
                                          : element == 'I' ? static_cast<const void*>(&a.cell.intData)
                                                           : &a.cell.floatData;
                        const void* val = value == 'I' ? static_cast<const void*>(&c.i[1]) : &c.f[0];
                        JitCode code;
                        // Form 'X' expects the index in EAX, so the load has to come right before
                        // the store. Form 'N' reads the index from a cell and has one more
                        // placeholder for it.
                        if (form == 'X') code.add(JIT_LOADEAX, {&c.i[0]});
                        std::vector<const void*> values;
                        // For text elements the pointer comes before the index, for int and float
                        // elements after it.
                        if (form == 'N' && element != 'C') values = {&c.i[0], ptr, val};
                        else if (form == 'N') values = {ptr, &c.i[0], val};
                        else values = {ptr, val};
                        // A float value bound for a byte or an int goes through a scratch cell,
                        // because the FPU can hand over an integer only through memory. The
                        // address is patched twice, once for the store and once for the read back.
                        if (value == 'F' && element != 'F') {
                            values.push_back(&jitStoreScratch);
                            values.push_back(&jitStoreScratch);
                        }
                        addWithValues(code, *t, values);
                        Arrays before;
                        runCode(code);
                        // What the store stands for.
                        const int32_t v = value == 'I' ? c.i[1] : truncInt(c.f[0]);
                        // Checks that the neighbours in all three arrays kept their values, so a
                        // store of the wrong width or at the wrong scale is noticed.
                        for (int e = 0; e < 8; e++) {
                            if (e != index) {
                                EXPECT_EQ(a.text[e], before.text[e]);
                                EXPECT_EQ(a.ints[e], before.ints[e]);
                                EXPECT_EQ(a.floats[e], before.floats[e]);
                            }
                        }
                        if (element == 'C') {
                            const uint8_t old = static_cast<uint8_t>(before.text[index]);
                            const uint8_t low = static_cast<uint8_t>(v);
                            // Byte arithmetic wraps modulo 256. The old byte is 'd', or 100, so
                            // the value 300 gives 44 when stored, 144 when added and 56 when
                            // subtracted. The casts undo the widening to int that C++ does first.
                            const uint8_t want = op == 0 ? low : op == 1 ? uint8_t(old + low) : uint8_t(old - low);
                            EXPECT_EQ(static_cast<uint8_t>(a.text[index]), want) << t->name << " " << k;
                        } else if (element == 'I') {
                            const int32_t old = before.ints[index];
                            // The script's helpers are used because a signed overflow is undefined
                            // in C++: 2147483647 + 300 must come out as -2147483349.
                            const int32_t want = op == 0 ? v : op == 1 ? scriptAddInt(old, v) : scriptSubInt(old, v);
                            EXPECT_EQ(a.ints[index], want) << t->name << " " << k;
                        } else {
                            const double old = before.floats[index];
                            const double x = value == 'I' ? double(c.i[1]) : double(c.f[0]);
                            // Computed in double and rounded to float once. With the old element
                            // -2.5 and the value 300.75, adding gives 298.25 and subtracting
                            // -303.25.
                            const float want = op == 0 ? float(x) : op == 1 ? float(x + old) : float(old - x);
                            EXPECT_EQ(a.floats[index], want) << t->name << " " << k;
                        }
                    }
                }
            }
        }
    }
    // An unknown operation or element letter yields null, which a caller has to check before using
    // the template.
    EXPECT_EQ(jitArrayStoreTemplate(3, 'C', 'N', 'I'), nullptr);
    EXPECT_EQ(jitArrayStoreTemplate(0, 'B', 'N', 'I'), nullptr);
}

TEST(JitTemplates, CharElementKeepsTheLowByteAndIntElementsWrap)
{
    Arrays a;
    Cells c{};
    c.i[0] = 1;
    c.i[1] = 300;
    c.i[2] = 1;
    JitCode code;
    // The second template uses one cell both as the index and as the value to add, since both are
    // 1.
    code.add(JIT_STORECNI, {&a.cell.text, &c.i[0], &c.i[1]}).add(JIT_ADDTOINI, {&c.i[2], &a.cell.intData, &c.i[2]});
    // The element is set after the code was built. That works because the template loads the
    // pointer and the element when it runs.
    a.ints[1] = INT32_MAX;
    runCode(code);
    EXPECT_EQ(static_cast<uint8_t>(a.text[1]), 44);
    EXPECT_EQ(a.ints[1], INT32_MIN);
}

TEST(JitTemplates, StructFieldStores)
{
    struct Row {
        const JitTemplate* t;
        bool intField;
        int op;
    };
    const Row rows[] = {{&JIT_FIELDSTOREF, false, 0}, {&JIT_FIELDSTOREI, true, 0}, {&JIT_FIELDADDF, false, 1},
                        {&JIT_FIELDADDI, true, 1},    {&JIT_FIELDSUBF, false, 2},  {&JIT_FIELDSUBI, true, 2}};
    for (const Row& r : rows) {
        for (float value : {2.75f, -3.5f}) {
            Bodies s, before;
            Cells c{};
            c.i[0] = 2;  // element
            c.f[0] = value;
            // The address of the field in element 0. The template adds the index in EAX times the
            // stride of 5 words, so with index 2 the int field is word 10 and the float field word
            // 11.
            int32_t* field = &s.words[r.intField ? 0 : 1];
            JitCode code;
            code.add(JIT_LOADEAX, {&c.i[0]});
            // The subtracting templates name the field before the value, the others the value
            // first. Both are plain addresses, so a mix-up would compile.
            if (r.op == 2) code.add(*r.t, {5, field, &c.f[0]});
            else code.add(*r.t, {5, &c.f[0], field});
            runCode(code);
            for (int w = 0; w < 15; w++) {
                if (w == 10 + (r.intField ? 0 : 1)) continue;
                EXPECT_EQ(s.words[w], before.words[w]) << r.t->name;
            }
            if (r.intField) {
                const double old = before.id(2);
                // For an int field the finished result is truncated, not the operand, unlike the
                // int array stores above. Subtracting 2.75 from 102 gives 99.25 and so 99, where
                // truncating the value first would give 100.
                const double want = r.op == 0 ? value : r.op == 1 ? value + old : old - value;
                EXPECT_EQ(s.id(2), truncInt(want)) << r.t->name;
            } else {
                const double old = before.mass(2);
                const double want = r.op == 0 ? value : r.op == 1 ? value + old : old - value;
                EXPECT_EQ(s.mass(2), static_cast<float>(want)) << r.t->name;
            }
        }
    }
}

// ---- calls and results --------------------------------------------------------------

int32_t intNative(ScriptVariable* params) { return params[0].intValue * 3 + params[1].intValue; }
float floatNative(ScriptVariable* params) { return params[0].floatValue * 0.5f; }
// Three states: -1 until the native has run, then 0 or 1 for what it found.
int32_t writableExecutableSeen = -1;
// Called from inside a fragment, so the search happens while generated code is mapped and running.
// A check made after the run could miss a mapping that was both writable and executable during it.
int32_t mappingNative(ScriptVariable*)
{
    writableExecutableSeen = anyMappingWritableAndExecutable() ? 1 : 0;
    return 0;
}

TEST(JitTemplates, CallsPassTheCellsInRdiAlignedAndTakeTheirResults)
{
    ScriptVariable params[kScriptMaxParams]{};
    // The int and the float of a parameter are separate fields, so the first cell can serve both
    // natives: intNative gives 7 * 3 + 2 = 23 and floatNative 5.0 * 0.5 = 2.5.
    params[0].intValue = 7;
    params[1].intValue = 2;
    params[0].floatValue = 5.0f;
    Cells c{};
    // RSP modulo 16 cannot be 99, so the 8 expected below can come only from the probe.
    jitProbeRsp = 99;
    JitCode code;
    // An int result is left in EAX, which the next call overwrites, so the result template has to
    // follow its call directly.
    code.add(JIT_CALLINT, {reinterpret_cast<const void*>(&jitAlignProbe), params}).add(JIT_RESULTI, {&c.i[4]});
    // A float call takes a third address, the cell its result passes through, and leaves the value
    // on the FPU stack. It must therefore be stored or popped even when unused, or the stack would
    // grow with each call.
    code.add(JIT_CALLINT, {reinterpret_cast<const void*>(&intNative), params})
        .add(JIT_RESULTI, {&c.i[0]})
        .add(JIT_CALLINT, {reinterpret_cast<const void*>(&intNative), params})
        .add(JIT_RESULTIF, {&c.i[1]})
        .add(JIT_CALLINT, {reinterpret_cast<const void*>(&intNative), params})
        .add(JIT_RESULTIS, {&c.i[2]})
        .add(JIT_SSTOREF, {&c.f[0]})
        .add(JIT_CALLFLOAT, {reinterpret_cast<const void*>(&floatNative), params, &jitFloatResultCell})
        .add(JIT_RESULTF, {&c.f[1]})
        .add(JIT_CALLFLOAT, {reinterpret_cast<const void*>(&floatNative), params, &jitFloatResultCell})
        .add(JIT_RESULTFI, {&c.i[3]})
        .add(JIT_CALLFLOAT, {reinterpret_cast<const void*>(&floatNative), params, &jitFloatResultCell})
        .add(JIT_SPOP, {})
        .add(JIT_CALLINT, {reinterpret_cast<const void*>(&intNative), params});
    EXPECT_EQ(runCode(code, true), 23);  // the last call's result stays in EAX
    EXPECT_EQ(jitProbeRsp, 8u);          // the call was made with RSP 16-byte aligned
    EXPECT_EQ(c.i[4], 5);
    EXPECT_EQ(c.i[0], 23);
    EXPECT_EQ(std::bit_cast<float>(c.i[1]), 23.0f);
    EXPECT_EQ(c.i[2], 23);
    EXPECT_EQ(c.f[0], 23.0f);
    EXPECT_EQ(c.f[1], 2.5f);
    EXPECT_EQ(c.i[3], 2);
    EXPECT_EQ(jitFloatResultCell, 2.5f);
    EXPECT_EQ(jitTestRegs[4], 0x1005u);  // RDI kept by the call templates
}

// While generated code runs, no mapping of the process is writable and executable.
TEST(JitTemplates, NoWritableExecutableMappingWhileCodeRuns)
{
    ScriptVariable params[kScriptMaxParams]{};
    writableExecutableSeen = -1;
    JitCode code;
    code.add(JIT_CALLINT, {reinterpret_cast<const void*>(&mappingNative), params});
    // Passing true allows for the registers that a native may change under the calling convention.
    runCode(code, true);
    // Requires exactly 0, since the starting -1 would mean that the native was not called at all.
    EXPECT_EQ(writableExecutableSeen, 0);
}

}  // namespace
