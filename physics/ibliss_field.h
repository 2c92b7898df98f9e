// The ibliss particle fields: up to eight cubic lattices of free particles
// moved through the field of up to 64 point charges, with a random spin, a
// swirl about z, a pull towards z = 0 and a drift up y, wrapped back into a
// cube. The eight slots belong to the playing scene: scene start and close
// free them (freeIblissFields).
#pragma once

#include <cstdint>

#include "base/math3d.h"

inline constexpr int kIblissFields = 8;  // slots 0 to 7
inline constexpr int kIblissMaxCharges = 64;
inline constexpr int kIblissMaxK = 64;  // half the largest lattice edge
inline constexpr int kIblissMaxEdge = 2 * kIblissMaxK;
inline constexpr int kIblissMaxParticles = kIblissMaxEdge * kIblissMaxEdge * kIblissMaxEdge;

// One field, in one allocation sized for the largest lattice. Particle
// (x, y, z), each coordinate 0 to 2K - 1, is at (z x 2K + y) x 2K + x.
struct IblissField {
    float chargeWeights[kIblissMaxCharges];
    Vector3 chargePositions[kIblissMaxCharges];
    int32_t chargeCount;  // 0 to 64
    int32_t K;            // 24: 1 to 64
    float D;              // 20.0
    float halfSize;       // 300.0 = 15 x D
    Vector3 particles[kIblissMaxParticles];
};

// The eight slots; null where no field is.
extern IblissField* iblissFields[kIblissFields];

// The slot's field, null for a number outside 0..7 or an empty slot.
IblissField* iblissField(int i);
// A new field in slot i: no charges, K 24, D 20, halfSize 300, particles at
// the origin. Null, nothing changed, for i outside 0..7, a slot in use or
// no memory.
IblissField* newIblissField(int i);
// Frees every slot (scene start, scene close, iblissReset).
void freeIblissFields();

// K clamped to 1..64.
int32_t clampIblissK(int32_t K);
// Every particle placed at random from nextTableRandom: x coordinate
// outermost, z innermost, three draws each.
void iblissPlaceParticles(IblissField* field);
// One charge of weight 500 at (halfSize / 2, 0, 0), then the random placement.
void iblissInitDefault(IblissField* field);
// K (clamped), D and halfSize = 15 x D, then the random placement. False,
// nothing changed, for a D that is not finite.
bool iblissInitWith(IblissField* field, int32_t K, float D);
// K (clamped), D, halfSize = 15 x D; the particles stay. False, nothing
// changed, for a D that is not finite.
bool iblissSetKD(IblissField* field, int32_t K, float D);
// Appends a charge of weight R at p. False, nothing changed, when 64 are in
// or a value is not finite.
bool iblissAddCharge(IblissField* field, Vector3 p, float R);

// Moves every particle once. K1 or K2 of 0 gives the angle 0 where the
// remainder would be taken; charges at zero distance from a particle, a
// zero field and a particle at the origin add nothing. False, nothing
// moved, for a dt that is not finite.
bool iblissStep(IblissField* field, int32_t K1, int32_t K2, float dt);

// The particle at lattice (x, y, z); null outside 0..2K - 1.
Vector3* iblissParticle(IblissField* field, int x, int y, int z);
