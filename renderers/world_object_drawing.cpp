// Skinned world objects, one instance at a time: the colour passes (ambient,
// the object's three lights, or one of them), a dynamic light's additive
// pass and the stencil shadow volumes; the depth and receive companions of
// the shadow maps; and the CPU skinning of skeletons larger than the palette.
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
#include "renderers/object_draw_common.h"
#include "renderers/object_drawing.h"
#include "renderers/shadow_volumes.h"
#include "renderers/simple_path_passes.h"
#include "scene/light_pass_state.h"
#include "scene/light_selection.h"
#include "scene/scene_context.h"
#include "scene/scene_lookup.h"

using namespace objectdraw;
using namespace effect_slot;

namespace {

// Palette entries written when the vertices were skinned on the CPU.
constexpr int kCpuPaletteEntries = 52;

struct WorldDraw {
    SceneContext* scene;
    SceneContext* light;
    RenderDevice* d;
    int w;
    MeshObject* o;
    BoneTree* tree;
    int nodes;
    Matrix4 base;
    bool relative;  // matrixMode 2: bone i x base
};

void setPalette(const WorldDraw& x, VertexBuffer* e)
{
    if (!e) return;
    if (x.nodes > kPaletteNodeLimit) {
        for (int i = 0; i < kCpuPaletteEntries; i++) setEffectArrayMatrix(e, "PALETTE", i, &x.base);
        return;
    }
    if (!x.tree->matrices) return;
    for (int i = 0; i < x.nodes; i++) {
        if (x.relative) {
            Matrix4 m;
            mat4Multiply(&m, &x.tree->matrices[i], &x.base);
            setEffectArrayMatrix(e, "PALETTE", i, &m);
        } else {
            setEffectArrayMatrix(e, "PALETTE", i, &x.tree->matrices[i]);
        }
    }
}

// The object constant set: the palette, "VIEWPROJ", "WORLD", "VSParams",
// "PSParams" and "REFLEC".
void bindObjectSet(const WorldDraw& x, VertexBuffer* e)
{
    if (!e) return;
    setPalette(x, e);
    setEffectViewProj(e, "VIEWPROJ");
    setEffectWorld(e, "WORLD");
    bindObjectParams(x.scene, e, x.o);
    setEffectMatrix(e, "REFLEC", &x.d->matrices[kReflectionMatrix]);
}

void finish(RenderDevice* d)
{
    endObjectDraw(d);
    setRenderState(d, kPolygonOffsetState, 0);
}

// A palette effect reads PALETTE[bone]: bone numbers the tree does not hold
// would read past it, so such vertices follow bone 0.
void checkPaletteBones(VertexBuffer* vb, int nodes)
{
    if (!vb || !vb->boneIndices || nodes > kPaletteNodeLimit) return;
    bool changed = false;
    for (int i = 0; i < vb->vertexCount; i++)
        for (int j = 0; j < 4; j++)
            if (vb->boneIndices[4 * i + j] >= nodes) {
                if (!changed) lockVertexBuffer(vb);
                setVertexBoneIndex(vb, i, j, 0);
                changed = true;
            }
    if (changed) unlockVertexBuffer(vb);
}

// Prepares the tree's matrices and the base matrix for matrixMode; true when
// the object can be drawn.
bool prepareSkeleton(WorldDraw* x, int matrixMode, const Matrix4& parent, bool receive)
{
    x->nodes = skinnedNodeCount(x->tree);
    mat4Identity(&x->base);
    x->relative = false;
    if (receive && matrixMode == 0) {
        if (x->tree->markBound < 0) updateTreeMatrices(x->tree);
        x->base = parent;
        x->relative = true;
    } else if (matrixMode == 0) {
        if (x->tree->markBound < 0) propagateTreeMatrices(x->tree, &parent, x->tree->root);
    } else if (matrixMode == 2) {
        x->base = parent;
        x->relative = true;
    }
    if (x->nodes > kPaletteNodeLimit) skinWorldObjectOnCpu(x->scene, x->w);
    return x->nodes > 0;
}

}  // namespace

