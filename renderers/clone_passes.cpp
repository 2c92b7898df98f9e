// The clone slots' pose and camera test, the base pass (visibility, world
// matrix, holder search, hooks and the draw by source kind) and the pass of
// one light.
#include "renderers/clone_passes.h"

#include <algorithm>

#include "base/marker_values.h"
#include "base/matrix4.h"
#include "mesh/bone_animation.h"
#include "mesh/bone_tree.h"
#include "mesh/mesh_object.h"
#include "physics/prop_physics.h"
#include "render/device/draw_core.h"
#include "render/device/effect_constant_setters.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "render/device/vertex_buffer.h"
#include "renderers/added_draw_internal.h"
#include "renderers/clone_passes_internal.h"
#include "renderers/object_draw_common.h"
#include "renderers/object_drawing.h"
#include "renderers/simple_path_passes.h"
#include "scene/light_selection.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/scene_lookup.h"
#include "scene/scene_passes.h"
#include "scene/scene_vertex_buffers.h"
#include "scene/visibility_tests.h"
#include "script/runtime/run_script.h"

using namespace objectdraw;
using namespace effect_slot;

namespace clonepass {

MeshObject* sourceObject(const SceneContext* scene, const CloneSlot& c, int32_t index)
{
    // Source kinds 0 and 1 index the world objects, the others the added objects. The same number
    // therefore means different objects depending on the clone's kind.
    return c.sourceKind <= 1 ? sceneWorldObject(scene, index) : sceneAddedObject(scene, index);
}

void publishActualClone(SceneContext* scene, int i, const CloneSlot& c)
{
    scene->actualClone = i;
    scene->actualClonePosition = c.position;
    scene->actualCloneRotation = c.rotation;
    scene->actualCloneVectors[0] = c.vsParam;
    scene->actualCloneVectors[1] = c.psParam;
}

// Sets the defaults, runs the script and reads back what it changed. Despite its name, a non-zero
// actualCloneDoNotDraw means the clone is drawn: it starts at 1, so a clone without a hook draws,
// and a script vetoes the draw by writing 0.
bool runCloneHook(SceneContext* scene, const CloneSlot& c, ScriptFunction* hook)
{
    scene->temporaryCloneWO = c.object;
    scene->actualCloneDoNotDraw = 1;
    scene->actualCloneCull = 0;
    if (hook) runScriptInt(hook, nullptr);
    // The script may swap the source for this draw. With object 12, writing 30 makes the caller
    // draw 30, while a negative value falls back to 12. Callers must therefore read
    // temporaryCloneWO after the hook and not use c.object for the draw.
    if (scene->temporaryCloneWO < 0) scene->temporaryCloneWO = c.object;
    return scene->actualCloneDoNotDraw != 0;
}

// Closes each clone pass. Both scenes are cleared, since a secondary scene's pass may leave its
// marks in either, and currentScene goes back to the scene that started the pass.
void endClonePass(SceneContext* scene, SceneContext* callingScene)
{
    currentScene = callingScene;
    scene->actualClone = -1;
    scene->actualCloneDoNotDraw = 0;
    if (callingScene) {
        callingScene->actualClone = -1;
        callingScene->actualCloneDoNotDraw = 0;
    }
}

void firstThreeLights(const CloneSlot& c, MeshObject* added, Vector3 P, SceneContext* callingScene, int32_t* l1,
                      int32_t* l2, int32_t* l3)
{
    *l1 = *l2 = *l3 = kNoLight;
    if (!callingScene->drawSwitches.usePrecomputedLights) {
        // The holder is a world object of the calling scene, in which the
        // clone pass found it.
        selectNearestLights(callingScene, nullptr, P, c.insider, l1, l2, l3, callingScene);
        return;
    }
    // With precomputed lights the holder's links win over the added object's own. Without a holder
    // and without an object the three results stay kNoLight.
    const MeshObject* holder = c.insider >= 0 ? sceneWorldObject(callingScene, c.insider) : nullptr;
    const int32_t* links = holder ? holder->lightLinks : added ? added->lightLinks : nullptr;
    if (!links) return;
    *l1 = links[0];
    *l2 = links[1];
    *l3 = links[2];
}

// Shared by the base, light and shadow-volume passes for source kinds 0, 1 and 3. The base pass
// and drawClonesLightPass use passKind 0, drawClonesForLight -1 and the two shadow-volume loops 1
// and 2. The result is the drawer's own and feeds the shadow loops' counts; 0 means there was
// nothing to draw.
int drawCloneWorldOrMorph(SceneContext* scene, int i, const CloneSlot& c, int32_t light, int32_t S, Vector3 P,
                          int32_t passKind, bool liftOnlyShadows, SceneContext* lightScene)
{
    switch (c.sourceKind) {
    case 0: {
        if (!sceneWorldObject(scene, S)) return 0;
        // Lowered only around the skinned draw. The morph drawers below are called with the switch
        // as it stands.
        if (liftOnlyShadows) scene->drawSwitches.onlyShadowsSwitch = 0;
        // Clones of one object share its bone tree, so whatever the previous clone left there has
        // to be replaced right before this draw.
        poseCloneSource(scene, i, S);
        const int result = drawWorldObject(scene, light, S, c.insider, P, passKind, c.hasPivots, lightScene);
        if (liftOnlyShadows) scene->drawSwitches.onlyShadowsSwitch = 1;
        return result;
    }
    case 1: return drawWorldMorphObject(scene, light, S, c.insider, P, c.key1, c.key2, c.t, passKind, lightScene);
    case 3: return drawAddedMorphObject(scene, light, S, c.insider, P, c.key1, c.key2, c.t, passKind, lightScene);
    default: return 0;
    }
}

}  // namespace clonepass

