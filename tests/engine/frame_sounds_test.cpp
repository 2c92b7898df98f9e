// The frame's sound placement: the view the camera rig built decides the pan
// and the eye of that view the volume; nothing while sound is unavailable.
#include "engine/frame_sounds.h"

#include <gtest/gtest.h>

#include "audio/placed_sounds.h"
#include "audio/sound_device.h"
#include "engine/camera_rig.h"
#include "platform/sound_output.h"

namespace {

TEST(FrameSounds, PlacedFromTheFrameView)
{
    const CameraRig savedRig = cameraRig;
    const Matrix4 savedView = viewMatrix;
    cameraRig.lastEye = {10, 0, 0};
    const Matrix4 view = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -10, 0, 0, 1}};
    viewMatrix = view;
    const float right[3] = {30, 0, 0};  // 20 units to the right of the eye

    placeFrameSounds();  // no sound device: nothing happens
    ASSERT_EQ(initSoundDevice(nullptr, kSoundBackendVirtual), 1);
    scriptSoundSlots[3] = createSoundObject(44100);
    playSoundObject(scriptSoundSlots[3], 1);
    ASSERT_TRUE(appendPlacedSound(3, right, 1.0f));
    placeFrameSounds();
    EXPECT_EQ(soundBufferPan(scriptSoundSlots[3]->buffer), soundPanValue(0.75f));
    EXPECT_EQ(soundBufferVolume(scriptSoundSlots[3]->buffer), soundVolumeValue(0.875f));

    clearPlacedSounds();
    scriptSoundSlots[3] = nullptr;
    shutdownSoundDevice();
    cameraRig = savedRig;
    viewMatrix = savedView;
}

}  // namespace
