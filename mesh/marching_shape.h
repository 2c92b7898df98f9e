// Marching objects and group orientation: the finishing step of the objects
// built from an image outline (raised by a blurred copy of the image, or
// their connected pieces numbered and turned at random), and the turn that
// stands every connected group of marked faces upright about its centre.
#pragma once

#include <cstddef>

#include "mesh/mesh_object.h"

// One 11 x 11 box-blur pass in place over w x h one-byte pixels: each output
// is the truncated mean of the window pixels inside the image, all computed
// from the unchanged input.
void blurByteImage(unsigned char* pixels, int w, int h);

// Gives `group` to the face and to every face reached from it through the
// neighbour table whose tag is 0, depth first across edge 0, then 1, then 2.
// Runs on an explicit work list, so a group may hold any number of faces. A
// face outside the face array or already tagged does nothing.
void floodFillFaceTag(MeshObject* object, int face, int group);

// option 1: every vertex's local y rises by the brightness (first byte of
// each 4-byte pixel, /255) of the image blurred (int)(max(w, h) * 21 / 256)
// times, read at its first uv pair clamped to [0, 1]. The image must hold
// w x h x 4 bytes (imageSize), else nothing changes. Other options number
// the welded connected pieces 1..n in the tags; option 3 turns each about
// the local Z axis and option 2 each about its centre, by angles from the C
// runtime's rand. Vertex normals are recomputed. Option 0 or below does nothing.
void shapeMarchingObject(MeshObject* object, const unsigned char* image, size_t imageSize, int w, int h, int option);

// Turns each connected group of marked faces (every face when none is
// marked) about its centre so that the normal of the plane of its two
// shorter box axes lies horizontal.
void orientFaceGroupsVertical(MeshObject* object);
