// The lights section.
#include "package/package_lights.h"

#include <algorithm>

#include "package/package_header.h"
#include "package/package_items.h"
#include "package/package_reader.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"

namespace {

// Reads a stored count and that many light records, filling the scene's light table and, unless
// the secondary-scene flag is set, the render device's copy. The format fixes the record length;
// values a format lacks take defaults. Device lights are defined in a second pass, once the number
// kept is known. The source's ended state is carried in at the start and handed back at the end.
constexpr float kDefaultPenumbra = 0.042f;
constexpr float kFormat1Attenuation = 12.0f;

// Bytes of one record after its eight values.
int tailBytes(int format)
{
    if (format == 1 || format == 2) return 0;
    // Enabled and penumbra, four bytes each; format 5 adds the switch. These sizes must match the
    // reads in readLightsSection, whose length check relies on them.
    if (format == 4) return 8;
    if (format == 5) return 12;
    return 4;  // 3 and every value above 5
}

}  // namespace

int64_t readLightsSection(SceneContext* scene, PackageSource* source, const PackageHeader& h, uint32_t flags,
                          bool* sourceEnded)
{
    const int format = h.lightsFormat;
    if (format <= 0) return -1;
    PackageItems in = PackageItems::ofSource(source);
    in.ended = *sourceEnded;
    int64_t n = in.i32();
    // Position takes 12 bytes, range 4 and the four parameters 16, so a format 5 record is 32 + 12
    // = 44 bytes.
    const uint64_t recordBytes = 32 + uint64_t(tailBytes(format));
    RenderDevice* device = (flags & kLoadSecondaryScene) ? nullptr : scene->device;
    int kept = 0;
    for (int64_t k = 0; k < n && !in.bad(); k++) {
        if (recordBytes > in.remaining()) {
            in.exhaust();
            break;
        }
        Vector3 position = in.vec3();
        float range = in.f32();
        float params[4];
        for (float& p : params) p = in.f32();
        int32_t enabled = 1, lightSwitch = 1;
        float penumbra = kDefaultPenumbra;
        // Format 1 stores a fourth value too: it is read to stay aligned, then replaced.
        if (format == 1) params[3] = kFormat1Attenuation;
        if (format >= 3) enabled = in.i32();
        if (format == 4 || format == 5) penumbra = in.f32();
        if (format == 5) lightSwitch = in.i32();
        // Tested after the reads, so a dropped record is still consumed and the next one starts in
        // the right place.
        if (in.bad() || (flags & kLoadSkipLights) || k >= kSceneLights) continue;
        LightRecord& light = scene->lights[k];
        light = LightRecord{};
        light.position = position;
        light.colour[0] = params[0];
        light.colour[1] = params[1];
        light.colour[2] = params[2];
        light.attenuation = params[3];
        light.range = range;
        for (int i = 0; i < 3; i++) light.currentColour[i] = light.storedColour[i] = params[i];
        light.currentColour[3] = light.storedColour[3] = 1.0f;
        for (float& f : light.factors) f = 1.0f;
        light.enabled = enabled;
        light.on = lightSwitch;
        scene->interiorPenumbra[k] = penumbra;
        scene->lightMapSets[k] = lightSwitch;  // the set of the light's four shadow maps
        kept = int(k) + 1;
        if (device) {
            device->lights[k] = light;
        }
    }
    // With the skip flag the scene's earlier lights and count stay; without it, an empty list sets
    // the count to 0.
    if (!(flags & kLoadSkipLights)) {
        scene->lightCount = kept;
        if (device) {
            for (int k = 0; k < kept; k++) {
                const LightRecord& light = scene->lights[k];
                setPointLight(device, k, light.position, light.colour[0], light.colour[1], light.colour[2],
                              light.attenuation, light.range);
                disableLight(device, k);
                // Set after both calls, so the stored value stands whatever they leave there.
                device->lights[k].enabled = light.enabled;
            }
            device->lightCount = kept;
        }
    }
    if (in.ended) *sourceEnded = true;
    return n;
}
