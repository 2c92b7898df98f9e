// The engine's immediate-mode dialogs as data: dialogs holding up to 128
// controls, menus and menu bars, the message box, the toolbar image and the
// event lists through which activated controls call the scene's script
// functions. Dialogs and menus are addressed by their slot in a process-wide
// table of 512; items by their position in their dialog's list. Drawing and
// input are in dialog_draw.h, the windowing set-up and menu layout in
// windowing.h, the text controls and the file browser in text_controls.h and
// file_browser.h. Main thread only.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "ui/bitmap_font.h"

constexpr int kDialogTableSize = 512;
constexpr int kDialogMaxItems = 128;
constexpr int kDialogTitleBytes = 4100;
constexpr int kItemTextBytes = 4096;
constexpr int kListBoxMaxLines = 16384;
constexpr int kMenuMaxEntries = 512;
constexpr int kBitmapTextureNumbers = 4096;  // one flag per device texture number
constexpr int kBitmapTextureFirst = 1800;
constexpr int kBitmapTextureLast = 1849;
constexpr int kSharedBitmapTexture = 1070;  // every bitmap item past the 50 reserved numbers
constexpr int kMessageBoxButtonId = 6666667;
constexpr int kEventFunctionBytes = 256;
constexpr int kFilePatternSlots = 64;
constexpr int kFilePatternBytes = 8;
constexpr int kFileListCapacity = 16384;

enum DialogItemKind : int32_t {
    kItemStaticText = 0,
    kItemTextCtrl = 1,
    kItemCheckBox = 2,
    kItemStaticBox = 3,
    kItemBitmap = 5,
    kItemButton = 6,
    kItemSlider = 7,
    kItemFileCtrl = 8,
    kItemListBox = 9,
    kItemGauge = 10,
};

struct bwDialog;
struct DialogItemList;

struct DialogImage {
    int32_t width = 0, height = 0;
    uint8_t* pixels = nullptr;  // width x height RGBA, malloc'd
};

// The fields of a file control (kind 8) beyond the common ones.
struct FileCtrlData {
    char patterns[kFilePatternSlots][kFilePatternBytes] = {};
    int32_t patternCount = 0;
    char directory[kItemTextBytes] = {};
    char* folders[kFileListCapacity] = {};
    int32_t folderCount = 0;
    char* files[kFileListCapacity] = {};
    int32_t fileCount = 0;
    uint8_t fileSelected[kFileListCapacity] = {};
    int32_t firstColumn = 0;
    char pathText[kItemTextBytes] = {};
    char editText[kItemTextBytes] = {};
    int32_t editCaret = 0;
    uint8_t multi = 0;
    float editCaretX = 0;
};

// The fields of a list box (kind 9) beyond the common ones.
struct ListBoxData {
    char* lines[kListBoxMaxLines] = {};
    int32_t lineCount = 0;
    uint8_t selectedFlags[kListBoxMaxLines] = {};
    int32_t firstLine = 0;
    int32_t selected = -1;
    uint8_t multi = 0;
};

struct DialogItem {
    DialogItemList* owner = nullptr;
    int32_t x = 0, y = 0, w = 0, h = 0;  // relative to the dialog body
    int32_t baseX = 0, baseY = 0, baseW = 0, baseH = 0;
    char text[kItemTextBytes] = {};
    int32_t value = 0;
    int32_t id = -1;
    int32_t kind = kItemStaticText;
    int32_t minimum = 0, maximum = 0;
    uint8_t changed = 0;
    // Text control.
    char content[kItemTextBytes] = {};
    int32_t caret = 0;
    int32_t firstLine = 0;
    int32_t multiLine = 0;
    float caretX = 0;
    // Bitmap.
    DialogImage* image = nullptr;
    int32_t texture = -1;
    // Gauge.
    int32_t range = 0;
    int32_t gaugeValue = 0;
    // List box and file control (allocated with their kind).
    ListBoxData* list = nullptr;
    FileCtrlData* file = nullptr;
};

struct DialogItemList {
    DialogItem* items[kDialogMaxItems] = {};
    int32_t count = 0;
    bwDialog* dialog = nullptr;
};

struct bwDialog {
    virtual bool alwaysFalse();
    virtual ~bwDialog() = default;

    bwDialog(bwDialog* parent, int id, const char* title, int x, int y, int w, int h);

    bwDialog* parent = nullptr;
    int32_t x = 0, y = 0, w = 0, h = 0;  // x, y: top-left of the title bar, screen pixels
    char title[kDialogTitleBytes] = {};
    int32_t id = 0;
    DialogItemList* items = nullptr;
    float layoutScale = 1.0f;
    float textScale = 1.0f;
    int32_t baseX = 0, baseY = 0, baseW = 0, baseH = 0;
    int32_t focusIndex = -1;
};

