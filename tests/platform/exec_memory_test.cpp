// Executable memory: blocks are written while read-write, run only once sealed
// read-execute, and never writable and executable at once.
#include "platform/exec_memory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

namespace {

// mov eax, 42; ret
const uint8_t kReturn42[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};

// The address ranges of the process's writable and executable mappings. The
// GL driver that another test of the program loaded keeps one of its own
// (its dispatch stubs): these tests compare with the ranges found before.
std::set<std::string> writableExecutableRanges()
{
    std::set<std::string> ranges;
    std::ifstream maps("/proc/self/maps");
    std::string range, perms, rest;
    while (maps >> range >> perms && std::getline(maps, rest))
        if (perms.size() >= 3 && perms[1] == 'w' && perms[2] == 'x') ranges.insert(range);
    return ranges;
}

TEST(ExecMemory, AllocatedBlockIsWritableNotExecutable)
{
    void* block = allocExecMemory(100);
    ASSERT_NE(block, nullptr);
    char perms[5] = {0};
    ASSERT_TRUE(mappingPermissions(block, perms));
    EXPECT_EQ(perms[0], 'r');
    EXPECT_EQ(perms[1], 'w');
    EXPECT_EQ(perms[2], '-');
    std::memcpy(block, kReturn42, sizeof kReturn42);
    releaseExecMemory(block, 100);
}

TEST(ExecMemory, SealedBlockRunsAndIsNotWritable)
{
    const std::set<std::string> before = writableExecutableRanges();
    void* block = allocExecMemory(sizeof kReturn42);
    ASSERT_NE(block, nullptr);
    std::memcpy(block, kReturn42, sizeof kReturn42);
    ASSERT_TRUE(sealExecMemory(block, sizeof kReturn42));
    char perms[5] = {0};
    ASSERT_TRUE(mappingPermissions(block, perms));
    EXPECT_EQ(perms[1], '-');
    EXPECT_EQ(perms[2], 'x');
    if (before.empty()) {
        EXPECT_FALSE(anyMappingWritableAndExecutable());
    }
    EXPECT_EQ(writableExecutableRanges(), before);
    EXPECT_EQ(reinterpret_cast<int (*)()>(block)(), 42);
    // A write into the sealed block faults: try it in a child process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        static_cast<volatile uint8_t*>(block)[0] = 0x90;
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Killed by the fault (or, under a sanitizer, exited through its fault report).
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0));
    // Unsealed again it can be rewritten, and is no longer executable.
    ASSERT_TRUE(unsealExecMemory(block, sizeof kReturn42));
    ASSERT_TRUE(mappingPermissions(block, perms));
    EXPECT_EQ(perms[1], 'w');
    EXPECT_EQ(perms[2], '-');
    static_cast<uint8_t*>(block)[1] = 7;
    ASSERT_TRUE(sealExecMemory(block, sizeof kReturn42));
    EXPECT_EQ(reinterpret_cast<int (*)()>(block)(), 7);
    releaseExecMemory(block, sizeof kReturn42);
    EXPECT_FALSE(mappingPermissions(block, perms));  // released
}

TEST(ExecMemory, SizesRoundToPagesAndEdgeCasesDoNothing)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    EXPECT_EQ(execMemoryLength(1), page);
    EXPECT_EQ(execMemoryLength(page), page);
    EXPECT_EQ(execMemoryLength(page + 1), 2 * page);
    EXPECT_EQ(allocExecMemory(0), nullptr);
    EXPECT_FALSE(sealExecMemory(nullptr, 10));
    EXPECT_FALSE(unsealExecMemory(nullptr, 10));
    releaseExecMemory(nullptr, 10);
    void* big = allocExecMemory(3 * page + 5);
    ASSERT_NE(big, nullptr);
    std::memset(big, 0xCC, 3 * page + 5);  // the whole requested size is writable
    releaseExecMemory(big, 3 * page + 5);
}

TEST(ExecMemory, TheQueryFindsAWritableExecutableMapping)
{
    // The query itself must see such a mapping when one exists.
    const std::set<std::string> before = writableExecutableRanges();
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* rwx = mmap(nullptr, page, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (rwx == MAP_FAILED) GTEST_SKIP() << "the system refuses writable executable mappings";
    char where[128] = {0};
    EXPECT_TRUE(anyMappingWritableAndExecutable(where, sizeof where));
    EXPECT_NE(std::strstr(where, "rwx"), nullptr);
    EXPECT_NE(writableExecutableRanges(), before);
    munmap(rwx, page);
    if (before.empty()) {
        EXPECT_FALSE(anyMappingWritableAndExecutable());
    }
    EXPECT_EQ(writableExecutableRanges(), before);
}

}  // namespace
