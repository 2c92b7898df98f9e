// The dense link solver of one link list.
#include "physics/link_solver.h"

#include <algorithm>
#include <cmath>

#include "base/matrix_nm.h"
#include "physics/body_motion.h"
#include "physics/env_link.h"
#include "physics/env_links.h"
#include "physics/env_physic.h"
#include "physics/pair_geometry.h"

namespace {

using namespace pairgeom;

// Passes of the position relaxation. Each pass removes only a share of a link's distance error, so
// the count sets how stiff the result is: a lone link to the world keeps 0.95 of its error per
// pass, about 0.44 of it after 16 passes.
constexpr int kRelaxPasses = 16;
// Upper bound on both the linear and the angular speed of a body that may come to rest.
constexpr float kRestSpeed = 0.01f;

// Row-major access without a bounds check: the matrix must already have its size, and the caller
// keeps r and c inside it.
inline float& at(MatrixNM* m, int r, int c) { return m->data[r * m->cols + c]; }

// The world anchor is shared by every environment (and so by steps running
// at once on several threads): the solver reads it and never writes it.
inline bool writable(const PropBody* body) { return body != &worldAnchorBody; }

inline bool dynamicBody(const PropBody* body) { return !body->isStatic; }

// w - f (n . w) n: the spin that the link friction leaves.
Vector3 frictionSpin(const PropBody* body)
{
    // Only the part of the spin along spinAxis is damped. With w = (0, 0, 10), n = (0, 0, 1) and
    // damping 0.1 the result is (0, 0, 9). After applyAngleLimits the axis may lean away from w
    // and no longer be of unit length, which changes what is taken off.
    const Vector3 w = body->angularVelocity;
    const Vector3 n = body->spinAxis;
    return sub(w, scale(n, body->damping * dot(n, w)));
}

// The body rows of one body table entry, in the matrix and the right side.
void fillBodyBlock(MatrixNM* a, MatrixNM* b, int j, const PropBody* body, float h)
{
    // Each body owns six consecutive unknowns, the spin in 0..2 and the velocity in 3..5. The code
    // that reads the solution back relies on this order.
    const int base = 6 * j;
    // A static body keeps its six rows so that the 6 * j offsets hold for the bodies after it.
    // They get a unit diagonal and a zero right side, and its part of the solution is not read
    // back.
    if (!dynamicBody(body)) {
        for (int k = 0; k < 6; k++) {
            at(a, base + k, base + k) = 1.0f;
            at(b, base + k, 0) = 0.0f;
        }
        return;
    }
    const Matrix4& wi = body->worldInertia;
    for (int r = 0; r < 3; r++) {
        // The indices are swapped on purpose: the solver multiplies a column of unknowns, while
        // the right side below uses rowTimes with the inertia as a row-vector matrix. Both sides
        // must describe the same product.
        for (int c = 0; c < 3; c++) at(a, base + r, base + c) = wi.m[c * 4 + r];
    }
    for (int k = 3; k < 6; k++) at(a, base + k, base + k) = body->mass;
    // The right side is the momentum after the step without link forces: inertia times the damped
    // spin plus torque * h, and mass times velocity plus force * h.
    const Vector3 l = add(rowTimes(frictionSpin(body), wi), scale(body->torque, h));
    const Vector3 p = add(scale(body->velocity, body->mass), scale(body->force, h));
    at(b, base + 0, 0) = l.x;
    at(b, base + 1, 0) = l.y;
    at(b, base + 2, 0) = l.z;
    at(b, base + 3, 0) = p.x;
    at(b, base + 4, 0) = p.y;
    at(b, base + 5, 0) = p.z;
}

void fillBodyBlocks(EnvLink* head, MatrixNM* a, MatrixNM* b, float h)
{
    for (int j = 0; j < head->bodyTableCount; j++) fillBodyBlock(a, b, j, head->bodies[j], h);
}

// Angle limits: body A's spin axis is turned back when the angle between
// its rotated anchor and the reversed rotated anchor B (the world point for
// a link to the world) passes the limit.
void applyAngleLimits(EnvLink* head)
{
    for (EnvLink* l = head; l; l = l->next) {
        if (!(l->angleLimit > 0.0f)) continue;
        // Both anchors are compared as directions, so only the rotation is applied and not the
        // body position.
        const Vector3 a = turn(l->anchorA, l->bodyA->stepRotationMatrix);
        const Vector3 c1 = isStaticLinkKind(l->kind) ? l->worldPoint : turn(l->anchorB, l->bodyB->stepRotationMatrix);
        const float la = length(a);
        const float lc = length(c1);
        if (!(la > toleranceSmall) || !(lc > toleranceSmall)) continue;
        const Vector3 c = cross(c1, a);
        const float lcross = length(c);
        // Anchors along one line give no axis to turn about (and at theta = pi
        // the cosine may round past -1).
        if (!(lcross >= toleranceSmall)) continue;
        // c1 is negated, so theta is 0 when the two anchors point in opposite directions and grows
        // as they fold together.
        const float cosine = std::clamp(dot(scale(a, 1.0f / la), scale(c1, -1.0f / lc)), -1.0f, 1.0f);
        const float theta = std::acos(cosine);
        // Dividing by lcross makes the shift exactly as long as the excess angle: with a limit of
        // 0.5 and theta 0.8 the axis moves by 0.3 against the cross product. Several links on one
        // body add up their shifts.
        if (theta > l->angleLimit && writable(l->bodyA))
            l->bodyA->spinAxis = add(l->bodyA->spinAxis, scale(c, (l->angleLimit - theta) / lcross));
    }
}

// Free integration of the list's bodies in place of the velocity solve.
void integrateFreely(EnvPhysic* env, EnvLink* head, float h)
{
    for (int j = 0; j < head->bodyTableCount; j++) {
        PropBody* body = head->bodies[j];
        if (!dynamicBody(body) || !writable(body)) continue;
        body->savedPosition = body->position;
        body->savedVelocity = body->velocity;
        body->savedAngularVelocity = body->angularVelocity;
        body->savedOrientation = body->orientation;
        const Vector3 w = body->angularVelocity;
        // The new momenta must be worked out before the pose and velocities below are overwritten,
        // since they read the old values.
        const Vector3 l = add(rowTimes(frictionSpin(body), body->worldInertia), scale(body->torque, h));
        const Vector3 p = add(scale(body->velocity, body->mass), scale(body->force, h));
        // The position advances with the velocity from before the step; the forces of this step
        // show in the position only from the next one.
        body->position = add(body->position, scale(body->velocity, h));
        body->velocity = scale(p, body->inverseMass);
        body->predictedPosition = body->position;
        body->orientation = advanceOrientation(body->orientation, w, h * 0.5f);
        // The rest check at the end of solveEnvLinks lowers this counter by one for a slow body.
        // Raising it again on each free step keeps such a body awake while staticRestIterations is
        // positive: 10 falls to 9 and is lifted back to 10.
        body->restCounter = std::max(body->restCounter, env->staticRestIterations);
        body->angularVelocity = rowTimes(l, body->worldInverseInertia);
        body->lastVelocity = body->velocity;
        body->lastOrientation = body->orientation;
        body->lastAngularVelocity = body->angularVelocity;
        body->displacement = sub(body->position, body->savedPosition);
    }
}

// The position gaps of every link into the constraint rows of b.
void fillGaps(EnvPhysic* env, EnvLink* head, MatrixNM* b, int base)
{
    // A count of zero or less is taken as 1, which keeps the division in the static spring case
    // defined.
    const float iterations = env->iterations > 0 ? float(env->iterations) : 1.0f;
    for (EnvLink* l = head; l; l = l->next) {
        if (l->index < 0 || l->index >= head->linkCount) continue;
        const int r = base + head->rowOffsets[l->index];
        const Vector3 pA = add(turn(l->anchorA, l->bodyA->stepRotationMatrix), l->bodyA->position);
        Vector3 gap = {0.0f, 0.0f, 0.0f};
        switch (l->kind) {
        case kLinkJoint:
        case kLinkBall:
        case kLinkPivot:
        case kLinkSpring: {
            const Vector3 pB = add(turn(l->anchorB, l->bodyB->stepRotationMatrix), l->bodyB->position);
            // Body A's block carries sign 1 and body B's sign -1, so the rows ask for move A minus
            // move B to equal pB - pA, which brings the two anchors together.
            gap = sub(pB, pA);
            if (l->kind == kLinkSpring) gap = scale(gap, std::fabs(l->stretch * l->stiffness));
            break;
        }
        case kLinkFixed:
        case kLinkStaticPivot: gap = sub(l->worldPoint, pA); break;
        case kLinkStaticSpring:
            // 0.02 * 50 cancels to 1, so the factor is stiffness * stretch / iterations. The
            // product keeps its sign here, while the spring between two bodies takes its absolute
            // value.
            gap = scale(sub(pA, l->worldPoint), l->stiffness * 0.02f * l->stretch * (50.0f / iterations));
            break;
        default: continue;
        }
        // Just the first three rows of a link receive a gap. Further rows, and those of kinds
        // skipped above, keep the zero that the caller put there.
        at(b, r, 0) = gap.x;
        at(b, r + 1, 0) = gap.y;
        at(b, r + 2, 0) = gap.z;
    }
}

// Pulls body centres, not anchors, towards relaxDistance. Moves apply at once, so later links in
// the same pass see them and the list order affects the result.
void relaxPositions(EnvLink* head)
{
    for (int pass = 0; pass < kRelaxPasses; pass++) {
        for (EnvLink* l = head; l; l = l->next) {
            PropBody* a = l->bodyA;
            if (isStaticLinkKind(l->kind)) {
                const Vector3 d = sub(l->worldPoint, a->position);
                const float len = length(d);
                if (!(len > 0.0f)) continue;  // a centre on the world point has no direction
                // Five percent of the error per pass: at distance 12 with relaxDistance 10 the
                // body moves 0.1 towards the point. A negative e pushes it away when it is too
                // close.
                const float e = (len - l->relaxDistance) / 2.0f * 0.1f;
                a->position = add(a->position, scale(d, e / len));
            } else if (l->kind >= 1 && l->kind <= 7) {
                PropBody* b = l->bodyB;
                const Vector3 d = sub(b->position, a->position);
                const float len = length(d);
                if (!(len > 0.0f)) continue;  // coincident centres have no direction
                // Each side moves a thirtieth of the error: 12 against 10 gives about 0.067 per
                // body, closing 0.133 in all. If one side is the world anchor, the other still
                // moves just its own share.
                const float e = (len - l->relaxDistance) / 3.0f * 0.1f;
                const Vector3 move = scale(d, e / len);
                if (writable(a)) a->position = add(a->position, move);
                if (writable(b)) b->position = sub(b->position, move);
            }
        }
    }
}

// The number of links in the list.
int32_t countLinks(const EnvLink* head)
{
    int32_t n = 0;
    for (const EnvLink* l = head; l; l = l->next) n++;
    return n;
}

}  // namespace

