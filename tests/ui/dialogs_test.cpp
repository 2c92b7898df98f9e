// The dialog records and tables: item creation and scaling, menus and their
// sub-menus, the toolbar image, bitmap texture numbers, the message box, the
// event lists and the table limits.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ui/dialogs.h"

namespace {

// Checks the records behind the dialogs directly, without drawing a frame. Creation calls hand out
// the lowest numbers of global tables, and those numbers are then used to look up records, fill
// them, free them and run their events. Dialogs, menus, bitmap texture numbers, the event list and
// windowingState all outlive a single test, so the tables are reset before and after each one; the
// numbers expected below, such as 0 for the first dialog, depend on that. Much of what is checked
// is what remains after a refusal or a free.
struct DialogsTest : ::testing::Test {
    void SetUp() override { resetDialogTables(); }
    void TearDown() override { resetDialogTables(); }
};

TEST_F(DialogsTest, ScalingStartsFromTheBaseRectanglesAndKeepsThePosition)
{
    int d = createDialog("Settings", 40, 50, 200, 100);
    ASSERT_GE(d, 0);
    int k = addButton(d, 7, "Go", 10, 20, 25, 33);
    ASSERT_EQ(k, 0);
    bwDialog* dialog = dialogAt(d);
    DialogItem* item = dialogItemAt(d, k);

    // Each result is the base value times the scale, truncated: 25 x 1.5 = 37.5 gives 37 and 33 x
    // 1.5 = 49.5 gives 49.
    setDialogScale(dialog, 1.5f);
    EXPECT_EQ(item->w, 37);  // 37.5 truncated
    EXPECT_EQ(item->h, 49);
    EXPECT_EQ(dialog->w, 300);

    // A scale below 0.1 is raised to 0.1, so x = 10 x 0.1 = 1 and the width 2.5 becomes 2.
    setDialogScale(dialog, 0.05f);
    EXPECT_FLOAT_EQ(dialog->layoutScale, 0.1f);
    EXPECT_EQ(item->x, 1);
    EXPECT_EQ(item->w, 2);

    // Back to 1.5: the same values as the first time, nothing accumulated.
    setDialogScale(dialog, 1.5f);
    // Scaling the current width instead of the base would turn 2 into 2 x 15 = 30 here, because
    // the truncated part is lost.
    EXPECT_EQ(item->w, 37);
    EXPECT_EQ(item->x, 15);
    EXPECT_EQ(dialog->x, 40);
    EXPECT_EQ(dialog->y, 50);
}

// Sizes a script set to the ends of the int range, and huge, infinite or NaN
// scales: the centre and the scaled rectangles saturate to the int range
// instead of wrapping (the sanitizer build checks the arithmetic); a NaN
// scale is taken as the smallest scale.
TEST_F(DialogsTest, CentringAndScalingSaturateHostileSizesAndScales)
{
    // The position is half of the screen size minus the dialog size. That difference can reach
    // 2^32 - 1, which needs a type wider than int, while its half fits an int again.
    struct Centre {
        int w, h, screenW, screenH, x, y;
    } const centres[] = {
        {INT_MIN, INT_MIN, 1000, 800, 1073742324, 1073742224},       // (1000 + 2^31) / 2
        {INT_MAX, INT_MAX, 0, 0, -1073741823, -1073741823},          // -(2^31 - 1) / 2, towards 0
        {INT_MIN, INT_MAX, INT_MAX, INT_MIN, INT_MAX, INT_MIN + 1},  // +-(2^32 - 1) / 2
        {200, 100, 1000, 800, 400, 350},
    };
    for (const Centre& c : centres) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        resetDialogTables();
        bwDialog* dialog = dialogAt(createDialog("Centre", 0, 0, 10, 10));
        ASSERT_NE(dialog, nullptr);
        // Written into the record directly, so the dialog is created with an ordinary size and
        // centreDialog alone meets the extreme one.
        dialog->w = c.w;
        dialog->h = c.h;
        centreDialog(dialog, c.screenW, c.screenH);
        EXPECT_EQ(dialog->x, c.x);
        EXPECT_EQ(dialog->y, c.y);
        // Centring also moves the base position, so it is not a temporary offset from the place
        // where the dialog was created.
        EXPECT_EQ(dialog->baseX, c.x);
        EXPECT_EQ(dialog->baseY, c.y);
    }

