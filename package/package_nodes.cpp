// The node graphs section.
#include "package/package_nodes.h"

#include <algorithm>

#include "mesh/bone_tree.h"
#include "package/package_header.h"
#include "package/package_items.h"
#include "scene/scene_context.h"

namespace {
// Reads node graphs, one entry per world object until the number -1, and frees them. Each graph is
// an array of nodes linked by child numbers within that array. The scene holds the array and its
// length side by side; release walks by that length, so the two must change together.
constexpr uint64_t kNodeBytes = 16;  // pivot and child count, before the children
}

void releaseNodeGraph(SceneContext* scene, int wo)
{
    if (!scene || wo < 0 || wo >= kSceneWorldObjects) return;
    BoneNode** graph = scene->worldNodeGraphs[wo];
    if (graph) {
        for (int k = 0; k < scene->worldNodeCounts[wo]; k++) deleteBoneNode(graph[k]);
        delete[] graph;
    }
    scene->worldNodeGraphs[wo] = nullptr;
    scene->worldNodeCounts[wo] = 0;
}

void releaseNodeGraphs(SceneContext* scene)
{
    if (!scene) return;
    // Walks the whole table rather than worldCount, so graphs past the current count are freed
    // too.
    for (int wo = 0; wo < kSceneWorldObjects; wo++)
        if (scene->worldNodeGraphs[wo] || scene->worldNodeCounts[wo]) releaseNodeGraph(scene, wo);
}

int readNodeGraphsSection(SceneContext* scene, PackageSource* source, const PackageHeader& h, bool* sourceEnded)
{
    if (!h.nodeGraphsPresent) return -1;
    PackageItems in = PackageItems::ofSource(source);
    in.ended = *sourceEnded;
    int kept = 0;
    while (!in.bad()) {
        int32_t wo = in.i32();
        if (in.bad() || wo == -1) break;
        int32_t m = in.i32();
        if (in.bad() || m < 1) continue;  // an empty entry: the number and m alone
        // Every node takes at least its pivot and child count: a count the
        // source cannot hold ends the section before anything is allocated.
        if (uint64_t(m) * kNodeBytes > in.remaining()) {
            in.exhaust();
            break;
        }
        const bool keep = wo >= 0 && wo < scene->worldCount && wo < kSceneWorldObjects;
        // With m = 1500 a kept object gets 1024 nodes; the other 476 are still read, to reach the
        // next entry. An object that is not kept gets none.
        const int n = keep ? std::min(m, kNodeGraphMaxNodes) : 0;
        BoneNode** graph = nullptr;
        if (n > 0) {
            graph = new BoneNode*[size_t(n)]();
            // All nodes exist before any children are read, since a child number may point to a
            // later node.
            for (int k = 0; k < n; k++) graph[k] = newBoneNode(nullptr, k);
        }
        for (int32_t k = 0; k < m && !in.bad(); k++) {
            Vector3 pivot = in.vec3();
            int32_t c = in.i32();
            if (in.bad()) break;
            // A negative count passes here and reads no children, as the loop below does not run.
            if (c > 0 && uint64_t(c) * 4 > in.remaining()) {
                in.exhaust();
                break;
            }
            BoneNode* node = k < n ? graph[k] : nullptr;
            if (node) node->pivot = pivot;
            for (int32_t j = 0; j < c; j++) {
                int32_t child = in.i32();
                if (in.bad()) break;
                // addBoneChild keeps a child once and stops at 128.
                if (node && child >= 0 && child < n && node->childCount < kNodeGraphMaxChildren)
                    addBoneChild(node, graph[child]);
            }
        }
        if (!graph) continue;
        // Frees the graph from an earlier load or an earlier entry for the same object, so the
        // last entry wins. This must come before the pointer and count are overwritten.
        releaseNodeGraph(scene, wo);
        scene->worldNodeGraphs[wo] = graph;
        scene->worldNodeCounts[wo] = int16_t(n);
        kept++;
    }
    if (in.ended) *sourceEnded = true;
    return kept;
}
