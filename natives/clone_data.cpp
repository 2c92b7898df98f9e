// The clone-data file natives: the whole clone table of the current scene
// saved to an open file number and read back. A record holds the clone's
// fields in a fixed order, little-endian, with its callbacks as positions in
// the program's function list and its own pivot matrices when it has them.
// The file is outside input: the reader bounds every count by the bytes
// left and checks every table number it restores.
#include "natives/clone_data.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/matrix4.h"
#include "natives/bone_access.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "scene/scene_context.h"
#include "script/trees/native_lookup.h"

namespace {

using bonenatives::cloneTree;
using bonenatives::treeNodeCount;

// ---- writing ----

struct RecordWriter {
    std::vector<uint8_t> bytes;
    template <class T>
    void put(const T& v)
    {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
        bytes.insert(bytes.end(), b, b + sizeof v);
    }
    void putFloats(const float* f, int n)
    {
        for (int i = 0; i < n; i++) put(f[i]);
    }
};

void putVector(RecordWriter& w, const Vector3& v) { w.putFloats(&v.x, 3); }
void putVector4(RecordWriter& w, const Vector4& v) { w.putFloats(&v.x, 4); }

int32_t functionPosition(ScriptFunction* program, const ScriptFunction* f)
{
    return f && program ? getFunctionIndexByRecord(program, f) : -1;
}

// The pivot block: the tree's node count and that many matrices when the
// clone has its own poses and its object a tree; the clone's array may be
// shorter than the tree has grown since, the rest is written as identity.
void putPivots(RecordWriter& w, const CloneSlot& c)
{
    BoneTree* tree = c.pivotMatrices ? cloneTree(&c) : nullptr;
    if (!tree) {
        w.put(int32_t(-1));
        return;
    }
    const int32_t n = treeNodeCount(tree);
    w.put(n);
    Matrix4 identity;
    mat4Identity(&identity);
    for (int32_t i = 0; i < n; i++) w.put(i < c.pivotMatrixCount ? c.pivotMatrices[i] : identity);
}

void putClone(RecordWriter& w, const CloneSlot& c, ScriptFunction* program)
{
    putVector(w, c.position);
    putVector(w, c.rotation);
    putVector(w, c.scale);
    putVector(w, c.lastPosition);
    w.put(c.inUse);
    w.put(c.sourceSet);
    w.put(c.object);
    w.put(c.sourceKind);
    w.put(c.castShadow);
    w.put(c.key1);
    w.put(c.key2);
    w.put(c.t1);
    w.put(c.secondKey1);
    w.put(c.secondKey2);
    w.put(c.t2);
    w.put(c.t);
    w.put(c.twoPairs);
    w.put(c.hasPivots);
    w.put(c.onGround);
    w.put(c.shader);
    w.put(c.shadowShader);
    for (const ScriptFunction* f :
         {c.shaderFunction, c.shadowShaderFunction, c.preShader, c.preShaderShadows, c.generateFunction, c.method})
        w.put(functionPosition(program, f));
    w.put(c.worldMatrix);
    putPivots(w, c);
    w.put(c.insider);  // the standing-in world object getCloneTag reads
    w.put(c.deformablePivot);
    w.put(c.deformable);
    w.put(c.visible);
    w.put(uint8_t(0));  // the on-demand visibility: computed when asked, not kept
    w.put(c.drawEnviro);
    w.put(uint8_t(0));  // drawn in the current pass: only meaningful during a pass
    w.put(c.onlyShadow);
    w.put(c.forceDraw);
    putVector4(w, c.vsParam);
    putVector4(w, c.psParam);
    for (int32_t v : c.values) w.put(v);
    w.putFloats(c.floatValues, 4);
    w.put(c.param);
    w.put(c.occlusionOn);
    w.put(c.occlusionRadius);
    putVector(w, c.occlusionCenter);
    w.put(c.height);
}

// ---- reading ----

struct RecordReader {
    ScriptFile* file;
    bool ok = true;
    template <class T>
    void get(T* v)
    {
        if (!ok) return;
        if (scriptFileBytesLeft(file) < int64_t(sizeof *v) || scriptFileReadBytes(file, v, sizeof *v) != sizeof *v)
            ok = false;
    }
    void getFloats(float* f, int n)
    {
        for (int i = 0; i < n; i++) get(&f[i]);
    }
};

void getVector(RecordReader& r, Vector3* v) { r.getFloats(&v->x, 3); }
void getVector4(RecordReader& r, Vector4* v) { r.getFloats(&v->x, 4); }

// The script function at that position of the program's list; none for -1,
// a position past the program's own functions (the list goes on with the
// natives, which a clone pass must never call without arguments), or no
// program.
ScriptFunction* functionAtPosition(ScriptFunction* program, int32_t position)
{
    if (!program || position < 0) return nullptr;
    ScriptFunction* f = program->listHead;
    for (int32_t i = 0; f && f->nativeKind == 0 && i < position; i++) f = f->next;
    return f && f->nativeKind == 0 ? f : nullptr;
}

int16_t checkedObject(int16_t n) { return n >= 0 && n < kSceneWorldObjects && n < kSceneAddedObjects ? n : -1; }

// The pivot block into c: -1 leaves the clone without poses; n >= 0 gives it
// max(n, its tree's node count) identity matrices with the first n read. A
// count below -1 or more matrices than bytes left breaks the file.
bool getPivots(RecordReader& r, CloneSlot* c)
{
    int32_t n = 0;
    r.get(&n);
    if (!r.ok || n == -1) return r.ok;
    if (n < -1 || int64_t(n) * kCloneDataMatrixBytes > scriptFileBytesLeft(r.file)) return r.ok = false;
    const int32_t count = std::max(n, treeNodeCount(cloneTree(c)));
    if (count == 0) return true;
    c->pivotMatrices = new Matrix4[size_t(count)];
    c->pivotMatrixCount = count;
    for (int32_t i = 0; i < count; i++) mat4Identity(&c->pivotMatrices[i]);
    for (int32_t i = 0; i < n; i++) r.get(&c->pivotMatrices[i]);
    return r.ok;
}

// One record into c (a reset slot). False when the file ends inside it.
bool getClone(RecordReader& r, CloneSlot* c, ScriptFunction* program)
{
    getVector(r, &c->position);
    getVector(r, &c->rotation);
    getVector(r, &c->scale);
    getVector(r, &c->lastPosition);
    r.get(&c->inUse);
    r.get(&c->sourceSet);
    r.get(&c->object);
    r.get(&c->sourceKind);
    r.get(&c->castShadow);
    r.get(&c->key1);
    r.get(&c->key2);
    r.get(&c->t1);
    r.get(&c->secondKey1);
    r.get(&c->secondKey2);
    r.get(&c->t2);
    r.get(&c->t);
    r.get(&c->twoPairs);
    r.get(&c->hasPivots);
    r.get(&c->onGround);
    r.get(&c->shader);
    r.get(&c->shadowShader);
    for (ScriptFunction* CloneSlot::*field :
         {&CloneSlot::shaderFunction, &CloneSlot::shadowShaderFunction, &CloneSlot::preShader,
          &CloneSlot::preShaderShadows, &CloneSlot::generateFunction, &CloneSlot::method}) {
        int32_t position = -1;
        r.get(&position);
        c->*field = functionAtPosition(program, position);
    }
    r.get(&c->worldMatrix);
    if (!r.ok) return false;
    c->object = checkedObject(c->object);
    if (!getPivots(r, c)) return false;
    r.get(&c->insider);
    r.get(&c->deformablePivot);
    r.get(&c->deformable);
    r.get(&c->visible);
    uint8_t unused = 0;
    r.get(&unused);
    r.get(&c->drawEnviro);
    r.get(&unused);
    r.get(&c->onlyShadow);
    r.get(&c->forceDraw);
    getVector4(r, &c->vsParam);
    getVector4(r, &c->psParam);
    for (int32_t& v : c->values) r.get(&v);
    r.getFloats(c->floatValues, 4);
    r.get(&c->param);
    r.get(&c->occlusionOn);
    r.get(&c->occlusionRadius);
    getVector(r, &c->occlusionCenter);
    r.get(&c->height);
    c->insider = checkedObject(c->insider);
    c->body = nullptr;
    return r.ok;
}

int32_t fileWriteClonesData(ScriptVariable* p)
{
    return writeClonesData(scriptFileAt(p[0].intValue), nativeRunningFunction());
}
int32_t fileReadClonesData(ScriptVariable* p)
{
    return readClonesData(scriptFileAt(p[0].intValue), nativeRunningFunction());
}

const NativeBody kCloneDataBodies[] = {
    {"int fileWriteClonesData(int file)", fileWriteClonesData, nullptr, nullptr},
    {"int fileReadClonesData(int file)", fileReadClonesData, nullptr, nullptr},
};

}  // namespace

