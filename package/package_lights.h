// The lights section of a scene package (formats 1 to 5 and above).
#pragma once

#include <cstdint>

struct PackageHeader;
struct PackageSource;
struct SceneContext;

// Reads the light records into the scene's light copies (and, with a render
// device and without flag 0x2000, into the device's lights, each defined as
// a point light and switched off). Flag 0x20000 passes the records over.
// Records past the 1,024 lights are consumed and dropped. Returns the
// stored count, -1 when the section is absent.
int64_t readLightsSection(SceneContext* scene, PackageSource* source, const PackageHeader& h, uint32_t flags,
                          bool* sourceEnded);
