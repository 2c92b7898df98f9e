// Runs the reply-head parser and both row parsers over arbitrary reply bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/net_http.h"

// Hands one input to the head parser, then to two row parsers that share one buffer of seven rows,
// and traps when a result breaks its limits, so that a wrong value ends the run like a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kWebReplySize) return 0;
    int n = static_cast<int>(size);
    HttpReplyHead head = httpParseReplyHead(data, n);
    if (head.bodyOffset > n || head.contentLength > kHttpMaxDownload || head.contentLength < -2) __builtin_trap();
    // Widths run from 1 to 40: a first byte of 85 gives 6, so 42 bytes of rows.
    int rowWidth = size ? 1 + data[0] % 40 : 8;
    std::vector<char> rows(static_cast<size_t>(rowWidth) * 7);
    char address[64];
    const char* text = reinterpret_cast<const char*>(data);
    int a = webParseLobbyText(text, n, "VANTOREL", rows.data(), static_cast<int>(rows.size()), rowWidth, address,
                              sizeof address);
    int b = webParseReplyText(text, n, "KEY", rows.data(), static_cast<int>(rows.size()), rowWidth);
    if (a < 0 || a > 7 || b < 0 || b > 7 || std::strlen(address) >= sizeof address) __builtin_trap();
    return 0;
}
