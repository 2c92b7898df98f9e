// The file natives called from scripts: package files
// before disk, lines, words, variables and blocks at their storage's capacity
// and past it, positions, the table's 16 numbers, writes to package files,
// folders under a temporary data folder, the refused paths of a downloaded
// scene, and Compress/Uncompress against zlib.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "app/script_runner.h"
#include "assets/image_buffer.h"
#include "assets/package_files.h"
#include "assets/png_image.h"
#include "assets/tga_image.h"
#include "engine/engine_core.h"
#include "natives/file_table.h"
#include "scene/engine_paths.h"
#include "scene/scene_context.h"
#include "tests/natives/file_bytes.h"

namespace {

// Runs small generated scripts against the file natives and compares both what they print and what
// they leave on disk. Each test gets its own scene and two new folders under /tmp: one becomes the
// package folder, the other stands for any place outside it. Scripts and test code share
// process-wide state: the current scene, the name prefix, the script's directory, the confinement
// switch and the table of open files. SetUp puts these in a known state and TearDown resets them,
// so a test that changes another global has to restore it itself.
class FileNatives : public ::testing::Test {
protected:
    // The fixture owns the scene and currentScene only borrows the pointer, so TearDown must put
    // the saved one back before this member is destroyed.
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    std::string dir;    // the package folder, with its "/"
    std::string other;  // a folder outside it

