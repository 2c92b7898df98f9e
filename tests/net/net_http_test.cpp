// Web requests against a local Python http.server on 127.0.0.1, plus the reply parsers.
#include "net/net_http.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "net/net_common.h"
#include "tests/net/local_http_server.h"

namespace {

// Writes raw bytes so that it can send wrong or missing lengths. The request line is logged before
// any reply, so a test can read it once its call returns. Clients send a full URL as the path,
// hence the substring and suffix matches. The flushes and pauses make a reply arrive in pieces,
// and under HTTP/1.0 the connection closes after each request, which ends a body that has no
// length.
const char* kServerScript = R"PY(
import http.server, socketserver, sys, time

log_path = sys.argv[1]

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    def log_message(self, *args):
        pass
    def raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()
    def do_GET(self):
        with open(log_path, "a") as f:
            f.write(self.requestline + "\n")
        p = self.path.split("?")[0]
        if "party.php" in p:
            self.raw(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n")
            time.sleep(0.05)
            self.raw(b"VANTOREL\r\n203.0.113.7\r\n")
            time.sleep(0.05)
            self.raw(b"alice 127.0.0.2\r\nbob-with-a-long-name 127.0.0.3\r\n")
        elif p.endswith("/five"):
            self.raw(b"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello")
        elif p.endswith("/lower"):
            self.raw(b"HTTP/1.0 200 OK\r\ncontent-length:3\r\n\r\n")
            time.sleep(0.05)
            self.raw(b"abc")
        elif p.endswith("/nolength"):
            self.raw(b"HTTP/1.0 200 OK\r\n\r\nbody without length")
        elif p.endswith("/short"):
            self.raw(b"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabcd")
        elif p.endswith("/badlength"):
            self.raw(b"HTTP/1.0 200 OK\r\nContent-Length: 12abc\r\n\r\nabcdefghijkl")
        elif p.endswith("/hugelength"):
            self.raw(b"HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nab")
        elif p.endswith("/extra"):
            self.raw(b"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nwxyz" + b"Q" * 200000)
        elif p.endswith("/toolong"):
            self.raw(b"HTTP/1.0 200 OK\r\n\r\n" + b"x" * 100000)
        else:
            self.raw(b"HTTP/1.0 404 Not Found\r\n\r\n")
)PY";

// One server process serves the whole suite: it starts before the first test and stops after the
// last. Its log is shared too, so lastRequestLine has to be read right after the request it
// belongs to.
class HttpServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server.start(kServerScript, "kru_net_http"); }
    static void TearDownTestSuite() { server.stop(); }
    static std::string lastRequestLine() { return server.lastRequestLine(); }
    static inline LocalHttpServer server;
};

TEST_F(HttpServer, LobbyRequestLineAndReplyInChunks)
{
    char query[512];
    // The space, '&' and '=' of the name are encoded, so it remains one value and cannot add
    // parameters of its own.
    ASSERT_TRUE(webLobbyQuery(0, "Anna Lee&x=1", query, sizeof query));
    EXPECT_STREQ(query, "SETIP=1&GETIPS=1&DELIP=0&CREATE=0&NAME=Anna%20Lee%26x%3D1");
    // The server sends this reply in three writes with pauses, so the client must go on reading
    // until the connection closes.
    ASSERT_EQ(webHttpGet("127.0.0.1", "party/party.php", query), 1);
    EXPECT_EQ(
        lastRequestLine(),
        "GET http://127.0.0.1/party/party.php?SETIP=1&GETIPS=1&DELIP=0&CREATE=0&NAME=Anna%20Lee%26x%3D1 HTTP/1.0");
    EXPECT_STREQ(webLastHost, "127.0.0.1");
    EXPECT_STREQ(webLastPath, "party/party.php");
    char rows[4 * 8];
    // Filled with non-zero bytes so that the ending zeros found below must come from the parser.
    std::memset(rows, 1, sizeof rows);
    // The line after the key is the public address and the lines after that are rows, so four
    // lines give two rows.
    EXPECT_EQ(webParseLobbyReply("VANTOREL", rows, sizeof rows, 8), 2);
    EXPECT_STREQ(webPublicAddress, "203.0.113.7");
    EXPECT_STREQ(rows, "alice 1");
    EXPECT_STREQ(rows + 8, "bob-wit");
    // Parses the same stored reply again. The plain parser gives the address no special place, so
    // it is the first row, and a 32-byte array with rows of 32 has room for that one only.
    EXPECT_EQ(webParseReply("VANTOREL", rows, sizeof rows, 32), 1);
    EXPECT_STREQ(rows, "203.0.113.7");
}

