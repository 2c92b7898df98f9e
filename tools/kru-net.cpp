// kru-net: a command-line session peer for loopback tests.
//   kru-net server PORT            (PORT 0: any free port; prints "listening PORT")
//   kru-net client HOST PORT NAME  (prints "number N" once the session is complete)
// KRU_NET_BIND_ADDRESS chooses the local address; KRU_NET_MESH set makes the session a
// mesh (every node listens on the session port too). Commands, one per line on standard
// input: name NAME | send ITEM INT | sendstr ITEM TEXT | sendto NODE ITEM INT |
// except NODE ITEM INT | large NODE SIZE | status | names | sleep MS | quit.
// Events, received items and large transfers go to standard output, one per line:
//   event N | item SENDER KIND NAME VALUE | large SIZE SUM
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/net_common.h"
#include "net/net_session.h"
#include "net/net_session_data.h"

namespace {

// Guards lines, which the input thread fills and the main loop empties. Every access to lines in
// this program must hold it; inputEnded is atomic and is read without it.
std::mutex linesMutex;
std::deque<std::string> lines;
std::atomic<bool> inputEnded{false};

// Runs on a thread of its own because getline blocks, while the main loop must go on printing what
// arrives. The lock is taken after a line has been read, so waiting for input never holds up the
// main loop.
void readInput()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        std::lock_guard<std::mutex> lock(linesMutex);
        lines.push_back(line);
    }
    inputEnded = true;
}

// The attribute lets the compiler check the arguments of each call against its format string, as
// it does for printf.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints one line and flushes it, so that a test reading through a pipe sees it at once. The text
// and its newline are separate writes: call this from the main thread only, as the code here does,
// or lines may mix.
void say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
}

void nameField(uint8_t out[kNetNameFieldSize]) { netLocalNameField(out); }

// Mode 0 sends to all and ignores node, 1 sends to node alone, and any other value sends to all
// but node. The value travels as one element of 4 bytes.
void sendInt(NetSession* s, int mode, int node, const std::string& item, int32_t value)
{
    uint8_t buffer[kNetItemSize];
    int n = netItemBuild(buffer, NET_ITEM_INT, 1, item.c_str(), &value, 4);
    uint8_t name[kNetNameFieldSize];
    nameField(name);
    if (mode == 0) netSessionSendAll(s, buffer, name, n);
    else if (mode == 1) netSessionSendTo(s, node, buffer, name, n);
    else netSessionSendExcept(s, node, buffer, name, n);
}

// Prints every item the program has not printed yet, oldest first.
void reportItems()
{
    // Index 0 is the slot main gives the session; the two must agree.
    NetReceiveList& list = netReceiveLists[0];
    for (;;) {
        NetReceived r;
        {
            // The item is copied under the lock, and the lock is released before the pop and the
            // printing. The pop removes the item just copied only as long as nothing else takes
            // items from this list.
            std::lock_guard<std::mutex> lock(list.mutex);
            if (list.items.empty()) return;
            r = *list.items.front();
        }
        netReceivePop(&list);
        char name[kNetItemNameSize + 1];
        netItemName(r, name);
        // A negative element count is reported as kind -1 and printed through the integer branch
        // below.
        int kind = netItemCount(r) >= 0 ? netItemKind(r) : -1;
        if (kind == NET_ITEM_STRING) {
            int n = netItemCount(r);
            if (n < 0) n = 0;
            // The count comes with the item, so it is capped at the data field. Together with
            // strnlen this keeps a text without a terminating NUL from being read past its field;
            // "abc", sent with count 4, comes out as 3 characters.
            if (n > kNetItemDataSize) n = kNetItemDataSize;
            std::string text(reinterpret_cast<const char*>(r.item + kNetItemHeaderSize),
                             strnlen(reinterpret_cast<const char*>(r.item + kNetItemHeaderSize), n));
            say("item %d %d %s %s", r.sender, kind, name, text.c_str());
        } else {
            // Any kind but a string shows its first 4 data bytes as an integer. They are copied
            // because the byte array need not be aligned for an int32_t.
            int32_t v;
            std::memcpy(&v, r.item + kNetItemHeaderSize, 4);
            say("item %d %d %s %d", r.sender, kind, name, v);
        }
    }
}

