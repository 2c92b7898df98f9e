// Wire format: golden frame bytes, both directions, reassembly in any split.
#include "net/net_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Encodes into a buffer of the largest frame size, then trims it to the returned length. A refused
// frame (negative return) records a failure and gives an empty vector, so resize never gets a
// negative count. The check is an EXPECT because a fatal ASSERT cannot be used in a function that
// returns a value.
std::vector<uint8_t> encode(const NetFrame& f)
{
    std::vector<uint8_t> out(kNetMaxFrameSize);
    int n = netEncodeFrame(f, out.data(), static_cast<int>(out.size()));
    EXPECT_GE(n, 0);
    out.resize(n < 0 ? 0 : n);
    return out;
}

std::vector<uint8_t> zeros(int n) { return std::vector<uint8_t>(n, 0); }

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> r;
    for (auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

TEST(NetFrame, GoldenBytes)
{
    // One frame is reused for all cases: encode copies the bytes out before the next builder
    // overwrites it.
    NetFrame f;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;

    netFrameText(&f, NET_LOGIN, "");
    cases.push_back({"LOGIN empty host", encode(f)});
    netFrameIntPair(&f, NET_GETSET_CONNECTION_NUMBER, 1, 0);
    cases.push_back({"GETSET_CONNECTION_NUMBER", encode(f)});
    netFrameName(&f, 1, "SNET");
    cases.push_back({"GETSET_NAME", encode(f)});
    netFrameIp(&f, 1, "127.0.0.1");
    cases.push_back({"IP", encode(f)});
    // Item layout: kind at 0, count at 4, a 16-byte name at 8 and the value at 24, all integers
    // little-endian. The bytes not listed are zero, so setting item[24] alone makes the value 42.
    uint8_t item[28] = {0, 0, 0, 0, 1, 0, 0, 0, 's', 'c', 'o', 'r', 'e'};
    item[24] = 42;
    const uint8_t snet[8] = {'S', 'N', 'E', 'T', 0, 0, 0, 0};
    netFrameData(&f, NET_MSG_DATAS_CSC, snet, item, sizeof item);
    cases.push_back({"MSG/DATAS_CSC int item", encode(f)});

    // A frame is a 12-byte header (16-bit length, 16-bit type, 8 name bytes) followed by the
    // payload; the length counts the payload only. The IP case has 0x0E = 14: a 4-byte number,
    // nine characters and the ending zero. An empty host still has length 1, for its zero.
    std::vector<std::vector<uint8_t>> expected = {
        cat({{0x01, 0x00, 0x01, 0x00}, zeros(8), {0x00}}),
        cat({{0x08, 0x00, 0x07, 0x00}, zeros(8), {1, 0, 0, 0, 0, 0, 0, 0}}),
        {0x04, 0x00, 0x08, 0x00, 0x53, 0x4E, 0x45, 0x54, 0, 0, 0, 0, 1, 0, 0, 0},
        cat({{0x0E, 0x00, 0x14, 0x00},
             zeros(8),
             {1, 0, 0, 0, 0x31, 0x32, 0x37, 0x2E, 0x30, 0x2E, 0x30, 0x2E, 0x31, 0x00}}),
        cat({{0x1C, 0x00, 0x02, 0x00, 0x53, 0x4E, 0x45, 0x54, 0, 0, 0, 0},
             {0, 0, 0, 0, 1, 0, 0, 0, 0x73, 0x63, 0x6F, 0x72, 0x65},
             zeros(11),
             {0x2A, 0, 0, 0}}),
    };
    // Must be fatal, since the loop indexes expected by the positions in cases.
    ASSERT_EQ(cases.size(), expected.size());
    for (size_t i = 0; i < cases.size(); i++) EXPECT_EQ(cases[i].bytes, expected[i]) << cases[i].what;
    EXPECT_EQ(cases[4].bytes.size(), 40u);
    // The bytes 0x66 0xFD join to 0xFD66 = 64870 as an int; only the cast to 16 bits turns that
    // into -666, a value no real payload length can have.
    EXPECT_EQ(static_cast<int16_t>(kNetKeepAliveBytes[0] | kNetKeepAliveBytes[1] << 8), kNetKeepAlive);
}

TEST(NetFrame, LengthsFixedByType)
{
    NetFrame f;
    struct Case {
        bool built;
        int type;
        int length;
    };
    NetConnectionsTable table;
    table.count = 3;
    std::strcpy(table.addresses[0], "127.0.0.2");
    Case cases[] = {
        {netFrameEmpty(&f, NET_LOGOUT), NET_LOGOUT, 0},
        {netFrameEmpty(&f, NET_REQUEST_NAMES), NET_REQUEST_NAMES, 0},
        {netFrameEmpty(&f, NET_ALL_CONNECTED), NET_ALL_CONNECTED, 0},
        {netFrameEmpty(&f, NET_WAIT_MESSAGE), NET_WAIT_MESSAGE, 0},
        {netFrameText(&f, NET_NEWSERVER, "127.0.0.5"), NET_NEWSERVER, 10},
        {netFrameInt(&f, NET_DISABLING, -1), NET_DISABLING, 4},
        {netFrameIntPair(&f, NET_RE_LOGIN, -1, 3), NET_RE_LOGIN, 8},
        {netFrameIp(&f, 3, "192.168.1.2"), NET_IP, 16},
        {netFrameConnections(&f, table), NET_GETSET_CONNECTIONS, 1284},
        {netFrameDataFor(&f, NET_MSGTO, nullptr, 2, "abc", 3), NET_MSGTO, 7},
    };
    for (auto& c : cases) EXPECT_TRUE(c.built);
    // Re-build each and check the encoded size.
    netFrameIp(&f, 3, "192.168.1.2");
    EXPECT_EQ(encode(f).size(), 28u);
    netFrameConnections(&f, table);
    // 12 header bytes plus 1284, although the table holds just three connections.
    EXPECT_EQ(encode(f).size(), 1296u);
    netFrameEmpty(&f, NET_LOGOUT);
    EXPECT_EQ(encode(f).size(), 12u);
    for (auto& c : cases) {
        // Only type and length are set, so this checks that the length alone is acceptable for the
        // type.
        NetFrame g;
        g.type = static_cast<int16_t>(c.type);
        g.length = static_cast<int16_t>(c.length);
        EXPECT_TRUE(netFrameWellFormed(g)) << c.type;
    }
}

TEST(NetFrame, DecodeEveryTypeRoundTrip)
{
    for (int type = 1; type <= 20; type++) {
        NetFrame f;
        int minimum = netFrameMinimumLength(type);
        ASSERT_GE(minimum, 0);
        // Five bytes over the minimum show that a longer payload is kept whole and still counts as
        // well formed.
        std::vector<uint8_t> data(minimum + 5);
        for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7 + type);
        // Fills all eight bytes with no ending zero, so it has to be compared with memcmp rather
        // than as a string.
        const uint8_t name[8] = {'N', 'O', 'D', 'E', 'X', 'Y', 'Z', 'W'};
        ASSERT_TRUE(netFrameData(&f, type, name, data.data(), static_cast<int>(data.size())));
        std::vector<uint8_t> bytes = encode(f);
        NetFrame g;
        // Decoding returns the number of bytes it consumed, which here must be the whole buffer.
        ASSERT_EQ(netDecodeFrame(bytes.data(), static_cast<int>(bytes.size()), &g), static_cast<int>(bytes.size()));
        EXPECT_EQ(g.type, type);
        EXPECT_EQ(g.length, f.length);
        EXPECT_EQ(0, std::memcmp(g.name, name, 8));
        EXPECT_EQ(0, std::memcmp(g.payload, data.data(), data.size()));
        EXPECT_TRUE(netFrameWellFormed(g));
        EXPECT_STRNE(netMessageTypeName(type), "");
    }
    EXPECT_STREQ(netMessageTypeName(17), "WAIT MESSAGE");
    EXPECT_STREQ(netMessageTypeName(18), "MSG EXCEPT");
    EXPECT_STREQ(netMessageTypeName(21), "");
}

