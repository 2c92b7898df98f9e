// Program model and source streams: construction, built-in structures,
// clearing, function deletion, resets, prepared texts and the readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/heap_settings.h"
#include "script/compiler/compile_messages.h"
#include "script/compiler/script_machine.h"
#include "script/compiler/script_program_parser.h"
#include "script/compiler/script_source.h"
#include "tests/platform/resident_pages.h"

namespace {

// Owns one machine for the length of a test, so it is deleted even when an ASSERT leaves the test
// early.
struct Machine {
    ScriptMachine* m = newScriptMachine();
    ~Machine() { deleteScriptMachine(m); }
};

TEST(ScriptMachine, BuiltInStructures)
{
    Machine mm;
    ScriptMachine* m = mm.m;
    EXPECT_EQ(m->structCount, 4);
    EXPECT_EQ(m->compileState.load(std::memory_order_acquire), 1);
    EXPECT_EQ(m->maxVariables, 128);
    EXPECT_EQ(m->maxLines, 8192);
    const int sizes[4] = {12, 64, 8, 16};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m->structDefs[i].byteSize, sizes[i]);
    // The 64 bytes hold 16 fields of 4 bytes, with a44 last at 15. a12 is at 4 and not at 1, so
    // the fields run down the columns: a11, a21, a31, a41, then a12.
    EXPECT_EQ(findStructField(&m->structDefs[kStructMatrix], "a44"), 15);
    EXPECT_EQ(findStructField(&m->structDefs[kStructMatrix], "a12"), 4);
    // Offsets count cells, not bytes: the fifth field has offset 4, where a byte offset would be
    // 16.
    EXPECT_EQ(m->structDefs[kStructMatrix].fieldOffsets[4], 4);
    EXPECT_EQ(findStructField(&m->structDefs[kStructVector], "z"), 2);
    // A name the structure does not have gives -1, which must not be used as an index.
    EXPECT_EQ(findStructField(&m->structDefs[kStructVector], "w"), -1);
    EXPECT_EQ(findStructField(&m->structDefs[kStructQuaternion], "s"), 0);
    // Unused global entries are marked with -1, not 0, because 0 is a valid structure index.
    EXPECT_EQ(m->globals[5].structIndex, -1);
    EXPECT_EQ(m->globals[5].count, -1);
}

// A heap machine starts on fresh zero pages: the structure definitions past
// the built-in ones are left untouched, and every definition reads as the
// construction over any storage leaves it.
TEST(ScriptMachine, AHeapMachineLeavesItsUnusedStructureTableUntouched)
{
    Machine mm;
    ScriptMachine* m = mm.m;
    const ScriptStructDef* table = m->structDefs;
    // Construction that looped over all definitions would bring these pages into memory and fail
    // here. The measurement has to come before the comparison below, which touches every
    // definition.
    EXPECT_EQ(residentPagesInside(&table[kScriptBuiltinStructs + 1], &table[kScriptMaxStructs]), 0);

    // The same construction over storage full of other bytes.
    void* storage = std::malloc(sizeof(ScriptMachine));
    ASSERT_NE(storage, nullptr);
    // With no zero bytes to start from, a field that construction merely assumes to be zero shows
    // up as a difference between the two machines.
    std::memset(storage, 0x5A, sizeof(ScriptMachine));
    auto* other = static_cast<ScriptMachine*>(storage);
    ScriptMachine_construct(other);
    EXPECT_EQ(other->structCount, m->structCount);
    for (int i = 0; i < kScriptMaxStructs; ++i) {
        SCOPED_TRACE(i);
        const ScriptStructDef& a = m->structDefs[i];
        const ScriptStructDef& b = other->structDefs[i];
        // Two machines need not share the same name pointers, so the test first compares whether
        // each is null and then compares the text.
        EXPECT_EQ(a.name == nullptr, b.name == nullptr);
        if (a.name && b.name) {
            EXPECT_STREQ(a.name, b.name);
        }
        EXPECT_EQ(a.fieldCount, b.fieldCount);
        EXPECT_EQ(a.byteSize, b.byteSize);
        // Compares the whole arrays, so slots past fieldCount have to agree as well.
        EXPECT_EQ(0, std::memcmp(a.fieldTypes, b.fieldTypes, sizeof a.fieldTypes));
        EXPECT_EQ(0, std::memcmp(a.fieldOffsets, b.fieldOffsets, sizeof a.fieldOffsets));
        EXPECT_EQ(0, std::memcmp(a.fieldCounts, b.fieldCounts, sizeof a.fieldCounts));
        // Runs over every slot, not just up to fieldCount, so a leftover pointer in an unused slot
        // is found.
        for (int f = 0; f < kScriptFieldSlots; ++f) {
            EXPECT_EQ(a.fieldNames[f] == nullptr, b.fieldNames[f] == nullptr);
            if (a.fieldNames[f] && b.fieldNames[f]) {
                EXPECT_STREQ(a.fieldNames[f], b.fieldNames[f]);
            }
        }
    }
    EXPECT_EQ(other->functionTableCount, m->functionTableCount);
    EXPECT_EQ(other->firstFunction, nullptr);
    EXPECT_EQ(other->globals[5].count, m->globals[5].count);
    // The storage came from malloc and the machine was constructed in place, so it is taken down
    // by hand in this order: clear, destroy, free. deleteScriptMachine belongs with
    // newScriptMachine.
    clearScriptMachine(other);
    ScriptMachine_destroy(other);
    std::free(storage);
}

