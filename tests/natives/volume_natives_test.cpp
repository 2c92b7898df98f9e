// The voxel volume and voxel object natives called from scripts:
// grids filled with boxes, balls and lines, combined, peeked and
// poked; volumes made, loaded from an ERL file and smoothed, blended and
// morphed into the volume mesh, kept in banks; the height-field voxel object
// from bytes and from a script function, its updates and the ray test
// without one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_core.h"
#include "mesh/mesh_object.h"
#include "natives/draw_callbacks.h"
#include "natives/result_registers.h"
#include "procgen/volume_grids.h"
#include "procgen/voxel_volume.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "renderers/builtin_effect_texts.h"
#include "scene/builtin_effect_slots.h"
#include "scene/scene_context.h"
#include "tests/natives/script_cases.h"
#include "tests/render/device/gl_context.h"
#include "tests/renderers/recording_device.h"

namespace {

// The polygonisations build vertex buffers: the tests run with a GL context.
class VolumeNatives : public GlTest {
protected:
    SceneContextPtr scene = makeSceneContext();
    SceneContext* saved = nullptr;
    // Copy of the global package folder, which the file tests redirect and TearDown restores.
    char folder[kEnginePathSize] = {};

    void SetUp() override
    {
        GlTest::SetUp();
        ASSERT_TRUE(scene);
        saved = currentScene;
        currentScene = scene.get();
        std::memcpy(folder, loadedPackageFolder, sizeof folder);
        // Clears the volume slots and the fixed resolution. It runs as a script, so currentScene
        // has to be set first.
        run("volumInit();");
    }
    void TearDown() override
    {
        // The volume state is global and would outlive the scene, so it is freed here while the
        // test's scene is still current.
        run("volumFree();");
        std::memcpy(loadedPackageFolder, folder, sizeof folder);
        // The count is capped at the table size, so the loop cannot index past the array even if
        // addedCount is larger.
        for (int i = 0; i < std::min(scene->addedCount, kSceneAddedObjects); i++) {
            deleteMeshObject(scene->addedObjects[i]);
            scene->addedObjects[i] = nullptr;
        }
        scene->addedCount = 0;
        deleteMeshObject(scene->voxelObject);
        scene->voxelObject = nullptr;
        currentScene = saved;
    }
    // Returns the raw output, where each echoInt takes one line, so the tests compare whole
    // strings such as "0\n343\n0\n". Grids, banks and the voxel object outlive a script, which
    // lets a test spread its work over several runs.
    static std::string run(const std::string& statements, const std::string& globals = "")
    {
        ScriptRunCapture r = runOpenBody(globals, statements);
        EXPECT_EQ(r.exitCode, kScriptRunOk) << statements << "\n" << r.errors;
        return r.output;
    }
};

// Statements that echo the number of non-zero cells of grid n of side rez.
std::string countCells(int n, int rez)
{
    const std::string r = std::to_string(rez), g = std::to_string(n);
    // The generated loops use x, y, z and c, which the script must already have declared. c starts
    // from 0 each time, so one script can contain this text more than once.
    return "c=0;\nfor(x=0;x<" + r + ";x++)\n{\nfor(y=0;y<" + r + ";y++)\n{\nfor(z=0;z<" + r +
           ";z++)\n{\nif (volumPeek(" + g + ",x,y,z)>0) c=c+1;\n}\n}\n}\nechoInt(c);\n";
}
// Kept apart from countCells because a script that counts twice must still declare the variables
// once.
const char* const kCounters = "int x;\nint y;\nint z;\nint c;\n";

// The upper corner is left out: a cube from 0 to 8 fills cells 0 to 6 on each axis, and 7 x 7 x 7
// = 343. Cell 7 stays empty and cell 6 is filled. Swapping the corners gives the same count.
TEST_F(VolumeNatives, TheCubeFillsMinToMaxMinusOneWhateverTheCornerOrder)
{
    const std::string make = std::string(kCounters) +
                             "vector lo = {0, 0, 0};\nvector hi = {8, 8, 8};\n"
                             "echoInt(volumCreate(0,8,lo,hi));\nvolumClear(0);\n";
    EXPECT_EQ(run(make + "volumCube(0,lo,hi,9);\n" + countCells(0, 8) + "echoInt(volumPeek(0,7,0,0));"), "0\n343\n0\n");
    EXPECT_EQ(run(make + "volumCube(0,hi,lo,9);\n" + countCells(0, 8) + "echoInt(volumPeek(0,6,6,6));"), "0\n343\n9\n");
}

TEST_F(VolumeNatives, ASphereOfRadiusOneFillsOnlyItsCentre)
{
    // The centre (4.7, 4.2, 4.9) is cut down to cell (4, 4, 4); rounding would give (5, 4, 5). At
    // radius 1 a direct neighbour, at distance exactly 1, is already outside.
    const std::string s =
        std::string(kCounters) +
        "vector lo = {0, 0, 0};\nvector ctr = {4.7, 4.2, 4.9};\nvolumCreate(0,8,lo,lo);\nvolumClear(0);\n"
        "volumSphere(0,ctr,1,200);\n" +
        countCells(0, 8) +
        "echoInt(volumPeek(0,4,4,4));\n"
        "volumSphere(0,ctr,2,200);\n" +
        countCells(0, 8);
    // Radius 2: the offsets of length below 2 (components -1..1), all inside the box c - 2 .. c + 1.
    EXPECT_EQ(run(s), "1\n200\n27\n");
}

TEST_F(VolumeNatives, TheBooleansCombineCellByCell)
{
    // Grids 1 and 2 hold the same box with the values 3 and 4, and cell (1, 1, 1) of grid 2 is
    // emptied so that one cell is filled in the first grid only. Grid 3 has side 5 and serves the
    // refusal cases.
    const std::string make =
        "vector lo = {0, 0, 0};\nvector hi = {4, 4, 4};\n"
        "volumCreate(0,4,lo,hi);\nvolumCreate(1,4,lo,hi);\nvolumCreate(2,4,lo,hi);\n"
        "volumCreate(3,5,lo,hi);\nvolumClear(1);\nvolumClear(2);\n"
        "volumCube(1,lo,hi,3);\nvolumCube(2,lo,hi,4);\nvolumPoke(2,1,1,1,0);\n";
    const struct {
        // The plain forms work on the values: 3 + 4 = 7, and 3 - 4 stops at 0 instead of wrapping
        // to 255. In the other order 4 - 3 = 1. The strict addition gives 3 where both cells are
        // filled and 1 where only the first is.
        const char* op;
        const char* expected;  // cell (0, 0, 0) (a 3, b 4), cell (1, 1, 1) (a 3, b 0)
    } cases[] = {
        {"volumBoolAdd(0,1,2)", "0\n7\n3\n"},       {"volumBoolAddStrict(0,1,2)", "0\n3\n1\n"},
        {"volumBoolSub(0,1,2)", "0\n0\n3\n"},       {"volumBoolSub(0,2,1)", "0\n1\n0\n"},
        {"volumBoolSubStrict(0,1,2)", "0\n0\n3\n"},
    };
    // Each case runs the whole setup again, so no result depends on what an earlier operation
    // wrote.
    for (const auto& c : cases)
        EXPECT_EQ(run(make + "echoInt(" + c.op + ");\nechoInt(volumPeek(0,0,0,0));\necho" + "Int(volumPeek(0,1,1,1));"),
                  c.expected)
            << c.op;
    // Grids of other resolutions, and grid numbers outside the table, are refused.
    EXPECT_EQ(run(make + "echoInt(volumBoolAdd(0,1,3));\nechoInt(volumBoolAdd(3,1,2));\n"
                         "echoInt(volumBoolAdd(32,1,2));\necho"
                         "Int(volumCube(-1,lo,hi,1));"),
              "-1\n-1\n-1\n-1\n");
}

// After volumNew(0,32) a side of 64 is refused and another 32 is accepted. volumInit lifts the
// restriction, so 64 then works in slot 1. Slot 32 and side 0 are refused and leave the resolution
// at 64.
TEST_F(VolumeNatives, TheFirstNewVolumeFixesTheResolutionUntilTheNextInit)
{
    EXPECT_EQ(run("echoInt(volumNew(0,32));\nechoInt(volumNew(1,64));\nechoInt(volumNew(2,32));\n"
                  "volumInit();\nechoInt(volumNew(1,64));\nechoInt(volumGetDimension(1));\n"
                  "echoInt(volumNew(32,64));\nechoInt(volumNew(3,0));"),
              "0\n-1\n0\n0\n64\n-1\n-1\n");
    EXPECT_EQ(volumeResolution, 64);
}

TEST_F(VolumeNatives, PeekPokeAndLinesIgnoreCoordinatesOutsideTheGrid)
{
    // The three pokes each miss the grid on one axis, so the first count is 0. A poke that wrapped
    // into a neighbouring row would show up there. volumPatch stores a byte, so 257 becomes 1, and
    // volumPeekV cuts (1.9, 2.2, 3.7) down to cell (1, 2, 3). The line from (0, 0, 0) to (3, 1, 0)
    // fills three cells and leaves out its end point.
    const std::string s = std::string(kCounters) +
                          "volumNew(0,8);\nvolumPoke(0,8,0,0,9);\nvolumPoke(0,0,-1,0,9);\nvolumPoke(0,0,0,99999,9);\n" +
                          countCells(0, 8) +
                          "echoInt(volumPeek(0,8,0,0));\nechoInt(volumPeek(0,-1,0,0));\n"
                          "volumPatch(0,1,2,3,257);\nechoInt(volumPeek(0,1,2,3));\n"
                          "vector p = {1.9, 2.2, 3.7};\nechoInt(volumPeekV(0,p));\n"
                          "volumPoke(0,1,2,3,0);\n"
                          "vector a = {0, 0, 0};\nvector b = {3, 1, 0};\nvolumLine(0,a,b,7);\n" +
                          countCells(0, 8) +
                          "echoInt(volumPeek(0,0,0,0));\nechoInt(volumPeek(0,1,0,0));\nechoInt(volumPeek(0,2,0,0));\n"
                          "echoInt(volumPeek(0,3,1,0));\n"
                          "vector far = {-100, 0, 0};\nvector back = {100, 0, 0};\nvolumLine(0,far,back,5);\n" +
                          countCells(0, 8);
    // The long line crosses the grid along its x axis at y = z = 0.
    EXPECT_EQ(run(s), "0\n0\n0\n1\n1\n3\n7\n7\n7\n0\n8\n");
}

// The 7 x 7 x 7 kernel as written: 5 at the centre, sqrt(1 - min(1, r / 3))
// around it, the window clipped at the faces, the sum over the full kernel.
std::vector<uint8_t> smoothedReference(int n, const std::vector<uint8_t>& in)
{
    // One pass builds the weights and their sum. The offsets run from -3 to 3, so each table index
    // is the offset plus 3.
    double w[7][7][7], sum = 0;
    for (int dz = -3; dz <= 3; dz++)
        for (int dy = -3; dy <= 3; dy++)
            for (int dx = -3; dx <= 3; dx++) {
                const double r = std::sqrt(double(dx * dx + dy * dy + dz * dz));
                // The weight falls to 0 at distance 3, so the corners of the window count for
                // nothing. The centre takes 5 where the formula would give 1.
                const double v = r == 0 ? 5.0 : std::sqrt(1.0 - std::min(1.0, r / 3.0));
                w[dz + 3][dy + 3][dx + 3] = v;
                sum += v;
            }
    std::vector<uint8_t> out(in.size());
    for (int z = 0; z < n; z++)
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) {
                double t = 0;
                for (int dz = -3; dz <= 3; dz++)
                    for (int dy = -3; dy <= 3; dy++)
                        for (int dx = -3; dx <= 3; dx++) {
                            const int a = x + dx, b = y + dy, c = z + dz;
                            // Neighbours outside the grid are skipped but their weights stay in
                            // the sum, so cells near a face come out darker.
                            if (a < 0 || b < 0 || c < 0 || a >= n || b >= n || c >= n) continue;
                            t += w[dz + 3][dy + 3][dx + 3] * in[size_t(a + n * (b + n * c))];
                        }
                // The result is cut to a whole byte, not rounded. A weighted mean of bytes cannot
                // exceed 255, so the cast fits. x runs fastest in the array, then y, then z.
                out[size_t(x + n * (y + n * z))] = uint8_t(t / sum);
            }
    return out;
}

