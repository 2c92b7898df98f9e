// What the petals files share among themselves: the job pool's lock (it also
// guards the slots), the dropping of a set's queued steps and the waits.
#pragma once

#include <mutex>

#include "renderers/petals.h"

std::mutex& petalsPoolMutex();
// The current bank; the caller holds the pool lock.
int32_t petalsGetBaseLocked();
// Removes every queued (not yet started) step of set; the caller holds the pool lock.
void petalsDropQueuedLocked(PetalsSet* set);
// Spins (yielding) until no step runs on set.
void petalsWaitIdle(PetalsSet* set);
// The common part of the emitters: the slot the new particle goes to, or -1.
int petalsChooseSlot(PetalsSet* set, int kind, float dt);
// A card buffer of the set's device for n particles: 4 vertices (position,
// colour, two coordinate pairs) and 6 indices each, open for writing.
struct VertexBuffer;
VertexBuffer* newPetalsCardBuffer(PetalsSet* set, int n);
// Appends the draw range of cards first .. end - 1 of a buffer of n cards
// with its texture.
void appendPetalsCardRange(VertexBuffer* buffer, int first, int end, int n, int32_t texture);
// The corners' first texture coordinates of a card.
extern const float petalsCardCorners[4][2];
