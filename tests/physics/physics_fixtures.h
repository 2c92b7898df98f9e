// Small environments for the physics tests: a heap environment with bodies
// the test owns.
#pragma once

#include <cstdlib>
#include <memory>
#include <vector>

#include "base/matrix4.h"
#include "mesh/box_tree.h"
#include "mesh/prop_body.h"
#include "physics/env_physic.h"
#include "physics/pair_tests.h"
#include "physics/prop_physics.h"

namespace physicstest {

struct EnvDeleter {
    void operator()(EnvPhysic* env) const
    {
        releaseEnvPhysic(env);
        destroyEnvPhysic(env);
    }
};
using EnvPtr = std::unique_ptr<EnvPhysic, EnvDeleter>;

inline EnvPtr makeEnv() { return EnvPtr(newEnvPhysic()); }

// The step's matrices of a body that stands at its position unturned.
inline void placeAt(PropBody* b, Vector3 p)
{
    b->position = p;
    mat4Identity(&b->stepWorldMatrix);
    mat4Identity(&b->stepRotationMatrix);
    b->stepWorldMatrix.m[12] = p.x;
    b->stepWorldMatrix.m[13] = p.y;
    b->stepWorldMatrix.m[14] = p.z;
}

// A box-tree node of the given kind with unit axes (the caller owns it,
// or the body whose tree it becomes).
inline BoxTreeNode* boxNode(unsigned char kind, Vector3 centre, Vector3 half)
{
    BoxTreeNode* n = new BoxTreeNode{};
    n->kind = kind;
    n->centre = centre;
    n->axis[0] = {1, 0, 0};
    n->axis[1] = {0, 1, 0};
    n->axis[2] = {0, 0, 1};
    n->halfExtent[0] = half.x;
    n->halfExtent[1] = half.y;
    n->halfExtent[2] = half.z;
    return n;
}

// Bodies that outlive the environment's pointers to them.
struct Bodies {
    std::vector<std::unique_ptr<PropBody>> owned;
    std::vector<std::unique_ptr<IntBuffer>> records;  // sphere-tree records: the body frees only their buffers
    ~Bodies()
    {
        for (auto& b : owned) PropBody_destroy(b.get());
    }
    PropBody* add(int16_t kind, Vector3 position = {0, 0, 0}, float radius = 1.0f)
    {
        owned.push_back(std::make_unique<PropBody>());
        PropBody* b = PropBody_construct(owned.back().get());
        b->shapeKind = kind;
        b->position = position;
        b->radius = radius;
        setPropMass(b, 1.0f);
        return b;
    }
    // A sphere-tree record of count nodes at the origin, radius 1, level 0,
    // without children.
    IntBuffer* record(int count)
    {
        auto* nodes = static_cast<SphereTreeNode*>(std::malloc(sizeof(SphereTreeNode) * count));
        for (int i = 0; i < count; i++) nodes[i] = SphereTreeNode{{0, 0, 0}, 1.0f, {-1, -1, -1}, 0};
        records.push_back(std::make_unique<IntBuffer>(IntBuffer{count, reinterpret_cast<int32_t*>(nodes)}));
        return records.back().get();
    }
};

// An environment and its bodies, each placed unturned and added in order;
// the tests read contact slot 0.
struct Scene {
    EnvPtr env = makeEnv();
    Bodies bodies;
    EnvContactList& list() { return env->contactLists[0]; }

    // Places the body at p and adds it to the environment.
    PropBody* enter(PropBody* b, Vector3 p)
    {
        placeAt(b, p);
        addPropToEnvDefault(env.get(), b);
        return b;
    }
    PropBody* sphere(Vector3 p, float r) { return enter(bodies.add(kShapeSphere, p, r), p); }
    // A cylinder of the given local axis, radius and length (along y, 1 and 2 by default).
    PropBody* cylinder(Vector3 p, Vector3 axis = {0, 1, 0}, float r = 1.0f, float length = 2.0f)
    {
        PropBody* b = bodies.add(kShapeCylinder, p, r);
        b->cylinderAxis = axis;
        b->cylinderLength = length;
        return enter(b, p);
    }
    PropBody* boxTree(Vector3 p, BoxTreeNode* root, float r = 2.0f)
    {
        PropBody* b = bodies.add(kShapeBoxTree, p, r);
        b->boxTree = root;
        return enter(b, p);
    }
};

}  // namespace physicstest
