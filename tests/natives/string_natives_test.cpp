// The string natives called from scripts: string arrays (read, write,
// compare, search, join), splits into lines and pieces, extraction with
// brackets, quotes and parentheses, the scanner with its formats and
// mismatched destinations, formatting writers at exactly their capacity and
// one past it, comparisons, dictionaries, index sorts, word slots, grid
// fills, shuffles and float searches, and the file listing by path.
// Expected formats were checked against lua5.4's string.format.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "scene/engine_paths.h"
#include "tests/natives/script_cases.h"

namespace {

const char* const kArray = "char arr[32];\nchar s[16];\nchar t[16];\nchar u[16];\nchar v[16];\n";
const char* const kFill = "setString(arr,\"a\",8,0);setString(arr,\"b\",8,1);setString(arr,\"c\",8,2);";

TEST(StringNatives, StringArrayElements)
{
    const std::string fill = kFill;
    const ScriptCase cases[] = {
        {kArray,
         (fill + "getString(arr,s,8,1);echoText(s);get3Strings(arr,s,t,u,8,0);echoText(s);echoText(t);echoText(u);"
                 "get2Strings(arr,s,t,8,2);echoText(s);echoText(t);get4Strings(arr,s,t,u,v,8,0);echoText(v);"),

         "b\na\nb\nc\nc\n\n\n"},
        // An element is cut to its size; one starting past the buffer is neither read nor written.
        {kArray,
         "setString(arr,\"abcdefghij\",8,0);getString(arr,s,8,0);echoText(s);setString(arr,\"x\",8,4);"
         "getString(arr,s,8,4);echoText(s);setString(arr,\"x\",8,-1);getString(arr,s,8,3);echoText(s);"
         "setString(arr,\"tail\",6,5);getString(arr,s,6,5);echoText(s);",
         "abcdefg\n\n\nt\n"},
        // Compare and search.
        {kArray,
         (fill +
          "echoInt(cmpString(arr,\"b\",8,1));echoInt(cmpString(arr,\"bb\",8,1));echoInt(cmpString(arr,\"a\",8,9));"
          "echoInt(getNum(arr,\"c\",8,3));echoInt(getNum(arr,\"c\",8,2));echoInt(getNum(arr,\"a\",8,0));"
          "echoInt(getNum(arr,\"\",8,4));echoInt(nextcodeline(arr,0,8,4));echoInt(nextcodeline(arr,2,8,4));"),

         "0\n-1\n-1\n2\n-1\n-1\n3\n1\n-1\n"},
        // An empty first element is found by an empty text.
        {kArray, "setString(arr,\"\",8,0);setString(arr,\"x\",8,1);echoInt(getNum(arr,\"\",8,2));", "0\n"},
        // Joined elements, each followed by a space; empty when pos >= nb.
        {kArray,
         (fill + "lastString(arr,s,8,1,3);echoText(s);lastString(arr,s,8,3,3);echoText(s);"
                 "lastString(arr,t,8,0,3);echoText(t);"),

         "b c \n\na b c \n"},
        // By name.
        {kArray,
         (fill +
          "echoInt(strGetString(\"arr\",\"s\",8,2));echoText(s);strcpy(t,\"zz\");"
          "echoInt(strSetString(\"arr\",\"t\",8,0));echoInt(strCmpString(\"arr\",\"zz\",8,0));"
          "echoInt(strCmpString(\"none\",\"zz\",8,0));echoInt(strGetNum(\"arr\",\"t\",8,3));"
          "echoInt(strGetNum(\"arr\",\"none\",8,3));echoInt(strGetString(\"none\",\"s\",8,0));"
          "echoInt(strLastString(\"arr\",\"u\",8,1,3));echoText(u);echoInt(strLastString(\"arr\",\"x\",8,1,3));"),

         "0\nc\n0\n0\n-666\n0\n-666\n-1\n0\nb c \n-1\n"},
    };
    expectCases(cases);
}

TEST(StringNatives, LinesAndPieces)
{
    const char* globals = "char arr[64];\nchar s[16];\nstring text = \"one\\n\\ntwo\";\nstring list = \"a,,b\";\n";
    const ScriptCase cases[] = {
        {globals,
         "echoInt(strSetFormattedString(\"arr\",\"text\",8));getString(arr,s,8,0);echoText(s);getString(arr,s,8,1);"
         "echoText(s);",
         "2\none\ntwo\n"},
        {globals,
         "echoInt(strSetFormattedStringChar(\"arr\",\"list\",8,44));getString(arr,s,8,0);echoText(s);"
         "getString(arr,s,8,1);echoText(s);getString(arr,s,8,2);echoText(s);",
         "3\na\n\nb\n"},
        // Only the elements the array holds are stored.
        {globals,
         "echoInt(strSetFormattedStringChar(\"arr\",\"list\",32,44));echoInt(strSetFormattedString(\"none\",\"text\",8)"
         ");",
         "2\n0\n"},
    };
    expectCases(cases);
}

TEST(StringNatives, Extraction)
{
    // A script literal keeps the backslash of \": q holds say \"hi\" now.
    const char* globals =
        "char s[16];\nchar d[16];\nchar small[4];\nstring q = \"say \\\"hi\\\" now\";\nstring one = \"one \\\" "
        "only\";\n";
    const ScriptCase cases[] = {
        {globals,
         "echoInt(strbracketsoffset(\"x[a[b]c]y\",0,d));echoText(d);echoInt(strbracketsoffset(\"x[a]y[bc]\",4,d));"
         "echoText(d);echoInt(strbracketsoffset(\"x[a\",0,d));echoText(d);echoInt(strbracketsoffset(\"[a]\",9,d));",
         "8\na[b]c\n9\nbc\n0\n\n0\n"},
        {globals, "echoInt(strbrackets(\"p[q[r]]s\",d));echoText(d);echoInt(strbrackets(\"none\",d));echoText(d);",
         "1\nq[r]\n0\n\n"},
        {globals, "echoInt(strguillemets(q,d));echoText(d);echoInt(strguillemets(one,d));echoText(d);",
         "1\nhi\\\n1\n\n"},
        {globals,
         "echoInt(strparentheses(\"f(a(b)c)d\",d));echoText(d);echoInt(strparentheses(\"none\",d));echoText(d);",
         "1\na(b)c\n1\n\n"},
        {globals,
         "strparenthesesbool(\"if (a(b)c) then\",d);echoText(d);strparenthesesbool(\"x (a)&&b y\",d);echoText(d);"
         "strparenthesesbool(\"(open\",d);echoText(d);",
         "(a(b)c)\n(a)&&b\n\n"},
        {globals,
         "strmatchingntervals(\"key=<v1> "
         "<v2>\",d,\"<\",\">\");echoText(d);strmatchingntervals(\"abab\",d,\"ab\",\"ab\");"
         "echoText(d);strmatchingntervals(\"abc\",d,\"x\",\"c\");echoText(d);",
         "v1\n\n\n"},
        // Results are cut to the destination.
        {globals, "strbrackets(\"[abcdefgh]\",small);echoText(small);", "abc\n"},
        // By name.
        {globals,
         "strcpy(s,\"a[b]c\");echoInt(brackets(\"s\",\"d\"));echoText(d);echoInt(bracketsoffset(\"s\",1,\"d\"));"
         "echoInt(guillemets(\"q\",\"d\"));echoText(d);strcpy(s,\"(x)\");echoInt(parentheses(\"s\",\"d\"));echoText(d);"
         "echoInt(brackets(\"none\",\"d\"));echoInt(guillemets(\"s\",\"none\"));echoInt(parentheses(\"none\",\"d\"));"
         "echoInt(bracketsoffset(\"none\",0,\"d\"));",
         "1\nb\n4\n1\nhi\\\n1\nx\n0\n0\n0\n0\n"},
    };
    expectCases(cases);
}

TEST(StringNatives, NumbersAndTheScanner)
{
    const char* globals =
        "int n;\nint m;\nfloat f;\nfloat g;\nchar w[6];\nchar c[4];\nstring num = \" 17 rest\";\n"
        "string fl = \"2.5e1x\";\n";
    const ScriptCase cases[] = {
        {globals,
         "echoInt(scanInt(\"  -42x\"));echoInt(scanInt(\"x1\"));echoInt(strretrieveint(\"99\"));"
         "echoFloat(scanFloat(\" 1.25\"));echoFloat(strretrievefloat(\"-3e2\"));echoFloat(scanFloat(\"\"));"
         "echoInt(retrieveint(\"num\"));echoFloat(retrievefloat(\"fl\"));echoInt(retrieveint(\"n\"));"
         "echoInt(scanInt(\"-99999999999\"));",
         "-42\n0\n99\n1.25\n-300\n0\n17\n25\n0\n-2147483648\n"},
        // A name that names no variable is passed over.
        {globals, "strscan(\"12 2.5\",\"%d %f\",\"nothing\",\"n\",\"f\");echoInt(n);echoFloat(f);", "12\n2.5\n"},
        // %s is cut to the destination's capacity; widths limit each conversion.
        {globals,
         "strscan(\"abcdefgh 7\",\"%s %d\",\"w\",\"n\");echoText(w);echoInt(n);"
         "strscan(\"12345\",\"%2d%3d\",\"n\",\"m\");echoInt(n);echoInt(m);",
         "abcde\n7\n12\n345\n"},
        // %i reads hex and octal, %c takes characters as they are, %% and literals match, %* skips.
        {globals,
         "strscan(\"0x1f 010\",\"%i %i\",\"n\",\"m\");echoInt(n);echoInt(m);strscan(\"a b\",\"%c%c\",\"c\",\"w\");"
         "echoText(c);echoText(w);strscan(\"5% of=9\",\"%d%% of=%d\",\"n\",\"m\");echoInt(n);echoInt(m);"
         "strscan(\"1 2 3\",\"%*d %d %d\",\"n\",\"m\");echoInt(n);echoInt(m);",
         "31\n8\na\n \n5\n9\n2\n3\n"},
        // A destination of another kind ends the scan: nothing is stored into it or after it.
        {globals,
         "n=1;f=1;m=1;strscan(\"4 5 6\",\"%d %d %d\",\"n\",\"f\",\"m\");echoInt(n);echoFloat(f);echoInt(m);"
         "strscan(\"7.5\",\"%s\",\"f\");echoFloat(f);strcpy(w,\"keep\");strscan(\"xy\",\"%d\",\"w\");echoText(w);",
         "4\n1\n1\n1\nkeep\n"},
        // Input that does not match stops the scan; %n is never scanned.
        {globals,
         "n=0;m=0;strscan(\"a=1 b=2\",\"a=%d c=%d\",\"n\",\"m\");echoInt(n);echoInt(m);"
         "strscan(\"8 9\",\"%d %n\",\"n\",\"m\");echoInt(n);echoInt(m);",
         "1\n0\n8\n0\n"},
        // More than twelve destinations: nothing is scanned.
        {globals,
         "n=0;strscan(\"1 2 3 4 5 6 7 8 9 10 11 12 13\",\"%d %d %d %d %d %d %d %d %d %d %d %d %d\",\"n\",\"n\",\"n\","
         "\"n\",\"n\",\"n\",\"n\",\"n\",\"n\",\"n\",\"n\",\"n\",\"n\");echoInt(n);",
         "0\n"},
        {"int a[4];\n",
         "a[2]=7;echoInt(inIntArray(7,\"a\",4));echoInt(inIntArray(7,\"a\",2));echoInt(inIntArray(7,\"a\",100));"
         "echoInt(inIntArray(7,\"none\",4));echoInt(inIntArray(0,\"a\",0));",
         "2\n-1\n2\n-1\n-1\n"},
        {"", "echoInt(join());", "1\n"},
    };
    expectCases(cases);
}

TEST(StringNatives, FileListingByPath)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("kru_listdir_" + std::to_string(getpid()));
    fs::create_directories(folder / "x.png");
    for (const char* name : {"a.png", "b.PNG", "c.txt", "noext"})
        std::fclose(std::fopen((folder / name).c_str(), "wb"));
    const fs::path before = fs::current_path();
    char saved[kScriptDirectorySize];
    std::memcpy(saved, scriptDirectory, sizeof saved);
    std::snprintf(scriptDirectory, sizeof scriptDirectory, "%s", folder.c_str());
    const char* globals = "char list[64];\nchar s[16];\nchar one[8];\n";
    ScriptRunCapture r =
        runOpenBody(globals,
                    "echoInt(listdirString(\"PNG\",\"list\",16));getString(list,s,16,0);"
                    "echoInt(strlen(s));echoInt(listdirString(\"png\",\"list\",16));"
                    "echoInt(listdirString(\"TXT\",\"list\",16));getString(list,s,16,0);echoText(s);"
                    "echoInt(listdirString(\"PNG\",\"one\",8));echoInt(listdirString(\"PNG\",\"none\",8));");
    std::memcpy(scriptDirectory, saved, sizeof saved);
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // The folder x.png is not listed; the comparison is with the upper-cased extension.
    EXPECT_EQ(r.output, "2\n5\n0\n1\nc.txt\n1\n0\n");
    EXPECT_EQ(fs::current_path(), before);
    fs::remove_all(folder);
}

