// The file control's listing on a temporary tree, its patterns, icons, the
// paths a chosen folder or file gives and the selection the natives read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ui/file_browser.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh temporary folder tree and one file control in a dialog, then drives the
// control through its functions and reads the results straight from the item's file record.
// Patterns are set before the directory, because the tests expect setting the directory to fill
// the lists with the patterns then in force. Choosing a folder or file also leaves an event code
// in the state. The dialog tables and the file selection are shared by the tests, so they are
// reset around them.
struct FileBrowserTest : ::testing::Test {
    fs::path root;
    int dialog = -1;
    DialogItem* item = nullptr;
    WindowingState state;

    void SetUp() override
    {
        resetDialogTables();
        // mkdtemp writes the final name over the X's, so this has to be a writable array, and root
        // is taken only after the call.
        char pattern[] = "/tmp/kru-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        for (const char* folder : {"b", "a", "Zeta"}) fs::create_directory(root / folder);
        fs::create_directory(root / "a" / "b");
        for (const char* file : {"x.png", "holiday.jpeg", "scene.kru", "Y.PNG", "notes"})
            std::ofstream(root / file) << "data";
        dialog = createDialog("files", 0, 0, 300, 200);
        item = dialogItemAt(dialog, addFileCtrl(dialog, 9, 1, 0, 0, 300, 200));
        // A fatal failure in SetUp skips the test body, so the tests can use item without checking
        // it.
        ASSERT_NE(item, nullptr);
    }
    void TearDown() override
    {
        resetDialogTables();
        clearFileSelection(&fileSelection);
        fs::remove_all(root);
    }
    std::vector<std::string> folders() const
    {
        return std::vector<std::string>(item->file->folders, item->file->folders + item->file->folderCount);
    }
    std::vector<std::string> files() const
    {
        return std::vector<std::string>(item->file->files, item->file->files + item->file->fileCount);
    }
};

TEST_F(FileBrowserTest, WildCardSplitsDescriptionAndPatterns)
{
    // Of the five pieces after the bar, the overlong one and the empty one are dropped, which
    // leaves three in their original order.
    ASSERT_TRUE(setFileCtrlWildCard(item, "Images|*.png;*.jpg;*.toolongpattern;;*.kru"));
    EXPECT_STREQ(item->text, "Images");
    ASSERT_EQ(item->file->patternCount, 3);
    EXPECT_STREQ(item->file->patterns[0], "*.png");
    EXPECT_STREQ(item->file->patterns[1], "*.jpg");
    EXPECT_STREQ(item->file->patterns[2], "*.kru");

    std::string many = "All|";
    for (int k = 0; k < 70; k++) many += "*.a;";
    ASSERT_TRUE(setFileCtrlWildCard(item, many.c_str()));
    EXPECT_EQ(item->file->patternCount, kFilePatternSlots);

    // A button is not a file control, so a wildcard for it is refused.
    int other = addButton(dialog, 1, "b", 0, 0, 1, 1);
    EXPECT_FALSE(setFileCtrlWildCard(dialogItemAt(dialog, other), "x|*.*"));
}

TEST_F(FileBrowserTest, ListingOrderPatternsAndWorkingFolder)
{
    std::string before = fs::current_path();
    setFileCtrlDirectory(item, root.c_str());
    EXPECT_EQ(std::string(fs::current_path()), before);
    // ".." first, "." left out, the others without regard to case.
    EXPECT_EQ(folders(), (std::vector<std::string>{"..", "a", "b", "Zeta"}));
    EXPECT_TRUE(files().empty());  // a fresh control has no patterns

    // The list is built pattern by pattern and sorted within each, so the two images come as a
    // pair twice before scene.kru. The jpeg and notes match nothing.
    setFileCtrlWildCard(item, "Images|*.png;*.PNG;*.kru");
    setFileCtrlDirectory(item, root.c_str());
    // Both patterns match both images (case folded): each is listed twice.
    EXPECT_EQ(files(), (std::vector<std::string>{"x.png", "Y.PNG", "x.png", "Y.PNG", "scene.kru"}));
    EXPECT_STREQ(item->file->pathText, root.c_str());
    EXPECT_STREQ(item->file->editText, root.c_str());
    EXPECT_EQ(item->file->editCaret, int(root.string().size()));
    EXPECT_EQ(item->changed, 1);
}

TEST_F(FileBrowserTest, AFolderThatCannotBeListedGivesEmptyLists)
{
    setFileCtrlWildCard(item, "All|*");
    setFileCtrlDirectory(item, root.c_str());
    // Files must be listed first, or the zero counts below would not show that a failed listing
    // clears the old one.
    ASSERT_GT(item->file->fileCount, 0);
    setFileCtrlDirectory(item, (root / "missing").c_str());
    EXPECT_EQ(item->file->folderCount, 0);
    EXPECT_EQ(item->file->fileCount, 0);
}

