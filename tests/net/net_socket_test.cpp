// The socket layer on loopback, and frames reassembled from a real non-blocking
// stream that arrives in small pieces.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "net/net_frame.h"
#include "platform/socket.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001u;

// Owns the three sockets and closes them however the test ends. Members that were never opened are
// still kNoSocket and go to socketClose as well.
struct Pair {
    PlatformSocket listener = kNoSocket, client = kNoSocket, server = kNoSocket;
    ~Pair()
    {
        socketClose(client);
        socketClose(server);
        socketClose(listener);
    }
};

// Builds a connected client and server in one thread. A fatal assertion leaves only this function,
// and the sockets opened so far are still closed by Pair.
void connectPair(Pair* p)
{
    ASSERT_TRUE(socketStartup());
    p->listener = socketOpenTcp();
    ASSERT_NE(p->listener, kNoSocket);
    ASSERT_TRUE(socketSetReuseAddress(p->listener));
    // Port 0 lets the system pick a free port, which is read back below for the client.
    ASSERT_TRUE(socketBind(p->listener, kLoopback, 0));
    ASSERT_TRUE(socketListen(p->listener, 5));
    uint16_t port = socketLocalPort(p->listener);
    ASSERT_GT(port, 0);
    // Must come before the first accept: no client exists yet, so a blocking accept would never
    // return.
    ASSERT_TRUE(socketSetNonBlocking(p->listener, true));
    EXPECT_EQ(socketAccept(p->listener, nullptr, nullptr), kNoSocket);  // nothing pending yet
    p->client = socketOpenTcp();
    // Completes before anyone accepts, because the listen queue holds the new connection.
    ASSERT_TRUE(socketConnect(p->client, kLoopback, port, 2000));
    ASSERT_TRUE(socketSetNoDelay(p->client));
    ASSERT_EQ(socketWaitReadable(p->listener, 2000), 1);
    uint32_t from = 0;
    p->server = socketAccept(p->listener, &from, nullptr);
    ASSERT_NE(p->server, kNoSocket);
    EXPECT_EQ(from, kLoopback);
    ASSERT_TRUE(socketSetNonBlocking(p->server, true));
}

TEST(Socket, ResolveAndFormat)
{
    uint32_t a = 0;
    EXPECT_TRUE(socketParseDotted("127.0.0.1", &a));
    EXPECT_EQ(a, kLoopback);
    EXPECT_FALSE(socketParseDotted("127.0.0", &a));
    EXPECT_FALSE(socketParseDotted(nullptr, &a));
    uint32_t found[4];
    EXPECT_EQ(socketResolve("127.1.2.3", found, 4, 100), 1);
    EXPECT_EQ(found[0], 0x7F010203u);
    EXPECT_EQ(socketResolve("", found, 4, 100), 0);
    char text[16];
    // 16 bytes fit the longest address, 15 characters and a zero.
    socketFormatDotted(0xC0A80114u, text, sizeof text);
    EXPECT_STREQ(text, "192.168.1.20");
}

TEST(Socket, RefusedConnectFails)
{
    PlatformSocket s = socketOpenTcp();
    EXPECT_FALSE(socketConnect(s, kLoopback, 1, 2000));
    socketClose(s);
}

TEST(Socket, FramesSurviveShortNonBlockingReads)
{
    Pair p;
    connectPair(&p);
    // A stream of frames and keep-alives sent a few bytes at a time.
    std::vector<uint8_t> stream;
    std::vector<int> types;
    NetFrame f;
    uint8_t buf[kNetMaxFrameSize];
    for (int i = 0; i < 6; i++) {
        stream.push_back(0x66);
        stream.push_back(0xFD);
        // Payloads run from 0 to 7500 bytes in steps of 1500, so the receiver can work out the
        // expected length and bytes from the frame's index alone.
        std::vector<uint8_t> data(static_cast<size_t>(i * 1500));
        for (size_t k = 0; k < data.size(); k++) data[k] = static_cast<uint8_t>(k + i);
        netFrameData(&f, NET_MSG, nullptr, data.data(), static_cast<int>(data.size()));
        int n = netEncodeFrame(f, buf, sizeof buf);
        stream.insert(stream.end(), buf, buf + n);
        types.push_back(NET_MSG);
    }
    // Sends from its own thread, so the test can read while the stream is still being written. The
    // chunk sizes go 1, 4, 13, 40, 121, 364, 96 and so on, never above 997, and so cut the units
    // at shifting places.
    std::thread writer([&] {
        size_t pos = 0, step = 1;
        while (pos < stream.size()) {
            size_t n = std::min(step, stream.size() - pos);
            ASSERT_EQ(socketSend(p.client, stream.data() + pos, static_cast<int>(n)), static_cast<int>(n));
            pos += n;
            step = step * 3 % 997 + 1;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    NetFrameReader reader;
    int frames = 0, keepAlives = 0;
    // Bounds the loop, so a lost frame fails the count below instead of hanging the test.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (frames < 6 && std::chrono::steady_clock::now() < deadline) {
        if (socketWaitReadable(p.server, 100) != 1) continue;
        int waiting = socketReadableBytes(p.server);
        int want = netFrameReaderWanted(reader);
        // Never asks for more than the current unit needs, which also keeps the read within buf.
        // The lower bound of 1 avoids a zero-byte read, whose result would look like a closed
        // connection.
        int n = socketReceive(p.server, buf, std::min(want, std::max(waiting, 1)));
        // Nothing could be read just now; wait again.
        if (n == -2) continue;
        ASSERT_GT(n, 0);
        const uint8_t* q = buf;
        while (n > 0) {
            int used;
            NetReadResult r = netFrameReaderPush(&reader, q, n, &used, &f);
            ASSERT_NE(r, NET_READ_MALFORMED);
            q += used;
            n -= used;
            if (r == NET_READ_KEEPALIVE) keepAlives++;
            if (r == NET_READ_FRAME) {
                // frames still holds the index of this frame, as it is raised only after the
                // checks.
                EXPECT_EQ(f.length, frames * 1500);
                for (int k = 0; k < f.length; k++)
                    if (f.payload[k] != static_cast<uint8_t>(k + frames)) {
                        ADD_FAILURE() << "payload differs at " << k;
                        // One report per frame is enough.
                        break;
                    }
                frames++;
            }
        }
    }
    // The writer uses stream and p.client by reference, so it must finish before the client is
    // closed.
    writer.join();
    EXPECT_EQ(frames, 6);
    EXPECT_EQ(keepAlives, 6);
    // Peer closed: a peek returns 0 bytes.
    socketClose(p.client);
    // Keeps the destructor of Pair from closing the same handle twice.
    p.client = kNoSocket;
    ASSERT_EQ(socketWaitReadable(p.server, 2000), 1);
    EXPECT_EQ(socketPeek(p.server, buf, 2), 0);
    // Writing to a closed peer reports failure instead of raising a signal.
    int result = 0;
    // The first sends can still succeed, because the closed peer's refusal arrives only
    // afterwards; the loop stops at the first failure.
    for (int i = 0; i < 50 && result >= 0; i++) result = socketSend(p.server, buf, 1000);
    EXPECT_EQ(result, -1);
    socketCleanup();
}

}  // namespace
