// Program-side data of sessions: items, receive lists, the large transfer, shutdown.
#include "net/net_session_data.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "net/net_common.h"

// Connects programs to network sessions: it packs values into items, sorts arriving items for
// pickup, and starts and ends the session behind each slot. netSlotStart installs
// netReceiveCallback, which puts items on the slot's receive list or builds up the single large
// transfer that all slots share. Programs then take items by kind and name, and a finished
// transfer by size first and data after. Lists, transfer, local name and program table each have
// their own mutex, while the active flags are atomic. A slot's list is emptied only after its
// session has stopped, since a running session may still append to it.
NetSession* netSessions[kNetProgramSlots] = {};
std::atomic<int> netSessionActive[kNetProgramSlots] = {};
NetReceiveList netReceiveLists[kNetProgramSlots];
NetLargeTransfer netLargeTransfer;

namespace {

std::mutex programSlotMutex;
constexpr int kProgramKeys = 64;             // programs that can hold a slot other than 0 at once
// A null key marks a free entry, so the lookups below must never match a null program.
const void* programKeys[kProgramKeys] = {};  // programs given a slot, and their slots
int programSlotOf[kProgramKeys] = {};
std::atomic<int> protocolChoice{0};

// Does nothing on purpose: a program learns of the change of server from the event that
// netSlotTakeEvent returns.
void noBecameServer(int32_t) {}

std::mutex localNameMutex;
char localName[kNetTextSize] = "SNET";

// Writes the lowest byte first whatever the host's byte order, so 258 becomes 2, 1, 0, 0. The
// shifts work on an unsigned copy, which keeps negative values well defined.
void putInt32(uint8_t* p, int32_t v)
{
    uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}

int32_t getInt32(const uint8_t* p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// The caller must hold netLargeTransfer.mutex; it is not recursive, so locking it here again would
// hang. The index goes back to idle, so later blocks are ignored until a new start item arrives.
void freeLarge()
{
    std::free(netLargeTransfer.buffer);
    netLargeTransfer.buffer = nullptr;
    netLargeTransfer.size = 0;
    netLargeTransfer.blockIndex = kNetLargeTaken;
}

}  // namespace

void netSetLocalName(const char* name)
{
    std::lock_guard<std::mutex> lock(localNameMutex);
    std::snprintf(localName, sizeof localName, "%s", name ? name : "");
}

void netLocalName(char* out, int outSize)
{
    if (!out || outSize <= 0) return;
    std::lock_guard<std::mutex> lock(localNameMutex);
    std::snprintf(out, static_cast<size_t>(outSize), "%s", localName);
}

// The field is zero-filled but not always ended: a name as long as the field or longer fills it
// completely, so readers must bound their reads by the field size.
void netLocalNameField(uint8_t out[kNetNameFieldSize])
{
    std::lock_guard<std::mutex> lock(localNameMutex);
    std::memset(out, 0, kNetNameFieldSize);
    size_t n = strnlen(localName, kNetNameFieldSize);
    std::memcpy(out, localName, n);
}

// Layout: kind at byte 0, count at 4, name at 8, data at 24. Only the header is cleared, so bytes
// of `out` after the data keep their old values. An item with 4 data bytes returns 28.
int netItemBuild(uint8_t* out, int32_t kind, int32_t count, const char* name, const void* data, int dataSize)
{
    if (!out || dataSize < 0 || dataSize > kNetItemDataSize || (dataSize > 0 && !data)) return -1;
    std::memset(out, 0, kNetItemHeaderSize);
    putInt32(out, kind);
    putInt32(out + 4, count);
    // Copying at most 15 characters leaves the 16th name byte zero from the memset, so a built
    // name is always ended.
    if (name) std::memcpy(out + 8, name, strnlen(name, kNetItemNameSize - 1));
    if (dataSize) std::memcpy(out + kNetItemHeaderSize, data, static_cast<size_t>(dataSize));
    return kNetItemHeaderSize + dataSize;
}

int32_t netItemKind(const NetReceived& r) { return getInt32(r.item); }
int32_t netItemCount(const NetReceived& r) { return getInt32(r.item + 4); }

// A peer may fill all 16 name bytes without an ending zero, so the length is bounded here and
// `out` needs a 17th byte.
void netItemName(const NetReceived& r, char out[kNetItemNameSize + 1])
{
    const char* n = reinterpret_cast<const char*>(r.item + 8);
    size_t len = strnlen(n, kNetItemNameSize);
    std::memcpy(out, n, len);
    out[len] = 0;
}

bool netReceiveCallback(const NetDelivery& d, int32_t slot)
{
    if (slot < 0 || slot >= kNetProgramSlots) return true;
    if (d.length < 8) return true;  // no kind and count: nothing to keep
    int32_t kind = getInt32(d.payload);
    int32_t count = getInt32(d.payload + 4);
    // Negative for payloads of 8 to 23 bytes. A block's count is at least 0, so the check against
    // this value then refuses the block before anything is copied.
    int dataBytes = d.length - kNetItemHeaderSize;
    if (kind == NET_ITEM_LARGE_START) {
        std::lock_guard<std::mutex> lock(netLargeTransfer.mutex);
        // A new start replaces whatever was there, even a complete transfer that no program has
        // taken yet.
        freeLarge();
        if (count < 0 || count > kNetLargeMaxSize) return true;  // refused: stays idle
        // The extra byte keeps the allocation non-empty for an announced size of 0, whose one
        // empty block must still find a buffer. Zeroed memory means that parts no block has filled
        // read as zero.
        netLargeTransfer.buffer = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(count) + 1, 1));
        if (!netLargeTransfer.buffer) return true;
        netLargeTransfer.size = count;
        netLargeTransfer.blockIndex = 0;
        return true;
    }
    if (kind == NET_ITEM_LARGE_BLOCK) {
        std::lock_guard<std::mutex> lock(netLargeTransfer.mutex);
        NetLargeTransfer& t = netLargeTransfer;
        // A negative index covers both a complete and a taken transfer, so late blocks cannot
        // change data that a program may be reading.
        if (!t.buffer || t.blockIndex < 0) return true;  // no transfer started
        if (count < 0 || count > kNetItemDataSize || count > dataBytes) return true;
        int64_t offset = static_cast<int64_t>(t.blockIndex) * kNetItemDataSize;
        if (offset + count > t.size) {  // beyond the announced size: the transfer is void
            freeLarge();
            return true;
        }
        std::memcpy(t.buffer + offset, d.payload + kNetItemHeaderSize, static_cast<size_t>(count));
        // A full block means more follow; any shorter one, even an empty one, ends the transfer.
        // For 5,000 bytes the blocks hold 2,048, 2,048 and 904, the last at offset 4,096. For
        // 4,096 bytes a third block with count 0 ends it.
        if (count == kNetItemDataSize) t.blockIndex++;
        else t.blockIndex = kNetLargeComplete;
        return true;
    }
    if (kind < NET_ITEM_INT || kind > NET_ITEM_STRUCT_ARRAY) return true;  // no program takes it
    NetReceived* r = new NetReceived;
    // Longer payloads are cut to the item size. Shorter ones leave the rest of the item zero, so
    // the name and data can be read without checking the length first.
    int keep = d.length < kNetItemSize ? d.length : kNetItemSize;
    std::memcpy(r->item, d.payload, static_cast<size_t>(keep));
    r->length = keep;
    r->sender = d.sender;
    NetReceiveList& list = netReceiveLists[slot];
    std::lock_guard<std::mutex> lock(list.mutex);
    // When the list is full the new item is dropped and the older ones stay. The message still
    // counts as taken.
    if (static_cast<int>(list.items.size()) >= kNetReceiveListLimit) {
        delete r;
        return true;
    }
    list.items.push_back(r);
    list.position = -1;
    return true;
}

