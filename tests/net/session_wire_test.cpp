// A session server against a raw loopback peer: the bytes it answers with, frames split
// over several writes, hostile values, a data message the program takes later, and an
// out-of-range length that drops the connection.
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

using Bytes = std::vector<uint8_t>;

// Tries the condition about every 2 ms. Only the sleeps count towards the limit, so a condition
// that blocks stretches it: 5000 ms is 2500 tries, and with pump(5) inside, each try can take
// about 7 ms. The last call after the loop catches a condition that came true during the final
// sleep.
bool waitFor(const std::function<bool()>& done, int ms = 5000)
{
    for (int t = 0; t < ms; t += 2) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// Encodes into a buffer of the largest frame size and cuts it to the length the encoder returned.
// A result of zero or less gives an empty vector.
Bytes frameBytes(const NetFrame& f)
{
    Bytes b(kNetMaxFrameSize);
    int n = netEncodeFrame(f, b.data(), static_cast<int>(b.size()));
    b.resize(n > 0 ? n : 0);
    return b;
}

// Looks for the needle at every offset, because the received bytes are one continuous stream with
// no marks where a read began or ended. An empty needle counts as not found, so an expectation
// can't pass by accident.
bool contains(const Bytes& hay, const Bytes& needle)
{
    if (needle.empty() || hay.size() < needle.size()) return false;
    for (size_t i = 0; i + needle.size() <= hay.size(); i++)
        if (std::memcmp(hay.data() + i, needle.data(), needle.size()) == 0) return true;
    return false;
}

// Counts every offer of "A", the accepted one included, so one refusal followed by one acceptance
// leaves it at 2.
std::atomic<int> refusals{0};
std::vector<std::string> accepted;
// Guards `accepted`, which the callback fills on the server's thread while the test reads it.
std::mutex acceptedMutex;

// Refuses the first offer of the item named "A", takes everything else.
bool pickyCallback(const NetDelivery& d)
{
    // The name takes bytes 8 to 23 of the payload, so anything shorter than 24 bytes has no whole
    // name. It is taken without being recorded.
    if (d.length < 24) return true;
    // A name that fills all 16 bytes has no ending zero, so the length is bounded by the field.
    std::string name(reinterpret_cast<const char*>(d.payload + 8),
                     strnlen(reinterpret_cast<const char*>(d.payload + 8), 16));
    // fetch_add returns the count before adding, so only the first offer sees 0 and is refused.
    // Other names stop at the first test and are not counted.
    if (name == "A" && refusals.fetch_add(1) == 0) return false;
    std::lock_guard<std::mutex> lock(acceptedMutex);
    accepted.push_back(name);
    return true;
}

// Runs a real server session against a plain socket that the test drives by hand. What arrives is
// kept twice: `received` holds the raw stream for byte-for-byte checks, `frames` the same data
// after reassembly. Neither is cleared during a test, so a check also sees what came earlier.
class RawPeer : public ::testing::Test {
protected:
    std::unique_ptr<NetSession> server;
    PlatformSocket peer = kNoSocket;
    Bytes received;
    // Holds a frame that is only partly read between two pushes, so one reader has to serve the
    // connection for its whole life.
    NetFrameReader reader;
    std::vector<NetFrame> frames;
    bool closed = false;

    void SetUp() override
    {
        ASSERT_TRUE(netStartup());
        server = std::make_unique<NetSession>();
        netSessionReset(server.get());
        socketParseDotted("127.0.0.1", &server->bindAddress);
        server->port = 0;
        server->onMessageForSlot = netReceiveCallback;
        // The receive lists are global, and items left by an earlier test would upset the counts.
        netReceiveClear(&netReceiveLists[0]);
        ASSERT_TRUE(netSessionStart(server.get(), nullptr));
        netSessionSetName(server.get(), "HOST");
        peer = socketOpenTcp();
        ASSERT_NE(peer, kNoSocket);
        // This only makes the TCP connection. The peer becomes a node when a test calls login(),
        // which lets a test send something before that.
        ASSERT_TRUE(
            socketConnect(peer, server->bindAddress, static_cast<uint16_t>(netSessionListenPort(server.get())), 2000));
        netFrameReaderReset(&reader);
    }

    void TearDown() override
    {
        if (peer != kNoSocket) socketClose(peer);
        // The session stops before the list is cleared, since a running one could still add an
        // item.
        netSessionStop(server.get());
        netReceiveClear(&netReceiveLists[0]);
        netCleanup();
    }

    void send(const Bytes& b)
    {
        // The whole buffer has to go out in a single call; a partial send fails the test.
        ASSERT_EQ(socketSend(peer, b.data(), static_cast<int>(b.size())), static_cast<int>(b.size()));
    }
    void send(const NetFrame& f) { send(frameBytes(f)); }

    // Reads what has arrived (bounded) into `received` and the reassembled frames.
    void pump(int ms)
    {
        // Each pass adds 5 to t whether it waited or read, so pump(5) makes at most one read. Once
        // `closed` is set, later calls return at once.
        for (int t = 0; t < ms && !closed; t += 5) {
            if (socketWaitReadable(peer, 5) != 1) continue;
            static uint8_t b[65536];
            int n = socketReceive(peer, b, sizeof b);
            // An orderly end of the stream and a receive error both count as the server having
            // closed.
            if (n <= 0) {
                closed = true;
                break;
            }
            received.insert(received.end(), b, b + n);
            int off = 0;
            // One read can hold several frames, or the end of one and the start of the next, so
            // the rest is pushed again until all n bytes are used.
            while (off < n) {
                int used = 0;
                auto f = std::make_unique<NetFrame>();
                NetReadResult r = netFrameReaderPush(&reader, b + off, n - off, &used, f.get());
                off += used;
                if (r == NET_READ_FRAME) frames.push_back(*f);
                // A push that uses no bytes would repeat forever, so it ends the loop. After a
                // malformed frame the rest of this read is dropped.
                if (r == NET_READ_MALFORMED || used == 0) break;
            }
        }
    }

    bool sawType(int type)
    {
        for (const NetFrame& f : frames)
            if (f.type == type) return true;
        return false;
    }

    // Logs in and returns once two address frames have arrived, so the tests can rely on the
    // server having answered the login.
    void login()
    {
        NetFrame f;
        netFrameText(&f, NET_LOGIN, "");
        Bytes b = frameBytes(f);
        // The frame is a 12-byte header and its payload: length 1 and type 1 as two-byte
        // little-endian numbers, eight bytes of name, then the ending zero of the empty text.
        ASSERT_EQ(b, (Bytes{0x01, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}));
        // Split over two writes with a pause: the server must wait for the rest.
        send(Bytes(b.begin(), b.begin() + 5));
        // The first five bytes stop inside the name field. The pause gives the server time to read
        // them alone, before the rest is sent.
        pump(30);
        send(Bytes(b.begin() + 5, b.end()));
        ASSERT_TRUE(waitFor([&] {  // the address table: nodes 0 and 1
            pump(5);
            int n = 0;
            for (const NetFrame& f : frames) n += f.type == NET_IP;
            return n >= 2;
        }));
    }
};

TEST_F(RawPeer, LoginIsAnsweredWithNumberCountAndAddresses)
{
    login();
    // GETSET_CONNECTION_NUMBER (1, 0), byte for byte.
    EXPECT_TRUE(contains(received, Bytes{0x08, 0x00, 0x07, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(contains(received, Bytes{0x04, 0x00, 0x09, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}));
    Bytes ip1 = {0x0E, 0x00, 0x14, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    const char* lo = "127.0.0.1";
    // Ten bytes are the nine characters and their ending zero. With the four-byte node number
    // before them they make the payload length 0x0E, which is 14.
    ip1.insert(ip1.end(), lo, lo + 10);
    EXPECT_TRUE(contains(received, ip1));
    EXPECT_EQ(server->nodeCount, 2);
    // The peer has logged in but not yet given its name, so the session is not complete.
    EXPECT_FALSE(netSessionAllConnected(server.get()));
    // The keep-alive comes on its own between frames.
    pump(150);
    EXPECT_TRUE(contains(received, Bytes{0x66, 0xFD}));

    // Naming itself and asking for names completes the session.
    send(Bytes{0x04, 0x00, 0x08, 0x00, 'S', 'N', 'E', 'T', 0, 0, 0, 0, 1, 0, 0, 0});
    NetFrame f;
    netFrameEmpty(&f, NET_REQUEST_NAMES);
    send(f);
    ASSERT_TRUE(waitFor([&] {
        pump(5);
        return sawType(NET_ALL_CONNECTED);
    }));
    EXPECT_TRUE(contains(received, Bytes{0x04, 0x00, 0x08, 0x00, 'H', 'O', 'S', 'T', 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(netSessionAllConnected(server.get()));
    char name[kNetTextSize];
    netSessionNodeName(server.get(), 1, name, sizeof name);
    EXPECT_STREQ(name, "SNET");
}

TEST_F(RawPeer, DataItemArrivesWithItsSender)
{
    login();
    Bytes item = {0x1C, 0x00, 0x02, 0x00, 0x53, 0x4E, 0x45, 0x54, 0,    0,    0,    0,   0,
                  0,    0,    0,    1,    0,    0,    0,    0x73, 0x63, 0x6F, 0x72, 0x65};
    // The 25 bytes so far end with the five letters of "score"; 11 zeros fill the name to 16. The
    // four-byte value 42 then brings the frame to 40 bytes: a 12-byte header and 0x1C, or 28,
    // bytes of payload.
    item.resize(item.size() + 11, 0);
    item.insert(item.end(), {0x2A, 0, 0, 0});
    ASSERT_EQ(item.size(), 40u);
    // The server has to put the frame together from whatever pieces the stream delivers, down to a
    // single byte.
    for (uint8_t byte : item) send(Bytes{byte});  // one byte per write
    ASSERT_TRUE(waitFor([&] { return netReceiveCount(&netReceiveLists[0]) == 1; }));
    NetReceived r;
    ASSERT_TRUE(netReceiveTake(&netReceiveLists[0], NET_ITEM_INT, "score", &r));
    int32_t v;
    std::memcpy(&v, r.item + 24, 4);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(r.sender, 1);
}

TEST_F(RawPeer, HostileValuesAreRefused)
{
    NetFrame f;
    // The 28 bytes are as long as a real integer item, so the length gives no reason to refuse it.
    // The login that follows on the same connection must still work.
    netFrameData(&f, NET_MSG, nullptr, "xxxxxxxxxxxxxxxxxxxxxxxxxxxx", 28);
    send(f);  // data before logging in
    login();
    netFrameName(&f, 2, "EVIL");  // naming another node
    send(f);
    netFrameName(&f, 70, "EVIL");  // outside the table
    send(f);
    netFrameIp(&f, 0, "6.6.6.6");  // only the server sends addresses
    send(f);
    Bytes shortMsgTo = {0x02, 0x00, 0x0B, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};  // MSGTO with L < 4
    send(shortMsgTo);
    netFrameDataFor(&f, NET_MSGTO, nullptr, 99, "abc", 3);
    send(f);
    netFrameText(&f, NET_LOGIN, "again");  // a second login on one connection
    send(f);
    netFrameEmpty(&f, NET_ALL_CONNECTED);
    send(f);
    // A refused frame brings no answer to wait for, so this gives the server time to act on all of
    // them and lets `closed` show a dropped connection.
    pump(100);
    EXPECT_EQ(server->nodeCount, 2);
    EXPECT_EQ(server->connectionCount, 1);
    EXPECT_EQ(netReceiveCount(&netReceiveLists[0]), 0);
    char text[kNetTextSize];
    netSessionNodeName(server.get(), 2, text, sizeof text);
    EXPECT_STREQ(text, "UNKNOWN");
    netSessionNodeAddress(server.get(), 0, text, sizeof text);
    EXPECT_STREQ(text, "127.0.0.1");
    EXPECT_FALSE(closed);
}

TEST_F(RawPeer, RefusedMessageIsOfferedAgainAfterThoseBehindIt)
{
    // Both are file-scope values that outlast a test, so a repeated run in the same process must
    // start from zero.
    refusals = 0;
    accepted.clear();
    {
        std::lock_guard<std::mutex> lock(server->stateMutex);  // the thread reads the callbacks
        // The fixture installed the slot callback; clearing it lets the messages reach onMessage.
        server->onMessageForSlot = nullptr;
        server->onMessage = pickyCallback;
    }
    login();
    uint8_t item[kNetItemSize];
    NetFrame f;
    netFrameData(&f, NET_MSG, nullptr, item, netItemBuild(item, NET_ITEM_INT, 1, "A", "1234", 4));
    Bytes a = frameBytes(f);
    netFrameData(&f, NET_MSG, nullptr, item, netItemBuild(item, NET_ITEM_INT, 1, "B", "1234", 4));
    Bytes b = frameBytes(f);
    // Both frames go out in one send, so that B is waiting behind A. A is refused and the count
    // goes to 1, B is taken, then A is offered again and taken, which leaves the order B, A and a
    // count of 2.
    a.insert(a.end(), b.begin(), b.end());
    send(a);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(acceptedMutex);
        return accepted.size() == 2;
    }));
    std::lock_guard<std::mutex> lock(acceptedMutex);
    EXPECT_EQ(accepted[0], "B");
    EXPECT_EQ(accepted[1], "A");
    EXPECT_EQ(refusals.load(), 2);
}

TEST_F(RawPeer, OversizedLengthDropsTheConnection)
{
    login();
    send(Bytes{0x29, 0x23, 0x13, 0x00, 0, 0, 0, 0, 0, 0, 0, 0});  // length 9,001
    // The event is the number of the node that was lost, here the peer's own number 1.
    ASSERT_TRUE(waitFor([&] { return netSessionTakeEvent(server.get()) == 1; }));
    EXPECT_TRUE(waitFor([&] { return server->connectionCount == 0 && server->nodeCount == 1; }));
    pump(200);
    EXPECT_TRUE(closed);
}

TEST_F(RawPeer, BurstToASlowReaderArrivesWholeAndInOrder)
{
    login();
    // Far more than the socket buffers hold: sends go out in part and resume later.
    constexpr int kFrames = 400;
    std::vector<uint8_t> data(8000);
    for (int k = 0; k < kFrames; k++) {
        int32_t seq = k;
        std::memcpy(data.data(), &seq, 4);
        // Each byte depends on the frame and on its position, so bytes from different frames don't
        // look alike.
        for (size_t i = 4; i < data.size(); i++) data[i] = static_cast<uint8_t>(k + i);
        netSessionSendTo(server.get(), 1, data.data(), nullptr, static_cast<int>(data.size()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // not reading yet
    // Nothing has been pumped since the sends began, so the frames of the burst all come after
    // this index.
    size_t before = frames.size();
    ASSERT_TRUE(waitFor(
        [&] {
            pump(5);
            int n = 0;
            for (size_t i = before; i < frames.size(); i++) n += frames[i].type == NET_MSG;
            return n >= kFrames;
        },
        10000));
    int next = 0;
    for (size_t i = before; i < frames.size(); i++) {
        const NetFrame& f = frames[i];
        if (f.type != NET_MSG) continue;
        ASSERT_EQ(f.length, 8000);
        int32_t seq;
        std::memcpy(&seq, f.payload, 4);
        ASSERT_EQ(seq, next);
        // The last byte shows that the end of the payload arrived too. In frame 0 it is 7999 cut
        // to eight bits, which is 63.
        ASSERT_EQ(f.payload[7999], static_cast<uint8_t>(next + 7999));
        next++;
    }
    EXPECT_EQ(next, kFrames);
    EXPECT_TRUE(waitFor([&] { return netSessionSendQueueEmpty(server.get()); }));
}

TEST_F(RawPeer, SixtyFourthConnectionIsClosedAtOnce)
{
    login();
    std::vector<PlatformSocket> extra;
    uint16_t port = static_cast<uint16_t>(netSessionListenPort(server.get()));
    NetFrame f;
    netFrameText(&f, NET_LOGIN, "");
    Bytes loginFrame = frameBytes(f);
    // With k from 0 to 61 the count goes from 2 to 63, and those 63 clients and the server make 64
    // nodes. The socket for k = 62 connects but never logs in.
    for (int k = 0; k < 63; k++) {  // 62 more besides the fixture's peer, then one over
        PlatformSocket c = socketOpenTcp();
        ASSERT_TRUE(socketConnect(c, server->bindAddress, port, 2000));
        extra.push_back(c);
        if (k < 62) {  // a connection takes its place among the nodes once it logs in
            ASSERT_EQ(socketSend(c, loginFrame.data(), static_cast<int>(loginFrame.size())),
                      static_cast<int>(loginFrame.size()));
            // Waiting for each login to be counted fixes the order, so the last socket is certain
            // to be the one too many.
            ASSERT_TRUE(waitFor([&] { return server->connectionCount == k + 2; }));
        }
    }
    // The node count follows the connection count within the same login.
    EXPECT_TRUE(waitFor([&] { return server->nodeCount == 64; })) << server->nodeCount;
    PlatformSocket last = extra.back();
    // Bytes sent before the close are read one at a time and passed over. Only an end of stream or
    // an error ends the wait successfully.
    EXPECT_TRUE(waitFor([&] {
        if (socketWaitReadable(last, 5) != 1) return false;
        uint8_t b;
        return socketReceive(last, &b, 1) <= 0;
    }));
    EXPECT_EQ(server->connectionCount, 63);
    for (PlatformSocket c : extra) socketClose(c);
    EXPECT_TRUE(waitFor([&] { return server->connectionCount == 1 && server->nodeCount == 2; }));
}

}  // namespace
