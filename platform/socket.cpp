// POSIX implementation of the socket layer.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Guards startupCount, as start-up and clean-up may be called from different threads.
std::mutex startupMutex;
int startupCount = 0;

// Addresses and ports are in host byte order throughout this layer; here they are turned into
// network order for the system.
sockaddr_in makeAddress(uint32_t address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    return a;
}

// Must directly follow the receive call, since it reads errno. A count passes through, 0 included;
// -2 means nothing arrived yet or the receive time-out ran out, -1 any other error.
int receiveResult(ssize_t n)
{
    if (n >= 0) return static_cast<int>(n);
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -2;
    return -1;
}

// State shared between a waiting caller and its look-up thread, which may outlive
// the caller when the look-up overruns its time.
struct Lookup {
    // Guards all the fields below; `done` is signalled once they are filled.
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int count = 0;
    uint32_t addresses[16] = {};
};

}  // namespace

// POSIX sockets need no start-up call, so this only counts the users and always succeeds.
bool socketStartup()
{
    std::lock_guard<std::mutex> lock(startupMutex);
    startupCount++;
    return true;
}

void socketCleanup()
{
    std::lock_guard<std::mutex> lock(startupMutex);
    // Stops at zero, so a clean-up without its start-up does not make the count negative.
    if (startupCount > 0) startupCount--;
}

PlatformSocket socketOpenTcp()
{
    // Close-on-exec keeps the descriptor out of programs this process may start.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return s < 0 ? kNoSocket : s;
}

PlatformSocket socketOpenUdp()
{
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return s < 0 ? kNoSocket : s;
}

void socketClose(PlatformSocket s)
{
    // A negative handle is ignored, so the result of a failed open may be passed here.
    if (s >= 0) ::close(s);
}

bool socketSetNonBlocking(PlatformSocket s, bool on)
{
    // The flags are read first so that only O_NONBLOCK changes and the others survive.
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0) return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(s, F_SETFL, flags) == 0;
}

bool socketSetNoDelay(PlatformSocket s)
{
    // Turns off Nagle's algorithm, so small writes go out at once instead of waiting to be
    // gathered.
    int one = 1;
    return setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}

bool socketSetBroadcast(PlatformSocket s)
{
    // Without this option the system refuses datagrams sent to a broadcast address.
    int one = 1;
    return setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) == 0;
}

bool socketSetReuseAddress(PlatformSocket s)
{
    // Takes effect at bind, so it has to be set before socketBind.
    int one = 1;
    return setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
}

