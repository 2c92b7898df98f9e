// The package writer's sections that come from a render device, on a real
// GL device: the lights of the device's light table, the demo scene's light
// (present only when a device exists), and the lightmaps of the device's
// atlas in layouts 3 and 5. Each package is walked by the independent
// inspector, loaded into a scene with the device and written again.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "assets/package_files.h"
#include "assets/png_image.h"
#include "mesh/mesh_object.h"
#include "package/object_decode.h"
#include "package/package_demo_geometry.h"
#include "package/package_lightmaps.h"
#include "package/package_vegetals.h"
#include "package/package_writer.h"
#include "package_test_support.h"
#include "render/device/lightmap_atlas.h"
#include "render/device/render_device.h"
#include "render/device/texture_preparation.h"
#include "scene/scene_passes.h"
#include "scene/texture_slots.h"
#include "tests/render/device/gl_context.h"

using packagetest::dumpOf;
using packagetest::hasLine;
using packagetest::inspectPackage;
using packagetest::readFile;

namespace {

struct PackageWriterDevice : GlTest {
    std::unique_ptr<RenderDevice> device = std::make_unique<RenderDevice>();
    packagetest::LoadedScenePtr scene = packagetest::makeLoadedScene();
    std::vector<packagetest::LoadedScenePtr> loaded;
    std::string dir;

    void SetUp() override
    {
        GlTest::SetUp();
        packagetest::resetProcessValues();
        setPackageLoadLog(nullptr);
        setObjectDecodeWorkers(2);
        scene->device = device.get();
        device->options[68] = {8192, 1};  // the maximum side after device set-up
        fillToneCurveTable();
        dir = packagetest::makeTestFolder("kru_writer_device_");
    }
    void TearDown() override
    {
        for (auto& s : loaded) {
            releaseSceneObjects(s.get());
            s->device = nullptr;
        }
        loaded.clear();
        releaseSceneObjects(scene.get());
        releasePackageMeshes(scene.get());
        freeLightmapAtlas(device.get());
        freeTextureManager(device->sceneManager);
        scene->device = nullptr;
        setPackageLoadLog(stderr);
        packagetest::resetProcessValues();
        std::system(("rm -rf \"" + dir + "\"").c_str());
    }
    std::string path(const std::string& name) const { return dir + "/" + name; }

    // A new scene on the device, loaded from the file.
    SceneContext* load(const std::string& name, uint32_t flags = 0)
    {
        loaded.push_back(packagetest::makeLoadedScene());
        SceneContext* s = loaded.back().get();
        s->device = device.get();
        EXPECT_NE(loadScenePackage(s, path(name).c_str(), flags), kPackageLoadFailed) << name;
        return s;
    }

    // Loads a.pak, writes b.pak, loads it, writes c.pak: b and c are the
    // same bytes and the two loads dump the same scene. Returns the first load.
    SceneContext* roundTrip(uint32_t options, uint8_t request, uint32_t flags = 0, uint8_t compression = 0)
    {
        SceneContext* first = load("a.pak", flags);
        const std::string firstDump = dumpOf(first);
        EXPECT_TRUE(writeScenePackage(first, path("b.pak").c_str(), request, 0, compression, options));
        SceneContext* second = load("b.pak", flags);
        EXPECT_TRUE(writeScenePackage(second, path("c.pak").c_str(), request, 0, compression, options));
        EXPECT_EQ(readFile(path("b.pak")), readFile(path("c.pak")));
        EXPECT_EQ(firstDump, dumpOf(second));
        return first;
    }
};

// Two lights of the device's table: stored in layout 5 (44 bytes each),
// loaded back onto the device with their position, range, colour,
// attenuation, enabled flag and interior penumbra.
TEST_F(PackageWriterDevice, LightsOfTheDevice)
{
    setPointLight(device.get(), 0, {1.0f, 2.0f, 3.0f}, 1.0f, 0.5f, 0.25f, 3.0f, 40.0f);
    setPointLight(device.get(), 1, {-4.0f, 0.0f, 9.0f}, 0.1f, 0.2f, 0.3f, 7.0f, 12.5f);
    device->lights[0].enabled = 0;
    device->lights[1].enabled = 1;
    enableLight(device.get(), 1);
    device->lightCount = 2;
    scene->interiorPenumbra[0] = 0.5f;
    scene->interiorPenumbra[1] = 0.125f;
    ASSERT_TRUE(writeScenePackage(scene.get(), path("a.pak").c_str(), 0, 0, 0, 0x2));
    std::string printed;
    ASSERT_EQ(inspectPackage(path("a.pak"), &printed), 0) << printed;
    EXPECT_TRUE(hasLine(printed, "lights 2")) << printed;
    const LightRecord saved[2] = {device->lights[0], device->lights[1]};
    for (LightRecord& light : device->lights) light = LightRecord{};
    device->lightCount = 0;
    SceneContext* first = roundTrip(0x2, 0);
    EXPECT_EQ(first->lightCount, 2);
    EXPECT_EQ(device->lightCount, 2);
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(k);
        const LightRecord& got = device->lights[k];
        EXPECT_EQ(got.position.z, saved[k].position.z);
        EXPECT_EQ(got.range, saved[k].range);
        for (int c = 0; c < 3; c++) EXPECT_EQ(got.colour[c], saved[k].colour[c]);
        EXPECT_EQ(got.attenuation, saved[k].attenuation);
        EXPECT_EQ(got.enabled, saved[k].enabled);
        EXPECT_EQ(first->interiorPenumbra[k], scene->interiorPenumbra[k]);
    }
}