TEST(StringNatives, FormattingAtTheCapacity)
{
    const char* globals = "char s[6];\nchar x[16];\n";
    const ScriptCase cases[] = {
        // Exactly the capacity (five characters and the terminator), then one past it.
        {globals,
         "setStrInt(s,12345);echoText(s);setStrInt(s,123456);echoText(s);setStrEngInt(s,-7);echoText(s);"
         "setStrEngInt(s,1234);echoText(s);",
         "12345\n12345\n(-7)\n(1234\n"},
        {globals, "setStrFloat(x,1.5);echoText(x);setStrEngFloat(x,-2.25);echoText(x);setStrFloat(s,1.5);echoText(s);",
         "1.50000\n(-2.25000)\n1.500\n"},
        {globals,
         "strcpy(x,\"x\");sprintff(x,1.23456);echoText(x);sprintfd(x,-12);echoText(x);sprintfs(x,\"ab\");echoText(x);"
         "strcpy(s,\"ab\");sprintfd(s,123);echoText(s);sprintfd(s,4);echoText(s);strcpy(s,\"abcd\");sprintfs(s,\"xyz\")"
         ";"
         "echoText(s);",
         "x1.235\nx1.235-12\nx1.235-12ab\nab123\nab123\nabcdx\n"},
        {globals, "strset(x,\"copy\");echoText(x);strset(s,\"longer text\");echoText(s);", "copy\nlonge\n"},
        // Writes at a byte position: pos + the characters written, cut to the buffer.
        {globals,
         "strcpy(x,\"abcdefgh\");echoInt(addStrInt(x,3,-42));echoText(x);echoInt(addStrEngInt(x,1,7));echoText(x);"
         "strcpy(s,\"ab\");echoInt(addStrInt(s,2,12345));echoText(s);echoInt(addStrInt(s,6,1));echoInt(addStrInt(s,-1,"
         "1));",
         "6\nabc-42\n4\na(7)\n5\nab123\n6\n-1\n"},
        {globals,
         "strcpy(s,\"abcd\");stradd(s,101);echoText(s);stradd(s,102);echoText(s);strcpy(x,\"\");stradd(x,65);"
         "echoText(x);",
         "abcde\nabcde\nA\n"},
    };
    expectCases(cases);
}

