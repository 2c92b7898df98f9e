// Slice sort of faces and vertices along the longest axis of the box.
#include "mesh/mesh_sort.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"

namespace {

float axisOf(const Vector3& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }

template <int Axis>
float coordinate(const Vector3& p)
{
    if constexpr (Axis == 0) return p.x;
    else if constexpr (Axis == 1) return p.y;
    else return p.z;
}

// The slice of x in [lo, hi] widened by toleranceMedium on both sides; a
// value outside 0..511 (only for non-finite input) goes to slice 256. The
// widened bounds are worked out once, by the same operations.
struct Slicer {
    float start, width;
    Slicer(float lo, float hi)
    {
        const float t = toleranceMedium;
        start = lo - t;
        width = (hi + t) - (lo - t);
    }
    int operator()(float x) const
    {
        const float q = (x - start) * 511.0f / width;
        if (!(q >= 0.0f) || !(q < 512.0f)) return 256;
        return static_cast<int>(q);
    }
};

int sliceOf(float x, float lo, float hi) { return Slicer(lo, hi)(x); }

// x when its extent is at least those of y and z, else y when at least z's,
// else z; over the local positions. The box's extent along that axis is
// left in lo and hi.
int longestAxis(const MeshObject* object, float* lo, float* hi, Vector3* boxLo = nullptr, Vector3* boxHi = nullptr)
{
    Vector3 l, h;
    localVertexBox(object, &l, &h);
    if (boxLo) *boxLo = l;
    if (boxHi) *boxHi = h;
    float ex = h.x - l.x, ey = h.y - l.y, ez = h.z - l.z;
    const int axis = ex >= ey && ex >= ez ? 0 : (ey >= ez ? 1 : 2);
    *lo = axisOf(l, axis);
    *hi = axisOf(h, axis);
    return axis;
}

float cornerCoordinate(const MeshObject* object, const MeshFace& face, int k, int axis)
{
    int v = face.v[k];
    return (v >= 0 && v < object->vertexCount) ? axisOf(object->vertices[v].pos, axis) : 0.0f;
}

// Stable bucket order of n elements by slice: the element indices, slice 0
// first, each slice in the old order. Also gives the largest slice, and
// whether every element stays where it is: exactly when the slices never
// fall along the elements, and then no order is made (the result is empty).
std::vector<int> sliceOrder(const std::vector<int>& slice, int* largest, bool* identity)
{
    std::vector<int> start(kMeshSortSlices + 1, 0);
    for (int s : slice) start[s + 1]++;
    // Slices are never negative: the first fall, searched for apart from the
    // count, ends the search (an order that moves falls early).
    const bool rising = std::is_sorted(slice.begin(), slice.end());
    *largest = 0;
    for (int s = 0; s < kMeshSortSlices; s++) {
        if (start[s + 1] > *largest) *largest = start[s + 1];
        start[s + 1] += start[s];
    }
    *identity = rising;
    if (rising) return {};
    std::vector<int> order(slice.size());
    for (size_t i = 0; i < slice.size(); i++) order[start[slice[i]]++] = static_cast<int>(i);
    return order;
}

// The slices of the vertices' coordinates on the axis.
template <int Axis>
void vertexSlices(const MeshObject* object, const Slicer& slicer, std::vector<int>& slice)
{
    for (int i = 0; i < object->vertexCount; i++) slice[i] = slicer(coordinate<Axis>(object->vertices[i].pos));
}

// Every face's centre on the axis, given to store(face, centre); the
// smallest and largest centre. A corner outside the array counts as 0; each
// corner is checked by one unsigned compare (a negative index reads as one
// above the count). The extremes are kept in locals: store's writes could
// otherwise name them.
template <int Axis, class Store>
void eachFaceCentre(const MeshObject* object, float* lo, float* hi, Store store)
{
    const MeshFace* const faces = object->faces;
    const MeshVertex* const vertices = object->vertices;
    const uint32_t room = object->vertexCount > 0 ? static_cast<uint32_t>(object->vertexCount) : 0u;
    const auto corner = [vertices, room](int32_t v) {
        return static_cast<uint32_t>(v) < room ? coordinate<Axis>(vertices[v].pos) : 0.0f;
    };
    float least = *lo, most = *hi;
    const int m = object->faceCount;
    for (int i = 0; i < m; i++) {
        const int32_t* const v = faces[i].v;
        const float c = (corner(v[1]) + corner(v[0]) + corner(v[2])) / 3.0f;
        store(i, c);
        if (c < least) least = c;
        if (c > most) most = c;
    }
    *lo = least;
    *hi = most;
}

// Every face's centre on the axis into its size word; the smallest and
// largest centre.
template <int Axis>
void faceCentres(MeshObject* object, float* lo, float* hi)
{
    eachFaceCentre<Axis>(object, lo, hi, [object](int i, float c) { object->faces[i].size = c; });
}

template <class T>
void permute(T*& array, const std::vector<int>& order)
{
    if (!array) return;
    T* moved = new T[order.size()];
    for (size_t i = 0; i < order.size(); i++) moved[i] = array[order[i]];
    delete[] array;
    array = moved;
}

// The vertices' order by their slices on the axis between lo and hi (empty
// when every vertex stays), with sliceOrder's largest slice and whether
// every vertex stays.
std::vector<int> vertexOrderOn(const MeshObject* object, int axis, float lo, float hi, int* largest, bool* stay)
{
    std::vector<int> vertexSlice(object->vertexCount);
    const Slicer slicer(lo, hi);
    if (axis == 0) vertexSlices<0>(object, slicer, vertexSlice);
    else if (axis == 1) vertexSlices<1>(object, slicer, vertexSlice);
    else vertexSlices<2>(object, slicer, vertexSlice);
    return sliceOrder(vertexSlice, largest, stay);
}

// The face and vertex passes shared by both sorts, once the face slices are
// known, and the vertices' extent along the axis (the smallest and largest
// coordinate below and above the +-10,000,000 start, as localVertexBox
// finds it). Returns the largest vertex slice. An array already in its order
// (as a weld's output often is) is left where it is instead of copied.
int reorder(MeshObject* object, int axis, const std::vector<int>& faceSlice, float lo, float hi)
{
    int largestFaces;
    bool facesStay;
    std::vector<int> faceOrder = sliceOrder(faceSlice, &largestFaces, &facesStay);
    if (!facesStay) {
        MeshFace* faces = new MeshFace[object->faceCount];
        for (int i = 0; i < object->faceCount; i++) faces[i] = object->faces[faceOrder[i]];
        delete[] object->faces;
        object->faces = faces;
    }

    int n = object->vertexCount;
    int largest;
    bool verticesStay;
    std::vector<int> order = vertexOrderOn(object, axis, lo, hi, &largest, &verticesStay);
    if (!verticesStay) {
        std::vector<int> newIndex(n);
        for (int i = 0; i < n; i++) newIndex[order[i]] = i;

        permute(object->vertices, order);
        if (object->keys) {
            for (int k = 0; k < object->keyCount; k++) permute(object->keys[k], order);
        }
        permute(object->skinInfluences, order);
        permute(object->vertexExtraA, order);
        permute(object->vertexExtraB, order);
        // The corners renumbered and their vertex pointers set in the same
        // pass, as refreshFaceVertexPointers sets them (null for a corner
        // outside the array).
        MeshVertex* const vertices = object->vertices;
        for (int i = 0; i < object->faceCount; i++) {
            MeshFace& face = object->faces[i];
            for (int k = 0; k < 3; k++) {
                const int v = face.v[k];
                if (v >= 0 && v < n) {
                    face.v[k] = newIndex[v];
                    face.vp[k] = &vertices[newIndex[v]];
                } else {
                    face.vp[k] = nullptr;
                }
            }
        }
        return largest;
    }
    refreshFaceVertexPointers(object);
    return largest;
}

}  // namespace