TEST_F(HttpServer, DownloadsHonourContentLength)
{
    struct Case {
        const char* path;
        int size;
        const char* body;
    };
    // A size of -1 marks a length that is missing or unusable, and 0 a body that ended early (4 of
    // 10 bytes). Surplus bytes are dropped: "extra" sends 200,000 more than announced and still
    // gives 4.
    Case cases[] = {
        {"files/five", 5, "hello"},  {"files/lower", 3, "abc"},        {"files/nolength", -1, nullptr},
        {"files/short", 0, nullptr}, {"files/badlength", -1, nullptr}, {"files/hugelength", -1, nullptr},
        {"files/extra", 4, "wxyz"},
    };
    for (auto& c : cases) {
        // A start value that no case expects, so a size left unwritten would show.
        int size = 12345;
        uint8_t* block = httpDownloadFile("127.0.0.1", c.path, &size);
        EXPECT_EQ(size, c.size) << c.path;
        if (c.body) {
            ASSERT_NE(block, nullptr) << c.path;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(block), size), c.body);
            EXPECT_EQ(lastRequestLine(), std::string("GET http://127.0.0.1/") + c.path + " HTTP/1.0");
        } else {
            EXPECT_EQ(block, nullptr) << c.path;
        }
        // The caller frees the block; in the failing cases this passes null.
        httpFreeBlock(block);
    }
}

TEST_F(HttpServer, TooLongReplyIsCutAndEnded)
{
    // The buffer keeps the front of the reply, status line included, and gives its last byte to
    // the ending zero.
    ASSERT_EQ(webHttpGet("127.0.0.1", "files/toolong", "a=1"), 1);
    EXPECT_EQ(webReplyBuffer[kWebReplySize - 1], 0);
    EXPECT_EQ(std::strlen(webReplyBuffer), static_cast<size_t>(kWebReplySize - 1));
    EXPECT_EQ(std::strncmp(webReplyBuffer, "HTTP/1.0 200 OK", 15), 0);
}

TEST_F(HttpServer, UnsafeQueryBytesAreEncodedAndBadHostsRefused)
{
    // CR and LF are encoded, so a query cannot end the request line and start a header. '=' and
    // ':' pass unchanged, unlike in webPercentEncode. The server answers 404 here, so a return of
    // 1 means that a reply came, not that the request succeeded.
    ASSERT_EQ(webHttpGet("127.0.0.1", "files/none", "q=a b\r\nX: y"), 1);
    EXPECT_EQ(lastRequestLine(), "GET http://127.0.0.1/files/none?q=a%20b%0D%0AX:%20y HTTP/1.0");
    // A '/' or a space in the host is refused with 0.
    EXPECT_EQ(webHttpGet("127.0.0.1/evil", "x", "y"), 0);
    EXPECT_EQ(webHttpGet("bad host", "x", "y"), 0);
    int size = 7;
    EXPECT_EQ(httpDownload("127.0.0.1 x", "f", &size), nullptr);
    // A refused host leaves the caller's size untouched.
    EXPECT_EQ(size, 7);
}

