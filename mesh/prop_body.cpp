// Construction and destruction of the PropBody, and the sphere grid built
// over a body's mesh.
#include "mesh/prop_body.h"

#include <cstring>
#include <initializer_list>

#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"

// A negative value leaves the choice to propSphereGridCells; zero or more is handed out as it is.
int spherePartitionDegree = -1;

int propSphereGridCells(int faceCount)
{
    // 32 faces give 3 and 33 give 4.
    if (spherePartitionDegree < 0) return faceCount <= 32 ? 3 : 4;
    return spherePartitionDegree;  // 0: no grid
}

PropBody* PropBody_construct(PropBody* body)
{
    // Has to come first, as it wipes all that is set below. It also overwrites the tree, grid and
    // mesh pointers without freeing them, so a body in use needs PropBody_destroy before it is
    // constructed again.
    std::memset(static_cast<void*>(body), 0, sizeof *body);  // the physics-only values start at 0
    body->orientation = body->lastOrientation = body->savedOrientation = {1.0f, 0.0f, 0.0f, 0.0f};
    for (Matrix4* m : {&body->inertia, &body->inverseInertia, &body->worldInertia, &body->worldInverseInertia,
                       &body->stepWorldMatrix, &body->stepRotationMatrix, &body->shapeMatrix})
        mat4Identity(m);
    body->friction = 0.3f;
    body->worldCollision = 1;
    body->stepSwitch = 1;
    mat4Identity(&body->propWorldMatrix);
    mat4Identity(&body->propRotationMatrix);
    return body;
}

// Frees what the body owns, each part with its own matching call, but not the body itself.
// Clearing each pointer makes a second call harmless.
void PropBody_destroy(PropBody* body)
{
    if (body->boxTree) {
        freeBoxTree(nullptr, body->boxTree);
        body->boxTree = nullptr;
    }
    if (body->sphereTree) {
        freeIntBuffer(body->sphereTree);
        body->sphereTree = nullptr;
    }
    if (body->sphereGrid) {
        delete body->sphereGrid;
        body->sphereGrid = nullptr;
    }
    if (body->treeMesh) {
        deleteMeshObject(body->treeMesh);
        body->treeMesh = nullptr;
    }
}

namespace {

// Cell index along one axis: int((n - 1)(p - lo) / extent), 0 on a flat axis,
// clamped to 0..3 (a non-finite position also gives 0).
int axisCell(int n, float p, float lo, float extent)
{
    if (!(extent > 0.0f)) return 0;
    // With n = 4, lo = 0 and extent = 8, p = 4 gives 1.5 and so cell 1, and p = 8 gives cell 3.
    float q = static_cast<float>(n - 1) * (p - lo) / extent;
    // The comparison is negated so that NaN is caught too. Both range checks come before the cast,
    // because converting a NaN or a value too large for int is undefined.
    if (!(q >= 0.0f)) return 0;
    if (q > 3.0f) return 3;
    return static_cast<int>(q);
}

int cellsAlong(float extent, float m)
{
    float q = extent / m;
    if (!(q >= 1.0f)) return 1;  // also a flat axis, and a point (m = 0)
    // Four is the most the grid can hold along an axis, as its cell index uses strides of 4 and
    // 16.
    if (q > 4.0f) return 4;
    return static_cast<int>(q);
}

}  // namespace

PropSphereGrid* buildPropSphereGrid(MeshObject* object, int a)
{
    // Keeps the division for m away from zero. A box of 8 x 4 x 1 with a = 4 has m = 2 and gets 4,
    // 2 and 1 cells.
    if (a < 1) a = 1;
    Vector3 lo, hi;
    localVertexBox(object, &lo, &hi);
    float ex = hi.x - lo.x, ey = hi.y - lo.y, ez = hi.z - lo.z;
    float largest = ex;
    if (ey > largest) largest = ey;
    if (ez > largest) largest = ez;
    float m = largest / static_cast<float>(a);

    PropSphereGrid* grid = new PropSphereGrid{};
    grid->nx = cellsAlong(ex, m);
    grid->ny = cellsAlong(ey, m);
    grid->nz = cellsAlong(ez, m);
    int nx = grid->nx, ny = grid->ny, nz = grid->nz;

    // The radius follows the axis with the most cells: z when it beats both,
    // else y when it beats x, else x.
    float axisExtent = ex;
    int most = nx;
    if (nz > nx && nz > ny) {
        axisExtent = ez;
        most = nz;
    } else if (ny > nx) {
        axisExtent = ey;
        most = ny;
    }
    // Twice the cell length along the chosen axis: for the 8 x 4 x 1 box with 4 cells along x it
    // is 2 * 8 / 4 = 4.
    float radius = 2.0f * axisExtent / static_cast<float>(most);

    for (int k = 0; k < nz; k++) {
        for (int j = 0; j < ny; j++) {
            for (int i = 0; i < nx; i++) {
                // The strides stay 4 and 16 however few cells are in use, so that the index agrees
                // with the one stored in the vertices below: cell (1, 2, 3) is 1 + 8 + 48 = 57 in
                // both.
                PropSphereCell& cell = grid->cells[i + 4 * j + 16 * k];
                cell.centre.x = lo.x + (static_cast<float>(i) + 0.5f) * ex / static_cast<float>(nx);
                cell.centre.y = lo.y + (static_cast<float>(j) + 0.5f) * ey / static_cast<float>(ny);
                cell.centre.z = lo.z + (static_cast<float>(k) + 0.5f) * ez / static_cast<float>(nz);
                cell.radius = radius;
                cell.used = 1;
            }
        }
    }

    for (int i = 0; i < object->vertexCount; i++) {
        MeshVertex& v = object->vertices[i];
        int cx = axisCell(nx, v.pos.x, lo.x, ex);
        int cy = axisCell(ny, v.pos.y, lo.y, ey);
        int cz = axisCell(nz, v.pos.z, lo.z, ez);
        // Overwrites the work value of each vertex. The face loop reads it back, so this pass has
        // to finish first. The largest index is 63, which fits the unsigned char used for faces.
        v.work = static_cast<int16_t>((cz * 4 + cy) * 4 + cx);
    }

    auto vertexCell = [object](int index) -> unsigned char {
        // A corner that names no vertex counts as cell 0 instead of reading outside the array.
        if (index < 0 || index >= object->vertexCount) return 0;
        return static_cast<unsigned char>(object->vertices[index].work & 0xff);
    };
    for (int f = 0; f < object->faceCount; f++) {
        MeshFace& face = object->faces[f];
        unsigned char ca = vertexCell(face.v[0]), cb = vertexCell(face.v[1]), cc = vertexCell(face.v[2]);
        // A face goes to the cell that at least two of its corners share, else to that of its
        // first corner: (5, 9, 9) gives 9, (5, 5, 9) gives 5 and (1, 2, 3) gives 1.
        if (cc == ca || cc == cb) {
            face.cell = cc;
        } else if (ca == cb) {
            face.cell = cb;
        } else {
            face.cell = ca;
        }
    }
    // The caller owns the grid; once stored in a body's sphereGrid, PropBody_destroy deletes it.
    return grid;
}
