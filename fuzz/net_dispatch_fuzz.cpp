// Feeds arbitrary bytes as the streams of one or more peer connections into a session
// record and runs the session's dispatch over every frame they produce, as the session
// thread's receive and dispatch phases do, but without its thread.
//
// Input: byte 0 picks the role (bit 0 server, bit 1 mesh, bit 2 the program's data
// callback instead of a plain one, bit 3 the plain callback refuses every third
// message) and bits 4-6 how many peers are connected at the start (1 to 8). Then
// operations, each led by one byte:
//   op % 8 < 6  bytes for a connection: selector byte, 2-byte length, that many bytes
//   op % 8 == 6 the connection named by the next byte is lost (closed by its peer)
//   op % 8 == 7 a new peer connects (server or mesh)
//
// Every connection holds a real socket (one end of a local socket pair, whose other end
// is closed at once) so closing a connection behaves as in the engine. Addresses that a
// mesh table asks the node to connect to are rewritten to 127.0.0.1 (a listener owned
// by this harness, drained after every step) or 0.0.0.0 (refused before any connect),
// so nothing leaves the host and no name look-up runs. A change of server in star mode
// does not retry its connect: the session counts as stopping.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "net/net_common.h"
#include "net/net_session.h"
#include "net/net_session_data.h"
#include "platform/socket.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001u;
constexpr int kMaxOps = 512;
constexpr int kMaxFinalRounds = 8;

PlatformSocket listener = kNoSocket;
uint16_t listenerPort = 0;
int plainCalls = 0;
bool refuseSome = false;
int becameServer = 0;

bool plainCallback(const NetDelivery& d)
{
    if (d.length <= 0 || d.length > kNetMaxPayload) __builtin_trap();
    volatile uint8_t sink = d.payload[d.length - 1];
    (void)sink;
    plainCalls++;
    return !(refuseSome && plainCalls % 3 == 0);
}

void becameServerCallback() { becameServer++; }

void drainListener()
{
    for (int i = 0; i < 256; i++) {
        PlatformSocket c = socketAccept(listener, nullptr, nullptr);
        if (c == kNoSocket) return;
        socketClose(c);
    }
}

PlatformSocket pairedSocket()
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return kNoSocket;
    ::close(fds[1]);
    return fds[0];
}

// As the engine does for an accepted connection once its login arrives.
void acceptPeer(NetSession* s)
{
    int count = s->connectionCount;
    if (count + 1 >= s->maxConnections) return;
    PlatformSocket c = pairedSocket();
    if (c == kNoSocket) return;
    int index = netAddConnection(s, c, kLoopback, "127.0.0.1");
    if (index < 0) {
        socketClose(c);
        return;
    }
    s->connections[index].nodeNumber = -1;
    if (count + 1 < kNetMaxNodes) netCopyText(s->nodeAddresses[count + 1], kNetTextSize, "127.0.0.1");
    if (s->isServer) s->ready = false;
}

void discardSendsFor(NetSession* s, int i)
{
    std::lock_guard<std::mutex> lock(s->sendMutex);
    NetConnection& c = s->connections[i];
    s->sendWaiting -= static_cast<int>(c.pending.size());
    c.pending.clear();
    c.pendingBytes = 0;
}

// As the engine does when connection i's stream fails.
void connectionFailing(NetSession* s, int i)
{
    NetConnection& c = s->connections[i];
    if (c.failCount == 0 && s->peerLossHandling) {
        discardSendsFor(s, i);
        netPeerLost(s, i, true);
    }
    c.failCount++;
    if (s->meshMode && c.socket != kNoSocket) netCloseConnection(s, i);
}

void checkSession(NetSession* s)
{
    int cc = s->connectionCount;
    if (cc < 0 || cc > kNetMaxNodes) __builtin_trap();
    if (s->nodeCount < 0 || s->nodeCount > kNetMaxNodes) __builtin_trap();
    if (s->ownNumber < 0 || s->ownNumber >= kNetMaxNodes) __builtin_trap();
    if (s->eventCount < 0 || s->eventCount > kNetEventListSize) __builtin_trap();
    int waiting = 0;
    for (int j = 0; j < kNetMaxNodes; j++) {
        const NetConnection& c = s->connections[j];
        if (c.pendingBytes < 0 || c.pendingBytes > kNetPeerSendLimit) __builtin_trap();
        if (j >= cc && !c.pending.empty()) __builtin_trap();
        waiting += static_cast<int>(c.pending.size());
    }
    if (waiting != s->sendWaiting) __builtin_trap();
    for (int k = 0; k < kNetMaxNodes; k++) {
        if (strnlen(s->nodes[k].name, kNetTextSize) >= kNetTextSize) __builtin_trap();
        if (strnlen(s->nodeAddresses[k], kNetTextSize) >= kNetTextSize) __builtin_trap();
    }
    for (NetMessage* m : s->receiveQueue.items)
        if (m->connection < 0 || m->connection >= cc) __builtin_trap();
}

// As the engine's dispatch phase: in order, a message not taken goes to the back and
// ends the phase.
void dispatchPhase(NetSession* s)
{
    int guard = 0;
    while (!s->receiveQueue.items.empty() && guard++ < 4 * kNetSendQueueLimit) {
        NetMessage* m = s->receiveQueue.items.front();
        s->receiveQueue.items.pop_front();
        bool taken = netSessionHandleMessage(s, m);
        if (!taken) {
            s->receiveQueue.items.push_back(m);
            break;
        }
        delete m;
    }
    s->receiveWaiting = netQueueCount(s->receiveQueue);
    drainListener();
    checkSession(s);
}

