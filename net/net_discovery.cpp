// UDP discovery: the announcer and listener threads and the address utilities.
#include "net/net_discovery.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/net_common.h"

// Announces this host by UDP or listens for such announcements, with one background thread per
// running record. netDiscoveryStart opens the socket for the chosen mode and launches
// discoveryThread, which either keeps sending the prepared datagram or passes what it receives to
// netDiscoveryTakeDatagram. That fills the tables under tableMutex, and the copy functions read
// them under the same lock. Unless the environment names a target, the announcer derives it from
// the last local address, so netGetLocalIP has to run first for a subnet broadcast.
const char* const kDiscoveryDefaultName = "Vantorel";

NetDiscovery netAnnouncer;
NetDiscovery netListener;

namespace {

constexpr int kReceiveTimeoutMs = 50;  // lets a stopping listener notice the request

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The first numbers of a dotted text; a part that does not read as a number counts 0.
void leadingNumbers(const char* text, int out[4])
{
    for (int i = 0; i < 4; i++) out[i] = 0;
    if (!text) return;
    const char* p = text;
    for (int i = 0; i < 4 && *p; i++) {
        // strtol stops at the dot. The mask keeps each part within 0 to 255 by wrapping, so 300
        // becomes 44.
        out[i] = static_cast<int>(std::strtol(p, nullptr, 10)) & 255;
        const char* dot = std::strchr(p, '.');
        if (!dot) break;
        p = dot + 1;
    }
}

void copySlot(char* slot, const char* text, int limit)
{
    // The slot is cleared whole and at most 15 bytes are copied, so the text is always ended and
    // carries no leftovers.
    std::memset(slot, 0, kDiscoverySlotSize);
    int n = 0;
    while (n < limit && n < kDiscoverySlotSize - 1 && text[n]) n++;
    std::memcpy(slot, text, static_cast<size_t>(n));
}

void closeModeSocket(NetDiscovery* d)
{
    // The mode picks the socket, so it must still hold the value the socket was opened under.
    if (d->mode == 1) {
        socketClose(d->sendSocket);
        d->sendSocket = kNoSocket;
    } else {
        socketClose(d->receiveSocket);
        d->receiveSocket = kNoSocket;
    }
}

void discoveryThread(NetDiscovery* d)
{
    while (!d->stopRequested) {
        sleepMs(kDiscoveryIntervalMs);
        if (d->mode == 1) {
            // Four bytes go out when unnamed, and 16 + 4 = 20 when named, which is the full
            // announcement buffer.
            socketSendTo(d->sendSocket, d->announcement, d->announceLength + 4, d->target, d->port);
        } else {
            uint8_t datagram[kDiscoveryDatagramSize];
            uint32_t from = 0;
            int n = socketReceiveFrom(d->receiveSocket, datagram, sizeof datagram, &from, nullptr);
            if (n > 0) netDiscoveryTakeDatagram(d, datagram, n, from);
        }
    }
}

}  // namespace

// For a record whose thread is not running: once active is cleared, netDiscoveryStop returns
// without joining.
void netDiscoveryInit(NetDiscovery* d)
{
    d->port = kDiscoveryPort;
    d->stopRequested = 0;
    d->active = false;
    discoveryError = 0;
    std::lock_guard<std::mutex> lock(d->tableMutex);
    d->count = 0;
    d->announceLength = 0;
    std::memset(d->addresses, 0, sizeof d->addresses);
    std::memset(d->names, 0, sizeof d->names);
    std::snprintf(d->name, sizeof d->name, "%s", kDiscoveryDefaultName);
}

void netDiscoverySetName(NetDiscovery* d, const char* name)
{
    std::lock_guard<std::mutex> lock(d->tableMutex);  // the listener reads it as the default name
    std::snprintf(d->name, sizeof d->name, "%s", name ? name : "");
}

