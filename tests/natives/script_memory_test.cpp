// The script memory natives called from scripts: byte arithmetic, copies and
// fills between named buffers at their first byte, their last byte and one
// past it (refused), stores and copies by variable number with conversion,
// structure copies between matching and mismatched kinds, ints and floats at
// byte offsets, variable and function numbers, and the pointer slots that
// share one buffer between two variables, then freed and reused.
#include <gtest/gtest.h>

#include <cstring>

#include "natives/native_api.h"
#include "tests/natives/native_record.h"
#include "tests/natives/script_cases.h"
#include "tests/script/runtime/engine_program.h"

namespace {

const char* const kBuffers = "char ga[8];\nchar gb[8];\nint ia[3];\nfloat fa[3];\nint gi;\nfloat gf;\n";

TEST(ScriptMemoryNatives, ByteArithmeticSaturatesAndSubtractsTheDestination)
{
    const ScriptCase cases[] = {
        // 200 + 100 saturates at 255.
        {kBuffers,
         "memorySet(\"ga\",200,8);memorySet(\"gb\",100,8);echoInt(memoryAdd(\"ga\",\"gb\",8));"
         "echoInt(ga[0]);echoInt(ga[7]);",
         "0\n255\n255\n"},
        // memorySub is source minus destination, floored at 0.
        {kBuffers,
         "memorySet(\"ga\",100,8);memorySet(\"gb\",30,8);memorySub(\"ga\",\"gb\",4);echoInt(ga[0]);"
         "echoInt(ga[4]);",
         "0\n100\n"},
        {kBuffers,
         "memorySet(\"ga\",30,8);memorySet(\"gb\",100,8);memorySub(\"ga\",\"gb\",4);echoInt(ga[0]);echoInt(ga[3]);",
         "70\n70\n"},
        // (255 x 255) >> 8 = 254.
        {kBuffers,
         "memorySet(\"ga\",255,8);memorySet(\"gb\",255,8);memoryMul(\"ga\",\"gb\",1);echoInt(ga[0]);echoInt(ga[1]);",
         "254\n255\n"},
        // A count beyond either buffer is cut to the shorter one.
        {"char ga[8];\nchar gb[2];\n",
         "memorySet(\"ga\",1,8);memorySet(\"gb\",2,2);memoryAdd(\"ga\",\"gb\",100);echoInt(ga[1]);"
         "echoInt(ga[2]);",
         "3\n1\n"},
        // Missing names and kinds other than a text give -1.
        {kBuffers,
         "echoInt(memoryAdd(\"zz\",\"gb\",1));echoInt(memorySub(\"ga\",\"ia\",1));echoInt(memoryMul(\"gi\",\"ga\",1));",
         "-1\n-1\n-1\n"},
    };
    expectCases(cases);
}

TEST(ScriptMemoryNatives, FillsAndCopiesAreBoundedByEachBuffer)
{
    const ScriptCase cases[] = {
        // memorySet and memoryZero reach texts, int and float arrays, cut to their bytes.
        {kBuffers,
         "echoInt(memorySet(\"ia\",1,100));echoInt(memoryCopy(\"ga\",\"ia\",8));echoInt(ga[7]);"
         "echoInt(memoryZero(\"ia\",4));echoInt(ia[0]);echoInt(memoryCopy(\"gb\",\"ia\",8));echoInt(gb[3]);"
         "echoInt(gb[4]);",
         "0\n0\n1\n0\n0\n0\n0\n1\n"},
        {kBuffers, "echoInt(memorySet(\"gi\",1,4));echoInt(memorySet(\"nothing\",1,4));echoInt(memoryZero(\"gf\",4));",
         "-1\n-1\n-1\n"},
        // memoryCopy between an int array and a text.
        {kBuffers, "ia[0]=1145258561;echoInt(memoryCopy(\"ga\",\"ia\",4));echoText(ga);", "0\nABCD\n"},
        // Offsets: bytes for a text, elements for arrays; the last byte is
        // taken, one past it is refused.
        {kBuffers,
         "memorySet(\"gb\",66,8);echoInt(memoryCopyOffset(\"ga\",7,\"gb\",0,4));echoInt(ga[7]);echoInt(ga[6]);",
         "0\n66\n0\n"},
        {kBuffers,
         "memorySet(\"gb\",66,8);echoInt(memoryCopyOffset(\"ga\",8,\"gb\",0,1));"
         "echoInt(memoryCopyOffset(\"ga\",0,\"gb\",8,1));echoInt(memoryCopyOffset(\"ga\",-1,\"gb\",0,1));echoInt(ga[0])"
         ";",
         "-1\n-1\n-1\n0\n"},
        {kBuffers,
         "ia[0]=5;ia[1]=6;echoInt(memoryCopyOffset(\"ia\",2,\"ia\",0,8));echoInt(ia[2]);"
         "echoInt(memoryCopyOffset(\"ia\",3,\"ia\",0,4));",
         "0\n5\n-1\n"},
        // memmove takes the texts themselves; the run is cut to both.
        {kBuffers,
         "memorySet(\"gb\",67,8);echoInt(memmove(ga,6,gb,0,8));echoInt(ga[5]);echoInt(ga[6]);echoInt(ga[7]);"
         "echoInt(memmove(ga,8,gb,0,1));echoInt(memmove(ga,0,gb,-1,1));echoInt(ga[0]);",
         "0\n0\n67\n67\n0\n0\n0\n"},
    };
    expectCases(cases);
}

// A quoted literal passed to a char* parameter is the literal's own buffer,
// kept from frame to frame: a write into it stops before its terminating
// zero, through a function's parameter as well, so that the literal stays a
// text for the next frame's call. A char array of the same size takes the
// whole run.
TEST(ScriptMemoryNatives, AWriteIntoALiteralKeepsItsTerminator)
{
    const std::string text =
        "char src[200];\nchar buf[3];\n"
        "int through(char *t)\n{\nechoInt(memmove(t, 0, src, 0, 100));\nechoText(t);\nreturn 0;\n}\n"
        "void OPEN()\n{\nmemorySet(\"src\", 65, 200);\n}\n"
        "void LOOP()\n{\nechoInt(memmove(\"ab\", 0, src, 0, 100));\nthrough(\"cd\");\n"
        "echoInt(memmove(\"\", 0, src, 0, 100));\n"
        "echoInt(memmove(buf, 0, src, 0, 100));\nechoInt(buf[2]);\n}\n"
        "void CLOSE()\n{\n}\n";
    ScriptRunOptions options;
    options.frames = 3;
    const ScriptRunCapture r = runScriptCaptured(text, options);
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    std::string frame = "0\n0\nAA\n0\n0\n65\n", expected;
    for (int i = 0; i < options.frames; i++) expected += frame;
    EXPECT_EQ(r.output, expected) << r.errors;
}

TEST(ScriptMemoryNatives, StoresByVariableNumber)
{
    const ScriptCase cases[] = {
        // Global n is numbered 32768 + n; an int or float takes only its value.
        {kBuffers, "echoInt(setMemoryi(32772,0,42,100));echoInt(gi);echoInt(setMemoryf(32773,5,1.5,9));echoFloat(gf);",
         "0\n42\n0\n1.5\n"},
        // A float into an int array is truncated; into a text its low byte fills.
        {kBuffers,
         "setMemoryf(32770,1,2.7,5);echoCells(ia[0],ia[1],ia[2]);setMemoryf(32768,0,2.7,2);echoInt(ga[0]);"
         "echoInt(ga[1]);echoInt(ga[2]);",
         "2 0 0\n2 2 2\n2 2 2\n2\n2\n0\n"},
        // Local 0 is the number 0.
        {"", "int a[2];\nint b;\nsetMemoryi(0,1,7,1);setMemoryi(1,0,9,1);echoInt(a[1]);echoInt(b);", "7\n9\n"},
        // Outside the tables and outside the storage nothing changes.
        {kBuffers,
         "setMemoryi(40000,0,1,1);setMemoryi(32770,3,1,1);setMemoryi(32770,-1,1,1);setMemoryi(-5,0,1,1);"
         "echoCells(ia[0],ia[1],ia[2]);",
         "2 0 0\n2 0 0\n2 0 0\n"},
        // setMemi / setMemf take locals, setgMemi / setgMemf globals, of their array kind only.
        {kBuffers,
         "setgMemi(2,1,4,9);setgMemf(3,2,0.5,1);setgMemf(2,0,9.5,1);setgMemi(3,0,9,1);"
         "echoCells(ia[0],ia[1],ia[2],fa[0],fa[2]);",
         "2 0 0\n2 4 4\n2 4 4\n2 0 0\n2 0.5 0\n"},
        {"",
         "int a[2];\nfloat f[2];\nsetMemi(0,1,3,5);setMemf(1,0,0.25,1);setMemi(1,0,8,1);setMemi(0,2,8,1);"
         "echoCells(a[0],a[1],f[0]);",
         "2 0 0\n2 3 3\n2 0.25 0\n"},
    };
    expectCases(cases);
}

TEST(ScriptMemoryNatives, CopyMemoryConvertsBetweenKinds)
{
    const ScriptCase cases[] = {
        // Floats truncated into ints, and their low bytes into a text.
        {kBuffers,
         "fa[0]=2.9;fa[1]=-2.9;copyMemory(32770,0,32771,0,2);echoCells(ia[0],ia[1]);"
         "copyMemory(32768,0,32771,0,2);echoInt(ga[0]);echoInt(bufferGetInt(\"ga\",0));",
         "2 2 2\n2 -2 -2\n2\n65026\n"},
        // Bytes of a text are signed; ints into floats convert.
        {kBuffers,
         "ga[0]=200;ga[1]=5;copyMemory(32770,0,32768,0,2);echoCells(ia[0],ia[1]);ia[2]=7;"
         "copyMemory(32771,2,32770,2,1);echoFloat(fa[2]);",
         "2 -56 -56\n2 5 5\n7\n"},
        // Into a scalar: one element, the offset ignored; counts cut to both runs.
        {kBuffers,
         "ia[1]=11;ia[2]=12;copyMemory(32772,0,32770,1,5);echoInt(gi);copyMemory(32771,1,32770,1,9);"
         "echoFloat(fa[0]);echoFloat(fa[1]);echoFloat(fa[2]);",
         "11\n0\n11\n12\n"},
        // copyMemi / copygMemi / copyMemf / copygMemf: arrays of their kind, bounded.
        {kBuffers,
         "ia[0]=1;ia[1]=2;copygMemi(2,1,2,0,9);echoCells(ia[0],ia[1],ia[2]);copygMemf(3,0,2,0,1);echoFloat(fa[0]);",
         "2 1 1\n2 1 1\n2 2 2\n0\n"},
        {"",
         "int a[3];\nint b[2];\nfloat c[2];\na[0]=4;a[1]=5;copyMemi(1,0,0,1,9);echoCells(b[0],b[1]);"
         "copyMemf(2,0,0,0,1);echoFloat(c[0]);copyMemi(1,2,0,0,1);echoInt(b[1]);",
         "2 5 5\n2 0 0\n0\n0\n"},
    };
    expectCases(cases);
}

TEST(ScriptMemoryNatives, StructureCopies)
{
    const ScriptCase cases[] = {
        {"",
         "vector a;\nvector b;\npixel p;\nb.x=1;b.y=2;b.z=3;p.x=9;moveStruct(a,b);echoCells(a);moveStruct(a,p);"
         "moveStruct(p,b);echoCells(a,p);",
         "7 1 2 3\n7 1 2 3\n7 9 0\n"},
        // A structure into a text buffer and back, cut to the buffer.
        {"char t[16];\nchar s[4];\n",
         "vector a;\nvector b;\na.x=1.5;a.y=2;a.z=3;echoInt(moveStructCharPtr(t,a));echoFloat(bufferGetFloat(\"t\",4));"
         "echoInt(moveStructCharPtr(b,t));echoCells(b);echoInt(moveStructCharPtr(s,a));echoFloat(bufferGetFloat(\"s\","
         "0));"
         "echoInt(moveStructCharPtr(a,b));",
         "0\n2\n0\n7 1.5 2 3\n0\n1.5\n-1\n"},
    };
    expectCases(cases);
}

TEST(ScriptMemoryNatives, WordsAtByteOffsets)
{
    const ScriptCase cases[] = {
        {kBuffers,
         "echoInt(bufferSetInt(\"ga\",4,-7));echoInt(bufferGetInt(\"ga\",4));echoInt(bufferSetFloat(\"ga\",0,0.5));"
         "echoFloat(bufferGetFloat(\"ga\",0));",
         "0\n-7\n0\n0.5\n"},
        // The last whole word starts at byte 4 of 8; past it nothing is read or written.
        {kBuffers,
         "echoInt(bufferSetInt(\"ga\",5,-1));echoInt(bufferGetInt(\"ga\",5));echoInt(bufferGetInt(\"ga\",-1));"
         "echoInt(bufferGetInt(\"ga\",4));echoFloat(bufferGetFloat(\"ga\",8));",
         "0\n0\n0\n0\n0\n"},
        // Not a text: 0; missing: -1.
        {kBuffers,
         "echoInt(bufferGetInt(\"gi\",0));echoInt(bufferGetInt(\"zz\",0));echoFloat(bufferGetFloat(\"gi\",0));"
         "echoFloat(bufferGetFloat(\"zz\",0));echoInt(bufferSetInt(\"zz\",0,1));echoInt(bufferSetFloat(\"gi\",0,1));",
         "0\n-1\n0\n-1\n-1\n0\n"},
    };
    expectCases(cases);
}

TEST(ScriptMemoryNatives, VariableAndFunctionNumbers)
{
    ScriptRunCapture r =
        runOpenBody("int g0;\nint g1;\nint first()\n{\nreturn 1;\n}\n",
                    "int l0;\nint l1;\n"
                    "echoInt(getVariableIndex(\"l1\"));echoInt(getVariableIndex(\"g1\"));"
                    "echoInt(getVariableGlobaleIndex(\"g1\"));echoInt(getVariableGlobaleIndex(\"l1\"));"
                    "echoInt(getPtr(\"l0\"));echoInt(getPtr(\"g0\"));echoInt(getPtr(\"g1\"));"
                    "echoInt(getPtr(\"none\"));echoInt(getFunctionIndex(\"first\"));"
                    "echoInt(getFunctionPtr(\"first\"));echoInt(getFunctionPtr(\"none\"));"
                    "echoInt(getFunctionIndex(\"none\"));echoInt(memoryMachineState());");
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "1\n-1\n1\n-1\n0\n32768\n32769\n-1\n0\n65536\n-1\n-1\n12\n");
}

