// Emptying a scene between packages: the two clearing routines, the table
// reset, the per-object bounds and radius passes, the shader-context clears
// and the frees of an object's vertex buffers. A scene is never destroyed
// between packages: it is emptied and filled again. Every pointer is tested
// before it is freed and nulled after, so clearing an empty scene again does
// nothing.
#pragma once

#include <cstdint>

struct PackageFileEntry;
struct PackageFileSet;
struct SceneContext;
struct VertexBuffer;

// The engine's lightmap page setting: the page side a cleared scene takes (16).
extern int32_t lightmapPageSetting;

// Empties the scene: objects, plants, lights (unless keepLightsOnce, which it
// clears), counts, links, lists and stored files; the textures and bump maps
// too when clearTextures is nonzero (a slot's pixel buffer survives while
// rawTextureCacheMode is nonzero).
void clearScene(SceneContext* scene, int32_t clearTextures);
// Empties what the clean switches select; also frees the material records
// and resets the occlusion records. A texture's pixel buffer goes while
// rawTextureCacheMode is 0 or 555 (a bump's only while 0). The world objects
// it keeps (cleanWorld 0) that take lightmaps lose their pending tiles.
void clearSceneKeepShared(SceneContext* scene);

// Before a super-render rebuild: every world object's pending lightmap tiles
// (they wait for the atlas the rebuild frees) and the lighting workers' views
// of the shadow trees (the rebuild makes the trees again) are freed.
void cleanSceneObjectsForRebuild(SceneContext* scene);
// Glow state 0, cleanSceneObjectsForRebuild, then the default lightmap pages.
void resetSceneLightingState(SceneContext* scene);

// The object tables back to empty without freeing what they point to (after
// the objects were freed elsewhere, and in construction).
void resetSceneTables(SceneContext* scene);

// Appends an empty stored file (empty name, no data, length 0) for the caller
// to fill; the entry stays valid until the next append. Null when memory runs out.
PackageFileEntry* appendFileNode(PackageFileSet* files);

// For every world object and then every added object: a negative bounding
// radius becomes getObjectRadius, then the face sizes and the centre radius.
void computeSceneObjectBounds(SceneContext* scene);
// Every object's draw radius becomes its bounding radius; an added object
// that copies another takes its source's.
void syncObjectBoundingRadii(SceneContext* scene);

// The effect forgotten wherever the scene's own records hold it: the pass,
// depth and edge effects of its world and added objects (up to their
// counts), its materials' and its shader contexts.
void forgetEffectInSceneObjects(SceneContext* scene, const VertexBuffer* effect);
// Who else may hold a script's effect (every scene, the devices' current
// effects, replaced built-in effects) lives above the scene: that layer
// installs the routine that forgets an effect everywhere before it is
// released. Until then only the scene's own records forget it.
void setScriptEffectForgetter(void (*forget)(SceneContext* scene, VertexBuffer* effect));
// Releases every effect the scene's script shader slots hold, forgotten
// first as above, and empties the slots (in-use byte 0, no name). Run
// where the slots are emptied for good: the whole-scene clear and the
// scene's deletion; a slot left with its effect but not in use could no
// longer be reached by the script and its effect would never be freed.
void releaseScriptShaderSlots(SceneContext* scene);

// The 64 shader contexts forgotten (not released), their count 0.
void clearMaterialShaderContexts(SceneContext* scene);
// Every world and added object's per-pass shader state back to none.
void clearObjectMaterialShaderContexts(SceneContext* scene);

// Releases and deletes world object wo's shadow, face-normal (once, when it
// is the vertex buffer itself), vertex and extra buffers; all become null.
void freeWOVertexBuffers(SceneContext* scene, int32_t wo);
// Releases and deletes added object add's vertex, morph, key and diffuse
// buffers; nothing for a missing object or for a copy of another (the
// buffers are its source's).
void freeAddedVertexBuffers(SceneContext* scene, int32_t add);
// Marks every draw batch of the buffer (of its level-of-detail source while
// the scene and the device share shaders across levels) as not prepared.
void invalidateVertexBufferBatches(SceneContext* scene, VertexBuffer* buffer);
