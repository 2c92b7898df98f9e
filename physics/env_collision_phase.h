// The collision phase of the environment step: the rest pass that finds the
// resting bodies a mover or a moving static mesh touches, the contact
// resolution that answers a body's contacts with impulse forces (restitution
// and friction), reports them and adds the forces of fluid bodies and
// water, and the position correction that pulls a body back from the bodies
// it hit and pushes it out of planes and static meshes.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct EnvPhysic;
struct EnvContact;

// Contact resolution of body b with contact list `list` (the step passes 0).
void collidePropAll(EnvPhysic* env, int32_t b, int32_t list);
// Wake detection of the rest pass.
void collidePropRest(EnvPhysic* env, int32_t b, int32_t list);
// Position correction.
void collidePropEnv(EnvPhysic* env, int32_t b, int32_t list);

// The plane or static mesh entry a plane or face contact names: its number,
// response and friction; false for a contact that names none.
bool contactSurface(const EnvPhysic* env, const EnvContact* c, int32_t* number, float* e, float* mu);

// Appends a report to the environment's list (kind, flags 1 plus 4 when
// |speed| < 0.1).
void appendCollisionReport(EnvPhysic* env, unsigned char kind, Vector3 point, int32_t body, int32_t other, float speed);
// Frees every report; the list is empty.
void clearCollisionReports(EnvPhysic* env);
