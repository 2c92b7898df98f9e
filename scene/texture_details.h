// Full-detail textures: a package can keep a texture (and its bump map) as a
// 512 x 512 reduction on the device and its full image in the stored,
// compressed form. Scripts switch chosen textures to full detail and back;
// when the full pixels are not in memory a detached worker thread decodes
// them and the poll uploads what has finished, so no frame waits for a decode.
//
// Per texture number, for the image and the bump map apart, the scene's
// detail state is 0 idle, -1 decoding (stored by the starter), 1 decoded
// (stored by the worker with release once its pixels are in place), and 0
// again when the poll uploads. While it is not 0 the switching leaves that
// image or bump map alone in both directions. The slot's detailLoaded byte
// records what the device shows.
//
// Main thread only, except the two worker procedures.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct MeshObject;
struct SceneContext;

constexpr int16_t kDetailIdle = 0;
constexpr int16_t kDetailDecoding = -1;
constexpr int16_t kDetailDecoded = 1;

// The argument record of one decode worker, made by the starter and freed by
// the worker. The starter copies what the decode reads, so that the worker
// touches only the slot's pixels, its state entry and the scene's job count.
struct DetailJob {
    SceneContext* scene = nullptr;
    int32_t n = 0;                 // texture number 0..447
    const uint8_t* png = nullptr;  // stored PNG bytes (texture) or own-codec height block (bump)
    int32_t pngSize = 0;
    const uint8_t* tiled = nullptr;  // stored JPEG 2000 or tiled container bytes
    int32_t tiledSize = 0;
    int32_t width = 0, height = 0;  // the slot's full size, which the decoded image must have
    int32_t alphaLevel = 255;       // alpha byte of pixels without alpha (alphaPercent x 255 / 100)
};

// Switches texture n to full detail (state 1) or back to its reduction (any
// other state), the image when `image` and the bump map when `bump`. Nothing
// (0) when n is outside 0..447 or the texture slot's flags lack bit 0. State 1
// uploads at once when the full pixels are in memory, else starts one worker;
// switching back with bit 1 releases the full pixels (only while no worker
// owns the slot). 1 when anything was switched, started or released.
int setTextureDetails(SceneContext* scene, int n, int state, bool image, bool bump);

// Builds the object's detail list when its count is negative: the texture
// numbers 0..447 of its faces whose slot has flags bit 0, increasing, as many
// as the list holds (numbers outside 0..447 are skipped).
void buildObjectDetailTextures(SceneContext* scene, MeshObject* object);

// setTextureDetails for every texture of an added object's detail list (built
// first when needed). State 1 skips a texture already at full detail, its
// bump map included, and does not look at the bump's detailLoaded; switching
// back needs both states idle and sends image and bump back together.
int setObjectTexturesDetails(SceneContext* scene, MeshObject* object, int state);

// For every texture slot in use: a decoded image (bump map) goes back to idle
// and is uploaded at full detail. A worker that stored no pixels (undecodable
// or of another size) clears the slot's bit 0 for good, with one line on
// standard error. 1 when anything was uploaded.
int pollTextureDetails(SceneContext* scene);

// Distance-driven switching. A mark per texture starts at -1; every texture
// listed by an object strictly within r of p gets 1, those of farther objects
// still unmarked 0; then setTextureDetails with each decided mark, results
// summed (a texture of a near and a far object ends at full detail). The
// added objects form: visible added objects at the translation of their world
// matrix. The clones form: clones below the clone count of kind 2 (an added
// object) at their position. A non-finite p or r decides nothing (0); a
// negative r counts as 0.
int processAddedTexturesDetails(SceneContext* scene, Vector3 p, float r);
int processClonesTexturesDetails(SceneContext* scene, Vector3 p, float r);

// Worker procedures: decode the job's stored image, store the pixels when the
// image has the slot's size (RGBA for a texture, one byte per pixel for a
// bump map), store state 1 with release, free the job and leave the count.
void loadTextureDetailWorker(DetailJob* job);
void loadBumpDetailWorker(DetailJob* job);

// Detail workers of the scene still running.
int runningDetailJobs(const SceneContext* scene);
// Waits (1 ms sleeps) until no detail worker of the scene runs.
void waitForDetailJobs(SceneContext* scene);
// Waits for the workers, then every image and bump state becomes idle.
void clearTextureDetailStates(SceneContext* scene);