TEST(ScriptMemoryNatives, MachineStateSumsTheGlobalSizes)
{
    // 4 + ga 8 + gb 8 + ia 12 + fa 12 + gi 4 + gf 4.
    ScriptRunCapture r = runOpenBody(kBuffers, "echoInt(memoryMachineState());");
    EXPECT_EQ(r.output, "52\n") << r.errors;
}

TEST(ScriptMemoryNatives, PointerSlotsShareOneBufferThatOutlivesAFree)
{
    const ScriptCase cases[] = {
        // Writes through either variable are seen through the other.
        {kBuffers,
         "echoInt(bufferSetCharPtr(3,\"ga\"));echoInt(bufferGetCharPtr(3,\"gb\"));ga[0]=65;echoInt(gb[0]);"
         "bufferSetInt(\"gb\",4,77);echoInt(bufferGetInt(\"ga\",4));",
         "1\n1\n65\n77\n"},
        // The shared buffer keeps its full size for the natives.
        {kBuffers,
         "bufferSetCharPtr(0,\"ga\");bufferGetCharPtr(0,\"gb\");echoInt(memorySet(\"gb\",1,8));"
         "echoInt(ga[7]);",
         "0\n1\n"},
        // Freeing one variable lets go of the buffer without freeing it: the
        // other still reads and writes it, and a slot reused by another buffer
        // leaves the first sharers as they were.
        {kBuffers,
         "bufferSetCharPtr(1,\"ga\");bufferGetCharPtr(1,\"gb\");free(ga);bufferSetInt(\"gb\",0,5);"
         "echoInt(bufferGetInt(\"gb\",0));echoInt(bufferGetInt(\"ga\",0));"
         "char gc[8];\nbufferSetCharPtr(1,\"gc\");bufferSetInt(\"gc\",0,9);echoInt(bufferGetInt(\"gb\",0));",
         "5\n0\n5\n"},
        // A shared buffer filled to its last byte still ends: texts read up to
        // their terminator stop inside it (ASan checks).
        {kBuffers,
         "bufferSetCharPtr(2,\"ga\");bufferGetCharPtr(2,\"gb\");memorySet(\"gb\",66,8);echoText(gb);"
         "echoInt(strlen(ga));",
         "BBBBBBBB\n8\n"},
        // Slots outside the table, kinds other than a text, missing names.
        {kBuffers,
         "echoInt(bufferSetCharPtr(1024,\"ga\"));echoInt(bufferSetCharPtr(-1,\"ga\"));"
         "echoInt(bufferSetCharPtr(0,\"gi\"));echoInt(bufferSetCharPtr(0,\"zz\"));"
         "echoInt(bufferGetCharPtr(0,\"gi\"));echoInt(bufferGetCharPtr(0,\"zz\"));",
         "0\n0\n0\n-1\n0\n-1\n"},
        // A slot never set (or outside the table) leaves the variable without a text.
        {kBuffers,
         "echoInt(bufferGetCharPtr(1000,\"ga\"));echoInt(bufferGetInt(\"ga\",0));"
         "echoInt(bufferGetCharPtr(5000,\"gb\"));echoInt(memorySet(\"gb\",1,1));",
         "1\n0\n1\n-1\n"},
    };
    expectCases(cases);
}

