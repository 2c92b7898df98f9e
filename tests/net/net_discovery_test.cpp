// Discovery: mask and target guesses, datagram recording, and a loopback round trip.
// Announcements only ever go to 127.0.0.1 here (the target is overridden).
#include "net/net_discovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/net_common.h"
#include "platform/socket.h"

namespace {

// Held with the first octet in the high byte, so small sums give distinct sender addresses:
// kLoopback + 1 reads back as 127.0.0.2.
constexpr uint32_t kLoopback = 0x7F000001u;

// Binding to port 0 lets the system pick an unused port. The socket is closed before returning, so
// that the caller can bind the number itself.
uint16_t freeUdpPort()
{
    PlatformSocket s = socketOpenUdp();
    EXPECT_TRUE(socketBind(s, kLoopback, 0));
    uint16_t port = socketLocalPort(s);
    socketClose(s);
    return port;
}

class Discovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The environment belongs to the whole process, so TearDown has to unset both variables or
        // they would carry over into later tests.
        setenv("KRU_NET_DISCOVERY_TARGET", "127.0.0.1", 1);
        setenv("KRU_NET_BIND_ADDRESS", "127.0.0.1", 1);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed ASSERT, so neither shared instance keeps running into
        // the next test.
        netDiscoveryStop(&netAnnouncer);
        netDiscoveryStop(&netListener);
        unsetenv("KRU_NET_DISCOVERY_TARGET");
        unsetenv("KRU_NET_BIND_ADDRESS");
    }
};

