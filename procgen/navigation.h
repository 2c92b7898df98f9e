// Path services for scripted characters: whether a point stands over a face
// of a navigation mesh, the bounded depth-first searches that tell which
// neighbour of a face leads towards a target face, and the exhaustive search
// over the registered point graph behind AstarSolve.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math3d.h"
#include "mesh/mesh_object.h"

// The results of the face searches: the first step (-1 none, else the
// neighbour slot 0, 1 or 2 of the start face), the found-at-start flag and
// the best centroid distance (the caller sets it to 100000 before a search).
struct NavSearchResult {
    int32_t firstStep;
    int32_t foundAtStart;
    float bestDistance;
};
extern NavSearchResult navSearch;
constexpr float kNavStartDistance = 100000.0f;
// firstStep -1, foundAtStart 0, bestDistance 100000 and every face tag 0.
void resetNavSearch(MeshObject* mesh);

// The point is on the inner side of all three edges of the face, seen along
// its world normal (tolerance 0.001). False for a face outside the mesh.
bool isPointOverFace(const MeshObject* mesh, int face, Vector3 p);

// The recursive searches over the faces' neighbour links, face tags as
// visited marks; at depth 0 they set navSearch.firstStep.
bool navMeshFindStepToFace(int depth, int maxDepth, int face, int target, MeshObject* mesh);
bool navMeshFindStepTowardFace(int depth, int maxDepth, int face, int target, MeshObject* mesh);
// The two in the callers' order: the exact search, and when it gives no
// step the marks cleared and the search towards the closest face. The first
// step, or -1 (also for faces outside the mesh).
int navMeshNextStep(MeshObject* mesh, int face, int target, int maxDepth);

// The registered point graph.
struct PointLink {
    int32_t a, b;
};
struct PointGraph {
    std::vector<Vector3> points;
    std::vector<PointLink> links;
    int32_t nextPoint;  // the solver's result, -1 none
    int64_t visits;     // calls of the last solve
};
extern PointGraph astarGraph;
constexpr int kPointPathMaxDepth = 128;
constexpr int64_t kPointPathMaxVisits = 10000000;

// Returns the new point's or link's number; -1 for a link whose ends are not
// registered points.
int registerPathPoint(PointGraph* graph, Vector3 p);
int registerPathLink(PointGraph* graph, int a, int b);
void clearPointGraph(PointGraph* graph);

// The cheapest total distance from `current` to `target` over the available
// links, each used at most once (-1 when none); at depth 0 it sets the next
// point. Stops descending after 10,000,000 calls, keeping what it found.
float solvePointPath(PointGraph* graph, int depth, int current, const std::vector<int32_t>& available, int start,
                     int target, float distance);
// The point to head for next on the cheapest path between the registered
// points nearest to `start` and `destination`; -1 when there is none.
int astarSolve(PointGraph* graph, Vector3 start, Vector3 destination);