    const float inf = std::numeric_limits<float>::infinity();
    // The limits have to be applied before the conversion to int, since converting a float outside
    // the int range is undefined in C++. NaN needs care of its own: it compares false with
    // everything, so a plain test for a scale below the minimum would let it through.
    struct Scale {
        float scale;
        int w;      // of a dialog 200 wide
        int itemX;  // of an item at -30
        // INT_MAX becomes 2^31 when rounded to a float, and 0.1f is slightly more than 0.1, so the
        // smallest scale gives 214748368 and not 214748364.
        int bigW;   // of an item INT_MAX wide
    } const scales[] = {
        {1e30f, INT_MAX, INT_MIN, INT_MAX},
        {inf, INT_MAX, INT_MIN, INT_MAX},
        {-inf, 20, -3, 214748368},  // below the smallest scale: 0.1
        {std::numeric_limits<float>::quiet_NaN(), 20, -3, 214748368},
        {1.5f, 300, -45, INT_MAX},
    };
    for (const Scale& c : scales) {
        SCOPED_TRACE(c.scale);
        resetDialogTables();
        const int n = createDialog("Scale", 0, 0, 200, 100);
        bwDialog* dialog = dialogAt(n);
        ASSERT_NE(dialog, nullptr);
        ASSERT_EQ(addButton(n, 1, "a", -30, 0, 10, 10), 0);
        ASSERT_EQ(addButton(n, 2, "b", 0, 0, INT_MAX, 10), 1);
        setDialogScale(dialog, c.scale);
        EXPECT_EQ(dialog->w, c.w);
        EXPECT_EQ(dialogItemAt(n, 0)->x, c.itemX);
        EXPECT_EQ(dialogItemAt(n, 1)->w, c.bigW);
    }
}

TEST_F(DialogsTest, ItemsTakeTheFieldsOfTheirKind)
{
    int d = createDialog("All", 0, 0, 400, 300);
    // The return value is the item's position in the dialog, counted in order of creation. It is
    // unrelated to the id passed in, which is what events and drawing results use.
    EXPECT_EQ(addStaticText(d, "label", 0, 0, 10, 10), 0);
    EXPECT_EQ(addTextCtrl(d, 3, "abc", 1, 0, 0, 10, 10), 1);
    EXPECT_EQ(addSlider(d, 4, 5, 1, 9, 0, 0, 10, 10), 2);
    EXPECT_EQ(addListBox(d, 5, 1, 0, 0, 10, 10), 3);
    EXPECT_EQ(addGauge(d, 6, 50, 0, 0, 10, 10), 4);
    EXPECT_EQ(addFileCtrl(d, 8, 0, 0, 0, 10, 10), 5);

    // A static text has no id of its own and gets -1, the value that drawDialog also returns when
    // no item reports.
    EXPECT_EQ(dialogItemAt(d, 0)->id, -1);
    EXPECT_EQ(dialogItemAt(d, 0)->changed, 1);
    DialogItem* text = dialogItemAt(d, 1);
    EXPECT_STREQ(text->content, "abc");
    // The caret is placed behind the initial text and moves along when text is appended, from 3 to
    // 5 here.
    EXPECT_EQ(text->caret, 3);
    EXPECT_EQ(text->multiLine, 1);
    appendTextCtrlString(text, "de");
    EXPECT_STREQ(text->content, "abcde");
    EXPECT_EQ(text->caret, 5);
    setTextCtrlString(text, "x");
    EXPECT_STREQ(text->content, "x");
    EXPECT_EQ(dialogItemAt(d, 2)->minimum, 1);
    EXPECT_EQ(dialogItemAt(d, 2)->maximum, 9);
    EXPECT_EQ(dialogItemAt(d, 3)->list->selected, -1);
    EXPECT_EQ(dialogItemAt(d, 4)->range, 50);
    ASSERT_NE(dialogItemAt(d, 5)->file, nullptr);
    EXPECT_EQ(dialogItemAt(d, 5)->file->patternCount, 0);
    // One past the last item gives null, and adding to an unused or negative dialog number gives
    // -1, so bad numbers from a caller end in a result and not in an access outside the tables.
    EXPECT_EQ(dialogItemAt(d, 6), nullptr);
    EXPECT_EQ(addButton(d + 1, 1, "none", 0, 0, 1, 1), -1);  // an empty dialog number
    EXPECT_EQ(addButton(-3, 1, "none", 0, 0, 1, 1), -1);
}

