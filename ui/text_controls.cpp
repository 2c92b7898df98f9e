// The text control and the file control each frame: the text drawn with its
// caret and scroll bar, clicks that place the caret, the editing keys, and
// the file control's listing and path line.
#include "ui/text_controls.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

#include "base/file_text.h"
#include "platform/key_input.h"
#include "render/device/line_batch.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "ui/file_browser.h"

// Draws text and file controls and handles their input in the same pass, once a frame. For a text
// control, handleTextCtrl settles focus around drawTextCtrl, which draws the lines, walks the text
// for the caret and clicks, then applies the scroll bar and the keys. The walk refills the shared
// textLineTable, which the key step reads, so it has to run first. For a file control, the path
// line and the listing each note a chosen file or folder, and the choice is carried out at the
// end. Handled keys and clicks are cleared so that they act once.
TextLine textLineTable[kTextLineTableSize];
int32_t textLineCount = 0;

namespace {

constexpr int kKeyForwardDelete = 296;
constexpr int kFolderIcon = 969;

// Reads a key and consumes it.
bool takeKey(int key)
{
    if (!KeyTable[key]) return false;
    // The entry is cleared so that a later reader in the same frame does not act on this press
    // again.
    KeyTable[key] = 0;
    return true;
}

// The advance of a character in a text control: the space by the space
// width, the others by their width and the letter spacing, in whole pixels.
float textAdvance(const BitmapFont* font, uint8_t c, float scale)
{
    // The space is neither cut to whole pixels nor given letter spacing. Drawing and caret
    // placement both use this function, which keeps the caret lined up with the glyphs.
    if (c == ' ') return scale * font->spaceWidth;
    // The sum is truncated, not its parts: width 7, scale 1.25 and letter spacing 2 give 8.75 +
    // 2.5 = 11.25 and so 11.
    return float(int(float(dialogGlyphWidth(font, c)) * scale + scale * font->letterSpacing));
}

void caretQuad(WindowingState* state, float x, float y, float w, float h, float grey)
{
    if (!state->device) return;
    // The caret is drawn opaque. Blending is left on afterwards, whatever it was before, which
    // suits callers that draw text next.
    dialogBlend(state, kBlendOff);
    dialogQuad(state, kDialogPlainTexture, x, y, w, h, 0, 0, 1, 1, grey, grey, grey, 1);
    dialogBlend(state, kBlendOn);
}

void insertAt(char* text, size_t capacity, int32_t* caret, char c)
{
    size_t length = std::strlen(text);
    // One byte is kept for the terminator, so a capacity of 8 is full at 7 characters. The caret
    // then stays where it is.
    if (length + 1 >= capacity) return;  // the field is full
    size_t at = std::min<size_t>(size_t(std::max(*caret, 0)), length);
    // The moved part includes the terminator: inserting at 1 in "abc" moves the three bytes "bc"
    // and the ending zero.
    std::memmove(text + at + 1, text + at, length - at + 1);
    text[at] = c;
    *caret = int32_t(at + 1);
}

void eraseAt(char* text, size_t at)
{
    size_t length = std::strlen(text);
    // Makes a forward delete at the end of the text do nothing.
    if (at >= length) return;
    // Moves the tail and its terminator down by one: erasing at 1 in "abc" moves two bytes, "c"
    // and the ending zero.
    std::memmove(text + at, text + at + 1, length - at);
}

// The one-line keys of a text field: Left, Right, Backspace, forward delete,
// End, Home. True when any of them came.
bool oneLineKeys(char* text, int32_t* caret)
{
    int32_t length = int32_t(std::strlen(text));
    bool any = false;
    if (takeKey(kKeyLeft)) {
        *caret = std::max(*caret - 1, 0);
        any = true;
    }
    if (takeKey(kKeyRight)) {
        *caret = std::min(*caret + 1, length);
        any = true;
    }
    if (takeKey(kKeyBackspace)) {
        if (*caret > 0) {
            eraseAt(text, size_t(*caret - 1));
            (*caret)--;
        }
        // Counts as handled even at the start of the text, where nothing was erased, so that a
        // pending typed character is dropped too.
        any = true;
    }
    if (takeKey(kKeyForwardDelete)) {
        eraseAt(text, size_t(std::max(*caret, 0)));
        any = true;
    }
    // Measured again because the two deletions above may have shortened the text, and End must not
    // place the caret past it.
    length = int32_t(std::strlen(text));
    if (takeKey(kKeyEnd)) {
        *caret = length;
        any = true;
    }
    if (takeKey(kKeyHome)) {
        *caret = 0;
        any = true;
    }
    // An editing key can also arrive as a typed character; dropping it keeps the key from being
    // inserted as text.
    if (any) charTyped = false;
    return any;
}

bool isRegularFile(const char* path)
{
    struct stat info;
    // Both tests must pass. Whatever stat can read and does not report as a directory counts.
    return diskFileExists(path) && stat(path, &info) == 0 && !S_ISDIR(info.st_mode);
}

}  // namespace

