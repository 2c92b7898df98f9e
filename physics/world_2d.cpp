// The 2D worlds: their records, bodies, outlines, joints and contact tests.
#include "physics/world_2d.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

// Keeps sixteen 2D worlds, edits the bodies and joints in them, and turns overlapping bodies into
// contacts. Segments are stored in a body's own frame; update2DBody places them in the world from
// the pose, and collide2DBodies reads those world ends, so the update has to run between a change
// of pose and a contact test. Contacts are appended to a buffer in the world and name the other
// body by its slot tag, which body2DByTag turns back into a pointer. Worlds own their bodies and
// bodies own their segments, while joints merely point at bodies and so must go before them.
World2D worlds[k2DWorldCount];
// Set once a world holds its start values. The sixteen worlds are about
// 400 KB each, most of it joint slots whose limit starts at -1: a world is
// given its start values when it is first asked for, so the storage of the
// worlds a scene never uses stays untouched. Scripts of several scenes may
// ask at once: the first one makes it under the lock.
std::atomic<bool> worldMade[k2DWorldCount];
// Held while a world is given its start values and while init2DWorlds clears the flags, so the two
// cannot interleave.
std::mutex worldMaking;

bool finite(float v) { return std::isfinite(v); }

void initBody(World2D* world, Body2D* body, int32_t kind, int32_t bodyClass)
{
    // Everything starts at zero, so the lines below set just the fields whose start value differs.
    std::memset(body, 0, sizeof(Body2D));
    body->kind = kind;
    body->bodyClass = bodyClass;
    body->segments.cachedIndex = -1;
    // The gravity of this moment is copied into the body; a static body keeps the 0 from the
    // memset.
    if (bodyClass == k2DDynamic) body->ay = -world->gravity;
    body->mass = 0.1f;
    body->friction = 0.2f;
    body->restitution = 0.3f;
    body->restCounter = 1;
    body->momentum = 8.0f;
    body->jointClass = -1;
    body->systemIndex = -1;
    // An inside-out box: the first real coordinate is smaller than the minimum and larger than the
    // maximum, so it replaces both.
    body->minX = body->minY = 100000.0f;
    body->maxX = body->maxY = -100000.0f;
}

// Callers must drop the pointer themselves, and must have removed joints that name the body or be
// discarding the joints as well.
void freeBody(Body2D* body)
{
    Segment2D* s = body->segments.first;
    while (s) {
        // The link has to be read before the node holding it is deleted.
        Segment2D* next = s->next;
        delete s;
        s = next;
    }
    delete body;
}

int addBody(World2D* world, Body2D** table, int32_t* count, int32_t kind, int32_t bodyClass)
{
    if (*count >= k2DMaxBodies) return -1;
    Body2D* body = new Body2D;
    initBody(world, body, kind, bodyClass);
    int slot = *count;
    // The extra 1 keeps dynamic slot 0 apart from static slot 0, since 0 has no negative: dynamic
    // slot 2 gets -3, static slot 2 gets 2.
    body->slotTag = bodyClass == k2DDynamic ? -(slot + 1) : slot;
    table[slot] = body;
    (*count)++;
    return slot;
}

// Box over all local ends and the radius as its full diagonal.
void recomputeBox(Body2D* body)
{
    // Starts from the inside-out box rather than the old one, so that the box can shrink as well
    // as grow.
    body->minX = body->minY = 100000.0f;
    body->maxX = body->maxY = -100000.0f;
    for (Segment2D* s = body->segments.first; s; s = s->next) {
        body->minX = std::fmin(body->minX, std::fmin(s->localX1, s->localX2));
        body->minY = std::fmin(body->minY, std::fmin(s->localY1, s->localY2));
        body->maxX = std::fmax(body->maxX, std::fmax(s->localX1, s->localX2));
        body->maxY = std::fmax(body->maxY, std::fmax(s->localY1, s->localY2));
    }
    float w = body->maxX - body->minX;
    float h = body->maxY - body->minY;
    // A box of 3 by 4 gives 5, twice the distance from its middle to a corner.
    body->radius = std::sqrt(w * w + h * h);
}

