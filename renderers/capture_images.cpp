// The capture pictures: the probe cross, its latitude-longitude map and the
// resamplings of read-back pictures.
#include "renderers/capture_images.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/checked_size.h"

// KRU_CAPTURES_SCALAR builds the plain loops alone (to test them on x86 too).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(KRU_CAPTURES_SCALAR)
#include <immintrin.h>
#define KRU_CAPTURE_X86 1
#endif

namespace {

ImageBuffer latestCross;
// The cells (bit column + 3 row) that may hold pixels other than 0, and of
// those the ones to clear before the cross is read: a cross made again at
// its size is cleared lazily, so that the cells a probe writes over whole
// are never cleared first.
unsigned writtenCells = 0, staleCells = 0;

// Faces left in the face picture (a read-back of six cells) until the cross
// is read: cell (column + 3 row) of the cross is the b x b face whose top
// row starts offset bytes into the picture, its rows rowBytes apart,
// mirrored as given. The map reads such faces straight from the picture.
struct WaitingFace {
    size_t offset = 0, rowBytes = 0;
    bool mirrorAcross = false, mirrorDown = false;
    bool operator==(const WaitingFace&) const = default;
};
std::vector<uint8_t> facePicture;
WaitingFace waitingFaces[12];
unsigned waitingCells = 0;

void clearStaleCells()
{
    if (latestCross.pixels && staleCells) {
        const int b = latestCross.width / 3;
        for (int cell = 0; cell < 12; ++cell) {
            if (!(staleCells & (1u << cell))) continue;
            const int column = cell % 3, row = cell / 3;
            for (int y = row * b; y < (row + 1) * b; ++y)
                std::memset(
                    latestCross.pixels + (size_t(y) * size_t(latestCross.width) + size_t(column) * size_t(b)) * 4, 0,
                    size_t(b) * 4);
        }
        writtenCells &= ~staleCells;
    }
    staleCells = 0;
}

// fill < 0 leaves the pixels unwritten (for images whose every byte the caller writes).
ImageBuffer newImage(int width, int height, int fill)
{
    ImageBuffer image;
    const size_t bytes = size_t(width) * size_t(height) * 4;
    image.pixels = static_cast<unsigned char*>(std::malloc(bytes ? bytes : 1));
    if (!image.pixels) return ImageBuffer{};
    if (fill >= 0) std::memset(image.pixels, fill, bytes);
    image.width = width;
    image.height = height;
    image.hasAlpha = 1;
    return image;
}

}  // namespace

namespace {
void dropKeptTables();
}  // namespace

namespace {
// Writes the faces waiting in the face picture into the cross.
void placeWaitingFaces();
}  // namespace

ImageBuffer& probeCrossImage()
{
    placeWaitingFaces();
    clearStaleCells();
    return latestCross;
}

void releaseProbeCross()
{
    imageBufferRelease(&latestCross);
    writtenCells = staleCells = waitingCells = 0;
    std::vector<uint8_t>().swap(facePicture);
    dropKeptTables();  // they serve the sizes of this cross
}

bool makeProbeCross(int b)
{
    // 3b x 4b pixels; the product is checked, for it wraps an int64 for a side near 1.5e9.
    if (b < 1 || !productWithin({3, b, 4, b}, kImageMaxPixels)) {
        releaseProbeCross();
        return false;
    }
    // A cross of the same size is kept: the probes of one surface size reuse
    // one buffer instead of mapping fresh pages each time, its written cells
    // cleared when read before written again.
    waitingCells = 0;
    if (latestCross.pixels && latestCross.width == 3 * b && latestCross.height == 4 * b) {
        staleCells = writtenCells;
        return true;
    }
    releaseProbeCross();
    latestCross = newImage(3 * b, 4 * b, 0);
    return latestCross.pixels != nullptr;
}

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;  // alpha 255 in a little-endian RGBA word
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// count RGBA pixels with alpha 255, in the same order or reversed.
void copyRowOpaque(uint8_t* out, const uint8_t* in, int count, bool reversed)
{
    int x = 0;
    if constexpr (kLittleEndian) {
#if defined(KRU_CAPTURE_X86)
        const __m128i alpha = _mm_set1_epi32(int(kOpaque));
        for (; x + 4 <= count; x += 4) {
            if (!reversed) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t(x) * 4));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(x) * 4), _mm_or_si128(v, alpha));
            } else {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + size_t(count - 4 - x) * 4));
                const __m128i r = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(x) * 4), _mm_or_si128(r, alpha));
            }
        }
