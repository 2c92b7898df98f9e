// Per-frame drawing and input of a dialog: drawn through the render device's
// 2D quad and line batches (the current render target, normally the offscreen
// screen image) while this frame's mouse and keys act on it, so that a dialog
// exists on screen only in the frames in which the scene draws it. Input is
// consumed by writing 0 to the key-table entry or the left mouse button.
#pragma once

#include "ui/dialogs.h"

// The values one pass of drawDialog shares with the item handlers.
struct DialogPass {
    WindowingState* state;
    bwDialog* dialog;
    int drawX, drawY;
    float titleH;
    int contentTop;
    int result;
    bool pressOnControl;
};

// Draws the dialog with its items and applies this frame's input: the id of
// the item activated in this frame (the last in item order), or -1.
int drawDialog(WindowingState* state, bwDialog* dialog);
// "int drawSingleDialog(int dlg,int active)": input on or off for this pass,
// drawDialog, MESSAGE_OPTION = fileEventCode (written to *messageOption when
// given), then the dialog's event functions for the result through `run`.
// -1 for an empty dialog number.
int drawSingleDialog(WindowingState* state, int n, int active, int32_t* messageOption,
                     const std::function<bool(const char* function)>& run);

void setDialogInputActive(WindowingState* state);
void setDialogInputPassive(WindowingState* state);
bool isDialogClick(const WindowingState* state);

void drawDialogFrame(WindowingState* state, int x, int y, int w, int h, float r, float g, float b);
void drawWrappedText(WindowingState* state, float x, float y, const char* text, float boxW, float boxH, float scale);
void drawSlider(WindowingState* state, int x, int y, DialogItem* item);
// The text when it fits `width` at `scale`, else "..." and its end (in the
// state's ellipsis buffer).
const char* ellipsizeText(WindowingState* state, const char* text, float scale, float width);

// ---- Shared by the item handlers ----

// The engine's plain white texture, behind carets, tabs and frames.
constexpr int kDialogPlainTexture = 1023;

// The left mouse button is down this frame.
bool dialogLeftPressed();
// dialogFont's glyph height in pixels.
float dialogFontHeight(const WindowingState* state);
// The width of a character's glyph in the font (0 for one it lacks).
int dialogGlyphWidth(const BitmapFont* font, uint8_t c);

// Mouse strictly inside the rectangle.
bool mouseInside(float left, float top, float w, float h);
// When input is on: inputCooldown 25 and the left button released.
void consumeClick(WindowingState* state);
// Texture stage 0 and one 2D quad (nothing without a device).
void dialogQuad(WindowingState* state, int texture, float x, float y, float w, float h, float u1, float v1, float u2,
                float v2, float r, float g, float b, float a);
// The y a 2D line or triangle is given for screen row y: the device's lines
// and triangles are not mirrored on a secondary surface as its quads are, so
// the dialogs mirror them about the viewport centre themselves.
float dialogLineY(const WindowingState* state, float y);
// One 2D line in screen pixels (nothing without a device).
void dialogLine(WindowingState* state, float x1, float y1, float x2, float y2, float r, float g, float b);
// Blending: 0 off, 1 alpha, 104 additive.
void dialogBlend(WindowingState* state, int mode);
// The pass reset, then the viewport (x1, y1)-(x2, y2).
void dialogViewport(WindowingState* state, int x1, int y1, int x2, int y2);
// The viewport below the menu-bar band, as later 2D drawing in the frame expects.
void restoreDialogViewport(WindowingState* state);