// The same holds for a machine made after another was freed, with the heap
// keeping freed memory and serving large blocks as the player sets it: the
// freed machine's pages are not the new machine's.
TEST(ScriptMachine, AMachineMadeAfterAFreedOneLeavesItsStructureTableUntouched)
{
    keepFreedHeapMemory();
    // Round 0 follows no machine of this loop. Rounds 1 and 2 carry the test, as each comes after
    // a machine whose table pages were resident when it was freed.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ScriptMachine* m = newScriptMachine();
        ASSERT_NE(m, nullptr);
        const ScriptStructDef* table = m->structDefs;
        EXPECT_EQ(residentPagesInside(&table[kScriptBuiltinStructs + 1], &table[kScriptMaxStructs]), 0);
        EXPECT_EQ(m->structCount, kScriptBuiltinStructs);
        // The whole table written (with the zeros it holds), as a program
        // with many structures would: every page of it resident when freed.
        std::memset(static_cast<void*>(&m->structDefs[kScriptBuiltinStructs + 1]), 0,
                    sizeof(ScriptStructDef) * size_t(kScriptMaxStructs - kScriptBuiltinStructs - 1));
        // Shows that the write really made pages resident; without this, the zero expected in the
        // next round would prove nothing.
        EXPECT_GT(residentPagesInside(&table[kScriptBuiltinStructs + 1], &table[kScriptMaxStructs]), 0);
        deleteScriptMachine(m);
    }
}

TEST(ScriptMachine, LineKindNames)
{
    EXPECT_STREQ(scriptLineKindName(TYPE_OPERATION), "TYPE_OPERATION");
    EXPECT_STREQ(scriptLineKindName(TYPE_ENDWHILE), "TYPE_ENDWHILE");
    EXPECT_STREQ(scriptLineKindName(TYPE_OPERATIONTABST), "TYPE_OPERATIONTABST");
    // A number without a kind name gives "?" and not null, so the result can be printed without a
    // check.
    EXPECT_STREQ(scriptLineKindName(37), "?");
}

