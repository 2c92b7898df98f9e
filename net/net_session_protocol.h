// Session protocol handling: what a node does with each message type it dispatches
// (joining, names, relaying, leaving, server migration), and the engine routines that
// the handling shares with the session thread. Everything here runs on the session
// thread with the session's state lock held.
#pragma once

#include "net/net_session.h"

// Handles one message taken from the front of the receive queue. False when it was a
// data message that the program did not take (the caller queues it again).
bool netSessionHandleMessage(NetSession* s, NetMessage* m);

// Shared engine routines.
void netCopyText(char* dst, int size, const char* src);
bool netAppendSend(NetSession* s, int connection, const NetFrame& f);
void netAppendReceived(NetSession* s, int connection, const NetFrame& f);
void netAddEvent(NetSession* s, int value);
void netCloseConnection(NetSession* s, int i);
// Closes connection p, moves the ones above down and re-addresses queued messages.
void netRemoveConnection(NetSession* s, int p);
PlatformSocket netOpenConnection(NetSession* s, const char* host, uint32_t* address);
// Stores a connected socket as the next connection; its index, or -1 when full.
int netAddConnection(NetSession* s, PlatformSocket sock, uint32_t address, const char* text);
bool netSessionListen(NetSession* s);
void netPeerLost(NetSession* s, int i, bool raise);
