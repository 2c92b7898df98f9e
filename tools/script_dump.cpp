// Parses a script file (as the scene's script: wrapped in one block) and
// prints the machine: structures, globals, functions and their lines.
// Usage: script_dump FILE   (errors are printed to standard error)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "script/compiler/compile_messages.h"
#include "script/compiler/script_dump.h"
#include "script/compiler/script_program_parser.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    ScriptMachine* m = newScriptMachine();
    setCompileReportMode(kCompileReportCollect);
    startCompileReport("");
    bool ok = compileScriptText(m, text.c_str());
    std::fputs(dumpScriptMachine(m).c_str(), stdout);
    for (int i = 0; i < compileMessages.count; ++i) std::fprintf(stderr, "%s\n", compileMessageAt(i));
    clearCompileMessages();
    setCompileReportMode(kCompileReportSilent);
    deleteScriptMachine(m);
    return ok ? 0 : 1;
}