TEST(NetFrame, ReadersRangeCheck)
{
    NetFrame f;
    int32_t node = 99;
    struct Case {
        int32_t value;
        bool allowNone;
        bool ok;
    };
    // Node numbers run from 0 to 63. -1 passes only when allowNone is set, and -2 is refused even
    // then.
    Case cases[] = {{0, false, true}, {63, false, true}, {64, false, false},       {-1, false, false},
                    {-1, true, true}, {-2, true, false}, {0x7FFFFFFF, true, false}};
    for (auto& c : cases) {
        netFrameInt(&f, NET_GETSET_STATUS, c.value);
        EXPECT_EQ(netFrameReadNode(f, 0, c.allowNone, &node), c.ok) << c.value;
    }
    netFrameEmpty(&f, NET_MSGTO);  // MSGTO too short for its node number
    EXPECT_FALSE(netFrameReadNode(f, 0, false, &node));
    EXPECT_FALSE(netFrameWellFormed(f));

    // Texts: bounded by the payload and the output, always ended.
    NetFrame t;
    // Set by hand to get a text with no ending zero. The output size is the tighter limit here:
    // 128 bytes hold 127 characters and the zero the reader adds.
    t.type = NET_LOGIN;
    t.length = 300;
    std::memset(t.payload, 'A', sizeof t.payload);  // no zero byte within the length
    char out[128];
    ASSERT_TRUE(netFrameReadText(t, 0, out, sizeof out));
    EXPECT_EQ(std::strlen(out), 127u);
    // Now the payload length is the tighter limit: the 'A' bytes go on past it, but just five may
    // be read.
    t.length = 5;
    ASSERT_TRUE(netFrameReadText(t, 0, out, sizeof out));
    EXPECT_STREQ(out, "AAAAA");
    // An offset beyond the length is a failure, not an empty text.
    EXPECT_FALSE(netFrameReadText(t, 6, out, sizeof out));

    // Name field: at most 8 characters; long names are cut without an ending zero.
    char name[9];
    netFrameName(&f, 2, "LONGPLAYERNAME");
    EXPECT_EQ(0, std::memcmp(f.name, "LONGPLAY", 8));
    netFrameReadName(f, name);
    EXPECT_STREQ(name, "LONGPLAY");
    // The same frame still holds "LONGPLAY", so this also proves that a shorter name clears the
    // bytes after it.
    netFrameName(&f, 2, "SNET");
    EXPECT_EQ(0, std::memcmp(f.name, "SNET\0\0\0\0", 8));

    // GETSET_CONNECTIONS: count clamped, texts ended.
    NetFrame c;
    NetConnectionsTable table;
    netFrameConnections(&c, table);
    // Overwrites the little-endian count at the start of the payload with a value far above the 64
    // entries a table can report.
    c.payload[0] = 0xFF;
    c.payload[1] = 0xFF;
    c.payload[2] = 0;
    c.payload[3] = 0;  // 65,535
    // Fills the 16 bytes after the count without a zero; the reader must give up the last
    // character to end the text, hence 15 below.
    std::memset(c.payload + 4, 'x', 16);
    NetConnectionsTable back;
    ASSERT_TRUE(netFrameReadConnections(c, &back));
    EXPECT_EQ(back.count, 64);
    EXPECT_EQ(std::strlen(back.addresses[0]), 15u);
    // Much shorter than the 1284 bytes of this type, so the read fails instead of returning part
    // of a table.
    c.length = 100;
    EXPECT_FALSE(netFrameReadConnections(c, &back));
}

