// The planar physics of sprite games: sixteen process-wide 2D worlds of
// balls and segment outlines, joints in classes, the contact tests and the
// step (world_2d_step.cpp). Independent of the 3D environments.
//
// Rotation rule everywhere: rot(a, (x, y)) = (cos a x + sin a y,
// -sin a x + cos a y). A body-local point p lies at position + rot(angle, p).
// Gravity enters as an acceleration of -gravity on y.
#pragma once

#include <cstdint>

#include "base/math3d.h"

constexpr int k2DWorldCount = 16;
constexpr int k2DMaxBodies = 16384;  // of each class per world; a further add is refused
constexpr int k2DJointClasses = 64;
constexpr int k2DJointsPerClass = 32;   // a 33rd joint in a class is refused
constexpr int k2DMaxContacts = 1024;    // per body and pass; further contacts are dropped
constexpr int k2DMaxIterations = 1024;  // sub-steps per step a script may ask for

constexpr int32_t k2DBall = 1;
constexpr int32_t k2DOutline = 2;
constexpr int32_t k2DStatic = 1;
constexpr int32_t k2DDynamic = 2;

// One straight piece of an outline: the body-frame ends and their world
// places, refreshed from the pose at the start of every sub-step.
struct Segment2D {
    float localX1, localY1, localX2, localY2;
    float worldX1, worldY1, worldX2, worldY2;
    Segment2D* next;
    Segment2D* prev;
};

// An outline's segments in order, with the cached position of the indexed
// reads (get2DSegment); every append clears the cache.
struct Segment2DList {
    Segment2D* first;
    Segment2D* last;
    Segment2D* cursor;
    int32_t count;
    int32_t cachedIndex;  // -1: none
    Segment2D* cachedNode;
};

struct Body2D {
    int32_t kind;       // k2DBall or k2DOutline
    int32_t bodyClass;  // k2DDynamic or k2DStatic
    Segment2DList segments;
    float x, y;
    float prevX, prevY;
    float vx, vy;
    float ax, ay;
    float fx, fy;  // consumed by the first sub-step that reads it
    float dispX, dispY;
    float angle;
    float angularVelocity;
    float prevAngle;
    float torque;
    float mass;                    // 0.1
    float k;                       // translational response factor 1.5 radius / mass
    float radius;                  // a ball's radius, an outline's box diagonal
    float friction;                // 0.2
    float restitution;             // 0.3
    float elasticity;              // 0
    int32_t slotTag;               // dynamic slot s: -(s + 1); static slot s: s
    float minX, minY, maxX, maxY;  // box of the outline's local ends
    int32_t contactFlag;
    unsigned char asleep;
    int32_t restCounter;  // 1
    unsigned char touchedStatic;
    unsigned char touchedDynamic;
    float q;                     // rotational response factor
    unsigned char jointed;       // never cleared
    float momentum;              // 8.0
    int32_t jointClass;          // -1
    int32_t noCollisionInClass;  // 1: bodies of its joint class pass through it
    int32_t systemIndex;         // block in the joint system being solved, -1 none
};

struct Joint2D {
    Body2D* a;
    Body2D* b;                           // null for a fixed joint
    float fixedX, fixedY;                // the world point a fixed joint holds A to
    float anchorAX, anchorAY;            // in A's frame
    float anchorBX, anchorBY;            // in B's frame
    unsigned char fixed, spring, pivot;  // a plain joint has none
    float kl;
    float restLength;  // distance of the two bodies' positions at creation
    float stretch;     // written by the step
    float limit;       // -1 none; above 0 in tenths of a degree
};

// The contact buffer of one pass: six parallel arrays.
struct Contact2DBuffer {
    float pointX[k2DMaxContacts];
    float pointY[k2DMaxContacts];
    float normalX[k2DMaxContacts];
    float normalY[k2DMaxContacts];
    int32_t other[k2DMaxContacts];  // the other body's slot tag
    float depth[k2DMaxContacts];
};

struct World2D {
    float gravity;  // 0
    float epsilon;  // 0.00001
    Contact2DBuffer contacts;
    int32_t contactCount;
    int32_t iterations;  // 0: no step is taken
    Body2D* dynamicBodies[k2DMaxBodies];
    Body2D* staticBodies[k2DMaxBodies];
    int32_t dynamicCount;
    int32_t staticCount;
    float precisionVel;     // 0.001
    float precisionTorque;  // 0.001
    Joint2D joints[k2DJointClasses][k2DJointsPerClass];
    int32_t jointCounts[k2DJointClasses];
    int32_t classBound;    // one more than the highest class that received a joint
    int32_t currentClass;  // 0; kept by free2DWorld
};

// The sixteen worlds of the static set-up and the current one
// (choose2DPhysics; world 0 at start). A world gets its start values
// (init2DWorld) when it is first asked for here, not at the set-up.
World2D* world2D(int n);  // null outside 0..15
// Whether world n holds its start values yet (false outside 0..15).
bool world2DMade(int n);
extern int current2DWorld;
// Selects world n; -1 and no change outside 0..15.
int choose2DWorld(int n);
// Static set-up: every world starts over at its next use (its storage is not
// touched now), world 0 is current; at exit the bodies of the worlds made are freed.
void init2DWorlds();
void free2DWorldsAtExit();