#endif
    }
    for (; x < count; ++x) {
        const uint8_t* s = in + size_t(reversed ? count - 1 - x : x) * 4;
        uint8_t* o = out + size_t(x) * 4;
        o[0] = s[0];
        o[1] = s[1];
        o[2] = s[2];
        o[3] = 255;
    }
}

}  // namespace

void putProbeCrossFace(const uint8_t* face, int b, int column, int row, bool mirrorAcross, bool mirrorDown)
{
    putProbeCrossFaceRows(face, size_t(b) * 4, b, column, row, mirrorAcross, mirrorDown);
}

void putProbeCrossFaceRows(const uint8_t* face, size_t rowBytes, int b, int column, int row, bool mirrorAcross,
                           bool mirrorDown)
{
    ImageBuffer& c = latestCross;
    if (!face || !c.pixels || b < 1 || rowBytes < size_t(b) * 4 || c.width != 3 * b || c.height < 4 * b) return;
    if (column < 0 || column > 2 || row < 0 || row > 3) return;
    const unsigned cell = 1u << (column + 3 * row);  // written over whole below
    waitingCells &= ~cell;
    staleCells &= ~cell;
    writtenCells |= cell;
    for (int i = 0; i < b; ++i) {
        const int y = row * b + (mirrorDown ? b - 1 - i : i);
        copyRowOpaque(c.pixels + (size_t(y) * size_t(c.width) + size_t(column) * size_t(b)) * 4,
                      face + size_t(i) * rowBytes, b, mirrorAcross);
    }
}

uint8_t* probeFacePicture(size_t bytes)
{
    placeWaitingFaces();  // the picture is about to change
    if (bytes == 0) return nullptr;
    facePicture.resize(bytes);
    return facePicture.data();
}

bool putProbeCrossFaceFromPicture(size_t offset, size_t rowBytes, int b, int column, int row, bool mirrorAcross,
                                  bool mirrorDown)
{
    const ImageBuffer& c = latestCross;
    if (!c.pixels || b < 1 || c.width != 3 * b || c.height < 4 * b) return false;
    if (column < 0 || column > 2 || row < 0 || row > 3 || rowBytes < size_t(b) * 4) return false;
    // The face's last row must end within the picture.
    const size_t size = facePicture.size();
    if (offset > size || (size - offset) / rowBytes < size_t(b - 1) ||
        size - offset - size_t(b - 1) * rowBytes < size_t(b) * 4)
        return false;
    const int cell = column + 3 * row;
    waitingFaces[cell] = {offset, rowBytes, mirrorAcross, mirrorDown};
    waitingCells |= 1u << cell;
    return true;
}

namespace {

void placeWaitingFaces()
{
    if (!waitingCells) return;
    const unsigned cells = waitingCells;
    waitingCells = 0;
    const int b = latestCross.width / 3;
    for (int cell = 0; cell < 12; ++cell) {
        if (!(cells & (1u << cell))) continue;
        const WaitingFace& f = waitingFaces[cell];
        putProbeCrossFaceRows(facePicture.data() + f.offset, f.rowBytes, b, cell % 3, cell / 3, f.mirrorAcross,
                              f.mirrorDown);
    }
}

}  // namespace

