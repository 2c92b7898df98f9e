// Dialog and control natives: making dialogs and their controls, reading and
// changing the controls' state, the message box, and drawing a dialog with
// the dispatch of its events (ui/dialogs.h, ui/dialog_draw.h).
//
// Dialog numbers are checked against the table of 512 and item numbers
// against the dialog's list before anything is read: a dialog that does not
// exist, an item outside the list, or an item of another kind than the
// native addresses gives -1 (-1.0 for the float readers) and changes nothing.
// Every text is read up to its terminator or its variable's capacity and cut
// to the field it goes into; every text written back is cut to the
// variable's capacity.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/engine_main.h"
#include "engine/host_values.h"
#include "natives/dialog_events.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "platform/key_input.h"
#include "scene/engine_globals.h"
#include "scene/quad_draw_state.h"
#include "ui/dialog_draw.h"
#include "ui/dialogs.h"
#include "ui/file_browser.h"

namespace {

// Titles, labels and text controls hold at most 4,095 characters; list
// entries at most 1,023.
constexpr size_t kLabelChars = 4095;
// The same limit caps the wildcard text that setWildCard hands to a file control.
constexpr size_t kEntryChars = 1023;
// What getTextCtrlString copies of a one-line text control.
constexpr size_t kOneLineChars = 1023;

// Every text cell below is read and written in the context of this function. newMessageBoxNative
// alone asks for the running function of a given machine instead.
ScriptFunction* running() { return nativeRunningFunction(); }

// The text of a cell, cut to `limit` characters.
std::string cellText(ScriptVariable* p, int i, size_t limit = kLabelChars)
{
    // A cell that holds no text gives an empty string instead of having its number read as text,
    // so the caller goes on with an empty label or entry.
    std::string s = p[i].type == kVarText ? nativeCellText(running(), &p[i]) : std::string();
    // The limit counts bytes: 5,000 bytes read with the default limit leave the first 4,095.
    if (s.size() > limit) s.resize(limit);
    return s;
}

// No length is returned, so a native that calls this still answers 0 when the text was cut to fit
// the variable.
void writeText(ScriptVariable* p, int i, const char* text) { nativeWriteCellText(running(), &p[i], text); }

// Item p[1] of dialog p[0], null for a dialog or item that does not exist.
DialogItem* itemOf(ScriptVariable* p) { return dialogItemAt(p[0].intValue, p[1].intValue); }

// The same, also null for an item of another kind.
DialogItem* itemOf(ScriptVariable* p, int kind)
{
    // Natives that follow item->list or item->file get their item here first, because the kind
    // test is what entitles them to use those pointers without a test of their own.
    DialogItem* item = itemOf(p);
    return item && item->kind == kind ? item : nullptr;
}

// An entry number n of a list box, checked against its entries.
bool validEntry(const DialogItem* item, int n) { return n >= 0 && n < item->list->lineCount; }

// ---- making dialogs and controls ----

int32_t newDialog(ScriptVariable* p)
{
    // The string is kept in a local so that the pointer from c_str() stays valid for the whole of
    // the call below; the other makers do the same.
    const std::string title = cellText(p, 0);
    return createDialog(title.c_str(), p[1].intValue, p[2].intValue, p[3].intValue, p[4].intValue);
}

// Static texts and static boxes take no id, so their text sits in cell 1 and the rectangle starts
// at cell 2. Controls with an id and a text have the text in cell 2.
int32_t newStaticText(ScriptVariable* p)
{
    const std::string text = cellText(p, 1);
    return addStaticText(p[0].intValue, text.c_str(), p[2].intValue, p[3].intValue, p[4].intValue, p[5].intValue);
}

int32_t newButton(ScriptVariable* p)
{
    const std::string text = cellText(p, 2);
    return addButton(p[0].intValue, p[1].intValue, text.c_str(), p[3].intValue, p[4].intValue, p[5].intValue,
                     p[6].intValue);
}

int32_t newCheckBox(ScriptVariable* p)
{
    const std::string text = cellText(p, 2);
    return addCheckBox(p[0].intValue, p[1].intValue, text.c_str(), p[3].intValue, p[4].intValue, p[5].intValue,
                       p[6].intValue);
}

int32_t newTextCtrl(ScriptVariable* p)
{
    // Cell 3 is the multi flag, which pushes the rectangle to cells 4 to 7, one further than for a
    // button.
    const std::string text = cellText(p, 2);
    return addTextCtrl(p[0].intValue, p[1].intValue, text.c_str(), p[3].intValue, p[4].intValue, p[5].intValue,
                       p[6].intValue, p[7].intValue);
}

int32_t newSlider(ScriptVariable* p)
{
    // Cells 2 to 4 carry value, a and b in the order of the script declaration; the rectangle
    // follows in cells 5 to 8.
    return addSlider(p[0].intValue, p[1].intValue, p[2].intValue, p[3].intValue, p[4].intValue, p[5].intValue,
                     p[6].intValue, p[7].intValue, p[8].intValue);
}

int32_t newGauge(ScriptVariable* p)
{
    // Only the range is given here; a script sets the gauge's value through setGaugeValue.
    return addGauge(p[0].intValue, p[1].intValue, p[2].intValue, p[3].intValue, p[4].intValue, p[5].intValue,
                    p[6].intValue);
}

int32_t newListBox(ScriptVariable* p)
{
    return addListBox(p[0].intValue, p[1].intValue, p[2].intValue, p[3].intValue, p[4].intValue, p[5].intValue,
                      p[6].intValue);
}

int32_t newFileCtrl(ScriptVariable* p)
{
    return addFileCtrl(p[0].intValue, p[1].intValue, p[2].intValue, p[3].intValue, p[4].intValue, p[5].intValue,
                       p[6].intValue);
}

int32_t newStaticBox(ScriptVariable* p)
{
    const std::string text = cellText(p, 1);
    return addStaticBox(p[0].intValue, text.c_str(), p[2].intValue, p[3].intValue, p[4].intValue, p[5].intValue);
}

int32_t newBitmap(ScriptVariable* p)
{
    return addBitmapItem(p[0].intValue, p[1].intValue, p[2].intValue, p[3].intValue, p[4].intValue);
}

// ---- the dialog's rectangle ----

int32_t getDialogX(ScriptVariable* p)
{
    // A dialog may be placed at negative coordinates, so -1 is the answer for a missing dialog and
    // also for one that stands at x = -1.
    const bwDialog* d = dialogAt(p[0].intValue);
    return d ? d->x : -1;
}
int32_t getDialogY(ScriptVariable* p)
{
    const bwDialog* d = dialogAt(p[0].intValue);
    return d ? d->y : -1;
}
int32_t getDialogW(ScriptVariable* p)
{
    const bwDialog* d = dialogAt(p[0].intValue);
    return d ? d->w : -1;
}
int32_t getDialogH(ScriptVariable* p)
{
    const bwDialog* d = dialogAt(p[0].intValue);
    return d ? d->h : -1;
}

int32_t setDialogXY(ScriptVariable* p)
{
    // Items keep their positions relative to the dialog, so moving it carries its controls along
    // without touching them. The numbers are stored as given, negative ones included.
    bwDialog* d = dialogAt(p[0].intValue);
    if (!d) return -1;
    d->x = p[1].intValue;
    d->y = p[2].intValue;
    return 0;
}

int32_t setDialogWH(ScriptVariable* p)
{
    // Only the dialog's own size changes here; the rectangles of its items are not recomputed.
    bwDialog* d = dialogAt(p[0].intValue);
    if (!d) return -1;
    d->w = p[1].intValue;
    d->h = p[2].intValue;
    return 0;
}

int32_t centerDialog(ScriptVariable* p)
{
    bwDialog* d = dialogAt(p[0].intValue);
    if (!d) return -1;
    // The screen size is the one in force at the moment of the call.
    centreDialog(d, screenSize.width, screenSize.height);
    return 0;
}

int32_t scaleDialog(ScriptVariable* p)
{
    bwDialog* d = dialogAt(p[0].intValue);
    if (!d) return -1;
    // The scale is the one argument in these natives read from floatValue, matching the float in
    // its script declaration; intValue would not give the number the script passed.
    setDialogScale(d, p[1].floatValue);
    return 0;
}

// ---- the controls' rectangles and labels ----

int32_t getItemX(ScriptVariable* p)
{
    // The result is relative to the dialog's top-left corner, not to the screen: mouseOnItem has
    // to subtract the dialog's x as well as the item's.
    const DialogItem* item = itemOf(p);
    return item ? item->x : -1;
}
int32_t getItemY(ScriptVariable* p)
{
    const DialogItem* item = itemOf(p);
    return item ? item->y : -1;
}
int32_t getItemW(ScriptVariable* p)
{
    const DialogItem* item = itemOf(p);
    return item ? item->w : -1;
}
int32_t getItemH(ScriptVariable* p)
{
    const DialogItem* item = itemOf(p);
    return item ? item->h : -1;
}

int32_t setItemXY(ScriptVariable* p)
{
    // Items of every kind can be moved. The new position counts from the dialog's corner, so an
    // item at 30 in a dialog at 100 stands at 130 on screen.
    DialogItem* item = itemOf(p);
    if (!item) return -1;
    item->x = p[2].intValue;
    item->y = p[3].intValue;
    return 0;
}

int32_t setItemWH(ScriptVariable* p)
{
    DialogItem* item = itemOf(p);
    if (!item) return -1;
    item->w = p[2].intValue;
    item->h = p[3].intValue;
    return 0;
}

// Works on items of any kind, because no kind is asked for. It writes the item's text field,
// whereas getTextCtrlString reads content, so the two must not be mixed up for a text control.
int32_t setLabel(ScriptVariable* p)
{
    DialogItem* item = itemOf(p);
    if (!item) return -1;
    const std::string text = cellText(p, 2);
    // sizeof passes the field's own capacity, which holds only while text is an array; as a
    // pointer it would give the size of the pointer and cut labels to a few characters.
    copyItemText(item->text, sizeof item->text, text.c_str());
    item->changed = 1;
    return 0;
}

// ---- check boxes, sliders, gauges ----

int32_t getCheckBoxState(ScriptVariable* p)
{
    const DialogItem* item = itemOf(p, kItemCheckBox);
    if (!item) return -1;
    // Anything but 1 reads as unticked, so the script sees just 0 or 1, with -1 kept for an item
    // that is no check box.
    return item->value == 1 ? 1 : 0;
}

int32_t setCheckBoxState(ScriptVariable* p)
{
    DialogItem* item = itemOf(p, kItemCheckBox);
    if (!item) return -1;
    // Only exactly 1 ticks the box: 2 or -1 clears it, the same reading getCheckBoxState uses.
    item->value = p[2].intValue == 1 ? 1 : 0;
    item->changed = 1;
    return 0;
}

int32_t getSliderValue(ScriptVariable* p)
{
    // Check boxes and sliders both keep their state in item->value, so the kind test is what stops
    // a check box from being read as a slider.
    const DialogItem* item = itemOf(p, kItemSlider);
    return item ? item->value : -1;
}

int32_t setSliderValue(ScriptVariable* p)
{
    DialogItem* item = itemOf(p, kItemSlider);
    if (!item) return -1;
    // The number is stored as it comes; the a and b given to newSlider are not consulted here.
    item->value = p[2].intValue;
    item->changed = 1;
    return 0;
}

int32_t getGaugeValue(ScriptVariable* p)
{
    // Gauges use gaugeValue and range instead of the value field that sliders and check boxes
    // share.
    const DialogItem* item = itemOf(p, kItemGauge);
    return item ? item->gaugeValue : -1;
}

int32_t getGaugeRange(ScriptVariable* p)
{
    const DialogItem* item = itemOf(p, kItemGauge);
    return item ? item->range : -1;
}

int32_t setGaugeValue(ScriptVariable* p)
{
    DialogItem* item = itemOf(p, kItemGauge);
    if (!item) return -1;
    // The number is not compared with the gauge's range here, and item->changed stays as it was,
    // unlike in setSliderValue.
    item->gaugeValue = p[2].intValue;
    return 0;
}

// ---- text controls ----

int32_t getTextCtrlString(ScriptVariable* p)
{
    const DialogItem* item = itemOf(p, kItemTextCtrl);
    if (!item) return -1;
    // The cut below works on this copy, so the control keeps its full content. A one-line control
    // holding 2,000 characters gives the script the first 1,023; a multi-line one is passed on
    // whole, and writeText then cuts to the variable.
    std::string text(item->content);
    if (!item->multiLine && text.size() > kOneLineChars) text.resize(kOneLineChars);
    writeText(p, 2, text.c_str());
    return 0;
}

// Text control p[1] of dialog p[0] given the text of cell 2 by `change`.
int32_t changeTextCtrl(ScriptVariable* p, void (*change)(DialogItem*, const char*))
{
    // Setting and appending share this check and differ only in the function passed as `change`.
    // The 4,095 limit of cellText applies to the new text alone, not to the total after an append.
    DialogItem* item = itemOf(p, kItemTextCtrl);
    if (!item) return -1;
    const std::string text = cellText(p, 2);
    change(item, text.c_str());
    return 0;
}

// The Native suffix is needed: a function called setTextCtrlString in this namespace would hide
// the toolkit's function of that name, which is the one passed here.
int32_t setTextCtrlStringNative(ScriptVariable* p) { return changeTextCtrl(p, setTextCtrlString); }
int32_t addTextCtrlString(ScriptVariable* p) { return changeTextCtrl(p, appendTextCtrlString); }

int32_t resetTextCtrl(ScriptVariable* p)
{
    DialogItem* item = itemOf(p, kItemTextCtrl);
    if (!item) return -1;
    // Goes through the same toolkit function as a set with an empty string, so both leave the
    // control in the same state.
    setTextCtrlString(item, "");
    return 0;
}

// ---- list boxes ----

int32_t setListItem(ScriptVariable* p)
{
    DialogItem* item = itemOf(p, kItemListBox);
    if (!item) return -1;
    const std::string text = cellText(p, 2, kEntryChars);
    // Any result that is not negative becomes 0, so the script learns success but not the value
    // appendListBoxLine returned.
    return appendListBoxLine(item, text.c_str()) < 0 ? -1 : 0;
}

int32_t getListItemNumber(ScriptVariable* p)
{
    const DialogItem* item = itemOf(p, kItemListBox);
    // This is one more than the highest number getListItem accepts; an empty list gives 0, which
    // differs from the -1 of a wrong item.
    return item ? item->list->lineCount : -1;
}

int32_t getListItem(ScriptVariable* p)
{
    const DialogItem* item = itemOf(p, kItemListBox);
    // The null test must come first, since validEntry follows item->list. On -1 the script's
    // variable is not written and keeps its old text.
    if (!item || !validEntry(item, p[2].intValue)) return -1;
    writeText(p, 3, item->list->lines[p[2].intValue]);
    return 0;
}

int32_t getListItemSelected(ScriptVariable* p)
{
    // The stored number is returned without a check against the entries; it may name none.
    const DialogItem* item = itemOf(p, kItemListBox);
    return item ? item->list->selected : -1;
}

int32_t setListItemSelected(ScriptVariable* p)
{
    DialogItem* item = itemOf(p, kItemListBox);
    if (!item) return -1;
    // Any number is accepted, also one that names no entry. Code that uses it as an index has to
    // check it first, as getListItemSel does.
    item->list->selected = p[2].intValue;
    return 0;
}

int32_t getListItemSel(ScriptVariable* p)
{
    const DialogItem* item = itemOf(p, kItemListBox);
    // The selection is a stored number that may lie outside the list, so it passes validEntry
    // before it indexes the lines.
    if (!item || !validEntry(item, item->list->selected)) return -1;
    writeText(p, 2, item->list->lines[item->list->selected]);
    return 0;
}

int32_t getListSelection(ScriptVariable* p)
{
    const DialogItem* item = itemOf(p, kItemListBox);
    // The bound is the fixed kListBoxMaxLines, not the number of entries: in a list of 3 entries,
    // number 10 is still accepted if it is below that maximum. setListSelection uses the same
    // bound, so what one writes the other can read.
    if (!item || p[2].intValue < 0 || p[2].intValue >= kListBoxMaxLines) return -1;
    return item->list->selectedFlags[p[2].intValue];
}

int32_t setListSelection(ScriptVariable* p)
{
    DialogItem* item = itemOf(p, kItemListBox);
    if (!item || p[2].intValue < 0 || p[2].intValue >= kListBoxMaxLines) return -1;
    // Only the low 8 bits are kept: 256 is stored as 0, and -1 as 255, which getListSelection then
    // returns as 255. Reading a flag can therefore never be mistaken for the -1 of a failure.
    item->list->selectedFlags[p[2].intValue] = uint8_t(p[3].intValue & 0xff);
    return 0;
}

int32_t clearList(ScriptVariable* p)
{
    DialogItem* item = itemOf(p, kItemListBox);
    if (!item) return -1;
    clearListBox(item);
    return 0;
}

// ---- file controls ----

int32_t setWildCard(ScriptVariable* p)
{
    DialogItem* item = itemOf(p, kItemFileCtrl);
    if (!item) return -1;
    // At most 1,023 characters are split; a text without "|" is all label.
    const std::string text = cellText(p, 2, kEntryChars);
    // -1 covers both an item that is no file control and a text that setFileCtrlWildCard did not
    // accept.
    return setFileCtrlWildCard(item, text.c_str()) ? 0 : -1;
}

int32_t getFileCtrlNumber(ScriptVariable* p)
{
    const DialogItem* item = itemOf(p, kItemFileCtrl);
    if (!item) return -1;
    // fileSelection is shared by all file controls, so after this call it describes this control
    // and no longer the one asked about before.
    collectFileCtrlSelection(item, &fileSelection);
    return fileSelection.count;
}

int32_t getFileCtrlItem(ScriptVariable* p)
{
    const DialogItem* item = itemOf(p, kItemFileCtrl);
    if (!item) return -1;
    // The selection is collected again instead of relying on an earlier getFileCtrlNumber, because
    // the shared fileSelection may hold another control's files by now. The entry number is then
    // checked against this fresh count.
    collectFileCtrlSelection(item, &fileSelection);
    const int n = p[2].intValue;
    if (n < 0 || n >= fileSelection.count) return -1;
    // The separator is always added: directory "maps" and name "a.png" give "maps/a.png".
    const std::string path = std::string(item->file->directory) + "/" + fileSelection.names[n];
    writeText(p, 3, path.c_str());
    return 0;
}

// ---- bitmaps ----

// The mouse relative to the item's top-left corner on screen.
bool mouseOnItem(ScriptVariable* p, int* dx, int* dy, const DialogItem** itemOut)
{
    // The dialog is needed as well as the item, because item positions count from the dialog's
    // corner. Items of any kind are accepted, not only bitmaps.
    const bwDialog* d = dialogAt(p[0].intValue);
    const DialogItem* item = itemOf(p);
    if (!d || !item) return false;
    *dx = mouseX - item->x - d->x;
    *dy = mouseY - item->y - d->y;
    *itemOut = item;
    // True means that the dialog and item exist, not that the mouse is inside the item. On false
    // the three outputs are left unset, so callers must test the result before reading them.
    return true;
}

int32_t getBitmapRelativeX(ScriptVariable* p)
{
    int dx, dy;
    const DialogItem* item;
    // Since positions outside the item are passed on, a script that wants a hit test has to
    // compare the result with 0 and the item's width itself.
    return mouseOnItem(p, &dx, &dy, &item) ? dx : -1;
}

int32_t getBitmapRelativeY(ScriptVariable* p)
{
    int dx, dy;
    const DialogItem* item;
    // The vertical counterpart follows the same rule: -1 without an item, otherwise the unclipped
    // distance from the item's top edge.
    return mouseOnItem(p, &dx, &dy, &item) ? dy : -1;
}

// An item of no width or height gives 0 rather than a division by zero.
float getBitmapRelativeFloatX(ScriptVariable* p)
{
    int dx, dy;
    const DialogItem* item;
    if (!mouseOnItem(p, &dx, &dy, &item)) return -1.0f;
    // Both numbers become floats before the division, as an integer division would drop the
    // fraction: dx 120 over a width of 200 gives 0.6. Values below 0 or from 1 up mean a mouse
    // outside the item.
    return item->w != 0 ? float(dx) / float(item->w) : 0.0f;
}

float getBitmapRelativeFloatY(ScriptVariable* p)
{
    int dx, dy;
    const DialogItem* item;
    if (!mouseOnItem(p, &dx, &dy, &item)) return -1.0f;
    // The height is the divisor here: dy 50 in an item 200 high gives 0.25.
    return item->h != 0 ? float(dy) / float(item->h) : 0.0f;
}

int32_t setBitmapSecondary(ScriptVariable* p)
{
    DialogItem* item = itemOf(p, kItemBitmap);
    if (!item) return -1;
    // The item stores the number that secondaryToTextureNumber returns, not the one the script
    // gave, and no pixels are handed over here, unlike in setBitmapTexture.
    item->texture = secondaryToTextureNumber(p[2].intValue);
    item->changed = 1;
    return 0;
}

// ---- the message box ----

int32_t newMessageBoxNative(ScriptVariable* p, ScriptMachine* machine)
{
    // This native is registered in the table's last column, whose routines receive the machine, so
    // the caller is looked up from that machine.
    ScriptFunction* caller = nativeRunningFunction(machine);
    // The handler is looked up before anything is made, so a failed lookup leaves no box on screen
    // without a function to serve its events.
    if (!nativeFindFunction(caller, kMessageBoxHandler)) return -1;
    const std::string title = cellText(p, 0);
    const std::string message = cellText(p, 1);
    const int n = newMessageBox(title.c_str(), message.c_str(), screenSize.width, screenSize.height, desktopScale);
    // Every negative result is reported as -1, and the saved message id stays as it was when no
    // box was made.
    if (n < 0) return -1;
    // The box's record calls the handler native, which every program has:
    // it stays when this program closes, so that a later one can close the box.
    dialogMessageId = messageId;
    // The number comes from the toolkit unchanged. The id saved just above is the one
    // MessageBoxHandlingEvents puts back into messageId when it runs.
    return n;
}

// Usually reached through runEventFunction, which copies messageId to dialogMessageId and then
// calls this as a native without arguments. The parameter is unnamed because no cell is read.
int32_t MessageBoxHandlingEvents(ScriptVariable*)
{
    messageId = dialogMessageId;  // the script may have set MESSAGE_ID itself
    const int closed = messageBoxHandlingEvents();
    return closed;
}

int32_t MessageBoxActive(ScriptVariable*) { return messageBoxActive() ? 1 : 0; }

// ---- drawing, events and freeing ----

int32_t isADialogDrawn(ScriptVariable*)
{
    // What is tested is whether a slot of the table holds a dialog, not whether it was drawn; the
    // scan stops at the first one found.
    for (int n = 0; n < kDialogTableSize; n++)
        if (dialogTable[n]) return 1;
    return 0;
}

int32_t drawSingleDialogNative(ScriptVariable* p)
{
    // Taken once before drawing and captured by value, so the event functions are looked up in the
    // program that asked for the draw.
    ScriptFunction* caller = running();
    const int n = p[0].intValue;
    // A missing dialog gives 0 here, the same as a successful draw, so the result does not tell a
    // script whether anything was drawn.
    if (!dialogAt(n)) return 0;
    // Script functions run from inside this call, through the callback that looks each one up by
    // name. They can therefore change dialogs and message globals before it returns.
    drawSingleDialog(&windowingState, n, p[1].intValue, &dialogMessageOption,
                     [caller](const char* function) { return runEventFunction(caller, function); });
    return 0;
}

// An empty slot is left as it is; a number outside the table gives -1.
int32_t freeDialogNative(ScriptVariable* p)
{
    // The bare range is tested instead of dialogAt, which would also refuse an empty slot, and
    // freeing one of those has to answer 0.
    if (p[0].intValue < 0 || p[0].intValue >= kDialogTableSize) return -1;
    freeDialog(p[0].intValue);
    return 0;
}

// Freeing every dialog also drops their events, so that a dialog number made
// again never runs the functions bound to the one freed.
int32_t freeAllDialog(ScriptVariable*)
{
    freeAllDialogs();
    return 0;
}

// Each row pairs a script declaration with one routine: the first column after the text is for int
// results, the next for float, the last for routines that also need the machine. The other two
// stay null. The order of the declared parameters is the order of the cells p[0], p[1] and so on,
// so a change to one must be made in the other too.
const NativeBody kDialogBodies[] = {
    {"int newDialog(char * name,int x,int y,int w,int h)", newDialog, nullptr, nullptr},
    {"int newStaticText(int dlg,char * txt,int x,int y,int w,int h)", newStaticText, nullptr, nullptr},
    {"int newButton(int dlg,int id,char * txt,int x,int y,int w,int h)", newButton, nullptr, nullptr},
    {"int newCheckBox(int dlg,int id,char * txt,int x,int y,int w,int h)", newCheckBox, nullptr, nullptr},
    {"int newTextCtrl(int dlg,int id,char * txt,int multi,int x,int y,int w,int h)", newTextCtrl, nullptr, nullptr},
    {"int newSlider(int dlg,int id,int value,int a,int b,int x,int y,int w,int h)", newSlider, nullptr, nullptr},
    {"int newGauge(int dlg,int id,int range,int x,int y,int w,int h)", newGauge, nullptr, nullptr},
    {"int newListBox(int dlg,int id,int multi,int x,int y,int w,int h)", newListBox, nullptr, nullptr},
    {"int newFileCtrl(int dlg,int id,int multi,int x,int y,int w,int h)", newFileCtrl, nullptr, nullptr},
    {"int newStaticBox(int dlg,char * txt,int x,int y,int w,int h)", newStaticBox, nullptr, nullptr},
    {"int newBitmap(int dlg,int x,int y,int w,int h)", newBitmap, nullptr, nullptr},
    {"int getDialogX(int dlg)", getDialogX, nullptr, nullptr},
    {"int getDialogY(int dlg)", getDialogY, nullptr, nullptr},
    {"int getDialogW(int dlg)", getDialogW, nullptr, nullptr},
    {"int getDialogH(int dlg)", getDialogH, nullptr, nullptr},
    {"int setDialogXY(int dlg,int x,int y)", setDialogXY, nullptr, nullptr},
    {"int setDialogWH(int dlg,int w,int h)", setDialogWH, nullptr, nullptr},
    {"int centerDialog(int dlg)", centerDialog, nullptr, nullptr},
    {"int scaleDialog(int dlg,float scale)", scaleDialog, nullptr, nullptr},
    {"int getItemX(int dlg,int item)", getItemX, nullptr, nullptr},
    {"int getItemY(int dlg,int item)", getItemY, nullptr, nullptr},
    {"int getItemW(int dlg,int item)", getItemW, nullptr, nullptr},
    {"int getItemH(int dlg,int item)", getItemH, nullptr, nullptr},
    {"int setItemXY(int dlg,int item,int x,int y)", setItemXY, nullptr, nullptr},
    {"int setItemWH(int dlg,int item,int w,int h)", setItemWH, nullptr, nullptr},
    {"int setLabel(int dlg,int item,char * txt)", setLabel, nullptr, nullptr},
    {"int getCheckBoxState(int dlg,int item)", getCheckBoxState, nullptr, nullptr},
    {"int setCheckBoxState(int dlg,int item,int value)", setCheckBoxState, nullptr, nullptr},
    {"int getSliderValue(int dlg,int item)", getSliderValue, nullptr, nullptr},
    {"int setSliderValue(int dlg,int item,int value)", setSliderValue, nullptr, nullptr},
    {"int getGaugeValue(int dlg,int item)", getGaugeValue, nullptr, nullptr},
    {"int getGaugeRange(int dlg,int item)", getGaugeRange, nullptr, nullptr},
    {"int setGaugeValue(int dlg,int item,int value)", setGaugeValue, nullptr, nullptr},
    {"int getTextCtrlString(int dlg,int item,char *str)", getTextCtrlString, nullptr, nullptr},
    {"int setTextCtrlString(int dlg,int item,char *str)", setTextCtrlStringNative, nullptr, nullptr},
    {"int addTextCtrlString(int dlg,int item,char *str)", addTextCtrlString, nullptr, nullptr},
    {"int resetTextCtrl(int dlg,int item)", resetTextCtrl, nullptr, nullptr},
    {"int setListItem(int dlg,int item,char *str)", setListItem, nullptr, nullptr},
    {"int getListItemNumber(int dlg,int item)", getListItemNumber, nullptr, nullptr},
    {"int getListItem(int dlg,int item,int n,char *str)", getListItem, nullptr, nullptr},
    {"int getListItemSelected(int dlg,int item)", getListItemSelected, nullptr, nullptr},
    {"int setListItemSelected(int dlg,int item,int sel)", setListItemSelected, nullptr, nullptr},
    {"int getListItemSel(int dlg,int item,char *str)", getListItemSel, nullptr, nullptr},
    {"int getListSelection(int dlg,int item,int n)", getListSelection, nullptr, nullptr},
    {"int setListSelection(int dlg,int item,int n,int value)", setListSelection, nullptr, nullptr},
    {"int clearList(int dlg,int item)", clearList, nullptr, nullptr},
    {"int setWildCard(int dlg,int item,char * str)", setWildCard, nullptr, nullptr},
    {"int getFileCtrlNumber(int dlg,int item)", getFileCtrlNumber, nullptr, nullptr},
    {"int getFileCtrlItem(int dlg,int item,int n,char * str)", getFileCtrlItem, nullptr, nullptr},
    {"float getBitmapRelativeFloatX(int dlg,int item)", nullptr, getBitmapRelativeFloatX, nullptr},
    {"float getBitmapRelativeFloatY(int dlg,int item)", nullptr, getBitmapRelativeFloatY, nullptr},
    {"int getBitmapRelativeX(int dlg,int item)", getBitmapRelativeX, nullptr, nullptr},
    {"int getBitmapRelativeY(int dlg,int item)", getBitmapRelativeY, nullptr, nullptr},
    {"int setBitmapSecondary(int dlg,int item,int nt)", setBitmapSecondary, nullptr, nullptr},
    {"int newMessageBox(char * title,char * message)", nullptr, nullptr, newMessageBoxNative},
    {"int MessageBoxHandlingEvents()", MessageBoxHandlingEvents, nullptr, nullptr},
    {"int MessageBoxActive()", MessageBoxActive, nullptr, nullptr},
    {"int isADialogDrawn()", isADialogDrawn, nullptr, nullptr},
    {"int drawSingleDialog(int dlg,int active)", drawSingleDialogNative, nullptr, nullptr},
    {"int freeDialog(int dlg)", freeDialogNative, nullptr, nullptr},
    {"int freeAllDialog()", freeAllDialog, nullptr, nullptr},
};

}  // namespace

// The count is computed from the array itself, so a new row in the table is included without
// another edit.
const NativeFamily dialogsNativeFamily = {"natives/dialogs.cpp", kDialogBodies,
                                          (int)(sizeof(kDialogBodies) / sizeof(kDialogBodies[0]))};
