// The GLSL check the effect tests share: glslangValidator over the files of
// a pass (desktop GLSL, stages linked), and the writing of a text to a file.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// glslangValidator's exit status over the files, its output appended to
// `output`; -1 when it cannot be run.
inline int runValidator(const std::vector<std::filesystem::path>& files, std::string* output)
{
    std::string command = "glslangValidator -d -l";
    for (const std::filesystem::path& f : files) command += " '" + f.string() + "'";
    command += " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void writeText(const std::filesystem::path& path, const char* text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}
