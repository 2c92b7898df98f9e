// The scripts' current directory.
#include "scene/engine_paths.h"

char scriptDirectory[kScriptDirectorySize] = "";
