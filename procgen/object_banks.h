// The object banks and the replicate object as the scene script fills and
// reads them: a bank takes a copy of an added object, and hands out copies
// appended to the added table (the engine side of the natives setObjectBank1
// to 4, setObjectReplicate, newObjectBank1 to 4 and newObjectReplicate).
#pragma once

struct SceneContext;

// Bank 1 to 4, or 5 for the replicate object.
constexpr int kReplicateBank = 5;

// The bank's old object is deleted and replaced by a copy of added object n
// with position and rotation zero. False (the bank unchanged) for a bank
// outside 1 to 5 or an n that names no added object.
bool setObjectBankFromAdded(SceneContext* scene, int bank, int n);
// Appends a copy of the bank's object (position and rotation zero) to the
// added table; its index, or -1 when the bank is empty or outside 1 to 5, or
// the table is full.
int newAddedFromObjectBank(SceneContext* scene, int bank);
