// The text console model without a script: writes across the last cell in
// both modes, writes outside the grid, the word walks, the line and cell
// readers, the scrolls inside a window and the packing of colours.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "ui/text_console.h"

namespace {

// A console held on the heap is driven through its public state: a test places the cursor, prints,
// scrolls or reads, then compares the character grid with the expected rows. initConsole has to
// come before any printing, because the width it sets is the row stride of the grid. A viewOffset
// of -1 is screen mode, where the cursor row is the grid row; from 0 up it is history mode, where
// the offset is added to the cursor row. The helpers that read cells take grid rows, so the
// expected rows in history mode include the offset.
struct TextConsoleTest : testing::Test {
    std::unique_ptr<TextConsole> owned = std::make_unique<TextConsole>();
    TextConsole& c = *owned;

    void put(int column, int row, const char* text)
    {
        // The cursor is set without clamping, so a test can start a print outside the console.
        c.cursorColumn = column;
        c.cursorRow = row;
        consolePrint(c, text);
    }
    char at(int column, int gridRow) const { return char(c.characters[column + c.width * gridRow]); }
    std::string row(int gridRow) const
    {
        std::string s;
        // An empty cell holds 0 and shows as '.', which keeps it apart from a stored space.
        for (int i = 0; i < c.width; i++) s += at(i, gridRow) ? at(i, gridRow) : '.';
        return s;
    }
};

TEST_F(TextConsoleTest, InitHoldsTheSizeToTheGridAndResetsTheState)
{
    c.viewOffset = 3;
    c.cursorColumn = 7;
    initConsole(c, 600, 20);
    EXPECT_EQ(c.width, 512);
    EXPECT_EQ(c.height, 20);
    EXPECT_EQ(c.viewOffset, -1);
    EXPECT_EQ(c.cursorColumn, 0);
    // Entries 2 and 3 of the window are its right and bottom edges, exclusive, so a full window
    // equals the width and height.
    EXPECT_EQ(c.scrollWindow[2], 512);
    EXPECT_EQ(c.scrollWindow[3], 20);
    initConsole(c, 0, -5);  // at least one cell
    EXPECT_EQ(c.width, 1);
    EXPECT_EQ(c.height, 1);
}

TEST_F(TextConsoleTest, WritingAcrossTheLastCellScrollsTheGridInScreenMode)
{
    initConsole(c, 4, 3);
    put(0, 0, "top");
    put(0, 1, "mid");
    // The x fills the last cell (3, 2). The grid then moves up one row, which drops "top" and
    // carries x to row 1, and "yz" starts the freed row 2.
    put(3, 2, "xyz");
    EXPECT_EQ(row(0), "mid.");
    EXPECT_EQ(row(1), "...x");
    EXPECT_EQ(row(2), "yz..");
    EXPECT_EQ(c.cursorColumn, 2);
    EXPECT_EQ(c.cursorRow, 2);
    EXPECT_EQ(c.viewOffset, -1);
}

TEST_F(TextConsoleTest, WritingAcrossTheLastCellMovesTheHistoryWindowInstead)
{
    initConsole(c, 4, 3);
    c.viewOffset = 0;
    put(0, 0, "top");
    // The same print in history mode raises the offset from 0 to 1 and leaves x in grid row 2. The
    // rest goes to window row 2, which is now grid row 1 + 2 = 3.
    put(3, 2, "xyz");
    EXPECT_EQ(c.viewOffset, 1);
    EXPECT_EQ(row(0), "top.");  // the grid did not move
    EXPECT_EQ(row(2), "...x");
    EXPECT_EQ(row(3), "yz..");  // cursor row 2 of the window starting at grid row 1
    EXPECT_EQ(c.cursorRow, 2);
}

TEST_F(TextConsoleTest, AtTheGridsEndTheHistoryWindowScrollsAndTheOffsetStays)
{
    initConsole(c, 512, 4);  // 512 grid rows
    // 262,144 / 512 - 4 = 508 is the last offset at which four rows still fit in the grid.
    const int last = kConsoleCells / 512 - 4;
    c.viewOffset = last;
    put(0, 3, "a");
    put(0, 2, "b");
    // The c lands in grid row 511 and the offset cannot grow, so the window's contents move up
    // instead: b from row 510 to 509, a and c from 511 to 510, and d starts row 511.
    put(511, 3, "cd");
    EXPECT_EQ(c.viewOffset, last);
    EXPECT_EQ(at(0, last + 1), 'b');
    EXPECT_EQ(at(0, last + 2), 'a');
    EXPECT_EQ(at(511, last + 2), 'c');
    EXPECT_EQ(at(0, last + 3), 'd');
}

TEST_F(TextConsoleTest, WritesOutsideTheConsoleStoreNothingButAdvance)
{
    initConsole(c, 4, 3);
    // The a at column -1 is dropped but still moves the cursor to 0, so b is stored there and the
    // cursor ends at 1.
    put(-1, 0, "ab");
    EXPECT_EQ(row(0), "b...");
    EXPECT_EQ(c.cursorColumn, 1);
    // Beyond the width or the height: nothing is stored in any row.
    put(6, 1, "q");
    put(0, 5, "r");
    put(0, -2, "s");
    for (int r = 0; r < c.height; r++) EXPECT_EQ(row(r), r == 0 ? "b..." : "....") << r;
    // A history offset past the grid's end stores nothing either.
    c.viewOffset = kConsoleCells / 4;
    // Rows of 4 cells make 65,536 grid rows, so offset 65,536 would put this t at cell 262,144,
    // one past the last.
    put(0, 0, "t");
    EXPECT_EQ(c.viewOffset, kConsoleCells / 4);
}

TEST_F(TextConsoleTest, WordWalksOfTheTable)
{
    initConsole(c, 8, 2);
    put(0, 0, "ab cd");
    // The cells are a b blank c d, then blanks up to column 7. Left goes to the start of a word;
    // right goes to the cell after one, crossing blanks first, so from column 2 it passes "cd" and
    // gives 5. With no further word it gives the width, 8.
    struct Case {
        int column;
        bool left;
        int result;
    } cases[] = {{4, true, 3}, {1, true, 0}, {0, false, 2}, {2, false, 5}, {6, false, 8}};
    for (const Case& k : cases) {
        c.cursorColumn = k.column;
        c.cursorRow = 0;
        EXPECT_EQ(k.left ? consoleLeftSpace(c) : consoleRightSpace(c), k.result) << k.column << k.left;
        EXPECT_EQ(c.cursorColumn, k.result);
    }
    put(0, 1, " x");
    c.cursorColumn = 0;
    c.cursorRow = 1;
    EXPECT_EQ(consoleLeftSpace(c), 1);  // a blank column 0
    c.cursorColumn = 99;                // clamped to the last column first
    c.cursorRow = -4;
    // From column 7 of row 0 the walk crosses the blanks 7 to 5 and then "cd", ending on its first
    // letter.
    EXPECT_EQ(consoleLeftSpace(c), 3);
    EXPECT_EQ(c.cursorRow, 0);
}

TEST_F(TextConsoleTest, LineReaderTrimsBlanksAndRefusesBlankRows)
{
    initConsole(c, 10, 3);
    put(2, 1, "hi\tyo");
    // This is the last cell of row 1. The carriage return counts as a blank at the end of the
    // line, while the tab between the words is kept.
    c.characters[9 + 10] = '\r';
    char out[kConsoleLineBytes] = "unchanged";
    EXPECT_EQ(consoleLineText(c, 0, out), 0);
    EXPECT_STREQ(out, "unchanged");
    EXPECT_EQ(consoleLineText(c, 3, out), 0);
    EXPECT_EQ(consoleLineText(c, -1, out), 0);
    EXPECT_EQ(consoleLineText(c, 1, out), 1);
    EXPECT_STREQ(out, "hi\tyo");
    c.viewOffset = 1;  // visible row 0 is grid row 1
    EXPECT_EQ(consoleLineText(c, 0, out), 1);
}

TEST_F(TextConsoleTest, CellReadersClampTheCursorAndStayInsideBothBuffers)
{
    initConsole(c, 4, 2);
    put(0, 0, "abcdefg");
    char out[4];
    c.cursorColumn = -3;
    c.cursorRow = 9;
    // The cursor is clamped to (0, 1), where "efg" starts. Three characters and the terminator
    // fill the 4 bytes.
    EXPECT_EQ(consoleCellsText(c, 100, out, sizeof out), 3);  // cut to the buffer
    EXPECT_EQ(c.cursorColumn, 0);
    EXPECT_EQ(c.cursorRow, 1);
    EXPECT_STREQ(out, "efg");
    c.cursorColumn = c.cursorRow = 0;
    // A negative count copies no cells but still writes the terminator.
    EXPECT_EQ(consoleCellsText(c, -5, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    char word[16];
    // This overwrites only row 0; row 1 still holds "efg", which the word read from column 3 runs
    // on into.
    put(0, 0, "ab c");
    c.cursorColumn = c.cursorRow = 0;
    EXPECT_EQ(consoleWordText(c, word, sizeof word), 2);
    EXPECT_STREQ(word, "ab");
    c.cursorColumn = 3;  // crosses the row's end
    EXPECT_EQ(consoleWordText(c, word, sizeof word), 4);
    EXPECT_STREQ(word, "cefg");
    // At the grid's last cell the copy stops at the grid's end.
    initConsole(c, 512, 512);
    c.characters[kConsoleCells - 1] = 'z';
    // Cell 511 + 512 * 511 = 262,143 is the last of the grid, so one character is all that can be
    // copied.
    c.cursorColumn = c.cursorRow = 511;
    std::string big(1000, '\0');
    EXPECT_EQ(consoleCellsText(c, 1000, big.data(), int(big.size())), 1);
    EXPECT_EQ(consoleWordText(c, big.data(), int(big.size())), 1);
}

TEST_F(TextConsoleTest, CharacterAtIsZeroOutsideTheConsole)
{
    initConsole(c, 5, 2);
    put(4, 0, "k");
    EXPECT_EQ(consoleCharAt(c, 4, 0), 'k');
    EXPECT_EQ(consoleCharAt(c, 5, 0), 0);
    EXPECT_EQ(consoleCharAt(c, 0, -1), 0);
    EXPECT_EQ(consoleCharAt(c, 0, 2), 0);
}

TEST_F(TextConsoleTest, ScrollsMoveOnlyTheWindow)
{
    struct Case {
        void (*scroll)(TextConsole&);
        const char* rows[4];
    } cases[] = {
        {consoleScrollUp, {"abcd", "ejkh", "i..l", "mnop"}},
        {consoleScrollDown, {"abcd", "e..h", "ifgl", "mnop"}},
        {consoleScrollLeft, {"abcd", "eg.h", "ik.l", "mnop"}},
        {consoleScrollRight, {"abcd", "e.fh", "i.jl", "mnop"}},
    };
    for (const Case& k : cases) {
        initConsole(c, 4, 4);
        std::memcpy(c.characters, "abcdefghijklmnop", 16);  // a print of the last cell would scroll
        // Left, top, right and bottom, the last two exclusive: the window is the block f g over j
        // k. Scrolling up puts j k in its first row and blanks its second, and the outer letters
        // must stay.
        c.scrollWindow[0] = 1, c.scrollWindow[1] = 1, c.scrollWindow[2] = 3, c.scrollWindow[3] = 3;
        k.scroll(c);
        for (int r = 0; r < 4; r++) EXPECT_EQ(row(r), k.rows[r]) << r;
    }
    // A window reaching past the console is held to it.
    initConsole(c, 2, 2);
    consolePrint(c, "abc");
    // Both edges are cut from 900 to 2, so the scroll moves "c" up and blanks row 1 without
    // reaching cells beyond the console.
    c.scrollWindow[2] = 900, c.scrollWindow[3] = 900;
    consoleScrollUp(c);
    EXPECT_EQ(row(0), "c.");
    EXPECT_EQ(row(1), "..");
}

TEST_F(TextConsoleTest, HistoryModeScrollsMoveTheOffsetWithinItsRange)
{
    initConsole(c, 80, 25);
    c.viewOffset = 0;
    consoleScrollDown(c);
    EXPECT_EQ(c.viewOffset, 0);
    consoleScrollUp(c);
    EXPECT_EQ(c.viewOffset, 1);
    // Only 3,276 whole rows of 80 fit in the grid, so 3,275 is the last row a window can start on
    // and neither scroll may pass it.
    c.viewOffset = 3275;
    consoleScrollUp(c);
    consoleFullScrollUp(c);
    EXPECT_EQ(c.viewOffset, 3275);  // 262,144 / 80 - 1
    c.viewOffset = -1;
    consoleFullScrollDown(c);
    EXPECT_EQ(c.viewOffset, 0);
    // One row in screen mode: scrolling up clears it.
    initConsole(c, 3, 1);
    consolePrint(c, "ab");
    consoleScrollUp(c);
    EXPECT_EQ(row(0), "...");
}

TEST_F(TextConsoleTest, ColoursPackPerChannelAndClearWithTheCurrentColours)
{
    const float ink[4] = {1.0f, 0.5f, 0.25f, 1.0f};
    // Red is the lowest byte and fractions are cut, not rounded: 0.5 * 255 = 127.5 gives 127 and
    // 0.25 * 255 gives 63. The ink's alpha is left out, while the paper's goes into the top byte.
    EXPECT_EQ(packConsoleInk(ink), 255 + 256 * 127 + 65536 * 63);
    const float paper[4] = {0.0f, 1.0f, 0.0f, 0.5f};
    EXPECT_EQ(uint32_t(packConsolePaper(paper)), 256u * 255 + 16777216u * 127);
    // Each channel is held to 0 to 1 before packing: 3 and 2 become 255, -1 and NaN become 0.
    const float wild[4] = {3.0f, -1.0f, std::nanf(""), 2.0f};
    EXPECT_EQ(uint32_t(packConsolePaper(wild)), 255u + 16777216u * 255);  // no channel spills over

    initConsole(c, 4, 2);
    c.ink[1] = 0.0f;
    c.paper[2] = 1.0f;
    c.paper[3] = 1.0f;
    put(1, 0, "a");
    EXPECT_EQ(c.foreground[1], 255 + 65536 * 255);
    EXPECT_EQ(uint32_t(c.background[1]), 65536u * 255 + 16777216u * 255);
    c.viewOffset = 5;
    clearConsole(c);
    EXPECT_EQ(c.viewOffset, 0);
    EXPECT_EQ(c.characters[1], 0);
    // The clear fills the whole grid with the current colours, not just the 8 cells on show. In
    // history mode it also returns the offset to 0, but screen mode stays at -1.
    EXPECT_EQ(c.foreground[kConsoleCells - 1], 255 + 65536 * 255);
    c.viewOffset = -1;
    clearConsole(c);
    EXPECT_EQ(c.viewOffset, -1);
}

}  // namespace
