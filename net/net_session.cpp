// Session engine: starting and stopping a node, the session thread's cycle (send,
// accept, client duties, receive, dispatch), connection input and output with the
// keep-alive, the loss of a connection, leaving, the queues and the program-side sends.
#include "net/net_session.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "net/net_common.h"

const char* const kNetUnknownName = "UNKNOWN";

namespace {

constexpr int kReceiveBytesPerPoll = 65536;  // one poll reads no more, so no peer hogs the thread
constexpr int kSendPassesPerCycle = 64;      // frames written to one connection in a cycle
constexpr int kAcceptsPerCycle = 256;        // a connection storm still leaves time for the rest
constexpr int kLoginBytesPerPoll = 16384;    // what a connection may send before its login, per poll

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// ---- queues ----

NetMessage* netQueueAppend(NetMessageQueue* q)
{
    NetMessage* m = new NetMessage;
    q->items.push_back(m);
    return m;
}

void netQueueRemoveFirst(NetMessageQueue* q)
{
    if (q->items.empty()) return;
    delete q->items.front();
    q->items.pop_front();
}

void netQueueClear(NetMessageQueue* q)
{
    for (NetMessage* m : q->items) delete m;
    q->items.clear();
}

int netQueueCount(const NetMessageQueue& q) { return static_cast<int>(q.items.size()); }

// ---- helpers shared with the protocol handling ----

void netCopyText(char* dst, int size, const char* src)
{
    if (size <= 0) return;
    if (!src) src = "";
    std::snprintf(dst, static_cast<size_t>(size), "%s", src);
}

// Drops every frame waiting in connection i's queue (sendMutex held).
static void clearPending(NetSession* s, NetConnection& c)
{
    s->sendWaiting -= static_cast<int>(c.pending.size());
    c.pending.clear();
    c.pendingBytes = 0;
}

// Queues the frame for connection `connection`. A peer that lets more than
// kNetPeerSendLimit bytes wait is not reading: its queue is emptied, this and later
// frames for it are refused, and the next send phase drops it.
bool netAppendSend(NetSession* s, int connection, const NetFrame& f)
{
    if (connection < 0 || connection >= s->connectionCount || connection >= kNetMaxNodes) return false;
    int length = f.length < 0 ? 0 : f.length;
    std::vector<uint8_t> bytes(static_cast<size_t>(kNetFrameHeaderSize + length));
    int n = netEncodeFrame(f, bytes.data(), static_cast<int>(bytes.size()));
    if (n <= 0) return false;
    bytes.resize(static_cast<size_t>(n));
    std::lock_guard<std::mutex> lock(s->sendMutex);
    NetConnection& c = s->connections[connection];
    if (c.sendOverflow) return false;
    if (c.pendingBytes > kNetPeerSendLimit - n) {
        c.sendOverflow = true;
        clearPending(s, c);
        return false;
    }
    c.pending.push_back(std::move(bytes));
    c.pendingBytes += n;
    s->sendWaiting++;
    return true;
}

void netAppendReceived(NetSession* s, int connection, const NetFrame& f)
{
    NetMessage* m = netQueueAppend(&s->receiveQueue);
    m->connection = static_cast<int16_t>(connection);
    m->frame.length = f.length;
    m->frame.type = f.type;
    std::memcpy(m->frame.name, f.name, sizeof f.name);
    if (f.length > 0) std::memcpy(m->frame.payload, f.payload, static_cast<size_t>(f.length));
    s->receiveWaiting = netQueueCount(s->receiveQueue);
}

void netAddEvent(NetSession* s, int value)
{
    std::lock_guard<std::mutex> lock(s->eventMutex);
    if (s->eventCount >= kNetEventListSize) {  // full: the oldest event gives way
        std::memmove(s->events, s->events + 1, sizeof(int32_t) * (kNetEventListSize - 1));
        s->eventCount = kNetEventListSize - 1;
    }
    s->events[s->eventCount++] = value;
}

static void dropOut(NetSession* s, NetConnection& c)
{
    if (!c.out.empty() && c.outIsMessage) s->sendWaiting--;
    c.out.clear();
    c.outSent = 0;
    c.outIsMessage = false;
}

void netCloseConnection(NetSession* s, int i)
{
    NetConnection& c = s->connections[i];
    if (c.socket != kNoSocket) socketClose(c.socket);
    c.socket = kNoSocket;
    dropOut(s, c);
    netFrameReaderReset(&c.reader);
}

void netRemoveConnection(NetSession* s, int p)
{
    int count = s->connectionCount;
    if (p < 0 || p >= count) return;
    netCloseConnection(s, p);
    for (int j = p; j < count - 1; j++) {
        NetConnection& to = s->connections[j];
        NetConnection& from = s->connections[j + 1];
        to.address = from.address;
        to.port = from.port;
        to.socket = from.socket;
        std::memcpy(to.addressText, from.addressText, sizeof to.addressText);
        to.nodeNumber = from.nodeNumber;
        to.failCount = from.failCount;
        to.keepAliveCountdown = from.keepAliveCountdown;
        to.waitSeen = from.waitSeen;
        to.reader = from.reader;
        to.out = std::move(from.out);
        to.outSent = from.outSent;
        to.outIsMessage = from.outIsMessage;
        to.joinDeadlineMs = from.joinDeadlineMs;
        to.stalledSinceMs = from.stalledSinceMs;
        from.out.clear();
        from.outSent = 0;
        from.outIsMessage = false;
    }
    {
        // The send queues move with their connections; the removed one's frames are dropped.
        std::lock_guard<std::mutex> lock(s->sendMutex);
        clearPending(s, s->connections[p]);
        for (int j = p; j < count - 1; j++) {
            NetConnection& to = s->connections[j];
            NetConnection& from = s->connections[j + 1];
            to.pending = std::move(from.pending);
            to.pendingBytes = from.pendingBytes;
            to.sendOverflow = from.sendOverflow;
            from.pending.clear();
            from.pendingBytes = 0;
        }
        NetConnection& last = s->connections[count - 1];
        last.pending.clear();
        last.pendingBytes = 0;
        last.sendOverflow = false;
    }
    NetConnection& last = s->connections[count - 1];
    last.socket = kNoSocket;
    last.addressText[0] = 0;
    last.nodeNumber = 0;
    last.joinDeadlineMs = 0;
    last.stalledSinceMs = 0;
    netFrameReaderReset(&last.reader);
    s->connectionCount = count - 1;
    // Queued messages follow their connection to its new index.
    for (auto it = s->receiveQueue.items.begin(); it != s->receiveQueue.items.end();) {
        NetMessage* m = *it;
        if (m->connection == p) {
            delete m;
            it = s->receiveQueue.items.erase(it);
            continue;
        }
        if (m->connection > p) m->connection--;
        ++it;
    }
    s->receiveWaiting = netQueueCount(s->receiveQueue);
}

// Every frame waiting to be sent (no connection refusing frames any more)
// and every frame received but not read.
static void dropQueuedFrames(NetSession* s)
{
    {
        std::lock_guard<std::mutex> lock(s->sendMutex);
        for (NetConnection& c : s->connections) {
            c.pending.clear();
            c.pendingBytes = 0;
            c.sendOverflow = false;
        }
    }
    netQueueClear(&s->receiveQueue);
    s->sendWaiting = 0;
    s->receiveWaiting = 0;
}

static void discardSendsFor(NetSession* s, int i)
{
    std::lock_guard<std::mutex> lock(s->sendMutex);
    clearPending(s, s->connections[i]);
}

// A socket for an outgoing connection to `host` at the session port, bound to the
// session's address when it has one; kNoSocket on failure.
PlatformSocket netOpenConnection(NetSession* s, const char* host, uint32_t* address)
{
    uint32_t a = 0;
    if (!host || !netResolveHost(host, &a) || a == 0) return kNoSocket;
    PlatformSocket sock = socketOpenTcp();
    if (sock == kNoSocket) return kNoSocket;
    if (s->bindAddress != 0 && !socketBind(sock, s->bindAddress, 0)) {
        socketClose(sock);
        return kNoSocket;
    }
    socketSetNoDelay(sock);
    if (!socketConnect(sock, a, static_cast<uint16_t>(s->port), kNetConnectTimeoutMs)) {
        socketClose(sock);
        return kNoSocket;
    }
    socketSetNonBlocking(sock, true);
    if (address) *address = a;
    return sock;
}

int netAddConnection(NetSession* s, PlatformSocket sock, uint32_t address, const char* text)
{
    int i = s->connectionCount;
    if (i >= s->maxConnections || i >= kNetMaxNodes) return -1;
    NetConnection& c = s->connections[i];
    c.socket = sock;
    c.address = address;
    c.port = static_cast<uint16_t>(s->port);
    netCopyText(c.addressText, sizeof c.addressText, text);
    c.nodeNumber = 0;
    c.failCount = 0;
    c.keepAliveCountdown = 0;
    c.waitSeen = false;
    c.joinDeadlineMs = 0;
    c.stalledSinceMs = 0;
    netFrameReaderReset(&c.reader);
    dropOut(s, c);
    {
        std::lock_guard<std::mutex> lock(s->sendMutex);
        clearPending(s, c);
        c.sendOverflow = false;
    }
    s->connectionCount = i + 1;
    return i;
}

bool netSessionListen(NetSession* s)
{
    PlatformSocket l = socketOpenTcp();
    if (l == kNoSocket) return false;
    socketSetReuseAddress(l);
    if (!socketBind(l, s->bindAddress, static_cast<uint16_t>(s->port)) || !socketListen(l, kNetListenBacklog)) {
        sessionError = 1;
        socketClose(l);
        return false;
    }
    if (s->port == 0) s->port = socketLocalPort(l);
    socketHostName(s->hostText, 512);
    socketSetNonBlocking(l, true);
    socketSetNoDelay(l);
    s->listenSocket = l;
    return true;
}

static bool sessionConnect(NetSession* s, const char* host)
{
    uint32_t a = 0;
    if (!netResolveHost(host, &a)) return false;  // unknown host: no connect error
    PlatformSocket sock = netOpenConnection(s, host, &a);
    if (sock == kNoSocket) {
        sessionError = 2;
        return false;
    }
    s->connectionCount = 0;
    netAddConnection(s, sock, a, host);
    socketHostName(s->hostText, 512);
    return true;
}

// ---- connection input and output ----

// Marks connection i lost: its socket is closed and forgotten and the loss is raised as
// the message the peer's leaving would have brought; a server raises the client's LOGOUT,
// a client the change of server, in mesh mode the server's loss raises the change of
// server and any other peer's its LOGOUT. The messages already read from the peer stay
// and are handled first: a poll reads every whole frame before it meets the end of the
// stream, so a peer that sends and then leaves has its last items in the queue. When the
// peer's own LOGOUT or NEWSERVER is among them, handling it removes the connection and
// with it the raised copy.
void netPeerLost(NetSession* s, int i, bool raise)
{
    if (!raise) return;
    NetFrame f;
    bool lostServer = s->meshMode ? !s->isServer && s->connections[i].nodeNumber == 0 : !s->isServer;
    if (lostServer) {
        netFrameText(&f, s->ownNumber == 1 ? NET_SERVER_MIGRATED_HERE : NET_NEWSERVER, s->nodeAddresses[1]);
    } else {
        netFrameEmpty(&f, NET_LOGOUT);
    }
    netAppendReceived(s, i, f);
    netCloseConnection(s, i);
}

enum class ReadEnd { Waiting, Closed, Broken };

// Reads the bytes waiting on connection i, at most kReceiveBytesPerPoll, into frames with
// the connection's own reader; each whole frame joins receiveQueue. Says why it stopped:
// nothing more for now, the stream ended or failed, or an out-of-range length.
static ReadEnd readFrames(NetSession* s, int i)
{
    NetConnection& c = s->connections[i];
    uint8_t buffer[4096];
    int total = 0;
    NetFrame* frame = new NetFrame;
    ReadEnd end = ReadEnd::Waiting;
    while (total < kReceiveBytesPerPoll && c.socket != kNoSocket) {
        int want = netFrameReaderWanted(c.reader);
        if (want > static_cast<int>(sizeof buffer)) want = sizeof buffer;
        if (want <= 0) want = 1;
        int r = socketReceive(c.socket, buffer, want);
        if (r == -2) break;  // nothing more for now
        if (r <= 0) {
            end = ReadEnd::Closed;
            break;
        }
        total += r;
        int offset = 0;
        while (offset < r && end == ReadEnd::Waiting) {
            int used = 0;
            NetReadResult res = netFrameReaderPush(&c.reader, buffer + offset, r - offset, &used, frame);
            offset += used;
            if (res == NET_READ_FRAME) {
                netAppendReceived(s, i, *frame);
                c.failCount = 0;
            } else if (res == NET_READ_MALFORMED) {
                end = ReadEnd::Broken;
            } else if (used == 0) {
                break;
            }
        }
        if (end == ReadEnd::Broken) break;
    }
    delete frame;
    return end;
}

// The first failure of a connection raises its loss. After a failed write what the peer
// sent before it is read first (`readFirst`): the stream's last frames, often the peer's
// own LOGOUT, can still be waiting, and they are the peer's to deliver.
static void connectionFailing(NetSession* s, int i, bool readFirst = false)
{
    NetConnection& c = s->connections[i];
    if (readFirst && c.failCount == 0 && c.socket != kNoSocket) readFrames(s, i);
    if (c.failCount == 0 && s->peerLossHandling) {
        discardSendsFor(s, i);
        netPeerLost(s, i, true);
    }
    c.failCount++;
    if (c.socket != kNoSocket) netCloseConnection(s, i);  // a dead stream is not polled again
}

// Writes what is left of connection i's current unit. False when the socket failed.
static bool flushOut(NetSession* s, int i)
{
    NetConnection& c = s->connections[i];
    while (!c.out.empty() && c.socket != kNoSocket) {
        int left = static_cast<int>(c.out.size()) - c.outSent;
        int n = socketSend(c.socket, c.out.data() + c.outSent, left);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;  // the rest goes later
            return false;
        }
        if (n == 0) return true;
        c.stalledSinceMs = 0;  // it takes what is sent: not stalled
        c.outSent += n;
        if (c.outSent >= static_cast<int>(c.out.size())) dropOut(s, c);
    }
    return true;
}

