// The program-wide switches of the program-service natives.
#include "scene/program_switches.h"

// Holds the switches as atomics, so threads may read and set them without a lock; the reset stores
// them one after another, not as a single step.
std::atomic<int32_t> machineStateSwitch{0};
std::atomic<int32_t> timeMachineSwitch{0};
std::atomic<int32_t> restartKeysEnabled{0};
std::atomic<int32_t> publicVariablesSwitch{0};
std::atomic<int32_t> compileScriptsOnWorker{0};

void resetProgramSwitches()
{
    machineStateSwitch = 0;
    timeMachineSwitch = 0;
    restartKeysEnabled = 0;
    publicVariablesSwitch = 0;
    compileScriptsOnWorker = 0;
}