TEST_F(DialogsTest, LongTextsAreCutToTheirFields)
{
    std::string huge(10000, 'q');
    int d = createDialog(huge.c_str(), 0, 0, 1, 1);
    // The text is cut one byte short of the field, which leaves room for the terminator.
    EXPECT_EQ(std::string(dialogAt(d)->title).size(), size_t(kDialogTitleBytes - 1));
    int k = addTextCtrl(d, 1, huge.c_str(), 0, 0, 0, 1, 1);
    DialogItem* item = dialogItemAt(d, k);
    EXPECT_EQ(std::string(item->content).size(), size_t(kItemTextBytes - 1));
    // Appending to a full field adds nothing, not even a part of the new text.
    appendTextCtrlString(item, "more");
    EXPECT_EQ(std::string(item->content).size(), size_t(kItemTextBytes - 1));
}

// A bitmap larger than the image decoders accept (2^26 pixels, 8192 x 8192)
// or with a negative side is refused before anything is allocated: no item,
// no texture number. The limit itself is accepted.
TEST_F(DialogsTest, BitmapsPastThePixelLimitAreRefused)
{
    const int d = createDialog("Bitmaps", 0, 0, 100, 100);
    // The sizes aim at different ways to miss the limit. 65536 x 65536 is 2^32, which is 0 in 32
    // bits, so the product has to be formed in a wider type; 8193 x 8192 is just 8192 pixels over.
    // INT_MIN twice has a positive product, so the sides need a sign check of their own.
    struct Case {
        int w, h;
    } const refused[] = {{INT_MAX, INT_MAX}, {65536, 65536}, {8193, 8192}, {(1 << 26) + 1, 1},
                         {1, (1 << 26) + 1}, {-1, 1},        {1, -1},      {INT_MIN, INT_MIN}};
    for (const Case& c : refused) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        EXPECT_EQ(addBitmapItem(d, 0, 0, c.w, c.h), -1);
        EXPECT_EQ(dialogAt(d)->items->count, 0);
        EXPECT_EQ(bitmapTextureFlags[kBitmapTextureFirst], 0);
    }
    // Exactly 2^26 pixels in a single row: the limit applies to the product, not to each side. At
    // 4 bytes a pixel this image takes 2^28 bytes.
    const int k = addBitmapItem(d, 0, 0, 1 << 26, 1);
    ASSERT_EQ(k, 0);
    EXPECT_EQ(dialogItemAt(d, k)->image->width, 1 << 26);
    // An empty bitmap is a valid item and takes the next position.
    EXPECT_EQ(addBitmapItem(d, 0, 0, 0, 0), 1);
}

