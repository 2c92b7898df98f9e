// The clone-data reader over arbitrary bytes, into a scene whose world
// object 0 has a three-node bone tree (so pivot blocks grow to the tree) and
// a program of a few functions (so callback positions both resolve and fall
// past the list). The reader bounds every count by the bytes left and checks
// every table number it restores, so nothing may read or write outside the
// input or the clone table, and nothing may leak across runs.
#include <cstddef>
#include <cstdint>

#include "base/asset_file.h"
#include "fuzz/fuzz_script_program.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "natives/clone_data.h"
#include "scene/scene_context.h"

namespace {

const char* const kProgram =
    "int n;\nvoid HOOK()\n{\nn = n + 1;\n}\nvoid OPEN()\n{\n}\nvoid LOOP()\n{\n}\nvoid CLOSE()\n{\n}\n";

ScriptFunction* program()
{
    static ScriptFunction* loop = compileFuzzProgram(kProgram);
    return loop;
}

SceneContext* scene()
{
    static SceneContext* s = [] {
        SceneContext* made = newSceneContext();
        MeshObject* w = newMeshObject();
        made->worldObjects[made->worldCount++] = w;
        BoneTree* tree = newBoneTree();
        tree->root = newBoneNode(nullptr, 0);
        for (int id = 1; id < 3; id++) {
            BoneNode* node = newBoneNode(tree->root, id);
            addBoneChild(tree->root, node);
        }
        made->worldBoneTrees[0] = tree;
        return made;
    }();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1 << 20)) return 0;
    ScriptFunction* loop = program();
    SceneContext* s = scene();
    if (!loop || !s) return 0;
    currentScene = s;
    ScriptFile file{};
    assetFileOpenMemory(&file.asset, data, (int)size);
    readClonesData(&file, loop);
    resetAllCloneSlots(s);  // frees what the read allocated
    return 0;
}
