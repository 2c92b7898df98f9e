// The origin of the main scene's package.
#include "scene/package_origin.h"

int32_t isBasePackage = 1;
