// The clone banks and their release.
#include "scene/clone_banks.h"

#include "scene/scene_context.h"

CloneBank cloneBanks[kCloneBanks];

void freeCloneBanks()
{
    for (CloneBank& bank : cloneBanks) {
        delete[] bank.slots;
        bank.slots = nullptr;
        bank.count = 0;
    }
}