struct MenuEntry;
struct Menu {
    uint8_t isBar = 0;
    int32_t count = 0;
    MenuEntry* entries = nullptr;  // kMenuMaxEntries, allocated by initMenu
    uint8_t shown = 0;
    uint8_t droppedLeft = 0;
};

struct MenuEntry {
    char* text = nullptr;     // owned
    int32_t id = -1;          // -1: the entry opens its sub-menu
    Menu* subMenu = nullptr;  // owned
    uint8_t enabled = 1;
};

struct DialogEvent {
    int32_t dialog = 0;
    int32_t id = 0;
    char function[kEventFunctionBytes] = {};
    const void* program = nullptr;  // the program that registered it, when one did
};

struct RGBAColour {
    float r, g, b, a;
};

struct RenderDevice;
struct WindowingState {
    RenderDevice* device = nullptr;  // the device the set-up built the fonts on and dialogs draw with
    int32_t keyboardHeight = 200;
    DialogItem* focusedItem = nullptr;
    float focusPulsePhase = 0;
    int32_t fileEventCode = 0;
    uint8_t doubleClick = 0;
    int32_t clickCounter = 0;
    int32_t doubleClickFrames = 20;
    uint8_t clickConsumed = 0;
    float focusSlide = 0;
    uint8_t dragging = 0;
    int32_t dragLastX = -1, dragLastY = -1;
    int32_t contextMenuX = 0, contextMenuY = 0;
    BitmapFont dialogFont;
    BitmapFont darkFont;
    BitmapFont bigFont;
    float dialogTextScale = 1.0f;
    float menuTextScale = 1.0f;
    uint8_t passive = 0;
    int32_t windowTexture = 1023;
    int32_t buttonTexture = 1023;
    int32_t screenW = 0, screenH = 0;
    uint8_t keyboardEnabled = 0;
    int32_t inputCooldown = 0;
    RGBAColour bodyColour = {0.13f, 0.13f, 0.13f, 1.0f};
    RGBAColour titleColour = {1.0f, 0.13f, 0.13f, 1.0f};
    RGBAColour buttonColour = {0.0f, 1.0f, 0.0f, 1.0f};
    uint8_t frameLines = 1;
    int32_t reliefSize = 0;
    uint8_t blackLines = 0;
    float focusedBottom = 0;
    int32_t instance = 0;
    char textureGroup[40] = {};
    char ellipsisText[kItemTextBytes] = {};
    char menuText[kItemTextBytes] = {};
};

// Copies a text into a field of `capacity` bytes, cut to fit and always
// terminated (a null text gives the empty one).
inline void copyItemText(char* field, size_t capacity, const char* text)
{
    if (capacity == 0) return;
    size_t n = text ? std::strlen(text) : 0;
    if (n >= capacity) n = capacity - 1;
    if (n) std::memcpy(field, text, n);
    field[n] = 0;
}

// ---- Process-wide tables ----

extern bwDialog* dialogTable[kDialogTableSize];
extern Menu* menuTable[kDialogTableSize];
extern Menu* menuBarTable[kDialogTableSize];
extern int32_t bitmapTextureFlags[kBitmapTextureNumbers];
extern std::vector<DialogEvent> dialogEventList;
extern std::vector<DialogEvent> menuEventList;
extern std::vector<DialogEvent> contextMenuEventList;
extern std::vector<DialogEvent> toolbarEventList;
extern WindowingState windowingState;
// The message box's dialog number, -1 when none is shown.
extern int32_t messageBoxDialog;
// The script global MESSAGE_ID: the id whose event functions are being run.
extern int32_t messageId;

// The dialog in slot n, or null for an empty slot or a number outside 0 to 511.
bwDialog* dialogAt(int n);
Menu* menuAt(int n);
Menu* menuBarAt(int n);
// The item at position `item` of dialog n, or null.
DialogItem* dialogItemAt(int n, int item);

// ---- Dialogs and items ----

