// New objects and builder contents from a selection of another object's
// faces: extraction by tag or texture, deep copies in place, transformed
// appends, appends regrouped by plane or with every face apart, and the
// reset of the face marks before a selection.
#pragma once

#include "mesh/mesh_builder.h"
#include "mesh/mesh_object.h"

// The faces whose tag equals value with the vertices they use, renumbered in
// index order; name, keys (the kept vertices' entries), text and the
// object's settings come along. Null when no face has the tag. Uses the
// vertices' marks.
MeshObject* extractTaggedFaces(MeshObject* object, int value);
// The values extractTaggedFaces copies into a cleared record: a vertex's
// position, normal, uv, flag, uv2 and colour; a face's normal, tag, select,
// textures, ref, group, aux and corner uv (not its corners).
void copyExtractedVertexValues(MeshVertex* to, const MeshVertex& from);
void copyExtractedFaceValues(MeshFace* to, const MeshFace& from);

// For t >= 0 the faces whose texture is t, for t < 0 those whose texture is
// not -1 - t, with the vertices they use; only positions, normals and uv of
// the vertices and the face words are copied. The result may be empty.
MeshObject* extractFacesByTexture(MeshObject* object, int t);

// The destination record becomes a deep copy of the object (its own body,
// which a physics environment may point at, stays as it is); returns it. The
// caller released the destination's contents first.
MeshObject* copyObjectInto(const MeshObject* object, MeshObject* destination);

// Every face's tag and select 0, and its ref 0 when above 2.
void resetFaceTags(MeshObject* object);

// world := pos x M and worldNormal := normal x M (3 x 3) written into the
// object, then the object is appended as MeshBuilder_appendWorld does.
void MeshBuilder_appendTransformed(MeshBuilder* builder, MeshObject* object, const Matrix4* m);

// Appends the object with its faces grouped by plane (select numbers the
// groups 1, 2, ...), each group with its own copies of its vertices. A group
// that does not fit the builder whole is dropped. Uses the vertices' marks
// and flags.
void MeshBuilder_appendByPlanes(MeshBuilder* builder, MeshObject* object);

// Appends every face on three vertices of its own, their texture
// coordinates moved near the origin (u -= trunc(smallest u) + 1, the same
// for v); select numbers the faces 1, 2, .... Stops at the first face that
// does not fit.
void MeshBuilder_appendFacesApart(MeshBuilder* builder, MeshObject* object);
