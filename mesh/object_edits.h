// Edits of one object's vertices, faces and name as the editing natives make
// them: each writes only what it names and checks every number against the
// arrays it addresses (false: nothing changed). None rebuilds bounds or
// vertex buffers; the vertex normals are recomputed only where said.
#pragma once

#include "base/math3d.h"

struct MeshObject;

// The name cut to 127 characters and ended; a null text gives "".
void setObjectNameText(MeshObject* object, const char* name);

// Local position of vertex n.
bool setObjectVertex(MeshObject* object, int n, Vector3 position);
// Position of vertex n in morph key k (the key must exist).
bool setObjectVertexKey(MeshObject* object, int n, int k, Vector3 position);
// Bone weight i (0..3) of vertex n: the vertex's colour floats hold them.
bool setObjectVertexWeight(MeshObject* object, int n, int i, float weight);
// Bone index i (0..3) of vertex n, stored times 4 in its 16-bit field; the
// reader gives the stored value divided by 4 (-1: no such vertex or index).
bool setObjectBoneIndex(MeshObject* object, int n, int i, int bone);
int getObjectBoneIndex(const MeshObject* object, int n, int i);

// The three vertex indices of face n, each in 0..vertex count - 1. The
// face's vertex pointers stay as they are (refreshFaceVertexPointers
// follows the indices).
bool setObjectFaceIndices(MeshObject* object, int n, int a, int b, int c);

// Every vertex's work vector := its local position (backupObject), and
// back: local position := work vector, then the vertex normals of every
// face (retrieveObject).
void storeWorkPositions(MeshObject* object);
void restoreWorkPositions(MeshObject* object);

// Face pointers refreshed from the indices, then the vertex normals of
// every face (prepareObject). False when a face names a vertex outside the
// array (its pointers are then null and no normal is computed).
bool prepareObjectFaces(MeshObject* object);

// Every face tag := 0.
void clearObjectFaceTags(MeshObject* object);

// Every vertex's local position scaled by diag(sx, sy, sz) as a point
// (normals, keys and world copies untouched), then the modified flag set,
// also for (1, 1, 1).
void scaleObjectVertices(MeshObject* object, Vector3 scale);
