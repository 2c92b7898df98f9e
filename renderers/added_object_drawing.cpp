// The general added-object drawer for the base pass (ambient and up to three
// point lights), a single-light pass or an ambient-only pass: sprite cards
// (kind 88), noise cuts (kind 99), glass (kind 4), environment-mapped objects
// and ordinary objects drawn item by item of their material shader contexts;
// and the morph keys every added-object drawer copies into the buffers.
#include <cmath>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/added_draw_internal.h"
#include "renderers/held_constants.h"
#include "renderers/object_draw_common.h"
#include "renderers/object_drawing.h"
#include "renderers/pass_target.h"
#include "renderers/simple_path_effects.h"
#include "scene/light_selection.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/scene_vertex_buffers.h"

using namespace objectdraw;
using namespace effect_slot;

// ---- Morph keys ----

int getAddedMorphKeyCount(const SceneContext* scene, int32_t n)
{
    // A null scene or an unfilled slot counts 0 keys. For an object with a source, the source's
    // own keyCount is taken; a source of that source is not followed.
    const MeshObject* o = scene ? sceneAddedObject(scene, n) : nullptr;
    return o ? addeddraw::addedObjectKeyCount(scene, o) : 0;
}

// Writes the object's two keys and the blend between them into its vertex buffer and, where there
// is one, its morph buffer, so both hold the same pose. The drawers read the interpolant back from
// the vertex buffer, so this has to run before they draw.
void applyAddedMorphKeys(SceneContext* scene, int32_t n)
{
    MeshObject* o = scene ? sceneAddedObject(scene, n) : nullptr;
    if (!o) return;
    VertexBuffer* vb = scene->addedVertexBuffers[n];
    const int K = addeddraw::addedObjectKeyCount(scene, o);
    if (!vb || (o->sourceIndex < 0 && K <= 0)) return;
    // Keeps a key within 0 to K - 1: with K = 5, key 7 becomes 4 and key -2 becomes 0.
    auto clampKey = [K](int k) {
        if (k < 0) k = 0;
        if (k > K - 1) k = K - 1;
        return k;
    };
    const int a = clampKey(o->keyFrom), b = clampKey(o->keyTo);
    for (VertexBuffer* target : {vb, scene->addedMorphBuffers[n]}) {
        if (!target) continue;
        target->drawKeyA = a;
        target->drawKeyB = b;
        target->interpolant = o->keyBlend;
    }
}

// ---- Shared pieces of the added-object drawers ----