// A failed write: the loss is raised (after what the peer sent is read) unless the node
// is logging out, when the connection only closes.
static void writeFailed(NetSession* s, int i)
{
    dropOut(s, s->connections[i]);
    if (s->peerLossHandling) connectionFailing(s, i, true);
    else netCloseConnection(s, i);
}

// True when more than kNetPeerSlowLimit bytes have waited for connection c, none of them
// taken, for longer than kNetStalledReaderMs: it has stopped reading. Starts the clock
// when c has just gone over the limit, and stops it while c is under it.
static bool readerStalled(NetSession* s, NetConnection& c)
{
    int waiting;
    {
        std::lock_guard<std::mutex> lock(s->sendMutex);
        waiting = c.pendingBytes;
    }
    if (waiting <= kNetPeerSlowLimit) {
        c.stalledSinceMs = 0;
        return false;
    }
    int64_t now = nowMs();
    if (c.stalledSinceMs == 0) c.stalledSinceMs = now;
    return now - c.stalledSinceMs > kNetStalledReaderMs;
}

// Each connection's frames in order, up to kSendPassesPerCycle of them a cycle, until its
// socket takes no more; what is left goes in a later cycle, so one peer that does not
// read never holds up the others. A peer whose queue passed its limit is dropped first,
// with the handling of a lost connection (its LOGOUT on a server).
static void sendPhase(NetSession* s)
{
    for (int i = 0; i < s->connectionCount; i++) {
        NetConnection& c = s->connections[i];
        bool overflow;
        {
            std::lock_guard<std::mutex> lock(s->sendMutex);
            overflow = c.sendOverflow;
            if (c.socket == kNoSocket) clearPending(s, c);  // nowhere to go
        }
        if (c.socket == kNoSocket) continue;
        if (overflow) {
            dropOut(s, c);
            if (s->peerLossHandling) connectionFailing(s, i);
            else netCloseConnection(s, i);
            continue;
        }
        if (readerStalled(s, c)) {
            dropOut(s, c);
            if (s->peerLossHandling) connectionFailing(s, i);
            else netCloseConnection(s, i);
            continue;
        }
        for (int pass = 0; pass < kSendPassesPerCycle && c.socket != kNoSocket; pass++) {
            if (c.out.empty()) {
                std::lock_guard<std::mutex> lock(s->sendMutex);
                if (c.pending.empty()) break;
                c.out = std::move(c.pending.front());
                c.pending.pop_front();
                c.pendingBytes -= static_cast<int>(c.out.size());
                c.outSent = 0;
                c.outIsMessage = true;  // stays counted in sendWaiting until written
            }
            if (!flushOut(s, i)) {
                writeFailed(s, i);
                break;
            }
            if (!c.out.empty()) break;  // the socket is full for now
        }
    }
}

