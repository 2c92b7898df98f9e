// The small passes around the object drawers: the node matrices of
// physics-driven skeletons, clones animated by vertex keys and the film over
// the selected faces.
#include <cmath>

#include "base/matrix4.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "physics/prop_physics.h"
#include "render/device/draw_core.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/builtin_effects.h"
#include "renderers/simple_path_passes.h"
#include "scene/scene_context.h"

namespace {

constexpr int kNoDeformableWalk = 0xFFFFFF;

MeshObject* keyedObject(MeshObject* object, int keyA, int keyB)
{
    if (!object || object->keyCount <= 0 || !object->keys || !object->vertices) return nullptr;
    if (keyA < 0 || keyB < 0 || keyA >= object->keyCount || keyB >= object->keyCount) return nullptr;
    if (!object->keys[keyA] || !object->keys[keyB]) return nullptr;
    return object;
}

// The draw both key-animated passes share: the object's vertices blended
// between keys A and B at t, shaded, and written into vb, then drawn.
void drawKeyBlend(MeshObject* object, VertexBuffer* vb, int keyA, int keyB, float t, int cull)
{
    RenderDevice* d = simplePathDevice();
    if (!d) return;
    const KeyVertex* a = object->keys[keyA];
    const KeyVertex* b = object->keys[keyB];
    for (int i = 0; i < object->vertexCount; i++) {
        MeshVertex& v = object->vertices[i];
        v.pos = {a[i].pos.x + (b[i].pos.x - a[i].pos.x) * t, a[i].pos.y + (b[i].pos.y - a[i].pos.y) * t,
                 a[i].pos.z + (b[i].pos.z - a[i].pos.z) * t};
        Vector3 n = {a[i].normal.x + (b[i].normal.x - a[i].normal.x) * t,
                     a[i].normal.y + (b[i].normal.y - a[i].normal.y) * t,
                     a[i].normal.z + (b[i].normal.z - a[i].normal.z) * t};
        float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        if (length > 0.0f) n = {n.x / length, n.y / length, n.z / length};
        v.normal = n;
        const Vector3& w = v.worldNormal;
        float shade = std::fmin(0.8f, std::fmax(0.3f, w.x + 0.3f * w.y + 0.5f * w.z));
        v.colour[0] = v.colour[1] = v.colour[2] = shade;
        v.colour[3] = 1.0f;
    }
    if (vb) {
        lockVertexBuffer(vb);
        const int n = vb->vertexCount < object->vertexCount ? vb->vertexCount : object->vertexCount;
        for (int k = 0; k < n; k++) {
            const MeshVertex& v = object->vertices[k];
            setVertexColorOpaque(vb, k, v.colour[0], v.colour[1], v.colour[2]);
            setVertexPosition(vb, k, &v.pos.x);
        }
        unlockVertexBuffer(vb);
    }
    setRenderState(d, kCullState, cull);
    setRenderState(d, kAlphaTestState, kSwitchEnable);
    setRenderState(d, kAlphaTestState, 16);
    setCurrentVertexBuffer(d, vb);
    drawCurrentVertexBuffer(d);
    setRenderState(d, kAlphaTestState, kSwitchDisable);
}

// The selected faces' film; `flat` takes the world positions under the
// identity world matrix.
void drawFaceFilm(MeshObject* object, bool flat)
{
    RenderDevice* d = simplePathDevice();
    if (!d || !object || !object->faces || !object->vertices) return;
    auto usable = [&](const MeshFace& f) {
        if (f.select == 0) return false;
        for (int k = 0; k < 3; k++)
            if (f.v[k] < 0 || f.v[k] >= object->vertexCount) return false;
        return true;
    };
    int n = 0;
    for (int f = 0; f < object->faceCount; f++) n += usable(object->faces[f]);
    if (n == 0) return;
    auto* vb = new VertexBuffer;
    VertexBuffer_construct(vb);
    vb->flags = 0x200003;
    allocateVertexBufferNoKeys(vb, 3 * n, 3 * n);
    lockVertexBuffer(vb);
    int k = 0;
    for (int f = 0; f < object->faceCount; f++) {
        const MeshFace& face = object->faces[f];
        if (!usable(face)) continue;
        for (int c = 0; c < 3; c++) {
            const MeshVertex& v = object->vertices[face.v[c]];
            setVertexColor(vb, 3 * k + c, 1.0f, 1.0f, 0.0f, 0.6f);
            setVertexPosition(vb, 3 * k + c, flat ? &v.world.x : &v.pos.x);
        }
        setFaceIndices(vb, k, 3 * k, 3 * k + 1, 3 * k + 2);
        k++;
    }
    unlockVertexBuffer(vb);
    unlockIndexBuffer(vb);
    if (flat) setWorldIdentity(d);
    setRenderState(d, kBlendState, kBlendHigh);
    setRenderState(d, kBlendState, kBlendOn);
    if (flat) setRenderState(d, kCullState, kFrontCounterClockwise);
    setTextureStage0(d, kTextureWhite);
    setRenderState(d, kPolygonOffsetState, 8);
    setCurrentVertexBuffer(d, vb);
    drawCurrentVertexBuffer(d);
    setRenderState(d, kPolygonOffsetState, 0);
    setRenderState(d, kBlendState, kBlendOff);
    if (flat) setRenderState(d, kCullState, kFrontClockwise);
    setCurrentVertexBuffer(d, nullptr);  // the buffer goes now
    deleteVertexBuffer(vb);
}

}  // namespace

