// One link of an environment's link lists: joints, balls, pivots, springs
// and fixed points between two bodies. A list is a chain of links; its head
// also carries the solver's bookkeeping. The environment owns its lists.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct PropBody;

// A list's body table starts with room for this many bodies and grows as
// links add more; a body records at most this many link directions.
inline constexpr int kLinkListBodies = 32;
inline constexpr int kLinkBodyDirections = 32;

// Link kinds.
inline constexpr int32_t kLinkJoint = 1;
inline constexpr int32_t kLinkFixed = 2;
inline constexpr int32_t kLinkPivot = 3;
inline constexpr int32_t kLinkBall = 4;
inline constexpr int32_t kLinkSpring = 5;
inline constexpr int32_t kLinkStaticPivot = 6;
inline constexpr int32_t kLinkStaticSpring = 7;

struct EnvLink {
    int32_t kind;               // 1 to 7
    int32_t index;              // position in its list, from 0
    int32_t bodyCount;          // head: bodies found by the last list preparation
    int32_t linkCount;          // head: links at the last list preparation
    PropBody** bodies;          // head: the list's body table (owned, array new; null until collected)
    int32_t bodyTableCount;     // head: entries in use
    int32_t bodyTableCapacity;  // head: entries allocated
    Vector3 worldPoint;         // kinds 2, 6, 7: the fixed world point
    Vector3 axisA;              // kinds 3, 6: pivot axis on body A (body-local)
    Vector3 axisB;              // kind 3: pivot axis on body B
    PropBody* bodyA;
    PropBody* bodyB;      // kinds 2, 6, 7: the shared world anchor body
    Vector3 anchorA;      // attachment on A, in A's frame
    Vector3 anchorB;      // attachment on B, in B's frame
    EnvLink* next;        // null ends the list
    int32_t* rowOffsets;  // head: owned (array new) work buffer, per link its first row
    int32_t* rowCounts;   // head: owned (array new) work buffer, per link its rows
    int32_t totalRows;    // head
    float stiffness;      // 1.0: springs (kinds 5, 7)
    float anchorLengthA;
    float anchorLengthB;
    float currentLength;
    float restLength;
    float stretch;
    float angleLimit;                 // -1.0: no limit
    unsigned char skipVelocitySolve;  // head
    unsigned char mergedFlag;
    int32_t relaxPositions;  // head
    float relaxDistance;     // -1.0: not measured yet
};

// Frees every link of the list starting at head, with its work buffers and
// body table.
void freeEnvLinkList(EnvLink* head);
