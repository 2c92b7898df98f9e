// A package written with a world precalculation block and no stored
// lightmaps is lit while it loads, with the precalculation services the
// engine installs: every face names its patch's entries, numbered eight per
// patch from entry 8 in object order, the world objects have their
// neighbour lists, and the load says nothing about missing lighting.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "package/closing_passes.h"
#include "package/package_objects.h"
#include "package/package_pools.h"
#include "package/package_reader.h"
#include "package/package_writer.h"
#include "renderers/world_lighting.h"
#include "renderers/world_neighbours.h"
#include "scene/scene_clear.h"
#include "world_fixtures.h"

namespace {

// A scene whose loaded meshes and slots go with it.
struct LoadedSceneDeleter {
    void operator()(SceneContext* scene) const
    {
        releasePackageMeshes(scene);
        clearScene(scene, 1);
        SceneContextDeleter()(scene);
    }
};
using LoadedScenePtr = std::unique_ptr<SceneContext, LoadedSceneDeleter>;
LoadedScenePtr makeLoadedScene() { return LoadedScenePtr(newSceneContext()); }

TEST(WorldLightingLoad, APrecalculationBlockIsLitAtLoad)
{
    // As engine/precalc_services.cpp installs them at start-up.
    PackageClosingServices services{};
    services.buildWorldNeighbours = buildWorldNeighbours;
    services.prepareObjectEdges = prepareObjectEdges;
    services.finishWorldLighting = finishWorldLighting;
    setPackageClosingServices(services);
    setPrecalcWorldObjectRoutine(precalcWorldObjectLightingWorker);

    char folder[] = "/tmp/kru_world_lighting_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    const std::string path = dir + "/lit.pak";
    {
        LoadedScenePtr source = makeLoadedScene();
        fixtures::setWorld(source.get(),
                           {fixtures::makeBox({0, 0, 0}, {4, 3, 4}, 2), fixtures::makeBox({4, 0, 0}, {6, 1, 1}),
                            fixtures::makeBox({20, 0, 0}, {21, 1, 1}, 1)});
        ASSERT_TRUE(writeScenePackage(source.get(), path.c_str(), 1, 0, 0, 0x2));  // no device: no lightmaps stored
    }
    LoadedScenePtr scene = makeLoadedScene();
    testing::internal::CaptureStderr();
    ASSERT_NE(loadScenePackage(scene.get(), path.c_str(), 0), kPackageLoadFailed);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("needs lighting computed at load"), std::string::npos) << said;
    EXPECT_EQ(said.find("no lighting routine"), std::string::npos) << said;
    ASSERT_EQ(scene->worldCount, 3);
    int entry = 8;
    for (int w = 0; w < 3; w++) {
        const MeshObject* o = scene->worldObjects[w];
        ASSERT_NE(o, nullptr);
        int patches = 0;
        for (int f = 0; f < o->faceCount; f++) patches = std::max(patches, int(o->faces[f].tag));
        EXPECT_EQ(patches, 6) << w;  // a box: six flat sides
        for (int f = 0; f < o->faceCount; f++) {
            EXPECT_EQ(o->faces[f].group, entry + 8 * (o->faces[f].tag - 1)) << w << " " << f;
            EXPECT_EQ(o->faces[f].aux, o->faces[f].group + 1);
        }
        entry += 8 * patches;
        EXPECT_EQ(scene->worldPendingTiles[w].head, nullptr);
    }
    EXPECT_EQ(scene->lightmapPageCount, entry);
    // The touching box and the shell are neighbours; the far kind-1 box has none.
    EXPECT_EQ(scene->worldNeighbours[1].count, 1);
    EXPECT_EQ(scene->worldNeighbours[1].neighbour[0], 0);
    EXPECT_EQ(scene->worldNeighbours[2].count, 0);

    setPrecalcWorldObjectRoutine(nullptr);
    setPackageClosingServices(PackageClosingServices{});
    std::system(("rm -rf \"" + dir + "\"").c_str());
}

}  // namespace
