// The loaded-scene dump: a text listing of what a package load left in a
// scene (header fields by name, text, preview, scripts, settings, links,
// camera and colour values, stored files, average colours, point-cloud
// size). Tools print it and tests compare scenes through it.
#pragma once

#include <cstdio>

struct SceneContext;

void writeLoadedSceneDump(const SceneContext* scene, FILE* out);
