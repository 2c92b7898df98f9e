// A session server on 127.0.0.1 against misbehaving peers: one that floods frames for
// itself and never reads, connections that never log in, and a storm of quick joins.
// The well-behaved nodes beside them must keep being served.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/net_common.h"
#include "net/net_session.h"
#include "net/net_session_data.h"
#include "platform/socket.h"

namespace {

using Clock = std::chrono::steady_clock;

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

std::vector<uint8_t> frameBytes(const NetFrame& f)
{
    std::vector<uint8_t> b(kNetMaxFrameSize);
    int n = netEncodeFrame(f, b.data(), static_cast<int>(b.size()));
    b.resize(n > 0 ? n : 0);
    return b;
}

std::vector<uint8_t> loginBytes()
{
    NetFrame f;
    netFrameText(&f, NET_LOGIN, "");
    return frameBytes(f);
}

// A raw loopback connection that reads frames on request.
struct RawConnection {
    PlatformSocket socket = kNoSocket;
    NetFrameReader reader;
    int number = -1;  // from GETSET_CONNECTION_NUMBER
    bool closed = false;

    ~RawConnection()
    {
        if (socket != kNoSocket) socketClose(socket);
    }

    bool sendAll(const std::vector<uint8_t>& b)
    {
        return socketSend(socket, b.data(), static_cast<int>(b.size())) == static_cast<int>(b.size());
    }

    // Reads what is waiting (no waiting beyond `ms`); notes the node number and the close.
    void pump(int ms)
    {
        if (closed || socketWaitReadable(socket, ms) != 1) return;
        uint8_t b[16384];
        int n = socketReceive(socket, b, sizeof b);
        if (n <= 0) {
            closed = true;
            return;
        }
        auto f = std::make_unique<NetFrame>();
        int off = 0;
        while (off < n) {
            int used = 0;
            NetReadResult r = netFrameReaderPush(&reader, b + off, n - off, &used, f.get());
            off += used;
            if (r == NET_READ_FRAME && f->type == NET_GETSET_CONNECTION_NUMBER && f->length >= 4)
                std::memcpy(&number, f->payload, 4);
            if (r == NET_READ_MALFORMED || used == 0) break;
        }
    }
};

class HostilePeers : public ::testing::Test {
protected:
    std::unique_ptr<NetSession> server;
    std::unique_ptr<NetSession> client;
    uint16_t port = 0;

    void SetUp() override
    {
        ASSERT_TRUE(netStartup());
        server = std::make_unique<NetSession>();
        netSessionReset(server.get());
        server->bindAddress = loopback();
        server->port = 0;
        server->slot = 0;
        server->onMessageForSlot = netReceiveCallback;
        netReceiveClear(&netReceiveLists[0]);
        netReceiveClear(&netReceiveLists[1]);
        ASSERT_TRUE(netSessionStart(server.get(), nullptr));
        ASSERT_TRUE(netSessionSetName(server.get(), "HOST"));
        port = static_cast<uint16_t>(netSessionListenPort(server.get()));
    }

    void TearDown() override
    {
        if (client) netSessionStop(client.get());
        netSessionStop(server.get());
        netReceiveClear(&netReceiveLists[0]);
        netReceiveClear(&netReceiveLists[1]);
        netCleanup();
    }

    // A well-behaved client of the server in program slot 1, complete when this returns true.
    bool joinClient(const char* name)
    {
        client = std::make_unique<NetSession>();
        netSessionReset(client.get());
        client->bindAddress = loopback();
        client->port = port;
        client->slot = 1;
        client->onMessageForSlot = netReceiveCallback;
        if (!netSessionStart(client.get(), "127.0.0.1")) return false;
        if (!waitFor([&] { return netSessionSetName(client.get(), name); })) return false;
        return netSessionWaitReady(client.get(), 8000);
    }

