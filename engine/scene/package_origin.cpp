// The origin of the main scene's package.
#include "engine/scene/package_origin.h"

int32_t isBasePackage = 1;
