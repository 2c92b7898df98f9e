// Replication onto marked face groups: each group is placed by its box frame
// or by the axis from its foot to its tip vertices, and the replicate's copy
// is transformed by that frame into the object's new geometry.
#include "mesh/face_group_replication.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "base/matrix4.h"
#include "mesh/box_tree.h"
#include "mesh/face_extraction.h"
#include "mesh/face_tagging.h"
#include "mesh/mapping_math.h"
#include "mesh/mesh_builder.h"

namespace {

struct Owned {
    MeshObject* p = nullptr;
    ~Owned()
    {
        if (p) deleteMeshObject(p);
    }
};

struct GroupAttributes {
    float colour[4];
    Vector2 uv2;  // also the four bone indices of skinned meshes
};

// The words of the first vertex of the last face of group k.
GroupAttributes groupAttributes(const MeshObject* m, int k)
{
    GroupAttributes a = {{0, 0, 0, 0}, {0, 0}};
    for (int f = m->faceCount - 1; f >= 0; f--) {
        if (m->faces[f].tag != k || !mapping::faceValid(m, f)) continue;
        const MeshVertex& v = m->vertices[m->faces[f].v[0]];
        std::memcpy(a.colour, v.colour, sizeof a.colour);
        a.uv2 = v.uv2;
        break;
    }
    return a;
}

// The box frame: rows the box axes, then the translation to its centre.
void boxPlacement(MeshObject* m, int k, Matrix4* p, Matrix4* n)
{
    BoxTreeCounter counter = {0, 0};
    BoxTreeNode* box = buildGenBoxTree(&counter, m, k, 0);
    mat4Identity(n);
    if (box) {
        for (int r = 0; r < 3; r++) {
            (*n)[4 * r] = box->axis[r].x;
            (*n)[4 * r + 1] = box->axis[r].y;
            (*n)[4 * r + 2] = box->axis[r].z;
        }
    }
    *p = *n;
    if (box) {
        mat4AddTranslation(p, box->centre.x, box->centre.y, box->centre.z);
        freeBoxTree(nullptr, box);
    }
}

// Y from the foot mean towards the tip mean; false when either set is empty.
bool axisPlacement(MeshObject* m, int k, Matrix4* p, Matrix4* n)
{
    for (int i = 0; i < m->vertexCount; i++) m->vertices[i].mark = 0;
    for (int f = 0; f < m->faceCount; f++) {
        if (m->faces[f].tag != k || !mapping::faceValid(m, f)) continue;
        for (int c = 0; c < 3; c++) m->vertices[m->faces[f].v[c]].mark = 1;
    }
    Vector3 foot = {0, 0, 0}, tip = {0, 0, 0};
    int feet = 0, tips = 0;
    for (int i = 0; i < m->vertexCount; i++) {
        const MeshVertex& v = m->vertices[i];
        if (v.mark != 1) continue;
        if (v.uv.y < 0.05f) {
            foot = mapping::add(foot, v.pos);
            feet++;
        }
        if (v.uv.y > 0.95f) {
            tip = mapping::add(tip, v.pos);
            tips++;
        }
    }
    if (feet == 0 || tips == 0) return false;
    foot = mapping::scale(foot, 1.0f / static_cast<float>(feet));
    tip = mapping::scale(tip, 1.0f / static_cast<float>(tips));
    const Vector3 d = mapping::normalized(mapping::sub(tip, foot));
    const Vector3 origin = {0, 0, 0};
    mat4Identity(p);
    mat4MulOrientY(p, &foot, &d);
    mat4Identity(n);
    mat4MulOrientY(n, &origin, &d);
    return true;
}

// The object takes the other's geometry and every per-vertex array; the
// other ends with the object's old ones, for the caller to free.
void takeGeometry(MeshObject* object, MeshObject* from)
{
    std::swap(object->vertices, from->vertices);
    std::swap(object->faces, from->faces);
    std::swap(object->vertexCount, from->vertexCount);
    std::swap(object->faceCount, from->faceCount);
    std::swap(object->keys, from->keys);
    std::swap(object->keyCapacity, from->keyCapacity);
    std::swap(object->keyCount, from->keyCount);
    std::swap(object->skinInfluences, from->skinInfluences);
    std::swap(object->vertexExtraA, from->vertexExtraA);
    std::swap(object->vertexExtraB, from->vertexExtraB);
    std::swap(object->coincidentVertices, from->coincidentVertices);
    refreshFaceVertexPointers(object);
}

}  // namespace