    std::unique_ptr<RawConnection> connectRaw()
    {
        auto c = std::make_unique<RawConnection>();
        c->socket = socketOpenTcp();
        if (c->socket == kNoSocket || !socketConnect(c->socket, loopback(), port, 3000)) return nullptr;
        return c;
    }

    // A raw node, logged in and named: a complete member of the session.
    std::unique_ptr<RawConnection> joinRaw(const char* name)
    {
        auto c = connectRaw();
        if (!c || !c->sendAll(loginBytes())) return nullptr;
        if (!waitFor([&] {
                c->pump(2);
                return c->number > 0;
            }))
            return nullptr;
        NetFrame f;
        netFrameName(&f, c->number, name);
        if (!c->sendAll(frameBytes(f))) return nullptr;
        return c;
    }
};

// Tick items from the server to node 1, numbered from 0; the count that reached slot 1.
int ticksReceived()
{
    NetReceiveList& l = netReceiveLists[1];
    std::lock_guard<std::mutex> lock(l.mutex);
    int n = 0;
    for (NetReceived* r : l.items)
        if (std::strncmp(reinterpret_cast<const char*>(r->item + 8), "tick", 16) == 0) n++;
    return n;
}

void sendTick(NetSession* s, int32_t k)
{
    uint8_t item[kNetItemSize];
    int n = netItemBuild(item, NET_ITEM_INT, 1, "tick", &k, 4);
    uint8_t name[kNetNameFieldSize] = {'H', 'O', 'S', 'T'};
    netSessionSendTo(s, 1, item, name, n);
}

TEST_F(HostilePeers, NonReadingFlooderIsDroppedWhileAnotherClientKeepsReceiving)
{
    ASSERT_TRUE(joinClient("ALPHA"));
    auto flooder = connectRaw();
    ASSERT_TRUE(flooder);
    ASSERT_TRUE(flooder->sendAll(loginBytes()));
    ASSERT_TRUE(waitFor([&] {
        flooder->pump(5);
        return flooder->number == 2;
    }));
    ASSERT_TRUE(waitFor([&] { return server->nodeCount == 3; }));

    // From here on the flooder only writes: MSGTO frames addressed to itself, as fast as
    // the server takes them, until the server closes the connection (bounded in bytes
    // and time).
    std::atomic<bool> floodEnded{false};
    std::atomic<int64_t> floodBytes{0};
    socketSetNonBlocking(flooder->socket, true);
    std::thread flood([&] {
        NetFrame f;
        std::vector<uint8_t> data(8000, 0x5A);
        netFrameDataFor(&f, NET_MSGTO, nullptr, 2, data.data(), static_cast<int>(data.size()));
        std::vector<uint8_t> b = frameBytes(f);
        auto end = Clock::now() + std::chrono::seconds(20);
        size_t at = 0;
        while (Clock::now() < end && floodBytes < 400LL * 1024 * 1024) {
            int n = socketSend(flooder->socket, b.data() + at, static_cast<int>(b.size() - at));
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                break;  // the server closed the connection
            }
            floodBytes += n;
            at = (at + n) % b.size();
        }
        floodEnded = true;
    });

    // The server keeps sending to node 1 all along; every tick must arrive.
    int sent = 0;
    bool dropped = false;
    auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end && !dropped) {
        sendTick(server.get(), sent++);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (int e = netSessionTakeEvent(server.get()); e != -1; e = netSessionTakeEvent(server.get()))
            if (e == 2) dropped = true;
    }
    flood.join();
    EXPECT_TRUE(dropped) << "the flooder was never dropped after " << floodBytes << " bytes";
    EXPECT_TRUE(floodEnded);
    // Well past what the peer's buffers and its queue's limit hold together.
    EXPECT_GT(floodBytes.load(), static_cast<int64_t>(kNetPeerSendLimit));
    EXPECT_TRUE(waitFor([&] { return server->connectionCount == 1 && server->nodeCount == 2; }));
    EXPECT_TRUE(waitFor([&] { return client->nodeCount == 2 && client->ownNumber == 1; }));
    sendTick(server.get(), sent++);
    EXPECT_TRUE(waitFor([&] { return ticksReceived() == sent; }))
        << ticksReceived() << " of " << sent << " ticks arrived";
}