void skinWorldObjectOnCpu(SceneContext* scene, int32_t w)
{
    MeshObject* o = scene ? sceneWorldObject(scene, w) : nullptr;
    if (!o || !o->vertices) return;
    BoneTree* tree = scene->worldBoneTrees[w];
    VertexBuffer* vb = scene->worldVertexBuffers[w];
    if (!tree || !tree->matrices || !vb) return;
    const int nodes = std::min(skinnedNodeCount(tree), tree->matrixCount);
    if (nodes <= 0) return;
    lockVertexBuffer(vb);
    const int count = vb->vertexCount;
    float* positions = vb->positions;
    float* normals = vb->normals;
    for (int i = 0; i < count; i++) {
        const int m = vb->vertexMap ? vb->vertexMap[i] : i;
        if (m < 0 || m >= o->vertexCount) continue;
        const MeshVertex& v = o->vertices[m];
        // Bone numbers are 16-bit; one the skeleton does not hold takes bone 0.
        int a = uint16_t(v.boneIndices[0]), b = uint16_t(v.boneIndices[1]);
        if (a >= nodes) a = 0;
        if (b >= nodes) b = 0;
        const float* A = tree->matrices[a].m;
        const float* B = tree->matrices[b].m;
        const float wt = v.colour[0], wb = 1.0f - wt;
        const Vector3 p = v.pos, n = v.normal;
        float out[3], nn[3];
        for (int c = 0; c < 3; c++) {
            const float pa = p.x * A[c] + p.y * A[4 + c] + p.z * A[8 + c] + A[12 + c];
            const float pb = p.x * B[c] + p.y * B[4 + c] + p.z * B[8 + c] + B[12 + c];
            out[c] = wt * pa + wb * pb;
            const float na = n.x * A[c] + n.y * A[4 + c] + n.z * A[8 + c];
            const float nb = n.x * B[c] + n.y * B[4 + c] + n.z * B[8 + c];
            nn[c] = wt * na + wb * nb;
        }
        const float length = std::sqrt(nn[0] * nn[0] + nn[1] * nn[1] + nn[2] * nn[2]);
        if (length > 0.0f)
            for (float& c : nn) c /= length;
        // Locked: the base arrays are the ones written (vertexCount entries).
        if (positions) std::copy(out, out + 3, positions + 3 * i);
        if (normals) std::copy(nn, nn + 3, normals + 3 * i);
    }
    unlockVertexBuffer(vb);
}

namespace {

// What the passes of one world-object draw share, found before the first.
struct WorldPasses {
    int32_t passLightIndex;
    Vector3 position;
    Vector3 eye;
    bool daylit;
    int32_t l0, l1, l2;  // the nearest lights
    VertexBuffer* C;     // the scene's active two-light bump effect
    VertexBuffer* T;     // the object's light effect
    int32_t N;           // the device's light count at entry, the daylight substitute's record
    Vector4 dayColour;
    Vector3 dayDirection;
    Vector3 fixedRange;
    VertexBuffer* vb;
    Vector4 A;  // the ambient colour
};

// Beyond twice the view distance nothing changes.
bool beyondDrawReach(const SceneContext* lightScene, Vector3 position, Vector3 e)
{
    const float dx = position.x - e.x, dy = position.y - e.y, dz = position.z - e.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz) > 2.0f * lightScene->occlusionRange;
}

// The culling the scene asks of clones (by default the reflection's), then depth on.
void setCloneCulling(const SceneContext* scene, RenderDevice* d)
{
    switch (scene->actualCloneCull) {
    case 1: setRenderState(d, kCullState, kCullOn), setRenderState(d, kCullState, kFrontCounterClockwise); break;
    case 2: setRenderState(d, kCullState, kCullOn), setRenderState(d, kCullState, kFrontClockwise); break;
    case 3: setRenderState(d, kCullState, kCullOff); break;
    default:
        if (scene->drawSwitches.reflectionPlaneActive)
            setRenderState(d, kCullState, kCullOn), setRenderState(d, kCullState, kFrontClockwise);
        else setRenderState(d, kCullState, kFrontCounterClockwise);
    }
    setRenderState(d, kDepthState, kDepthOn);
}