bool textCtrlAccepts(int c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    // The test for c > 0 matters: strchr also finds the terminator, so 0 would be accepted without
    // it. A line feed is not in the set; multi-line controls insert it through the Return key.
    return c > 0 && c < 128 && std::strchr(":;,.!? $*%^|&+-/\\()[]{}_=<>#\"'", c) != nullptr;
}

// A narrower set than the text control's: colons, commas, quotes and square brackets are among
// those refused.
bool pathLineAccepts(int c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c > 0 && c < 128 && std::strchr(". _+-/\\()!?", c) != nullptr;
}

float focusPulse(const WindowingState* state, bool focused)
{
    if (!focused) return 0.3f;
    // Swings between 0.3 and 0.5 around 0.4. Callers show the caret while the value is above 0.4,
    // which makes it blink for half of each cycle.
    return float(std::sin(state->focusPulsePhase * 0.3 * std::numbers::pi)) * 0.1f + 0.4f;
}

void handleTextCtrl(DialogPass& pass, DialogItem* item, int position, float left, float top)
{
    WindowingState* s = pass.state;
    bwDialog* d = pass.dialog;
    // Read once at the start, so a focus change made further down affects the drawing and the
    // typing from the next frame on.
    bool focused = s->focusedItem == item;
    float pulse = focusPulse(s, focused);
    float w = float(item->w), h = float(item->h);
    // The share of the dialog's size taken by the item serves as the texture extent, 0.5 for a
    // width of 200 in 400. A zero size gives 0 and avoids a division by zero.
    float itemU = d->w ? w / float(d->w) : 0.0f, itemV = d->h ? h / float(d->h) : 0.0f;
    dialogBlend(s, kBlendAdd);
    // A multi-line control leaves 16 pixels at the right uncovered for its scroll bar.
    dialogQuad(s, s->windowTexture, left, top, item->multiLine ? w - 16 : w, h, 0, 0, itemU, itemV, pulse, pulse, pulse,
               1);
    dialogBlend(s, kBlendOn);
    float relief = float(s->reliefSize);
    // Besides drawing, this call handles the keys of a focused control, so the content may have
    // changed when it returns.
    drawTextCtrl(pass, left + relief + 4, top + relief + 2, item, focused && pulse > 0.4f,
                 s->dialogTextScale * d->textScale, focused);
    drawDialogFrame(s, int(left), int(top), item->w, item->h, 0.8f, 0.8f, 0.8f);

    if (position == d->focusIndex) {
        // Without keyboard use, the focus index pulls the focus here whenever another item holds
        // it; with keyboard use, just when no item does.
        if (!s->keyboardEnabled ? s->focusedItem != item : s->focusedItem == nullptr) s->focusedItem = item;
    }
    bool inside = mouseInside(left, top, w, h);
    bool byKeyboard = position == d->focusIndex && !s->passive &&
                      ((KeyTable[kKeySpace] && s->inputCooldown == 0) || dialogLeftPressed());
    if (((!s->passive && dialogLeftPressed() && inside) || byKeyboard) && s->focusedItem != item && !s->clickConsumed) {
        // Marks the press as taken, so that other code testing this flag does not use the same
        // press for another control.
        s->clickConsumed = 1;
        consumeClick(s);
        s->focusedItem = item;
        s->focusSlide = 0;
    }
    if (s->focusedItem != item) return;
    // A press outside ends the editing, yet the id is still reported for this frame so that the
    // last text is noticed.
    if (!inside && !s->passive && dialogLeftPressed()) {
        if (!s->clickConsumed) consumeClick(s);
        s->focusedItem = nullptr;
        pass.result = item->id;
        return;
    }
    s->focusedBottom = float(item->y + item->h);
    // Return closes a one-line control. In a multi-line one it was already taken as a line break
    // during drawTextCtrl. The id is still reported below.
    if (!item->multiLine && KeyTable[kKeyReturn]) {
        KeyTable[kKeyReturn] = 0;
        consumeClick(s);
        s->focusedItem = nullptr;
    }
    // A focused control reports its id every frame, so that its event
    // function can follow the typing.
    pass.result = item->id;
}

