// The textures and bump maps sections of a scene package.
#pragma once

#include <cstdint>

struct PackageHeader;
struct PackageSource;
struct SceneContext;

// Reads the textures section (texturesFormat above 0) into the scene's
// colour slots. Raw pixels: each entry's pixels are kept in its slot (and,
// with a render device, uploaded with their tone-curve copy). Image files:
// the chosen stored image file (main or detail) is kept, nothing decoded.
// Slot numbers outside 0 to 447 and entries too large for their source are
// consumed and dropped. Flag 0x10000 consumes every entry and keeps none.
// Returns the entries kept, -1 when the section is absent.
int readTexturesSection(SceneContext* scene, PackageSource* source, const PackageHeader& h, uint32_t flags,
                        bool* sourceEnded);

// Reads the bump maps section (bumpMapsFormat above 0) into the bump slots:
// height maps or stored image files; stored images of bump maps below 32 x
// 32 are dropped. The same rules as the textures for bad entries and 0x10000.
int readBumpMapsSection(SceneContext* scene, PackageSource* source, const PackageHeader& h, uint32_t flags,
                        bool* sourceEnded);

// Whether the last bump maps section read a stored bump image (the bump
// preparation decodes them then).
bool lastLoadReadStoredBumpImages(const SceneContext* scene);
