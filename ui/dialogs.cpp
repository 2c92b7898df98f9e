// The dialog, menu and item records: dialogs and menus made in and freed
// from the process-wide tables, items added by kind, bitmaps and list-box
// lines set, and the dialog scale and centring.
#include "ui/dialogs.h"

#include "assets/image_buffer.h"
#include "base/checked_size.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Keeps dialogs and menus as heap records whose pointers sit in fixed tables, so that scripts hold
// slot numbers instead of pointers. The add functions turn a slot into its dialog, append an item
// with the common fields, then fill in what its kind needs. Each dialog owns its item list, and
// each menu entry owns its text and sub-menu, so freeing goes from the table slot downwards and
// clears other references to the freed record. Events name a dialog by slot and an item by id;
// running them sets messageId, which the message box handler reads to decide whether to close. The
// tables, event lists, texture flags and windowingState are shared without locks.
bwDialog* dialogTable[kDialogTableSize];
Menu* menuTable[kDialogTableSize];
Menu* menuBarTable[kDialogTableSize];
// Indexed directly by texture number; nonzero means taken. The functions here read and write just
// the range 1800 to 1849, for bitmap items and for font pages that fall in it.
int32_t bitmapTextureFlags[kBitmapTextureNumbers];
std::vector<DialogEvent> dialogEventList;
std::vector<DialogEvent> menuEventList;
std::vector<DialogEvent> contextMenuEventList;
std::vector<DialogEvent> toolbarEventList;
int32_t messageBoxDialog = -1;
int32_t messageId = -1;

bool bwDialog::alwaysFalse() { return false; }

// The rectangle is stored twice: the base copy stays as the unscaled size from which
// setDialogScale works, while x, y, w and h hold the current one. The item list stays null here;
// createDialog attaches it.
bwDialog::bwDialog(bwDialog* parentDialog, int dialogId, const char* titleText, int px, int py, int pw, int ph)
    : parent(parentDialog), x(px), y(py), w(pw), h(ph), id(dialogId), baseX(px), baseY(py), baseW(pw), baseH(ph)
{
    copyItemText(title, sizeof title, titleText);
}

namespace {

bool validSlot(int n) { return n >= 0 && n < kDialogTableSize; }

// Takes the lowest empty slot, so the number of a freed dialog or menu is soon given out again.
// Anything that remembers a number must therefore be cleaned up when its slot is freed.
template <typename T>
int firstFreeSlot(T* const* table)
{
    for (int n = 0; n < kDialogTableSize; n++)
        if (!table[n]) return n;
    return -1;
}

// The range test lets callers pass any item's texture: the shared number 1070 lies outside the
// reserved range and is ignored, since other bitmap items may still use it.
void releaseBitmapNumber(int texture)
{
    if (texture >= kBitmapTextureFirst && texture <= kBitmapTextureLast) bitmapTextureFlags[texture] = 0;
}

// Each block goes back to the allocator it came from: pixels and strings to free, the records to
// delete. Code that fills the folder and file names must therefore allocate them with malloc or
// strdup. The caller removes the item from its list and drops other pointers to it.
void freeItem(DialogItem* item)
{
    if (item->image) {
        std::free(item->image->pixels);
        delete item->image;
    }
    if (item->list) {
        for (int k = 0; k < item->list->lineCount; k++) std::free(item->list->lines[k]);
        delete item->list;
    }
    if (item->file) {
        for (int k = 0; k < item->file->folderCount; k++) std::free(item->file->folders[k]);
        for (int k = 0; k < item->file->fileCount; k++) std::free(item->file->files[k]);
        delete item->file;
    }
    delete item;
}

// Works together with destroyMenuEntry, which calls back here for a sub-menu, so a whole tree is
// freed depth first. All 512 entries can be visited whatever the count is, because unused ones
// hold null pointers.
void freeMenuRecord(Menu* menu)
{
    if (!menu) return;
    if (menu->entries)
        for (int k = 0; k < kMenuMaxEntries; k++) destroyMenuEntry(&menu->entries[k]);
    delete[] menu->entries;
    delete menu;
}

}  // namespace

