// The natives' result registers.
#include "natives/result_registers.h"

NativeResultRegisters nativeResults = {};