namespace {

// The steps both vertex sorts take before reordering: the axis, the
// vertices' extent on it and the faces' slices (every face's size word
// receives its centre). False when nothing moves (fewer than 256 vertices,
// or every face centre within toleranceMedium on the axis).
bool faceSlicesAlongLongestAxis(MeshObject* object, int* axis, float* vertexLo, float* vertexHi,
                                std::vector<int>* faceSlice, Vector3* boxLo = nullptr, Vector3* boxHi = nullptr)
{
    if (object->vertexCount < kMeshSortMinVertices) return false;
    *axis = longestAxis(object, vertexLo, vertexHi, boxLo, boxHi);
    float lo = 10000000.0f, hi = -10000000.0f;
    if (*axis == 0) faceCentres<0>(object, &lo, &hi);
    else if (*axis == 1) faceCentres<1>(object, &lo, &hi);
    else faceCentres<2>(object, &lo, &hi);
    if (!(hi - lo > toleranceMedium)) return false;
    faceSlice->resize(static_cast<std::size_t>(object->faceCount));
    const Slicer slicer(lo, hi);
    for (int i = 0; i < object->faceCount; i++)
        (*faceSlice)[static_cast<std::size_t>(i)] = slicer(object->faces[i].size);
    return true;
}

}  // namespace