TEST(StringNatives, ComparisonAndSearch)
{
    const char* globals = "char arr[24];\nchar d[8];\nstring name = \"hello\";\n";
    const ScriptCase cases[] = {
        {globals,
         "echoInt(strcompare(\"abc\",\"abcd\"));echoInt(strcompare(\"b\",\"abc\"));echoInt(strcompare(\"x\",\"x\"));"
         "echoInt(strcompareofs(\"abcdef\",2,\"cd\"));echoInt(strcompareofs(\"abcdef\",2,\"ce\"));"
         "echoInt(strcompareofs(\"abc\",9,\"\"));echoInt(strcompareofs(\"abc\",9,\"a\"));",
         "-1\n1\n0\n1\n0\n1\n0\n"},
        // The longest element occurring at the offset wins.
        {globals,
         "setString(arr,\"if\",8,0);setString(arr,\"ifelse\",8,1);setString(arr,\"i\",8,2);"
         "echoInt(strarraycompare(\"ifelse\",0,arr,3,8));echoInt(strarraycompare(\"x if\",2,arr,3,8));"
         "echoInt(strarraycompare(\"none\",0,arr,3,8));echoInt(strarraycompare(\"if\",0,arr,0,8));",
         "1\n0\n-1\n-1\n"},
        {globals,
         "echoInt(charString(\"abcb\",98));echoInt(strChar(\"abc\",122));echoInt(strChar(\"abc\",355));"
         "echoInt(strCharString(\"name\",108));echoInt(strCharString(\"none\",108));",
         "1\n-1\n2\n2\n-666\n"},  // 355 is 'c' in its low byte
        {globals,
         "strCopyOffset(d,\"abcdef\",2);echoText(d);strCopyOffset(d,\"xy\",2);echoText(d);strCopyOffset(d,\"xy\",-1);"
         "echoText(d);strCopyOffset(d,\"0123456789\",0);echoText(d);",
         "cdef\ncdef\ncdef\n0123456\n"},
        {globals,
         "echoInt(upChar(113));echoInt(upChar(53));echoInt(upChar(200));echoInt(upChar(65));echoInt(downChar(65));"
         "echoInt(downChar(97));echoInt(downChar(321));echoInt(downChar(200));",
         "81\n53\n-56\n65\n97\n97\n97\n-56\n"},
    };
    expectCases(cases);
}

