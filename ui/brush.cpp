// The brush state.
#include "ui/brush.h"

#include <cstdlib>

BrushState brushState;

void resetBrush()
{
    std::free(brushState.image);
    brushState = BrushState{};
}
