// What other parts of the engine keep by added-object number learn here when
// an added object is deleted and the later ones move down one place (the
// generation commands' deletion of the current object): each listener is
// told the scene and the number before the table changes.
#pragma once

struct SceneContext;

using AddedDeletionListener = void (*)(const SceneContext* scene, int index);

constexpr int kAddedDeletionListeners = 4;

// Adds a listener (once; a fifth is not kept). Safe during static
// initialisation.
void addAddedDeletionListener(AddedDeletionListener listener);
// Tells every listener that added object index of the scene goes.
void announceAddedDeletion(const SceneContext* scene, int index);