bwDialog* dialogAt(int n) { return validSlot(n) ? dialogTable[n] : nullptr; }
Menu* menuAt(int n) { return validSlot(n) ? menuTable[n] : nullptr; }
Menu* menuBarAt(int n) { return validSlot(n) ? menuBarTable[n] : nullptr; }

// The lookup tests only the dialog and the position: a dialog in the table is expected to have an
// item list, which createDialog gives it before storing it.
DialogItem* dialogItemAt(int n, int item)
{
    bwDialog* dialog = dialogAt(n);
    if (!dialog || item < 0 || item >= dialog->items->count) return nullptr;
    return dialog->items->items[item];
}

int createDialog(const char* title, int x, int y, int w, int h)
{
    int n = firstFreeSlot(dialogTable);
    if (n < 0) return -1;
    bwDialog* dialog = new bwDialog(nullptr, 0, title, x, y, w, h);
    dialog->items = new DialogItemList;
    dialog->items->dialog = dialog;
    dialogTable[n] = dialog;
    return n;
}

namespace {

// The full-list test comes before the allocation, so a refusal has nothing to undo. Items go in at
// the end, and nothing here removes a single one, so a position stays valid until the dialog is
// freed.
DialogItem* appendItem(DialogItemList* list, int kind, int id, const char* text, int x, int y, int w, int h)
{
    if (list->count >= kDialogMaxItems) return nullptr;
    DialogItem* item = new DialogItem;
    item->owner = list;
    item->x = item->baseX = x;
    item->y = item->baseY = y;
    item->w = item->baseW = w;
    item->h = item->baseH = h;
    copyItemText(item->text, sizeof item->text, text);
    item->id = id;
    item->kind = kind;
    list->items[list->count++] = item;
    return item;
}

}  // namespace

int addDialogItem(int n, int kind, int id, const char* text, int x, int y, int w, int h)
{
    bwDialog* dialog = dialogAt(n);
    if (!dialog) return -1;
    // Read before the append, which raises the count: with 3 items in the list the new one gets
    // position 3.
    int position = dialog->items->count;
    return appendItem(dialog->items, kind, id, text, x, y, w, h) ? position : -1;
}

void initButtonItem(DialogItemList* list, int id, const char* text, int x, int y, int w, int h)
{
    appendItem(list, kItemButton, id, text, x, y, w, h);
}

void initStaticTextItem(DialogItemList* list, int id, const char* text, int x, int y, int w, int h)
{
    if (DialogItem* item = appendItem(list, kItemStaticText, id, text, x, y, w, h)) item->changed = 1;
}

int addStaticText(int dlg, const char* text, int x, int y, int w, int h)
{
    int k = addDialogItem(dlg, kItemStaticText, -1, text, x, y, w, h);
    if (k >= 0) dialogItemAt(dlg, k)->changed = 1;
    return k;
}

// The starting text goes into the editable content, and the item's common text field stays empty.
int addTextCtrl(int dlg, int id, const char* text, int multi, int x, int y, int w, int h)
{
    int k = addDialogItem(dlg, kItemTextCtrl, id, "", x, y, w, h);
    if (k < 0) return -1;
    DialogItem* item = dialogItemAt(dlg, k);
    copyItemText(item->content, sizeof item->content, text);
    // Measured on the stored copy, not on the argument: a text of 5000 bytes is cut to 4095, and
    // the caret must stand at 4095, inside the buffer.
    item->caret = int32_t(std::strlen(item->content));
    item->multiLine = multi ? 1 : 0;
    return k;
}

int addCheckBox(int dlg, int id, const char* text, int x, int y, int w, int h)
{
    return addDialogItem(dlg, kItemCheckBox, id, text, x, y, w, h);
}

int addStaticBox(int dlg, const char* text, int x, int y, int w, int h)
{
    return addDialogItem(dlg, kItemStaticBox, -1, text, x, y, w, h);
}

