// Program-wide switches that scripts set through the program-service
// natives and the engine reads: the machine state of the Quad drawing, the
// inverted blend of the time machine, the restart keys, the public-variable
// switch (recorded only) and where secondary-scene scripts are compiled.
#pragma once

#include <atomic>
#include <cstdint>

// While on, the Quad natives draw with the alpha test on (reference 16/255)
// and depth testing off. A package load sets it on.
extern std::atomic<int32_t> machineStateSwitch;
// Non-zero: the frame's full-screen light-spot overlay uses the inverted
// alpha blend.
extern std::atomic<int32_t> timeMachineSwitch;
// Non-zero: left shift and Tab held together restart the running scene.
extern std::atomic<int32_t> restartKeysEnabled;
// Recorded by activatePublicVariables; nothing reads it.
extern std::atomic<int32_t> publicVariablesSwitch;
// 1: secondary-scene scripts are compiled on a worker thread; 0: on the
// calling thread.
extern std::atomic<int32_t> compileScriptsOnWorker;

// Every switch back to its start value (all off).
void resetProgramSwitches();
