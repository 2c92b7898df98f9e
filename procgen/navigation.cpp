// Navigation-mesh and point-graph path searches.
#include "procgen/navigation.h"

#include <cmath>

// Answers which way to go next, on a mesh or on a graph of points. The mesh searches recurse over
// neighbour links, mark faces through their tags and leave their result in navSearch, so
// resetNavSearch has to run before each one; navMeshNextStep does this itself. The graph side
// collects points and links, and astarSolve maps two positions to their nearest points and lets
// solvePointPath try the routes between them. That result stays in the graph's nextPoint.
NavSearchResult navSearch = {-1, 0, kNavStartDistance};
PointGraph astarGraph = {{}, {}, -1, 0};

namespace {

// Compared with a product that grows with edge length, so it is not a plain distance: with a unit
// normal and an edge of length 10, a point may lie 0.0001 outside.
constexpr float kOverFaceTolerance = -0.001f;

bool validFace(const MeshObject* mesh, int face) { return mesh && face >= 0 && face < mesh->faceCount && mesh->faces; }

Vector3 centroid(const MeshObject* mesh, int face)
{
    const MeshFace& f = mesh->faces[face];
    Vector3 c{0, 0, 0};
    for (int k = 0; k < 3; k++) {
        const int v = f.v[k];
        if (v < 0 || v >= mesh->vertexCount) continue;
        const Vector3 w = mesh->vertices[v].world;
        c.x += w.x, c.y += w.y, c.z += w.z;
    }
    return Vector3{c.x / 3.0f, c.y / 3.0f, c.z / 3.0f};
}

float distance(Vector3 a, Vector3 b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Turns a missing or out-of-range link into -1, so that callers need one test.
int neighbour(const MeshObject* mesh, int face, int slot)
{
    const int n = mesh->faces[face].neighbour[slot];
    return validFace(mesh, n) ? n : -1;
}

// Both searches; `toward` makes an improved distance at the depth limit count
// as a success.
bool findStep(int d, int max, int f, int t, MeshObject* mesh, bool toward)
{
    if (!validFace(mesh, f) || !validFace(mesh, t)) return false;
    MeshFace& face = mesh->faces[f];
    if (d < max) {
        // A tagged face is not entered again, which keeps loops in the mesh from repeating work.
        // Tags left over from an earlier search would block this one.
        if (face.tag != 0) return false;
        face.tag = 1;
        if (f == t) {
            if (d == 0) navSearch.foundAtStart = 1;
            return true;
        }
        if (d > 0) {
            bool any = false;
            // The loop goes on after a success, because in the toward mode a later branch may
            // still come closer.
            for (int s = 0; s < 3; s++) {
                const int n = neighbour(mesh, f, s);
                if (n >= 0 && findStep(d + 1, max, n, t, mesh, toward)) any = true;
            }
            return any;
        }
        // The start face records the slot, and a later success overwrites an earlier one. In the
        // toward mode, if slot 0 gets to distance 50, slot 1 to 40 and slot 2 to 45, slot 2 does
        // not count and firstStep is 1.
        for (int s = 0; s < 3; s++) {
            const int n = neighbour(mesh, f, s);
            if (n >= 0 && findStep(d + 1, max, n, t, mesh, toward)) navSearch.firstStep = s;
        }
        // Found steps are reported through navSearch.firstStep, not through this return value.
        return false;
    }
    // At the depth limit the target is recognised before the tag is tested, so it counts even when
    // it is already marked.
    if (f == t) {
        if (d == 0) navSearch.foundAtStart = 1;
        return true;
    }
    if (face.tag != 0) return false;
    face.tag = 1;
    const float dist = distance(centroid(mesh, f), centroid(mesh, t));
    // bestDistance is shared by the whole search, so a branch succeeds only by matching or beating
    // all earlier ones. Both modes lower it, which is why it is reset between them.
    if (dist <= navSearch.bestDistance) {
        navSearch.bestDistance = dist;
        return toward;
    }
    return false;
}

// Indexes without a check; registerPathLink admits only existing points, and clearPointGraph drops
// points and links together.
float linkLength(const PointGraph* g, const PointLink& link)
{
    return distance(g->points[size_t(link.a)], g->points[size_t(link.b)]);
}

}  // namespace

void resetNavSearch(MeshObject* mesh)
{
    navSearch = NavSearchResult{-1, 0, kNavStartDistance};
    for (int f = 0; mesh && f < mesh->faceCount; f++) mesh->faces[f].tag = 0;
}

// Reads the stored world positions and normal, which must be up to date. Height along the normal
// cancels out, so a point far above or below the face passes too.
bool isPointOverFace(const MeshObject* mesh, int face, Vector3 p)
{
    if (!validFace(mesh, face)) return false;
    const MeshFace& f = mesh->faces[face];
    Vector3 v[3];
    for (int k = 0; k < 3; k++) {
        if (f.v[k] < 0 || f.v[k] >= mesh->vertexCount) return false;
        v[k] = mesh->vertices[f.v[k]].world;
    }
    const Vector3 n = f.worldNormal;
    for (int k = 0; k < 3; k++) {
        const Vector3 a = v[k], b = v[(k + 1) % 3];
        const Vector3 pa{p.x - a.x, p.y - a.y, p.z - a.z}, e{b.x - a.x, b.y - a.y, b.z - a.z};
        // With a = (0,0,0), b = (1,0,0), third corner (0,0,1) and normal (0,1,0), the point
        // (0.25,0,0.25) gives c.y = 0.25 and is inside for this edge.
        const Vector3 c{pa.y * e.z - pa.z * e.y, pa.z * e.x - pa.x * e.z, pa.x * e.y - pa.y * e.x};
        if (c.x * n.x + c.y * n.y + c.z * n.z < kOverFaceTolerance) return false;
    }
    return true;
}

bool navMeshFindStepToFace(int depth, int maxDepth, int face, int target, MeshObject* mesh)
{
    return findStep(depth, maxDepth, face, target, mesh, false);
}

bool navMeshFindStepTowardFace(int depth, int maxDepth, int face, int target, MeshObject* mesh)
{
    return findStep(depth, maxDepth, face, target, mesh, true);
}

int navMeshNextStep(MeshObject* mesh, int face, int target, int maxDepth)
{
    if (!validFace(mesh, face) || !validFace(mesh, target)) return -1;
    resetNavSearch(mesh);
    navMeshFindStepToFace(0, maxDepth, face, target, mesh);
    // A start on the target also leaves firstStep at -1, but sets foundAtStart and needs no second
    // search. Callers can tell the two cases of -1 apart by that flag.
    if (navSearch.firstStep < 0 && !navSearch.foundAtStart) {
        resetNavSearch(mesh);
        navMeshFindStepTowardFace(0, maxDepth, face, target, mesh);
    }
    return navSearch.firstStep;
}

int registerPathPoint(PointGraph* g, Vector3 p)
{
    if (!g) return -1;
    g->points.push_back(p);
    return int(g->points.size()) - 1;
}

// A link can be walked both ways, as the solver accepts either end as the current point.
int registerPathLink(PointGraph* g, int a, int b)
{
    if (!g || a < 0 || b < 0 || a >= int(g->points.size()) || b >= int(g->points.size())) return -1;
    g->links.push_back(PointLink{a, b});
    return int(g->links.size()) - 1;
}

void clearPointGraph(PointGraph* g)
{
    if (!g) return;
    g->points.clear();
    g->links.clear();
    g->nextPoint = -1;
}

// Returns dist plus the cheapest rest of the way. With links 0-1 and 1-2 of length 1 and 0-2 of
// length 3, going from 0 to 2 gives 2 and nextPoint 1.
float solvePointPath(PointGraph* g, int depth, int c, const std::vector<int32_t>& available, int start, int target,
                     float dist)
{
    if (depth == 0) {
        g->nextPoint = -1;
        g->visits = 0;
    }
    g->visits++;
    // visits counts over the whole solve. Past the limit new calls fail at once, while the calls
    // already open still return their best find.
    if (depth >= kPointPathMaxDepth || g->visits > kPointPathMaxVisits) return -1.0f;
    if (c == target) return dist;
    float best = -1.0f;
    int bestNext = -1;
    std::vector<int32_t> rest;
    for (size_t i = 0; i < available.size(); i++) {
        const int32_t l = available[i];
        if (l < 0 || l >= int32_t(g->links.size())) continue;
        const PointLink& link = g->links[size_t(l)];
        int e;
        if (link.a == c) e = link.b;
        else if (link.b == c) e = link.a;
        else continue;
        // Each branch gets its own list without the link just used, so no route repeats a link and
        // the recursion ends.
        rest.assign(available.begin(), available.end());
        rest.erase(rest.begin() + long(i));
        const float r = solvePointPath(g, depth + 1, e, rest, start, target, dist + linkLength(g, link));
        // The strict comparison keeps the earlier link on a tie; a negative r means no route.
        if (r >= 0.0f && (best < 0.0f || r < best)) {
            best = r;
            bestNext = e;
        }
    }
    if (depth == 0) g->nextPoint = bestNext;
    return best;
}

// When both positions are nearest to the same point, the solver returns at once and the result is
// -1.
int astarSolve(PointGraph* g, Vector3 start, Vector3 destination)
{
    if (!g || g->points.empty()) return -1;
    auto nearest = [&](Vector3 p) {
        int best = -1;
        float bestDistance = 0.0f;
        for (size_t i = 0; i < g->points.size(); i++) {
            const float d = distance(g->points[i], p);
            if (best < 0 || d < bestDistance) {
                best = int(i);
                bestDistance = d;
            }
        }
        return best;
    };
    const int from = nearest(start), to = nearest(destination);
    if (from < 0 || to < 0) return -1;
    std::vector<int32_t> all(g->links.size());
    for (size_t i = 0; i < all.size(); i++) all[i] = int32_t(i);
    solvePointPath(g, 0, from, all, from, to, 0.0f);
    return g->nextPoint;
}