// A bitmap holds at most as many pixels as the image decoders accept
// (8192 x 8192): a larger one is refused before anything is allocated.
int addBitmapItem(int dlg, int x, int y, int w, int h)
{
    if (!dialogAt(dlg) || !productWithin({w, h}, kImageMaxPixels)) return -1;
    DialogImage* image = new DialogImage;
    image->width = w;
    image->height = h;
    // The extra pixel keeps the request above zero bytes, so a null result means that memory ran
    // out. A 2 x 2 image asks for 5 x 4 = 20 zeroed bytes.
    image->pixels = static_cast<uint8_t*>(std::calloc(size_t(w) * size_t(h) + 1, 4));
    if (!image->pixels) {
        delete image;
        return -1;
    }
    int k = addDialogItem(dlg, kItemBitmap, -1, "", x, y, w, h);
    if (k < 0) {
        std::free(image->pixels);
        delete image;
        return -1;
    }
    DialogItem* item = dialogItemAt(dlg, k);
    item->image = image;
    // The shared number is the fallback, kept when the loop finds no free one. With no numbers
    // marked by fonts, the first 50 living bitmap items get 1800 to 1849 and the 51st gets 1070.
    item->texture = kSharedBitmapTexture;
    for (int t = kBitmapTextureFirst; t <= kBitmapTextureLast; t++)
        if (!bitmapTextureFlags[t]) {
            bitmapTextureFlags[t] = 1;
            item->texture = t;
            break;
        }
    return k;
}

int addButton(int dlg, int id, const char* text, int x, int y, int w, int h)
{
    return addDialogItem(dlg, kItemButton, id, text, x, y, w, h);
}

int addSlider(int dlg, int id, int value, int a, int b, int x, int y, int w, int h)
{
    int k = addDialogItem(dlg, kItemSlider, id, "", x, y, w, h);
    if (k < 0) return -1;
    DialogItem* item = dialogItemAt(dlg, k);
    item->value = value;
    item->minimum = a;
    item->maximum = b;
    return k;
}

namespace {

// An item whose kind carries a record of its own (file controls, list boxes):
// the record is made first, so that a refused item leaves nothing behind.
template <typename Data>
int addItemWithData(int dlg, int kind, int id, int multi, int x, int y, int w, int h, Data* DialogItem::*field)
{
    if (!dialogAt(dlg)) return -1;
    Data* data = new Data;
    data->multi = multi ? 1 : 0;
    int k = addDialogItem(dlg, kind, id, "", x, y, w, h);
    // The dialog number was tested before the record was allocated, so the refusal handled here is
    // that of a full item list.
    if (k < 0) {
        delete data;
        return -1;
    }
    dialogItemAt(dlg, k)->*field = data;
    return k;
}

}  // namespace

int addFileCtrl(int dlg, int id, int multi, int x, int y, int w, int h)
{
    return addItemWithData(dlg, kItemFileCtrl, id, multi, x, y, w, h, &DialogItem::file);
}

int addListBox(int dlg, int id, int multi, int x, int y, int w, int h)
{
    return addItemWithData(dlg, kItemListBox, id, multi, x, y, w, h, &DialogItem::list);
}

int addGauge(int dlg, int id, int range, int x, int y, int w, int h)
{
    int k = addDialogItem(dlg, kItemGauge, id, "", x, y, w, h);
    if (k < 0) return -1;
    DialogItem* item = dialogItemAt(dlg, k);
    item->range = range;
    item->gaugeValue = 0;
    return k;
}

// lastPage is itself a page, hence the inclusive loop. A font with base 1798 and last page 3 uses
// 1798 to 1801 and marks only 1800 and 1801; the range test also keeps the index inside the flag
// array.
void markFontTextureNumbers(const BitmapFont* font)
{
    for (int p = 0; p <= font->lastPage; p++) {
        int n = font->textureBase + p;
        if (n >= kBitmapTextureFirst && n <= kBitmapTextureLast) bitmapTextureFlags[n] = 1;
    }
}

// Expects a source of exactly the image's own size and does no scaling; bytes beyond the needed
// count are ignored. On failure neither the pixels nor the changed byte are touched.
bool setBitmapPixels(DialogItem* item, const uint8_t* pixels, int64_t sourceBytes)
{
    if (!item || item->kind != kItemBitmap || !item->image || !pixels) return false;
    int64_t need = int64_t(item->image->width) * item->image->height * 4;
    if (sourceBytes < need) return false;
    std::memcpy(item->image->pixels, pixels, size_t(need));
    item->changed = 1;
    return true;
}

