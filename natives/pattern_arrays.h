// The pattern natives' registered drawing arrays, forgotten when the program
// that registered them closes.
#pragma once

struct ScriptMachine;

// Forgets the registration when that machine made it.
void forgetPatternArraysOf(ScriptMachine* machine);
