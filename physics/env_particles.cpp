// Particles, the SPH passes, the neighbour grid and the particle phase.
#include "physics/env_particles.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "mesh/prop_body.h"
#include "physics/body_motion.h"
#include "physics/collision_queries.h"
#include "physics/env_collision.h"
#include "physics/env_collision_phase.h"
#include "physics/env_contacts.h"
#include "physics/env_physic.h"
#include "physics/pair_geometry.h"

namespace {

using namespace pairgeom;

// Moves an environment's particles and works out how they press on one another and bounce off
// planes, meshes and bodies. The pool has a fixed number of slots, and adding a particle fills an
// inactive slot or takes over an old one. buildParticleGrid lists active particles by cell, and
// the density, pressure and viscosity passes find neighbours through those lists, so a particle
// without a cell sees none. runParticlePhase does not rebuild the grid, so the build has to come
// first. Collisions go through contact list 0, which is shared scratch space and is cleared for
// every particle.
EnvParticleCell* cells(const EnvPhysic* env) { return static_cast<EnvParticleCell*>(env->particleCells); }

// Gives the number of cells, or 0 for a non-positive dimension or more than 2^26 cells. With 0,
// buildParticleGrid makes no table and the neighbour searches find nothing. Dimensions of 20, 20
// and 20 give 8000.
int32_t gridCells(const EnvPhysic* env)
{
    const int64_t n = int64_t(env->particleGridSize[0]) * env->particleGridSize[1] * env->particleGridSize[2];
    if (env->particleGridSize[0] <= 0 || env->particleGridSize[1] <= 0 || env->particleGridSize[2] <= 0) return 0;
    return n > (int64_t(1) << 26) ? 0 : int32_t(n);
}

// Calls visit(j) for every particle listed in the cells within the particle's
// reach, z outermost.
template <typename Visit>
void visitNeighbours(const EnvPhysic* env, const EnvParticle& p, Visit visit)
{
    const EnvParticleCell* table = cells(env);
    if (!table || p.cellIndex < 0) return;
    const int32_t* dim = env->particleGridSize;
    const int32_t* reach = env->particleCellRange;
    // The upper ends are exclusive and both ends are clamped to the grid. With 20 cells, cell 18
    // and reach 2, the loop covers 16 to 19.
    const int32_t z0 = std::max(0, p.cell[2] - reach[2]), z1 = std::min(dim[2], p.cell[2] + reach[2] + 1);
    const int32_t y0 = std::max(0, p.cell[1] - reach[1]), y1 = std::min(dim[1], p.cell[1] + reach[1] + 1);
    const int32_t x0 = std::max(0, p.cell[0] - reach[0]), x1 = std::min(dim[0], p.cell[0] + reach[0] + 1);
    for (int32_t z = z0; z < z1; z++) {
        for (int32_t y = y0; y < y1; y++) {
            for (int32_t x = x0; x < x1; x++) {
                const int64_t index = x + int64_t(dim[0]) * (y + int64_t(dim[1]) * z);
                if (index < 0 || index >= env->particleCellCount) continue;
                for (const EnvParticleCellNode* n = table[index].first; n; n = n->next) visit(n->particle);
            }
        }
    }
}

bool validParticle(const EnvPhysic* env, int32_t i) { return env->particles && i >= 0 && i < env->particleCount; }

// Calls visit(neighbour, d, d2) for every other particle listed near
// particle i whose squared distance d2 (d = position(i) - its position) is
// below h squared.
template <typename Visit>
void visitWithinRadius(EnvPhysic* env, int32_t i, Visit visit)
{
    EnvParticle* pool = envParticles(env);
    const EnvParticle& p = pool[i];
    const float h = env->sphRadius;
    visitNeighbours(env, p, [&](int32_t j) {
        // The particle's own cell is searched too, so it meets itself here and has to be skipped.
        // The index check covers nodes that outlived a change to a smaller pool.
        if (j == i || !validParticle(env, j)) return;
        const Vector3 d = sub(p.position, pool[j].position);
        const float d2 = dot(d, d);
        // The strict test keeps h minus the distance above 0 in the passes. With radius 0 nothing
        // qualifies.
        if (d2 < h * h) visit(pool[j], d, d2);
    });
}

// Shared by both add functions. The test is written as !(mass > 0) so that NaN is refused as well,
// and the later divisions by mass rely on it.
bool placeParticle(EnvPhysic* env, Vector3 position, Vector3 velocity, float mass, bool replace, EnvParticle** out)
{
    EnvParticle* pool = envParticles(env);
    if (!pool || env->particleCount <= 0) return false;
    if (!(mass > 0.0f) || !std::isfinite(mass) || !finite(position) || !finite(velocity)) return false;
    int32_t slot = -1;
    for (int32_t i = 0; i < env->particleCount; i++) {
        if (!pool[i].active) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        if (!replace) return false;
        float oldest = 0.0f;
        for (int32_t i = 0; i < env->particleCount; i++) {
            // Starting from 0 with a strict comparison means that a particle of age 0 is not
            // replaced. Ages 2, 5 and 5 pick slot 1; a full pool whose ages are all 0 makes the
            // call fail.
            if (pool[i].age > oldest) {
                oldest = pool[i].age;
                slot = i;
            }
        }
        if (slot < 0) return false;
    }
    EnvParticle& p = pool[slot];
    p.position = p.predictedPosition = p.startPosition = position;
    p.velocity = p.savedVelocity = p.initialVelocity = velocity;
    p.mass = mass;
    p.age = 0.0f;
    p.active = 1;
    p.timeFactor = env->particleTimeFactor;
    *out = &p;
    return true;
}

// d loses its components into every contact normal it points against.
Vector3 slideAlongContacts(Vector3 d, EnvContactList* list)
{
    for (EnvContact* c = list->first; c; c = c->next) {
        const float k = dot(d, c->normal);
        // k is negative here, so subtracting n times k takes out the part that runs into the
        // surface: d (1, -2, 0) against normal (0, 1, 0) gives k = -2 and leaves (1, 0, 0). Each
        // contact works on the result of the one before.
        if (k < 0.0f) d = sub(d, scale(c->normal, k));
    }
    return d;
}

// The segment against the static world into contact list 0; with `count`
// the mesh hits are counted in the entries' particle records.
bool collideStatic(EnvPhysic* env, Vector3 s, Vector3 e, bool count)
{
    bool hit = false;
    for (int32_t j = 0; j < env->planeCount; j++) {
        // Planes with a negative response, which is how addEnvWaterPlane stores a positive
        // viscosity, do not stop particles. The loops go on after a hit so that the list collects
        // the contacts of all surfaces.
        if (env->planeResponse[j] >= 0.0f && collideSegmentPlane(env, s, e, j, 1, 0)) hit = true;
    }
    for (int32_t m = 0; m < env->meshCount; m++) {
        if (!(env->meshEntries[m].response > 0.0f)) continue;
        if (!collideSegmentEnvMesh(env, s, e, m, 1, 0)) continue;
        hit = true;
        if (!count) continue;
        MeshParticleContacts& c = env->meshParticleContacts[m];
        c.hitCount++;
        c.hit = 1;
        // The midpoint of the segment stands for the place of the hit when the mesh's contact
        // bounds grow.
        const Vector3 mid = scale(add(s, e), 0.5f);
        c.boundsMin = {std::min(c.boundsMin.x, mid.x), std::min(c.boundsMin.y, mid.y), std::min(c.boundsMin.z, mid.z)};
        c.boundsMax = {std::max(c.boundsMax.x, mid.x), std::max(c.boundsMax.y, mid.y), std::max(c.boundsMax.z, mid.z)};
    }
    return hit;
}

// Tests the particle's path against the static world and the bodies, removes the parts of its
// displacement that run into contacts, and turns approach speed into forces. Those forces are not
// applied here: runParticlePhase uses them in its next velocity update. Without a hit the particle
// keeps its position and force.
void resolveBodyCollisions(EnvPhysic* env, EnvParticle& p)
{
    EnvContactList* list = &env->contactLists[0];
    clearEnvContactList(list);
    p.touching = 0;
    // Passes false because runParticlePhase has already counted this iteration's mesh hits, and
    // counting again would double them.
    bool hit = collideStatic(env, p.startPosition, p.position, false);
    for (int32_t b = 0; b < env->bodyCount; b++) {
        PropBody* body = env->bodies[b];
        if (!body) continue;
        // A cheap test against the bounding sphere that spares the full body test for bodies the
        // path does not come near.
        if (!segmentTouchesSphere(env, p.startPosition, p.position, body->position, body->radius)) continue;
        if (collidePointProp(env, p.startPosition, p.position, b, 1, 0)) {
            hit = true;
            // A struck body is woken and its rest countdown starts again from the environment's
            // setting.
            body->resting = 0;
            body->restCounter = env->staticRestIterations;
        }
    }
    if (!hit) {
        clearEnvContactList(list);
        return;
    }
    // Set for static hits as well as for body hits.
    p.touching = 1;
    const float tau = p.timeFactor * env->subStepTime;
    // A zero or non-finite tau would spoil the division that turns impulses into forces, so then
    // only the displacement is corrected.
    const bool impulses = tau > 0.0f && std::isfinite(tau);
    for (EnvContact* c = list->first; c; c = c->next) {
        const Vector3 n = c->normal;
        const float along = dot(p.displacement, n);
        if (along < 0.0f) p.displacement = sub(p.displacement, scale(n, along));
        if (c->kind == kContactBody) {
            if (c->other < 0 || c->other >= env->bodyCount || !env->bodies[c->other]) continue;
            PropBody* body = env->bodies[c->other];
            const Vector3 r = sub(c->point, body->position);
            const Vector3 vrel = sub(p.velocity, add(body->velocity, cross(body->angularVelocity, r)));
            const float vn = dot(vrel, n);
            // Contacts that separate, or close more slowly than the tolerance, get no impulse. The
            // negated form also drops NaN.
            if (!(vn < -toleranceSmall) || !impulses) continue;
            const Vector3 d = tiltedImpulseDirection(vrel, n, vn, body->friction);
            const Vector3 w = rowTimes(cross(r, n), body->worldInverseInertia);
            // The speed change along n that a unit impulse along d causes: one term for the
            // particle's mass, one for the body's mass and one for the body's spin about its
            // centre.
            const float denominator = dot(n, d) / p.mass + body->inverseMass * dot(d, n) + dot(cross(w, r), d);
            if (denominator == 0.0f) continue;
            const float j = -(1.0f + body->restitution) * vn / denominator;
            const Vector3 f = scale(d, j / tau);
            p.force = add(p.force, f);
            // The body takes the opposite force at the contact point, which keeps the exchange of
            // momentum balanced, and r cross f gives the matching torque.
            body->force = sub(body->force, f);
            body->torque = sub(body->torque, cross(r, f));
        } else {
            int32_t number = -1;
            float e = 0.0f, mu = 0.0f;
            if (!contactSurface(env, c, &number, &e, &mu)) continue;
            const float vn = dot(p.velocity, n);
            // A particle that is barely sinking into a static surface loses its whole force,
            // including what earlier contacts in the list added, so that gravity does not build up
            // speed into the surface.
            if (vn > -toleranceSmall && vn < 0.0f) {
                p.force = {0.0f, 0.0f, 0.0f};
            } else if (vn < -toleranceSmall && impulses) {
                const Vector3 d = tiltedImpulseDirection(p.velocity, n, vn, mu);
                const float denominator = dot(n, d) / p.mass;
                if (denominator == 0.0f) continue;
                // With d equal to n, mass 2, e = 0.5 and vn = -3, the denominator is 0.5 and j is
                // 9. That changes the speed by 9 / 2 = 4.5, so the particle leaves at 1.5.
                const float j = -(1.0f + e) * vn / denominator;
                p.force = add(p.force, scale(d, j / tau));
            }
        }
    }
    // The displacement was taken after the first move, so on a hit the SPH correction is not part
    // of the final position.
    p.position = add(p.startPosition, p.displacement);
    clearEnvContactList(list);
}

}  // namespace

