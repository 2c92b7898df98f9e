// HTTP/1.0 GET requests, reply parsing and downloads.
#include "net/net_http.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/net_common.h"
#include "platform/socket.h"

// Builds HTTP/1.0 GET requests, sends each over a connection of its own, and turns the replies
// into text rows or a downloaded block. webHttpGet and webRequestBasic both go through exchange,
// which leaves the reply in the shared webReplyBuffer; webParseReply and webParseLobbyReply then
// read it from there, so they must run before another request replaces it. httpDownload leaves
// that buffer alone and collects headers and body in a local vector, with httpParseReplyHead
// telling it where the body starts and how long it is. The shared buffers have no lock, so callers
// must not run a request and a parse at the same time.
char webReplyBuffer[kWebReplySize];
char webPublicAddress[kWebLineSize];
char webLastHost[kWebTextSize];
char webLastPath[kWebTextSize];

namespace {

using Clock = std::chrono::steady_clock;

// A null text is stored as an empty string, and a text that is too long is cut so that the ending
// zero always fits.
void copyText(char* out, int outSize, const char* text)
{
    if (!out || outSize <= 0) return;
    std::snprintf(out, static_cast<size_t>(outSize), "%s", text ? text : "");
}

// A host name goes into the request line as it is, so it may hold no byte that would
// change the line's meaning.
bool hostIsSafe(const char* host)
{
    if (!host || !*host || std::strlen(host) > 255) return false;
    // Bytes are read as unsigned so that those from 0x80 up compare as large values and are
    // refused, not taken for negative ones.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(host); *p; p++)
        if (*p <= 0x20 || *p >= 0x7F || *p == '/' || *p == '?' || *p == '#' || *p == '@' || *p == '\\') return false;
    return true;
}

// Paths and script queries keep their own structure ('/', '&', '=', '%'); only bytes
// that cannot stand in a request line are encoded.
std::string encodeUnsafe(const char* text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; p++) {
        // '%' passes unchanged, so text that is already encoded is not encoded twice: "a b%20#"
        // becomes "a%20b%20%23". A CR or LF turns into an escape and cannot end the request line
        // early.
        if (*p <= 0x20 || *p >= 0x7F || *p == '#') {
            out += '%';
            out += hex[*p >> 4];
            out += hex[*p & 15];
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out;
}

// Never negative. Less than a whole millisecond rounds down to 0, which the callers take as time
// up.
int remainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The look-up and the connect have their own time-outs and are not cut short by the caller's
// deadline, although the time they take counts against it. The caller owns the returned socket and
// must close it.
PlatformSocket openConnection(const char* host)
{
    uint32_t address;
    if (socketResolve(host, &address, 1, kNetLookupTimeoutMs) != 1) return kNoSocket;
    PlatformSocket s = socketOpenTcp();
    if (s == kNoSocket) return kNoSocket;
    if (!socketConnect(s, address, netHttpPort(), kNetConnectTimeoutMs)) {
        socketClose(s);
        return kNoSocket;
    }
    return s;
}

// One send may take only part of the text: of 1,000 bytes it may accept 600, and the next pass
// offers the other 400. The deadline is checked before each send.
bool sendAll(PlatformSocket s, const std::string& text, Clock::time_point deadline)
{
    size_t sent = 0;
    while (sent < text.size()) {
        if (remainingMs(deadline) == 0) return false;
        int n = socketSend(s, text.data() + sent, static_cast<int>(text.size() - sent));
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads until the peer closes, `limit` bytes arrived, `enough` says so, or the time
// is up. Returns false only when the connection failed before any byte arrived.
template <typename Enough>
bool receiveUntil(PlatformSocket s, std::vector<uint8_t>* data, size_t limit, Clock::time_point deadline, Enough enough)
{
    uint8_t chunk[16384];
    // `enough` is asked before waiting, so a finished header block never costs another wait. Bytes
    // already in `data` count towards `limit`, which lets httpDownload continue with the same
    // vector for the body.
    while (data->size() < limit && !enough(*data)) {
        int wait = remainingMs(deadline);
        if (wait == 0 || socketWaitReadable(s, wait) != 1) break;
        // Asking for no more than the remaining room keeps `data` from passing `limit`: with
        // 60,000 of 65,535 bytes held, at most 5,535 are requested.
        size_t want = limit - data->size();
        int n = socketReceive(s, chunk, static_cast<int>(want < sizeof chunk ? want : sizeof chunk));
        // Nothing to read after all; the loop waits again with whatever time is left.
        if (n == -2) continue;
        // A connection that breaks after some bytes still counts as a reply, and the part that
        // arrived is kept.
        if (n < 0) return !data->empty();
        if (n == 0) break;
        data->insert(data->end(), chunk, chunk + n);
    }
    return true;
}

int exchange(const char* host, const std::string& request)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(kWebExchangeTimeoutMs);
    PlatformSocket s = openConnection(host);
    if (s == kNoSocket) return 0;
    if (!sendAll(s, request, deadline)) {
        socketClose(s);
        return 0;
    }
    // Cleared only once the request has gone out, so a failed connect or send leaves the previous
    // reply in place. The clearing also supplies the ending zero, because at most kWebReplySize -
    // 1 bytes are copied in.
    std::memset(webReplyBuffer, 0, sizeof webReplyBuffer);
    std::vector<uint8_t> reply;
    reply.reserve(4096);
    bool ok = receiveUntil(s, &reply, kWebReplySize - 1, deadline, [](const std::vector<uint8_t>&) { return false; });
    socketClose(s);
    if (!reply.empty()) std::memcpy(webReplyBuffer, reply.data(), reply.size());
    return ok ? 1 : 0;
}

// One line from `pos`: up to the next CR, LF or zero byte, cut to kWebLineSize - 1
// characters; the run of CR and LF after it is skipped. False at the end of the text.
bool nextLine(const char* text, int size, int* pos, char* line)
{
    int p = *pos;
    if (p >= size || text[p] == 0) return false;
    int n = 0;
    while (p < size && text[p] != 0 && text[p] != '\r' && text[p] != '\n') {
        // Characters that no longer fit are skipped, not left for the next call, so an overlong
        // line still counts as one line.
        if (n < kWebLineSize - 1) line[n++] = text[p];
        p++;
    }
    line[n] = 0;
    while (p < size && (text[p] == '\r' || text[p] == '\n')) p++;
    *pos = p;
    return true;
}

// Fills fixed-width slots in the caller's memory. With 100 bytes and a width of 32, three rows fit
// at offsets 0, 32 and 64, and the last 4 bytes stay unused. Slots that get no row are not
// touched, so the caller must go by `count`.
struct RowWriter {
    char* rows;
    int capacity;  // rows that fit
    int width;
    int count = 0;
    void store(const char* line)
    {
        if (count >= capacity) return;  // rows beyond the variable are dropped
        int n = static_cast<int>(std::strlen(line));
        // One byte of each slot is kept for the ending zero.
        if (n > width - 1) n = width - 1;
        char* slot = rows + static_cast<size_t>(count) * static_cast<size_t>(width);
        std::memcpy(slot, line, static_cast<size_t>(n));
        slot[n] = 0;
        count++;
    }
};

// A length search that never reads past `size`, for texts that may have no ending zero.
int textSize(const char* reply, int size)
{
    const void* end = std::memchr(reply, 0, static_cast<size_t>(size));
    return end ? static_cast<int>(static_cast<const char*>(end) - reply) : size;
}

int parse(const char* reply, int size, const char* tag, char* rows, int rowsSize, int rowWidth, char* publicAddress,
          int publicSize)
{
    if (!rows) return -1;
    if (!reply || size <= 0 || !tag || rowWidth <= 0 || rowsSize <= 0) return 0;
    size = textSize(reply, size);
    RowWriter writer{rows, rowsSize / rowWidth, rowWidth};
    char line[kWebLineSize];
    int pos = 0;
    bool started = false;
    if (!nextLine(reply, size, &pos, line)) return 0;
    do {
        // Storing comes before the tag test, so the first tag line itself never becomes a row.
        if (started) writer.store(line);
        if (std::strcmp(line, tag) == 0) {
            started = true;
            if (publicAddress) {
                char address[kWebLineSize];
                // Reading the address here moves `pos` past it, which keeps it out of the rows.
                // When the reply ends at the tag, the address becomes empty.
                if (!nextLine(reply, size, &pos, address)) address[0] = 0;
                copyText(publicAddress, publicSize, address);
            }
        }
    } while (nextLine(reply, size, &pos, line));
    return writer.count;
}

// Folds only the letters A to Z, so the result does not depend on the locale. Text that ends
// before `word` does is no match.
bool startsWithNoCase(const uint8_t* p, const uint8_t* end, const char* word)
{
    for (; *word; word++, p++) {
        if (p >= end) return false;
        int a = *p, b = static_cast<unsigned char>(*word);
        if (a >= 'A' && a <= 'Z') a += 32;
        if (b >= 'A' && b <= 'Z') b += 32;
        if (a != b) return false;
    }
    return true;
}

}  // namespace

int webHttpGet(const char* host, const char* path, const char* query)
{
    // Both texts are recorded before the host is checked, so they also describe a request that was
    // refused.
    copyText(webLastHost, sizeof webLastHost, host);
    copyText(webLastPath, sizeof webLastPath, path);
    if (!hostIsSafe(host)) return 0;
    if (!socketStartup()) return 0;
    // The '?' is sent even when the query is empty.
    std::string request =
        "GET http://" + std::string(host) + "/" + encodeUnsafe(path) + "?" + encodeUnsafe(query) + " HTTP/1.0\r\n\r\n";
    int result = exchange(host, request);
    socketCleanup();
    return result;
}

// The message goes out unencoded and with nothing added, so it must bring its own line ends and
// closing empty line. `host` only chooses where to connect, and webLastHost and webLastPath keep
// their values.
int webRequestBasic(const char* host, const char* message)
{
    if (!hostIsSafe(host) || !message) return 0;
    if (!socketStartup()) return 0;
    std::string request(message, strnlen(message, kWebReplySize));
    int result = exchange(host, request);
    socketCleanup();
    return result;
}

bool webPercentEncode(const char* value, char* out, int outSize)
{
    static const char hex[] = "0123456789ABCDEF";
    if (!out || outSize <= 0) return false;
    int n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value ? value : ""); *p; p++) {
        bool plain = (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '-' ||
                     *p == '_' || *p == '.' || *p == '~';
        int need = plain ? 1 : 3;
        // The whole escape must fit before any of it is written, so a cut result never ends inside
        // one. "a b" needs 6 bytes for "a%20b" and its zero; with 5, `out` holds "a%20" and the
        // result is false.
        if (n + need > outSize - 1) {
            out[n] = 0;
            return false;
        }
        if (plain) {
            out[n++] = static_cast<char>(*p);
        } else {
            out[n++] = '%';
            out[n++] = hex[*p >> 4];
            out[n++] = hex[*p & 15];
        }
    }
    out[n] = 0;
    return true;
}

// The encoded name keeps its form when the query is passed to webHttpGet, because encodeUnsafe
// leaves '%' alone.
bool webLobbyQuery(int kind, const char* username, char* out, int outSize)
{
    static const char* const formats[4] = {
        "SETIP=1&GETIPS=1&DELIP=0&CREATE=0&NAME=%s", "SETIP=1&GETIPS=1&DELIP=0&CREATE=1&NAME=%s",
        "SETIP=0&GETIPS=1&DELIP=0&CREATE=0&NAME=%s", "SETIP=0&GETIPS=0&DELIP=1&CREATE=0&NAME=%s"};
    if (kind < 0 || kind > 3 || !out || outSize <= 0) return false;
    // Room for 256 bytes that all become three-character escapes, plus the zero. A name that
    // encodes to more than 768 characters makes the call fail.
    char name[3 * 256 + 1];
    if (!webPercentEncode(kind == 2 ? "WWW" : username, name, sizeof name)) return false;
    int n = std::snprintf(out, static_cast<size_t>(outSize), formats[kind], name);
    // snprintf returns the length the full text needs, so a value equal to outSize already means
    // that the last character was cut.
    return n >= 0 && n < outSize;
}

int webParseLobbyText(const char* reply, int size, const char* tag, char* rows, int rowsSize, int rowWidth,
                      char* publicAddress, int publicSize)
{
    return parse(reply, size, tag, rows, rowsSize, rowWidth, publicAddress, publicSize);
}

int webParseReplyText(const char* reply, int size, const char* tag, char* rows, int rowsSize, int rowWidth)
{
    return parse(reply, size, tag, rows, rowsSize, rowWidth, nullptr, 0);
}

// Passing the full buffer size is enough, since parse stops at the zero byte that ends the reply.
int webParseLobbyReply(const char* tag, char* rows, int rowsSize, int rowWidth)
{
    return parse(webReplyBuffer, kWebReplySize, tag, rows, rowsSize, rowWidth, webPublicAddress,
                 sizeof webPublicAddress);
}

int webParseReply(const char* tag, char* rows, int rowsSize, int rowWidth)
{
    return parse(webReplyBuffer, kWebReplySize, tag, rows, rowsSize, rowWidth, nullptr, 0);
}

// Works on a reply that is still arriving and starts from the first byte on every call. For
// "HTTP/1.0 200 OK", "Content-Length: 5" and an empty line, each ended by CR LF, the lines take
// 17, 19 and 2 bytes, so bodyOffset is 38 and contentLength 5.
HttpReplyHead httpParseReplyHead(const uint8_t* data, int size)
{
    HttpReplyHead head;
    if (!data || size <= 0) return head;
    const uint8_t* end = data + size;
    const uint8_t* p = data;
    bool firstLine = true;
    while (p < end) {
        const uint8_t* eol = static_cast<const uint8_t*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!eol) break;  // the line has not fully arrived
        // A line may end in CR LF or in LF alone.
        const uint8_t* lineEnd = (eol > p && eol[-1] == '\r') ? eol - 1 : eol;
        if (lineEnd == p) {  // the empty line: the body follows
            head.bodyOffset = static_cast<int>(eol + 1 - data);
            break;
        }
        // The status line is never taken for a header, and once the length is -2 no later header
        // can make it valid again.
        if (!firstLine && head.contentLength != -2 && startsWithNoCase(p, lineEnd, "content-length")) {
            const uint8_t* q = p + 14;
            while (q < lineEnd && (*q == ' ' || *q == '\t')) q++;
            int64_t value = -2;
            if (q < lineEnd && *q == ':') {
                q++;
                while (q < lineEnd && (*q == ' ' || *q == '\t')) q++;
                int64_t v = 0;
                int digits = 0;
                // The loop stops as soon as the value passes the limit, so a long run of digits
                // cannot overflow: 67108864 is accepted, 67108865 ends as -2.
                while (q < lineEnd && *q >= '0' && *q <= '9' && v <= kHttpMaxDownload) {
                    v = v * 10 + (*q - '0');
                    q++;
                    digits++;
                }
                while (q < lineEnd && (*q == ' ' || *q == '\t')) q++;
                // Anything but blanks after the digits spoils the value, so "12 34" gives -2, as
                // does a header without digits.
                if (digits > 0 && q == lineEnd && v <= kHttpMaxDownload) value = v;
            }
            // Repeating the same length is accepted; 10 followed by 20 gives -2.
            if (head.contentLength >= 0 && value != head.contentLength) value = -2;  // two differing
            head.contentLength = value;
        }
        firstLine = false;
        p = eol + 1;
    }
    return head;
}