// Connection tables name hosts; only the two harmless addresses are left.
void rewriteTable(NetFrame* f)
{
    for (int k = 0; k < kNetMaxNodes; k++) {
        int at = 4 + k * kNetAddressSlotSize;
        if (at + kNetAddressSlotSize > f->length) break;
        char* slot = reinterpret_cast<char*>(f->payload + at);
        const char* to = (f->payload[at] & 1) ? "127.0.0.1" : "0.0.0.0";
        std::memset(slot, 0, kNetAddressSlotSize);
        std::memcpy(slot, to, std::strlen(to));
    }
}

// Bytes arriving on connection i, reassembled by its own reader as the engine does.
void receiveBytes(NetSession* s, int i, const uint8_t* data, int size, NetFrame* frame)
{
    NetConnection& c = s->connections[i];
    int offset = 0;
    while (offset < size && c.socket != kNoSocket) {
        int used = 0;
        NetReadResult res = netFrameReaderPush(&c.reader, data + offset, size - offset, &used, frame);
        if (used < 0 || used > size - offset) __builtin_trap();
        offset += used;
        if (res == NET_READ_FRAME) {
            if (frame->type == NET_GETSET_CONNECTIONS) rewriteTable(frame);
            netAppendReceived(s, i, *frame);
            c.failCount = 0;
        } else if (res == NET_READ_MALFORMED) {
            connectionFailing(s, i);
            if (c.socket != kNoSocket) netCloseConnection(s, i);
            break;
        } else if (used == 0) {
            break;
        }
    }
}

void setUp(NetSession* s, uint8_t mode)
{
    netSessionReset(s);
    s->bindAddress = kLoopback;
    s->port = listenerPort;
    s->meshMode = (mode & 2) != 0;
    s->started = true;
    s->stopRequested = true;  // no bounded reconnect wait after a change of server
    refuseSome = (mode & 8) != 0;
    plainCalls = 0;
    if (mode & 4) {
        s->onMessageForSlot = netReceiveCallback;
        s->slot = 0;
    } else {
        s->onMessage = plainCallback;
    }
    s->onBecameServer = becameServerCallback;
    for (int k = 0; k < kNetMaxNodes; k++) {
        netCopyText(s->nodes[k].name, kNetTextSize, kNetUnknownName);
        s->nodes[k].status = 0;
    }
    int peers = 1 + ((mode >> 4) & 7);
    if (mode & 1) {
        s->isServer = 1;
        s->nodeCount = 1;
        s->ownNumber = 0;
        s->nodes[0].status = 1;
        s->ready = true;
        netCopyText(s->nodeAddresses[0], kNetTextSize, "127.0.0.1");
        for (int j = 0; j < peers; j++) acceptPeer(s);
    } else {
        s->isServer = 0;
        s->nodeCount = 0;
        s->ownNumber = 0;
        PlatformSocket c = pairedSocket();
        if (c != kNoSocket) netAddConnection(s, c, kLoopback, "127.0.0.1");
        if (s->meshMode)
            for (int j = 1; j < peers; j++) acceptPeer(s);
    }
}

void tearDown(NetSession* s)
{
    for (int i = 0; i < kNetMaxNodes; i++) netCloseConnection(s, i);
    if (s->listenSocket != kNoSocket) socketClose(s->listenSocket);
    s->listenSocket = kNoSocket;
    s->connectionCount = 0;
    for (int i = 0; i < kNetMaxNodes; i++) discardSendsFor(s, i);
    netQueueClear(&s->receiveQueue);
    s->sendWaiting = 0;
    s->receiveWaiting = 0;
    s->started = false;
    netReceiveClear(&netReceiveLists[0]);
    netLargeReset();
    drainListener();
    sessionError = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static NetSession* session = nullptr;
    static NetFrame* frame = nullptr;
    if (!session) {
        session = new NetSession;
        frame = new NetFrame;
        listener = socketOpenTcp();
        if (listener == kNoSocket || !socketBind(listener, kLoopback, 0) || !socketListen(listener, 256))
            __builtin_trap();
        socketSetNonBlocking(listener, true);
        listenerPort = socketLocalPort(listener);
    }
    if (size == 0) return 0;
    NetSession* s = session;
    setUp(s, data[0]);
    size_t at = 1;
    for (int op = 0; op < kMaxOps && at < size; op++) {
        uint8_t o = data[at++];
        int kind = o % 8;
        if (kind < 6) {
            if (at + 3 > size) break;
            int count = s->connectionCount;
            uint8_t sel = data[at];
            int length = data[at + 1] | (data[at + 2] << 8);
            at += 3;
            if (static_cast<size_t>(length) > size - at) length = static_cast<int>(size - at);
            if (count > 0) {
                int i = sel % count;
                // Several reads of varying size, as a socket hands the bytes over.
                int split = 1 + kind * 700 + (o >> 3);
                int done = 0;
                while (done < length) {
                    int chunk = length - done < split ? length - done : split;
                    receiveBytes(s, i, data + at + done, chunk, frame);
                    done += chunk;
                }
            }
            at += static_cast<size_t>(length);
        } else if (kind == 6) {
            if (at >= size) break;
            int count = s->connectionCount;
            uint8_t sel = data[at++];
            if (count > 0) {
                int i = sel % count;
                if (s->connections[i].socket != kNoSocket) connectionFailing(s, i);
            }
        } else if (s->isServer || s->meshMode) {
            acceptPeer(s);
        }
        dispatchPhase(s);
    }
    for (int r = 0; r < kMaxFinalRounds && !s->receiveQueue.items.empty(); r++) dispatchPhase(s);
    tearDown(s);
    return 0;
}