TEST_F(VolumeNatives, AFileColumnListsRunEndsAndTheVolumeComesSmoothed)
{
    // volumLoad gets bare file names and looks them up in this folder, so it is pointed at the
    // test data.
    std::snprintf(loadedPackageFolder, sizeof loadedPackageFolder, "%s", KRU_TEST_DATA_DIR);
    // The expected text comes from a second script that echoes the same values, so the test does
    // not depend on how echoCells formats a vector. The loaded side of 8 also fixes the
    // resolution, which is why volumNew(2,16) gives -1.
    EXPECT_EQ(run("echoInt(volumLoad(0,\"column.erl\"));\nechoInt(volumGetDimension(0));\n"
                  "vector m;\nvolumGetMin(0,m);\nechoCells(m);\nvolumGetMax(0,m);\nechoCells(m);\n"
                  "echoInt(volumLoad(1,\"missing.erl\"));\nechoInt(volumNew(2,16));"),
              run("echoInt(0);\necho"
                  "Int(8);\nvector m = {-2, -1, 0};\nechoCells(m);\nvector n = {2, 3, 4};\n"
                  "echoCells(n);\nechoInt(-1);\necho"
                  "Int(-1);"));
    // Builds the grid as it stands before smoothing: column x = 1, y = 2 is solid from z = 2 to 4.
    // The first solid cell is element 1 + 8 x (2 + 8 x 2) = 145.
    std::vector<uint8_t> occupancy(512, 0);
    for (int z = 2; z <= 4; z++) occupancy[size_t(1 + 8 * (2 + 8 * z))] = 255;  // 2..4 solid, the 9 ignored
    const std::vector<uint8_t> expected = smoothedReference(8, occupancy);
    ASSERT_NE(erlSlots[0].voxels, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(erlSlots[0].voxels, erlSlots[0].voxels + 512), expected);
    // The sum is always divided by the whole kernel's: the middle of the
    // three solid samples keeps (5 + 2 x sqrt(2 / 3)) x 255 / S of its 255.
    EXPECT_EQ(int(expected[size_t(1 + 8 * (2 + 8 * 3))]), 32);

    // volumSmooth runs the same kernel over a grid in memory.
    run("volumNew(1,8);\nvolumPoke(1,3,3,3,255);\nvolumPoke(1,0,7,1,100);\nechoInt(volumSmooth(1));");
    std::vector<uint8_t> grid(512, 0);
    grid[size_t(3 + 8 * (3 + 8 * 3))] = 255;
    // Cell (0, 7, 1) lies on two faces of the grid, so its neighbourhood exercises the clipped
    // window, while (3, 3, 3) has the full one.
    grid[size_t(0 + 8 * (7 + 8 * 1))] = 100;
    ASSERT_NE(erlSlots[1].voxels, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(erlSlots[1].voxels, erlSlots[1].voxels + 512), smoothedReference(8, grid));
}

