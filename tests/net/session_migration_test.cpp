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

bool waitFor(const std::function<bool()>& done, int ms = 8000) {
  for (int t = 0; t < ms; t += 2) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

std::string nodeName(NetSession* s, int n) {
  char b[kNetTextSize];
  netSessionNodeName(s, n, b, sizeof b);
  return b;
}

std::string nodeAddress(NetSession* s, int n) {
  char b[kNetTextSize];
  netSessionNodeAddress(s, n, b, sizeof b);
  return b;
}

bool hasItem(int slot, const char* item) {
  return waitFor([&] {
    NetReceiveList& l = netReceiveLists[slot];
    std::lock_guard<std::mutex> lock(l.mutex);
    for (NetReceived* r : l.items)
      if (std::strncmp(reinterpret_cast<const char*>(r->item + 8), item, 16) == 0) return true;
    return false;
  });
}

class Session : public ::testing::Test {
 protected:
  static constexpr int kNodes = 4;
  std::unique_ptr<NetSession> nodes[kNodes];
  const char* names[kNodes] = {"HOST", "ALPHA", "BRAVO", "CHARLIE"};
  int used = 0;

  void TearDown() override {
    for (int k = kNodes - 1; k >= 0; k--)
      if (nodes[k]) netSessionStop(nodes[k].get());
    for (int k = 0; k < kNodes; k++) netReceiveClear(&netReceiveLists[k]);
    netCleanup();
  }

  // Starts a session of `count` nodes; false when the loopback addresses are not usable.
  bool start(int count, bool mesh) {
    if (!netStartup()) return false;
    used = count;
    int port = 0;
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
      if (k == 0) port = netSessionListenPort(s);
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

  void sendInt(int from, int to, const char* item) {
    uint8_t buffer[kNetItemSize];
    int32_t v = 1;
    int n = netItemBuild(buffer, NET_ITEM_INT, 1, item, &v, 4);
    if (to < 0) netSessionSendAll(nodes[from].get(), buffer, nullptr, n);
    else netSessionSendTo(nodes[from].get(), to, buffer, nullptr, n);
  }
};

TEST_F(Session, ServerLogoutMigratesToClientOne) {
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
           nodes[3]->ownNumber == 2 && nodes[1]->connectionCount == 2 &&
           netSessionAllConnected(nodes[2].get()) && netSessionAllConnected(nodes[3].get());
  }));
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

TEST_F(Session, MeshClientsConnectToEachOther) {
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

}  // namespace
