// Fuzzes the object buffer readers, as the buffer natives hand them a
// script's bytes: the first input byte chooses the added or the world form,
// the rest is the block. A refused block must leave nothing behind (no
// object, no tree); an accepted one must write back to a block that reads
// again, and taking the texture offset must not fault.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "mesh/object_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const bool world = (data[0] & 1) != 0;
    // The block in a buffer of its own size, so that any read past it is seen.
    std::vector<uint8_t> block(data + 1, data + size);
    const uint8_t* bytes = block.empty() ? nullptr : block.data();
    if (world) {
        BoneTree* tree = reinterpret_cast<BoneTree*>(1);
        MeshObject* object = readWorldObjectBuffer(bytes, block.size(), &tree);
        if (!object) {
            if (tree) abort();
            return 0;
        }
        addObjectTextureOffset(object, 0x7FFFFFFF);
        const std::vector<uint8_t> again = writeWorldObjectBuffer(object, tree);
        BoneTree* tree2 = nullptr;
        MeshObject* copy = readWorldObjectBuffer(again.data(), again.size(), &tree2);
        if (!copy || (tree != nullptr) != (tree2 != nullptr)) abort();
        deleteBoneTree(tree2);
        deleteMeshObject(copy);
        deleteBoneTree(tree);
        deleteMeshObject(object);
    } else {
        MeshObject* object = readAddedObjectBuffer(bytes, block.size());
        if (!object) return 0;
        addObjectTextureOffset(object, -0x7FFFFFFF);
        const std::vector<uint8_t> again = writeAddedObjectBuffer(object);
        MeshObject* copy = readAddedObjectBuffer(again.data(), again.size());
        if (!copy || (copy->childA != nullptr) != (object->childA != nullptr)) abort();
        deleteMeshObject(copy);
        deleteMeshObject(object);
    }
    return 0;
}