int sortVerticesAlongLongestAxis(MeshObject* object)
{
    int axis;
    float vertexLo, vertexHi;
    std::vector<int> faceSlice;
    if (!faceSlicesAlongLongestAxis(object, &axis, &vertexLo, &vertexHi, &faceSlice)) return object->vertexCount;
    return reorder(object, axis, faceSlice, vertexLo, vertexHi);
}

int sortOrdersAlongLongestAxis(MeshObject* object, std::vector<int>* vertexOrder, std::vector<int>* faceOrder)
{
    return sortOrdersAlongLongestAxis(object, vertexOrder, faceOrder, nullptr, nullptr);
}

int sortOrdersAlongLongestAxis(MeshObject* object, std::vector<int>* vertexOrder, std::vector<int>* faceOrder,
                               Vector3* boxLo, Vector3* boxHi)
{
    vertexOrder->clear();
    faceOrder->clear();
    int axis;
    float vertexLo, vertexHi;
    std::vector<int> faceSlice;
    if (!faceSlicesAlongLongestAxis(object, &axis, &vertexLo, &vertexHi, &faceSlice, boxLo, boxHi))
        return object->vertexCount;
    // reorder's orders.
    int largestFaces, largest;
    bool facesStay, verticesStay;
    *faceOrder = sliceOrder(faceSlice, &largestFaces, &facesStay);
    *vertexOrder = vertexOrderOn(object, axis, vertexLo, vertexHi, &largest, &verticesStay);
    return largest;
}

MeshObject* sortedCopyAlongLongestAxis(const MeshObject* source, int* window)
{
    auto copyThenSort = [&]() -> MeshObject* {
        MeshObject* copy = MeshObject_duplicate(source);
        const int w = copy ? sortVerticesAlongLongestAxis(copy) : 0;
        if (window) *window = w;
        return copy;
    };
    if (!source) {
        if (window) *window = 0;
        return nullptr;
    }
    const int n = source->vertexCount, m = source->faceCount;
    // The copy's arrays: the duplicate makes them for n > 0 and m >= 0 only;
    // the sort moves nothing below kMeshSortMinVertices vertices.
    if (n < kMeshSortMinVertices || m <= 0 || !source->vertices || !source->faces || source->keyCount > 0 ||
        source->keys || source->skinInfluences || source->vertexExtraA || source->vertexExtraB)
        return copyThenSort();
    // faceSlicesAlongLongestAxis on the copy, whose positions are the
    // source's: the axis, the face centres (each face's size word in the
    // copy) and their slices.
    float vertexLo, vertexHi;
    const int axis = longestAxis(source, &vertexLo, &vertexHi);
    // Every face's centre, written below before it is read.
    const std::unique_ptr<float[]> centre(new float[static_cast<std::size_t>(m)]);
    float lo = 10000000.0f, hi = -10000000.0f;
    float* const centres = centre.get();
    const auto store = [centres](int i, float c) { centres[i] = c; };
    if (axis == 0) eachFaceCentre<0>(source, &lo, &hi, store);
    else if (axis == 1) eachFaceCentre<1>(source, &lo, &hi, store);
    else eachFaceCentre<2>(source, &lo, &hi, store);
    if (!(hi - lo > toleranceMedium)) return copyThenSort();
    std::vector<int> faceSlice(static_cast<std::size_t>(m));
    const Slicer slicer(lo, hi);
    for (int i = 0; i < m; i++) faceSlice[static_cast<std::size_t>(i)] = slicer(centre[static_cast<std::size_t>(i)]);
    // reorder's orders.
    int largestFaces, largest;
    bool facesStay, verticesStay;
    const std::vector<int> faceOrder = sliceOrder(faceSlice, &largestFaces, &facesStay);
    const std::vector<int> vertexOrder = vertexOrderOn(source, axis, vertexLo, vertexHi, &largest, &verticesStay);
    // Each vertex's sorted index (the order is a permutation: every entry is
    // written).
    std::unique_ptr<int[]> newIndex;
    if (!verticesStay) {
        newIndex.reset(new int[static_cast<std::size_t>(n)]);
        for (int i = 0; i < n; i++) newIndex[static_cast<std::size_t>(vertexOrder[static_cast<std::size_t>(i)])] = i;
    }

    // MeshObject_duplicate's steps, the records in the sorted order.
    MeshObject* copy = newMeshObject();
    copyObjectName(copy, source);
    copy->vertices = new MeshVertex[static_cast<std::size_t>(n)];
    copy->faces = new MeshFace[static_cast<std::size_t>(m)];
    copy->vertexCount = n;
    copy->faceCount = m;
    copy->kind = 0;
    MeshVertex* const vertices = copy->vertices;
    if (verticesStay) {
        std::memcpy(static_cast<void*>(vertices), source->vertices, sizeof(MeshVertex) * static_cast<std::size_t>(n));
    } else {
        for (int i = 0; i < n; i++) vertices[i] = source->vertices[vertexOrder[static_cast<std::size_t>(i)]];
    }
    for (int i = 0; i < m; i++) {
        const int from = facesStay ? i : faceOrder[static_cast<std::size_t>(i)];
        MeshFace& face = copy->faces[i];
        face = source->faces[from];
        face.size = centre[static_cast<std::size_t>(from)];
        // The corners renumbered and their vertex pointers set as the sort
        // sets them (null for a corner outside the array); a face whose
        // corners all lie in the array (a negative index reads as one above
        // n as unsigned) in one step.
        const uint32_t room = static_cast<uint32_t>(n);
        if (static_cast<uint32_t>(face.v[0]) < room && static_cast<uint32_t>(face.v[1]) < room &&
            static_cast<uint32_t>(face.v[2]) < room) {
            if (!verticesStay) {
                const int* const renumbered = newIndex.get();
                face.v[0] = renumbered[face.v[0]];
                face.v[1] = renumbered[face.v[1]];
                face.v[2] = renumbered[face.v[2]];
            }
            face.vp[0] = &vertices[face.v[0]];
            face.vp[1] = &vertices[face.v[1]];
            face.vp[2] = &vertices[face.v[2]];
            continue;
        }
        for (int k = 0; k < 3; k++) {
            const int v = face.v[k];
            if (v >= 0 && v < n) {
                if (!verticesStay) face.v[k] = newIndex[static_cast<std::size_t>(v)];
                face.vp[k] = &vertices[face.v[k]];
            } else {
                face.vp[k] = nullptr;
            }
        }
    }
    copyObjectText(copy, source);
    copyObjectSettings(copy, source);
    if (window) *window = largest;
    return copy;
}

