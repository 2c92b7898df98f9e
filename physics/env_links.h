// Building the link lists of a physics environment: the seven link kinds
// between two bodies or between a body and a fixed world point, the world
// anchor body that stands for the world in the fixed kinds, and the two
// routines that prepare a list for the link solver.
#pragma once

#include <cstdint>

#include "base/math3d.h"
#include "physics/env_link.h"

struct EnvPhysic;
struct PropBody;

// The body every fixed, static-pivot and static-spring link takes as its
// second body: static, shared by every environment, never freed.
extern PropBody worldAnchorBody;
// Gives worldAnchorBody its construction values and its static flag (the
// static set-up of the engine calls it once).
void initWorldAnchorBody();

// Constraint rows of each kind (index = kind; 0 for an unknown kind).
extern const int32_t linkRowCounts[8];

// Kinds 2, 6 and 7 tie a body to the world.
inline bool isStaticLinkKind(int32_t kind)
{
    return kind == kLinkFixed || kind == kLinkStaticPivot || kind == kLinkStaticSpring;
}

// Starting a list: the new link becomes the head of a new list stored at the
// environment's next link-list entry. Null, with nothing made or marked,
// when the link-list table is full or a body is null.
EnvLink* newLinkListJoint(EnvPhysic* env, PropBody* a, PropBody* b, const Vector3& anchorA, const Vector3& anchorB);
EnvLink* newLinkListBall(EnvPhysic* env, PropBody* a, PropBody* b, const Vector3& anchorA, const Vector3& anchorB);
EnvLink* newLinkListPivot(EnvPhysic* env, PropBody* a, PropBody* b, const Vector3& anchorA, const Vector3& anchorB,
                          const Vector3& axisA, const Vector3& axisB);
EnvLink* newLinkListSpring(EnvPhysic* env, PropBody* a, PropBody* b, const Vector3& anchorA, const Vector3& anchorB,
                           float k);
EnvLink* newLinkListFixed(EnvPhysic* env, const Vector3& worldPoint, PropBody* a, const Vector3& anchorA);
EnvLink* newLinkListStaticPivot(EnvPhysic* env, const Vector3& worldPoint, PropBody* a, const Vector3& anchorA,
                                const Vector3& axisA);
EnvLink* newLinkListStaticSpring(EnvPhysic* env, const Vector3& worldPoint, PropBody* a, const Vector3& anchorA,
                                 float k);

// Appending: the new link goes after the last link of the list that `any`
// belongs to (any link of it may be given). Null, nothing made, for a null
// list or body.
EnvLink* appendLinkJoint(EnvLink* any, PropBody* a, PropBody* b, const Vector3& anchorA, const Vector3& anchorB);
EnvLink* appendLinkBall(EnvLink* any, PropBody* a, PropBody* b, const Vector3& anchorA, const Vector3& anchorB);
EnvLink* appendLinkPivot(EnvLink* any, PropBody* a, PropBody* b, const Vector3& anchorA, const Vector3& anchorB,
                         const Vector3& axisA, const Vector3& axisB);
EnvLink* appendLinkSpring(EnvLink* any, PropBody* a, PropBody* b, const Vector3& anchorA, const Vector3& anchorB,
                          float k);
EnvLink* appendLinkFixed(EnvLink* any, const Vector3& worldPoint, PropBody* a, const Vector3& anchorA);
EnvLink* appendLinkStaticPivot(EnvLink* any, const Vector3& worldPoint, PropBody* a, const Vector3& anchorA,
                               const Vector3& axisA);
EnvLink* appendLinkStaticSpring(EnvLink* any, const Vector3& worldPoint, PropBody* a, const Vector3& anchorA, float k);

// The head's body table: every link's body A (searched, appended when new),
// then for a static kind the world anchor appended without a search (each
// static-kind link gives it an entry of its own), for a two-body kind body B
// searched and appended. Every body's listColumn is its entry (the world
// anchor's is left alone). The table grows as needed. Returns the entry
// count.
int32_t collectLinkBodies(EnvLink* head);
// Numbers the links, collects the bodies and lays out the constraint rows
// (rowOffsets, rowCounts, totalRows, linkCount, bodyCount). Returns the
// total rows; 0 for a null head.
int32_t prepareLinkList(EnvLink* head);

// A new link list made from a chain cut off an old list: the first link's
// kind starts the list with its bodies, anchors, world point, axes and
// constant, each later link is appended by its kind, and every new link
// takes its old link's angleLimit, relaxPositions and mergedFlag with a
// bodyCount of 0 (the solver gathers the bodies again). The bodies of the
// chain first forget their link directions. The chain is left to the
// caller. Null for an empty chain or when the link-list table is full; a
// link of an unknown kind is passed over.
EnvLink* rebuildLinkChain(EnvPhysic* env, const EnvLink* chain);
