// Parses a script file (as the scene's script: wrapped in one block) and
// prints the machine: structures, globals, functions and their lines.
// Usage: script_dump FILE   (errors are printed to standard error)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "script/compiler/compile_messages.h"
#include "script/compiler/script_dump.h"
#include "script/compiler/script_program_parser.h"

// Reads the named file whole into memory, compiles it into a new script machine and writes the
// machine's dump to standard output. Messages from the compile are collected and go to standard
// error after the dump. The dump is written even when the compile fails, so the exit code, not the
// presence of output, tells success.
int main(int argc, char** argv)
{
    const char* usage = "usage: script_dump FILE\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        std::fputs(
            "Parses the script FILE as a scene's script and prints the machine: structures, globals,\n"
            "functions and their lines; compile messages go to the standard error. Exit 0 parsed, 1 with\n"
            "messages, 2 on usage errors and files that cannot be read.\n",
            stdout);
        return 0;
    }
    // A lone "-" passes this test, since its second character is the NUL, and is opened as a file
    // of that name, not as standard input.
    if (argc != 2 || (argv[1][0] == '-' && argv[1][1])) {
        if (argc == 2) std::fprintf(stderr, "script_dump: unknown option %s\n", argv[1]);
        std::fputs(usage, stderr);
        return 2;
    }
    errno = 0;
    FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::fprintf(stderr, "script_dump: cannot open %s: %s\n", argv[1], std::strerror(errno));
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
    // No length goes along with the pointer, so a NUL byte inside the file ends the script there.
    bool ok = compileScriptText(m, text.c_str());
    std::fputs(dumpScriptMachine(m).c_str(), stdout);
    for (int i = 0; i < compileMessages.count; ++i) std::fprintf(stderr, "%s\n", compileMessageAt(i));
    clearCompileMessages();
    setCompileReportMode(kCompileReportSilent);
    deleteScriptMachine(m);
    return ok ? 0 : 1;
}