// Places the world ends as if the body stood at the origin with angle 0. The real pose shows in
// them again after update2DBody.
void copyLocalToWorld(Body2D* body)
{
    for (Segment2D* s = body->segments.first; s; s = s->next) {
        s->worldX1 = s->localX1;
        s->worldY1 = s->localY1;
        s->worldX2 = s->localX2;
        s->worldY2 = s->localY2;
    }
}

// Removes joint n of class c, moving the later ones down.
void removeJoint(World2D* world, int c, int n)
{
    Joint2D* row = world->joints[c];
    int count = world->jointCounts[c];
    // Shifting keeps the order of the rest, but every joint after n now answers to an index one
    // lower. n must be a used index.
    for (int i = n; i + 1 < count; i++) row[i] = row[i + 1];
    world->jointCounts[c] = count - 1;
    Joint2D& last = row[count - 1];
    // The vacated slot goes back to the state init2DWorld gives it, leaving no stale body pointers
    // behind.
    std::memset(&last, 0, sizeof(Joint2D));
    last.limit = -1.0f;
}

// A deleted body takes the joints naming it along, in every class.
void removeJointsOf(World2D* world, const Body2D* body)
{
    for (int c = 0; c < k2DJointClasses; c++) {
        // Runs from the end because removeJoint moves later joints down: those have been looked at
        // already, so none is skipped.
        for (int i = world->jointCounts[c] - 1; i >= 0; i--) {
            const Joint2D& j = world->joints[c][i];
            if (j.a == body || j.b == body) removeJoint(world, c, i);
        }
    }
}

int deleteBody(World2D* world, Body2D** table, int32_t* count, int slot, bool dynamic)
{
    if (slot < 0 || slot >= *count) return -1;
    Body2D* body = table[slot];
    // Must come before freeBody, as the joints are found by comparing their pointers with this
    // body.
    removeJointsOf(world, body);
    freeBody(body);
    for (int s = slot; s + 1 < *count; s++) {
        table[s] = table[s + 1];
        // A tag encodes the slot, so it changes with the move: the dynamic body going from slot 5
        // to 4 changes from -6 to -5. Contacts collected earlier still carry the old numbers.
        table[s]->slotTag = dynamic ? -(s + 1) : s;
    }
    table[*count - 1] = nullptr;
    (*count)--;
    return 0;
}

// Common body of the eight adders below. It works in the current class and on the current poses,
// so the class must be chosen and the bodies placed beforehand.
int addJoint(World2D* world, Body2D* a, Body2D* b, float x, float y, bool fixed, bool spring, bool pivot, float kl,
             float limit)
{
    // A fixed joint holds A to a world point and needs no B; the other kinds are refused without
    // one. Nothing has been changed yet when this returns.
    if (!a || (!fixed && !b) || !finite(x) || !finite(y) || !finite(kl) || !finite(limit)) return -1;
    int c = world->currentClass;
    if (c < 0 || c >= k2DJointClasses || world->jointCounts[c] >= k2DJointsPerClass) return -1;
    // The bound only rises here; removing joints does not lower it.
    if (world->classBound < c + 1) world->classBound = c + 1;
    a->jointed = 1;
    a->jointClass = c;
    if (b && !fixed) {
        b->jointed = 1;
        b->jointClass = c;
    } else {
        // Later code tells a fixed joint by its null B, so a B passed along with fixed is dropped.
        b = nullptr;
    }
    int n = world->jointCounts[c];
    Joint2D& j = world->joints[c][n];
    std::memset(&j, 0, sizeof(Joint2D));
    j.a = a;
    j.b = b;
    j.fixed = fixed;
    j.spring = spring;
    j.pivot = pivot;
    j.limit = limit;
    // The world point is stored in the frame of each body, so both anchors travel with their
    // bodies when these move or turn.
    Vector2 la = to2DBodyLocal(a, x, y);
    j.anchorAX = la.x;
    j.anchorAY = la.y;
    if (b) {
        Vector2 lb = to2DBodyLocal(b, x, y);
        j.anchorBX = lb.x;
        j.anchorBY = lb.y;
    }
    if (fixed) {
        j.fixedX = x;
        j.fixedY = y;
    }
    if (spring) {
        j.kl = kl;
        // Measured between the body positions, not the anchors: bodies at (0, 0) and (3, 4) give 5
        // wherever (x, y) lies. B is not null here, since no adder asks for fixed and spring
        // together.
        j.restLength = std::hypot(a->x - b->x, a->y - b->y);
    }
    world->jointCounts[c] = n + 1;
    return n;
}

