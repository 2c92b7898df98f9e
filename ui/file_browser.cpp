// The file control's data: a folder listed by its path into sorted folder
// and file names, the filter patterns, file icons, and the folder or file a
// choice gives, with the selection the file natives read.
#include "ui/file_browser.h"

#include <dirent.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/file_text.h"

// Turns a folder path into the name lists a file control shows, and a chosen or typed entry back
// into a path. setFileCtrlDirectory is the centre: it resets the control, reads the disk through
// listFolder and filters the files by the patterns setFileCtrlWildCard stored, so new patterns
// show only at the next listing. enterFileCtrlFolder and chooseFileCtrlFile report their result as
// an event code in the windowing state. Names in the controls and in selection lists are strdup
// copies owned by their list and released through freeNames.
FileSelectionList fileSelection;

namespace {

// Shared by every pathWithSlashes call, so a result has to be copied before the next conversion
// overwrites it.
char slashBuffer[kItemTextBytes];

// Nulls each slot and zeroes the count, so a second call on the same list frees nothing.
void freeNames(char** names, int32_t* count)
{
    for (int k = 0; k < *count; k++) {
        std::free(names[k]);
        names[k] = nullptr;
    }
    *count = 0;
}

// Names that differ only in case fall back to a byte comparison, which gives them a fixed order:
// "README" comes before "Readme".
bool lessIgnoringCase(const std::string& a, const std::string& b)
{
    int c = strcasecmp(a.c_str(), b.c_str());
    return c != 0 ? c < 0 : a < b;
}

// Appends behind what the list already holds. A full list or a failed copy ends it early, with the
// count still matching the filled slots.
void appendNames(char** names, int32_t* count, const std::vector<std::string>& list)
{
    for (const std::string& name : list) {
        if (*count >= kFileListCapacity) return;
        char* copy = strdup(name.c_str());
        if (!copy) return;
        names[(*count)++] = copy;
    }
}

}  // namespace

const char* pathWithSlashes(const char* path)
{
    copyItemText(slashBuffer, sizeof slashBuffer, path);
    for (char* p = slashBuffer; *p; p++)
        if (*p == '\\') *p = '/';
    return slashBuffer;
}

bool setFileCtrlWildCard(DialogItem* item, const char* text)
{
    if (!item || item->kind != kItemFileCtrl || !item->file) return false;
    FileCtrlData* file = item->file;
    if (!text) text = "";
    // "Images|*.png;*.bmp" gives a description of 6 characters and two patterns.
    const char* bar = std::strchr(text, '|');
    size_t descriptionLength = bar ? size_t(bar - text) : std::strlen(text);
    if (descriptionLength >= sizeof item->text) descriptionLength = sizeof item->text - 1;
    std::memcpy(item->text, text, descriptionLength);
    item->text[descriptionLength] = 0;
    file->patternCount = 0;
    std::memset(file->patterns, 0, sizeof file->patterns);
    // Without a bar no pattern is left, and the next listing then shows folders but no files.
    if (!bar) return true;
    const char* p = bar + 1;
    while (*p && file->patternCount < kFilePatternSlots) {
        const char* end = std::strchr(p, ';');
        size_t n = end ? size_t(end - p) : std::strlen(p);
        // Empty pieces, as in "*.png;;*.bmp", and overlong ones take no slot; the strict upper
        // bound keeps a byte for the terminator.
        if (n > 0 && n < kFilePatternBytes) {
            std::memcpy(file->patterns[file->patternCount], p, n);
            file->patterns[file->patternCount][n] = 0;
            file->patternCount++;
        }
        if (!end) break;
        p = end + 1;
    }
    return true;
}

bool listFolder(const std::string& folder, FolderListing* out)
{
    *out = FolderListing{};
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0) continue;
        bool isFolder = false;
        if (entry->d_type == DT_DIR) {
            isFolder = true;
        } else if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat info;
            std::string full = folder + "/" + name;
            isFolder = stat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        if (std::strcmp(name, "..") == 0) {
            out->hasParent = true;
            continue;
        }
        (isFolder ? out->folders : out->files).push_back(name);
    }
    closedir(dir);
    std::sort(out->folders.begin(), out->folders.end(), lessIgnoringCase);
    std::sort(out->files.begin(), out->files.end(), lessIgnoringCase);
    return true;
}

