// The precalculation services the package loader calls, which live in the
// renderers above it: installed by the engine at start-up.
#pragma once

// The closing passes' neighbour lists, lightmap preparation and upload, and
// the lighting pool's job (the worker variant of the lighting precalculation).
void installPrecalculationServices();
