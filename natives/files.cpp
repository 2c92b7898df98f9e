// File natives: file numbers opened for reading (the scene's package first,
// then disk) or writing, block, variable, line and word reads and writes,
// positions, file tests, names and folders, copies, the package's file list,
// and zlib compression of script buffers. Every copy into a variable is cut to
// its storage; writes of a downloaded scene stay in its folders.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "assets/image_buffer.h"
#include "assets/package_files.h"
#include "assets/png_image.h"
#include "assets/tga_image.h"
#include "base/asset_file.h"
#include "base/path_text.h"
#include "natives/file_table.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "scene/engine_paths.h"
#include "scene/scene_context.h"

namespace {

// Script arguments arrive as an array of cells, p[0] being the first. A native that fills or saves
// a variable gets its name as text and looks it up through this running function, while the image
// and compression natives use the cell's own text as a buffer and ask this function for its
// capacity. File numbers go through the shared slot table of file_table.cpp, and bad arguments
// mostly end in a quiet return of 0.
ScriptFunction* running() { return nativeRunningFunction(nullptr); }

// The cell's text is the variable's name, not its contents. A cell without text gives null, which
// callers must test before use.
ScriptVariable* namedVariable(const ScriptVariable& cell)
{
    return cell.text ? nativeFindVariable(running(), cell.text) : nullptr;
}

// Narrows the lookup to text variables, so callers that copy raw bytes through v->text cannot be
// handed an int or an array by name.
ScriptVariable* namedText(const ScriptVariable& cell)
{
    ScriptVariable* v = namedVariable(cell);
    return v && v->type == kVarText ? v : nullptr;
}

// Gives a non-null pointer even for a cell without text, so the natives can build a std::string or
// test the first character directly.
const char* cellText(const ScriptVariable& cell) { return cell.text ? cell.text : ""; }

// The bytes a file holds from its position on, taken from a package block or disk.
int64_t readWhole(ScriptFile* f, std::vector<uint8_t>* out)
{
    // Earlier contents are dropped, so the returned count is what this call read. Reading starts
    // at the file's current position and ends at the first read that gives nothing.
    out->clear();
    uint8_t chunk[65536];
    int64_t n;
    while ((n = scriptFileReadBytes(f, chunk, sizeof chunk)) > 0) out->insert(out->end(), chunk, chunk + n);
    return (int64_t)out->size();
}

// A malloc'd text from the asset readers, stored into a text variable (cut to
// its storage) and freed.
void storeRead(ScriptVariable* v, char* text)
{
    if (!text) return;
    nativeStoreText(v, text);
    free(text);
}

// Files being written are refused here because fileGetS, fileScan and the text case of fileRead
// hand f->asset straight to the asset readers, past the writing test that scriptFileReadBytes
// makes.
ScriptFile* readerAt(int n)
{
    ScriptFile* f = scriptFileAt(n);
    return f && !f->writing ? f : nullptr;
}

// ---- opening, closing, positioning ----

int32_t fileOpen(ScriptVariable* p)
{
    const char* name = cellText(p[0]);
    // Two names are passed: the one behind the package folder is the disk path, the bare one is
    // looked up in the scene's package first when reading. A mode other than read or write gives
    // -1.
    return scriptFileOpen(scenePackagePrefix() + name, name, p[1].intValue);
}

// Takes the disk path as the script gave it, without the package folder in front, only turning
// backslashes. Reading still tries the scene's package first, under the unchanged name.
int32_t fileOpenPath(ScriptVariable* p)
{
    const char* name = cellText(p[0]);
    return scriptFileOpen(slashPath(name), name, p[1].intValue);
}

// Until fileTemporary has set a folder, temporary names fall back to the package folder. The
// stored folder already ends in "/", so the name is simply appended.
std::string temporaryPath(const char* name)
{
    if (fileTemporaryFolder[0]) return std::string(fileTemporaryFolder) + name;
    return slashPath((scenePackagePrefix() + name).c_str());
}

int32_t fileOpenTemporary(ScriptVariable* p)
{
    const char* name = cellText(p[0]);
    return scriptFileOpen(temporaryPath(name), name, p[1].intValue);
}

// Closing shifts later numbers down: with 0, 1 and 2 open, closing 0 turns 1 into 0 and 2 into 1.
// A number that is not open is ignored, and the result is 0 either way.
int32_t fileClose(ScriptVariable* p)
{
    scriptFileClose(p[0].intValue);
    return 0;
}

int32_t fileSeek(ScriptVariable* p)
{
    ScriptFile* f = scriptFileAt(p[0].intValue);
    int pos = p[1].intValue;
    // A negative position leaves the file where it was, as does a number that is not open.
    if (!f || pos < 0) return 0;
    if (f->asset.file) {
        fseek(f->asset.file, pos, SEEK_SET);
    } else {
        // A package block has no FILE to keep its position, so it is cut to the size here: seeking
        // to 500 in a 200-byte block lands on 200, and the next read returns 0 bytes.
        f->asset.pos = pos < f->asset.size ? pos : f->asset.size;
    }
    return 0;
}

// The whole size recorded for a reader, whatever its position. A file being written reports 0, the
// same as a number that is not open.
int32_t fileSize(ScriptVariable* p)
{
    ScriptFile* f = scriptFileAt(p[0].intValue);
    return f && !f->writing ? f->asset.size : 0;
}

// ---- variables through a file number ----

int32_t blockRead(ScriptVariable* p)
{
    ScriptFile* f = readerAt(p[0].intValue);
    ScriptVariable* v = namedText(p[1]);
    int size = p[2].intValue;
    if (!f || !v || size <= 0) return 0;
    int64_t room = nativeTextCapacity(v);
    // The read is cut to the variable's storage: with size 100 and room for 40, n is 40.
    int64_t n = size < room ? size : room;
    std::vector<uint8_t> bytes((size_t)n);
    int64_t got = scriptFileReadBytes(f, bytes.data(), n);
    if (got > 0) memcpy(v->text, bytes.data(), (size_t)got);
    // The part that did not fit is skipped, so the file still moves on by the full size asked for
    // (40 read and 60 skipped in a 100-byte block) and the next read starts at the following
    // block.
    scriptFileSkip(f, size - n);
    return 0;
}

int32_t blockWrite(ScriptVariable* p)
{
    ScriptFile* f = scriptFileAt(p[0].intValue);
    ScriptVariable* v = namedText(p[1]);
    int size = p[2].intValue;
    if (!f || !v || !v->text || size <= 0) return 0;
    int64_t room = nativeTextCapacity(v);
    // Never takes more than the variable's storage: a size of 100 with room for 40 writes 40
    // bytes, without padding. A file opened for reading is refused inside scriptFileWriteBytes.
    scriptFileWriteBytes(f, v->text, size < room ? size : room);
    return 0;
}

// The bytes fileRead and fileWrite move for arrays and structures: the storage.
uint8_t* storageOf(ScriptVariable* v, int64_t* bytes) { return nativeVariableStorage(running(), v, bytes); }

// The variable's type decides how much is read, so a script must read values back in the order and
// with the types fileWrite used. Numbers are four raw bytes in the machine's own byte order.
int32_t fileRead(ScriptVariable* p)
{
    ScriptFile* f = readerAt(p[0].intValue);
    ScriptVariable* v = namedVariable(p[1]);
    if (!f || !v) return 0;
    switch (v->type) {
    case kVarInt: {
        int32_t x = 0;
        // The value goes through a local and is stored only when all four bytes came, so a file
        // with 3 bytes left does not change the variable half way. Those 3 bytes are consumed all
        // the same.
        if (scriptFileReadBytes(f, &x, 4) == 4) v->intValue = x;
        break;
    }
    case kVarFloat: {
        float x = 0;
        if (scriptFileReadBytes(f, &x, 4) == 4) v->floatValue = x;
        break;
    }
    case kVarText: storeRead(v, assetFileReadString(&f->asset)); break;
    case kVarIntArray:
    case kVarFloatArray:
    case kVarStruct: {
        int64_t bytes = 0;
        // The storage is used only to learn the size and that it exists. The bytes go into a
        // buffer first and are then stored through nativeWriteBytes.
        uint8_t* storage = storageOf(v, &bytes);
        if (!storage || bytes <= 0) break;
        std::vector<uint8_t> buffer((size_t)bytes);
        int64_t got = scriptFileReadBytes(f, buffer.data(), bytes);
        // Only the bytes actually read are handed over: 100 bytes from the file for a 400-byte
        // array pass 100, not the buffer's unread rest.
        nativeWriteBytes(running(), v, 0, buffer.data(), got);
        break;
    }
    default: break;
    }
    return 0;
}

// Counterpart of fileRead, choosing the byte layout by the variable's type. Array and structure
// storage is written whole and raw, with no length in front, so reading it back needs a variable
// of the same size.
int32_t fileWrite(ScriptVariable* p)
{
    ScriptFile* f = scriptFileAt(p[0].intValue);
    ScriptVariable* v = namedVariable(p[1]);
    if (!f || !v) return 0;
    switch (v->type) {
    case kVarInt: scriptFileWriteBytes(f, &v->intValue, 4); break;
    case kVarFloat: scriptFileWriteBytes(f, &v->floatValue, 4); break;
    case kVarText:
        if (v->text) {
            int64_t room = nativeTextCapacity(v);
            // The text may fill its storage with no terminator inside, so the search for its end
            // stops at the capacity.
            size_t len = strnlen(v->text, room > 0 ? (size_t)room : 0);
            scriptFileWriteBytes(f, v->text, (int64_t)len);
            scriptFileWriteBytes(f, "", 1);
        }
        break;
    case kVarIntArray:
    case kVarFloatArray:
    case kVarStruct: {
        int64_t bytes = 0;
        uint8_t* storage = storageOf(v, &bytes);
        if (storage && bytes > 0) scriptFileWriteBytes(f, storage, bytes);
        break;
    }
    default: break;
    }
    return 0;
}

// One line goes into a text variable through storeRead, which cuts it to the storage and frees the
// reader's text. The reader is only called when both the file and the variable are usable, so a
// wrong variable name does not use up a line.
int32_t fileGetS(ScriptVariable* p)
{
    ScriptFile* f = readerAt(p[0].intValue);
    ScriptVariable* v = namedText(p[1]);
    if (f && v) storeRead(v, assetFileReadLine(&f->asset));
    return 0;
}

int32_t filePutS(ScriptVariable* p)
{
    ScriptFile* f = scriptFileAt(p[0].intValue);
    ScriptVariable* v = namedText(p[1]);
    if (!f || !v || !v->text) return 0;
    int64_t room = nativeTextCapacity(v);
    // The length is bounded by the capacity because a full variable may hold no terminator.
    size_t len = strnlen(v->text, room > 0 ? (size_t)room : 0);
    scriptFileWriteBytes(f, v->text, (int64_t)len);
    // The line end is always the two bytes CR and LF, whatever the platform. The file is opened in
    // binary mode, so they are written as given.
    scriptFileWriteBytes(f, "\r\n", 2);
    return 0;
}

// Like fileGetS, but takes one word at a time.
int32_t fileScan(ScriptVariable* p)
{
    ScriptFile* f = readerAt(p[0].intValue);
    ScriptVariable* v = namedText(p[1]);
    if (f && v) storeRead(v, assetFileReadWord(&f->asset));
    return 0;
}

// Opens, reads and closes in one call, so it needs a free slot for a moment and gives -1 when the
// table is full or the file cannot be opened.
int32_t fileReadText(ScriptVariable* p)
{
    const char* name = cellText(p[0]);
    int n = scriptFileOpen(scenePackagePrefix() + name, name, kScriptFileRead);
    if (n < 0) return -1;
    ScriptFile* f = scriptFileAt(n);
    // Taken before the close, which deletes f. The result is the file's full size even when the
    // copy below is cut to a smaller variable or no text variable has that name.
    int size = f->asset.size;
    ScriptVariable* v = namedText(p[1]);
    if (v && v->text) {
        std::vector<uint8_t> bytes;
        readWhole(f, &bytes);
        int64_t room = nativeTextCapacity(v);
        int64_t count = (int64_t)bytes.size() < room ? (int64_t)bytes.size() : room;
        if (count > 0) memcpy(v->text, bytes.data(), (size_t)count);
    }
    // The number just opened is the last one in the table, so closing it does not renumber files
    // the script holds open.
    scriptFileClose(n);
    return size;
}

// ---- files and names ----

int32_t diskSize(const std::string& path)
{
    struct stat st;
    // Folders and other things that are not regular files count as missing. An empty file gives 0,
    // so callers must compare with -1 rather than test for zero.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    // Sizes beyond the int range are held at its maximum: a 3 GB file reports 2147483647 instead
    // of a wrapped negative number that would read as missing.
    return st.st_size > 0x7fffffff ? 0x7fffffff : (int32_t)st.st_size;
}

// Looks in the package before the disk, the same order scriptFileOpen uses for reading, so the
// size belongs to the file an open would pick.
int32_t sizeWithPackage(const char* name, const std::string& path)
{
    if (const PackageFileEntry* e = findPackageFile(currentScene, name)) return e->length;
    return diskSize(path);
}

// Despite its name the result is a size: -1 for a missing file, 0 for an empty one, else the byte
// count.
int32_t fileExists(ScriptVariable* p)
{
    const char* name = cellText(p[0]);
    return sizeWithPackage(name, slashPath((scenePackagePrefix() + name).c_str()));
}

// Uses temporaryPath as fileOpenTemporary does, so the two agree on the folder before and after
// fileTemporary is called.
int32_t temporaryFileExists(ScriptVariable* p)
{
    const char* name = cellText(p[0]);
    return sizeWithPackage(name, temporaryPath(name));
}

// Asks the disk only: no package lookup, no package folder in front, and backslashes are not
// turned.
int32_t fullPathFileExist(ScriptVariable* p) { return diskSize(cellText(p[0])); }

int32_t fileTemporary(ScriptVariable* p)
{
    std::string name = slashPath(cellText(p[0]));
    std::string folder = appDataFolder() + name;
    // A confined scene may not use an empty name, one starting with "/" or one containing "..".
    // This is stricter than scriptWriteAllowed, which would also accept a path that climbs out of
    // the application-data folder into another allowed one. The search is plain text, so "a..b" is
    // refused too.
    if (name.empty() || name[0] == '/' || name.find("..") != std::string::npos) {
        if (scriptWritesConfined()) {
            fprintf(stderr, "script write refused (outside the scene's folders): %s\n", folder.c_str());
            return 0;
        }
    }
    std::string target;
    // The trailing "/" tells scriptWriteAllowed that the path names a folder, so it is resolved
    // whole, its last part included. The folders are then made at the resolved path.
    if (!scriptWriteAllowed(folder + "/", &target)) return 0;
    if (!makeFolders(target)) return 0;
    std::string stored = folder + "/";
    // The terminator needs a byte as well, so a text of exactly the array's size is too long. The
    // earlier folder then stays in force, although the new one has already been made on disk.
    if (stored.size() >= sizeof fileTemporaryFolder) return 0;
    memcpy(fileTemporaryFolder, stored.c_str(), stored.size() + 1);
    return 0;
}

// Only composes a name under the temporary folder and stores it in the first argument. Neither the
// folder nor the file is created here.
int32_t temporaryFilename(ScriptVariable* p)
{
    std::string path = tempFolder() + cellText(p[1]);
    nativeWriteCellText(running(), &p[0], path.c_str());
    return 0;
}

int32_t filenameExtension(ScriptVariable* p)
{
    if (!p[0].text) return 0;
    std::string name = p[0].text;
    // Only the part after the last "/" is searched for a dot, so "v1.2/save" with "dat" becomes
    // "v1.2/save.dat", while "save.txt" is left alone. A backslash does not count as a separator.
    size_t slash = name.rfind('/');
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    if (last.find('.') == std::string::npos) {
        std::string with = name + "." + cellText(p[1]);
        nativeWriteCellText(running(), &p[0], with.c_str());
    }
    return 0;
}

// Cuts the name in place to what follows its last "/": "a/b/c.txt" becomes "c.txt". A name without
// "/" is not written back.
int32_t filenameRelative(ScriptVariable* p)
{
    if (!p[0].text) return 0;
    std::string name = p[0].text;
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) nativeWriteCellText(running(), &p[0], name.substr(slash + 1).c_str());
    return 0;
}

