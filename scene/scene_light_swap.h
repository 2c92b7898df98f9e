// The render device's lights while work on another scene needs that scene's
// own lights in the device: the device's table is backed up, the scene's
// copies are loaded, and afterwards the backup goes back. Also the light
// table of the scene-data backup (backupSceneData, restoreSceneData). Main
// thread only.
#pragma once

#include <cstdint>

#include "render/device/render_device.h"

struct SceneContext;

// The device's lights as they were when applySceneLights loaded a scene's.
extern LightRecord deviceLightBackup[kDeviceLightCount];
extern int32_t deviceLightBackupCount;
// The device's lights at the last backupSceneData.
extern LightRecord sceneDataLightBackup[kDeviceLightCount];

// Each table in its first state: every record range 0 and enabled 1.
void initDeviceLightBackup();
void initSceneDataLightBackup();

// The device's light table backed up, then the context's lights in it; and back.
void applySceneLights(SceneContext* context);
void restoreDeviceLights();
