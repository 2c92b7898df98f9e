// The window weld over the longest-axis sort.
#include "mesh/mesh_weld.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/math3d.h"
#include "mesh/face_normals.h"
#include "mesh/mesh_sort.h"
#include "mesh/vertex_normals.h"
#include "mesh/weld_window_search.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool cornersInRange(const MeshFace& f, int32_t n)
{
    return f.v[0] >= 0 && f.v[0] < n && f.v[1] >= 0 && f.v[1] < n && f.v[2] >= 0 && f.v[2] < n;
}

bool keysMatch(const WeldKey& k, const WeldKey& l, float a, float b)
{
    return squaredDistance(k.pos, l.pos) < a && squaredDistance(k.uv, l.uv) < b;
}

void takeRepresentative(std::vector<int32_t>& representative, int32_t k, int32_t l)
{
    const int32_t r = representative[static_cast<std::size_t>(l)];
    representative[static_cast<std::size_t>(k)] = r >= 0 ? r : l;
}

// The window rule as it reads: vertex k meets l = k - reach .. k - 1 in turn.
void scanWindow(const std::vector<WeldKey>& keys, const std::vector<uint8_t>& candidate, int64_t reach, float a,
                float b, const int16_t* group, std::vector<int32_t>& representative)
{
    const int32_t n = static_cast<int32_t>(keys.size());
    for (int32_t k = 0; k < n; ++k) {
        if (!candidate[static_cast<std::size_t>(k)]) continue;
        const WeldKey& vk = keys[static_cast<std::size_t>(k)];
        const int32_t first = static_cast<int32_t>(std::max<int64_t>(0, k - reach));
        for (int32_t l = first; l < k; ++l)
            if (keysMatch(vk, keys[static_cast<std::size_t>(l)], a, b) && (!group || group[l] == group[k])) {
                takeRepresentative(representative, k, l);
                break;
            }
    }
}

// The same answers from a grid of cells 32 tolerances wide. Two positions
// closer than the tolerance differ by less than it along each axis (a little
// more is allowed for rounding), so along each axis a match lies in vertex
// k's own cell, or also in the neighbour on a side it lies within that reach
// of: the first match in the window is the smallest matching index found in
// those cells, each cell listing its vertices in index order. Along an axis
// a vertex needs a neighbour about one time in sixteen, so about four
// searches in five read their own cell alone (with cells eight tolerances
// wide fewer than half did, and the neighbour look-ups cost the boolean
// clean-up's welds about a sixth more). With the small tolerances of the
// clean-up welds a wider cell seldom holds more distinct positions, and a
// cell's entries are read only within the window.
// A position that is not finite matches nothing (every comparison with it is
// false) and gets no cell.
//
// Cell coordinates stay far inside the exactly representable integers, so
// the rounding of the division cannot move a point by a whole cell.
constexpr double kGridCellLimit = 4294967296.0;
constexpr double kGridCellWidening = 32.0;
// How far along an axis, in tolerances, a match may lie from vertex k.
constexpr double kMatchReach = 1.01;

struct GridCell {
    int64_t c[3];
};

bool cellsEqual(const GridCell& e, const int64_t* c) { return e.c[0] == c[0] && e.c[1] == c[1] && e.c[2] == c[2]; }

// The cell of p, and per axis whether a match may lie in the lower (bit 0,
// 1, 2 for x, y, z) or the upper (bit 3, 4, 5) neighbour: p within the match
// reach of that side. The coordinates are scaled by the width's reciprocal:
// its rounding changes distances in cells by a few parts in 2^53, far inside
// the match reach's margin.
bool gridCell(const Vector3& p, double inverseWidth, GridCell* cell, uint8_t* sides)
{
    const double c[3] = {p.x * inverseWidth, p.y * inverseWidth, p.z * inverseWidth};
    uint8_t s = 0;
    for (int i = 0; i < 3; ++i) {
        if (!(std::fabs(c[i]) <= kGridCellLimit)) return false;  // also not finite
        // The floor (|c| is within the limit): truncation, one down below zero.
        const int64_t whole = static_cast<int64_t>(c[i]);
        cell->c[i] = whole - (static_cast<double>(whole) > c[i] ? 1 : 0);
        const double offset = (c[i] - static_cast<double>(cell->c[i])) * kGridCellWidening;
        if (offset < kMatchReach) s |= uint8_t(1u << i);
        if (kGridCellWidening - offset < kMatchReach) s |= uint8_t(8u << i);
    }
    *sides = s;
    return true;
}