// Changes only the scriptDirectory text. The process's working folder stays the same and nothing
// checks that the new folder exists.
int32_t changeFolder(ScriptVariable* p)
{
    std::string arg = cellText(p[0]);
    std::string folder = scriptDirectory;
    if (arg == ".") return 0;
    if (arg == "..") {
        // Goes up by cutting the text at its last separator, of either kind: "/games/demo" becomes
        // "/games". With no separator left the folder becomes empty.
        size_t cut = folder.find_last_of("/\\");
        folder = cut == std::string::npos ? std::string() : folder.substr(0, cut);
    } else if (!arg.empty() && arg[0] == '/') {
        folder = arg;
    } else {
        folder = folder + "/" + arg;
    }
    if (folder.size() >= (size_t)kScriptDirectorySize) return 0;  // a folder that does not fit is not taken
    memcpy(scriptDirectory, folder.c_str(), folder.size() + 1);
    return 0;
}

// Both names are used as given, without the package folder, so relative ones count from the
// process's working folder.
int32_t copyFile(ScriptVariable* p) { return copyScriptFile(cellText(p[0]), cellText(p[1])); }

}  // namespace

// The source is read completely and closed before the target is opened. An unreadable source
// therefore leaves the target alone, and copying a file onto itself does not empty it before it is
// read. The price is that the whole file is held in memory.
int32_t copyScriptFile(const std::string& src, const std::string& dst)
{
    FILE* in = fopen(src.c_str(), "rb");
    if (!in) return -1;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, in)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(in);
    std::string target;
    // Checked before the open, and it is the returned target, not dst, that gets opened.
    if (!scriptWriteAllowed(dst, &target)) return -1;
    FILE* out = scriptWriteOpen(target);
    if (!out) return -1;
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose comes first in the test so that it runs even after a failed write. Its own result
    // counts because buffered bytes may reach the disk only then, so a full disk can show up here.
    ok = fclose(out) == 0 && ok;
    return ok ? 0 : -1;
}

