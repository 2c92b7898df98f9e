// The text buffers scripts allocate: the per-program limit (a refused
// allocation leaves the variable without a buffer, is reported once, and the
// next frame runs), for malloc assignments, the alloc() statement and the
// buffers natives give text variables, and a re-assigned malloc that frees
// the buffer it replaces unless another variable still holds it.
#include "script/runtime/script_allocations.h"

#include <gtest/gtest.h>
#include <malloc.h>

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

TEST(ScriptAllocations, AnAllocationPastTheLimitFailsAndTheSceneGoesOn)
{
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

TEST(ScriptAllocations, ReassignedMallocFreesTheBufferItReplaces)
{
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

TEST(ScriptAllocations, ABufferAnotherVariableHoldsIsKept)
{
    // show() re-assigns p while its own parameter still holds p's first
    // buffer: that buffer is not freed while the parameter holds it (ASan
    // would report the read after it), and it is freed with the program (a
    // leak-checking build reports it otherwise).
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

// Every frame lends p's buffer to show()'s parameter and re-assigns p inside
// show(): each frame gives up a buffer the parameter still holds, and the
// parameter lets it go at the next call.
const char* const kLendEveryFrameScript = R"(char *p;
int frames;
int show(char *s)
{
p = malloc(100000);
p[99999] = 3;
return s[0];
}
void OPEN()
{
p = malloc(10);
}
void LOOP()
{
frames = frames + 1;
show(p);
}
void CLOSE()
{
}
)";

size_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

TEST(ScriptAllocations, BuffersGivenUpWhileLentAreFreedOnceNoCellHoldsThem)
{
    ScriptProgram program(kLendEveryFrameScript);
    ASSERT_EQ(program.messages, "");
    runProgramOpen(program.machine);
    runProgramLoop(program.machine);
    const size_t before = heapInUse();
    // 2,000 frames of 100,000 bytes: 200 MB if the buffers were only let go.
    for (int frame = 0; frame < 2000; ++frame) {
        runProgramLoop(program.machine);
        ASSERT_FALSE(runErrorPending()) << "frame " << frame;
    }
    EXPECT_EQ(program.intGlobal("frames"), 2001);
    EXPECT_EQ(program.global("p")->count, 100000);
    EXPECT_EQ(static_cast<uint8_t>(program.global("p")->text[99999]), 3);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers' allocators keep these figures out of reach; their leak
    // check reports the buffers instead.
    const size_t after = heapInUse();
    EXPECT_LT(after, before + size_t(20) * 1000 * 1000) << "the heap grew by " << (after - before) << " bytes";
#else
    (void)before;
#endif
    runProgramClose(program.machine);
}

const char* const kAllocStatementScript = R"(char *p;
char *q;
int frames;
void OPEN()
{
p = malloc(10);
q = malloc(10);
}
void LOOP()
{
frames = frames + 1;
if (frames==1)
{
alloc(p, 600000);
alloc(q, 600000);
}
if (frames>=2)
{
alloc(p, 10000);
p[9999] = 5;
alloc(q, 20000);
}
}
void CLOSE()
{
}
)";

TEST(ScriptAllocations, TheAllocStatementKeepsToTheLimit)
{
    LimitGuard limit(1000000);
    ScriptProgram program(kAllocStatementScript);
    ASSERT_EQ(program.messages, "");
    runProgramOpen(program.machine);
    testing::internal::CaptureStderr();
    runProgramLoop(program.machine);
    std::string err = testing::internal::GetCapturedStderr();
    ScriptVariable* p = program.global("p");
    ScriptVariable* q = program.global("q");
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(p->count, 600000);
    // Refused: q keeps its buffer, as on a failed allocation, with one message.
    ASSERT_NE(q->text, nullptr);
    EXPECT_EQ(q->count, 10);
    EXPECT_NE(err.find("Script allocation of 600000 bytes refused"), std::string::npos) << err;
    EXPECT_NE(err.find("(in LOOP)"), std::string::npos) << err;
    // Each later frame re-allocates both: the buffers they replace are freed
    // (a leak-checking build reports any that is not) and the total stays flat.
    for (int frame = 0; frame < 2000; ++frame) {
        runProgramLoop(program.machine);
        ASSERT_FALSE(runErrorPending()) << "frame " << frame;
        ASSERT_EQ(scriptOwnedTextBytes(program.machine), 30000) << "frame " << frame;
    }
    EXPECT_EQ(program.intGlobal("frames"), 2001);
    EXPECT_EQ(static_cast<uint8_t>(p->text[9999]), 5);
    runProgramClose(program.machine);
}

const char* const kNativeBufferScript = R"(char *big;
char *d;
char s[32];
int frames;
int stored;
void OPEN()
{
big = malloc(999966);
strcpy(s, "f(abc)d");
}
void LOOP()
{
frames = frames + 1;
if (frames==2)
{
big = malloc(100);
}
stored = parentheses("s", "d");
}
void CLOSE()
{
}
)";

TEST(ScriptAllocations, BuffersNativesGiveTextVariablesKeepToTheLimit)
{
    // parentheses writes the text between s's parentheses into d, which has
    // no buffer: the native gives it one of the text's size, counted like a
    // malloc. big and s own 999,998 bytes: the 4 more pass the limit.
    LimitGuard limit(1000000);
    ScriptProgram program(kNativeBufferScript);
    ASSERT_EQ(program.messages, "");
    runProgramOpen(program.machine);
    testing::internal::CaptureStderr();
    runProgramLoop(program.machine);
    std::string err = testing::internal::GetCapturedStderr();
    ScriptVariable* d = program.global("d");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->text, nullptr);  // refused: no buffer, nothing written
    EXPECT_NE(err.find("refused: the program would own more than 1000000 bytes (in LOOP)"), std::string::npos) << err;
    EXPECT_EQ(program.intGlobal("frames"), 1);
    // Once big gives up its buffer the native's buffer fits.
    runProgramLoop(program.machine);
    EXPECT_EQ(program.intGlobal("frames"), 2);
    ASSERT_NE(d->text, nullptr);
    EXPECT_STREQ(d->text, "abc");
    EXPECT_EQ(d->count, 4);
    EXPECT_EQ(scriptOwnedTextBytes(program.machine), 100 + 32 + 4);
    runProgramClose(program.machine);
}

}  // namespace