bool socketSetReceiveTimeout(PlatformSocket s, int ms)
{
    timeval tv{};
    // 2500 ms becomes 2 s and 500000 microseconds. Zero means no time-out: a blocking receive then
    // waits indefinitely.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

int socketReadableBytes(PlatformSocket s)
{
    int n = 0;
    // An error also reads as 0, so 0 does not prove that the connection is alive.
    if (ioctl(s, FIONREAD, &n) != 0 || n < 0) return 0;
    return n;
}

int socketWaitReadable(PlatformSocket s, int ms)
{
    pollfd p{};
    p.fd = s;
    p.events = POLLIN;
    int r;
    do {
        // An interrupted wait starts again with the full `ms`; a negative `ms` waits without
        // limit.
        r = poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    // A hang-up or socket error also gives 1, and the next receive then reports it.
    return r > 0 ? 1 : 0;
}

int socketSend(PlatformSocket s, const void* data, int size)
{
    if (size <= 0) return 0;
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the process. Fewer bytes than `size` may be taken, so the caller must go
        // by the returned count; a full buffer on a non-blocking socket gives -1.
        n = ::send(s, data, static_cast<size_t>(size), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
}

int socketReceive(PlatformSocket s, void* data, int size)
{
    // This 0 looks the same as the 0 of a peer that closed its side, so a positive size is needed
    // to tell them apart.
    if (size <= 0) return 0;
    ssize_t n;
    do {
        n = ::recv(s, data, static_cast<size_t>(size), 0);
    } while (n < 0 && errno == EINTR);
    return receiveResult(n);
}

int socketPeek(PlatformSocket s, void* data, int size)
{
    if (size <= 0) return 0;
    ssize_t n;
    do {
        // MSG_PEEK leaves the bytes queued, so the next receive returns them again.
        n = ::recv(s, data, static_cast<size_t>(size), MSG_PEEK);
    } while (n < 0 && errno == EINTR);
    return receiveResult(n);
}

int socketSendTo(PlatformSocket s, const void* data, int size, uint32_t address, uint16_t port)
{
    sockaddr_in a = makeAddress(address, port);
    // A negative size is sent as an empty datagram, which UDP allows.
    ssize_t n = ::sendto(s, data, static_cast<size_t>(size < 0 ? 0 : size), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&a), sizeof a);
    return n < 0 ? -1 : static_cast<int>(n);
}

int socketReceiveFrom(PlatformSocket s, void* data, int size, uint32_t* address, uint16_t* port)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ssize_t n = ::recvfrom(s, data, static_cast<size_t>(size < 0 ? 0 : size), 0, reinterpret_cast<sockaddr*>(&a), &len);
    // The sender is written only on success; either pointer may be null.
    if (n >= 0) {
        if (address) *address = ntohl(a.sin_addr.s_addr);
        if (port) *port = ntohs(a.sin_port);
    }
    return receiveResult(n);
}

bool socketBind(PlatformSocket s, uint32_t address, uint16_t port)
{
    sockaddr_in a = makeAddress(address, port);
    return ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

uint16_t socketLocalPort(PlatformSocket s)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // After a bind to port 0 this yields the port the system chose; 0 means failure.
    if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

bool socketListen(PlatformSocket s, int backlog) { return ::listen(s, backlog) == 0; }

PlatformSocket socketAccept(PlatformSocket s, uint32_t* address, uint16_t* port)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // The accepted socket is a new descriptor that the caller must close; `s` goes on listening.
    int c = ::accept4(s, reinterpret_cast<sockaddr*>(&a), &len, SOCK_CLOEXEC);
    if (c < 0) return kNoSocket;
    if (address) *address = ntohl(a.sin_addr.s_addr);
    if (port) *port = ntohs(a.sin_port);
    return c;
}

bool socketConnect(PlatformSocket s, uint32_t address, uint16_t port, int timeoutMs)
{
    int flags = fcntl(s, F_GETFL, 0);
    // Non-blocking for the duration of the connect, so that poll can limit the wait to timeoutMs.
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    sockaddr_in a = makeAddress(address, port);
    bool ok = false;
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        ok = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{};
        p.fd = s;
        p.events = POLLOUT;
        int r;
        do {
            r = poll(&p, 1, timeoutMs);
        } while (r < 0 && errno == EINTR);
        // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded. A
        // refused connection arrives here with err set.
        if (r > 0) {
            int err = 0;
            socklen_t len = sizeof err;
            ok = getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
    }
    // The blocking mode is put back on success and on failure alike. The socket stays open either
    // way, and closing it is left to the caller.
    fcntl(s, F_SETFL, flags);
    return ok;
}

bool socketParseDotted(const char* text, uint32_t* address)
{
    if (!text) return false;
    in_addr a{};
    // inet_pton wants all four decimal parts, so a shortened form fails; `address` is written only
    // on success.
    if (inet_pton(AF_INET, text, &a) != 1) return false;
    *address = ntohl(a.s_addr);
    return true;
}

int socketResolve(const char* host, uint32_t* addresses, int maxAddresses, int timeoutMs)
{
    if (!host || !*host || maxAddresses <= 0) return 0;
    // A numeric address needs no look-up and no thread.
    if (socketParseDotted(host, &addresses[0])) return 1;
    // 253 characters is the longest a DNS name can be in text form.
    if (std::strlen(host) > 253) return 0;
    auto lookup = std::make_shared<Lookup>();
    // Copied because the thread may still be running after the caller's text is gone.
    std::string name(host);
    // The system look-up has no time-out of its own: it runs on a thread of its own,
    // which finishes (and frees the shared state) by itself if we stop waiting.
    std::thread([lookup, name]() {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        // Naming one socket type keeps getaddrinfo from listing each address once per type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        int count = 0;
        uint32_t found[16];
        if (getaddrinfo(name.c_str(), nullptr, &hints, &list) == 0) {
            for (addrinfo* p = list; p && count < 16; p = p->ai_next) {
                if (p->ai_family != AF_INET) continue;
                found[count++] = ntohl(reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
            }
            freeaddrinfo(list);
        }
        // Taken only after the slow look-up, so the caller's timed wait is not held up by the
        // lock.
        std::lock_guard<std::mutex> lock(lookup->mutex);
        lookup->count = count;
        std::memcpy(lookup->addresses, found, sizeof(uint32_t) * count);
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(lookup->mutex);
    // The predicate covers spurious wake-ups and a look-up that ended before the wait began. On a
    // time-out the result is 0, the same as for an unknown name.
    if (!lookup->done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return lookup->finished; })) return 0;
    // With 6 addresses found and room for 4, the first 4 are copied and 4 is returned.
    int n = lookup->count < maxAddresses ? lookup->count : maxAddresses;
    for (int i = 0; i < n; i++) addresses[i] = lookup->addresses[i];
    return n;
}

void socketFormatDotted(uint32_t address, char* out, int outSize)
{
    if (!out || outSize <= 0) return;
    // The highest byte comes first: 0x7F000001 prints 127, 0, 0 and 1. Sixteen bytes hold the
    // longest result; a smaller buffer gets a cut but terminated text.
    std::snprintf(out, static_cast<size_t>(outSize), "%u.%u.%u.%u", (address >> 24) & 255u, (address >> 16) & 255u,
                  (address >> 8) & 255u, address & 255u);
}

bool socketHostName(char* out, int outSize)
{
    if (!out || outSize <= 0) return false;
    out[0] = 0;
    if (gethostname(out, static_cast<size_t>(outSize)) != 0) {
        out[0] = 0;
        return false;
    }
    // gethostname may leave a name that was cut short without its terminator, so the last byte is
    // set to zero.
    out[outSize - 1] = 0;
    return true;
}