TEST_F(HttpServer, BasicRequestSendsTheMessageAsIs)
{
    // The caller supplies the whole message, including the blank line that ends the headers.
    ASSERT_EQ(webRequestBasic("127.0.0.1", "GET http://127.0.0.1/files/five HTTP/1.0\r\n\r\n"), 1);
    EXPECT_EQ(lastRequestLine(), "GET http://127.0.0.1/files/five HTTP/1.0");
    char rows[2 * 16];
    // The parser sees the raw reply, so a header line can serve as the key. Two rows would fit, so
    // the result of 1 shows that the blank line before the body is not counted.
    EXPECT_EQ(webParseReply("Content-Length: 5", rows, sizeof rows, 16), 1);
    EXPECT_STREQ(rows, "hello");
}

TEST(HttpClient, FailedConnectKeepsThePreviousReply)
{
    // Port 1 on loopback has no listener: the connection is refused at once.
    setenv("KRU_NET_HTTP_PORT", "1", 1);
    // Written straight into the shared reply buffer, to show that a failed request does not clear
    // it.
    std::strcpy(webReplyBuffer, "previous");
    EXPECT_EQ(webHttpGet("127.0.0.1", "p", "q"), 0);
    EXPECT_STREQ(webReplyBuffer, "previous");
    int size = 3;
    EXPECT_EQ(httpDownload("127.0.0.1", "p", &size), nullptr);
    EXPECT_EQ(size, 3);
    // The environment belongs to the whole process, so the port must not stay set for later tests.
    unsetenv("KRU_NET_HTTP_PORT");
}

TEST(HttpParsers, LobbyAndPlainReplies)
{
    struct Case {
        const char* reply;
        bool lobby;
        int rowWidth;
        int rows;
        const char* first;
        const char* address;
    };
    // Rows count only after the key line, and a repeated key is an ordinary row, which is why KEY,
    // v1, KEY, v2 gives 3. In lobby mode a key with nothing after it empties the address, while a
    // missing key leaves it as it was. A row width of 0 gives no rows.
    Case cases[] = {
        {"HTTP/1.0 200 OK\r\nX: y\r\n\r\nVANTOREL\r\n1.2.3.4\r\nr1\r\nr2\r\n", true, 16, 2, "r1", "1.2.3.4"},
        {"a\nVANTOREL\n1.2.3.4\nrow-of-twenty-chars\n", true, 8, 1, "row-of-", "1.2.3.4"},
        {"a\r\nVANTOREL", true, 8, 0, nullptr, ""},
        {"a\r\nb\r\n", true, 8, 0, nullptr, "unchanged"},
        {"", true, 8, 0, nullptr, "unchanged"},
        {"x\r\nKEY\r\nv1\r\nv2", false, 8, 2, "v1", nullptr},
        {"x\r\nv1\r\nKEY", false, 8, 0, nullptr, nullptr},
        {"KEY\r\nv1\r\nKEY\r\nv2", false, 8, 3, "v1", nullptr},
        {"x\r\nKEY\r\nv1", false, 0, 0, nullptr, nullptr},
    };
    for (auto& c : cases) {
        char rows[64];
        char address[32] = "unchanged";
        std::memset(rows, 0, sizeof rows);
        int n = c.lobby ? webParseLobbyText(c.reply, static_cast<int>(std::strlen(c.reply)), "VANTOREL", rows,
                                            sizeof rows, c.rowWidth, address, sizeof address)
                        : webParseReplyText(c.reply, static_cast<int>(std::strlen(c.reply)), "KEY", rows, sizeof rows,
                                            c.rowWidth);
        EXPECT_EQ(n, c.rows) << c.reply;
        if (c.first) {
            EXPECT_STREQ(rows, c.first) << c.reply;
        }
        if (c.address) {
            EXPECT_STREQ(address, c.address) << c.reply;
        }
    }
    // Rows beyond the variable are dropped; long lines are cut to the line buffer.
    std::string many = "KEY\n";
    for (int i = 0; i < 100; i++) many += "row\n";
    many += std::string(5000, 'z') + "\n";
    // Room for ten rows of "row" plus its zero, out of 101 lines after the key.
    char rows[10 * 4];
    EXPECT_EQ(webParseReplyText(many.c_str(), static_cast<int>(many.size()), "KEY", rows, sizeof rows, 4), 10);
    char wide[2048];
    // The last line has no line end and must still count as a row.
    std::string longLine = "KEY\n" + std::string(5000, 'z');
    EXPECT_EQ(webParseReplyText(longLine.c_str(), static_cast<int>(longLine.size()), "KEY", wide, sizeof wide, 2048),
              1);
    EXPECT_EQ(std::strlen(wide), static_cast<size_t>(kWebLineSize - 1));
    // No output array at all is an error (-1), unlike a row width of 0, which just finds no rows.
    EXPECT_EQ(webParseReplyText("KEY\nx", 5, "KEY", nullptr, 0, 8), -1);
}