TEST_F(DialogsTest, TablesRefuseAtTheirLimits)
{
    // The numbers must come out as 0, 1, 2 and so on, and the table must refuse once it is full
    // instead of reusing a slot in use.
    for (int n = 0; n < kDialogTableSize; n++) ASSERT_EQ(createDialog("d", 0, 0, 1, 1), n);
    EXPECT_EQ(createDialog("one too many", 0, 0, 1, 1), -1);
    for (int k = 0; k < kDialogMaxItems; k++) ASSERT_EQ(addButton(0, k, "b", 0, 0, 1, 1), k);
    EXPECT_EQ(addButton(0, 999, "b", 0, 0, 1, 1), -1);
    EXPECT_EQ(addBitmapItem(0, 0, 0, 2, 2), -1);  // the full list also refuses a bitmap, and keeps no number
    EXPECT_EQ(bitmapTextureFlags[kBitmapTextureFirst], 0);

    // Goes into dialog 1, because dialog 0 has just been filled with buttons.
    int list = addListBox(1, 2, 0, 0, 0, 10, 10);
    DialogItem* box = dialogItemAt(1, list);
    for (int k = 0; k < kListBoxMaxLines; k++) ASSERT_EQ(appendListBoxLine(box, "line"), k);
    EXPECT_EQ(appendListBoxLine(box, "one too many"), -1);
    clearListBox(box);
    EXPECT_EQ(box->list->lineCount, 0);

    int m = createMenu();
    Menu* menu = menuAt(m);
    for (int k = 0; k < kMenuMaxEntries; k++) ASSERT_TRUE(menuAppendEntry(menu, k, "e"));
    EXPECT_FALSE(menuAppendEntry(menu, 1000, "e"));
    // Starts at 1 since the menu made above already holds number 0. Menus and menu bars are
    // counted apart from dialogs, so both can still be created while the dialog table is full.
    for (int n = 1; n < kDialogTableSize; n++) ASSERT_EQ(createMenu(), n);
    EXPECT_EQ(createMenu(), -1);
    EXPECT_EQ(createMenuBar(), 0);
}

TEST_F(DialogsTest, EnablingFollowsSubMenusAndMatchesEveryDepth)
{
    int top = createMenu(), sub = createMenu();
    ASSERT_TRUE(menuAppendEntry(menuAt(top), 5, "Open"));
    ASSERT_TRUE(menuAppendSubMenuEntry(menuAt(top), menuAt(sub), "More"));
    ASSERT_TRUE(menuAppendEntry(menuAt(sub), 5, "Open too"));
    ASSERT_TRUE(menuAppendEntry(menuAt(sub), 6, "Other"));

    // One call reaches the entries with id 5 in the menu and in its sub-menu, and does not stop at
    // the first match. Entry 6 shows that the others are left alone.
    setMenuEntryEnabled(menuAt(top), 5, false);
    EXPECT_EQ(menuAt(top)->entries[0].enabled, 0);
    EXPECT_EQ(menuAt(sub)->entries[0].enabled, 0);
    EXPECT_EQ(menuAt(sub)->entries[1].enabled, 1);
    EXPECT_EQ(menuAt(top)->entries[1].enabled, 1);  // the sub-menu's own entry has id -1

    // An entry that opens a sub-menu can be switched too, by the id -1 it was given; any other
    // entry with that id below this menu would match as well.
    setMenuEntryEnabled(menuAt(top), -1, false);
    EXPECT_EQ(menuAt(top)->entries[1].enabled, 0);
}

TEST_F(DialogsTest, SubMenusHaveOneOwnerAndNoCircle)
{
    int a = createMenu(), b = createMenu(), c = createMenu();
    ASSERT_TRUE(menuAppendSubMenuEntry(menuAt(a), menuAt(b), "b"));
    EXPECT_FALSE(menuAppendSubMenuEntry(menuAt(c), menuAt(b), "b again"));  // b has its owner
    // Menu a has no owner, so the one-owner rule would allow this and it is the check for circles
    // that must refuse it. In a circle, a walk through the sub-menus, as for enabling or freeing,
    // would have no end.
    EXPECT_FALSE(menuAppendSubMenuEntry(menuAt(b), menuAt(a), "a"));        // a circle
    EXPECT_FALSE(menuAppendSubMenuEntry(menuAt(a), menuAt(a), "itself"));

    // Freeing the sub-menu on its own detaches it from its owner; freeing the
    // owner then frees nothing twice.
    EXPECT_TRUE(freeMenu(b));
    // The owner's entry remains but its pointer is cleared, since it would otherwise refer to a
    // freed menu.
    EXPECT_EQ(menuAt(a)->entries[0].subMenu, nullptr);
    EXPECT_TRUE(freeMenu(a));

    // Freeing an owner frees its sub-menu and clears the sub-menu's number.
    int p = createMenu(), q = createMenu();
    ASSERT_TRUE(menuAppendSubMenuEntry(menuAt(p), menuAt(q), "q"));
    EXPECT_TRUE(freeMenu(p));
    EXPECT_EQ(menuAt(q), nullptr);
    // The number was emptied along with its owner, so a second free finds nothing and reports
    // false.
    EXPECT_FALSE(freeMenu(q));
}

