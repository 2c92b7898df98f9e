// The native records in registration order, each with the placeholder of
// the routine it uses; the list itself is native_signatures.inc.
#include "bindings/native_records.h"
#include "bindings/script_bindings.h"

namespace {

// One placeholder per routine, made for the record that owns the routine.
template <int N>
int32_t intPlaceholder(ScriptVariable*) {
    reportNativeNotBuilt(N);
    return 0;
}
template <int N>
float floatPlaceholder(ScriptVariable*) {
    reportNativeNotBuilt(N);
    return 0.0f;
}
template <int N>
int32_t programPlaceholder(ScriptVariable*, ScriptMachine*) {
    reportNativeNotBuilt(N);
    return 0;
}

#define KRU_SLOT_I(owner) &intPlaceholder<owner>, nullptr, nullptr
#define KRU_SLOT_F(owner) nullptr, &floatPlaceholder<owner>, nullptr
#define KRU_SLOT_P(owner) nullptr, nullptr, &programPlaceholder<owner>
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

const NativeRecordInfo* nativeRecordInfo(int index) {
    if (index < 0 || index >= kScriptNativeCount) return nullptr;
    return &kNativeRecords[index];
}