// Moves a waiting connection that sent its login into the connection table, with the
// login frame queued for dispatch. False when the table is full (the caller closes it).
static bool admitLogin(NetSession* s, NetLoginWait& w, const NetFrame& login)
{
    int count = s->connectionCount;
    if (count + 1 >= s->maxConnections) return false;  // at most 63 connections
    char text[kNetTextSize];
    socketFormatDotted(w.address, text, sizeof text);
    int index = netAddConnection(s, w.socket, w.address, text);
    if (index < 0) return false;
    s->connections[index].nodeNumber = -1;  // unknown until its login is handled
    // A new node (not one coming back after a change of server) must finish its join,
    // naming itself, within the login time; until then it keeps newcomers from completing.
    if (login.type == NET_LOGIN) s->connections[index].joinDeadlineMs = nowMs() + kNetLoginTimeoutMs;
    if (count + 1 < kNetMaxNodes) netCopyText(s->nodeAddresses[count + 1], kNetTextSize, text);
    if (s->isServer) s->ready = false;  // a mesh client stays ready: only the server re-completes
    netAppendReceived(s, index, login);
    w.socket = kNoSocket;
    return true;
}

static void closeLoginWait(NetLoginWait& w)
{
    if (w.socket != kNoSocket) socketClose(w.socket);
    w.socket = kNoSocket;
    netFrameReaderReset(&w.reader);
}