void addContact(World2D* world, float px, float py, float nx, float ny, int32_t other, float depth)
{
    int n = world->contactCount;
    if (n >= k2DMaxContacts) return;  // jagged outlines can cross far more often; the rest are dropped
    Contact2DBuffer& c = world->contacts;
    c.pointX[n] = px;
    c.pointY[n] = py;
    c.normalX[n] = nx;
    c.normalY[n] = ny;
    c.other[n] = other;
    c.depth[n] = depth;
    world->contactCount = n + 1;
}

// The points where segment P0 P1 crosses the circle (cx, cy, r), in the order
// t1 = (-b + root) / 2a, then t2; each within [0, 1] is passed to emit.
template <typename Emit>
bool crossCircle(const Segment2D* s, float cx, float cy, float r, Emit emit)
{
    // Puts the point P0 + t (P1 - P0) into the circle's equation, which gives the quadratic a t^2
    // + b t + c = 0.
    float dx = s->worldX2 - s->worldX1;
    float dy = s->worldY2 - s->worldY1;
    float ox = s->worldX1 - cx;
    float oy = s->worldY1 - cy;
    float a = dx * dx + dy * dy;
    // A segment without length would make the divisor 2a zero below.
    if (a <= 0.0f) return false;
    float b = 2.0f * (ox * dx + oy * dy);
    float c = ox * ox + oy * oy - r * r;
    float disc = b * b - 4.0f * a * c;
    // Written as a negation so that a NaN is turned away along with a line that misses the circle.
    if (!(disc >= 0.0f)) return false;
    float root = std::sqrt(disc);
    // Segment (-2, 0) to (2, 0) and a circle of radius 1 at the origin: a = 16, b = -16, c = 3,
    // root = 8, so t is 0.75 and then 0.25, the points x = 1 and x = -1. A line that just touches
    // has root 0 and gives the same point twice.
    float ts[2] = {(-b + root) / (2.0f * a), (-b - root) / (2.0f * a)};
    bool hit = false;
    for (float t : ts) {
        // Drops crossings of the line beyond the segment's ends. A segment lying wholly inside the
        // circle therefore gives no contact.
        if (t < 0.0f || t > 1.0f) continue;
        emit(s->worldX1 + t * dx, s->worldY1 + t * dy);
        hit = true;
    }
    return hit;
}

// Ball B against the segments of outline O: normals from the point to B's centre.
bool collide2DBallSegments(World2D* world, const Body2D* b, const Body2D* o)
{
    bool hit = false;
    for (const Segment2D* s = o->segments.first; s; s = s->next) {
        // The |= does not short-circuit, so later segments still add their contacts after a first
        // hit.
        hit |= crossCircle(s, b->x, b->y, b->radius, [&](float px, float py) {
            float nx = b->x - px, ny = b->y - py;
            float l = std::sqrt(nx * nx + ny * ny);
            // The point lies on the circle itself, so the distance is about the radius and is zero
            // only for a ball without size. The crossing carries no depth and 0 is stored.
            if (l > 0.0f) addContact(world, px, py, nx / l, ny / l, o->slotTag, 0.0f);
        });
    }
    return hit;
}

// Outline B against ball O: normals from O's centre to the point.
bool collide2DSegmentsBall(World2D* world, const Body2D* b, const Body2D* o)
{
    bool hit = false;
    for (const Segment2D* s = b->segments.first; s; s = s->next) {
        // Here O is the ball, so the normal runs from its centre outwards. As in the
        // ball-against-outline case, it points from O towards B.
        hit |= crossCircle(s, o->x, o->y, o->radius, [&](float px, float py) {
            float nx = px - o->x, ny = py - o->y;
            float l = std::sqrt(nx * nx + ny * ny);
            if (l > 0.0f) addContact(world, px, py, nx / l, ny / l, o->slotTag, 0.0f);
        });
    }
    return hit;
}

}  // namespace

