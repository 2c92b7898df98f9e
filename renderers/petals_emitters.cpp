// The fifteen petals emitters: one new particle each, into the next free
// slot or, in a full set, into the slot their group's reuse rule picks.
#include <cmath>

#include "base/random_table.h"
#include "renderers/petals.h"
#include "renderers/petals_internal.h"

namespace {

// Each emitter goes through PETALS_EMIT, which takes the set's lock and calls begin; begin asks
// petalsChooseSlot for a slot and fills the fields common to the kinds. The emitter then writes
// what is particular to its kind, such as timer, velocity or duration, while the lock is still
// held. Slots are reused without being cleared, so a field that neither begin nor the emitter
// writes keeps the value of the slot's previous particle.
enum class Colours { Fire, Same, White };

bool isFireLapseGroup(int kind)
{
    return kind == kPetalFireLapse || kind == kPetalFireChaos || kind == kPetalFireBlend;
}
bool isGrooveGroup(int kind)
{
    return kind == kPetalGroove || kind == kPetalGrooveRandom || kind == kPetalGrooveGravity ||
           kind == kPetalGrooveLapse;
}

// The common part: slot, kind, position, colour, alpha, texture, previous
// positions; then the member fields. Returns the particle, or null when the
// addition is ignored. The caller holds the set's lock.
PetalParticle* begin(PetalsSet* set, int kind, float dt, float x, float y, float z, float r, float g, float b,
                     int32_t nt, float baseSize, Colours colours, int flip)
{
    // The slot must be chosen before anything is written: for the fire lapse group the choice
    // compares the durations of the particles still in the slots. In a set that is not full the
    // call has already raised count, so the slot has to be filled before the lock is released.
    const int slot = petalsChooseSlot(set, kind, dt);
    if (slot < 0) return nullptr;
    PetalParticle& p = set->particles[slot];
    p.kind = kind;
    p.position = {x, y, z};
    p.colour[0] = r, p.colour[1] = g, p.colour[2] = b;
    p.alpha = set->birthAlpha;
    p.alphaStep = set->birthAlphaStep;
    p.texture = nt;
    p.previousPosition = p.previousPosition2 = p.position;
    p.baseSize = baseSize;
    p.size = baseSize * 0.4f;
    p.velocity = {0.0f, 0.0f, 0.0f};
    p.flipU = p.flipV = flip;
    p.spread = 0.0f;
    // The fire lapse group is left out because its emitters write their own dt here once begin has
    // returned.
    if (!isFireLapseGroup(kind)) p.duration = 1.0f;  // their life fraction is 1 - timer / 200
    // White affects only the start and end colours; p.colour keeps the r, g, b passed in.
    const float sr = colours == Colours::White ? 1.0f : r, sg = colours == Colours::White ? 1.0f : g,
                sb = colours == Colours::White ? 1.0f : b;
    p.startColour[0] = sr, p.startColour[1] = sg, p.startColour[2] = sb;
    // Fire dims each channel by its own factor, so white (1, 1, 1) ends at (0.4, 0.1, 0.05), a
    // dark red.
    if (colours == Colours::Fire) {
        p.endColour[0] = 0.4f * r, p.endColour[1] = 0.1f * g, p.endColour[2] = 0.05f * b;
    } else {
        p.endColour[0] = sr, p.endColour[1] = sg, p.endColour[2] = sb;
    }
    return &p;
}

float randomTimer() { return float(crtRand() % 200); }

}  // namespace

// Returns the slot index or -1, and expects the set's lock to be held. While there is room it
// appends. In a full set clouds and impostors are refused, the groove group takes a random slot,
// and other kinds take the slot with the lowest timer, whatever kind of particle is in it.
int petalsChooseSlot(PetalsSet* set, int kind, float dt)
{
    if (set->count < set->capacity) return set->count++;
    if (kind == kPetalCloud || kind == kPetalImpostor) return -1;
    // The count test keeps the remainder from dividing by zero in a set of capacity 0.
    if (isGrooveGroup(kind)) return set->count > 0 ? crtRand() % set->count : -1;
    int best = -1;
    // A timer has to be below this start value to be a candidate at all, so the result can stay -1
    // even when the set holds particles.
    float bestTimer = kPetalsNoCandidateTimer;
    for (int i = 0; i < set->count; i++) {
        const PetalParticle& p = set->particles[i];
        // The fire lapse group replaces only particles of nearly its own duration: with dt 1.5, a
        // slot of duration 1.45 qualifies and one of 1.0 does not. The negated test also skips a
        // duration that is not a number.
        if (isFireLapseGroup(kind) && !(std::fabs(p.duration - dt) < 0.1f)) continue;
        // The strict comparison gives the lowest index when timers are equal.
        if (p.timer < bestTimer) {
            bestTimer = p.timer;
            best = i;
        }
    }
    return best;
}

// Expands inside a void emitter and uses its parameters set, x, y, z, r, g, b and nt by name. It
// declares hold and p in the emitter's own scope, so the lock lasts until the emitter returns and
// covers the fields written after it. Arguments such as set->radius are evaluated only in the call
// of begin, after the null test and under the lock. The final return takes its semicolon from the
// place of use.
#define PETALS_EMIT(kind, dt, size, colours, flip)                                      \
    if (!set) return;                                                                   \
    std::lock_guard<std::recursive_mutex> hold(set->lock);                              \
    PetalParticle* p = begin(set, kind, dt, x, y, z, r, g, b, nt, size, colours, flip); \
    if (!p) return

