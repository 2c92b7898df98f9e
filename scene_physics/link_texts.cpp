// Reading link description texts into an environment's link lists.
#include "scene_physics/link_texts.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/matrix4.h"
#include "base/text_scan.h"
#include "mesh/mesh_object.h"
#include "physics/body_motion.h"
#include "physics/env_link.h"
#include "physics/env_links.h"
#include "physics/env_physic.h"
#include "scene/scene_animation.h"
#include "scene/scene_context.h"
#include "scene_physics/env_slots.h"
#include "scene_physics/env_stepping.h"

namespace {

// Reaches a link when SLINK becomes a static spring (mode 2 outside merge mode). The fixed link
// made otherwise does not take the constant.
constexpr float kSlinkSpringConstant = 2.5f;
constexpr int kTokenLimit = 31;
// A line of 256 characters holds at most 128 indices.
constexpr int kVertexListCapacity = kLinkTextLineLimit;

// Merge mode and its shared list, with the link-list generation of the
// environment it was made in.
bool mergeMode = false;
// Stays null after the start of merge mode until addLink makes the first link, and is usable while
// mergeGeneration equals the environment's linkListGeneration.
EnvLink* mergeList = nullptr;
uint32_t mergeGeneration = 0;

// The first three kinds tie one body to a world point. The other four join two bodies and need b
// and anchorB filled in.
enum LinkKind { kFixed, kStaticSpring, kStaticPivot, kJoint, kPivot, kBall, kSpring };

// What one keyword block makes.
struct LinkRequest {
    LinkKind kind;
    PropBody* a;
    PropBody* b;  // the other object's body (D keywords)
    // World point in the base pose. makeLink passes it on for the one-body kinds; the two-body
    // kinds get it through their anchors.
    Vector3 point;
    // The same point in the base frame of a's object, as addedBaseLocalPoint returns it; anchorB
    // holds it for b's object.
    Vector3 anchorA;
    Vector3 anchorB;
    Vector3 axisA;
    Vector3 axisB;
    float k;
};

// The state a text keeps from line to line.
struct TextState {
    // A bracket text without a readable number falls back to this value.
    int other = -1;             // the object of the last D line
    // Kept when an XYZ line's numbers cannot be read, so such a line links at the previous point,
    // or at the origin if there was none.
    Vector3 point = {0, 0, 0};  // the last point read
    Vector3 axis = {0, 1, 0};   // the last axis read
};

Vector3 basePosition(const SceneContext* scene, int n)
{
    // Without a keyframe store, or for a number outside its table, the object counts as standing
    // at the origin; baseRotation likewise gives no rotation.
    const SceneAnimation* store = scene->keyframeStore;
    return store && n >= 0 && n < kAnimationObjects ? store->addedBasePosition[n] : Vector3{0, 0, 0};
}

Vector3 baseRotation(const SceneContext* scene, int n)
{
    const SceneAnimation* store = scene->keyframeStore;
    return store && n >= 0 && n < kAnimationObjects ? store->addedBaseRotation[n] : Vector3{0, 0, 0};
}

Matrix4 baseRotationMatrix(const SceneContext* scene, int n)
{
    // Rotation alone, with no translation. addedBaseLocalPoint relies on this, since it subtracts
    // the position itself before it undoes the rotation.
    Matrix4 r;
    mat4Identity(&r);
    const Vector3 angles = baseRotation(scene, n);
    mat4MulEulersDegrees(&r, angles.x, angles.y, angles.z);
    return r;
}

Vector3 placeRow(const Vector3& p, const Matrix4& m)
{
    // The point is a row vector multiplied from the left, so the translation sits in elements 12
    // to 14.
    return {p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12], p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
            p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
}

// Needed because sscanf with %f also accepts "nan" and "inf", which would otherwise pass into
// anchors and axes.
bool finitePoint(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The text after the first ')' of the line (the line's end when none).
const char* afterFirstClose(const char* line)
{
    const int i = strFindChar(line, ')');
    return i < 0 ? line + std::strlen(line) : line + i + 1;
}

// The mean base-pose position of the listed vertices of object; false for
// a list naming none.
bool vertexListPoint(const SceneContext* scene, int n, MeshObject* object, const char* list, Vector3* out)
{
    int32_t indices[kVertexListCapacity];
    for (int32_t& index : indices) index = -1;  // what a token that is not a number leaves: no vertex
    const int count = parseIntList(list, indices, kVertexListCapacity);
    if (count < 1 || !object->vertices) return false;
    // The marks are shared scratch fields on the mesh, so old values must be cleared first or
    // vertices outside this list would join the sum.
    for (int v = 0; v < object->vertexCount; v++) object->vertices[v].mark = 0;
    for (int i = 0; i < count; i++)
        if (indices[i] >= 0 && indices[i] < object->vertexCount) object->vertices[indices[i]].mark = 1;
    // Rotation first, then translation: vertices are turned about the object's own origin and then
    // moved to its base position.
    Matrix4 base = baseRotationMatrix(scene, n);
    const Vector3 t = basePosition(scene, n);
    mat4AddTranslation(&base, t.x, t.y, t.z);
    Vector3 sum = {0, 0, 0};
    for (int v = 0; v < object->vertexCount; v++) {
        if (object->vertices[v].mark != 1) continue;
        const Vector3 p = placeRow(object->vertices[v].pos, base);
        sum = {sum.x + p.x, sum.y + p.y, sum.z + p.z};
    }
    *out = {sum.x / float(count), sum.y / float(count), sum.z / float(count)};
    return true;
}

// The point of a block from the parentheses that follow `from` in the line.
bool readPoint(const SceneContext* scene, int n, int other, MeshObject* object, const char* line, const char* from,
               TextState* state)
{
    char content[kScanContentBufferSize];
    std::snprintf(content, sizeof content, "%s", strParenthesesContent(from));
    // XYZ is looked for in the whole line, but the parentheses must begin with the three numbers:
    // "SLINK XYZ (1 2 3)" gives the point (1, 2, 3). Unreadable numbers still return true and keep
    // the last point.
    if (strHasSubstring(line, "XYZ")) {
        Vector3 p;
        if (std::sscanf(content, "%f %f %f", &p.x, &p.y, &p.z) == 3 && finitePoint(p)) state->point = p;
        return true;
    }
    if (strHasSubstring(content, "MIDDLE")) {
        // Halfway between the two base positions: (0, 0, 0) and (4, 2, 0) give (2, 1, 0). A
        // one-body link has no second object and takes the object's own base position.
        const Vector3 a = basePosition(scene, n);
        if (other < 0) {
            state->point = a;
        } else {
            const Vector3 b = basePosition(scene, other);
            state->point = {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f};
        }
        return true;
    }
    if (strHasSubstring(content, "THIS")) {
        state->point = basePosition(scene, n);
        return true;
    }
    // Whatever is no keyword is read as vertex indices. This is the one form that can fail, and
    // the block then makes no link.
    return vertexListPoint(scene, n, object, content, &state->point);
}

// The axis of a SPIVOT or DPIVOT line; true when the point then follows the
// axis parentheses.
bool readAxis(const char* line, TextState* state)
{
    // The names with a letter must be tested before plain DPIVOT, which is contained in all three.
    // They fix the axis by name, so their first parentheses already hold the point.
    if (strHasSubstring(line, "DPIVOTX")) {
        state->axis = {1, 0, 0};
    } else if (strHasSubstring(line, "DPIVOTY")) {
        state->axis = {0, 1, 0};
    } else if (strHasSubstring(line, "DPIVOTZ")) {
        state->axis = {0, 0, 1};
    } else if (strHasSubstring(line, "DPIVOT")) {
        // Plain DPIVOT has two pairs of parentheses: "DPIVOT [4] (0 0 1) (12 15)" sets the axis
        // (0, 0, 1), and the point then comes from vertices 12 and 15.
        Vector3 a;
        if (std::sscanf(strParenthesesContent(line), "%f %f %f", &a.x, &a.y, &a.z) == 3 && finitePoint(a))
            state->axis = a;
        return true;
    }
    return false;
}

float readConstant(const char* line)
{
    // The constant stays 1.0 when the parentheses hold no finite number. Zero and negative values
    // are taken as written.
    float k = 1.0f;
    float v;
    if (std::sscanf(strParenthesesContent(line), "%f", &v) == 1 && std::isfinite(v)) k = v;
    return k;
}

// A list reference that holds only while its environment's lists do.
EnvLink* validList(const EnvPhysic* env, EnvLink* list, uint32_t generation)
{
    // Compares generations without touching the list, so a pointer left from emptied lists is
    // never followed here.
    return list && generation == env->linkListGeneration ? list : nullptr;
}

EnvLink* makeLink(EnvPhysic* env, EnvLink* target, const LinkRequest& r)
{
    // With a target the link is appended to that list; without one a new list is started in env. A
    // null result means that no link was made.
    switch (r.kind) {
    case kFixed:
        return target ? appendLinkFixed(target, r.point, r.a, r.anchorA)
                      : newLinkListFixed(env, r.point, r.a, r.anchorA);
    case kStaticSpring:
        return target ? appendLinkStaticSpring(target, r.point, r.a, r.anchorA, r.k)
                      : newLinkListStaticSpring(env, r.point, r.a, r.anchorA, r.k);
    case kStaticPivot:
        return target ? appendLinkStaticPivot(target, r.point, r.a, r.anchorA, r.axisA)
                      : newLinkListStaticPivot(env, r.point, r.a, r.anchorA, r.axisA);
    case kJoint:
        return target ? appendLinkJoint(target, r.a, r.b, r.anchorA, r.anchorB)
                      : newLinkListJoint(env, r.a, r.b, r.anchorA, r.anchorB);
    case kPivot:
        return target ? appendLinkPivot(target, r.a, r.b, r.anchorA, r.anchorB, r.axisA, r.axisB)
                      : newLinkListPivot(env, r.a, r.b, r.anchorA, r.anchorB, r.axisA, r.axisB);
    case kBall:
        return target ? appendLinkBall(target, r.a, r.b, r.anchorA, r.anchorB)
                      : newLinkListBall(env, r.a, r.b, r.anchorA, r.anchorB);
    case kSpring:
        return target ? appendLinkSpring(target, r.a, r.b, r.anchorA, r.anchorB, r.k)
                      : newLinkListSpring(env, r.a, r.b, r.anchorA, r.anchorB, r.k);
    }
    return nullptr;
}

void markBody(PropBody* body, float friction, int group)
{
    // A body with several links keeps the friction and group of the last one made. The group is
    // the number of the body's own object, not one shared by the pair.
    body->deformableFriction = friction;
    body->linkGroup = group;
    body->linked = 1;
}

// One block: the link into the shared list or the owner's chain.
void addLink(SceneContext* scene, EnvPhysic* env, int n, int other, const LinkRequest& r, float friction)
{
    // A two-body link belongs to the object named in brackets, not to the one whose text is read:
    // in object 5's text, SLINK goes to 5's chain and "DLINK [7]" to 7's. readLine has already
    // checked that the object exists.
    MeshObject* owner = sceneAddedObject(scene, other >= 0 ? other : n);
    EnvLink* target =
        mergeMode ? validList(env, mergeList, mergeGeneration) : validList(env, owner->links, owner->linksGeneration);
    EnvLink* made = makeLink(env, target, r);
    // A refused link leaves the stored lists and both bodies' marks as they were.
    if (!made) return;
    // The list is stored just when it was started here, replacing an outdated reference. Its
    // generation must be stored with it, or validList would reject the list at the next link.
    if (!target) {
        if (mergeMode) {
            mergeList = made;
            mergeGeneration = env->linkListGeneration;
        } else {
            owner->links = made;
            owner->linksGeneration = env->linkListGeneration;
        }
    }
    markBody(r.a, friction, n);
    if (r.b) markBody(r.b, friction, other);
}

// The keyword blocks of one line.
void readLine(SceneContext* scene, EnvPhysic* env, int n, const char* line, float friction, int mode, float K,
              TextState* state)
{
    MeshObject* self = sceneAddedObject(scene, n);
    PropBody* a = scene->props[n];
    const bool rel = strHasSubstring(line, "REL");
    const Matrix4 rSelf = baseRotationMatrix(scene, n);

    struct Block {
        const char* keyword;
        bool twoBodies;
    };
    // The order matters: the tests on b and the switch below use these positions as the keyword's
    // identity.
    static const Block blocks[] = {{"SLINK", false}, {"SPIVOT", false}, {"SSPRING", false}, {"DLINK", true},
                                   {"DPIVOT", true}, {"DBALL", true},   {"DSPRING", true}};
    // One line may hold several keywords. Each makes its own block, but they all scan the same
    // line for brackets and parentheses.
    for (int b = 0; b < 7; b++) {
        const Block& block = blocks[b];
        if (!strContains(line, block.keyword)) continue;
        int other = -1;
        if (block.twoBodies) {
            const char* brackets = strBracketsContent(line);
            if (!brackets) continue;  // no object named: no link
            int number;
            // Remembered before the object is checked, so a number that yields no link still
            // becomes the fallback for later lines.
            if (std::sscanf(brackets, "%d", &number) == 1) state->other = number;
            other = state->other;
        }
        LinkRequest r = {};
        r.a = a;
        r.k = 1.0f;
        const char* from = line;
        // For "SSPRING (2.5) (7)" the constant is 2.5 and the point is vertex 7, read from the
        // text after the first closing parenthesis.
        if (b == 2 || b == 6) {  // SSPRING, DSPRING: the constant, then the point
            r.k = readConstant(line);
            from = afterFirstClose(line);
        } else if (b == 1 || b == 4) {  // SPIVOT, DPIVOT: the axis
            if (readAxis(line, state)) from = afterFirstClose(line);
        }
        PropBody* bBody = nullptr;
        if (block.twoBodies) {
            if (!sceneAddedObject(scene, other) || !isPropNumber(other)) continue;
            bBody = scene->props[other];
            if (!bBody) continue;
        }
        // Tested this late, a missing own body still lets the line update the remembered object
        // and axis.
        if (!a) continue;
        if (!readPoint(scene, n, other, self, line, from, state)) continue;
        r.point = state->point;
        addedBaseLocalPoint(&r.anchorA, scene, n, r.point, rSelf);
        // Filled in for two-body keywords alone; the one case that reads it further down, DPIVOT,
        // is such a keyword.
        Matrix4 rOther;
        if (block.twoBodies) {
            r.b = bBody;
            rOther = baseRotationMatrix(scene, other);
            addedBaseLocalPoint(&r.anchorB, scene, other, r.point, rOther);
        }
        switch (b) {
        case 0:
            // While merging, SLINK stays a fixed link even in mode 2.
            r.kind = (mode == 2 && !mergeMode) ? kStaticSpring : kFixed;
            r.k = kSlinkSpringConstant;
            break;
        case 1:
            r.kind = kStaticPivot;
            r.axisA = rel ? rowTimes(state->axis, rSelf) : state->axis;
            break;
        case 2: r.kind = kStaticSpring; break;
        case 3:
            if (mode == 1) {
                r.kind = kPivot;
                // Mode 1 always uses the x axis for both bodies, whatever REL or an earlier axis
                // line says.
                r.axisA = r.axisB = {1, 0, 0};
            } else if (mode == 2) {
                r.kind = kSpring;
                r.k = K;
            } else {
                r.kind = kJoint;
            }
            break;
        case 4:
            r.kind = kPivot;
            // With REL the axis is turned by each object's own base rotation, so the two bodies
            // can get different axes from the same text.
            r.axisA = rel ? rowTimes(state->axis, rSelf) : state->axis;
            r.axisB = rel ? rowTimes(state->axis, rOther) : state->axis;
            break;
        case 5: r.kind = kBall; break;
        default: r.kind = kSpring; break;
        }
        addLink(scene, env, n, other, r, friction);
    }
}

}  // namespace

int parseIntList(const char* text, int32_t* out, int capacity)
{
    if (!text || !out || capacity < 1) return 0;
    int count = 0;
    const char* p = text;
    while (*p && count < capacity) {
        while (*p == ' ') p++;
        // Just the space character parts tokens. "4 x 7" returns 3, sets elements 0 and 2 to 4 and
        // 7 and leaves element 1 alone, so callers must fill the array beforehand.
        const char* start = p;
        while (*p && *p != ' ') p++;
        char token[kTokenLimit + 1];
        // Cuts the token to 31 characters, leaving room for the terminator in the 32-character
        // buffer.
        const size_t length = size_t(p - start) < size_t(kTokenLimit) ? size_t(p - start) : size_t(kTokenLimit);
        std::memcpy(token, start, length);
        token[length] = 0;
        int value;
        if (std::sscanf(token, "%d", &value) == 1) out[count] = value;
        count++;  // an unreadable or empty token keeps its element
    }
    return count;
}

Vector3 addedBaseLocalPoint(Vector3* out, const SceneContext* scene, int n, Vector3 P, const Matrix4& R)
{
    Matrix4 inverse;
    mat4Invert(&inverse, &R);
    // The position is taken off before the rotation is undone. With no rotation, a base at (10, 0,
    // 0) and P at (12, 1, 0) give (2, 1, 0).
    const Vector3 b = basePosition(scene, n);
    *out = placeRow({P.x - b.x, P.y - b.y, P.z - b.z}, inverse);
    return *out;
}

EnvLink* objectLinkChain(const EnvPhysic* env, const MeshObject* object)
{
    if (!env || !object) return nullptr;
    return validList(env, object->links, object->linksGeneration);
}

int setLinksAddedCommon(SceneContext* scene, int env, int n, const char* text, float friction, int mode, float K)
{
    EnvPhysic* e = sceneEnvironment(scene, env);
    if (!e || !text || !sceneAddedObject(scene, n) || !isPropNumber(n)) return 0;
    // The running step must have ended before the count is read and the lists and bodies are
    // changed below.
    joinEnvStep(e);
    waitEnvStep(e);
    // Taken before any line is read. A result of 0 can therefore also mean success in an
    // environment that had no lists yet.
    const int count = e->linkListCount;
    // Starts fresh for each call, so no object, point or axis carries over from another text.
    TextState state;
    int cursor = 0;
    lineCounter = 0;
    while (const char* piece = strReadLineCounted(text, &cursor)) {
        char line[kScanTokenBufferSize];
        std::snprintf(line, sizeof line, "%s", piece);  // the scanners below reuse the line's buffer
        readLine(scene, e, n, line, friction, mode, K, &state);
    }
    return count;
}

int setLinksAddedFromProperties(SceneContext* scene, int env, int add, float friction, int mode, float K,
                                bool markMerged)
{
    MeshObject* object = sceneAddedObject(scene, add);
    if (!object || !object->text) return 0;
    const int result = setLinksAddedCommon(scene, env, add, object->text, friction, mode, K);
    if (markMerged) {
        // Walks the object's whole chain, links from earlier texts included. Links that name
        // another object in brackets hang on that object's chain and are not reached, nor are
        // those put in the shared list.
        for (EnvLink* l = objectLinkChain(sceneEnvironment(scene, env), object); l; l = l->next) l->mergedFlag = 1;
    }
    return result;
}

void startLinksJointsMerge()
{
    // Starting again while already merging drops the reference to the earlier list without marking
    // its links merged.
    mergeMode = true;
    mergeList = nullptr;
    mergeGeneration = 0;
}

void endLinksJointsMerge(SceneContext* scene, bool relax)
{
    if (mergeList && scene) {
        // Only a list of a live environment of the scene is walked.
        for (const EnvPhysic* env : scene->envPhysics) {
            // Empty slots and environments whose generation differs are passed over, so an
            // outdated list is left unmarked.
            if (!env || !validList(env, mergeList, mergeGeneration)) continue;
            for (EnvLink* l = mergeList; l; l = l->next) {
                l->mergedFlag = 1;
                if (relax) l->relaxPositions = 1;
            }
            break;
        }
    }
    // Runs even when no link was made or scene is null, so merge mode is off after this call in
    // any case.
    mergeMode = false;
    mergeList = nullptr;
    mergeGeneration = 0;
}

bool linksMergeModeOn() { return mergeMode; }
