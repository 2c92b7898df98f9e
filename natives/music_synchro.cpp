// The gold synchro step. Integer divisions truncate toward zero as in C.
#include "natives/music_synchro.h"

#include <cmath>
#include <cstdlib>

namespace {

// Adds step to a counter kept in 0..top; at a bound it is clamped and the step turns.
void bounce(int* counter, int* step, int top)
{
    *counter += *step;
    if (*counter < 0) {
        *counter = 0;
        *step = -*step;
    } else if (*counter > top) {
        *counter = top;
        *step = -*step;
    }
}

int truncated(double v)
{
    if (!(v > -2147483648.0 && v < 2147483648.0)) return 0;
    return (int)v;
}

}  // namespace

void goldSynchroStep(GoldSynchroState* s, int left, int right, float dt)
{
    const float T = s->sceneTime, B = s->beatTime;
    // Gain: before the first LOOP (T of 0) the ratio counts as its floor.
    float ratio = T > 0.0f ? B / T : 0.0f;
    float r = std::fmax(0.01f, ratio) * 3.0f;
    float k = std::fmin(1.5f, r);
    int S = truncated((k + 0.5f) * 65536.0f);
    int vL = truncated(100.0 - left * 1000.0 / S);
    int vR = truncated(100.0 - right * 1000.0 / S);
    int m = (vL + vR) / 2;
    int n = (s->previousRight + s->previousLeft) / 2;
    s->average = (m + s->average) / 2;
    if (s->average < 0) {
        m = 100 - m;
        n = 100 - n;
    }
    if (std::abs(m - n) < s->t1) bounce(&s->c1, &s->s1, 5000);
    else s->s1 = -s->s1;
    const int eL = s->previousLeft, eR = s->previousRight;
    if (std::abs(m - eL) < s->t1) bounce(&s->c2, &s->s2, 341);
    else s->s2 = -s->s2;
    s->previousLeft = vL;
    s->previousRight = vR;
    if ((0.75f * T < B && B < 0.85f * T) || B > 0.995f * T) s->c5 = std::fmin(1.0f, s->c5 + 0.075f * dt);
    else if (s->c5 > 0.0f) s->c5 -= 0.075f * dt;
    s->beat = 0;
    if (std::abs(m - eL) > s->t2 || std::abs(m - eR) > s->t2) {
        s->beatCounter = s->beatCounter >= 8 ? 0 : s->beatCounter + 1;
        s->oscillatorStep = -s->oscillatorStep;
        s->beat = 1;
        s->beatTime += dt;
    }
    s->oscillator += s->oscillatorStep * dt;
    s->lastM = m;
    s->lastPreviousLeft = eL;
}

void restartGoldSynchroClock()
{
    GoldSynchroState* s = goldSynchroState();
    s->sceneTime = 0.0f;
    s->beatTime = 0.0f;
}

void advanceGoldSynchroClock(float dt) { goldSynchroState()->sceneTime += dt; }