// Makes no socketStartup call of its own, unlike webHttpGet, so the sockets must already be
// started. One deadline covers sending, headers and body together.
uint8_t* httpDownload(const char* host, const char* path, int* size)
{
    if (!hostIsSafe(host) || !size) return nullptr;
    auto deadline = Clock::now() + std::chrono::milliseconds(kWebExchangeTimeoutMs);
    PlatformSocket s = openConnection(host);
    if (s == kNoSocket) return nullptr;
    std::string request = "GET http://" + std::string(host) + "/" + encodeUnsafe(path) + " HTTP/1.0\r\n\r\n";
    if (!sendAll(s, request, deadline)) {
        socketClose(s);
        return nullptr;
    }
    std::vector<uint8_t> data;
    // The headers first (they must fit the first 65,536 bytes) ...
    receiveUntil(s, &data, kWebReplySize, deadline, [](const std::vector<uint8_t>& d) {
        return httpParseReplyHead(d.data(), static_cast<int>(d.size())).bodyOffset >= 0;
    });
    HttpReplyHead head = httpParseReplyHead(data.data(), static_cast<int>(data.size()));
    // Without the closing empty line the body is counted from the end of what has arrived, which
    // keeps the -1 out of the sum below.
    if (head.bodyOffset < 0) head.bodyOffset = static_cast<int>(data.size());
    if (head.contentLength < 0) {
        socketClose(s);
        *size = -1;
        return nullptr;
    }
    // ... then the body, never more than the announced length.
    size_t total = static_cast<size_t>(head.bodyOffset) + static_cast<size_t>(head.contentLength);
    // The first read may already have taken part or all of the body, so only the missing bytes are
    // fetched. The return value is not needed, because the size check that follows decides.
    if (data.size() < total) receiveUntil(s, &data, total, deadline, [](const std::vector<uint8_t>&) { return false; });
    socketClose(s);
    if (data.size() < total) {
        *size = 0;
        return nullptr;
    }
    size_t n = static_cast<size_t>(head.contentLength);
    // malloc(0) may return null, which would look like a failure; one byte gives an empty file a
    // real block with *size 0.
    uint8_t* block = static_cast<uint8_t*>(std::malloc(n ? n : 1));
    if (!block) {
        *size = 0;
        return nullptr;
    }
    // Only the announced length is copied; bytes that arrived beyond it are left out.
    if (n) std::memcpy(block, data.data() + head.bodyOffset, n);
    *size = static_cast<int>(n);
    return block;
}

uint8_t* httpDownloadFile(const char* host, const char* path, int* size)
{
    if (!networkStarted) netStartup();
    return httpDownload(host, path, size);
}

// Blocks come from malloc, so they must be released here and not with delete. Null is allowed.
void httpFreeBlock(uint8_t* block) { std::free(block); }
