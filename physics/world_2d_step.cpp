// The 2D step: free bodies integrated with a sleep test, jointed bodies by a
// dense system per joint class, springs, contact responses, back-off and a
// small separation push.
#include <cmath>
#include <vector>

#include "base/matrix_nm.h"
#include "physics/world_2d.h"
#include "physics/world_2d_step.h"

namespace {

float cross2(float ax, float ay, float bx, float by) { return ax * by - ay * bx; }

// The velocity a spin w gives the body point at offset (x, y): the point's
// move when turned by the angle w. A body without spin adds nothing (the
// turned offset alone would count a resting body as moving by its lever arm).
Vector2 spinVelocity(float w, float x, float y)
{
    Vector2 turned = rot2D(w, x, y);
    return {turned.x - x, turned.y - y};
}

// Velocity and torque from the force (read once) and gravity.
void rebuildAcceleration(Body2D* b, float dt, float gravity, bool asleep)
{
    if (asleep) {
        b->ax = b->ay = 0.0f;
    } else {
        b->ax = b->fx / dt;
        b->ay = b->fy / dt - gravity;
    }
    b->torque = 0.0f;
    b->dispX = b->x - b->prevX;
    b->dispY = b->y - b->prevY;
    b->fx = b->fy = 0.0f;
}

void stopBody(Body2D* b)
{
    b->vx = b->vy = 0.0f;
    b->angularVelocity = 0.0f;
    b->ax = b->ay = 0.0f;
    b->torque = 0.0f;
}

void integrate(Body2D* b, float h)
{
    b->vx += h * b->ax;
    b->vy += h * b->ay;
    b->x += h * b->vx;
    b->y += h * b->vy;
    b->angularVelocity += h * b->torque;
    b->angle += b->angularVelocity * h / b->mass;
}

// A free body: the sleep test, then integration or sleep.
void advanceFree(World2D* world, Body2D* b, float h, float dt)
{
    float f = b->kind == k2DBall ? 0.1f : 0.03f;
    Vector2 spin = spinVelocity(b->angularVelocity, f * b->radius, 0.0f);
    float s = std::hypot(b->vx + spin.x, b->vy + spin.y);
    bool moving = s > world->precisionVel || std::fabs(b->angularVelocity) > world->precisionTorque;
    if (moving) {
        if (b->asleep) stopBody(b);
        else integrate(b, h);
    } else if (b->restCounter < 1) {
        b->asleep = 1;
        stopBody(b);
    } else {
        integrate(b, h);
        b->restCounter--;
    }
    rebuildAcceleration(b, dt, world->gravity, b->asleep);
}

Vector2 anchorWorld(const Body2D* body, float ax, float ay)
{
    Vector2 r = rot2D(body->angle, ax, ay);
    return {body->x + r.x, body->y + r.y};
}

// Places one joint's Jacobian blocks and their negated transposes.
void placeJacobian(MatrixNM* k, const Joint2D& j, int row)
{
    MatrixNM g;
    MatrixNM_construct(&g);
    build2DJointJacobian(j, &g);
    int cols = g.cols;
    const Body2D* bodies[2] = {j.a, j.b};
    for (int side = 0; side * 3 < cols; side++) {
        const Body2D* body = bodies[side];
        if (!body || body->systemIndex < 0) continue;  // a static partner stands still
        int col = 3 * body->systemIndex;
        for (int r = 0; r < 2; r++) {
            for (int c = 0; c < 3; c++) {
                float v = g.data[r * cols + side * 3 + c];
                k->data[(row + r) * k->cols + col + c] = v;
                k->data[(col + c) * k->cols + row + r] = -v;
            }
        }
    }
    matNMFree(&g);
}

// The position solve moves a spring's free ends by up to 50 times its
// error (the spring rows count a move 0.02 times, a turn whole), so the
// gap between the anchors is multiplied by as much as 1 - 50 g each
// sub-step, g = Kl x 0.01 x 5 / iterations. Beyond g = 0.04 (Kl above 0.8
// x iterations) that factor falls below -1: the gap grows each sub-step,
// the floats overflow and NaN enters the world. g is capped where the gap
// still shrinks (|1 - 50 g| <= 0.8); below the cap the error is as given.
constexpr float kStableSpringGain = 0.036f;

float springErrorGain(const World2D* world, const Joint2D& j)
{
    const float g = j.kl * 0.01f * 5.0f / static_cast<float>(world->iterations);
    if (!(g > 0.0f)) return 0.0f;  // no stiffness (or none that is a number): no pull
    return g < kStableSpringGain ? g : kStableSpringGain;
}

// A solve whose answer is not all numbers is not applied: the bodies keep
// what they have, as when the system has no solution.
bool allFinite(const MatrixNM* x)
{
    for (int i = 0; i < x->rows * x->cols; i++)
        if (!std::isfinite(x->data[i])) return false;
    return true;
}

void jointError(const World2D* world, const Joint2D& j, float* ex, float* ey)
{
    Vector2 pa = anchorWorld(j.a, j.anchorAX, j.anchorAY);
    if (j.fixed || !j.b) {
        *ex = j.fixedX - pa.x;
        *ey = j.fixedY - pa.y;
        return;
    }
    Vector2 pb = anchorWorld(j.b, j.anchorBX, j.anchorBY);
    *ex = pb.x - pa.x;
    *ey = pb.y - pa.y;
    if (j.spring) {
        const float f = springErrorGain(world, j);
        *ex *= f;
        *ey *= f;
    }
}

void solveClass(World2D* world, int c, const std::vector<Body2D*>& bodies, float h)
{
    int m = world->jointCounts[c];
    int nb = static_cast<int>(bodies.size());
    int n = 3 * nb + 2 * m;
    MatrixNM k, rhs;
    MatrixNM_construct(&k);
    MatrixNM_construct(&rhs);
    const Joint2D* joints = world->joints[c];

    // Velocities.
    matNMResize(&k, n, n);
    matNMResize(&rhs, n, 1);
    for (int i = 0; i < nb; i++) {
        const Body2D* b = bodies[i];
        k.data[(3 * i) * n + 3 * i] = b->mass / b->momentum;
        k.data[(3 * i + 1) * n + 3 * i + 1] = b->mass;
        k.data[(3 * i + 2) * n + 3 * i + 2] = b->mass;
        rhs.data[3 * i] = h * b->torque;
        rhs.data[3 * i + 1] = h * b->ax;
        rhs.data[3 * i + 2] = h * b->ay;
    }
    for (int i = 0; i < m; i++) placeJacobian(&k, joints[i], 3 * nb + 2 * i);
    MatrixNM* x = matNMSolve(&k, &rhs);
    if (x && !allFinite(x)) {
        matNMFree(x);
        delete x;
        x = nullptr;
    }
    for (int i = 0; i < nb; i++) {
        Body2D* b = bodies[i];
        b->x += h * b->vx;
        b->y += h * b->vy;
        b->angle += h * b->angularVelocity;
        if (!x) continue;
        b->angularVelocity += b->mass * x->data[3 * i];
        b->vx += b->mass * x->data[3 * i + 1];
        b->vy += b->mass * x->data[3 * i + 2];
    }
    if (x) {
        matNMFree(x);
        delete x;
    }

    // Positions, with the Jacobians of the new angles.
    matNMZero(&k);
    matNMZero(&rhs);
    for (int i = 0; i < nb; i++) {
        k.data[(3 * i) * n + 3 * i] = 1.0f / bodies[i]->momentum;
        k.data[(3 * i + 1) * n + 3 * i + 1] = 1.0f;
        k.data[(3 * i + 2) * n + 3 * i + 2] = 1.0f;
    }
    for (int i = 0; i < m; i++) {
        placeJacobian(&k, joints[i], 3 * nb + 2 * i);
        jointError(world, joints[i], &rhs.data[3 * nb + 2 * i], &rhs.data[3 * nb + 2 * i + 1]);
    }
    x = matNMSolve(&k, &rhs);
    if (x) {
        const int moved = allFinite(x) ? nb : 0;
        for (int i = 0; i < moved; i++) {
            Body2D* b = bodies[i];
            b->angle += x->data[3 * i];
            b->x += x->data[3 * i + 1];
            b->y += x->data[3 * i + 2];
        }
        matNMFree(x);
        delete x;
    }
    matNMFree(&k);
    matNMFree(&rhs);

    // Limits: a joint bent past its limit loses half its spin.
    for (int i = 0; i < m; i++) {
        const Joint2D& j = joints[i];
        if (!j.b || j.fixed || !(j.limit > 0.0f)) continue;
        Vector2 a = rot2D(j.a->angle, j.anchorAX, j.anchorAY);
        Vector2 b = rot2D(j.b->angle, j.anchorBX, j.anchorBY);
        b.x = -b.x;
        b.y = -b.y;
        float la = std::hypot(a.x, a.y), lb = std::hypot(b.x, b.y);
        if (!(la > 0.0f) || !(lb > 0.0f)) continue;  // an anchor at the centre has no direction
        float cosine = (a.x * b.x + a.y * b.y) / (la * lb);
        if (cosine < std::cos(j.limit * 0.1f * mathPi / 180.0f)) {
            j.a->angularVelocity *= 0.5f;
            j.b->angularVelocity *= 0.5f;
        }
    }
}

// The pull of the springs is integrated explicitly, speed then position:
// the stretch between two ends oscillates with w^2 = 2 Kl and grows without
// bound once w h reaches 2. The stiffness is capped at 1 / h^2 (w h = 1.41).
void applySprings(World2D* world, float h)
{
    const float stiffest = 1.0f / (h * h);
    for (int c = 0; c < world->classBound && c < k2DJointClasses; c++) {
        for (int i = 0; i < world->jointCounts[c]; i++) {
            Joint2D& j = world->joints[c][i];
            if (!j.spring || !j.b) continue;
            float dx = j.a->x - j.b->x, dy = j.a->y - j.b->y;
            float l = std::hypot(dx, dy);
            j.stretch = l - j.restLength;
            if (!(l > 0.0f)) continue;  // coincident bodies: no direction to pull along
            const float kl = j.kl < stiffest ? j.kl : stiffest;
            float f = j.stretch * kl / l;
            if (!std::isfinite(f)) continue;
            j.a->ax -= f * dx;
            j.a->ay -= f * dy;
            j.b->ax += f * dx;
            j.b->ay += f * dy;
        }
    }
}

// Fills the contact buffer with B's contacts: statics first (their count in
// staticContacts), then the other dynamic bodies.
void gatherContacts(World2D* world, Body2D* b, bool markTouched, int* staticContacts)
{
    world->contactCount = 0;
    for (int i = 0; i < world->staticCount; i++) {
        if (collide2DBodies(world, b, world->staticBodies[i]) && markTouched) b->touchedStatic = 1;
    }
    *staticContacts = world->contactCount;
    for (int i = 0; i < world->dynamicCount; i++) {
        Body2D* o = world->dynamicBodies[i];
        if (o == b) continue;
        if (o->noCollisionInClass && o->jointClass == b->jointClass) continue;
        if (collide2DBodies(world, b, o) && markTouched) b->touchedDynamic = 1;
    }
}

void clip(Body2D* b, float nx, float ny)
{
    float d = b->dispX * nx + b->dispY * ny;
    if (d < 0.0f) {
        b->dispX -= d * nx;
        b->dispY -= d * ny;
    }
}

// The friction-turned push direction e / |e|; false when it vanishes.
bool pushDirection(float ux, float uy, float vn, float nx, float ny, float friction, float* ex, float* ey)
{
    float tx = ux - vn * nx, ty = uy - vn * ny;
    float tl = std::hypot(tx, ty);
    if (tl > 1.0f) {
        tx /= tl;
        ty /= tl;
    }
    float x = nx - friction * tx, y = ny - friction * ty;
    float l = std::hypot(x, y);
    if (!(l > 0.0f)) return false;
    *ex = x / l;
    *ey = y / l;
    return true;
}

void applyImpulse(Body2D* b, float rx, float ry, float j, float ex, float ey)
{
    if (!std::isfinite(j)) return;
    b->ax += j * ex;
    b->ay += j * ey;
    b->torque -= cross2(rx, ry, j * ex, j * ey);
}

void answerContact(World2D* world, Body2D* b, int index, int ns, int total, float h)
{
    const Contact2DBuffer& c = world->contacts;
    float px = c.pointX[index], py = c.pointY[index];
    float nx = c.normalX[index], ny = c.normalY[index];
    Body2D* o = body2DByTag(world, c.other[index]);
    if (!o) return;
    float eps = world->epsilon;
    float rx = px - b->x, ry = py - b->y;
    Vector2 spin = spinVelocity(b->angularVelocity, rx, ry);
    float ux = b->vx + spin.x, uy = b->vy + spin.y;
    float vn = ux * nx + uy * ny;
    float rn = cross2(rx, ry, nx, ny);
    float fourPrecision = 4.0f * world->precisionVel;
    float ex, ey;
    if (o->bodyClass == k2DStatic) {
        if (!(vn < -eps)) return;
        clip(b, nx, ny);
        if (!pushDirection(ux, uy, vn, nx, ny, o->friction, &ex, &ey)) return;
        float d = b->q * rn * rn + b->k * (ex * nx + ey * ny);
        float j = -(1.0f + o->restitution + b->elasticity) * vn / d / (static_cast<float>(ns) * h);
        applyImpulse(b, rx, ry, j, ex, ey);
        return;
    }
    int dynamicContacts = total - ns;
    if (std::hypot(o->vx, o->vy) < fourPrecision || o->asleep) {
        if (!(vn < -eps)) return;
        if (std::hypot(b->vx, b->vy) > fourPrecision) {
            o->asleep = 0;
            o->restCounter = 1;
        }
        clip(b, nx, ny);
        if (!pushDirection(ux, uy, vn, nx, ny, o->friction, &ex, &ey)) return;
        float d = b->q * rn * rn + b->k * (ex * nx + ey * ny);
        float j = -(1.0f + o->restitution + b->elasticity + o->elasticity) * vn / d /
                  (static_cast<float>(dynamicContacts) * h);
        applyImpulse(b, rx, ry, j, ex, ey);
        return;
    }
    o->asleep = 0;
    o->restCounter = 1;
    float r2x = px - o->x, r2y = py - o->y;
    Vector2 spin2 = spinVelocity(o->angularVelocity, r2x, r2y);
    ux -= o->vx + spin2.x;
    uy -= o->vy + spin2.y;
    vn = ux * nx + uy * ny;
    if (vn > -eps && vn < 0.0f) {
        b->ax = b->ay = 0.0f;
        b->torque = 0.0f;
    }
    if (!(vn < -eps)) return;
    clip(b, nx, ny);
    if (!pushDirection(ux, uy, vn, nx, ny, o->friction, &ex, &ey)) return;
    float r2n = cross2(r2x, r2y, nx, ny);
    float r2e = cross2(r2x, r2y, ex, ey);
    float en = ex * nx + ey * ny;
    float d = b->q * rn * rn + b->k * en + o->q * r2n * r2e + o->k * en;
    float j =
        -(1.0f + o->restitution + b->elasticity + o->elasticity) * vn / d / (static_cast<float>(dynamicContacts) * h);
    applyImpulse(b, rx, ry, j, ex, ey);
}

}  // namespace

