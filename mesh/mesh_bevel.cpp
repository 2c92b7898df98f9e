// Edge bevel over the coplanar regions of a split source.
#include "mesh/mesh_bevel.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "base/edge_list.h"
#include "mesh/coplanar_regions.h"
#include "mesh/face_tagging.h"
#include "mesh/face_topology.h"
#include "mesh/mesh_sort.h"
#include "mesh/vertex_normals.h"

namespace {

Vector3 sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float squaredDistance(const Vector3& a, const Vector3& b) {
    Vector3 d = sub(a, b);
    return d.x * d.x + d.y * d.y + d.z * d.z;
}
float distance(const Vector3& a, const Vector3& b) { return std::sqrt(squaredDistance(a, b)); }

bool cornersValid(const MeshObject* object, const MeshFace& face) {
    for (int k = 0; k < 3; k++) {
        if (face.v[k] < 0 || face.v[k] >= object->vertexCount) return false;
    }
    return true;
}

// The result under construction with its fixed capacity.
struct BevelResult {
    MeshObject* object;
    int vertexCapacity;
    int faceCapacity;
    int o = 0;  // next vertex
    int t = 0;  // next face
    bool fits(int vertices, int faces) const { return o + vertices <= vertexCapacity && t + faces <= faceCapacity; }
    void addFace(int a, int b, int c, int16_t texture, unsigned char ref) {
        MeshFace& face = object->faces[t++];
        setIntTriple(face.v, a, b, c);
        face.texture = texture;
        face.ref = ref;
    }
};

}  // namespace

