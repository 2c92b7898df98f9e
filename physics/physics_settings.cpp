// The process-wide physics settings.
#include "physics/physics_settings.h"

// Holds the starting values of the physics globals and puts a group of them back on request. The
// values resetPhysicsSettings writes repeat the initialisers here, so a new default for one of
// those has to be entered in both places.
float staticResponse = 0.3f;
float staticFriction = 0.3f;
int32_t environmentIterations = 10;
int32_t staticRest = 1;
float staticMinSpeed = 0.03f;
float staticMinSpin = 0.03f;
int32_t envTreeDepth = 1;
unsigned char environmentApproximation = 0;
unsigned char environmentScaleTime = 0;
float environmentScaleTimeParam = 2.0f;

float defaultRestitution = 0.5f;
float defaultFriction = 0.3f;
float massMultiplier = 1.0f;
float volumeMassFactor = 10.0f;
uint8_t physicsLevelOfDetail = 0;

int32_t deformablesProp = 0;
float normalFriction = 0.9f;
float fixedFriction = 0.1f;
int32_t deformableCollision = 0;
float deformableSize = 1.0f;
int32_t deformableCount = 0;
float springConstant = -1.0f;
int32_t fixedUp = 0;
int32_t reallink = 1;
int32_t relaxLinks = 0;
int32_t relaxationToggle = 0;

uint8_t singleThreadPhysics = 1;
// Starts at 1 because no step runs yet, so a release that waits for it passes at once.
std::atomic<uint8_t> threadedStepDone{1};
uint8_t fullProcessingPhysics = 0;

// Plain assignments without a lock. deformableCount goes back to 0 along with the settings, but no
// deformable is touched here.
void resetPhysicsSettings()
{
    staticResponse = staticFriction = 0.3f;
    environmentIterations = 10;
    staticRest = 1;
    staticMinSpeed = staticMinSpin = 0.03f;
    defaultRestitution = 0.5f;
    defaultFriction = 0.3f;
    massMultiplier = 1.0f;
    volumeMassFactor = 10.0f;
    physicsLevelOfDetail = 0;
    deformablesProp = 0;
    normalFriction = 0.9f;
    fixedFriction = 0.1f;
    deformableCollision = 0;
    deformableSize = 1.0f;
    deformableCount = 0;
    springConstant = -1.0f;
    fixedUp = 0;
    reallink = 1;
    relaxLinks = 0;
    relaxationToggle = 0;
    singleThreadPhysics = 1;
    // threadedStepDone is not a setting: it tells whether a threaded step
    // runs, and only the steps' own count sets it.
    fullProcessingPhysics = 0;
}