#if defined(__SSE2__)
// gridCell's cell and sides, two axes at a time, for a position whose three
// scaled coordinates lie strictly between -2^31 and 2^31 (where the packed
// truncation holds them); false for any other position (one that is not
// finite among them), which the caller takes through gridCell. The sides are
// those gridCell finds: the offset's scaling by the width (a power of two)
// is exact, so comparing the offset within the cell, in cells, with the
// reach over the width gives the same answers.
bool gridCellPacked(const Vector3& p, __m128d inverseWidth, GridCell* cell, uint8_t* sides)
{
    const __m128d cxy = _mm_mul_pd(_mm_setr_pd(p.x, p.y), inverseWidth);
    const __m128d cz = _mm_mul_pd(_mm_setr_pd(p.z, 0.0), inverseWidth);
    // The truncation gives -2^31 for a value outside its range or not a
    // number (and for -2^31 itself, which gridCell then takes).
    const __m128i ixy = _mm_cvttpd_epi32(cxy), iz = _mm_cvttpd_epi32(cz);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_unpacklo_epi64(ixy, iz), _mm_set1_epi32(INT32_MIN))) != 0) return false;
    // The floor: truncation, one down where the truncation lies above.
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d txy = _mm_cvtepi32_pd(ixy), tz = _mm_cvtepi32_pd(iz);
    const __m128d fxy = _mm_sub_pd(txy, _mm_and_pd(_mm_cmpgt_pd(txy, cxy), one));
    const __m128d fz = _mm_sub_pd(tz, _mm_and_pd(_mm_cmpgt_pd(tz, cz), one));
    const __m128i jxy = _mm_cvttpd_epi32(fxy);
    cell->c[0] = _mm_cvtsi128_si32(jxy);
    cell->c[1] = _mm_cvtsi128_si32(_mm_srli_si128(jxy, 4));
    cell->c[2] = _mm_cvtsi128_si32(_mm_cvttpd_epi32(fz));
    const __m128d reach = _mm_set1_pd(kMatchReach / kGridCellWidening);
    const __m128d dxy = _mm_sub_pd(cxy, fxy), dz = _mm_sub_pd(cz, fz);
    // The z register's second lane holds 0: only its first lane's bit is read.
    const int low = _mm_movemask_pd(_mm_cmplt_pd(dxy, reach)) | (_mm_movemask_pd(_mm_cmplt_pd(dz, reach)) & 1) << 2;
    const int high = _mm_movemask_pd(_mm_cmplt_pd(_mm_sub_pd(one, dxy), reach)) |
                     (_mm_movemask_pd(_mm_cmplt_pd(_mm_sub_pd(one, dz), reach)) & 1) << 2;
    *sides = uint8_t(low | high << 3);
    return true;
}
#endif

