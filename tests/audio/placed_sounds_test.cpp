// The placed-sound list and its per-frame placement on the virtual clock: the
// nearest request of a playing sound sets its volume and pan, far sounds keep
// theirs, requests of sounds that stopped are removed.
#include "audio/placed_sounds.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/sound_output.h"

namespace {

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

class PlacedSounds : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(initSoundDevice(nullptr, kSoundBackendVirtual), 1); }
    void TearDown() override {
        clearPlacedSounds();
        for (SoundObject*& s : scriptSoundSlots) s = nullptr;
        shutdownSoundDevice();
    }
    SoundObject* playing(int n) {
        scriptSoundSlots[n] = createSoundObject(44100);
        playSoundObject(scriptSoundSlots[n], 1);
        return scriptSoundSlots[n];
    }
};

TEST_F(PlacedSounds, NearestRequestSetsVolumeAndPan) {
    SoundObject* a = playing(1);
    SoundObject* far = playing(2);
    SoundObject* fading = playing(3);
    setSoundVolume(far, 0.7f);
    const float eye[3] = {0, 0, 0};
    const float right[3] = {10, 0, 0}, farther[3] = {0, 0, 30}, away[3] = {70, 0, 0}, mid[3] = {0, 0, 56};
    ASSERT_TRUE(appendPlacedSound(1, farther, 1.0f));
    ASSERT_TRUE(appendPlacedSound(1, right, 0.5f));  // the nearer one decides
    ASSERT_TRUE(appendPlacedSound(2, away, 1.0f));
    ASSERT_TRUE(appendPlacedSound(3, mid, 1.0f));
    EXPECT_FALSE(appendPlacedSound(4, right, 1.0f));    // no sound there
    EXPECT_FALSE(appendPlacedSound(256, right, 1.0f));  // outside the numbers
    placeSounds3D(eye, kIdentity);
    EXPECT_EQ(soundBufferVolume(a->buffer), soundVolumeValue(0.5f));
    EXPECT_EQ(soundBufferPan(a->buffer), soundPanValue(0.75f));  // straight right: 0.5 + 1 / 4
    EXPECT_EQ(soundBufferVolume(far->buffer), soundVolumeValue(0.7f));  // 64 units or more: kept
    EXPECT_EQ(soundBufferVolume(fading->buffer), soundVolumeValue(0.05f));  // past 48: the floor
    EXPECT_EQ(soundBufferPan(fading->buffer), soundPanValue(0.5f));
    EXPECT_EQ(placedSoundList.count, 4);
    stopSoundObject(a);
    placeSounds3D(eye, kIdentity);
    EXPECT_EQ(placedSoundList.count, 2);  // both requests of the stopped sound are gone
    const float at20[3] = {0, 20, 0};
    ASSERT_TRUE(appendPlacedSound(3, at20, 1.0f));
    placeSounds3D(eye, kIdentity);
    EXPECT_EQ(soundBufferVolume(fading->buffer), soundVolumeValue(1.0f - 4.0f / 32.0f));
}

}  // namespace
