#include "mesh/face_groups.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mesh/face_topology.h"

void labelFaceGroups(MeshObject* object)
{
    if (!object || object->faceCount <= 0 || !object->faces) return;
    computeFaceNeighboursWelded(object);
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