// One poll of a connection waiting for its login: what it sent is read up to the end of
// its first LOGIN or RE_LOGIN frame (the rest stays for the connection's own polls);
// keep-alives and other frames before it are dropped. It is closed when it ends its
// stream, sends a malformed length, or has waited longer than kNetLoginTimeoutMs.
static void pollLoginWait(NetSession* s, NetLoginWait& w, int64_t now, NetFrame* frame)
{
    if (now - w.acceptedMs > kNetLoginTimeoutMs) {
        closeLoginWait(w);
        return;
    }
    uint8_t buffer[4096];
    int total = 0;
    while (total < kLoginBytesPerPoll && w.socket != kNoSocket) {
        int want = netFrameReaderWanted(w.reader);
        if (want > static_cast<int>(sizeof buffer)) want = sizeof buffer;
        if (want <= 0) want = 1;
        int r = socketReceive(w.socket, buffer, want);
        if (r == -2) return;  // nothing more for now
        if (r <= 0) {
            closeLoginWait(w);
            return;
        }
        total += r;
        int offset = 0;
        while (offset < r) {
            int used = 0;
            NetReadResult res = netFrameReaderPush(&w.reader, buffer + offset, r - offset, &used, frame);
            offset += used;
            if (res == NET_READ_MALFORMED) {
                closeLoginWait(w);
                return;
            }
            if (res == NET_READ_FRAME && (frame->type == NET_LOGIN || frame->type == NET_RE_LOGIN)) {
                if (!admitLogin(s, w, *frame)) closeLoginWait(w);
                return;  // `want` ended the read at this frame: nothing of the next one was taken
            }
            if (used == 0) break;
        }
    }
}

