// What the clone natives keep of a program beyond its run: the functions a
// program put on clones (shader, shadow shader, pre-shader hooks,
// generation function, method), in any scene's clones.
#pragma once

struct ScriptMachine;

// Clears every clone function of that program in the main scene, in every
// loaded secondary scene and in the clone records a duplicate keeps, so
// that no clone pass calls into a program that is gone.
void forgetCloneFunctionsOf(ScriptMachine* machine);
