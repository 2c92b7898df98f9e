// The PropBody's construction values and the sphere grid over a body's mesh.
#include "mesh/prop_body.h"

#include <gtest/gtest.h>

#include <cstring>

#include "mesh/mesh_object.h"
#include "mesh_fixtures.h"

namespace {

using meshtest::ObjectPtr;

// In the flat array of 16 the diagonal is at 0, 5, 10 and 15, the multiples of 5. The comparison
// is exact, since a constructed matrix holds plain ones and zeros and nothing computed.
bool isIdentity(const Matrix4& m)
{
    for (int i = 0; i < 16; i++) {
        if (m[i] != ((i % 5 == 0) ? 1.0f : 0.0f)) return false;
    }
    return true;
}

TEST(PropBodyConstruct, SetsTheConstructionValues)
{
    PropBody body;
    // Fills the body with a nonzero pattern first. A field that the constructor forgot would then
    // show it, where fresh memory might happen to hold the expected zero.
    std::memset(static_cast<void*>(&body), 0x33, sizeof body);
    PropBody_construct(&body);
    EXPECT_EQ(body.bodyIndex, 0);
    EXPECT_EQ(body.envFlag, 0);
    EXPECT_EQ(body.linked, 0);
    EXPECT_EQ(body.damping, 0.0f);
    for (const Matrix4* m : {&body.inertia, &body.inverseInertia, &body.worldInertia, &body.worldInverseInertia,
                             &body.stepWorldMatrix, &body.stepRotationMatrix, &body.shapeMatrix})
        EXPECT_TRUE(isIdentity(*m));
    EXPECT_EQ(body.orientation.s, 1.0f);
    EXPECT_EQ(body.orientation.x, 0.0f);
    EXPECT_EQ(body.friction, 0.3f);
    EXPECT_EQ(body.supportBody, nullptr);
    EXPECT_EQ(body.shapeKind, 0);
    EXPECT_EQ(body.boxTree, nullptr);
    EXPECT_EQ(body.sphereTree, nullptr);
    EXPECT_EQ(body.sphereGrid, nullptr);
    EXPECT_EQ(body.mesh, nullptr);
    EXPECT_EQ(body.restTouched, 0);
    EXPECT_EQ(body.contactCount, 0);
    EXPECT_EQ(body.worldCollision, 1);
    EXPECT_EQ(body.faceTestFlag, 0);
    EXPECT_EQ(body.accumulateImpulse, 0);
    EXPECT_EQ(body.stepSwitch, 1);
    EXPECT_EQ(body.sphereInertiaFlag, 0);
    EXPECT_TRUE(isIdentity(body.propWorldMatrix));
    EXPECT_TRUE(isIdentity(body.propRotationMatrix));
}

TEST(PropBodyDestroy, LeavesTheMeshCopyToItsOwner)
{
    ObjectPtr mesh = meshtest::cube8();
    PropBody body;
    PropBody_construct(&body);
    // The body only borrows this mesh: the ObjectPtr still frees it at the end of the test, so a
    // second free in PropBody_destroy would be an error. The grid assigned next is handed over,
    // and is expected to be gone and its pointer nulled.
    body.mesh = mesh.get();
    body.sphereGrid = buildPropSphereGrid(mesh.get(), 4);
    PropBody_destroy(&body);
    EXPECT_EQ(body.sphereGrid, nullptr);
    EXPECT_EQ(body.mesh, mesh.get());
}

TEST(PropBodyDestroy, FreesTheTreeMeshItOwns)
{
    PropBody body;
    PropBody_construct(&body);
    EXPECT_EQ(body.treeMesh, nullptr);
    // release() gives up the ObjectPtr's hold, which leaves the body as the only owner.
    body.treeMesh = meshtest::cube8().release();  // LeakSanitizer reports it unless freed
    PropBody_destroy(&body);
    EXPECT_EQ(body.treeMesh, nullptr);
    PropBody_destroy(&body);  // twice frees nothing twice
}

// An axis-aligned box of the given extents from the origin (its 8 corners).
ObjectPtr box(float ex, float ey, float ez)
{
    ObjectPtr object = meshtest::cube8();
    for (int i = 0; i < object->vertexCount; i++) {
        Vector3& p = object->vertices[i].pos;
        // The cube's corners lie at -1 and 1, so this maps -1 to 0 and 1 to the extent. An extent
        // of 0 flattens the box on that axis.
        p = {(p.x + 1) / 2 * ex, (p.y + 1) / 2 * ey, (p.z + 1) / 2 * ez};
    }
    return object;
}

// One row: the box extents, the argument given to buildPropSphereGrid, then the expected cells
// along each axis and the radius common to the cells.
struct GridCase {
    float ex, ey, ez;
    int a;
    int nx, ny, nz;
    float radius;
};

TEST(PropSphereGrid, CellCountsAndRadius)
{
    // The longest side is cut into the requested number of cells, at most 4, and the other axes
    // take as many of that size as fit, at least one. A box of 8 x 2 x 0 with 4 has cells of size
    // 2, so 4, 1 and 1. The radius is twice the cell size along the longest side, here 4.
    const GridCase cases[] = {
        {4, 2, 1, 4, 4, 2, 1, 2.0f},                                       // radius 2 x 4 / 4
        {2, 2, 2, 3, 3, 3, 3, 2.0f * 2 / 3}, {8, 2, 0, 4, 4, 1, 1, 4.0f},  // a flat box: one cell across
        {1, 6, 1, 2, 1, 2, 1, 6.0f},                                       // y has the most cells
        {1, 1, 8, 4, 1, 1, 4, 4.0f},                                       // z beats both
        {1, 1, 1, 9, 4, 4, 4, 0.5f},                                       // at most 4 cells per axis
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ex << " x " << c.ey << " x " << c.ez << " a " << c.a);
        ObjectPtr object = box(c.ex, c.ey, c.ez);
        PropSphereGrid* grid = buildPropSphereGrid(object.get(), c.a);
        EXPECT_EQ(grid->nx, c.nx);
        EXPECT_EQ(grid->ny, c.ny);
        EXPECT_EQ(grid->nz, c.nz);
        // The grid always has 4 x 4 x 4 slots, with strides 1, 4 and 16 whatever the cell counts
        // are. Slots beyond the counts must be marked unused.
        for (int k = 0; k < 4; k++) {
            for (int j = 0; j < 4; j++) {
                for (int i = 0; i < 4; i++) {
                    const PropSphereCell& cell = grid->cells[i + 4 * j + 16 * k];
                    bool inside = i < c.nx && j < c.ny && k < c.nz;
                    EXPECT_EQ(cell.used, inside ? 1 : 0);
                    if (!inside) continue;
                    EXPECT_FLOAT_EQ(cell.radius, c.radius);
                    // Centres sit half a cell in: with 4 cells over a length of 4 they are at 0.5,
                    // 1.5, 2.5 and 3.5.
                    EXPECT_FLOAT_EQ(cell.centre.x, (i + 0.5f) * c.ex / c.nx);
                    EXPECT_FLOAT_EQ(cell.centre.y, (j + 0.5f) * c.ey / c.ny);
                    EXPECT_FLOAT_EQ(cell.centre.z, (k + 0.5f) * c.ez / c.nz);
                }
            }
        }
        delete grid;
    }
}

