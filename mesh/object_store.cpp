// The object record writer and reader, the swap container, and the sleep and
// wake of objects through private swap files or memory blocks.
#include "mesh/object_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "assets/block_stream.h"
#include "base/memory_stream.h"
#include "mesh/vertex_normals.h"
#include "platform/debug_print.h"

// ---- The record --------------------------------------------------------------

namespace {

void putFloats(MemoryStream* s, const float* values, int n)
{
    for (int i = 0; i < n; i++) memoryStreamPutFloat(s, values[i]);
}

void putVector(MemoryStream* s, const Vector3& v) { memoryStreamPutVector(s, v.x, v.y, v.z); }

// Copies the bit pattern through an integer with no numeric conversion, so the reader gets back
// the same four bytes whatever type the field has.
void putBits(MemoryStream* s, const void* value)  // four bytes as they lie in memory
{
    int32_t bits;
    std::memcpy(&bits, value, sizeof bits);
    memoryStreamPutInt(s, bits);
}

// Little-endian reads over a checked record: every read below stays within
// the size checkObjectRecord established.
struct RecordIn {
    // The read position. Each helper moves it by exactly the bytes it takes, so the order of calls
    // is the record format. The helpers copy with memcpy because a key-name block of odd length
    // leaves the later fields unaligned.
    const uint8_t* p;
    int32_t i32()
    {
        int32_t v;
        std::memcpy(&v, p, 4);
        p += 4;
        return v;
    }
    float f32()
    {
        float v;
        std::memcpy(&v, p, 4);
        p += 4;
        return v;
    }
    uint16_t u16()
    {
        uint16_t v;
        std::memcpy(&v, p, 2);
        p += 2;
        return v;
    }
    Vector3 vec3()
    {
        Vector3 v;
        v.x = f32();
        v.y = f32();
        v.z = f32();
        return v;
    }
    Vector2 vec2()
    {
        Vector2 v;
        v.x = f32();
        v.y = f32();
        return v;
    }
    void bytes(void* dst, size_t n)
    {
        std::memcpy(dst, p, n);
        p += n;
    }
};

// Reads at a given offset without moving a position, for checks made before a record is accepted.
// The caller must already know that offset + 4 bytes are there.
int32_t peekInt(const uint8_t* bytes, size_t offset)
{
    int32_t v;
    std::memcpy(&v, bytes + offset, 4);
    return v;
}

}  // namespace

