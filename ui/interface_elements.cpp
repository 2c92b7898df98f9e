// The interface element table, its commands and the draw pass.
#include "ui/interface_elements.h"

#include <fnmatch.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/key_input.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "ui/bitmap_font.h"
#include "ui/engine_fonts.h"
#include "ui/file_browser.h"

// Keeps a fixed table of on-screen lists, check boxes, sliders and buttons, which callers set up
// and read through interfaceCommand and which drawInterfaceElements both paints and operates. The
// draw pass walks the table in index order, and a control that uses a click, key or typed
// character clears it in the shared input state, so elements earlier in the table get input first.
// Results stay in the element's fields until a later command reads them. The caret's blink counter
// is stepped by advanceInterfaceBlink, not by drawing.
int32_t interfaceBlinkCounter = 0;

namespace {

constexpr int kKeyEraseBack = 296;  // removes the character before the caret
constexpr int kDefaultWidth = 128;
constexpr int kDefaultRowHeight = 16;
constexpr int kDefaultColour = 180;
constexpr int kInterfaceWhiteTexture = 1023;  // the scroll bar's texture

// The table is made at the first use: its items are made as scripts fill them.
std::unique_ptr<InterfaceElement[]>& table()
{
    // Created on the first call and kept for the rest of the run; resetting assigns fresh elements
    // into this same array, so element addresses stay valid.
    static std::unique_ptr<InterfaceElement[]> elements;
    if (!elements) elements.reset(new InterfaceElement[kInterfaceElementCount]);
    return elements;
}

bool validItem(int i) { return i >= 0 && i < kInterfaceItemCount; }

// Copies at most 1,023 characters and ends the text.
void copyText(char* to, const char* from)
{
    // A null source stores an empty text. strncpy writes no terminator when the source fills the
    // whole count, hence the explicit zero in the last byte.
    std::strncpy(to, from ? from : "", kInterfaceTextBytes - 1);
    to[kInterfaceTextBytes - 1] = 0;
}

// Item i made anew (the text it replaces is freed), holding text.
char* storeItem(InterfaceElement* e, int i, const char* text)
{
    // items and editable grow together and must keep equal lengths: lineEditable checks only the
    // length of editable before it indexes items. Slots skipped by the growth stay null, so a list
    // can have holes.
    if (int(e->items.size()) <= i) {
        e->items.resize(size_t(i) + 1);
        e->editable.resize(size_t(i) + 1, 0);
    }
    // The old buffer is freed here, so a pointer obtained earlier from interfaceItem for this slot
    // is no longer valid.
    e->items[size_t(i)].reset(new char[kInterfaceTextBytes]);
    copyText(e->items[size_t(i)].get(), text);
    return e->items[size_t(i)].get();
}

int countColons(const char* s)
{
    int n = 0;
    for (; *s; s++) n += *s == ':';
    return n;
}

void setLayout(InterfaceElement* e, const char* s)
{
    // The number of colons picks the form: "10:20" sets only the position and keeps width 128, row
    // height 16 and grey 180, "10:20:64:24" adds the size, and six colons add the colour. If a
    // number fails to parse, sscanf stops there and the remaining values keep these defaults.
    int v[7] = {0, 0, kDefaultWidth, kDefaultRowHeight, kDefaultColour, kDefaultColour, kDefaultColour};
    switch (countColons(s)) {
    case 1: std::sscanf(s, "%d:%d", &v[0], &v[1]); break;
    case 3: std::sscanf(s, "%d:%d:%d:%d", &v[0], &v[1], &v[2], &v[3]); break;
    case 6: std::sscanf(s, "%d:%d:%d:%d:%d:%d:%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]); break;
    default: break;  // x = y = 0 with the defaults
    }
    e->x = v[0];
    e->y = v[1];
    e->width = v[2];
    e->rowHeight = v[3];
    e->red = v[4];
    e->green = v[5];
    e->blue = v[6];
    // Setting an element up overwrites its caption, so a name has to be given after kInterfaceSet,
    // not before.
    copyText(e->caption, "Basic");
}

std::string inFolder(const char* folder, const char* name)
{
    std::string path = folder && *folder ? folder : ".";
    if (name && *name) path += std::string("/") + name;
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// Returns the index after the last item written, so a caller can continue filling from there: two
// sub-folders filled from item 0 take items 0 to 3, after "." and "..", and the result is 4. A
// folder that can't be listed returns v unchanged. Items beyond the result keep their earlier
// text.
int fillFolders(InterfaceElement* e, int v, const char* folder)
{
    FolderListing listing;
    if (!listFolder(inFolder(folder, nullptr), &listing)) return v;
    std::vector<std::string> names = {".", ".."};
    names.insert(names.end(), listing.folders.begin(), listing.folders.end());
    for (const std::string& name : names) {
        if (!validItem(v)) break;
        char text[kInterfaceTextBytes];
        std::snprintf(text, sizeof text, "[%s]", name.c_str());
        storeItem(e, v, text);
        e->editable[size_t(v)] = 0;
        v++;
    }
    return v;
}

int fillFiles(InterfaceElement* e, int v, const char* folder, const char* pattern)
{
    // The pattern may name a sub-folder: "textures/*.png".
    std::string full = inFolder(folder, pattern);
    const size_t slash = full.rfind('/');
    const std::string dir = full.substr(0, slash), match = full.substr(slash + 1);
    FolderListing listing;
    if (!listFolder(dir, &listing)) return v;
    for (const std::string& name : listing.files) {
        if (!validItem(v)) break;
        // Matching ignores case, so "*.png" also takes "A.PNG". Names that don't match use up no
        // item index.
        if (fnmatch(match.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
        storeItem(e, v, name.c_str());
        e->editable[size_t(v)] = 0;
        v++;
    }
    return v;
}

int fillText(InterfaceElement* e, int v, const char* path)
{
    FILE* file = std::fopen(path, "rb");
    if (!file) return v;
    char line[kInterfaceTextBytes];
    // fgets reads at most one item's worth of characters, so a longer line continues in the next
    // item. The index is tested first, so no line is read once the items run out.
    while (validItem(v) && std::fgets(line, sizeof line, file)) {
        // A reload from a file keeps the row's edit flag, unlike the other fills, which clear it.
        // The length check covers rows the vector doesn't reach yet.
        const uint8_t keep = int(e->editable.size()) > v ? e->editable[size_t(v)] : 0;
        storeItem(e, v, line);
        e->editable[size_t(v)] = keep;
        v++;
    }
    std::fclose(file);
    return v;
}

}  // namespace

InterfaceElement* interfaceElementAt(int n)
{
    if (n < 0 || n >= kInterfaceElementCount) return nullptr;
    return &table()[size_t(n)];
}

char* interfaceItem(InterfaceElement* element, int i)
{
    if (!element || !validItem(i) || i >= int(element->items.size())) return nullptr;
    return element->items[size_t(i)].get();
}

// One more than the highest filled item, not the number of filled ones: with only items 0 and 7
// filled the span is 8. Null slots at the end, such as those kInterfaceEdit can add, don't count.
int interfaceItemSpan(const InterfaceElement* element)
{
    for (int i = int(element->items.size()) - 1; i >= 0; i--)
        if (element->items[size_t(i)]) return i + 1;
    return 0;
}

void resetInterfaceElements()
{
    // Assigning a default element also frees the item texts the old one owned.
    for (int n = 0; n < kInterfaceElementCount; n++) table()[size_t(n)] = InterfaceElement{};
    interfaceBlinkCounter = 0;
}

void advanceInterfaceBlink() { interfaceBlinkCounter = (interfaceBlinkCounter + 1) % kInterfaceBlinkPeriod; }

int interfaceCommand(int n, int value, int command, const char* s, const char* folder, std::string* textOut)
{
    InterfaceElement* e = interfaceElementAt(n);
    if (!e) return -1;
    // From here on s is never null, so the cases can pass it on without a check.
    if (!s) s = "";
    const int v = value;
    switch (command) {
    case kInterfaceSet:
        e->kind = v;
        setLayout(e, s);
        return -1;
    case kInterfaceSetName: copyText(e->caption, s); return -1;
    case kInterfaceLength: e->visibleRows = v; return -1;
    case kInterfaceGetState: return e->state;
    case kInterfaceSetText:
        // Replaces the text in place and only where the item already exists; kInterfaceFill is the
        // command that creates one.
        if (char* item = interfaceItem(e, v)) copyText(item, s);
        return -1;
    case kInterfaceGetInt: return e->userValue;
    case kInterfaceSetInt: e->userValue = v; return -1;
    case kInterfaceGetCheck: return e->checked;
    case kInterfaceSetCheck: e->checked = v; return -1;
    case kInterfaceSetSlider: e->sliderPercent = v; return -1;
    case kInterfaceGetSlider: return e->sliderPercent;
    case kInterfaceFill:
        if (!validItem(v)) return -1;
        storeItem(e, v, s);
        e->editable[size_t(v)] = 0;
        return -1;
    case kInterfaceFillDir: return validItem(v) ? fillFolders(e, v, folder) : -1;
    case kInterfaceFillFiles: return validItem(v) ? fillFiles(e, v, folder, s) : -1;
    case kInterfaceFillText: return validItem(v) ? fillText(e, v, s) : -1;
    case kInterfaceSelected: return e->firstVisible + e->selectedRow;
    case kInterfacePosition: return e->firstVisible;
    case kInterfaceTexture: e->texture = v; return -1;
    case kInterfaceEdit:
        if (!validItem(v)) return -1;
        if (int(e->editable.size()) <= v) {
            // The flag may be set before the item has any text. Both vectors grow to keep their
            // lengths equal, and the row counts as editable only once its item exists.
            e->items.resize(size_t(v) + 1);
            e->editable.resize(size_t(v) + 1, 0);
        }
        e->editable[size_t(v)] = 1;
        return -1;
    case kInterfaceFreeItems:
        e->kind = kInterfaceFree;
        e->items.clear();
        e->editable.clear();
        return -1;
    case kInterfaceGetText:
        if (char* item = interfaceItem(e, v)) {
            // The text travels through textOut, which stays untouched when the item is missing;
            // the return value is -1 either way.
            if (textOut) *textOut = item;
        }
        return -1;
    default: return -1;  // DRAW and unknown codes
    }
}

bool isInterfaceTextCharacter(int c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') return true;
    // The c > 0 test matters because strchr also finds the terminating zero, which would make
    // character 0 count as valid.
    return c > 0 && c < 128 && std::strchr("&-*+[]<>$%(),\\'?=:;./!\"", c) != nullptr;
}

// ---- The draw pass ----

namespace {

struct Colour {
    float r, g, b;
};

struct Pass {
    RenderDevice* device;
    float fontHeight;  // H, the built-in font's glyph height
};

// A click in [left, right) x [top, bottom) (the right edge included when
// asked) is taken: one click acts on one control.
bool clickIn(float left, float top, float right, float bottom, bool rightIncluded = false)
{
    if (!mouseButtons[0]) return false;
    const float mx = float(mouseX), my = float(mouseY);
    const bool inX = left <= mx && (rightIncluded ? mx <= right : mx < right);
    if (!(inX && top <= my && my < bottom)) return false;
    // Clearing the button is what keeps controls tested later in the same pass from acting on this
    // click.
    mouseButtons[0] = 0;
    return true;
}

void quad(const Pass& p, int texture, float x, float y, float w, float h, Colour c)
{
    // Without a device the quads are skipped, but the callers still go on to their click tests.
    if (!p.device) return;
    setTextureStage0(p.device, texture);
    addScreenQuad(p.device, x, y, w, h, 0, 0, 1, 1, c.r, c.g, c.b, 1.0f);
}

float textScale(const Pass& p, const InterfaceElement& e)
{
    // Scales the font so that its glyph height less 2 fills a row: a height of 18 in a 16 pixel
    // row gives 1.0, and 34 gives 0.5. Heights of 2 or less fall back to 1, which avoids dividing
    // by zero.
    const float h = p.fontHeight - 2.0f;
    return h > 0.0f ? float(e.rowHeight) / h : 1.0f;
}

void drawCheck(const Pass& p, InterfaceElement& e, Colour c, Colour inverse)
{
    const float x = float(e.x), y = float(e.y), h = float(e.rowHeight);
    quad(p, e.texture, x, y, h, h, c);
    if (e.checked == 1) quad(p, e.texture, x + 2, y + 2, h - 4, h - 4, inverse);
    const float scale = textScale(p, e);
    drawFontString(&builtinFont, x + h + 2, y + h / 2 - p.fontHeight * scale / 2, e.caption, scale, 1, 1, 1);
    // Tested after drawing, so the new mark appears on the next pass. Any non-zero value toggles
    // to 0, though only exactly 1 is drawn as checked.
    if (clickIn(x + 2, y + 2, x + h - 2, y + h - 2)) e.checked = e.checked ? 0 : 1;
}

void drawSlider(const Pass& p, InterfaceElement& e, Colour c, Colour inverse)
{
    const float x = float(e.x), y = float(e.y), w = float(e.width), h = float(e.rowHeight);
    // The square knob is about as wide as the slider is high, so its left edge can move over the
    // width less the height. With width 116 and height 16 the travel is 100, and a click 51 pixels
    // from the left gives 50 percent.
    const float travel = w - h;
    quad(p, e.texture, x, y, w, h, c);
    quad(p, e.texture, x + 1 + float(e.sliderPercent) / 100.0f * travel, y + 2, h - 4, h - 4, inverse);
    if (clickIn(x, y, x + travel, y + h, true)) {
        // A slider no wider than high has no travel: a click takes 0.
        e.sliderPercent = travel > 0.0f ? int(float(int(float(mouseX) - x - 1)) / travel * 100.0f) : 0;
    }
}

void drawButton(const Pass& p, InterfaceElement& e, Colour c, Colour inverse)
{
    const float x = float(e.x), y = float(e.y), w = float(e.width), h = float(e.rowHeight);
    const bool pressed = e.state == 1;
    quad(p, e.texture, x, y, w, h, pressed ? inverse : c);
    const float scale = textScale(p, e);
    drawFontStringCentered(pressed ? &builtinFontInverted : &builtinFont, x + w / 2,
                           y + h / 2 - p.fontHeight * scale / 2, e.caption, scale, 1, 1, 1);
    // The state is recomputed on each pass, so a press reads as 1 until the next draw, which shows
    // the inverted look and then clears it unless a new click has arrived. Callers have to read it
    // between passes.
    e.state = clickIn(x, y, x + w, y + h) ? 1 : 0;
}

int lineLength(InterfaceElement& e, int line)
{
    const char* text = interfaceItem(&e, line);
    return text ? int(std::strlen(text)) : 0;
}

bool lineEditable(const InterfaceElement& e, int line)
{
    return line >= 0 && line < int(e.editable.size()) && e.editable[size_t(line)] && e.items[size_t(line)];
}

// The editing keys and the typed character on the current row's line.
void editCurrentLine(InterfaceElement& e, int rows)
{
    // In a list, state is the caret column and selectedRow the caret row. Each key is cleared once
    // handled, so it acts once and a later list doesn't see it.
    if (e.selectedRow < 0 || rows <= 0) return;
    int line = e.firstVisible + e.selectedRow;
    if (KeyTable[kKeyReturn]) {
        KeyTable[kKeyReturn] = 0;
        if (e.selectedRow < rows - 1) e.selectedRow++;  // stays within the visible rows
        line = e.firstVisible + e.selectedRow;
        // Return inserts nothing: it moves down a row, if there is one, and puts the caret at the
        // end of that line.
        e.state = lineLength(e, line);
    }
    if (KeyTable[kKeyUp]) {
        KeyTable[kKeyUp] = 0;
        if (e.selectedRow > 0) e.selectedRow--;
        line = e.firstVisible + e.selectedRow;
        // A shorter line pulls the caret back to its end; moving on to a longer one leaves the
        // column alone.
        if (e.state > lineLength(e, line)) e.state = lineLength(e, line);
    }
    if (KeyTable[kKeyDown]) {
        KeyTable[kKeyDown] = 0;
        if (e.selectedRow < rows - 1) e.selectedRow++;
        line = e.firstVisible + e.selectedRow;
        if (e.state > lineLength(e, line)) e.state = lineLength(e, line);
    }
    if (KeyTable[kKeyLeft]) {
        KeyTable[kKeyLeft] = 0;
        if (e.state > 0) e.state--;
    }
    if (KeyTable[kKeyRight]) {
        KeyTable[kKeyRight] = 0;
        if (e.state < lineLength(e, line)) e.state++;
    }
    if (e.state < 0) e.state = 0;
    // Movement keys work on any row, but erasing and typing stop here for rows that can't be
    // edited, leaving those inputs unconsumed.
    if (!lineEditable(e, line)) return;
    char* text = interfaceItem(&e, line);
    const int length = int(std::strlen(text));
    if (e.state > length) e.state = length;
    if (KeyTable[kKeyEraseBack]) {
        KeyTable[kKeyEraseBack] = 0;
        if (e.state > 0) {  // nothing before the first column
            // The count includes the terminator: in "abcd" with the caret at 2, the three bytes
            // "cd" and zero move one place left, giving "acd".
            std::memmove(text + e.state - 1, text + e.state, size_t(length - e.state + 1));
            e.state--;
        }
    }
    if (charTyped) {
        charTyped = false;
        const int c = lastTypedChar;
        // Measured again because the erase above may have shortened the text. The limit leaves
        // room for one more character and the terminator.
        const int now = int(std::strlen(text));
        if (isInterfaceTextCharacter(c) && now < kInterfaceTextBytes - 1) {
            std::memmove(text + e.state + 1, text + e.state, size_t(now - e.state + 1));
            text[e.state] = char(c);
            e.state++;
        }
    }
}

void drawEditableRow(const Pass& p, InterfaceElement& e, int k, int line)
{
    const float x = float(e.x), y = float(e.y) + float(e.rowHeight) * float(k), w = float(e.width),
                h = float(e.rowHeight);
    const char* text = interfaceItem(&e, line);
    const float scale = textScale(p, e);
    const float top = y + h / 2 - p.fontHeight * scale / 2;
    const bool caret = k == e.selectedRow && interfaceBlinkCounter > 5;
    const int length = int(std::strlen(text));
    float pen = x + 2;
    int clickedColumn = -1;
    // Runs one step past the last character so that the caret can also be drawn at the end of the
    // line.
    for (int i = 0; i <= length; i++) {
        if (caret && i == e.state) drawFontChar(&builtinFont, pen, top, '|', scale, 1, 1, 1);
        if (i == length) break;
        const uint8_t ch = uint8_t(text[i]);
        const float advance = fontCharAdvance(&builtinFont, ch, scale);
        if (pen + advance >= x + w) break;  // characters past the right edge are not drawn
        drawFontChar(&builtinFont, pen, top, ch, scale, 1, 1, 1);
        if (clickedColumn < 0 && clickIn(pen, y, pen + advance, y + h)) clickedColumn = i;
        pen += advance;
    }
    // A click to the right of the characters drawn puts the caret at the end of the text.
    if (clickedColumn < 0 && clickIn(pen, y, x + w, y + h)) clickedColumn = length;
    if (clickedColumn >= 0) {
        e.selectedRow = k;
        e.state = clickedColumn;
    }
}

void drawList(const Pass& p, InterfaceElement& e, Colour c, Colour inverse)
{
    const float x = float(e.x), y = float(e.y), w = float(e.width), h = float(e.rowHeight);
    const int rows =
        e.visibleRows > 0 ? (e.visibleRows < kInterfaceItemCount ? e.visibleRows : kInterfaceItemCount) : 0;
    const int span = interfaceItemSpan(&e);
    if (rows < span) {
        const float track = h * float(rows - 1);
        quad(p, kInterfaceWhiteTexture, x + w + 5, y, h, h * float(rows), c);
        quad(p, kInterfaceWhiteTexture, x + w + 7, y + 2 + float(e.firstVisible) / float(span) * track, h - 4, h - 4,
             inverse);
        if (clickIn(x + w + 5, y, x + w + h + 5, y + h * float(rows))) {
            // A one-row list has no track: its first line stays 0.
            int first = track > 0.0f ? int((float(mouseY) - y - 2) * float(span) / track) : 0;
            e.firstVisible = first < 0 ? 0 : (first > span ? span : first);
        }
    } else {
        // When everything fits there is no bar to scroll back with, so the list returns to its
        // first line.
        e.firstVisible = 0;
    }
    const float scale = textScale(p, e);
    for (int k = 0; k < rows; k++) {
        const int line = e.firstVisible + k;
        const float top = y + h * float(k);
        const char* text = interfaceItem(&e, line);
        if (!text) {
            quad(p, e.texture, x, top, w, h, c);
            continue;
        }
        if (lineEditable(e, line)) {
            drawEditableRow(p, e, k, line);
            continue;
        }
        char shown[kInterfaceTextBytes];
        copyText(shown, text);
        // Cuts characters from the end of the local copy until it fits the width; the stored item
        // keeps its full text.
        for (size_t n = std::strlen(shown); n > 0 && measureFontStringScaled(&builtinFont, shown, scale) > w; n--)
            shown[n - 1] = 0;
        const bool current = k == e.selectedRow;
        quad(p, e.texture, x, top, w, h, current ? inverse : c);
        drawFontString(current ? &builtinFontInverted : &builtinFont, x + 4, top + h / 2 - p.fontHeight * scale / 2,
                       shown, scale, 1, 1, 1);
        if (clickIn(x, top, x + w, top + h)) e.selectedRow = k;
    }
    // Runs after the rows, so keys act on a row clicked in this same pass, and the edited text
    // shows on the next one.
    editCurrentLine(e, rows);
}

}  // namespace

int drawInterfaceElements(RenderDevice* device)
{
    Pass p{device, float(builtinFont.glyphHeight)};
    if (device) {
        setRenderState(device, kDepthState, kDepthOff);
        setRenderState(device, kBlendState, kBlendOn);
        setTextureStage0(device, 1023);
    }
    for (int n = 0; n < kInterfaceElementCount; n++) {
        InterfaceElement& e = table()[size_t(n)];
        if (e.kind == kInterfaceFree) continue;
        const Colour c{float(e.red) / 255.0f, float(e.green) / 255.0f, float(e.blue) / 255.0f};
        const Colour inverse{1.0f - c.r, 1.0f - c.g, 1.0f - c.b};
        switch (e.kind) {
        case kInterfaceList: drawList(p, e, c, inverse); break;
        case kInterfaceCheck: drawCheck(p, e, c, inverse); break;
        case kInterfaceSlider: drawSlider(p, e, c, inverse); break;
        case kInterfaceButton: drawButton(p, e, c, inverse); break;
        default: break;
        }
    }
    if (device) {
        setRenderState(device, kDepthState, kDepthOn);
        setRenderState(device, kBlendState, kBlendOff);
        flushQuads(device);
    }
    return -1;
}
