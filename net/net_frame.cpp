// Session wire format: encoding, decoding and reassembly of frames.
#include "net/net_frame.h"

#include <cstring>

namespace {

// Turns session messages into length-prefixed frames and back. A builder fills a NetFrame and
// netEncodeFrame lays it out as bytes; on the receiving side NetFrameReader gathers pushed bytes
// until a unit is whole, netDecodeFrame unpacks it, and the netFrameRead functions take values out
// of it. Reassembly checks only the length, so type and minimum payload are tested separately by
// netFrameWellFormed. Builders pass through begin, which clears the name field, so a name has to
// be set afterwards.
const char* const kTypeNames[21] = {
    "",
    "LOGIN",
    "MSG/DATAS_CSC",
    "SERVER_MIGRATED_HERE",
    "LOGOUT",
    "NEWSERVER",
    "RE_LOGIN",
    "GETSET_CONNECTION_NUMBER",
    "GETSET_NAME",
    "GETSET_NUMBER_OF_CONNECTED",
    "REQUEST_NAMES",
    "MSGTO",
    "GETSET_CONNECTIONS",
    "DATAS",
    "ALL_CONNECTED",
    "GETSET_STATUS",
    "DISABLING",
    "WAIT MESSAGE",
    "MSG EXCEPT",
    "MSG",
    "IP",
};

void putInt16(uint8_t* p, int16_t v)
{
    // -666 becomes 0xFD66 and goes out as 0x66, 0xFD on a host of either byte order.
    uint16_t u = static_cast<uint16_t>(v);
    p[0] = static_cast<uint8_t>(u & 255);
    p[1] = static_cast<uint8_t>(u >> 8);
}

int16_t getInt16(const uint8_t* p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))); }

void putInt32(uint8_t* p, int32_t v)
{
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t getInt32(const uint8_t* p)
{
    uint32_t u = 0;
    // The cast comes before the shift, since a byte of 128 or more moved up by 24 would overflow
    // an int.
    for (int i = 0; i < 4; i++) u |= static_cast<uint32_t>(p[i]) << (8 * i);
    return static_cast<int32_t>(u);
}

// The length must already be within kNetMaxPayload, as it is narrowed to 16 bits here. The payload
// is not cleared, so bytes past length may be left over from earlier use.
void begin(NetFrame* f, int type, int length)
{
    f->type = static_cast<int16_t>(type);
    f->length = static_cast<int16_t>(length);
    std::memset(f->name, 0, sizeof f->name);
}

// Looks at no more than limit bytes. A result equal to limit means no zero byte was found, which
// netFrameText takes as too long.
int boundedLength(const char* text, int limit)
{
    if (!text) return 0;
    const void* end = std::memchr(text, 0, static_cast<size_t>(limit));
    return end ? static_cast<int>(static_cast<const char*>(end) - text) : limit;
}

}  // namespace

const char* netMessageTypeName(int type) { return type >= 1 && type <= 20 ? kTypeNames[type] : ""; }

int netFrameMinimumLength(int type)
{
    switch (type) {
    case NET_LOGIN:
    case NET_SERVER_MIGRATED_HERE:
    case NET_NEWSERVER:
    case NET_MSG_DATAS_CSC:
    case NET_DATAS:
    case NET_MSG:
    case NET_LOGOUT:
    case NET_REQUEST_NAMES:
    case NET_ALL_CONNECTED:
    case NET_WAIT_MESSAGE: return 0;
    case NET_GETSET_NAME:
    case NET_GETSET_NUMBER_OF_CONNECTED:
    case NET_GETSET_STATUS:
    case NET_DISABLING:
    case NET_MSGTO:
    case NET_MSG_EXCEPT:
    case NET_IP: return 4;
    case NET_RE_LOGIN:
    case NET_GETSET_CONNECTION_NUMBER: return 8;
    // 4 + 64 * 16 + 64 * 4 = 1284 bytes, since the table is sent whole whatever its count.
    case NET_GETSET_CONNECTIONS: return kNetConnectionsPayloadSize;
    default: return -1;
    }
}

bool netFrameWellFormed(const NetFrame& frame)
{
    int minimum = netFrameMinimumLength(frame.type);
    return minimum >= 0 && frame.length >= minimum && frame.length <= kNetMaxPayload;
}

int netEncodeFrame(const NetFrame& frame, uint8_t* out, int outSize)
{
    if (frame.length < 0 || frame.length > kNetMaxPayload) return -1;
    int total = kNetFrameHeaderSize + frame.length;
    if (!out || outSize < total) return -1;
    // The length comes first, as the reader sizes the frame from its first two bytes. It counts
    // the payload only: a LOGIN with the text Bob has length 4 and takes 16 bytes in all.
    putInt16(out, frame.length);
    putInt16(out + 2, frame.type);
    std::memcpy(out + 4, frame.name, kNetNameFieldSize);
    std::memcpy(out + kNetFrameHeaderSize, frame.payload, static_cast<size_t>(frame.length));
    return total;
}

