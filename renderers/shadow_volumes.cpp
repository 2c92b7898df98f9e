// Stencil shadow volumes: one object's volume with its own effect or the
// device's stencil technique, the added objects' volumes, the skinned world
// objects' volumes and the camera-in-volume test.
#include "renderers/shadow_volumes.h"

#include <algorithm>
#include <cmath>

#include "base/matrix4.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "scene/scene_context.h"
#include "scene/scene_vertex_buffers.h"

namespace {

// Draws shadow-volume buffers for a light and decides when the caps can be left out. The
// added-object functions look up the buffer and the device light, put the world matrix on the
// device, note the light in the buffer and hand over to drawShadowVolume, which picks between the
// object's own effect and the device's technique. The skinned path bypasses that choice and feeds
// a bone palette to the buffer's effect. Draw count, light and extrusion are stored in the buffer
// itself, so what one draw leaves there is seen by the next.
bool isDeviceLight(int a) { return a >= 0 && a < kDeviceLightCount; }

// The constants every volume effect shares, set on effect e ("WORLD" apart:
// the skinned volume has its palette instead).
void setVolumeConstants(RenderDevice* d, VertexBuffer* e, Vector3 lightPosition, float extrusion)
{
    Matrix4 projection;
    // This matrix depends on the light position, so it is rebuilt on each call.
    nearPlaneProjection(d, lightPosition, &projection);
    setEffectVectorXYZ(e, "VAR", extrusion, 0.0f, d->nearPlane + 0.1f);
    setEffectPoint(e, "Light", &lightPosition);
    setEffectViewProj(e, "VIEWPROJ");
    setEffectMatrix(e, "PROJNEARPLANE", &projection);
    setEffectMatrix(e, "VIEW", &d->matrices[kViewMatrix]);
}

void setObjectParams(SceneContext* scene, VertexBuffer* e, const MeshObject* object)
{
    // While a clone is being drawn (actualClone 0 or more), its two vectors replace the object's
    // own.
    const bool clone = scene->actualClone >= 0;
    setEffectVector4(e, "VSParams", clone ? &scene->actualCloneVectors[0] : &object->VSParams);
    setEffectVector4(e, "PSParams", clone ? &scene->actualCloneVectors[1] : &object->PSParams);
}

void drawBuffer(RenderDevice* d, VertexBuffer* volume)
{
    setCurrentVertexBuffer(d, volume);
    drawCurrentVertexBuffer(d);
}

// The full draw count of a volume buffer, and its sides only.
void drawAll(VertexBuffer* volume) { volume->drawIndexCount = volume->indexCount; }
void drawSidesOnly(VertexBuffer* volume)
{
    // Works because the sides precede the caps in the buffer. A cube of 12 triangles has 18 edges,
    // hence 36 side triangles: 108 of its 144 indices are drawn. The clamp keeps the count inside
    // the buffer.
    volume->drawIndexCount = std::clamp(volume->shadowEdgeTriangles * 3, 0, volume->indexCount);
}

}  // namespace

// Projects the camera onto the light-to-caster axis and compares its distance from the axis with
// the cone's radius there, t * s. With P at the origin, D = (0, 0, 10) and s = 2, a camera on the
// axis at z = 5 gives 0.5 + 0.2 < 1, so false; at z = 9 it gives 0.9 + 0.2 >= 1, so true.
bool testShadowVolumeCamera(Vector3 P, Vector3* D, Vector3 C, float s)
{
    const float length2 = D->x * D->x + D->y * D->y + D->z * D->z;
    // A caster centred on the light: its volume may hold anything.
    if (!(length2 > 0.0f)) return true;
    // The reciprocal of the axis length: s * k is the caster's radius measured in units of t.
    const float k = 1.0f / std::sqrt(length2);
    // t: the camera's projection on the axis P + t D (1 at the caster's centre).
    const float t = (D->x * (C.x - P.x) + D->y * (C.y - P.y) + D->z * (C.z - P.z)) / length2;
    if (t < 0) return false;  // behind the light
    // Overwrites the caller's vector. The two early returns above leave it untouched, so a caller
    // must not count on either state.
    D->x *= t;
    D->y *= t;
    D->z *= t;
    const float ex = P.x + D->x - C.x, ey = P.y + D->y - C.y, ez = P.z + D->z - C.z;
    const float e = std::sqrt(ex * ex + ey * ey + ez * ez);
    // Inside the cone from the light through the caster: capped from the
    // caster's near side on.
    if (e < t * s) return t + s * k >= 1.0f;
    // Off to the side but beyond the caster's centre still answers true, so the test errs towards
    // drawing the caps.
    return t > 1.0f;
}

float shadowVolumeExtrusion(const SceneContext* scene, const MeshObject* object)
{
    // A draw radius of 10 with an extra of 5 gives 14 + 5 = 19.
    return object->drawRadius * 1.4f + scene->shadowVolumeExtra;
}