    void SetUp() override
    {
        ASSERT_TRUE(scene);
        saved = currentScene;
        currentScene = scene.get();
        // mkdtemp replaces the X's in place, so the templates have to be writable arrays and not
        // string literals.
        char a[] = "/tmp/kru-files-XXXXXX";
        char b[] = "/tmp/kru-other-XXXXXX";
        ASSERT_NE(mkdtemp(a), nullptr);
        ASSERT_NE(mkdtemp(b), nullptr);
        dir = std::string(a) + "/";
        other = std::string(b) + "/";
        snprintf(packageFilePrefix, sizeof packageFilePrefix, "%s", dir.c_str());
        fileTemporaryFolder[0] = 0;
        scriptDirectory[0] = 0;
        setScriptWritesConfined(false);
    }
    void TearDown() override
    {
        // Files a script leaves open stay in the table after its run ends, so they are closed
        // here, before their folders are removed and before the next test counts on number 0.
        scriptFilesCloseAll();
        setScriptWritesConfined(false);
        packageFilePrefix[0] = 0;
        fileTemporaryFolder[0] = 0;
        scriptDirectory[0] = 0;
        currentScene = saved;
        std::string cmd = "rm -rf '" + dir + "' '" + other + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // Runs OPEN() with the globals and statements; returns what the echo natives printed.
    std::string run(const std::string& globals, const std::string& statements)
    {
        const std::string text =
            globals + "\nvoid OPEN()\n{\n" + statements + "\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";
        ScriptRunOptions options;
        // No frames are needed: the statements sit in OPEN, and LOOP is empty.
        options.frames = 0;
        ScriptRunCapture r = runScriptCaptured(text, options);
        // The ASSERT macros return without a value, so a function that returns a string has to use
        // EXPECT; a failed run still hands back its output.
        EXPECT_EQ(r.exitCode, kScriptRunOk) << r.errors;
        return r.output;
    }
};

// A read that is too long for its variable is cut, but the file position still moves past the
// whole word. "beta" read into s[4] gives "bet", and the next fileScan gives "gamma", not the
// left-over "a".
TEST_F(FileNatives, LinesAndWordsRoundTripAndAreCutToTheText)
{
    // The blank "\r\n" lines are there to be skipped: the second fileGetS has to return "second".
    // The mixed endings check that both "\r\n" and "\n" end a line without staying in the text.
    writeFile(dir + "lines.txt", "first line\r\n\r\n\r\nsecond\nalpha  beta\tgamma\n");
    std::string out =
        run("char t[32];\nchar s[4];\nint f;",
            "f = fileOpen(\"lines.txt\", 2);\n"
            "fileGetS(f, \"t\");\nechoText(t);\n"
            "fileGetS(f, \"t\");\nechoText(t);\n"
            "fileScan(f, \"t\");\nechoText(t);\n"
            "fileScan(f, \"s\");\nechoText(s);\n"
            "fileScan(f, \"t\");\nechoText(t);\n"
            "fileClose(f);\n"
            "f = fileOpen(\"put.txt\", 1);\nstrcpy(t, \"put line\");\nfilePutS(f, \"t\");\nfileClose(f);\n"
            "f = fileOpen(\"put.txt\", 2);\nechoInt(fileSize(f));\nfileGetS(f, \"s\");\nechoText(s);\n"
            "fileClose(f);");
    // The 10 is the size of put.txt: 8 characters of "put line" and the "\r\n" that filePutS adds.
    // Reading it back into s[4] leaves "put".
    EXPECT_EQ(out, "first line\nsecond\nalpha\nbet\ngamma\n10\nput\n");
    EXPECT_EQ(readFile(dir + "put.txt"), "put line\r\n");
}

// Reads into smaller variables must still step over the whole stored value. The text starts at
// byte 8 and takes 6 bytes, so after s[3] has received "he" the array is read from byte 14, and b
// gets 10 and 11. blockRead does the same: asked for 6 bytes at 8, it fills what s can hold, and
// the next fileRead again finds 10 at byte 14.
TEST_F(FileNatives, VariablesOfEveryKindRoundTripCutToTheStorage)
{
    std::string out = run("int i;\nfloat x;\nchar t[16];\nchar s[3];\nint a[4];\nint b[2];\nint f;\nint k;",
                          "i = 77;\nx = 2.5;\nstrcpy(t, \"hello\");\n"
                          "for (k = 0; k < 4; k++) a[k] = 10 + k;\n"
                          "f = fileOpen(\"vars.bin\", 1);\n"
                          "fileWrite(f, \"i\");\nfileWrite(f, \"x\");\nfileWrite(f, \"t\");\nfileWrite(f, \"a\");\n"
                          "echoInt(fileSize(f));\nfileClose(f);\n"
                          "i = 0;\nx = 0;\n"
                          "f = fileOpen(\"vars.bin\", 2);\nechoInt(fileSize(f));\n"
                          "fileRead(f, \"i\");\nfileRead(f, \"x\");\nfileRead(f, \"s\");\nfileRead(f, \"b\");\n"
                          "echoInt(i);\nechoFloat(x);\nechoText(s);\nechoInt(b[0]);\nechoInt(b[1]);\n"
                          "fileSeek(f, 0);\nfileRead(f, \"k\");\nechoInt(k);\n"
                          "fileSeek(f, 8);\nblockRead(f, \"s\", 6);\nechoInt(s[0]);\nfileRead(f, \"k\");\nechoInt(k);\n"
                          "fileClose(f);");
    // 4 + 4 + "hello\0" + 16; a writer's size is 0; the text read is cut to 2 characters.
    EXPECT_EQ(out, "0\n30\n77\n2.5\nhe\n10\n11\n77\n104\n10\n");
}

// The package entry is stored as "folder/data.txt" yet found as "data.txt", and it wins over the
// disk file of that name. The three writes to it are ignored. After a seek to 1000, past its 14
// bytes, reads leave their variables alone: i stays 5 and t keeps its line.
TEST_F(FileNatives, PackageFileBeforeDiskAndWritesToItRefused)
{
    writeFile(dir + "data.txt", "disk copy\n");
    const char pkg[] = "package copy!\n";
    // strlen leaves out the terminating zero, so the entry is 14 bytes long, the size the script
    // has to print.
    ASSERT_TRUE(packageFilesAdd(&scene->packageFiles, "folder/data.txt", pkg, (int32_t)strlen(pkg)));
    std::string out =
        run("char t[32];\nint f;\nint i;",
            "f = fileOpen(\"data.txt\", 2);\nechoInt(fileSize(f));\nfileGetS(f, \"t\");\nechoText(t);\n"
            "i = 5;\nfileWrite(f, \"i\");\nfilePutS(f, \"t\");\nblockWrite(f, \"t\", 4);\n"
            "fileSeek(f, 1000);\nfileRead(f, \"i\");\nechoInt(i);\nblockRead(f, \"t\", 20);\nechoText(t);\n"
            "echoInt(fileExists(\"data.txt\"));\nechoInt(fileReadText(\"data.txt\", \"t\"));\n"
            "fileClose(f);");
    EXPECT_EQ(out, "14\npackage copy!\n5\npackage copy!\n14\n14\n");
    // The writes must not have fallen through to the disk file of the same name.
    EXPECT_EQ(readFile(dir + "data.txt"), "disk copy\n");
}

// Closing a file moves the later ones down. With a.txt as 0 and b.txt as 1, fileClose(0) makes
// b.txt number 0, so fileSize(0) is 2 and the next open gets 1. The loop adds 14 more, up to
// number 15, and the table is full. Calls with numbers outside the table return 0 or do nothing.
TEST_F(FileNatives, SixteenNumbersCloseRenumbersAndBadNumbersAreIgnored)
{
    writeFile(dir + "a.txt", "aaaa");
    writeFile(dir + "b.txt", "bb");
    std::string out = run("int k;\nint f;\nchar t[8];",
                          "echoInt(fileOpen(\"a.txt\", 2));\nechoInt(fileOpen(\"b.txt\", 2));\nfileClose(0);\n"
                          "echoInt(fileSize(0));\nechoInt(fileOpen(\"a.txt\", 2));\n"
                          "for (k = 2; k < 16; k++) f = fileOpen(\"a.txt\", 2);\nechoInt(f);\n"
                          "echoInt(fileOpen(\"a.txt\", 2));\nechoInt(fileOpen(\"new.txt\", 1));\n"
                          "echoInt(fileOpen(\"missing.txt\", 2));\nechoInt(fileOpen(\"a.txt\", 3));\n"
                          "echoInt(fileSize(16));\nechoInt(fileSize(-1));\nfileGetS(99, \"t\");\nfileRead(-5, \"k\");\n"
                          "fileClose(40);\nfileSeek(77, 3);\nblockRead(16, \"t\", 4);");
    EXPECT_EQ(out, "0\n1\n2\n1\n15\n-1\n-1\n-1\n-1\n0\n0\n");
    // The bad fileClose(40) removed nothing, and the table outlives the script's run.
    EXPECT_EQ(scriptFileCount(), 16);
    struct stat st;
    EXPECT_NE(stat((dir + "new.txt").c_str(), &st), 0);  // the 17th open made no file
}

// fileExists returns the size, so an empty file gives 0 and a missing one -1; a test for non-zero
// would confuse them. The dot in "dir.v/name" belongs to the folder, so the extension is added,
// while "name.tga" keeps the one it has. In e[8] only "abcdef." fits before the terminator.
TEST_F(FileNatives, NamesFoldersAndTests)
{
    writeFile(dir + "empty.txt", "");
    std::string out = run("char n[32];\nchar e[8];\nchar d[64];",
                          "echoInt(fileExists(\"empty.txt\"));\nechoInt(fileExists(\"none.txt\"));\n"
                          "strcpy(n, \"dir.v/name\");\nfilenameExtension(n, \"png\");\nechoText(n);\n"
                          "strcpy(n, \"dir/name.tga\");\nfilenameExtension(n, \"png\");\nechoText(n);\n"
                          "filenameRelative(n);\nechoText(n);\n"
                          "strcpy(e, \"abcdef\");\nfilenameExtension(e, \"png\");\nechoText(e);\n"
                          "chdir(\"..\");\nchdir(\"sub\");\nchdir(\"deeper\");\nchdir(\".\");\nchdir(\"..\");\n"
                          "temporaryFilename(d, \"x.tmp\");\nechoText(d);");
    // d[64] holds 63 characters. The 5 of "x.tmp" are kept and the folder is cut to the other 58,
    // so a long folder never costs the file name its end.
    EXPECT_EQ(out, "0\n-1\ndir.v/name.png\ndir/name.tga\nname.tga\nabcdef.\n" +
                       std::string(tempFolder()).substr(0, 63 - 5) + "x.tmp\n");
    // The first ".." has nothing to climb out of and changes nothing; "sub" and "deeper" are then
    // entered, "." stays, and the last ".." drops "deeper".
    EXPECT_STREQ(scriptDirectory, "/sub");
}

TEST_F(FileNatives, WithoutAPrefixNamesFollowTheEnginePackageFolder)
{
    writeFile(dir + "here.txt", "12345");
    packageFilePrefix[0] = 0;
    // packageFolder is held without a closing slash, unlike the prefix, so the slash is taken off
    // dir.
    snprintf(packageFolder, sizeof packageFolder, "%s", dir.substr(0, dir.size() - 1).c_str());
    std::string out = run("", "echoInt(fileExists(\"here.txt\"));");
    // TearDown does not clear packageFolder, and the second run below needs it empty.
    packageFolder[0] = 0;
    EXPECT_EQ(out, "5\n");
    EXPECT_EQ(run("", "echoInt(fileExists(\"here.txt\"));"), "-1\n");  // the working folder
}

TEST_F(FileNatives, TemporaryFolderIsMadeUnderTheDataFolder)
{
    // This folder does not exist yet, so the native has to make it and each level below it, down
    // to KRU/save/slot1.
    std::string home = other + "xdg";
    const char* old = getenv("XDG_DATA_HOME");
    // The value is copied before setenv, which may invalidate the pointer getenv returned.
    std::string oldValue = old ? old : "";
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    std::string out = run("int f;\nchar t[16];",
                          "fileTemporary(\"save/slot1\");\nf = fileOpenTemporary(\"game.sav\", 1);\nechoInt(f);\n"
                          "strcpy(t, \"saved\");\nfilePutS(f, \"t\");\nfileClose(f);\n"
                          "echoInt(temporaryFileExists(\"game.sav\"));\nechoInt(temporaryFileExists(\"nothing\"));");
    // A variable that was unset is removed again rather than set to an empty string, so later
    // tests see the environment they started with.
    if (old) setenv("XDG_DATA_HOME", oldValue.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(out, "0\n7\n-1\n");
    EXPECT_EQ(readFile(home + "/KRU/save/slot1/game.sav"), "saved\r\n");
}

// Most paths are tried twice, confined and not, so that a -1 is shown to come from the confinement
// and not from a bad path.
TEST_F(FileNatives, DownloadedSceneWritesStayInItsFolders)
{
    struct Case {
        std::string statement;
        bool confined;
        std::string expected;
        std::string file;  // made when accepted
    };
    // substr(5) drops the leading "/tmp/", since both folders lie directly under /tmp and one ".."
    // leads from the package folder to there.
    std::string up = "../" + other.substr(5) + "up.txt";  // from the package folder up into the other folder
    const Case cases[] = {
        {"echoInt(fileOpen(\"" + up + "\", 1));", true, "-1\n", other + "up.txt"},
        {"echoInt(fileOpen(\"" + up + "\", 1));", false, "0\n", other + "up.txt"},
        {"echoInt(fileOpenPath(\"" + other + "abs.txt\", 1));", true, "-1\n", other + "abs.txt"},
        {"echoInt(fileOpenPath(\"" + other + "abs.txt\", 1));", false, "0\n", other + "abs.txt"},
        {"echoInt(fileOpenPath(\"" + dir + "sub/../in.txt\", 1));", true, "0\n", dir + "in.txt"},
        {"echoInt(fileOpen(\"inside.txt\", 1));", true, "0\n", dir + "inside.txt"},
        {"echoInt(copyFile(\"" + dir + "src.txt\", \"" + other + "copy.txt\"));", true, "-1\n", other + "copy.txt"},
        {"echoInt(copyFile(\"" + dir + "src.txt\", \"" + other + "copy.txt\"));", false, "0\n", other + "copy.txt"},
        {"echoInt(copyFile(\"" + dir + "absent.txt\", \"" + dir + "copy.txt\"));", false, "-1\n", ""},
    };
    writeFile(dir + "src.txt", "source");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement + (c.confined ? " downloaded" : " local"));
        // The refused and the accepted case share a file, so one left by an earlier case would
        // make a refusal look like a write.
        if (!c.file.empty()) unlink(c.file.c_str());
        setScriptWritesConfined(c.confined);
        // fileClose(0) frees the number again, so the next accepted open also prints 0. After a
        // refusal or a copy the table is empty and the call is ignored.
        EXPECT_EQ(run("", c.statement + "\nfileClose(0);"), c.expected);
        struct stat st;
        if (!c.file.empty()) {
            EXPECT_EQ(stat(c.file.c_str(), &st) == 0, c.expected == "0\n");
        }
    }
    EXPECT_EQ(readFile(other + "copy.txt"), "source");
    // The data folder's own names: a name climbing out of it is refused for a
    // downloaded scene, so fileOpenTemporary keeps to the package folder.
    std::string home = other + "xdg";
    const char* old = getenv("XDG_DATA_HOME");
    std::string oldValue = old ? old : "";
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setScriptWritesConfined(true);
    // From KRU in the data folder, "../../escape" would lead to the outside folder itself. Both
    // opens print 0, so the output cannot tell where the files went; the stat calls below do.
    EXPECT_EQ(run("",
                  "fileTemporary(\"../../escape\");\nechoInt(fileOpenTemporary(\"t.txt\", 1));\nfileClose(0);\n"
                  "fileTemporary(\"slot\");\nechoInt(fileOpenTemporary(\"t.txt\", 1));\nfileClose(0);"),
              "0\n0\n");
    if (old) setenv("XDG_DATA_HOME", oldValue.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    struct stat st;
    EXPECT_NE(stat((other + "escape").c_str(), &st), 0);
    EXPECT_EQ(stat((dir + "t.txt").c_str(), &st), 0);             // the first open: the package folder
    EXPECT_EQ(stat((home + "/KRU/slot/t.txt").c_str(), &st), 0);  // the second: the folder it made
}

// A path that looks inside the package folder is judged by where its links lead. Refusals must
// also be reported on stderr.
TEST_F(FileNatives, DownloadedSceneWritesFollowLinksBeforeTheCheck)
{
    // Links inside the package folder: a folder link and a file link leading
    // out of it, and a folder link that stays inside it.
    ASSERT_EQ(mkdir((dir + "real").c_str(), 0755), 0);
    ASSERT_EQ(symlink(other.c_str(), (dir + "out").c_str()), 0);
    // The link's target does not exist, so a write that followed the link would create it, and the
    // loop's stat would see that.
    ASSERT_EQ(symlink((other + "target.txt").c_str(), (dir + "link.txt").c_str()), 0);
    ASSERT_EQ(symlink((dir + "real").c_str(), (dir + "in").c_str()), 0);
    writeFile(dir + "src.txt", "source");
    struct Case {
        std::string statement;
        bool confined;
        std::string expected;
        std::string file;  // made when accepted, absent when refused
    };
    const Case cases[] = {
        {"echoInt(fileOpen(\"out/escape.txt\", 1));", true, "-1\n", other + "escape.txt"},
        {"echoInt(fileOpenPath(\"" + dir + "out/abs.txt\", 1));", true, "-1\n", other + "abs.txt"},
        {"echoInt(fileOpen(\"link.txt\", 1));", true, "-1\n", other + "target.txt"},
        {"echoInt(copyFile(\"" + dir + "src.txt\", \"" + dir + "out/copy.txt\"));", true, "-1\n", other + "copy.txt"},
        {"echoInt(copyFile(\"" + dir + "src.txt\", \"" + dir + "link.txt\"));", true, "-1\n", other + "target.txt"},
        {"echoInt(fileOpen(\"in/kept.txt\", 1));", true, "0\n", dir + "real/kept.txt"},
        // A local scene writes where its links lead, as before.
        {"echoInt(fileOpen(\"out/local.txt\", 1));", false, "0\n", other + "local.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement + (c.confined ? " downloaded" : " local"));
        setScriptWritesConfined(c.confined);
        // The capture has to surround the run, because the refusal message is looked for in this
        // text and not in the run's own output.
        testing::internal::CaptureStderr();
        EXPECT_EQ(run("", c.statement + "\nfileClose(0);"), c.expected);
        std::string err = testing::internal::GetCapturedStderr();
        struct stat st;
        EXPECT_EQ(stat(c.file.c_str(), &st) == 0, c.expected == "0\n");
        EXPECT_EQ(err.find("script write refused") != std::string::npos, c.expected != "0\n") << err;
    }
    // A link put at the checked place after the check is not followed by the open.
    setScriptWritesConfined(true);
    std::string target;
    // The check comes before the link is made: late.txt does not exist yet, so the place is
    // allowed and target receives the path to open. With the link already there, the check would
    // refuse it, as it does for link.txt.
    ASSERT_TRUE(scriptWriteAllowed(dir + "late.txt", &target));
    ASSERT_EQ(symlink((other + "late.txt").c_str(), (dir + "late.txt").c_str()), 0);
    FILE* f = scriptWriteOpen(target);
    EXPECT_EQ(f, nullptr);
    // Reached with an open file only when the expectation above has failed.
    if (f) fclose(f);
    struct stat st;
    EXPECT_NE(stat((other + "late.txt").c_str(), &st), 0);
}

// A block that does not fit its storage gives 0 and is not done in part: small has 8 bytes, and
// 500 is more than the 64 of src. Lengths of 0 also give 0. The data is 40 characters, 10 times
// "abc" and 10 digits, which is the length the calls pass.
TEST_F(FileNatives, CompressAndUncompressMatchZlib)
{
    const std::string data = "abcabcabcabcabcabcabcabcabcabc0123456789";
    std::string out = run("char src[64];\nchar dst[64];\nchar back[64];\nchar small[8];\nint n;",
                          "strcpy(src, \"" + data +
                              "\");\n"
                              "n = Compress(src, 40, dst);\nechoInt(n);\n"
                              "echoInt(Uncompress(dst, n, 40, back));\nechoText(back);\n"
                              "echoInt(Compress(src, 40, small));\nechoInt(Compress(src, 0, dst));\n"
                              "echoInt(Compress(src, 500, dst));\nechoInt(Uncompress(dst, n, 40, small));\n"
                              "echoInt(Uncompress(dst, 0, 40, back));");
    Bytef ref[128];
    // compress2 reads this as the room in ref and replaces it with the compressed length.
    uLongf refLength = sizeof ref;
    // Level 1 has to match what the native uses, as the script's length is compared with this one.
    ASSERT_EQ(compress2(ref, &refLength, reinterpret_cast<const Bytef*>(data.data()), (uLong)data.size(), 1), Z_OK);
    EXPECT_EQ(out, std::to_string(refLength) + "\n1\n" + data + "\n0\n0\n0\n0\n0\n");
}

// The result is 1 for a file added, 0 for one already in the list and -1 for one that cannot be
// found. extra.txt lies outside the package folder, so its 11 bytes can only be reached through
// the list.
TEST_F(FileNatives, InsideAddFileJoinsThePackageList)
{
    writeFile(other + "extra.txt", "extra bytes");
    std::string out =
        run("char t[32];",
            "echoInt(insideAddFile(\"" + other +
                "extra.txt\"));\n"
                "echoInt(insideAddFile(\"" +
                other +
                "extra.txt\"));\n"
                "echoInt(insideAddFile(\"" +
                other +
                "none.txt\"));\n"
                "echoInt(fileExists(\"extra.txt\"));\nechoInt(fileReadText(\"extra.txt\", \"t\"));\nechoText(t);");
    EXPECT_EQ(out, "1\n0\n-1\n11\n11\nextra bytes\n");
    EXPECT_EQ(scene->packageFiles.count, 1);
}

// The sizes are checked against the script's arrays: 2 x 2 RGBA needs exactly the 16 bytes of px,
// while 3 x 2 needs 24, and 5 x 1 grey needs 5 of the 4 in grey.
TEST_F(FileNatives, ImageSaversWriteWholeBuffersOnly)
{
    std::string out = run("char px[16];\nchar grey[4];\nint k;",
                          "for (k = 0; k < 16; k++) px[k] = k * 16;\nfor (k = 0; k < 4; k++) grey[k] = 60 + k;\n"
                          "echoInt(savePNG(\"rgba.png\", px, 2, 2));\nechoInt(saveTGA(\"rgba.tga\", px, 2, 2));\n"
                          "echoInt(saveGrayPNG(\"grey.png\", grey, 2, 2));\n"
                          "echoInt(savePNG(\"big.png\", px, 3, 2));\nechoInt(saveTGA(\"big.tga\", px, 2, 3));\n"
                          "echoInt(saveGrayPNG(\"big2.png\", grey, 5, 1));\nechoInt(savePNG(\"neg.png\", px, -2, 2));");
    EXPECT_EQ(out, "0\n0\n0\n0\n0\n0\n0\n");
    // The savers return 0 for refused images too, so only the missing files show the refusal.
    for (const char* name : {"big.png", "big.tga", "big2.png", "neg.png"})
        EXPECT_NE(access((dir + name).c_str(), F_OK), 0) << name;
    ImageBuffer png, tga, grey;
    loadPNGFile((dir + "rgba.png").c_str(), &png, kPngAlphaOpaque);
    loadTGAFile((dir + "rgba.tga").c_str(), &tga);
    loadPNGFile((dir + "grey.png").c_str(), &grey, kPngAlphaOpaque);
    ASSERT_EQ(png.width, 2);
    ASSERT_EQ(png.height, 2);
    ASSERT_EQ(tga.width, 2);
    ASSERT_EQ(grey.width, 2);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(png.pixels[i], (unsigned char)(i * 16)) << i;
    // The TGA file: an 18-byte header, then BGRA pixels from the bottom row up.
    std::string t = readFile(dir + "rgba.tga");
    ASSERT_EQ(t.size(), 18u + 16u);
    for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 2; ++x) {
            // Rows are mirrored: the top left pixel (row 0, x 0) is the third in the file, at byte
            // 18 + 2 * 4 = 26.
            const unsigned char* f = reinterpret_cast<const unsigned char*>(t.data()) + 18 + ((1 - row) * 2 + x) * 4;
            const int at = (row * 2 + x) * 4;
            // For the pixel at 0 the source bytes are 0, 16, 32, 48 and the file holds 32, 16, 0,
            // 48: red and blue change places, alpha stays.
            EXPECT_EQ(f[0], at * 16 + 32);
            EXPECT_EQ(f[1], at * 16 + 16);
            EXPECT_EQ(f[2], at * 16);
            EXPECT_EQ(f[3], at * 16 + 48);
        }
    // The loader may keep one byte per pixel or widen to four; the first byte of each pixel is the
    // grey value either way.
    const int stride = grey.isGrey ? 1 : 4;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(grey.pixels[i * stride], 60 + i) << i;
    free(png.pixels);
    free(tga.pixels);
    free(grey.pixels);
}

}  // namespace