// Outside any holder the scene's daylight setting decides; inside one, an
// exterior holder (a world object of the lighting scene) takes the daylight.
bool takesDaylight(const SceneContext* scene, const SceneContext* lightScene, int32_t containingIndex)
{
    if (containingIndex < 0) return scene->daylightLightingNeeded != 0;
    const MeshObject* holder = sceneWorldObject(lightScene, containingIndex);
    return holder && holder->kind == kMeshKindExterior;
}

// The object's pass context for the active two-light effect C (C itself when
// it has none); a colour pass whose first light is the daylight takes the
// daylight context where the object has one.
VertexBuffer* chooseLightEffect(const SceneContext* scene, const MeshObject* o, VertexBuffer* C, int32_t passKind,
                                int32_t passLight, int32_t l0, bool* daylightContext)
{
    VertexBuffer* T;
    if (C == slotEffect(scene, EFFECT_SCRIPT_BUMP2_BASIC)) {
        T = orElse(passContext(o, kLightContext), C);
        if (passKind == 0 && l0 == kDayLight && passLight != 0 && passContext(o, kDaylightContext)) {
            T = passContext(o, kDaylightContext);
            *daylightContext = true;
        }
    } else if (C == slotEffect(scene, EFFECT_SCRIPT_BUMP2_SPOTM) ||
               C == slotEffect(scene, EFFECT_SCRIPT_BUMP2_SPOTM_SOFT)) {
        T = orElse(passContext(o, kLightShadowSpotContext), C);
    } else {
        T = orElse(passContext(o, kLightShadowSpotlightContext), C);
    }
    if (C && (C == slotEffect(scene, EFFECT_SCRIPT_BUMP2_ONE_SOFT) || C == slotEffect(scene, EFFECT_SCRIPT_BUMP2_ONE)))
        T = orElse(passContext(o, kLightShadowOneContext), T);
    if (C &&
        (C == slotEffect(scene, EFFECT_SCRIPT_BUMP2_FOURTY_SOFT) || C == slotEffect(scene, EFFECT_SCRIPT_BUMP2_FOURTY)))
        T = orElse(passContext(o, kLightShadowFourtyContext), T);
    return T;
}

// The light effect's per-object constants: the camera, the factor and, in
// the daylight context, the day light's direction and the ambient colour.
void bindLightEffectObject(VertexBuffer* T, const MeshObject* o, Vector3 e, const SceneContext* lightScene,
                           bool daylightContext)
{
    if (!T) return;
    setEffectVectorXYZ(T, "Camera", e.x, e.y, e.z);
    setEffectFloat(T, "Factor", float(o->factor) / 255.0f);
    if (daylightContext) {
        const Vector3 dir = lightScene->dayLightVector;
        const Vector4 amb = lightScene->ambient;
        setEffectVectorXYZ(T, "LightDir", dir.x, dir.y, dir.z);
        setEffectVectorXYZW(T, "Ambient", amb.x, amb.y, amb.z, amb.w);
    }
}

// The ambient pass, unless the object has no ambient draw or no effect for it.
void drawAmbient(const WorldDraw& x, const WorldPasses& p)
{
    if (x.o->passEffectNumbers[kAmbientContext] == kNoAmbientDraw) return;
    VertexBuffer* G = orElse(passContext(x.o, kAmbientContext), slotEffect(x.scene, EFFECT_SCRIPT_BUMP2_AMB));
    if (!G) return;
    bindObjectSet(x, G);
    setEffectVectorXYZW(G, "Ambient", p.A.x, p.A.y, p.A.z, p.A.w);
    setRenderState(x.d, kPolygonOffsetState, 0);
    drawWith(x.d, p.vb, G);
    finish(x.d);
}