// Pool memory comes from malloc and holds no valid values, so each record has to pass through here
// before use. The cell index -1 keeps it out of neighbour searches until the grid lists it.
EnvParticle* initEnvParticle(EnvParticle* p)
{
    *p = EnvParticle{};
    p->push = {0.0f, 0.0f, 0.0f};
    p->mass = 1.0f;
    p->age = 0.0f;
    p->active = 0;
    p->wind = 0;
    p->gravity = 1;
    p->stopped = 0;
    p->cellIndex = -1;
    p->timeFactor = 1.0f;
    p->dependency = 1;
    p->density = 1.0f;
    p->viscosity = 0.2f;
    return p;
}

EnvParticle* envParticles(const EnvPhysic* env) { return static_cast<EnvParticle*>(env->particles); }

void initEnvParticles(EnvPhysic* env, int32_t n)
{
    if (n <= 0) return;
    // The old pool goes before the new one is allocated, so if malloc fails the environment is
    // left with no pool and a count of 0.
    freeEnvParticles(env);
    EnvParticle* pool = static_cast<EnvParticle*>(std::malloc(sizeof(EnvParticle) * size_t(n)));
    if (!pool) return;
    for (int32_t i = 0; i < n; i++) initEnvParticle(&pool[i]);
    env->particles = pool;
    env->particleCount = n;
}