namespace {

// What the steps of drawing a text control share: where it stands, its
// font and scale, how many rows it shows and how far the text is shifted
// left to keep the caret in view.
struct TextCtrlView {
    WindowingState* s;
    BitmapFont* font;
    DialogItem* item;
    float x, y, w, h;
    float scale, lineH, shift;
    int rows;
    bool caretVisible, focused;

    bool visible(int line) const { return line >= item->firstLine && line < item->firstLine + rows; }
};

// Where the caret stands after the walk over the text, and the index of
// the text's last line.
struct CaretPlace {
    // The column counts characters since the line's start, not pixels; the Up and Down keys use it
    // to hold the position.
    int line = 0, column = 0;
    int lastTextLine = 0;
};

// Draws the visible lines of the text.
void drawTextLines(const TextCtrlView& v, const char* text, int32_t length)
{
    int line = 0;
    float pen = v.x, lineY = v.y;
    for (int k = 0; k < length; k++) {
        uint8_t c = uint8_t(text[k]);
        if (c == '\n') {
            // The height advances on visible lines alone, so the first visible line lands at the
            // top of the control however far the text is scrolled.
            if (v.visible(line)) lineY += v.lineH;
            line++;
            pen = v.x;
            continue;
        }
        // Skipping without moving the pen is harmless, as the pen returns to the left edge at
        // every line break.
        if (!v.visible(line)) continue;
        if (c != ' ') drawFontChar(v.font, pen - v.shift, lineY, c, v.scale, 1, 1, 1);
        pen += textAdvance(v.font, c, v.scale);
    }
}

// The second walk over the text: fills the line table, finds the caret's
// line and column, places the caret where a click lands and draws it.
CaretPlace walkCaretLines(const TextCtrlView& v, const char* text, int32_t length)
{
    WindowingState* s = v.s;
    DialogItem* item = v.item;
    const float x = v.x, w = v.w, lineH = v.lineH, shift = v.shift;
    // The table is refilled from the start on each walk, so its entries describe the control
    // walked last.
    textLineCount = 0;
    int line = 0, lineStart = 0, caretLine = 0, caretColumn = 0, column = 0;
    float pen = x, lineY = v.y;
    bool caretDrawn = item->caret == 0;
    auto recordLine = [&](int end) {
        // The end is exclusive and leaves out the line break. Lines past the table's size are
        // walked but not recorded, so users of the table must stay below textLineCount.
        if (textLineCount < kTextLineTableSize) textLineTable[textLineCount++] = {lineStart, end};
    };
    for (int k = 0; k < length; k++) {
        uint8_t c = uint8_t(text[k]);
        bool shown = v.visible(line);
        if (c == '\n') {
            // The break stands for the empty space right of the line: a click between the line's
            // end and the scroll bar counts as a click at its end.
            if (shown && v.focused && isDialogClick(s) && pen - 2 - shift < float(mouseX) &&
                float(mouseX) < x + w - 16 && lineY < float(mouseY) && float(mouseY) < lineY + lineH) {
                consumeClick(s);
                int at = k;
                while (at > 0 && (text[at - 1] == '\n' || text[at - 1] == '\r')) at--;
                item->caret = at;
            }
            recordLine(k);
            if (shown) lineY += lineH;
            line++;
            lineStart = k + 1;
            column = 0;
            pen = x;
            // A caret directly after a break belongs to the start of the next line, so this is
            // tested once line, column and pen have moved on.
            if (item->caret == k + 1) {
                caretLine = line;
                caretColumn = 0;
                if (v.visible(line)) {
                    if (v.caretVisible) caretQuad(s, x - shift, lineY + 0.2f * lineH, 1, 0.7f * lineH, 1);
                    item->caretX = 0;
                }
                caretDrawn = true;
            }
            continue;
        }
        float a = textAdvance(v.font, c, v.scale);
        if (shown && v.focused && isDialogClick(s) && pen - 2 - shift < float(mouseX) && float(mouseX) < pen + a + 4 &&
            lineY < float(mouseY) && float(mouseY) < lineY + lineH) {
            consumeClick(s);
            // The caret goes before the clicked character. The walk has already passed that
            // position, so the caret is drawn there from the next frame on.
            item->caret = k;
        }
        column++;
        if (item->caret == k + 1) {
            caretLine = line;
            caretColumn = column;
            if (shown) {
                if (v.caretVisible) caretQuad(s, pen + a - shift, lineY + 0.2f * lineH, 1, 0.7f * lineH, 1);
                // Stored without the shift and measured from the text's left edge; the next
                // drawTextCtrl works out its shift from it.
                item->caretX = pen + a - x;
            }
            caretDrawn = true;
        }
        pen += a;
    }
    // The last line has no break to record it. This also gives an empty text one line, from 0 to
    // 0, which the key handling relies on.
    recordLine(length);
    if (item->caret == length && !caretDrawn && v.visible(line)) {
        if (v.caretVisible) caretQuad(s, pen - shift, lineY + 0.2f * lineH, 1, 0.7f * lineH, 1);
        item->caretX = pen - x;
        caretLine = line;
        caretColumn = column;
    }
    // Position 0 never equals k + 1 in the walk, so it is settled here.
    if (item->caret == 0) {
        caretLine = 0;
        caretColumn = 0;
    }
    CaretPlace place;
    place.line = caretLine;
    place.column = caretColumn;
    // Counted from the breaks, so the scroll bar gets the true number of lines even when the table
    // is full.
    place.lastTextLine = line;
    return place;
}

// A multi-line control's scroll bar: a press in it scrolls, the thumb shows
// the first line shown.
void scrollBar(const TextCtrlView& v, int lastTextLine, int32_t length)
{
    WindowingState* s = v.s;
    DialogItem* item = v.item;
    const float x = v.x, y = v.y, w = v.w, h = v.h;
    const int rows = v.rows;
    int lines = lastTextLine + 1;
    // At least 1 because the thumb position is divided by it.
    int m = std::max(lines - rows, 1);
    // A text shorter than the box goes back to its top, for instance after lines were deleted.
    if (lines < rows) {
        item->firstLine = 0;
    } else if (!s->passive && dialogLeftPressed() && x + w - 20 < float(mouseX) && float(mouseX) < x + w - 4 &&
               y - 1 < float(mouseY) && float(mouseY) < y + h + 2) {
        consumeClick(s);
        // The step is 0 for a box lower than its scroll positions: 1 then.
        int step = std::max(int(h / float(m + 2)), 1);
        item->firstLine = std::min((mouseY - int(y)) / step, lines - rows + 1);
    }
    if (length > 0) {
        float t = float(int((h - 1) / float(m + 1)));
        // The thumb's travel is what its height leaves free, split over m steps. A very low box
        // would make the travel negative, and the thumb is then held at the top.
        float thumbY = y - 1 + std::max(0.0f, (h - 1 - 2 * t) / float(m) * float(item->firstLine));
        dialogQuad(s, s->windowTexture, x + w - 20, thumbY, 16, t + 1, 0, 0, 1, 1, 0, 0, 0, 0.6f);
    }
}

// The editing keys of a focused control, in this order; the typed
// character only when none came.
void textCtrlKeys(const TextCtrlView& v, CaretPlace place)
{
    DialogItem* item = v.item;
    const int rows = v.rows;
    int caretLine = place.line;
    const int caretColumn = place.column;
    char* content = item->content;
    const size_t capacity = sizeof item->content;
    bool any = false;
    // Valid for recorded lines alone; the callers stay between 0 and lastLine.
    auto lineLength = [&](int n) { return textLineTable[n].end - textLineTable[n].start; };
    int lastLine = textLineCount - 1;
    // A caret on a line beyond the table's size is treated as being on the last recorded line,
    // which keeps the lookups in range.
    caretLine = std::clamp(caretLine, 0, std::max(lastLine, 0));
    if (item->multiLine && takeKey(kKeyReturn)) {
        insertAt(content, capacity, &item->caret, '\n');
        // The new line would fall below the last visible row, so the view follows by one line.
        if (caretLine + 1 >= item->firstLine + rows) item->firstLine++;
        any = true;
    }
    if (item->multiLine && takeKey(kKeyUp)) {
        // On the first line Up goes to the start of the text. Elsewhere it keeps the column, cut
        // to the line above: from column 12 to a line of 5 characters it lands at that line's end.
        if (caretLine == 0) item->caret = 0;
        else item->caret = textLineTable[caretLine - 1].start + std::min(caretColumn, lineLength(caretLine - 1));
        if (item->firstLine >= caretLine - 1) item->firstLine = std::max(caretLine - 2, 0);
        any = true;
    }
    if (item->multiLine && takeKey(kKeyDown)) {
        if (item->caret != int32_t(std::strlen(content))) {
            if (caretLine < lastLine) {
                item->caret = textLineTable[caretLine + 1].start + std::min(caretColumn, lineLength(caretLine + 1));
                if (caretLine >= item->firstLine + rows - 1) item->firstLine++;
            } else {
                item->caret = int32_t(std::strlen(content));
            }
        }
        any = true;
    }
    if (takeKey(kKeyLeft)) {
        item->caret = std::max(item->caret - 1, 0);
        any = true;
    }
    if (takeKey(kKeyRight)) {
        item->caret = std::min(item->caret + 1, int32_t(std::strlen(content)));
        any = true;
    }
    if (takeKey(kKeyBackspace)) {
        if (item->caret > 0) {
            eraseAt(content, size_t(item->caret - 1));
            item->caret--;
            // After typing or scrolling away, erasing brings the caret's line back into view from
            // below the fold of lines above it.
            if (caretLine < item->firstLine) item->firstLine = caretLine;
        }
        any = true;
    }
    if (takeKey(kKeyForwardDelete)) {
        // The cast needs a caret of at least 0, which the clamp in drawTextCtrl and the key steps
        // above ensure.
        eraseAt(content, size_t(item->caret));
        any = true;
    }
    if (takeKey(kKeyEnd)) {
        // In a multi-line control End stops before the line's break; in a one-line control it goes
        // to the end of the whole text.
        item->caret =
            item->multiLine && caretLine <= lastLine ? textLineTable[caretLine].end : int32_t(std::strlen(content));
        any = true;
    }
    if (takeKey(kKeyHome)) {
        item->caret = item->multiLine && caretLine <= lastLine ? textLineTable[caretLine].start : 0;
        any = true;
    }
    if (any) {
        charTyped = false;
        // Set for caret moves as well as for edits, so the flag does not prove that the text
        // differs.
        item->changed = 1;
    } else if (charTyped) {
        // Cleared before the test, so a refused character is used up and does not come back next
        // frame.
        charTyped = false;
        if (textCtrlAccepts(lastTypedChar)) {
            insertAt(content, capacity, &item->caret, char(lastTypedChar));
            item->changed = 1;
        }
    }
    // The line table dates from before this frame's keys. If Backspace and End come together, the
    // recorded end lies one past the shortened text, and this brings the caret back.
    item->caret = std::clamp(item->caret, 0, int32_t(std::strlen(content)));
}

}  // namespace

