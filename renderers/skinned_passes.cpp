// Skinned world objects on the simple path: trees of up to 192 nodes are
// skinned on the GPU by the palette effect, larger ones on the CPU by
// two-bone skinning, lit by the daylight floored at 0.2. While the scene is
// stopped the focused and the second object show their skeleton, and the
// selected vertices their markers.
#include <cmath>
#include <cstdint>

#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effects.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "render/device/vertex_buffer_fill.h"
#include "renderers/builtin_effects.h"
#include "renderers/clone_passes.h"
#include "renderers/simple_path_effects.h"
#include "renderers/simple_path_internal.h"
#include "renderers/simple_path_passes.h"
#include "scene/scene_context.h"

using simplepath::throughMatrix;

int32_t fullRenderPathSeen = 0;

namespace {

// p (w = 1) and n through a matrix and its 3 x 3 part.
Vector3 rotateOnly(const Vector3& n, const Matrix4& m)
{
    return {n.x * m[0] + n.y * m[4] + n.z * m[8], n.x * m[1] + n.y * m[5] + n.z * m[9],
            n.x * m[2] + n.y * m[6] + n.z * m[10]};
}

float normaliseInPlace(Vector3* v)
{
    float length = std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
    if (length > 0.0f) {
        float inv = 1.0f / length;
        v->x *= inv;
        v->y *= inv;
        v->z *= inv;
    }
    return length;
}

BoneTree* worldTree(int n)
{
    return isWorldObjectNumber(n) && n < mainScene.worldCount ? mainScene.worldBoneTrees[n] : nullptr;
}

// Builds world object n's skinned buffer when it has none, or again when
// the object's geometry changed since (its counts or its modified byte).
VertexBuffer* skinnedBuffer(RenderDevice* d, int n, MeshObject* object, BoneTree* tree)
{
    SimplePathBuffers& b = mainScene.simplePath;
    VertexBuffer*& vb = b.skinnedVertexBuffers[n];
    if (passBufferStale(&b.skinnedSources[n], object, vb != nullptr)) {
        deleteVertexBuffer(vb);
        vb = nullptr;
    }
    if (vb) return vb;
    Matrix4 treePlace = placementFromPose(tree->placePosition, tree->placeEulers);
    fitBoneCapsules(&mainScene, tree, &treePlace, object, 1.0f);
    const int count = skinnedNodeCount(tree);
    updateTreeMatrices(tree);
    if (object->vertexCount <= 0 || object->faceCount <= 0 || !object->vertices || !object->faces) return nullptr;
    vb = buildVertexBufferFromMeshNoLightmap(d, object,
                                             count > kPaletteNodeLimit ? kSkinnedCpuFormat : kSkinnedPaletteFormat);
    recordPassBufferSource(&b.skinnedSources[n], object);
    if (vb && count <= kPaletteNodeLimit && vb->boneIndices) {
        // A bone index the palette does not hold would read past PALETTE on
        // the GPU: such a vertex follows bone 0, as on the CPU path.
        bool changed = false;
        for (int i = 0; i < vb->vertexCount; i++)
            for (int j = 0; j < 4; j++)
                if (vb->boneIndices[4 * i + j] >= count) {
                    setVertexBoneIndex(vb, i, j, 0);
                    changed = true;
                }
        if (changed) {
            lockVertexBuffer(vb);
            unlockVertexBuffer(vb);
        }
    }
    return vb;
}

// Set while a clone draws with its own node matrices: the palette is taken
// as the clone left it instead of being propagated from the pose.
bool cloneOwnPose = false;

// The GPU or the CPU draw of the object's buffer.
void drawSkinnedBuffer(RenderDevice* d, int n, MeshObject* object, BoneTree* tree, VertexBuffer* vb, bool selected,
                       bool clone)
{
    const int count = skinnedNodeCount(tree);
    if (count <= 0) return;
    const Matrix4 place = placementFromPose(object->position, object->rotation);
    const Vector3& day = mainScene.dayLightVector;
    const bool gpu = count <= kPaletteNodeLimit;
    if (gpu) {
        skinVerticesTwoBones(n);
        if (!cloneOwnPose) propagateTreeMatrices(tree, &place, tree->root);
        VertexBuffer* effect = paletteSkinEffect();
        for (int i = 0; i < count; i++) setEffectArrayMatrix(effect, "PALETTE", i, &tree->matrices[i]);
        setEffectViewProj(effect, "VIEWPROJ");
        setEffectVectorXYZ(effect, "Light", day.x, day.y, day.z);
        if (selected) setEffectVectorXYZ(effect, "Color", 0.1f, 0.7f, 1.0f);
        else setEffectVectorXYZ(effect, "Color", 1.0f, 1.0f, 1.0f);
        setDrawEffect(d, effect);
    } else {
        skinVerticesTwoBones(n);
        lockVertexBuffer(vb);
        for (int i = 0; i < vb->vertexCount; i++) {
            int m = vb->vertexMap ? vb->vertexMap[i] : i;
            if (m < 0 || m >= object->vertexCount) continue;  // never past the current array
            const MeshVertex& v = object->vertices[m];
            float l = day.x * v.worldNormal.x + day.y * v.worldNormal.y + day.z * v.worldNormal.z;
            if (!(l > kDaylightFloor)) l = kDaylightFloor;
            setVertexPosition(vb, i, &v.world.x);
            if (selected) setVertexColor(vb, i, 0.3f * l, 0.8f * l, l, 1.0f);
            else setVertexColor(vb, i, l, l, l, 1.0f);
        }
        unlockVertexBuffer(vb);
        setWorldIdentity(d);
    }
    setRenderState(d, kAlphaTestState, kSwitchEnable);
    setRenderState(d, kAlphaTestState, 16);
    setCurrentVertexBuffer(d, vb);
    drawCurrentVertexBuffer(d);
    setDrawEffect(d, nullptr);
    setRenderState(d, kAlphaTestState, kSwitchDisable);
    if (!gpu && !clone) setDeviceWorldMatrix(d, &place);
}

}  // namespace