// False when the grid cannot stand in for the window (a tolerance that is
// not a small positive number, or coordinates too far out for its cells);
// the representatives the pass had written are then -1 again, as on entry.
//
// One pass in index order: vertex k searches the cells as they are when it
// arrives, which hold exactly the vertices before it, and then joins its own
// cell. A vertex first in its cell and near no side has nothing to meet.
// Each occupied cell is numbered in order of first appearance through an
// open-addressed table (whose slots hold the numbers, -1 for an empty one)
// and lists its vertices in index order, linked from its first entry; its
// cursor is its first entry from the window's start on. The window's start
// never moves back, so the cursors only move forward: the skipped entries
// are read once over the whole pass.
bool searchGrid(const std::vector<WeldKey>& keys, const std::vector<uint8_t>& candidate, int64_t reach,
                float positionTolerance, float a, float b, const int16_t* group, std::vector<int32_t>& representative)
{
    if (!(positionTolerance > 0.0f) || !std::isfinite(positionTolerance) || !(a > 0.0f)) return false;
    const double inverseWidth = 1.0 / (double(positionTolerance) * kGridCellWidening);
#if defined(__SSE2__)
    const __m128d packedInverseWidth = _mm_set1_pd(inverseWidth);
#endif
    const int32_t n = static_cast<int32_t>(keys.size());
    // Each occupied cell's coordinates, cursor and last entry by cell number,
    // and each vertex's successor in its cell (-1 for the last); an entry is
    // written before it is read, so none is cleared first.
    struct CellList {
        int32_t cursor;
        int32_t last;
    };
    const std::unique_ptr<GridCell[]> cellCoordinates(new GridCell[keys.size()]);
    const std::unique_ptr<CellList[]> lists(new CellList[keys.size()]);
    const std::unique_ptr<int32_t[]> next(new int32_t[keys.size()]);
    std::size_t slots = 16;
    while (slots < 2 * keys.size()) slots *= 2;
    std::vector<int32_t> table(slots, -1);
    auto slotOf = [&](const int64_t* c) {
        uint64_t h = uint64_t(c[0]) * 0x9E3779B97F4A7C15ull ^ uint64_t(c[1]) * 0xC2B2AE3D27D4EB4Full ^
                     uint64_t(c[2]) * 0x165667B19E3779F9ull;
        return std::size_t(h ^ (h >> 29)) & (slots - 1);
    };
    auto cellAt = [&](const int64_t* c) -> int32_t {
        for (std::size_t at = slotOf(c);; at = (at + 1) & (slots - 1)) {
            const int32_t cell = table[at];
            if (cell < 0 || cellsEqual(cellCoordinates[static_cast<std::size_t>(cell)], c)) return cell;
        }
    };
    // The first entry of `cell` from `first` on (-1: none), its cursor moved there.
    auto entryFrom = [&](int32_t cell, int32_t first) -> int32_t {
        int32_t l = lists[static_cast<std::size_t>(cell)].cursor;
        while (l >= 0 && l < first) l = next[static_cast<std::size_t>(l)];
        lists[static_cast<std::size_t>(cell)].cursor = l;
        return l;
    };
    int32_t cells = 0;
    for (int32_t k = 0; k < n; ++k) {
        const WeldKey& vk = keys[static_cast<std::size_t>(k)];
        GridCell e;
        uint8_t s = 0;
#if defined(__SSE2__)
        if (!gridCellPacked(vk.pos, packedInverseWidth, &e, &s))
#endif
        {
            if (!std::isfinite(vk.pos.x) || !std::isfinite(vk.pos.y) || !std::isfinite(vk.pos.z)) continue;
            if (!gridCell(vk.pos, inverseWidth, &e, &s)) {
                std::fill(representative.begin(), representative.begin() + k, -1);
                return false;
            }
        }
        // Its own cell, numbered on first appearance.
        std::size_t at = slotOf(e.c);
        int32_t own = table[at];
        while (own >= 0 && !cellsEqual(cellCoordinates[static_cast<std::size_t>(own)], e.c)) {
            at = (at + 1) & (slots - 1);
            own = table[at];
        }
        const bool fresh = own < 0;
        if (fresh) {
            own = cells++;
            table[at] = own;
            cellCoordinates[static_cast<std::size_t>(own)] = e;
        }
        next[static_cast<std::size_t>(k)] = -1;
        if (candidate[static_cast<std::size_t>(k)] && !(fresh && s == 0)) {
            const int32_t first = static_cast<int32_t>(std::max<int64_t>(0, k - reach));
            int32_t best = -1;
            if (!fresh)
                // Its own cell's entries, all before k: the first match.
                for (int32_t l = entryFrom(own, first); l >= 0; l = next[static_cast<std::size_t>(l)])
                    if (keysMatch(vk, keys[static_cast<std::size_t>(l)], a, b) && (!group || group[l] == group[k])) {
                        best = l;
                        break;
                    }
            if (s != 0) {
                // The axes with a side (a cell is wider than twice the reach,
                // so at most one side an axis) and the step towards it; the
                // neighbours are the cells one step along each non-empty
                // subset of those axes. The smallest match over the cells
                // does not depend on their order.
                const unsigned axes = (s | s >> 3) & 7u;
                const int64_t step[3] = {(s & 1u) ? -1 : 1, (s & 2u) ? -1 : 1, (s & 4u) ? -1 : 1};
                for (unsigned subset = axes; subset != 0; subset = (subset - 1) & axes) {
                    const int64_t c[3] = {e.c[0] + ((subset & 1u) ? step[0] : 0),
                                          e.c[1] + ((subset & 2u) ? step[1] : 0),
                                          e.c[2] + ((subset & 4u) ? step[2] : 0)};
                    const int32_t cell = cellAt(c);
                    if (cell < 0) continue;
                    // The cell's entries from `first` on, below the best
                    // found so far.
                    for (int32_t l = entryFrom(cell, first); l >= 0 && (best < 0 || l < best);
                         l = next[static_cast<std::size_t>(l)])
                        if (keysMatch(vk, keys[static_cast<std::size_t>(l)], a, b) &&
                            (!group || group[l] == group[k])) {
                            best = l;
                            break;
                        }
                }
            }
            if (best >= 0) takeRepresentative(representative, k, best);
        }
        // k joins its cell's list.
        CellList& list = lists[static_cast<std::size_t>(own)];
        if (fresh) list.cursor = k;
        else if (list.cursor < 0) list.cursor = k;
        else next[static_cast<std::size_t>(list.last)] = k;
        list.last = k;
    }
    return true;
}

}  // namespace

