// The petals set slots and banks, the card effects, and the storage routines:
// creation, the grid, reset, kill and the removal of invisible particles.
#include "renderers/petals.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

#include "render/device/effects.h"
#include "render/device/vertex_buffer.h"
#include "renderers/petals_internal.h"
#include "renderers/quickballs.h"

// Keeps petals sets in one flat array split into banks: set n of bank b sits at b *
// kPetalsSetCount + n, so callers pass n and the current bank decides which set they reach.
// petalsInitSet makes an empty set, petalsStoreSet places it, and petalsKill or petalsKillAll ends
// it. The slots and the current bank are guarded by petalsPoolMutex, which the update queue
// shares; a set's particles and grid are guarded by its own lock. A set leaves its slot before it
// is freed, because a queued step runs only while its slot still holds that set.
PetalsSet* petalsSets[kPetalsSetSlots];
// Indexed by set number alone, without the bank, so one switch governs set n in whichever bank is
// current.
int32_t petalsDrawSwitches[kPetalsSetCount];
VertexBuffer* petalsCardEffect1 = nullptr;
VertexBuffer* petalsCardEffect2 = nullptr;

namespace {

int32_t currentBank = 0;

VertexBuffer* makeCardEffect(const char* text, const char* what)
{
    VertexBuffer* buffer = makeUnitCubeEffect(text, what);
    setEffectAssociation(buffer, "tex", 1);
    return buffer;
}

// Takes the pointer by reference so that it ends up null, which lets resetPetals build the effect
// again later.
void dropBuffer(VertexBuffer*& buffer)
{
    deleteVertexBuffer(buffer);
    buffer = nullptr;
}

// Index of a cell coordinate: a checked conversion kept inside 0..159 (a zero
// extent or a non-finite value gives 0).
int cellIndex(float offset, float extent)
{
    if (!(extent > 0.0f)) return 0;
    const double v = double(offset) * 159.0 / double(extent);
    // Written as a negated test so that NaN, which fails every comparison, also ends up in cell 0.
    // With extent 10, offset 5 gives 79.5 and so cell 79, and offset 10 gives 159.
    if (!(v >= 0.0)) return 0;
    if (v >= 159.0) return 159;
    return int(v);
}

}  // namespace

void resetPetals()
{
    {
        std::lock_guard<std::mutex> hold(petalsPoolMutex());
        // The slots are only forgotten here; no set is freed.
        for (PetalsSet*& set : petalsSets) set = nullptr;
        currentBank = 0;
    }
    for (int32_t& on : petalsDrawSwitches) on = 1;
    // The effects are built only when absent, so a repeated reset keeps the existing ones.
    if (!petalsCardEffect1) petalsCardEffect1 = makeCardEffect(cardEffectText1, "Petals card effect 1");
    if (!petalsCardEffect2) petalsCardEffect2 = makeCardEffect(cardEffectText2, "Petals card effect 2");
}

void releasePetalsCardEffects()
{
    dropBuffer(petalsCardEffect1);
    dropBuffer(petalsCardEffect2);
}

void petalsSwitchBase(int32_t bank)
{
    if (bank < 0 || bank >= kPetalsBanks) return;
    std::lock_guard<std::mutex> hold(petalsPoolMutex());
    currentBank = bank;
}

// The caller must already hold petalsPoolMutex. petalsGetBase would lock it a second time, and a
// std::mutex is not recursive.
int32_t petalsGetBaseLocked() { return currentBank; }

int32_t petalsGetBase()
{
    std::lock_guard<std::mutex> hold(petalsPoolMutex());
    return currentBank;
}

PetalsSet* petalsSetAt(int32_t n)
{
    if (n < 0 || n >= kPetalsSetCount) return nullptr;
    std::lock_guard<std::mutex> hold(petalsPoolMutex());
    return petalsSets[currentBank * kPetalsSetCount + n];
}

// False means that n is out of range and nothing was stored. The previous pointer in the slot is
// simply overwritten.
bool petalsStoreSet(int32_t n, PetalsSet* set)
{
    if (n < 0 || n >= kPetalsSetCount) return false;
    std::lock_guard<std::mutex> hold(petalsPoolMutex());
    petalsSets[currentBank * kPetalsSetCount + n] = set;
    return true;
}

void petalsClearCurrentBank()
{
    std::lock_guard<std::mutex> hold(petalsPoolMutex());
    for (int n = 0; n < kPetalsSetCount; n++) petalsSets[currentBank * kPetalsSetCount + n] = nullptr;
}