void skinVerticesTwoBones(int n)
{
    BoneTree* tree = worldTree(n);
    MeshObject* object = sceneWorldObject(&mainScene, n);
    if (!tree || !object || !object->vertices) return;
    const int count = skinnedNodeCount(tree);
    if (count <= 0 || !tree->matrices) return;
    const Matrix4 place = placementFromPose(object->position, object->rotation);
    if (!cloneOwnPose) propagateTreeMatrices(tree, &place, tree->root);
    for (int i = 0; i < object->vertexCount; i++) {
        MeshVertex& v = object->vertices[i];
        int b0 = uint16_t(v.boneIndices[0]), b1 = uint16_t(v.boneIndices[1]);
        if (b0 >= count) b0 = 0;
        if (b1 >= count) b1 = 0;
        const Matrix4& m0 = tree->matrices[b0];
        const Matrix4& m1 = tree->matrices[b1];
        const float w = v.colour[0];
        Vector3 p0 = throughMatrix(v.pos, m0), p1 = throughMatrix(v.pos, m1);
        v.world = {(p0.x - p1.x) * w + p1.x, (p0.y - p1.y) * w + p1.y, (p0.z - p1.z) * w + p1.z};
        Vector3 n0 = rotateOnly(v.normal, m0), n1 = rotateOnly(v.normal, m1);
        v.worldNormal = {(n0.x - n1.x) * w + n1.x, (n0.y - n1.y) * w + n1.y, (n0.z - n1.z) * w + n1.z};
        normaliseInPlace(&v.worldNormal);
    }
    if (!object->faces) return;
    for (int f = 0; f < object->faceCount; f++) {
        MeshFace& face = object->faces[f];
        bool inside = true;
        for (int k = 0; k < 3; k++) inside = inside && face.v[k] >= 0 && face.v[k] < object->vertexCount;
        if (!inside) continue;
        const Vector3& a = object->vertices[face.v[0]].world;
        const Vector3& b = object->vertices[face.v[1]].world;
        const Vector3& c = object->vertices[face.v[2]].world;
        Vector3 ca = {c.x - a.x, c.y - a.y, c.z - a.z}, ba = {b.x - a.x, b.y - a.y, b.z - a.z};
        Vector3 normal;
        vec3Cross(&normal, &ca, &ba);
        normaliseInPlace(&normal);
        face.worldNormal = normal;
    }
}

void drawVertexMarker(RenderDevice* d, const Vector3& world, float r, float g, float b)
{
    Vector3 view = throughMatrix(world, d->matrices[kViewMatrix]);
    simplepath::ScreenPoint s = simplepath::projectPulled(d, view, 0.1f);
    if (!s.inFront) return;
    const float side = float(d->deviceHeight) * 5.0f / 900.0f;
    addScreenQuadZOpaque(d, s.z, 1.0f, s.x - side / 2, s.y - side / 2, side, side, 0, 0, 1, 1, r, g, b);
}

