// The scene render's overlays and side passes.
#include "renderers/scene_overlays.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/matrix4.h"
#include "mesh/mesh_object.h"
#include "mesh/mesh_placement.h"
#include "physics/env_link.h"
#include "physics/env_physic.h"
#include "physics/prop_physics.h"
#include "procgen/metaballs.h"
#include "procgen/plant_routines.h"
#include "render/device/draw_core.h"
#include "render/device/line_batch.h"
#include "render/device/quad_batch.h"
#include "render/device/render_device.h"
#include "renderers/object_drawing.h"
#include "renderers/scene_render_seams.h"
#include "renderers/simple_path_passes.h"
#include "scene/light_selection.h"
#include "scene/scene_animation.h"
#include "scene/scene_context.h"
#include "scene/simple_path_state.h"

// A rebuild in drawMetaballMarkers divides this by 70 before handing it on as the potential, so 50
// gives about 0.714. A new value shows only once metaballsChanged is set, and the same holds for
// the two settings below.
float metaballPotentialSetting = 50.0f;
// Turned into the cell size as setting * 9.95 / 100 + 0.5: 27 gives about 3.19, and 0 still leaves
// cells of 0.5.
float metaballGridSetting = 27.0f;
int32_t metaballIntegerSetting = 4;

namespace {

constexpr int kWhite = 1023;
constexpr int kLightSpot = 1022;
// The light numbers that markerLightsOn claims and markerLightsOff releases; both must use the
// same pair or a marker light stays on for later draws.
constexpr int kMarkerLightA = 666, kMarkerLightB = 667;

// Borrowed through setOverlayArrow and not freed here. It is null until set, and the gizmo and key
// markers then leave out their arrows.
VertexBuffer* overlayArrow = nullptr;

RenderDevice* mainDevice() { return mainScene.device; }

// Makes a stored count usable as a loop bound over a fixed table: with limit 10, -3 gives 0 and 12
// gives 10.
int clampedCount(int n, int limit) { return n < 0 ? 0 : (n > limit ? limit : n); }

Vector3 add(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 sub(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 scale(Vector3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float length(Vector3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
Vector3 normalized(Vector3 a)
{
    vec3Normalize(&a);
    return a;
}
// Row vector times the upper 3x3 only. The translation in m[12] to m[14] is left out, so callers
// add the position themselves.
Vector3 rowTimes3x3(Vector3 v, const Matrix4& m)
{
    return {v.x * m[0] + v.y * m[4] + v.z * m[8], v.x * m[1] + v.y * m[5] + v.z * m[9],
            v.x * m[2] + v.y * m[6] + v.z * m[10]};
}

bool toPrimary(const RenderDevice* d)
{
    return d->currentTargetIndex == kScreenTargetIndex || d->currentTargetIndex == -1;
}

// Two white lights that share the upward component and oppose each other in x and z. A call must
// be followed by markerLightsOff after the draw.
void markerLightsOn(RenderDevice* d)
{
    setDirectionalLight(d, kMarkerLightA, normalized({1.0f, 1.0f, 1.0f}), 1.0f, 1.0f, 1.0f);
    setDirectionalLight(d, kMarkerLightB, normalized({-1.0f, 1.0f, -1.0f}), 1.0f, 1.0f, 1.0f);
    enableLight(d, kMarkerLightA);
    enableLight(d, kMarkerLightB);
}

void markerLightsOff(RenderDevice* d)
{
    disableLight(d, kMarkerLightA);
    disableLight(d, kMarkerLightB);
}

// The 24 bracket arms of a box: from each corner along x, y and z towards
// the inside, arms of normalize(max - min).
template <typename Arm>
void forEachBracketArm(Vector3 mn, Vector3 mx, Arm arm)
{
    // The arms are the components of the unit diagonal, so their length follows the box's
    // proportions and not its size: boxes of 3 x 4 x 0 and 30 x 40 x 0 both get arms of 0.6, 0.8
    // and 0.
    const Vector3 a = normalized(sub(mx, mn));
    for (int cx = 0; cx < 2; ++cx)
        for (int k = 0; k < 4; ++k) {
            // The two bits of k pick the y and z side: k = 0, 1, 2, 3 gives (0,0), (1,0), (0,1),
            // (1,1). With cx this visits each of the eight corners once.
            const int cy = k & 1, cz = k >> 1;
            const Vector3 c = {cx ? mx.x : mn.x, cy ? mx.y : mn.y, cz ? mx.z : mn.z};
            // A corner on the max side steps in the negative direction and one on the min side in
            // the positive, which keeps the arms on the box's edges.
            const float sx = cx ? -1.0f : 1.0f, sy = cy ? -1.0f : 1.0f, sz = cz ? -1.0f : 1.0f;
            arm(c, Vector3{c.x + sx * a.x, c.y, c.z});
            arm(c, Vector3{c.x, c.y + sy * a.y, c.z});
            arm(c, Vector3{c.x, c.y, c.z + sz * a.z});
        }
}

// A 2D circle of n segments around (x, y) at depth z, as 2D depth lines.
void screenCircle(RenderDevice* d, float x, float y, float z, float radius, int n, float r, float g, float b)
{
    // Segment k ends at the angle where k + 1 starts, and the last one ends at a full turn, so the
    // circle closes. With n = 16 a segment spans 22.5 degrees; n of 0 or less draws nothing.
    for (int k = 0; k < n; ++k) {
        const float a0 = 2.0f * mathPi * float(k) / float(n), a1 = 2.0f * mathPi * float(k + 1) / float(n);
        addLine2DZ(d, x + radius * std::cos(a0), y + radius * std::sin(a0), z, 1.0f, x + radius * std::cos(a1),
                   y + radius * std::sin(a1), z, 1.0f, r, g, b);
    }
}

// A range circle: each segment as four shifted lines in the dark colour and
// the line itself in the bright one.
void rangeCircle(RenderDevice* d, float x, float y, float z, float radius, int n, const float dark[3],
                 const float bright[3])
{
    // One-unit shifts left, right, up and down give the bright line a dark outline. That makes
    // five lines per segment, with the bright one added last.
    static const float shifts[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (int k = 0; k < n; ++k) {
        const float a0 = 2.0f * mathPi * float(k) / float(n), a1 = 2.0f * mathPi * float(k + 1) / float(n);
        const float x0 = x + radius * std::cos(a0), y0 = y + radius * std::sin(a0);
        const float x1 = x + radius * std::cos(a1), y1 = y + radius * std::sin(a1);
        for (const auto& s : shifts)
            addLine2DZ(d, x0 + s[0], y0 + s[1], z, 1.0f, x1 + s[0], y1 + s[1], z, 1.0f, dark[0], dark[1], dark[2]);
        addLine2DZ(d, x0, y0, z, 1.0f, x1, y1, z, 1.0f, bright[0], bright[1], bright[2]);
    }
}

// True for exactly "TAG", and for "CAMERA" or "BOT" alone or followed by a space. "CAMERA 2"
// matches, while "CAMERA2" and "BOTTLE" do not. The name must be a terminated string.
bool bracketsSkipped(const char* name)
{
    if (std::strcmp(name, "TAG") == 0) return true;
    for (const char* prefix : {"CAMERA", "BOT"}) {
        const size_t n = std::strlen(prefix);
        // name[n] is read only after the n prefix characters have matched, so at the furthest it
        // is the terminator.
        if (std::strncmp(name, prefix, n) == 0 && (name[n] == 0 || name[n] == ' ')) return true;
    }
    return false;
}

}  // namespace

// Transforms a point in place as a row vector and divides by w. On false v is unchanged, because w
// is tested before the first write.
bool transformRowPoint(float v[3], const Matrix4& m)
{
    // The components are copied first, since each output needs the three old values while v is
    // being overwritten.
    const float x = v[0], y = v[1], z = v[2];
    const float w = x * m[3] + y * m[7] + z * m[11] + m[15];
    // Only a zero or non-finite w is refused. A negative w passes, which is why drawBracketLine
    // and drawLightHalos test the view depth before they project.
    if (w == 0.0f || !std::isfinite(w)) return false;
    v[0] = (x * m[0] + y * m[4] + z * m[8] + m[12]) / w;
    v[1] = (x * m[1] + y * m[5] + z * m[9] + m[13]) / w;
    v[2] = (x * m[2] + y * m[6] + z * m[10] + m[14]) / w;
    return true;
}

// Takes a view-space point through projection and then the screen matrix, each with its own
// divide. The result goes through out itself, so after a false return out holds an intermediate
// point and must not be used.
bool projectViewPoint(const RenderDevice* device, Vector3 view, float out[3])
{
    out[0] = view.x;
    out[1] = view.y;
    out[2] = view.z;
    return transformRowPoint(out, device->matrices[kProjectionMatrix]) &&
           transformRowPoint(out, device->matrices[kScreenMatrix]);
}

bool projectWorldPoint(const RenderDevice* device, Vector3 p, float out[3], float* viewDepth)
{
    float v[3] = {p.x, p.y, p.z};
    if (!transformRowPoint(v, device->matrices[kViewMatrix])) return false;
    // Stored before the projection, so the depth can be set although the function then returns
    // false. Callers that don't need it pass null.
    if (viewDepth) *viewDepth = v[2];
    return projectViewPoint(device, {v[0], v[1], v[2]}, out);
}

// ---- Reflector contact ----

bool standsOnReflector(const MeshObject* object, const MeshObject* reflector, Vector4 plane, int32_t mode)
{
    if (!object || !reflector || object->faceCount < 1 || object == reflector) return false;
    // Modes above 1 are refused whatever the geometry.
    if (mode > 1) return false;
    planeNormalize(&plane);
    // After normalizing, 0.9 admits planes tilted up to about 26 degrees from horizontal, facing
    // up or down. The negated comparison also turns away a not-a-number plane.
    if (!(std::fabs(plane.y) >= 0.9f)) return false;
    // worldBox: min x, max x, min y, max y, min z, max z.
    const float* o = object->worldBox;
    const float* r = reflector->worldBox;
    // Both gaps are measured to the reflector's lowest y, from the object's bottom and from its
    // top.
    const float bottomGap = std::fabs(o[2] - r[2]), topGap = std::fabs(o[3] - r[2]);
    // Refuses a reflector that lies near the object's top and above its position. For an object
    // from y 0 to 10 placed at 2 and a reflector at 9, the gaps are 9 and 1; 9 > 2 and 9 > 2, so
    // the answer is false.
    if (bottomGap > 2.0f * topGap && r[2] > object->position.y) return false;
    const float objectFootprint = (o[5] - o[4]) * (o[1] - o[0]);
    const float reflectorFootprint = (r[5] - r[4]) * (r[1] - r[0]);
    // The x-z area of the object may be at most 80 percent of the reflector's: 3 against 5 passes,
    // 4.5 against 5 does not.
    if (!(objectFootprint <= 0.8f * reflectorFootprint)) return false;
    // The object's top must also rise more than 2 units above the reflector's lowest point, so a
    // flat object lying at its level does not count.
    return o[3] > r[2] + 2.0f;
}

// ---- Stopped scene and plants ----

void drawStoppedSceneWorldObjects()
{
    // Without a current scene the main scene is drawn.
    SceneContext* s = currentScene ? currentScene : &mainScene;
    RenderDevice* d = s->device;
    if (!d) return;
    const int worlds = clampedCount(s->worldCount, kSceneWorldObjects);
    for (int i = 0; i < worlds; ++i) {
        MeshObject* o = s->worldObjects[i];
        // Only objects with at least one key go to the morph drawer; the others are passed over
        // here.
        if (!o || o->keyCount < 1) continue;
        const Matrix4 m = placementFromPose(o->position, o->rotation);
        setDeviceWorldMatrix(d, &m);
        // The winding depends on the object's kind, so it is set again for each object and a mix
        // of kinds does not inherit the previous one's.
        setRenderState(d, kCullState, o->kind == 0 ? kFrontClockwise : kFrontCounterClockwise);
        // The morph drawer picks the object's effect by its kind and draws
        // with no particular light (the daylight pass).
        drawMorphObject(s, kDayLight, i, -1, o->position, 0, 0, 0.0f, 0, s->worldVertexBuffers[i], nullptr, o,
                        &mainScene);
    }
}

// The plants are drawn in each case where a scene is given. The extra passes need fullPath: with
// shadows it is vegetation shadows and then world lightmaps, without shadows the lightmaps alone.
void drawPlants(SceneContext* scene, Vector3 eye, int32_t shadows, int32_t fullPath)
{
    if (!scene) return;
    // A scene without a device skips only this state change; the plant call below is still made.
    if (RenderDevice* d = scene->device) setRenderState(d, kCullState, kFrontClockwise);
    drawScenePlants(scene, eye, scene->dayLightVector);
    if (shadows != 0) {
        if (fullPath == 0) return;
        drawVegetationShadows(scene);
    }
    if (fullPath != 0) drawWorldLightmaps(scene);
}

// ---- Brackets ----

void drawBracketLine(Vector3 p1, Vector3 p2, float r, float g, float b)
{
    RenderDevice* d = mainDevice();
    if (!d) return;
    float a[3] = {p1.x, p1.y, p1.z}, c[3] = {p2.x, p2.y, p2.z};
    for (float* v : {a, c}) {
        if (!transformRowPoint(v, d->matrices[kWorldMatrix]) || !transformRowPoint(v, d->matrices[kViewMatrix])) return;
        // The depth test has to sit between the view and projection steps, where v[2] is still the
        // distance ahead of the eye. A line with either end at or behind the eye is dropped whole,
        // not clipped.
        if (!(v[2] > 0.0f)) return;
    }
    for (float* v : {a, c})
        if (!transformRowPoint(v, d->matrices[kProjectionMatrix]) || !transformRowPoint(v, d->matrices[kScreenMatrix]))
            return;
    // The outline copies have half the colour and a depth 0.00001 greater than the bright line,
    // which keeps the two apart in depth where they overlap.
    static const float shifts[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto& s : shifts)
        addLine2DZ(d, a[0] + s[0], a[1] + s[1], a[2] + 0.00001f, 1.0f, c[0] + s[0], c[1] + s[1], c[2] + 0.00001f, 1.0f,
                   r / 2, g / 2, b / 2);
    addLine2DZ(d, a[0], a[1], a[2], 1.0f, c[0], c[1], c[2], 1.0f, r, g, b);
}

// Besides drawing, this rewrites object->worldBox from the current vertices, rotation and
// position, so a call changes what later readers of the box see.
void drawObjectBrackets(MeshObject* object)
{
    RenderDevice* d = mainDevice();
    if (!d || !object) return;
    // The box below is built in world coordinates, and drawBracketLine applies the device's world
    // matrix again. Any matrix but identity would move the brackets off the object.
    setWorldIdentity(d);
    Matrix4 R;
    mat4Identity(&R);
    mat4MulEulersDegreesVec(&R, &object->rotation);
    Vector3 mn = {100000.0f, 100000.0f, 100000.0f}, mx = {-100000.0f, -100000.0f, -100000.0f};
    for (int i = 0; i < object->vertexCount && object->vertices; ++i) {
        // Rotated, enlarged by 5 percent about the object's origin, then moved: a vertex 10 units
        // out lands at 10.5. The brackets thus stand a little off the surface.
        const Vector3 w = add(scale(rowTimes3x3(object->vertices[i].pos, R), 1.05f), object->position);
        mn = {std::min(mn.x, w.x), std::min(mn.y, w.y), std::min(mn.z, w.z)};
        mx = {std::max(mx.x, w.x), std::max(mx.y, w.y), std::max(mx.z, w.z)};
    }
    // Stored as min and max pairs per axis, the layout standsOnReflector reads. The stored box
    // includes the 5 percent enlargement.
    float* box = object->worldBox;
    box[0] = mn.x, box[1] = mx.x, box[2] = mn.y, box[3] = mx.y, box[4] = mn.z, box[5] = mx.z;
    setRenderState(d, kLightingState, 0);
    setRenderState(d, kTextureUnit0State, kTextureUnitOff);
    setRenderState(d, kDepthState, kDepthOn);
    forEachBracketArm(mn, mx, [](Vector3 a, Vector3 b) { drawBracketLine(a, b, 1.0f, 1.0f, 0.0f); });
    setRenderState(d, kTextureUnit0State, kTextureUnitOn);
}

// lastMember is the last index and not a count, so a table of n slots passes n - 1. Null members
// are skipped, and no rotation is applied to their vertices.
void drawGroupBrackets(MeshObject* const* members, int lastMember, Vector3 position)
{
    RenderDevice* d = mainDevice();
    if (!d) return;
    // The box starts as the point at position, so position itself is always inside it, even when
    // the meshes lie to one side.
    Vector3 mn = position, mx = position;
    for (int k = 0; members && k <= lastMember; ++k) {
        const MeshObject* o = members[k];
        if (!o) continue;
        for (int i = 0; i < o->vertexCount && o->vertices; ++i) {
            const Vector3 w = add(position, scale(o->vertices[i].pos, 1.05f));
            mn = {std::min(mn.x, w.x), std::min(mn.y, w.y), std::min(mn.z, w.z)};
            mx = {std::max(mx.x, w.x), std::max(mx.y, w.y), std::max(mx.z, w.z)};
        }
    }
    setRenderState(d, kTextureUnit0State, kTextureUnitOff);
    forEachBracketArm(mn, mx, [d](Vector3 a, Vector3 b) { addLine3D(d, a, b, 1.0f, 1.0f, 0.0f); });
    setRenderState(d, kTextureUnit0State, kTextureUnitOn);
}

// ---- Gizmo, halos, markers, metaballs, links ----

void setOverlayArrow(VertexBuffer* arrow) { overlayArrow = arrow; }

void drawFocusGizmo(int32_t gizmoWhilePlaying)
{
    RenderDevice* d = mainDevice();
    SceneContext& s = mainScene;
    // While the animation plays, only a gizmoWhilePlaying of exactly 1 keeps the gizmo; other
    // non-zero values do not.
    if (!d || !(animationPlaying == 0 || gizmoWhilePlaying == 1)) return;
    const int focus = s.editing.focusIndex;
    MeshObject* object = nullptr;
    Vector3 at{};
    VegetationGenerator* plant = nullptr;
    // plantFocus is tested first, so focusIsAdded has no say in how the focus index is read while
    // a plant has the focus.
    if (plantFocus) {
        // A focus that names no plant draws no gizmo.
        if (focus < 0 || focus >= clampedCount(s.plantCount, kScenePlants)) return;
        plant = scenePlantGenerator(&s, focus);
        if (!plant) return;
        at = plant->position;
    } else if (focusIsAdded == 1) {
        if (focus < 0 || focus >= clampedCount(s.addedCount, kSceneAddedObjects)) return;
        object = s.addedObjects[focus];
    } else {
        if (focus < 0 || focus >= clampedCount(s.worldCount, kSceneWorldObjects)) return;
        object = s.worldObjects[focus];
    }
    if (!plant && !object) return;
    // The marker lights and render states are set up for an object only. A plant's arrows are
    // drawn under the states already on the device.
    if (object) {
        setRenderState(d, kTextureUnit0State, kTextureUnitOn);
        markerLightsOn(d);
        setRenderState(d, kLightingState, 1);
        setRenderState(d, kSpecularState, 1);
        setRenderState(d, kBlendState, kBlendOff);
        setRenderState(d, kDepthState, kDepthOn);
        setRenderState(d, kCullState, kFrontClockwise);
        at = object->position;
    }
    // One row of Euler angles in degrees per arrow. The row number also picks the texture, 1090 to
    // 1092, so rows and textures must keep the same order.
    static const float turns[3][3] = {{0, 90, 0}, {90, 0, 0}, {0, 180, 0}};
    for (int k = 0; k < 3 && overlayArrow; ++k) {
        Matrix4 m;
        mat4Identity(&m);
        mat4MulEulersDegrees(&m, turns[k][0], turns[k][1], turns[k][2]);
        // The object's rotation follows the arrow's own turn, so the arrows tilt with the object.
        // A plant's arrows get only the fixed turns.
        if (object) mat4MulEulersDegreesVec(&m, &object->rotation);
        mat4AddTranslationVec(&m, &at);
        setDeviceWorldMatrix(d, &m);
        setTextureStage0(d, 1090 + k);
        setCurrentVertexBuffer(d, overlayArrow);
        drawCurrentVertexBuffer(d);
    }
    markerLightsOff(d);
    // Lighting and the last arrow's world matrix are cleared before the brackets, whose points are
    // already in world space.
    setRenderState(d, kLightingState, 0);
    setWorldIdentity(d);
    // World objects always get brackets; only an added object can be exempted by its name. With no
    // plant, object is known to be non-null from the check above.
    if (plant) drawGroupBrackets(plant->slotMesh, kPlantSlots - 1, plant->position);
    else if (focusIsAdded != 1 || !bracketsSkipped(object->name)) drawObjectBrackets(object);
}

// Gives more segments to larger circles: radius 100 on a width of 1600 gives 16 + 64 * 0.25 = 32,
// and a radius equal to the width gives 80. Zero tells the caller to draw no circle.
int rangeCircleSegments(float r, float width)
{
    if (!std::isfinite(r) || !(r > 0.0f) || !(width > 0.0f)) return 0;
    const float n = 16.0f + std::trunc(64.0f * std::sqrt(r / width));
    if (!(n > 0.0f)) return 0;
    // The cap is applied while n is still a float, so a huge radius cannot overflow the conversion
    // to int.
    return int(std::min(n, float(kRangeCircleSegmentLimit)));
}

void drawLightHalos(int32_t halosWhilePlaying, bool rangeCircles)
{
    RenderDevice* d = mainDevice();
    if (!d) return;
    setRenderState(d, kLightingState, 0);
    // kCullState takes both the switch and the winding, hence the two calls in a row.
    setRenderState(d, kCullState, kCullOn);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kBlendState, kBlendHigh);
    setRenderState(d, kDepthState, kDepthWriteOff);
    // The states above are already set when this returns, so a call changes the device's blending,
    // depth and culling even if no halo is drawn.
    if (!(animationPlaying == 0 || halosWhilePlaying == 1)) return;
    const float haloSize = toPrimary(d) ? d->distanceToScreen : 768.0f;
    const int lights = clampedCount(d->lightCount, kDeviceLightCount);
    static const float outerDark[3] = {0, 0.5f, 0.5f}, outerBright[3] = {0, 1, 1};
    static const float innerDark[3] = {0.25f, 0.25f, 0.25f}, innerBright[3] = {0.5f, 0.5f, 0.5f};
    for (int i = 0; i < lights; ++i) {
        const LightRecord& light = d->lights[i];
        float v[3] = {light.position.x, light.position.y, light.position.z};
        if (!transformRowPoint(v, d->matrices[kViewMatrix])) continue;
        const float z = v[2];
        // Lights at or behind the eye are left out; below this point z is a positive divisor.
        if (!(z > 0.0f)) continue;
        float screen[3], near[3];
        if (!projectViewPoint(d, {v[0], v[1], v[2]}, screen)) continue;
        // Projects a point 0.4 nearer to the eye just for its depth, so that geometry right at the
        // light does not cover the halo. The centre still comes from the light's true position.
        if (!projectViewPoint(d, {v[0], v[1], z - 0.4f}, near)) continue;
        // The half size shrinks with distance: with haloSize 768 and z = 4, h is 96 and the quad
        // is 192 wide.
        const float h = haloSize * 0.5f / z, depth = near[2];
        // Repeated for each light because the end of the previous round turned blending off for
        // the range circles.
        setRenderState(d, kCullState, kCullOn);
        setRenderState(d, kCullState, kFrontClockwise);
        setRenderState(d, kBlendState, kBlendHigh);
        setRenderState(d, kDepthState, kDepthWriteOff);
        setTextureStage0(d, kLightSpot);
        addScreenQuadZ(d, depth, 1.0f, screen[0] - h, screen[1] - h, 2 * h, 2 * h, 0, 0, 1, 1, 1, 1, 1, 1);
        setRenderState(d, kTextureUnit0State, kTextureUnitOff);
        setRenderState(d, kTextureUnit1State, kTextureUnitOff);
        setRenderState(d, kBlendState, kBlendOff);
        if (!rangeCircles || animationPlaying != 0 || mainScene.superRendu != 0) continue;
        // The radius shrinks with both attenuation and distance: 768 / (0.5 * 4) = 384. Zero
        // attenuation gives an infinite radius, for which rangeCircleSegments returns 0 and the
        // circles are skipped.
        const float r = haloSize / (light.attenuation * z);
        const int n = rangeCircleSegments(r, float(d->deviceWidth));
        if (n <= 0) continue;
        rangeCircle(d, screen[0], screen[1], depth, r, n, outerDark, outerBright);
        rangeCircle(d, screen[0], screen[1], depth, 0.9f * r, n, innerDark, innerBright);
    }
}

void drawPhysicsLinkMarkers()
{
    RenderDevice* d = mainDevice();
    SceneContext& s = mainScene;
    if (!d) return;
    // The world count is limited by the environment table's size, since e indexes envPhysics.
    const int worlds = clampedCount(s.worldCount, kSceneEnvironments);
    for (int e = 0; e < worlds; ++e) {
        const EnvPhysic* env = s.envPhysics[e];
        if (!env || env->bodyCount < 1) continue;
        const int lists = clampedCount(env->linkListCount, kEnvMaxLinkLists);
        for (int l = 0; l < lists; ++l)
            for (const EnvLink* link = env->linkLists[l]; link; link = link->next) {
                if (!link->bodyA) continue;
                const Matrix4 m = buildPropMatrix(link->bodyA);
                // The anchor is kept in the body's own frame, so the body's matrix is needed to
                // bring it into the world before projecting.
                float p[3] = {link->anchorA.x, link->anchorA.y, link->anchorA.z};
                if (!transformRowPoint(p, m)) continue;
                float screen[3];
                if (!projectWorldPoint(d, {p[0], p[1], p[2]}, screen, nullptr)) continue;
                setTextureStage0(d, kWhite);
                // Shifting by 2.5 centres the 5 x 5 quad on the anchor.
                addScreenQuadOpaque(d, screen[0] - 2.5f, screen[1] - 2.5f, 5, 5, 0, 0, 1, 1, 0, 0, 1);
            }
    }
}

void drawMetaballMarkers()
{
    RenderDevice* d = mainDevice();
    SceneContext& s = mainScene;
    MetaballSet* set = sceneMetaballs;
    if (!d) return;
    const int worlds = clampedCount(s.worldCount, kSceneWorldObjects);
    bool markers = false;
    // Any kind from 666 up counts as a marker, and the search stops at the first one.
    for (int i = 0; i < worlds && !markers; ++i) markers = s.worldObjects[i] && s.worldObjects[i]->kind >= 666;
    // With no marker or no metaball set the pending change is dropped, and the render states at
    // the end of the function are left alone.
    if (!markers || !set) {
        metaballsChanged = 0;
        return;
    }
    // The surface is built again only after a change; otherwise the mesh from the last build is
    // drawn.
    if (metaballsChanged) {
        metaballsChanged = 0;
        set->sphereCount = set->tubeCount = 0;
        // Static, so the flags survive from one rebuild to the next and must be cleared before
        // use.
        static uint8_t used[kSceneWorldObjects];
        std::memset(used, 0, sizeof used);
        const int links = clampedCount(s.objectLinkCount, kSceneObjectLinks);
        for (int l = 0; l < links; ++l) {
            const ObjectLink& link = s.objectLinks[l];
            const int owner = link.key;
            // Links of kind 0 join added objects (see drawObjectLinks) and have no part in the
            // surface. Positive kinds append a tube, negative ones a negative tube.
            if (link.kind == 0 || link.linkCount < 1 || owner < 0 || owner >= worlds || !s.worldObjects[owner])
                continue;
            const int partners = clampedCount(link.linkCount, kObjectLinkCapacity);
            for (int k = 0; k < partners; ++k) {
                const int partner = link.linked[k];
                if (partner < 0 || partner >= worlds || !s.worldObjects[partner]) continue;
                // Both ends are marked so that the loop below does not add them a second time as
                // single spheres.
                used[owner] = used[partner] = 1;
                const MeshObject* a = s.worldObjects[owner];
                const MeshObject* b = s.worldObjects[partner];
                if (link.kind > 0)
                    metaballAppendTube(set, a->position, b->position, getObjectRadius(a), getObjectRadius(b));
                else metaballAppendNegativeTube(set, a->position, b->position, getObjectRadius(a), getObjectRadius(b));
            }
        }
        for (int i = 0; i < worlds; ++i) {
            const MeshObject* o = s.worldObjects[i];
            if (!o || used[i]) continue;
            // Of the unlinked objects, 666 adds a sphere and 667 subtracts one; kinds above 667
            // add nothing on their own.
            if (o->kind == 666) metaballAddSphere(set, o->position, getObjectRadius(o));
            else if (o->kind == 667) metaballSubSphere(set, o->position, getObjectRadius(o));
        }
        metaballSetPotential(set, metaballPotentialSetting / 70.0f, 0.0001f);
        set->cellCount = 0;
        set->searchStart = 0;
        set->refinementLimit = metaballIntegerSetting;
        set->cellSize = metaballGridSetting * 9.95f / 100.0f + 0.5f;
        polygonizeMetaballs(set);
    }
    if (set->meshBuilt) {
        Matrix4 m;
        mat4Identity(&m);
        // The offset goes into the world matrix, leaving the mesh vertices as they were built.
        const Vector3 offset = set->centreFlag ? set->centre : Vector3{0, 0, 0};
        mat4AddTranslationVec(&m, &offset);
        setDeviceWorldMatrix(d, &m);
        setRenderState(d, kTextureUnit0State, kTextureUnitOff);
        setTextureStage0(d, kWhite);
        const MeshObject& mesh = set->mesh;
        for (int f = 0; f < mesh.faceCount && mesh.faces && mesh.vertices; ++f) {
            const MeshFace& face = mesh.faces[f];
            bool inside = true;
            // A face with any index outside the vertex table is skipped whole, before a vertex is
            // read.
            for (int c = 0; c < 3; ++c) inside = inside && face.v[c] >= 0 && face.v[c] < mesh.vertexCount;
            if (!inside) continue;
            for (int c = 0; c < 3; ++c)
                addLine3D(d, mesh.vertices[face.v[c]].pos, mesh.vertices[face.v[(c + 1) % 3]].pos, 0, 0, 1);
        }
        // The batch is flushed while the offset matrix is still set; only then does the world
        // matrix return to identity.
        flushLines(d);
        setWorldIdentity(d);
    }
    setRenderState(d, kDepthState, kDepthOff);
    setRenderState(d, kAlphaTestState, kSwitchDisable);
    setRenderState(d, kCullState, kCullOn);
    setRenderState(d, kCullState, kFrontClockwise);
    setRenderState(d, kDepthState, kDepthOn);
}

namespace {

// A red capsule of projected 3D lines between a (radius ra) and b (rb).
void drawLinkCapsule(RenderDevice* d, Vector3 a, Vector3 b, float ra, float rb)
{
    const Vector3 u = normalized(sub(b, a));
    Vector3 e1, e2;
    vec3Base(&e1, &u, 0);
    vec3Base(&e2, &u, 1);
    // The unit direction at an angle in the plane of e1 and e2. Both end circles, the side lines
    // and the caps use it, so their points line up.
    auto ring = [&](float angle) { return add(scale(e1, std::cos(angle)), scale(e2, std::sin(angle))); };
    for (int k = 0; k < 16; ++k) {
        const float a0 = float(k) * mathPi / 8.0f, a1 = float(k + 1) * mathPi / 8.0f;
        // Each of the 16 steps of a sixteenth turn draws one side line and one segment of each end
        // circle.
        drawLine3DProjected(d, add(a, scale(ring(a0), ra)), add(b, scale(ring(a0), rb)), 1, 0, 0);
        drawLine3DProjected(d, add(a, scale(ring(a0), ra)), add(a, scale(ring(a1), ra)), 1, 0, 0);
        drawLine3DProjected(d, add(b, scale(ring(a0), rb)), add(b, scale(ring(a1), rb)), 1, 0, 0);
    }
    // Caps: 16 meridians of 8 segments, ring j at (j / 8) radius beyond the end.
    const Vector3 ends[2] = {a, b};
    const float radii[2] = {ra, rb};
    // The cap at a points against the axis and the cap at b along it, so both bulge away from the
    // tube.
    const Vector3 outward[2] = {scale(u, -1.0f), u};
    for (int e = 0; e < 2; ++e)
        for (int k = 0; k < 16; ++k) {
            const Vector3 dir = ring(float(k) * mathPi / 8.0f);
            auto point = [&](int j) {
                const float t = float(j) / 8.0f;
                // The cap's profile runs from the full radius at t = 0, where it meets the end
                // circle, to 0 at t = 1, one radius beyond the end. At t = 0.5 it is still about
                // 0.84 of the radius.
                const float rr = std::sqrt(std::sin((1.0f - t) * mathPi / 2.0f)) * radii[e];
                return add(add(ends[e], scale(outward[e], t * radii[e])), scale(dir, rr));
            };
            for (int j = 0; j < 8; ++j) drawLine3DProjected(d, point(j), point(j + 1), 1, 0, 0);
        }
}

}  // namespace

void drawObjectLinks()
{
    RenderDevice* d = mainDevice();
    SceneContext& s = mainScene;
    if (!d || s.superRendu != 0) return;
    const int worlds = clampedCount(s.worldCount, kSceneWorldObjects);
    const int addeds = clampedCount(s.addedCount, kSceneAddedObjects);
    const int links = clampedCount(s.objectLinkCount, kSceneObjectLinks);
    for (int l = 0; l < links; ++l) {
        const ObjectLink& link = s.objectLinks[l];
        const int partners = clampedCount(link.linkCount, kObjectLinkCapacity);
        for (int k = 0; k < partners; ++k) {
            const int owner = link.key, partner = link.linked[k];
            float screen[3];
            // The kind decides which table the link's numbers index: world objects when non-zero,
            // added objects when 0. They must be range-checked against that table's count.
            if (link.kind != 0) {
                if (owner < 0 || owner >= worlds || partner < 0 || partner >= worlds) continue;
                const MeshObject* A = s.worldObjects[owner];
                const MeshObject* B = s.worldObjects[partner];
                if (!A || !B) continue;
                // A centre that fails to project loses only its circle; the other circle and the
                // capsule are still drawn. The circle's size is 10 times the object's radius in
                // screen units, whatever the distance.
                if (projectWorldPoint(d, A->position, screen, nullptr))
                    screenCircle(d, screen[0], screen[1], screen[2], 10.0f * A->radius, 16, 1, 0, 0);
                if (projectWorldPoint(d, B->position, screen, nullptr))
                    screenCircle(d, screen[0], screen[1], screen[2], 10.0f * B->radius, 16, 1, 0, 0);
                drawLinkCapsule(d, A->position, B->position, A->radius, B->radius);
            } else {
                if (owner < 0 || owner >= addeds || partner < 0 || partner >= addeds) continue;
                const MeshObject* A = s.addedObjects[owner];
                const MeshObject* B = s.addedObjects[partner];
                if (!A || !B) continue;
                Matrix4 R;
                mat4Identity(&R);
                mat4MulEulersDegreesVec(&R, &A->rotation);
                // The stored position is relative to the owner, so it is turned by the owner's
                // rotation and then moved to its place; the link point follows the owner as it
                // turns.
                const Vector3 point = add(A->position, rowTimes3x3(link.positions[k], R));
                if (projectWorldPoint(d, point, screen, nullptr))
                    screenCircle(d, screen[0], screen[1], screen[2], 10.0f, 16, 1, 1, 0);
                drawLine3DProjected(d, point, B->position, 1, 0, 0);
            }
        }
    }
}

// ---- Keyframe paths ----

void drawKeyMarker(Vector3 base, Vector3 aim, float size, int32_t texture)
{
    RenderDevice* d = mainDevice();
    if (!d) return;
    setRenderState(d, kCullState, kFrontClockwise);
    markerLightsOn(d);
    setRenderState(d, kLightingState, 1);
    setRenderState(d, kSpecularState, 1);
    setRenderState(d, kBlendState, kBlendOff);
    const Vector3 dir = sub(aim, base);
    // Base and aim closer than 0.01 give no usable direction, so the arrow is left out. The state
    // changes and their undoing still run.
    if (length(dir) > 0.01f && overlayArrow) {
        Matrix4 m;
        mat4Identity(&m);
        // The size stretches only the z axis: 1 gives a z scale of 0.5 and 0.5 gives 0.25, with x
        // and y fixed at 0.5. It comes before the orientation, so the stretch runs along the
        // arrow.
        mat4MulScale(&m, 0.5f, 0.5f, size / 2.0f);
        mat4MulOrientZ(&m, &base, &dir);
        setDeviceWorldMatrix(d, &m);
        setTextureStage0(d, texture);
        setCurrentVertexBuffer(d, overlayArrow);
        drawCurrentVertexBuffer(d);
    }
    // drawKeyframePaths adds world-space lines right after a marker, so the arrow's matrix must
    // not stay on the device.
    setWorldIdentity(d);
    setRenderState(d, kLightingState, 0);
    markerLightsOff(d);
}

void drawKeyframePaths(const SceneAnimation* animation)
{
    RenderDevice* d = mainDevice();
    SceneContext& s = mainScene;
    if (!d || !animation || !animation->present) return;
    setWorldIdentity(d);
    // Keys 0 to NBFRAMES, but never past the keys the tables hold.
    const int last = std::min(animation->nbFrames, animation->tableKeys - 1);
    // focusIsAdded applies to both indices, so the two objects come from the same table.
    const int focus[2] = {s.editing.focusIndex, s.editing.secondObjectIndex};
    const bool added = focusIsAdded == 1;
    const int count =
        added ? clampedCount(s.addedCount, kAnimationObjects) : clampedCount(s.worldCount, kAnimationObjects);
    const Vector3 lineColour = {0.8f, 0.8f, 0.4f};
    // With 10 frames but tables of 8 keys, last is 7. Empty tables give -1 and the loop does not
    // run.
    for (int i = 0; i <= last; ++i) {
        // The eye's place is the sum of two key tables, so the previous key's eye below has to be
        // summed the same way.
        const Vector3 eye = add(animationVec3At(animation, animation->keyEye, i),
                                animationVec3At(animation, animation->keyTargetOffset, i));
        const Vector3 target = animationVec3At(animation, animation->keyTarget, i);
        drawKeyMarker(eye, target, 1.0f, 1091);
        if (i > 0) {
            const Vector3 eye0 = add(animationVec3At(animation, animation->keyEye, i - 1),
                                     animationVec3At(animation, animation->keyTargetOffset, i - 1));
            addLine3D(d, eye, eye0, lineColour.x, lineColour.y, lineColour.z);
            addLine3D(d, target, animationVec3At(animation, animation->keyTarget, i - 1), lineColour.x, lineColour.y,
                      lineColour.z);
        }
        for (int j = 0; j < count; ++j) {
            // Going through the table and comparing draws an object once even when both indices
            // name it, and ignores indices outside the table.
            if (j != focus[0] && j != focus[1]) continue;
            const Vector3* positions = added ? animation->addedKeyPosition[j] : animation->worldKeyPosition[j];
            const Vector3* rotations = added ? animation->addedKeyRotation[j] : animation->worldKeyRotation[j];
            const Vector3 p = animationVec3At(animation, positions, i);
            const Vector3 angles = animationVec3At(animation, rotations, i);
            Matrix4 R;
            mat4Identity(&R);
            mat4MulEulersDegreesVec(&R, &angles);
            // The marker points along the object's rotated negative y axis. The 0.25 length is
            // above drawKeyMarker's 0.01 limit, so the direction is accepted.
            drawKeyMarker(p, add(p, rowTimes3x3({0.0f, -0.25f, 0.0f}, R)), 0.5f, 1092);
            if (i > 0)
                addLine3D(d, p, animationVec3At(animation, positions, i - 1), lineColour.x, lineColour.y, lineColour.z);
        }
    }
    flushLines(d);
}
