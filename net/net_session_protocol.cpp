// Session protocol handling, type by type: joining and numbers, names and presence,
// relaying and delivering data, leaving with renumbering, and the change of server.
// Every node number and text from a peer is checked against the fixed tables, and a
// message that only the server may send is taken only from the server's connection.
#include "net/net_session.h"

#include <chrono>
#include <cstring>

#include "net/net_common.h"

namespace {

constexpr int kReconnectStepMs = 20;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int clampedNodeCount(NetSession* s)
{
    int n = s->nodeCount;
    return n < 0 ? 0 : (n > kNetMaxNodes ? kNetMaxNodes : n);
}

// Entries from `from` to count - 2 take the next one's values; the freed last entry
// goes back to unknown.
void shiftNodesDown(NetSession* s, int from, int count)
{
    if (count > kNetMaxNodes) count = kNetMaxNodes;
    if (from < 0 || from >= count) return;
    for (int k = from; k < count - 1; k++) s->nodes[k] = s->nodes[k + 1];
    netCopyText(s->nodes[count - 1].name, kNetTextSize, kNetUnknownName);
    s->nodes[count - 1].status = 0;
}

void shiftAddressesDown(NetSession* s, int from, int count)
{
    if (count > kNetMaxNodes) count = kNetMaxNodes;
    if (from < 0 || from >= count) return;
    for (int k = from; k < count - 1; k++) std::memcpy(s->nodeAddresses[k], s->nodeAddresses[k + 1], kNetTextSize);
    s->nodeAddresses[count - 1][0] = 0;
}

void appendAll(NetSession* s, const NetFrame& f, int except)
{
    for (int j = 0; j < s->connectionCount; j++)
        if (j != except) netAppendSend(s, j, f);
}

void appendAddressTable(NetSession* s)
{
    NetFrame f;
    int n = clampedNodeCount(s);
    for (int k = 0; k < n; k++) {
        if (!netFrameIp(&f, k, s->nodeAddresses[k])) continue;
        appendAll(s, f, -1);
    }
}

void appendNodeCount(NetSession* s)
{
    NetFrame f;
    netFrameInt(&f, NET_GETSET_NUMBER_OF_CONNECTED, s->nodeCount);
    appendAll(s, f, -1);
}

bool anyNameUnknown(NetSession* s)
{
    int n = clampedNodeCount(s);
    for (int k = 0; k < n; k++)
        if (std::strcmp(s->nodes[k].name, kNetUnknownName) == 0) return true;
    return false;
}

// True when a message that only the server sends may be taken from connection p. In
// mesh mode a client also holds connections to the other clients, so the message must
// come from node 0; during a change of server the new server counts as node 0 only
// once this node has moved its numbers down.
bool fromAuthority(NetSession* s, int p, int sender)
{
    if (s->isServer) return false;
    if (s->meshMode) return sender == 0;
    return p == 0;
}

// Hands the payload from `offset` on to the program. False when it was not taken.
bool deliver(NetSession* s, const NetMessage* m, int offset, int sender)
{
    int length = m->frame.length - offset;
    if (length <= 0) return true;
    NetDelivery* d = new NetDelivery;
    d->nameField = m->frame.name;
    std::memcpy(d->payload, m->frame.payload + offset, static_cast<size_t>(length));
    d->length = length;
    d->sender = sender;
    bool taken = true;
    if (s->onMessage) taken = s->onMessage(*d);
    if (s->onMessageForSlot) taken = s->onMessageForSlot(*d, s->slot);
    delete d;
    return taken;
}

void handleLogin(NetSession* s, int p)
{
    NetConnection& c = s->connections[p];
    if (!s->isServer || c.nodeNumber != -1) return;  // one login per connection
    int n = s->nodeCount;
    if (n < 1 || n >= kNetMaxNodes) return;
    c.nodeNumber = n;
    netCopyText(s->nodeAddresses[n], kNetTextSize, c.addressText);  // where it was accepted from
    NetFrame f;
    netFrameIntPair(&f, NET_GETSET_CONNECTION_NUMBER, n, s->ownNumber);
    netAppendSend(s, p, f);
    s->nodes[n].status = 1;
    netCopyText(s->nodes[n].name, kNetTextSize, kNetUnknownName);
    netFrameInt(&f, NET_GETSET_NUMBER_OF_CONNECTED, n + 1);
    appendAll(s, f, -1);
    if (s->meshMode) {
        NetConnectionsTable* t = new NetConnectionsTable;
        t->count = n;
        for (int k = 0; k <= n - 2 && k < s->connectionCount && k < kNetMaxNodes; k++) {
            netCopyText(t->addresses[k], kNetAddressSlotSize, s->connections[k].addressText);
            t->nodeNumbers[k] = s->connections[k].nodeNumber;
        }
        if (netFrameConnections(&f, *t)) netAppendSend(s, p, f);
        delete t;
    }
    s->nodeCount = n + 1;
    appendAddressTable(s);
}

void handleLogout(NetSession* s, int p, int sender)
{
    if (sender < 0 || (s->isServer && sender == s->ownNumber)) {
        netRemoveConnection(s, p);  // never logged in: only its connection goes
        return;
    }
    int n = sender;
    // A mesh client hears of a leaving node twice, from the node itself (or the loss of its
    // connection) and from the server's new count and address table, in either order. So
    // it moves its whole node table down and takes the count from the highest number left
    // rather than counting down. Its addresses it leaves to the server's table, which every
    // leave brings: moving them down here would move them a second time when the server's
    // table came first.
    bool meshClient = s->meshMode && !s->isServer;
    int count = meshClient ? kNetMaxNodes : clampedNodeCount(s);
    if (s->isServer) netAddEvent(s, n);
    if (!meshClient) shiftAddressesDown(s, n, count);
    if (s->connectionCount > 0) {
        for (int j = 0; j < s->connectionCount; j++)
            if (s->connections[j].nodeNumber > n) s->connections[j].nodeNumber--;
        shiftNodesDown(s, n, count);
        if (!meshClient && s->nodeCount > 0) s->nodeCount--;
        if (!s->isServer && s->ownNumber > n) s->ownNumber--;  // numbers above the leaver move down
        netRemoveConnection(s, p);
        if (meshClient) {
            int highest = s->ownNumber;
            for (int j = 0; j < s->connectionCount; j++)
                if (s->connections[j].nodeNumber > highest) highest = s->connections[j].nodeNumber;
            s->nodeCount = highest + 1;
        }
    }
    if (!s->isServer) s->nodeLeft = true;
    NetFrame f;
    if (s->isServer && !s->meshMode) {
        netFrameInt(&f, NET_DISABLING, n);
        appendAll(s, f, -1);
    }
    appendNodeCount(s);
    appendAddressTable(s);
}

void handleConnectionNumber(NetSession* s, const NetFrame& fr, int p)
{
    int32_t x, y;
    if (s->isServer || !netFrameReadNode(fr, 0, false, &x) || !netFrameReadNode(fr, 4, false, &y)) return;
    if (p == 0) {  // only the server hands out this node's number
        s->ownNumber = x;
        s->hasNumber = true;
    }
    s->connections[p].nodeNumber = y;
}

void handleReLogin(NetSession* s, const NetFrame& fr, int p)
{
    int32_t a, b;
    if (!netFrameReadNode(fr, 0, true, &a) || !netFrameReadNode(fr, 4, false, &b)) return;
    if (b == s->ownNumber) return;  // a peer cannot claim this node's own number
    if (a == -1) a = s->ownNumber;
    s->connections[p].nodeNumber = b;
    NetFrame f;
    netFrameIntPair(&f, NET_GETSET_CONNECTION_NUMBER, b, a);
    netAppendSend(s, p, f);
    s->nodes[b].status = 1;
}

void handleName(NetSession* s, const NetMessage* m, int p, int sender)
{
    int32_t k;
    if (!netFrameReadNode(m->frame, 0, false, &k)) return;
    if (s->isServer ? k != sender : !fromAuthority(s, p, sender)) return;  // a node names only itself
    char name[kNetNameFieldSize + 1];
    netFrameReadName(m->frame, name);
    netCopyText(s->nodes[k].name, kNetTextSize, name);
    s->nodes[k].status = 1;
    if (s->isServer) {
        NetFrame f;
        netFrameName(&f, k, "");
        std::memcpy(f.name, m->frame.name, kNetNameFieldSize);
        appendAll(s, f, p);
    }
}

void handleRequestNames(NetSession* s, int p)
{
    if (!s->isServer || anyNameUnknown(s)) return;  // the client asks again later
    NetFrame f;
    for (int j = 0; j < s->connectionCount; j++) {
        if (j == p) continue;
        int k = s->connections[j].nodeNumber;
        if (k < 0 || k >= kNetMaxNodes) continue;
        netFrameName(&f, k, s->nodes[k].name);
        netAppendSend(s, p, f);
    }
    int own = s->ownNumber;
    netFrameName(&f, own, s->nodes[own].name);
    netAppendSend(s, p, f);
    netFrameEmpty(&f, NET_ALL_CONNECTED);
    appendAll(s, f, -1);
    appendAddressTable(s);
    s->ready = true;
}

void handleStatus(NetSession* s, const NetFrame& fr, int p, int sender)
{
    int32_t k;
    if (!netFrameReadNode(fr, 0, false, &k)) return;
    if (s->isServer ? k != sender : !fromAuthority(s, p, sender)) return;
    s->nodes[k].status = 1;
    if (s->isServer) {
        NetFrame f;
        netFrameInt(&f, NET_GETSET_STATUS, k);
        appendAll(s, f, p);
        netFrameInt(&f, NET_GETSET_STATUS, s->ownNumber);
        netAppendSend(s, p, f);
    }
}

void handleDisabling(NetSession* s, const NetFrame& fr, int p, int sender)
{
    int32_t k;
    if (!fromAuthority(s, p, sender) || !netFrameReadNode(fr, 0, true, &k) || k == -1) return;
    netCopyText(s->nodes[k].name, kNetTextSize, "Disabled");
    if (k < s->nodeCount) {
        shiftNodesDown(s, k, clampedNodeCount(s));
        if (s->ownNumber > k) s->ownNumber--;  // this node moves down with the others
    }
}

// After a change of server every client sends one WAIT MESSAGE once it is back. The
// session is complete again when every connection has sent one: counting them only in a
// row would wait forever when a fast client's WAIT MESSAGE came before a slow client had
// even reconnected.
void handleWaitMessage(NetSession* s, int p)
{
    if (!s->isServer) return;
    s->waitCounter++;
    s->connections[p].waitSeen = true;
    bool all = true;
    for (int j = 0; j < s->connectionCount; j++)
        if (!s->connections[j].waitSeen) all = false;
    if (all || s->waitCounter >= s->connectionCount) {
        sleepMs(1);
        NetFrame f;
        netFrameEmpty(&f, NET_ALL_CONNECTED);
        appendAll(s, f, -1);
        sleepMs(1);
        s->waitCounter = 0;
        s->ready = true;  // every client is back: the session is complete again
    }
}

void handleConnections(NetSession* s, const NetFrame& fr, int p, int sender)
{
    if (!s->meshMode || !fromAuthority(s, p, sender) || p != 0) return;
    NetConnectionsTable* t = new NetConnectionsTable;
    if (netFrameReadConnections(fr, t)) {
        for (int l = 1; l < t->count && l <= kNetMaxNodes; l++) {
            int32_t number = t->nodeNumbers[l - 1];
            if (number < 0 || number >= kNetMaxNodes || number == s->ownNumber) continue;
            if (s->connectionCount + 1 >= s->maxConnections) break;
            uint32_t a = 0;
            PlatformSocket sock = netOpenConnection(s, t->addresses[l - 1], &a);
            if (sock == kNoSocket) {
                sessionError = 2;  // the mesh lacks that connection
                continue;
            }
            int i = netAddConnection(s, sock, a, t->addresses[l - 1]);
            if (i < 0) {
                socketClose(sock);
                break;
            }
            s->connections[i].nodeNumber = number;
            NetFrame f;
            netFrameIntPair(&f, NET_RE_LOGIN, number, s->ownNumber);
            netAppendSend(s, i, f);
        }
    }
    delete t;
    int own = s->ownNumber;
    if (own >= 0 && own < kNetMaxNodes) s->nodes[own].status = 1;
}

void handleMigratedHere(NetSession* s, const NetFrame& fr, int p, int sender)
{
    if (!fromAuthority(s, p, sender) || sender != 0) return;
    char text[kNetTextSize];
    netFrameReadText(fr, 0, text, sizeof text);
    int count = clampedNodeCount(s);
    if (s->ownNumber > 0) s->ownNumber--;
    shiftAddressesDown(s, 0, count);
    if (s->connectionCount > 0) netRemoveConnection(s, p);
    if (s->meshMode)  // every remaining node moves down one number too
        for (int j = 0; j < s->connectionCount; j++)
            if (s->connections[j].nodeNumber > 0) s->connections[j].nodeNumber--;
    s->isServer = 1;
    for (int j = 0; j < s->connectionCount; j++) s->connections[j].waitSeen = false;
    shiftNodesDown(s, 0, count);
    if (s->nodeCount > 0) s->nodeCount--;
    int n = clampedNodeCount(s);
    for (int k = 0; k < n; k++) s->nodes[k].status = 0;
    appendNodeCount(s);
    if (!s->meshMode) {
        s->ready = false;
        while (s->connectionCount > 0) netRemoveConnection(s, s->connectionCount - 1);
        if (s->listenSocket == kNoSocket) netSessionListen(s);
        s->ownNumber = 0;
    }
    netCopyText(s->nodeAddresses[0], kNetTextSize, text);
    int own = s->ownNumber;
    if (own >= 0 && own < kNetMaxNodes) s->nodes[own].status = 1;
    s->hasNumber = true;
    if (s->onBecameServer) s->onBecameServer();
    if (s->onBecameServerForSlot) s->onBecameServerForSlot(s->slot);
    netAddEvent(s, kNetEventBecameServer);
}

void handleNewServer(NetSession* s, const NetFrame& fr, int p, int sender)
{
    if (!fromAuthority(s, p, sender) || sender != 0) return;
    char text[kNetTextSize];
    netFrameReadText(fr, 0, text, sizeof text);
    int count = clampedNodeCount(s);
    int oldNumber = s->ownNumber;
    shiftNodesDown(s, 0, count);
    netAddEvent(s, kNetEventNewServer);
    shiftAddressesDown(s, 0, count);
    if (s->connectionCount > 0) netRemoveConnection(s, p);
    if (s->meshMode) {  // the old server's place is gone: every number moves down, this node's too
        for (int j = 0; j < s->connectionCount; j++)
            if (s->connections[j].nodeNumber > 0) s->connections[j].nodeNumber--;
        if (s->ownNumber > 0) s->ownNumber--;
    } else {
        s->ready = false;
        while (s->connectionCount > 0) netRemoveConnection(s, s->connectionCount - 1);
        // The new server may not be listening yet: retry for a bounded time.
        PlatformSocket sock = kNoSocket;
        uint32_t a = 0;
        for (int t = 0; t < kNetReconnectMs && !s->stopRequested; t += kReconnectStepMs) {
            sock = netOpenConnection(s, text, &a);
            if (sock != kNoSocket) break;
            sleepMs(kReconnectStepMs);
        }
        if (sock == kNoSocket) {
            sessionError = 2;
        } else {
            netAddConnection(s, sock, a, text);
            NetFrame f;
            netFrameIntPair(&f, NET_RE_LOGIN, -1, oldNumber > 0 ? oldNumber - 1 : 0);
            netAppendSend(s, 0, f);
        }
    }
    netCopyText(s->nodeAddresses[0], kNetTextSize, text);
    if (s->nodeCount > 0) s->nodeCount--;
    s->isServer = 0;
    for (int k = 0; k < kNetMaxNodes; k++) s->nodes[k].status = 0;
    s->ready = false;
    s->waitCounter = 1;
}

}  // namespace

