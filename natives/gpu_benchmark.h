// The shader-script texts of getGFLOPS's two benchmark effects.
#pragma once

#include <string>

// The first effect (false) or the second (true).
std::string gpuBenchmarkEffectText(bool second);
