// The image loading natives' worker threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Waits until every texture and bump slot load the scripts started has
// stored its image (or dropped it): before a scene's slots go away, and in
// tests that read a load's result.
void waitImageLoads();

// The bytes of a named file: the package's stored copy, else the disk file
// (an absolute path as it is, another behind the package folder). False for
// an empty name, a file found nowhere or an empty one.
bool readSceneFileBytes(const std::string& name, std::vector<uint8_t>& out);
