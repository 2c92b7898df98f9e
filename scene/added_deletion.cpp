// Listeners of added-object deletions (see the header).
#include "scene/added_deletion.h"

namespace {

// Constant-initialised, so that listeners added by other files' static
// initialisers are never overwritten.
AddedDeletionListener listeners[kAddedDeletionListeners] = {};

}  // namespace

void addAddedDeletionListener(AddedDeletionListener listener)
{
    if (!listener) return;
    for (AddedDeletionListener& slot : listeners) {
        if (slot == listener) return;
        if (!slot) {
            slot = listener;
            return;
        }
    }
}

void announceAddedDeletion(const SceneContext* scene, int index)
{
    for (AddedDeletionListener listener : listeners)
        if (listener) listener(scene, index);
}
