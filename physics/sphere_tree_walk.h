// The checked steps of every sphere-tree walk: a node's world centre and
// radius from the record (node numbers checked against its count, non-finite
// nodes refused) and a visit budget that ends cyclic or shared records.
// Internal to the collision tests.
#pragma once

#include <cmath>
#include <cstdint>

#include "mesh/prop_body.h"
#include "physics/pair_geometry.h"
#include "physics/pair_tests.h"

namespace pairgeom {

// A node's world centre and radius, with its record.
struct Part {
    const SphereTreeNode* node;
    Vector3 c;
    float r;
};

// The node visits a walk may still make.
struct Budget {
    int64_t left;
};

inline Budget budgetOf(const PropBody* body) { return {body && body->sphereTree ? body->sphereTree->count : 0}; }

inline bool partAt(const PropBody* body, int32_t k, Part* out, Budget* budget)
{
    if (!body || !finite(body->position) || budget->left <= 0) return false;
    budget->left--;
    const SphereTreeNode* nodes = sphereTreeNodes(body->sphereTree);
    if (!nodes || k < 0 || k >= body->sphereTree->count) return false;
    const SphereTreeNode& n = nodes[k];
    if (!finite(n.centre) || !std::isfinite(n.radius)) return false;
    *out = {&n, place(n.centre, body->stepWorldMatrix), n.radius};
    return true;
}

// Runs `walk` on each existing child of the node in order; 1 when any gave 1.
template <typename Walk>
int32_t anyChild(const PropBody* body, const SphereTreeNode* node, const Walk& walk)
{
    int32_t any = 0;
    for (const int16_t child : node->children) {
        if (child < 0 || child >= body->sphereTree->count) continue;
        if (walk(child) == 1) any = 1;
    }
    return any;
}

}  // namespace pairgeom