void findWeldRepresentatives(const std::vector<WeldKey>& keys, const std::vector<uint8_t>& candidate, int64_t reach,
                             float positionTolerance, float a, float b, std::vector<int32_t>& representative,
                             const int16_t* group)
{
    if (!searchGrid(keys, candidate, reach, positionTolerance, a, b, group, representative))
        scanWindow(keys, candidate, reach, a, b, group, representative);
}

namespace {

// The normals a weld leaves: all computed anew, the face normals alone (the
// vertex normals as copied), or all as copied. With morph keys all are
// computed.
enum class WeldNormals { Fresh, FacesOnly, AsCopied };

// The weld of a source no two of whose vertices match, for a caller that
// deletes the source next: every vertex survives in the sorted order, so
// the result takes the source's vertex array whole and its face array with
// the kept faces moved down (the source is left without either), instead of
// copies of the same bytes. Null when no face is kept.
MeshObject* takeVerticesApart(MeshObject* source)
{
    const int32_t n = source->vertexCount, m = source->faceCount;
    MeshObject* result = newMeshObject();
    result->vertices = source->vertices;
    result->faces = source->faces;
    result->vertexCount = n;
    result->kind = 0;
    source->vertices = nullptr;
    source->faces = nullptr;
    source->vertexCount = source->faceCount = 0;
    int32_t kept = 0;
    for (int32_t f = 0; f < m; ++f) {
        const MeshFace& face = result->faces[f];
        if (!cornersInRange(face, n)) continue;
        if (face.v[0] == face.v[1] || face.v[1] == face.v[2] || face.v[0] == face.v[2]) continue;
        MeshFace& out = result->faces[kept++];
        if (&out != &face) out = face;
        for (int c = 0; c < 3; ++c) out.vp[c] = &result->vertices[out.v[c]];
        out.worldNormal = Vector3{0.0f, 0.0f, 0.0f};
        out.select2 = 0;
    }
    if (kept < m)
        std::memset(static_cast<void*>(result->faces + kept), 0, sizeof(MeshFace) * static_cast<std::size_t>(m - kept));
    result->faceCount = kept;
    if (kept == 0) {
        deleteMeshObject(result);
        return nullptr;
    }
    return result;
}

// Whether a sort along a box's longest side of `longest` keeps every pair of
// vertices within `positionTolerance` inside the weld's window: with a side
// of 1,024 tolerances or more a slice is over two tolerances wide (the rule
// is explained at weldLeavesVerticesApart).
bool sortWindowHoldsMatches(float longest, float positionTolerance) { return longest >= 1024.0f * positionTolerance; }

// One window weld's variations.
struct WindowWeldOptions {
    WeldNormals normals = WeldNormals::Fresh;
    // False: the caller knows that no two of the source's vertices match:
    // every vertex is its own representative, so the search is not run.
    bool search = true;
    // Without the search: the caller deletes the source next (without keys
    // the source then gives its arrays to the result).
    bool take = false;
    // With the search: the caller deletes the source next too: the source is
    // read in the sort's order (sortOrdersAlongLongestAxis) instead of being
    // reordered, which gives the same result without moving its records (a
    // source with morph keys or other per-vertex arrays is reordered as usual).
    bool readSorted = false;
    // With the search: receives what weldLeavesVerticesApart(source,
    // positionTolerance) gives for the source as it is on entry, from this
    // weld's own passes where it reads the source in place (the sort's box,
    // the faces' selects, the positions as the keys are gathered); false
    // when the weld gives null.
    bool* apart = nullptr;
};

// The name, settings and text every window weld carries.
void carryObjectData(MeshObject* result, const MeshObject* source)
{
    copyObjectName(result, source);
    copyObjectSettings(result, source);
    if (source->text) copyObjectText(result, source);
}

// The weld of a source whose vertices all stay apart, taking its arrays.
MeshObject* weldTakingApart(MeshObject* source, WeldNormals normals)
{
    sortVerticesAlongLongestAxis(source);
    MeshObject* result = takeVerticesApart(source);
    if (!result) return nullptr;
    if (normals == WeldNormals::Fresh) computeVertexNormals(result, -1);
    else if (normals == WeldNormals::FacesOnly) computeRobustFaceNormals(result, 0, result->faceCount);
    carryObjectData(result, source);
    return result;
}

// The source in the sort's order. Read in place, sorted vertex i is
// vertexAt(i) and sorted face f faceAt(f), whose corners in the array are
// renumbered by sortedIndex; with the orders empty the source itself was
// sorted.
struct SortedSource {
    std::vector<int> vertexOrder, faceOrder, sortedIndex;
    MeshVertex* vertices = nullptr;
    const MeshFace* faces = nullptr;
    int32_t n = 0;