void freeEnvParticles(EnvPhysic* env)
{
    std::free(env->particles);
    env->particles = nullptr;
    env->particleCount = 0;
}

bool addEnvParticle(EnvPhysic* env, Vector3 position, Vector3 velocity, float mass, bool replace)
{
    EnvParticle* p = nullptr;
    return placeParticle(env, position, velocity, mass, replace, &p);
}

bool addEnvParticleVisc(EnvPhysic* env, Vector3 position, Vector3 velocity, float mass, float viscosity, bool replace)
{
    EnvParticle* p = nullptr;
    if (!placeParticle(env, position, velocity, mass, replace, &p)) return false;
    // Only a successful placement sets the viscosity. addEnvParticle instead leaves the value that
    // the slot already had.
    p->viscosity = viscosity;
    return true;
}

// Has to be called with h above 0 before the SPH passes can have an effect, since a new
// environment starts with radius 0. For h = 2 the factor is 24 / (pi x 16), about 0.477.
void setEnvSPHRadius(EnvPhysic* env, float h)
{
    env->sphRadius = h;
    env->sphRadiusSquared = h * h;
    const float k = 24.0f / (kSphPi * h * h * h * h);
    env->sphDensityKernel = env->sphPressureKernel = k;
}

// Adds a weight that falls linearly from h at distance 0 to nothing at h, scaled by the particle's
// own mass. With h = 2, mass 1 and a single neighbour at distance 1 the density is about 0.477.
// The particle does not count itself, so one without neighbours gets 0.
void computeParticleDensity(EnvPhysic* env, int32_t i)
{
    if (!validParticle(env, i)) return;
    EnvParticle& p = envParticles(env)[i];
    const float h = env->sphRadius;
    float sum = 0.0f;
    visitWithinRadius(env, i, [&](const EnvParticle&, Vector3, float d2) {
        sum += (h - std::sqrt(d2)) * env->sphDensityKernel * p.mass;
    });
    p.density = sum;
}

