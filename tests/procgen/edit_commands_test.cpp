// The edit-command table, the cleaning and splitting of command lines, the
// argument reader, the line cutter and the copy of face marks into tags.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "mesh/mesh_object.h"
#include "procgen/edit_commands.h"

namespace {

TEST(EditCommandTable, CodesAreTheTableIndices)
{
    struct Row {
        const char* name;
        int code;
    };
    // A sample of the table with its codes written out. Inserting or reordering an entry shifts
    // the codes after it and fails here, which the loop over the table alone would not notice.
    const Row rows[] = {
        {"UNDO", 0},
        {"ADD CUBE", 1},
        {"ADD CYLINDER", 2},
        {"ADD TUNNEL", 3},
        {"ADD STAIRS1", 4},
        {"ADD STAIRS2", 5},
        {"ADD SPHERE", 6},
        {"ADD GRID", 7},
        {"ADD PRISM", 8},
        {"ADD ARC", 9},
        {"ADD SPHERETRI", 10},
        {"ADD ENVIRO", 11},
        {"ADD HALFPIPE", 12},
        {"ADD CONE", 13},
        {"ADD TORUS", 14},
        {"ADD DISK", 15},
        {"ADD DOME", 16},
        {"ADD OBJ1", 17},
        {"ADD OBJ2", 18},
        {"ADD OBJ3", 19},
        {"ADD OBJ4", 20},
        {"ADD VEGETAL", 21},
        {"BOOLEAN ADD", 22},
        {"BOOLEAN SUB", 23},
        {"OPTIMIZE", 24},
        {"MERGE", 25},
        {"MERGEADDED", 26},
        {"DUPLICATE", 35},
        {"FACES SET TEXTURE GROUND", 40},
        {"ROT X", 42},
        {"ROT Y", 43},
        {"ROT Z", 44},
        {"SCALE MUL", 45},
        {"DELETE", 46},
        {"TEXTURE", 56},
        {"TAGS RESET", 58},
        {"TPOSX", 60},
        {"TNEGX", 61},
        {"TPOSY", 62},
        {"TNEGY", 63},
        {"TPOSZ", 64},
        {"TNEGZ", 65},
        {"RPOSX", 66},
        {"RNEGX", 67},
        {"RPOSY", 68},
        {"RNEGY", 69},
        {"RPOSZ", 70},
        {"RNEGZ", 71},
        {"SPOSX", 72},
        {"SNEGZ", 77},
        {"FACES SELECT", 78},
        {"GHOST", 84},
        {"FULLBOOL", 85},
        {"NURBS", 86},
        {"SETEXTERIOR", 90},
        {"ATTR", 91},
    };
    for (const Row& r : rows) EXPECT_EQ(findEditCommand(r.name), r.code) << r.name;
    // Looks up each entry by its own text. If a name stood in the table twice, one of its two
    // codes would come back wrong.
    for (int code = 0; code < kEditCommandCount; ++code) EXPECT_EQ(findEditCommand(EditCommandTable[code]), code);
    // A null entry follows the last command, so the table can also be walked without the count.
    EXPECT_EQ(EditCommandTable[kEditCommandCount], nullptr);
}

TEST(EditCommandTable, WholeCaseSensitiveMatchesOnly)
{
    // Near misses: other case, a doubled or trailing space, a missing space, a longer word, and
    // the beginnings of real entries.
    for (const char* miss : {"rot x", "Rot X", "ROT  X", "ROT X ", "ROT", "ROTX", "ATTRS", "ATT", "", "FACES SET"}) {
        EXPECT_EQ(findEditCommand(miss), kEditCommandNone) << '"' << miss << '"';
    }
    EXPECT_EQ(findEditCommand(nullptr), kEditCommandNone);
    // The two words are matched as if joined by one space. An empty second word finds nothing,
    // because no entry is plain ROT.
    EXPECT_EQ(findEditCommandPair("ROT", "X"), 42);
    EXPECT_EQ(findEditCommandPair("SCALE", "MUL"), 45);
    EXPECT_EQ(findEditCommandPair("ROT", ""), kEditCommandNone);
}

TEST(SplitCommandWords, Rows)
{
    struct Row {
        const char* line;
        std::vector<std::string> words;
    };
    // Each space outside parentheses ends a word, so two in a row give an empty word, while a
    // trailing one adds none. Parentheses nest and stay in the word. An unclosed group runs to the
    // end of the line, and a closing one without an opener is an ordinary character. An empty line
    // still gives one empty word.
    const Row rows[] = {
        {"ADD CUBE 1 2 3", {"ADD", "CUBE", "1", "2", "3"}},
        {"SET  EXTERIOR", {"SET", "", "EXTERIOR"}},
        {"SET EXTERIOR ", {"SET", "EXTERIOR"}},
        {"IMPORT3D (my file.3ds) 2", {"IMPORT3D", "(my file.3ds)", "2"}},
        {"A (b (c d) e) f", {"A", "(b (c d) e)", "f"}},
        {"A (unclosed group runs on", {"A", "(unclosed group runs on"}},
        {"A b) c", {"A", "b)", "c"}},
        {"WORD", {"WORD"}},
        {"", {""}},
        {" LEADING", {"", "LEADING"}},
    };
    for (const Row& r : rows) {
        CommandWords w;
        EXPECT_EQ(splitCommandWords(r.line, w), static_cast<int>(r.words.size())) << r.line;
        EXPECT_EQ(w.words, r.words) << r.line;
        EXPECT_EQ(w[99], "");  // a word the line does not supply reads as ""
    }
}

TEST(SplitCommandWords, StopsBeforeAWordOfMoreThan256CharactersAndCutsWordsAt127)
{
    const std::string w256(256, 'a'), w257(257, 'b');
    CommandWords w;
    // The limits differ: 257 characters end the splitting before that word, while 256 are
    // accepted, stored as 127 and followed by the next word. The cut flag reports only the
    // shortening, so it stays false when the word is dropped.
    EXPECT_EQ(splitCommandWords(("A " + w257 + " C").c_str(), w), 1);
    EXPECT_EQ(w[0], "A");
    EXPECT_FALSE(w.cut);
    EXPECT_EQ(splitCommandWords(("A " + w256 + " C").c_str(), w), 3);
    EXPECT_EQ(w[1], std::string(127, 'a'));
    EXPECT_TRUE(w.cut);
    EXPECT_EQ(w[2], "C");
    const std::string lone(300, 'x');  // a line without a space is word 0 whole, cut at 127
    // The limit of 256 does not apply here: 300 characters still give one word.
    EXPECT_EQ(splitCommandWords(lone.c_str(), w), 1);
    EXPECT_EQ(w[0].size(), 127u);
}

TEST(SplitCommandWords, TakesAtMost4096Words)
{
    std::string line;
    for (int i = 0; i < 5000; ++i) line += "x ";
    CommandWords w;
    EXPECT_EQ(splitCommandWords(line.c_str(), w), kCommandWordsMax);
}

TEST(StripLineControls, RemovesTabsAndLineEndsAndCutsAt2047)
{
    // A writable array, because the text is changed in place. Controls are removed and not turned
    // into spaces; the spaces left are those the line already had.
    char line[] = "\tADD\r CUBE\n 1";
    EXPECT_FALSE(stripLineControls(line));
    EXPECT_STREQ(line, "ADD CUBE 1");
    std::string longLine(3000, 'y');
    // Without the tab 2999 characters remain, still above the limit, so the result is true.
    // Exactly 2047 characters fit and give false.
    longLine[5] = '\t';
    EXPECT_TRUE(stripLineControls(longLine.data()));
    EXPECT_EQ(std::string(longLine.c_str()).size(), static_cast<size_t>(kCommandLineLimit));
    std::string exact(2047, 'z');
    EXPECT_FALSE(stripLineControls(exact.data()));
    EXPECT_EQ(std::string(exact.c_str()).size(), 2047u);
}

TEST(CommandArguments, OneReaderForFloatsAndInts)
{
    struct Row {
        const char* word;
        float f;  // with default -1
        int32_t d;
    };
    // The default -1 tells a refused word from a real zero: 0x10 reads as 0 because reading stops
    // at the x. An integer needs a digit before any point, so .5 gives the default, and 1e2 stops
    // after the 1. A number out of range gives the default only for the type it does not fit:
    // 99999999999 is a valid float but no int32.
    const Row rows[] = {
        {"1.5", 1.5f, 1},
        {"-2", -2.0f, -2},
        {"+3", 3.0f, 3},
        {"  4", 4.0f, 4},
        {".5", 0.5f, -1},
        {"1e2", 100.0f, 1},
        {"7abc", 7.0f, 7},
        {"", -1.0f, -1},
        {"abc", -1.0f, -1},
        {"nan", -1.0f, -1},
        {"inf", -1.0f, -1},
        {"-inf", -1.0f, -1},
        {"0x10", 0.0f, 0},
        {"-", -1.0f, -1},
        {"1e999", -1.0f, 1},
        {"99999999999", 1e11f, -1},
        {"2147483647", 2147483647.0f, 2147483647},
        {"-2147483648", -2147483648.0f, INT32_MIN},
    };
    for (const Row& r : rows) {
        EXPECT_FLOAT_EQ(commandFloat(r.word, -1.0f), r.f) << r.word;
        EXPECT_EQ(commandInt(r.word, -1), r.d) << r.word;
    }
    EXPECT_EQ(commandInt("x"), 0);  // the general default
    EXPECT_FLOAT_EQ(commandFloat("x"), 0.0f);
}

// Sets the numeric locale to German, whose decimal mark is a comma. A machine
// that has not generated it gets it compiled into the test's own folder from
// the C library's locale sources (Debian's locales package).
bool useCommaDecimalLocale()
{
    // setlocale returns null when the machine does not have the locale; only then is one compiled.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) return true;
    const std::string folder = ::testing::TempDir() + "locales";
    const std::string command =
        "mkdir -p '" + folder + "' && localedef -i de_DE -f UTF-8 '" + folder + "/de_DE.UTF-8' > /dev/null 2>&1";
    if (std::system(command.c_str()) == -1) return false;  // localedef exits 1 on mere warnings
    // The C library looks in this folder while setlocale runs. The variable is removed right after
    // it, so later lookups use the usual places again.
    setenv("LOCPATH", folder.c_str(), 1);
    const bool set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    unsetenv("LOCPATH");
    return set;
}

TEST(CommandArguments, IgnoreTheProcessLocale)
{
    // Restores the locale in its destructor, so it is put back also when an ASSERT leaves the test
    // early.
    struct PutBack {
        std::string locale;
        ~PutBack() { std::setlocale(LC_NUMERIC, locale.c_str()); }
    };
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied into a string because a later setlocale call may overwrite the text it
    // returned.
    const PutBack putBack{old ? old : "C"};
    ASSERT_TRUE(useCommaDecimalLocale()) << "no German locale, and localedef could not make one";
    // Proves that the comma locale is in force; otherwise the two checks below would pass without
    // testing anything.
    ASSERT_EQ(std::strtod("1,25", nullptr), 1.25);  // the locale reads a comma
    EXPECT_FLOAT_EQ(commandFloat("1.25"), 1.25f);
    // The comma ends the number even in this locale, so 1 is read and not 1.25.
    EXPECT_FLOAT_EQ(commandFloat("1,25"), 1.0f);
}

TEST(NextDuzAzedovLine, SkipsBlanksAndEmptyLines)
{
    const char* text = "\n  \tADD CUBE 1 1 1\r\n\n   ROT Y 90\nLAST";
    // The cursor carries the place in the text from one call to the next and must start at 0 for a
    // new text.
    int32_t cursor = 0;
    std::vector<std::string> lines;
    while (const char* line = nextDuzAzedovLine(text, &cursor)) lines.push_back(line);
    // Leading blanks and tabs are dropped, but the carriage return at the end stays;
    // stripLineControls() is what removes it.
    EXPECT_EQ(lines, (std::vector<std::string>{"ADD CUBE 1 1 1\r", "ROT Y 90", "LAST"}));
    cursor = 0;
    EXPECT_EQ(nextDuzAzedovLine("\n\n  \n", &cursor), nullptr);
    // A cursor before or beyond the text ends the reading at once, just as the end of the text
    // does.
    cursor = -5;
    EXPECT_EQ(nextDuzAzedovLine("A", &cursor), nullptr);
    cursor = 100;
    EXPECT_EQ(nextDuzAzedovLine("A", &cursor), nullptr);
}

TEST(NextDuzAzedovLine, CutsLinesAt1023Characters)
{
    const std::string text = std::string(2000, 'q') + "\nNEXT";
    int32_t cursor = 0;
    // The other 977 characters are skipped and not returned as a further line, so the next call
    // gives NEXT.
    EXPECT_EQ(std::string(nextDuzAzedovLine(text.c_str(), &cursor)).size(), 1023u);
    EXPECT_STREQ(nextDuzAzedovLine(text.c_str(), &cursor), "NEXT");
}

TEST(TagSelectedFaces, CopiesMarksIntoTags)
{
    MeshObject* o = newMeshObject();
    MeshObject_allocate(o, 3, 4);
    o->faces[0].select = 1;
    // Marks are copied with their value and sign, and any nonzero one counts, so the result is 2
    // here.
    o->faces[2].select = -3;
    // A tag left from before must not survive on an unmarked face: the 9 becomes 0.
    o->faces[3].tag = 9;
    EXPECT_EQ(tagFacesFromMarks(o), 2);
    EXPECT_EQ(o->faces[0].tag, 1);
    EXPECT_EQ(o->faces[1].tag, 0);
    EXPECT_EQ(o->faces[2].tag, -3);
    EXPECT_EQ(o->faces[3].tag, 0);
    deleteMeshObject(o);
    EXPECT_EQ(tagSelectedFaces(nullptr), 0);
}

}  // namespace
