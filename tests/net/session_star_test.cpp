// A star session of a server and three clients on 127.0.0.1: joining, numbers, names,
// ready state, relays (to all, MSGTO, MSG EXCEPT), a large transfer and a client leaving.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "net/net_common.h"
#include "net/net_session.h"
#include "net/net_session_data.h"
#include "platform/socket.h"

namespace {

bool waitFor(const std::function<bool()>& done, int ms = 8000)
{
    for (int t = 0; t < ms; t += 2) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

uint32_t loopback()
{
    uint32_t a = 0;
    socketParseDotted("127.0.0.1", &a);
    return a;
}

std::string nodeName(NetSession* s, int n)
{
    char b[kNetTextSize];
    netSessionNodeName(s, n, b, sizeof b);
    return b;
}

std::string nodeAddress(NetSession* s, int n)
{
    char b[kNetTextSize];
    netSessionNodeAddress(s, n, b, sizeof b);
    return b;
}

class StarSession : public ::testing::Test {
protected:
    std::unique_ptr<NetSession> nodes[4];
    const char* names[4] = {"HOST", "ALPHA", "BRAVO", "CHARLIE7"};

    void SetUp() override
    {
        ASSERT_TRUE(netStartup());
        for (int k = 0; k < 4; k++) {
            nodes[k] = std::make_unique<NetSession>();
            netSessionReset(nodes[k].get());
            nodes[k]->bindAddress = loopback();
            nodes[k]->slot = k;
            nodes[k]->onMessageForSlot = netReceiveCallback;
            netReceiveClear(&netReceiveLists[k]);
        }
        netLargeReset();
        NetSession* server = nodes[0].get();
        server->port = 0;  // any free port, read back after listening
        ASSERT_TRUE(netSessionStart(server, nullptr));
        ASSERT_TRUE(netSessionSetName(server, names[0]));
        int port = netSessionListenPort(server);
        ASSERT_GT(port, 0);
        for (int k = 1; k < 4; k++) {
            NetSession* c = nodes[k].get();
            c->port = port;
            ASSERT_TRUE(netSessionStart(c, "127.0.0.1"));
            ASSERT_TRUE(waitFor([&] { return netSessionSetName(c, names[k]); }));
            ASSERT_TRUE(netSessionWaitReady(c, 8000)) << "client " << k;
        }
        ASSERT_TRUE(waitFor([&] {
            for (int k = 0; k < 4; k++)
                if (nodes[k]->nodeCount != 4 || !netSessionAllConnected(nodes[k].get())) return false;
            for (int k = 0; k < 4; k++)
                for (int n = 0; n < 4; n++)
                    if (nodeName(nodes[k].get(), n) != names[n] || nodeAddress(nodes[k].get(), n) != "127.0.0.1")
                        return false;
            return true;
        }));
    }

    void TearDown() override
    {
        for (int k = 3; k >= 0; k--) {
            if (!nodes[k]) continue;
            netSessionStop(nodes[k].get());
        }
        for (int k = 0; k < 4; k++) netReceiveClear(&netReceiveLists[k]);
        netLargeReset();
        netCleanup();
    }

    void sendInt(int from, int to, const char* item, int32_t value, int mode)
    {
        uint8_t buffer[kNetItemSize];
        int n = netItemBuild(buffer, NET_ITEM_INT, 1, item, &value, 4);
        uint8_t name[kNetNameFieldSize] = {};
        std::memcpy(name, names[from], std::min<size_t>(8, std::strlen(names[from])));
        if (mode == 0) netSessionSendAll(nodes[from].get(), buffer, name, n);
        else if (mode == 1) netSessionSendTo(nodes[from].get(), to, buffer, name, n);
        else netSessionSendExcept(nodes[from].get(), to, buffer, name, n);
    }

    bool has(int k, const char* item)
    {
        return waitFor([&] {
            NetReceiveList& l = netReceiveLists[k];
            std::lock_guard<std::mutex> lock(l.mutex);
            for (NetReceived* r : l.items)
                if (std::strncmp(reinterpret_cast<const char*>(r->item + 8), item, 16) == 0) return true;
            return false;
        });
    }
    // Whether `item` is in the list now (checked after a later marker has arrived).
    bool hasNow(int k, const char* item)
    {
        NetReceiveList& l = netReceiveLists[k];
        std::lock_guard<std::mutex> lock(l.mutex);
        for (NetReceived* r : l.items)
            if (std::strncmp(reinterpret_cast<const char*>(r->item + 8), item, 16) == 0) return true;
        return false;
    }
};

TEST_F(StarSession, JoinGivesNumbersCountsNamesAndAddresses)
{
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(nodes[k]->ownNumber, k);
        EXPECT_EQ(nodes[k]->nodeCount, 4);
        EXPECT_TRUE(netSessionAllConnected(nodes[k].get()));
        for (int n = 1; n < 4; n++) EXPECT_EQ(nodeAddress(nodes[k].get(), n), "127.0.0.1");
        EXPECT_EQ(nodeAddress(nodes[k].get(), 4), "127.0.0.1");  // beyond the count
    }
    // An 8-character name travels with no ending zero and arrives whole.
    EXPECT_EQ(nodeName(nodes[1].get(), 3), "CHARLIE7");
    EXPECT_EQ(nodes[0]->connectionCount, 3);
}

TEST_F(StarSession, RelaysToAllToOneAndExcept)
{
    sendInt(1, 0, "all", 42, 0);
    EXPECT_TRUE(has(0, "all"));
    EXPECT_TRUE(has(2, "all"));
    EXPECT_TRUE(has(3, "all"));
    NetReceived r;
    ASSERT_TRUE(netReceiveTake(&netReceiveLists[2], NET_ITEM_INT, "all", &r));
    int32_t v;
    std::memcpy(&v, r.item + 24, 4);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(r.sender, 0);  // relayed by the server: it came in on the server's connection

    sendInt(1, 2, "to2", 7, 1);  // MSGTO through the server
    sendInt(1, 0, "to0", 8, 1);  // MSG straight to the server
    sendInt(1, 0, "mark1", 1, 0);
    EXPECT_TRUE(has(2, "to2"));
    EXPECT_TRUE(has(0, "to0"));
    EXPECT_TRUE(has(3, "mark1"));
    EXPECT_TRUE(has(0, "mark1"));
    EXPECT_FALSE(hasNow(3, "to2"));
    EXPECT_FALSE(hasNow(0, "to2"));
    EXPECT_FALSE(hasNow(2, "to0"));

    sendInt(1, 0, "ex0", 3, 2);  // every client, not the server
    sendInt(1, 2, "ex2", 4, 2);  // every node but node 2, the server included
    sendInt(1, 0, "mark2", 1, 0);
    for (int k = 1; k < 4; k++) EXPECT_TRUE(has(k, "ex0")) << k;
    EXPECT_TRUE(has(0, "ex2"));
    EXPECT_TRUE(has(3, "ex2"));
    EXPECT_TRUE(has(0, "mark2"));
    EXPECT_TRUE(has(2, "mark2"));
    EXPECT_FALSE(hasNow(0, "ex0"));
    EXPECT_FALSE(hasNow(2, "ex2"));
}

TEST_F(StarSession, LargeTransferOf4096Bytes)
{
    std::string data(4096, 0);
    for (int i = 0; i < 4096; i++) data[i] = static_cast<char>(i * 7 + 3);
    uint8_t name[kNetNameFieldSize] = {'H', 'O', 'S', 'T'};
    ASSERT_TRUE(netSendLarge(nodes[0].get(), 2, data.data(), 4096, name));
    int size = -1;
    ASSERT_TRUE(waitFor([&] { return (size = netLargeTakeSize()) != -1; }));
    EXPECT_EQ(size, 4096);
    EXPECT_EQ(netLargeTakeSize(), -1);  // only once
    std::string got(4096, 0);
    EXPECT_EQ(netLargeCopyData(got.data(), 4096), 4096);
    EXPECT_EQ(got, data);
}

TEST_F(StarSession, ClientLeavingRenumbersEveryNode)
{
    netSessionLogout(nodes[2].get());
    netSessionStop(nodes[2].get());
    nodes[2].reset();
    EXPECT_TRUE(waitFor([&] { return netSessionTakeEvent(nodes[0].get()) == 2; }));
    EXPECT_TRUE(waitFor([&] {
        return nodes[0]->nodeCount == 3 && nodes[1]->nodeCount == 3 && nodes[3]->nodeCount == 3 &&
               nodes[3]->ownNumber == 2 && nodeName(nodes[0].get(), 2) == "CHARLIE7" &&
               nodeName(nodes[1].get(), 2) == "CHARLIE7";
    }));
    EXPECT_EQ(nodes[0]->connectionCount, 2);
    // The old client 3, now 2, is reached by its new number.
    sendInt(1, 2, "after", 5, 1);
    EXPECT_TRUE(has(3, "after"));
}

// A client that sends, logs out and closes before the server's next poll: the server
// reads the item, the LOGOUT and the end of the stream in one poll, and the item still
// reaches the program before the client's leaving is handled.
TEST_F(StarSession, ItemReadInThePollThatSeesTheCloseIsDelivered)
{
    NetSession* leaver = nodes[2].get();
    {
        std::lock_guard<std::mutex> hold(nodes[0]->stateMutex);  // the server's thread waits
        sendInt(2, 0, "last", 9, 1);
        ASSERT_TRUE(waitFor([&] { return netSessionSendQueueEmpty(leaver); }));
        netSessionLogout(leaver);
        netSessionStop(leaver);
    }
    nodes[2].reset();
    EXPECT_TRUE(waitFor([&] { return netSessionTakeEvent(nodes[0].get()) == 2; }));
    EXPECT_TRUE(has(0, "last"));
    EXPECT_TRUE(waitFor([&] { return nodes[0]->connectionCount == 2 && nodes[0]->nodeCount == 3; }));
}

TEST_F(StarSession, ServerLossGivesClientsTheReplacementMessages)
{
    // No migration here (all nodes share one address): the clients' reactions only.
    netSessionStop(nodes[0].get());
    EXPECT_TRUE(waitFor([&] { return netSessionTakeEvent(nodes[1].get()) == kNetEventBecameServer; }));
    EXPECT_TRUE(waitFor([&] { return nodes[1]->isServer == 1 && nodes[1]->ownNumber == 0; }));
}

}  // namespace
