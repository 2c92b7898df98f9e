// Contacts of a physics environment: the contact record and its list, filled
// by every collision test and read by the step's collision phase.
#pragma once

#include <cstdint>

#include "base/math3d.h"

// Contact kinds.
inline constexpr int32_t kContactPlane = 1;
inline constexpr int32_t kContactBody = 2;
inline constexpr int32_t kContactMeshFace = 3;

// One contact. It belongs to the body whose list holds it; its normal points
// from the other thing (body, plane, face) toward that body.
struct EnvContact {
    float depth;     // penetration where the test measures one (planes and static faces)
    Vector3 normal;  // unit push direction of the list's body
    Vector3 point;   // world contact point
    int32_t kind;    // 1 plane, 2 body, 3 static-mesh face
    int32_t other;   // plane number, other body's number, or the face's collision word
    EnvContact* next;
    EnvContact* previous;
};

// A list holds at most this many contacts; a full list refuses appends.
inline constexpr int32_t kEnvContactListCapacity = 65536;

// The nodes of one list, allocated in blocks as the list grows and freed
// whole by clearEnvContactList.
struct EnvContactPool;

struct EnvContactList {
    EnvContact* first;
    EnvContact* last;
    EnvContact* cursor;  // the node the last getEnvContactAt reached; walkers advance it
    int32_t count;
    int32_t cursorIndex;  // index of cachedNode, -1 when none
    EnvContact* cachedNode;
    EnvContactPool* pool;  // owned; null until the first append
};

// An empty list (cursor index -1) without a pool; call it on a new list only.
void initEnvContactList(EnvContactList* list);
// Frees every node with the pool; the list ends empty.
void clearEnvContactList(EnvContactList* list);

// A new zeroed node at the end of the list from the list's pool; the cursor
// index becomes -1. Null, with nothing changed, when the list already holds
// kEnvContactListCapacity contacts (or no memory is left).
EnvContact* appendEnvContact(EnvContactList* list);

// The n-th node (0 first), reached from the cached node when there is one,
// from the first node otherwise, never past either end: n at or beyond the
// count gives the last node, a negative n the first. Caches and returns the
// node with the index of the node reached (count - 1 past the end); an
// empty list gives null with cursor index -1.
EnvContact* getEnvContactAt(EnvContactList* list, int32_t n);

// The pair-test rule for tests reused with the two bodies swapped: every
// contact appended after the list held `countBefore` nodes gets its normal
// negated and `other` set to `other`. Nothing when the list did not grow.
void reorientContactsFrom(EnvContactList* list, int32_t countBefore, int32_t other);
