// The environment views: the scene drawn from a point of the scene toward
// the camera into the current target, which glass and reflective surfaces
// then sample as their environment image. drawEnviro draws it from a point
// the script gives; a glass object draws it from its own position.
#include <cmath>

#include "base/marker_values.h"
#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "render/device/draw_core.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/object_draw_common.h"
#include "renderers/object_drawing.h"
#include "renderers/reflection_passes.h"
#include "renderers/scene_mode_renderers.h"
#include "renderers/scene_overlays.h"
#include "scene/light_selection.h"
#include "scene/scene_context.h"
#include "scene/scene_lookup.h"
#include "scene/scene_passes.h"
#include "scene/visibility_tests.h"

using namespace effect_slot;
using namespace objectdraw;

namespace {

// Draws the scene from an eye point toward a second point, into the current target, with ViewKind
// choosing between the script's view and a glass object's. Both entry points end in drawView,
// which marks reached world objects through linkDepth, writes the added objects' lights into
// records base to k - 1, then draws world objects, added objects and sprites. The link walk comes
// before the lights and world draws because both read linkDepth. Record k, the first free one, is
// scratch space for a daylight substitute. Focal length, light count and reflection matrix are put
// back at the end.
constexpr int kLightSpot = 1022;
constexpr int kGlassBit = 4;
constexpr int kDaylightSlot = kNotSet;
constexpr float kViewFocalLength = 160.0f;
constexpr int kViewProjectionSize = 256;
constexpr int kAdditiveHook = kSunTexBumpHook;  // binds "Tex" and "Bump" for every subset

// Bounds the loops whatever the stored count says: with a limit of 10, -3 gives 0 and 12 gives 10.
int clampCount(int n, int limit) { return n < 0 ? 0 : (n > limit ? limit : n); }

// How the two views differ.
struct ViewKind {
    bool glass;
    int32_t glassIndex;  // the glass object (glass view), else -1
};

void drawBuffer(RenderDevice* d, VertexBuffer* buffer, VertexBuffer* effect)
{
    // World buffers are passed in straight from the scene's arrays, so a null entry simply draws
    // nothing.
    if (buffer) drawWith(d, buffer, effect);
}

// The lights of the added objects inside reached world objects,
// written from record base on without raising the light count. Returns k,
// the record after the last one written (at most 1,024).
int32_t defineAddedLights(SceneContext* s, RenderDevice* d, int32_t base)
{
    // With base 5 and two objects that pass the tests below, records 5 and 6 are written and 7 is
    // returned; with none, the result equals base and the additive loop of drawViewWorldObject is
    // empty.
    int32_t k = base;
    const int worlds = clampCount(s->worldCount, kSceneWorldObjects);
    for (int i = 0; i < clampCount(s->addedCount, kSceneAddedObjects) && k < kDeviceLightCount; i++) {
        const MeshObject* o = s->addedObjects[i];
        if (!o || o->containerIndex < 0 || o->containerIndex >= worlds) continue;
        const MeshObjectLight& light = o->lights[0];
        const MeshObject* w = s->worldObjects[o->containerIndex];
        // linkDepth is nonzero only after the walk in drawView, so running this earlier would find
        // no lights. The negated comparison also turns away a state that is not a number.
        if (!(light.state > 0.0f) || !w || !w->linkDepth) continue;
        // The light's position is relative to its object; the object's matrix takes it into world
        // space, in place, hence the local copy.
        float p[3] = {light.position.x, light.position.y, light.position.z};
        transformRowPoint(p, o->worldMatrix);
        setPointLight(d, k, {p[0], p[1], p[2]}, light.colour[0], light.colour[1], light.colour[2], light.state,
                      light.range);
        k++;
    }
    return k;
}

// The constants every lit draw of a world object takes.
void bindObject(SceneContext* s, VertexBuffer* e, const Matrix4& W, const MeshObject* o, const Matrix4& reflection)
{
    setEffectViewProj(e, "VIEWPROJ");
    bindWorldAndParams(s, e, W, o);
    setEffectMatrix(e, "REFLEC", &reflection);
}

void drawLit(SceneContext* s, RenderDevice* d, VertexBuffer* e, int hook, int32_t light, VertexBuffer* buffer,
             bool withRange)
{
    // A link that is not a light record adds no pass, so callers hand over the slots of lightLinks
    // without checking them.
    if (!e || !isLightRecord(light)) return;
    setDrawEffect(d, e);
    setSubsetDrawHook(d, &s->drawHooks[hook]);
    bindLightConstants(d, e, light, withRange);
    drawBuffer(d, buffer, e);
}

// One reached world object.
void drawViewWorldObject(SceneContext* s, RenderDevice* d, int j, const MeshObject* o, int32_t base, int32_t k,
                         const ViewKind& kind)
{
    const Matrix4 W = kind.glass ? o->worldMatrix : placedWorldMatrix(o);
    setDeviceWorldMatrix(d, &W);
    setRenderState(d, kCullState, o->kind != 0 ? kFrontCounterClockwise : kFrontClockwise);
    setRenderState(d, kLightingState, 0);
    setRenderState(d, kDepthState, kSwitchEnable);
    VertexBuffer* buffer = s->worldVertexBuffers[j];
    // In the glass view drawView has already made this matrix the identity, so the lit passes
    // below need no case of their own for it.
    const Matrix4 reflection = d->matrices[kReflectionMatrix];
    Matrix4 identity;
    mat4Identity(&identity);
    // A smoothed object is built up in passes, ambient first and then one per light; any other is
    // drawn once with its buffer's own effect.
    const bool smooth = s->package.smoothing[j] != 0;
    if (!smooth) {
        // The buffer's own effect takes this view's view x projection (it
        // last had the camera's).
        if (buffer && (buffer->flags & VB_EFFECT)) setEffectViewProj(buffer, "VIEWPROJ");
        drawBuffer(d, buffer, nullptr);
    } else {
        VertexBuffer* ambient = slotEffect(s, EFFECT_SCRIPT_AMBIENT);
        VertexBuffer* lit = slotEffect(s, activeWorldLightEffect);
        VertexBuffer* daylit = slotEffect(s, activeWorldDaylightEffect);
        const bool exterior = o->kind == kMeshKindExterior;
        if (ambient) {
            setDrawEffect(d, ambient);
            setSubsetDrawHook(d, &s->drawHooks[kAmbientTexBumpHook]);
            setRenderState(d, kCullState, kFrontClockwise);
            bindObject(s, ambient, W, o, identity);
            setVector4(ambient, "Ambient", exterior ? s->ambient : s->ambientSecond);
            drawBuffer(d, buffer, ambient);
        }
        // Matrices and object parameters are bound once per effect here; the drawLit calls that
        // follow change only the hook and the light constants.
        if (lit) bindObject(s, lit, W, o, reflection);
        if (exterior && daylit) bindObject(s, daylit, W, o, reflection);
        if (exterior) {
            // The daylight stands in as a point light in the first free
            // record after the added objects' lights (the records base to
            // k - 1 stay theirs).
            if (o->lightLinks[0] == kDaylightSlot && daylit &&
                defineDaylightSubstitute(d, k, o->position, s->dayLightVector, s->dayLightColor, 0.002f, 50.0f))
                drawLit(s, d, daylit, kLightSlot1Hook, k, buffer, false);
            drawLit(s, d, lit, kLightSlot2Hook, o->lightLinks[1], buffer, kind.glass);
            drawLit(s, d, lit, kLightSlot3Hook, o->lightLinks[2], buffer, kind.glass);
        } else {
            // Adding the slot number relies on the hooks of light slots 1, 2 and 3 having
            // consecutive values.
            for (int slot = 0; slot < 3; slot++)
                drawLit(s, d, lit, kLightSlot1Hook + slot, o->lightLinks[slot], buffer, kind.glass);
        }
        endObjectDraw(d);
    }
    // The added objects' lights, additively.
    VertexBuffer* lit = slotEffect(s, activeWorldLightEffect);
    // An object without smoothing uses its extra buffer for these passes if it has one, and falls
    // back to the main buffer otherwise.
    VertexBuffer* additive = smooth ? buffer : (s->worldExtraBuffers[j] ? s->worldExtraBuffers[j] : buffer);
    // Each added light redraws each reached object, so 3 reached objects and 4 such lights cost 12
    // more draws. The loop stops before k, which keeps a daylight substitute in record k out of
    // it.
    for (int32_t light = base; lit && light < k; light++) {
        setDrawEffect(d, lit);
        setSubsetDrawHook(d, &s->drawHooks[kAdditiveHook]);
        setEffectViewProj(lit, "VIEWPROJ");
        setEffectMatrix(lit, "REFLEC", &identity);
        bindLightConstants(d, lit, light, kind.glass);
        setRenderState(d, kTransparencyClassState, 65);
        setRenderState(d, kCullState, kFrontClockwise);
        bindWorldAndParams(s, lit, W, o);
        drawBuffer(d, additive, lit);
        endObjectDraw(d);
    }
}

// The added objects.
void drawViewAddedObjects(SceneContext* s, RenderDevice* d, int32_t k, const ViewKind& kind)
{
    const int worlds = clampCount(s->worldCount, kSceneWorldObjects);
    const Matrix4 reflection = d->matrices[kReflectionMatrix];
    Matrix4 identity;
    mat4Identity(&identity);
    // The switch belongs to the scene and outlives this view. The loop skips objects with continue
    // and never returns, so the restore after it is always reached; an early return would leave
    // the switch at 0 after a glass view.
    const uint8_t savedGlassSwitch = s->drawSwitches.glassReflectionSwitch;
    if (kind.glass) s->drawSwitches.glassReflectionSwitch = 0;
    for (int i = 0; i < clampCount(s->addedCount, kSceneAddedObjects); i++) {
        const MeshObject* o = s->addedObjects[i];
        if (!o || !s->addedVertexBuffers[i]) continue;
        const int32_t w = o->containerIndex;
        // W stays null both for an object outside any world object (w below 0) and for an index
        // past the count; the tests below tell the two apart by the sign of w.
        const MeshObject* W = w >= 0 && w < worlds ? s->worldObjects[w] : nullptr;
        const bool glass = (o->kind & kGlassBit) != 0;
        if (w >= 0 && glass) continue;
        if (objectFrameVisible(o) != 1 || !s->addedVisible[i]) continue;
        if (w >= 0 && (!W || !s->worldVisible[w])) continue;
        // The glass view leaves out its own object, which surrounds the eye point, and every other
        // glass object. An object without a container fails on the null W, so what remains lies in
        // reached world objects of kind 0.
        if (kind.glass && (i == kind.glassIndex || glass || !W || !W->linkDepth || W->kind != 0)) continue;
        const Vector3 t = translationOf(o->worldMatrix);
        // The bounds centre is added to the translation without the matrix's rotation or scale.
        const Vector3 p = {t.x + o->boundsCentre.x, t.y + o->boundsCentre.y, t.z + o->boundsCentre.z};
        setRenderState(d, kCullState, kFrontClockwise);
        s->drawSwitches.passLight = -1;
        if (kind.glass) {
            drawAddedObject(s, i, o->position, o->worldMatrix, identity, -1, -1, false, s);
            continue;
        }
        // Daylight is tested only in a scene without world objects, at a point 0.5 below the
        // centre on the y axis.
        const bool daylit = worlds == 0 && isPointDaylit(s, {p.x, p.y - 0.5f, p.z}) != 0;
        // The daylight substitute goes into the first free record after
        // the added objects' lights, which the sprites still read.
        if (daylit && ((o->drawFlags & 3) == 2 || o->sourceIndex >= 0) &&
            defineDaylightSubstitute(d, k, p, s->dayLightVector, s->dayLightColor, 0.000025f, 5000.0f))
            drawAddedExtPass(s, i, k, o->worldMatrix, reflection, -1, 0, s);
        else drawAddedObject(s, i, p, o->worldMatrix, reflection, -1, -1, false, s);
    }
    s->drawSwitches.glassReflectionSwitch = savedGlassSwitch;
}

// A world point on the screen for a sprite: its screen position, the
// sprite's depth (0.4 nearer) and the view-space depth. False when the
// point is not in front of the viewer.
struct Sprite {
    float x, y, depth, viewDepth;
};
bool projectSprite(const RenderDevice* d, Vector3 p, Sprite* out)
{
    float v[3] = {p.x, p.y, p.z};
    if (!transformRowPoint(v, d->matrices[kViewMatrix])) return false;
    // Keeps a zero or negative depth from the callers, which divide by viewDepth to size the
    // sprite.
    if (!(v[2] > 0.0f)) return false;
    // The point is projected twice: its true depth gives the place on the screen, and the copy
    // moved 0.4 toward the viewer gives the depth to test, so a surface right at the light does
    // not cover the sprite.
    float screen[3], sprite[3];
    if (!projectViewPoint(d, {v[0], v[1], v[2]}, screen) || !projectViewPoint(d, {v[0], v[1], v[2] - 0.4f}, sprite))
        return false;
    *out = {screen[0], screen[1], sprite[2], v[2]};
    return true;
}

void spriteStates(RenderDevice* d)
{
    setTextureStage0(d, kLightSpot);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kBlendState, kBlendHigh);
    setRenderState(d, kBlendState, 106);
    // drawView switches depth off just before the sprites; this turns it on again, without which
    // the nearer depth from projectSprite would have no effect.
    setRenderState(d, kDepthState, kSwitchEnable);
}