TEST_F(DialogsTest, ToolbarKeyAndGreyCopy)
{
    // Three pixels: the exact key colour, one that differs by 1 in blue, and an unrelated one. The
    // alpha values 77, 0 and 40 are there to show that the incoming alpha is ignored: the key
    // colour becomes transparent and the rest opaque.
    uint8_t pixels[] = {192, 192, 192, 77, 192, 192, 191, 0, 10, 20, 30, 40};
    // The key is applied to the given pixels in place, while the grey copy is a new buffer that
    // belongs to the caller and is released with std::free.
    uint8_t* grey = keyToolbarImage(pixels, 3, 1);
    ASSERT_NE(grey, nullptr);
    const uint8_t expectKeyed[] = {192, 192, 192, 0, 192, 192, 191, 255, 10, 20, 30, 255};
    const uint8_t expectGrey[] = {128, 128, 128, 0, 128, 128, 128, 255, 128, 128, 128, 255};
    for (int i = 0; i < 12; i++) {
        EXPECT_EQ(pixels[i], expectKeyed[i]) << i;
        EXPECT_EQ(grey[i], expectGrey[i]) << i;
    }
    std::free(grey);
}

TEST_F(DialogsTest, BitmapItemsReserveTheirTextureNumbers)
{
    int d = createDialog("bitmaps", 0, 0, 10, 10);
    // Takes all 50 numbers of the bitmap range in ascending order.
    for (int k = 0; k < 50; k++) {
        int item = addBitmapItem(d, 0, 0, 2, 2);
        ASSERT_EQ(dialogItemAt(d, item)->texture, kBitmapTextureFirst + k);
    }
    // With the range used up the item is still created, but on the shared number. That number is
    // not marked as taken, so further items can fall back to it too.
    int extra = addBitmapItem(d, 0, 0, 2, 2);
    EXPECT_EQ(dialogItemAt(d, extra)->texture, kSharedBitmapTexture);
    EXPECT_EQ(bitmapTextureFlags[kSharedBitmapTexture], 0);

    // Pixels are copied only when the source holds w x h x 4 bytes.
    uint8_t source[16] = {1, 2, 3, 4};
    // A 2 x 2 bitmap needs 2 x 2 x 4 = 16 bytes; with 15 the call refuses instead of reading past
    // the end.
    EXPECT_FALSE(setBitmapPixels(dialogItemAt(d, 0), source, 15));
    EXPECT_TRUE(setBitmapPixels(dialogItemAt(d, 0), source, 16));
    EXPECT_EQ(dialogItemAt(d, 0)->image->pixels[3], 4);

    // Freeing the dialog gives its numbers back, so the next bitmap starts at the beginning of the
    // range again.
    EXPECT_TRUE(freeDialog(d));
    EXPECT_EQ(bitmapTextureFlags[kBitmapTextureFirst], 0);
    EXPECT_EQ(bitmapTextureFlags[kBitmapTextureLast], 0);
    int again = createDialog("again", 0, 0, 10, 10);
    EXPECT_EQ(dialogItemAt(again, addBitmapItem(again, 0, 0, 1, 1))->texture, kBitmapTextureFirst);
}

TEST_F(DialogsTest, ScriptFontPagesKeepTheirNumbersFromBitmapItems)
{
    BitmapFont font;  // script font 12: pages from 1792 on
    font.textureBase = 1792;
    // The last page is an index, so the font has ten pages, 1792 to 1801, and the first number
    // left for a bitmap is 1802.
    font.lastPage = 9;
    markFontTextureNumbers(&font);
    EXPECT_EQ(bitmapTextureFlags[1799], 0);  // below the bitmap numbers: not theirs to mark
    int d = createDialog("d", 0, 0, 10, 10);
    EXPECT_EQ(dialogItemAt(d, addBitmapItem(d, 0, 0, 1, 1))->texture, 1802);
    // The marks were made for a font and not for an item of a dialog, so the table is cleared by
    // hand to leave the range free for the tests that follow.
    std::memset(bitmapTextureFlags, 0, sizeof bitmapTextureFlags);
}