void drawTextCtrl(DialogPass& pass, float x, float y, DialogItem* item, bool caretVisible, float scale, bool focused)
{
    WindowingState* s = pass.state;
    TextCtrlView v{s, &s->dialogFont, item,   x, y, float(item->w), float(item->h), scale, 0, 0,
                   0, caretVisible,   focused};
    const float w = v.w, h = v.h;
    v.lineH = dialogFontHeight(s) * scale;
    v.rows = v.lineH > 0 ? int(h / v.lineH) : 0;
    // Uses the caret position stored by the previous walk, so the view follows a frame later. With
    // width 200 and caretX 230 the text shifts left by 230 - 184 = 46.
    v.shift = item->caretX > w - 16 ? item->caretX - (w - 16) : 0.0f;
    if (item->multiLine) dialogQuad(s, s->windowTexture, x + w - 20, y - 2, 16, h, 0, 0, 1, 1, 0, 1, 1, 0.4f);
    // Clips the text to the area left of the scroll bar, and has to be restored before the bar's
    // thumb is drawn.
    dialogViewport(s, int(x), int(y), int(x + w - 20), int(y + h));
    dialogBlend(s, kBlendOn);

    const char* text = item->content;
    int32_t length = int32_t(std::strlen(text));
    // The stored caret may lie past a text that has become shorter, and the steps below use it as
    // an index.
    item->caret = std::clamp(item->caret, 0, length);

    drawTextLines(v, text, length);
    // The walk matches positions after a character, so a caret in front of the first one is drawn
    // here.
    if (focused && item->caret == 0) {
        if (caretVisible) caretQuad(s, x - v.shift, y + 0.2f * v.lineH, 1, 0.9f * v.lineH, 0.15f);
        item->caretX = 0;
    }
    CaretPlace place = walkCaretLines(v, text, length);
    restoreDialogViewport(s);

    if (item->multiLine) scrollBar(v, place.lastTextLine, length);
    if (!focused) return;
    // Comes last because it needs the line table and caret place of this walk; an edit therefore
    // shows on the next frame.
    textCtrlKeys(v, place);
}