// The order of the puts is the format: readObjectRecord repeats it field by field, and
// checkObjectRecord relies on its fixed offsets and entry sizes. A field added here changes all
// three and the size constants.
void writeObjectStoreRecord(const MeshObject* o, MemoryStream* s)
{
    // A count is written only when its array exists, and never below 0, so the loops further down
    // do not touch a null array. K is also held to kMeshMaxKeys, above which the check refuses a
    // record.
    const int V = o->vertices ? std::max(o->vertexCount, 0) : 0;
    const int F = o->faces ? std::max(o->faceCount, 0) : 0;
    const int K = o->keys ? std::clamp(o->keyCount, 0, kMeshMaxKeys) : 0;
    memoryStreamPutInt(s, kObjectRecordTag);
    memoryStreamPutInt(s, V);
    memoryStreamPutInt(s, F);
    memoryStreamPutInt(s, K);
    // Only the presence of the two extra arrays is stored, not their contents.
    memoryStreamPutInt(s, o->vertexExtraA ? 1 : 0);
    memoryStreamPutInt(s, o->vertexExtraB ? 1 : 0);
    putVector(s, o->position);
    putVector(s, o->rotation);
    memoryStreamPutInt(s, o->bump ? 1 : 0);
    memoryStreamPutBytes(s, o->name, kMeshNameSize);
    memoryStreamPutInt(s, o->planeCount);
    for (const Vector4& plane : o->planes) {
        memoryStreamPutFloat(s, plane.x);
        memoryStreamPutFloat(s, plane.y);
        memoryStreamPutFloat(s, plane.z);
        memoryStreamPutFloat(s, plane.w);
    }
    for (int32_t link : o->lightLinks) memoryStreamPutInt(s, link);
    for (int32_t link : o->lightLinks2) memoryStreamPutInt(s, link);
    memoryStreamPutFloat(s, o->radius);
    memoryStreamPutInt(s, o->kind);
    memoryStreamPutInt(s, o->drawFlags);
    memoryStreamPutInt(s, o->reflective);
    memoryStreamPutInt(s, o->stateSwitch);
    memoryStreamPutInt(s, o->packageExtra);
    // -1 stands for no key names at all. The reader leaves text null for both -1 and 0.
    const int L = o->text ? getKeyNamesLength(o) : -1;
    memoryStreamPutInt(s, L);
    if (L > 0) memoryStreamPutBytes(s, o->text, size_t(L));
    for (int i = 0; i < V; i++) {
        const MeshVertex& v = o->vertices[i];
        putVector(s, v.pos);
        memoryStreamPutFloat2(s, v.uv.x, v.uv.y);
        putVector(s, v.normal);
        putBits(s, &v.posKey);
        for (int16_t bone : v.boneIndices) memoryStreamPutShort(s, uint16_t(bone));
        putFloats(s, v.colour, 4);
        memoryStreamPutShortFromInt(s, v.mark);
        memoryStreamPutShortFromInt(s, v.flag);
    }
    for (int f = 0; f < F; f++) {
        const MeshFace& face = o->faces[f];
        for (int32_t index : face.v) memoryStreamPutInt(s, index);
        putVector(s, face.normal);
        // The corner pairs are flattened to six floats, of which the last three are written twice,
        // first here and then within the full six. The reader throws the first copy away, but its
        // 12 bytes count towards the 84 of a face entry.
        float corners[6];
        std::memcpy(corners, face.cornerUV, sizeof corners);
        putFloats(s, corners + 3, 3);  // corner 1's second value and corner 2
        memoryStreamPutFloat(s, face.size);
        putFloats(s, corners, 6);
        memoryStreamPutShortFromInt(s, face.tag);
        memoryStreamPutShort(s, uint16_t(face.select));
        memoryStreamPutShort(s, uint16_t(face.texture));
        memoryStreamPutShort(s, uint16_t(face.texture2));
        memoryStreamPutInt(s, face.group);
        memoryStreamPutInt(s, face.aux);
        // These two go out as 16 bits each, and the reader narrows them back to 8.
        memoryStreamPutShort(s, face.ref);
        memoryStreamPutShort(s, face.extra);
    }
    for (int k = 0; k < K; k++) {
        // A key entry is position and normal only, 24 bytes, and each key has one entry for each
        // of the V vertices written above.
        for (int i = 0; i < V; i++) {
            putVector(s, o->keys[k][i].pos);
            putVector(s, o->keys[k][i].normal);
        }
    }
}

int64_t checkObjectRecord(const uint8_t* bytes, size_t length)
{
    // The whole fixed part must be present before the counts are read, as the last of them lies at
    // offset 432, the final word of the 436 bytes.
    if (!bytes || length < size_t(kObjectRecordFixedSize)) return -1;
    // The counts are widened to 64 bits so that the size sums cannot overflow: even the largest V
    // with 1,024 keys comes to about 5.3e13 bytes.
    const int64_t V = peekInt(bytes, 4), F = peekInt(bytes, 8), K = peekInt(bytes, 12);
    const int64_t L = peekInt(bytes, 432);
    if (peekInt(bytes, 0) != kObjectRecordTag || V < 0 || F < 0 || K < 0 || K > kMeshMaxKeys || L < -1) return -1;
    // With V = 3, F = 1, K = 0 and L = -1 the faces start at 436 + 0 + 192 = 628 and the total is
    // 712. Two keys would add 24 * 2 * 3 = 144 bytes, giving 856.
    const int64_t faceStart = kObjectRecordFixedSize + std::max<int64_t>(L, 0) + kObjectRecordVertexSize * V;
    const int64_t total = faceStart + kObjectRecordFaceSize * F + kObjectRecordKeySize * K * V;
    // Must precede the face loop, which reads up to the end of the face entries. Bytes beyond the
    // total are allowed, so records can lie one after another.
    if (total > int64_t(length)) return -1;
    for (int64_t f = 0; f < F; f++) {
        for (int c = 0; c < 3; c++) {
            // The three indices open a face entry, hence the steps of 4 from its start. When V is
            // 0 any face fails here.
            const int64_t index = peekInt(bytes, size_t(faceStart + kObjectRecordFaceSize * f + 4 * c));
            if (index < 0 || index >= V) return -1;
        }
    }
    return total;
}