TEST_F(DialogsTest, FreeingADialogClearsItsFocusAndEvents)
{
    int d = createDialog("d", 0, 0, 10, 10);
    int e = createDialog("e", 0, 0, 10, 10);
    addTextCtrl(d, 1, "", 0, 0, 0, 5, 5);
    // The focus is a plain pointer to an item and would dangle after the dialog is freed, which is
    // why freeDialog has to clear it.
    windowingState.focusedItem = dialogItemAt(d, 0);
    ASSERT_TRUE(addDialogEvent(dialogEventList, d, 1, "onOne"));
    ASSERT_TRUE(addDialogEvent(dialogEventList, e, 1, "onOther"));
    // A function name of 300 characters is refused, not cut, since a shortened name would call a
    // different function or none. Just one event of dialog e is therefore left at the end.
    EXPECT_FALSE(addDialogEvent(dialogEventList, e, 1, std::string(300, 'f').c_str()));
    EXPECT_TRUE(freeDialog(d));
    EXPECT_EQ(windowingState.focusedItem, nullptr);
    ASSERT_EQ(dialogEventList.size(), 1u);
    EXPECT_EQ(dialogEventList[0].dialog, e);
    EXPECT_FALSE(freeDialog(d));
}

TEST_F(DialogsTest, EventsRunFromASnapshotAndSkipMissingFunctions)
{
    int d = createDialog("d", 0, 0, 10, 10);
    addDialogEvent(dialogEventList, d, 4, "first");
    addDialogEvent(dialogEventList, d, 4, "missing");
    addDialogEvent(dialogEventList, d, 4, "third");
    addDialogEvent(dialogEventList, d, 5, "otherId");
    std::vector<std::string> called;
    int ran = runDialogEvents(d, 4, [&](const char* name) {
        called.push_back(name);
        EXPECT_EQ(messageId, 4);
        // This also removes the events from dialogEventList while they are being run. "third" is
        // still called, which works because the run goes over a copy of the matching events.
        if (called.size() == 1) freeDialog(d);  // the first function frees the dialog and its events
        return std::string(name) != "missing";
    });
    // Three functions are called but the count is 2, as "missing" returns false. "otherId" belongs
    // to id 5 and is not called.
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(called, (std::vector<std::string>{"first", "missing", "third"}));
    EXPECT_TRUE(dialogEventList.empty());
}

TEST_F(DialogsTest, TheMessageBoxFreesItselfThroughItsEvent)
{
    windowingState.dialogFont.glyphHeight = 20;  // no glyphs: the message measures 0 wide
    int n = newMessageBox("Note", "Hello", 1000, 800, 1.0f);
    ASSERT_GE(n, 0);
    EXPECT_TRUE(messageBoxActive());
    // The handler closes the box when messageId holds the button's id, so creating a box sets it
    // to -1 and an id from an earlier event cannot close the new one.
    EXPECT_EQ(messageId, -1);
    bwDialog* box = dialogAt(n);
    ASSERT_EQ(box->items->count, 2);
    DialogItem* ok = box->items->items[1];
    EXPECT_STREQ(ok->text, "Ok");
    EXPECT_EQ(ok->id, kMessageBoxButtonId);
    // 100 x 1.2 = 120 high, which centres the box at y = (800 - 120) / 2 = 340.
    EXPECT_EQ(box->h, int((20 + 80) * 1.2f));  // c = t = 20
    EXPECT_EQ(box->x, (1000 - box->w) / 2);
    EXPECT_EQ(box->baseY, (800 - box->h) / 2);

    // A direct call does nothing. runDialogEvents stores the id in messageId before it calls the
    // function, so the same handler then returns 1 and frees the box together with its event.
    EXPECT_EQ(messageBoxHandlingEvents(), 0);  // MESSAGE_ID is not the box's
    int ran = runDialogEvents(n, kMessageBoxButtonId, [](const char* name) {
        EXPECT_STREQ(name, "MessageBoxHandlingEvents");
        return messageBoxHandlingEvents() == 1;
    });
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(messageBoxActive());
    EXPECT_EQ(dialogAt(n), nullptr);
    EXPECT_TRUE(dialogEventList.empty());
}

}  // namespace