TEST(StringNatives, DictionariesAndSorts)
{
    const char* globals = "char words[16];\nint ids[4];\nfloat vals[4];\nfloat few[2];\n";
    const ScriptCase cases[] = {
        {globals,
         "setString(words,\"cat\",8,0);setString(words,\"car\",8,1);initArrayDico(3,words,2,8);"
         "echoInt(getMotDico(3,\"cat\"));echoInt(getMotDico(3,\"car\"));echoInt(getMotDico(3,\"ca\"));"
         "echoInt(getTruncMotDicoOfs(3,\"cab\",0));echoInt(getTruncMotDicoOfs(3,\"cart\",0));"
         "echoInt(getMotDicoOfs(3,\"xxcat\",2));echoInt(getStringDico(3,words,8,1));echoInt(getStringDico(3,words,8,5))"
         ";"
         "setMotDico(3,\"dog\",42);echoInt(getMotDico(3,\"dog\"));initDico(3);echoInt(getMotDico(3,\"cat\"));",
         "0\n1\n-1\n-1\n1\n0\n1\n-1\n42\n-1\n"},
        // Dictionary numbers outside 0..63 and dictionaries never made.
        {globals,
         "initDico(64);setMotDico(64,\"a\",1);echoInt(getMotDico(64,\"a\"));echoInt(getMotDico(-1,\"a\"));"
         "echoInt(getMotDicoOfs(3,\"a\",99));initDico(5);setMotDico(5,\"\",7);echoInt(getMotDico(5,\"\"));",
         "-1\n-1\n-1\n7\n"},
        // Index arrays sorted by their values, both ways; the count is cut to both arrays.
        {globals,
         "ids[0]=10;ids[1]=20;ids[2]=30;ids[3]=40;vals[0]=3;vals[1]=1;vals[2]=2;vals[3]=0.5;"
         "echoInt(arrayMinSort(\"ids\",\"vals\",3));echoInt(ids[0]);echoInt(ids[1]);echoInt(ids[2]);echoInt(ids[3]);"
         "arrayMaxSort(\"ids\",\"vals\",99);echoInt(ids[0]);echoInt(ids[3]);echoFloat(vals[0]);"
         "echoInt(arrayMinSort(\"vals\",\"ids\",3));echoInt(arrayMaxSort(\"ids\",\"none\",3));",
         "0\n20\n30\n10\n40\n10\n40\n3\n-1\n-1\n"},
        {globals,
         "ids[0]=1;ids[1]=2;few[0]=5;few[1]=4;arrayMinSort(\"ids\",\"few\",4);echoInt(ids[0]);echoFloat(few[0]);"
         "ids[0]=10;ids[1]=20;ids[2]=30;vals[0]=3;vals[1]=1;vals[2]=2;bubbleSort(\"ids\",\"vals\",3);"
         "echoInt(ids[0]);echoInt(ids[1]);echoInt(ids[2]);echoFloat(vals[2]);",
         "2\n4\n20\n30\n10\n3\n"},
    };
    expectCases(cases);
}

