// FUR and the scatterers' shared steps: strands placed over the ground's
// faces by their area, merged into one added object, and the added objects'
// blocking boxes.
#include "procgen/surface_scatter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/matrix4.h"
#include "base/random_table.h"
#include "mesh/face_extraction.h"
#include "mesh/mapping_math.h"
#include "mesh/mesh_builder.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "mesh/vertex_normals.h"
#include "procgen/surface_scatter_internal.h"
#include "scene/scene_context.h"

namespace scatter {

// The point lies within the face when y and z are not negative and y + z is at most 1. An
// interpolated normal is in general shorter than 1, so the caller has to normalise it.
Vector3 facePoint(const MeshObject* g, const MeshFace& f, float y, float z, bool normal)
{
    const Vector3 a = normal ? g->vertices[f.v[0]].worldNormal : g->vertices[f.v[0]].world;
    const Vector3 b = normal ? g->vertices[f.v[1]].worldNormal : g->vertices[f.v[1]].world;
    const Vector3 c = normal ? g->vertices[f.v[2]].worldNormal : g->vertices[f.v[2]].world;
    return mapping::add(a, mapping::add(mapping::scale(mapping::sub(b, a), y), mapping::scale(mapping::sub(c, a), z)));
}

// The cross product gives twice the triangle's area; scatterMeshOverObjects halves it. The world
// positions must be up to date before the call.
float faceArea(const MeshObject* g, const MeshFace& f)
{
    const Vector3 a = g->vertices[f.v[0]].world;
    return mapping::length(
        mapping::cross(mapping::sub(g->vertices[f.v[1]].world, a), mapping::sub(g->vertices[f.v[2]].world, a)));
}

// The table receives a duplicate, so the caller still owns the mesh it passed and deletes it
// whatever the result.
int appendGenerated(SceneContext* scene, const MeshObject* mesh, int optionBits)
{
    MeshObject* copy = MeshObject_duplicate(mesh);
    if (!copy) return -1;
    resetFaceTags(copy);
    copy->kind = 2;
    copy->drawFlags = optionBits;  // bits 0-1 the class, 8: no shadow
    computeVertexNormals(copy, -1);
    copy->sceneId = scene->sceneId;
    copy->modified = 1;
    const int index = appendSceneAddedObject(scene, copy);
    if (index < 0) deleteMeshObject(copy);
    return index;
}

int takeWholeUnits(double* sum)
{
    int k = 0;
    // The comparison is strict: 2.5 gives 2 and leaves 0.5, while exactly 2.0 gives 1 and leaves
    // 1.0 for the next call.
    while (*sum > 1.0) {
        k++;
        *sum -= 1.0;
    }
    return k;
}

MeshObject* emitCentred(MeshBuilder* builder)
{
    MeshObject* mesh = MeshBuilder_emit(builder);
    // Destroyed before the null test, so that the builder's storage is gone in both outcomes.
    MeshBuilder_destroy(builder);
    if (!mesh) return nullptr;
    mesh->position = centerObjectOnBounds(mesh);
    mesh->rotation = {0, 0, 0};
    return mesh;
}

}  // namespace scatter

void computeAddedBlockingBoxes(SceneContext* scene)
{
    if (!scene) return;
    for (int n = 0; n < scene->addedCount; n++) {
        MeshObject* o = sceneAddedObject(scene, n);
        if (!o) continue;
        // The range starts inverted so that the first point sets both ends. An object without
        // vertices keeps it inverted, with each minimum above its maximum.
        Vector3 lo = {10000000.0f, 10000000.0f, 10000000.0f};
        Vector3 hi = {-10000000.0f, -10000000.0f, -10000000.0f};
        auto grow = [&](const Vector3& p) {
            lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
            hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
        };
        // An index whose table entry is empty falls back to the object's own vertices, like a
        // negative one.
        const MeshObject* source = o->sourceIndex >= 0 ? sceneAddedObject(scene, o->sourceIndex) : nullptr;
        if (source) {
            Matrix4 m;
            mat4Identity(&m);
            mat4MulEulersDegrees(&m, o->rotation.x, o->rotation.y, o->rotation.z);
            mat4AddTranslationVec(&m, &o->position);
            // The source's local positions are read, not its world ones, so the result does not
            // depend on which of the two comes first in the table.
            for (int i = 0; i < source->vertexCount; i++) grow(mapping::transformPoint(source->vertices[i].pos, m));
        } else {
            computeObjectWorldVertices(o);
            for (int i = 0; i < o->vertexCount; i++) grow(o->vertices[i].world);
        }
        o->worldBox[0] = lo.x;
        o->worldBox[1] = hi.x;
        o->worldBox[2] = lo.y;
        o->worldBox[3] = hi.y;
        o->worldBox[4] = lo.z;
        o->worldBox[5] = hi.z;
    }
}

