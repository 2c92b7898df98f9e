// The full-detail decode workers under ThreadSanitizer (no device: the
// uploads only record the level): twenty slots switched to full detail at
// once and polled from the main thread, then switched again and the scene
// cleared while the decodes run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "assets/image_buffer.h"
#include "assets/png_image.h"
#include "render/device/texture_preparation.h"
#include "scene/scene_clear.h"
#include "scene/scene_context.h"
#include "scene/texture_details.h"
#include "scene/texture_uploads.h"

namespace {

// Enough slots for many decodes to overlap, with images small enough to finish quickly under the
// sanitizer.
constexpr int kSlots = 20;
constexpr int kSide = 96;

std::vector<uint8_t> storedImage(unsigned seed)
{
    std::vector<uint8_t> px(size_t(kSide) * kSide * 4);
    // The seed shifts every byte, so each slot gets a different image.
    for (size_t k = 0; k < px.size(); k++) px[k] = uint8_t(k * 13 + seed);
    ImageBuffer image;
    image.pixels = px.data();
    image.width = image.height = kSide;
    image.hasAlpha = 1;
    std::vector<uint8_t> out(pngEncodedBound(kSide, kSide, 4));
    size_t size = 0;
    EXPECT_EQ(encodePNGMemoryRgba(&image, 1, out.data(), out.size(), &size), 0);
    out.resize(size);
    return out;
}

uint8_t* heapCopy(const std::vector<uint8_t>& b)
{
    // Allocated with malloc because the slot takes the buffer over and the scene releases it; this
    // test frees nothing itself.
    auto* p = static_cast<uint8_t*>(std::malloc(b.size()));
    std::memcpy(p, b.data(), b.size());
    return p;
}

// Without a device, detailLoaded is what shows the level. The first half lets all decodes finish
// through the poll, the second clears the scene while decodes may still be running.
TEST(TextureDetailThreads, TwentySlotsDecodePollAndClearWhileRunning)
{
    SceneContextPtr scene = makeSceneContext();
    ASSERT_TRUE(scene);
    for (int n = 0; n < kSlots; n++) {
        TextureSlot& s = scene->textureTables.textures[size_t(n)];
        const std::vector<uint8_t> png = storedImage(unsigned(n));
        s.inUse = 1;
        s.width = s.height = kSide;
        s.storedBytes = heapCopy(png);
        s.storedSize = int32_t(png.size());
        s.lowPixels = heapCopy(std::vector<uint8_t>(size_t(kReducedSide) * kReducedSide * 4, uint8_t(n)));
        // The release bit matters for the second half: with the pixels gone after the upload, the
        // next switch has to start a new decode instead of using memory.
        s.flags = kSlotFlagFullDetail | kSlotFlagReleasePixels;
        s.detailLoaded = 0;
    }
    for (int n = 0; n < kSlots; n++) EXPECT_EQ(setTextureDetails(scene.get(), n, 1, true, true), 1) << n;
    int atFull = 0;
    // The loop ends as soon as all slots are at full detail; 60,000 rounds of at least 1 ms bound
    // it to about a minute.
    for (int round = 0; round < 60000 && atFull < kSlots; round++) {
        pollTextureDetails(scene.get());
        // Counted afresh in every round from levels that are 0 or 1, so the sum is the number of
        // slots at full detail.
        atFull = 0;
        for (int n = 0; n < kSlots; n++) atFull += scene->textureTables.textures[size_t(n)].detailLoaded;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(atFull, kSlots);
    EXPECT_EQ(runningDetailJobs(scene.get()), 0);
    for (int n = 0; n < kSlots; n++) {
        EXPECT_EQ(scene->textureTables.textures[size_t(n)].pixels, nullptr) << n;  // released after the upload
        EXPECT_EQ(setTextureDetails(scene.get(), n, 0, true, true), 1) << n;
    }
    // Again to full detail: twenty new decodes, and the scene is cleared while they run.
    for (int n = 0; n < kSlots; n++) EXPECT_EQ(setTextureDetails(scene.get(), n, 1, true, true), 1) << n;
    // No poll runs between the switches and this call, so it meets slots that are decoding or
    // decoded but not uploaded. No job may be left when it returns, since a late worker would
    // write to a slot already reset.
    clearScene(scene.get(), 1);
    EXPECT_EQ(runningDetailJobs(scene.get()), 0);
    for (int n = 0; n < kSlots; n++) {
        const TextureSlot& s = scene->textureTables.textures[size_t(n)];
        EXPECT_EQ(s.inUse, 0) << n;
        EXPECT_EQ(s.pixels, nullptr) << n;
        // A state left at decoded would make the poll below treat an empty slot as finished work.
        EXPECT_EQ(scene->textureDetailState[n].load(), kDetailIdle) << n;
    }
    EXPECT_EQ(pollTextureDetails(scene.get()), 0);
}

}  // namespace
