// Names, kinds and render modes of the built-in effect slots.
#include "scene/builtin_effect_slots.h"

#include <cstring>

namespace {

struct SlotInfo {
    const char* name;
    BuiltInEffectSlotKind kind;
    int mode;
};

// The # operator makes the name string from the same token that names the constant in effect_slot,
// so the two cannot differ. Selection and reserved slots get mode -1.
#define KRU_SLOT_EFFECT(name, mode) {#name, BuiltInEffectSlotKind::Effect, mode},
#define KRU_SLOT_SELECTION(name) {#name, BuiltInEffectSlotKind::Selection, -1},
#define KRU_SLOT_RESERVED(name) {#name, BuiltInEffectSlotKind::Reserved, -1},
constexpr SlotInfo kSlots[kBuiltInEffectSlotCount] = {
    KRU_BUILTIN_EFFECT_SLOTS(KRU_SLOT_EFFECT, KRU_SLOT_SELECTION, KRU_SLOT_RESERVED)};
#undef KRU_SLOT_EFFECT
#undef KRU_SLOT_SELECTION
#undef KRU_SLOT_RESERVED

// The one range check behind the three lookups by number; the valid slots are 0 to 169.
bool inTable(int slot) { return slot >= 0 && slot < kBuiltInEffectSlotCount; }

}  // namespace

const char* builtInEffectSlotName(int slot) { return inTable(slot) ? kSlots[slot].name : nullptr; }

BuiltInEffectSlotKind builtInEffectSlotKind(int slot)
{
    return inTable(slot) ? kSlots[slot].kind : BuiltInEffectSlotKind::Reserved;
}

int builtInEffectSlotMode(int slot) { return inTable(slot) ? kSlots[slot].mode : -1; }

int findBuiltInEffectSlot(const char* name)
{
    if (!name) return -1;
    // Exact, case-sensitive match in slot order.
    for (int i = 0; i < kBuiltInEffectSlotCount; ++i)
        if (std::strcmp(kSlots[i].name, name) == 0) return i;
    return -1;
}
