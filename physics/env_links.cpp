// The link kinds, the world anchor body and the preparation of link lists.
#include "physics/env_links.h"

#include <cstring>
#include <initializer_list>

#include "mesh/prop_body.h"
#include "physics/env_physic.h"
#include "physics/pair_geometry.h"

// Builds constraint links as singly linked lists and lays each list out for a solver. A
// constructor first checks the table or list it was given, then shared helpers allocate the link
// and mark its bodies, kind-specific values are filled in, and the link is stored in the
// environment as a new head or hung on the tail of an existing list. Bodies are borrowed pointers,
// and the static kinds share one world anchor object. The row layout and body table live in the
// head and an append does not update them, so prepareLinkList has to run after the last link is
// added.
PropBody worldAnchorBody = [] {
    PropBody b;
    PropBody_construct(&b);
    b.isStatic = 1;
    return b;
}();

// Constructs in place over an object that static initialisation has already built the same way.
// The address stays the same, which matters because links store it and the code here recognises
// the anchor by comparing pointers.
void initWorldAnchorBody()
{
    PropBody_construct(&worldAnchorBody);
    worldAnchorBody.isStatic = 1;
}

// Indexed directly by kind, so the order must follow the kind numbers: kind 3, for example, takes
// 6 rows.
const int32_t linkRowCounts[8] = {0, 4, 4, 6, 3, 4, 5, 4};

namespace {

using namespace pairgeom;

// A body records the unit direction of each anchor a link gives it; the
// record stops at its 32 entries.
void recordDirection(PropBody* body, const Vector3& anchor)
{
    // The anchor is shared by every environment, so no per-body record may grow in it.
    if (body == &worldAnchorBody) return;
    // Both bounds are needed because the count is itself the index of the write below.
    if (body->linkDirectionCount < 0 || body->linkDirectionCount >= kLinkBodyDirections) return;
    Vector3& d = body->linkDirections[body->linkDirectionCount++];
    d = anchor;
    vec3Normalize(&d);
}

// Both bodies must be non-null, which twoBody and toWorld make sure of. The bodies are marked at
// once, not when the link is stored, so the public constructors refuse a full table or a null list
// before they get here.
EnvLink* makeLink(int32_t kind, PropBody* a, PropBody* b, const Vector3& anchorA, const Vector3& anchorB)
{
    EnvLink* link = new EnvLink{};
    link->kind = kind;
    link->bodyA = a;
    link->bodyB = b;
    link->anchorA = anchorA;
    link->anchorB = anchorB;
    link->stiffness = 1.0f;
    link->angleLimit = -1.0f;
    link->relaxDistance = -1.0f;
    a->linked = 1;
    recordDirection(a, anchorA);
    // For a static kind the second body is left without a linked mark or a direction; only its
    // static flag is looked at.
    if (isStaticLinkKind(kind)) {
        // Written only when not yet set: steps running on workers read it.
        if (!worldAnchorBody.isStatic) worldAnchorBody.isStatic = 1;
    } else {
        b->linked = 1;
        recordDirection(b, anchorB);
    }
    return link;
}

// Tests both bodies before makeLink touches either, so a null partner leaves the other one
// unmarked.
EnvLink* twoBody(int32_t kind, PropBody* a, PropBody* b, const Vector3& anchorA, const Vector3& anchorB)
{
    if (!a || !b) return nullptr;
    return makeLink(kind, a, b, anchorA, anchorB);
}

// The world end is kept in worldPoint, so the second anchor stays zero and the anchor body needs
// no position of its own for the link.
EnvLink* toWorld(int32_t kind, const Vector3& worldPoint, PropBody* a, const Vector3& anchorA)
{
    if (!a) return nullptr;
    const Vector3 zero = {0.0f, 0.0f, 0.0f};
    EnvLink* link = makeLink(kind, a, &worldAnchorBody, anchorA, zero);
    link->worldPoint = worldPoint;
    return link;
}

// Needs kind, bodies and anchors already set. A two-body spring rests at the distance between the
// body positions at this moment: bodies at (0,0,0) and (3,4,0) give a restLength of 5. A static
// spring rests at the length of its anchor, and worldPoint plays no part in it.
void springValues(EnvLink* link, float k)
{
    link->stiffness = k;
    link->anchorLengthA = length(link->anchorA);
    link->stretch = 0.0f;
    if (link->kind == kLinkSpring) {
        link->anchorLengthB = length(link->anchorB);
        link->restLength = length(sub(link->bodyA->position, link->bodyB->position));
    } else {
        link->restLength = link->anchorLengthA;
    }
}

// Stores a new list; a full table refuses it and the link is freed.
EnvLink* startList(EnvPhysic* env, EnvLink* link)
{
    // Null here means a body was missing; nothing was allocated, so there is nothing to free.
    if (!link) return nullptr;
    if (!env || addEnvLinkList(env, link) < 0) {
        freeEnvLinkList(link);
        return nullptr;
    }
    return link;
}

// Returns the appended link, not the head, so a caller that needs the head must keep it. The walk
// to the tail starts at the given link, which makes each append cost the length of the remaining
// list.
EnvLink* appendTo(EnvLink* any, EnvLink* link)
{
    if (!link) return nullptr;
    if (!any) {
        freeEnvLinkList(link);
        return nullptr;
    }
    EnvLink* last = any;
    while (last->next) last = last->next;
    last->next = link;
    return link;
}

// Finds body in the head's table or appends it; returns its entry.
int32_t tableEntry(EnvLink* head, PropBody* body, bool search)
{
    // Without the search a body gets a fresh entry even when the table already holds it.
    if (search) {
        for (int32_t i = 0; i < head->bodyTableCount; i++) {
            if (head->bodies[i] == body) return i;
        }
    }
    if (head->bodyTableCount >= head->bodyTableCapacity) {
        // Doubling keeps repeated appends cheap, and the first growth starts from kLinkListBodies.
        // Only the pointers move; the entries already handed out as columns keep their numbers.
        const int32_t capacity = head->bodyTableCapacity > 0 ? head->bodyTableCapacity * 2 : kLinkListBodies;
        PropBody** grown = new PropBody*[capacity];
        if (head->bodyTableCount > 0) std::memcpy(grown, head->bodies, sizeof(PropBody*) * head->bodyTableCount);
        delete[] head->bodies;
        head->bodies = grown;
        head->bodyTableCapacity = capacity;
    }
    head->bodies[head->bodyTableCount] = body;
    return head->bodyTableCount++;
}

}  // namespace

