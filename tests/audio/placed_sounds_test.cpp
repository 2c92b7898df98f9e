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
    void TearDown() override
    {
        clearPlacedSounds();
        for (SoundObject*& s : scriptSoundSlots) s = nullptr;
        shutdownSoundDevice();
    }
    SoundObject* playing(int n)
    {
        scriptSoundSlots[n] = createSoundObject(44100);
        playSoundObject(scriptSoundSlots[n], 1);
        return scriptSoundSlots[n];
    }
};

TEST_F(PlacedSounds, NearestRequestSetsVolumeAndPan)
{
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
    EXPECT_EQ(soundBufferPan(a->buffer), soundPanValue(0.75f));             // straight right: 0.5 + 1 / 4
    EXPECT_EQ(soundBufferVolume(far->buffer), soundVolumeValue(0.7f));      // 64 units or more: kept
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

TEST_F(PlacedSounds, PanInViewSpaceWithTheEyeAwayFromTheOrigin)
{
    // The view of an eye at (100, 0, 50) looking along +z: a translation by -eye.
    const float eye[3] = {100, 0, 50};
    const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -100, 0, -50, 1};
    struct Case {
        float offset[3];
        float pan, volume;
    } cases[] = {
        {{0, 0, 20}, 0.5f, 0.875f}, {{20, 0, 0}, 0.75f, 0.875f}, {{-20, 0, 0}, 0.25f, 0.875f}, {{0, 5, 0}, 0.5f, 1.0f}};
    for (const Case& c : cases) {
        SoundObject* s = playing(1);
        const float at[3] = {eye[0] + c.offset[0], eye[1] + c.offset[1], eye[2] + c.offset[2]};
        ASSERT_TRUE(appendPlacedSound(1, at, 1.0f));
        placeSounds3D(eye, view);
        EXPECT_EQ(soundBufferPan(s->buffer), soundPanValue(c.pan)) << c.offset[0] << " " << c.offset[2];
        EXPECT_EQ(soundBufferVolume(s->buffer), soundVolumeValue(c.volume));
        clearPlacedSounds();
    }
}

TEST_F(PlacedSounds, VolumeByDistance)
{
    const float eye[3] = {0, 0, 0};
    struct Case {
        float distance;
        float volume;
        bool updated;
    } cases[] = {{10, 0.5f, true}, {32, 0.25f, true}, {60, 0.05f, true}, {70, 0.9f, false}};
    for (const Case& c : cases) {
        SoundObject* s = playing(2);
        setSoundVolume(s, 0.9f);
        const float at[3] = {0, 0, c.distance};
        ASSERT_TRUE(appendPlacedSound(2, at, 0.5f));
        placeSounds3D(eye, kIdentity);
        EXPECT_EQ(soundBufferVolume(s->buffer), soundVolumeValue(c.volume)) << c.distance;
        clearPlacedSounds();
    }
}

}  // namespace
