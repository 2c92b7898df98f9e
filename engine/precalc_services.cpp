// Installs the renderers' precalculation routines into the package loader.
#include "engine/precalc_services.h"

#include "package/closing_passes.h"
#include "package/package_pools.h"
#include "renderers/shadow_trees.h"
#include "renderers/super_render.h"
#include "renderers/world_lighting.h"
#include "renderers/world_neighbours.h"
#include "scene/scene_recalculation.h"

// Gathers the renderers' routines in one table of function pointers and passes it to the package
// loader, then sets two separate hooks, so the loader reaches code above it through pointers
// alone.
void installPrecalculationServices()
{
    // The empty braces keep an entry not assigned below from holding an indeterminate pointer.
    PackageClosingServices services{};
    services.buildWorldNeighbours = buildWorldNeighbours;
    services.buildDaylightShadowBsp = buildDaylightShadowBsp;
    services.buildLightShadowBsp = buildLightShadowBsp;
    services.createLightBspViews = createLightBspViews;
    services.releaseLightWorkData = releaseLightWorkData;
    services.prepareObjectEdges = prepareObjectEdges;
    services.finishWorldLighting = finishWorldLighting;
    services.buildReflectionBuffer = buildReflectionClipBuffer;
    services.buildReflectionBufferSmoothed = buildReflectionClipBufferSmooth;
    setPackageClosingServices(services);
    setPrecalcWorldObjectRoutine(precalcWorldObjectLightingWorker);
    // The same release routine is also in the table above; change both together.
    setLightWorkBuilderRelease(releaseLightWorkData);
}
