// ERL files and volume smoothing.
#include "procgen/erl_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Parses a run-coded volume from memory into a byte grid, and blurs byte grids with a radial
// kernel. readErlFile first calls readErlHeader for the version, resolution and corners, then
// walks the columns with a bounds-checked reader and marks each run in the grid. smoothVolume is
// independent of the parser: it takes any n x n x n byte grid with x varying fastest, the layout
// the parser writes.
const char kMagic10[] = "ERLv1.0(c)QJX";
const char kMagic12[] = "ERLv1.2(c)QJX";
constexpr size_t kMagicSize = 13;
// Little-endian reads from a bounded byte run; every read checked.
struct ByteReader {
    const uint8_t* bytes;
    size_t length;
    size_t at;

    // Subtracting from length, instead of adding n to at, keeps a large n from wrapping around. A
    // failed read leaves at where it was.
    bool has(size_t n) const { return at <= length && length - at >= n; }
    bool u16(uint16_t* v)
    {
        if (!has(2)) return false;
        *v = uint16_t(bytes[at] | (bytes[at + 1] << 8));
        at += 2;
        return true;
    }
    bool u32(uint32_t* v)
    {
        if (!has(4)) return false;
        *v = uint32_t(bytes[at]) | (uint32_t(bytes[at + 1]) << 8) | (uint32_t(bytes[at + 2]) << 16) |
             (uint32_t(bytes[at + 3]) << 24);
        at += 4;
        return true;
    }
    bool f32(float* v)
    {
        uint32_t u;
        if (!u32(&u)) return false;
        // Copies the bit pattern; a numeric conversion would change the value.
        std::memcpy(v, &u, 4);
        return true;
    }
    bool skip(size_t n)
    {
        if (!has(n)) return false;
        at += n;
        return true;
    }
};

float kernelWeight(int dx, int dy, int dz)
{
    // The formula below would give the centre only 1, so its weight of 5 is set apart.
    if (dx == 0 && dy == 0 && dz == 0) return 5.0f;
    const float r = std::sqrt(float(dx * dx + dy * dy + dz * dz));
    // The weight falls to 0 at distance 3, and the min keeps the root's argument from going
    // negative in the corners, where r reaches about 5.2. One step from the centre gives sqrt(1 -
    // 1/3), about 0.816.
    return std::sqrt(1.0f - std::min(1.0f, r / 3.0f));
}

struct SmoothKernel {
    float w[7][7][7];
    float sum;
    SmoothKernel()
    {
        sum = 0.0f;
        for (int dz = -3; dz <= 3; dz++)
            for (int dy = -3; dy <= 3; dy++)
                for (int dx = -3; dx <= 3; dx++) {
                    w[dz + 3][dy + 3][dx + 3] = kernelWeight(dx, dy, dz);
                    sum += w[dz + 3][dy + 3][dx + 3];
                }
    }
};

}  // namespace

bool readErlHeader(const uint8_t* bytes, size_t length, ErlFile* out)
{
    if (!bytes || length < kErlHeaderSize) return false;
    if (std::memcmp(bytes, kMagic10, kMagicSize) == 0) out->version = ErlVersion::v10;
    else if (std::memcmp(bytes, kMagic12, kMagicSize) == 0) out->version = ErlVersion::v12;
    else out->version = ErlVersion::plain;
    ByteReader r{bytes, length, kMagicSize};
    uint32_t n = 0;
    // The results of these reads need no test: 13 magic bytes, 4 for n and 6 x 4 for the corners
    // are exactly the 41 bytes checked above.
    r.u32(&n);
    out->n = int32_t(n);
    r.f32(&out->minCorner.x), r.f32(&out->minCorner.y), r.f32(&out->minCorner.z);
    r.f32(&out->maxCorner.x), r.f32(&out->maxCorner.y), r.f32(&out->maxCorner.z);
    return out->n >= 1 && out->n <= kErlMaxResolution;
}