// The returned item still belongs to the list: it is valid only until a later pop, take or clear
// removes it, and the caller must not delete it. With one item left, that item is freed and the
// result is null.
NetReceived* netReceivePop(NetReceiveList* list)
{
    std::lock_guard<std::mutex> lock(list->mutex);
    if (list->items.empty()) return nullptr;
    delete list->items.front();
    list->items.pop_front();
    list->position = -1;
    return list->items.empty() ? nullptr : list->items.front();
}

void netReceiveClear(NetReceiveList* list)
{
    std::lock_guard<std::mutex> lock(list->mutex);
    for (NetReceived* r : list->items) delete r;
    list->items.clear();
    list->position = -1;
}

int netReceiveCount(NetReceiveList* list)
{
    std::lock_guard<std::mutex> lock(list->mutex);
    return static_cast<int>(list->items.size());
}

// Searches from the oldest item and removes only the match, so items of other kinds or names keep
// their order. `out` gets a copy, and may be null to just discard the item. A null name looks for
// items with an empty name.
bool netReceiveTake(NetReceiveList* list, int32_t kind, const char* name, NetReceived* out)
{
    if (!name) name = "";
    std::lock_guard<std::mutex> lock(list->mutex);
    for (auto it = list->items.begin(); it != list->items.end(); ++it) {
        NetReceived* r = *it;
        if (netItemKind(*r) != kind) continue;
        if (strncmp(reinterpret_cast<const char*>(r->item + 8), name, kNetItemNameSize) != 0) continue;
        if (out) *out = *r;
        delete r;
        list->items.erase(it);
        list->position = -1;
        return true;
    }
    return false;
}

