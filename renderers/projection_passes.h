// Projection passes onto world objects: the image of an emitter object, or of
// a textured square standing for a plant's shadow, projected from a point
// light onto every polygon of a receiving object that the light reaches and
// clipped to that polygon. The triangles are appended to the device's
// projection target, one vertex-buffer subset per texture group of the
// receiver's polygons. Main thread only (the clip volume builder and the
// uploads).
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct RenderDevice;
struct MeshObject;
struct EnvMeshEntry;

// Flags of both passes.
constexpr unsigned kProjectFresh = 1;     // start the target afresh
constexpr unsigned kProjectShadow = 2;    // set by every call of the shadow pass
constexpr unsigned kProjectNearOnly = 4;  // shadow pass: the shifted square and the partition's box query

// The emitter's faces seen from light `light` (its position only), projected
// onto the receiver's polygons facing the emitter (N . d < -0.1, d from the
// light to the emitter): positions, white colours and the emitter's texture
// coordinates. Each subset carries texture stage 0. Nothing while the device
// is inactive, for a light outside the device's table or without a receiver
// mesh with a grouped partition.
void projectEmitterOntoObject(RenderDevice* device, int light, MeshObject* emitter, EnvMeshEntry* receiver,
                              unsigned flags);

// A square of half extents hx, hy at centre facing the light, cut into n x n
// cells, projected onto the receiver's polygons that face the light when
// every grid vertex lies more than 0.9 of the way from the light to the
// polygon's plane. Texture coordinates 0 are the receiver face's, 1 the
// square's; each subset carries the polygon group's texture.
void projectShadowSquareOntoObject(RenderDevice* device, int light, const Vector3& centre, float hx, float hy,
                                   EnvMeshEntry* receiver, int n, unsigned flags);
