// Lightmap patches: a flood over the shared edges from each unlabelled face,
// then the patch frame, its bounding rectangle and the texture deltas.
#include "mesh/lightmap_patches.h"

#include <algorithm>
#include <cstdint>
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
    std::unordered_map<uint64_t, std::vector<int>> edges;
    edges.reserve(size_t(nf) * 2);
    for (int f = 0; f < nf; f++) {
        const MeshFace& face = o->faces[f];
        normals[size_t(f)] = faceNormal(o, face);
        for (int c = 0; c < 3; c++) edges[edgeKey(face.v[c], face.v[(c + 1) % 3])].push_back(f);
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
            const MeshFace& face = o->faces[f];
            for (int c = 0; c < 3; c++)
                for (int g : edges[edgeKey(face.v[c], face.v[(c + 1) % 3])]) {
                    if (label[size_t(g)] || dot(normals[size_t(g)], normals[size_t(s)]) <= kLightmapPatchFlatness)
                        continue;
                    label[size_t(g)] = k;
                    stack.push_back(g);
                }
        }
    }

    const int count = int(seeds.size());
    auto* patches = new LightmapPatch[size_t(count) + 1]();
    std::vector<uint8_t> inPatch(size_t(o->vertexCount));
    for (int k = 1; k <= count; k++) {
        const int seed = seeds[size_t(k - 1)];
        const Vector3 n = normals[size_t(seed)];
        Vector3 ta, tb;
        vec3Base(&ta, &n, 0);
        vec3Base(&tb, &n, 1);
        std::fill(inPatch.begin(), inPatch.end(), 0);
        float aMin = 1e30f, aMax = -1e30f, bMin = 1e30f, bMax = -1e30f;
        for (int f = 0; f < nf; f++) {
            if (label[size_t(f)] != k) continue;
            for (int c = 0; c < 3; c++) {
                const int v = o->faces[f].v[c];
                inPatch[size_t(v)] = 1;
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
        for (int v = 0; v < o->vertexCount; v++) {
            if (!inPatch[size_t(v)]) continue;
            const Vector3 p = o->vertices[v].pos;
            o->vertices[v].uv2 = {ea > 0.0f ? (dot(p, ta) - aMin) / ea : 0.0f,
                                  eb > 0.0f ? (dot(p, tb) - bMin) / eb : 0.0f};
        }
    }
    for (int f = 0; f < nf; f++) o->faces[f].tag = label[size_t(f)];
    if (patchCount) *patchCount = count;
    return patches;
}