TEST_F(HostilePeers, IdleConnectionsNeverKeepAClientOutAndAreClosed)
{
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int k = 0; k < 70; k++) {
        auto c = connectRaw();
        ASSERT_TRUE(c) << "connection " << k;
        idle.push_back(std::move(c));
    }
    // One of them sends a frame that is not a login: it stays waiting like the others.
    NetFrame f;
    netFrameData(&f, NET_MSG, nullptr, "data", 4);
    ASSERT_TRUE(idle[69]->sendAll(frameBytes(f)));
    auto started = Clock::now();
    ASSERT_TRUE(joinClient("ALPHA"));
    EXPECT_EQ(server->connectionCount, 1);
    EXPECT_EQ(server->nodeCount, 2);
    EXPECT_TRUE(netSessionAllConnected(server.get()));
    // Every idle connection is closed by the server once its time to log in is over.
    for (auto& c : idle) {
        ASSERT_TRUE(waitFor(
            [&] {
                c->pump(5);
                return c->closed;
            },
            kNetLoginTimeoutMs + 4000));
    }
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count(),
              kNetLoginTimeoutMs + 4000);
    // They never counted as nodes: no leave events, the session stays complete.
    EXPECT_EQ(netSessionTakeEvent(server.get()), -1);
    EXPECT_EQ(server->nodeCount, 2);
    EXPECT_EQ(server->connectionCount, 1);
    EXPECT_TRUE(netSessionAllConnected(client.get()));
}

TEST_F(HostilePeers, SilentPeerAfterItsLoginIsDroppedAndANewClientJoins)
{
    // A peer that sends its LOGIN, takes its number and then says nothing more: its
    // name stays unknown, so no newcomer's join could complete while it stays.
    auto silent = connectRaw();
    ASSERT_TRUE(silent);
    ASSERT_TRUE(silent->sendAll(loginBytes()));
    ASSERT_TRUE(waitFor([&] {
        silent->pump(2);
        return silent->number > 0;
    }));
    EXPECT_EQ(silent->number, 1);
    auto started = Clock::now();
    ASSERT_TRUE(joinClient("ALPHA"));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count(), 5000);
    // The silent peer left as a lost node does: its LOGOUT raised, ALPHA moved down to 1.
    EXPECT_EQ(netSessionTakeEvent(server.get()), 1);
    EXPECT_EQ(server->connectionCount, 1);
    EXPECT_EQ(server->nodeCount, 2);
    EXPECT_EQ(client->ownNumber.load(), 1);
    EXPECT_TRUE(netSessionAllConnected(server.get()));
    ASSERT_TRUE(waitFor(
        [&] {
            silent->pump(5);
            return silent->closed;
        },
        2000));
    // A client that named itself in time keeps its place past its own login time, which
    // ends a little after the silent peer's.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(server->connectionCount, 1);
    EXPECT_EQ(netSessionTakeEvent(server.get()), -1);
    EXPECT_TRUE(netSessionAllConnected(client.get()));
}

