// The text buffers scripts allocate: the per-program limit (a refused
// allocation leaves the variable without a buffer, is reported once, and the
// next frame runs), and a re-assigned malloc that frees the buffer it
// replaces unless another variable still holds it.
#include "script/runtime/script_allocations.h"

#include <gtest/gtest.h>

#include <string>

#include "script/runtime/run_script.h"
#include "script/trees/run_error.h"
#include "tests/script/runtime/engine_program.h"

namespace {

struct LimitGuard {
    explicit LimitGuard(int64_t bytes) { setScriptAllocationLimit(bytes); }
    ~LimitGuard() { setScriptAllocationLimit(0); }
};

const char* const kLimitScript = R"(char *p;
char *q;
int frames;
int n;
void OPEN()
{
}
void LOOP()
{
frames = frames + 1;
if (frames==1)
{
p = malloc(600000);
q = malloc(600000);
}
if (frames==2)
{
q = malloc(600000);
}
if (frames==3)
{
p = malloc(100);
q = malloc(600000);
}
}
void CLOSE()
{
}
)";

TEST(ScriptAllocations, AnAllocationPastTheLimitFailsAndTheSceneGoesOn) {
    LimitGuard limit(1000000);
    ScriptProgram program(kLimitScript);
    ASSERT_EQ(program.messages, "");
    runProgramOpen(program.machine);
    testing::internal::CaptureStderr();
    runProgramLoop(program.machine);
    runProgramLoop(program.machine);
    std::string err = testing::internal::GetCapturedStderr();
    ScriptVariable* p = program.global("p");
    ScriptVariable* q = program.global("q");
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_NE(p->text, nullptr);
    EXPECT_EQ(p->count, 600000);
    // Refused twice: no buffer, as a failed allocation, and one message.
    EXPECT_EQ(q->text, nullptr);
    EXPECT_EQ(program.intGlobal("frames"), 2);
    size_t first = err.find("Script allocation of 600000 bytes refused");
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find("Script allocation", first + 1), std::string::npos) << err;
    // Once p gives up its buffer there is room again.
    runProgramLoop(program.machine);
    EXPECT_EQ(program.intGlobal("frames"), 3);
    EXPECT_EQ(p->count, 100);
    ASSERT_NE(q->text, nullptr);
    EXPECT_EQ(q->count, 600000);
    EXPECT_EQ(scriptOwnedTextBytes(program.machine), 600100);
    runProgramClose(program.machine);
}

const char* const kReassignScript = R"(char *p;
int frames;
void OPEN()
{
}
void LOOP()
{
frames = frames + 1;
p = malloc(10000);
p[9999] = 7;
}
void CLOSE()
{
}
)";

TEST(ScriptAllocations, ReassignedMallocFreesTheBufferItReplaces) {
    // Three thousand frames of 10,000 bytes under a limit of 64 KiB: every
    // one fits only when the buffer of the frame before was freed.
    LimitGuard limit(65536);
    ScriptProgram program(kReassignScript);
    ASSERT_EQ(program.messages, "");
    runProgramOpen(program.machine);
    for (int frame = 0; frame < 3000; ++frame) {
        runProgramLoop(program.machine);
        ASSERT_FALSE(runErrorPending()) << "frame " << frame;
        ASSERT_EQ(scriptOwnedTextBytes(program.machine), 10000) << "frame " << frame;
    }
    EXPECT_EQ(program.intGlobal("frames"), 3000);
    EXPECT_EQ(static_cast<uint8_t>(program.global("p")->text[9999]), 7);
    runProgramClose(program.machine);
}

const char* const kBorrowScript = R"(char *p;
char kept[16];
int show(char *s)
{
p = malloc(20);
strcpy(kept, s);
return 0;
}
void OPEN()
{
p = malloc(10);
strcpy(p, "first");
show(p);
}
void LOOP()
{
}
void CLOSE()
{
}
)";

TEST(ScriptAllocations, ABufferAnotherVariableHoldsIsKept) {
    // show() re-assigns p while its own parameter still holds p's first
    // buffer: that buffer is not freed (ASan would report the read after it).
    ScriptProgram program(kBorrowScript);
    ASSERT_EQ(program.messages, "");
    runProgramOpen(program.machine);
    ScriptVariable* p = program.global("p");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->count, 20);
    ScriptVariable* kept = program.global("kept");
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(kept->text, nullptr);
    EXPECT_STREQ(kept->text, "first");  // read through the parameter after p was re-assigned
    runProgramClose(program.machine);
}

}  // namespace