bool replicateOntoFaceGroups(MeshObject* object, const MeshObject* replicate, int mode)
{
    if (!object || !replicate || replicate->vertexCount <= 0 || replicate->faceCount <= 0) return false;
    if (mode != 0 && mode != 1) return false;
    // Any non-zero mark counts as marked, so that no face falls between the
    // marked and the unmarked halves.
    int marked = 0;
    for (int f = 0; f < object->faceCount; f++) marked += object->faces[f].select != 0;
    if (marked == 0 || marked == object->faceCount) return false;
    std::vector<int32_t> tags(object->faceCount);
    for (int f = 0; f < object->faceCount; f++) {
        tags[f] = object->faces[f].tag;
        object->faces[f].tag = object->faces[f].select != 0 ? 1 : 0;
    }
    auto restoreTags = [&] {
        for (int f = 0; f < object->faceCount; f++) object->faces[f].tag = tags[f];
    };
    Owned m{extractTaggedFaces(object, 1)};
    Owned u{extractTaggedFaces(object, 0)};
    if (!m.p || !u.p) {
        restoreTags();
        return false;
    }
    Owned r{MeshObject_duplicate(replicate)};
    const int groups = labelConnectedPieces(m.p) - 1;
    const int64_t vertexCapacity = 2 * static_cast<int64_t>(groups) * r.p->vertexCount;
    const int64_t faceCapacity = 2 * static_cast<int64_t>(groups) * r.p->faceCount;
    if (groups <= 0 || vertexCapacity > INT32_MAX || faceCapacity > INT32_MAX) {
        restoreTags();
        return false;
    }
    MeshBuilder builder;
    MeshBuilder_init(&builder, static_cast<int>(vertexCapacity), static_cast<int>(faceCapacity));
    for (int k = 1; k <= groups; k++) {
        const GroupAttributes a = groupAttributes(m.p, k);
        Matrix4 p, n;
        if (mode == 0) {
            boxPlacement(m.p, k, &p, &n);
        } else if (!axisPlacement(m.p, k, &p, &n)) {
            MeshBuilder_destroy(&builder);
            restoreTags();
            return false;
        }
        for (int i = 0; i < r.p->vertexCount; i++) {
            MeshVertex& v = r.p->vertices[i];
            v.world = mapping::transformPoint(v.pos, p);
            v.worldNormal = mapping::transformDirection(v.normal, n);
            std::memcpy(v.colour, a.colour, sizeof a.colour);
            v.uv2 = a.uv2;
        }
        for (int f = 0; f < r.p->faceCount; f++) {
            r.p->faces[f].worldNormal = mapping::transformDirection(r.p->faces[f].normal, n);
        }
        MeshBuilder_appendWorld(&builder, r.p);
    }
    Owned c{MeshBuilder_emit(&builder)};
    MeshBuilder_destroy(&builder);
    if (!c.p) {
        restoreTags();
        return false;
    }
    for (int i = 0; i < c.p->vertexCount; i++) c.p->vertices[i].flag = 1;
    for (int f = 0; f < c.p->faceCount; f++) c.p->faces[f].select = 1;
    appendMeshObject(u.p, c.p);
    takeGeometry(object, u.p);
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].mark = 0;
    for (int f = 0; f < object->faceCount; f++) object->faces[f].tag = 0;
    object->modified = 1;
    return true;
}
