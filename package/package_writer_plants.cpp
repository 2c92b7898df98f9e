// The package writer's plants section, layout 3: one block holding the
// plant count and, per plant, its description as the reader keeps it (the
// kind, values 1 to 9, value 10, values 11 to 17, the two groups of five
// texture numbers, the position and the variant), in the order the reader
// reads a layout-3 entry.
#include <algorithm>

#include "package/package_header.h"
#include "package/package_vegetals.h"
#include "package/package_writer.h"
#include "package/package_writer_parts.h"
#include "scene/scene_context.h"

namespace {

constexpr uint8_t kPlantsLayout = 3;

}  // namespace

int packagePlantCount(const SceneContext* scene)
{
    // A layout-3 load without a plant generator keeps the descriptions and
    // counts no plant; the descriptions are the plants all the same.
    int n = std::clamp(scene->plantCount, 0, kScenePlants);
    for (int p = kScenePlants - 1; p >= n; p--)
        if (scene->plantDescriptions[p]) return p + 1;
    return n;
}

void fillPlantHeaderFields(const SceneContext* scene, uint32_t options, PackageHeader* header)
{
    header->vegetalsVersion = !(options & kWriteNoObjects) && packagePlantCount(scene) > 0 ? kPlantsLayout : 0;
}

void writePlants(PackageSink& out, const SceneContext* scene, const PackageHeader& h, uint32_t options)
{
    if (h.vegetalsVersion == 0) return;
    static const VegetalDescription kNoDescription{};  // a plant whose description was not kept
    const int n = packagePlantCount(scene);
    PackageBytes block;
    block.i32(n);
    for (int p = 0; p < n; p++) {
        const auto* kept = static_cast<const VegetalDescription*>(scene->plantDescriptions[p]);
        const VegetalDescription& d = kept ? *kept : kNoDescription;
        block.i32(d.kind);
        for (float value : d.parameters) block.f32(value);
        block.f32(d.value10);
        for (float value : d.values11to17) block.f32(value);
        for (int32_t texture : d.textures) block.i32(texture);
        block.vec3(d.position);
        block.i32(d.variant);
    }
    if (!block.ok || !writePackageBlock(out, block, options)) out.ok = false;
}
