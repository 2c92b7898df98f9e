// Installation of the runtime hooks served by the natives layer.
#include "script/natives/native_hooks.h"

#include "engine/engine_core.h"
#include "script/natives/music_synchro.h"
#include "script/natives/native_bodies.h"
#include "script/natives/program_services.h"
#include "script/natives/repeated_calls.h"
#include "script/natives/scene_resets.h"
#include "script/natives/texture_bytes.h"
#include "script/runtime/script_threads.h"

namespace {

// What the natives keep of a closing program: the search callbacks, the
// package-switch handler and the scenes' object methods.
void forgetNativeRecordsOf(ScriptMachine* machine) {
    forgetRegisteredFunctionsOf(machine);
    forgetProgramServicesOf(machine);
}

// What a scene start with a ready script empties of the natives: the
// pointer slots of bufferSetCharPtr and the image table.
void emptyNativeSceneTables() {
    clearPointerSlots();
    clearImageRecords();
}

}  // namespace

void installNativeHooks() {
    setTextureBytesRoutine(sceneTextureBytes);
    setScriptMachineQuiescedHook(forgetNativeRecordsOf);
    setSceneStartHook(emptyNativeSceneTables);
    setSceneNativeResets({freeIblissBuffers, freeImageRecords});
    setScriptClockHooks({restartGoldSynchroClock, advanceGoldSynchroClock});
}
