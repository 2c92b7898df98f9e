// Contact-slot marks of faces and sphere-grid cells.
#include "physics/contact_marks.h"

#include "mesh/mesh_object.h"
#include "mesh/prop_body.h"

namespace {

float distanceSquared(const Vector3& a, const Vector3& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// Row vector times matrix: the translation sits in m[12] to m[14], and the fourth column is
// ignored, so there is no perspective divide.
Vector3 place(const Vector3& p, const Matrix4& m)
{
    return {p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12], p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
            p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}

// A cell number outside 0..63 counts as unmarked. The slot is not checked here, so callers must
// have validated it.
bool cellMarked(const PropSphereGrid* grid, int16_t cell, int slot)
{
    return cell >= 0 && cell < 64 && grid->cells[cell].marks[slot] != 0;
}

}  // namespace

void clearSphereGridMarks(PropSphereGrid* grid, int slot)
{
    if (!grid || !validContactSlot(slot)) return;
    for (PropSphereCell& cell : grid->cells) cell.marks[slot] = 0;
}

// Unused cells and cells beyond the grid's counts are skipped and keep their old mark;
// clearSphereGridMarks resets those too.
int32_t markSphereGridCellsNear(PropSphereGrid* grid, const Matrix4* placement, Vector3 centre, float radius, int slot)
{
    if (!grid || !placement || !validContactSlot(slot)) return 0;
    const float reach = 2.0f * radius;
    int32_t marked = 0;
    for (int k = 0; k < grid->nz && k < 4; k++) {
        for (int j = 0; j < grid->ny && j < 4; j++) {
            for (int i = 0; i < grid->nx && i < 4; i++) {
                // The strides stay 4 and 16 whatever the counts are: i=1, j=2, k=3 gives cell 1 +
                // 8 + 48 = 57.
                PropSphereCell& cell = grid->cells[i + 4 * j + 16 * k];
                if (!cell.used) continue;
                const bool near = reach * reach > distanceSquared(centre, place(cell.centre, *placement));
                cell.marks[slot] = near ? 1 : 0;
                marked += near ? 1 : 0;
            }
        }
    }
    return marked;
}

int32_t markFacesNearSphere(MeshObject* mesh, const PropSphereGrid* grid, Vector3 centre, float radius, int slot)
{
    if (!mesh || !validContactSlot(slot)) return 0;
    int32_t marked = 0;
    for (int f = 0; f < mesh->faceCount; f++) {
        MeshFace& face = mesh->faces[f];
        // Cleared before any test, so a face skipped below cannot keep a mark from an earlier
        // call.
        face.contactMarks[slot] = 0;
        bool usable = true;
        for (int k = 0; k < 3; k++) usable = usable && face.v[k] >= 0 && face.v[k] < mesh->vertexCount;
        if (!usable) continue;
        const MeshVertex* v[3] = {&mesh->vertices[face.v[0]], &mesh->vertices[face.v[1]], &mesh->vertices[face.v[2]]};
        const Vector3 middle = {(v[0]->world.x + v[1]->world.x + v[2]->world.x) / 3.0f,
                                (v[0]->world.y + v[1]->world.y + v[2]->world.y) / 3.0f,
                                (v[0]->world.z + v[1]->world.z + v[2]->world.z) / 3.0f};
        const float reach = radius + face.size;
        // The negated comparison also drops a NaN distance. The sign test is needed because
        // squaring hides it: a reach of -2 would otherwise accept distances below 2.
        if (!(distanceSquared(middle, centre) < reach * reach) || reach < 0.0f) continue;
        // One vertex in a marked cell is enough. The grid's marks for this slot must be set
        // beforehand; without a grid, distance alone decides.
        if (grid && !cellMarked(grid, v[0]->work, slot) && !cellMarked(grid, v[1]->work, slot) &&
            !cellMarked(grid, v[2]->work, slot))
            continue;
        face.contactMarks[slot] = 1;
        marked++;
    }
    return marked;
}