// A new dialog in the first free slot: its number, or -1 when all 512 are taken.
int createDialog(const char* title, int x, int y, int w, int h);
// Stores a new item of `kind` at the end of dialog n's list with the common
// fields set: its position, or -1 for an empty dialog number or a full list.
int addDialogItem(int n, int kind, int id, const char* text, int x, int y, int w, int h);
// The item constructors the natives call, with the fields of their kind.
void initButtonItem(DialogItemList* list, int id, const char* text, int x, int y, int w, int h);
void initStaticTextItem(DialogItemList* list, int id, const char* text, int x, int y, int w, int h);
int addStaticText(int dlg, const char* text, int x, int y, int w, int h);
int addTextCtrl(int dlg, int id, const char* text, int multi, int x, int y, int w, int h);
int addCheckBox(int dlg, int id, const char* text, int x, int y, int w, int h);
int addStaticBox(int dlg, const char* text, int x, int y, int w, int h);
int addBitmapItem(int dlg, int x, int y, int w, int h);
int addButton(int dlg, int id, const char* text, int x, int y, int w, int h);
int addSlider(int dlg, int id, int value, int a, int b, int x, int y, int w, int h);
int addFileCtrl(int dlg, int id, int multi, int x, int y, int w, int h);
int addListBox(int dlg, int id, int multi, int x, int y, int w, int h);
int addGauge(int dlg, int id, int range, int x, int y, int w, int h);

// Script fonts 12 to 15 share texture numbers with bitmap items: a font
// build marks its pages' numbers that lie in 1800 to 1849, so that a bitmap
// item takes the next unmarked one.
void markFontTextureNumbers(const BitmapFont* font);

// Copies w x h RGBA pixels into a bitmap item's image; false when the item is
// no bitmap or the source holds fewer than w x h x 4 bytes (sourceBytes).
bool setBitmapPixels(DialogItem* item, const uint8_t* pixels, int64_t sourceBytes);
// Fills a bitmap item's image from an sw x sh RGBA source (sw x sh x 4 bytes),
// scaled to fit by nearest neighbour: bitmap pixel (k, j) takes source pixel
// ((k x sw) / bw, (j x sh) / bh), its four bytes unchanged. Sets the item's
// changed byte also when its image is empty. False (nothing changed) when the
// item is no bitmap, or for a null source or a size below 1.
bool setDialogItemBitmap(DialogItem* item, const uint8_t* source, int sw, int sh);
// Appends a line to a list box: its index, or -1 (not a list box, 16,384 lines).
int appendListBoxLine(DialogItem* item, const char* text);
void clearListBox(DialogItem* item);

// layoutScale = s (at least 0.1); items and the dialog size from their base
// rectangles, truncated; the position is kept.
void setDialogScale(bwDialog* dialog, float s);
// Centres on a screen of w x h, current and base position.
void centreDialog(bwDialog* dialog, int screenW, int screenH);
void appendTextCtrlString(DialogItem* item, const char* text);
void setTextCtrlString(DialogItem* item, const char* text);

// Frees dialog n: its events, its bitmap items' texture numbers, its items
// and list; clears focusedItem when it pointed into it. False for an empty slot.
bool freeDialog(int n);
void freeAllDialogs();

// ---- Menus ----

void initMenu(Menu* menu);
void initMenuEntry(MenuEntry* entry);
void destroyMenuEntry(MenuEntry* entry);
// A new menu (or menu bar) in the first free slot of its table, or -1.
int createMenu();
int createMenuBar();
// Entry `count` gets the id and a copy of the text: false when the menu is full.
bool menuAppendEntry(Menu* menu, int id, const char* text);
bool menuAppendSubMenuEntry(Menu* menu, Menu* subMenu, const char* text);
void setMenuEntryEnabled(Menu* menu, int id, bool enabled);
bool freeMenu(int n);
bool freeMenuBar(int n);
void freeAllMenus();
void freeAllMenuBars();

// ---- Toolbar, message box, events ----

// Keys the pixels in place (alpha 0 where red, green and blue are all 192,
// else 255) and returns a malloc'd grey (128, 128, 128) copy with that alpha.
uint8_t* keyToolbarImage(uint8_t* pixels, int w, int h);

// The message box: a dialog with the message and an "Ok" button, scaled by
// 1.2 x desktopScale, centred on the engine screen; its event calls
// "MessageBoxHandlingEvents". Returns the dialog number or -1.
int newMessageBox(const char* title, const char* message, int engineScreenWidth, int engineScreenHeight,
                  float desktopScale);
// The body of "int MessageBoxHandlingEvents()".
int messageBoxHandlingEvents();
bool messageBoxActive();

// Appends an event to a list: false when the function name does not fit.
bool addDialogEvent(std::vector<DialogEvent>& list, int dialog, int id, const char* function);
void removeDialogEvents(std::vector<DialogEvent>& list, int dialog);
// Runs the event functions of dialog n whose id equals `result`, over a
// snapshot of the list (a function may free dialogs and change the list):
// MESSAGE_ID becomes the id, then `run` is called with the function name. A
// name the runner cannot find is its business (it returns false; the event
// is skipped). Returns the number of functions run.
int runDialogEvents(int dialog, int result, const std::function<bool(const char* function)>& run);

// What a scene's close does: frees every dialog, menu and menu bar, clears the
// tables and empties the four event lists.
void resetDialogTables();
