// The package writer's plants, world precalculation and lightmap sections
// without a render device: scenes written under the object encodings,
// walked by the independent inspector, loaded by the reader and written
// again (the second and third files identical, the two loads' dumps equal);
// lightmap entries converted for any side.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/block_codec.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "package/object_decode.h"
#include "package/package_header.h"
#include "package/package_vegetals.h"
#include "package/package_writer.h"
#include "package/package_writer_parts.h"
#include "package_test_support.h"

namespace {

using packagetest::dumpOf;
using packagetest::hasLine;
using packagetest::inspectPackage;
using packagetest::readFile;

VegetalDescription* makePlant(int kind, float shift)
{
    auto* d = static_cast<VegetalDescription*>(std::calloc(1, sizeof(VegetalDescription)));
    d->kind = kind;
    for (int i = 0; i < 9; i++) d->parameters[i] = float(i) * 0.5f + shift;
    for (int i = 0; i < 10; i++) d->textures[i] = kind * 10 + i;
    d->value10 = float(kind + 2);  // stored as the reader keeps it: a whole number
    for (int i = 0; i < 7; i++) d->values11to17[i] = 0.25f * float(i) - shift;
    d->position = {shift, 1.0f, -2.5f};
    d->variant = kind % 3;
    return d;
}

// Multiples of 1/4 inside the bounds: stored exactly by every encoding but
// the quantised one.
MeshObject* makeMesh(const char* name, int vertices, int faces, float scale, int lightmapBase)
{
    MeshObject* o = newMeshObject();
    std::snprintf(o->name, sizeof o->name, "%s", name);
    MeshObject_allocate(o, vertices, faces);
    o->kind = kMeshKindExterior;
    for (int i = 0; i < vertices; i++) {
        MeshVertex& v = o->vertices[i];
        v.pos = {float(i % 4) * 0.25f * scale, float((i / 4) % 4) * 0.25f * scale, float(i % 3) * 0.5f};
        v.uv = {float(i % 5) * 0.25f, float(i % 2)};
        v.uv2 = {float(i % 3) * 0.125f, 1.0f - float(i % 4) * 0.25f};
    }
    for (int f = 0; f < faces; f++) {
        MeshFace& face = o->faces[f];
        for (int k = 0; k < 3; k++) face.v[k] = (f + k) % vertices;
        face.texture = int16_t(f % 7);
        face.ref = uint8_t(f % 4);
        face.extra = uint8_t(f % 16);
        face.tag = f % 8;
        face.group = lightmapBase + f;
        face.aux = lightmapBase + 2 * f;
    }
    o->position = {1.5f, -2.0f, 3.25f};
    o->rotation = {0.0f, 90.0f, 45.0f};
    return o;
}

// The closing passes of a load release the precalculation meshes unless
// the texture uploads are deferred (load flag 0x80000, which has nothing
// else to do in a scene without textures): the loads that look at the meshes
// keep them that way.
constexpr uint32_t kKeepPrecalc = kLoadDeferTextures;

class PackageLighting : public ::testing::Test {
protected:
    void SetUp() override
    {
        packagetest::resetProcessValues();
        dir = packagetest::makeTestFolder("kru_writer_lighting_");
        scene = packagetest::makeLoadedScene();
        setObjectDecodeWorkers(2);
    }
    void TearDown() override { std::system(("rm -rf \"" + dir + "\"").c_str()); }
    std::string path(const std::string& name) const { return dir + "/" + name; }

    // Writes the scene to a.pak, loads it, writes b.pak, loads that, writes
    // c.pak: b and c are identical and both loads dump the same scene. The
    // first load is left in `first`.
    void roundTrip(SceneContext* source, uint32_t options, uint8_t lightmapRequest, uint32_t loadFlags = 0)
    {
        ASSERT_TRUE(writeScenePackage(source, path("a.pak").c_str(), lightmapRequest, 0, 0, options));
        std::string printed;
        EXPECT_EQ(inspectPackage(path("a.pak"), &printed), 0) << printed;
        first = packagetest::makeLoadedScene();
        ASSERT_NE(loadScenePackage(first.get(), path("a.pak").c_str(), loadFlags), kPackageLoadFailed);
        ASSERT_TRUE(writeScenePackage(first.get(), path("b.pak").c_str(), lightmapRequest, 0, 0, options));
        EXPECT_EQ(inspectPackage(path("b.pak")), 0);
        second = packagetest::makeLoadedScene();
        ASSERT_NE(loadScenePackage(second.get(), path("b.pak").c_str(), loadFlags), kPackageLoadFailed);
        ASSERT_TRUE(writeScenePackage(second.get(), path("c.pak").c_str(), lightmapRequest, 0, 0, options));
        EXPECT_EQ(readFile(path("b.pak")), readFile(path("c.pak")));
        EXPECT_EQ(dumpOf(first.get()), dumpOf(second.get()));
    }

