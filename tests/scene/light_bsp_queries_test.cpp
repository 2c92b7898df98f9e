// The script's lit-point questions over the scene's light trees.
#include "scene/light_bsp_queries.h"

#include <gtest/gtest.h>

#include "physics/light_bsp.h"
#include "scene/scene_context.h"

namespace {

// A tree of one polygon: the plane y = 0 facing +y, the shadow above.
void addFloorPlane(LightBsp* bsp)
{
    ShadowPolygonList polygons;
    PayloadList_construct(&polygons);
    ShadowPolygon* p = appendShadowPolygon(&polygons, {0, 1, 0}, {0, 0, 0}, 0);
    triangleListAppend(&p->triangles, {{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}});
    ASSERT_TRUE(addShadowTree(bsp, &polygons));
    freeShadowPolygons(&polygons);
}

TEST(LightBspQuery, SceneLightNumbers)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    EXPECT_EQ(getBSPDayLight(scene.get(), {0, 1, 0}), 0);  // no day-light tree
    scene->dayLightBsp = newLightBsp();
    EXPECT_EQ(getBSPDayLight(scene.get(), {0, 1, 0}), 1);
    addFloorPlane(scene->dayLightBsp);
    EXPECT_EQ(getBSPDayLight(scene.get(), {0, 1, 0}), 0);

    scene->lightCount = 400;
    scene->lightBsps[7] = newLightBsp();
    addFloorPlane(scene->lightBsps[7]);
    EXPECT_EQ(getBSPLight(scene.get(), 7, {0, 1, 0}), 0);
    EXPECT_EQ(getBSPLight(scene.get(), 7, {0, -1, 0}), 1);
    EXPECT_EQ(getBSPLight(scene.get(), 300, {0, 1, 0}), 0);   // a light without a tree
    EXPECT_EQ(getBSPLight(scene.get(), 400, {0, 1, 0}), -1);  // not below the light count
    EXPECT_EQ(getBSPLight(scene.get(), -1, {0, 1, 0}), -1);
    scene->lightCount = 5000;  // a count past the table: the table still bounds the number
    EXPECT_EQ(getBSPLight(scene.get(), 1024, {0, 1, 0}), -1);
    EXPECT_EQ(getBSPLight(scene.get(), 1023, {0, 1, 0}), 0);
    EXPECT_EQ(getBSPLight(nullptr, 7, {0, 1, 0}), -1);
    deleteLightBsp(scene->dayLightBsp);
    deleteLightBsp(scene->lightBsps[7]);
}

}  // namespace
