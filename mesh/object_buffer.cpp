// Object buffers: an object record with its child or bone tree behind a flag.
#include "mesh/object_buffer.h"

#include <cstring>

#include "base/memory_stream.h"
#include "mesh/bone_stream.h"
#include "mesh/bone_tree.h"
#include "mesh/object_store.h"

namespace {

// Shifts fix the byte order as lowest byte first on every host: 1 is stored as 1, 0, 0, 0. Going
// through unsigned keeps the bit pattern of negative values.
void putInt(std::vector<uint8_t>* out, int32_t v)
{
    uint8_t b[4];
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; i++) b[i] = static_cast<uint8_t>(u >> (8 * i));
    out->insert(out->end(), b, b + 4);
}

// Testing length < 4 first keeps length - 4 from wrapping. With 10 bytes, a read at 6 passes and
// one at 7 fails; a failed read changes neither *at nor *v.
bool getInt(const uint8_t* bytes, size_t length, size_t* at, int32_t* v)
{
    if (length < 4 || *at > length - 4) return false;
    uint32_t u = 0;
    for (int i = 0; i < 4; i++) u |= static_cast<uint32_t>(bytes[*at + i]) << (8 * i);
    *v = static_cast<int32_t>(u);
    *at += 4;
    return true;
}

void putRecord(std::vector<uint8_t>* out, const MeshObject* object)
{
    MemoryStream stream;
    MemoryStream_construct(&stream);
    writeObjectStoreRecord(object, &stream);
    const uint32_t n = memoryStreamGetLength(&stream);
    const uint8_t* flat = memoryStreamFlatten(&stream);
    // The bytes are copied out before the stream that supplied them is destructed.
    if (flat && n > 0) out->insert(out->end(), flat, flat + n);
    MemoryStream_destruct(&stream);
}

// A new object from the record at *at; null when it fails its checks.
MeshObject* takeRecord(const uint8_t* bytes, size_t length, size_t* at)
{
    // The record carries no length prefix here: the reader reports what it consumed in used, and
    // *at advances only on success. *at must not exceed length, or the remaining size would wrap.
    MeshObject* object = newMeshObject();
    size_t used = 0;
    if (!readObjectRecord(object, bytes + *at, length - *at, &used)) {
        deleteMeshObject(object);
        return nullptr;
    }
    *at += used;
    return object;
}

// The flag and the first record; null when either fails.
MeshObject* takeFlagAndRecord(const uint8_t* bytes, size_t length, size_t* at, int32_t* flag)
{
    if (!bytes || !getInt(bytes, length, at, flag)) return nullptr;
    return takeRecord(bytes, length, at);
}

}  // namespace

std::vector<uint8_t> writeAddedObjectBuffer(const MeshObject* object)
{
    std::vector<uint8_t> out;
    if (!object) return out;
    // The flag goes first so that the reader knows whether a second record follows the object's
    // own.
    putInt(&out, object->childA ? 1 : 0);
    putRecord(&out, object);
    if (object->childA) putRecord(&out, object->childA);
    return out;
}

std::vector<uint8_t> writeWorldObjectBuffer(const MeshObject* object, BoneTree* tree)
{
    std::vector<uint8_t> out;
    if (!object) return out;
    // The bone block is built before anything is written, because the leading flag depends on
    // whether it could be stored. A tree that is missing, not storable or too large gives flag 0
    // and the object alone.
    std::vector<uint8_t> block;
    if (tree && tree->root && checkBoneTreeStorable(tree)) {
        // The record's own size, within the 16 MB store area.
        int nodes = 0;
        countTreeNodes(tree, tree->root, &nodes);
        const int64_t size = boneRecordSize(kBoneStreamVersion, nodes);
        if (size > 0 && size <= kBoneStoreBufferSize) {
            block.resize(static_cast<size_t>(size));
            const int n = storeBoneTree(tree, block.data(), block.size());
            // The block is cut to the bytes actually stored, and a result of zero or less empties
            // it, which turns the flag to 0.
            block.resize(n > 0 ? static_cast<size_t>(n) : 0);
        }
    }
    putInt(&out, block.empty() ? 0 : 1);
    putRecord(&out, object);
    if (!block.empty()) {
        putInt(&out, static_cast<int32_t>(block.size()));
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

MeshObject* readAddedObjectBuffer(const uint8_t* bytes, size_t length)
{
    size_t at = 0;
    int32_t flag = 0;
    MeshObject* object = takeFlagAndRecord(bytes, length, &at, &flag);
    if (!object) return nullptr;
    // Only the value 1 announces a child; other flags leave just the object. If the child's record
    // fails, the object already read is freed and the whole buffer is refused.
    if (flag == 1) {
        MeshObject* child = takeRecord(bytes, length, &at);
        if (!child) {
            deleteMeshObject(object);
            return nullptr;
        }
        object->childA = child;
    }
    return object;
}

MeshObject* readWorldObjectBuffer(const uint8_t* bytes, size_t length, BoneTree** tree)
{
    // Cleared first, so that every failure and every buffer without a tree leaves the caller with
    // null.
    if (tree) *tree = nullptr;
    size_t at = 0;
    int32_t flag = 0;
    MeshObject* object = takeFlagAndRecord(bytes, length, &at, &flag);
    if (!object) return nullptr;
    if (flag == 1) {
        int32_t size = 0;
        // The sign is tested before the cast, which would turn a negative size into a huge one.
        // After a successful getInt, at is no greater than length, so the subtraction cannot wrap.
        if (!getInt(bytes, length, &at, &size) || size < 0 || static_cast<size_t>(size) > length - at) {
            deleteMeshObject(object);
            return nullptr;
        }
        BoneTree* read = newBoneTree();
        readBoneTreeFromMemory(read, bytes + at, static_cast<size_t>(size));
        if (!read->root) {  // refused: the tree is as initialised
            deleteBoneTree(read);
            deleteMeshObject(object);
            return nullptr;
        }
        // The tree is read even when the caller wants none, so a bad block still rejects the
        // buffer. Otherwise ownership passes to the caller.
        if (tree) {
            *tree = read;
        } else {
            deleteBoneTree(read);
        }
    }
    return object;
}

void addObjectTextureOffset(MeshObject* object, int32_t offset)
{
    // A null object yields two null entries, both skipped. The sum is formed in 64 bits before it
    // is narrowed to the 16-bit field: texture 5 with offset 100 becomes 105.
    for (MeshObject* o : {object, object ? object->childA : nullptr}) {
        if (!o || !o->faces) continue;
        for (int i = 0; i < o->faceCount; i++)
            o->faces[i].texture = static_cast<int16_t>(static_cast<int64_t>(o->faces[i].texture) + offset);
    }
}