using namespace clonepass;

namespace {

// A clone whose forceDraw is this value is a candidate only beyond the
// distance limit; other values that force no draw: only within it.
constexpr int32_t kForceDrawBeyondReach = kNotSet;
// A clone whose shader is this value runs its script shader function.
constexpr int16_t kScriptShader = kNotSet;

float sq(float x) { return x * x; }

Vector3 transformPoint(const Matrix4& m, Vector3 p)
{
    // Treats the point as a row vector with the translation in elements 12 to 14, the layout of
    // Matrix4 throughout; there is no division by w.
    return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
            p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}

// The clone's test point: its world position, or for a world source with a
// bone tree the tree's reference point of key1 placed by the world matrix.
Vector3 cloneTestPoint(const SceneContext* scene, const CloneSlot& c)
{
    // Looks at the slot's own object, not at one swapped in by a hook, so the visibility test
    // gives the same point before and after the script has run.
    const BoneTree* T =
        c.sourceKind == 0 && sceneWorldObject(scene, c.object) ? scene->worldBoneTrees[c.object] : nullptr;
    if (!T) return translationOf(c.worldMatrix);
    return transformPoint(c.worldMatrix, T->keyMaxTranslates[clampBoneKeyNumber(c.key1)]);
}

// The scene's shader slot of a clone's own shader; null outside the 64 slots
// (the clone then draws with the built-in effects).
VertexBuffer* cloneShaderEffect(const SceneContext* scene, int16_t shader)
{
    return shader >= 0 && shader < kSceneShaderContexts ? scene->shaderContexts[shader] : nullptr;
}

// The clone's own shader draw of an added source; false when the clone has
// no usable shader.
bool drawWithCloneShader(SceneContext* scene, RenderDevice* d, const CloneSlot& c, int32_t S)
{
    if (c.shader < 0) return false;
    // Runs before the effect and the buffer are looked up, and also when the slot then turns out
    // to be empty. In that case false is returned and the caller continues with the built-in
    // effects.
    if (c.shaderFunction) runScriptInt(c.shaderFunction, nullptr);
    // The script may have deleted the object or emptied the slot.
    VertexBuffer* E = cloneShaderEffect(scene, c.shader);
    VertexBuffer* vb = sceneAddedObject(scene, S) ? scene->addedVertexBuffers[S] : nullptr;
    if (!E) return false;
    // An object without a buffer draws nothing but still yields true, so the caller does not fall
    // back to its built-in draw.
    if (vb) {
        // The object constant set every object draw binds.
        setEffectViewProj(E, "VIEWPROJ");
        setEffectMatrix(E, "WORLD", &c.worldMatrix);
        setEffectMatrix(E, "REFLEC", &d->matrices[kReflectionMatrix]);
        bindObjectParams(scene, E, sceneAddedObject(scene, S));
        setDrawEffect(d, E);
        setCurrentVertexBuffer(d, vb);
        drawCurrentVertexBuffer(d);
    }
    // Takes the clone's effect off the device, so that the next draw does not run with it.
    setDrawEffect(d, nullptr);
    return true;
}

// The added-object clone draw of the base pass.
void drawAddedCloneBase(SceneContext* scene, SceneContext* lightScene, RenderDevice* d, const CloneSlot& c, int32_t S,
                        Vector3 P, int32_t passLightAtStart)
{
    MeshObject* A = sceneAddedObject(scene, S);
    if (!A) return;
    setRenderState(d, kCullState, scene->drawSwitches.reflectionPlaneActive ? kFrontCounterClockwise : kFrontClockwise);
    // The daylight test and the nearest-light search use a point half a unit below the clone; the
    // draws themselves keep P.
    const Vector3 lowered = {P.x, P.y - 0.5f, P.z};
    const bool outdoor = (A->drawFlags & 3) == 2;
    bool daylit = false;
    int32_t J;
    // Chooses the light J in four cases: daylight for a holder of exterior kind or above, a linked
    // light inside any other holder, daylight for an outdoor object without a holder, and the
    // nearest light for the rest. Only the two daylight cases can set daylit.
    const MeshObject* holder = c.insider >= 0 ? sceneWorldObject(lightScene, c.insider) : nullptr;
    if (holder && holder->kind >= kMeshKindExterior) {
        daylit = isPointDaylit(lightScene, lowered) != 0;
        J = kDayLight;
    } else if (holder) {
        // Skips a daylight link inside an interior: links of daylight and 5 give 5, links of 3 and
        // 5 give 3.
        J = holder->lightLinks[0] == kDayLight ? holder->lightLinks[1] : holder->lightLinks[0];
    } else if (outdoor) {
        daylit = isPointDaylit(lightScene, lowered) != 0;
        J = kDayLight;
    } else {
        J = sortLightsByDistance(d, lowered);
    }
    // N is both the light count to go back to and the index the daylight substitute takes. Every
    // exit below this line has to write it back, or the substitute would stay among the lights;
    // the one exit for a deleted object is the early return further down.
    const int32_t N = d->lightCount;
    if (J == kDayLight && outdoor &&
        defineDaylightSubstitute(d, N, P, lightScene->dayLightVector, lightScene->dayLightColor, 0.1f, 50.0f))
        J = N;
    if (drawWithCloneShader(scene, d, c, S)) {
        d->lightCount = N;
        return;
    }
    if (!sceneAddedObject(scene, S)) return;
    // The matrices are copied, so the draws work with the values of this moment even if device or
    // slot change on the way.
    const Matrix4 C = c.worldMatrix;
    const Matrix4 reflection = d->matrices[kReflectionMatrix];
    ObjectDrawSwitches& sw = scene->drawSwitches;
    sw.onlyShadowsSwitch = 0;
    // Anything not both outdoor and in daylight goes through the general added pass. That call is
    // not given J; the light chosen above matters for the other two routes.
    if (!daylit || !outdoor) {
        drawAddedPass(scene, S, P, C, reflection, -1, -1, lightScene);
    } else if (scene->renderMode < 2 || A->bump) {
        sw.envmapPassMode = 0;
        drawAddedObjectExt(scene, S, J, C, reflection, -1, -1, false, lightScene);
    } else if (!(lightScene->drawSwitches.daylightSeparate && (passLightAtStart != 0 || scene->renderDrawDaylight))) {
        // Reached unless daylight has a pass of its own. With daylightSeparate on, the object is
        // drawn here only if passLight was 0 at the start and renderDrawDaylight is off; otherwise
        // it is left to the light pass.
        sw.envmapPassMode = 0;
        lightScene->drawSwitches.passLight = 0;
        bool draw = true;
        // In a reflection with water, the clone's lower edge has to lie below the limit and the
        // object must have no daylight context of its own. With a plane w of -10 and a water level
        // of 2 the limit is 8, so P.y minus height must be under 8. The light pass asks the
        // reverse about the context.
        if (sw.reflectionPlaneActive && scene->waterEffectLevel > 0.0f)
            draw = -scene->reflectorPlane.w - scene->waterEffectLevel > P.y - c.height &&
                   !passContext(A, kDaylightContext);
        if (draw) drawAddedObjectExt(scene, S, J, C, reflection, -1, -1, false, lightScene);
    }
    sw.onlyShadowsSwitch = 1;
    sw.envmapPassMode = 0;
    d->lightCount = N;
}

// The added-object clone draw of the pass of one light.
void drawAddedCloneForLight(SceneContext* scene, SceneContext* lightScene, RenderDevice* d, const CloneSlot& c,
                            int32_t S, Vector3 P, int32_t light, uint8_t stencilTest, int32_t l1, int32_t l2)
{
    // Draws an added clone for one light that is among its nearest three. l1 and l2 come from the
    // caller's selection, which has also set passLight to the matching rank.
    MeshObject* A = sceneAddedObject(scene, S);
    if (!A) return;
    setRenderState(d, kCullState, scene->drawSwitches.reflectionPlaneActive ? kFrontCounterClockwise : kFrontClockwise);
    // The second light is checked first, so a light that fills both places counts as the second. A
    // light matching only the third place leaves J at kNoLight.
    int32_t J = l2 == light ? l2 : l1 == light ? l1 : kNoLight;
    // A bump-mapped object is lit by its second light only when the scene asks for environment
    // mapping in light passes.
    if (J == l2 && A->bump && !scene->envMappingInLight) return;
    const int32_t N = d->lightCount;
    const bool outdoor = (A->drawFlags & 3) == 2;
    if (light == kDayLight && l1 == kDayLight && outdoor &&
        defineDaylightSubstitute(d, N, P, lightScene->dayLightVector, lightScene->dayLightColor, 0.0f, 50.0f))
        J = N;
    if (drawWithCloneShader(scene, d, c, S)) {
        d->lightCount = N;
        return;
    }
    // The clone's script may have deleted or replaced the object, so the pointer from the top must
    // not be used any further.
    A = sceneAddedObject(scene, S);
    if (!A) return;
    const Matrix4 C = c.worldMatrix;
    const Matrix4 reflection = d->matrices[kReflectionMatrix];
    ObjectDrawSwitches& sw = scene->drawSwitches;
    ObjectDrawSwitches& ls = lightScene->drawSwitches;
    const bool stencil = scene->renderMode == 0 && stencilTest;
    // A negative draw mode takes the general drawers. Any other mode uses the daylight drawer or,
    // for a local light, draws the buffer's material items one by one.
    if (scene->addedDrawModes[S] < 0) {
        const int32_t savedPassLight = ls.passLight;
        // Glass is drawn with no light rank. The rank is put back after the draw because the
        // switch belongs to the lighting scene, not to this clone.
        if ((A->kind & 7) == kMeshKindGlass) ls.passLight = -1;
        if (stencil) setRenderState(d, kStencilState, 25);
        sw.envmapPassMode = 1;
        // A negative J draws nothing on this route, while the switches around it are still put
        // back.
        if (J >= 0) {
            sw.onlyShadowsSwitch = 0;
            if (outdoor) drawAddedObjectExt(scene, S, J, C, reflection, -1, -1, false, lightScene);
            else drawAddedPass(scene, S, P, C, reflection, -1, -1, lightScene);
            sw.onlyShadowsSwitch = 1;
        }
        sw.envmapPassMode = 0;
        ls.passLight = savedPassLight;
    } else {
        if (stencil) setRenderState(d, kStencilState, 25);
        if (light == kDayLight) {
            sw.envmapPassMode = 1;
            ls.passLight = 1;
            bool draw = true;
            // The height limit is the one of the base pass, but here the object must have a
            // daylight context, so a reflected object is not drawn by both passes for the same
            // reason.
            if (sw.reflectionPlaneActive && scene->waterEffectLevel > 0.0f)
                draw = -scene->reflectorPlane.w - scene->waterEffectLevel > P.y - c.height &&
                       passContext(A, kDaylightContext);
            if (draw) drawAddedObjectExt(scene, S, J, C, reflection, -1, -1, false, lightScene);
            sw.envmapPassMode = 0;
        } else {
            VertexBuffer* vb = scene->addedVertexBuffers[S];
            if (!vb) {
                d->lightCount = N;
                return;
            }
            const bool morph = getAddedMorphKeyCount(scene, S) > 0;
            const int32_t passLight = ls.passLight;
            // Turns the rank back into a light index: rank 1 gives l1 and rank 2 gives l2. Rank 3
            // gives kNoLight, which makes the item count 0, so a third light adds nothing here.
            const int32_t L = passLight == 1 && l1 >= 0 ? l1 : passLight == 2 && l2 >= 0 ? l2 : kNoLight;
            int items[kMaterialBatchItems];
            const int count = L >= 0 ? addeddraw::listItems(scene, vb, items) : 0;
            for (int k = 0; k < count; k++) {
                MeshObject* M = addeddraw::itemContext(scene, A, items, k);
                if (!M) continue;
                addeddraw::setItemFilter(d, k);
                // The effect is picked per item. The active light effect is the default; a context
                // of the item's own material replaces it, and which context is asked for depends
                // on whether the active effect is the basic one.
                VertexBuffer* U = slotEffect(scene, morph ? activeWorldLightAMorphEffect : activeWorldLightAEffect);
                const bool basic =
                    U == slotEffect(scene, morph ? EFFECT_SCRIPT_BUMPWO_A_MORPH_BASIC : EFFECT_SCRIPT_BUMPWO_A_BASIC);
                U = orElse(passContext(M, basic ? kLightContext : kLightShadowFourtyContext), U);
                if (!U) continue;
                if (morph) setEffectFloat(U, "Interpolant", vb->interpolant);
                setDrawEffect(d, U);
                setEffectViewProj(U, "VIEWPROJ");
                setEffectMatrix(U, "WORLD", &C);
                bindObjectParams(scene, U, M);
                setEffectMatrix(U, "REFLEC", &d->matrices[kReflectionMatrix]);
                // The item is drawn only if the light's constants could be bound, so it is never
                // drawn with those of an earlier light.
                if (bindLightConstants(d, U, L)) drawWith(d, vb, U);
            }
            // Lifts the restriction to a single item, which would otherwise still apply to the
            // next draw.
            setSubsetObjectFilter(d, -1);
            invalidateVertexBufferBatches(scene, vb);
            endObjectDraw(d);
        }
    }
    d->lightCount = N;
}

}  // namespace