// The ambient pass, then the light effect once per nearest light.
void drawAllLightPasses(const WorldDraw& x, const WorldPasses& p)
{
    RenderDevice* d = x.d;
    drawAmbient(x, p);
    VertexBuffer* T = p.T;
    if (T) {
        setDrawEffect(d, T);
        bindObjectSet(x, T);
        // Light 1: the daylight as first light is the substitute light
        // defined at the light count, as in the single-light passes.
        int32_t L = p.l0;
        bool defined = isLightRecord(L);
        if (p.l0 == kDayLight) {
            L = p.N;
            defined =
                p.daylit && defineDaylightSubstitute(d, p.N, p.position, p.dayDirection, p.dayColour, 0.01f, 5000.0f);
        }
        if (defined && bindLightConstants(d, T, L)) {
            if (p.daylit && p.passLightIndex == kDayLight && p.l0 == kDayLight) bindRangeVector(T, p.fixedRange);
            drawWith(d, p.vb, T);
        }
        if (p.C == slotEffect(x.scene, EFFECT_SCRIPT_BUMP2_BASIC)) T = orElse(passContext(x.o, kLightContext), p.C);
        for (int32_t Lk : {p.l1, p.l2}) {
            if (!T || !bindLightConstants(d, T, Lk)) continue;
            drawWith(d, p.vb, T);
        }
    }
    finish(d);
}

// The pass of the object's passLight-th nearest light (1 to 3), drawn when
// that light is the pass's light.
void drawOneLightPass(const WorldDraw& x, const WorldPasses& p, int32_t passLight)
{
    RenderDevice* d = x.d;
    VertexBuffer* T = p.T;
    setRenderState(d, kPolygonOffsetState, 0);
    setDrawEffect(d, T);
    setPalette(x, T);
    bool substitute = false;
    if (p.daylit) {
        substitute = defineDaylightSubstitute(d, p.N, p.position, p.dayDirection, p.dayColour, 0.01f, 5000.0f);
        if ((p.passLightIndex == kDayLight && p.l0 == kDayLight) || p.passLightIndex < 0)
            bindRangeVector(T, p.fixedRange);
        else if (isLightRecord(p.passLightIndex))
            bindRangeVector(T, lightRangeVector(d->lights[p.passLightIndex].range));
    }
    setEffectViewProj(T, "VIEWPROJ");
    setEffectWorld(T, "WORLD");
    bindObjectParams(x.scene, T, x.o);
    setEffectMatrix(T, "REFLEC", &d->matrices[kReflectionMatrix]);
    int32_t J = passLight == 1 ? p.l0 : passLight == 2 ? p.l1 : p.l2;
    bool draw = J == p.passLightIndex;
    if (passLight == 1 && J == kDayLight) {
        J = p.N;
        draw = draw && substitute;  // an undefined record is never read
    }
    if (draw && J >= 0 && bindLightConstants(d, T, J, !p.daylit)) drawWith(d, p.vb, T);
    finish(d);
}

// The colour passes the lighting scene's pass light asks for: all lights
// (-1), the ambient pass (0), or one light (1 to 3).
void drawColourPasses(const WorldDraw& x, const WorldPasses& p)
{
    const int32_t passLight = x.light->drawSwitches.passLight;
    if (passLight == -1) {
        drawAllLightPasses(x, p);
    } else if (passLight == 0) {
        setRenderState(x.d, kPolygonOffsetState, 0);
        drawAmbient(x, p);
        endObjectDraw(x.d);
    } else if (passLight >= 1 && passLight <= 3 && p.T) {
        drawOneLightPass(x, p, passLight);
    }
}

// A dynamic light's additive pass.
void drawDynamicLightPass(const WorldDraw& x, const WorldPasses& p)
{
    RenderDevice* d = x.d;
    setRenderState(d, kPolygonOffsetState, 0);
    if (p.T) {
        setDrawEffect(d, p.T);
        bindObjectSet(x, p.T);
        if (bindLightConstants(d, p.T, p.passLightIndex)) drawWith(d, p.vb, p.T);
    }
    finish(d);
}

