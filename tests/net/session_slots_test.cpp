// Program slots: which slot a program owns, starting and ending a slot's session with
// bounded waits, and refusals outside the slot table.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "net/net_common.h"
#include "net/net_session.h"
#include "net/net_session_data.h"
#include "platform/socket.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001u;

class Slots : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The last argument 1 replaces a value already in the environment, so the tests stay on
        // loopback whatever the shell had set.
        setenv("KRU_NET_LOCAL_ADDRESS", "127.0.0.1", 1);
        setenv("KRU_NET_BIND_ADDRESS", "127.0.0.1", 1);
    }
    void TearDown() override
    {
        // Ends every slot, started or not, so that a test that stopped at a failed assertion
        // leaves no session for the next one.
        for (int k = 0; k < kNetProgramSlots; k++) netSlotEnd(k);
        unsetenv("KRU_NET_LOCAL_ADDRESS");
        unsetenv("KRU_NET_BIND_ADDRESS");
    }
};

TEST_F(Slots, ProgramsKeepTheirSlot)
{
    int a = 0, b = 0, c = 0;
    struct Case {
        const void* program;
        int assign;  // -100: release
        int expected;
    };
    // The rows run in order and each builds on the state left before it: &a gets 3, keeps it when
    // 9 and -1 are asked for, moves to 5, and reads 0 once released.
    const Case cases[] = {
        {&a, 3, 3}, {&a, 9, 3},    {&a, -1, 3}, {&b, 7, 7},      {&c, 0, 0},
        {&a, 5, 5}, {&a, -100, 0}, {&b, 7, 7},  {nullptr, 2, 0},
    };
    for (const Case& k : cases) {
        if (k.assign == -100) netReleaseProgramSlot(k.program);
        else netAssignProgramSlot(k.program, k.assign);
        EXPECT_EQ(netProgramSlot(k.program), k.expected);
    }
    static const int never = 0;
    EXPECT_EQ(netProgramSlot(&never), 0);  // never given one
    // A program is known by its address, and these are locals: an entry left behind could match
    // another variable later placed at the same address. The table above has already released &a.
    netReleaseProgramSlot(&b);
    netReleaseProgramSlot(&c);
}

TEST_F(Slots, SlotsOutsideTheTableAreRefused)
{
    // The values are one below the first slot, the first index past the last, and one far outside.
    for (int slot : {-1, kNetProgramSlots, 1000}) {
        EXPECT_EQ(netSlotStart(slot, 0, nullptr, 100), -1) << slot;
        EXPECT_EQ(netSlotSession(slot), nullptr) << slot;
        EXPECT_EQ(netSlotTakeEvent(slot, 0), -1) << slot;
        netSlotEnd(slot);  // nothing to end
    }
}

TEST_F(Slots, ClientGivesUpOnASilentServer)
{
    // A listener that accepts and never answers: the client never gets its number.
    PlatformSocket l = socketOpenTcp();
    ASSERT_TRUE(socketBind(l, kLoopback, 0));
    // Nothing here calls accept: the system completes the connection from the backlog, so the
    // client connects and then waits for a session answer.
    ASSERT_TRUE(socketListen(l, 5));
    int port = socketLocalPort(l);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(netSlotStart(2, port, "127.0.0.1", 300), -1);
    auto took = std::chrono::steady_clock::now() - begin;
    // The limit was 300 ms, and 10 ms of slack allows for timer rounding. The wide upper bound
    // only catches a wait that ignores its limit.
    EXPECT_GE(took, std::chrono::milliseconds(290));
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(netSlotSession(2), nullptr);
    EXPECT_EQ(netSessionActive[2].load(), 0);
    socketClose(l);
}

TEST_F(Slots, ServerOnATakenPortFails)
{
    PlatformSocket l = socketOpenTcp();
    ASSERT_TRUE(socketBind(l, kLoopback, 0));
    ASSERT_TRUE(socketListen(l, 5));
    EXPECT_EQ(netSlotStart(3, socketLocalPort(l), nullptr, 300), -1);
    EXPECT_EQ(sessionError.load(), 1);
    EXPECT_EQ(netSlotSession(3), nullptr);
    socketClose(l);
}

TEST_F(Slots, LeavingClientIsReportedToTheServerSlot)
{
    // Port 0 takes any free port, which is read back below for the client.
    ASSERT_EQ(netSlotStart(4, 0, nullptr, 2000), 0);
    NetSession* server = netSlotSession(4);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(netSlotTakeEvent(4, 0), -1);
    ASSERT_EQ(netSlotStart(5, netSessionListenPort(server), "127.0.0.1", 5000), 0);
    EXPECT_EQ(netSlotSession(5)->ownNumber, 1);
    EXPECT_EQ(server->nodeCount, 2);
    netSlotEnd(5);
    EXPECT_EQ(netSlotSession(5), nullptr);
    int e = -1;
    // The server notices the leaving on its own time, so the event is polled for. The 4000 counts
    // only the requested sleeps, at 2 ms a try.
    for (int t = 0; t < 4000 && e == -1; t += 2) {
        e = netSlotTakeEvent(4, 0);
        if (e == -1) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(e, 1);
    // Taking the event used it up, so the leaving is reported once.
    EXPECT_EQ(netSlotTakeEvent(4, 0), -1);
}

}  // namespace
