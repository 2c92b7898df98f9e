// The 128 animation tracks scripts keep: screen texts that move and zoom
// along the scene's keyframe timeline, and bone and morph tracks that pose a
// world object's bone tree or blend an added object's vertex keys over ranges
// of keys. playAnim evaluates one track at the animation position.
#pragma once

#include <cstdint>

constexpr int kAnimTracks = 128;
constexpr int kAnimTrackEntries = 64;
constexpr int kAnimTrackTextSize = 512;  // 511 characters and the NUL

// Kind bits.
constexpr int32_t kTrackText = 1, kTrackPosition = 4, kTrackZoom = 8, kTrackPositionList = 16, kTrackZoomList = 32,
                  kTrackBones = 64, kTrackMorph = 128;

struct AnimTrack {
    int32_t kind;          // the kind bits above
    float x, y;            // where the text is drawn, -1 to 1 across and down the screen
    float baseX, baseY;    // the position when no range applies
    float baseZoom;        // setTextOffZoom
    float speed;           // timeline speed of the positions and of bone and morph tracks
    float zoomSpeed;       // timeline speed of the zooms
    float x1, y1, x2, y2;  // the position range
    int32_t key1, key2;
    int32_t zoomKey1, zoomKey2;  // the zoom range
    float zoom1, zoom2;
    // The position range list; a key1 below 0 ends it. Bone and morph
    // tracks keep their entries' start and end keys in key1 and key2.
    float listX1[kAnimTrackEntries], listY1[kAnimTrackEntries];
    float listX2[kAnimTrackEntries], listY2[kAnimTrackEntries];
    int32_t listKey1[kAnimTrackEntries], listKey2[kAnimTrackEntries];
    // The zoom range list. Bone and morph tracks keep their entries' target
    // keys in zoomKey1 and zoomKey2 and the loop value (1 or -1) in zoom1.
    int32_t listZoomKey1[kAnimTrackEntries], listZoomKey2[kAnimTrackEntries];
    float listZoom1[kAnimTrackEntries], listZoom2[kAnimTrackEntries];
    char text[kAnimTrackTextSize];
    float zoom;  // the draw scale
    float r, g, b;
    int32_t object;      // the world (bone) or added (morph) object; -1 none
    int32_t entryCount;  // entries of a bone or morph track
};

extern AnimTrack animTracks[kAnimTracks];

// Each track's state (setTextState; 1 after a scene's script is loaded). The
// states sit apart from the tracks, so that marking every track loaded at a
// script's load writes one small table and leaves the tracks' 400 KB, which
// a scene without text tracks never writes, unbacked.
extern int32_t animTrackStates[kAnimTracks];

// Every track's state := 1 (a scene's script was loaded); nothing else changes.
void markAnimTracksLoaded();

// The track position wrap(s) = frac(T s) + (trunc(T s) mod K) of animation
// time T over K keys; T s itself when K is 0 or less (no remainder by zero)
// and 0 when T s is not a finite int-sized number.
float wrapAnimationPosition(float time, float speed, int32_t keys);
