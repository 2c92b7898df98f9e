// The object banks' fill and copy routines.
#include "procgen/object_banks.h"

#include "mesh/mesh_object.h"
#include "procgen/duzazedov_frame.h"

namespace {

// Moves mesh objects between the added table and the banks, by copy in both directions, so a bank
// and the table never share an object. Bank numbers resolve to slots here, and placedCopy clears
// the placement of each copy.
MeshObject** bankSlot(int bank) { return bank == kReplicateBank ? &replicateObject : objectBankSlot(bank); }

MeshObject* placedCopy(const MeshObject* source)
{
    MeshObject* copy = MeshObject_duplicate(source);
    copy->position = {0, 0, 0};
    copy->rotation = {0, 0, 0};
    return copy;
}

}  // namespace

bool setObjectBankFromAdded(SceneContext* scene, int bank, int n)
{
    MeshObject** slot = bankSlot(bank);
    const MeshObject* source = scene ? tableObject(addedTable(scene), n) : nullptr;
    if (!slot || !source) return false;
    // The copy is made before the old object goes, and only after both checks have passed.
    MeshObject* copy = placedCopy(source);
    deleteMeshObject(*slot);
    *slot = copy;
    return true;
}

int newAddedFromObjectBank(SceneContext* scene, int bank)
{
    MeshObject** slot = bankSlot(bank);
    if (!scene || !slot || !*slot) return -1;
    return appendTableObject(scene, addedTable(scene), placedCopy(*slot));
}
