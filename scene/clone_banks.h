// The clone banks of bankClonesSet, bankClonesGet and bankClonesFree: 64
// process-wide banks, each a heap copy of a scene's clone slots and its
// count. Scene close frees them all.
#pragma once

#include <cstdint>

struct CloneSlot;

constexpr int kCloneBanks = 64;

struct CloneBank {
    CloneSlot* slots;  // null, or an array new of count slots
    int32_t count;
};

extern CloneBank cloneBanks[kCloneBanks];

// Frees every bank's copy; each pointer becomes null and each count 0.
void freeCloneBanks();