namespace addeddraw {

// The kind-88 and kind-99 draws of both drawers.
void drawCardOrCut(Entry& x, VertexBuffer* T, const Matrix4& world)
{
    RenderDevice* d = x.d;
    // The view goes in before the effect constants, because the VIEW matrix below is read back
    // from the device.
    setViewMatrix(d, &x.scene->sceneView);
    setCurrentVertexBuffer(d, x.vb);
    setRenderState(d, kDepthState, kDepthOn);
    setEffectTexture(T, "Noise", 999);
    setEffectViewProj(T, "VIEWPROJ");
    setEffectMatrix(T, "WORLD", &world);
    setDrawEffect(d, T);
    if (x.o->kind == kMeshKindPoints) {
        setEffectMatrix(T, "VIEW", &d->matrices[kViewMatrix]);
        setRenderState(d, kDepthState, 258);
        setRenderState(d, kCullState, kCullOff);
        drawWith(d, x.vb, T);
        // Depth comparison and culling go back to their ordinary values here, so that the card's
        // settings do not carry over to the next object.
        setRenderState(d, kDepthState, kDepthLessEqual);
        setRenderState(d, kCullState, kCullOn);
    } else {
        // A cut is drawn once with each winding as front, so its surface shows from both sides
        // while culling stays on.
        setRenderState(d, kCullState, kFrontClockwise);
        drawWith(d, x.vb, T);
        setRenderState(d, kCullState, kFrontCounterClockwise);
        drawWith(d, x.vb, T);
    }
    // Both branches end with clockwise fronts and no current effect, so T does not stay selected
    // on the device after the draw.
    setRenderState(d, kCullState, kFrontClockwise);
    setDrawEffect(d, nullptr);
}

// The environment branch of glass objects: the environment image, then the
// view and the constants of the effects it disturbed.
void drawGlassEnvironment(Entry& x)
{
    RenderDevice* d = x.d;
    SceneContext* s = x.scene;
    const ObjectDrawSwitches& sw = s->drawSwitches;
    if (sw.glassReflectionSwitch) {
        // Read before the pass state below changes the target, since this value is what
        // setRenderTargetAndViewport gets afterwards to bring the old target back.
        const int saved = getDeviceOption(d, 74);
        setRenderState(d, kCullState, kCullOn);
        setRenderState(d, kCullState, kFrontClockwise);
        setRenderState(d, kDepthState, kDepthOn);
        setRenderState(d, kTargetPassState, sw.environmentTarget);
        setRenderState(d, kSecondarySurfaceState, 37);
        clearColorDepth(d);
        setRenderState(d, kAlphaTestState, kSwitchDisable);
        drawGlassEnviroView(s, s->cameraEye, x.n);
        setRenderTargetAndViewport(s, saved);
    }
    setRenderState(d, kAlphaTestState, kSwitchEnable);
    setRenderState(d, kAlphaTestState, 16);
    // The environment view has its own camera, so the scene's view is set again before VIEWPROJ is
    // handed to the effects. This part runs with the reflection switch off too; slots without an
    // effect are passed over.
    setViewMatrix(d, &s->sceneView);
    for (int slot : {EFFECT_SCRIPT_AMBIENT, activeWorldLightEffect, activeWorldDaylightEffect}) {
        VertexBuffer* e = slotEffect(s, slot);
        if (!e) continue;
        setEffectViewProj(e, "VIEWPROJ");
        setEffectMatrix(e, "REFLEC", &d->matrices[kReflectionMatrix]);
    }
}

// The two glass draws with the buffer's own effect: back faces first with
// depth writes off, then front faces with writes on.
void drawGlassTwice(Entry& x, const Matrix4& world, const Matrix4& reflection, bool firstClockwise)
{
    RenderDevice* d = x.d;
    SceneContext* s = x.scene;
    setTextureStage0(d, s->drawSwitches.enviroTexture);
    const Vector3 eye = s->cameraEye, p = x.o->position;
    // A view matrix along the line from the object to the eye: with the eye at (0, 5, 0) and the
    // object at (0, 2, 0) the direction is (0, 3, 0).
    const Matrix4 light = viewAlong({eye.x - p.x, eye.y - p.y, eye.z - p.z});
    // Stays 0 after the return; drawGlass puts the found value back through restoreExit, and
    // another caller would have to do the same.
    d->textureBase = 0;
    Matrix4 wr;
    // The effect's WORLD constant gets the product of world and reflection, not the plain world
    // matrix.
    mat4Multiply(&wr, &world, &reflection);
    auto bind = [&]() {
        setEffectViewProj(x.vb, "VIEWPROJ");
        setEffectMatrix(x.vb, "WORLD", &wr);
        bindObjectParams(s, x.vb, x.o);
        setEffectMatrix(x.vb, "LIGHT", &light);
        setEffectVectorXYZ(x.vb, "Camera", eye.x, eye.y, eye.z);
    };
    // firstClockwise picks the winding of the first draw and the second takes the opposite one, so
    // between them both sides of the glass are drawn whatever the flag says.
    setRenderState(d, kCullState, firstClockwise ? kFrontClockwise : kFrontCounterClockwise);
    setRenderState(d, kDepthState, kDepthOn);
    setRenderState(d, kDepthState, kDepthWriteOff);
    bind();
    drawWith(d, x.vb, nullptr);
    setRenderState(d, kCullState, firstClockwise ? kFrontCounterClockwise : kFrontClockwise);
    setRenderState(d, kDepthState, kDepthOn);
    bind();
    drawWith(d, x.vb, nullptr);
}

// The daylight vector points away from the light, so it is negated: (0, -1, 0) gives (0, 1, 0),
// whatever the value of from. For a record the direction runs from the given point to the light: a
// light at (3, 4, 0) seen from the origin gives (0.6, 0.8, 0). Daylight comes from the lighting
// scene, records from the device. On false neither output is written, so callers must test the
// result first.
bool environmentLight(const Entry& x, int32_t light, Vector3 from, Vector3* direction, Vector3* colour)
{
    // Negative numbers other than the daylight name no light.
    if (light == kDayLight) {
        const Vector3 v = x.light->dayLightVector;
        *direction = unit({-v.x, -v.y, -v.z});
        *colour = {x.light->dayLightColor.x, x.light->dayLightColor.y, x.light->dayLightColor.z};
        return true;
    }
    if (!isLightRecord(light)) return false;
    const LightRecord& l = x.d->lights[light];
    *direction = unit({l.position.x - from.x, l.position.y - from.y, l.position.z - from.z});
    *colour = {l.colour[0], l.colour[1], l.colour[2]};
    return true;
}

}  // namespace addeddraw

