// The vegetals section.
#include "package/package_vegetals.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "assets/block_stream.h"
#include "base/memory_stream.h"
#include "package/package_header.h"
#include "package/package_inflate.h"
#include "package/package_items.h"
#include "package/package_log.h"
#include "package/package_reader.h"
#include "scene/scene_context.h"
#include "scene/texture_slot_release.h"

namespace {

// Decodes the stored vegetals, keeps a malloc'd description of each in the scene and, when
// generator routines are installed, builds two generator layers per vegetal. The section is loaded
// as one block and decoded completely before any generator is called. Routines are installed
// separately under a lock, and each load works on its own copy of them. A vegetal that matches an
// earlier one shares that one's geometry instead of generating its own.
std::mutex routinesLock;
VegetalRoutines routines{};
bool routinesSet = false;
std::atomic<bool> missingLogged{false};

// Gives 92 bytes for version 1, 96 for version 2 and 128 for version 3. It must agree with what
// readDescription consumes, since both the block bound and the count limit are computed from it.
uint64_t entryBytes(int version)
{
    // value 0, values 1 to 9, values 18 to 27, the position; version 2 adds
    // the variant, version 3 also values 10 to 17.
    uint64_t n = 4 + 9 * 4 + 10 * 4 + 12;
    if (version >= 2) n += 4;
    if (version >= 3) n += 8 * 4;
    return n;
}

// Drops the fraction toward zero, so -7.9 gives -7. The range test comes first because converting
// an out-of-range float to int32_t is undefined; NaN fails both comparisons and gives 0.
int32_t truncated(float f)
{
    if (!(f > -2147483648.0f && f < 2147483648.0f)) return 0;  // NaN or outside i32
    return int32_t(f);
}

// The reads follow the stored order, which differs from the struct's: values 10 to 17 come before
// the textures. Fields a version lacks stay zero, except value10.
VegetalDescription readDescription(PackageItems& in, int version)
{
    VegetalDescription d{};
    d.kind = in.i32();
    for (float& p : d.parameters) p = in.f32();
    if (version >= 3) {
        d.value10 = float(truncated(in.f32()));
        for (float& v : d.values11to17) v = in.f32();
    } else {
        d.value10 = float(d.kind);
    }
    for (int32_t& t : d.textures) t = in.i32();
    d.position = in.vec3();
    if (version >= 2) d.variant = in.i32();
    return d;
}

}  // namespace

// parameters[0] holds value 1, so every index is one below its value number. Value 9 is left out
// and reaches the generator as a separate argument.
PlantParameters plantParametersOf(const VegetalDescription& d)
{
    PlantParameters p{};
    p.species = d.kind;
    for (int i = 0; i < 5; i++) p.growth[i] = d.parameters[i];
    p.integers[0] = truncated(d.parameters[5]);
    p.integers[1] = truncated(d.parameters[6]);
    p.growth8 = d.parameters[7];
    p.value10 = d.value10;
    for (int i = 0; i < 6; i++) p.values11to16[i] = d.values11to17[i];
    p.value17 = d.values11to17[6];
    return p;
}

void setVegetalRoutines(const VegetalRoutines* r)
{
    std::lock_guard<std::mutex> hold(routinesLock);
    routinesSet = r != nullptr;
    routines = r ? *r : VegetalRoutines{};
    // A new installation, or a removal, lets the missing-generator line be logged once more.
    missingLogged.store(false);
    setVegetationGeneratorFree(routines.free);
}

void releaseVegetalDescriptions(SceneContext* scene)
{
    if (!scene) return;
    // Nulling each entry makes a second call harmless and lets a later load free the slot again
    // before refilling it.
    for (void*& d : scene->plantDescriptions) {
        std::free(d);
        d = nullptr;
    }
}