// Use out only after a true result: a failure inside the columns leaves the header fields set and
// the grid partly filled. A null reason is allowed.
bool readErlFile(const uint8_t* bytes, size_t length, ErlFile* out, const char** reason)
{
    const char* unused;
    if (!reason) reason = &unused;
    if (!readErlHeader(bytes, length, out)) {
        *reason = length < kErlHeaderSize ? "the header is cut short" : "its resolution is not 1 to 1024";
        return false;
    }
    const size_t n = size_t(out->n);
    // Every column has at least its count: a shorter file is refused before
    // the grid is allocated.
    if ((length - kErlHeaderSize) / 2 < n * n) {
        *reason = "the file is cut short";
        return false;
    }
    // Bytes that follow each value and are skipped. A column with a count of 2 takes 6 bytes in a
    // plain file, 10 in v12 and 11 in v10, whose first entry carries one byte more.
    const size_t entryBytes = out->version == ErlVersion::plain ? 0 : 2;
    out->occupancy.assign(n * n * n, 0);
    ByteReader r{bytes, length, kErlHeaderSize};
    std::vector<uint16_t> values(kErlColumnMaxValues);
    for (size_t x = 0; x < n; x++)
        for (size_t y = 0; y < n; y++) {
            uint16_t count = 0;
            if (!r.u16(&count)) {
                *reason = "the file is cut short";
                return false;
            }
            size_t kept = 0;
            for (size_t e = 0; e < count; e++) {
                uint16_t value;
                if (!r.u16(&value) || !r.skip(entryBytes + (out->version == ErlVersion::v10 && e == 0 ? 1 : 0))) {
                    *reason = "the file is cut short";
                    return false;
                }
                // Values beyond the limit are still read, so that the reader ends at the next
                // column's count.
                if (kept < values.size()) values[kept++] = value;
            }
            // Values pair up as start and end, the end exclusive: 10 and 13 mark z = 10, 11 and
            // 12. A last value without a partner is ignored, and a pair whose end is not above its
            // start marks nothing.
            for (size_t k = 0; k + 1 < kept; k += 2) {
                const size_t start = std::min<size_t>(values[k], n - 1), end = std::min<size_t>(values[k + 1], n - 1);
                for (size_t z = start; z < end; z++) out->occupancy[x + n * (y + n * z)] = 255;
            }
        }
    return true;
}

float smoothKernelSum()
{
    static const SmoothKernel kernel;
    return kernel.sum;
}

std::vector<uint8_t> smoothVolume(int n, const uint8_t* data)
{
    std::vector<uint8_t> out;
    if (n <= 0 || !data) return out;
    // Built on the first call and kept for later ones.
    static const SmoothKernel kernel;
    const float scale = 1.0f / kernel.sum;
    const size_t sn = size_t(n);
    out.assign(sn * sn * sn, 0);
    for (int z = 0; z < n; z++)
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) {
                float total = 0.0f;
                // The weight table is fixed at 7 entries per axis with its centre at 3, so
                // kSmoothRadius cannot grow without resizing SmoothKernel.
                const int z0 = std::max(z - kSmoothRadius, 0), z1 = std::min(z + kSmoothRadius, n - 1);
                const int y0 = std::max(y - kSmoothRadius, 0), y1 = std::min(y + kSmoothRadius, n - 1);
                const int x0 = std::max(x - kSmoothRadius, 0), x1 = std::min(x + kSmoothRadius, n - 1);
                for (int zz = z0; zz <= z1; zz++)
                    for (int yy = y0; yy <= y1; yy++) {
                        const uint8_t* row = data + sn * (size_t(yy) + sn * size_t(zz));
                        const float* w = kernel.w[zz - z + 3][yy - y + 3];
                        for (int xx = x0; xx <= x1; xx++)
                            if (row[xx]) total += w[xx - x + 3] * float(row[xx]);
                    }
                // The divisor stays the full kernel sum even where the window is clipped, so
                // voxels near a face come out darker. The cast drops the fraction: a lone 255
                // becomes 24 at its own place (255 x 5 / 52.55 = 24.26) and 3 at a direct
                // neighbour (3.96).
                out[size_t(x) + sn * (size_t(y) + sn * size_t(z))] = uint8_t(std::min(255.0f, total * scale));
            }
    return out;
}
