// Small vector helpers and the fourteen-point box numbering that the body
// pair tests share (box, sphere-box, cylinder and sphere-tree tests), and
// the checks every test makes of the bodies it is handed. Internal to the
// pair tests.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/math3d.h"
#include "mesh/box_tree.h"
#include "mesh/prop_body.h"
#include "physics/env_contacts.h"
#include "physics/env_physic.h"

namespace pairgeom {

inline Vector3 add(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vector3 sub(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vector3 scale(Vector3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float length(Vector3 a) { return std::sqrt(dot(a, a)); }
inline Vector3 cross(Vector3 a, Vector3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The unit vector along v; a zero vector stays zero.
inline Vector3 unit(Vector3 v)
{
    vec3Normalize(&v);
    return v;
}
// v / |v|, or the zero vector where that divides by zero (coincident points
// give a zero contact normal rather than a non-finite one).
inline Vector3 direction(Vector3 v)
{
    const float l = length(v);
    if (!(l > 0.0f) || !std::isfinite(l)) return {0.0f, 0.0f, 0.0f};
    return scale(v, 1.0f / l);
}

// Row vectors: p x M, with and without the translation.
inline Vector3 place(Vector3 p, const Matrix4& m)
{
    return {p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12], p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
            p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}
inline Vector3 turn(Vector3 p, const Matrix4& m)
{
    return {p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8], p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9],
            p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10]};
}

inline bool finite(Vector3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Signs along the three axes of the fourteen points: corners 0 to 7, then
// the face centres +Z, -Z, +X, -X, +Y, -Y.
inline constexpr signed char kPointSigns[14][3] = {{-1, 1, 1}, {1, 1, 1},   {1, -1, 1},   {-1, -1, 1}, {-1, 1, -1},
                                                   {1, 1, -1}, {1, -1, -1}, {-1, -1, -1}, {0, 0, 1},   {0, 0, -1},
                                                   {1, 0, 0},  {-1, 0, 0},  {0, 1, 0},    {0, -1, 0}};
// The twelve edges, then the three centre lines.
inline constexpr unsigned char kSegments[15][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {5, 6}, {6, 7},   {7, 4},  {4, 5},
                                                   {6, 2}, {5, 1}, {4, 0}, {7, 3}, {8, 9}, {10, 11}, {12, 13}};
// The six faces: corner cycle, outward axis and sign, the two tangent axes.
struct FaceRow {
    unsigned char corners[4];
    unsigned char axis;
    float sign;
    unsigned char tangents[2];
};
inline constexpr FaceRow kFaces[6] = {{{0, 1, 2, 3}, 2, 1.0f, {0, 1}},  {{3, 2, 6, 7}, 1, -1.0f, {0, 2}},
                                      {{0, 3, 7, 4}, 0, -1.0f, {1, 2}}, {{1, 0, 4, 5}, 1, 1.0f, {0, 2}},
                                      {{2, 1, 5, 6}, 0, 1.0f, {2, 1}},  {{4, 7, 6, 5}, 2, -1.0f, {0, 1}}};

// Appends a body contact (kind 2, depth 0). A full list refuses it; the
// tests count what they found, not what was stored, so their answer stays.
inline void appendContact(EnvPhysic* env, int32_t slot, Vector3 normal, Vector3 point, int32_t other)
{
    EnvContact* c = appendEnvContact(&env->contactLists[slot]);
    if (!c) return;
    c->normal = normal;
    c->point = point;
    c->kind = kContactBody;
    c->other = other;
}

// The body of number i, or null for a number outside the environment's bodies.
inline PropBody* bodyAt(EnvPhysic* env, int32_t i)
{
    if (!env || i < 0 || i >= env->bodyCount || i >= kEnvBodySlots) return nullptr;
    return env->bodies[i];
}

inline bool usableNode(const BoxTreeNode* node)
{
    return node && finite(node->centre) && std::isfinite(node->halfExtent[0]) && std::isfinite(node->halfExtent[1]) &&
           std::isfinite(node->halfExtent[2]);
}

// The walks never go deeper than this (a tree of that depth would hold far
// more boxes than any mesh has faces).
inline constexpr int kMaxWalkDepth = 64;

}  // namespace pairgeom