using namespace addeddraw;

namespace {

// The object's three lights for this pass.
void chooseLights(Entry& x, Vector3 position, int32_t L[3])
{
    MeshObject* o = x.o;
    const ObjectDrawSwitches& ls = x.light->drawSwitches;
    const MeshObject* W = sceneWorldObject(x.light, o->containerIndex);
    L[0] = L[1] = L[2] = kNoLight;
    if (ls.passLight < 0) {
        if (W) {
            L[0] = W->lightLinks[0];
            // The base pass draws only light records, so a leading daylight is dropped and the
            // other two links move up: {kDayLight, 4, 7} becomes {4, 7, kNoLight}.
            if (L[0] == kDayLight) {
                L[0] = W->lightLinks[1];
                L[1] = W->lightLinks[2];
            } else {
                L[1] = W->lightLinks[1];
                L[2] = W->lightLinks[2];
            }
        }
        // Slots still negative are filled from the object's own link at the same index, so in the
        // example above the third light becomes lightLinks[2].
        for (int k = 0; k < 3; k++)
            if (L[k] < 0) L[k] = o->lightLinks[k];
        // Unless the low two flag bits equal 2, the second set of links replaces all three slots,
        // and what was taken from the container or the first set is lost.
        if ((o->drawFlags & 3) != 2)
            for (int k = 0; k < 3; k++) L[k] = o->lightLinks2[k];
    } else if (ls.usePrecomputedLights) {
        // Precomputed links are taken as they stand, from the container if there is one. A
        // daylight stays in its slot here, and gaps are not filled from the object.
        const MeshObject* from = W ? W : o;
        for (int k = 0; k < 3; k++) L[k] = from->lightLinks[k];
    } else {
        // The container is a world object of the lighting scene (a
        // registered scene's objects stand in the main scene's world), as
        // in the two branches above; its visible lights are searched too.
        selectNearestLights(x.light, o, position, o->containerIndex, &L[0], &L[1], &L[2], x.light);
    }
}

// Daylight and gaps are no records and fail the first test. An excluded number that names no
// record therefore leaves nothing out.
bool usable(int32_t light, int32_t excluded) { return isLightRecord(light) && light != excluded; }

// Picks one effect by pass and draws once with it: the shared card or cut effect in the base pass,
// the object's ambient context in the ambient pass, its light context in a light pass. It returns
// 0 on every path, so cards and cuts are not reported as drawn.
int drawCardsAndCuts(Entry& x, const Matrix4& world, const int32_t L[3])
{
    SceneContext* s = x.scene;
    MeshObject* o = x.o;
    const int32_t passLight = x.light->drawSwitches.passLight;
    VertexBuffer* E = o->kind == kMeshKindPoints ? spriteCardEffect() : noiseCutEffect();
    if (o->kind == kMeshKindPoints) {
        setEffectVectorXYZ(E, "Color", 1, 1, 1);
        setVector4(E, kHeldAmbient, s->ambientSecond);
    }
    const bool basic = slotEffect(s, activeWorldLightAEffect) == slotEffect(s, EFFECT_SCRIPT_BUMPWO_A_BASIC);
    VertexBuffer* H = passContext(o, basic ? kLightContext : kLightShadowFourtyContext);
    VertexBuffer* T = nullptr;
    if (passLight < 0) {
        T = E;
    } else if (passLight == 0) {
        T = passContext(o, kAmbientContext);
        if (!T) return 0;
        setVector4(T, kHeldAmbient, x.light->ambientSecond);
    } else {
        // Pass 2 takes the second light and pass 3 the third; other light passes take the first.
        // With L = {4, 7, 9}, pass 2 binds light 7.
        const int32_t light = passLight == 2 ? L[1] : passLight == 3 ? L[2] : L[0];
        if (H) {
            if (!bindLightConstants(x.d, H, light)) return 0;
            T = H;
        } else if (passLight == 1) {
            // Without a light context the object still appears in the first light pass through the
            // shared effect. Later passes skip it, so that it is not drawn again for each light.
            T = E;
        } else {
            return 0;
        }
    }
    drawCardOrCut(x, T, world);
    return 0;
}

int drawGlass(Entry& x, const Matrix4& world, const Matrix4& reflection, int32_t enviroPermit, int option80)
{
    SceneContext* s = x.scene;
    setRenderState(x.d, kAlphaTestState, kSwitchDisable);
    // Glass draws with the buffer's own effect, so the morph blend is set on the buffer itself.
    if (x.morph() && x.vb) setEffectFloat(x.vb, "Interpolant", x.vb->interpolant);
    const ObjectDrawSwitches& sw = s->drawSwitches;
    // The environment image is drawn only when the glass texture is the environment surface itself
    // and the caller permits it; enviroPermit below 0 forbids it. drawGlassEnvironment leaves the
    // scene's view set, which the other branch has to do for itself.
    if (sw.enviroTexture == sw.enviroSurfaceTexture && enviroPermit >= 0) {
        drawGlassEnvironment(x);
        drawGlassTwice(x, world, reflection, false);
    } else {
        setViewMatrix(x.d, &s->sceneView);
        drawGlassTwice(x, world, reflection, option80 != 1);
    }
    x.restoreExit();
    return 0;
}

// The environment-mapped draws of one item.
void drawEnvmapItem(Entry& x, MeshObject* C, const Matrix4& world, const Matrix4& reflection, const int32_t L[3])
{
    SceneContext* s = x.scene;
    RenderDevice* d = x.d;
    const int32_t passLight = x.light->drawSwitches.passLight;
    const int32_t mode = s->drawSwitches.envmapPassMode;
    const bool morph = x.morph();
    const Vector3 from = translationOf(world);
    const Vector3 eye = s->cameraEye;
    // The base, ambient and first light passes use L[0], pass 2 uses L[1] and pass 3 uses L[2].
    const int32_t chosen = passLight <= 1 ? L[0] : passLight == 2 ? L[1] : L[2];
    Vector3 V{}, colour{};
    auto common = [&](VertexBuffer* e) {
        setHeldMatrix(e, kHeldWorld, world);
        bindObjectParams(s, e, x.o);
        if (morph) setHeldFloat(e, kHeldInterpolant, x.vb->interpolant);
        setHeldVector3(e, kHeldCamera, eye.x, eye.y, eye.z);
    };
    // Every mode but 1 is finished inside this block. Mode 2 adds one light's share over what is
    // there; the others draw the ambient share, which still needs the direction to L[0].
    if (mode != 1) {
        VertexBuffer* X;
        if (mode == 2)
            X = orElse(passContext(C, kLightContext),
                       slotEffect(s, morph ? EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_BASIC : EFFECT_SCRIPT_BUMP_ENVMAP_BASIC));
        else
            X = orElse(passContext(C, kAmbientContext),
                       slotEffect(s, morph ? EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_AMB : EFFECT_SCRIPT_BUMP_ENVMAP_AMB));
        const int32_t light = mode == 2 ? chosen : L[0];
        // An environment draw without a light to face has nothing to bind.
        if (!X || !environmentLight(x, light, from, &V, &colour)) return;
        setHeldMatrix(X, kHeldReflec, reflection);
        common(X);
        setHeldVector3(X, kHeldVecLight, V.x, V.y, V.z);
        if (mode == 2) {
            setHeldVector3(X, kHeldColor, colour.x, colour.y, colour.z);
            // Ambient is zero here because this draw is added to the image, and a second ambient
            // share would brighten it.
            setHeldVector(X, kHeldAmbient, 0, 0, 0, 0);
            setRenderState(d, kBlendState, kBlendAdd);
        } else {
            setVector4(X, kHeldAmbient, (C->drawFlags & 3) == 2 ? s->ambient : s->ambientSecond);
            setRenderState(d, kBlendState, kBlendOn);
        }
        drawWith(d, x.vb, X);
        setDrawEffect(d, nullptr);
        return;
    }
    VertexBuffer* slot = slotEffect(s, morph ? activeEnvmapMorphLightEffect : activeEnvmapLightEffect);
    VertexBuffer* Y;
    // Below render mode 2 the item's own light context comes first and the slot effect is the
    // fallback. From mode 2 on, the effect in the slot decides which of the item's contexts may
    // stand in for it, so the two stay the same variant.
    if (s->renderMode < 2) {
        Y = orElse(passContext(C, kLightContext), slot);
    } else {
        Y = slot;
        if (Y && Y == slotEffect(s, morph ? EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_ONE : EFFECT_SCRIPT_BUMP_ENVMAP_ONE))
            Y = orElse(passContext(C, kLightShadowOneContext), Y);
        else if (Y == slotEffect(s, morph ? EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_BASIC : EFFECT_SCRIPT_BUMP_ENVMAP_BASIC))
            Y = orElse(passContext(C, kLightContext), Y);
        else Y = orElse(passContext(C, kLightShadowFourtyContext), Y);
    }
    if (!Y || !environmentLight(x, chosen, from, &V, &colour)) return;
    common(Y);
    setHeldVector3(Y, kHeldVecLight, V.x, V.y, V.z);
    setHeldVector3(Y, kHeldColor, colour.x, colour.y, colour.z);
    // Light passes add to the image already drawn; in the base and ambient passes the blend state
    // stays as found.
    if (passLight > 0) setRenderState(d, kBlendState, kBlendAdd);
    drawWith(d, x.vb, Y);
    setDrawEffect(d, nullptr);
}

// The ordinary draws of one item; true when it counts as drawn.
bool drawOrdinaryItem(Entry& x, MeshObject* C, const Matrix4& world, const Matrix4& reflection, const int32_t L[3],
                      int32_t excludedLight, bool skipStandard)
{
    SceneContext* s = x.scene;
    RenderDevice* d = x.d;
    const int32_t passLight = x.light->drawSwitches.passLight;
    // The offset also stays 0 for the items that follow, until restoreExit. It is cleared even
    // when skipStandard then leaves the item undrawn.
    if ((C->kind & 7) == 7) d->textureBase = 0;
    if (skipStandard) return false;
    const bool morph = x.morph();
    VertexBuffer* F = slotEffect(s, morph ? activeWorldLightAMorphEffect : activeWorldLightAEffect);
    // The item's context has to match the kind of effect in the slot: the basic effect is replaced
    // by the light context, other effects by the shadow context, and the slot's effect serves when
    // the item has none.
    if (F == slotEffect(s, morph ? EFFECT_SCRIPT_BUMPWO_A_MORPH_BASIC : EFFECT_SCRIPT_BUMPWO_A_BASIC))
        F = orElse(passContext(C, kLightContext), F);
    else F = orElse(passContext(C, kLightShadowFourtyContext), F);
    // The ambient effect draws only in the base and ambient passes; a
    // morphed object's still takes the interpolant in every pass.
    VertexBuffer* G = morph || passLight <= 0
                          ? orElse(passContext(C, kAmbientContext),
                                   slotEffect(s, morph ? EFFECT_SCRIPT_AMBIENT_MORPH : EFFECT_SCRIPT_AMBIENT))
                          : nullptr;
    if (morph)
        for (VertexBuffer* e : {F, G})
            if (e) setHeldFloat(e, kHeldInterpolant, x.vb->interpolant);
    setSubsetDrawHook(d, nullptr);
    const bool ambient = !ambientSuppressed(C) && G;
    // The base pass lays down ambient once, then draws the geometry again for each usable light.
    // World and parameters are bound once before the loop, since only the light constants change.
    if (passLight < 0) {
        if (ambient) {
            bindWorldAndParams(s, G, world, x.o);
            setHeldMatrix(G, kHeldReflec, reflection);
            setVector4(G, kHeldAmbient, x.light->ambientSecond);
            drawWith(d, x.vb, G);
        }
        if (F) {
            bindWorldAndParams(s, F, world, x.o);
            setHeldMatrix(F, kHeldReflec, reflection);
            for (int k = 0; k < 3; k++) {
                // A light that cannot be used skips its own draw only: with L = {4, 7, 9} and 7
                // excluded, lights 4 and 9 are still drawn.
                if (!usable(L[k], excludedLight) || !bindLightConstants(d, F, L[k])) continue;
                drawWith(d, x.vb, F);
            }
        }
    } else if (passLight == 0) {
        if (ambient) {
            bindWorldAndParams(s, G, world, x.o);
            setVector4(G, kHeldAmbient, x.light->ambientSecond);
            drawWith(d, x.vb, G);
        }
    } else if (F) {
        setDrawEffect(d, F);
        bindWorldAndParams(s, F, world, x.o);
        // A pass number above 3 maps to no light and draws nothing.
        const int32_t light = passLight == 1 ? L[0] : passLight == 2 ? L[1] : passLight == 3 ? L[2] : kNoLight;
        if (usable(light, excludedLight) && bindLightConstants(d, F, light)) {
            if (morph) setRenderState(d, kPolygonOffsetState, 0);
            setRenderState(d, kDepthState, kDepthOn);
            // The light is laid over surfaces whose depth is already there, so depth is tested but
            // not written. Writes come back on after the draw for whatever follows.
            setRenderState(d, kDepthState, kDepthWriteOff);
            drawWith(d, x.vb, F);
            if (morph) setRenderState(d, kPolygonOffsetState, 0);
            setRenderState(d, kDepthState, kDepthOn);
        }
    }
    endObjectDraw(d);
    // True means the item was handled, not that pixels were drawn: it is returned even if the
    // ambient was suppressed and all lights were excluded.
    return true;
}

}  // namespace