namespace {

// The cross pixel (index y W + x) that each pixel of an n x n
// latitude-longitude map over a W x H cross reads, in the order of the map
// turned by 180 degrees (the probe's texture): entry i serves pixel
// n n - 1 - i of the unturned map. The choice depends on the three sizes
// alone, so a probe builds it once and reuses it for every later probe of
// the same sizes.
struct LatLongTable {
    int width = 0, height = 0, side = 0;
    // Two-byte indexes when every cross pixel has one (a cross of up to
    // 65,536 pixels, as a 64-pixel face gives): half the bytes to read.
    std::vector<uint16_t> narrowSource;
    std::vector<uint32_t> turnedSource;
    // The turned map row by row as its row above with some pixels changed:
    // about 70 % of the pixels read the cross pixel the pixel above them
    // reads (the faces are magnified), so a row is copied from the one above
    // and only the others are read from the cross. The changed pixels of a
    // row (every pixel of row 0) come in runs that read one cross pixel
    // (about 1.8 pixels a run, the faces being magnified across too), each
    // written from one read of the cross: runs of up to four pixels, longer
    // ones cut into such pieces. Row r's runs of length L are entries
    // runStart[4 r + L - 1] .. runStart[4 r + L] - 1, so that each length
    // has a loop of its own without a test per run: their first columns,
    // and their cross pixels in the narrow or the wide list as the table is.
    // Listed when the turned rows are first written (the whole map alone
    // does not need them).
    std::vector<uint32_t> runStart;
    std::vector<uint16_t> runColumn;  // a map is at most 8,192 pixels wide
    std::vector<uint16_t> narrowRunSource;
    std::vector<uint32_t> wideRunSource;
    // The cross cells (bit column + 3 row) the runs read, and their cross
    // pixels as pixels of the face picture for the waiting faces of
    // pictureFaces (pictureCells the cells it was made for, 0 before).
    unsigned cellsRead = 0, pictureCells = 0;
    WaitingFace pictureFaces[12];
    std::vector<uint32_t> pictureRunSource;
};

constexpr int kLongestRun = 4;

// The runs of changed pixels of each turned row (see LatLongTable): the
// pixels whose cross pixel is not the one of the pixel above (all of row
// 0), next to each other and reading the same cross pixel.
template <typename Index>
void buildChangedRuns(LatLongTable* table, const std::vector<Index>& source, std::vector<Index>* runSource)
{
    const int n = table->side, cell = table->width / 3;
    table->runStart.assign(size_t(n) * kLongestRun + 1, 0);
    table->runColumn.clear();
    runSource->clear();
    table->cellsRead = table->pictureCells = 0;
    std::vector<std::pair<uint16_t, Index>> byLength[kLongestRun];
    for (int r = 0; r < n; ++r) {
        for (auto& v : byLength) v.clear();
        const Index* row = source.data() + size_t(r) * size_t(n);
        auto changed = [&](int x) { return r == 0 || row[x] != row[ptrdiff_t(x) - n]; };
        for (int x = 0; x < n;) {
            if (!changed(x)) {
                ++x;
                continue;
            }
            int end = x + 1;
            while (end < n && row[end] == row[x] && changed(end)) ++end;
            for (int c = x; c < end; c += kLongestRun) {
                const int length = end - c < kLongestRun ? end - c : kLongestRun;
                byLength[length - 1].emplace_back(uint16_t(c), row[x]);
            }
            x = end;
        }
        for (int l = 0; l < kLongestRun; ++l) {
            table->runStart[size_t(r) * kLongestRun + size_t(l)] = uint32_t(table->runColumn.size());
            for (const auto& [column, cross] : byLength[l]) {
                table->runColumn.push_back(column);
                runSource->push_back(cross);
                const int x = int(cross % uint32_t(table->width)), y = int(cross / uint32_t(table->width));
                const int cellColumn = x / cell, cellRow = y / cell;
                // A cross taller than four cells is never a probe's: its
                // lower cells are no cross cell and never wait.
                table->cellsRead |= cellRow < 4 ? 1u << (cellColumn + 3 * cellRow) : 1u << 31;
            }
        }
    }
    table->runStart[size_t(n) * kLongestRun] = uint32_t(table->runColumn.size());
}

void buildLatLongTable(LatLongTable* table, int W, int H, int n)
{
    const int cell = W / 3;
    table->width = W;
    table->height = H;
    table->side = n;
    table->turnedSource.resize(size_t(n) * size_t(n));
    // The cell, face coordinates and signs of the last pixel with a dominant
    // axis; a direction with no strictly largest axis reuses them.
    int column = 0, row = 0, su = 1, sv = 1;
    double a = 0.0, b = 0.0;
    // The longitudes' sines and cosines once per column (the same values
    // every row would compute again).
    std::vector<double> columnCos(static_cast<size_t>(n)), columnSin(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        const double theta = k * 2.0 * M_PI / (n - 1);
        columnCos[size_t(k)] = std::cos(theta);
        columnSin[size_t(k)] = std::sin(theta);
    }
    uint32_t* out = table->turnedSource.data() + table->turnedSource.size();
    for (int j = 0; j < n; ++j) {
        const double phi = M_PI / 2 - j * M_PI / n;
        const double cosPhi = std::cos(phi), y = std::sin(phi);
        for (int k = 0; k < n; ++k) {
            const double x = columnCos[size_t(k)] * cosPhi, z = columnSin[size_t(k)] * cosPhi;
            const double ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
            if (ax > ay && ax > az) {
                column = 1, row = x < 0 ? 3 : 1, a = y / ax, b = z / ax, su = -1, sv = x < 0 ? 1 : -1;
            } else if (ay > ax && ay > az) {
                column = y < 0 ? 2 : 0, row = 1, a = x / ay, b = z / ay, su = y < 0 ? -1 : 1, sv = -1;
            } else if (az > ax && az > ay) {
                column = 1, row = z < 0 ? 2 : 0, a = y / az, b = x / az, su = -1, sv = z < 0 ? -1 : 1;
            }
            const double u = (su * a + 1) / 2, v = (sv * b + 1) / 2;
            const int columnBase = (256 * column) * W / 768, rowBase = (256 * row) * H / 1024;
            const int du = int(std::fmin(std::fmax(std::trunc(cell * u), 0.0), double(cell - 1)));
            const int dv = int(std::fmin(std::fmax(std::trunc(cell * v), 0.0), double(cell - 1)));
            int cx = columnBase + du, cy = rowBase + dv;
            if (cx > W - 1) cx = W - 1;
            if (cy > H - 1) cy = H - 1;
            *--out = uint32_t(cy) * uint32_t(W) + uint32_t(cx);
        }
    }
    if (int64_t(W) * int64_t(H) <= 65536) {
        table->narrowSource.assign(table->turnedSource.begin(), table->turnedSource.end());
        std::vector<uint32_t>().swap(table->turnedSource);
    } else {
        std::vector<uint16_t>().swap(table->narrowSource);
    }
    // The changed pixels are listed when the turned rows are first written.
    std::vector<uint32_t>().swap(table->runStart);
    std::vector<uint16_t>().swap(table->runColumn);
    std::vector<uint16_t>().swap(table->narrowRunSource);
    std::vector<uint32_t>().swap(table->wideRunSource);
    std::vector<uint32_t>().swap(table->pictureRunSource);
    table->cellsRead = table->pictureCells = 0;
}

// Tables of up to this many map pixels are kept (up to about 6 MB each with
// their changed pixels, two of them: the probe's map and an env-map copy of
// another size); a larger map builds a table for the call alone.
constexpr int64_t kKeptTablePixels = int64_t(1024) * 1024;
LatLongTable keptTables[2];
int nextKeptTable = 0;

void dropKeptTables()
{
    for (LatLongTable& t : keptTables) t = LatLongTable{};
    nextKeptTable = 0;
}

// The table of a map over this cross, or null when the map is refused.
LatLongTable* latLongTable(const ImageBuffer& cross, int n, LatLongTable* scratch)
{
    const int W = cross.width, H = cross.height, cell = W / 3;
    if (n < 2 || !cross.pixels || cell < 1 || H < 4 * cell) return nullptr;
    if (int64_t(n) * int64_t(n) > kImageMaxPixels) return nullptr;
    for (LatLongTable& t : keptTables)
        if (t.side == n && t.width == W && t.height == H) return &t;
    LatLongTable* table = scratch;
    if (int64_t(n) * int64_t(n) <= kKeptTablePixels) {
        table = &keptTables[nextKeptTable];
        nextKeptTable = (nextKeptTable + 1) % 2;
    }
    buildLatLongTable(table, W, H, n);
    return table;
}

inline void copyOpaque(uint8_t* o, const uint8_t* s)
{
    o[0] = s[0];
    o[1] = s[1];
    o[2] = s[2];
    o[3] = 255;
}

// Cross pixel source with alpha 255, as a word in memory order.
template <typename Index>
inline uint32_t opaquePixel(const uint8_t* pixels, Index source)
{
    constexpr uint32_t alpha = kLittleEndian ? kOpaque : 0xFFu;
    uint32_t w;
    std::memcpy(&w, pixels + size_t(source) * 4, 4);
    return w | alpha;
}

// The runs of length L among the given ones: each one read of the cross, L
// four-byte stores.
template <int L, typename Index>
inline void writeRuns(uint8_t* row, const uint8_t* pixels, const uint16_t* column, const Index* source,
                      const uint16_t* end)
{
    for (; column != end; ++column, ++source) {
        const uint32_t w = opaquePixel(pixels, *source);
        uint8_t* o = row + size_t(*column) * 4;
        for (int i = 0; i < L; ++i) std::memcpy(o + 4 * i, &w, 4);
    }
}

// The first rows rows of the turned map, n pixels each, into out: each row
// a copy of the row above with its runs of changed pixels read from the
// cross (alpha 255), row 0 read whole.
template <typename Index>
void writeChangedRows(uint8_t* out, const uint8_t* pixels, const LatLongTable& table, const Index* source, int rows)
{
    static_assert(kLongestRun == 4, "a loop for each run length");
    const size_t rowBytes = size_t(table.side) * 4;
    const uint32_t* start = table.runStart.data();
    const uint16_t* column = table.runColumn.data();
    for (int r = 0; r < rows; ++r, start += kLongestRun) {
        uint8_t* row = out + size_t(r) * rowBytes;
        if (r > 0) std::memcpy(row, row - rowBytes, rowBytes);
        const uint32_t a = start[0], b = start[1], c = start[2], d = start[3], e = start[4];
        writeRuns<1>(row, pixels, column + a, source + a, column + b);
        writeRuns<2>(row, pixels, column + b, source + b, column + c);
        writeRuns<3>(row, pixels, column + c, source + c, column + d);
        writeRuns<4>(row, pixels, column + d, source + d, column + e);
    }
}

}  // namespace

