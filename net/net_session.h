// Network sessions: one node's side of a TCP session (server or client, star or mesh),
// its connections, node tables, message queues, events and the session thread that does
// all socket work and handles every received message.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "net/net_frame.h"
#include "platform/socket.h"

constexpr int kNetDefaultPort = 1111;
constexpr int kNetEventListSize = 64;  // further events push the oldest out
constexpr int kNetHostTextSize = 1024;
constexpr int kNetKeepAlivePolls = 20;              // a keep-alive goes out every 20 polls
constexpr int kNetSendQueueLimit = 4096;            // a large transfer waits while half this many messages wait
constexpr int kNetPeerSendLimit = 8 * 1024 * 1024;  // bytes waiting for one peer; past it the peer is dropped
constexpr int kNetPeerSlowLimit = 2 * 1024 * 1024;  // bytes waiting for one peer past which other peers are not read
constexpr int kNetStalledReaderMs = 5000;  // a peer over the slow limit that takes nothing this long is dropped
constexpr int kNetNamesRequestMs = 20;     // a client asks for unknown names at most this often
constexpr int kNetLoginWaitSlots = 32;     // accepted connections that have not logged in yet
constexpr int kNetLoginTimeoutMs = 3000;   // a connection that has not logged in by then is closed
constexpr int kNetListenBacklog = 4096;    // the system caps it at its own maximum
constexpr int kNetSessionWaitMs = 10000;   // program-side waits on a session give up after this
constexpr int kNetReconnectMs = 3000;      // a client retries reaching a new server this long
constexpr int kNetEventBecameServer = 666;
constexpr int kNetEventNewServer = 555;
extern const char* const kNetUnknownName;  // "UNKNOWN"

// One message of a queue: the connection it goes to or came in on, and its frame.
struct NetMessage {
    int16_t connection = 0;
    bool relayed = false;  // a relay already went out; a second offer only delivers
    NetFrame frame;
};

// Messages in arrival order; new ones at the end, removal from the front.
struct NetMessageQueue {
    std::deque<NetMessage*> items;
};

NetMessage* netQueueAppend(NetMessageQueue* q);
void netQueueRemoveFirst(NetMessageQueue* q);
void netQueueClear(NetMessageQueue* q);
int netQueueCount(const NetMessageQueue& q);

// What a data callback gets: the sender's 8 name bytes, the data and the sender's node.
struct NetDelivery {
    const uint8_t* nameField = nullptr;
    uint8_t payload[kNetMaxPayload] = {};
    int32_t length = 0;
    int32_t sender = 0;
};

struct NetNodeEntry {
    char name[kNetTextSize] = {};
    int32_t status = 0;  // 1 = known present
};

// One connection. Frames are reassembled per connection, and a frame that went out only
// in part keeps its unsent bytes here until the socket takes them. Each connection has
// its own send queue of encoded frames (guarded by the session's sendMutex): a peer
// that does not read fills only its own queue. While more than kNetPeerSlowLimit bytes
// wait for a peer the session reads no other peer's socket (a fast sender is slowed
// down to what its slowest recipient takes); a peer that then takes nothing for
// kNetStalledReaderMs is dropped as if it had left. Once more than kNetPeerSendLimit
// bytes wait for a peer its queue is emptied, further frames for it are refused and
// the session thread drops it the same way.
struct NetConnection {
    uint32_t address = 0;
    uint16_t port = 0;
    PlatformSocket socket = kNoSocket;
    char addressText[kNetTextSize] = {};
    int32_t nodeNumber = 0;
    int32_t failCount = 0;
    int32_t keepAliveCountdown = 0;
    bool waitSeen = false;  // sent a WAIT MESSAGE since this node became the server
    NetFrameReader reader;
    std::vector<uint8_t> out;  // bytes of the unit being written
    int outSent = 0;
    bool outIsMessage = false;                 // the unit is a queued message (counted in sendWaiting)
    std::deque<std::vector<uint8_t>> pending;  // frames waiting to be written, oldest first
    int pendingBytes = 0;
    bool sendOverflow = false;  // its queue passed the limit: dropped in the next send phase
    // Steady-clock time by which a node that sent its LOGIN must have named itself (its
    // join is then complete); 0 once it has, and for every other connection.
    int64_t joinDeadlineMs = 0;
    // Steady-clock time since which more than kNetPeerSlowLimit bytes wait for it and it
    // has taken none of them; 0 while it keeps up.
    int64_t stalledSinceMs = 0;
};

// An accepted connection that has not sent its LOGIN (or RE_LOGIN) yet. It takes no
// place among the connections until then, whatever it sends before is dropped, and it
// is closed when it has not logged in within kNetLoginTimeoutMs or when the table is
// full and a newer connection needs its place.
struct NetLoginWait {
    PlatformSocket socket = kNoSocket;
    uint32_t address = 0;
    int64_t acceptedMs = 0;  // steady clock
    NetFrameReader reader;
};

using NetMessageCallback = bool (*)(const NetDelivery& d);
using NetBecameServerCallback = void (*)();
using NetMessageSlotCallback = bool (*)(const NetDelivery& d, int32_t slot);
using NetBecameServerSlotCallback = void (*)(int32_t slot);