// A null scene or a negative count gives 0, and a count above the table size gives kSceneClones.
// The loops call this again at every step, so clones that a hook adds or removes during the walk
// are taken into account.
int cloneWalkCount(const SceneContext* scene) { return scene ? std::clamp(scene->NBClones, 0, kSceneClones) : 0; }

// Takes w separately from the clone, because a hook may have swapped the source and the keys must
// then pose that object's tree.
void applyCloneAnimation(SceneContext* scene, int clone, int w)
{
    CloneSlot* c = sceneClone(scene, clone);
    MeshObject* o = c ? sceneWorldObject(scene, w) : nullptr;
    BoneTree* T = o ? scene->worldBoneTrees[w] : nullptr;
    if (!T) return;
    const int k1 = clampBoneKeyNumber(c->key1), k2 = clampBoneKeyNumber(c->key2);
    // With two pairs, t1 and t2 belong to one key pair each and t is passed for the whole; with a
    // single pair t itself runs between k1 and k2.
    if (c->twoPairs)
        interpolateTreeTwoAnimations(T, k1, k2, c->t1, clampBoneKeyNumber(c->secondKey1),
                                     clampBoneKeyNumber(c->secondKey2), c->t2, c->t);
    else interpolateTreeKeys(T, k1, k2, c->t);
}