// A file of ERL bytes in the test's temporary folder.
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    // A fatal check in a helper leaves only the helper: the calling test goes on and then fails on
    // its own checks.
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Makes the 41-byte header: 13 bytes of signature, the side n as a 32-bit integer at offset 13,
// and zeros for the rest. Nothing follows it, so a test adds the column data itself.
std::vector<uint8_t> erlHeader(int32_t n)
{
    std::vector<uint8_t> b(41, 0);
    std::memcpy(b.data(), "ERLv1.2(c)QJX", 13);
    std::memcpy(b.data() + 13, &n, 4);
    return b;
}

TEST_F(VolumeNatives, BadVolumeFilesAreRefusedAndChangeNothing)
{
    const std::string dir = ::testing::TempDir();
    std::snprintf(loadedPackageFolder, sizeof loadedPackageFolder, "%s", dir.c_str());
    std::vector<uint8_t> shortHeader = erlHeader(8);
    // Thirty bytes still include the signature and the side, so the loader cannot accept the file
    // just because those two can be read.
    shortHeader.resize(30);
    std::vector<uint8_t> cutColumns = erlHeader(8);
    cutColumns.resize(41 + 2 * 63);  // 63 of the 64 column counts
    std::vector<uint8_t> cutEntries = erlHeader(2);
    // Side 2 gives 2 x 2 = 4 columns, each starting with a 16-bit count, here 0.
    for (int c = 0; c < 4; c++) cutEntries.insert(cutEntries.end(), {0, 0});
    // The low byte comes first: 0x2328 = 9000.
    cutEntries[41] = 0x28, cutEntries[42] = 0x23;  // the first column claims 9,000 values it does not hold
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"short.erl", shortHeader},    {"zero.erl", erlHeader(0)}, {"negative.erl", erlHeader(-5)},
        {"huge.erl", erlHeader(5000)}, {"cut.erl", cutColumns},    {"entries.erl", cutEntries},
    };
    // A refused file must leave the slot empty and the resolution at -1. If a failed load fixed
    // the resolution, later volumes of another side would be turned down.
    for (const auto& c : cases) {
        writeFile(dir + "/" + c.name, c.bytes);
        EXPECT_EQ(run(std::string("echoInt(volumLoad(4,\"") + c.name + "\"));"), "-1\n") << c.name;
        EXPECT_EQ(erlSlots[4].voxels, nullptr) << c.name;
        EXPECT_EQ(volumeResolution, -1) << c.name;
    }
    EXPECT_EQ(run("echoInt(volumLoad(32,\"zero.erl\"));\nechoInt(volumLoad(-1,\"zero.erl\"));"), "-1\n-1\n");
}

