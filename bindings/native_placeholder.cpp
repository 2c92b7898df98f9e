// Placeholders of native routines whose bodies are not built yet.
#include <atomic>
#include <cstdio>

#include "bindings/native_records.h"
#include "bindings/script_bindings.h"

namespace {
std::atomic<uint8_t> reportedNatives[kScriptNativeCount];  // 1 once a record's first call was reported
}

void reportNativeNotBuilt(int index) {
    const NativeRecordInfo* info = nativeRecordInfo(index);
    if (!info) return;
    if (reportedNatives[index].exchange(1, std::memory_order_acq_rel)) return;  // reported already
    fprintf(stderr, "native not built: %s\n", info->signature);
    fflush(stderr);
}
