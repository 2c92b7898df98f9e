// Network start-up, host look-up, the local address and the settings that the
// environment may override (local address, bind address, discovery target, HTTP port).
#pragma once

#include <atomic>
#include <cstdint>

// 0 none, 1 listening failed, 2 connecting failed, 4 the network could not be started.
extern std::atomic<int> sessionError;
// Discovery's error: 0 none, 4 no network, 6 broadcast refused, 7 bind failed.
extern std::atomic<int> discoveryError;
// 1 once netStartup succeeded and no netCleanup followed.
extern std::atomic<bool> networkStarted;

constexpr int kNetLookupTimeoutMs = 5000;   // host look-ups give up after this
constexpr int kNetConnectTimeoutMs = 5000;  // so do connection attempts

bool netStartup();
void netCleanup();

// This host's IPv4 address in dotted form (KRU_NET_LOCAL_ADDRESS when set): the last
// of the first four addresses of the host name with a first number of 192 to 223,
// else the last with 129 to 191; empty when none qualifies, the host name when the
// look-up fails. The text stays valid until the next call.
const char* netGetLocalIP();
// A copy of what the last netGetLocalIP returned (discovery guesses its mask from it).
void netLastLocalIP(char* out, int outSize);

// Dotted numbers or a host name (first address); null gives the any-address. Fails for
// an unknown host and for 255.255.255.255.
bool netResolveHost(const char* text, uint32_t* address);

// Settings read from the environment (each call reads it again).
// KRU_NET_BIND_ADDRESS: the address local sockets bind to (default the any-address).
uint32_t netBindAddress();
// KRU_NET_DISCOVERY_TARGET: where announcements go; false when not set.
bool netDiscoveryTargetOverride(uint32_t* address);
// KRU_NET_HTTP_PORT: the port of web requests (default 80).
uint16_t netHttpPort();
// KRU_NET_LOBBY_HOST: the lobby server's host name (default "127.0.0.1").
const char* netLobbyHost();