// Writes the block J into the constraint rows and its negated transpose into the body rows, where
// it couples the link's multipliers to the momenta. With base 12, offset 3 and c 6, element (0, 2)
// goes to (15, 8) and, negated, to (8, 15). Entries are set, not added.
void placeJacobianBlock(MatrixNM* m, int32_t base, int32_t offset, int32_t c, const MatrixNM* j)
{
    for (int i = 0; i < j->rows; i++) {
        for (int l = 0; l < j->cols; l++) {
            const float v = j->data[i * j->cols + l];
            at(m, base + offset + i, c + l) = v;
            at(m, c + l, base + offset + i) = -v;
        }
    }
}

void buildLinkJacobians(EnvLink* head, MatrixNM* a, int32_t base)
{
    MatrixNM block;
    // One block serves every link in turn; placeJacobianBlock takes its extent from the block's
    // current rows and cols.
    MatrixNM_construct(&block);
    for (EnvLink* l = head; l; l = l->next) {
        if (l->index < 0 || l->index >= head->linkCount) continue;
        if (writable(l->bodyA)) l->bodyA->contactCount = 0;
        if (writable(l->bodyB)) l->bodyB->contactCount = 0;
        const int32_t offset = head->rowOffsets[l->index];
        const Vector3 pA = turn(l->anchorA, l->bodyA->stepRotationMatrix);
        // Read before the kind is known, so bodyB must point to a body for links to the world as
        // well.
        const Vector3 pB = turn(l->anchorB, l->bodyB->stepRotationMatrix);
        // listColumn must equal the body's position in head->bodies, because fillBodyBlocks and
        // the read-back of the solution address the same unknowns as 6 * j.
        const int32_t colA = 6 * l->bodyA->listColumn;
        const int32_t colB = 6 * l->bodyB->listColumn;
        switch (l->kind) {
        case kLinkJoint:
            matNMSetPointJacobian(&block, &pA, 1.0f);
            placeJacobianBlock(a, base, offset, colA, &block);
            matNMSetPointJacobian(&block, &pB, -1.0f);
            placeJacobianBlock(a, base, offset, colB, &block);
            break;
        case kLinkFixed:
            matNMSetPointJacobian(&block, &pA, 1.0f);
            placeJacobianBlock(a, base, offset, colA, &block);
            break;
        case kLinkPivot: {
            const Vector3 axisA = turn(l->axisA, l->bodyA->stepRotationMatrix);
            const Vector3 axisB = turn(l->axisB, l->bodyB->stepRotationMatrix);
            matNMSetPivotJacobian(&block, &pA, &axisA, 1.0f);
            placeJacobianBlock(a, base, offset, colA, &block);
            matNMSetPivotJacobian(&block, &pB, &axisB, -1.0f);
            placeJacobianBlock(a, base, offset, colB, &block);
            break;
        }
        case kLinkBall:
            matNMSetBallJacobian(&block, &pA, 1.0f);
            placeJacobianBlock(a, base, offset, colA, &block);
            matNMSetBallJacobian(&block, &pB, -1.0f);
            placeJacobianBlock(a, base, offset, colB, &block);
            break;
        case kLinkSpring:
            matNMSetSpringJacobian(&block, &pA, 1.0f, l->stiffness);
            placeJacobianBlock(a, base, offset, colA, &block);
            matNMSetSpringJacobian(&block, &pB, -1.0f, l->stiffness);
            placeJacobianBlock(a, base, offset, colB, &block);
            break;
        // Links to the world fill body A's columns only; the world side adds no unknowns to their
        // rows.
        case kLinkStaticPivot: {
            const Vector3 axisA = turn(l->axisA, l->bodyA->stepRotationMatrix);
            matNMSetStaticPivotJacobian(&block, &pA, &axisA, 1.0f);
            placeJacobianBlock(a, base, offset, colA, &block);
            break;
        }
        case kLinkStaticSpring:
            matNMSetSpringJacobian(&block, &pA, 1.0f, l->stiffness);
            placeJacobianBlock(a, base, offset, colA, &block);
            break;
        default: break;
        }
    }
    matNMFree(&block);
}

