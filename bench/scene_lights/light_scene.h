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

#include "scene/scene_context.h"

struct RenderDevice;

namespace lightscene {

constexpr int kWidth = 640, kHeight = 400;
constexpr int kWorld = 1000, kAdded = 2000, kLights = 8, kCarried = 8;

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

}  // namespace lightscene
