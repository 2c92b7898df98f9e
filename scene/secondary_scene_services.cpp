// The installed secondary-scene services and the calls through them.
#include "scene/secondary_scene_services.h"

// Holds one shared table of callbacks and forwards to it, testing each pointer first so a call
// without its callback does nothing.
SecondarySceneServices secondarySceneServices = {nullptr, nullptr, nullptr};

void setSecondarySceneServices(const SecondarySceneServices& services) { secondarySceneServices = services; }

bool registeredSceneOf(const SceneListNode* node, RegisteredScene* out)
{
    if (!node || !out || !secondarySceneServices.registeredScene) return false;
    *out = {};
    // Fields the callback leaves unset keep the defaults from the reset above, such as lightsOn 1,
    // not a previous node's values.
    if (!secondarySceneServices.registeredScene(node, out)) return false;
    // A callback that returns true but leaves scene null still counts as failure.
    return out->scene != nullptr;
}

void restoreRegisteredState(const RegisteredScene& s)
{
    if (secondarySceneServices.restoreState) secondarySceneServices.restoreState(s.record);
}

void saveRegisteredState(const RegisteredScene& s)
{
    if (secondarySceneServices.saveState) secondarySceneServices.saveState(s.record);
}
