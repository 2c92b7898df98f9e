// Face tagging and grouping: flood fills that spread a group number over
// neighbouring faces while a test holds, groupings by plane, the labelling
// of connected pieces, and the tag command word of the primitive builders.
//
// A fill enters a face when its target field (tag or select) is 0 and its
// test holds, gives it the value and tries its neighbours: through the
// oriented edge searches or through the neighbour table (which the caller
// builds first). The start face must pass the test like any other. Visits go
// depth first, neighbour 0 (edge a-b), then 1, then 2, on a work list of
// their own, so a region may hold every face of the mesh. A start or
// reference face outside the face array, or a value that reads as 0 in the
// target field, does nothing.
#pragma once

#include <vector>

#include "mesh/mesh_object.h"

// tag, through the neighbour table, no test: the connected piece.
void tagConnectedFaces(MeshObject* object, int start, int reference, int value);
// tag, oriented search: n.r > 1 - toleranceMedium, or n.n < 0.01.
void tagCoplanarFaces(MeshObject* object, int start, int reference, int value);
// The oriented edge searches of tagCoplanarFaces built once, for many fills
// over one object whose face corners do not change in between (the
// re-meshers fill region after region): the same fill, without rebuilding
// the search on every call.
struct OrientedEdgeIndex;
OrientedEdgeIndex* newOrientedEdgeIndex(const MeshObject* object);
void deleteOrientedEdgeIndex(OrientedEdgeIndex* index);
// What findFaceAcrossEdge01/12/20 answer for edge 0/1/2 of face f, through
// the index (-1 for a face or edge outside the object).
int orientedEdgeAcross(const OrientedEdgeIndex* index, int f, int edge);
void tagCoplanarFacesIndexed(MeshObject* object, const OrientedEdgeIndex* index, int start, int reference, int value);
// The same, appending each face the fill tags to entered, in the fill's order:
// the re-meshers gather a region without scanning every face for its tag.
void tagCoplanarFacesIndexed(MeshObject* object, const OrientedEdgeIndex* index, int start, int reference, int value,
                             std::vector<int>* entered);
// tag, neighbour table, the same test.
void tagCoplanarFacesByTable(MeshObject* object, int start, int reference, int value);
// tag, oriented search: n.r > 1 - toleranceSmall, or n.n < 0.01.
void tagCoplanarFacesFine(MeshObject* object, int start, int reference, int value);
// The same fill over a prebuilt index (the cutter trees fill patch after patch).
void tagCoplanarFacesFineIndexed(MeshObject* object, const OrientedEdgeIndex* index, int start, int reference,
                                 int value);
void tagCoplanarFacesFineIndexed(MeshObject* object, const OrientedEdgeIndex* index, int start, int reference,
                                 int value, std::vector<int>* entered);
// tag, oriented search: the reference's texture, group and scratch words,
// and n.r > 1 - 0.1 toleranceMedium.
void tagCoplanarSameMaterial(MeshObject* object, int start, int reference, int value);
// tag, oriented search: n.r > 1 - toleranceSmall or |n| < 0.1, and the
// neighbour's far corner has the texture coordinates the entered face's
// mapping predicts there (within toleranceLarge).
void tagMappedCoplanarFaces(MeshObject* object, int start, int reference, int value);
// select, oriented search: n.r > 1 - toleranceMedium (no degenerate clause).
void markCoplanarFaces(MeshObject* object, int start, int reference, int value);
// select, oriented search: n.r > 1 - toleranceMedium, or n.n < 0.01 (the
// test of tagCoplanarFaces on the selection short).
void markCoplanarOrFlatFaces(MeshObject* object, int start, int reference, int value);
// select, neighbour table: faces of tag `group` with n.r > 1 - toleranceSmall
// or size < 0.01. Widens floodMin and floodMax to every face entered (the
// caller sets both to the start face first).
void markCoplanarFacesInGroup(MeshObject* object, int start, int reference, int value, int group);

// Whether face k lies on face a's plane: normals within toleranceSmall and
// plane offsets (normal . first corner) within toleranceSmall.
bool faceOnPlaneOf(const MeshObject* object, int a, int k);

// Every other face with select 0 on face a's plane (normals within
// toleranceSmall, plane offsets normal . first corner within toleranceSmall)
// gets select = value; face a gets it in every case. Connectivity is not
// required. A face a outside the face array does nothing.
void markFacesOnPlane(MeshObject* object, int a, int value);

// Numbers the connected pieces 1, 2, ... in the tags (after refreshing the
// vertex pointers, the vertex normals and the neighbour table). When some
// face has a non-zero select, only such faces are labelled and the others
// end with tag 0. Returns the next free group number.
int labelConnectedPieces(MeshObject* object);
// The same over the welded neighbour table, so that pieces connect across
// seams of duplicated vertices.
int labelConnectedPiecesWelded(MeshObject* object);

// The tag command word, bits tested in this order: 0x2000000 every tag :=
// w & 0xFFFFFF; 0x4000000 every ref := low byte; 0x8000000 every select :=
// low 16 bits; 0x10000000 every vertex mark := w & 0xFFFFFF; 0x1000000
// connected coplanar groups; 0x20000000 plane groups (connected or not).
// Returns 0 unless a grouping bit is set, else the next free group number of
// the last grouping.
int applyTagCommand(MeshObject* object, int w);