void petalsToggleDraw(int32_t n, int32_t on)
{
    if (n < 0 || n >= kPetalsSetCount) return;
    petalsDrawSwitches[n] = on;
}

// Returns a set owned by the caller, or null when the capacity is above the limit or an allocation
// fails. A negative capacity counts as zero.
PetalsSet* petalsInitSet(int32_t capacity)
{
    if (capacity < 0) capacity = 0;
    if (capacity > kPetalsMaxCapacity) return nullptr;
    PetalsSet* set = new (std::nothrow) PetalsSet;
    if (!set) return nullptr;
    set->grid = new (std::nothrow) PetalsGridCell[kPetalsGridCells]();
    set->cellCentres = new (std::nothrow) Vector3[kPetalsGridCells]();
    // At least one particle is allocated, so a capacity of 0 still has a real array behind it.
    set->particles = new (std::nothrow) PetalParticle[size_t(capacity > 0 ? capacity : 1)]();
    // Whichever allocations succeeded are given back together; delete[] on a null pointer does
    // nothing.
    if (!set->grid || !set->cellCentres || !set->particles) {
        delete[] set->grid;
        delete[] set->cellCentres;
        delete[] set->particles;
        delete set;
        return nullptr;
    }
    set->staticFlag = 0;
    set->capacity = capacity;
    set->count = 0;
    set->device = nullptr;
    set->topLimit = -100.0f;
    set->groundLimit = 100.0f;
    set->local = set->force = set->translation = set->rotation = {0.0f, 0.0f, 0.0f};
    set->staticBuffer = set->cardEffect = set->cardEffect2 = nullptr;
    set->alphaTested = 0;
    set->radius = 4.0f;
    set->active = 1;
    set->animFunction = set->shaderFunction = nullptr;
    set->quadEffect = nullptr;
    set->setAlpha = 1.0f;
    set->birthAlpha = 0.3f;
    set->birthAlphaStep = 0.0f;
    set->gridMin = set->gridMax = {0.0f, 0.0f, 0.0f};
    set->gridBuilt = 0;
    set->cellDiagonal = 0.0f;
    for (int i = 0; i < capacity; i++) {
        PetalParticle& p = set->particles[i];
        p.alpha = 0.3f;
        p.rate = 1.0f;
        p.duration = 1.0f;  // the kinds without a life factor age over 200
    }
    return set;
}

// Takes no lock itself: buildPetalsGrid and deletePetalsSet call it with the set's lock held. The
// cell array stays allocated, emptied and ready for the next build.
void petalsFreeGrid(PetalsSet* set)
{
    if (!set || !set->grid) return;
    set->gridBuilt = 0;
    for (int k = 0; k < kPetalsGridCells; k++) {
        PetalsGridCell& cell = set->grid[k];
        for (PetalsGridNode* node = cell.head; node;) {
            // The link is read before the node that holds it is deleted.
            PetalsGridNode* next = node->next;
            delete node;
            node = next;
        }
        cell = PetalsGridCell{};
    }
}

void buildPetalsGrid(PetalsSet* set)
{
    if (!set || !set->grid) return;
    std::lock_guard<std::recursive_mutex> hold(set->lock);
    petalsFreeGrid(set);
    set->gridBuilt = 1;
    // The bounds start inside out so that the first particle replaces both. fmin and fmax pass
    // over a NaN coordinate when the other operand is a number.
    set->gridMin = {1000000.0f, 1000000.0f, 1000000.0f};
    set->gridMax = {-1000000.0f, -1000000.0f, -1000000.0f};
    for (int k = 0; k < set->count; k++) {
        const Vector3& p = set->particles[k].position;
        set->gridMin = {std::fmin(set->gridMin.x, p.x), std::fmin(set->gridMin.y, p.y), std::fmin(set->gridMin.z, p.z)};
        set->gridMax = {std::fmax(set->gridMax.x, p.x), std::fmax(set->gridMax.y, p.y), std::fmax(set->gridMax.z, p.z)};
    }
    const float dx = set->gridMax.x - set->gridMin.x, dz = set->gridMax.z - set->gridMin.z;
    // Diagonal of one cell in the x-z plane; extents of 160 by 160 give cells of 1 by 1 and a
    // diagonal of about 1.414.
    set->cellDiagonal = std::sqrt((dz / 160.0f) * (dz / 160.0f) + (dx / 160.0f) * (dx / 160.0f));
    for (int r = 0; r < kPetalsGridSide; r++)
        for (int c = 0; c < kPetalsGridSide; c++)
            set->cellCentres[r * kPetalsGridSide + c] = {set->gridMin.x + (float(r) + 0.5f) * dx / 160.0f, 0.0f,
                                                         set->gridMin.z + (float(c) + 0.5f) * dz / 160.0f};
    for (int k = 0; k < set->count; k++) {
        const Vector3& p = set->particles[k].position;
        // Rows follow x and columns follow z; height plays no part in the choice of cell.
        const int r = cellIndex(p.x - set->gridMin.x, dx), c = cellIndex(p.z - set->gridMin.z, dz);
        PetalsGridCell& cell = set->grid[r * kPetalsGridSide + c];
        // Nodes are appended at the tail, so each cell lists its particle indices in rising order.
        PetalsGridNode* node = new PetalsGridNode{k, nullptr, cell.tail};
        if (cell.tail) cell.tail->next = node;
        else cell.head = node;
        cell.tail = node;
        cell.count++;
    }
}

