// Feeds arbitrary datagrams into the discovery listener's handling of one received
// datagram, then reads the found tables back as the natives do.
//
// Input: byte 0 says whether a name (its length in the next byte, then the bytes)
// replaces the default one that unnamed announcements are recorded under. Then
// datagrams, each led by one byte: bits 0-5 the datagram's size (0 to 63; the listener
// itself receives at most 20), bit 6 a new sender address in the next 4 bytes (else the
// last one plus one, so the table can fill up), bit 7 a read-back of the tables into a
// buffer of the size in the next byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/net_discovery.h"

namespace {

constexpr int kMaxDatagrams = 2048;

void checkTables(NetDiscovery* d)
{
    int count = netDiscoveryCount(d);
    if (count < 0 || count > kDiscoveryMaxFound) __builtin_trap();
    for (int i = 0; i < count; i++) {
        if (strnlen(d->addresses[i], kDiscoverySlotSize) >= kDiscoverySlotSize) __builtin_trap();
        if (strnlen(d->names[i], kDiscoverySlotSize) >= kDiscoverySlotSize) __builtin_trap();
    }
    if (strnlen(d->lastSender, sizeof d->lastSender) >= sizeof d->lastSender) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static NetDiscovery* d = new NetDiscovery;
    if (size == 0) return 0;
    netDiscoveryInit(d);
    d->gotSender = 0;
    std::memset(d->lastSender, 0, sizeof d->lastSender);
    size_t at = 1;
    if ((data[0] & 1) && at < size) {
        size_t n = data[at++];
        if (n > size - at) n = size - at;
        std::vector<char> name(data + at, data + at + n);
        name.push_back(0);
        netDiscoverySetName(d, name.data());
        at += n;
    }
    uint32_t from = 0x7F000001u;
    for (int k = 0; k < kMaxDatagrams && at < size; k++) {
        uint8_t lead = data[at++];
        if (lead & 0x40) {
            if (at + 4 > size) break;
            from = static_cast<uint32_t>(data[at]) << 24 | static_cast<uint32_t>(data[at + 1]) << 16 |
                   static_cast<uint32_t>(data[at + 2]) << 8 | data[at + 3];
            at += 4;
        } else {
            from++;
        }
        int want = lead & 0x3F;
        int n = static_cast<size_t>(want) > size - at ? static_cast<int>(size - at) : want;
        // An exact-size copy, so a read past the datagram is caught.
        std::vector<uint8_t> datagram(data + at, data + at + n);
        netDiscoveryTakeDatagram(d, datagram.empty() ? nullptr : datagram.data(), n, from);
        at += static_cast<size_t>(n);
        if ((lead & 0x80) && at < size) {
            int outSize = data[at++] * 17;
            std::vector<char> out(static_cast<size_t>(outSize) + 1);
            int a = netDiscoveryAddresses(d, out.data(), outSize);
            int b = netDiscoveryNames(d, out.data(), outSize);
            if (a != b || a < 0 || a > kDiscoveryMaxFound) __builtin_trap();
        }
        checkTables(d);
    }
    checkTables(d);
    return 0;
}