// Volumes k1 (ball in the box -1..1) and k2 (ball in 10..12) of side 16.
const char* const kTwoBalls =
    "vector c = {8, 8, 8};\n"
    "volumNew(0,16);\nvolumNew(1,16);\nvolumSphere(0,c,5,255);\nvolumSphere(1,c,6,255);\n"
    "volumSetMin(0,-1,-1,-1);\nvolumSetMax(0,1,1,1);\nvolumSetMin(1,10,10,10);\nvolumSetMax(1,12,12,12);\n";

// The world positions of added object k lie inside the box lo..hi.
void expectInside(const MeshObject* o, float lo, float hi)
{
    ASSERT_NE(o, nullptr);
    // Without this check an empty mesh would pass, since the loop below would have nothing to
    // test.
    ASSERT_GT(o->faceCount, 0);
    for (int v = 0; v < o->vertexCount; v++) {
        const Vector3 p = o->vertices[v].pos;
        // Vertices are stored relative to the object, so its position is added before comparing.
        // The same two limits serve all three axes, so the helper suits only boxes with equal
        // sides on the diagonal.
        const float w[3] = {p.x + o->position.x, p.y + o->position.y, p.z + o->position.z};
        for (float c : w) {
            // The small margin allows for float rounding when the mesh is placed in its box.
            ASSERT_GE(c, lo - 1e-3f) << v;
            ASSERT_LE(c, hi + 1e-3f) << v;
        }
    }
}

