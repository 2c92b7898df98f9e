// Fuzzes the generation-command interpreter: every input is a few lines run
// against a small fixture scene (world cubes and a sphere, an added object,
// a bank object), which is rebuilt for each input. No line may write past a
// table, a word or a mesh, whatever it says.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mesh/mesh_generators.h"
#include "tests/procgen/duzazedov_harness.h"

namespace {

constexpr int kLinesPerInput = 12;

void buildFixture()
{
    using namespace duzazedov_harness;
    SceneContext* scene = resetScene(0);
    runLines(
        "ADD CUBE 1 2 1\nADD SPHERE 1 6\nTPOSX ++\nADD CUBE 2 1 1\nSET EXTERIOR\nDUPLICATE\nCONVERT_TO_ADDED\n"
        "ADD PRISM 1 1\n",
        scene);
    MeshObject* bank = newMeshObject();
    buildBoxMesh(bank, 1, 1, 1);
    *objectBankSlot(1) = bank;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    buildFixture();
    std::string line;
    int lines = 0;
    for (size_t i = 0; i <= size && lines < kLinesPerInput; ++i) {
        if (i < size && data[i] != '\n') {
            if (data[i]) line += static_cast<char>(data[i]);
            continue;
        }
        duzazedov_harness::run(line);
        line.clear();
        ++lines;
    }
    return 0;
}