TEST(PropSphereGrid, VerticesAndFacesGetTheirCells)
{
    // A 4 x 2 x 1 box: only vertices at an axis maximum reach the last cell.
    ObjectPtr object = box(4, 2, 1);
    PropSphereGrid* grid = buildPropSphereGrid(object.get(), 4);
    for (int i = 0; i < object->vertexCount; i++) {
        const Vector3& p = object->vertices[i].pos;
        // Coordinates here are either 0 or the full extent. At x = 4 the division by cell size
        // gives 4, one past the end, so the vertex belongs to cell 3; with y at its maximum too
        // the index is 1 * 4 + 3 = 7.
        int cx = p.x > 0 ? 3 : 0, cy = p.y > 0 ? 1 : 0;  // z has one cell
        EXPECT_EQ(object->vertices[i].work, cy * 4 + cx) << i;
    }
    delete grid;

    // Face cells: c's when it matches a's or b's, else b's when a and b
    // agree, else a's (three different cells give a's).
    ObjectPtr tri = meshtest::makeObject({{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 1}},
                                         {{0, 1, 2}, {3, 1, 2}, {1, 2, 2}, {2, 3, 1}, {0, 2, 0}});
    grid = buildPropSphereGrid(tri.get(), 4);
    const int vertexCells[] = {0, 3, 7, 4};
    for (int i = 0; i < 4; i++) EXPECT_EQ(tri->vertices[i].work, vertexCells[i]) << i;
    // From the vertex cells above: the first face has 0, 3, 7, all different, so a's 0. The third
    // has 3, 7, 7, where c matches b, so 7. The last has 0, 7, 0, where c matches a, so 0.
    const int faceCells[] = {0, 4, 7, 7, 0};
    for (int f = 0; f < 5; f++) EXPECT_EQ(tri->faces[f].cell, faceCells[f]) << f;
    delete grid;
}

TEST(PropSphereGrid, APointGivesOneCellOfRadiusZero)
{
    // Two vertices at one position leave a bounding box with no extent on any axis. The grid must
    // still have one used cell, and no division by the zero size may reach the vertex cells.
    ObjectPtr object = meshtest::makeObject({{1, 2, 3}, {1, 2, 3}}, {});
    PropSphereGrid* grid = buildPropSphereGrid(object.get(), 4);
    EXPECT_EQ(grid->nx, 1);
    EXPECT_EQ(grid->ny, 1);
    EXPECT_EQ(grid->nz, 1);
    EXPECT_EQ(grid->cells[0].radius, 0.0f);
    EXPECT_EQ(grid->cells[0].used, 1);
    EXPECT_EQ(object->vertices[0].work, 0);
    delete grid;
}

TEST(PropSphereGrid, PartitionDegreeChoosesTheCells)
{
    // The degree is a global setting, so it is put back at the end for later tests.
    const int saved = spherePartitionDegree;
    spherePartitionDegree = -1;
    // At -1 the count is chosen from the argument, with the step between 32 and 33. A setting of 0
    // or 2 is returned as it stands, whatever the argument.
    EXPECT_EQ(propSphereGridCells(32), 3);
    EXPECT_EQ(propSphereGridCells(33), 4);
    spherePartitionDegree = 0;
    EXPECT_EQ(propSphereGridCells(33), 0);  // no grid
    spherePartitionDegree = 2;
    EXPECT_EQ(propSphereGridCells(1000), 2);
    spherePartitionDegree = saved;
}

}  // namespace
