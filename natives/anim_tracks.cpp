// Animation track natives: text tracks made by addText, their position,
// zoom and range settings, bone and morph tracks over ranges of keys, and
// playAnim, which evaluates one track at the animation position and draws a
// text track with the built-in font. Also setAnimZoom, the distance of one
// key of the scene's camera animation.
//
// Track numbers are checked against the 128 tracks and entry numbers against
// the 64 entries of a list: a bad one gives -1 and changes nothing.
#include "natives/anim_tracks.h"

#include <cmath>
#include <cstring>
#include <string>

#include "base/text_scan.h"
#include "engine/engine_core.h"
#include "engine/keyframe_animation.h"
#include "natives/bone_access.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "scene/quad_draw_state.h"
#include "scene/scene_animation.h"
#include "scene/scene_clear.h"
#include "ui/bitmap_font.h"
#include "ui/engine_fonts.h"

// Holds the table of animation tracks that scripts fill and play, and the code that turns the
// running animation time into a text position, a bone pose or a morph. The setters only store
// ranges and flags in a track; nothing moves until playAnim is called for it. playAnim multiplies
// the animation time by the track's speed, wraps it to the scene's key count and hands that
// position to the bone, morph or text player according to the kind flags. Creating or resetting a
// track replaces its kind and empties its lists, so ranges must be added after that call.
AnimTrack animTracks[kAnimTracks];
// Parallel to animTracks: the state of a track sits at the same index, which the setters recover
// as t - animTracks.
int32_t animTrackStates[kAnimTracks];

void markAnimTracksLoaded()
{
    for (int32_t& state : animTrackStates) state = 1;
}

// Keeps the fraction and wraps only the whole part, so precision survives a long run. With keys
// 100 and speed 1, time 130.5 gives 0.5 + 130 % 100 = 30.5. The sign is kept: -130.5 gives -30.5,
// which lies in no range that starts at key 0 or later.
float wrapAnimationPosition(float time, float speed, int32_t keys)
{
    const double v = double(time) * double(speed);
    // Written as a negated comparison so that NaN fails it too, along with infinities and huge
    // products; what passes fits the integer conversion below.
    if (!(std::fabs(v) < 2147483647.0)) return 0.0f;
    // Without keys there is nothing to wrap by, and the remainder below would divide by zero.
    if (keys <= 0) return float(v);
    const double whole = std::trunc(v);
    return float((v - whole) + double(int64_t(whole) % keys));
}