// The source length is not passed, so the caller must guarantee sw x sh x 4 readable bytes.
bool setDialogItemBitmap(DialogItem* item, const uint8_t* source, int sw, int sh)
{
    if (!item || item->kind != kItemBitmap || !source || sw < 1 || sh < 1) return false;
    DialogImage* image = item->image;
    if (image && image->pixels && image->width > 0 && image->height > 0) {
        const int64_t bw = image->width, bh = image->height;
        for (int64_t j = 0; j < bh; j++) {
            const int64_t sy = j * sh / bh;
            uint8_t* row = image->pixels + size_t(j * bw * 4);
            for (int64_t k = 0; k < bw; k++) {
                // Integer division repeats or skips source pixels: from width 2 to width 4, k = 0,
                // 1, 2, 3 gives 0, 0, 1, 1. As k stays below bw, the result stays below sw. The
                // 64-bit operands keep the product from overflowing.
                const int64_t sx = k * sw / bw;
                std::memcpy(row + k * 4, source + size_t((sy * sw + sx) * 4), 4);
            }
        }
    }
    item->changed = 1;
    return true;
}

// The list box keeps its own copy of the text, and a null text becomes an empty line. The count
// rises only once the copy exists, so the lines below lineCount are non-null.
int appendListBoxLine(DialogItem* item, const char* text)
{
    if (!item || !item->list || item->list->lineCount >= kListBoxMaxLines) return -1;
    char* copy = strdup(text ? text : "");
    if (!copy) return -1;
    item->list->lines[item->list->lineCount] = copy;
    item->changed = 1;
    return item->list->lineCount++;
}

void clearListBox(DialogItem* item)
{
    if (!item || !item->list) return;
    for (int k = 0; k < item->list->lineCount; k++) {
        std::free(item->list->lines[k]);
        item->list->lines[k] = nullptr;
    }
    // Flags, scroll position and selection refer to line indexes, so they are reset with the
    // lines; otherwise new lines would inherit the old selection.
    std::memset(item->list->selectedFlags, 0, sizeof item->list->selectedFlags);
    item->list->lineCount = 0;
    item->list->firstLine = 0;
    item->list->selected = -1;
    item->changed = 1;
}

namespace {

// A scaled position or size, saturated to the int range (scripts give any
// base and any scale; NaN gives 0).
int32_t saturatedInt(float v)
{
    if (v != v) return 0;
    // Converting a float outside the int range is undefined in C++, so both ends are tested first.
    // The upper bound is 2^31 because INT32_MAX has no exact float; the largest float below it,
    // 2147483520, still converts.
    if (!(v > -2147483648.0f)) return INT32_MIN;
    if (!(v < 2147483648.0f)) return INT32_MAX;
    return int32_t(v);
}

int32_t scaledInt(int base, float scale) { return saturatedInt(float(base) * scale); }

}  // namespace

// Works from the base rectangles each time, so repeated calls do not build up: a base width of 25
// gives 30 at scale 1.2, and a later scale of 1.5 gives 37 (37.5 truncated), not 45.
void setDialogScale(bwDialog* dialog, float s)
{
    dialog->layoutScale = s >= 0.1f ? s : 0.1f;  // NaN too
    float scale = dialog->layoutScale;
    DialogItemList* list = dialog->items;
    for (int k = 0; k < list->count; k++) {
        DialogItem* item = list->items[k];
        item->x = scaledInt(item->baseX, scale);
        item->y = scaledInt(item->baseY, scale);
        item->w = scaledInt(item->baseW, scale);
        item->h = scaledInt(item->baseH, scale);
    }
    dialog->w = scaledInt(dialog->baseW, scale);
    dialog->h = scaledInt(dialog->baseH, scale);
}

// Sizes set by a script may be any int: the centre is worked out in 64 bits
// (it then always fits an int).
void centreDialog(bwDialog* dialog, int screenW, int screenH)
{
    dialog->x = dialog->baseX = int32_t((int64_t(screenW) - dialog->w) / 2);
    dialog->y = dialog->baseY = int32_t((int64_t(screenH) - dialog->h) / 2);
}

