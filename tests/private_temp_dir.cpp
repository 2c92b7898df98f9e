// Every test program works in a temporary folder of its own. CTest runs each
// case of a program as a process of its own, many at once, and a file name a
// case builds from ::testing::TempDir() ("/tmp/" by default) would otherwise be
// shared by every case of every program running on the machine: one case could
// read or delete the file another is writing. The folder is made before any
// test runs (GoogleTest reads TEST_TMPDIR each time TempDir() is called) and
// removed with whatever is left in it when the process that made it ends.
// TMPDIR names it too, so that the temporary folder of the code under test
// ($TMPDIR/KRU/: traces, temporary file names, logs) is the process's own as
// well, and so is that of the programs a test starts.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

struct PrivateTempDir {
    std::string path;
    pid_t owner = 0;

    PrivateTempDir()
    {
        // A runner that names a folder of its own keeps it.
        const char* chosen = std::getenv("TEST_TMPDIR");
        if (chosen && *chosen) return;
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kru-test-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!mkdtemp(name.data())) return;  // TempDir() then stays the shared folder
        path = name.data();
        owner = getpid();
        setenv("TEST_TMPDIR", path.c_str(), 1);
        setenv("TMPDIR", path.c_str(), 1);
    }

    ~PrivateTempDir()
    {
        // A child forked by a test that ends through exit() runs this too: only
        // the process that made the folder removes it.
        if (path.empty() || getpid() != owner) return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

PrivateTempDir privateTempDir;

}  // namespace