// A blend of 0 shows volume 0 in its box from -1 to 1, and 255 shows volume 1 in its box from 10
// to 12. volumUploadAdded returns the number of the object it added, hence 0 and then 1. Volume 9
// was never made and 40 is outside the table, so both give -1.
TEST_F(VolumeNatives, ABlendAtZeroShowsTheFirstVolumeAndAt255TheSecondInTheirBoxes)
{
    EXPECT_EQ(
        run(std::string(kTwoBalls) + "echoInt(volumInterpol(0,0,1,1.0,5));\necho"
                                     "Int(volumUploadAdded(5,6));\n"
                                     "echoInt(volumInterpol(255,0,1,1.0,5));\nechoInt(volumUploadAdded(5,6));\n"
                                     "echoInt(volumInterpol(0,0,9,1.0,5));\nechoInt(volumInterpol(0,0,40,1.0,5));"),
        "0\n0\n0\n1\n-1\n-1\n");
    ASSERT_EQ(scene->addedCount, 2);
    expectInside(scene->addedObjects[0], -1, 1);
    expectInside(scene->addedObjects[1], 10, 12);
    // The bigger ball of k2 reaches further from the box's centre.
    EXPECT_EQ(scene->addedObjects[0]->faces[0].texture, 5);
    // The two arguments of volumUploadAdded(5,6) become the first and second texture of the faces.
    EXPECT_EQ(scene->addedObjects[0]->faces[0].texture2, 6);
    EXPECT_STREQ(voxelVolume->mesh.name, "Volum");
    // The mesh's buffer is the volume code's of the draw callbacks.
    EXPECT_NE(drawVolumeBuffer, nullptr);
    run("drawAddedSetVolum();");
    EXPECT_EQ(drawCallbackState.drawObject, kDrawVolume);
}

// The association slot holding the sampler name, -1 when none does.
int associationSlot(const VertexBuffer* b, const char* name)
{
    // Slots may be empty, so the name is tested for null before strcmp reads it.
    for (int i = 0; i < kVertexBufferAssociations; i++)
        if (b->associationNames[i] && std::strcmp(b->associationNames[i], name) == 0) return i;
    return -1;
}

// volumDraw draws the volume mesh with the scene's bump and environment
// effect (EFFECT_SCRIPT_BUMP_ENVMAP_BASIC) under the scene's ambient and
// daylight colours, and gives the effect back its associations Tex 1, Bump
// 5, Env 2; a scene without the effect draws nothing.
TEST_F(VolumeNatives, VolumDrawUsesTheScenesBumpEnvironmentEffect)
{
    // The blend builds the mesh and with it drawVolumeBuffer, which volumDraw needs and the
    // recorder filters by.
    run(std::string(kTwoBalls) + "volumInterpol(0,0,1,1.0,5);");
    ASSERT_NE(drawVolumeBuffer, nullptr);
    const SceneEffectText* text = findSceneEffectText("EFFECT_SCRIPT_BUMP_ENVMAP_BASIC");
    ASSERT_NE(text, nullptr);
    auto* bump = new VertexBuffer();
    VertexBuffer_construct(bump);
    // An effect is itself a vertex buffer here: it gets geometry first, and the effect text is
    // then compiled into it.
    fillVertexBufferUnitCube(bump);
    char* message = compileEffect(bump, text->text);
    // compileEffect returns null on success and otherwise the message, which the failure then
    // prints.
    ASSERT_EQ(message, nullptr) << message;
    scene->ambient = {0.25f, 0.5f, 0.75f, 1.0f};
    scene->dayLightColor = {1.0f, 0.5f, 0.0f, 1.0f};
    // The scene without the effect goes first and must record no draw; the second pass must record
    // exactly one.
    for (bool present : {false, true}) {
        SCOPED_TRACE(present);
        scene->builtInEffects[effect_slot::EFFECT_SCRIPT_BUMP_ENVMAP_BASIC] = present ? bump : nullptr;
        recording::Recorder rec(&renderDevice);
        run("volumDraw(6);");
        const std::vector<const recording::Draw*> draws = rec.drawsOf(drawVolumeBuffer);
        ASSERT_EQ(draws.size(), present ? 1u : 0u);
        if (!present) continue;
        EXPECT_EQ(draws[0]->effect, bump);
        const std::vector<float>* ambient = draws[0]->constant("Ambient");
        const std::vector<float>* colour = draws[0]->constant("Color");
        // A constant that was not set comes back as a null pointer, so both are checked before
        // being read.
        ASSERT_TRUE(ambient && colour);
        // Only the three colour components are compared; the fourth is left open.
        EXPECT_EQ(std::vector<float>(ambient->begin(), ambient->begin() + 3), (std::vector<float>{0.25f, 0.5f, 0.75f}));
        EXPECT_EQ(std::vector<float>(colour->begin(), colour->begin() + 3), (std::vector<float>{1.0f, 0.5f, 0.0f}));
        EXPECT_EQ(associationSlot(bump, "Env"), 2);
        EXPECT_EQ(associationSlot(bump, "Tex"), 1);
        EXPECT_EQ(associationSlot(bump, "Bump"), 5);
    }
    // The scene outlives the effect, so its slot is emptied before the buffer is deleted.
    scene->builtInEffects[effect_slot::EFFECT_SCRIPT_BUMP_ENVMAP_BASIC] = nullptr;
    deleteVertexBuffer(bump);
}

