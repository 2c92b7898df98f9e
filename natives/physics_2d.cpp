// 2D physics natives: the choice of one of the sixteen worlds, dynamic
// polygon bodies, balls and static bodies built from outlines of segments,
// joints, pivots and springs in joint classes, material values, forces and
// velocities, the step, and the reads of bodies, joints and segments; and
// addSprite, which turns the opaque outline of a texture into segments of
// the current instance. The engine itself is the physics layer's
// (physics/world_2d.h, physics/sprite_outline.h).
//
// Selection state: the current world (physics/world_2d.h), the current
// instance (the body that add, setProp and the other instance natives act
// on) and the default placement P(x, y) = rot(a, (x, y)) + (dx, dy) that
// setProp and the anchors of the plain, pivot and spring joints go through.
//
// Numbers from scripts are checked: a world outside 0..15, a body outside
// the used bodies of its kind (at most 16,384), a joint outside the used
// joints of the current class (at most 32) or a class outside 0..63 leaves
// everything as it was and gives -1 (0.0 for a float read); so do the
// instance natives while no instance is chosen. A float from a script is
// used as given: a body placed at NaN simply takes part in no contact.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mesh/mesh_object.h"
#include "natives/acting_context.h"
#include "natives/native_api.h"
#include "natives/native_bodies.h"
#include "physics/sprite_outline.h"
#include "physics/world_2d.h"
#include "scene/scene_context.h"
#include "scene/texture_slots.h"