void poseCloneSource(SceneContext* scene, int clone, int w)
{
    CloneSlot* c = sceneClone(scene, clone);
    MeshObject* o = c ? sceneWorldObject(scene, w) : nullptr;
    BoneTree* T = o ? scene->worldBoneTrees[w] : nullptr;
    if (!T) return;
    // 0 means the pose comes from the animation keys. Any other value uses the matrices stored in
    // the slot, and then the keys are not read.
    if (c->hasPivots == 0) {
        applyCloneAnimation(scene, clone, w);
        return;
    }
    if (c->pivotMatrices && T->matrices) {
        // The smallest of three sizes bounds the copy: 40 nodes, 32 stored matrices and room for
        // 50 copy 32. Matrices beyond that keep what the tree held before.
        const int count = std::min({skinnedNodeCount(T), c->pivotMatrixCount, T->matrixCount});
        for (int i = 0; i < count; i++) T->matrices[i] = c->pivotMatrices[i];
    }
    // For the value 1 the device's world matrix becomes identity, so the stored matrices alone
    // place the mesh. The caller has set the clone's matrix earlier, so this call has to come
    // after it.
    if (c->hasPivots == 1) {
        RenderDevice* d = deviceOf(scene);
        Matrix4 identity;
        mat4Identity(&identity);
        if (d) setDeviceWorldMatrix(d, &identity);
    }
}

