// The extra data block of a scene package: kept by the scene, not interpreted.
#pragma once

#include <cstdint>

struct PackageHeader;
struct PackageSource;
struct SceneContext;

// Raw size, stored size, then a typed block (filter 2) of the stored size.
// Flag 0x10000 passes the block over. A raw size that the stored bytes
// cannot inflate to (or above 1 GiB) keeps nothing.
void readExtraBlock(SceneContext* scene, PackageSource* source, const PackageHeader& h, uint32_t flags,
                    bool* sourceEnded);