// Words are cut to 1,023 characters (every character is a tree node): a
// very long word is stored and found again, and freeing the tree ends.
TEST(StringNatives, LongDictionaryWords)
{
    ScriptRunCapture r = runOpenBody("char t[4000];\n",
                                     "int i;\nfor (i=0;i<3000;i++)\n{\nstradd(t,97);\n}\n"
                                     "initDico(7);setMotDico(7,t,5);echoInt(getMotDico(7,t));"
                                     "echoInt(getTruncMotDicoOfs(7,t,0));initDico(7);echoInt(getMotDico(7,t));");
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "5\n5\n-1\n");
}

TEST(StringNatives, WordSlots)
{
    const char* globals =
        "char slots[48];\nchar w[16];\nchar tiny[8];\nstring src = \"say \\\"big word\\\" f(a b) end\";\n"
        "string list = \"one, two, three\";\nstring blanks = \"  \\t \";\n";
    const ScriptCase cases[] = {
        {globals,
         "echoInt(dissociate(\"src\",\"slots\",16));getString(slots,w,16,1);echoText(w);getString(slots,w,16,2);"
         "echoText(w);",
         "3\n\\\"big word\\\"\nf(a b)\n"},  // the literal's backslashes stay
        {globals,
         "echoInt(dissociatenoprth(\"src\",\"slots\",16));getString(slots,w,16,2);echoText(w);"
         "echoInt(dissociatenostring(\"src\",\"slots\",8));getString(slots,w,8,1);echoText(w);",
         "3\nf(a\n6\n\\\"big\n"},
        {globals,
         "echoInt(dissociatecomma(\"list\",0,\"slots\",16));getString(slots,w,16,1);echoText(w);"
         "getString(slots,w,16,2);echoText(w);echoInt(dissociatecomma(\"list\",4,\"slots\",16));"
         "getString(slots,w,16,0);echoText(w);",
         "3\n two\n three\n2\n two\n"},
        // Only separators: no word and the destination unchanged.
        {globals,
         "setString(slots,\"keep\",16,0);echoInt(dissociate(\"blanks\",\"slots\",16));getString(slots,w,16,0);"
         "echoText(w);echoInt(dissociate(\"none\",\"slots\",16));",
         "0\nkeep\n0\n"},
        // Words are cut to their slot and stop at the end of the destination.
        {globals,
         "echoInt(strdissociate(\"alpha beta gamma\",tiny,4));getString(tiny,w,4,0);echoText(w);"
         "getString(tiny,w,4,1);echoText(w);echoInt(strdissociatecomma(\"a,b\",0,tiny,4));",
         "2\nalp\nbet\n2\n"},
    };
    expectCases(cases);
}