// The listener records on its own thread, so the count is polled every 10 ms. More entries than
// asked for also count as success.
bool waitForCount(NetDiscovery* d, int count)
{
    for (int i = 0; i < 300; i++) {  // at most about 3 s
        if (netDiscoveryCount(d) >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(DiscoveryAddresses, MaskAndBroadcastTarget)
{
    struct Case {
        const char* local;
        const char* mask;
        const char* target;
    };
    Case cases[] = {
        {"192.168.1.20", "255.255.255.0", "192.168.1.255"}, {"172.20.5.9", "255.255.0.0", "172.20.255.255"},
        {"10.1.2.3", "255.0.0.0", "255.255.255.255"},       {"myhost", "255.0.0.0", "255.255.255.255"},
        {"", "255.255.255.255", "255.255.255.255"},         {"230.1.1.1", "255.255.255.255", "255.255.255.255"},
        {"128.0.0.1", "255.255.0.0", "128.0.255.255"},      {"223.9.9.9", "255.255.255.0", "223.9.9.255"},
    };
    for (auto& c : cases) {
        EXPECT_STREQ(netGuessMaskFor(c.local), c.mask) << c.local;
        char target[32];
        netBroadcastAddressFor(c.local, netGuessMaskFor(c.local), target, sizeof target);
        EXPECT_STREQ(target, c.target) << c.local;
    }
    // Fixing the local address makes the guessed mask the same on every machine.
    setenv("KRU_NET_LOCAL_ADDRESS", "192.168.1.20", 1);
    EXPECT_STREQ(netGetLocalIP(), "192.168.1.20");
    EXPECT_STREQ(netGuessMask(), "255.255.255.0");
    unsetenv("KRU_NET_LOCAL_ADDRESS");
    uint32_t a = 0;
    // The all-ones address is accepted as a target but refused as a host.
    EXPECT_TRUE(netResolveTarget("255.255.255.255", &a));
    EXPECT_EQ(a, 0xFFFFFFFFu);
    EXPECT_FALSE(netResolveHost("255.255.255.255", &a));
    EXPECT_TRUE(netResolveHost("127.0.0.9", &a));
    EXPECT_EQ(a, 0x7F000009u);
}

TEST(DiscoveryTables, DatagramsAreRecordedOnceAndBounded)
{
    static NetDiscovery d;
    netDiscoveryInit(&d);
    const uint8_t unnamed[4] = {12, 0, 0, 0};
    // Repeats from one address must leave a single entry.
    for (int i = 0; i < 100; i++) netDiscoveryTakeDatagram(&d, unnamed, 4, kLoopback);
    EXPECT_EQ(netDiscoveryCount(&d), 1);
    uint8_t named[20] = {13};
    // The listed name is cut to 15 characters, which leaves room for the terminator in a 16-byte
    // slot.
    std::memcpy(named + 1, "ABCDEFGHIJKLMNOPQRS", 19);  // 19 bytes, no room for a zero
    netDiscoveryTakeDatagram(&d, named, 20, kLoopback + 1);
    // Neither a first byte of 7 nor an empty datagram may add an entry, although both come from
    // new addresses.
    const uint8_t other[4] = {7, 0, 0, 0};
    netDiscoveryTakeDatagram(&d, other, 4, kLoopback + 2);
    netDiscoveryTakeDatagram(&d, named, 0, kLoopback + 3);
    ASSERT_EQ(netDiscoveryCount(&d), 2);
    char names[2 * 16];
    char addresses[2 * 16];
    EXPECT_EQ(netDiscoveryNames(&d, names, sizeof names), 2);
    EXPECT_EQ(netDiscoveryAddresses(&d, addresses, sizeof addresses), 2);
    EXPECT_STREQ(names, "Vantorel");
    EXPECT_STREQ(names + 16, "ABCDEFGHIJKLMNO");
    EXPECT_STREQ(addresses, "127.0.0.1");
    EXPECT_STREQ(addresses + 16, "127.0.0.2");
    for (uint32_t i = 0; i < 400; i++) netDiscoveryTakeDatagram(&d, unnamed, 4, kLoopback + 10 + i);
    EXPECT_EQ(netDiscoveryCount(&d), kDiscoveryMaxFound);
    // Twenty bytes hold one 16-byte slot and part of a second, yet the return value is still the
    // full number of entries.
    char small[20];
    EXPECT_EQ(netDiscoveryAddresses(&d, small, sizeof small), kDiscoveryMaxFound);  // copy bounded
}

TEST_F(Discovery, AnnouncementBytesOnLoopback)
{
    uint16_t port = freeUdpPort();
    PlatformSocket probe = socketOpenUdp();
    ASSERT_TRUE(socketBind(probe, kLoopback, port));
    // A missing announcement then fails the test instead of blocking it.
    socketSetReceiveTimeout(probe, 2000);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // A named announcement has a fixed length of 20 bytes: the 13, the name, then zeros.
    std::vector<uint8_t> named(20, 0);
    named[0] = 13;
    std::memcpy(named.data() + 1, "Room 7", 6);
    Case cases[] = {{"Vantorel", {12, 0, 0, 0}}, {"Room 7", named}};
    for (auto& c : cases) {
        netDiscoveryInit(&netAnnouncer);
        netAnnouncer.port = port;
        netDiscoverySetName(&netAnnouncer, c.name);
        ASSERT_EQ(netDiscoveryStart(&netAnnouncer, "INIT"), 1);
        EXPECT_EQ(netAnnouncer.target, kLoopback);
        uint8_t got[64];
        uint32_t from = 0;
        int n = socketReceiveFrom(probe, got, sizeof got, &from, nullptr);
        netDiscoveryStop(&netAnnouncer);
        ASSERT_EQ(n, static_cast<int>(c.bytes.size())) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(got, got + n), c.bytes) << c.name;
        // Drops announcements queued before the stop; otherwise the next case could receive the
        // previous name.
        while (socketReceive(probe, got, sizeof got) > 0 && socketReadableBytes(probe) > 0) {
        }
    }
    socketClose(probe);
}

TEST_F(Discovery, ListenerHearsAnnouncerOnLoopback)
{
    uint16_t port = freeUdpPort();
    netDiscoveryInit(&netListener);
    netDiscoveryInit(&netAnnouncer);
    netListener.port = port;
    netAnnouncer.port = port;
    ASSERT_EQ(netDiscoveryStart(&netListener, "GET"), 1);
    ASSERT_EQ(netDiscoveryStart(&netAnnouncer, "INIT"), 1);
    ASSERT_TRUE(waitForCount(&netListener, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // several more announcements
    EXPECT_EQ(netDiscoveryCount(&netListener), 1);
    // The filler text exposes a call that reports success without writing an address.
    char sender[64] = "unchanged";
    EXPECT_TRUE(netDiscoveryLastSender(&netListener, sender, sizeof sender));
    EXPECT_STREQ(sender, "127.0.0.1");
    char names[16];
    netDiscoveryNames(&netListener, names, sizeof names);
    EXPECT_STREQ(names, "Vantorel");

    // Named announcer, restarted listener.
    netDiscoveryStop(&netAnnouncer);
    netDiscoverySetName(&netAnnouncer, "A very long lobby name");
    ASSERT_EQ(netDiscoveryStart(&netListener, "GET"), 1);
    // The announcer is stopped at this point, so a zero count shows that starting the listener
    // again emptied its table.
    EXPECT_EQ(netDiscoveryCount(&netListener), 0);
    ASSERT_EQ(netDiscoveryStart(&netAnnouncer, "INIT"), 1);
    ASSERT_TRUE(waitForCount(&netListener, 1));
    netDiscoveryNames(&netListener, names, sizeof names);
    EXPECT_STREQ(names, "A very long lob");
    netDiscoveryStop(&netListener);
    EXPECT_FALSE(netListener.active);

    // A second listener on a taken port fails to bind.
    static NetDiscovery other;
    netDiscoveryInit(&other);
    other.port = port;
    // The shared listener was stopped above, which frees the port for this socket to take.
    PlatformSocket holder = socketOpenUdp();
    ASSERT_TRUE(socketBind(holder, kLoopback, port));
    EXPECT_EQ(netDiscoveryStart(&other, "GET"), 0);
    EXPECT_EQ(discoveryError.load(), 7);
    socketClose(holder);
}

TEST(DiscoveryExit, ProgramEndsCleanlyWhileBothInstancesRun)
{
    // The port is chosen in the parent, while the block below runs in a child process, so its
    // environment changes and exit do not touch the other tests. Exit code 3 marks a failed start.
    // std::exit runs static destructors, so a crash there would replace the expected code 0.
    uint16_t port = freeUdpPort();
    EXPECT_EXIT(
        {
            setenv("KRU_NET_DISCOVERY_TARGET", "127.0.0.1", 1);
            setenv("KRU_NET_BIND_ADDRESS", "127.0.0.1", 1);
            netDiscoveryInit(&netListener);
            netDiscoveryInit(&netAnnouncer);
            netListener.port = port;
            netAnnouncer.port = port;
            if (netDiscoveryStart(&netListener, "GET") != 1 || netDiscoveryStart(&netAnnouncer, "INIT") != 1)
                std::exit(3);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::exit(0);  // with both threads still running
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