int netDecodeFrame(const uint8_t* data, int size, NetFrame* frame)
{
    if (!data || size < 2) return 0;
    int16_t length = getInt16(data);
    if (length < 0 || length > kNetMaxPayload) return -1;
    int total = kNetFrameHeaderSize + length;
    // Nothing is written to frame until all of it is there.
    if (size < total) return 0;
    frame->length = length;
    frame->type = getInt16(data + 2);
    std::memcpy(frame->name, data + 4, kNetNameFieldSize);
    std::memcpy(frame->payload, data + kNetFrameHeaderSize, static_cast<size_t>(length));
    return total;
}

bool netFrameEmpty(NetFrame* f, int type)
{
    begin(f, type, 0);
    return true;
}

bool netFrameText(NetFrame* f, int type, const char* text)
{
    int n = boundedLength(text, kNetMaxPayload);
    // 8191 characters is the longest text that leaves room for the ending zero.
    if (n >= kNetMaxPayload) return false;
    begin(f, type, n + 1);
    if (n) std::memcpy(f->payload, text, static_cast<size_t>(n));
    f->payload[n] = 0;
    return true;
}

bool netFrameInt(NetFrame* f, int type, int32_t value)
{
    begin(f, type, 4);
    putInt32(f->payload, value);
    return true;
}

bool netFrameIntPair(NetFrame* f, int type, int32_t a, int32_t b)
{
    begin(f, type, 8);
    putInt32(f->payload, a);
    putInt32(f->payload + 4, b);
    return true;
}

void netFrameSetNameField(NetFrame* f, const char* name)
{
    std::memset(f->name, 0, sizeof f->name);
    int n = boundedLength(name, kNetNameFieldSize);
    if (n) std::memcpy(f->name, name, static_cast<size_t>(n));
}

bool netFrameName(NetFrame* f, int32_t node, const char* name)
{
    // The node goes in first, because netFrameInt clears the name field.
    netFrameInt(f, NET_GETSET_NAME, node);
    netFrameSetNameField(f, name);
    return true;
}

bool netFrameIp(NetFrame* f, int32_t node, const char* address)
{
    int n = boundedLength(address, kNetMaxPayload);
    // Node number, text and ending zero share the payload, so the text can have 8187 bytes at
    // most.
    if (4 + n + 1 > kNetMaxPayload) return false;
    begin(f, NET_IP, 4 + n + 1);
    putInt32(f->payload, node);
    if (n) std::memcpy(f->payload + 4, address, static_cast<size_t>(n));
    f->payload[4 + n] = 0;
    return true;
}

bool netFrameConnections(NetFrame* f, const NetConnectionsTable& table)
{
    begin(f, NET_GETSET_CONNECTIONS, kNetConnectionsPayloadSize);
    // Clearing first is what ends each address text, as at most 15 of a slot's 16 bytes are
    // copied.
    std::memset(f->payload, 0, kNetConnectionsPayloadSize);
    putInt32(f->payload, table.count);
    for (int k = 0; k < kNetMaxNodes; k++) {
        int n = boundedLength(table.addresses[k], kNetAddressSlotSize - 1);
        std::memcpy(f->payload + 4 + k * kNetAddressSlotSize, table.addresses[k], static_cast<size_t>(n));
        // Node numbers follow the 1024 address bytes, from offset 1028; entry 2 lies at 1036. All
        // 64 go out, whatever the count.
        putInt32(f->payload + 4 + kNetMaxNodes * kNetAddressSlotSize + k * 4, table.nodeNumbers[k]);
    }
    return true;
}

bool netFrameData(NetFrame* f, int type, const uint8_t* name8, const void* data, int size)
{
    if (size < 0 || size > kNetMaxPayload || (size > 0 && !data)) return false;
    begin(f, type, size);
    if (name8) std::memcpy(f->name, name8, kNetNameFieldSize);
    if (size) std::memcpy(f->payload, data, static_cast<size_t>(size));
    return true;
}

bool netFrameDataFor(NetFrame* f, int type, const uint8_t* name8, int32_t node, const void* data, int size)
{
    // The limit is lowered by 4 rather than size raised, so a huge size cannot overflow the sum.
    if (size < 0 || size > kNetMaxPayload - 4 || (size > 0 && !data)) return false;
    begin(f, type, 4 + size);
    if (name8) std::memcpy(f->name, name8, kNetNameFieldSize);
    putInt32(f->payload, node);
    if (size) std::memcpy(f->payload + 4, data, static_cast<size_t>(size));
    return true;
}

