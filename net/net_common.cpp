// Network start-up, host look-up, the local address and environment settings.
#include "net/net_common.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/socket.h"

// Starts and stops the socket layer, works out this host's own address, resolves names and reads
// settings from the environment. netGetLocalIP computes the address and leaves a copy that
// netLastLocalIP hands out under the same mutex, so that copy stays empty until netGetLocalIP has
// run. The environment readers keep no state and fall back to a default or to false when a
// variable is missing or unusable.
std::atomic<int> sessionError{0};
std::atomic<bool> networkStarted{false};
std::atomic<int> discoveryError{0};

namespace {
std::mutex localMutex;
char localAddress[512];
char lastLocal[512];
}  // namespace

bool netStartup()
{
    networkStarted = true;
    if (!socketStartup()) {
        sessionError = 4;
        discoveryError = 4;
        networkStarted = false;
        return false;
    }
    return true;
}

void netCleanup()
{
    if (networkStarted) socketCleanup();
    networkStarted = false;
}

const char* netGetLocalIP()
{
    std::lock_guard<std::mutex> lock(localMutex);
    const char* forced = std::getenv("KRU_NET_LOCAL_ADDRESS");
    if (forced) {
        std::strncpy(localAddress, forced, sizeof localAddress - 1);
        // strncpy adds no ending zero when the text fills the space.
        localAddress[sizeof localAddress - 1] = 0;
    } else {
        char host[256];
        socketHostName(host, sizeof host);
        uint32_t found[4];
        int n = socketResolve(host, found, 4, kNetLookupTimeoutMs);
        if (n == 0) {
            std::strncpy(localAddress, host, sizeof localAddress - 1);
            localAddress[sizeof localAddress - 1] = 0;
        } else {
            localAddress[0] = 0;
            int pick = -1;
            for (int i = 0; i < n; i++) {
                uint32_t first = found[i] >> 24;
                if (first >= 192 && first <= 223) pick = i;
            }
            if (pick < 0)
                for (int i = 0; i < n; i++) {
                    uint32_t first = found[i] >> 24;
                    if (first >= 129 && first <= 191) pick = i;
                }
            if (pick >= 0) socketFormatDotted(found[pick], localAddress, sizeof localAddress);
        }
    }
    std::memcpy(lastLocal, localAddress, sizeof lastLocal);
    return localAddress;
}

void netLastLocalIP(char* out, int outSize)
{
    if (!out || outSize <= 0) return;
    std::lock_guard<std::mutex> lock(localMutex);
    std::strncpy(out, lastLocal, static_cast<size_t>(outSize - 1));
    out[outSize - 1] = 0;
}

bool netResolveHost(const char* text, uint32_t* address)
{
    if (!text) {
        *address = 0;
        return true;
    }
    uint32_t found[1];
    if (socketResolve(text, found, 1, kNetLookupTimeoutMs) != 1) return false;
    if (found[0] == 0xFFFFFFFFu) return false;
    *address = found[0];
    return true;
}

uint32_t netBindAddress()
{
    uint32_t a;
    const char* v = std::getenv("KRU_NET_BIND_ADDRESS");
    if (v && socketParseDotted(v, &a)) return a;
    return 0;
}

bool netDiscoveryTargetOverride(uint32_t* address)
{
    const char* v = std::getenv("KRU_NET_DISCOVERY_TARGET");
    return v && socketParseDotted(v, address);
}

uint16_t netHttpPort()
{
    const char* v = std::getenv("KRU_NET_HTTP_PORT");
    if (v) {
        char* end = nullptr;
        long p = std::strtol(v, &end, 10);
        // The whole text must be a number from 1 to 65535; 8080x and 70000 both end in port 80.
        if (end != v && *end == 0 && p > 0 && p < 65536) return static_cast<uint16_t>(p);
    }
    return 80;
}

const char* netLobbyHost()
{
    const char* v = std::getenv("KRU_NET_LOBBY_HOST");
    // A variable that is set but empty counts as missing.
    return v && *v ? v : "127.0.0.1";
}
