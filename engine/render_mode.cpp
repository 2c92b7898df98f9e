// Render-mode switching and the sharing of the mode's effects.
#include "engine/render_mode.h"

#include "engine/secondary_scenes.h"
#include "renderers/builtin_effects.h"
#include "renderers/light_pass_constants.h"
#include "scene/render_mode_state.h"
#include "scene/scene_context.h"
#include "scene/scene_vertex_buffers.h"

RenderModeServices renderModeServices = {createBuiltInEffects, releaseShadowVertexBuffers, createShadowVertexBuffers};

SceneContext* registeredSceneContext(const SceneListNode* node)
{
    const SecondaryScene* s = node ? static_cast<const SecondaryScene*>(node->data) : nullptr;
    return s ? s->scene : nullptr;
}

// The light passes' constants reach the secondary scenes through the same records.
static const bool lightPassScenesInstalled = (lightPassSceneOf = registeredSceneContext, true);

namespace {

SceneContext* registeredScene(const SceneListNode* node) { return registeredSceneContext(node); }

// Releases the shadow buffers when the scene leaves mode 0, creates them
// when it enters it; nothing for other changes.
void switchShadowBuffers(SceneContext* scene, SceneContext* main, int32_t old, int32_t mode)
{
    if (old == 0 && renderModeServices.releaseShadowVertexBuffers)
        renderModeServices.releaseShadowVertexBuffers(scene, main);
    if (mode == 0 && renderModeServices.createShadowVertexBuffers)
        renderModeServices.createShadowVertexBuffers(scene, main);
}

void takeModes(SceneContext* dst, const SceneContext* src)
{
    dst->renderMode = src->renderMode;
    dst->renderModeInterior = src->renderModeInterior;
    dst->renderModeDynamic = src->renderModeDynamic;
}

void createEffects(SceneContext* scene)
{
    if (renderModeServices.createBuiltInEffects) renderModeServices.createBuiltInEffects(scene);
}

// The secondary scenes registered with the scene; each either takes the
// modes (when takes) and receives the shared slots.
void shareWithSecondaries(SceneContext* scene, bool takes)
{
    for (SceneListNode* n = scene->secondarySceneList.first; n; n = n->next) {
        SceneContext* s = registeredScene(n);
        if (!s || s == scene) continue;
        if (takes) takeModes(s, scene);
        shareModeEffects(scene, s);
    }
}

// The dynamic and interior variants: the effects of the new mode are made
// while renderMode holds it, then renderMode goes back.
void setSecondaryMode(SceneContext* scene, int32_t mode, int32_t SceneContext::*field)
{
    const int32_t saved = scene->renderMode;
    if (mode != saved) {
        scene->renderMode = mode;
        scene->*field = mode;
        createEffects(scene);
        scene->renderMode = saved;
    }
    shareWithSecondaries(scene, scene->superRendu == 1);
}

}  // namespace

void setRenderMode(SceneContext* scene, int32_t mode)
{
    if (!scene || deferWhileDrawing(setRenderMode, scene, mode)) return;
    const int32_t old = scene->renderMode;
    if (mode != old) {
        scene->renderMode = scene->renderModeInterior = scene->renderModeDynamic = mode;
        createEffects(scene);
        if (scene->superRendu == 1) {
            switchShadowBuffers(scene, scene, old, mode);
            for (SceneListNode* n = scene->secondarySceneList.first; n; n = n->next) {
                SceneContext* s = registeredScene(n);
                if (!s || s == scene) continue;
                takeModes(s, scene);
                switchShadowBuffers(s, scene, old, mode);
            }
        }
    }
    shareWithSecondaries(scene, false);
}

void setRenderModeDynamic(SceneContext* scene, int32_t mode)
{
    if (scene && !deferWhileDrawing(setRenderModeDynamic, scene, mode))
        setSecondaryMode(scene, mode, &SceneContext::renderModeDynamic);
}

void setRenderModeInterior(SceneContext* scene, int32_t mode)
{
    if (scene && !deferWhileDrawing(setRenderModeInterior, scene, mode))
        setSecondaryMode(scene, mode, &SceneContext::renderModeInterior);
}
