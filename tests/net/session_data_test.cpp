// Program-side session data without sockets: items, receive lists, the large transfer
// and its limits, the event list bound, protocol choice and sends on idle sessions.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/net_common.h"
#include "net/net_session.h"
#include "net/net_session_data.h"
#include "platform/socket.h"

namespace {

NetDelivery delivery(int32_t kind, int32_t count, const char* name, const void* data, int size, int length = -1)
{
    NetDelivery d;
    int n = netItemBuild(d.payload, kind, count, name, data, size);
    d.length = length < 0 ? n : length;
    d.sender = 3;
    return d;
}

class SessionData : public ::testing::Test {
protected:
    void SetUp() override
    {
        netReceiveClear(&netReceiveLists[1]);
        netLargeReset();
    }
    void TearDown() override
    {
        netReceiveClear(&netReceiveLists[1]);
        netLargeReset();
    }
};

TEST_F(SessionData, ItemLayoutMatchesTheWire)
{
    uint8_t out[kNetItemSize];
    int32_t v = 42;
    ASSERT_EQ(netItemBuild(out, NET_ITEM_INT, 1, "score", &v, 4), 28);
    const uint8_t expected[28] = {0, 0, 0, 0, 1, 0, 0, 0, 's', 'c', 'o',  'r', 'e', 0,
                                  0, 0, 0, 0, 0, 0, 0, 0, 0,   0,   0x2A, 0,   0,   0};
    EXPECT_EQ(std::memcmp(out, expected, 28), 0);
    EXPECT_EQ(netItemBuild(out, NET_ITEM_STRING, 1, "x", out, kNetItemDataSize + 1), -1);
    // Names are cut to 15 characters and stay ended.
    netItemBuild(out, NET_ITEM_INT, 1, "abcdefghijklmnopqrstuvwxyz", &v, 4);
    EXPECT_EQ(out[8 + 15], 0);
    EXPECT_EQ(std::memcmp(out + 8, "abcdefghijklmno", 15), 0);
}

TEST_F(SessionData, ItemsAreTakenOldestFirstByKindAndName)
{
    int32_t a = 1, b = 2;
    netReceiveCallback(delivery(NET_ITEM_INT, 1, "v", &a, 4), 1);
    netReceiveCallback(delivery(NET_ITEM_FLOAT, 1, "v", &b, 4), 1);
    netReceiveCallback(delivery(NET_ITEM_INT, 1, "v", &b, 4), 1);
    netReceiveCallback(delivery(9, 1, "v", &b, 4), 1);                           // unknown kind: dropped
    netReceiveCallback(delivery(NET_ITEM_INT, 1, "v", &b, 4, 6), 1);             // too short for kind and count
    EXPECT_TRUE(netReceiveCallback(delivery(NET_ITEM_INT, 1, "v", &a, 4), 99));  // no such slot
    EXPECT_EQ(netReceiveCount(&netReceiveLists[1]), 3);
    NetReceived r;
    ASSERT_TRUE(netReceiveTake(&netReceiveLists[1], NET_ITEM_INT, "v", &r));
    int32_t got;
    std::memcpy(&got, r.item + 24, 4);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(r.sender, 3);
    ASSERT_TRUE(netReceiveTake(&netReceiveLists[1], NET_ITEM_INT, "v", &r));
    std::memcpy(&got, r.item + 24, 4);
    EXPECT_EQ(got, 2);
    EXPECT_FALSE(netReceiveTake(&netReceiveLists[1], NET_ITEM_INT, "v", &r));
    EXPECT_EQ(netReceivePop(&netReceiveLists[1]), nullptr);  // the float was the last one
    EXPECT_EQ(netReceiveCount(&netReceiveLists[1]), 0);
}

TEST_F(SessionData, LargeTransferNeedsAStartAndStaysWithinItsSize)
{
    std::vector<uint8_t> block(kNetItemDataSize, 0xAB);
    // A block without a start writes nothing.
    netReceiveCallback(delivery(NET_ITEM_LARGE_BLOCK, 100, "LARGE", block.data(), 100, kNetItemSize), 1);
    EXPECT_EQ(netLargeTakeSize(), -1);
    // An announced size over the cap is refused.
    netReceiveCallback(delivery(NET_ITEM_LARGE_START, kNetLargeMaxSize + 1, "LARGEINIT", nullptr, 0), 1);
    netReceiveCallback(delivery(NET_ITEM_LARGE_BLOCK, 10, "LARGE", block.data(), 10, kNetItemSize), 1);
    EXPECT_EQ(netLargeTakeSize(), -1);
    // A block past the announced size voids the transfer.
    netReceiveCallback(delivery(NET_ITEM_LARGE_START, 100, "LARGEINIT", nullptr, 0), 1);
    netReceiveCallback(delivery(NET_ITEM_LARGE_BLOCK, 2048, "LARGE", block.data(), 2048), 1);
    EXPECT_EQ(netLargeTakeSize(), -1);
    netReceiveCallback(delivery(NET_ITEM_LARGE_BLOCK, 50, "LARGE", block.data(), 50), 1);
    EXPECT_EQ(netLargeTakeSize(), -1);
    // A count larger than the bytes that came is refused; the transfer goes on.
    netReceiveCallback(delivery(NET_ITEM_LARGE_START, 100, "LARGEINIT", nullptr, 0), 1);
    netReceiveCallback(delivery(NET_ITEM_LARGE_BLOCK, 100, "LARGE", block.data(), 40), 1);
    EXPECT_EQ(netLargeTakeSize(), -1);
    // 100 bytes: one short block completes it, and the size is taken once.
    netReceiveCallback(delivery(NET_ITEM_LARGE_BLOCK, 100, "LARGE", block.data(), 100, kNetItemSize), 1);
    EXPECT_EQ(netLargeTakeSize(), 100);
    EXPECT_EQ(netLargeTakeSize(), -1);
    uint8_t out[200] = {};
    EXPECT_EQ(netLargeCopyData(out, 200), 100);
    EXPECT_EQ(out[99], 0xAB);
    EXPECT_EQ(out[100], 0);
    // Large items never reach the receive list.
    EXPECT_EQ(netReceiveCount(&netReceiveLists[1]), 0);
}

TEST(SessionEngine, EventListKeepsTheNewest64)
{
    auto s = std::make_unique<NetSession>();
    netSessionReset(s.get());
    EXPECT_EQ(netSessionTakeEvent(s.get()), -1);
    for (int k = 0; k < 70; k++) netAddEvent(s.get(), k);
    EXPECT_EQ(netSessionTakeEvent(s.get()), 6);
    for (int k = 7; k < 70; k++) EXPECT_EQ(netSessionTakeEvent(s.get()), k);
    EXPECT_EQ(netSessionTakeEvent(s.get()), -1);
}

TEST(SessionEngine, IdleSessionSendsNothingAndProtocolChoiceIsChecked)
{
    auto s = std::make_unique<NetSession>();
    netSessionReset(s.get());
    uint8_t data[4] = {1, 2, 3, 4};
    netSessionSendAll(s.get(), data, nullptr, 4);
    netSessionSendTo(s.get(), 1, data, nullptr, 4);
    EXPECT_TRUE(netSessionSendQueueEmpty(s.get()));
    EXPECT_FALSE(netSessionSetName(s.get(), "X"));  // a client without its number
    netSessionSetProtocol(s.get(), 1);
    EXPECT_TRUE(s->meshMode);
    netSessionSetProtocol(s.get(), 2);
    EXPECT_TRUE(s->meshMode);
    netSessionSetProtocol(s.get(), 0);
    EXPECT_FALSE(s->meshMode);
    char text[kNetTextSize];
    netSessionNodeAddress(s.get(), -1, text, sizeof text);
    EXPECT_STREQ(text, "127.0.0.1");
    netSessionNodeAddress(s.get(), 0, text, sizeof text);  // n equal to nodeCount (0)
    EXPECT_STREQ(text, "127.0.0.1");
    EXPECT_FALSE(netSessionWaitReady(s.get(), 10));
}

TEST(SessionEngine, FailedConnectStartsNothing)
{
    auto s = std::make_unique<NetSession>();
    netSessionReset(s.get());
    socketParseDotted("127.0.0.1", &s->bindAddress);
    // A port nobody listens on: take a free one and close it again.
    PlatformSocket probe = socketOpenTcp();
    ASSERT_TRUE(socketBind(probe, s->bindAddress, 0));
    s->port = socketLocalPort(probe);
    socketClose(probe);
    EXPECT_FALSE(netSessionStart(s.get(), "127.0.0.1"));
    EXPECT_EQ(sessionError.load(), 2);
    EXPECT_FALSE(s->started);
    EXPECT_FALSE(netSessionWaitReady(s.get(), 50));
    netSessionStop(s.get());
}

}  // namespace