int current2DWorld = 0;

World2D* world2D(int n)
{
    if (n < 0 || n >= k2DWorldCount) return nullptr;
    // The acquire pairs with the release below: a thread that sees the flag set also sees the
    // start values written before it.
    if (!worldMade[n].load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(worldMaking);
        // Another thread may have made the world while this one waited for the lock; making it
        // again would wipe what was added since. The lock already orders this read, so relaxed is
        // enough.
        if (!worldMade[n].load(std::memory_order_relaxed)) {
            init2DWorld(&worlds[n]);
            worldMade[n].store(true, std::memory_order_release);
        }
    }
    return &worlds[n];
}

// Unlike world2D it makes nothing, so asking leaves the storage of an unused world untouched.
bool world2DMade(int n) { return n >= 0 && n < k2DWorldCount && worldMade[n].load(std::memory_order_acquire); }

int choose2DWorld(int n)
{
    if (n < 0 || n >= k2DWorldCount) return -1;
    current2DWorld = n;
    return 0;
}

// Frees no bodies: the next world2D call zeroes the world's tables, so bodies still in them have
// to be freed before this.
void init2DWorlds()
{
    std::lock_guard<std::mutex> lock(worldMaking);
    for (std::atomic<bool>& made : worldMade) made.store(false, std::memory_order_release);
    current2DWorld = 0;
}

void free2DWorldsAtExit()
{
    for (int n = 0; n < k2DWorldCount; n++)
        if (world2DMade(n)) free2DWorldAtExit(&worlds[n]);
}

void init2DWorld(World2D* world)
{
    // Overwrites the body tables without freeing what they point at, so it suits a world that
    // holds no bodies.
    std::memset(world, 0, sizeof(World2D));
    world->epsilon = 0.00001f;
    world->precisionVel = 0.001f;
    world->precisionTorque = 0.001f;
    // Zero is not the mark for no limit, so all 64 x 32 joint slots have to be written.
    for (auto& row : world->joints)
        for (Joint2D& j : row) j.limit = -1.0f;
}

void free2DWorld(World2D* world)
{
    for (int i = 0; i < world->dynamicCount; i++) {
        freeBody(world->dynamicBodies[i]);
        world->dynamicBodies[i] = nullptr;
    }
    for (int i = 0; i < world->staticCount; i++) {
        freeBody(world->staticBodies[i]);
        world->staticBodies[i] = nullptr;
    }
    world->dynamicCount = 0;
    world->staticCount = 0;
    world->contactCount = 0;
    // Resetting the counts is enough to retire the joints: joint2D refuses indexes past the count,
    // and addJoint clears a slot before it fills it.
    for (int32_t& c : world->jointCounts) c = 0;
    world->classBound = 0;
}

void free2DWorldAtExit(World2D* world) { free2DWorld(world); }

int add2DDynamicBody(World2D* world)
{
    return addBody(world, world->dynamicBodies, &world->dynamicCount, k2DOutline, k2DDynamic);
}

int add2DDynamicBall(World2D* world, float radius)
{
    if (!finite(radius) || radius < 0.0f) return -1;
    int slot = addBody(world, world->dynamicBodies, &world->dynamicCount, k2DBall, k2DDynamic);
    // Set after addBody, which starts the radius at 0. An outline keeps that 0 until its first
    // segment is added.
    if (slot >= 0) world->dynamicBodies[slot]->radius = radius;
    return slot;
}

int add2DStaticBody(World2D* world)
{
    return addBody(world, world->staticBodies, &world->staticCount, k2DOutline, k2DStatic);
}

// Deleting a lower slot moves bodies down, so a slot number kept across a deletion may name a
// different body.
Body2D* dynamic2DBody(World2D* world, int slot)
{
    return slot >= 0 && slot < world->dynamicCount ? world->dynamicBodies[slot] : nullptr;
}

Body2D* static2DBody(World2D* world, int slot)
{
    return slot >= 0 && slot < world->staticCount ? world->staticBodies[slot] : nullptr;
}