// The stencil shadow volume of the pass's light (passKind 1: only for one
// of the object's lights); 1 when the volume was drawn or left to the render
// mode, 0 when the object casts no shadow in this pass.
int drawShadowVolumePass(const WorldDraw& x, const WorldPasses& p, int32_t passKind)
{
    SceneContext* scene = x.scene;
    RenderDevice* d = x.d;
    const MeshObject* o = x.o;
    int32_t J = kNoLight;
    if (p.daylit && p.passLightIndex == kDayLight) {
        if (defineDaylightSubstitute(d, p.N, p.position, p.dayDirection, p.dayColour, 0.0f, 5000.0f)) J = p.N;
    } else if (x.light->drawSwitches.usePrecomputedLights) {
        if (p.passLightIndex == p.l0 || p.passLightIndex == p.l1 || p.passLightIndex == p.l2) J = p.passLightIndex;
    } else if (p.passLightIndex == p.l0) {
        J = p.passLightIndex;
    }
    if (passKind == 1 && J < 0) return 0;
    if (scene->renderMode != 0) return 1;
    const int32_t used = passKind == 1 ? J : p.passLightIndex;
    if (!isLightRecord(used)) return 0;
    setRenderState(d, kDepthState, kDepthWriteOff);
    const Vector3 lp = d->lights[used].position;
    VertexBuffer* volume = scene->worldShadowBuffers[x.w];
    if (volume && x.light->lightPassSwitch) {
        Vector3 axis = {p.position.x + o->boundsCentre.x - lp.x, p.position.y + o->boundsCentre.y - lp.y,
                        p.position.z + o->boundsCentre.z - lp.z};
        if (!testShadowVolumeCamera(lp, &axis, p.eye, o->cullRadius))
            volume->drawIndexCount = 3 * volume->shadowEdgeTriangles;
    }
    drawSkinnedShadowVolume(scene, x.w, lp, scene->shadowVolumeExtra + o->drawRadius);
    if (volume) volume->drawIndexCount = volume->indexCount;
    return 1;
}

}  // namespace

int drawWorldObject(SceneContext* scene, int32_t passLightIndex, int32_t w, int32_t containingIndex, Vector3 position,
                    int32_t passKind, int32_t matrixMode, SceneContext* lightScene)
{
    MeshObject* o = scene ? sceneWorldObject(scene, w) : nullptr;
    RenderDevice* d = deviceOf(scene);
    if (!o || !d) return 0;
    if (!lightScene) lightScene = scene;
    const ObjectDrawSwitches& ls = lightScene->drawSwitches;

    const Vector3 e = scene->cameraEye;
    if (beyondDrawReach(lightScene, position, e)) return 0;
    setCloneCulling(scene, d);

    // A tree that is not drawn, or a skeleton without nodes.
    BoneTree* tree = scene->worldBoneTrees[w];
    if (!tree || !tree->root || o->skinned != 1) {
        setRenderState(d, kDepthState, kDepthOn);
        return 0;
    }
    WorldDraw x{scene, lightScene, d, w, o, tree, 0, {}, false};
    if (!prepareSkeleton(&x, matrixMode, d->matrices[kWorldMatrix], false)) {
        setRenderState(d, kDepthState, kDepthOn);
        return 0;
    }

    WorldPasses p;
    p.passLightIndex = passLightIndex;
    p.position = position;
    p.eye = e;
    p.daylit = takesDaylight(scene, lightScene, containingIndex);
    p.l0 = kNoLight, p.l1 = kNoLight, p.l2 = kNoLight;
    // The holder is a world object of the lighting scene.
    selectNearestLights(lightScene, nullptr, position, containingIndex, &p.l0, &p.l1, &p.l2, lightScene);

    p.C = slotEffect(scene, activeBump2LightEffect);
    bool daylightContext = false;
    p.T = chooseLightEffect(scene, o, p.C, passKind, ls.passLight, p.l0, &daylightContext);
    bindLightEffectObject(p.T, o, e, lightScene, daylightContext);
    p.N = d->lightCount;
    p.dayColour = lightScene->dayLightColor;
    p.dayDirection = lightScene->dayLightVector;
    p.fixedRange = {kDaylightRangeVector[0], kDaylightRangeVector[1], kDaylightRangeVector[2]};

    p.vb = scene->worldVertexBuffers[w];
    if (p.vb) checkPaletteBones(p.vb, x.nodes);
    p.A = p.daylit ? lightScene->ambient : lightScene->ambientSecond;
    int result = 0;
    const bool onlyShadows = scene->drawSwitches.onlyShadowsSwitch && scene->worldOnlyShadows[w] == 1;
    if (p.vb && passKind == 0) {
        if (onlyShadows) return 0;
        drawColourPasses(x, p);
    } else if (p.vb && passKind == -1) {
        if (onlyShadows) return 0;
        drawDynamicLightPass(x, p);
    } else if (passKind == 1 || passKind == 2) {
        result = drawShadowVolumePass(x, p, passKind);
    }

    // The substitute light disappears.
    d->lightCount = p.N;
    setRenderState(d, kDepthState, kDepthOn);
    return result;
}