TEST_F(FileBrowserTest, Icons)
{
    // Case is ignored (Scene.KRU gives 962) and the last dot decides (a.b.tga gives 965). Names
    // with no extension share 968 with holiday.jpeg.
    struct Case {
        const char* name;
        int texture;
    } cases[] = {{"x.png", 965},   {"holiday.jpeg", 968}, {"scene.kru", 962}, {"Scene.KRU", 962},
                 {"a.bank", 963},  {"m.3d", 964},         {"m.erl", 964},     {"teapot.obj", 961},
                 {"song.xm", 967}, {"fx.shd", 966},       {"notes", 968},     {"x", 968},
                 {"a.b.tga", 965}, {"trailing.", 968}};
    for (const Case& c : cases) EXPECT_EQ(fileIconTexture(c.name), c.texture) << c.name;
}

TEST_F(FileBrowserTest, ChosenFoldersAndFiles)
{
    std::string a = (root / "a").string();
    setFileCtrlDirectory(item, (a + "/b").c_str());
    // With false the name is taken relative to the current directory, and ".." cuts the last part:
    // a/b becomes a.
    enterFileCtrlFolder(&state, item, "..", false);
    EXPECT_STREQ(item->file->directory, a.c_str());
    EXPECT_EQ(state.fileEventCode, kFileEventFolder);

    // With a trailing slash ".." only loses the slash: the same folder again.
    setFileCtrlDirectory(item, (a + "/b/").c_str());
    enterFileCtrlFolder(&state, item, "..", false);
    EXPECT_STREQ(item->file->directory, (a + "/b").c_str());

    enterFileCtrlFolder(&state, item, root.c_str(), true);  // typed: used unchanged
    EXPECT_STREQ(item->file->directory, root.c_str());
    enterFileCtrlFolder(&state, item, "a", false);
    EXPECT_STREQ(item->file->directory, a.c_str());

    // Cleared so that the code checked next can only come from choosing the file.
    state.fileEventCode = 0;
    chooseFileCtrlFile(&state, item, "pic.png", false);
    EXPECT_EQ(state.fileEventCode, kFileEventFile);
    EXPECT_STREQ(item->file->pathText, (a + "/pic.png").c_str());
    EXPECT_STREQ(item->file->editText, item->file->pathText);
    // The caret stands at the end of the text: the folder's length, one slash and the seven
    // characters of pic.png.
    EXPECT_EQ(item->file->editCaret, int(a.size() + 8));
    chooseFileCtrlFile(&state, item, "C:\\dir\\x.kru", true);  // a typed "\" is taken as "/"
    EXPECT_STREQ(item->file->pathText, "C:/dir/x.kru");

    // A path that would not fit changes nothing.
    std::string huge(5000, 'n');
    enterFileCtrlFolder(&state, item, huge.c_str(), false);
    EXPECT_STREQ(item->file->directory, a.c_str());
}

TEST_F(FileBrowserTest, SelectionCopiesTickedFilesInOrder)
{
    setFileCtrlWildCard(item, "All|*");
    setFileCtrlDirectory(item, root.c_str());
    // The order is checked first because the ticks below go by index.
    ASSERT_EQ(files(), (std::vector<std::string>{"holiday.jpeg", "notes", "scene.kru", "x.png", "Y.PNG"}));
    // Ticked last entry first, yet the selection follows the list: index 0, then 3.
    item->file->fileSelected[3] = 1;
    item->file->fileSelected[0] = 1;
    collectFileCtrlSelection(item, &fileSelection);
    ASSERT_EQ(fileSelection.count, 2);
    EXPECT_STREQ(fileSelection.names[0], "holiday.jpeg");
    EXPECT_STREQ(fileSelection.names[1], "x.png");
    item->file->fileSelected[0] = 0;
    // Collecting again replaces the earlier selection, so the count is 1 and not 3.
    collectFileCtrlSelection(item, &fileSelection);
    EXPECT_EQ(fileSelection.count, 1);
}

TEST_F(FileBrowserTest, PathWithSlashesIsBounded)
{
    EXPECT_STREQ(pathWithSlashes("C:\\a\\b/c"), "C:/a/b/c");
    // Longer than the buffer: the result is cut to kItemTextBytes - 1 characters, leaving room for
    // the terminator.
    std::string huge(9000, '\\');
    EXPECT_EQ(std::string(pathWithSlashes(huge.c_str())), std::string(kItemTextBytes - 1, '/'));
}

}  // namespace