// A sprite for each light record below k, then the sun.
void drawViewSprites(SceneContext* s, RenderDevice* d, Vector3 eye, int32_t k, const ViewKind& kind)
{
    const float focal = d->distanceToScreen;
    // Starts at record 0, so the scene's own lights get sprites as well as the added ones. Record
    // k is left out, and with it a daylight substitute.
    for (int32_t j = 0; j < k && j < kDeviceLightCount; j++) {
        const LightRecord& L = d->lights[j];
        Sprite sp;
        if (!projectSprite(d, L.position, &sp)) continue;
        // Half the side in pixels, shrinking with distance: at the view's focal length of 160, a
        // light at depth 8 gives 160 * 0.5 / 8 = 10, a quad of 20 by 20.
        const float h = focal * 0.5f / sp.viewDepth;
        spriteStates(d);
        // The colour is moved halfway to white: a channel of 0 becomes 0.5, 0.2 becomes 0.6 and 1
        // stays 1.
        addScreenQuadZ(d, sp.depth, 1.0f, sp.x - h, sp.y - h, 2 * h, 2 * h, 0, 0, 1, 1, (L.colour[0] + 1) / 2,
                       (L.colour[1] + 1) / 2, (L.colour[2] + 1) / 2, 1.0f);
        setRenderState(d, kBlendState, 106);
    }
    const Vector3 dir = s->dayLightVector;
    if (kind.glass) {
        const MeshObject* g = s->addedObjects[kind.glassIndex];
        const int worlds = clampCount(s->worldCount, kSceneWorldObjects);
        const MeshObject* W =
            g->containerIndex >= 0 && g->containerIndex < worlds ? s->worldObjects[g->containerIndex] : nullptr;
        // A glass object inside a world object sees the sun only if that is an exterior; one
        // outside any world object always goes on to the sun.
        if (g->containerIndex >= 0 && (!W || W->kind != kMeshKindExterior)) return;
    }
    // Straight ahead, the glass view's half side is 12 * 160 / 10 = 192 pixels and the other
    // view's 4 * 160 / 100 = 6.4.
    const float far = kind.glass ? 10.0f : 100.0f, factor = kind.glass ? 12.0f : 4.0f;
    Sprite sun;
    // The daylight vector points away from the sun, so the sun is placed against it, relative to
    // the eye and not to the world origin.
    if (!projectSprite(d, {eye.x - dir.x * far, eye.y - dir.y * far, eye.z - dir.z * far}, &sun)) return;
    const float h = factor * focal / sun.viewDepth;
    spriteStates(d);
    addScreenQuadZOpaque(d, sun.depth, 1.0f, sun.x - h, sun.y - h, 2 * h, 2 * h, 0, 0, 1, 1, 1, 1, 1);
    setRenderState(d, kBlendState, 106);
}