bool netSessionHandleMessage(NetSession* s, NetMessage* m)
{
    const NetFrame& fr = m->frame;
    int p = m->connection;
    if (p < 0 || p >= s->connectionCount) return true;  // its connection is gone
    if (!netFrameWellFormed(fr)) return true;
    int sender = s->connections[p].nodeNumber;
    // A server counts WAIT MESSAGEs in a row; a reconnecting client's RE_LOGIN does not break
    // the row. On a client the counter is the pending WAIT MESSAGE of a change of server,
    // which must go out even when messages of the other mesh connections come first.
    if (s->isServer && fr.type != NET_WAIT_MESSAGE && fr.type != NET_RE_LOGIN) s->waitCounter = 0;
    NetFrame f;
    switch (fr.type) {
    case NET_LOGIN: handleLogin(s, p); return true;
    case NET_LOGOUT: handleLogout(s, p, sender); return true;
    case NET_GETSET_CONNECTION_NUMBER: handleConnectionNumber(s, fr, p); return true;
    case NET_RE_LOGIN: handleReLogin(s, fr, p); return true;
    case NET_GETSET_NAME: handleName(s, m, p, sender); return true;
    case NET_GETSET_NUMBER_OF_CONNECTED: {
        int32_t n;
        if (!fromAuthority(s, p, sender) || !netFrameReadInt(fr, 0, &n) || n < 1 || n > kNetMaxNodes) return true;
        s->nodeCount = n;
        s->ready = false;
        return true;
    }
    case NET_REQUEST_NAMES:
        if (sender >= 0) handleRequestNames(s, p);
        return true;
    case NET_IP: {
        int32_t k;
        if (!fromAuthority(s, p, sender) || !netFrameReadNode(fr, 0, false, &k)) return true;
        netFrameReadText(fr, 4, s->nodeAddresses[k], kNetTextSize);
        return true;
    }
    case NET_ALL_CONNECTED:
        if (fromAuthority(s, p, sender)) s->ready = true;
        return true;
    case NET_GETSET_STATUS: handleStatus(s, fr, p, sender); return true;
    case NET_DISABLING: handleDisabling(s, fr, p, sender); return true;
    case NET_WAIT_MESSAGE:
        if (sender >= 0) handleWaitMessage(s, p);
        return true;
    case NET_GETSET_CONNECTIONS: handleConnections(s, fr, p, sender); return true;
    case NET_SERVER_MIGRATED_HERE: handleMigratedHere(s, fr, p, sender); return true;
    case NET_NEWSERVER: handleNewServer(s, fr, p, sender); return true;
    case NET_MSG_DATAS_CSC:
        if (sender < 0) return true;
        if (s->isServer && !m->relayed) {
            netFrameData(&f, NET_MSG, fr.name, fr.payload, fr.length);
            appendAll(s, f, p);
            m->relayed = true;
        }
        return deliver(s, m, 0, sender);
    case NET_DATAS:
    case NET_MSG:
        if (sender < 0) return true;
        return deliver(s, m, 0, sender);
    case NET_MSGTO: {
        int32_t d;
        if (!s->isServer || sender < 0 || !netFrameReadNode(fr, 0, false, &d)) return true;
        for (int j = 0; j < s->connectionCount; j++) {
            if (s->connections[j].nodeNumber != d) continue;
            if (netFrameData(&f, NET_MSG, fr.name, fr.payload + 4, fr.length - 4)) netAppendSend(s, j, f);
            break;
        }
        return true;
    }
    case NET_MSG_EXCEPT: {
        int32_t e;
        if (!s->isServer || sender < 0 || !netFrameReadNode(fr, 0, true, &e)) return true;
        if (!m->relayed && netFrameData(&f, NET_MSG, fr.name, fr.payload + 4, fr.length - 4))
            for (int j = 0; j < s->connectionCount; j++)
                if (s->connections[j].nodeNumber != e) netAppendSend(s, j, f);
        m->relayed = true;
        if (e == 0) return true;
        return deliver(s, m, 4, sender);
    }
    default: return true;  // unknown types are only removed
    }
}
