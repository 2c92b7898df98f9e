// Voxel volumes: the ERL file in its three versions, bad files, the
// smoothing against scipy's correlate, the slots and the "Volum" polygoniser.
#include "procgen/voxel_volume.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../mesh/mesh_geometry_checks.h"
#include "scene/scene_context.h"

namespace {

// Builds ERL files in memory and runs them through the reader, the smoothing, the volume slots and
// the polygoniser. A file is 13 magic bytes, a 32-bit resolution n, six corner floats and then n *
// n columns, each a 16-bit count followed by its values, with numbers stored low byte first.
// Values pair up as start and end of a filled run in z. The slots and volumeResolution are global,
// so the tests that load volumes successfully use a fixture that empties them before and after.
// Mesh tests bind the bytes, set potential and cell size, reset the grid and then polygonise.
void put16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// The low half goes first, which together with put16 gives the same bytes on a host of either byte
// order.
void put32(std::vector<uint8_t>& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void putFloat(std::vector<uint8_t>& b, float f)
{
    // memcpy takes the float's bit pattern; reading it through a cast pointer would break the
    // aliasing rules.
    uint32_t u;
    std::memcpy(&u, &f, 4);
    put32(b, u);
}

// An ERL file of resolution n whose columns are given by `columns(x, y)`.
template <class Columns>
std::vector<uint8_t> erlFile(const char* magic, int32_t n, Columns columns)
{
    // The 13 characters are copied without the terminating zero. The header is then 13 + 4 + 24 =
    // 41 bytes long, so the first column count sits at offset 41, which the tests of bad files
    // rely on.
    std::vector<uint8_t> b(magic, magic + 13);
    put32(b, uint32_t(n));
    for (float f : {-1.0f, -2.0f, -3.0f, 1.0f, 2.0f, 3.0f}) putFloat(b, f);
    const bool v10 = std::strcmp(magic, "ERLv1.0(c)QJX") == 0, v12 = std::strcmp(magic, "ERLv1.2(c)QJX") == 0;
    // Columns are stored with y running fastest, whereas the occupancy grid that the reader fills
    // has x running fastest.
    for (int x = 0; x < n; x++)
        for (int y = 0; y < n; y++) {
            const std::vector<uint32_t> values = columns(x, y);
            put16(b, uint32_t(values.size()));
            for (size_t e = 0; e < values.size(); e++) {
                put16(b, values[e]);
                // Both ERL versions put two filler bytes after a value, and v1.0 one more after
                // the first value of a column. A column {0, 2} thus takes 11 bytes in v1.0, 10 in
                // v1.2 and 6 in the plain form. The filler is not zero, so a reader that took it
                // for a value would give wrong voxels.
                if (v10 || v12) put16(b, 0xAAAA);
                if (v10 && e == 0) b.push_back(0xBB);
            }
        }
    return b;
}

// The third entry matches neither ERL magic and so stands for the plain form, but it must still be
// 13 characters long.
const char* const kMagics[] = {"ERLv1.0(c)QJX", "ERLv1.2(c)QJX", "PLAINVOLUME13"};

std::vector<uint8_t> readFile(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, which the caller has to check for.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct VolumeSlots : ::testing::Test {
    void SetUp() override { freeVolumeSlots(); }
    void TearDown() override { freeVolumeSlots(); }
};

TEST(ErlFile, ThreeVersionsReadOneColumnPair)
{
    const int n = 8;
    for (const char* magic : kMagics) {
        const std::vector<uint8_t> bytes = erlFile(magic, n, [&](int x, int y) {
            if (x == 2 && y == 3) return std::vector<uint32_t>{0, uint32_t(n)};
            if (x == 5 && y == 1) return std::vector<uint32_t>{3, 3, 1, 2, 6};  // empty pair, one voxel, odd value
            return std::vector<uint32_t>{};
        });
        ErlFile file;
        const char* reason = nullptr;
        ASSERT_TRUE(readErlFile(bytes.data(), bytes.size(), &file, &reason)) << magic << ": " << reason;
        EXPECT_EQ(file.n, n);
        // Comparing pointers works here because the loop takes magic from kMagics itself.
        EXPECT_EQ(file.version, magic == kMagics[0]   ? ErlVersion::v10
                                : magic == kMagics[1] ? ErlVersion::v12
                                                      : ErlVersion::plain);
        EXPECT_EQ(file.minCorner.z, -3.0f);
        EXPECT_EQ(file.maxCorner.y, 2.0f);
        int occupied = 0;
        for (int z = 0; z < n; z++)
            for (int y = 0; y < n; y++)
                for (int x = 0; x < n; x++) {
                    const uint8_t v = file.occupancy[size_t(x + n * (y + n * z))];
                    // A run includes its start, excludes its end, and its end is held to n - 1. So
                    // (0, 8) fills z = 0 to 6, (1, 2) fills only z = 1, (3, 3) fills nothing, and
                    // the last value, 6, has no partner and is ignored.
                    const bool expected = (x == 2 && y == 3 && z <= n - 2) || (x == 5 && y == 1 && z == 1);
                    EXPECT_EQ(v, expected ? 255 : 0) << magic << " " << x << " " << y << " " << z;
                    occupied += v != 0;
                }
        EXPECT_EQ(occupied, n - 1 + 1) << magic;
    }
}

TEST(ErlFile, ValuesPast8192AreReadAndDropped)
{
    const int n = 2;
    const std::vector<uint8_t> bytes = erlFile("PLAINVOLUME13", n, [](int x, int y) {
        if (x == 0 && y == 0) {
            std::vector<uint32_t> v(kErlColumnMaxValues, 5);  // pairs (5, 5): nothing
            v.push_back(0);
            v.push_back(1);  // a pair past the limit: dropped
            return v;
        }
        if (x == 1 && y == 1) return std::vector<uint32_t>{0, 1};
        return std::vector<uint32_t>{};
    });
    ErlFile file;
    ASSERT_TRUE(readErlFile(bytes.data(), bytes.size(), &file, nullptr));
    // The dropped pair (0, 1) would have filled this voxel.
    EXPECT_EQ(file.occupancy[0], 0);
    EXPECT_EQ(file.occupancy[1 + 2 * 1], 255) << "the next column is read where it starts";
}

TEST(ErlFile, BadFilesAreRefusedWhole)
{
    auto column = [](int, int) { return std::vector<uint32_t>{0, 3}; };
    const std::vector<uint8_t> good = erlFile("ERLv1.2(c)QJX", 4, column);
    ErlFile file;
    const char* reason = nullptr;
    ASSERT_TRUE(readErlFile(good.data(), good.size(), &file, &reason));
    for (int32_t n : {-1, 0, 5000, 1025, INT32_MIN}) {
        std::vector<uint8_t> bad = good;
        // Bytes 13 to 16 hold the resolution, low byte first; the rest of the file stays good, so
        // the resolution alone causes the refusal.
        for (int k = 0; k < 4; k++) bad[13 + k] = uint8_t(uint32_t(n) >> (8 * k));
        EXPECT_FALSE(readErlFile(bad.data(), bad.size(), &file, &reason)) << n;
        EXPECT_EQ(loadErlVolumeBytes(0, bad.data(), bad.size()), -1) << n;
    }
    // The cuts fall before the first byte, inside the magic, one byte short of the header, right
    // after the header, after the first column's count, and one byte before the end.
    for (size_t cut : {size_t(0), size_t(12), size_t(40), size_t(41), size_t(43), good.size() - 1}) {
        EXPECT_FALSE(readErlFile(good.data(), cut, &file, &reason)) << cut;
        EXPECT_EQ(loadErlVolumeBytes(0, good.data(), cut), -1) << cut;
    }
    // A count of 65,535 with no entries behind it.
    std::vector<uint8_t> big = erlFile("ERLv1.0(c)QJX", 4, [](int x, int y) {
        return x == 0 && y == 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>{};
    });
    big[41] = 0xFF;
    big[42] = 0xFF;
    EXPECT_FALSE(readErlFile(big.data(), big.size(), &file, &reason));
    EXPECT_STREQ(reason, "the file is cut short");
    // -1 means that no volume is loaded. A refused file must not set the resolution, because later
    // loads are held to it.
    EXPECT_EQ(volumeResolution, -1) << "nothing was loaded";
}

TEST(SmoothVolume, KernelSumAndASingleVoxel)
{
    EXPECT_NEAR(smoothKernelSum(), 52.5502f, 1e-3f);
    const int n = 9;
    std::vector<uint8_t> v(size_t(n * n * n), 0);
    // The centre voxel (4, 4, 4), index 364, is far enough from the border for the kernel to fit
    // around it.
    const int c = 4 + n * (4 + n * 4);
    v[size_t(c)] = 255;
    const std::vector<uint8_t> s = smoothVolume(n, v.data());
    // The centre weight is 5, so 5 * 255 / 52.55 = 24.26, cut to 24.
    EXPECT_EQ(s[size_t(c)], 24);
    EXPECT_LT(s[size_t(c + 1)], 24);
    EXPECT_GT(s[size_t(c + 1)], 0);
    EXPECT_EQ(s[size_t(c + 3)], 0) << "weight 0 from r = 3 on";
    const uint8_t one = 200;
    // In a grid of one voxel the neighbours add nothing, but the divisor is still the whole kernel
    // sum: 5 * 200 / 52.55 = 19.03, cut to 19.
    EXPECT_EQ(smoothVolume(1, &one)[0], int(5.0f * 200.0f / smoothKernelSum()));
}

TEST(SmoothVolume, ConstantVolumeIsDarkestAtTheCorners)
{
    const int n = 10;
    std::vector<uint8_t> v(size_t(n * n * n), 200);
    const std::vector<uint8_t> s = smoothVolume(n, v.data());
    const uint8_t inside = s[size_t(5 + n * (5 + n * 5))], face = s[size_t(0 + n * (5 + n * 5))], corner = s[0];
    // Outside voxels count as 0 while the divisor stays the same, so values fall towards faces and
    // corners. Voxel (5, 5, 5) has its whole kernel inside; 198 leaves room for the cut to an
    // integer.
    EXPECT_GE(inside, 198);
    EXPECT_LT(face, inside);
    EXPECT_LT(corner, face);
}

TEST(SmoothVolume, EqualsScipyCorrelateDividedByTheSum)
{
    const std::vector<uint8_t> input = readFile(std::string(KRU_TEST_DATA_DIR) + "/smooth_input.bin");
    const std::vector<uint8_t> expected = readFile(std::string(KRU_TEST_DATA_DIR) + "/smooth_expected.bin");
    const std::vector<uint8_t> mask = readFile(std::string(KRU_TEST_DATA_DIR) + "/smooth_mask.bin");
    ASSERT_FALSE(input.empty());
    // The input file starts with one byte for n, followed by the n * n * n voxels; the expected
    // file has no such byte.
    const int n = input[0];
    ASSERT_EQ(input.size(), size_t(n * n * n) + 1);
    ASSERT_EQ(expected.size(), size_t(n * n * n));
    const std::vector<uint8_t> s = smoothVolume(n, input.data() + 1);
    int compared = 0;
    for (size_t i = 0; i < s.size(); i++) {
        if (!mask[i]) continue;
        compared++;
        ASSERT_EQ(int(s[i]), int(expected[i])) << i;
    }
    // Masked voxels are skipped, so this keeps a nearly empty mask from letting the test pass with
    // little compared.
    EXPECT_GT(compared, n * n * n * 9 / 10);
}

TEST_F(VolumeSlots, LoadFillsASlotAndAnotherResolutionIsRefused)
{
    const std::vector<uint8_t> eight = erlFile("ERLv1.2(c)QJX", 8, [](int x, int y) {
        return x >= 2 && x <= 5 && y >= 2 && y <= 5 ? std::vector<uint32_t>{2, 6} : std::vector<uint32_t>{};
    });
    ASSERT_EQ(loadErlVolumeBytes(3, eight.data(), eight.size()), 0);
    EXPECT_EQ(volumeResolution, 8);
    EXPECT_EQ(erlSlots[3].n, 8);
    EXPECT_EQ(volumeWorkBuffer.size(), 512u);
    EXPECT_EQ(erlSlots[3].maxCorner.x, 1.0f);
    const uint8_t centre = erlSlots[3].voxels[3 + 8 * (3 + 8 * 3)];
    EXPECT_GT(centre, 100);
    const std::vector<uint8_t> six = erlFile("ERLv1.2(c)QJX", 6, [](int, int) { return std::vector<uint32_t>{}; });
    uint8_t* before = erlSlots[3].voxels;
    // All slots share one resolution: with 8 loaded, a 6 is refused for the empty slot 4 and also
    // as a replacement for slot 3, whose voxels must stay where they are.
    EXPECT_EQ(loadErlVolumeBytes(4, six.data(), six.size()), -1);
    EXPECT_EQ(loadErlVolumeBytes(3, six.data(), six.size()), -1);
    EXPECT_EQ(erlSlots[3].voxels, before);
    EXPECT_EQ(erlSlots[4].voxels, nullptr);
    EXPECT_EQ(volumeResolution, 8);
    // Valid slots run from 0 to 31.
    EXPECT_EQ(loadErlVolumeBytes(32, eight.data(), eight.size()), -1);
    EXPECT_EQ(loadErlVolumeBytes(-1, eight.data(), eight.size()), -1);
}

TEST_F(VolumeSlots, LoadReadsPackagedFilesThenTheFolder)
{
    const std::vector<uint8_t> bytes = erlFile("ERLv1.0(c)QJX", 4, [](int, int) {
        return std::vector<uint32_t>{0, 2};
    });
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char folder[] = "/tmp/erl_test_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/rock.erl";
    {
        // The inner scope closes the stream, which flushes the file before it is loaded.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    SceneContextPtr scene = makeSceneContext();
    EXPECT_EQ(loadErlVolume(scene.get(), folder, 0, "missing.erl"), -1);
    EXPECT_EQ(loadErlVolume(scene.get(), folder, 0, "rock.erl"), 0);
    EXPECT_EQ(erlSlots[0].n, 4);
    // rmdir removes only an empty folder, so the file goes first.
    std::remove(path.c_str());
    rmdir(folder);
}

// VoxelVolume is set up and torn down by free functions. Its mesh is a member and not a separate
// allocation, so it is destructed in place after the reset.
struct VoxelVolumeMesh : ::testing::Test {
    VoxelVolume v;
    void SetUp() override { VoxelVolume_construct(&v); }
    void TearDown() override
    {
        volumReset(&v);
        MeshObject_destruct(&v.mesh);
    }
};

TEST_F(VoxelVolumeMesh, FieldIsTrilinear)
{
    std::vector<uint8_t> bytes(27, 0);
    bytes[1 + 3 * (0 + 3 * 0)] = 100;  // (1, 0, 0)
    volumBind(&v, bytes.data(), 3);
    EXPECT_FLOAT_EQ(volumFieldAt(&v, {0.5f, 0, 0}), 50.0f);
    // Half way in both y and z from the voxel of 100: 100 * 0.5 * 0.5 = 25.
    EXPECT_FLOAT_EQ(volumFieldAt(&v, {1.0f, 0.5f, 0.5f}), 25.0f);
    EXPECT_FLOAT_EQ(volumFieldAt(&v, {-4.0f, 90.0f, 0.0f}), 0.0f) << "points are held inside the grid";
}

TEST_F(VoxelVolumeMesh, BallMeshesIntoAClosedVolum)
{
    const int n = 20;
    std::vector<uint8_t> occupancy(size_t(n * n * n), 0);
    for (int z = 0; z < n; z++)
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) {
                const float d = std::sqrt(float((x - 9) * (x - 9) + (y - 9) * (y - 9) + (z - 9) * (z - 9)));
                // The ball lies well inside the grid, so even after smoothing its surface stays
                // off the border and can close.
                if (d < 5.5f) occupancy[size_t(x + n * (y + n * z))] = 255;
            }
    const std::vector<uint8_t> smoothed = smoothVolume(n, occupancy.data());
    volumBind(&v, smoothed.data(), n);
    volumSetPotential(&v, 100.0f, 0.0001f);
    v.cellSize = 1.0f;
    volumResetGrid(&v);
    // The result is (n - 2)^3, here 5832, whatever the surface looks like: the empty volume below
    // returns its 6 * 6 * 6 too.
    EXPECT_EQ(polygonizeVolume(&v), 18 * 18 * 18);
    EXPECT_STREQ(v.mesh.name, "Volum");
    ASSERT_GT(v.mesh.faceCount, 100);
    EXPECT_TRUE(meshtest::isClosedByIndex(&v.mesh)) << "closed and consistently wound";
    for (int i = 0; i < v.mesh.vertexCount; i++) {
        const Vector3 p = v.mesh.vertices[i].pos;
        // Vertices lie in grid coordinates and only close to the level of 100, hence the tolerance
        // of 5.
        ASSERT_NEAR(volumFieldAt(&v, p), 100.0f, 5.0f);
    }
    // Polygonising again replaces the mesh with the same one.
    const int faces = v.mesh.faceCount;
    // The grid is reset before each run, also when the volume and its settings are unchanged.
    volumResetGrid(&v);
    EXPECT_EQ(polygonizeVolume(&v), 18 * 18 * 18);
    EXPECT_EQ(v.mesh.faceCount, faces);
}

TEST_F(VoxelVolumeMesh, AllBelowIsoGivesAnEmptyVolum)
{
    std::vector<uint8_t> bytes(size_t(8 * 8 * 8), 3);
    volumBind(&v, bytes.data(), 8);
    // The field is 3 everywhere, below the level, so no cell holds a surface; the mesh still gets
    // its name.
    volumSetPotential(&v, volumeIso, 0.0001f);
    v.cellSize = 1.0f;
    volumResetGrid(&v);
    EXPECT_EQ(polygonizeVolume(&v), 6 * 6 * 6);
    EXPECT_STREQ(v.mesh.name, "Volum");
    EXPECT_EQ(v.mesh.faceCount, 0);
}

}  // namespace