// A script's sizeof(...) is measured by the compiler, so the native's body
// is called through its record, on the variables of a compiled program.
TEST(ScriptMemoryNatives, SizeofMeasuresByKind)
{
    const ScriptBinding* record = nativeRecordOf("int sizeof(char *svar)");
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->intRoutine, nullptr);
    ScriptProgram program(
        "char ga[8];\nint ia[3];\nfloat gf;\nvector gv;\nstring s = \"abc\";\n"
        "void OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    ASSERT_EQ(program.messages, "");
    ScriptFunction* saved = currentScriptFunction;
    currentScriptFunction = program.machine->loopFunction;
    struct Case {
        const char* name;
        int32_t size;
    } cases[] = {{"ga", 8}, {"ia", 12}, {"gf", 4}, {"gv", 12}, {"s", 4}, {"missing", -1}};
    for (const Case& c : cases) {
        ScriptVariable cells[kScriptMaxParams] = {};
        std::string name = c.name;
        cells[0].type = kVarText;
        cells[0].text = name.data();
        EXPECT_EQ(record->intRoutine(cells), c.size) << c.name;
    }
    // A text whose count is unset is measured up to its terminator.
    ScriptVariable* s = findScriptVariable(program.machine->loopFunction, "s");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(nativeVariableSize(program.machine->loopFunction, s), 4);
    currentScriptFunction = saved;
}

}  // namespace
