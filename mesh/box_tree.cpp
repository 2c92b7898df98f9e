// Building and releasing box trees, and releasing count-and-buffer pairs.
#include "mesh/box_tree.h"

#include <cstdlib>

#include "base/principal_axes.h"
#include "mesh/mesh_object.h"

namespace {

// Both passes over the faces below use this same test; if they differed, the corner count would no
// longer match the covariance sums.
bool faceUsable(const MeshObject* mesh, const MeshFace& f)
{
    for (int k = 0; k < 3; k++) {
        if (f.v[k] < 0 || f.v[k] >= mesh->vertexCount) return false;
    }
    return true;
}

// Centre of the local vertex bounds; the origin without vertices.
Vector3 boundsCentre(const MeshObject* mesh)
{
    // The bounds start from vertex 0, so the loop can begin at 1 and no artificial limits are
    // needed.
    if (mesh->vertexCount < 1 || !mesh->vertices) return {0.0f, 0.0f, 0.0f};
    Vector3 lo = mesh->vertices[0].pos, hi = lo;
    for (int i = 1; i < mesh->vertexCount; i++) {
        const Vector3& p = mesh->vertices[i].pos;
        if (p.x < lo.x) lo.x = p.x;
        if (p.y < lo.y) lo.y = p.y;
        if (p.z < lo.z) lo.z = p.z;
        if (p.x > hi.x) hi.x = p.x;
        if (p.y > hi.y) hi.y = p.y;
        if (p.z > hi.z) hi.z = p.z;
    }
    return {(lo.x + hi.x) / 2.0f, (lo.y + hi.y) / 2.0f, (lo.z + hi.z) / 2.0f};
}

}  // namespace

BoxTreeNode* buildBoxTree(BoxTreeCounter* counter, MeshObject* mesh, int32_t tag, int32_t /*level*/)
{
    if (tag == 0) counter->leafCount = 0;
    // The extents pass further down picks its vertices by this mark, so marks left from another
    // tag have to go first.
    for (int i = 0; i < mesh->vertexCount; i++) mesh->vertices[i].mark = 0;

    // Mean over every face corner of the tag.
    int faces = 0;
    Vector3 sum = {0.0f, 0.0f, 0.0f};
    for (int i = 0; i < mesh->faceCount; i++) {
        const MeshFace& f = mesh->faces[i];
        if (f.tag != tag || !faceUsable(mesh, f)) continue;
        faces++;
        for (int k = 0; k < 3; k++) {
            MeshVertex& v = mesh->vertices[f.v[k]];
            v.mark = 1;
            sum.x += v.pos.x;
            sum.y += v.pos.y;
            sum.z += v.pos.z;
        }
    }

    // The empty braces zero the extents, the leaf count and the child pointers; the branch for a
    // tag without faces relies on that for its zero extents.
    BoxTreeNode* node = new BoxTreeNode{};
    node->kind = 2;
    if (faces == 0) {
        node->centre = boundsCentre(mesh);
        vec3Set(&node->axis[0], 1.0f, 0.0f, 0.0f);
        vec3Set(&node->axis[1], 0.0f, 1.0f, 0.0f);
        vec3Set(&node->axis[2], 0.0f, 0.0f, 1.0f);
    } else {
        // The number of corners, not of distinct vertices: 12 faces give 36. The other branch has
        // taken the case of 0, which could not be divided by.
        const float n = static_cast<float>(3 * faces);
        const Vector3 mu = {sum.x / n, sum.y / n, sum.z / n};
        float c[3][3] = {};
        for (int i = 0; i < mesh->faceCount; i++) {
            const MeshFace& f = mesh->faces[i];
            if (f.tag != tag || !faceUsable(mesh, f)) continue;
            for (int k = 0; k < 3; k++) {
                const Vector3& p = mesh->vertices[f.v[k]].pos;
                const float d[3] = {p.x - mu.x, p.y - mu.y, p.z - mu.z};
                for (int a = 0; a < 3; a++)
                    for (int b = 0; b < 3; b++) c[a][b] += d[a] * d[b];
            }
        }
        Matrix4 cov, axes;
        // The loop below fills only the upper 3 x 3 block, so the identity supplies the fourth row
        // and column.
        mat4Identity(&cov);
        for (int a = 0; a < 3; a++)
            for (int b = 0; b < 3; b++) cov.m[4 * a + b] = c[a][b] / n;
        computePrincipalAxes(&axes, &cov);
        for (int k = 0; k < 3; k++) {
            vec3Set(&node->axis[k], axes.m[4 * k], axes.m[4 * k + 1], axes.m[4 * k + 2]);
            // The projections below are lengths only if the axis has unit length.
            vec3Normalize(&node->axis[k]);
        }
        // Extents of the marked vertices about the mean. They start from
        // +-10000, which never bounds the result: the mean lies among the marked
        // vertices, so along every axis some projection is at most 0 and some at
        // least 0, however far or wide the mesh.
        float lo[3] = {10000.0f, 10000.0f, 10000.0f}, hi[3] = {-10000.0f, -10000.0f, -10000.0f};
        // Goes over vertices and not face corners, so a shared vertex is projected once.
        for (int i = 0; i < mesh->vertexCount; i++) {
            const MeshVertex& v = mesh->vertices[i];
            if (v.mark != 1) continue;
            const Vector3 d = {v.pos.x - mu.x, v.pos.y - mu.y, v.pos.z - mu.z};
            for (int k = 0; k < 3; k++) {
                const float t = vec3Dot(&d, &node->axis[k]);
                if (t < lo[k]) lo[k] = t;
                if (t > hi[k]) hi[k] = t;
            }
        }
        // The mean is generally not the middle of the box. If the projections on an axis run from
        // -1 to 3, the half extent is 2 and mid is 1, so the centre moves 1 along that axis and
        // the box reaches both ends exactly.
        node->centre = mu;
        for (int k = 0; k < 3; k++) {
            node->halfExtent[k] = (hi[k] - lo[k]) / 2.0f;
            const float mid = (lo[k] + hi[k]) / 2.0f;
            node->centre.x += node->axis[k].x * mid;
            node->centre.y += node->axis[k].y * mid;
            node->centre.z += node->axis[k].z * mid;
        }
    }
    for (int k = 0; k < 3; k++) node->negHalfExtent[k] = -node->halfExtent[k];
    counter->leafCount++;
    // A build for tag 0 reset the counter on entry, so it stores 1 here. Builds for other tags
    // that follow with the same counter raise it to 2, 3 and so on, but their nodes store 0.
    node->leafCount = tag == 0 ? counter->leafCount : 0;
    return node;
}

BoxTreeNode* buildGenBoxTree(BoxTreeCounter* counter, MeshObject* mesh, int32_t tag, int32_t level)
{
    return buildBoxTree(counter, mesh, tag, level);
}

void freeBoxTree(void* context, BoxTreeNode* node)
{
    if (!node) return;
    // child is a reference to the array slot, so the null is written into the node itself.
    // Children go before their parent, and the recursion is as deep as the tree.
    for (BoxTreeNode*& child : node->children) {
        if (child) freeBoxTree(context, child);
        child = nullptr;
    }
    delete node;
}

void freeIntBuffer(IntBuffer* pair)
{
    if (!pair) return;
    pair->count = 0;
    // The buffer comes from malloc, hence free and not delete. As the pointer is nulled
    // afterwards, a second call on the same record does no harm.
    free(pair->buffer);
    pair->buffer = nullptr;
}
