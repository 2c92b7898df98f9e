// The entry the four render-mode renderers share: the frame values their
// stages read, computed before the first pass.
#pragma once

#include <cstdint>

#include "base/math3d.h"

struct RenderDevice;
struct SceneContext;

constexpr int32_t kRenderTargetPrimary = 13;       // render state 9: PRIMARY
constexpr int32_t kRenderTargetSecondary1 = 50038; // render state 9: SECONDARY1 (n + 1 at 50038 + n)
constexpr int32_t kShadowTagBit = 8;               // an added object's shadow tag (setTagShadow)

// What the stages of one renderer call share.
struct FrameEntry {
    int32_t entryTarget;  // the target current at entry (modes 1 to 3; PRIMARY in mode 0)
    Matrix4 entryView;    // the device's view at entry (modes 1 to 3)
    int32_t shadowLevel;  // the shadows setting, negative values as 0
    bool shadowsOn;
};

// 1 when the ambient passes leave the daylight out. Without shadows: 1
// exactly when the daylight is not drawn. With shadows: 1 in modes 0 and 1;
// in modes 2 and 3, 1 when there is no added object or one lacks the shadow
// tag, 0 when all carry it.
uint8_t daylightSeparateFor(const SceneContext* scene, int32_t mode, bool shadowsOn);
// The render-state 9 code of the device's current target: PRIMARY (13) for
// the primary framebuffer or the screen target, 50038 + n for surface n.
int32_t currentRenderTargetCode(const RenderDevice* device);
// The entry of a renderer of the given mode: in modes 1 to 3 the entry
// target and view are read and the five shadow maps marked to be cleared
// before their first draw; the shadow level clamped; daylightSeparate set;
// the pass light back to -1 (the base pass).
FrameEntry enterSceneRenderer(SceneContext* scene, int32_t mode, uint8_t shadowsOn, int32_t shadowLevel);