void init2DWorld(World2D* world);
// Frees every body and segment, nulls the slots, zeroes the body, contact and
// joint counts and the class bound; gravity, iterations, precisions and the
// current class stay.
void free2DWorld(World2D* world);
void free2DWorldAtExit(World2D* world);

// Bodies. Each returns the new slot, or -1 when the table is full (and for a
// ball whose radius is not a finite number of at least 0).
int add2DDynamicBody(World2D* world);
int add2DDynamicBall(World2D* world, float radius);
int add2DStaticBody(World2D* world);
// Null outside the used slots.
Body2D* dynamic2DBody(World2D* world, int slot);
Body2D* static2DBody(World2D* world, int slot);
// The body a contact's other tag names, null when none.
Body2D* body2DByTag(World2D* world, int32_t tag);
// Frees the body and its segments, removes every joint naming it, moves the
// later slots down and renumbers their tags. -1 for an unused slot, else 0.
int delete2DDynamicBody(World2D* world, int slot);
int delete2DStaticBody(World2D* world, int slot);

// Checked setters of the values a script passes: -1 and no change for a
// number that is not finite (a mass must also be above 0).
int set2DBodyPose(Body2D* body, float x, float y, float angle);
int set2DBodyMass(Body2D* body, float mass);
// Sub-steps per step; -1 outside 0..k2DMaxIterations.
int set2DIterations(World2D* world, int iterations);
// The class that adding, deleting and reading joints use; -1 outside 0..63.
int set2DJointClass(World2D* world, int jointClass);

// Outlines. Appends a segment in body-local coordinates (ends stored in the
// order given), recomputes the box and the radius and returns the radius;
// -1 and nothing added for a null body or a non-finite end.
float add2DSegment(Body2D* body, float x1, float y1, float x2, float y2);
// The n-th segment, walking from the cached node; clamped at both ends of
// the list. Caches the index it reached. Null for an empty list.
Segment2D* get2DSegment(Segment2DList* list, int n);
void center2DBody(Body2D* body);
void rotate2DBody(Body2D* body, float degrees);
void scale2DBody(Body2D* body, float sx, float sy);
void translate2DBody(Body2D* body, float x, float y);

// Joints in the current class, between A and B (B null only for the fixed
// kinds) at world point (x, y). Each returns the joint's index in the class,
// or -1 when the class is full, a body is missing or a number is not finite.
int add2DJoint(World2D* world, Body2D* a, Body2D* b, float x, float y);
int add2DJointLim(World2D* world, Body2D* a, Body2D* b, float x, float y, float limit);
int add2DFixedJoint(World2D* world, Body2D* a, float x, float y);
int add2DFixedJointLim(World2D* world, Body2D* a, float x, float y, float limit);
int add2DPivot(World2D* world, Body2D* a, Body2D* b, float x, float y);
int add2DPivotLim(World2D* world, Body2D* a, Body2D* b, float x, float y, float limit);
int add2DSpring(World2D* world, Body2D* a, Body2D* b, float x, float y, float kl);
int add2DSpringLim(World2D* world, Body2D* a, Body2D* b, float x, float y, float kl, float limit);
// Joint n of the current class, null outside the used ones.
Joint2D* joint2D(World2D* world, int n);
// 0 fixed, 2 spring, 1 otherwise.
int joint2DType(const Joint2D* joint);
// Removes joint n of the current class; -1 when there is none.
int delete2DJointByIndex(World2D* world, int n);
// Remove the first joint of the current class stored as (A, B), or as (A,
// none); return the index found, or the class's count when none matched.
int delete2DJoint(World2D* world, Body2D* a, Body2D* b);
int delete2DFixedJoint(World2D* world, Body2D* a);

// Zeroes every dynamic body's acceleration, torque and angular velocity.
void reset2DWorld(World2D* world);

// World point to the body's frame.
Vector2 to2DBodyLocal(const Body2D* body, float wx, float wy);
Vector2 rot2D(float angle, float x, float y);

// The step's parts. update2DBody places the segments and rebuilds the
// response factors; update2DBodies runs it on every static, then every
// dynamic body.
void update2DBody(Body2D* body);
void update2DBodies(World2D* world);
// Appends B's contacts with O (B dynamic) to the world's buffer; whether a
// contact was added. Stops at k2DMaxContacts.
bool collide2DBodies(World2D* world, Body2D* b, Body2D* o);
// Crossing of segments S and T by their world ends: the point on S, T's unit
// normal and the larger distance of S's ends from T's line.
bool intersect2DSegments(const Segment2D* s, const Segment2D* t, Vector2* point, Vector2* normal, float* depth);

// Advances the world by dt in its sub-steps (world_2d_step.cpp). Nothing
// happens before iterations is set, or for a dt that is not a positive
// finite number.
void step2DWorld(World2D* world, float dt);