void reportLarge()
{
    int size = netLargeTakeSize();
    // A negative size means that nothing is waiting; a transfer of size 0 is still reported.
    if (size < 0) return;
    std::vector<uint8_t> data(static_cast<size_t>(size) + 1);
    int n = netLargeCopyData(data.data(), size);
    unsigned sum = 0;
    // The sum wraps modulo 2^32 and depends on the byte order. For the bytes 3, 10, 17 it runs 3,
    // 3 * 31 + 10 = 103, 103 * 31 + 17 = 3210.
    for (int i = 0; i < n; i++) sum = sum * 31 + data[i];
    say("large %d %u", size, sum);
}

// The commands of the standard input, as "help" lists them.
const char* const kCommands[] = {
    "name NAME              the peer's name",
    "send ITEM INT          an int item to every node",
    "sendstr ITEM TEXT      a text item to every node",
    "sendto NODE ITEM INT   an int item to one node",
    "except NODE ITEM INT   an int item to every node but one",
    "large NODE SIZE        a large transfer of SIZE bytes to NODE",
    "status                 own number, node count, ready, server, connections",
    "names                  each node's number, name and address",
    "sleep MS               wait MS milliseconds",
    "help                   these lines",
    "quit                   leave the session and end",
};

// Runs one input line and returns false only for quit. An empty line does nothing, and a missing
// or unreadable INT is sent as 0.
bool command(NetSession* s, const std::string& line)
{
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "quit") return false;
    if (word == "name") {
        std::string name;
        in >> name;
        netSetLocalName(name.c_str());
        netSessionSetName(s, name.c_str());
    } else if (word == "send") {
        std::string item;
        int32_t v = 0;
        in >> item >> v;
        sendInt(s, 0, 0, item, v);
    } else if (word == "sendto" || word == "except") {
        int node = 0;
        std::string item;
        int32_t v = 0;
        in >> node >> item >> v;
        sendInt(s, word == "sendto" ? 1 : 2, node, item, v);
    } else if (word == "sendstr") {
        std::string item, text;
        in >> item;
        std::getline(in, text);
        // Only the blank that separates ITEM from the text is dropped; further leading blanks
        // belong to the text.
        if (!text.empty() && text[0] == ' ') text.erase(0, 1);
        uint8_t buffer[kNetItemSize];
        // The element count includes the NUL, while the number of bytes passed is capped at the
        // data field, so a text that is too long loses its end and its NUL.
        int n = netItemBuild(buffer, NET_ITEM_STRING, static_cast<int32_t>(text.size() + 1), item.c_str(), text.c_str(),
                             static_cast<int>(text.size() + 1 > kNetItemDataSize ? kNetItemDataSize : text.size() + 1));
        uint8_t name[kNetNameFieldSize];
        nameField(name);
        if (n > 0) netSessionSendAll(s, buffer, name, n);
    } else if (word == "large") {
        int node = -1, size = 0;
        in >> node >> size;
        // A size out of range becomes an empty transfer, not an error.
        if (size < 0 || size > kNetLargeMaxSize) size = 0;
        std::vector<uint8_t> data(static_cast<size_t>(size) + 1);
        // A fixed pattern modulo 256 (3, 10, 17, and 262 - 256 = 6 at i = 37), so a test can work
        // out the sum the receiver should print.
        for (int i = 0; i < size; i++) data[i] = static_cast<uint8_t>(i * 7 + 3);
        uint8_t name[kNetNameFieldSize];
        nameField(name);
        netSendLarge(s, node, data.data(), size, name);
    } else if (word == "status") {
        say("status own=%d count=%d ready=%d server=%d connections=%d", s->ownNumber.load(), s->nodeCount.load(),
            netSessionAllConnected(s) ? 1 : 0, s->isServer.load(), s->connectionCount.load());
    } else if (word == "names") {
        int count = s->nodeCount;
        for (int k = 0; k < count && k < kNetMaxNodes; k++) {
            char name[kNetTextSize], address[kNetTextSize];
            netSessionNodeName(s, k, name, sizeof name);
            netSessionNodeAddress(s, k, address, sizeof address);
            say("node %d %s %s", k, name, address);
        }
    } else if (word == "sleep") {
        int ms = 0;
        in >> ms;
        // This pauses the main loop itself: nothing is printed until it ends, though input lines
        // are still queued. Values outside 1 to 59999 are ignored.
        if (ms > 0 && ms < 60000) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    } else if (word == "help") {
        for (const char* text : kCommands) say("%s", text);
    } else if (!word.empty()) {
        say("error unknown command %s (help lists the commands)", word.c_str());
    }
    return true;
}

constexpr const char* kUsage = "usage: kru-net server PORT | kru-net client HOST PORT NAME\n";