// With occlusion switched on and no physics body, the slot's own centre and radius are tested. The
// centre is added to x as it is, without the clone's rotation. noFar picks the variants without a
// far limit.
bool cloneCameraTest(const SceneContext* scene, const CloneSlot& slot, Vector3 x, float t, bool noFar)
{
    if (slot.occlusionOn && !slot.body) {
        const Vector3 c = {x.x + slot.occlusionCenter.x, x.y + slot.occlusionCenter.y, x.z + slot.occlusionCenter.z};
        return noFar ? testOcclusionCubeEyeMarginNoFar(scene, c, slot.occlusionRadius, t)
                     : testOcclusionCubeEyeMargin(scene, c, slot.occlusionRadius, t);
    }
    return noFar ? testOcclusionCubeNoFar(scene, x, t) : testOcclusionCube(scene, x, t);
}

Matrix4 cloneBaseMatrix(const SceneContext* scene)
{
    Matrix4 B;
    mat4Identity(&B);
    const Vector3 r = scene->secondaryBaseRotation, t = scene->secondaryBaseTranslation;
    // Rotation, translation and the scene's base matrix are applied in this order; another order
    // would turn the translation as well.
    mat4MulEulersDegrees(&B, r.x, r.y, r.z);
    mat4AddTranslation(&B, t.x, t.y, t.z);
    mat4Mul(&B, &scene->secondaryBaseMatrix);
    return B;
}

