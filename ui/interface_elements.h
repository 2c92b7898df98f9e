// Interface elements: 512 numbered light controls that scripts make and
// drive themselves, without the dialogs. Each is a list of text rows (whose
// rows may be edited in place), a check box, a slider or a button. Commands
// set them up and read them back; once per frame the draw pass draws every
// element in use and lets the mouse and the keyboard act on them, a taken
// click being consumed so that it acts on one control. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct RenderDevice;

constexpr int kInterfaceElementCount = 512;
constexpr int kInterfaceItemCount = 4096;
constexpr int kInterfaceTextBytes = 1024;  // a caption, an item or a typed text holds 1,023 characters
constexpr int kInterfaceBlinkPeriod = 10;  // the caret shows while the counter is above 5

// Element kinds (the script constants).
enum InterfaceKind : int32_t {
    kInterfaceFree = -1,
    kInterfaceList = 1,
    kInterfaceCheck = 2,
    kInterfaceSlider = 3,
    kInterfaceButton = 4,
};

// Command codes (the script constants SET to GETTEXT).
enum InterfaceCommandCode : int32_t {
    kInterfaceSet = 1,
    kInterfaceSetName = 2,
    kInterfaceLength = 3,
    kInterfaceGetState = 4,
    kInterfaceSetText = 5,
    kInterfaceGetInt = 6,
    kInterfaceSetInt = 7,
    kInterfaceGetCheck = 8,
    kInterfaceSetCheck = 9,
    kInterfaceSetSlider = 10,
    kInterfaceGetSlider = 11,
    kInterfaceFill = 12,
    kInterfaceFillDir = 13,
    kInterfaceFillFiles = 14,
    kInterfaceFillText = 15,
    kInterfaceSelected = 16,
    kInterfacePosition = 17,
    kInterfaceDraw = 18,
    kInterfaceTexture = 19,
    kInterfaceEdit = 20,
    kInterfaceFreeItems = 21,
    kInterfaceGetText = 22,
};

struct InterfaceElement {
    int32_t firstVisible = 0;  // item shown in the first row of a list
    int32_t kind = kInterfaceFree;
    char caption[kInterfaceTextBytes] = {};
    int32_t x = 0, y = 0, width = 0, rowHeight = 0;
    int32_t red = 0, green = 0, blue = 0;
    int32_t sliderPercent = 50;
    int32_t checked = 0;
    int32_t state = 0;  // a list's caret column; a button's 1 in the frame of its click
    int32_t userValue = 0;
    int32_t texture = 1023;
    // The list's items (grown as items are made, at most 4,096), each a
    // 1,024-byte text, and per item whether it is edited in place.
    std::vector<std::unique_ptr<char[]>> items;
    std::vector<uint8_t> editable;
    int32_t visibleRows = 0;
    int32_t selectedRow = -1;  // counted from firstVisible
};

// Element n, or null outside 0 to 511.
InterfaceElement* interfaceElementAt(int n);
// Item i's text, or null when it does not exist or i is outside 0 to 4,095.
char* interfaceItem(InterfaceElement* element, int i);
// 1 + the index of the last existing item (0 when none).
int interfaceItemSpan(const InterfaceElement* element);
// Every element back to its start values, items freed.
void resetInterfaceElements();

// The blink counter: advanced through 0 to 9 by every call of the
// interface routine, whatever the command.
extern int32_t interfaceBlinkCounter;
void advanceInterfaceBlink();

// Executes command `command` on element n with value and the text s (null
// as ""); folder is the script's current folder for FILLDIR and FILLFILES.
// GETTEXT puts the item into *textOut (when given). An element number
// outside 0 to 511, an item number outside 0 to 4,095, SETTEXT or GETTEXT on
// a missing item and an unknown command give -1 and change nothing; DRAW is
// the draw pass's (-1 here).
int interfaceCommand(int n, int value, int command, const char* s, const char* folder, std::string* textOut);

// The draw pass: every element in use, 0 to 511, drawn through the device's
// quad batch with the built-in fonts (no device: nothing drawn, the input
// still handled), then the pending quads drawn. Returns -1.
int drawInterfaceElements(RenderDevice* device);

// Whether a typed character is taken into an edited row.
bool isInterfaceTextCharacter(int c);