// The view is taken from eye and looks at cameraPosition, not the other way round. The body has no
// early return, so the restoring block at its end runs for each call; keep it that way when adding
// a check.
void drawView(SceneContext* s, RenderDevice* d, Vector3 cameraPosition, Vector3 eye, int32_t linkDepth,
              const ViewKind& kind)
{
    // 1 to 4: the saved device values, the reached marks cleared, the view's focal length and projection.
    const Matrix4 savedReflection = d->matrices[kReflectionMatrix];
    const int32_t savedLightCount = d->lightCount;
    bool bothPass = false;
    if (kind.glass) {
        Matrix4 identity;
        mat4Identity(&identity);
        setReflectionMatrix(d, &identity);
        // Read before the next line changes the target pass, and kept to the end, where it decides
        // whether kPassBoth and its states come back.
        bothPass = getDeviceOption(d, 104) == 21;
        setRenderState(d, kTargetPassState, kPassRender);
    }
    setRenderState(d, kAlphaTestState, kSwitchDisable);
    setRenderState(d, kEnvironmentLightsState, 64);
    const int worlds = clampCount(s->worldCount, kSceneWorldObjects);
    // Marks left by an earlier walk would make objects count as reached that this eye point does
    // not reach.
    for (int j = 0; j < worlds; j++)
        if (MeshObject* w = s->worldObjects[j]) w->linkDepth = 0;
    const float savedFocal = d->distanceToScreen;
    const int32_t savedPrimaryWidth = d->primaryTargetWidth, savedPrimaryHeight = d->primaryTargetHeight;
    d->distanceToScreen = kViewFocalLength;
    setDeviceViewport(d, 0, 0, getRenderTargetWidth(d), getRenderTargetHeight(d));
    applyProjectionWithSize(d, kViewProjectionSize, kViewProjectionSize);

    // 5, 6: the link walk from the eye's world object and the view.
    if (worlds > 0) {
        // Without a start object the marks stay 0, so no world object is drawn and no added light
        // is written.
        const int32_t start = findWOCloser(s, eye);
        if (start >= 0) propagateWOLinkDepth(s, -1, start, 0, linkDepth);
    }
    Matrix4 view;
    const Vector3 direction = {cameraPosition.x - eye.x, cameraPosition.y - eye.y, cameraPosition.z - eye.z};
    mat4ViewFromDirection(&view, &eye, &direction, 0.0f);
    setViewMatrix(d, &view);

    // 7 to 10: the lights, the world objects and the added objects.
    const int32_t base = clampCount(d->lightCount, kDeviceLightCount);
    const int32_t k = defineAddedLights(s, d, base);
    for (int j = 0; j < worlds; j++) {
        const MeshObject* o = s->worldObjects[j];
        if (o && o->linkDepth) drawViewWorldObject(s, d, j, o, base, k, kind);
    }
    setRenderState(d, kTransparencyClassState, 65);
    drawViewAddedObjects(s, d, k, kind);

    // 11 to 13: the sprites.
    setRenderState(d, kTransparencyClassState, 65);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kBlendState, kBlendHigh);
    setRenderState(d, kDepthState, kSwitchDisable);
    // Sprite corners are already in screen coordinates, so the last object's world matrix must not
    // apply to them.
    setWorldIdentity(d);
    if (kind.glass) setRenderState(d, kTextureUnit1State, kTextureUnitOff);
    drawViewSprites(s, d, eye, k, kind);

    // 14: back to what the caller had.
    d->distanceToScreen = savedFocal;
    d->primaryTargetWidth = savedPrimaryWidth;
    d->primaryTargetHeight = savedPrimaryHeight;
    d->lightCount = savedLightCount;
    setRenderState(d, kDepthState, kSwitchEnable);
    setRenderState(d, kBlendState, kBlendOff);
    setReflectionMatrix(d, &savedReflection);
    if (bothPass) {
        setRenderState(d, kTargetPassState, kPassBoth);
        setRenderState(d, kStencilState, 26);
        setRenderState(d, kCullState, kFrontClockwise);
        setRenderState(d, kTransparencyClassState, 65);
        setRenderState(d, kLightingState, 0);
        setRenderState(d, kDepthState, kSwitchEnable);
        setRenderState(d, kDepthState, kDepthLessEqual);
        setRenderState(d, kPolygonOffsetState, 0);
    }
}

}  // namespace

void drawEnviroView(SceneContext* scene, Vector3 cameraPosition, Vector3 eye, int32_t linkDepth)
{
    RenderDevice* d = deviceOf(scene);
    if (!scene || !d) return;
    // The index -1 matches no added object, and with glass false it is never used to read the
    // array.
    drawView(scene, d, cameraPosition, eye, linkDepth, ViewKind{false, -1});
}

void drawGlassEnviroView(SceneContext* scene, Vector3 eye, int32_t n)
{
    RenderDevice* d = deviceOf(scene);
    // drawViewSprites indexes addedObjects with n and reads the object unchecked, so the range
    // test here and the null test below must stay ahead of drawView.
    if (!scene || !d || n < 0 || n >= clampCount(scene->addedCount, kSceneAddedObjects)) return;
    const MeshObject* glass = scene->addedObjects[n];
    if (!glass) return;
    // The eye parameter becomes the point looked at, while the glass object's translation becomes
    // the viewpoint.
    drawView(scene, d, eye, translationOf(glass->worldMatrix), 1, ViewKind{true, n});
}