void drawSelectedVertexMarkers(RenderDevice* d, const MeshObject* object, float r, float g, float b)
{
    if (!object->vertices) return;
    setTextureStage0(d, kTextureWhite);
    for (int i = 0; i < object->vertexCount; i++)
        if (object->vertices[i].flag != 0) drawVertexMarker(d, object->vertices[i].world, r, g, b);
}

void drawSkinnedWorldObject(int n)
{
    // Script hooks may run while this draws: effect and mode requests wait.
    const BuiltInEffectUse drawing;
    RenderDevice* d = simplePathDevice();
    BoneTree* tree = worldTree(n);
    MeshObject* object = sceneWorldObject(&mainScene, n);
    if (!d || !tree || !object) return;
    SceneEditing& e = mainScene.editing;
    const bool selected = focusIsAdded == 0 && selectionMode != 0 && worldObjectSelected[n] != 0;
    paletteSkinEffect();
    setRenderState(d, kCullState, kFrontCounterClockwise);
    if (mainScene.superRendu != fullRenderPathSeen) {
        SimplePathBuffers& b = mainScene.simplePath;
        for (int k = 0; k < mainScene.worldCount && k < kSceneWorldObjects; k++) {
            if (!mainScene.worldBoneTrees[k] || !b.skinnedVertexBuffers[k]) continue;
            deleteVertexBuffer(b.skinnedVertexBuffers[k]);
            b.skinnedVertexBuffers[k] = nullptr;
        }
        fullRenderPathSeen = mainScene.superRendu;
    }
    if (mainScene.superRendu != 0) return;
    if (object->skinned == 1 && tree->root) {
        VertexBuffer* vb = skinnedBuffer(d, n, object, tree);
        if (vb) drawSkinnedBuffer(d, n, object, tree, vb, selected, false);
    }
    if (animationPlaying == 0 && tree->root) {
        const bool focus = n == e.focusIndex;
        if (focus || n == e.secondObjectIndex) {
            setTextureStage0(d, kTextureWhite);
            setRenderState(d, kBlendState, kBlendOff);
            setRenderState(d, kLightingState, 0);
            setRenderState(d, kDepthState, kDepthOn);
            updateTreeMatrices(tree);
            Matrix4 place = placementFromPose(object->position, object->rotation);
            setDeviceWorldMatrix(d, &place);
            if (!selected) {
                if (focus) drawFocusSkeleton(tree, tree->root, object->radius);
                else drawSecondSkeleton(tree, tree->root, object->radius);
            }
            setRenderState(d, kDepthState, kDepthOn);
        }
    }
    if (e.vertexSelectMode != 0 && focusIsAdded == 0) {
        setRenderState(d, kCullState, kFrontClockwise);
        drawSelectedVertexMarkers(d, object, 0, 0, 1);
    }
}

void drawSkinnedClone(int slot, Vector3 position)
{
    // Script hooks may run while this draws: effect and mode requests wait.
    const BuiltInEffectUse drawing;
    (void)position;
    RenderDevice* d = simplePathDevice();
    CloneSlot* clone = sceneClone(&mainScene, slot);
    if (!d || !clone || clone->sourceKind >= 2) return;  // kinds 2 and above instance added objects
    const int w = clone->object;
    BoneTree* tree = worldTree(w);
    MeshObject* object = sceneWorldObject(&mainScene, w);
    if (!tree || !object || !tree->root) return;
    paletteSkinEffect();
    setRenderState(d, kCullState, kFrontCounterClockwise);
    if (mainScene.superRendu != 0) return;
    if (object->skinned != 1) return;
    VertexBuffer* vb = skinnedBuffer(d, w, object, tree);
    updateTreeMatrices(tree);
    // A clone with its own node matrices (physics, pivot edits) shows them
    // instead of the world object's pose.
    cloneOwnPose = clone->hasPivots != 0 && clone->pivotMatrices;
    if (cloneOwnPose) poseCloneSource(&mainScene, slot, w);
    if (vb) drawSkinnedBuffer(d, w, object, tree, vb, false, true);
    cloneOwnPose = false;
}