TEST_F(HostilePeers, FastSenderIsSlowedAndASlowReaderKeepsItsPlace)
{
    auto slow = joinRaw("SLOW");
    ASSERT_TRUE(slow);
    auto blaster = joinRaw("FAST");
    ASSERT_TRUE(blaster);
    ASSERT_TRUE(waitFor([&] { return server->nodeCount == 3; }));
    const int32_t target = slow->number;

    // The slow node reads all along, at most 32 KiB every 2 ms, and counts the 8 KB
    // frames relayed to it.
    constexpr int kFrames = 3000;  // about 24 MB, three times the queue's hard limit
    std::atomic<bool> reading{true};
    std::atomic<int> relayed{0};
    std::thread reader([&] {
        NetFrameReader frames;
        auto f = std::make_unique<NetFrame>();
        std::vector<uint8_t> b(32768);
        auto end = Clock::now() + std::chrono::seconds(20);
        while (reading && Clock::now() < end && relayed < kFrames) {
            if (socketWaitReadable(slow->socket, 2) != 1) continue;
            int n = socketReceive(slow->socket, b.data(), static_cast<int>(b.size()));
            if (n <= 0) break;  // dropped by the server
            int off = 0;
            while (off < n) {
                int used = 0;
                NetReadResult r = netFrameReaderPush(&frames, b.data() + off, n - off, &used, f.get());
                off += used;
                if (r == NET_READ_FRAME && f->length >= 8000) relayed++;
                if (r == NET_READ_MALFORMED || used == 0) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    // The blaster writes MSGTO frames for the slow node as fast as the server takes them.
    socketSetNonBlocking(blaster->socket, true);
    NetFrame f;
    std::vector<uint8_t> data(8000, 0x5A);
    netFrameDataFor(&f, NET_MSGTO, nullptr, target, data.data(), static_cast<int>(data.size()));
    std::vector<uint8_t> b = frameBytes(f);
    int sentFrames = 0;
    size_t at = 0;
    auto end = Clock::now() + std::chrono::seconds(20);
    while (sentFrames < kFrames && Clock::now() < end) {
        int n = socketSend(blaster->socket, b.data() + at, static_cast<int>(b.size() - at));
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            break;
        }
        at += static_cast<size_t>(n);
        if (at == b.size()) {
            at = 0;
            sentFrames++;
        }
    }
    EXPECT_EQ(sentFrames, kFrames);
    // Every frame reaches the slow node, which was never dropped; no node left.
    EXPECT_TRUE(waitFor([&] { return relayed.load() >= kFrames; }, 15000))
        << relayed.load() << " of " << sentFrames << " frames arrived";
    reading = false;
    reader.join();
    EXPECT_EQ(relayed.load(), kFrames);
    EXPECT_EQ(server->connectionCount, 2);
    EXPECT_EQ(server->nodeCount, 3);
    EXPECT_EQ(netSessionTakeEvent(server.get()), -1);
}

TEST_F(HostilePeers, TwoHundredQuickConnectsAllJoinWithoutARetry)
{
    constexpr int kRounds = 10;
    constexpr int kPerRound = 20;
    std::vector<uint8_t> login = loginBytes();
    int joined = 0;
    int64_t slowest = 0;
    for (int round = 0; round < kRounds; round++) {
        std::vector<std::unique_ptr<RawConnection>> peers;
        for (int k = 0; k < kPerRound; k++) {  // back to back, before the server's next cycle
            auto t0 = Clock::now();
            auto c = connectRaw();
            int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
            if (ms > slowest) slowest = ms;
            ASSERT_TRUE(c) << "round " << round << " connection " << k;
            peers.push_back(std::move(c));
        }
        for (auto& c : peers) ASSERT_TRUE(c->sendAll(login));
        for (auto& c : peers) {
            ASSERT_TRUE(waitFor([&] {
                c->pump(2);
                return c->number > 0;
            })) << "round "
                << round;
            joined++;
        }
        ASSERT_TRUE(waitFor([&] { return server->nodeCount == kPerRound + 1; }));
        peers.clear();  // all leave
        ASSERT_TRUE(waitFor([&] { return server->connectionCount == 0 && server->nodeCount == 1; }));
        while (netSessionTakeEvent(server.get()) != -1) {
        }
    }
    EXPECT_EQ(joined, kRounds * kPerRound);
    // A connect attempt the server's backlog dropped is retried by the system after a second.
    EXPECT_LT(slowest, 900) << "a connect took " << slowest << " ms";
}

}  // namespace
