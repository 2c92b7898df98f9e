// The toolbar's records: its image and button layout, the tools added to it
// and a tool found by its id.
#include "ui/toolbar.h"

ToolbarState toolbarState;

void setToolbarImage(ToolbarState* bar, int imageW, int imageH, int w, int h, int drawX, int drawY)
{
    bar->texture = kToolbarTexture;
    bar->imageWidth = imageW;
    bar->imageHeight = imageH;
    bar->buttonWidth = w;
    bar->buttonHeight = h;
    bar->drawX = drawX;
    bar->drawY = drawY;
}

int addToolbarTool(ToolbarState* bar, int id, int style)
{
    if (bar->toolCount >= kToolbarMaxTools) return -1;
    const int i = bar->toolCount;
    ToolbarTool& tool = bar->tools[i];
    tool = ToolbarTool{};
    tool.id = id;
    tool.x = i * bar->drawX;
    // Without an image the texture rectangle stays empty.
    const float W = bar->imageWidth > 0 ? float(bar->imageWidth) : 0.0f;
    const float w = float(bar->buttonWidth);
    if (W > 0) {
        if (style) {
            tool.u1 = (w * float(i) + 0.2f) / W;
            tool.u2 = (float(i + 1) * w - 0.2f) / W;
            tool.v1 = 0.02f;
            tool.v2 = 0.98f;
        } else {
            tool.u1 = w * float(i) / W;
            tool.u2 = float(i + 1) * w / W;
            tool.v1 = 0.0f;
            tool.v2 = 1.0f;
        }
    }
    tool.checkable = style ? 1 : 0;
    tool.enabled = 1;
    tool.state = 0;
    bar->toolCount++;
    return i;
}

ToolbarTool* findToolbarTool(ToolbarState* bar, int id)
{
    for (int k = 0; k < bar->toolCount; k++)
        if (bar->tools[k].id == id) return &bar->tools[k];
    return nullptr;
}
