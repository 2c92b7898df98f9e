// The mesh brush: the state the brush natives share and the stroke that
// pushes an object's surface along its normals around a point and splits
// the faces the push stretched. Scene start and resetSettings reset part of
// the state (resetBrush).
#pragma once

#include <cstdint>

#include "base/math3d.h"
#include "mesh/mesh_object.h"

struct RenderDevice;

struct BrushState {
    int32_t object = -1;                     // added object the brush edits (brushSet), -1 none
    float referenceRadius = -1.0f;           // the object's bounding radius as last measured; -1 after brushSet
    float scale = 0.4f;                      // brush radius as a fraction of referenceRadius (brushSetScale)
    float force = 0.02f;                     // push of a vertex at the centre, along its normal (brushSetForce)
    float splitFactor = 1.73f;               // how far a face's perimeter may grow before it is split (brushSetKoef)
    int32_t splitMethod = 0;                 // 0: against the mean reference perimeter; else the face's own
    int32_t showPointer = 0;                 // nonzero: each stroke draws a cross at its point
    Vector3 lastPoint = {0.0f, 0.0f, 0.0f};  // last picked or given stroke point
    int32_t lastFace = -1;                   // last picked or given face
    uint8_t* image = nullptr;                // malloc'd brush image, null none
    int32_t imageWidth = 0, imageHeight = 0;
};
extern BrushState brushState;

// Scale 0.4, force 0.02, reference radius -1, no object, the image freed;
// the split settings, the pointer switch and the last pick stay.
void resetBrush();

// Prepares an object for strokes: every face's reference perimeter (its
// size) -1 and its flag (select) 0, every vertex's mark 0, and its stored
// radius measured again. Null does nothing.
void prepareBrushObject(MeshObject* object);

// One stroke at the world point, the tangent frame taken from face
// faceIndex: vertices within referenceRadius x scale (3D distance) move
// along their normals by force x (1 - their tangent-plane distance / the
// radius); faces whose perimeter then exceeds splitFactor x the mean (method
// 0) or their own reference perimeter are split. Returns the object that
// replaces the given one: the same, or its split copy (the given one is
// then deleted). A face outside the object, a radius of 0, an object
// without faces, a non-finite point, or a stroke that reaches no face
// changes nothing. With showPointer, a blue cross of 40 units is appended
// to the device's 3D lines at the point in every case (device may be null).
// Each split multiplies the stretched faces by up to four, so repeated
// strokes grow the object quickly: a split whose result would pass the
// object limits (mesh_object.h: about 4 million faces) or whose records
// would pass byteLimit is not made, and the stroke keeps the pushed object
// unsplit.
MeshObject* applyBrush(RenderDevice* device, MeshObject* object, int32_t faceIndex, Vector3 point,
                       int64_t byteLimit = kMeshNoByteLimit);

// The face whose centroid (world positions) lies nearest to the point, the
// first of equal ones; -1 without faces. The world vertices are refreshed.
int32_t nearestBrushFace(MeshObject* object, Vector3 point);