// Works in two passes: all samples are collected first, so that their number gives the builder's
// size, and then one tilted copy is appended for each. The position draws of every sample
// therefore come before the first tilt draw.
void scatterMeshOverObjects(SceneContext* scene, const MeshObject* strand, Vector3 direction, int density, int texture)
{
    if (!scene || !strand || density < 0 || !mapping::finite(direction)) return;
    MeshObject* ground = sceneWorldObject(scene, scene->currentObject);
    if (!ground) return;
    computeAddedBlockingBoxes(&mainScene);
    // faceArea and facePoint read the world fields, so these must be refreshed before the
    // sampling.
    for (int n = 0; n < scene->worldCount; n++) {
        if (MeshObject* o = sceneWorldObject(scene, n)) computeObjectWorldVertices(o);
    }
    // Samples: one per unit of the running area sum, capped so that the
    // merged copies stay within the builder's int counts.
    const int64_t perCopy = std::max<int64_t>(1, std::max(strand->vertexCount, strand->faceCount));
    // A strand of 100 vertices and 50 faces gives 16777216 / 100 = 167772 samples at most, which
    // keeps the products in MeshBuilder_init within an int.
    const int64_t cap = scatter::kMaxMergedElements / perCopy;
    std::vector<scatter::Sample> samples;
    double sum = 0.0;
    for (int f = 0; f < ground->faceCount && static_cast<int64_t>(samples.size()) < cap; f++) {
        const MeshFace& face = ground->faces[f];
        if (!mapping::faceValid(ground, f)) continue;
        // The 0.5 undoes faceArea's doubling. A face of true area 12 at density 100 adds 24 x 0.5
        // x 0.3 = 3.6, which gives three samples and leaves 0.6 for the next face, so small faces
        // get their share too.
        sum += scatter::faceArea(ground, face) * 0.5f * 0.3f * static_cast<float>(density) / 100.0f;
        while (sum > 1.0 && static_cast<int64_t>(samples.size()) < cap) {
            const float y = static_cast<float>(nextTableRandom() % 10000) / 10000.0f;
            // Scaling by 1 - y keeps the point inside the triangle: y = 0.6 with a second draw of
            // 0.5 gives z = 0.2, and the sum 0.8 stays below 1.
            const float z = static_cast<float>(nextTableRandom() % 10000) / 10000.0f * (1.0f - y);
            scatter::Sample s;
            s.position = scatter::facePoint(ground, face, y, z, false);
            s.normal = mapping::normalized(scatter::facePoint(ground, face, y, z, true));
            if (ground->kind != 0) s.normal = mapping::scale(s.normal, -1.0f);
            samples.push_back(s);
            sum -= 1.0;
        }
    }
    MeshBuilder builder;
    MeshBuilder_init(&builder, static_cast<int>(samples.size() * strand->vertexCount),
                     static_cast<int>(samples.size() * strand->faceCount));
    MeshObject* work = MeshObject_duplicate(strand);
    const Vector3 d = mapping::normalized(direction);
    for (const scatter::Sample& s : samples) {
        // These three values are dropped, but they advance the random table; without them each
        // later tilt would change.
        for (int k = 0; k < 3; k++) nextTableRandom();
        const Vector3 n = mapping::normalized(s.normal);
        // The tilt runs from 0 to just under 0.314 radians, about 18 degrees; a draw of 5000 gives
        // 0.157.
        const float angle = static_cast<float>(nextTableRandom() % 10000) * 0.31415927f / 10000.0f;
        Matrix4 r;
        mat4Identity(&r);
        const Vector3 xAxis = {1, 0, 0};
        mat4MulAxisAngle(&r, &xAxis, -angle);
        Vector3 w = mapping::normalized(mapping::cross(d, n));
        // The cross product has no length here, and a zero axis would flatten the copy.
        if (mapping::dot(w, w) == 0.0f) w = xAxis;  // direction along the normal
        Matrix4 t;
        mat4Identity(&t);
        const float rows[3][3] = {{w.x, n.x, d.x}, {w.y, n.y, d.y}, {w.z, n.z, d.z}};
        for (int i = 0; i < 3; i++) {
            for (int j = 0; j < 3; j++) t[4 * i + j] = rows[i][j];
        }
        t[12] = s.position.x;
        t[13] = s.position.y;
        t[14] = s.position.z;
        Matrix4 m;
        mat4Multiply(&m, &r, &t);
        MeshBuilder_appendTransformed(&builder, work, &m);
    }
    deleteMeshObject(work);
    MeshObject* mesh = scatter::emitCentred(&builder);
    if (!mesh) return;
    computeVertexNormals(mesh, -1);
    for (int f = 0; f < mesh->faceCount; f++) mesh->faces[f].texture = static_cast<int16_t>(texture);
    std::snprintf(mesh->name, kMeshNameSize, "%s", "FUR");
    mesh->modified = 1;
    scatter::appendGenerated(scene, mesh, 2);
    // appendGenerated stored its own duplicate, so this mesh goes even when the append succeeded.
    deleteMeshObject(mesh);
}
