// Turning a MeshObject inside out: in place, and as a deep inverted copy.
// Objects of a non-zero kind are modelled with the opposite winding; code
// that needs every object in one orientation asks for an inverted copy.
#pragma once

#include "mesh/mesh_object.h"

// Swaps the second and third corner of every face, refreshes the vertex
// pointers and negates every face normal and local vertex normal. World
// normals and corner data are not touched.
void invertFaceOrder(MeshObject* object);
// The same operation under the name the other subsystems call.
void inverseObjectOrientation(MeshObject* object);

// A new heap copy turned inside out: vertex normals negated, every face's
// corners (a, c, b) with corner data pairs 1 and 2 exchanged and its normal
// negated; keys copied unchanged; name, text, position, rotation and the
// carried settings as MeshObject_duplicate copies them.
MeshObject* duplicateInvertedObject(const MeshObject* source);
// The same copy as a value the caller owns (the arrays belong to it).
MeshObject duplicateInvertedObjectValue(const MeshObject* source);
