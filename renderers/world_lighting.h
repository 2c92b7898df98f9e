// The world lighting precalculation: each world object's flat patches get
// eight consecutive lightmap atlas entries, seven images of the on/off
// combinations of its first three light slots (slots 3 to 5 always on) and
// one image of the dominant light direction. The load-time variant runs on
// the package loader's lighting workers and leaves its images pending on the
// object until the main thread uploads them in object order; the main-thread
// variant computes the same images and uploads them at once.
#pragma once

struct SceneContext;
struct VegetationGenerator;

// The factor on every light's attenuation in the lightmap texels (1.0).
extern float lightAttenuationScale;

// Entries per patch: combination 1, the direction image, combinations 2 to 7.
constexpr int kLightmapEntriesPerPatch = 8;

// Prepares world object w (main thread, before the workers): clears its
// slot-lit marks and, unless it is smooth-shaded, labels its patches, keeps
// their records, takes the entry counter as its base and advances the
// counter by eight entries per patch. An object without faces is untouched.
void numberLightmapPatches(SceneContext* scene, int worldIndex);

// One object on a lighting worker: the images of its numbered patches become
// pending tiles of the object (own buffers only), its faces point at their
// patch's entries and the patch records are freed.
void precalcWorldObjectLightingWorker(SceneContext* scene, int worker, int worldIndex);

// One object on the main thread: patches labelled anew, images computed and
// uploaded into freshly allocated atlas tiles.
void precalcWorldObjectLighting(SceneContext* scene, int worldIndex);

// Main thread, after the workers: the pending tiles of the world objects in
// index order, eight at a time, into the atlas (a patch whose first entry is
// not the one its faces name is logged); every pending list is emptied.
void uploadPendingLightmaps(SceneContext* scene);

// The plant generator's box from its slot meshes (the position plus 1.5
// times each vertex), and its bounds-ready mark; nothing for no generator.
void computeVegetationGroupBounds(SceneContext* scene, VegetationGenerator* generator);
// computeVegetationGroupBounds for the first generator of every plant.
void refreshVegetationBounds(SceneContext* scene);

// The load passes' entries: the preparation step (patch numbering and the
// vegetation boxes), the lighting job and the closing upload.
void prepareObjectEdges(SceneContext* scene, int worldIndex);
void finishWorldLighting(SceneContext* scene);
