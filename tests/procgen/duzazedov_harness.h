// The generation-command harness: a clean main scene and modelling state
// with the random table rewound and the left shift key pinned, lines run
// from a text or a file, and a canonical dump of every object (table, index,
// name, kind, option bits, position, rotation, counts, world bounds and a
// hash of the rounded positions and texture coordinates). The golden cases
// of every generation-command test compare such dumps.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/random_table.h"
#include "mesh/mesh_generators.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "platform/key_input.h"
#include "procgen/duzazedov_interpreter.h"
#include "procgen/metaballs.h"
#include "procgen/modelling_state.h"
#include "procgen/placement_generators.h"
#include "scene/scene_context.h"

namespace duzazedov_harness {

inline void clearTable(MeshObject** objects, int32_t* count, int capacity)
{
    for (int n = 0; n < capacity; ++n) {
        deleteMeshObject(objects[n]);
        objects[n] = nullptr;
    }
    *count = 0;
}

// The main scene emptied and every piece of state the commands read set to
// its start value; shift pinned to `shift`.
inline SceneContext* resetScene(int shift = 0)
{
    SceneContext* s = &mainScene;
    clearTable(s->worldObjects, &s->worldCount, kSceneWorldObjects);
    clearTable(s->addedObjects, &s->addedCount, kSceneAddedObjects);
    s->currentObject = s->secondObject = 0;
    s->faceMarksSet = s->vertexMarksSet = 0;
    s->sceneId = 7;
    std::memset(s->addedPartFlags, 0, sizeof s->addedPartFlags);
    std::memset(s->package.smoothing, 0, sizeof s->package.smoothing);
    duzAzedovAddedMode = duzAzedovSelectionMode = 0;
    clearDuzAzedovSelection();
    resetDuzAzedovStyle();
    ghostSwitch = 1;
    metaballsChanged = 0;
    for (MeshObject*& bank : objectBank) {  // banks 1 to 4 and the replicate object
        deleteMeshObject(bank);
        bank = nullptr;
    }
    bankSlot = 0;
    fractalSettings = {3, 10, 66, 0};
    populatedSettings = {66, 8, 10, 0};
    shapePointsClear(&shapePoints);
    shapePointsBackupCount = 0;
    duzAzedovCleanLines();
    resetTableRandom();
    KeyTable[kKeyLeftShift] = shift;
    return s;
}

// Appends a box of side `size` named `name` at `at` to the scene's world or
// added table.
inline MeshObject* appendBox(SceneContext* scene, const char* name, float size, Vector3 at, bool added)
{
    MeshObject* o = newMeshObject();
    buildBoxMesh(o, size, size, size);
    std::snprintf(o->name, kMeshNameSize, "%s", name);
    o->position = at;
    if (added) appendSceneAddedObject(scene, o);
    else appendSceneWorldObject(scene, o);
    return o;
}

// Runs one line; the results of many.
inline bool run(const std::string& text, SceneContext* scene = &mainScene)
{
    std::vector<char> line(text.begin(), text.end());
    line.push_back(0);
    return runDuzAzedovLine(line.data(), scene);
}

inline std::vector<bool> runLines(const std::string& text, SceneContext* scene = &mainScene)
{
    std::vector<bool> results;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) results.push_back(run(line, scene));
    }
    return results;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// FNV-1a over the positions and texture coordinates rounded to 1/1000.
inline uint32_t geometryHash(const MeshObject* o)
{
    uint32_t h = 2166136261u;
    auto mix = [&](float f) {
        const int32_t q = static_cast<int32_t>(std::lround(static_cast<double>(f) * 1000.0));
        for (int k = 0; k < 4; ++k) {
            h ^= static_cast<uint8_t>(q >> (8 * k));
            h *= 16777619u;
        }
    };
    for (int i = 0; i < o->vertexCount; ++i) {
        const MeshVertex& v = o->vertices[i];
        mix(v.pos.x);
        mix(v.pos.y);
        mix(v.pos.z);
        mix(v.uv.x);
        mix(v.uv.y);
    }
    for (int i = 0; i < o->faceCount; ++i) {
        for (int k = 0; k < 3; ++k) mix(static_cast<float>(o->faces[i].v[k]));
    }
    return h;
}

inline std::string fmt(float f)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", std::fabs(f) < 0.0005f ? 0.0f : f);
    return b;
}

inline std::string dumpObject(const char* table, int n, MeshObject* o)
{
    computeObjectWorldVertices(o);
    Vector3 lo = {0, 0, 0}, hi = {0, 0, 0};
    for (int i = 0; i < o->vertexCount; ++i) {
        const Vector3& w = o->vertices[i].world;
        if (i == 0) lo = hi = w;
        lo = {std::fmin(lo.x, w.x), std::fmin(lo.y, w.y), std::fmin(lo.z, w.z)};
        hi = {std::fmax(hi.x, w.x), std::fmax(hi.y, w.y), std::fmax(hi.z, w.z)};
    }
    char hash[16];
    std::snprintf(hash, sizeof hash, "%08x", geometryHash(o));
    std::string s =
        std::string(table) + " " + std::to_string(n) + " name=\"" + o->name + "\" kind=" + std::to_string(o->kind) +
        " opt=" + std::to_string(o->drawFlags) + " pos=(" + fmt(o->position.x) + "," + fmt(o->position.y) + "," +
        fmt(o->position.z) + ") rot=(" + fmt(o->rotation.x) + "," + fmt(o->rotation.y) + "," + fmt(o->rotation.z) +
        ") v=" + std::to_string(o->vertexCount) + " f=" + std::to_string(o->faceCount) + " box=(" + fmt(lo.x) + "," +
        fmt(lo.y) + "," + fmt(lo.z) + ")-(" + fmt(hi.x) + "," + fmt(hi.y) + "," + fmt(hi.z) + ") hash=" + hash + "\n";
    return s;
}

inline std::string dumpScene(SceneContext* s = &mainScene)
{
    std::string out;
    for (int n = 0; n < s->worldCount; ++n) {
        if (s->worldObjects[n]) out += dumpObject("world", n, s->worldObjects[n]);
    }
    for (int n = 0; n < s->addedCount; ++n) {
        if (s->addedObjects[n]) out += dumpObject("added", n, s->addedObjects[n]);
    }
    return out;
}

}  // namespace duzazedov_harness
