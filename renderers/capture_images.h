// The picture work of the captures: the environment probe's cross of six
// faces and its resampling into a latitude-longitude map, the half turn, and
// the nearest and box resamplings of a read-back picture. CPU only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "assets/image_buffer.h"

// The cross of the latest environment probe: 3 x 4 cells of b x b RGBA
// pixels (b the face side), kept until the next probe replaces it. Empty
// (no pixels) before the first probe.
ImageBuffer& probeCrossImage();
// Drops the latest cross and the map tables kept for its size.
void releaseProbeCross();
// Makes the cross for faces of side b: 3b x 4b, every byte 0 as the cross is
// read (a cross of the same size is reused, a cell cleared only when read
// before a face is written over it). False when b is below 1 or the cross
// would exceed the decoders' image limit.
bool makeProbeCross(int b);
// Writes a b x b RGBA face picture (top row first) into cell (column, row)
// of the cross, mirrored across and/or down; alpha 255.
void putProbeCrossFace(const uint8_t* face, int b, int column, int row, bool mirrorAcross, bool mirrorDown);
// The same from a picture whose rows are rowBytes apart (at least b x 4),
// such as one cell of a larger read-back.
void putProbeCrossFaceRows(const uint8_t* face, size_t rowBytes, int b, int column, int row, bool mirrorAcross,
                           bool mirrorDown);

// The face picture: a buffer of the given size kept with the cross, for a
// read-back holding several faces (null for 0 bytes). Faces still waiting
// in it are placed in the cross first, since its bytes are about to change.
uint8_t* probeFacePicture(size_t bytes);
// putProbeCrossFaceRows of the face whose top row starts offset bytes into
// the face picture, left there until the cross is read: probeCrossImage
// and latLongFromCross place the waiting faces first, and
// writeTurnedLatLongRows reads them straight from the picture when every
// face the map reads waits there. A face put later into the same cell
// replaces it, probeFacePicture places it, makeProbeCross drops it (a cross
// made again has no face yet). False (nothing changed) for what
// putProbeCrossFaceRows refuses and for a face reaching past the picture.
bool putProbeCrossFaceFromPicture(size_t offset, size_t rowBytes, int b, int column, int row, bool mirrorAcross,
                                  bool mirrorDown);

// An n x n RGBA latitude-longitude map of the latest cross: row j at latitude
// pi/2 - j pi/n, column k at longitude k 2pi/(n - 1), each pixel the cross
// pixel of its direction's dominant axis (alpha 255). Empty (no pixels) when
// n is below 2 or no probe has drawn a cross yet. The caller frees it.
ImageBuffer latLongFromCross(int n);
// The same over any cross (width 3 x cell, height at least 4 x cell).
ImageBuffer latLongFromCrossImage(const ImageBuffer& cross, int n);
// The first rows rows of the latest cross's n x n map turned by 180 degrees
// (what turnImage180 of latLongFromCross(n) holds there), written into out
// (rows x n RGBA, alpha 255) without making either image. rows above n is
// taken as n. False (nothing written) when latLongFromCross(n) would be
// empty. The map's choice of cross pixels is kept per size for later probes.
bool writeTurnedLatLongRows(int n, int rows, uint8_t* out);
// A new n x n image turned by 180 degrees (alpha 255); frees the given one.
ImageBuffer turnImage180(ImageBuffer image, int n);

// A new width x height RGBA picture of the source taken at the nearest pixel:
// source pixel (x sw / width, y sh / height). Null for sizes below 1.
uint8_t* resampleImageNearest(const uint8_t* source, int sw, int sh, int width, int height);
// Replaces the image's pixels by a width x height picture in which each
// pixel averages the 2 x 2 source block at (i (w - 1) / (width - 1),
// j (h - 1) / (height - 1)), the edge pixels standing in for neighbours past
// the last column or row; a width (height) of 1 takes source column (row) 0.
// False, with the image unchanged, for sizes below 1.
bool resampleImageBox(ImageBuffer* image, int width, int height);

// Copies a picture into a script buffer of the given capacity: refused
// (false, nothing written) when bytes exceed the capacity.
bool copyIntoScriptBuffer(uint8_t* buffer, size_t capacity, const uint8_t* pixels, size_t bytes);