// Returns the exit code for main to pass on; a null reason prints the usage line alone.
int usage(const char* why)
{
    if (why) std::fprintf(stderr, "kru-net: %s\n", why);
    std::fputs(kUsage, stderr);
    return 2;
}

int help()
{
    std::fputs(kUsage, stdout);
    std::fputs(
        "A session peer for loopback tests. server PORT listens (PORT 0: any free port) and prints\n"
        "\"listening PORT\"; client HOST PORT NAME joins and prints \"number N\" once the session is complete.\n"
        "Commands, one a line on the standard input:\n",
        stdout);
    for (const char* text : kCommands) std::printf("  %s\n", text);
    std::fputs(
        "Output, one a line: event N | item SENDER KIND NAME VALUE | large SIZE SUM.\n"
        "KRU_NET_BIND_ADDRESS chooses the local address; KRU_NET_MESH set makes the session a mesh.\n",
        stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return help();
    if (argc < 2) return usage(nullptr);
    bool server = std::strcmp(argv[1], "server") == 0;
    if (!server && std::strcmp(argv[1], "client") != 0)
        return usage((std::string("unknown mode ") + argv[1] + " (server or client)").c_str());
    if (argc != (server ? 3 : 5)) return usage(server ? "server takes a PORT" : "client takes HOST PORT NAME");
    char* end = nullptr;
    const char* portText = server ? argv[2] : argv[3];
    long port = std::strtol(portText, &end, 10);
    // Refuses an empty text, trailing characters and numbers out of range, including those strtol
    // cuts to its limits.
    if (!*portText || *end || port < 0 || port > 65535) return usage("the port is a number from 0 to 65535");
    if (!netStartup()) {
        say("error network");
        return 1;
    }
    NetSession* s = new NetSession;
    // The reset comes before the fields are filled in. The callback and the slot 0 entries are in
    // place before netSessionStart, so no message can reach a session that is not set up.
    netSessionReset(s);
    s->port = std::atoi(server ? argv[2] : argv[3]);
    s->slot = 0;
    s->onMessageForSlot = netReceiveCallback;
    netSessionSetProtocol(s, std::getenv("KRU_NET_MESH") ? 1 : 0);
    netSessions[0] = s;
    netSessionActive[0] = 1;
    if (server) netSetLocalName("HOST");
    else netSetLocalName(argv[4]);
    if (!netSessionStart(s, server ? nullptr : argv[2])) {
        say("error start %d", sessionError.load());
        netShutdownAll();
        return 1;
    }
    char name[kNetTextSize];
    netLocalName(name, sizeof name);
    if (server) {
        netSessionSetName(s, name);
        // Prints the port really in use, which differs from s->port when PORT was 0.
        say("listening %d", netSessionListenPort(s));
    } else {
        bool named = false;
        // Tries about once a millisecond until the session accepts the name. The wait for
        // readiness that follows has its own full limit, so a client may take about twice
        // kNetSessionWaitMs to give up.
        for (int t = 0; t < kNetSessionWaitMs && !named; t++) {
            named = netSessionSetName(s, name);
            if (!named) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!named || !netSessionWaitReady(s, kNetSessionWaitMs)) {
            say("error session not complete");
            netShutdownAll();
            return 1;
        }
        say("number %d", s->ownNumber.load());
    }
    // Started only once the session is up, so the error returns above leave no thread behind and
    // early commands wait in standard input.
    std::thread input(readInput);
    input.detach();  // ends with standard input; the process may end first
    bool running = true;
    // Each round takes at most one command and prints whatever has arrived before running it, so
    // earlier events come out ahead of the command's own output.
    while (running) {
        std::string line;
        bool have = false;
        {
            std::lock_guard<std::mutex> lock(linesMutex);
            if (!lines.empty()) {
                line = lines.front();
                lines.pop_front();
                have = true;
            }
        }
        for (int e = netSessionTakeEvent(s); e != -1; e = netSessionTakeEvent(s)) say("event %d", e);
        reportItems();
        reportLarge();
        // Only a round without a command sleeps: queued commands run without a pause, and an idle
        // peer polls about every 2 ms.
        if (have) running = command(s, line);
        else if (inputEnded) running = false;
        else std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    netShutdownAll();
    say("bye");
    std::fflush(stdout);
    // _Exit runs no static destructors, so linesMutex and lines stay valid for that thread. It
    // need not flush stdio either, hence the flush before it.
    std::_Exit(0);  // the input thread may still be blocked in its read
}