// Sums unit directions pointing away from the neighbours, weighted by closeness and divided by
// each neighbour's density. The densities of all neighbours must therefore be up to date, and one
// of 0 is skipped to avoid dividing by it.
void computeParticlePressure(EnvPhysic* env, int32_t i)
{
    if (!validParticle(env, i)) return;
    EnvParticle& p = envParticles(env)[i];
    const float h = env->sphRadius;
    Vector3 sum = {0.0f, 0.0f, 0.0f};
    visitWithinRadius(env, i, [&](const EnvParticle& q, Vector3 d, float d2) {
        const float l = std::sqrt(d2);
        if (!(q.density > 0.0f) || !(l > 0.0f)) return;  // coincident particles push in no direction
        sum = add(sum, scale(d, p.mass * ((h - l) * env->sphPressureKernel / l) / q.density));
    });
    p.pressureDirection = sum;
}

// Pulls the particle's velocity towards that of its neighbours, more strongly the closer they are.
// Equal velocities give no force.
void computeParticleViscosity(EnvPhysic* env, int32_t i)
{
    if (!validParticle(env, i)) return;
    EnvParticle& p = envParticles(env)[i];
    const float h = env->sphRadius;
    Vector3 sum = {0.0f, 0.0f, 0.0f};
    visitWithinRadius(env, i, [&](const EnvParticle& q, Vector3, float d2) {
        sum = add(sum, scale(sub(q.velocity, p.velocity), (h - std::sqrt(d2)) * env->sphPressureKernel));
    });
    p.viscousForce = scale(sum, p.viscosity);
}

