// The static set-up of the process-wide objects: one explicit call at the
// start of main (and of every test fixture that needs the objects) constructs
// them in their fixed order, and one call at exit undoes them in reverse.
// Nothing relies on a library's static initialisers, which a static library
// may never have linked.
#pragma once

#include <string>
#include <vector>

// What the set-up needs from the layers above the engine: the binding table
// is filled by bindings/ (registerScriptBindings), which the engine may
// not include. Null leaves that step out.
struct StaticSetupHooks {
    void (*registerScriptBindings)();
};

// Constructs every process-wide object in order; a second call before
// releaseStaticSetup does nothing.
void runStaticSetup(const StaticSetupHooks& hooks);
// Undoes the set-up in reverse order (objects without exit work are left).
void releaseStaticSetup();
bool staticSetupDone();

// The objects of the set-up, in construction order.
std::vector<std::string> staticSetupObjects();
// What the last set-up and release did, in order: "construct <object>" and
// "release <object>" lines.
const std::vector<std::string>& staticSetupLog();