// Writes visible, shadowVisible and, unless the clone is ruled out early, worldMatrix. The later
// passes rely on these values. The result tells the caller to draw this clone with depth off.
bool updateCloneVisibility(SceneContext* scene, int i, const Matrix4& B)
{
    CloneSlot& c = scene->clones[i];
    const MeshObject* source = sourceObject(scene, c, c.object);
    const float R = source ? source->drawRadius : 0.0f;
    const float t = scene->occlusionAggressive && c.occlusionRadius > 0.0f ? c.occlusionRadius : R;
    const float V = scene->occlusionRange;
    // A squared limit, to be compared with the squared distance d2 without a root. With a range of
    // 100 and t = 4 it is (200 + 6) squared, or 42436.
    const float L = sq(2.0f * V + 1.5f * t);

    Matrix4 C;
    mat4Identity(&C);
    mat4MulScale(&C, c.scale.x, c.scale.y, c.scale.z);
    mat4MulEulersDegrees(&C, c.rotation.x, c.rotation.y, c.rotation.z);
    mat4AddTranslation(&C, c.position.x, c.position.y, c.position.z);
    mat4Mul(&C, &B);
    const Vector3 X = translationOf(C);
    bool depthOff = false;
    const int32_t f = c.forceDraw;
    // The forced values: 888 is visible without a test, 666 and 1 are tested without a far limit,
    // and 2 to 10 multiply the range, so 3 turns a range of 100 into 300. They skip the distance
    // limit and ignore a physics body's matrix.
    if (f == 888 || f == 666 || (f >= 1 && f <= 10)) {
        c.worldMatrix = C;
        if (f == 888) {
            c.visible = 1;
        } else if (f == 666 || f == 1) {
            c.visible = cloneCameraTest(scene, c, X, t, true);
        } else {
            // The test reads the range from the scene, so it is changed for this one call and must
            // be put back, or every clone after this one would be tested with the larger range.
            scene->occlusionRange = float(f) * V;
            c.visible = cloneCameraTest(scene, c, X, t, false);
            scene->occlusionRange = V;
        }
        depthOff = f == 888 || f == 666;
        c.shadowVisible = c.visible;
    } else {
        c.visible = 0;
        c.shadowVisible = 0;
        // Hidden for all passes; the world matrix keeps its former value.
        if (f == -1) return false;
        Matrix4 body;
        if (c.body) {
            body = buildPropMatrix(c.body);
            // The body's matrix gets the same base matrix as C, so both kinds of clone move with
            // the scene.
            mat4Mul(&body, &B);
        }
        const Vector3 at = c.body ? Vector3{c.body->position.x, c.body->position.y, c.body->position.z} : c.position;
        const Vector3 bt = scene->secondaryBaseTranslation;
        const Vector3 e = scene->cameraEye;
        const float d2 = sq(e.x - (at.x + bt.x)) + sq(e.y - (at.y + bt.y)) + sq(e.z - (at.z + bt.z));
        const bool candidate = f == kForceDrawBeyondReach ? d2 > L : d2 < L;
        // Leaves with both flags at 0 and before worldMatrix is written, so the matrix of a clone
        // ruled out here may be out of date.
        if (!candidate) return false;
        c.worldMatrix = c.body ? body : C;
    }
    // Needs the matrix written just above, since a bone tree's reference point is placed by it.
    const Vector3 P = cloneTestPoint(scene, c);
    // Two and a half times the radius, so 10 for a radius of 4: casters a little outside the view
    // still reach the shadow passes. It can also set the flag for a forced clone that failed its
    // camera test.
    if (testOcclusionCube(scene, P, 2.5f * R)) c.shadowVisible = 1;
    // Forced clones have had their camera test and are not tested again. A positive value outside
    // the forced ones, such as 20, therefore stays invisible.
    if (!c.visible && f <= 0) c.visible = cloneCameraTest(scene, c, P, t, false);
    return depthOff;
}

