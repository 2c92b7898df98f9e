// The physics environment record is not built yet and nothing creates one:
// no slot of a scene ever holds an environment, so these have nothing to free.
#include "physics/env_physic.h"

void clearEnvPhysic(EnvPhysic*) {}

void releaseEnvPhysic(EnvPhysic*) {}

void destroyEnvPhysic(EnvPhysic*) {}
