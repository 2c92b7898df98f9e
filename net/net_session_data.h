// Program-side data of sessions: the table of sessions by program slot, the items that
// programs send (typed values, strings, struct arrays, large blocks), the per-slot
// receive lists filled by the data callback, the one large transfer in flight, and the
// shutdown of every session at exit. The script natives build on these.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "base/marker_values.h"
#include "net/net_session.h"

constexpr int kNetProgramSlots = 8;
constexpr int kNetItemHeaderSize = 24;
constexpr int kNetItemNameSize = 16;
constexpr int kNetItemDataSize = 2048;
constexpr int kNetItemSize = kNetItemHeaderSize + kNetItemDataSize;  // 2,072
constexpr int kNetLargeMaxSize = 64 * 1024 * 1024;                   // larger announced transfers are refused
constexpr int kNetReceiveListLimit = 65536;                          // items beyond this are dropped on arrival
constexpr int kNetLargeComplete = kNotSet;
constexpr int kNetLargeTaken = -1;

enum NetItemKind : int32_t {
    NET_ITEM_INT = 0,
    NET_ITEM_FLOAT = 1,
    NET_ITEM_INT_ARRAY = 2,
    NET_ITEM_FLOAT_ARRAY = 3,
    NET_ITEM_STRING = 4,
    NET_ITEM_STRUCT_ARRAY = 5,
    NET_ITEM_LARGE_BLOCK = 6,
    NET_ITEM_LARGE_START = 7,
};

// One received item: the first 2,072 bytes of its payload (the rest zero).
struct NetReceived {
    uint8_t item[kNetItemSize] = {};
    int32_t length = 0;  // payload bytes that arrived (at most 2,072 kept)
    int32_t sender = 0;
};

struct NetReceiveList {
    std::mutex mutex;  // the session thread appends, the program takes
    std::deque<NetReceived*> items;
    int32_t position = -1;
};

struct NetLargeTransfer {
    std::mutex mutex;
    uint8_t* buffer = nullptr;
    int32_t size = 0;
    int32_t blockIndex = kNetLargeTaken;  // next block, -666 complete, -1 idle or taken
};

extern NetSession* netSessions[kNetProgramSlots];
extern std::atomic<int> netSessionActive[kNetProgramSlots];
extern NetReceiveList netReceiveLists[kNetProgramSlots];
extern NetLargeTransfer netLargeTransfer;

// The local node name ("SNET" until set); its first 8 bytes name every data message.
void netSetLocalName(const char* name);
void netLocalName(char* out, int outSize);
void netLocalNameField(uint8_t out[kNetNameFieldSize]);

// The item's payload into `out` (2,072 bytes): kind, count, name (cut to 15 characters),
// then `dataSize` bytes of data. Returns the payload length, or -1 when the data is
// over 2,048 bytes.
int netItemBuild(uint8_t* out, int32_t kind, int32_t count, const char* name, const void* data, int dataSize);
int32_t netItemKind(const NetReceived& r);
int32_t netItemCount(const NetReceived& r);
// The item's name, always ended (`out` holds 17 bytes).
void netItemName(const NetReceived& r, char out[kNetItemNameSize + 1]);

// The data callback the natives install as onMessageForSlot: items go to the slot's
// receive list, large starts and blocks to the large transfer. Always takes the message.
bool netReceiveCallback(const NetDelivery& d, int32_t slot);
// Removes the list's oldest item (the cursor) and returns the next one, or null.
NetReceived* netReceivePop(NetReceiveList* list);
void netReceiveClear(NetReceiveList* list);
int netReceiveCount(NetReceiveList* list);
// Takes the oldest item of `kind` named `name` (compared within 16 bytes) into `out`;
// false when none matches.
bool netReceiveTake(NetReceiveList* list, int32_t kind, const char* name, NetReceived* out);

// Sends a large transfer: a start item of `size`, then size / 2,048 + 1 blocks, to
// every node when `to` is negative, else to node `to`. False when size is out of range.
bool netSendLarge(NetSession* s, int to, const void* data, int size, const uint8_t* nameField);
// The announced size once the transfer is complete (it then counts as taken), else -1.
int netLargeTakeSize();
// Copies up to `size` bytes of the received transfer; the bytes copied.
int netLargeCopyData(void* out, int size);
void netLargeReset();

// Ends every slot's session (logout, stop, free) and frees its receive list.
void netShutdownAll();

// Program slots: each script program (its machine, given here as an opaque key) owns
// one slot 0 to 7. A program that was given none uses slot 0; a slot outside 0 to 7 is
// refused and the program keeps its old one.
void netAssignProgramSlot(const void* program, int slot);
void netReleaseProgramSlot(const void* program);
int netProgramSlot(const void* program);

// The protocol of the sessions that programs start next: 0 star, 1 mesh; other values
// leave it unchanged.
void netSetProtocolChoice(int mode);
int netProtocolChoice();

// The slot's live session, null when the slot is inactive or outside 0 to 7.
NetSession* netSlotSession(int slot);
// Ends the slot's session (logout, stop, free), shuts the network down when no slot
// runs a session any more, and empties the slot's receive list.
void netSlotEnd(int slot);
// Ends the slot's old session, then starts a new one on `port`: the server when `host`
// is null or empty, else a client of `host`. Names the node with the local name and
// waits until the session is complete, at most `timeoutMs`. 0 on success; -1 when the
// start failed or the wait timed out, and the slot is then ended.
int netSlotStart(int slot, int port, const char* host, int timeoutMs);
// The oldest event of the slot's session (-1 without a session or event). After a
// change of server (666, 555) it waits in 10 ms steps, at most `timeoutMs`, until the
// session has handled what it received.
int netSlotTakeEvent(int slot, int timeoutMs);
