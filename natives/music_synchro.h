// The gold synchro beat tracker: a script steps it once a frame while music
// plays; it compares the music's left and right levels with the last frame's
// and derives a beat flag, a beat counter, an oscillator and five yes/no cues.
#pragma once

#include <cstdint>

struct GoldSynchroState {
    int t1 = 10, t2 = 40;                     // thresholds
    int previousLeft = 0, previousRight = 0;  // eL, eR: the last step's values
    int average = 10;
    int c1 = 0, c2 = 0, s1 = 5, s2 = 5;
    float c5 = 0.0f;
    float oscillator = 0.0f, oscillatorStep = 0.03f;
    int beatCounter = 0, beat = 0;
    int lastM = 0, lastPreviousLeft = 0;  // m and eL of the last step (cues 3 and 4)
    float sceneTime = 0.0f;               // T: frames since the scene started
    float beatTime = 0.0f;                // B: frames counted during beats
};

// One step on the mixer's mean absolute levels, dt the frame's TIME_DT.
void goldSynchroStep(GoldSynchroState* s, int left, int right, float dt);
// The natives' tracker (process-wide); the scene loop advances its sceneTime
// by TIME_DT each LOOP and resets sceneTime and beatTime when a scene starts.
GoldSynchroState* goldSynchroState();
// The tracker's scene clock as the engine drives it (installed as the
// engine's script-clock hooks): a scene start sets T and B to 0, each LOOP
// step adds its TIME_DT to T.
void restartGoldSynchroClock();
void advanceGoldSynchroClock(float dt);
// Where goldSynchro reads the levels: the music stream's by default.
using GoldSynchroLevels = void (*)(int* left, int* right);
void setGoldSynchroLevelSource(GoldSynchroLevels source);
