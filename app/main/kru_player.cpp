// The player program: the process-wide set-up, then the player host's main
// function with the command line (UTF-8 on this platform).
#include "app/player_app.h"
#include "bindings/script_bindings.h"
#include "engine/engine_core.h"
#include "engine/static_setup.h"
#include "platform/heap_settings.h"

int main(int argc, char** argv)
{
    // Freed memory stays with the process (set before any thread starts).
    keepFreedHeapMemory();
    // The engine's process-wide objects exist before the host starts the
    // engine, and are undone in reverse order when the host returns.
    runStaticSetup(StaticSetupHooks{registerScriptBindings});
    // Scene scripts link against the engine's binding table.
    setEngineScriptLink({registerScriptBindings, scriptBindingTable});
    int result = playerMain(argc, argv);
    releaseStaticSetup();
    return result;
}