void petalAddParticule(PetalsSet* set, float x, float y, float z, float vx, float vy, float vz, float r, float g,
                       float b, float, int32_t nt)
{
    PETALS_EMIT(kPetalParticule, 0.0f, set->radius, Colours::Fire, 1);
    p->timer = 200.0f;
    // Has to follow begin, which zeroes the velocity.
    p->velocity = {vx, vy, vz};
}

void petalAddFire(PetalsSet* set, float x, float y, float z, float r, float g, float b, int32_t nt)
{
    PETALS_EMIT(kPetalFire, 0.0f, 4.0f, Colours::Fire, 1);
    p->timer = 200.0f;
}

void petalAddFixed(PetalsSet* set, float x, float y, float z, float r, float g, float b, float R, int32_t nt)
{
    PETALS_EMIT(kPetalFixed, 0.0f, R, Colours::Same, 1);
    p->timer = 200.0f;
}

void petalAddImpostor(PetalsSet* set, float x, float y, float z, float r, float g, float b, int32_t nt)
{
    PETALS_EMIT(kPetalImpostor, 0.0f, 1.7f, Colours::White, 0);
    p->timer = 200.0f;  // not used: impostors do not age
    p->phase = 0.0f;
}

void petalAddCloud(PetalsSet* set, float x, float y, float z, float r, float g, float b, float R, int32_t nt)
{
    PETALS_EMIT(kPetalCloud, 0.0f, R, Colours::White, 0);
    p->timer = 200.0f;  // not used: clouds do not age
    p->phase = 0.0f;
}

void petalAddFireLapse(PetalsSet* set, float x, float y, float z, float r, float g, float b, float dt, int32_t nt)
{
    PETALS_EMIT(kPetalFireLapse, dt, set->radius, Colours::Fire, 1);
    // The timer starts in proportion to the duration: dt 1.5 gives 300, dt 0.5 gives 100. As reuse
    // looks for the lowest timer, short-lived particles start nearer to being replaced.
    p->timer = dt * 200.0f;
    p->duration = dt;
}

void petalAddFireChaos(PetalsSet* set, float x, float y, float z, float r, float g, float b, float dt, int32_t nt)
{
    PETALS_EMIT(kPetalFireChaos, dt, set->radius, Colours::Fire, 1);
    p->timer = dt * 200.0f;
    p->duration = dt;
    // Copies set->local as it is at birth, so a later change of the set's value does not reach
    // this particle's anchor.
    p->anchor = set->local;
}

void petalAddFireBlend(PetalsSet* set, float x, float y, float z, float r, float g, float b, float dt, int32_t nt)
{
    PETALS_EMIT(kPetalFireBlend, dt, set->radius, Colours::Fire, 1);
    p->timer = dt * 200.0f;
    p->duration = dt;
    p->anchor = set->local;
}

void petalAddParticuleBlend(PetalsSet* set, float x, float y, float z, float vx, float vy, float vz, float r, float g,
                            float b, float, int32_t nt)
{
    PETALS_EMIT(kPetalParticuleBlend, 0.0f, set->radius, Colours::Fire, 1);
    p->timer = 200.0f;
    p->velocity = {vx, vy, vz};
}

void petalAddGroove(PetalsSet* set, float x, float y, float z, float r, float g, float b, float R, int32_t nt)
{
    PETALS_EMIT(kPetalGroove, 0.0f, R, Colours::Same, 1);
    p->timer = 200.0f;
    p->phase = 0.0f;
}

void petalAddParticuleRandom(PetalsSet* set, float x, float y, float z, float vx, float vy, float vz, float r, float g,
                             float b, float rand, float, int32_t nt)
{
    PETALS_EMIT(kPetalParticuleRandom, 0.0f, set->radius, Colours::Fire, 1);
    p->timer = 200.0f;
    p->velocity = {vx, vy, vz};
    // Replaces the zero spread that begin wrote.
    p->spread = rand;
}

void petalAddFixedBlend(PetalsSet* set, float x, float y, float z, float r, float g, float b, float R, int32_t nt)
{
    PETALS_EMIT(kPetalFixedBlend, 0.0f, R, Colours::Same, 1);
    p->timer = 200.0f;
}

void petalAddGrooveRand(PetalsSet* set, float x, float y, float z, float r, float g, float b, float R, int32_t nt)
{
    PETALS_EMIT(kPetalGrooveRandom, 0.0f, R, Colours::Same, 1);
    // Starts at a whole number from 0 to 199 in place of the fixed 200, so particles added
    // together do not share one timer value.
    p->timer = randomTimer();
    p->offset = {0.0f, 0.0f, 0.0f};
    p->phase = 0.0f;
}

void petalAddGrooveGravity(PetalsSet* set, float x, float y, float z, float vx, float vy, float vz, float r, float g,
                           float b, float R, int32_t nt, int32_t gravityScale)
{
    PETALS_EMIT(kPetalGrooveGravity, 0.0f, R, Colours::Same, 1);
    p->timer = randomTimer();
    // Both fields get the starting velocity, so the original stays available if velocity is
    // changed later.
    p->velocity = p->initialVelocity = {vx, vy, vz};
    // The rate is the length of the starting velocity: (3, 4, 0) gives 5.
    p->rate = std::sqrt(vx * vx + vy * vy + vz * vz);
    p->gravityScale = gravityScale;
    p->offset = {0.0f, 0.0f, 0.0f};
    p->phase = 0.0f;
}

void petalAddGrooveLapse(PetalsSet* set, float x, float y, float z, float r, float g, float b, float R, int32_t nt)
{
    PETALS_EMIT(kPetalGrooveLapse, 0.0f, R, Colours::Same, 1);
    p->timer = 200.0f;
    p->phase = 0.0f;
}
