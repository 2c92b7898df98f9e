// Installs the renderers' precalculation routines into the package loader.
#include "engine/precalc_services.h"

#include "package/closing_passes.h"
#include "package/package_pools.h"
#include "renderers/world_lighting.h"
#include "renderers/world_neighbours.h"

void installPrecalculationServices()
{
    PackageClosingServices services{};
    services.buildWorldNeighbours = buildWorldNeighbours;
    services.prepareObjectEdges = prepareObjectEdges;
    services.finishWorldLighting = finishWorldLighting;
    setPackageClosingServices(services);
    setPrecalcWorldObjectRoutine(precalcWorldObjectLightingWorker);
}
