// Storage and start values of the engine values that scripts see as globals.
#include "scene/engine_globals.h"

// Holds process-wide values that engine code and scripts exchange, and puts them back to their
// start values on request. The initialisers here and the assignments in resetEngineGlobals state
// the same values twice, so a changed or added value has to be edited in both places to keep them
// equal.
float timeDT = 1.0f;
float implicitSampleX = 0.0f;
float implicitSampleY = 0.0f;
float implicitSampleZ = 0.0f;
float implicitFieldValue = 0.0f;
int32_t highlightValue = 0;
int32_t levelOrtho = 1;
int32_t alphaBetaDepth = 0;
int32_t alphaBetaColor = 0;
int32_t alphaBetaNumber = 0;
int32_t recursionDepth = 0;
float testUpLength = 1.0f;
float testDownLength = 100.0f;
int32_t worldObjectCount = 0;
int32_t addedObjectCount = 0;
int32_t dialogMessageId = 0;
int32_t dialogMessageOption = 0;

void resetEngineGlobals()
{
    timeDT = 1.0f;
    implicitSampleX = implicitSampleY = implicitSampleZ = 0.0f;
    implicitFieldValue = 0.0f;
    highlightValue = 0;
    levelOrtho = 1;
    alphaBetaDepth = alphaBetaColor = alphaBetaNumber = 0;
    recursionDepth = 0;
    testUpLength = 1.0f;
    testDownLength = 100.0f;
    worldObjectCount = addedObjectCount = 0;
    dialogMessageId = dialogMessageOption = 0;
}