// Takes every pending connection (up to kAcceptsPerCycle) into the login table. When
// the table is full the connection that has waited longest gives way, so idle
// connections never keep a real client out while the session has room.
static void acceptPhase(NetSession* s)
{
    if (s->listenSocket == kNoSocket) return;
    int64_t now = nowMs();
    for (int k = 0; k < kAcceptsPerCycle; k++) {
        uint32_t address = 0;
        uint16_t port = 0;
        PlatformSocket c = socketAccept(s->listenSocket, &address, &port);
        if (c == kNoSocket) break;
        socketSetNoDelay(c);
        socketSetNonBlocking(c, true);
        if (s->connectionCount + 1 >= s->maxConnections) {  // at most 63 connections
            socketClose(c);
            continue;
        }
        NetLoginWait* slot = nullptr;
        for (NetLoginWait& w : s->loginWaits) {
            if (w.socket == kNoSocket) {
                slot = &w;
                break;
            }
            if (!slot || w.acceptedMs < slot->acceptedMs) slot = &w;
        }
        closeLoginWait(*slot);
        slot->socket = c;
        slot->address = address;
        slot->acceptedMs = now;
    }
    NetFrame* frame = nullptr;
    for (NetLoginWait& w : s->loginWaits) {
        if (w.socket == kNoSocket) continue;
        if (!frame) frame = new NetFrame;
        pollLoginWait(s, w, now, frame);
    }
    delete frame;
}

// A node that logged in but has not named itself within the login time is dropped with
// the handling of a lost connection (its LOGOUT raised, the numbers above it moved
// down): while its name is unknown no newcomer's join could complete.
static void dropUnfinishedJoins(NetSession* s)
{
    int64_t now = nowMs();
    for (int i = 0; i < s->connectionCount; i++) {
        NetConnection& c = s->connections[i];
        if (c.joinDeadlineMs == 0) continue;
        int k = c.nodeNumber;
        if (k >= 0 && k < kNetMaxNodes && std::strcmp(s->nodes[k].name, kNetUnknownName) != 0) {
            c.joinDeadlineMs = 0;  // named: its join is complete
            continue;
        }
        if (now <= c.joinDeadlineMs || c.socket == kNoSocket) continue;
        c.joinDeadlineMs = 0;
        dropOut(s, c);
        if (s->peerLossHandling) connectionFailing(s, i);
        else netCloseConnection(s, i);
    }
}

static void clientDuties(NetSession* s)
{
    int n = s->nodeCount;
    if (n > kNetMaxNodes) n = kNetMaxNodes;
    bool unknown = false;
    int statusSum = 0;
    for (int k = 0; k < n; k++) {
        if (std::strcmp(s->nodes[k].name, kNetUnknownName) == 0) unknown = true;
        statusSum += s->nodes[k].status;
    }
    if (unknown) {
        bool queued = false;
        {
            std::lock_guard<std::mutex> lock(s->sendMutex);
            for (const std::vector<uint8_t>& b : s->connections[0].pending)
                if (b.size() >= 4 && (b[2] | b[3] << 8) == NET_REQUEST_NAMES) queued = true;
        }
        // Asked again only after a pause: a server that cannot answer yet (a node's name
        // is still unknown there) would otherwise find a backlog of requests to answer,
        // each with every name, once it can.
        int64_t now = nowMs();
        NetFrame f;
        if (!queued && now - s->namesRequestedMs >= kNetNamesRequestMs && netFrameEmpty(&f, NET_REQUEST_NAMES) &&
            netAppendSend(s, 0, f))
            s->namesRequestedMs = now;
    }
    if (n > 0 && statusSum == 0 && s->ready) {
        int own = s->ownNumber;
        if (own >= 0 && own < kNetMaxNodes) s->nodes[own].status = 1;
        NetFrame f;
        if (netFrameInt(&f, NET_GETSET_STATUS, own)) netAppendSend(s, 0, f);
    }
    if (s->waitCounter > 0 && !s->ready) {
        if (s->waitCounter == 1) {
            sleepMs(1);
            NetFrame f;
            if (netFrameEmpty(&f, NET_WAIT_MESSAGE)) netAppendSend(s, 0, f);
        }
        s->waitCounter = 0;
    }
}

// Connections for which more than kNetPeerSlowLimit bytes wait: while there is one,
// only these are read, so a sender whose frames fill a slower peer's queue waits (its
// bytes stay in its socket) until that peer has taken them.
struct Congestion {
    bool any = false;
    bool over[kNetMaxNodes] = {};
};

