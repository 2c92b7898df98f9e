// The static set-up: the process-wide objects in their construction order.
// Objects whose static storage already holds their first state (their
// initialisers give it) are listed without a construction step.
#include "engine/static_setup.h"

#include "base/random_table.h"
#include "engine/secondary_scenes.h"
#include "mesh/contour_triangulator.h"
#include "mesh/object_break.h"
#include "net/net_discovery.h"
#include "physics/env_links.h"
#include "physics/world_2d.h"
#include "procgen/forms.h"
#include "procgen/implicit_surface.h"
#include "procgen/metaballs.h"
#include "procgen/plant_routines.h"
#include "procgen/voxel_volume.h"
#include "render/device/effects.h"
#include "render/device/render_device.h"
#include "scene/scene_context.h"
#include "scene/scene_light_swap.h"
#include "scene_physics/env_slots.h"
#include "script/compiler/const_eval.h"
#include "script/runtime/linked_list_table.h"
#include "ui/interface_elements.h"

namespace {

// Builds and tears down the process-wide objects from one ordered table, kSetupSteps.
// runStaticSetup stores the caller's hooks, then walks the table forward and calls the construct
// functions; releaseStaticSetup walks it backward and calls the release functions. The setupDone
// flag makes the two alternate, so a repeated call of either returns at once. Both append to
// setupLog, which spans one set-up and the release that follows it. The table's functions take no
// arguments, so the hooks reach their step through setupHooks.
StaticSetupHooks setupHooks = {nullptr};
// Turns true after the last step has run and false after the last release, so it still holds its
// old value while either walk is under way.
bool setupDone = false;
std::vector<std::string> setupLog;

void constructMainScene() { SceneContext_construct(&mainScene); }
void releaseMainScene() { releaseSceneBuffers(&mainScene); }

void constructLinkedListArrays()
{
    for (int slot = 0; slot < kLinkedListArraySlots; slot++) LinkedListArray_construct(linkedListArray(slot));
}

void releaseLinkedListArrays()
{
    for (int slot = 0; slot < kLinkedListArraySlots; slot++) freeLinkedListArrays(linkedListArray(slot));
}

void constructScriptBindingTable()
{
    // A null hook leaves the binding table untouched, yet the log still gains its construct line,
    // because runStaticSetup logs a row whatever its function did.
    if (setupHooks.registerScriptBindings) setupHooks.registerScriptBindings();
}

// The volume banks, with the one voxel-volume record the volume routines mesh with.
void constructVolumeBanks()
{
    initVolumeBanks();
    constructVoxelVolume();
}

void releaseVolumeBanks()
{
    // The voxel volume was set up after the banks, so it is released before them.
    releaseVoxelVolume();
    freeVolumeBanks();
}

// The process-wide device is an object of the device library, constructed
// with it; naming it here links it. Its own destructor releases its buffers
// at process exit, after main.
void constructRenderDevice() { (void)&renderDevice; }

void constructSharedScriptScratch() { allocScratchBuffers(&sharedWorkspace); }
void releaseSharedScriptScratch() { releaseScratchBuffers(&sharedWorkspace); }

struct SetupStep {
    const char* object;
    void (*construct)();  // null: constant data, or storage its initialisers put in its first state
    void (*release)();    // null: no exit work
};

// Row order is the contract: a row may rely on those above it, which are constructed earlier and
// released later. Put a new object below whatever its construct or release function uses. The
// captureless lambdas convert to plain function pointers and let a step pass an argument, as
// netDiscoveryInit needs.
const SetupStep kSetupSteps[] = {
    {"BuiltinEffectTable and its effect objects", initBuiltinEffectScripts, nullptr},
    {"fastSine constants of the math routines", nullptr, nullptr},
    {"linkAnchorBody", initWorldAnchorBody, nullptr},
    {"triangulation tolerances", initTriangulationTolerances, nullptr},
    {"fixedRandomTable", [] { fillFixedRandomTable(); }, freeFixedRandomTable},
    {"form origin", initFormOrigin, nullptr},
    {"key tables of mainSceneAnimation", nullptr, nullptr},
    {"metaball contexts", constructStaticMetaballSets, releaseStaticMetaballSets},
    {"plant routines", installPlantRoutines, uninstallPlantRoutines},
    {"RenderDevice", constructRenderDevice, nullptr},
    {"mainScene", constructMainScene, releaseMainScene},
    {"thunderBanks", nullptr, nullptr},
    {"discoveryListener", [] { netDiscoveryInit(&netListener); }, nullptr},
    {"discoveryAnnouncer", [] { netDiscoveryInit(&netAnnouncer); }, nullptr},
    {"mesh split builder", constructBreakBuilder, releaseBreakBuilder},
    {"nurbsBuilder", constructNurbsBuilder, releaseNurbsBuilder},
    {"volumeBanks", constructVolumeBanks, releaseVolumeBanks},
    {"WindowingSystem", nullptr, nullptr},
    {"fixed-object builder", constructFixedObjectsBuilder, releaseFixedObjectsBuilder},
    {"linkedListArrays", constructLinkedListArrays, releaseLinkedListArrays},
    {"physics2DWorlds", init2DWorlds, free2DWorldsAtExit},
    {"secondarySceneMatrices", initSecondarySceneMatrices, nullptr},
    {"ScriptBindingTable", constructScriptBindingTable, nullptr},
    {"volumeWorkObject", constructVolumeWorkObject, releaseVolumeWorkObject},
    {"bitmapFonts", nullptr, nullptr},
    {"videoSlots", nullptr, nullptr},
    {"Text3DFont", nullptr, nullptr},
    {"interfaceElements", nullptr, resetInterfaceElements},
    {"deviceLightBackup", initDeviceLightBackup, nullptr},
    {"sceneDataLightBackup", initSceneDataLightBackup, nullptr},
    {"sharedScriptScratch", constructSharedScriptScratch, releaseSharedScriptScratch},
    {"fastSine constants of the script code generator and run time", nullptr, nullptr},
};

}  // namespace

void runStaticSetup(const StaticSetupHooks& hooks)
{
    // A repeated call leaves before the hooks are stored, so its hooks are ignored even if they
    // differ.
    if (setupDone) return;
    // Must precede the loop, since constructScriptBindingTable reads its hook from here.
    setupHooks = hooks;
    setupLog.clear();
    for (const SetupStep& step : kSetupSteps) {
        if (step.construct) step.construct();
        setupLog.push_back(std::string("construct ") + step.object);
    }
    setupDone = true;
}

void releaseStaticSetup()
{
    if (!setupDone) return;
    // The test compares before it decrements, so the body sees 31 down to 0 for the 32 rows and
    // the unsigned index cannot wrap inside it.
    for (size_t i = std::size(kSetupSteps); i-- > 0;) {
        const SetupStep& step = kSetupSteps[i];
        if (step.release) step.release();
        // Rows without a release function are logged too, so the release lines mirror the
        // construct lines one for one.
        setupLog.push_back(std::string("release ") + step.object);
    }
    setupDone = false;
}

bool staticSetupDone() { return setupDone; }

std::vector<std::string> staticSetupObjects()
{
    std::vector<std::string> objects;
    for (const SetupStep& step : kSetupSteps) objects.push_back(step.object);
    return objects;
}

// The reference is to the live log: the next set-up clears it and a release appends to it, so copy
// it to keep a result.
const std::vector<std::string>& staticSetupLog() { return setupLog; }
