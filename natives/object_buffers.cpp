// The object buffer natives: one world or added object of the current scene
// (with its child, or its bone tree) written into the text buffer of a
// script char* variable, and objects rebuilt from such a buffer, appended or
// put into a given slot (mesh/object_buffer.h holds the layout).
//
// The variable is named by the argument and looked up in the running
// function (its locals, the globals, its parameters). A reader takes the
// len bytes at ofs only when they lie within the variable's buffer, and a
// block whose flag, records or tree do not check out is refused with -1
// before anything changes. The texture offset that
// bufferSetObjectTextureOffset sets is added to every face texture of the
// objects read back.
#include <cstdint>
#include <string>
#include <vector>

#include "mesh/bone_tree.h"
#include "mesh/object_buffer.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "natives/object_release.h"
#include "natives/object_tables.h"
#include "natives/texture_binding.h"
#include "scene/scene_context.h"

using namespace objectnatives;

namespace {

// The variable named in the cell; *kind -1 when there is none, 0 when it is
// no text, 1 when found.
ScriptVariable* namedText(ScriptVariable* cell, int* kind)
{
    ScriptFunction* f = nativeRunningFunction();
    ScriptVariable* v = f ? nativeFindVariable(f, nativeCellText(f, cell).c_str()) : nullptr;
    *kind = !v ? -1 : v->type != kVarText ? 0 : 1;
    return *kind == 1 ? v : nullptr;
}

int32_t storeInto(ScriptVariable* cell, const std::vector<uint8_t>& bytes)
{
    int kind = 0;
    ScriptVariable* v = namedText(cell, &kind);
    if (!v || bytes.empty() || bytes.size() >= INT32_MAX) return -1;
    return nativeReplaceText(v, bytes.data(), static_cast<int64_t>(bytes.size())) ? static_cast<int32_t>(bytes.size())
                                                                                  : -1;
}

int32_t bufferStoreObjectAdded(ScriptVariable* p)
{
    const MeshObject* o = addedObjectAt(p[0].intValue);
    if (!o) return -1;
    return storeInto(&p[1], writeAddedObjectBuffer(o));
}

BoneTree* worldTree(int wo)
{
    const SceneContext* s = currentScene;
    if (!s || wo < 0 || wo >= kSceneWorldObjects) return nullptr;
    if (s->worldBoneTrees[wo]) return s->worldBoneTrees[wo];
    const MeshObject* o = worldObjectAt(wo);
    return o ? o->boneTree : nullptr;
}

int32_t bufferStoreObjectWorld(ScriptVariable* p)
{
    const MeshObject* o = worldObjectAt(p[0].intValue);
    if (!o) return -1;
    return storeInto(&p[1], writeWorldObjectBuffer(o, worldTree(p[0].intValue)));
}

// The len bytes at ofs of the named buffer. Result as the readers give it
// when the bytes are not there: -1 without the variable or outside its
// buffer, 0 when it is no text; 1 with *at and *length set.
int readBlock(ScriptVariable* p, int cell, const uint8_t** at, size_t* length)
{
    int kind = 0;
    ScriptVariable* v = namedText(&p[cell], &kind);
    if (!v) return kind;
    const int64_t ofs = p[cell + 1].intValue, len = p[cell + 2].intValue;
    const int64_t capacity = v->text ? nativeTextCapacity(v) : 0;
    if (ofs < 0 || len < 0 || ofs > capacity || len > capacity - ofs) return -1;
    *at = reinterpret_cast<const uint8_t*>(v->text) + ofs;
    *length = static_cast<size_t>(len);
    return 1;
}

// The object `read` rebuilds from the block the cells name, with the
// texture offset and its modified flag; null with *failure the result the
// reader gives.
template <class Read>
MeshObject* readObject(ScriptVariable* p, int cell, int* failure, Read read)
{
    const uint8_t* at = nullptr;
    size_t length = 0;
    const int kind = readBlock(p, cell, &at, &length);
    *failure = kind <= 0 ? kind : -1;
    if (kind <= 0) return nullptr;
    MeshObject* o = read(at, length);
    if (!o) return nullptr;
    addObjectTextureOffset(o, objectBufferTextureOffset);
    o->modified = 1;
    return o;
}

MeshObject* readAdded(ScriptVariable* p, int cell, int* failure)
{
    return readObject(p, cell, failure, readAddedObjectBuffer);
}

MeshObject* readWorld(ScriptVariable* p, int cell, int* failure, BoneTree** tree)
{
    *tree = nullptr;
    return readObject(p, cell, failure,
                      [tree](const uint8_t* at, size_t length) { return readWorldObjectBuffer(at, length, tree); });
}

// Slot numbers the Num readers take: one in use, or the count (an append).
bool slotForNum(int wo, int count, int capacity) { return wo >= 0 && wo <= count && wo < capacity; }

int32_t bufferReadObjectAdded(ScriptVariable* p)
{
    SceneContext* s = currentScene;
    if (!s || s->addedCount < 0 || s->addedCount >= kSceneAddedObjects) return -1;
    int failure = -1;
    MeshObject* o = readAdded(p, 0, &failure);
    if (!o) return failure;
    const int n = appendSceneAddedObject(s, o);
    if (n < 0) deleteMeshObject(o);
    return n;
}

int32_t bufferReadObjectAddedNum(ScriptVariable* p)
{
    SceneContext* s = currentScene;
    const int wo = p[0].intValue;
    if (!s || !slotForNum(wo, s->addedCount, kSceneAddedObjects)) return -1;
    int failure = -1;
    MeshObject* o = readAdded(p, 1, &failure);
    if (!o) return failure;
    replaceAddedSlotObject(s, wo, o);
    if (wo == s->addedCount) s->addedCount = wo + 1;
    return 1;
}

// The world slot takes the object and the tree read with it (or none).
void placeWorld(SceneContext* s, int n, MeshObject* o, BoneTree* tree)
{
    replaceWorldSlotObject(s, n, o);
    releaseWorldBoneTree(s, n);
    s->worldBoneTrees[n] = tree;
    s->worldBoneTreeShared[n] = 0;
    o->boneTree = tree;
}

int32_t bufferReadObjectWorld(ScriptVariable* p)
{
    SceneContext* s = currentScene;
    if (!s || s->worldCount < 0 || s->worldCount >= kSceneWorldObjects) return -1;
    int failure = -1;
    BoneTree* tree = nullptr;
    MeshObject* o = readWorld(p, 0, &failure, &tree);
    if (!o) return failure;
    const int n = s->worldCount;
    placeWorld(s, n, o, tree);
    s->worldCount = n + 1;
    return n;
}

int32_t bufferReadObjectWorldNum(ScriptVariable* p)
{
    SceneContext* s = currentScene;
    const int wo = p[0].intValue;
    if (!s || !slotForNum(wo, s->worldCount, kSceneWorldObjects)) return -1;
    int failure = -1;
    BoneTree* tree = nullptr;
    MeshObject* o = readWorld(p, 1, &failure, &tree);
    if (!o) return failure;
    placeWorld(s, wo, o, tree);
    if (wo == s->worldCount) s->worldCount = wo + 1;
    return wo;
}

const NativeBody kObjectBufferBodies[] = {
    {"int bufferStoreObjectWorld(int wo,char *svar)", bufferStoreObjectWorld, nullptr, nullptr},
    {"int bufferReadObjectWorld(char *svar,int ofs,int len)", bufferReadObjectWorld, nullptr, nullptr},
    {"int bufferReadObjectWorldNum(int wo,char *svar,int ofs,int len)", bufferReadObjectWorldNum, nullptr, nullptr},
    {"int bufferStoreObjectAdded(int add,char *svar)", bufferStoreObjectAdded, nullptr, nullptr},
    {"int bufferReadObjectAdded(char *svar,int ofs,int len)", bufferReadObjectAdded, nullptr, nullptr},
    {"int bufferReadObjectAddedNum(int wo,char *svar,int ofs,int len)", bufferReadObjectAddedNum, nullptr, nullptr},
};

}  // namespace

const NativeFamily objectBufferNativeFamily = {"natives/object_buffers.cpp", kObjectBufferBodies,
                                               (int)(sizeof(kObjectBufferBodies) / sizeof(kObjectBufferBodies[0]))};