TEST(StringNatives, CharacterGrids)
{
    // Two regions of '.' split by a wall of '#': 3 x 3 grids.
    const char* globals = "char g[10];\n";
    const ScriptCase cases[] = {
        {globals, "strcpy(g,\".#..#..#.\");echoInt(strFill(g,0,0,3,3,42));echoText(g);", "3\n*#.*#.*#.\n"},
        {globals, "strcpy(g,\".#..#..#.\");echoInt(strMask(g,0,0,3,3,42));echoText(g);", "3\n*  *  *  \n"},
        // Diagonal neighbours reach across corners.
        {globals,
         "strcpy(g,\".#.#.#.#.\");echoInt(strFill(g,0,0,3,3,111));echoText(g);strcpy(g,\".#.#.#.#.\");"
         "echoInt(strFillDiag(g,0,0,3,3,111));echoText(g);strcpy(g,\".#.#.#.#.\");echoInt(strMaskDiag(g,1,1,3,3,111));"
         "echoText(g);",
         "1\no#.#.#.#.\n5\no#o#o#o#o\n5\no o o o o\n"},
        // Starts and grids outside the buffer change nothing.
        {globals,
         "strcpy(g,\"abc\");echoInt(strFill(g,3,0,3,3,42));echoInt(strFill(g,0,0,4,3,42));echoInt(strFill(g,0,-1,3,3,"
         "42));"
         "echoInt(strFill(g,0,0,0,3,42));echoInt(strFill(g,0,0,3,4,42));echoText(g);",
         "0\n0\n0\n0\n0\nabc\n"},
        // Filling with the character already there ends.
        {globals, "strcpy(g,\"aaaaaaaaa\");echoInt(strFill(g,1,1,3,3,97));", "9\n"},
        // Column 0 of a's beside b's on the diagonals: the diagonal forms fill the same three cells.
        {globals,
         "strcpy(g,\"ab.a.ba..\");echoInt(strFill(g,0,0,3,3,35));echoText(g);strcpy(g,\"ab.a.ba..\");"
         "echoInt(strFillDiag(g,0,0,3,3,35));echoText(g);strcpy(g,\"ab.a.ba..\");"
         "echoInt(strMaskDiag(g,0,0,3,3,35));echoText(g);",
         "3\n#b.#.b#..\n3\n#b.#.b#..\n3\n#  #  #  \n"},
        // A space as the fill character counts the blanks of the mask too.
        {globals, "strcpy(g,\"ab.a.ba..\");echoInt(strMask(g,0,0,3,3,32));", "9\n"},
    };
    expectCases(cases);
}

