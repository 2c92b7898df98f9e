// Dialog input driven frame by frame through the key table and the mouse
// state, without a render device (the drawing calls are skipped, the input
// rules are the same): dragging, double click, keyboard focus, buttons,
// check boxes, sliders, list boxes, text controls, the file control and the
// message box's event.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/key_input.h"
#include "tests/ui/test_fonts.h"
#include "ui/dialog_draw.h"
#include "ui/file_browser.h"
#include "ui/text_controls.h"
#include "ui/windowing.h"

namespace {

// Feeds drawDialog one pass at a time from the global mouse, key and typed-character state, then
// checks the id it returns and what it leaves in windowingState and the item records. A test puts
// its input in place first and then runs a pass, which acts on it. The cooldown, the double-click
// timing, the drag and the focus carry over from pass to pass, so the number and order of passes
// are part of what is tested. Because all this state is global, it is reset both before and after
// a test. The dialog is 400 x 300 at (100, 100) on a 1024 x 768 screen.
struct DialogInputTest : ::testing::Test {
    WindowingState* s = &windowingState;
    int d = -1;

    void SetUp() override
    {
        resetDialogTables();
        resetKeyInput();
        initWindowingDefaults(s);
        prepareTestFont(&s->dialogFont);
        s->screenW = 1024;
        s->screenH = 768;
        d = createDialog("Dialog", 100, 100, 400, 300);
    }
    void TearDown() override
    {
        resetDialogTables();
        resetKeyInput();
        initWindowingDefaults(s);
    }
    // Looked up through d on each call, so a test that stores another dialog number in d makes the
    // helpers below follow that dialog.
    bwDialog* dialog() { return dialogAt(d); }
    // Top of the dialog's body in screen pixels, one glyph height below its top edge. It is
    // computed from the current y and so stays right after a move, but it applies no text scale
    // and matches the drawing only while that scale is 1.
    int contentTop() { return int(float(dialog()->y) + float(s->dialogFont.glyphHeight)); }
    // Mouse at (dialog-body x, y), left button as given, one pass.
    int frameAt(int x, int y, bool press)
    {
        mouseX = dialog()->x + x;
        mouseY = contentTop() + y;
        mouseButtons[0] = press ? 1 : 0;
        return drawDialog(s, dialog());
    }
    // Takes screen coordinates, for the title strip and for drags, where positions relative to a
    // moving dialog would shift with it.
    int frameScreen(int x, int y, bool press)
    {
        mouseX = x;
        mouseY = y;
        mouseButtons[0] = press ? 1 : 0;
        return drawDialog(s, dialog());
    }
    // Holds a single character for the next pass. A second call before that pass would overwrite
    // the first character, so the tests run a frame after each one.
    void type(char c)
    {
        charTyped = true;
        lastTypedChar = c;
    }
};

// The dialog is grabbed at (150, 110) and then pulled past the right, top and bottom of the screen
// in turn. The limits are x = 1024 - 400 - 1 = 623, y = 24 at the top and y = 768 - 300 - 25 = 443
// at the bottom. A drag moves x and y but leaves the base position at 100, 100.
TEST_F(DialogInputTest, DraggingIsClampedToTheScreenAndKeepsTheBase)
{
    frameScreen(150, 110, true);  // a press in the title strip starts the drag
    EXPECT_EQ(s->dragging, 1);
    frameScreen(2000, 110, true);
    EXPECT_EQ(dialog()->x, 1024 - 400 - 1);
    frameScreen(2000, -500, true);
    EXPECT_EQ(dialog()->y, 24);
    frameScreen(2000, 5000, true);
    EXPECT_EQ(dialog()->y, 768 - 300 - 25);
    EXPECT_EQ(dialog()->baseX, 100);
    EXPECT_EQ(dialog()->baseY, 100);
    frameScreen(0, 0, false);
    EXPECT_EQ(s->dragging, 0);
}

// Ten released passes between the presses still count as a double click, which moves the dialog to
// x = (1024 - 400) / 2 = 312. The base follows as well, to (768 - 300) / 2 = 234 for y, unlike in
// a drag.
TEST_F(DialogInputTest, PressReleasePressOnTheTitleCentresTheDialog)
{
    frameScreen(150, 110, true);
    for (int k = 0; k < 10; k++) frameScreen(150, 110, false);
    EXPECT_EQ(dialog()->x, 100);
    frameScreen(150, 110, true);
    EXPECT_EQ(s->doubleClick, 1);
    EXPECT_EQ(dialog()->x, (1024 - 400) / 2);
    EXPECT_EQ(dialog()->baseY, (768 - 300) / 2);
}

TEST_F(DialogInputTest, ASecondPressTooLateIsNoDoubleClick)
{
    frameScreen(150, 110, true);
    // With 25 released passes instead of ten the second press is a new single press, so the dialog
    // keeps its place. The gap is counted in passes, not in clock time.
    for (int k = 0; k < 25; k++) frameScreen(150, 110, false);
    frameScreen(150, 110, true);
    EXPECT_EQ(s->doubleClick, 0);
    EXPECT_EQ(dialog()->x, 100);
}

TEST_F(DialogInputTest, TheFocusedButtonTakesAClickOnAnother)
{
    addButton(d, 1, "First", 10, 10, 80, 20);
    addButton(d, 2, "Second", 10, 50, 80, 20);
    EXPECT_EQ(frameAt(20, 60, true), 2);  // no focus: the clicked one
    // An activation leaves the cooldown at 25, as checked below, so it is cleared here to let the
    // second click depend on the focus alone.
    s->inputCooldown = 0;
    dialog()->focusIndex = 0;
    // The mouse is over the second button, yet the id returned is 1: with a focused button, the
    // press goes to the focus and not to the position.
    EXPECT_EQ(frameAt(20, 60, true), 1);
    EXPECT_EQ(mouseButtons[0], 0);  // consumed
    EXPECT_EQ(s->inputCooldown, 25);
}

TEST_F(DialogInputTest, SpaceActivatesTheFocusedButtonAfterTheCooldown)
{
    addButton(d, 7, "Go", 10, 10, 80, 20);
    dialog()->focusIndex = 0;
    s->inputCooldown = 5;
    // The key is set once for both passes. The pass during the cooldown must leave it in the
    // table, or the pass after it would find nothing to act on. The mouse stays off the button so
    // that the key alone can activate it.
    KeyTable[kKeySpace] = 1;
    EXPECT_EQ(frameAt(300, 200, false), -1);
    s->inputCooldown = 0;
    EXPECT_EQ(frameAt(300, 200, false), 7);
}

// The item is 150 wide, but a press at x = 100 falls on the label and does nothing, while x = 15
// falls in the square at the left end. The two presses there follow each other directly and both
// toggle, so a check box does not wait for a released pass.
TEST_F(DialogInputTest, ACheckBoxTogglesOnlyInItsSquare)
{
    int k = addCheckBox(d, 4, "Label", 10, 10, 150, 20);
    DialogItem* box = dialogItemAt(d, k);
    EXPECT_EQ(frameAt(100, 20, true), -1);  // on the label
    EXPECT_EQ(box->value, 0);
    EXPECT_EQ(frameAt(15, 20, true), 4);
    EXPECT_EQ(box->value, 1);
    EXPECT_EQ(frameAt(15, 20, true), 4);
    EXPECT_EQ(box->value, 0);
}

// The slider covers x from 20 to 120 and runs from 1 to 10. Hovering returns its id without
// changing the value. A press just outside either end sets that end's value, and on the left it
// does so although the pass returns -1.
TEST_F(DialogInputTest, ASliderReportsWhileHoveredAndClicksSetItsValue)
{
    int k = addSlider(d, 9, 5, 1, 10, 20, 10, 100, 20);
    DialogItem* slider = dialogItemAt(d, k);
    EXPECT_EQ(frameAt(50, 20, false), 9);
    EXPECT_EQ(frameAt(51, 20, false), 9);
    EXPECT_EQ(slider->value, 5);
    EXPECT_EQ(frameAt(17, 20, true), -1);  // 3 pixels left of the item
    EXPECT_EQ(slider->value, 1);
    frameAt(122, 20, true);  // right of it
    EXPECT_EQ(slider->value, 10);
    // Ten values over 100 pixels give cells of 10 pixels, so 45 pixels in is 1 + 4.5, truncated to
    // 5.
    frameAt(20 + 45, 20, true);  // inside: 1 + 45 / (100 / 10)
    EXPECT_EQ(slider->value, 5);
    EXPECT_EQ(frameAt(300, 250, false), -1);
}

TEST_F(DialogInputTest, AnEmptySliderRangeDividesByOne)
{
    int k = addSlider(d, 9, 3, 5, 3, 20, 10, 100, 20);  // maximum below minimum
    // The press is 50 pixels into the single 100 pixel cell: 5 + 0.5 truncates to the minimum, 5.
    // Without the floor of 1 the division could meet a zero or negative range.
    frameAt(70, 20, true);                              // the range counts as 1: one cell over the whole width
    EXPECT_EQ(dialogItemAt(d, k)->value, 5);
}

TEST_F(DialogInputTest, ListBoxesSelectByDoubleClickOrToggle)
{
    int single = addListBox(d, 11, 0, 10, 10, 200, 120);
    DialogItem* list = dialogItemAt(d, single);
    for (const char* line : {"one", "two", "three"}) appendListBoxLine(list, line);
    float lineH = float(s->dialogFont.glyphHeight);
    // One and a half lines below the top of the list is the middle of row index 1, away from both
    // row borders.
    int rowY = 10 + int(lineH * 1.5f);  // the second line
    EXPECT_EQ(frameAt(60, rowY, true), -1);
    EXPECT_EQ(list->list->selected, -1);
    // Three released passes separate the presses but keep them close enough for a double click. A
    // single press on this kind of list selects nothing and returns -1.
    for (int k = 0; k < 3; k++) frameAt(60, rowY, false);
    EXPECT_EQ(frameAt(60, rowY, true), 11);
    EXPECT_EQ(list->list->selected, 1);

    // Repeats the set-up so that the double-click state of the first list cannot reach the second.
    // The old item pointer belongs to the tables being reset, so list is fetched again below.
    resetDialogTables();
    initWindowingDefaults(s);
    prepareTestFont(&s->dialogFont);
    s->screenW = 1024;
    s->screenH = 768;
    d = createDialog("Multi", 100, 100, 400, 300);
    int multi = addListBox(d, 12, 1, 10, 10, 200, 120);
    list = dialogItemAt(d, multi);
    for (const char* line : {"one", "two"}) appendListBoxLine(list, line);
    EXPECT_EQ(frameAt(60, rowY, true), -1);
    EXPECT_EQ(list->list->selectedFlags[1], 1);
    // Thirty released passes are more than the gap that still makes a double click, so the next
    // press is a plain one and toggles the flag back to 0.
    for (int k = 0; k < 30; k++) frameAt(60, rowY, false);
    frameAt(60, rowY, true);
    EXPECT_EQ(list->list->selectedFlags[1], 0);
}

TEST_F(DialogInputTest, AScrollClickOnAShortListKeepsTheFirstLine)
{
    float lineH = float(s->dialogFont.glyphHeight);
    // Room for 20 lines and a list of 10 makes the surplus negative. The added pixel keeps
    // truncation from leaving space for just 19.
    int k = addListBox(d, 13, 0, 10, 10, 200, int(lineH * 20) + 1);
    DialogItem* list = dialogItemAt(d, k);
    for (int n = 0; n < 10; n++) appendListBoxLine(list, "line");
    list->list->firstLine = 3;
    frameAt(10 + 200 - 8, 10 + 100, true);  // in the scroll column
    EXPECT_EQ(list->list->firstLine, 0);    // extra = -10, m = 1
}

TEST_F(DialogInputTest, AOneLineTextControlEndsOnReturn)
{
    int k = addTextCtrl(d, 5, "", 0, 10, 10, 200, 20);
    DialogItem* text = dialogItemAt(d, k);
    EXPECT_EQ(frameAt(50, 20, true), 5);
    EXPECT_EQ(s->focusedItem, text);
    type('a');
    EXPECT_EQ(frameAt(300, 250, false), 5);  // a focused control reports every frame
    type('#');
    frameAt(300, 250, false);
    EXPECT_STREQ(text->content, "a#");
    // The pass clears the flag once it has taken the character, so one typed character is not
    // inserted again by later passes.
    EXPECT_FALSE(charTyped);
    type('~');  // not taken
    frameAt(300, 250, false);
    EXPECT_STREQ(text->content, "a#");
    KeyTable[kKeyReturn] = 1;
    // Return ends the editing, but this pass still reports the id, so the caller sees the finished
    // text once more before the result goes back to -1.
    EXPECT_EQ(frameAt(300, 250, false), 5);
    EXPECT_EQ(s->focusedItem, nullptr);
    EXPECT_EQ(KeyTable[kKeyReturn], 0);
    EXPECT_EQ(frameAt(300, 250, false), -1);
}

TEST_F(DialogInputTest, AMultiLineTextControlEditsWithTheKeys)
{
    int k = addTextCtrl(d, 6, "ab", 1, 10, 10, 300, 200);
    DialogItem* text = dialogItemAt(d, k);
    frameAt(50, 20, true);
    ASSERT_EQ(s->focusedItem, text);
    KeyTable[kKeyReturn] = 1;
    frameAt(300, 250, false);
    // In a multi-line control Return inserts a line break at the caret and the control keeps the
    // focus. The caret starts behind "ab", where creating the control put it.
    EXPECT_STREQ(text->content, "ab\n");
    EXPECT_EQ(s->focusedItem, text);
    type('c');
    frameAt(300, 250, false);
    type('d');
    frameAt(300, 250, false);
    EXPECT_STREQ(text->content, "ab\ncd");
    EXPECT_EQ(text->caret, 5);
    // Up while the cooldown of the focusing click runs reaches the control.
    ASSERT_GT(s->inputCooldown, 0);
    // The caret moves between lines by column: offset 5 is column 2 of "cd", so Up leads to column
    // 2 of "ab", which is offset 2. End stays there, Down goes back to 5, and Home goes to 3, just
    // after the line break.
    KeyTable[kKeyUp] = 1;
    frameAt(300, 250, false);
    EXPECT_EQ(text->caret, 2);
    KeyTable[kKeyEnd] = 1;
    frameAt(300, 250, false);
    EXPECT_EQ(text->caret, 2);
    KeyTable[kKeyDown] = 1;
    frameAt(300, 250, false);
    EXPECT_EQ(text->caret, 5);
    KeyTable[kKeyHome] = 1;
    frameAt(300, 250, false);
    EXPECT_EQ(text->caret, 3);
    // At the start of the second line, Backspace removes the line break itself and joins the
    // lines, leaving the caret at 2. Entry 296 then removes the character after the caret, "c",
    // without moving text before it.
    KeyTable[kKeyBackspace] = 1;
    frameAt(300, 250, false);
    EXPECT_STREQ(text->content, "abcd");
    EXPECT_EQ(text->caret, 2);
    KeyTable[296] = 1;
    frameAt(300, 250, false);
    EXPECT_STREQ(text->content, "abd");
}

// With the cooldown at zero the same key moves the dialog's focus instead of the caret. The button
// was added first and is item 0, which is where the focus arrives; the text control loses the
// focus with its caret still at 5.
TEST_F(DialogInputTest, UpWithoutCooldownMovesTheKeyboardFocus)
{
    addButton(d, 1, "b", 10, 250, 50, 20);
    int k = addTextCtrl(d, 6, "ab\ncd", 1, 10, 10, 300, 200);
    DialogItem* text = dialogItemAt(d, k);
    frameAt(50, 20, true);
    ASSERT_EQ(s->focusedItem, text);
    s->inputCooldown = 0;
    KeyTable[kKeyUp] = 1;
    frameAt(300, 290, false);
    EXPECT_EQ(dialog()->focusIndex, 0);
    EXPECT_NE(s->focusedItem, text);
    EXPECT_EQ(text->caret, 5);
}

TEST_F(DialogInputTest, ATextFieldDoesNotOverflow)
{
    // Fills the field up to its terminator. A typed character and a line break are then tried
    // separately, and neither may lengthen the text.
    int k = addTextCtrl(d, 6, std::string(kItemTextBytes - 1, 'x').c_str(), 1, 10, 10, 300, 200);
    DialogItem* text = dialogItemAt(d, k);
    frameAt(50, 20, true);
    type('y');
    frameAt(300, 250, false);
    KeyTable[kKeyReturn] = 1;
    frameAt(300, 250, false);
    EXPECT_EQ(std::strlen(text->content), size_t(kItemTextBytes - 1));
}

TEST_F(DialogInputTest, FileControlLayoutAndTypedPaths)
{
    namespace fs = std::filesystem;
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/kru-dialog-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path root = pattern;
    fs::create_directory(root / "sub");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the control looks at the folder.
    std::ofstream(root / "pic.png") << "x";

    int k = addFileCtrl(d, 20, 0, 10, 10, 300, 250);
    DialogItem* file = dialogItemAt(d, k);
    FileCtrlLayout layout = fileCtrlLayout(s, dialog(), file);
    EXPECT_EQ(layout.columnWidth, 126);
    EXPECT_EQ(layout.columns, 2);
    setFileCtrlDirectory(file, root.c_str());

    // Derived from the control's own layout, so the click lands in the middle of the path line
    // whatever the height of the test font.
    int pathY = 10 + int(layout.listingH + layout.m + 24 + layout.fh / 2);
    frameAt(50, pathY, true);  // focus the path line
    ASSERT_EQ(s->focusedItem, file);
    std::string picture = (root / "pic.png").string();
    copyItemText(file->file->editText, sizeof file->file->editText, picture.c_str());
    // The text is written straight into the record, so the caret has to be moved to its end by
    // hand to match.
    file->file->editCaret = int(picture.size());
    // A text control accepts this character, but the path line refuses it and the path stays as it
    // was.
    type('#');  // not a path character
    frameAt(50, pathY, false);
    EXPECT_STREQ(file->file->editText, picture.c_str());
    KeyTable[kKeyReturn] = 1;
    EXPECT_EQ(frameAt(50, pathY, false), 20);
    EXPECT_EQ(s->fileEventCode, kFileEventFile);
    EXPECT_STREQ(file->file->pathText, picture.c_str());
    // Entering a file's path reports the file and leaves the listed directory alone; entering a
    // folder's path, below, changes the directory.
    EXPECT_STREQ(file->file->directory, root.c_str());

    frameAt(50, pathY, true);
    ASSERT_EQ(s->focusedItem, file);
    std::string sub = (root / "sub").string();
    copyItemText(file->file->editText, sizeof file->file->editText, sub.c_str());
    file->file->editCaret = int(sub.size());
    KeyTable[kKeyReturn] = 1;
    EXPECT_EQ(frameAt(50, pathY, false), 20);
    EXPECT_EQ(s->fileEventCode, kFileEventFolder);
    EXPECT_STREQ(file->file->directory, sub.c_str());
    fs::remove_all(root);
}

TEST_F(DialogInputTest, TheMessageBoxOkRunsItsEvent)
{
    // Removes the fixture's dialog and then points d at the message box, so that dialog() and
    // contentTop() give the box's position.
    freeDialog(d);
    int box = newMessageBox("Note", "The scene was saved to its package.", s->screenW, s->screenH, 1.0f);
    d = box;
    DialogItem* ok = dialogItemAt(box, 1);
    mouseX = dialog()->x + ok->x + 5;
    mouseY = contentTop() + ok->y + 5;
    mouseButtons[0] = 1;
    int32_t option = -1;
    int ran = 0;
    // The callback stands in for the script function named by the event and returns whether it
    // ran. The handler frees the box during this call, yet the button's id must still come back.
    // option starts at -1 so that the 0 checked below can only come from the call.
    int result = drawSingleDialog(s, box, 1, &option, [&](const char* name) {
        ran++;
        return std::strcmp(name, "MessageBoxHandlingEvents") == 0 && messageBoxHandlingEvents() == 1;
    });
    EXPECT_EQ(result, kMessageBoxButtonId);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(option, 0);
    EXPECT_FALSE(messageBoxActive());
    // The box number is now empty, and drawing it returns -1 instead of reaching a freed record.
    EXPECT_EQ(drawSingleDialog(s, box, 1, nullptr, nullptr), -1);
}

TEST_F(DialogInputTest, PassiveDialogsIgnoreInput)
{
    addButton(d, 1, "b", 10, 10, 80, 20);
    mouseX = dialog()->x + 20;
    mouseY = contentTop() + 20;
    mouseButtons[0] = 1;
    EXPECT_EQ(drawSingleDialog(s, d, 0, nullptr, nullptr), -1);
    // The passive pass leaves the press in place, so the same press reaches the button when the
    // dialog is drawn as active.
    EXPECT_EQ(mouseButtons[0], 1);
    EXPECT_EQ(drawSingleDialog(s, d, 1, nullptr, nullptr), 1);
}

TEST_F(DialogInputTest, EllipsisKeepsTheEndOfAPath)
{
    const char* path = "/home/someone/projects/scenes/garden.kru";  // 40 characters
    float width = measureFontString(&s->dialogFont, "abcdefghijkl");
    std::string shown = ellipsizeText(s, path, 1.0f, width);
    // Searching backwards from position 0 can match at the start only, which makes this a prefix
    // test.
    ASSERT_EQ(shown.rfind("...", 0), 0u);
    std::string tail = shown.substr(3);
    // Takes as many characters from the end of the path as follow the dots, so the check holds for
    // any tail length the font's widths lead to.
    EXPECT_EQ(std::string(path).substr(std::strlen(path) - tail.size()), tail);
    EXPECT_LE(measureFontString(&s->dialogFont, shown.c_str()), width);
    EXPECT_STREQ(ellipsizeText(s, "short", 1.0f, 1000.0f), "short");
}

}  // namespace
