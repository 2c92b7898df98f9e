// The file control's data: listing a folder into the control, the filter
// patterns, the icon of a file name, the paths a chosen folder or file gives,
// and the selection the file natives read. A listing reads the folder by its
// path and never changes the process's working folder.
#pragma once

#include <string>
#include <vector>

#include "ui/dialogs.h"

constexpr int kFileEventFolder = 111;  // fileEventCode: a folder was entered
constexpr int kFileEventFile = 222;    // a file was chosen

// The names the file natives read back: count and malloc'd names.
struct FileSelectionList {
    int32_t count = 0;
    char* names[kFileListCapacity] = {};
};
extern FileSelectionList fileSelection;

// The path with every backslash turned into a slash, in a 4,096-byte buffer
// (valid until the next call; a longer path is cut).
const char* pathWithSlashes(const char* path);

// "int setWildCard(int dlg,int item,char * str)": description "|" patterns
// separated by ";". The description goes to the item text; up to 64
// patterns of at most 7 characters (longer ones are dropped). False for an
// item that is no file control.
bool setFileCtrlWildCard(DialogItem* item, const char* text);

// The entries of a folder: its sub-folders and its other files, each sorted
// without regard to case; "." and ".." are left out, hasParent says whether
// ".." was there. False when the folder cannot be opened.
struct FolderListing {
    std::vector<std::string> folders, files;
    bool hasParent = false;
};
bool listFolder(const std::string& folder, FolderListing* out);

// Lists `path` into the control: ".." first (when the folder has one), the
// other sub-folders, then per pattern the matching files (case folded; a
// name two patterns match is listed twice), each group sorted without
// regard to case. "." is skipped. Lists, ticks and the first column are
// reset; pathText and editText become the path.
void setFileCtrlDirectory(DialogItem* item, const char* path);

// The texture of a file name's icon by its upper-case extension.
int fileIconTexture(const char* name);

// The folder a chosen entry leads to: a typed name unchanged, ".." the
// directory without its last component, any other name directory "/" name.
// False when the result does not fit (nothing is changed then).
bool fileCtrlFolderPath(const FileCtrlData* file, const char* name, bool typed, char* out, size_t capacity);
// Enters a chosen folder: lists it and sets fileEventCode 111.
void enterFileCtrlFolder(WindowingState* state, DialogItem* item, const char* name, bool typed);
// Chooses a file: pathText = editText = the typed path or directory "/"
// name, the caret at its end, fileEventCode 222.
void chooseFileCtrlFile(WindowingState* state, DialogItem* item, const char* name, bool typed);

// Frees the list's names, then copies every ticked file name in list order.
void collectFileCtrlSelection(const DialogItem* item, FileSelectionList* list);
void clearFileSelection(FileSelectionList* list);