// Like the other list starters, tests the table before building the link, since makeLink would
// already have written to the bodies by the time startList found the table full.
EnvLink* newLinkListJoint(EnvPhysic* env, PropBody* a, PropBody* b, const Vector3& anchorA, const Vector3& anchorB)
{
    if (!env || env->linkListCount >= kEnvMaxLinkLists) return nullptr;
    return startList(env, twoBody(kLinkJoint, a, b, anchorA, anchorB));
}

EnvLink* newLinkListBall(EnvPhysic* env, PropBody* a, PropBody* b, const Vector3& anchorA, const Vector3& anchorB)
{
    if (!env || env->linkListCount >= kEnvMaxLinkLists) return nullptr;
    return startList(env, twoBody(kLinkBall, a, b, anchorA, anchorB));
}

// The axes are stored as given, without normalising, and must be set before startList, which may
// free the link.
EnvLink* newLinkListPivot(EnvPhysic* env, PropBody* a, PropBody* b, const Vector3& anchorA, const Vector3& anchorB,
                          const Vector3& axisA, const Vector3& axisB)
{
    if (!env || env->linkListCount >= kEnvMaxLinkLists) return nullptr;
    EnvLink* link = twoBody(kLinkPivot, a, b, anchorA, anchorB);
    if (link) {
        link->axisA = axisA;
        link->axisB = axisB;
    }
    return startList(env, link);
}

// The spring lengths are measured while the link is built, so the bodies should stand in their
// rest pose when this is called.
EnvLink* newLinkListSpring(EnvPhysic* env, PropBody* a, PropBody* b, const Vector3& anchorA, const Vector3& anchorB,
                           float k)
{
    if (!env || env->linkListCount >= kEnvMaxLinkLists) return nullptr;
    EnvLink* link = twoBody(kLinkSpring, a, b, anchorA, anchorB);
    if (link) springValues(link, k);
    return startList(env, link);
}

EnvLink* newLinkListFixed(EnvPhysic* env, const Vector3& worldPoint, PropBody* a, const Vector3& anchorA)
{
    if (!env || env->linkListCount >= kEnvMaxLinkLists) return nullptr;
    return startList(env, toWorld(kLinkFixed, worldPoint, a, anchorA));
}