// Position 16 before any start is refused with -1, and position 0 starts the morph. The loop then
// steps until a call returns 0, meaning nothing changed. The limit of 40 keeps the script from
// running forever if that never happens.
TEST_F(VolumeNatives, TheStepwiseMorphReachesTheSecondVolumeInAtMostSixteenSteps)
{
    const std::string s = std::string(kTwoBalls) +
                          "int n;\nint r;\n"
                          "echoInt(volumIncrementDecrementOne(16,0,1,1.0,0));\n"
                          "echoInt(volumIncrementDecrementOne(0,0,1,1.0,0));\n"
                          "r=1;\nn=0;\nwhile(r==1 && n<40)\n{\nr=volumIncrementDecrementOne(16,0,1,1.0,0);\nn=n+1;\n}\n"
                          "echoInt(n);\nechoInt(volumIncrementDecrementOne(16,0,1,1.0,0));\n";
    const std::vector<double> out = echoedNumbers(run(s));
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], -1);  // no morph started
    EXPECT_EQ(out[1], 1);
    EXPECT_LE(out[2], 17);  // at most 16 changing steps, then the one that changes nothing
    EXPECT_EQ(out[3], 0);
    // The end state must equal the second volume in all 16 x 16 x 16 = 4096 bytes, not just look
    // like it.
    EXPECT_EQ(volumeWorkBuffer, std::vector<uint8_t>(erlSlots[1].voxels, erlSlots[1].voxels + 16 * 16 * 16));
    // Equal volumes: the morph is whole at once, in k2's box.
    EXPECT_EQ(run(std::string(kTwoBalls) + "echoInt(volumIncrementDecrementOne(0,1,1,1.0,0));\n"
                                           "echoInt(volumUploadAdded(0,0));"),
              "1\n0\n");
    expectInside(scene->addedObjects[0], 10, 12);
}

TEST_F(VolumeNatives, TheIsoLevelAndBanksKeepTheirOwnCopies)
{
    run("volumEqui(40);");
    // The native adds 0.1 to the whole level, so 40 is kept as 40.1.
    EXPECT_FLOAT_EQ(volumeIso, 40.1f);
    // The bank is filled while the cell holds 77 and the level is 40.1. The poke of 5, the new
    // level and volumInit come afterwards and must not reach the stored copy. Reading the bank
    // also brings back its side of 8, so volumNew(1,16) is refused. Banks 64 and -1 lie outside
    // the table.
    EXPECT_EQ(run("volumNew(0,8);\nvolumPoke(0,1,1,1,77);\nechoInt(volumBankStore(3));\n"
                  "volumPoke(0,1,1,1,5);\nvolumEqui(10);\nvolumInit();\nechoInt(volumPeek(0,1,1,1));\n"
                  "echoInt(volumBankRead(3));\nechoInt(volumPeek(0,1,1,1));\nechoInt(volumNew(1,16));\n"
                  "echoInt(volumBankStore(64));\nechoInt(volumBankRead(-1));"),
              "0\n0\n0\n77\n-1\n-1\n-1\n");
    EXPECT_FLOAT_EQ(volumeIso, 40.1f);
    EXPECT_EQ(volumeResolution, 8);
}

// ---- the voxel object ----

