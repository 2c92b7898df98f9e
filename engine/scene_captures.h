// The captures: the scene drawn from a point into SECONDARY6 and kept as a
// texture (the environment probe's six faces resampled into a
// latitude-longitude map, the directional view texture), the realtime cube
// and tetra probes that compose an environment map on the graphics card in
// one secondary surface from pictures drawn into another, and the snapshot
// of one added object. Each capture saves and restores every camera and
// device value it changes: the device's view and scene projection, the
// render target, the camera eye, target, roll and view, the focal length and
// the screen scale. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "assets/image_buffer.h"
#include "base/math3d.h"

struct MeshObject;
struct RenderDevice;
struct ScriptFunction;

constexpr int kProbeSurface = 50043;  // SECONDARY6
constexpr int kProbeMapSide = 2048;   // a new probe texture's side

// One face of the environment probe: direction, cell of the cross, mirrors.
struct ProbeFace {
    Vector3 direction;
    int column, row;
    bool mirrorAcross, mirrorDown;
};
extern const ProbeFace kProbeFaces[6];

// The perspective of a capture: focal length in pixels over a w x h target
// (the player's camera projection is the headset's, so a capture puts its
// own in place for its draws); sets the device's focal length and size.
void applyCaptureProjection(RenderDevice* d, float focal, int w, int h);

// Draws the six faces from p (fn draws them when given, else the auxiliary
// scene draw) and stores the map: nt < 0 in the first free slot of the main
// scene (2,048 x 2,048); nt >= 0 over the first rows of that slot, the map
// as wide as the slot. Returns the texture number, or -1 (nothing drawn)
// when nt names no texture, no slot is free, or SECONDARY6 is missing or
// less high than wide.
int renderProbeTexture(int nt, Vector3 p, ScriptFunction* fn);
// The map of the latest probe, size x size RGBA, copied into a script
// buffer of the given capacity; flip transposes while copying. False (the
// buffer untouched) when size is below 2, no probe has drawn yet or the
// buffer is smaller than size x size x 4 bytes.
bool copyProbeMapToBuffer(int size, uint8_t* buffer, size_t capacity, bool flip);
// The camera of one probe face from p: the view matrix, the face's cell and
// mirrors, the eye p and the target p + direction. False for a face outside 0..5.
struct ProbeFaceCamera {
    Matrix4 view;
    int column, row;
    bool mirrorAcross, mirrorDown;
    Vector3 eye, target;
};
bool probeFaceView(Vector3 p, int face, ProbeFaceCamera* out);

// Draws the scene from p along N (90 degrees) into SECONDARY6 and stores it:
// nt < 0 a new slot at the surface's size, nt >= 0 the slot's own size by
// nearest resampling. Texture number, or -1 as renderProbeTexture.
int renderReflectionTexture(int nt, Vector3 p, Vector3 N, ScriptFunction* fn);

// The realtime probes: surfto receives the environment map composed from
// the faces drawn into surf. Both must be SECONDARY1..SECONDARY21 and
// differ, else nothing is drawn. Always 0.
int renderRealtimeCubeProbe(int surfto, int surf, Vector3 pos, ScriptFunction* fn);
int renderRealtimeTetraProbe(int surfto, int surf, Vector3 pos, ScriptFunction* fn);
// The cube probe's six face meshes, made on the first cube probe (null before).
struct VertexBuffer;
VertexBuffer* probeFaceMesh(int face);
// Frees the face meshes, the blit effects and the probe's read-back buffer (the next
// capture makes them again).
void releaseCaptureResources();
// How many faces of the latest environment probe were drawn into the
// probe's atlas (one target for all six) before any was drawn into
// SECONDARY6 alone: 6 normally; fewer when a face's draw bound another
// target, which sends that face and the rest one at a time into SECONDARY6.
int probeFacesDrawnInAtlas();
// false: every probe draws one face at a time, as when the atlas is not made.
void setProbeAtlasAllowedForTesting(bool allowed);

// The snapshot of one added object into a w x h RGBA script buffer: drawn
// alone into SECONDARY6 from cam towards tgt (with bound, moved back along
// that line until its box fills the view), read back and box-resampled.
// False (nothing drawn) for w or h below 1, no object, a buffer smaller than
// w x h x 4 bytes or a missing SECONDARY6.
bool renderAddedToBuffer(MeshObject* object, Vector3 cam, Vector3 tgt, uint8_t* buffer, size_t capacity, int w, int h,
                         int bound);
// Fills image with the snapshot at SECONDARY6's size; lit 1 lit, 0 unlit,
// negative by the object's flags. False without a surface.
bool renderAddedToImage(MeshObject* object, ImageBuffer* image, Vector3 cam, Vector3 tgt, int lit, int bound);
// The object's world vertices recomputed; min and max widened by each
// vertex's world position and by the object's position.
void computeObjectWorldBounds(MeshObject* object, Vector3* min, Vector3* max);