    std::string dir;
    packagetest::LoadedScenePtr scene, first, second;
};

void expectSamePlant(const VegetalDescription& got, const VegetalDescription& want)
{
    EXPECT_EQ(got.kind, want.kind);
    for (int i = 0; i < 9; i++) EXPECT_EQ(got.parameters[i], want.parameters[i]) << i;
    for (int i = 0; i < 10; i++) EXPECT_EQ(got.textures[i], want.textures[i]) << i;
    EXPECT_EQ(got.value10, want.value10);
    for (int i = 0; i < 7; i++) EXPECT_EQ(got.values11to17[i], want.values11to17[i]) << i;
    EXPECT_EQ(got.position.x, want.position.x);
    EXPECT_EQ(got.position.z, want.position.z);
    EXPECT_EQ(got.variant, want.variant);
}

class PlantOptions : public PackageLighting, public ::testing::WithParamInterface<uint32_t> {};

// Three plants, counted (as after a layout 1 or 2 load) or only described
// (a layout-3 load without a plant generator): header byte 329 is 3, the
// inspector walks the 128-byte entries, the reader keeps the descriptions.
TEST_P(PlantOptions, PlantsComeBack)
{
    const uint32_t options = GetParam();
    for (int counted : {3, 0}) {
        SCOPED_TRACE(counted);
        for (int p = 0; p < 3; p++) scene->plantDescriptions[p] = makePlant(p + 4, float(p));
        scene->plantCount = counted;
        roundTrip(scene.get(), options, 0);
        EXPECT_EQ(scene->header[329], 3);
        std::string printed;
        ASSERT_EQ(inspectPackage(path("a.pak"), &printed), 0);
        EXPECT_TRUE(hasLine(printed, "plants 3")) << printed;
        EXPECT_TRUE(hasLine(printed, "plant 2 kind=6")) << printed;
        for (int p = 0; p < 3; p++) {
            const auto* got = static_cast<const VegetalDescription*>(first->plantDescriptions[p]);
            ASSERT_NE(got, nullptr) << p;
            expectSamePlant(*got, *static_cast<const VegetalDescription*>(scene->plantDescriptions[p]));
        }
        EXPECT_EQ(first->plantDescriptions[3], nullptr);
        releaseVegetalDescriptions(scene.get());
    }
    // Option 0x1 writes no plants.
    scene->plantDescriptions[0] = makePlant(1, 0.0f);
    scene->plantCount = 1;
    ASSERT_TRUE(writeScenePackage(scene.get(), path("none.pak").c_str(), 0, 0, 0, options | kWriteNoObjects));
    EXPECT_EQ(scene->header[329], 0);
    EXPECT_EQ(inspectPackage(path("none.pak")), 0);
}

INSTANTIATE_TEST_SUITE_P(Options, PlantOptions, ::testing::Values(0x2u, 0x6u, 0x1002u, 0x42u, 0x22u));

// The reader's own fixture of layout 3 (written by the Python layouts)
// comes back with every description.
TEST_F(PackageLighting, PlantFixtureRepacked)
{
    ASSERT_NE(loadScenePackage(scene.get(), packagetest::fixturePath("vegetals_3").c_str(), 0), kPackageLoadFailed);
    ASSERT_NE(scene->plantDescriptions[4], nullptr);
    roundTrip(scene.get(), 0x2, 0);
    for (int p = 0; p < 5; p++) {
        SCOPED_TRACE(p);
        const auto* want = static_cast<const VegetalDescription*>(scene->plantDescriptions[p]);
        const auto* got = static_cast<const VegetalDescription*>(first->plantDescriptions[p]);
        ASSERT_NE(got, nullptr);
        expectSamePlant(*got, *want);
    }
}

struct PrecalcCase {
    uint32_t options;
    int encoding;  // header byte 332
    bool exact;    // positions come back exactly
    bool kept;     // the reader keeps the meshes (the direct form reads and drops them)
};

class PrecalcForms : public PackageLighting, public ::testing::WithParamInterface<PrecalcCase> {};

// Two world objects, the first with a precalculation mesh of its own, the
// second without (its world object is stored in its place): header int 300
// is 3 and, without a render device, 304 is 0; the meshes come back with
// their lightmap coordinates and both lightmap references.
TEST_P(PrecalcForms, MeshesComeBack)
{
    const PrecalcCase c = GetParam();
    SceneContext* s = scene.get();
    s->worldObjects[0] = makeMesh("ROOM", 12, 10, 4.0f, 0);
    s->worldObjects[1] = makeMesh("PILLAR", 8, 6, 2.0f, 100);
    s->worldCount = 2;
    s->worldWorkMeshes[0] = makeMesh("ROOM", 12, 10, 4.0f, 40);
    for (int i = 0; i < 12; i++) s->worldWorkMeshes[0]->vertices[i].uv2.x += 0.5f;
    roundTrip(s, c.options, 1, kKeepPrecalc);
    EXPECT_EQ(s->header[300], 3);
    EXPECT_EQ(s->header[304], 0);  // no render device: no lightmaps
    EXPECT_EQ(s->header[332], c.encoding);
    std::string printed;
    ASSERT_EQ(inspectPackage(path("a.pak"), &printed), 0);
    EXPECT_TRUE(hasLine(printed, "precalc 2")) << printed;
    EXPECT_TRUE(hasLine(printed, "precalc 0 vertices=12 faces=10")) << printed;
    EXPECT_TRUE(hasLine(printed, "precalc 1 vertices=8 faces=6")) << printed;
    ASSERT_EQ(first->worldCount, 2);
    for (int n = 0; n < 2; n++) {
        SCOPED_TRACE(n);
        const MeshObject* want = s->worldWorkMeshes[n] ? s->worldWorkMeshes[n] : s->worldObjects[n];
        const MeshObject* got = first->worldWorkMeshes[n];
        if (!c.kept) {
            EXPECT_EQ(got, nullptr);
            continue;
        }
        ASSERT_NE(got, nullptr);
        ASSERT_EQ(got->vertexCount, want->vertexCount);
        ASSERT_EQ(got->faceCount, want->faceCount);
        EXPECT_EQ(got->position.z, want->position.z);
        EXPECT_EQ(got->rotation.y, want->rotation.y);
        for (int i = 0; i < want->vertexCount; i++) {
            if (c.exact) {
                EXPECT_EQ(got->vertices[i].pos.y, want->vertices[i].pos.y);
            } else EXPECT_NEAR(got->vertices[i].pos.y, want->vertices[i].pos.y, 1e-3);
            EXPECT_EQ(got->vertices[i].uv.x, want->vertices[i].uv.x);
            EXPECT_EQ(got->vertices[i].uv2.x, want->vertices[i].uv2.x);
            EXPECT_EQ(got->vertices[i].uv2.y, want->vertices[i].uv2.y);
        }
        for (int f = 0; f < want->faceCount; f++) {
            const MeshFace &a = got->faces[f], &b = want->faces[f];
            EXPECT_EQ(a.v[1], b.v[1]);
            EXPECT_EQ(a.texture, b.texture);
            EXPECT_EQ(a.ref, b.ref);
            EXPECT_EQ(a.extra, b.extra);
            EXPECT_EQ(a.tag, b.tag);
            EXPECT_EQ(a.group, b.group);
            EXPECT_EQ(a.aux, b.aux);
        }
    }
    EXPECT_EQ(first->precalcCopies[0], nullptr);  // header byte 326 is 0
}

INSTANTIATE_TEST_SUITE_P(Encodings, PrecalcForms,
                         ::testing::Values(PrecalcCase{0x2, 0, true, true}, PrecalcCase{0x42, 3, false, true},
                                           PrecalcCase{0x82, 4, false, true}, PrecalcCase{0x102, 0, true, true},
                                           PrecalcCase{0x142, 3, false, true}, PrecalcCase{0x1002, 0, true, true},
                                           PrecalcCase{0x1042, 3, false, true}, PrecalcCase{0x22, 0, true, false},
                                           PrecalcCase{0x6, 0, true, true}));

// A save the scene asks for is written while the load still holds its
// precalculation meshes: a plain load (no 0x80000) releases them afterwards,
// yet the saved package keeps them with their own lightmap references.
TEST_F(PackageLighting, RequestedSaveKeepsThePrecalculationOfAPlainLoad)
{
    SceneContext* s = scene.get();
    s->worldObjects[0] = makeMesh("ROOM", 12, 10, 4.0f, 0);
    s->worldCount = 1;
    s->worldWorkMeshes[0] = makeMesh("ROOM", 12, 10, 4.0f, 40);
    ASSERT_TRUE(writeScenePackage(s, path("a.pak").c_str(), 1, 0, 0, 0x2));

    packagetest::LoadedScenePtr loaded = packagetest::makeLoadedScene();
    const std::string saved = path("saved.pak");
    loaded->package.saveRequest.path = saved.c_str();
    loaded->package.saveRequest.lightmapRequest = 1;
    loaded->package.saveRequest.options = 0x2;
    ASSERT_NE(loadScenePackage(loaded.get(), path("a.pak").c_str(), 0), kPackageLoadFailed);
    loaded->package.saveRequest.path = nullptr;
    EXPECT_EQ(loaded->worldWorkMeshes[0], nullptr);  // released by the plain load

    std::string printed;
    ASSERT_EQ(inspectPackage(saved, &printed), 0) << printed;
    EXPECT_TRUE(hasLine(printed, "precalc 0 vertices=12 faces=10")) << printed;
    packagetest::LoadedScenePtr back = packagetest::makeLoadedScene();
    ASSERT_NE(loadScenePackage(back.get(), saved.c_str(), kKeepPrecalc), kPackageLoadFailed);
    ASSERT_NE(back->worldWorkMeshes[0], nullptr);
    EXPECT_EQ(back->worldWorkMeshes[0]->faces[3].group, 43);  // the precalculation mesh's, not the world object's 3
}

// With header byte 326 (the precalculation copies) the copies are stored,
// and the reader makes them again; without a request nothing is stored.
TEST_F(PackageLighting, PrecalcCopiesAndNoRequest)
{
    SceneContext* s = scene.get();
    s->worldObjects[0] = makeMesh("ROOM", 12, 10, 4.0f, 0);
    s->worldCount = 1;
    s->worldWorkMeshes[0] = makeMesh("ROOM", 12, 10, 4.0f, 7);
    s->precalcCopies[0] = makeMesh("ROOM", 12, 10, 4.0f, 9);
    s->package.reliefMapsEnabled = 1;
    roundTrip(s, 0x2, 1, kKeepPrecalc);
    EXPECT_EQ(s->header[326], 1);
    ASSERT_NE(first->worldWorkMeshes[0], nullptr);
    ASSERT_NE(first->precalcCopies[0], nullptr);
    EXPECT_EQ(first->worldWorkMeshes[0]->faces[3].group, 12);  // the copy's references
    EXPECT_EQ(first->precalcCopies[0]->faces[3].aux, 15);

    // A slot without a copy stores its precalculation mesh.
    deleteMeshObject(s->precalcCopies[0]);
    s->precalcCopies[0] = nullptr;
    ASSERT_TRUE(writeScenePackage(s, path("work.pak").c_str(), 1, 0, 0, 0x2));
    packagetest::LoadedScenePtr work = packagetest::makeLoadedScene();
    ASSERT_NE(loadScenePackage(work.get(), path("work.pak").c_str(), kKeepPrecalc), kPackageLoadFailed);
    ASSERT_NE(work->worldWorkMeshes[0], nullptr);
    EXPECT_EQ(work->worldWorkMeshes[0]->faces[3].group, 10);

    ASSERT_TRUE(writeScenePackage(s, path("none.pak").c_str(), 0, 0, 0, 0x2));
    EXPECT_EQ(s->header[300], 0);
    EXPECT_EQ(inspectPackage(path("none.pak")), 0);
    packagetest::LoadedScenePtr none = packagetest::makeLoadedScene();
    ASSERT_NE(loadScenePackage(none.get(), path("none.pak").c_str(), 0), kPackageLoadFailed);
    EXPECT_EQ(none->worldWorkMeshes[0], nullptr);
}

// A precalculation mesh of 70,000 vertices under option 0x40 switches the
// header to encoding 4 and comes back whole.
TEST_F(PackageLighting, WidePrecalcMeshSwitchesToEncoding4)
{
    SceneContext* s = scene.get();
    s->worldObjects[0] = makeMesh("ROOM", 12, 10, 4.0f, 0);
    s->worldCount = 1;
    s->worldWorkMeshes[0] = makeMesh("WIDE", 70000, 3, 4.0f, 0);
    s->worldWorkMeshes[0]->faces[2].v[0] = 69999;
    ASSERT_TRUE(writeScenePackage(s, path("wide.pak").c_str(), 1, 0, 0, 0x42));
    EXPECT_EQ(s->header[332], 4);
    EXPECT_EQ(inspectPackage(path("wide.pak")), 0);
    packagetest::LoadedScenePtr wide = packagetest::makeLoadedScene();
    ASSERT_NE(loadScenePackage(wide.get(), path("wide.pak").c_str(), kKeepPrecalc), kPackageLoadFailed);
    ASSERT_NE(wide->worldWorkMeshes[0], nullptr);
    EXPECT_EQ(wide->worldWorkMeshes[0]->vertexCount, 70000);
    EXPECT_EQ(wide->worldWorkMeshes[0]->faces[2].v[0], 69999);
}

std::vector<uint8_t> pixelsOf(int side, int seed)
{
    std::vector<uint8_t> rgba(size_t(side) * size_t(side) * 4);
    for (size_t k = 0; k < rgba.size(); k++) rgba[k] = uint8_t((k * 7 + size_t(seed)) & 0xff);
    return rgba;
}

struct SectionItems {
    const std::vector<uint8_t>& bytes;
    size_t at = 0;
    int32_t i32()
    {
        int32_t v = 0;
        if (at + 4 <= bytes.size()) std::memcpy(&v, &bytes[at], 4);
        at += 4;
        return v;
    }
};

// Lightmap entries of a cell side of 200 (beyond the atlas' 128, so a fixed
// 128 x 128 conversion buffer would overflow): layout 5 stores each entry's
// S x S RGB bytes; layout 3 a typed record of 200 x 200 x 3 bytes that
// decodes to the entry's pixels and black behind them, under both filters.
TEST(PackageLightmapEntries, AnySideIsConverted)
{
    const int side = 200;
    std::vector<uint8_t> big = pixelsOf(200, 1), half = pixelsOf(100, 2), quarter = pixelsOf(50, 3);
    // The third entry holds fewer pixels than its side asks for: the rest is black.
    const PackageLightmapEntry entries[] = {
        {4, big.data(), 200 * 200}, {2, half.data(), 100 * 100}, {1, quarter.data(), 40}, {1, nullptr, 0}};
    auto rgbOf = [](const std::vector<uint8_t>& rgba, size_t pixels, size_t total) {
        std::vector<uint8_t> rgb(total * 3, 0);
        for (size_t p = 0; p < pixels; p++) std::memcpy(&rgb[p * 3], &rgba[p * 4], 3);
        return rgb;
    };
    const size_t entrySides[] = {200, 100, 50, 50};
    const size_t held[] = {200 * 200, 100 * 100, 40, 0};

    PackageHeader h{};
    h.lightmapsFormat = 5;
    PackageBytes raw;
    writeLightmapEntries(raw, h, side, entries, 4);
    ASSERT_TRUE(raw.ok);
    SectionItems in{raw.bytes};
    EXPECT_EQ(in.i32(), side);
    EXPECT_EQ(in.i32(), 4);
    for (int e = 0; e < 4; e++) {
        SCOPED_TRACE(e);
        EXPECT_EQ(in.i32(), entries[e].size);
        const size_t n = entrySides[e] * entrySides[e];
        ASSERT_LE(in.at + n * 3, raw.bytes.size());
        std::vector<uint8_t> got(raw.bytes.begin() + long(in.at), raw.bytes.begin() + long(in.at + n * 3));
        const std::vector<uint8_t>& source = e == 0 ? big : e == 1 ? half : quarter;
        EXPECT_EQ(got, rgbOf(source, held[e], n));
        in.at += n * 3;
    }
    EXPECT_EQ(in.at, raw.bytes.size());

    for (int generation : {2, 0}) {
        SCOPED_TRACE(generation);
        h.lightmapsFormat = 3;
        h.storageGeneration = generation;
        PackageBytes typed;
        writeLightmapEntries(typed, h, side, entries, 4);
        ASSERT_TRUE(typed.ok);
        SectionItems t{typed.bytes};
        EXPECT_EQ(t.i32(), side);
        EXPECT_EQ(t.i32(), 4);
        for (int e = 0; e < 4; e++) {
            SCOPED_TRACE(e);
            EXPECT_EQ(t.i32(), entries[e].size);
            uint32_t stored = uint32_t(t.i32());
            ASSERT_LE(t.at + stored, typed.bytes.size());
            CompressedBlock block{};
            block.filter = generation == 2 ? 3 : 0;  // the filter the reader takes for header int 320
            block.storedSize = stored;
            block.rawSize = side * side * 3;
            block.data = &typed.bytes[t.at];
            bool ok = false;
            uint8_t* decoded = blockCodecDecodeTyped(&block, &ok);
            ASSERT_TRUE(ok);
            ASSERT_NE(decoded, nullptr);
            std::vector<uint8_t> got(decoded, decoded + block.rawSize);
            std::free(decoded);
            const std::vector<uint8_t>& source = e == 0 ? big : e == 1 ? half : quarter;
            EXPECT_EQ(got, rgbOf(source, held[e], size_t(side) * side));
            t.at += stored;
        }
        EXPECT_EQ(t.at, typed.bytes.size());
    }
}

// A world object whose bone tree differs from the scene's snapshot, with
// its bones placed, is stored at the snapshot's centre and rotation and gets
// its own placement back after the write, also when the write fails; an
// object without placed bones is stored where it stands.
TEST_F(PackageLighting, SnapshotPlacementsStoredAndRestored)
{
    SceneContext* s = scene.get();
    s->worldObjects[0] = makeMesh("ARM", 8, 6, 1.0f, 0);
    s->worldObjects[1] = makeMesh("LEG", 8, 6, 1.0f, 0);
    s->worldCount = 2;
    BoneTree* snapshot = newBoneTree();
    for (int n = 0; n < 2; n++) {
        s->boneTreeSnapshot[n] = snapshot;  // the object's tree (none now) is no longer the snapshot's
        s->basePositions[n] = {10.0f, 20.0f, 30.0f};
        s->baseRotations[n] = {0.0f, 45.0f, 0.0f};
    }
    s->worldObjects[0]->bonesPlaced = 1;
    const Vector3 position = s->worldObjects[0]->position, rotation = s->worldObjects[0]->rotation;
    ASSERT_TRUE(writeScenePackage(s, path("p.pak").c_str(), 0, 0, 0, 0x2));
    EXPECT_EQ(s->worldObjects[0]->position.x, position.x);
    EXPECT_EQ(s->worldObjects[0]->position.z, position.z);
    EXPECT_EQ(s->worldObjects[0]->rotation.y, rotation.y);
    packagetest::LoadedScenePtr back = packagetest::makeLoadedScene();
    ASSERT_NE(loadScenePackage(back.get(), path("p.pak").c_str(), 0), kPackageLoadFailed);
    EXPECT_EQ(back->worldObjects[0]->position.y, 20.0f);
    EXPECT_EQ(back->worldObjects[0]->rotation.y, 45.0f);
    EXPECT_EQ(back->worldObjects[1]->position.y, position.y);  // bones not placed: where it stands
    setPackageWriteLog(nullptr);
    EXPECT_FALSE(writeScenePackage(s, path("missing/p.pak").c_str(), 0, 0, 0, 0x2));
    setPackageWriteLog(stderr);
    EXPECT_EQ(s->worldObjects[0]->position.y, position.y);
    EXPECT_EQ(s->worldObjects[0]->rotation.z, rotation.z);
    for (int n = 0; n < 2; n++) s->boneTreeSnapshot[n] = nullptr;
    deleteBoneTree(snapshot);
}

}  // namespace
