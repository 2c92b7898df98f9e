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
constexpr int kSendPassesPerCycle = 64;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// ---- queues ----

NetMessage* netQueueAppend(NetMessageQueue* q) {
  NetMessage* m = new NetMessage;
  q->items.push_back(m);
  return m;
}

void netQueueRemoveFirst(NetMessageQueue* q) {
  if (q->items.empty()) return;
  delete q->items.front();
  q->items.pop_front();
}

void netQueueClear(NetMessageQueue* q) {
  for (NetMessage* m : q->items) delete m;
  q->items.clear();
}

int netQueueCount(const NetMessageQueue& q) { return static_cast<int>(q.items.size()); }

// ---- helpers shared with the protocol handling ----

void netCopyText(char* dst, int size, const char* src) {
  if (size <= 0) return;
  if (!src) src = "";
  std::snprintf(dst, static_cast<size_t>(size), "%s", src);
}

bool netAppendSend(NetSession* s, int connection, const NetFrame& f) {
  std::lock_guard<std::mutex> lock(s->sendMutex);
  if (netQueueCount(s->sendQueue) >= kNetSendQueueLimit) return false;  // peer not reading: refuse
  NetMessage* m = netQueueAppend(&s->sendQueue);
  m->connection = static_cast<int16_t>(connection);
  m->frame.length = f.length;
  m->frame.type = f.type;
  std::memcpy(m->frame.name, f.name, sizeof f.name);
  if (f.length > 0) std::memcpy(m->frame.payload, f.payload, static_cast<size_t>(f.length));
  s->sendWaiting++;
  return true;
}

void netAppendReceived(NetSession* s, int connection, const NetFrame& f) {
  NetMessage* m = netQueueAppend(&s->receiveQueue);
  m->connection = static_cast<int16_t>(connection);
  m->frame.length = f.length;
  m->frame.type = f.type;
  std::memcpy(m->frame.name, f.name, sizeof f.name);
  if (f.length > 0) std::memcpy(m->frame.payload, f.payload, static_cast<size_t>(f.length));
  s->receiveWaiting = netQueueCount(s->receiveQueue);
}

void netAddEvent(NetSession* s, int value) {
  std::lock_guard<std::mutex> lock(s->eventMutex);
  if (s->eventCount >= kNetEventListSize) {  // full: the oldest event gives way
    std::memmove(s->events, s->events + 1, sizeof(int32_t) * (kNetEventListSize - 1));
    s->eventCount = kNetEventListSize - 1;
  }
  s->events[s->eventCount++] = value;
}

static void dropOut(NetSession* s, NetConnection& c) {
  if (!c.out.empty() && c.outIsMessage) s->sendWaiting--;
  c.out.clear();
  c.outSent = 0;
  c.outIsMessage = false;
}

void netCloseConnection(NetSession* s, int i) {
  NetConnection& c = s->connections[i];
  if (c.socket != kNoSocket) socketClose(c.socket);
  c.socket = kNoSocket;
  dropOut(s, c);
  netFrameReaderReset(&c.reader);
}

void netRemoveConnection(NetSession* s, int p) {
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
    from.out.clear();
    from.outSent = 0;
    from.outIsMessage = false;
  }
  NetConnection& last = s->connections[count - 1];
  last.socket = kNoSocket;
  last.addressText[0] = 0;
  last.nodeNumber = 0;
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
  std::lock_guard<std::mutex> lock(s->sendMutex);
  for (auto it = s->sendQueue.items.begin(); it != s->sendQueue.items.end();) {
    NetMessage* m = *it;
    if (m->connection == p) {
      delete m;
      it = s->sendQueue.items.erase(it);
      s->sendWaiting--;
      continue;
    }
    if (m->connection > p) m->connection--;
    ++it;
  }
}

static void discardSendsFor(NetSession* s, int i) {
  std::lock_guard<std::mutex> lock(s->sendMutex);
  for (auto it = s->sendQueue.items.begin(); it != s->sendQueue.items.end();) {
    if ((*it)->connection == i) {
      delete *it;
      it = s->sendQueue.items.erase(it);
      s->sendWaiting--;
    } else {
      ++it;
    }
  }
}

