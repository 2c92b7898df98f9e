// The dialog, control, menu, event and toolbar natives through scripts
// (no GL): item numbering, control state, list boxes, the file
// control's patterns, text controls, centring, the table limits, events run
// by a click on a button, freeing a dialog with its events, menus with a
// duplicate id, the font menu over a folder of test fonts, and the refusals
// of numbers outside their tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine_main.h"
#include "natives/dialog_events.h"
#include "platform/key_input.h"
#include "tests/natives/script_cases.h"
#include "ui/dialogs.h"
#include "ui/engine_fonts.h"
#include "ui/toolbar.h"
#include "ui/windowing.h"

namespace {

// The natives work on process-wide tables and state, so each test starts and ends with these
// reset. The expected outputs depend on it: a first newDialog or newMenu gives 0 only when its
// table is empty.
struct DialogNatives : ::testing::Test {
    void SetUp() override
    {
        resetDialogTables();
        // A script font an earlier test made may still hold bitmap numbers.
        std::memset(bitmapTextureFlags, 0, sizeof bitmapTextureFlags);
        resetKeyInput();
        // The defaults go in first, so that the screen size and glyph height assigned below stand
        // for the whole test.
        initWindowingDefaults(&windowingState);
        windowingState.screenW = 800;
        windowingState.screenH = 600;
        // This is the title height the click tests count on: they add 16 to the dialog's y to
        // reach its body. Change it and their mouse positions have to change too.
        windowingState.dialogFont.glyphHeight = 16;
        savedScreen = screenSize;
        // Deliberately different from the 800 x 600 in windowingState, so the centring test shows
        // which of the two sizes is used. The old value is saved the line before, because TearDown
        // puts it back.
        screenSize = {1000, 800};
        // With -1 no context menu is open. The context menu test relies on this when its first
        // isContextMenuDrawn prints 0.
        currentContextMenu = -1;
        toolbarState = ToolbarState{};
    }
    // googletest calls this even after a failed ASSERT has left the test body early, so a broken
    // test does not pass its dialogs, pressed mouse buttons or font list on to the next one.
    void TearDown() override
    {
        resetDialogTables();
        resetKeyInput();
        initWindowingDefaults(&windowingState);
        screenSize = savedScreen;
        currentContextMenu = -1;
        toolbarState = ToolbarState{};
        fontFiles = FontFileList{};
    }
    // Runs the statements as a script on top of the given globals and returns what it echoed, one
    // line for each echo. A script that does not end with kScriptRunOk fails the test here, with
    // its source and errors in the message, but the output is still returned and compared.
    static std::string run(const std::string& globals, const std::string& statements)
    {
        ScriptRunCapture r = runOpenBody(globals, statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return r.output;
    }
    ScreenSize savedScreen{};
};

// Shared by most scripts below. onOk counts its runs in clicks, so a test can tell one run from
// none or two. tiny holds three characters and the terminator, which is how the cut copies are
// checked: "first" read into it becomes "fir".
const char* const kGlobals =
    "int d;\nint k;\nint r;\nint clicks;\nchar s[64];\nchar tiny[4];\n"
    "int onOk()\n{\nclicks = clicks + 1;\nreturn 0;\n}\n"
    "int onOther()\n{\nreturn 0;\n}\n";

// All the item kinds draw from one counter per dialog, and the number returned is the position in
// that dialog, not the id passed in: the button with id 55 is item 1 because the static text
// before it took 0.
TEST_F(DialogNatives, ItemsAreNumberedInCreationOrderWhateverTheirKindAndId)
{
    // The first 0 is the dialog, then 0 to 9 are its ten items. The next three -1 are the refused
    // creations, two more are getItemX on items 11 and -1, then come the four values just set on
    // item 1, and the last -1 is setItemXY on an item that is not there.
    EXPECT_EQ(run(kGlobals,
                  "d = newDialog(\"Items\", 10, 20, 300, 200);\nechoInt(d);\n"
                  "echoInt(newStaticText(d, \"text\", 0, 0, 10, 10));\n"
                  "echoInt(newButton(d, 55, \"b\", 0, 0, 10, 10));\n"
                  "echoInt(newCheckBox(d, 7, \"c\", 0, 0, 10, 10));\n"
                  "echoInt(newTextCtrl(d, 8, \"t\", 0, 0, 0, 10, 10));\n"
                  "echoInt(newSlider(d, 9, 50, 0, 10, 0, 0, 10, 10));\n"
                  "echoInt(newGauge(d, 10, 100, 0, 0, 10, 10));\n"
                  "echoInt(newListBox(d, 11, 0, 0, 0, 10, 10));\n"
                  "echoInt(newFileCtrl(d, 12, 0, 0, 0, 10, 10));\n"
                  "echoInt(newStaticBox(d, \"box\", 0, 0, 10, 10));\n"
                  "echoInt(newBitmap(d, 0, 0, 4, 4));\n"
                  // Dialog numbers outside the table or empty slots make nothing.
                  "echoInt(newButton(512, 1, \"b\", 0, 0, 10, 10));\nechoInt(newButton(3, 1, \"b\", 0, 0, 10, 10));\n"
                  "echoInt(newBitmap(-1, 0, 0, 4, 4));\n"
                  "echoInt(getItemX(d, 11));\nechoInt(getItemX(d, -1));\n"
                  "setItemXY(d, 1, 33, 44);\nsetItemWH(d, 1, 55, 66);\n"
                  "echoInt(getItemX(d, 1));\nechoInt(getItemY(d, 1));\n"
                  "echoInt(getItemW(d, 1));\nechoInt(getItemH(d, 1));\n"
                  "echoInt(setItemXY(d, 11, 1, 1));\n"),
              "0\n0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n-1\n-1\n-1\n-1\n-1\n33\n44\n55\n66\n-1\n");
    // The button kept its own id; the static text and the bitmap have -1.
    EXPECT_EQ(dialogItemAt(0, 1)->id, 55);
    // The dialog tables outlive the script, so what it built can be read here. They are emptied
    // only by the fixture or by the script's own free calls.
    EXPECT_EQ(dialogItemAt(0, 0)->id, -1);
    EXPECT_EQ(dialogItemAt(0, 9)->id, -1);
    // The first bitmap number is free only because SetUp cleared bitmapTextureFlags.
    EXPECT_EQ(dialogItemAt(0, 9)->texture, kBitmapTextureFirst);
}

// initWindowing refuses a scale that is not above 0 (the fonts are
// rasterized at 15 x scale pixels; a negative scale read past their image)
// or one past the limit, with -1, and sets nothing up.
TEST_F(DialogNatives, InitWindowingRefusesAScaleNotAboveZero)
{
    // The four calls cover a plain negative scale, exactly zero, a negative one close to zero and
    // one far above the limit. Zero must be refused as well, so a check for negative numbers alone
    // would not do.
    EXPECT_EQ(run(kGlobals,
                  "echoInt(initWindowing(0, -1.0, \"\"));\nechoInt(initWindowing(5, 0.0, \"\"));\n"
                  "echoInt(initWindowing(5, -0.001, \"DejaVuSans.ttf\"));\n"
                  "echoInt(initWindowing(5, 1000000.0, \"DejaVuSans.ttf\"));\n"),
              "-1\n-1\n-1\n-1\n");
    // The textures and the width still have the values SetUp left, which shows that a refused call
    // returns before it writes to windowingState.
    EXPECT_EQ(windowingState.windowTexture, 1023);
    EXPECT_EQ(windowingState.buttonTexture, 1023);
    EXPECT_EQ(windowingState.screenW, 800);
}

// Each setter must check the item's kind as well as its number, since all kinds share one
// numbering. The check box is item 0, the slider item 1 and the gauge item 2; setSliderValue on
// item 0 gives -1 and the box still reads 1 afterwards.
TEST_F(DialogNatives, CheckBoxSliderAndGaugeStateAndKindChecks)
{
    // A check box set to 2 still reads 0. Sliders and gauges are not held to their range: 99 comes
    // back from a slider made with the limits 0 and 10, and 500 from a gauge whose range stays
    // 100.
    EXPECT_EQ(run(kGlobals,
                  "d = newDialog(\"State\", 0, 0, 300, 200);\n"
                  "k = newCheckBox(d, 1, \"c\", 0, 0, 10, 10);\n"
                  "setCheckBoxState(d, k, 2);\nechoInt(getCheckBoxState(d, k));\n"
                  "setCheckBoxState(d, k, 1);\nechoInt(getCheckBoxState(d, k));\n"
                  "r = newSlider(d, 2, 5, 0, 10, 0, 0, 10, 10);\n"
                  "setSliderValue(d, r, 99);\nechoInt(getSliderValue(d, r));\n"
                  "r = newGauge(d, 3, 100, 0, 0, 10, 10);\n"
                  "echoInt(getGaugeValue(d, r));\nsetGaugeValue(d, r, 500);\n"
                  "echoInt(getGaugeValue(d, r));\nechoInt(getGaugeRange(d, r));\n"
                  // Another kind, an item or dialog that does not exist: -1, nothing changed.
                  "echoInt(getCheckBoxState(d, r));\nechoInt(setSliderValue(d, k, 3));\n"
                  "echoInt(getCheckBoxState(d, k));\nechoInt(setCheckBoxState(d, 9, 1));\n"
                  "echoInt(getGaugeRange(7, 0));\n"),
              "0\n1\n99\n0\n500\n100\n-1\n-1\n1\n-1\n-1\n");
}

// An empty list has count 0 and selection -1, and asking for its selected text gives -1. Clearing
// has to restore all of that, so the test ends by reading the count, the selected entry and the
// per-entry mark again.
TEST_F(DialogNatives, ListBoxesHoldEntriesSelectionAndClear)
{
    // setListSelection stores a yes or no, not the number given: 257 reads back as 1. Entries run
    // from 0, so with three of them index 3 is refused just like -1. After clearList the last
    // three lines are 0, -1 and 0: no entries, nothing selected, and the mark set on entry 1 gone.
    EXPECT_EQ(run(kGlobals,
                  "d = newDialog(\"List\", 0, 0, 300, 200);\n"
                  "k = newListBox(d, 4, 1, 0, 0, 100, 100);\n"
                  "echoInt(getListItemNumber(d, k));\nechoInt(getListItemSelected(d, k));\n"
                  "echoInt(getListItemSel(d, k, s));\n"
                  "setListItem(d, k, \"first\");\nsetListItem(d, k, \"second\");\nsetListItem(d, k, \"third\");\n"
                  "echoInt(getListItemNumber(d, k));\n"
                  "getListItem(d, k, 1, s);\nechoText(s);\n"
                  "setListItemSelected(d, k, 2);\nechoInt(getListItemSelected(d, k));\n"
                  "getListItemSel(d, k, s);\nechoText(s);\n"
                  "setListSelection(d, k, 1, 257);\nechoInt(getListSelection(d, k, 1));\n"
                  // Entries outside the list, a cut copy, another kind.
                  "echoInt(getListItem(d, k, 3, s));\nechoInt(getListItem(d, k, -1, s));\n"
                  "echoInt(getListSelection(d, k, 16384));\n"
                  "getListItem(d, k, 0, tiny);\nechoText(tiny);\n"
                  "r = newButton(d, 5, \"b\", 0, 0, 10, 10);\n"
                  "echoInt(clearList(d, r));\nechoInt(setListItem(d, r, \"x\"));\n"
                  "echoInt(clearList(d, k));\n"
                  "echoInt(getListItemNumber(d, k));\nechoInt(getListItemSelected(d, k));\n"
                  "echoInt(getListSelection(d, k, 1));\n"),
              "0\n-1\n-1\n3\nsecond\n2\nthird\n1\n-1\n-1\n-1\nfir\n-1\n-1\n0\n0\n-1\n0\n");
}

TEST_F(DialogNatives, WildCardSplitsLabelAndPatterns)
{
    // The part before the bar becomes the label and the rest is split at each semicolon, so
    // "Images|*.png;*.jpg" gives one label and two patterns. The control has no files listed yet,
    // hence the count of 0 and the -1 for its item 0.
    EXPECT_EQ(run(kGlobals,
                  "d = newDialog(\"Files\", 0, 0, 300, 200);\n"
                  "k = newFileCtrl(d, 4, 0, 0, 0, 100, 100);\n"
                  "echoInt(setWildCard(d, k, \"Images|*.png;*.jpg\"));\n"
                  "echoInt(setWildCard(d, 5, \"A|*.a\"));\n"
                  "echoInt(getFileCtrlNumber(d, k));\nechoInt(getFileCtrlItem(d, k, 0, s));\n"),
              "0\n-1\n0\n-1\n");
    const DialogItem* item = dialogItemAt(0, 0);
    // ASSERT rather than EXPECT, because the lines below read through the pointer. The pattern
    // count is asserted for the same reason, before patterns 0 and 1 are read.
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->text, "Images");
    ASSERT_EQ(item->file->patternCount, 2);
    EXPECT_STREQ(item->file->patterns[0], "*.png");
    EXPECT_STREQ(item->file->patterns[1], "*.jpg");
}

TEST_F(DialogNatives, TextControlsSetAppendResetAndCopyIntoTheirVariable)
{
    // Setting replaces the text and adding appends to it, so "start" becomes "ab" and then "abcd".
    // The copy stops at the size of the script's variable: the same text read into the 4-byte
    // string gives "abc". After the reset an empty line is echoed.
    EXPECT_EQ(run(kGlobals,
                  "d = newDialog(\"Text\", 0, 0, 300, 200);\n"
                  "k = newTextCtrl(d, 4, \"start\", 0, 0, 0, 100, 20);\n"
                  "getTextCtrlString(d, k, s);\nechoText(s);\n"
                  "setTextCtrlString(d, k, \"ab\");\naddTextCtrlString(d, k, \"cd\");\n"
                  "getTextCtrlString(d, k, s);\nechoText(s);\n"
                  "getTextCtrlString(d, k, tiny);\nechoText(tiny);\n"
                  "resetTextCtrl(d, k);\ngetTextCtrlString(d, k, s);\nechoText(s);\n"
                  "r = newListBox(d, 5, 0, 0, 0, 10, 10);\n"
                  "echoInt(addTextCtrlString(d, r, \"x\"));\nechoInt(getTextCtrlString(d, r, s));\n"
                  "echoInt(addTextCtrlString(9, 0, \"x\"));\n"),
              "start\nabcd\nabc\n\n-1\n-1\n-1\n");
    // The reset was the last edit, so emptying a control does not clear its changed flag.
    EXPECT_EQ(dialogItemAt(0, 0)->changed, 1);
}

// The argument after the text is what tells the two controls apart: 0 makes the one-line control
// and 1 the multi-line one. Both get the same 110 appends of 10 characters, so the difference in
// length comes from the control's mode and not from the script's string, which has room for
// either.
TEST_F(DialogNatives, OneLineTextLongerThan1023CharactersIsCopiedCut)
{
    // 1,100 characters in a one-line and in a multi-line control, read into
    // a 2,000-byte string: the one-line text is cut to 1,023.
    EXPECT_EQ(run("int d;\nint k;\nint r;\nint i;\nchar big[2000];\n",
                  "d = newDialog(\"Long\", 0, 0, 300, 200);\n"
                  "k = newTextCtrl(d, 4, \"\", 0, 0, 0, 100, 20);\n"
                  "r = newTextCtrl(d, 5, \"\", 1, 0, 0, 100, 20);\n"
                  "for (i = 0; i < 110; i++)\n{\naddTextCtrlString(d, k, \"0123456789\");\n"
                  "addTextCtrlString(d, r, \"0123456789\");\n}\n"
                  "getTextCtrlString(d, k, big);\nechoInt(strlen(big));\n"
                  "getTextCtrlString(d, r, big);\nechoInt(strlen(big));\n"),
              "1023\n1100\n");
}

// The fields have different limits: titles and labels keep 4,095 characters, list entries and menu
// captions 1,023. Only the list entry is read back by the script, so the output is a single number
// and the other three are checked in the tables.
TEST_F(DialogNatives, LongTextsAreCutToTheirFields)
{
    // A 5,000-character text as label, list entry and menu caption.
    EXPECT_EQ(run("int d;\nint k;\nint m;\nint i;\nchar big[6000];\nchar t[6000];\n",
                  "for (i = 0; i < 5000; i++) t[i] = 120;\nt[5000] = 0;\n"
                  "d = newDialog(t, 0, 0, 300, 200);\nk = newListBox(d, 4, 0, 0, 0, 10, 10);\n"
                  "setLabel(d, k, t);\nsetListItem(d, k, t);\ngetListItem(d, k, 0, big);\n"
                  "echoInt(strlen(big));\nm = newMenu();\nmenuAppend(m, 1, t, 1);\n"),
              "1023\n");
    EXPECT_EQ(std::strlen(dialogAt(0)->title), 4095u);
    EXPECT_EQ(std::strlen(dialogItemAt(0, 0)->text), 4095u);
    // The menu caption is cut at the list entry's limit, not at the label's.
    EXPECT_EQ(std::strlen(menuAt(0)->entries[0].text), 1023u);
}

// The dialog's size is odd so that the halving has a remainder to drop: (1000 - 301) / 2 and (800
// - 101) / 2 are both 699 / 2, which gives 349. Working from windowingState's 800 x 600 would give
// 249 instead.
TEST_F(DialogNatives, CentringUsesIntegerDivisionIntoBothPositions)
{
    // scaleDialog works from the saved rectangle, not the current one. The size was just set to 30
    // x 40, yet scaling by 2 gives a width of 602, which is twice the 301 the dialog was created
    // with.
    EXPECT_EQ(run(kGlobals,
                  "d = newDialog(\"Centre\", 5, 5, 301, 101);\n"
                  "echoInt(centerDialog(d));\nechoInt(getDialogX(d));\nechoInt(getDialogY(d));\n"
                  "echoInt(centerDialog(400));\nechoInt(getDialogX(400));\n"
                  "setDialogXY(d, 1, 2);\nsetDialogWH(d, 30, 40);\n"
                  "echoInt(getDialogX(d));\nechoInt(getDialogY(d));\nechoInt(getDialogW(d));\nechoInt(getDialogH(d));\n"
                  "echoInt(scaleDialog(d, 2.0));\nechoInt(getDialogW(d));\nechoInt(scaleDialog(-3, 2.0));\n"),
              "0\n349\n349\n-1\n-1\n1\n2\n30\n40\n0\n602\n-1\n");
    // setDialogXY leaves the saved rectangle as centring wrote it.
    EXPECT_EQ(dialogAt(0)->baseX, 349);
    // If setDialogXY wrote here too, this would be 2.
    EXPECT_EQ(dialogAt(0)->baseY, 349);
}

// Fills both tables to the brim: the last accepted numbers are 511 for a dialog and 127 for an
// item. The item limit counts all kinds together, so a list box is refused after 128 buttons.
// Freeing dialog 7 makes its slot the only free one, and the next newDialog gets 7.
TEST_F(DialogNatives, The513thDialogAndThe129thItemAreRefused)
{
    EXPECT_EQ(run(kGlobals,
                  "for (k = 0; k < 512; k++) r = newDialog(\"d\", 0, 0, 10, 10);\n"
                  "echoInt(r);\nechoInt(newDialog(\"full\", 0, 0, 10, 10));\nechoInt(isADialogDrawn());\n"
                  "for (k = 0; k < 128; k++) r = newButton(0, k, \"b\", 0, 0, 10, 10);\n"
                  "echoInt(r);\nechoInt(newButton(0, 200, \"b\", 0, 0, 10, 10));\n"
                  "echoInt(newListBox(0, 201, 0, 0, 0, 10, 10));\n"
                  "freeDialog(7);\nechoInt(newDialog(\"again\", 0, 0, 10, 10));\n"
                  "freeAllDialog();\nechoInt(isADialogDrawn());\n"),
              "511\n-1\n1\n127\n-1\n-1\n7\n0\n");
}

// The refused entry leaves the count at 16384, so the valid indexes end at 16383.
TEST_F(DialogNatives, The16385thListEntryIsRefused)
{
    EXPECT_EQ(run(kGlobals,
                  "d = newDialog(\"List\", 0, 0, 300, 200);\nk = newListBox(d, 4, 0, 0, 0, 10, 10);\n"
                  "for (r = 0; r < 16384; r++) setListItem(d, k, \"e\");\n"
                  "echoInt(setListItem(d, k, \"over\"));\nechoInt(getListItemNumber(d, k));\n"),
              "-1\n16384\n");
}

// Drawing a dialog is what handles its events: the mouse state is set up beforehand, and one
// drawSingleDialog with an active flag of 1 finds the pressed button, sets MESSAGE_ID to its id
// and runs the functions bound to that id.
TEST_F(DialogNatives, AClickOnAButtonRunsItsFunctionOnce)
{
    // The button's rectangle on screen: the dialog at (100, 100), its body
    // below the 16-pixel title, the button 10 pixels in.
    mouseX = 100 + 20;
    // The button covers x from 110 to 190 and y from 126 to 146 on screen, so (120, 136) lies well
    // inside it.
    mouseY = 100 + 16 + 20;
    mouseButtons[0] = 1;
    // setEvent accepts a function name that does not exist and still returns 0, and the click goes
    // through regardless. onOk is also bound to id 6, but only id 5 was pressed, so clicks is 1.
    // Dialog numbers that are out of range or empty give 0 from drawSingleDialog, not the -1 used
    // by most other natives.
    EXPECT_EQ(run(kGlobals,
                  "d = newDialog(\"Events\", 100, 100, 300, 200);\n"
                  "k = newButton(d, 5, \"Ok\", 10, 10, 80, 20);\n"
                  "echoInt(setEvent(d, 5, \"onOk\"));\nechoInt(setEvent(d, 5, \"noSuchFunction\"));\n"
                  "setEvent(d, 6, \"onOk\");\n"
                  "echoInt(drawSingleDialog(d, 1));\nechoInt(clicks);\nechoInt(MESSAGE_ID);\n"
                  "echoInt(drawSingleDialog(-1, 1));\nechoInt(drawSingleDialog(300, 1));\n"),
              "0\n0\n0\n1\n5\n0\n0\n");
}

// The functions are registered in the opposite order to their definitions, so the result shows
// which order counts. order goes from 0 to 2 and then to 2 * 10 + 1 = 21; running them in
// definition order would give 12.
TEST_F(DialogNatives, TwoRecordsForOneButtonRunInRegistrationOrder)
{
    mouseX = 100 + 20;
    mouseY = 100 + 16 + 20;
    mouseButtons[0] = 1;
    EXPECT_EQ(run("int d;\nint order;\n"
                  "int first()\n{\norder = order * 10 + 1;\nreturn 0;\n}\n"
                  "int second()\n{\norder = order * 10 + 2;\nreturn 0;\n}\n",
                  "d = newDialog(\"Events\", 100, 100, 300, 200);\nnewButton(d, 5, \"Ok\", 10, 10, 80, 20);\n"
                  "setEvent(d, 5, \"second\");\nsetEvent(d, 5, \"first\");\n"
                  "drawSingleDialog(d, 1);\nechoInt(order);\n"),
              "21\n");
}

// The same press on the same button as in the click tests; only the second argument of
// drawSingleDialog differs, so the 0 comes from the inactive flag alone.
TEST_F(DialogNatives, AnInactiveDialogRunsNothing)
{
    mouseX = 100 + 20;
    mouseY = 100 + 16 + 20;
    mouseButtons[0] = 1;
    EXPECT_EQ(run(kGlobals,
                  "d = newDialog(\"Events\", 100, 100, 300, 200);\nnewButton(d, 5, \"Ok\", 10, 10, 80, 20);\n"
                  "setEvent(d, 5, \"onOk\");\ndrawSingleDialog(d, 0);\nechoInt(clicks);\n"),
              "0\n");
}

// Records belong to the program that made them. They name script functions, which cannot be called
// once that program has ended, so its end must take them out of the lists.
TEST_F(DialogNatives, AClosingProgramsRecordsAreDroppedAndFullListsRefuse)
{
    ScriptRunCapture r = runOpenBody(kGlobals,
                                     "newDialog(\"a\", 0, 0, 10, 10);\nnewDialog(\"b\", 0, 0, 10, 10);\n"
                                     "newDialog(\"c\", 0, 0, 10, 10);\n"
                                     "setEvent(1, 1, \"onOk\");\nsetEvent(0, 2, \"onOk\");\n"
                                     "setEvent(2, 3, \"onOther\");\nsetEvent(0, 4, \"onOther\");\n"
                                     "setEvent(1, 5, \"onOther\");\n"
                                     "freeDialog(0);\nechoInt(freeDialog(0));\nechoInt(freeDialog(999));\n"
                                     "echoInt(setEvent(0, 9, \"onOk\"));\nechoInt(setEvent(512, 9, \"onOk\"));\n"
                                     "resetEventsMenus();\nsetEventMenu(3, 1, \"onOk\");\n"
                                     "for (k = 0; k < 600; k++) r = setEventMenuContextual(0, k, \"onOk\");\n"
                                     "echoInt(r);\n");
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // In order: freeing dialog 0 a second time still gives 0, while 999 is outside the table and
    // gives -1. setEvent checks only the range, so the freed dialog 0 is accepted and 512 is
    // refused. The last -1 is the contextual menu list, full before the 600th record.
    EXPECT_EQ(r.output, "0\n-1\n0\n-1\n-1\n");
    // After the run the program is gone, and so are the records it made.
    EXPECT_TRUE(dialogEventList.empty());
    // This list held one record and the contextual one was full when the script ended, so both
    // checks show real removals.
    EXPECT_TRUE(menuEventList.empty());
    EXPECT_TRUE(contextMenuEventList.empty());
}

TEST_F(DialogNatives, FreeingADialogDropsItsEventsAndKeepsTheOthersInOrder)
{
    // Records made outside a program stay when the program ends.
    addDialogEvent(dialogEventList, 1, 1, "a");
    // The records of dialog 0 sit between those of dialogs 1 and 2, so removing them has to close
    // two separate gaps: a, b, c, d, e becomes a, c, e. The order matters because functions run in
    // registration order.
    addDialogEvent(dialogEventList, 0, 2, "b");
    addDialogEvent(dialogEventList, 2, 3, "c");
    addDialogEvent(dialogEventList, 0, 4, "d");
    addDialogEvent(dialogEventList, 1, 5, "e");
    // Number 0 here means menu 0. Freeing dialog 0 must leave it alone even though the numbers are
    // equal.
    addDialogEvent(menuEventList, 0, 1, "m");
    EXPECT_EQ(run(kGlobals, "newDialog(\"a\", 0, 0, 10, 10);\nechoInt(freeDialog(0));\n"), "0\n");
    std::vector<std::string> left;
    for (const DialogEvent& e : dialogEventList) left.push_back(e.function);
    // a and e, both of dialog 1, keep their places around c, so the remaining records are moved up
    // and not regrouped.
    EXPECT_EQ(left, (std::vector<std::string>{"a", "c", "e"}));
    EXPECT_EQ(menuEventList.size(), 1u);
}

// One record goes into each of the four lists first, so a reset that emptied the wrong list would
// show up as a missing record in another.
TEST_F(DialogNatives, ResetsEmptyOneListEach)
{
    addDialogEvent(dialogEventList, 1, 1, "a");
    addDialogEvent(menuEventList, 0, 1, "m");
    addDialogEvent(contextMenuEventList, 0, 1, "c");
    addDialogEvent(toolbarEventList, -666, 1, "");
    // The returned text is not needed, but run still fails the test if the script does not end
    // normally.
    run(kGlobals, "resetEventsMenus();\n");
    EXPECT_EQ(dialogEventList.size(), 1u);
    EXPECT_TRUE(menuEventList.empty());
    EXPECT_EQ(contextMenuEventList.size(), 1u);
    EXPECT_EQ(toolbarEventList.size(), 1u);
    run(kGlobals, "resetEvents();\nresetEventsMenusContextuals();\nresetEventsToolbar();\n");
    EXPECT_TRUE(dialogEventList.empty());
    EXPECT_TRUE(contextMenuEventList.empty());
    EXPECT_TRUE(toolbarEventList.empty());
}

TEST_F(DialogNatives, MessageBoxOpensAndItsOkButtonClosesIt)
{
    // The box's handler is a native, so every program has it; its event is
    // the box's "Ok" button, and MESSAGE_ID starts at -1.
    ScriptRunCapture r = runOpenBody(kGlobals,
                                     "d = newMessageBox(\"Title\", \"Hello there\");\nechoInt(d);\n"
                                     "echoInt(MessageBoxActive());\nechoInt(MESSAGE_ID);\n"
                                     "echoInt(MessageBoxHandlingEvents());\n"
                                     "MESSAGE_ID = 6666667;\nechoInt(MessageBoxHandlingEvents());\n"
                                     "echoInt(MessageBoxActive());\nechoInt(isADialogDrawn());\n"
                                     "echoInt(MessageBoxHandlingEvents());\n");
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // The box is open at first, and with MESSAGE_ID at -1 its handler has nothing to do and
    // returns 0. Once MESSAGE_ID holds the Ok button's number the handler returns 1 and closes the
    // box, so neither the box nor any dialog is left, and a further call gives 0 again.
    EXPECT_EQ(r.output, "0\n1\n-1\n0\n1\n0\n0\n0\n");
    EXPECT_TRUE(dialogEventList.empty());
}

// Relative positions count from the dialog's corner plus the bitmap's offset, without the title
// height that the click tests add: 70 - 10 - 20 = 40 across and 90 - 20 - 30 = 40 down. The float
// readers divide by the bitmap's size, 40 / 80 = 0.5 and 40 / 40 = 1.
TEST_F(DialogNatives, BitmapMouseReadersAndSecondaryTexture)
{
    mouseX = 70;
    mouseY = 90;
    EXPECT_EQ(run(kGlobals,
                  "d = newDialog(\"Bitmap\", 10, 20, 300, 200);\n"
                  "k = newBitmap(d, 20, 30, 80, 40);\n"
                  "echoInt(getBitmapRelativeX(d, k));\nechoInt(getBitmapRelativeY(d, k));\n"
                  "echoFloat(getBitmapRelativeFloatX(d, k));\nechoFloat(getBitmapRelativeFloatY(d, k));\n"
                  "echoFloat(getBitmapRelativeFloatX(d + 1, k));\nechoInt(getBitmapRelativeX(d, k + 1));\n"
                  "echoInt(setBitmapSecondary(d, k, SECONDARY3));\n"
                  "r = newButton(d, 1, \"b\", 0, 0, 1, 1);\nechoInt(setBitmapSecondary(d, r, 5));\n"),
              "40\n40\n0.5\n1\n-1\n-1\n0\n-1\n");
    // A secondary texture is stored as a negative number in the same field that otherwise holds
    // the bitmap's own texture number, so code reading the field has to look at the sign.
    EXPECT_EQ(dialogItemAt(0, 0)->texture, -3);
}

// An id must not be live in two places of one menu tree. Appending id 5 to the outer menu
// therefore looks into its sub-menus as well and switches off the entry found there, but the
// append itself still succeeds with 0.
TEST_F(DialogNatives, MenuAppendWithADuplicateIdInASubMenuDisablesBoth)
{
    // Menu k already hangs under d, and putting it in the menu bar as well gives -1. The other
    // refusals are menus and bars that do not exist: 600, 77, bar 5 and -2.
    EXPECT_EQ(run(kGlobals,
                  "d = newMenu();\nk = newMenu();\nechoInt(d);\nechoInt(k);\n"
                  "menuAppend(k, 5, \"inner\", 1);\nmenuAppend(k, 6, \"other\", 1);\n"
                  "echoInt(menuAppendSubMenu(d, k, \"sub\"));\n"
                  "echoInt(menuAppend(d, 5, \"outer\", 0));\n"
                  "echoInt(menuAppend(600, 5, \"x\", 1));\nechoInt(menuAppendSubMenu(d, 77, \"x\"));\n"
                  "r = newMenuBar();\nechoInt(r);\nechoInt(menuBarAppend(r, 1, \"File\"));\n"
                  "echoInt(menuBarAppendSubMenu(r, k, \"again\"));\nechoInt(menuBarAppend(5, 1, \"x\"));\n"
                  "echoInt(hideMenu(d));\nechoInt(hideMenuBar(r));\nechoInt(hideMenu(-2));\n"),
              "0\n1\n0\n0\n-1\n-1\n0\n0\n-1\n-1\n0\n0\n-1\n");
    const Menu* outer = menuAt(0);
    const Menu* inner = menuAt(1);
    // A missing menu must stop the test here, since the checks below index its entries.
    ASSERT_TRUE(outer && inner);
    EXPECT_EQ(outer->entries[1].id, 5);
    // This entry was appended with 0 anyway. The check on the inner entry is the telling one, as
    // that was appended with 1, and entry 6 beside it must stay enabled.
    EXPECT_EQ(outer->entries[1].enabled, 0);
    EXPECT_EQ(inner->entries[0].enabled, 0);
    EXPECT_EQ(inner->entries[1].enabled, 1);
    EXPECT_STREQ(menuBarAt(0)->entries[0].text, "File");
}

// Both mouse buttons are down at the start, so isActivatedContextMenu gives 1. After
// refreshContextual has opened the menu it gives 0, and the same press does not ask for a menu
// again.
TEST_F(DialogNatives, ContextMenuOpensAtTheMouseAndIsFreed)
{
    mouseX = 40;
    mouseY = 50;
    mouseButtons[0] = 1;
    mouseButtons[1] = 1;
    // The refused refreshContextual(44) comes while the menu is open. Freeing the open menu also
    // closes it, so isContextMenuDrawn falls back to 0. Freeing an empty slot in range gives 0,
    // and only 512, past the table, gives -1.
    EXPECT_EQ(run(kGlobals,
                  "echoInt(isActivatedContextMenu());\n"
                  "d = newMenu();\nmenuAppend(d, 1, \"one\", 1);\n"
                  "echoInt(isContextMenuDrawn());\nechoInt(refreshContextual(d));\n"
                  "echoInt(isContextMenuDrawn());\nechoInt(isActivatedContextMenu());\n"
                  "echoInt(refreshContextual(44));\n"
                  "echoInt(freeMenu(d));\nechoInt(isContextMenuDrawn());\nechoInt(freeMenu(d));\n"
                  "echoInt(freeMenu(512));\nechoInt(freeAllMenus());\nechoInt(freeAllMenuBars());\n"),
              "1\n0\n0\n1\n0\n-1\n0\n0\n0\n-1\n0\n0\n");
    // It was set to 1 above, so opening the menu has consumed the press.
    EXPECT_EQ(mouseButtons[0], 0);
    EXPECT_EQ(windowingState.contextMenuX, 40);
    EXPECT_EQ(windowingState.contextMenuY, 50);
}

// A folder of test font files (empty files: only their names are read).
struct FontFolder {
    std::filesystem::path dir;
    // The folder exists as long as the object does, so a test has to keep it in a named variable
    // until its script has run.
    explicit FontFolder(const std::vector<std::string>& names)
    {
        // The process id keeps test processes running at the same time out of each other's
        // folders. An earlier process may have had the same id, so leftovers are removed first.
        dir = std::filesystem::temp_directory_path() / ("kru-font-menu-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        // This one call also creates the folder itself, as the parent of Folder.ttf, so it has to
        // come before the files are written.
        std::filesystem::create_directories(dir / "Folder.ttf");  // a folder is no font
        for (const std::string& name : names) std::ofstream(dir / name) << "x";
        std::ofstream(dir / "readme.txt") << "x";
        setenv("KRU_FONT_DIR", dir.c_str(), 1);
    }
    // The variable is cleared along with the folder, so that a later test does not look for fonts
    // in a place that is gone.
    ~FontFolder()
    {
        unsetenv("KRU_FONT_DIR");
        std::filesystem::remove_all(dir);
    }
};

// Sorted, because the order in which a directory lists its files is not defined and the menu
// entries may follow it.
std::vector<std::string> entryTexts(const Menu* menu)
{
    std::vector<std::string> out;
    // A null menu gives an empty list and a null text an empty string, so a missing menu shows up
    // as a failed comparison and not as a crash.
    for (int k = 0; menu && k < menu->count; k++) out.push_back(menu->entries[k].text ? menu->entries[k].text : "");
    std::sort(out.begin(), out.end());
    return out;
}

// Twenty files are enough for the menu to be split by first letter. Alpha goes to "A to C" and
// mono to "H to M", which also shows that a small first letter and an upper-case .TTF are
// accepted. The four names starting with 3 fit no group.
TEST_F(DialogNatives, FontMenuOfTwentyFilesFillsTheLetterGroupsAndSkipsDigits)
{
    std::vector<std::string> names;
    for (int k = 0; k < 8; k++) names.push_back("Alpha" + std::to_string(k) + ".ttf");
    for (int k = 0; k < 8; k++) names.push_back("mono" + std::to_string(k) + ".TTF");
    for (int k = 0; k < 4; k++) names.push_back("3d" + std::to_string(k) + ".ttf");
    FontFolder folder(names);
    ScriptRunCapture r = runOpenBody(kGlobals,
                                     "d = newMenu();\nechoInt(menuAppendFonts(d, 9, \"onOk\"));\n"
                                     "echoInt(menuAppendFonts(300, 9, \"onOk\"));\n");
    EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
    // The 20 counts the files found, including the four that appear in no group. The -1 is for
    // menu 300, which was never made.
    EXPECT_EQ(r.output, "20\n-1\n");
    EXPECT_EQ(fontFiles.names.size(), 20u);
    EXPECT_EQ(fontFiles.folder, folder.dir.string());

    const Menu* menu = menuAt(0);
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->count, 1);
    EXPECT_STREQ(menu->entries[0].text, "Fonts");
    const Menu* fonts = menu->entries[0].subMenu;
    ASSERT_TRUE(fonts);
    ASSERT_EQ(fonts->count, 6);
    // The trailing spaces are part of the captions and have to match exactly.
    const char* titles[] = {"A to C          ", "D to G          ", "H to M          ",
                            "N to P          ", "Q to T          ", "U to Z          "};
    for (int g = 0; g < 6; g++) EXPECT_STREQ(fonts->entries[g].text, titles[g]);
    std::vector<std::string> a(names.begin(), names.begin() + 8), m(names.begin() + 8, names.begin() + 16);
    std::sort(a.begin(), a.end());
    std::sort(m.begin(), m.end());
    EXPECT_EQ(entryTexts(fonts->entries[0].subMenu), a);
    EXPECT_EQ(entryTexts(fonts->entries[2].subMenu), m);
    // Groups without files are still created, as empty sub-menus, so the menu has six entries
    // whatever fonts are present.
    for (int g : {1, 3, 4, 5}) EXPECT_EQ(fonts->entries[g].subMenu->count, 0);
    // Each entry's id names its file.
    const Menu* group = fonts->entries[2].subMenu;
    for (int k = 0; k < group->count; k++)
        EXPECT_EQ(fontFiles.names[size_t(group->entries[k].id - kFontFileIdBase)], group->entries[k].text);
}

// With only three files there are no letter groups: the entries sit directly under "Fonts", and a
// name starting with a digit is listed too. An unknown function name does not change the result,
// which is again the number of files.
TEST_F(DialogNatives, ShortFontMenuListsEveryFileAndBindsTheFunction)
{
    FontFolder folder({"b.ttf", "1c.ttf", "a.ttf"});
    // The function's records are read while the program still runs.
    EXPECT_EQ(run(kGlobals,
                  "d = newMenu();\nechoInt(menuAppendFonts(d, 4, \"onOk\"));\n"
                  "echoInt(menuAppendFonts(d, 4, \"noSuchFunction\"));\n"),
              "3\n3\n");
    const Menu* fonts = menuAt(0)->entries[0].subMenu;
    ASSERT_TRUE(fonts);
    EXPECT_EQ(entryTexts(fonts), (std::vector<std::string>{"1c.ttf", "a.ttf", "b.ttf"}));
}

// Each setter treats odd input its own way: a negative texture is replaced by the fallback, an
// unknown colour tag is ignored, and the black line setting becomes 0 or 1 (3 is stored as 1),
// while the relief size is kept as given.
TEST_F(DialogNatives, WindowingSkinSettings)
{
    run(kGlobals,
        "textureWindowing(-5);\ntextureWindowingButton(77);\n"
        "colorWindowing(2, 0.5, 0.25, 0.125);\ncolorWindowing(4, 1.0, 1.0, 1.0);\ncolorWindowing(-1, 1.0, 1.0, 1.0);\n"
        "quadLinesWindowing(0);\nquadLinesBlackWindowing(3);\nquadLinesReliefWindowing(4);\n");
    EXPECT_EQ(windowingState.windowTexture, kWindowingFallbackTexture);
    EXPECT_EQ(windowingState.buttonTexture, 77);
    EXPECT_FLOAT_EQ(windowingState.bodyColour.r, 0.5f);
    EXPECT_FLOAT_EQ(windowingState.bodyColour.b, 0.125f);
    // Tags outside 0 to 3 change nothing.
    EXPECT_FLOAT_EQ(windowingState.titleColour.r, 1.0f);
    // The two stray calls passed white, and the title's red is 1.0 already, so only the green at
    // 0.13 can show that they were ignored.
    EXPECT_FLOAT_EQ(windowingState.titleColour.g, 0.13f);
    EXPECT_FLOAT_EQ(windowingState.buttonColour.r, 0.0f);
    EXPECT_EQ(windowingState.frameLines, 0);
    EXPECT_EQ(windowingState.blackLines, 1);
    EXPECT_EQ(windowingState.reliefSize, 4);
}

// An unknown tool such as 99 answers 0, not -1. toggleTool turns the check mark of tool 3 from 0
// to 1, and freeToolbar leaves it set, as the 1 near the end shows.
TEST_F(DialogNatives, ToolsWithoutAnImageKeepTheirFlags)
{
    EXPECT_EQ(run(kGlobals,
                  "setTool(3, 1);\nsetTool(4, 0);\n"
                  "echoInt(isToolEnabled(3));\nechoInt(isToolChecked(3));\n"
                  "toggleTool(3, 5);\nechoInt(isToolChecked(3));\n"
                  "enableTool(4, 0);\nechoInt(isToolEnabled(4));\n"
                  "echoInt(isToolEnabled(99));\nechoInt(enableTool(99, 1));\n"
                  "echoInt(freeToolbar());\nechoInt(isToolChecked(3));\n"
                  "echoInt(functionToolbar(\"onOk\"));\n"),
              "1\n0\n1\n0\n0\n0\n0\n1\n0\n");
    // Still two: freeToolbar keeps the tool records, and enableTool on the unknown tool 99 added
    // none.
    EXPECT_EQ(toolbarState.toolCount, 2);
    EXPECT_TRUE(toolbarEventList.empty());  // freeToolbar emptied them
    EXPECT_EQ(toolbarFunction, nullptr);    // forgotten with its program
}

}  // namespace