    MeshVertex& vertexAt(int32_t i) const
    {
        return vertices[vertexOrder.empty() ? i : vertexOrder[static_cast<std::size_t>(i)]];
    }
    const MeshFace& faceAt(int32_t f) const
    {
        return faces[faceOrder.empty() ? f : faceOrder[static_cast<std::size_t>(f)]];
    }
    // The sorted face's corner c (renumbered when it lies in the array).
    int32_t cornerAt(const MeshFace& face, int c) const
    {
        const int32_t v = face.v[c];
        return sortedIndex.empty() || v < 0 || v >= n ? v : sortedIndex[static_cast<std::size_t>(v)];
    }
};

// Sorts the source, or reads its sort's orders when `inPlace`, with the
// sort's box when `withBox`. Returns the window: the fullest slice's
// population.
int32_t sortForWeld(MeshObject* source, bool inPlace, bool withBox, SortedSource& sorted, Vector3* boxLo,
                    Vector3* boxHi)
{
    const int32_t window =
        std::min(inPlace ? sortOrdersAlongLongestAxis(source, &sorted.vertexOrder, &sorted.faceOrder,
                                                      withBox ? boxLo : nullptr, withBox ? boxHi : nullptr)
                         : sortVerticesAlongLongestAxis(source),
                 source->vertexCount);
    const int32_t n = source->vertexCount;
    sorted.n = n;
    sorted.vertices = source->vertices;
    sorted.faces = source->faces;
    if (!sorted.vertexOrder.empty()) {
        sorted.sortedIndex.resize(static_cast<std::size_t>(n));
        for (int32_t k = 0; k < n; ++k)
            sorted.sortedIndex[static_cast<std::size_t>(sorted.vertexOrder[static_cast<std::size_t>(k)])] = k;
    }
    return window;
}

// A vertex's texture coordinates as they were on entry, where they were NaN.
struct EntryUv {
    int32_t vertex;
    Vector2 uv;
};

// NaN texture coordinates compare as 0. The vertices as they were on entry
// are the source's but for these coordinates, kept aside in `entryUv`. The
// search's keys (positions and these coordinates, in the sorted order) are
// gathered in the same pass. Returns whether every position is finite, when
// `checkFinite`.
bool gatherWeldKeys(const SortedSource& sorted, bool search, bool checkFinite, std::vector<EntryUv>& entryUv,
                    std::vector<WeldKey>& keys)
{
    bool allFinite = true;
    const int32_t n = sorted.n;
    for (int32_t i = 0; i < n; ++i) {
        MeshVertex& vertex = sorted.vertexAt(i);
        Vector2& uv = vertex.uv;
        if (std::isnan(uv.x) || std::isnan(uv.y)) {
            entryUv.push_back(EntryUv{i, uv});
            if (std::isnan(uv.x)) uv.x = 0.0f;
            if (std::isnan(uv.y)) uv.y = 0.0f;
        }
        if (search) keys.push_back(WeldKey{vertex.pos, uv});
        if (checkFinite)
            allFinite =
                allFinite && std::isfinite(vertex.pos.x) && std::isfinite(vertex.pos.y) && std::isfinite(vertex.pos.z);
    }
    return allFinite;
}

// What the faces' selects say: whether any face has one, and whether any
// face with one has its corners in the array.
struct SelectedFaces {
    bool anySelect = false;
    bool anySelected = false;
};

// Marks the corners of the selected faces as the search's candidates.
SelectedFaces markSelectedCorners(const SortedSource& sorted, int32_t m, std::vector<uint8_t>& candidate)
{
    SelectedFaces selected;
    const int32_t n = sorted.n;
    for (int32_t f = 0; f < m; ++f) {
        const MeshFace& face = sorted.faceAt(f);
        if (face.select == 0) continue;
        selected.anySelect = true;  // a select, whatever its corners
        if (!cornersInRange(face, n)) continue;
        selected.anySelected = true;
        for (int c = 0; c < 3; ++c) candidate[static_cast<std::size_t>(sorted.cornerAt(face, c))] = 1;
    }
    return selected;
}

// Numbers the vertices without a representative in source order. Returns
// their count.
int32_t numberSurvivors(const std::vector<int32_t>& representative, std::vector<int32_t>& newIndex)
{
    int32_t survivors = 0;
    const int32_t n = static_cast<int32_t>(representative.size());
    for (int32_t i = 0; i < n; ++i)
        if (representative[static_cast<std::size_t>(i)] < 0) newIndex[static_cast<std::size_t>(i)] = survivors++;
    return survivors;
}

// The result with the survivors, whole as they were on entry. Both arrays
// are written whole (the faces up to their count, the rest zeroed), so they
// are not cleared first.
MeshObject* copySurvivors(const SortedSource& sorted, const std::vector<int32_t>& newIndex, int32_t survivors,
                          int32_t m, const std::vector<EntryUv>& entryUv)
{
    MeshObject* result = newMeshObject();
    if (survivors > 0) {
        result->vertices = new MeshVertex[static_cast<std::size_t>(survivors)];
        result->faces = new MeshFace[static_cast<std::size_t>(m)];
        result->vertexCount = survivors;
        result->kind = 0;
    }
    result->faceCount = 0;
    const int32_t n = sorted.n;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t j = newIndex[static_cast<std::size_t>(i)];
        if (j >= 0) result->vertices[j] = sorted.vertexAt(i);
    }
    for (const EntryUv& e : entryUv) {
        const int32_t j = newIndex[static_cast<std::size_t>(e.vertex)];
        if (j >= 0) result->vertices[j].uv = e.uv;
    }
    return result;
}

