// Change of server and mesh sessions, each node on its own loopback address
// (127.0.0.11 and up) so that every node can listen on the session port.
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

// One line per node: numbers, flags, connections and tables (for failure messages).
std::string describe(std::unique_ptr<NetSession>* nodes, int count)
{
    std::string out;
    for (int k = 0; k < count; k++) {
        NetSession* s = nodes[k].get();
        if (!s) continue;
        char line[256];
        std::snprintf(line, sizeof line, "node %d: own %d count %d server %d ready %d conns", k, s->ownNumber.load(),
                      s->nodeCount.load(), s->isServer.load(), s->ready.load() ? 1 : 0);
        out += line;
        for (int j = 0; j < s->connectionCount; j++) out += " " + std::to_string(s->connections[j].nodeNumber);
        out += " |";
        for (int n = 0; n < 4; n++) out += " " + nodeName(s, n) + "@" + std::string(s->nodeAddresses[n]);
        out += "\n";
    }
    return out;
}

bool hasItem(int slot, const char* item)
{
    return waitFor([&] {
        NetReceiveList& l = netReceiveLists[slot];
        std::lock_guard<std::mutex> lock(l.mutex);
        for (NetReceived* r : l.items)
            if (std::strncmp(reinterpret_cast<const char*>(r->item + 8), item, 16) == 0) return true;
        return false;
    });
}

// A TCP port below the ephemeral range that every node address can listen on, so that
// no node's own outgoing connection can take the session port before it listens.
int pickSessionPort()
{
    static int next = 21000 + static_cast<int>(std::chrono::steady_clock::now().time_since_epoch().count() % 7000);
    for (int tries = 0; tries < 200; tries++) {
        int port = next;
        next = next >= 31000 ? 21000 : next + 1;
        bool free = true;
        for (int k = 0; k < 4 && free; k++) {
            char address[32];
            std::snprintf(address, sizeof address, "127.0.0.%d", 11 + k);
            uint32_t a = 0;
            socketParseDotted(address, &a);
            PlatformSocket probe = socketOpenTcp();
            socketSetReuseAddress(probe);
            free = socketBind(probe, a, static_cast<uint16_t>(port)) && socketListen(probe, 1);
            socketClose(probe);
        }
        if (free) return port;
    }
    return 0;
}

class Session : public ::testing::Test {
protected:
    static constexpr int kNodes = 4;
    std::unique_ptr<NetSession> nodes[kNodes];
    const char* names[kNodes] = {"HOST", "ALPHA", "BRAVO", "CHARLIE"};
    int used = 0;

    void TearDown() override
    {
        for (int k = kNodes - 1; k >= 0; k--)
            if (nodes[k]) netSessionStop(nodes[k].get());
        for (int k = 0; k < kNodes; k++) netReceiveClear(&netReceiveLists[k]);
        netCleanup();
    }

    // Starts a session of `count` nodes; false when the loopback addresses are not usable.
    bool start(int count, bool mesh)
    {
        if (!netStartup()) return false;
        used = count;
        int port = pickSessionPort();
        for (int k = 0; k < count; k++) {
            nodes[k] = std::make_unique<NetSession>();
            NetSession* s = nodes[k].get();
            netSessionReset(s);
            char address[32];
            std::snprintf(address, sizeof address, "127.0.0.%d", 11 + k);
            socketParseDotted(address, &s->bindAddress);
            s->slot = k;
            s->onMessageForSlot = netReceiveCallback;
            netSessionSetProtocol(s, mesh ? 1 : 0);
            netReceiveClear(&netReceiveLists[k]);
            s->port = port;
            if (!netSessionStart(s, k == 0 ? nullptr : "127.0.0.11")) return false;

            if (!waitFor([&] { return netSessionSetName(s, names[k]); })) return false;
            if (!netSessionWaitReady(s, 8000)) return false;
        }
        return waitFor([&] {
            for (int k = 0; k < count; k++) {
                if (nodes[k]->nodeCount != count || !netSessionAllConnected(nodes[k].get())) return false;
                for (int n = 0; n < count; n++) {
                    char address[32];
                    std::snprintf(address, sizeof address, "127.0.0.%d", 11 + n);
                    if (nodeName(nodes[k].get(), n) != names[n] || nodeAddress(nodes[k].get(), n) != address)
                        return false;
                }
            }
            return true;
        });
    }

    void sendInt(int from, int to, const char* item)
    {
        uint8_t buffer[kNetItemSize];
        int32_t v = 1;
        int n = netItemBuild(buffer, NET_ITEM_INT, 1, item, &v, 4);
        if (to < 0) netSessionSendAll(nodes[from].get(), buffer, nullptr, n);
        else netSessionSendTo(nodes[from].get(), to, buffer, nullptr, n);
    }
};