bool readObjectRecord(MeshObject* o, const uint8_t* bytes, size_t length, size_t* used)
{
    // Nothing in the object is touched until the whole record has passed, which is what lets a
    // failed read leave it unchanged.
    const int64_t size = checkObjectRecord(bytes, length);
    if (size < 0) return false;
    // Starts past the tag, which the check has already compared. The declarators below are
    // evaluated left to right, matching the stored order.
    RecordIn in{bytes + 4};
    const int V = in.i32(), F = in.i32(), K = in.i32();
    // Only the value 1 asks for an array; other values mean none and do not fail the record.
    const bool extraA = in.i32() == 1, extraB = in.i32() == 1;

    delete[] o->vertices;
    delete[] o->faces;
    MeshObject_freeKeys(o);
    // The text is freed with free because it is allocated with calloc below, while the vertex,
    // face and extra arrays belong to delete[].
    std::free(o->text);
    o->text = nullptr;
    o->textSize = 0;
    delete[] o->vertexExtraA;
    delete[] o->vertexExtraB;
    // The closing parentheses zero the new arrays, as the record has no contents for them.
    o->vertexExtraA = extraA ? new Vector3[size_t(V)]() : nullptr;
    o->vertexExtraB = extraB ? new Vector3[size_t(V)]() : nullptr;
    MeshObject_allocate(o, V, F);

    o->position = in.vec3();
    o->rotation = in.vec3();
    o->bump = in.i32() != 0;
    in.bytes(o->name, kMeshNameSize);
    if (!std::memchr(o->name, 0, kMeshNameSize)) o->name[kMeshNameSize - 1] = '\0';  // names are C strings
    o->planeCount = in.i32();
    for (Vector4& plane : o->planes) {
        plane.x = in.f32();
        plane.y = in.f32();
        plane.z = in.f32();
        plane.w = in.f32();
    }
    for (int32_t& link : o->lightLinks) link = in.i32();
    for (int32_t& link : o->lightLinks2) link = in.i32();
    o->radius = in.f32();
    o->kind = in.i32();
    o->drawFlags = in.i32();
    o->reflective = in.i32();
    o->stateSwitch = in.i32();
    o->packageExtra = in.i32();
    const int L = in.i32();
    if (L > 0) {
        o->text = static_cast<char*>(std::calloc(size_t(L) + 1, 1));  // the last name gets its NUL back
        in.bytes(o->text, size_t(L));
        // The size counts the added terminator, so it is one more than the stored length.
        o->textSize = L + 1;
    }
    for (int i = 0; i < V; i++) {
        MeshVertex& v = o->vertices[i];
        v.pos = in.vec3();
        v.uv = in.vec2();
        v.normal = in.vec3();
        in.bytes(&v.posKey, 4);
        // The cast brings back the sign that the 16-bit write dropped: -4 is stored as 65532 and
        // returns as -4.
        for (int16_t& bone : v.boneIndices) bone = int16_t(in.u16());
        for (float& c : v.colour) c = in.f32();
        v.mark = in.u16();
        v.flag = in.u16();
    }
    for (int f = 0; f < F; f++) {
        MeshFace& face = o->faces[f];
        for (int32_t& index : face.v) index = in.i32();
        face.normal = in.vec3();
        float corners[6] = {};
        in.bytes(corners + 3, 12);  // the copy, overwritten by the corner pairs next
        face.size = in.f32();
        in.bytes(corners, sizeof corners);
        std::memcpy(face.cornerUV, corners, sizeof corners);
        face.tag = in.u16();
        // Unlike the tag above, these are cast to signed, so a stored 65535 returns as -1.
        face.select = int16_t(in.u16());
        face.texture = int16_t(in.u16());
        face.texture2 = int16_t(in.u16());
        face.group = in.i32();
        face.aux = in.i32();
        face.ref = uint8_t(in.u16());
        face.extra = uint8_t(in.u16());
    }
    if (K > 0) {
        MeshObject_allocateKeys(o, K);
        for (int k = 0; k < K; k++) {
            for (int i = 0; i < V; i++) {
                o->keys[k][i].pos = in.vec3();
                o->keys[k][i].normal = in.vec3();
            }
        }
    }
    // The record holds indices only, so the face pointers are built anew into the new vertex
    // array. The normals come after them, in the same order as in prepareObjectFaces.
    refreshFaceVertexPointers(o);
    computeVertexNormals(o, -1);  // kind 88 keeps the stored normals
    o->modified = 1;
    if (used) *used = size_t(size);
    return true;
}