TEST_F(VolumeNatives, AVoxelObjectFromBytesPutsByte255AtTheTop)
{
    // Each global is there for one case: h has the four values a 2 x 2 field needs, small has one
    // too few, and level is an int instead of a char array.
    const char* globals = "char h[4];\nchar small[3];\nint level;\n";
    EXPECT_EQ(run("vector lo = {0, 1, 0};\nvector hi = {10, 3, 20};\n"
                  "h[0]=0;\nh[1]=255;\nh[2]=0;\nh[3]=51;\n"
                  "echoInt(setupVoxelObjectFromCharPtr(\"h\",2,2,lo,hi));\n"
                  "echoInt(setupVoxelObjectFromCharPtr(\"small\",2,2,lo,hi));\n"
                  "echoInt(setupVoxelObjectFromCharPtr(\"h\",1,4,lo,hi));\n"
                  "echoInt(setupVoxelObjectFromCharPtr(\"none\",2,2,lo,hi));\n"
                  "echoInt(addVoxelObjectFromCharPtr(\"level\",2,2,lo,hi));",
                  globals),
              "0\n-1\n-1\n-1\n-1\n");
    // The refused calls left the first build in place.
    const MeshObject* o = scene->voxelObject;
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->vertexCount, 4);
    ASSERT_EQ(o->faceCount, 2);
    // Bytes map onto the height range 1 to 3, so 255 gives 3 and 51 gives 1 + 2 x 51 / 255 = 1.4.
    // z runs fastest: vertex 1 is the far z corner at x = 0.
    const Vector3 expected[4] = {{0, 1, 0}, {0, 3, 20}, {10, 1, 0}, {10, 1.4f, 20}};
    for (int v = 0; v < 4; v++) {
        EXPECT_FLOAT_EQ(o->vertices[v].pos.x, expected[v].x) << v;
        EXPECT_FLOAT_EQ(o->vertices[v].pos.y, expected[v].y) << v;
        EXPECT_FLOAT_EQ(o->vertices[v].pos.z, expected[v].z) << v;
    }
    // The cell is split along the diagonal from vertex 0 to vertex 3. The order of the indices
    // decides which side of the surface faces a ray.
    EXPECT_EQ(o->faces[0].v[0], 0);
    EXPECT_EQ(o->faces[0].v[1], 1);
    EXPECT_EQ(o->faces[0].v[2], 3);
    EXPECT_EQ(o->faces[1].v[2], 2);
}

// x and z have different weights, so swapping the two axes would change the heights.
const char* const kHeight = "float height(float x,float z)\n{\nreturn x+z*2;\n}\n";

TEST_F(VolumeNatives, AVoxelObjectFromAFunctionOfOneCellHasTheFourCorners)
{
    // Here 1,1 counts cells, which gives 2 x 2 points, while the byte version counts points. The y
    // values 50 and 60 have no effect, since the function alone sets the height.
    EXPECT_EQ(run("vector lo = {-1, 50, 2};\nvector hi = {3, 60, 4};\n"
                  "echoInt(setupVoxelObjectFromFunction(\"height\",1,1,lo,hi));\n"
                  "echoInt(setupVoxelObjectFromFunction(\"nothing\",1,1,lo,hi));",
                  kHeight),
              "0\n-1\n");
    const MeshObject* o = scene->voxelObject;
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->vertexCount, 4);
    ASSERT_EQ(o->faceCount, 2);
    // The heights are x + 2z: -1 + 4 = 3, -1 + 8 = 7, 3 + 4 = 7 and 3 + 8 = 11.
    const Vector3 corners[4] = {{-1, 3, 2}, {-1, 7, 4}, {3, 7, 2}, {3, 11, 4}};
    for (int v = 0; v < 4; v++) {
        EXPECT_FLOAT_EQ(o->vertices[v].pos.x, corners[v].x) << v;
        EXPECT_FLOAT_EQ(o->vertices[v].pos.y, corners[v].y) << v;
        EXPECT_FLOAT_EQ(o->vertices[v].pos.z, corners[v].z) << v;
    }
}

