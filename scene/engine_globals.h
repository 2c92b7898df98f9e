// Engine values that scripts see as globals of the binding table: the
// frame time, the implicit-surface sample and the other values that engine code writes
// while scripts read them. GLOW is the main scene's glowValue (scene_context.h).
#pragma once

#include <cstdint>

// TIME_DT: the last frame's time in 60 Hz frames; 1.0 until measured.
extern float timeDT;
// X, Y, Z: the sample point handed to a script's field function by the
// implicit-surface builders; NURB (also named FXYZ): the field value the
// function assigns back.
extern float implicitSampleX;
extern float implicitSampleY;
extern float implicitSampleZ;
extern float implicitFieldValue;

// HIGHLIGHT: the glow focus used while the script has set none.
extern int32_t highlightValue;
// LEVELORTHO: last argument of setDepthEnv.
extern int32_t levelOrtho;

// Written by the alpha-beta search and the repeated-call loop.
extern int32_t alphaBetaDepth;
extern int32_t alphaBetaColor;
extern int32_t alphaBetaNumber;
extern int32_t recursionDepth;

// TEST_UP, TEST_DOWN: lengths of the ball and collide test segment.
extern float testUpLength;
extern float testDownLength;

// NBWO, NBWOADDED: the current scene's world and added object counts.
extern int32_t worldObjectCount;
extern int32_t addedObjectCount;

// MESSAGE_ID, MESSAGE_OPTION: the dialog control and option being handled.
extern int32_t dialogMessageId;
extern int32_t dialogMessageOption;

// KEY, SPEED and NBFRAMES are fields of the main keyframe store
// (mainSceneAnimation, scene_animation.h), which this reset leaves alone.

// Puts every value above back to its start value (scene start and package
// load rewrite some of them on their own).
void resetEngineGlobals();