int64_t readVegetalsSection(SceneContext* scene, PackageSource* source, BlockReader* block, const PackageHeader& h,
                            uint32_t flags, bool* sourceEnded)
{
    const int version = h.vegetalsVersion;
    if (version == 0) return -1;
    PackageItems raw = PackageItems::ofSource(source);
    raw.ended = *sourceEnded;
    // The count and at most the scene's plants: the section uses no more.
    const uint64_t bound = 4 + uint64_t(kScenePlants) * entryBytes(std::min(version, 3));
    // For version 3 the bound is 4 + 8,192 * 128 = 1,048,580 bytes.
    loadSectionBlock(block, source, raw.remaining(), bound, "vegetals");
    if ((block->failed && raw.remaining() == 0) || block->refused) *sourceEnded = true;
    PackageItems in = PackageItems::ofBlock(block);
    const int64_t stored = in.i32();
    // Only what the block holds, and at most the scene's plants.
    const int64_t fits = int64_t(in.remaining() / entryBytes(std::min(version, 3)));
    // A negative count becomes 0, and a count beyond the data is cut: 200 bytes left in version 1
    // hold 200 / 92 = 2 vegetals. The return value is still the stored count, not this one.
    const int64_t n = std::clamp<int64_t>(stored, 0, std::min<int64_t>(fits, kScenePlants));
    std::vector<VegetalDescription> vegetals;
    vegetals.reserve(size_t(n));
    for (int64_t i = 0; i < n; i++) vegetals.push_back(readDescription(in, std::min(version, 3)));
    // The descriptions are decoded copies by now, so the block is no longer needed.
    freeDataBlock(block);

    VegetalRoutines r;
    bool haveRoutines;
    {
        // Copying under the lock lets the generator calls below run without holding it.
        std::lock_guard<std::mutex> hold(routinesLock);
        r = routines;
        haveRoutines = routinesSet && r.init;
    }
    // The check builds no plant (and leaves the one line to the load).
    const bool checking = packageLoadChecks();
    const bool build = !(flags & kLoadSecondaryScene) && haveRoutines && !checking;
    // The exchange stands last so that the flag is used up only when the line is really logged.
    if (!(flags & kLoadSecondaryScene) && !haveRoutines && n > 0 && !checking && !missingLogged.exchange(true))
        packageLog("Package load: no vegetation generator is installed; %lld vegetals are kept as descriptions\n",
                   static_cast<long long>(n));
    // Version 3 counts the vegetals as they are built; the others take the count.
    scene->plantCount = version >= 3 ? 0 : int32_t(n);
    std::vector<PlantParameters> parameters(static_cast<size_t>(n));
    int generated = 0;
    for (int64_t i = 0; i < n; i++) {
        const VegetalDescription& d = vegetals[size_t(i)];
        // The slot may still hold a description from an earlier load. If malloc fails the slot
        // becomes null, but the plant is still built from the decoded copy.
        std::free(scene->plantDescriptions[i]);
        auto* kept = static_cast<VegetalDescription*>(std::malloc(sizeof(VegetalDescription)));
        if (kept) *kept = d;
        scene->plantDescriptions[i] = kept;
        parameters[size_t(i)] = plantParametersOf(d);
        if (!build) continue;
        const PlantParameters& p = parameters[size_t(i)];
        const float value9 = d.parameters[8];
        VegetationGenerator* g[2] = {r.init(scene->device), r.init(scene->device)};
        scene->plants[i][0] = g[0];
        scene->plants[i][1] = g[1];
        int match = -1;
        // There is no early exit, so the last matching vegetal wins. Only layer 0 is asked, and
        // the answer serves both layers.
        if (r.matches && g[0])
            for (int64_t j = 0; j < i; j++)
                if (r.matches(g[0], &p, value9, &parameters[size_t(j)], vegetals[size_t(j)].parameters[8]))
                    match = int(j);
        for (int layer = 0; layer < 2; layer++) {
            VegetationGenerator* gen = g[layer];
            if (!gen) continue;
            if (r.setParamsA) r.setParamsA(gen, d.textures);
            if (r.setParamsB) r.setParamsB(gen, d.textures + 5);
            if (version >= 2 && r.setVariant) r.setVariant(gen, d.variant);
            if (!scene->package.vegetationSwitch && r.clearInitFlag) r.clearInitFlag(gen);
            if (match < 0) {
                // Both layers get the same base, and only generated vegetals advance it. If the
                // second of three vegetals matches the first, the first gets base 0 and the third
                // gets base 3.
                if (r.generate) r.generate(gen, &p, value9, 3 * generated, layer);
            } else if (r.shareFrom) {
                r.shareFrom(gen, &p, scene->plants[match][layer]);
            }
            if (r.setPosition) r.setPosition(gen, d.position);
        }
        if (match < 0) generated++;
        // Reached only when plants are built, so a version 3 load that keeps descriptions alone
        // leaves plantCount at 0, while versions 1 and 2 have set it to n.
        if (version >= 3) scene->plantCount = int32_t(i + 1);
    }
    if (raw.ended) *sourceEnded = true;
    return stored;
}
