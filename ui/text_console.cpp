// The text console: its writers, readers, scrolls and drawing.
#include "ui/text_console.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "ui/bitmap_font.h"

// Keeps a grid of character cells and draws it as coloured quads with a glyph on top. Text enters
// through consoleWriteChar, which stores a cell with the current colours, moves the cursor and
// calls newConsoleLine when the cursor passes the last shown row. That either scrolls the cells or
// moves viewOffset, whose sign picks screen mode or history mode for the writers, readers and
// scrolls. Cells are addressed as column + width x row in fixed arrays, so rows are first held to
// consoleGridRows or the index to kConsoleCells. Readers that start at the cursor clamp it first.
TextConsole textConsole;

namespace {

constexpr int kWhiteTexture = 1023;

// Turns a colour component into a byte by truncation: 0.5 gives 127.5 and so 127. Both ends are
// held before the cast, because converting a float outside the target's range is undefined.
uint32_t channel(float v)
{
    const float scaled = v * 255.0f;
    if (!(scaled > 0.0f)) return 0;  // NaN too
    if (scaled >= 255.0f) return 255;
    return uint32_t(scaled);
}

// An emptied cell takes the current ink and paper, so a scroll fills the uncovered row or column
// with the present paper colour.
void clearCell(TextConsole& console, int index)
{
    console.characters[index] = 0;
    console.foreground[index] = packConsoleInk(console.ink);
    console.background[index] = packConsolePaper(console.paper);
}

void copyCell(TextConsole& console, int to, int from)
{
    console.characters[to] = console.characters[from];
    console.foreground[to] = console.foreground[from];
    console.background[to] = console.background[from];
}

// The scroll window held to the console's shown size; false when empty.
bool windowOf(const TextConsole& console, int* left, int* top, int* right, int* bottom)
{
    *left = std::max(console.scrollWindow[0], 0);
    *top = std::max(console.scrollWindow[1], 0);
    *right = std::min(console.scrollWindow[2], console.width);
    *bottom = std::min(console.scrollWindow[3], console.height);
    return *left < *right && *top < *bottom;
}

// Grid rows [first, end) (held to the grid) move up one row over columns
// [left, right); the last one is cleared.
void moveRowsUp(TextConsole& console, int first, int end, int left, int right)
{
    // With a history offset the window can reach past the grid's last row; without this cut the
    // copies would run off the arrays.
    end = std::min(end, consoleGridRows(console));
    // Also keeps the clearing below from touching row end - 1 when there is no row in the range.
    if (first < 0 || first >= end) return;
    const int w = console.width;
    // Runs from the top down, so each row is read before it is overwritten. For rows 2 to 5, row 3
    // goes to 2, 4 to 3, 5 to 4, and row 5 is then cleared.
    for (int r = first; r < end - 1; r++)
        for (int c = left; c < right; c++) copyCell(console, c + w * r, c + w * (r + 1));
    for (int c = left; c < right; c++) clearCell(console, c + w * (end - 1));
}

// The mirror of moveRowsUp: it walks from the bottom up, so that a row is copied on before its own
// cells are replaced, and clears the first row. The range is held to the grid in the same way.
void moveRowsDown(TextConsole& console, int first, int end, int left, int right)
{
    end = std::min(end, consoleGridRows(console));
    if (first < 0 || first >= end) return;
    const int w = console.width;
    for (int r = end - 1; r > first; r--)
        for (int c = left; c < right; c++) copyCell(console, c + w * r, c + w * (r - 1));
    for (int c = left; c < right; c++) clearCell(console, c + w * first);
}

// The grid rows of the scroll window: shifted by the history offset.
void windowRows(const TextConsole& console, int top, int bottom, int* first, int* end)
{
    // Screen mode's -1 is a mode mark and not a distance, so it counts as no shift.
    const int shift = console.viewOffset >= 0 ? console.viewOffset : 0;
    *first = top + shift;
    *end = std::min(bottom + shift, consoleGridRows(console));
}

// The index of the cursor's cell in grid order after clamping the cursor.
int clampedCursorIndex(TextConsole& console)
{
    // With width and height held to 512 the clamped index stays below kConsoleCells, which
    // consoleCellsText relies on for the bounds of its clamp.
    clampConsoleCursor(console);
    return console.cursorColumn + console.width * console.cursorRow;
}

}  // namespace