ImageBuffer latLongFromCrossImage(const ImageBuffer& cross, int n)
{
    LatLongTable scratch;
    const LatLongTable* table = latLongTable(cross, n, &scratch);
    if (!table) return ImageBuffer{};
    ImageBuffer out = newImage(n, n, -1);
    if (!out.pixels) return out;
    const size_t count = size_t(n) * size_t(n);
    auto copyReversed = [&](const auto& source) {
        for (size_t i = 0; i < count; ++i)
            copyOpaque(out.pixels + i * 4, cross.pixels + size_t(source[count - 1 - i]) * 4);
    };
    if (!table->narrowSource.empty()) copyReversed(table->narrowSource);
    else copyReversed(table->turnedSource);
    return out;
}

namespace {

// True when every cell the runs read waits in the face picture, with the
// table's picture sources made for those faces (made now when the faces
// differ from the ones they were made for).
template <typename Index>
bool pictureSourcesReady(LatLongTable* table, const std::vector<Index>& runSource)
{
    const unsigned cells = table->cellsRead;
    if (!cells || (cells & ~waitingCells)) return false;
    bool same = table->pictureCells == cells;
    for (int cell = 0; same && cell < 12; ++cell)
        if (cells & (1u << cell)) same = table->pictureFaces[cell] == waitingFaces[cell];
    if (same) return true;
    for (int cell = 0; cell < 12; ++cell)
        if ((cells & (1u << cell)) && (waitingFaces[cell].offset % 4 || waitingFaces[cell].rowBytes % 4)) return false;
    // Cross pixel (x, y) in cell (column, row) is face pixel (i, j) with
    // i = x - column b, j = y - row b as put: mirrored across, i = b - 1 - i;
    // mirrored down, j = b - 1 - j.
    const uint32_t W = uint32_t(table->width), b = W / 3;
    table->pictureRunSource.resize(runSource.size());
    for (size_t k = 0; k < runSource.size(); ++k) {
        const uint32_t x = uint32_t(runSource[k]) % W, y = uint32_t(runSource[k]) / W;
        const uint32_t column = x / b, row = y / b;
        const WaitingFace& f = waitingFaces[column + 3 * row];
        uint32_t i = x - column * b, j = y - row * b;
        if (f.mirrorAcross) i = b - 1 - i;
        if (f.mirrorDown) j = b - 1 - j;
        table->pictureRunSource[k] = uint32_t((f.offset + size_t(j) * f.rowBytes) / 4) + i;
    }
    table->pictureCells = cells;
    for (int cell = 0; cell < 12; ++cell) table->pictureFaces[cell] = waitingFaces[cell];
    return true;
}

}  // namespace

