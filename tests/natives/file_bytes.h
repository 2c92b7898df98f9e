// A whole file read into a string and written from one, for the natives tests
// that check what a script wrote or give it a file to read.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace {

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

}  // namespace