// Checks the object, chooses its lights once, then sends it down one of three paths: cards and
// cuts, glass, or item by item. The result is 1 only if an ordinary item was handled; glass, cards
// and environment-mapped items leave it 0.
int drawAddedObject(SceneContext* scene, int32_t n, Vector3 position, const Matrix4& world, const Matrix4& reflection,
                    int32_t excludedLight, int32_t enviroPermit, bool skipStandard, SceneContext* lightScene)
{
    Entry x(scene, n, lightScene);
    // Nothing on the device has been changed yet, so leaving here needs no restore.
    if (!x.drawable()) return 0;
    RenderDevice* d = x.d;
    const int option80 = getDeviceOption(d, 80);
    setRenderState(d, kAlphaTestState, kSwitchEnable);
    setRenderState(d, kAlphaTestState, 16);
    int32_t L[3];
    chooseLights(x, position, L);
    MeshObject* o = x.o;
    if (o->kind == kMeshKindPoints || o->kind == kMeshKindFlatBatch) return drawCardsAndCuts(x, world, L);
    if ((o->kind & 7) == kMeshKindGlass) return drawGlass(x, world, reflection, enviroPermit, option80);

    const int32_t passLight = x.light->drawSwitches.passLight;
    int result = 0;
    forEachMaterialItem(x, [&](MeshObject* C) {
        // The choice rests on the object's bump, not the item's, so all items of one object take
        // the same path. Passes above 3 go to the ordinary path even for bumped objects.
        if (o->bump && passLight <= 3) drawEnvmapItem(x, C, world, reflection, L);
        else if (drawOrdinaryItem(x, C, world, reflection, L, excludedLight, skipStandard)) result = 1;
    });
    // Runs once after the last item, because the items change the subset filter and may change the
    // texture offset.
    x.restoreExit();
    return result;
}

// The plain entry for callers that want ordinary items drawn: it passes skipStandard as false and
// hands back drawAddedObject's result.
int drawAddedPass(SceneContext* scene, int32_t n, Vector3 position, Matrix4 world, Matrix4 reflection,
                  int32_t excludedLight, int32_t enviroPermit, SceneContext* lightScene)
{
    return drawAddedObject(scene, n, position, world, reflection, excludedLight, enviroPermit, false, lightScene);
}