TEST(NetFrame, EncodeRefusesBadLengths)
{
    NetFrame f;
    uint8_t out[kNetMaxFrameSize];
    f.length = -3;
    EXPECT_EQ(netEncodeFrame(f, out, sizeof out), -1);
    f.length = 8193;
    EXPECT_EQ(netEncodeFrame(f, out, sizeof out), -1);
    // A valid length, but the frame needs 12 + 100 bytes and the caller offers 50: the output size
    // is checked apart from the length range.
    f.length = 100;
    EXPECT_EQ(netEncodeFrame(f, out, 50), -1);
    std::vector<char> big(8192, 'a');
    // The vector holds one byte fewer than the size passed, so the builder has to refuse before it
    // reads the data.
    EXPECT_FALSE(netFrameData(&f, NET_MSG, nullptr, big.data(), 8193));
    EXPECT_TRUE(netFrameData(&f, NET_MSG, nullptr, big.data(), 8192));
    EXPECT_EQ(netEncodeFrame(f, out, sizeof out), 8204);
    // The node number takes 4 payload bytes, so 8189 + 4 = 8193 is one too many; 8188 data bytes
    // would be the most that fit.
    EXPECT_FALSE(netFrameDataFor(&f, NET_MSG_EXCEPT, nullptr, 0, big.data(), 8189));
    big.push_back(0);
    EXPECT_FALSE(netFrameText(&f, NET_LOGIN, big.data()));  // 8,192 characters + zero
}

