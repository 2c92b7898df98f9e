// Generation-command lines drive the selection the buffer refresh reads: an
// added object they select is drawn without red, one they leave out is not.
#include <gtest/gtest.h>

#include "engine/between_frames.h"
#include "tests/procgen/duzazedov_harness.h"

namespace {

using namespace duzazedov_harness;

TEST(GenerationSelectionLines, SelectedAddedObjectsAreTheOnesTheRefreshTints)
{
    SceneContext* scene = resetScene();
    for (const char* name : {"KEEP", "DROP"}) {
        MeshObject* o = newMeshObject();
        std::snprintf(o->name, kMeshNameSize, "%s", name);
        appendSceneAddedObject(scene, o);
    }
    struct Row {
        const char* line;
        bool first, second;
    };
    const Row rows[] = {
        {"ALLADDED", true, true},
        {"SELECTADDEDBYNAMES DROP", true, false},
        {"INVSELECTION", false, true},
        {"TOGGLE ADDED", false, false},  // the world table active: no added object holds
        {"SETSEL ADDED", false, false},
        {"ALLWORLD", false, false},
    };
    for (const Row& r : rows) {
        run(r.line);
        EXPECT_EQ(generationSelectionHolds(0), r.first) << r.line;
        EXPECT_EQ(generationSelectionHolds(1), r.second) << r.line;
    }
    resetScene();
}

}  // namespace