// Only the space left is offered to the copy: with 4090 bytes used, 6 remain, so 5 characters and
// the terminator fit and the rest is cut. The caret moves to the new end.
void appendTextCtrlString(DialogItem* item, const char* text)
{
    size_t used = std::strlen(item->content);
    copyItemText(item->content + used, sizeof item->content - used, text);
    item->caret = int32_t(std::strlen(item->content));
    item->changed = 1;
}

// Empties the field and then appends, so `text` must not point into the item's own content: it
// would already be empty when copied.
void setTextCtrlString(DialogItem* item, const char* text)
{
    item->content[0] = 0;
    appendTextCtrlString(item, text);
}

bool freeDialog(int n)
{
    bwDialog* dialog = dialogAt(n);
    if (!dialog) return false;
    // Slot numbers are reused, so events left behind would fire for the next dialog that gets this
    // number.
    removeDialogEvents(dialogEventList, n);
    DialogItemList* list = dialog->items;
    for (int k = 0; k < list->count; k++) {
        DialogItem* item = list->items[k];
        if (item->kind == kItemBitmap) releaseBitmapNumber(item->texture);
        // The focus is a bare pointer to an item and would dangle once the item is deleted.
        if (windowingState.focusedItem == item) windowingState.focusedItem = nullptr;
        freeItem(item);
    }
    delete list;
    delete dialog;
    dialogTable[n] = nullptr;
    if (messageBoxDialog == n) messageBoxDialog = -1;
    return true;
}

void freeAllDialogs()
{
    for (int n = 0; n < kDialogTableSize; n++) freeDialog(n);
}

void initMenuEntry(MenuEntry* entry)
{
    entry->text = nullptr;
    entry->id = -1;
    entry->subMenu = nullptr;
    entry->enabled = 1;
}

// Keeps an existing entry block but overwrites its pointers without freeing them, so texts and
// sub-menus it still owns must be destroyed beforehand.
void initMenu(Menu* menu)
{
    if (!menu->entries) menu->entries = new MenuEntry[kMenuMaxEntries];
    for (int k = 0; k < kMenuMaxEntries; k++) initMenuEntry(&menu->entries[k]);
    menu->count = 0;
    menu->isBar = 0;
    menu->shown = 0;
    menu->droppedLeft = 0;
}

// Leaves the text and sub-menu pointers null, so a second call on the same entry does nothing.
void destroyMenuEntry(MenuEntry* entry)
{
    std::free(entry->text);
    entry->text = nullptr;
    // A sub-menu is owned by the entry that opens it; the menu table's slot
    // of that sub-menu is cleared too so that it is never freed twice.
    if (Menu* sub = entry->subMenu) {
        entry->subMenu = nullptr;
        for (int n = 0; n < kDialogTableSize; n++)
            if (menuTable[n] == sub) menuTable[n] = nullptr;
        freeMenuRecord(sub);
    }
}

int createMenu()
{
    int n = firstFreeSlot(menuTable);
    if (n < 0) return -1;
    Menu* menu = new Menu;
    initMenu(menu);
    menuTable[n] = menu;
    return n;
}

// Bars have a table of their own, so a menu and a menu bar can both have number 0.
int createMenuBar()
{
    int n = firstFreeSlot(menuBarTable);
    if (n < 0) return -1;
    Menu* menu = new Menu;
    initMenu(menu);
    menu->isBar = 1;
    menuBarTable[n] = menu;
    return n;
}

bool menuAppendEntry(Menu* menu, int id, const char* text)
{
    if (!menu || menu->count >= kMenuMaxEntries) return false;
    MenuEntry* entry = &menu->entries[menu->count];
    entry->id = id;
    entry->text = strdup(text ? text : "");
    menu->count++;
    return true;
}