Body2D* body2DByTag(World2D* world, int32_t tag)
{
    // Undoes the numbering of addBody: tag -3 is dynamic slot 2, tag 2 is static slot 2.
    return tag < 0 ? dynamic2DBody(world, -tag - 1) : static2DBody(world, tag);
}

int delete2DDynamicBody(World2D* world, int slot)
{
    return deleteBody(world, world->dynamicBodies, &world->dynamicCount, slot, true);
}

int delete2DStaticBody(World2D* world, int slot)
{
    return deleteBody(world, world->staticBodies, &world->staticCount, slot, false);
}

// The angle is in radians, unlike the degrees of rotate2DBody. The segments' world ends keep their
// old places until update2DBody runs.
int set2DBodyPose(Body2D* body, float x, float y, float angle)
{
    if (!body || !finite(x) || !finite(y) || !finite(angle)) return -1;
    body->x = x;
    body->y = y;
    body->angle = angle;
    return 0;
}

int set2DBodyMass(Body2D* body, float mass)
{
    // Zero is refused because update2DBody divides by the mass.
    if (!body || !finite(mass) || mass <= 0.0f) return -1;
    body->mass = mass;
    return 0;
}

int set2DIterations(World2D* world, int iterations)
{
    if (iterations < 0 || iterations > k2DMaxIterations) return -1;
    world->iterations = iterations;
    return 0;
}

int set2DJointClass(World2D* world, int jointClass)
{
    if (jointClass < 0 || jointClass >= k2DJointClasses) return -1;
    world->currentClass = jointClass;
    return 0;
}

float add2DSegment(Body2D* body, float x1, float y1, float x2, float y2)
{
    if (!body || !finite(x1) || !finite(y1) || !finite(x2) || !finite(y2)) return -1.0f;
    // The world ends start as copies of the local ones, and the new node already points back at
    // the present tail.
    Segment2D* s = new Segment2D{x1, y1, x2, y2, x1, y1, x2, y2, nullptr, body->segments.last};
    Segment2DList& list = body->segments;
    if (list.last) list.last->next = s;
    else list.first = s;
    list.last = s;
    list.cachedIndex = -1;
    list.count++;
    // Walks the whole list at each append, so building an outline takes time growing with the
    // square of its segment count.
    recomputeBox(body);
    return body->radius;
}

// A lookup writes the cache, so even reading changes the list; two threads must not read the same
// list at once.
Segment2D* get2DSegment(Segment2DList* list, int n)
{
    if (!list->first) {
        list->cachedIndex = -1;
        return nullptr;
    }
    Segment2D* node;
    int at;
    if (list->cachedIndex < 0 || !list->cachedNode) {
        node = list->first;
        at = 0;
    } else {
        node = list->cachedNode;
        at = list->cachedIndex;
    }
    // With index 5 cached, a request for 7 takes two steps forward and one for 3 takes two back.
    // One of the two loops does nothing.
    while (at > n && node->prev) {
        node = node->prev;
        at--;
    }
    while (at < n && node->next) {
        node = node->next;
        at++;
    }
    list->cachedIndex = at;  // the index reached: a clamped request must not shift later walks
    list->cachedNode = node;
    return node;
}

void center2DBody(Body2D* body)
{
    // Without segments the box is still inside out and has no usable middle.
    if (!body->segments.first) return;
    // Relies on the stored box being up to date. A box from 2 to 6 in x has its middle at 4 and
    // ends up from -2 to 2.
    float cx = (body->minX + body->maxX) / 2.0f;
    float cy = (body->minY + body->maxY) / 2.0f;
    // Shifts the local ends alone: the body's position stays, and the world ends follow at the
    // next update2DBody.
    for (Segment2D* s = body->segments.first; s; s = s->next) {
        s->localX1 -= cx;
        s->localX2 -= cx;
        s->localY1 -= cy;
        s->localY2 -= cy;
    }
    float w = body->maxX - body->minX;
    float h = body->maxY - body->minY;
    body->minX = -w / 2.0f;
    body->maxX = w / 2.0f;
    body->minY = -h / 2.0f;
    body->maxY = h / 2.0f;
    body->radius = std::sqrt(w * w + h * h);
}

