// The scene forms of the texture mappers that read a scene's tables: the
// automatic planar mapping of world and added objects by table index, and
// the transparent-texel marking and trim over the scene's texture slots.
#pragma once

#include <array>

#include "mesh/transparent_trim.h"

struct SceneContext;
struct MeshObject;

// The scene's colour slots as pixel blocks: a slot not in use, without
// pixels or with a side not above 0 is empty.
TexturePixelTable sceneTexturePixels(const SceneContext* scene, std::array<TexturePixels, 448>* storage);

// faceTouchesTransparentTexels on texture slot `texture` of the scene; a
// number outside 0..447 is never transparent.
bool faceTouchesTransparentTexels(const SceneContext* scene, int texture, Vector2 a, Vector2 b, Vector2 c);

// SETTAGALPHA's marking: every face's select becomes 1 when its texture
// area holds a transparent texel, else 0.
void markTransparentFaces(const SceneContext* scene, MeshObject* object);

// ALPHATESS (4 passes) and ALPHATESSHIGH (3): the trim of the selected faces
// over the scene's slots; a new object, or null when no face is selected.
MeshObject* trimTransparentFaces(const SceneContext* scene, MeshObject* object, int passes);

// MAPPER ALL: every world object by |cos|, selects unchanged.
void mapAutoPlanarAllWorld(SceneContext* scene, float scale);
// MAPPER THIS / AUTOMATIC on world object wo (selects cleared afterwards) or
// added object ao (selects kept). Indices outside the tables do nothing.
void mapAutoPlanar(SceneContext* scene, int wo, float scale);
void mapAutoPlanarAdded(SceneContext* scene, int ao, float scale);