MeshObject* bevelMesh(MeshObject* source, float x) {
    for (int f = 0; f < source->faceCount; f++) {
        source->faces[f].select = 0;
        source->faces[f].tag = 0;
    }
    for (int i = 0; i < source->vertexCount; i++) {
        source->vertices[i].uv = {0.0f, 0.0f};
        std::memset(&source->vertices[i].uv2, 0, sizeof source->vertices[i].uv2);
    }
    sortVerticesAlongLongestAxis(source);

    if (MeshObject* split = splitCoplanarRegions(source)) {
        delete[] source->vertices;
        delete[] source->faces;
        source->vertices = split->vertices;
        source->faces = split->faces;
        source->vertexCount = split->vertexCount;
        source->faceCount = split->faceCount;
        split->vertices = nullptr;
        split->faces = nullptr;
        split->vertexCount = 0;
        split->faceCount = 0;
        deleteMeshObject(split);
        refreshFaceVertexPointers(source);
    }
    // Faces naming no vertex cannot be bevelled; they are left out.
    for (int f = 0; f < source->faceCount; f++) {
        if (!cornersValid(source, source->faces[f])) source->faces[f].tag = -1;
    }

    BevelResult r;
    r.object = newMeshObject();
    long long vertexCapacity = static_cast<long long>(kBevelGrowth) * source->vertexCount;
    long long faceCapacity = static_cast<long long>(kBevelGrowth) * source->faceCount;
    if (vertexCapacity > 0x7FFFFFF || faceCapacity > 0x7FFFFFF) vertexCapacity = faceCapacity = 0;
    MeshObject_allocate(r.object, static_cast<int>(vertexCapacity), static_cast<int>(faceCapacity));
    r.vertexCapacity = r.object->vertexCount;
    r.faceCapacity = r.object->faceCount;
    MeshVertex* R = r.object->vertices;

    int boundaryCapacity = 3 * source->faceCount;
    EdgeSet boundary;
    EdgeSet_construct(&boundary);
    edgeSetInit(&boundary, boundaryCapacity);
    int16_t texture = source->faceCount > 0 ? source->faces[0].texture : 0;
    for (int f = 0; f < source->faceCount; f++) {
        if (source->faces[f].tag != -1) source->faces[f].tag = 0;
    }
    for (int i = 0; i < source->vertexCount; i++) source->vertices[i].flag = -1;

    int region = 0;
    for (int seed = 0; seed < source->faceCount; seed++) {
        if (source->faces[seed].tag != 0) continue;
        region++;
        tagCoplanarFaces(source, seed, seed, region);
        source->faces[seed].tag = region;
        std::vector<int> members;
        for (int f = seed; f < source->faceCount; f++) {
            if (source->faces[f].tag == region) members.push_back(f);
        }
        float g = x;
        for (int f : members) {
            const int32_t* v = source->faces[f].v;
            float ab = distance(source->vertices[v[0]].pos, source->vertices[v[1]].pos);
            float bc = distance(source->vertices[v[1]].pos, source->vertices[v[2]].pos);
            float ca = distance(source->vertices[v[2]].pos, source->vertices[v[0]].pos);
            while (2.0f * g > ab || 2.0f * g > bc || 2.0f * g > ca) {
                g /= 2.0f;
                if (g == 0.0f) break;
            }
        }
        for (int i = 0; i < source->vertexCount; i++) source->vertices[i].work = 0;
        EdgeSet own;
        EdgeSet_construct(&own);
        edgeSetInit(&own, 3 * static_cast<int>(members.size()));
        for (int f : members) {
            const int32_t* v = source->faces[f].v;
            edgeSetToggle(&own, v[0], v[1]);
            edgeSetToggle(&own, v[1], v[2]);
            edgeSetToggle(&own, v[2], v[0]);
            for (int k = 0; k < 3; k++) source->vertices[v[k]].work = 1;
        }
        for (int i = 0; i < source->vertexCount; i++) source->vertices[i].mark = 0;
        for (int e = 0; e < own.count; e++) {
            if (boundary.count < boundary.capacity) {
                boundary.items[boundary.count] = own.items[e];
                boundary.items[boundary.count].flag = 0;
                boundary.count++;
            }
            source->vertices[own.items[e].a].mark = 1;
            source->vertices[own.items[e].b].mark = 1;
        }
        edgeSetFree(&own);
        Vector3 centre = {0.0f, 0.0f, 0.0f};
        int marked = 0;
        for (int i = 0; i < source->vertexCount; i++) {
            if (source->vertices[i].mark != 1) continue;
            const Vector3& p = source->vertices[i].pos;
            centre = {centre.x + p.x, centre.y + p.y, centre.z + p.z};
            marked++;
        }
        if (marked > 0) centre = {centre.x / marked, centre.y / marked, centre.z / marked};
        for (int i = 0; i < source->vertexCount; i++) {
            MeshVertex& w = source->vertices[i];
            if (w.work == 0 || !r.fits(1, 0)) continue;
            Vector3 p = w.pos;
            if (w.mark == 1) {
                Vector3 towards = sub(p, centre);
                vec3Normalize(&towards);
                p = {p.x - g * towards.x, p.y - g * towards.y, p.z - g * towards.z};
            }
            R[r.o].pos = p;
            R[r.o].uv = w.uv;
            R[r.o].flag = i;
            w.flag = r.o;
            r.o++;
        }
        for (int f : members) {
            const MeshFace& face = source->faces[f];
            int a = source->vertices[face.v[0]].flag;
            int b = source->vertices[face.v[1]].flag;
            int c = source->vertices[face.v[2]].flag;
            if (a < 0 || b < 0 || c < 0 || !r.fits(0, 1)) continue;
            r.addFace(a, c, b, face.texture, face.ref);
        }
    }

    // Strips between twin boundary edges of neighbouring regions.
    EdgeSet sides;
    EdgeSet_construct(&sides);
    edgeSetInit(&sides, 3 * boundary.count);
    for (int e = 0; e < boundary.count; e++) boundary.items[e].flag = 0;
    auto sourcePos = [&](int i) -> const Vector3& { return source->vertices[i].pos; };
    for (int e = 0; e < boundary.count; e++) {
        EdgeListEntry& m = boundary.items[e];
        m.flag = 1;
        int twin = -1;
        for (int k = 0; k < boundary.count; k++) {
            const EdgeListEntry& i = boundary.items[k];
            if (i.flag) continue;
            if (squaredDistance(sourcePos(i.b), sourcePos(m.a)) < toleranceSmall &&
                squaredDistance(sourcePos(i.a), sourcePos(m.b)) < toleranceSmall) {
                twin = k;
            }
        }
        if (twin < 0) continue;
        EdgeListEntry& i = boundary.items[twin];
        i.flag = 1;
        int corners[4] = {source->vertices[m.a].flag, source->vertices[m.b].flag, source->vertices[i.a].flag,
                          source->vertices[i.b].flag};
        if (corners[0] < 0 || corners[1] < 0 || corners[2] < 0 || corners[3] < 0 || !r.fits(4, 2)) continue;
        int o = r.o;
        for (int c = 0; c < 4; c++) R[o + c].pos = R[corners[c]].pos;
        edgeSetToggle(&sides, o + 1, o + 2);
        edgeSetToggle(&sides, o + 3, o);
        r.addFace(o, o + 1, o + 2, texture, 0);
        r.addFace(o, o + 2, o + 3, texture, 0);
        r.o += 4;
    }
    edgeSetFree(&boundary);

    // Corner fans: walk the strip side edges that meet at one point.
    for (int e = 0; e < sides.count; e++) sides.items[e].flag = 0;
    std::vector<int> chain;
    for (int e = 0; e < sides.count; e++) {
        sides.items[e].flag = 1;
        int L = sides.items[e].a;
        Vector3 point = R[sides.items[e].b].pos;
        chain.clear();
        int count = 1;
        while (true) {
            int found = -1;
            for (int k = 0; k < sides.count; k++) {
                if (!sides.items[k].flag && squaredDistance(R[sides.items[k].a].pos, point) < toleranceSmall) {
                    found = k;
                    break;
                }
            }
            if (found < 0) break;
            // A corner where more strips meet than the chain holds stops here.
            if (static_cast<int>(chain.size()) + 1 > kBevelChainCapacity) break;
            sides.items[found].flag = 1;
            if (chain.empty()) {
                chain.push_back(sides.items[found].a);
            } else {
                chain.back() = sides.items[found].a;
            }
            chain.push_back(sides.items[found].b);
            point = R[sides.items[found].b].pos;
            count++;
            if (squaredDistance(point, R[L].pos) < toleranceSmall) break;
        }
        if (count <= 2) continue;
        int walked = count - 1;
        for (int k = 0; k < walked && k + 1 < static_cast<int>(chain.size()); k++) {
            if (!r.fits(3, 1)) break;
            int o = r.o;
            R[o].pos = R[L].pos;
            R[o + 1].pos = R[chain[k]].pos;
            R[o + 2].pos = R[chain[k + 1]].pos;
            r.addFace(o, o + 2, o + 1, texture, 0);
            r.o += 3;
        }
    }
    edgeSetFree(&sides);

    MeshObject* built = r.object;
    built->vertexCount = r.o;
    built->faceCount = r.t;
    refreshFaceVertexPointers(built);
    computeVertexNormals(built, -1);
    built->position = source->position;
    built->rotation = source->rotation;
    std::memcpy(built->planes, source->planes, sizeof built->planes);
    built->planeCount = source->planeCount;
    std::memcpy(built->lightLinks, source->lightLinks, sizeof built->lightLinks);
    built->kind = source->kind;
    built->stateSwitch = source->stateSwitch;
    built->drawFlags = source->drawFlags;
    built->reflective = source->reflective;
    built->containerIndex = source->containerIndex;
    built->bump = source->bump;
    built->blendMode = source->blendMode;
    copyObjectName(built, source);

    MeshObject* result = MeshObject_duplicate(built);
    deleteMeshObject(built);
    for (int i = 0; i < result->vertexCount; i++) {
        result->vertices[i].flag = 0;
        result->vertices[i].mark = 0;
    }
    for (int f = 0; f < result->faceCount; f++) {
        result->faces[f].select = 0;
        result->faces[f].tag = 0;
    }
    return result;
}