TEST_F(Session, ServerLogoutMigratesToClientOne)
{
    ASSERT_TRUE(start(4, false));
    EXPECT_EQ(nodeAddress(nodes[2].get(), 1), "127.0.0.12");
    netSessionLogout(nodes[0].get());
    netSessionStop(nodes[0].get());
    nodes[0].reset();
    EXPECT_TRUE(waitFor([&] { return netSessionTakeEvent(nodes[1].get()) == kNetEventBecameServer; }));
    EXPECT_TRUE(waitFor([&] { return netSessionTakeEvent(nodes[2].get()) == kNetEventNewServer; }));
    EXPECT_TRUE(waitFor([&] { return netSessionTakeEvent(nodes[3].get()) == kNetEventNewServer; }));
    ASSERT_TRUE(waitFor([&] {
        return nodes[1]->isServer == 1 && nodes[1]->ownNumber == 0 && nodes[2]->ownNumber == 1 &&
               nodes[3]->ownNumber == 2 && nodes[1]->connectionCount == 2 && netSessionAllConnected(nodes[2].get()) &&
               netSessionAllConnected(nodes[3].get());
    })) << describe(nodes, 4);
    for (int k = 1; k < 4; k++) {
        EXPECT_EQ(nodes[k]->nodeCount, 3) << k;
        EXPECT_EQ(nodeName(nodes[k].get(), 0), "ALPHA") << k;
        EXPECT_EQ(nodeName(nodes[k].get(), 2), "CHARLIE") << k;
    }
    EXPECT_EQ(nodeAddress(nodes[3].get(), 0), "127.0.0.12");
    // The new session carries data both ways.
    sendInt(1, -1, "fromnew");
    sendInt(3, 1, "to1");
    EXPECT_TRUE(hasItem(2, "fromnew"));
    EXPECT_TRUE(hasItem(3, "fromnew"));
    EXPECT_TRUE(hasItem(2, "to1"));
}

TEST_F(Session, MeshClientsConnectToEachOther)
{
    ASSERT_TRUE(start(3, true));
    // Client 2 reached client 1 directly from the server's GETSET_CONNECTIONS.
    EXPECT_TRUE(waitFor([&] { return nodes[1]->connectionCount == 2 && nodes[2]->connectionCount == 2; }));
    sendInt(2, 1, "direct");
    EXPECT_TRUE(hasItem(1, "direct"));
    NetReceived r;
    ASSERT_TRUE(netReceiveTake(&netReceiveLists[1], NET_ITEM_INT, "direct", &r));
    EXPECT_EQ(r.sender, 2);  // came straight from node 2, not through the server
    sendInt(1, -1, "everyone");
    EXPECT_TRUE(hasItem(0, "everyone"));
    EXPECT_TRUE(hasItem(2, "everyone"));
}

// The full mesh of `count` nodes: every client holds a connection to every other node,
// and the traffic of the joins has died down (no queued message on any node for 50 ms),
// so that what a test does next does not cross the last answers to the joins.
bool meshComplete(std::unique_ptr<NetSession>* nodes, int count)
{
    int quiet = 0;
    return waitFor([&] {
        bool idle = true;
        for (int k = 0; k < count; k++) {
            if (nodes[k]->connectionCount != count - 1) return false;
            if (nodes[k]->sendWaiting > 0 || nodes[k]->receiveWaiting > 0) idle = false;
        }
        quiet = idle ? quiet + 1 : 0;
        return quiet >= 25;
    });
}

// After node 0 left a mesh of four: node 1 is the server, the others moved down one
// number, and the session is complete again with the names moved down too.
void expectMeshAfterServerChange(std::unique_ptr<NetSession>* nodes)
{
    EXPECT_TRUE(waitFor([&] { return netSessionTakeEvent(nodes[1].get()) == kNetEventBecameServer; }));
    EXPECT_TRUE(waitFor([&] { return netSessionTakeEvent(nodes[2].get()) == kNetEventNewServer; }));
    EXPECT_TRUE(waitFor([&] { return netSessionTakeEvent(nodes[3].get()) == kNetEventNewServer; }));
    ASSERT_TRUE(waitFor([&] {
        return nodes[1]->isServer == 1 && nodes[1]->ownNumber == 0 && nodes[2]->ownNumber == 1 &&
               nodes[3]->ownNumber == 2 && netSessionAllConnected(nodes[1].get()) &&
               netSessionAllConnected(nodes[2].get()) && netSessionAllConnected(nodes[3].get());
    })) << describe(nodes, 4);
    for (int k = 1; k < 4; k++) {
        EXPECT_EQ(nodes[k]->nodeCount, 3) << k;
        EXPECT_EQ(nodes[k]->connectionCount, 2) << k;
        EXPECT_EQ(nodeName(nodes[k].get(), 0), "ALPHA") << k;
        EXPECT_EQ(nodeName(nodes[k].get(), 1), "BRAVO") << k;
        EXPECT_EQ(nodeName(nodes[k].get(), 2), "CHARLIE") << k;
        // Every connection names the node at its other end by its new number.
        for (int j = 0; j < nodes[k]->connectionCount; j++) {
            int n = nodes[k]->connections[j].nodeNumber;
            EXPECT_TRUE(n >= 0 && n <= 2 && n != nodes[k]->ownNumber) << k << " " << j << " " << n;
        }
    }
    EXPECT_EQ(nodes[3]->isServer, 0);
    EXPECT_FALSE(nodes[3]->isServer);
}