// Advances one link list by a step of h in two stages. First the bodies move with their old
// velocities, and a dense system of body momenta and link rows yields the new ones, or
// integrateFreely does both. Then the positions are corrected, either by relaxPositions or by a
// second solve whose right side holds the link gaps. Finally slow bodies are put to rest. An
// invalid index or an empty list does nothing.
void solveEnvLinks(EnvPhysic* env, int32_t list, float h, float h2)
{
    (void)h2;
    if (!env || list < 0 || list >= env->linkListCount || list >= kEnvMaxLinkLists) return;
    EnvLink* head = env->linkLists[list];
    if (!head) return;
    // The rows were laid out by the step's preparation; a list changed since
    // is laid out again so that every link has its rows.
    if (!head->rowOffsets || head->linkCount != countLinks(head)) prepareLinkList(head);
    const int32_t n = collectLinkBodies(head);
    bool anyDynamic = false;
    for (int j = 0; j < n; j++) {
        PropBody* body = head->bodies[j];
        if (!writable(body)) continue;
        // Set afresh on each step, so the shifts that applyAngleLimits made in the last step do
        // not accumulate.
        body->spinAxis = unit(body->angularVelocity);
        body->contactCount = 0;
        if (dynamicBody(body)) anyDynamic = true;
    }
    if (anyDynamic) {
        const int32_t base = 6 * n;
        // Six unknowns per body plus one multiplier per link row: two bodies and three link rows
        // give a 15 by 15 system.
        const int32_t size = head->totalRows + base;
        MatrixNM a, b;
        MatrixNM_construct(&a);
        MatrixNM_construct(&b);
        matNMResize(&a, size, size);
        matNMResize(&b, size, 1);
        if (head->skipVelocitySolve) {
            integrateFreely(env, head, h);
        } else {
            // Must come before fillBodyBlocks, whose right side reads the adjusted spinAxis
            // through frictionSpin.
            applyAngleLimits(head);
            fillBodyBlocks(head, &a, &b, h);
            buildLinkJacobians(head, &a, base);
            // The result belongs to the caller and may be null. In that case the bodies still move
            // below, but keep their old velocities.
            MatrixNM* x = matNMSolve(&a, &b);
            for (int j = 0; j < n; j++) {
                PropBody* body = head->bodies[j];
                if (!dynamicBody(body) || !writable(body)) continue;
                body->resting = 0;
                const Vector3 w = body->angularVelocity;
                // Uses the velocity from before the solve, so this has to stay ahead of the
                // assignment from x.
                body->position = add(body->position, scale(body->velocity, h));
                body->orientation = advanceOrientation(body->orientation, w, h * 0.5f);
                if (x) {
                    const float* s = x->data + 6 * j;
                    body->angularVelocity = {s[0], s[1], s[2]};
                    body->velocity = {s[3], s[4], s[5]};
                }
            }
            if (x) {
                matNMFree(x);
                delete x;
            }
        }
        matNMZero(&b);
        for (int j = 0; j < n; j++) {
            PropBody* body = head->bodies[j];
            // Placed after the move and before the correction, which measures anchors through the
            // bodies' rotation matrices.
            if (dynamicBody(body) && writable(body)) refreshPropFrames(body);
        }
        if (head->relaxPositions) {
            relaxPositions(head);
        } else {
            fillGaps(env, head, &b, base);
            matNMZero(&a);
            // Called again for the masses and inertias in a, which weigh how a gap is shared
            // between bodies. The momenta it also writes to b are cleared just below.
            fillBodyBlocks(head, &a, &b, h);
            // The body rows of the projection are zero: only the gaps move bodies.
            for (int r = 0; r < base; r++) at(&b, r, 0) = 0.0f;
            buildLinkJacobians(head, &a, base);
            MatrixNM* x = matNMSolve(&a, &b);
            if (x) {
                for (int j = 0; j < n; j++) {
                    PropBody* body = head->bodies[j];
                    if (!dynamicBody(body) || !writable(body)) continue;
                    const float* s = x->data + 6 * j;
                    // This solution is a displacement and a small rotation, not a speed, so h does
                    // not appear and the velocities stay untouched.
                    body->position = add(body->position, {s[3], s[4], s[5]});
                    body->orientation = advanceOrientation(body->orientation, {s[0], s[1], s[2]}, 0.5f);
                }
                matNMFree(x);
                delete x;
            }
        }
        matNMFree(&a);
        matNMFree(&b);
    }
    // Runs even when no body is dynamic, since touchedByMover is cleared for static bodies too.
    for (int j = 0; j < n; j++) {
        PropBody* body = head->bodies[j];
        if (!writable(body)) continue;
        body->touchedByMover = 0;
        if (!dynamicBody(body)) continue;
        if (length(body->velocity) <= kRestSpeed && length(body->angularVelocity) <= kRestSpeed) {
            // A counter of 3 takes three slow steps to run down, and the fourth sets resting. A
            // fast step in between leaves the counter as it is here.
            if (body->restCounter > 0) {
                body->restCounter--;
            } else {
                body->resting = 1;
            }
        }
    }
}