// A socket for an outgoing connection to `host` at the session port, bound to the
// session's address when it has one; kNoSocket on failure.
PlatformSocket netOpenConnection(NetSession* s, const char* host, uint32_t* address) {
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

int netAddConnection(NetSession* s, PlatformSocket sock, uint32_t address, const char* text) {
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
  netFrameReaderReset(&c.reader);
  dropOut(s, c);
  s->connectionCount = i + 1;
  return i;
}

bool netSessionListen(NetSession* s) {
  PlatformSocket l = socketOpenTcp();
  if (l == kNoSocket) return false;
  socketSetReuseAddress(l);
  if (!socketBind(l, s->bindAddress, static_cast<uint16_t>(s->port)) || !socketListen(l, 5)) {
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

static bool sessionConnect(NetSession* s, const char* host) {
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
void netPeerLost(NetSession* s, int i, bool raise) {
  if (!raise) return;
  NetFrame f;
  bool lostServer = s->meshMode ? !s->isServer && s->connections[i].nodeNumber == 0 : !s->isServer;
  if (lostServer) {
    netFrameText(&f, s->ownNumber == 1 ? NET_SERVER_MIGRATED_HERE : NET_NEWSERVER,
                 s->nodeAddresses[1]);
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
static ReadEnd readFrames(NetSession* s, int i) {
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
static void connectionFailing(NetSession* s, int i, bool readFirst = false) {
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
static bool flushOut(NetSession* s, int i) {
  NetConnection& c = s->connections[i];
  while (!c.out.empty() && c.socket != kNoSocket) {
    int left = static_cast<int>(c.out.size()) - c.outSent;
    int n = socketSend(c.socket, c.out.data() + c.outSent, left);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;  // the rest goes later
      return false;
    }
    if (n == 0) return true;
    c.outSent += n;
    if (c.outSent >= static_cast<int>(c.out.size())) dropOut(s, c);
  }
  return true;
}

static void sendPhase(NetSession* s) {
  for (int pass = 0; pass < kSendPassesPerCycle; pass++) {
    bool moved = false;
    {
      std::lock_guard<std::mutex> lock(s->sendMutex);
      int count = s->connectionCount;
      for (auto it = s->sendQueue.items.begin(); it != s->sendQueue.items.end();) {
        NetMessage* m = *it;
        int c = m->connection;
        if (c < 0 || c >= count || s->connections[c].socket == kNoSocket) {
          delete m;  // nowhere to go
          it = s->sendQueue.items.erase(it);
          s->sendWaiting--;
          continue;
        }
        NetConnection& conn = s->connections[c];
        if (!conn.out.empty()) {
          ++it;  // this connection's next message waits for the current one
          continue;
        }
        conn.out.resize(kNetMaxFrameSize);
        int n = netEncodeFrame(m->frame, conn.out.data(), kNetMaxFrameSize);
        if (n <= 0) {
          conn.out.clear();
          delete m;
          it = s->sendQueue.items.erase(it);
          s->sendWaiting--;
          continue;
        }
        conn.out.resize(static_cast<size_t>(n));
        conn.outSent = 0;
        conn.outIsMessage = true;  // stays counted in sendWaiting until written
        delete m;
        it = s->sendQueue.items.erase(it);
        moved = true;
      }
    }
    for (int i = 0; i < s->connectionCount; i++) {
      NetConnection& c = s->connections[i];
      if (c.out.empty() || c.socket == kNoSocket) continue;
      if (!flushOut(s, i)) {
        dropOut(s, c);
        if (s->peerLossHandling) connectionFailing(s, i, true);
        else netCloseConnection(s, i);
      }
    }
    if (!moved) break;
  }
}

static void acceptPhase(NetSession* s) {
  if (s->listenSocket == kNoSocket) return;
  uint32_t address = 0;
  uint16_t port = 0;
  PlatformSocket c = socketAccept(s->listenSocket, &address, &port);
  if (c == kNoSocket) return;
  socketSetNoDelay(c);
  socketSetNonBlocking(c, true);
  int count = s->connectionCount;
  if (count + 1 >= s->maxConnections) {  // at most 63 connections
    socketClose(c);
    return;
  }
  char text[kNetTextSize];
  socketFormatDotted(address, text, sizeof text);
  int index = netAddConnection(s, c, address, text);
  if (index >= 0) s->connections[index].nodeNumber = -1;  // unknown until it logs in
  if (count + 1 < kNetMaxNodes) netCopyText(s->nodeAddresses[count + 1], kNetTextSize, text);
  if (s->isServer) s->ready = false;  // a mesh client stays ready: only the server re-completes
}

static void clientDuties(NetSession* s) {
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
      for (NetMessage* m : s->sendQueue.items)
        if (m->frame.type == NET_REQUEST_NAMES) queued = true;
    }
    NetFrame f;
    if (!queued && netFrameEmpty(&f, NET_REQUEST_NAMES)) netAppendSend(s, 0, f);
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

// One poll of connection i: the keep-alive when due, then whatever bytes are waiting,
// reassembled into frames with the connection's own reader.
static void peerReceive(NetSession* s, int i) {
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

static void dispatchPhase(NetSession* s) {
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

static void sessionThread(NetSession* s) {
  s->waitCounter = 0;
  while (!s->stopRequested) {
    {
      std::lock_guard<std::mutex> lock(s->stateMutex);
      sendPhase(s);
      if (s->isServer || s->meshMode) acceptPhase(s);
      if (!s->isServer) clientDuties(s);
      for (int pass = 0; pass < 3; pass++)
        for (int i = 0; i < s->connectionCount; i++) peerReceive(s, i);
      dispatchPhase(s);
    }
    sleepMs(1);
  }
}

// ---- lifecycle ----

void netSessionReset(NetSession* s) {
  netQueueClear(&s->sendQueue);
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
    netFrameReaderReset(&c.reader);
    s->nodeAddresses[k][0] = 0;
  }
  std::memset(s->hostText, 0, sizeof s->hostText);
}

bool netSessionStart(NetSession* s, const char* host) {
  if (s->started) return false;
  s->nodeLeft = false;
  {
    std::lock_guard<std::mutex> lock(s->eventMutex);
    s->eventCount = 0;
  }
  sessionError = 0;
  s->ready = false;
  s->peerLossHandling = true;
  netQueueClear(&s->sendQueue);
  netQueueClear(&s->receiveQueue);
  s->sendWaiting = 0;
  s->receiveWaiting = 0;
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
    s->connectionCount = 0;
    if (s->listenSocket != kNoSocket) socketClose(s->listenSocket);
    s->listenSocket = kNoSocket;
  }
  s->started = result;
  return result;
}

static void clearQueues(NetSession* s) {
  {
    std::lock_guard<std::mutex> lock(s->sendMutex);
    s->sendWaiting -= netQueueCount(s->sendQueue);
    netQueueClear(&s->sendQueue);
  }
  std::lock_guard<std::mutex> lock(s->stateMutex);
  netQueueClear(&s->receiveQueue);
  s->receiveWaiting = 0;
}

bool netSessionWaitSent(NetSession* s, int timeoutMs) {
  for (int t = 0; t < timeoutMs; t++) {
    if (s->sendWaiting <= 0 || s->connectionCount == 0) return true;
    sleepMs(1);
  }
  return false;
}

void netSessionLogout(NetSession* s) {
  if (!s->started) return;
  s->peerLossHandling = false;
  clearQueues(s);
  if (s->isServer && s->connectionCount > 0) {
    NetFrame f;
    {
      std::lock_guard<std::mutex> lock(s->stateMutex);
      netFrameText(&f, NET_SERVER_MIGRATED_HERE, s->nodeAddresses[1]);
    }
    netAppendSend(s, 0, f);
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

void netSessionStop(NetSession* s) {
  if (s->started) {
    s->stopRequested = true;
    if (s->thread.joinable()) s->thread.join();  // the thread is gone before its sockets
    for (int i = 0; i < kNetMaxNodes; i++) netCloseConnection(s, i);
    if (s->listenSocket != kNoSocket) socketClose(s->listenSocket);
    s->listenSocket = kNoSocket;
    s->started = false;
  }
  s->connectionCount = 0;
  netQueueClear(&s->sendQueue);
  netQueueClear(&s->receiveQueue);
  s->sendWaiting = 0;
  s->receiveWaiting = 0;
}

// ---- program-side reads ----

bool netSessionAllConnected(NetSession* s) { return s->ready; }
bool netSessionSendQueueEmpty(NetSession* s) { return s->sendWaiting <= 0; }
bool netSessionReceiveQueueEmpty(NetSession* s) { return s->receiveWaiting <= 0; }

void netSessionNodeAddress(NetSession* s, int n, char* out, int outSize) {
  std::lock_guard<std::mutex> lock(s->stateMutex);
  if (n < 0 || n >= s->nodeCount || n >= kNetMaxNodes) netCopyText(out, outSize, "127.0.0.1");
  else netCopyText(out, outSize, s->nodeAddresses[n]);
}

bool netSessionNodeName(NetSession* s, int n, char* out, int outSize) {
  if (n < 0 || n >= kNetMaxNodes) {
    netCopyText(out, outSize, "");
    return false;
  }
  std::lock_guard<std::mutex> lock(s->stateMutex);
  netCopyText(out, outSize, s->nodes[n].name);
  return true;
}

int netSessionTakeEvent(NetSession* s) {
  std::lock_guard<std::mutex> lock(s->eventMutex);
  if (s->eventCount <= 0) return -1;
  int v = s->events[0];
  std::memmove(s->events, s->events + 1, sizeof(int32_t) * (kNetEventListSize - 1));
  s->eventCount--;
  return v;
}

int netSessionListenPort(NetSession* s) {
  std::lock_guard<std::mutex> lock(s->stateMutex);
  return s->port;
}

bool netSessionWaitReady(NetSession* s, int timeoutMs) {
  if (!s->started) return false;
  for (int t = 0; t < timeoutMs; t++) {
    if ((s->isServer || s->hasNumber) && s->ready) return true;
    sleepMs(1);
  }
  return (s->isServer || s->hasNumber) && s->ready;
}

// ---- program-side sending ----

void netSessionSendTo(NetSession* s, int node, const void* data, const uint8_t* nameField,
                      int length) {
  if (!s->started || length < 0 || length > kNetMaxPayload) return;
  std::lock_guard<std::mutex> lock(s->stateMutex);
  NetFrame f;
  if (s->meshMode || s->isServer) {
    for (int j = 0; j < s->connectionCount; j++) {
      if (s->connections[j].nodeNumber != node) continue;
      if (netFrameData(&f, s->meshMode ? NET_DATAS : NET_MSG, nameField, data, length))
        netAppendSend(s, j, f);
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

void netSessionSendAll(NetSession* s, const void* data, const uint8_t* nameField, int length) {
  if (!s->started || length < 0 || length > kNetMaxPayload) return;
  std::lock_guard<std::mutex> lock(s->stateMutex);
  if (s->connectionCount == 0) return;
  NetFrame f;
  if (!netFrameData(&f, s->meshMode ? NET_DATAS : NET_MSG_DATAS_CSC, nameField, data, length))
    return;
  for (int j = 0; j < s->connectionCount; j++) netAppendSend(s, j, f);
}

void netSessionSendExcept(NetSession* s, int excluded, const void* data,
                          const uint8_t* nameField, int length) {
  if (!s->started || s->isServer || s->meshMode || length < 0) return;
  std::lock_guard<std::mutex> lock(s->stateMutex);
  if (s->connectionCount == 0) return;
  NetFrame f;
  if (netFrameDataFor(&f, NET_MSG_EXCEPT, nameField, excluded, data, length))
    netAppendSend(s, 0, f);
}

bool netSessionSetName(NetSession* s, const char* name) {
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

void netSessionSetProtocol(NetSession* s, int mode) {
  if (mode != 0 && mode != 1) return;
  s->meshMode = mode == 1;
  s->maxConnections = kNetMaxNodes;
}
