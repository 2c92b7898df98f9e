// The console, text-parameter, font-file and loading-bar natives through
// scripts (no GL): the console's size, cursor, readers into
// string variables, the history offset's cap, the parameter list's counts and
// limit, the font-file names, and the custom progress callback's fractions.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "bindings/script_bindings.h"
#include "script/driver/compile_driver.h"
#include "tests/natives/native_record.h"
#include "tests/natives/script_cases.h"
#include "ui/engine_fonts.h"
#include "ui/text_console.h"
#include "ui/text_params.h"

namespace {

// Runs short scripts against the console, text-parameter, font and progress natives and compares
// the printed lines with the expected ones. Most tests fill a table of global declarations,
// statements and output, which expectCases runs; the echo calls in a script print one line each.
// Where printed text can't show the result, a test reads the engine's globals after the script or
// calls a native's routine directly with hand-filled cells. These globals outlive a script, so
// tests that set them from C++ put them back before they end.
TEST(ConsoleNatives, SizeCursorAndCharacters)
{
    // In the first case printchar(321) reads back as 65, which is 321 - 256. In the second,
    // locate(-1, 0) is not clamped: x is spent on column -1 and y (121) lands in column 0, and a
    // print at row 300 does not end up in the last row, 24. In the third, leftspace from column 4
    // gives 3, just right of the blank, while rightspace gives 2, the blank itself, and moves the
    // cursor there.
    const ScriptCase table[] = {
        // 600 columns are held to 512: the write wraps after column 511.
        {"",
         "initConsole(600, 20);\nlocate(511, 0);\nprint(\"ab\");\n"
         "echoInt(charfeed(511, 0));\nechoInt(charfeed(0, 1));\nechoInt(charfeed(512, 0));\n"
         "locate(0, 19);\nprintchar(321);\nechoInt(charfeed(0, 19));\nechoInt(charfeed(0, 20));\n"
         "echoInt(locationx());\nechoInt(locationy());",
         "97\n98\n0\n65\n0\n1\n19\n"},
        {"",
         "initConsole(80, 25);\nechoInt(charfeed(80, 0));\nechoInt(charfeed(0, -1));\n"
         "locate(-1, 0);\nprint(\"xy\");\nechoInt(charfeed(0, 0));\nlocate(0, 300);\nprint(\"z\");\n"
         "echoInt(charfeed(0, 24));",
         "0\n0\n121\n0\n"},
        // The word walks: a, b, space, c, d.
        {"",
         "initConsole(80, 25);\nprint(\"ab cd\");\nlocate(4, 0);\nechoInt(leftspace());\nlocate(0, 0);\n"
         "echoInt(rightspace());\nechoInt(locationx());",
         "3\n2\n2\n"},
    };
    expectCases(table);
}

TEST(ConsoleNatives, ReadersWriteIntoNamedStringVariablesOnly)
{
    // tiny has room for two characters and the terminator, so a longer read has to be cut to "ab".
    // n exists but is no string, so the readers must refuse it with 0.
    const char* globals = "char s[16];\nchar tiny[3];\nint n;\nstring word = \"ab cd\";\n";
    // linefeed drops the blanks around hello, and row 4 lies outside a console of 4 rows, so it
    // gives 0. In the last case the two walks treat a position past the end differently:
    // leftspacechar starts 999 from the end of the word and reaches 3, while rightspacechar hands
    // 9 back unchanged.
    const ScriptCase cases[] = {
        // A blank row gives 0 and leaves the variable as it was.
        {globals,
         "initConsole(20, 4);\nlocate(3, 1);\nprint(\"  hello  \");\n"
         "echoInt(linefeed(1, \"s\"));\nechoText(s);\nechoInt(linefeed(0, \"s\"));\nechoText(s);\n"
         "echoInt(linefeed(4, \"s\"));\nechoInt(linefeed(1, \"n\"));\nechoInt(linefeed(1, \"nothing\"));",
         "1\nhello\n0\nhello\n0\n0\n0\n"},
        // gettext is cut to the variable and stores the clamped cursor;
        // gettextspace stops at the first blank.
        {globals,
         "initConsole(20, 4);\nprint(\"abcdef gh\");\nlocate(0, 0);\n"
         "echoInt(gettext(\"tiny\", 100));\nechoText(tiny);\nlocate(2, 0);\n"
         "echoInt(gettextspace(\"s\"));\nechoText(s);\nlocate(-5, -5);\nechoInt(gettext(\"s\", 3));\n"
         "echoText(s);\nechoInt(locationx());\nechoInt(gettext(\"n\", 3));",
         "1\nab\n1\ncdef\n1\nabc\n0\n0\n"},
        // The walks over a string variable change nothing and stay inside it.
        {globals,
         "echoInt(leftspacechar(\"word\", 4));\nechoInt(rightspacechar(\"word\", 0));\n"
         "echoInt(rightspacechar(\"word\", 9));\nechoInt(leftspacechar(\"word\", 999));\n"
         "echoInt(leftspacechar(\"n\", 2));\nechoText(word);",
         "3\n2\n9\n3\n0\nab cd\n"},
    };
    expectCases(cases);
}

TEST(ConsoleNatives, HistoryOffsetStopsAtTheGridsEnd)
{
    // 80 columns: the largest offset is 262,144 / 80 - 1 = 3,275. A letter
    // printed there is read back one row below after one step down.
    const char* globals = "char s[8];\nint k;\n";
    // The loop makes 3,400 steps, 125 more than the cap of 3,275, so the printing happens with the
    // offset held at its limit. In the second case 119 is the letter w: text printed after cls in
    // history mode is still at (0, 0) once console(0) returns to screen mode.
    const ScriptCase cases[] = {
        {globals,
         "initConsole(80, 25);\nconsole(1);\nfor (k = 0; k < 3400; k++) fullscrollup();\n"
         "print(\"Z\");\nfullscrolldown();\nechoInt(linefeed(1, \"s\"));\nechoText(s);\n"
         "echoInt(linefeed(2, \"s\"));",
         "1\nZ\n0\n"},
        // From screen mode a step down gives offset 0; cls keeps history mode at 0.
        {globals,
         "initConsole(10, 3);\nfullscrolldown();\nprint(\"q\");\nscrollup();\nscrollup();\ncls();\n"
         "print(\"w\");\nconsole(0);\nechoInt(charfeed(0, 0));",
         "119\n"},
    };
    expectCases(cases);
}

TEST(ConsoleNatives, ScrollWindowAndColours)
{
    // The rows start as abcd and efgh. The border's right edge is exclusive, so only columns 1 and
    // 2 move, and its negative rows still take in rows 0 and 1. scrollleft turns row 0 into a, c,
    // blank, d and row 1 into e, g, blank, h; scrollright then brings g (103) back to column 2.
    // Letters pushed out of the window are lost, and columns 0 and 3 keep theirs.
    const ScriptCase cases[] = {
        {"",
         "initConsole(4, 3);\nprint(\"abcdefgh\");\nborder(1, -4, 3, -1);\nscrollleft();\n"
         "echoInt(charfeed(1, 0));\nechoInt(charfeed(2, 0));\nechoInt(charfeed(3, 0));\nscrollright();\n"
         "echoInt(charfeed(1, 1));\nechoInt(charfeed(2, 1));\nscrolldown();\nechoInt(charfeed(1, 1));\n"
         "scroll();\nechoInt(charfeed(1, 0));",
         "99\n0\n100\n0\n103\n0\n0\n"},
    };
    expectCases(cases);
    runOpenBody("", "initConsole(4, 3);\ncolor(255, 0, 255);\nbgcolor(0, 255, 0);\nbgalpha(255);\nprint(\"a\");");
    // Colours are packed with red in the lowest byte, then green, blue and alpha, so (255, 0, 255)
    // gives 255 + 65536 * 255.
    EXPECT_EQ(textConsole.foreground[0], 255 + 65536 * 255);
    // Alpha 255 sets the top bit, so the comparison is made on unsigned values.
    EXPECT_EQ(uint32_t(textConsole.background[0]), 256u * 255 + 16777216u * 255);
}

TEST(TextParamNatives, CountsAndTheThirtyThirdRecord)
{
    const char* globals = "int k;\nint n;\n";
    // Each setter returns the number of records held after the call. At 32 records a further call
    // adds nothing and returns 32 again, and a reset makes the next one number 1.
    const ScriptCase cases[] = {
        {globals,
         "resetTextParam();\nechoInt(setsTextParam(\"x\"));\nechoInt(setiTextParam(7));\n"
         "echoInt(setfTextParam(0.5));\nechoInt(setcTextParam(65));",
         "1\n2\n3\n4\n"},
        {globals,
         "resetTextParam();\nfor (k = 0; k < 32; k++) n = setiTextParam(k);\nechoInt(n);\n"
         "echoInt(setiTextParam(99));\nechoInt(setfTextParam(1.0));\nresetTextParam();\n"
         "echoInt(setiTextParam(5));",
         "32\n32\n32\n1\n"},
    };
    expectCases(cases);
}

TEST(TextParamNatives, PlaceholdersReadTheRecordsInOrder)
{
    runOpenBody("", "resetTextParam();");  // registers the bodies
    const ScriptBinding* resetRecord = nativeRecordOf("int resetTextParam()");
    const ScriptBinding* textRecord = nativeRecordOf("int setsTextParam(char *s)");
    const ScriptBinding* intRecord = nativeRecordOf("int setiTextParam(int n)");
    const ScriptBinding* floatRecord = nativeRecordOf("int setfTextParam(float f)");
    // The routines are called through these pointers below, so a declaration that isn't found has
    // to stop the test here.
    ASSERT_TRUE(resetRecord && textRecord && intRecord && floatRecord);
    // Each setter reads its argument from cells[0], so one array serves all the calls if the right
    // field is filled just before each.
    ScriptVariable cells[kScriptMaxParams] = {};
    char word[] = "ten";
    resetRecord->intRoutine(cells);
    cells[0].text = word;
    EXPECT_EQ(textRecord->intRoutine(cells), 1);
    cells[0].intValue = 7;
    EXPECT_EQ(intRecord->intRoutine(cells), 2);
    cells[0].floatValue = 0.5f;
    EXPECT_EQ(floatRecord->intRoutine(cells), 3);
    char out[kTextParamOutput];
    formatTextParams("%s %d %f", out);
    EXPECT_STREQ(out, "ten 7 0.500000");
    // Dropping the three old records makes the new 7 the first one, which is the one %d takes.
    resetRecord->intRoutine(cells);
    cells[0].intValue = 7;
    intRecord->intRoutine(cells);
    formatTextParams("%d%%", out);
    // Unlike printf, the formatter leaves a doubled percent sign doubled.
    EXPECT_STREQ(out, "7%%");
    clearTextParams();  // the word is the test's
}

TEST(FontNatives, FontNumbersAndFontFiles)
{
    fontFiles.folder = "/fonts";
    // Font-file numbers start at 10000, so with two names 10000 is One.ttf, 10001 is Two.ttf, and
    // 9999 and 10002 are out of range.
    fontFiles.names = {"One.ttf", "Two.ttf"};
    const char* globals = "string s = \"keep-this-text-as-it-is\";\nchar small[4];\n";
    // Both font calls accept -1 and 3 but refuse -2 and 16. A file number out of range leaves the
    // string untouched, and small, with four bytes, gets "One" and the terminator.
    const ScriptCase cases[] = {
        {globals,
         "echoInt(setFont(16));\nechoInt(setFont(-2));\nechoInt(freeFont(16));\nechoInt(freeFont(-2));\n"
         "echoInt(setFont(3));\nechoInt(setFont(-1));\nechoInt(freeFont(-1));",
         "-1\n-1\n-1\n-1\n0\n0\n0\n"},
        {globals,
         "readPathFontSelected(9999, s);\nechoText(s);\n"
         "readPathFontSelected(10002, s);\nechoText(s);\nreadPathFontSelected(10001, s);\nechoText(s);\n"
         "readNameFontSelected(10000, s);\nechoText(s);\nreadNameFontSelected(10000, small);\n"
         "echoText(small);",
         "keep-this-text-as-it-is\nkeep-this-text-as-it-is\n/fonts/Two.ttf\nOne.ttf\nOne\n"},
    };
    expectCases(cases);
    fontFiles = FontFileList{};
    currentFont = -1;
}

TEST(ProgressNatives, CustomCallbackGetsRisingFractionsATenthApart)
{
    std::string body;
    // Forty lines give the callback far more chances to run than the tenth-wide spacing allows, so
    // the spacing is really tested.
    for (int i = 0; i < 40; i++) body += "step();\n";  // one statement line each
    const std::string program =
        "int k;\nvoid prog(float x)\n{\nechoFloat(x);\n}\nvoid step()\n{\nk = k + 1;\n}\n"
        "void work()\n{\n"
        "DrawCustomProgress(\"prog\");\n" +
        body +
        "}\nvoid plain()\n{\nDrawProgress();\nk = 0;\nk = 1;\n}\n"
        "void OPEN()\n{\nwork();\nplain();\nechoInt(k);\n}\nvoid LOOP()\n{\n}\n"
        "void CLOSE()\n{\n}\n";
    ScriptRunOptions options;
    options.frames = 0;
    // Op lists, then the native back end: both call the hook after each line.
    for (const uint8_t opLists : {uint8_t{1}, uint8_t{0}}) {
        useOpListInterpreter.store(opLists);
        ScriptRunCapture r = runScriptCaptured(program, options);
        // The flag is global, so it is set back before the assertion below can leave the test.
        useOpListInterpreter.store(1);
        ASSERT_EQ(r.exitCode, kScriptRunOk) << r.errors;
        std::istringstream lines(r.output);
        std::vector<float> fractions;
        for (std::string line; std::getline(lines, line);) fractions.push_back(std::stof(line));
        ASSERT_GE(fractions.size(), 4u) << r.output;
        // work leaves k at 40 and plain then sets it to 0 and 1, so the last line printed is 1. It
        // is no fraction and is removed before the spacing is checked.
        EXPECT_EQ(fractions.back(), 1.0f);  // the plain bar's function printed k
        fractions.pop_back();
        for (size_t i = 1; i < fractions.size(); i++)
            EXPECT_GT(fractions[i], fractions[i - 1] + 0.1f) << r.output << " op lists " << int(opLists);
        EXPECT_LE(fractions.back(), 1.0f);
    }
}

}  // namespace