TEST_F(Session, MeshServerLogoutMigratesToClientOne)
{
    ASSERT_TRUE(start(4, true));
    ASSERT_TRUE(meshComplete(nodes, 4));
    netSessionLogout(nodes[0].get());
    netSessionStop(nodes[0].get());
    nodes[0].reset();
    expectMeshAfterServerChange(nodes);
    // Data goes straight to the new numbers: node 2 (CHARLIE) to node 1 (BRAVO).
    netReceiveClear(&netReceiveLists[2]);
    sendInt(3, 1, "tobravo");
    ASSERT_TRUE(hasItem(2, "tobravo"));
    NetReceived r;
    ASSERT_TRUE(netReceiveTake(&netReceiveLists[2], NET_ITEM_INT, "tobravo", &r));
    EXPECT_EQ(r.sender, 2);
    sendInt(1, -1, "fromserver");
    EXPECT_TRUE(hasItem(2, "fromserver"));
    EXPECT_TRUE(hasItem(3, "fromserver"));
}

TEST_F(Session, MeshLostServerHandsOverToClientOne)
{
    ASSERT_TRUE(start(4, true));
    ASSERT_TRUE(meshComplete(nodes, 4));
    netSessionStop(nodes[0].get());  // gone without a word: its sockets just close
    nodes[0].reset();
    expectMeshAfterServerChange(nodes);
    sendInt(2, 0, "toalpha");
    EXPECT_TRUE(hasItem(1, "toalpha"));
}

TEST_F(Session, MeshLostClientIsRemovedEverywhere)
{
    ASSERT_TRUE(start(4, true));
    ASSERT_TRUE(meshComplete(nodes, 4));
    netSessionStop(nodes[2].get());  // BRAVO vanishes
    nodes[2].reset();
    EXPECT_TRUE(waitFor([&] { return netSessionTakeEvent(nodes[0].get()) == 2; }));
    ASSERT_TRUE(waitFor([&] {
        return nodes[0]->nodeCount == 3 && nodes[1]->nodeCount == 3 && nodes[3]->nodeCount == 3 &&
               nodes[3]->ownNumber == 2 && nodes[1]->ownNumber == 1 && nodes[0]->connectionCount == 2 &&
               nodes[1]->connectionCount == 2 && nodes[3]->connectionCount == 2 &&
               nodeAddress(nodes[1].get(), 2) == "127.0.0.14" && nodeAddress(nodes[3].get(), 2) == "127.0.0.14";
    })) << describe(nodes, 4);
    for (int k : {0, 1, 3}) {
        EXPECT_EQ(nodeName(nodes[k].get(), 2), "CHARLIE") << k << "\n" << describe(nodes, 4);
        EXPECT_EQ(nodeAddress(nodes[k].get(), 2), "127.0.0.14") << k;
    }
    // The renumbered node is reached under its new number, directly.
    sendInt(1, 2, "tocharlie");
    ASSERT_TRUE(hasItem(3, "tocharlie"));
    NetReceived r;
    ASSERT_TRUE(netReceiveTake(&netReceiveLists[3], NET_ITEM_INT, "tocharlie", &r));
    EXPECT_EQ(r.sender, 1);
    sendInt(0, 2, "fromhost");
    EXPECT_TRUE(hasItem(3, "fromhost"));
}

TEST_F(Session, MeshClientLogoutRenumbersEveryNode)
{
    ASSERT_TRUE(start(4, true));
    ASSERT_TRUE(meshComplete(nodes, 4));
    netSessionLogout(nodes[1].get());  // ALPHA says goodbye to every connection
    netSessionStop(nodes[1].get());
    nodes[1].reset();
    EXPECT_TRUE(waitFor([&] { return netSessionTakeEvent(nodes[0].get()) == 1; }));
    ASSERT_TRUE(waitFor([&] {
        for (int k : {0, 2, 3})
            if (nodes[k]->nodeCount != 3 || nodes[k]->connectionCount != 2 ||
                nodeAddress(nodes[k].get(), 2) != "127.0.0.14")
                return false;
        return nodes[2]->ownNumber == 1 && nodes[3]->ownNumber == 2;
    })) << describe(nodes, 4);
    // The leaver's LOGOUT and the server's address table reach the clients in either
    // order; the addresses end up moved down once.
    for (int k : {0, 2, 3}) {
        EXPECT_EQ(nodeName(nodes[k].get(), 1), "BRAVO") << k;
        EXPECT_EQ(nodeName(nodes[k].get(), 2), "CHARLIE") << k;
        EXPECT_EQ(nodeAddress(nodes[k].get(), 1), "127.0.0.13") << k;
    }
    sendInt(3, 1, "tobravo");
    ASSERT_TRUE(hasItem(2, "tobravo"));
    NetReceived r;
    ASSERT_TRUE(netReceiveTake(&netReceiveLists[2], NET_ITEM_INT, "tobravo", &r));
    EXPECT_EQ(r.sender, 2);
}

}  // namespace
