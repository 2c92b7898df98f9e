// Pieces the scatterers share: samples on the ground's faces and the append
// of a generated mesh to the added table.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct MeshObject;
struct MeshFace;
struct MeshBuilder;
struct SceneContext;

namespace scatter {

// Merged copies stop at this many vertices or faces (the builder counts are ints).
constexpr int64_t kMaxMergedElements = 16 * 1024 * 1024;

struct Sample {
    Vector3 position;
    Vector3 normal;
};

// p0 + (p1 - p0) y + (p2 - p0) z over the world positions, or the world normals.
Vector3 facePoint(const MeshObject* ground, const MeshFace& face, float y, float z, bool normal);
// |(p1 - p0) x (p2 - p0)| over the world positions.
float faceArea(const MeshObject* ground, const MeshFace& face);
// A duplicate with tags and marks cleared, kind 2, the option bits, normals
// recomputed, appended to the added table: its index,
// or -1 (the duplicate deleted) when the table is full.
int appendGenerated(SceneContext* scene, const MeshObject* mesh, int optionBits);
// The whole units of the running sum, taken off it.
int takeWholeUnits(double* sum);
// The builder's contents as a new mesh centred on its bounds, the centre as
// its position, rotation 0; the builder is destroyed. Null when none is made.
MeshObject* emitCentred(MeshBuilder* builder);

}  // namespace scatter
