// The clone banks and their release.
#include "engine/scene/clone_banks.h"

#include "engine/scene/scene_context.h"

CloneBank cloneBanks[kCloneBanks];

void freeCloneBanks()
{
    for (CloneBank& bank : cloneBanks) {
        delete[] bank.slots;
        bank.slots = nullptr;
        bank.count = 0;
    }
}
