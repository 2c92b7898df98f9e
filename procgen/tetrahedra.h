// The five tetrahedra a grid cell is cut into by the marching-tetrahedra
// polygonisers (metaballs, formula surfaces, voxel volumes, implicit
// surfaces), by cube corner number: corner c has x = bit 2, y = bit 1,
// z = bit 0. Cells whose index is odd along an axis are mirrored along it, so
// that the tetrahedra of neighbouring cells meet face to face.
#pragma once

constexpr int kCellTetrahedra[5][4] = {{4, 1, 7, 2}, {0, 1, 4, 2}, {5, 7, 4, 1}, {3, 1, 2, 7}, {6, 2, 4, 7}};
