// The device's lights exchanged for a scene's own, and the light backups.
#include "scene/scene_light_swap.h"

#include <cstring>

#include "base/checked_size.h"
#include "scene/scene_context.h"

// Puts a scene's lights into the render device and later brings the device's own back. Applying
// saves the device's table and count in shared globals that restoring reads, so the two calls must
// alternate: a second apply before the restore would overwrite the saved lights with the scene's.
// Both look the device up anew, so mainScene.device must stay the same in between.
LightRecord deviceLightBackup[kDeviceLightCount];
int32_t deviceLightBackupCount = 0;
LightRecord sceneDataLightBackup[kDeviceLightCount];

namespace {

// The device the engine draws with.
RenderDevice* swapDevice() { return mainScene.device ? mainScene.device : &renderDevice; }

void firstLightState(LightRecord* table)
{
    for (int i = 0; i < kDeviceLightCount; ++i) {
        table[i] = LightRecord{};
        table[i].range = 0.0f;
        table[i].enabled = 1;
    }
}

}  // namespace

void initDeviceLightBackup()
{
    firstLightState(deviceLightBackup);
    deviceLightBackupCount = 0;
}

void initSceneDataLightBackup() { firstLightState(sceneDataLightBackup); }

void applySceneLights(SceneContext* context)
{
    RenderDevice* device = swapDevice();
    deviceLightBackupCount = countOf(device->lightCount, kDeviceLightCount);
    std::memcpy(deviceLightBackup, device->lights, sizeof(LightRecord) * (size_t)deviceLightBackupCount);
    // A null context counts as 0 lights, and the smaller of the two table sizes is the limit,
    // since i indexes both tables.
    const int n =
        countOf(context ? context->lightCount : 0, kSceneLights < kDeviceLightCount ? kSceneLights : kDeviceLightCount);
    for (int i = 0; i < n; ++i) {
        const LightRecord& l = context->lights[i];
        setPointLight(device, i, l.position, l.colour[0], l.colour[1], l.colour[2], l.attenuation, l.range);
        disableLight(device, i);
    }
    device->lightCount = n;
}

void restoreDeviceLights()
{
    RenderDevice* device = swapDevice();
    device->lightCount = deviceLightBackupCount;
    std::memcpy(device->lights, deviceLightBackup, sizeof(LightRecord) * (size_t)deviceLightBackupCount);
    for (int i = 0; i < deviceLightBackupCount; ++i) {
        // Working from a copy keeps the arguments intact even if the calls write to
        // device->lights[i].
        LightRecord l = device->lights[i];
        setPointLight(device, i, l.position, l.colour[0], l.colour[1], l.colour[2], l.attenuation, l.range);
        disableLight(device, i);
        // The record itself is what was backed up.
        device->lights[i] = deviceLightBackup[i];
    }
}
