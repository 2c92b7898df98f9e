// Finding a file by its name in any letter case, folder by folder along the
// path, when the name as given does not exist.
#include "platform/find_file.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <vector>

namespace {

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The entry of `folder` whose name equals `name` without regard to case.
bool matchInFolder(const std::string& folder, const std::string& name, std::string& entry)
{
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return false;
    bool found = false;
    while (struct dirent* e = ::readdir(dir)) {
        if (::strcasecmp(e->d_name, name.c_str()) == 0) {
            entry = e->d_name;
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

}  // namespace

bool findFileIgnoringCase(const std::string& path, std::string& found)
{
    found.clear();
    if (path.empty()) return false;
    if (exists(path)) {
        found = path;
        return true;
    }
    // Walk the elements: keep each one whose exact name exists, else look for
    // it in its folder without regard to case.
    std::vector<std::string> parts;
    size_t start = 0;
    bool absolute = path[0] == '/';
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    std::string current = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        std::string candidate = current + part;
        if (part == "." || part == ".." || exists(candidate)) {
            current = candidate;
        } else {
            std::string entry;
            if (!matchInFolder(current, part, entry)) return false;
            current += entry;
        }
        if (i + 1 < parts.size()) current += "/";
    }
    if (!exists(current)) return false;
    found = current;
    return true;
}
