// One step of a physics environment: the preparation (rest lengths, static
// meshes, broad phase, impulses, links, the height order), then the
// sub-iterations of free integration, the particle phase, the link solver,
// the rest pass, gravity and springs and the collision phases, and the
// closing work (particle grid, static placements, body matrices).
#pragma once

#include <cstdint>

struct EnvPhysic;
struct PropBody;

// Runs computeEnvPhysicStep once. The caller has set stepTime, the static
// meshes' heldStill flags and applyMatricesAfterStep.
void stepEnvPhysic(EnvPhysic* env);
// The step. A step time that is not above 0 or not finite (a paused script)
// moves nothing: only the closing matrix refresh runs. Iterations below 1
// count as 1.
void computeEnvPhysicStep(EnvPhysic* env);
// Free integration of one unlinked body over dt: sleeping and waking by the
// squared rest thresholds of the running step, position from the velocity
// before the update, then velocity, orientation and spin.
void integrateBody(EnvPhysic* env, PropBody* body, float dt);
// linkedPairs in both orders for every link whose two bodies are in the
// body array.
void markLinkedPairs(EnvPhysic* env);
// The spring forces of every spring link (kinds 5 and 7), which also
// measure each spring's length and stretch.
void applyLinkSprings(EnvPhysic* env);
// The near pairs and height order of the step as per-body lists
// (EnvPhysic::nearListStart), which the collision passes then walk in place
// of the pair table's rows; sets nearListsReady. The step builds them after
// its broad phase and height sort and drops them when it ends.
void buildNearLists(EnvPhysic* env);
// The sub-iteration count the step uses for the environment's iterations.
int32_t envSubIterations(const EnvPhysic* env);
