// The small programs the script language is measured with, each written
// twice: once in the script language, once in Lua. One LOOP() of the script
// and one call of work() in Lua do the same work and end with the same
// checksum (the script passes it to checksum(), Lua returns it). Every value
// stays exact in single precision, so both sides agree to the last bit.
#pragma once

struct ScriptBenchProgram {
    const char* name;
    const char* script;
    const char* lua;  // defines work() returning the checksum
};

extern const ScriptBenchProgram kScriptBenchPrograms[];
extern const int kScriptBenchProgramCount;