int32_t writeClonesData(ScriptFile* file, ScriptFunction* program)
{
    SceneContext* s = currentScene;
    if (!s || !file || !file->writing) return 0;
    const int32_t count = std::clamp(s->NBClones, 0, kSceneClones);
    RecordWriter w;
    w.bytes.reserve(4 + size_t(count) * kCloneDataRecordBytes);
    w.put(count);
    for (int32_t n = 0; n < count; n++) putClone(w, s->clones[n], program);
    return scriptFileWriteBytes(file, w.bytes.data(), int64_t(w.bytes.size())) ? 1 : 0;
}

int32_t readClonesData(ScriptFile* file, ScriptFunction* program)
{
    SceneContext* s = currentScene;
    if (!s || !file || file->writing) return 0;
    resetAllCloneSlots(s);
    RecordReader r{file};
    int32_t count = 0;
    r.get(&count);
    if (!r.ok) return 0;
    if (count < 0 || count > kSceneClones) {
        fprintf(stderr, "clone data: the file holds %d clones, outside 0 to %d; nothing read\n", count, kSceneClones);
        return 0;
    }
    int32_t read = 0;
    for (; read < count; read++) {
        // Each record is read into a copy of the reset slot and kept only whole.
        CloneSlot c = s->clones[read];
        c.pivotMatrices = nullptr;
        c.pivotMatrixCount = 0;
        if (!getClone(r, &c, program)) {
            delete[] c.pivotMatrices;
            fprintf(stderr, "clone data: the file ends inside clone %d; the %d clones before it stay\n", read, read);
            break;
        }
        s->clones[read] = c;
    }
    s->NBClones = read;
    return read;
}

const NativeFamily cloneDataNativeFamily = {"natives/clone_data.cpp", kCloneDataBodies,
                                            (int)(sizeof(kCloneDataBodies) / sizeof(kCloneDataBodies[0]))};