EnvLink* newLinkListStaticPivot(EnvPhysic* env, const Vector3& worldPoint, PropBody* a, const Vector3& anchorA,
                                const Vector3& axisA)
{
    if (!env || env->linkListCount >= kEnvMaxLinkLists) return nullptr;
    EnvLink* link = toWorld(kLinkStaticPivot, worldPoint, a, anchorA);
    if (link) link->axisA = axisA;
    return startList(env, link);
}

EnvLink* newLinkListStaticSpring(EnvPhysic* env, const Vector3& worldPoint, PropBody* a, const Vector3& anchorA,
                                 float k)
{
    if (!env || env->linkListCount >= kEnvMaxLinkLists) return nullptr;
    EnvLink* link = toWorld(kLinkStaticSpring, worldPoint, a, anchorA);
    if (link) springValues(link, k);
    return startList(env, link);
}

// Like the other append functions, tests the list first, because a link made for a null list would
// be freed only after its bodies were marked.
EnvLink* appendLinkJoint(EnvLink* any, PropBody* a, PropBody* b, const Vector3& anchorA, const Vector3& anchorB)
{
    if (!any) return nullptr;
    return appendTo(any, twoBody(kLinkJoint, a, b, anchorA, anchorB));
}

EnvLink* appendLinkBall(EnvLink* any, PropBody* a, PropBody* b, const Vector3& anchorA, const Vector3& anchorB)
{
    if (!any) return nullptr;
    return appendTo(any, twoBody(kLinkBall, a, b, anchorA, anchorB));
}

EnvLink* appendLinkPivot(EnvLink* any, PropBody* a, PropBody* b, const Vector3& anchorA, const Vector3& anchorB,
                         const Vector3& axisA, const Vector3& axisB)
{
    if (!any) return nullptr;
    EnvLink* link = twoBody(kLinkPivot, a, b, anchorA, anchorB);
    if (link) {
        link->axisA = axisA;
        link->axisB = axisB;
    }
    return appendTo(any, link);
}

EnvLink* appendLinkSpring(EnvLink* any, PropBody* a, PropBody* b, const Vector3& anchorA, const Vector3& anchorB,
                          float k)
{
    if (!any) return nullptr;
    EnvLink* link = twoBody(kLinkSpring, a, b, anchorA, anchorB);
    if (link) springValues(link, k);
    return appendTo(any, link);
}

EnvLink* appendLinkFixed(EnvLink* any, const Vector3& worldPoint, PropBody* a, const Vector3& anchorA)
{
    if (!any) return nullptr;
    return appendTo(any, toWorld(kLinkFixed, worldPoint, a, anchorA));
}

EnvLink* appendLinkStaticPivot(EnvLink* any, const Vector3& worldPoint, PropBody* a, const Vector3& anchorA,
                               const Vector3& axisA)
{
    if (!any) return nullptr;
    EnvLink* link = toWorld(kLinkStaticPivot, worldPoint, a, anchorA);
    if (link) link->axisA = axisA;
    return appendTo(any, link);
}

EnvLink* appendLinkStaticSpring(EnvLink* any, const Vector3& worldPoint, PropBody* a, const Vector3& anchorA, float k)
{
    if (!any) return nullptr;
    EnvLink* link = toWorld(kLinkStaticSpring, worldPoint, a, anchorA);
    if (link) springValues(link, k);
    return appendTo(any, link);
}

// Links joint(A,B), fixed(A), fixed(B) fill the table with A, B, anchor, anchor and return 4: A
// and B are found again, while each fixed link adds its own anchor entry.
int32_t collectLinkBodies(EnvLink* head)
{
    if (!head) return 0;
    // Only the count is reset; the storage from an earlier call is used again.
    head->bodyTableCount = 0;
    for (EnvLink* l = head; l; l = l->next) {
        l->bodyA->listColumn = tableEntry(head, l->bodyA, true);
        if (isStaticLinkKind(l->kind)) {
            // The world anchor is shared by every environment, whose steps may run
            // at once: its entry is not written into it (the static kinds place
            // no block for it).
            const int32_t entry = tableEntry(head, l->bodyB, false);
            if (l->bodyB != &worldAnchorBody) l->bodyB->listColumn = entry;
        } else {
            l->bodyB->listColumn = tableEntry(head, l->bodyB, true);
        }
    }
    return head->bodyTableCount;
}