bool writeTurnedLatLongRows(int n, int rows, uint8_t* out)
{
    LatLongTable scratch;
    LatLongTable* table = latLongTable(latestCross, n, &scratch);  // the sizes alone
    if (!table || !out || rows < 0) return false;
    if (rows > n) rows = n;
    const bool narrow = !table->narrowSource.empty();
    if (table->runStart.empty()) {
        if (narrow) buildChangedRuns(table, table->narrowSource, &table->narrowRunSource);
        else buildChangedRuns(table, table->turnedSource, &table->wideRunSource);
    }
    // Straight from the face picture when every face the map reads waits
    // there (a probe's read-back), so that the cross is only made if asked for.
    if (narrow ? pictureSourcesReady(table, table->narrowRunSource)
               : pictureSourcesReady(table, table->wideRunSource)) {
        writeChangedRows(out, facePicture.data(), *table, table->pictureRunSource.data(), rows);
        return true;
    }
    const uint8_t* pixels = probeCrossImage().pixels;
    if (narrow) writeChangedRows(out, pixels, *table, table->narrowRunSource.data(), rows);
    else writeChangedRows(out, pixels, *table, table->wideRunSource.data(), rows);
    return true;
}

ImageBuffer latLongFromCross(int n) { return latLongFromCrossImage(probeCrossImage(), n); }

