// Installation of the runtime hooks served by the natives layer.
#include "script/natives/native_hooks.h"

#include "script/natives/repeated_calls.h"
#include "script/natives/texture_bytes.h"
#include "script/runtime/script_threads.h"

void installNativeHooks()
{
    setTextureBytesRoutine(sceneTextureBytes);
    setScriptMachineQuiescedHook(forgetRegisteredFunctionsOf);
}