// Must be given the real head, since numbering starts at the link passed in and the results are
// stored there. Links of kinds 1, 3 and 2 have 4, 6 and 4 rows, which gives offsets 0, 4 and 10
// and a total of 14.
int32_t prepareLinkList(EnvLink* head)
{
    if (!head) return 0;
    int32_t n = 0;
    for (EnvLink* l = head; l; l = l->next) l->index = n++;
    const int32_t bodies = collectLinkBodies(head);
    // The arrays are sized to the link count, which may have changed since the last call, so they
    // are replaced each time.
    delete[] head->rowOffsets;
    delete[] head->rowCounts;
    head->rowOffsets = new int32_t[n];
    head->rowCounts = new int32_t[n];
    int32_t s = 0;
    int32_t i = 0;
    for (EnvLink* l = head; l; l = l->next, i++) {
        head->rowOffsets[i] = s;
        // The range test keeps an unknown kind from reading past the table; such a link takes no
        // rows but still holds its place in both arrays.
        head->rowCounts[i] = (l->kind >= 1 && l->kind <= 7) ? linkRowCounts[l->kind] : 0;
        s += head->rowCounts[i];
    }
    head->totalRows = s;
    head->linkCount = n;
    head->bodyCount = bodies;
    return s;
}

namespace {

// A copy of link `from` by its kind: a new list when head is null, else
// appended to head's list.
EnvLink* copyLink(EnvPhysic* env, EnvLink* head, const EnvLink* from)
{
    PropBody* a = from->bodyA;
    PropBody* b = from->bodyB;
    EnvLink* made = nullptr;
    switch (from->kind) {
    case kLinkJoint:
        made = head ? appendLinkJoint(head, a, b, from->anchorA, from->anchorB)
                    : newLinkListJoint(env, a, b, from->anchorA, from->anchorB);
        break;
    case kLinkFixed:
        made = head ? appendLinkFixed(head, from->worldPoint, a, from->anchorA)
                    : newLinkListFixed(env, from->worldPoint, a, from->anchorA);
        break;
    case kLinkPivot:
        made = head ? appendLinkPivot(head, a, b, from->anchorA, from->anchorB, from->axisA, from->axisB)
                    : newLinkListPivot(env, a, b, from->anchorA, from->anchorB, from->axisA, from->axisB);
        break;
    case kLinkBall:
        made = head ? appendLinkBall(head, a, b, from->anchorA, from->anchorB)
                    : newLinkListBall(env, a, b, from->anchorA, from->anchorB);
        break;
    // Going through the constructor measures the lengths anew, so restLength comes from the
    // present body positions and is not copied from the old link.
    case kLinkSpring:
        made = head ? appendLinkSpring(head, a, b, from->anchorA, from->anchorB, from->stiffness)
                    : newLinkListSpring(env, a, b, from->anchorA, from->anchorB, from->stiffness);
        break;
    case kLinkStaticPivot:
        made = head ? appendLinkStaticPivot(head, from->worldPoint, a, from->anchorA, from->axisA)
                    : newLinkListStaticPivot(env, from->worldPoint, a, from->anchorA, from->axisA);
        break;
    case kLinkStaticSpring:
        made = head ? appendLinkStaticSpring(head, from->worldPoint, a, from->anchorA, from->stiffness)
                    : newLinkListStaticSpring(env, from->worldPoint, a, from->anchorA, from->stiffness);
        break;
    default: break;
    }
    // Null for an unknown kind, a null body or a refused list, so the settings are carried over
    // only when a link was made.
    if (made) {
        made->angleLimit = from->angleLimit;
        made->relaxPositions = from->relaxPositions;
        made->mergedFlag = from->mergedFlag;
        made->bodyCount = 0;
    }
    return made;
}

}  // namespace

// The directions of all bodies are cleared in a pass of their own before any copying. A body may
// occur in several links, so clearing it during the copy would drop what an earlier copy had just
// recorded; without clearing, each rebuild would add the same directions again until the record
// was full.
EnvLink* rebuildLinkChain(EnvPhysic* env, const EnvLink* chain)
{
    if (!env || !chain) return nullptr;
    for (const EnvLink* l = chain; l; l = l->next) {
        for (PropBody* body : {l->bodyA, l->bodyB}) {
            if (body && body != &worldAnchorBody) body->linkDirectionCount = 0;
        }
    }
    EnvLink* head = nullptr;
    for (const EnvLink* l = chain; l; l = l->next) {
        EnvLink* made = copyLink(env, head, l);
        if (!head) head = made;  // a refused first link leaves the next one to start the list
    }
    return head;
}
