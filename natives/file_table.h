// The scripts' file numbers: the 16 slots of open files shared by the file,
// machine-state, clone-data and linked-list natives, the folders their paths
// are taken from, and the confinement of writes for downloaded scenes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/asset_file.h"

// Open modes as scripts pass them (the script constants WRITE and READ).
constexpr int kScriptFileWrite = 1;
constexpr int kScriptFileRead = 2;
constexpr int kScriptFileSlots = 16;
constexpr int kScriptFolderSize = 1024;

// One open file: a reader (disk or package bytes) or a disk file being written.
struct ScriptFile {
    AssetFile asset;  // asset.file is the FILE of either mode; asset.data a package block
    bool writing;
};

// The folder package file names are taken from on disk, ending in "/": this
// text when set (tests, tools), else the engine's packageFolder with a "/"
// ("" for the working folder before any package started).
extern char packageFilePrefix[kScriptFolderSize];
std::string scenePackagePrefix();
// The name of fileTemporary's folder under the application-data folder with
// its "/"; empty until fileTemporary is called.
extern char fileTemporaryFolder[kScriptFolderSize];
// The scripts' current folder (setCurrentPath): where mkdir makes folders;
// "" until a script sets it.
extern char scriptCurrentPath[kScriptFolderSize];

// True while the running scene came from a download: its writes are then
// kept to the package's folder (the file prefix when confinement was switched
// on), the KRU folders and the working folder.
bool scriptWritesConfined();
void setScriptWritesConfined(bool confined);

// Downloaded packages. Every file a script writes during the run is
// remembered (by its real path); a package that executeKRU starts from such a
// file, or that a confined scene starts, counts as downloaded: its scene runs
// with writes confined to its own folder. The start package and packages
// shipped beside it keep confinement off.
bool scriptWroteFile(const std::string& path);
// Called by executeKRU's native after a package switch was requested: notes
// whether the package at `path` counts as downloaded.
void notePackageStart(const std::string& path);
// At the scene start that follows: confines writes to the started package's
// folder when it counted as downloaded.
void applyPackageStartConfinement();

// "$XDG_DATA_HOME/KRU/" (else "~/.local/share/KRU/") and "$TMPDIR/KRU/"
// (else "/tmp/KRU/"), read from the environment at each call.
std::string appDataFolder();
std::string tempFolder();
// Makes every folder of the path (mkdir -p); true when it exists afterwards.
bool makeFolders(const std::string& path);

// Backslashes to "/".
std::string slashPath(const char* path);
// True when a script may write at path: always for a local scene; for a
// downloaded one, when the path, made absolute, with "." and ".." resolved
// and the links of the folder that will hold it followed, lies in an allowed
// folder (whose own links are followed too) and its last part is not a link.
// A refusal is logged with the path. `opened` (when given) receives the path
// to open: the resolved one for a downloaded scene, so that what was checked
// is what is written.
bool scriptWriteAllowed(const std::string& path, std::string* opened = nullptr);
// Opens a path scriptWriteAllowed gave for writing ("wb"); for a downloaded
// scene without following a link as its last part. Null when it fails.
FILE* scriptWriteOpen(const std::string& target);

// Copies the file src byte for byte to dst, dst going through
// scriptWriteAllowed. 0, or -1 (nothing written) when src cannot be read or
// dst cannot be written.
int32_t copyScriptFile(const std::string& src, const std::string& dst);

// Opens path in a mode; READ takes `packageName` from the current scene's
// package first. Returns the new file number, -1 when nothing opened or the
// table is full.
int scriptFileOpen(const std::string& path, const char* packageName, int mode);
// The open file of a number; null outside 0..count-1.
ScriptFile* scriptFileAt(int n);
// Closes number n and moves the later numbers down by one; false for a
// number not open.
bool scriptFileClose(int n);
// Closes every open file (end of a scene, tests).
void scriptFilesCloseAll();
int scriptFileCount();

// Reads up to `bytes` bytes; returns the bytes actually read (a package file
// stops at its end). Never for a file being written.
int64_t scriptFileReadBytes(ScriptFile* f, void* out, int64_t bytes);
// Bytes a reader still holds; 0 for a file being written or null.
int64_t scriptFileBytesLeft(ScriptFile* f);
// Skips up to `bytes` bytes onwards.
void scriptFileSkip(ScriptFile* f, int64_t bytes);
// Writes bytes to a file opened for writing; false for a reader (a package
// file included) or a failed write.
bool scriptFileWriteBytes(ScriptFile* f, const void* data, int64_t bytes);