// The morph keys: the survivors' entries in the result's order.
void carrySurvivorKeys(MeshObject* result, const MeshObject* source, const std::vector<int32_t>& newIndex, int32_t n)
{
    MeshObject_allocateKeys(result, source->keyCount);
    for (int32_t key = 0; key < result->keyCount; ++key) {
        const KeyVertex* from = source->keys[key];
        if (!from) continue;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t j = newIndex[static_cast<std::size_t>(i)];
            if (j >= 0) result->keys[key][j] = from[i];
        }
    }
}

// Faces whose three corners stay apart; a corner outside the vertex array
// drops its face. Each vertex's result index becomes that of its
// representative (its own when it has none). The kept faces' vertex
// pointers are set as refreshFaceVertexPointers sets them; the faces past
// the kept ones are zeroed.
void writeKeptFaces(MeshObject* result, const SortedSource& sorted, const std::vector<int32_t>& representative,
                    std::vector<int32_t>& newIndex, int32_t m)
{
    const int32_t n = sorted.n;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t r = representative[static_cast<std::size_t>(i)];
        if (r >= 0) newIndex[static_cast<std::size_t>(i)] = newIndex[static_cast<std::size_t>(r)];
    }
    for (int32_t f = 0; f < m; ++f) {
        const MeshFace& face = sorted.faceAt(f);
        if (!cornersInRange(face, n)) continue;
        int32_t corner[3];
        for (int c = 0; c < 3; ++c) corner[c] = newIndex[static_cast<std::size_t>(sorted.cornerAt(face, c))];
        if (corner[0] == corner[1] || corner[1] == corner[2] || corner[0] == corner[2]) continue;
        MeshFace& out = result->faces[result->faceCount++];
        out = face;
        for (int c = 0; c < 3; ++c) {
            out.v[c] = corner[c];
            out.vp[c] = &result->vertices[corner[c]];
        }
        out.worldNormal = Vector3{0.0f, 0.0f, 0.0f};  // the next world update computes it
        out.select2 = 0;
    }

    if (result->faces && result->faceCount < m)
        std::memset(static_cast<void*>(result->faces + result->faceCount), 0,
                    sizeof(MeshFace) * static_cast<std::size_t>(m - result->faceCount));
}

