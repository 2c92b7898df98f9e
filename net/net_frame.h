// Session wire format: the 12-byte frame header, the twenty message types, the
// payload of each, and the per-connection reassembly of frames from a byte stream.
// Every integer on the wire is little-endian; texts end with a zero byte.
#pragma once

#include <cstdint>

constexpr int kNetFrameHeaderSize = 12;
constexpr int kNetMaxPayload = 8192;  // frames announcing more are refused
constexpr int kNetMaxFrameSize = kNetFrameHeaderSize + kNetMaxPayload;
constexpr int16_t kNetKeepAlive = -666;  // lone word 0x66 0xFD between frames
constexpr uint8_t kNetKeepAliveBytes[2] = {0x66, 0xFD};
constexpr int kNetNameFieldSize = 8;
constexpr int kNetMaxNodes = 64;         // node and connection tables
constexpr int kNetTextSize = 128;        // node names and address texts
constexpr int kNetAddressSlotSize = 16;  // address texts of GETSET_CONNECTIONS
constexpr int kNetConnectionsPayloadSize = 4 + kNetMaxNodes * kNetAddressSlotSize + kNetMaxNodes * 4;

enum NetMessageType : int16_t {
    NET_LOGIN = 1,
    NET_MSG_DATAS_CSC = 2,
    NET_SERVER_MIGRATED_HERE = 3,
    NET_LOGOUT = 4,
    NET_NEWSERVER = 5,
    NET_RE_LOGIN = 6,
    NET_GETSET_CONNECTION_NUMBER = 7,
    NET_GETSET_NAME = 8,
    NET_GETSET_NUMBER_OF_CONNECTED = 9,
    NET_REQUEST_NAMES = 10,
    NET_MSGTO = 11,
    NET_GETSET_CONNECTIONS = 12,
    NET_DATAS = 13,
    NET_ALL_CONNECTED = 14,
    NET_GETSET_STATUS = 15,
    NET_DISABLING = 16,
    NET_WAIT_MESSAGE = 17,
    NET_MSG_EXCEPT = 18,
    NET_MSG = 19,
    NET_IP = 20,
};

// The type's own name ("LOGIN", "MSG EXCEPT", ...), or "" outside 1 to 20.
const char* netMessageTypeName(int type);

// One frame as it lies on the wire: length, type, name field, payload.
struct NetFrame {
    int16_t length = 0;
    int16_t type = 0;
    uint8_t name[kNetNameFieldSize] = {};
    uint8_t payload[kNetMaxPayload] = {};
};

// The payload of GETSET_CONNECTIONS: entries 0 to count - 2 are filled.
struct NetConnectionsTable {
    int32_t count = 0;
    char addresses[kNetMaxNodes][kNetAddressSlotSize] = {};
    int32_t nodeNumbers[kNetMaxNodes] = {};
};

// Smallest payload a frame of `type` must carry to be handled (-1 for an unknown type).
int netFrameMinimumLength(int type);
// Type known, length 0 to 8,192 and at least the type's minimum.
bool netFrameWellFormed(const NetFrame& frame);

// Writes the frame (length + 12 bytes); returns the byte count, or -1 when the frame's
// length is out of range or `outSize` is too small.
int netEncodeFrame(const NetFrame& frame, uint8_t* out, int outSize);
// Reads one frame from the front of `data`: bytes consumed, 0 when more bytes are
// needed, -1 for a malformed header (negative or oversized length, keep-alive).
int netDecodeFrame(const uint8_t* data, int size, NetFrame* frame);

// Builders. Each sets type, length, name field (zero unless given) and payload and
// returns false (frame untouched in meaning) when the payload would not fit.
bool netFrameEmpty(NetFrame* f, int type);                          // LOGOUT, REQUEST_NAMES, ...
bool netFrameText(NetFrame* f, int type, const char* text);         // LOGIN, SERVER_MIGRATED_HERE, NEWSERVER
bool netFrameInt(NetFrame* f, int type, int32_t value);             // GETSET_NUMBER_OF_CONNECTED, STATUS, DISABLING
bool netFrameIntPair(NetFrame* f, int type, int32_t a, int32_t b);  // RE_LOGIN, GETSET_CONNECTION_NUMBER
bool netFrameName(NetFrame* f, int32_t node, const char* name);     // GETSET_NAME
bool netFrameIp(NetFrame* f, int32_t node, const char* address);    // IP
bool netFrameConnections(NetFrame* f, const NetConnectionsTable& table);
// Data messages (2, 13, 19): `name8` is the sender's 8 name-field bytes (may be null).
bool netFrameData(NetFrame* f, int type, const uint8_t* name8, const void* data, int size);
// MSGTO and MSG EXCEPT: an int32 node number, then the data.
bool netFrameDataFor(NetFrame* f, int type, const uint8_t* name8, int32_t node, const void* data, int size);
// Puts `name` in the name field: its first 8 bytes, zero-filled; a name of 8 or more
// characters fills the field with no ending zero.
void netFrameSetNameField(NetFrame* f, const char* name);

// Readers; each checks the frame's length before it reads.
bool netFrameReadInt(const NetFrame& f, int offset, int32_t* value);
// A node number at `offset`, accepted only within 0 to 63 (or -1 when `allowNone`).
bool netFrameReadNode(const NetFrame& f, int offset, bool allowNone, int32_t* node);
// The text from `offset` to its zero byte or the payload's end, cut to outSize - 1.
bool netFrameReadText(const NetFrame& f, int offset, char* out, int outSize);
// The name field as text: at most 8 characters, always ended (`out` holds 9 bytes).
void netFrameReadName(const NetFrame& f, char out[kNetNameFieldSize + 1]);
// GETSET_CONNECTIONS: count clamped to 0 to 64, every address text ended.
bool netFrameReadConnections(const NetFrame& f, NetConnectionsTable* table);

// Reassembly of one connection's stream. Bytes are pushed as they arrive, in any
// split; a unit (keep-alive or frame) is reported once all of it is there.
enum NetReadResult { NET_READ_MORE = 0, NET_READ_KEEPALIVE = 1, NET_READ_FRAME = 2, NET_READ_MALFORMED = 3 };

struct NetFrameReader {
    uint8_t buffer[kNetMaxFrameSize] = {};
    int have = 0;         // bytes of the current unit gathered so far
    bool broken = false;  // a malformed header was seen: drop the connection
};

void netFrameReaderReset(NetFrameReader* r);
// Bytes still needed to finish the current unit (so a reader can ask for no more).
int netFrameReaderWanted(const NetFrameReader& r);
// Takes bytes up to the end of the current unit; `*used` tells how many. On
// NET_READ_FRAME the frame is in `frame`. After NET_READ_MALFORMED every push
// reports it again without taking bytes.
NetReadResult netFrameReaderPush(NetFrameReader* r, const uint8_t* data, int size, int* used, NetFrame* frame);