namespace {

constexpr int kKeyStart = -100, kKeyEnd = -101, kKeyMid = -102;

AnimTrack* trackAt(int n) { return n >= 0 && n < kAnimTracks ? &animTracks[n] : nullptr; }
bool isEntry(int nb) { return nb >= 0 && nb < kAnimTrackEntries; }

// This is the key count, one past the last whole key of a wrapped position. As ranges exclude
// their end, a range ending at KEY_END still covers the last key and the fractions after it.
int32_t lastKey() { return mainSceneAnimation.nbFrames; }

// A range key as scripts give it: 0 and above as is, KEY_START 0, KEY_END
// NBFRAMES, KEY_MID NBFRAMES / 2; any other negative value keeps `stored`.
int32_t resolveKey(int32_t key, int32_t stored)
{
    if (key >= 0) return key;
    if (key == kKeyStart) return 0;
    if (key == kKeyEnd) return lastKey();
    if (key == kKeyMid) return lastKey() / 2;
    return stored;
}

// ---- text tracks ----

int32_t addText(ScriptVariable* p)
{
    AnimTrack* t = trackAt(p[0].intValue);
    if (!t) return -1;
    const std::string text = nativeCellText(nativeRunningFunction(), &p[1]);
    std::strncpy(t->text, text.c_str(), kAnimTrackTextSize - 1);
    // strncpy writes no terminator when the text fills the buffer, so a long text is cut here and
    // closed by hand.
    t->text[kAnimTrackTextSize - 1] = 0;
    // Assigned, not or-ed: the range flags of an earlier use are dropped, so old single ranges
    // left in the fields are no longer evaluated.
    t->kind = kTrackText;
    t->zoom = quadDrawState.textScale;
    t->r = quadDrawState.textColour[0];
    t->g = quadDrawState.textColour[1];
    t->b = quadDrawState.textColour[2];
    animTrackStates[t - animTracks] = 1;
    t->speed = 1.0f;
    for (int i = 0; i < kAnimTrackEntries; i++) {
        t->listX1[i] = t->listY1[i] = t->listX2[i] = t->listY2[i] = 0.0f;
        // A start key of -1 marks the end of a list; the players stop at the first negative one.
        t->listKey1[i] = t->listKey2[i] = -1;
        t->listZoomKey1[i] = t->listZoomKey2[i] = -1;
    }
    return 0;
}

int32_t setTextPos(ScriptVariable* p)
{
    AnimTrack* t = trackAt(p[0].intValue);
    if (!t) return -1;
    t->x = p[1].floatValue;
    t->y = p[2].floatValue;
    return 0;
}

int32_t setTextOffPos(ScriptVariable* p)
{
    AnimTrack* t = trackAt(p[0].intValue);
    if (!t) return -1;
    t->baseX = p[1].floatValue;
    t->baseY = p[2].floatValue;
    return 0;
}

int32_t setTextOffZoom(ScriptVariable* p)
{
    AnimTrack* t = trackAt(p[0].intValue);
    if (!t) return -1;
    t->baseZoom = p[1].floatValue;
    return 0;
}

int32_t setTextState(ScriptVariable* p)
{
    AnimTrack* t = trackAt(p[0].intValue);
    if (!t) return -1;
    animTrackStates[t - animTracks] = p[1].intValue;
    return 0;
}

int32_t setTextAnimSpeed(ScriptVariable* p)
{
    AnimTrack* t = trackAt(p[0].intValue);
    if (!t) return -1;
    t->speed = p[1].floatValue;
    return 0;
}

int32_t setTextAnimZoomSpeed(ScriptVariable* p)
{
    AnimTrack* t = trackAt(p[0].intValue);
    if (!t) return -1;
    t->zoomSpeed = p[1].floatValue;
    return 0;
}

int32_t setTextAnim(ScriptVariable* p)
{
    AnimTrack* t = trackAt(p[0].intValue);
    if (!t) return -1;
    // A negative number other than the three KEY_ constants leaves the stored key alone, so a
    // script can change the positions of a range without restating its keys.
    t->key1 = resolveKey(p[1].intValue, t->key1);
    t->key2 = resolveKey(p[2].intValue, t->key2);
    t->x1 = p[3].floatValue;
    t->y1 = p[4].floatValue;
    t->x2 = p[5].floatValue;
    t->y2 = p[6].floatValue;
    // The flag is added to the others, so one text can have a single range, a list and zoom ranges
    // at once.
    t->kind |= kTrackPosition;
    return 0;
}

int32_t setTextAnimMulti(ScriptVariable* p)
{
    AnimTrack* t = trackAt(p[0].intValue);
    const int nb = p[1].intValue;
    if (!t || !isEntry(nb)) return -1;
    // Entries should be filled from 0 without gaps: evaluateText stops at the first negative start
    // key, so entry 2 is not reached while entry 1 is still -1.
    t->listKey1[nb] = resolveKey(p[2].intValue, t->listKey1[nb]);
    t->listKey2[nb] = resolveKey(p[3].intValue, t->listKey2[nb]);
    t->listX1[nb] = p[4].floatValue;
    t->listY1[nb] = p[5].floatValue;
    t->listX2[nb] = p[6].floatValue;
    t->listY2[nb] = p[7].floatValue;
    t->kind |= kTrackPositionList;
    return 0;
}

int32_t setTextZoomAnim(ScriptVariable* p)
{
    AnimTrack* t = trackAt(p[0].intValue);
    if (!t) return -1;
    t->zoomKey1 = resolveKey(p[1].intValue, t->zoomKey1);
    t->zoomKey2 = resolveKey(p[2].intValue, t->zoomKey2);
    t->zoom1 = p[3].floatValue;
    t->zoom2 = p[4].floatValue;
    t->kind |= kTrackZoom;
    return 0;
}

int32_t setTextZoomAnimMulti(ScriptVariable* p)
{
    AnimTrack* t = trackAt(p[0].intValue);
    const int nb = p[1].intValue;
    if (!t || !isEntry(nb)) return -1;
    t->listZoomKey1[nb] = resolveKey(p[2].intValue, t->listZoomKey1[nb]);
    t->listZoomKey2[nb] = resolveKey(p[3].intValue, t->listZoomKey2[nb]);
    t->listZoom1[nb] = p[4].floatValue;
    t->listZoom2[nb] = p[5].floatValue;
    t->kind |= kTrackZoomList;
    return 0;
}

// Camera animation key `key` of the main scene's store: held (a cut), its
// distance zoom and no extra offset.
int32_t setAnimZoom(ScriptVariable* p)
{
    SceneAnimation* record = &mainSceneAnimation;
    const int key = p[0].intValue;
    // The order matters: the key is checked against the fixed limit first, then the tables are
    // made ready, and only then is their size read.
    if (key < 0 || key >= kAnimationKeyFlags || !ensureCameraKeyTables(record) || key >= record->tableKeys) return -1;
    record->keyFlags[key] = 1;
    record->keyZoom[key] = p[1].floatValue;
    record->keyTargetOffset[key] = {0, 0, 0};
    return 0;
}

// ---- bone and morph tracks ----

// Track n becomes a bone (morph) track of the highest-numbered world (added)
// object whose name contains `name`, with no entries.
int32_t resetTrack(ScriptVariable* p, int32_t kind)
{
    AnimTrack* t = trackAt(p[0].intValue);
    if (!t) return -1;
    const std::string name = nativeCellText(nativeRunningFunction(), &p[1]);
    const bool bones = kind == kTrackBones;
    const int count = bones ? objectnatives::worldCountOf() : objectnatives::addedCountOf();
    // Stays -1 when no name matches; the call still returns 0, and the players then skip the
    // track's entries.
    t->object = -1;
    // Walks down from the top and stops at the first hit, which makes the highest-numbered match
    // win.
    for (int i = count - 1; i >= 0; i--) {
        const MeshObject* o = bones ? objectnatives::worldObjectAt(i) : objectnatives::addedObjectAt(i);
        if (o && strContains(o->name, name.c_str())) {
            t->object = i;
            break;
        }
    }
    t->kind = kind;
    t->entryCount = 0;
    for (int i = 0; i < kAnimTrackEntries; i++)
        t->listKey1[i] = t->listKey2[i] = t->listZoomKey1[i] = t->listZoomKey2[i] = -1;
    t->speed = p[2].floatValue;
    return 0;
}

int32_t resetBonesAnim(ScriptVariable* p) { return resetTrack(p, kTrackBones); }
int32_t resetMorphAnim(ScriptVariable* p) { return resetTrack(p, kTrackMorph); }

// Appends an entry (start key, end key, first and last target key, loop);
// a track holds at most 64.
int32_t appendTrackEntry(ScriptVariable* p, int32_t kind)
{
    AnimTrack* t = trackAt(p[0].intValue);
    if (!t || t->entryCount < 0 || t->entryCount >= kAnimTrackEntries) return -1;
    t->kind = kind;
    const int e = t->entryCount++;
    // Keys are stored as given, without resolveKey, so the KEY_ constants have no meaning here and
    // a negative start key ends the list at playback.
    t->listKey1[e] = p[1].intValue;
    t->listKey2[e] = p[2].intValue;
    t->listZoomKey1[e] = p[3].intValue;
    t->listZoomKey2[e] = p[4].intValue;
    // Bone and morph tracks have no zoom, so this field carries the loop argument instead, as 1 or
    // -1.
    t->listZoom1[e] = p[5].intValue != 0 ? 1.0f : -1.0f;
    return 0;
}

int32_t setBonesAnim(ScriptVariable* p) { return appendTrackEntry(p, kTrackBones); }
int32_t setMorphAnim(ScriptVariable* p) { return appendTrackEntry(p, kTrackMorph); }

// ---- playing ----

// The fraction of P along [k1, k2); false outside it.
bool within(float position, int32_t k1, int32_t k2, float* u)
{
    // Start included, end excluded: ranges 10 to 20 and 20 to 30 never both match at 20. Passing
    // the test also means k2 is above k1, so the division cannot be by zero. In 10 to 20, position
    // 12.5 gives 0.25.
    if (!(float(k1) <= position && position < float(k2))) return false;
    *u = (position - float(k1)) / float(k2 - k1);
    return true;
}

void playBones(AnimTrack* t, float position, int n)
{
    for (int i = 0; i < kAnimTrackEntries && t->listKey1[i] >= 0; i++) {
        float u;
        if (!within(position, t->listKey1[i], t->listKey2[i], &u)) continue;
        // Maps the range fraction onto the target keys: for targets 4 to 10 and u 0.25, b is 5.5,
        // so keys 5 and 6 are blended by 0.5.
        const float b = float(t->listZoomKey1[i]) + float(t->listZoomKey2[i] - t->listZoomKey1[i]) * u;
        const int k = int(std::trunc(b));
        BoneTree* tree = t->object >= 0 ? bonenatives::worldTreeAt(t->object) : nullptr;
        // Both neighbouring keys must be valid, since the blend reads k and k + 1; otherwise the
        // entry leaves the pose as it was.
        if (!tree || !bonenatives::isBoneKey(k) || !bonenatives::isBoneKey(k + 1)) continue;
        interpolateTreeKeys(tree, k, k + 1, b - float(k));
        tree->playingTrack = n;
    }
}

void playMorph(AnimTrack* t, float position)
{
    for (int i = 0; i < kAnimTrackEntries && t->listKey1[i] >= 0; i++) {
        float u;
        if (t->object < 0 || !within(position, t->listKey1[i], t->listKey2[i], &u)) continue;
        MeshObject* o = objectnatives::addedObjectAt(t->object);
        const int q = int(std::trunc(float(t->listZoomKey1[i]) + float(t->listZoomKey2[i] - t->listZoomKey1[i]) * u));
        // The arrays and both keys are checked before the loop indexes them.
        if (!objectnatives::hasArrays(o) || !objectnatives::isKeyOf(o, q) || !objectnatives::isKeyOf(o, q + 1))
            continue;
        for (int j = 0; j < o->vertexCount; j++) {
            const Vector3 a = o->keys[q][j].pos, b = o->keys[q + 1][j].pos;
            o->vertices[j].pos = {(1 - u) * a.x + u * b.x, (1 - u) * a.y + u * b.y, (1 - u) * a.z + u * b.z};
        }
        o->modified = 1;
        // The vertex positions have just changed, so in this mode the object's vertex buffers are
        // released rather than kept with the old ones.
        if (currentScene->superRendu) freeAddedVertexBuffers(currentScene, t->object);
    }
}

// Position and zoom run on separate clocks, as each has its own speed. A value whose ranges do not
// match is left as it was on entry. The lists are read after the single ranges, so a matching
// entry overrides them, and among overlapping entries the last one wins.
void evaluateText(AnimTrack* t, float position, float zoomPosition)
{
    float u;
    if ((t->kind & kTrackPosition) && within(position, t->key1, t->key2, &u)) {
        t->x = t->x1 + (t->x2 - t->x1) * u;
        t->y = t->y1 + (t->y2 - t->y1) * u;
    }
    if (t->kind & kTrackPositionList)
        for (int i = 0; i < kAnimTrackEntries && t->listKey1[i] >= 0; i++)
            if (within(position, t->listKey1[i], t->listKey2[i], &u)) {
                t->x = t->listX1[i] + (t->listX2[i] - t->listX1[i]) * u;
                t->y = t->listY1[i] + (t->listY2[i] - t->listY1[i]) * u;
            }
    if ((t->kind & kTrackZoom) && within(zoomPosition, t->zoomKey1, t->zoomKey2, &u))
        t->zoom = t->zoom1 + (t->zoom2 - t->zoom1) * u;
    if (t->kind & kTrackZoomList)
        for (int i = 0; i < kAnimTrackEntries && t->listZoomKey1[i] >= 0; i++)
            if (within(zoomPosition, t->listZoomKey1[i], t->listZoomKey2[i], &u))
                t->zoom = t->listZoom1[i] + (t->listZoom2[i] - t->listZoom1[i]) * u;
}

void drawTrackText(const AnimTrack* t)
{
    RenderDevice* device = &renderDevice;
    const int halfW = getRenderTargetWidth(device) / 2, halfH = getRenderTargetHeight(device) / 2;
    const float h = float(builtinFont.glyphHeight);
    // Track coordinates run from -1 to 1 across the target: at width 800, x = 0.5 lands on pixel
    // 600.
    const float x = (t->x + 1.0f) * float(halfW);
    // Raises the text by half of its extra height so that zoom grows it about its middle: with
    // halfH 300, y 0, glyph height 16 and zoom 2 the result is 300 - 8 = 292. The test on halfH
    // avoids dividing by zero.
    const float y = halfH > 0 ? float(halfH) * (t->y + 1.0f - (t->zoom - 1.0f) * h / float(halfH) / 2.0f) : 0.0f;
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    // Quads already queued go out before the states change, and the text goes out before they
    // change back, so neither is drawn with the other's states.
    flushQuads(device);
    setRenderState(device, kDepthState, kDepthOff);
    setRenderState(device, kBlendState, kBlendOn);
    drawFontStringCentered(&builtinFont, x, y, t->text, t->zoom, t->r, t->g, t->b);
    flushQuads(device);
    // Sets fixed values, blending off and depth on, not whatever was in force before the call.
    setRenderState(device, kBlendState, kBlendOff);
    setRenderState(device, kDepthState, kDepthOn);
}

int32_t playAnim(ScriptVariable* p)
{
    const int n = p[0].intValue;
    AnimTrack* t = trackAt(n);
    // The scene test also covers playMorph, which uses currentScene without checking it.
    if (!t || !currentScene) return -1;
    const int32_t keys = mainSceneAnimation.nbFrames;
    const float position = wrapAnimationPosition(animationTime, t->speed, keys);
    // Bone and morph tracks return before the text code and ignore the second argument.
    if (t->kind & kTrackBones) {
        playBones(t, position, n);
        return 0;
    }
    if (t->kind & kTrackMorph) {
        playMorph(t, position);
        return 0;
    }
    // Each call starts again from the offset position, so outside its ranges a text rests there
    // and not at the last interpolated point.
    t->x = t->baseX;
    t->y = t->baseY;
    // With anim 0 the ranges are skipped and the text is drawn at the offset position with the
    // zoom it has.
    if (p[1].intValue != 0) evaluateText(t, position, wrapAnimationPosition(animationTime, t->zoomSpeed, keys));
    drawTrackText(t);
    return 0;
}

// Each body reads its arguments by index in the order of the prototype beside it, so the two must
// change together. setAnimZoomSpeed and playTextAnim are second names for existing bodies.
const NativeBody kAnimTrackBodies[] = {
    {"int addText(int n,char *txt)", addText, nullptr, nullptr},
    {"int setTextPos(int n,float x,float y)", setTextPos, nullptr, nullptr},
    {"int setTextOffPos(int n,float x,float y)", setTextOffPos, nullptr, nullptr},
    {"int setTextOffZoom(int n,float z)", setTextOffZoom, nullptr, nullptr},
    {"int setTextState(int n,int state)", setTextState, nullptr, nullptr},
    {"int setTextAnimSpeed(int n,float spd)", setTextAnimSpeed, nullptr, nullptr},
    {"int setTextAnimZoomSpeed(int n,float spd)", setTextAnimZoomSpeed, nullptr, nullptr},
    {"int setAnimZoomSpeed(int n,float spd)", setTextAnimZoomSpeed, nullptr, nullptr},
    {"int setTextAnim(int n,int key1,int key2,float x1,float y1,float x2,float y2)", setTextAnim, nullptr, nullptr},
    {"int setTextAnimMulti(int n,int nb,int key1,int key2,float x1,float y1,float x2,float y2)", setTextAnimMulti,
     nullptr, nullptr},
    {"int setTextZoomAnim(int n,int key1,int key2,float zoom1,float zoom2)", setTextZoomAnim, nullptr, nullptr},
    {"int setTextZoomAnimMulti(int n,int nb,int key1,int key2,float zoom1,float zoom2)", setTextZoomAnimMulti, nullptr,
     nullptr},
    {"int playAnim(int n,int anim)", playAnim, nullptr, nullptr},
    {"int playTextAnim(int n,int anim)", playAnim, nullptr, nullptr},
    {"int setAnimZoom(int key,float zoom)", setAnimZoom, nullptr, nullptr},
    {"int resetBonesAnim(int n,char * name,float speed)", resetBonesAnim, nullptr, nullptr},
    {"int resetMorphAnim(int n,char * name,float speed)", resetMorphAnim, nullptr, nullptr},
    {"int setBonesAnim(int n,int k1,int k2,int ka1,int ka2,int loop)", setBonesAnim, nullptr, nullptr},
    {"int setMorphAnim(int n,int k1,int k2,int ka1,int ka2,int loop)", setMorphAnim, nullptr, nullptr},
};

}  // namespace

const NativeFamily animTracksNativeFamily = {"natives/anim_tracks.cpp", kAnimTrackBodies,
                                             (int)(sizeof(kAnimTrackBodies) / sizeof(kAnimTrackBodies[0]))};