FileCtrlLayout fileCtrlLayout(const WindowingState* state, const bwDialog* dialog, const DialogItem* item)
{
    FileCtrlLayout l;
    l.fh = dialogFontHeight(state) * state->dialogTextScale * dialog->textScale;
    l.m = l.fh / 3;
    // What remains after two text lines, the 24 pixel strip below the listing and two gaps. With
    // fh 15 and height 200, m is 5 and this gives 200 - 30 - 24 - 10 = 136, or 9 rows.
    l.listingH = float(item->h) - 2 * l.fh - 24 - 2 * l.m;
    // At least one row, since the listing divides by it to place its entries.
    l.rows = l.fh > 0 ? std::max(int(l.listingH / l.fh), 1) : 1;
    // A width of 300 gives columns of 126 and so 2 of them. The lower bound of 1 keeps the next
    // division valid for narrow items.
    l.columnWidth = std::max(item->w / 2 - 24, 1);
    l.columns = item->w / l.columnWidth;
    return l;
}

// Draws and edits the typed path, and returns 0 while it is being edited, 1 when Return confirms
// an existing file and 2 when it confirms anything else, which is then taken as a folder.
int drawFileCtrlEditLine(DialogPass& pass, float x, float y, DialogItem* item, bool caretVisible, float scale)
{
    WindowingState* s = pass.state;
    BitmapFont* font = &s->dialogFont;
    FileCtrlData* file = item->file;
    float w = float(item->w), h = float(item->h);
    float lineH = dialogFontHeight(s) * scale;
    // Based on the caret position of the previous frame, like the shift of a text control.
    float shift = std::max(file->editCaretX - (w - 32), 0.0f);
    dialogViewport(s, int(x), int(y), int(x + w - 20), int(y + h));
    dialogBlend(s, kBlendOn);
    int32_t length = int32_t(std::strlen(file->editText));
    file->editCaret = std::clamp(file->editCaret, 0, length);
    if (file->editCaret == 0) {
        if (caretVisible) caretQuad(s, x - shift, y + 0.2f * lineH, 3, 0.7f * lineH, 0.15f);
        file->editCaretX = 0;
    }
    float pen = x - shift;
    for (int k = 0; k < length; k++) {
        uint8_t c = uint8_t(file->editText[k]);
        if (c == ' ') pen += scale * font->spaceWidth;
        else pen += drawFontChar(font, pen, y, c, scale, 1, 1, 1) + scale * font->letterSpacing;
        if (file->editCaret == k + 1) {
            if (caretVisible) caretQuad(s, pen, y + 0.2f * lineH, 1, 0.7f * lineH, 1);
            // The pen started at x - shift, so the shift is added back to store a position that
            // does not depend on it.
            file->editCaretX = pen - x + shift;
        }
    }
    restoreDialogViewport(s);

    // The typed character is looked at just when no editing key came, since oneLineKeys drops it
    // otherwise.
    if (!oneLineKeys(file->editText, &file->editCaret) && charTyped) {
        charTyped = false;
        if (pathLineAccepts(lastTypedChar))
            insertAt(file->editText, sizeof file->editText, &file->editCaret, char(lastTypedChar));
    }
    // Keeps the path text equal to the typed text on each frame, before Return is looked at.
    copyItemText(file->pathText, sizeof file->pathText, file->editText);
    if (!takeKey(kKeyReturn)) return 0;
    // A folder opens for reading here too: only a file that is not a folder
    // counts as an existing file.
    if (isRegularFile(file->editText)) {
        copyItemText(file->pathText, sizeof file->pathText, file->editText);
        std::string folder = file->editText;
        size_t cut = folder.find_last_of("/\\");
        // The folder is what stands before the last separator: "/data/maps/a.txt" gives
        // "/data/maps". A bare file name gives an empty folder.
        folder = cut == std::string::npos ? std::string() : folder.substr(0, cut);
        copyItemText(file->directory, sizeof file->directory, folder.c_str());
        return 1;
    }
    copyItemText(file->pathText, sizeof file->pathText, file->editText);
    copyItemText(file->directory, sizeof file->directory, file->editText);
    // That the folder exists is not tested here; the caller hands the path on to
    // enterFileCtrlFolder.
    return 2;
}

