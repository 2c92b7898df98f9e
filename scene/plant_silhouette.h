// A plant's alpha silhouette as an 8-bit image: its parts drawn with the
// software rasteriser, seen along the daylight direction (the daylight mode
// switch set) or from the top.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct MeshObject;
struct SceneContext;

// The silhouette of plant `plant` of the scene (its parts from the plant
// table): a malloc'd w x h buffer of opacity bytes, null for a plant without
// parts or a size outside 1 to 16,384. Writes the parts' transformed
// positions into their vertices' work vectors (main thread).
uint8_t* renderVegetalSilhouette(SceneContext* scene, int plant, int w, int h, const uint8_t* alpha, int aw, int ah);

// The same over explicit parts (the last part is the foliage that takes the
// alpha image): daylight along `direction`, else the top view.
uint8_t* renderSilhouetteOfParts(MeshObject* const* parts, int count, bool daylight, Vector3 direction, int w, int h,
                                 const uint8_t* alpha, int aw, int ah);
