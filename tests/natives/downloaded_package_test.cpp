// A package a scene downloads and starts plays with its writes confined: a
// Python HTTP server on 127.0.0.1 serves a package made by the package tool,
// a local scene started by the engine fetches it with downloadWEBFile, writes
// it into its own folder with the file natives and starts it with executeKRU.
// The local scene's write outside its folders is accepted; the same write from
// the downloaded scene is refused, while its write in its folder is accepted.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "app/script_runner.h"
#include "bindings/script_bindings.h"
#include "engine/engine_core.h"
#include "engine/engine_main.h"
#include "engine/static_setup.h"
#include "natives/file_table.h"
#include "platform/platform.h"
#include "tests/natives/engine_test_start.h"
#include "tests/net/local_http_server.h"

namespace {

// Serves the bytes of the file SERVED names (set after the class), with their
// length, for any path ending in "/game.pak"; 404 for anything else.
std::string packageServer(const std::string& served)
{
    return std::string(kLoggingHandlerHead) + R"PY(        if not self.path.endswith("/game.pak"):
            self.wfile.write(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            return
        with open(SERVED, "rb") as f:
            body = f.read()
        self.wfile.write(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)

SERVED = ')PY" +
           served + "'\n";
}

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A script-only package made by kru-pack from `script`.
void pack(const std::string& package, const std::string& script)
{
    const std::string source = package + ".kru";
    std::ofstream(source, std::ios::binary) << script;
    const std::string command = "'" KRU_PACK "' --unchecked-script -o '" + package + "' --script '" + source + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Opens `open` for writing and prints 1 when the open was accepted (closing
// the file), -1 when it was refused.
std::string writeProbe(const std::string& open)
{
    return "    f = " + open +
           ";\n    if (f >= 0)\n    {\n        echoInt(1);\n        fileClose(f);\n    }\n"
           "    else\n    {\n        echoInt(-1);\n    }\n";
}

TEST(DownloadedPackage, ADownloadedSceneCannotWriteWhereItsLocalSceneCould)
{
    ASSERT_NO_FATAL_FAILURE(prepareEngineForPackages());
    char scenePattern[] = "/tmp/kru-downloaded-XXXXXX";
    char outsidePattern[] = "/tmp/kru-downloaded-outside-XXXXXX";
    ASSERT_NE(mkdtemp(scenePattern), nullptr);
    ASSERT_NE(mkdtemp(outsidePattern), nullptr);
    const std::string folder = scenePattern, outside = std::string(outsidePattern) + "/w.txt";
    char savedWork[4096];
    ASSERT_NE(getcwd(savedWork, sizeof savedWork), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);
    ASSERT_EQ(mkdir((folder + "/web").c_str(), 0755), 0);

    // The downloaded scene tries the same write outside, then one in its folder.
    const std::string served = folder + "/web/game.pak";
    pack(served, "int f;\nvoid OPEN()\n{\n" + writeProbe("fileOpenPath(\"" + outside + "\", 1)") +
                     writeProbe("fileOpen(\"inside.txt\", 1)") + "}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    // The local scene downloads it, writes it beside itself and starts it.
    pack(folder + "/local.pak",
         "char pak[4];\nint size;\nint f;\nvoid OPEN()\n{\n"
         "    size = downloadWEBFile(\"127.0.0.1\", \"game.pak\", \"pak\");\n    echoInt(size);\n"
         "    f = fileOpen(\"game.pak\", 1);\n    blockWrite(f, \"pak\", size);\n    fileClose(f);\n" +
             writeProbe("fileOpenPath(\"" + outside + "\", 1)") +
             "    executeKRU(\"game.pak\");\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n");
    const std::string package = readBytes(served);
    ASSERT_GT(package.size(), 0u);

    LocalHttpServer server;
    ASSERT_NO_FATAL_FAILURE(server.start(packageServer(served).c_str(), "kru_downloaded_package"));
    testing::internal::CaptureStdout();
    std::snprintf(packagePath, sizeof packagePath, "%s", "local.pak");
    requestedScreenSize = {1832, 1920};
    engineInit();
    std::string printed = testing::internal::GetCapturedStdout();
    // The script's lines come last (the engine's start may note a font first).
    const std::string local = std::to_string(package.size()) + "\n1\n";
    ASSERT_GE(printed.size(), local.size()) << printed;
    EXPECT_EQ(printed.substr(printed.size() - local.size()), local) << printed;
    EXPECT_EQ(server.lastRequestLine(), "GET http://127.0.0.1/game.pak HTTP/1.0");
    EXPECT_EQ(readBytes(folder + "/game.pak"), package);  // every byte, the zeros too
    EXPECT_TRUE(exists(outside));                         // the local scene's write was accepted
    EXPECT_FALSE(scriptWritesConfined());
    ASSERT_EQ(std::remove(outside.c_str()), 0);

    // The next frame closes the local scene and starts the package it wrote.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    advanceManualTestClock(platformCounterFrequency() / 50);
    EXPECT_EQ(engineFrame(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    printed = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(currentPackageName, "game.pak");
    EXPECT_EQ(printed, "-1\n1\n");
    EXPECT_TRUE(scriptWritesConfined());
    EXPECT_FALSE(exists(outside));
    EXPECT_TRUE(exists(folder + "/inside.txt"));
    EXPECT_NE(err.find("script write refused (outside the scene's folders): " + outside), std::string::npos) << err;

    testing::internal::CaptureStdout();
    engineRelease();
    (void)testing::internal::GetCapturedStdout();
    server.stop();
    scriptFilesCloseAll();
    setScriptWritesConfined(false);
    clearManualTestClock();
    ASSERT_EQ(chdir(savedWork), 0);
    (void)std::system(("rm -rf '" + folder + "' '" + outsidePattern + "'").c_str());
}

}  // namespace
