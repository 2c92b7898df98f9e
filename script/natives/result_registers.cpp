// The natives' result registers.
#include "script/natives/result_registers.h"

NativeResultRegisters nativeResults = {};