// The fourth component is ignored. Ink {1, 0.5, 0} packs to 255 + 256 x 127 = 32,767.
int32_t packConsoleInk(const float colour[4])
{
    return int32_t(channel(colour[0]) + 256u * channel(colour[1]) + 65536u * channel(colour[2]));
}

// An alpha of 128 or more sets the top bit, so the stored value is negative: opaque black is
// -16,777,216. Readers must convert to unsigned before shifting, as drawTextConsole does.
int32_t packConsolePaper(const float colour[4])
{
    return int32_t(channel(colour[0]) + 256u * channel(colour[1]) + 65536u * channel(colour[2]) +
                   16777216u * channel(colour[3]));
}

// The division drops a partial row: at width 100 there are 2,621 rows and the last 44 cells belong
// to none. A width below 1 counts as 1 to avoid dividing by zero.
int consoleGridRows(const TextConsole& console) { return kConsoleCells / std::max(console.width, 1); }

// At this offset the window's top row is the last row of the grid, 2,620 at width 100.
int consoleMaxViewOffset(const TextConsole& console) { return consoleGridRows(console) - 1; }

void initConsole(TextConsole& console, int width, int height)
{
    // The size is held first, since the scroll window below is taken from the held values and the
    // other functions count on a width and height of at least 1.
    console.width = std::clamp(width, 1, kConsoleMaxSide);
    console.height = std::clamp(height, 1, kConsoleMaxSide);
    std::memset(console.characters, 0, sizeof console.characters);
    // The cells' stored ink starts as 0 although the current ink is white; it shows nowhere while
    // the characters are empty, and a write stores the ink with its character.
    std::memset(console.foreground, 0, sizeof console.foreground);
    std::memset(console.background, 0, sizeof console.background);
    console.cursorColumn = console.cursorRow = 0;
    for (int i = 0; i < 4; i++) {
        console.ink[i] = 1.0f;
        console.paper[i] = 0.0f;
    }
    console.scrollWindow[0] = console.scrollWindow[1] = 0;
    console.scrollWindow[2] = console.width;
    console.scrollWindow[3] = console.height;
    console.viewOffset = -1;
}

void clearConsole(TextConsole& console)
{
    // Packed once here, as the same two values go to all the cells. The whole arrays are filled,
    // so rows scrolled out of the history view are wiped too.
    const int32_t ink = packConsoleInk(console.ink);
    const int32_t paper = packConsolePaper(console.paper);
    std::fill(console.foreground, console.foreground + kConsoleCells, ink);
    std::fill(console.background, console.background + kConsoleCells, paper);
    std::memset(console.characters, 0, sizeof console.characters);
    console.cursorColumn = console.cursorRow = 0;
    // Screen mode stays screen mode; clearing does not switch between the two.
    if (console.viewOffset >= 0) console.viewOffset = 0;
}

// Changes the cells or the view but not the cursor; consoleWriteChar puts the cursor back on the
// last row afterwards.
void newConsoleLine(TextConsole& console)
{
    if (console.viewOffset < 0) {
        // The top row is overwritten here, so in screen mode a line that scrolls out is lost.
        moveRowsUp(console, 0, console.height, 0, console.width);
        return;
    }
    // History mode: the window moves down while a further row fits in the
    // grid; at the grid's end the offset stays and the window's rows scroll.
    if (console.viewOffset + console.height < consoleGridRows(console)) {
        // No cell is copied: the row leaving the view stays in the grid, and the row coming in
        // shows what its cells already hold. At 100 x 75 this goes on up to offset 2,546, where
        // 2,546 + 75 reaches the 2,621 rows.
        console.viewOffset++;
        return;
    }
    moveRowsUp(console, console.viewOffset, console.viewOffset + console.height, 0, console.width);
}