TEST(ScriptMachine, ClearKeepsBuiltInsAndRecompiles)
{
    Machine mm;
    // One structure on top of the four built-in ones gives 5, and q and g are the two globals. q
    // and r use a built-in structure, which therefore has to survive the clearing.
    const char* program = "struct thing\n{\nint a;\n}\nquaternion q;\nint g = 4;\nvoid OPEN()\n{\nquaternion r;\n}\n";
    EXPECT_TRUE(compileScriptText(mm.m, program));
    EXPECT_EQ(mm.m->structCount, 5);
    EXPECT_EQ(mm.m->globalCount, 2);
    // Drops the program's structure, globals and functions and keeps the built-in definitions, so
    // the same text parses a second time on the same machine.
    clearScriptMachine(mm.m);
    EXPECT_EQ(mm.m->structCount, 4);
    EXPECT_EQ(mm.m->globalCount, 0);
    EXPECT_EQ(mm.m->openFunction, nullptr);
    EXPECT_STREQ(mm.m->structDefs[kStructQuaternion].name, "quaternion");
    EXPECT_TRUE(compileScriptText(mm.m, program));
    ASSERT_NE(mm.m->openFunction, nullptr);
    EXPECT_EQ(mm.m->openFunction->localCount, 1);
    EXPECT_EQ(mm.m->openFunction->locals[0].structIndex, kStructQuaternion);
}

TEST(ScriptMachine, DeleteFirstFunctionRebuildsTable)
{
    Machine mm;
    // Parsing accepts a program without OPEN, LOOP or CLOSE; their absence is a matter for
    // linking.
    ASSERT_TRUE(compileScriptText(mm.m, "void a()\n{\n}\nvoid b()\n{\n}\nvoid c()\n{\n}\n"));
    EXPECT_EQ(mm.m->functionTableCount, 3);
    EXPECT_EQ(deleteScriptFunction(mm.m, "a"), 1);
    // Deleting the head has to move firstFunction on to b. The table closes the gap as well, with
    // b at 0 and c at 1, so an index taken before the deletion no longer fits.
    ASSERT_NE(mm.m->firstFunction, nullptr);
    EXPECT_STREQ(mm.m->firstFunction->name, "b");
    EXPECT_EQ(mm.m->functionTableCount, 2);
    EXPECT_STREQ(mm.m->functionTable[0]->name, "b");
    EXPECT_STREQ(mm.m->functionTable[1]->name, "c");
    // An unknown name returns 0, against 1 for a function that was removed.
    EXPECT_EQ(deleteScriptFunction(mm.m, "zz"), 0);
}

TEST(ScriptMachine, ResetsRestoreInitialValues)
{
    Machine mm;
    ASSERT_TRUE(compileScriptText(mm.m,
                                  "int g = 7;\nfloat h = 1.5;\nint z;\nvoid f()\n{\nint k[auto] = {1, 2, 3};\n"
                                  "int plain[2];\n}\n"));
    ScriptMachine* m = mm.m;
    // Each value is changed away from its start value first. g and h go back to their
    // initializers, and z, which has none, goes back to 0.
    m->globals[0].intValue = 99;
    m->globals[1].floatValue = 9.0f;
    m->globals[2].intValue = 5;
    resetGlobalScalars(m);
    EXPECT_EQ(m->globals[0].intValue, 7);
    EXPECT_FLOAT_EQ(m->globals[1].floatValue, 1.5f);
    EXPECT_EQ(m->globals[2].intValue, 0);
    ScriptFunction* f = m->firstFunction;
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->localCount, 2);
    // k has an initializer list, so its element 1 returns from 50 to 2; plain has none, so its
    // element returns from 60 to 0.
    f->locals[0].intData[1] = 50;
    f->locals[1].intData[0] = 60;
    resetAllFunctionLocals(m);
    EXPECT_EQ(f->locals[0].intData[1], 2);
    EXPECT_EQ(f->locals[1].intData[0], 0);
    m->globals[0].intValue = 1;
    // Resets a single global, found by its name.
    resetGlobalVariable(m, "g");
    EXPECT_EQ(m->globals[0].intValue, 7);
}

// Returns the prepared text without the closing LF and NUL, which lie past length and are checked
// here. The checks are EXPECTs because gtest's ASSERT cannot be used in a function that returns a
// value.
std::string prepared(const char* src)
{
    ScriptSourceStream s;
    EXPECT_TRUE(openScriptSourceFromText(&s, src));
    std::string out(s.text, (size_t)s.length);
    EXPECT_EQ(s.text[s.length], '\n');
    EXPECT_EQ(s.text[s.length + 1], 0);
    closeScriptSource(&s);
    return out;
}