TEST(StringNatives, ShufflesAndFloatSearches)
{
    const char* globals = "int a[3];\nfloat f[3];\nvector v[3];\n";
    const ScriptCase cases[] = {
        // pc = 100 never exchanges but still draws nb x nb values.
        {globals,
         "a[0]=1;a[1]=2;a[2]=3;randomRAZ();echoInt(arrayShake(\"a\",3,100));echoInt(randomOffset());echoInt(a[0]);"
         "echoInt(a[2]);randomRAZ();arrayShake(\"a\",50,100);echoInt(randomOffset());echoInt(arrayShake(\"none\",3,1))"
         ";",
         "0\n9\n1\n3\n9\n-1\n"},
        // pc = -1 exchanges at every draw: the elements are a permutation.
        {globals,
         "a[0]=1;a[1]=2;a[2]=3;arrayShake(\"a\",3,-1);echoInt(a[0]+a[1]+a[2]);echoInt(a[0]*a[1]*a[2]);"
         "v[0].x=1;v[1].x=2;v[2].x=3;arrayShake(\"v\",3,-1);echoFloat(v[0].x+v[1].x+v[2].x);",
         "6\n6\n6\n"},
        {globals,
         "f[1]=1.0004;f[2]=1;echoInt(inFloatApproxArray(1,\"f\",3));echoInt(inFloatArray(1,\"f\",3));"
         "echoInt(inFloatArray(1,\"f\",2));echoInt(inFloatArray(1,\"f\",99));echoInt(inFloatArray(1,\"a\",3));"
         "echoInt(inFloatApproxArray(1,\"none\",3));",
         "1\n2\n-1\n2\n-1\n-1\n"},
    };
    expectCases(cases);
}

TEST(StringNatives, CleaningTextsOfAnyLength)
{
    // Longer than the 2,047 characters the shared rewriters keep.
    ScriptRunCapture r = runOpenBody("char t[4000];\n",
                                     "int i;\nfor (i=0;i<1500;i++)\n{\nstradd(t,32);\nstradd(t,97);\n}\n"
                                     "strClean(t);echoInt(strlen(t));echoInt(t[1499]);"
                                     "strcpy(t,\" a b \");cleanString(t);echoText(t);");
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    EXPECT_EQ(r.output, "1500\n97\nab\n");
    r = runOpenBody("string s = \" x\\ty \";\n", "strCleanString(\"s\");echoText(s);strCleanString(\"none\");");
    EXPECT_EQ(r.output, "xy\n") << r.errors;
}

}  // namespace
