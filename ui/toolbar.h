// The one toolbar of the windowing interface as data: its image (device
// texture 2035) and the grey image derived from it (2036), the button size,
// the spacing, and the tools with their places in the image. Main thread only.
#pragma once

#include <cstdint>

#include "base/marker_values.h"

constexpr int kToolbarTexture = 2035;
constexpr int kToolbarGreyTexture = 2036;
constexpr int kToolbarMaxTools = 512;
constexpr int kToolbarEventNumber = kNotSet;  // the "dialog" number of the toolbar's events

struct ToolbarTool {
    int32_t id = 0;
    int32_t x = 0;
    float u1 = 0, v1 = 0, u2 = 0, v2 = 0;
    uint8_t checkable = 0;
    uint8_t checked = 0;
    uint8_t enabled = 1;
    int32_t state = 0;
};

struct ToolbarState {
    int32_t texture = -1;  // kToolbarTexture while an image is loaded
    int32_t imageWidth = 0, imageHeight = 0;
    int32_t buttonWidth = 0, buttonHeight = 0;
    int32_t drawX = 0, drawY = 0;
    ToolbarTool tools[kToolbarMaxTools];
    int32_t toolCount = 0;
};
extern ToolbarState toolbarState;

// Records a loaded toolbar image of imageW x imageH with buttons of w x h.
void setToolbarImage(ToolbarState* bar, int imageW, int imageH, int w, int h, int drawX, int drawY);
// Adds the next tool i at x = i drawX with its part of the image: with a
// style the button's inner part (0.2 pixel in, v 0.02 to 0.98) and checkable,
// else the whole button. The tool's number, or -1 when 512 tools are there.
int addToolbarTool(ToolbarState* bar, int id, int style);
// The first tool with that id, or null.
ToolbarTool* findToolbarTool(ToolbarState* bar, int id);
