// The render target of a pass: makes a target current with the viewport and
// projection that go with it.
#pragma once

struct SceneContext;

// Makes target (a value of kTargetPassState: 13 PRIMARY, kSecondary1 + n
// SECONDARY1 to SECONDARY24, ...) current on the scene's device. PRIMARY
// takes the viewport of its recorded size and the projection of that size
// (recorded again) when a size was recorded, else the window's viewport and
// the projection without a size (the recorded size becomes -1). Any other
// target takes its whole surface (kSecondarySurfaceState 36) and the projection of
// the recorded size. Nothing without a device.
void setRenderTargetAndViewport(SceneContext* scene, int target);
