// Way-point natives: the process-wide network of points and undirected
// links (the point graph of procgen/navigation.h), its refinement into short
// links, 64 banks that hold whole networks, the nearest point and the first
// step of the shortest route (an exhaustive search over link-disjoint walks).
//
// The network holds at most 512 points and 512 links: a registration past
// them, and a refinement that would pass them, is refused with -1. Point,
// link and bank numbers are checked (-1 for one outside its table).
#include <cmath>
#include <cstdint>
#include <vector>

#include "natives/native_bodies.h"
#include "natives/object_tables.h"
#include "procgen/navigation.h"

using namespace objectnatives;

namespace {

constexpr int kWayPointCapacity = 512;
constexpr int kWayLinkCapacity = 512;
constexpr int kWayBanks = 64;
// Points at this distance or farther are never the nearest; routes this
// long or longer are never found.
constexpr float kWayFarDistance = 1000000.0f;

struct WayBank {
    std::vector<Vector3> points;
    std::vector<PointLink> links;
};
WayBank wayBanks[kWayBanks];

PointGraph& graph() { return astarGraph; }

float distanceOf(Vector3 a, Vector3 b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The lowest-numbered point strictly nearest p within the far distance; -1
// when there is none.
int closestPoint(Vector3 p)
{
    int best = -1;
    float bestDistance = kWayFarDistance;
    const std::vector<Vector3>& points = graph().points;
    for (size_t i = 0; i < points.size(); i++) {
        const float d = distanceOf(points[i], p);
        if (d < bestDistance) {
            bestDistance = d;
            best = int(i);
        }
    }
    return best;
}

int registerPoint(Vector3 v)
{
    if (int(graph().points.size()) >= kWayPointCapacity) return -1;
    graph().points.push_back(v);
    return 0;
}

int32_t AstarRegisterPoint(ScriptVariable* p)
{
    return registerPoint(Vector3{p[0].floatValue, p[1].floatValue, p[2].floatValue});
}

int32_t AstarRegisterPointV(ScriptVariable* p)
{
    Vector3 v;
    if (!readVector(p, 0, &v)) return -1;
    return registerPoint(v);
}

// Links are kept whatever their ends (the search skips ends that name no
// point); only the table's capacity is checked.
int32_t AstarRegisterLink(ScriptVariable* p)
{
    if (int(graph().links.size()) >= kWayLinkCapacity) return -1;
    graph().links.push_back(PointLink{p[0].intValue, p[1].intValue});
    return 0;
}

int32_t AstarClearPoints(ScriptVariable*)
{
    graph().points.clear();
    return 0;
}

int32_t AstarClearLinks(ScriptVariable*)
{
    graph().links.clear();
    return 0;
}

int32_t AstarNbPoints(ScriptVariable*) { return int32_t(graph().points.size()); }
int32_t AstarNbLinks(ScriptVariable*) { return int32_t(graph().links.size()); }

int32_t AstarGetPoint(ScriptVariable* p)
{
    const int n = p[0].intValue;
    if (n < 0 || n >= int(graph().points.size())) return -1;
    return writeVector(p, 1, graph().points[size_t(n)]) ? 0 : -1;
}

const PointLink* linkAt(int n)
{
    if (n < 0 || n >= int(graph().links.size())) return nullptr;
    return &graph().links[size_t(n)];
}

int32_t AstarLinkA(ScriptVariable* p)
{
    const PointLink* l = linkAt(p[0].intValue);
    return l ? l->a : -1;
}

int32_t AstarLinkB(ScriptVariable* p)
{
    const PointLink* l = linkAt(p[0].intValue);
    return l ? l->b : -1;
}

int32_t AstarClosest(ScriptVariable* p)
{
    Vector3 v;
    if (!readVector(p, 0, &v)) return -1;
    return closestPoint(v);
}

bool isPoint(int n) { return n >= 0 && n < int(graph().points.size()); }

// Every link longer than the step is cut into floor(length / step) equal
// pieces, the step being the shortest link's length over the divisor. The
// new points follow the old ones; the new links keep the old links' order.
// Refused (-1, nothing changed) when the result would not fit the tables.
int normalizeLinks(float divisor)
{
    PointGraph& g = graph();
    float shortest = kWayFarDistance;
    for (const PointLink& l : g.links)
        if (isPoint(l.a) && isPoint(l.b))
            shortest = std::min(shortest, distanceOf(g.points[size_t(l.a)], g.points[size_t(l.b)]));
    if (g.links.empty() || !(divisor > 0.0f)) return 0;
    const float step = shortest / divisor;
    if (!(step > 0.0f)) return 0;  // two coincident linked points split nothing
    std::vector<Vector3> points = g.points;
    std::vector<PointLink> links;
    for (const PointLink& l : g.links) {
        if (!isPoint(l.a) || !isPoint(l.b)) {
            links.push_back(l);
            continue;
        }
        const Vector3 a = g.points[size_t(l.a)], b = g.points[size_t(l.b)];
        const float pieces = std::floor(distanceOf(a, b) / step);
        if (!(pieces > 1.0f)) {
            links.push_back(l);
            continue;
        }
        if (pieces > float(kWayPointCapacity + kWayLinkCapacity)) return -1;
        const int n = int(pieces);
        if (int(points.size()) + n - 1 > kWayPointCapacity || int(links.size()) + n > kWayLinkCapacity) return -1;
        const int first = int(points.size());
        for (int k = 1; k < n; k++) {
            const float t = float(k) / float(n);
            points.push_back(Vector3{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t});
        }
        links.push_back(PointLink{l.a, first});
        for (int k = 0; k < n - 2; k++) links.push_back(PointLink{first + k, first + k + 1});
        links.push_back(PointLink{first + n - 2, l.b});
    }
    if (int(links.size()) > kWayLinkCapacity) return -1;
    g.points.swap(points);
    g.links.swap(links);
    return 0;
}

int32_t AstarNormalize(ScriptVariable*) { return normalizeLinks(2.0f); }
// The divisor prm + 2 in 64 bits: INT_MAX + 2 does not wrap to a negative divisor.
int32_t AstarNormalizeCoef(ScriptVariable* p) { return normalizeLinks(float(int64_t(p[0].intValue) + 2)); }

// Banks hold their own copies: a pop gives back the network exactly as it
// was pushed, whatever happened to the network since.
int32_t AstarPushBank(ScriptVariable* p)
{
    const int b = p[0].intValue;
    if (b < 0 || b >= kWayBanks) return -1;
    wayBanks[b].points = graph().points;
    wayBanks[b].links = graph().links;
    return 0;
}

int32_t AstarPopBank(ScriptVariable* p)
{
    const int b = p[0].intValue;
    if (b < 0 || b >= kWayBanks) return -1;
    graph().points = wayBanks[b].points;
    graph().links = wayBanks[b].links;
    return 0;
}

int32_t AstarSolve(ScriptVariable* p)
{
    Vector3 start, dest;
    if (!readVector(p, 0, &start) || !readVector(p, 1, &dest)) return -1;
    const int from = closestPoint(start), to = closestPoint(dest);
    if (from < 0 || to < 0) return -1;
    PointGraph& g = graph();
    std::vector<int32_t> free(g.links.size());
    for (size_t i = 0; i < free.size(); i++) free[i] = int32_t(i);
    const float best = solvePointPath(&g, 0, from, free, from, to, 0.0f);
    if (!(best >= 0.0f) || best >= kWayFarDistance) return -1;
    return g.nextPoint;
}

const NativeBody kWayPointBodies[] = {
    {"int AstarRegisterPoint(float x,float y,float z)", AstarRegisterPoint, nullptr, nullptr},
    {"int AstarRegisterPointV(vector v)", AstarRegisterPointV, nullptr, nullptr},
    {"int AstarRegisterLink(int a,int b)", AstarRegisterLink, nullptr, nullptr},
    {"int AstarClearPoints()", AstarClearPoints, nullptr, nullptr},
    {"int AstarClearLinks()", AstarClearLinks, nullptr, nullptr},
    {"int AstarNbPoints()", AstarNbPoints, nullptr, nullptr},
    {"int AstarNbLinks()", AstarNbLinks, nullptr, nullptr},
    {"int AstarGetPoint(int n,vector v)", AstarGetPoint, nullptr, nullptr},
    {"int AstarLinkA(int n)", AstarLinkA, nullptr, nullptr},
    {"int AstarLinkB(int n)", AstarLinkB, nullptr, nullptr},
    {"int AstarClosest(vector p)", AstarClosest, nullptr, nullptr},
    {"int AstarNormalize()", AstarNormalize, nullptr, nullptr},
    {"int AstarNormalizeCoef(int prm)", AstarNormalizeCoef, nullptr, nullptr},
    {"int AstarPushBank(int bank)", AstarPushBank, nullptr, nullptr},
    {"int AstarPopBank(int bank)", AstarPopBank, nullptr, nullptr},
    {"int AstarSolve(vector start,vector dest)", AstarSolve, nullptr, nullptr},
};

}  // namespace

const NativeFamily wayPointNativeFamily = {"natives/way_points.cpp", kWayPointBodies,
                                           (int)(sizeof(kWayPointBodies) / sizeof(kWayPointBodies[0]))};