// Locks: `stateMutex` guards the node and connection tables and the receive queue; the
// session thread holds it for each cycle's work, the program's routines for their short
// reads and writes (every append to a send queue is made with it held). `sendMutex`
// guards the connections' send queues; `eventMutex` the events. Order:
// state, then send; never the other way. Callbacks run on the session thread with the
// state lock held and must not call back into the session.
struct NetSession {
    int32_t port = kNetDefaultPort;
    uint32_t bindAddress = 0;  // listening and outgoing connects (0: any address)
    bool highPriority = true;
    bool meshMode = false;
    std::atomic<bool> hasNumber{false};
    std::atomic<bool> ready{false};
    std::atomic<bool> started{false};
    std::mutex stateMutex;
    std::mutex sendMutex;
    std::mutex eventMutex;
    NetMessageQueue receiveQueue;
    std::atomic<int> sendWaiting{0};  // messages in the send queues and units being written
    std::atomic<int> receiveWaiting{0};
    std::atomic<int32_t> nodeCount{0};
    int32_t maxConnections = kNetMaxNodes;
    std::thread thread;
    std::atomic<bool> stopRequested{false};
    NetMessageCallback onMessage = nullptr;
    NetBecameServerCallback onBecameServer = nullptr;
    NetMessageSlotCallback onMessageForSlot = nullptr;
    NetBecameServerSlotCallback onBecameServerForSlot = nullptr;
    NetNodeEntry nodes[kNetMaxNodes];
    PlatformSocket listenSocket = kNoSocket;
    std::atomic<int32_t> ownNumber{0};
    NetConnection connections[kNetMaxNodes];
    NetLoginWait loginWaits[kNetLoginWaitSlots];  // session thread only
    char nodeAddresses[kNetMaxNodes][kNetTextSize] = {};
    std::atomic<int32_t> connectionCount{0};
    std::atomic<int32_t> isServer{0};
    char hostText[kNetHostTextSize] = {};
    std::atomic<bool> nodeLeft{false};
    std::atomic<bool> peerLossHandling{true};
    int32_t events[kNetEventListSize] = {};
    int32_t eventCount = 0;
    int32_t slot = 0;
    int waitCounter = 0;           // session thread only
    int64_t namesRequestedMs = 0;  // when a client last asked for the names (session thread only)
};

// Node tables and events for inspection (each takes the lock it needs).
void netSessionReset(NetSession* s);
// Server when `host` is null, else a client of `host` at the session's port.
bool netSessionStart(NetSession* s, const char* host);
void netSessionLogout(NetSession* s);
void netSessionStop(NetSession* s);
bool netSessionAllConnected(NetSession* s);
bool netSessionSendQueueEmpty(NetSession* s);
bool netSessionReceiveQueueEmpty(NetSession* s);
// Node n's address text into `out`; "127.0.0.1" when n is outside 0 to nodeCount - 1.
void netSessionNodeAddress(NetSession* s, int n, char* out, int outSize);
// Node n's name into `out` (empty outside 0 to 63); false outside the table.
bool netSessionNodeName(NetSession* s, int n, char* out, int outSize);
// The oldest event, removed (-1 when none).
int netSessionTakeEvent(NetSession* s);
// The port actually listened on (after a start with port 0).
int netSessionListenPort(NetSession* s);

// Program-side sending: data up to 8,192 bytes (less 4 for the relayed forms), with the
// 8 name-field bytes at `nameField` (may be null).
void netSessionSendTo(NetSession* s, int node, const void* data, const uint8_t* nameField, int length);
void netSessionSendAll(NetSession* s, const void* data, const uint8_t* nameField, int length);
// Star client only: data for every node except `excluded`, relayed by the server.
void netSessionSendExcept(NetSession* s, int excluded, const void* data, const uint8_t* nameField, int length);
bool netSessionSetName(NetSession* s, const char* name);
void netSessionSetProtocol(NetSession* s, int mode);
// Waits (1 ms steps, at most `timeoutMs`) until the node has its number and the session
// is complete; false on time-out or when the session did not start.
bool netSessionWaitReady(NetSession* s, int timeoutMs);
// Waits until the send queue is empty (or the session has no connection); false on time-out.
bool netSessionWaitSent(NetSession* s, int timeoutMs);

// The session engine's inner routines, shared by the session thread (net_session.cpp)
// and the protocol handling (net_session_protocol.cpp, which defines the handler).
// Everything here runs on the session thread with the session's state lock held.

// Handles one message taken from the front of the receive queue. False when it was a
// data message that the program did not take (the caller queues it again).
bool netSessionHandleMessage(NetSession* s, NetMessage* m);

// Shared engine routines.
void netCopyText(char* dst, int size, const char* src);
bool netAppendSend(NetSession* s, int connection, const NetFrame& f);
void netAppendReceived(NetSession* s, int connection, const NetFrame& f);
void netAddEvent(NetSession* s, int value);
void netCloseConnection(NetSession* s, int i);
// Closes connection p, moves the ones above down and re-addresses queued messages.
void netRemoveConnection(NetSession* s, int p);
PlatformSocket netOpenConnection(NetSession* s, const char* host, uint32_t* address);
// Stores a connected socket as the next connection; its index, or -1 when full.
int netAddConnection(NetSession* s, PlatformSocket sock, uint32_t address, const char* text);
bool netSessionListen(NetSession* s);
void netPeerLost(NetSession* s, int i, bool raise);
