// Installation of the runtime hooks served by the natives layer.
#include "natives/native_hooks.h"

#include "natives/anim_tracks.h"
#include "natives/clone_shaders.h"

#include "engine/engine_core.h"
#include "natives/dialog_events.h"
#include "natives/draw_callbacks.h"
#include "natives/file_table.h"
#include "natives/input_state.h"
#include "natives/music_synchro.h"
#include "natives/native_bodies.h"
#include "natives/pattern_arrays.h"
#include "natives/petals_natives.h"
#include "natives/program_services.h"
#include "natives/repeated_calls.h"
#include "natives/scene_resets.h"
#include "natives/shader_loading.h"
#include "natives/sound_tables.h"
#include "natives/texture_bytes.h"
#include "script/runtime/script_threads.h"

namespace {

// What the natives keep of a closing program: the search callbacks, the
// package-switch handler, the scenes' object methods, the functions it put
// on clones, the dialog, menu and toolbar event records and the pattern
// natives' drawing arrays.
void forgetNativeRecordsOf(ScriptMachine* machine)
{
    forgetRegisteredFunctionsOf(machine);
    forgetProgramServicesOf(machine);
    forgetDrawCallbackFunctionsOf(machine);
    forgetCloneFunctionsOf(machine);
    forgetDialogEventsOf(machine);
    forgetPatternArraysOf(machine);
    forgetPetalsFunctionsOf(machine);
}

// What a scene start with a ready script empties of the natives: the
// pointer slots of bufferSetCharPtr, the image table and the sound numbers;
// and every animation track's state becomes 1; the input natives' game-pad
// answer and relative mouse mode end and the light count is copied; the FSR
// switches of the shader loaders go off.
void emptyNativeSceneTables()
{
    applyPackageStartConfinement();
    clearPointerSlots();
    releaseSceneSounds();
    resetInputSceneState();
    resetPlatformSceneState();
    clearImageRecords();
    markAnimTracksLoaded();
    resetShaderLoadingSwitches();
}

// What scene close frees of the natives: the image table, and the draw
// selection, whose function may belong to the program that goes next.
void closeNativeSceneTables()
{
    freeImageRecords();
    resetDrawCallbackState();
}

}  // namespace

void installNativeHooks()
{
    setTextureBytesRoutine(sceneTextureBytes);
    setScriptMachineQuiescedHook(forgetNativeRecordsOf);
    setSceneStartHook(emptyNativeSceneTables);
    setSceneNativeResets({nullptr, closeNativeSceneTables});
    setScriptClockHooks({restartGoldSynchroClock, advanceGoldSynchroClock});
}
