// Contact-slot marks: each slot keeps its own choice of faces and cells.
#include "physics/contact_marks.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../mesh/mesh_fixtures.h"
#include "base/matrix4.h"
#include "mesh/mesh_placement.h"
#include "mesh/prop_body.h"
#include "physics/collision_instance.h"

namespace {

using meshtest::ObjectPtr;

// A 4 x 4 grid of unit squares in y = 0, world = local, faces prepared.
ObjectPtr preparedGrid()
{
    ObjectPtr grid = meshtest::flatGrid(4);
    computeObjectWorldVertices(grid.get());
    prepareCollisionFaces(grid.get());
    return grid;
}

std::vector<int> marked(const MeshObject* mesh, int slot)
{
    std::vector<int> faces;
    for (int f = 0; f < mesh->faceCount; f++) {
        if (mesh->faces[f].contactMarks[slot]) faces.push_back(f);
    }
    return faces;
}

TEST(ContactMarks, TwoSlotsMarkTheSameFacesIndependently)
{
    ObjectPtr mesh = preparedGrid();
    // Slot 0 reaches the two faces of the first square only, slot 1 the two of the last.
    EXPECT_EQ(markFacesNearSphere(mesh.get(), nullptr, {0.5f, 0.0f, 0.5f}, 0.1f, 0), 2);
    EXPECT_EQ(markFacesNearSphere(mesh.get(), nullptr, {3.5f, 0.0f, 3.5f}, 0.1f, 1), 2);
    EXPECT_EQ(marked(mesh.get(), 0), (std::vector<int>{0, 1}));
    EXPECT_EQ(marked(mesh.get(), 1), (std::vector<int>{30, 31}));
    // Slot 3 marks the same first square as slot 0; clearing it again (a
    // sphere far away) leaves slot 0's marks of those faces as they were.
    EXPECT_EQ(markFacesNearSphere(mesh.get(), nullptr, {0.5f, 0.0f, 0.5f}, 0.1f, 3), 2);
    EXPECT_EQ(marked(mesh.get(), 3), (std::vector<int>{0, 1}));
    EXPECT_EQ(markFacesNearSphere(mesh.get(), nullptr, {50.0f, 0.0f, 50.0f}, 0.1f, 3), 0);
    EXPECT_TRUE(marked(mesh.get(), 3).empty());
    EXPECT_EQ(marked(mesh.get(), 0), (std::vector<int>{0, 1}));
    EXPECT_EQ(marked(mesh.get(), 1), (std::vector<int>{30, 31}));
    // A large sphere on slot 2 takes every face without touching the others.
    EXPECT_EQ(markFacesNearSphere(mesh.get(), nullptr, {2.0f, 0.0f, 2.0f}, 10.0f, 2), 32);
    EXPECT_EQ(marked(mesh.get(), 0), (std::vector<int>{0, 1}));
}

TEST(ContactMarks, SlotsOutsideZeroToThreeMarkNothing)
{
    ObjectPtr mesh = preparedGrid();
    markFacesNearSphere(mesh.get(), nullptr, {0.5f, 0.0f, 0.5f}, 0.1f, 0);
    for (int slot : {-1, 4, 7, 31, 63}) {
        EXPECT_EQ(markFacesNearSphere(mesh.get(), nullptr, {2.0f, 0.0f, 2.0f}, 10.0f, slot), 0);
    }
    EXPECT_EQ(marked(mesh.get(), 0), (std::vector<int>{0, 1}));
    for (int slot = 1; slot < kContactSlots; slot++) EXPECT_TRUE(marked(mesh.get(), slot).empty());
    // The bytes after the marks are untouched by every slot.
    EXPECT_EQ(mesh->faces[0].scratch, 0);
}

TEST(ContactMarks, GridCellsNarrowTheFacesPerSlot)
{
    ObjectPtr mesh = preparedGrid();
    std::unique_ptr<PropSphereGrid> grid(buildPropSphereGrid(mesh.get(), 4));
    ASSERT_EQ(grid->nx, 4);
    ASSERT_EQ(grid->nz, 4);
    ASSERT_EQ(grid->ny, 1);
    Matrix4 identity;
    mat4Identity(&identity);
    // Cells of radius 2 (centres one unit apart): the sphere of radius 0.25
    // at the first cell's centre marks that cell alone on slot 1.
    EXPECT_EQ(markSphereGridCellsNear(grid.get(), &identity, {0.5f, 0.0f, 0.5f}, 0.25f, 1), 1);
    EXPECT_EQ(grid->cells[0].marks[1], 1);
    EXPECT_EQ(markSphereGridCellsNear(grid.get(), &identity, {3.5f, 0.0f, 3.5f}, 0.25f, 2), 1);
    EXPECT_EQ(grid->cells[3 + 16 * 3].marks[2], 1);
    EXPECT_EQ(grid->cells[0].marks[2], 0);
    EXPECT_EQ(grid->cells[0].marks[1], 1);  // slot 2 left slot 1's cell alone
    // With the grid, slot 1 keeps only the faces with a vertex in the first
    // cell, even for a sphere that reaches every face.
    std::vector<int> inFirstCell;
    for (int f = 0; f < mesh->faceCount; f++) {
        const MeshFace& face = mesh->faces[f];
        bool in = false;
        for (int k : face.v) in = in || mesh->vertices[k].work == 0;
        if (in) inFirstCell.push_back(f);
    }
    ASSERT_GT(inFirstCell.size(), 2u);
    ASSERT_LT(inFirstCell.size(), 32u);
    EXPECT_EQ(markFacesNearSphere(mesh.get(), grid.get(), {2.0f, 0.0f, 2.0f}, 10.0f, 1),
              static_cast<int>(inFirstCell.size()));
    EXPECT_EQ(marked(mesh.get(), 1), inFirstCell);
    EXPECT_EQ(markFacesNearSphere(mesh.get(), grid.get(), {2.0f, 0.0f, 2.0f}, 10.0f, 2), 2);
    EXPECT_EQ(marked(mesh.get(), 2), (std::vector<int>{30, 31}));
    clearSphereGridMarks(grid.get(), 1);
    EXPECT_EQ(grid->cells[0].marks[1], 0);
    EXPECT_EQ(grid->cells[3 + 16 * 3].marks[2], 1);
    clearSphereGridMarks(grid.get(), 9);  // nothing
    EXPECT_EQ(markSphereGridCellsNear(grid.get(), &identity, {0.5f, 0.0f, 0.5f}, 0.25f, 4), 0);
}

}  // namespace