// A stream of keep-alives and frames, fed in many different splits.
struct Stream {
    std::vector<uint8_t> bytes;
    std::vector<std::vector<uint8_t>> frames;  // encoded frames, in order
    int keepAlives = 0;
};

// Puts keep-alives at the start, back to back in the middle and at the end, around a 12-byte, a
// 26-byte, an 8204-byte and another 12-byte frame: 8262 bytes in all. The helpers append to the
// stream and to the expected results together, so the two cannot drift apart.
Stream makeStream()
{
    Stream s;
    NetFrame f;
    auto addFrame = [&](const NetFrame& fr) {
        auto b = encode(fr);
        s.frames.push_back(b);
        s.bytes.insert(s.bytes.end(), b.begin(), b.end());
    };
    auto addKeepAlive = [&] {
        s.bytes.push_back(0x66);
        s.bytes.push_back(0xFD);
        s.keepAlives++;
    };
    addKeepAlive();
    netFrameEmpty(&f, NET_LOGOUT);
    addFrame(f);
    netFrameIp(&f, 3, "127.0.0.1");
    addFrame(f);
    addKeepAlive();
    addKeepAlive();
    std::vector<uint8_t> big(8192);
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<uint8_t>(i * 31);
    netFrameData(&f, NET_DATAS, nullptr, big.data(), 8192);
    addFrame(f);
    netFrameEmpty(&f, NET_ALL_CONNECTED);
    addFrame(f);
    addKeepAlive();
    return s;
}

// Pushes the stream through one reader in chunks whose sizes cycle through splits, then compares
// the units that came out with those put in. splits must not be empty, as its size is the divisor.
void feed(const Stream& s, const std::vector<int>& splits)
{
    NetFrameReader reader;
    NetFrame frame;
    size_t pos = 0, split = 0;
    int keepAlives = 0;
    std::vector<std::vector<uint8_t>> got;
    while (pos < s.bytes.size()) {
        int chunk = splits[split++ % splits.size()];
        // Cuts the last chunk at the end of the stream; with {100000} the whole stream becomes a
        // single chunk.
        if (chunk > static_cast<int>(s.bytes.size() - pos)) chunk = static_cast<int>(s.bytes.size() - pos);
        const uint8_t* p = s.bytes.data() + pos;
        int left = chunk;
        // A push returns after at most one unit, so a chunk that holds several needs several
        // pushes.
        while (left > 0) {
            int used = 0;
            NetReadResult r = netFrameReaderPush(&reader, p, left, &used, &frame);
            ASSERT_NE(r, NET_READ_MALFORMED);
            // A push that used nothing would leave this loop running forever.
            ASSERT_GT(used, 0);
            p += used;
            left -= used;
            if (r == NET_READ_KEEPALIVE) keepAlives++;
            // Encoded at once, because the next push may overwrite the frame.
            if (r == NET_READ_FRAME) got.push_back(encode(frame));
        }
        pos += chunk;
    }
    EXPECT_EQ(keepAlives, s.keepAlives);
    EXPECT_EQ(got, s.frames);
    // No partly read unit may be left behind.
    EXPECT_EQ(reader.have, 0);
}