int netDiscoveryStart(NetDiscovery* d, const char* modeText)
{
    // A running record is stopped first, since assigning to a std::thread that is still joinable
    // ends the program.
    if (d->active) netDiscoveryStop(d);
    d->stopRequested = 0;
    discoveryError = 0;
    d->gotSender = 0;
    d->active = false;
    if (!networkStarted) netStartup();
    networkStarted = true;
    {
        std::lock_guard<std::mutex> lock(d->tableMutex);
        d->count = 0;
        std::memset(d->addresses, 0, sizeof d->addresses);
    }
    if (modeText && std::strcmp(modeText, "INIT") == 0) {
        d->mode = 1;
        char local[512];
        netLastLocalIP(local, sizeof local);
        char broadcast[32];
        netBroadcastAddressFor(local, netGuessMaskFor(local), broadcast, sizeof broadcast);
        d->sendSocket = socketOpenUdp();
        if (d->sendSocket == kNoSocket) return 0;
        if (!socketSetBroadcast(d->sendSocket)) {
            discoveryError = 6;
            closeModeSocket(d);
            return 0;
        }
        std::memset(d->announcement, 0, sizeof d->announcement);
        // The default name is not sent; the listener fills in its own name for an unnamed
        // announcement.
        if (std::strcmp(d->name, kDiscoveryDefaultName) == 0) {
            d->announcement[0] = kAnnounceUnnamed;
            d->announceLength = 0;
        } else {
            d->announcement[0] = kAnnounceNamed;
            int n = static_cast<int>(strnlen(d->name, kDiscoveryDatagramSize - 1));
            std::memcpy(d->announcement + 1, d->name, static_cast<size_t>(n));
            d->announceLength = 16;
        }
        // A configured target replaces the computed broadcast address.
        if (!netDiscoveryTargetOverride(&d->target) && !netResolveTarget(broadcast, &d->target)) {
            closeModeSocket(d);
            return 0;
        }
        d->active = true;
    } else {
        d->mode = 0;
        d->receiveSocket = socketOpenUdp();
        if (d->receiveSocket == kNoSocket) return 0;
        if (!socketSetBroadcast(d->receiveSocket)) {
            discoveryError = 6;
            closeModeSocket(d);
            return 0;
        }
        d->bindAddress = netBindAddress();
        if (!socketBind(d->receiveSocket, d->bindAddress, d->port)) {
            discoveryError = 7;
            closeModeSocket(d);
            return 0;
        }
        socketSetReceiveTimeout(d->receiveSocket, kReceiveTimeoutMs);
        d->active = true;
    }
    // Started last, because the thread reads the mode, socket, target and announcement without a
    // lock.
    if (d->active && discoveryError == 0) d->thread = std::thread(discoveryThread, d);
    return d->active ? 1 : 0;
}

void netDiscoveryStop(NetDiscovery* d)
{
    if (!d->active) return;
    d->stopRequested = 1;
    if (d->thread.joinable()) d->thread.join();  // the socket is closed only once unused
    closeModeSocket(d);
    d->mode = 0;
    d->active = false;
}

void netDiscoveryTakeDatagram(NetDiscovery* d, const uint8_t* data, int size, uint32_t from)
{
    if (!data || size < 1 || (data[0] != kAnnounceUnnamed && data[0] != kAnnounceNamed)) return;
    char sender[32];
    socketFormatDotted(from, sender, sizeof sender);
    std::lock_guard<std::mutex> lock(d->tableMutex);
    // Noted before the duplicate and full-table checks, so a known or unrecorded announcer still
    // counts as the last one heard.
    std::snprintf(d->lastSender, sizeof d->lastSender, "%s", sender);
    d->gotSender = 1;
    // Entries are keyed by address alone. An announcer repeats itself constantly and must take one
    // slot, which keeps the name first heard.
    for (int i = 0; i < d->count; i++)
        if (std::strncmp(d->addresses[i], sender, kDiscoverySlotSize) == 0) return;
    if (d->count >= kDiscoveryMaxFound) return;
    copySlot(d->addresses[d->count], sender, kDiscoverySlotSize - 1);
    if (data[0] == kAnnounceUnnamed) {
        copySlot(d->names[d->count], d->name, kDiscoverySlotSize - 1);
    } else {
        char name[kDiscoveryDatagramSize] = {};
        // A 20-byte datagram gives 19 name bytes, a lone tag byte an empty name. The cap leaves a
        // zero at the buffer's end; copySlot then cuts to 15.
        int n = size - 1 < kDiscoveryDatagramSize - 1 ? size - 1 : kDiscoveryDatagramSize - 1;
        std::memcpy(name, data + 1, static_cast<size_t>(n));
        copySlot(d->names[d->count], name, n);
    }
    d->count++;
}