static void findCongestion(NetSession* s, Congestion* congestion)
{
    std::lock_guard<std::mutex> lock(s->sendMutex);
    for (int i = 0; i < s->connectionCount && i < kNetMaxNodes; i++) {
        congestion->over[i] = s->connections[i].pendingBytes > kNetPeerSlowLimit;
        if (congestion->over[i]) congestion->any = true;
    }
}

// One poll of connection i: the keep-alive when due, then whatever bytes are waiting,
// reassembled into frames with the connection's own reader; nothing is read from it
// while another peer's queue is congested.
static void peerReceive(NetSession* s, int i, const Congestion& congestion)
{
    NetConnection& c = s->connections[i];
    if (c.socket == kNoSocket) return;
    if (--c.keepAliveCountdown <= 0) {
        c.keepAliveCountdown = kNetKeepAlivePolls;
        if (c.out.empty()) {  // never inside a frame that is partly written
            c.out.assign(kNetKeepAliveBytes, kNetKeepAliveBytes + 2);
            c.outSent = 0;
            c.outIsMessage = false;
            if (!flushOut(s, i)) {
                dropOut(s, c);
                connectionFailing(s, i, true);
                return;
            }
        }
    }
    if (congestion.any && !congestion.over[i]) return;
    int waiting = socketReadableBytes(c.socket);
    if (waiting <= 0) {
        if (socketWaitReadable(c.socket, 0) == 1) {  // readable with nothing to read: closed
            uint8_t b;
            int r = socketPeek(c.socket, &b, 1);
            if (r == 0 || r == -1) connectionFailing(s, i);
        }
        return;
    }
    ReadEnd end = readFrames(s, i);
    if (end == ReadEnd::Closed) {
        connectionFailing(s, i);
    } else if (end == ReadEnd::Broken) {  // an out-of-range length: the stream cannot be trusted any more
        connectionFailing(s, i);
        if (c.socket != kNoSocket) netCloseConnection(s, i);
    }
}

static void dispatchPhase(NetSession* s)
{
    while (!s->receiveQueue.items.empty() && !s->stopRequested) {
        NetMessage* m = s->receiveQueue.items.front();
        s->receiveQueue.items.pop_front();
        bool taken = netSessionHandleMessage(s, m);
        if (!taken) {  // offered again after the messages behind it, in a later cycle
            s->receiveQueue.items.push_back(m);
            break;
        }
        delete m;
    }
    s->receiveWaiting = netQueueCount(s->receiveQueue);
}

static void sessionThread(NetSession* s)
{
    s->waitCounter = 0;
    while (!s->stopRequested) {
        {
            std::lock_guard<std::mutex> lock(s->stateMutex);
            sendPhase(s);
            if (s->isServer || s->meshMode) acceptPhase(s);
            if (s->isServer) dropUnfinishedJoins(s);
            if (!s->isServer) clientDuties(s);
            for (int pass = 0; pass < 3; pass++) {
                Congestion congestion;
                findCongestion(s, &congestion);
                for (int i = 0; i < s->connectionCount; i++) peerReceive(s, i, congestion);
            }
            dispatchPhase(s);
        }
        sleepMs(1);
    }
}

// ---- lifecycle ----

void netSessionReset(NetSession* s)
{
    netQueueClear(&s->receiveQueue);
    s->sendWaiting = 0;
    s->receiveWaiting = 0;
    s->onMessage = nullptr;
    s->onBecameServer = nullptr;
    s->onMessageForSlot = nullptr;
    s->onBecameServerForSlot = nullptr;
    s->port = kNetDefaultPort;
    s->bindAddress = netBindAddress();
    s->highPriority = true;
    s->meshMode = false;
    s->hasNumber = false;
    s->ready = false;
    s->started = false;
    s->maxConnections = kNetMaxNodes;
    s->connectionCount = 0;
    s->isServer = 0;
    s->stopRequested = false;
    s->peerLossHandling = true;
    s->nodeCount = 0;
    s->eventCount = 0;
    s->ownNumber = 0;
    s->listenSocket = kNoSocket;
    s->nodeLeft = false;
    s->waitCounter = 0;
    for (int k = 0; k < kNetMaxNodes; k++) {
        s->events[k] = 0;
        s->nodes[k] = NetNodeEntry{};
        NetConnection& c = s->connections[k];
        c.socket = kNoSocket;
        c.addressText[0] = 0;
        c.nodeNumber = 0;
        c.failCount = 0;
        c.keepAliveCountdown = 0;
        c.waitSeen = false;
        c.out.clear();
        c.outSent = 0;
        c.outIsMessage = false;
        c.pending.clear();
        c.pendingBytes = 0;
        c.sendOverflow = false;
        c.joinDeadlineMs = 0;
        c.stalledSinceMs = 0;
        netFrameReaderReset(&c.reader);
        s->nodeAddresses[k][0] = 0;
    }
    for (NetLoginWait& w : s->loginWaits) {
        w.socket = kNoSocket;
        netFrameReaderReset(&w.reader);
    }
    std::memset(s->hostText, 0, sizeof s->hostText);
}