namespace {

// Asked with the future sub-menu as the tree. If A already opens B, adding A under B finds B
// inside A and is refused; adding a menu to itself is caught by the first comparison.
bool treeContains(const Menu* tree, const Menu* menu)
{
    if (tree == menu) return true;
    for (int k = 0; k < tree->count; k++)
        if (tree->entries[k].subMenu && treeContains(tree->entries[k].subMenu, menu)) return true;
    return false;
}

// Whether an entry of any living menu already opens `menu`.
bool hasOwner(const Menu* menu)
{
    for (Menu** table : {menuTable, menuBarTable})
        for (int n = 0; n < kDialogTableSize; n++) {
            const Menu* owner = table[n];
            if (!owner) continue;
            for (int k = 0; k < owner->count; k++)
                if (owner->entries[k].subMenu == menu) return true;
        }
    return false;
}

}  // namespace

bool menuAppendSubMenuEntry(Menu* menu, Menu* subMenu, const char* text)
{
    // An entry owns the sub-menu it opens and frees it with itself: a menu
    // opened by two entries, or a circle of menus, would be freed twice and
    // walked for ever, so both are refused.
    if (!menu || !subMenu || menu->count >= kMenuMaxEntries) return false;
    if (treeContains(subMenu, menu) || hasOwner(subMenu)) return false;
    if (!menuAppendEntry(menu, -1, text)) return false;
    // menuAppendEntry has already raised the count, so the new entry is the one before it.
    menu->entries[menu->count - 1].subMenu = subMenu;
    return true;
}

// Goes through the sub-menus too and changes every match it reaches. An entry that matches is not
// descended into, so disabling it leaves the entries of its sub-menu as they are.
void setMenuEntryEnabled(Menu* menu, int id, bool enabled)
{
    for (int k = 0; k < menu->count; k++) {
        MenuEntry* entry = &menu->entries[k];
        if (entry->id == id) entry->enabled = enabled ? 1 : 0;
        else if (entry->subMenu) setMenuEntryEnabled(entry->subMenu, id, enabled);
    }
}

namespace {

// A menu may be the sub-menu of an entry of another menu: freeing it detaches
// it from every entry that opens it, so that entry does not free it again.
void detachSubMenu(Menu* menu)
{
    auto detachIn = [menu](Menu* owner) {
        if (!owner || owner == menu) return;
        for (int k = 0; k < owner->count; k++)
            if (owner->entries[k].subMenu == menu) owner->entries[k].subMenu = nullptr;
    };
    for (int n = 0; n < kDialogTableSize; n++) {
        detachIn(menuTable[n]);
        detachIn(menuBarTable[n]);
    }
}

bool freeFromTable(Menu** table, int n)
{
    if (!validSlot(n) || !table[n]) return false;
    Menu* menu = table[n];
    // The slot is emptied first, so the walk in detachSubMenu no longer meets this menu. Detaching
    // must come before the free, while owning entries can still be matched by its address.
    table[n] = nullptr;
    detachSubMenu(menu);
    freeMenuRecord(menu);
    return true;
}

}  // namespace

bool freeMenu(int n) { return freeFromTable(menuTable, n); }
bool freeMenuBar(int n) { return freeFromTable(menuBarTable, n); }

// Freeing a menu also empties the slots of its sub-menus. If menu 0 opens menu 5, both go in the
// first step, and the later call for 5 finds an empty slot and returns false.
void freeAllMenus()
{
    for (int n = 0; n < kDialogTableSize; n++) freeMenu(n);
}

void freeAllMenuBars()
{
    for (int n = 0; n < kDialogTableSize; n++) freeMenuBar(n);
}

// The caller owns the returned copy and releases it with free. The input is altered only after the
// allocation succeeds, so a null result leaves it as it was. A width or height of zero or less
// gives an empty copy, not null.
uint8_t* keyToolbarImage(uint8_t* pixels, int w, int h)
{
    size_t count = size_t(w > 0 ? w : 0) * size_t(h > 0 ? h : 0);
    uint8_t* grey = static_cast<uint8_t*>(std::malloc(count * 4 + 1));
    if (!grey) return nullptr;
    for (size_t k = 0; k < count; k++) {
        uint8_t* p = pixels + k * 4;
        p[3] = (p[0] == 192 && p[1] == 192 && p[2] == 192) ? 0 : 255;
        grey[k * 4] = grey[k * 4 + 1] = grey[k * 4 + 2] = 128;
        grey[k * 4 + 3] = p[3];
    }
    return grey;
}