TEST(ScriptSource, PreparedText)
{
    // A block comment goes but its line break stays, so later lines keep their numbers. A '$'
    // becomes a quote only in plain code: strings, character constants, // comments and #define
    // lines keep it.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a/* x\ny */b\n", "a\r\nb\r\n"},           {"s = $hi$;\n", "s = \"hi\";\n"},
        {"s = \"$\";\n", "s = \"$\";\r\n"},         {"c = '$';\n", "c = '$';\r\n"},
        {"x; // $y$\n", "x; // $y$\r\n"},           {"#define A $b$\n", "#define A $b$\r\n"},
        {"\"/* kept */\"\n", "\"/* kept */\"\r\n"},
    };
    for (const Case& c : cases) {
        std::string expect = c.out;
        // LF ends are written as CR LF
        if (expect.find('\r') == std::string::npos) {
            // Only the "s = $hi$;" case gets here, as the other expected texts already contain CR.
            std::string t;
            for (char ch : expect) {
                if (ch == '\n') t += "\r\n";
                else t += ch;
            }
            expect = t;
        }
        EXPECT_EQ(prepared(c.in), expect) << c.in;
    }
}

TEST(ScriptSource, LineReaderCutsAtLimit)
{
    std::string longLine(300, 'x');
    longLine += "\nnext\n";
    ScriptSourceStream s;
    ASSERT_TRUE(openScriptSourceFromText(&s, longLine.c_str()));
    char out[257];
    ASSERT_TRUE(readSourceLine(&s, out, sizeof out));
    // The 257-byte buffer holds 256 characters and the NUL. The other 44 of the 300 are skipped,
    // so the next read starts at "next" and not in the rest of the long line.
    EXPECT_EQ(std::strlen(out), 256u);
    EXPECT_EQ(s.lastCut, 1);
    ASSERT_TRUE(readSourceLine(&s, out, sizeof out));
    EXPECT_STREQ(out, "next");
    // The cut flag describes the latest read only; a line that fits sets it back to 0.
    EXPECT_EQ(s.lastCut, 0);
    EXPECT_FALSE(readSourceLine(&s, out, sizeof out));
    EXPECT_EQ(s.lineNumber, 3);
    closeScriptSource(&s);
}

TEST(ScriptSource, StatementSpansLinesInsideParentheses)
{
    ScriptSourceStream s;
    ASSERT_TRUE(openScriptSourceFromText(&s, "f(1,\n2); g();\nh\n"));
    char out[257];
    readStatement(nullptr, &s, ';', out, sizeof out);
    // The line break inside the parentheses does not end the statement. It is kept as CR LF, since
    // opening the text has already rewritten the line ends.
    EXPECT_STREQ(out, "f(1,\r\n2);");
    readStatement(nullptr, &s, ';', out, sizeof out);
    EXPECT_STREQ(out, " g();");
    readStatement(nullptr, &s, ';', out, sizeof out);
    EXPECT_STREQ(out, "");  // right after a line end
    closeScriptSource(&s);
}

TEST(ScriptSource, StatementStopsAt256Characters)
{
    std::string text = "a = " + std::string(400, '1') + ";\n";
    ScriptSourceStream s;
    ASSERT_TRUE(openScriptSourceFromText(&s, text.c_str()));
    char out[257];
    // The ';' is at index 404, beyond the limit, so the read fails but still hands back the first
    // 256 characters: "a = " and 252 digits.
    EXPECT_FALSE(readStatement(nullptr, &s, ';', out, sizeof out));
    EXPECT_EQ(std::strlen(out), 256u);
    EXPECT_EQ(s.lastCut, 1);
    closeScriptSource(&s);
}

TEST(ScriptSource, DollarToQuote)
{
    // An array and not a literal, because the text is changed in place. The escaped quote near the
    // end opens no string, so the last '$' is still replaced.
    char t[] = "$a$ \"$\" '$' \\\"$";
    dollarToQuote(t);
    EXPECT_STREQ(t, "\"a\" \"$\" '$' \\\"\"");
}

}  // namespace