bool netSessionStart(NetSession* s, const char* host)
{
    if (s->started) return false;
    s->nodeLeft = false;
    {
        std::lock_guard<std::mutex> lock(s->eventMutex);
        s->eventCount = 0;
    }
    sessionError = 0;
    s->ready = false;
    s->peerLossHandling = true;
    dropQueuedFrames(s);
    for (int k = 0; k < s->maxConnections && k < kNetMaxNodes; k++) {
        netCopyText(s->nodes[k].name, kNetTextSize, kNetUnknownName);
        s->nodes[k].status = 0;
    }
    s->stopRequested = false;
    s->hasNumber = false;
    // The node's own address: its bind address when it has one, else the host's.
    char local[kNetTextSize];
    bool explicitAddress = s->bindAddress != 0;
    if (explicitAddress) socketFormatDotted(s->bindAddress, local, sizeof local);
    else netCopyText(local, sizeof local, netGetLocalIP());
    if (sessionError != 0) return false;
    bool result;
    if (host) {
        s->nodeCount = 0;
        s->ownNumber = 0;
        s->isServer = 0;
        result = sessionConnect(s, host);
        if (result && s->meshMode) result = netSessionListen(s);
        if (explicitAddress || std::strcmp(local, "127.0.0.1") != 0)
            netCopyText(s->hostText, sizeof s->hostText, local);
        NetFrame f;
        if (result && netFrameText(&f, NET_LOGIN, s->hostText)) netAppendSend(s, 0, f);
    } else {
        s->connectionCount = 0;
        s->nodeCount = 1;
        s->isServer = 1;
        result = netSessionListen(s);
        s->ownNumber = 0;
        s->nodes[0].status = 1;
        s->ready = true;
        if (explicitAddress || std::strcmp(local, "127.0.0.1") != 0)
            netCopyText(s->hostText, sizeof s->hostText, local);
        netCopyText(s->nodeAddresses[0], kNetTextSize, s->hostText);
    }
    if (sessionError == 0 && result) {
        s->thread = std::thread(sessionThread, s);  // thread priority is left to the system
    } else {
        result = false;
        for (int i = 0; i < s->connectionCount; i++) netCloseConnection(s, i);
        for (int i = 0; i < s->connectionCount; i++) discardSendsFor(s, i);
        s->connectionCount = 0;
        if (s->listenSocket != kNoSocket) socketClose(s->listenSocket);
        s->listenSocket = kNoSocket;
    }
    s->started = result;
    return result;
}

static void clearQueues(NetSession* s)
{
    {
        std::lock_guard<std::mutex> lock(s->sendMutex);
        for (NetConnection& c : s->connections) clearPending(s, c);
    }
    std::lock_guard<std::mutex> lock(s->stateMutex);
    netQueueClear(&s->receiveQueue);
    s->receiveWaiting = 0;
}

bool netSessionWaitSent(NetSession* s, int timeoutMs)
{
    for (int t = 0; t < timeoutMs; t++) {
        if (s->sendWaiting <= 0 || s->connectionCount == 0) return true;
        sleepMs(1);
    }
    return false;
}

void netSessionLogout(NetSession* s)
{
    if (!s->started) return;
    s->peerLossHandling = false;
    clearQueues(s);
    if (s->isServer && s->connectionCount > 0) {
        NetFrame f;
        {
            std::lock_guard<std::mutex> lock(s->stateMutex);
            netFrameText(&f, NET_SERVER_MIGRATED_HERE, s->nodeAddresses[1]);
            netAppendSend(s, 0, f);
        }
        netSessionWaitSent(s, kNetSessionWaitMs);
        std::lock_guard<std::mutex> lock(s->stateMutex);
        f.type = NET_NEWSERVER;
        for (int j = 1; j < s->connectionCount; j++) netAppendSend(s, j, f);
    } else if (!s->isServer) {
        std::lock_guard<std::mutex> lock(s->stateMutex);
        if (!(s->connectionCount == 0 && s->nodeLeft)) {
            NetFrame f;
            netFrameEmpty(&f, NET_LOGOUT);
            if (s->meshMode) {
                for (int j = 0; j < s->connectionCount; j++) netAppendSend(s, j, f);
            } else {
                netAppendSend(s, 0, f);
            }
        }
    }
    netSessionWaitSent(s, kNetSessionWaitMs);
}

void netSessionStop(NetSession* s)
{
    if (s->started) {
        s->stopRequested = true;
        if (s->thread.joinable()) s->thread.join();  // the thread is gone before its sockets
        for (int i = 0; i < kNetMaxNodes; i++) netCloseConnection(s, i);
        for (NetLoginWait& w : s->loginWaits) closeLoginWait(w);
        if (s->listenSocket != kNoSocket) socketClose(s->listenSocket);
        s->listenSocket = kNoSocket;
        s->started = false;
    }
    s->connectionCount = 0;
    dropQueuedFrames(s);
}

