// Texture stages: the texture number per stage that the next draws use.
// Changes of stages 0 and 1 draw the pending batches first; stages 2 to 7
// are plain stores.
#include "render/device/render_device.h"

// Keeps the texture number of each stage and flushes pending geometry before stage 0 or 1 changes,
// because the flush has to come before the new number is stored. Stage 0 also flushes lines when
// the number is unchanged, unless lineFlushing is set. Saving and restoring copy the whole array
// directly, without flushing.
void setTextureStage0(RenderDevice* device, int texture)
{
    if (!device->lineFlushing) flushLines(device);
    if (texture != device->textureStages[0]) flushQuads(device);
    device->textureStages[0] = texture;
}

void setTextureStage1(RenderDevice* device, int texture)
{
    // With multitexturing off, the new number is stored without a flush.
    if (device->multitextureOn && texture != device->textureStages[1]) flushQuads(device);
    device->textureStages[1] = texture;
}

void setTextureStage2(RenderDevice* device, int texture) { device->textureStages[2] = texture; }
void setTextureStage3(RenderDevice* device, int texture) { device->textureStages[3] = texture; }
void setTextureStage4(RenderDevice* device, int texture) { device->textureStages[4] = texture; }
void setTextureStage5(RenderDevice* device, int texture) { device->textureStages[5] = texture; }
void setTextureStage6(RenderDevice* device, int texture) { device->textureStages[6] = texture; }
void setTextureStage7(RenderDevice* device, int texture) { device->textureStages[7] = texture; }

void saveTextureStages(RenderDevice* device)
{
    // There is one saved set, so a second save before the restore overwrites the first.
    for (int k = 0; k < kTextureStageCount; k++) device->savedTextureStages[k] = device->textureStages[k];
}

void restoreTextureStages(RenderDevice* device)
{
    for (int k = 0; k < kTextureStageCount; k++) device->textureStages[k] = device->savedTextureStages[k];
}