int sortMeshForFaceSearch(MeshObject* object)
{
    if (object->vertexCount < kMeshSortMinVertices) return object->vertexCount;
    float vertexLo, vertexHi;
    int axis = longestAxis(object, &vertexLo, &vertexHi);
    for (int i = 0; i < object->vertexCount; i++) {
        float x = axisOf(object->vertices[i].pos, axis);
        std::memcpy(&object->vertices[i].posKey, &x, sizeof x);
    }
    float lo = 10000000.0f, hi = -10000000.0f;
    for (int i = 0; i < object->faceCount; i++) {
        MeshFace& face = object->faces[i];
        float c0 = cornerCoordinate(object, face, 0, axis);
        float c1 = cornerCoordinate(object, face, 1, axis);
        float c2 = cornerCoordinate(object, face, 2, axis);
        face.size = (c1 + c0 + c2) / 3.0f;
        for (float c : {c0, c1, c2}) {
            if (c < lo) lo = c;
            if (c > hi) hi = c;
        }
    }
    if (!(hi - lo > toleranceMedium)) return object->vertexCount;

    std::vector<int> faceSlice(object->faceCount);
    std::vector<int> faceCounts(kMeshSortSlices, 0), touches(kMeshSortSlices, 0);
    float shortest = 100000.0f, longest = 0.0f;
    for (int i = 0; i < object->faceCount; i++) {
        const MeshFace& face = object->faces[i];
        int s = sliceOf(face.size, lo, hi);
        faceSlice[i] = s;
        faceCounts[s]++;
        touches[s]++;
        for (int k = 0; k < 3; k++) touches[sliceOf(cornerCoordinate(object, face, k, axis), lo, hi)]++;
        for (int k = 0; k < 3; k++) {
            int a = face.v[k], b = face.v[(k + 1) % 3];
            if (a < 0 || a >= object->vertexCount || b < 0 || b >= object->vertexCount) continue;
            const Vector3& p = object->vertices[a].pos;
            const Vector3& q = object->vertices[b].pos;
            float dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
            float d = dx * dx + dy * dy + dz * dz;
            if (d < shortest) shortest = d;
            if (d > longest) longest = d;
        }
    }
    int window = 0;
    for (int s = 0; s < kMeshSortSlices; s++) {
        if (faceCounts[s] > window) window = faceCounts[s];
        if (touches[s] > window) window = touches[s];
    }
    reorder(object, axis, faceSlice, vertexLo, vertexHi);
    // The edge ratio widens the window; a zero shortest edge would make it
    // unbounded, and no window needs more than every vertex.
    double ratio = std::sqrt(static_cast<double>(longest)) / std::sqrt(static_cast<double>(shortest)) / 100.0;
    if (!(ratio < static_cast<double>(object->vertexCount))) return object->vertexCount;
    long long k = static_cast<long long>(ratio);
    if (k <= 1) return window;
    long long widened = window * k;
    return widened > object->vertexCount ? object->vertexCount : static_cast<int>(widened);
}