// The demo scene of kru-pack --demo-geometry: with a device its light is
// on the device and in the package, without one the package has none.
TEST_F(PackageWriterDevice, DemoSceneLightWhenADeviceExists)
{
    ASSERT_TRUE(addPackageDemoGeometry(scene.get()));
    EXPECT_EQ(device->lightCount, 1);
    ASSERT_TRUE(writeScenePackage(scene.get(), path("a.pak").c_str(), 0, 0, 0, 0x2));
    std::string printed;
    ASSERT_EQ(inspectPackage(path("a.pak"), &printed), 0) << printed;
    EXPECT_TRUE(hasLine(printed, "lights 1")) << printed;
    EXPECT_TRUE(hasLine(printed, "world 0 'FLOOR' vertices=8 faces=12")) << printed;
    EXPECT_TRUE(hasLine(printed, "world 1 'CUBE' vertices=8 faces=12")) << printed;
    device->lightCount = 0;
    SceneContext* first = roundTrip(0x2, 0);
    EXPECT_EQ(first->lightCount, 1);
    EXPECT_EQ(device->lightCount, 1);
    EXPECT_EQ(device->lights[0].position.y, 6.0f);
    EXPECT_EQ(device->lights[0].range, 30.0f);
    EXPECT_EQ(device->lights[0].enabled, 1);
    ASSERT_EQ(first->worldCount, 2);
    EXPECT_EQ(first->worldObjects[1]->faceCount, 12);

    packagetest::LoadedScenePtr headless = packagetest::makeLoadedScene();
    ASSERT_TRUE(addPackageDemoGeometry(headless.get()));
    ASSERT_TRUE(writeScenePackage(headless.get(), path("headless.pak").c_str(), 0, 0, 0, 0x2));
    ASSERT_EQ(inspectPackage(path("headless.pak"), &printed), 0) << printed;
    EXPECT_TRUE(hasLine(printed, "lights 0")) << printed;
}

std::vector<uint8_t> tilePixels(int side, int seed)
{
    std::vector<uint8_t> rgba(size_t(side) * side * 4);
    for (size_t k = 0; k < rgba.size(); k++) rgba[k] = uint8_t((k * 13 + size_t(seed) * 31) & 0xff);
    for (size_t k = 3; k < rgba.size(); k += 4) rgba[k] = 255;
    return rgba;
}

// A world object with its precalculation mesh whose faces name lightmap
// entry 8 (the reader's layout 5 with nine entries or more uploads entries
// 0 to 7 and those the faces name).
void addLitRoom(SceneContext* s)
{
    for (MeshObject** slot : {&s->worldObjects[0], &s->worldWorkMeshes[0]}) {
        MeshObject* o = newMeshObject();
        std::snprintf(o->name, sizeof o->name, "ROOM");
        MeshObject_allocate(o, 4, 2);
        for (int i = 0; i < 4; i++) {
            o->vertices[i].pos = {float(i & 1), float(i >> 1), 0.0f};
            o->vertices[i].uv2 = {0.25f * float(i), 0.5f};
        }
        const int faces[2][3] = {{0, 1, 2}, {1, 3, 2}};
        for (int f = 0; f < 2; f++) {
            for (int k = 0; k < 3; k++) o->faces[f].v[k] = faces[f][k];
            o->faces[f].group = o->faces[f].aux = 8;
        }
        *slot = o;
    }
    s->worldCount = 1;
}

struct LightmapCase {
    uint32_t options;
    uint8_t compression;
    int layout;  // header int 304
};

class PackageWriterLightmaps : public PackageWriterDevice, public ::testing::WithParamInterface<LightmapCase> {};

