// The scripts' character-cell text console: a grid of at most 512 x 512 cells
// (characters, packed ink and packed paper per cell), a cursor, the current
// ink and paper colours, the history view offset and the scroll window; the
// writers, the word and line readers, the scrolls, and its drawing through
// the render device's quad batch.
//
// Screen mode (viewOffset -1): the cursor row is the grid row, and a line
// feed below the last row moves the grid up. History mode (viewOffset 0 or
// more): the shown window starts at grid row viewOffset, the cursor row is
// relative to it and a line feed below the last row moves the window down.
#pragma once

#include <cstdint>

struct BitmapFont;
struct RenderDevice;

constexpr int kConsoleMaxSide = 512;
constexpr int kConsoleCells = 262144;  // the grids' cells, whatever the size
constexpr int kConsoleLineBytes = 1024;
constexpr float kConsoleBlinkPeriod = 50.0f;

struct TextConsole {
    int32_t width = 100;
    int32_t height = 75;
    uint8_t characters[kConsoleCells] = {};  // cell (c, r) at c + width x r; 0 is empty
    int32_t foreground[kConsoleCells] = {};  // R + 256 G + 65,536 B
    int32_t background[kConsoleCells] = {};  // R + 256 G + 65,536 B + 16,777,216 A
    int32_t cursorColumn = 0;
    int32_t cursorRow = 0;
    float ink[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float paper[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int32_t viewOffset = -1;
    int32_t scrollWindow[4] = {0, 0, 100, 75};  // left, top, right, bottom (right and bottom exclusive)
    float blink = 0.0f;                         // cursor blink phase in frames, 0 to 50
};

extern TextConsole textConsole;

// Colours packed with each component x 255 truncated (components outside
// 0..1 are held to it, so no channel spills into the next).
int32_t packConsoleInk(const float colour[4]);
int32_t packConsolePaper(const float colour[4]);

// True for the blanks of the word and line readers: NUL, tab, LF, CR, space.
inline bool isConsoleBlank(uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 13 || c == 32; }

// Rows of the grid at the console's width (262,144 / width).
int consoleGridRows(const TextConsole& console);
// The largest history offset the scroll natives reach: grid rows - 1.
int consoleMaxViewOffset(const TextConsole& console);

// Size held to 1..512 each; grids cleared, cursor (0, 0), ink white, paper
// clear, scroll window the whole console, screen mode.
void initConsole(TextConsole& console, int width, int height);
// cls: every cell's ink and paper := the current colours, the characters
// zeroed, the cursor at (0, 0); history mode goes back to offset 0.
void clearConsole(TextConsole& console);
// Writes one character at the cursor and advances it. The cell is written
// only when it lies inside the console's width and height and the grid.
void consoleWriteChar(TextConsole& console, uint8_t c);
void consolePrint(TextConsole& console, const char* text);
// The line feed below the last row: the history window moves down (held at
// the end of the grid, where the window's rows scroll instead), or the grid
// moves up in screen mode.
void newConsoleLine(TextConsole& console);

// The cursor held inside the grid's shown size.
void clampConsoleCursor(TextConsole& console);
// The word walks over a line of `length` cells from `pos` (0 .. length - 1):
// the start of the word at or left of pos (1 when it reaches a blank column
// 0), and the index after the word at or right of pos (length at the end).
int wordStartLeft(const uint8_t* line, int pos);
int wordEndRight(const uint8_t* line, int length, int pos);
// leftspace / rightspace: clamp the cursor, walk its grid row, store and
// return the new column.
int consoleLeftSpace(TextConsole& console);
int consoleRightSpace(TextConsole& console);

// Visible row `row` without its leading and trailing blanks into `out`
// (kConsoleLineBytes): 1, or 0 for a row outside the console or holding only
// blanks (out untouched).
int consoleLineText(const TextConsole& console, int row, char out[kConsoleLineBytes]);
// gettext: clamps and stores the cursor, copies up to `length` cells from it
// in grid order (stopping at the grid's end) into out, cut to `capacity` - 1
// characters and ended. Returns the characters copied.
int consoleCellsText(TextConsole& console, int length, char* out, int capacity);
// gettextspace: the same from the cursor up to the first blank.
int consoleWordText(TextConsole& console, char* out, int capacity);

// The character at column x, row y of the grid; 0 outside the console.
int consoleCharAt(const TextConsole& console, int x, int y);

// Scroll natives: inside the scroll window (held to the console). In history
// mode up and down move the offset only (up to the largest, down to 0).
void consoleScrollUp(TextConsole& console);
void consoleScrollDown(TextConsole& console);
void consoleScrollLeft(TextConsole& console);
void consoleScrollRight(TextConsole& console);
// fullscrollup / fullscrolldown: the offset + 1 (at most the largest) and
// - 1 (at least 0; from screen mode this gives 0).
void consoleFullScrollUp(TextConsole& console);
void consoleFullScrollDown(TextConsole& console);

// Draws the console into (x, y, w, h) pixels of the current target: one
// paper quad per shown cell, each non-blank character centred in its cell in
// `font` at scale cell height x 0.83 / `referenceGlyphHeight`, the shown rows
// shifted by the history offset when `scrolled`. The blink phase advances by
// `dt` (wrapping at 50); while it is above 25 and `showCursor` is set, a half
// white quad covers the cursor cell. Depth test off and blending on around.
void drawTextConsole(RenderDevice* device, TextConsole& console, BitmapFont* font, int referenceGlyphHeight,
                     int showCursor, float x, float y, float w, float h, bool scrolled, float dt);
