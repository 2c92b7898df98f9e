// Grouped partition trees: a mesh partitioned not face by face but by face
// group (a connected, nearly coplanar patch of one texture, with its
// boundary contours), asked for the groups inside a view pyramid or for all
// of them. The light-emitter passes draw the groups batched by texture.
#pragma once

#include "physics/collision_tree.h"

// Finds the mesh's face groups into a new master list of tree (what the
// tree held before is freed; the header must have been initialised) and
// builds the grouped tree over them to depth (clamped to 0..24): with
// orthoDimension2D the root splits at the centroid's height and then
// alternates Z and X, else X, Y, Z in turn. The faces' tags are used as
// group marks while it runs and given back whole at its end; each face's
// scratch word keeps the low 16 bits of its tag (the saved tag the fill
// compares). A face naming no vertex of the mesh joins no group.
void buildGroupCollisionTree(CollisionTree* tree, int depth, MeshObject* mesh);

// The groups of every leaf the view pyramid reaches: points are the apex
// and the four far corners in world space, placement places the mesh. Each
// group once (by number), as the copy of the first leaf reached. The list
// belongs to the tree and lasts until the next group query.
FaceGroupRefList* queryCollisionTreeView(CollisionTree* tree, const Vector3 points[5], const Matrix4* placement);
// Every group of the master list, in order; the same lifetime.
FaceGroupRefList* listAllFaceGroups(CollisionTree* tree);

// Appends a group without lists to the list and returns it.
FaceGroup* appendFaceGroup(FaceGroupList* list);
// Gives group new copies of source's face list and contours and its numbers.
void copyFaceGroup(FaceGroup* group, const FaceGroup* source);