// Stores the byte as it comes, control codes included, so a line feed takes up a cell and does not
// start a new line. The cursor advances even when it stands outside the console and nothing is
// stored.
void consoleWriteChar(TextConsole& console, uint8_t c)
{
    const int column = console.cursorColumn, row = console.cursorRow;
    if (column >= 0 && row >= 0 && column < console.width && row < console.height) {
        // Worked out in 64 bits so that a large offset cannot overflow before the index is tested
        // against the grid.
        const int64_t gridRow = int64_t(row) + (console.viewOffset >= 0 ? console.viewOffset : 0);
        const int64_t index = int64_t(column) + int64_t(console.width) * gridRow;
        if (index < kConsoleCells) {
            console.characters[index] = c;
            console.foreground[index] = packConsoleInk(console.ink);
            console.background[index] = packConsolePaper(console.paper);
        }
    }
    // Stops at INT_MAX because overflowing a signed integer is undefined.
    if (console.cursorColumn < INT_MAX) console.cursorColumn++;
    // Tests for equality, so only a step onto the edge wraps: at width 100, column 99 goes to
    // column 0 of the next row, while column 150 just becomes 151.
    if (console.cursorColumn == console.width) {
        console.cursorColumn = 0;
        if (console.cursorRow < INT_MAX) console.cursorRow++;
        if (console.cursorRow == console.height) {
            newConsoleLine(console);
            console.cursorRow = console.height - 1;
        }
    }
}

void consolePrint(TextConsole& console, const char* text)
{
    if (!text) return;
    // The cast keeps codes above 127 positive where char is signed.
    for (const char* p = text; *p; p++) consoleWriteChar(console, uint8_t(*p));
}

void clampConsoleCursor(TextConsole& console)
{
    // Needs a width and height of at least 1: std::clamp is undefined when the upper bound lies
    // below the lower one.
    console.cursorColumn = std::clamp(console.cursorColumn, 0, console.width - 1);
    console.cursorRow = std::clamp(console.cursorRow, 0, console.height - 1);
}

int wordStartLeft(const uint8_t* line, int pos)
{
    // Skips blanks leftwards, then the word itself. In "ab cd" position 4 stops on the blank at 2
    // and gives 3, while position 2 runs on to column 0 and gives 0.
    int c = pos;
    while (c > 0 && isConsoleBlank(line[c])) c--;
    while (c > 0 && !isConsoleBlank(line[c])) c--;
    if (c > 0) return c + 1;  // stopped on the blank before the word
    // Neither loop tests column 0, so it is looked at here: a blank there means that the word
    // starts at 1.
    return isConsoleBlank(line[0]) ? 1 : 0;
}

int wordEndRight(const uint8_t* line, int length, int pos)
{
    // In "ab cd" with length 5, position 0 gives 2, the blank after the word, and position 2 skips
    // that blank and gives 5.
    int c = pos;
    while (c < length && isConsoleBlank(line[c])) c++;
    while (c < length && !isConsoleBlank(line[c])) c++;
    return c;
}

int consoleLeftSpace(TextConsole& console)
{
    clampConsoleCursor(console);
    const uint8_t* line = console.characters + console.width * console.cursorRow;
    console.cursorColumn = wordStartLeft(line, console.cursorColumn);
    return console.cursorColumn;
}

int consoleRightSpace(TextConsole& console)
{
    clampConsoleCursor(console);
    const uint8_t* line = console.characters + console.width * console.cursorRow;
    // When the word touches the row's end the stored column equals the width, one past the last
    // cell, until the cursor is next clamped.
    console.cursorColumn = wordEndRight(line, console.width, console.cursorColumn);
    return console.cursorColumn;
}

