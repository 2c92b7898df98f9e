// The per-frame handlers of the two controls that take text and keys: the
// text control (one line or several, with a caret, scrolling and the editing
// keys) and the file control (the listing in columns with icons, the path
// line, folder and file choice). drawDialog runs them at the item's place in
// its second item pass. Only the item that is focusedItem receives keys.
#pragma once

#include "ui/dialog_draw.h"

// How much focusPulsePhase grows per dialog pass: with the pulse
// sin(phase x 0.3 pi), the caret blinks about once a second at 60 passes.
constexpr float kFocusPulseStep = 1.0f / 9.0f;
constexpr int kTextLineTableSize = 512;

// One entry of the text control's line table: the index of a line's first
// character and of its newline (or of the end of the text).
struct TextLine {
    int32_t start, end;
};
extern TextLine textLineTable[kTextLineTableSize];
extern int32_t textLineCount;

// Characters a text control, and the file control's path line, take from typing.
bool textCtrlAccepts(int c);
bool pathLineAccepts(int c);

// The focus pulse of an item: it breathes on the focused item, 0.3 on others.
float focusPulse(const WindowingState* state, bool focused);

void handleTextCtrl(DialogPass& pass, DialogItem* item, int position, float left, float top);
void drawTextCtrl(DialogPass& pass, float x, float y, DialogItem* item, bool caretVisible, float scale, bool focused);
void handleFileCtrl(DialogPass& pass, DialogItem* item, int position, float left, float top);
// Draws and edits the path line: 0, 1 when an existing file was entered,
// 2 for anything else entered.
int drawFileCtrlEditLine(DialogPass& pass, float x, float y, DialogItem* item, bool caretVisible, float scale);

// The file control's layout for its size and the dialog's text scale.
struct FileCtrlLayout {
    float fh;         // line height
    float m;          // fh / 3
    float listingH;   // h - 2 fh - 24 - 2 m
    int rows;         // at least 1
    int columnWidth;  // w / 2 - 24, at least 1
    int columns;      // w / columnWidth
};
FileCtrlLayout fileCtrlLayout(const WindowingState* state, const bwDialog* dialog, const DialogItem* item);