// Has to run before the light and shadow passes of a frame, as it fills in the visibility, world
// matrix and holder that they read. lightScene supplies the lights and holders; null means the
// scene itself.
void drawClonesPass(SceneContext* scene, SceneContext* lightScene)
{
    RenderDevice* d = deviceOf(scene);
    if (!scene || !d || !scene->drawClones || !scene->objectsLoadedFlag) return;
    if (!lightScene) lightScene = scene;
    if (scene != lightScene) currentScene = scene;
    const uint8_t savedEnviro = lightScene->drawEachEnviro;
    scene->frameEye = lightScene->frameEye;
    std::copy(lightScene->shadowFrustumCorners, lightScene->shadowFrustumCorners + 4, scene->shadowFrustumCorners);
    setRenderState(d, kPolygonOffsetState, 0);
    const Matrix4 B = cloneBaseMatrix(scene);
    // Read before the loop because drawing an added clone may set passLight to 0, which would
    // change the decision for the clones after it.
    const int32_t passLightAtStart = scene->drawSwitches.passLight;
    for (int i = 0; i < cloneWalkCount(scene); i++) {
        CloneSlot& c = scene->clones[i];
        if (c.object < 0) continue;
        saveTextureStages(d);
        setRenderState(d, kDepthState, kDepthOn);
        setRenderState(d, kCullState, kFrontClockwise);
        // Applies to this clone alone; the next iteration starts by switching depth on again.
        if (updateCloneVisibility(scene, i, B)) setRenderState(d, kDepthState, kDepthOff);
        // A clone marked onlyShadow still gets its flags and matrix updated for the shadow passes
        // but is not drawn in colour.
        const bool drawn = c.visible && !c.onlyShadow;
        if (c.visible) publishActualClone(scene, i, c);
        if (drawn) {
            setDeviceWorldMatrix(d, &c.worldMatrix);
            if (runCloneHook(scene, c, c.preShader)) {
                scene->drawEachEnviro = c.drawEnviro;
                const Vector3 P = cloneTestPoint(scene, c);
                const Vector3 l = c.lastPosition;
                // The search for the holder is repeated only after a new source was set or the
                // point has moved more than about 0.032. A move of 0.03 gives 0.0009 and keeps the
                // old holder, one of 0.04 gives 0.0016 and searches again.
                if (c.sourceSet || sq(l.x - P.x) + sq(l.y - P.y) + sq(l.z - P.z) > 0.001f) {
                    c.insider = int16_t(findWOInsider(lightScene, P));
                    c.lastPosition = P;
                    c.sourceSet = 0;
                }
                if (c.shader == kScriptShader && c.shaderFunction) runScriptInt(c.shaderFunction, nullptr);
                // Read after both scripts have run, since the shader function may still change the
                // source too.
                const int32_t S = scene->temporaryCloneWO;
                if (c.sourceKind == 2) drawAddedCloneBase(scene, lightScene, d, c, S, P, passLightAtStart);
                else drawCloneWorldOrMorph(scene, i, c, kNoLight, S, P, 0, true, lightScene);
            }
        }
        restoreTextureStages(d);
    }
    lightScene->drawEachEnviro = savedEnviro;
    endClonePass(scene, lightScene);
}

