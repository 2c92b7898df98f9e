// The life of a physics environment as the scene's unload and release use
// it: emptied, released, then destroyed.
#pragma once

struct EnvPhysic;

// Empties the environment: its static entries' collision trees, its link
// lists and their links freed, the counts 0.
void clearEnvPhysic(EnvPhysic* env);
// clearEnvPhysic, then the particle array freed.
void releaseEnvPhysic(EnvPhysic* env);
// The destructor: the particle cells, the collision reports and the record.
void destroyEnvPhysic(EnvPhysic* env);