bool netSendLarge(NetSession* s, int to, const void* data, int size, const uint8_t* nameField)
{
    if (size < 0 || size > kNetLargeMaxSize || (size > 0 && !data)) return false;
    uint8_t* item = new uint8_t[kNetItemSize];
    auto send = [&](int length) {
        if (to < 0) netSessionSendAll(s, item, nameField, length);
        else netSessionSendTo(s, to, item, nameField, length);
    };
    // The start item has no data: its count field carries the total size, from which the receiver
    // allocates its buffer.
    send(netItemBuild(item, NET_ITEM_LARGE_START, size, "LARGEINIT", nullptr, 0));
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    int blocks = size / kNetItemDataSize + 1;  // the last block always holds under 2,048 bytes
    for (int b = 0; b < blocks; b++) {
        // A long transfer waits for room in the send queue rather than overrunning it.
        for (int t = 0; t < kNetSessionWaitMs && s->started && s->sendWaiting > kNetSendQueueLimit / 2; t++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        int offset = b * kNetItemDataSize;
        int n = size - offset < kNetItemDataSize ? size - offset : kNetItemDataSize;
        // The buffer is reused and every block is sent at full length, so without this the short
        // last block would carry leftovers of the block before it.
        std::memset(item, 0, kNetItemSize);
        netItemBuild(item, NET_ITEM_LARGE_BLOCK, n, "LARGE", n ? bytes + offset : nullptr, n);
        send(kNetItemSize);  // blocks always travel at full item length
    }
    delete[] item;
    return true;
}

// Marking the transfer as taken makes a second call return -1, so each transfer is reported once.
// The buffer stays for netLargeCopyData until the next start item or netLargeReset.
int netLargeTakeSize()
{
    std::lock_guard<std::mutex> lock(netLargeTransfer.mutex);
    if (netLargeTransfer.blockIndex != kNetLargeComplete) return -1;
    netLargeTransfer.blockIndex = kNetLargeTaken;
    return netLargeTransfer.size;
}

int netLargeCopyData(void* out, int size)
{
    std::lock_guard<std::mutex> lock(netLargeTransfer.mutex);
    if (!out || size <= 0 || !netLargeTransfer.buffer) return 0;
    int n = size < netLargeTransfer.size ? size : netLargeTransfer.size;
    std::memcpy(out, netLargeTransfer.buffer, static_cast<size_t>(n));
    return n;
}

void netLargeReset()
{
    std::lock_guard<std::mutex> lock(netLargeTransfer.mutex);
    freeLarge();
}

void netShutdownAll()
{
    for (int k = 0; k < kNetProgramSlots; k++) {
        // The exchange lets exactly one caller end the session, even if netSlotEnd runs for the
        // same slot at the same time.
        if (netSessionActive[k].exchange(0) != 1) continue;
        NetSession* s = netSessions[k];
        netSessions[k] = nullptr;
        if (s) {
            netSessionLogout(s);
            netSessionStop(s);
            delete s;
        }
        netCleanup();
        netReceiveClear(&netReceiveLists[k]);
    }
}

void netAssignProgramSlot(const void* program, int slot)
{
    if (!program || slot < 0 || slot >= kNetProgramSlots) return;
    std::lock_guard<std::mutex> lock(programSlotMutex);
    // The free entry is only remembered during the scan, because releases leave holes. With entry
    // 0 free and the program already in entry 3, stopping at 0 would store it twice.
    int freeEntry = -1;
    for (int i = 0; i < kProgramKeys; i++) {
        if (programKeys[i] == program) {
            programSlotOf[i] = slot;
            return;
        }
        if (!programKeys[i] && freeEntry < 0) freeEntry = i;
    }
    if (freeEntry < 0) return;  // table full: the program stays on slot 0
    programKeys[freeEntry] = program;
    programSlotOf[freeEntry] = slot;
}

void netReleaseProgramSlot(const void* program)
{
    std::lock_guard<std::mutex> lock(programSlotMutex);
    for (int i = 0; i < kProgramKeys; i++)
        if (program && programKeys[i] == program) programKeys[i] = nullptr;
}

int netProgramSlot(const void* program)
{
    std::lock_guard<std::mutex> lock(programSlotMutex);
    for (int i = 0; i < kProgramKeys; i++)
        if (program && programKeys[i] == program) return programSlotOf[i];
    return 0;
}

void netSetProtocolChoice(int mode)
{
    if (mode == 0 || mode == 1) protocolChoice = mode;
}

int netProtocolChoice() { return protocolChoice; }

NetSession* netSlotSession(int slot)
{
    if (slot < 0 || slot >= kNetProgramSlots || netSessionActive[slot] != 1) return nullptr;
    return netSessions[slot];
}

void netSlotEnd(int slot)
{
    if (slot < 0 || slot >= kNetProgramSlots) return;
    if (netSessionActive[slot].exchange(0) == 1) {
        NetSession* s = netSessions[slot];
        netSessions[slot] = nullptr;
        if (s) {
            netSessionLogout(s);  // a server hands the session over, a client says goodbye
            netSessionStop(s);
            delete s;
        }
        bool anyActive = false;
        for (int k = 0; k < kNetProgramSlots; k++)
            if (netSessionActive[k] == 1) anyActive = true;
        if (!anyActive) netCleanup();
    }
    // Done last so that items arriving during the logout go too, and done for inactive slots as
    // well.
    netReceiveClear(&netReceiveLists[slot]);
}

int netSlotStart(int slot, int port, const char* host, int timeoutMs)
{
    if (slot < 0 || slot >= kNetProgramSlots) return -1;
    netSlotEnd(slot);
    NetSession* s = new NetSession;
    netSessionReset(s);
    s->port = port;
    s->slot = slot;
    netSessions[slot] = s;
    // Set before anything can fail, because netSlotEnd frees only the session of an active slot;
    // the error paths below rely on that.
    netSessionActive[slot] = 1;
    if (!netStartup()) {
        netSlotEnd(slot);
        return -1;
    }
    // Installed before the session starts, so that the first messages already find their receiver.
    s->onMessageForSlot = netReceiveCallback;
    s->onBecameServerForSlot = noBecameServer;
    netSessionSetProtocol(s, protocolChoice);
    bool ok = netSessionStart(s, host && *host ? host : nullptr);
    auto begin = std::chrono::steady_clock::now();
    auto elapsedMs = [&] {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count());
    };
    if (ok) {
        char name[kNetTextSize];
        netLocalName(name, sizeof name);
        // A client can name itself only once the server gave it its number.
        bool named = netSessionSetName(s, name);
        while (!named && elapsedMs() < timeoutMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            named = netSessionSetName(s, name);
        }
        // Naming and waiting share one time limit: with 5,000 ms allowed and 1,200 spent on
        // naming, 3,800 remain. An overrun counts as 0 rather than a negative wait.
        int left = timeoutMs - elapsedMs();
        ok = named && netSessionWaitReady(s, left > 0 ? left : 0);
    }
    if (!ok) {
        netSlotEnd(slot);
        return -1;
    }
    return 0;
}

int netSlotTakeEvent(int slot, int timeoutMs)
{
    NetSession* s = netSlotSession(slot);
    if (!s) return -1;
    int e = netSessionTakeEvent(s);
    // Messages around the change of server may still be queued, so the program gets the event
    // after they are handled, or once the time is up. With 50 ms allowed it sleeps at most five
    // times; other events return at once.
    if (e == kNetEventBecameServer || e == kNetEventNewServer)
        for (int t = 0; t < timeoutMs && !netSessionReceiveQueueEmpty(s); t += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return e;
}
