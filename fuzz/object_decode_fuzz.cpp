// Fuzzes the object decode worker over one record per input: the first
// byte picks the decode layout (quantised added object, full-precision
// added object, LOD mesh), the next five set the header bytes the records
// depend on (object encoding, bump format, parts, draw flags, camera
// version); the rest is the record, framed and compressed as a package
// stores it, and decoded on the calling thread.
#include <cstdint>
#include <cstring>
#include <vector>

#include "assets/block_stream.h"
#include "base/memory_stream.h"
#include "mesh/mesh_object.h"
#include "package/object_decode.h"
#include "package/package_objects.h"
#include "scene/scene_context.h"
#include "scene/scene_work_state.h"

namespace {

struct Span {
    const std::vector<uint8_t>* bytes;
    size_t at;
};
size_t spanRead(void* context, void* dst, size_t n)
{
    auto* s = static_cast<Span*>(context);
    size_t step = std::min(n, s->bytes->size() - s->at);
    std::memcpy(dst, s->bytes->data() + s->at, step);
    s->at += step;
    return step;
}

SceneContext* fuzzScene()
{
    static SceneContext* scene = newSceneContext();
    return scene;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setObjectDecodeWorkers(0);  // every job inline: one decode per input
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6 || size > (1u << 20)) return 0;
    static const int kLayouts[3] = {kDecodeAddedQuantised, kDecodeAddedFull, kDecodeLodMesh};
    SceneContext* scene = fuzzScene();
    int layout = kLayouts[data[0] % 3];
    scene->header[332] = data[1] % 6;         // objectEncoding
    scene->header[341] = data[2] % 3;         // addedBumpFormat
    scene->header[327] = data[3] & 1;         // addedPartsPresent
    scene->header[349] = (data[3] >> 1) & 1;  // addedDrawFlagsPresent
    scene->header[292] = data[4] % 4;         // cameraBlockVersion
    scene->header[293] = 0;
    const uint8_t* record = data + 5;
    uint32_t length = uint32_t(size - 5);
    CompressedBlock* z = compressedBlockFromZlib(record, length);
    if (!z) return 0;
    std::vector<uint8_t> framed(8);
    uint32_t stored = z->storedSize;
    for (int i = 0; i < 4; i++) {
        framed[size_t(i)] = uint8_t(stored >> (8 * i));
        framed[size_t(4 + i)] = uint8_t(length >> (8 * i));
    }
    framed.insert(framed.end(), z->data, z->data + stored);
    compressedBlockFree(z);
    Span span{&framed, 0};
    CompressedBlock* block = compressedBlockReadWith(spanRead, &span, framed.size());
    MeshObject* object = newMeshObject();
    startObjectDecodeJob(scene, int(data[4]) % 8, object, layout, block, 0);
    waitAndResetSceneWorkState(scene);
    for (int f = 0; f < object->faceCount; f++)
        for (int32_t v : object->faces[f].v)
            if (v < 0 || v >= object->vertexCount) __builtin_trap();
    deleteMeshObject(object);
    releasePackageMeshes(scene);  // the part records
    return 0;
}