ImageBuffer turnImage180(ImageBuffer image, int n)
{
    if (!image.pixels || n < 1 || image.width < n || image.height < n) {
        imageBufferRelease(&image);
        return ImageBuffer{};
    }
    ImageBuffer out = newImage(n, n, -1);
    if (out.pixels)
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                const uint8_t* s = image.pixels + (size_t(r) * size_t(image.width) + size_t(c)) * 4;
                uint8_t* o = out.pixels + (size_t(n - 1 - r) * size_t(n) + size_t(n - 1 - c)) * 4;
                o[0] = s[0];
                o[1] = s[1];
                o[2] = s[2];
                o[3] = 255;
            }
    imageBufferRelease(&image);
    return out;
}

uint8_t* resampleImageNearest(const uint8_t* source, int sw, int sh, int width, int height)
{
    if (!source || sw < 1 || sh < 1 || width < 1 || height < 1) return nullptr;
    uint8_t* out = static_cast<uint8_t*>(std::malloc(size_t(width) * size_t(height) * 4));
    if (!out) return nullptr;
    for (int y = 0; y < height; ++y) {
        const int sy = int(int64_t(y) * sh / height);
        for (int x = 0; x < width; ++x) {
            const int sx = int(int64_t(x) * sw / width);
            std::memcpy(out + (size_t(y) * size_t(width) + size_t(x)) * 4,
                        source + (size_t(sy) * size_t(sw) + size_t(sx)) * 4, 4);
        }
    }
    return out;
}

bool resampleImageBox(ImageBuffer* image, int width, int height)
{
    if (!image || !image->pixels || image->width < 1 || image->height < 1 || width < 1 || height < 1) return false;
    const int w = image->width, h = image->height, bpp = image->isGrey ? 1 : 4;
    uint8_t* out = static_cast<uint8_t*>(std::malloc(size_t(width) * size_t(height) * size_t(bpp)));
    if (!out) return false;
    const uint8_t* src = image->pixels;
    auto px = [&](int x, int y) { return src + (size_t(y) * size_t(w) + size_t(x)) * size_t(bpp); };
    for (int j = 0; j < height; ++j) {
        const int y0 = height > 1 ? int(int64_t(j) * (h - 1) / (height - 1)) : 0;
        const int y1 = y0 + 1 < h ? y0 + 1 : y0;
        for (int i = 0; i < width; ++i) {
            const int x0 = width > 1 ? int(int64_t(i) * (w - 1) / (width - 1)) : 0;
            const int x1 = x0 + 1 < w ? x0 + 1 : x0;
            uint8_t* o = out + (size_t(j) * size_t(width) + size_t(i)) * size_t(bpp);
            for (int c = 0; c < bpp; ++c)
                o[c] = uint8_t((px(x0, y0)[c] + px(x1, y0)[c] + px(x0, y1)[c] + px(x1, y1)[c]) >> 2);
        }
    }
    std::free(image->pixels);
    image->pixels = out;
    image->width = width;
    image->height = height;
    return true;
}

bool copyIntoScriptBuffer(uint8_t* buffer, size_t capacity, const uint8_t* pixels, size_t bytes)
{
    if (!buffer || !pixels || bytes > capacity) return false;
    std::memcpy(buffer, pixels, bytes);
    return true;
}
