// The scripts' open files, their folders and the confinement of writes.
#include "natives/file_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "assets/package_files.h"
#include "engine/engine_core.h"
#include "scene/scene_context.h"

char packageFilePrefix[kScriptFolderSize];
char fileTemporaryFolder[kScriptFolderSize];

namespace {

ScriptFile* fileHandleTable[kScriptFileSlots];
int openFileCount = 0;
std::atomic<bool> writesConfined{false};
std::string confinedPackageFolder;      // the package's folder while writes are confined
std::vector<std::string> writtenFiles;  // real paths of the files scripts wrote
std::string downloadedStart;            // the package a switch starts, when downloaded

std::string realPathOf(const std::string& path)
{
    char real[PATH_MAX];
    return realpath(path.c_str(), real) ? std::string(real) : std::string();
}

std::string withSlash(std::string s)
{
    if (!s.empty() && s.back() != '/') s += '/';
    return s;
}

// The path made absolute against the working folder, "." and ".." resolved
// (".." above the root stays at the root).
std::string normalisedAbsolute(const std::string& path)
{
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return std::string();
        full = std::string(cwd) + "/" + full;
    }
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= full.size()) {
        size_t j = full.find('/', i);
        if (j == std::string::npos) j = full.size();
        std::string part = full.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

// The path made absolute and normalised, then with every link of its
// existing part followed: the longest leading part that exists is replaced by
// its real path, and the parts that do not exist yet (folders a write will
// make) are kept as they are, since they cannot be links. The last part is
// kept unresolved (the caller decides what a link there means). Empty when
// the working folder cannot be read.
std::string resolvedPath(const std::string& path)
{
    std::string full = normalisedAbsolute(path);
    if (full.empty()) return full;
    std::string head = full, tail;
    while (true) {
        char real[PATH_MAX];
        if (head.empty() || head == "/") {
            return tail.empty() ? std::string("/") : tail;
        }
        if (realpath(head.c_str(), real)) {
            std::string base = real;
            if (base == "/") base.clear();
            return (base + tail).empty() ? std::string("/") : base + tail;
        }
        size_t slash = head.rfind('/');
        tail = head.substr(slash) + tail;
        head = head.substr(0, slash);
    }
}

// The folder that will hold the file at `full` resolved, with the last part
// as written after it.
std::string resolvedParent(const std::string& full)
{
    size_t slash = full.rfind('/');
    if (slash == std::string::npos || slash + 1 >= full.size()) return resolvedPath(full);
    std::string parent = slash == 0 ? std::string("/") : resolvedPath(full.substr(0, slash));
    return withSlash(parent) + full.substr(slash + 1);
}

bool insideFolder(const std::string& path, const std::string& folder)
{
    std::string f = withSlash(resolvedPath(folder));
    return path.compare(0, f.size(), f) == 0;
}

// True when the last part of the path is a symbolic link.
bool lastPartIsLink(const std::string& path)
{
    struct stat st;
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

std::string scenePackagePrefix()
{
    if (packageFilePrefix[0]) return packageFilePrefix;
    if (packageFolder[0]) return withSlash(packageFolder);
    return std::string();
}

bool scriptWritesConfined() { return writesConfined.load(); }
void setScriptWritesConfined(bool confined)
{
    // The package's folder is the one the scene started in: a script that
    // changes the file prefix later (setCurrentPath) does not move it.
    if (confined) confinedPackageFolder = scenePackagePrefix();
    writesConfined.store(confined);
}

std::string appDataFolder()
{
    const char* xdg = getenv("XDG_DATA_HOME");
    if (xdg && *xdg) return withSlash(xdg) + "KRU/";
    const char* home = getenv("HOME");
    return withSlash(home && *home ? home : "/tmp") + ".local/share/KRU/";
}

std::string tempFolder()
{
    const char* tmp = getenv("TMPDIR");
    return withSlash(tmp && *tmp ? tmp : "/tmp") + "KRU/";
}

bool makeFolders(const std::string& path)
{
    std::string p;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!p.empty() && p != "/") {
                if (mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) return false;
            }
        }
        if (i < path.size()) p += path[i];
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string slashPath(const char* path)
{
    std::string s = path ? path : "";
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

bool scriptWriteAllowed(const std::string& path, std::string* opened)
{
    if (opened) *opened = path;
    if (!scriptWritesConfined()) return true;
    // A drive-letter path names nothing on this system's folders.
    bool drive = path.size() > 1 && path[1] == ':';
    if (!drive && !path.empty()) {
        // Links are followed before the comparison: a link inside an allowed
        // folder that leads out of it is judged by where it leads. A link as
        // the last part is refused (the open does not follow one either).
        // A path ending in "/" names a folder: it is resolved whole.
        std::string full = normalisedAbsolute(path);
        bool folder = path.back() == '/';
        if (!full.empty()) full = folder ? resolvedPath(full) : resolvedParent(full);
        if (!full.empty() && !folder && lastPartIsLink(full)) full.clear();
        if (!full.empty()) {
            char cwd[4096];
            std::string work = getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
            const std::string folders[] = {!confinedPackageFolder.empty() ? confinedPackageFolder : work,
                                           appDataFolder(), tempFolder(), work};
            for (const std::string& f : folders) {
                if (!f.empty() && insideFolder(full, f)) {
                    if (opened) *opened = full;
                    return true;
                }
            }
        }
    }
    fprintf(stderr, "script write refused (outside the scene's folders): %s\n", path.c_str());
    return false;
}

namespace {

FILE* openForWriting(const std::string& target)
{
    if (!scriptWritesConfined()) return fopen(target.c_str(), "wb");
    // The checked path is opened without following a link put there since.
    int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "wb");
    if (!f) close(fd);
    return f;
}

}  // namespace

FILE* scriptWriteOpen(const std::string& target)
{
    FILE* f = openForWriting(target);
    if (f) {
        std::string real = realPathOf(target);
        if (!real.empty() && !scriptWroteFile(real)) writtenFiles.push_back(real);
    }
    return f;
}

bool scriptWroteFile(const std::string& path)
{
    std::string real = realPathOf(path);
    if (real.empty()) return false;
    for (const std::string& w : writtenFiles)
        if (w == real) return true;
    return false;
}

void notePackageStart(const std::string& path)
{
    downloadedStart = scriptWritesConfined() || scriptWroteFile(path) ? path : std::string();
}

void applyPackageStartConfinement()
{
    if (downloadedStart.empty()) return;
    std::string real = realPathOf(downloadedStart);
    if (real.empty()) real = normalisedAbsolute(downloadedStart);
    size_t slash = real.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : real.substr(0, slash + 1);
    setScriptWritesConfined(true);
    if (!folder.empty()) confinedPackageFolder = folder;
    fprintf(stderr, "the package %s was written by a script: its writes keep to its folders\n",
            downloadedStart.c_str());
    downloadedStart.clear();
}

int scriptFileOpen(const std::string& path, const char* packageName, int mode)
{
    if (mode != kScriptFileWrite && mode != kScriptFileRead) return -1;
    if (openFileCount >= kScriptFileSlots) return -1;
    ScriptFile opened{};
    if (mode == kScriptFileWrite) {
        std::string target;
        if (!scriptWriteAllowed(path, &target)) return -1;
        FILE* f = scriptWriteOpen(target);
        if (!f) return -1;
        opened.asset.file = f;
        opened.writing = true;
    } else {
        const PackageFileEntry* e = packageName ? findPackageFile(currentScene, packageName) : nullptr;
        if (e) {
            assetFileOpenMemory(&opened.asset, e->data, e->length);
        } else if (!assetFileOpenDisk(&opened.asset, path.c_str())) {
            return -1;
        }
    }
    ScriptFile* handle = new ScriptFile(opened);
    fileHandleTable[openFileCount] = handle;
    return openFileCount++;
}

ScriptFile* scriptFileAt(int n)
{
    if (n < 0 || n >= openFileCount) return nullptr;
    return fileHandleTable[n];
}

bool scriptFileClose(int n)
{
    ScriptFile* f = scriptFileAt(n);
    if (!f) return false;
    if (f->asset.file) fclose(f->asset.file);
    delete f;
    for (int i = n; i + 1 < kScriptFileSlots; ++i) fileHandleTable[i] = fileHandleTable[i + 1];
    fileHandleTable[kScriptFileSlots - 1] = nullptr;
    --openFileCount;
    return true;
}

void scriptFilesCloseAll()
{
    while (openFileCount > 0) scriptFileClose(openFileCount - 1);
}

int scriptFileCount() { return openFileCount; }

int64_t scriptFileReadBytes(ScriptFile* f, void* out, int64_t bytes)
{
    if (!f || f->writing || bytes <= 0) return 0;
    if (f->asset.file) return (int64_t)fread(out, 1, (size_t)bytes, f->asset.file);
    int64_t left = (int64_t)f->asset.size - f->asset.pos;
    if (left <= 0) return 0;
    int64_t n = bytes < left ? bytes : left;
    memcpy(out, f->asset.data + f->asset.pos, (size_t)n);
    f->asset.pos += (int)n;
    return n;
}

int64_t scriptFileBytesLeft(ScriptFile* f)
{
    if (!f || f->writing) return 0;
    if (f->asset.file) {
        long at = ftell(f->asset.file);
        return at < 0 ? 0 : (int64_t)f->asset.size - at;
    }
    return (int64_t)f->asset.size - f->asset.pos;
}

void scriptFileSkip(ScriptFile* f, int64_t bytes)
{
    if (!f || f->writing || bytes <= 0) return;
    if (f->asset.file) {
        fseek(f->asset.file, (long)bytes, SEEK_CUR);
        return;
    }
    int64_t left = (int64_t)f->asset.size - f->asset.pos;
    f->asset.pos += (int)(bytes < left ? bytes : (left > 0 ? left : 0));
}

bool scriptFileWriteBytes(ScriptFile* f, const void* data, int64_t bytes)
{
    if (!f || !f->writing || !f->asset.file) return false;
    if (bytes <= 0) return true;
    return fwrite(data, 1, (size_t)bytes, f->asset.file) == (size_t)bytes;
}