// Turns the stored outline about the body's own origin and leaves its angle alone. With y up, 90
// degrees takes (1, 0) to (0, -1), a clockwise turn.
void rotate2DBody(Body2D* body, float degrees)
{
    float a = degrees * mathPi / 180.0f;
    for (Segment2D* s = body->segments.first; s; s = s->next) {
        Vector2 p1 = rot2D(a, s->localX1, s->localY1);
        Vector2 p2 = rot2D(a, s->localX2, s->localY2);
        s->localX1 = p1.x;
        s->localY1 = p1.y;
        s->localX2 = p2.x;
        s->localY2 = p2.y;
    }
    copyLocalToWorld(body);
    // The box is parallel to the axes and cannot be turned along: a unit square turned by 45
    // degrees needs a box about 1.41 wide.
    recomputeBox(body);
}

// A single negative factor mirrors the outline, which also flips the side that intersect2DSegments
// takes as the normal of its segments.
void scale2DBody(Body2D* body, float sx, float sy)
{
    for (Segment2D* s = body->segments.first; s; s = s->next) {
        s->localX1 *= sx;
        s->localX2 *= sx;
        s->localY1 *= sy;
        s->localY2 *= sy;
    }
    copyLocalToWorld(body);
    recomputeBox(body);
}

// Moves the outline relative to the body's origin, about which the pose turns it; the position
// itself is unchanged.
void translate2DBody(Body2D* body, float x, float y)
{
    for (Segment2D* s = body->segments.first; s; s = s->next) {
        s->localX1 += x;
        s->localX2 += x;
        s->localY1 += y;
        s->localY2 += y;
    }
    copyLocalToWorld(body);
    recomputeBox(body);
}

// The eight adders differ in the arguments they hand on: the fixed, spring and pivot flags in that
// order, then kl and the limit, with -1 for none.
int add2DJoint(World2D* world, Body2D* a, Body2D* b, float x, float y)
{
    return addJoint(world, a, b, x, y, false, false, false, 0.0f, -1.0f);
}
int add2DJointLim(World2D* world, Body2D* a, Body2D* b, float x, float y, float limit)
{
    return addJoint(world, a, b, x, y, false, false, false, 0.0f, limit);
}
int add2DFixedJoint(World2D* world, Body2D* a, float x, float y)
{
    return addJoint(world, a, nullptr, x, y, true, false, false, 0.0f, -1.0f);
}
int add2DFixedJointLim(World2D* world, Body2D* a, float x, float y, float limit)
{
    return addJoint(world, a, nullptr, x, y, true, false, false, 0.0f, limit);
}
int add2DPivot(World2D* world, Body2D* a, Body2D* b, float x, float y)
{
    return addJoint(world, a, b, x, y, false, false, true, 0.0f, -1.0f);
}
int add2DPivotLim(World2D* world, Body2D* a, Body2D* b, float x, float y, float limit)
{
    return addJoint(world, a, b, x, y, false, false, true, 0.0f, limit);
}
int add2DSpring(World2D* world, Body2D* a, Body2D* b, float x, float y, float kl)
{
    return addJoint(world, a, b, x, y, false, true, false, kl, -1.0f);
}
int add2DSpringLim(World2D* world, Body2D* a, Body2D* b, float x, float y, float kl, float limit)
{
    return addJoint(world, a, b, x, y, false, true, false, kl, limit);
}

// The pointer is into the class's row. Removing an earlier joint shifts the row, after which the
// same pointer shows the next joint.
Joint2D* joint2D(World2D* world, int n)
{
    int c = world->currentClass;
    if (c < 0 || c >= k2DJointClasses || n < 0 || n >= world->jointCounts[c]) return nullptr;
    return &world->joints[c][n];
}

// Fixed is asked first. A pivot has no number of its own and reports 1 like a plain joint.
int joint2DType(const Joint2D* joint) { return joint->fixed ? 0 : joint->spring ? 2 : 1; }

int delete2DJointByIndex(World2D* world, int n)
{
    if (!joint2D(world, n)) return -1;
    removeJoint(world, world->currentClass, n);
    return 0;
}