void setFileCtrlDirectory(DialogItem* item, const char* path)
{
    if (!item || !item->file) return;
    FileCtrlData* file = item->file;
    // The path is copied before the old names are freed, so it may point into the control's own
    // lists.
    copyItemText(file->directory, sizeof file->directory, pathWithSlashes(path));
    file->editCaret = 0;
    file->firstColumn = 0;
    freeNames(file->folders, &file->folderCount);
    freeNames(file->files, &file->fileCount);
    // Ticks go by position in the file list, so old ones would mark unrelated names in the new
    // listing.
    std::memset(file->fileSelected, 0, sizeof file->fileSelected);
    copyItemText(file->pathText, sizeof file->pathText, file->directory);
    copyItemText(file->editText, sizeof file->editText, file->directory);
    file->editCaret = int32_t(std::strlen(file->editText));
    item->changed = 1;

    // The folder is read by its own path: "" is the working folder.
    std::string folder = file->directory[0] ? file->directory : ".";
    FolderListing listing;
    // A folder that cannot be opened leaves the control with the new path and empty lists.
    if (!listFolder(folder, &listing)) return;
    std::vector<std::string>& folders = listing.folders;
    const std::vector<std::string>& files = listing.files;
    // Inserted after the sort, because a name such as "!old" would otherwise come before it.
    if (listing.hasParent) folders.insert(folders.begin(), "..");
    appendNames(file->folders, &file->folderCount, folders);
    // The patterns share one capacity, so an early pattern with many matches can leave no room for
    // later ones.
    for (int k = 0; k < file->patternCount; k++) {
        std::vector<std::string> matching;
        for (const std::string& name : files)
            if (fnmatch(file->patterns[k], name.c_str(), FNM_CASEFOLD) == 0) matching.push_back(name);
        appendNames(file->files, &file->fileCount, matching);
    }
}

int fileIconTexture(const char* name)
{
    struct IconRow {
        const char* extension;
        int texture;
    };
    // Extensions are matched exactly, so each row has to be in upper case.
    static const IconRow kIcons[] = {
        {"KRU", 962}, {"BANK", 963}, {"3D", 964},  {"ERL", 964},  {"3DS", 961}, {"OBJ", 961},
        {"X", 961},   {"MESH", 961}, {"FBX", 961}, {"PCB", 961},  {"ASC", 961}, {"XML", 961},
        {"PNG", 965}, {"JPG", 965},  {"JP2", 965}, {"J2K", 965},  {"BMP", 965}, {"DDS", 965},
        {"LBM", 965}, {"PCX", 965},  {"GIF", 965}, {"TIFF", 965}, {"TIF", 965}, {"TGA", 965},
        {"SHD", 966}, {"WAV", 967},  {"OGG", 967}, {"XM", 967},   {"MOD", 967}, {"ZIK", 967},
    };
    // A name without a dot has no extension.
    if (!name || !std::strrchr(name, '.')) return 968;
    const char* extension = getUpperExtension(name);
    for (const IconRow& row : kIcons)
        if (std::strcmp(row.extension, extension) == 0) return row.texture;
    return 968;
}

bool fileCtrlFolderPath(const FileCtrlData* file, const char* name, bool typed, char* out, size_t capacity)
{
    std::string path;
    if (typed) {
        path = pathWithSlashes(name);
    } else if (std::strcmp(name, "..") == 0) {
        path = file->directory;
        // "/data/maps" becomes "/data"; a plain "maps" has no slash and becomes empty, which
        // setFileCtrlDirectory lists as the working folder.
        size_t cut = path.find_last_of("/\\");
        path = cut == std::string::npos ? std::string() : path.substr(0, cut);
    } else {
        path = std::string(file->directory) + "/" + name;
    }
    // A length equal to the capacity is refused too, since the copy below includes the terminator.
    if (path.size() >= capacity) return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

void enterFileCtrlFolder(WindowingState* state, DialogItem* item, const char* name, bool typed)
{
    if (!item || !item->file) return;
    char path[kItemTextBytes];
    if (!fileCtrlFolderPath(item->file, name, typed, path, sizeof path)) return;
    setFileCtrlDirectory(item, path);
    // Set whether or not the folder could be read; only a path that does not fit leaves without an
    // event.
    state->fileEventCode = kFileEventFolder;
}

void chooseFileCtrlFile(WindowingState* state, DialogItem* item, const char* name, bool typed)
{
    if (!item || !item->file) return;
    FileCtrlData* file = item->file;
    std::string path = typed ? std::string(pathWithSlashes(name)) : std::string(file->directory) + "/" + name;
    // An overlong path is refused whole, as a cut one would name a different file.
    if (path.size() >= sizeof file->pathText) return;
    copyItemText(file->pathText, sizeof file->pathText, path.c_str());
    copyItemText(file->editText, sizeof file->editText, path.c_str());
    file->editCaret = int32_t(path.size());
    state->fileEventCode = kFileEventFile;
}

void clearFileSelection(FileSelectionList* list) { freeNames(list->names, &list->count); }

void collectFileCtrlSelection(const DialogItem* item, FileSelectionList* list)
{
    // Cleared before the item is checked, so a null item gives an empty list instead of the
    // previous selection.
    clearFileSelection(list);
    if (!item || !item->file) return;
    const FileCtrlData* file = item->file;
    for (int k = 0; k < file->fileCount && list->count < kFileListCapacity; k++) {
        if (!file->fileSelected[k]) continue;
        char* copy = strdup(file->files[k]);
        // A failed copy is skipped without leaving a gap, as the count grows only with a stored
        // name.
        if (copy) list->names[list->count++] = copy;
    }
}
