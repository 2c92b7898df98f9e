// The native records in registration order, each with the fallback routine
// of its slot; the list itself is native_signatures.inc.
#include "bindings/native_records.h"
#include "bindings/script_bindings.h"

namespace {

// Every record has a built body; these only keep a record that lost its
// body safe to call (the table never holds a null routine): they return 0,
// say nothing and touch nothing.
int32_t intPlaceholder(ScriptVariable*) { return 0; }
float floatPlaceholder(ScriptVariable*) { return 0.0f; }
int32_t programPlaceholder(ScriptVariable*, ScriptMachine*) { return 0; }

#define KRU_SLOT_I(owner) &intPlaceholder, nullptr, nullptr
#define KRU_SLOT_F(owner) nullptr, &floatPlaceholder, nullptr
#define KRU_SLOT_P(owner) nullptr, nullptr, &programPlaceholder
#define KRU_NATIVE(index, family, signature, slot, owner, second, stub, params) \
    {family, signature, #slot[0], owner, second, stub, params, KRU_SLOT_##slot(owner)},

const NativeRecordInfo kNativeRecords[] = {
#include "bindings/native_signatures.inc"
};

#undef KRU_NATIVE
#undef KRU_SLOT_I
#undef KRU_SLOT_F
#undef KRU_SLOT_P

static_assert(sizeof(kNativeRecords) / sizeof(kNativeRecords[0]) == kScriptNativeCount,
              "the natives run holds 2,976 records");

}  // namespace

const NativeRecordInfo* nativeRecordInfo(int index)
{
    if (index < 0 || index >= kScriptNativeCount) return nullptr;
    return &kNativeRecords[index];
}
