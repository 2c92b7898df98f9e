// Texture stages: stores, the saved copy, and which changes reach the batches.
#include <gtest/gtest.h>

#include <memory>

#include "render/device/render_device.h"

namespace {

TEST(TextureStages, StoresAndTheSavedCopy)
{
    auto device = std::make_unique<RenderDevice>();
    RenderDevice* d = device.get();
    void (*setters[kTextureStageCount])(RenderDevice*, int) = {
        setTextureStage0, setTextureStage1, setTextureStage2, setTextureStage3,
        setTextureStage4, setTextureStage5, setTextureStage6, setTextureStage7,
    };
    for (int k = 0; k < kTextureStageCount; k++) EXPECT_EQ(d->textureStages[k], kNoStageTexture);
    // Restoring before any save gives scene texture 0 on every stage.
    restoreTextureStages(d);
    for (int k = 0; k < kTextureStageCount; k++) EXPECT_EQ(d->textureStages[k], 0);
    const int numbers[kTextureStageCount] = {5, -666, -1, -24, 447, 895, 2048, 4095};
    for (int k = 0; k < kTextureStageCount; k++) setters[k](d, numbers[k]);
    saveTextureStages(d);
    for (int k = 0; k < kTextureStageCount; k++) setters[k](d, 9);
    restoreTextureStages(d);
    for (int k = 0; k < kTextureStageCount; k++) EXPECT_EQ(d->textureStages[k], numbers[k]) << k;
}

}  // namespace