int delete2DJoint(World2D* world, Body2D* a, Body2D* b)
{
    int c = world->currentClass;
    int count = world->jointCounts[c];
    for (int i = 0; i < count; i++) {
        const Joint2D& j = world->joints[c][i];
        // The order of the pair counts: a joint stored as (A, B) is not found as (B, A). Requiring
        // j.b keeps a null b from matching a fixed joint.
        if (j.a == a && j.b == b && j.b) {
            removeJoint(world, c, i);
            return i;
        }
    }
    // Found indexes lie below the count, so with three joints a result of 3 means no match.
    return count;
}

int delete2DFixedJoint(World2D* world, Body2D* a)
{
    int c = world->currentClass;
    int count = world->jointCounts[c];
    for (int i = 0; i < count; i++) {
        const Joint2D& j = world->joints[c][i];
        // A null B is what marks the fixed joints, so joints of A with another body are passed
        // over.
        if (j.a == a && !j.b) {
            removeJoint(world, c, i);
            return i;
        }
    }
    return count;
}

void reset2DWorld(World2D* world)
{
    for (int i = 0; i < world->dynamicCount; i++) {
        Body2D* b = world->dynamicBodies[i];
        // This also clears the gravity that initBody stored in ay. Linear velocities are left as
        // they are.
        b->ax = b->ay = 0.0f;
        b->torque = 0.0f;
        b->angularVelocity = 0.0f;
    }
}

Vector2 rot2D(float angle, float x, float y)
{
    float c = std::cos(angle), s = std::sin(angle);
    return {c * x + s * y, -s * x + c * y};
}

// Undoes the placement p + rot(angle, local): the position is subtracted first, then the turn is
// reversed by flipping the sine's sign. For a body at (1, 0) with angle pi/2, world (1, -1)
// becomes (1, 0).
Vector2 to2DBodyLocal(const Body2D* body, float wx, float wy)
{
    float dx = wx - body->x, dy = wy - body->y;
    float c = std::cos(body->angle), s = std::sin(body->angle);
    return {dx * c - dy * s, dx * s + dy * c};
}

void update2DBody(Body2D* body)
{
    // The rotation is written out below rather than calling rot2D, so the sine and cosine are
    // computed once for all segments.
    float c = std::cos(body->angle), sn = std::sin(body->angle);
    for (Segment2D* s = body->segments.first; s; s = s->next) {
        s->worldX1 = body->x + c * s->localX1 + sn * s->localY1;
        s->worldY1 = body->y - sn * s->localX1 + c * s->localY1;
        s->worldX2 = body->x + c * s->localX2 + sn * s->localY2;
        s->worldY2 = body->y - sn * s->localX2 + c * s->localY2;
    }
    float r = body->radius, m = body->mass;
    float iA, iB;
    if (body->kind == k2DBall) {
        // The divisor holds 2/5 m r^2, the moment of inertia of a solid sphere. Both factors are
        // equal, so the blend at the end does not depend on the angle.
        iA = iB = (1.3f * 0.3f) / (m * 2.0f * r * r / 5.0f);
    } else {
        float w = body->maxX - body->minX, h = body->maxY - body->minY;
        // The longer side gets the ratio of the sides and the other keeps 1. A box 4 wide and 2
        // high has fx = 2 and fy = 1, which makes iA a quarter of iB.
        float fx = 1.0f, fy = 1.0f;
        if (w > h) fx = w / h;
        else if (w > 0.0f) fy = h / w;
        iA = 0.3f / (r * m * r * fx * fx / 4.0f);
        iB = 0.3f / (r * m * r * fy * fy / 4.0f);
    }
    if (!finite(iA)) iA = 0.0f;  // a point, a straight outline or a zero radius: no turning response
    if (!finite(iB)) iB = 0.0f;
    body->k = r * 1.5f / m;
    if (!finite(body->k)) body->k = 0.0f;
    // The squares of cosine and sine add up to 1, so this slides from iA at angle 0 to iB at a
    // quarter turn.
    body->q = c * c * iA + sn * sn * iB;
}

void update2DBodies(World2D* world)
{
    // Static bodies need this too, because the contact tests read the world ends of both bodies.
    for (int i = 0; i < world->staticCount; i++) update2DBody(world->staticBodies[i]);
    for (int i = 0; i < world->dynamicCount; i++) update2DBody(world->dynamicBodies[i]);
}