int consoleLineText(const TextConsole& console, int row, char out[kConsoleLineBytes])
{
    if (row < 0 || row >= console.height) return 0;
    const int64_t gridRow = int64_t(row) + (console.viewOffset >= 0 ? console.viewOffset : 0);
    if (gridRow >= consoleGridRows(console)) return 0;
    const uint8_t* line = console.characters + console.width * gridRow;
    int first = 0, last = console.width - 1;
    while (first <= last && isConsoleBlank(line[first])) first++;
    while (last >= first && isConsoleBlank(line[last])) last--;
    // A row of blanks makes the two ends cross, and out is left as it was.
    if (first > last) return 0;
    const int n = std::min(last - first + 1, kConsoleLineBytes - 1);
    std::memcpy(out, line + first, size_t(n));
    out[n] = 0;
    return 1;
}

int consoleCellsText(TextConsole& console, int length, char* out, int capacity)
{
    if (!out || capacity < 1) return 0;
    const int start = clampedCursorIndex(console);
    // Held to the room before the terminator and to the cells left in the grid: length 50 with
    // capacity 10 copies 9, and a negative length copies none.
    const int n = std::clamp(length, 0, std::min(capacity - 1, kConsoleCells - start));
    // Empty cells are copied as zero bytes, so the returned count, not strlen, tells how much was
    // taken.
    std::memcpy(out, console.characters + start, size_t(n));
    out[n] = 0;
    return n;
}

int consoleWordText(TextConsole& console, char* out, int capacity)
{
    if (!out || capacity < 1) return 0;
    const int start = clampedCursorIndex(console);
    int n = 0;
    // The index runs on in grid order, so a word that fills a row's last column continues in the
    // next row's first. The bounds are tested before the cell is read.
    while (start + n < kConsoleCells && n < capacity - 1 && !isConsoleBlank(console.characters[start + n])) {
        out[n] = char(console.characters[start + n]);
        n++;
    }
    out[n] = 0;
    return n;
}

int consoleCharAt(const TextConsole& console, int x, int y)
{
    if (x < 0 || y < 0 || x >= console.width || y >= console.height) return 0;
    return console.characters[x + console.width * y];
}

void consoleScrollUp(TextConsole& console)
{
    if (console.viewOffset >= 0) {
        console.viewOffset = std::min(console.viewOffset + 1, consoleMaxViewOffset(console));
        return;
    }
    int left, top, right, bottom;
    if (windowOf(console, &left, &top, &right, &bottom)) moveRowsUp(console, top, bottom, left, right);
}

void consoleScrollDown(TextConsole& console)
{
    if (console.viewOffset >= 0) {
        console.viewOffset = std::max(console.viewOffset - 1, 0);
        return;
    }
    int left, top, right, bottom;
    if (windowOf(console, &left, &top, &right, &bottom)) moveRowsDown(console, top, bottom, left, right);
}

// Unlike up and down, the sideways scrolls move cells in history mode too, on the rows that
// windowRows shifts by the offset.
void consoleScrollLeft(TextConsole& console)
{
    int left, top, right, bottom, first, end;
    if (!windowOf(console, &left, &top, &right, &bottom)) return;
    windowRows(console, top, bottom, &first, &end);
    const int w = console.width;
    for (int r = first; r < end; r++) {
        // Goes left to right so that each source cell is read before it is replaced; the opposite
        // scroll has to go right to left.
        for (int c = left; c < right - 1; c++) copyCell(console, c + w * r, c + 1 + w * r);
        clearCell(console, right - 1 + w * r);
    }
}

