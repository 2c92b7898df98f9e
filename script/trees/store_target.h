// The fast-store target of an assignment line, found when the line is
// compiled: the address of the array pointer cell (of a text, an int or float
// array, a parameter array or an engine array) or of a structure field, in
// `targetAddress`, and for fields the element stride in `targetStride`. The
// op-list lowering and the native-code back end both store through it.
#pragma once

#include "script/compiler/script_machine.h"

// `kind` is the target's level: 2 a text byte, 3 an int element, 4 a float
// element, 66 a structure field of a global or local. Nothing is set for a
// target it cannot resolve.
void resolveStoreTarget(ScriptFunction* function, int lineIndex, int kind);
