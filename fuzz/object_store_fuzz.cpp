// Fuzzes the object record reader: the input is a script buffer handed to
// readObjectFromBuffer. A rejected record must leave the object exactly as it
// was; an accepted one must write back to a record that reads again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "assets/block_stream.h"
#include "base/memory_stream.h"
#include "mesh/mesh_object.h"
#include "mesh/object_store.h"
#include "mesh/sphere_primitives.h"

static std::vector<uint8_t> recordOf(const MeshObject* object)
{
    MemoryStream stream;
    MemoryStream_construct(&stream);
    writeObjectStoreRecord(object, &stream);
    const uint8_t* flat = memoryStreamFlatten(&stream);
    std::vector<uint8_t> bytes(flat, flat + memoryStreamGetLength(&stream));
    MemoryStream_destruct(&stream);
    return bytes;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MeshObject* object = newMeshObject();
    buildSphereMesh(object, 1.0f, 3);
    const std::vector<uint8_t> before = recordOf(object);
    const MeshVertex* vertices = object->vertices;

    BlockReader reader;
    blockReaderInit(&reader);
    reader.data = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (size) memcpy(reader.data, data, size);
    reader.size = int32_t(size);
    const bool accepted = readObjectFromBuffer(object, &reader);
    if (!accepted) {
        if (reader.cursor != 0 || object->vertices != vertices || recordOf(object) != before) abort();
    } else {
        if (reader.cursor > size) abort();
        const std::vector<uint8_t> again = recordOf(object);
        MeshObject* copy = newMeshObject();
        if (!readObjectRecord(copy, again.data(), again.size(), nullptr)) abort();
        deleteMeshObject(copy);
    }
    freeDataBlock(&reader);
    deleteMeshObject(object);
    return 0;
}