void walkNodeMatrices(int w, BoneTree* tree, BoneNode* node)
{
    if (!isWorldObjectNumber(w) || !tree || !node) return;
    const SimplePathBuffers& b = mainScene.simplePath;
    const int slot = b.deformableSlot[w];
    if (tree->deformable < 0 || slot < 0 || slot >= kSimplePathObjects) {
        // Marked only: the walk stops at its first node.
        if (node == tree->root) clearTreeMarks(tree);
        if (node->id >= 0 && node->id < kBoneTreeMaxMarks) tree->marks[node->id] = 1;
        return;
    }
    Matrix4 rotation;
    mat4Identity(&rotation);
    mat4MulEulersDegreesVec(&rotation, &b.deformableRotations[slot]);
    const int base = b.deformableBaseBody[slot];
    visitTreeNodes(tree, node, [&](BoneNode* n) {
        if (n->id >= tree->matrixCount || !tree->matrices) return;  // no matrix for this id
        const long long index = (long long)base + n->bodyIndex;
        if (index < 0 || index >= kSceneAddedObjects) return;  // outside the body table
        Matrix4 m;
        mat4Identity(&m);
        mat4AddTranslation(&m, -n->pivot.x, -n->pivot.y, -n->pivot.z);
        mat4Mul(&m, &rotation);
        // A bone without a body stays where its body would rest.
        if (const PropBody* body = mainScene.props[index]) {  // the piece's body (addPropFromAdded)
            Matrix4 placed = buildPropMatrix(body);
            mat4Mul(&m, &placed);
        }
        tree->matrices[n->id] = m;
    });
}

void computeSkeletonNodeMatrices(int w)
{
    if (!isWorldObjectNumber(w) || w >= mainScene.worldCount) return;
    BoneTree* tree = mainScene.worldBoneTrees[w];
    if (!tree || !tree->root || tree->deformable == kNoDeformableWalk) return;
    walkNodeMatrices(w, tree, tree->root);
}

void drawKeyAnimatedWorldObject(int w, Vector3 position, int keyA, int keyB, float t)
{
    // Script hooks may run while this draws: effect and mode requests wait.
    const BuiltInEffectUse drawing;
    (void)position;
    MeshObject* object = keyedObject(sceneWorldObject(&mainScene, w), keyA, keyB);
    if (!object) return;
    drawKeyBlend(object, mainScene.worldVertexBuffers[w], keyA, keyB, t,
                 object->kind == 0 ? kFrontClockwise : kFrontCounterClockwise);
}

void drawKeyAnimatedAddedObject(int n, Vector3 position, int keyA, int keyB, float t)
{
    // Script hooks may run while this draws: effect and mode requests wait.
    const BuiltInEffectUse drawing;
    (void)position;
    MeshObject* object = keyedObject(sceneAddedObject(&mainScene, n), keyA, keyB);
    if (!object) return;
    drawKeyBlend(object, mainScene.addedKeyBuffers[n], keyA, keyB, t, kFrontClockwise);
}

void drawSelectedFaces(MeshObject* object)
{
    // Script hooks may run while this draws: effect and mode requests wait.
    const BuiltInEffectUse drawing;
    drawFaceFilm(object, false);
}

void drawSelectedFacesFlat(MeshObject* object)
{
    // Script hooks may run while this draws: effect and mode requests wait.
    const BuiltInEffectUse drawing;
    drawFaceFilm(object, true);
}
