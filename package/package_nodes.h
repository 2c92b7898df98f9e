// The node graphs section of a scene package: per listed world object a
// graph of up to 1,024 nodes, each with its pivot and up to 128 children.
#pragma once

#include <cstdint>

struct PackageHeader;
struct PackageSource;
struct SceneContext;

constexpr int kNodeGraphMaxNodes = 1024;
constexpr int kNodeGraphMaxChildren = 128;

// Reads the section (nodeGraphsPresent nonzero) into the scene's
// worldNodeGraphs and worldNodeCounts. Entries naming a world object outside
// the scene's, nodes past 1,024 and child numbers outside the graph are
// consumed and dropped; a child named twice is attached once. Returns the
// graphs kept, -1 when the section is absent.
int readNodeGraphsSection(SceneContext* scene, PackageSource* source, const PackageHeader& h, bool* sourceEnded);

// Frees world object wo's graph (nothing without one), and every graph.
void releaseNodeGraph(SceneContext* scene, int wo);
void releaseNodeGraphs(SceneContext* scene);