namespace {

// Adds a disk file to the running scene's package. Gives 1 when added, 0 when there is no scene or
// the package already has a file of that name, and -1 when the file cannot be read, is too large
// or cannot be added.
int32_t insideAddFile(ScriptVariable* p)
{
    const char* name = cellText(p[0]);
    FILE* in = fopen(name, "rb");
    if (!in) return -1;
    // The lookup uses the name without its folders, so "x/a.png" counts as present when the
    // package holds "a.png". The file was opened first, so an unreadable one gives -1 even if its
    // name is taken.
    if (!currentScene || findPackageFile(currentScene, getFileNameFromPath(slashPath(name).c_str()))) {
        fclose(in);
        return 0;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, in)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(in);
    // The package stores lengths as 32-bit signed numbers, so a larger file is refused before the
    // cast below could change its size.
    if (bytes.size() > 0x7fffffff) return -1;
    return packageFilesAdd(&currentScene->packageFiles, name, bytes.data(), (int32_t)bytes.size()) ? 1 : -1;
}

// ---- image savers ----

// A saver's path: a name whose second character is ':' as it is, any other
// behind the package folder.
std::string imagePath(const char* name)
{
    if (name[0] && name[1] == ':') return name;
    return scenePackagePrefix() + name;
}

// Writes w x h pixels of `channels` bytes from the buffer cell, which must
// hold them all; 0 either way (a refused save writes nothing).
int32_t saveImage(ScriptVariable* p, int channels, bool tga)
{
    const char* name = cellText(p[0]);
    const int w = p[2].intValue, h = p[3].intValue;
    // The product is formed in 64 bits: 70000 x 70000 is 4900000000, which would not fit an int
    // and could slip under the limit.
    if (!name[0] || !p[1].text || w <= 0 || h <= 0 || (int64_t)w * h > kImageMaxPixels) return 0;
    const int64_t bytes = (int64_t)w * h * channels;
    // The whole image must lie inside the script's buffer, since the saver reads every pixel: 640
    // x 480 with 4 channels needs 1228800 bytes.
    if (nativeCellTextCapacity(running(), &p[1]) < bytes) return 0;
    std::string target;
    if (!scriptWriteAllowed(imagePath(name), &target)) return 0;
    ImageBuffer image;
    // The image points at the script's own buffer, without a copy, so that buffer must stay in
    // place until the saver returns.
    image.pixels = reinterpret_cast<unsigned char*>(p[1].text);
    image.width = w;
    image.height = h;
    image.hasAlpha = channels == 4;
    image.isGrey = channels == 1;
    if (tga) saveTGAFile(target.c_str(), &image);
    else savePNGFile(target.c_str(), &image, 0);
    return 0;
}

int32_t savePNG(ScriptVariable* p) { return saveImage(p, 4, false); }
// One byte per pixel, so the buffer needs only w * h bytes, a quarter of what savePNG asks for.
int32_t saveGrayPNG(ScriptVariable* p) { return saveImage(p, 1, false); }
int32_t saveTGA(ScriptVariable* p) { return saveImage(p, 4, true); }

// ---- compression ----

int32_t compressBuffer(ScriptVariable* p)
{
    int size = p[1].intValue;
    if (size <= 0 || !p[0].text || !p[2].text) return 0;
    ScriptFunction* fn = running();
    // The given size must lie within the source's storage, or zlib would read past it.
    if (nativeCellTextCapacity(fn, &p[0]) < size) return 0;
    // The worst-case length for this input. Packing into a scratch buffer of that size lets the
    // destination be tested against the real length afterwards, so it need not have room for the
    // worst case.
    uLongf length = compressBound((uLong)size);
    std::vector<Bytef> out(length);
    // compress2 replaces length with the bytes really produced. Level 1 favours speed over size.
    if (compress2(out.data(), &length, reinterpret_cast<const Bytef*>(p[0].text), (uLong)size, 1) != Z_OK) return 0;
    // A destination that is too small stays untouched and the script gets 0, which a successful
    // call does not return.
    if (nativeCellWritableBytes(fn, &p[2]) < (int64_t)length) return 0;
    memcpy(p[2].text, out.data(), length);
    return (int32_t)length;
}

int32_t uncompressBuffer(ScriptVariable* p)
{
    int packed = p[1].intValue;
    int size = p[2].intValue;
    if (packed <= 0 || size <= 0 || !p[0].text || !p[3].text) return 0;
    ScriptFunction* fn = running();
    // Both ends are tested before any work: the source must hold the packed bytes and the
    // destination the full unpacked size, since all of that size is copied below.
    if (nativeCellTextCapacity(fn, &p[0]) < packed || nativeCellWritableBytes(fn, &p[3]) < size) return 0;
    // Zero-filled because the copy below takes the full size: if the data unpacks to 60 bytes of
    // an expected 100, the last 40 are zeros.
    std::vector<Bytef> out((size_t)size, 0);
    uLongf length = (uLongf)size;
    uncompress(out.data(), &length, reinterpret_cast<const Bytef*>(p[0].text), (uLong)packed);
    memcpy(p[3].text, out.data(), (size_t)size);
    return 1;
}

// Pairs the declaration scripts see with the function that runs it. The parameter order in the
// text is the index order of p in the body, as in Uncompress, where dest comes fourth and is read
// as p[3], so the two must be changed together.
const NativeBody kFileBodies[] = {
    {"int fileOpen(char *_fname,int rw)", fileOpen, nullptr, nullptr},
    {"int fileOpenPath(char *_fname,int rw)", fileOpenPath, nullptr, nullptr},
    {"int fileOpenTemporary(char *_fname,int rw)", fileOpenTemporary, nullptr, nullptr},
    {"int fileClose(int file)", fileClose, nullptr, nullptr},
    {"int fileSeek(int file,int pos)", fileSeek, nullptr, nullptr},
    {"int fileSize(int file)", fileSize, nullptr, nullptr},
    {"int blockRead(int file,char * _var,int size)", blockRead, nullptr, nullptr},
    {"int blockWrite(int file,char * _var,int size)", blockWrite, nullptr, nullptr},
    {"int fileRead(int file,char * _var)", fileRead, nullptr, nullptr},
    {"int fileWrite(int file,char * _var)", fileWrite, nullptr, nullptr},
    {"int fileGetS(int file,char * _var)", fileGetS, nullptr, nullptr},
    {"int filePutS(int file,char * _var)", filePutS, nullptr, nullptr},
    {"int fileScan(int file,char * _var)", fileScan, nullptr, nullptr},
    {"int fileReadText(char *_fname,char * _var)", fileReadText, nullptr, nullptr},
    {"int fileExists(char *_fname)", fileExists, nullptr, nullptr},
    {"int temporaryFileExists(char * _fname)", temporaryFileExists, nullptr, nullptr},
    {"int fullPathFileExist(char * _fname)", fullPathFileExist, nullptr, nullptr},
    {"int fileTemporary(char * _dirname)", fileTemporary, nullptr, nullptr},
    {"int temporaryFilename(char * dest,char * name)", temporaryFilename, nullptr, nullptr},
    {"int filenameExtension(char * _fname,char * _ext)", filenameExtension, nullptr, nullptr},
    {"int filenameRelative(char * _fname)", filenameRelative, nullptr, nullptr},
    {"int chdir(char *str)", changeFolder, nullptr, nullptr},
    {"int copyFile(char * _srcfile,char * _destfile)", copyFile, nullptr, nullptr},
    {"int insideAddFile(char * filename)", insideAddFile, nullptr, nullptr},
    {"int savePNG(char * filename,char *buffer,int w,int h)", savePNG, nullptr, nullptr},
    {"int saveGrayPNG(char * filename,char *buffer,int w,int h)", saveGrayPNG, nullptr, nullptr},
    {"int saveTGA(char * filename,char *buffer,int w,int h)", saveTGA, nullptr, nullptr},
    {"int Compress(char *src,int size,char *dest)", compressBuffer, nullptr, nullptr},
    {"int Uncompress(char *src,int compressedsize,int size,char *dest)", uncompressBuffer, nullptr, nullptr},
};

}  // namespace

// The count is worked out from the array, so a new row needs no other change here.
const NativeFamily filesNativeFamily = {"natives/files.cpp", kFileBodies,
                                        (int)(sizeof(kFileBodies) / sizeof(kFileBodies[0]))};
