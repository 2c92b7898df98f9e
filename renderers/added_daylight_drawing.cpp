// Added objects standing in daylight: lit by the scene's daylight (a
// directional light with the scene's ambient colour) and one point light,
// with separate effects for the ambient and daylight together, the daylight
// alone, the point light and the ambient alone; and the daylight stage's
// choice between this drawer and the general one.
#include <GL/glew.h>

#include <cmath>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/batches_waiting.h"
#include "render/device/draw_core.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/added_draw_internal.h"
#include "renderers/held_constants.h"
#include "renderers/object_draw_common.h"
#include "renderers/object_drawing.h"
#include "renderers/simple_path_effects.h"
#include "scene/light_selection.h"
#include "scene/scene_context.h"
#include "scene/scene_passes.h"
#include "scene/scene_vertex_buffers.h"

using namespace objectdraw;
using namespace addeddraw;
using namespace effect_slot;

namespace {

// The daylight values one draw needs, read from the light scene, which may be another scene than
// the one drawn.
struct Daylight {
    Vector3 towards;  // -daylightDirection
    Vector3 colour;
    Vector4 ambient;
};

Daylight daylightOf(const SceneContext* l)
{
    const Vector3 v = l->dayLightVector;
    return {{-v.x, -v.y, -v.z}, {l->dayLightColor.x, l->dayLightColor.y, l->dayLightColor.z}, l->ambient};
}

// Without withAmbient the effect's ambient constant keeps whatever it held, which suits effects
// that draw the daylight alone. A null effect is passed over.
void bindDaylight(VertexBuffer* e, const Daylight& day, bool withAmbient)
{
    if (!e) return;
    setHeldVector3(e, kHeldLightDir, day.towards.x, day.towards.y, day.towards.z);
    setHeldVector3(e, kHeldColor, day.colour.x, day.colour.y, day.colour.z);
    if (withAmbient) setVector4(e, kHeldAmbient, day.ambient);
}

// Whether BLEND_ON (6, 1) asked for now, with BLEND_OFF (6, 0) asked for
// before anything is drawn, would leave only its blend factors: the
// device's records say GL blending is off with no enable pending and option
// 78 holds BLEND_OFF (so the BLEND_OFF after it finds nothing to do), and
// nothing waits that its flush would draw.
bool blendOnLeavesOnlyFactors(const RenderDevice* d)
{
    return glBlendRecordsOwner == d && d->glBlendOn == 0 && !d->blendEnablePending && d->options[78].isSet &&
           d->options[78].value == 0 && !linesWaiting(d) && !quadsWaiting(d);
}

// The point light of the drawer.
int32_t pointLightOf(const Entry& x)
{
    // The links of the world object containing this one come first, skipping the daylight:
    // {kDayLight, 5} gives 5, and {5, 7} gives 5 too. Without such an object, or when the link
    // found is negative, the object's own second link is used, and a negative one there becomes
    // kNoLight.
    const MeshObject* W = sceneWorldObject(x.light, x.o->containerIndex);
    int32_t P = kNoLight;
    if (W) P = W->lightLinks[0] == kDayLight ? W->lightLinks[1] : W->lightLinks[0];
    if (!W || P < 0) P = x.o->lightLinks2[1] < 0 ? kNoLight : x.o->lightLinks2[1];
    return P;
}

// Draws a sprite card or noise cut once, with the single effect T that fits the current pass. E,
// the kind's own effect, serves the pass that draws everything at once and stands in when no other
// was found.
void drawCardsAndCuts(Entry& x, const Matrix4& world, bool daylightAllowed, int32_t P, bool pointAllowed)
{
    SceneContext* s = x.scene;
    MeshObject* o = x.o;
    const ObjectDrawSwitches& ls = x.light->drawSwitches;
    const Daylight day = daylightOf(x.light);
    VertexBuffer* E = o->kind == kMeshKindPoints ? spriteCardEffect() : noiseCutEffect();
    if (o->kind == kMeshKindPoints) {
        setEffectVectorXYZ(E, "Color", s->dayLightColor.x, s->dayLightColor.y, s->dayLightColor.z);
        setVector4(E, kHeldAmbient, s->ambient);
    }
    // Whether the active world effects are the basic ones decides which contexts are asked for, so
    // the item's own effects match the shadow variant in use.
    const bool basicA = slotEffect(s, activeWorldLightAEffect) == slotEffect(s, EFFECT_SCRIPT_BUMPWO_A_BASIC);
    const bool basicD = slotEffect(s, activeWorldDaylightEffect) == slotEffect(s, EFFECT_SCRIPT_BUMPWO_D_BASIC);
    VertexBuffer* M = passContext(o, basicA ? kLightContext : kLightShadowFourtyContext);
    VertexBuffer* U = passContext(o, basicD ? kDaylightContext : kLightShadowOneContext);
    VertexBuffer* A = passContext(o, kLightAndAmbientContext);
    VertexBuffer* B = ambientSuppressed(o) ? nullptr : passContext(o, kAmbientContext);
    VertexBuffer* T = nullptr;
    // A negative pass draws with E; pass 0 is the ambient, joined by the daylight unless that is
    // drawn separately; pass 1 is the daylight and pass 2 the point light. A light that is not
    // allowed leaves T null.
    if (ls.passLight < 0) T = E;
    else if (ls.passLight == 0) T = !ls.daylightSeparate || ls.reflectionPlaneActive ? A : B;
    else if (ls.passLight == 1) T = daylightAllowed ? U : nullptr;
    else if (ls.passLight == 2) T = pointAllowed ? M : nullptr;
    // Only the daylight effects take the daylight constants. The point light's effect takes its
    // light's, and is given up when they cannot be bound.
    if (T && (T == U || T == A)) bindDaylight(T, day, true);
    if (T && T == M && !bindLightConstants(x.d, T, P)) T = nullptr;
    if (!T) {
        // A separate ambient pass with no effect to use draws nothing; in the other cases the
        // object is still drawn, with E.
        if (s->drawSwitches.daylightSeparate && ls.passLight == 0) return;
        T = E;
    }
    drawCardOrCut(x, T, world);
}

// The environment-mapped draws of one item (the light pass and below).
void drawEnvmapItem(Entry& x, MeshObject* C, const Matrix4& world)
{
    SceneContext* s = x.scene;
    RenderDevice* d = x.d;
    const bool morph = x.morph();
    const Daylight day = daylightOf(x.light);
    const Vector3 eye = s->cameraEye;
    setSubsetDrawHook(d, nullptr);
    VertexBuffer* S = slotEffect(s, morph ? activeEnvmapMorphLightEffect : activeEnvmapLightEffect);
    auto slot = [&](int plain, int morphSlot) { return slotEffect(s, morph ? morphSlot : plain); };
    // Sets the constants every environment draw shares, draws, and then clears the draw effect.
    // Colour and ambient must be set before this is called, because they differ between passes.
    auto draw = [&](VertexBuffer* e) {
        if (!e) return;
        setHeldMatrix(e, kHeldWorld, world);
        bindObjectParams(s, e, x.o);
        if (morph) setHeldFloat(e, kHeldInterpolant, x.vb->interpolant);
        setHeldVector3(e, kHeldCamera, eye.x, eye.y, eye.z);
        setHeldVector3(e, kHeldVecLight, day.towards.x, day.towards.y, day.towards.z);
        drawWith(d, x.vb, e);
        setDrawEffect(d, nullptr);
    };
    auto colour = [&](VertexBuffer* e) {
        if (e) setHeldVector3(e, kHeldColor, day.colour.x, day.colour.y, day.colour.z);
    };
    auto noAmbient = [](VertexBuffer* e) {
        if (e) setHeldVector(e, kHeldAmbient, 0, 0, 0, 0);
    };
    auto ambient = [&](VertexBuffer* e) { setVector4(e, kHeldAmbient, day.ambient); };
    const int32_t mode = s->drawSwitches.envmapPassMode;
    // Daylight and ambient go into the same draw here, so envmapPassMode is not consulted.
    if (!s->drawSwitches.daylightSeparate) {
        VertexBuffer* X = S == slotEffect(s, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_BASIC)
                              ? orElse(passContext(C, kLightContext), S)
                              : orElse(passContext(C, kLightAndAmbientContext), S);
        colour(X);
        ambient(X);
        setRenderState(d, kBlendState, kBlendOn);
        draw(X);
        setSubsetTextureHook(d, kLightmapHook, nullptr);
    } else if (s->renderMode >= 2) {
        if (mode == 2) {
            VertexBuffer* X;
            // The context has to match the variant S stands for: the single-shadow effect, the
            // basic one, or otherwise the general shadowed one. S is tested first so that an empty
            // slot is not taken for a match with another empty slot.
            if (S && S == slot(EFFECT_SCRIPT_BUMP_ENVMAP_ONE, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_ONE))
                X = orElse(passContext(C, kLightShadowOneContext), S);
            else if (S == slot(EFFECT_SCRIPT_BUMP_ENVMAP_BASIC, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_BASIC))
                X = orElse(passContext(C, kLightContext), S);
            else X = orElse(passContext(C, kLightShadowFourtyContext), S);
            if (!ambientSuppressed(C)) {
                colour(X);
                // This draw is added to what is already in the frame, so an ambient left in the
                // constant from an earlier draw would brighten the surface again.
                noAmbient(X);
                setRenderState(d, kBlendState, kBlendAdd);
                draw(X);
            }
        } else if (mode == 0) {
            VertexBuffer* X = orElse(passContext(C, kAmbientContext),
                                     slot(EFFECT_SCRIPT_BUMP_ENVMAP_AMB, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_AMB));
            if (!ambientSuppressed(C)) {
                ambient(X);
                setRenderState(d, kBlendState, kBlendOn);
                draw(X);
            }
        } else if (mode == 1) {
            // Render mode 3 takes the soft-shadow effect as the fallback and the other modes from
            // 2 up take the plain one; the context asked for is the same.
            VertexBuffer* X = orElse(
                passContext(C, kLightShadowOneContext),
                s->renderMode == 3 ? slot(EFFECT_SCRIPT_BUMP_ENVMAP_ONE_SOFT, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_ONE_SOFT)
                                   : slot(EFFECT_SCRIPT_BUMP_ENVMAP_ONE, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_ONE));
            setRenderState(d, kDepthState, kDepthOn);
            colour(X);
            setRenderState(d, kBlendState, kBlendOn);
            draw(X);
        }
    } else {
        // Below render mode 2 the basic contexts are used. Modes 1 and 2 both add their light with
        // the ambient set to zero, while mode 0 lays down the ambient with ordinary blending.
        if (mode == 2) {
            VertexBuffer* X = orElse(passContext(C, kLightContext), S);
            colour(X);
            noAmbient(X);
            setRenderState(d, kBlendState, kBlendAdd);
            draw(X);
            setSubsetTextureHook(d, kLightmapHook, nullptr);
        } else if (mode == 0) {
            VertexBuffer* X = orElse(passContext(C, kAmbientContext),
                                     slot(EFFECT_SCRIPT_BUMP_ENVMAP_AMB, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_AMB));
            ambient(X);
            setRenderState(d, kBlendState, kBlendOn);
            draw(X);
            setSubsetTextureHook(d, kLightmapHook, nullptr);
        } else if (mode == 1) {
            VertexBuffer* X = orElse(passContext(C, kLightContext),
                                     slot(EFFECT_SCRIPT_BUMP_ENVMAP_BASIC, EFFECT_SCRIPT_BUMP_ENVMAP_MORPH_BASIC));
            colour(X);
            noAmbient(X);
            setRenderState(d, kBlendState, kBlendAdd);
            draw(X);
        }
    }
}

// Draws one material item without an environment map: chooses the effects its pass needs, sets the
// states they share, then draws by pass. C gives the material's contexts and kind; x.o gives the
// parameters, except in the joined ambient pass.
void drawOrdinaryItem(Entry& x, MeshObject* C, const Matrix4& world, bool daylightAllowed, int32_t P, bool pointAllowed,
                      bool skipStandard)
{
    SceneContext* s = x.scene;
    RenderDevice* d = x.d;
    const ObjectDrawSwitches& ls = x.light->drawSwitches;
    const Daylight day = daylightOf(x.light);
    // The item itself is not drawn, but the blend state and texture base are still set as a drawn
    // item would set them at its start.
    if (skipStandard) {
        setRenderState(d, kBlendState, kBlendOn);
        if ((C->kind & 7) == 7) d->textureBase = 0;
        return;
    }
    const bool morph = x.morph();
    auto slot = [&](int plain, int morphSlot) { return slotEffect(s, morph ? morphSlot : plain); };
    // The four effects of the item: the point light (H), the daylight (G),
    // the daylight with the ambient (J) and the ambient (I). Choosing one
    // reads the scene's slots and the item's contexts only, so an object
    // without morph keys works out just those its pass draws with; a
    // morphed one works out all four, since each takes the interpolant.
    auto pointEffect = [&]() {
        // The active slot decides the kind of context: the basic effect goes with kLightContext,
        // any other with the shadowed one. The slot's effect is the fallback when the item has no
        // such context.
        VertexBuffer* e = slot(activeWorldLightAEffect, activeWorldLightAMorphEffect);
        return e == slot(EFFECT_SCRIPT_BUMPWO_A_BASIC, EFFECT_SCRIPT_BUMPWO_A_MORPH_BASIC)
                   ? orElse(passContext(C, kLightContext), e)
                   : orElse(passContext(C, kLightShadowFourtyContext), e);
    };
    auto daylightEffect = [&]() {
        // From render mode 2 up the fallback comes from the mix slot. The context's kind is still
        // decided by the plain daylight slot, so the comparison below deliberately does not use e.
        VertexBuffer* e = s->renderMode < 2 ? slot(activeWorldDaylightEffect, activeWorldDaylightMorphEffect)
                                            : slot(activeWorldDaylightMixEffect, activeWorldDaylightMixMorphEffect);
        return slot(activeWorldDaylightEffect, activeWorldDaylightMorphEffect) ==
                       slot(EFFECT_SCRIPT_BUMPWO_D_BASIC, EFFECT_SCRIPT_BUMPWO_D_MORPH_BASIC)
                   ? orElse(passContext(C, kDaylightContext), e)
                   : orElse(passContext(C, kLightShadowOneContext), e);
    };
    auto daylightAmbientEffect = [&]() {
        return orElse(passContext(C, kLightAndAmbientContext),
                      slot(EFFECT_SCRIPT_BUMPWO_D_AMB, EFFECT_SCRIPT_BUMPWO_D_AMB_MORPH));
    };
    auto ambientEffect = [&]() {
        return orElse(passContext(C, kAmbientContext), slot(EFFECT_SCRIPT_AMBIENT, EFFECT_SCRIPT_AMBIENT_MORPH));
    };
    const int32_t pass = ls.passLight;
    const bool all = morph;
    VertexBuffer* H = all || pass < 0 || pass == 2 ? pointEffect() : nullptr;
    VertexBuffer* G = all || pass == 1 || (pass < 0 && ls.daylightSeparate) ? daylightEffect() : nullptr;
    VertexBuffer* J = all || pass == 0 || (pass < 0 && !ls.daylightSeparate) ? daylightAmbientEffect() : nullptr;
    VertexBuffer* I = all || pass == 0 || (pass < 0 && !ls.daylightSeparate) ? ambientEffect() : nullptr;
    // BLEND_ON. In the daylight's own pass an item drawn with G asks for
    // BLEND_OFF before its draw, with only effects, constants and depth and
    // polygon-offset requests between; where BLEND_ON would turn GL blending
    // on only for that BLEND_OFF to turn it off again, its blend factors are
    // all it leaves, and they are all that is set.
    if (pass == 1 && daylightAllowed && G && blendOnLeavesOnlyFactors(d))
        setGlBlendFactors(d, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    else setRenderState(d, kBlendState, kBlendOn);
    if ((C->kind & 7) == 7) d->textureBase = 0;
    // The interpolant is set on all four effects at once, so the draws below need not set it;
    // effects that were not found are skipped.
    if (morph)
        for (VertexBuffer* e : {H, G, J, I})
            if (e) setHeldFloat(e, kHeldInterpolant, x.vb->interpolant);
    setSubsetDrawHook(d, nullptr);
    setRenderState(d, kDepthState, kDepthOn);
    // Makes e the draw effect and gives it the world matrix and the parameters of the object
    // passed in. Light constants are the caller's to set afterwards, before drawing.
    auto begin = [&](VertexBuffer* e, const MeshObject* params) {
        setDrawEffect(d, e);
        bindWorldAndParams(s, e, world, params);
    };
    // Draws only if the light's constants could be bound; otherwise the effect would run with
    // values left by an earlier light.
    auto drawPoint = [&]() {
        if (!H || !pointAllowed) return;
        begin(H, x.o);
        if (bindLightConstants(d, H, P)) drawWith(d, x.vb, H);
    };
    // Suppression is asked of the item C, not of the whole object, so one material can go without
    // ambient while its neighbours keep it.
    auto drawAmbient = [&]() {
        if (!I || ambientSuppressed(C)) return;
        begin(I, x.o);
        setVector4(I, kHeldAmbient, day.ambient);
        drawWith(d, x.vb, I);
    };
    // A negative pass draws all the light of the item in one go: the daylight alone if it is
    // separate, else daylight with ambient or the ambient by itself, and the point light after
    // that.
    if (ls.passLight < 0) {
        if (ls.daylightSeparate) {
            if (daylightAllowed && G) {
                begin(G, x.o);
                bindDaylight(G, day, false);
                drawWith(d, x.vb, G);
            }
        } else if (daylightAllowed && J) {
            begin(J, x.o);
            bindDaylight(J, day, true);
            drawWith(d, x.vb, J);
        } else {
            drawAmbient();
        }
        drawPoint();
    } else if (ls.passLight == 0) {
        // The ambient pass carries the daylight too, unless the daylight has a pass of its own. An
        // active reflection plane joins them again.
        if (!ls.daylightSeparate || ls.reflectionPlaneActive) {
            if (J) {
                begin(J, C);  // the material's parameters (a clone's still win)
                bindDaylight(J, day, true);
                drawWith(d, x.vb, J);
            }
        } else {
            drawAmbient();
        }
    } else if (ls.passLight == 1) {
        // The daylight's own pass draws with blending off, so it replaces what is in the frame
        // instead of mixing with it. The depth state is requested again afterwards for the next
        // item.
        if (daylightAllowed && G) {
            begin(G, x.o);
            if (morph) setRenderState(d, kPolygonOffsetState, 0);
            setRenderState(d, kDepthState, kDepthOn);
            setRenderState(d, kBlendState, kBlendOff);
            bindDaylight(G, day, false);
            drawWith(d, x.vb, G);
            setRenderState(d, kDepthState, kDepthOn);
            if (morph) setRenderState(d, kPolygonOffsetState, 0);
        }
    } else if (ls.passLight == 2) {
        if (H && pointAllowed) {
            begin(H, x.o);
            // Depth is switched on and its writing then off, in that order, since kDepthOn after
            // the draw is what restores the full state for the next item.
            setRenderState(d, kDepthState, kDepthOn);
            setRenderState(d, kDepthState, kDepthWriteOff);
            if (morph) setRenderState(d, kPolygonOffsetState, 0);
            if (bindLightConstants(d, H, P)) drawWith(d, x.vb, H);
            if (morph) setRenderState(d, kPolygonOffsetState, 0);
            setRenderState(d, kDepthState, kDepthOn);
        }
    }
    // Reached once for each item drawn, whichever pass it was; the skipStandard return above
    // leaves before it.
    endObjectDraw(d);
}

}  // namespace

// Sets the alpha test and level of detail, works out which lights may be used, then hands the
// object on by kind: cards and cuts, glass, or the material items one by one. The result is 0 on
// every path.
int drawAddedObjectExt(SceneContext* scene, int32_t n, int32_t daylightSlot, const Matrix4& world,
                       const Matrix4& reflection, int32_t excludedLight, int32_t enviroPass, bool skipStandard,
                       SceneContext* lightScene)
{
    Entry x(scene, n, lightScene);
    if (!x.drawable()) return 0;
    RenderDevice* d = x.d;
    MeshObject* o = x.o;
    // Alpha testing is on unless the object opts out; glass switches it off again further down.
    if (!o->noAlphaTest) {
        setRenderState(d, kAlphaTestState, kSwitchEnable);
        setRenderState(d, kAlphaTestState, 16);
    } else {
        setRenderState(d, kAlphaTestState, kSwitchDisable);
    }
    const Vector3 t = translationOf(world), eye = scene->cameraEye;
    const float distance =
        std::sqrt((t.x - eye.x) * (t.x - eye.x) + (t.y - eye.y) * (t.y - eye.y) + (t.z - eye.z) * (t.z - eye.z));
    // A negative lodDistance turns this off for the scene, and a noLodDraw of zero or more for the
    // object. With a lodFactor of 2 and a lodDistance of 100, an object 60 away counts as 120 and
    // gets it.
    if (scene->lodDistance >= 0.0f && o->noLodDraw < 0.0f && distance * o->lodFactor > scene->lodDistance)
        setLodEnabled(d, 1);
    const int32_t P = pointLightOf(x);
    // The daylight is left out by a negative slot or by being the excluded light.
    const bool daylightAllowed = daylightSlot >= 0 && daylightSlot != excludedLight;
    // The sign is tested before isLightRecord, so kNoLight is not looked up as a light.
    const bool pointAllowed = P >= 0 && P != excludedLight && isLightRecord(P);

    if (o->kind == kMeshKindPoints || o->kind == kMeshKindFlatBatch) {
        drawCardsAndCuts(x, world, daylightAllowed, P, pointAllowed);
        return 0;
    }
    // Only the low three bits of the kind are compared, so kinds that differ in higher bits still
    // count as glass.
    if ((o->kind & 7) == kMeshKindGlass) {
        setRenderState(d, kAlphaTestState, kSwitchDisable);
        if (x.morph()) setEffectFloat(x.vb, "Interpolant", x.vb->interpolant);
        // The environment goes first, when asked for, and the two glass draws follow it.
        if (enviroPass != 0) drawGlassEnvironment(x);
        drawGlassTwice(x, world, reflection, false);
        x.restoreExit();
        return 0;
    }
    // An object made from another is judged by its source's bump, not by its own; without a source
    // its own counts.
    const MeshObject* source = o->sourceIndex >= 0 ? sceneAddedObject(scene, o->sourceIndex) : nullptr;
    const bool envmapped = (source ? source : o)->bump != 0;
    forEachMaterialItem(x, [&](MeshObject* C) {
        // Only passes up to 1 use the environment effects. In pass 2 an environment-mapped object
        // goes through the ordinary drawer, which draws its point light. skipStandard has no
        // effect on the environment draws.
        if (envmapped && x.light->drawSwitches.passLight <= 1) drawEnvmapItem(x, C, world);
        else drawOrdinaryItem(x, C, world, daylightAllowed, P, pointAllowed, skipStandard);
    });
    x.restoreExit();
    return 0;
}

// Takes both matrices by value, so they keep their contents even if the caller passed the device's
// own and a draw changes those.
int drawAddedExtPass(SceneContext* scene, int32_t n, int32_t daylightSlot, Matrix4 world, Matrix4 reflection,
                     int32_t excludedLight, int32_t enviroPass, SceneContext* lightScene)
{
    return drawAddedObjectExt(scene, n, daylightSlot, world, reflection, excludedLight, enviroPass, false, lightScene);
}

// Chooses the drawer for one added object: a daylit one with the right flags is drawn here with
// the daylight and marked, and all others go to drawAddedPass. A null lightScene means the
// object's scene lights itself.
void drawAddedInDaylight(SceneContext* scene, int32_t n, SceneContext* lightScene)
{
    MeshObject* o = scene ? sceneAddedObject(scene, n) : nullptr;
    RenderDevice* d = deviceOf(scene);
    if (!o || !d || !scene->addedVertexBuffers[n]) return;
    if (!lightScene) lightScene = scene;
    // Done before the choice below, so either drawer finds the morph keys applied.
    applyAddedMorphKeys(scene, n);
    const Vector3 t = translationOf(o->worldMatrix);
    // The centre is only shifted by the translation, not turned by the matrix: a position of (10,
    // 2, 5) with a centre of (0, 1, 0) gives (10, 3, 5).
    const Vector3 Q = {t.x + o->boundsCentre.x, t.y + o->boundsCentre.y, t.z + o->boundsCentre.z};
    bool daylit = false;
    if (lightScene->drawSwitches.daylightInScene) {
        const MeshObject* W = sceneWorldObject(lightScene, o->containerIndex);
        // Only an object in an exterior, or in no world object at all, can be daylit. The point
        // tested lies 0.5 below the centre, so at y 2.5 for a centre at y 3.
        if (!W || W->kind == kMeshKindExterior) daylit = isPointDaylit(lightScene, {Q.x, Q.y - 0.5f, Q.z}) != 0;
    }
    // Bit 1 must be set and bit 0 clear: flags of 2 or 6 pass, 3 does not.
    if (daylit && (o->drawFlags & 3) == 2) {
        // From render mode 2 up, an object with bump, or any object while the daylight is
        // separate, is not drawn here.
        if (scene->renderMode < 2 || (!o->bump && !lightScene->drawSwitches.daylightSeparate)) {
            // Only the glass draw reads the reflection, and its passes may
            // set the device's own: it takes a copy made before them. The
            // other objects' draws never read it, so they are handed the
            // device's matrix in place of a copy of it (which would read its
            // lines for each object).
            if ((o->kind & 7) == kMeshKindGlass) {
                const Matrix4 reflection = d->matrices[kReflectionMatrix];
                // The excluded light is -1, so neither the daylight nor the point light is held
                // back by it.
                drawAddedObjectExt(scene, n, d->lightCount, o->worldMatrix, reflection, -1, 0, false, lightScene);
            } else {
                drawAddedObjectExt(scene, n, d->lightCount, o->worldMatrix, d->matrices[kReflectionMatrix], -1, 0,
                                   false, lightScene);
            }
        }
        // Set for every object that reaches this branch, including those the condition above kept
        // from being drawn.
        o->daylightDrawn = 1;
        return;
    }
    // Objects in shade, indoors or without the flag come here, with the same centre Q that the
    // daylight test started from.
    drawAddedPass(scene, n, Q, o->worldMatrix, d->matrices[kReflectionMatrix], -1, 0, lightScene);
}