void build2DJointJacobian(const Joint2D& joint, MatrixNM* g)
{
    bool single = joint.fixed || !joint.b;
    matNMResize(g, 2, single ? 3 : 6);
    MatrixNM block;
    MatrixNM_construct(&block);
    const Body2D* bodies[2] = {joint.a, joint.b};
    const float anchors[2][2] = {{joint.anchorAX, joint.anchorAY}, {joint.anchorBX, joint.anchorBY}};
    for (int side = 0; side < (single ? 1 : 2); side++) {
        float sign = side == 0 ? 1.0f : -1.0f;
        Vector2 r = rot2D(bodies[side]->angle, anchors[side][0], anchors[side][1]);
        if (joint.pivot && !single) matNMSetTranslationJacobian2D(&block, r.x, r.y, sign);
        else if (joint.spring && !single) matNMSetPointJacobian2DScaled(&block, r.x, r.y, sign, 0.02f);
        else matNMSetPointJacobian2D(&block, r.x, r.y, sign);
        matNMSetBlock(g, 0, side * 3, &block);
    }
    matNMFree(&block);
}

void step2DWorld(World2D* world, float dt)
{
    if (world->iterations <= 0) return;
    if (!std::isfinite(dt) || !(dt > 0.0f)) return;  // a pause or a broken time would divide by zero
    float h = dt / static_cast<float>(world->iterations);
    for (int i = 0; i < world->dynamicCount; i++) {
        world->dynamicBodies[i]->touchedStatic = 0;
        world->dynamicBodies[i]->touchedDynamic = 0;
    }
    std::vector<Body2D*> jointed;
    for (int iteration = 0; iteration < world->iterations; iteration++) {
        update2DBodies(world);

        for (int i = 0; i < world->dynamicCount; i++) {
            Body2D* b = world->dynamicBodies[i];
            b->contactFlag = 0;
            b->prevX = b->x;
            b->prevY = b->y;
            b->prevAngle = b->angle;
            if (!b->jointed) advanceFree(world, b, h, dt);
        }

        // Every jointed body takes part in every class's system.
        jointed.clear();
        for (int i = 0; i < world->dynamicCount; i++) {
            Body2D* b = world->dynamicBodies[i];
            b->systemIndex = -1;
            if (b->jointed) {
                b->systemIndex = static_cast<int32_t>(jointed.size());
                jointed.push_back(b);
            }
        }
        for (int c = 0; c < world->classBound && c < k2DJointClasses; c++) {
            if (world->jointCounts[c] > 0) solveClass(world, c, jointed, h);
        }

        // Jointed bodies read their force here; free bodies already did, and
        // rebuilding theirs again would drop the force before it acts.
        for (Body2D* b : jointed) rebuildAcceleration(b, dt, world->gravity, false);

        applySprings(world, h);

        for (int i = 0; i < world->dynamicCount; i++) world->dynamicBodies[i]->contactFlag = 0;
        for (int i = 0; i < world->dynamicCount; i++) {
            Body2D* b = world->dynamicBodies[i];
            if (b->asleep) continue;
            int ns;
            gatherContacts(world, b, true, &ns);
            int total = world->contactCount;
            if (total == 0) continue;
            b->contactFlag = 1;
            for (int k = 0; k < total; k++) answerContact(world, b, k, ns, total, h);
        }

        // Back-off: a body pushed into another goes back along its clipped way.
        for (int i = 0; i < world->dynamicCount; i++) {
            Body2D* b = world->dynamicBodies[i];
            if (!b->contactFlag) continue;
            float moved = std::hypot(b->x - b->prevX, b->y - b->prevY);
            float ratio = moved < world->epsilon ? 0.0f : std::hypot(b->dispX, b->dispY) / moved;
            if (ratio > 1.0f) ratio = 1.0f;
            if (ratio < 0.09f) {
                b->vx = b->vy = 0.0f;
                b->angularVelocity = 0.0f;
                ratio = 0.0f;
            }
            b->x = b->prevX + ratio * b->dispX;
            b->y = b->prevY + ratio * b->dispY;
            b->angle = b->prevAngle + ratio * (b->angle - b->prevAngle);
        }

        // Separation: a small push along the mean normal of the overlaps.
        for (int i = 0; i < world->dynamicCount; i++) {
            Body2D* b = world->dynamicBodies[i];
            int ns;
            gatherContacts(world, b, false, &ns);
            int count = world->contactCount;
            if (count == 0) continue;
            float depth = 0.0f, nx = 0.0f, ny = 0.0f;
            for (int k = 0; k < count; k++) {
                depth += world->contacts.depth[k];
                nx += world->contacts.normalX[k];
                ny += world->contacts.normalY[k];
            }
            float l = std::hypot(nx, ny);
            if (!(depth > world->epsilon) || !(l > 0.0f)) continue;  // cancelling normals: no direction
            float f = depth / static_cast<float>(count) * 0.00025f / l;
            b->x += f * nx;
            b->y += f * ny;
        }
    }
}