// Nine tiles of sizes 4, 2 and 1 in the device's atlas (cell side 16): the
// package holds them in the layout the options choose, and a load puts the
// same pixels into the atlas again.
TEST_P(PackageWriterLightmaps, TilesComeBack)
{
    const LightmapCase c = GetParam();
    setLightmapCellSize(16);
    scene->lightmapPageSize = 16;
    setLightmapPageParameters(scene.get());
    addLitRoom(scene.get());
    const int sizes[9] = {4, 4, 2, 1, 4, 2, 1, 1, 2};
    std::vector<std::vector<uint8_t>> pixels;
    for (int e = 0; e < 9; e++) {
        int index = e == 0 ? 0 : allocateLightmapTile(device.get(), sizes[e]);
        ASSERT_EQ(index, e);
        pixels.push_back(tilePixels(sizes[e] * 16 / 4, e));
        updateLightmapTile(device.get(), index, pixels.back().data());
    }
    ASSERT_TRUE(writeScenePackage(scene.get(), path("a.pak").c_str(), 1, 0, c.compression, c.options));
    EXPECT_EQ(scene->header[300], 3);
    EXPECT_EQ(scene->header[304], c.layout);
    std::string printed;
    ASSERT_EQ(inspectPackage(path("a.pak"), &printed), 0) << printed;
    EXPECT_TRUE(hasLine(printed, "lightmaps 9 side=16")) << printed;
    freeLightmapAtlas(device.get());
    // The load keeps its precalculation meshes (flag 0x80000; no textures
    // here), so that the second write names the same entries.
    SceneContext* first = roundTrip(c.options, 1, kLoadDeferTextures, c.compression);
    const LightmapLoadReport& report = lastLightmapLoadReport();
    EXPECT_EQ(report.entries, 9);
    if (!(c.options & kWriteDirectObjects)) {  // the direct form's meshes are read and dropped
        ASSERT_NE(first->worldWorkMeshes[0], nullptr);
        EXPECT_EQ(first->worldWorkMeshes[0]->faces[1].aux, 8);
    }
    const LightmapTileList* tiles = device->lightmapAtlas.tiles;
    ASSERT_EQ(tiles->count, 9);
    int e = 0;
    for (const LightmapTile* tile = tiles->head; tile; tile = tile->next, e++) {
        SCOPED_TRACE(e);
        EXPECT_EQ(tile->width, sizes[e]);
        ASSERT_NE(tile->copy, nullptr);
        const int side = sizes[e] * 16 / 4;
        for (int p = 0; p < side * side; p++)
            for (int k = 0; k < 3; k++) ASSERT_EQ(tile->copy[p * 4 + k], pixels[size_t(e)][size_t(p * 4 + k)]) << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PackageWriterLightmaps,
                         ::testing::Values(LightmapCase{0x2, 0, 5}, LightmapCase{0x2, 1, 3}, LightmapCase{0x42, 0, 3},
                                           LightmapCase{0x82, 0, 3}, LightmapCase{0x1002, 0, 5},
                                           LightmapCase{0x1042, 0, 3}, LightmapCase{0x22, 1, 3}));

// Option 0x8 writes the precalculation without lightmaps; so does a device
// whose atlas holds no tile.
TEST_F(PackageWriterDevice, NoLightmapsUnderOption8OrAnEmptyAtlas)
{
    setLightmapCellSize(16);
    setLightmapPageParameters(scene.get());
    addLitRoom(scene.get());
    ASSERT_TRUE(writeScenePackage(scene.get(), path("a.pak").c_str(), 1, 0, 0, 0xA));
    EXPECT_EQ(scene->header[300], 3);
    EXPECT_EQ(scene->header[304], 0);
    EXPECT_EQ(inspectPackage(path("a.pak")), 0);
    freeLightmapAtlas(device.get());
    ASSERT_TRUE(writeScenePackage(scene.get(), path("b.pak").c_str(), 1, 0, 0, 0x2));
    EXPECT_EQ(scene->header[304], 0);
    EXPECT_EQ(inspectPackage(path("b.pak")), 0);
}

uint8_t* heapCopy(const void* bytes, size_t n)
{
    auto* p = static_cast<uint8_t*>(std::malloc(n));
    std::memcpy(p, bytes, n);
    return p;
}

class EveryOption : public PackageWriterDevice, public ::testing::WithParamInterface<uint32_t> {};

// A scene with every section this writer's lighting and plant parts write,
// and objects, a textured slot with its bump map, a script and a stored
// file, written under each option on its own: the inspector walks every
// section, every block inflating with its Adler-32 checked and the trailer
// ending at the end of the file; load, save, load, save gives the same file.
TEST_P(EveryOption, InspectorWalksTheWholeFile)
{
    const uint32_t options = GetParam();
    SceneContext* s = scene.get();
    const char script[] = "int OPEN() { return 0; }\nint LOOP() { return 0; }\n";
    s->scriptTexts[0] = reinterpret_cast<char*>(heapCopy(script, sizeof script));
    ASSERT_TRUE(packageFilesAdd(&s->packageFiles, "notes.txt", "stored", 6));
    ASSERT_TRUE(addPackageDemoGeometry(s));
    MeshObject* precalc = MeshObject_duplicate(s->worldObjects[0]);
    for (int f = 0; f < precalc->faceCount; f++) precalc->faces[f].group = precalc->faces[f].aux = 3;
    s->worldWorkMeshes[0] = precalc;
    MeshObject* chair = MeshObject_duplicate(s->worldObjects[1]);
    std::snprintf(chair->name, sizeof chair->name, "CHAIR");
    chair->kind = kMeshKindPlain;
    s->addedObjects[0] = chair;
    s->addedCount = 1;
    for (int p = 0; p < 2; p++) {
        auto* d = static_cast<VegetalDescription*>(std::calloc(1, sizeof(VegetalDescription)));
        d->kind = 3 + p;
        d->position = {float(p), 0.0f, 4.0f};
        s->plantDescriptions[p] = d;
    }
    s->plantCount = 2;
    std::vector<uint8_t> rgba(8 * 8 * 4);
    for (size_t k = 0; k < rgba.size(); k++) rgba[k] = uint8_t(k * 5);
    ImageBuffer image;
    image.pixels = rgba.data();
    image.width = image.height = 8;
    std::vector<uint8_t> png(pngEncodedBound(8, 8, 4));
    size_t pngSize = 0;
    ASSERT_EQ(encodePNGMemoryRgba(&image, 0, png.data(), png.size(), &pngSize), 0);
    TextureSlot& texture = s->textureTables.textures[0];
    texture.inUse = 1;
    texture.pixels = heapCopy(rgba.data(), rgba.size());
    texture.width = texture.height = 8;
    texture.alphaPercent = 100;
    texture.storedBytes = heapCopy(png.data(), pngSize);
    texture.storedSize = int32_t(pngSize);
    TextureSlot& bump = s->textureTables.bumps[0];
    bump.inUse = 1;
    bump.pixels = static_cast<uint8_t*>(std::calloc(32 * 32, 1));
    bump.width = bump.height = 32;
    setLightmapCellSize(16);
    setLightmapPageParameters(s);
    for (int e = 0; e < 4; e++) {
        int index = e == 0 ? 0 : allocateLightmapTile(device.get(), e == 3 ? 1 : 4);
        ASSERT_EQ(index, e);
        std::vector<uint8_t> pixels = tilePixels(e == 3 ? 4 : 16, e);
        updateLightmapTile(device.get(), index, pixels.data());
    }
    ASSERT_TRUE(writeScenePackage(s, path("a.pak").c_str(), 1, 0, 1, options));
    std::string printed;
    ASSERT_EQ(inspectPackage(path("a.pak"), &printed), 0) << printed;
    for (const char* line : {"plants 2", "precalc 2", "lightmaps 4 side=16", "world-objects 2", "added-objects 1",
                             "lights 1", "textures 1", "bumps 1", "files 1"})
        EXPECT_TRUE(hasLine(printed, line)) << line << "\n" << printed;
    EXPECT_NE(printed.find("end offset="), std::string::npos);

    SceneContext* first = load("a.pak");
    ASSERT_TRUE(writeScenePackage(first, path("b.pak").c_str(), 1, 0, 1, options));
    ASSERT_EQ(inspectPackage(path("b.pak"), &printed), 0) << printed;
    SceneContext* second = load("b.pak");
    ASSERT_TRUE(writeScenePackage(second, path("c.pak").c_str(), 1, 0, 1, options));
    EXPECT_EQ(readFile(path("b.pak")), readFile(path("c.pak")));
    for (SceneContext* l : {first, second}) {
        for (auto* table : {&l->textureTables.textures, &l->textureTables.bumps})
            for (TextureSlot& slot : *table)
                for (uint8_t** p : {&slot.pixels, &slot.lowPixels, &slot.storedBytes, &slot.storedBytes2})
                    std::free(std::exchange(*p, nullptr));
    }
    for (auto* table : {&s->textureTables.textures, &s->textureTables.bumps})
        for (TextureSlot& slot : *table)
            for (uint8_t** p : {&slot.pixels, &slot.lowPixels, &slot.storedBytes, &slot.storedBytes2})
                std::free(std::exchange(*p, nullptr));
}

INSTANTIATE_TEST_SUITE_P(Options, EveryOption, ::testing::Values(0x0u, 0x20u, 0x40u, 0x80u, 0x100u, 0x800u, 0x1000u));

}  // namespace