// A table of unchanged size is kept and its lists are not emptied here, so freeParticleGrid has to
// run between two builds. Otherwise particles would be listed twice.
void buildParticleGrid(EnvPhysic* env)
{
    // The bounds start inside out so that the first particle within this range replaces both ends.
    env->particleBoundsMin = {10000.0f, 10000.0f, 10000.0f};
    env->particleBoundsMax = {-10000.0f, -10000.0f, -10000.0f};
    const int32_t count = gridCells(env);
    if (env->particleCells && env->particleCellCount != count) {
        // The dimensions changed since the table was made: a new table.
        freeParticleGrid(env);
        std::free(env->particleCells);
        env->particleCells = nullptr;
        env->particleCellCount = 0;
    }
    if (!env->particleCells && count > 0) {
        EnvParticleCell* table = static_cast<EnvParticleCell*>(std::calloc(size_t(count), sizeof(EnvParticleCell)));
        if (table) {
            for (int32_t c = 0; c < count; c++) table[c].cursorIndex = -1;
            env->particleCells = table;
            env->particleCellCount = count;
        }
    }
    EnvParticle* pool = envParticles(env);
    if (!pool) return;
    Vector3& lo = env->particleBoundsMin;
    Vector3& hi = env->particleBoundsMax;
    for (int32_t i = 0; i < env->particleCount; i++) {
        const EnvParticle& p = pool[i];
        if (!p.active || !finite(p.position)) continue;
        lo = {std::min(lo.x, p.position.x), std::min(lo.y, p.position.y), std::min(lo.z, p.position.z)};
        hi = {std::max(hi.x, p.position.x), std::max(hi.y, p.position.y), std::max(hi.z, p.position.z)};
    }
    // The margin keeps the extent above 0 even for a single particle and keeps the outermost ones
    // off the upper edge. One particle at x = 3 gives bounds -1 to 7; with 20 cells the cell size
    // is 0.4 and the particle lands in cell 10.
    lo = sub(lo, {4.0f, 4.0f, 4.0f});
    hi = add(hi, {4.0f, 4.0f, 4.0f});
    const float extent[3] = {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
    for (int k = 0; k < 3; k++) {
        const int32_t dim = env->particleGridSize[k];
        env->particleCellSize[k] = dim > 0 ? extent[k] / float(dim) : 0.0f;
        const float reach = env->particleCellSize[k] > 0.0f ? env->sphRadius / env->particleCellSize[k] : 0.0f;
        // The reach is cut to whole cells: radius 1 over cell size 0.4 is 2.5 and becomes 2. Huge
        // or non-finite values become 0, because converting them to an integer is undefined.
        env->particleCellRange[k] = std::isfinite(reach) && reach < 1.0e6f ? int32_t(reach) : 0;
    }
    EnvParticleCell* table = cells(env);
    const int32_t* dim = env->particleGridSize;
    for (int32_t i = 0; i < env->particleCount; i++) {
        EnvParticle& p = pool[i];
        p.cellIndex = -1;
        if (!p.active) continue;
        const float f[3] = {(p.position.x - lo.x) * (float(dim[0]) / extent[0]),
                            (p.position.y - lo.y) * (float(dim[1]) / extent[1]),
                            (p.position.z - lo.z) * (float(dim[2]) / extent[2])};
        bool inside = true;
        for (int k = 0; k < 3; k++) {
            if (!(f[k] >= 0.0f) || !(f[k] < float(dim[k]))) inside = false;
            p.cell[k] = inside ? int32_t(f[k]) : -1;
        }
        if (!inside || !table) continue;
        // Must match the layout visitNeighbours uses, with x running fastest. In a grid of 20 per
        // axis, cell (3, 2, 1) has index (1 x 20 + 2) x 20 + 3 = 443.
        const int64_t index = (int64_t(p.cell[2]) * dim[1] + p.cell[1]) * dim[0] + p.cell[0];
        if (index < 0 || index >= env->particleCellCount) continue;
        EnvParticleCellNode* node = new (std::nothrow) EnvParticleCellNode{i, nullptr, nullptr};
        if (!node) continue;
        EnvParticleCell& cell = table[index];
        // Appending at the tail keeps each list in rising particle order.
        node->previous = cell.last;
        if (cell.last) {
            cell.last->next = node;
        } else {
            cell.first = node;
        }
        cell.last = node;
        cell.count++;
        cell.cursorIndex = -1;
        // Set only once the node is in the list; any earlier exit leaves -1.
        p.cellIndex = int32_t(index);
    }
}

void freeParticleGrid(EnvPhysic* env)
{
    EnvParticleCell* table = cells(env);
    if (!table) return;
    for (int32_t c = 0; c < env->particleCellCount; c++) {
        for (EnvParticleCellNode* n = table[c].first; n;) {
            EnvParticleCellNode* next = n->next;
            delete n;
            n = next;
        }
        table[c] = EnvParticleCell{nullptr, nullptr, 0, -1, nullptr};
    }
}

void particlePushToForce(EnvPhysic* env)
{
    EnvParticle* pool = envParticles(env);
    if (!pool || !(env->subStepTime > 0.0f)) return;
    const float inv = 1.0f / env->subStepTime;
    for (int32_t i = 0; i < env->particleCount; i++) {
        EnvParticle& p = pool[i];
        if (!p.active) continue;
        if (p.wind) {
            // Wind adds to the force, while the other branch replaces it, so forces meant to add
            // up with an ordinary push must come after this call.
            p.force = add(p.force, scale(p.push, inv));
        } else {
            p.force = scale(p.push, inv);
            p.push = {0.0f, 0.0f, 0.0f};
        }
    }
}

// Each iteration runs in stages over the whole pool, because later stages read what earlier ones
// stored for the neighbours. It does nothing without a pool, iterations or a positive sub-step
// time.
void runParticlePhase(EnvPhysic* env)
{
    EnvParticle* pool = envParticles(env);
    if (!pool || env->particleIterations <= 0 || !(env->subStepTime > 0.0f)) return;
    const float dt = env->subStepTime / float(env->particleIterations);
    const float s1 = env->restSpeedSquared;
    const int32_t n = env->particleCount;
    EnvContactList* list = &env->contactLists[0];
    for (int32_t it = 0; it < env->particleIterations; it++) {
        for (int32_t i = 0; i < n; i++) {
            EnvParticle& p = pool[i];
            if (!p.active) continue;
            p.age += env->subStepTime;
            p.force = add(p.force, p.push);
            p.push = {0.0f, 0.0f, 0.0f};
            p.startPosition = p.position;
            p.savedVelocity = p.velocity;
            // The position moves with the old velocity, before the force changes it.
            p.position = add(p.position, scale(p.velocity, dt));
            if (p.mass > 0.0f) p.velocity = add(p.velocity, scale(p.force, dt / p.mass));
            p.predictedPosition = p.position;
            p.displacement = sub(p.position, p.startPosition);
            if (dot(p.velocity, p.velocity) >= s1) {
                // The force has been used up, so it restarts from gravity alone; collisions later
                // in this iteration add to it for the next one.
                p.force = p.gravity ? Vector3{0.0f, env->gravity * p.mass, 0.0f} : Vector3{0.0f, 0.0f, 0.0f};
            } else {
                p.velocity = {0.0f, 0.0f, 0.0f};
                p.stopped = 1;
            }
        }
        // All densities are finished before any pressure is computed, since the pressure pass
        // divides by the neighbours' densities.
        for (int32_t i = 0; i < n; i++) {
            if (pool[i].active) computeParticleDensity(env, i);
        }
        for (int32_t i = 0; i < n; i++) {
            if (pool[i].active) computeParticlePressure(env, i);
        }
        for (int32_t i = 0; i < n; i++) {
            EnvParticle& p = pool[i];
            if (!p.active) continue;
            computeParticleViscosity(env, i);
            // The sign follows the density: above the rest density neighbours are pushed apart,
            // below it they are drawn together. With dt = 0.01, density 3, rest density 1 and
            // factor 1 the push is 0.02.
            const float push = dt * (p.density - env->restDensity) * env->pressureFactor;
            // Velocities change inside this loop, so particles with a higher index already see the
            // corrected velocities and positions of lower ones.
            p.velocity = add(p.velocity, add(scale(p.viscousForce, dt), scale(p.pressureDirection, push)));
            p.position = add(p.position, scale(p.velocity, dt));
        }
        for (int32_t i = 0; i < n; i++) {
            EnvParticle& p = pool[i];
            if (!p.active) continue;
            clearEnvContactList(list);
            if (collideStatic(env, p.startPosition, p.position, true)) {
                // Only the SPH correction slides along the contacts; the first move is kept as it
                // was and left to resolveBodyCollisions.
                const Vector3 d = slideAlongContacts(sub(p.position, p.predictedPosition), list);
                p.position = add(p.predictedPosition, d);
            }
            clearEnvContactList(list);
        }
        for (int32_t i = 0; i < n; i++) {
            EnvParticle& p = pool[i];
            if (p.active && !p.stopped) resolveBodyCollisions(env, p);
        }
    }
}