int drawSkinnedDepth(SceneContext* scene, int32_t w, int32_t matrixMode)
{
    MeshObject* o = scene ? sceneWorldObject(scene, w) : nullptr;
    RenderDevice* d = deviceOf(scene);
    BoneTree* tree = o ? scene->worldBoneTrees[w] : nullptr;
    if (!o || !d || !tree || !tree->root) return 1;
    WorldDraw x{scene, scene, d, w, o, tree, 0, {}, false};
    prepareSkeleton(&x, matrixMode, d->matrices[kWorldReflectionMatrix], false);
    setRenderState(d, kCullState, o->kind <= 0 ? kFrontClockwise : kFrontCounterClockwise);
    VertexBuffer* E = orElse(o->zBufferEffect, slotEffect(scene, SHADOWZBUFFER_TREE));
    VertexBuffer* vb = scene->worldVertexBuffers[w];
    if (E && vb) {
        checkPaletteBones(vb, x.nodes);
        setEffectWorld(E, "WORLD");
        bindObjectParams(scene, E, o);
        setPalette(x, E);
        drawWith(d, vb, E);
    }
    setDrawEffect(d, nullptr);
    setRenderState(d, kCullState, scene->drawSwitches.reflectionPlaneActive ? kFrontCounterClockwise : kFrontClockwise);
    scene->lightPassState.depthCasterDrawn = 1;
    return 1;
}

int drawSkinnedReceive(SceneContext* scene, int32_t w, int32_t matrixMode)
{
    MeshObject* o = scene ? sceneWorldObject(scene, w) : nullptr;
    RenderDevice* d = deviceOf(scene);
    BoneTree* tree = o ? scene->worldBoneTrees[w] : nullptr;
    if (!o || !d || !tree || !tree->root) return 1;
    WorldDraw x{scene, scene, d, w, o, tree, 0, {}, false};
    prepareSkeleton(&x, matrixMode, d->matrices[kWorldReflectionMatrix], true);
    setRenderState(d, kCullState, o->kind <= 0 ? kFrontClockwise : kFrontCounterClockwise);
    VertexBuffer* E = o->zBufferMappingEffect;
    if (E) setEffectViewProj(E, "VIEWPROJ");
    else E = slotEffect(scene, activeShadowMappingTreeEffect);
    VertexBuffer* vb = scene->worldVertexBuffers[w];
    if (E && vb) {
        checkPaletteBones(vb, x.nodes);
        bindObjectParams(scene, E, o);
        setEffectWorld(E, "WORLD");
        setPalette(x, E);
        drawWith(d, vb, E);
    }
    setDrawEffect(d, nullptr);
    setRenderState(d, kCullState, scene->drawSwitches.reflectionPlaneActive ? kFrontCounterClockwise : kFrontClockwise);
    return 1;
}