// ---- program-side reads ----

bool netSessionAllConnected(NetSession* s) { return s->ready; }
bool netSessionSendQueueEmpty(NetSession* s) { return s->sendWaiting <= 0; }
bool netSessionReceiveQueueEmpty(NetSession* s) { return s->receiveWaiting <= 0; }

void netSessionNodeAddress(NetSession* s, int n, char* out, int outSize)
{
    std::lock_guard<std::mutex> lock(s->stateMutex);
    if (n < 0 || n >= s->nodeCount || n >= kNetMaxNodes) netCopyText(out, outSize, "127.0.0.1");
    else netCopyText(out, outSize, s->nodeAddresses[n]);
}

bool netSessionNodeName(NetSession* s, int n, char* out, int outSize)
{
    if (n < 0 || n >= kNetMaxNodes) {
        netCopyText(out, outSize, "");
        return false;
    }
    std::lock_guard<std::mutex> lock(s->stateMutex);
    netCopyText(out, outSize, s->nodes[n].name);
    return true;
}

int netSessionTakeEvent(NetSession* s)
{
    std::lock_guard<std::mutex> lock(s->eventMutex);
    if (s->eventCount <= 0) return -1;
    int v = s->events[0];
    std::memmove(s->events, s->events + 1, sizeof(int32_t) * (kNetEventListSize - 1));
    s->eventCount--;
    return v;
}

int netSessionListenPort(NetSession* s)
{
    std::lock_guard<std::mutex> lock(s->stateMutex);
    return s->port;
}

bool netSessionWaitReady(NetSession* s, int timeoutMs)
{
    if (!s->started) return false;
    for (int t = 0; t < timeoutMs; t++) {
        if ((s->isServer || s->hasNumber) && s->ready) return true;
        sleepMs(1);
    }
    return (s->isServer || s->hasNumber) && s->ready;
}

// ---- program-side sending ----

void netSessionSendTo(NetSession* s, int node, const void* data, const uint8_t* nameField, int length)
{
    if (!s->started || length < 0 || length > kNetMaxPayload) return;
    std::lock_guard<std::mutex> lock(s->stateMutex);
    NetFrame f;
    if (s->meshMode || s->isServer) {
        for (int j = 0; j < s->connectionCount; j++) {
            if (s->connections[j].nodeNumber != node) continue;
            if (netFrameData(&f, s->meshMode ? NET_DATAS : NET_MSG, nameField, data, length)) netAppendSend(s, j, f);
            return;
        }
        return;
    }
    if (node == 0) {
        if (netFrameData(&f, NET_MSG, nameField, data, length)) netAppendSend(s, 0, f);
    } else if (netFrameDataFor(&f, NET_MSGTO, nameField, node, data, length)) {
        netAppendSend(s, 0, f);
    }
}

void netSessionSendAll(NetSession* s, const void* data, const uint8_t* nameField, int length)
{
    if (!s->started || length < 0 || length > kNetMaxPayload) return;
    std::lock_guard<std::mutex> lock(s->stateMutex);
    if (s->connectionCount == 0) return;
    NetFrame f;
    if (!netFrameData(&f, s->meshMode ? NET_DATAS : NET_MSG_DATAS_CSC, nameField, data, length)) return;
    for (int j = 0; j < s->connectionCount; j++) netAppendSend(s, j, f);
}

void netSessionSendExcept(NetSession* s, int excluded, const void* data, const uint8_t* nameField, int length)
{
    if (!s->started || s->isServer || s->meshMode || length < 0) return;
    std::lock_guard<std::mutex> lock(s->stateMutex);
    if (s->connectionCount == 0) return;
    NetFrame f;
    if (netFrameDataFor(&f, NET_MSG_EXCEPT, nameField, excluded, data, length)) netAppendSend(s, 0, f);
}

bool netSessionSetName(NetSession* s, const char* name)
{
    if (!name) name = "";
    std::lock_guard<std::mutex> lock(s->stateMutex);
    NetFrame f;
    if (s->isServer) {
        netCopyText(s->nodes[0].name, kNetTextSize, name);
        netFrameName(&f, s->ownNumber, name);
        for (int j = 0; j < s->connectionCount; j++) netAppendSend(s, j, f);
        return true;
    }
    if (!s->hasNumber) return false;
    int own = s->ownNumber;
    if (own < 0 || own >= kNetMaxNodes) return false;
    netCopyText(s->nodes[own].name, kNetTextSize, name);
    netFrameName(&f, own, name);
    netAppendSend(s, 0, f);
    return true;
}

void netSessionSetProtocol(NetSession* s, int mode)
{
    if (mode != 0 && mode != 1) return;
    s->meshMode = mode == 1;
    s->maxConnections = kNetMaxNodes;
}
