// Lightmap patches: a flood over the shared edges from each unlabelled face,
// then the patch frame, its bounding rectangle and the texture deltas.
//
// Whether a face joins a patch depends on the face and the patch's seed
// only, so a patch is the seed's connected part among the faces that may
// join it, whatever order the flood takes them in. That lets the flood scan
// each edge's faces once per patch and drop the faces already labelled, and
// look the faces of an edge that many faces share (a broken mesh: every
// vertex at one point, copies of one face) up by their normals. Each patch
// then walks its own faces and vertices. A patch per face of a mesh of
// 100,000 faces took minutes when every patch scanned every face.
#include "mesh/lightmap_patches.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

Vector3 sub(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 cross(Vector3 a, Vector3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vector3 axpy(Vector3 p, float s, Vector3 d) { return {p.x + s * d.x, p.y + s * d.y, p.z + s * d.z}; }

// normalise((c - a) x (b - a)), the face normal of the mesh records.
Vector3 faceNormal(const MeshObject* o, const MeshFace& f)
{
    const Vector3 a = o->vertices[f.v[0]].pos, b = o->vertices[f.v[1]].pos, c = o->vertices[f.v[2]].pos;
    Vector3 n = cross(sub(c, a), sub(b, a));
    vec3Normalize(&n);
    return n;
}

uint64_t edgeKey(int a, int b)
{
    if (a > b) std::swap(a, b);
    return uint64_t(uint32_t(a)) << 32 | uint32_t(b);
}

// Whether face g with normal m joins the patch of a seed with normal n, as
// the flood tests it (a NaN in either joins).
bool joins(Vector3 m, Vector3 n) { return !(dot(m, n) <= kLightmapPatchFlatness); }

// The faces of one edge of many faces by their normals. Normals come out of
// the normalising as unit vectors, as zero (a face without area) or with a
// NaN; rounding on very small faces may leave other lengths. Unit normals
// that join lie within 0.046 of each other, so in the same or a neighbouring
// cell of 0.05. A zero normal joins only a normal with a NaN (its dot with
// any finite one is 0). Any other normal is tried against every seed, and a
// seed of such a normal tries every face.
class NormalCells {
public:
    static constexpr float kCell = 0.05f;
    NormalCells(const std::vector<int>& faces, const std::vector<Vector3>& normals)
    {
        for (int g : faces) {
            const Vector3 m = normals[size_t(g)];
            switch (kindOf(m)) {
            case Kind::Other: other_.push_back(g); break;
            case Kind::Zero: zero_.push_back(g); break;
            case Kind::Unit: cells_[cellOf(m)].push_back(g); break;
            }
        }
    }
    // Calls visit(list) for each list that may hold faces joining a seed of normal n.
    template <class Visit>
    void eachCandidateList(Vector3 n, Visit visit)
    {
        visit(other_);
        const Kind k = kindOf(n);
        if (k == Kind::Zero) return;
        if (k == Kind::Other) {
            visit(zero_);
            for (auto& cell : cells_) visit(cell.second);
            return;
        }
        const Cell c = cellOf(n);
        for (int dx = -1; dx <= 1; dx++)
            for (int dy = -1; dy <= 1; dy++)
                for (int dz = -1; dz <= 1; dz++) {
                    auto it = cells_.find(Cell{c.x + dx, c.y + dy, c.z + dz});
                    if (it != cells_.end()) visit(it->second);
                }
    }

private:
    enum class Kind { Unit, Zero, Other };
    static Kind kindOf(Vector3 m)
    {
        if (m.x == 0.0f && m.y == 0.0f && m.z == 0.0f) return Kind::Zero;
        if (!std::isfinite(m.x) || !std::isfinite(m.y) || !std::isfinite(m.z)) return Kind::Other;
        return std::fabs(dot(m, m) - 1.0f) <= 1e-4f ? Kind::Unit : Kind::Other;
    }
    struct Cell {
        int32_t x, y, z;
        bool operator==(const Cell& o) const { return x == o.x && y == o.y && z == o.z; }
    };
    struct CellHash {
        size_t operator()(const Cell& c) const
        {
            return size_t(uint32_t(c.x) * 73856093u ^ uint32_t(c.y) * 19349663u ^ uint32_t(c.z) * 83492791u);
        }
    };
    // Unit normals' components lie within -1 .. 1 (and a little rounding).
    static Cell cellOf(Vector3 m)
    {
        return {int32_t(std::floor(m.x / kCell)), int32_t(std::floor(m.y / kCell)), int32_t(std::floor(m.z / kCell))};
    }
    std::vector<int> other_, zero_;
    std::unordered_map<Cell, std::vector<int>, CellHash> cells_;
};

// The faces of each edge for the flood.
struct EdgeFaces {
    std::vector<int> faces;              // a face once per time it names the edge
    int scannedFor = 0;                  // the last patch that scanned them
    std::unique_ptr<NormalCells> cells;  // for an edge of many faces, made at its first scan
};
constexpr size_t kManyEdgeFaces = 16;

// Joins the faces of list that are not labelled yet and join the seed s,
// and drops the labelled ones from the list.
void joinFrom(std::vector<int>& list, int s, int k, const std::vector<Vector3>& normals, std::vector<int>& label,
              std::vector<int>& stack)
{
    size_t kept = 0;
    for (int g : list) {
        if (label[size_t(g)]) continue;
        if (joins(normals[size_t(g)], normals[size_t(s)])) {
            label[size_t(g)] = k;
            stack.push_back(g);
            continue;
        }
        list[kept++] = g;
    }
    list.resize(kept);
}

}  // namespace

LightmapPatch* buildLightmapPatches(MeshObject* o, int* patchCount)
{
    if (patchCount) *patchCount = 0;
    if (!o || !o->faces || !o->vertices || o->faceCount < 1 || o->vertexCount < 1) return nullptr;
    const int nf = o->faceCount;
    for (int f = 0; f < nf; f++)
        for (int c = 0; c < 3; c++)
            if (o->faces[f].v[c] < 0 || o->faces[f].v[c] >= o->vertexCount) return nullptr;

    std::vector<Vector3> normals(static_cast<size_t>(nf));
    std::unordered_map<uint64_t, EdgeFaces> edges;
    edges.reserve(size_t(nf) * 2);
    std::vector<EdgeFaces*> faceEdges(size_t(nf) * 3);
    for (int f = 0; f < nf; f++) {
        const MeshFace& face = o->faces[f];
        normals[size_t(f)] = faceNormal(o, face);
        for (int c = 0; c < 3; c++) {
            EdgeFaces& e = edges[edgeKey(face.v[c], face.v[(c + 1) % 3])];
            e.faces.push_back(f);
            faceEdges[size_t(f) * 3 + size_t(c)] = &e;
        }
    }

    std::vector<int> label(size_t(nf), 0);
    std::vector<int> seeds;
    std::vector<int> stack;
    for (int s = 0; s < nf; s++) {
        if (label[size_t(s)]) continue;
        const int k = int(seeds.size()) + 1;
        seeds.push_back(s);
        label[size_t(s)] = k;
        stack.assign(1, s);
        while (!stack.empty()) {
            const int f = stack.back();
            stack.pop_back();
            for (int c = 0; c < 3; c++) {
                EdgeFaces& e = *faceEdges[size_t(f) * 3 + size_t(c)];
                if (e.scannedFor == k) continue;  // a second scan in one patch finds nothing new
                e.scannedFor = k;
                if (e.faces.size() < kManyEdgeFaces && !e.cells) {
                    joinFrom(e.faces, s, k, normals, label, stack);
                    continue;
                }
                if (!e.cells) e.cells = std::make_unique<NormalCells>(e.faces, normals);
                e.cells->eachCandidateList(
                    normals[size_t(s)], [&](std::vector<int>& list) { joinFrom(list, s, k, normals, label, stack); });
            }
        }
    }

    const int count = int(seeds.size());
    // Each patch's faces in face order: a counting sort on the labels.
    std::vector<int> patchStart(size_t(count) + 2, 0);
    std::vector<int> patchFaces(static_cast<size_t>(nf));
    for (int f = 0; f < nf; f++) patchStart[size_t(label[size_t(f)]) + 1]++;
    for (size_t k = 1; k < patchStart.size(); k++) patchStart[k] += patchStart[k - 1];
    {
        std::vector<int> next(patchStart.begin(), patchStart.end() - 1);
        for (int f = 0; f < nf; f++) patchFaces[size_t(next[size_t(label[size_t(f)])]++)] = f;
    }
    auto* patches = new LightmapPatch[size_t(count) + 1]();
    std::vector<int> inPatch(size_t(o->vertexCount), 0);  // the last patch that holds the vertex
    std::vector<int> patchVertices;
    for (int k = 1; k <= count; k++) {
        const int seed = seeds[size_t(k - 1)];
        const Vector3 n = normals[size_t(seed)];
        Vector3 ta, tb;
        vec3Base(&ta, &n, 0);
        vec3Base(&tb, &n, 1);
        patchVertices.clear();
        float aMin = 1e30f, aMax = -1e30f, bMin = 1e30f, bMax = -1e30f;
        for (int i = patchStart[size_t(k)]; i < patchStart[size_t(k) + 1]; i++) {
            const int f = patchFaces[size_t(i)];
            for (int c = 0; c < 3; c++) {
                const int v = o->faces[f].v[c];
                if (inPatch[size_t(v)] != k) {
                    inPatch[size_t(v)] = k;
                    patchVertices.push_back(v);
                }
                const Vector3 p = o->vertices[v].pos;
                aMin = std::min(aMin, dot(p, ta)), aMax = std::max(aMax, dot(p, ta));
                bMin = std::min(bMin, dot(p, tb)), bMax = std::max(bMax, dot(p, tb));
            }
        }
        const MeshFace& sf = o->faces[seed];
        const float h = dot(o->vertices[sf.v[0]].pos, n);  // the seed face's plane
        const Vector3 base = axpy({0, 0, 0}, h, n);
        LightmapPatch& patch = patches[k];
        patch.origin = axpy(axpy(base, aMin, ta), bMin, tb);
        patch.cornerA = axpy(axpy(base, aMax, ta), bMin, tb);
        patch.cornerB = axpy(axpy(base, aMin, ta), bMax, tb);
        patch.normal = n;
        // The first texture coordinates as a linear map of the frame
        // coordinates, solved on the seed face's two edges.
        const Vector3 p0 = o->vertices[sf.v[0]].pos, p1 = o->vertices[sf.v[1]].pos, p2 = o->vertices[sf.v[2]].pos;
        const Vector2 t0 = o->vertices[sf.v[0]].uv, t1 = o->vertices[sf.v[1]].uv, t2 = o->vertices[sf.v[2]].uv;
        const float a1 = dot(sub(p1, p0), ta), b1 = dot(sub(p1, p0), tb);
        const float a2 = dot(sub(p2, p0), ta), b2 = dot(sub(p2, p0), tb);
        const float det = a1 * b2 - a2 * b1;
        const float ea = aMax - aMin, eb = bMax - bMin;
        if (det != 0.0f) {
            const float du1 = t1.x - t0.x, dv1 = t1.y - t0.y, du2 = t2.x - t0.x, dv2 = t2.y - t0.y;
            const float duda = (du1 * b2 - du2 * b1) / det, dudb = (du2 * a1 - du1 * a2) / det;
            const float dvda = (dv1 * b2 - dv2 * b1) / det, dvdb = (dv2 * a1 - dv1 * a2) / det;
            patch.uvDeltaA = {duda * ea, dvda * ea, 0.0f};
            patch.uvDeltaB = {dudb * eb, dvdb * eb, 0.0f};
        }
        for (int v : patchVertices) {
            const Vector3 p = o->vertices[v].pos;
            o->vertices[v].uv2 = {ea > 0.0f ? (dot(p, ta) - aMin) / ea : 0.0f,
                                  eb > 0.0f ? (dot(p, tb) - bMin) / eb : 0.0f};
        }
    }
    for (int f = 0; f < nf; f++) o->faces[f].tag = label[size_t(f)];
    if (patchCount) *patchCount = count;
    return patches;
}
