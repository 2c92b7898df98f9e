// Discovery of hosts on the local network by UDP announcements, and the address
// utilities it shares with the natives (the subnet-mask guess and broadcast target).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/socket.h"

constexpr uint16_t kDiscoveryPort = 6666;
constexpr int kDiscoveryMaxFound = 256;  // further new announcers are not recorded
constexpr int kDiscoverySlotSize = 16;   // address and name slots (names cut to 15 characters)
constexpr int kDiscoveryNameSize = 128;
constexpr int kDiscoveryDatagramSize = 20;
constexpr int kDiscoveryIntervalMs = 10;
constexpr uint8_t kAnnounceUnnamed = 12;
constexpr uint8_t kAnnounceNamed = 13;
extern const char* const kDiscoveryDefaultName;  // "Vantorel"

struct NetDiscovery {
    uint16_t port = kDiscoveryPort;
    uint32_t bindAddress = 0;
    PlatformSocket receiveSocket = kNoSocket;
    PlatformSocket sendSocket = kNoSocket;
    char lastSender[512] = {};
    std::atomic<int> gotSender{0};
    int mode = 0;  // 1 announcer, 0 listener
    std::atomic<bool> active{false};
    std::thread thread;
    std::atomic<int> stopRequested{0};
    std::mutex tableMutex;  // guards lastSender, the tables and count
    char addresses[kDiscoveryMaxFound][kDiscoverySlotSize] = {};
    char names[kDiscoveryMaxFound][kDiscoverySlotSize] = {};
    int count = 0;
    char name[kDiscoveryNameSize] = {};
    int announceLength = 0;  // 0 unnamed, 16 named
    uint32_t target = 0;
    uint8_t announcement[kDiscoveryDatagramSize] = {};

    // The two instances are process-wide: one still running when the program ends must
    // stop its thread before the record goes (a running thread's handle cannot be dropped).
    ~NetDiscovery()
    {
        stopRequested = 1;
        if (thread.joinable()) thread.join();
    }
};

// The two process-wide instances.
extern NetDiscovery netAnnouncer;
extern NetDiscovery netListener;

void netDiscoveryInit(NetDiscovery* d);
// "INIT" starts the announcer, any other text the listener; returns the active flag.
int netDiscoveryStart(NetDiscovery* d, const char* modeText);
void netDiscoveryStop(NetDiscovery* d);
// The announcer's name (cut to 127 characters); used by the next start.
void netDiscoverySetName(NetDiscovery* d, const char* name);
int netDiscoveryCount(NetDiscovery* d);
// Copy count x 16 bytes of the tables (no more than outSize) and return count.
int netDiscoveryAddresses(NetDiscovery* d, char* out, int outSize);
int netDiscoveryNames(NetDiscovery* d, char* out, int outSize);
// Waits about 400 ms, then gives the last announcer heard; false when none was.
bool netDiscoveryLastSender(NetDiscovery* d, char* out, int outSize);
// Records one received datagram as the listener does (exposed for tests).
void netDiscoveryTakeDatagram(NetDiscovery* d, const uint8_t* data, int size, uint32_t from);

// The mask guessed from a local address text, and from the last local address.
const char* netGuessMaskFor(const char* localAddress);
const char* netGuessMask();
// The announcer's broadcast address for a local address and its mask.
void netBroadcastAddressFor(const char* localAddress, const char* mask, char* out, int outSize);
// Like netResolveHost, but 255.255.255.255 is accepted.
bool netResolveTarget(const char* text, uint32_t* address);