bool netFrameReadInt(const NetFrame& f, int offset, int32_t* value)
{
    if (offset < 0 || f.length < 0 || f.length > kNetMaxPayload || offset + 4 > f.length) return false;
    *value = getInt32(f.payload + offset);
    return true;
}

bool netFrameReadNode(const NetFrame& f, int offset, bool allowNone, int32_t* node)
{
    int32_t v;
    if (!netFrameReadInt(f, offset, &v)) return false;
    // An accepted number can index a table of kNetMaxNodes entries unless it is -1; a refused one
    // leaves the caller's node unchanged.
    if (!((v >= 0 && v < kNetMaxNodes) || (allowNone && v == -1))) return false;
    *node = v;
    return true;
}

bool netFrameReadText(const NetFrame& f, int offset, char* out, int outSize)
{
    if (!out || outSize <= 0) return false;
    // Done before the checks, so a refused read still leaves an ended text.
    out[0] = 0;
    // An offset equal to the length is allowed and gives an empty text.
    if (offset < 0 || f.length < 0 || f.length > kNetMaxPayload || offset > f.length) return false;
    int available = f.length - offset;
    int limit = available < outSize - 1 ? available : outSize - 1;
    int n = boundedLength(reinterpret_cast<const char*>(f.payload + offset), limit);
    std::memcpy(out, f.payload + offset, static_cast<size_t>(n));
    out[n] = 0;
    return true;
}

void netFrameReadName(const NetFrame& f, char out[kNetNameFieldSize + 1])
{
    int n = boundedLength(reinterpret_cast<const char*>(f.name), kNetNameFieldSize);
    std::memcpy(out, f.name, static_cast<size_t>(n));
    out[n] = 0;
}

bool netFrameReadConnections(const NetFrame& f, NetConnectionsTable* table)
{
    if (f.length < kNetConnectionsPayloadSize || f.length > kNetMaxPayload) return false;
    int32_t count = getInt32(f.payload);
    // Only the count is brought into range; node numbers are passed on as sent.
    table->count = count < 0 ? 0 : (count > kNetMaxNodes ? kNetMaxNodes : count);
    for (int k = 0; k < kNetMaxNodes; k++) {
        const uint8_t* text = f.payload + 4 + k * kNetAddressSlotSize;
        int n = boundedLength(reinterpret_cast<const char*>(text), kNetAddressSlotSize - 1);
        std::memset(table->addresses[k], 0, kNetAddressSlotSize);
        std::memcpy(table->addresses[k], text, static_cast<size_t>(n));
        table->nodeNumbers[k] = getInt32(f.payload + 4 + kNetMaxNodes * kNetAddressSlotSize + k * 4);
    }
    return true;
}

void netFrameReaderReset(NetFrameReader* r)
{
    r->have = 0;
    r->broken = false;
}

int netFrameReaderWanted(const NetFrameReader& r)
{
    if (r.broken) return 0;
    if (r.have < 2) return 2 - r.have;
    int16_t length = getInt16(r.buffer);
    // Zero also stands for a keep-alive and a bad length, so it means a finished frame only once
    // netFrameReaderPush has ruled those out.
    if (length == kNetKeepAlive) return 0;
    if (length < 0 || length > kNetMaxPayload) return 0;
    return kNetFrameHeaderSize + length - r.have;
}

NetReadResult netFrameReaderPush(NetFrameReader* r, const uint8_t* data, int size, int* used, NetFrame* frame)
{
    *used = 0;
    if (r->broken) return NET_READ_MALFORMED;
    if (!data || size <= 0) return NET_READ_MORE;
    while (*used < size) {
        if (r->have < 2) {
            // The first two bytes are taken singly, because they decide between keep-alive, frame
            // and error. The pair 0x66 0xFD is thus a keep-alive only where a unit begins, not
            // inside a payload.
            r->buffer[r->have++] = data[(*used)++];
            if (r->have < 2) continue;
            int16_t length = getInt16(r->buffer);
            if (length == kNetKeepAlive) {
                r->have = 0;
                return NET_READ_KEEPALIVE;
            }
            if (length < 0 || length > kNetMaxPayload) {
                // After a bad length there is no telling where the next unit starts, so the stream
                // is given up until netFrameReaderReset.
                r->broken = true;
                return NET_READ_MALFORMED;
            }
            continue;
        }
        int need = netFrameReaderWanted(*r);
        // Taking no more than needed stays inside the buffer and leaves the next unit's bytes to
        // the caller, who must push the rest from *used on.
        int take = size - *used < need ? size - *used : need;
        std::memcpy(r->buffer + r->have, data + *used, static_cast<size_t>(take));
        r->have += take;
        *used += take;
        if (netFrameReaderWanted(*r) == 0) {
            netDecodeFrame(r->buffer, r->have, frame);
            r->have = 0;
            return NET_READ_FRAME;
        }
    }
    return NET_READ_MORE;
}