// Does not test visibility again but takes the flags and matrices that drawClonesPass left in the
// slots. Each visible clone gets its own choice of lights, and is drawn if the given light is
// among its three.
void drawClonesLightPass(SceneContext* scene, int32_t light, uint8_t stencilTest, SceneContext* lightScene)
{
    RenderDevice* d = deviceOf(scene);
    if (!scene || !d || !scene->drawClones || !scene->objectsLoadedFlag) return;
    if (!lightScene) lightScene = scene;
    // The pass state is set up in the lighting scene. A secondary scene needs its own copy,
    // because the drawers are handed this scene and not just the lighting one.
    std::copy(lightScene->lightPassState.refMatrices, lightScene->lightPassState.refMatrices + 5,
              scene->lightPassState.refMatrices);
    scene->lightPassState.refPosition = lightScene->lightPassState.refPosition;
    scene->exteriorMulti = lightScene->exteriorMulti;
    scene->frameEye = lightScene->frameEye;
    std::copy(lightScene->shadowFrustumCorners, lightScene->shadowFrustumCorners + 4, scene->shadowFrustumCorners);
    if (scene != lightScene) currentScene = scene;
    const uint8_t savedEnviro = lightScene->drawEachEnviro;
    for (int i = 0; i < cloneWalkCount(scene); i++) {
        CloneSlot& c = scene->clones[i];
        if (!c.visible || c.onlyShadow || c.object < 0) continue;
        saveTextureStages(d);
        setRenderState(d, kDepthState, kDepthOn);
        setRenderState(d, kCullState, kFrontClockwise);
        setRenderState(d, kPolygonOffsetState, 0);
        setDeviceWorldMatrix(d, &c.worldMatrix);
        publishActualClone(scene, i, c);
        scene->drawEachEnviro = c.drawEnviro;
        const Vector3 P = translationOf(c.worldMatrix);
        if (runCloneHook(scene, c, c.preShader)) {
            if (stencilTest) setRenderState(d, kStencilState, 25);
            // A light index from 0 up uses the nearest-light selection and a negative one the
            // fixed-light selection. Both work on the lighting scene, to which the clone's insider
            // index belongs.
            int32_t l1, l2, l3;
            // The insider is a world object of the lighting scene.
            if (light >= 0) selectNearestLights(lightScene, nullptr, P, c.insider, &l1, &l2, &l3, lightScene);
            else selectFixedLight(lightScene, nullptr, P, c.insider, &l1, &l2, &l3, lightScene);
            int32_t& passLight = lightScene->drawSwitches.passLight;
            // Ends as the rank of the light for this clone: with lights 4, 9 and 2 the pass of
            // light 9 gives 2. If a light appears twice the later place wins, and -1 means the
            // clone is not lit by it and is skipped.
            passLight = -1;
            if (l1 == light) passLight = 1;
            if (l2 == light) passLight = 2;
            if (l3 == light) passLight = 3;
            const int32_t S = scene->temporaryCloneWO;
            if (passLight != -1 && c.sourceKind == 2)
                drawAddedCloneForLight(scene, lightScene, d, c, S, P, light, stencilTest, l1, l2);
            else if (passLight != -1) drawCloneWorldOrMorph(scene, i, c, light, S, P, 0, true, lightScene);
        }
        restoreTextureStages(d);
    }
    lightScene->drawEachEnviro = savedEnviro;
    endClonePass(scene, lightScene);
}