MeshObject* weldMeshWith(MeshObject* source, float positionTolerance, float uvTolerance,
                         const WindowWeldOptions& options)
{
    bool* const apart = options.apart;
    if (apart) *apart = false;
    if (!source || source->faceCount <= 0 || !source->faces || source->vertexCount <= 0 || !source->vertices)
        return nullptr;
    if (!options.search && options.take && source->keyCount <= 0 && !source->keys)
        return weldTakingApart(source, options.normals);

    SortedSource sorted;
    const bool inPlace = options.readSorted && source->keyCount <= 0 && !source->keys && !source->skinInfluences &&
                         !source->vertexExtraA && !source->vertexExtraB;
    // The check of the source as it is on entry, where this weld does not
    // read it in place: before the sort moves it.
    const bool apartHere = apart && options.search && inPlace;
    bool apartOnEntry = apart && !apartHere && weldLeavesVerticesApart(source, positionTolerance);
    Vector3 boxLo{}, boxHi{};
    const int32_t window = sortForWeld(source, inPlace, apartHere, sorted, &boxLo, &boxHi);
    const int32_t n = source->vertexCount;
    const int32_t m = source->faceCount;
    const std::size_t vn = static_cast<std::size_t>(n);

    std::vector<EntryUv> entryUv;
    std::vector<WeldKey> keys;
    if (options.search) keys.reserve(vn);
    const bool allFinite = gatherWeldKeys(sorted, options.search, apartHere, entryUv, keys);

    // Candidates: the vertices of selected faces, else every vertex; their
    // representatives (-1 none) are found in the backward window.
    std::vector<int32_t> representative(vn, -1);
    if (options.search) {
        std::vector<uint8_t> candidate(vn, 0);
        const SelectedFaces selected = markSelectedCorners(sorted, m, candidate);
        if (apartHere && positionTolerance >= 0.0f && std::isfinite(positionTolerance) && !selected.anySelect) {
            // weldLeavesVerticesApart's rule: fewer vertices than the sort
            // reorders, or finite positions over a box whose longest side
            // is at least 1,024 tolerances (the sort's box is that box when
            // every position is finite).
            const float longest = std::max(boxHi.x - boxLo.x, std::max(boxHi.y - boxLo.y, boxHi.z - boxLo.z));
            apartOnEntry =
                n < kMeshSortMinVertices || (allFinite && sortWindowHoldsMatches(longest, positionTolerance));
        }
        if (!selected.anySelected) std::fill(candidate.begin(), candidate.end(), uint8_t{1});
        const float a = positionTolerance * positionTolerance;
        const float b = uvTolerance < 0.0f ? 1000000.0f : uvTolerance * uvTolerance;
        const int64_t reach = 2 * static_cast<int64_t>(window);
        findWeldRepresentatives(keys, candidate, reach, positionTolerance, a, b, representative);
    }

    std::vector<int32_t> newIndex(vn, -1);
    const int32_t survivors = numberSurvivors(representative, newIndex);
    MeshObject* result = copySurvivors(sorted, newIndex, survivors, m, entryUv);
    if (source->keyCount > 0 && source->keys) carrySurvivorKeys(result, source, newIndex, n);
    writeKeptFaces(result, sorted, representative, newIndex, m);

    if (result->faceCount == 0) {  // nothing left
        deleteMeshObject(result);
        return nullptr;
    }
    if (apart) *apart = apartOnEntry;
    if (options.normals == WeldNormals::Fresh || result->keyCount > 0) computeVertexNormals(result, -1);
    else if (options.normals == WeldNormals::FacesOnly) computeRobustFaceNormals(result, 0, result->faceCount);
    carryObjectData(result, source);
    return result;
}

// The options of each public weld.
WindowWeldOptions withNormals(WeldNormals normals)
{
    WindowWeldOptions options;
    options.normals = normals;
    return options;
}