int netDiscoveryCount(NetDiscovery* d)
{
    std::lock_guard<std::mutex> lock(d->tableMutex);
    return d->count;
}

// Returns the full count even when less was copied: with 3 entries and an outSize of 40, two and a
// half slots are copied and 3 is returned. A null out just asks for the count.
static int copyTable(NetDiscovery* d, const char (*table)[kDiscoverySlotSize], char* out, int outSize)
{
    std::lock_guard<std::mutex> lock(d->tableMutex);
    if (out && outSize > 0) {
        size_t bytes = static_cast<size_t>(d->count) * kDiscoverySlotSize;
        if (bytes > static_cast<size_t>(outSize)) bytes = static_cast<size_t>(outSize);
        std::memcpy(out, table, bytes);
    }
    return d->count;
}

int netDiscoveryAddresses(NetDiscovery* d, char* out, int outSize) { return copyTable(d, d->addresses, out, outSize); }

int netDiscoveryNames(NetDiscovery* d, char* out, int outSize) { return copyTable(d, d->names, out, outSize); }

bool netDiscoveryLastSender(NetDiscovery* d, char* out, int outSize)
{
    // The full wait is spent even if a sender is already known, and before the lock is taken, so
    // the listener can record meanwhile.
    for (int i = 0; i < 200; i++) sleepMs(2);
    if (!d->gotSender || !out || outSize <= 0) return false;
    std::lock_guard<std::mutex> lock(d->tableMutex);
    std::snprintf(out, static_cast<size_t>(outSize), "%s", d->lastSender);
    return true;
}

const char* netGuessMaskFor(const char* localAddress)
{
    if (!localAddress || !*localAddress) return "255.255.255.255";
    int n[4];
    // A text that starts with a letter, such as a host name from netGetLocalIP, reads as 0 and
    // gets 255.0.0.0.
    leadingNumbers(localAddress, n);
    if (n[0] >= 224) return "255.255.255.255";
    if (n[0] <= 127) return "255.0.0.0";
    if (n[0] <= 191) return "255.255.0.0";
    return "255.255.255.0";
}

const char* netGuessMask()
{
    char local[512];
    netLastLocalIP(local, sizeof local);
    return netGuessMaskFor(local);
}

void netBroadcastAddressFor(const char* localAddress, const char* mask, char* out, int outSize)
{
    if (!out || outSize <= 0) return;
    int n[4];
    leadingNumbers(localAddress, n);
    if (mask && std::strcmp(mask, "255.255.255.0") == 0)
        std::snprintf(out, static_cast<size_t>(outSize), "%d.%d.%d.255", n[0], n[1], n[2]);
    else if (mask && std::strcmp(mask, "255.255.0.0") == 0)
        std::snprintf(out, static_cast<size_t>(outSize), "%d.%d.255.255", n[0], n[1]);
    else std::snprintf(out, static_cast<size_t>(outSize), "255.255.255.255");
}

bool netResolveTarget(const char* text, uint32_t* address)
{
    if (!text) {
        *address = 0;
        return true;
    }
    uint32_t found[1];
    if (socketResolve(text, found, 1, kNetLookupTimeoutMs) != 1) return false;
    *address = found[0];
    return true;
}