bool intersect2DSegments(const Segment2D* s, const Segment2D* t, Vector2* point, Vector2* normal, float* depth)
{
    float sx = s->worldX2 - s->worldX1, sy = s->worldY2 - s->worldY1;
    float tx = t->worldX2 - t->worldX1, ty = t->worldY2 - t->worldY1;
    float ls = std::sqrt(sx * sx + sy * sy), lt = std::sqrt(tx * tx + ty * ty);
    // A segment without length has no direction, and the divisions below would fail.
    if (!(ls > 0.0f) || !(lt > 0.0f)) return false;
    // Unit normals, each on the left of its segment's direction with y up. Swapping a segment's
    // ends turns its normal round.
    float nsx = (s->worldY1 - s->worldY2) / ls, nsy = (s->worldX2 - s->worldX1) / ls;
    float ntx = (t->worldY1 - t->worldY2) / lt, nty = (t->worldX2 - t->worldX1) / lt;
    // T's ends against S's line.
    float dT1 = nsx * (t->worldX1 - s->worldX1) + nsy * (t->worldY1 - s->worldY1);
    float dT2 = nsx * (t->worldX2 - s->worldX1) + nsy * (t->worldY2 - s->worldY1);
    if (dT1 == dT2) return false;  // parallel
    // The signed distances of T's ends give the share of T at which it meets S's line. For S from
    // (0, 0) to (4, 0) and T from (1, -1) to (1, 3) they are -1 and 3, so tt = 0.25.
    float tt = dT1 / (dT1 - dT2);
    if (!(tt >= 0.0f && tt <= 1.0f)) return false;
    // S's ends against T's line.
    float dS1 = ntx * (s->worldX1 - t->worldX1) + nty * (s->worldY1 - t->worldY1);
    float dS2 = ntx * (s->worldX2 - t->worldX1) + nty * (s->worldY2 - t->worldY1);
    if (dS1 == dS2) return false;
    // In the same example the distances of S's ends from T's line are 1 and -3, so ss = 0.25, the
    // point is (1, 0) and the depth 3. Touching at an end counts as a crossing.
    float ss = dS1 / (dS1 - dS2);
    if (!(ss >= 0.0f && ss <= 1.0f)) return false;
    point->x = s->worldX1 + ss * sx;
    point->y = s->worldY1 + ss * sy;
    normal->x = ntx;
    normal->y = nty;
    *depth = std::fmax(std::fabs(dS1), std::fabs(dS2));
    return true;
}

bool collide2DBodies(World2D* world, Body2D* b, Body2D* o)
{
    float dx = o->x - b->x, dy = o->y - b->y;
    float l = std::sqrt(dx * dx + dy * dy);
    // A cheap test that spares most distant pairs the walk over their segments. An outline takes
    // part with its box diagonal as radius.
    if (!(l < b->radius + o->radius)) return false;  // bounding circles apart (or a NaN place)
    if (b->kind == k2DBall && o->kind == k2DBall) {
        if (!(l > 0.0f)) return false;  // coincident centres have no normal
        // The point lies on B's rim towards O and the normal runs from O to B. Radii 2 and 3 at
        // distance 4 overlap by a depth of 1.
        addContact(world, b->x + dx / l * b->radius, b->y + dy / l * b->radius, -dx / l, -dy / l, o->slotTag,
                   b->radius + o->radius - l);
        return true;
    }
    if (b->kind == k2DBall) return collide2DBallSegments(world, b, o);
    if (o->kind == k2DBall) return collide2DSegmentsBall(world, b, o);
    bool hit = false;
    // Tests every pair without stopping at the first hit, as each crossing is a contact of its
    // own: outlines of 100 and 200 segments cost 20000 tests.
    for (const Segment2D* s = b->segments.first; s; s = s->next) {
        for (const Segment2D* t = o->segments.first; t; t = t->next) {
            Vector2 p, n;
            float d;
            if (!intersect2DSegments(s, t, &p, &n, &d)) continue;
            addContact(world, p.x, p.y, n.x, n.y, o->slotTag, d);
            hit = true;
        }
    }
    return hit;
}
