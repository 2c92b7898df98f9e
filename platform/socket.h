// Thin layer over the system's IPv4 sockets: the few calls the network code makes.
// Addresses are 32-bit numbers in host order (a.b.c.d = a << 24 | b << 16 | ...).
#pragma once

#include <cstdint>

using PlatformSocket = int;
constexpr PlatformSocket kNoSocket = -1;

// Start-up and clean-up of the socket library; reference-counted, nothing to do here.
bool socketStartup();
void socketCleanup();

PlatformSocket socketOpenTcp();
PlatformSocket socketOpenUdp();
void socketClose(PlatformSocket s);

bool socketSetNonBlocking(PlatformSocket s, bool on);
bool socketSetNoDelay(PlatformSocket s);
bool socketSetBroadcast(PlatformSocket s);
bool socketSetReuseAddress(PlatformSocket s);
bool socketSetReceiveTimeout(PlatformSocket s, int ms);

// Bytes waiting to be read (0 when none or on error).
int socketReadableBytes(PlatformSocket s);
// Waits up to `ms` for the socket to become readable: 1 readable, 0 time-out, -1 error.
int socketWaitReadable(PlatformSocket s, int ms);

// Send and receive; a dead peer never raises a signal. Return bytes moved or -1
// (-2 from the receive calls when a non-blocking or timed socket has nothing yet).
int socketSend(PlatformSocket s, const void* data, int size);
int socketReceive(PlatformSocket s, void* data, int size);
int socketPeek(PlatformSocket s, void* data, int size);
int socketSendTo(PlatformSocket s, const void* data, int size, uint32_t address, uint16_t port);
int socketReceiveFrom(PlatformSocket s, void* data, int size, uint32_t* address, uint16_t* port);

bool socketBind(PlatformSocket s, uint32_t address, uint16_t port);
// The local port a socket is bound to (0 on failure).
uint16_t socketLocalPort(PlatformSocket s);
bool socketListen(PlatformSocket s, int backlog);
// Accepts one pending connection (kNoSocket when none); the new socket is blocking.
PlatformSocket socketAccept(PlatformSocket s, uint32_t* address, uint16_t* port);
// Connects within `timeoutMs`; the socket keeps its blocking mode afterwards.
bool socketConnect(PlatformSocket s, uint32_t address, uint16_t port, int timeoutMs);

// Dotted numbers only (no look-up): true and the address when `text` reads as a.b.c.d.
bool socketParseDotted(const char* text, uint32_t* address);
// Dotted numbers or a host name looked up within `timeoutMs`; up to `maxAddresses`
// IPv4 addresses in answer order. Returns how many were found (0 on failure).
int socketResolve(const char* host, uint32_t* addresses, int maxAddresses, int timeoutMs);
// "a.b.c.d" into `out` (at least 16 bytes).
void socketFormatDotted(uint32_t address, char* out, int outSize);
// This host's name into `out` (empty on failure).
bool socketHostName(char* out, int outSize);
