// Draws a dialog each frame through the device's quad and line batches and
// applies this frame's mouse and keys to it: the frame and title, the items
// by kind, dragging, focus, and the shared drawing helpers of the controls.
#include "ui/dialog_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/key_input.h"
#include "render/device/line_batch.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "ui/text_controls.h"

namespace {

// Set by consumeClick and by the arrow keys. drawDialog takes one off per call, so it counts
// dialog passes. Space and the arrow keys act only at 0, while the mouse does not wait for it.
constexpr int kCooldownFrames = 25;
// The height of the strip at a dialog's top that starts a drag and takes the centring double
// click. It is also the smallest y a drag allows and the room kept free below the body.
constexpr int kMenuBarBand = 24;

// Positions, sizes, ranges and values come from scripts and may be any int:
// sums and differences of them are made in 64 bits and brought back into the
// int range saturated, and floats are turned into ints the same way, so that
// nothing wraps on its way to the drawing or past a check.
int32_t clampToInt(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
int32_t floatToInt(float v)
{
    // Written as a negated comparison because NaN fails every comparison, so it lands here instead
    // of reaching the cast, which is undefined for it.
    if (!(v > -2147483648.0f)) return INT32_MIN;  // also NaN
    // The bound is 2^31 because float cannot hold INT32_MAX exactly. The largest float below it,
    // 2147483520, still converts unchanged.
    if (!(v < 2147483648.0f)) return INT32_MAX;
    return int32_t(v);
}
float sumOf(int a, int b) { return float(int64_t(a) + b); }

// Takes screen rows like dialogQuad and mirrors each y through dialogLineY, so that triangles and
// quads of one control meet on every render target.
void dialogTriangle(WindowingState* state, float x1, float y1, float x2, float y2, float x3, float y3, float r, float g,
                    float b, float a)
{
    if (!state->device) return;
    setTextureStage0(state->device, kDialogPlainTexture);
    drawTriangle2D(state->device, x1, dialogLineY(state, y1), x2, dialogLineY(state, y2), x3, dialogLineY(state, y3), 0,
                   0, 1, 0, 1, 1, r, g, b, a);
}

void flush(WindowingState* state)
{
    if (state->device) flushQuads(state->device);
}

// The item's activation by the keyboard focus: Space (when the cooldown is
// over) or any press of the left button, wherever the mouse is.
bool focusActivates(const DialogPass& pass, int position)
{
    const WindowingState* s = pass.state;
    if (position != pass.dialog->focusIndex || s->passive) return false;
    // The cooldown holds back only Space. A press needs no such wait, because consumeClick clears
    // the button for the handlers that follow.
    return (KeyTable[kKeySpace] && s->inputCooldown == 0) || dialogLeftPressed();
}

// Draws a tinted panel whose top line is broken for a caption tab, made of a quad with a triangle
// at each end. With all scales 1 and a caption 100 wide, the top line stops at left + 24 and
// resumes at left + 120. The tab runs from its tip at left + 16 to its tip at left + 120.
void drawStaticBox(DialogPass& pass, DialogItem* item, float left, float top)
{
    WindowingState* s = pass.state;
    bwDialog* d = pass.dialog;
    float ts = d->textScale, dts = s->dialogTextScale, fh = dialogFontHeight(s);
    float capW = measureFontString(&s->dialogFont, item->text);
    float w = float(item->w), h = float(item->h);
    // The texture section is the box's share of the dialog in their base sizes, so rescaling the
    // dialog does not shift the pattern. A base size of 0 gives 0 instead of a division by zero.
    float u = d->baseW ? float(item->baseW) / float(d->baseW) : 0.0f;
    float v = d->baseH ? float(item->baseH) / float(d->baseH) : 0.0f;
    dialogQuad(s, s->windowTexture, left, top, w, h, 0, 0, u, v, 0.3f, 0.3f, 0.3f, 0.5f);
    dialogBlend(s, kBlendOff);
    const float grey = 0.75f;
    dialogLine(s, left, top + h, left + w, top + h, grey, grey, grey);
    dialogLine(s, left, top, left, top + h, grey, grey, grey);
    dialogLine(s, left + w, top, left + w, top + h, grey, grey, grey);
    dialogLine(s, left, top, left + 24 * ts, top, grey, grey, grey);
    dialogLine(s, left + 24 * ts + 16 * ts + capW * 0.8f * ts * dts, top, left + w, top, grey, grey, grey);
    float tabH = float(int(fh * 0.8f * ts * dts + 1));
    // The tab straddles the top line. With a glyph height of 12 and scales of 1, tabH is int(10.6)
    // = 10 and q is top - 5, so it covers top - 5 to top + 5.
    float q = top - fh * dts * ts / 3 - 1;
    float a = left + 24 * d->layoutScale + 16 * ts + capW * 0.8f * ts * dts;
    dialogTriangle(s, left + 16 * ts, top, left + 32 * ts, q, left + 32 * ts, q + tabH, 0, 0.3f, 0.3f, 1);
    dialogTriangle(s, a, top, a - 16 * ts, q + tabH, a - 16 * ts, q, 0, 0.3f, 0.3f, 1);
    dialogQuad(s, kDialogPlainTexture, left + 32 * ts, q, a - 16 * ts - (left + 32 * ts), tabH, 0, 0, 1, 1, 0, 0.3f,
               0.3f, 1);
    dialogBlend(s, kBlendOn);
    drawFontString(&s->dialogFont, left + 30 * ts, (tabH - fh * 0.8f * dts * ts) / 2 + top - tabH / 2, item->text,
                   dts * 0.8f * ts, 1, 1, 1);
}

void drawCheckBox(DialogPass& pass, DialogItem* item, int position, float left, float top)
{
    WindowingState* s = pass.state;
    float sc = pass.dialog->layoutScale, h = float(item->h);
    dialogQuad(s, s->windowTexture, left, top + (h - 18 * sc) / 2, 18 * sc, 18 * sc, 0, 0, 1, 1, 0, 0.5f, 0, 0.5f);
    // The area that takes the click is a square of the item's height at its left edge, not the
    // drawn 18-unit box and not the label.
    if (!s->passive && dialogLeftPressed() && !s->clickConsumed && mouseInside(left, top, h, h)) {
        // Flips the lowest bit: 0 becomes -1 & 1 = 1, and 1 becomes 0. Any other value is brought
        // to 0 or 1 as well.
        item->value = (item->value - 1) & 1;
        consumeClick(s);
        pass.result = item->id;
    }
    // A direct click on the focused box does not flip it twice: consumeClick above has cleared the
    // button and started the cooldown, so neither the press nor Space passes this test in the same
    // pass.
    if (focusActivates(pass, position)) {
        item->value = (item->value - 1) & 1;
        consumeClick(s);
        pass.result = item->id;
    }
    float mark = item->value == 1 ? 1.0f : 0.0f;
    dialogQuad(s, s->windowTexture, left + 2 * sc, top + (h - 18 * sc) / 2 + 2 * sc, 14 * sc, 14 * sc, 0, 0, 1, 1, mark,
               0, 0, 0.5f);
    drawFontString(&s->dialogFont, left + 24 * sc, top, item->text, pass.dialog->textScale * 0.9f * s->dialogTextScale,
                   1, 1, 1);
}

void drawBitmap(DialogPass& pass, DialogItem* item, float left, float top)
{
    WindowingState* s = pass.state;
    RenderDevice* device = s->device;
    // The image is uploaded once per change. Without a device or an image the flag stays set, so
    // the upload happens in a later pass that has both.
    if (device && item->texture >= 0 && item->changed && item->image) {
        item->changed = 0;
        // The slot's old texture is released before the new image, possibly of another size, is
        // put into it.
        if (isTextureLoaded(device, item->texture)) freeDeviceTexture(device, item->texture);
        setTextureImage(device, item->texture, item->image->width, item->image->height, item->image->pixels,
                        item->image->width, item->image->height, 0);
    }
    dialogBlend(s, kBlendOn);
    if (device && item->texture >= 0) {
        setTextureStage0(device, item->texture);
        addScreenQuadOpaque(device, left, top, float(item->w), float(item->h), 0, 0, 1, 1, 1, 1, 1);
    }
    dialogBlend(s, kBlendOff);
    drawDialogFrame(s, floatToInt(left), floatToInt(top), item->w, item->h, 1, 1, 1);
}

// Draws only the caption and the frame; drawDialog has already laid the tinted background.
// Hovering halves the blue, which turns the white caption yellow.
void drawButton(DialogPass& pass, DialogItem* item, int position, float left, float top)
{
    WindowingState* s = pass.state;
    float scale = s->dialogTextScale * pass.dialog->textScale;
    bool hovered = mouseInside(left, top, float(item->w), float(item->h));
    float textY = (float(item->h) - dialogFontHeight(s) * scale) / 2 + top;
    float blue = hovered ? 0.5f : 1.0f;
    drawFontStringCentered(&s->dialogFont, left + float(item->w) / 2, textY, item->text, scale, 1, 1, blue);
    if (hovered && !s->passive && dialogLeftPressed() && !s->clickConsumed) {
        consumeClick(s);
        pass.result = item->id;
    }
    if (focusActivates(pass, position)) {
        consumeClick(s);
        pass.result = item->id;
    }
    // Lightens the button colour for the frame: a component of 0 gives 0.5 and one of 1 gives 0.8.
    const RGBAColour& c = s->buttonColour;
    drawDialogFrame(s, floatToInt(left), floatToInt(top), item->w, item->h, c.r * 0.3f + 0.5f, c.g * 0.3f + 0.5f,
                    c.b * 0.3f + 0.5f);
}

void drawListBox(DialogPass& pass, DialogItem* item, float left, float top)
{
    WindowingState* s = pass.state;
    ListBoxData* list = item->list;
    if (!list) return;
    float sc = pass.dialog->layoutScale;
    float w = float(item->w), h = float(item->h);
    float lineH = dialogFontHeight(s) * s->dialogTextScale * sc;
    // Only whole lines count: a height of 100 with lines of 16 gives 6 rows. A line height of 0
    // gives no rows instead of a division by zero.
    int rows = lineH > 0 ? floatToInt(h / lineH) : 0;
    float itemU = pass.dialog->w ? w / float(pass.dialog->w) : 0.0f;
    float itemV = pass.dialog->h ? h / float(pass.dialog->h) : 0.0f;
    dialogQuad(s, s->windowTexture, left, top, w, h, 0, 0, itemU, itemV, 0, 1, 1, 0.25f);
    dialogQuad(s, s->windowTexture, left + w - 16 * sc, top, 16 * sc, h, 0, 0, itemU * 0.25f, itemV, 0, 1, 1, 0.4f);
    drawDialogFrame(s, floatToInt(left), floatToInt(top), item->w, item->h, 1, 1, 1);
    if (list->firstLine < 0) list->firstLine = 0;
    float textScale = s->dialogTextScale * pass.dialog->textScale;
    bool activated = false;
    // The end of the visible rows is summed in 64 bits, so a firstLine near the int maximum cannot
    // wrap. The test against lineCount keeps k inside the line arrays.
    for (int k = list->firstLine; int64_t(k) < int64_t(list->firstLine) + rows && k < list->lineCount; k++) {
        int r = k - list->firstLine;
        bool hovered = !s->passive && floatToInt(left + lineH) < mouseX && mouseX < floatToInt(left + w - 16) &&
                       floatToInt(top + float(r) * lineH) < mouseY && mouseY < floatToInt(top + float(r + 1) * lineH);
        // A multi-selection list keeps one flag per line, a plain list a single index. The
        // highlight is drawn before the mouse is handled below, so a new selection shows from the
        // next pass.
        bool selected = list->multi ? list->selectedFlags[k] != 0 : k == list->selected;
        if (selected)
            dialogQuad(s, s->windowTexture, left + 1, top + float(r) * lineH, w, lineH, 0, 0, 1, 1, 1, 0.1f, 0, 0.35f);
        const char* shown = ellipsizeText(s, list->lines[k], textScale, w - 16);
        drawFontString(&s->dialogFont, left + 1, top + float(r) * lineH, shown, textScale, 1, hovered ? 0.0f : 1.0f,
                       hovered ? 0.0f : 1.0f);
        // A double click selects the line and makes the item the dialog's result. A single press
        // toggles a line in a multi-selection list and does nothing to the lines of a plain one.
        if (hovered && s->doubleClick) {
            consumeClick(s);
            s->doubleClick = 0;
            list->selected = k;
            activated = true;
        } else if (list->multi && hovered && dialogLeftPressed()) {
            consumeClick(s);
            list->selectedFlags[k] = list->selectedFlags[k] ? 0 : 1;
        }
    }
    if (activated) pass.result = item->id;
    // The number of lines that do not fit, which is also the largest firstLine the scroll bar
    // sets. It may be negative, so m, used as a divisor below, is held to at least 1.
    int extra = clampToInt(int64_t(list->lineCount) - rows);
    int m = std::max(extra, 1);
    if (mouseInside(left + w - 16, top + 1, 16, h) && isDialogClick(s)) {
        consumeClick(s);
        // The step is 0 when the box is lower than its scroll positions: 1 then.
        int step = std::max(floatToInt(h / float(int64_t(m) + 1)), 1);
        list->firstLine = clampToInt(std::min<int64_t>((int64_t(mouseY) - floatToInt(top)) / step, std::max(extra, 0)));
    }
    if (list->lineCount > 0) {
        // The thumb's height is one m-th of the bar. When all lines fit, m is 1 and the thumb
        // fills the bar. With a height of 100 and m 19 it is 5 high, and firstLine 10 puts it
        // about 49 below its topmost place.
        float t = float(floatToInt((h - 1) / float(m)));
        float thumbY = top + 1 + std::max(0.0f, (h - t - 1) / float(m) * float(list->firstLine));
        dialogQuad(s, s->windowTexture, left + w - 16 * sc, thumbY, 15 * sc, t, 0, 0, 1, 1, 0, 0, 0, 0.6f);
    }
}

void drawGauge(DialogPass& pass, DialogItem* item, float left, float top)
{
    WindowingState* s = pass.state;
    const int64_t w = item->w, h = item->h;
    dialogQuad(s, s->windowTexture, left, top, float(w), float(h), 0, 0, 1, 1, 0, 0, 0, 0.3f);
    // A range of 0 keeps these values, a full bar and 100%, and so avoids the division. The 6 is
    // the 3-pixel margin on both sides.
    int64_t barW = w - 6, percent = 100;
    if (item->range != 0) {
        // The product is made in 64 bits before the division. Value 30 of range 120 in a gauge 206
        // wide gives 51 - 6 = 45 pixels and 25%.
        barW = int64_t(item->gaugeValue) * w / item->range - 6;
        percent = int64_t(item->gaugeValue) * 100 / item->range;
    }
    dialogQuad(s, s->windowTexture, left + 3, top + 3, float(barW), float(h - 6), 0, 0, 1, 1, 0, 1, 0, 0.5f);
    char text[24];
    std::snprintf(text, sizeof text, "%lld%%", static_cast<long long>(percent));
    float scale = s->dialogTextScale * pass.dialog->textScale;
    drawFontStringCentered(&s->dialogFont, left + float(w) / 2, (float(h) - dialogFontHeight(s) * scale) / 2 + top,
                           text, scale, 1, 1, 1);
}

// Double-click detection: a press, a release and a second press within
// about 21 frames of the release.
void countClicks(WindowingState* s)
{
    // clickCounter holds the state: 0 is idle, a positive value counts down while the first press
    // is held, and a negative one counts up through the wait for the second press. It advances
    // once per pass with input on.
    bool pressed = dialogLeftPressed();
    if (pressed && s->clickCounter == 0) {
        s->clickCounter = s->doubleClickFrames;
        s->doubleClick = 0;
    } else if (s->clickCounter >= 1) {
        // Release starts the wait. With doubleClickFrames 20 the counter becomes -21 and climbs by
        // one per pass without a press, so the second press must come before it reaches 0.
        s->clickCounter = pressed ? s->clickCounter - 1 : -s->doubleClickFrames - 1;
    } else if (s->clickCounter < 0) {
        if (pressed) {
            // The flag stays set until a handler clears it or a press in the idle state starts a
            // new count, so it can outlast the pass that detected it.
            s->doubleClick = 1;
            s->clickCounter = 1;
        } else {
            s->clickCounter++;
        }
    }
}

// The drag works in 64 bits: a dialog of any size a script gave it, dragged
// any distance, is kept to the screen without a sum wrapping past the checks.
void dragDialog(WindowingState* s, bwDialog* d)
{
    if (!dialogLeftPressed()) {
        s->dragging = 0;
    } else if (s->dragging) {
        int64_t x = int64_t(d->x) + (int64_t(mouseX) - s->dragLastX);
        int64_t y = int64_t(d->y) + (int64_t(mouseY) - s->dragLastY);
        // The left and top limits come first, so the right and bottom ones win for a dialog larger
        // than the screen: 900 wide on a screen of 800 ends at x = -101.
        if (x < 0) x = 0;
        if (y < kMenuBarBand) y = kMenuBarBand;
        if (x + d->w > int64_t(s->screenW) - 1) x = int64_t(s->screenW) - d->w - 1;
        // The extra 24 rows leave room for the title, since h covers only the body. On a screen
        // 600 high a body of 200 stops at y = 375, where 375 + 200 + 24 is 599.
        if (y + d->h + kMenuBarBand > int64_t(s->screenH) - 1) y = int64_t(s->screenH) - d->h - 25;
        d->x = clampToInt(x);
        d->y = clampToInt(y);
        // The mouse position is stored even when the dialog was held at an edge, so moving back
        // pulls it away at once, without first covering the overshoot.
        s->dragLastX = mouseX;
        s->dragLastY = mouseY;
    } else if (mouseInside(float(d->x), float(d->y), float(d->w), float(kMenuBarBand))) {
        s->dragging = 1;
        s->dragLastX = mouseX;
        s->dragLastY = mouseY;
    }
}

}  // namespace

float dialogLineY(const WindowingState* state, float y)
{
    const RenderDevice* device = state->device;
    if (!device || device->currentTargetIndex == -1) return y;
    // Mirrors y about the value in element 13, the matrix's vertical translation: with 300 there,
    // row 100 becomes 500. Index -1 returns the row unchanged above.
    return 2.0f * device->matrices[kScreenMatrix][13] - y;
}

void dialogLine(WindowingState* state, float x1, float y1, float x2, float y2, float r, float g, float b)
{
    if (state->device) addLine2D(state->device, x1, dialogLineY(state, y1), x2, dialogLineY(state, y2), r, g, b);
}

bool dialogLeftPressed() { return mouseButtons[0] == 1; }

float dialogFontHeight(const WindowingState* state) { return float(state->dialogFont.glyphHeight); }

int dialogGlyphWidth(const BitmapFont* font, uint8_t c)
{
    // The index is checked against the glyph table before use, so a character the font lacks
    // measures 0 and reads nothing outside the table.
    int g = fontGlyphIndex(font, c);
    return g >= 0 && g < kFontMaxGlyphs ? font->glyphs[g].width : 0;
}

bool mouseInside(float left, float top, float w, float h)
{
    // Edges do not count: with left 10 and width 5 the columns 11 to 14 hit. Of two rectangles
    // that touch, the shared edge belongs to neither.
    return left < float(mouseX) && float(mouseX) < left + w && top < float(mouseY) && float(mouseY) < top + h;
}

void consumeClick(WindowingState* state)
{
    // With input off nothing is touched, so a passive dialog cannot swallow a press meant for
    // another one. Otherwise the cleared button hides the press from every later test that goes
    // through dialogLeftPressed.
    if (state->passive) return;
    state->inputCooldown = kCooldownFrames;
    mouseButtons[0] = 0;
}

void dialogQuad(WindowingState* state, int texture, float x, float y, float w, float h, float u1, float v1, float u2,
                float v2, float r, float g, float b, float a)
{
    if (!state->device) return;
    setTextureStage0(state->device, texture);
    addScreenQuad(state->device, x, y, w, h, u1, v1, u2, v2, r, g, b, a);
}

void dialogBlend(WindowingState* state, int mode)
{
    if (state->device) setRenderState(state->device, kBlendState, mode);
}

void dialogViewport(WindowingState* state, int x1, int y1, int x2, int y2)
{
    if (!state->device) return;
    setRenderState(state->device, kTargetPassState, kPassRender);
    setDeviceViewport(state->device, x1, y1, x2, y2);
}

void restoreDialogViewport(WindowingState* state)
{
    // The top row is the glyph height times dialogTextScale, cut to an int: 16 at scale 1.5 gives
    // 24.
    dialogViewport(state, 0, int(dialogFontHeight(state) * state->dialogTextScale), state->screenW, state->screenH);
    dialogBlend(state, kBlendOn);
}

void setDialogInputActive(WindowingState* state) { state->passive = 0; }
void setDialogInputPassive(WindowingState* state) { state->passive = 1; }
bool isDialogClick(const WindowingState* state) { return !state->passive && dialogLeftPressed(); }

void drawDialogFrame(WindowingState* state, int ix, int iy, int iw, int ih, float r, float g, float b)
{
    // Leaves before any state is changed, so without frame lines the blending stays as the caller
    // set it.
    if (!state->frameLines) return;
    const float x = float(ix), y = float(iy), w = float(iw), h = float(ih);  // no int sum of two corners

    if (state->device) setTextureStage0(state->device, kDialogPlainTexture);
    dialogBlend(state, kBlendOff);
    if (state->reliefSize <= 0) {
        if (state->blackLines) r = g = b = 0;
        dialogLine(state, x, y, x + w, y, r, g, b);
        dialogLine(state, x, y + h, x + w, y + h, r, g, b);
        dialogLine(state, x, y, x, y + h, r, g, b);
        dialogLine(state, x + w, y, x + w, y + h, r, g, b);
    } else {
        // Each step draws a ring one pixel further in, with the left and top sides in full colour
        // and the right and bottom at 35%, which looks raised. Size 2 on x 10 and width 100 draws
        // rings from 10 to 110 and from 11 to 109.
        for (int k = 0; k < state->reliefSize; k++) {
            const float i = float(k);
            dialogLine(state, x + i, y + i, x + w - i, y + i, r, g, b);
            dialogLine(state, x + i, y + i, x + i, y + h - i, r, g, b);
            dialogLine(state, x + w - i, y + i, x + w - i, y + h - i, r * 0.35f, g * 0.35f, b * 0.35f);
            dialogLine(state, x + i, y + h - i, x + w - i, y + h - i, r * 0.35f, g * 0.35f, b * 0.35f);
        }
    }
    dialogBlend(state, kBlendOn);
}

// Wraps at spaces and tabs in one walk over a copy of the text. penX runs ahead to measure, and a
// line is drawn only once its end is known. A word wider than the box is not cut, and text past
// the buffer's size is dropped.
void drawWrappedText(WindowingState* state, float x, float y, const char* text, float boxW, float boxH, float scale)
{
    BitmapFont* font = &state->dialogFont;
    float g = scale * 0.9f;
    char work[kItemTextBytes];
    size_t n = 0;
    for (const char* p = text ? text : ""; *p && n + 1 < sizeof work; p++)
        if (*p != '\r') work[n++] = *p;
    work[n] = 0;

    auto advanceOf = [&](uint8_t c) {
        if (c == ' ') return font->spaceWidth * g;
        if (c == '\t') return 8 * font->spaceWidth * g;
        return float(dialogGlyphWidth(font, c)) * g;
    };
    // Draws work[from, to) glyph by glyph from x on line y.
    auto drawGlyphs = [&](size_t from, size_t to, float lineY) {
        float pen = x;
        for (size_t k = from; k < to; k++) {
            uint8_t c = uint8_t(work[k]);
            if (c == ' ' || c == '\t') {
                pen += advanceOf(c);
                continue;
            }
            pen += drawFontChar(font, pen, lineY, c, g, 1, 1, 1) + g * font->letterSpacing;
        }
    };
    float penX = x, penY = y;
    size_t lineStart = 0;
    long lastBreak = -1;  // the last space or tab of the pending line
    auto breakLine = [&]() {
        drawGlyphs(lineStart, size_t(lastBreak), penY);
        std::string part(work + lineStart, work + lastBreak);
        penY += float(font->glyphHeight) * g;
        // The word after the break is already counted in penX, so only the width of the part just
        // drawn is taken off instead of going back to x.
        penX -= measureFontString(font, part.c_str()) * g;
        lineStart = size_t(lastBreak) + 1;
        lastBreak = -1;
    };
    for (size_t i = 0; i < n; i++) {
        // Lines are checked by their top edge only: one that starts inside the box is drawn whole,
        // and the first that starts below it ends the text.
        if (penY > y + boxH) return;
        uint8_t c = uint8_t(work[i]);
        if (c == '\n') {
            std::string line(work + lineStart, work + i);
            drawFontString(font, x, penY, line.c_str(), g, 1, 1, 1);
            penX = x;
            penY += float(font->glyphHeight) * g;
            lineStart = i + 1;
            lastBreak = -1;
            continue;
        }
        penX += advanceOf(c);
        if (c == ' ' || c == '\t') {
            // This test must come before lastBreak is moved to the current space. With a box of
            // 100 and words of 60 and 50, the overflow shows at the space after the second word,
            // and the break has to fall at the space after the first.
            if (penX > x + boxW && lastBreak >= 0) breakLine();
            lastBreak = long(i);
        }
    }
    if (penY > y + boxH) return;
    // The last word has no space after it to trigger the test in the loop, so the width is checked
    // once more here.
    if (penX - x > boxW && lastBreak >= 0) breakLine();
    drawGlyphs(lineStart, n, penY);
}

const char* ellipsizeText(WindowingState* state, const char* text, float scale, float width)
{
    if (!text) text = "";
    BitmapFont* font = &state->dialogFont;
    // Text that fits is returned as the caller's own pointer. Shortened text lies in the state's
    // single buffer, which the next shortening overwrites, so use the result before calling again.
    if (measureFontString(font, text) * scale <= width) return text;
    size_t length = std::strlen(text);
    std::string candidate;
    // Drops one more byte from the front each time, \"...abc\" then \"...bc\", until the rest
    // fits. At start == length only the dots remain, and they are used even if they are too wide.
    for (size_t start = 0; start <= length; start++) {
        candidate = std::string("...") + (text + start);
        if (measureFontString(font, candidate.c_str()) * scale <= width) break;
    }
    copyItemText(state->ellipsisText, sizeof state->ellipsisText, candidate.c_str());
    return state->ellipsisText;
}

void drawSlider(WindowingState* state, int x, int y, DialogItem* item)
{
    const int64_t w = item->w, h = item->h, x64 = x, y64 = y;
    // A maximum below the minimum would give an empty or negative range.
    float range = std::max(float(int64_t(item->maximum) - item->minimum + 1), 1.0f);
    // Half the diagonal of a square of side h, kept free at both ends of the track for the knob
    // turned by 45 degrees: about 14 pixels for a height of 20.
    float diagonal = float(h) / std::sqrt(2.0f);
    dialogQuad(state, state->windowTexture, float(x) + diagonal, float(y64 + h / 3), float(w) - 2 * diagonal,
               float(h / 3), 0, 0, 1, 1, 1, 0, 0, 0.5f);
    // Every value owns one cell, both ends included: 0 to 9 on a width of 200 gives 10 cells of
    // 20.
    float cell = float(w) / range;
    const int64_t fromMinimum = int64_t(item->value) - item->minimum;
    // The mean of the cell's two edges, which is its centre. In that example value 3 sits at (80 +
    // 60) / 2 = 70.
    float knobX = float(x) + (float(fromMinimum + 1) * cell + float(fromMinimum) * cell) / 2;
    if (state->device) {
        setTextureStage0(state->device, state->windowTexture);
        addRotatedScreenQuad(state->device, knobX, float(y64 + h / 2), float(h / 2), float(h / 2), 45, 0, 0, 1, 1, 0, 1,
                             0, 0.5f);
    }
    if (state->passive || !dialogLeftPressed() || !(y64 < mouseY && mouseY < y64 + h)) return;
    // A few pixels just outside each end set the exact minimum or maximum, which would otherwise
    // need a hit in the outermost cell.
    if (x64 - 5 < mouseX && mouseX < x64) {
        item->value = item->minimum;
        consumeClick(state);
    } else if (x64 + w < mouseX && mouseX < x64 + w + 5) {
        item->value = item->maximum;
        consumeClick(state);
    } else if (x64 < mouseX && mouseX < x64 + w) {
        // The reverse of the knob's placing: 70 pixels from the left with cells of 20 gives 3
        // steps above the minimum.
        item->value = clampToInt(int64_t(item->minimum) + floatToInt(float(mouseX - x64) / cell));
        consumeClick(state);
    }
}

int drawDialog(WindowingState* state, bwDialog* dialog)
{
    WindowingState* s = state;
    bwDialog* d = dialog;
    DialogPass pass{s, d, 0, 0, 0, 0, -1, false};
    if (s->inputCooldown >= 1) s->inputCooldown--;
    s->clickConsumed = 0;
    s->focusPulsePhase += kFocusPulseStep;
    // Dragging comes before drawX and drawY are taken, so the dialog is drawn where this frame's
    // mouse put it.
    if (!s->passive) dragDialog(s, d);
    pass.drawX = d->x;
    pass.drawY = d->y;
    dialogBlend(s, kBlendOn);
    s->focusSlide = std::min(s->focusSlide + 0.05f, 1.0f);
    if (s->focusedItem && s->keyboardEnabled) {
        float k = float(s->keyboardHeight);
        if (k / 2 + s->focusedBottom + 24 > float(s->screenH) - k) {
            // The height at which the focused item clears the keyboard. With a screen of 600, a
            // keyboard of 200, focusedBottom 550 and y 150, z is 76. The min below allows only
            // upward moves, and focusSlide spreads the way over 20 passes. Only drawY changes, so
            // the dialog returns when focus ends.
            int z = floatToInt(float(s->screenH) - k / 2 - 24 - s->focusedBottom + float(d->y));
            pass.drawY = floatToInt(float(int64_t(std::min(d->y, z)) - d->y) * s->focusSlide + float(d->y));
        }
    } else {
        s->focusedBottom = 0;
    }
    if (!s->passive) {
        countClicks(s);
        if (mouseInside(float(d->x), float(d->y), float(d->w), float(kMenuBarBand)) && s->doubleClick) {
            // Centres the dialog and its base position. drawX and drawY are already taken, so the
            // move shows in the next pass.
            d->x = d->baseX = clampToInt((int64_t(s->screenW) - d->w) / 2);
            d->y = d->baseY = clampToInt((int64_t(s->screenH) - d->h) / 2);
        }
    }

    pass.titleH = dialogFontHeight(s) * d->layoutScale * s->dialogTextScale;
    float drawX = float(pass.drawX), drawY = float(pass.drawY);
    dialogQuad(s, s->windowTexture, drawX, drawY, float(d->w), pass.titleH, 0, 0, 1, 0.2f, s->titleColour.r,
               s->titleColour.g, s->titleColour.b, 0.65f);
    dialogQuad(s, s->windowTexture, drawX, drawY + pass.titleH, float(d->w), float(d->h), 0, 0, 1, 1, s->bodyColour.r,
               s->bodyColour.g, s->bodyColour.b, 0.9f);
    float frameGrey = s->blackLines ? 0.0f : 0.75f;
    drawDialogFrame(s, pass.drawX, pass.drawY, d->w, floatToInt(pass.titleH + float(d->h)), frameGrey, frameGrey,
                    frameGrey);
    dialogBlend(s, kBlendOn);
    float titleScale = s->dialogTextScale * d->textScale;
    drawFontStringCentered(&s->dialogFont, drawX + (float(d->w) - 16) / 2 + 8,
                           (pass.titleH - dialogFontHeight(s) * d->textScale * s->dialogTextScale) / 2 + drawY,
                           d->title, titleScale, 1, 1, 1);
    pass.contentTop = floatToInt(drawY + pass.titleH);

    DialogItemList* list = d->items;
    // Static boxes are drawn in a loop of their own, so their panels lie beneath the other items
    // whatever the item order.
    for (int k = 0; k < list->count; k++) {
        DialogItem* item = list->items[k];
        float left = sumOf(pass.drawX, item->x), top = sumOf(pass.contentTop, item->y);
        bool control = item->kind == kItemCheckBox || item->kind == kItemButton || item->kind == kItemSlider;
        // Settled before the second loop, because the handlers there may consume the press and
        // later ones could no longer tell that it hit a control.
        if (s->focusedItem && control && !s->passive && mouseInside(left, top, float(item->w), float(item->h)))
            pass.pressOnControl = dialogLeftPressed();
        if (item->kind == kItemStaticBox) drawStaticBox(pass, item, left, top);
    }

    if (KeyTable[kKeyUp] && s->inputCooldown == 0) {
        s->focusedItem = nullptr;
        KeyTable[kKeyUp] = 0;
        // The cooldown also stops the Down test below in the same pass, so with both keys set only
        // Up moves the focus.
        s->inputCooldown = kCooldownFrames;
        d->focusIndex = std::max(d->focusIndex - 1, 0);
    }
    if (KeyTable[kKeyDown] && s->inputCooldown == 0) {
        s->focusedItem = nullptr;
        KeyTable[kKeyDown] = 0;
        s->inputCooldown = kCooldownFrames;
        // The focus stops at the last item instead of wrapping round. In an empty list it becomes
        // -1, which matches no item.
        d->focusIndex = std::min(d->focusIndex + 1, list->count - 1);
    }

    for (int k = 0; k < list->count; k++) {
        DialogItem* item = list->items[k];
        float left = sumOf(pass.drawX, item->x), top = sumOf(pass.contentTop, item->y);
        float w = float(item->w), h = float(item->h);
        float itemU = d->w ? w / float(d->w) : 0.0f, itemV = d->h ? h / float(d->h) : 0.0f;
        // Set again for each item because a handler may leave blending off, as drawBitmap does
        // when frame lines are disabled.
        dialogBlend(s, kBlendOn);
        if (item->kind == kItemButton)
            dialogQuad(s, s->buttonTexture, left, top, w, h, 0, 0, itemU, itemV, s->buttonColour.r, s->buttonColour.g,
                       s->buttonColour.b, 0.5f);
        else if (item->kind == kItemBitmap || item->kind == kItemListBox)
            dialogQuad(s, s->windowTexture, left, top, w, h, 0, 0, itemU, itemV, 0, 0, 0, 0.4f);
        if (k == d->focusIndex) {
            dialogQuad(s, s->windowTexture, left - 2, top - 2, w + 4, h + 4, 0, 0, itemU, itemV, 1, 0, 0, 0.25f);
            // Sends the highlight out before the handler runs, so that the item's own drawing
            // comes after it.
            flush(s);
        }
        switch (item->kind) {
        case kItemStaticText: drawWrappedText(s, left, top, item->text, w, h, s->dialogTextScale * d->textScale); break;
        case kItemTextCtrl: handleTextCtrl(pass, item, k, left, top); break;
        case kItemCheckBox: drawCheckBox(pass, item, k, left, top); break;
        case kItemBitmap: drawBitmap(pass, item, left, top); break;
        case kItemButton: drawButton(pass, item, k, left, top); break;
        case kItemSlider:
            drawSlider(s, floatToInt(left), floatToInt(top), item);
            // A slider reports its id whenever the mouse is over it, pressed or not. As results
            // overwrite each other in item order, it also replaces that of an earlier item.
            if (mouseInside(left, top, w, h)) pass.result = item->id;
            break;
        case kItemFileCtrl: handleFileCtrl(pass, item, k, left, top); break;
        case kItemListBox: drawListBox(pass, item, left, top); break;
        case kItemGauge: drawGauge(pass, item, left, top); break;
        default: break;
        }
    }
    flush(s);
    return pass.result;
}

int drawSingleDialog(WindowingState* state, int n, int active, int32_t* messageOption,
                     const std::function<bool(const char*)>& run)
{
    // An empty number returns before the input switch and *messageOption are touched.
    bwDialog* dialog = dialogAt(n);
    if (!dialog) return -1;
    if (active) setDialogInputActive(state);
    else setDialogInputPassive(state);
    int result = drawDialog(state, dialog);
    // Read after the pass, which may change the code, and stored before the event functions run,
    // so that they find this pass's value.
    if (messageOption) *messageOption = state->fileEventCode;
    if (run) runDialogEvents(n, result, run);
    return result;
}