void drawShadowVolume(SceneContext* scene, VertexBuffer* volume, MeshObject* object, Vector3 lightPosition,
                      float extrusion)
{
    if (!scene || !scene->device || !volume || !object) return;
    RenderDevice* d = scene->device;
    if (VertexBuffer* e = object->edgesEffect) {
        setVolumeConstants(d, e, lightPosition, extrusion);
        setEffectWorld(e, "WORLD");
        setObjectParams(scene, e, object);
        setDrawEffect(d, e);
        drawBuffer(d, volume);
        // Unset again so that later draws do not go through this object's effect.
        setDrawEffect(d, nullptr);
        return;
    }
    // The device's technique reads the extrusion from the buffer.
    volume->effectVar = shadowVolumeExtrusion(scene, object);
    drawBuffer(d, volume);
}

void drawShadowVolumeInterpolated(SceneContext* scene, VertexBuffer* volume, MeshObject* object, Vector3 lightPosition,
                                  float extrusion)
{
    if (!scene || !scene->device || !volume || !object) return;
    RenderDevice* d = scene->device;
    VertexBuffer* own = object->edgesEffect;
    // Without an effect of the object's own, the constants go to the buffer, which then serves as
    // the effect.
    VertexBuffer* e = own ? own : volume;
    setVolumeConstants(d, e, lightPosition, extrusion);
    setEffectWorld(e, "WORLD");
    setEffectFloat(e, "Interpolant", volume->interpolant);
    setObjectParams(scene, e, object);
    if (own) setDrawEffect(d, own);
    drawBuffer(d, volume);
    if (own) setDrawEffect(d, nullptr);
}

void drawAddedShadowVolume(SceneContext* scene, int n, int a, MeshObject* object, const Matrix4& world,
                           const SceneContext* switchScene)
{
    if (!scene || !scene->device || !object || !isAddedObjectNumber(n) || !isDeviceLight(a)) return;
    VertexBuffer* volume = scene->addedMorphBuffers[n];
    if (!volume) return;
    RenderDevice* d = scene->device;
    const Vector3 light = d->lights[a].position;
    if (switchScene && switchScene->lightPassSwitch) {
        Vector3 axis = {world[12] + object->boundsCentre.x - light.x, world[13] + object->boundsCentre.y - light.y,
                        world[14] + object->boundsCentre.z - light.z};
        // The test rescales axis, which is harmless because it is a local made for this call.
        if (!testShadowVolumeCamera(light, &axis, scene->cameraEye, object->cullRadius)) drawSidesOnly(volume);
    }
    setDeviceWorldMatrix(d, &world);
    volume->light = a;
    drawShadowVolume(scene, volume, object, light, shadowVolumeExtrusion(scene, object));
    // The buffer belongs to the object, not to the light: without this, the next light's draw
    // would inherit a sides-only count.
    drawAll(volume);
}

void drawAddedShadowVolumeWithMatrix(SceneContext* scene, int n, int a, const Matrix4& world)
{
    MeshObject* object = scene ? sceneAddedObject(scene, n) : nullptr;
    if (!object || !scene->device || !isDeviceLight(a)) return;
    VertexBuffer* volume = scene->addedMorphBuffers[n];
    if (!volume) return;
    RenderDevice* d = scene->device;
    // Has to precede the draw, which takes the world matrix from the device and not as an
    // argument.
    setDeviceWorldMatrix(d, &world);
    volume->light = a;
    drawShadowVolume(scene, volume, object, d->lights[a].position, shadowVolumeExtrusion(scene, object));
}

void drawSkinnedShadowVolume(SceneContext* scene, int w, Vector3 lightPosition, float extrude)
{
    if (!scene || !scene->device || !isWorldObjectNumber(w)) return;
    VertexBuffer* volume = scene->worldShadowBuffers[w];
    if (!volume) return;
    RenderDevice* d = scene->device;
    setVolumeConstants(d, volume, lightPosition, extrude);
    if (BoneTree* tree = scene->worldBoneTrees[w]; tree && tree->root && tree->matrices) {
        int count = 0;
        countTreeNodes(tree, tree->root, &count);
        // Bounded by the nodes, the matrices present and the palette: 250 nodes with 240 matrices
        // still upload 192.
        count = std::min({count, tree->matrixCount, kBonePaletteSize});
        // Relative bone matrices are placed by the object's world matrix.
        Matrix4 place;
        if (tree->markBound < 0) place = d->matrices[kWorldReflectionMatrix];
        else mat4Identity(&place);
        for (int i = 0; i < count; ++i) {
            Matrix4 m;
            // With row vectors the bone matrix applies first and the placement second; swapping
            // the factors would misplace the bones.
            mat4Multiply(&m, &tree->matrices[i], &place);
            setEffectArrayMatrix(volume, "PALETTE", i, &m);
        }
    }
    setRenderState(d, kTargetPassState, kPassRender);
    drawBuffer(d, volume);
}