namespace {

constexpr float kDegrees = 3.1415927f / 180.0f;
constexpr uint8_t kOpaqueAlpha = 16;  // a texture pixel is solid when its alpha is above this

// The current instance, kept as its world and slot tag (dynamic slot s:
// -(s + 1), static slot s: s) so that a deleted body can never be reached:
// deletions and emptied worlds move or clear it.
struct Instance {
    int world = -1;  // -1: none chosen
    int32_t tag = 0;
};
Instance current;

struct Placement {
    float dx = 0.0f, dy = 0.0f, angle = 0.0f;
};
Placement placement;

World2D* world() { return world2D(current2DWorld); }

Body2D* instance()
{
    World2D* w = world2D(current.world);
    return w ? body2DByTag(w, current.tag) : nullptr;
}

void select(Body2D* body)
{
    if (!body) return;
    current.world = current2DWorld;
    current.tag = body->slotTag;
}

Vector2 place(float x, float y)
{
    Vector2 r = rot2D(placement.angle, x, y);
    return {r.x + placement.dx, r.y + placement.dy};
}

Body2D* dynamicBody(int n) { return dynamic2DBody(world(), n); }
Body2D* staticBody(int n) { return static2DBody(world(), n); }

// ---- worlds ----

int32_t choose2DPhysics(ScriptVariable* p) { return choose2DWorld(p[0].intValue); }

int32_t init2DPhysics(ScriptVariable*)
{
    free2DWorld(world());
    if (current.world == current2DWorld) current.world = -1;
    return 0;
}

int32_t setGravity(ScriptVariable* p)
{
    world()->gravity = p[0].floatValue;
    return 0;
}

int32_t setIter(ScriptVariable* p) { return set2DIterations(world(), p[0].intValue); }

int32_t setPrecisions(ScriptVariable* p)
{
    world()->precisionVel = p[0].floatValue;
    world()->precisionTorque = p[1].floatValue;
    return 0;
}

int32_t process(ScriptVariable* p)
{
    step2DWorld(world(), p[0].floatValue);
    return 0;
}

int32_t reset(ScriptVariable*)
{
    reset2DWorld(world());
    return 0;
}

// ---- bodies ----

int32_t addDynamic(ScriptVariable*) { return add2DDynamicBody(world()); }
int32_t addDynamicBall(ScriptVariable* p) { return add2DDynamicBall(world(), p[0].floatValue); }
int32_t addStatic(ScriptVariable*) { return add2DStaticBody(world()); }

int32_t selectBody(Body2D* body)
{
    if (!body) return -1;
    select(body);
    return 0;
}
int32_t setDynamicInstance(ScriptVariable* p) { return selectBody(dynamicBody(p[0].intValue)); }
int32_t setStaticInstance(ScriptVariable* p) { return selectBody(staticBody(p[0].intValue)); }

// Deletes slot n of one kind; the current instance follows its body down
// or, when it is the deleted one, is cleared. The engine removes the joints
// that name the body first.
int32_t deleteBody(int n, bool dynamic)
{
    World2D* w = world();
    int result = dynamic ? delete2DDynamicBody(w, n) : delete2DStaticBody(w, n);
    if (result < 0 || current.world != current2DWorld) return result;
    bool sameKind = dynamic ? current.tag < 0 : current.tag >= 0;
    if (!sameKind) return 0;
    int slot = dynamic ? -current.tag - 1 : current.tag;
    if (slot == n) current.world = -1;
    else if (slot > n) current.tag = dynamic ? current.tag + 1 : current.tag - 1;
    return 0;
}
int32_t delDynamic(ScriptVariable* p) { return deleteBody(p[0].intValue, true); }
int32_t delStatic(ScriptVariable* p) { return deleteBody(p[0].intValue, false); }

int32_t setPropDefault(ScriptVariable* p)
{
    placement = {p[0].floatValue, p[1].floatValue, p[2].floatValue};
    return 0;
}

int32_t setPropDefaultDegrees(ScriptVariable* p)
{
    placement = {p[0].floatValue, p[1].floatValue, p[2].floatValue * kDegrees};
    return 0;
}

// The setters of the instance: -1 without one.
template <typename Set>
int32_t onInstance(Set set)
{
    Body2D* b = instance();
    if (!b) return -1;
    set(b);
    return 0;
}

int32_t setProp(ScriptVariable* p)
{
    return onInstance([&](Body2D* b) {
        Vector2 at = place(p[0].floatValue, p[1].floatValue);
        b->x = at.x;
        b->y = at.y;
        b->angle = placement.angle + p[2].floatValue;
    });
}

int32_t setPropVel(ScriptVariable* p)
{
    return onInstance([&](Body2D* b) {
        b->vx = p[0].floatValue;
        b->vy = p[1].floatValue;
        b->angularVelocity = p[2].floatValue;
    });
}

int32_t setForce(ScriptVariable* p)
{
    return onInstance([&](Body2D* b) {
        b->fx = p[0].floatValue;
        b->fy = p[1].floatValue;
    });
}

int32_t setFalling(ScriptVariable*)
{
    return onInstance([&](Body2D* b) { b->ay = -world()->gravity; });
}

// The mass divides the response factors: one that is not above 0 is refused.
int32_t setMass(ScriptVariable* p)
{
    Body2D* b = instance();
    return b ? set2DBodyMass(b, p[0].floatValue) : -1;
}

int32_t setMomentum(ScriptVariable* p)
{
    return onInstance([&](Body2D* b) { b->momentum = p[0].floatValue; });
}
int32_t setFriction(ScriptVariable* p)
{
    return onInstance([&](Body2D* b) { b->friction = p[0].floatValue; });
}
int32_t setRestitution(ScriptVariable* p)
{
    return onInstance([&](Body2D* b) { b->restitution = p[0].floatValue; });
}
int32_t setElasticity(ScriptVariable* p)
{
    return onInstance([&](Body2D* b) { b->elasticity = p[0].floatValue; });
}
// Off: the bodies of the instance's joint class pass through it.
int32_t enableCollision(ScriptVariable* p)
{
    return onInstance([&](Body2D* b) { b->noCollisionInClass = p[0].intValue == 0 ? 1 : 0; });
}

// ---- outlines ----

// The segment is kept with (x2, y2) as its first end.
int32_t add(ScriptVariable* p)
{
    Body2D* b = instance();
    if (!b) return -1;
    return add2DSegment(b, p[2].floatValue, p[3].floatValue, p[0].floatValue, p[1].floatValue) < 0.0f ? -1 : 0;
}

int32_t center(ScriptVariable*)
{
    return onInstance([](Body2D* b) { center2DBody(b); });
}
int32_t rotateInstance(ScriptVariable* p)
{
    return onInstance([&](Body2D* b) { rotate2DBody(b, p[0].floatValue); });
}
int32_t scaleInstance(ScriptVariable* p)
{
    return onInstance([&](Body2D* b) { scale2DBody(b, p[0].floatValue, p[1].floatValue); });
}
int32_t translateInstance(ScriptVariable* p)
{
    return onInstance([&](Body2D* b) { translate2DBody(b, p[0].floatValue, p[1].floatValue); });
}

int32_t getNBSegments(ScriptVariable*)
{
    Body2D* b = instance();
    return b ? b->segments.count : -1;
}

// Segment n of the instance's outline (the engine's indexed walk, clamped
// to the outline), null without an instance or an outline.
const Segment2D* segment(const ScriptVariable* p)
{
    Body2D* b = instance();
    return b ? get2DSegment(&b->segments, p[0].intValue) : nullptr;
}

float getSegmentsBaseX1(ScriptVariable* p)
{
    const Segment2D* s = segment(p);
    return s ? s->localX1 : 0.0f;
}
float getSegmentsBaseY1(ScriptVariable* p)
{
    const Segment2D* s = segment(p);
    return s ? s->localY1 : 0.0f;
}
float getSegmentsBaseX2(ScriptVariable* p)
{
    const Segment2D* s = segment(p);
    return s ? s->localX2 : 0.0f;
}
float getSegmentsBaseY2(ScriptVariable* p)
{
    const Segment2D* s = segment(p);
    return s ? s->localY2 : 0.0f;
}
float getSegmentsX1(ScriptVariable* p)
{
    const Segment2D* s = segment(p);
    return s ? s->worldX1 : 0.0f;
}
float getSegmentsY1(ScriptVariable* p)
{
    const Segment2D* s = segment(p);
    return s ? s->worldY1 : 0.0f;
}
float getSegmentsX2(ScriptVariable* p)
{
    const Segment2D* s = segment(p);
    return s ? s->worldX2 : 0.0f;
}
float getSegmentsY2(ScriptVariable* p)
{
    const Segment2D* s = segment(p);
    return s ? s->worldY2 : 0.0f;
}

// ---- reads of the instance ----

template <typename Read>
float readInstance(Read read)
{
    const Body2D* b = instance();
    return b ? read(*b) : 0.0f;
}

float getPropX(ScriptVariable*)
{
    return readInstance([](const Body2D& b) { return b.x; });
}
float getPropY(ScriptVariable*)
{
    return readInstance([](const Body2D& b) { return b.y; });
}
float getPropW(ScriptVariable*)
{
    return readInstance([](const Body2D& b) { return b.angle; });
}
float getPropVX(ScriptVariable*)
{
    return readInstance([](const Body2D& b) { return b.vx; });
}
float getPropVY(ScriptVariable*)
{
    return readInstance([](const Body2D& b) { return b.vy; });
}
float getPropVW(ScriptVariable*)
{
    return readInstance([](const Body2D& b) { return b.angularVelocity; });
}
float getPropR(ScriptVariable*)
{
    return readInstance([](const Body2D& b) { return b.radius; });
}

template <typename Test>
int32_t testInstance(Test test)
{
    const Body2D* b = instance();
    return b ? (test(*b) ? 1 : 0) : -1;
}

int32_t isBall(ScriptVariable*)
{
    return testInstance([](const Body2D& b) { return b.kind == k2DBall; });
}
int32_t isStatic(ScriptVariable*)
{
    return testInstance([](const Body2D& b) { return b.bodyClass == k2DStatic; });
}
int32_t isCollisionsGround(ScriptVariable*)
{
    return testInstance([](const Body2D& b) { return b.touchedStatic != 0; });
}
int32_t isCollisionsObject(ScriptVariable*)
{
    return testInstance([](const Body2D& b) { return b.touchedDynamic != 0; });
}

// ---- joints ----

int32_t setClassJoints(ScriptVariable* p) { return set2DJointClass(world(), p[0].intValue); }

// Plain, pivot and spring joints between dynamic bodies a and b (cells 0 and
// 1) at the placed anchor (cells 2 and 3); the engine refuses a missing body
// and a full class.
struct JointEnds {
    Body2D* a;
    Body2D* b;
    Vector2 at;
};
JointEnds jointEnds(const ScriptVariable* p)
{
    return {dynamicBody(p[0].intValue), dynamicBody(p[1].intValue), place(p[2].floatValue, p[3].floatValue)};
}

int32_t addJoint(ScriptVariable* p)
{
    JointEnds j = jointEnds(p);
    return add2DJoint(world(), j.a, j.b, j.at.x, j.at.y);
}
int32_t addJointLim(ScriptVariable* p)
{
    JointEnds j = jointEnds(p);
    return add2DJointLim(world(), j.a, j.b, j.at.x, j.at.y, p[4].floatValue);
}
int32_t addPivot(ScriptVariable* p)
{
    JointEnds j = jointEnds(p);
    return add2DPivot(world(), j.a, j.b, j.at.x, j.at.y);
}
int32_t addPivotLim(ScriptVariable* p)
{
    JointEnds j = jointEnds(p);
    return add2DPivotLim(world(), j.a, j.b, j.at.x, j.at.y, p[4].floatValue);
}
int32_t addSpring(ScriptVariable* p)
{
    JointEnds j = jointEnds(p);
    return add2DSpring(world(), j.a, j.b, j.at.x, j.at.y, p[4].floatValue);
}
int32_t addSpringLim(ScriptVariable* p)
{
    JointEnds j = jointEnds(p);
    return add2DSpringLim(world(), j.a, j.b, j.at.x, j.at.y, p[4].floatValue, p[5].floatValue);
}
// The world point of a fixed joint is taken as given, without the placement.
int32_t addJointFixe(ScriptVariable* p)
{
    return add2DFixedJoint(world(), dynamicBody(p[0].intValue), p[1].floatValue, p[2].floatValue);
}
int32_t addJointFixeLim(ScriptVariable* p)
{
    return add2DFixedJointLim(world(), dynamicBody(p[0].intValue), p[1].floatValue, p[2].floatValue, p[3].floatValue);
}

int32_t delJoint(ScriptVariable* p)
{
    Body2D* a = dynamicBody(p[0].intValue);
    Body2D* b = dynamicBody(p[1].intValue);
    if (!a || !b) return -1;
    delete2DJoint(world(), a, b);
    return 0;
}

int32_t delJointFixe(ScriptVariable* p)
{
    Body2D* a = dynamicBody(p[0].intValue);
    if (!a) return -1;
    delete2DFixedJoint(world(), a);
    return 0;
}

int32_t delJointByIndex(ScriptVariable* p) { return delete2DJointByIndex(world(), p[0].intValue); }

int32_t getNbJoints(ScriptVariable*) { return world()->jointCounts[world()->currentClass]; }

int32_t getJointType(ScriptVariable* p)
{
    const Joint2D* j = joint2D(world(), p[0].intValue);
    return j ? joint2DType(j) : -1;
}

// The anchor placed by the first body's pose.
Vector2 jointAnchor(const Joint2D* j)
{
    Vector2 r = rot2D(j->a->angle, j->anchorAX, j->anchorAY);
    return {r.x + j->a->x, r.y + j->a->y};
}

float getJointX(ScriptVariable* p)
{
    const Joint2D* j = joint2D(world(), p[0].intValue);
    return j ? jointAnchor(j).x : 0.0f;
}

float getJointY(ScriptVariable* p)
{
    const Joint2D* j = joint2D(world(), p[0].intValue);
    return j ? jointAnchor(j).y : 0.0f;
}

int32_t setJointDynamicInstanceObj1(ScriptVariable* p)
{
    const Joint2D* j = joint2D(world(), p[0].intValue);
    return selectBody(j ? j->a : nullptr);
}

// A fixed joint has no second body: nothing is chosen.
int32_t setJointDynamicInstanceObj2(ScriptVariable* p)
{
    const Joint2D* j = joint2D(world(), p[0].intValue);
    return selectBody(j ? j->b : nullptr);
}

// ---- sprite outlines ----

int clampTo(float v, int high)
{
    if (!(v > 0.0f)) return 0;  // NaN too
    return v >= (float)high ? high : (int)v;
}

// addSprite(nt, x1, y1, x2, y2, def, scale): the pixels of colour slot nt
// from column (int)(W x1) to (int)(W x2) and row (int)(H y1) to (int)(H y2),
// ends excluded and kept inside the texture, make a mask of the pixels whose
// alpha is above 16; its marching-squares mesh (cells of mask width / def +
// 1 pixels) gives its border edges to the current instance as segments
// (getNBSegments counts them). A slot outside 0..447 or without pixels, def 0
// (no cell size) or no instance does nothing. Returns 0 in every case.
int32_t addSprite(ScriptVariable* p)
{
    const int nt = p[0].intValue;
    const int def = p[5].intValue;
    Body2D* body = instance();
    SceneContext* scene = textureSceneOrCurrent();
    if (!body || !scene || nt < 0 || nt >= kSceneTextureCount || def == 0) return 0;
    const TextureSlot* slot = textureSlotAt(sceneTextureTables(scene), kTextureTableColour, nt);
    if (!slot || !slot->inUse || !slot->pixels || slot->width <= 0 || slot->height <= 0) return 0;
    const int w = slot->width, h = slot->height;
    const int c1 = clampTo((float)w * p[1].floatValue, w), c2 = clampTo((float)w * p[3].floatValue, w);
    const int r1 = clampTo((float)h * p[2].floatValue, h), r2 = clampTo((float)h * p[4].floatValue, h);
    const int mw = c2 - c1, mh = r2 - r1;
    if (mw <= 0 || mh <= 0) return 0;
    std::vector<uint8_t> mask((size_t)mw * (size_t)mh * 4, 0);
    for (int y = 0; y < mh; y++) {
        for (int x = 0; x < mw; x++) {
            const uint8_t alpha = slot->pixels[((size_t)(r1 + y) * (size_t)w + (size_t)(c1 + x)) * 4 + 3];
            if (alpha > kOpaqueAlpha) mask[((size_t)y * (size_t)mw + (size_t)x) * 4] = 255;
        }
    }
    MeshObject* outline = buildSpriteOutlineMesh(mask.data(), mask.size(), mw, mh, mw / def + 1);
    if (!outline) return 0;
    add2DSpriteOutline(body, outline, p[6].floatValue);
    deleteMeshObject(outline);
    return 0;
}

const NativeBody kPhysics2DBodies[] = {
    {"int choose2DPhysics(int n)", choose2DPhysics, nullptr, nullptr},
    {"int init2DPhysics()", init2DPhysics, nullptr, nullptr},
    {"int setGravity(float g)", setGravity, nullptr, nullptr},
    {"int setIter(int it)", setIter, nullptr, nullptr},
    {"int setPrecisions(float vel,float torque)", setPrecisions, nullptr, nullptr},
    {"int process(float dt)", process, nullptr, nullptr},
    {"int reset()", reset, nullptr, nullptr},
    {"int addDynamic()", addDynamic, nullptr, nullptr},
    {"int addDynamicBall(float R)", addDynamicBall, nullptr, nullptr},
    {"int addStatic()", addStatic, nullptr, nullptr},
    {"int setDynamicInstance(int obj)", setDynamicInstance, nullptr, nullptr},
    {"int setStaticInstance(int obj)", setStaticInstance, nullptr, nullptr},
    {"int delDynamic(int obj)", delDynamic, nullptr, nullptr},
    {"int delStatic(int obj)", delStatic, nullptr, nullptr},
    {"int setPropDefault(float x,float y,float w)", setPropDefault, nullptr, nullptr},
    {"int setPropDefaultDegrees(float x,float y,float w)", setPropDefaultDegrees, nullptr, nullptr},
    {"int setProp(float x,float y,float w)", setProp, nullptr, nullptr},
    {"int setPropVel(float vx,float vy,float vw)", setPropVel, nullptr, nullptr},
    {"int setForce(float fx,float fy)", setForce, nullptr, nullptr},
    {"int setFalling()", setFalling, nullptr, nullptr},
    {"int setMass(float m)", setMass, nullptr, nullptr},
    {"int setMomentum(float m)", setMomentum, nullptr, nullptr},
    {"int setFriction(float re)", setFriction, nullptr, nullptr},
    {"int setRestitution(float re)", setRestitution, nullptr, nullptr},
    {"int setElasticity(float el)", setElasticity, nullptr, nullptr},
    {"int enableCollision(int onoff)", enableCollision, nullptr, nullptr},
    {"int add(float x1,float y1,float x2,float y2)", add, nullptr, nullptr},
    {"int center()", center, nullptr, nullptr},
    {"int rotateInstance(float ang)", rotateInstance, nullptr, nullptr},
    {"int scaleInstance(float sx,float sy)", scaleInstance, nullptr, nullptr},
    {"int translateInstance(float x,float y)", translateInstance, nullptr, nullptr},
    {"int getNBSegments()", getNBSegments, nullptr, nullptr},
    {"float getSegmentsBaseX1(int n)", nullptr, getSegmentsBaseX1, nullptr},
    {"float getSegmentsBaseY1(int n)", nullptr, getSegmentsBaseY1, nullptr},
    {"float getSegmentsBaseX2(int n)", nullptr, getSegmentsBaseX2, nullptr},
    {"float getSegmentsBaseY2(int n)", nullptr, getSegmentsBaseY2, nullptr},
    {"float getSegmentsX1(int n)", nullptr, getSegmentsX1, nullptr},
    {"float getSegmentsY1(int n)", nullptr, getSegmentsY1, nullptr},
    {"float getSegmentsX2(int n)", nullptr, getSegmentsX2, nullptr},
    {"float getSegmentsY2(int n)", nullptr, getSegmentsY2, nullptr},
    {"float getPropX()", nullptr, getPropX, nullptr},
    {"float getPropY()", nullptr, getPropY, nullptr},
    {"float getPropW()", nullptr, getPropW, nullptr},
    {"float getPropVX()", nullptr, getPropVX, nullptr},
    {"float getPropVY()", nullptr, getPropVY, nullptr},
    {"float getPropVW()", nullptr, getPropVW, nullptr},
    {"float getPropR()", nullptr, getPropR, nullptr},
    {"int isBall()", isBall, nullptr, nullptr},
    {"int isStatic()", isStatic, nullptr, nullptr},
    {"int isCollisionsGround()", isCollisionsGround, nullptr, nullptr},
    {"int isCollisionsObject()", isCollisionsObject, nullptr, nullptr},
    {"int setClassJoints(int p)", setClassJoints, nullptr, nullptr},
    {"int addJoint(int a,int b,float x,float y)", addJoint, nullptr, nullptr},
    {"int addJointLim(int a,int b,float x,float y,float lim)", addJointLim, nullptr, nullptr},
    {"int addPivot(int a,int b,float x,float y)", addPivot, nullptr, nullptr},
    {"int addPivotLim(int a,int b,float x,float y,float lim)", addPivotLim, nullptr, nullptr},
    {"int addSpring(int a,int b,float x,float y,float Kl)", addSpring, nullptr, nullptr},
    {"int addSpringLim(int a,int b,float x,float y,float Kl,float lim)", addSpringLim, nullptr, nullptr},
    {"int addJointFixe(int n,float x,float y)", addJointFixe, nullptr, nullptr},
    {"int addJointFixeLim(int n,float x,float y,float lim)", addJointFixeLim, nullptr, nullptr},
    {"int delJoint(int a,int b)", delJoint, nullptr, nullptr},
    {"int delJointFixe(int n)", delJointFixe, nullptr, nullptr},
    {"int delJointByIndex(int n)", delJointByIndex, nullptr, nullptr},
    {"int getNbJoints()", getNbJoints, nullptr, nullptr},
    {"int getJointType(int j)", getJointType, nullptr, nullptr},
    {"float getJointX(int j)", nullptr, getJointX, nullptr},
    {"float getJointY(int j)", nullptr, getJointY, nullptr},
    {"int setJointDynamicInstanceObj1(int j)", setJointDynamicInstanceObj1, nullptr, nullptr},
    {"int setJointDynamicInstanceObj2(int j)", setJointDynamicInstanceObj2, nullptr, nullptr},
    {"int addSprite(int nt,float x1,float y1,float x2,float y2,int def,float scale)", addSprite, nullptr, nullptr},
};

}  // namespace

const NativeFamily physics2DNativeFamily = {"natives/physics_2d.cpp", kPhysics2DBodies,
                                            (int)(sizeof(kPhysics2DBodies) / sizeof(kPhysics2DBodies[0]))};
