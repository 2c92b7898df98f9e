// Feeds arbitrary bytes to the session frame reassembly in varying splits, then
// runs every reader over each frame it produces.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "net/net_frame.h"

// Drives one reassembler with fixed-size chunks until the input ends or is malformed; each
// finished frame must survive an encode and decode round trip before the field readers run on it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static NetFrameReader reader;
    static NetFrame frame;
    static uint8_t encoded[kNetMaxFrameSize];
    // The reader is static and keeps partial frames between calls, so without this reset a result
    // would depend on earlier inputs.
    netFrameReaderReset(&reader);
    if (size == 0) return 0;
    // Gives 1 to 17 bytes; a first byte of 20 gives 1 + 3 = 4.
    int split = 1 + data[0] % 17;  // the first byte picks the read size
    const uint8_t* p = data + 1;
    int left = static_cast<int>(size - 1);
    while (left > 0) {
        int chunk = left < split ? left : split;
        int used = 0;
        NetReadResult r = netFrameReaderPush(&reader, p, chunk, &used, &frame);
        if (r == NET_READ_MALFORMED) break;
        // A push that consumed nothing would loop here forever; one that stops short is fine, as
        // the rest is offered again.
        if (used <= 0 || used > chunk) __builtin_trap();
        p += used;
        left -= used;
        if (r != NET_READ_FRAME) continue;
        if (frame.length < 0 || frame.length > kNetMaxPayload) __builtin_trap();
        int n = netEncodeFrame(frame, encoded, sizeof encoded);
        NetFrame back;
        // Compares lengths only, not the payload bytes.
        if (n != kNetFrameHeaderSize + frame.length || netDecodeFrame(encoded, n, &back) != n) __builtin_trap();
        if (!netFrameWellFormed(frame)) continue;
        int32_t v;
        char text[kNetTextSize];
        char name[kNetNameFieldSize + 1];
        NetConnectionsTable table;
        netFrameReadNode(frame, 0, true, &v);
        netFrameReadNode(frame, 4, false, &v);
        netFrameReadText(frame, 0, text, sizeof text);
        netFrameReadText(frame, 4, text, sizeof text);
        if (std::strlen(text) >= sizeof text) __builtin_trap();
        netFrameReadName(frame, name);
        // The table is uninitialised, so its count is checked only after a successful read.
        if (frame.type == NET_GETSET_CONNECTIONS && netFrameReadConnections(frame, &table))
            if (table.count < 0 || table.count > kNetMaxNodes) __builtin_trap();
    }
    return 0;
}