void petalsReset(PetalsSet* set)
{
    if (!set) return;
    // This wait must come before taking the set's lock: a claimed step needs that lock to finish,
    // so waiting while holding it would never end.
    petalsWaitIdle(set);
    std::lock_guard<std::recursive_mutex> hold(set->lock);
    set->active = 1;
    set->radius = 4.0f;
    set->animFunction = nullptr;
    set->local = set->force = {0.0f, 0.0f, 0.0f};
    set->staticFlag = 0;
    set->alphaTested = 0;
    // A count of zero is what empties the set; the particle array and its capacity stay.
    set->count = 0;
    set->topLimit = -100.0f;
}

// Expects the set to be out of its slots already. Queued steps are dropped first, then a running
// one is waited for, and only then is the memory released.
void deletePetalsSet(PetalsSet* set)
{
    if (!set) return;
    {
        std::lock_guard<std::mutex> hold(petalsPoolMutex());
        petalsDropQueuedLocked(set);
    }
    petalsWaitIdle(set);
    {
        std::lock_guard<std::recursive_mutex> hold(set->lock);  // a draw or an emitter in progress ends first
        set->count = 0;
        set->shaderFunction = nullptr;
        set->quadEffect = nullptr;
        petalsFreeGrid(set);
        deleteVertexBuffer(set->staticBuffer);
        set->staticBuffer = nullptr;
    }
    // The lock guard's scope has ended by now, since the mutex is a member of the set and must not
    // be destroyed while held.
    delete[] set->particles;
    delete[] set->grid;
    delete[] set->cellCentres;
    delete set;
}

int32_t petalsKill(int32_t n)
{
    if (n < 0 || n >= kPetalsSetCount) return 0;
    PetalsSet* set = nullptr;
    {
        std::lock_guard<std::mutex> hold(petalsPoolMutex());
        PetalsSet*& slot = petalsSets[currentBank * kPetalsSetCount + n];
        set = slot;
        slot = nullptr;
        // Clearing the slot and dropping the queued steps under one hold of the mutex leaves no
        // moment when a worker could still claim the set through this slot.
        if (set) petalsDropQueuedLocked(set);
    }
    deletePetalsSet(set);
    return 0;
}

void petalsKillAll()
{
    for (int k = 0; k < kPetalsSetSlots; k++) {
        PetalsSet* set = nullptr;
        {
            std::lock_guard<std::mutex> hold(petalsPoolMutex());
            set = petalsSets[k];
            petalsSets[k] = nullptr;
            // The same set may sit in several slots: clear them all before freeing it.
            if (set)
                for (PetalsSet*& other : petalsSets)
                    if (other == set) other = nullptr;
        }
        deletePetalsSet(set);
    }
}

void petalsDelAlphaZero(PetalsSet* set)
{
    if (!set) return;
    std::lock_guard<std::recursive_mutex> hold(set->lock);
    // The last live particle fills the gap and i stays put, so the moved one is tested too. With 5
    // particles and slot 1 faded, particle 4 moves to slot 1 and the count becomes 4. Order is not
    // kept.
    for (int i = 0; i < set->count;) {
        if (set->particles[i].alpha < kPetalsAlphaZero) {
            set->count--;
            set->particles[i] = set->particles[set->count];
        } else {
            i++;
        }
    }
}
