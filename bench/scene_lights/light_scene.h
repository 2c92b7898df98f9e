// The scene the light benchmarks draw: 1,000 world cubes (two smooth
// EXTERIOR ones in daylight to one ambient-lit one) on a wall of rows
// going away from the camera and 2,000 small added boxes nearer it, at
// 640 x 400 into a secondary surface, with the shadow-map surfaces, a
// stencil and the added objects' shadow volumes. Eight point lights stand
// between the boxes and the wall, each named by the world objects' second
// and third light slots in turn; eight boxes of the last row each carry a
// point light with shadows (a carried light, drawn by drawDynamicLights).
#pragma once

#include <cstdint>
#include <vector>

#include "base/matrix4.h"
#include "scene/scene_context.h"
#include "tests/renderers/daylit_world.h"

struct RenderDevice;

namespace lightscene {

constexpr int kWidth = 640, kHeight = 400;
constexpr int kWorld = 1000, kAdded = 2000, kLights = 8, kCarried = 8;
constexpr float kNear = 0.5f, kFar = 200.0f;  // the frame camera's depth range

// What the light scene and the base-image bench's scene share.
// A hidden 640 x 400 window with a GL 2.1 context (with a stencil when
// asked), the recorder installed, and a device drawing into SECONDARY1 with
// the surfaces up to lastSurface, white texture 0 and its flat bump map;
// null when any of it fails.
RenderDevice* openDevice(const char* title, int lastSurface, bool stencil);
// The camera at the origin looking down +z, the 60-degree projection of the
// picture (near kNear, far kFar), which it returns.
Matrix4 setFrameCamera(SceneContext* s, RenderDevice* d);
// A closed box of half side h around c, each face its own vertices.
daylit::Faces box(Vector3 c, float h);
// 1,000 world cubes on a 40 x 25 wall of rows going away from the camera,
// two smooth EXTERIOR ones to one ambient-lit one.
bool addWallCubes(SceneContext* s, RenderDevice* d);

struct Scene {
    RenderDevice* device = nullptr;
    SceneContextPtr scene;
    int carriers[kCarried] = {};
};

// The scene, made once (null when there is no GL context or a buffer could
// not be made).
Scene* setUp();
// The built-in effects made again for a render mode and dynamic-light mode.
void useModes(Scene* s, int renderMode, int dynamicMode);
// Every object marked in view and casting, as the scene render's walk
// leaves them.
void markObjectsVisible(Scene* s);
// The frame's target cleared (colour, depth, stencil).
void clearTarget();
// The frame's viewport read back (RGBA).
std::vector<uint8_t> readPicture();
// How many bytes two pictures differ in, and a sample of one (the sum of
// the red channel of every 8th pixel).
size_t differingBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
double pictureSample(const std::vector<uint8_t>& px);
// A 64-bit FNV-1a hash of every byte of a picture: two runs (say before and
// after an engine change) drew the same picture when their hashes agree.
uint64_t pictureHash(const std::vector<uint8_t>& px);

}  // namespace lightscene