TEST(HttpParsers, ReplyHead)
{
    struct Case {
        const char* text;
        int bodyOffset;
        int64_t length;
    };
    // bodyOffset is the first byte after the blank line: 17 + 19 + 2 = 38 in the first case, or -1
    // while the headers have not ended. A length of -1 means none was found, and -2 one that
    // cannot be used because it is negative or contradicts another. The header name matches in any
    // letter case, but only as a whole.
    Case cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", 38, 5},
        {"HTTP/1.0 200 OK\r\nCONTENT-LENGTH:7\r\n\r\n", 37, 7},
        {"HTTP/1.0 200 OK\nContent-Length: 2\n\nab", 35, 2},
        {"HTTP/1.0 200 OK\r\n\r\nbody", 19, -1},
        {"HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n", 39, -2},
        {"HTTP/1.0 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 57, -2},
        {"HTTP/1.0 200 OK\r\nContent-Length: 5", -1, -1},
        {"HTTP/1.0 200 OK\r\nX-Content-Length: 5\r\n\r\n", 40, -1},
        {"Content-Length: 5\r\n\r\n", 21, -1},  // the status line is never a header
    };
    for (auto& c : cases) {
        HttpReplyHead h =
            httpParseReplyHead(reinterpret_cast<const uint8_t*>(c.text), static_cast<int>(std::strlen(c.text)));
        EXPECT_EQ(h.bodyOffset, c.bodyOffset) << c.text;
        EXPECT_EQ(h.contentLength, c.length) << c.text;
    }
}

TEST(HttpParsers, PercentEncoding)
{
    char out[16];
    EXPECT_TRUE(webPercentEncode("a-Z_0.~", out, sizeof out));
    EXPECT_STREQ(out, "a-Z_0.~");
    // 0xE9 is negative where char is signed, so it must be handled as an unsigned byte to come out
    // as %E9.
    EXPECT_TRUE(webPercentEncode("\xE9 /", out, sizeof out));
    EXPECT_STREQ(out, "%E9%20%2F");
    // Six characters grow to 18 bytes plus the zero, over the 16 available; five would fit
    // exactly.
    EXPECT_FALSE(webPercentEncode("&&&&&&", out, sizeof out));
    char query[128];
    // Kind 2 only asks for the list and sends WWW in place of the given name; kind 3 sets DELIP
    // alone and does use the name.
    EXPECT_TRUE(webLobbyQuery(2, "ignored", query, sizeof query));
    EXPECT_STREQ(query, "SETIP=0&GETIPS=1&DELIP=0&CREATE=0&NAME=WWW");
    EXPECT_TRUE(webLobbyQuery(3, "Bo", query, sizeof query));
    EXPECT_STREQ(query, "SETIP=0&GETIPS=0&DELIP=1&CREATE=0&NAME=Bo");
    // An unknown kind and a buffer that is too small both return false.
    EXPECT_FALSE(webLobbyQuery(4, "Bo", query, sizeof query));
    EXPECT_FALSE(webLobbyQuery(1, "Bo", query, 10));
}

}  // namespace