bool readObjectFromBuffer(MeshObject* object, BlockReader* reader)
{
    // A size of 0 or less is refused before it is converted to unsigned, and a cursor at or past
    // the end is refused before the subtraction below could wrap.
    if (!object || !reader || !reader->data || reader->size <= 0 || reader->cursor >= uint32_t(reader->size))
        return false;
    size_t used = 0;
    if (!readObjectRecord(object, reader->data + reader->cursor, size_t(reader->size) - reader->cursor, &used))
        return false;
    // Moves only after success, so a caller can read consecutive records with repeated calls.
    reader->cursor += uint32_t(used);
    return true;
}

// ---- The swap container ---------------------------------------------------------

namespace {

// Fixes the order childA, childB, lod for both writer and reader: presence word i speaks for slot
// i. It returns the slot's address so the reader can replace the pointer.
MeshObject** childSlot(MeshObject* o, int i)
{
    switch (i) {
    case 0: return &o->childA;
    case 1: return &o->childB;
    default: return &o->lod;
    }
}

void writeContainer(MeshObject* o, MemoryStream* s)
{
    // The three words make up the 12 bytes of kSwapContainerHeader. A child's record carries no
    // such words, so the container is one level deep.
    for (int i = 0; i < 3; i++) memoryStreamPutInt(s, *childSlot(o, i) ? 1 : 0);
    writeObjectStoreRecord(o, s);
    for (int i = 0; i < 3; i++)
        if (MeshObject* child = *childSlot(o, i)) writeObjectStoreRecord(child, s);
}

// Checks the whole container, then reads it: the object's record into the
// object and every present child's into a new object.
bool readContainer(MeshObject* o, const uint8_t* bytes, size_t length)
{
    if (!bytes || length < size_t(kSwapContainerHeader)) return false;
    int32_t present[3];
    size_t at = kSwapContainerHeader;
    int64_t sizes[4];
    for (int i = 0; i < 3; i++) {
        present[i] = peekInt(bytes, size_t(4 * i));
        if (present[i] != 0 && present[i] != 1) return false;
    }
    // Round 0 is the object itself and rounds 1 to 3 are the children, hence present[r - 1]. An
    // absent child leaves its size unset, and the reading loop skips it by the same test.
    for (int r = 0; r < 4; r++) {
        if (r > 0 && !present[r - 1]) continue;
        // The check never returns more than the bytes left, so length - at cannot wrap. A 712-byte
        // object with only a 436-byte childB has its records at 12 and 724 and ends at 1160.
        sizes[r] = checkObjectRecord(bytes + at, length - at);
        if (sizes[r] < 0) return false;
        at += size_t(sizes[r]);
    }
    at = kSwapContainerHeader;
    // The result is not tested because the same bytes have just passed the same check.
    readObjectRecord(o, bytes + at, length - at, nullptr);
    at += size_t(sizes[0]);
    for (int i = 0; i < 3; i++) {
        if (!present[i]) continue;
        MeshObject** slot = childSlot(o, i);
        // A present child replaces whatever the slot held. A slot whose word is 0 is left as it
        // is.
        deleteMeshObject(*slot);
        *slot = newMeshObject();
        readObjectRecord(*slot, bytes + at, length - at, nullptr);
        at += size_t(sizes[i + 1]);
    }
    return true;
}

// ---- Swap files -------------------------------------------------------------------

constexpr size_t kSwapPathSize = 4096;
// 2 GiB; readSwapFile accepts only files smaller than this, so an accepted size fits in 31 bits.
constexpr off_t kSwapFileMaxSize = off_t(1) << 31;

std::string baseFolder;     // the swap folder, with its closing "/"
std::string privateFolder;  // made inside it on first use, with its closing "/"
int nextFileNumber = 0;     // never restarts, so no file is reused in one run
std::set<int> liveFiles;    // files written and not yet woken
std::set<int> reportedFiles;
// The addresses serve as keys for reporting once; nothing is read through them.
std::set<const void*> reportedBlocks;
bool cleanupRegistered = false;

// Runs at process exit. The files go first because rmdir removes only an empty folder.
void removeSwapFiles()
{
    char path[kSwapPathSize];
    for (int number : liveFiles)
        if (swapFilePath(number, path, sizeof path)) unlink(path);
    liveFiles.clear();
    if (!privateFolder.empty()) rmdir(privateFolder.c_str());
}

// Asked afresh at each swap-out, so a change affects only objects put to sleep later. Waking goes
// by what the object holds and does not ask this.
bool fileMode() { return !baseFolder.empty() && swapFileCounter >= 0; }

bool ensurePrivateFolder()
{
    if (!privateFolder.empty()) return true;
    std::string pattern = baseFolder + "swap-XXXXXX";
    if (pattern.size() >= kSwapPathSize) return false;
    // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer with its
    // own terminator.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) return false;  // mode 0700
    privateFolder = std::string(name.data()) + "/";
    // setSwapFolder can clear the private folder and a later call make another, so the flag keeps
    // the exit handler registered just once.
    if (!cleanupRegistered) {
        std::atexit(removeSwapFiles);
        cleanupRegistered = true;
    }
    return true;
}

bool writeAll(int fd, const uint8_t* bytes, size_t length)
{
    while (length > 0) {
        // write may take only part of the bytes, so the loop goes on from where it stopped. An
        // interrupted call is repeated, and a result of 0 counts as failure so that the loop
        // cannot spin.
        ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

// Writes the bytes into a new file of the private folder; its number, or -1.
int writeSwapFile(const uint8_t* bytes, size_t length)
{
    if (!ensurePrivateFolder()) return -1;
    char path[kSwapPathSize];
    for (int attempt = 0; attempt < 16 && nextFileNumber < INT_MAX; attempt++) {
        // The number is used up even when the attempt fails. A name that already exists costs one
        // of the 16 attempts and the next number is tried.
        const int number = nextFileNumber++;
        if (!swapFilePath(number, path, sizeof path)) return -1;
        // O_EXCL makes open fail if the name exists, so no existing file is overwritten. Mode 0600
        // limits the file to its owner.
        const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        const bool written = writeAll(fd, bytes, length);
        // close is called before either result is tested: it can report a late write error, and
        // the descriptor must be given up even when writing failed.
        const bool closed = close(fd) == 0;
        if (written && closed) {
            liveFiles.insert(number);
            return number;
        }
        // A partly written file is removed at once, since its number is not in liveFiles and the
        // exit handler would not find it.
        unlink(path);
        return -1;
    }
    return -1;
}

bool readSwapFile(int number, std::vector<uint8_t>* bytes)
{
    char path[kSwapPathSize];
    if (!swapFilePath(number, path, sizeof path)) return false;
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    // The type and size are tested before the buffer is resized, so a folder, a pipe or an
    // oversized file costs no allocation.
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 && info.st_size < kSwapFileMaxSize;
    if (ok) {
        bytes->resize(size_t(info.st_size));
        size_t got = 0;
        while (ok && got < bytes->size()) {
            ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
            if (n < 0 && errno == EINTR) continue;
            // An end of file before the expected size is a failure, so a shortened file is not
            // passed on as whole.
            if (n <= 0) ok = false;
            else got += size_t(n);
        }
    }
    close(fd);
    return ok;
}

// True while the contents are outside the object, in a file or in a block. It is the real state,
// which the sleep and wake calls compare with the asleep mark.
bool heldOut(const MeshObject* o) { return o->swapFileNumber >= 0 || o->swapCopy; }

// ---- Swap out and in ----------------------------------------------------------------

int swapOut(MeshObject* o, int type)
{
    if (heldOut(o)) return -1;
    MemoryStream stream;
    MemoryStream_construct(&stream);
    writeContainer(o, &stream);
    // The flat bytes are used until the last copy below, so the stream is destructed only at the
    // end.
    const uint8_t* flat = memoryStreamFlatten(&stream);
    const uint32_t length = memoryStreamGetLength(&stream);
    int result = -1;
    // In file mode the type makes no difference, and a failed write gives -1 without trying memory
    // instead.
    if (fileMode()) {
        const int number = writeSwapFile(flat, length);
        if (number >= 0) {
            MeshObject_release(o);
            o->swapFileNumber = number;
            result = int(length);
        }
    } else if (type == 1) {
        if (CompressedBlock* packed = compressedBlockFromZlibFast(flat, length)) {
            auto* block = static_cast<uint8_t*>(std::malloc(8 + size_t(packed->storedSize)));
            if (block) {
                // Two header words, stored size then raw length, precede the data. A 724-byte
                // container packed to 300 bytes gets the words 300 and 724, and the result is 308.
                const int32_t words[2] = {int32_t(packed->storedSize), int32_t(length)};
                std::memcpy(block, words, 8);
                std::memcpy(block + 8, packed->data, packed->storedSize);
                MeshObject_release(o);
                o->swapCopy = block;
                result = int(8 + packed->storedSize);
            }
            compressedBlockFree(packed);
        }
    } else {
        auto* block = static_cast<uint8_t*>(std::malloc(8 + size_t(length)));
        if (block) {
            // The -1 in place of a stored size marks a raw block, which swapIn tests for. The same
            // 724 bytes give a result of 732.
            const int32_t words[2] = {-1, int32_t(length)};
            std::memcpy(block, words, 8);
            std::memcpy(block + 8, flat, length);
            MeshObject_release(o);
            o->swapCopy = block;
            result = int(8 + length);
        }
    }
    MemoryStream_destruct(&stream);
    return result;
}

void swapIn(MeshObject* o)
{
    if (o->swapFileNumber >= 0) {
        const int number = o->swapFileNumber;
        std::vector<uint8_t> bytes;
        // The file is deleted and the number cleared only after the contents are back in the
        // object. After a failure both remain, so a later wake can try again.
        if (readSwapFile(number, &bytes) && readContainer(o, bytes.data(), bytes.size())) {
            char path[kSwapPathSize];
            if (swapFilePath(number, path, sizeof path)) unlink(path);
            liveFiles.erase(number);
            o->swapFileNumber = -1;
        } else if (reportedFiles.insert(number).second) {
            // Reached only the first time a number enters the set, so repeated attempts to wake
            // the object do not repeat the message.
            debugPrintf("Swap file %d cannot be read: the object stays asleep\n", number);
        }
        return;
    }
    if (!o->swapCopy) return;
    const auto* block = static_cast<const uint8_t*>(o->swapCopy);
    int32_t words[2];
    std::memcpy(words, block, 8);
    bool ok = false;
    if (words[0] == -1) {
        ok = words[1] >= 0 && readContainer(o, block + 8, size_t(words[1]));
    } else {
        BlockReader reader;
        blockReaderInit(&reader);
        // The length is the 8 header bytes plus the stored size, the same sum swapOut allocated.
        blockReaderLoadFromMemory(&reader, block, 8 + size_t(uint32_t(words[0])));
        // The unpacked size must equal the second header word. readContainer stands last because
        // it is the step that changes the object.
        ok = !reader.failed && reader.size == words[1] && readContainer(o, reader.data, size_t(reader.size));
        // Comes after readContainer, which reads from the reader's data, and runs on failure too.
        freeDataBlock(&reader);
    }
    if (ok) {
        std::free(o->swapCopy);
        o->swapCopy = nullptr;
    } else if (reportedBlocks.insert(o->swapCopy).second) {
        debugPrintf("Swapped-out object block cannot be read: the object stays asleep\n");
    }
}

}  // namespace

void setSwapFolder(const char* folder)
{
    // A null folder or one of 2,048 characters or more becomes the empty name, which means memory
    // mode. The limit leaves room in the path buffer for the private folder and file names.
    std::string next = folder && std::strlen(folder) < kSwapPathSize / 2 ? folder : "";
    // The slash is added before the comparison, so the same folder given with and without it
    // counts as no change.
    if (!next.empty() && next.back() != '/') next += '/';
    if (next == baseFolder) return;
    // Files still asleep stay in their folder, which new files then share;
    // files removed from outside no longer hold it.
    char path[kSwapPathSize];
    // erase returns the following iterator, which keeps the loop valid. A number whose path cannot
    // be formed stays in the set.
    for (auto it = liveFiles.begin(); it != liveFiles.end();)
        it = swapFilePath(*it, path, sizeof path) && access(path, F_OK) != 0 ? liveFiles.erase(it) : std::next(it);
    // Forgetting the private folder makes the next swap file create a new one inside the new base
    // folder.
    if (liveFiles.empty() && !privateFolder.empty()) {
        rmdir(privateFolder.c_str());
        privateFolder.clear();
    }
    baseFolder = next;
}

const char* swapFolder() { return baseFolder.c_str(); }

bool swapFilePath(int number, char* out, size_t size)
{
    if (privateFolder.empty() || !out || size == 0) return false;
    // snprintf returns the length it needed, so a result of size or more means the path was cut,
    // and that gives false.
    const int n = std::snprintf(out, size, "%sfile_%d.temp", privateFolder.c_str(), number);
    return n > 0 && size_t(n) < size;
}

int swapObject(MeshObject* object, int type)
{
    if (!object) return -1;
    if (type == 1 || type == 2) return swapOut(object, type);
    // Waking returns -1 whether it worked or not, which is why awakeObject asks heldOut for the
    // outcome.
    if (type == 0) swapIn(object);
    return -1;
}

int sleepObjectToFile(MeshObject* object)
{
    // An object already asleep has zero counts, so it also returns 0 here with its mark untouched.
    if (!object || object->faceCount == 0) return 0;
    object->asleep = 1;
    object->swapNormals = 1;
    const int size = swapObject(object, 1);
    if (size < 0 && !heldOut(object)) object->asleep = 0;  // the contents stayed in memory
    return size;
}

int sleepObjectToMemory(MeshObject* object)
{
    if (!object) return -1;
    object->asleep = 1;
    object->swapNormals = 1;
    const int size = swapObject(object, 2);
    // An object that was already out also gives -1, but something is held for it, so its mark
    // stays.
    if (size < 0 && !heldOut(object)) object->asleep = 0;
    return size;
}

bool awakeObject(MeshObject* object)
{
    if (!object) return false;
    if (object->asleep != 1) return true;
    // The mark is cleared ahead of the read and set again below if the contents are still held
    // out. An object marked asleep with nothing held out simply becomes awake.
    object->asleep = 0;
    object->swapNormals = 1;
    swapObject(object, 0);
    if (heldOut(object)) {
        object->asleep = 1;
        return false;
    }
    return true;
}
