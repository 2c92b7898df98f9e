// Small skeletons the physics and binding tests build: node i under
// parents[i] (-1: the root) at pivots[i], with one matrix per node.
#pragma once

#include <vector>

#include "mesh/bone_tree.h"

namespace meshtest {

inline BoneTree* makeBoneTree(const std::vector<int>& parents, const std::vector<Vector3>& pivots) {
    BoneTree* tree = newBoneTree();
    std::vector<BoneNode*> nodes(parents.size());
    for (size_t i = 0; i < parents.size(); i++) {
        nodes[i] = newBoneNode(parents[i] < 0 ? nullptr : nodes[parents[i]], int(i));
        nodes[i]->pivot = pivots[i];
        if (parents[i] < 0)
            tree->root = nodes[i];
        else
            addBoneChild(nodes[parents[i]], nodes[i]);
    }
    allocateTreeMatrices(tree, int(parents.size()));
    return tree;
}

}  // namespace meshtest
