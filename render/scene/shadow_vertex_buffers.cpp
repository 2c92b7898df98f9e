// Release and creation of the objects' shadow vertex buffers.
#include "render/scene/shadow_vertex_buffers.h"

#include "engine/scene/scene_context.h"

// The shadow-volume builder is not here yet: a scene without objects has
// nothing to release or create.
void releaseShadowVertexBuffers(SceneContext* scene, SceneContext* main)
{
    (void)scene;
    (void)main;
}

void createShadowVertexBuffers(SceneContext* scene, SceneContext* main)
{
    (void)scene;
    (void)main;
}
