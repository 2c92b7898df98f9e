// Connected face groups: the groups are numbered over the welded neighbour
// table, and one variant hands back the neighbour build's sorted copy.
#include "mesh/face_groups.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mesh/face_topology.h"
#include "mesh/mesh_sort.h"

namespace {

// The labelling over the welded neighbour table of computeFaceNeighboursWelded
// (already built); the labels go into the group words.
void labelOverNeighbours(MeshObject* object)
{
    const int count = object->faceCount;
    std::vector<int32_t> label(static_cast<size_t>(count), 0);
    std::vector<int> stack;
    int32_t group = 1;
    for (int lowest = 0; lowest < count; lowest++) {
        if (label[static_cast<size_t>(lowest)] != 0) continue;
        label[static_cast<size_t>(lowest)] = group;
        stack.push_back(lowest);
        while (!stack.empty()) {
            const int f = stack.back();
            stack.pop_back();
            for (int e = 0; e < 3; e++) {
                const int n = object->faces[f].neighbour[e];
                if (n < 0 || n >= count || label[static_cast<size_t>(n)] != 0) continue;
                label[static_cast<size_t>(n)] = group;
                stack.push_back(n);
            }
        }
        group++;
    }
    for (int f = 0; f < count; f++) object->faces[f].group = label[static_cast<size_t>(f)];
}

}  // namespace

void labelFaceGroups(MeshObject* object)
{
    if (!object || object->faceCount <= 0 || !object->faces) return;
    computeFaceNeighboursWelded(object);
    labelOverNeighbours(object);
}

MeshObject* labelFaceGroupsWithSortedCopy(MeshObject* object)
{
    if (!object) return nullptr;
    MeshObject* copy = nullptr;
    if (object->faceCount > 0 && object->faces) {
        copy = computeFaceNeighboursWeldedWithCopy(object);
        labelOverNeighbours(object);
    }
    if (!copy) {
        copy = MeshObject_duplicate(object);
        if (copy) sortVerticesAlongLongestAxis(copy);
        return copy;
    }
    // The neighbour build's copy, sorted already, holds each face's index in
    // its group word: the face takes the object's words that the build and
    // the labels wrote after the copy was made.
    for (int k = 0; k < copy->faceCount; k++) {
        MeshFace& face = copy->faces[k];
        const int32_t i = face.group;
        if (i < 0 || i >= object->faceCount) continue;
        std::memcpy(face.cornerUV, object->faces[i].cornerUV, sizeof face.cornerUV);  // the neighbour words
        face.group = object->faces[i].group;
    }
    return copy;
}