TEST(NetFrameReader, AnySplitGivesTheSameUnits)
{
    Stream s = makeStream();
    // Size 1 cuts every length field in two, 13 is one more than a header, and 4096 breaks the
    // large frame in the middle of its payload.
    std::vector<std::vector<int>> splits = {{1}, {2}, {3}, {5, 1, 11}, {13}, {7, 4096}, {100000}};
    for (auto& sp : splits) {
        SCOPED_TRACE(sp[0]);
        feed(s, sp);
    }
}

TEST(NetFrameReader, WantedNeverAsksPastTheUnit)
{
    NetFrameReader r;
    // Two bytes are enough to tell a keep-alive from a frame length.
    EXPECT_EQ(netFrameReaderWanted(r), 2);
    NetFrame f, out;
    netFrameIp(&f, 1, "127.0.0.1");
    auto b = encode(f);
    int used;
    EXPECT_EQ(netFrameReaderPush(&r, b.data(), 1, &used, &out), NET_READ_MORE);
    EXPECT_EQ(netFrameReaderWanted(r), 1);
    EXPECT_EQ(netFrameReaderPush(&r, b.data() + 1, 1, &used, &out), NET_READ_MORE);
    // With the length known, the reader asks for exactly the rest: 26 - 2 = 24 bytes. A caller
    // that reads no more than this never takes bytes of the next unit.
    EXPECT_EQ(netFrameReaderWanted(r), static_cast<int>(b.size()) - 2);
}

TEST(NetFrameReader, OutOfRangeLengthsAreMalformed)
{
    struct Case {
        uint8_t lo, hi;
        NetReadResult result;
    };
    Case cases[] = {
        {0x66, 0xFD, NET_READ_KEEPALIVE},  // -666
        {0x01, 0x20, NET_READ_MALFORMED},  // 8,193
        {0xFF, 0x7F, NET_READ_MALFORMED},  // 32,767
        {0xFF, 0xFF, NET_READ_MALFORMED},  // -1
        {0x67, 0xFD, NET_READ_MALFORMED},  // -665
        {0x00, 0x20, NET_READ_MORE},       // 8,192: waits for the rest
    };
    for (auto& c : cases) {
        // A new reader for each case, since a malformed length stays in effect for the reader that
        // saw it.
        NetFrameReader r;
        NetFrame out;
        uint8_t header[12] = {c.lo, c.hi, 1, 0};
        int used;
        EXPECT_EQ(netFrameReaderPush(&r, header, sizeof header, &used, &out), c.result)
            << int(c.lo) << " " << int(c.hi);
        if (c.result == NET_READ_MALFORMED) {
            // The error is sticky: the second push consumes nothing and the reader wants no more
            // bytes.
            EXPECT_EQ(netFrameReaderPush(&r, header, sizeof header, &used, &out), NET_READ_MALFORMED);
            EXPECT_EQ(used, 0);
            EXPECT_EQ(netFrameReaderWanted(r), 0);
            NetFrame g;
            EXPECT_EQ(netDecodeFrame(header, sizeof header, &g), -1);
        }
    }
}

}  // namespace
