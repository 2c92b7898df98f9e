// Independent geometry checks of the mesh tests: closedness over positions
// (vertices at one position count as one), the enclosed volume by the
// divergence theorem, and the centroid.
#pragma once

#include <cmath>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "mesh/mesh_object.h"

namespace meshtest {

// Position classes: vertices closer than 1e-4 on every axis share a class.
inline std::vector<int> positionClasses(const MeshObject* object)
{
    std::vector<int> cls(object->vertexCount, -1);
    int next = 0;
    for (int i = 0; i < object->vertexCount; i++) {
        if (cls[i] >= 0) continue;
        cls[i] = next;
        for (int j = i + 1; j < object->vertexCount; j++) {
            const Vector3& p = object->vertices[i].pos;
            const Vector3& q = object->vertices[j].pos;
            if (std::fabs(p.x - q.x) < 1e-4f && std::fabs(p.y - q.y) < 1e-4f && std::fabs(p.z - q.z) < 1e-4f) {
                cls[j] = next;
            }
        }
        next++;
    }
    return cls;
}

// Closed: after merging coincident positions and dropping faces with two
// corners in one class (zero-area slivers), every directed edge appears
// exactly once and its reverse exactly once.
inline bool isClosedByPosition(const MeshObject* object)
{
    std::vector<int> cls = positionClasses(object);
    std::map<std::pair<int, int>, int> directed;
    for (int f = 0; f < object->faceCount; f++) {
        const int32_t* v = object->faces[f].v;
        int a = cls[v[0]], b = cls[v[1]], c = cls[v[2]];
        if (a == b || b == c || c == a) continue;
        directed[{a, b}]++;
        directed[{b, c}]++;
        directed[{c, a}]++;
    }
    if (directed.empty()) return false;
    for (const auto& [edge, count] : directed) {
        if (count != 1) return false;
        auto reverse = directed.find({edge.second, edge.first});
        if (reverse == directed.end() || reverse->second != 1) return false;
    }
    return true;
}

// Closed over vertex indices (a welded mesh): every directed edge appears
// exactly once and its reverse exactly once.
inline bool isClosedByIndex(const MeshObject* object)
{
    std::map<std::pair<int, int>, int> directed;
    for (int f = 0; f < object->faceCount; f++)
        for (int k = 0; k < 3; k++) directed[{object->faces[f].v[k], object->faces[f].v[(k + 1) % 3]}]++;
    if (directed.empty()) return false;
    for (const auto& [edge, count] : directed) {
        if (count != 1) return false;
        auto reverse = directed.find({edge.second, edge.first});
        if (reverse == directed.end() || reverse->second != 1) return false;
    }
    return true;
}

// Signed volume, positive when the faces are wound outward by the engine's
// rule (normal along (c - a) x (b - a)).
inline double signedVolume(const MeshObject* object)
{
    double sum = 0.0;
    for (int f = 0; f < object->faceCount; f++) {
        const Vector3& a = object->vertices[object->faces[f].v[0]].pos;
        const Vector3& b = object->vertices[object->faces[f].v[1]].pos;
        const Vector3& c = object->vertices[object->faces[f].v[2]].pos;
        // a . (c x b)
        double cx = double(c.y) * b.z - double(c.z) * b.y;
        double cy = double(c.z) * b.x - double(c.x) * b.z;
        double cz = double(c.x) * b.y - double(c.y) * b.x;
        sum += a.x * cx + a.y * cy + a.z * cz;
    }
    return sum / 6.0;
}

// Total area of the faces (local positions).
inline double surfaceArea(const MeshObject* object)
{
    double sum = 0.0;
    for (int f = 0; f < object->faceCount; f++) {
        const Vector3& a = object->vertices[object->faces[f].v[0]].pos;
        const Vector3& b = object->vertices[object->faces[f].v[1]].pos;
        const Vector3& c = object->vertices[object->faces[f].v[2]].pos;
        const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
        const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
        sum += 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
    }
    return sum;
}

inline Vector3 vertexCentroid(const MeshObject* object)
{
    double x = 0, y = 0, z = 0;
    for (int i = 0; i < object->vertexCount; i++) {
        x += object->vertices[i].pos.x;
        y += object->vertices[i].pos.y;
        z += object->vertices[i].pos.z;
    }
    double n = object->vertexCount > 0 ? object->vertexCount : 1;
    return {float(x / n), float(y / n), float(z / n)};
}

// Area of a regular n-gon of circumradius r.
inline double polygonArea(double r, int n) { return 0.5 * n * r * r * std::sin(2.0 * M_PI / n); }

}  // namespace meshtest
