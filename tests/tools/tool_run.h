// A tool run in a child process, in a folder of its own: its exit code and
// what it wrote on the standard output and error.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

struct ToolRun {
    int exitCode = -1;
    std::string out, err;
};

inline std::string readWholeFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void writeWholeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

inline std::string firstLineOf(const std::string& text) { return text.substr(0, text.find('\n')); }

// A fresh folder under the test process's temporary folder.
inline std::string newToolFolder(const std::string& base)
{
    std::string pattern = base + (!base.empty() && base.back() == '/' ? "" : "/") + "run_XXXXXX";
    if (!mkdtemp(pattern.data())) return base;
    return pattern;
}

// Runs the shell command line in folder (its working folder), the standard
// input from /dev/null unless the command line says otherwise.
inline ToolRun runIn(const std::string& folder, const std::string& command)
{
    ToolRun run;
    const std::string line = "cd '" + folder + "' && { " + command + " ; } < /dev/null > '" + folder + "/.out' 2> '" +
                             folder + "/.err'; echo $? > '" + folder + "/.rc'";
    if (std::system(line.c_str()) == -1) return run;
    run.exitCode = std::atoi(readWholeFile(folder + "/.rc").c_str());
    run.out = readWholeFile(folder + "/.out");
    run.err = readWholeFile(folder + "/.err");
    return run;
}
