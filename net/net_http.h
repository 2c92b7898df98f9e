// Plain HTTP/1.0 GET requests: the web request with its shared reply buffer, the two
// reply parsers that cut a reply into rows, and file downloads. Everything runs on
// the calling thread and gives up after fixed time-outs.
#pragma once

#include <cstdint>

constexpr int kWebReplySize = 65536;  // a reply keeps at most 65,535 bytes and a zero
constexpr int kWebLineSize = 1024;    // longer reply lines are cut to 1,023 characters
constexpr int kWebTextSize = 1024;    // kept host and path texts
constexpr int kWebExchangeTimeoutMs = 10000;
constexpr int64_t kHttpMaxDownload = 64 * 1024 * 1024;  // larger announced bodies are refused

// The text of the last reply, always ended by a zero byte.
extern char webReplyBuffer[kWebReplySize];
// The public-address line of the last lobby reply.
extern char webPublicAddress[kWebLineSize];
// Host and path of the last webHttpGet.
extern char webLastHost[kWebTextSize];
extern char webLastPath[kWebTextSize];

// Sends "GET http://host/path?query HTTP/1.0" and keeps the whole reply (read until the
// server closes, the buffer is full or the time is up) in webReplyBuffer. 1 success,
// 0 failure (the buffer then keeps the previous reply).
int webHttpGet(const char* host, const char* path, const char* query);
// Sends `message` as the whole request and keeps the reply the same way.
int webRequestBasic(const char* host, const char* message);

// The lobby's query for `username`: kind 0 join, 1 create, 2 update (name "WWW"),
// 3 unregister. The name is percent-encoded. False when `out` is too small.
bool webLobbyQuery(int kind, const char* username, char* out, int outSize);
// Percent-encodes every byte but letters, digits and "-_.~".
bool webPercentEncode(const char* value, char* out, int outSize);

// Rows of `rowWidth` bytes written into `rows` (rowsSize bytes): lines after the tag
// line (and, for the lobby form, after the public-address line that follows it).
// Return the number of rows stored, -1 when `rows` is null.
int webParseLobbyReply(const char* tag, char* rows, int rowsSize, int rowWidth);
int webParseReply(const char* tag, char* rows, int rowsSize, int rowWidth);
// The same over any text (`size` bytes at most, or up to its first zero byte).
int webParseLobbyText(const char* reply, int size, const char* tag, char* rows, int rowsSize, int rowWidth,
                      char* publicAddress, int publicSize);
int webParseReplyText(const char* reply, int size, const char* tag, char* rows, int rowsSize, int rowWidth);

// The header block of a reply: its end (offset of the body) and Content-Length
// (-1 when absent, -2 when present but not a valid length up to kHttpMaxDownload).
struct HttpReplyHead {
    int bodyOffset = -1;  // -1 while the empty line ending the headers has not arrived
    int64_t contentLength = -1;
};
HttpReplyHead httpParseReplyHead(const uint8_t* data, int size);

// Downloads http://host/path: a block of *size bytes (free with httpFreeBlock), or
// null with *size -1 when the reply has no valid length, 0 when the body came short,
// and *size untouched when the look-up, connection or request failed.
uint8_t* httpDownload(const char* host, const char* path, int* size);
uint8_t* httpDownloadFile(const char* host, const char* path, int* size);
void httpFreeBlock(uint8_t* block);