int newMessageBox(const char* title, const char* message, int engineScreenWidth, int engineScreenHeight,
                  float desktopScale)
{
    WindowingState& ws = windowingState;
    // A very long message: its width and line height are held at 2^28 so
    // that the sums below stay in the int range.
    constexpr int kMessageBoxMaxSide = 1 << 28;
    int e = std::clamp(saturatedInt(measureFontString(&ws.dialogFont, message) * ws.dialogTextScale * 0.9f), 0,
                       kMessageBoxMaxSide);
    int t = std::clamp(saturatedInt(float(ws.dialogFont.glyphHeight) * ws.dialogTextScale), 0, kMessageBoxMaxSide);
    // Reserves a second line of height when the text is wider than half the screen. On a width of
    // 800 with e = 500 and t = 16, 400 < 500 gives c = 32, and the dialog is 500 x 112 before
    // scaling.
    int c = engineScreenWidth / 2 < e ? 2 * t : t;
    int n = createDialog(title, 0, 0, e, c + 80);
    if (n < 0) return -1;
    bwDialog* dialog = dialogTable[n];
    initStaticTextItem(dialog->items, -1, message, 20, 10, e - 40, c);
    initButtonItem(dialog->items, kMessageBoxButtonId, "Ok", 25, c + 40, e - 50, 20);
    setDialogScale(dialog, 1.2f * desktopScale);
    centreDialog(dialog, engineScreenWidth, engineScreenHeight);
    addDialogEvent(dialogEventList, n, kMessageBoxButtonId, "MessageBoxHandlingEvents");
    messageBoxDialog = n;
    // Forgets the id of an earlier event, so the handler cannot take an old press of the button
    // for one on this box.
    messageId = -1;
    return n;
}

// Meant to be run as an event function: runDialogEvents has then set messageId to the button's id.
// Returns 1 only when it closed the box, and 0 for another id or when no box is open.
int messageBoxHandlingEvents()
{
    if (messageId != kMessageBoxButtonId || !dialogAt(messageBoxDialog)) return 0;
    freeDialog(messageBoxDialog);
    messageBoxDialog = -1;
    return 1;
}

bool messageBoxActive() { return dialogAt(messageBoxDialog) != nullptr; }

bool addDialogEvent(std::vector<DialogEvent>& list, int dialog, int id, const char* function)
{
    // A name that is too long is refused, not cut, since a shortened name would call a different
    // function or none. With 256 bytes, 255 characters are the longest that fit.
    if (!function || std::strlen(function) >= kEventFunctionBytes) return false;
    DialogEvent event;
    event.dialog = dialog;
    event.id = id;
    copyItemText(event.function, sizeof event.function, function);
    list.push_back(event);
    return true;
}

void removeDialogEvents(std::vector<DialogEvent>& list, int dialog)
{
    std::erase_if(list, [dialog](const DialogEvent& e) { return e.dialog == dialog; });
}

int runDialogEvents(int dialog, int result, const std::function<bool(const char*)>& run)
{
    // The functions may free this dialog or others and so change the list:
    // the pass walks the events as they were when it began.
    std::vector<DialogEvent> snapshot = dialogEventList;
    int ran = 0;
    for (const DialogEvent& event : snapshot) {
        if (event.dialog != dialog || event.id != result) continue;
        // Set before the call so that the function can read which id it runs for. The value
        // remains after the pass.
        messageId = event.id;
        if (run(event.function)) ran++;
    }
    return ran;
}

// The records are freed while the tables still point to them; clearing the tables first would leak
// them. Texture flags are not wiped as a whole: freeing the bitmap items gives theirs back, and
// numbers marked for fonts stay taken.
void resetDialogTables()
{
    freeAllDialogs();
    freeAllMenus();
    freeAllMenuBars();
    std::memset(dialogTable, 0, sizeof dialogTable);
    std::memset(menuTable, 0, sizeof menuTable);
    std::memset(menuBarTable, 0, sizeof menuBarTable);
    dialogEventList.clear();
    menuEventList.clear();
    contextMenuEventList.clear();
    toolbarEventList.clear();
    messageBoxDialog = -1;
    windowingState.focusedItem = nullptr;
}