void consoleScrollRight(TextConsole& console)
{
    int left, top, right, bottom, first, end;
    if (!windowOf(console, &left, &top, &right, &bottom)) return;
    windowRows(console, top, bottom, &first, &end);
    const int w = console.width;
    for (int r = first; r < end; r++) {
        for (int c = right - 1; c > left; c--) copyCell(console, c + w * r, c - 1 + w * r);
        clearCell(console, left + w * r);
    }
}

void consoleFullScrollUp(TextConsole& console)
{
    // From screen mode's -1 this gives 0, so the call also switches to history mode.
    console.viewOffset = std::min(console.viewOffset + 1, consoleMaxViewOffset(console));
}

void consoleFullScrollDown(TextConsole& console) { console.viewOffset = std::max(0, console.viewOffset - 1); }

void drawTextConsole(RenderDevice* device, TextConsole& console, BitmapFont* font, int referenceGlyphHeight,
                     int showCursor, float x, float y, float w, float h, bool scrolled, float dt)
{
    if (!device) return;
    const int columns = console.width, rows = console.height;
    const float cellW = w / float(columns), cellH = h / float(rows);
    setRenderState(device, kDepthState, kDepthOff);
    setRenderState(device, kBlendState, kBlendOn);

    // Papers are added before the glyphs, so that the characters lie over them.
    setTextureStage0(device, kWhiteTexture);
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < columns; c++) {
            // Unsigned, so that the shift for alpha brings in zeros even when the stored value is
            // negative.
            const uint32_t p = uint32_t(console.background[r * columns + c]);
            addScreenQuad(device, x + float(c) * cellW, y + float(r) * cellH, cellW, cellH, 0, 0, 1, 1,
                          float(p & 255) / 255.0f, float((p >> 8) & 255) / 255.0f, float((p >> 16) & 255) / 255.0f,
                          float(p >> 24) / 255.0f);
        }

    if (font && referenceGlyphHeight > 0) {
        // A cell 20 pixels high with a reference height of 16 gives a scale of 1.0375.
        const float scale = cellH * 0.83f / float(referenceGlyphHeight);
        const int shift = scrolled && console.viewOffset > 0 ? console.viewOffset : 0;
        const int gridRows = consoleGridRows(console);
        // Near the largest offset the window reaches past the grid, so the rows beyond its end get
        // no characters.
        for (int r = 0; r < rows && r + shift < gridRows; r++) {
            const int base = (r + shift) * columns;
            for (int c = 0; c < columns; c++) {
                const uint8_t ch = console.characters[base + c];
                if (isConsoleBlank(ch)) continue;
                const uint32_t ink = uint32_t(console.foreground[base + c]);
                const char text[2] = {char(ch), 0};
                drawFontStringCentered(font, x + float(c) * cellW + cellW / 2.0f, y + float(r) * cellH, text, scale,
                                       float(ink & 255) / 255.0f, float((ink >> 8) & 255) / 255.0f,
                                       float((ink >> 16) & 255) / 255.0f);
            }
        }
    }

    if (dt == dt) console.blink += dt;  // a NaN frame time leaves the phase alone
    // Keeps the remainder, so a long frame does not restart the phase: 43 + 20 becomes 13.
    if (console.blink > kConsoleBlinkPeriod) console.blink = std::fmod(console.blink, kConsoleBlinkPeriod);
    if (console.blink > kConsoleBlinkPeriod / 2.0f && showCursor && console.cursorColumn >= 0 &&
        console.cursorRow >= 0 && console.cursorColumn < columns && console.cursorRow < rows) {
        setTextureStage0(device, kWhiteTexture);
        addScreenQuad(device, x + float(console.cursorColumn) * cellW, y + float(console.cursorRow) * cellH, cellW,
                      cellH, 0, 0, 1, 1, 1, 1, 1, 0.5f);
    }
    // The batched quads have to be drawn before the depth and blend states change back.
    flushQuads(device);
    setRenderState(device, kDepthState, kDepthOn);
    setRenderState(device, kBlendState, kBlendOff);
}