// Searched, read in the sort's order, for a caller that deletes the source.
WindowWeldOptions readSortedBeforeDeleting(WeldNormals normals, bool* apart = nullptr)
{
    WindowWeldOptions options = withNormals(normals);
    options.readSorted = true;
    options.apart = apart;
    return options;
}

// For a source whose vertices the caller knows to stay apart.
WindowWeldOptions verticesApart(WeldNormals normals, bool take)
{
    WindowWeldOptions options = withNormals(normals);
    options.search = false;
    options.take = take;
    return options;
}

}  // namespace

MeshObject* weldMesh(MeshObject* source, float positionTolerance, float uvTolerance)
{
    return weldMeshWith(source, positionTolerance, uvTolerance, withNormals(WeldNormals::Fresh));
}

MeshObject* weldMeshForReweld(MeshObject* source, float positionTolerance, float uvTolerance)
{
    return weldMeshWith(source, positionTolerance, uvTolerance, withNormals(WeldNormals::AsCopied));
}

MeshObject* weldMeshForReweldBeforeDeleting(MeshObject* source, float positionTolerance, float uvTolerance)
{
    return weldMeshWith(source, positionTolerance, uvTolerance, readSortedBeforeDeleting(WeldNormals::AsCopied));
}

MeshObject* weldMeshForReweldBeforeDeletingApart(MeshObject* source, float positionTolerance, float uvTolerance,
                                                 bool* apart)
{
    return weldMeshWith(source, positionTolerance, uvTolerance, readSortedBeforeDeleting(WeldNormals::AsCopied, apart));
}

MeshObject* weldMeshForRemeshBeforeDeleting(MeshObject* source, float positionTolerance, float uvTolerance)
{
    return weldMeshWith(source, positionTolerance, uvTolerance, readSortedBeforeDeleting(WeldNormals::FacesOnly));
}

bool weldLeavesVerticesApart(const MeshObject* source, float positionTolerance)
{
    if (!source || !source->vertices || !source->faces || source->vertexCount <= 0) return false;
    if (!(positionTolerance >= 0.0f) || !std::isfinite(positionTolerance)) return false;
    for (int32_t f = 0; f < source->faceCount; ++f)
        if (source->faces[f].select != 0) return false;
    // Fewer vertices than the sort reorders: each vertex meets every earlier one.
    if (source->vertexCount < kMeshSortMinVertices) return true;
    float lo[3] = {10000000.0f, 10000000.0f, 10000000.0f}, hi[3] = {-10000000.0f, -10000000.0f, -10000000.0f};
    for (int32_t i = 0; i < source->vertexCount; ++i) {
        const Vector3& p = source->vertices[i].pos;
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
        const float c[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], c[k]);
            hi[k] = std::max(hi[k], c[k]);
        }
    }
    // The sort's axis is the box's longest side, cut into 511-ths of it
    // (widened a little), or the sort leaves the order alone and the window
    // is every vertex. With a side of 1,024 tolerances a slice is more than
    // two tolerances wide: two matching vertices lie less than a tolerance
    // apart along the axis, so their slices differ by one at most, and every
    // vertex between them in the sorted order lies in those two slices, so
    // within twice the fullest slice's population: inside the window.
    const float longest = std::max(hi[0] - lo[0], std::max(hi[1] - lo[1], hi[2] - lo[2]));
    return sortWindowHoldsMatches(longest, positionTolerance);
}

MeshObject* weldMeshOfVerticesApart(MeshObject* source, float positionTolerance, float uvTolerance)
{
    return weldMeshWith(source, positionTolerance, uvTolerance, verticesApart(WeldNormals::Fresh, false));
}

MeshObject* weldMeshForRemesh(MeshObject* source, float positionTolerance, float uvTolerance)
{
    return weldMeshWith(source, positionTolerance, uvTolerance, withNormals(WeldNormals::FacesOnly));
}

MeshObject* weldMeshOfVerticesApartTakingForRemesh(MeshObject* source, float positionTolerance, float uvTolerance)
{
    return weldMeshWith(source, positionTolerance, uvTolerance, verticesApart(WeldNormals::FacesOnly, true));
}

MeshObject* weldMeshTolerance(MeshObject* source, float positionTolerance, float uvTolerance)
{
    return weldMesh(source, positionTolerance, uvTolerance);
}

MeshObject* weldMeshDefault(MeshObject* source) { return weldMesh(source, toleranceSmall, 0.001f); }
