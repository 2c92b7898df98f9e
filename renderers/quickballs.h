// Quickballs: screen-space blobs. The script fills a list of spheres and the
// draw renders their density into SECONDARY7 (optionally after black
// occluders), then shades one quad per ball, nearest first, with an effect
// that reads the density's gradient. Main thread only.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct RenderDevice;
struct SceneContext;
struct VertexBuffer;

constexpr int kQuickballMax = 65536;
constexpr int kQuickballBlobTexture = 1030;
constexpr int kQuickballBlobSide = 512;
constexpr int kQuickballBatchQuads = 64;
constexpr int kQuickballSurface = 7;  // SECONDARY7

struct Quickball {
    float x, y, z, radius;
};

// The ball list with the box of the centres, the settings and the shading
// pass's batch and depth record.
struct QuickballState {
    Quickball balls[kQuickballMax];
    int32_t count;
    Vector3 boxMin, boxMax;
    Vector3 cst;         // derivate, mapping, param: (0.0075, 0.35, 0)
    float scale;         // divides the density image size: 1
    int32_t sprite;      // negative: the blob texture
    int32_t silhouette;  // run the density pass: 1
    int32_t occluders;   // black added objects in the density pass
    int32_t diffuse;     // vertex colours carry the quad corner
    VertexBuffer* blackEffect;
    VertexBuffer* blackMorphEffect;
    int32_t mode;              // 0 ball, 1 smoke, 2 cloud, -1 - n scene effect n
    float alpha;               // last alpha written into the quad buffer: -1 before the first draw
    int32_t vrEye;             // the eye being drawn (0 left, 1 right)
    VertexBuffer* quadBuffer;  // 256 vertices, 384 indices
    int32_t pending;           // quads waiting in the batch
    int32_t locked;            // the quad buffer is open for writing
    int32_t depthIndex[kQuickballMax];
    float depthValue[kQuickballMax];
    int32_t depthCount;
};
extern QuickballState quickballs;

// The built-in effects (ball, smoke, cloud, black, black morph) and their texts.
extern VertexBuffer* quickballBallEffect;
extern VertexBuffer* quickballSmokeEffect;
extern VertexBuffer* quickballCloudEffect;
extern VertexBuffer* quickballBlackEffect;
extern VertexBuffer* quickballBlackMorphEffect;
extern const char* const quickballBallText;
extern const char* const quickballSmokeText;
extern const char* const quickballCloudText;
extern const char* const quickballBlackText;
extern const char* const quickballBlackMorphText;

// A unit cube carrying the compiled effect text (the built-in effect objects
// of the quickballs and the petals cards); a failed compile is reported and
// leaves the cube without an effect.
VertexBuffer* makeUnitCubeEffect(const char* text, const char* what);

// The first call builds the blob texture, the quad buffer and the five
// effects and makes the built-in black effects current; later calls only
// rebuild the blob when texture 1030 is not loaded.
void initQuickballEffects();
// The blob's grey value at pixel (i, j).
uint8_t quickballBlobValue(int i, int j);

// ---- The ball list and the settings ----

// Empties the list and resets the box; CST becomes (0.0075, 0.35, 0).
void quickballReset();
// Empties the list and keeps the box; CST becomes (0.0075, 0.35, param).
void quickballResetAndMore(float param);
void quickballSetup(float derivate, float mapping);
void quickballSetupAndMore(float derivate, float mapping, float param);
// Appends a ball and widens the box; -1 when the list is full, else its index.
int32_t quickballAddBall(float x, float y, float z, float radius);
int32_t quickballAddV(Vector3 p, float radius);
// Appends every step-th point (a step of 0 or less counts as 1) as a ball of
// radius R, stopping at the limit; the number added. The box is not
// widened. The environment adds call it with an environment's live particles.
int32_t quickballAddPoints(const Vector3* points, int32_t count, int32_t step, float radius);
// n negative (or an empty slot): the built-in black effect; else the current
// scene's effect n. -1 for n above the scene's effect table, else 0.
int32_t quickballSetShaderBlack(int32_t n);
int32_t quickballSetShaderBlackMorph(int32_t n);

// ---- The shading pass ----

void addQuickballQuad(Vector3 light, float densityWidth, float densityHeight, float targetWidth, float targetHeight,
                      float z, float x, float y, float w, float h);
void flushQuickballBatch(Vector3 light);
// Sorts the depth record between first and last (both included) by depth.
void sortQuickballsByDepth(int32_t first, int32_t last);
// Added object n's bounding cube overlaps the balls' box.
bool quickballsNearObject(const SceneContext* scene, int32_t n);
// Draws the list: nt the colour texture, alpha of the quads, light direction.
void drawQuickballs(int32_t nt, float alpha, Vector3 light);
