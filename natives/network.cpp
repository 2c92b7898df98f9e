// Network natives: the calling program's session (server or client), sending and
// receiving named script variables and large blocks, session queries, UDP discovery,
// the web lobby, web requests and file downloads. Each native reads its cells, checks
// them and hands the work to the network library.
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "net/net_common.h"
#include "net/net_discovery.h"
#include "net/net_http.h"
#include "net/net_session.h"
#include "net/net_session_data.h"
#include "scene/engine_globals.h"

namespace {

constexpr int kNetNameLimit = 15;  // node and announcer names keep at most this many characters
constexpr int kNetArrayItemElements = kNetItemDataSize / 4;  // 512 ints or floats per item
constexpr int kNetCheckSettleMs = 2000;  // netcheck waits this long at most after a change of server
const char* const kLobbyPath = "party/party.php";
const char* const kLobbyTag = "VANTOREL";

// Shared by the programs in every slot: netsynchro adds to it and takes whole units off, and
// netserver or netconnect called from any of them sets it back to zero.
float netSyncAccumulator = 0.0f;
std::once_flag discoveryOnce;

// Each discovery native calls this before it touches netAnnouncer or netListener, so a script may
// call them in any order. A new discovery native has to do the same.
void discoverySetUp()
{
    // Both objects are set up exactly once. If two threads arrive together, the second waits until
    // the first has finished, so neither sees a half prepared announcer or listener.
    std::call_once(discoveryOnce, [] {
        netDiscoveryInit(&netAnnouncer);
        netDiscoveryInit(&netListener);
    });
}

// Both bounds are inclusive. Counts that come from scripts or from the network go through here
// before they are used as a copy length.
int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

int slotOf(ScriptMachine* machine) { return netProgramSlot(machine); }

// The slot's live session; null when the calling program's slot is not active.
NetSession* activeSession(ScriptMachine* machine) { return netSlotSession(slotOf(machine)); }

// A variable of the running program by name (natives/native_api.h), with the
// sizes the items need as ints: an item holds at most 2,072 bytes.
ScriptVariable* findVariable(ScriptMachine* machine, const char* name)
{
    // Gives null when the name is not found, and each caller tests for that before it reads the
    // type or storage.
    return nativeFindVariable(nativeRunningFunction(machine), name);
}

// Saturates instead of wrapping: 3,000,000,000 bytes become 2,147,483,647, where a plain cast
// would give a negative room and upset the size comparisons that follow.
int toRoom(int64_t bytes) { return bytes > 0x7fffffff ? 0x7fffffff : static_cast<int>(bytes); }

int textRoom(const ScriptVariable* v) { return toRoom(nativeTextCapacity(v)); }

int elementRoom(ScriptMachine* machine, const ScriptVariable* v)
{
    return toRoom(nativeElementCount(nativeRunningFunction(machine), v));
}

// The raw storage of a text, array or structure variable and its size in bytes.
uint8_t* variableBytes(ScriptMachine* machine, ScriptVariable* v, int* room)
{
    // Starts at zero so that a variable for which no size is reported gets a room of 0, and the
    // copies below then move nothing.
    int64_t bytes = 0;
    uint8_t* storage = nativeVariableStorage(nativeRunningFunction(machine), v, &bytes);
    *room = toRoom(bytes);
    return storage;
}

int structSize(ScriptMachine* machine, const ScriptVariable* v)
{
    return nativeStructSize(nativeRunningFunction(machine), v);
}

// Writes `text` into the caller's character array passed in a char* cell, cut to its room.
void writeCellText(ScriptMachine* machine, ScriptVariable* cell, const char* text)
{
    nativeWriteCellText(nativeRunningFunction(machine), cell, text);
}

// Used in both directions: the sender labels the item with this kind and the receiver asks for the
// kind its own variable has. A float sent with netsend is therefore asked for by a float variable,
// not by an int. Types without a case of their own count as int.
int32_t itemKindFor(const ScriptVariable* v)
{
    switch (v->type) {
    case kVarFloat: return NET_ITEM_FLOAT;
    case kVarText: return NET_ITEM_STRING;
    case kVarIntArray: return NET_ITEM_INT_ARRAY;
    case kVarFloatArray: return NET_ITEM_FLOAT_ARRAY;
    case kVarStruct: return NET_ITEM_STRUCT_ARRAY;
    default: return NET_ITEM_INT;
    }
}

// The item netsend builds from a variable: its payload into `out` (2,072 bytes) and
// the payload length. Arrays and structure arrays send `nb` elements, cut to the
// variable's own size and to the item's 2,048 data bytes.
int buildVariableItem(ScriptMachine* machine, uint8_t* out, const char* itemName, ScriptVariable* v, int nb)
{
    // For int, float and text variables nb plays no part; only arrays and structure arrays use it
    // as an element count.
    int32_t kind = itemKindFor(v);
    switch (kind) {
    case NET_ITEM_FLOAT: return netItemBuild(out, kind, 1, itemName, &v->floatValue, 4);
    case NET_ITEM_STRING: {
        // The zero fill supplies the terminator: only the len characters are copied, and the byte
        // after them is already 0.
        uint8_t data[kNetItemDataSize] = {};
        int room = textRoom(v);
        // The scan stops at the buffer's capacity, so a text that fills its buffer without a
        // terminator is not read past its end.
        int len = v->text ? static_cast<int>(strnlen(v->text, static_cast<size_t>(room))) : 0;
        // One byte stays free for the terminator, so at most 2,047 characters go out and a longer
        // text is cut.
        if (len > kNetItemDataSize - 1) len = kNetItemDataSize - 1;
        if (len > 0) std::memcpy(data, v->text, static_cast<size_t>(len));
        // The terminator is counted and sent: "abc" leaves as count 4 with 4 bytes.
        return netItemBuild(out, kind, len + 1, itemName, data, len + 1);
    }
    case NET_ITEM_INT_ARRAY:
    case NET_ITEM_FLOAT_ARRAY: {
        const void* data =
            kind == NET_ITEM_INT_ARRAY ? static_cast<const void*>(v->intData) : static_cast<const void*>(v->floatData);
        // With nb 1000 and an array of 100 elements, the clamp gives 512, the variable's own size
        // then gives 100, and 400 bytes are sent. An array without storage sends 0 elements.
        int n = data ? clampInt(nb, 0, kNetArrayItemElements) : 0;
        if (n > elementRoom(machine, v)) n = elementRoom(machine, v);
        return netItemBuild(out, kind, n, itemName, data, n * 4);
    }
    case NET_ITEM_STRUCT_ARRAY: {
        int size = structSize(machine, v);
        int room = 0;
        const uint8_t* data = variableBytes(machine, v, &room);
        // The smaller of the variable's storage and the item's data area decides how many
        // structures fit.
        int limit = room < kNetItemDataSize ? room : kNetItemDataSize;
        // Only whole structures are sent: with a size of 12 and a room of 6,000 the limit is
        // 2,048, so at most 170 structures or 2,040 bytes go. The size test stands before the
        // division, which would otherwise divide by zero for a variable without a structure size.
        int n = (size > 0 && data) ? clampInt(nb, 0, limit / size) : 0;
        return netItemBuild(out, kind, n, itemName, data, n * size);
    }
    default: return netItemBuild(out, NET_ITEM_INT, 1, itemName, &v->intValue, 4);
    }
}

// Kind 4 with the first nb bytes of a text variable (cut to its buffer and the item).
int buildTextBytesItem(uint8_t* out, const char* itemName, const ScriptVariable* v, int nb)
{
    // Unlike the text case of buildVariableItem, this does not stop at a zero byte and adds no
    // terminator, so binary data held in a text variable goes out as it is. The count equals the
    // bytes sent.
    int n = v->text ? clampInt(nb, 0, kNetItemDataSize) : 0;
    if (n > textRoom(v)) n = textRoom(v);
    return netItemBuild(out, NET_ITEM_STRING, n, itemName, v->text, n);
}

void sendItem(NetSession* s, int node, bool toAll, const uint8_t* item, int length)
{
    // A negative length means that there is no item to send. It is dropped here, and sendVariable
    // still returns 0.
    if (length < 0) return;
    uint8_t nameField[kNetNameFieldSize];
    // The local node's name travels beside the item, in a field of fixed size that is filled anew
    // for each send.
    netLocalNameField(nameField);
    if (toAll) netSessionSendAll(s, item, nameField, length);
    else netSessionSendTo(s, node, item, nameField, length);
}

// The common path of the four netsend natives. Without an active session the result is 0 and the
// variable is not even looked up; -1 means that the variable is missing, or is no text where
// textBytes asks for one. `node` is not read when toAll is set.
int32_t sendVariable(ScriptMachine* machine, bool toAll, int node, const char* itemName, const char* varName, int nb,
                     bool textBytes)
{
    NetSession* s = activeSession(machine);
    if (!s) return 0;
    ScriptVariable* v = findVariable(machine, varName);
    if (!v || (textBytes && v->type != kVarText)) return -1;
    uint8_t item[kNetItemSize];
    int length =
        textBytes ? buildTextBytesItem(item, itemName, v, nb) : buildVariableItem(machine, item, itemName, v, nb);
    sendItem(s, node, toAll, item, length);
    return 0;
}

// Copies a received item's data into the variable, within the bytes that arrived, the
// item's 2,048 data bytes and the variable's own size.
void storeItem(ScriptMachine* machine, ScriptVariable* v, const NetReceived& r)
{
    int32_t kind = netItemKind(r);
    // The count was written by the sender, so each case below limits it by the bytes that arrived
    // and by the variable before copying.
    int32_t count = netItemCount(r);
    const uint8_t* data = r.item + kNetItemHeaderSize;
    int arrived = r.length - kNetItemHeaderSize;
    // An item shorter than its header gives a negative number here, which the clamp turns into 0.
    arrived = clampInt(arrived, 0, kNetItemDataSize);
    switch (kind) {
    case NET_ITEM_INT:
        std::memcpy(&v->intValue, data, 4);  // the item keeps zero bytes beyond what arrived
        break;
    case NET_ITEM_FLOAT: std::memcpy(&v->floatValue, data, 4); break;
    case NET_ITEM_INT_ARRAY:
    case NET_ITEM_FLOAT_ARRAY: {
        // A count of 100 with only 40 bytes of data stores 10 elements. Array elements beyond
        // those stored keep their old values.
        int n = clampInt(count, 0, arrived / 4);
        if (n > elementRoom(machine, v)) n = elementRoom(machine, v);
        // The kind picks the right pointer because receiveVariable asked for the item by the kind
        // of this same variable.
        void* to = kind == NET_ITEM_INT_ARRAY ? static_cast<void*>(v->intData) : static_cast<void*>(v->floatData);
        if (to && n > 0) std::memcpy(to, data, static_cast<size_t>(n) * 4);
        break;
    }
    case NET_ITEM_STRING: {
        int n = clampInt(count, 0, arrived);
        // Asks for one byte more than the data, so that a terminator has a place too. If the
        // buffer cannot be provided, nothing is copied.
        if (!nativeEnsureText(v, n + 1)) return;
        // Read only after nativeEnsureText, because that call may change the capacity.
        int room = textRoom(v);
        if (n > room) n = room;
        if (n > 0) std::memcpy(v->text, data, static_cast<size_t>(n));
        if (room > 0 && n == room && v->text[room - 1] != 0) v->text[room - 1] = 0;  // stays a text
        break;
    }
    case NET_ITEM_STRUCT_ARRAY: {
        int size = structSize(machine, v);
        int room = 0;
        uint8_t* to = variableBytes(machine, v, &room);
        if (!to || size <= 0 || count <= 0) break;
        // Multiplied in 64 bits because the count comes from the network: 100,000,000 structures
        // of 40 bytes make 4,000,000,000, which does not fit an int. The two cuts that follow work
        // in bytes, so the last structure stored may be a partial one.
        int64_t bytes = static_cast<int64_t>(count) * size;
        if (bytes > arrived) bytes = arrived;
        if (bytes > room) bytes = room;
        std::memcpy(to, data, static_cast<size_t>(bytes));
        break;
    }
    default: break;
    }
}

// Returns 0 only when an item was taken and handed to storeItem. A missing session, a missing
// variable, a variable of the wrong type and no matching item all give -1, so a script cannot tell
// them apart by the result.
int32_t receiveVariable(ScriptMachine* machine, const char* itemName, const char* varName, bool textOnly)
{
    int slot = slotOf(machine);
    if (!netSlotSession(slot)) return -1;
    ScriptVariable* v = findVariable(machine, varName);
    if (!v || (textOnly && v->type != kVarText)) return -1;
    // Owned here and deleted below. No return stands between the two, and one added there would
    // have to delete it as well.
    NetReceived* r = new NetReceived;
    bool taken = netReceiveTake(&netReceiveLists[slot], itemKindFor(v), itemName, r);
    if (taken) storeItem(machine, v, *r);
    delete r;
    return taken ? 0 : -1;
}

// ---- sessions ----

int32_t netprotocol(ScriptVariable* p, ScriptMachine*)
{
    netSetProtocolChoice(p[0].intValue);
    return 0;
}

int32_t netserver(ScriptVariable* p, ScriptMachine* machine)
{
    // The one second rhythm of netsynchro starts afresh with the new session.
    netSyncAccumulator = 0.0f;
    // The null stands where netconnect passes the name of the host; otherwise the two start a slot
    // in the same way.
    return netSlotStart(slotOf(machine), p[0].intValue, nullptr, kNetSessionWaitMs);
}

int32_t netconnect(ScriptVariable* p, ScriptMachine* machine)
{
    netSyncAccumulator = 0.0f;
    return netSlotStart(slotOf(machine), p[0].intValue, p[1].text, kNetSessionWaitMs);
}

int32_t netclose(ScriptVariable*, ScriptMachine* machine)
{
    netSlotEnd(slotOf(machine));
    return 0;
}

int32_t netok(ScriptVariable*, ScriptMachine* machine)
{
    NetSession* s = activeSession(machine);
    return s && netSessionAllConnected(s) ? 1 : 0;
}

int32_t netnb(ScriptVariable*, ScriptMachine* machine)
{
    NetSession* s = activeSession(machine);
    // Once a node has left, the count reads as 0 even though the session itself still exists.
    if (!s || s->nodeLeft) return 0;
    return s->nodeCount;
}

int32_t netcheck(ScriptVariable*, ScriptMachine* machine)
{
    return netSlotTakeEvent(slotOf(machine), kNetCheckSettleMs);
}

int32_t netwait(ScriptVariable*, ScriptMachine* machine)
{
    NetSession* s = activeSession(machine);
    if (!s) return 0;
    // Polls about once a millisecond, up to kNetSessionWaitMs rounds; since each sleep may last
    // longer than asked, the total can run over. It stops early when the queue is empty, a node
    // has left or fewer than two nodes remain. The result is 0 in each case, so it does not tell
    // whether the queue was emptied.
    for (int t = 0; t < kNetSessionWaitMs; t++) {
        if (netSessionSendQueueEmpty(s) || s->nodeLeft || s->nodeCount < 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

int32_t netsynchro(ScriptVariable*, ScriptMachine*)
{
    netSyncAccumulator += timeDT;
    // Strictly greater, so a sum of exactly 1.0 still returns 0.
    if (netSyncAccumulator > 1.0f) {
        // Subtracting, instead of setting to zero, keeps the remainder: 1.25 returns 1 and leaves
        // 0.25, so the rhythm does not drift. After a long frame, 3.5 leaves 2.5 and the next
        // calls return 1 as well until the surplus is used up.
        netSyncAccumulator -= 1.0f;
        return 1;
    }
    return 0;
}

int32_t netname(ScriptVariable* p, ScriptMachine* machine)
{
    // Without an active session the name stays as it was.
    if (!activeSession(machine)) return 0;
    // One byte longer than the limit and zero filled, so a name cut to 15 characters still ends in
    // a zero. A null text sets an empty name.
    char name[kNetNameLimit + 1] = {};
    if (p[0].text) std::memcpy(name, p[0].text, strnlen(p[0].text, kNetNameLimit));
    netSetLocalName(name);
    return 0;
}

// Success is 1 here, not 0 as in the sending natives; -1 stands for no session, no such variable
// or one that is no text.
int32_t netipstr(ScriptVariable* p, ScriptMachine* machine)
{
    NetSession* s = activeSession(machine);
    if (!s) return -1;
    ScriptVariable* v = findVariable(machine, p[1].text);
    if (!v || v->type != kVarText) return -1;
    char address[kNetTextSize];
    netSessionNodeAddress(s, p[0].intValue, address, sizeof address);
    nativeStoreText(v, address);
    return 1;
}

int32_t netIP(ScriptVariable* p, ScriptMachine* machine)
{
    writeCellText(machine, &p[0], netGetLocalIP());
    return 0;
}

int32_t netmask(ScriptVariable* p, ScriptMachine* machine)
{
    writeCellText(machine, &p[0], netGuessMask());
    return 0;
}

// ---- sending and receiving ----

int32_t netsend(ScriptVariable* p, ScriptMachine* machine)
{
    // The 0 only fills the node parameter, which is not read when the item goes to all.
    return sendVariable(machine, true, 0, p[0].text, p[1].text, p[2].intValue, false);
}

int32_t netsendStr(ScriptVariable* p, ScriptMachine* machine)
{
    return sendVariable(machine, true, 0, p[0].text, p[1].text, p[2].intValue, true);
}

int32_t netsendto(ScriptVariable* p, ScriptMachine* machine)
{
    // The node number takes the first cell, so the name, the variable and the count each sit one
    // cell later than in netsend.
    return sendVariable(machine, false, p[0].intValue, p[1].text, p[2].text, p[3].intValue, false);
}

int32_t netsendtoStr(ScriptVariable* p, ScriptMachine* machine)
{
    return sendVariable(machine, false, p[0].intValue, p[1].text, p[2].text, p[3].intValue, true);
}

int32_t netsendlarge(ScriptVariable* p, ScriptMachine* machine)
{
    NetSession* s = activeSession(machine);
    if (!s) return 0;
    ScriptVariable* v = findVariable(machine, p[1].text);
    if (!v || v->type != kVarText) return -1;
    // The script's size is cut to the variable's buffer, and a variable without text sends 0
    // bytes. The 2,048 byte limit of an item is not applied on this path.
    int size = v->text ? clampInt(p[2].intValue, 0, textRoom(v)) : 0;
    uint8_t nameField[kNetNameFieldSize];
    netLocalNameField(nameField);
    netSendLarge(s, p[0].intValue, v->text, size, nameField);
    return 0;
}

int32_t netrecv(ScriptVariable* p, ScriptMachine* machine)
{
    return receiveVariable(machine, p[0].text, p[1].text, false);
}

int32_t netrecvStr(ScriptVariable* p, ScriptMachine* machine)
{
    return receiveVariable(machine, p[0].text, p[1].text, true);
}

int32_t netgetlargesize(ScriptVariable*, ScriptMachine*) { return netLargeTakeSize(); }

int32_t netgetlargedata(ScriptVariable* p, ScriptMachine* machine)
{
    ScriptVariable* v = findVariable(machine, p[0].text);
    if (!v || v->type != kVarText) return -1;
    int size = 0;
    {
        // The mutex covers the test of the buffer and the read of its size together. The block
        // ends the lock before the variable is enlarged and the data copied.
        std::lock_guard<std::mutex> lock(netLargeTransfer.mutex);
        if (netLargeTransfer.buffer) size = netLargeTransfer.size;
    }
    // No large transfer at hand: the result is 0 and the variable keeps its content.
    if (size <= 0) return 0;
    if (!nativeEnsureText(v, size + 1)) return 0;
    netLargeCopyData(v->text, textRoom(v));  // cut to the variable's buffer
    return 0;
}

// ---- discovery ----

int32_t netbroadcast(ScriptVariable*, ScriptMachine*)
{
    discoverySetUp();
    netDiscoveryStart(&netAnnouncer, "INIT");
    return 0;
}

int32_t netbroadcastsetname(ScriptVariable* p, ScriptMachine*)
{
    discoverySetUp();
    if (!p[0].text) return 0;  // registered without a parameter: no text was passed
    char name[kNetNameLimit + 1] = {};
    std::memcpy(name, p[0].text, strnlen(p[0].text, kNetNameLimit));
    netDiscoverySetName(&netAnnouncer, name);
    return 0;
}

int32_t netbroadcastend(ScriptVariable*, ScriptMachine*)
{
    discoverySetUp();
    netDiscoveryStop(&netAnnouncer);
    return 0;
}

int32_t netbroadcastclient(ScriptVariable*, ScriptMachine*)
{
    discoverySetUp();
    netDiscoveryStart(&netListener, "GET");
    return 0;
}

int32_t netbroadcastclientend(ScriptVariable*, ScriptMachine*)
{
    discoverySetUp();
    netDiscoveryStop(&netListener);
    return 0;
}

int32_t netbroadcastget(ScriptVariable* p, ScriptMachine* machine)
{
    discoverySetUp();
    char address[512];
    // The caller's array is written only when there is a sender to report. The result is 0 either
    // way, so a script should clear the array first and then look at its text.
    if (netDiscoveryLastSender(&netListener, address, sizeof address)) writeCellText(machine, &p[0], address);
    return 0;
}

int32_t discoveryList(ScriptVariable* p, ScriptMachine* machine, bool names)
{
    discoverySetUp();
    ScriptVariable* v = findVariable(machine, p[0].text);
    if (!v) return -1;
    int room = 0;
    uint8_t* out = variableBytes(machine, v, &room);
    char* to = out ? reinterpret_cast<char*>(out) : nullptr;
    // A variable without storage still makes the call, with a null target and no room, and the
    // script gets whatever result the discovery call gives for that.
    if (!to) room = 0;
    return names ? netDiscoveryNames(&netListener, to, room) : netDiscoveryAddresses(&netListener, to, room);
}

int32_t netbroadcastgetlist(ScriptVariable* p, ScriptMachine* machine) { return discoveryList(p, machine, false); }
int32_t netbroadcastgetlistnames(ScriptVariable* p, ScriptMachine* machine) { return discoveryList(p, machine, true); }

// ---- web lobby, requests and downloads ----

// Parses the last reply into the rows of the string array named `variable`.
int32_t parseInto(const char* variable, const char* tag, int rowWidth, bool lobby)
{
    // The web natives receive no machine, so null is passed on wherever the running function is
    // looked up.
    ScriptVariable* v = findVariable(nullptr, variable);
    if (!v) return -1;
    int room = 0;
    uint8_t* rows = variableBytes(nullptr, v, &room);
    // Keeps pointer and size in step: no storage means no room for rows.
    if (!rows) room = 0;
    char* to = reinterpret_cast<char*>(rows);
    return lobby ? webParseLobbyReply(tag, to, room, rowWidth) : webParseReply(tag, to, room, rowWidth);
}

// Kinds 0, 1 and 2 are join, create and update; webUnregister builds its kind 3 query itself
// because it parses no reply. The variable is looked up only after the request has gone through,
// so a wrong variable name gives -1 although the server has already handled the request.
int32_t lobbyRequest(int kind, const char* username, const char* variable, int rowWidth)
{
    char query[kWebTextSize];
    if (!webLobbyQuery(kind, username, query, sizeof query)) return -1;
    if (!webHttpGet(netLobbyHost(), kLobbyPath, query)) return -1;
    return parseInto(variable, kLobbyTag, rowWidth, true);
}

int32_t webRegisterJoin(ScriptVariable* p) { return lobbyRequest(0, p[0].text, p[1].text, p[2].intValue); }
int32_t webRegisterCreate(ScriptVariable* p) { return lobbyRequest(1, p[0].text, p[1].text, p[2].intValue); }
// This native has no username parameter, so a fixed text takes that place in the query.
int32_t webUpdateInfo(ScriptVariable* p) { return lobbyRequest(2, "WWW", p[0].text, p[1].intValue); }

int32_t webUnregister(ScriptVariable* p)
{
    char query[kWebTextSize];
    if (!webLobbyQuery(3, p[0].text, query, sizeof query)) return -1;
    // The reply is not parsed: 0 says only that the request succeeded.
    return webHttpGet(netLobbyHost(), kLobbyPath, query) ? 0 : -1;
}

int32_t webPublicIP(ScriptVariable* p)
{
    ScriptVariable* v = findVariable(nullptr, p[0].text);
    if (!v || v->type != kVarText) return -1;
    // No request is made here; the variable gets the address that is already held at that moment.
    nativeStoreText(v, webPublicAddress);
    return 0;
}

int32_t webRequest(ScriptVariable* p)
{
    if (!webHttpGet(p[0].text, p[1].text, p[2].text)) return -1;
    // The script passes the key before the variable, while parseInto wants the variable first,
    // hence p[4] ahead of p[3].
    return parseInto(p[4].text, p[3].text, p[5].intValue, false);
}

int32_t webRequestBasic(ScriptVariable* p)
{
    // The leading :: is needed: without it the name finds this native, which takes a single
    // parameter, and the call does not compile.
    if (!::webRequestBasic(p[0].text, p[1].text)) return -1;
    return parseInto(p[3].text, p[2].text, p[4].intValue, false);
}

int32_t downloadWEBFile(ScriptVariable* p, ScriptMachine* machine)
{
    // The variable is checked before the download, so a wrong name costs no transfer.
    ScriptVariable* v = findVariable(machine, p[2].text);
    if (!v || v->type != kVarText) return -1;
    // Done before the outcome is known: when the download fails, the old text is gone all the
    // same.
    nativeReleaseText(v);  // the old text gives way to the download
    int size = 0;
    uint8_t* block = httpDownloadFile(p[0].text, p[1].text, &size);
    // Without a block, the value that the download left in size becomes the native's result.
    if (!block) return size;
    bool stored = nativeReplaceText(v, block, size);
    // Freed whether or not the text was stored, so the variable must hold its own copy by now. If
    // storing failed, the result is 0.
    httpFreeBlock(block);
    return stored ? size : 0;
}

// Each row ties a script signature to its body, and the order of parameters in the signature is
// the order of the cells p[0], p[1] and so on that the body reads. Bodies that take only the cells
// go in the first function column, those that also take the machine in the last. Changing a
// signature means changing the cell numbers in its body too.
const NativeBody kNetworkBodies[] = {
    {"int netprotocol(int client)", nullptr, nullptr, netprotocol},
    {"int netserver(int port)", nullptr, nullptr, netserver},
    {"int netconnect(int port,char *name)", nullptr, nullptr, netconnect},
    {"int netclose()", nullptr, nullptr, netclose},
    {"int netok()", nullptr, nullptr, netok},
    {"int netnb()", nullptr, nullptr, netnb},
    {"int netcheck()", nullptr, nullptr, netcheck},
    {"int netwait()", nullptr, nullptr, netwait},
    {"int netsynchro()", nullptr, nullptr, netsynchro},
    {"int netname(char * name)", nullptr, nullptr, netname},
    {"int netipstr(int n,char * _var)", nullptr, nullptr, netipstr},
    {"int netIP(char *ipstr)", nullptr, nullptr, netIP},
    {"int netmask(char * mask)", nullptr, nullptr, netmask},
    {"int netsend(char *_name,char *_var_name,int nb)", nullptr, nullptr, netsend},
    {"int netsendStr(char *_name,char *_var_name,int nb)", nullptr, nullptr, netsendStr},
    {"int netsendto(int num,char *_name,char *_var_name,int nb)", nullptr, nullptr, netsendto},
    {"int netsendtoStr(int num,char *_name,char *_var_name,int nb)", nullptr, nullptr, netsendtoStr},
    {"int netsendlarge(int to,char * _svar,int size)", nullptr, nullptr, netsendlarge},
    {"int netrecv(char *_name,char *_var_name)", nullptr, nullptr, netrecv},
    {"int netrecvStr(char *_name,char *_var_name)", nullptr, nullptr, netrecvStr},
    {"int netgetlargesize()", nullptr, nullptr, netgetlargesize},
    {"int netgetlargedata(char * _svar,int size)", nullptr, nullptr, netgetlargedata},
    {"int netbroadcast()", nullptr, nullptr, netbroadcast},
    {"int netbroadcastsetname()", nullptr, nullptr, netbroadcastsetname},
    {"int netbroadcastend()", nullptr, nullptr, netbroadcastend},
    {"int netbroadcastclient()", nullptr, nullptr, netbroadcastclient},
    {"int netbroadcastclientend()", nullptr, nullptr, netbroadcastclientend},
    {"int netbroadcastget(char * ip)", nullptr, nullptr, netbroadcastget},
    {"int netbroadcastgetlist(char * strlist)", nullptr, nullptr, netbroadcastgetlist},
    {"int netbroadcastgetlistnames(char * strlist)", nullptr, nullptr, netbroadcastgetlistnames},
    {"int webRegisterJoin(char * username,char * str,int sizeline)", webRegisterJoin, nullptr, nullptr},
    {"int webRegisterCreate(char * username,char * str,int sizeline)", webRegisterCreate, nullptr, nullptr},
    {"int webUpdateInfo(char * str,int sizeline)", webUpdateInfo, nullptr, nullptr},
    {"int webUnregister(char * username,char * str,int sizeline)", webUnregister, nullptr, nullptr},
    {"int webPublicIP(char * namevar)", webPublicIP, nullptr, nullptr},
    {"int webRequest(char * server,char * php,char * query,char * skey,char * str,int sizeline)", webRequest, nullptr,
     nullptr},
    {"int webRequestBasic(char * server,char * msg,char * skey,char * str,int sizeline)", webRequestBasic, nullptr,
     nullptr},
    {"int downloadWEBFile(char *website,char *filename,char *svar)", nullptr, nullptr, downloadWEBFile},
};

}  // namespace

// The number of rows is worked out from the table, so a row added above is counted without a
// change here.
const NativeFamily networkNativeFamily = {"natives/network.cpp", kNetworkBodies,
                                          (int)(sizeof(kNetworkBodies) / sizeof(kNetworkBodies[0]))};
