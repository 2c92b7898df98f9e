// The particles of a physics environment: the particle record, the pool
// (allocate, free, add with or without replacement), the SPH radius and the
// SPH passes (density, pressure direction, viscosity), the neighbour grid,
// and the particle phase of the environment step, which integrates the
// particles, runs the SPH passes and collides them with the static world and
// the bodies.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct EnvPhysic;

struct EnvParticle {
    Vector3 position;
    Vector3 predictedPosition;  // after the sub-step's first move, before the SPH correction
    Vector3 startPosition;      // at the start of the sub-step
    Vector3 velocity;
    Vector3 savedVelocity;
    Vector3 initialVelocity;    // as given when added
    Vector3 force;              // accumulated for the sub-step
    Vector3 displacement;       // position minus start position
    Vector3 push;               // (0, 0, 0): push or wind force
    int32_t touching;           // 1 while colliding with a body in the sub-step
    float mass;                 // 1.0
    float age;                  // 0
    unsigned char active;       // 0
    unsigned char wind;         // 0: 1 keeps the push as a constant wind
    unsigned char gravity;      // 1
    unsigned char stopped;      // 0: set when the particle's speed falls below the rest speed
    int32_t cell[3];            // neighbour-grid cell coordinates
    int32_t cellIndex;          // -1 for a particle in no cell
    float timeFactor;           // 1.0
    unsigned char dependency;   // 1
    float density;              // 1.0
    Vector3 pressureDirection;  // (0, 0, 0)
    Vector3 viscousForce;       // (0, 0, 0)
    float viscosity;            // 0.2
};

// One cell of the neighbour grid: a list of particle indices.
struct EnvParticleCellNode {
    int32_t particle;
    EnvParticleCellNode* next;
    EnvParticleCellNode* previous;
};
struct EnvParticleCell {
    EnvParticleCellNode* first;
    EnvParticleCellNode* last;
    int32_t count;
    int32_t cursorIndex;  // -1
    EnvParticleCellNode* cursor;
};

// pi as the SPH kernels take it.
inline constexpr float kSphPi = 3.1415927f;

EnvParticle* initEnvParticle(EnvParticle* p);
// A pool of n constructed records; a pool the environment held is freed
// first. Nothing for n <= 0.
void initEnvParticles(EnvPhysic* env, int32_t n);
void freeEnvParticles(EnvPhysic* env);
// The environment's particle array (null when none).
EnvParticle* envParticles(const EnvPhysic* env);

// Places a particle in the first inactive slot, or with replace in the
// oldest one (greatest age above 0, the lowest index on ties). False, with
// nothing placed, when there is no such slot, and for a mass that is not
// above 0 or a non-finite position, velocity or mass.
bool addEnvParticle(EnvPhysic* env, Vector3 position, Vector3 velocity, float mass, bool replace);
bool addEnvParticleVisc(EnvPhysic* env, Vector3 position, Vector3 velocity, float mass, float viscosity, bool replace);

// h, h squared and both kernel factors 24 / (pi h^4).
void setEnvSPHRadius(EnvPhysic* env, float h);

// The SPH passes of particle i over the neighbour grid.
void computeParticleDensity(EnvPhysic* env, int32_t i);
void computeParticlePressure(EnvPhysic* env, int32_t i);
void computeParticleViscosity(EnvPhysic* env, int32_t i);

// The grid of the step: the bounds of the active particles grown by 4.0, the
// cell sizes and search reach, and every active particle listed in its
// cell. The cell table is (re)allocated for the current dimensions.
void buildParticleGrid(EnvPhysic* env);
// Frees every cell's nodes; the table stays.
void freeParticleGrid(EnvPhysic* env);
// Pushes become forces over the sub-step (1 / subStepTime x push); a wind
// push stays.
void particlePushToForce(EnvPhysic* env);
// particleIterations particle sub-steps of one sub-iteration.
void runParticlePhase(EnvPhysic* env);
