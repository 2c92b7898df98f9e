// Flat regions by normal and the contour vertices around them.
#include "mesh/flat_regions.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/math3d.h"
#include "mesh/face_topology.h"
#include "mesh/mesh_weld.h"

namespace {

// Equals the cosine of the angle between the faces only while both normals have unit length;
// nothing here normalizes them.
float normalDot(const MeshFace& a, const MeshFace& b)
{
    return a.normal.x * b.normal.x + a.normal.y * b.normal.y + a.normal.z * b.normal.z;
}

bool validNeighbour(const MeshObject* mesh, int h) { return h >= 0 && h < mesh->faceCount; }

}  // namespace

// `region` must be non-zero, because tag 0 means unassigned: with 0 the work list would keep
// refilling with the same faces. A seed that already has a tag keeps it.
void growFlatRegion(MeshObject* mesh, int seed, int region)
{
    if (seed < 0 || seed >= mesh->faceCount) return;
    if (mesh->faces[seed].tag == 0) mesh->faces[seed].tag = region;
    // The repeated sweeps reach exactly the faces connected to the region
    // through agreeing untagged neighbours, whatever the visiting order.
    std::vector<int> work;
    // Starts from every face already holding the region, not just the seed, so a repeated call
    // extends an existing region.
    for (int f = 0; f < mesh->faceCount; f++) {
        if (mesh->faces[f].tag == region) work.push_back(f);
    }
    while (!work.empty()) {
        const int f = work.back();
        work.pop_back();
        for (int e = 0; e < 3; e++) {
            const int h = mesh->faces[f].neighbour[e];
            if (!validNeighbour(mesh, h) || mesh->faces[h].tag != 0) continue;
            // The comparison is with the face just left, not the seed, so a region can follow a
            // gentle bend: steps of 10 degrees pass one after another, while a single step above
            // about 20 degrees stops it. Written negated so that a NaN dot also refuses.
            if (!(normalDot(mesh->faces[f], mesh->faces[h]) > 0.94f)) continue;
            mesh->faces[h].tag = region;
            work.push_back(h);
        }
    }
    // No normal or tag test here, so faces of earlier regions are taken over too. A neighbour with
    // a higher index is itself visited later in this loop and passes the region on; one with a
    // lower index is not.
    for (int f = 0; f < mesh->faceCount; f++) {
        if (mesh->faces[f].tag != region) continue;
        for (int e = 0; e < 3; e++) {
            const int h = mesh->faces[f].neighbour[e];
            if (validNeighbour(mesh, h)) mesh->faces[h].tag = region;
        }
    }
}

int markLargestFlatRegions(MeshObject* mesh)
{
    const int faces = mesh->faceCount;
    for (int f = 0; f < faces; f++) mesh->faces[f].tag = 0;
    int region = 1;
    for (int f = 0; f < faces; f++) {
        if (mesh->faces[f].tag != 0) continue;
        growFlatRegion(mesh, f, region);
        region++;
    }
    const int regions = region - 1;
    std::vector<int> count(static_cast<std::size_t>(regions), 0), number(static_cast<std::size_t>(regions));
    for (int r = 0; r < regions; r++) number[static_cast<std::size_t>(r)] = r + 1;
    // Counted only after all regions have grown, since a later region can take faces from an
    // earlier one and may even leave it with none.
    for (int f = 0; f < faces; f++) {
        const int t = mesh->faces[f].tag;
        if (t >= 1 && t <= regions) count[static_cast<std::size_t>(t - 1)]++;
    }
    // Exchange sort, largest first; equal counts keep their order of
    // comparison (the order decides which regions are chosen).
    for (int p = 0; p < regions; p++) {
        for (int q = p + 1; q < regions; q++) {
            if (count[static_cast<std::size_t>(p)] < count[static_cast<std::size_t>(q)]) {
                std::swap(count[static_cast<std::size_t>(p)], count[static_cast<std::size_t>(q)]);
                // Moves with its count, so number[p] still names the tag that count[p] belongs to.
                std::swap(number[static_cast<std::size_t>(p)], number[static_cast<std::size_t>(q)]);
            }
        }
    }
    std::vector<uint8_t> chosen(static_cast<std::size_t>(regions) + 1, 0);
    for (int k = 0; k < regions; k++) {
        chosen[static_cast<std::size_t>(number[static_cast<std::size_t>(k)])] = 1;
        const int next = k + 1 < regions ? count[static_cast<std::size_t>(k) + 1] : 0;
        // Each count is compared with the one before it, not with the largest. With 160 faces and
        // counts 90, 40, 20, 6, 4 the floor is 10: 40 and 20 pass both tests, 6 falls below the
        // floor, so three regions are chosen.
        if (4 * next < count[static_cast<std::size_t>(k)] || next < faces / 16) break;
    }
    for (int f = 0; f < faces; f++) {
        const int t = mesh->faces[f].tag;
        mesh->faces[f].select = (t >= 1 && t <= regions && chosen[static_cast<std::size_t>(t)]) ? 1 : 0;
    }
    return regions;
}

void selectContourVertices(MeshObject* object)
{
    if (!object || object->vertexCount <= 0 || !object->vertices) return;
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].mark = 0;
    if (object->faceCount <= 0 || !object->faces) return;
    // Each vertex carries its own index through the weld's sort and merge.
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].flag = i;
    MeshObject* welded = weldMesh(object, toleranceSmall, 100.0f);
    if (welded) {
        // Must precede the region search, which walks the neighbour words.
        computeFaceNeighbours(welded);
        markLargestFlatRegions(welded);
        std::vector<uint8_t> contour(static_cast<std::size_t>(welded->vertexCount), 0);
        for (int f = 0; f < welded->faceCount; f++) {
            if (welded->faces[f].select != 0) continue;
            // One face outside the chosen regions is enough, so vertices on the border of a flat
            // area count as contour.
            for (int c = 0; c < 3; c++) contour[static_cast<std::size_t>(welded->faces[f].v[c])] = 1;
        }
        // Where each recorded index lives in the object now.
        std::vector<int> at(static_cast<std::size_t>(object->vertexCount), -1);
        for (int i = 0; i < object->vertexCount; i++) {
            const int r = object->vertices[i].flag;
            if (r >= 0 && r < object->vertexCount) at[static_cast<std::size_t>(r)] = i;
        }
        for (int j = 0; j < welded->vertexCount; j++) {
            const int r = welded->vertices[j].flag;
            if (r < 0 || r >= object->vertexCount || at[static_cast<std::size_t>(r)] < 0) continue;
            object->vertices[at[static_cast<std::size_t>(r)]].mark = contour[static_cast<std::size_t>(j)];
        }
        deleteMeshObject(welded);
    }
    // Runs even when the weld returned null; whatever the flags held before the call is lost.
    for (int i = 0; i < object->vertexCount; i++) object->vertices[i].flag = 0;
}
