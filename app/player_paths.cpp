// Path routines over plain texts.
#include "app/player_paths.h"

#include "platform/executable_path.h"

namespace {

char separatorOf(char separator) { return separator == 0 ? '/' : separator; }

}  // namespace

std::string getExecutablePath() { return platformExecutablePath(); }

std::string stripFilename(const std::string& path, char separator)
{
    size_t at = path.rfind(separatorOf(separator));
    return at == std::string::npos ? path : path.substr(0, at);
}

std::string joinPath(const std::string& first, const std::string& second, char separator)
{
    if (first.empty()) return second;
    std::string head = first;
    if (head.back() == '\\' || head.back() == '/') head.pop_back();
    return head + separatorOf(separator) + second;
}

std::string compactPath(const std::string& path, char separator)
{
    const char sep = separatorOf(separator);
    std::string s = path;
    for (char& c : s)
        if (c == '/' || c == '\\') c = sep;

    // sep "." sep becomes one sep, while a character follows the three.
    for (size_t i = 0; i + 3 < s.size();) {
        if (s[i] == sep && s[i + 1] == '.' && s[i + 2] == sep) s.erase(i, 2);
        else i++;
    }

    if (s.size() > 2) {
        if (s[s.size() - 2] == sep && s.back() == '.') s.pop_back();
        if (s[0] == '.' && s[1] == sep) s.erase(0, 2);
    }

    // A ".." step takes the step before it along.
    for (;;) {
        size_t j = 1;
        for (; j + 2 <= s.size(); j++)
            if (s[j] == '.' && s[j + 1] == '.' && s[j - 1] == sep && (j + 2 == s.size() || s[j + 2] == sep)) break;
        if (j + 2 > s.size()) break;
        if (j == 1) return std::string();  // it would climb above the start
        size_t k = j - 2;
        while (k > 0 && s[k - 1] != sep) k--;
        size_t count = j - k + 3;                        // the step, its sep, the "..", and the sep after them if any
        if (count > s.size() - k) count = s.size() - k;  // a ".." at the end has no sep after it
        s.erase(k, count);
    }
    return s;
}

bool isAbsolutePath(const std::string& path)
{
    if (!path.empty() && path[0] == '/') return true;
    if (path.size() <= 2) return false;
    if (path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return true;
    return path[0] == '\\' && path[1] == '\\';
}

std::string makeAbsolutePath(const std::string& path, const std::string& base, char separator)
{
    if (isAbsolutePath(path)) return path;
    if (!isAbsolutePath(base)) return std::string();
    std::string joined = compactPath(joinPath(base, path, separator), separator);
    return isAbsolutePath(joined) ? joined : std::string();
}