void handleFileCtrl(DialogPass& pass, DialogItem* item, int position, float left, float top)
{
    (void)position;
    WindowingState* s = pass.state;
    bwDialog* d = pass.dialog;
    FileCtrlData* file = item->file;
    if (!file) return;
    FileCtrlLayout l = fileCtrlLayout(s, d, item);
    float X = left, Y = top, w = float(item->w), H = l.listingH;
    float itemU = d->w ? w / float(d->w) : 0.0f, itemV = d->h ? float(item->h) / float(d->h) : 0.0f;
    float scale = s->dialogTextScale * d->textScale;
    bool focused = s->focusedItem == item;

    dialogQuad(s, s->windowTexture, X, Y, w, H + 24, 0, 0, itemU, itemV, 0, 1, 1, 0.25f);
    if (s->device) {
        setTextureStage0(s->device, s->windowTexture);
        addRotatedScreenQuad(s->device, X + (w - 16) / 2, Y + H + 16, 8, (w - 16) / 2, 90, 0, 0, itemU, itemV * 0.25f,
                             0, 1, 1, 0.4f);
    }
    dialogQuad(s, s->windowTexture, X + w - 16, Y, 16, H + 24, 0, 0, itemU, itemV * 0.25f, 0, 1, 1, 0.4f);
    dialogBlend(s, kBlendOff);
    dialogLine(s, X, Y, X + w, Y, 1, 1, 1);
    dialogLine(s, X, Y + H + 24, X + w, Y + H + 24, 1, 1, 1);
    dialogLine(s, X, Y, X, Y + H + 24, 1, 1, 1);
    dialogLine(s, X + w, Y, X + w, Y + H + 24, 1, 1, 1);
    dialogBlend(s, kBlendOn);
    // The path line lies one gap below the strip, and the item's own text one line height and
    // another gap further down.
    float y1 = Y + H + l.m + 24, y2 = Y + H + 2 * l.m + l.fh + 24;
    dialogQuad(s, s->windowTexture, X, y1, w, l.fh, 0, 0, 1, 1, 1, 1, 1, 0.25f);
    dialogQuad(s, s->windowTexture, X, y2, w, l.fh, 0, 0, 1, 1, 1, 1, 1, 0.25f);
    drawDialogFrame(s, int(X), int(y1), item->w, int(l.fh), 0.75f, 0.75f, 0.75f);
    if (focused) s->focusedBottom = float(d->h) * 0.6f + float(d->y);

    // The path line.
    const char* chosenFolder = nullptr;
    // Drawing just notes what was chosen. Acting on it waits until the listing is finished,
    // because entering a folder rebuilds the names being drawn.
    const char* chosenFile = nullptr;
    bool typedChoice = false;
    std::string typedPath;
    // With multiple selection the path is shown but cannot be typed.
    if (file->multi) {
        drawFontString(&s->dialogFont, X + 4, y1, file->pathText, scale, 1, 1, 1);
    } else if (!focused) {
        // Without focus a long path shows its end: 400 pixels of text in a width of 300 shift by
        // 400 - 268 = 132.
        float shift = std::max(0.0f, measureFontString(&s->dialogFont, file->editText) * scale - (w - 32));
        dialogViewport(s, int(X), int(Y), int(X + w - 20), int(Y + float(item->h)));
        drawFontString(&s->dialogFont, X + 4 - shift, y1, file->editText, scale, 1, 1, 1);
        restoreDialogViewport(s);
    } else {
        int r = drawFileCtrlEditLine(pass, X + 4, y1, item, focusPulse(s, true) > 0.4f, scale);
        if (!pass.pressOnControl && (r == 1 || r == 2)) {
            s->focusedItem = nullptr;
            if (!s->clickConsumed && !s->passive) consumeClick(s);
            // Copied into a string that lives to the end of the function, as the chosen pointer
            // refers to it.
            typedPath = file->editText;
            typedChoice = true;
            (r == 1 ? chosenFile : chosenFolder) = typedPath.c_str();
        }
    }
    bool onPathLine = X < float(mouseX) && float(mouseX) < X + w && int(y1) < mouseY && mouseY < int(y1 + l.fh);
    // A press on the path line takes the focus, and one anywhere else gives it up, which includes
    // a press in the listing.
    if (onPathLine && !s->passive && dialogLeftPressed() && s->focusedItem != item && !s->clickConsumed) {
        s->clickConsumed = 1;
        consumeClick(s);
        s->focusedItem = item;
        s->focusSlide = 0;
    } else if (!onPathLine && s->focusedItem == item && !s->passive && dialogLeftPressed()) {
        consumeClick(s);
        s->focusedItem = nullptr;
    }
    drawFontString(&s->dialogFont, X + 4, y2, item->text, scale, 1, 1, 1);

    // The listing: folders, then files, in columns of `rows` entries.
    int total = file->folderCount + file->fileCount;
    for (int e = 0; e < total; e++) {
        // Entries run down a column before moving to the next: with 9 rows, entry 20 stands in
        // column 2, row 2.
        int c = e / l.rows, r = e % l.rows;
        if (c < file->firstColumn) continue;
        // Later entries lie in this column or further right, so none of them can be visible.
        if (c > file->firstColumn + l.columns - 1) break;
        bool isFolder = e < file->folderCount;
        // Negative for folders, so it may be used only after isFolder has been ruled out.
        int fileIndex = e - file->folderCount;
        const char* name = isFolder ? file->folders[e] : file->files[fileIndex];
        float slot = float(c - file->firstColumn) * float(l.columnWidth);
        float ex = X + 1 + slot, ey = Y + float(r) * l.fh;
        // The sensitive area starts to the right of the icon, whose width is one line height.
        bool hovered = !s->passive && int(X + l.fh + slot) < mouseX && mouseX < int(X + l.fh + slot + l.columnWidth) &&
                       int(ey) < mouseY && mouseY < int(ey + l.fh);
        if (!isFolder && file->multi && file->fileSelected[fileIndex])
            dialogQuad(s, s->windowTexture, ex, ey, float(l.columnWidth), l.fh, 0, 0, 1, 1, 1, 0.1f, 0, 0.35f);
        // Removes green and blue from a hovered entry, which turns its icon and name red.
        float g = hovered ? 0.0f : 1.0f;
        if (s->device) {
            setTextureStage0(s->device, isFolder ? kFolderIcon : fileIconTexture(name));
            addScreenQuadOpaque(s->device, ex, ey, l.fh, l.fh, 0, 0, 1, 1, 1, g, g);
        }
        // The shortened name is for display; a choice below uses the full name.
        const char* shown = ellipsizeText(s, name, scale, float(l.columnWidth) - l.fh);
        drawFontString(&s->dialogFont, ex + l.fh, ey, shown, scale, 1, g, g);
        if (hovered && s->doubleClick) {
            consumeClick(s);
            s->doubleClick = 0;
            // A double click takes the place of a path typed in the same frame, so the choice no
            // longer counts as typed.
            typedChoice = false;
            (isFolder ? chosenFolder : chosenFile) = name;
        } else if (!isFolder && file->multi && hovered && dialogLeftPressed()) {
            consumeClick(s);
            file->fileSelected[fileIndex] = file->fileSelected[fileIndex] ? 0 : 1;
        }
    }

    // The horizontal thumb over the completely filled columns.
    int k = total / l.rows;
    // Less than one full column gives k = 0: no thumb is needed, and the divisions by k are
    // avoided.
    if (k > 0) {
        // With 20 entries in 9 rows k is 2, and at width 300 each thumb position is 141.5 pixels
        // wide.
        float thumbW = (w - 17) / float(k);
        dialogQuad(s, s->windowTexture, X + 1 + thumbW * float(file->firstColumn), Y + H + 8, thumbW, 15, 0, 0, 1, 1, 0,
                   0, 0, 0.6f);
        if (isDialogClick(s) && mouseInside(X, Y + H + 8, w, 16)) {
            consumeClick(s);
            int step = std::max(item->w / k, 1);
            // At width 300 and k = 2 the step is 150, so a click 160 pixels in gives column 1,
            // which is also the largest value, k - 1.
            file->firstColumn = std::min(k - 1, (mouseX - int(X)) / step);
        }
    }

    if (chosenFolder) {
        std::string name = chosenFolder;  // the listing is rebuilt under it
        enterFileCtrlFolder(s, item, name.c_str(), typedChoice);
        consumeClick(s);
        // Reported when something was chosen, unlike a focused text control, which reports its id
        // on every frame.
        pass.result = item->id;
    } else if (chosenFile) {
        std::string name = chosenFile;
        chooseFileCtrlFile(s, item, name.c_str(), typedChoice);
        consumeClick(s);
        pass.result = item->id;
    }
}
