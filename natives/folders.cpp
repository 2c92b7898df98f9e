// Folder natives: the scripts' current folder, the folders of dialog file
// controls, splitting paths, making folders, and reading the header, header
// text and preview image of another scene package without loading it.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/png_image.h"
#include "base/file_text.h"
#include "engine/engine_core.h"
#include "natives/file_table.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/script_images.h"
#include "package/package_header.h"
#include "scene/scene_context.h"
#include "ui/dialogs.h"
#include "ui/file_browser.h"

char scriptCurrentPath[kScriptFolderSize];

namespace {

std::string cellText(ScriptVariable* cell)
{
    return cell->type == kVarText ? nativeCellText(nativeRunningFunction(), cell) : std::string();
}

// The last "/" after the first character of a path with backslashes read as
// "/"; npos when there is none.
size_t lastSeparator(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string::npos : slash;
}

// "int getDirectoryFromPath(char *fname,char *dir)": the part after the last
// "/" (the file name, despite the native's name); without one, the text from
// its second character.
int32_t getDirectoryFromPath(ScriptVariable* p)
{
    std::string path = slashPath(cellText(&p[0]).c_str());
    size_t slash = lastSeparator(path);
    std::string part = slash != std::string::npos ? path.substr(slash + 1) : (path.empty() ? path : path.substr(1));
    nativeWriteCellText(nativeRunningFunction(), &p[1], part.c_str());
    return 0;
}

// "int getFileFromPath(char *fname,char *file)": the part before the last
// "/" (the folder); without one, "".
int32_t getFileFromPath(ScriptVariable* p)
{
    std::string path = slashPath(cellText(&p[0]).c_str());
    size_t slash = lastSeparator(path);
    std::string part = slash != std::string::npos ? path.substr(0, slash) : std::string();
    nativeWriteCellText(nativeRunningFunction(), &p[1], part.c_str());
    return 0;
}

// The current folder and the prefix of relative file names; a folder longer
// than the buffer is refused and both stay.
int32_t setCurrentPath(ScriptVariable* p)
{
    std::string dir = cellText(&p[0]);
    if (dir.size() >= (size_t)kScriptFolderSize) {
        fprintf(stderr, "setCurrentPath: the folder is too long\n");
        return 0;
    }
    snprintf(scriptCurrentPath, sizeof scriptCurrentPath, "%s", dir.c_str());
    snprintf(packageFilePrefix, sizeof packageFilePrefix, "%s", dir.c_str());
    return 0;
}

// "int mkdir(char *str)": the folder "%s/%s" of the current folder (the
// working folder while none is set) and str, made as a write of the scene.
int32_t mkdirBody(ScriptVariable* p)
{
    std::string name = slashPath(cellText(&p[0]).c_str());
    std::string path = std::string(scriptCurrentPath[0] ? scriptCurrentPath : ".") + "/" + name;
    std::string target;
    if (name.empty() || !scriptWriteAllowed(path + "/", &target)) return 0;
    if (::mkdir(target.c_str(), 0755) != 0 && errno != EEXIST)
        fprintf(stderr, "mkdir: %s cannot be made\n", target.c_str());
    return 0;
}

// File control `item` of dialog `dlg` lists `folder`; -1 without the dialog.
int32_t listFolder(ScriptVariable* p, const std::string& folder)
{
    if (!dialogAt(p[0].intValue)) return -1;
    setFileCtrlDirectory(dialogItemAt(p[0].intValue, p[1].intValue), folder.c_str());
    return 0;
}

int32_t setDirectory(ScriptVariable* p) { return listFolder(p, cellText(&p[2])); }
int32_t setDirectoryModels(ScriptVariable* p) { return listFolder(p, scriptCurrentPath); }
int32_t setDirectoryKRU(ScriptVariable* p) { return listFolder(p, packageFolder); }

// ---- another package's header ----

// The start of a package: a file stored in the loaded package (by its name
// after the last "/" or backslash), else the file on disk, read no further
// than a reader asks for.
class PackageStart {
public:
    ~PackageStart()
    {
        if (file_) fclose(file_);
    }
    // False when neither exists.
    bool open(const std::string& path)
    {
        std::string slashed = slashPath(path.c_str());
        size_t slash = slashed.rfind('/');
        std::string base = slash == std::string::npos ? slashed : slashed.substr(slash + 1);
        if (const PackageFileEntry* e = currentScene ? findPackageFile(currentScene, base.c_str()) : nullptr) {
            bytes_.assign(e->data, e->data + e->length);
            return true;
        }
        if (path.empty() || !diskFileExists(path.c_str())) return false;
        file_ = fopen(path.c_str(), "rb");
        return file_ != nullptr;
    }
    // The first `count` bytes, or all there are when the package is shorter.
    const std::vector<uint8_t>& upTo(size_t count)
    {
        while (file_ && bytes_.size() < count) {
            uint8_t chunk[65536];
            size_t want = std::min(sizeof chunk, count - bytes_.size());
            size_t got = fread(chunk, 1, want, file_);
            if (got == 0) break;
            bytes_.insert(bytes_.end(), chunk, chunk + got);
        }
        return bytes_;
    }

private:
    FILE* file_ = nullptr;
    std::vector<uint8_t> bytes_;
};

// Header, header text and preview of the package at `path` into the string
// variable named by cell 2 and script image `img`; the loaded scene's own
// header stays as it is. 1, or 0 for a variable that is no text, an image
// number outside the table or a package that is missing or too short. The
// preview's stored length is bounded by the bytes the package holds.
int32_t loadHeader(ScriptVariable* p, const std::string& path)
{
    ScriptFunction* running = nativeRunningFunction();
    ScriptVariable* target = p[2].type == kVarText ? nativeFindVariable(running, cellText(&p[2]).c_str()) : nullptr;
    ImageBuffer* image = scriptImageAt(p[1].intValue);
    if (!target || target->type != kVarText || !image) return 0;
    PackageStart package;
    if (!package.open(path) || package.upTo(kPackageHeaderBytes).size() < (size_t)kPackageHeaderBytes) return 0;
    PackageHeader header{};
    packageHeaderFromBytes(&header, package.upTo(kPackageHeaderBytes).data());
    size_t at = kPackageHeaderBytes;
    std::string text;
    if (header.textBlockPresent) {
        const std::vector<uint8_t>& bytes = package.upTo(at + kSceneHeaderTextSize);
        size_t n = bytes.size() - at;
        text.assign((const char*)bytes.data() + at, strnlen((const char*)bytes.data() + at, n));
        at += n;
    }
    ImageBuffer preview{};
    if (header.previewPresent && package.upTo(at + 4).size() >= at + 4) {
        int32_t length;
        memcpy(&length, package.upTo(at + 4).data() + at, 4);
        at += 4;
        if (length > 0) {
            const std::vector<uint8_t>& bytes = package.upTo(at + (size_t)length);
            decodePNGMemoryDefault(bytes.data() + at, bytes.size() - at, &preview, 0);
        }
    }
    if (!preview.pixels) {
        imageBufferRelease(&preview);
        preview.width = preview.height = 16;
        preview.hasAlpha = 1;
        preview.pixels = (unsigned char*)calloc(16 * 16, 4);
        if (!preview.pixels) return 0;
    }
    freeScriptImage(p[1].intValue);
    *image = preview;
    nativeStoreText(target, text.c_str());
    return 1;
}

int32_t kruLoadHeader(ScriptVariable* p) { return loadHeader(p, scenePackagePrefix() + cellText(&p[0])); }
int32_t kruLoadHeaderFullPath(ScriptVariable* p) { return loadHeader(p, cellText(&p[0])); }

const NativeBody kFolderBodies[] = {
    {"int getDirectoryFromPath(char *fname,char *dir)", getDirectoryFromPath, nullptr, nullptr},
    {"int getFileFromPath(char *fname,char *file)", getFileFromPath, nullptr, nullptr},
    {"int setCurrentPath(char * dir)", setCurrentPath, nullptr, nullptr},
    {"int mkdir(char *str)", mkdirBody, nullptr, nullptr},
    {"int setDirectory(int dlg,int item,char * str)", setDirectory, nullptr, nullptr},
    {"int setDirectoryModels(int dlg,int item)", setDirectoryModels, nullptr, nullptr},
    {"int setDirectoryKRU(int dlg,int item)", setDirectoryKRU, nullptr, nullptr},
    {"int kruLoadHeader(char *filename,int img,char *svar)", kruLoadHeader, nullptr, nullptr},
    {"int kruLoadHeaderFullPath(char *filename,int img,char *svar)", kruLoadHeaderFullPath, nullptr, nullptr},
};

}  // namespace

const NativeFamily foldersNativeFamily = {"natives/folders.cpp", kFolderBodies,
                                          (int)(sizeof(kFolderBodies) / sizeof(kFolderBodies[0]))};