TEST_F(VolumeNatives, UpdatesChangeHeightsInPlaceInsideTheWindow)
{
    const std::string make = std::string("vector lo = {0, 0, 0};\nvector hi = {4, 0, 4};\n") +
                             "setupVoxelObjectFromFunction(\"height\",4,4,lo,hi);\n";
    // Returns -1 everywhere, a height that x + 2z does not take on this grid, so each changed
    // vertex can be told apart.
    const std::string flatter = "float height(float x,float z)\n{\nreturn 0-1;\n}\n";
    // Before any voxel object, and with other dims, the updates refuse.
    EXPECT_EQ(run("vector lo = {0, 0, 0};\nechoInt(updateVoxelObjectFromFunction(\"height\",4,4,lo,lo));", flatter),
              "-1\n");
    run(make, kHeight);
    const MeshObject* o = scene->voxelObject;
    // Four cells a side make 5 x 5 = 25 points.
    ASSERT_EQ(o->vertexCount, 25);
    EXPECT_EQ(run("vector lo = {0, 0, 0};\nvector hi = {4, 0, 4};\n"
                  "updateVoxelObjectPartial(1,3,0,1,4);\n"  // x1 > x2: nothing inside
                  "echoInt(updateVoxelObjectFromFunction(\"height\",4,4,lo,hi));\n"
                  "echoInt(updateVoxelObjectFromFunction(\"height\",3,4,lo,hi));",
                  flatter),
              "0\n-1\n");
    // The last point is x = 4, z = 4, so 4 + 2 x 4 = 12 is its old height: the update returned 0
    // but its window held no points.
    EXPECT_FLOAT_EQ(o->vertices[24].pos.y, 12.0f);
    // The window stays set between calls, so it is switched off again at the end and cannot limit
    // a later update.
    run("vector lo = {0, 0, 0};\nvector hi = {4, 0, 4};\nupdateVoxelObjectPartial(0,0,0,0,0);\n"
        "updateVoxelObjectPartial(1,1,1,2,2);\nupdateVoxelObjectFromFunction(\"height\",4,4,lo,hi);\n"
        "updateVoxelObjectPartial(0,0,0,0,0);",
        flatter);
    EXPECT_EQ(scene->voxelObject, o);  // in place
    for (int i = 0; i <= 4; i++)
        for (int j = 0; j <= 4; j++) {
            // Both window ends are included, so points 1 and 2 on each axis change, 4 of the 25.
            // Point (3, 2), for example, keeps 3 + 4 = 7.
            const bool inside = i >= 1 && i <= 2 && j >= 1 && j <= 2;
            EXPECT_FLOAT_EQ(o->vertices[i * 5 + j].pos.y, inside ? -1.0f : float(i + 2 * j)) << i << "," << j;
        }
}

TEST_F(VolumeNatives, TheKeepSwitchDecidesWhetherAnAddedVoxelObjectStays)
{
    const std::string add =
        "vector lo = {0, 0, 0};\nvector hi = {1, 0, 1};\n"
        "addVoxelObjectFromFunction(\"height\",1,1,lo,hi);\n";
    // With the switch at 0 the add leaves no voxel object in the scene. The value 5 works as on,
    // so the switch is not limited to 1.
    run("keepVoxelObject(0);\n" + add, kHeight);
    EXPECT_EQ(scene->voxelObject, nullptr);
    run("keepVoxelObject(5);\n" + add, kHeight);
    EXPECT_NE(scene->voxelObject, nullptr);
    run("drawMainSceneAddedSetVoxel();");
    EXPECT_EQ(drawCallbackState.drawObject, kDrawVoxel);
    EXPECT_EQ(drawCallbackState.drawSceneSelector, kDrawMainScene);
}

TEST_F(VolumeNatives, CollideVoxelWithoutAVoxelObjectFindsNothingAndKeepsTheRegisters)
{
    // Recognisable values go into the registers first, since a miss must return 0 without
    // overwriting the last hit.
    nativeResults.intersectionFace = 77;
    nativeResults.intersectionAdded = 5;
    nativeResults.intersectionPoint = Vector3{1, 2, 3};
    EXPECT_EQ(run("vector v = {0, 5, 0};\nvector d = {0, -1, 0};\nechoInt(collideVoxel(v,d));"), "0\n");
    EXPECT_EQ(nativeResults.intersectionFace, 77);
    EXPECT_EQ(nativeResults.intersectionAdded, 5);
    EXPECT_FLOAT_EQ(nativeResults.intersectionPoint.y, 2.0f);
}

TEST_F(VolumeNatives, CollideVoxelHitsTheFaceUnderTheRayAndNamesTheVoxelObject)
{
    // A flat field at height 1 makes the hit easy to predict: a ray going up from (1, 0.5, 1.5)
    // meets it at (1, 1, 1.5).
    run("vector lo = {-4, 0, -4};\nvector hi = {4, 0, 4};\nsetupVoxelObjectFromFunction(\"height\",2,2,lo,hi);",
        "float height(float x,float z)\n{\nreturn 1;\n}\n");
    // The faces face -y (their normal is (c - a) x (b - a)): a ray going up meets them.
    EXPECT_EQ(run("vector v = {1, 0.5, 1.5};\nvector d = {0, 1, 0};\nechoInt(collideVoxel(v,d));"), "1\n");
    // A hit on the voxel object is reported as -666 in the added-object register, and the
    // world-object register gets -1.
    EXPECT_EQ(nativeResults.intersectionAdded, -666);
    EXPECT_EQ(nativeResults.intersectionWorldObject, -1);
    EXPECT_NEAR(nativeResults.intersectionPoint.x, 1.0f, 1e-4f);
    EXPECT_NEAR(nativeResults.intersectionPoint.y, 1.0f, 1e-4f);
    EXPECT_NEAR(nativeResults.intersectionPoint.z, 1.5f, 1e-4f);
}

}  // namespace
