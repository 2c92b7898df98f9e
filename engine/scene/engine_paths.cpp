// The scripts' current directory.
#include "engine/scene/engine_paths.h"

char scriptDirectory[kScriptDirectorySize] = "";
