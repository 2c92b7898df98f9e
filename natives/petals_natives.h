// What the petals natives keep of a program: the script functions given to
// sets (animation and shader functions) and the generation's vertex
// function. A closing program's functions are forgotten.
#pragma once

struct ScriptFunction;
struct ScriptMachine;

// The vertex function petalsGenerate runs on the clones' vertices; null for none.
extern ScriptFunction* petalsVertexFunction;

// Clears every function of machine (every function for null) from the sets
// of all banks and from the vertex function, after a running update of the
// set has ended.
void forgetPetalsFunctionsOf(ScriptMachine* machine);
