// The executable's path from the process's own link in /proc.
#include "platform/executable_path.h"

#include <unistd.h>

#include <vector>

std::string platformExecutablePath()
{
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return std::string();
        if (size_t(n) < buffer.size()) return std::string(buffer.data(), size_t(n));
        buffer.resize(buffer.size() * 2);  // the link did not fit: try again with room to spare
    }
}
